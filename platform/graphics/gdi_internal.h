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

// Rows of a bitmap that each hold one stored value but are not written yet:
// a deferred fill (FillDeferred), and rows that drawing over it left of one
// value. A row is written when it is drawn on in a way that needs its
// pixels, and every row before any read (Bitmap::View). Only a deferred fill
// makes rows pending, so a bitmap whose owner never defers is always written.
class PendingRows {
public:
    // Every row of a bitmap of this height holds `stored`.
    void Fill(int height, uint32_t stored);
    bool Any() const { return count_ > 0; }
    bool Pending(int y, uint32_t* stored = nullptr) const {
        if (count_ == 0 || y < 0 || y >= static_cast<int>(pending_.size()) || !pending_[y]) return false;
        if (stored) *stored = value_[y];
        return true;
    }
    // A pending row now holds another value.
    void Set(int y, uint32_t stored) { value_[y] = stored; }
    // A pending row was stored anew as a whole: nothing to write.
    void Drop(int y);
    // Writes row y (top-down) of `pixels` if it is pending; WriteAll every row.
    void Write(const BitmapView& pixels, int y);
    void WriteAll(const BitmapView& pixels);

private:
    std::vector<uint32_t> value_;
    std::vector<uint8_t> pending_;
    int count_ = 0;
};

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
    PendingRows pending;                  // View() writes them
    // The bounds of what was drawn since TakeDrawnBounds; a new bitmap counts
    // as drawn all over.
    RECT drawn{0, 0, INT32_MAX, INT32_MAX};
    // The pixels, with pending rows written first.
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

// The colour a brush or pen draws: the low 24 bits, 0x00BBGGRR. The high
// byte names no colour here; an OLE system colour (&H80000000 + index) must
// be resolved by the caller, through GetSysColor, before it reaches a brush.
COLORREF ResolveColor(COLORREF c);

// ---- Pixel engine (views only, no handles) ----

enum class Rop : uint8_t { Copy, And, Paint, Invert };

// Copies the source rectangle onto the destination rectangle. Negative
// extents run from the origin backwards (origin, origin - 1, ...), so a
// source and a destination of opposite signs mirror. Clips to both views;
// the source may be the destination's own bitmap. `halftone` filters when a
// 24/32 bpp destination is scaled; otherwise pixels are picked nearest.
// False when the source extent is 0 while the destination's is not.
// `pending`: the destination's rows that are not written yet.
bool Blit(const BitmapView& dst, int dx, int dy, int dw, int dh, const BitmapView& src, int sx, int sy, int sw, int sh,
          Rop rop, bool halftone, PendingRows* pending = nullptr);

// Sets every pixel of r (clipped) to a stored value (index or 0x00RRGGBB).
void Fill(const BitmapView& dst, const RECT& r, uint32_t stored);
void SetStoredPixel(const BitmapView& dst, int x, int y, uint32_t stored);

// The value a colour is stored as: the nearest table index for 8 bpp and
// less, else the colour's bytes (blue, green, red, 0 in memory).
uint32_t StoredValue(const BitmapView& v, COLORREF color);

}  // namespace gdi::detail
