/*
 * Checks where the AC-3 and DTS sync searches land in short hand-made buffers, and what two DTS
 * rate codes give.
 */
#include "demux/audio_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace velmora;

TEST(AudioSync, FindsTheFirstWholeSyncWordAtOrAfterTheStart)
{
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* name;
        Bytes bytes;
        size_t from;
        // Both searches run on the same bytes, so each row also shows that one kind of sync word
        // is not taken for the other. None found is the buffer's size even when the search starts
        // later: two bytes searched from 7 give 2.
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
