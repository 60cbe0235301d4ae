#pragma once
// What a person is told about a stream: the codec a broadcaster's table names
// (stream type and DVB/ATSC descriptors), its language, its coded size or
// channel layout, and whether a Blu-ray disc can hold it as it is, converted,
// or not at all.

#include "common/disc_video.h"
#include "demux/es_entry.h"
#include "demux/payload_details.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// What a disc can do with a stream.
enum class DiscUse {
    written,   // goes on the disc as it is
    converted, // decoded and encoded to AC-3 while authoring
    reencoded, // video a disc cannot hold as it is, decoded and encoded to H.264 while authoring
    graphics,  // DVB subtitles, VobSub and text, turned into presentation graphics while authoring
    refused,   // cannot go on a disc: teletext, data, unknown types
};

// Reads the descriptors of a table entry: the ISO 639 language, and the codec
// where the stream type alone does not name it (private data with a DVB AC-3,
// E-AC-3, DTS or AAC descriptor, a registration descriptor "AC-3", "EAC3",
// "DTS1/2/3", ATSC's E-AC-3 type 0x87). The entry's stream_type becomes the
// Blu-ray type of that codec; input_stream_type keeps the table's.
void recognise_table_entry(EsEntry& entry);

// Matroska audio that is converted packet by packet: A_VORBIS, A_OPUS,
// A_FLAC and the A_AAC IDs with their CodecPrivate, A_TRUEHD and the A_PCM
// IDs without one.
bool is_matroska_packet_audio(const std::string& codec_id);
// Such a track has what its decoder needs to start: the CodecPrivate, or for
// PCM a bit depth it can be read in, its channels and its sampling rate.
bool can_start_decoder(const EsEntry& entry);
// Matroska video that a disc does not carry and the encoder reads:
// V_MPEGH/ISO/HEVC, V_VP9, V_VP8, V_AV1.
bool is_encoded_matroska_video(const std::string& codec_id);
// MP4 audio that is converted a sample a packet (libavformat's codec names):
// AAC, ALAC, FLAC, Opus, Vorbis, TrueHD and PCM.
bool is_mp4_packet_audio(const std::string& codec);

DiscUse disc_use(const EsEntry& entry);
// What the disc's video rule (common/disc_video.h) is held to of a video stream.
VideoFacts video_facts(const EsEntry& entry);
// Video a disc cannot hold as it is, which the encoder can decode: why
// ("HEVC video", "H.264 level 5.1 (a disc's is at most 4.1)"); empty for
// video a disc holds as it is, and for streams that are no video.
std::vector<std::string> reencode_reasons(const EsEntry& entry);
// The same as one text: the reasons, joined by "; ".
std::string reencode_reason(const EsEntry& entry);
// Video whose codec a disc carries (H.264, MPEG-2, VC-1): it can be written
// as it is, against the rule, when the user asks for it.
bool can_keep_video_as_is(const EsEntry& entry);
// Why video kept as it is cannot go on a disc at all: a codec a disc does not
// carry, or H.264 or MPEG-2 that no player decodes (10-bit, 4:2:2); empty
// when it can be written as it is.
std::string kept_video_refusal(const EsEntry& entry);
// Why audio a disc can hold is still converted: what a standalone player may
// not play in it (Dolby Digital Plus or TrueHD without the Dolby Digital
// core; Dolby Digital or DTS frames at a rate other than 48 kHz); empty when
// nothing.
std::string as_is_concern(const EsEntry& entry);
// A Matroska VobSub track (S_VOBSUB) whose CodecPrivate gives a palette:
// converted to presentation graphics like DVB subtitles.
bool is_vobsub(const EsEntry& entry);
// A text subtitle track read whole (Matroska's S_TEXT/..., a side file):
// rendered into presentation graphics while authoring.
bool is_text_subtitle(const EsEntry& entry);
// Private data with a subtitling descriptor, and with a teletext one.
bool is_dvb_subtitle(const EsEntry& entry);
bool is_teletext(const EsEntry& entry);
// A subtitling type for the hard of hearing (EN 300 468: 0x20-0x25).
bool for_hard_of_hearing(const EsEntry& entry);
// The codec's name as the probe and the track list show it.
std::string codec_name(const EsEntry& entry);
// "1920x1080, 25 fps, 16:9" or "2 channels, 48 kHz", the language last;
// empty when nothing is known.
std::string stream_details(const EsEntry& entry);
// Why a stream is not written, or why it is changed; empty for one written as
// it is.
std::string disc_use_reason(const EsEntry& entry);
// "PID 0x0101 (MPEG-1 Layer II audio, stream type 0x03)": how a message
// names one stream.
std::string stream_label(const EsEntry& entry);
// The same from its parts; a Matroska track is named by its CodecID instead
// of a stream type.
std::string stream_label(uint16_t pid, const std::string& name, const std::string& matroska_codec, int stream_type);

// The lower-case ISO 639-2 code of a descriptor's three letters, "" when
// they are not letters.
std::string language_code(const uint8_t* three);

// The languages of a table entry's ISO 639 descriptor, in its order, with
// their audio_type (0 undefined, 3 audio description, ...); the first one is
// the stream's language.
struct Iso639Language {
    std::string code;
    uint8_t audio_type = 0;
};
std::vector<Iso639Language> iso639_languages(const EsEntry& entry);

} // namespace velmora
