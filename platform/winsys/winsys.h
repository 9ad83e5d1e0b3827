// The window system: timers on a window, the cursor and the message box.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/gdi.h"

using UINT_PTR = uintptr_t;
// A timer callback: window, message (WM_TIMER), timer identifier, system time.
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

inline constexpr UINT WM_TIMER = 0x0113;

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

namespace winsys {

// Windows are plain handles that the message loop knows; timers are keyed
// by window and identifier.
HWND CreateWindowHandle();
void DestroyWindowHandle(HWND hWnd);

}  // namespace winsys
