#pragma once
// Header parsers of the elementary streams: they find a codec's sync pattern
// in a PES payload, read its sequence or frame header and give the coded
// attributes that the clip information and playlist files carry, plus the
// registration descriptor the program map table names the codec with.
// One file per codec family (es_dolby.cpp, es_dts.cpp, es_avc.cpp,
// es_mpeg2.cpp, es_vc1.cpp); es_parsers.cpp holds the base and the pass that
// writes the attributes into a stream's entry.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "demux/bit_reader.h"
#include "demux/es_entry.h"

namespace velmora {

// A sync pattern of up to 5 bytes compared under a mask; the parser's data
// starts `data_offset` bytes after the first byte of the match.
struct SyncPattern {
    uint8_t bytes[5] = {};
    uint8_t mask[5] = {};
    size_t length = 0;
    size_t data_offset = 0;
};

class EsParser {
public:
    // Searches payload[start, length) for `sync` and copies everything after
    // it into the data; without a match the parser has no data.
    EsParser(const uint8_t* payload, size_t length, size_t start, const SyncPattern& sync);
    virtual ~EsParser() = default;
    EsParser(const EsParser&) = default;
    EsParser& operator=(const EsParser&) = default;

    virtual bool is_valid() const { return found; }
    virtual int video_format_code() const { return 0; }
    virtual int frame_rate_code() const { return 0; }
    virtual int aspect_code() const { return 0; }
    virtual int sampling_code() const { return 0; }
    virtual int presentation_code() const { return 0; }
    // The descriptor for the program map table; empty when there is none.
    virtual std::vector<uint8_t> make_descriptor() const { return {}; }

    size_t size() const { return data.size(); }
    const std::vector<uint8_t>& bytes() const { return data; }
    size_t bit_pos() const { return bit_position; }
    void seek_bits(size_t bit) { bit_position = bit; }

    // The bit reader (bit_reader.h) over the data, at this parser's own
    // position: bits past the end read as 0 and set overrun().
    uint32_t read_bits(int count); // count 0..32
    bool read_flag() { return read_bits(1) != 0; }
    uint32_t read_ue(); // unsigned Exp-Golomb
    int32_t read_se();  // signed Exp-Golomb
    bool overrun() const { return past_end; }

    // `count` bits at bit `bit` without moving the read position; false from
    // has_bits when any of them lies past the end.
    uint32_t bits_at(size_t bit, int count) const { return reader().bits_at(bit, count); }
    bool has_bits(size_t bit, int count) const { return reader().has_bits(bit, count); }

protected:
    BitReader reader() const;
    void keep(const BitReader& r);

    std::vector<uint8_t> data;
    bool found = false;
    size_t bit_position = 0;
    bool past_end = false;
};

// AC-3 and E-AC-3 frames (sync word 0B 77).
class Ac3Parser : public EsParser {
public:
    Ac3Parser(const uint8_t* payload, size_t length, size_t start = 0);
    bool is_valid() const override; // data with bsid 6, 8 or 16
    int sampling_code() const override;
    int presentation_code() const override;
    std::vector<uint8_t> make_descriptor() const override;
    int bsid() const { return data.size() > 3 ? data[3] >> 3 : 0; }

private:
    int fscod() const { return data.size() >= 3 ? data[2] >> 6 : 3; }
    int acmod() const; // -1 when the header ends before it
};

// DTS core frames (sync word 7F FE 80 01).
class DtsParser : public EsParser {
public:
    DtsParser(const uint8_t* payload, size_t length, size_t start = 0);
    int sampling_code() const override;
    int presentation_code() const override;
};

// Dolby TrueHD major sync (F8 72 6F BA).
class TrueHdParser : public EsParser {
public:
    TrueHdParser(const uint8_t* payload, size_t length, size_t start = 0);
    int sampling_code() const override;
    int presentation_code() const override;
    std::vector<uint8_t> make_descriptor() const override;
};

// H.264 sequence parameter set (start code and a NAL header of type 7). The
// data is the SPS payload with its emulation-prevention bytes removed.
class AvcParser : public EsParser {
public:
    AvcParser(const uint8_t* payload, size_t length, size_t start = 0);
    int video_format_code() const override;
    int frame_rate_code() const override;
    int aspect_code() const override;
    std::vector<uint8_t> make_descriptor() const override;

    // (pic_height_in_map_units_minus1 + 1) * 16, 0 when the SPS ends before it.
    int map_height() const { return height; }
    // time_scale and num_units_in_tick of the VUI, 0 when absent.
    uint32_t time_scale() const { return vui_time_scale; }
    uint32_t num_units_in_tick() const { return vui_units_in_tick; }
    // fixed_frame_rate_flag of the VUI timing: every picture lasts its ticks.
    bool fixed_frame_rate() const { return vui_fixed_frame_rate; }
    // frame_mbs_only_flag: false where pictures may be fields.
    bool frame_mbs_only() const { return frame_mbs_only_flag; }
    // The picture as shown (after cropping) and the VUI's sample aspect
    // ratio (0 when absent).
    int width() const { return shown_width; }
    int picture_height() const { return shown_height; }
    uint32_t sar_w() const { return sar_width; }
    uint32_t sar_h() const { return sar_height; }
    // profile_idc and level_idc; chroma_format_idc (1: 4:2:0, the default)
    // and the luma's bits per sample.
    int profile() const { return profile_idc; }
    int level() const { return level_idc; }
    int chroma_format() const { return chroma_format_idc; }
    int bit_depth() const { return bit_depth_luma; }
    int ref_frames() const { return max_num_ref_frames; }

private:
    void parse_sps();
    int profile_idc = 0, level_idc = 0, chroma_format_idc = 1, bit_depth_luma = 8;
    int max_num_ref_frames = -1;
    int height = 0;
    int shown_width = 0, shown_height = 0;
    uint32_t sar_width = 0, sar_height = 0;
    uint32_t vui_time_scale = 0;
    uint32_t vui_units_in_tick = 0;
    bool vui_fixed_frame_rate = false;
    bool frame_mbs_only_flag = true;
};

// The sequence extension of MPEG-2 video (00 00 01 B5, extension id 1); only
// its presence and its bits are used.
class ExtensionBlock : public EsParser {
public:
    ExtensionBlock(const uint8_t* payload, size_t length, size_t start = 0);
    int video_format_code() const override;
    int frame_rate_code() const override;
    int aspect_code() const override;
    int sampling_code() const override;
    int presentation_code() const override;
    std::vector<uint8_t> make_descriptor() const override;
};

// MPEG-2 video sequence header (00 00 01 B3).
class Mpeg2VideoParser : public EsParser {
public:
    Mpeg2VideoParser(const uint8_t* payload, size_t length, size_t start = 0);
    int video_format_code() const override;
    int frame_rate_code() const override;
    int aspect_code() const override;
    std::vector<uint8_t> make_descriptor() const override;

    ExtensionBlock extension;
    // frame_rate_code as coded (1 for 23.976 ... 8 for 60), 0 without a header.
    int coded_frame_rate() const { return has_bits(0, 32) ? int(bits_at(28, 4)) : 0; }
    // progressive_sequence of the sequence extension (false without one).
    bool progressive() const;

private:
    int vertical_size() const { return int(bits_at(12, 12)); }
};

// Reads the header of the stream's codec from one PES payload and writes the
// codes it decides into the entry; an entry without descriptors also gets the
// codec's descriptor. Throws "descriptors data too long".
void parse_es_attributes(EsEntry& entry, const uint8_t* payload, size_t length);

// Replaces the entry's descriptors by `length` bytes (ES_info_length follows).
// Throws "descriptors data too long" above 180 bytes.
void set_descriptors(EsEntry& entry, const uint8_t* bytes, size_t length);
inline void set_descriptors(EsEntry& entry, const std::vector<uint8_t>& bytes)
{
    set_descriptors(entry, bytes.data(), bytes.size());
}

} // namespace velmora
