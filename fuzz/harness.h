// What the fuzz targets share: a fresh window system on a manual clock for
// each input, a few settings drawn from the input itself (so that a finding
// replays the same way from its file alone), and the check that an input
// leaves nothing behind once its control is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "graphics/gdi.h"
#include "lang/vb.h"
#include "picture/olepicture.h"
#include "winsys/winsys.h"

namespace fuzz {

// A small hash of the input: the settings a run uses come from it.
inline uint32_t Mix(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u ^ static_cast<uint32_t>(size);
    const size_t step = size > 64 ? size / 64 : 1;  // a sample is enough
    for (size_t i = 0; i < size; i += step) h = (h ^ data[i]) * 16777619u;
    return h;
}

// One input's world: the window system fresh, its clock in the target's
// hands, message boxes silent. On leaving, every bitmap, device context,
// picture, stream and timer that the input made must be gone again.
class Scope {
public:
    Scope() {
        // A small desktop: the screen's surface is a bitmap like any other.
        static const bool desktop = (gdi::SetScreenSize(640, 480), true);
        (void)desktop;
        winsys::Reset();
        winsys::SetClock(&clock_);
        winsys::SetMessageBoxHandler([](HWND, const std::string&, const std::string&, UINT) { return 1; });
        gdiObjects_ = gdi::LiveObjectCount();
        pictureObjects_ = picture::LiveObjectCount();
    }
    ~Scope() {
        Expect(gdi::LiveObjectCount() == gdiObjects_, "graphics objects left behind");
        Expect(picture::LiveObjectCount() == pictureObjects_, "pictures, streams or global memory left behind");
        Expect(winsys::TimerCount() == 0, "a timer left armed");
        winsys::Reset();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Moves the clock on, firing every timer due on the way.
    void Advance(uint64_t ms) { winsys::AdvanceTime(ms); }

    static void Expect(bool ok, const char* what) {
        if (ok) return;
        std::fprintf(stderr, "fuzz: %s\n", what);
        std::abort();
    }

    // Runs a container's call on the control. Errors that the control lets
    // pass to its container (vb::Error: an overflow of the 16-bit loop
    // counter, a host's refusal) are the container's to handle; anything
    // else propagates and ends the run as a finding.
    template <class F>
    static void Call(F&& f) {
        try {
            f();
        } catch (const vb::Error&) {
        }
    }

private:
    winsys::ManualClock clock_{1000};
    size_t gdiObjects_ = 0;
    size_t pictureObjects_ = 0;
};

}  // namespace fuzz
