// The frame decoder: every frame reaches the 8-bit frame strip as its own
// colour indices, exactly as giflib decodes them from the source stream, and
// the canvas and mask are made where the frames need them.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "host/testhost.h"
#include "support/gif_fixtures.h"
#include "support/hostile_gifs.h"
#include "support/inspector.h"
#include "support/lzw_reference.h"
#include "support/playback_rig.h"
#include "support/recording_events.h"

namespace {

using fixtures::Bytes;
using fixtures::FrameSpec;
using fixtures::GifSpec;
using Mode = host::TestHost::Mode;

FrameSpec Frame(int width, int height, int left = 0, int top = 0, int colors = 16) {
    FrameSpec f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.pixels = fixtures::Pattern(width, height, colors, width + 3 * height);
    f.disposal = 1;
    f.delayCs = 4;
    return f;
}

FrameSpec Transparent(FrameSpec f, int index) {
    f.transIndex = index;
    return f;
}

FrameSpec Disposal(FrameSpec f, int disposal) {
    f.disposal = disposal;
    return f;
}

GifSpec Spec(std::vector<FrameSpec> frames) {
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(16);
    spec.frames = std::move(frames);
    return spec;
}

struct Sited {
    host::TestHost host;
    ucAniGIF& control;
    ucAniGIFInspector in;
    explicit Sited(Mode mode = Mode::RunTime) : control(host.Create<ucAniGIF>()), in(control) {
        host.SetMode(mode);
        in.DelayAnimation() = 0;  // every frame decoded within the load
    }
};

// Every cell of the strip against giflib's decoding of the same stream:
// cells side by side in frame order, each frame in the top rows of its cell,
// the rows below it 0. `decoded` lists the frames that must have reached the strip.
void ExpectStripMatches(ucAniGIFInspector& in, const Bytes& source, const std::vector<bool>& decoded) {
    const fixtures::DecodedGif reference = fixtures::DecodeGif(source);
    const int32_t n = in.FrameCount();
    ASSERT_EQ(reference.images.size(), static_cast<size_t>(n));
    const gdi::BitmapView strip = in.StripView();
    ASSERT_NE(strip.bits, nullptr);
    EXPECT_EQ(strip.bpp, 8);
    int32_t x = 0, height = 0;
    for (const auto& im : reference.images) height = std::max(height, im.height);
    for (int32_t i = 1; i <= n; ++i) {
        const fixtures::DecodedImage& im = reference.images[static_cast<size_t>(i - 1)];
        const GifFrame& f = in.Frames()(i);
        ASSERT_EQ(f.Offset, x) << "cell of frame " << i;
        int mismatches = 0;
        for (int y = 0; y < height; ++y) {
            for (int cx = 0; cx < im.width; ++cx) {
                const bool inside = y < im.height && decoded[static_cast<size_t>(i - 1)];
                const uint8_t want = inside ? im.pixels[static_cast<size_t>(y) * im.width + cx] : 0;
                const uint8_t got = strip.Row(y)[x + cx];
                if (got != want && ++mismatches <= 5)
                    ADD_FAILURE() << "frame " << i << " at " << cx << "," << y << ": " << int(got)
                                  << " != " << int(want);
            }
        }
        EXPECT_EQ(mismatches, 0) << "frame " << i;
        x += im.width;
    }
    EXPECT_EQ(strip.width, x);
    EXPECT_EQ(strip.height, height);
}

TEST(DecodeFrames, StripCellsHoldTheIndicesGiflibDecodes) {
    FrameSpec local4 = Frame(7, 13, 5, 3, 4);
    local4.localTable = fixtures::RampTable(4, 3);
    local4.interlace = true;
    FrameSpec local256 = Transparent(Frame(16, 16, 2, 2, 256), 5);
    local256.localTable = fixtures::RampTable(256, 5);
    FrameSpec noGce = Frame(1, 1);
    noGce.gce = false;
    FrameSpec interlacedTransparent = Transparent(Frame(9, 20, 0, 1, 2), 1);
    interlacedTransparent.localTable = fixtures::RampTable(2, 7);
    interlacedTransparent.interlace = true;
    const Bytes source = fixtures::EncodeGif(
        Spec({Frame(20, 10), local4, local256, noGce, interlacedTransparent, Disposal(Frame(3, 2, 17, 8), 3)}));

    for (Mode mode : {Mode::RunTime, Mode::DesignTime}) {
        SCOPED_TRACE(mode == Mode::RunTime ? "run time" : "design time");
        Sited s(mode);
        ASSERT_EQ(s.in.Load(source), 6);
        if (mode == Mode::RunTime) {
            ExpectStripMatches(s.in, source, std::vector<bool>(6, true));
        } else {
            // Only frame 1, in a strip of its own size.
            const fixtures::DecodedGif reference = fixtures::DecodeGif(source);
            const gdi::BitmapView strip = s.in.StripView();
            ASSERT_EQ(strip.width, 20);
            ASSERT_EQ(strip.height, 10);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 20; ++x)
                    ASSERT_EQ(strip.Row(y)[x], reference.images[0].pixels[static_cast<size_t>(y) * 20 + x]);
        }
        EXPECT_EQ(s.in.CurrentFrame(), 1);
        // The stream's own colour tables stay as they were; the loader only saw identity tables.
        EXPECT_EQ(s.in.ColorTables().Tables(3, 1), fixtures::RampTable(4, 3)[3]);
        EXPECT_EQ(s.in.ColorTables().Tables(255, 2), fixtures::RampTable(256, 5)[255]);
        EXPECT_EQ(s.in.Frames()(3).Transparent, 1);
        EXPECT_EQ(s.in.Frames()(3).TransIndex, 5);
    }
}

// A frame whose data the loader rejects keeps an empty cell; the frames after
// it still land at their own x.
TEST(DecodeFrames, ARejectedFrameLeavesItsCellEmpty) {
    const Bytes good = fixtures::EncodeGif(Spec({Frame(6, 4), Frame(5, 7), Frame(8, 3)}));
    Bytes bad = good;
    const size_t second = fixtures::WalkBlocks(bad).images.at(1);
    bad[second + 10] = 12;  // an LZW minimum code size no decoder accepts

    Sited s;
    ASSERT_EQ(s.in.Load(bad), 3);
    ExpectStripMatches(s.in, good, {true, false, true});
}

// A stream that ends inside its image data shows, through the control,
// exactly the rows that the bytes present decode whole (in the order the
// data hold them, interlaced or not), every other row in colour 0: never a
// pixel decoded from what follows the cut. Every cut of the image data, for
// several LZW minimum code sizes, with long and short sub-blocks.
TEST(DecodeFrames, ACutInTheImageDataShowsOnlyTheRowsItsBytesDecode) {
    struct Case {
        int width, height, colours;  // colours: the table's size, which sets the minimum code size
        bool interlace;
        size_t subBlock;  // data bytes in each sub-block
    };
    const Case cases[] = {
        {37, 23, 256, false, 255}, {37, 23, 256, true, 7}, {19, 13, 32, false, 7}, {19, 13, 32, true, 255},
        {12, 9, 4, false, 255},    {12, 9, 4, true, 7},    {1, 1, 4, false, 255},  {30, 2, 256, false, 7},
    };
    for (const Case& c : cases) {
        FrameSpec f = Frame(c.width, c.height, 0, 0, c.colours - 1);
        for (uint8_t& px : f.pixels) ++px;  // no index 0, so that rows not decoded stand out
        f.interlace = c.interlace;
        f.gce = false;
        GifSpec spec;
        spec.globalTable = fixtures::RampTable(c.colours, 9);
        spec.frames = {f};
        const Bytes encoded = fixtures::EncodeGif(spec);
        const size_t codeSize = fixtures::WalkBlocks(encoded).images.at(0) + 10;
        // The image data again, in sub-blocks of c.subBlock bytes; no trailer.
        Bytes gif(encoded.begin(), encoded.begin() + static_cast<ptrdiff_t>(codeSize + 1));
        const Bytes data = hostile::SubBlocks(fixtures::ImageDataBytes(encoded, codeSize), c.subBlock);
        gif.insert(gif.end(), data.begin(), data.end());
        const std::vector<int> order = fixtures::RowsInDataOrder(c.height, c.interlace);

        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", minimum code size " << int(gif[codeSize])
                                        << (c.interlace ? ", interlaced" : "") << ", sub-blocks of " << c.subBlock);
        ASSERT_EQ(fixtures::DecodeImageData(gif, codeSize).size(), f.pixels.size()) << "the reference reads it all";
        // Cut after the code size byte, after each byte of data, and after the terminator.
        for (size_t cut = codeSize + 1; cut <= gif.size(); ++cut) {
            const Bytes cutGif(gif.begin(), gif.begin() + static_cast<ptrdiff_t>(cut));
            const size_t whole = std::min(fixtures::DecodeImageData(cutGif, codeSize).size() / c.width, order.size());
            rig::Sited s(Mode::RunTime, c.width, c.height);
            s.control.Stretch(ucAniGIF::StretchNone);
            ASSERT_EQ(rig::LoadArray(s.control, cutGif), vb::True) << "cut after " << cut << " bytes";
            s.host.Paint();
            int wrong = 0;
            for (size_t i = 0; i < order.size(); ++i)
                for (int x = 0; x < c.width; ++x) {
                    const int y = order[i];
                    const uint8_t index = i < whole ? f.pixels[static_cast<size_t>(y) * c.width + x] : 0;
                    if (s.host.Pixel(x, y) != spec.globalTable[index] && wrong++ == 0)
                        ADD_FAILURE() << "cut after " << cut - codeSize - 1 << " bytes of sub-blocks (" << whole
                                      << " rows whole): pixel " << x << "," << y << " is " << std::hex
                                      << s.host.Pixel(x, y) << ", not index " << std::dec << int(index);
                }
            if (wrong) break;  // one cut is enough to show the fault
        }
    }
}

// What a viewer shows after frames 1 to `upTo` of `spec` over a background
// of `background` (0xRRGGBB): each frame's opaque pixels over those before
// it (for frames that dispose of nothing, as here), the background where no
// frame has drawn. Pixels as giflib decoded them (`reference`).
std::vector<uint32_t> Composed(const GifSpec& spec, const fixtures::DecodedGif& reference, int width, int height,
                               size_t upTo, uint32_t background) {
    std::vector<uint32_t> shown(static_cast<size_t>(width) * height, background);
    for (size_t i = 0; i < upTo; ++i) {
        const FrameSpec& f = spec.frames[i];
        const fixtures::DecodedImage& im = reference.images.at(i);
        const std::vector<uint32_t>& table = f.localTable.empty() ? spec.globalTable : f.localTable;
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                const uint8_t index = im.pixels[static_cast<size_t>(y) * im.width + x];
                if (index != f.transIndex) shown[static_cast<size_t>(im.top + y) * width + im.left + x] = table[index];
            }
    }
    return shown;
}

// Loads `spec` through the control as a container does (a byte array), on a
// host of the image's size, unstretched, with an opaque background of
// `background` (0xRRGGBB), and plays it on the test's clock through two
// passes: after the load and after every tick the control shows what a
// viewer shows. Then every frame's cell of the strip holds the frame.
void ExpectPlayedAsAViewerShowsIt(const GifSpec& spec, int width, int height, uint32_t background) {
    const Bytes source = fixtures::EncodeGif(spec);
    const fixtures::DecodedGif reference = fixtures::DecodeGif(source);
    rig::ManualTime time;
    rig::Sited s(Mode::RunTime, width, height);
    ucAniGIF& control = s.control;
    control.Stretch(ucAniGIF::StretchNone);
    control.DelayAnimation(0);
    control.BackStyle(1);
    control.BackColor(static_cast<int32_t>((background & 0xFF) << 16 | (background & 0xFF00) | background >> 16));
    ASSERT_EQ(rig::LoadArray(control, source), vb::True);
    const size_t n = spec.frames.size();
    for (size_t shown = 0; shown < 2 * n; ++shown) {
        const size_t frame = shown % n + 1;
        SCOPED_TRACE(testing::Message() << "pass " << shown / n + 1 << ", frame " << frame);
        if (shown > 0) {
            ASSERT_GT(time.NextTick(), 0);
        }
        ASSERT_EQ(control.CurrentFrame(), static_cast<int32_t>(frame));
        const std::vector<uint32_t> expected = Composed(spec, reference, width, height, frame, background);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t want = expected[static_cast<size_t>(y) * width + x];
                if (s.host.Pixel(x, y) != want && wrong++ == 0)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << std::showbase
                                  << s.host.Pixel(x, y) << ", not " << want;
            }
        EXPECT_EQ(wrong, 0) << "pixels wrong";
    }
    ExpectStripMatches(s.in, source, std::vector<bool>(n, true));
}

// A frame's place travels in 16-bit fields: frames at 256 pixels or more
// from the image's corner land there, and their cells hold them whole.
TEST(DecodeFrames, FramesFarFromTheCornerShowWhereTheyStand) {
    struct Place {
        int left, top, width, height;
    };
    const Place places[] = {{270, 0, 30, 30}, {0, 270, 30, 30}, {270, 270, 30, 30}, {256, 256, 44, 44}};
    GifSpec spec = Spec({Frame(300, 300)});
    for (size_t i = 0; i < std::size(places); ++i) {
        const Place& p = places[i];
        FrameSpec f = Frame(p.width, p.height, p.left, p.top);
        f.pixels = fixtures::Pattern(p.width, p.height, 15, static_cast<int>(i) * 5 + 1);
        for (uint8_t& px : f.pixels) ++px;  // no index 0, which a frame the loader placed off its screen shows
        spec.frames.push_back(f);
    }
    ExpectPlayedAsAViewerShowsIt(spec, 300, 300, 0x000000);
}

// Where frame 1 leaves part of the image uncovered and a later frame is
// transparent, the uncovered part shows the background (through the mask),
// after the load and on every later frame: frame 1 as wide as the image but
// shorter, as tall but narrower, or both.
TEST(DecodeFrames, WhatFrameOneLeavesUncoveredShowsTheBackground) {
    struct Case {
        const char* name;
        FrameSpec first, transparent;
    };
    auto opaque = [](int left, int top, int width, int height) { return Frame(width, height, left, top, 3); };
    auto transparent = [](int left, int top, int width, int height) {
        FrameSpec f = Frame(width, height, left, top, 3);
        for (size_t i = 0; i < f.pixels.size(); i += 2) f.pixels[i] = 3;  // every other pixel shows through
        return Transparent(f, 3);
    };
    const Case cases[] = {
        {"shorter", opaque(0, 0, 10, 5), transparent(0, 5, 10, 5)},
        {"narrower", opaque(0, 0, 5, 10), transparent(5, 0, 5, 10)},
        {"narrower and shorter", opaque(0, 0, 5, 5), transparent(5, 5, 5, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifSpec spec;
        spec.globalTable = {0xC00000, 0x00C000, 0x0000C0, 0xC0C000};
        spec.frames = {c.first, c.transparent, opaque(1, 1, 2, 2)};
        ExpectPlayedAsAViewerShowsIt(spec, 10, 10, 0x40A0E0);
    }
}

struct LayoutCase {
    std::string name;
    Mode mode;
    std::vector<FrameSpec> frames;
    bool canvas, mask, maskPalette;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class CanvasDecision : public testing::TestWithParam<LayoutCase> {};

TEST_P(CanvasDecision, FollowsTheFrames) {
    const LayoutCase& c = GetParam();
    Sited s(c.mode);
    const Bytes source = fixtures::EncodeGif(Spec(c.frames));
    ASSERT_EQ(s.in.Load(source), static_cast<int32_t>(c.frames.size()));

    EXPECT_EQ(s.in.Canvas().DIB != nullptr, c.canvas);
    EXPECT_EQ(s.in.Canvas().MemDC != nullptr, c.canvas);
    EXPECT_EQ(s.in.Canvas().MaskDIB != nullptr, c.mask);
    EXPECT_EQ(!s.in.MaskPal().IsEmpty(), c.maskPalette);
    if (c.maskPalette) {
        EXPECT_EQ(s.in.MaskPal().LBound(), 0);
        EXPECT_EQ(s.in.MaskPal().UBound(), 255);
    }
    if (c.canvas) {
        gdi::BitmapView canvas;
        ASSERT_TRUE(gdi::ViewOfBitmap(s.in.Canvas().DIB, &canvas));
        EXPECT_EQ(canvas.bpp, 24);
        EXPECT_EQ(canvas.width, s.in.GifInfo().Width);
        EXPECT_EQ(canvas.height, s.in.GifInfo().Height);
        EXPECT_FALSE(canvas.topDown);
        EXPECT_EQ(gdi::CurrentBitmap(s.in.Canvas().MemDC), s.in.Canvas().DIB);
    }
    if (c.mask) {
        gdi::BitmapView mask;
        ASSERT_TRUE(gdi::ViewOfBitmap(s.in.Canvas().MaskDIB, &mask));
        EXPECT_EQ(mask.bpp, 1);
        EXPECT_EQ(mask.width, s.in.GifInfo().Width);
        EXPECT_EQ(mask.height, s.in.GifInfo().Height);
        ASSERT_EQ(mask.colorCount, 2);
        EXPECT_EQ(mask.colors[0].rgbRed + mask.colors[0].rgbGreen + mask.colors[0].rgbBlue, 0);
        EXPECT_EQ(mask.colors[1].rgbRed & mask.colors[1].rgbGreen & mask.colors[1].rgbBlue, 255);
    }
    // The strip: every frame side by side, or frame 1 alone.
    const gdi::BitmapView strip = s.in.StripView();
    const bool alone = c.mode == Mode::DesignTime || c.frames.size() == 1;
    int width = 0, height = 0;
    for (const FrameSpec& f : c.frames) {
        width += f.width;
        height = std::max(height, f.height);
    }
    EXPECT_EQ(strip.width, alone ? c.frames[0].width : width);
    EXPECT_EQ(strip.height, alone ? c.frames[0].height : height);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CanvasDecision,
    testing::Values(
        LayoutCase{"AllDisposal2",
                   Mode::RunTime,
                   {Disposal(Frame(8, 8), 2), Disposal(Frame(4, 4, 2, 2), 2)},
                   false,
                   false,
                   false},
        LayoutCase{"AllDisposal2Transparent",
                   Mode::RunTime,
                   {Disposal(Transparent(Frame(8, 8), 1), 2), Disposal(Frame(4, 4), 2)},
                   false,
                   false,
                   true},
        LayoutCase{"Opaque", Mode::RunTime, {Frame(8, 8), Frame(4, 4, 1, 1)}, true, false, false},
        LayoutCase{
            "TransparentFirstFrame", Mode::RunTime, {Transparent(Frame(8, 8), 2), Frame(8, 8)}, true, true, true},
        LayoutCase{"LaterTransparentOverAFullFirstFrame",
                   Mode::RunTime,
                   {Frame(8, 8), Transparent(Frame(4, 4, 2, 2), 3)},
                   true,
                   false,
                   true},
        LayoutCase{"LaterTransparentOverASmallFirstFrame",
                   Mode::RunTime,
                   {Frame(4, 4), Transparent(Frame(8, 8), 3)},
                   true,
                   true,
                   true},
        LayoutCase{"RestoreToPrevious", Mode::RunTime, {Frame(8, 8), Disposal(Frame(4, 4), 3)}, true, true, true},
        LayoutCase{"SomeDisposal2", Mode::RunTime, {Disposal(Frame(8, 8), 2), Frame(8, 8)}, true, true, true},
        LayoutCase{"DesignTime", Mode::DesignTime, {Transparent(Frame(8, 8), 2), Frame(5, 9)}, false, false, true},
        LayoutCase{"SingleFrame", Mode::RunTime, {Disposal(Frame(8, 8), 3)}, false, false, false},
        LayoutCase{"SingleTransparentFrame", Mode::RunTime, {Transparent(Frame(8, 8), 0)}, false, false, true}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

}  // namespace
