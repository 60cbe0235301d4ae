#pragma once
// DVB subtitle decoder (ETSI EN 300 743): the segments of one display set
// (page composition, region composition, CLUT definition, object data,
// display definition, end of display set) applied to the page state that
// lasts across display sets, and the page they leave on screen.
//
// The state follows the standard: a mode change starts a new epoch (every
// region, CLUT and object is forgotten), an acquisition point starts one
// only while nothing was acquired yet, a normal case updates what the
// epoch holds. Regions, CLUTs and objects whose version did not change are
// kept as they are. A damaged display set is left out whole: the state is
// that of the set before it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::dvb {

// One CLUT entry as the standard carries it: Y, Cr, Cb and T, where T 0 is
// opaque and 255 fully transparent (a Y of 0 is fully transparent too).
struct ClutEntry {
    uint8_t y = 0, cr = 128, cb = 128, t = 255;
    bool operator==(const ClutEntry&) const = default;
};

struct Clut {
    int version = -1;
    std::array<ClutEntry, 4> two;
    std::array<ClutEntry, 16> four;
    std::array<ClutEntry, 256> eight;
};
// The default CLUTs of the standard, in Y/Cr/Cb/T.
Clut default_clut();

// Where a line of a region was drawn on since the region was filled, [from,
// to) (from >= to: nowhere); the rest of the line is its background.
struct DrawnSpan {
    int from = 0, to = 0;
};

// The pixels of a region as entries of its palette, shared by the decoder's
// state and the pages that show them. A line has pixels of its own once it
// is drawn on (a region as large as the display costs its lines, not its
// pixels, until then); what reads them takes the background of each line
// whole and looks at its drawn span alone.
struct RegionBitmap {
    std::vector<std::vector<uint8_t>> lines; // one a line: its pixels, or none while it is all background
    uint8_t background = 0;                  // what the region was filled with
    std::vector<DrawnSpan> drawn;            // one a line; none: every line drawn whole
};

// A region of the page at its place on the display: its pixels as entries
// of its palette (the CLUT table of its depth).
struct ShownRegion {
    int region_id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::shared_ptr<const RegionBitmap> bitmap;
    std::vector<ClutEntry> palette; // 4, 16 or 256 entries
};

// The page a display set leaves on screen.
struct Page {
    uint64_t pts = 0;            // 90 kHz, of the PES packet
    int time_out = 0;            // seconds the page stays without a new one
    int64_t time_out_ticks = -1; // the same in 90 kHz ticks where it is finer (-1: time_out counts)
    bool changed = false;        // false: the same page again (a repetition)
    int display_width = 720, display_height = 576;
    std::vector<ShownRegion> regions; // empty: nothing is shown
};

struct DecodeResult {
    std::optional<Page> page;       // a page composition came
    std::string warning;            // why the display set was left out, or empty
    bool character_objects = false; // it held objects coded as characters, not shown
};

class SubtitleDecoder {
public:
    // The page ids of the subtitling descriptor; -1 takes the first page
    // that composes a page.
    explicit SubtitleDecoder(int composition_page_id = -1, int ancillary_page_id = -1);

    // One PES_data_field (data_identifier 0x20, subtitle_stream_id 0, the
    // segments) with the PES packet's PTS: one display set.
    DecodeResult decode(const uint8_t* data, size_t size, uint64_t pts);

private:
    struct ObjectRef {
        int object_id = 0;
        int type = 0;
        int x = 0, y = 0;
    };
    struct Region {
        int version = -1;
        int width = 0, height = 0;
        int depth = 8; // bits per pixel: 2, 4 or 8
        int clut_id = 0;
        bool fill = false;
        int fill_code8 = 0, fill_code4 = 0, fill_code2 = 0;
        // Shared with the state before the display set, and with pages:
        // copied when it is drawn on.
        std::shared_ptr<RegionBitmap> bitmap;
        std::vector<ObjectRef> objects;
    };
    struct PageRegion {
        int region_id = 0;
        int x = 0, y = 0;
    };
    struct State {
        bool acquired = false;
        int page_version = -1;
        int time_out = 0;
        std::vector<PageRegion> page_regions;
        std::map<int, Region> regions;
        std::map<int, Clut> cluts;
        int dds_version = -1;
        int display_width = 720, display_height = 576;
        int window_x = 0, window_y = 0;
    };
    class Reader;

    void page_composition(State& s, Reader& r, bool& shown, bool& changed, bool& skip);
    void region_composition(State& s, Reader& r, bool& changed);
    void clut_definition(State& s, Reader& r, bool& changed);
    void object_data(State& s, Reader& r, bool& changed, bool& characters);
    void display_definition(State& s, Reader& r, bool& changed);
    Page page_of(const State& s, uint64_t pts) const;

    int composition_page_;
    int ancillary_page_;
    State state_;
};

} // namespace velmora::dvb
