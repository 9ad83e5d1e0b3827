#include "forms/usercontrolsite.h"

#include <cmath>
#include <utility>

#include "forms/form.h"
#include "winsys/winsys.h"

namespace forms {
namespace {

int PenStyleOf(int16_t drawStyle) {
    switch (drawStyle) {
        case 1:
            return PS_DASH;
        case 2:
            return PS_DOT;
        case 5:
            return PS_NULL;
        default:
            return PS_SOLID;
    }
}

}  // namespace

UserControlSite::UserControlSite(Form& form, std::string name, std::string className)
    : Control(form, std::move(name)), className_(std::move(className)) {}

UserControlSite::~UserControlSite() { Destroy(); }

void UserControlSite::Apply(const Property& property) { Control::Apply(property); }

void UserControlSite::Create() {
    if (object_ || !factory_) return;
    ownWindow_ = winsys::CreateWindowHandle();
    const RECT rc = PixelRect();
    surface_.Resize(rc.right - rc.left, rc.bottom - rc.top);
    surface_.SetPen(PenStyleOf(drawStyle_), foreColor_);
    object_ = factory_(*this);
    object_->UserControl_Initialize();
    // A stored state the control cannot read leaves it as far as it got;
    // the form loads all the same.
    try {
        object_->UserControl_ReadProperties(bag_);
    } catch (const vb::Error&) {
    }
    needsPaint_ = true;
}

void UserControlSite::Destroy() {
    reader_.reset();  // reads still running report nothing more
    if (object_) {
        object_->UserControl_Terminate();
        object_.reset();
    }
    if (ownWindow_) winsys::DestroyWindowHandle(std::exchange(ownWindow_, nullptr));
}

void UserControlSite::Shown() {
    if (!object_) return;
    object_->UserControl_Show();
    Paint();
}

// The window manager's paint: erase, then UserControl_Paint.
void UserControlSite::Paint() {
    needsPaint_ = false;
    if (!object_) return;
    Erase();
    ++paints_;
    object_->UserControl_Paint();
    Changed();
}

// Where the background is the one the last erase left and nothing was drawn
// over it since, the surface still holds it: only what was drawn is erased
// again. A fill of the whole surface is deferred (FillDeferred): the rows the
// paint stores over whatever they hold are never written.
void UserControlSite::Erase() {
    const RECT rc = PixelRect();
    const Surface* beneath = backStyle_ == 1 ? nullptr : &Parent().FormSurface();
    const Background now = beneath ? Background{false, 0, Parent().FormDrawing(), rc.left, rc.top}
                                   : Background{true, ResolveColor(backColor_), 0, 0, 0};
    const RECT all{0, 0, surface_.Width(), surface_.Height()};
    const RECT area = erased_ == now ? surface_.TakeDrawn() : all;
    if (area.left < area.right && area.top < area.bottom) {
        if (beneath)
            surface_.CopyFrom(*beneath, -rc.left, -rc.top, &area);
        else if (area.left == 0 && area.top == 0 && area.right == all.right && area.bottom == all.bottom)
            surface_.Fill(now.color);
        else
            surface_.FillRect(area, now.color);
    }
    surface_.TakeDrawn();  // the erase is not drawing over itself
    erased_ = now;
}

const Surface* UserControlSite::WindowPixels() {
    if (needsPaint_ && Parent().Shown()) Paint();
    return &surface_;
}

// The extender moved or resized the control: a new window size tells the
// control at once (UserControl_Resize) and asks for a paint.
void UserControlSite::Moved() {
    const RECT rc = PixelRect();
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (object_ && (w != surface_.Width() || h != surface_.Height())) {
        surface_.Resize(w, h);
        needsPaint_ = true;
        if (resizing_)
            resizedInBatch_ = true;
        else
            object_->UserControl_Resize();
    }
    Changed();
}

void UserControlSite::Size(float width, float height) {
    resizing_ = true;
    Control::Width(width);
    Control::Height(height);
    resizing_ = false;
    // One notification for the pair, as for one move of the window.
    if (std::exchange(resizedInBatch_, false) && object_) object_->UserControl_Resize();
}

void UserControlSite::SetExtenderProperty(const std::string& name, float value) {
    const std::string key = vb::LCase(name);
    if (key == "width")
        Width(value);
    else if (key == "height")
        Height(value);
    else if (key == "left")
        Left(value);
    else if (key == "top")
        Top(value);
    else
        throw vb::Error(438, "UserControl", "Object doesn't support this property or method");
}

HWND UserControlSite::HostHwnd() { return Parent().hWnd(); }

// Twips in one unit; the form measures in twips, so container units are
// twips too.
float UserControlSite::Units(int16_t unit) const {
    switch (unit) {
        case host::vbTwips:
        case host::vbContainerPosition:
        case host::vbContainerSize:
            return 1.0f;
        case 2:
            return 20.0f;  // points
        case host::vbPixels:
            return kTwipsPerPixel;
        case 5:
            return 1440.0f;  // inches
        case 6:
            return 1440.0f / 25.4f;  // millimetres
        case 7:
            return 1440.0f / 2.54f;  // centimetres
        case 8:
            return 1440.0f / 2540.0f;  // HIMETRIC
        default:
            throw vb::Error(5, "UserControl", "Invalid procedure call or argument");
    }
}

float UserControlSite::ScaleX(float value, int16_t from, int16_t to) {
    const float f = Units(from), t = Units(to);
    return f == t ? value : static_cast<float>(static_cast<double>(value) * f / t);
}
float UserControlSite::ScaleY(float value, int16_t from, int16_t to) { return ScaleX(value, from, to); }

float UserControlSite::ScaleWidth() {
    return ScaleX(static_cast<float>(surface_.Width()), host::vbPixels, scaleMode_ == 0 ? host::vbTwips : scaleMode_);
}
float UserControlSite::ScaleHeight() {
    return ScaleY(static_cast<float>(surface_.Height()), host::vbPixels, scaleMode_ == 0 ? host::vbTwips : scaleMode_);
}

void UserControlSite::ToScale(int x, int y, float& sx, float& sy) const {
    const int16_t unit = scaleMode_ == 0 ? host::vbTwips : scaleMode_;
    const float f = kTwipsPerPixel / Units(unit);
    sx = static_cast<float>(x) * f;
    sy = static_cast<float>(y) * f;
}

void UserControlSite::SetBackColor(int32_t color) { backColor_ = color; }

void UserControlSite::SetBackStyle(int16_t style) { backStyle_ = style; }

void UserControlSite::SetForeColor(int32_t color) {
    foreColor_ = color;
    surface_.SetPen(PenStyleOf(drawStyle_), foreColor_);
}

void UserControlSite::SetDrawStyle(int16_t style) {
    drawStyle_ = style;
    surface_.SetPen(PenStyleOf(drawStyle_), foreColor_);
}

void UserControlSite::Refresh() {
    if (object_) Paint();
}

void UserControlSite::AsyncRead(const std::string& target, int32_t asyncType, const std::string& propertyName,
                                int32_t options) {
    if (!reader_) {
        reader_ = std::make_unique<host::AsyncReader>(
            [this](AsyncProperty& p) {
                if (object_) object_->UserControl_AsyncReadProgress(p);
            },
            [this](AsyncProperty& p) {
                if (object_) object_->UserControl_AsyncReadComplete(p);
            });
    }
    reader_->Start(target, asyncType, propertyName, options);
}

void UserControlSite::CancelAsyncRead(const std::string& propertyName) {
    if (reader_) reader_->Cancel(propertyName);
}

// ---- Input (pixels within the control; the control's scale for it) ----

void UserControlSite::MouseDown(int16_t button, int16_t shift, int x, int y) {
    if (!object_ || !enabled_) return;
    float sx, sy;
    ToScale(x, y, sx, sy);
    object_->UserControl_MouseDown(button, shift, sx, sy);
}

void UserControlSite::MouseMove(int16_t button, int16_t shift, int x, int y) {
    if (!object_ || !enabled_) return;
    float sx, sy;
    ToScale(x, y, sx, sy);
    object_->UserControl_MouseMove(button, shift, sx, sy);
}

void UserControlSite::MouseUp(int16_t button, int16_t shift, int x, int y) {
    if (!object_ || !enabled_) return;
    float sx, sy;
    ToScale(x, y, sx, sy);
    object_->UserControl_MouseUp(button, shift, sx, sy);
}

void UserControlSite::Click() {
    if (object_ && enabled_) object_->UserControl_Click();
}

}  // namespace forms
