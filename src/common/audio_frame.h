#pragma once
// Frame headers of the Blu-ray audio codecs that are cut into whole frames:
// AC-3 / E-AC-3 (ATSC A/52) and DTS core with its DTS-HD extension substreams;
// and the sampling-rate codes of every audio header a reader looks into
// (Dolby, DTS, MPEG audio, AAC), one table each.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora {

// One coded audio frame at the front of some bytes: its length and how many
// samples it holds at which rate (samples 0 for a frame that does not move
// the clock, such as an E-AC-3 dependent substream).
struct AudioFrame {
    size_t length = 0;
    int samples = 0;
    int sample_rate = 0;
};

// The AC-3 (bsid up to 8) or E-AC-3 (bsid 11-16) frame whose sync word 0B 77
// is at data[0], or none when the header is not usable (length 0: the header
// does not fit in `size` yet).
std::optional<AudioFrame> ac3_frame(const uint8_t* data, size_t size);
// The first AC-3 / E-AC-3 frame (DTS core frame) at or after `from` that is a
// whole frame, not a sync word inside the data: the next frame's sync word
// follows it, or it runs to the end of the bytes. Its position, or size.
size_t find_ac3_frame(const uint8_t* data, size_t size, size_t from);
size_t find_dts_frame(const uint8_t* data, size_t size, size_t from);
// What the Dolby frames in some bytes say of a Dolby Digital Plus stream:
// true when one of them is an AC-3 frame (the Dolby Digital core a disc's
// Dolby Digital Plus carries before its extension), false when they are
// independent E-AC-3 substreams only (as broadcasters send it), none when
// the bytes hold neither (no frame, or dependent substreams only).
std::optional<bool> has_ac3_core(const uint8_t* data, size_t size);
// The DTS core frame whose sync word 7F FE 80 01 is at data[0], together with
// the DTS-HD extension substreams (64 58 20 25) that directly follow it in
// the bytes; none when the header is not usable. A length of 0 means the
// header does not fit in `size` yet; a length above `size` that the frame
// goes on past the bytes.
std::optional<AudioFrame> dts_frame(const uint8_t* data, size_t size);

// Sample rate of a DTS core SFREQ code (4 bits); 0 for an invalid code.
int dts_sample_rate(unsigned sfreq);
// Sample rate of a Dolby fscod (2 bits, ATSC A/52 5.4.1.3); where it is 3,
// E-AC-3 takes a reduced rate from fscod2 (Annex E). 0 for a reserved code.
int ac3_sample_rate(int fscod);
int eac3_sample_rate(int fscod, int fscod2);
// Sample rate of an MPEG audio header's sampling_frequency (2 bits) under its
// version ID (3 MPEG-1, 2 MPEG-2 at half the rates, 0 MPEG-2.5 at a quarter);
// 0 for a reserved code.
int mpeg_audio_sample_rate(int version, int sampling_frequency);
// Sample rate of AAC's samplingFrequencyIndex (ISO/IEC 14496-3 1.6.3.4); 0
// for 13-15 (15 says that 24 bits of rate follow instead).
int aac_sample_rate(unsigned sampling_frequency_index);

// The sync words at d[0]; the caller makes sure 2 (AC-3) or 4 (DTS) bytes are there.
inline bool is_ac3_sync(const uint8_t* d) { return d[0] == 0x0B && d[1] == 0x77; }
inline bool is_dts_sync(const uint8_t* d) { return d[0] == 0x7F && d[1] == 0xFE && d[2] == 0x80 && d[3] == 0x01; }
// Position of the first AC-3 sync word 0B 77 / DTS core sync word at or
// after i, or size.
size_t find_ac3_sync(const uint8_t* d, size_t size, size_t i);
size_t find_dts_sync(const uint8_t* d, size_t size, size_t i);

} // namespace velmora
