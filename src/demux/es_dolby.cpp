// AC-3 and E-AC-3 frame headers (ATSC A/52) and the Dolby TrueHD major sync.

#include "demux/es_parsers.h"

#include "demux/es_parser_parts.h"

namespace velmora {

namespace {

// The parser's data starts after the sync word, so data[0] is the frame's third byte.
constexpr SyncPattern ac3_sync{{0x0B, 0x77}, {0xFF, 0xFF}, 2, 2};
constexpr SyncPattern truehd_sync{{0xF8, 0x72, 0x6F, 0xBA}, {0xFF, 0xFF, 0xFF, 0xFF}, 4, 4};

} // namespace

Ac3Parser::Ac3Parser(const uint8_t* payload, size_t length, size_t start) : EsParser(payload, length, start, ac3_sync)
{
}

bool Ac3Parser::is_valid() const
{
    // 6 and 8 are AC-3, 16 is E-AC-3.
    int b = bsid();
    return found && (b == 6 || b == 8 || b == 16);
}

int Ac3Parser::acmod() const
{
    int b = bsid();
    if (b == 6 || b == 8)
        return data.size() > 4 ? data[4] >> 5 : -1;
    // For example 0x34 is 00 11 010 0, which gives acmod 2, stereo.
    if (b == 16)
        return (data[2] >> 1) & 7; // E-AC-3: fscod, numblkscod, acmod, lfeon
    // Any other bsid counts as 3/2 channels, which presentation_code() reports as multi-channel.
    return 7;
}

// Only fscod 0, 48 kHz, has a code here; other rates give 0.
int Ac3Parser::sampling_code() const { return data.size() >= 3 && fscod() == 0 ? sampling_frequency::f48k : 0; }

int Ac3Parser::presentation_code() const
{
    switch (acmod()) {
    case -1: return 0; // the frame header ends before acmod
    case 1: return audio_presentation::mono;
    case 0: // dual mono 1+1
    case 2: return audio_presentation::stereo;
    default: return audio_presentation::multi_channel;
    }
}

std::vector<uint8_t> Ac3Parser::make_descriptor() const
{
    int a = acmod();
    if (a < 0)
        return {};
    int b = data.size() >= 4 ? bsid() : 0;
    int bsmod = (b == 6 || b == 8) ? data[3] & 7 : 0;
    // fscod sits above the five bits of bsid; bsmod, acmod and a final 1 bit fill the second byte.
    // With fscod 0, bsid 8, bsmod 0 and acmod 7 the bytes are 0x08 and 0x0F.
    return es::ac3_descriptor(uint8_t(fscod() * 32 + b), uint8_t((bsmod * 16 + a) * 2 + 1));
}

// ---- TrueHdParser ----

TrueHdParser::TrueHdParser(const uint8_t* payload, size_t length, size_t start)
    : EsParser(payload, length, start, truehd_sync)
{
}

int TrueHdParser::sampling_code() const
{
    if (data.empty())
        return 0;
    switch (data[0] >> 4) { // audio_sampling_frequency of the major sync
    case 0: return sampling_frequency::f48k;
    case 1: return sampling_frequency::f96k;
    case 2: return sampling_frequency::f192k;
    default: return 0;
    }
}

int TrueHdParser::presentation_code() const { return audio_presentation::multi_channel; }

std::vector<uint8_t> TrueHdParser::make_descriptor() const
{
    if (data.empty())
        return {};
    // The rate code takes the place of fscod and 8 that of bsid, so 96 kHz gives 0x28. 0x0F is the
    // byte AC-3 gets for bsmod 0 and acmod 7.
    return es::ac3_descriptor(uint8_t((data[0] >> 4) * 32 + 8), 0x0F);
}

} // namespace velmora
