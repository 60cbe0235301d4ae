#pragma once
// Texts the burner shows, from the "DEVICE_INFO" section of the language file.

#include "app/language.h"

#include <string>
#include <string_view>

namespace velmora {

inline std::string device_text(std::string_view key, std::string_view english)
{
    return get_text(kDeviceSection, key, english);
}

} // namespace velmora
