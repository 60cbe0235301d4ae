// The one rate of --fit-disc.

#include "author/disc_fit.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(DiscFit, TheVideoTakesWhatTheOtherStreamsLeave)
{
    // Two hours of film with 640 kbit/s of audio on a BD-25.
    TitleSize film;
    film.seconds = 7200;
    film.encoded = true;
    film.pictures = 7200 * 24;
    film.other_bytes = 640000 / 8 * 7200;
    film.other_packets = 7200 * 31;
    const uint64_t bd25 = 25025314816ull;
    const int64_t rate = fit_video_rate(bd25, {film});
    // What the disc then holds: the streams as the muxer writes them.
    const double video = double(stream_file_bytes(double(rate) / 8 * 7200, film.pictures));
    const double audio = double(stream_file_bytes(double(film.other_bytes), double(film.other_packets)));
    const double total = video + audio;
    EXPECT_LT(total, 0.99 * double(bd25));
    EXPECT_GT(total, 0.98 * double(bd25));

    // A title copied as it is takes its share first; a second film halves the rate.
    TitleSize copied;
    copied.seconds = 600;
    copied.copied_bytes = 5000000000;
    EXPECT_LT(fit_video_rate(bd25, {film, copied}), rate);
    TitleSize mute = film;
    mute.other_bytes = mute.other_packets = 0;
    const int64_t alone = fit_video_rate(bd25, {mute});
    EXPECT_NEAR(double(fit_video_rate(bd25, {mute, mute})), double(alone) / 2, double(alone) * 0.01);
    // Short video on a large disc: at most what a disc's video averages.
    TitleSize clip = film;
    clip.seconds = 60;
    clip.pictures = 60 * 24;
    EXPECT_EQ(fit_video_rate(bd25, {clip}), kMaxFitRate);
    // Audio that fills the disc alone leaves nothing.
    TitleSize loud = film;
    loud.other_bytes = bd25;
    EXPECT_EQ(fit_video_rate(bd25, {loud}), 0);
    EXPECT_EQ(fit_video_rate(bd25, {copied}), 0); // nothing to encode
}

} // namespace
} // namespace velmora
