// The SDL2 display back end: one borderless window over the whole desktop
// that stays out of the taskbar, SDL's input turned into the form's, the
// cursor counter applied to SDL's cursor and the message box shown by SDL.
// The window's pixels are SDL's window surface; where it is 32 bpp XRGB (as
// on X11) a form may draw straight into it.
#pragma once

#include <memory>
#include <string>

#include "display/display.h"

struct SDL_Surface;
struct SDL_Window;
union SDL_Event;

namespace display {

class SdlDisplay final : public Backend {
public:
    // Starts SDL's video subsystem; nullptr (with the reason in `error`) when
    // no display can be reached.
    static std::unique_ptr<SdlDisplay> Create(std::string* error);
    ~SdlDisplay() override;
    SdlDisplay(const SdlDisplay&) = delete;
    SdlDisplay& operator=(const SdlDisplay&) = delete;

    void DesktopSize(int* width, int* height) override;
    bool Open(const WindowSpec& spec, InputSink* sink) override;
    void Close() override;
    void Present(const gdi::BitmapView& frame) override;
    gdi::BitmapView Framebuffer() override;
    bool Wait(int64_t timeoutMs) override;
    void Wake() override;

    // How the window's surface is asked of SDL (SDL_GetWindowSurface unless
    // set otherwise); set before Open. nullptr restores SDL's own.
    using SurfaceRequest = SDL_Surface* (*)(SDL_Window*);
    void SetSurfaceRequest(SurfaceRequest request);

private:
    SdlDisplay() = default;
    // Delivers one event to the sink; true for a wake-up.
    bool Dispatch(const SDL_Event& event);
    // The window's surface, made anew where SDL gave up the last one or gave
    // none.
    SDL_Surface* WindowSurface();
    // SDL gave up the window's surface (it stays allocated until the next
    // SDL_GetWindowSurface): the sink moves out of it first.
    void SurfaceLost();

    SurfaceRequest requestSurface_ = nullptr;
    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr;  // as SDL last gave it; none: asked again
    bool surfaceLost_ = false;        // SDL has made it invalid
    bool lostBeforeWait_ = false;     // an update failed: check before the next wait
    bool exposeBeforeWait_ = false;   // a frame found no surface: the sink hears Exposed before the next wait
    InputSink* sink_ = nullptr;
    MotionFilter motion_;
    uint32_t wakeEvent_ = 0;
    winsys::CursorHook previousCursorHook_;
    winsys::MessageBoxHandler previousMessageBox_;
};

}  // namespace display
