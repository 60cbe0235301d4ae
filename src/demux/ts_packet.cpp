/*
 * Builds packets from scratch or from checked input bytes, and reads the clock only where the
 * packet carries one.
 */
#include "demux/ts_packet.h"

#include "common/clock.h"
#include "common/error.h"

#include <cstring>

namespace velmora {

TsPacket::TsPacket()
{
    bytes.fill(0xFF);
    bytes[0] = kSyncByte;
    bytes[1] = 0x1F;
    bytes[2] = 0xFF;
    bytes[3] = 0x10;
}

TsPacket::TsPacket(const uint8_t* data, int length)
{
    if (length <= 0)
        throw Error("null packet");
    if (length < kTsPacketSize)
        throw Error("small packet");
    // Tested after the lengths, so data is first read once a whole packet is there.
    if (data[0] != kSyncByte)
        throw Error("sync byte missing");
    std::memcpy(bytes.data(), data, kTsPacketSize);
}

TsPacket TsPacket::pcr_only(uint16_t pid, uint8_t continuity_counter, uint64_t pcr)
{
    TsPacket p;
    p.set_pid(pid);
    p.bytes[3] = 0x20; // adaptation field only
    p.set_continuity_counter(continuity_counter);
    // The length byte excludes itself: 4 + 1 + 183 = 188, so no payload remains.
    p.bytes[4] = 183;
    p.bytes[5] = 0x10; // PCR_flag
    // Bytes after the clock keep the constructor's 0xFF as stuffing.
    clock::put_pcr(&p.bytes[6], pcr);
    return p;
}

uint64_t TsPacket::pcr() const
{
    if (!has_pcr())
        throw Error("PCR not present in this packet");
    return packet_pcr(bytes.data());
}

} // namespace velmora
