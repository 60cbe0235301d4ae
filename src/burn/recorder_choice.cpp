/*
 * Puts a typed drive address into the environment variable that the libburn scan reads, then scans
 * and selects a matching drive. Call offer_recorder before scan_and_select, since a running scan
 * may already have read the variable. Both resolve links first, so a link and its target count as
 * one drive.
 */
#include "burn/recorder_choice.h"

#include "burn/recorder_libburn.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace velmora {

namespace {

// A device path through links, as the drive scan reports it.
std::string canonical_device(const std::string& address)
{
    if (address.starts_with("stdio:"))
        return address;
    // A path that cannot be resolved, for instance because it does not exist, is used as typed.
    std::error_code error;
    const auto path = std::filesystem::canonical(address, error);
    return error ? address : path.string();
}

} // namespace

void offer_recorder(const std::string& address)
{
    if (address.empty())
        return;
    const std::string device = canonical_device(address);
    const char* current = std::getenv("VELMORA_EXTRA_DRIVES");
    std::string value = current ? current : "";
    const auto listed = parse_extra_drives(value);
    if (std::find(listed.begin(), listed.end(), device) != listed.end())
        return;
    // A newline ends any entry, whereas a colon may be part of a "stdio:" path.
    if (!value.empty())
        value += "\n";
    value += device;
    ::setenv("VELMORA_EXTRA_DRIVES", value.c_str(), 1);
}

int scan_and_select(DeviceList& devices, const std::string& address, std::string* open_failure)
{
    devices.start_device_scan(nullptr, 0);
    devices.wait_for_scan();
    const std::string wanted = address.empty() ? std::string() : canonical_device(address);
    for (int i = 0; i < devices.device_count(); ++i) {
        DiscInfo info;
        devices.disc_info(i, &info);
        // False for every drive when no address was given, so open_failure then stays untouched.
        const bool asked = !wanted.empty() && (info.address.device == wanted || info.address.device == address);
        if (!info.open_failure.empty()) {
            if (asked && open_failure)
                *open_failure = info.open_failure;
            continue;
        }
        if (wanted.empty() || asked) {
            devices.select_device(i);
            return i;
        }
    }
    devices.select_device(-1);
    return -1;
}

} // namespace velmora
