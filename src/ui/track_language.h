#pragma once
// The language of a track as the user sets it in the track list: the codes
// offered with their names, what a typed text means, and the cell's editor.

#include <QStyledItemDelegate>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::ui {

struct LanguageName {
    const char* code;   // ISO 639-2
    const char* name;   // in English
    const char* native; // in the language itself (UTF-8), or nullptr
};

// The languages the editor offers first; any other ISO 639-2 code (qaa-qtz
// too) is taken as typed.
std::span<const LanguageName> offered_languages();

// The code a typed text means: "deu", "DEU", "deu German" (an offered row),
// an offered language's name in English ("german") or in itself ("Deutsch",
// "français" or "francais"); nothing for anything else.
std::optional<std::string> language_code_from_text(std::string_view text);

// The English name of an offered code, or empty.
std::string language_name(std::string_view code);

// The Language cell's editor: an editable list of the offered languages.
class LanguageDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

} // namespace velmora::ui
