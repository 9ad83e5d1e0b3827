// The window system: timers on a window, the message loop that fires them,
// the cursor and the message box.
//
// One thread (the loop thread) owns windows and timers and runs every
// callback. The only calls allowed from other threads are winsys::Post,
// winsys::Quit and Waiter::Wake.
//
// Timers. SetTimer(window, id, ms, callback) arms a repeating timer keyed by
// window and identifier; the identifier is kept as given. Setting an existing
// window+id replaces that timer (new interval and callback, counted from now).
// Intervals are clamped to USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM, so a zero
// or "negative" interval can neither spin the loop nor overflow. A timer fires
// at most once per pass of the loop (missed periods are not queued up) and is
// then due again `interval` ms after the time it fired. Timers due at the same
// time fire in the order they were set. A callback may set, replace or kill
// any timer and destroy any window (which kills its timers): a timer killed or
// replaced during a pass does not fire in that pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "graphics/gdi.h"

using UINT_PTR = uintptr_t;
// A timer callback: window, message (WM_TIMER), timer identifier, system time.
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Returns the identifier (1 for identifier 0), or 0 when the window is
// unknown or the callback is null.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
BOOL IsWindow(HWND hWnd);

// The cursor's display counter: +1 to show, -1 to hide; returns the new
// count. The cursor is visible while the count is 0 or more.
int ShowCursor(BOOL bShow);

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr int IDOK = 1;

// A modal message box; returns the button chosen (IDOK for MB_OK).
int MessageBox(HWND hWnd, const std::string& text, const std::string& caption, UINT uType);

namespace winsys {

// Windows are plain handles that the message loop knows; timers are keyed
// by window and identifier. Handles are never reused.
HWND CreateWindowHandle();
void DestroyWindowHandle(HWND hWnd);  // kills the window's timers

// ---- Time ----

// Milliseconds on a monotonic scale. The time handed to timer callbacks is
// the low 32 bits of NowMs().
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() const = 0;
};

// The real clock: milliseconds of the monotonic clock since its creation.
class SteadyClock final : public Clock {
public:
    SteadyClock();
    uint64_t NowMs() const override;
private:
    int64_t startNs_;
};

// A clock that moves only when told to (tests). Thread-safe reads.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint64_t startMs = 0) : now_(startMs) {}
    uint64_t NowMs() const override { return now_.load(); }
    void Set(uint64_t ms) { now_.store(ms); }
    void Advance(uint64_t ms) { now_.fetch_add(ms); }
private:
    std::atomic<uint64_t> now_;
};

// Installs the loop's clock (nullptr: the built-in SteadyClock) and returns
// the previous one. The clock must outlive its use. Timers keep their due
// times, so install the clock before arming timers.
Clock* SetClock(Clock* clock);
Clock& GetClock();
inline uint64_t Now() { return GetClock().NowMs(); }

// ---- Waiting ----

// How the loop blocks between passes. Wait returns after `timeoutMs`
// (-1 = no limit), or earlier once Wake has been called; a Wake that comes
// before the Wait (from any thread, at any time after the previous Wait
// returned) is not lost. Wait runs on the loop thread and may itself
// dispatch events (a display back end handles its input there); Wake may be
// called from any thread, is called with the loop's queue locked, and so
// must not call back into winsys. Wait returns true when woken, false on
// timeout.
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual bool Wait(int64_t timeoutMs) = 0;
    virtual void Wake() = 0;
};

// Installs the waiter (nullptr: the built-in condition-variable waiter) and
// returns the previous one. The waiter must outlive its use.
Waiter* SetWaiter(Waiter* waiter);

// ---- The loop ----

// Queues a callable to run on the loop thread and wakes the loop.
// Callable from any thread.
void Post(std::function<void()> fn);

// Ends Run() with `exitCode` once the current pass is over (callable from
// any thread; a Quit before Run ends the next Run at once).
void Quit(int exitCode = 0);

// Runs passes until Quit: posted callables, then due timers, then Wait until
// the next timer is due or a wake-up comes. Returns the Quit code. An
// exception out of a callback leaves Run; timers and queue stay consistent
// (the timer that threw is already rescheduled, later callables stay queued).
int Run();

// One pass without waiting: the waiter's pending events (Wait(0)), the
// callables posted so far, then the timers due now. Returns the number of
// callables run plus timers fired.
size_t DoEvents();
size_t RunPosted();   // callables posted so far (not those they post)
size_t PumpTimers();  // timers due at Now(), each at most once

// With a ManualClock installed: moves time forward by `ms`, stopping at each
// due time on the way so that every timer fires at its exact time, and runs
// the posted callables at each stop. Throws std::logic_error without a
// ManualClock. Returns the number of callables run plus timers fired.
size_t AdvanceTime(uint64_t ms);

// ---- Inspection (tests, hosts) ----

// The earliest due time of any timer, or -1 when none is armed.
int64_t NextDueTime();
bool HasTimer(HWND hWnd, UINT_PTR id);
// The (clamped) interval of a timer, 0 when there is none.
UINT TimerInterval(HWND hWnd, UINT_PTR id);
size_t TimerCount();  // every window
size_t PendingPostCount();

// ---- Hooks for a display back end ----

// Called with the new count after every ShowCursor. Returns the previous hook.
using CursorHook = std::function<void(int count)>;
CursorHook SetCursorHook(CursorHook hook);
int CursorCount();

// Shows the box and returns the answer. The default writes the box to
// standard error and answers IDOK. Returns the previous handler (never empty).
using MessageBoxHandler = std::function<int(HWND, const std::string& text, const std::string& caption, UINT type)>;
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);  // empty: the default

// Back to a fresh state: windows, timers and posted callables dropped, a
// pending Quit cleared, cursor count 0, default clock, waiter and hooks.
// Loop thread only, with no other thread posting.
void Reset();

}  // namespace winsys
