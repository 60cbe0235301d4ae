/*
 * Reads a stream file as 192-byte records, a four-byte arrival stamp before a 188-byte transport
 * packet, and checks its clocks in a single pass. The last PCR, its stamp and the last continuity
 * counter of every PID carry over from packet to packet. Within a packet the PCR is stored before
 * the PES is looked at, so a video PES is measured against a PCR in its own packet too. Faults are
 * gathered as text and reading goes on after them.
 */
#include "support/m2ts_check.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace velmora::test {

namespace {

// The PCR is a 33-bit 90 kHz base times 300 plus an extension, so in 27 MHz units it wraps here.
constexpr int64_t kPcrWrap = (int64_t(1) << 33) * 300;
constexpr int64_t kAtsWrap = int64_t(1) << 30;
constexpr int64_t kRate = 27000000;
// How far the stamps between two PCRs may stray from the PCR's step.
constexpr int64_t kAtsTolerance = kRate / 1000 * 5;
constexpr size_t kMaxFaults = 10;

// The signed shortest way from b to a on a clock that wraps, from -wrap/2 up to just below wrap/2.
// With a = 5 and b = wrap - 5 the remainder is 10 - wrap, which becomes 10: a small step forward.
int64_t wrap_difference(int64_t a, int64_t b, int64_t wrap)
{
    int64_t d = (a - b) % wrap;
    if (d < 0)
        d += wrap;
    return d >= wrap / 2 ? d - wrap : d;
}

} // namespace

std::string M2tsCheck::summary() const
{
    std::ostringstream s;
    s << packets << " packets, " << pcr_packets << " PCRs, " << video_pes << " video PES, PTS-PCR " << min_pts_lead
      << ".." << max_pts_lead << " s";
    for (const std::string& f : faults)
        s << "\n  " << f;
    return s.str();
}

M2tsCheck check_m2ts(const std::filesystem::path& file, uint16_t video_pid)
{
    M2tsCheck r;
    auto fault = [&](uint64_t n, const std::string& what) {
        if (r.faults.size() < kMaxFaults)
            r.faults.push_back("packet " + std::to_string(n) + ": " + what);
    };
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        r.faults.push_back("cannot open " + file.string());
        return r;
    }
    std::array<int, 8192> last_cc;
    last_cc.fill(-1);
    int64_t last_pcr = -1, last_pcr_ats = -1, prev_ats = -1;
    std::array<uint8_t, 192> sp;
    for (uint64_t n = 0; in.read(reinterpret_cast<char*>(sp.data()), 192); ++n) {
        r.packets = n + 1;
        const uint8_t* p = sp.data() + 4;
        const int64_t ats = ((int64_t(sp[0]) << 24) | (sp[1] << 16) | (sp[2] << 8) | sp[3]) & (kAtsWrap - 1);
        if (p[0] != 0x47) {
            fault(n, "no sync byte");
            // Neither the stamp nor a counter is taken from such a packet, so the next good one is
            // compared with the last good one.
            continue;
        }
        if (prev_ats >= 0 && wrap_difference(ats, prev_ats, kAtsWrap) < 0)
            fault(n, "arrival time stamp goes back");
        prev_ats = ats;

        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        const bool pusi = p[1] & 0x40;
        const int afc = (p[3] >> 4) & 3;
        const int cc = p[3] & 0x0F;
        if (pid != 0x1FFF && last_cc[size_t(pid)] >= 0) {
            // The counter moves only on packets with a payload (bit 0 of afc) and goes from 15
            // back to 0; without one it must repeat.
            const int want = (afc & 1) ? (last_cc[size_t(pid)] + 1) & 15 : last_cc[size_t(pid)];
            if (cc != want)
                fault(n, "continuity counter of PID " + std::to_string(pid) + " is " + std::to_string(cc) + ", not " +
                             std::to_string(want));
        }
        last_cc[size_t(pid)] = cc;

        size_t payload = 4;
        if (afc & 2) {
            const int af = p[4];
            payload = 5 + size_t(af);
            if (af >= 7 && (p[5] & 0x10)) {
                const int64_t base = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) |
                                     (int64_t(p[9]) << 1) | (p[10] >> 7);
                const int64_t pcr = base * 300 + (((p[10] & 1) << 8) | p[11]);
                if (pid == 0x1001) {
                    ++r.pcr_packets;
                    if (last_pcr >= 0) {
                        const int64_t step = wrap_difference(pcr, last_pcr, kPcrWrap);
                        const int64_t ats_step = wrap_difference(ats, last_pcr_ats, kAtsWrap);
                        // Stamps wrap after 2^30 ticks, so from half of that, about 19.9 s, a
                        // stamp step is ambiguous and is not compared.
                        if (step <= 0)
                            fault(n, "PCR does not advance");
                        else if (step < kAtsWrap / 2 && std::llabs(ats_step - step) > kAtsTolerance)
                            fault(n, "ATS step " + std::to_string(ats_step) + " for a PCR step of " +
                                         std::to_string(step));
                    }
                    last_pcr = pcr;
                    last_pcr_ats = ats;
                }
            }
        }
        // The nine fixed PES header bytes and the five PTS bytes must lie within this packet.
        if (pid == video_pid && pusi && (afc & 1) && payload + 14 <= 188) {
            const uint8_t* h = p + payload;
            if (h[0] == 0 && h[1] == 0 && h[2] == 1 && (h[7] & 0x80) && h[8] >= 5) {
                const int64_t pts = (int64_t(h[9] & 0x0E) << 29) | (int64_t(h[10]) << 22) |
                                    (int64_t(h[11] & 0xFE) << 14) | (int64_t(h[12]) << 7) | (h[13] >> 1);
                ++r.video_pes;
                if (last_pcr < 0) {
                    fault(n, "video PES before the first PCR");
                } else {
                    // The PTS runs at 90 kHz and is brought to 27 MHz first; both clocks then wrap
                    // at the same value.
                    const double lead = double(wrap_difference(pts * 300, last_pcr, kPcrWrap)) / kRate;
                    r.min_pts_lead = std::min(r.min_pts_lead, lead);
                    r.max_pts_lead = std::max(r.max_pts_lead, lead);
                    if (lead < 0 || lead > 3)
                        fault(n, "PTS is " + std::to_string(lead) + " s after the PCR");
                }
            }
        }
    }
    // Without this an empty file would pass, as no packet could raise a fault.
    if (r.packets == 0)
        r.faults.push_back("no packets");
    return r;
}

} // namespace velmora::test
