// A window's pixels: a memory device context holding a 32 bpp top-down DIB
// section (0x00RRGGBB), with a pen of the owner's choosing and a hollow
// brush selected, as the window system hands a window's context to Paint.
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

    // New pixels of this size (black); a size of 0 keeps no pixels.
    void Resize(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }
    HDC dc() const { return dc_; }
    gdi::BitmapView View() const;

    // The pen selected into the context: style PS_*, colour an OLE colour.
    void SetPen(int style, int32_t oleColor);
    void Fill(COLORREF color);
    void FillRect(const RECT& rc, COLORREF color);
    // Copies `source` (clipped) to (x, y).
    void CopyFrom(const Surface& source, int x, int y);

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ defaultBitmap_ = nullptr;
    HPEN pen_ = nullptr;
    HGDIOBJ defaultPen_ = nullptr;
    HGDIOBJ defaultBrush_ = nullptr;
    int width_ = 0, height_ = 0;
};

}  // namespace gdi
