// A side file read whole: its language from the name, its format from the
// name or the text, the decoder's notes, and the files refused with their
// name and reason.

#include "textsub/text_readers.h"

#include "common/error.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace velmora;
using namespace velmora::textsub;

// Puts files byte for byte into a scratch folder, reads them with read_subtitle_file and checks
// either the returned TextTrack or the FileError thrown. The helper opens in binary mode, so line
// ends and bytes that are not UTF-8 reach the reader unchanged, and it replaces a file of the same
// name. Each test uses its own folder name, and every file is written and closed before it is
// read.
void write(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SubtitleFile, ReadsByNameAndText)
{
    test::ScratchFolder dir("textsub", "subtitle_file");
    // FC and DF are not valid UTF-8 here, so with no set named they are read as windows-1252,
    // giving ü and ß. The literal is split because a hex escape takes in every hex digit after it,
    // and the e would join \xDF.
    write(dir.path / "film.de.srt", "1\n00:00:01,000 --> 00:00:02,000\nGr\xFC\xDF"
                                    "e\n");
    const TextTrack srt = read_subtitle_file(dir.path / "film.de.srt");
    EXPECT_EQ(srt.language, "deu");
    EXPECT_EQ(srt.format, TextFormat::srt);
    ASSERT_EQ(srt.events.size(), 1u);
    EXPECT_TRUE(srt.events[0].chunk.ends_with(",Grüße"));
    ASSERT_FALSE(srt.problems.empty());
    EXPECT_NE(srt.problems[0].find("read as windows-1252"), std::string::npos);

    // The same bytes under a named set: FC is ь and DF is Я in windows-1251. Nothing was guessed,
    // so no problem is noted.
    const TextTrack cyrillic = read_subtitle_file(dir.path / "film.de.srt", TextReadOptions{.charset = "windows-1251"});
    EXPECT_TRUE(cyrillic.events[0].chunk.ends_with(",GrьЯe"));
    EXPECT_TRUE(cyrillic.problems.empty());

    // A WebVTT file named .srt is read as WebVTT, and says so.
    write(dir.path / "film.English.srt", "WEBVTT\n\n00:01.000 --> 00:02.000\nA\n");
    const TextTrack vtt = read_subtitle_file(dir.path / "film.English.srt");
    EXPECT_EQ(vtt.format, TextFormat::webvtt);
    EXPECT_EQ(vtt.language, "eng");
    EXPECT_EQ(vtt.events.size(), 1u);
    EXPECT_EQ(vtt.problems,
              std::vector<std::string>{"it holds WebVTT subtitles, whatever its name says: read as such"});

    // An empty file is no error: it gives a track without events.
    write(dir.path / "empty.ssa", "");
    const TextTrack empty = read_subtitle_file(dir.path / "empty.ssa");
    EXPECT_TRUE(empty.events.empty());
    EXPECT_EQ(empty.language, "und");
}

TEST(SubtitleFile, RefusesWithTheNameAndTheReason)
{
    test::ScratchFolder dir("textsub", "subtitle_file_refused");
    // The explicit length keeps the four NULs; without it the string would end at the first one.
    write(dir.path / "binary.srt", std::string("\x1A\x45\xDF\xA3\0\0\0\0", 8));
    write(dir.path / "film.txt", "1\n");
    {
        // Seeking to the limit and writing one byte makes the file one byte too large. The block
        // closes the stream, so the full size is on disk before the read.
        std::ofstream big(dir.path / "big.ass", std::ios::binary);
        big.seekp(std::streamoff(kMaxSubtitleFileBytes));
        big.put('x');
    }
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"binary.srt", "it holds NUL bytes, so it is not text"},
        {"film.txt", "its name ends in none of .srt, .ass, .ssa, .vtt"},
        {"big.ass", "it is 50.0 MB, more than the 50 MB a subtitle file is read to"},
        {"missing.srt", "cannot open the file"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path path = dir.path / c.name;
        try {
            read_subtitle_file(path);
            ADD_FAILURE() << c.name;
        } catch (const FileError& e) {
            EXPECT_EQ(e.path, path.string());
            EXPECT_TRUE(e.reason.starts_with(c.reason)) << e.reason;
        }
    }
}

} // namespace
