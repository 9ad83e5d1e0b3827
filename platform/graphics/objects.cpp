// Handles and the objects behind them: device contexts, DIB sections,
// brushes and pens, the screen's surface, colour tables, GetDIBits and the
// system colours.
//
// Handles are numbers looked up in one registry, never pointers that are
// followed; an unknown, deleted or wrong-kind handle makes a call fail.
// Stock objects, the screen's context and the 1x1 monochrome bitmap that a
// new memory context holds have fixed numbers and are never deleted.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <unordered_map>

#include "graphics/gdi_internal.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace gdi::detail {

Bitmap::~Bitmap() {
    if (ownsBits) std::free(bits);
}

namespace {

// Zero-filled pixel memory (std::free releases it). A bitmap of screen size
// asks for huge pages: faulted in 4 KB at a time it costs two thousand page
// faults before its first frame is drawn, and as many TLB entries after.
uint8_t* AllocateBits(size_t bytes) {
    auto* bits = static_cast<uint8_t*>(std::calloc(bytes, 1));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kHugePage = size_t{2} << 20;
    if (bits && bytes >= 2 * kHugePage) {
        // The whole pages inside the block; a refusal only costs the speed.
        const uintptr_t page = 4096, from = (reinterpret_cast<uintptr_t>(bits) + page - 1) & ~(page - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(bits) + bytes) & ~(page - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
#endif
    return bits;
}

}  // namespace

BitmapView Bitmap::View() {
    BitmapView v = Layout();
    pending.WriteAll(v);
    return v;
}

BitmapView Bitmap::Layout() {
    BitmapView v;
    v.bits = bits;
    v.width = width;
    v.height = height;
    v.bpp = bpp;
    v.stride = stride;
    v.topDown = topDown;
    v.colorCount = bpp <= 8 ? colorCount : 0;
    v.colors = bpp <= 8 ? colors : nullptr;
    return v;
}

void Bitmap::Drawn(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    left = std::max<int64_t>(left, 0), top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, width), bottom = std::min<int64_t>(bottom, height);
    if (left >= right || top >= bottom) return;
    if (drawn.left >= drawn.right || drawn.top >= drawn.bottom) {
        drawn = RECT{LONG(left), LONG(top), LONG(right), LONG(bottom)};
        return;
    }
    drawn.left = std::min<LONG>(drawn.left, LONG(left)), drawn.top = std::min<LONG>(drawn.top, LONG(top));
    drawn.right = std::max<LONG>(drawn.right, LONG(right)), drawn.bottom = std::max<LONG>(drawn.bottom, LONG(bottom));
}

namespace {

// Fixed handle numbers. Stock objects are 0x10 + their GetStockObject index.
constexpr uintptr_t kStockBase = 0x10;
constexpr int kStockCount = NULL_PEN + 1;
constexpr uintptr_t kScreenDC = 0x40;
constexpr uintptr_t kDefaultBitmap = 0x41;
constexpr uintptr_t kFirstId = 0x1000;
constexpr uintptr_t kLastId = 0x7FFFFFFF;  // numbers stay in 31 bits

uintptr_t Id(const void* h) { return reinterpret_cast<uintptr_t>(h); }

// Calls that create objects fail like any other when memory runs out.
template <class F>
auto OrNull(F make) -> decltype(make()) {
    try {
        return make();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
template <class H>
H Handle(uintptr_t id) {
    return reinterpret_cast<H>(id);
}

size_t BytesPerRow(int width, int bpp) { return ((static_cast<size_t>(width) * bpp + 31) / 32) * 4; }

// The screen's surface: 32 bpp, top-down; its pixels wait for the first use.
void SetScreenGeometry(Bitmap& s, int width, int height) {
    std::free(s.bits);
    s.bits = nullptr;
    s.width = width;
    s.height = height;
    s.bpp = 32;
    s.stride = width * 4;
    s.topDown = true;
}

class Registry {
public:
    Registry() {
        struct { int index; bool pen; COLORREF color; bool hollow; } stock[] = {
            {WHITE_BRUSH, false, RGB(255, 255, 255), false}, {LTGRAY_BRUSH, false, RGB(192, 192, 192), false},
            {GRAY_BRUSH, false, RGB(128, 128, 128), false},  {DKGRAY_BRUSH, false, RGB(64, 64, 64), false},
            {BLACK_BRUSH, false, RGB(0, 0, 0), false},       {NULL_BRUSH, false, 0, true},
            {WHITE_PEN, true, RGB(255, 255, 255), false},    {BLACK_PEN, true, RGB(0, 0, 0), false},
            {NULL_PEN, true, 0, true}};
        for (auto& s : stock) {
            std::unique_ptr<Object> o;
            if (s.pen) {
                auto p = std::make_unique<Pen>();
                p->color = s.color;
                p->style = s.hollow ? PS_NULL : PS_SOLID;
                o = std::move(p);
            } else {
                auto b = std::make_unique<Brush>();
                b->color = s.color;
                b->hollow = s.hollow;
                o = std::move(b);
            }
            o->stock = true;
            objects_[kStockBase + s.index] = std::move(o);
        }

        auto bm = std::make_unique<Bitmap>();
        bm->stock = true;
        bm->isDibSection = false;
        bm->width = bm->height = bm->bpp = 1;
        bm->stride = 4;
        bm->bits = static_cast<uint8_t*>(std::calloc(1, 4));
        bm->colorCount = 2;
        bm->colors[1] = {255, 255, 255, 0};
        objects_[kDefaultBitmap] = std::move(bm);

        auto screen = std::make_unique<DeviceContext>();
        screen->stock = true;
        screen->screen = true;
        objects_[kScreenDC] = std::move(screen);
        ResetAttributes(ScreenDC());
        SetScreenGeometry(this->screen, 1920, 1080);
    }

    template <class T>
    T* Find(uintptr_t id, Kind kind) {
        auto it = objects_.find(id);
        if (it == objects_.end() || it->second->kind != kind) return nullptr;
        return static_cast<T*>(it->second.get());
    }
    Object* Find(uintptr_t id) {
        auto it = objects_.find(id);
        return it == objects_.end() ? nullptr : it->second.get();
    }

    uintptr_t Add(std::unique_ptr<Object> o) {
        // Numbers are not reused until the counter wraps, so a stale handle
        // meets nothing for a very long time.
        while (objects_.count(next_)) Advance();
        uintptr_t id = next_;
        Advance();
        objects_[id] = std::move(o);
        return id;
    }
    void Remove(uintptr_t id) { objects_.erase(id); }

    size_t LiveCount() const {
        size_t n = 0;
        for (auto& [id, o] : objects_) n += !o->stock;
        return n;
    }

    DeviceContext* ScreenDC() { return Find<DeviceContext>(kScreenDC, Kind::DC); }
    Bitmap* DefaultBitmap() { return Find<Bitmap>(kDefaultBitmap, Kind::Bitmap); }
    Brush* StockBrush(int index) { return Find<Brush>(kStockBase + index, Kind::Brush); }
    Pen* StockPen(int index) { return Find<Pen>(kStockBase + index, Kind::Pen); }

    // Default attributes of a context: white brush, black pen, BLACKONWHITE,
    // brush origin 0, 0.
    void ResetAttributes(DeviceContext* dc) {
        SelectBrush(dc, kStockBase + WHITE_BRUSH, StockBrush(WHITE_BRUSH));
        SelectPen(dc, kStockBase + BLACK_PEN, StockPen(BLACK_PEN));
        dc->stretchMode = BLACKONWHITE;
        dc->brushOrg = {0, 0};
    }
    static void SelectBrush(DeviceContext* dc, uintptr_t id, Brush* b) {
        if (dc->brush) --dc->brush->selections;
        dc->brush = b;
        dc->brushId = id;
        if (b) ++b->selections;
    }
    static void SelectPen(DeviceContext* dc, uintptr_t id, Pen* p) {
        if (dc->pen) --dc->pen->selections;
        dc->pen = p;
        dc->penId = id;
        if (p) ++p->selections;
    }

    // The screen: one shared 32 bpp surface, allocated when first drawn.
    Bitmap screen;
    int screenUsers = 0;

private:
    void Advance() { next_ = next_ >= kLastId ? kFirstId : next_ + 1; }
    std::unordered_map<uintptr_t, std::unique_ptr<Object>> objects_;
    uintptr_t next_ = kFirstId;
};

Registry& Reg() {
    static Registry registry;
    return registry;
}

}  // namespace

DeviceContext* FindDC(HDC hdc) { return Reg().Find<DeviceContext>(Id(hdc), Kind::DC); }
Brush* FindBrush(HBRUSH hbr) { return Reg().Find<Brush>(Id(hbr), Kind::Brush); }

bool Surface(DeviceContext* dc, BitmapView* out) {
    if (!dc->screen) {
        *out = dc->bitmap->View();
        return out->bits != nullptr;
    }
    Bitmap& s = Reg().screen;
    if (!s.bits) s.bits = AllocateBits(static_cast<size_t>(s.stride) * s.height);
    *out = s.View();
    return s.bits != nullptr;
}

// The classic Windows colour scheme (the "Windows Standard" look: silver 3-D
// faces, navy captions, teal desktop). Indexes without a colour give 0.
COLORREF SystemColor(int index) {
    static constexpr COLORREF kColors[] = {
        RGB(192, 192, 192),  //  0 COLOR_SCROLLBAR
        RGB(0, 128, 128),    //  1 COLOR_BACKGROUND (desktop)
        RGB(0, 0, 128),      //  2 COLOR_ACTIVECAPTION
        RGB(128, 128, 128),  //  3 COLOR_INACTIVECAPTION
        RGB(192, 192, 192),  //  4 COLOR_MENU
        RGB(255, 255, 255),  //  5 COLOR_WINDOW
        RGB(0, 0, 0),        //  6 COLOR_WINDOWFRAME
        RGB(0, 0, 0),        //  7 COLOR_MENUTEXT
        RGB(0, 0, 0),        //  8 COLOR_WINDOWTEXT
        RGB(255, 255, 255),  //  9 COLOR_CAPTIONTEXT
        RGB(192, 192, 192),  // 10 COLOR_ACTIVEBORDER
        RGB(192, 192, 192),  // 11 COLOR_INACTIVEBORDER
        RGB(128, 128, 128),  // 12 COLOR_APPWORKSPACE
        RGB(0, 0, 128),      // 13 COLOR_HIGHLIGHT
        RGB(255, 255, 255),  // 14 COLOR_HIGHLIGHTTEXT
        RGB(192, 192, 192),  // 15 COLOR_BTNFACE
        RGB(128, 128, 128),  // 16 COLOR_BTNSHADOW
        RGB(128, 128, 128),  // 17 COLOR_GRAYTEXT
        RGB(0, 0, 0),        // 18 COLOR_BTNTEXT
        RGB(192, 192, 192),  // 19 COLOR_INACTIVECAPTIONTEXT
        RGB(255, 255, 255),  // 20 COLOR_BTNHIGHLIGHT
        RGB(0, 0, 0),        // 21 COLOR_3DDKSHADOW
        RGB(223, 223, 223),  // 22 COLOR_3DLIGHT
        RGB(0, 0, 0),        // 23 COLOR_INFOTEXT
        RGB(255, 255, 225),  // 24 COLOR_INFOBK
        RGB(0, 0, 0),        // 25 (no colour)
        RGB(0, 0, 128),      // 26 COLOR_HOTLIGHT
        RGB(16, 132, 208),   // 27 COLOR_GRADIENTACTIVECAPTION
        RGB(181, 181, 181),  // 28 COLOR_GRADIENTINACTIVECAPTION
        RGB(0, 0, 128),      // 29 COLOR_MENUHILIGHT
        RGB(192, 192, 192),  // 30 COLOR_MENUBAR
    };
    if (index < 0 || index >= static_cast<int>(std::size(kColors))) return 0;
    return kColors[index];
}

COLORREF ResolveColor(COLORREF c) { return c & 0x00FFFFFF; }

}  // namespace gdi::detail

using namespace gdi::detail;
using gdi::BitmapView;

// ---- Device contexts ----

HDC GetDC(HWND hwnd) {
    // Only the desktop has a surface here; windows draw through their host.
    if (hwnd) return nullptr;
    Registry& r = Reg();
    if (r.screenUsers++ == 0) r.ResetAttributes(r.ScreenDC());
    return Handle<HDC>(kScreenDC);
}

int ReleaseDC(HWND, HDC hdc) {
    if (Id(hdc) != kScreenDC) return 0;
    Registry& r = Reg();
    if (r.screenUsers > 0) --r.screenUsers;
    return 1;
}

HDC CreateCompatibleDC(HDC hdc) {
    if (hdc && !FindDC(hdc)) return nullptr;
    return OrNull([] {
        Registry& r = Reg();
        auto dc = std::make_unique<DeviceContext>();
        dc->bitmap = r.DefaultBitmap();
        dc->bitmapId = kDefaultBitmap;
        const uintptr_t id = r.Add(std::move(dc));
        r.ResetAttributes(r.Find<DeviceContext>(id, Kind::DC));
        return Handle<HDC>(id);
    });
}

BOOL DeleteDC(HDC hdc) {
    DeviceContext* dc = FindDC(hdc);
    if (!dc || dc->stock) return FALSE;
    if (dc->bitmap && dc->bitmap->selectedIn == dc) dc->bitmap->selectedIn = nullptr;
    Registry::SelectBrush(dc, 0, nullptr);
    Registry::SelectPen(dc, 0, nullptr);
    Reg().Remove(Id(hdc));
    return TRUE;
}

// ---- Bitmaps and objects ----

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, void* hSection,
                         DWORD offset) {
    (void)offset;  // only used with a file mapping, which is not offered
    if (ppvBits) *ppvBits = nullptr;
    if (hdc && !FindDC(hdc)) return nullptr;
    if (!pbmi || usage != DIB_RGB_COLORS || hSection) return nullptr;
    const BITMAPINFOHEADER& h = pbmi->bmiHeader;
    const int bpp = h.biBitCount;
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN ||
        h.biPlanes != 1 || h.biCompression != BI_RGB || (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32))
        return nullptr;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const size_t stride = BytesPerRow(h.biWidth, bpp);
    if (stride > kMaxDibBytes || static_cast<size_t>(height) > kMaxDibBytes / stride) return nullptr;

    return OrNull([&]() -> HBITMAP {
        auto bm = std::make_unique<Bitmap>();
        bm->width = h.biWidth;
        bm->height = height;
        bm->bpp = bpp;
        bm->stride = static_cast<int>(stride);
        bm->topDown = h.biHeight < 0;
        if (bpp <= 8) {
            // Colours used: 0 means the full table; more than the format holds is
            // read as the full table.
            const int full = 1 << bpp;
            bm->colorCount = h.biClrUsed == 0 || h.biClrUsed > static_cast<DWORD>(full) ? full : int(h.biClrUsed);
            std::memcpy(bm->colors, pbmi->bmiColors, sizeof(RGBQUAD) * bm->colorCount);
        }
        bm->bits = AllocateBits(stride * height);
        if (!bm->bits) return nullptr;
        void* bits = bm->bits;
        HBITMAP result = Handle<HBITMAP>(Reg().Add(std::move(bm)));
        if (ppvBits) *ppvBits = bits;
        return result;
    });
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    Registry& r = Reg();
    DeviceContext* dc = FindDC(hdc);
    Object* o = r.Find(Id(h));
    if (!dc || !o) return nullptr;
    uintptr_t previous = 0;
    switch (o->kind) {
        case Kind::Bitmap: {
            auto* bm = static_cast<Bitmap*>(o);
            if (dc->screen) return nullptr;  // the screen's surface is not exchanged
            if (bm == dc->bitmap) return h;
            if (!bm->stock && bm->selectedIn) return nullptr;  // one context per bitmap
            previous = dc->bitmapId;
            if (dc->bitmap->selectedIn == dc) dc->bitmap->selectedIn = nullptr;
            dc->bitmap = bm;
            dc->bitmapId = Id(h);
            if (!bm->stock) bm->selectedIn = dc;
            break;
        }
        case Kind::Brush:
            previous = dc->brushId;
            Registry::SelectBrush(dc, Id(h), static_cast<Brush*>(o));
            break;
        case Kind::Pen:
            previous = dc->penId;
            Registry::SelectPen(dc, Id(h), static_cast<Pen*>(o));
            break;
        case Kind::DC:
            return nullptr;
    }
    return Handle<HGDIOBJ>(previous);
}

BOOL DeleteObject(HGDIOBJ h) {
    Object* o = Reg().Find(Id(h));
    if (!o || o->kind == Kind::DC) return FALSE;
    if (o->stock) return TRUE;  // deleting a stock object is harmless and does nothing
    // An object still selected into a context is not deleted.
    if (o->kind == Kind::Bitmap && static_cast<Bitmap*>(o)->selectedIn) return FALSE;
    if (o->kind == Kind::Brush && static_cast<Brush*>(o)->selections) return FALSE;
    if (o->kind == Kind::Pen && static_cast<Pen*>(o)->selections) return FALSE;
    Reg().Remove(Id(h));
    return TRUE;
}

HGDIOBJ GetStockObject(int i) {
    if (i < 0 || i >= kStockCount) return nullptr;
    return Handle<HGDIOBJ>(kStockBase + i);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    return OrNull([color] {
        auto b = std::make_unique<Brush>();
        b->color = color;
        return Handle<HBRUSH>(Reg().Add(std::move(b)));
    });
}

HPEN CreatePen(int style, int width, COLORREF color) {
    // Cosmetic pens only: one pixel wide (a width of 0 means one pixel).
    if (style != PS_SOLID && style != PS_DASH && style != PS_DOT && style != PS_NULL) return nullptr;
    if (width < 0 || width > 1) return nullptr;
    return OrNull([=] {
        auto p = std::make_unique<Pen>();
        p->style = style;
        p->color = color;
        return Handle<HPEN>(Reg().Add(std::move(p)));
    });
}

namespace {
// The DIB section of 8 bpp or less selected into a context.
Bitmap* PalettedDib(HDC hdc) {
    DeviceContext* dc = FindDC(hdc);
    if (!dc || dc->screen || !dc->bitmap->isDibSection || dc->bitmap->bpp > 8) return nullptr;
    return dc->bitmap;
}
}  // namespace

UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const void* colors) {
    Bitmap* bm = PalettedDib(hdc);
    if (!bm || !colors || start >= static_cast<UINT>(bm->colorCount)) return 0;
    const UINT n = std::min(count, bm->colorCount - start);
    std::memcpy(bm->colors + start, colors, n * sizeof(RGBQUAD));
    return n;
}

UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, void* colors) {
    Bitmap* bm = PalettedDib(hdc);
    if (!bm || !colors || start >= static_cast<UINT>(bm->colorCount)) return 0;
    const UINT n = std::min(count, bm->colorCount - start);
    std::memcpy(colors, bm->colors + start, n * sizeof(RGBQUAD));
    return n;
}

int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, void* bits, BITMAPINFO* lpbmi, UINT usage) {
    Bitmap* bm = Reg().Find<Bitmap>(Id(hbm), Kind::Bitmap);
    if (!FindDC(hdc) || !bm || !lpbmi || usage != DIB_RGB_COLORS) return 0;
    BITMAPINFOHEADER& h = lpbmi->bmiHeader;
    if (h.biSize != sizeof(BITMAPINFOHEADER)) return 0;

    if (!bits) {
        // The header only: the bitmap's own format (a negative height for a
        // top-down bitmap). The colour table is not written, so a bare header
        // is enough room.
        h.biWidth = bm->width;
        h.biHeight = bm->topDown ? -bm->height : bm->height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(bm->bpp);
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(static_cast<size_t>(bm->stride) * bm->height);
        h.biXPelsPerMeter = h.biYPelsPerMeter = 0;
        h.biClrUsed = bm->bpp <= 8 ? bm->colorCount : 0;
        h.biClrImportant = 0;
        return bm->height;
    }

    // Scan lines: the bitmap's width, `lines` rows from line `start`, lines
    // counted from the bottom.
    const int bpp = h.biBitCount;
    if (h.biWidth != bm->width || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biCompression != BI_RGB ||
        (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32) || start >= static_cast<UINT>(bm->height))
        return 0;
    const int n = static_cast<int>(std::min<UINT>(lines, bm->height - start));
    if (n == 0) return 0;

    BitmapView out;
    out.bits = static_cast<uint8_t*>(bits);
    out.width = bm->width;
    out.height = n;
    out.bpp = bpp;
    out.stride = static_cast<int>(BytesPerRow(bm->width, bpp));
    out.topDown = h.biHeight < 0;
    if (bpp <= 8) {
        if (bpp == bm->bpp) {
            // Same format: the indices as they are, and the bitmap's table.
            std::memcpy(lpbmi->bmiColors, bm->colors, sizeof(RGBQUAD) * bm->colorCount);
            h.biClrUsed = bm->colorCount;
        }
        // Otherwise each pixel takes the nearest entry of the caller's table.
        const int full = 1 << bpp;
        out.colorCount = h.biClrUsed == 0 || h.biClrUsed > static_cast<DWORD>(full) ? full : int(h.biClrUsed);
        out.colors = lpbmi->bmiColors;
    }
    const int topRow = bm->height - static_cast<int>(start) - n;
    try {
        Blit(out, 0, 0, bm->width, n, bm->View(), 0, topRow, bm->width, n, Rop::Copy, false);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return n;
}

DWORD GetSysColor(int index) { return SystemColor(index); }

BOOL SetRect(RECT* lprc, int xLeft, int yTop, int xRight, int yBottom) {
    if (!lprc) return FALSE;
    *lprc = {xLeft, yTop, xRight, yBottom};
    return TRUE;
}

// ---- Context attributes ----

int SetStretchBltMode(HDC hdc, int mode) {
    DeviceContext* dc = FindDC(hdc);
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    int previous = dc->stretchMode;
    dc->stretchMode = mode;
    return previous;
}

int GetStretchBltMode(HDC hdc) {
    DeviceContext* dc = FindDC(hdc);
    return dc ? dc->stretchMode : 0;
}

BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* lppt) {
    DeviceContext* dc = FindDC(hdc);
    if (!dc) return FALSE;
    if (lppt) *lppt = dc->brushOrg;
    dc->brushOrg = {x, y};
    return TRUE;
}

BOOL GetBrushOrgEx(HDC hdc, POINT* lppt) {
    DeviceContext* dc = FindDC(hdc);
    if (!dc || !lppt) return FALSE;
    *lppt = dc->brushOrg;
    return TRUE;
}

// ---- Platform extensions ----

namespace gdi {

bool ViewOfDC(HDC hdc, BitmapView* out) {
    DeviceContext* dc = FindDC(hdc);
    BitmapView v;
    if (!out || !dc || !Surface(dc, &v)) return false;
    if (!dc->screen) dc->bitmap->Drawn(0, 0, v.width, v.height);
    *out = v;
    return true;
}

bool ViewOfBitmap(HBITMAP hbm, BitmapView* out, Access access) {
    Bitmap* bm = Reg().Find<Bitmap>(Id(hbm), Kind::Bitmap);
    if (!out || !bm) return false;
    *out = bm->View();
    if (access == Access::Write) bm->Drawn(0, 0, bm->width, bm->height);
    return true;
}

HBITMAP CreateDIBSectionOn(const BitmapView& pixels) {
    if (!pixels.bits || pixels.bpp != 32 || pixels.width <= 0 || pixels.height <= 0 || pixels.stride < 4 * pixels.width)
        return nullptr;
    return OrNull([&] {
        auto bm = std::make_unique<Bitmap>();
        bm->bits = pixels.bits;
        bm->ownsBits = false;
        bm->width = pixels.width;
        bm->height = pixels.height;
        bm->bpp = 32;
        bm->stride = pixels.stride;
        bm->topDown = pixels.topDown;
        return Handle<HBITMAP>(Reg().Add(std::move(bm)));
    });
}

BOOL FillDeferred(HDC hdc, COLORREF color) {
    DeviceContext* dc = FindDC(hdc);
    if (!dc || dc->screen) return FALSE;
    Bitmap* bm = dc->bitmap;
    const BitmapView v = bm->Layout();
    const uint32_t value = StoredValue(v, ResolveColor(color));
    try {
        bm->pending.Fill(bm->height, value);
    } catch (const std::bad_alloc&) {
        Fill(bm->View(), RECT{0, 0, bm->width, bm->height}, value);  // no room to defer it: now
    }
    bm->Drawn(0, 0, bm->width, bm->height);
    return TRUE;
}

RECT TakeDrawnBounds(HBITMAP hbm) {
    Bitmap* bm = Reg().Find<Bitmap>(Id(hbm), Kind::Bitmap);
    if (!bm) return RECT{};
    RECT r = bm->drawn;
    bm->drawn = RECT{};
    r.right = std::min<LONG>(r.right, bm->width), r.bottom = std::min<LONG>(r.bottom, bm->height);
    return r.left < r.right && r.top < r.bottom ? r : RECT{};
}

HBITMAP CurrentBitmap(HDC hdc) {
    DeviceContext* dc = FindDC(hdc);
    if (!dc || dc->screen) return nullptr;
    return Handle<HBITMAP>(dc->bitmapId);
}

void SetScreenSize(int width, int height) {
    if (width <= 0 || height <= 0 || static_cast<size_t>(width) * height > kMaxDibBytes / 4) return;
    SetScreenGeometry(Reg().screen, width, height);
}

void GetScreenSize(int* width, int* height) {
    if (width) *width = Reg().screen.width;
    if (height) *height = Reg().screen.height;
}

size_t LiveObjectCount() { return Reg().LiveCount(); }

}  // namespace gdi
