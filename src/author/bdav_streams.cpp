/*
 * Sets the muxer up: gives each input stream the disc can carry an output PID, describes those
 * streams in a PMT and opens the output. The public constructors both lead to a private one, whose
 * body calls start(). That fills stream_index_, streams_ and out_streams_ together, then creates
 * the scheduler with the tables and registers the streams with it. Afterwards stream_of() and
 * output_pid() find a stream by going from its input PID through stream_index_ to its place in
 * streams_.
 */
#include "author/bdav_muxer.h"

#include "common/error.h"
#include "common/stream_type.h"

namespace velmora {

namespace {

// Output PIDs by stream class; each class counts up from its own base.
struct PidClass {
    uint8_t stream_type;
    // Types with the same base also share one counter in start(), so an H.264 stream followed by a
    // VC-1 stream gets the base and the base plus one.
    uint16_t first_pid;
};
constexpr PidClass kPidClasses[] = {
    {stream_type::video_mpeg1, kFirstVideoPid},
    {stream_type::video_mpeg2, kFirstVideoPid},
    {stream_type::video_h264, kFirstVideoPid},
    {stream_type::video_vc1, kFirstVideoPid},
    {stream_type::audio_mpeg1, kFirstAudioPid},
    {stream_type::audio_mpeg2, kFirstAudioPid},
    {stream_type::audio_lpcm, kFirstAudioPid},
    {stream_type::audio_ac3, kFirstAudioPid},
    {stream_type::audio_dts, kFirstAudioPid},
    {stream_type::audio_truhd, kFirstAudioPid},
    {stream_type::audio_ac3plus, kFirstAudioPid},
    {stream_type::audio_dtshd, kFirstAudioPid},
    {stream_type::audio_dtshd_master, kFirstAudioPid},
    {stream_type::sub_pg, kFirstPgsPid},
    {stream_type::sub_ig, 0x1400},   // interactive graphics
    {stream_type::sub_text, 0x1800}, // text subtitles
};

// No value means that the type has no place on the disc; start() then leaves the stream out.
std::optional<uint16_t> class_base(uint8_t stream_type)
{
    for (const PidClass& c : kPidClasses)
        if (c.stream_type == stream_type)
            return c.first_pid;
    return std::nullopt;
}

// Program descriptors of the PMT: a copy-control descriptor (tag 0x88) and
// the registration descriptor "HDMV".
constexpr uint8_t kProgramDescriptors[12] = {0x88, 0x04, 0x0F, 0xFF, 0x84, 0xFC, 0x05, 0x04, 0x48, 0x44, 0x4D, 0x56};

// Room in one packet for the section after the fixed PMT fields: 188 minus
// the TS header, the pointer field, the 3-byte section header, the 9 bytes
// up to the descriptors and the CRC.
constexpr size_t kPmtRoom = 188 - 4 - 1 - 3 - 9 - 4;

// Has to pick the same stream as first_video_rate_of(), as the two results describe one stream to
// video_. 0 means there is no video.
uint8_t first_video_type_of(const std::vector<EsEntry>& streams)
{
    for (const EsEntry& e : streams)
        if (stream_type::is_bd_video(e.stream_type()))
            return e.stream_type();
    return 0;
}

// Gives the frame rate code as stored in the entry, not pictures per second; 0 if the PID is not
// listed.
int frame_rate_of(uint16_t pid, const std::vector<EsEntry>& streams)
{
    for (const EsEntry& e : streams)
        if (e.pid() == pid)
            return e.frame_rate;
    return 0;
}

int first_video_rate_of(const std::vector<EsEntry>& streams)
{
    for (const EsEntry& e : streams)
        if (stream_type::is_bd_video(e.stream_type()))
            return e.frame_rate;
    return 0;
}

} // namespace

// The folder of the path becomes an output that the muxer owns, and the file name is the relative
// name inside it.
BdavMuxer::BdavMuxer(const std::filesystem::path& path, const std::vector<EsEntry>& in_streams)
    : BdavMuxer(std::make_unique<FolderOutput>(path.parent_path()), nullptr, path.filename().string(), in_streams)
{
}

// out is borrowed: the caller keeps ownership.
BdavMuxer::BdavMuxer(TreeOutput& out, const std::string& relative, const std::vector<EsEntry>& in_streams)
    : BdavMuxer(nullptr, &out, relative, in_streams)
{
}

// One of owned and out is set, the other is null. video_ is built from first_video_type_, so that
// member must be declared before it. The audio callback captures this, so the muxer must stay at
// its address.
BdavMuxer::BdavMuxer(std::unique_ptr<TreeOutput> owned, TreeOutput* out, const std::string& relative,
                     const std::vector<EsEntry>& in_streams)
    : owned_output_(std::move(owned)), first_video_type_(first_video_type_of(in_streams)),
      video_(first_video_type_, first_video_rate_of(in_streams)),
      audio_([this](const std::vector<uint8_t>& pes, uint16_t pid, bool priority) {
          // TrueHD: the priority packets are the AC-3 frames.
          if (Stream* s = stream_of(pid); s && priority)
              s->has_ac3_part = true;
          packetise(pes.data(), pes.size(), pid, priority);
      })
{
    start(out ? *out : *owned_output_, relative, in_streams);
}

void BdavMuxer::start(TreeOutput& out, const std::string& relative, const std::vector<EsEntry>& in_streams)
{
    // -1 means "not carried", and the duplicate check below relies on it.
    stream_index_.fill(-1);
    std::vector<uint8_t> loop;
    // One counter for each block of 256 PIDs, picked by the high byte of the base, so different
    // bases need different high bytes. The first stream with base 0x1400 uses slot 0x14 and gets
    // 0x1400, the next one 0x1401.
    uint16_t next_pid[0x2000 >> 8] = {};
    for (const EsEntry& in : in_streams) {
        const uint16_t in_pid = in.pid();
        // Only carried streams are entered in the index, so a repeated PID of a type that is
        // skipped below raises nothing.
        if (stream_index_[in_pid] >= 0)
            throw Error("Invalid/Duplicate StreamInfo with pid ---");
        const std::optional<uint16_t> base = class_base(in.stream_type());
        if (!base)
            continue; // not a stream the disc can carry
        uint16_t& counter = next_pid[*base >> 8];
        const uint16_t out_pid = uint16_t(*base + counter++);

        // The first five bytes of an entry are its type, PID and descriptor length; the
        // descriptors follow.
        const size_t descriptor_length = in.es_bytes.size() > 5 ? in.es_bytes.size() - 5 : 0;
        if (descriptor_length > 180)
            throw Error("descriptors data too long");
        // The input's entry on its output PID: its own descriptors unchanged,
        // its attributes and language kept.
        EsEntry entry = in;
        // Also lengthens an entry of fewer than five bytes, so that the writes below stay inside
        // it.
        entry.es_bytes.resize(5 + descriptor_length);
        entry.es_bytes[0] = in.stream_type();
        // The top three bits are reserved and set, the lower 13 hold the PID: 0x1401 is written as
        // F4 01.
        entry.es_bytes[1] = uint8_t(0xE0 | (out_pid >> 8));
        entry.es_bytes[2] = uint8_t(out_pid);
        entry.es_bytes[3] = uint8_t(0xF0 | (descriptor_length >> 8));
        entry.es_bytes[4] = uint8_t(descriptor_length);
        loop.insert(loop.end(), entry.es_bytes.begin(), entry.es_bytes.end());

        // A position and not a pointer, since streams_ may move while it grows. It is taken before
        // the push, when the size is the place of the new stream.
        stream_index_[in_pid] = int16_t(streams_.size());
        streams_.push_back(Stream{in_pid, out_pid, in.stream_type()});
        out_streams_.push_back(std::move(entry));
    }

    // kPmtRoom comes to 167 bytes, of which the program descriptors take 12. A loop of 160 bytes
    // passes this check and fails the next, so the two only differ in what they report.
    if (loop.size() > kPmtRoom)
        throw Error("elementary stream descriptors data too long");
    if (loop.size() + sizeof kProgramDescriptors > kPmtRoom)
        throw Error("program descriptors data too long");
    // Counts everything after the length field: nine fixed bytes, both descriptor parts and the
    // CRC. A loop of 20 bytes gives 45. The CRC is counted here but not appended to pmt below.
    const size_t section_length = 9 + sizeof kProgramDescriptors + loop.size() + 4;
    const uint8_t head[] = {0x02,
                            uint8_t(0xB0 | (section_length >> 8)),
                            uint8_t(section_length),
                            0x00,
                            0x01,
                            0xC1,
                            0x00,
                            0x00,
                            uint8_t(0xE0 | (kPcrPid >> 8)),
                            uint8_t(kPcrPid),
                            0xF0,
                            uint8_t(sizeof kProgramDescriptors)};
    std::vector<uint8_t> pmt;
    pmt.reserve(sizeof head + sizeof kProgramDescriptors + loop.size());
    pmt.insert(pmt.end(), std::begin(head), std::end(head));
    pmt.insert(pmt.end(), std::begin(kProgramDescriptors), std::end(kProgramDescriptors));
    pmt.insert(pmt.end(), loop.begin(), loop.end());

    // Under a temporary name until finish(); unbuffered, since the pieces
    // are written as they are and a stdio buffer would only copy them.
    output_ = out.create_stream(relative, "create m2ts error");
    file_ = output_->stream();
    // Only a first size: add_packets() doubles it when a request does not fit.
    out_capacity_ = kFirstBufferSize;
    out_ = std::make_unique_for_overwrite<uint8_t[]>(out_capacity_);
    // The tables lead the file; every packet's time is the scheduler's.
    scheduler_ = std::make_unique<arrival::Scheduler>(static_cast<arrival::PacketSink&>(*this), make_pat_packet(),
                                                      section_packet(kPmtPid, pmt), make_sit_packet());
    // An entry point's packet numbers are known only when the scheduler has placed it, so they
    // reach video_ through this call.
    scheduler_->on_placed = [this](int32_t entry, uint32_t first_spn, uint32_t last_spn) {
        video_.place_entry(size_t(entry), first_spn, last_spn);
    };
    for (Stream& s : streams_) {
        const StreamClass c = stream_class(s.out_type);
        const arrival::Scheduler::Kind kind = c == StreamClass::video      ? arrival::Scheduler::Kind::video
                                              : c == StreamClass::audio    ? arrival::Scheduler::Kind::audio
                                              : c == StreamClass::graphics ? arrival::Scheduler::Kind::graphics
                                                                           : arrival::Scheduler::Kind::other;
        // schedule() passes this handle with each packet it pushes for the stream.
        s.scheduled = scheduler_->add_stream(s.out_pid, kind, arrival::buffer_model_for(s.out_type));
        // Streams sent without pause keep a line of times their damage stands out from.
        if (c == StreamClass::video || c == StreamClass::audio)
            s.followed = stamps_.add_stream(
                c == StreamClass::video ? disc_timing::frame_ticks(frame_rate_of(s.in_pid, in_streams)) : 0);
    }
    // Only the stream on the first video PID sets the frame grid that the presentation checks
    // measure against.
    for (const EsEntry& e : out_streams_)
        if (e.pid() == kFirstVideoPid)
            presentation_.set_frame(disc_timing::frame_ticks(e.frame_rate),
                                    disc_timing::unnamed_frame_ticks(e.frame_rate));
}

BdavMuxer::Stream* BdavMuxer::stream_of(uint16_t in_pid)
{
    // The mask keeps the index within the 13 bits of a PID.
    const int16_t i = stream_index_[in_pid & 0x1FFF];
    return i < 0 ? nullptr : &streams_[size_t(i)];
}

uint16_t BdavMuxer::output_pid(uint16_t in_pid) const
{
    // 0 stands for "not carried"; it is the PID of the PAT, so no stream can have it.
    const int16_t i = stream_index_[in_pid & 0x1FFF];
    return i < 0 ? 0 : streams_[size_t(i)].out_pid;
}

std::optional<uint16_t> BdavMuxer::first_video_pid() const
{
    // Searches by output PID but returns the input PID, the one callers feed packets under.
    for (const Stream& s : streams_)
        if (s.out_pid == kFirstVideoPid)
            return s.in_pid;
    return std::nullopt;
}

} // namespace velmora
