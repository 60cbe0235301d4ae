#pragma once
// An authored tree kept in memory: its small files as bytes, its stream files
// checked as they are written and not kept. Where the tree goes does not
// depend on the input, and a folder on disk cost the author target most of
// its time in file system calls; a stream file kept whole cost it the copies
// of what can be hundreds of megabytes (a damaged input's title can run for
// hours), and its memory.

#include "common/error.h"
#include "common/tree_output.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::fuzz {

// What a stream file was: its size, and whether every 192-byte source packet
// had its sync byte after the arrival time stamp.
struct StreamFile {
    uint64_t size = 0;
    bool synced = true;
};

class MemoryOutput : public TreeOutput {
public:
    void create_folder(const std::string&) override {}
    void write_file(const std::string& relative, const std::vector<uint8_t>& bytes, const char*) override
    {
        files[relative] = bytes;
    }
    std::unique_ptr<StreamOutput> create_stream(const std::string& relative, const char* error_text) override
    {
        auto stream = std::make_unique<Stream>(streams[relative]);
        if (!stream->stream())
            throw Error(error_text);
        return stream;
    }

    // Every small file written, by its name in the tree.
    std::map<std::string, std::vector<uint8_t>> files;
    // Every stream file, once committed (until then, empty).
    std::map<std::string, StreamFile> streams;

private:
    class Stream : public StreamOutput {
    public:
        explicit Stream(StreamFile& to) : to_(to)
        {
            const cookie_io_functions_t io{nullptr, &Stream::write, &Stream::seek, nullptr};
            file_ = fopencookie(this, "w", io);
            if (file_)
                std::setvbuf(file_, nullptr, _IONBF, 0);
        }
        ~Stream() override
        {
            if (file_)
                std::fclose(file_);
        }
        std::FILE* stream() override { return file_; }
        bool commit(std::error_code& ec) override
        {
            if (std::fflush(file_) != 0) {
                ec = std::make_error_code(std::errc::io_error);
                return false;
            }
            to_ = written_;
            return true;
        }

    private:
        static ssize_t write(void* cookie, const char* bytes, size_t n)
        {
            StreamFile& s = static_cast<Stream*>(cookie)->written_;
            for (size_t k = (4 + 192 - s.size % 192) % 192; k < n; k += 192)
                if (uint8_t(bytes[k]) != 0x47)
                    s.synced = false;
            s.size += n;
            return ssize_t(n);
        }
        // Only where the stream is (ftello).
        static int seek(void* cookie, off64_t* offset, int whence)
        {
            if (whence != SEEK_CUR || *offset != 0)
                return -1;
            *offset = off64_t(static_cast<Stream*>(cookie)->written_.size);
            return 0;
        }

        StreamFile& to_;
        StreamFile written_;
        std::FILE* file_ = nullptr;
    };
};

} // namespace velmora::fuzz
