#include "check/stream_scan.h"

#include "common/ac3_units.h"
#include "common/bytes.h"
#include "common/clock.h"
#include "common/disc_timing.h"
#include "common/error.h"
#include "common/pes_times.h"
#include "common/pids.h"
#include "common/stream_type.h"
#include "common/ts_packet_header.h"
#include "common/ts_sections.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

namespace velmora::check {

namespace {

// Bytes of a PES kept to look for a random-access code (a few more, to the
// end of the packet that reaches the window).
constexpr size_t kPictureHead = disc_timing::kRandomAccessWindow;

// Random-access codes by video stream_type, after a 00 00 01 start code.
bool is_random_access(uint8_t type, const uint8_t* code)
{
    switch (type) {
    case stream_type::video_h264: { // AVC: sequence parameter set or IDR slice
        const int nal = code[0] & 0x1F;
        return nal == 7 || nal == 5;
    }
    case stream_type::video_hevc: { // HEVC: VPS, SPS or an IRAP picture
        const int nal = (code[0] >> 1) & 0x3F;
        return (nal >= 16 && nal <= 21) || nal == 32 || nal == 33;
    }
    case stream_type::video_mpeg2:
    case stream_type::video_mpeg1: return code[0] == 0xB3; // sequence header
    case stream_type::video_vc1: return code[0] == 0x0F;   // sequence header
    default: return false;
    }
}

void note_gap(TableTimes& t, int64_t& last, int64_t now, uint64_t spn)
{
    ++t.count;
    if (now - last > t.longest_gap) {
        t.longest_gap = now - last;
        t.gap_at = spn;
    }
    last = now;
}

// The PAT, PMT and SIT as a player takes them: whole sections whose CRC_32
// is right (one that is wrong is counted and passed over), each timed at the
// packet that completes it.
struct TableScan {
    SectionReader reader;
    int64_t last_pat = 0, last_pmt = 0, last_sit = 0;

    void add(StreamScan& s, const uint8_t* packet, uint16_t pid, int64_t now, uint64_t spn)
    {
        const uint64_t bad_before = reader.bad_crc_sections();
        const std::optional<SectionRecord> section = reader.add(packet);
        if (reader.bad_crc_sections() != bad_before && s.bad_crc_sections++ == 0)
            s.first_bad_crc = spn;
        if (!section)
            return;
        if (pid == kPatPid) {
            if (section->table_id() != 0x00)
                return;
            note_gap(s.pat, last_pat, now, spn);
            if (s.pmt_pid == 0) // the first program's PMT
                for (const PatEntry& e : parse_pat(*section))
                    if (e.program_number != 0) {
                        s.pmt_pid = e.pid;
                        break;
                    }
        } else if (pid == kSitPid) {
            if (section->table_id() == 0x7F)
                note_gap(s.sit, last_sit, now, spn);
        } else if (section->table_id() == 0x02) {
            note_gap(s.pmt, last_pmt, now, spn);
            if (s.pmt.count > 1)
                return;
            try {
                for (const PmtEntry& e : parse_pmt(*section))
                    s.pmt_streams.emplace_back(e.elementary_pid(), e.stream_type());
            } catch (const Error&) {
                // A loop that runs past its bytes lists none of its streams.
            }
        }
    }
};

// The access unit being gathered on an audio or graphics PID: a PES packet
// with a decode time and those without one after it.
struct OpenUnit {
    bool open = false;
    uint64_t spn = 0;
    uint64_t decode = 0;
    int64_t first = -1, last = -1;

    void close(UnitTimes& times)
    {
        if (open && first >= 0)
            times.add(spn, decode, first, last);
        open = false;
    }
};

// A PID whose packets are timed: the index of its AudioCheck or GraphicsCheck.
struct Followed {
    bool graphics = false;
    bool take_apart = false; // AC-3, E-AC-3, TrueHD: the PES is gathered for close_audio
    size_t index = 0;
    OpenUnit unit;
};

// The PES being gathered on an audio PID.
struct AudioPes {
    std::vector<uint8_t> bytes;
    uint64_t spn = 0;
    bool open = false;
    bool has_last = false;
    uint64_t last_pts = 0;
    int64_t last_duration = 0; // 90 kHz ticks, times the rate
    int last_rate = 0;
};

void close_audio(AudioCheck& a, AudioPes& pes)
{
    if (!pes.open)
        return;
    pes.open = false;
    ++a.packets;
    const PesTimes head = read_pes_times(pes.bytes.data(), pes.bytes.size());
    if (head.header_length == 0)
        return;
    if (a.stream_type == stream_type::audio_truhd) {
        // A disc's TrueHD PID carries AC-3 frames in packets of their own.
        const uint8_t* payload = pes.bytes.data() + head.header_length;
        if (pes.bytes.size() >= head.header_length + 2 && payload[0] == 0x0B && payload[1] == 0x77)
            ++a.ac3_packets;
        return;
    }
    int samples = 0, rate = 0, bsid = -1;
    const int units = ac3_units::count(pes.bytes.data() + head.header_length, pes.bytes.size() - head.header_length,
                                       samples, rate, &bsid);
    if (a.first_bsid < 0 && units > 0)
        a.first_bsid = bsid;
    if (units == 0) {
        --a.packets; // the extension of the core packet before: that one carries the frame and its time
        return;
    }
    if (units > 0)
        a.frames += uint64_t(units);
    a.most_units = std::max<uint64_t>(a.most_units, units > 0 ? uint64_t(units) : 0);
    if (units != 1) {
        if (a.packets_not_one_unit++ == 0)
            a.first_not_one_unit = pes.spn;
    }
    if (!head.has_pts)
        return;
    if (pes.has_last && pes.last_rate > 0) {
        // The step after a packet is the duration of what it carried.
        const int64_t step = int64_t((head.pts - pes.last_pts) & clock::kPtsMask);
        const int64_t want = pes.last_duration / pes.last_rate;
        const int64_t off = step - want;
        if (std::llabs(off) > 1) {
            if (a.steps_off++ == 0)
                a.first_step_off = pes.spn;
            if (std::llabs(off) > std::llabs(a.worst_step))
                a.worst_step = off;
        }
    }
    pes.has_last = true;
    pes.last_pts = head.pts;
    pes.last_rate = rate;
    pes.last_duration = units > 0 ? int64_t(units) * samples * 90000 : 0;
}

} // namespace

void UnitTimes::add(uint64_t spn, uint64_t decode, int64_t first, int64_t last)
{
    const int64_t due = int64_t(decode & clock::kPtsMask) * clock::kPcrPerPts;
    const int64_t lead = clock::pcr_difference(due, last), first_lead = clock::pcr_difference(due, first);
    if (lead < 0 && late++ == 0)
        first_late = spn;
    if (first_lead > disc_timing::kMaxLead && early++ == 0)
        first_early = spn;
    least_lead = units == 0 ? lead : std::min(least_lead, lead);
    most_lead = units == 0 ? first_lead : std::max(most_lead, first_lead);
    ++units;
}

StreamScan scan_stream(const DiscFiles& disc, const std::string& file, const ScanTargets& targets)
{
    const uint16_t video_pid = targets.video_pid;
    const uint8_t video_type = targets.video_type;
    StreamScan s;
    // The PIDs whose access units are timed, by PID: an index into `followed`.
    std::array<int16_t, 8192> follow;
    follow.fill(-1);
    std::vector<Followed> followed;
    std::vector<AudioPes> audio_pes(targets.audio.size());
    for (const auto& [pid, type] : targets.audio) {
        if (follow[pid & 0x1FFF] >= 0 || (pid & 0x1FFF) == video_pid)
            continue;
        follow[pid & 0x1FFF] = int16_t(followed.size());
        const bool take_apart =
            type == stream_type::audio_ac3 || type == stream_type::audio_ac3plus || type == stream_type::audio_truhd;
        followed.push_back(Followed{false, take_apart, s.audio.size(), {}});
        AudioCheck a;
        a.pid = pid;
        a.stream_type = type;
        s.audio.push_back(a);
    }
    for (const uint16_t pid : targets.graphics) {
        if (follow[pid & 0x1FFF] >= 0 || (pid & 0x1FFF) == video_pid)
            continue;
        follow[pid & 0x1FFF] = int16_t(followed.size());
        followed.push_back(Followed{true, false, s.graphics.size(), {}});
        GraphicsCheck g;
        g.pid = pid;
        s.graphics.push_back(g);
    }
    // A packet fewer ticks after the one before than one packet's time at the
    // clip's rate, or the format's, arrives sooner than that rate allows.
    const int64_t rate = targets.recording_rate == 0
                             ? int64_t(disc_timing::kMaxRecordingRate)
                             : std::min<int64_t>(targets.recording_rate, disc_timing::kMaxRecordingRate);
    const int64_t closest = (192 * disc_timing::kClockRate + rate - 1) / rate;

    TableScan tables;
    int64_t last_pcr = 0;
    // The arrival clock of the packets of the last second, in a ring whose
    // size is a power of two: the packets from `second_from` (and from
    // `tenth_from`, the last tenth of a second) to `next` of the count.
    std::vector<int64_t> ring(size_t(1) << 12);
    size_t ring_mask = ring.size() - 1;
    uint64_t next = 0, second_from = 0, tenth_from = 0, peak_second = 0, peak_tenth = 0;
    int64_t clock = 0, prev_ats = -1;
    uint64_t last_video_spn = 0;
    // The system clock less the arrival clock, from the last PCR; the
    // clock of a packet's arrival is its stamp plus this.
    int64_t system_offset = 0;
    bool has_pcr = false;
    int64_t last_video_arrival = -1;
    std::vector<uint8_t> head; // the start of the current picture
    bool picture_open = false;
    auto close_picture = [&] {
        if (!picture_open)
            return;
        Picture& p = s.pictures.back();
        p.end_spn = uint32_t(last_video_spn);
        p.end_arrival = last_video_arrival;
        const PesTimes h = read_pes_times(head.data(), head.size());
        if (h.header_length != 0) {
            p.has_pts = h.has_pts;
            p.pts = h.pts;
            p.dts = h.has_dts ? h.dts : h.pts;
            for (size_t i = h.header_length + 2; i + 1 < head.size(); ++i)
                if (head[i] == 1 && head[i - 1] == 0 && head[i - 2] == 0 &&
                    is_random_access(video_type, &head[i + 1])) {
                    p.random_access = true;
                    break;
                }
        }
        picture_open = false;
    };

    uint64_t spn = 0;
    std::array<uint8_t, 192> carry; // a source packet split between two pieces
    size_t carried = 0;
    auto packet = [&](const uint8_t* sp) {
        {
            const uint8_t* p = sp + 4;
            const int64_t ats = int64_t(bytes::be32(sp) & clock::kAtsMask);
            if (prev_ats >= 0) {
                const int64_t step = (ats - prev_ats + clock::kAtsWrap) % clock::kAtsWrap;
                if (step >= clock::kAtsWrap / 2) {
                    ++s.stamps_back;
                } else {
                    clock += step;
                    if (s.shortest_gap < 0 || step < s.shortest_gap) {
                        s.shortest_gap = step;
                        s.shortest_gap_at = spn;
                    }
                    if (step < closest && s.too_close++ == 0)
                        s.first_too_close = spn;
                }
            }
            prev_ats = ats;

            // The busiest second and tenth of a second of arrival time.
            if (next - second_from == ring.size()) { // a second of more packets than it holds
                std::vector<int64_t> larger(ring.size() * 2);
                for (uint64_t i = second_from; i < next; ++i)
                    larger[i & (larger.size() - 1)] = ring[i & ring_mask];
                ring.swap(larger);
                ring_mask = ring.size() - 1;
            }
            ring[next++ & ring_mask] = clock;
            while (clock - ring[second_from & ring_mask] >= kAtsRate)
                ++second_from;
            while (clock - ring[tenth_from & ring_mask] >= kAtsRate / 10)
                ++tenth_from;
            if (next - second_from > peak_second) {
                peak_second = next - second_from;
                s.peak_second_at = clock;
            }
            peak_tenth = std::max(peak_tenth, next - tenth_from);

            if (p[0] != kSyncByte) {
                if (s.bad_sync++ == 0)
                    s.first_bad_sync = spn;
                return;
            }
            const uint16_t pid = packet_pid(p);
            const bool start = packet_payload_unit_start(p);
            // (A packet without a payload gives an empty one.)
            const size_t payload = size_t(packet_payload_offset(p).value_or(kTsPacketSize));
            const uint8_t* data = p + payload;
            const size_t size = kTsPacketSize - payload;
            if (packet_has_pcr(p)) {
                system_offset = int64_t(packet_pcr(p)) - clock;
                has_pcr = true;
                if (s.pcr.count++ > 0) {
                    const int64_t gap = clock - last_pcr;
                    if (gap > s.pcr.longest_gap) {
                        s.pcr.longest_gap = gap;
                        s.pcr.gap_at = spn;
                    }
                    if (gap > disc_timing::kMaxPcrGap && s.pcr.gaps_over++ == 0)
                        s.pcr.first_gap_over = spn;
                }
                last_pcr = clock;
            }

            if (pid == kPatPid || pid == kSitPid || (pid == s.pmt_pid && pid != 0))
                tables.add(s, p, pid, clock, spn);

            if (pid == video_pid && video_pid != 0) {
                const int64_t arrival = has_pcr ? clock::wrap_pcr(clock + system_offset) : -1;
                if (start) {
                    close_picture();
                    s.pictures.push_back(Picture{uint32_t(spn), uint32_t(spn)});
                    s.pictures.back().start_arrival = arrival;
                    head.assign(data, data + size);
                    picture_open = true;
                } else if (picture_open && head.size() < kPictureHead) {
                    head.insert(head.end(), data, data + size);
                }
                last_video_spn = spn;
                last_video_arrival = arrival;
            } else if (const int16_t k = follow[pid]; k >= 0) {
                const int64_t arrival = has_pcr ? clock::wrap_pcr(clock + system_offset) : -1;
                Followed& f = followed[size_t(k)];
                UnitTimes& times = f.graphics ? s.graphics[f.index].times : s.audio[f.index].times;
                // The PES header is read in the packet that starts it, as every
                // muxer writes it.
                const PesTimes h = start ? read_pes_times(data, size) : PesTimes{};
                if (h.has_pts) {
                    f.unit.close(times);
                    f.unit = OpenUnit{true, spn, f.graphics && h.has_dts ? h.dts : h.pts, arrival, arrival};
                } else {
                    f.unit.last = arrival;
                }
                if (f.graphics) {
                    s.graphics[f.index].segments += start;
                    // A display set begins with its PCS (segment type 0x16),
                    // first in the PES packet after the header.
                    if (start && size > 9 && size > size_t(9) + data[8] && data[9 + data[8]] == 0x16)
                        ++s.graphics[f.index].display_sets;
                } else if (!f.take_apart) {
                    s.audio[f.index].packets += start;
                } else {
                    AudioPes& pes = audio_pes[f.index];
                    if (start) {
                        close_audio(s.audio[f.index], pes);
                        pes.bytes.assign(data, data + size);
                        pes.spn = spn;
                        pes.open = true;
                    } else if (pes.open) {
                        pes.bytes.insert(pes.bytes.end(), data, data + size);
                    }
                }
            }
        }
    };
    disc.read(file, [&](const uint8_t* d, size_t n) {
        if (carried > 0) {
            const size_t take = std::min(n, 192 - carried);
            std::copy(d, d + take, carry.begin() + std::ptrdiff_t(carried));
            carried += take;
            d += take;
            n -= take;
            if (carried < 192)
                return true;
            packet(carry.data());
            ++spn;
            carried = 0;
        }
        for (; n >= 192; d += 192, n -= 192, ++spn)
            packet(d);
        std::copy(d, d + n, carry.begin());
        carried = n;
        return true;
    });
    s.packets = spn;
    s.duration = clock;
    s.peak_second = double(peak_second) * 192 * 8;
    s.peak_tenth = double(peak_tenth) * 192 * 8 * 10;
    close_picture();
    for (Followed& f : followed) {
        f.unit.close(f.graphics ? s.graphics[f.index].times : s.audio[f.index].times);
        if (f.take_apart)
            close_audio(s.audio[f.index], audio_pes[f.index]);
    }
    // Absences to the end of the file count as well.
    for (auto [t, last] :
         {std::pair{&s.pat, tables.last_pat}, std::pair{&s.pmt, tables.last_pmt}, std::pair{&s.sit, tables.last_sit}})
        if (clock - last > t->longest_gap) {
            t->longest_gap = clock - last;
            t->gap_at = spn;
        }
    return s;
}

} // namespace velmora::check
