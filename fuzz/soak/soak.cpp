// zarnic-soak [GIF]: plays a GIF through the animation control on the SDL
// display for as long as it runs, the way the screensaver does, but with a
// GIF of many frames and the shortest frame time the control allows:
// stretched over a borderless full-screen window, MinFrameDelay 10, every
// frame decoded within the load. Without a file it plays a GIF of its own:
// 240 frames of 320 x 240 with every disposal method, transparency, local
// colour tables and frames placed inside the image. Ends on a key, a click
// or SIGTERM / SIGINT (then with status 0). Prints the frames shown when it
// ends, so that a soak can tell that it played.
#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "display/sdl_display.h"
#include "forms/form.h"
#include "forms/runtime.h"
#include "forms/usercontrolsite.h"
#include "support/gif_fixtures.h"
#include "ucAniGIF.h"
#include "winsys/winsys.h"

namespace {

fixtures::Bytes ManyFrames() {
    fixtures::GifSpec spec;
    spec.screenWidth = 320;
    spec.screenHeight = 240;
    spec.globalTable = fixtures::RampTable(256);
    spec.loopCount = 0;
    for (int i = 0; i < 240; ++i) {
        fixtures::FrameSpec f;
        const bool full = i % 8 == 0;
        f.width = full ? 320 : 64 + (i * 7) % 200;
        f.height = full ? 240 : 48 + (i * 11) % 160;
        f.left = full ? 0 : (i * 37) % (320 - f.width + 1);
        f.top = full ? 0 : (i * 53) % (240 - f.height + 1);
        const int colours = i % 5 == 0 ? 16 : 256;
        f.pixels = fixtures::Pattern(f.width, f.height, colours, i);
        if (i % 5 == 0) f.localTable = fixtures::RampTable(16, static_cast<uint32_t>(i));
        f.disposal = full ? 1 : 1 + i % 3;
        f.transIndex = i % 3 == 0 ? -1 : 7;
        f.delayCs = 1 + i % 4;
        spec.frames.push_back(f);
    }
    return fixtures::EncodeGif(spec);
}

forms::FormDescription Description(const fixtures::Bytes& gif) {
    vb::ByteArray bytes(1, static_cast<int32_t>(gif.size()));
    std::copy(gif.begin(), gif.end(), bytes.data());
    return {"ZarnicSoak",
            {{"Caption", std::string("ZarnicSoak")}, {"BorderStyle", 0}, {"WindowState", 2}},
            {{forms::ControlKind::UserControl, "ucAniGIF1",
              {{"Left", 0}, {"Top", 0}, {"Width", 6000}, {"Height", 6000}},
              "Zarnic.ucAniGIF",
              {{"GIF", vb::Variant(std::move(bytes))}, {"Delay", vb::Variant(int16_t{10})},
               {"DelayLoad", vb::Variant(int32_t{0})}}}}};
}

class SoakEvents final : public ucAniGIFEvents {
public:
    long frames = 0;
    void FrameChanged(int32_t, vb::Boolean&) override { ++frames; }
    void Click() override { winsys::Quit(0); }
};

class SoakForm final : public forms::Form {
public:
    SoakForm(display::Backend& display, const fixtures::Bytes& gif)
        : forms::Form(display, Description(gif)), site(Controls<forms::UserControlSite>("ucAniGIF1")) {
        site.Bind<ucAniGIF>([this](ucAniGIF& c) { c.SetEventSink(&events); });
    }
    void Form_Load() override {
        site.Width(Screen.Width());
        site.Height(Screen.Height());
    }
    void Form_KeyDown(int16_t&, int16_t&) override { winsys::Quit(0); }

    SoakEvents events;
    forms::UserControlSite& site;
};

// A signal only sets the flag (nothing else is safe in a handler); a timer
// of the loop looks at it four times a second.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void OnSignal(int) { g_stop = 1; }
void CheckStop(HWND, UINT, UINT_PTR, DWORD) {
    if (g_stop) winsys::Quit(0);
}

}  // namespace

int main(int argc, char** argv) {
    fixtures::Bytes gif = argc > 1 ? fixtures::ReadFile(argv[1]) : ManyFrames();
    if (gif.empty()) {
        std::fprintf(stderr, "zarnic-soak: cannot read %s\n", argv[1]);
        return 2;
    }
    std::string error;
    std::unique_ptr<display::SdlDisplay> display = display::SdlDisplay::Create(&error);
    if (!display) {
        std::fprintf(stderr, "zarnic-soak: no display (%s)\n", error.c_str());
        return 1;
    }
    winsys::SetWaiter(display.get());
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    int status = 0;
    long frames = 0;
    {
        SoakForm form(*display, gif);
        form.Show();
        auto* control = dynamic_cast<ucAniGIF*>(form.site.Object());
        if (!control || control->FrameCount() < 2) {
            std::fprintf(stderr, "zarnic-soak: the GIF did not load as an animation\n");
            return 1;
        }
        std::printf("zarnic-soak: %d frames, MinFrameDelay %d\n", control->FrameCount(), control->MinFrameDelay());
        std::fflush(stdout);
        HWND watch = winsys::CreateWindowHandle();
        SetTimer(watch, 1, 250, CheckStop);
        status = winsys::Run();
        winsys::DestroyWindowHandle(watch);
        frames = form.events.frames;
    }
    std::printf("zarnic-soak: %ld frames shown\n", frames);
    return status;
}
