// What `velmora-cli author` says of an input beside its streams: damage it
// shows of itself (packets the receiver marked as damaged, tables whose CRC
// is wrong), and a title too short to be the one meant.

#include "support/run_command.h"
#include "support/scratch_folder.h"
#include "support/fixtures.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using velmora::test::kCli;
using velmora::test::kFixtures;

using velmora::test::Outcome;
using velmora::test::quoted;
using velmora::test::run;
using velmora::test::ScratchFolder;

uint16_t pid_of(const uint8_t* p) { return uint16_t((p[1] & 0x1F) << 8 | p[2]); }

// demo.ts (PMT on 0x1000, its AC-3 on 0x101) with every tenth PMT from the
// twentieth on giving the audio stream type 0x83, its CRC kept, and the
// video packets numbered 3000, 3100, ... marked as damaged.
struct Damage {
    int tables = 0, packets = 0;
};
Damage damage(std::vector<uint8_t>& ts, bool tables, int marked)
{
    Damage done;
    int pmts = 0, videos = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        uint8_t* p = &ts[at];
        if (tables && pid_of(p) == 0x1000 && (p[1] & 0x40) && ++pmts >= 20 && pmts % 10 == 0) {
            const size_t section = 5 + p[4];
            const size_t length = size_t((p[section + 1] & 0x0F) << 8 | p[section + 2]);
            const size_t info = size_t((p[section + 10] & 0x0F) << 8 | p[section + 11]);
            // The entries: stream_type, PID (which pid_of reads one byte on), ES_info_length.
            for (size_t e = section + 12 + info; e + 5 <= section + 3 + length - 4;
                 e += 5 + size_t((p[e + 3] & 0x0F) << 8 | p[e + 4]))
                if (pid_of(p + e) == 0x101) {
                    p[e] = 0x83;
                    ++done.tables;
                }
        }
        if (pid_of(p) == 0x100 && ++videos >= 3000 && videos % 100 == 0 && done.packets < marked) {
            p[1] |= 0x80;
            ++done.packets;
        }
    }
    return done;
}

TEST(InputNoticesMedia, DamagedTablesAndMarkedPacketsAreCountedInOneLineEach)
{
    struct Case {
        const char* what;
        int marked; // packets to mark
        bool tables;
    };
    const Case cases[] = {{"undamaged", 0, false}, {"tables", 0, true}, {"tables and packets", 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder("input_notices", "damage");
        std::vector<uint8_t> ts = velmora::test::read_bytes(kFixtures / "demo.ts");
        ASSERT_GT(ts.size(), 188u * 8000);
        const Damage d = damage(ts, c.tables, c.marked);
        ASSERT_EQ(d.packets, c.marked);
        if (c.tables) {
            ASSERT_GE(d.tables, 5);
        }
        const fs::path input = folder.path / "damaged.ts";
        velmora::test::write_bytes(input, ts);
        const Outcome r = run(kCli + " author " + quoted(input) + " -o " + quoted(folder.path / "out"));
        ASSERT_EQ(r.status, 0) << r.output;
        // The audio goes on to the end: no table that the damage made is believed.
        EXPECT_EQ(r.output.find("type 0x83"), std::string::npos) << r.output;
        const std::string tables = std::to_string(d.tables) + " table sections (PAT, PMT, SDT or VCT) with a wrong CRC "
                                                              "were ignored";
        const std::string packets = std::to_string(d.packets) +
                                    " transport packets are marked as damaged (transport_error_indicator) and left out";
        EXPECT_EQ(r.output.find(tables) != std::string::npos, c.tables) << r.output;
        EXPECT_EQ(r.output.find(packets) != std::string::npos, c.marked > 0) << r.output;
        EXPECT_EQ(r.output.find("with a wrong CRC") != std::string::npos, c.tables) << r.output;
        EXPECT_EQ(r.output.find("transport_error_indicator") != std::string::npos, c.marked > 0) << r.output;
    }
}

// A title under a second is said with its length; one of a second or more is not.
TEST(InputNoticesMedia, ATitleUnderASecondIsSaidWithItsLength)
{
    for (const size_t size : {size_t(100000), size_t(0)}) {
        SCOPED_TRACE(size);
        ScratchFolder folder("input_notices", "short");
        std::vector<uint8_t> ts = velmora::test::read_bytes(kFixtures / "demo.ts");
        if (size > 0)
            ts.resize(size);
        const fs::path input = folder.path / "short.ts";
        velmora::test::write_bytes(input, ts);
        const Outcome r = run(kCli + " author " + quoted(input) + " -o " + quoted(folder.path / "out"));
        ASSERT_EQ(r.status, 0) << r.output;
        const std::regex said("warning: the title is only 0\\.[0-9][0-9] s long: check that the recording is "
                              "complete\n");
        EXPECT_EQ(std::regex_search(r.output, said), size > 0) << r.output;
        EXPECT_EQ(r.output.find("the title is only") != std::string::npos, size > 0) << r.output;
    }
}

} // namespace
