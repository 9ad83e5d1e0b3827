// A control sited on a headless host while the test holds the window
// system's clock, small animated GIFs to play on it, and the byte array a
// container hands them over in.
#pragma once

#include <cstring>
#include <vector>

#include "host/testhost.h"
#include "kernel/safearray.h"
#include "support/gif_fixtures.h"
#include "support/inspector.h"
#include "support/recording_events.h"
#include "winsys/winsys.h"

namespace rig {

// A fresh window system on a manual clock for the lifetime of the object;
// declare it before anything that makes windows or timers.
struct ManualTime {
    winsys::ManualClock clock{1000};
    ManualTime() {
        winsys::Reset();
        winsys::SetClock(&clock);
    }
    ~ManualTime() { winsys::Reset(); }
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;

    // Moves time to the next due timer and fires it; returns the time taken
    // (-1 when no timer is armed).
    int64_t NextTick() {
        const int64_t due = winsys::NextDueTime();
        if (due < 0) return -1;
        const int64_t elapsed = due - static_cast<int64_t>(clock.NowMs());
        winsys::AdvanceTime(static_cast<uint64_t>(elapsed));
        return elapsed;
    }
};

struct Sited {
    RecordingEvents events;
    host::TestHost host;
    ucAniGIF& control;
    ucAniGIFInspector in;
    explicit Sited(host::TestHost::Mode mode = host::TestHost::Mode::RunTime, int widthPx = 40, int heightPx = 30)
        : host(widthPx, heightPx), control(host.Create<ucAniGIF>()), in(control) {
        host.SetMode(mode);
        control.SetEventSink(&events);
    }
    // A load as every source ends one, with the given DelayAnimation.
    int32_t Load(const fixtures::Bytes& gif, int32_t delayAnimation = 0) {
        in.DelayAnimation() = delayAnimation;
        return in.Load(gif);
    }
    bool TimerPending(UINT_PTR id) { return winsys::HasTimer(host.HostHwnd(), id); }
    UINT Interval(UINT_PTR id) { return winsys::TimerInterval(host.HostHwnd(), id); }
};

// Hands the bytes to the control the way a container does: a byte array.
inline vb::Boolean LoadArray(ucAniGIF& control, const fixtures::Bytes& gif) {
    kernel::SafeArray<uint8_t> bytes({{0, static_cast<LONG>(gif.size()) - 1}});
    if (!gif.empty()) std::memcpy(bytes.data(), gif.data(), gif.size());
    return control.LoadAnimatedGIF_Array(bytes.get());
}

// Full-image frames of 6 x 4 pixels with distinct contents and the given
// delays (hundredths of a second); loopCount -1 writes no loop extension.
inline fixtures::Bytes Animation(const std::vector<int>& delaysCs, int loopCount = -1) {
    fixtures::GifSpec spec;
    spec.globalTable = fixtures::RampTable(16);
    spec.loopCount = loopCount;
    for (size_t i = 0; i < delaysCs.size(); ++i) {
        fixtures::FrameSpec f;
        f.width = 6;
        f.height = 4;
        f.pixels = fixtures::Pattern(6, 4, 16, static_cast<int>(i) + 1);
        f.delayCs = delaysCs[i];
        f.disposal = 1;
        spec.frames.push_back(f);
    }
    return fixtures::EncodeGif(spec);
}

}  // namespace rig
