#pragma once
// Hand-made transport streams for the cases encoders never produce: garbage
// before the first sync byte, clock wraps, tables over several packets.

#include "common/clock.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmora::testing {

using Bytes = std::vector<uint8_t>;

// 27 MHz value of a 90 kHz base and an extension.
inline uint64_t pcr_of(uint64_t base, unsigned extension = 0) { return base * 300 + extension; }

struct PacketSpec {
    uint16_t pid = 0x1FFF;
    bool unit_start = false;
    bool priority = false;
    uint8_t continuity = 0;
    std::optional<uint64_t> pcr;          // adds an adaptation field with the PCR
    std::optional<int> adaptation_length; // an adaptation field of this length (stuffing)
    Bytes payload;                        // padded with 0xFF stuffing in the adaptation field
};

// One 188-byte packet. The payload is cut to what fits.
inline Bytes make_packet(const PacketSpec& s)
{
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = uint8_t((s.unit_start ? 0x40 : 0) | (s.priority ? 0x20 : 0) | ((s.pid >> 8) & 0x1F));
    p[2] = uint8_t(s.pid);
    size_t at = 4;
    const bool has_af = s.pcr || s.adaptation_length || s.payload.size() < 184;
    int af_length = 0;
    if (has_af) {
        int needed = s.pcr ? 7 : (s.payload.size() < 183 ? 1 : 0);
        if (s.adaptation_length)
            af_length = *s.adaptation_length;
        else
            af_length = std::max<int>(needed, 183 - int(s.payload.size()));
        if (s.payload.empty() && !s.adaptation_length)
            af_length = 183;
        p[4] = uint8_t(af_length);
        if (af_length > 0) {
            p[5] = s.pcr ? 0x10 : 0x00;
            if (s.pcr)
                velmora::clock::put_pcr(p.data() + 6, *s.pcr);
        }
        at = 5 + size_t(af_length);
    }
    const bool has_payload = !s.payload.empty() && at < 188;
    p[3] = uint8_t((has_af ? 0x20 : 0) | (has_payload ? 0x10 : 0) | (s.continuity & 0x0F));
    for (size_t i = 0; has_payload && i < s.payload.size() && at + i < 188; ++i)
        p[at + i] = s.payload[i];
    return p;
}

inline uint32_t crc32_mpeg(const uint8_t* d, size_t n)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(d[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// A PSI section: table_id, section_length, the 5 bytes after it, the body and the CRC.
inline Bytes make_section(uint8_t table_id, uint16_t id, const Bytes& body)
{
    // Reserved first: GCC 12 at -O3 warns falsely (-Warray-bounds) when a small braced vector grows.
    Bytes s;
    s.reserve(8 + body.size() + 4);
    s = {table_id, 0, 0, uint8_t(id >> 8), uint8_t(id), 0xC1, 0x00, 0x00};
    s.insert(s.end(), body.begin(), body.end());
    const size_t length = s.size() - 3 + 4;
    s[1] = uint8_t(0xB0 | (length >> 8));
    s[2] = uint8_t(length);
    const uint32_t crc = crc32_mpeg(s.data(), s.size());
    for (int k = 3; k >= 0; --k)
        s.push_back(uint8_t(crc >> (8 * k)));
    return s;
}

struct PatProgram {
    uint16_t number;
    uint16_t pid;
};

inline Bytes make_pat(const std::vector<PatProgram>& programs)
{
    Bytes body;
    for (const auto& p : programs) {
        body.push_back(uint8_t(p.number >> 8));
        body.push_back(uint8_t(p.number));
        body.push_back(uint8_t(0xE0 | (p.pid >> 8)));
        body.push_back(uint8_t(p.pid));
    }
    return make_section(0x00, 1, body);
}

struct PmtStream {
    uint8_t stream_type;
    uint16_t pid;
    Bytes descriptors;
};

inline Bytes make_pmt(uint16_t pcr_pid, const Bytes& program_descriptors, const std::vector<PmtStream>& streams)
{
    Bytes body = {uint8_t(0xE0 | (pcr_pid >> 8)), uint8_t(pcr_pid), uint8_t(0xF0 | (program_descriptors.size() >> 8)),
                  uint8_t(program_descriptors.size())};
    body.insert(body.end(), program_descriptors.begin(), program_descriptors.end());
    for (const auto& s : streams) {
        body.push_back(s.stream_type);
        body.push_back(uint8_t(0xE0 | (s.pid >> 8)));
        body.push_back(uint8_t(s.pid));
        body.push_back(uint8_t(0xF0 | (s.descriptors.size() >> 8)));
        body.push_back(uint8_t(s.descriptors.size()));
        body.insert(body.end(), s.descriptors.begin(), s.descriptors.end());
    }
    return make_section(0x02, 1, body);
}

inline void put_timestamp(Bytes& b, uint8_t marker, uint64_t ts)
{
    b.push_back(uint8_t(marker << 4 | ((ts >> 29) & 0x0E) | 1));
    b.push_back(uint8_t(ts >> 22));
    b.push_back(uint8_t(((ts >> 14) & 0xFE) | 1));
    b.push_back(uint8_t(ts >> 7));
    b.push_back(uint8_t(((ts << 1) & 0xFE) | 1));
}

// A PES packet; packet_length -1 computes it, 0 leaves it unbounded.
inline Bytes make_pes(uint8_t stream_id, std::optional<uint64_t> pts, const Bytes& es, int packet_length = -1)
{
    Bytes b = {0, 0, 1, stream_id, 0, 0, 0x80, uint8_t(pts ? 0x80 : 0x00), uint8_t(pts ? 5 : 0)};
    if (pts)
        put_timestamp(b, 2, *pts);
    b.insert(b.end(), es.begin(), es.end());
    const size_t length = packet_length < 0 ? b.size() - 6 : size_t(packet_length);
    b[4] = uint8_t(length >> 8);
    b[5] = uint8_t(length);
    return b;
}

// Cuts a section into packets: pointer_field 0 in the first.
inline std::vector<Bytes> packetize_section(uint16_t pid, const Bytes& section, uint8_t& cc)
{
    std::vector<Bytes> out;
    Bytes rest = section;
    rest.insert(rest.begin(), 0x00); // pointer_field
    bool first = true;
    while (!rest.empty()) {
        PacketSpec s;
        s.pid = pid;
        s.unit_start = first;
        s.continuity = cc++;
        const size_t n = std::min<size_t>(184, rest.size());
        s.payload.assign(rest.begin(), rest.begin() + std::ptrdiff_t(n));
        if (n < 184) { // pad sections with 0xFF in the payload, as muxers do
            s.payload.resize(184, 0xFF);
        }
        rest.erase(rest.begin(), rest.begin() + std::ptrdiff_t(n));
        out.push_back(make_packet(s));
        first = false;
    }
    return out;
}

// Cuts a PES packet into transport packets; the first may carry a PCR.
inline std::vector<Bytes> packetize_pes(uint16_t pid, const Bytes& pes, uint8_t& cc,
                                        std::optional<uint64_t> pcr = std::nullopt, bool priority = false)
{
    std::vector<Bytes> out;
    size_t at = 0;
    bool first = true;
    while (at < pes.size()) {
        PacketSpec s;
        s.pid = pid;
        s.unit_start = first;
        s.priority = priority;
        s.continuity = cc++;
        if (first && pcr)
            s.pcr = pcr;
        const size_t room = (first && pcr) ? 176 : 184;
        const size_t n = std::min(room, pes.size() - at);
        s.payload.assign(pes.begin() + std::ptrdiff_t(at), pes.begin() + std::ptrdiff_t(at + n));
        at += n;
        out.push_back(make_packet(s));
        first = false;
    }
    return out;
}

// Collects packets and writes them as 188- or 192-byte packets.
struct TsFile {
    std::vector<Bytes> packets;
    Bytes leading_garbage;

    void add(const Bytes& p) { packets.push_back(p); }
    void add(const std::vector<Bytes>& ps) { packets.insert(packets.end(), ps.begin(), ps.end()); }

    Bytes bytes(bool m2ts = false) const
    {
        Bytes out = leading_garbage;
        uint32_t ats = 0;
        for (const Bytes& p : packets) {
            if (m2ts) {
                out.push_back(uint8_t(ats >> 24 & 0x3F));
                out.push_back(uint8_t(ats >> 16));
                out.push_back(uint8_t(ats >> 8));
                out.push_back(uint8_t(ats));
                ats += 1000;
            }
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    }
};

// Writes bytes into this test program's own temporary folder, which is
// removed when the program ends.
inline std::filesystem::path write_temp(const std::string& name, const Bytes& bytes)
{
    struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("velmora-test-" + std::to_string(::getpid()));
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Folder folder;
    std::filesystem::create_directories(folder.path);
    const auto path = folder.path / name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (!bytes.empty()) // an empty vector's data() may be null, which fwrite must not get
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

} // namespace velmora::testing
