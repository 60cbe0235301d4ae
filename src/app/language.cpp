/*
 * Turns a section and key into the text shown to the user. Loading fills the list of names and
 * file names, selecting turns one name into a path, and a lookup reads from that path or falls
 * back to a default. Loading must come before selecting, since a name is looked for only among the
 * entries already there. The free functions share one list that has no lock, so loading and
 * selecting must not overlap with lookups from other threads.
 */
#include "app/language.h"

#include "common/ini_file.h"
#include "app/log.h"

#include <algorithm>
#include <system_error>

namespace velmora {

namespace {

// Values are read into a 500-byte buffer, names into a 100-byte one.
constexpr size_t kTextBufferSize = 500;
constexpr size_t kNameBufferSize = 100;

// Folds only A to Z, so the result does not depend on the locale: "German.INI" matches. A file
// named just ".ini" does not, because std::filesystem sees no extension in it.
bool has_ini_extension(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension == ".ini";
}

// The search goes on one past the character just put in, so in "a#13#13b" the first code is
// replaced at 1 and the second is then found at 2. code must not be empty: an empty one matches
// everywhere and the text would grow without end.
void replace_all(std::string& text, std::string_view code, char replacement)
{
    for (size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + 1))
        text.replace(at, code.size(), 1, replacement);
}

} // namespace

const std::vector<TextDefault>& text_defaults()
{
    // Built once, on the first call. The entries view string literals, which live as long as the
    // program, so the views default_text returns stay valid.
    static const std::vector<TextDefault> defaults = {
        {kDialogSection, "strWindowText", "Velmora"},
        {kDialogSection, "strUDFLabelInfo", "UDF Volume Label"},
        {kDialogSection, "strMinutesInfo", "minutes."},
        {kDialogSection, "strChapterInfo", "Insert chapter every"},
        {kDialogSection, "strOptionsInfo", "Options"},
        {kDialogSection, "strOutputInfo", "Output"},
        {kDialogSection, "strTracksInfo", "Tracks:"},
        {kDialogSection, "strInputInfo", "Input files:"},
        {kDialogSection, "btnUpInfo", "Up"},
        {kDialogSection, "btnUpTooltip", "Up"},
        {kDialogSection, "btnRemoveInfo", "Remove"},
        {kDialogSection, "btnRemoveTooltip", "Remove"},
        {kDialogSection, "btnDownInfo", "Down"},
        {kDialogSection, "btnDownTooltip", "Down"},
        {kDialogSection, "btnAddInfo", "Add"},
        {kDialogSection, "btnAddTooltip", "Add"},
        {kDialogSection, "btnAboutInfo", "About"},
        {kDialogSection, "btnAboutTooltip", "About"},
        {kDialogSection, "btnBrowseInfo", "Browse"},
        {kDialogSection, "btnBrowseTooltip", "Browse"},
        {kDialogSection, "btnStartInfo", "Start"},
        {kDialogSection, "btnStartTooltip", "Start"},
        {kDialogSection, "btnRa2Info", "Make ISO image file (UDF 2.50)"},
        {kDialogSection, "btnRa3Info", "Create Blu-Ray folder"},
        {kDialogSection, "btnRa1Info", "Burn Blu-Ray, AVCHD (BD-25 / BD-50 / DVD-5 / DVD-9)"},
        {kDialogSection, "btnOPCInfo", "Send optimum power calibration (OPC)"},
        {kDialogSection, "btnEjectInfo", "Eject dvd disc when finished."},
        {kDialogSection, "btnDeleteInfo", "Delete folder when finished."},
        {kDialogSection, "btnCloseInfo", "Close when finished."},
        {kDialogSection, "btnShutDownInfo", "Shut down when finished."},
        {kDialogSection, "strFileNameInfo", "File Name"},
        {kDialogSection, "strLengthInfo", "Length"},
        {kDialogSection, "strSizeInfo", "Size"},
        {kDialogSection, "strTrackInfo", "Track"},
        {kDialogSection, "strInfoInfo", "Info"},
        {kDialogSection, "strNoSelectDvdDriveInfo", "Please select device for burning AVCHD (D5/D9)"},
        {kDialogSection, "strDiscNotBlankInfo", "Disc not is blank"},
        {kDialogSection, "strNoDiscInfo", "Disc is no writable or there is no disc in drive "},
        {kDialogSection, "strUnsupportMediaInfo", "Unsupported media type"},
        {kDialogSection, "strSetDvdDriveSpeedInfo", "Please set the select device speed information"},
        {kDialogSection, "strEraseSuccessInfo", "Erase successfully !"},
        {kDialogSection, "strBurnSuccessInfo", "Burn successfully !"},

        {kDeviceSection, "strCreateObjectFailInfo", "Object_Create failed !"},
        {kDeviceSection, "strTestUnitReadyFailInfo", "TestUnitReady failed !"},
        {kDeviceSection, "strSetSpeedFailInfo", "Warning! Set speeds Failed!"},
        {kDeviceSection, "strDiscEraseFailInfo", "Disc Erased Failed!"},
        {kDeviceSection, "strNotSelectedInfo", "Please select device for burning DVD"},
        {kDeviceSection, "strNoDeviceInfo", "There is no device !"},
        {kDeviceSection, "strNoSelectDeviceInfo", "There is no selected device ! "},
        {kDeviceSection, "strDiscisBlankInfo", "Disc is already blank . Do you still want to continue?"},
        {kDeviceSection, "strEraseFailInfo", "The disc can't be erased !"},
        {kDeviceSection, "strCDRNotEmptyInfo", "CD-R disc is not blank, please erase this disc before burning"},
        {kDeviceSection, "strCDRWNotEmptyInfo", "CD-RW disc is not blank, please erase this disc before burning"},
        {kDeviceSection, "strDVDRNotEmptyInfo", "DVD-R disc is not blank, please erase this disc before burning"},
        {kDeviceSection, "strDVDPLUSRWNotEmptyInfo", "DVD+R disc is not blank, please erase this disc before burning"},
        {kDeviceSection, "strWriteSpeedErrorInfo", "Could not determine write speed"},
        {kDeviceSection, "strNoDiscInfo", "Disc is no writable or there is no disc in drive "},
    };
    return defaults;
}

std::string_view default_text(std::string_view section, std::string_view key)
{
    for (const TextDefault& entry : text_defaults()) {
        // The key alone is not enough: "strNoDiscInfo" stands in both sections.
        if (entry.section == section && entry.key == key)
            return entry.text;
    }
    return {};
}

std::string replace_escape_codes(std::string text)
{
    // Each pass puts in a control character that is part of no code, so it cannot create a code
    // for the next pass. Digits after a code stay: "#130" becomes a line feed and a 0.
    replace_all(text, "#13", '\n');
    replace_all(text, "#19", '\t');
    replace_all(text, "#17", '\r');
    return text;
}

void LanguageList::load_languages(const std::filesystem::path& folder)
{
    if (folder.empty())
        return;
    folder_ = folder;

    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // With an error code, neither opening nor advancing the listing throws: a missing folder gives
    // no files, and an error midway ends the loop but keeps the files found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so that a file whose type cannot be read is passed over without
        // ending the loop.
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && has_ini_extension(it->path()))
            files.push_back(it->path());
    }
    // The folder listing order decides between two files of the same
    // language; sorting by name makes it the same on every system.
    std::sort(files.begin(), files.end());

    for (const std::filesystem::path& file : files) {
        std::string error;
        IniFile ini = IniFile::load(file, &error);
        // A file that fails to load costs only itself: it is logged as a warning and the others
        // still get their turn.
        if (!error.empty()) {
            log_message(0, 2, "Language file '%s' skipped: %s", file.c_str(), error.c_str());
            continue;
        }
        std::string name = ini.value("Info", "Language").value_or("");
        // The limit is 99 bytes, one less than the buffer, for the terminating zero. A file
        // without a language name is left out of the list.
        cut_utf8(name, kNameBufferSize - 1);
        if (!name.empty())
            entries_.push_back({name, file.filename().string()});
    }
}

void LanguageList::select_language(const std::string& name)
{
    if (name.empty())
        return;
    selected_name_ = name;
    for (const LanguageEntry& entry : entries_) {
        if (entry.name == name) {
            // Entries hold bare file names, so the folder is put back in front. Nothing is read
            // here; the next lookup opens the file.
            selected_file_ = folder_ / entry.file_name;
            return;
        }
    }
}

std::string LanguageList::get_text(std::string_view section, std::string_view key, std::string_view default_value) const
{
    if (selected_file_.empty())
        return replace_escape_codes(std::string(default_value));
    // The size limit applies to the text as it stands in the file, before the codes are replaced,
    // so a "#13" uses up three bytes of it.
    return replace_escape_codes(read_profile_string(selected_file_, section, key, default_value, kTextBufferSize));
}

std::string LanguageList::get_text(std::string_view section, std::string_view key) const
{
    return get_text(section, key, default_text(section, key));
}

LanguageList& language_list()
{
    static LanguageList list;
    return list;
}

std::string get_text(std::string_view section, std::string_view key, std::string_view default_value)
{
    return language_list().get_text(section, key, default_value);
}

std::string get_text(std::string_view section, std::string_view key) { return language_list().get_text(section, key); }

std::function<std::string(std::string_view key, std::string_view english)> section_texts(std::string_view section)
{
    // The function keeps its own copy of the section name, since it may outlive the text the
    // caller's view points to. It asks the shared list on each call, so a language selected later
    // takes effect without making a new function.
    return [section = std::string(section)](std::string_view key, std::string_view english) {
        return get_text(section, key, english);
    };
}

} // namespace velmora
