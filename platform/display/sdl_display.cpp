#include "display/sdl_display.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>

namespace display {
namespace {

int16_t ShiftOf(uint16_t mod) {
    return static_cast<int16_t>(((mod & KMOD_SHIFT) ? kShiftMask : 0) | ((mod & KMOD_CTRL) ? kCtrlMask : 0) |
                                ((mod & KMOD_ALT) ? kAltMask : 0));
}

int16_t ButtonsOf(uint32_t state) {
    return static_cast<int16_t>(((state & SDL_BUTTON_LMASK) ? kLeftButton : 0) |
                                ((state & SDL_BUTTON_RMASK) ? kRightButton : 0) |
                                ((state & SDL_BUTTON_MMASK) ? kMiddleButton : 0));
}

int16_t ButtonOf(uint8_t button) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            return kLeftButton;
        case SDL_BUTTON_RIGHT:
            return kRightButton;
        case SDL_BUTTON_MIDDLE:
            return kMiddleButton;
        default:
            return 0;
    }
}

// The framework's key codes (the window system's virtual keys) for SDL's.
int16_t KeyCodeOf(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return static_cast<int16_t>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return static_cast<int16_t>(key);
    if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<int16_t>(0x70 + (key - SDLK_F1));
    switch (key) {
        case SDLK_BACKSPACE:
            return 0x08;
        case SDLK_TAB:
            return 0x09;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return 0x0D;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return 0x10;
        case SDLK_LCTRL:
        case SDLK_RCTRL:
            return 0x11;
        case SDLK_LALT:
        case SDLK_RALT:
            return 0x12;
        case SDLK_PAUSE:
            return 0x13;
        case SDLK_CAPSLOCK:
            return 0x14;
        case SDLK_ESCAPE:
            return 0x1B;
        case SDLK_SPACE:
            return 0x20;
        case SDLK_PAGEUP:
            return 0x21;
        case SDLK_PAGEDOWN:
            return 0x22;
        case SDLK_END:
            return 0x23;
        case SDLK_HOME:
            return 0x24;
        case SDLK_LEFT:
            return 0x25;
        case SDLK_UP:
            return 0x26;
        case SDLK_RIGHT:
            return 0x27;
        case SDLK_DOWN:
            return 0x28;
        case SDLK_INSERT:
            return 0x2D;
        case SDLK_DELETE:
            return 0x2E;
        case SDLK_LGUI:
            return 0x5B;
        case SDLK_RGUI:
            return 0x5C;
        default:
            return 0xFF;  // a key with no code of its own still is a key
    }
}

// The character a key types, for KeyPress; 0 for none.
int16_t AsciiOf(SDL_Keycode key, uint16_t mod) {
    switch (key) {
        case SDLK_BACKSPACE:
            return 8;
        case SDLK_TAB:
            return 9;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return 13;
        case SDLK_ESCAPE:
            return 27;
        default:
            break;
    }
    if (key < 32 || key > 126) return 0;
    if (key >= SDLK_a && key <= SDLK_z && ((mod & KMOD_SHIFT) != 0) != ((mod & KMOD_CAPS) != 0))
        return static_cast<int16_t>(key - 32);
    return static_cast<int16_t>(key);
}

// SDL's drivers that show nothing are its fallback where there is no
// display; they count as a display only when SDL_VIDEODRIVER names them.
bool ShowsNothingUnasked(std::string_view driver) {
    if (driver != "offscreen" && driver != "dummy") return false;
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);  // the hint, else the variable
    for (std::string_view list = asked ? asked : ""; !list.empty();) {
        const std::string_view name = list.substr(0, list.find(','));
        if (name.size() == driver.size() && SDL_strncasecmp(name.data(), driver.data(), name.size()) == 0) return false;
        list.remove_prefix(std::min(name.size() + 1, list.size()));
    }
    return true;
}

SDL_Surface* AskSdlForSurface(SDL_Window* window) { return SDL_GetWindowSurface(window); }

}  // namespace

std::unique_ptr<SdlDisplay> SdlDisplay::Create(std::string* error) {
    // A screensaver must not keep the desktop's own blanking away, and the
    // click that activates the window is a click on it.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error) *error = SDL_GetError();
        return nullptr;
    }
    if (const char* driver = SDL_GetCurrentVideoDriver(); driver && ShowsNothingUnasked(driver)) {
        if (error) *error = std::string("SDL found only its \"") + driver + "\" video driver, which shows nothing";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    // On X the window's pixels go to the server directly: a framebuffer
    // through OpenGL would make SDL recreate (unmap and map again) the shown
    // window at the first present, and input in between would be lost.
    if (const char* driver = SDL_GetCurrentVideoDriver(); driver && std::string_view(driver) == "x11")
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    std::unique_ptr<SdlDisplay> display(new SdlDisplay());
    display->requestSurface_ = AskSdlForSurface;
    display->wakeEvent_ = SDL_RegisterEvents(1);
    display->previousCursorHook_ =
        winsys::SetCursorHook([](int count) { SDL_ShowCursor(count >= 0 ? SDL_ENABLE : SDL_DISABLE); });
    SdlDisplay* self = display.get();
    display->previousMessageBox_ =
        winsys::SetMessageBoxHandler([self](HWND hWnd, const std::string& text, const std::string& caption, UINT type) {
            const uint32_t flags = (type & MB_ICONERROR) ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
            if (SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(), self->window_) == 0) return IDOK;
            return self->previousMessageBox_(hWnd, text, caption, type);
        });
    return display;
}

SdlDisplay::~SdlDisplay() {
    Close();
    winsys::SetMessageBoxHandler(std::move(previousMessageBox_));
    winsys::SetCursorHook(std::move(previousCursorHook_));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlDisplay::SetSurfaceRequest(SurfaceRequest request) { requestSurface_ = request ? request : AskSdlForSurface; }

void SdlDisplay::DesktopSize(int* width, int* height) {
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0) mode.w = mode.h = 0;
    *width = mode.w;
    *height = mode.h;
}

bool SdlDisplay::Open(const WindowSpec& spec, InputSink* sink) {
    Close();
    int width = 640, height = 480;
    uint32_t flags = 0;
    if (spec.borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (!spec.inTaskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
    if (spec.fullScreen) {
        // Made at the desktop's size: a full-screen window asked for at 0 x 0
        // stays 1 x 1 where no window manager resizes it.
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        DesktopSize(&width, &height);
        if (width <= 0 || height <= 0) width = 640, height = 480;
    }
    window_ = SDL_CreateWindow(spec.caption.c_str(), SDL_WINDOWPOS_UNDEFINED_DISPLAY(0),
                               SDL_WINDOWPOS_UNDEFINED_DISPLAY(0), width, height, flags);
    if (!window_) return false;
    IconPixels icon = DecodeIcon(spec.icon, 32);
    if (!icon.argb.empty()) {
        if (SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(icon.argb.data(), icon.width, icon.height, 32,
                                                                icon.width * 4, SDL_PIXELFORMAT_ARGB8888)) {
            SDL_SetWindowIcon(window_, s);
            SDL_FreeSurface(s);
        }
    }
    surface_ = requestSurface_(window_);  // the framebuffer, made once, now
    surfaceLost_ = false;
    sink_ = sink;
    // Where the pointer is now, so that the motion report X sends when the
    // window maps (with no movement) is not taken for a move.
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(window_, &wx, &wy);
    motion_ = MotionFilter();
    motion_.Seed(gx - wx, gy - wy);
    SDL_ShowCursor(winsys::CursorCount() >= 0 ? SDL_ENABLE : SDL_DISABLE);
    SDL_StopTextInput();  // keys are read as keys; no input method is needed
    SDL_RaiseWindow(window_);
    return true;
}

void SdlDisplay::Close() {
    sink_ = nullptr;
    surface_ = nullptr;
    lostBeforeWait_ = exposeBeforeWait_ = false;
    if (window_) SDL_DestroyWindow(std::exchange(window_, nullptr));
}

// SDL may give no surface (it could not make one): that passes, and the next
// request asks again.
SDL_Surface* SdlDisplay::WindowSurface() {
    if (window_ && (std::exchange(surfaceLost_, false) || !surface_)) surface_ = requestSurface_(window_);
    return surface_;
}

// SDL makes the window's surface invalid when the window's size changes (and
// says so with a size event, which may also come when nothing changed), and
// frees it at the next SDL_GetWindowSurface. An update of no rectangles
// fails exactly when the surface is invalid. Where SDL gave none, the sink
// holds nothing to move out of, and the next request asks anyway.
void SdlDisplay::SurfaceLost() {
    if (surfaceLost_ || !surface_ || SDL_UpdateWindowSurfaceRects(window_, nullptr, 0) == 0) return;
    surfaceLost_ = true;
    if (sink_) sink_->FramebufferLost();
}

gdi::BitmapView SdlDisplay::Framebuffer() {
    SDL_Surface* surface = WindowSurface();
    if (!surface || surface->format->format != SDL_PIXELFORMAT_XRGB8888 || SDL_MUSTLOCK(surface)) return {};
    gdi::BitmapView view;
    view.bits = static_cast<uint8_t*>(surface->pixels);
    view.width = surface->w;
    view.height = surface->h;
    view.bpp = 32;
    view.stride = surface->pitch;
    view.topDown = true;
    return view;
}

void SdlDisplay::Present(const gdi::BitmapView& frame) {
    SDL_Surface* surface = WindowSurface();
    if (!surface) {
        // The frame is not shown: the sink hears before the next wait that
        // the window wants it again, and that present asks SDL again.
        exposeBeforeWait_ = true;
        return;
    }
    if (frame.bpp != 32 || !frame.bits) return;
    auto* dst = static_cast<uint8_t*>(surface->pixels);
    // A frame drawn in the surface itself needs no copy; any other is
    // converted into it.
    if (frame.bits != dst || frame.stride != surface->pitch || !frame.topDown) {
        const int w = std::min(frame.width, surface->w), h = std::min(frame.height, surface->h);
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        if (frame.topDown) {
            SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_XRGB8888, frame.bits, frame.stride, surface->format->format, dst,
                              surface->pitch);
        } else {
            for (int y = 0; y < h; ++y)
                SDL_ConvertPixels(w, 1, SDL_PIXELFORMAT_XRGB8888, frame.Row(y), frame.stride, surface->format->format,
                                  dst + static_cast<ptrdiff_t>(y) * surface->pitch, surface->pitch);
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    }
    // An update fails when SDL has given the surface up; the sink hears of it
    // before the next wait.
    if (SDL_UpdateWindowSurface(window_) != 0) lostBeforeWait_ = true;
}

bool SdlDisplay::Wait(int64_t timeoutMs) {
    if (std::exchange(lostBeforeWait_, false)) SurfaceLost();
    if (std::exchange(exposeBeforeWait_, false) && sink_) sink_->Exposed();
    if (sink_) sink_->BeforeWait();
    SDL_Event event;
    const int timeout = timeoutMs < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeoutMs, INT_MAX));
    if (!SDL_WaitEventTimeout(&event, timeout)) return false;
    bool woken = Dispatch(event);
    while (SDL_PollEvent(&event)) woken |= Dispatch(event);
    return woken;
}

void SdlDisplay::Wake() {
    SDL_Event event{};
    event.type = wakeEvent_;
    SDL_PushEvent(&event);
}

bool SdlDisplay::Dispatch(const SDL_Event& event) {
    if (event.type == wakeEvent_) return true;
    if (!sink_) return false;
    switch (event.type) {
        case SDL_KEYDOWN: {
            const SDL_Keysym& k = event.key.keysym;
            sink_->KeyDown(KeyCodeOf(k.sym), ShiftOf(k.mod));
            if (int16_t ascii = AsciiOf(k.sym, k.mod); ascii && sink_) sink_->KeyPress(ascii);
            break;
        }
        case SDL_MOUSEMOTION: {
            const SDL_MouseMotionEvent& m = event.motion;
            if (m.which == SDL_TOUCH_MOUSEID) break;
            // With no relative movement SDL is only learning where the
            // pointer is (the report X sends when the window maps): no move.
            if (m.xrel == 0 && m.yrel == 0) {
                motion_.Seed(m.x, m.y);
                break;
            }
            if (motion_.Moved(m.x, m.y))
                sink_->MouseMove(ButtonsOf(m.state), ShiftOf(static_cast<uint16_t>(SDL_GetModState())), m.x, m.y);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const SDL_MouseButtonEvent& b = event.button;
            if (b.which == SDL_TOUCH_MOUSEID || !ButtonOf(b.button)) break;
            const int16_t shift = ShiftOf(static_cast<uint16_t>(SDL_GetModState()));
            if (event.type == SDL_MOUSEBUTTONDOWN)
                sink_->MouseDown(ButtonOf(b.button), shift, b.x, b.y);
            else
                sink_->MouseUp(ButtonOf(b.button), shift, b.x, b.y);
            break;
        }
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                sink_->CloseRequest();
            } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                       event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) {
                SurfaceLost();
                if (sink_) sink_->Exposed();
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                sink_->Exposed();
            }
            break;
        case SDL_QUIT:
            sink_->CloseRequest();
            break;
        default:
            break;
    }
    return false;
}

}  // namespace display
