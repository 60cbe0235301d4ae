/*
 * Checks that remuxing a title through a demuxer gives the same stream file as feeding a muxer by
 * hand, and that a failed read comes out as an error. A generated list of reads drives both sides:
 * one test hands it straight to a BdavMuxer, clock references before packets, while a scripted
 * demuxer replays it to remux_title. Packets are moved out as they are consumed, so each run
 * builds its own list.
 */
#include "author/remux.h"
#include "common/error.h"
#include "support/files.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// One read of a scripted input: the clock references met, then the PES
// packets completed.
struct Read {
    std::vector<uint64_t> pcrs;
    PesBatch pes;
};

// A PES packet of the first video stream: PTS = DTS = pts, an access unit
// delimiter, an SPS on key frames, filler.
PesPacket video_pes(uint64_t pts, bool key)
{
    // The header carries a PTS only, in the five bytes from offset 9. The ORs below add the 0010
    // prefix and the marker bits around the time.
    PesPacket p;
    p.pid = 0x100;
    p.bytes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0, 0, 0, 0, 0};
    clock::replace_pes_time(p.bytes.data() + 9, pts);
    p.bytes[9] |= 0x21;
    p.bytes[11] |= 1;
    p.bytes[13] |= 1;
    const Bytes au = {0, 0, 0, 1, 0x09, 0x10};
    p.bytes.insert(p.bytes.end(), au.begin(), au.end());
    if (key)
        p.bytes.insert(p.bytes.end(), {0, 0, 1, 0x67, 0x64, 0x00, 0x28});
    p.bytes.resize(p.bytes.size() + 4000 + (pts % 7) * 100, 0xAA);
    return p;
}

// 600 reads (several hand-overs between the threads): a PCR, then a picture;
// now and then two clock references or two pictures in one read.
std::vector<Read> script()
{
    std::vector<Read> reads;
    for (int i = 0; i < 600; ++i) {
        // One picture lasts 3003 ticks of 90 kHz; the clock reference is the same instant times
        // 300, in 27 MHz units.
        const uint64_t t = 900000 + uint64_t(i) * 3003;
        Read r;
        r.pcrs.push_back(t * 300);
        if (i % 10 == 3)
            r.pcrs.push_back((t + 1500) * 300);
        // Each picture is stamped 63000 ticks (0.7 s) after its read's clock reference, and every
        // 15th is a key frame, starting with the first.
        r.pes.push_back(video_pes(t + 63000, i % 15 == 0));
        // The extra picture repeats the time of the previous read's: at i = 8, t is 924024, so the
        // two carry 987024 and then 984021.
        if (i % 10 == 8)
            r.pes.push_back(video_pes(t - 3003 + 63000, false));
        reads.push_back(std::move(r));
    }
    return reads;
}

class ScriptedDemuxer : public Demuxer {
public:
    ScriptedDemuxer(std::vector<Read> reads, int fail_at)
        : Demuxer(InputKind::Ts188, memory_reader({})), reads_(std::move(reads)), fail_at_(fail_at)
    {
        streams = {EsEntry::made_up(0x1B, 0x100)};
        // The same value as the clock origin the hand-fed muxer gets, so both outputs count from
        // one start.
        first_pcr = int64_t(900000) * 300;
        last_pcr = int64_t(900000 + 600 * 3003) * 300;
    }
    PesBatch read_pes_batch() override
    {
        // An empty batch marks the end of the script.
        if (next_ == reads_.size())
            return {};
        Read& r = reads_[next_++];
        for (uint64_t pcr : r.pcrs)
            if (on_pcr)
                on_pcr(pcr);
        // next_ has already advanced, so fail_at_ counts reads from 1 and -1 never matches. The
        // failing read still reports its clock references, but its packets are lost.
        if (int(next_) == fail_at_)
            throw Error("read error");
        return std::move(r.pes);
    }
    void seek_to_pcr(int64_t) override {}

private:
    std::vector<Read> reads_;
    size_t next_ = 0;
    int fail_at_;
};

// A folder with the BDMV folders a title is written into.
struct TempDir : test::ScratchFolder {
    explicit TempDir(const std::string& name) : ScratchFolder("remux", name)
    {
        for (const char* sub : {"BDMV/STREAM", "BDMV/CLIPINF", "BDMV/PLAYLIST"})
            fs::create_directories(path / sub);
    }
};

} // namespace

TEST(Remux, ReadingAheadGivesTheMuxerWhatReadingInTurnGives)
{
    // The same reads fed to a muxer one by one, clock references first.
    TempDir in_turn("in_turn");
    {
        BdavMuxer m(in_turn.path / "00000.m2ts", {EsEntry::made_up(0x1B, 0x100)});
        m.set_clock_origin(int64_t(900000) * 300);
        for (Read& r : script()) {
            for (uint64_t pcr : r.pcrs)
                m.advance_clock(int64_t(pcr));
            for (PesPacket& p : r.pes)
                m.write_pes(std::move(p));
        }
        m.finish();
    }
    TempDir ahead("ahead");
    ScriptedDemuxer demuxer(script(), -1);
    JobContext job;
    RemuxContext context(job);
    remux_title(context, ahead.path, demuxer, {.pids = {0x100}, .chapter_minutes = 5, .title_index = 0});
    // The muxer's scope has closed by now. The size floor below keeps two empty files from passing
    // as equal.
    const Bytes expected = velmora::test::read_bytes(in_turn.path / "00000.m2ts");
    ASSERT_GT(expected.size(), 100000u);
    EXPECT_TRUE(velmora::test::read_bytes(ahead.path / "BDMV/STREAM/00000.m2ts") == expected);
    EXPECT_TRUE(fs::exists(ahead.path / "BDMV/PLAYLIST/00000.mpls"));
}

TEST(Remux, AReadFailureInTheMiddleReachesTheCaller)
{
    // The first read, one in the middle and the last of the 600.
    for (int fail_at : {1, 300, 600}) {
        TempDir out("fail");
        ScriptedDemuxer demuxer(script(), fail_at);
        JobContext job;
        RemuxContext context(job);
        try {
            remux_title(context, out.path, demuxer, {.pids = {0x100}, .chapter_minutes = 5, .title_index = 0});
            ADD_FAILURE() << "a failed read at " << fail_at << " was reported as success";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "read error");
        }
        EXPECT_FALSE(fs::exists(out.path / "BDMV/PLAYLIST/00000.mpls")) << fail_at;
        EXPECT_FALSE(demuxer.on_pcr) << "the clock callback is taken back";
    }
}
