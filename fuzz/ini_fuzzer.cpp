// The INI reader and the language files over one text: a lookup of a section
// and key taken from the input's head, the lookups the program makes (the
// colour settings, every language text), and the same file read from disk as
// a language file and with the fixed-size profile reads.

#include "common/ini_file.h"
#include "app/language.h"

#include "scratch_folder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using namespace velmora;

const std::filesystem::path& language_folder()
{
    static const fuzz::ScratchFolder folder("velmora-ini-fuzzer");
    return folder.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t section_length = std::min<size_t>(data[0] & 0x1F, size - 2);
    const size_t key_length = std::min<size_t>(data[1] & 0x1F, size - 2 - section_length);
    const auto* chars = reinterpret_cast<const char*>(data + 2);
    const std::string_view section(chars, section_length);
    const std::string_view key(chars + section_length, key_length);
    const std::string_view text(chars + section_length + key_length, size - 2 - section_length - key_length);

    const IniFile ini = IniFile::parse(text);
    (void)ini.value(section, key);
    (void)ini.value("Info", "Language");
    (void)ini.value("Color", "BackColor");
    for (const TextDefault& d : text_defaults())
        (void)ini.value(d.section, d.key);

    std::string cut(text);
    cut_utf8(cut, data[0]);
    (void)replace_escape_codes(std::string(text));

    // From disk: the language list reads the file anew on every lookup.
    const std::filesystem::path file = language_folder() / "fuzz.ini";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
    }
    (void)read_profile_string(file, section, key, "default", 1 + data[1]);
    LanguageList list;
    list.load_languages(language_folder());
    if (!list.entries().empty()) {
        list.select_language(list.entries().front().name);
        (void)list.get_text(section, key);
        (void)list.get_text(kDialogSection, "strNoDiscInfo");
    }
    return 0;
}
