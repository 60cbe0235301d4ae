#pragma once
// Reads the bits of a byte range, most significant first, as the codec
// headers are written (ISO/IEC 13818-2, ITU-T H.264, ATSC A/52, ETSI TS 102 114).
// Bits past the end read as 0 and set overrun(); it never reads outside the range.

#include <cstddef>
#include <cstdint>

namespace velmora {

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(size ? data : nullptr), size_(data ? size : 0) {}

    uint32_t read_bits(int count); // count 0..32
    bool read_flag() { return read_bits(1) != 0; }
    uint32_t read_ue(); // unsigned Exp-Golomb
    int32_t read_se();  // signed Exp-Golomb
    // Moves on; a position beyond the end sets overrun().
    void skip_bits(size_t count);

    size_t bit_pos() const { return bit_; }
    void seek_bits(size_t bit) { bit_ = bit; }
    bool overrun() const { return overrun_; }
    void set_overrun() { overrun_ = true; }

    // `count` bits at bit `bit` without moving the read position; false from
    // has_bits when any of them lies past the end.
    uint32_t bits_at(size_t bit, int count) const;
    bool has_bits(size_t bit, int count) const
    {
        return bit <= size_ * 8 && size_t(count < 0 ? 0 : count) <= size_ * 8 - bit;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t bit_ = 0;
    bool overrun_ = false;
};

} // namespace velmora
