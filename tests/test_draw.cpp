// Drawing: the frame straight from its strip cell or composed in the canvas,
// the two raster passes of transparency, the background fill, offsets and
// scaling, the saved rows of disposal 3 and the design-time outline.
// (Whole frame sequences are checked against ImageMagick in test_render_compare.)
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "host/testhost.h"
#include "support/gif_fixtures.h"
#include "support/inspector.h"

namespace {

using fixtures::Bytes;
using fixtures::FrameSpec;
using fixtures::GifSpec;
using Mode = host::TestHost::Mode;

constexpr uint32_t kUnder = 0x123456;  // what the surface holds before a paint
const std::vector<uint32_t> kTable = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF,
                                      0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080};

FrameSpec Frame(int left, int top, int width, int height, std::vector<uint8_t> pixels, int disposal = 1,
                int transIndex = -1) {
    FrameSpec f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.pixels = std::move(pixels);
    f.disposal = disposal;
    f.transIndex = transIndex;
    return f;
}

FrameSpec Solid(int left, int top, int width, int height, uint8_t index, int disposal = 1) {
    return Frame(left, top, width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, index), disposal);
}

Bytes Gif(std::vector<FrameSpec> frames, std::vector<uint32_t> table = kTable) {
    GifSpec spec;
    spec.globalTable = std::move(table);
    spec.frames = std::move(frames);
    return fixtures::EncodeGif(spec);
}

// A control on a headless host with every frame decoded during the load and
// no timer left running, so that the tests choose which frame is painted.
struct Sited {
    host::TestHost host;
    ucAniGIF& control;
    ucAniGIFInspector in;
    Sited(int width, int height, Mode mode = Mode::RunTime)
        : host(width, height), control(host.Create<ucAniGIF>()), in(control) {
        host.SetMode(mode);
        in.DelayAnimation() = 0;
    }
    int32_t Load(const Bytes& gif) {
        const int32_t n = in.Load(gif);
        in.SetAnimationTimer(false, false);
        return n;
    }
    // Makes `frame` current and paints it over a known surface.
    void Show(int32_t frame, uint32_t under = kUnder) {
        in.CurrentFrame() = frame;
        host.Fill(under);
        host.Paint();
    }
    uint32_t At(int x, int y) const { return host.Pixel(x, y); }
    // Mask bit of image pixel (x, y): 1 transparent, 0 opaque.
    int MaskBit(int x, int y) {
        const int32_t stride = ucAniGIFInspector::DibRowBytes(1, in.GifInfo().Width);
        const uint8_t* row = in.Canvas().MaskBits + static_cast<size_t>(in.GifInfo().Height - 1 - y) * stride;
        return (row[x / 8] >> (7 - x % 8)) & 1;
    }
    std::vector<uint8_t> CanvasBytes() {
        const size_t n = static_cast<size_t>(in.GifInfo().Height) * ucAniGIFInspector::DibRowBytes(24, in.GifInfo().Width);
        return {in.Canvas().Bits, in.Canvas().Bits + n};
    }
    std::vector<uint8_t> MaskBytes() {
        const size_t n = static_cast<size_t>(in.GifInfo().Height) * ucAniGIFInspector::DibRowBytes(1, in.GifInfo().Width);
        return {in.Canvas().MaskBits, in.Canvas().MaskBits + n};
    }
};

// 10 x 10 in columns: 0-2 red, 3-5 transparent (index 0), 6-7 blue, 8-9 transparent.
FrameSpec Striped() {
    static const uint8_t columns[10] = {1, 1, 1, 0, 0, 0, 3, 3, 0, 0};
    std::vector<uint8_t> px(100);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) px[y * 10 + x] = columns[x];
    return Frame(0, 0, 10, 10, px, 1, 0);
}

TEST(Paint, CanvasFillsTheControlWhileTheBackgroundCoversTheScaledImage) {
    // StretchFit in 100 x 60 from 10 x 10: both factors 6. The canvas is
    // stretched over the whole control (proportions not kept); the
    // background, 60 x 60 from the origin, shows where the mask is transparent.
    Sited canvas(100, 60);
    ASSERT_EQ(canvas.Load(Gif({Striped(), Solid(0, 0, 1, 1, 1)})), 2);
    ASSERT_NE(canvas.in.Canvas().MaskDIB, nullptr);
    EXPECT_EQ(canvas.in.GifInfo().ScaleFactorX, 6.0f);
    canvas.in.BackStyle() = 1;
    canvas.host.SetBackColor(0x00FF00);
    canvas.Show(1);
    EXPECT_EQ(canvas.At(15, 30), 0xFF0000u);
    EXPECT_EQ(canvas.At(45, 30), 0x00FF00u);  // transparent, inside the filled area
    EXPECT_EQ(canvas.At(70, 30), 0x0000FFu);  // beyond the scaled image: still canvas
    EXPECT_EQ(canvas.At(92, 30), kUnder);     // transparent, beyond the filled area
    EXPECT_EQ(canvas.At(70, 59), 0x0000FFu);

    // One frame, same control: no canvas, the frame drawn 60 x 60 at the origin.
    Sited single(100, 60);
    ASSERT_EQ(single.Load(Gif({Striped()})), 1);
    ASSERT_EQ(single.in.Canvas().DIB, nullptr);
    single.in.BackStyle() = 1;
    single.host.SetBackColor(0x00FF00);
    single.Show(1);
    EXPECT_EQ(single.At(8, 30), 0xFF0000u);
    EXPECT_EQ(single.At(27, 30), 0x00FF00u);
    EXPECT_EQ(single.At(41, 30), 0x0000FFu);
    EXPECT_EQ(single.At(54, 30), 0x00FF00u);
    EXPECT_EQ(single.At(80, 30), kUnder);
    EXPECT_EQ(single.At(41, 59), 0x0000FFu);
}

TEST(Paint, AStretchInOneDirectionIsScaled) {
    // StretchFill of a 4 x 4 image: a factor of 2 on one side only still
    // stretches, so the frame fills the whole control.
    struct Case {
        const char* name;
        int width, height;
    };
    const Case cases[] = {{"height only", 4, 8}, {"width only", 8, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool withCanvas : {false, true}) {
            SCOPED_TRACE(withCanvas ? "canvas" : "no canvas");
            Sited s(c.width, c.height);
            std::vector<FrameSpec> frames = {Solid(0, 0, 4, 4, 1)};
            if (withCanvas) frames.push_back(Solid(0, 0, 1, 1, 1));
            s.in.StretchFlags() = ucAniGIF::StretchFill;
            ASSERT_EQ(s.Load(Gif(frames)), static_cast<int32_t>(frames.size()));
            s.Show(1);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) EXPECT_EQ(s.At(x, y), 0xFF0000u) << x << "," << y;
        }
    }
}

TEST(Paint, TheBackground) {
    // One 4 x 4 frame, unscaled in 8 x 8, its top-left pixel transparent: the
    // background covers the image's 4 x 4 from the surface's origin.
    constexpr uint32_t kFill = 0x00FF00, kButtonFace = 0xC0C0C0, kInfoBack = 0xFFFFE1, kRed = 0xFF0000;
    struct Pixel {
        int x, y;
        uint32_t value;
    };
    struct Case {
        const char* name;
        int32_t backStyle;
        int32_t backColor;  // 0: the host's own, the button face
        bool windowed;      // shown with a window of its own: the fill is forced
        int32_t offsetX, offsetY;
        std::vector<Pixel> expected;
    };
    const Case cases[] = {
        {"the host's default colour", 1, 0, false, 0, 0, {{0, 0, kButtonFace}, {1, 0, kRed}, {4, 0, kUnder}}},
        {"a system colour", 1, static_cast<int32_t>(0x80000018u), false, 0, 0, {{0, 0, kInfoBack}}},
        {"BackStyle 0", 0, 0x00FF00, false, 0, 0, {{0, 0, kUnder}, {1, 0, kRed}}},
        {"BackStyle 0, a window of its own", 0, 0x00FF00, true, 0, 0, {{0, 0, kFill}, {1, 0, kRed}, {4, 4, kUnder}}},
        // The frame moves by the offsets, the background does not.
        {"offsets", 1, 0x00FF00, false, 3, 2,
         {{0, 0, kFill}, {2, 3, kFill}, {3, 1, kFill}, {3, 2, kFill}, {4, 2, kRed}, {6, 5, kRed}, {4, 1, kUnder},
          {1, 4, kUnder}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sited s(8, 8);
        std::vector<uint8_t> px(16, 1);
        px[0] = 0;
        s.in.StretchFlags() = ucAniGIF::StretchNone;
        ASSERT_EQ(s.Load(Gif({Frame(0, 0, 4, 4, px, 1, 0)})), 1);
        s.control.BackStyle(c.backStyle);
        if (c.backColor) s.host.SetBackColor(c.backColor);
        s.in.OffsetX() = c.offsetX;
        s.in.OffsetY() = c.offsetY;
        s.host.SetWindowed(c.windowed);
        s.host.Fill(kUnder);
        s.host.Show();
        for (const Pixel& p : c.expected) EXPECT_EQ(s.At(p.x, p.y), p.value) << p.x << "," << p.y;
    }
}

TEST(Paint, OffsetsScaleWithTheFrameButNotWithTheCanvas) {
    // OffsetX 10 with factor 2: a frame at Left 0 lands at x = 20 without a
    // canvas, the canvas at x = 10.
    struct Case {
        const char* name;
        std::vector<FrameSpec> frames;
        int firstDrawn;
    };
    const Case cases[] = {
        {"no canvas", {Solid(0, 0, 5, 5, 1)}, 20},
        {"canvas", {Solid(0, 0, 5, 5, 1), Solid(0, 0, 1, 1, 1)}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sited s(40, 10);  // StretchFit: factors min(8, 2) = 2
        ASSERT_EQ(s.Load(Gif(c.frames)), static_cast<int32_t>(c.frames.size()));
        ASSERT_EQ(s.in.GifInfo().ScaleFactorX, 2.0f);
        s.in.OffsetX() = 10;
        s.Show(1);
        EXPECT_EQ(s.At(c.firstDrawn - 1, 5), kUnder);
        EXPECT_EQ(s.At(c.firstDrawn, 5), 0xFF0000u);
    }
}

TEST(Paint, ScaledPaintsUseHalftoneAndGiveTheSurfaceItsModeAndOriginBack) {
    // A black | white image: unscaled, plain copies; stretched, the filter
    // blends the two (a nearest-pixel stretch would not).
    for (bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "unscaled");
        for (bool withCanvas : {false, true}) {
            SCOPED_TRACE(withCanvas ? "canvas" : "no canvas");
            Sited s(scaled ? 8 : 2, 1);
            std::vector<FrameSpec> frames = {Frame(0, 0, 2, 1, {0, 1})};
            if (withCanvas) frames.push_back(Solid(0, 0, 1, 1, 0));
            ASSERT_EQ(s.Load(Gif(frames, {0x000000, 0xFFFFFF})), static_cast<int32_t>(frames.size()));
            s.in.StretchFlags() = ucAniGIF::StretchFill;
            s.host.ResizeTo(s.host.InnerWidth(), 1);  // factors for this size
            const HDC dc = s.host.hDC();
            SetStretchBltMode(dc, COLORONCOLOR);
            SetBrushOrgEx(dc, 3, 4, nullptr);
            s.Show(1);
            EXPECT_EQ(GetStretchBltMode(dc), COLORONCOLOR);
            POINT origin{};
            GetBrushOrgEx(dc, &origin);
            EXPECT_EQ(origin.x, 3);
            EXPECT_EQ(origin.y, 4);
            bool blended = false;
            for (int x = 0; x < s.host.InnerWidth(); ++x) {
                const uint32_t v = s.At(x, 0) & 0xFF;
                blended = blended || (v != 0 && v != 0xFF);
            }
            EXPECT_EQ(blended, scaled);
            EXPECT_EQ(s.At(0, 0), 0x000000u);
            EXPECT_EQ(s.At(s.host.InnerWidth() - 1, 0), 0xFFFFFFu);
        }
    }
}

TEST(Paint, AnOpaqueFrameAfterATransparentOneShowsItsTransparentIndexInColour) {
    // Both frames use the global table; frame 1 blackened its entry 3 for its
    // OR pass, so frame 2 must load the table again.
    Sited s(2, 1);
    ASSERT_EQ(s.Load(Gif({Frame(0, 0, 2, 1, {3, 1}, 2, 3), Frame(0, 0, 2, 1, {3, 3}, 2)})), 2);
    ASSERT_EQ(s.in.Canvas().DIB, nullptr);  // every frame disposal 2: drawn from the strip
    s.Show(1);
    EXPECT_EQ(s.At(0, 0), kUnder);
    EXPECT_EQ(s.At(1, 0), 0xFF0000u);
    s.Show(2);
    EXPECT_EQ(s.At(0, 0), 0x0000FFu);
    EXPECT_EQ(s.At(1, 0), 0x0000FFu);
}

TEST(Paint, ATableLoadChangesOnlyTheEntriesTheTableHas) {
    std::vector<uint32_t> table16 = fixtures::RampTable(16, 9);
    for (int trans : {-1, 2}) {
        SCOPED_TRACE(trans < 0 ? "opaque" : "transparent");
        Sited s(4, 4);
        FrameSpec f = Frame(0, 0, 4, 4, fixtures::Pattern(4, 4, 16), 2, trans);
        ASSERT_EQ(s.Load(Gif({f, f}, table16)), 2);
        std::vector<uint32_t> sentinel(256, 0x112233);
        SetDIBColorTable(s.in.Strip().MemDC, 0, 256, sentinel.data());
        s.in.ColorTables().LoadedTable = -1;
        s.Show(1);
        std::vector<uint32_t> now(256);
        ASSERT_EQ(GetDIBColorTable(s.in.Strip().MemDC, 0, 256, now.data()), 256u);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(now[i], i == trans ? 0u : table16[i]) << i;
        for (int i = 16; i < 256; ++i) EXPECT_EQ(now[i], 0x112233u) << i;
        EXPECT_EQ(s.in.ColorTables().LoadedTable, trans < 0 ? 0 : -1);
        EXPECT_EQ(s.in.ColorTables().Tables(2, 0), table16[2]);  // the stored table never changes
    }
}

TEST(Compose, EveryPassStartsAfreshAtFrameOne) {
    // Frame 1 leaves its left pixel transparent; frame 2 paints it opaque
    // blue and stays. The second pass must show frame 1 as the first did:
    // the canvas black again and the mask all transparent.
    Sited s(2, 1);
    ASSERT_EQ(s.Load(Gif({Frame(0, 0, 2, 1, {0, 1}, 1, 0), Solid(0, 0, 1, 1, 3)})), 2);
    ASSERT_NE(s.in.Canvas().MaskDIB, nullptr);
    std::vector<std::vector<uint32_t>> firstPass;
    for (int pass = 1; pass <= 2; ++pass) {
        for (int32_t frame = 1; frame <= 2; ++frame) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", frame " << frame);
            s.Show(frame);
            const std::vector<uint32_t> shown = {s.At(0, 0), s.At(1, 0)};
            if (pass == 1) {
                firstPass.push_back(shown);
            } else {
                EXPECT_EQ(shown, firstPass[frame - 1]);
            }
        }
    }
    EXPECT_EQ(firstPass[0], (std::vector<uint32_t>{kUnder, 0xFF0000}));
    EXPECT_EQ(firstPass[1], (std::vector<uint32_t>{0x0000FF, 0xFF0000}));
}

TEST(Compose, DisposalThreeGivesBackEveryColumnItCovered) {
    // A 32-column frame at Left 7 spans mask bytes 0 to 4, sharing the first
    // and the last with pixels it does not cover.
    std::vector<uint8_t> px(48 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (i % 3 == 0) ? 0 : static_cast<uint8_t>(1 + i % 5);
    Sited s(48, 3);
    ASSERT_EQ(s.Load(Gif({Frame(0, 0, 48, 3, px, 1, 0), Solid(7, 0, 32, 3, 6, 3), Solid(0, 0, 1, 1, 4)})), 3);
    ASSERT_NE(s.in.Canvas().MaskDIB, nullptr);
    s.Show(1);
    const std::vector<uint8_t> canvas = s.CanvasBytes(), mask = s.MaskBytes();
    s.Show(2);
    EXPECT_EQ(s.At(7, 1), 0xFF00FFu);   // shown while it is current
    EXPECT_EQ(s.At(38, 1), 0xFF00FFu);
    EXPECT_EQ(s.CanvasBytes(), canvas);  // and gone afterwards, to the bit
    EXPECT_EQ(s.MaskBytes(), mask);
}

TEST(Compose, DisposalTwoLeavesBlackAndTransparentAndARepaintShowsIt) {
    Sited s(4, 4);
    ASSERT_EQ(s.Load(Gif({Solid(0, 0, 4, 4, 1), Frame(1, 1, 2, 2, {0, 3, 3, 3}, 2, 0), Solid(0, 0, 1, 1, 2)})), 3);
    ASSERT_NE(s.in.Canvas().MaskDIB, nullptr);
    s.Show(1);
    s.Show(2);
    EXPECT_EQ(s.At(1, 1), 0xFF0000u);  // frame 1 under frame 2's transparent pixel
    EXPECT_EQ(s.At(2, 1), 0x0000FFu);
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 2; ++x) EXPECT_EQ(s.MaskBit(x, y), 1);
    EXPECT_EQ(s.MaskBit(0, 0), 0);
    s.Show(2);  // the repaint: the frame's transparent pixel now shows what lies under the control
    EXPECT_EQ(s.At(1, 1), kUnder);
    EXPECT_EQ(s.At(2, 1), 0x0000FFu);
    EXPECT_EQ(s.At(0, 0), 0xFF0000u);
}

TEST(Paint, EarlierFramesStayAndTheBackgroundShowsOnlyWhereTheMaskIsTransparent) {
    Sited s(4, 4);
    ASSERT_EQ(s.Load(Gif({Frame(0, 0, 4, 1, {1, 0, 1, 1}, 1, 0), Solid(3, 3, 1, 1, 3)})), 2);
    s.in.BackStyle() = 1;
    s.host.SetBackColor(0x00FFFF);  // OLE colour: yellow
    s.Show(1);
    s.Show(2);
    EXPECT_EQ(s.At(0, 0), 0xFF0000u);  // frame 1, outside frame 2
    EXPECT_EQ(s.At(1, 0), 0xFFFF00u);  // transparent: the background
    EXPECT_EQ(s.At(0, 2), 0xFFFF00u);  // nothing composed there yet
    EXPECT_EQ(s.At(3, 3), 0x0000FFu);
}

TEST(Paint, CanvasWithoutMaskIsOpaqueAndBlackWhereNothingWasComposed) {
    Sited s(4, 4);
    ASSERT_EQ(s.Load(Gif({Solid(2, 2, 2, 2, 1), Solid(0, 0, 1, 1, 2)})), 2);
    ASSERT_NE(s.in.Canvas().DIB, nullptr);
    ASSERT_EQ(s.in.Canvas().MaskDIB, nullptr);
    s.Show(1);
    EXPECT_EQ(s.At(0, 0), 0x000000u);
    EXPECT_EQ(s.At(3, 3), 0xFF0000u);
    s.Show(2);
    EXPECT_EQ(s.At(0, 0), 0x00FF00u);
    EXPECT_EQ(s.At(3, 3), 0xFF0000u);
}

TEST(Paint, UnsetScaleFactors) {
    // Factors still 0: the frame's rectangle is empty and nothing is drawn;
    // the canvas, which ignores the factors, is stretched over the control.
    for (bool withCanvas : {false, true}) {
        SCOPED_TRACE(withCanvas ? "canvas" : "no canvas");
        Sited s(6, 4);
        std::vector<FrameSpec> frames = {Solid(0, 0, 3, 2, 1)};
        if (withCanvas) frames.push_back(Solid(0, 0, 1, 1, 1));
        ASSERT_EQ(s.Load(Gif(frames)), static_cast<int32_t>(frames.size()));
        s.in.GifInfo().ScaleFactorX = s.in.GifInfo().ScaleFactorY = 0.0f;
        s.in.BackStyle() = 1;
        s.Show(1);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_EQ(s.At(x, y), withCanvas ? 0xFF0000u : kUnder) << x << "," << y;
    }
}

TEST(Paint, UnstretchedCanvasPassStopsAtTheCanvasEdge) {
    Sited s(6, 4);
    ASSERT_EQ(s.Load(Gif({Solid(0, 0, 3, 2, 1), Solid(0, 0, 1, 1, 1)})), 2);
    s.in.StretchFlags() = ucAniGIF::StretchNone;
    s.host.ResizeTo(6, 4);
    s.Show(1);
    EXPECT_EQ(s.At(2, 1), 0xFF0000u);
    EXPECT_EQ(s.At(3, 1), kUnder);
    EXPECT_EQ(s.At(2, 2), kUnder);
}

TEST(Paint, CoordinatesBeyond32BitsSkipThePaint) {
    struct Case {
        const char* name;
        bool withCanvas;
        int32_t offsetX;
        float factor;
    };
    const Case cases[] = {
        {"offset plus Left", false, INT32_MAX, 1.0f},
        {"scaled offset", false, INT32_MAX / 2, 4.0f},
        {"background of a huge factor", true, 0, 1e10f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sited s(4, 4);
        // With a canvas, frame 2 (disposal 2 over frame 1) would change it.
        std::vector<FrameSpec> frames = {Solid(1, 0, 3, 3, 1)};
        if (c.withCanvas) frames.push_back(Solid(1, 0, 1, 1, 3, 2));
        const int32_t frame = static_cast<int32_t>(frames.size());
        ASSERT_EQ(s.Load(Gif(frames)), frame);
        s.in.OffsetX() = c.offsetX;
        s.in.GifInfo().ScaleFactorX = s.in.GifInfo().ScaleFactorY = c.factor;
        s.in.BackStyle() = 1;
        std::vector<uint8_t> canvas;
        if (c.withCanvas) canvas = s.CanvasBytes();
        EXPECT_NO_THROW(s.Show(frame));
        EXPECT_FALSE(s.in.DrawFrame(frame, s.host.hDC()));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(s.At(x, y), kUnder);
        if (c.withCanvas) {
            EXPECT_EQ(s.CanvasBytes(), canvas);  // not half composed
        }
    }
}

TEST(Paint, DesignTimeDrawsTheDottedOutlineOverTheFrame) {
    const uint32_t frame = GetSysColor(COLOR_WINDOWFRAME);
    const uint32_t ink = (GetRValue(frame) << 16) | (GetGValue(frame) << 8) | GetBValue(frame);
    for (Mode mode : {Mode::RunTime, Mode::DesignTime}) {
        SCOPED_TRACE(mode == Mode::RunTime ? "run time" : "design time");
        Sited s(10, 6, mode);
        s.Show(0);  // nothing loaded
        const bool design = mode == Mode::DesignTime;
        EXPECT_EQ(s.At(0, 0), design ? ink : kUnder);
        EXPECT_EQ(s.At(1, 0), kUnder);  // dotted
        EXPECT_EQ(s.At(2, 0), design ? ink : kUnder);
        EXPECT_EQ(s.At(5, 3), kUnder);  // no fill of its own
    }
    Sited s(10, 6, Mode::DesignTime);
    ASSERT_EQ(s.Load(Gif({Solid(0, 0, 10, 6, 1)})), 1);
    s.Show(1);
    EXPECT_EQ(s.At(0, 0), ink);
    EXPECT_EQ(s.At(1, 0), 0xFF0000u);
    EXPECT_EQ(s.At(5, 3), 0xFF0000u);
}

}  // namespace
