/*
 * Paints a static's text in its own colour on a transparent background, one line per newline.
 */
#include "app/shell/color_label.h"

#include "platform/win/gdi/window_dc.h"

#include <cstring>
#include <string>

void ColorLabel::OnPaint()
{
    CPaintDC dc(this);
    char text[256] = {};
    // Text beyond 255 characters is cut off.
    GetWindowText(text, sizeof text);
    CFont font;
    font.CreatePixelFont(8, 300, "MS Sans Serif");
    CFont* old = dc.SelectObject(&font);
    dc.SetTextColor(m_color);
    dc.SetBkMode(TRANSPARENT);
    // One line per "\n", as the stitch bar's settings summary needs.
    int y = 0;
    for (const char* line = text; *line;) {
        const char* end = std::strchr(line, '\n');
        const std::string part = end ? std::string(line, end) : std::string(line);
        dc.TextOut(0, y, part.c_str());
        // A fixed 13-pixel step per line, whatever the font.
        y += 13;
        if (!end) break;
        line = end + 1;
    }
    dc.SelectObject(old);
}
