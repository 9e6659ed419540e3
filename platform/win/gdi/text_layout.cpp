/*
 * Lays text out as DrawText does. ParsePrefix strips the mnemonic ampersands and records which
 * character to underline. HardLines splits at line breaks, and WrapLine breaks each line at spaces
 * using the caller's measure function. LayOutText joins these into lines that carry their widths
 * and the underline's position. All widths are in whatever unit the measure function returns.
 */
#include "platform/win/gdi/text_layout.h"

#include <cctype>

namespace win {

PrefixedText ParsePrefix(const std::string& text)
{
    PrefixedText out;
    out.shown.reserve(text.size());
    // For "Save &As" the loop gives shown "Save As" with underline 5, the index the next character
    // then takes; "a&&b" gives "a&b" with no underline.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.shown += text[i];
            continue;
        }
        if (i + 1 >= text.size()) break;  // a trailing mark shows nothing
        if (text[i + 1] == '&') {
            out.shown += '&';
            ++i;
            continue;
        }
        // The last mark wins, as Windows underlines only one character.
        out.underline = static_cast<int>(out.shown.size());
    }
    return out;
}

char MnemonicOf(const std::string& text)
{
    const PrefixedText parsed = ParsePrefix(text);
    // A text without a mark gives 0.
    if (parsed.underline < 0 || parsed.underline >= static_cast<int>(parsed.shown.size())) return 0;
    const unsigned char c = static_cast<unsigned char>(parsed.shown[static_cast<size_t>(parsed.underline)]);
    // Only letters and digits count, and they come back upper case: "&save" gives 'S', while "&-"
    // gives 0.
    return std::isalnum(c) ? static_cast<char>(std::toupper(c)) : 0;
}

namespace {

// The hard lines of a text: split at "\n", a "\r" before it dropped.
std::vector<std::string> HardLines(const std::string& text)
{
    // Starts with one empty line, so an empty text gives one empty line and a text ending in "\n"
    // gives an empty last line.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        // The "\r" of a "\r\n" pair is skipped and the "\n" then ends the line; a lone "\r" stays
        // in the line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') {
            lines.emplace_back();
            continue;
        }
        lines.back() += text[i];
    }
    return lines;
}

// One hard line broken at spaces so that each piece fits `width`.
void WrapLine(const std::string& line, int width, const std::function<int(const std::string&)>& measure,
              std::vector<std::string>& out)
{
    std::string current;
    size_t i = 0;
    // Each piece is a run of spaces followed by a word, so "ab  cd" gives the pieces "ab" and "
    // cd".
    while (i < line.size()) {
        // The next word with the spaces before it.
        size_t end = i;
        while (end < line.size() && line[end] == ' ') ++end;
        while (end < line.size() && line[end] != ' ') ++end;
        const std::string piece = line.substr(i, end - i);
        // A piece moves to a new line only when the current line already holds something, so a
        // word wider than width stays whole on a line of its own.
        if (!current.empty() && measure(current + piece) > width) {
            out.push_back(current);
            // The spaces where the line broke are not carried over.
            size_t first = piece.find_first_not_of(' ');
            // A piece made only of spaces leaves the new line empty.
            current = first == std::string::npos ? std::string() : piece.substr(first);
        } else {
            current += piece;
        }
        i = end;
    }
    // The last line is always added, even when empty, so an empty hard line still gives one line.
    out.push_back(current);
}

}  // namespace

std::vector<std::string> BreakLines(const std::string& text, int width, bool wordBreak,
                                    const std::function<int(const std::string&)>& measure)
{
    std::vector<std::string> out;
    for (const std::string& line : HardLines(text)) {
        // Without a measure function there is nothing to wrap by, so the line is kept whole.
        if (wordBreak && measure) WrapLine(line, width, measure, out);
        else out.push_back(line);
    }
    return out;
}

std::vector<TextLine> LayOutText(const std::string& text, int width, unsigned format,
                                 const std::function<int(const std::string&)>& measure)
{
    // These are the values of DT_SINGLELINE, DT_WORDBREAK and DT_NOPREFIX.
    constexpr unsigned kSingleLine = 0x20, kWordBreak = 0x10, kNoPrefix = 0x800;
    std::vector<std::string> pieces;
    // A single line keeps even its line breaks, which the control-character pass below turns into
    // spaces.
    if (format & kSingleLine) pieces.push_back(text);
    else pieces = BreakLines(text, width, (format & kWordBreak) != 0, measure);
    std::vector<TextLine> lines;
    for (const std::string& piece : pieces) {
        TextLine line;
        PrefixedText parsed;
        if (format & kNoPrefix) parsed.shown = piece;
        else parsed = ParsePrefix(piece);
        // A control character has no glyph: it would show as a box.
        for (char& c : parsed.shown) {
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        }
        // The replacement is done in place and keeps every byte position, so the underline index
        // still points at the same character.
        line.text = parsed.shown;
        line.width = measure(line.text);
        if (parsed.underline >= 0 && static_cast<size_t>(parsed.underline) < line.text.size()) {
            // The underline starts after the text before the mnemonic and is as wide as the
            // mnemonic measured in context: for "Save As" with underline 5, it runs from the width
            // of "Save " to the width of "Save A".
            line.underlineX = measure(line.text.substr(0, static_cast<size_t>(parsed.underline)));
            line.underlineWidth = measure(line.text.substr(0, static_cast<size_t>(parsed.underline) + 1)) - line.underlineX;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace win
