// A display back end with no display: a desktop of a chosen size, a window
// that exists only as a record, and input that tests inject. It keeps the
// last presented frame so that tests can look at the pixels. The window's
// own pixels (Framebuffer) are a block of memory of the desktop's size,
// which tests can replace or withhold.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "display/display.h"

namespace display {

class HeadlessDisplay final : public Backend {
public:
    explicit HeadlessDisplay(int width = 1920, int height = 1080);

    void DesktopSize(int* width, int* height) override;
    bool Open(const WindowSpec& spec, InputSink* sink) override;
    void Close() override;
    void Present(const gdi::BitmapView& frame) override;
    gdi::BitmapView Framebuffer() override;
    // Brings the screen up to date, then blocks (real time) until woken or
    // the timeout passes.
    bool Wait(int64_t timeoutMs) override;
    void Wake() override;

    bool IsOpen() const { return sink_ != nullptr; }
    const WindowSpec& Spec() const { return spec_; }
    int PresentCount() const { return presents_; }
    // A pixel of the last presented frame (0x00RRGGBB), 0 outside it.
    uint32_t Pixel(int x, int y) const;
    int FrameWidth() const { return frameWidth_; }
    int FrameHeight() const { return frameHeight_; }
    // Presents of a frame that lay in the window's own pixels (no copy).
    int InPlacePresentCount() const { return inPlacePresents_; }

    // The window's own pixels as a window system might handle them: offered or
    // not (as for another pixel format), or replaced by new memory with rows of
    // `stride` bytes (0: the desktop's width) and unrelated contents (as for a
    // resized window), which the sink hears of first.
    void OfferFramebuffer(bool offer) { offerFramebuffer_ = offer; }
    void ReplaceFramebuffer(int stride = 0);

    // Input as the window system would deliver it (only while open).
    void Key(int16_t keyCode, int16_t shift = 0);
    void Move(int x, int y, int16_t button = 0);  // reported only when the position changed
    void Press(int x, int y, int16_t button = kLeftButton);
    void Release(int x, int y, int16_t button = kLeftButton);
    void Click(int x, int y, int16_t button = kLeftButton);  // a move there, a press and a release
    void RequestClose();

private:
    int width_, height_;
    WindowSpec spec_;
    InputSink* sink_ = nullptr;
    MotionFilter motion_;
    int presents_ = 0, inPlacePresents_ = 0;
    int frameWidth_ = 0, frameHeight_ = 0;
    std::vector<uint32_t> frame_;
    bool offerFramebuffer_ = true;
    std::vector<uint8_t> framebuffer_;  // made at the first request
    int framebufferStride_ = 0;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wake_ = false;
};

}  // namespace display
