#include "author/author.h"
#include "common/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Counts what a run would write.
struct CountingOutput : TreeOutput {
    int writes = 0;
    void create_folder(const std::string&) override { ++writes; }
    void write_file(const std::string&, const std::vector<uint8_t>&, const char*) override { ++writes; }
    std::unique_ptr<StreamOutput> create_stream(const std::string&, const char*) override
    {
        ++writes;
        return nullptr;
    }
};

} // namespace

TEST(AuthorTitles, MoreTitlesThanADiscHoldsAreRefusedBeforeAnythingIsWritten)
{
    CountingOutput out;
    AuthorJobList list;
    list.jobs.assign(1000, nullptr);
    try {
        author_titles(out, list);
        FAIL() << "1000 titles were accepted";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), kTooManyTitles);
    }
    EXPECT_EQ(out.writes, 0);

    list.jobs.clear();
    EXPECT_EQ(author_titles(out, list), 0);
    EXPECT_EQ(out.writes, 0);
}
