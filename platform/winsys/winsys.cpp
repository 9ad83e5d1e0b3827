// Windows, timers and the message loop.
#include "winsys/winsys.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace winsys {
namespace {

struct Timer {
    UINT interval;
    TIMERPROC proc;
    uint64_t due;
    uint64_t seq;  // order of setting; a new SetTimer on the key gives a new one
};

using TimerKey = std::pair<HWND, UINT_PTR>;

// The built-in waiter: a condition variable with a sticky wake-up flag, so a
// Wake that lands between the loop's last look at its queue and its Wait is
// not lost.
class CondVarWaiter final : public Waiter {
public:
    bool Wait(int64_t timeoutMs) override {
        std::unique_lock lock(mutex_);
        auto woken = [this] { return woken_; };
        // An infinite wait returns only once woken_ is set, so it always reports true; wait_for
        // returns the predicate's final value, so a Wake that lands right at the timeout still
        // counts as woken.
        bool got = timeoutMs < 0 ? (cv_.wait(lock, woken), true)
                                 : cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
        // Cleared on both outcomes, so one Wake ends at most one Wait and the next Wait blocks
        // again.
        woken_ = false;
        return got;
    }
    void Wake() override {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        // Notified after the lock is released; since the flag is already set, a Wait that starts
        // after this notify still sees it through the predicate.
        cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

// Loop-thread state.
struct Loop {
    std::set<HWND> windows;
    std::map<TimerKey, Timer> timers;
    uintptr_t nextWindow = 1;
    uint64_t nextSeq = 1;
    SteadyClock steady;
    // Points at the built-in steady clock unless SetClock installs another; SetClock(nullptr) and
    // Reset both point it back here.
    Clock* clock = &steady;
    int cursorCount = 0;
    CursorHook cursorHook;
    MessageBoxHandler messageBox;
};

// State shared with other threads, under `mutex`.
struct Shared {
    std::mutex mutex;
    std::deque<std::function<void()>> posted;
    CondVarWaiter condVar;
    // Read and replaced only under `mutex`, which is how Post and Quit can call Wake while
    // SetWaiter runs on another thread.
    Waiter* waiter = &condVar;
    bool quit = false;
    int exitCode = 0;
};

// A function-local static, built on first use; the loop thread alone touches its members.
Loop& L() {
    static Loop loop;
    return loop;
}

Shared& S() {
    static Shared shared;
    return shared;
}

// For example, 0 and 5 both become 10, and the largest UINT becomes 0x7FFFFFFF, so the later `now
// + interval` stays small.
UINT ClampInterval(UINT ms) { return std::clamp(ms, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM); }

bool QuitPending() {
    Shared& s = S();
    std::lock_guard lock(s.mutex);
    return s.quit;
}

int DefaultMessageBox(HWND, const std::string& text, const std::string& caption, UINT) {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    return IDOK;
}

}  // namespace

SteadyClock::SteadyClock()
    : startNs_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count()) {}

uint64_t SteadyClock::NowMs() const {
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch()).count();
    // The start is subtracted before dividing, and the division truncates: 2,700,000 ns after
    // creation reads as 2 ms.
    return static_cast<uint64_t>(ns - startNs_) / 1000000u;
}

Clock* SetClock(Clock* clock) {
    Loop& l = L();
    return std::exchange(l.clock, clock ? clock : &l.steady);
}

Clock& GetClock() { return *L().clock; }

Waiter* SetWaiter(Waiter* waiter) {
    Shared& s = S();
    std::lock_guard lock(s.mutex);
    return std::exchange(s.waiter, waiter ? waiter : &s.condVar);
}

HWND CreateWindowHandle() {
    Loop& l = L();
    // The counter starts at 1 and only grows, so no handle is null and none is handed out twice.
    HWND h = reinterpret_cast<HWND>(l.nextWindow++);
    l.windows.insert(h);
    return h;
}

void DestroyWindowHandle(HWND hWnd) {
    Loop& l = L();
    // An unknown or already destroyed handle changes nothing; otherwise every timer keyed on this
    // window goes with it.
    if (!l.windows.erase(hWnd)) return;
    std::erase_if(l.timers, [hWnd](const auto& kv) { return kv.first.first == hWnd; });
}

void Post(std::function<void()> fn) {
    Shared& s = S();
    std::lock_guard lock(s.mutex);
    s.posted.push_back(std::move(fn));
    // Under the lock, so that SetWaiter cannot retire the waiter mid-call.
    s.waiter->Wake();
}

void Quit(int exitCode) {
    Shared& s = S();
    std::lock_guard lock(s.mutex);
    s.quit = true;
    s.exitCode = exitCode;
    s.waiter->Wake();
}

size_t RunPosted() {
    Shared& s = S();
    size_t n;
    {
        std::lock_guard lock(s.mutex);
        // The count is taken once: if 3 callables are queued and the first posts 2 more, this pass
        // runs only 3 and the new ones wait for the next pass.
        n = s.posted.size();
    }
    // One at a time: a callable that throws leaves the rest queued.
    // A nested pass (DoEvents inside a callable) may have taken some already.
    size_t ran = 0;
    for (; ran < n; ++ran) {
        std::function<void()> fn;
        {
            std::lock_guard lock(s.mutex);
            if (s.posted.empty()) break;
            fn = std::move(s.posted.front());
            s.posted.pop_front();
        }
        // Called with the lock released, so the callable may itself Post or Quit without locking
        // the non-recursive mutex twice.
        fn();
    }
    return ran;
}

size_t PumpTimers() {
    Loop& l = L();
    const uint64_t now = l.clock->NowMs();
    struct Due { TimerKey key; uint64_t due, seq; };
    std::vector<Due> due;
    for (const auto& [key, t] : l.timers)
        if (t.due <= now) due.push_back({key, t.due, t.seq});
    std::sort(due.begin(), due.end(),
              [](const Due& a, const Due& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });

    size_t fired = 0;
    for (const Due& d : due) {
        // Re-checked at each step: an earlier callback may have killed or
        // replaced this timer, destroyed its window, or fired it already
        // from a nested pass.
        auto it = l.timers.find(d.key);
        if (it == l.timers.end() || it->second.seq != d.seq || it->second.due != d.due) continue;
        // Counted from now, not from the old due time, so missed periods are dropped: interval 10,
        // due 100, fired at 135 gives a next due of 145.
        it->second.due = now + it->second.interval;  // before the call, which may kill or replace it
        TIMERPROC proc = it->second.proc;
        ++fired;
        // The DWORD cast keeps only the low 32 bits of the loop clock's time.
        proc(d.key.first, WM_TIMER, d.key.second, static_cast<DWORD>(now));
    }
    return fired;
}

size_t DoEvents() {
    Waiter* waiter;
    {
        Shared& s = S();
        std::lock_guard lock(s.mutex);
        waiter = s.waiter;
    }
    // A zero timeout does not block, but it consumes a pending wake-up flag.
    waiter->Wait(0);  // the back end dispatches what it has
    size_t n = RunPosted();
    return n + PumpTimers();
}

int64_t NextDueTime() {
    const Loop& l = L();
    // Stays -1 when no timer is armed; an overdue timer yields a time already in the past.
    int64_t next = -1;
    for (const auto& kv : l.timers) {
        auto due = static_cast<int64_t>(kv.second.due);
        if (next < 0 || due < next) next = due;
    }
    return next;
}

int Run() {
    Shared& s = S();
    for (;;) {
        RunPosted();
        if (QuitPending()) break;
        PumpTimers();
        if (QuitPending()) break;

        int64_t timeout = -1;
        int64_t next = NextDueTime();
        // Milliseconds until the earliest timer: next 150 at now 120 gives 30, and an overdue
        // timer gives 0.
        if (next >= 0) timeout = std::max<int64_t>(0, next - static_cast<int64_t>(Now()));
        Waiter* waiter;
        {
            std::lock_guard lock(s.mutex);
            // Checked again under the lock, since a Quit from another thread may have come after
            // the last QuitPending.
            if (s.quit) break;
            // A callable posted after this pass's RunPosted must not wait behind a long timeout.
            if (!s.posted.empty()) timeout = 0;
            waiter = s.waiter;
        }
        // The back end is given a chance at its events on every pass.
        waiter->Wait(timeout);
    }
    // The quit flag and the code are both cleared, so a later Run starts fresh.
    std::lock_guard lock(s.mutex);
    s.quit = false;
    return std::exchange(s.exitCode, 0);
}

size_t AdvanceTime(uint64_t ms) {
    auto* clock = dynamic_cast<ManualClock*>(&GetClock());
    if (!clock) throw std::logic_error("AdvanceTime needs a ManualClock");
    const uint64_t target = clock->NowMs() + ms;
    size_t n = 0;
    for (;;) {
        n += RunPosted();
        int64_t next = NextDueTime();
        if (next < 0 || static_cast<uint64_t>(next) > target) break;
        // Time only moves forward. Starting at 0 with a 10 ms timer, AdvanceTime(25) stops at 10
        // and at 20, firing it twice, then ends at 25 with the timer due at 30.
        if (static_cast<uint64_t>(next) > clock->NowMs()) clock->Set(static_cast<uint64_t>(next));
        n += PumpTimers();
    }
    // Reached even when no timer fell within the range, so time always ends exactly at the target.
    clock->Set(target);
    return n;
}

bool HasTimer(HWND hWnd, UINT_PTR id) { return L().timers.count({hWnd, id}) != 0; }

UINT TimerInterval(HWND hWnd, UINT_PTR id) {
    const Loop& l = L();
    auto it = l.timers.find({hWnd, id});
    return it == l.timers.end() ? 0 : it->second.interval;
}

size_t TimerCount() { return L().timers.size(); }

size_t PendingPostCount() {
    Shared& s = S();
    std::lock_guard lock(s.mutex);
    return s.posted.size();
}

CursorHook SetCursorHook(CursorHook hook) { return std::exchange(L().cursorHook, std::move(hook)); }

int CursorCount() { return L().cursorCount; }

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    Loop& l = L();
    MessageBoxHandler previous = std::exchange(l.messageBox, std::move(handler));
    // An empty previous handler is returned as the default function, so callers can always call
    // what they get back.
    return previous ? previous : MessageBoxHandler(DefaultMessageBox);
}

void Reset() {
    Loop& l = L();
    l.windows.clear();
    l.timers.clear();
    l.clock = &l.steady;
    l.cursorCount = 0;
    l.cursorHook = nullptr;
    l.messageBox = nullptr;
    Shared& s = S();
    std::deque<std::function<void()>> dropped;  // destroyed outside the lock
    // Declared after `dropped`, so the lock is released first when the scope ends.
    std::lock_guard lock(s.mutex);
    dropped.swap(s.posted);
    s.waiter = &s.condVar;
    s.quit = false;
    s.exitCode = 0;
}

}  // namespace winsys

using winsys::L;

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    auto& l = L();
    // A null callback or an unknown window creates no timer and returns 0.
    if (!lpTimerFunc || !l.windows.count(hWnd)) return 0;
    UINT interval = winsys::ClampInterval(uElapse);
    // Assignment replaces any existing entry with a fresh seq and due time, which makes PumpTimers
    // skip the old entry during the current pass.
    l.timers[{hWnd, nIDEvent}] = {interval, lpTimerFunc, l.clock->NowMs() + interval, l.nextSeq++};
    // The key is stored with nIDEvent as given; only the returned value turns 0 into 1.
    return nIDEvent ? nIDEvent : 1;
}

// TRUE only when a timer with this window and identifier existed.
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) { return L().timers.erase({hWnd, uIDEvent}) ? TRUE : FALSE; }

BOOL IsWindow(HWND hWnd) { return L().windows.count(hWnd) ? TRUE : FALSE; }

int ShowCursor(BOOL bShow) {
    auto& l = L();
    // The count can go below zero: two hides starting from 0 give -2.
    int count = l.cursorCount += bShow ? 1 : -1;
    if (l.cursorHook) winsys::CursorHook(l.cursorHook)(count);  // a copy: the hook may replace itself
    return count;
}

int MessageBox(HWND hWnd, const std::string& text, const std::string& caption, UINT uType) {
    auto& l = L();
    // With no handler installed, the box goes to standard error and the answer is IDOK.
    if (!l.messageBox) return winsys::DefaultMessageBox(hWnd, text, caption, uType);
    // A copy: the handler may replace itself.
    winsys::MessageBoxHandler handler = l.messageBox;
    return handler(hWnd, text, caption, uType);
}
