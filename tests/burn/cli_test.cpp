// velmora-cli devices, burn and erase, run as a person runs them.

#include "burn_test_support.h"
#include "support/fixtures.h"
#include "support/run_command.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::TempFolder;

using CliRun = test::Outcome; // its status, and stdout and stderr

// Both recorder variables are removed first, so that settings of the calling shell cannot leak
// into a test, and then the test's own assignments are applied. The two strings are pasted into
// the command as they stand, so callers must quote paths, which may contain blanks.
CliRun velmora_cli(const std::string& environment, const std::string& arguments)
{
    return test::run("env -u VELMORA_SIMULATED_RECORDERS -u VELMORA_EXTRA_DRIVES " + environment + " " + test::kCli +
                     " " + arguments);
}

// Takes one file-backed drive through its whole life: burned, refused because it holds data,
// listed, then erased. The steps share disc.iso, so each relies on the state left by the one
// before. The blank in the image's name also checks the quoting.
TEST(VelmoraCli, BurnsToAFileDriveThenRefusesUntilErased)
{
    TempFolder folder;
    const auto image = folder / "my disc.iso";
    test::write_bytes(image, test::image_bytes(3 * 1024 * 1024));
    const std::string drive = test::quoted("stdio:" + (folder / "disc.iso").string());

    CliRun burn = velmora_cli("", "burn " + test::quoted(image) + " --device " + drive + " --speed 4.0x --eject");
    EXPECT_EQ(burn.status, 0) << burn.output;
    // The offered speeds are multiples of 4496 KB/s here, so 4.0x is 17984.
    EXPECT_NE(burn.output.find("at 4.0x (17984 KB/s)"), std::string::npos) << burn.output;
    EXPECT_NE(burn.output.find(", verified"), std::string::npos) << burn.output;
    EXPECT_EQ(test::read_bytes(folder / "disc.iso"), test::read_bytes(image));

    // The same command as before with nothing erased in between: the 3 MiB now in the file are
    // what makes the drive refuse.
    CliRun again = velmora_cli("", "burn " + test::quoted(image) + " --device " + drive);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("the disc is not blank (3.00 MB)"), std::string::npos) << again.output;

    // No --device is passed to this command; the drive is made known through the environment
    // variable instead.
    CliRun listed = velmora_cli("VELMORA_EXTRA_DRIVES=" + drive, "devices --json");
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.output.find("\"media_name\": \"File\", \"size\": \"3.00 MB\", \"blank\": false"),
              std::string::npos)
        << listed.output;

    CliRun erase = velmora_cli("", "erase --device " + drive);
    EXPECT_EQ(erase.status, 0) << erase.output;
    EXPECT_TRUE(test::read_bytes(folder / "disc.iso").empty());
}

// --speed takes the offered speed at or below the request, however it is
// written; what is no speed is refused before any recorder is touched.
TEST(VelmoraCli, BurnSpeedIsTheOfferedOneAtOrBelowTheRequest)
{
    TempFolder folder;
    const auto image = folder / "image.iso";
    test::write_bytes(image, test::image_bytes(1024 * 1024));
    struct Case {
        const char* speed;
        int status;
        std::string said; // a line of the output
    };
    // In said, "%s" stands for the disc's path, which is known only inside the loop. Requests
    // between two offered speeds go down, as 5x to 4.0x; above the range the fastest is taken, as
    // 100x to 16.0x; below it the slowest, as 0.5 to 1.0x. Text that is no positive speed ends
    // with status 2.
    const Case cases[] = {
        {"4", 0, "burning " + image.string() + " to stdio:%s at 4.0x (17984 KB/s)"},
        {"4x", 0, "at 4.0x (17984 KB/s)"},
        {"4.0X", 0, "at 4.0x (17984 KB/s)"},
        {"1x", 0, "at 1.0x (4496 KB/s)"},
        {"max", 0, "at 16.0x (71936 KB/s)"},
        {"5x", 0, "velmora-cli: speed 5x is not offered; writing at 4.0x (17984 KB/s), the fastest below it"},
        {"100x", 0, "velmora-cli: speed 100x is not offered; writing at 16.0x (71936 KB/s), the fastest below it"},
        {"0.5", 0, "velmora-cli: speed 0.5 is slower than any offered; writing at 1.0x (4496 KB/s), the slowest"},
        {"fast", 2, "velmora-cli burn: --speed 'fast' is not a speed; give one like 4, 4x, 4.0x or max"},
        {"0", 2, "velmora-cli burn: --speed '0' is not a speed; give one like 4, 4x, 4.0x or max"},
        {"-1", 2, "velmora-cli burn: --speed '-1' is not a speed; give one like 4, 4x, 4.0x or max"},
        {"4.0xx", 2, "velmora-cli burn: --speed '4.0xx' is not a speed; give one like 4, 4x, 4.0x or max"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        // Each case gets a new disc file, since one already burned would be refused as not blank.
        const std::string disc = (folder / ("disc" + std::to_string(++n) + ".iso")).string();
        CliRun run = velmora_cli("", "burn " + test::quoted(image) + " --device " + test::quoted("stdio:" + disc) +
                                         " --no-verify --speed " + test::quoted(std::string(c.speed)));
        EXPECT_EQ(run.status, c.status) << run.output;
        std::string said = c.said;
        if (const size_t at = said.find("%s"); at != std::string::npos)
            said.replace(at, 2, disc);
        // The added line break makes the text match only at the end of a line, so extra words
        // after it fail the check.
        EXPECT_NE(run.output.find(said + "\n"), std::string::npos) << run.output;
        if (c.status == 2) {
            EXPECT_EQ(run.output, said + "\n"); // one line, and no recorder was opened
            EXPECT_FALSE(std::filesystem::exists(disc));
        } else {
            EXPECT_EQ(test::read_bytes(disc), test::read_bytes(image));
            // Where the expected text is not itself a notice about a replaced speed, the output
            // must not contain one.
            if (c.said.find("velmora-cli: speed ") == std::string::npos) {
                EXPECT_EQ(run.output.find("velmora-cli: speed "), std::string::npos)
                    << "an offered speed needs no notice";
            }
        }
    }
}

// Runs the commands against two recorders with different faults and media. The variable reaches
// the program through its environment, so each run reads the INI file for itself.
TEST(VelmoraCli, SimulatedRecorders)
{
    TempFolder folder;
    const auto image = folder / "out.iso";
    test::write_bytes(image, test::image_bytes(512 * 1024));
    const auto ini = folder / "recorders.ini";
    {
        std::ofstream out(ini);
        // Only the second recorder names its device and a burn_file, and it is the one that
        // returns altered data when read back.
        out << "[Recorders]\ncount=2\n"
               "[Recorder0]\nproduct=SIM DVD+R\nmedia_type=13\nblank=1\nfree=4706074624\nmax_write_speed=5000\nlabel=OLD\n"
               "[Recorder1]\ndevice=/dev/sim1\nmedia_type=16\nblank=1\nfree=25025314816\nmax_write_speed=9000\n"
               "corrupt_read_back=1\nburn_file="
            << (folder / "bd.bin").string() << "\n";
    }
    const std::string sim = "VELMORA_SIMULATED_RECORDERS=" + test::quoted(ini);

    CliRun devices = velmora_cli(sim, "devices");
    EXPECT_EQ(devices.status, 0);
    EXPECT_NE(devices.output.find("Info:<DVD+R> Size:<Blank> Label:<OLD>"), std::string::npos) << devices.output;
    // The list ends at 3.0x because 4.0x would be 4 * 1385 = 5540 KB/s, above the recorder's
    // maximum of 5000.
    EXPECT_NE(
        devices.output.find("write speeds: 1.0x (1385 KB/s) 2.0x (2770 KB/s) 2.4x (3324 KB/s) 3.0x (4155 KB/s)\n"),
        std::string::npos)
        << devices.output;

    CliRun corrupt = velmora_cli(sim, "burn " + test::quoted(image) + " --device /dev/sim1");
    EXPECT_EQ(corrupt.status, 1);
    // The text stops before the byte's number, so the place of the difference is left open here.
    EXPECT_NE(corrupt.output.find("velmora-cli: the burn failed: the disc does not read back as the image (the disc "
                                  "differs from the image at byte "),
              std::string::npos)
        << corrupt.output;
    // The same recorder succeeds once reading back is skipped, which ties the failure above to
    // verification. The INI file still says blank=1, so the earlier burn does not stand in the
    // way.
    CliRun unchecked = velmora_cli(sim, "burn " + test::quoted(image) + " --device /dev/sim1 --no-verify");
    EXPECT_EQ(unchecked.status, 0) << unchecked.output;

    // Without --device the program has to pick the recorder itself, and the refusal must still
    // come with status 1.
    CliRun dvd_r = velmora_cli(sim, "erase");
    EXPECT_EQ(dvd_r.status, 1);
    EXPECT_NE(dvd_r.output.find("The disc can't be erased !"), std::string::npos) << dvd_r.output;
}

// The disc must have room for the image (the window's rule too): refused
// before the first byte is written.
TEST(VelmoraCli, AnImageLargerThanTheDiscIsRefusedBeforeTheWrite)
{
    // The image has 512 * 1024 = 524288 bytes and the disc 262144 free, exactly half of what is
    // needed.
    TempFolder folder;
    const auto image = folder / "out.iso";
    test::write_bytes(image, test::image_bytes(512 * 1024));
    const auto ini = folder / "recorders.ini";
    {
        std::ofstream out(ini);
        out << "[Recorders]\ncount=1\n[Recorder0]\ndevice=/dev/sim0\nmedia_type=15\nblank=1\nfree=262144\n"
               "max_write_speed=9000\nburn_file="
            << (folder / "bd.bin").string() << "\n";
    }
    CliRun run = velmora_cli("VELMORA_SIMULATED_RECORDERS=" + test::quoted(ini), "burn " + test::quoted(image));
    EXPECT_EQ(run.status, 1);
    // The whole output is compared, so no progress or other line may precede the refusal. It names
    // /dev/sim0, although the command gave no device.
    EXPECT_EQ(run.output, "velmora-cli: /dev/sim0: the image " + image.string() +
                              " (524288 bytes) does not fit on the disc (262144 bytes free); nothing was written\n");
    // The recorder would write into this file, so its absence confirms the message that nothing
    // was written.
    EXPECT_FALSE(std::filesystem::exists(folder / "bd.bin"));
}

// A failure inside a burn or an erase is the step and the reason in words;
// the log's line, with the burning SDK's call chain, stays in the log.
TEST(VelmoraCli, BurnAndEraseFailuresInPlainWords)
{
    TempFolder folder;
    const auto image = folder / "out.iso";
    test::write_bytes(image, test::image_bytes(512 * 1024));
    struct Case {
        std::string recorder; // the simulated recorder's INI lines
        std::string arguments;
        std::string line; // the whole failure line
    };
    // The injected fail_text is the reason shown in brackets, while the words before it depend on
    // the step that failed. The erase case also describes a disc that holds data, so that there is
    // something to erase.
    const Case cases[] = {
        {"fail=TrackAtOnceFromFile\nfail_number=517\nfail_text=Write error", "burn " + test::quoted(image),
         "velmora-cli: the burn failed: writing the disc failed (Write error)"},
        {"fail=GetDiscInformation\nfail_text=Read error", "burn " + test::quoted(image),
         "velmora-cli: the burn failed: the disc could not be read (Read error)"},
        {"blank=0\nused=8192\nnwa=0\nfail=Blank\nfail_text=Erase error", "erase",
         "velmora-cli: the erase failed: the disc could not be erased (Erase error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorder);
        // One file name serves all cases: opening the stream replaces the previous content, and
        // the case's lines come last so that they can override defaults such as blank=1.
        const auto ini = folder / "recorders.ini";
        {
            std::ofstream out(ini);
            out << "[Recorders]\ncount=1\n[Recorder0]\nmedia_type=16\nblank=1\nfree=25025314816\n"
                   "max_write_speed=9000\nburn_file="
                << (folder / "bd.bin").string() << "\n"
                << c.recorder << "\n";
        }
        CliRun run = velmora_cli("VELMORA_SIMULATED_RECORDERS=" + test::quoted(ini), c.arguments);
        EXPECT_EQ(run.status, 1) << run.output;
        // The line break put in front lets the first line of the output match as well, so the
        // failure must be a complete line wherever it stands.
        EXPECT_NE(("\n" + run.output).find("\n" + c.line + "\n"), std::string::npos) << run.output;
        // Words from the log's call chain must appear nowhere in the output, not only outside the
        // failure line.
        for (const char* internal : {"StarBurn", "TrackAtOnceFromFile:", "EraseThread:", "exception "})
            EXPECT_EQ(run.output.find(internal), std::string::npos) << run.output;
    }
}

// Requests that cannot be carried out. Status 2 marks arguments the program does not understand,
// status 1 an image or drive that cannot be used, and devices returns 0 even when a listed drive
// cannot be opened.
TEST(VelmoraCli, BadRequests)
{
    TempFolder folder;
    const auto image = folder / "image.iso";
    test::write_bytes(image, test::image_bytes(64 * 1024));
    const auto drive_folder = folder / "a folder";
    std::filesystem::create_directory(drive_folder);
    const std::string folder_drive = "stdio:" + drive_folder.string();
    const std::string folder_refused = "velmora-cli: " + folder_drive + " cannot be opened: '" + drive_folder.string() +
                                       "' is a folder, not a file for the disc image";
    // This file is never created, so the erase case meets a drive with nothing behind it.
    const std::string missing_drive = "stdio:" + (folder / "missing.bin").string();
    // message is a part of the output, not the whole, because some lines continue with a reason
    // that is not fixed here. Most cases need no environment and leave it at its default.
    struct Case {
        std::string arguments;
        int status;
        std::string message;
        std::string environment = "";
    };
    // /proc accepts no new folders or files, so a path below it that does not exist cannot be
    // created whatever rights the test runs with.
    const Case cases[] = {
        // A folder is no pseudo-drive, and a path in no folder opens none: listed with the reason, never written.
        {"burn " + test::quoted(image) + " --device " + test::quoted(folder_drive), 1, folder_refused},
        {"erase --device " + test::quoted(folder_drive), 1, folder_refused},
        {"devices", 0, ": " + folder_drive + "  cannot be opened: '" + drive_folder.string() + "' is a folder",
         "VELMORA_EXTRA_DRIVES=" + test::quoted(folder_drive)},
        {"devices", 0, ": stdio:/proc/velmora-none/disc.iso  cannot be opened: ",
         "VELMORA_EXTRA_DRIVES=stdio:/proc/velmora-none/disc.iso"},
        {"burn " + test::quoted(image) + " --device stdio:/proc/velmora-none/disc.iso", 1,
         "velmora-cli: stdio:/proc/velmora-none/disc.iso cannot be opened: "},
        // A pseudo-drive whose file is not there holds nothing to erase.
        {"erase --device " + test::quoted(missing_drive), 1,
         "velmora-cli: the erase failed: the disc could not be erased ('" + (folder / "missing.bin").string() +
             "' does not exist: there is nothing to erase)"},
        {"burn " + test::quoted(folder / "missing.iso"), 1, (folder / "missing.iso").string() + ": no such file"},
        {"burn " + test::quoted(folder.path()), 1, ": not a regular file"},
        {"burn", 2, "no image given"},
        {"burn a.iso --speed", 2, "unexpected '--speed'"},
        {"erase --quick", 2, "unexpected '--quick'"},
        {"devices --all", 2, "unknown option '--all'"},
        {"erase --device /dev/velmora-none", 1, "velmora-cli: /dev/velmora-none cannot be opened: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CliRun run = velmora_cli(c.environment, c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    // Neither the burn nor the erase aimed at the folder may have left anything inside it.
    EXPECT_TRUE(std::filesystem::is_empty(drive_folder));
    // The refused erase must not have created the file it was asked to empty.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.bin"));
}

} // namespace
} // namespace velmora
