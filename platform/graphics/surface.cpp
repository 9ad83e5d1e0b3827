/*
 * Keeps a window's pixels in a memory device context. Resize puts a fresh 32 bpp DIB section
 * there. Share moves the pixels into memory a caller lends, and Own moves them back into a bitmap
 * of the surface's own. Each change of bitmap goes through Select, which deletes the previous
 * bitmap, remembers the context's original one for the destructor, and forgets any lent memory.
 * The pen and the hollow brush chosen at construction stay selected, and the destructor puts the
 * context's original objects back before deleting it.
 */
#include "graphics/surface.h"

#include <algorithm>
#include <cstring>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace gdi {
namespace {

// A 32 bpp top-down DIB section of its own.
HBITMAP NewBitmap(HDC dc, int width, int height) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    // A negative height makes the section top-down, so row 0 is the first row in memory, as
    // BitmapView users expect.
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
}

// Copies the rows of `from` into `to` (the same size), a block at a time.
// With `giveBack`, the memory of each block of `from` (whose rows follow one
// another) goes back to the system once it is copied: `from` is about to be
// freed, and the two need not take memory together.
void MoveRows(const BitmapView& from, const BitmapView& to, bool giveBack) {
    // Blocks of about 1 MiB: a stride of 4000 gives 262 rows per block, and a stride above 1 MiB
    // gives one row; max(stride, 1) keeps an empty view from dividing by zero.
    const int rowsPerBlock = std::max(1, (1 << 20) / std::max(from.stride, 1));
    for (int y = 0; y < from.height; y += rowsPerBlock) {
        const int end = std::min(from.height, y + rowsPerBlock);
        for (int row = y; row < end; ++row) std::memcpy(to.Row(row), from.Row(row), 4u * from.width);
#ifdef __linux__
        if (giveBack) {
            // Only whole 4096-byte pages inside the block are released, so bytes of rows in
            // neighbouring blocks are never dropped: first 0x10010 with 8192 bytes gives a =
            // 0x11000 and b = 0x12000, one page.
            const uintptr_t page = 4096, first = reinterpret_cast<uintptr_t>(from.Row(y));
            const uintptr_t a = (first + page - 1) & ~(page - 1);
            const uintptr_t b = (first + static_cast<uintptr_t>(end - y) * from.stride) & ~(page - 1);
            if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
        }
#else
        (void)giveBack;
#endif
    }
}

}  // namespace

COLORREF ResolveColor(int32_t oleColor) {
    // A negative value has the high bit set, and its low byte is passed to GetSysColor as the
    // system colour index; any other value is already a COLORREF.
    return oleColor < 0 ? GetSysColor(oleColor & 0xFF) : static_cast<COLORREF>(oleColor);
}

Surface::Surface() {
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    // The original brush is kept so the destructor can select it back, since the context must not
    // be deleted holding only stock objects it was given.
    defaultBrush_ = SelectObject(dc_, GetStockObject(NULL_BRUSH));
    SetPen(PS_SOLID, 0);
}

Surface::~Surface() {
    // Each created object is deselected before DeleteObject, because a GDI object still selected
    // into a context cannot be deleted.
    SelectObject(dc_, defaultBitmap_);
    if (bitmap_) DeleteObject(bitmap_);
    SelectObject(dc_, defaultPen_);
    if (pen_) DeleteObject(pen_);
    SelectObject(dc_, defaultBrush_);
    DeleteDC(dc_);
}

// Selects a new bitmap (or none) in place of the current one, which is deleted.
void Surface::Select(HBITMAP fresh) {
    HGDIOBJ previous = SelectObject(dc_, fresh ? static_cast<HGDIOBJ>(fresh) : defaultBitmap_);
    // Only the first selection returns the context's own bitmap, so it is recorded once and stays
    // the one the destructor restores.
    if (!defaultBitmap_) defaultBitmap_ = previous;
    if (bitmap_) DeleteObject(bitmap_);
    bitmap_ = fresh;
    // The new bitmap never lies on lent memory, so Shares stops matching until Share sets these
    // again.
    lent_ = nullptr;
    lentStride_ = 0;
}

void Surface::Resize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    // The early return needs a bitmap, so a surface left without pixels (size 0 or a failed
    // allocation) is rebuilt even at the same size.
    if (width == width_ && height == height_ && bitmap_) return;
    HBITMAP fresh = width > 0 && height > 0 ? NewBitmap(dc_, width, height) : nullptr;
    Select(fresh);
    // A failed allocation leaves size 0, so Width and Height always match the bitmap that is
    // there.
    width_ = fresh ? width : 0;
    height_ = fresh ? height : 0;
}

gdi::BitmapView Surface::View() const {
    gdi::BitmapView view;
    if (bitmap_) gdi::ViewOfBitmap(bitmap_, &view);
    return view;
}

gdi::BitmapView Surface::Pixels() const {
    gdi::BitmapView view;
    if (bitmap_) gdi::ViewOfBitmap(bitmap_, &view, Access::Read);
    return view;
}

void Surface::Share(const gdi::BitmapView& pixels) {
    // Nothing changes when there are no pixels, the memory is already in use, or the lent pixels
    // are not 32 bpp top-down or are smaller than the surface.
    if (!bitmap_ || Shares(pixels) || pixels.bpp != 32 || !pixels.topDown || pixels.width < width_ ||
        pixels.height < height_)
        return;
    // The section covers only the top-left width_ × height_ part, but keeps the lender's stride so
    // each row lands where the lender's rows start.
    gdi::BitmapView target = pixels;
    target.width = width_;
    target.height = height_;
    HBITMAP fresh = CreateDIBSectionOn(target);
    if (!fresh) return;
    // Memory is given back only when it is the surface's own; memory lent earlier belongs to its
    // lender. The copy must come before Select, which deletes the bitmap the rows come from.
    MoveRows(Pixels(), target, !lent_);
    Select(fresh);
    lent_ = pixels.bits;
    lentStride_ = pixels.stride;
}

void Surface::Own() {
    if (!lent_) return;
    HBITMAP fresh = NewBitmap(dc_, width_, height_);
    gdi::BitmapView own;
    // Rows are copied out of the lent memory before Select drops the section that lies on it.
    if (fresh && gdi::ViewOfBitmap(fresh, &own)) MoveRows(Pixels(), own, false);
    Select(fresh);  // without memory for its pixels, the surface keeps none
    if (!fresh) width_ = height_ = 0;
}

bool Surface::Shares(const gdi::BitmapView& pixels) const {
    return lent_ && lent_ == pixels.bits && lentStride_ == pixels.stride;
}

void Surface::SetPen(int style, int32_t oleColor) {
    HPEN fresh = CreatePen(style, 1, ResolveColor(oleColor));
    HGDIOBJ previous = SelectObject(dc_, fresh);
    if (!defaultPen_) defaultPen_ = previous;
    if (pen_) DeleteObject(pen_);
    pen_ = fresh;
}

void Surface::Fill(COLORREF color) {
    if (bitmap_) FillDeferred(dc_, color);
}

void Surface::FillRect(const RECT& rc, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    ::FillRect(dc_, &rc, brush);
    DeleteObject(brush);
}

void Surface::CopyFrom(const Surface& source, int x, int y, const RECT* area) {
    gdi::BitmapView src = source.Pixels();
    if (!bitmap_ || !src.bits) return;
    gdi::BitmapView dst = View();
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // Clipping to both surfaces: with x = -3, a source 10 wide and a destination 5 wide, columns
    // 0..4 receive source columns 3..7.
    int x1 = std::min(x + src.width, dst.width), y1 = std::min(y + src.height, dst.height);
    if (area) {
        x0 = std::max<int>(x0, area->left), y0 = std::max<int>(y0, area->top);
        x1 = std::min<int>(x1, area->right), y1 = std::min<int>(y1, area->bottom);
    }
    // Only an empty width needs this check; an empty height leaves the row loop with nothing to
    // do.
    if (x0 >= x1) return;
    for (int row = y0; row < y1; ++row)
        std::memcpy(dst.Row(row) + 4 * x0, src.Row(row - y) + 4 * (x0 - x), 4u * (x1 - x0));
}

// Without a bitmap, there is nothing to report, and the empty RECT is returned.
RECT Surface::TakeDrawn() { return bitmap_ ? TakeDrawnBounds(bitmap_) : RECT{}; }

}  // namespace gdi
