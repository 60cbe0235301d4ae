/*
 * Unpacks a zlib stream in memory and returns nothing at all if any part of it is malformed, cut
 * short, larger than the caller's limit or fails its checksum. zlib_inflate checks the two header
 * bytes, then goes through the blocks until one is marked last. A stored block is copied; a
 * compressed one first gets its two Huffman codes, fixed or read from the stream, and then
 * inflate_codes turns symbols into bytes. One bit reader and one output vector serve the whole
 * stream, so the reads must keep the stream's order and a match can reach back into earlier
 * blocks.
 */
#include "demux/inflate.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace velmora {

namespace {

// Bits are taken from the low end of each byte first (RFC 1951, 3.1.1).
class BitReader {
public:
    // The bytes are not copied, so the buffer must outlive the reader.
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Asking for 0 bits succeeds with 0 and reads nothing, which the length and distance codes
    // without extra bits rely on. The largest request here is 13 bits, so the 32-bit store has
    // room for the byte loaded on top.
    std::optional<uint32_t> take(int n)
    {
        while (count_ < n) {
            if (at_ >= size_)
                return std::nullopt;
            bits_ |= uint32_t(data_[at_++]) << count_;
            count_ += 8;
        }
        // A first byte of 0x05 gives take(1) = 1 and then take(2) = 2: the last block, with
        // dynamic codes.
        const uint32_t v = bits_ & ((uint32_t(1) << n) - 1);
        bits_ >>= n;
        count_ -= n;
        return v;
    }
    // Drops the rest of the current byte; whole bytes taken ahead go back.
    void align()
    {
        at_ -= size_t(count_ / 8);
        bits_ = 0;
        count_ = 0;
    }
    // Reads past the bit store, so align() must come first or bits still held would be skipped now
    // and returned later.
    std::optional<uint8_t> byte()
    {
        if (at_ >= size_)
            return std::nullopt;
        return data_[at_++];
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    uint32_t bits_ = 0;
    int count_ = 0;
};

constexpr int kMaxBits = 15;

// A canonical Huffman code: how many codes of each length, and the symbols
// in code order.
struct Code {
    // counts[0] holds the symbols without a code; the loops over lengths start at 1 and ignore it.
    std::array<uint16_t, kMaxBits + 1> counts{};
    std::vector<uint16_t> symbols;
};

// False for an over-subscribed set of lengths. An incomplete one is taken:
// its missing codes fail when they are met.
bool build(Code& code, const uint8_t* lengths, int n)
{
    // Lengths index counts directly and must not exceed 15. Both sources keep to that: 3-bit
    // fields, and symbols below 16.
    code.counts.fill(0);
    for (int s = 0; s < n; ++s)
        ++code.counts[lengths[s]];
    // left is the number of codes still free at each length; it doubles with every added bit.
    // Three codes of length 1 give 2 - 3 = -1 and are refused, two give 0 and fill the set.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left = 2 * left - code.counts[len];
        if (left < 0)
            return false;
    }
    // offsets[len] is where the symbols of that length begin, and the extra last element ends up
    // as the total. Lengths {2, 1, 2} give the symbols 1, 0, 2: shorter codes first, then by
    // symbol number.
    std::array<uint16_t, kMaxBits + 2> offsets{};
    for (int len = 1; len <= kMaxBits; ++len)
        offsets[len + 1] = uint16_t(offsets[len] + code.counts[len]);
    code.symbols.assign(size_t(offsets[kMaxBits + 1]), 0);
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0)
            code.symbols[offsets[lengths[s]]++] = uint16_t(s);
    return true;
}

// The next symbol, or -1 at the end of the input or on a code the set lacks.
int decode(BitReader& in, const Code& code)
{
    // Huffman codes arrive with their top bit first, so each bit is appended at the low end. first
    // is the lowest code of the current length and index the place of its symbol. With lengths {2,
    // 1, 2}, bits 1 and 1 give value 3 at length 2, where first is 2 and index 1: symbols[2],
    // which is symbol 2.
    int value = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        const auto bit = in.take(1);
        if (!bit)
            return -1;
        value |= int(*bit);
        const int count = code.counts[len];
        if (value - first < count)
            return code.symbols[size_t(index + value - first)];
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return -1;
}

// Indexed by symbol - 257. Symbol 266 gives index 9: base 13 and one extra bit, so a length of 13
// or 14.
constexpr uint16_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance symbol 4 has base 5 and one extra bit, so a distance of 5 or 6.
constexpr uint16_t kDistanceBase[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// One block's symbols up to its end code, with the two codes given.
bool inflate_codes(BitReader& in, const Code& literals, const Code& distances, std::vector<uint8_t>& out, size_t limit)
{
    for (;;) {
        const int symbol = decode(in, literals);
        if (symbol < 0)
            return false;
        if (symbol < 256) {
            // Testing before each append keeps out.size() at or below limit, so limit - out.size()
            // can't wrap further down.
            if (out.size() >= limit)
                return false;
            out.push_back(uint8_t(symbol));
            continue;
        }
        if (symbol == 256)
            return true;
        const int l = symbol - 257;
        // The fixed code also assigns codes to symbols 286 and 287, which have no entry in the
        // length tables.
        if (l >= 29)
            return false;
        // The stream's order is length extra bits, distance symbol, distance extra bits; swapping
        // these reads would misread the rest of the block.
        const auto length_extra = in.take(kLengthExtra[l]);
        const int d = decode(in, distances);
        if (!length_extra || d < 0 || d >= 30)
            return false;
        const auto distance_extra = in.take(kDistanceExtra[d]);
        if (!distance_extra)
            return false;
        const size_t length = kLengthBase[l] + *length_extra;
        const size_t distance = kDistanceBase[d] + *distance_extra;
        // A distance may reach back to the first byte of output but not before it. A distance of 1
        // with length 5 repeats the last byte five times.
        if (distance > out.size() || length > limit - out.size())
            return false;
        // The copy may overlap what it writes (a run): byte by byte.
        for (size_t k = 0, from = out.size() - distance; k < length; ++k)
            out.push_back(out[from + k]);
    }
}

bool inflate_stored(BitReader& in, std::vector<uint8_t>& out, size_t limit)
{
    in.align();
    uint8_t h[4];
    for (uint8_t& b : h) {
        const auto v = in.byte();
        if (!v)
            return false;
        b = *v;
    }
    // Both are little-endian: 05 00 FA FF is length 5 with complement 0xFFFA. A length of 0 is
    // valid and adds nothing.
    const unsigned length = h[0] | (h[1] << 8), complement = h[2] | (h[3] << 8);
    if ((length ^ 0xFFFF) != complement || length > limit - out.size())
        return false;
    for (unsigned k = 0; k < length; ++k) {
        const auto v = in.byte();
        if (!v)
            return false;
        out.push_back(*v);
    }
    return true;
}

bool fixed_codes(Code& literals, Code& distances)
{
    uint8_t lengths[288];
    // These lengths fill the code space exactly. The 30 distances of 5 bits leave two of 32 codes
    // unassigned, and decode returns -1 on those.
    for (int s = 0; s < 288; ++s)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    uint8_t distance_lengths[30];
    std::fill(std::begin(distance_lengths), std::end(distance_lengths), uint8_t(5));
    return build(literals, lengths, 288) && build(distances, distance_lengths, 30);
}

bool dynamic_codes(BitReader& in, Code& literals, Code& distances)
{
    // The three fields are read in the order they are declared.
    const auto hlit = in.take(5), hdist = in.take(5), hclen = in.take(4);
    if (!hlit || !hdist || !hclen)
        return false;
    const int n_literals = int(*hlit) + 257, n_distances = int(*hdist) + 1, n_lengths = int(*hclen) + 4;
    // The counts could reach 288 and 32; this bound keeps every write inside lengths[286 + 30].
    if (n_literals > 286 || n_distances > 30)
        return false;
    // The lengths come in this order so that rarely used ones at the end can be left out; those
    // stay 0, meaning no code.
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t code_lengths[19] = {};
    for (int k = 0; k < n_lengths; ++k) {
        const auto v = in.take(3);
        if (!v)
            return false;
        code_lengths[kOrder[k]] = uint8_t(*v);
    }
    Code length_code;
    if (!build(length_code, code_lengths, 19))
        return false;
    // Literal and distance lengths form one sequence, and a repeat may run from the first group
    // into the second.
    uint8_t lengths[286 + 30] = {};
    for (int at = 0; at < n_literals + n_distances;) {
        const int symbol = decode(in, length_code);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[at++] = uint8_t(symbol);
            continue;
        }
        uint8_t value = 0;
        std::optional<uint32_t> repeat;
        // Symbol 16 repeats the previous length 3 to 6 times. 17 and 18 write zeros, 3 to 10 and
        // 11 to 138 of them.
        if (symbol == 16) {
            if (at == 0)
                return false; // nothing to repeat
            value = lengths[at - 1];
            repeat = in.take(2);
            if (repeat)
                *repeat += 3;
        } else if (symbol == 17) {
            repeat = in.take(3);
            if (repeat)
                *repeat += 3;
        } else {
            repeat = in.take(7);
            if (repeat)
                *repeat += 11;
        }
        if (!repeat || at + int(*repeat) > n_literals + n_distances)
            return false;
        for (uint32_t k = 0; k < *repeat; ++k)
            lengths[at++] = value;
    }
    // A block without its end code could not end.
    if (lengths[256] == 0)
        return false;
    // The distance lengths follow directly after the n_literals actually sent, not after the
    // array's 286 places.
    return build(literals, lengths, n_literals) && build(distances, lengths + n_literals, n_distances);
}

// Reducing at each byte keeps both sums below 65521, so nothing overflows. The single byte 0x61
// gives a = b = 98, or 0x00620062; empty input gives 1.
uint32_t adler32(const std::vector<uint8_t>& bytes)
{
    uint32_t a = 1, b = 0;
    for (uint8_t v : bytes) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

} // namespace

// The shortest input accepted is the 2-byte header plus the 4-byte checksum. A header of 78 9C
// passes: method 8, window 7, and 0x789C = 30876 = 31 * 996.
std::optional<std::vector<uint8_t>> zlib_inflate(const uint8_t* data, size_t size, size_t limit)
{
    // CMF and FLG: deflate with a window of at most 32 KiB, no preset dictionary.
    if (size < 6 || (data[0] & 0x0F) != 8 || (data[0] >> 4) > 7 || ((data[0] << 8) | data[1]) % 31 != 0 ||
        (data[1] & 0x20))
        return std::nullopt;
    BitReader in(data + 2, size - 2);
    std::vector<uint8_t> out;
    for (bool last = false; !last;) {
        const auto final_bit = in.take(1), type = in.take(2);
        if (!final_bit || !type)
            return std::nullopt;
        last = *final_bit;
        // Block type 3 matches neither branch and so fails here.
        bool ok = false;
        if (*type == 0) {
            ok = inflate_stored(in, out, limit);
        } else if (*type == 1 || *type == 2) {
            // Codes belong to one block and are built afresh, while out carries on across blocks.
            Code literals, distances;
            ok = (*type == 1 ? fixed_codes(literals, distances) : dynamic_codes(in, literals, distances)) &&
                 inflate_codes(in, literals, distances, out, limit);
        }
        if (!ok)
            return std::nullopt;
    }
    // The checksum starts on a byte boundary and is stored with its high byte first, unlike the
    // lengths of a stored block. Bytes after it are not looked at.
    in.align();
    uint32_t check = 0;
    for (int k = 0; k < 4; ++k) {
        const auto v = in.byte();
        if (!v)
            return std::nullopt;
        check = (check << 8) | *v;
    }
    if (check != adler32(out))
        return std::nullopt;
    return out;
}

} // namespace velmora
