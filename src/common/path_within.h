#pragma once
// Whether one path lies at or below another, component by component (both
// already made canonical by the caller: no "..", no links).

#include <filesystem>

namespace velmora {

inline bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    return true;
}

} // namespace velmora
