// velmora-cli devices [--json]

#include "burn/console_prompter.h"
#include "burn/device_list.h"
#include "burn/media.h"
#include "burn/recorder_choice.h"
#include "cli/commands.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace velmora::cli {

namespace {

// Scans for recorders and prints each with its disc and write speeds, either as readable lines or
// as one JSON array. The scan is started and then waited for, and after that the list is walked by
// index, reading and printing one recorder at a time. The two helpers turn a device's text into a
// JSON string and its address into colon-separated numbers.
std::string json_text(std::string_view s)
{
    std::string out = "\"";
    // Read as unsigned so that bytes of 0x80 and above are not negative, which would send them
    // into the control-character branch. They are copied as they are, so UTF-8 text passes
    // through.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Elements 1 to 4 holding 0, 0, 1, 0 give "0:0:1:0"; element 0 is left out.
std::string scsi_text(const RecorderAddress& a)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u:%u:%u:%u", a.bytes[1], a.bytes[2], a.bytes[3], a.bytes[4]);
    return text;
}

} // namespace

int cmd_devices(int argc, char** argv)
{
    bool json = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--json") {
            json = true;
        } else {
            std::fprintf(stderr, "velmora-cli devices: unknown option '%s'\nusage: velmora-cli devices [--json]\n",
                         argv[i]);
            return 2;
        }
    }
    ConsolePrompter prompter(BoxAnswer::no, BoxAnswer::cancel);
    DeviceList devices(prompter, burn_context());
    devices.start_device_scan(nullptr, 0);
    // The scan has to end before device_count is read, or the loop could run over a list that is
    // still being filled.
    devices.wait_for_scan();

    if (json)
        std::printf("[");
    for (int i = 0; i < devices.device_count(); ++i) {
        // Declared inside the loop so that nothing from the recorder before shows up in this one's
        // fields.
        DiscInfo info;
        devices.disc_info(i, &info);
        // Stays empty for a recorder that cannot be opened and for a medium without a speed table.
        // JSON then shows an empty write_speeds array, and the text form drops the line.
        SpeedList speeds;
        if (info.open_failure.empty() && !speed_table_for(info.media_type).empty())
            devices.GetWriteSpeed(speeds, i);
        if (json) {
            // The comma goes before every object but the first, so no comma trails the last. A
            // recorder that cannot be opened is still listed, with the reason in open_failure.
            std::printf(
                "%s\n  {\"device\": %s, \"open_failure\": %s, \"scsi_address\": %s, \"vendor\": %s, \"product\": %s,"
                " \"revision\": %s,"
                " \"media_type\": %d, \"media_name\": %s, \"size\": %s, \"blank\": %s, \"free_bytes\": %lld,"
                " \"used_bytes\": %lld, \"label\": %s, \"write_speeds\": [",
                i ? "," : "", json_text(info.address.device).c_str(), json_text(info.open_failure).c_str(),
                json_text(scsi_text(info.address)).c_str(), json_text(info.vendor).c_str(),
                json_text(info.product).c_str(), json_text(info.revision).c_str(), info.media_type,
                json_text(info.media_name).c_str(), json_text(info.size_text).c_str(), info.blank ? "true" : "false",
                static_cast<long long>(info.space_free), static_cast<long long>(info.space_used),
                json_text(info.volume_label).c_str());
            for (size_t k = 0; k < speeds.size(); ++k)
                std::printf("%s{\"kbps\": %d, \"text\": %s}", k ? ", " : "", speeds[k].kbps,
                            json_text(speeds[k].text).c_str());
            std::printf("]}");
        } else if (!info.open_failure.empty()) {
            std::printf("%d: %s  cannot be opened: %s\n", i, info.address.device.c_str(), info.open_failure.c_str());
        } else {
            std::printf("%d: %s  %s %s %s (SCSI %s)\n", i, info.address.device.c_str(), info.vendor.c_str(),
                        info.product.c_str(), info.revision.c_str(), scsi_text(info.address).c_str());
            std::printf("   Info:<%s> Size:<%s> Label:<%s>\n", info.media_name.c_str(), info.size_text.c_str(),
                        info.volume_label.c_str());
            if (!info.size_text.empty())
                std::printf("   free %lld bytes, used %lld bytes\n", static_cast<long long>(info.space_free),
                            static_cast<long long>(info.space_used));
            if (!speeds.empty()) {
                std::printf("   write speeds:");
                for (const SpeedRecord& s : speeds)
                    std::printf(" %s", s.text.c_str());
                std::printf("\n");
            }
        }
    }
    // Without a recorder the JSON form is still a complete array, "[]", while the text form says
    // it in words.
    if (json)
        std::printf("%s]\n", devices.device_count() ? "\n" : "");
    else if (devices.device_count() == 0)
        std::printf("no recorder found\n");
    // An empty list or a recorder that cannot be opened is an answer to the question asked, so the
    // status is still 0.
    return 0;
}

} // namespace velmora::cli
