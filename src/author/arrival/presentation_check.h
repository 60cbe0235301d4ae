#pragma once
// What a player checks of the presentation times of the first video stream,
// as the muxer writes them: decode times that rise, no picture presented
// before it is decoded, and every step between two presentation times a
// whole number of fields of the stream's frame rate. The same rules as `check` holds the disc to.

#include <cstdint>
#include <optional>
#include <queue>
#include <vector>

namespace velmora::arrival {

class PresentationCheck {
public:
    // One frame in 90 kHz ticks (disc_timing::frame_ticks); 0 leaves the
    // grid unchecked.
    void set_frame(double ticks, double unnamed = 0)
    {
        frame_ = ticks;
        unnamed_ = unnamed;
    }
    // A picture's times on the output clock (33-bit).
    void add(uint64_t pts, std::optional<uint64_t> dts);
    // Looks at the pictures still in the reorder window.
    void finish();

    struct Fault {
        uint64_t count = 0;
        int64_t first_at = 0; // 90 kHz, unwrapped
        int64_t first_step = 0;
    };
    const Fault& before_decode() const { return before_decode_; }
    const Fault& decode_back() const { return decode_back_; }
    // Steps off the grid, unless every step is on the grid of the rate the
    // clip cannot name (disc_timing::unnamed_frame_ticks).
    const Fault& off_grid() const { return unnamed_ > 0 && off_unnamed_ == 0 ? on_grid_ : off_grid_; }
    double frame() const { return frame_; }

private:
    // Presentation times come in decode order; this many in a row are
    // enough to sort them (a stream reorders by a few pictures).
    static constexpr size_t kWindow = 32;
    void step_to(int64_t pts);

    double frame_ = 0;
    double unnamed_ = 0;
    uint64_t off_unnamed_ = 0;
    Fault on_grid_;
    int64_t latest_ = -1; // the latest PTS added, unwrapped
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> window_;
    int64_t last_shown_ = -1;
    int64_t last_decode_ = -1; // 33-bit
    Fault before_decode_, decode_back_, off_grid_;
};

} // namespace velmora::arrival
