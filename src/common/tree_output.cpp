/*
 * Writes an authored tree into a folder on disk: a small file is created, filled and committed in
 * one call, while a stream file is handed out open and its caller commits it. In both, a file that
 * cannot be created raises OutputError with the caller's text.
 */
#include "common/tree_output.h"

#include "common/error.h"

namespace velmora {

namespace {

class FileStream : public StreamOutput {
public:
    std::FILE* stream() override { return file.stream(); }
    bool commit(std::error_code& ec) override { return file.commit(ec); }
    NewFile file;
};

} // namespace

void FolderOutput::create_folder(const std::string& relative)
{
    std::error_code ignored; // an existing folder is used; a missing one shows when its files are written
    // Makes one level only, so a parent folder has to be created first.
    std::filesystem::create_directory(relative.empty() ? root_ : root_ / relative, ignored);
}

void FolderOutput::write_file(const std::string& relative, const std::vector<uint8_t>& bytes, const char* error_text)
{
    NewFile file;
    std::error_code ec;
    if (!file.create(root_ / relative, ec))
        throw OutputError(error_text);
    // Empty bytes skip the write but still reach commit, so an empty file is made too.
    if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size()) ||
        !file.commit(ec))
        throw OutputError(error_text);
}

std::unique_ptr<StreamOutput> FolderOutput::create_stream(const std::string& relative, const char* error_text)
{
    auto out = std::make_unique<FileStream>();
    std::error_code ec;
    if (!out->file.create(root_ / relative, ec))
        throw OutputError(error_text);
    return out;
}

} // namespace velmora
