// The picture loader: global memory and streams, GIF and BMP decoding, and
// Render into 1, 8, 24 and 32 bpp bitmaps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "graphics/gdi.h"
#include "picture/olepicture.h"
#include "support/gif_fixtures.h"
#include "support/lzw_reference.h"

namespace {

using fixtures::Bytes;
using fixtures::EncodeGif;
using fixtures::FrameSpec;
using fixtures::GifSpec;
using picture::PictureRef;

// Loads bytes the way the control does: global memory, a stream that frees
// it, OleLoadPicture for the whole stream.
PictureRef Load(const Bytes& bytes) {
    // A moveable block of exactly the file's size. If the allocation fails, an empty PictureRef is
    // returned.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!h) return {};
    if (void* p = GlobalLock(h)) {
        // An empty file skips the copy, so zero-length input still reaches OleLoadPicture and
        // fails there.
        if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
        GlobalUnlock(h);
    } else {
        // No stream owns the block yet, so it is freed here.
        GlobalFree(h);
        return {};
    }
    IStream* stream = nullptr;
    // TRUE hands the block to the stream, which frees it on its last Release. The block is freed
    // here only if the stream could not be made.
    if (FAILED(CreateStreamOnHGlobal(h, TRUE, &stream))) {
        GlobalFree(h);
        return {};
    }
    void* obj = nullptr;
    HRESULT hr = OleLoadPicture(stream, 0, FALSE, IID_IPicture, &obj);
    // The stream is released whatever the result. The returned reference is handed to PictureRef,
    // and PictureTest's leak check expects it to be released there.
    stream->Release();
    // Success and a non-null object must come together; on failure an empty PictureRef comes back.
    EXPECT_EQ(SUCCEEDED(hr), obj != nullptr);
    return PictureRef(static_cast<IPicture*>(obj));
}

// A DIB section selected into its own memory DC, every byte set to `fill`.
class Dib {
public:
    Dib(int width, int height, int bpp, const std::vector<RGBQUAD>& table = {}, uint8_t fill = 0) {
        BITMAPINFO bmi{};
        // Header size 40 and one plane. biClrUsed is the table's size, so a table of any length up
        // to 256 can be given. A positive height gives a bottom-up DIB, a negative one a top-down
        // DIB.
        bmi.bmiHeader = {40, width, height, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0,
                         static_cast<DWORD>(table.size()), 0};
        std::copy(table.begin(), table.end(), bmi.bmiColors);
        dc_ = CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        bmp_ = CreateDIBSection(dc_, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        // The bitmap that was in the DC is kept so that the destructor can select it back before
        // deleting the DIB.
        old_ = SelectObject(dc_, bmp_);
        EXPECT_TRUE(gdi::ViewOfDC(dc_, &view_));
        // Fills every byte, row padding included, so that untouched pixels read back as the fill
        // value.
        std::memset(view_.bits, fill, static_cast<size_t>(view_.stride) * view_.height);
    }
    ~Dib() {
        // The DIB is deselected first because a bitmap still selected into a DC is not deleted.
        SelectObject(dc_, old_);
        DeleteObject(bmp_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    // The stored value at (x, y), y = 0 the top row: an index, or 0x00RRGGBB.
    uint32_t At(int x, int y) const {
        const uint8_t* row = view_.Row(y);
        switch (view_.bpp) {
            // 1 bpp packs the leftmost pixel in the top bit. x = 9 reads byte 1, bit 6.
            case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
            case 8: return row[x];
            // 24 bpp stores B, G, R. The three bytes are joined into 0x00RRGGBB.
            case 24: return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
            // 32 bpp adds the fourth byte as the top byte, so a value the renderer wrote there
            // shows up in comparisons.
            default: return row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16 | uint32_t{row[4 * x + 3]} << 24;
        }
    }
    // Each value becomes '0' + value, which reads clearly only for 0 to 9. A 4 x 2 picture gives a
    // string like "0193/9910".
    std::string Grid() const {  // 8 bpp values as text, rows split by '/'
        std::string s;
        for (int y = 0; y < view_.height; ++y) {
            if (y) s += '/';
            for (int x = 0; x < view_.width; ++x) s += static_cast<char>('0' + At(x, y));
        }
        return s;
    }

private:
    HDC dc_;
    HBITMAP bmp_;
    HGDIOBJ old_;
    gdi::BitmapView view_;
};

std::vector<RGBQUAD> IdentityQuads() {
    std::vector<RGBQUAD> t(256);
    // Entry i is blue i with no red or green, so all 256 colours differ and a nearest-colour match
    // finds index i itself.
    for (int i = 0; i < 256; ++i) t[i] = {static_cast<BYTE>(i), 0, 0, 0};
    return t;
}
// Colour i in the 0xRRGGBB form used by the GIF tables is blue i. This is the colour IdentityQuads
// puts at index i, so a GIF index comes back unchanged in an 8-bit DIB.
std::vector<uint32_t> IdentityTable(int n = 256) {
    std::vector<uint32_t> t(n);
    for (int i = 0; i < n; ++i) t[i] = static_cast<uint32_t>(i);
    return t;
}

// Renders the whole picture upright, as the control's decoder does.
HRESULT RenderWhole(IPicture* pic, HDC dc, int x, int y, int cx, int cy) {
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    pic->get_Width(&w);
    pic->get_Height(&h);
    // HIMETRIC y runs upward. Starting the source at the height and giving a negative source
    // height draws the picture upright, whereas RenderScalesMirrorsAndClips shows ySrc 0 with a
    // positive height drawing it upside down.
    return pic->Render(dc, x, y, cx, cy, 0, h, w, -h, nullptr);
}

// Wraps one frame in a GIF with the given global table. The screen size is passed to EncodeGif as
// given, 0 included.
Bytes SingleImageGif(FrameSpec frame, std::vector<uint32_t> globalTable = IdentityTable(), int sw = 0, int sh = 0) {
    GifSpec spec;
    spec.screenWidth = sw;
    spec.screenHeight = sh;
    spec.globalTable = std::move(globalTable);
    spec.frames.push_back(std::move(frame));
    return EncodeGif(spec);
}

FrameSpec Frame(int w, int h, std::vector<uint8_t> pixels, int left = 0, int top = 0) {
    FrameSpec f;
    f.left = left;
    f.top = top;
    f.width = w;
    f.height = h;
    f.pixels = std::move(pixels);
    // Frames start without a Graphic Control Extension; tests that need one set gce, and
    // transIndex when they need transparency.
    f.gce = false;
    return f;
}

// Every test leaves no picture, stream, global block or GDI object behind.
class PictureTest : public ::testing::Test {
protected:
    // Counts live pictures and GDI objects before each test. TearDown requires the same counts, so
    // every picture, stream, block and DC a test makes must be gone by then.
    void SetUp() override {
        pictures_ = picture::LiveObjectCount();
        gdiObjects_ = gdi::LiveObjectCount();
    }
    void TearDown() override {
        EXPECT_EQ(picture::LiveObjectCount(), pictures_);
        EXPECT_EQ(gdi::LiveObjectCount(), gdiObjects_);
    }
    size_t pictures_ = 0, gdiObjects_ = 0;
};

TEST_F(PictureTest, HimetricConversionsRoundTrip) {
    // The expected values equal px × 2540 / 96 rounded to nearest. For example, 711 gives
    // 18811.875, which rounds to 18812, and -3 gives -79.375, which rounds to -79.
    EXPECT_EQ(picture::PixelsToHimetric(711), 18812);
    EXPECT_EQ(picture::PixelsToHimetric(361), 9551);
    EXPECT_EQ(picture::PixelsToHimetric(-3), -79);
    // Rounding both ways must return every pixel count in the range unchanged.
    for (int px = -3000; px <= 3000; ++px) ASSERT_EQ(picture::HimetricToPixels(picture::PixelsToHimetric(px)), px);
}

// The control's one-frame GIFs carry the identity table (globally or in
// place of a local one) and come back index for index from an 8-bit strip.
TEST_F(PictureTest, IdentityTableBringsEveryIndexBack) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    struct Case { const char* name; bool local; bool interlace; };
    for (const Case& c : {Case{"global", false, false}, Case{"local", true, false}, Case{"interlaced", true, true}}) {
        SCOPED_TRACE(c.name);
        FrameSpec f = Frame(16, 16, all);
        f.interlace = c.interlace;
        f.gce = true;  // present, without transparency, as the control writes it
        // A local identity table is paired with a 4-entry ramp as the global table. If the decoder
        // used the wrong table, the indices would not come back.
        if (c.local) f.localTable = IdentityTable();
        PictureRef pic = Load(SingleImageGif(f, c.local ? fixtures::RampTable(4) : IdentityTable()));
        ASSERT_TRUE(pic);
        // The strip is wider than the picture and filled with 7, so pixels drawn outside the 16 x
        // 16 target show up as changes.
        Dib strip(40, 20, 8, IdentityQuads(), 7);
        ASSERT_EQ(RenderWhole(pic.get(), strip.dc(), 5, 0, 16, 16), S_OK);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) {
                bool inside = x >= 5 && x < 21 && y < 16;
                // Inside the target the index is its position in the image: (6, 1) holds 1 × 16 +
                // 6 − 5 = 17.
                ASSERT_EQ(strip.At(x, y), inside ? static_cast<uint32_t>((y * 16 + x - 5)) : 7u) << x << "," << y;
            }
    }
}

TEST_F(PictureTest, InterlacedImagesAreDeinterlaced) {
    // Heights from 1 to 33 cover images too short for some of the four interlace passes and
    // heights just past multiples of 8.
    for (int h : {1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 33}) {
        SCOPED_TRACE(h);
        std::vector<uint8_t> px = fixtures::Pattern(5, h, 256, h);
        FrameSpec f = Frame(5, h, px);
        f.interlace = true;
        PictureRef pic = Load(SingleImageGif(f));
        ASSERT_TRUE(pic);
        Dib strip(5, h, 8, IdentityQuads());
        RenderWhole(pic.get(), strip.dc(), 0, 0, 5, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 5; ++x) ASSERT_EQ(strip.At(x, y), px[y * 5 + x]) << x << "," << y;
    }
}

TEST_F(PictureTest, TransparentPixelsAreNotDrawn) {
    FrameSpec f = Frame(4, 2, {0, 1, 2, 3, 2, 2, 1, 0});
    f.gce = true;
    f.transIndex = 2;
    PictureRef pic = Load(SingleImageGif(f, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}));
    ASSERT_TRUE(pic);

    // The quads give the GIF table's colours at the same indices: black, red, green, blue. The
    // fill of 9 marks pixels the render leaves alone.
    Dib indexed(4, 2, 8, {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}}, 9);
    RenderWhole(pic.get(), indexed.dc(), 0, 0, 4, 2);
    // Index 2 is transparent, so its positions keep the fill: 0, 1, 2, 3 / 2, 2, 1, 0 becomes
    // "0193/9910".
    EXPECT_EQ(indexed.Grid(), "0193/9910");

    Dib direct(4, 2, 32, {}, 0x55);
    RenderWhole(pic.get(), direct.dc(), 0, 0, 4, 2);
    // In a 32 bpp target, transparent pixels keep all four fill bytes.
    EXPECT_EQ(direct.At(2, 0), 0x55555555u);
    EXPECT_EQ(direct.At(0, 1), 0x55555555u);
    // Drawn pixels get 0 in the fourth byte, so blue reads 0x000000FF.
    EXPECT_EQ(direct.At(3, 0), 0x000000FFu);
}

// Data cut inside the image keep every row that the bytes present decode in
// full, as an independent decoder reads them, and nothing more; the rest is
// index 0. Cuts before each sub-block, after its count and inside it.
TEST_F(PictureTest, CutImageDataKeepsEveryRowTheBytesDecode) {
    const int w = 40, h = 40;
    std::vector<uint8_t> px = fixtures::Pattern(w, h, 255, 3);
    for (auto& p : px) ++p;  // no zeros, so that undecoded rows stand out
    for (bool interlace : {false, true}) {
        SCOPED_TRACE(interlace ? "interlaced" : "progressive");
        FrameSpec f = Frame(w, h, px);
        f.interlace = interlace;
        const Bytes gif = SingleImageGif(f);
        // Offset of the LZW minimum code size: 13 bytes of header and screen descriptor, 256 × 3
        // bytes of global table, then the 10-byte image descriptor.
        const size_t codeSize = 13 + 768 + 10;  // after the header, table and descriptor
        ASSERT_EQ(gif[13 + 768], 0x2C);
        // For interlaced data the rows lie in pass order, so "rows kept" is counted along that
        // order, not top to bottom.
        const std::vector<int> order = fixtures::RowsInDataOrder(h, interlace);
        Bytes inStreamOrder;
        for (int y : order) inStreamOrder.insert(inStreamOrder.end(), px.begin() + y * w, px.begin() + (y + 1) * w);
        ASSERT_EQ(fixtures::DecodeImageData(gif, codeSize), inStreamOrder);

        std::vector<size_t> cuts;
        // Sub-blocks start after the code size byte, each as a length byte followed by that many
        // bytes. A length of 0 ends the image data.
        size_t p = codeSize + 1;
        for (; gif[p] != 0; p += 1 + gif[p]) {
            // Cuts go before a block's length byte, just after it, and in the middle of its data;
            // long blocks also get a cut 100 bytes in.
            cuts.insert(cuts.end(), {p, p + 1, p + 1 + gif[p] / 2});
            if (gif[p] > 100) cuts.push_back(p + 1 + 100);
        }
        ASSERT_GE(cuts.size(), 3 * 4u) << "the data fill a few sub-blocks";
        cuts.push_back(p);               // everything but the block terminator and trailer
        cuts.push_back(gif.size() - 1);  // everything but the trailer
        for (size_t cut : cuts) {
            const Bytes cutGif(gif.begin(), gif.begin() + static_cast<ptrdiff_t>(cut));
            // The reference decoder's output on the same cut, in whole rows, is the number of rows
            // the loader must keep.
            const size_t whole = fixtures::DecodeImageData(cutGif, codeSize).size() / w;
            SCOPED_TRACE(testing::Message()
                         << "cut after " << cut - codeSize - 1 << " bytes of sub-blocks, " << whole << " rows whole");
            PictureRef pic = Load(cutGif);
            ASSERT_TRUE(pic);
            // Filled with 0xEE, so rows the loader fills with index 0 differ from pixels never
            // drawn.
            Dib strip(w, h, 8, IdentityQuads(), 0xEE);
            RenderWhole(pic.get(), strip.dc(), 0, 0, w, h);
            size_t kept = 0;
            while (kept < order.size() && strip.At(0, order[kept]) != 0) ++kept;
            EXPECT_EQ(kept, whole) << "rows kept";
            bool exact = true;
            for (size_t i = 0; i < order.size(); ++i)
                for (int x = 0; x < w; ++x) exact &= strip.At(x, order[i]) == (i < whole ? px[order[i] * w + x] : 0u);
            EXPECT_TRUE(exact) << "the whole rows hold the image's indices, the others 0";
        }
    }
}

// Image data are decoded on first use, whatever the Render, in one piece
// and, where the data break off, again row by row. The first Render, a
// second one and a first one into another format give the same pixels, for
// whole and cut data, plain and interlaced.
TEST_F(PictureTest, DecodingOnFirstUseGivesTheSamePixelsEveryWay) {
    const int w = 12, h = 11;
    std::vector<uint8_t> px = fixtures::Pattern(w, h, 200, 5);
    for (auto& p : px) ++p;  // no zeros, so that undecoded rows stand out
    for (bool interlace : {false, true}) {
        // Placed at (2, 3) with no screen size, the 12 x 11 image makes the picture 14 x 14.
        FrameSpec f = Frame(w, h, px, 2, 3);
        f.interlace = interlace;
        const Bytes whole = SingleImageGif(f);
        const size_t dataStart = 13 + 768 + 10 + 1;  // header, table, descriptor, LZW code size
        // Each image is loaded twice, from the whole file and cut halfway through the image data.
        for (size_t cut : {whole.size(), dataStart + (whole.size() - dataStart) / 2}) {
            SCOPED_TRACE(testing::Message() << (interlace ? "interlaced, " : "progressive, ") << cut << " bytes");
            const Bytes gif(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
            auto grid = [](IPicture* pic) {
                Dib dst(20, 20, 8, IdentityQuads(), 0xEE);
                EXPECT_EQ(RenderWhole(pic, dst.dc(), 1, 2, 14, 14), S_OK);  // the picture is 14 x 14
                return dst.Grid();
            };
            // Two pictures from the same bytes. The first is decoded by an 8-bit render; the
            // second is decoded by a 32-bit render before its 8-bit grid is taken.
            PictureRef inPlace = Load(gif), throughColours = Load(gif);
            ASSERT_TRUE(inPlace && throughColours);
            const std::string first = grid(inPlace.get());
            EXPECT_EQ(grid(inPlace.get()), first);
            Dib direct(14, 14, 32);
            EXPECT_EQ(RenderWhole(throughColours.get(), direct.dc(), 0, 0, 14, 14), S_OK);
            EXPECT_EQ(grid(throughColours.get()), first);
            // Image indices are never 0, so a '0' in the grid can only come from undecoded rows.
            // It must appear for the cut file and never for the whole one.
            EXPECT_EQ(first.find('0') != std::string::npos, cut < whole.size());
        }
    }
}

// Streams that hold no picture fail cleanly; so does every prefix or
// single-byte corruption of a small GIF and BMP (no crash, no leak).
Bytes SmallBmp();
TEST_F(PictureTest, StreamsWithoutAPictureFail) {
    FrameSpec f = Frame(3, 2, {1, 2, 3, 0, 1, 2});
    const Bytes good = SingleImageGif(f, IdentityTable(4));
    ASSERT_TRUE(Load(good));
    GifSpec noImage;
    noImage.globalTable = IdentityTable(4);
    noImage.screenWidth = noImage.screenHeight = 4;
    auto patched = [&](size_t pos, uint8_t v) { Bytes b = good; b[pos] = v; return b; };
    const Bytes bmp = SmallBmp();
    // The 4-entry table takes 12 bytes after the 13-byte header, so the image descriptor begins at
    // 25.
    const size_t desc = 13 + 12;  // image descriptor after header and 4-entry table
    ASSERT_EQ(good[desc], 0x2C);
    // Patched offsets count from the descriptor's 0x2C. Offset 5 is the low byte of the width and
    // offset 10 is the LZW code size.
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"signature only", {'G', 'I', 'F', '8', '9', 'a'}},
        {"not a picture", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!'}},
        {"no image", EncodeGif(noImage)},
        {"cut in the colour table", Bytes(good.begin(), good.begin() + 20)},
        {"cut in the descriptor", Bytes(good.begin(), good.begin() + desc + 6)},
        {"cut before the LZW code size", Bytes(good.begin(), good.begin() + desc + 10)},
        {"width 0", patched(desc + 5, 0)},
        {"LZW code size 12", patched(desc + 10, 12)},
        {"unknown block before the image", patched(desc, 0x99)},
        {"BMP header only", Bytes(bmp.begin(), bmp.begin() + 54)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Starts non-null so that the check below shows OleLoadPicture clears the pointer on
        // failure.
        void* obj = reinterpret_cast<void*>(1);
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        if (!bytes.empty()) {
            std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
            GlobalUnlock(h);
        }
        IStream* stream = nullptr;
        ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, &stream), S_OK);
        EXPECT_TRUE(FAILED(OleLoadPicture(stream, 0, FALSE, IID_IPicture, &obj)));
        EXPECT_EQ(obj, nullptr);
        stream->Release();
        // The direct byte loader must reject the same input with a null result.
        EXPECT_EQ(picture::LoadPictureFromBytes(bytes.data(), bytes.size()), nullptr);
    }
    // A lower-case signature is a GIF all the same.
    EXPECT_TRUE(Load(patched(0, 'g')));

    FrameSpec rich = Frame(7, 5, fixtures::Pattern(7, 5, 8), 1, 1);
    rich.interlace = true;
    rich.gce = true;
    rich.transIndex = 3;
    rich.localTable = fixtures::RampTable(8);
    // Every prefix and every single byte set to 0x00, 0xFF or 0x80, for a GIF and a BMP. Each must
    // load or fail without crashing, and the fixture's leak check still applies.
    for (const Bytes& sample : {SingleImageGif(rich, IdentityTable(16)), bmp}) {
        Dib dst(9, 7, 8, IdentityQuads());
        auto exercise = [&](const Bytes& b) {
            // Renders only what loaded, which also runs decoding on the damaged data.
            if (PictureRef pic = Load(b)) RenderWhole(pic.get(), dst.dc(), 0, 0, 9, 7);
        };
        for (size_t n = 0; n < sample.size(); ++n) exercise(Bytes(sample.begin(), sample.begin() + n));
        for (size_t i = 0; i < sample.size(); ++i)
            for (uint8_t v : {0x00, 0xFF, 0x80}) {
                Bytes b = sample;
                b[i] = v;
                exercise(b);
            }
    }
}

TEST_F(PictureTest, ImageIsPlacedOnTheLogicalScreen) {
    struct Case { const char* name; int sw, sh, left, top, pw, ph; };
    const Case cases[] = {
        {"inside a larger screen", 8, 6, 4, 3, 8, 6},
        {"reaching past the screen", 4, 4, 2, 3, 5, 5},  // the picture grows to hold it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureRef pic = Load(SingleImageGif(Frame(3, 2, {1, 2, 3, 4, 5, 6}, c.left, c.top), IdentityTable(), c.sw, c.sh));
        ASSERT_TRUE(pic);
        OLE_XSIZE_HIMETRIC w = 0;
        OLE_YSIZE_HIMETRIC h = 0;
        pic->get_Width(&w);
        pic->get_Height(&h);
        EXPECT_EQ(w, picture::PixelsToHimetric(c.pw));
        EXPECT_EQ(h, picture::PixelsToHimetric(c.ph));
        Dib dst(c.pw, c.ph, 8, IdentityQuads(), 9);
        RenderWhole(pic.get(), dst.dc(), 0, 0, c.pw, c.ph);
        for (int y = 0; y < c.ph; ++y)
            for (int x = 0; x < c.pw; ++x) {
                bool inside = x >= c.left && x < c.left + 3 && y >= c.top && y < c.top + 2;
                // Inside the image each index is its position plus 1. In the first case, (5, 4)
                // holds 1 + 1 × 3 + 1 = 5; outside it the fill 9 remains.
                ASSERT_EQ(dst.At(x, y), inside ? 1u + (y - c.top) * 3 + (x - c.left) : 9u) << x << "," << y;
            }
    }
}

TEST_F(PictureTest, RenderScalesMirrorsAndClips) {
    PictureRef pic = Load(SingleImageGif(Frame(2, 2, {1, 2, 3, 4})));
    ASSERT_TRUE(pic);
    // u is one pixel in HIMETRIC and `all` is the picture's two pixels. Source heights are
    // negative for upright drawing, as in RenderWhole.
    const int u = picture::PixelsToHimetric(1), all = picture::PixelsToHimetric(2);
    struct Case { const char* name; int x, y, cx, cy, xs, ys, cxs, cys; const char* grid; };
    // The picture is 1 2 / 3 4, drawn into a 4 x 4 DIB that starts at 0, so every '0' is an
    // untouched pixel.
    const Case cases[] = {
        {"upright, doubled", 0, 0, 4, 4, 0, all, all, -all, "1122/1122/3344/3344"},
        {"upside down", 0, 0, 2, 2, 0, 0, all, all, "3400/1200/0000/0000"},
        {"mirrored", 0, 0, 2, 2, all, all, -all, -all, "2100/4300/0000/0000"},
        {"negative destination width", 2, 0, -2, 2, 0, all, all, -all, "2100/4300/0000/0000"},
        {"right column, stretched", 1, 1, 3, 2, u, all, u, -all, "0000/0222/0444/0000"},
        {"clipped at the top left", -1, -1, 2, 2, 0, all, all, -all, "4000/0000/0000/0000"},
        {"clipped at the bottom right", 3, 3, 2, 2, 0, all, all, -all, "0000/0000/0000/0001"},
        {"source beyond the picture", 0, 0, 4, 1, -u, all, 2 * all, -u, "0120/0000/0000/0000"},
        {"nothing to draw", 0, 0, 0, 4, 0, all, all, -all, "0000/0000/0000/0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dib dst(4, 4, 8, IdentityQuads());
        // Every case returns S_OK, including a zero-width destination that draws nothing.
        EXPECT_EQ(pic->Render(dst.dc(), c.x, c.y, c.cx, c.cy, c.xs, c.ys, c.cxs, c.cys, nullptr), S_OK);
        EXPECT_EQ(dst.Grid(), c.grid);
    }
}

TEST_F(PictureTest, RenderIntoDirectAndMonochromeBitmaps) {
    const std::vector<uint32_t> table = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0xC8C8C8, 0x123456, 0x404040};
    PictureRef pic = Load(SingleImageGif(Frame(8, 1, {0, 1, 2, 3, 4, 5, 6, 7}), table));
    ASSERT_TRUE(pic);
    for (int bpp : {24, 32}) {
        SCOPED_TRACE(bpp);
        Dib dst(8, 1, bpp, {}, 0xAA);
        RenderWhole(pic.get(), dst.dc(), 0, 0, 8, 1);
        // Direct targets get the table's colour for each index, with 0 in the fourth byte for 32
        // bpp.
        for (int x = 0; x < 8; ++x) EXPECT_EQ(dst.At(x, 0), table[x]) << x;  // B, G, R (, 0) in memory
    }
    Dib mono(8, 1, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, 0x5A);
    RenderWhole(pic.get(), mono.dc(), 0, 0, 8, 1);
    // Each colour goes to the nearer of black and white. Only white (index 3) and 0xC8C8C8 (index
    // 5) come out white; pure red, green and blue each sit closer to black.
    EXPECT_EQ(mono.Grid(), "00010100");  // white and light grey -> 1, the others nearer black
    Dib twice(8, 1, 8, {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}, {255, 255, 255, 0}}, 9);
    RenderWhole(pic.get(), twice.dc(), 0, 0, 8, 1);
    // Where the table holds black at 0 and 2 and white at 1 and 3, the lower index wins.
    EXPECT_EQ(twice.Grid(), "00010100");  // the first of equal entries
}

// A BMP file: rows stored bottom-up unless topDown, each padded to 4 bytes.
// `pixel` gives an index (1..8 bpp) or 0xRRGGBB.
Bytes MakeBmp(int w, int h, int bpp, bool topDown, const std::vector<uint32_t>& table,
              const std::function<uint32_t(int, int)>& pixel) {
    // Rows are padded to whole 32-bit words. A 5-pixel row at 24 bpp takes 120 bits, giving (120 +
    // 31) / 32 × 4 = 16 bytes.
    const size_t stride = (static_cast<size_t>(w) * bpp + 31) / 32 * 4;
    // The pixel data start after the 14-byte file header, the 40-byte info header and 4 bytes per
    // table entry.
    const size_t off = 14 + 40 + 4 * table.size();
    Bytes b(off + stride * h);
    auto put = [&](size_t pos, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[pos + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, static_cast<uint32_t>(b.size()), 4);
    put(10, static_cast<uint32_t>(off), 4);
    put(14, 40, 4);
    put(18, w, 4);
    // A negative height marks a top-down BMP.
    put(22, topDown ? -h : h, 4);
    put(26, 1, 2);
    put(28, bpp, 2);
    // biClrUsed records the table's size, which is 0 for 24 and 32 bpp.
    put(46, static_cast<uint32_t>(table.size()), 4);
    for (size_t i = 0; i < table.size(); ++i) put(54 + 4 * i, table[i], 4);
    for (int y = 0; y < h; ++y) {
        // Bottom-up files store image row y at position h − 1 − y.
        uint8_t* row = b.data() + off + stride * (topDown ? y : h - 1 - y);
        for (int x = 0; x < w; ++x) {
            uint32_t v = pixel(x, y);
            if (bpp >= 24) {
                for (int i = 0; i < 3; ++i) row[x * bpp / 8 + i] = static_cast<uint8_t>(v >> (8 * i));
                // The fourth byte of each 32 bpp pixel is 0x77, yet BmpFilesLoad expects that byte
                // to be 0 after Render.
                if (bpp == 32) row[x * 4 + 3] = 0x77;
            } else {
                // Pixels below 8 bpp fill each byte from the top bits down. At 4 bpp, x = 1 shifts
                // by 8 − 4 − 4 = 0 into the low nibble.
                row[x * bpp / 8] |= static_cast<uint8_t>(v << (8 - bpp - (x * bpp) % 8));
            }
        }
    }
    return b;
}

Bytes SmallBmp() {
    // A 5 x 3, 8 bpp image with 6 table entries, small enough for StreamsWithoutAPictureFail to
    // try every prefix and byte change.
    return MakeBmp(5, 3, 8, false, fixtures::RampTable(6), [](int x, int y) { return (x + y) % 6; });
}

TEST_F(PictureTest, BmpFilesLoad) {
    struct Case { int w, h, bpp; bool topDown; };
    // 711 x 361 repeats the sizes checked in HimetricConversionsRoundTrip. The others cover
    // top-down and bottom-up rows, odd widths that need padding, and 1, 4, 8, 24 and 32 bpp.
    const Case cases[] = {{711, 361, 24, false}, {5, 3, 24, true}, {5, 3, 32, false}, {9, 4, 8, true},
                          {7, 3, 4, false},      {13, 2, 1, true}, {13, 2, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.bpp << " bpp" << (c.topDown ? " top-down" : ""));
        const std::vector<uint32_t> table = c.bpp <= 8 ? fixtures::RampTable(1 << c.bpp, 5) : std::vector<uint32_t>{};
        auto pixel = [&](int x, int y) -> uint32_t {
            // Indexed formats use (3x + 5y) modulo the table size; direct formats build 0xRRGGBB
            // from x and y.
            return c.bpp <= 8 ? (x * 3 + y * 5) % (1 << c.bpp) : (x * 7 & 0xFF) << 16 | (y * 3 & 0xFF) << 8 | ((x + y) & 0xFF);
        };
        const Bytes bmp = MakeBmp(c.w, c.h, c.bpp, c.topDown, table, pixel);
        PictureRef pic = Load(bmp);
        ASSERT_TRUE(pic);
        // In OLE, type 1 is PICTYPE_BITMAP.
        EXPECT_EQ(pic->Type(), 1);
        // The picture keeps the file exactly as loaded.
        EXPECT_EQ(pic->FileBytes(), bmp);
        OLE_XSIZE_HIMETRIC w = 0;
        OLE_YSIZE_HIMETRIC h = 0;
        pic->get_Width(&w);
        pic->get_Height(&h);
        EXPECT_EQ(w, picture::PixelsToHimetric(c.w));
        EXPECT_EQ(h, picture::PixelsToHimetric(c.h));
        Dib dst(c.w, -c.h, 32);
        RenderWhole(pic.get(), dst.dc(), 0, 0, c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                // Indexed pixels are compared through the table, and direct ones against the
                // colour MakeBmp wrote.
                uint32_t expected = c.bpp <= 8 ? table[pixel(x, y)] : pixel(x, y);
                ASSERT_EQ(dst.At(x, y), expected) << x << "," << y;
            }
    }
}

TEST_F(PictureTest, GlobalMemoryAndStreams) {
    // A request above the block limit returns null.
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, kMaxGlobalBytes + 1), nullptr);

    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 10u);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    // A second lock returns the same pointer and raises the lock count to 2.
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(std::count(p, p + 10, 0), 10);
    for (int i = 0; i < 10; ++i) p[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(GlobalUnlock(h), TRUE);  // still locked once
    EXPECT_EQ(GlobalUnlock(h), FALSE);
    EXPECT_EQ(GlobalUnlock(h), FALSE);  // not locked

    // A stream that does not own the block leaves it to GlobalFree.
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(h, FALSE, &s), S_OK);
    uint8_t buf[8] = {};
    ULONG got = 0;
    // A 10-byte block read 6 then 8 bytes gives only the last 4 on the second read, so bytes 6 to
    // 9 land in buf[0..3] and buf[3] is 9.
    EXPECT_EQ(s->Read(buf, 6, &got), S_OK);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(s->Read(buf, 8, &got), S_OK);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buf[3], 9);
    s->Release();
    EXPECT_EQ(GlobalSize(h), 10u);
    // GlobalFree returns null on success, after which the size reads 0. A second free returns the
    // handle, which marks failure.
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalFree(h), h);  // no longer a block

    // The control's sequence: the stream frees its block when released.
    const Bytes gif = SingleImageGif(Frame(1, 1, {0}), IdentityTable(2));
    h = GlobalAlloc(GMEM_MOVEABLE, gif.size());
    std::memcpy(GlobalLock(h), gif.data(), gif.size());
    GlobalUnlock(h);
    ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, &s), S_OK);
    void* obj = nullptr;
    // An empty GUID is not IPicture, so the call fails with E_NOINTERFACE and a null object. The
    // next call on the same stream still loads the picture.
    EXPECT_EQ(OleLoadPicture(s, 0, FALSE, GUID{}, &obj), E_NOINTERFACE);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(OleLoadPicture(s, 0, FALSE, IID_IPicture, &obj), S_OK);
    PictureRef pic(static_cast<IPicture*>(obj));
    EXPECT_EQ(pic->FileBytes(), gif);
    // The block stays alive while the stream that owns it is held, and is freed with its release.
    EXPECT_EQ(GlobalSize(h), gif.size());
    s->Release();
    EXPECT_EQ(GlobalSize(h), 0u);  // freed with the stream

    // LoadPictureFromBytes, and a size that stops short of the whole stream.
    PictureRef direct(picture::LoadPictureFromBytes(gif.data(), gif.size()));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->FileBytes(), gif);
    h = GlobalAlloc(GMEM_MOVEABLE, gif.size() + 5);
    std::memcpy(GlobalLock(h), gif.data(), gif.size());
    GlobalUnlock(h);
    ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, &s), S_OK);
    // The block holds 5 bytes past the GIF. Passing the GIF's size limits the read, so FileBytes
    // holds the GIF alone.
    EXPECT_EQ(OleLoadPicture(s, static_cast<LONG>(gif.size()), FALSE, IID_IPicture, &obj), S_OK);
    PictureRef sized(static_cast<IPicture*>(obj));
    EXPECT_EQ(sized->FileBytes(), gif);
    s->Release();
}

}  // namespace
