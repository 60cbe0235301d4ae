/*
 * Runs a recorder list against simulated recorders described by key=value text. A scan works on
 * its own thread, publishes its records in one step and then sends a single "devices_found"; after
 * that the records, the selection and the write speeds can be read. A test usually builds a Scan,
 * whose constructor has already waited for the first scan, and compares return codes, record
 * fields, message boxes, listener messages and log lines. Two tests rescan: one holds the worker
 * halfway through ScanPause, the other reads from a second thread meanwhile.
 */
#include "burn/device_list.h"

#include "burn_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

namespace velmora {
namespace {

using test::LogCapture;
using test::RecordingListener;
using test::ScriptedPrompter;
using test::SimulatedRecorders;
using test::TempFolder;

// Member order matters: sim is built from folder, and log, prompter and listener exist before the
// constructor body starts the scan, so its lines and messages are caught. devices comes last and
// is therefore destroyed first, while the prompter and listener it was handed still exist.
struct Scan {
    explicit Scan(const std::vector<std::string>& recorders, BurnContext context = test::log_context())
        : sim(folder, recorders), devices(prompter, std::move(context))
    {
        // The wait is needed because the scan runs on another thread: until it publishes, a reader
        // still gets the previous list, here an empty one.
        devices.start_device_scan(&listener, 4);
        devices.wait_for_scan();
    }
    TempFolder folder;
    SimulatedRecorders sim;
    LogCapture log;
    ScriptedPrompter prompter;
    RecordingListener listener;
    DeviceList devices;
};

// Keeps the order of the list, so comparing the result also checks how the speeds are sorted.
std::vector<int> kbps_of(const SpeedList& list)
{
    std::vector<int> out;
    for (const SpeedRecord& r : list)
        out.push_back(r.kbps);
    return out;
}

TEST(DeviceList, NoRecorderStillEndsTheScan)
{
    Scan scan({});
    DeviceList& d = scan.devices;
    EXPECT_EQ(d.device_count(), 0);
    EXPECT_EQ(scan.listener.messages(), std::vector<std::string>{"devices_found"});

    // Index 0 is out of range in an empty list, so the selection stays at -1 instead of moving to
    // 0.
    d.select_device(0);
    EXPECT_EQ(d.current_device(), -1);
    int type = 5;
    // Null outputs are skipped. With nothing selected the type is still written, as -1, which is
    // why it starts at 5.
    d.device_identity(nullptr, nullptr, &type, nullptr, nullptr);
    EXPECT_EQ(type, -1);
    DiscInfo info;
    EXPECT_EQ(d.disc_info(0, &info), -2);
    // The null check comes before the range check: index 0 is out of range here too, yet the
    // result is -1 and not -2.
    EXPECT_EQ(d.disc_info(0, nullptr), -1);
    SpeedList speeds;
    EXPECT_EQ(d.write_speeds(speeds, &scan.listener, 1), 0);
    // Without a selected device disc_space() leaves its output alone, so the 7 put in beforehand
    // must survive.
    int64_t free = 7, used = 7;
    d.disc_space(free, used);
    EXPECT_EQ(free, 7);
    EXPECT_EQ(scan.prompter.boxes(), std::vector<std::string>{"box: Please select device for burning DVD"});
}

// Holds a scan at its first disc-size line until the test lets it go, so that
// the test can read the list from its own thread while the scan is half done,
// as the window does when Start is pressed during the rescan after an erase.
struct ScanPause {
    // Static, because at_line() is handed over as a plain function and has no object to keep state
    // in. paused and released are guarded by the mutex; armed is atomic since at_line() reads it
    // before locking. Nothing sets the flags back, so one process gets one hold.
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline std::atomic<bool> armed = false;
    static inline bool paused = false;
    static inline bool released = false;

    // Runs on the scanning thread for each log line. rfind() with position 0 is a prefix test, so
    // other lines, and every line while unarmed, return without touching the mutex. After
    // release() later disc-size lines pass straight through.
    static void at_line(int, const char* text)
    {
        if (!armed || std::string_view(text).rfind("GetDiscSize: Track blank", 0) != 0)
            return;
        std::unique_lock lock(mutex);
        if (released)
            return;
        paused = true;
        changed.notify_all();
        // wait() gives up the mutex while it sleeps; otherwise release() could not get in to set
        // the flag. The condition guards against spurious wake-ups.
        changed.wait(lock, [] { return released; });
    }
    // Returns at once if the scan was already paused before the call. The ten seconds turn a scan
    // that never reaches the line into a failed check instead of a hung test.
    static bool wait_paused()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [] { return paused; });
    }
    static void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST(DeviceList, ARescanShowsTheLastCompleteListUntilItPublishesTheNewOne)
{
    // armed is still false here, so this first scan runs through. Armed earlier, it would stop
    // inside Scan's constructor, which waits for the scan, and nobody could release it.
    Scan scan({"media_type=13\nblank=1\nlabel=OLD", "media_type=16\nblank=0\nused=2097152"},
              {{}, {}, ScanPause::at_line});
    TempFolder other;
    // Takes the place of the two recorders for scans from here on: the rescan finds one disc
    // labelled NEW where the first found two.
    SimulatedRecorders replaced(other, {"media_type=15\nblank=1\nlabel=NEW"});
    ScanPause::armed = true;
    // A failed check below must not leave the scan held.
    struct Release {
        // Declared after scan, so it runs before scan's destructor, also when an ASSERT leaves the
        // test early. On the normal path it is a second release, which changes nothing.
        ~Release() { ScanPause::release(); }
    } release_at_exit;
    EXPECT_FALSE(scan.devices.scanning());
    scan.devices.start_device_scan(&scan.listener, 4);
    ASSERT_TRUE(ScanPause::wait_paused());

    // The worker is now stopped inside the new scan. Count, records and labels must all still come
    // from the old list, not from a mixture or an emptied one.
    EXPECT_TRUE(scan.devices.scanning());
    EXPECT_EQ(scan.devices.device_count(), 2);
    DiscInfo info;
    ASSERT_EQ(scan.devices.disc_info(0, &info), 0);
    EXPECT_EQ(info.media_name, "DVD+R");
    EXPECT_EQ(info.size_text, "Blank");
    EXPECT_EQ(info.volume_label, "OLD");
    ASSERT_EQ(scan.devices.disc_info(1, &info), 0);
    EXPECT_EQ(info.media_name, "BD-RE");
    // Still the one message of the first scan: "devices_found" is sent after the new list is in
    // place, not when a scan starts.
    EXPECT_EQ(scan.listener.messages().size(), 1u);

    ScanPause::release();
    scan.devices.wait_for_scan();
    EXPECT_FALSE(scan.devices.scanning());
    ASSERT_EQ(scan.devices.device_count(), 1);
    ASSERT_EQ(scan.devices.disc_info(0, &info), 0);
    EXPECT_EQ(info.media_name, "BD-R");
    EXPECT_EQ(info.volume_label, "NEW");
    EXPECT_EQ(scan.listener.messages(), (std::vector<std::string>{"devices_found", "devices_found"}));
}

// Readers on another thread while rescans run, as the window reads the list
// during the rescan after an erase: every record they see is complete. (A
// thread-sanitizer build of this test reports the old unguarded lists.)
TEST(DeviceList, ReadersDuringRescansSeeOnlyCompleteRecords)
{
    Scan scan({"media_type=13\nblank=1", "media_type=16\nblank=0\nused=2097152"});
    std::atomic<bool> done{false};
    // The reader counts in atomics and leaves the checks to the main thread after join().
    std::atomic<int> incomplete{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            const int n = scan.devices.device_count();
            for (int i = 0; i < n; ++i) {
                DiscInfo info;
                // Both simulated discs have a media name, so an empty one in a successful read
                // would mean a record seen before it was filled in.
                if (scan.devices.disc_info(i, &info) == 0 && info.media_name.empty())
                    ++incomplete;
                ++reads;
            }
        }
    });
    // Rescans go on until the reader has been scheduled among them (on a
    // loaded two-core machine twenty scans can end before it runs at all).
    for (int round = 0; round < 20 || (reads < 200 && round < 100000); ++round) {
        scan.devices.start_device_scan(&scan.listener, 4);
        scan.devices.wait_for_scan();
    }
    // Must come before join(), since the reader loops until it sees this flag.
    done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(incomplete, 0);
}

TEST(DeviceList, BlankDvdPlusR)
{
    // The free space, 4706074624 bytes, is above 4 GiB on purpose: it is 2297888 blocks of 2048
    // bytes, as the log line below says, while its low 32 bits alone would give 2676 seconds
    // instead of 30638.
    Scan scan({"vendor=ACME\nproduct=DVDR-42\nrevision=1.07\naddress=2:0:1:0\nmedia_type=13\nblank=1\n"
               "free=4706074624\nlabel=HOLIDAY\nmedia_formats=1,1,1,1,1,1,0,1,0,1\nmax_write_speed=22160"});
    DeviceList& d = scan.devices;
    ASSERT_EQ(d.device_count(), 1);
    DiscInfo info;
    ASSERT_EQ(d.disc_info(0, &info), 0);
    EXPECT_EQ(info.vendor, "ACME");
    EXPECT_EQ(info.product, "DVDR-42");
    EXPECT_EQ(info.revision, "1.07");
    EXPECT_EQ(info.media_type, 13);
    EXPECT_EQ(info.media_name, "DVD+R");
    EXPECT_EQ(info.size_text, "Blank");
    EXPECT_EQ(info.free_bytes, 4706074624);
    EXPECT_EQ(info.space_free, 4706074624);
    EXPECT_EQ(info.free_seconds, 30638); // the whole value / 153600, not its low 32 bits
    EXPECT_EQ(info.space_used, 0);
    EXPECT_EQ(info.volume_label, "HOLIDAY");
    // These match the last four of the ten media_formats values.
    EXPECT_EQ(info.media_flags, (std::array<uint8_t, 4>{0, 1, 0, 1}));
    // The four parts of "2:0:1:0" fill bytes 1 to 4; byte 0 stays 0.
    EXPECT_EQ(info.address.bytes, (std::array<uint8_t, 5>{0, 2, 0, 1, 0}));
    EXPECT_TRUE(scan.log.has("DeviceCallback: Probing SCSI address 2:0:1:0 for CD/DVD device... "));
    EXPECT_TRUE(
        scan.log.has("GetDiscSize: Track blank: Yes, NWA] valid: Yes, free LBs 2297888, NWA 0, track number 1"));

    // device_identity() and device_address() take no index: they report on the selected device and
    // must agree with the record read by index.
    d.select_device(0);
    std::string vendor, product;
    int type = 0, seconds = 0;
    int64_t free = 0;
    d.device_identity(&vendor, &product, &type, &free, &seconds);
    EXPECT_EQ(vendor + "/" + product, "ACME/DVDR-42");
    EXPECT_EQ(type, 13);
    RecorderAddress address;
    d.device_address(address);
    EXPECT_EQ(address, info.address);
}

TEST(DeviceList, UsedDvdTakesItsSizesFromTheTableOfContents)
{
    // free=999999 is a decoy: for a used DVD it must not reach the record. 104857600 is 100 *
    // 1048576, hence "100.00 MB".
    Scan scan({"media_type=9\nblank=0\nused=104857600\nfree=999999\nis_dvd=1"});
    DiscInfo info;
    ASSERT_EQ(scan.devices.disc_info(0, &info), 0);
    EXPECT_EQ(info.size_text, "100.00 MB");
    EXPECT_EQ(info.space_used, 104857600);
    EXPECT_EQ(info.space_free, 104857600); // a DVD's table of contents gives both
    EXPECT_TRUE(scan.log.has("GetDiscSize: TOC IsValid Yes, IsDVD Yes, NumberOfSessions: 1, NumberOfTracks: 1"));
    EXPECT_TRUE(scan.log.has("TrackSpace.QuadPart = 104857600, UsedSpace.QuadPart = 104857600"));
    EXPECT_TRUE(scan.log.has("FreeSpace.QuadPart = 104857600"));
}

TEST(DeviceList, BluRaySizesAboveFourGigabytes)
{
    // 25025314816 needs more than 32 bits; a narrowed value would come out as 3550478336.
    Scan scan({"media_type=15\nblank=1\nfree=25025314816"});
    DiscInfo info;
    ASSERT_EQ(scan.devices.disc_info(0, &info), 0);
    EXPECT_EQ(info.media_name, "BD-R");
    EXPECT_EQ(info.free_bytes, 25025314816);
}

TEST(DeviceList, RecorderThatCannotBeOpenedOrIsNotReady)
{
    // Three stages of failure: opening, readiness and reading the table of contents. Each recorder
    // keeps its place in the list, so indexes still match the recorders.
    Scan scan({"fail=Create\nfail_number=3\nfail_status=17\nfail_text=busy", "media_type=14",
               "media_type=5\nfail=GetTOCInformation\nfail_number=9\nfail_text=no toc"});
    DeviceList& d = scan.devices;
    ASSERT_EQ(d.device_count(), 3);
    DiscInfo info;
    // A recorder that could not be opened leaves a record with type 0 and empty texts; the reason
    // goes to the log.
    d.disc_info(0, &info);
    EXPECT_EQ(info.media_type, 0);
    EXPECT_EQ(info.media_name, "");
    EXPECT_EQ(info.vendor, "");
    EXPECT_TRUE(scan.log.has(
        "DeviceInfoThread: StarBurn_CdvdBurnerGrabber_Create() failed, exception 3, status 17, text 'busy'"));

    // Type 14 fails the readiness test without a fail= entry. Its type and name are known by then,
    // but its size is not.
    d.disc_info(1, &info);
    EXPECT_EQ(info.media_type, 14);
    EXPECT_EQ(info.media_name, "Empty");
    EXPECT_EQ(info.size_text, "");
    EXPECT_TRUE(
        scan.log.has_prefix("DeviceInfoThread: StarBurn_CdvdBurnerGrabber_TestUnitReady() failed, exception 2,"));

    // A failed table of contents is logged but does not end the probing: the size text still
    // becomes "Blank".
    d.disc_info(2, &info);
    EXPECT_EQ(info.size_text, "Blank");
    EXPECT_TRUE(scan.log.has(
        "GetDiscSize: StarBurn_CdvdBurnerGrabber_GetTOCInformation() failed, exception 9, status 0, text 'no toc'"));
    EXPECT_EQ(scan.listener.messages(), std::vector<std::string>{"devices_found"});
}

TEST(DeviceList, WriteSpeedsUpToTheMaximumThatTheRecorderAccepts)
{
    struct Case {
        const char* recorder;
        std::vector<int> kbps;
    };
    // The limit is inclusive: 706 and 2770 are kept when they equal the maximum, while 175 falls
    // just short of the CD table's first row, 176. A refused speed is dropped without ending the
    // list, so 3324 stays between the refused 2770 and 4155. Type 4 has no speeds however high the
    // maximum.
    const Case cases[] = {
        {"media_type=13\nmax_write_speed=5000", {1385, 2770, 3324, 4155}},
        {"media_type=13\nmax_write_speed=5000\nrefused_speeds=2770,4155", {1385, 3324}},
        {"media_type=13\nmax_write_speed=1000", {}},
        {"media_type=2\nmax_write_speed=175", {}},
        {"media_type=3\nmax_write_speed=706", {176, 353, 387, 528, 706}},
        {"media_type=16\nmax_write_speed=20000", {4496, 8992, 17984}},
        {"media_type=6\nmax_write_speed=2770", {1385, 2770}},
        {"media_type=4\nmax_write_speed=99999", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorder);
        Scan scan({c.recorder});
        SpeedList list;
        // This form takes a device index and needs no selection. It returns 1 even when the list
        // comes out empty, unlike the form with a listener.
        EXPECT_EQ(scan.devices.write_speeds(list, 0), 1);
        EXPECT_EQ(kbps_of(list), c.kbps);
    }
}

TEST(DeviceList, WriteSpeedsOfABlankDiscAreThoseOfGetWriteSpeed)
{
    // A maximum of 9000 admits 4496 and 8992 but not the next row, 17984, so two speeds remain.
    Scan scan({"media_type=15\nblank=1\nmax_write_speed=9000"});
    scan.devices.select_device(0);
    SpeedList list;
    EXPECT_EQ(scan.devices.write_speeds(list, &scan.listener, 1), 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].text, "2.0x (8992 KB/s)");
    EXPECT_TRUE(scan.prompter.boxes().empty());
}

TEST(DeviceList, WriteSpeedsRefuseADiscThatIsNotBlank)
{
    struct Case {
        int media_type;
        const char* box;
    };
    const Case cases[] = {
        {2, "CD-R disc is not blank, please erase this disc before burning"},
        {3, "CD-RW disc is not blank, please erase this disc before burning"},
        {5, "DVD-R disc is not blank, please erase this disc before burning"},
        {13, "DVD-R disc is not blank, please erase this disc before burning"},
        {8, "DVD+R disc is not blank, please erase this disc before burning"},
        {9, "DVD+R disc is not blank, please erase this disc before burning"},
        {15, "BD-R disc is not blank, please erase this disc before burning"},
        {16, "BD-RE disc is not blank, please erase this disc before burning"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media_type);
        // The maximum of 99999 would admit every speed, so the empty list can come from nothing
        // but the disc not being blank.
        Scan scan({"blank=0\nused=2048\nmax_write_speed=99999\nmedia_type=" + std::to_string(c.media_type)});
        scan.devices.select_device(0);
        SpeedList list;
        EXPECT_EQ(scan.devices.write_speeds(list, &scan.listener, 7), 0);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(scan.prompter.boxes(), std::vector<std::string>{std::string("box: ") + c.box});
        // The 7 passed to write_speeds() comes back in the message, which is how the listener
        // tells which request was refused.
        EXPECT_EQ(scan.listener.messages(), (std::vector<std::string>{"devices_found", "disc_not_blank 7"}));
    }
}

TEST(DeviceList, WriteSpeedsOfOtherMediaOrWithoutSpeeds)
{
    // Type 6 does have speeds when asked by index, but this form answers for burning and refuses
    // it even when blank.
    for (const char* type : {"6", "14", "4", "17"}) {
        SCOPED_TRACE(type);
        Scan scan({std::string("blank=1\nmax_write_speed=99999\nmedia_type=") + type});
        scan.devices.select_device(0);
        SpeedList list;
        EXPECT_EQ(scan.devices.write_speeds(list, &scan.listener, 1), 0);
        EXPECT_EQ(scan.prompter.boxes(),
                  std::vector<std::string>{"box: Disc is no writable or there is no disc in drive "});
    }
    // The disc itself would be accepted here; the recorder fails when asked for its speeds, which
    // gives a different box and a log line.
    Scan scan({"media_type=13\nblank=1\nmax_write_speed=99999\nfail=GetSpeeds\nfail_number=4\nfail_text=gone"});
    scan.devices.select_device(0);
    SpeedList list;
    EXPECT_EQ(scan.devices.write_speeds(list, &scan.listener, 1), 0);
    EXPECT_EQ(scan.prompter.boxes(), std::vector<std::string>{"box: Could not determine write speed"});
    EXPECT_TRUE(scan.log.has(
        "CWInfoTable::GetWriteSpeed: StarBurn_CdvdBurnerGrabber_GetSpeeds() failed, exception 4, status 0, text 'gone'"));
}

TEST(DeviceList, DefaultSpeedsAreTheDvdTableFastestFirst)
{
    ScriptedPrompter prompter;
    // No scan and no selection: the default table does not depend on a recorder. It runs from 16 *
    // 1385 = 22160 down to 1385, the reverse of the lists made for a disc.
    DeviceList d(prompter, test::log_context());
    SpeedList list;
    EXPECT_EQ(d.default_speeds(list), 1);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front().text, "16.0x (22160 KB/s)");
    EXPECT_EQ(list.back().text, "1.0x (1385 KB/s)");
}

} // namespace
} // namespace velmora
