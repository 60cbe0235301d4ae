#include "author/movie_object_bdmv.h"

#include "author/byte_writer.h"
#include "author/index_bdmv.h"
#include "common/error.h"

namespace velmora {

namespace {

// resume_intention_flag 1, menu call and title search allowed.
constexpr uint32_t terminal_info = 0x8000;

// HDMV navigation command "PlayPL p": operand count 1, group branch,
// sub-group play, immediate destination operand, branch option play playlist.
void put_play_playlist(ByteWriter& w, uint32_t playlist)
{
    w.be32(0x22800000);
    w.be32(playlist); // destination operand
    w.be32(0);        // source operand
}

} // namespace

std::vector<uint8_t> build_movie_object_bdmv(int title_count)
{
    if (title_count < 1 || title_count > max_title_count)
        throw Error("title count out of range");
    const auto n = uint32_t(title_count);
    ByteWriter w;
    w.text("MOBJ0100");
    w.be32(0); // no ExtensionData
    w.zeros(28);
    auto objects = w.open();
    w.be32(0);
    w.be16(n);             // number of movie objects
    w.be16(terminal_info); // object 0 plays every title in order
    w.be16(n);
    for (uint32_t p = 0; p < n; ++p)
        put_play_playlist(w, p);
    for (uint32_t m = 1; m < n; ++m) {
        w.be16(terminal_info);
        w.be16(1);
        put_play_playlist(w, m);
    }
    w.close(objects);
    return w.take();
}

void write_movie_object_bdmv(const std::filesystem::path& path, int title_count)
{
    write_file(path, build_movie_object_bdmv(title_count), "create MovieObject.bdmv error");
}

} // namespace velmora
