#pragma once
// The columns of the job window's two lists: the key of each header in the
// language file and its English text.

#include <string_view>

namespace velmora::ui {

struct ColumnText {
    std::string_view key; // empty: the check-box column keeps its empty header
    const char* english;
};
inline constexpr ColumnText kInputColumns[] = {
    {"strFileNameInfo", "File Name"}, {"strLengthInfo", "Length"}, {"strSizeInfo", "Size"}};
inline constexpr ColumnText kTrackColumns[] = {{"", ""}, {"strTrackInfo", "Track"}, {"strInfoInfo", "Info"}};

} // namespace velmora::ui
