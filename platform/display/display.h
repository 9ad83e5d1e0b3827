// The display back end: the one top-level window a form shows, its input
// and the presentation of its pixels.
//
// A back end is also the message loop's waiter (winsys::SetWaiter): its Wait
// blocks on the display's events and the loop's deadline together, so one
// thread runs timers, input and painting. Before it blocks it asks its sink
// to bring the screen up to date (InputSink::BeforeWait), which is where a
// form composes and presents what was painted since the last wait.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "graphics/gdi.h"
#include "winsys/winsys.h"

namespace display {

// Mouse buttons and shift states in the form framework's codes.
inline constexpr int16_t kLeftButton = 1, kRightButton = 2, kMiddleButton = 4;
inline constexpr int16_t kShiftMask = 1, kCtrlMask = 2, kAltMask = 4;

// What the window should look like when it is opened.
struct WindowSpec {
    std::string caption;
    bool borderless = true;
    bool fullScreen = true;  // covers the whole desktop
    bool inTaskbar = false;
    std::span<const uint8_t> icon;  // an ICO file; empty for none
};

// Where the back end delivers input, in the window's pixels.
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual void KeyDown(int16_t keyCode, int16_t shift) = 0;
    virtual void KeyPress(int16_t keyAscii) = 0;
    // Sent only when the pointer's position changed (see MotionFilter).
    virtual void MouseMove(int16_t button, int16_t shift, int x, int y) = 0;
    virtual void MouseDown(int16_t button, int16_t shift, int x, int y) = 0;
    virtual void MouseUp(int16_t button, int16_t shift, int x, int y) = 0;
    // The window manager asks the window to close.
    virtual void CloseRequest() = 0;
    // The window's pixels were lost (exposed); present them again.
    virtual void Exposed() = 0;
    // The window's own pixels (Backend::Framebuffer) are being replaced, as
    // when the window is resized: whatever lies there must be moved out now.
    // They can still be read during this call, and never after it.
    virtual void FramebufferLost() = 0;
    // The loop is about to block: compose and present what was painted.
    virtual void BeforeWait() = 0;
};

class Backend : public winsys::Waiter {
public:
    // The desktop's size in pixels; known before any window is opened.
    virtual void DesktopSize(int* width, int* height) = 0;
    // Opens (and shows) the window, at the desktop's size when full screen.
    // Returns false when it cannot.
    virtual bool Open(const WindowSpec& spec, InputSink* sink) = 0;
    // Stops delivering input and removes the window.
    virtual void Close() = 0;
    // Shows the frame (32 bpp, 0x00RRGGBB) in the window. A frame that lies in
    // the window's own pixels (Framebuffer) is shown as it is, without a copy.
    virtual void Present(const gdi::BitmapView& frame) = 0;
    // The window's own pixels where they are 32 bpp 0x00RRGGBB, top row first,
    // so that a frame can be drawn in place; an empty view where they have
    // another format, or there is no window. They stay until the sink hears
    // FramebufferLost or the window closes; the next call may give others.
    virtual gdi::BitmapView Framebuffer() = 0;
};

// Motion reports that carry news: a move to where the pointer already was
// (X sends one right after a window maps) is not a move.
class MotionFilter {
public:
    // The pointer's position when known before any motion event.
    void Seed(int x, int y) { last_ = Point{x, y}; }
    // True when (x, y) differs from the last position seen; remembers it.
    bool Moved(int x, int y) {
        if (last_ && last_->x == x && last_->y == y) return false;
        last_ = Point{x, y};
        return true;
    }

private:
    struct Point {
        int x, y;
    };
    std::optional<Point> last_;
};

// The pixels of one image of an ICO file, as 0xAARRGGBB top row first.
struct IconPixels {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};
// Decodes the image of the given size with the most colours (uncompressed
// bitmaps of 1, 4, 8, 24 or 32 bpp with their AND mask). Empty when the file
// holds no such image or is malformed.
IconPixels DecodeIcon(std::span<const uint8_t> ico, int size);

}  // namespace display
