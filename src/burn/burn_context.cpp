/*
 * Formats a burner log line into a fixed buffer, passes it to the program's log function if one is
 * set, and returns the same, possibly cut, text.
 */
#include "burn/burn_context.h"

#include <cstdio>

namespace velmora {

std::string BurnContext::log_line(int level, const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    std::string text = log_vline(level, format, args);
    va_end(args);
    return text;
}

std::string BurnContext::log_vline(int level, const char* format, va_list args) const
{
    char text[kBurnLogLineSize];
    std::vsnprintf(text, sizeof text, format, args);
    if (log)
        log(level, text);
    return text;
}

} // namespace velmora
