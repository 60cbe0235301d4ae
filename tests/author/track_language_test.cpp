// A language the user sets for a track: the stream's entry as the muxer
// copies it into the stream file's PMT, and the refusals before anything
// is written.

#include "author/author.h"
#include "common/error.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora;

namespace {

using Bytes = std::vector<uint8_t>;

// Lays the entry out as a PMT does: type, three set bits and a 13-bit PID, four set bits and a
// 12-bit descriptor length, then the descriptors. PID 0x1100 with the six bytes of english starts
// 81 F1 00 F0 06.
EsEntry entry_with(uint8_t stream_type, uint16_t pid, const Bytes& descriptors)
{
    EsEntry e = EsEntry::made_up(stream_type, pid);
    Bytes bytes = {stream_type, uint8_t(0xE0 | (pid >> 8)), uint8_t(pid), uint8_t(0xF0 | (descriptors.size() >> 8)),
                   uint8_t(descriptors.size())};
    for (uint8_t b : descriptors)
        bytes.push_back(b);
    e.es_bytes = bytes;
    return e;
}

} // namespace

// A language descriptor is tag 0x0A, a length, then four bytes per language: three letters and the
// audio type. So two has length 8, and only its first three letters may change.
TEST(TrackLanguage, TheDescriptorCarriesTheNewCode)
{
    const Bytes ac3 = {0x6A, 1, 0x00};                    // AC-3 descriptor, kept as it is
    const Bytes english = {0x0A, 4, 'e', 'n', 'g', 0x01}; // ISO 639, audio_type 1 (clean effects)
    const Bytes two = {0x0A, 8, 'e', 'n', 'g', 0, 'f', 'r', 'a', 0};
    struct Case {
        const char* what;
        Bytes before;
        Bytes after;
    } cases[] = {
        {"no descriptors: one is added", {}, {0x0A, 4, 'd', 'e', 'u', 0}},
        {"after the others", ac3, {0x6A, 1, 0x00, 0x0A, 4, 'd', 'e', 'u', 0}},
        {"the code replaced, audio_type kept", english, {0x0A, 4, 'd', 'e', 'u', 0x01}},
        {"the first of two languages", two, {0x0A, 8, 'd', 'e', 'u', 0, 'f', 'r', 'a', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EsEntry e = entry_with(0x81, 0x1100, c.before);
        set_stream_language(e, "deu");
        EXPECT_EQ(e.language, "deu");
        EXPECT_EQ(e.pid(), 0x1100);
        // The length field must follow the bytes: 0 grows to 6 and 3 to 9, while a replaced code
        // leaves 6 or 10 as it was.
        EXPECT_EQ(size_t(e.es_info_length()), c.after.size());
        EXPECT_EQ(Bytes(e.es_bytes.begin() + 5, e.es_bytes.end()), c.after);
        EXPECT_STREQ(e.disc_language(), "deu");
    }
}

TEST(TrackLanguage, OnlyIso639CodesAreTaken)
{
    for (const char* good : {"deu", "fra", "jpn", "und"})
        EXPECT_TRUE(is_language_code(good)) << good;
    // In UTF-8 the last one is three bytes long, so like d3u it has the right length and must fail
    // on its characters.
    for (const char* bad : {"", "de", "DEU", "deut", "d3u", "dé"})
        EXPECT_FALSE(is_language_code(bad)) << bad;
    EsEntry e = entry_with(0x81, 0x1100, {});
    EXPECT_THROW(set_stream_language(e, "DE"), Error);
    EXPECT_EQ(e.es_info_length(), 0) << "a refused code changes nothing";
}

TEST(TrackLanguage, AJobNamingAMissingStreamIsRefusedBeforeWriting)
{
    InputCatalogue catalogue;
    StreamInfo audio;
    audio.pid = 0x1100;
    audio.selected = 1;
    catalogue.streams = {audio};
    AuthorJob job;
    job.catalogue = &catalogue;

    job.languages = {{0x1100, "deu"}};
    EXPECT_NO_THROW(check_languages(job, catalogue));
    job.languages = {{0x1101, "deu"}};
    // Caught by hand, as EXPECT_THROW would not check the text.
    try {
        check_languages(job, catalogue);
        FAIL() << "a PID the file lacks was taken";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "PID 0x1101: the file has no stream with this PID");
    }
    job.languages = {{0x1100, "german"}};
    EXPECT_THROW(check_languages(job, catalogue), Error);
    // Three letters that ISO 639-2 does not list, from any caller.
    job.languages = {{0x1100, "xyz"}};
    EXPECT_THROW(check_languages(job, catalogue), Error);

    // author_titles refuses before the first folder is made.
    AuthorJobList list;
    // job still carries the xyz language from the check above.
    list.jobs = {&job};
    // The process id keeps test runs at the same time out of each other's folder.
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("velmora_language_refused_" + std::to_string(::getpid()));
    // A folder left by an earlier run with the same id would fail the last check though nothing
    // was written.
    std::filesystem::remove_all(out);
    JobContext context;
    EXPECT_THROW(author_titles(out, list, context), TitleError);
    EXPECT_FALSE(std::filesystem::exists(out));
}
