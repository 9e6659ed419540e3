/*
 * Builds PDF files from raster pages. AddPage turns each B,G,R(X) picture into packed R,G,B and
 * deflates it with zlib in memory; Save then writes every page collected so far into one file.
 * Objects have fixed numbers: catalog 1, page tree 2, and for page i the page 3+3i, its content
 * stream 4+3i and its image 5+3i. Each object's file offset is recorded for the closing
 * cross-reference table. Output goes through SafeSave, and m_error holds a message for the user
 * after a failed Save.
 */
#include "platform/win/gdi/pdf_writer.h"

#include "core/logger.h"
#include "core/regular_file.h"
#include "core/safe_save.h"

#include <cstdio>
#include <zlib.h>

namespace win {

bool PdfWriter::AddPage(const unsigned char* pixels, int width, int height, int rowBytes, int channels,
                        double widthPoints, double heightPoints)
{
    // rowBytes may include padding beyond width*channels; rows are stepped by rowBytes, so the
    // padding is skipped.
    if (!pixels || width <= 0 || height <= 0 || (channels != 3 && channels != 4) || rowBytes < width * channels) {
        Logger::log("ERROR PdfWriter::AddPage unusable picture", 1);
        return false;
    }
    // PDF images are R, G, B.
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = pixels + static_cast<size_t>(y) * rowBytes;
        unsigned char* out = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            // The byte order of each pixel is reversed; a fourth channel is dropped.
            out[3 * x] = in[channels * x + 2];
            out[3 * x + 1] = in[channels * x + 1];
            out[3 * x + 2] = in[channels * x];
        }
    }
    // compressBound gives the worst-case size; compress2 at level 6 writes the actual size back
    // into size, and the buffer is trimmed to it afterwards.
    uLongf size = compressBound(static_cast<uLong>(rgb.size()));
    Page page{width, height, widthPoints, heightPoints, std::vector<unsigned char>(size)};
    if (compress2(page.compressed.data(), &size, rgb.data(), static_cast<uLong>(rgb.size()), 6) != Z_OK) {
        Logger::log("ERROR PdfWriter::AddPage compression failed", 1);
        return false;
    }
    page.compressed.resize(size);
    m_pages.push_back(std::move(page));
    return true;
}

bool PdfWriter::Save(const std::string& path)
{
    m_error.clear();
    // The user's file (print to file) is replaced only once whole.
    SafeSave save(path);
    if (!save.Begin()) {
        m_error = "The file " + path + " cannot be written: " + RegularFileErrorText(save.Error()) + ".";
        Logger::log("ERROR PdfWriter::Save cannot write %s", 1, path.c_str());
        return false;
    }
    FILE* f = save.Stream();
    std::vector<long> offsets;  // byte offset of object n at n - 1
    // Records the object's offset before its header. Resizing to number keeps offsets indexed by
    // object number minus one; this holds because objects are begun in ascending order.
    auto begin = [&](int number) {
        offsets.resize(static_cast<size_t>(number));
        offsets[static_cast<size_t>(number - 1)] = std::ftell(f);
        std::fprintf(f, "%d 0 obj\n", number);
    };
    std::fprintf(f, "%%PDF-1.4\n%%\xE2\xE3\xCF\xD3\n");
    begin(1);
    std::fprintf(f, "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    begin(2);
    std::fprintf(f, "<< /Type /Pages /Kids [");
    // Page objects are 3, 6, 9 and so on.
    for (size_t i = 0; i < m_pages.size(); ++i) std::fprintf(f, " %zu 0 R", 3 + 3 * i);
    std::fprintf(f, " ] /Count %zu >>\nendobj\n", m_pages.size());
    for (size_t i = 0; i < m_pages.size(); ++i) {
        const Page& p = m_pages[i];
        const int pageObject = static_cast<int>(3 + 3 * i);
        char content[256];
        // The content stream scales the image's unit square to the page size in points, so the
        // image fills the page. The /Length is the snprintf result, which includes the content's
        // own trailing newline but not the newline before endstream.
        const int contentLength = std::snprintf(content, sizeof content, "q %.4f 0 0 %.4f 0 0 cm /Im0 Do Q\n",
                                                p.widthPoints, p.heightPoints);
        // Each page names its content stream as the next object and its image as the one after.
        begin(pageObject);
        std::fprintf(f,
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.4f %.4f] /Resources << /XObject << /Im0 %d 0 R >> >> "
                     "/Contents %d 0 R >>\nendobj\n",
                     p.widthPoints, p.heightPoints, pageObject + 2, pageObject + 1);
        begin(pageObject + 1);
        std::fprintf(f, "<< /Length %d >>\nstream\n%s\nendstream\nendobj\n", contentLength, content);
        begin(pageObject + 2);
        std::fprintf(f,
                     "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                     "/Filter /FlateDecode /Length %zu >>\nstream\n",
                     p.width, p.height, p.compressed.size());
        // The raw zlib output is written as is, which the /FlateDecode filter reads.
        std::fwrite(p.compressed.data(), 1, p.compressed.size(), f);
        std::fprintf(f, "\nendstream\nendobj\n");
    }
    const long xref = std::ftell(f);
    // Entry 0 is the head of the free list, so /Size is the object count plus one; one page gives
    // objects 1 to 5 and /Size 6.
    std::fprintf(f, "xref\n0 %zu\n0000000000 65535 f \n", offsets.size() + 1);
    for (long o : offsets) std::fprintf(f, "%010ld 00000 n \n", o);
    std::fprintf(f, "trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\n", offsets.size() + 1, xref);
    // Errors during writing are reported here, through the save's error text.
    if (!save.Commit()) {
        m_error = "Writing the file " + path + " failed: " + RegularFileErrorText(save.Error()) + ".";
        Logger::log("ERROR PdfWriter::Save writing %s failed", 1, path.c_str());
        return false;
    }
    return true;
}

}  // namespace win
