// A side file's language from its name.

#include "textsub/subtitle_language.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of paths through language_from_file_name and prints the path of a row that fails.
// Where no language is found the answer is "und".
TEST(SubtitleLanguage, FromTheFileName)
{
    // A three-letter code stays as written: ger is kept, while de becomes deu. A name without a
    // title part counts for English but not for de. A trailing forced or SDH is passed over; Movie
    // is not.
    const struct {
        const char* path;
        const char* language;
    } cases[] = {
        {"film.de.srt", "deu"},
        {"/a/b/film.deu.srt", "deu"},
        {"film.German.srt", "deu"},
        {"film.ger.ass", "ger"},
        {"film.pt-BR.srt", "por"},
        {"film.en_US.vtt", "eng"},
        {"film.en.forced.srt", "eng"},
        {"film.eng.SDH.srt", "eng"},
        {"film.Français.srt", "fra"},
        {"film.francais.srt", "fra"},
        {"film.日本語.ass", "jpn"},
        {"film.chs.ass", "zho"},
        {"English.srt", "eng"},
        {"film.srt", "und"},
        {"film.2019.srt", "und"},
        {"film.1080p.x264.srt", "und"},
        {"de.srt", "und"},
        {"film.xyz.srt", "und"},
        {"film.en.Movie.srt", "und"},
        {"film.forced.srt", "und"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velmora::textsub::language_from_file_name(c.path), c.language) << c.path;
}

} // namespace
