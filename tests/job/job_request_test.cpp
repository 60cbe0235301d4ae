// The rules a job request is held to before anything is written, each as a
// value the front ends can tell apart; the claim's replace question; and
// the failures of a run as {file, reason}.

#include "author/author.h"
#include "burn/media.h"
#include "job/job_run.h"

#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <fstream>

namespace velmora::job {
namespace {

using Problem = JobFailure::Problem;

// The reason alone decides the selection: an empty disc_reason gives selected 1, while a text
// gives selected 0 and ends up in both reason fields. Only type 0x1B is named as video. Every
// other type gets the Dolby Digital name, 0x06 included, so a test that checks a message text must
// keep that in mind.
StreamInfo stream(uint16_t pid, int type, std::string disc_reason = "")
{
    StreamInfo s;
    s.pid = pid;
    s.stream_type = type;
    s.input_stream_type = type;
    s.name = type == 0x1B ? "AVC Video Stream" : "Dolby Digital Audio Stream";
    s.selected = disc_reason.empty() ? 1 : 0;
    // The inner assignment moves the text into reason and the outer one copies it on to
    // disc_reason. The parameter is spent afterwards, so the emptiness test has to stay above.
    s.disc_reason = s.reason = std::move(disc_reason);
    return s;
}

// An input of H.264 video (0x100) and AC-3 audio (0x101), both chosen.
InputChoice input(const std::string& path)
{
    auto catalogue = std::make_shared<InputCatalogue>();
    catalogue->streams = {stream(0x100, 0x1B), stream(0x101, 0x81)};
    catalogue->stream_count = 2;
    InputChoice choice;
    choice.path = path;
    choice.catalogue = catalogue;
    // Taken once the streams are set. A test that swaps the catalogue later has to bring the
    // tracks in line itself, as the radio and teletext cases do.
    choice.tracks = selected_tracks(*catalogue);
    return choice;
}

// The choices come by value so that each can be moved into the request. The output "out" is the
// name that failures tied to no input start with.
JobRequest request_of(std::vector<InputChoice> inputs, int chapter_minutes = 5)
{
    JobRequest request;
    for (InputChoice& choice : inputs)
        add_title(request, std::move(choice), chapter_minutes);
    request.output = "out";
    return request;
}

DiscInfo disc(int media_type, bool blank, int64_t free_bytes = 25025314816)
{
    DiscInfo info;
    // A failure caused by the disc names this device as its file, which the burn case compares.
    info.address.device = "/dev/sr0";
    info.media_type = media_type;
    info.blank = blank;
    info.free_bytes = free_bytes;
    return info;
}

// Every broken rule is expected, not just the first, and the vectors are compared in order: a used
// CD-R must give not_video_medium before not_blank.
TEST(Medium, EachRuleTheDiscBreaksIsNamed)
{
    using P = MediumProblem;
    const struct {
        const char* name;
        DiscInfo disc;
        // With nullopt the image size is unknown and no size rule applies. The limit itself still
        // fits: 1048576 bytes go on a disc with 1048576 free, 1048577 give too_small. Free space
        // of 0 means that it was not told, so even an image of 1 << 40 bytes passes.
        std::optional<uint64_t> image;
        std::vector<MediumProblem> problems;
    } cases[] = {
        {"blank BD-R", disc(kMediaBdR, true), 1 << 20, {}},
        {"blank DVD+R, image unknown", disc(kMediaDvdPlusR, true, 4706074624), std::nullopt, {}},
        {"no disc", disc(kMediaEmpty, false, 0), std::nullopt, {P::no_disc}},
        {"blank CD-R", disc(kMediaCdR, true), std::nullopt, {P::not_video_medium}},
        {"used CD-R", disc(kMediaCdR, false), std::nullopt, {P::not_video_medium, P::not_blank}},
        {"used BD-RE", disc(kMediaBdRe, false), std::nullopt, {P::not_blank}},
        {"a byte too large", disc(kMediaBdR, true, 1 << 20), (1 << 20) + 1, {P::too_small}},
        {"exactly full", disc(kMediaBdR, true, 1 << 20), 1 << 20, {}},
        {"free space not told", disc(kMediaBdR, true, 0), uint64_t(1) << 40, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(medium_problems(c.disc, c.image), c.problems) << c.name;
}

TEST(CheckRequest, TheFirstRuleBrokenComesBackAsAValue)
{
    // Reduces a failure to its kind, with nullopt for a request that passes. Cases that also check
    // the file or the text call check_request directly.
    const auto problem_of = [](const JobRequest& request, const DiscInfo* medium = nullptr) {
        const std::optional<JobFailure> failure = check_request(request, medium);
        return failure ? std::optional<Problem>(failure->problem) : std::nullopt;
    };
    EXPECT_EQ(problem_of(request_of({input("a.ts")})), std::nullopt);
    EXPECT_EQ(problem_of(JobRequest{}), Problem::no_inputs);

    // The recorder's disc comes before the titles, and only for a burn.
    JobRequest burn = request_of({input("a.ts")}, 0);
    const DiscInfo used = disc(kMediaBdRe, false);
    // The chapter length of 0 stays wrong in both calls. Without a burn the used disc is ignored
    // and chapters is reported; once burn is set, the same disc is reported instead.
    EXPECT_EQ(problem_of(burn, &used), Problem::chapters);
    burn.burn.emplace();
    const std::optional<JobFailure> medium = check_request(burn, &used);
    ASSERT_TRUE(medium);
    EXPECT_EQ(medium->problem, Problem::medium);
    EXPECT_EQ(medium->file, "/dev/sr0");
    EXPECT_EQ(medium->medium, std::vector<MediumProblem>{MediumProblem::not_blank});

    // A title without video, by choice or by its service, names its input.
    InputChoice silent = input("b.ts");
    // The catalogue still has the video selected and only the choice drops it, which is why the
    // message says "left out by choice". The sound input a.ts stands first, so the name b.ts shows
    // that the failing title is named and not simply the first.
    silent.tracks.erase(0x100);
    std::optional<JobFailure> failure = check_request(request_of({input("a.ts"), silent}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->problem, Problem::no_picture);
    EXPECT_EQ(failure->text(), "b.ts: no picture in the selected streams (PID 0x0100 (AVC Video Stream, stream "
                               "type 0x1B): left out by choice)");
    InputChoice radio = input("radio.ts");
    // A copy is edited and put back as the choice's catalogue. The tracks are then set to 0x101,
    // the one stream left, so that the missing video comes from the service and not from the
    // user's choice.
    auto catalogue = std::make_shared<InputCatalogue>(*radio.catalogue);
    catalogue->streams = {stream(0x101, 0x81)};
    catalogue->programs = {{4006, 0x1000, "Radio", false}};
    // Matches the only entry in programs, and is the number quoted in the message.
    catalogue->program_number = 4006;
    radio.catalogue = catalogue;
    radio.tracks = {0x101};
    EXPECT_EQ(check_request(request_of({radio}))->text(), "radio.ts: service 4006 has no video (a radio service)");
    EXPECT_EQ(check_request(request_of({radio}))->problem, Problem::no_picture);

    // A stream a disc cannot hold, chosen all the same; a language of a PID
    // the file lacks.
    InputChoice teletext = input("c.ts");
    auto with_teletext = std::make_shared<InputCatalogue>(*teletext.catalogue);
    // The reason makes this stream unselected, and inserting its PID into the tracks by hand
    // creates the contradiction that the check must refuse.
    with_teletext->streams.push_back(stream(0x102, 0x06, "teletext is not converted"));
    teletext.catalogue = with_teletext;
    teletext.tracks.insert(0x102);
    failure = check_request(request_of({teletext}));
    EXPECT_EQ(failure->problem, Problem::streams);
    EXPECT_EQ(failure->file, "c.ts");
    InputChoice language = input("d.ts");
    language.languages = {{0x1FF, "deu"}};
    EXPECT_EQ(check_request(request_of({language}))->text(), "d.ts: PID 0x01FF: the file has no stream with this PID");

    // More titles than a disc holds, named by the output.
    JobRequest many = request_of({});
    for (int k = 0; k < 1000; ++k)
        add_title(many, input("e.ts"), 5);
    EXPECT_EQ(check_request(many)->text(), std::string("out: ") + kTooManyTitles);
}

// A request without titles is accepted here because it is an image with a burn: the output is then
// read as the file to burn. The steps go from a missing path to a folder and then to a regular
// file.
TEST(CheckRequest, BurningAnImageMadeBeforeNeedsTheImage)
{
    test::ScratchFolder scratch("job_request", "burn_only");
    JobRequest request;
    request.kind = OutputKind::image;
    request.output = scratch.path / "disc.iso";
    request.burn.emplace();
    EXPECT_EQ(check_request(request)->text(), request.output.string() + ": no such file");
    request.output = scratch.path;
    EXPECT_EQ(check_request(request)->text(), scratch.path.string() + ": not a regular file");
    request.output = scratch.path / "disc.iso";
    // The unnamed stream closes at the end of this statement, so all 4096 bytes are in the file
    // before its size is looked at.
    std::ofstream(request.output) << std::string(4096, 'x');
    EXPECT_FALSE(check_request(request));
    const DiscInfo small = disc(kMediaBdR, true, 2048);
    // The size comes from the file on disk: 4096 bytes against 2048 free.
    EXPECT_EQ(check_request(request, &small)->medium, std::vector<MediumProblem>{MediumProblem::too_small});
}

TEST(ClaimOutput, AnOutputInTheWayIsReplacedOnlyWhenTheFrontEndSaysSo)
{
    test::ScratchFolder scratch("job_request", "claim");
    JobRequest request = request_of({});
    request.kind = OutputKind::image;
    request.output = scratch.path / "disc.iso";
    std::ofstream(request.output) << "mine";

    std::vector<std::string> asked;
    ClaimQuestions questions;
    // Answers no and keeps the text, so the test can show that the question was put exactly once
    // and with the same failure that is returned.
    questions.replace = [&](const JobFailure& refused) {
        asked.push_back(refused.text());
        return false;
    };
    Claim claim = claim_output(request, questions);
    EXPECT_FALSE(claim.claim);
    ASSERT_TRUE(claim.refused);
    EXPECT_EQ(claim.refused->problem, Problem::refused);
    EXPECT_TRUE(claim.refused->replace_would_help);
    EXPECT_EQ(claim.refused->text(), request.output.string() + ": " + kExistsText);
    EXPECT_EQ(asked, std::vector<std::string>{claim.refused->text()});
    // claim_output changes the request it is given: a no leaves replace false, a yes sets it, so
    // that the later run sees the answer.
    EXPECT_FALSE(request.replace);

    questions.replace = [](const JobFailure&) { return true; };
    claim = claim_output(request, questions);
    EXPECT_TRUE(claim.claim);
    EXPECT_TRUE(request.replace);
}

// outer, with inner nested in it, as failure_of sees it for the output "out".
template <typename Outer, typename Inner>
JobFailure nested(const Outer& outer, const Inner& inner)
{
    // The handler throws outer while inner is still being handled, which attaches inner to it. The
    // reference to std::exception keeps the thrown object whole, so failure_of can reach the
    // nested one.
    try {
        try {
            throw inner;
        } catch (...) {
            std::throw_with_nested(outer);
        }
    } catch (const std::exception& e) {
        return failure_of(e, "out");
    }
    // Not reached, since the code above either returns or lets an exception out; it gives the
    // function a value on every path.
    return JobFailure{};
}

TEST(FailureOf, TheFileIsTakenFromTheFailureNeverFromItsText)
{
    // The outer text "error" must not show up: the file comes from the TitleError and the reason
    // from the exception nested in it.
    const JobFailure title = nested(TitleError("error", 1, "in.ts"), Error("no picture in the selected streams"));
    EXPECT_EQ(title.text(), "in.ts: no picture in the selected streams");
    // A write that failed while a title was authored names the output, not the input.
    const JobFailure written = nested(TitleError("error", 1, "in.ts"), write_error(ENOSPC));
    EXPECT_EQ(written.text(), "out: write error (No space left on device)");
    const JobFailure file = nested(Error("error"), FileError("out/disc.iso", "cannot write image file"));
    EXPECT_EQ(file.file, "out/disc.iso");
    EXPECT_EQ(file.reason, "cannot write image file");
    // A text with ": " in it is still the output's.
    EXPECT_EQ(failure_of(Error("create index.bdmv error: disk full"), "out").text(),
              "out: create index.bdmv error: disk full");
}

} // namespace
} // namespace velmora::job
