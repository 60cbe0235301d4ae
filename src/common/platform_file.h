#pragma once
// The core's one door to the operating system's file calls: everything else
// in the core stays on the standard library.

#include <cstdio>
#include <string>

namespace velmora {

// Opens an input for reading. Refuses anything but a regular file (a FIFO, a
// device, a folder) with Error("not a regular file") without waiting on it,
// and a file that cannot be opened with Error("cannot open the file: " and
// the system's reason).
std::FILE* open_for_reading(const std::string& path);

} // namespace velmora
