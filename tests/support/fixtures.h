#pragma once
// Where a test finds the media fixtures made once per build tree, and the
// velmora-cli it runs (both set by tests/CMakeLists.txt).

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::test {

inline const std::filesystem::path kFixtures = VELMORA_FIXTURES;

// The path of a fixture by its name ("demo.ts", "clock/...").
inline std::string fixture(std::string_view name) { return (kFixtures / name).string(); }

inline const std::string kCli = std::string(VELMORA_BINARY_DIR) + "/src/cli/velmora-cli";

} // namespace velmora::test
