// Shutdown: every way a control ends (its host's terminate while it plays,
// while a delayed load waits, while a remote read runs, with a read's end
// already on its way) and every way out of the screensaver leaves no timer
// that could fire into freed memory and no object behind. Run under the
// sanitizer build, a late callback shows as a use after free and a lost
// allocation as a leak.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "ZarnicSS.h"
#include "display/headless.h"
#include "forms/runtime.h"
#include "host/asyncread.h"
#include "support/loopback_http.h"
#include "support/playback_rig.h"

namespace {

using fixtures::Bytes;

// What one test may leave behind once everything it made is gone: nothing.
class NothingLeft {
public:
    NothingLeft() : gdi_(gdi::LiveObjectCount()), pictures_(picture::LiveObjectCount()) {}
    void Check() const {
        EXPECT_EQ(winsys::TimerCount(), 0u) << "a timer outlived its owner";
        EXPECT_EQ(gdi::LiveObjectCount(), gdi_) << "graphics objects left behind";
        EXPECT_EQ(picture::LiveObjectCount(), pictures_) << "pictures, streams or global memory left behind";
    }

private:
    size_t gdi_, pictures_;
};

// A control whose instance outlives its host's terminate, so that what the
// terminate released can be looked at.
struct Kept {
    RecordingEvents events;
    host::TestHost host{40, 30};
    ucAniGIF control{host};
    ucAniGIFInspector in{control};
    Kept() {
        host.Site(control);
        control.SetEventSink(&events);
    }
    ~Kept() { host.Terminate(); }

    void ExpectReleased() {
        EXPECT_EQ(control.CurrentFrame(), 0);
        EXPECT_EQ(control.FrameCount(), 0);
        EXPECT_EQ(control.Action(), ucAniGIF::ActionStop);
        EXPECT_EQ(in.TimerID(), 0u);
        EXPECT_EQ(in.LoadTimerID(), 0u);
        EXPECT_EQ(in.ThunkMem(), nullptr) << "callback memory";
        EXPECT_EQ(in.Callback(), nullptr);
        EXPECT_EQ(in.Strip().MemDC, nullptr);
        EXPECT_EQ(in.Strip().DIB, nullptr);
        EXPECT_EQ(in.Canvas().MemDC, nullptr);
        EXPECT_EQ(in.Canvas().DIB, nullptr);
        EXPECT_EQ(in.Canvas().MaskDIB, nullptr);
        // The stream and the one-frame GIF buffer go with the instance.
        EXPECT_TRUE(in.Blocks().IsEmpty());
        EXPECT_TRUE(in.BitTable().IsEmpty());
        EXPECT_TRUE(in.ColorTables().Tables.IsEmpty());
        EXPECT_TRUE(in.MaskPal().IsEmpty());
        EXPECT_EQ(winsys::TimerCount(), 0u);
    }
};

// Transparent frames with disposal 3: a canvas, a mask and every buffer.
Bytes MaskedAnimation() {
    fixtures::GifSpec spec;
    spec.globalTable = fixtures::RampTable(16);
    for (int i = 0; i < 4; ++i) {
        fixtures::FrameSpec f;
        f.left = i;
        f.width = 6;
        f.height = 4;
        f.pixels = fixtures::Pattern(6, 4, 16, i);
        f.disposal = i == 0 ? 1 : 3;
        f.transIndex = 2;
        f.delayCs = 4;
        spec.frames.push_back(f);
    }
    return fixtures::EncodeGif(spec);
}

// ---------------------------------------------------------------- terminate

TEST(Terminate, WhilePlaying) {
    NothingLeft before;
    {
        rig::ManualTime time;
        {
            Kept k;
            k.in.DelayAnimation() = 0;
            ASSERT_NE(k.in.Load(MaskedAnimation()), 0);
            ASSERT_EQ(k.control.Action(), ucAniGIF::ActionPlay);
            ASSERT_NE(k.in.Canvas().MaskDIB, nullptr);
            ASSERT_GT(time.NextTick(), 0);  // mid-animation
            ASSERT_NE(k.in.ThunkMem(), nullptr);
            k.host.Terminate();
            k.ExpectReleased();
            k.events.Clear();
            time.clock.Advance(5'000);
            EXPECT_EQ(winsys::PumpTimers(), 0u);
            EXPECT_TRUE(k.events.events.empty());
        }
        before.Check();
    }
}

TEST(Terminate, WhileADelayedLoadWaits) {
    NothingLeft before;
    {
        rig::ManualTime time;
        {
            Kept k;
            k.in.DelayAnimation() = 1;  // frames 2 and up on the next pass of the loop
            ASSERT_NE(k.in.Load(MaskedAnimation()), 0);
            ASSERT_NE(k.in.LoadTimerID(), 0u);
            ASSERT_FALSE(k.in.GifBytes().IsEmpty()) << "held for the second pass";
            ASSERT_FALSE(k.in.GifBuf().IsEmpty());
            k.host.Terminate();
            k.ExpectReleased();
            time.clock.Advance(1'000);
            EXPECT_EQ(winsys::PumpTimers(), 0u);
        }
        before.Check();
    }
}

// A host that destroys its control (the usual case): timers armed by the
// control, for a tick or a delayed load, die with it.
TEST(Terminate, DestroyingTheControlKillsItsTimers) {
    NothingLeft before;
    for (int delay : {0, 1}) {
        SCOPED_TRACE(delay ? "delayed load pending" : "playing");
        rig::ManualTime time;
        {
            rig::Sited s;
            s.in.DelayAnimation() = delay;
            ASSERT_NE(s.in.Load(MaskedAnimation()), 0);
            ASSERT_EQ(winsys::TimerCount(), 1u);
            s.host.Terminate();  // the control is gone
            EXPECT_EQ(winsys::TimerCount(), 0u);
            EXPECT_EQ(winsys::AdvanceTime(5'000), 0u);
        }
    }
    before.Check();
}

// One control's end leaves another's animation running.
TEST(Terminate, OnlyItsOwnTimersGo) {
    rig::ManualTime time;
    rig::Sited a, b;
    a.in.DelayAnimation() = b.in.DelayAnimation() = 0;
    ASSERT_NE(a.in.Load(rig::Animation({5, 5, 5})), 0);
    ASSERT_NE(b.in.Load(rig::Animation({5, 5, 5})), 0);
    a.host.Terminate();
    EXPECT_EQ(winsys::TimerCount(), 1u);
    ASSERT_EQ(time.NextTick(), 50);
    EXPECT_EQ(b.control.CurrentFrame(), 2);
    EXPECT_EQ(b.events.Count("FrameChanged"), 1u);
}

// ---------------------------------------------------------------- remote reads

class TerminateRemote : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1", 1); }  // loopback traffic only

    // Wakes on every post without running what was posted.
    struct PostWaiter : winsys::Waiter {
        std::mutex m;
        std::condition_variable cv;
        bool woken = false;
        bool Wait(int64_t timeoutMs) override {
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return woken; });
            return std::exchange(woken, false);
        }
        void Wake() override {
            std::lock_guard lock(m);
            woken = true;
            cv.notify_one();
        }
    };
    // Waits (real time, bounded) until `n` callables wait in the loop's queue.
    bool UntilPosted(size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (winsys::PendingPostCount() < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            waiter.Wait(100);
        }
        return true;
    }

    PostWaiter waiter;
    loopback::HttpServer server;
};

TEST_F(TerminateRemote, WhileTheReadRuns) {
    server.Add("/hang.gif", loopback::Route::Hanging("GIF89a"));
    NothingLeft before;
    {
        loopback::LoopPump pump;
        auto s = std::make_unique<rig::Sited>();
        s->host.SetAsyncReadMode(host::TestHost::AsyncReadMode::Read);
        s->control.LoadAnimatedGIF_Remote(server.Url("/hang.gif"));
        ASSERT_TRUE(pump.Until([&] { return server.Requests() == 1; }));
        s->host.Terminate();
        EXPECT_EQ(s->host.Reader().ActiveCount(), 0u);
        EXPECT_TRUE(server.WaitClientsGone(1));
        s.reset();
        winsys::RunPosted();  // a progress posted before the cancel finds no reader
    }
    before.Check();
}

// The read has ended on its worker and its result waits in the loop's queue
// when the control and its host go: the result is dropped, never delivered.
TEST_F(TerminateRemote, WithTheResultOnItsWay) {
    const Bytes gif = rig::Animation({3, 3});
    server.Add("/a.gif", loopback::Route::Ok(std::string(gif.begin(), gif.end())));
    NothingLeft before;
    {
        winsys::Waiter* previous = winsys::SetWaiter(&waiter);
        for (bool hostToo : {false, true}) {
            SCOPED_TRACE(hostToo ? "host destroyed too" : "control terminated");
            auto s = std::make_unique<rig::Sited>();
            s->host.SetAsyncReadMode(host::TestHost::AsyncReadMode::Read);
            s->control.LoadAnimatedGIF_Remote(server.Url("/a.gif"));
            ASSERT_TRUE(UntilPosted(2)) << "progress and end posted";
            s->host.Terminate();
            if (hostToo) s.reset();
            winsys::RunPosted();
            if (s) {
                EXPECT_TRUE(s->events.events.empty());
                s.reset();
            }
        }
        winsys::SetWaiter(previous);
    }
    before.Check();
}

// ---------------------------------------------------------------- the screensaver's ways out

// Each way out ends the program on the spot (here: observed, not carried
// out); what the window then tears down leaves nothing running or held.
class WaysOut : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::Reset();
        winsys::SetClock(&clock_);
        winsys::SetWaiter(&display_);
        forms::SetDateTimeSource([] { return forms::DateTime{2026, 3, 10, 9, 5, 3}; });
        forms::SetEndHandler([this](int code) { ended_ = code; });
    }
    void TearDown() override {
        forms::SetEndHandler({});
        forms::SetDateTimeSource({});
        winsys::Reset();
    }
    template <class F>
    void EndsThenTearsDown(F&& wayOut) {
        NothingLeft before;
        {
            ZarnicSS form(display_);
            form.Show();
            winsys::AdvanceTime(1'000);  // the animation and the clock are running
            ASSERT_GE(winsys::TimerCount(), 2u);
            try {
                wayOut(form);
                ADD_FAILURE() << "the program did not end";
            } catch (const forms::ProgramEnded&) {
            }
            EXPECT_EQ(ended_, 0);
        }
        before.Check();
        EXPECT_EQ(winsys::AdvanceTime(60'000), 0u) << "something ran after the window had gone";
    }

    winsys::ManualClock clock_;
    display::HeadlessDisplay display_{320, 180};
    std::optional<int> ended_;
};

TEST_F(WaysOut, AKey) {
    EndsThenTearsDown([&](ZarnicSS&) { display_.Key(0x20); });
}

TEST_F(WaysOut, AClick) {
    EndsThenTearsDown([&](ZarnicSS&) { display_.Click(160, 90); });
}

TEST_F(WaysOut, TheEleventhMouseMove) {
    EndsThenTearsDown([&](ZarnicSS&) {
        for (int i = 1; i <= 11; ++i) display_.Move(100 + i, 100);
    });
}

TEST_F(WaysOut, AnUnload) {
    EndsThenTearsDown([&](ZarnicSS&) { display_.RequestClose(); });
}

}  // namespace
