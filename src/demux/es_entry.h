#pragma once
// One elementary stream: an entry of a program map table's elementary-stream
// loop plus the five coded-attribute codes that the clip information and
// playlist files carry.

#include "common/video_formats.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Codes of the Blu-ray clip information file (the video ones in
// common/video_formats.h).
namespace audio_presentation {
inline constexpr int mono = 1, stereo = 3, multi_channel = 6;
}
namespace sampling_frequency {
inline constexpr int f48k = 1, f96k = 4, f192k = 5;
}

struct EsEntry {
    // stream_type, 3 reserved bits + 13-bit PID, 4 reserved bits + 12-bit
    // ES_info_length, then the descriptors.
    std::vector<uint8_t> es_bytes;
    int video_format = 0;
    int aspect_ratio = 0;
    int frame_rate = 0;
    int audio_presentation = 0;
    int sampling_frequency = 0;

    // What a person reads about the stream (the probe, the track list): the
    // stream_type of the input's table (before descriptors named its codec),
    // the ISO 639-2 language ("" where the input names none), the service it
    // belongs to (0 outside a multi-service table) and the coded size or
    // layout (0 when not determined).
    uint8_t input_stream_type = 0;
    std::string language;
    uint8_t language_audio_type = 0; // of the ISO 639 descriptor (3: audio description)
    // The descriptor's further languages, as shown ("eng (audio description)").
    std::vector<std::string> more_languages;
    int program_number = 0;
    int width = 0, height = 0;
    // Of H.264 video's sequence parameter set (0 when not read):
    // profile_idc, level_idc, chroma_format_idc and the luma's bit depth.
    // MPEG-2 video's sequence extension gives chroma_format (the same codes:
    // 1 4:2:0, 2 4:2:2, 3 4:4:4) and its profile_and_level_indication.
    int avc_profile = 0, avc_level = 0, chroma_format = 0, video_bit_depth = 0;
    int mpeg2_profile_level = 0;
    int avc_ref_frames = -1; // max_num_ref_frames, -1 when not read
    // Video: the most pictures the probe met from one random-access picture
    // to the next (or to the last it read); 0 when it met none.
    int gop_frames = 0;
    // Video from Matroska that a disc does not carry (HEVC, VP9, AV1): its
    // frames are read, as PES packets with the file's times, for encoding.
    bool encoded_video = false;
    // Degrees (0, 90, 180, 270) the pictures are turned clockwise to be
    // shown, where the container says so (an MP4 track's matrix); the
    // encoder turns them, as it does for a codec's display orientation.
    int rotation = 0;
    int channels = 0, sample_rate = 0;
    int mpeg_audio_layer = 0; // 1-3 for MPEG audio
    bool aac_he = false;      // AAC with spectral band replication
    // A Matroska track's CodecID ("" for other inputs); a track that is not
    // in the stream-type table has stream_type 0.
    std::string matroska_codec;
    // An MP4 track's codec as libavformat names it ("h264", "aac", "alac",
    // "pcm_s24le", ...; "" for other inputs): audio of stream_type 0 is
    // converted with it, a sample a packet, set up by decoder_config.
    std::string mp4_codec;
    // The decoder's set-up for audio converted packet by packet (Matroska's
    // CodecPrivate: Vorbis headers, OpusHead, FLAC STREAMINFO, AAC's
    // AudioSpecificConfig).
    std::vector<uint8_t> decoder_config;
    int bits_per_sample = 0; // Matroska PCM: the track's BitDepth
    // A Matroska track's frames stored in a way that is not read ("zlib
    // compression", "encryption"): the track is listed, not written.
    std::string matroska_encoding;
    int subtitling_type = 0; // of a DVB subtitling descriptor's first entry
    // A text subtitle track read whole from the input (Matroska's S_TEXT/...,
    // a side file): its format's name ("SRT", "ASS", ...) and its cues;
    // text_cues is -1 for every other stream.
    std::string text_format;
    int text_cues = -1;
    // A DVD subpicture stream of a program stream (private stream 1,
    // substreams 0x20-0x3F): listed with the graphics type, never written as it.
    bool dvd_subpicture = false;
    // LPCM of a program stream (substreams 0xA0-0xA7): a DVD's sample header,
    // not a Blu-ray one; listed with the LPCM type and converted to AC-3.
    bool program_stream_lpcm = false;
    // Audio or video a transport stream's tables announce, of which the
    // probe met no packet in the recording's first minutes (a stream not
    // sent): listed, not written.
    bool no_data = false;
    // Whether Dolby Digital Plus or TrueHD carries the AC-3 (Dolby Digital)
    // core that a disc's carry. False for independent E-AC-3 substreams only,
    // or TrueHD without AC-3 frames beside its own, as broadcasters, HD DVDs
    // and ffmpeg send them: a standalone player's decoder wants the core, so
    // such a stream is converted to AC-3. Decided on the first probed payload with
    // an independent frame; for TrueHD, whose AC-3 frames come in packets of
    // their own every 32 ms, after kTrueHdUnitsToTell access units (1/1200 s
    // each: 100 ms) without one.
    std::optional<bool> ac3_core; // none until decided
    int truehd_units_seen = 0;
    static constexpr int kTrueHdUnitsToTell = 120;
    // The sampling rate in the first Dolby or DTS (core) frame's header, 0
    // before one is read. A disc's are at 48 kHz: others are converted.
    int frame_sample_rate = 0;
    // Its packets in the probed part of a transport stream are all
    // scrambled (transport_scrambling_control set): listed, not written.
    bool scrambled = false;

    // An entry made up without a program map table: no descriptors.
    static EsEntry made_up(uint8_t stream_type, uint16_t pid)
    {
        EsEntry e;
        e.es_bytes = {stream_type, uint8_t(0xE0 | ((pid >> 8) & 0x1F)), uint8_t(pid & 0xFF), 0xF0, 0x00};
        e.input_stream_type = stream_type;
        return e;
    }

    int es_length() const { return int(es_bytes.size()); }
    uint8_t stream_type() const { return es_bytes.empty() ? 0 : es_bytes[0]; }
    uint16_t pid() const { return es_bytes.size() < 3 ? 0 : uint16_t(((es_bytes[1] & 0x1F) << 8) | es_bytes[2]); }
    int es_info_length() const { return es_bytes.size() < 5 ? 0 : ((es_bytes[3] & 0x0F) << 8) | es_bytes[4]; }
    bool has_descriptors() const { return es_info_length() > 0; }
    // The language code the clip information and playlist carry: the
    // input's, "eng" where it names none.
    const char* disc_language() const { return language.size() == 3 ? language.c_str() : "eng"; }
};

// Calls f(tag, data, length) for each whole descriptor of the entry; a
// length past the loop's end ends the walk.
template <typename F>
void for_each_descriptor(const EsEntry& entry, F f)
{
    const std::vector<uint8_t>& b = entry.es_bytes;
    size_t at = 5;
    const size_t end = std::min(b.size(), 5 + size_t(entry.es_info_length()));
    while (at + 2 <= end) {
        const size_t length = b[at + 1];
        if (at + 2 + length > end)
            break;
        f(b[at], b.data() + at + 2, length);
        at += 2 + length;
    }
}

} // namespace velmora
