#pragma once
// What the track list says about a stream beyond its codec: the language,
// and what the attribute pass found (picture size and scan, frame rate,
// aspect ratio; channels and sampling rate), so that two tracks of one codec
// can be told apart.

#include "demux/es_entry.h"
#include "demux/probe.h"

#include <string>
#include <vector>

namespace velmora::ui {

// The ISO 639 language code of the stream's language descriptor, or empty.
std::string stream_language(const EsEntry& entry);

// "eng, 1080i, 29.97 fps, 16:9" or "deu, multi-channel, 48 kHz"; empty when
// nothing is known.
std::string stream_details(const EsEntry& entry);

// The details of each stream of the catalogue, in its order, read from the
// demultiplexer the probe left open for it (empty texts without one).
std::vector<std::string> catalogue_details(const InputCatalogue& catalogue, Demuxer* input);

} // namespace velmora::ui
