#pragma once
// A write speed as a person asks for it ("4", "4x", "4.0X", "max") and the
// offered speed a burn then takes: the fastest one at or below the request,
// never a faster one; below the slowest offered, the slowest.

#include "burn/device_list.h"

#include <optional>
#include <string_view>

namespace velmora {

struct SpeedRequest {
    bool fastest = false; // "max"
    double factor = 0;    // times the medium's 1x, above 0
    bool operator==(const SpeedRequest&) const = default;
};

// A decimal number above 0 with an optional "x" or "X", or "max" in any case;
// nothing for anything else ("fast", "0", "-1", "4.0xx", "1e3").
std::optional<SpeedRequest> parse_speed_request(std::string_view text);

// The factor an offered speed's text starts with ("4.0x (17984 KB/s)": 4.0);
// 0 when it starts with none.
double speed_factor(const SpeedRecord& record);

struct SpeedChoice {
    const SpeedRecord* record = nullptr; // null only for an empty list
    bool offered = false;                // the request itself is offered (or the fastest was asked for)
    bool below_slowest = false;          // slower than every offered speed: the slowest is taken
};

// The offered speed a burn takes for the request, in a list of any order.
SpeedChoice choose_write_speed(const SpeedList& list, const SpeedRequest& request);

} // namespace velmora
