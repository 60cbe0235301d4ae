#pragma once
// A prompter for programs without windows: boxes become lines on standard
// error, and the questions get, unseen, the answers the caller decided
// beforehand from its options.

#include "burn/listener.h"

#include <cstdio>
#include <string>

namespace velmora {

class ConsolePrompter : public Prompter {
public:
    ConsolePrompter(BoxAnswer yes_no, BoxAnswer yes_no_cancel) : yes_no_(yes_no), yes_no_cancel_(yes_no_cancel) {}

    void show(const std::string& text, BoxIcon) override { print(text); }
    BoxAnswer ask_yes_no(const std::string&) override { return yes_no_; }
    BoxAnswer ask_yes_no_cancel(const std::string&) override { return yes_no_cancel_; }

private:
    // One line per box: the line breaks of a box text become blanks.
    static void print(std::string text)
    {
        for (char& c : text)
            if (c == '\r' || c == '\n')
                c = ' ';
        std::fprintf(stderr, "velmora-cli: %s\n", text.c_str());
    }

    BoxAnswer yes_no_;
    BoxAnswer yes_no_cancel_;
};

} // namespace velmora
