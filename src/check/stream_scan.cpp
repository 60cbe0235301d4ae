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
#include <utility>

namespace velmora::check {

namespace {

// Bytes of a PES kept to look for a random-access code: those of the window
// in which the muxer looks for one.
constexpr size_t kPictureHead = disc_timing::kRandomAccessWindow;

// Random-access codes by video stream_type, after a 00 00 01 start code.
bool is_random_access(uint8_t type, const uint8_t* code)
{
    switch (type) {
    case stream_type::video_h264: { // AVC: sequence parameter set or IDR slice
        // The type is in the low five bits: 0x67 gives 7, a sequence parameter set.
        const int nal = code[0] & 0x1F;
        return nal == 7 || nal == 5;
    }
    case stream_type::video_hevc: { // HEVC: VPS, SPS or an IRAP picture
        // The type sits above the lowest bit of the first byte: 0x40 gives 32, a VPS.
        const int nal = (code[0] >> 1) & 0x3F;
        return (nal >= 16 && nal <= 21) || nal == 32 || nal == 33;
    }
    case stream_type::video_mpeg2:
    case stream_type::video_mpeg1: return code[0] == 0xB3; // sequence header
    case stream_type::video_vc1: return code[0] == 0x0F;   // sequence header
    default: return false;
    }
}

// `last` starts at 0 in scan_stream, so the first gap runs from the start of the file. Of equal
// gaps the earliest is kept.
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

// Of an AC-3 or E-AC-3 PES, the bytes gathered to count its frames: many
// times one access unit of a disc (an AC-3 frame is at most 3840 bytes, an
// E-AC-3 one 4096). A longer PES holds no one frame, whatever it holds, and a
// PID whose packets lose their start flags must not hold the scan's memory
// without end.
constexpr size_t kAc3PesHead = 64 << 10;
// Of a TrueHD PES, its header (at most 9 + 255 bytes) and the sync word of
// what it carries.
constexpr size_t kTrueHdPesHead = 9 + 255 + 2;

// The PES being gathered on an audio PID: its first `limit` bytes.
struct AudioPes {
    std::vector<uint8_t> bytes;
    size_t limit = kAc3PesHead;
    bool cut = false; // longer than the limit
    uint64_t spn = 0;
    bool open = false;
    ac3_units::FrameFollower frames;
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
    int units = ac3_units::count(pes.bytes.data() + head.header_length, pes.bytes.size() - head.header_length, samples,
                                 rate, &bsid);
    if (pes.cut) {
        // Not whole frames, as far as the count can tell, and of no length
        // that the next packet's time could be held to.
        units = -1;
        rate = 0;
    }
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
    if (const std::optional<int64_t> off = pes.frames.step_off(head.pts, units, samples, rate)) {
        if (a.steps_off++ == 0)
            a.first_step_off = pes.spn;
        if (std::llabs(*off) > std::llabs(a.worst_step))
            a.worst_step = *off;
    }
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

namespace {

// The busiest second and tenth of a second of arrival time: the arrival
// clock of the packets of the last second, in a ring whose size is a power
// of two, the packets from `second_from` (and from `tenth_from`, the last
// tenth of a second) to `next` of the count.
struct BusiestStretch {
    std::vector<int64_t> ring = std::vector<int64_t>(size_t(1) << 12);
    size_t ring_mask = ring.size() - 1;
    uint64_t next = 0, second_from = 0, tenth_from = 0, peak_second = 0, peak_tenth = 0;

    // A packet that arrives at `clock`; a new busiest second is noted in `s`.
    void add(int64_t clock, StreamScan& s)
    {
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
    }
};

} // namespace

// One pass over the source packets of a stream file, in the file's order.
class ScanPass {
public:
    explicit ScanPass(const ScanTargets& targets);
    // The next bytes of the file, in pieces of any size.
    void add_bytes(const uint8_t* d, size_t n);
    // What the scan found, once the whole file is read.
    StreamScan finish();
    size_t held_bytes() const;

private:
    void follow_targets(const ScanTargets& targets);
    void add_source_packet(const uint8_t* sp);
    void advance_arrival_clock(int64_t ats);
    void take_pcr(const uint8_t* p);
    void add_video_packet(const uint8_t* data, size_t size, bool start);
    void add_followed_packet(Followed& f, const uint8_t* data, size_t size, bool start);
    void close_picture();
    // The system clock when the current packet arrives; -1 before the first PCR.
    int64_t system_arrival() const { return has_pcr_ ? clock::wrap_pcr(clock_ + system_offset_) : -1; }

    const uint16_t video_pid_;
    const uint8_t video_type_;
    StreamScan s_;
    // The PIDs whose access units are timed, by PID: an index into `followed_`.
    std::array<int16_t, 8192> follow_;
    std::vector<Followed> followed_;
    std::vector<AudioPes> audio_pes_;
    // A packet fewer ticks after the one before than this (one packet's time
    // at the clip's rate, or the format's) arrives sooner than that rate allows.
    int64_t closest_ = 0;

    TableScan tables_;
    BusiestStretch busiest_;
    uint64_t spn_ = 0;
    int64_t clock_ = 0, prev_ats_ = -1; // the arrival clock, unwrapped, and the last stamp
    // The system clock less the arrival clock, from the last PCR; the
    // clock of a packet's arrival is its stamp plus this.
    int64_t system_offset_ = 0;
    bool has_pcr_ = false;
    int64_t last_pcr_ = 0;      // on the arrival clock
    std::vector<uint8_t> head_; // the start of the current picture
    bool picture_open_ = false;
    uint64_t last_video_spn_ = 0;
    int64_t last_video_arrival_ = -1;
    std::array<uint8_t, 192> carry_{}; // a source packet split between two pieces
    size_t carried_ = 0;
};

ScanPass::ScanPass(const ScanTargets& targets)
    : video_pid_(targets.video_pid), video_type_(targets.video_type), audio_pes_(targets.audio.size())
{
    follow_targets(targets);
    const int64_t rate = targets.recording_rate == 0
                             ? int64_t(disc_timing::kMaxRecordingRate)
                             : std::min<int64_t>(targets.recording_rate, disc_timing::kMaxRecordingRate);
    closest_ = (192 * disc_timing::kClockRate + rate - 1) / rate;
}

void ScanPass::follow_targets(const ScanTargets& targets)
{
    follow_.fill(-1);
    for (const auto& [pid, type] : targets.audio) {
        if (follow_[pid & 0x1FFF] >= 0 || (pid & 0x1FFF) == video_pid_)
            continue;
        follow_[pid & 0x1FFF] = int16_t(followed_.size());
        const bool take_apart =
            type == stream_type::audio_ac3 || type == stream_type::audio_ac3plus || type == stream_type::audio_truhd;
        if (type == stream_type::audio_truhd)
            audio_pes_[s_.audio.size()].limit = kTrueHdPesHead;
        followed_.push_back(Followed{false, take_apart, s_.audio.size(), {}});
        AudioCheck a;
        a.pid = pid;
        a.stream_type = type;
        s_.audio.push_back(a);
    }
    for (const uint16_t pid : targets.graphics) {
        if (follow_[pid & 0x1FFF] >= 0 || (pid & 0x1FFF) == video_pid_)
            continue;
        follow_[pid & 0x1FFF] = int16_t(followed_.size());
        followed_.push_back(Followed{true, false, s_.graphics.size(), {}});
        GraphicsCheck g;
        g.pid = pid;
        s_.graphics.push_back(g);
    }
}

void ScanPass::add_bytes(const uint8_t* d, size_t n)
{
    if (carried_ > 0) {
        const size_t take = std::min(n, 192 - carried_);
        std::copy(d, d + take, carry_.begin() + std::ptrdiff_t(carried_));
        carried_ += take;
        d += take;
        n -= take;
        if (carried_ < 192)
            return;
        add_source_packet(carry_.data());
        ++spn_;
        carried_ = 0;
    }
    for (; n >= 192; d += 192, n -= 192, ++spn_)
        add_source_packet(d);
    std::copy(d, d + n, carry_.begin());
    carried_ = n;
}

void ScanPass::add_source_packet(const uint8_t* sp)
{
    advance_arrival_clock(int64_t(bytes::be32(sp) & clock::kAtsMask));
    busiest_.add(clock_, s_);
    const uint8_t* p = sp + 4;
    if (p[0] != kSyncByte) {
        if (s_.bad_sync++ == 0)
            s_.first_bad_sync = spn_;
        return;
    }
    const uint16_t pid = packet_pid(p);
    const bool start = packet_payload_unit_start(p);
    // (A packet without a payload gives an empty one.)
    const size_t payload = size_t(packet_payload_offset(p).value_or(kTsPacketSize));
    const uint8_t* data = p + payload;
    const size_t size = kTsPacketSize - payload;
    if (packet_has_pcr(p))
        take_pcr(p);
    if (pid == kPatPid || pid == kSitPid || (pid == s_.pmt_pid && pid != 0))
        tables_.add(s_, p, pid, clock_, spn_);
    if (pid == video_pid_ && video_pid_ != 0)
        add_video_packet(data, size, start);
    else if (const int16_t k = follow_[pid]; k >= 0)
        add_followed_packet(followed_[size_t(k)], data, size, start);
}

// The arrival clock steps by the stamp's distance from the one before (on
// its 30-bit wrap); a stamp half a wrap or more on goes back instead.
void ScanPass::advance_arrival_clock(int64_t ats)
{
    if (prev_ats_ >= 0) {
        const int64_t step = (ats - prev_ats_ + clock::kAtsWrap) % clock::kAtsWrap;
        if (step >= clock::kAtsWrap / 2) {
            ++s_.stamps_back;
        } else {
            clock_ += step;
            if (s_.shortest_gap < 0 || step < s_.shortest_gap) {
                s_.shortest_gap = step;
                s_.shortest_gap_at = spn_;
            }
            if (step < closest_ && s_.too_close++ == 0)
                s_.first_too_close = spn_;
        }
    }
    prev_ats_ = ats;
}

void ScanPass::take_pcr(const uint8_t* p)
{
    system_offset_ = int64_t(packet_pcr(p)) - clock_;
    has_pcr_ = true;
    if (s_.pcr.count++ > 0) {
        const int64_t gap = clock_ - last_pcr_;
        if (gap > s_.pcr.longest_gap) {
            s_.pcr.longest_gap = gap;
            s_.pcr.gap_at = spn_;
        }
        if (gap > disc_timing::kMaxPcrGap && s_.pcr.gaps_over++ == 0)
            s_.pcr.first_gap_over = spn_;
    }
    last_pcr_ = clock_;
}

void ScanPass::add_video_packet(const uint8_t* data, size_t size, bool start)
{
    const int64_t arrival = system_arrival();
    if (start) {
        close_picture();
        s_.pictures.push_back(Picture{uint32_t(spn_), uint32_t(spn_)});
        s_.pictures.back().start_arrival = arrival;
        head_.assign(data, data + std::min(size, kPictureHead));
        picture_open_ = true;
    } else if (picture_open_ && head_.size() < kPictureHead) {
        head_.insert(head_.end(), data, data + std::min(size, kPictureHead - head_.size()));
    }
    last_video_spn_ = spn_;
    last_video_arrival_ = arrival;
}

void ScanPass::close_picture()
{
    if (!picture_open_)
        return;
    Picture& p = s_.pictures.back();
    p.end_spn = uint32_t(last_video_spn_);
    p.end_arrival = last_video_arrival_;
    const PesTimes h = read_pes_times(head_.data(), head_.size());
    if (h.header_length != 0) {
        p.has_pts = h.has_pts;
        p.pts = h.pts;
        p.dts = h.has_dts ? h.dts : h.pts;
        for (size_t i = h.header_length + 2; i + 1 < head_.size() && disc_timing::in_random_access_window(i + 1); ++i)
            if (head_[i] == 1 && head_[i - 1] == 0 && head_[i - 2] == 0 &&
                is_random_access(video_type_, &head_[i + 1])) {
                p.random_access = true;
                break;
            }
        if (p.random_access && video_type_ == stream_type::video_h264 && s_.first_sps.empty())
            for (size_t i = h.header_length + 2; i + 1 < head_.size(); ++i)
                if (head_[i] == 1 && head_[i - 1] == 0 && head_[i - 2] == 0 && (head_[i + 1] & 0x1F) == 7) {
                    s_.first_sps.assign(head_.begin() + std::ptrdiff_t(i - 2), head_.end());
                    break;
                }
    }
    picture_open_ = false;
}

void ScanPass::add_followed_packet(Followed& f, const uint8_t* data, size_t size, bool start)
{
    const int64_t arrival = system_arrival();
    UnitTimes& times = f.graphics ? s_.graphics[f.index].times : s_.audio[f.index].times;
    // The PES header is read in the packet that starts it, as every muxer
    // writes it.
    const PesTimes h = start ? read_pes_times(data, size) : PesTimes{};
    if (h.has_pts) {
        f.unit.close(times);
        f.unit = OpenUnit{true, spn_, f.graphics && h.has_dts ? h.dts : h.pts, arrival, arrival};
    } else {
        f.unit.last = arrival;
    }
    if (f.graphics) {
        s_.graphics[f.index].segments += start;
        // A display set begins with its PCS (segment type 0x16), first in
        // the PES packet after the header.
        if (start && size > 9 && size > size_t(9) + data[8] && data[9 + data[8]] == 0x16)
            ++s_.graphics[f.index].display_sets;
    } else if (!f.take_apart) {
        s_.audio[f.index].packets += start;
    } else {
        AudioPes& pes = audio_pes_[f.index];
        if (start) {
            close_audio(s_.audio[f.index], pes);
            pes.bytes.assign(data, data + std::min(size, pes.limit));
            pes.cut = size > pes.limit;
            pes.spn = spn_;
            pes.open = true;
        } else if (pes.open) {
            const size_t room = pes.limit - pes.bytes.size();
            pes.cut = pes.cut || size > room;
            pes.bytes.insert(pes.bytes.end(), data, data + std::min(size, room));
        }
    }
}

StreamScan ScanPass::finish()
{
    s_.packets = spn_;
    s_.duration = clock_;
    s_.peak_second = double(busiest_.peak_second) * 192 * 8;
    s_.peak_tenth = double(busiest_.peak_tenth) * 192 * 8 * 10;
    close_picture();
    for (Followed& f : followed_) {
        f.unit.close(f.graphics ? s_.graphics[f.index].times : s_.audio[f.index].times);
        if (f.take_apart)
            close_audio(s_.audio[f.index], audio_pes_[f.index]);
    }
    // Absences to the end of the file count as well.
    for (auto [t, last] : {std::pair{&s_.pat, tables_.last_pat}, std::pair{&s_.pmt, tables_.last_pmt},
                           std::pair{&s_.sit, tables_.last_sit}})
        if (clock_ - last > t->longest_gap) {
            t->longest_gap = clock_ - last;
            t->gap_at = spn_;
        }
    return std::move(s_);
}

size_t ScanPass::held_bytes() const
{
    size_t n = head_.size();
    for (const AudioPes& pes : audio_pes_)
        n += pes.bytes.size();
    return n;
}

StreamScanner::StreamScanner(const ScanTargets& targets) : pass_(std::make_unique<ScanPass>(targets)) {}

StreamScanner::~StreamScanner() = default;

void StreamScanner::add_bytes(const uint8_t* d, size_t n) { pass_->add_bytes(d, n); }

StreamScan StreamScanner::finish() { return pass_->finish(); }

size_t StreamScanner::held_bytes() const { return pass_->held_bytes(); }

StreamScan scan_stream(const DiscFiles& disc, const std::string& file, const ScanTargets& targets)
{
    StreamScanner scanner(targets);
    disc.read(file, [&scanner](const uint8_t* d, size_t n) {
        scanner.add_bytes(d, n);
        return true;
    });
    return scanner.finish();
}

} // namespace velmora::check
