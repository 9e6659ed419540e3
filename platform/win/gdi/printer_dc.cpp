/*
 * Turns drawing on a printer context into PDF pages. CreatePrinter checks the paper and border,
 * given in thousandths of an inch, and converts them into dots. StartDoc starts an empty
 * PdfWriter. StartPage attaches a white pixel buffer of the whole paper, with its origin and clip
 * set to the printable area; EndPage hands that buffer to the writer and drops it, and EndDoc
 * saves the file. StartDoc, StartPage, EndPage and EndDoc return -1 when called out of that order,
 * and m_error keeps the reason for the last failure in words for the user.
 */
#include "platform/win/gdi/printer_dc.h"

#include "core/logger.h"

#include <algorithm>
#include <cmath>

CPrinterDC::CPrinterDC()
{
    // A null handle marks a context that is not yet set up; StartDoc refuses to start until
    // CreatePrinter sets it.
    m_hDC = nullptr;
}

CPrinterDC::~CPrinterDC()
{
    // A document still open is dropped rather than saved, so destroying the context in the middle
    // of a job writes no file.
    if (m_bPrinting) AbortDoc();
}

int CPrinterDC::Pixels(int thousandths) const
{
    // Rounds to the nearest dot: 8500 thousandths at 300 dots per inch give 8500 * 300 / 1000 =
    // 2550 dots.
    return static_cast<int>(std::lround(thousandths * static_cast<double>(m_dotsPerInch) / 1000.0));
}

bool CPrinterDC::CreatePrinter(const std::string& pdfPath, int dotsPerInch, POINT paperSize, RECT minMargins)
{
    // Rejects a resolution outside 1 to 2400, paper without area, a negative border, and borders
    // that together leave no printable width or height. All of these are still in thousandths of
    // an inch here.
    if (pdfPath.empty() || dotsPerInch <= 0 || dotsPerInch > 2400 || paperSize.x <= 0 || paperSize.y <= 0 ||
        minMargins.left < 0 || minMargins.top < 0 || minMargins.right < 0 || minMargins.bottom < 0 ||
        minMargins.left + minMargins.right >= paperSize.x || minMargins.top + minMargins.bottom >= paperSize.y) {
        Logger::log("ERROR CPrinterDC::CreatePrinter unusable paper or resolution", 1);
        m_error = "The printer's paper or resolution cannot be used.";
        return false;
    }
    m_path = pdfPath;
    m_dotsPerInch = dotsPerInch;
    m_paper = POINT{Pixels(paperSize.x), Pixels(paperSize.y)};
    m_margins = RECT{Pixels(minMargins.left), Pixels(minMargins.top), Pixels(minMargins.right), Pixels(minMargins.bottom)};
    // The handle is set to the context itself, which StartDoc takes as the sign that the printer
    // is ready.
    m_hDC = this;
    return true;
}

int CPrinterDC::StartDoc(const char*)
{
    if (!m_hDC || m_bPrinting) return -1;
    m_bPrinting = TRUE;
    // Each document starts with a fresh writer, so pages of an earlier document are not carried
    // over.
    m_pdf = win::PdfWriter();
    return 1;
}

int CPrinterDC::StartPage()
{
    if (!m_bPrinting || m_inPage) return -1;
    // A white sheet; drawing begins at the printable corner and stays inside.
    try {
        // Four bytes per dot, all 0xFF, give a white page; the size is multiplied as size_t, so
        // large paper does not overflow int.
        m_page = std::make_shared<std::vector<unsigned char>>(static_cast<size_t>(m_paper.x) * m_paper.y * 4, 0xFF);
    } catch (const std::bad_alloc&) {
        Logger::log("ERROR CPrinterDC::StartPage %d x %d pixels are not available", 1, m_paper.x, m_paper.y);
        m_error = "There is not enough memory for a page of " + std::to_string(m_paper.x) + " x " +
                  std::to_string(m_paper.y) + " dots.";
        return -1;
    }
    AttachPixels(m_page, m_page->data(), m_paper.x, m_paper.y, m_paper.x * 4, 4);
    // With the origin at the printable corner, drawing at 0,0 lands just inside the unprintable
    // border, and the clip keeps drawing off that border.
    SetDeviceOrigin(POINT{m_margins.left, m_margins.top});
    const RECT printable{m_margins.left, m_margins.top, m_paper.x - m_margins.right, m_paper.y - m_margins.bottom};
    SetDeviceClip(&printable);
    m_inPage = true;
    return 1;
}

int CPrinterDC::EndPage()
{
    if (!m_inPage) return -1;
    m_inPage = false;
    // Points per dot: at 300 dots per inch one dot is 0.24 points, so a page 2550 dots wide
    // becomes 612 points.
    const double points = 72.0 / m_dotsPerInch;
    const bool ok = m_pdf.AddPage(m_page->data(), m_paper.x, m_paper.y, m_paper.x * 4, 4, m_paper.x * points,
                                  m_paper.y * points);
    // The buffer is detached and released whether or not the writer kept the page.
    Detach();
    m_page.reset();
    if (!ok) m_error = "A printed page could not be kept (not enough memory).";
    return ok ? 1 : -1;
}

int CPrinterDC::EndDoc()
{
    if (!m_bPrinting) return -1;
    // An open page is finished first, so that it becomes part of the saved file.
    if (m_inPage) EndPage();
    m_bPrinting = FALSE;
    // Printing ends even when saving fails; the writer's error text then says why.
    if (m_pdf.Save(m_path)) return 1;
    m_error = m_pdf.Error();
    return -1;
}

int CPrinterDC::AbortDoc()
{
    // Drops the current page and every page collected so far without writing anything, and always
    // returns 1.
    m_inPage = false;
    Detach();
    m_page.reset();
    m_pdf = win::PdfWriter();
    m_bPrinting = FALSE;
    return 1;
}

int CPrinterDC::GetDeviceCaps(int index) const
{
    // The printable size in dots. HORZSIZE and VERTSIZE turn it into millimetres: 2400 dots at 300
    // dots per inch give 2400 * 25.4 / 300, which rounds to 203.
    const int width = m_paper.x - m_margins.left - m_margins.right;
    const int height = m_paper.y - m_margins.top - m_margins.bottom;
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return m_dotsPerInch;
    case HORZRES: return width;
    case VERTRES: return height;
    case PHYSICALWIDTH: return m_paper.x;
    case PHYSICALHEIGHT: return m_paper.y;
    case PHYSICALOFFSETX: return m_margins.left;
    case PHYSICALOFFSETY: return m_margins.top;
    case HORZSIZE: return static_cast<int>(std::lround(width * 25.4 / m_dotsPerInch));
    case VERTSIZE: return static_cast<int>(std::lround(height * 25.4 / m_dotsPerInch));
    case BITSPIXEL: return 24;
    // Any other index goes to the ordinary context.
    default: return CDC::GetDeviceCaps(index);
    }
}
