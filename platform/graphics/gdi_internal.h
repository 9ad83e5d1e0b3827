// Inside the graphics layer: the objects behind the handles and the pixel
// engine that works on bitmap views. Nothing outside platform/graphics
// includes this file.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/gdi.h"

namespace gdi::detail {

// ---- Objects behind the handles ----

enum class Kind : uint8_t { DC, Bitmap, Brush, Pen };

struct DeviceContext;

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    bool stock = false;  // never deleted, not counted as live
};

struct Bitmap : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    ~Bitmap() override;
    uint8_t* bits = nullptr;  // zero-filled at creation; owned unless lent (CreateDIBSectionOn)
    bool ownsBits = true;
    int width = 0, height = 0, bpp = 0, stride = 0;
    bool topDown = false;
    int colorCount = 0;  // entries of `colors` in use (8 bpp and less)
    RGBQUAD colors[256] = {};
    DeviceContext* selectedIn = nullptr;  // at most one context (the stock bitmap: none tracked)
    bool isDibSection = true;             // false for the stock 1x1 bitmap, whose table is fixed
    // A fill of every pixel with this stored value that is not written yet
    // (FillDeferred); View() writes it.
    bool fillPending = false;
    uint32_t pendingValue = 0;
    // The bounds of what was drawn since TakeDrawnBounds; a new bitmap counts
    // as drawn all over.
    RECT drawn{0, 0, INT32_MAX, INT32_MAX};
    // The pixels, with a deferred fill written first.
    BitmapView View();
    // The layout of the pixels (format, size, colours) as they are.
    BitmapView Layout();
    // Adds a rectangle (any extent, clipped here) to `drawn`.
    void Drawn(int64_t left, int64_t top, int64_t right, int64_t bottom);
};

struct Brush : Object {
    Brush() : Object(Kind::Brush) {}
    COLORREF color = 0;
    bool hollow = false;
    int selections = 0;  // contexts that hold it
};

struct Pen : Object {
    Pen() : Object(Kind::Pen) {}
    int style = PS_SOLID;
    COLORREF color = 0;
    int selections = 0;
};

struct DeviceContext : Object {
    DeviceContext() : Object(Kind::DC) {}
    bool screen = false;
    Bitmap* bitmap = nullptr;  // memory contexts: never null
    uintptr_t bitmapId = 0;
    Brush* brush = nullptr;
    uintptr_t brushId = 0;
    Pen* pen = nullptr;
    uintptr_t penId = 0;
    int stretchMode = BLACKONWHITE;
    POINT brushOrg{0, 0};
};

DeviceContext* FindDC(HDC hdc);
Brush* FindBrush(HBRUSH hbr);

// The pixels a context draws into (the screen's surface is allocated here on
// first use). False when there are none to be had.
bool Surface(DeviceContext* dc, BitmapView* out);

// A colour as the window system gives it: &H80000000 + index names a system
// colour; otherwise the low 24 bits are 0x00BBGGRR.
COLORREF ResolveColor(COLORREF c);

// ---- Pixel engine (views only, no handles) ----

enum class Rop : uint8_t { Copy, And, Paint, Invert };

// A fill of every pixel of a destination (a deferred fill) that a blit writes
// a row at a time, each just before it draws on the row, so that the row is
// in the cache when the blit reads it; the rows the blit leaves alone are
// written at the end (the destructor).
class FillAhead {
public:
    FillAhead(const BitmapView& dst, uint32_t stored);
    ~FillAhead();
    FillAhead(const FillAhead&) = delete;
    FillAhead& operator=(const FillAhead&) = delete;
    // Row y (top-down), unless the blit overwrites every pixel of it without
    // reading any, and the rows between it and those done before.
    void Row(int y, bool overwritten = false) {
        if (y < lo_ || y >= hi_) Extend(y, overwritten);
    }

private:
    void Extend(int y, bool overwritten);
    void Write(int y0, int y1);
    BitmapView dst_;
    uint32_t stored_;
    std::vector<uint8_t> pattern_;  // one row's pixels (8 bpp and more)
    int lo_ = 0, hi_ = 0;           // rows done: [lo_, hi_)
};

// Copies the source rectangle onto the destination rectangle. Negative
// extents run from the origin backwards (origin, origin - 1, ...), so a
// source and a destination of opposite signs mirror. Clips to both views;
// the source may be the destination's own bitmap. `halftone` filters when a
// 24/32 bpp destination is scaled; otherwise pixels are picked nearest.
// False when the source extent is 0 while the destination's is not.
// With `ahead`, the destination holds a fill that is not written yet.
bool Blit(const BitmapView& dst, int dx, int dy, int dw, int dh, const BitmapView& src, int sx, int sy, int sw,
          int sh, Rop rop, bool halftone, FillAhead* ahead = nullptr);

// Sets every pixel of r (clipped) to a stored value (index or 0x00RRGGBB).
void Fill(const BitmapView& dst, const RECT& r, uint32_t stored);
void SetStoredPixel(const BitmapView& dst, int x, int y, uint32_t stored);

// The value a colour is stored as: the nearest table index for 8 bpp and
// less, else the colour's bytes (blue, green, red, 0 in memory).
uint32_t StoredValue(const BitmapView& v, COLORREF color);

}  // namespace gdi::detail
