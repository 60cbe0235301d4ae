#include "job/disc_job.h"

#include "author/clip_writer.h"
#include "udf/image_output.h"

namespace velmora::job {

namespace fs = std::filesystem;

namespace {

// A title whose input had nothing to author would still be listed by
// index.bdmv: the disc would be broken, so the job is.
template <typename Written>
void check_every_title(const DiscJob& job, Written written)
{
    for (int k = 0; k < job.titles.job_count(); ++k) {
        const AuthorJob* title = job.titles.jobs[size_t(k)];
        if (title && !written("BDMV/STREAM/" + five_digits(k) + ".m2ts"))
            throw TitleError(kNothingAuthoredText, k, title->input_path);
    }
}

} // namespace

void run_disc_job(OutputClaim& claim, const DiscJob& job, JobContext& context)
{
    context.throw_if_stopped();
    if (claim.request().kind == OutputKind::image) {
        // Straight into the image: no folder on disk.
        udf::ImageOutput image(claim.request().path, job.label,
                               bdmv_tree_plan(job.titles.job_count(), extra_clip_count(job.titles)), &context.stop);
        author_titles(image, job.titles, context);
        context.throw_if_stopped();
        check_every_title(job, [&](const std::string& relative) { return image.has_written(relative); });
        context.report(ProgressKind::image, 0, udf::kProgressText);
        image.finish();
    } else {
        const fs::path tree = claim.tree_folder();
        author_titles(tree, job.titles, context);
        context.throw_if_stopped();
        check_every_title(job, [&](const std::string& relative) { return fs::exists(tree / relative); });
    }
    // No stop is taken from here on: an image already has its name, and a
    // stop now would call a finished disc unfinished.
    claim.commit();
}

} // namespace velmora::job
