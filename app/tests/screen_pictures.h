// Reading the screenshots the desktop tests take of the program on a
// virtual display: how much of one picture differs from another, and
// whether a place shows a picture or writing at all. Pictures are 3 bytes a
// pixel, as testkit::ReadPnm gives them.
#pragma once

#include "imaging/image.h"
#include "imaging/ref_count.h"

#include <cstdint>
#include <cstring>

namespace screen_pictures {

// Pixels that differ between two pictures of one size; -1 when either is
// missing or their sizes differ (nothing to compare).
inline int64_t DifferingPixels(const RefPtr<Image>& a, const RefPtr<Image>& b)
{
    if (!a || !b || a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight()) return -1;
    int64_t differing = 0;
    for (int y = 0; y < a->GetHeight(); ++y) {
        const uint8_t* ra = a->GetData() + static_cast<size_t>(y) * a->GetRowByte();
        const uint8_t* rb = b->GetData() + static_cast<size_t>(y) * b->GetRowByte();
        for (int x = 0; x < a->GetWidth(); ++x) differing += std::memcmp(ra + 3 * x, rb + 3 * x, 3) != 0;
    }
    return differing;
}

// Whether a place is not one colour over more than a quarter of it:
// thumbnails and pictures are, empty panes and plain buttons are not.
inline bool Varied(const RefPtr<Image>& image)
{
    if (!image) return false;
    const uint8_t* first = image->GetData();
    int64_t differing = 0;
    for (int y = 0; y < image->GetHeight(); ++y) {
        const uint8_t* row = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
        for (int x = 0; x < image->GetWidth(); ++x) differing += std::memcmp(row + 3 * x, first, 3) != 0;
    }
    return differing > int64_t{image->GetWidth()} * image->GetHeight() / 4;
}

// Whether a place shows some writing: a few dozen dark pixels (a list
// naming files, where it was empty).
inline bool Letters(const RefPtr<Image>& image)
{
    if (!image) return false;
    int dark = 0;
    for (int y = 0; y < image->GetHeight(); ++y) {
        const uint8_t* row = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
        for (int x = 0; x < 3 * image->GetWidth(); x += 3) dark += row[x] < 64 && row[x + 1] < 64 && row[x + 2] < 64;
    }
    return dark > 30;
}

}  // namespace screen_pictures
