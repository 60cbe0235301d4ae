#pragma once
// One disc job, the same for the command line and the window: author the
// titles into the tree folder of an output claim, pack the image when the
// output is one, and give the result its final name. A failure or a stop
// request leaves nothing under a final name and removes what the job wrote.

#include "author/author.h"
#include "job/output_claim.h"
#include "udf/udf_image.h"

#include <string>

namespace velmora::job {

struct DiscJob {
    AuthorJobList titles;
    std::string label; // image output: the volume label, already cut
};

// Runs the job on the claim (which is committed on success), reporting to
// `context` (the image's percents as ProgressKind::image). Throws the failure: a TitleError naming the input, an Error
// naming the output file, or Stopped when the context's stop was requested.
void run_disc_job(OutputClaim& claim, const DiscJob& job, JobContext& context);

// The text that says which title has no stream file after authoring.
inline constexpr char kNothingAuthoredText[] = "nothing of it could be authored";

} // namespace velmora::job
