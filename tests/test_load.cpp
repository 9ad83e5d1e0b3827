// The load and reset cycle on a headless host: what a load leaves, what a
// failed load leaves, the events a load raises, and that every reset gives
// back every bitmap, device context and picture.
#include <gtest/gtest.h>

#include <string>

#include "host/testhost.h"
#include "support/gif_fixtures.h"
#include "support/inspector.h"
#include "support/playback_rig.h"
#include "support/recording_events.h"

namespace {

using fixtures::Bytes;
using fixtures::FrameSpec;
using fixtures::GifSpec;

// Builds one frame spec. The pattern's last argument comes from the frame's position, so frames at
// different places get different pixels: Frame(5, 4, 2, 1) gets 2 × 7 + 1 = 15, a frame at the
// origin gets 0. Every frame shares the 5-centisecond delay.
FrameSpec Frame(int width, int height, int left = 0, int top = 0, int transIndex = -1, int disposal = 1) {
    FrameSpec f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.pixels = fixtures::Pattern(width, height, 16, left * 7 + top);
    f.transIndex = transIndex;
    f.disposal = disposal;
    f.delayCs = 5;
    return f;
}

// Every GIF here uses a 16-entry global ramp table. With the default loopCount of -1 the stream
// gets no NETSCAPE block, and a load then reports LoopCount 0, as checked further down.
GifSpec Spec(std::vector<FrameSpec> frames, int loopCount = -1) {
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(16);
    spec.loopCount = loopCount;
    spec.frames = std::move(frames);
    return spec;
}

// Three frames: an 8 x 6 frame with transparent index 3 (this gives the load its mask bitmap), a 5
// x 4 frame at (2, 1), and an 8 x 6 frame with disposal 2.
Bytes ThreeFrames() {
    return fixtures::EncodeGif(Spec({Frame(8, 6, 0, 0, 3), Frame(5, 4, 2, 1), Frame(8, 6, 0, 0, -1, 2)}));
}

// Everything an instance holds for a load, checked in one place.
void ExpectEmpty(ucAniGIFInspector& in) {
    EXPECT_EQ(in.CurrentFrame(), 0);
    EXPECT_EQ(in.FrameCount(), 0);
    EXPECT_TRUE(in.Frames().IsEmpty());
    EXPECT_TRUE(in.Blocks().IsEmpty());
    EXPECT_TRUE(in.ColorTables().Tables.IsEmpty());
    EXPECT_TRUE(in.CachedTables().Tables.IsEmpty());
    EXPECT_TRUE(in.MaskPal().IsEmpty());
    EXPECT_TRUE(in.BitTable().IsEmpty());
    // Zero is the value of a table index that was never touched; a finished run-time load leaves
    // -1 instead, so this separates "never loaded" from "loaded and released".
    EXPECT_EQ(in.ColorTables().LoadedTable, 0);
    EXPECT_EQ(in.CachedTables().LoadedTable, 0);
    EXPECT_EQ(in.Strip().MemDC, nullptr);
    EXPECT_EQ(in.Strip().DIB, nullptr);
    EXPECT_EQ(in.Canvas().MemDC, nullptr);
    EXPECT_EQ(in.Canvas().DIB, nullptr);
    EXPECT_EQ(in.Canvas().MaskDIB, nullptr);
    EXPECT_EQ(in.Action(), 0);
    EXPECT_EQ(in.TimerID(), 0u);
    EXPECT_EQ(in.Pointer(), 0);
}

// The members are destroyed in reverse order, so host goes before events and the recorder outlives
// anything the host raises while it ends. control refers to the instance host.Create made, so it
// is only valid while host lives.
struct Sited {
    RecordingEvents events;
    host::TestHost host;
    ucAniGIF& control;
    ucAniGIFInspector in;
    explicit Sited(host::TestHost::Mode mode = host::TestHost::Mode::RunTime)
        : control(host.Create<ucAniGIF>()), in(control) {
        // The mode is applied only after the control exists, and the sink is attached last.
        host.SetMode(mode);
        control.SetEventSink(&events);
    }
};

TEST(Lifetime, NewInstanceHasItsDefaults) {
    Sited s;
    EXPECT_EQ(s.in.MinFrameDelay(), 50);
    EXPECT_EQ(s.in.StretchFlags(), ucAniGIF::StretchFit);
    EXPECT_EQ(s.in.DelayAnimation(), 1);
    EXPECT_EQ(s.in.OffsetX(), 0);
    EXPECT_EQ(s.in.BackStyle(), 0);
    EXPECT_EQ(s.in.SteppedDelay(), 0);
    EXPECT_EQ(s.in.Mirrored(), 0);
    EXPECT_EQ(s.host.ScaleMode(), host::vbPixels);
    EXPECT_EQ(s.host.DrawStyle(), 2);
    EXPECT_EQ(static_cast<uint32_t>(s.host.ForeColor()), 0x80000006u);
    ExpectEmpty(s.in);
}

// When the ambient property cannot be read, the control treats itself as not in user mode rather
// than failing.
TEST(Lifetime, IsUserModeFollowsTheAmbientAndSurvivesItsAbsence) {
    Sited s;
    EXPECT_TRUE(s.in.IsUserMode());
    s.host.SetMode(host::TestHost::Mode::DesignTime);
    EXPECT_FALSE(s.in.IsUserMode());
    s.host.SetMode(host::TestHost::Mode::AmbientFails);
    EXPECT_FALSE(s.in.IsUserMode());
}

// Clearing twice must change no GDI count, so clearing an instance with nothing loaded releases
// nothing.
TEST(Lifetime, ClearGifOnAFreshInstanceTouchesNothing) {
    Sited s;
    const size_t gdiBefore = gdi::LiveObjectCount();
    s.in.ClearGif();
    s.in.ClearGif();
    EXPECT_EQ(gdi::LiveObjectCount(), gdiBefore);
    ExpectEmpty(s.in);
}

// Even a failed load repaints once, and it raises no event.
TEST(LoadGifData, EmptyBytesFailAndRepaint) {
    Sited s;
    EXPECT_EQ(s.in.Load({}), 0);
    ExpectEmpty(s.in);
    EXPECT_EQ(s.host.RefreshCount(), 1);
    EXPECT_TRUE(s.events.events.empty());
}

TEST(LoadGifData, NotAGifErasesTheBytes) {
    Sited s;
    const std::string text = "This is not a GIF stream at all.";
    EXPECT_EQ(s.in.Load(Bytes(text.begin(), text.end())), 0);
    EXPECT_TRUE(s.in.GifBytes().IsEmpty());
    ExpectEmpty(s.in);
    // The failed load erased its bytes, so a second decode has nothing to work on and also fails.
    // Each of the two attempts adds one refresh, hence the count of 2.
    EXPECT_EQ(s.in.LoadGifData(), 0);  // nothing left to load a second time
    EXPECT_EQ(s.host.RefreshCount(), 2);
    EXPECT_TRUE(s.events.events.empty());
}

TEST(LoadGifData, CutInTheThirdDescriptorLoadsTwoFrames) {
    Bytes bytes = ThreeFrames();
    // The cut keeps the third descriptor's separator, position and one width byte, so the walk
    // stops before that frame and keeps the two complete frames. The current frame then counts
    // from 1.
    bytes.resize(fixtures::WalkBlocks(bytes).images.at(2) + 6);

    Sited s;
    s.in.DelayAnimation() = 0;
    EXPECT_EQ(s.in.Load(bytes), 2);
    EXPECT_EQ(s.in.FrameCount(), 2);
    EXPECT_EQ(s.in.CurrentFrame(), 1);
    EXPECT_EQ(s.control.CurrentFrame(), 1);
}

// One frame never gets a timer tick, so the load itself tells the container;
// with the "don't play" bit of DelayAnimation the end of decoding tells it too.
TEST(LoadGifData, OneFrameRaisesFrameChangedByModeAndDelayAnimation) {
    // Bit value 2 of DelayAnimation adds a second FrameChanged at the end of decoding. Values 2
    // and 3 give two events and 0 and 1 give one, while design time raises none at all.
    struct Case {
        host::TestHost::Mode mode;
        int32_t delayAnimation;
        size_t frameChanged;
    } cases[] = {
        {host::TestHost::Mode::RunTime, 0, 1},    {host::TestHost::Mode::RunTime, 1, 1},
        {host::TestHost::Mode::RunTime, 2, 2},    {host::TestHost::Mode::RunTime, 3, 2},
        {host::TestHost::Mode::DesignTime, 0, 0}, {host::TestHost::Mode::DesignTime, 2, 0},
    };
    const Bytes one = fixtures::EncodeGif(Spec({Frame(6, 5)}));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "design time " << (c.mode == host::TestHost::Mode::DesignTime)
                                        << ", DelayAnimation " << c.delayAnimation);
        Sited s(c.mode);
        s.in.DelayAnimation() = c.delayAnimation;
        EXPECT_EQ(s.in.Load(one), 1);
        EXPECT_EQ(s.events.events.size(), c.frameChanged);
        for (const RecordedEvent& e : s.events.events) {
            EXPECT_EQ(e.name, "FrameChanged");
            EXPECT_EQ(e.args, (std::vector<double>{1, 0}));
        }
    }
}

TEST(LoadGifData, AnErrorInTheContainersHandlerLeavesTheLoadStanding) {
    Sited s;
    // Every event handler throws, and the load must still report its frame and keep its strip.
    s.events.onEvent = [](const RecordedEvent&) { throw vb::Error(5, "Container", "handler failed"); };
    EXPECT_EQ(s.in.Load(fixtures::EncodeGif(Spec({Frame(6, 5)}))), 1);
    EXPECT_EQ(s.in.CurrentFrame(), 1);
    EXPECT_NE(s.in.Strip().DIB, nullptr);
}

TEST(LoadGifData, EachLoadStartsFromZeroedImageInformation) {
    // A large GIF with a loop count, then a small one without a NETSCAPE
    // block: nothing of the first survives in the second's information.
    Sited s;  // 100 x 100, StretchFit
    s.in.DelayAnimation() = 0;
    ASSERT_EQ(s.in.Load(fixtures::EncodeGif(Spec({Frame(50, 40), Frame(10, 10, 40, 30)}, 7))), 2);
    ASSERT_EQ(s.in.GifInfo().LoopCount, 7);
    // StretchFit into 100 x 100 takes the smaller factor for both axes: 50 x 40 gives min(100 /
    // 50, 100 / 40) = min(2, 2.5) = 2.
    ASSERT_EQ(s.in.GifInfo().ScaleFactorX, 2.0f);

    ASSERT_EQ(s.in.Load(fixtures::EncodeGif(Spec({Frame(20, 25), Frame(4, 4, 1, 1)}))), 2);
    EXPECT_EQ(s.in.GifInfo().LoopCount, 0);
    EXPECT_EQ(s.control.Loops(), 0);
    EXPECT_EQ(s.in.GifInfo().Width, 20);
    EXPECT_EQ(s.in.GifInfo().Height, 25);
    // For 20 x 25 the factors are 5 and 4, so both axes get 4. A factor left over from the first
    // load would have shown up here.
    EXPECT_EQ(s.in.GifInfo().ScaleFactorX, 4.0f);
    EXPECT_EQ(s.in.GifInfo().ScaleFactorY, 4.0f);
    gdi::BitmapView canvas;
    ASSERT_TRUE(gdi::ViewOfBitmap(s.in.Canvas().DIB, &canvas));
    EXPECT_EQ(canvas.width, 20);
    EXPECT_EQ(canvas.height, 25);
}

// Frames 2..n of A wait for the delayed-load tick, frame 1 already mirrored,
// when B is loaded: B's frames are each mirrored once, frame 1 included.
TEST(LoadGifData, ALoadOverAPendingMirroredLoadMirrorsEveryFrameOnce) {
    const GifSpec b = Spec({Frame(6, 4), Frame(5, 3, 1, 1), Frame(3, 2, 2, 0)});
    rig::ManualTime time;
    Sited s;
    s.control.Mirrored(ucAniGIF::MirrorHorizontal);
    s.in.DelayAnimation() = 1;
    ASSERT_EQ(s.in.Load(ThreeFrames()), 3);
    // A nonzero load timer built from the instance's identity shows that frames 2..n of the first
    // GIF are still waiting.
    ASSERT_EQ(s.in.LoadTimerID(), UINT_PTR{0} - s.in.Identity());  // the delayed load is pending
    ASSERT_EQ(s.in.Load(fixtures::EncodeGif(b)), 3);
    // Advancing the clock fires the delayed load that the second GIF started. Its bytes are
    // released only after the remaining frames are decoded.
    winsys::AdvanceTime(20);  // B's own delayed load
    ASSERT_TRUE(s.in.GifBytes().IsEmpty());
    for (int32_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const FrameSpec& spec = b.frames[static_cast<size_t>(i - 1)];
        const GifFrame& f = s.in.Frames()(i);
        // Mirroring reflects each frame within the 6-pixel-wide image: frame 2 (left 1, width 5)
        // moves to 0, and frame 3 (left 2, width 3) moves to 1.
        EXPECT_EQ(f.Left, 6 - spec.left - spec.width);
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x) {
                // Strip column x must hold the source pixel from column width - 1 - x of the same
                // row. A frame mirrored twice would fail this check.
                const size_t flipped = static_cast<size_t>(y * spec.width + spec.width - 1 - x);
                EXPECT_EQ(s.in.StripIndex(f.Offset + x, y), spec.pixels[flipped]) << x << "," << y;
            }
    }
}

TEST(LoadGifData, DesignTimeKeepsTheBytesAndTheStretchMode) {
    Sited s(host::TestHost::Mode::DesignTime);
    // At design time the stored bytes are kept whole, and the stretch flags, including the
    // auto-size bit, stay as they were set.
    s.in.StretchFlags() = ucAniGIF::StretchFill | ucAniGIF::AutoSizeFlag;
    const Bytes bytes = ThreeFrames();
    EXPECT_EQ(s.in.Load(bytes), 3);
    ASSERT_FALSE(s.in.GifBytes().IsEmpty());
    EXPECT_EQ(s.in.GifBytes().vector(), bytes);
    EXPECT_EQ(s.in.StretchFlags(), ucAniGIF::StretchFill | ucAniGIF::AutoSizeFlag);
    EXPECT_TRUE(s.in.GifBuf().IsEmpty());
    EXPECT_TRUE(s.in.Blocks().IsEmpty());
    EXPECT_TRUE(s.in.BitTable().IsEmpty());
    EXPECT_TRUE(s.events.events.empty());
}

TEST(LoadGifData, RunTimeReleasesTheBytesAndWorkBuffers) {
    Sited s;
    s.in.DelayAnimation() = 0;
    EXPECT_EQ(s.in.Load(ThreeFrames()), 3);
    EXPECT_TRUE(s.in.GifBytes().IsEmpty());
    EXPECT_TRUE(s.in.GifBuf().IsEmpty());
    EXPECT_TRUE(s.in.Blocks().IsEmpty());
    EXPECT_TRUE(s.in.BitTable().IsEmpty());
    EXPECT_TRUE(s.in.ChunkBuf().IsEmpty());
    EXPECT_EQ(s.in.Pointer(), 0);
    // After a run-time load the bytes, the walk's block table, the bit table and the chunk buffer
    // are all gone, and the read position is back at 0.
    EXPECT_EQ(s.in.ColorTables().LoadedTable, -1);
}

// A strip or canvas larger than one DIB section may be fails the load and
// leaves nothing behind.
TEST(LoadGifData, AnImageTooLargeForTheStripFails) {
    for (int frames : {1, 2}) {
        SCOPED_TRACE(testing::Message() << frames << " frame(s)");
        Bytes bytes = fixtures::EncodeGif(Spec(std::vector<FrameSpec>(frames, Frame(2, 2))));
        // Every descriptor claims 40000 x 40000 pixels; the loader never gets that far.
        for (size_t i : fixtures::WalkBlocks(bytes).images) {
            // Per the GIF descriptor layout, width sits at bytes 5 to 6 and height at 7 to 8,
            // little-endian: 40000 = 0x9C40 is written as 0x40 then 0x9C, which claims
            // 1,600,000,000 pixels per frame.
            bytes[i + 5] = bytes[i + 7] = 40000 & 0xFF;
            bytes[i + 6] = bytes[i + 8] = 40000 >> 8;
        }
        Sited s;
        const size_t gdiBefore = gdi::LiveObjectCount();
        // Both the one-frame case (strip only) and the two-frame case (strip and canvas) must fail
        // without leaving a single GDI object.
        EXPECT_EQ(s.in.Load(bytes), 0);
        ExpectEmpty(s.in);
        EXPECT_TRUE(s.in.GifBytes().IsEmpty());
        EXPECT_EQ(gdi::LiveObjectCount(), gdiBefore);
    }
}

TEST(LoadGifData, ReloadAndResetReleaseEverything) {
    const size_t gdiBaseline = gdi::LiveObjectCount();
    const size_t pictureBaseline = picture::LiveObjectCount();
    {
        Sited s;
        s.in.DelayAnimation() = 0;
        const size_t gdiSited = gdi::LiveObjectCount();
        const Bytes withMask = ThreeFrames();  // frame 1 transparent: strip, canvas and mask
        const Bytes plain = fixtures::EncodeGif(Spec({Frame(4, 4), Frame(4, 4)}));

        ASSERT_EQ(s.in.Load(withMask), 3);
        ASSERT_NE(s.in.Canvas().MaskDIB, nullptr);
        const size_t gdiLoaded = gdi::LiveObjectCount();
        EXPECT_GT(gdiLoaded, gdiSited);
        EXPECT_EQ(picture::LiveObjectCount(), pictureBaseline);

        // A cached copy of the colour tables does not outlive a reload.
        s.in.CachedTables().LoadedTable = 1;
        s.in.CachedTables().Tables = s.in.ColorTables().Tables;

        ASSERT_EQ(s.in.Load(withMask), 3);
        EXPECT_EQ(gdi::LiveObjectCount(), gdiLoaded);
        EXPECT_EQ(s.in.CachedTables().LoadedTable, 0);
        EXPECT_TRUE(s.in.CachedTables().Tables.IsEmpty());

        ASSERT_EQ(s.in.Load(plain), 2);
        // The plain GIF has no transparent frame and needs no mask, which accounts for exactly one
        // GDI object fewer.
        EXPECT_EQ(gdi::LiveObjectCount(), gdiLoaded - 1);  // the same without a mask
        ASSERT_EQ(s.in.Load({}), 0);
        // Loading nothing drops everything the last load made, back to the count right after
        // siting.
        EXPECT_EQ(gdi::LiveObjectCount(), gdiSited);
        ASSERT_EQ(s.in.Load(withMask), 3);
        s.in.ClearGif();
        EXPECT_EQ(gdi::LiveObjectCount(), gdiSited);
        ExpectEmpty(s.in);
        ASSERT_EQ(s.in.Load(withMask), 3);  // released by the host's terminate
    }
    EXPECT_EQ(gdi::LiveObjectCount(), gdiBaseline);
    EXPECT_EQ(picture::LiveObjectCount(), pictureBaseline);
}

TEST(LoadGifData, AControlDestroyedWithoutTerminateReleasesToo) {
    const size_t gdiBaseline = gdi::LiveObjectCount();
    {
        host::TestHost host;
        {
            // The control is built directly, with no Sited and no terminate call, so its
            // destructor alone has to free the loaded bitmaps.
            ucAniGIF control(host);
            ucAniGIFInspector in(control);
            control.UserControl_Initialize();
            ASSERT_EQ(in.Load(ThreeFrames()), 3);
        }
    }
    EXPECT_EQ(gdi::LiveObjectCount(), gdiBaseline);
}

TEST(CopyGifBytes, CopiesAsManyBytesAsTheStreamHolds) {
    Sited s;
    vb::ByteArray source(0, 99);
    for (int32_t i = 0; i <= 99; ++i) source(i) = static_cast<uint8_t>(i);
    s.in.GifBytes().ReDim(1, 46);
    // GifBytes holds 46 elements, so the copy takes source elements 54 through 99: element 1
    // becomes 54 and element 46 becomes 99.
    s.in.CopyGifBytes(source, 54);
    EXPECT_EQ(s.in.GifBytes()(1), 54);
    EXPECT_EQ(s.in.GifBytes()(46), 99);
    s.in.GifBytes().ReDim(1, 47);  // one more than the source holds from 54 on
    // 47 elements from 54 would need source element 100, past the upper bound of 99, and this
    // raises a VB error.
    EXPECT_THROW(s.in.CopyGifBytes(source, 54), vb::Error);
}

TEST(DibRowBytes, PadsEachLineToFourBytes) {
    struct {
        uint8_t bpp;
        int32_t width, bytes;
    } cases[] = {{8, 1, 4}, {24, 1, 4}, {1, 32, 4}, {1, 33, 8}, {24, 10, 32}, {8, 500, 500}, {32, 65535, 262140}};
    for (auto c : cases) EXPECT_EQ(ucAniGIFInspector::DibRowBytes(c.bpp, c.width), c.bytes) << int(c.bpp) << " x " << c.width;
    try {
        // 32 × (INT32_MAX / 16) = 32 × 134,217,727 = 4,294,967,264 bits, which does not fit in 32
        // signed bits and must raise an overflow, not wrap.
        ucAniGIFInspector::DibRowBytes(32, INT32_MAX / 16);
        FAIL() << "no overflow error";
    } catch (const vb::Error& e) {
        EXPECT_EQ(e.number, vb::kErrOverflow);
    }
}

}  // namespace
