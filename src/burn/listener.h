#pragma once
// What the burning workers tell the job window, and the message boxes they
// show. The window implements both; tests and velmora-cli use their own.

#include <string>

namespace velmora {

// Window messages of the workers. Every call but erase_started is made
// without waiting for the window (queue it); erase_started is waited for.
class BurnListener {
public:
    virtual ~BurnListener() = default;
    // 1029: the device scan has finished and the device list is filled.
    virtual void devices_found() {}
    // 1030: the erase has finished.
    virtual void erase_done() {}
    // 1031: the disc is not blank (value as handed to write_speeds).
    virtual void disc_not_blank(int /*value*/) {}
    // 1032: the erase is starting and should take about this many seconds.
    // The erase waits until this returns.
    virtual void erase_started(unsigned /*seconds*/) {}
    // 1034: the burn has succeeded.
    virtual void burn_done() {}
    // The burn ended early or failed its verification; text is the error line
    // that ended it. The settings' burning flag is already cleared.
    virtual void burn_failed(const std::string& /*text*/) {}
    // The erase did not start, or the disc could not be erased; text is the
    // error line. The disc may have changed: scan again.
    virtual void erase_failed(const std::string& /*text*/) {}
};

enum class BoxIcon { none, information, exclamation };
enum class BoxAnswer { ok, yes, no, cancel };

// The buttons of a question that says what each does: the text of the
// button for yes, for no (empty: no such button) and for cancel, and the
// answer Enter gives.
struct BoxButtons {
    std::string yes;
    std::string no;
    std::string cancel;
    BoxAnswer default_answer = BoxAnswer::cancel;
};

// Modal message boxes. Called from the window's thread and from the erase
// worker; the window's implementation brings the box to its own thread.
class Prompter {
public:
    virtual ~Prompter() = default;
    virtual void show(const std::string& text, BoxIcon icon) = 0;
    virtual BoxAnswer ask_yes_no(const std::string& text) = 0;
    virtual BoxAnswer ask_yes_no_cancel(const std::string& text) = 0;
    // A question whose buttons say what they do; answered yes, no or
    // cancel. Where a prompter has no such buttons, Yes/No/Cancel (Yes/No
    // without a no button, No meaning cancel).
    virtual BoxAnswer ask(const std::string& text, const BoxButtons& buttons)
    {
        if (!buttons.no.empty())
            return ask_yes_no_cancel(text);
        return ask_yes_no(text) == BoxAnswer::yes ? BoxAnswer::yes : BoxAnswer::cancel;
    }
};

} // namespace velmora
