#pragma once
// Where an authored tree goes: the muxer, the database-file writers and the
// tree builder write through this, so the same authoring fills a folder on
// disk or a disc image directly. Names are relative to the tree's root
// ("BDMV/STREAM/00000.m2ts"), "/" separated, folders created before their files.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/new_file.h"

namespace velmora {

// One stream file being written front to back through stream(). Dropped
// without commit(), it leaves nothing behind.
class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    // Unbuffered; written sequentially by one thread at a time.
    virtual std::FILE* stream() = 0;
    // The file is complete. False with ec set when it could not be finished.
    virtual bool commit(std::error_code& ec) = 0;
};

class TreeOutput {
public:
    virtual ~TreeOutput() = default;
    // Folders are created once each; an existing one is used as it is.
    virtual void create_folder(const std::string& relative) = 0;
    // A whole small file. Raises Error(error_text) when it cannot be written.
    virtual void write_file(const std::string& relative, const std::vector<uint8_t>& bytes, const char* error_text) = 0;
    // A stream file. Raises Error(error_text) when it cannot be created.
    virtual std::unique_ptr<StreamOutput> create_stream(const std::string& relative, const char* error_text) = 0;
};

// A tree in a folder on disk: every file is a NewFile, renamed when whole.
class FolderOutput : public TreeOutput {
public:
    explicit FolderOutput(std::filesystem::path root) : root_(std::move(root)) {}
    const std::filesystem::path& root() const { return root_; }

    void create_folder(const std::string& relative) override;
    void write_file(const std::string& relative, const std::vector<uint8_t>& bytes, const char* error_text) override;
    std::unique_ptr<StreamOutput> create_stream(const std::string& relative, const char* error_text) override;

private:
    std::filesystem::path root_;
};

} // namespace velmora
