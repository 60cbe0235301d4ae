#include "author/index_bdmv.h"

#include "author/byte_writer.h"
#include "author/clip_writer.h"
#include "common/error.h"

#include <initializer_list>

namespace velmora {

namespace {

// HDMV object references: object_type 1 in the top two bits.
constexpr uint32_t hdmv_object = 0x40000000;
// playback_type 1 (interactive) of the top menu's HDMV object.
constexpr uint32_t hdmv_interactive = 0x40000000;

// The fixed extension data block ("IDEX"); only its surroundings depend on N.
void put_index_extension(ByteWriter& w)
{
    const size_t start = w.size();
    w.text("IDEX");
    w.be32(0);
    w.be32(354); // where the playlist table starts, from the start of the block
    w.be32(0);
    w.zeros(24);
    w.be32(310); // length of the rest of the block
    w.be32(0x10130001);
    w.text("QV 2.0.0.0");
    w.zeros(22);
    for (uint8_t b : std::initializer_list<uint8_t>{0x00, 0x06, 0xFF, 0xFF, 0x42, 0x20, 0x07, 0x08, 0x08, 0x00})
        w.u8(b);
    w.text("TS");
    for (uint8_t b : std::initializer_list<uint8_t>{0x00, 0x90, 0x0A})
        w.u8(b);
    w.text("QV 2.0.0.0");
    w.zeros(354 - (w.size() - start));
}

} // namespace

std::vector<uint8_t> build_index_bdmv(int title_count)
{
    if (title_count < 1 || title_count > max_title_count)
        throw Error("title count out of range");
    const auto n = uint32_t(title_count);
    ByteWriter w;
    w.text("INDX0200");
    w.be32(78); // Indexes start address
    const size_t extension_address = w.size();
    w.be32(0); // ExtensionData start address, patched below
    w.zeros(24);

    auto app_info = w.open(); // AppInfoBDMV
    w.u8(0x00);               // output mode preference, stereoscopic flag
    w.u8(0x00);               // video format, frame rate
    w.text("QUORVAN");        // content provider user data
    w.zeros(25);
    w.close(app_info);

    auto indexes = w.open();
    w.be32(hdmv_object); // FirstPlayback: HDMV, movie, object 0
    w.be32(0);
    w.be32(0);
    w.be32(hdmv_object); // TopMenu: HDMV, interactive, object 0
    w.be32(hdmv_interactive);
    w.be16(0);
    w.be32(n); // TopMenu's last reserved bytes, then number_of_Titles
    for (uint32_t i = 0; i < n; ++i) {
        w.be32(hdmv_object); // access type 0
        w.be32(i);           // playback type movie, movie object i
        w.be32(0);
    }
    w.close(indexes);

    w.patch_here(extension_address);
    auto extension = w.open();
    w.be32(24); // data block start address
    w.zeros(3);
    w.u8(1);              // number of extension data entries
    w.be16(0x1000);       // ID1
    w.be16(0x0100);       // ID2
    w.be32(24);           // entry start address, from the length field
    w.be32(372 + 10 * n); // entry length
    put_index_extension(w);
    auto playlists = w.open();
    for (uint8_t b : std::initializer_list<uint8_t>{0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})
        w.u8(b);
    w.be32(n);
    for (uint32_t j = 0; j < n; ++j) {
        w.text(five_digits(int(j)));
        w.u8(0x01);
        w.be32(j);
    }
    w.close(playlists);
    w.close(extension);
    return w.take();
}

void write_index_bdmv(const std::filesystem::path& path, int title_count)
{
    write_file(path, build_index_bdmv(title_count), "create index.bdmv error");
}

} // namespace velmora
