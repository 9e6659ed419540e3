// How the built-in controls look: flat three-dimensional frames in the
// system colours, texts in the default font, selections in the highlight
// colour. Owner-drawn buttons and statics ask their parent (WM_DRAWITEM)
// instead. The bars (status bar, toolbars) paint themselves with the frames
// (control_bars.cpp) in the same manner.
#include "platform/win/controls/control_models.h"
#include "platform/win/controls/controls.h"
#include "platform/win/gdi/dib.h"
#include "platform/win/services/file_system.h"
#include "platform/win/gdi/pictures.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/system.h"
#include "platform/win/controls/tree_model.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/gdi/window_dc.h"

#include <algorithm>

namespace win {

namespace {

// Compares the window system's keyboard focus with this control's handle. The combo, list, slider
// and tree painters draw their focus marks only when it holds.
bool HasFocus(const WindowData& w)
{
    return WindowSystem::Get().GetFocus() == w.hwnd;
}

COLORREF Face()
{
    return GetSysColor(COLOR_BTNFACE);
}

// Draws a raised edge two pixels thick as two nested frames. The outer frame is highlight at
// top-left and dark shadow at bottom-right; the inner one is face and shadow. Push buttons, the
// combo's drop button and the slider thumb use it.
void Raised(CDC& dc, const CRect& r)
{
    dc.Draw3dRect(&r, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_3DDKSHADOW));
    CRect inner = r;
    inner.DeflateRect(1, 1);
    dc.Draw3dRect(&inner, Face(), GetSysColor(COLOR_BTNSHADOW));
}

// The same two frames as Raised with the colours swapped, so the edge looks pressed in. Pushed
// buttons, check boxes, combo fields and the slider channel use it.
void Sunken(CDC& dc, const CRect& r)
{
    dc.Draw3dRect(&r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
    CRect inner = r;
    inner.DeflateRect(1, 1);
    dc.Draw3dRect(&inner, GetSysColor(COLOR_3DDKSHADOW), Face());
}

void Text(CDC& dc, const std::string& text, CRect r, UINT format, bool disabled)
{
    // An empty text draws nothing, not even the embossed shadow.
    if (text.empty()) return;
    // A transparent background keeps the face or field that the caller filled first.
    dc.SetBkMode(TRANSPARENT);
    if (disabled) {
        // Embossed: a white copy one pixel down and right, grey on top.
        CRect shadow = r;
        shadow.OffsetRect(1, 1);
        dc.SetTextColor(GetSysColor(COLOR_BTNHIGHLIGHT));
        dc.DrawText(text, &shadow, format);
        dc.SetTextColor(GetSysColor(COLOR_GRAYTEXT));
    } else {
        dc.SetTextColor(GetSysColor(COLOR_BTNTEXT));
    }
    dc.DrawText(text, &r, format);
}

// Asks the parent to draw an owner-drawn control.
void OwnerDraw(WindowData& w, CDC& dc, UINT type, UINT state)
{
    // Without a parent nobody is asked to draw, so an owner-drawn control stays blank.
    if (!w.parent) return;
    DRAWITEMSTRUCT dis{};
    dis.CtlType = type;
    dis.CtlID = w.id;
    dis.itemAction = ODA_DRAWENTIRE;
    // The caller's pushed and focus bits are kept, and ODS_DISABLED is added from WS_DISABLED.
    dis.itemState = state | ((w.style & WS_DISABLED) ? ODS_DISABLED : 0);
    dis.hwndItem = w.hwnd;
    // hDC carries the address of the CDC itself. CBitmapButton::DrawItem below calls through it as
    // a CDC pointer.
    dis.hDC = &dc;
    dis.rcItem = WindowSystem::Get().ClientRect(w.hwnd);
    ::SendMessage(w.parent, WM_DRAWITEM, w.id, reinterpret_cast<LPARAM>(&dis));
}

// The first stroke runs down-right from (x+3, y+5) for three pixels. The second runs up-right from
// (x+5, y+7) for five pixels. Each is repeated at t = 0..2 one row lower, which makes it three
// pixels thick. At t = 0 the first stroke sets (3,5), (4,6), (5,7).
void CheckMark(CDC& dc, int x, int y)
{
    // Two strokes, three pixels thick, inside a 13 x 13 box at (x, y).
    for (int t = 0; t < 3; ++t) {
        for (int i = 0; i < 3; ++i) dc.SetPixel(x + 3 + i, y + 5 + i + t, GetSysColor(COLOR_WINDOWTEXT));
        for (int i = 0; i < 5; ++i) dc.SetPixel(x + 5 + i, y + 7 - i + t, GetSysColor(COLOR_WINDOWTEXT));
    }
}

}  // namespace

// Chooses one look by button type: owner-drawn first, then group box, then check box or radio, and
// push button for every other type.
void ButtonModel::Paint(WindowData& w, CDC& dc)
{
    const CRect client = WindowSystem::Get().ClientRect(w.hwnd);
    const DWORD type = w.style & BS_TYPEMASK;
    const bool disabled = (w.style & WS_DISABLED) != 0;
    if (type == BS_OWNERDRAW) {
        // The parent gets ODS_SELECTED while pushed and ODS_FOCUS while focused, and nothing is
        // painted here.
        OwnerDraw(w, dc, ODT_BUTTON, (pushed ? ODS_SELECTED : 0) | (focused ? ODS_FOCUS : 0));
        return;
    }
    if (type == BS_GROUPBOX) {
        // The frame starts seven pixels down, so the label strip, 14 pixels tall, straddles the
        // frame's top line.
        const int half = 7;
        CRect frame(client.left, client.top + half, client.right, client.bottom);
        dc.Draw3dRect(&frame, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
        CRect label(client.left + 8, client.top, client.right - 8, client.top + 2 * half);
        CRect measure = label;
        // DT_CALCRECT on a copy only measures the label. The next line blanks the frame line
        // behind the text, with two pixels to spare on each side.
        dc.DrawText(w.text, &measure, DT_CALCRECT | DT_SINGLELINE);
        dc.FillSolidRect(label.left - 2, label.top, measure.Width() + 4, measure.Height(), Face());
        Text(dc, w.text, label, DT_LEFT | DT_SINGLELINE, disabled);
        return;
    }
    const bool checkBox = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
    const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    if (checkBox || radio) {
        // Centres the 13-pixel box vertically. A client 23 pixels tall gives y = 5, so the box
        // covers rows 5 to 17.
        const int y = (client.Height() - 13) / 2;
        const COLORREF field = disabled ? Face() : GetSysColor(COLOR_WINDOW);
        if (checkBox) {
            // Fills only the 11 x 11 inside, leaving the one-pixel sunken frame around it.
            dc.FillSolidRect(1, y + 1, 11, 11, field);
            Sunken(dc, CRect(0, y, 13, y + 13));
            // check 1 draws the tick mark. check 2, the third state, draws a grey 7 x 7 square
            // instead.
            if (check == 1) CheckMark(dc, 0, y);
            if (check == 2) dc.FillSolidRect(3, y + 3, 7, 7, GetSysColor(COLOR_GRAYTEXT));
        } else {
            CPen pen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
            CBrush brush(field);
            CPen* oldPen = dc.SelectObject(&pen);
            CBrush* oldBrush = dc.SelectObject(&brush);
            dc.Ellipse(0, y, 13, y + 13);
            if (check) {
                CBrush dot(GetSysColor(COLOR_WINDOWTEXT));
                dc.SelectObject(&dot);
                dc.Ellipse(4, y + 4, 9, y + 9);
                // Puts the field brush back before the dot brush goes out of scope.
                dc.SelectObject(&brush);
            }
            // The old pen and brush are restored before the local pen and brush are destroyed at
            // the end of the block.
            dc.SelectObject(oldPen);
            dc.SelectObject(oldBrush);
        }
        // The label starts at x = 17, four pixels right of the 13-pixel box.
        Text(dc, w.text, CRect(17, 0, client.right, client.bottom), DT_LEFT | DT_VCENTER | DT_SINGLELINE, disabled);
        if (focused) {
            CRect f(16, 1, client.right, client.bottom - 1);
            dc.DrawFocusRect(&f);
        }
        return;
    }
    dc.FillSolidRect(0, 0, client.Width(), client.Height(), Face());
    CRect face = client;
    // A default push button gets an extra one-pixel black frame, and its 3D face shrinks by one
    // pixel inside it.
    if (type == BS_DEFPUSHBUTTON) {
        CBrush black(GetSysColor(COLOR_WINDOWTEXT));
        dc.FrameRect(&face, &black);
        face.DeflateRect(1, 1);
    }
    if (pushed) Sunken(dc, face);
    else Raised(dc, face);
    CRect label = client;
    // While pushed, the label moves one pixel down and right, matching the sunken edge.
    if (pushed) label.OffsetRect(1, 1);
    if (image) {
        // Centres the bitmap. For a 75 x 23 button and a 16 x 16 bitmap it is drawn at (29, 3). If
        // the handle does not resolve to a bitmap, the size is zero and the drawing point is the
        // button's centre.
        const SIZE size = CBitmap::FromHandle(image) ? CBitmap::FromHandle(image)->GetSize() : SIZE{0, 0};
        DrawBitmap(dc, image, label.left + (label.Width() - size.cx) / 2, label.top + (label.Height() - size.cy) / 2);
    } else {
        Text(dc, w.text, label, DT_CENTER | DT_VCENTER | DT_SINGLELINE, disabled);
    }
    if (focused) {
        CRect f = client;
        // The focus rectangle sits four pixels inside the client, within the 3D edge.
        f.DeflateRect(4, 4);
        dc.DrawFocusRect(&f);
    }
}

// The bitmap, frame and owner-drawn types return early; every other type paints its text.
void StaticModel::Paint(WindowData& w, CDC& dc)
{
    const CRect client = WindowSystem::Get().ClientRect(w.hwnd);
    switch (w.style & SS_TYPEMASK) {
    case SS_OWNERDRAW: OwnerDraw(w, dc, ODT_STATIC, 0); return;
    case SS_BITMAP:
        // The bitmap is drawn unscaled at the top-left corner. Without an image nothing is drawn.
        if (image) DrawBitmap(dc, image, 0, 0);
        return;
    case SS_ETCHEDFRAME:
        dc.Draw3dRect(&client, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
        return;
    case SS_BLACKFRAME: {
        CBrush black(GetSysColor(COLOR_WINDOWTEXT));
        dc.FrameRect(&client, &black);
        return;
    }
    default: break;
    }
    // A static text wraps its words and keeps its line breaks, as Windows
    // draws it; SS_LEFTNOWORDWRAP and SS_SIMPLE keep each line whole.
    UINT format = DT_LEFT | DT_WORDBREAK;
    switch (w.style & SS_TYPEMASK) {
    case SS_CENTER: format = DT_CENTER | DT_WORDBREAK; break;
    case SS_RIGHT: format = DT_RIGHT | DT_WORDBREAK; break;
    case SS_SIMPLE: format = DT_LEFT | DT_SINGLELINE; break;
    case SS_LEFTNOWORDWRAP: format = DT_LEFT; break;
    default: break;
    }
    // Without DT_NOPREFIX, DrawText treats & as a mnemonic prefix.
    if (w.style & SS_NOPREFIX) format |= DT_NOPREFIX;
    Text(dc, w.text, client, format, (w.style & WS_DISABLED) != 0);
}

void ComboModel::Paint(WindowData& w, CDC& dc)
{
    const CRect client = WindowSystem::Get().ClientRect(w.hwnd);
    const bool disabled = (w.style & WS_DISABLED) != 0;
    dc.FillSolidRect(0, 0, client.Width(), client.Height(), disabled ? Face() : GetSysColor(COLOR_WINDOW));
    Sunken(dc, client);
    // The low two style bits hold the combo type. Only a drop-down list shows the chosen item's
    // text; the editable kinds show the window text.
    const bool editable = (w.style & 3) != CBS_DROPDOWNLIST;
    // With no selection (current is -1) the field is empty.
    const std::string text = editable ? w.text : (current >= 0 ? items[static_cast<size_t>(current)].text : "");
    dc.SetBkMode(TRANSPARENT);
    // With the keyboard, a list's choice shows in the selection colours
    // inside a dotted frame.
    const bool focusMark = HasFocus(w) && !editable && !disabled;
    // The text stops short of the drop-down button at the right edge.
    CRect r(4, 0, client.right - kScrollBarThickness - 2, client.bottom);
    if (focusMark) {
        CRect mark(3, 3, client.right - kScrollBarThickness - 3, client.bottom - 3);
        dc.FillSolidRect(mark.left, mark.top, mark.Width(), mark.Height(), GetSysColor(COLOR_HIGHLIGHT));
        dc.DrawFocusRect(&mark);
    }
    dc.SetTextColor(GetSysColor(disabled ? COLOR_GRAYTEXT : focusMark ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    dc.DrawText(text, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The drop-down button with its arrow.
    const CRect button(client.right - kScrollBarThickness - 2, 2, client.right - 2, client.bottom - 2);
    dc.FillSolidRect(button.left, button.top, button.Width(), button.Height(), Face());
    if (dropped) Sunken(dc, button);
    else Raised(dc, button);
    // Four rows 7, 5, 3 and 1 pixels wide, each starting one pixel further right and lower, form a
    // downward triangle centred on the button.
    const int cx = button.CenterPoint().x, cy = button.CenterPoint().y;
    for (int i = 0; i < 4; ++i)
        dc.FillSolidRect(cx - 3 + i, cy - 1 + i, 7 - 2 * i, 1, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
}

void ListBoxModel::Paint(WindowData& w, CDC& dc)
{
    const CRect client = WindowSystem::Get().ClientRect(w.hwnd);
    dc.FillSolidRect(0, 0, client.Width(), client.Height(), GetSysColor(COLOR_WINDOW));
    const bool multi = (w.style & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL)) != 0;
    dc.SetBkMode(TRANSPARENT);
    // Painting starts at the scrolled-to item `top`. With top = 3, item 5 lands at y = 32, and the
    // loop stops at the first row below the client.
    for (int i = top; i < static_cast<int>(items.size()); ++i) {
        const int y = (i - top) * kListItemHeight;
        if (y >= client.bottom) break;
        // A multi-selection list reads each item's own flag. A single-selection list compares the
        // index with `current`.
        const bool selected = multi ? items[static_cast<size_t>(i)].selected : i == current;
        if (selected) dc.FillSolidRect(0, y, client.Width(), kListItemHeight, GetSysColor(COLOR_HIGHLIGHT));
        dc.SetTextColor(GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        CRect r(2, y, client.right, y + kListItemHeight);
        dc.DrawText(items[static_cast<size_t>(i)].text, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        // The focus frame goes on the caret in a multi-selection list. Otherwise it goes on the
        // selection, or on item 0 when nothing is selected.
        if (HasFocus(w) && i == (multi ? caret : std::max(current, 0))) {
            CRect mark(0, y, client.right, y + kListItemHeight);
            dc.DrawFocusRect(&mark);
        }
    }
}

void SliderModel::Paint(WindowData& w, CDC& dc)
{
    const CRect client = WindowSystem::Get().ClientRect(w.hwnd);
    const bool vertical = (w.style & TBS_VERT) != 0;
    // The channel is four pixels thick, centred across the slider and inset by kSliderMargin at
    // both ends.
    const CRect channel = vertical ? CRect(client.Width() / 2 - 2, kSliderMargin, client.Width() / 2 + 2,
                                           client.bottom - kSliderMargin)
                                   : CRect(kSliderMargin, client.Height() / 2 - 2, client.right - kSliderMargin,
                                           client.Height() / 2 + 2);
    Sunken(dc, channel);
    // Tick marks are skipped when the range is empty or inverted, which also avoids dividing by
    // zero below.
    if (maxPos > minPos) {
        const int length = (vertical ? client.Height() : client.Width()) - 2 * kSliderMargin;
        auto tick = [&](int p) {
            // Maps a position linearly onto the channel, with the product taken in 64 bits. With a
            // width of 216 the length is 200; in a 0..100 range, position 25 lands at 8 + 50 = 58.
            const int at = kSliderMargin + static_cast<int>(static_cast<int64_t>(p - minPos) * length / (maxPos - minPos));
            if (vertical) dc.FillSolidRect(client.right - 4, at, 3, 1, GetSysColor(COLOR_BTNTEXT));
            else dc.FillSolidRect(at, client.bottom - 4, 1, 3, GetSysColor(COLOR_BTNTEXT));
        };
        // Chosen tick positions replace the regular spacing. With no chosen ticks and a frequency
        // of zero or less, no ticks are drawn.
        if (!tics.empty()) {
            for (int p : tics) tick(p);
        } else if (ticFrequency > 0) {
            for (int p = minPos; p <= maxPos; p += ticFrequency) tick(p);
        }
    }
    const CRect thumb(ThumbRect(w));
    dc.FillSolidRect(thumb.left, thumb.top, thumb.Width(), thumb.Height(), Face());
    Raised(dc, thumb);
    if (HasFocus(w)) {
        CRect mark = client;
        mark.DeflateRect(1, 1);
        dc.DrawFocusRect(&mark);
    }
}

void ProgressModel::Paint(WindowData& w, CDC& dc)
{
    const CRect client = WindowSystem::Get().ClientRect(w.hwnd);
    dc.FillSolidRect(0, 0, client.Width(), client.Height(), Face());
    // An empty or inverted range shows only the face, with no bar.
    if (upper <= lower) return;
    const int filled =
        static_cast<int>(static_cast<int64_t>(client.Width()) * (std::clamp(pos, lower, upper) - lower) / (upper - lower));
    dc.FillSolidRect(0, 0, filled, client.Height(), GetSysColor(COLOR_HIGHLIGHT));
}

void TreeModel::Paint(WindowData& w, CDC& dc)
{
    const CRect client = WindowSystem::Get().ClientRect(w.hwnd);
    dc.FillSolidRect(0, 0, client.Width(), client.Height(), GetSysColor(COLOR_WINDOW));
    dc.SetBkMode(TRANSPARENT);
    // VisibleRows lists (item, level) pairs of the rows shown. `top` is the index of the first row
    // painted.
    const auto rows = VisibleRows();
    for (size_t row = static_cast<size_t>(top); row < rows.size(); ++row) {
        const int y = static_cast<int>(row - static_cast<size_t>(top)) * kTreeRowHeight;
        if (y >= client.bottom) break;
        const auto [item, level] = rows[row];
        const Node* n = Find(item);
        // An item that Find does not resolve leaves its row blank, but it still takes up its
        // height.
        if (!n) continue;
        // Indents by level and subtracts the horizontal scroll offset `left`.
        const int x0 = level * kTreeIndent - left;
        // The button appears when the item has children or its childrenFlag is positive, so
        // children not yet inserted still get one.
        if (!n->children.empty() || n->childrenFlag > 0) {
            // The expand button: a box with a minus or a plus.
            const CRect box(x0 + 3, y + 3, x0 + 12, y + 12);
            CBrush grey(GetSysColor(COLOR_BTNSHADOW));
            dc.FrameRect(&box, &grey);
            dc.FillSolidRect(x0 + 5, y + 7, 5, 1, GetSysColor(COLOR_WINDOWTEXT));
            // The vertical bar that turns the minus into a plus is drawn only while the item is
            // collapsed.
            if (!(n->state & TVIS_EXPANDED)) dc.FillSolidRect(x0 + 7, y + 5, 1, 5, GetSysColor(COLOR_WINDOWTEXT));
        }
        // The selected item shows its selectedImage. The image sits 16 pixels right of the indent,
        // between the button and the label.
        if (imageList) imageList->Draw(&dc, item == selected ? n->selectedImage : n->image, POINT{x0 + 16, y}, ILD_TRANSPARENT);
        CRect label(x0 + 32, y, client.right, y + kTreeRowHeight);
        // Drives and the computer by the desktop's names for them.
        const std::string text = DesktopPlaceName(n->text);
        if (item == selected) {
            CRect measure = label;
            dc.DrawText(text, &measure, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
            // The highlight covers only the measured text plus two pixels, not the whole row.
            dc.FillSolidRect(label.left, y, measure.Width() + 2, kTreeRowHeight, GetSysColor(COLOR_HIGHLIGHT));
            if (HasFocus(w)) {
                CRect mark(label.left, y, label.left + measure.Width() + 2, y + kTreeRowHeight);
                dc.DrawFocusRect(&mark);
            }
        }
        dc.SetTextColor(GetSysColor(item == selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        // The text is drawn one pixel inside the highlight.
        label.left += 1;
        dc.DrawText(text, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
}

}  // namespace win

void CBitmapButton::DrawItem(LPDRAWITEMSTRUCT dis)
{
    // Nothing is drawn without a draw-item structure or a device context.
    if (!dis || !dis->hDC) return;
    // The button's picture is chosen by the item state. With no picture for that state, nothing is
    // drawn.
    Image* picture = PictureFor(dis->itemState);
    if (!picture) return;
    win::DrawImage(*dis->hDC, *picture, dis->rcItem.left, dis->rcItem.top);
    // Without a picture of its own for the focus, the button marks it with
    // a dotted frame: the keyboard's place shows on every button.
    if ((dis->itemState & ODS_FOCUS) && !(dis->itemState & ODS_SELECTED) && picture == PictureFor(0)) {
        CRect mark(dis->rcItem);
        mark.DeflateRect(3, 3);
        dis->hDC->DrawFocusRect(&mark);
    }
}

BOOL CImageList::Draw(CDC* dc, int index, POINT point, UINT style)
{
    Image* picture = GetImage(index);
    // Only 8-bit images are drawn; any other data type returns FALSE with nothing painted.
    if (!dc || !picture || picture->GetDataType() != IMG_UINT8) return FALSE;
    // The mask colour is skipped only when the list has a mask and the caller asks for
    // ILD_TRANSPARENT.
    const bool masked = m_hasMask && (style & ILD_TRANSPARENT);
    const int channels = picture->GetChannels();
    for (int y = 0; y < picture->GetHeight(); ++y) {
        const unsigned char* row = picture->GetData() + static_cast<size_t>(y) * picture->GetRowByte();
        for (int x = 0; x < picture->GetWidth(); ++x) {
            const unsigned char* p = row + static_cast<size_t>(x) * channels;
            // A single channel is taken as grey. Otherwise the bytes are read in blue, green, red
            // order.
            const COLORREF c = channels == 1 ? RGB(p[0], p[0], p[0]) : RGB(p[2], p[1], p[0]);
            if (masked && c == m_maskColor) continue;
            // Coordinates are widened to 64 bits before TargetX and TargetY map them. Pixels are
            // written one at a time with SRCCOPY.
            dc->BlendTargetPublic(dc->TargetX(int64_t{point.x} + x), dc->TargetY(int64_t{point.y} + y), c, SRCCOPY);
        }
    }
    return TRUE;
}
