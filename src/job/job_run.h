#pragma once
// A job request from either front end, checked, claimed and run by one
// path: check_request holds it to every rule before anything is written,
// claim_output takes its output (asking whether to replace what is in the
// way), and run_claimed authors its titles and packs the image with the
// job's context. Every failure comes back as a JobFailure. (The burn of the
// image is the next stage, burn_job.h, once the front end has the recorder.)

#include "common/job_context.h"
#include "job/job_request.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::job {

// Every rule the request can break, in this order: a job needs inputs (a
// disc folder to pack must hold BDMV; burning an image already made needs
// the image); the recorder's disc, when it
// burns and `disc` is given, must take the image (medium.h); the titles'
// choices (author.h check_author_jobs: chapter marks, a picture, streams and
// languages a disc carries, at most 999 titles); and the output's folder must
// be one that can be made and written (output_path.h). The first broken one,
// or nothing.
std::optional<JobFailure> check_request(const JobRequest& request, const DiscInfo* disc = nullptr);

// What a front end is asked while the output is claimed.
struct ClaimQuestions {
    // The output is in the way and replacing it was not asked for: true
    // asks again with request.replace set. Empty: no.
    std::function<bool(const JobFailure& refused)> replace;
    // What each try did with the leftovers of interrupted runs (removed,
    // and discs put in place, one line each).
    std::function<void(const std::vector<std::filesystem::path>& removed, const std::vector<std::string>& recovered)>
        leftovers;
};

// The output of the request, checked and locked (output_claim.h); or why it
// is refused.
struct Claim {
    std::unique_ptr<OutputClaim> claim;
    std::optional<JobFailure> refused;
};
Claim claim_output(JobRequest& request, const ClaimQuestions& questions = {});

// Authors the request's titles into the claimed output and packs the image
// (or packs its disc folder), reporting to and stopping at `context`; the
// claim is committed when it succeeds. Nothing, or the failure (`stopped` whenever the stop was
// requested).
std::optional<JobFailure> run_claimed(const JobRequest& request, OutputClaim& claim, JobContext& context);

// check_request, claim_output and run_claimed, one after the other.
std::optional<JobFailure> run_job(JobRequest& request, JobContext& context, const ClaimQuestions& questions = {},
                                  const DiscInfo* disc = nullptr);

// The failure an exception of authoring or the image stands for: the input
// of a TitleError, the file of a FileError, else the output.
JobFailure failure_of(const std::exception& e, const std::string& output);

} // namespace velmora::job
