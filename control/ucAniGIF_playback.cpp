// The animation timer and the playback commands.
#include "ucAniGIF.h"

// Completed by the playback work: for now a stop kills the pending timer and a start is refused.
bool ucAniGIF::SetAnimationTimer(bool start, bool /*delayedLoad*/) {
    if (start) return false;
    if (m_TimerID != 0) KillTimer(m_TimerHwnd, m_TimerID);
    m_TimerID = 0;
    m_Action = 0;
    return true;
}

// Completed by the playback work: for now no tick does anything.
int32_t ucAniGIF::TimerProc(HWND /*hWnd*/, UINT /*uMsg*/, UINT_PTR /*idEvent*/, DWORD /*dwTime*/) { return 0; }

int32_t ucAniGIF::Action() const { return m_Action; }

// Completed by the playback work: for now every command is ignored.
void ucAniGIF::Action(int32_t /*Act*/) {}

// Completed by the playback work: for now showing and hiding change nothing.
void ucAniGIF::UserControl_Show() {}
void ucAniGIF::UserControl_Hide() {}
