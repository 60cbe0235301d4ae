/*
 * Converts between language codes, names and the text of an editable combo box, all from one
 * table. The delegate fills the box with rows such as "deu German" and hands back whatever text it
 * holds, not a code. That text becomes a code only in language_code_from_text, which therefore has
 * to understand the rows as well as typed names and codes.
 */
#include "ui/track_language.h"

#include "common/iso639.h"
#include "author/author.h"

#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <cctype>

namespace velmora::ui {
namespace {

// ISO 639-2 (terminology codes, as the disc players' language settings use).
constexpr LanguageName kLanguages[] = {
    {"eng", "English", "English"},       {"deu", "German", "Deutsch"},       {"fra", "French", "Français"},
    {"spa", "Spanish", "Español"},       {"ita", "Italian", "Italiano"},     {"nld", "Dutch", "Nederlands"},
    {"por", "Portuguese", "Português"},  {"dan", "Danish", "Dansk"},         {"swe", "Swedish", "Svenska"},
    {"nor", "Norwegian", "Norsk"},       {"fin", "Finnish", "Suomi"},        {"pol", "Polish", "Polski"},
    {"ces", "Czech", "Čeština"},         {"slk", "Slovak", "Slovenčina"},    {"hun", "Hungarian", "Magyar"},
    {"ron", "Romanian", "Română"},       {"ell", "Greek", "Ελληνικά"},       {"tur", "Turkish", "Türkçe"},
    {"rus", "Russian", "Русский"},       {"ukr", "Ukrainian", "Українська"}, {"ara", "Arabic", "العربية"},
    {"heb", "Hebrew", "עברית"},          {"hin", "Hindi", "हिन्दी"},          {"zho", "Chinese", "中文"},
    {"jpn", "Japanese", "日本語"},       {"kor", "Korean", "한국어"},        {"tha", "Thai", "ไทย"},
    {"vie", "Vietnamese", "Tiếng Việt"}, {"und", "Undetermined", nullptr},   {"zxx", "No linguistic content", nullptr},
};

// Works byte by byte, so it is not enough for accented UTF-8 letters; native names are compared
// through folded() instead. The cast matters because std::tolower is undefined for negative char
// values.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Shared by the combo box and the parser, so that a picked row is recognised when it is read back.
QString offered_row(const LanguageName& l) { return QString("%1 %2").arg(l.code, l.name); }

// A name folded for comparing: lower case, and without accents
// ("Français" and "francais" are the same word as typed).
QString folded(const QString& name)
{
    // Form D splits "ç" into "c" and a combining cedilla, and dropping the nonspacing mark leaves
    // "c". Both sides of a comparison must be folded, since marks are removed from other scripts
    // too.
    QString out;
    for (const QChar c : name.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing)
            out += c;
    return out.toCaseFolded();
}

} // namespace

std::span<const LanguageName> offered_languages() { return kLanguages; }

std::optional<std::string> language_code_from_text(std::string_view text)
{
    const std::string word = lower(trimmed(text));
    const QString typed = folded(QString::fromUtf8(word.data(), qsizetype(word.size())));
    // Names and whole rows are tried first. A bare code, offered or not, matches none of them and
    // falls through to the check below, which returns it in lower case: " DEU " gives "deu".
    for (const LanguageName& l : kLanguages)
        if (word == lower(l.name) || word == lower(offered_row(l).toStdString()) ||
            (l.native && typed == folded(QString::fromUtf8(l.native))))
            return std::string(l.code);
    if (is_language_code(word) && is_iso639_2_code(word))
        return word;
    return std::nullopt;
}

std::string language_name(std::string_view code)
{
    // The match is exact, so a code in upper case finds no name.
    for (const LanguageName& l : kLanguages)
        if (code == l.code)
            return l.name;
    return {};
}

QWidget* LanguageDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName("language_editor");
    combo->setEditable(true);
    // Typed text stays in the edit field and is not added to the list as a new row.
    combo->setInsertPolicy(QComboBox::NoInsert);
    // The code goes along as item data, which setEditorData searches to find the row.
    for (const LanguageName& l : kLanguages)
        combo->addItem(offered_row(l), QString(l.code));
    return combo;
}

void LanguageDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* combo = static_cast<QComboBox*>(editor);
    const QString code = index.data(Qt::EditRole).toString();
    // findData gives -1 for a code that is not offered; the bare code is then shown as text, so
    // closing the editor unchanged hands the same code back.
    const int row = combo->findData(code);
    if (row >= 0)
        combo->setCurrentIndex(row);
    else
        combo->setEditText(code);
    // With everything selected, the first key typed replaces the old language. lineEdit() exists
    // only because createEditor made the box editable.
    combo->lineEdit()->selectAll();
}

void LanguageDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    // The window reads the text and keeps it only when it names a language.
    model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

} // namespace velmora::ui
