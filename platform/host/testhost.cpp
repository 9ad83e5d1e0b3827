/*
 * Forwards container actions to the sited control's handlers, and only while a control is sited:
 * control_ is null between Terminate and the next Site or Create, and every forwarding method
 * checks it first. Requests from the control (Size, extender sets, async reads and cancels,
 * property changes, refreshes) are recorded before the configured policy is applied. An applied
 * resize converts twips to pixels with twipsPerPixel_ and goes through ResizeTo, which rebuilds
 * the surface and then sends UserControl_Resize. The pen is rebuilt whenever the fore colour or
 * draw style changes.
 */
#include "host/testhost.h"

#include <algorithm>

#include "host/asyncread.h"
#include "winsys/winsys.h"

namespace host {
namespace {

// DrawStyle 1 gives a dashed pen and 2 a dotted one; 0 and any other value give a solid pen.
int PenStyleOf(int16_t drawStyle) {
    switch (drawStyle) {
        case 1: return PS_DASH;
        case 2: return PS_DOT;
        default: return PS_SOLID;
    }
}

}  // namespace

// Negative sizes clamp to 0, giving a surface with no area. The host window exists from
// construction, so HostHwnd is never null.
TestHost::TestHost(int widthPx, int heightPx) : width_(std::max(widthPx, 0)), height_(std::max(heightPx, 0)) {
    hostWindow_ = winsys::CreateWindowHandle();
    MakeSurface();
    MakePen();
}

// Terminate runs first so the control's UserControl_Terminate can still use the surface and
// windows. The reader, whose callbacks capture this host, is released before the windows are
// destroyed.
TestHost::~TestHost() {
    Terminate();
    reader_.reset();
    if (ownWindow_) winsys::DestroyWindowHandle(ownWindow_);
    winsys::DestroyWindowHandle(hostWindow_);
}

// Terminates any control sited before, so that control gets its UserControl_Terminate once and, if
// owned, is destroyed before the new one is attached.
void TestHost::Site(UserControlHandlers& control) {
    Terminate();
    Attach(control);
}

// control_ is set before UserControl_Initialize, so host calls made from inside Initialize, such
// as Refresh, already reach this control.
void TestHost::Attach(UserControlHandlers& control) {
    control_ = &control;
    control.UserControl_Initialize();
}

void TestHost::Terminate() {
    // Pending reads are cancelled first so no progress or completion arrives for the control that
    // is leaving.
    if (reader_) reader_->CancelAll();  // nothing more for the control that goes
    // control_ is cleared before the handler runs, so a Terminate reached again from inside
    // UserControl_Terminate finds no control and sends nothing twice.
    if (UserControlHandlers* control = std::exchange(control_, nullptr)) control->UserControl_Terminate();
    // The owned control is destroyed only after its Terminate handler has returned; a control
    // sited with Site is not owned, so owned_ is already empty.
    owned_.reset();
}

void TestHost::Show() {
    if (!control_) return;
    control_->UserControl_Show();
    control_->UserControl_Paint();
}

void TestHost::Hide() {
    if (control_) control_->UserControl_Hide();
}

void TestHost::Paint() {
    if (control_) control_->UserControl_Paint();
}

void TestHost::ResizeTo(int widthPx, int heightPx) {
    SetInnerSize(widthPx, heightPx);
    NotifyResize();
}

void TestHost::NotifyResize() {
    if (control_) control_->UserControl_Resize();
}

void TestHost::SetInnerSize(int widthPx, int heightPx) {
    width_ = std::max(widthPx, 0);
    height_ = std::max(heightPx, 0);
    MakeSurface();
}

// A top-down 32 bpp DIB section of the inner size. With no area the memory
// context keeps its default bitmap, so drawing on it changes nothing visible.
void TestHost::MakeSurface() { surface_.Resize(width_, height_); }

void TestHost::MakePen() { surface_.SetPen(PenStyleOf(drawStyle_), foreColor_); }

void TestHost::SetWindowed(bool windowed) {
    if (windowed && !ownWindow_) ownWindow_ = winsys::CreateWindowHandle();
    if (!windowed && ownWindow_) winsys::DestroyWindowHandle(std::exchange(ownWindow_, nullptr));
}

void TestHost::ClearRecords() {
    propertyChanges_.clear();
    refreshCount_ = 0;
    sizeRequests_.clear();
    extenderSets_.clear();
    asyncReads_.clear();
    asyncCancels_.clear();
}

gdi::BitmapView TestHost::Surface() const { return surface_.View(); }

// Reads outside the surface, or on a surface with no pixels, return 0, the same value as a black
// pixel.
uint32_t TestHost::Pixel(int x, int y) const {
    gdi::BitmapView view = Surface();
    if (!view.bits || x < 0 || y < 0 || x >= view.width || y >= view.height) return 0;
    return reinterpret_cast<const uint32_t*>(view.Row(y))[x];
}

void TestHost::Fill(uint32_t value) {
    gdi::BitmapView view = Surface();
    for (int y = 0; y < view.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(view.Row(y));
        std::fill(row, row + view.width, value);
    }
}

// Lengths in twips: pixels scale by the twips per pixel; the container
// measures in twips, so its position and size units are twips too.
float TestHost::Convert(float value, int16_t from, int16_t to) const {
    // Factor from a unit to twips: a pixel is twipsPerPixel_ twips, and the container units are
    // twips. Any other unit code raises error 5.
    auto toTwips = [this](int16_t unit) -> float {
        switch (unit) {
            case vbPixels: return twipsPerPixel_;
            case vbTwips:
            case vbContainerPosition:
            case vbContainerSize: return 1.0f;
            default: throw vb::Error(5, "TestHost", "Invalid procedure call or argument");
        }
    };
    const float fromFactor = toTwips(from), toFactor = toTwips(to);
    // Equal factors return the value untouched. At 15 twips per pixel, 150 pixels to twips is 150
    // * 15 / 1 = 2250, and 2250 twips to pixels is 2250 * 1 / 15 = 150.
    return fromFactor == toFactor ? value : value * fromFactor / toFactor;
}

float TestHost::ScaleX(float value, int16_t from, int16_t to) { return Convert(value, from, to); }
float TestHost::ScaleY(float value, int16_t from, int16_t to) { return Convert(value, from, to); }

float TestHost::ScaleWidth() {
    // Only pixel mode reports pixels; every other scale mode reports twips, so a 100-pixel width
    // at 15 twips per pixel reads as 1500.
    return scaleMode_ == vbPixels ? static_cast<float>(width_) : Convert(static_cast<float>(width_), vbPixels, vbTwips);
}

float TestHost::ScaleHeight() {
    return scaleMode_ == vbPixels ? static_cast<float>(height_)
                                  : Convert(static_cast<float>(height_), vbPixels, vbTwips);
}

void TestHost::Size(float width, float height) {
    // Recorded before the policy is applied, so refused and raising requests still appear in
    // SizeRequests.
    sizeRequests_.push_back({width, height});
    switch (sizePolicy_) {
        case SizePolicy::Refuse: return;
        case SizePolicy::Raise: throw vb::Error(kErrInvalidPropertyValue, "TestHost", "Invalid property value");
        case SizePolicy::WidthOnly:
            ResizeTo(vb::nearest(width / twipsPerPixel_), height_);
            return;
        case SizePolicy::Honour: break;
    }
    // Honour rounds each side to whole pixels: 1500 x 750 twips at 15 twips per pixel becomes 100
    // x 50 pixels, then UserControl_Resize.
    ResizeTo(vb::nearest(width / twipsPerPixel_), vb::nearest(height / twipsPerPixel_));
}

void TestHost::SetExtenderProperty(const std::string& name, float value) {
    // Every set is recorded, including names other than Width and Height, which are matched
    // case-sensitively and otherwise have no effect.
    extenderSets_.push_back({name, value});
    if (extenderRaises_) throw vb::Error(kErrInvalidPropertyValue, "TestHost", "Invalid property value");
    if (!applyExtender_) return;
    const int px = vb::nearest(value / twipsPerPixel_);
    if (name == "Width") ResizeTo(px, height_);
    else if (name == "Height") ResizeTo(width_, px);
}

void TestHost::SetBackColor(int32_t color) {
    // A refused set leaves the stored back colour unchanged.
    if (backColorRefuses_) throw vb::Error(kErrInvalidPropertyValue, "TestHost", "Invalid property value");
    backColor_ = color;
}

void TestHost::SetForeColor(int32_t color) {
    foreColor_ = color;
    MakePen();
}

void TestHost::SetDrawStyle(int16_t style) {
    drawStyle_ = style;
    MakePen();
}

void TestHost::Refresh() {
    // Counted even when no control is sited, though then nothing is painted.
    ++refreshCount_;
    if (control_) control_->UserControl_Paint();
}

void TestHost::AsyncRead(const std::string& target, int32_t asyncType, const std::string& propertyName,
                         int32_t options) {
    // A refused read raises before recording, so it does not appear in AsyncReads.
    if (asyncReadRefuses_) throw vb::Error(kErrInvalidPropertyValue, "TestHost", "Cannot start the read");
    asyncReads_.push_back({target, asyncType, propertyName, options});
    if (asyncReadMode_ == AsyncReadMode::Read) Reader().Start(target, asyncType, propertyName, options);
}

void TestHost::CancelAsyncRead(const std::string& propertyName) {
    asyncCancels_.push_back(propertyName);
    // Always recorded, but forwarded only when a reader has already been made.
    if (reader_) reader_->Cancel(propertyName);
}

void TestHost::SetAsyncReadMode(AsyncReadMode mode) {
    asyncReadMode_ = mode;
    // Switching to Record cancels the reads still running; switching to Read does not start
    // requests recorded earlier.
    if (mode == AsyncReadMode::Record && reader_) reader_->CancelAll();
}

AsyncReader& TestHost::Reader() {
    if (!reader_) {
        // Made once. Its callbacks look up control_ at delivery time, so notifications arriving
        // after Terminate, or while no control is sited, are dropped.
        reader_ = std::make_unique<AsyncReader>(
            [this](AsyncProperty& p) { if (control_) control_->UserControl_AsyncReadProgress(p); },
            [this](AsyncProperty& p) { if (control_) control_->UserControl_AsyncReadComplete(p); });
    }
    return *reader_;
}

vb::Boolean TestHost::AmbientUserMode() {
    switch (mode_) {
        case Mode::RunTime: return vb::True;
        case Mode::DesignTime: return vb::False;
        case Mode::AmbientFails: break;
    }
    // Mode::AmbientFails raises error 398.
    throw vb::Error(kErrNoClientSite, "TestHost", "Client site not available");
}

}  // namespace host
