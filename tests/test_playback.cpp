// Playback on a manual clock: frame times, loop counting, the five commands
// in every state, the delayed-load tick, hide and show, instances sharing a
// window, the still-image fallback and container code re-entering a tick.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/playback_rig.h"

namespace {

using rig::Animation;
using rig::ManualTime;
using rig::Sited;

// The events as one line, e.g. "FrameChanged(4,-1) LoopsEnded()".
std::string Log(const RecordingEvents& recorded) {
    std::string line;
    for (const RecordedEvent& e : recorded.events) {
        if (!line.empty()) line += ' ';
        line += e.name + '(';
        for (size_t i = 0; i < e.args.size(); ++i)
            line += (i ? "," : "") + std::to_string(static_cast<long long>(e.args[i]));
        line += ')';
    }
    return line;
}

// Without a callback entry every load becomes a still image.
struct NoCallbackEntries {
    NoCallbackEntries() { ucAniGIFInspector::RefuseCallbackEntries() = true; }
    ~NoCallbackEntries() { ucAniGIFInspector::RefuseCallbackEntries() = false; }
};

TEST(Ticks, EachFrameLastsItsTimeThenTheNextIsPaintedAndAnnounced) {
    ManualTime time;
    Sited s;
    // Own delays 30, 70, 0 and 120 ms against the minimum of 50.
    ASSERT_EQ(s.Load(Animation({3, 7, 0, 12})), 4);
    EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);
    EXPECT_EQ(s.in.TimerID(), s.in.Identity());
    EXPECT_EQ(s.Interval(s.in.Identity()), 50u);
    EXPECT_EQ(winsys::TimerCount(), 1u);

    // The frame is on screen before the container hears of it.
    std::vector<int> refreshesAtEvent;
    s.events.onEvent = [&](const RecordedEvent&) { refreshesAtEvent.push_back(s.host.RefreshCount()); };
    struct Row {
        int64_t elapsed;
        int32_t frame;
        const char* events;
    } rows[] = {
        {50, 2, "FrameChanged(1,-1)"}, {70, 3, "FrameChanged(2,-1)"},
        {50, 4, "FrameChanged(3,-1)"}, {120, 1, "FrameChanged(4,-1)"},  // wraps; no loop count, so it plays on
        {50, 2, "FrameChanged(1,-1)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "to frame " << r.frame);
        s.events.Clear();
        s.host.ClearRecords();
        refreshesAtEvent.clear();
        EXPECT_EQ(time.NextTick(), r.elapsed);
        EXPECT_EQ(s.control.CurrentFrame(), r.frame);
        EXPECT_EQ(Log(s.events), r.events);
        EXPECT_EQ(refreshesAtEvent, std::vector<int>{1});
        EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);
        EXPECT_EQ(winsys::TimerCount(), 1u);
    }
    EXPECT_EQ(s.in.LoopsRemaining(), 0);  // an endless animation never counts

    // New delay settings count from the next timer armed, not the one pending.
    s.control.SteppedDelay(200);
    EXPECT_EQ(time.NextTick(), 70);
    EXPECT_EQ(time.NextTick(), 200);
    s.control.SteppedDelay(0);
    s.control.MinFrameDelay(100);
    for (int64_t elapsed : {200, 100, 100, 100, 120}) EXPECT_EQ(time.NextTick(), elapsed);  // frame 4 keeps its 120
}

TEST(Ticks, ASteppedDelayOverridesEveryFramesOwnTime) {
    ManualTime time;
    Sited s;
    s.control.SteppedDelay(200);
    ASSERT_EQ(s.Load(Animation({3, 500})), 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(time.NextTick(), 200);
}

TEST(Ticks, ThreeLoopsEndOnTheLastFrameWithLoopsEnded) {
    ManualTime time;
    Sited s;
    ASSERT_EQ(s.Load(Animation({10, 10, 10}, 3)), 3);
    EXPECT_EQ(s.control.Loops(), 3);
    EXPECT_EQ(s.control.LoopsRemaining(), 3);
    struct Row {
        int32_t frame, remaining;
    } rows[] = {{2, 3}, {3, 3}, {1, 2}, {2, 2}, {3, 2}, {1, 1}, {2, 1}, {3, 1}};
    for (const Row& r : rows) {
        ASSERT_EQ(time.NextTick(), 100);
        EXPECT_EQ(s.control.CurrentFrame(), r.frame);
        EXPECT_EQ(s.control.LoopsRemaining(), r.remaining);
    }
    s.events.Clear();
    ASSERT_EQ(time.NextTick(), 100);  // the third wrap
    EXPECT_EQ(Log(s.events), "FrameChanged(3,-1) LoopsEnded()");
    EXPECT_EQ(s.control.CurrentFrame(), 3);
    EXPECT_EQ(s.control.LoopsRemaining(), 3);
    EXPECT_EQ(s.control.Action(), ucAniGIF::ActionStop);
    EXPECT_EQ(winsys::TimerCount(), 0u);

    // Playing again: the last frame stays for frame 1's time, then frame 2;
    // the loops are counted again from the reloaded counter.
    s.host.ClearRecords();
    s.events.Clear();
    s.control.Action(ucAniGIF::ActionPlay);
    EXPECT_EQ(s.host.RefreshCount(), 0);
    EXPECT_TRUE(s.events.events.empty());
    int ticks = 0;
    while (s.events.Count("LoopsEnded") == 0 && ticks < 100 && time.NextTick() > 0) ++ticks;
    EXPECT_EQ(ticks, 9);
}

// A tick that finds one frame (the frame table cut to frame 1 while the
// animation plays) shows it, announces it and ends the loops.
TEST(Ticks, ATickOfAOneFrameAnimationEndsIt) {
    ManualTime time;
    Sited s;
    ASSERT_EQ(s.Load(Animation({10, 10}, 3)), 2);
    s.in.Frames().ReDimPreserve(1);
    s.in.LoopsRemaining() = 2;
    s.events.Clear();
    s.host.ClearRecords();
    ASSERT_EQ(time.NextTick(), 100);
    EXPECT_EQ(s.in.LoopsRemaining(), 0);
    EXPECT_EQ(s.host.RefreshCount(), 1);
    EXPECT_EQ(Log(s.events), "FrameChanged(1,-1) LoopsEnded()");
    EXPECT_EQ(s.control.CurrentFrame(), 1);
    EXPECT_EQ(s.control.Action(), ucAniGIF::ActionStop);
    EXPECT_EQ(winsys::TimerCount(), 0u);
}

// The counter is 16 bits wide; nothing about it may fail inside a tick.
TEST(Ticks, TheLoopCounterNeverFailsInATick) {
    {
        SCOPED_TRACE("a counter left at 0 by a load that did not play counts from the loop count");
        ManualTime time;
        Sited s;
        ASSERT_EQ(s.Load(Animation({10, 10}, 2), 2), 2);
        ASSERT_EQ(time.NextTick(), 20);  // the load ends without playing
        ASSERT_EQ(s.control.Action(), 0);
        ASSERT_EQ(s.in.LoopsRemaining(), 0);
        s.control.Action(ucAniGIF::ActionPlay);
        int ticks = 0;
        while (s.events.Count("LoopsEnded") == 0 && ticks < 100 && time.NextTick() > 0) ++ticks;
        EXPECT_EQ(ticks, 4);  // two passes
        EXPECT_EQ(s.in.LoopsRemaining(), 2);
    }
    {
        SCOPED_TRACE("a loop count beyond 32767 reloads the counter with 32767");
        ManualTime time;
        Sited s;
        ASSERT_EQ(s.Load(Animation({10, 10}, 1)), 2);
        s.in.GifInfo().LoopCount = 40000;  // as a stored "Loops" leaves it
        EXPECT_EQ(time.NextTick(), 100);
        EXPECT_EQ(time.NextTick(), 100);
        EXPECT_EQ(s.events.Count("LoopsEnded"), 1u);
        EXPECT_EQ(s.in.LoopsRemaining(), 32767);
        EXPECT_EQ(s.control.Action(), ucAniGIF::ActionStop);
    }
}

enum class From { Stopped, Playing, Paused };

// Four frames of 100, 200, 300 and 400 ms. Playing and paused are reached
// on frame 2; stopped is where the last loop ends, on frame 4.
void Enter(Sited& s, ManualTime& time, From from) {
    ASSERT_EQ(s.Load(Animation({10, 20, 30, 40})), 4);
    ASSERT_EQ(time.NextTick(), 100);
    if (from == From::Paused) s.control.Action(ucAniGIF::ActionPause);
    if (from == From::Stopped) {
        s.control.Loops(1);
        for (int i = 0; s.events.Count("LoopsEnded") == 0; ++i) {
            ASSERT_LT(i, 100);
            ASSERT_GT(time.NextTick(), 0);
        }
    }
    s.events.Clear();
    s.host.ClearRecords();
}

TEST(Commands, EveryStateAndCommand) {
    constexpr int32_t kStop = 0, kPlay = 1, kPause = 2, kStep = 3, kRestart = 4;
    struct Row {
        From from;
        int32_t act;
        int32_t action, frame;
        const char* events;
        int refreshes;
        UINT interval;  // of the pending animation timer; 0 = none
    } rows[] = {
        {From::Stopped, kStop, 0, 1, "FrameChanged(1,0)", 1, 0},
        {From::Stopped, kPlay, 1, 1, "", 0, 100},  // frame 1 set without a repaint
        {From::Stopped, kPause, 0, 4, "", 0, 0},
        {From::Stopped, kStep, 2, 1, "FrameChanged(1,0)", 1, 0},  // from the last frame to frame 1
        {From::Stopped, kRestart, 1, 1, "FrameChanged(1,0)", 1, 100},
        {From::Stopped, 5, 0, 4, "", 0, 0},
        {From::Playing, kStop, 0, 1, "FrameChanged(1,0)", 1, 0},
        {From::Playing, kPlay, 1, 2, "", 0, 200},
        {From::Playing, kPause, 2, 2, "", 0, 0},
        {From::Playing, kStep, 2, 3, "FrameChanged(3,0)", 1, 0},
        {From::Playing, kRestart, 1, 1, "FrameChanged(1,0)", 1, 100},
        {From::Playing, -1, 1, 2, "", 0, 200},
        {From::Paused, kStop, 0, 1, "FrameChanged(1,0)", 1, 0},
        {From::Paused, kPlay, 1, 2, "", 0, 200},
        {From::Paused, kPause, 2, 2, "", 0, 0},
        {From::Paused, kStep, 2, 3, "FrameChanged(3,0)", 1, 0},
        {From::Paused, kRestart, 1, 1, "FrameChanged(1,0)", 1, 100},
        {From::Paused, 5, 2, 2, "", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "from " << static_cast<int>(r.from) << ", Action = " << r.act);
        ManualTime time;
        Sited s;
        Enter(s, time, r.from);
        const int64_t dueBefore = winsys::NextDueTime();
        s.in.LoopsRemaining() = 77;
        time.clock.Advance(5);  // a start counts from now

        s.control.Action(r.act);
        EXPECT_EQ(s.control.Action(), r.action);
        EXPECT_EQ(s.control.CurrentFrame(), r.frame);
        EXPECT_EQ(Log(s.events), r.events);
        EXPECT_EQ(s.host.RefreshCount(), r.refreshes);
        EXPECT_EQ(s.Interval(s.in.Identity()), r.interval);
        EXPECT_EQ(winsys::TimerCount(), r.interval ? 1u : 0u);
        if (r.from == From::Playing && r.action == 1 && r.frame == 2) {
            EXPECT_EQ(winsys::NextDueTime(), dueBefore);  // the running frame is not cut short
        } else if (r.interval) {
            EXPECT_EQ(winsys::NextDueTime(), static_cast<int64_t>(time.clock.NowMs() + r.interval));
        }
        // Stop and restart reload the loop counter; nothing else touches it.
        const bool reloads = r.act == kStop || r.act == kRestart;
        EXPECT_EQ(s.in.LoopsRemaining(), reloads ? s.control.Loops() : 77);
    }
}

TEST(Commands, IgnoredWithNothingLoadedAndAtDesignTime) {
    for (auto mode : {host::TestHost::Mode::RunTime, host::TestHost::Mode::DesignTime}) {
        ManualTime time;
        Sited s(mode);
        if (mode == host::TestHost::Mode::DesignTime) {
            ASSERT_EQ(s.Load(Animation({10, 10})), 2);
        }
        for (int32_t act : {4, 1, 3, 2, 0}) {
            s.control.Action(act);
            EXPECT_EQ(s.control.Action(), 0);
        }
        EXPECT_EQ(s.control.CurrentFrame(), mode == host::TestHost::Mode::DesignTime ? 1 : 0);
        EXPECT_TRUE(s.events.events.empty());
        EXPECT_EQ(winsys::TimerCount(), 0u);
    }
}

// A GIF's loop field holds up to 65535, the 16-bit counter 32767: such a GIF
// loads, stops, restarts and plays like any other, its counter at 32767
// passes, and Loops reads the count the GIF holds.
TEST(LoopCount, BeyondTheCounterLoadsAndPlays) {
    for (int frames : {1, 2}) {
        for (int32_t delayAnimation : {0, 1}) {
            SCOPED_TRACE(testing::Message() << frames << " frame(s), DelayAnimation " << delayAnimation);
            ManualTime time;
            Sited s;
            const std::vector<int> delays(static_cast<size_t>(frames), 10);
            ASSERT_EQ(s.Load(Animation(delays, 40000), delayAnimation), frames);
            if (frames == 2 && delayAnimation == 1) {
                ASSERT_EQ(time.NextTick(), 20);  // the load's end
            }
            EXPECT_EQ(s.control.Loops(), 40000);
            EXPECT_EQ(s.control.LoopsRemaining(), 32767);
            EXPECT_TRUE(s.in.GifBytes().IsEmpty());
            if (frames == 1) {
                EXPECT_EQ(Log(s.events), "FrameChanged(1,0)");
                EXPECT_EQ(winsys::TimerCount(), 0u);
                continue;
            }
            EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);
            EXPECT_EQ(time.NextTick(), 100);
            EXPECT_EQ(s.control.CurrentFrame(), 2);

            // The commands that reload the counter from the count.
            s.events.Clear();
            s.control.Action(ucAniGIF::ActionStop);
            EXPECT_EQ(s.control.CurrentFrame(), 1);
            EXPECT_EQ(s.control.LoopsRemaining(), 32767);
            s.control.Action(ucAniGIF::ActionRestart);
            EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);
            EXPECT_EQ(Log(s.events), "FrameChanged(1,0) FrameChanged(1,0)");
            EXPECT_EQ(time.NextTick(), 100);
            EXPECT_EQ(time.NextTick(), 100);  // a wrap counts one pass
            EXPECT_EQ(s.control.LoopsRemaining(), 32766);
        }
    }
}

// Frame 2's cell in the strip as the file has it (6 x 4 at x = 6).
bool SecondFrameDecoded(ucAniGIFInspector& in) {
    const std::vector<uint8_t> pattern = fixtures::Pattern(6, 4, 16, 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            if (in.StripIndex(6 + x, y) != pattern[static_cast<size_t>(y * 6 + x)]) return false;
    return true;
}

TEST(DelayedLoad, FrameOneFirstThenTheRestOnATickTwentyMillisecondsLater) {
    for (int32_t delayAnimation : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "DelayAnimation " << delayAnimation);
        ManualTime time;
        Sited s;
        ASSERT_EQ(s.Load(Animation({10, 20, 30}), delayAnimation), 3);
        const UINT_PTR loadTimer = UINT_PTR{0} - s.in.Identity();
        EXPECT_EQ(s.control.Action(), 0);
        EXPECT_EQ(s.control.CurrentFrame(), 1);
        EXPECT_EQ(s.in.TimerID(), loadTimer);
        EXPECT_EQ(s.Interval(loadTimer), 20u);
        EXPECT_FALSE(SecondFrameDecoded(s.in));
        EXPECT_TRUE(s.events.events.empty());

        EXPECT_EQ(time.NextTick(), 20);
        EXPECT_TRUE(SecondFrameDecoded(s.in));
        EXPECT_TRUE(s.in.GifBytes().IsEmpty());
        EXPECT_FALSE(s.TimerPending(loadTimer));
        if (delayAnimation == 1) {
            EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);
            EXPECT_EQ(s.Interval(s.in.Identity()), 100u);
            EXPECT_TRUE(s.events.events.empty());
        } else {
            // The "don't play" bit: the container is told frame 1 is shown.
            EXPECT_EQ(s.control.Action(), 0);
            EXPECT_EQ(winsys::TimerCount(), 0u);
            EXPECT_EQ(Log(s.events), "FrameChanged(1,0)");
        }
    }
}

TEST(DelayedLoad, CommandsWhileItIsPending) {
    const UINT_PTR none = 0;
    struct Row {
        int32_t act;
        int32_t action, frame;
        bool decodedLater;  // the delayed-load tick still comes and decodes
        int64_t nextTick;   // after it, the animation's next tick; 0 = not playing
    } rows[] = {
        {ucAniGIF::ActionStop, 0, 1, false, 0},     {ucAniGIF::ActionStep, 2, 2, false, 0},
        {ucAniGIF::ActionRestart, 1, 1, false, 80},  // plays the cells as they stand
        {ucAniGIF::ActionPause, 0, 1, true, 100},    // stopped: nothing happens; the load's end starts it
        {ucAniGIF::ActionPlay, 1, 1, true, 80},      // frame 1's 100 ms count from the command
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "Action = " << r.act);
        ManualTime time;
        Sited s;
        ASSERT_EQ(s.Load(Animation({10, 20, 30}), 1), 3);
        const UINT_PTR loadTimer = UINT_PTR{0} - s.in.Identity();
        s.control.Action(r.act);
        EXPECT_EQ(s.control.Action(), r.action);
        EXPECT_EQ(s.control.CurrentFrame(), r.frame);
        EXPECT_EQ(s.TimerPending(loadTimer), r.decodedLater);
        EXPECT_EQ(s.TimerPending(s.in.Identity()), r.action == 1);

        winsys::AdvanceTime(20);
        EXPECT_EQ(SecondFrameDecoded(s.in), r.decodedLater);
        EXPECT_EQ(s.in.GifBuf().IsEmpty(), r.decodedLater);  // an undecoded load keeps its buffers
        EXPECT_FALSE(s.TimerPending(loadTimer));
        if (r.nextTick) {
            // An animation started before the tick kept its timer through it.
            EXPECT_EQ(s.in.TimerID(), s.in.Identity());
            EXPECT_EQ(s.control.Action(), 1);
            EXPECT_EQ(time.NextTick(), r.nextTick);
            EXPECT_EQ(s.control.CurrentFrame(), 2);
        } else {
            EXPECT_EQ(s.in.TimerID(), none);
            EXPECT_EQ(time.NextTick(), -1);
        }
    }
}

// Both timers pending at once: each stop, and every reset, kills both.
TEST(DelayedLoad, EveryPendingTimerIsKilledBeforeTheEntryIsReleased) {
    for (int way = 0; way < 4; ++way) {
        SCOPED_TRACE(way);
        ManualTime time;
        Sited s;
        ASSERT_EQ(s.Load(Animation({10, 20, 30}), 1), 3);
        s.control.Action(ucAniGIF::ActionPlay);
        ASSERT_EQ(winsys::TimerCount(), 2u);
        switch (way) {
            case 0:
                s.control.Action(ucAniGIF::ActionStop);
                break;
            case 1:
                s.control.Action(ucAniGIF::ActionStep);
                break;
            case 2:
                s.in.ClearGif();
                break;
            case 3:
                s.host.Terminate();
                break;
        }
        EXPECT_EQ(winsys::TimerCount(), 0u);
        EXPECT_EQ(time.NextTick(), -1);
        if (way == 2) {
            EXPECT_EQ(s.in.ThunkMem(), nullptr);
        }
    }
}

// A pause kills the animation timer alone: with an animation started before
// the delayed-load tick, every path that pauses leaves that tick pending, so
// frames 2..n are decoded and the load's buffers released; the animation
// then plays every frame once it runs again.
TEST(DelayedLoad, APauseKeepsItPending) {
    struct Row {
        const char* name;
        void (*pause)(Sited&);
        void (*resume)(Sited&);  // nullptr: the path resumes by itself
    } rows[] = {
        {"ActionPause", [](Sited& s) { s.control.Action(ucAniGIF::ActionPause); },
         [](Sited& s) { s.control.Action(ucAniGIF::ActionPlay); }},
        {"hide and show", [](Sited& s) { s.host.Hide(); }, [](Sited& s) { s.host.Show(); }},
        {"Stretch", [](Sited& s) { s.control.Stretch(ucAniGIF::StretchFill); }, nullptr},
        {"Mirrored there and back",
         [](Sited& s) {
             s.control.Mirrored(ucAniGIF::MirrorHorizontal);
             s.control.Mirrored(ucAniGIF::MirrorNone);
         },
         nullptr},
        {"GetPalette",
         [](Sited& s) {
             vb::Array<int32_t> entries;
             s.control.GetPalette(0, entries);
         },
         nullptr},
        {"SetPalette",
         [](Sited& s) {
             vb::Array<int32_t> entries;
             entries.ReDim(0, 15);
             s.control.SetPalette(0, entries);
         },
         nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ManualTime time;
        Sited s;
        ASSERT_EQ(s.Load(Animation({10, 20, 30}), 1), 3);
        s.control.Action(ucAniGIF::ActionPlay);
        r.pause(s);
        EXPECT_TRUE(s.TimerPending(UINT_PTR{0} - s.in.Identity()));

        ASSERT_EQ(time.NextTick(), 20);
        EXPECT_TRUE(SecondFrameDecoded(s.in));
        EXPECT_TRUE(s.in.GifBuf().IsEmpty());
        EXPECT_TRUE(s.in.GifBytes().IsEmpty());
        if (r.resume) {
            // The pause holds through the load's end until the animation is resumed.
            EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPause);
            EXPECT_EQ(winsys::TimerCount(), 0u);
            r.resume(s);
        }
        EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);
        time.NextTick();
        EXPECT_EQ(s.control.CurrentFrame(), 2);
        EXPECT_EQ(time.NextTick(), 200);
        EXPECT_EQ(s.control.CurrentFrame(), 3);
    }
}

TEST(HideShow, HidingPausesAndShowingResumesWithTheFrameGettingItsFullTime) {
    ManualTime time;
    Sited s;
    ASSERT_EQ(s.Load(Animation({10, 20, 30})), 3);
    ASSERT_EQ(time.NextTick(), 100);
    time.clock.Advance(150);  // 50 ms of frame 2 left
    s.host.Hide();
    EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPause);
    EXPECT_EQ(winsys::TimerCount(), 0u);
    time.clock.Advance(10000);
    s.host.Show();
    EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);
    EXPECT_EQ(s.control.CurrentFrame(), 2);
    EXPECT_EQ(time.NextTick(), 200);
    EXPECT_EQ(s.control.CurrentFrame(), 3);

    // A pause the container made is resumed too.
    s.control.Action(ucAniGIF::ActionStep);
    s.host.Show();
    EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);

    // A stopped control stays stopped through hiding and showing.
    s.control.Action(ucAniGIF::ActionStop);
    s.host.Hide();
    s.host.Show();
    EXPECT_EQ(s.control.Action(), ucAniGIF::ActionStop);
    EXPECT_EQ(winsys::TimerCount(), 0u);
}

TEST(HideShow, ShowingFillsTheBackgroundOnlyOfAControlWithItsOwnWindow) {
    for (bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "windowed" : "windowless");
        ManualTime time;
        Sited s;
        s.host.SetWindowed(windowed);
        s.host.SetBackStyle(0);
        ASSERT_EQ(s.Load(Animation({10, 20})), 2);
        s.in.GifInfo().ScaleFactorX = 0.0f;
        s.host.Show();
        EXPECT_EQ(s.in.ForceBackFill(), windowed ? vb::True : vb::False);
        EXPECT_EQ(s.host.BackStyle(), windowed ? 1 : 0);
        EXPECT_NE(s.in.GifInfo().ScaleFactorX, 0.0f);  // computed when none was
    }
}

TEST(Instances, TwoOnOneHostWindowNeverInterfere) {
    ManualTime time;
    Sited a;
    // A second control on the same host, so on the same host window.
    RecordingEvents bEvents;
    ucAniGIF b(a.host);
    b.UserControl_Initialize();
    b.SetEventSink(&bEvents);
    ucAniGIFInspector bIn(b);

    ASSERT_EQ(a.Load(Animation({10, 10})), 2);
    bIn.DelayAnimation() = 0;
    ASSERT_EQ(bIn.Load(Animation({7, 7, 7})), 3);
    ASSERT_NE(a.in.Identity(), bIn.Identity());
    EXPECT_EQ(a.Interval(a.in.Identity()), 100u);
    EXPECT_EQ(a.Interval(bIn.Identity()), 70u);
    a.events.Clear();

    winsys::AdvanceTime(700);
    EXPECT_EQ(a.events.Count("FrameChanged"), 7u);
    EXPECT_EQ(bEvents.Count("FrameChanged"), 10u);
    EXPECT_EQ(a.control.CurrentFrame(), 2);  // 7 ticks over 2 frames
    EXPECT_EQ(b.CurrentFrame(), 2);          // 10 ticks over 3 frames

    // Stopping one leaves the other playing.
    a.control.Action(ucAniGIF::ActionStop);
    winsys::AdvanceTime(70);
    EXPECT_EQ(b.CurrentFrame(), 3);
    EXPECT_EQ(a.control.CurrentFrame(), 1);
    EXPECT_EQ(winsys::TimerCount(), 1u);
    b.UserControl_Terminate();
    EXPECT_EQ(winsys::TimerCount(), 0u);
}

TEST(StillImage, NoCallbackEntryMakesTheGifOneFrame) {
    for (int32_t delayAnimation : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "DelayAnimation " << delayAnimation);
        ManualTime time;
        NoCallbackEntries refused;
        Sited s;
        ASSERT_EQ(s.Load(Animation({10, 20, 30}), delayAnimation), 3);
        EXPECT_EQ(s.control.FrameCount(), 1);
        EXPECT_EQ(s.in.Frames()(1).Disposal, 0);
        EXPECT_EQ(s.control.CurrentFrame(), 1);
        EXPECT_EQ(s.control.Action(), 0);
        EXPECT_EQ(winsys::TimerCount(), 0u);
        EXPECT_TRUE(s.in.GifBuf().IsEmpty());  // the load ended at once

        s.control.Action(ucAniGIF::ActionPlay);
        s.control.Action(ucAniGIF::ActionRestart);
        EXPECT_EQ(s.control.Action(), 0);
        EXPECT_EQ(winsys::TimerCount(), 0u);
        EXPECT_EQ(s.in.ThunkMem(), nullptr);
    }
}

// Container code running inside the tick's FrameChanged.
TEST(ReEntry, CommandsAndSettingsFromFrameChangedDuringATick) {
    struct Row {
        const char* name;
        void (*handler)(ucAniGIF&);
        int32_t action, frame;
        const char* events;
        UINT interval;  // the one timer left pending; 0 = none
    } rows[] = {
        {"stop", [](ucAniGIF& c) { c.Action(ucAniGIF::ActionStop); }, 0, 1, "FrameChanged(1,-1) FrameChanged(1,0)", 0},
        {"restart", [](ucAniGIF& c) { c.Action(ucAniGIF::ActionRestart); }, 1, 1,
         "FrameChanged(1,-1) FrameChanged(1,0)", 100},
        {"pause", [](ucAniGIF& c) { c.Action(ucAniGIF::ActionPause); }, 2, 2, "FrameChanged(1,-1)", 0},
        {"step", [](ucAniGIF& c) { c.Action(ucAniGIF::ActionStep); }, 2, 3, "FrameChanged(1,-1) FrameChanged(3,0)", 0},
        {"stepped delay", [](ucAniGIF& c) { c.SteppedDelay(300); }, 1, 2, "FrameChanged(1,-1)", 300},
        {"pause and play",
         [](ucAniGIF& c) {
             c.Action(ucAniGIF::ActionPause);
             c.Action(ucAniGIF::ActionPlay);
         },
         1, 2, "FrameChanged(1,-1)", 200},
        {"error", [](ucAniGIF&) { throw vb::Error(5, "Container", "handler failed"); }, 1, 2, "FrameChanged(1,-1)",
         200},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ManualTime time;
        Sited s;
        ASSERT_EQ(s.Load(Animation({10, 20, 30})), 3);
        bool once = true;
        s.events.onEvent = [&](const RecordedEvent& e) {
            if (e.name == "FrameChanged" && e.args[1] != 0 && std::exchange(once, false)) r.handler(s.control);
        };
        ASSERT_EQ(time.NextTick(), 100);
        EXPECT_EQ(s.control.Action(), r.action);
        EXPECT_EQ(s.control.CurrentFrame(), r.frame);
        EXPECT_EQ(Log(s.events), r.events);
        EXPECT_EQ(winsys::TimerCount(), r.interval ? 1u : 0u);
        EXPECT_EQ(s.Interval(s.in.Identity()), r.interval);
        if (r.interval)
            EXPECT_EQ(time.NextTick(), static_cast<int64_t>(r.interval));
        else
            EXPECT_EQ(time.NextTick(), -1);
    }
}

TEST(ReEntry, AReloadInsideATick) {
    struct Row {
        const char* name;
        fixtures::Bytes gif;
        int32_t delayAnimation;
        int32_t frames, action;
        size_t timers;
    } rows[] = {
        {"playing at once", Animation({5, 5, 5, 5}), 0, 4, 1, 1},
        {"delayed", Animation({5, 5, 5, 5}), 1, 4, 0, 1},
        {"not a GIF", fixtures::Bytes{1, 2, 3}, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ManualTime time;
        Sited s;
        ASSERT_EQ(s.Load(Animation({10, 20, 30})), 3);
        bool once = true;
        s.events.onEvent = [&](const RecordedEvent& e) {
            if (e.name == "FrameChanged" && std::exchange(once, false)) s.Load(r.gif, r.delayAnimation);
        };
        ASSERT_EQ(time.NextTick(), 100);
        EXPECT_EQ(s.control.FrameCount(), r.frames);
        EXPECT_EQ(s.control.Action(), r.action);
        EXPECT_EQ(winsys::TimerCount(), r.timers);
        if (r.frames == 0) continue;
        // The new load runs on its own: its entry, its times.
        EXPECT_EQ(time.NextTick(), r.action == 1 ? 50 : 20);
        if (r.action == 0) {
            EXPECT_EQ(time.NextTick(), 50);
        }
        EXPECT_EQ(s.control.CurrentFrame(), 2);
        EXPECT_EQ(winsys::TimerCount(), 1u);
    }
}

}  // namespace
