#pragma once
// The About box: name and version, the maker's notice, the home page and the
// support address as links, and a skinned OK button.

#include "app/settings.h"

#include <QDialog>
#include <string>

namespace velmora::ui {

class LinkLabel;
class SkinButton;

inline constexpr const char* kHomePage = "https://velmora.example.org/";
inline constexpr const char* kSupportAddress = "support@velmora.example.org";

class AboutBox : public QDialog {
    Q_OBJECT
public:
    AboutBox(const std::string& skin_folder, Color button_text_color, QWidget* parent = nullptr);

    LinkLabel* home_page() const { return home_page_; }
    LinkLabel* mail() const { return mail_; }
    SkinButton* ok_button() const { return ok_; }

private:
    LinkLabel* home_page_;
    LinkLabel* mail_;
    SkinButton* ok_;
};

} // namespace velmora::ui
