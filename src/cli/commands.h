#pragma once
// The sub-commands of velmora-cli. Each takes the words after its name and
// returns the exit status: 0 success, 1 a failure named on stderr, 2 a usage error.

#include "burn/burn_context.h"
#include "burn/device_list.h"
#include "job/burn_job.h"
#include "job/job_request.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
class DeviceList;
struct SpeedRequest;
} // namespace velmora

namespace velmora::cli {

// The burner's texts in the chosen language, its lines in the program's log.
BurnContext burn_context();

int cmd_probe(int argc, char** argv);
int cmd_author(int argc, char** argv);
int cmd_image(int argc, char** argv);
int cmd_make(int argc, char** argv);
int cmd_devices(int argc, char** argv);
int cmd_burn(int argc, char** argv);
int cmd_erase(int argc, char** argv);
// 1 also when the disc fails a check: one FAIL line each, on stdout.
int cmd_check(int argc, char** argv);

// Reads the value of --chapters into chapters (clamped to 100000); 0, or 2
// after a usage message.
int parse_chapters(const char* command, const char* value, long& chapters);

// Reads the value of --chapters-at (job::parse_chapter_list) into times; 0,
// or 2 after a usage message that names the item.
int parse_chapters_at(const char* command, const char* value, std::vector<int64_t>& times);

// A word of the file list: a file, or the "+" that joins the next file to
// the one before. 0, or 2 after a usage message.
int add_file_word(const char* command, std::string_view word, bool& join_next, std::vector<std::string>& files,
                  std::set<size_t>& joined);
// 2 after a usage message when the list ends with a "+", else 0.
int end_file_words(const char* command, bool join_next);

// Adds the value of --language (PID=CODE, an ISO 639-2 code in any case) to
// languages; 0, or 2 after a usage message.
int parse_language(const char* command, const char* value, std::map<uint16_t, std::string>& languages);

// 0 for a label of at most job::kLabelMaxCharacters characters, else 2 after
// a line that names the limit.
int check_label(const char* command, const std::string& label);

// Reads the value of --program (1 to 65535); 0, or 2 after a usage message.
int parse_program(const char* command, const char* value, long& program);

// A burn as the recorder's check found it: the order for the job's burn
// stage (its image still to fill) and the disc in the recorder.
struct BurnTarget {
    job::BurnOrder order;
    DiscInfo disc;
};

// The recorder of the choice (the first found when its device is empty) with
// a blank disc that takes a video disc image (job/medium.h), and the offered
// speed for the choice's (the fastest at or below it; `asked` is the speed as
// typed, for the notice when it is not offered), or nothing after one line
// saying why not.
std::optional<BurnTarget> order_burn(DeviceList& devices, const job::BurnChoice& choice, const std::string& asked);
// The job's burn stage with a progress bar and a closing line, once the disc
// is known to have room for the image; SIGINT and SIGTERM stop it. The exit
// status.
int burn_with_progress(const BurnTarget& target);

} // namespace velmora::cli
