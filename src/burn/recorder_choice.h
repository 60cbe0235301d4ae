#pragma once
// Choosing a recorder by the address a person types: a device path
// ("/dev/sr0", or a link to it) or a "stdio:" pseudo-drive.

#include "burn/device_list.h"

#include <string>

namespace velmora {

// Makes sure the next scan offers address: adds it to VELMORA_EXTRA_DRIVES
// unless it is there already. An empty address adds nothing.
void offer_recorder(const std::string& address);

// Scans (waiting for the end) and selects the recorder with this address, or
// the first one that opens when address is empty; the index, or -1 when there
// is none. A recorder at the address that cannot be opened gives -1 and, in
// open_failure, the reason.
int scan_and_select(DeviceList& devices, const std::string& address, std::string* open_failure = nullptr);

} // namespace velmora
