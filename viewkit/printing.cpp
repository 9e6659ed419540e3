/*
 * Lays an image's crop out over printer pages and lets the user edit that layout in a preview. A
 * ratio (hundredths of an inch per image pixel) and the printable paper size give each page's
 * width and height in image pixels, and the crop is tiled as a simple grid, as a brick wall whose
 * odd rows carry one extra page shifted half a page left, or as a bee net. A byte table holds one
 * selected flag per page: UpdatePageStatus rebuilds it, keeping the flags of pages at the same row
 * and column, and RemoveSmallPage then sets each flag by how much of the crop the page covers.
 * DrawPreView stores the zoom that PreviewSizes, and through it GetPageIndex and GetMouseLocation,
 * use afterwards, so hit tests follow the last drawn preview. A drag starts with MouseDown
 * choosing a target, each MouseMove turns the pixel delta into a ratio, margin or offset change,
 * and MouseUp ends it; Print and GetPageImage find the n-th selected page with FindSelectedPage
 * and copy its clipped pixels.
 */
#include "viewkit/printing.h"

#include "core/logger.h"
#include "platform/win/gdi/dib.h"
#include "platform/win/gdi/pictures.h"
#include "platform/win/window/resources.h"
#include "viewkit/bmp_info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Offset rows of a bee net interleave at the height of an equilateral
// triangle.
constexpr float kBeeStep = 0.8660254f;
// A ratio drag changes the ratio by dx / 250, at most 10 % down or 20 % up.
constexpr float kRatioDragScale = 250.0f;
// The floor that ComputeLayout and ChangeRatio put under the ratio, keeping the division in
// LengthPixels away from zero.
constexpr float kMinRatio = 0.01f;
// Margins are dragged in steps of ratio / 250 inch a pixel and stay within
// a quarter of the paper.
constexpr float kMarginDragScale = 250.0f;
// A layout of more pages than this is refused: the page table holds a byte
// a page, and a ratio near one pixel a page over a large panorama would ask
// for billions.
constexpr int64_t kMaxPages = int64_t{1} << 22;
const COLORREF kGridGrey = RGB(150, 150, 150);
const COLORREF kNavy = RGB(0, 0, 128);
const COLORREF kRed = RGB(255, 0, 0);

// Returns the Viewkit resource module, registering the print toolbar on it the first time: seven
// command entries, the 0 entry getting no picture, the others a standard picture each.
win::ResourceModule& ViewkitResources()
{
    win::ResourceModule& module = win::Resources::Module("Viewkit");
    if (!module.FindToolBar(CPrinting::kToolBarResource)) {
        win::ToolBarTemplate bar;
        bar.commands = {32810, 32811, 32812, 0, 32813, 32814, 32815};
        // Room of 31 x 15 for each picture, and the button's edges around it.
        bar.buttonSize = SIZE{31 + 7, 15 + 7};
        module.AddToolBar(CPrinting::kToolBarResource, bar);
        using win::StandardPicture;
        win::SetToolBarPictures(module, CPrinting::kToolBarResource,
                                {{32810, win::StandardPictureXpm(StandardPicture::Print)},
                                 {32811, win::StandardPictureXpm(StandardPicture::Cancel)},
                                 {32812, win::StandardPictureXpm(StandardPicture::PageSetup)},
                                 {32813, win::StandardPictureXpm(StandardPicture::ZoomIn)},
                                 {32814, win::StandardPictureXpm(StandardPicture::ZoomOut)},
                                 {32815, win::StandardPictureXpm(StandardPicture::ZoomNormal)}});
    }
    return module;
}

// Image (or preview) pixels of a length in inches at a ratio, truncated or
// rounded; at least `minimum` and far below the int range whatever the paper.
int LengthPixels(float inches, float ratio, float zoom, bool rounded, double minimum = 1.0)
{
    // Example: 8 inches at ratio 0.5 and zoom 1 give 8 * 100 / 0.5 = 1600 pixels; the 0.5 is added
    // before truncation only when rounding.
    const double v = static_cast<double>(inches) * 100 / ratio * zoom + (rounded ? 0.5 : 0.0);
    return static_cast<int>(std::clamp(v, minimum, 1e9));
}

// Device dots of a length in inches, bounded likewise.
int Dots(int dotsPerInch, float inches)
{
    // Example: 600 dots per inch over 7.5 inches give 4500 dots; a zero or negative length still
    // gives 1.
    return static_cast<int>(std::clamp(static_cast<double>(dotsPerInch) * inches, 1.0, 1e9));
}

// Length of the overlap of [from, to) and [lo, hi), 0 when they are disjoint; a page from -50 to
// 950 over a crop from 0 to 3000 keeps 950.
int ClippedLength(int from, int to, int lo, int hi)
{
    return std::max(0, std::min(to, hi) - std::max(from, lo));
}

}  // namespace

CPrinting::CPrinting() = default;

CPrinting::~CPrinting()
{
    if (m_toolBar && m_toolBar->m_hWnd) m_toolBar->DestroyWindow();
}

// ---- Set-up -----------------------------------------------------------------------

void CPrinting::Init(Image* image, POINT* paper, RECT* margins, RECT* minMargins, RECT* crop, POINT* offset,
                     float ratio)
{
    m_image = RefPtr<Image>::share(image);
    // Paper and margins arrive in thousandths of an inch and are kept in inches, so a paper x of
    // 8500 becomes 8.5; a paper with a zero or negative side keeps the current size.
    if (paper) {
        if (paper->x > 0 && paper->y > 0) {
            m_paperWidth = paper->x / 1000.0f;
            m_paperHeight = paper->y / 1000.0f;
        } else {
            Logger::log("ERROR CPrinting::Init paper of %d x %d thousandths ignored", 1, paper->x, paper->y);
        }
    }
    if (minMargins) {
        m_minLeft = minMargins->left / 1000.0f;
        m_minTop = minMargins->top / 1000.0f;
        m_minRight = minMargins->right / 1000.0f;
        m_minBottom = minMargins->bottom / 1000.0f;
    }
    if (margins) {
        m_marginLeft = margins->left / 1000.0f;
        m_marginTop = margins->top / 1000.0f;
        m_marginRight = margins->right / 1000.0f;
        m_marginBottom = margins->bottom / 1000.0f;
    }
    // The margins obey the same bounds as when dragged, so that a page keeps
    // at least half the paper: the minimums within [0, paper / 4], each
    // margin within [its minimum, paper / 4].
    auto bound = [](float& minimum, float& margin, float paper) {
        minimum = std::clamp(minimum, 0.0f, paper / 4);
        margin = std::clamp(margin, minimum, paper / 4);
    };
    // Example: on 8.5 inch wide paper a left margin of 3 inches is cut to 2.125, and a minimum
    // above 2.125 is cut first and then lifts the margin to it.
    bound(m_minLeft, m_marginLeft, m_paperWidth);
    bound(m_minRight, m_marginRight, m_paperWidth);
    bound(m_minTop, m_marginTop, m_paperHeight);
    bound(m_minBottom, m_marginBottom, m_paperHeight);

    // A zero offset leaves the stored offset as it is; either way the crop's top-left corner is
    // added below.
    if (offset && (offset->x != 0 || offset->y != 0)) {
        m_offsetX = offset->x;
        m_offsetY = offset->y;
    }
    // A null image gives a crop of zero size.
    const int width = image ? image->GetWidth() : 0;
    const int height = image ? image->GetHeight() : 0;
    // A crop is used only when it is non-empty before clamping; each side is then clamped into the
    // image, and without a valid crop the whole image is used.
    if (crop && crop->left < crop->right && crop->top < crop->bottom) {
        m_cropLeft = std::clamp(crop->left, 0, width);
        m_cropRight = std::clamp(crop->right, 0, width);
        m_cropTop = std::clamp(crop->top, 0, height);
        m_cropBottom = std::clamp(crop->bottom, 0, height);
    } else {
        m_cropLeft = m_cropTop = 0;
        m_cropRight = width;
        m_cropBottom = height;
    }
    m_ratio = ratio;
    // The offset is moved by the crop's corner: for a crop starting at (100, 50) an offset of
    // (-10, -20) ends at (90, 30).
    ChangeOffset(m_cropLeft, m_cropTop);
    // A ratio that is zero, negative or NaN is replaced by the chosen one.
    if (!(m_ratio > 0)) ChooseProperRatio();
    if (!ComputeLayout()) {
        // A ratio that would cut the image into too many pages gives way
        // to the one chosen for it.
        ChooseProperRatio();
        ComputeLayout();
    }
}

void CPrinting::CreateToolBar(UINT /*unused*/, CWnd* parent)
{
    // Any earlier toolbar is destroyed and released first, so on any failure below m_toolBar stays
    // empty.
    if (m_toolBar && m_toolBar->m_hWnd) m_toolBar->DestroyWindow();
    m_toolBar.reset();
    auto bar = std::make_unique<CToolBar>();
    win::ModuleScope scope(ViewkitResources());
    if (!parent || !bar->Create(parent, kToolBarStyle, kToolBarId) || !bar->LoadToolBar(kToolBarResource)) {
        Logger::log("ERROR CPrinting::CreateToolBar the print toolbar cannot be created", 1);
        if (bar->m_hWnd) bar->DestroyWindow();
        return;
    }
    bar->SetBarStyle(bar->GetBarStyle() | 0x32);
    // The toolbar is sized to its fixed horizontal layout and placed at the parent's origin.
    const CSize size = bar->CalcFixedLayout(FALSE, TRUE);
    bar->MoveWindow(0, 0, size.cx, size.cy);
    bar->EnableWindow(TRUE);
    m_toolBar = std::move(bar);
}

void CPrinting::SetToolBarPos(int x, int y)
{
    // Only the position changes; the size is read back from the window.
    if (!m_toolBar || !m_toolBar->m_hWnd) return;
    RECT r{};
    m_toolBar->GetWindowRect(&r);
    m_toolBar->MoveWindow(x, y, r.right - r.left, r.bottom - r.top);
}

void CPrinting::SetStyle(int style)
{
    // Only the style is stored; the page table still carries the old m_tableStyle, so the next
    // ComputeLayout sees the difference and rebuilds it.
    m_style = std::clamp(style, 0, 2);
}

// ---- Layout -----------------------------------------------------------------------

float CPrinting::MaxRatio() const
{
    // The largest ratio gives pages one pixel long on their shorter printable side: 8 by 10
    // printable inches cap the ratio at 800.
    return std::min(PrintableWidth(), PrintableHeight()) * 100.0f;
}

// Chooses a ratio that cuts the crop into k pages along its longer direction relative to the page,
// k = floor(c / (3 f)) + 1, where c and f are the crop's pixels per printable inch across and
// down.
void CPrinting::ChooseProperRatio()
{
    const float a = static_cast<float>(m_cropRight - m_cropLeft + 1);
    const float b = PrintableWidth();
    const float c = a / b;
    const float d = static_cast<float>(m_cropBottom - m_cropTop + 1);
    const float e = PrintableHeight();
    const float f = d / e;
    // Example: a 3000 x 500 crop on 8 x 10 printable inches gives c = 375.1, f = 50.1, k = 3 and a
    // ratio of 800 * 3 / 3001 = 0.7997, pages about 1000 pixels wide; the 1e-8 keeps an exact
    // quotient from adding a page.
    if (c >= f)
        m_ratio = b * 100 * static_cast<float>(static_cast<int>(c / (3 * f) - 1e-8) + 1) / a;
    else
        m_ratio = e * 100 * static_cast<float>(static_cast<int>(f / (3 * c) - 1e-8) + 1) / d;
}

namespace {
// Pages in a layout of this shape: brick walls add one page to each odd row, the default counts
// (columns + 1) / 2 times rows + 1 plus rows times columns / 2; 3 columns and 2 rows give 6, 7 or
// 8 pages.
int64_t PageCount(int64_t columns, int64_t rows, int style)
{
    switch (style) {
    case CPrinting::kSimple: return columns * rows;
    case CPrinting::kBrickWall: return columns * ((rows + 1) / 2) + (rows / 2) * (columns + 1);
    default: return ((columns + 1) / 2) * (rows + 1) + rows * (columns / 2);
    }
}
}  // namespace

int CPrinting::GetNmbPages(int columns, int rows, int style) const
{
    // The count is capped at kMaxPages so the int cannot overflow; ComputeLayout and ChangeLayout
    // refuse such layouts before any table is sized.
    return static_cast<int>(std::min(PageCount(columns, rows, style), kMaxPages));
}

int CPrinting::ColumnsInRow(int row) const
{
    return (m_style == kBrickWall && (row & 1)) ? m_columns + 1 : m_columns;
}

int CPrinting::IndexOf(int row, int column) const
{
    // Brick-wall indexes skip the extra page of each odd row above: with 4 columns row 2 starts at
    // 0 + 8 + 1 = 9.
    return m_style == kBrickWall ? column + row * m_columns + row / 2 : column + row * m_columns;
}

bool CPrinting::AtPos(int index, int& row, int& column) const
{
    // Indexes outside the table are refused; styles other than the brick wall are read row-major
    // over m_columns.
    if (index < 0 || index >= static_cast<int>(m_pageState.size())) return false;
    if (m_style != kBrickWall) {
        row = index / m_columns;
        column = index % m_columns;
        return true;
    }
    // Row pairs hold 2c + 1 pages.
    const int pair = index / (2 * m_columns + 1);
    // Example with 4 columns: index 12 is pair 1, rest 3, so row 2, column 3; index 7 is pair 0,
    // rest 7, so row 1, column 3.
    const int rest = index % (2 * m_columns + 1);
    row = 2 * pair + (rest >= m_columns ? 1 : 0);
    column = rest >= m_columns ? rest - m_columns : rest;
    return true;
}

bool CPrinting::ComputeLayout()
{
    // Returns false for a layout past kMaxPages, leaving the table untouched while the ratio keeps
    // its clamped value.
    m_ratio = std::max(kMinRatio, std::min(m_ratio, MaxRatio()));
    const int pw = LengthPixels(PrintableWidth(), m_ratio, 1.0f, true);
    const int ph = LengthPixels(PrintableHeight(), m_ratio, 1.0f, true);
    const int cropWidth = m_cropRight - m_cropLeft;
    const int cropHeight = m_cropBottom - m_cropTop;
    // Each count is one more than the whole pages in the crop: 3000 pixels with 1000-pixel pages
    // give 4 columns, 2999 give 3.
    int columns = (cropWidth + pw) / pw;
    int rows = (cropHeight + ph) / ph;
    // When the printable height is at most the width, columns advance by pw - 0.866 ph instead of
    // pw (at least 1); otherwise rows advance by ph - 0.866 pw.
    if (m_style == kBeeNet) {
        if (PrintableHeight() <= PrintableWidth())
            columns = (cropWidth + pw) / std::max(1, pw - static_cast<int>(kBeeStep * ph));
        else
            rows = (cropHeight + ph) / std::max(1, ph - static_cast<int>(kBeeStep * pw));
    }
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    if (PageCount(columns, rows, m_style) > kMaxPages) {
        Logger::log("ERROR CPrinting::ComputeLayout %d x %d pages refused", 1, columns, rows);
        return false;
    }
    // Nothing is rebuilt when shape, style and table length all match, so a ratio step that keeps
    // the shape keeps the user's selections.
    const bool changed = columns != m_columns || rows != m_rows || m_tableStyle != m_style ||
                         static_cast<int>(m_pageState.size()) != GetNmbPages(columns, rows, m_style);
    if (changed) {
        UpdatePageStatus(columns, rows);
        RemoveSmallPage();
    }
    return true;
}

// Fits the requested columns and rows: the ratio is the smaller of the two that give pages of the
// crop's width / columns and height / rows pixels, and along the direction that did not bind the
// count shrinks to what the crop needs and the grid is centred on the crop.
bool CPrinting::ChangeLayout(int columns, int rows)
{
    if (columns <= 0 || rows <= 0 || (columns == m_columns && rows == m_rows) ||
        PageCount(columns, rows, m_style) > kMaxPages)
        return false;
    const int cropWidth = m_cropRight - m_cropLeft;
    const int cropHeight = m_cropBottom - m_cropTop;
    const int e = std::max(1, static_cast<int>(static_cast<float>(cropWidth + 1) / columns + 0.5f));
    const int f = std::max(1, static_cast<int>(static_cast<float>(cropHeight + 1) / rows + 0.5f));
    const float byWidth = PrintableWidth() * 100 / e;
    const float byHeight = PrintableHeight() * 100 / f;
    m_ratio = std::min({byWidth, byHeight, MaxRatio()});
    int pw = 0;
    int ph = 0;
    GetPagePixelNumbs(pw, ph, false);
    int newColumns = columns;
    int newRows = rows;
    // Example on 8 x 10 printable inches: a 4799 x 999 crop asked for 3 x 3 gives e = 1600, f =
    // 333, ratio 0.5 from the width, pages of 1600 x 2000, one row and offsetY = cropTop - (2000 -
    // 999 - 1) / 2 = cropTop - 500.
    if (byWidth <= byHeight) {
        newRows = std::max(1, std::min(rows, (cropHeight + ph) / ph));
        m_offsetY = m_cropTop - (newRows * ph - cropHeight - 1) / 2;
        m_offsetX = m_cropLeft;
    } else {
        newColumns = std::max(1, std::min(columns, (cropWidth + pw) / pw));
        m_offsetX = m_cropLeft - (newColumns * pw - cropWidth - 1) / 2;
        m_offsetY = m_cropTop;
    }
    UpdatePageStatus(newColumns, newRows);
    RemoveSmallPage();
    return true;
}

// Resizes the page table to the new shape: new pages start selected, and each page keeps the flag
// of the page at the same row and column of the old layout if there was one.
void CPrinting::UpdatePageStatus(int columns, int rows)
{
    const int count = GetNmbPages(columns, rows, m_style);
    if (columns == m_columns && rows == m_rows && m_tableStyle == m_style &&
        count == static_cast<int>(m_pageState.size()))
        return;
    std::vector<uint8_t> table(static_cast<size_t>(count), 1);
    const int oldColumns = m_columns;
    const int oldRows = m_rows;
    const int oldStyle = m_tableStyle;
    auto oldIndex = [&](int row, int column) -> int {
        const int inRow = (oldStyle == kBrickWall && (row & 1)) ? oldColumns + 1 : oldColumns;
        if (row >= oldRows || column >= inRow) return -1;
        return oldStyle == kBrickWall ? column + row * oldColumns + row / 2 : column + row * oldColumns;
    };
    // The new shape is stored before the loop because AtPos maps new indexes with it, while
    // oldIndex keeps the old shape captured above.
    m_columns = columns;
    m_rows = rows;
    m_tableStyle = m_style;
    for (int index = 0; index < count; ++index) {
        int row = 0;
        int column = 0;
        m_pageState.resize(std::max(m_pageState.size(), table.size()), 1);  // AtPos reads the length
        if (!AtPos(index, row, column)) continue;
        const int old = oldIndex(row, column);
        if (old >= 0 && old < static_cast<int>(m_pageState.size())) table[static_cast<size_t>(index)] = m_pageState[static_cast<size_t>(old)];
    }
    m_pageState = std::move(table);
}

// Sets every page's flag from its coverage, overriding earlier choices: a page stays selected only
// if its overlap with the crop is at least a tenth of its width and of its height, so with
// 1000-pixel-high pages 100 covered rows keep it and 99 drop it.
bool CPrinting::RemoveSmallPage()
{
    int pw = 0;
    int ph = 0;
    GetPagePixelNumbs(pw, ph, false);
    bool changed = false;
    for (int index = 0; index < static_cast<int>(m_pageState.size()); ++index) {
        int row = 0;
        int column = 0;
        if (!AtPos(index, row, column)) continue;
        const int top = row * ph + m_offsetY;
        int left = column * pw + m_offsetX;
        // Odd brick-wall rows start half a page to the left, as DrawGrid draws them.
        if (m_style == kBrickWall && (row & 1)) left -= pw / 2;
        const int height = ClippedLength(top, top + ph, m_cropTop, m_cropBottom);
        const int width = ClippedLength(left, left + pw, m_cropLeft, m_cropRight);
        const uint8_t state = (10 * height >= ph && 10 * width >= pw) ? 1 : 0;
        if (m_pageState[static_cast<size_t>(index)] != state) {
            m_pageState[static_cast<size_t>(index)] = state;
            changed = true;
        }
    }
    return changed;
}

// ---- Editing ------------------------------------------------------------------------

bool CPrinting::ChangeRatio(float factor)
{
    const float ratio = std::min(std::max(m_ratio * factor, kMinRatio), MaxRatio());
    // ratio == ratio is false only for NaN; an unchanged ratio counts as no change.
    if (!(ratio == ratio) || ratio == m_ratio) return false;
    const float old = std::exchange(m_ratio, ratio);
    // A layout past kMaxPages puts the old ratio back, so ratio and table stay matched.
    if (ComputeLayout()) return true;
    m_ratio = old;
    return false;
}

bool CPrinting::ChangeOffset(int dx, int dy)
{
    // The offset is in image pixels and unbounded; a zero move reports no change.
    if (dx == 0 && dy == 0) return false;
    m_offsetX += dx;
    m_offsetY += dy;
    return true;
}

bool CPrinting::ChangeMargin(float& margin, float minimum, float paper, int d)
{
    // d pixels move the margin by d * ratio / 250 inches, so 25 pixels at ratio 2 move it 0.2
    // inch; the upper bound is raised to the minimum so the clamp stays ordered.
    const float changed = std::clamp(margin + d * m_ratio / kMarginDragScale, minimum, std::max(minimum, paper / 4));
    if (changed == margin) return false;
    const float old = std::exchange(margin, changed);
    if (ComputeLayout()) return true;
    margin = old;
    return false;
}

bool CPrinting::ChangeLeftMargin(int d)
{
    return ChangeMargin(m_marginLeft, m_minLeft, m_paperWidth, d);
}

bool CPrinting::ChangeRightMargin(int d)
{
    return ChangeMargin(m_marginRight, m_minRight, m_paperWidth, d);
}

bool CPrinting::ChangeTopMargin(int d)
{
    return ChangeMargin(m_marginTop, m_minTop, m_paperHeight, d);
}

bool CPrinting::ChangeBottomMargin(int d)
{
    return ChangeMargin(m_marginBottom, m_minBottom, m_paperHeight, d);
}

int CPrinting::GetNumbPages() const
{
    // The count of selected pages, the range Print and GetPageImage accept for n starting at 1.
    return static_cast<int>(std::count(m_pageState.begin(), m_pageState.end(), uint8_t{1}));
}

int CPrinting::GetPageIndex(int x, int y) const
{
    const Preview p = PreviewSizes();
    const int ox = p.offsetX, oy = p.offsetY, pw = p.pageW, ph = p.pageH;
    int a = x - ox;
    const int b = y - oy;
    // Points on the grid's top or left edge, or beyond it, are off the grid.
    if (a <= 0 || b <= 0 || pw <= 0 || ph <= 0) return -1;
    const int row = b / ph;
    if (row >= m_rows) return -1;
    // Odd brick-wall rows are drawn half a page to the left, so the point moves right by as much
    // before its column is taken.
    if (m_style == kBrickWall && (row & 1)) a += pw / 2;
    const int column = a / pw;
    if (column >= ColumnsInRow(row)) return -1;
    const int index = IndexOf(row, column);
    return index < static_cast<int>(m_pageState.size()) ? index : -1;
}

int CPrinting::GetPageState(int x, int y) const
{
    // 0 outside any page, 1 on a selected page, 2 on a deselected one.
    const int index = GetPageIndex(x, y);
    if (index < 0) return 0;
    return m_pageState[static_cast<size_t>(index)] ? 1 : 2;
}

bool CPrinting::ToggleSelection(int x, int y)
{
    const int index = GetPageIndex(x, y);
    if (index < 0) return false;
    m_pageState[static_cast<size_t>(index)] = m_pageState[static_cast<size_t>(index)] ? 0 : 1;
    return true;
}

bool CPrinting::ToggleSelection()
{
    // Toggles the page under the last MouseDown point.
    return ToggleSelection(m_downX, m_downY);
}

void CPrinting::MouseDown(int x, int y)
{
    m_downX = m_lastX = static_cast<int16_t>(x);
    m_downY = m_lastY = static_cast<int16_t>(y);
    // The drag target is fixed at the press and kept until MouseUp.
    m_dragTarget = GetMouseLocation(x, y);
}

bool CPrinting::MouseMove(int x, int y)
{
    // Deltas run from the previous move, not the press, so each call applies only the latest step.
    const int dx = x - m_lastX;
    const int dy = y - m_lastY;
    m_lastX = static_cast<int16_t>(x);
    m_lastY = static_cast<int16_t>(y);
    switch (m_dragTarget) {
    // Moving right lowers the ratio: dx = 10 gives a factor of 0.96, and however fast the move the
    // factor stays between 0.9 and 1.2.
    case kRatioHandle: return ChangeRatio(std::clamp(1.0f - dx / kRatioDragScale, 0.9f, 1.2f));
    // The left and top deltas are negated so that dragging outward, left or up, widens those
    // margins.
    case kLeftMargin: return ChangeLeftMargin(-dx);
    case kRightMargin: return ChangeRightMargin(dx);
    case kTopMargin: return ChangeTopMargin(-dy);
    case kBottomMargin: return ChangeBottomMargin(dy);
    case kImage: return ChangeOffset(dx, dy);
    default: return false;
    }
}

void CPrinting::MouseUp(int /*x*/, int /*y*/)
{
    m_dragTarget = kNowhere;
}

// Hit test in preview pixels: near a grid corner is the ratio handle, near a vertical line a left
// or right margin, near a horizontal line a top or bottom margin, elsewhere on the grid the image,
// and far outside nowhere.
int CPrinting::GetMouseLocation(int x, int y) const
{
    const Preview p = PreviewSizes();
    const int ox = p.offsetX, oy = p.offsetY, pw = p.pageW, ph = p.pageH;
    const int ml = p.left, mt = p.top, mr = p.right, mb = p.bottom;
    if (pw <= 0 || ph <= 0) return kNowhere;
    int a = x - ox;
    const int b = y - oy;
    // Left of or above the grid counts only within the margin there, or within 4 pixels when that
    // margin is under 4.
    if ((a < -ml && (ml >= 4 || a < -4)) || (b < -mt && (mt >= 4 || b < -4))) return kNowhere;
    const int e = b / ph;
    int q = b % ph;
    int columns = m_columns;
    if (m_style == kBrickWall && (e & 1)) {
        ++columns;
        a += pw / 2;
    }
    const int g = a / pw;
    int r = a % pw;
    // One row or column past the grid stays a hit only within the bottom or right margin, or 4
    // pixels when it is at most 3; anything further is nowhere.
    if (e >= m_rows || g >= columns) {
        if (e > m_rows || g > columns) return kNowhere;
        if (e == m_rows && q > mb && (mb > 3 || q > 4)) return kNowhere;
        if (g == columns && r > mr && (mr > 3 || r > 4)) return kNowhere;
    }
    // Near a vertical line means left of the grid, in the column past it, or within 10 pixels or a
    // margin's width of a page side; r is then forced so that left of the grid reads as the left
    // margin and past it as the right margin.
    const bool horizontal = a <= 0 || g == columns || r <= 10 || r < mr || pw - r <= 10 || pw - r < ml;
    if (horizontal) {
        if (a <= 0)
            r = std::max(mr, 11);
        else if (g == columns)
            r = 0;
    }
    const bool vertical = b <= 0 || e == m_rows || q <= 10 || q < mb || ph - q <= 10 || ph - q < mt;
    if (vertical) {
        if (b <= 0)
            q = std::max(mb, 11);
        else if (e == m_rows)
            q = 0;
    }
    // Near both kinds of line is a corner, which drags the ratio.
    if (horizontal && vertical) return kRatioHandle;
    if (horizontal) {
        // Just right of a line the grid's left edge is the image and any other line the right
        // margin; pages of 200 with 5-pixel margins and a = 403 give column 2, r = 3 and the right
        // margin.
        if (r <= 10 || r < mr) return g == 0 ? kImage : kRightMargin;
        // Just left of a line the right edge of the last of several columns is the image and any
        // other line the left margin.
        return (g > 0 && g + 1 == columns) ? kImage : kLeftMargin;
    }
    if (vertical) {
        if (q <= 10 || q < mb) return e == 0 ? kImage : kBottomMargin;
        return (e > 0 && e + 1 == m_rows) ? kImage : kTopMargin;
    }
    return kImage;
}

// ---- Accessors -------------------------------------------------------------------------

void CPrinting::GetOffset(int& x, int& y, bool zoomed) const
{
    if (!zoomed) {
        x = m_offsetX;
        y = m_offsetY;
        return;
    }
    // Zoomed values round the image-pixel offset to preview pixels with the zoom of the last
    // DrawPreView.
    x = static_cast<int>(std::lround(m_offsetX * m_zoomX));
    y = static_cast<int>(std::lround(m_offsetY * m_zoomY));
}

void CPrinting::GetMargin(RECT* margins) const
{
    // Margins go back to thousandths of an inch, rounded, so 0.5 inch gives 500.
    if (!margins) return;
    *margins = RECT{static_cast<int32_t>(std::lround(m_marginLeft * 1000)),
                    static_cast<int32_t>(std::lround(m_marginTop * 1000)),
                    static_cast<int32_t>(std::lround(m_marginRight * 1000)),
                    static_cast<int32_t>(std::lround(m_marginBottom * 1000))};
}

// Page size in image pixels, truncated, or in preview pixels when zoomed.
void CPrinting::GetPagePixelNumbs(int& width, int& height, bool zoomed) const
{
    const float zx = zoomed ? m_zoomX : 1.0f;
    const float zy = zoomed ? m_zoomY : 1.0f;
    width = LengthPixels(PrintableWidth(), m_ratio, zx, false);
    height = LengthPixels(PrintableHeight(), m_ratio, zy, false);
}

void CPrinting::GetMarginPixelNumbs(int& left, int& top, int& right, int& bottom, bool zoomed) const
{
    const float zx = zoomed ? m_zoomX : 1.0f;
    const float zy = zoomed ? m_zoomY : 1.0f;
    // Margins may be zero pixels, unlike pages, which are at least one.
    left = LengthPixels(m_marginLeft, m_ratio, zx, false, 0.0);
    right = LengthPixels(m_marginRight, m_ratio, zx, false, 0.0);
    top = LengthPixels(m_marginTop, m_ratio, zy, false, 0.0);
    bottom = LengthPixels(m_marginBottom, m_ratio, zy, false, 0.0);
}

// ---- Preview -------------------------------------------------------------------------

CPrinting::Preview CPrinting::PreviewSizes() const
{
    Preview p;
    GetOffset(p.offsetX, p.offsetY, true);
    GetPagePixelNumbs(p.pageW, p.pageH, true);
    GetMarginPixelNumbs(p.left, p.top, p.right, p.bottom, true);
    return p;
}

void CPrinting::DrawPreView(CDC* cdc, int x, int y, float zoomX, float zoomY)
{
    if (!cdc) return;
    m_zoomX = zoomX;
    m_zoomY = zoomY;
    // Every style other than simple and brick wall is drawn as a bee net.
    switch (m_style) {
    case kSimple: DrawSimple(cdc, x, y); break;
    case kBrickWall: DrawBrickWall(cdc, x, y); break;
    default: DrawBeeNet(cdc, x, y); break;
    }
}

void CPrinting::DrawSimple(CDC* cdc, int x, int y)
{
    DrawGrid(cdc, x, y, 0);
}

void CPrinting::DrawBrickWall(CDC* cdc, int x, int y)
{
    DrawGrid(cdc, x, y, 1);
}

void CPrinting::DrawBeeNet(CDC* cdc, int x, int y)
{
    // Bee nets are drawn with the plain grid, without row shifts.
    DrawGrid(cdc, x, y, 0);
}

// Draws the grid in three passes: dashed grey page outlines with red labels numbering the selected
// pages, the same outlines again in solid red when any margin is set, then navy rectangles at
// every grid corner.
void CPrinting::DrawGrid(CDC* cdc, int x, int y, int bricks)
{
    const Preview p = PreviewSizes();
    const int ox = p.offsetX, oy = p.offsetY, pw = p.pageW, ph = p.pageH;
    const int ml = p.left, mt = p.top, mr = p.right, mb = p.bottom;
    const int gx = x + ox;
    const int gy = y + oy;
    // Odd rows shift half a page left and hold one more page only when bricks is non-zero.
    auto rowLeft = [&](int row) { return gx - ((bricks && (row & 1)) ? pw / 2 : 0); };
    auto columnsIn = [&](int row) { return (bricks && (row & 1)) ? m_columns + 1 : m_columns; };
    // Each row draws its own top, bottom and vertical lines, so the brick rows' offsets show; the
    // previous pen is put back.
    auto lines = [&](CPen& pen) {
        CPen* old = cdc->SelectObject(&pen);
        for (int row = 0; row < m_rows; ++row) {
            const int left = rowLeft(row);
            const int right = left + columnsIn(row) * pw;
            const int top = gy + row * ph;
            cdc->MoveTo(left, top);
            cdc->LineTo(right, top);
            cdc->MoveTo(left, top + ph);
            cdc->LineTo(right, top + ph);
            for (int column = 0; column <= columnsIn(row); ++column) {
                cdc->MoveTo(left + column * pw, top);
                cdc->LineTo(left + column * pw, top + ph);
            }
        }
        cdc->SelectObject(old);
    };
    CPen dashed(PS_DASH, 1, kGridGrey);
    lines(dashed);

    const COLORREF oldText = cdc->SetTextColor(kRed);
    const int oldMode = cdc->SetBkMode(TRANSPARENT);
    int number = 0;
    for (int index = 0; index < static_cast<int>(m_pageState.size()); ++index) {
        int row = 0;
        int column = 0;
        // Only selected pages get a label, numbered from 1 in table order, the order in which
        // FindSelectedPage counts n.
        if (!m_pageState[static_cast<size_t>(index)] || !AtPos(index, row, column) || row >= m_rows) continue;
        char label[32];
        std::snprintf(label, sizeof label, " page %d", ++number);
        cdc->TextOut(rowLeft(row) + column * pw, gy + row * ph, label);
    }
    cdc->SetBkMode(oldMode);
    cdc->SetTextColor(oldText);

    if (m_marginLeft != 0 || m_marginTop != 0 || m_marginRight != 0 || m_marginBottom != 0) {
        CPen solid(PS_SOLID, 1, kRed);
        lines(solid);
    }
    // The margins around every grid corner: the right and bottom margins of
    // the pages before it, the left and top margins of those after it.
    for (int row = 0; row <= m_rows; ++row) {
        // The bottom line uses the last page row's shift and column count.
        const int lineRow = std::min(row, m_rows - 1);
        for (int column = 0; column <= columnsIn(lineRow); ++column) {
            const int cx = rowLeft(lineRow) + column * pw;
            const int cy = gy + row * ph;
            // Each rectangle reaches max(right margin, 5) left and max(bottom margin, 5) above the
            // corner, max(left, 5) right and max(top, 5) below, so corners stay visible with zero
            // margins.
            cdc->FillSolidRect(cx - std::max(mr, 5), cy - std::max(mb, 5), std::max(mr, 5) + std::max(ml, 5),
                               std::max(mb, 5) + std::max(mt, 5), kNavy);
        }
    }
}

// ---- Printing ---------------------------------------------------------------------------

bool CPrinting::FindSelectedPage(int n, int& originX, int& originY) const
{
    // n counts selected pages from 1; the origin is the page's top-left in image pixels, odd
    // brick-wall rows half a page to the left.
    if (n < 1) return false;
    int pw = 0;
    int ph = 0;
    GetPagePixelNumbs(pw, ph, false);
    int seen = 0;
    for (int index = 0; index < static_cast<int>(m_pageState.size()); ++index) {
        if (!m_pageState[static_cast<size_t>(index)] || ++seen != n) continue;
        int row = 0;
        int column = 0;
        if (!AtPos(index, row, column)) return false;
        originX = column * pw + m_offsetX - ((m_style == kBrickWall && (row & 1)) ? pw / 2 : 0);
        originY = row * ph + m_offsetY;
        return true;
    }
    return false;
}

bool CPrinting::Print(CDC* cdc, int n)
{
    // Sends the part of the n-th selected page inside the crop to the device one image row at a
    // time.
    Image* image = m_image.get();
    if (!cdc || !cdc->GetSafeHdc() || !image || !image->GetData()) return false;
    const int channels = image->GetChannels();
    if (channels != 1 && channels != 3) return false;
    int ox = 0;
    int oy = 0;
    if (!FindSelectedPage(n, ox, oy)) return false;
    int pw = 0;
    int ph = 0;
    GetPagePixelNumbs(pw, ph, false);
    const int x0 = std::max(ox, m_cropLeft);
    const int x1 = std::min(ox + pw, m_cropRight);
    const int y0 = std::max(oy, m_cropTop);
    const int y1 = std::min(oy + ph, m_cropBottom);
    if (x0 >= x1 || y0 >= y1) return false;

    // The isotropic mapping stretches pw x ph logical units over the paper less its minimum
    // margins in device dots, with one scale on both axes.
    cdc->SetMapMode(MM_ISOTROPIC);
    cdc->SetWindowExt(pw, ph);
    cdc->SetViewportExt(Dots(cdc->GetDeviceCaps(LOGPIXELSX), m_paperWidth - m_minLeft - m_minRight),
                        Dots(cdc->GetDeviceCaps(LOGPIXELSY), m_paperHeight - m_minTop - m_minBottom));
    // sx and sy shift image pixels onto the page: margin 1 inch, minimum 0.25 and ratio 0.5 give
    // 150 pixels, so with ox = 1600 image column 1600 lands at 150.
    const int sx = LengthPixels(m_marginLeft - m_minLeft, m_ratio, 1.0f, false, 0.0) - ox;
    const int sy = LengthPixels(m_marginTop - m_minTop, m_ratio, 1.0f, false, 0.0) - oy;

    // One row at a time through a buffer that grows with the widest page.
    const int width = x1 - x0;
    const int bits = channels * 8;
    // The buffer only grows: a wider page enlarges it, and a switch to more channels at the same
    // width is caught by the size check.
    if (width > m_rowBufferWidth) {
        m_rowBufferWidth = width;
        m_rowBuffer.assign(static_cast<size_t>(DibRowBytes(m_rowBufferWidth, bits)), 0);
    } else if (m_rowBuffer.size() < static_cast<size_t>(DibRowBytes(m_rowBufferWidth, bits))) {
        m_rowBuffer.assign(static_cast<size_t>(DibRowBytes(m_rowBufferWidth, bits)), 0);
    }
    for (int y = y0; y < y1; ++y) {
        std::memcpy(m_rowBuffer.data(),
                    image->GetData() + static_cast<size_t>(image->GetRowByte()) * y + static_cast<size_t>(x0) * channels,
                    static_cast<size_t>(width) * channels);
        // The header describes the buffer's full width, while only the first width pixels of the
        // one row are stretched.
        BITMAPINFO* info = FillBmpInfo(m_rowBufferWidth, 1, bits);
        if (!info) return false;
        StretchDIBits(cdc, x0 + sx, y + sy, width, 1, 0, 0, width, 1, m_rowBuffer.data(), info, DIB_RGB_COLORS,
                      SRCCOPY);
    }
    return true;
}

// Builds the n-th selected page as a pw x ph image in the source's channels; n below 0 releases
// *page instead.
bool CPrinting::GetPageImage(int n, Image** page)
{
    if (!page) return false;
    if (n < 0) {
        ReleaseImage(*page);
        *page = nullptr;
        return false;
    }
    Image* image = m_image.get();
    if (!image || !image->GetData()) return false;
    int ox = 0;
    int oy = 0;
    if (!FindSelectedPage(n, ox, oy)) return false;
    int pw = 0;
    int ph = 0;
    GetPagePixelNumbs(pw, ph, false);
    const int channels = image->GetChannels();
    // A page image from another layout is replaced, never written past.
    if (*page && ((*page)->GetWidth() != pw || (*page)->GetHeight() != ph || (*page)->GetChannels() != channels ||
                  !(*page)->GetData())) {
        ReleaseImage(*page);
        *page = nullptr;
    }
    if (!*page) {
        *page = new Image(pw, ph, channels);
        if (!(*page)->GetData()) {
            Logger::log("ERROR CPrinting::GetPageImage no memory for a page of %d x %d", 1, pw, ph);
            ReleaseImage(*page);
            *page = nullptr;
            return false;
        }
    }
    Image* out = *page;
    // White paper where the image does not reach, the clipped page's
    // pixels at their place: each byte written once.
    const int x0 = std::max(ox, m_cropLeft);
    const int x1 = std::min(ox + pw, m_cropRight);
    const int y0 = std::max(oy, m_cropTop);
    const int y1 = std::min(oy + ph, m_cropBottom);
    const size_t rowUsed = static_cast<size_t>(pw) * channels;
    const bool covered = x0 < x1 && y0 < y1;
    // Example: pages of 1000 with 3 channels at ox = -50 over a crop from 0 to 3000 give x0 = 0
    // and x1 = 950, so 150 white bytes, 2850 copied and 0 after.
    const size_t before = covered ? static_cast<size_t>(x0 - ox) * channels : rowUsed;
    const size_t bytes = covered ? static_cast<size_t>(x1 - x0) * channels : 0;
    for (int row = 0; row < ph; ++row) {
        unsigned char* to = out->GetData() + static_cast<size_t>(out->GetRowByte()) * row;
        const int y = oy + row;
        // Rows outside the crop, and every row of a page that misses it, are white.
        if (!covered || y < y0 || y >= y1) {
            std::memset(to, 0xFF, rowUsed);
            continue;
        }
        std::memset(to, 0xFF, before);
        std::memcpy(to + before,
                    image->GetData() + static_cast<size_t>(image->GetRowByte()) * y + static_cast<size_t>(x0) * channels,
                    bytes);
        std::memset(to + before + bytes, 0xFF, rowUsed - before - bytes);
    }
    return true;
}
