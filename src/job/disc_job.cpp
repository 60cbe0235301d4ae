#include "job/disc_job.h"

#include "author/clip_writer.h"
#include "common/stop.h"

namespace velmora::job {

namespace fs = std::filesystem;

void run_disc_job(OutputClaim& claim, const DiscJob& job)
{
    throw_if_stopped();
    const fs::path tree = claim.tree_folder();
    author_titles(tree, job.titles);
    throw_if_stopped();
    // A title whose input had nothing to author would still be listed by
    // index.bdmv: the disc would be broken, so the job is.
    for (int k = 0; k < job.titles.job_count(); ++k) {
        const AuthorJob* title = job.titles.jobs[size_t(k)];
        if (title && !fs::exists(tree / "BDMV" / "STREAM" / (five_digits(k) + ".m2ts")))
            throw TitleError(kNothingAuthoredText, k, title->input_path);
    }
    if (claim.request().kind == OutputKind::image) {
        std::string failure;
        if (udf::build_udf_image(tree, job.label, claim.request().path, job.image_progress, &failure) != 0) {
            throw_if_stopped();
            throw Error(failure);
        }
    }
    throw_if_stopped();
    claim.commit();
}

} // namespace velmora::job
