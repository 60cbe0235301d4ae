/*
 * Holds one process-wide converter factory in a function-local static, built on first use and
 * replaced by each later installation.
 */
#include "author/audio_converter.h"

namespace velmora {

namespace {

AudioConverterFactory& factory_slot()
{
    static AudioConverterFactory factory;
    return factory;
}

} // namespace

void set_audio_converter_factory(AudioConverterFactory factory) { factory_slot() = std::move(factory); }

const AudioConverterFactory& audio_converter_factory() { return factory_slot(); }

} // namespace velmora
