// How the runtime lays text out the way Windows' DrawText does: an
// ampersand marks the next character as the mnemonic (drawn underlined, "&&"
// is one ampersand), a line break starts a new line, and with word breaking
// a line ends at the last space that still fits. CDC::DrawText, the menus and
// the controls' painting share it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace win {

struct PrefixedText {
    std::string shown;    // the text without its mnemonic marks
    int underline = -1;   // byte index in `shown` of the mnemonic, -1 for none
};
PrefixedText ParsePrefix(const std::string& text);

// The mnemonic of a text as an upper-case letter or digit, 0 for none.
char MnemonicOf(const std::string& text);

// One line as DrawText draws it: the text shown (mnemonic marks taken out,
// tabs and other control characters as spaces), its width, and where the
// mnemonic's underline goes (x from the line's start; width 0 for none).
struct TextLine {
    std::string text;
    int width = 0;
    int underlineX = 0;
    int underlineWidth = 0;
};
// The lines of a DrawText call: DT_SINGLELINE keeps one line whatever the
// text holds, DT_WORDBREAK wraps at `width`, DT_NOPREFIX shows ampersands.
std::vector<TextLine> LayOutText(const std::string& text, int width, unsigned format,
                                 const std::function<int(const std::string&)>& measure);

// The lines of `text` as drawn in `width` pixels. `measure` gives a piece's
// width. Line breaks ("\n", "\r\n") always end a line; with `wordBreak` a
// line also ends before the word that would pass `width` (a word longer than
// the width stays whole on its own line).
std::vector<std::string> BreakLines(const std::string& text, int width, bool wordBreak,
                                    const std::function<int(const std::string&)>& measure);

}  // namespace win
