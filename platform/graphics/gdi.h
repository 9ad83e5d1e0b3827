// Graphics: device contexts, DIB sections, brushes and pens, and the blits
// between them, under the window system's own names and argument orders.
//
// Pixel rules (the same for every call that moves pixels):
//  - A source of 8 bpp or less is read through its colour table.
//  - A destination of 8 bpp or less receives the index of the nearest entry
//    of its own colour table (an exact match wins; the first of equal
//    candidates). When source and destination are both 8 bpp or less with
//    equal colour tables (the same bitmap included), indices are copied as
//    they are.
//  - Raster operations act on the destination's stored values: bits for
//    1 bpp, indices for 8 bpp, bytes for 24 and 32 bpp.
//  - Every call clips to both bitmaps.
//  - Failures (unknown or deleted handles, sizes that overflow, an
//    allocation that fails) return 0 / FALSE and change nothing.
// One thread uses this layer; handles are plain numbers, never pointers.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using COLORREF = uint32_t;  // 0x00BBGGRR
using HGDIOBJ = void*;
struct HDC__;
struct HBITMAP__;
struct HBRUSH__;
struct HPEN__;
struct HWND__;
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HBRUSH = HBRUSH__*;
using HPEN = HPEN__*;
using HWND = HWND__*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

struct RECT { LONG left, top, right, bottom; };
struct POINT { LONG x, y; };

struct RGBQUAD { BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved; };
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // > 0 bottom-up, < 0 top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};

inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;

inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;

inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
inline constexpr int PS_NULL = 5;

inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_WINDOWTEXT = 8;

inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return r | (g << 8) | (static_cast<DWORD>(b) << 16); }
inline constexpr BYTE GetRValue(COLORREF c) { return c & 0xFF; }
inline constexpr BYTE GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
inline constexpr BYTE GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }

// The most pixel memory one DIB section may take. The fuzz build sets a
// lower limit, so that an input that asks for the most costs milliseconds.
#ifndef ZARNIC_MAX_DIB_BYTES
#define ZARNIC_MAX_DIB_BYTES (size_t{1} << 30)
#endif
inline constexpr size_t kMaxDibBytes = ZARNIC_MAX_DIB_BYTES;

// Device contexts. GetDC(0) gives the screen's context (a 32 bpp surface of
// the desktop's size); a new memory context holds a 1x1 monochrome bitmap.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);

// Bitmaps and objects.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, void* hSection, DWORD offset);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
BOOL DeleteObject(HGDIOBJ h);
HGDIOBJ GetStockObject(int i);
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int style, int width, COLORREF color);
UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const void* colors);  // RGBQUAD entries
UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, void* colors);
// With bits == nullptr fills the header of lpbmi (biSize must be 40) from the
// bitmap; otherwise copies `lines` scan lines from `start` (bottom-up
// numbering) converted to the format lpbmi describes (bottom-up or top-down).
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, void* bits, BITMAPINFO* lpbmi, UINT usage);

// Blits and fills.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc, int hSrc, DWORD rop);
int SetStretchBltMode(HDC hdc, int mode);  // returns the previous mode, 0 on failure
int GetStretchBltMode(HDC hdc);
BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* lppt);
BOOL GetBrushOrgEx(HDC hdc, POINT* lppt);
int FillRect(HDC hdc, const RECT* lprc, HBRUSH hbr);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL SetRect(RECT* lprc, int xLeft, int yTop, int xRight, int yBottom);
DWORD GetSysColor(int index);

// ---- Platform extensions (not window-system calls) ----
namespace gdi {

// A bitmap's pixel memory and format, for code that reads or writes pixels
// directly (the picture loader, the display back end, tests).
struct BitmapView {
    uint8_t* bits = nullptr;  // first byte of the first stored scan line
    int width = 0, height = 0;
    int bpp = 0;
    int stride = 0;           // bytes per stored scan line
    bool topDown = false;     // true: stored line 0 is the top row
    int colorCount = 0;       // entries in `colors` (8 bpp and less)
    RGBQUAD* colors = nullptr;
    // Address of the top-down row y (0 = top).
    uint8_t* Row(int y) const { return bits + static_cast<ptrdiff_t>(topDown ? y : height - 1 - y) * stride; }
};

// The bitmap currently selected into a device context, or the bitmap itself.
// A view for writing counts as drawing all over the bitmap (TakeDrawnBounds);
// nothing may be written through a view for reading.
enum class Access { Write, Read };
bool ViewOfDC(HDC hdc, BitmapView* out);
bool ViewOfBitmap(HBITMAP hbm, BitmapView* out, Access access = Access::Write);
HBITMAP CurrentBitmap(HDC hdc);

// A 32 bpp DIB section over memory the caller lends (the bits, size, stride
// and row order of `pixels`) and keeps until the bitmap is deleted, which
// leaves the memory alone. Null for anything but 32 bpp.
HBITMAP CreateDIBSectionOn(const BitmapView& pixels);

// Fills the whole bitmap selected into a memory context with one colour, but
// writes each row only when its pixels are needed: before a drawing that reads
// the row or covers a part of it, and before any read of the bitmap or view
// of it. A row that a drawing covers whole takes the drawing's value (a fill,
// a blit of a row of one colour) or its pixels (a copy, colours added over
// black) without being written first; the results are those of a fill done
// at once.
BOOL FillDeferred(HDC hdc, COLORREF color);

// The bounds of what was drawn on a bitmap since the last call, which starts
// the count afresh: the targets of drawing calls, all of it for a fill or a
// view for writing, and all of it before the first call. Empty when nothing.
RECT TakeDrawnBounds(HBITMAP hbm);

// The desktop surface behind GetDC(0): its size (default 1920 x 1080).
void SetScreenSize(int width, int height);
void GetScreenSize(int* width, int* height);

// Index of the colour-table entry nearest to a colour (0x00RRGGBB): an
// exact match wins; among equals, the first. The one rule by which every
// destination of 8 bpp or less receives colours.
int NearestIndex(const RGBQUAD* table, int count, uint32_t rgb);

// Live GDI objects (device contexts, bitmaps, brushes, pens; stock objects
// excluded), so that tests can assert that nothing was leaked.
size_t LiveObjectCount();


}  // namespace gdi
