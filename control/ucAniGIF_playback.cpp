// The animation timer and the playback commands.
//
// Frames advance on one-shot timers set on the host window: every tick kills
// its timer, shows the next frame, raises FrameChanged and, if the control
// still plays afterwards, arms a new timer with the time of the frame now
// current. A 20 ms delayed-load timer lets a load show frame 1 before frames
// 2..n are decoded. Both timers reach TimerProc through the instance's
// callback entry; the animation timer's id is the instance's identity, the
// delayed-load timer's its negation.
#include <algorithm>
#include <cstdlib>

#include "ucAniGIF.h"

namespace {

// Runs a call out of a tick (a repaint, a container handler, the end of a
// delayed load). A tick has no caller that could take an error, so an error
// is dropped there and the tick goes on with its next step.
template <class Call>
void Quietly(Call&& call) {
    try {
        call();
    } catch (...) {
    }
}

}  // namespace

// A frame stays the stepped delay when one is set, else its own delay but at
// least the minimum. Values are handed to SetTimer as they are; the window
// system clamps them to its timer range.
UINT ucAniGIF::FrameTime(int32_t frame) const {
    if (m_SteppedDelay != 0) return static_cast<UINT>(m_SteppedDelay);
    return static_cast<UINT>(std::max<int32_t>(m_Frames(frame).DelayMs, m_MinFrameDelay));
}

// The passes a loop count asks for, as the 16-bit counter holds them: a
// count beyond 32767 (a GIF's loop field goes up to 65535, a stored "Loops"
// anywhere) plays 32767 passes, a negative one as its magnitude, as the
// Loops property would have taken it. Every reload of the counter from the
// count uses it, so that no valid GIF fails to load, stop or play for its
// loop field.
int16_t ucAniGIF::LoopsToPlay() const {
    return static_cast<int16_t>(std::min<int64_t>(std::llabs(m_GifInfo.LoopCount), INT16_MAX));
}

// A pause kills the animation timer alone: a delayed load pending beside it
// still decodes frames 2..n on its tick.
void ucAniGIF::KillAnimationTimer() {
    if (m_TimerID != 0 && m_TimerID != m_LoadTimerID) KillTimer(m_TimerHwnd, m_TimerID);
    m_TimerID = m_LoadTimerID;
}

// Both timers can be pending at once (a play started before the delayed-load
// tick); each is killed on the window it was set on. A delayed load killed
// here is dropped: frames 2..n stay undecoded, and they are brought into the
// stored mirror state now (their cells are empty), as the load's end would
// have done, which also ends the "frame 1 mirrored ahead" state.
void ucAniGIF::KillPendingTimers() {
    KillAnimationTimer();
    if (m_LoadTimerID != 0) {
        KillTimer(m_LoadTimerHwnd, m_LoadTimerID);
        m_LoadTimerID = 0;
        m_LoadTimerHwnd = nullptr;
        if (m_Mirrored & MirrorFirstDone) MirrorFrames(0, false, false);
    }
    m_TimerID = 0;
}

bool ucAniGIF::SetAnimationTimer(bool start, bool delayedLoad) {
    if (!start) {
        KillPendingTimers();
        m_Action = ActionStop;
        return true;
    }
    if (!IsUserMode()) return false;
    if (m_Action == ActionPlay) return false;
    m_Action = ActionStop;
    if (m_CurrentFrame == 0 || FrameCount() < 2) return false;

    if (!m_Callback) {
        m_Callback = CreateCallbackThunk(1, 4, 0, nullptr, true);
        if (!m_Callback) {
            // No way to be called back: the GIF becomes a still image of frame 1.
            m_Frames.ReDimPreserve(1);
            m_Frames(1).Disposal = 0;
            if (m_CurrentFrame > 1) m_CurrentFrame = 1;
            return false;
        }
    }

    m_TimerHwnd = UserControl.HostHwnd();
    if (delayedLoad) {
        m_TimerID = UINT_PTR{0} - Identity();
        m_LoadTimerHwnd = m_TimerHwnd;
        m_LoadTimerID = m_TimerID;
        SetTimer(m_TimerHwnd, m_TimerID, 20, m_Callback);
        return true;  // stays stopped until the load has ended
    }
    m_TimerID = Identity();
    SetTimer(m_TimerHwnd, m_TimerID, FrameTime(m_CurrentFrame), m_Callback);
    m_Action = ActionPlay;
    return true;
}

int32_t ucAniGIF::TimerProc(HWND hWnd, UINT /*uMsg*/, UINT_PTR idEvent, DWORD /*dwTime*/) {
    KillTimer(hWnd, idEvent);  // every timer fires once

    if (idEvent != Identity()) {
        // The delayed-load tick. A stray id (no delayed load pending) finishes nothing.
        if (m_LoadTimerID == 0 || idEvent != m_LoadTimerID) return 0;
        m_LoadTimerID = 0;
        m_LoadTimerHwnd = nullptr;
        if (m_TimerID == idEvent) m_TimerID = 0;  // an animation started meanwhile keeps its id
        Quietly([&] { DecodeFrames(false); });
        return 0;
    }

    // An animation timer is pending only while playing; anything else is stale.
    if (m_CurrentFrame == 0 || m_Action != ActionPlay) return 0;
    Alive alive(*this);  // container code runs inside the tick

    const int32_t count = FrameCount();
    const int32_t prev = m_CurrentFrame;
    bool wrapped = false;
    if (++m_CurrentFrame > count) {
        m_CurrentFrame = 1;
        wrapped = true;
    }

    bool keep = true;
    if (count == 1) {
        m_LoopsRemaining = 0;
        m_Action = ActionStop;
        keep = false;
    } else if (wrapped && m_GifInfo.LoopCount != 0) {
        // A counter at 0 or below was never loaded for this count (a load that
        // did not start playing leaves it as it was): it starts from the count.
        int32_t left = m_LoopsRemaining > 0 ? m_LoopsRemaining : LoopsToPlay();
        if (--left == 0) {
            m_Action = ActionStop;
            m_LoopsRemaining = LoopsToPlay();
            m_CurrentFrame = count;  // the last frame stays on screen
            keep = false;
        } else {
            m_LoopsRemaining = static_cast<int16_t>(left);
        }
    }

    Quietly([&] { UserControl.Refresh(); });
    Quietly([&] { RaiseFrameChanged(prev, true); });
    if (!alive) return 0;
    if (!keep) {
        Quietly([&] { RaiseLoopsEnded(); });
        return 0;
    }
    // A handler may have stopped, paused, stepped, cleared or reloaded the control.
    if (m_Action != ActionPlay) return 0;
    Quietly([&] { SetTimer(hWnd, idEvent, FrameTime(m_CurrentFrame), m_Callback); });
    return 0;
}

/// Start, Stop and Pause animation
int32_t ucAniGIF::Action() const { return m_Action; }

// Not stored, so no property-changed notification.
void ucAniGIF::Action(int32_t Act) {
    if (m_CurrentFrame == 0 || !IsUserMode() || Act < ActionStop || Act > ActionRestart) return;

    Alive alive(*this);  // FrameChanged runs container code

    // Stop and rewind; false when the container's handler destroyed the control.
    auto stop = [&] {
        SetAnimationTimer(false, false);
        m_LoopsRemaining = LoopsToPlay();
        m_CurrentFrame = 1;
        UserControl.Refresh();
        RaiseFrameChanged(m_CurrentFrame, false);
        return static_cast<bool>(alive);
    };

    switch (Act) {
        case ActionStop:
            stop();
            break;
        case ActionPlay:
            // From the stopped state the first tick shows frame 2; from a pause
            // the current frame gets its full time again.
            if (m_Action == ActionStop) m_CurrentFrame = 1;
            SetAnimationTimer(true, false);
            break;
        case ActionPause:
            if (m_Action != ActionStop) {
                KillAnimationTimer();
                m_Action = ActionPause;
            }
            break;
        case ActionStep:
            SetAnimationTimer(false, false);
            if (++m_CurrentFrame > FrameCount()) m_CurrentFrame = 1;
            m_Action = ActionPause;
            UserControl.Refresh();
            RaiseFrameChanged(m_CurrentFrame, false);
            break;
        case ActionRestart:
            if (stop()) SetAnimationTimer(true, false);
            break;
    }
}

// Showing resumes a pause, also one a container made; the host paints after.
void ucAniGIF::UserControl_Show() {
    if (UserControl.hWnd() && !m_ForceBackFill) {
        // A control with a window of its own always fills its background.
        m_ForceBackFill = vb::True;
        UserControl.SetBackStyle(1);
    }
    if (m_GifInfo.ScaleFactorX == 0.0f) {
        int32_t width = 0, height = 0;
        CalcScale(width, height);
    }
    if (m_Action == ActionPause) SetAnimationTimer(true, false);
}

void ucAniGIF::UserControl_Hide() { Action(ActionPause); }
