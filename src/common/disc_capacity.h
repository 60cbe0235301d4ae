#pragma once
// What each recordable disc holds: the one table the size gauge, the check's
// "fits" and --fit-disc count by.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

struct DiscCapacity {
    const char* name;
    int64_t bytes;
};

// In the order the window offers them.
inline constexpr DiscCapacity kDiscCapacities[] = {
    {"BD-25", 25025314816},
    {"BD-50", 50050629632},
    {"DVD-5", 4700372992},
    {"DVD-9", 8543666176},
};

// The bytes of the disc of that name ("BD-25"); none for another name.
inline std::optional<int64_t> disc_capacity(std::string_view name)
{
    for (const DiscCapacity& c : kDiscCapacities)
        if (name == c.name)
            return c.bytes;
    return std::nullopt;
}

} // namespace velmora
