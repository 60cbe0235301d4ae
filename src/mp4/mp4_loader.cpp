/*
 * Puts MP4 reading behind a factory that turns an InputReader into a MediaSource. The factory
 * calls the module's C entry point, raises the text that comes back on failure as Error, and wraps
 * a returned source in a guard that forwards its calls. Installing only looks at the module's
 * path; the entry point is looked up when a file is opened.
 */
#include "mp4/mp4_loader.h"

#include "common/error.h"
#include "demux/media_source.h"
#include "modules/module_loader.h"

#include <exception>
#include <memory>

namespace velmora {

namespace {

using OpenMp4 = MediaSource* (*)(InputReader* input, char* error, size_t error_size);

// The module's source, whose failures come out as this program's own
// Error: an exception type of the module is not the program's.
class GuardedSource final : public MediaSource {
public:
    explicit GuardedSource(std::unique_ptr<MediaSource> inner) : inner_(std::move(inner)) {}
    const std::vector<MediaTrack>& tracks() const override { return inner_->tracks(); }
    const std::vector<MediaChapter>& chapters() const override { return inner_->chapters(); }
    int64_t duration_us() const override { return inner_->duration_us(); }
    bool next(MediaSample& sample) override
    {
        return guarded([&] { return inner_->next(sample); });
    }
    void rewind() override
    {
        guarded([&] {
            inner_->rewind();
            return true;
        });
    }
    void keep_only(const std::vector<size_t>& tracks) override
    {
        guarded([&] {
            inner_->keep_only(tracks);
            return true;
        });
    }

private:
    // Passes on what f returns as a bool, which is why rewind and keep_only end in a true that
    // nobody reads.
    template <class F>
    bool guarded(F f)
    {
        try {
            return f();
        } catch (const std::exception& e) {
            throw Error(e.what());
        }
    }
    std::unique_ptr<MediaSource> inner_;
};

} // namespace

bool install_mp4_module()
{
    // Found now, loaded on the first MP4 file and kept for the process.
    auto module = std::make_shared<Module>("velmora_mp4", "VELMORA_MP4_MODULE", "the MP4 reader");
    if (module->path().empty())
        return false;
    // The captured shared_ptr keeps the Module alive after this function returns, for as long as
    // the factory is held.
    set_mp4_source_factory([module](InputReader& input) -> std::unique_ptr<MediaSource> {
        auto open = reinterpret_cast<OpenMp4>(module->entry("velmora_open_mp4"));
        // The module fills this with snprintf, which cuts a reason longer than 511 characters.
        char error[512] = {};
        MediaSource* source = open(&input, error, sizeof error);
        if (!source)
            throw Error(error);
        return std::make_unique<GuardedSource>(std::unique_ptr<MediaSource>(source));
    });
    return true;
}

} // namespace velmora
