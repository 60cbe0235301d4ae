/*
 * Ties the program to the converter module: the installed factory fetches the module's entry point
 * at each call and turns the text of a failure into an Error.
 */
#include "convert/convert_loader.h"

#include "author/audio_converter.h"
#include "common/error.h"
#include "modules/module_loader.h"

#include <memory>

namespace velmora {

namespace {

using MakeConverter = AudioConverter* (*)(const EsEntry* input, char* error, size_t error_size);

} // namespace

bool install_audio_converter_module()
{
    // Found now, loaded on the first conversion and kept for the process.
    auto module = std::make_shared<Module>("velmora_convert", "VELMORA_CONVERT_MODULE", "the audio converter");
    if (module->path().empty())
        return false;
    // The factory holds its own share of the module, which keeps the Module object alive after
    // this function returns.
    set_audio_converter_factory([module](const EsEntry& input) -> std::unique_ptr<AudioConverter> {
        auto make = reinterpret_cast<MakeConverter>(module->entry("velmora_make_audio_converter"));
        char error[256] = {};
        AudioConverter* converter = make(&input, error, sizeof error);
        if (!converter)
            throw Error(error);
        return std::unique_ptr<AudioConverter>(converter);
    });
    return true;
}

} // namespace velmora
