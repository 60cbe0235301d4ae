// What a typed language means in the track list's Language cell.

#include "ui/track_language.h"

#include <gtest/gtest.h>

namespace velmora::ui {
namespace {

// Runs each typed text through language_code_from_text and compares the code it returns, or its
// absence, with the table.
TEST(TrackLanguage, TypedCodesAndNamesInEnglishOrInTheLanguageItself)
{
    const struct {
        // Case, outer spaces and missing accents do not matter: " DEU " gives deu, "francais"
        // gives fra. A longer word such as "Deutschland" does not match by its beginning.
        const char* typed;
        // "ger" stays ger and does not become deu; qaa and qtz pass, but qua, just past qtz, does
        // not.
        const char* code; // nullptr: not a language
    } cases[] = {
        {"deu", "deu"},     {" DEU ", "deu"},         {"deu German", "deu"}, {"german", "deu"},   {"Deutsch", "deu"},
        {"DEUTSCH", "deu"}, {"Français", "fra"},      {"francais", "fra"},   {"FRANÇAIS", "fra"}, {"español", "spa"},
        {"Čeština", "ces"}, {"cestina", "ces"},       {"Русский", "rus"},    {"日本語", "jpn"},   {"tlh", "tlh"},
        {"ger", "ger"},     {"qaa", "qaa"},           {"QTZ", "qtz"},        {"xx", nullptr},     {"xyz", nullptr},
        {"qua", nullptr},   {"Deutschland", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> code = language_code_from_text(c.typed);
        // A std::string cannot be built from nullptr, so the rejected texts need their own
        // comparison.
        if (c.code)
            EXPECT_EQ(code, std::optional<std::string>(c.code)) << c.typed;
        else
            EXPECT_EQ(code, std::nullopt) << c.typed;
    }
}

} // namespace
} // namespace velmora::ui
