#pragma once
// What a job leaves for its end to say, gathered from the request and the
// job's reports: per title, the streams the disc does not carry and why, the
// streams converted on their way to it, the warnings the authoring gave, and
// whether the title passes the player check. The front ends say it in their
// own words; the counting is here, so that both count alike.

#include "job/job_request.h"

#include <string>
#include <vector>

namespace velmora::job {

struct StreamNote {
    std::string stream; // "PID 0x1100 (MPEG-1 Audio Stream)"
    std::string reason; // what the probe says of it
    bool operator==(const StreamNote&) const = default;
};

struct TitleSummary {
    std::string input;                     // its first file
    std::vector<StreamNote> left_out;      // not carried, for a reason of the file's (not the user's unticking)
    std::vector<StreamNote> converted;     // carried converted (AC-3, presentation graphics)
    std::vector<std::string> warnings;     // what the authoring said of the title
    std::vector<std::string> player_check; // why a strict player would refuse it; empty: it passes
    bool authored = false;                 // the title was written whole (its verdict is known)
};

class JobSummary {
public:
    JobSummary() = default;
    // The titles of the request, each with what its choice leaves out or
    // converts.
    explicit JobSummary(const JobRequest& request);

    // A report of the job's pipeline, as its context's progress function
    // gets it: warnings and verdicts are kept with the title being written.
    void report(int kind, int value, const char* text);

    const std::vector<TitleSummary>& titles() const { return titles_; }
    // Warnings not of one title.
    const std::vector<std::string>& job_warnings() const { return job_warnings_; }
    // Every warning: each stream left out, each warning of the authoring,
    // each reason a title fails the player check.
    int warning_count() const;

private:
    std::vector<TitleSummary> titles_;
    std::vector<std::string> job_warnings_;
    int current_ = -1;
};

} // namespace velmora::job
