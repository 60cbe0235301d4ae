#pragma once
// Where the program finds its data and puts its files. Folders given as
// std::string end with "/", as the file names are appended to them.

#include <filesystem>
#include <string>

namespace velmora {

// The folder of the running program file, without a trailing "/"; empty
// when it cannot be found.
std::string program_folder();

// relative (e.g. "language/velmora/") inside the program folder when it is
// there, else inside the installed data folder "../share/velmora/" beside
// the program folder, else the program-folder form (which then does not
// exist, and every file in it is missing).
std::string data_folder(const std::string& program_folder, const std::string& relative);

// The skin folder for a "/skin" value: "skin/Default/velmora/" when the
// value is empty, else the value with "velmora/" appended (one "/" between
// them). A relative value is looked up like data_folder; an absolute one is
// used as it stands.
std::string skin_folder(const std::string& program_folder, const std::string& skin_option);

std::string language_folder(const std::string& program_folder);

// "velmora.log" in the program folder when the program may write there,
// else in $XDG_STATE_HOME/velmora/ (default ~/.local/state/velmora/), which
// is created when needed.
std::filesystem::path log_file_path(const std::string& program_folder);

// "output.iso" in the user's home folder (else the current folder): never
// beside the program, which is no place for a user's discs.
std::filesystem::path default_output_image();

} // namespace velmora
