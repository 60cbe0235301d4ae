/*
 * Checks how a work folder's path is derived from an image path, and how a label is cut to 30
 * characters.
 */
#include "job/work_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace velmora::job;

TEST(WorkFolder, DerivedFromTheImagePath)
{
    // Only a final .iso is dropped, and not when it is the whole name; other endings and dots in
    // folders stay.
    const std::pair<const char*, const char*> cases[] = {
        {"/out/output.iso", "/out/output/"},
        {"/out/output", "/out/output/"},
        {"/My.Videos/disc", "/My.Videos/disc/"},
        {"/out/film.m2ts", "/out/film.m2ts/"},
        {"out.video", "out.video/"},
        {"img", "img/"},
        {"a.b/c", "a.b/c/"},
        {"/out/.iso", "/out/.iso/"},
    };
    for (auto [image, folder] : cases)
        EXPECT_EQ(derive_work_folder(image), folder) << image;
    EXPECT_EQ(cut_label(std::string(40, 'x')), std::string(30, 'x'));
    // Forty two-byte UTF-8 characters, 80 bytes, show that the cut counts characters and splits
    // none.
    std::string wide;
    for (int i = 0; i < 40; ++i)
        wide += "\xC3\xA9";
    EXPECT_EQ(cut_label(wide), wide.substr(0, 60)); // 30 characters of two bytes
}
