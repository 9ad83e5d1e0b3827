// Hostile inputs: streams, bags and remote answers written to hurt. Each must
// end the way a bad input ends (a failed load and a cleared control, a load
// of what is sound, an event), never in a crash, a hang or a leak, and the
// resident memory that it takes on the way is bounded.
//
// The memory limit of one load: its bitmaps (the frame strip, the canvas and
// the canvas mask) together take at most kMaxDibBytes, checked before any of
// them is made. A remote read holds at most the reader's maxBytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/asyncread.h"
#include "host/propertybag.h"
#include "kernel/safearray.h"
#include "support/hostile_gifs.h"
#include "support/loopback_http.h"
#include "support/memory_probe.h"
#include "support/playback_rig.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed blocks in quarantine (256 MiB by default)
// before it reuses their memory: a load that decodes thousands of frames
// would seem to grow by that much. A small quarantine keeps the resident
// peak close to what the code itself holds (ASAN_OPTIONS still wins).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }
#endif

namespace {

using fixtures::Bytes;
using Mode = host::TestHost::Mode;
constexpr size_t kMiB = size_t{1} << 20;

// What one hostile GIF may cost in resident memory beyond its own bytes:
// a large one, and one of a few bytes.
constexpr size_t kGrowthLimit = 48 * kMiB;
constexpr size_t kSmallGrowth = 16 * kMiB;

// A control on the manual clock that decodes every frame within the load.
struct Site : rig::Sited {
    Site() { in.DelayAnimation() = 0; }
};

using rig::LoadArray;

// Everything a failed load leaves: nothing loaded, nothing held, nothing drawn.
void ExpectCleared(Site& s) {
    EXPECT_EQ(s.control.FrameCount(), 0);
    EXPECT_EQ(s.control.CurrentFrame(), 0);
    EXPECT_EQ(s.control.Action(), ucAniGIF::ActionStop);
    EXPECT_TRUE(s.in.GifBytes().IsEmpty());
    EXPECT_TRUE(s.in.GifBuf().IsEmpty());
    EXPECT_EQ(s.in.Strip().DIB, nullptr);
    EXPECT_EQ(s.in.Canvas().DIB, nullptr);
    EXPECT_EQ(s.in.Canvas().MaskDIB, nullptr);
    EXPECT_EQ(s.in.TimerID(), 0u);
}

// Two frames of w x h (a canvas is needed), each with one pixel of data.
Bytes TwoFrames(uint16_t w, uint16_t h) {
    Bytes gif = hostile::Header(w, h);
    const Bytes data = hostile::SubBlocks(hostile::LiteralCodes({1}, 2, true));
    hostile::AppendImage(gif, 0, 0, w, h, 2, data);
    hostile::AppendImage(gif, 0, 0, w, h, 2, data);
    gif.push_back(0x3B);
    return gif;
}

// ---------------------------------------------------------------- the load limit

// Frames that need more than one load may take: the load fails before any
// bitmap is made, so the memory that it would have needed is never touched.
TEST(LoadLimit, GiantFramesFailBeforeAnyBitmapIsMade) {
    const Bytes giant = hostile::GiantFrame();
    ASSERT_EQ(giant.size(), 35u);
    struct Case {
        const char* what;
        Bytes gif;
    } cases[] = {
        {"one frame of 65535 x 65535 in 35 bytes: a strip of 4 GiB", giant},
        {"two such frames: a canvas of 12 GiB", TwoFrames(0xFFFF, 0xFFFF)},
        // 18000 x 18000: the canvas (927 MiB) and the strip (618 MiB) each
        // fit one bitmap, but not one load.
        {"two frames whose bitmaps together pass the limit", TwoFrames(18000, 18000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig::ManualTime time;
        Site s;
        const size_t gdiObjects = gdi::LiveObjectCount();
        memprobe::PeakGrowth growth;
        EXPECT_EQ(LoadArray(s.control, c.gif), vb::False);
        EXPECT_LT(growth.Bytes(), kSmallGrowth);
        ExpectCleared(s);
        EXPECT_EQ(gdi::LiveObjectCount(), gdiObjects);
        EXPECT_EQ(s.events.Count("FrameChanged"), 0u);
        EXPECT_EQ(winsys::TimerCount(), 0u);
    }
}

TEST(LoadLimit, TheLimitIsThatOfOneBitmap) {
    EXPECT_EQ(kMaxDibBytes, size_t{1} << 30);
    // One frame of 32768 x 32769 asks for a strip just above it: refused by
    // the graphics layer as by the load.
    Bytes gif = hostile::Header(1, 1);
    hostile::AppendImage(gif, 0, 0, 32768, 32769, 2, hostile::SubBlocks(hostile::LiteralCodes({0}, 2, true)));
    gif.push_back(0x3B);
    rig::ManualTime time;
    Site s;
    memprobe::PeakGrowth growth;
    EXPECT_EQ(LoadArray(s.control, gif), vb::False);
    EXPECT_LT(growth.Bytes(), kSmallGrowth);
    ExpectCleared(s);
}

// ---------------------------------------------------------------- many frames

// The walk stores at most 32,765 frames (a 16-bit count, a block table that
// grows by 5 and keeps one spare entry), so the widths of the stored frames
// sum to at most 32,765 x 65,535 = 2,147,254,275: just short of 2^31, yet
// eight times that (the strip's bits) and any byte count beyond one bitmap
// overflow or pass the limit. Such a strip is refused, and the load fails.
TEST(ManyFrames, ThousandsOfFramesTooWideForOneStripFail) {
    struct Case {
        int frames;
        uint16_t width;
    } cases[] = {{40000, 0xFFFF}, {32766, 0xFFFF}, {20000, 0xFFFF}, {17000, 0xFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames of width " << c.width);
        const Bytes gif = hostile::FrameRun(c.frames, c.width, 1);
        rig::ManualTime time;
        Site s;
        ASSERT_EQ(s.in.Parse(gif), std::min(c.frames, 32765));
        memprobe::PeakGrowth growth;
        EXPECT_EQ(LoadArray(s.control, gif), vb::False);
        EXPECT_LT(growth.Bytes(), kGrowthLimit);
        ExpectCleared(s);
    }
}

// 32,766 frames: the walk takes the first 32,765 and the rest of the stream
// is never read; the GIF loads and plays.
TEST(ManyFrames, ThirtyTwoThousandSevenHundredSixtySixFramesLoad32765) {
    const Bytes gif = hostile::FrameRun(32766, 1, 1);
    rig::ManualTime time;
    Site s;
    memprobe::PeakGrowth growth;
    ASSERT_EQ(LoadArray(s.control, gif), vb::True);
    EXPECT_LT(growth.Bytes(), kGrowthLimit);
    EXPECT_EQ(s.control.FrameCount(), 32765);
    EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);
    EXPECT_TRUE(s.in.GifBytes().IsEmpty());
    for (int i = 0; i < 3; ++i) ASSERT_GT(time.NextTick(), 0);
    EXPECT_EQ(s.control.CurrentFrame(), 4);
    s.control.Action(ucAniGIF::ActionStop);
    EXPECT_EQ(winsys::TimerCount(), 0u);
}

// ---------------------------------------------------------------- image data

// LZW codes that fill the code table and go on without a clear code and
// without an end code: the table stays as it is (a decoder must not clear it
// or write past it), and the frame shows every index that the data hold.
TEST(ImageData, ACodeTableThatNeverEndsDecodesWhatTheDataHold) {
    struct Case {
        uint16_t width, height;
        int codes;
    } cases[] = {
        {100, 100, 10000},   // every pixel, the last 5,900 after the table is full
        {2000, 2000, 20000}, // the data run out after 10 rows: the rest stay index 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.codes << " codes");
        rig::ManualTime time;
        Site s;
        memprobe::PeakGrowth growth;
        ASSERT_EQ(LoadArray(s.control, hostile::EndlessCodeTable(c.width, c.height, c.codes)), vb::True);
        EXPECT_LT(growth.Bytes(), kGrowthLimit);
        EXPECT_EQ(s.control.FrameCount(), 1);
        const int64_t pixels = int64_t{c.width} * c.height;
        for (int64_t i : {int64_t{0}, int64_t{4093}, int64_t{4095}, int64_t{c.codes} - 1, int64_t{c.codes},
                          pixels - 1}) {
            if (i >= pixels) continue;
            const int x = static_cast<int>(i % c.width), y = static_cast<int>(i / c.width);
            EXPECT_EQ(s.in.StripIndex(x, y), i < c.codes ? i % 4 : 0) << "pixel " << i;
        }
    }
}

// Image data that go on after the frame's last pixel are not read; a frame
// that reaches past the logical screen widens the image instead.
TEST(ImageData, DataPastTheDeclaredSizeAreLeftUnread) {
    rig::ManualTime time;
    Site s;
    memprobe::PeakGrowth growth;
    ASSERT_EQ(LoadArray(s.control, hostile::DataPastDeclaredSize(5000)), vb::True);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.in.StripIndex(i % 4, i / 4), (i * 7 + i / 16) % 4) << i;
    EXPECT_EQ(s.in.GifInfo().Width, 4);
    EXPECT_EQ(s.in.GifInfo().Height, 4);

    ASSERT_EQ(LoadArray(s.control, hostile::FramePastTheScreen(60000, 3)), vb::True);
    EXPECT_EQ(s.in.GifInfo().Width, 60004);
    EXPECT_EQ(s.in.GifInfo().Height, 7);
    EXPECT_EQ(s.in.StripIndex(1, 0), 1);
    s.host.Paint();  // drawn scaled into 40 x 30, far to the right of the image's origin
    EXPECT_LT(growth.Bytes(), kSmallGrowth);
}

// ---------------------------------------------------------------- colour tables

TEST(ColourTables, ATableCutShortEndsTheWalkBeforeItsFrame) {
    struct Case {
        const char* what;
        Bytes gif;
        int frames;
    } cases[] = {
        {"global table cut after 100 of 768 bytes", hostile::TruncatedGlobalTable(100), 0},
        {"global table whole, nothing after it", hostile::TruncatedGlobalTable(768), 0},
        {"frame 2's local table cut after 300 bytes", hostile::TruncatedLocalTable(300), 1},
        {"frame 2's local table whole, nothing after it", hostile::TruncatedLocalTable(768), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig::ManualTime time;
        Site s;
        memprobe::PeakGrowth growth;
        EXPECT_EQ(LoadArray(s.control, c.gif), vb::CBool(c.frames != 0));
        EXPECT_LT(growth.Bytes(), kSmallGrowth);
        EXPECT_EQ(s.control.FrameCount(), c.frames);
        if (c.frames == 0) ExpectCleared(s);
    }
}

// ---------------------------------------------------------------- application extensions

// A NETSCAPE2.0 block whose sub-block length is 0: the length byte is read
// again as the chain's terminator; the loop count stays unset and both
// frames load.
TEST(ApplicationExtension, ANetscapeBlockWithLengthZeroSetsNoLoopCount) {
    rig::ManualTime time;
    Site s;
    memprobe::PeakGrowth growth;
    ASSERT_EQ(LoadArray(s.control, hostile::NetscapeLengthZero()), vb::True);
    EXPECT_LT(growth.Bytes(), kSmallGrowth);
    EXPECT_EQ(s.control.FrameCount(), 2);
    EXPECT_EQ(s.control.Loops(), 0);
    EXPECT_EQ(s.in.StripIndex(1, 1), 3);  // frame 1's pixel (1, 1)
    EXPECT_EQ(s.in.StripIndex(2, 1), 2);  // frame 2's pixel (0, 1)
}

// An application extension with an identifier of length 0 matches no
// identifier: the parser reads the empty identifier and skips everything
// after it as data sub-blocks, also sub-blocks that spell a NETSCAPE block.
TEST(ApplicationExtension, AnEmptyIdentifierMatchesNothingAndIsSkipped) {
    rig::ManualTime time;
    Site s;
    Bytes gif = hostile::EmptyApplicationIdentifier();
    memprobe::PeakGrowth growth;
    ASSERT_EQ(LoadArray(s.control, gif), vb::True);
    EXPECT_LT(growth.Bytes(), kSmallGrowth);
    EXPECT_EQ(s.control.FrameCount(), 2);
    EXPECT_EQ(s.control.Loops(), 0);

    // The same bytes with the identifier's length where it belongs (the
    // block's own terminator then stands as a stray zero): a loop count of 7.
    const size_t at = 13 + 12 + 2;  // header, 4-entry table, 21 FF, then the length 0
    ASSERT_EQ(gif[at], 0);
    gif.erase(gif.begin() + static_cast<ptrdiff_t>(at));
    ASSERT_EQ(LoadArray(s.control, gif), vb::True);
    EXPECT_EQ(s.control.FrameCount(), 2);
    EXPECT_EQ(s.control.Loops(), 7);
}

// ---------------------------------------------------------------- property bags

vb::ByteArray ByteArrayOf(const Bytes& bytes, int32_t lowerBound = 0) {
    vb::ByteArray a;
    if (bytes.empty()) return a;
    a.ReDim(lowerBound, lowerBound + static_cast<int32_t>(bytes.size()) - 1);
    std::memcpy(a.data(), bytes.data(), bytes.size());
    return a;
}

Bytes Contents(const PropertyBag& bag) { return bag.Contents().vector(); }

// A "GIF" that is absent, empty or no GIF: nothing loads, no error reaches
// the host, the other keys are read and the stored loop count is not.
TEST(PropertyBagGif, AbsentOrEmptyLoadsNothing) {
    struct Case {
        const char* what;
        bool present;
        vb::ByteArray gif;
    } cases[] = {
        {"absent", false, {}},
        {"an array without storage", true, {}},
        {"an array without elements", true, vb::ByteArray(0, -1)},
        {"no GIF", true, ByteArrayOf({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PropertyBag bag;
        if (c.present) bag.WriteProperty("GIF", vb::Variant(c.gif));
        bag.WriteProperty("Delay", vb::Variant(int16_t{20}));
        bag.WriteProperty("Loops", vb::Variant(int16_t{4}));
        bag.WriteProperty("StepDelay", vb::Variant(int32_t{70}));
        rig::ManualTime time;
        Site s;
        memprobe::PeakGrowth growth;
        EXPECT_NO_THROW(s.control.UserControl_ReadProperties(bag));
        EXPECT_LT(growth.Bytes(), kSmallGrowth);
        ExpectCleared(s);
        EXPECT_EQ(s.control.MinFrameDelay(), 20);
        EXPECT_EQ(s.control.SteppedDelay(), 70);
        EXPECT_EQ(s.control.Loops(), 0);
    }
}

// A bag that claims a "GIF" of 2 GiB but holds 10 bytes fails to read as a
// bag, without allocating what it claims.
TEST(PropertyBagGif, AClaimedHugeArrayIsNoBag) {
    PropertyBag bag;
    bag.WriteProperty("GIF", vb::Variant(ByteArrayOf(Bytes(10, 'x'))));
    Bytes contents = Contents(bag);
    // Entry: key length (4), "GIF", kind (1), value length (4) at 16 + 4 + 3 + 1.
    const size_t lengthAt = 16 + 4 + 3 + 1;
    const uint32_t claimed = 0x7FFFFFFF;
    std::memcpy(contents.data() + lengthAt, &claimed, 4);
    memprobe::PeakGrowth growth;
    PropertyBag read;
    try {
        read.ReadContents(contents.data(), contents.size());
        ADD_FAILURE() << "read as a bag";
    } catch (const vb::Error& e) {
        EXPECT_EQ(e.number, kErrInvalidFileFormat);
    }
    EXPECT_LT(growth.Bytes(), 4 * kMiB);
    EXPECT_EQ(read.Count(), 0u);
}

// A huge "GIF" that holds a sound GIF and 48 MiB after its trailer: it loads,
// the bytes after the trailer are never read, and the memory taken is a
// small multiple of the bag.
TEST(PropertyBagGif, AHugeGifLoadsWhatItHolds) {
    Bytes gif = rig::Animation({5, 5, 5});
    const size_t sound = gif.size();
    gif.resize(sound + 48 * kMiB, 0x2C);
    PropertyBag bag;
    bag.WriteProperty("GIF", vb::Variant(ByteArrayOf(gif, 1)));
    bag.WriteProperty("DelayLoad", vb::Variant(int32_t{0}));
    gif = Bytes();
    const Bytes contents = Contents(bag);
    bag = PropertyBag();

    rig::ManualTime time;
    Site s;
    memprobe::PeakGrowth growth;
    PropertyBag read;
    read.ReadContents(contents.data(), contents.size());
    s.control.UserControl_ReadProperties(read);
    EXPECT_EQ(s.control.FrameCount(), 3);
    EXPECT_TRUE(s.in.GifBytes().IsEmpty()) << "released once decoded";
    EXPECT_LT(growth.Bytes(), 3 * contents.size() + 16 * kMiB);
}

// ---------------------------------------------------------------- remote answers

class RemoteAnswers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1", 1); }  // loopback traffic only

    void SetUp() override {
        s_ = std::make_unique<Site>();
        s_->host.SetAsyncReadMode(host::TestHost::AsyncReadMode::Read);
        ASSERT_EQ(LoadArray(s_->control, earlier_), vb::True);  // what a failed read must keep
    }
    void TearDown() override {
        EXPECT_EQ(s_->host.Reader().ActiveCount(), 0u) << "a read was left running";
        s_.reset();
    }
    Site& S() { return *s_; }
    void Settings(size_t maxBytes, long stallSeconds) {
        host::AsyncReader::Settings settings;
        settings.maxBytes = maxBytes;
        settings.stallSeconds = stallSeconds;
        S().host.Reader().SetSettings(settings);
    }
    // Starts a remote load and runs the loop until the read has ended.
    void Remote(const std::string& target) {
        S().control.LoadAnimatedGIF_Remote(target);
        ASSERT_TRUE(pump.Until([&] { return S().host.Reader().ActiveCount() == 0; }, std::chrono::seconds(30)));
        winsys::RunPosted();
    }
    std::vector<std::string> RemoteEvents() const {
        std::vector<std::string> names;
        for (const RecordedEvent& e : s_->events.events)
            if (e.name.rfind("Remote", 0) == 0) names.push_back(e.name);
        return names;
    }
    void ExpectEarlierKept() {
        EXPECT_EQ(S().control.FrameCount(), 2);
        EXPECT_EQ(S().control.CurrentFrame(), 1);
    }

    const Bytes earlier_ = rig::Animation({4, 4});
    rig::ManualTime time_;
    loopback::LoopPump pump;
    loopback::HttpServer server;
    std::unique_ptr<Site> s_;
};

TEST_F(RemoteAnswers, TheDefaultLimitIs256MiB) {
    EXPECT_EQ(host::AsyncReader::Settings{}.maxBytes, size_t{256} << 20);
}

// A body without end: the read fails once it passes the limit, and what it
// received is dropped; the earlier animation stays.
TEST_F(RemoteAnswers, AnEndlessBodyFailsAtTheLimit) {
    std::string chunk(64 * 1024, '\0');
    const Bytes head = rig::Animation({3, 3, 3});
    std::memcpy(chunk.data(), head.data(), head.size());
    server.Add("/endless.gif", loopback::Route::Endless(chunk));
    Settings(4 * kMiB, 60);
    memprobe::PeakGrowth growth;
    Remote(server.Url("/endless.gif"));
    EXPECT_EQ(RemoteEvents(), (std::vector<std::string>{"RemoteLoadFailure"}));
    EXPECT_LT(growth.Bytes(), 4 * 4 * kMiB + 16 * kMiB);
    ExpectEarlierKept();
}

// A content length that promises more than comes fails the read; one that
// promises less cuts the body there, and the frames complete by then load.
TEST_F(RemoteAnswers, AWrongContentLength) {
    const Bytes gif = rig::Animation({3, 3, 3});
    const fixtures::BlockLayout layout = fixtures::WalkBlocks(gif);
    ASSERT_EQ(layout.images.size(), 3u);
    const std::string body(gif.begin(), gif.end());

    loopback::Route longer = loopback::Route::Ok(body);
    longer.announceLength = false;
    longer.headers = {"Content-Length: " + std::to_string(body.size() + 500)};
    server.Add("/longer.gif", longer);
    memprobe::PeakGrowth growth;
    Remote(server.Url("/longer.gif"));
    EXPECT_EQ(RemoteEvents(), (std::vector<std::string>{"RemoteLoadFailure"}));
    ExpectEarlierKept();

    // Cut inside frame 3's image descriptor: two frames.
    loopback::Route shorter = loopback::Route::Ok(body);
    shorter.announceLength = false;
    shorter.headers = {"Content-Length: " + std::to_string(layout.images[2] + 4)};
    server.Add("/shorter.gif", shorter);
    S().events.Clear();
    Remote(server.Url("/shorter.gif"));
    EXPECT_EQ(RemoteEvents(), (std::vector<std::string>{"RemoteLoadComplete"}));
    EXPECT_EQ(S().control.FrameCount(), 2);
    EXPECT_LT(growth.Bytes(), kSmallGrowth);
}

// A server that answers and then sends nothing: the read fails once it has
// stalled for the reader's stall time.
TEST_F(RemoteAnswers, AStalledReadFailsAfterTheStallTime) {
    server.Add("/stall.gif", loopback::Route::Hanging(""));
    Settings(4 * kMiB, 1);
    memprobe::PeakGrowth growth;
    Remote(server.Url("/stall.gif"));
    EXPECT_LT(growth.Bytes(), kSmallGrowth);
    EXPECT_EQ(RemoteEvents(), (std::vector<std::string>{"RemoteLoadFailure"}));
    ExpectEarlierKept();
    EXPECT_TRUE(server.WaitClientsGone(1));
}

// A stalled read is cancelled by the next remote load (the same property
// name) and by the end of the control; neither hears from it again.
TEST_F(RemoteAnswers, AStalledReadIsCancellable) {
    server.Add("/stall.gif", loopback::Route::Hanging("GIF89a"));
    const Bytes next = rig::Animation({2, 2, 2});
    server.Add("/next.gif", loopback::Route::Ok(std::string(next.begin(), next.end())));

    memprobe::PeakGrowth growth;
    S().control.LoadAnimatedGIF_Remote(server.Url("/stall.gif"));
    ASSERT_TRUE(pump.Until([&] { return server.Requests() == 1; }));
    Remote(server.Url("/next.gif"));
    EXPECT_LT(growth.Bytes(), kSmallGrowth);
    EXPECT_TRUE(server.WaitClientsGone(1));
    EXPECT_EQ(RemoteEvents(), (std::vector<std::string>{"RemoteLoadComplete"}));
    EXPECT_EQ(S().control.FrameCount(), 3);

    S().control.LoadAnimatedGIF_Remote(server.Url("/stall.gif"));
    ASSERT_TRUE(pump.Until([&] { return server.Requests() == 3; }));
    EXPECT_EQ(S().host.Reader().ActiveCount(), 1u);
    S().host.Terminate();
    EXPECT_EQ(S().host.Reader().ActiveCount(), 0u);
    EXPECT_TRUE(server.WaitClientsGone(2));
    winsys::RunPosted();
}

}  // namespace
