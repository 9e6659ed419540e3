// Convenience wrappers over POINT, SIZE and RECT with the small arithmetic the
// windows, views and drawing code of the suite use (CPoint, CSize, CRect).
// They add no data: a CRect is a RECT and converts both ways.
#pragma once

#include "core/win_types.h"

#include <algorithm>

// Value types over the platform's POINT, SIZE and RECT that add only member functions, so each one
// is still its struct and can be passed wherever the struct, or for CRect a pointer to it, is
// expected. CPoint and CSize add comparison and offset arithmetic. CRect adds size and corner
// queries, hit testing, moving, growing, and intersection and union. Every CRect query treats the
// rectangle as half-open.
class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(int x, int y) : SIZE{x, y} {}
    CSize(const SIZE& s) : SIZE(s) {}
    bool operator==(const SIZE& o) const { return cx == o.cx && cy == o.cy; }
    bool operator!=(const SIZE& o) const { return !(*this == o); }
};

class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int x0, int y0) : POINT{x0, y0} {}
    CPoint(const POINT& p) : POINT(p) {}
    void Offset(int dx, int dy) { x += dx; y += dy; }
    bool operator==(const POINT& o) const { return x == o.x && y == o.y; }
    bool operator!=(const POINT& o) const { return !(*this == o); }
    CPoint operator+(const POINT& o) const { return CPoint(x + o.x, y + o.y); }
    CPoint operator-(const POINT& o) const { return CPoint(x - o.x, y - o.y); }
    CPoint operator-() const { return CPoint(-x, -y); }
    CPoint& operator+=(const POINT& o) { x += o.x; y += o.y; return *this; }
    CPoint& operator-=(const POINT& o) { x -= o.x; y -= o.y; return *this; }
};

// Right and bottom are exclusive, as everywhere in the platform.
class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    CRect(POINT topLeft, SIZE size) : RECT{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy} {}

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    // Integer division truncates: {0,0,5,5} has its centre at (2,2).
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    // Zero or negative width or height counts as empty, so an inverted rectangle such as {5,0,2,4}
    // is empty though it is not null.
    bool IsRectEmpty() const { return right <= left || bottom <= top; }
    bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // With exclusive right and bottom edges, {0,0,10,10} contains (9,9) but not (10,5).
    bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    void SetRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
    void SetRectEmpty() { SetRect(0, 0, 0, 0); }
    void OffsetRect(int dx, int dy) { left += dx; right += dx; top += dy; bottom += dy; }
    void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
    // Each side moves by the amount, so the width grows by 2*dx. A deflation larger than half the
    // size leaves an inverted rectangle, which IsRectEmpty reports as empty.
    void InflateRect(int dx, int dy) { left -= dx; right += dx; top -= dy; bottom += dy; }
    void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
    void NormalizeRect()
    {
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
    }
    // Intersection; an empty result becomes the null rectangle. Returns
    // whether the intersection is non-empty.
    bool IntersectRect(const RECT& a, const RECT& b)
    {
        // All four edges are computed before any is stored, so a or b may be this rectangle
        // itself. Example: {0,0,10,10} and {5,5,20,20} give {5,5,10,10}; {0,0,4,4} and {6,6,9,9}
        // give the inverted {6,6,4,4}, which is reset to null.
        SetRect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom));
        if (IsRectEmpty()) {
            SetRectEmpty();
            return false;
        }
        return true;
    }
    // Union of two rectangles, an empty one contributing nothing.
    bool UnionRect(const RECT& a, const RECT& b)
    {
        const CRect ra(a), rb(b);
        // The edges are read from the argument copies or the arguments before anything is stored,
        // so aliasing this is fine. The bounding box covers any gap: {0,0,5,5} and {10,10,12,12}
        // give {0,0,12,12}.
        if (ra.IsRectEmpty()) *this = rb;
        else if (rb.IsRectEmpty()) *this = ra;
        else SetRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                     std::max(a.bottom, b.bottom));
        return !IsRectEmpty();
    }
    bool operator==(const RECT& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const RECT& o) const { return !(*this == o); }
    // These conversions let a CRect go straight to functions that take a RECT pointer, and changes
    // made through that pointer land in the CRect.
    operator RECT*() { return this; }
    operator const RECT*() const { return this; }
};
