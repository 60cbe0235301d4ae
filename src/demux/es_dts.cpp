// DTS core frame headers (ETSI TS 102 114).

#include "demux/es_parsers.h"

namespace velmora {

namespace {

constexpr SyncPattern dts_sync{{0x7F, 0xFE, 0x80, 0x01}, {0xFF, 0xFF, 0xFF, 0xFF}, 4, 4};

} // namespace

DtsParser::DtsParser(const uint8_t* payload, size_t length, size_t start) : EsParser(payload, length, start, dts_sync)
{
}

int DtsParser::sampling_code() const
{
    // SFREQ after FTYPE, SHORT, CPF, NBLKS, FSIZE and AMODE; 13 is 48 kHz.
    return has_bits(34, 4) && bits_at(34, 4) == 13 ? sampling_frequency::f48k : 0;
}

int DtsParser::presentation_code() const
{
    if (!has_bits(28, 6))
        return 0;
    uint32_t amode = bits_at(28, 6);
    if (amode == 0)
        return audio_presentation::mono;
    if (amode <= 4) // dual mono, stereo, sum/difference, Lt/Rt
        return audio_presentation::stereo;
    return audio_presentation::multi_channel;
}

} // namespace velmora
