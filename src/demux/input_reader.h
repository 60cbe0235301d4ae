#pragma once
// What every demultiplexer reads its input through: a file, viewed in
// windows of its page cache where it can be mapped, or bytes in memory
// (tests and fuzzing feed the demultiplexers without a file).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class InputReader {
public:
    virtual ~InputReader() = default;

    // The input's size now: a file still being written grows.
    virtual uint64_t size() = 0;
    // Copies up to count bytes at offset into `to`; fewer at the end of the
    // input. Maps nothing (a file's bytes come from the last view where it
    // holds them, else from the kernel), and views stay valid: for the small
    // fields a scan reads here and there, where faulting in a window's pages
    // costs more than the copy.
    virtual size_t read(uint64_t offset, uint8_t* to, size_t count) = 0;
    // The count bytes at offset in place, valid until the next view; null
    // when they are not all in the input. A file's are a window of its page
    // cache (no copy, no call into the kernel) or, where it cannot be mapped
    // or after read_by_copy, a copy the reader keeps. Raises
    // kInputChangedText once bytes of a window could not be read (the file
    // was cut short under it).
    virtual const uint8_t* view(uint64_t offset, size_t count) = 0;
    // Views are copies from here on, and nothing is mapped: for a reader
    // beside others, since mapping changes stop the process's other threads.
    virtual void read_by_copy() {}
};

// The input file at path, for reading only: a regular file, refused as
// platform::InputFile refuses others.
std::unique_ptr<InputReader> open_file_reader(const std::string& path);
// Bytes that stay where they are while the reader lives.
std::unique_ptr<InputReader> memory_reader(const uint8_t* data, size_t size);
// Bytes the reader keeps.
std::unique_ptr<InputReader> memory_reader(std::vector<uint8_t> bytes);

} // namespace velmora
