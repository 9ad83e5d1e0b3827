// The timer callback entry: one plain TIMERPROC per instance that reaches
// TimerProc of its own instance, its argument checks and error boxes, and
// its lifetime with the load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/playback_rig.h"

namespace {

using rig::Animation;
using rig::ManualTime;
using rig::Sited;

struct Box {
    HWND owner;
    std::string text, caption;
    UINT type;
};

// Records every message box instead of showing it (the window system's
// reset at the end of the test restores the default).
struct Boxes {
    std::vector<Box> shown;
    Boxes() {
        winsys::SetMessageBoxHandler(
            [this](HWND owner, const std::string& text, const std::string& caption, UINT type) {
                shown.push_back({owner, text, caption, type});
                return IDOK;
            });
    }
};

// The entry with the result it returns (the window system ignores it).
using EntryWithResult = int32_t (*)(HWND, UINT, UINT_PTR, DWORD);
EntryWithResult WithResult(TIMERPROC entry) {
    return reinterpret_cast<EntryWithResult>(reinterpret_cast<void (*)()>(entry));
}

TEST(CallbackEntry, ArgumentChecksShowTheirBoxAndMakeNothing) {
    struct Case {
        int32_t fromEnd, argCount, nThunkNo;
        const char* text;
    } cases[] = {
        {1, 4, 1, "nThunkNo doesn't exist."},
        {1, 4, -1, "nThunkNo doesn't exist."},
        {2, 4, 0, "Callback address not found."},  // only the last method, TimerProc, can be bound
        {1, 3, 0, "Callback address not found."},  // ... and only with its four arguments
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ManualTime time;
        Boxes boxes;
        Sited s;
        EXPECT_EQ(s.in.CreateCallbackThunk(c.fromEnd, c.argCount, c.nThunkNo, nullptr, true), nullptr);
        EXPECT_EQ(s.in.ThunkMem(), nullptr);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, c.text);
        EXPECT_EQ(boxes.shown[0].caption, "Error in ucAniGIF.cb_Callback");
        EXPECT_EQ(boxes.shown[0].type, 16u);  // critical icon, OK button
    }
}

TEST(CallbackEntry, CallsTimerProcOfItsOwnInstanceWithTheArgumentsUnchanged) {
    ManualTime time;
    Sited a, b;
    ASSERT_EQ(a.Load(Animation({10, 20, 30})), 3);
    ASSERT_EQ(b.Load(Animation({10, 20, 30})), 3);
    const TIMERPROC entry = a.in.Callback();
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(b.in.Callback(), nullptr);
    EXPECT_NE(entry, b.in.Callback());
    a.events.Clear();
    b.events.Clear();

    // Called on a window and with an id of the caller's choosing, the tick
    // re-arms exactly there: hWnd and idEvent arrive as they were passed.
    HWND elsewhere = winsys::CreateWindowHandle();
    EXPECT_EQ(WithResult(entry)(elsewhere, WM_TIMER, a.in.Identity(), 12345), 0);
    EXPECT_EQ(a.control.CurrentFrame(), 2);
    EXPECT_EQ(winsys::TimerInterval(elsewhere, a.in.Identity()), 200u);
    ASSERT_EQ(a.events.events.size(), 1u);
    EXPECT_EQ(a.events.events[0].args, (std::vector<double>{1, -1}));
    // The other instance saw nothing.
    EXPECT_EQ(b.control.CurrentFrame(), 1);
    EXPECT_TRUE(b.events.events.empty());

    // As the window system calls it: a plain TIMERPROC.
    entry(elsewhere, WM_TIMER, a.in.Identity(), 0);
    EXPECT_EQ(a.control.CurrentFrame(), 3);
    winsys::DestroyWindowHandle(elsewhere);
}

TEST(CallbackEntry, ATargetOtherThanItselfIsCalledInstead) {
    ManualTime time;
    Sited a, b;
    ASSERT_EQ(b.Load(Animation({10, 20})), 2);
    const TIMERPROC entry = a.in.CreateCallbackThunk(1, 4, 0, &b.control, false);
    ASSERT_NE(entry, nullptr);
    entry(b.host.HostHwnd(), WM_TIMER, b.in.Identity(), 0);
    EXPECT_EQ(b.control.CurrentFrame(), 2);
    EXPECT_EQ(a.control.CurrentFrame(), 0);
    a.in.ReleaseCallbackThunk();
    EXPECT_EQ(a.in.ThunkMem(), nullptr);
}

TEST(CallbackEntry, OneEntryPerLoadMadeAtTheFirstStartAndReleasedWithTheLoad) {
    ManualTime time;
    Boxes boxes;
    Sited s;
    EXPECT_EQ(s.in.ThunkMem(), nullptr);  // nothing before a start
    ASSERT_EQ(s.Load(Animation({10, 20})), 2);
    const auto memory = s.in.ThunkMem();
    const TIMERPROC entry = s.in.Callback();
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(entry, nullptr);

    // Later starts reuse it; a second one is not made while it is held.
    s.control.Action(ucAniGIF::ActionRestart);
    s.control.Action(ucAniGIF::ActionPause);
    s.control.Action(ucAniGIF::ActionPlay);
    EXPECT_EQ(s.in.ThunkMem(), memory);
    EXPECT_EQ(s.in.Callback(), entry);
    EXPECT_EQ(s.in.CreateCallbackThunk(1, 4, 0, nullptr, true), nullptr);
    EXPECT_EQ(s.in.ThunkMem(), memory);

    // The reset stops every timer, then releases the entry; releasing again does nothing.
    s.in.ClearGif();
    EXPECT_EQ(s.in.ThunkMem(), nullptr);
    EXPECT_EQ(s.in.Callback(), nullptr);
    EXPECT_EQ(winsys::TimerCount(), 0u);
    s.in.ReleaseCallbackThunk();
    EXPECT_EQ(s.in.ThunkMem(), nullptr);

    // The next load makes a new one, which works.
    ASSERT_EQ(s.Load(Animation({10, 20})), 2);
    ASSERT_NE(s.in.ThunkMem(), nullptr);
    EXPECT_EQ(time.NextTick(), 100);
    EXPECT_EQ(s.control.CurrentFrame(), 2);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(CallbackEntry, AnInstanceDestroyedWhilePlayingLeavesNoTimer) {
    ManualTime time;
    Sited s;
    ASSERT_EQ(s.Load(Animation({10, 20})), 2);
    ASSERT_EQ(winsys::TimerCount(), 1u);
    s.host.Terminate();
    EXPECT_EQ(winsys::TimerCount(), 0u);
}

TEST(CallbackEntry, NoEntryWithoutMemoryForItAndNoBox) {
    ManualTime time;
    Boxes boxes;
    Sited s;
    ucAniGIFInspector::RefuseCallbackEntries() = true;
    EXPECT_EQ(s.in.CreateCallbackThunk(1, 4, 0, nullptr, true), nullptr);
    ucAniGIFInspector::RefuseCallbackEntries() = false;
    EXPECT_EQ(s.in.ThunkMem(), nullptr);
    EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace
