/*
 * Turns an error line into words for a person by plain substring search. failed_step takes the
 * step from a fixed table and its wording from the context's dialog texts, failure_reason cuts the
 * reason out of the line, and plain_failure joins the two, or falls back to whichever is there.
 * Nothing is kept between calls, and an empty string means "not found" throughout.
 */
#include "burn/failure_words.h"

namespace velmora {

namespace {

// The steps by the library operation their error lines name.
struct StepWords {
    const char* operation;
    const char* key;
    const char* english;
};

// The first row found anywhere in the line wins, so the order matters for a line that names two
// operations. "CreateFile(" has no closing parenthesis so that it also matches a call shown with
// arguments.
constexpr StepWords kSteps[] = {
    {"_Create()", "strBurnOpenFailed", "the drive could not be opened"},
    {"_TestUnitReady()", "strBurnNotReady", "the drive is not ready (is there a disc in it?)"},
    {"_ProbeSupportedWriteModes()", "strBurnNoWriteModes", "the drive did not say how it writes"},
    {"_GetBUP()", "strBurnNoAnswer", "the drive did not answer"},
    {"_SetSpeeds()", "strBurnSpeed", "the write speed could not be set"},
    {"_GetSpeeds()", "strBurnSpeed", "the write speed could not be set"},
    {"_GetTrackInformation()", "strBurnCannotRead", "the disc could not be read"},
    {"_GetDiscInformation()", "strBurnCannotRead", "the disc could not be read"},
    {"NWA is >0", "strBurnNotBlank", "the disc is not blank"},
    {"CreateFile(", "strBurnNoImage", "the image file could not be opened"},
    {"GetFileSize()", "strBurnNoImage", "the image file could not be opened"},
    {"_TrackAtOnceFromFile()", "strBurnWriteFailed", "writing the disc failed"},
    {"_CloseSession()", "strBurnCloseFailed", "the disc could not be closed"},
    {"Verifying data failed", "strBurnVerifyFailed", "the disc does not read back as the image"},
    {"_Blank()", "strEraseBlankFailed", "the disc could not be erased"},
};

// The comma and space belong to the marker, so the reason starts right after them. The table row
// is shorter and still names the step when no reason follows.
constexpr std::string_view kVerifyFailed = "Verifying data failed, ";

} // namespace

std::string failed_step(const std::string& line, const BurnContext& context)
{
    for (const StepWords& step : kSteps)
        if (line.find(step.operation) != std::string::npos)
            return context.dialog_text(step.key, step.english);
    return {};
}

std::string failure_reason(const std::string& line)
{
    // The library's text stands between "text '" and the last "'".
    const size_t start = line.find("text '");
    // Searching from the back keeps apostrophes inside the reason: for "text 'can't read'" start
    // is 0 and end is 16, which gives the 10 characters "can't read".
    const size_t end = line.rfind('\'');
    // The 6 is the length of "text '". An empty text, or a line whose last quote is the opening
    // one, fails this test and goes on to the verification marker.
    if (start != std::string::npos && end != std::string::npos && end > start + 6)
        return line.substr(start + 6, end - start - 6);
    if (const size_t verify = line.find(kVerifyFailed); verify != std::string::npos)
        return line.substr(verify + kVerifyFailed.size());
    return {};
}

std::string plain_failure(const std::string& line, const BurnContext& context)
{
    const std::string step = failed_step(line, context);
    const std::string reason = failure_reason(line);
    // Without a step the reason stands alone, and without either the raw line is returned, so a
    // non-empty line never becomes an empty message.
    if (step.empty())
        return reason.empty() ? line : reason;
    return reason.empty() ? step : step + " (" + reason + ")";
}

} // namespace velmora
