// A window's pixels: a memory device context holding a 32 bpp top-down DIB
// section (0x00RRGGBB), with a pen of the owner's choosing and a hollow
// brush selected, as the window system hands a window's context to Paint.
// The pixels are the surface's own, or memory it is lent (Share), such as
// the window's pixels on the screen.
#pragma once

#include "graphics/gdi.h"

namespace gdi {

// An OLE colour (a system colour when the high bit is set) as a COLORREF.
COLORREF ResolveColor(int32_t oleColor);

class Surface {
public:
    Surface();
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // New pixels of this size (black), its own again; a size of 0 keeps no
    // pixels.
    void Resize(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }
    HDC dc() const { return dc_; }
    // The pixels, for drawing: counts as drawing all over them (TakeDrawn).
    gdi::BitmapView View() const;
    // The pixels, for reading only.
    gdi::BitmapView Pixels() const;

    // From now on the surface draws into `pixels` (32 bpp, top row first, at
    // least the surface's size; its top left part is used), which the caller
    // keeps until Own() or Resize(). Its pixels move there, and its own memory
    // is given back as they go.
    void Share(const gdi::BitmapView& pixels);
    // Memory of its own again, holding the pixels it drew into.
    void Own();
    // True while it draws into these pixels (the same memory and row length).
    bool Shares(const gdi::BitmapView& pixels) const;

    // The pen selected into the context: style PS_*, colour an OLE colour.
    void SetPen(int style, int32_t oleColor);
    // Fills every pixel, each row when it is needed (FillDeferred).
    void Fill(COLORREF color);
    void FillRect(const RECT& rc, COLORREF color);
    // Copies `source` (clipped) to (x, y); only within `area` when given.
    void CopyFrom(const Surface& source, int x, int y, const RECT* area = nullptr);
    // The bounds of what was drawn on the surface since the last call (all of
    // it after a resize or a change of memory); empty when nothing.
    RECT TakeDrawn();

private:
    void Select(HBITMAP fresh);

    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    const uint8_t* lent_ = nullptr;  // the memory lent (Share), else null
    int lentStride_ = 0;
    HGDIOBJ defaultBitmap_ = nullptr;
    HPEN pen_ = nullptr;
    HGDIOBJ defaultPen_ = nullptr;
    HGDIOBJ defaultBrush_ = nullptr;
    int width_ = 0, height_ = 0;
};

}  // namespace gdi
