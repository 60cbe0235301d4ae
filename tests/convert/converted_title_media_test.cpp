// A title with converted audio, remultiplexed with the conversion fed by a
// reader of the input of its own and by the demultiplexer's read-ahead: the
// same bytes; and a file that differs between the two readers is refused.

#include "author/audio_conversion.h"
#include "author/author.h"
#include "author/remux.h"
#include "common/error.h"
#include "convert/ffmpeg_audio_converter.h"
#include "demux/probe.h"
#include "demux/stream_details.h"
#include "support/scratch_folder.h"
#include "support/fixtures.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;

using velmora::test::kFixtures;

struct Scratch : test::ScratchFolder {
    explicit Scratch(const std::string& name) : ScratchFolder("converted", name) {}
};

// Remultiplexes what the probe would select into `out`; `reader_path`
// replaces the file the conversion's own reader opens ("" leaves the
// conversion to the read-ahead). Returns the number of converted streams.
size_t author(const fs::path& input, const fs::path& out, const std::string& reader_path)
{
    set_audio_converter_factory(make_ffmpeg_audio_converter);
    std::unique_ptr<Demuxer> demuxer = open_input(input.string());
    demuxer->source_path = reader_path;
    std::vector<uint16_t> pids, converted;
    for (const EsEntry& e : demuxer->streams) {
        const DiscUse use = disc_use(e);
        if (use == DiscUse::refused)
            continue;
        pids.push_back(uint16_t(e.pid()));
        if (use == DiscUse::converted)
            converted.push_back(uint16_t(e.pid()));
    }
    JobContext job;
    RemuxContext context(job);
    build_bdmv_tree(out, 1);
    remux_title(context, out, *demuxer, {.pids = pids, .converted = converted, .chapter_minutes = 5, .title_index = 0});
    return converted.size();
}

// A hole in the audio, a clock jump, a converted track beside one kept, and
// Matroska with two converted tracks.
TEST(ConvertedTitle, ItsOwnReaderGivesTheBytesOfTheReadAhead)
{
    for (const char* name : {"bc_mp2_hole.ts", "bc_mp2_jump.ts", "bc_mp2_ac3_28106.ts", "mkv_opus_flac.mkv"}) {
        SCOPED_TRACE(name);
        const fs::path input = kFixtures / name;
        Scratch fed("fed"), ahead("ahead");
        EXPECT_GE(author(input, fed.path, input.string()), 1u);
        author(input, ahead.path, "");
        for (const char* file : {"BDMV/STREAM/00000.m2ts", "BDMV/CLIPINF/00000.clpi", "BDMV/PLAYLIST/00000.mpls"}) {
            const std::vector<uint8_t> a = velmora::test::read_bytes(fed.path / file);
            EXPECT_GT(a.size(), 0u) << file;
            EXPECT_TRUE(a == velmora::test::read_bytes(ahead.path / file)) << file;
        }
    }
}

// The reader meets fewer packets than the muxer, or more: the run stops
// with the reason instead of putting frames in the wrong place or waiting.
TEST(ConvertedTitle, AFileThatChangesBetweenTheReadersIsRefused)
{
    const fs::path input = kFixtures / "bc_mp2_ac3_28106.ts";
    Scratch scratch("changed");
    const fs::path shorter = scratch.path / "shorter.ts";
    const std::vector<uint8_t> whole = velmora::test::read_bytes(input);
    velmora::test::write_bytes(shorter, {whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2 / 188 * 188)});
    struct Case {
        fs::path muxed, read;
    };
    for (const Case& c : {Case{input, shorter}, Case{shorter, input}}) {
        SCOPED_TRACE(c.muxed.filename().string() + " read as " + c.read.filename().string());
        Scratch out("out");
        try {
            author(c.muxed, out.path, c.read.string());
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), kInputChangedText);
        }
    }
}

} // namespace
} // namespace velmora
