#include "common/audio_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

using namespace velmora;

TEST(AudioSync, FindsTheFirstWholeSyncWordAtOrAfterTheStart)
{
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* name;
        Bytes bytes;
        size_t from;
        size_t ac3, dts; // expected positions; bytes.size() for none
    } cases[] = {
        {"at the start", {0x0B, 0x77, 0x7F, 0xFE, 0x80, 0x01}, 0, 0, 2},
        {"after a lone first byte", {0x0B, 0x0B, 0x77, 0x7F, 0x7F, 0xFE, 0x80, 0x01}, 0, 1, 4},
        {"the last whole word", {0x00, 0x00, 0x7F, 0xFE, 0x80, 0x01, 0x0B, 0x77}, 0, 6, 2},
        {"cut off by the end", {0x00, 0x7F, 0xFE, 0x80, 0x0B}, 0, 5, 5},
        {"from past a hit", {0x0B, 0x77, 0x00, 0x0B, 0x77}, 1, 3, 5},
        {"from beyond the end", {0x0B, 0x77}, 7, 2, 2},
        {"empty", {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_ac3_sync(c.bytes.data(), c.bytes.size(), c.from), c.ac3) << c.name;
        EXPECT_EQ(find_dts_sync(c.bytes.data(), c.bytes.size(), c.from), c.dts) << c.name;
    }
    EXPECT_EQ(dts_sample_rate(13), 48000);
    EXPECT_EQ(dts_sample_rate(4), 0); // an invalid SFREQ code
}

namespace {

using Bytes = std::vector<uint8_t>;

// An AC-3 frame of 48 kHz at 128 kbit/s (256 bytes).
Bytes ac3_frame_bytes()
{
    Bytes f(256, 0x55);
    f[0] = 0x0B, f[1] = 0x77, f[4] = 0x08, f[5] = 8 << 3;
    return f;
}

// An E-AC-3 frame of `words` 16-bit words: strmtyp 0 independent, 1 dependent.
Bytes eac3_frame_bytes(int strmtyp, size_t words = 128)
{
    Bytes f(words * 2, 0x55);
    f[0] = 0x0B, f[1] = 0x77;
    f[2] = uint8_t(strmtyp << 6 | ((words - 1) >> 8));
    f[3] = uint8_t(words - 1);
    f[4] = 0x30; // 48 kHz, six blocks
    f[5] = 16 << 3;
    return f;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

// Dolby Digital Plus as a disc carries it begins with an AC-3 core; as
// broadcasters send it, it is independent E-AC-3 substreams only.
TEST(AudioFrame, TellsDolbyDigitalPlusWithItsAc3CoreFromOneWithout)
{
    const Bytes ac3 = ac3_frame_bytes(), independent = eac3_frame_bytes(0), dependent = eac3_frame_bytes(1);
    // What looks like an AC-3 header in the data before the first frame
    // (the end of a frame cut off): no frame follows where it would end.
    Bytes false_sync(20, 0x55);
    false_sync[0] = 0x0B, false_sync[1] = 0x77, false_sync[4] = 0x08, false_sync[5] = 8 << 3;
    const struct Case {
        const char* name;
        Bytes bytes;
        std::optional<bool> core;
    } cases[] = {
        {"AC-3", ac3, true},
        {"a core and its extension", joined({ac3, dependent, ac3, dependent}), true},
        {"an extension, then its core", joined({dependent, ac3}), true},
        {"E-AC-3 only", joined({independent, independent}), false},
        {"E-AC-3 with a dependent substream", joined({independent, dependent}), false},
        {"E-AC-3 that goes on past the bytes", Bytes(independent.begin(), independent.begin() + 100), false},
        {"an AC-3 header in the data before E-AC-3", joined({false_sync, independent, independent}), false},
        {"a dependent substream alone", dependent, std::nullopt},
        {"no frame", Bytes(300, 0x55), std::nullopt},
        {"a sync word and junk", Bytes{0x0B, 0x77, 0x00, 0x00, 0x00, 0xFF, 0x12}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(has_ac3_core(c.bytes.data(), c.bytes.size()), c.core) << c.name;
}

// Each header's sampling-rate code, and the reserved codes that give none.
TEST(AudioFrame, SampleRateCodes)
{
    const struct Case {
        const char* what;
        int rate, expected;
    } cases[] = {
        {"AC-3 fscod 1", ac3_sample_rate(1), 44100},
        {"AC-3 fscod 3 (reserved)", ac3_sample_rate(3), 0},
        {"E-AC-3 fscod 2", eac3_sample_rate(2, 3), 32000},
        {"E-AC-3 fscod 3, fscod2 1", eac3_sample_rate(3, 1), 22050},
        {"E-AC-3 fscod 3, fscod2 3 (reserved)", eac3_sample_rate(3, 3), 0},
        {"MPEG-1 48 kHz", mpeg_audio_sample_rate(3, 1), 48000},
        {"MPEG-2 22.05 kHz", mpeg_audio_sample_rate(2, 0), 22050},
        {"MPEG-2.5 8 kHz", mpeg_audio_sample_rate(0, 2), 8000},
        {"MPEG version 1 (reserved)", mpeg_audio_sample_rate(1, 0), 0},
        {"MPEG sampling_frequency 3 (reserved)", mpeg_audio_sample_rate(3, 3), 0},
        {"AAC index 3", aac_sample_rate(3), 48000},
        {"AAC index 12", aac_sample_rate(12), 7350},
        {"AAC index 13 (reserved)", aac_sample_rate(13), 0},
        {"DTS SFREQ 13", dts_sample_rate(13), 48000},
        {"DTS SFREQ 4 (invalid)", dts_sample_rate(4), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rate, c.expected) << c.what;
}
