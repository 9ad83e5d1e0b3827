/*
 * Implements a back end with no window system: Open and Close only record the spec and the sink,
 * and injected input reaches the sink only between them. Present copies each 32 bpp frame into
 * frame_ for Pixel, then mirrors it into the window's own pixels once Framebuffer has made them.
 * Framebuffer makes desktop-sized memory at its first call while open and offered. Wait calls the
 * sink's BeforeWait and then sleeps on a condition variable that Wake signals, so Wake can come
 * from another thread.
 */
#include "display/headless.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace display {

HeadlessDisplay::HeadlessDisplay(int width, int height) : width_(width), height_(height) {}

void HeadlessDisplay::DesktopSize(int* width, int* height) {
    *width = width_;
    *height = height_;
}

bool HeadlessDisplay::Open(const WindowSpec& spec, InputSink* sink) {
    spec_ = spec;
    sink_ = sink;
    return true;
}

void HeadlessDisplay::Close() {
    sink_ = nullptr;
    framebuffer_.clear();
}

void HeadlessDisplay::Present(const gdi::BitmapView& frame) {
    ++presents_;
    // A frame of another depth is recorded as 0 x 0, so Pixel then gives 0 everywhere and nothing
    // is copied.
    frameWidth_ = frame.bpp == 32 ? frame.width : 0;
    frameHeight_ = frame.bpp == 32 ? frame.height : 0;
    frame_.resize(static_cast<size_t>(frameWidth_) * frameHeight_);
    for (int y = 0; y < frameHeight_; ++y)
        std::memcpy(frame_.data() + static_cast<size_t>(y) * frameWidth_, frame.Row(y), frameWidth_ * 4u);
    // The window's own pixels become the frame, as a real window's do.
    if (framebuffer_.empty()) return;
    // The same memory with the same stride means the frame was drawn in place, so it is only
    // counted and not copied onto itself.
    if (frame.bits == framebuffer_.data() && frame.stride == framebufferStride_) {
        ++inPlacePresents_;
        return;
    }
    // Clipped to the desktop: a 2000-pixel-wide frame on a 1920 desktop copies 1920 pixels of each
    // row, and rows past the desktop's height are dropped.
    for (int y = 0; y < std::min(frameHeight_, height_); ++y)
        std::memcpy(framebuffer_.data() + static_cast<size_t>(y) * framebufferStride_, frame.Row(y),
                    std::min(frameWidth_, width_) * 4u);
}

gdi::BitmapView HeadlessDisplay::Framebuffer() {
    if (!sink_ || !offerFramebuffer_) return {};
    if (framebuffer_.empty()) {
        // A wider stride left by ReplaceFramebuffer is kept; otherwise rows are 4 * width bytes,
        // 7680 for a 1920-wide desktop.
        framebufferStride_ = std::max(framebufferStride_, 4 * width_);
        framebuffer_.assign(static_cast<size_t>(framebufferStride_) * height_, 0);
    }
    gdi::BitmapView view;
    view.bits = framebuffer_.data();
    view.width = width_;
    view.height = height_;
    view.bpp = 32;
    view.stride = framebufferStride_;
    view.topDown = true;
    return view;
}

void HeadlessDisplay::ReplaceFramebuffer(int stride) {
    // The sink hears before the old memory is spoilt, because it may still read it during
    // FramebufferLost; with no memory yet there is nothing to tell it.
    if (sink_ && !framebuffer_.empty()) sink_->FramebufferLost();
    // Different memory holding pixels that were never drawn, and the old
    // memory spoilt before it goes (patterns no frame has, so that anything
    // read from either shows).
    std::fill(framebuffer_.begin(), framebuffer_.end(), 0x5A);
    std::vector<uint8_t> fresh(static_cast<size_t>(std::max(stride, 4 * width_)) * height_, 0xA5);
    framebuffer_.swap(fresh);
    // A stride below one row of pixels, such as the default 0, falls back to 4 * width.
    framebufferStride_ = std::max(stride, 4 * width_);
}

uint32_t HeadlessDisplay::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= frameWidth_ || y >= frameHeight_) return 0;
    return frame_[static_cast<size_t>(y) * frameWidth_ + x];
}

bool HeadlessDisplay::Wait(int64_t timeoutMs) {
    if (sink_) sink_->BeforeWait();
    std::unique_lock lock(mutex_);
    auto woken = [this] { return wake_; };
    if (timeoutMs < 0)
        woken_.wait(lock, woken);
    else
        woken_.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
    // True only when woken, and the flag is cleared, so a Wake that comes before the wait is not
    // lost and counts once.
    return std::exchange(wake_, false);
}

void HeadlessDisplay::Wake() {
    {
        std::lock_guard lock(mutex_);
        wake_ = true;
    }
    woken_.notify_one();
}

void HeadlessDisplay::Key(int16_t keyCode, int16_t shift) {
    if (sink_) sink_->KeyDown(keyCode, shift);
}

void HeadlessDisplay::Move(int x, int y, int16_t button) {
    if (sink_ && motion_.Moved(x, y)) sink_->MouseMove(button, 0, x, y);
}

void HeadlessDisplay::Press(int x, int y, int16_t button) {
    if (sink_) sink_->MouseDown(button, 0, x, y);
}

void HeadlessDisplay::Release(int x, int y, int16_t button) {
    if (sink_) sink_->MouseUp(button, 0, x, y);
}

void HeadlessDisplay::Click(int x, int y, int16_t button) {
    // The move carries no button and is reported only when the position changes, so a second click
    // at the same point sends no move.
    Move(x, y);
    Press(x, y, button);
    Release(x, y, button);
}

void HeadlessDisplay::RequestClose() {
    if (sink_) sink_->CloseRequest();
}

}  // namespace display
