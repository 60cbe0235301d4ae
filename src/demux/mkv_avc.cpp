// Matroska's H.264 in the start-code form Blu-ray players decode: the
// parameter sets of the AVCDecoderConfigurationRecord, and each frame's
// length-prefixed NAL units with an access unit delimiter first.

#include "demux/mkv_avc.h"

#include "common/bytes.h"

#include <iterator>

namespace velmora {

namespace {

// An access unit delimiter with primary_pic_type 7 (any slice type).
constexpr uint8_t kAccessUnitDelimiter[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
constexpr uint8_t kStartCode[] = {0x00, 0x00, 0x00, 0x01};

} // namespace

std::optional<AvcConfig> parse_avc_config(const std::vector<uint8_t>& r)
{
    // configurationVersion 1, profile, compatibility, level,
    // lengthSizeMinusOne, numOfSequenceParameterSets, then the sets.
    if (r.size() < 7 || r[0] != 1)
        return std::nullopt;
    AvcConfig config;
    config.nal_length_size = (r[4] & 0x03) + 1;
    size_t at = 5;
    for (int kind = 0; kind < 2; ++kind) {
        if (at >= r.size())
            return std::nullopt;
        const int count = kind == 0 ? (r[at] & 0x1F) : r[at];
        ++at;
        for (int i = 0; i < count; ++i) {
            if (at + 2 > r.size())
                return std::nullopt;
            const size_t length = bytes::be16(&r[at]);
            at += 2;
            if (length > r.size() - at)
                return std::nullopt;
            config.parameter_sets.insert(config.parameter_sets.end(), std::begin(kStartCode), std::end(kStartCode));
            config.parameter_sets.insert(config.parameter_sets.end(), r.begin() + long(at),
                                         r.begin() + long(at + length));
            at += length;
        }
    }
    return config;
}

bool avc_frame_to_annex_b(const uint8_t* frame, size_t size, const AvcConfig& config, bool key_frame,
                          std::vector<uint8_t>& out)
{
    const size_t n = size_t(config.nal_length_size);
    // First pass: the NAL units, checked against the frame's size.
    std::vector<std::pair<size_t, size_t>> units;
    bool has_sps = false;
    for (size_t at = 0; at < size;) {
        if (n > size - at)
            return false;
        size_t length = 0;
        for (size_t i = 0; i < n; ++i)
            length = (length << 8) | frame[at + i];
        at += n;
        if (length > size - at)
            return false;
        if (length > 0) {
            units.emplace_back(at, length);
            has_sps = has_sps || (frame[at] & 0x1F) == 7;
        }
        at += length;
    }
    size_t first = 0;
    if (!units.empty() && (frame[units[0].first] & 0x1F) == 9) {
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        out.insert(out.end(), frame + units[0].first, frame + units[0].first + units[0].second);
        first = 1;
    } else {
        out.insert(out.end(), std::begin(kAccessUnitDelimiter), std::end(kAccessUnitDelimiter));
    }
    if (key_frame && !has_sps)
        out.insert(out.end(), config.parameter_sets.begin(), config.parameter_sets.end());
    for (size_t i = first; i < units.size(); ++i) {
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        out.insert(out.end(), frame + units[i].first, frame + units[i].first + units[i].second);
    }
    return true;
}

} // namespace velmora
