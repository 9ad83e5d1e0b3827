#include "winsys/winsys.h"

#include <map>
#include <set>
#include <utility>

namespace {

struct Timer {
    UINT interval;
    TIMERPROC proc;
    uint64_t due;
    uint64_t seq;
};

struct State {
    std::set<HWND> windows;
    std::map<std::pair<HWND, UINT_PTR>, Timer> timers;
    uintptr_t nextWindow = 1;
    uint64_t nextSeq = 1;
    uint64_t now = 0;
};

State& S() {
    static State s;
    return s;
}

}  // namespace

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    State& s = S();
    if (!lpTimerFunc || !s.windows.count(hWnd)) return 0;
    s.timers[{hWnd, nIDEvent}] = Timer{uElapse, lpTimerFunc, s.now + uElapse, s.nextSeq++};
    return nIDEvent ? nIDEvent : 1;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    return S().timers.erase({hWnd, uIDEvent}) ? TRUE : FALSE;
}

namespace winsys {

HWND CreateWindowHandle() {
    State& s = S();
    HWND h = reinterpret_cast<HWND>(s.nextWindow++);
    s.windows.insert(h);
    return h;
}

void DestroyWindowHandle(HWND hWnd) {
    State& s = S();
    if (!s.windows.erase(hWnd)) return;
    std::erase_if(s.timers, [hWnd](const auto& kv) { return kv.first.first == hWnd; });
}

}  // namespace winsys
