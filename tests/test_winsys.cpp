/*
 * Tests the simulated window system: timers driven by a replaceable clock, the Run loop blocking
 * through a replaceable Waiter, callables posted from any thread, the cursor counter and the
 * message box handler. All of it is global state, so each test starts with winsys::Reset. The
 * timer callback Record logs every tick to g_fired and then runs any action stored in g_actions
 * under its window and id, which lets a test change timers from inside a pass. Times start at 1000
 * ms on a ManualClock, so a 30 ms timer is expected at 1030, 1060 and so on.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "winsys/winsys.h"

namespace {

// One timer callback as received; the defaulted == lets whole sequences be compared at once.
struct Fire {
    HWND hwnd;
    UINT msg;
    UINT_PTR id;
    DWORD time;
    bool operator==(const Fire&) const = default;
};

// Every tick of every timer, in the order the callbacks ran.
std::vector<Fire> g_fired;
// What a timer's callback does after recording its tick, keyed by window and id.
std::map<std::pair<HWND, UINT_PTR>, std::function<void()>> g_actions;

void Record(HWND hwnd, UINT msg, UINT_PTR id, DWORD time) {
    g_fired.push_back({hwnd, msg, id, time});
    auto it = g_actions.find({hwnd, id});
    if (it != g_actions.end()) {
        // The copy keeps the callable alive if running it erases its own map entry.
        auto action = it->second;  // the action may erase itself
        action();
    }
}

class Timers : public ::testing::Test {
protected:
    // Reset comes first so that windows and timers from an earlier test or case are gone before
    // the clock is installed and the two handles are made.
    void SetUp() override {
        winsys::Reset();
        winsys::SetClock(&clock);
        w1 = winsys::CreateWindowHandle();
        w2 = winsys::CreateWindowHandle();
        g_fired.clear();
        g_actions.clear();
    }
    void TearDown() override {
        winsys::Reset();
        g_actions.clear();
    }
    Fire At(HWND w, UINT_PTR id, DWORD t) { return {w, WM_TIMER, id, t}; }

    // Starting at 1000 makes each due time its offset plus 1000.
    winsys::ManualClock clock{1000};
    HWND w1{}, w2{};
};

TEST_F(Timers, RepeatAtExactTimesWithTheCallersArguments) {
    // A window timer's nonzero id comes back as the result of SetTimer.
    ASSERT_EQ(SetTimer(w1, 0xFFFFFF9C, 30, Record), 0xFFFFFF9Cu);
    winsys::AdvanceTime(29);
    EXPECT_TRUE(g_fired.empty());
    winsys::AdvanceTime(71);
    // 29 + 71 = 100 ms in all: ticks at 1030, 1060 and 1090, the clock ends at 1100, and the next
    // tick is due at 1120.
    EXPECT_EQ(g_fired, (std::vector<Fire>{At(w1, 0xFFFFFF9C, 1030), At(w1, 0xFFFFFF9C, 1060), At(w1, 0xFFFFFF9C, 1090)}));
    EXPECT_EQ(clock.NowMs(), 1100u);
    EXPECT_EQ(winsys::NextDueTime(), 1120);
}

TEST_F(Timers, IntervalsAreClampedLikeTheSystemTimer) {
    // Intervals under 10 are raised to 10, and very large ones are capped at 0x7FFFFFFF.
    struct { UINT in, out; } cases[] = {{0, 10}, {9, 10}, {10, 10}, {50, 50}, {0xFFFFFFFB, 0x7FFFFFFF}};
    for (auto c : cases) {
        SetTimer(w1, 1, c.in, Record);
        EXPECT_EQ(winsys::TimerInterval(w1, 1), c.out) << c.in;
    }
    // A zero interval still advances time: no spinning at one instant.
    SetTimer(w1, 1, 0, Record);
    // AdvanceTime returns the ticks fired: 35 ms at 10 ms gives ticks at 1010, 1020 and 1030.
    EXPECT_EQ(winsys::AdvanceTime(35), 3u);
}

TEST_F(Timers, FailuresAndReturnValues) {
    // A null callback, an unknown handle and a null window each make SetTimer fail with 0.
    EXPECT_EQ(SetTimer(w1, 5, 10, nullptr), 0u);
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x7777), 5, 10, Record), 0u);
    EXPECT_EQ(SetTimer(nullptr, 5, 10, Record), 0u);
    EXPECT_EQ(SetTimer(w1, 0, 10, Record), 1u);  // success is nonzero even for id 0
    // The first kill finds the timer; the second finds nothing and returns FALSE.
    EXPECT_EQ(KillTimer(w1, 0), TRUE);
    EXPECT_EQ(KillTimer(w1, 0), FALSE);
    EXPECT_EQ(winsys::TimerCount(), 0u);
}

TEST_F(Timers, SameDueTimeFiresInOrderOfSetting) {
    SetTimer(w1, 3, 20, Record);
    SetTimer(w1, 1, 20, Record);
    SetTimer(w1, 2, 10, Record);
    SetTimer(w2, 1, 20, Record);
    winsys::AdvanceTime(20);
    // At 1010 only id 2 is due; at 1020 all four fire in the order they were set, with id 2
    // keeping its place after its own re-arming.
    EXPECT_EQ(g_fired, (std::vector<Fire>{At(w1, 2, 1010), At(w1, 3, 1020), At(w1, 1, 1020), At(w1, 2, 1020),
                                          At(w2, 1, 1020)}));
}

TEST_F(Timers, SettingAgainReplacesAndCountsFromNow) {
    SetTimer(w1, 1, 50, Record);
    winsys::AdvanceTime(30);
    // Re-setting at 1030 drops the old schedule, so the tick comes at 1030 + 40 = 1070, not at
    // 1050.
    SetTimer(w1, 1, 40, Record);
    EXPECT_EQ(winsys::TimerCount(), 1u);
    winsys::AdvanceTime(39);
    EXPECT_TRUE(g_fired.empty());
    winsys::AdvanceTime(1);
    EXPECT_EQ(g_fired, std::vector<Fire>{At(w1, 1, 1070)});
}

TEST_F(Timers, SameIdOnTwoWindowsIsIndependent) {
    SetTimer(w1, 9, 10, Record);
    SetTimer(w2, 9, 15, Record);
    KillTimer(w1, 9);
    // Only w2's timer is left: 15 ms ticks at 1015 and 1030.
    winsys::AdvanceTime(30);
    EXPECT_EQ(g_fired, (std::vector<Fire>{At(w2, 9, 1015), At(w2, 9, 1030)}));
}

TEST_F(Timers, ManualClockAndPumpFireEachDueTimerOnce) {
    SetTimer(w1, 1, 10, Record);
    // Moving the clock directly fires nothing until a pump.
    clock.Advance(35);  // three periods missed: one tick, like the system timer
    EXPECT_EQ(winsys::PumpTimers(), 1u);
    EXPECT_EQ(winsys::PumpTimers(), 0u);
    // The schedule restarts from the pump at 1035, so the next tick is 1045, not 1040.
    EXPECT_EQ(winsys::NextDueTime(), 1045);
}

// Changes made by a callback during a pass, and what fires in that pass.
TEST_F(Timers, CallbacksMayChangeTimersAndWindowsDuringThePass) {
    struct Case {
        const char* name;
        std::function<void(HWND, HWND)> action;  // run by (w1, 1) at 1010
        std::vector<UINT_PTR> firedBy1020;  // ids in firing order
    };
    // Both timers are due at 1010 and 1020; (w1, 1) was set first.
    Case cases[] = {
        {"nothing", [](HWND, HWND) {}, {1, 2, 1, 2}},
        {"kills itself", [](HWND a, HWND) { KillTimer(a, 1); }, {1, 2, 2}},
        {"kills the other", [](HWND, HWND b) { KillTimer(b, 2); }, {1, 1}},
        {"re-sets the other", [](HWND, HWND b) { SetTimer(b, 2, 10, Record); },
         {1, 1, 2}},
        {"destroys the other's window", [](HWND, HWND b) { winsys::DestroyWindowHandle(b); },
         {1, 1}},
        {"destroys its own window", [](HWND a, HWND) { winsys::DestroyWindowHandle(a); },
         {1, 2, 2}},
        {"pumps again", [](HWND, HWND) { winsys::DoEvents(); }, {1, 2, 1, 2}},
    };
    // Each case gets fresh windows from SetUp and its own teardown; the expected ids show that a
    // timer killed, re-set or orphaned during the 1010 pass misses that pass, and that a nested
    // DoEvents fires nothing twice.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        HWND a = w1, b = w2;
        SetTimer(a, 1, 10, Record);
        SetTimer(b, 2, 10, Record);
        bool once = true;
        // std::exchange lets the action run only on the first tick of (a, 1), at 1010.
        g_actions[{a, 1}] = [&] { if (std::exchange(once, false)) c.action(a, b); };
        winsys::AdvanceTime(20);
        std::vector<UINT_PTR> ids;
        for (const Fire& f : g_fired) ids.push_back(f.id);
        EXPECT_EQ(ids, c.firedBy1020);
        // Called by hand because the loop reruns SetUp for each case.
        TearDown();
    }
}

TEST_F(Timers, DestroyingAWindowKillsItsTimers) {
    SetTimer(w1, 1, 10, Record);
    SetTimer(w2, 1, 10, Record);
    winsys::DestroyWindowHandle(w1);
    EXPECT_FALSE(IsWindow(w1));
    EXPECT_FALSE(winsys::HasTimer(w1, 1));
    EXPECT_TRUE(winsys::HasTimer(w2, 1));
    EXPECT_EQ(SetTimer(w1, 1, 10, Record), 0u);
    HWND w3 = winsys::CreateWindowHandle();
    // Since handles are never reused, an old handle of a destroyed window cannot come to mean a
    // new one.
    EXPECT_NE(w3, w1);  // handles are not reused
}

TEST_F(Timers, AdvanceTimeNeedsAManualClock) {
    winsys::SetClock(nullptr);
    // Without a ManualClock there is no time to move, so AdvanceTime throws instead of firing.
    EXPECT_THROW(winsys::AdvanceTime(1), std::logic_error);
}

// ---- The loop ----

// Stands for the passage of time: each wait moves the manual clock by its
// timeout, so Run can be driven without sleeping.
class TimeSkippingWaiter : public winsys::Waiter {
public:
    explicit TimeSkippingWaiter(winsys::ManualClock& c) : clock(c) {}
    // A negative timeout is a wait without a limit; quitting with -99 ends Run where a real wait
    // would block for ever, and returning false reports that no wake-up came.
    bool Wait(int64_t timeoutMs) override {
        waits.push_back(timeoutMs);
        if (timeoutMs < 0) {
            winsys::Quit(-99);  // would block for ever
            return false;
        }
        clock.Advance(static_cast<uint64_t>(timeoutMs));
        return false;
    }
    void Wake() override {}
    winsys::ManualClock& clock;
    std::vector<int64_t> waits;
};

TEST_F(Timers, RunWaitsExactlyUntilTheNextTimer) {
    TimeSkippingWaiter waiter(clock);
    winsys::SetWaiter(&waiter);
    SetTimer(w1, 1, 30, Record);
    SetTimer(w1, 2, 45, Record);
    g_actions[{w1, 2}] = [] { winsys::Quit(7); };
    EXPECT_EQ(winsys::Run(), 7);
    // Run waits 30 ms to reach 1030, then 15 ms to reach 1045, where the action's Quit(7) becomes
    // Run's result.
    EXPECT_EQ(waiter.waits, (std::vector<int64_t>{30, 15}));
    EXPECT_EQ(g_fired, (std::vector<Fire>{At(w1, 1, 1030), At(w1, 2, 1045)}));
    // A posted callable means no waiting; no timers means waiting without a limit.
    KillTimer(w1, 1);
    KillTimer(w1, 2);
    waiter.waits.clear();
    int ran = 0;
    winsys::Post([&] { ++ran; });
    // The posted callable runs with no wait; then, with no timers left, the wait of -1 makes the
    // waiter quit with -99.
    EXPECT_EQ(winsys::Run(), -99);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(waiter.waits, std::vector<int64_t>{-1});
}

TEST_F(Timers, QuitBeforeRunEndsTheNextRunOnly) {
    TimeSkippingWaiter waiter(clock);
    winsys::SetWaiter(&waiter);
    winsys::Quit(3);
    EXPECT_EQ(winsys::Run(), 3);
    EXPECT_TRUE(waiter.waits.empty());
    // The earlier Quit was used up, so this Run waits without a limit and the waiter ends it.
    EXPECT_EQ(winsys::Run(), -99);  // the quit was consumed
}

TEST_F(Timers, PostedCallablesRunInOrderAndLaterPostsWaitForTheNextPass) {
    std::vector<int> order;
    winsys::Post([&] {
        order.push_back(1);
        winsys::Post([&] { order.push_back(3); });
    });
    winsys::Post([&] { order.push_back(2); });
    // Only the two callables present when the pass began run; the one posted during it stays
    // pending for DoEvents.
    EXPECT_EQ(winsys::RunPosted(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(winsys::PendingPostCount(), 1u);
    EXPECT_EQ(winsys::DoEvents(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// The built-in waiter, with a cap on each wait so that a lost wake-up shows
// as a timed-out wait instead of a hung test.
class CappedWaiter : public winsys::Waiter {
public:
    explicit CappedWaiter(winsys::Waiter* inner) : inner_(inner) {}
    bool Wait(int64_t timeoutMs) override {
        // A 10 s cap stands in for the unlimited wait, and a timeout in its place counts as a
        // wake-up that never came.
        bool woken = inner_->Wait(timeoutMs < 0 ? 10000 : timeoutMs);
        if (!woken && timeoutMs < 0) ++lostWakeups;
        return woken;
    }
    void Wake() override { inner_->Wake(); }
    int lostWakeups = 0;
private:
    winsys::Waiter* inner_;
};

TEST_F(Timers, PostsFromOtherThreadsWakeABlockedLoop) {
    // SetWaiter returns the waiter installed before, which is wrapped and then replaced by the
    // wrapper.
    CappedWaiter waiter(winsys::SetWaiter(nullptr));
    winsys::SetWaiter(&waiter);
    constexpr int kThreads = 4, kPosts = 200;
    // Posted callables run on the thread inside Run, so this counter needs no lock.
    int received = 0;  // loop thread only
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
                winsys::Post([&] {
                    // The 800th callable ends the loop with 42.
                    if (++received == kThreads * kPosts) winsys::Quit(42);
                });
        });
    EXPECT_EQ(winsys::Run(), 42);
    // Run returns only after all 800 posts have run, so every worker has finished posting.
    for (auto& w : workers) w.join();
    EXPECT_EQ(received, kThreads * kPosts);
    EXPECT_EQ(waiter.lostWakeups, 0);

    // Quit alone, from another thread, wakes the loop too.
    std::thread quitter([] { winsys::Quit(5); });
    EXPECT_EQ(winsys::Run(), 5);
    quitter.join();
    EXPECT_EQ(waiter.lostWakeups, 0);
}

// ---- Cursor and message box ----

TEST(Cursor, CounterAndHook) {
    // Reset clears the counter from any earlier test.
    winsys::Reset();
    std::vector<int> seen;
    winsys::SetCursorHook([&](int count) { seen.push_back(count); });
    struct { BOOL show; int count; } steps[] = {{FALSE, -1}, {FALSE, -2}, {TRUE, -1}, {TRUE, 0}, {TRUE, 1}};
    // FALSE lowers the count by one and TRUE raises it, and ShowCursor returns the new value that
    // the hook also receives.
    for (auto s : steps) EXPECT_EQ(ShowCursor(s.show), s.count);
    EXPECT_EQ(seen, (std::vector<int>{-1, -2, -1, 0, 1}));
    EXPECT_EQ(winsys::CursorCount(), 1);
    winsys::Reset();
    EXPECT_EQ(winsys::CursorCount(), 0);
}

TEST(MessageBoxHandler, ReplaceableAndRestorable) {
    winsys::Reset();
    struct Call { HWND hwnd; std::string text, caption; UINT type; };
    std::vector<Call> calls;
    winsys::MessageBoxHandler previous = winsys::SetMessageBoxHandler(
        [&](HWND h, const std::string& text, const std::string& caption, UINT type) {
            calls.push_back({h, text, caption, type});
            return 7;
        });
    // A default handler is installed after Reset, and it is what gets restored later.
    ASSERT_TRUE(previous);
    EXPECT_EQ(MessageBox(nullptr, "Callback address not found.", "Error in ucAniGIF.cb_Callback", MB_ICONERROR), 7);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Callback address not found.");
    EXPECT_EQ(calls[0].caption, "Error in ucAniGIF.cb_Callback");
    // MB_ICONERROR is 16.
    EXPECT_EQ(calls[0].type, 16u);
    winsys::SetMessageBoxHandler(previous);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(nullptr, "text", "caption", MB_OK), IDOK);
    // The default handler writes the text to stderr and answers IDOK.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("text"), std::string::npos);
    EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
