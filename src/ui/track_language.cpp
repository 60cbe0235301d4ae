#include "ui/track_language.h"

#include "author/author.h"

#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <cctype>

namespace velmora::ui {
namespace {

// ISO 639-2 (terminology codes, as the disc players' language settings use).
constexpr LanguageName kLanguages[] = {
    {"eng", "English"},    {"deu", "German"},       {"fra", "French"},
    {"spa", "Spanish"},    {"ita", "Italian"},      {"nld", "Dutch"},
    {"por", "Portuguese"}, {"dan", "Danish"},       {"swe", "Swedish"},
    {"nor", "Norwegian"},  {"fin", "Finnish"},      {"pol", "Polish"},
    {"ces", "Czech"},      {"slk", "Slovak"},       {"hun", "Hungarian"},
    {"ron", "Romanian"},   {"ell", "Greek"},        {"tur", "Turkish"},
    {"rus", "Russian"},    {"ukr", "Ukrainian"},    {"ara", "Arabic"},
    {"heb", "Hebrew"},     {"hin", "Hindi"},        {"zho", "Chinese"},
    {"jpn", "Japanese"},   {"kor", "Korean"},       {"tha", "Thai"},
    {"vie", "Vietnamese"}, {"und", "Undetermined"}, {"zxx", "No linguistic content"},
};

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

QString offered_row(const LanguageName& l) { return QString("%1 %2").arg(l.code, l.name); }

} // namespace

std::span<const LanguageName> offered_languages() { return kLanguages; }

std::optional<std::string> language_code_from_text(std::string_view text)
{
    const std::string word = lower(trimmed(text));
    for (const LanguageName& l : kLanguages)
        if (word == lower(l.name) || word == lower(offered_row(l).toStdString()))
            return std::string(l.code);
    if (is_language_code(word))
        return word;
    return std::nullopt;
}

std::string language_name(std::string_view code)
{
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
    combo->setInsertPolicy(QComboBox::NoInsert);
    for (const LanguageName& l : kLanguages)
        combo->addItem(offered_row(l), QString(l.code));
    return combo;
}

void LanguageDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* combo = static_cast<QComboBox*>(editor);
    const QString code = index.data(Qt::EditRole).toString();
    const int row = combo->findData(code);
    if (row >= 0)
        combo->setCurrentIndex(row);
    else
        combo->setEditText(code);
    combo->lineEdit()->selectAll();
}

void LanguageDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    // The window reads the text and keeps it only when it names a language.
    model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

} // namespace velmora::ui
