#include "author/bdav_muxer.h"

#include "common/error.h"
#include "demux/demuxer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace velmora {

namespace {

// Output PIDs by stream class; each class counts up from its own base.
struct PidClass {
    uint8_t stream_type;
    uint16_t first_pid;
};
constexpr PidClass kPidClasses[] = {
    {0x01, 0x1011}, {0x02, 0x1011}, {0x1B, 0x1011}, {0xEA, 0x1011},                 // video
    {0x03, 0x1100}, {0x04, 0x1100}, {0x80, 0x1100}, {0x81, 0x1100}, {0x82, 0x1100}, // audio
    {0x83, 0x1100}, {0x84, 0x1100}, {0x85, 0x1100}, {0x86, 0x1100},                 //
    {0x90, 0x1200},                                                                 // presentation graphics
    {0x91, 0x1400},                                                                 // interactive graphics
    {0x92, 0x1800},                                                                 // text subtitles
};

std::optional<uint16_t> class_base(uint8_t stream_type)
{
    for (const PidClass& c : kPidClasses)
        if (c.stream_type == stream_type)
            return c.first_pid;
    return std::nullopt;
}

bool is_video_type(uint8_t t) { return t == 0x01 || t == 0x02 || t == 0x1B || t == 0xEA; }

// Program descriptors of the PMT: a copy-control descriptor (tag 0x88) and
// the registration descriptor "HDMV".
constexpr uint8_t kProgramDescriptors[12] = {0x88, 0x04, 0x0F, 0xFF, 0x84, 0xFC,
                                             0x05, 0x04, 0x48, 0x44, 0x4D, 0x56};

// Room in one packet for the section after the fixed PMT fields: 188 minus
// the TS header, the pointer field, the 3-byte section header, the 9 bytes
// up to the descriptors and the CRC.
constexpr size_t kPmtRoom = 188 - 4 - 1 - 3 - 9 - 4;

// Stamps of packets that come before the first clock reference: the step of
// a 48 Mbit/s stream, the highest Blu-ray rate.
constexpr int64_t kNominalPacketStep = kClockRate * 192 * 8 / 48000000;

// Stamped packets are written once there are about this many bytes: few
// enough that the writing thread still finds them in the shared processor
// cache when it copies them into the page cache, enough to keep the calls
// few. Each write is a whole number of source packets and
// of 4 KiB pages, so that no page of the file is written twice.
constexpr size_t kWriteSize = 256 << 10;
constexpr size_t kWriteUnit = 192 * 64;
// Buffers of the stream file at most: the one being filled, the ones waiting
// to be written and the one being written.
constexpr size_t kMaxBlocks = 4;

// PAT and PMT go out at most 100 ms apart and the SIT at most 1 s apart, so
// that a player that starts reading anywhere (a seek, a chapter skip, a read
// error) soon meets them. A group of tables is due this long after the last;
// it goes into the run being stamped when it falls due no later than this
// lead after the run's end (the next run's first packet may come later than
// the group is due: the spacing of a run with its tables is at most half the
// period), and it carries the SIT when that is this old.
constexpr int64_t kTablePeriod = kClockRate / 1000 * 85;
constexpr int64_t kTableLead = kClockRate / 1000 * 40;
constexpr int64_t kSitAge = kClockRate / 1000 * 800;
constexpr int64_t kTableLimit = kClockRate / 10; // the 100 ms
// Groups planned for one run at most (a run of a day at 85 ms).
constexpr size_t kMaxTableGroups = 1 << 20;

// The format's ceiling: 48 Mbit/s, in bytes per second, and as the shortest
// spacing of 192-byte source packets in 27 MHz ticks.
constexpr int64_t kMaxRecordingRate = 48000000 / 8;
constexpr int64_t kMaxRateGap = kClockRate * 192 / kMaxRecordingRate;

// d * k / n without overflow for any clock distance and packet count.
int64_t spread(int64_t d, int64_t k, int64_t n) { return d / n * k + d % n * k / n; }

// A clock step of more than one second is a jump of the input clock.
constexpr int64_t kClockJump = kClockRate;
// When a jump is repaired without a picture to line up with, the clock goes
// on by the step before it, within these bounds.
constexpr int64_t kMinSpliceStep = kClockRate / 1000;
constexpr int64_t kDefaultSpliceStep = kClockRate / 25;
// What may wait for the first picture after a jump.
constexpr size_t kMaxHeldBytes = 8 << 20;
// A clock derived from time stamps runs this far ahead of the decoding times.
constexpr int64_t kPtsTimedLead = kClockRate / 2;

// a - b on the 27 MHz clock as the nearest signed distance.
int64_t clock_difference(int64_t a, int64_t b)
{
    int64_t d = (a - b) % kPcrWrap;
    if (d < 0)
        d += kPcrWrap;
    return d >= kPcrWrap / 2 ? d - kPcrWrap : d;
}

int64_t round_to_300(int64_t v) { return v - v % 300; }

void put_be32(uint8_t* b, uint32_t v)
{
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

TransportPacket section_packet(uint16_t pid, const std::vector<uint8_t>& section)
{
    TransportPacket p;
    p.fill(0xFF);
    p[0] = 0x47;
    p[1] = uint8_t(0x40 | (pid >> 8));
    p[2] = uint8_t(pid);
    p[3] = 0x11; // payload only, continuity counter 1: each table is sent once
    p[4] = 0x00; // pointer field
    std::memcpy(p.data() + 5, section.data(), section.size());
    const uint32_t crc = mpeg_crc32(section.data(), section.size());
    put_be32(p.data() + 5 + section.size(), crc);
    return p;
}

std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}

} // namespace

uint32_t mpeg_crc32(const uint8_t* data, size_t size)
{
    static const std::array<uint32_t, 256> table = make_crc_table();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

TransportPacket make_pat_packet()
{
    // Transport stream 1, version 0; program 0 is the network PID (the SIT),
    // program 1 the PMT.
    return section_packet(kPatPid, {0x00, 0xB0, 0x11, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x1F,
                                    0x00, 0x01, 0xE1, 0x00});
}

TransportPacket make_sit_packet()
{
    // Selection information table with a partial-transport-stream descriptor
    // (tag 0x63) and service 1.
    return section_packet(kSitPid, {0x7F, 0xF0, 0x19, 0xFF, 0xFF, 0xC1, 0x00, 0x00, 0xF0, 0x0A, 0x63,
                                    0x08, 0xC1, 0x5A, 0xAE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01,
                                    0x80, 0x00});
}

TransportPacket make_null_packet()
{
    TransportPacket p;
    p.fill(0xFF);
    p[0] = 0x47;
    p[1] = 0x1F;
    p[2] = 0xFF;
    p[3] = 0x10;
    return p;
}

TransportPacket make_pcr_packet(uint8_t cc, uint64_t pcr)
{
    TransportPacket p;
    p.fill(0xFF);
    const uint64_t base = (pcr / 300) & ((uint64_t(1) << 33) - 1);
    const uint32_t ext = uint32_t(pcr % 300);
    p[0] = 0x47;
    p[1] = uint8_t(kPcrPid >> 8);
    p[2] = uint8_t(kPcrPid);
    p[3] = uint8_t(0x20 | (cc & 0x0F)); // adaptation field only
    p[4] = 183;
    p[5] = 0x10; // PCR_flag
    p[6] = uint8_t(base >> 25);
    p[7] = uint8_t(base >> 17);
    p[8] = uint8_t(base >> 9);
    p[9] = uint8_t(base >> 1);
    p[10] = uint8_t(((base & 1) << 7) | 0x7E | (ext >> 8));
    p[11] = uint8_t(ext);
    return p;
}

int64_t ts_packet_pcr(const uint8_t* p)
{
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
        return -1;
    const uint64_t base = (uint64_t(p[6]) << 25) | (uint64_t(p[7]) << 17) | (uint64_t(p[8]) << 9) |
                          (uint64_t(p[9]) << 1) | (p[10] >> 7);
    const uint64_t ext = (uint64_t(p[10] & 1) << 8) | p[11];
    return int64_t(base * 300 + ext);
}

namespace {

uint8_t first_video_type_of(const std::vector<EsEntry>& streams)
{
    for (const EsEntry& e : streams)
        if (is_video_type(e.stream_type()))
            return e.stream_type();
    return 0;
}

int first_video_rate_of(const std::vector<EsEntry>& streams)
{
    for (const EsEntry& e : streams)
        if (is_video_type(e.stream_type()))
            return e.frame_rate;
    return 0;
}

} // namespace

// Writes the blocks handed to it in order, on a thread of its own. After a
// failed write the rest is dropped and the failure reported to the muxer.
class BdavMuxer::Writer {
public:
    explicit Writer(std::FILE* file) : file_(file), thread_([this] { run(); }) {}
    ~Writer()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // An empty block of at least `capacity` bytes; waits while all blocks
    // are in use.
    Block acquire(size_t capacity)
    {
        Block b;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !free_.empty() || blocks_ < kMaxBlocks; });
            if (!free_.empty()) {
                b = std::move(free_.back());
                free_.pop_back();
            } else {
                ++blocks_;
            }
        }
        if (b.capacity < capacity) {
            b.data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
            b.capacity = capacity;
        }
        b.size = 0;
        return b;
    }
    // Queues b.size bytes of b; false when an earlier write failed.
    bool submit(Block b)
    {
        {
            const std::lock_guard lock(mutex_);
            if (failed_) {
                free_.push_back(std::move(b));
                return false;
            }
            queue_.push_back(std::move(b));
        }
        changed_.notify_all();
        return true;
    }
    // Waits until everything queued is written; false when a write failed.
    bool drain()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
        return !failed_;
    }
    // errno of the failed write, 0 when there was none.
    int reason()
    {
        const std::lock_guard lock(mutex_);
        return reason_;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !queue_.empty() || stop_; });
            if (queue_.empty())
                return;
            Block b = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            const bool write = !failed_;
            lock.unlock();
            const bool ok = !write || std::fwrite(b.data.get(), 1, b.size, file_) == b.size;
            const int reason = ok ? 0 : errno;
            lock.lock();
            if (!ok && !failed_) {
                failed_ = true;
                reason_ = reason;
            }
            busy_ = false;
            free_.push_back(std::move(b));
            changed_.notify_all();
        }
    }

    std::FILE* file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> queue_;
    std::vector<Block> free_;
    size_t blocks_ = 0;
    bool busy_ = false;
    bool failed_ = false;
    int reason_ = 0;
    bool stop_ = false;
    std::thread thread_; // last: it starts once everything above exists
};

BdavMuxer::BdavMuxer(const std::filesystem::path& path, const std::vector<EsEntry>& in_streams)
    : owned_output_(std::make_unique<FolderOutput>(path.parent_path())),
      first_video_type_(first_video_type_of(in_streams)),
      video_(first_video_type_, first_video_rate_of(in_streams)),
      audio_([this](const std::vector<uint8_t>& pes, uint16_t pid, bool priority) {
          // TrueHD: the priority packets are the AC-3 frames.
          if (Stream* s = stream_of(pid); s && priority)
              s->has_ac3_part = true;
          packetise(pes.data(), pes.size(), pid, priority);
      })
{
    start(*owned_output_, path.filename().string(), in_streams);
}

BdavMuxer::BdavMuxer(TreeOutput& out, const std::string& relative, const std::vector<EsEntry>& in_streams)
    : first_video_type_(first_video_type_of(in_streams)),
      video_(first_video_type_, first_video_rate_of(in_streams)),
      audio_([this](const std::vector<uint8_t>& pes, uint16_t pid, bool priority) {
          packetise(pes.data(), pes.size(), pid, priority);
      })
{
    start(out, relative, in_streams);
}

void BdavMuxer::start(TreeOutput& out, const std::string& relative, const std::vector<EsEntry>& in_streams)
{
    stream_index_.fill(-1);
    std::vector<uint8_t> loop;
    uint16_t next_pid[0x2000 >> 8] = {};
    for (const EsEntry& in : in_streams) {
        const uint16_t in_pid = in.pid();
        if (stream_index_[in_pid] >= 0)
            throw Error("Invalid/Duplicate StreamInfo with pid ---");
        const std::optional<uint16_t> base = class_base(in.stream_type());
        if (!base)
            continue; // not a stream the disc can carry
        uint16_t& counter = next_pid[*base >> 8];
        const uint16_t out_pid = uint16_t(*base + counter++);

        const size_t descriptor_length = in.es_bytes.size() > 5 ? in.es_bytes.size() - 5 : 0;
        if (descriptor_length > 180)
            throw Error("descriptors data too long");
        // The input's entry on its output PID: its own descriptors unchanged,
        // its attributes and language kept.
        EsEntry out = in;
        out.es_bytes.resize(5 + descriptor_length);
        out.es_bytes[0] = in.stream_type();
        out.es_bytes[1] = uint8_t(0xE0 | (out_pid >> 8));
        out.es_bytes[2] = uint8_t(out_pid);
        out.es_bytes[3] = uint8_t(0xF0 | (descriptor_length >> 8));
        out.es_bytes[4] = uint8_t(descriptor_length);
        loop.insert(loop.end(), out.es_bytes.begin(), out.es_bytes.end());

        stream_index_[in_pid] = int16_t(streams_.size());
        streams_.push_back(Stream{in_pid, out_pid, in.stream_type()});
        out_streams_.push_back(std::move(out));
    }

    if (loop.size() > kPmtRoom)
        throw Error("elementary stream descriptors data too long");
    if (loop.size() + sizeof kProgramDescriptors > kPmtRoom)
        throw Error("program descriptors data too long");
    const size_t section_length = 9 + sizeof kProgramDescriptors + loop.size() + 4;
    std::vector<uint8_t> pmt = {0x02, uint8_t(0xB0 | (section_length >> 8)), uint8_t(section_length),
                                0x00, 0x01, 0xC1, 0x00, 0x00,
                                uint8_t(0xE0 | (kPcrPid >> 8)), uint8_t(kPcrPid),
                                0xF0, uint8_t(sizeof kProgramDescriptors)};
    pmt.insert(pmt.end(), std::begin(kProgramDescriptors), std::end(kProgramDescriptors));
    pmt.insert(pmt.end(), loop.begin(), loop.end());

    // Under a temporary name until finish(); unbuffered, since the pieces
    // are written as they are and a stdio buffer would only copy them.
    output_ = out.create_stream(relative, "create m2ts error");
    file_ = output_->stream();
    writer_ = std::make_unique<Writer>(file_);
    Block first = writer_->acquire(2 * kWriteSize);
    out_ = std::move(first.data);
    out_capacity_ = first.capacity;
    pat_ = make_pat_packet();
    pmt_ = section_packet(kPmtPid, pmt);
    sit_ = make_sit_packet();
    add_packet(pat_);
    add_packet(pmt_);
    add_packet(sit_);
}

BdavMuxer::~BdavMuxer()
{
    writer_.reset();
    // Without finish() the temporary goes with output_.
}

BdavMuxer::Stream* BdavMuxer::stream_of(uint16_t in_pid)
{
    const int16_t i = stream_index_[in_pid & 0x1FFF];
    return i < 0 ? nullptr : &streams_[size_t(i)];
}

uint16_t BdavMuxer::output_pid(uint16_t in_pid) const
{
    const int16_t i = stream_index_[in_pid & 0x1FFF];
    return i < 0 ? 0 : streams_[size_t(i)].out_pid;
}

ClipTimes BdavMuxer::clip_times() const
{
    ClipTimes times;
    if (!video_.entry_points().empty())
        times.end_pts = video_.video_end();
    return times;
}

void BdavMuxer::set_clock_origin(int64_t input_clock)
{
    has_origin_ = true;
    current_.offset = round_to_300(clock_difference(kClockStart, input_clock));
}

int64_t BdavMuxer::to_output(int64_t input_clock, int64_t offset) const
{
    int64_t v = (input_clock + offset) % kPcrWrap;
    return v < 0 ? v + kPcrWrap : v;
}

bool BdavMuxer::of_previous_base(const PesTimes& t) const
{
    if (!has_previous_ || !t.has_pts)
        return false;
    const int64_t at = int64_t(t.has_dts ? t.dts : t.pts) * 300;
    const int64_t to_current = std::abs(clock_difference(at, current_.anchor));
    const int64_t to_previous = std::abs(clock_difference(at, previous_.anchor));
    return to_previous < to_current;
}

int64_t BdavMuxer::offset_for(const PesTimes& t) const
{
    // A packet of the time base before a jump (begun before it, handed out
    // after it) keeps that base's offset.
    return of_previous_base(t) ? previous_.offset : current_.offset;
}

std::optional<uint16_t> BdavMuxer::first_video_pid() const
{
    for (const Stream& s : streams_)
        if (s.out_pid == kFirstVideoPid)
            return s.in_pid;
    return std::nullopt;
}

void BdavMuxer::write_pes(PesPacket p, std::optional<StartCodeScan> scan)
{
    Stream* s = stream_of(p.pid);
    if (!s)
        return;
    if (jump_pending_) {
        const PesTimes t = read_pes_times(p.bytes.data(), p.bytes.size());
        const bool resolves = s->out_pid == kFirstVideoPid && t.has_pts &&
                              std::abs(clock_difference(int64_t(t.pts) * 300, jump_last_input_)) <
                                  std::abs(clock_difference(int64_t(t.pts) * 300, previous_.anchor));
        held_bytes_ += p.bytes.size();
        held_.push_back(HeldPes{std::move(p), scan});
        if (resolves)
            resolve_jump(t.pts);
        else if (held_bytes_ > kMaxHeldBytes)
            resolve_jump(std::nullopt);
        return;
    }
    process(std::move(p), scan);
}

void BdavMuxer::process(PesPacket p, const std::optional<StartCodeScan>& scan)
{
    Stream* s = stream_of(p.pid);
    if (!s)
        return;
    const PesTimes t = read_pes_times(p.bytes.data(), p.bytes.size());
    if (t.has_pts && !has_origin_)
        set_clock_origin(int64_t(t.has_dts ? t.dts : t.pts) * 300 - kPtsTimedLead);
    if (timed_from_pts_ && t.has_pts) {
        const int64_t c = to_output(int64_t(t.has_dts ? t.dts : t.pts) * 300 - kPtsTimedLead, 0);
        if (last_input_pcr_ < 0 || clock_difference(c, last_input_pcr_) > 0) {
            last_input_pcr_ = c;
            current_.anchor = c;
            emit_clock(to_output(c, current_.offset));
        }
    }

    const int64_t offset = offset_for(t);
    const uint32_t spn = uint32_t(packets_written_ + pending_count());
    const size_t entry_count = video_.entry_points().size();
    video_.rework(p, s->out_pid == kFirstVideoPid, offset / 300, spn, scan);

    switch (s->out_type) {
    case 0x03:
    case 0x04:
    case 0x80:
        packetise(p.bytes.data(), p.bytes.size(), p.pid, true);
        break;
    case 0x81:
    case 0x84:
        if (s->has_core_priority && p.priority == 0)
            break;
        audio_.handle_ac3_pes(p, s->out_type, s->has_core_priority);
        break;
    case 0x82:
    case 0x85:
    case 0x86:
        // Drop extension packets only where the PID really splits core
        // (priority 1) and extension (priority 0): an ordinary transport
        // stream has priority 0 everywhere.
        if (p.priority)
            s->has_core_priority = true;
        if (s->has_core_priority && p.priority == 0)
            break;
        audio_.handle_dts_pes(p, s->out_type, s->has_core_priority);
        break;
    case 0x83:
        audio_.handle_truehd_pes(p, s->out_type);
        break;
    default:
        packetise(p.bytes.data(), p.bytes.size(), p.pid, p.priority != 0);
        break;
    }
    // The random-access picture ends with the packet just queued.
    if (video_.entry_points().size() > entry_count)
        video_.set_last_picture_end(uint32_t(packets_written_ + pending_count() - 1));
}

void BdavMuxer::packetise(const uint8_t* data, size_t size, uint16_t in_pid, bool priority)
{
    Stream* s = stream_of(in_pid);
    if (!s)
        return;
    const uint8_t b1 = uint8_t((priority ? 0x20 : 0x00) | ((s->out_pid >> 8) & 0x1F));
    const uint8_t b2 = uint8_t(s->out_pid);
    // Whole packets of 184 payload bytes, then the rest (or, for an empty
    // packet, nothing) after an adaptation field of stuffing.
    const size_t full = size / 184;
    const size_t rest = size % 184;
    const size_t count = full + (rest != 0 || size == 0 ? 1 : 0);
    uint8_t* pk = add_packets(count);
    uint8_t cc = s->cc;
    for (size_t k = 0; k < full; ++k, pk += 192, data += 184) {
        cc = uint8_t((cc + 1) & 0x0F);
        pk[0] = 0x47;
        pk[1] = uint8_t(b1 | (k == 0 ? 0x40 : 0x00));
        pk[2] = b2;
        pk[3] = uint8_t(0x10 | cc);
        std::memcpy(pk + 4, data, 184);
    }
    if (full < count) {
        cc = uint8_t((cc + 1) & 0x0F);
        pk[0] = 0x47;
        pk[1] = uint8_t(b1 | (full == 0 ? 0x40 : 0x00));
        pk[2] = b2;
        pk[3] = uint8_t(0x30 | cc);
        const size_t af = 183 - rest;
        pk[4] = uint8_t(af);
        if (af >= 1) {
            pk[5] = 0x00;
            std::memset(pk + 6, 0xFF, af - 1);
        }
        if (rest)
            std::memcpy(pk + 188 - rest, data, rest);
    }
    s->cc = cc;
}

void BdavMuxer::advance_clock(int64_t c)
{
    if (timed_from_pts_)
        return;
    c %= kPcrWrap;
    if (!has_origin_)
        set_clock_origin(c);
    if (jump_pending_) {
        jump_last_input_ = c;
        current_.anchor = c;
        if (pcr_distance(c, jump_first_input_) > kClockJump)
            resolve_jump(std::nullopt);
        return;
    }
    if (last_input_pcr_ >= 0 && pcr_distance(c, last_input_pcr_) > kClockJump) {
        start_jump(c);
        return;
    }
    last_input_pcr_ = c;
    current_.anchor = c;
    emit_clock(to_output(c, current_.offset));
}

void BdavMuxer::start_jump(int64_t c)
{
    previous_ = current_;
    previous_.anchor = last_input_pcr_;
    has_previous_ = true;
    current_.anchor = c;
    jump_pending_ = true;
    jump_first_input_ = c;
    jump_last_input_ = c;
    held_bytes_ = 0;
}

std::optional<uint64_t> BdavMuxer::held_video_end() const
{
    // A PES packet is handed out when the next one begins, so the last
    // pictures of the old time base may still be held, after the jump's
    // clock reference: the old base ends with them.
    std::optional<uint64_t> end = video_.video_end();
    for (const HeldPes& h : held_) {
        const int16_t i = stream_index_[h.pes.pid & 0x1FFF];
        if (i < 0 || streams_[size_t(i)].out_pid != kFirstVideoPid)
            continue;
        const PesTimes t = read_pes_times(h.pes.bytes.data(), h.pes.bytes.size());
        if (!of_previous_base(t))
            continue;
        const uint64_t picture_end =
            (t.pts + uint64_t(previous_.offset / 300 + video_.pts_offset() + video_.frame_ticks())) & (kPtsWrap - 1);
        if (!end || pts_difference(picture_end, *end) > 0)
            end = picture_end;
    }
    return end;
}

void BdavMuxer::resolve_jump(std::optional<uint64_t> first_video_pts)
{
    jump_pending_ = false;
    int64_t step = last_clock_step_;
    if (step < kMinSpliceStep || step > kClockJump)
        step = kDefaultSpliceStep;
    // Without a picture to line up with, the clock goes on by one step.
    int64_t offset = round_to_300(clock_difference(last_out_pcr_ + step, jump_first_input_));
    if (last_out_pcr_ < 0)
        offset = previous_.offset;
    if (first_video_pts && last_out_pcr_ >= 0) {
        if (const std::optional<uint64_t> video_end = held_video_end()) {
            const uint64_t corrected = *first_video_pts + uint64_t(video_.pts_offset());
            const int64_t unchanged = pts_difference(corrected + uint64_t(previous_.offset / 300), *video_end);
            if (std::abs(unchanged) <= 360000) {
                // The pictures go on as before: the clock references were
                // only far apart, the input clock did not jump.
                offset = previous_.offset;
            } else {
                // The first picture after the jump follows the last one before it.
                const int64_t spliced = pts_difference(*video_end, corrected) * 300;
                const int64_t advance = clock_difference(to_output(jump_first_input_, spliced), last_out_pcr_);
                if (advance > 0 && advance <= kClockJump)
                    offset = spliced;
            }
        }
    }
    current_.offset = offset;
    current_.anchor = jump_last_input_;
    last_input_pcr_ = jump_last_input_;

    std::vector<HeldPes> held = std::move(held_);
    held_.clear();
    held_bytes_ = 0;
    for (HeldPes& h : held)
        process(std::move(h.pes), h.scan);
    emit_clock(to_output(jump_last_input_, current_.offset));
}

uint8_t* BdavMuxer::add_packets(size_t count)
{
    if (out_capacity_ - out_size_ < count * 192) {
        // Packets wait longer than usual for a clock reference: more room.
        size_t capacity = 2 * out_capacity_;
        while (capacity - out_size_ < count * 192)
            capacity *= 2;
        std::unique_ptr<uint8_t[]> bigger = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        std::memcpy(bigger.get(), out_.get(), out_size_);
        out_ = std::move(bigger);
        out_capacity_ = capacity;
    }
    uint8_t* packet = out_.get() + out_size_ + 4;
    out_size_ += count * 192;
    return packet;
}

void BdavMuxer::add_packet(const TransportPacket& packet) { std::memcpy(add_packets(1), packet.data(), 188); }

void BdavMuxer::emit_clock(int64_t out_pcr)
{
    add_packet(make_pcr_packet(pcr_cc_, uint64_t(out_pcr)));
    if (last_out_pcr_ < 0) {
        // The first clock reference: what came before it arrived just before.
        const int64_t step = kNominalPacketStep;
        insert_tables([&](int64_t j, int64_t total) { return out_pcr - (total - 1 - j) * step; }, true);
        const int64_t n = int64_t(pending_count());
        stamp_pending_with_step(out_pcr - n * step, step);
    } else {
        last_clock_step_ = pcr_distance(out_pcr, last_out_pcr_);
        const int64_t from = last_out_pcr_;
        const int64_t d = last_clock_step_;
        insert_tables([&](int64_t j, int64_t total) { return from + spread(d, j + 1, total); }, true);
        stamp_pending(last_out_pcr_, out_pcr);
    }
    last_out_pcr_ = out_pcr;
}

void BdavMuxer::insert_tables(const StampAt& stamp, bool keep_last)
{
    const int64_t n = int64_t(pending_count());
    if (n == 0)
        return;
    // Most runs are shorter than the table period: nothing falls due.
    if (tables_timed_ && clock_difference(last_pat_at_ + kTablePeriod, stamp(n - 1, n)) > kTableLead)
        return;

    // The stamps depend on the number of packets, tables included: plan
    // with the count of the plan before, until the two agree.
    std::vector<TableSlot>& plan = table_plan_;
    int64_t added = 0;
    for (int round = 0; round < 8; ++round) {
        const int64_t total = n + added;
        plan.clear();
        int64_t inserted = 0;
        int64_t pat_at = last_pat_at_;
        int64_t sit_at = last_sit_at_;
        int64_t first_free = 0;
        if (!tables_timed_) {
            // The tables queued first lead the file.
            pat_at = sit_at = stamp(0, total);
            first_free = 3;
        }
        const int64_t end = stamp(total - 1, total);
        const int64_t last_free = keep_last ? n - 1 : n;
        while (first_free <= last_free && plan.size() < kMaxTableGroups) {
            const int64_t due = pat_at + kTablePeriod;
            if (clock_difference(due, end) > kTableLead)
                break;
            const bool with_sit = clock_difference(due, sit_at) >= kSitAge;
            const int64_t size = with_sit ? 3 : 2;
            // The last slot whose stamp is not after `due`.
            int64_t lo = -1, hi = total - 1;
            while (lo < hi) {
                const int64_t mid = lo + (hi - lo + 1) / 2;
                if (clock_difference(stamp(mid, total), due) <= 0)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            const int64_t before = std::clamp(lo - inserted - size + 1, first_free, last_free);
            pat_at = stamp(before + inserted, total);
            if (with_sit)
                sit_at = pat_at;
            plan.push_back(TableSlot{before, with_sit});
            inserted += size;
            first_free = before;
        }
        if (inserted == added)
            break;
        added = inserted;
    }
    int64_t count = 0;
    for (const TableSlot& slot : plan)
        count += slot.with_sit ? 3 : 2;
    const int64_t total = n + count;
    if (!tables_timed_) {
        tables_timed_ = true;
        last_pat_at_ = last_sit_at_ = stamp(0, total);
    }
    if (plan.empty())
        return;

    // Counters and times in file order.
    std::vector<TransportPacket> packets;
    packets.reserve(size_t(count));
    int64_t placed = 0;
    for (const TableSlot& slot : plan) {
        last_pat_at_ = stamp(slot.before + placed, total);
        for (TransportPacket* table : {&pat_, &pmt_, &sit_}) {
            if (table == &sit_ && !slot.with_sit)
                break;
            (*table)[3] = uint8_t(((*table)[3] & 0xF0) | (((*table)[3] + 1) & 0x0F));
            packets.push_back(*table);
        }
        if (slot.with_sit)
            last_sit_at_ = last_pat_at_;
        placed += slot.with_sit ? 3 : 2;
    }

    // Open the gaps from the back, so that every pending packet moves once.
    const size_t stamped_bytes = stamped_;
    add_packets(size_t(count));
    uint8_t* base = out_.get() + stamped_bytes;
    int64_t shift = count;
    int64_t tail = n;
    size_t next_packet = packets.size();
    for (size_t i = plan.size(); i-- > 0;) {
        const TableSlot& slot = plan[i];
        std::memmove(base + size_t(slot.before + shift) * 192, base + size_t(slot.before) * 192,
                     size_t(tail - slot.before) * 192);
        const int64_t size = slot.with_sit ? 3 : 2;
        shift -= size;
        for (int64_t k = size; k-- > 0;)
            std::memcpy(base + size_t(slot.before + shift + k) * 192 + 4, packets[--next_packet].data(), 188);
        tail = slot.before;
    }

    // Entry points among the pending packets follow their packets.
    const uint64_t first = packets_written_;
    video_.renumber_from(uint32_t(first), [&](uint32_t spn) {
        const int64_t old_index = int64_t(spn - first);
        int64_t moved = 0;
        for (const TableSlot& slot : plan)
            if (slot.before <= old_index)
                moved += slot.with_sit ? 3 : 2;
        return uint32_t(spn + uint64_t(moved));
    });
}

void BdavMuxer::note_run(int64_t from, int64_t to, int64_t packets, int64_t shortest_gap)
{
    if (packets <= 0)
        return;
    if (shortest_gap_ < 0 || shortest_gap < shortest_gap_)
        shortest_gap_ = shortest_gap;
    if (first_stamp_ < 0)
        first_stamp_ = from;
    // The packets of the last second of arrival time: the runs that end in
    // it, the oldest one only for its part inside it.
    runs_.push_back(Run{from, to, packets});
    runs_packets_ += packets;
    while (runs_.size() > 1 && clock_difference(to, runs_.front().to) >= kClockRate) {
        runs_packets_ -= runs_.front().packets;
        runs_.pop_front();
    }
    if (clock_difference(to, first_stamp_) < kClockRate)
        return; // less than a second so far
    int64_t inside = runs_packets_;
    const Run& oldest = runs_.front();
    const int64_t span = clock_difference(oldest.to, oldest.from);
    const int64_t outside = kClockRate - clock_difference(to, oldest.from);
    if (outside < 0 && span > 0)
        inside -= spread(oldest.packets, -outside, span);
    const double bits = double(inside) * 192 * 8;
    if (bits > double(kMaxRecordingRate) * 8) {
        if (dense_at_ < 0)
            dense_at_ = to;
        densest_rate_ = std::max(densest_rate_, bits);
    }
}

void BdavMuxer::stamp_pending(int64_t from, int64_t to)
{
    const int64_t n = int64_t(pending_count());
    const int64_t d = pcr_distance(to, from);
    if (d / n > 0)
        ats_step_ = d / n;
    note_run(from, to, n, d / n);
    // Packet k arrives at from + d * (k + 1) / n, stepped without a division
    // per packet: whole and part of d / n, the part carried over.
    const int64_t whole = d / n;
    const int64_t part = d % n;
    int64_t a = from;
    int64_t carried = 0;
    uint8_t* out = out_.get() + stamped_;
    for (int64_t k = 0; k < n; ++k, out += 192) {
        a += whole;
        carried += part;
        if (carried >= n) {
            ++a;
            carried -= n;
        }
        put_be32(out, uint32_t(a) & 0x3FFFFFFFu);
    }
    pending_stamped();
}

void BdavMuxer::stamp_pending_with_step(int64_t from, int64_t step)
{
    const int64_t n = int64_t(pending_count());
    note_run(from, from + step * n, n, step);
    uint8_t* out = out_.get() + stamped_;
    for (int64_t k = 0; k < n; ++k, out += 192) {
        const int64_t a = from + step * (k + 1);
        put_be32(out, uint32_t(a) & 0x3FFFFFFFu);
    }
    pending_stamped();
}

uint32_t BdavMuxer::recording_rate() const
{
    if (shortest_gap_ < 0 || shortest_gap_ >= kMaxRateGap)
        return uint32_t(kMaxRecordingRate);
    if (shortest_gap_ == 0)
        return UINT32_MAX;
    // Rounded up, so that the closest two packets still fit it.
    const int64_t rate = (kClockRate * 192 + shortest_gap_ - 1) / shortest_gap_;
    return uint32_t(std::min<int64_t>(rate, UINT32_MAX));
}

void BdavMuxer::add_warnings()
{
    char text[256];
    for (const Stream& s : streams_)
        if (s.out_type == 0x83 && !s.has_ac3_part) {
            std::snprintf(text, sizeof text,
                          "TrueHD stream 0x%04X has no AC-3 frames: players that decode only the AC-3 part stay "
                          "silent",
                          unsigned(s.in_pid));
            warnings_.push_back(text);
        }
    if (dense_at_ >= 0) {
        const double at = double(clock_difference(dense_at_, first_stamp_)) / kClockRate;
        std::snprintf(text, sizeof text,
                      "the input is denser than 48 Mbit/s over one second at %.1f s (up to %.1f Mbit/s): a "
                      "standalone player may stutter",
                      at, densest_rate_ / 1e6);
        warnings_.push_back(text);
    }
}

void BdavMuxer::pending_stamped()
{
    packets_written_ += uint64_t(pending_count());
    stamped_ = out_size_;
    if (stamped_ >= kWriteSize)
        write_out();
}

void BdavMuxer::write_out()
{
    const size_t done = finished_ ? stamped_ : stamped_ - stamped_ % kWriteUnit;
    if (done == 0)
        return;
    // The block goes to the writer; what is left (less than one unit, and
    // the pending packets) starts the next one.
    const size_t rest = out_size_ - done;
    Block next = writer_->acquire(std::max(2 * kWriteSize, rest + kWriteSize));
    std::memcpy(next.data.get(), out_.get() + done, rest);
    Block full{std::move(out_), out_capacity_, done};
    out_ = std::move(next.data);
    out_capacity_ = next.capacity;
    out_size_ = rest;
    stamped_ -= done;
    if (!writer_->submit(std::move(full)))
        throw write_error(writer_->reason());
}

void BdavMuxer::finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (jump_pending_)
        resolve_jump(std::nullopt);
    const int64_t tail_step = ats_step_ > 0 ? ats_step_ : kNominalPacketStep;
    const int64_t tail_from = last_out_pcr_ >= 0 ? last_out_pcr_ : kClockStart;
    insert_tables([&](int64_t j, int64_t) { return tail_from + tail_step * (j + 1); }, false);
    // The null packets that round the file up to 32 packets follow the
    // tail; where they would carry its end past the tables' limit, one more
    // group goes in among the last packets.
    const int64_t padding = int64_t((32 - (packets_written_ + pending_count()) % 32) % 32);
    if (tables_timed_ && pending_count() > 0 &&
        clock_difference(tail_from + tail_step * (int64_t(pending_count()) + padding), last_pat_at_) > kTableLimit)
        insert_tables([&](int64_t j, int64_t) { return tail_from + tail_step * (j + 1 + padding); }, false);
    const uint64_t k = packets_written_ + pending_count();
    if (k % 32 != 0) {
        const TransportPacket null_packet = make_null_packet();
        for (uint64_t i = k % 32; i < 32; ++i)
            add_packet(null_packet);
    }
    if (pending_count() > 0)
        stamp_pending_with_step(tail_from, tail_step);
    add_warnings();
    write_out();
    const bool written = writer_->drain();
    const int reason = writer_->reason();
    writer_.reset();
    file_ = nullptr;
    std::unique_ptr<StreamOutput> output = std::move(output_);
    if (!written)
        throw write_error(reason); // the unfinished file goes with output
    std::error_code ec;
    if (!output->commit(ec))
        throw write_error(ec.value());
}

} // namespace velmora
