#pragma once
// Why a job cannot run, or did not end well, as a value: what it is about
// (the problem, the file), what a person reads, and the line the log keeps.
// The front ends choose their words by the problem; none reads the texts.

#include "job/medium.h"
#include "job/output_path.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora::job {

struct JobFailure {
    enum class Problem {
        no_inputs,   // nothing to author
        medium,      // the recorder's disc cannot take the image: `medium` says why
        chapters,    // a chapter interval below a minute
        no_picture,  // a title whose selected streams hold no video
        streams,     // a title's choice a disc cannot take: a stream, a language, a radio service
        parts,       // the files joined into a title differ: the file is the part, the reason names its stream
        titles,      // more titles than a disc holds
        output_path, // the output's folder cannot be made or written: `output_path` says where
        input,       // an input cannot be read
        no_streams,  // an input holds no streams (the reason is the probe's message)
        refused,     // the output is refused before anything is written
        failed,      // authoring, the image or its final name failed
        burn,        // the burn failed, or its verification did (technical: the burner's line)
        stopped,     // the job's stop request ended it
    };

    Problem problem = Problem::failed;
    std::string file;                    // the file it is about (an input, the output, a recorder); may be empty
    std::string reason;                  // what a person reads after the file's name
    std::string technical;               // the whole failure as the log keeps it
    bool replace_would_help = false;     // refused: asking again with replace set would go ahead
    std::vector<MediumProblem> medium{}; // medium: every rule the disc breaks
    std::optional<OutputPathProblem> output_path{}; // output_path: the part of the path at fault

    // "file: reason", or the reason alone.
    std::string text() const { return file.empty() ? reason : file + ": " + reason; }

    // One whose log line is its text.
    static JobFailure make(Problem problem, std::string file, std::string reason)
    {
        JobFailure failure;
        failure.problem = problem;
        failure.file = std::move(file);
        failure.reason = std::move(reason);
        failure.technical = failure.text();
        return failure;
    }
};

} // namespace velmora::job
