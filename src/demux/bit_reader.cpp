/*
 * Every read goes through bits_at, which leaves the position alone; read_bits adds the movement
 * and the overrun flag, which stays set, and the Exp-Golomb readers build on that.
 */
#include "demux/bit_reader.h"

#include <algorithm>

namespace velmora {

uint32_t BitReader::read_bits(int count)
{
    const uint32_t v = bits_at(bit_, count);
    // Checked before bit_ moves, since has_bits measures from the start of this read.
    if (!has_bits(bit_, std::clamp(count, 0, 32)))
        overrun_ = true;
    bit_ += size_t(std::clamp(count, 0, 32));
    return v;
}

uint32_t BitReader::bits_at(size_t bit, int count) const
{
    count = std::clamp(count, 0, 32);
    uint32_t v = 0;
    const size_t total = size_ * 8;
    for (int i = 0; i < count; ++i, ++bit) {
        const uint32_t b = bit < total ? (data_[bit / 8] >> (7 - bit % 8)) & 1 : 0;
        v = (v << 1) | b;
    }
    return v;
}

uint32_t BitReader::read_ue()
{
    int leading_zeros = 0;
    while (read_bits(1) == 0) {
        // Past the end every bit is 0; a code of more than 32 bits is not a
        // valid value either.
        if (overrun_ || ++leading_zeros > 31) {
            overrun_ = true;
            return 0;
        }
    }
    // The loop has already consumed the marker 1: 00101 gives two zeros, then 4 - 1 + 1 = 4.
    return uint32_t((uint64_t(1) << leading_zeros) - 1 + read_bits(leading_zeros));
}

int32_t BitReader::read_se()
{
    const uint32_t k = read_ue();
    // Odd codes are positive: 1, 2, 3, 4 become 1, -1, 2, -2.
    return (k & 1) ? int32_t((uint64_t(k) + 1) / 2) : -int32_t(k / 2);
}

void BitReader::skip_bits(size_t count)
{
    bit_ += count;
    overrun_ = overrun_ || bit_ > size_ * 8;
}

} // namespace velmora
