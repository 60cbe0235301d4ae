#pragma once
// An authored tree kept in memory: its small files as bytes, its stream files
// written through a memory stream. Where the tree goes does not depend on the
// input, and a folder on disk cost the author target most of its time in
// file system calls; kept here, the stream file can also be checked.

#include "common/error.h"
#include "common/tree_output.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::fuzz {

class MemoryOutput : public TreeOutput {
public:
    void create_folder(const std::string&) override {}
    void write_file(const std::string& relative, const std::vector<uint8_t>& bytes, const char*) override
    {
        files[relative] = bytes;
    }
    std::unique_ptr<StreamOutput> create_stream(const std::string& relative, const char* error_text) override
    {
        auto stream = std::make_unique<Stream>(files[relative]);
        if (!stream->stream())
            throw Error(error_text);
        return stream;
    }

    // Every file written, by its name in the tree (a stream file once committed).
    std::map<std::string, std::vector<uint8_t>> files;

private:
    class Stream : public StreamOutput {
    public:
        explicit Stream(std::vector<uint8_t>& to) : to_(to)
        {
            // (A memory stream's buffer is its memory: it is not made unbuffered.)
            file_ = open_memstream(&bytes_, &size_);
        }
        ~Stream() override
        {
            if (file_)
                std::fclose(file_);
            std::free(bytes_);
        }
        std::FILE* stream() override { return file_; }
        bool commit(std::error_code& ec) override
        {
            if (std::fflush(file_) != 0) {
                ec = std::make_error_code(std::errc::io_error);
                return false;
            }
            to_.assign(bytes_, bytes_ + size_);
            return true;
        }

    private:
        std::vector<uint8_t>& to_;
        char* bytes_ = nullptr;
        size_t size_ = 0;
        std::FILE* file_ = nullptr;
    };
};

} // namespace velmora::fuzz
