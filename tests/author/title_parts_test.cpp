// The rules of a joined title: which parts continue one clip, and which
// parts cannot be one title, said with the part and the stream.

#include "author/title_parts.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

// The type goes into both stream_type and input_stream_type, so no entry differs from its input
// there. selected defaults to 1; a test passes 0 for a stream that is left out.
StreamInfo stream(uint16_t pid, int type, const char* name, int selected = 1, const char* codec = "")
{
    StreamInfo s;
    s.pid = pid;
    s.stream_type = s.input_stream_type = type;
    s.name = name;
    s.selected = selected;
    s.matroska_codec = codec;
    return s;
}

// Clocks are in 27 MHz ticks. The default of -1 stands for a part without a clock, since 0 is a
// real time (before_wrap starts there).
InputCatalogue recording(std::vector<StreamInfo> streams, int64_t first_clock = -1, int64_t last_clock = -1)
{
    InputCatalogue c;
    c.streams = std::move(streams);
    // Counted from c.streams, because the parameter has been moved from by now.
    c.stream_count = int(c.streams.size());
    c.first_clock = first_clock;
    c.last_clock = last_clock;
    return c;
}

constexpr int64_t kMs = 27000;

// starts holds the index of each part that opens a clip. A part is measured against the one right
// before it: in {a, afresh, after}, after begins 80 ms past a's end, yet opens a clip because
// afresh ended at 4000 ms.
TEST(TitleParts, AClipGoesOnWhileTheClockContinues)
{
    // The clock's 33-bit base counts at 90 kHz, so in 27 MHz ticks it wraps at 2^33 * 300.
    // before_wrap ends 40 ms short of that and after_wrap begins at 20 ms: a step of 60 ms, which
    // continues the clip.
    const int64_t wrap = int64_t(1) << 33;
    const InputCatalogue a = recording({}, 1000 * kMs, 5000 * kMs);
    const InputCatalogue after = recording({}, 5080 * kMs, 9000 * kMs);       // the next reference, 80 ms on
    const InputCatalogue overlapping = recording({}, 4950 * kMs, 9000 * kMs); // a Matroska file's last frame's end
    const InputCatalogue late = recording({}, 5200 * kMs, 9000 * kMs);
    const InputCatalogue afresh = recording({}, 1400 * kMs, 4000 * kMs);
    const InputCatalogue clockless = recording({});
    const InputCatalogue before_wrap = recording({}, 0, wrap * 300 - 40 * kMs);
    const InputCatalogue after_wrap = recording({}, 20 * kMs, 900 * kMs);
    struct Case {
        std::vector<const InputCatalogue*> parts;
        std::vector<size_t> starts;
    };
    // Steps of +80 ms and -50 ms stay in the clip, +200 ms leaves it. A part with no clock, or no
    // catalogue, starts its own.
    const std::vector<Case> cases = {
        {{&a}, {0}},
        {{&a, &after}, {0}},
        {{&a, &overlapping}, {0}},
        {{&a, &late}, {0, 1}},
        {{&a, &afresh, &after}, {0, 1, 2}},
        {{&a, &after, &afresh}, {0, 2}},
        {{&a, &clockless}, {0, 1}},
        {{&a, nullptr}, {0, 1}},
        {{&before_wrap, &after_wrap}, {0}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(clip_starts(cases[i].parts), cases[i].starts) << i;
}

// Each variant copies first and changes one stream, so a case has one cause. A stream unselected
// in both parts is no difference.
TEST(TitleParts, APartThatDiffersIsNamedWithItsStream)
{
    const InputCatalogue first =
        recording({stream(0x100, 0x1B, "AVC Video Stream"), stream(0x101, 0x81, "Dolby Digital Audio Stream"),
                   stream(0x102, 0x06, "DVB Teletext Stream", 0)});
    const InputCatalogue same = first;
    InputCatalogue missing = first;
    missing.streams.erase(missing.streams.begin() + 1);
    InputCatalogue other_type = first;
    other_type.streams[1] = stream(0x101, 0x03, "MPEG1 Audio Stream");
    InputCatalogue left_out = first;
    left_out.streams[1].selected = 0;
    left_out.streams[1].reason = "left out by choice";
    InputCatalogue more = first;
    more.streams[2].selected = 1;
    // Type and name stay equal; the codec alone makes it another kind, and the text names it in
    // place of the stream type.
    InputCatalogue matroska = first;
    matroska.streams[1].matroska_codec = "A_AC3";
    const std::map<uint16_t, std::string> none, deu{{0x101, "deu"}}, eng{{0x101, "eng"}};

    const std::string differs = "part 2 of the joined title differs from part 1 (a.ts): ";
    struct Case {
        const InputCatalogue* second;
        const std::map<uint16_t, std::string>* first_languages;
        const std::map<uint16_t, std::string>* languages;
        std::string problem; // "" for none
    };
    // Languages are compared one way: a part may leave unset what part 1 sets, but what it sets
    // must equal part 1's.
    const std::vector<Case> cases = {
        {&same, &none, &none, ""},
        {&same, &deu, &none, ""},
        {&same, &deu, &deu, ""},
        {&missing, &none, &none, "it has no PID 0x0101 (Dolby Digital Audio Stream, stream type 0x81)"},
        {&other_type, &none, &none,
         "its PID 0x0101 (MPEG1 Audio Stream, stream type 0x03) is of another kind than part 1's (Dolby Digital "
         "Audio Stream)"},
        {&left_out, &none, &none,
         "its PID 0x0101 (Dolby Digital Audio Stream, stream type 0x81) is not written (left out by choice)"},
        {&more, &none, &none, "it has PID 0x0102 (DVB Teletext Stream, stream type 0x06), which part 1 leaves out"},
        {&matroska, &none, &none,
         "its PID 0x0101 (Dolby Digital Audio Stream, Matroska codec A_AC3) is of another kind than part 1's "
         "(Dolby Digital Audio Stream)"},
        {&same, &eng, &deu, "it sets the language of PID 0x0101 to deu, part 1 to eng"},
        {&same, &none, &deu, "it sets the language of PID 0x0101 to deu, part 1 does not"},
    };
    for (const Case& c : cases) {
        const std::optional<PartsProblem> problem =
            parts_problem({&first, c.second}, {c.first_languages, c.languages}, {"/in/a.ts", "/in/b.ts"});
        if (c.problem.empty()) {
            EXPECT_FALSE(problem) << problem->text;
            continue;
        }
        ASSERT_TRUE(problem) << c.problem;
        // The index counts from 0, the text from 1.
        EXPECT_EQ(problem->part, 1u);
        EXPECT_EQ(problem->text, differs + c.problem);
    }
}

} // namespace
} // namespace velmora
