/*
 * Reads a clip information file and its stream file whole into memory and measures the stream in
 * two passes over its 192-byte source packets. The first pass unwraps the arrival stamps, finds
 * the PCR PID and the stream types through the PAT and PMT, and unwraps the clock references. From
 * these every packet gets a time on the system clock. The second pass gathers the PES packets of
 * each audio and video PID into units and measures each unit as it closes. Presentation steps come
 * last, since they need the times sorted. Broken rules are collected as text, and an early return
 * happens only where later steps would have nothing to work on.
 */
#include "support/m2ts_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <queue>
#include <utility>

namespace velmora::test {

namespace {

constexpr int64_t kHz27 = 27000000;
constexpr int64_t kAtsWrap = int64_t(1) << 30;
constexpr int64_t kPtsWrap = int64_t(1) << 33;
// A PCR is a 33-bit count of 90 kHz times 300 plus a remainder below 300, so it wraps at 300 times
// the PTS wrap.
constexpr int64_t kPcrWrap = kPtsWrap * 300;
// The format's limits, as a player holds a disc to them.
constexpr uint32_t kMaxRate = 48000000 / 8;
// 2,700,000 ticks, which is 100 ms.
constexpr int64_t kMaxPcrGap = kHz27 / 10;
constexpr int64_t kMaxLead = kHz27;
// In 90 kHz ticks, unlike the 27 MHz limits around it; it absorbs the rounding of frame lengths
// such as 3753.75 to whole ticks.
constexpr double kGridTolerance = 2;
// Two clocks of the same crystal: an arrival step that strays further from
// the PCR step than this is a second clock.
constexpr int64_t kMaxDrift = kHz27 / 10000;

// A file that can't be opened gives an empty vector, which the callers' size checks turn into a
// fault.
std::vector<uint8_t> read_all(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The shortest signed way round a counter that wraps: the result lies from -wrap/2 up to, but not
// including, wrap/2. With a wrap of 2^33, a difference of 2^33 - 10 comes out as -10, a small step
// back.
int64_t signed_wrap(int64_t d, int64_t wrap)
{
    d %= wrap;
    if (d < 0)
        d += wrap;
    return d >= wrap / 2 ? d - wrap : d;
}

// Joins the 33 bits of a PTS or DTS from five bytes, leaving out the marker bit that ends the
// first, third and fifth. The bytes 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000, one second.
int64_t time_stamp(const uint8_t* p)
{
    return (int64_t(p[0] & 0x0E) << 29) | (int64_t(p[1]) << 22) | (int64_t(p[2] & 0xFE) << 14) | (int64_t(p[3]) << 7) |
           (p[4] >> 1);
}

bool is_video(uint8_t type) { return type == 0x01 || type == 0x02 || type == 0x1B || type == 0xEA || type == 0x24; }
bool is_audio(uint8_t type)
{
    return type == 0x03 || type == 0x04 || type == 0x0F || (type >= 0x80 && type <= 0x86) || type == 0xA1 ||
           type == 0xA2;
}

// The arguments go through C varargs, so callers cast each to the exact type its conversion names.
// Text beyond 511 characters is cut off.
std::string format(const char* f, auto... args)
{
    char text[512];
    std::snprintf(text, sizeof text, f, args...);
    return text;
}

// One frame in 90 kHz ticks of a clip information frame_rate code; 0 for another.
double frame_ticks_of(int code)
{
    // Codes 0 and 5 have no rate here and give 0, which callers take as unknown. Code 1 gives
    // 3753.75 ticks and code 4 gives 3003.
    constexpr double kTicks[8] = {
        0, 90000.0 * 1001 / 24000, 90000.0 / 24,          90000.0 / 25, 90000.0 * 1001 / 30000,
        0, 90000.0 / 50,           90000.0 * 1001 / 60000};
    return code >= 0 && code < 8 ? kTicks[code] : 0;
}

// The frame of the first video stream of the clip's ProgramInfo(): each
// sequence's streams, each with its StreamCodingInfo (length, coding type,
// then video_format and frame_rate in one byte).
double clip_frame_ticks(const std::vector<uint8_t>& info)
{
    // Read without a check of its own: the caller has already made sure of at least 56 bytes.
    size_t at = be32(info.data() + 12);
    if (at + 6 > info.size())
        return 0;
    const int sequences = info[at + 5];
    at += 6;
    for (int q = 0; q < sequences && at + 8 <= info.size(); ++q) {
        const int streams = info[at + 6];
        // Each sequence has a head of 8 bytes with its stream count at offset 6; its streams
        // follow directly.
        at += 8;
        for (int i = 0; i < streams && at + 4 <= info.size(); ++i) {
            const size_t length = info[at + 2];
            // The frame rate is the low half of the byte after the coding type. The search ends at
            // the first video stream, even if its code is unknown and gives 0.
            if (is_video(info[at + 3]) && at + 5 <= info.size())
                return frame_ticks_of(info[at + 4] & 0x0F);
            // The PID (2 bytes) and the length byte itself are not part of the length, hence the
            // 3.
            at += 3 + length;
        }
    }
    return 0;
}

double ms(int64_t ticks27) { return double(ticks27) * 1000 / double(kHz27); }

// A view into the file buffer, which must outlive it; nothing is copied.
struct Packet {
    const uint8_t* ts; // the 188-byte transport packet
    uint16_t pid;
    bool start;
    const uint8_t* payload; // null without one
    size_t payload_size;
};

Packet parse(const uint8_t* sp)
{
    Packet p{sp + 4, uint16_t(((sp[5] & 0x1F) << 8) | sp[6]), (sp[5] & 0x40) != 0, nullptr, 0};
    // Bit 2 says that an adaptation field is present, bit 1 that a payload is. With both set and a
    // field length of 7, the payload starts at byte 12 and has 176 bytes.
    const int afc = (p.ts[3] >> 4) & 3;
    size_t at = 4;
    if (afc & 2)
        at = 5 + size_t(p.ts[4]);
    // An adaptation field that claims to reach the packet's end or beyond leaves the payload null
    // instead of pointing outside the packet.
    if ((afc & 1) && at < 188) {
        p.payload = p.ts + at;
        p.payload_size = 188 - at;
    }
    return p;
}

// The section that starts in a packet (PAT and PMT fit one on a disc).
const uint8_t* section_of(const Packet& p, size_t& size)
{
    if (!p.start || !p.payload || p.payload_size < 1)
        return nullptr;
    // The first payload byte counts the bytes to skip before the section begins.
    const size_t pointer = p.payload[0];
    if (1 + pointer + 3 > p.payload_size)
        return nullptr;
    const uint8_t* s = p.payload + 1 + pointer;
    // The section length counts from the byte after itself, so the 3 bytes ahead are added; the
    // total includes the 4-byte CRC.
    size = 3 + (size_t(s[1] & 0x0F) << 8 | s[2]);
    // A section that runs on into another packet is refused, so callers may read up to size
    // without further checks.
    return size <= p.payload_size - 1 - pointer ? s : nullptr;
}

// One PES packet of an elementary stream while it arrives.
struct Unit {
    uint64_t first_packet = 0, last_packet = 0;
    // PES bytes with their headers, as they arrive in the transport payloads.
    int64_t bytes = 0;
    std::vector<uint8_t> head; // its first bytes, up to the end of the PES header
};

struct Pid {
    // An index into ClipTiming::streams and not a pointer, because that vector still grows while
    // these are set up.
    size_t stream = 0;
    bool open = false;
    Unit unit;
    // Lower than any real time, so the first unit can't count as going back.
    int64_t last_decode = INT64_MIN;
    std::vector<int64_t> shown; // presentation times (90 kHz, unwrapped)
    // The units in the decoder's buffer: their decode times (27 MHz) and bytes.
    std::priority_queue<std::pair<int64_t, int64_t>, std::vector<std::pair<int64_t, int64_t>>, std::greater<>> buffer;
    int64_t occupancy = 0;
};

} // namespace

// The pointer leads into streams and holds only while that vector is unchanged; it is null for a
// PID that isn't followed.
const StreamTiming* ClipTiming::stream(uint16_t pid) const
{
    for (const StreamTiming& s : streams)
        if (s.pid == pid)
            return &s;
    return nullptr;
}

std::string ClipTiming::summary() const
{
    std::string s = format("TS_recording_rate %.2f Mbit/s, %llu packets, closest pair %lld ticks (packet %llu), "
                           "%llu PCRs, widest PCR gap %.1f ms (packet %llu), clock drift %lld ticks",
                           double(recording_rate) * 8 / 1e6, static_cast<unsigned long long>(packets),
                           static_cast<long long>(closest_gap == INT64_MAX ? 0 : closest_gap),
                           static_cast<unsigned long long>(closest_gap_packet), static_cast<unsigned long long>(pcrs),
                           ms(widest_pcr_gap), static_cast<unsigned long long>(widest_pcr_gap_packet),
                           static_cast<long long>(worst_clock_drift));
    for (const StreamTiming& t : streams)
        s += format("\n  PID 0x%04X type 0x%02X: %llu units, shortest margin %.1f ms, longest lead %.1f ms, "
                    "peak buffer %lld bytes, presentation steps %lld..%lld",
                    unsigned(t.pid), unsigned(t.stream_type), static_cast<unsigned long long>(t.units),
                    t.units ? ms(t.shortest_margin) : 0.0, ms(t.longest_lead), static_cast<long long>(t.peak_buffer),
                    static_cast<long long>(t.min_step), static_cast<long long>(t.max_step));
    for (const std::string& f : faults)
        s += "\n  fault: " + f;
    return s;
}

ClipTiming check_clip_timing(const std::filesystem::path& clpi, const std::filesystem::path& m2ts, double frame_ticks,
                             double audio_frame_ticks)
{
    ClipTiming r;
    const std::vector<uint8_t> info = read_all(clpi);
    // ClipInfo() begins at byte 40: length (4), reserved (2), Clip_stream_type,
    // application_type, the ATC delta flag (4), then TS_recording_rate.
    if (info.size() < 56 || info[0] != 'H' || info[1] != 'D' || info[2] != 'M' || info[3] != 'V') {
        r.faults.push_back("no clip information in " + clpi.string());
        return r;
    }
    r.recording_rate = be32(info.data() + 52);
    r.clip_frame_ticks = clip_frame_ticks(info);
    if (frame_ticks > 0 && std::abs(frame_ticks - r.clip_frame_ticks) > 0.01)
        r.faults.push_back(format("the clip information gives frames of %.2f ticks, the input has %.2f",
                                  r.clip_frame_ticks, frame_ticks));
    // If the clip information has no known rate either, this stays 0 and the video's presentation
    // steps go unchecked.
    if (frame_ticks <= 0)
        frame_ticks = r.clip_frame_ticks;
    if (r.recording_rate == 0 || r.recording_rate > kMaxRate)
        r.faults.push_back(
            format("TS_recording_rate is %.2f Mbit/s, above the format's 48", double(r.recording_rate) * 8 / 1e6));
    // Packets are held to the clip's rate, and never to more than the format's.
    const int64_t rate = r.recording_rate ? std::min(r.recording_rate, kMaxRate) : kMaxRate;
    // The end of a transport packet's bytes after its arrival stamp.
    const int64_t transfer = (188 * kHz27 + rate - 1) / rate;

    const std::vector<uint8_t> file = read_all(m2ts);
    r.packets = file.size() / 192;
    // Every later step indexes whole 192-byte records, so a partial one ends the check here.
    if (r.packets == 0 || file.size() % 192 != 0) {
        r.faults.push_back(format("%s holds %zu bytes, not whole source packets", m2ts.c_str(), file.size()));
        return r;
    }

    // First pass: arrival times, tables, clock references.
    std::vector<int64_t> arrival(r.packets);
    struct Pcr {
        uint64_t packet;
        int64_t value; // unwrapped
    };
    std::vector<Pcr> pcrs;
    uint16_t pmt_pid = 0xFFFF;
    std::map<uint16_t, uint8_t> types;
    bool have_pmt = false;
    uint64_t bad_sync = 0;
    // Tables take effect in stream order: the PAT gives the PMT's PID, the PMT gives the PCR's
    // PID, and PCRs ahead of the first usable PMT are not counted.
    for (uint64_t n = 0; n < r.packets; ++n) {
        const uint8_t* sp = file.data() + n * 192;
        const int64_t ats = be32(sp) & (kAtsWrap - 1);
        if (n == 0) {
            arrival[n] = ats;
        } else {
            // Compares a 30-bit stamp with an unwrapped time, modulo 2^30. After 2^30 - 100, a
            // stamp of 200 is a step of 300. The step is never negative, so a stamp that goes back
            // appears as a very long step forward.
            const int64_t step = ((ats - arrival[n - 1]) % kAtsWrap + kAtsWrap) % kAtsWrap;
            arrival[n] = arrival[n - 1] + step;
            // Compare by rate: 192 bytes at `rate` per second.
            if (step * rate < 192 * kHz27)
                ++r.close_pairs;
            if (step < r.closest_gap) {
                r.closest_gap = step;
                r.closest_gap_packet = n;
            }
        }
        // The arrival time is already stored at this point, so the packet after a damaged one
        // still gets a correct step.
        if (sp[4] != 0x47) {
            ++bad_sync;
            continue;
        }
        const Packet p = parse(sp);
        size_t size = 0;
        if (p.pid == 0) {
            // The size test also keeps size - 4 from wrapping below zero. The loop stops ahead of
            // the CRC, and program number 0 is passed over because it names the network table's
            // PID, not a PMT.
            if (const uint8_t* s = section_of(p, size); s && s[0] == 0x00 && size >= 12)
                for (size_t at = 8; at + 4 <= size - 4; at += 4)
                    if ((s[at] << 8 | s[at + 1]) != 0) {
                        pmt_pid = uint16_t((s[at + 2] & 0x1F) << 8 | s[at + 3]);
                        break;
                    }
        } else if (p.pid == pmt_pid && !have_pmt) {
            if (const uint8_t* s = section_of(p, size); s && s[0] == 0x02 && size >= 16) {
                have_pmt = true;
                r.pcr_pid = uint16_t((s[8] & 0x1F) << 8 | s[9]);
                // The stream entries begin after 12 fixed bytes and the program descriptors.
                size_t at = 12 + (size_t(s[10] & 0x0F) << 8 | s[11]);
                while (at + 5 <= size - 4) {
                    types[uint16_t((s[at + 1] & 0x1F) << 8 | s[at + 2])] = s[at];
                    // An entry is 5 bytes plus its own descriptors, whose length is in the low 12
                    // bits of its last two bytes.
                    at += 5 + (size_t(s[at + 3] & 0x0F) << 8 | s[at + 4]);
                }
            }
        }
        const uint8_t* t = p.ts;
        // A field length of 7 is the least that holds the flags byte and the 6 bytes of a PCR.
        if (have_pmt && p.pid == r.pcr_pid && ((t[3] >> 4) & 2) && t[4] >= 7 && (t[5] & 0x10)) {
            const int64_t base = (int64_t(t[6]) << 25) | (int64_t(t[7]) << 17) | (int64_t(t[8]) << 9) |
                                 (int64_t(t[9]) << 1) | (t[10] >> 7);
            // A base of 90000 with an extension of 0 gives 27,000,000 ticks, one second.
            const int64_t pcr = base * 300 + (((t[10] & 1) << 8) | t[11]);
            if (pcrs.empty()) {
                pcrs.push_back({n, pcr});
            } else {
                const Pcr& last = pcrs.back();
                // Signed, so a PCR that goes back gives a negative step: it can't widen the gap
                // below, but it does show up as clock drift.
                const int64_t step = signed_wrap(pcr - last.value, kPcrWrap);
                const int64_t arrival_step = arrival[n] - arrival[last.packet];
                if (step > r.widest_pcr_gap) {
                    r.widest_pcr_gap = step;
                    r.widest_pcr_gap_packet = n;
                }
                r.worst_clock_drift = std::max(r.worst_clock_drift, std::abs(arrival_step - step));
                // The new value is built on the last unwrapped one, which keeps the list
                // continuous across a wrap. The reference to the last entry may dangle after this
                // call.
                pcrs.push_back({n, last.value + step});
            }
        }
    }
    r.pcrs = pcrs.size();
    if (bad_sync)
        r.faults.push_back(format("%llu packets without a sync byte", static_cast<unsigned long long>(bad_sync)));
    if (!have_pmt) {
        r.faults.push_back("no PMT");
        return r;
    }
    // The clock below is built on the first PCR, so there must be one.
    if (pcrs.empty()) {
        r.faults.push_back(format("no PCR on PID 0x%04X", unsigned(r.pcr_pid)));
        return r;
    }
    if (r.close_pairs)
        r.faults.push_back(format("%llu source packet pairs closer than %.2f Mbit/s allows (closest %lld ticks, "
                                  "packet %llu)",
                                  static_cast<unsigned long long>(r.close_pairs), double(rate) * 8 / 1e6,
                                  static_cast<long long>(r.closest_gap),
                                  static_cast<unsigned long long>(r.closest_gap_packet)));
    if (r.widest_pcr_gap > kMaxPcrGap)
        r.faults.push_back(format("PCRs %.1f ms apart (packet %llu)", ms(r.widest_pcr_gap),
                                  static_cast<unsigned long long>(r.widest_pcr_gap_packet)));
    if (r.worst_clock_drift > kMaxDrift)
        r.faults.push_back(format("the arrival stamps step %lld ticks away from the PCRs between two of them",
                                  static_cast<long long>(r.worst_clock_drift)));

    // The system clock at each packet's arrival: the PCR before it (the
    // first for packets ahead of it) plus the arrival time since.
    std::vector<int64_t> clock(r.packets);
    size_t k = 0;
    for (uint64_t n = 0; n < r.packets; ++n) {
        // Both lists run in packet order, so k only moves forward. With PCRs at packets 10 and 40,
        // packets 0 to 39 use the first and later ones the second; for packet 5 the arrival
        // difference is negative and counts back from packet 10.
        while (k + 1 < pcrs.size() && pcrs[k + 1].packet <= n)
            ++k;
        clock[n] = pcrs[k].value + (arrival[n] - arrival[pcrs[k].packet]);
    }
    const int64_t origin = pcrs.front().value;

    // Second pass: the access units of every audio and video stream.
    std::map<uint16_t, Pid> pids;
    // Other stream types in the PMT are left out here and never measured.
    for (const auto& [pid, type] : types)
        if (is_video(type) || is_audio(type)) {
            StreamTiming s;
            s.pid = pid;
            s.stream_type = type;
            s.video = is_video(type);
            pids[pid].stream = r.streams.size();
            r.streams.push_back(s);
        }

    // Measures a finished unit and puts it in the decoder's buffer. One without a PES start code,
    // a PTS or enough header bytes is left out of the counts.
    auto close_unit = [&](Pid& state) {
        state.open = false;
        StreamTiming& s = r.streams[state.stream];
        const Unit& u = state.unit;
        const std::vector<uint8_t>& h = u.head;
        if (h.size() < 9 || h[0] != 0 || h[1] != 0 || h[2] != 1 || (h[7] & 0x80) == 0 || h.size() < 14)
            return;
        // Time stamps are placed on the turn of the 33-bit counter nearest to the unit's arrival.
        // Near 2^33 + 1000, a stamp of 2000 becomes 2^33 + 2000.
        const int64_t near = clock[u.first_packet] / 300;
        auto unwrap = [&](int64_t ts) { return near + signed_wrap(ts - near, kPtsWrap); };
        const int64_t pts = unwrap(time_stamp(&h[9]));
        const bool has_dts = (h[7] & 0x40) && h.size() >= 19;
        // A unit without a DTS is decoded at its presentation time.
        const int64_t dts = has_dts ? unwrap(time_stamp(&h[14])) : pts;
        ++s.units;
        const int64_t decode = dts * 300;
        // Arrival ends when the last packet's bytes are through, not at its stamp. At 48 Mbit/s
        // that takes 846 ticks, so a last stamp of 26,990,000 and a decode time of 27,000,000
        // leave a margin of 9,154.
        const int64_t margin = decode - (clock[u.last_packet] + transfer);
        const int64_t lead = decode - clock[u.first_packet];
        s.shortest_margin = std::min(s.shortest_margin, margin);
        if (margin < 0) {
            if (s.late++ == 0)
                s.first_late_packet = u.first_packet;
            if (-margin > s.worst_late) {
                s.worst_late = -margin;
                s.worst_late_packet = u.last_packet;
                s.worst_late_decode = decode - origin;
            }
        }
        if (lead > s.longest_lead) {
            s.longest_lead = lead;
            s.longest_lead_packet = u.first_packet;
        }
        if (lead > kMaxLead)
            ++s.early;
        if (pts < dts) {
            if (s.shown_before_decoded++ == 0)
                s.first_shown_before_packet = u.first_packet;
            s.worst_shown_before = std::max(s.worst_shown_before, dts - pts);
        }
        // Equal times count as well as earlier ones. The comparison is with the unit just before,
        // not with the highest time so far.
        if (s.video && dts <= state.last_decode)
            ++s.decode_goes_back;
        state.last_decode = dts;
        state.shown.push_back(pts);
        state.buffer.emplace(decode, u.bytes);
    };

    for (uint64_t n = 0; n < r.packets; ++n) {
        const uint8_t* sp = file.data() + n * 192;
        if (sp[4] != 0x47)
            continue;
        const Packet p = parse(sp);
        const auto it = pids.find(p.pid);
        if (it == pids.end() || !p.payload)
            continue;
        Pid& state = it->second;
        // Units due by now leave before this packet's bytes are added, so they don't count towards
        // the peak. The heap has the earliest decode time on top.
        while (!state.buffer.empty() && state.buffer.top().first <= clock[n]) {
            state.occupancy -= state.buffer.top().second;
            state.buffer.pop();
        }
        // A PES packet without a time stamp goes on with the access unit
        // before it (a program stream's video comes in 2 KB packs, and only
        // the first of a picture has its times).
        const bool timed = p.payload_size < 8 || p.payload[0] != 0 || p.payload[1] != 0 || p.payload[2] != 1 ||
                           (p.payload[7] & 0x80) != 0;
        // A start without times still opens a unit when none is open; close_unit drops it later
        // for lack of a PTS.
        if (p.start && (timed || !state.open)) {
            if (state.open)
                close_unit(state);
            state.open = true;
            state.unit = Unit{n, n, 0, {}};
        }
        if (!state.open)
            continue;
        state.unit.last_packet = n;
        state.unit.bytes += int64_t(p.payload_size);
        state.occupancy += int64_t(p.payload_size);
        StreamTiming& timing = r.streams[state.stream];
        timing.peak_buffer = std::max(timing.peak_buffer, state.occupancy);
        std::vector<uint8_t>& h = state.unit.head;
        // Asks for 32 bytes until byte 8, the header's own length, is known. A length of 10 then
        // makes 19, just enough for a PTS and a DTS.
        const size_t want = h.size() >= 9 ? 9 + size_t(h[8]) : 32;
        if (h.size() < want)
            h.insert(h.end(), p.payload, p.payload + std::min(p.payload_size, want - h.size()));
    }
    // A unit is otherwise closed by the start of the next, which the last one of each PID doesn't
    // have.
    for (auto& [pid, state] : pids)
        if (state.open)
            close_unit(state);

    for (auto& [pid, state] : pids) {
        StreamTiming& s = r.streams[state.stream];
        std::vector<int64_t>& shown = state.shown;
        // Units were added in the order they arrived, which for video with reordered pictures is
        // not the order of display.
        std::sort(shown.begin(), shown.end());
        for (size_t i = 1; i < shown.size(); ++i) {
            const int64_t step = shown[i] - shown[i - 1];
            // The first step replaces the initial 0, which would otherwise remain the minimum.
            s.min_step = i == 1 ? step : std::min(s.min_step, step);
            s.max_step = std::max(s.max_step, step);
            // Pictures show for whole fields; audio frames follow each other
            // (or leave a gap of whole frames).
            const double unit = s.video ? frame_ticks / 2 : audio_frame_ticks;
            if (unit <= 0)
                continue;
            const double units = std::round(double(step) / unit);
            // At 3753.75 ticks a frame, half a frame is 1876.875: a step of 3753 rounds to 2 units
            // and is 0.75 off, within tolerance. Two equal times give 0 units and count as off the
            // grid.
            if (units < 1 || std::abs(double(step) - units * unit) > kGridTolerance) {
                if (s.off_grid++ == 0) {
                    s.first_off_grid_step = step;
                    s.first_off_grid_at = shown[i] - shown.front();
                }
            }
        }

        const unsigned id = s.pid;
        if (s.units == 0)
            r.faults.push_back(format("PID 0x%04X: no PES packet with a time stamp", id));
        if (s.late)
            r.faults.push_back(format(
                "PID 0x%04X: %llu of %llu access units not wholly arrived by their decode "
                "time (worst %.1f ms late, last packet %llu, decoded at %.3f s; first late "
                "one starts at packet %llu)",
                id, static_cast<unsigned long long>(s.late), static_cast<unsigned long long>(s.units), ms(s.worst_late),
                static_cast<unsigned long long>(s.worst_late_packet), double(s.worst_late_decode) / double(kHz27),
                static_cast<unsigned long long>(s.first_late_packet)));
        if (s.early)
            r.faults.push_back(format("PID 0x%04X: %llu access units begin to arrive more than 1 s before their "
                                      "decode time (up to %.3f s, packet %llu)",
                                      id, static_cast<unsigned long long>(s.early), double(s.longest_lead) / 27e6,
                                      static_cast<unsigned long long>(s.longest_lead_packet)));
        if (s.shown_before_decoded)
            r.faults.push_back(format("PID 0x%04X: %llu pictures with PTS < DTS (by up to %lld ticks; first at "
                                      "packet %llu)",
                                      id, static_cast<unsigned long long>(s.shown_before_decoded),
                                      static_cast<long long>(s.worst_shown_before),
                                      static_cast<unsigned long long>(s.first_shown_before_packet)));
        if (s.decode_goes_back)
            r.faults.push_back(format("PID 0x%04X: %llu decode times do not advance", id,
                                      static_cast<unsigned long long>(s.decode_goes_back)));
        if (s.off_grid)
            r.faults.push_back(
                format("PID 0x%04X: %llu presentation steps off the grid of %.2f-tick frames (first "
                       "%lld ticks, %.3f s in; steps %lld..%lld)",
                       id, static_cast<unsigned long long>(s.off_grid), s.video ? frame_ticks : audio_frame_ticks,
                       static_cast<long long>(s.first_off_grid_step), double(s.first_off_grid_at) / 90000,
                       static_cast<long long>(s.min_step), static_cast<long long>(s.max_step)));
    }
    return r;
}

} // namespace velmora::test
