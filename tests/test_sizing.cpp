// Scaling, sizing and mirroring: the scale factors and the size asked for in
// each Stretch mode, the resize request with its guard and extender fallback,
// and the in-place flips of the frames, the canvas and the mask.
#include <gtest/gtest.h>

#include <vector>

#include "host/testhost.h"
#include "support/gif_fixtures.h"
#include "support/inspector.h"

namespace {

using fixtures::Bytes;
using fixtures::FrameSpec;
using fixtures::GifSpec;

// A short name for the AutoSize bit, which is OR-ed onto a Stretch mode.
constexpr int32_t Auto = ucAniGIF::AutoSizeFlag;

// The pixels are a width x height pattern of indices into a 16-colour table, and salt varies it so
// that frames differ. A flip or a move then shows in the cell, canvas and mask comparisons.
FrameSpec Frame(int left, int top, int width, int height, int disposal = 1, int transIndex = -1, int salt = 0) {
    FrameSpec f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.pixels = fixtures::Pattern(width, height, 16, salt);
    f.disposal = disposal;
    f.transIndex = transIndex;
    return f;
}

// Every test image shares the same 16-entry ramp global table, and only the frames vary.
Bytes Gif(std::vector<FrameSpec> frames) {
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(16);
    spec.frames = std::move(frames);
    return fixtures::EncodeGif(spec);
}

// Wraps a control created by TestHost with the given inner size in pixels. DelayAnimation is set
// to 0 before any load.
struct Sited {
    host::TestHost host;
    ucAniGIF& control;
    ucAniGIFInspector in;
    Sited(int width, int height) : host(width, height), control(host.Create<ucAniGIF>()), in(control) {
        in.DelayAnimation() = 0;
    }
    // The stretch flags are set before the load because the load sizes the control by them.
    // Clearing the host's records afterwards means the size requests and repaints a test counts
    // come only from what it does next.
    int32_t Load(const Bytes& gif, int32_t stretchFlags) {
        in.StretchFlags() = stretchFlags;
        const int32_t n = in.Load(gif);
        in.SetAnimationTimer(false, false);
        host.ClearRecords();
        return n;
    }
};

TEST(CalcScale, FactorsAndSizeByStretchMode) {
    // Each case holds the container's inner size cw x ch, the image size W x H, the expected
    // factors and the size CalcScale writes out.
    struct Case {
        const char* name;
        int32_t flags;
        int cw, ch, W, H;
        float fx, fy;
        int32_t outW, outH;
    };
    // Fit takes the smaller of 1000 / 100 = 10 and 500 / 100 = 5 for both axes. With AutoSize the
    // size becomes 100 x 5 = 500 square, and without it the container's 1000 x 500 is kept. Fill
    // scales each axis on its own, Shrink is Fit held to at most 1, and None and Actual keep 1.
    const Case cases[] = {
        {"Fit, AutoSize", ucAniGIF::StretchFit | Auto, 1000, 500, 100, 100, 5, 5, 500, 500},
        {"Fit", ucAniGIF::StretchFit, 1000, 500, 100, 100, 5, 5, 1000, 500},
        {"Fit, the height the smaller", ucAniGIF::StretchFit, 500, 1000, 100, 100, 5, 5, 500, 1000},
        {"Fill, AutoSize", ucAniGIF::StretchFill | Auto, 1000, 500, 100, 100, 10, 5, 1000, 500},
        {"Fill", ucAniGIF::StretchFill, 30, 50, 100, 100, 0.3f, 0.5f, 30, 50},
        {"Shrink, AutoSize, both above 1", ucAniGIF::StretchShrink | Auto, 1000, 500, 100, 100, 1, 1, 100, 100},
        {"Shrink, one below 1", ucAniGIF::StretchShrink, 50, 400, 100, 100, 0.5f, 0.5f, 50, 400},
        {"Shrink, fx exactly 1", ucAniGIF::StretchShrink | Auto, 100, 300, 100, 100, 1, 1, 100, 100},
        {"None", ucAniGIF::StretchNone, 1000, 500, 100, 100, 1, 1, 1000, 500},
        {"None, AutoSize", ucAniGIF::StretchNone | Auto, 1000, 500, 100, 100, 1, 1, 1000, 500},
        {"Actual", ucAniGIF::StretchActual, 1000, 500, 100, 70, 1, 1, 100, 70},
        {"Actual, AutoSize", ucAniGIF::StretchActual | Auto, 1000, 500, 100, 70, 1, 1, 100, 70},
        {"7 as Fit", 7, 1000, 500, 100, 100, 5, 5, 1000, 500},
        {"15 as Fit with AutoSize", 15, 1000, 500, 100, 100, 5, 5, 500, 500},
        {"12 as Actual with AutoSize", 12, 1000, 500, 100, 70, 1, 1, 100, 70},
        {"zero inner width", ucAniGIF::StretchFit | Auto, 0, 500, 100, 100, 0, 0, 0, 0},
        // nearest: halves go to the even neighbour (0.25 x 2 and 0.75 x 2).
        {"half down to even", ucAniGIF::StretchFit | Auto, 10, 1, 2, 4, 0.25f, 0.25f, 0, 1},
        {"half up to even", ucAniGIF::StretchFit | Auto, 10, 3, 2, 4, 0.75f, 0.75f, 2, 3},
        // Single precision: 1000 / 3 is held as 333.33334.
        {"single precision", ucAniGIF::StretchFill | Auto, 1000, 1000, 3, 7, 1000.0f / 3, 1000.0f / 7, 1000, 1000},
        // An image without area: nothing to scale, the size kept.
        {"zero image width", ucAniGIF::StretchFit | Auto, 40, 30, 0, 10, 1, 1, 40, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sited s(c.cw, c.ch);
        s.in.CurrentFrame() = 1;  // all that CalcScale asks of a load
        s.in.GifInfo().Width = c.W;
        s.in.GifInfo().Height = c.H;
        s.in.StretchFlags() = c.flags;
        // -1 marks outputs the call never wrote.
        int32_t w = -1, h = -1;
        s.in.CalcScale(w, h);
        // Exact float equality holds because the expected values are the same single-precision
        // quotients, as in 1000.0f / 3.
        EXPECT_EQ(s.in.GifInfo().ScaleFactorX, c.fx);
        EXPECT_EQ(s.in.GifInfo().ScaleFactorY, c.fy);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
    }
}

// With CurrentFrame left at its default, CalcScale returns before touching its outputs or the
// factors. The -1, -2 and 3.0 sentinels show that nothing was written.
TEST(CalcScale, NothingLoadedChangesNothing) {
    Sited s(100, 100);
    s.in.GifInfo().ScaleFactorX = 3.0f;
    int32_t w = -1, h = -2;
    s.in.CalcScale(w, h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -2);
    EXPECT_EQ(s.in.GifInfo().ScaleFactorX, 3.0f);
}

TEST(Resize, AsksForTheSizeOnceAndOnlyRepaintsWhenItFits) {
    // A 10 x 10 image in 100 x 50 pixels at 15 twips to the pixel.
    struct Case {
        const char* name;
        int32_t flags;
        int askW, askH;  // 0: no request, a repaint instead
    };
    // A 10 x 10 image sits in 100 x 50. Fit with AutoSize scales by min(10, 5) = 5 and asks for 50
    // x 50, and Shrink caps the factor at 1 and asks for 10 x 10. Fill with AutoSize would ask for
    // 100 x 50, the size it already has, so it only repaints. Actual asks for its image size even
    // without AutoSize.
    const Case cases[] = {
        {"Fit, AutoSize", ucAniGIF::StretchFit | Auto, 50, 50},
        {"Shrink, AutoSize", ucAniGIF::StretchShrink | Auto, 10, 10},
        {"Fill, AutoSize: the size it has", ucAniGIF::StretchFill | Auto, 0, 0},
        {"Fit", ucAniGIF::StretchFit, 0, 0},
        {"None, AutoSize", ucAniGIF::StretchNone | Auto, 0, 0},
        {"Actual", ucAniGIF::StretchActual, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sited s(100, 50);
        // The load runs under Fit and the mode is switched afterwards, so only UserControl_Resize
        // applies the case's mode.
        ASSERT_EQ(s.Load(Gif({Frame(0, 0, 10, 10)}), ucAniGIF::StretchFit), 1);
        s.in.StretchFlags() = c.flags;
        s.control.UserControl_Resize();
        if (c.askW == 0) {
            EXPECT_TRUE(s.host.SizeRequests().empty());
            EXPECT_EQ(s.host.RefreshCount(), 1);
            continue;
        }
        // One request: the resize notification it raises is turned away, and
        // no repaint follows the change of size.
        ASSERT_EQ(s.host.SizeRequests().size(), 1u);
        // Requests are in twips, so 50 pixels ask for 50 x 15 = 750.
        EXPECT_EQ(s.host.SizeRequests()[0].width, c.askW * 15.0f);
        EXPECT_EQ(s.host.SizeRequests()[0].height, c.askH * 15.0f);
        EXPECT_EQ(s.host.RefreshCount(), 0);
        EXPECT_TRUE(s.host.ExtenderSets().empty());
        EXPECT_EQ(s.host.InnerWidth(), c.askW);
        // The guard that turned the nested resize away is down once the request returns.
        EXPECT_FALSE(s.in.Resizing());
        // The container's next resize finds the size right and only repaints.
        s.host.ResizeTo(c.askW, c.askH);
        EXPECT_EQ(s.host.SizeRequests().size(), 1u);
        EXPECT_EQ(s.host.RefreshCount(), 1);
    }
}

TEST(Resize, ARequestThatMissesEitherSideFallsBackToTheExtender) {
    // A 10 x 10 image at StretchActual in 100 x 50: the control asks for 10 x 10.
    using Policy = host::TestHost::SizePolicy;
    struct Case {
        const char* name;
        Policy policy;
        bool applied, raises;
        int width, height;  // what the control ends with
    };
    // The control asks for 10 x 10 pixels, which is 150 x 150 twips. On a miss it sets Width and
    // then Height through the extender, and whether it ends at 10 x 10 depends on the host
    // applying those sets. An extender that raises leaves 100 x 50, and its error goes no further.
    const Case cases[] = {
        {"refused, extender ignored", Policy::Refuse, false, false, 100, 50},
        {"refused, extender applied", Policy::Refuse, true, false, 10, 10},
        {"only the height missed", Policy::WidthOnly, true, false, 10, 10},
        {"an extender that raises", Policy::Refuse, false, true, 100, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sited s(100, 50);
        ASSERT_EQ(s.Load(Gif({Frame(0, 0, 10, 10)}), ucAniGIF::StretchActual), 1);
        s.host.SetSizePolicy(c.policy);
        s.host.SetApplyExtenderSize(c.applied);
        s.host.SetExtenderRaises(c.raises);
        // 100 x 50 is not the size Actual wants, so this resize makes the request.
        EXPECT_NO_THROW(s.host.ResizeTo(100, 50));
        // Width, then Height, each tried whatever the other did.
        ASSERT_EQ(s.host.ExtenderSets().size(), 2u);
        EXPECT_EQ(s.host.ExtenderSets()[0].name, "Width");
        EXPECT_EQ(s.host.ExtenderSets()[0].value, 150.0f);
        EXPECT_EQ(s.host.ExtenderSets()[1].name, "Height");
        EXPECT_EQ(s.host.ExtenderSets()[1].value, 150.0f);
        EXPECT_EQ(s.host.SizeRequests().size(), 1u);  // the extender's resizes are turned away too
        EXPECT_EQ(s.host.InnerWidth(), c.width);
        EXPECT_EQ(s.host.InnerHeight(), c.height);
        EXPECT_FALSE(s.in.Resizing());
    }
}

TEST(Resize, ARaisingRequestPassesItsErrorOnAndReleasesTheGuard) {
    Sited s(100, 50);
    ASSERT_EQ(s.Load(Gif({Frame(0, 0, 10, 10)}), ucAniGIF::StretchActual), 1);
    // Moves the host back to 100 x 50 without a notification, so the next UserControl_Resize has a
    // request to make.
    s.host.SetInnerSize(100, 50);  // no longer the size Actual asks for
    s.host.SetSizePolicy(host::TestHost::SizePolicy::Raise);
    // The host's error reaches the caller, yet the guard is lowered and the image height is left
    // untouched.
    EXPECT_THROW(s.control.UserControl_Resize(), vb::Error);
    EXPECT_FALSE(s.in.Resizing());
    EXPECT_EQ(s.in.GifInfo().Height, 10);
    s.host.SetSizePolicy(host::TestHost::SizePolicy::Honour);
    // The released guard lets this resize through. It makes a second request, and the honoured
    // width of 10 arrives.
    s.control.UserControl_Resize();  // not turned away
    EXPECT_EQ(s.host.SizeRequests().size(), 2u);
    EXPECT_EQ(s.host.InnerWidth(), 10);
}

// A host that paints its control on every resize notification, as a window
// system may while a size request is under way.
class PaintsOnResize final : public host::UserControlHandlers {
public:
    explicit PaintsOnResize(ucAniGIF& control) : c_(control), in_(control) {}
    // paints counts the nested paints. heightSeen and guardSeen keep the image height and the
    // guard as they stood inside the last notification.
    int paints = 0;
    int32_t heightSeen = 0;
    bool guardSeen = false;

    // Runs the control's own handler first, then records its state and paints while any outer size
    // request is still under way. Every other handler forwards unchanged, so the shim can be sited
    // in place of the control.
    void UserControl_Resize() override {
        c_.UserControl_Resize();
        heightSeen = in_.GifInfo().Height;
        guardSeen = in_.Resizing();
        ++paints;
        c_.UserControl_Paint();
    }
    void UserControl_Initialize() override { c_.UserControl_Initialize(); }
    void UserControl_ReadProperties(PropertyBag& b) override { c_.UserControl_ReadProperties(b); }
    void UserControl_WriteProperties(PropertyBag& b) override { c_.UserControl_WriteProperties(b); }
    void UserControl_Show() override { c_.UserControl_Show(); }
    void UserControl_Hide() override { c_.UserControl_Hide(); }
    void UserControl_Paint() override { c_.UserControl_Paint(); }
    void UserControl_Click() override { c_.UserControl_Click(); }
    void UserControl_MouseDown(int16_t& b, int16_t& s, float& x, float& y) override { c_.UserControl_MouseDown(b, s, x, y); }
    void UserControl_MouseMove(int16_t& b, int16_t& s, float& x, float& y) override { c_.UserControl_MouseMove(b, s, x, y); }
    void UserControl_MouseUp(int16_t& b, int16_t& s, float& x, float& y) override { c_.UserControl_MouseUp(b, s, x, y); }
    void UserControl_HitTest(float& x, float& y, int16_t& r) override { c_.UserControl_HitTest(x, y, r); }
    void UserControl_AsyncReadProgress(AsyncProperty& p) override { c_.UserControl_AsyncReadProgress(p); }
    void UserControl_AsyncReadComplete(AsyncProperty& p) override { c_.UserControl_AsyncReadComplete(p); }
    void UserControl_Terminate() override { c_.UserControl_Terminate(); }

private:
    ucAniGIF& c_;
    ucAniGIFInspector in_;
};

TEST(Resize, APaintDuringTheRequestSeesTheTrueImageHeight) {
    host::TestHost host(40, 20);
    {
        ucAniGIF control(host);
        PaintsOnResize shim(control);
        host.Site(shim);
        struct Unsite {
            host::TestHost& h;
            ~Unsite() { h.Terminate(); }  // before the shim and the control go
        } unsite{host};
        ucAniGIFInspector in(control);
        in.DelayAnimation() = 0;
        in.StretchFlags() = ucAniGIF::StretchFit | Auto;
        // A canvas with a mask: the paint composes in canvas rows counted from the height.
        ASSERT_EQ(in.Load(Gif({Frame(0, 0, 10, 10, 1, 0), Frame(2, 2, 3, 3, 3)})), 2);
        in.SetAnimationTimer(false, false);
        ASSERT_NE(in.Canvas().MaskDIB, nullptr);
        EXPECT_EQ(host.InnerWidth(), 20);  // factors 2, so 20 x 20
        EXPECT_EQ(shim.paints, 1);
        // The nested notification saw the guard up and GifInfo().Height at the image's 10 rows,
        // not the scaled 20.
        EXPECT_TRUE(shim.guardSeen);
        EXPECT_EQ(shim.heightSeen, 10);
        // What the nested paint left equals a paint at the new size.
        std::vector<uint32_t> during(20 * 20), after(20 * 20);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) during[y * 20 + x] = host.Pixel(x, y);
        // Clearing to 0 means the fresh paint must redraw every pixel for the two captures to
        // match.
        host.Fill(0);
        host.Paint();
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) after[y * 20 + x] = host.Pixel(x, y);
        EXPECT_EQ(during, after);
    }
}

// ---- Mirroring ----

// The indices of frame i's cell, top row first.
std::vector<uint8_t> Cell(ucAniGIFInspector& in, int32_t i) {
    // Frames()(i) is 1-based. Frame i's cell lies in the strip at columns Offset to Offset + Width
    // - 1 and rows 0 to Height - 1.
    const GifFrame& f = in.Frames()(i);
    std::vector<uint8_t> out;
    for (int y = 0; y < f.Height; ++y)
        for (int x = 0; x < f.Width; ++x) out.push_back(in.StripIndex(f.Offset + x, y));
    return out;
}

// This is the reference flip. State bit 1 mirrors columns and bit 2 mirrors rows, and unit is the
// number of elements per pixel, 3 for canvas bytes. With width 5 and bit 1, output x 0 takes
// source x 4.
template <class T>
std::vector<T> Flipped(const std::vector<T>& px, int width, int height, int state, int unit = 1) {
    std::vector<T> out(px.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = (state & 1) ? width - 1 - x : x, sy = (state & 2) ? height - 1 - y : y;
            for (int k = 0; k < unit; ++k)
                out[(static_cast<size_t>(y) * width + x) * unit + k] = px[(static_cast<size_t>(sy) * width + sx) * unit + k];
        }
    return out;
}

// A frame's expected Left and Top in one mirror state.
struct Placed {
    int left, top;
};

// Canvas pixels (3 bytes each, top row first) and mask bits, as image rows.
std::vector<uint8_t> CanvasPixels(ucAniGIFInspector& in) {
    // DIB rows are stored bottom-up, each padded to DibRowBytes. Image row y is therefore read
    // from stored row H - 1 - y, and only its 3 * W pixel bytes are kept.
    const int W = in.GifInfo().Width, H = in.GifInfo().Height, stride = ucAniGIFInspector::DibRowBytes(24, W);
    std::vector<uint8_t> out;
    for (int y = 0; y < H; ++y) {
        const uint8_t* row = in.Canvas().Bits + static_cast<size_t>(H - 1 - y) * stride;
        out.insert(out.end(), row, row + 3 * W);
    }
    return out;
}
std::vector<int> MaskPixels(ucAniGIFInspector& in) {
    const int W = in.GifInfo().Width, H = in.GifInfo().Height, stride = ucAniGIFInspector::DibRowBytes(1, W);
    std::vector<int> out;
    for (int y = 0; y < H; ++y) {
        const uint8_t* row = in.Canvas().MaskBits + static_cast<size_t>(H - 1 - y) * stride;
        // The leftmost pixel sits in the top bit, so pixel x is bit 7 - x % 8 of byte x / 8. For
        // example, x = 10 is bit 5 of byte 1.
        for (int x = 0; x < W; ++x) out.push_back((row[x / 8] >> (7 - x % 8)) & 1);
    }
    return out;
}

TEST(MirrorFrames, FlipsByTheDifferenceOfTheStates) {
    // Image 100 x 6; frame 2 at Left 10, Width 30 moves to Left 60 when flipped horizontally.
    const Bytes gif = Gif({Frame(0, 0, 100, 6, 1, 0, 1), Frame(10, 1, 30, 3, 1, -1, 2), Frame(97, 4, 3, 2, 1, -1, 3)});
    const Placed original[] = {{0, 0}, {10, 1}, {97, 4}};
    // A horizontal flip moves Left to 100 - Left - Width (100 - 10 - 30 = 60, 100 - 97 - 3 = 0). A
    // vertical flip moves Top to 6 - Top - Height (6 - 1 - 3 = 2, 6 - 4 - 2 = 0). The full-size
    // frame 1 stays at 0, 0.
    const Placed horizontal[] = {{0, 0}, {60, 1}, {0, 4}};
    const Placed vertical[] = {{0, 0}, {10, 2}, {97, 0}};
    struct Case {
        int from, to;
    };
    // Each case mirrors to from and then to to, and the second call flips only by the difference.
    // So 1 to 3 flips vertically only, 2 to 2 does nothing and 3 to 0 flips both ways. Each result
    // must match the original flipped by to.
    const Case cases[] = {{0, 1}, {1, 3}, {3, 0}, {2, 2}, {0, 3}, {2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        Sited s(100, 6);
        ASSERT_EQ(s.Load(gif, ucAniGIF::StretchNone), 3);
        ASSERT_NE(s.in.Canvas().MaskDIB, nullptr);
        std::vector<std::vector<uint8_t>> cells;
        for (int32_t i = 1; i <= 3; ++i) cells.push_back(Cell(s.in, i));
        const std::vector<uint8_t> canvas = CanvasPixels(s.in);
        const std::vector<int> mask = MaskPixels(s.in);

        // MirrorFrames leaves Mirrored as it found it, so the state the first call reached is
        // stored by hand before the second call.
        s.in.MirrorFrames(c.from, false, true);
        s.in.Mirrored() = c.from;
        s.in.MirrorFrames(c.to, false, true);
        EXPECT_EQ(s.in.Mirrored(), c.from);  // the callers store the new state
        for (int32_t i = 1; i <= 3; ++i) {
            const GifFrame& f = s.in.Frames()(i);
            EXPECT_EQ(Cell(s.in, i), Flipped(cells[i - 1], f.Width, f.Height, c.to)) << "frame " << i;
            EXPECT_EQ(f.Left, (c.to & 1) ? horizontal[i - 1].left : original[i - 1].left) << "frame " << i;
            EXPECT_EQ(f.Top, (c.to & 2) ? vertical[i - 1].top : original[i - 1].top) << "frame " << i;
        }
        // The last argument true makes the canvas and its mask flip with the frames.
        EXPECT_EQ(CanvasPixels(s.in), Flipped(canvas, 100, 6, c.to, 3));
        EXPECT_EQ(MaskPixels(s.in), Flipped(mask, 100, 6, c.to));
    }
}

TEST(MirrorFrames, FirstDoneLeavesFrameOneAloneAndClearsTheFlag) {
    const Bytes gif = Gif({Frame(0, 0, 8, 4, 1, 0, 1), Frame(1, 1, 5, 3, 1, -1, 2)});
    struct Case {
        bool firstOnly, withCanvas;
        bool frame2Flipped, canvasFlipped;
    };
    // With firstOnly false and no canvas, frame 2 flips and the canvas stays. With firstOnly and a
    // canvas, only the canvas flips. With firstOnly and no canvas, nothing moves but the flag.
    const Case cases[] = {{false, false, true, false}, {true, true, false, true}, {true, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "firstOnly " << c.firstOnly << ", withCanvas " << c.withCanvas);
        Sited s(8, 4);
        ASSERT_EQ(s.Load(gif, ucAniGIF::StretchNone), 2);
        const std::vector<uint8_t> cell1 = Cell(s.in, 1), cell2 = Cell(s.in, 2);
        const std::vector<uint8_t> canvas = CanvasPixels(s.in);
        s.in.Mirrored() = ucAniGIF::MirrorHorizontal | ucAniGIF::MirrorFirstDone;
        // From Horizontal plus MirrorFirstDone to 0 the difference is horizontal. Frame 1 stays as
        // it was, and the MirrorFirstDone bit is cleared, leaving only Horizontal stored.
        s.in.MirrorFrames(0, c.firstOnly, c.withCanvas);
        EXPECT_EQ(s.in.Mirrored(), ucAniGIF::MirrorHorizontal);
        EXPECT_EQ(Cell(s.in, 1), cell1);
        EXPECT_EQ(s.in.Frames()(1).Left, 0);
        EXPECT_EQ(Cell(s.in, 2), c.frame2Flipped ? Flipped(cell2, 5, 3, 1) : cell2);
        // In the 8-wide image, a flipped frame at Left 1 with Width 5 moves to 8 - 1 - 5 = 2.
        EXPECT_EQ(s.in.Frames()(2).Left, c.frame2Flipped ? 2 : 1);
        EXPECT_EQ(CanvasPixels(s.in), c.canvasFlipped ? Flipped(canvas, 8, 4, 1, 3) : canvas);
    }
}

TEST(MirrorFrames, TheSameStateDoesNothing) {
    Sited s(8, 4);
    ASSERT_EQ(s.Load(Gif({Frame(0, 0, 8, 4), Frame(1, 1, 5, 3)}), ucAniGIF::StretchNone), 2);
    s.in.Mirrored() = ucAniGIF::MirrorBoth;
    const std::vector<uint8_t> cell = Cell(s.in, 2);
    // The target equals the stored state, so the difference is zero and no cell or position
    // changes.
    s.in.MirrorFrames(ucAniGIF::MirrorBoth, false, true);
    EXPECT_EQ(Cell(s.in, 2), cell);
    EXPECT_EQ(s.in.Frames()(2).Left, 1);
    EXPECT_EQ(s.in.Frames()(2).Top, 1);
}

}  // namespace
