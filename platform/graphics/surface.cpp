#include "graphics/surface.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace gdi {

COLORREF ResolveColor(int32_t oleColor) {
    return oleColor < 0 ? GetSysColor(oleColor & 0xFF) : static_cast<COLORREF>(oleColor);
}

Surface::Surface() {
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    defaultBrush_ = SelectObject(dc_, GetStockObject(NULL_BRUSH));
    SetPen(PS_SOLID, 0);
}

Surface::~Surface() {
    SelectObject(dc_, defaultBitmap_);
    if (bitmap_) DeleteObject(bitmap_);
    SelectObject(dc_, defaultPen_);
    if (pen_) DeleteObject(pen_);
    SelectObject(dc_, defaultBrush_);
    DeleteDC(dc_);
}

void Surface::Resize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_ && bitmap_) return;
    HBITMAP fresh = nullptr;
    if (width > 0 && height > 0) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        fresh = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    }
    HGDIOBJ previous = SelectObject(dc_, fresh ? static_cast<HGDIOBJ>(fresh) : defaultBitmap_);
    if (!defaultBitmap_) defaultBitmap_ = previous;
    if (bitmap_) DeleteObject(bitmap_);
    bitmap_ = fresh;
    width_ = fresh ? width : 0;
    height_ = fresh ? height : 0;
}

gdi::BitmapView Surface::View() const {
    gdi::BitmapView view;
    if (bitmap_) gdi::ViewOfBitmap(bitmap_, &view);
    return view;
}

void Surface::SetPen(int style, int32_t oleColor) {
    HPEN fresh = CreatePen(style, 1, ResolveColor(oleColor));
    HGDIOBJ previous = SelectObject(dc_, fresh);
    if (!defaultPen_) defaultPen_ = previous;
    if (pen_) DeleteObject(pen_);
    pen_ = fresh;
}

void Surface::Fill(COLORREF color) {
    RECT all{0, 0, width_, height_};
    FillRect(all, color);
}

void Surface::FillRect(const RECT& rc, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    ::FillRect(dc_, &rc, brush);
    DeleteObject(brush);
}

void Surface::CopyFrom(const Surface& source, int x, int y) {
    gdi::BitmapView dst = View(), src = source.View();
    if (!dst.bits || !src.bits) return;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + src.width, dst.width), y1 = std::min(y + src.height, dst.height);
    if (x0 >= x1) return;
    for (int row = y0; row < y1; ++row)
        std::memcpy(dst.Row(row) + 4 * x0, src.Row(row - y) + 4 * (x0 - x), 4u * (x1 - x0));
}

}  // namespace gdi
