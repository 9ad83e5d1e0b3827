/*
 * Tests a software GDI layer by drawing into DIB sections and comparing the stored pixel values
 * with expected ones. The layer is reached through Win32-named calls (BitBlt, StretchBlt,
 * FillRect, SelectObject and others) and through helpers in the gdi namespace. The Dib helper
 * creates a section, selects it into its own memory context and reads or writes pixels through a
 * gdi::BitmapView, with values given top row first as an index, a bit or 0xRRGGBB. Every test runs
 * under the Gdi fixture, which compares gdi::LiveObjectCount before and after, so each test must
 * deselect and delete everything it creates. The tests cover format conversion, raster operations,
 * mirroring, stretch modes, clipping, fills and outlines, handle checks, section layout, deferred
 * fills, drawn bounds and sections on lent memory.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "graphics/gdi.h"

namespace {

using Pixels = std::vector<uint32_t>;  // stored values, top row first: index, bit or 0xRRGGBB

// Index 0 is black and index 1 is white, so a 1 bpp pixel's stored bit is 1 exactly when it is
// white, and expected bits read as colours.
const std::vector<uint32_t> kBlackWhite = {0x000000, 0xFFFFFF};

// A DIB section selected into its own memory context; pixels are read and
// written through the bitmap's view.
struct Dib {
    // The memory context the bitmap is selected into; blits and fills in the tests target this or
    // read from it.
    HDC dc = nullptr;
    HBITMAP bm = nullptr;
    // The context's previous bitmap, kept so the destructor can select it back; a bitmap that is
    // still selected cannot be deleted, as later tests show.
    HGDIOBJ old = nullptr;
    // Start of the stored lines as CreateDIBSection returns them; for a bottom-up bitmap the top
    // row lies at the end, not here.
    void* bits = nullptr;
    // Taken once in the constructor. Get and Set use it directly and see the stored bytes as they
    // are, so a pending deferred fill is not written by them; one test relies on this.
    gdi::BitmapView v;

    // palette gives the colour table as 0xRRGGBB values, one per index; topDown stores row 0
    // first. Failures are reported with EXPECT, not ASSERT, so a broken bitmap shows as a failed
    // expectation and later steps still run.
    Dib(int w, int h, int bpp, const std::vector<uint32_t>& palette = {}, bool topDown = false) {
        BITMAPINFO bi{};
        // 40 is the size of BITMAPINFOHEADER; another size is refused, as the header-size case
        // further down shows.
        bi.bmiHeader.biSize = 40;
        bi.bmiHeader.biWidth = w;
        // A negative height marks a top-down DIB: h = 3 becomes -3.
        bi.bmiHeader.biHeight = topDown ? -h : h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = static_cast<WORD>(bpp);
        bi.bmiHeader.biCompression = BI_RGB;
        // biClrUsed equals the palette size, so the view's colorCount matches the entries given (3
        // in the layout test).
        bi.bmiHeader.biClrUsed = static_cast<DWORD>(palette.size());
        // RGBQUAD holds blue, green, red in that order, so the low byte of 0xRRGGBB goes first:
        // 0x102030 becomes {0x30, 0x20, 0x10, 0}.
        for (size_t i = 0; i < palette.size(); ++i)
            bi.bmiColors[i] = {BYTE(palette[i]), BYTE(palette[i] >> 8), BYTE(palette[i] >> 16), 0};
        // The screen context is only the reference for the new context and section and is released
        // straight after.
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        bm = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        ReleaseDC(nullptr, screen);
        EXPECT_TRUE(dc && bm && bits);
        // Selecting gives drawing calls on dc a target; the context's default bitmap comes back
        // and is saved in old.
        old = SelectObject(dc, bm);
        EXPECT_TRUE(gdi::ViewOfBitmap(bm, &v));
    }
    // The order matters: the bitmap is deselected first, since DeleteObject refuses a selected
    // bitmap, and SelectObject returning bm confirms nothing replaced it during the test. The
    // context is deleted last.
    ~Dib() {
        EXPECT_EQ(SelectObject(dc, old), bm);
        EXPECT_TRUE(DeleteObject(bm));
        EXPECT_TRUE(DeleteDC(dc));
    }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;

    // Returns the stored value: a bit at 1 bpp, an index at 8, 0xRRGGBB at 24 and the whole 32-bit
    // word otherwise. Row(y) handles orientation, so y = 0 is the top row either way.
    uint32_t Get(int x, int y) const {
        const uint8_t* row = v.Row(y);
        switch (v.bpp) {
            case 1:
                // Pixels are packed most significant bit first: x = 10 reads byte 1, bit 7 - 2 =
                // 5.
                return (row[x / 8] >> (7 - x % 8)) & 1;
            case 8:
                return row[x];
            case 24:
                // The bytes are blue, green, red; assembled low byte first they give 0xRRGGBB, the
                // notation of the colour tables.
                return row[3 * x] | (row[3 * x + 1] << 8) | (uint32_t(row[3 * x + 2]) << 16);
            default: {
                uint32_t p;
                // memcpy avoids an unaligned 32-bit load; on a little-endian host a word with a
                // zero top byte reads as 0x00RRGGBB.
                std::memcpy(&p, row + 4 * x, 4);
                return p;
            }
        }
    }
    // The inverse of Get. Only pixel x's bits change, so at 1 bpp neighbours that share the byte
    // keep their values.
    void Set(int x, int y, uint32_t value) {
        uint8_t* row = v.Row(y);
        switch (v.bpp) {
            case 1:
                // Clears the pixel's bit with the mask 0x80 >> x % 8, then ORs in bit 0 of value
                // at the same place: x = 3 touches 0x10 only.
                row[x / 8] = (row[x / 8] & ~(0x80 >> x % 8)) | ((value & 1) << (7 - x % 8));
                break;
            case 8:
                row[x] = BYTE(value);
                break;
            case 24:
                row[3 * x] = BYTE(value), row[3 * x + 1] = BYTE(value >> 8), row[3 * x + 2] = BYTE(value >> 16);
                break;
            default:
                // At 32 bpp the whole word is stored, top byte included, which lets tests start
                // from 0xFFFFFFFF and see whether a write stored 0 there.
                std::memcpy(row + 4 * x, &value, 4);
        }
    }
    // p must hold width * height values, top row first.
    void SetAll(const Pixels& p) {
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x) Set(x, y, p[y * v.width + x]);
    }
    // The pixel count is taken in size_t before the vector of copies is built.
    void Fill(uint32_t value) { SetAll(Pixels(size_t(v.width) * v.height, value)); }
    // Reads in the same order SetAll writes, so the result compares directly with a vector given
    // to SetAll or with an expected one.
    Pixels All() const {
        Pixels p;
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x) p.push_back(Get(x, y));
        return p;
    }
};

// A test fails as leaking if gdi::LiveObjectCount at TearDown differs from SetUp. Dib objects in a
// test body are destroyed before TearDown, but any brush, pen, context or bitmap created by hand
// must be deleted before the test ends.
class Gdi : public ::testing::Test {
protected:
    void SetUp() override { live_ = gdi::LiveObjectCount(); }
    void TearDown() override { EXPECT_EQ(gdi::LiveObjectCount(), live_) << "GDI objects leaked"; }
    size_t live_ = 0;
};

// ---- Blits between formats (same size: no scaling) ----

TEST_F(Gdi, BitBltConvertsThroughTablesAndAppliesRasterOps) {
    // Four colours for the 8 bpp source; 0x808080 also tests the nearest choice when a table lacks
    // the colour.
    const std::vector<uint32_t> rgb = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
    // The mask palette: every entry black except the transparent index 2.
    const std::vector<uint32_t> maskPal = {0, 0, 0xFFFFFF, 0};
    // Four entries of one colour: matching by colour could pick any of them, so getting the same
    // indices back shows that equal tables copy indices.
    const std::vector<uint32_t> dupes = {0x123456, 0x123456, 0x123456, 0x123456};
    // One conversion: source format, table and 4x2 pixels (top row first), destination format,
    // table and starting value, the raster operation and the stored values expected.
    struct Case {
        const char* name;
        int srcBpp;
        // The mask copy traced: maskPal maps indices 0, 1 and 3 to black and 2 to white, so
        // {0,1,2,3,2,2,0,2} becomes bits {0,0,1,0,1,1,0,1}; the AND case starts from white bits
        // (1) and keeps a 1 only where the source index is 2.
        std::vector<uint32_t> srcPal;
        // 1->24 AND traced: a 0 bit is black and clears the pixel, a 1 bit is white (0xFFFFFF) and
        // leaves 0x345678 as it was.
        Pixels src;
        // SRCPAINT ORs the source in: 0x100000 | 0x010203 = 0x110203 and 0x00F000 | 0x010203 =
        // 0x01F203. SRCINVERT XORs: 0xFFFFFF ^ 0x0000FF = 0xFFFF00 and 0x0F0F0F ^ 0x0000FF =
        // 0x0F0FF0.
        int dstBpp;
        // Against another table the nearest entry wins and the first of equal matches: 0xFF0000
        // goes to 2 over the near 0xF00000 at 1, 0x0000FF to 3 rather than 4, 0x00FF00 to black at
        // 0 and 0x808080 to 0xF00000 at 1.
        std::vector<uint32_t> dstPal;
        // Stored raw. 8->32 starts from 0xFFFFFFFF and expects top bytes of 0, so a copy writes
        // the whole word. The 8->8 OR case starts at index 2 and works on indices: 1 | 2 = 3, 2 |
        // 2 = 2.
        uint32_t dstInit;
        DWORD rop;
        // 32->1 traced: 0x808080 becomes white (1) and 0x7F7F7F black (0), so the split lies
        // between those two greys. 24->8 sends 0xFE0000 to red at 1 and 0x111111 to black at 0.
        Pixels expected;
    } cases[] = {
        {"8->24 through the colour table",
         8,
         rgb,
         {0, 1, 2, 3, 3, 2, 1, 0},
         24,
         {},
         0,
         SRCCOPY,
         {0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x808080, 0x0000FF, 0x00FF00, 0xFF0000}},
        {"8->32 through the colour table",
         8,
         rgb,
         {0, 1, 2, 3, 0, 0, 0, 0},
         32,
         {},
         0xFFFFFFFF,
         SRCCOPY,
         {0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000}},
        {"8->1 mask palette, copy",
         8,
         maskPal,
         {0, 1, 2, 3, 2, 2, 0, 2},
         1,
         kBlackWhite,
         0,
         SRCCOPY,
         {0, 0, 1, 0, 1, 1, 0, 1}},
        {"8->1 mask palette, and",
         8,
         maskPal,
         {0, 2, 2, 3, 2, 2, 2, 2},
         1,
         kBlackWhite,
         1,
         SRCAND,
         {0, 1, 1, 0, 1, 1, 1, 1}},
        {"1->24 and",
         1,
         kBlackWhite,
         {0, 1, 0, 1, 1, 1, 0, 0},
         24,
         {},
         0x345678,
         SRCAND,
         {0, 0x345678, 0, 0x345678, 0x345678, 0x345678, 0, 0}},
        {"1->32 and",
         1,
         kBlackWhite,
         {1, 0, 1, 0, 0, 0, 1, 1},
         32,
         {},
         0x00ABCDEF,
         SRCAND,
         {0xABCDEF, 0, 0xABCDEF, 0, 0, 0, 0xABCDEF, 0xABCDEF}},
        {"24->32 paint",
         24,
         {},
         {0x000001, 0x100000, 0, 0xFFFFFF, 0, 0, 0, 0x00F000},
         32,
         {},
         0x00010203,
         SRCPAINT,
         {0x010203, 0x110203, 0x010203, 0xFFFFFF, 0x010203, 0x010203, 0x010203, 0x01F203}},
        {"24->24 copy", 24, {}, {1, 2, 3, 4, 5, 6, 7, 0xFEDCBA}, 24, {}, 9, SRCCOPY, {1, 2, 3, 4, 5, 6, 7, 0xFEDCBA}},
        {"8->8 equal tables copy indices",
         8,
         dupes,
         {3, 2, 1, 0, 0, 1, 2, 3},
         8,
         dupes,
         0,
         SRCCOPY,
         {3, 2, 1, 0, 0, 1, 2, 3}},
        {"8->8 other table: nearest, exact first",
         8,
         rgb,
         {0, 1, 2, 3, 0, 1, 2, 3},
         8,
         {0x000000, 0xF00000, 0xFF0000, 0x0000FF, 0x0000FF},
         0,
         SRCCOPY,
         {2, 0, 3, 1, 2, 0, 3, 1}},
        {"8->8 indices and / or", 8, dupes, {0, 1, 2, 3, 0, 1, 2, 3}, 8, dupes, 2, SRCPAINT, {2, 3, 2, 3, 2, 3, 2, 3}},
        {"24->8 nearest entry",
         24,
         {},
         {0xFE0000, 0x00FF00, 0x111111, 0xFFFFFF, 0, 0, 0, 0},
         8,
         {0x000000, 0xFF0000, 0x00FF00, 0xFFFFFF},
         0,
         SRCCOPY,
         {1, 2, 0, 3, 0, 0, 0, 0}},
        {"32->1 black and white",
         32,
         {},
         {0xFFFFFF, 0, 0x808080, 0x7F7F7F, 0, 0, 0, 0},
         1,
         kBlackWhite,
         0,
         SRCCOPY,
         {1, 0, 1, 0, 0, 0, 0, 0}},
        {"24->24 invert",
         24,
         {},
         {0xFFFFFF, 0, 0, 0, 0, 0, 0, 0x0F0F0F},
         24,
         {},
         0x0000FF,
         SRCINVERT,
         {0xFFFF00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F0FF0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are 4x2, so the eight values fill two rows; the source is bottom-up and the
        // destination top-down, so copying stored lines without reordering would swap the rows.
        Dib src(4, 2, c.srcBpp, c.srcPal);
        Dib dst(4, 2, c.dstBpp, c.dstPal, /*topDown=*/true);  // orientation differs from the source
        src.SetAll(c.src);
        dst.Fill(c.dstInit);
        // Equal extents: no stretching, and the rectangle lies inside both bitmaps, so no clipping
        // either.
        EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 4, 2, src.dc, 0, 0, c.rop));
        EXPECT_EQ(dst.All(), c.expected);
    }
}

// WHITENESS and BLACKNESS write stored values, all bits set or all clear, without a table lookup:
// at 8 bpp white stores 255 even though the table has two entries.
TEST_F(Gdi, BlacknessAndWhitenessSetStoredBits) {
    Dib d(3, 1, 8, {0, 0xFFFFFF});
    // Covers pixels 0 and 1; pixel 2 keeps its 0.
    EXPECT_TRUE(BitBlt(d.dc, 0, 0, 2, 1, nullptr, 0, 0, WHITENESS));
    EXPECT_EQ(d.All(), (Pixels{255, 255, 0}));
    // Starts at 1 with width 5 and is clipped to pixels 1 and 2; pixel 0 keeps 255.
    EXPECT_TRUE(BitBlt(d.dc, 1, 0, 5, 1, nullptr, 0, 0, BLACKNESS));
    EXPECT_EQ(d.All(), (Pixels{255, 0, 0}));
    // A raster operation outside the supported set makes the blit fail.
    EXPECT_FALSE(BitBlt(d.dc, 0, 0, 1, 1, d.dc, 0, 0, 0x00BB0226 /* MERGEPAINT */));
}

// ---- Mirroring ----

TEST_F(Gdi, InPlaceFlipsOfACellLeaveItsNeighboursAlone) {
    // Cells side by side, as the frame strip holds frames (8 bpp); the canvas
    // (24 bpp) and its mask (1 bpp, a cell off byte boundaries) flip the same way.
    const int W = 13, H = 3, x0 = 3, w = 7;
    // Colour i is 0x0000ii, so each index has its own colour and reads back as i.
    std::vector<uint32_t> identity(256);
    for (int i = 0; i < 256; ++i) identity[i] = i;
    struct {
        const char* name;
        bool h, v;
    } flips[] = {{"horizontal", true, false}, {"vertical", false, true}, {"both", true, true}};
    // At 1 bpp the cell spans x = 3..9, starting and ending inside bytes, so the flip must move
    // single bits and keep the bits around it.
    for (int bpp : {1, 8, 24})
        for (auto f : flips) {
            SCOPED_TRACE(testing::Message() << bpp << " bpp, " << f.name);
            Pixels start(W * H);
            // The patterns make neighbouring pixels differ so a misplaced pixel shows; at 1 bpp (i
            // * 7 / 3) & 1 gives short runs of zeros and ones.
            for (int i = 0; i < W * H; ++i) start[i] = bpp == 1 ? (i * 7 / 3) & 1 : bpp == 8 ? i + 1 : i * 0x010203;
            Dib d(W, H, bpp, bpp == 1 ? kBlackWhite : bpp == 8 ? identity : std::vector<uint32_t>{});
            d.SetAll(start);
            SetStretchBltMode(d.dc, HALFTONE);  // a pure mirror is never filtered
            // A negative source width starting at the cell's last column reads it right to left:
            // x0 + w - 1 = 9 with sw = -7 covers 9 down to 3.
            const int sx = f.h ? x0 + w - 1 : x0, sw = f.h ? -w : w;
            // The vertical flip likewise starts at the bottom row 2 with height -3.
            const int sy = f.v ? H - 1 : 0, sh = f.v ? -H : H;
            // Source and destination are the same context and rectangle, so the expected mirror
            // shows the blit read each pixel before overwriting it.
            EXPECT_TRUE(StretchBlt(d.dc, x0, 0, w, H, d.dc, sx, sy, sw, sh, SRCCOPY));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const bool inCell = x >= x0 && x < x0 + w;
                    // The expected source column in a flipped cell is x0 + (x0 + w - 1 - x): x = 3
                    // maps to 9 and 9 to 3; columns outside the cell map to themselves.
                    const int fx = inCell && f.h ? x0 + (x0 + w - 1 - x) : x;
                    const int fy = inCell && f.v ? H - 1 - y : y;
                    EXPECT_EQ(d.Get(x, y), start[fy * W + fx]) << x << "," << y;
                }
        }
}

TEST_F(Gdi, NegativeDestinationExtentMirrorsToo) {
    // Fresh sections start at 0, which is what the untouched pixels must still hold.
    Dib src(3, 1, 24), dst(5, 1, 24);
    src.SetAll({1, 2, 3});
    // Destination pixels 3, 2, 1 receive source pixels 0, 1, 2.
    EXPECT_TRUE(StretchBlt(dst.dc, 3, 0, -3, 1, src.dc, 0, 0, 3, 1, SRCCOPY));
    // A negative width counts back from the origin and includes it: x = 3 with -3 covers 3, 2, 1,
    // which take source 0, 1, 2 in turn; pixels 0 and 4 stay 0.
    EXPECT_EQ(dst.All(), (Pixels{0, 3, 2, 1, 0}));
    // Both negative: no mirror, the block ending at the origins.
    dst.Fill(0);
    // Destination 4 with -2 covers 3..4 and source 2 with -2 covers 1..2; both run the same way,
    // so pixel 3 gets source 1 (value 2) and pixel 4 source 2 (value 3).
    EXPECT_TRUE(StretchBlt(dst.dc, 4, 0, -2, 1, src.dc, 2, 0, -2, 1, SRCCOPY));
    EXPECT_EQ(dst.All(), (Pixels{0, 0, 0, 2, 3}));
}

// ---- Stretching ----

TEST_F(Gdi, ColorOnColorPicksTheNearestPixel) {
    // Empty tables on both sides, so the 8 bpp values are copied as plain numbers.
    Dib src(5, 1, 8, {}), dst(5, 1, 8, {});
    src.SetAll({10, 11, 12, 13, 14});
    // COLORONCOLOR copies the one source pixel under each destination pixel's centre.
    SetStretchBltMode(dst.dc, COLORONCOLOR);
    // Enlarge 3 -> 5: destination centres fall on source 0, 0, 1, 2, 2.
    EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 5, 1, src.dc, 0, 0, 3, 1, SRCCOPY));
    // Traced: centres 0.5 to 4.5 scaled by 3/5 give 0.3, 0.9, 1.5, 2.1, 2.7, truncated to 0, 0, 1,
    // 2, 2.
    EXPECT_EQ(dst.All(), (Pixels{10, 10, 11, 12, 12}));
    // Shrink 5 -> 2: source 1 and 3.
    dst.Fill(0);
    // Scale 5/2: centres 0.5 and 1.5 land at 1.25 and 3.75, so source 1 and 3; pixels 2..4 keep
    // the 0 from Fill.
    EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 5, 1, SRCCOPY));
    EXPECT_EQ(dst.All(), (Pixels{11, 13, 0, 0, 0}));
    // Shrink and mirror 5 -> 2.
    EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 2, 1, src.dc, 4, 0, -5, 1, SRCCOPY));
    EXPECT_EQ(dst.All(), (Pixels{13, 11, 0, 0, 0}));
}

TEST_F(Gdi, HalftoneAveragesWhenShrinkingAndInterpolatesWhenEnlarging) {
    // 24 bpp into 32 bpp; values below 256 use only the blue channel, so averages read as plain
    // numbers.
    Dib src(4, 2, 24), dst(4, 4, 32);
    SetStretchBltMode(dst.dc, HALFTONE);

    // Shrink 4x2 -> 2x1: each destination pixel is the mean of a 2x2 block.
    src.SetAll({0, 100, 200, 200, 100, 200, 40, 0});
    // 0xFFFFFFFF marks untouched pixels, since a written pixel has a top byte of 0.
    dst.Fill(0xFFFFFFFF);
    EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 4, 2, SRCCOPY));
    // The left block {0, 100, 100, 200} averages 100; the right block {200, 200, 40, 0} averages
    // 110.
    EXPECT_EQ(dst.Get(0, 0), 100u);
    EXPECT_EQ(dst.Get(1, 0), 110u);
    EXPECT_EQ(dst.Get(2, 0), 0xFFFFFFFFu);  // outside the destination rectangle: untouched
    EXPECT_EQ(dst.Get(0, 1), 0xFFFFFFFFu);

    // Enlarge 2 -> 4 horizontally: centres at -0.25 (clamped), 0.25, 0.75, 1.25 (clamped).
    src.SetAll({0, 200, 0, 0, 0, 0, 0, 0});
    // Linear weights between source 0 (value 0) and source 1 (value 200): 0.25 gives 50, 0.75
    // gives 150; the clamped ends take the edge pixels.
    EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, 2, 1, SRCCOPY));
    EXPECT_EQ(dst.Get(0, 0), 0u);
    EXPECT_EQ(dst.Get(1, 0), 50u);
    EXPECT_EQ(dst.Get(2, 0), 150u);
    EXPECT_EQ(dst.Get(3, 0), 200u);

    // Enlarge 1x2 -> 1x4 vertically, each channel on its own.
    src.SetAll({0x0000FF, 0, 0, 0, 0xFF0000, 0, 0, 0});
    // Only column 0 is used: 0x0000FF on top, 0xFF0000 below. At position 0.25 blue is 255 * 0.75
    // = 191.25 -> 0xBF and red 63.75 -> 0x40, so each channel is weighted alone and rounded to
    // nearest.
    EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 1, 4, src.dc, 0, 0, 1, 2, SRCCOPY));
    EXPECT_EQ(dst.Get(0, 0), 0x0000FFu);
    EXPECT_EQ(dst.Get(0, 1), 0x4000BFu);
    EXPECT_EQ(dst.Get(0, 2), 0xBF0040u);
    EXPECT_EQ(dst.Get(0, 3), 0xFF0000u);
}

TEST_F(Gdi, HalftoneKeepsAFlatColourFlatAndStaysInsideTheSourceRectangle) {
    // The source rectangle is the middle cell of a strip whose neighbours
    // hold other colours; no filter tap may reach them. A grey table takes
    // the one-channel path, a coloured one the four-channel path.
    struct {
        int w, h;
    } sizes[] = {{1, 1}, {2, 3}, {7, 5}, {19, 3}, {3, 19}, {40, 40}, {64, 9}, {5, 64}};
    // The sizes run from 1x1 through shrinks such as 7x5 to enlargements up to 64x64 and thin
    // shapes both ways, each into both 24 and 32 bpp.
    for (uint32_t flat : {0x3C7DB2u, 0x575757u})
        for (int dstBpp : {24, 32})
            for (auto size : sizes) {
                SCOPED_TRACE(testing::Message() << std::hex << flat << std::dec << " into " << dstBpp << " bpp, "
                                                << size.w << "x" << size.h);
                const bool grey = flat == 0x575757u;
                // A 39x11 strip of three 13-wide cells holding indices 0, 1 and 2; index 1 is the
                // flat colour and both neighbours differ from it, so any tap outside columns
                // 13..25 would change the result.
                Dib src(3 * 13, 11, 8, {grey ? 0xFFFFFFu : 0xFF0000u, flat, grey ? 0u : 0x00FF00u});
                for (int y = 0; y < 11; ++y)
                    for (int x = 0; x < 39; ++x) src.Set(x, y, x / 13);
                // A fresh 64x64 target: outside the stretched rectangle every pixel must stay 0.
                Dib dst(64, 64, dstBpp);
                SetStretchBltMode(dst.dc, HALFTONE);
                // The source rectangle is exactly the middle cell: x 13, width 13, full height 11.
                EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, size.w, size.h, src.dc, 13, 0, 13, 11, SRCCOPY));
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 64; ++x)
                        ASSERT_EQ(dst.Get(x, y), x < size.w && y < size.h ? flat : 0u) << x << "," << y;
            }
}

TEST_F(Gdi, HalftoneOfATwoColourMaskBlendsItsEdges) {
    // The 1 bpp mask, stretched with AND over a white target: the edge between
    // opaque (black) and transparent (white) becomes grey, the rest stays.
    for (int dstBpp : {24, 32}) {
        SCOPED_TRACE(dstBpp);
        // The mask's left column is black (0) and its right column white (1); stretched 2x2 to
        // 8x3, every result row is the same.
        Dib mask(2, 2, 1, kBlackWhite), dst(8, 3, dstBpp);
        mask.SetAll({0, 1, 0, 1});
        dst.Fill(0xFFFFFF);
        SetStretchBltMode(dst.dc, HALFTONE);
        // AND over white leaves the filtered mask value itself: black stays 0 and white stays
        // 0xFFFFFF.
        EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 8, 3, mask.dc, 0, 0, 2, 2, SRCAND));
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(dst.Get(0, y), 0u);
            EXPECT_EQ(dst.Get(7, y), 0xFFFFFFu);
            // Source positions 0.375 and 0.625: three and five eighths of white.
            EXPECT_EQ(dst.Get(3, y), 0x606060u);
            // 0.375 of white is 255 * 3/8 = 95.6 -> 0x60 and 0.625 is 159.4 -> 0x9F, both rounded
            // to nearest.
            EXPECT_EQ(dst.Get(4, y), 0x9F9F9Fu);
        }
    }
}

TEST_F(Gdi, HalftoneOfOneColourRowsMatchesTheGeneralFilter) {
    // A source row that holds one stored value is neither fetched nor
    // filtered. A table that repeats its colours gives the same rows through
    // mixed indices, which take the general path: both must come out alike,
    // with every raster operation, enlarging and shrinking, coloured and grey.
    const Pixels rows = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 1,
                         1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1};
    // Each table repeats its two colours at indices 2 and 3, so i and i + 2 look alike; the first
    // table is coloured, the second grey.
    for (const Pixels& table :
         {Pixels{0x112233, 0xC38547, 0x112233, 0xC38547}, Pixels{0x414141, 0xE3E3E3, 0x414141, 0xE3E3E3}})
        for (DWORD rop : {SRCCOPY, SRCAND, SRCPAINT, SRCINVERT})
            for (int dstBpp : {24, 32})
                for (auto [w, h] : {std::pair{23, 17}, std::pair{4, 3}, std::pair{13, 2}}) {
                    SCOPED_TRACE(testing::Message() << std::hex << table[0] << " rop " << rop << std::dec << ", "
                                                    << dstBpp << " bpp, " << w << "x" << h);
                    // In single, rows 0, 1, 3, 4 and 5 of the 6x7 pattern each hold one value;
                    // mixed holds the same colours through differing indices.
                    Dib single(6, 7, 8, table), mixed(6, 7, 8, table);
                    single.SetAll(rows);
                    Pixels alternating = rows;
                    // Adding 2 at each even position turns 0 into 2 and 1 into 3, the same
                    // colours; with rows of 6, each row gets three changed and three unchanged
                    // pixels, so no row of mixed holds one stored value.
                    for (size_t i = 0; i < rows.size(); i += 2) alternating[i] += 2;  // same colour, other index
                    mixed.SetAll(alternating);
                    Dib a(23, 17, dstBpp), b(23, 17, dstBpp);
                    for (Dib* d : {&a, &b}) {
                        for (int y = 0; y < 17; ++y)
                            for (int x = 0; x < 23; ++x) d->Set(x, y, 0x9A5F33u * (x + 3 * y + 1));
                        SetStretchBltMode(d->dc, HALFTONE);
                    }
                    // 23x17 enlarges the 6x7 source, 4x3 shrinks it, 13x2 enlarges across and
                    // shrinks down.
                    EXPECT_TRUE(StretchBlt(a.dc, 0, 0, w, h, single.dc, 0, 0, 6, 7, rop));
                    EXPECT_TRUE(StretchBlt(b.dc, 0, 0, w, h, mixed.dc, 0, 0, 6, 7, rop));
                    // Every pixel must match, including those outside the drawn rectangle.
                    EXPECT_EQ(a.All(), b.All());
                }
}

TEST_F(Gdi, HalftoneIntoPalettedTargetsPicksNearest) {
    Dib src(2, 1, 8, {0x000000, 0xFFFFFF}), dst(4, 1, 8, {0x000000, 0xFFFFFF});
    src.SetAll({0, 1});
    SetStretchBltMode(dst.dc, HALFTONE);
    // Positions 0.25 and 0.75 give about 64 and 191, which go to the nearer entry, black and
    // white; the clamped ends give 0 and 255.
    EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, 2, 1, SRCCOPY));
    EXPECT_EQ(dst.All(), (Pixels{0, 0, 1, 1}));
}

// ---- Clipping ----

TEST_F(Gdi, BlitsClipToBothBitmapsAtEveryEdge) {
    // Source and destination sizes differ, so each edge of each bitmap clips on its own.
    const int SW = 5, SH = 4, DW = 6, DH = 5;
    struct {
        // Destination origin, shared extent and source origin; the cases push each side past each
        // edge of either bitmap, and one uses very large offsets.
        int dx, dy, w, h, sx, sy;
    } cases[] = {
        {0, 0, 5, 4, 0, 0},     {-2, 0, 5, 4, 0, 0},  {0, -3, 5, 4, 0, 0},
        {3, 0, 5, 4, 0, 0},     {0, 3, 5, 4, 0, 0},   {0, 0, 5, 4, -2, 0},
        {0, 0, 5, 4, 0, -1},    {0, 0, 5, 4, 3, 0},   {0, 0, 5, 4, 0, 2},
        {-1, -1, 9, 9, -1, -1}, {4, 4, 9, 9, -3, -2}, {-10, -10, 5, 5, 0, 0},
        {0, 0, 5, 5, 10, 0},    {2, 1, 2, 2, 4, 3},   {-100000, 0, 200000, 4, -100000, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " " << c.w << "x" << c.h << " from " << c.sx << ","
                                        << c.sy);
        Dib src(SW, SH, 8), dst(DW, DH, 8);
        for (int y = 0; y < SH; ++y)
            for (int x = 0; x < SW; ++x) src.Set(x, y, 1 + y * SW + x);
        dst.Fill(0);
        EXPECT_TRUE(BitBlt(dst.dc, c.dx, c.dy, c.w, c.h, src.dc, c.sx, c.sy, SRCCOPY));
        for (int y = 0; y < DH; ++y)
            for (int x = 0; x < DW; ++x) {
                // Clipping never shifts the image: destination x always takes source x - dx + sx,
                // so with dx = -2 destination 0 shows source 2.
                const int sx = x - c.dx + c.sx, sy = y - c.dy + c.sy;
                // Drawn exactly when the pixel lies in the destination rectangle and its source
                // pixel lies in the source bitmap; both clips apply at once.
                const bool drawn = x >= c.dx && x < c.dx + c.w && y >= c.dy && y < c.dy + c.h && sx >= 0 && sx < SW &&
                                   sy >= 0 && sy < SH;
                EXPECT_EQ(dst.Get(x, y), drawn ? uint32_t(1 + sy * SW + sx) : 0u) << x << "," << y;
            }
    }
}

TEST_F(Gdi, StretchedBlitsClipWithoutShiftingTheImage) {
    // A 2x enlargement that starts left of the target: what remains is the
    // right part of the same image, not the image moved.
    Dib src(3, 1, 24), dst(4, 1, 24);
    src.SetAll({1, 2, 3});
    // COLORONCOLOR, so each destination pixel copies one source pixel.
    SetStretchBltMode(dst.dc, COLORONCOLOR);
    EXPECT_TRUE(StretchBlt(dst.dc, -2, 0, 6, 1, src.dc, 0, 0, 3, 1, SRCCOPY));
    // Scale 2 from -2: destination -2 and -1 take source 0, 0 and 1 take source 1, 2 and 3 take
    // source 2; only 0..3 exist, giving {2, 2, 3, 3}.
    EXPECT_EQ(dst.All(), (Pixels{2, 2, 3, 3}));
    // A source rectangle hanging over the source's right edge: only the
    // destination pixels whose centres land on the source are drawn.
    dst.Fill(0);
    // Scale 1 from source 1: destination 0 and 1 read source 1 and 2; destination 2 and 3 would
    // read 3 and 4, outside the 3-wide source, and keep 0.
    EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 1, src.dc, 1, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(dst.All(), (Pixels{2, 3, 0, 0}));
    // Extents of 0: nothing to draw is fine, nothing to draw from is not.
    EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 0, 1, src.dc, 0, 0, 3, 1, SRCCOPY));
    // A zero source width has nothing to scale from, so the call fails although the destination is
    // valid.
    EXPECT_FALSE(StretchBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, 0, 1, SRCCOPY));
}

// ---- Fills and outlines ----

TEST_F(Gdi, FillRectStoresTheBrushInEveryFormat) {
    // Per format: the table, the brush's COLORREF and the stored value expected.
    struct {
        int bpp;
        std::vector<uint32_t> pal;
        // COLORREF is 0x00BBGGRR, so RGB(1, 2, 3) is stored as 0x010203 in the 0xRRGGBB notation.
        COLORREF color;
        // 0x8000000F keeps red 0x0F, hence 0x0F0000; RGB(40, 40, 40) is nearer black than white,
        // and RGB(250, 0, 0) nearest 0xFF0000 at index 2.
        uint32_t stored;
    } cases[] = {
        {1, kBlackWhite, RGB(255, 255, 255), 1},
        {1, kBlackWhite, RGB(40, 40, 40), 0},
        {8, {0x000000, 0xC0C0C0, 0xFF0000}, RGB(250, 0, 0), 2},
        {24, {}, 0x8000000F, 0x0F0000},  // the high byte names no system colour: the low 24 bits draw
        {24, {}, RGB(1, 2, 3), 0x010203},
        {32, {}, RGB(0xAB, 0xCD, 0xEF), 0xABCDEF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bpp);
        Dib d(13, 3, c.bpp, c.pal);
        // Starts from a value the brush will not store: white at 24 and 32 bpp, where no brush
        // here is white, and stored ^ 1 at paletted depths.
        d.Fill(c.bpp == 32 ? 0xFFFFFFFF : (c.bpp == 24 ? 0xFFFFFF : c.stored ^ 1));
        const uint32_t before = d.Get(0, 0);
        HBRUSH brush = CreateSolidBrush(c.color);
        RECT rc;
        SetRect(&rc, 1, -5, 11, 2);  // clipped at the top
        EXPECT_TRUE(FillRect(d.dc, &rc, brush));
        EXPECT_TRUE(DeleteObject(brush));
        // Right and bottom are exclusive: columns 1..10 of rows 0 and 1 change, while row 2 and
        // columns 0, 11 and 12 keep the starting value.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 13; ++x)
                EXPECT_EQ(d.Get(x, y), x >= 1 && x < 11 && y < 2 ? c.stored : before) << x << "," << y;
    }
}

TEST_F(Gdi, FillRectWithStockBrushes) {
    Dib d(4, 1, 24);
    d.Fill(0x123456);
    RECT all{0, 0, 4, 1}, left{0, 0, 2, 1}, none{3, 0, 1, 1};
    // The null brush draws nothing, yet the call still succeeds.
    EXPECT_TRUE(FillRect(d.dc, &all, (HBRUSH)GetStockObject(NULL_BRUSH)));
    EXPECT_EQ(d.All(), (Pixels(4, 0x123456)));
    EXPECT_TRUE(FillRect(d.dc, &left, (HBRUSH)GetStockObject(BLACK_BRUSH)));
    EXPECT_TRUE(FillRect(d.dc, &none, (HBRUSH)GetStockObject(WHITE_BRUSH)));  // right < left: empty
    EXPECT_EQ(d.All(), (Pixels{0, 0, 0x123456, 0x123456}));
}

TEST_F(Gdi, RectangleDrawsADottedHollowOutline) {
    Dib d(6, 4, 24);
    d.Fill(0xFFFFFF);
    // The design-time outline: dotted, in the window-frame system colour.
    HPEN pen = CreatePen(PS_DOT, 1, GetSysColor(COLOR_WINDOWFRAME));
    // Each SelectObject returns the previous object, kept to restore before deleting.
    HGDIOBJ oldPen = SelectObject(d.dc, pen);
    HGDIOBJ oldBrush = SelectObject(d.dc, GetStockObject(NULL_BRUSH));
    // A new memory context starts with the white stock brush.
    EXPECT_EQ(oldBrush, GetStockObject(WHITE_BRUSH));
    // Right and bottom are exclusive, so the outline runs over x 0..5 and y 0..3, the whole
    // bitmap; the null brush leaves the inside white.
    EXPECT_TRUE(Rectangle(d.dc, 0, 0, 6, 4));
    // Clockwise from the top-left, every other pixel of the outline is drawn.
    const uint32_t K = 0, W = 0xFFFFFF;
    // Traced clockwise: top row x 0..5 gives K W K W K W, right column rows 1..3 K W K, bottom row
    // x 4..0 W K W K W, left column rows 2..1 K W; the dots carry on around the corners.
    EXPECT_EQ(d.All(), (Pixels{K, W, K, W, K, W,  //
                               W, W, W, W, W, K,  //
                               K, W, W, W, W, W,  //
                               W, K, W, K, W, K}));
    // A solid pen with a solid brush: outline, and the inside filled.
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 9));
    // RGB(0, 0, 9) stores as 9, since blue is the low byte of 0xRRGGBB.
    SelectObject(d.dc, brush);
    // Swapping in the black pen returns the dotted one, so it was still selected.
    EXPECT_EQ(SelectObject(d.dc, GetStockObject(BLACK_PEN)), pen);
    EXPECT_TRUE(Rectangle(d.dc, 4, 3, 1, 0));     // corners in any order
    // Normalised to 1, 0, 4, 3: a solid outline over x 1..3, y 0..2, with the one inside pixel (2,
    // 1) filled; the rest keeps the dotted result.
    EXPECT_EQ(d.All(), (Pixels{K, K, K, K, K, W,  //
                               W, K, 9, K, W, K,  //
                               K, K, K, K, W, W,  //
                               W, K, W, K, W, K}));
    EXPECT_FALSE(DeleteObject(brush));  // still selected
    // Restoring the original pen and brush frees both created objects, so the deletes succeed and
    // the leak check passes.
    SelectObject(d.dc, oldBrush);
    SelectObject(d.dc, oldPen);
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_TRUE(DeleteObject(pen));
}

TEST_F(Gdi, SystemColoursAreTheClassicScheme) {
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(192, 192, 192));
    EXPECT_EQ(GetSysColor(COLOR_WINDOWFRAME), RGB(0, 0, 0));
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
    EXPECT_EQ(GetSysColor(5 /* COLOR_WINDOW */), RGB(255, 255, 255));
    // Indices outside the table give 0.
    EXPECT_EQ(GetSysColor(-1), 0u);
    EXPECT_EQ(GetSysColor(999), 0u);
}

// ---- Objects, handles and selection ----

TEST_F(Gdi, ANewMemoryContextHoldsAOnePixelMonochromeBitmap) {
    // A null reference context is accepted.
    HDC dc = CreateCompatibleDC(nullptr);
    // The default bitmap; the end of this test shows new contexts share it.
    HBITMAP first = gdi::CurrentBitmap(dc);
    gdi::BitmapView v;
    ASSERT_TRUE(gdi::ViewOfDC(dc, &v));
    EXPECT_EQ(v.width, 1);
    EXPECT_EQ(v.height, 1);
    EXPECT_EQ(v.bpp, 1);
    {
        Dib dib(2, 2, 24);
        EXPECT_EQ(SelectObject(dc, dib.bm), nullptr) << "already selected elsewhere";
        // Moving the default into dib's context frees dib.bm; the same default can sit in two
        // contexts at once.
        EXPECT_EQ(SelectObject(dib.dc, first), dib.bm);
        EXPECT_EQ(SelectObject(dc, dib.bm), first);   // the default goes back out
        EXPECT_EQ(SelectObject(dc, dib.bm), dib.bm);  // selecting it again changes nothing
        // Refused while dc still holds it.
        EXPECT_FALSE(DeleteObject(dib.bm));
        // A null object selects nothing and leaves the current bitmap.
        EXPECT_EQ(SelectObject(dc, nullptr), nullptr);
        EXPECT_EQ(gdi::CurrentBitmap(dc), dib.bm);
        EXPECT_TRUE(DeleteDC(dc));  // releases the bitmap
        // Now free, dib.bm goes back into its own context, which returns the default it held; the
        // Dib destructor then finds bm selected as it expects.
        EXPECT_EQ(SelectObject(dib.dc, dib.bm), first);
    }
    EXPECT_TRUE(DeleteObject(first));  // stock: harmless, stays
    HDC again = CreateCompatibleDC(nullptr);
    // Still the default after the delete.
    EXPECT_EQ(gdi::CurrentBitmap(again), first);
    DeleteDC(again);
}

TEST_F(Gdi, UnknownDeletedAndWrongKindHandlesFail) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBRUSH brush = CreateSolidBrush(0);
    Dib live(2, 2, 8);
    ASSERT_TRUE(DeleteDC(dc));
    ASSERT_TRUE(DeleteObject(brush));
    RECT rc{0, 0, 1, 1};
    // A deleted context, a deleted brush, an arbitrary value, a bitmap passed as a context and an
    // all-ones pointer: every call below must reject each.
    const HDC bogus[] = {dc, reinterpret_cast<HDC>(brush), reinterpret_cast<HDC>(0x12345),
                         reinterpret_cast<HDC>(live.bm), reinterpret_cast<HDC>(~uintptr_t{0})};
    for (HDC h : bogus) {
        EXPECT_FALSE(DeleteDC(h));
        EXPECT_FALSE(BitBlt(h, 0, 0, 1, 1, live.dc, 0, 0, SRCCOPY));
        EXPECT_FALSE(BitBlt(live.dc, 0, 0, 1, 1, h, 0, 0, SRCCOPY));
        EXPECT_FALSE(StretchBlt(live.dc, 0, 0, 2, 2, h, 0, 0, 1, 1, SRCCOPY));
        EXPECT_EQ(SelectObject(h, GetStockObject(BLACK_BRUSH)), nullptr);
        // 0 is SetStretchBltMode's failure value.
        EXPECT_EQ(SetStretchBltMode(h, HALFTONE), 0);
        EXPECT_FALSE(SetBrushOrgEx(h, 0, 0, nullptr));
        EXPECT_EQ(FillRect(h, &rc, (HBRUSH)GetStockObject(BLACK_BRUSH)), 0);
        EXPECT_FALSE(Rectangle(h, 0, 0, 2, 2));
        EXPECT_EQ(SetDIBColorTable(h, 0, 1, live.v.colors), 0u);
        EXPECT_EQ(CreateCompatibleDC(h), nullptr);
        // Given a null output pointer, the call must fail on the handle alone.
        EXPECT_FALSE(gdi::ViewOfDC(h, nullptr));
    }
    // A second delete of the same brush fails.
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(live.dc));  // a context is not an object to DeleteObject
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(0x777)));
    // A deleted brush is refused for filling too.
    EXPECT_EQ(FillRect(live.dc, &rc, brush), 0);
    EXPECT_EQ(SelectObject(live.dc, brush), nullptr);
    // A context is not an object that can be selected.
    EXPECT_EQ(SelectObject(live.dc, live.dc), nullptr);
    EXPECT_EQ(GetStockObject(99), nullptr);
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));  // stock: harmless, stays usable
    // FillRect reports success as 1.
    EXPECT_EQ(FillRect(live.dc, &rc, (HBRUSH)GetStockObject(BLACK_BRUSH)), 1);
}

TEST_F(Gdi, CreateDIBSectionRefusesBadAndOversizedHeaders) {
    // A valid 16x16, 8 bpp, uncompressed header with one plane; each case breaks one field of it.
    auto header = [] {
        BITMAPINFO bi{};
        bi.bmiHeader = {40, 16, 16, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
        return bi;
    };
    struct {
        const char* name;
        void (*edit)(BITMAPINFO&);
    } cases[] = {
        {"header size", [](BITMAPINFO& b) { b.bmiHeader.biSize = 108; }},
        {"planes", [](BITMAPINFO& b) { b.bmiHeader.biPlanes = 2; }},
        {"4 bpp", [](BITMAPINFO& b) { b.bmiHeader.biBitCount = 4; }},
        {"16 bpp", [](BITMAPINFO& b) { b.bmiHeader.biBitCount = 16; }},
        {"compression", [](BITMAPINFO& b) { b.bmiHeader.biCompression = 1; }},
        {"zero width", [](BITMAPINFO& b) { b.bmiHeader.biWidth = 0; }},
        {"negative width", [](BITMAPINFO& b) { b.bmiHeader.biWidth = -4; }},
        {"zero height", [](BITMAPINFO& b) { b.bmiHeader.biHeight = 0; }},
        {"lowest height", [](BITMAPINFO& b) { b.bmiHeader.biHeight = INT32_MIN; }},
        {"just over the limit", [](BITMAPINFO& b) { b.bmiHeader.biWidth = 32772, b.bmiHeader.biHeight = 32768; }},
        {"overflowing",
         [](BITMAPINFO& b) {
             // Refused like the rest, although a negative (top-down) height on its own is valid.
             b.bmiHeader.biWidth = INT32_MAX, b.bmiHeader.biHeight = -INT32_MAX, b.bmiHeader.biBitCount = 32;
         }},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        BITMAPINFO bi = header();
        c.edit(bi);
        // bits starts non-null, so the check below shows a refused call clears it.
        void* bits = &bi;
        EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
        EXPECT_EQ(bits, nullptr);
    }
    BITMAPINFO bi = header();
    void* bits = nullptr;
    int section = 0;
    // Only DIB_RGB_COLORS is accepted.
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, 1 /* DIB_PAL_COLORS */, &bits, nullptr, 0), nullptr);
    // A section handle for the memory is not accepted.
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, &section, 0), nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    // An unknown reference context is refused, unlike a null one.
    EXPECT_EQ(CreateDIBSection(reinterpret_cast<HDC>(0x4242), &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    // The same header as it stands is fine.
    HBITMAP ok = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The unedited header still works with a null context.
    EXPECT_NE(ok, nullptr);
    EXPECT_NE(bits, nullptr);
    EXPECT_TRUE(DeleteObject(ok));
}

TEST_F(Gdi, DibSectionLayoutAndColourTables) {
    Dib bottomUp(5, 3, 24), topDown(5, 3, 8, {1, 2, 3}, true), mono(9, 2, 1, kBlackWhite);
    // Rows round up to 4 bytes: 5 * 3 = 15 -> 16, 5 -> 8, and 9 bits = 2 bytes -> 4.
    EXPECT_EQ(bottomUp.v.stride, 16);
    EXPECT_EQ(topDown.v.stride, 8);
    EXPECT_EQ(mono.v.stride, 4);
    EXPECT_EQ(bottomUp.v.Row(0), static_cast<uint8_t*>(bottomUp.bits) + 2 * 16);  // last stored line on top
    EXPECT_EQ(topDown.v.Row(0), topDown.bits);
    // 3 rows of 16 bytes, all zero in a new section.
    for (uint8_t* p = static_cast<uint8_t*>(bottomUp.bits); p < bottomUp.v.bits + 48; ++p) ASSERT_EQ(*p, 0);

    // The table has the colours used; writes beyond it are cut short.
    EXPECT_EQ(topDown.v.colorCount, 3);
    RGBQUAD q[4] = {{9, 9, 9, 0}, {8, 8, 8, 0}, {7, 7, 7, 0}, {6, 6, 6, 0}};
    // From start 1 only entries 1 and 2 exist, so 2 of the 4 are written.
    EXPECT_EQ(SetDIBColorTable(topDown.dc, 1, 4, q), 2u);
    // Start 3 equals the table size: nothing is written.
    EXPECT_EQ(SetDIBColorTable(topDown.dc, 3, 1, q), 0u);
    RGBQUAD back[3] = {};
    EXPECT_EQ(GetDIBColorTable(topDown.dc, 0, 3, back), 3u);
    EXPECT_EQ(back[0].rgbBlue, 1);
    // Entry 0 kept its blue of 1; entry 1 took q[0] and entry 2 q[1].
    EXPECT_EQ(back[1].rgbBlue, 9);
    EXPECT_EQ(back[2].rgbGreen, 8);
    // Only paletted DIB sections have a table to set.
    EXPECT_EQ(SetDIBColorTable(bottomUp.dc, 0, 1, q), 0u);
    // A new context's default bitmap refuses a table as well.
    HDC plain = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SetDIBColorTable(plain, 0, 1, q), 0u);
    DeleteDC(plain);
}

TEST_F(Gdi, GetDIBitsReadsTheHeaderAndConvertsPixels) {
    Dib src(3, 2, 8, {0x102030, 0x405060, 0x708090});
    src.SetAll({0, 1, 2, 2, 1, 0});

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = 40;
    EXPECT_EQ(GetDIBits(src.dc, src.bm, 0, 0, nullptr, &bi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(bi.bmiHeader.biWidth, 3);
    EXPECT_EQ(bi.bmiHeader.biHeight, 2);
    EXPECT_EQ(bi.bmiHeader.biBitCount, 8);
    EXPECT_EQ(bi.bmiHeader.biClrUsed, 3u);
    // Stride times height: 3 bytes round up to 4, times 2 rows.
    EXPECT_EQ(bi.bmiHeader.biSizeImage, 8u);

    // 8 bpp out: the indices and the table.
    uint8_t idx[8] = {};
    EXPECT_EQ(GetDIBits(src.dc, src.bm, 0, 2, idx, &bi, DIB_RGB_COLORS), 2);
    // Bottom-up output: the bottom row {2, 1, 0} comes first, then the top row {0, 1, 2}, each
    // padded to 4 bytes.
    EXPECT_EQ(std::vector<uint8_t>(idx, idx + 8), (std::vector<uint8_t>{2, 1, 0, 0, 0, 1, 2, 0}));  // bottom row first
    // The table is written back too: entry 2 is 0x708090.
    EXPECT_EQ(bi.bmiColors[2].rgbRed, 0x70);

    // 24 bpp top-down: lines past the top are not read.
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biHeight = -2;
    uint8_t rgb[24] = {};
    EXPECT_EQ(GetDIBits(src.dc, src.bm, 0, 5, rgb, &bi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(rgb[0], 0x30);  // top row first: index 0 = 0x102030
    EXPECT_EQ(rgb[2], 0x10);
    // Pixel 1 of the top row is index 1, 0x405060, whose blue is 0x60; rows are 3 * 3 = 9 bytes
    // padded to 12, so the bottom row starts at byte 12.
    EXPECT_EQ(rgb[3], 0x60);
    EXPECT_EQ(rgb[12], 0x90);  // bottom row: index 2 = 0x708090
    // One line from line 1 (counted from the bottom): the top row.
    std::memset(rgb, 0, sizeof rgb);
    EXPECT_EQ(GetDIBits(src.dc, src.bm, 1, 1, rgb, &bi, DIB_RGB_COLORS), 1);
    EXPECT_EQ(rgb[6], 0x90);
    EXPECT_EQ(rgb[12], 0);

    // A width that is not the bitmap's, or a start past its height, is refused.
    bi.bmiHeader.biWidth = 4;
    EXPECT_EQ(GetDIBits(src.dc, src.bm, 0, 1, rgb, &bi, DIB_RGB_COLORS), 0);
    bi.bmiHeader.biWidth = 3;
    // Start 2 equals the height: refused.
    EXPECT_EQ(GetDIBits(src.dc, src.bm, 2, 1, rgb, &bi, DIB_RGB_COLORS), 0);
    bi.bmiHeader.biSize = 0;
    // A zero header size is refused.
    EXPECT_EQ(GetDIBits(src.dc, src.bm, 0, 0, nullptr, &bi, DIB_RGB_COLORS), 0);
}

TEST_F(Gdi, ContextAttributesRoundTrip) {
    HDC dc = CreateCompatibleDC(nullptr);
    // New contexts start in BLACKONWHITE.
    EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
    EXPECT_EQ(SetStretchBltMode(dc, HALFTONE), BLACKONWHITE);
    // An unknown mode returns 0 and leaves HALFTONE, as the next call's return shows.
    EXPECT_EQ(SetStretchBltMode(dc, 9), 0);
    EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), HALFTONE);
    POINT previous{-1, -1};
    // The previous origin (0, 0) comes back through the out pointer.
    EXPECT_TRUE(SetBrushOrgEx(dc, 3, 4, &previous));
    EXPECT_EQ(previous.x, 0);
    EXPECT_TRUE(SetBrushOrgEx(dc, previous.x, previous.y, &previous));
    EXPECT_EQ(previous.x, 3);
    EXPECT_EQ(previous.y, 4);
    POINT now{};
    // The second call restored the origin to (0, 0).
    EXPECT_TRUE(GetBrushOrgEx(dc, &now));
    EXPECT_EQ(now.x, 0);
    DeleteDC(dc);
}

TEST_F(Gdi, TheScreenIsOneSharedSurface) {
    int w = 0, h = 0;
    gdi::GetScreenSize(&w, &h);
    // The default size; the test restores it at the end, so other tests still see it.
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    gdi::SetScreenSize(64, 32);
    // Each GetDC(nullptr) returns the same shared context.
    HDC a = GetDC(nullptr), b = GetDC(nullptr);
    EXPECT_EQ(a, b);
    // Only the null window has a context.
    EXPECT_EQ(GetDC(reinterpret_cast<HWND>(1)), nullptr);
    // The screen context reports no selected bitmap.
    EXPECT_EQ(gdi::CurrentBitmap(a), nullptr);
    RECT rc{60, 30, 100, 100};
    // Clipped to the 64x32 screen: only x 60..63, y 30..31 change.
    EXPECT_TRUE(FillRect(a, &rc, (HBRUSH)GetStockObject(WHITE_BRUSH)));
    gdi::BitmapView v;
    ASSERT_TRUE(gdi::ViewOfDC(b, &v));
    EXPECT_EQ(v.width, 64);
    EXPECT_EQ(v.bpp, 32);
    // Row 31 lies inside the fill and row 29 above it; byte 4 * 63 is pixel 63's blue.
    EXPECT_EQ(v.Row(31)[4 * 63], 0xFF);
    EXPECT_EQ(v.Row(29)[4 * 63], 0x00);
    // The screen context's default pen is the black stock pen.
    EXPECT_EQ(SelectObject(a, GetStockObject(WHITE_PEN)), GetStockObject(BLACK_PEN));
    Dib dib(1, 1, 32);
    EXPECT_EQ(SelectObject(a, dib.bm), nullptr);  // the screen keeps its surface
    // The screen context is released, never deleted.
    EXPECT_FALSE(DeleteDC(a));
    // Each GetDC is released once; a memory context cannot be released this way and gives 0.
    EXPECT_EQ(ReleaseDC(nullptr, a), 1);
    EXPECT_EQ(ReleaseDC(nullptr, b), 1);
    EXPECT_EQ(ReleaseDC(nullptr, dib.dc), 0);
    // Taken afresh, the screen's context has its default attributes again.
    HDC c = GetDC(nullptr);
    // Selecting black returns black, so the white pen chosen earlier did not outlast the release.
    EXPECT_EQ(SelectObject(c, GetStockObject(BLACK_PEN)), GetStockObject(BLACK_PEN));
    ReleaseDC(nullptr, c);
    // Restores the default size that later tests read.
    gdi::SetScreenSize(1920, 1080);
}

// ---- Deferred fills, drawn bounds, lent memory ----

// The pixels of a bitmap as a fresh view gives them (with a deferred fill
// written), top row first.
Pixels Current(const Dib& d) {
    // Opening a read view writes any pending deferred fill into the bits; d.All then reads through
    // the Dib's own view of the same bitmap.
    gdi::BitmapView v;
    EXPECT_TRUE(gdi::ViewOfBitmap(d.bm, &v, gdi::Access::Read));
    return d.All();
}

TEST_F(Gdi, ADeferredFillLooksLikeAFillWhateverDrawsNext) {
    // Eight distinct colours for 8 bpp; index 3 is the fill colour 0xC0C0C0.
    const std::vector<uint32_t> grey = {0x000000, 0x404040, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x0000FF, 0xFF0000, 0x00FF00};
    // A source, a mask with holes, and one with none (every row black: an AND
    // pass that stores zeros whatever lies beneath).
    Dib source(5, 4, 8, grey), mask(5, 4, 1, kBlackWhite), opaque(5, 4, 1, kBlackWhite);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) source.Set(x, y, (x + 2 * y) % 8), mask.Set(x, y, (x + y) % 3 == 0);
    opaque.Set(4, 3, 1);       // one white pixel: the last row differs
    Dib bands(5, 4, 8, grey);  // rows of one colour each
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) bands.Set(x, y, y + 1);
    // Equals grey[3], so at 8 bpp the fill stores an exact index.
    const COLORREF kFill = RGB(0xC0, 0xC0, 0xC0);
    struct Case {
        const char* what;
        // draw gets the target context and the same context again as self, used by the case that
        // blits a bitmap onto itself.
        std::function<void(HDC dc, HDC self)> draw;
    };
    // Creates, uses and deletes its brush, keeping the leak check balanced.
    auto fill = [](HDC dc, RECT rc, COLORREF color) {
        HBRUSH b = CreateSolidBrush(color);
        FillRect(dc, &rc, b);
        DeleteObject(b);
    };
    const Case cases[] = {
        {"nothing", [](HDC, HDC) {}},
        {"part filled in the same colour",
         [&](HDC dc, HDC) {
             fill(dc, {2, 1, 9, 5}, kFill);
         }},
        {"part filled in another",
         [&](HDC dc, HDC) {
             fill(dc, {2, 1, 9, 5}, RGB(0, 0, 255));
         }},
        {"all filled in another",
         [&](HDC dc, HDC) {
             // Reaches past every edge, so the whole 13x11 target turns red.
             fill(dc, {-1, -1, 99, 99}, RGB(255, 0, 0));
         }},
        {"all filled, then drawn on",
         [&](HDC dc, HDC) {
             fill(dc, {0, 0, 13, 11}, RGB(0, 255, 0));
             SetStretchBltMode(dc, HALFTONE);
             StretchBlt(dc, 1, 2, 9, 7, source.dc, 0, 0, 5, 4, SRCAND);
         }},
        {"a hollow brush",
         [](HDC dc, HDC) {
             RECT rc{0, 0, 13, 11};
             FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)));
         }},
        {"a rectangle", [](HDC dc, HDC) { Rectangle(dc, 3, 2, 10, 8); }},
        {"a copy onto a part", [&](HDC dc, HDC) { BitBlt(dc, 4, 3, 5, 4, source.dc, 0, 0, SRCCOPY); }},
        {"copies from the left edge over part of the width",
         [&](HDC dc, HDC) {
             BitBlt(dc, 0, 1, 5, 4, source.dc, 0, 0, SRCCOPY);  // rows of several colours
             BitBlt(dc, 0, 6, 5, 4, bands.dc, 0, 0, SRCCOPY);   // rows of one colour each
         }},
        {"other operations from the left edge over part of the width",
         [&](HDC dc, HDC) {
             BitBlt(dc, 0, 0, 5, 3, bands.dc, 0, 0, SRCPAINT);
             BitBlt(dc, 0, 3, 5, 4, source.dc, 0, 0, SRCAND);
             SetStretchBltMode(dc, HALFTONE);
             StretchBlt(dc, 0, 7, 8, 4, bands.dc, 0, 0, 5, 4, SRCINVERT);
         }},
        {"a halftone mask and colours over all and beyond",
         [&](HDC dc, HDC) {
             SetStretchBltMode(dc, HALFTONE);
             // Starts left of and above the target and ends past it, so clipping and the filter's
             // edges meet the deferred colour.
             StretchBlt(dc, -2, -1, 17, 14, mask.dc, 0, 0, 5, 4, SRCAND);
             StretchBlt(dc, -2, -1, 17, 14, source.dc, 0, 0, 5, 4, SRCPAINT);
         }},
        {"an opaque mask, then colours, over the whole width",
         [&](HDC dc, HDC) {
             SetStretchBltMode(dc, HALFTONE);
             // opaque is black but for its last pixel, so the AND stores zero over most rows.
             StretchBlt(dc, 0, 1, 13, 9, opaque.dc, 0, 0, 5, 4, SRCAND);
             StretchBlt(dc, 0, 2, 13, 7, source.dc, 0, 0, 5, 4, SRCPAINT);
         }},
        {"masks and colours over black rows",
         [&](HDC dc, HDC) {
             SetStretchBltMode(dc, HALFTONE);
             StretchBlt(dc, 0, 0, 13, 11, opaque.dc, 0, 0, 5, 4, SRCAND);
             StretchBlt(dc, 0, 0, 13, 11, mask.dc, 0, 0, 5, 4, SRCAND);
             StretchBlt(dc, 0, 1, 13, 9, source.dc, 0, 0, 5, 4, SRCINVERT);
             StretchBlt(dc, 0, 0, 13, 11, bands.dc, 0, 0, 5, 4, SRCPAINT);
         }},
        {"fills across some rows, and in part",
         [&](HDC dc, HDC) {
             fill(dc, {0, 2, 13, 6}, RGB(0, 0, 255));
             fill(dc, {4, 4, 8, 9}, RGB(255, 0, 0));
             fill(dc, {-3, 5, 20, 7}, kFill);
             StretchBlt(dc, 0, 0, 13, 11, bands.dc, 0, 0, 5, 4, SRCAND);
         }},
        {"the same, picking pixels",
         [&](HDC dc, HDC) {
             StretchBlt(dc, 0, 1, 13, 9, opaque.dc, 0, 0, 5, 4, SRCAND);
             StretchBlt(dc, 0, 2, 13, 7, source.dc, 0, 0, 5, 4, SRCPAINT);
         }},
        {"copies over the whole width",
         [&](HDC dc, HDC) {
             // A negative height: the rows run upward from 9.
             StretchBlt(dc, 0, 9, 13, -7, source.dc, 0, 0, 5, 4, SRCCOPY);
             SetStretchBltMode(dc, HALFTONE);
             StretchBlt(dc, 0, 0, 13, 3, source.dc, 0, 0, 5, 4, SRCCOPY);
         }},
        {"a paint over the whole width",
         [&](HDC dc, HDC) {
             SetStretchBltMode(dc, HALFTONE);
             StretchBlt(dc, 0, 3, 13, 6, source.dc, 0, 0, 5, 4, SRCPAINT);
         }},
        {"rows of one colour over the whole width",
         [&](HDC dc, HDC) {
             StretchBlt(dc, 0, 0, 13, 3, bands.dc, 0, 0, 5, 4, SRCPAINT);
             StretchBlt(dc, 0, 3, 13, 3, bands.dc, 0, 0, 5, 4, SRCAND);
             SetStretchBltMode(dc, HALFTONE);
             StretchBlt(dc, 0, 6, 13, 5, bands.dc, 0, 0, 5, 4, SRCINVERT);
         }},
        {"a halftone stretch onto the middle rows",
         [&](HDC dc, HDC) {
             SetStretchBltMode(dc, HALFTONE);
             StretchBlt(dc, 1, 3, 11, 5, source.dc, 0, 0, 5, 4, SRCAND);
         }},
        {"a mirrored stretch", [&](HDC dc, HDC) { StretchBlt(dc, 12, 9, -10, -7, source.dc, 0, 0, 5, 4, SRCINVERT); }},
        {"a blit that draws nothing", [&](HDC dc, HDC) { StretchBlt(dc, 0, 0, 5, 5, source.dc, 0, 0, 0, 4, SRCCOPY); }},
        {"a blit of its own pixels", [](HDC dc, HDC self) { BitBlt(dc, 3, 2, 6, 5, self, 0, 0, SRCPAINT); }},
        {"blackness on a part", [](HDC dc, HDC) { BitBlt(dc, 1, 1, 4, 4, nullptr, 0, 0, BLACKNESS); }},
    };
    // Every format in both orientations, for every case.
    for (int bpp : {32, 24, 8, 1})
        for (bool topDown : {false, true})
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.what << ", " << bpp << " bpp" << (topDown ? " top-down" : ""));
                const std::vector<uint32_t> table = bpp == 8 ? grey : bpp == 1 ? kBlackWhite : std::vector<uint32_t>{};
                // eager gets a real FillRect and lazy a deferred fill; both then take the same
                // drawing, and their pixels must match when read.
                Dib eager(13, 11, bpp, table, topDown), lazy(13, 11, bpp, table, topDown);
                for (Dib* d : {&eager, &lazy})
                    for (int y = 0; y < 11; ++y)
                        for (int x = 0; x < 13; ++x) d->Set(x, y, (0x9A5F33u * (x + 3 * y + 1)) & ((1ull << bpp) - 1));
                fill(eager.dc, {0, 0, 13, 11}, kFill);
                // Accepted for a memory context's bitmap; the bits stay unwritten until read, as
                // the next test shows.
                EXPECT_TRUE(gdi::FillDeferred(lazy.dc, kFill));
                c.draw(eager.dc, eager.dc);
                c.draw(lazy.dc, lazy.dc);
                // Current opens a read view on each bitmap, so a fill still pending in lazy is
                // written before the comparison.
                EXPECT_EQ(Current(lazy), Current(eager));
            }
}

TEST_F(Gdi, ADeferredFillIsWrittenBeforeAnyRead) {
    Dib d(6, 4, 32), out(6, 4, 32);
    gdi::BitmapView v;
    const auto red = RGB(255, 0, 0);
    EXPECT_TRUE(gdi::FillDeferred(d.dc, red));
    // Get reads through the Dib's own view, which does not write the pending fill.
    EXPECT_NE(d.Get(0, 0), 0xFF0000u) << "not written yet";
    EXPECT_TRUE(BitBlt(out.dc, 0, 0, 6, 4, d.dc, 0, 0, SRCCOPY)) << "a read as a blit's source";
    // All 24 pixels are red: reading d as a source wrote the fill first.
    EXPECT_EQ(out.All(), Pixels(24, 0xFF0000u));
    EXPECT_TRUE(gdi::FillDeferred(d.dc, RGB(0, 0, 255)));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = 40;
    bi.bmiHeader.biWidth = 6;
    bi.bmiHeader.biHeight = 4;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    Pixels bits(24);
    // GetDIBits reads the bits, so the blue fill is written first; the colour is uniform, so the
    // bottom-up row order of the output does not matter.
    EXPECT_EQ(GetDIBits(d.dc, d.bm, 0, 4, bits.data(), &bi, DIB_RGB_COLORS), 4);
    EXPECT_EQ(bits, Pixels(24, 0x0000FFu));
    EXPECT_TRUE(gdi::FillDeferred(d.dc, RGB(0, 255, 0)));
    // Opening a view writes the pending green fill as well.
    EXPECT_TRUE(gdi::ViewOfDC(d.dc, &v));
    EXPECT_EQ(d.All(), Pixels(24, 0x00FF00u)) << "a view";
    HDC screen = GetDC(nullptr);
    EXPECT_FALSE(gdi::FillDeferred(screen, red)) << "only a memory context's bitmap";
    ReleaseDC(nullptr, screen);
}

TEST_F(Gdi, DrawnBoundsCoverEveryDrawingCallsTarget) {
    Dib d(20, 10, 32), src(4, 4, 32);
    gdi::BitmapView v;
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    // Every fill uses the same brush, deleted at the end.
    auto fill = [&](RECT rc) { FillRect(d.dc, &rc, brush); };
    struct {
        const char* what;
        std::function<void()> draw;
        // Bounds expected from this step alone; {} means nothing drawn.
        RECT expect;
    } cases[] = {
        {"nothing", [] {}, {}},
        {"a fill",
         [&] {
             fill({2, 3, 5, 7});
         },
         {2, 3, 5, 7}},
        {"a fill past the edges",
         [&] {
             fill({-4, 8, 30, 40});
         },
         {0, 8, 20, 10}},
        {"two fills",
         [&] {
             fill({2, 3, 5, 7}), fill({10, 1, 11, 2});
         },
         {2, 1, 11, 7}},
        {"a hollow fill",
         [&] {
             RECT rc{1, 1, 9, 9};
             FillRect(d.dc, &rc, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)));
         },
         {}},
        {"a blit", [&] { BitBlt(d.dc, 6, 2, 4, 4, src.dc, 0, 0, SRCCOPY); }, {6, 2, 10, 6}},
        {"a mirrored stretch", [&] { StretchBlt(d.dc, 9, 7, -5, -3, src.dc, 0, 0, 4, 4, SRCAND); }, {5, 5, 10, 8}},
        {"blackness", [&] { BitBlt(d.dc, 15, 0, 9, 3, nullptr, 0, 0, BLACKNESS); }, {15, 0, 20, 3}},
        {"a rectangle", [&] { Rectangle(d.dc, 12, 8, 3, 4); }, {3, 4, 12, 8}},
        {"a deferred fill", [&] { gdi::FillDeferred(d.dc, 0); }, {0, 0, 20, 10}},
        {"a view for writing", [&] { gdi::ViewOfDC(d.dc, &v); }, {0, 0, 20, 10}},
        {"a view for reading", [&] { gdi::ViewOfBitmap(d.bm, &v, gdi::Access::Read); }, {}},
        {"a blit from it", [&] { BitBlt(src.dc, 0, 0, 4, 4, d.dc, 0, 0, SRCCOPY); }, {}},
    };
    // A new bitmap reports its full size once; this take clears it before the cases run.
    const RECT first = gdi::TakeDrawnBounds(d.bm);
    EXPECT_TRUE(first.left == 0 && first.top == 0 && first.right == 20 && first.bottom == 10) << "a new bitmap";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Traced: x 9 with -5 covers 5..9 and y 7 with -3 covers 5..7, giving {5, 5, 10, 8};
        // Rectangle(12, 8, 3, 4) is normalised to {3, 4, 12, 8}.
        c.draw();
        // Returns what was drawn since the last take and clears it, so each case sees only its own
        // drawing. Reads (a read view, a blit from d) add nothing; a writing view and a deferred
        // fill cover the whole bitmap.
        const RECT r = gdi::TakeDrawnBounds(d.bm);
        EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}),
                  (std::array{c.expect.left, c.expect.top, c.expect.right, c.expect.bottom}));
    }
    DeleteObject(brush);
}

TEST_F(Gdi, ADibSectionOnLentMemoryDrawsThereAndLeavesItWhenDeleted) {
    // Rows of 7 pixels with room for 9, bottom row first.
    std::vector<uint32_t> memory(9 * 3, 0x5A5A5A);
    gdi::BitmapView lent;
    // The view describes memory the test owns; the section draws straight into it.
    lent.bits = reinterpret_cast<uint8_t*>(memory.data());
    // A stride of 36 bytes is 9 pixels of 4 bytes; 7 belong to the image, leaving 2 of padding per
    // row.
    lent.width = 7, lent.height = 3, lent.bpp = 32, lent.stride = 36, lent.topDown = false;
    // Null when the view is unusable, as the loop at the end shows.
    HBITMAP bm = gdi::CreateDIBSectionOn(lent);
    ASSERT_NE(bm, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bm);
    RECT top{0, 0, 7, 1};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &top, red);
    // Bottom-up, so the top row is the third stored row, starting at 2 * 9, and its last pixel is
    // 6.
    EXPECT_EQ(memory[2 * 9 + 6], 0xFF0000u) << "the top row is stored last";
    EXPECT_EQ(memory[2 * 9 + 7], 0x5A5A5Au) << "beyond the width";
    // The bottom row, stored first, is untouched.
    EXPECT_EQ(memory[0], 0x5A5A5Au);
    SelectObject(dc, old);
    DeleteObject(red);
    DeleteDC(dc);
    // Deleting the bitmap leaves the vector alone; it is freed only when memory goes out of scope.
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_EQ(memory[2 * 9], 0xFF0000u) << "the memory stays the lender's";
    // Each change alone must make creation fail: 24 bpp, a 24-byte stride (less than 7 * 4 = 28),
    // no bits, zero height.
    for (auto change : {+[](gdi::BitmapView& v) { v.bpp = 24; }, +[](gdi::BitmapView& v) { v.stride = 24; },
                        +[](gdi::BitmapView& v) { v.bits = nullptr; }, +[](gdi::BitmapView& v) { v.height = 0; }}) {
        // A copy of lent, so each change starts from the valid view.
        gdi::BitmapView bad = lent;
        change(bad);
        EXPECT_EQ(gdi::CreateDIBSectionOn(bad), nullptr);
    }
}

}  // namespace
