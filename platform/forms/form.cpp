/*
 * Builds a form and its controls from a stored description and drives them through Load, Show and
 * Unload; Unload ends by telling the window system to quit. Pixels are kept at two levels:
 * surfaceDirty_ marks the form's own surface with its lightweight controls, and frameDirty_ marks
 * the frame composed from that surface and the controls' window pixels. Update recomposes only
 * when frameDirty_ is set and hands the result to the display, sharing the display's framebuffer
 * when one window covers everything. Mouse input is captured by the control pressed on until every
 * button is up, and keys go to the focused control.
 */
#include "forms/form.h"

#include <algorithm>
#include <utility>

#include "forms/runtime.h"
#include "forms/usercontrolsite.h"
#include "winsys/winsys.h"

namespace forms {

Form::Form(display::Backend& display, const FormDescription& description) : display_(display), name_(description.name) {
    display_.DesktopSize(&Screen.widthPx_, &Screen.heightPx_);
    // Only a positive size reaches the drawing library; a display that reports zero or less leaves
    // that size as it was.
    if (Screen.widthPx_ > 0 && Screen.heightPx_ > 0) gdi::SetScreenSize(Screen.widthPx_, Screen.heightPx_);
    // Form properties are applied before any control exists. A property that throws aborts
    // construction, and the controls built so far are released with controls_.
    for (const Property& p : description.properties) ApplyFormProperty(p);
    for (const ControlDescription& d : description.controls) {
        std::unique_ptr<Control> control;
        switch (d.kind) {
            case ControlKind::TextBox:
                control = std::make_unique<TextBox>(*this, d.name);
                break;
            case ControlKind::Timer:
                control = std::make_unique<Timer>(*this, d.name);
                break;
            case ControlKind::Image:
                control = std::make_unique<Image>(*this, d.name);
                break;
            case ControlKind::Label:
                control = std::make_unique<Label>(*this, d.name);
                break;
            case ControlKind::Shape:
                control = std::make_unique<Shape>(*this, d.name);
                break;
            case ControlKind::UserControl: {
                auto site = std::make_unique<UserControlSite>(*this, d.name, d.className);
                // The bag is filled before the stored properties are applied, so both are in place
                // by the time the site loads.
                for (const auto& [key, value] : d.bag) site->StoredBag().WriteProperty(key, value);
                control = std::move(site);
                break;
            }
        }
        // Properties only set fields here; no control is created until Load.
        for (const Property& p : d.properties) control->Apply(p);
        controls_.push_back(std::move(control));
    }
}

Form::~Form() {
    // A form that was never loaded owns no window handle or framebuffer and has nothing open on
    // the display. Unlike Unload, this path does not call Form_Unload.
    if (!loaded_) return;
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) (*it)->Destroy();
    // The shared framebuffer is handed back before the display closes, because its pixels belong
    // to the display.
    ReleaseFramebuffer();
    if (shown_) display_.Close();
    winsys::DestroyWindowHandle(hWnd_);
}

void Form::ApplyFormProperty(const Property& p) {
    if (p.name == "Caption") {
        const auto* s = std::get_if<std::string>(&p.value);
        if (!s) throw std::invalid_argument("Caption is not a text");
        caption_ = *s;
    } else if (p.name == "BorderStyle")
        borderStyle_ = vb::CInt16(AsLong(p.value));
    else if (p.name == "WindowState")
        windowState_ = vb::CInt16(AsLong(p.value));
    else if (p.name == "ShowInTaskbar")
        showInTaskbar_ = AsBoolean(p.value);
    else if (p.name == "StartUpPosition")
        startUpPosition_ = vb::CInt16(AsLong(p.value));
    else if (p.name == "ClientWidth")
        clientWidth_ = AsSingle(p.value);
    else if (p.name == "ClientHeight")
        clientHeight_ = AsSingle(p.value);
    else if (p.name == "BackColor")
        backColor_ = AsColour(p.value);
    else if (p.name == "KeyPreview")
        keyPreview_ = AsBoolean(p.value);
    else if (p.name == "Icon") {
        const auto* file = std::get_if<PictureFile>(&p.value);
        if (!file) throw std::invalid_argument("Icon is not a picture");
        icon_ = file->bytes;
    } else
        throw std::invalid_argument(name_ + " stores no property " + p.name);
}

// ---- Life ----

void Form::Load() {
    if (loaded_) return;
    // The handle must exist before any control's Create, because a timer sets its system timer on
    // the form's window.
    hWnd_ = winsys::CreateWindowHandle();
    loaded_ = true;
    // Maximised, the client area is the whole screen; otherwise its restored size.
    const bool maximised = windowState_ == 2;
    // ClientWidth 4800 twips gives a surface 320 pixels wide; a maximised form (WindowState 2)
    // takes the screen size read at construction.
    surface_.Resize(maximised ? Screen.widthPx_ : TwipsToPixels(clientWidth_),
                    maximised ? Screen.heightPx_ : TwipsToPixels(clientHeight_));
    frame_.Resize(surface_.Width(), surface_.Height());
    surfaceDirty_ = frameDirty_ = true;
    for (const auto& c : controls_) c->Create();
    // Form_Load runs after every control is created, so it can use them; it may also unload the
    // form.
    Form_Load();
}

void Form::Show() {
    Load();
    // loaded_ is checked again because Form_Load may have unloaded the form.
    if (!loaded_ || shown_) return;
    display::WindowSpec spec;
    spec.caption = caption_;
    spec.borderless = borderStyle_ == 0;
    spec.fullScreen = windowState_ == 2;
    spec.inTaskbar = showInTaskbar_;
    spec.icon = icon_;
    // On failure shown_ stays false, so a later Show tries again.
    if (!display_.Open(spec, this)) throw std::runtime_error("the window of " + name_ + " cannot be opened");
    shown_ = true;
    ChooseFocus();
    // The display is open by now, so its framebuffer can be requested.
    PlaceFramebuffer();
    for (const auto& c : controls_) c->Shown();
    surfaceDirty_ = frameDirty_ = true;
}

void Form::Unload() {
    // unloading_ stops a nested Unload, such as one called from Form_Unload, from tearing the form
    // down twice.
    if (!loaded_ || unloading_) return;
    unloading_ = true;
    int16_t cancel = 0;
    try {
        Form_Unload(cancel);
    } catch (...) {
        // The flag is reset before rethrowing, so the form can still be unloaded later.
        unloading_ = false;
        throw;
    }
    // A nonzero cancel from Form_Unload keeps the form loaded and shown.
    if (cancel) {
        unloading_ = false;
        return;
    }
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) (*it)->Destroy();
    ReleaseFramebuffer();
    if (shown_) display_.Close();
    shown_ = loaded_ = unloading_ = false;
    // Focus and mouse capture point at controls that are being torn down, so both are cleared.
    focus_ = pressed_ = nullptr;
    pressedButtons_ = 0;
    winsys::DestroyWindowHandle(std::exchange(hWnd_, nullptr));
    winsys::Quit(0);  // the program's only form is gone
}

// The first control in stored order that takes the focus; none may.
void Form::ChooseFocus() {
    focus_ = nullptr;
    for (const auto& c : controls_)
        if (c->TakesFocus()) {
            // Stored order decides which control gets the focus; a text box qualifies only while
            // it is visible.
            focus_ = c.get();
            break;
        }
}

// ---- Pixels ----

void Form::InvalidateSurface() { surfaceDirty_ = frameDirty_ = true; }
void Form::InvalidateComposition() { frameDirty_ = true; }

const Surface& Form::FormSurface() {
    // The surface is repainted only after a lightweight control or the background changed;
    // otherwise the cached pixels are returned.
    if (surfaceDirty_) {
        surfaceDirty_ = false;
        ++formDrawing_;
        surface_.Fill(ResolveColor(backColor_));
        // Stored order is painting order, so a later control draws over an earlier one; hidden
        // controls and those with windows are skipped.
        for (const auto& c : controls_)
            if (!c->HasWindow() && c->Visible()) c->Draw(surface_);
    }
    return surface_;
}

// The window whose pixels are the whole frame: the topmost, when it covers
// the client area from its top left corner (nothing beneath it can show).
Control* Form::FrameWindow() const {
    Control* top = nullptr;
    for (const auto& c : controls_)
        if (c->HasWindow() && c->Visible()) top = c.get();
    if (!top) return nullptr;
    const RECT rc = top->PixelRect();
    const Surface* pixels = top->WindowSurface();
    // A surface of zero width does not count, so an empty window never takes the frame's place.
    const bool covers = rc.left == 0 && rc.top == 0 && rc.right >= frame_.Width() && rc.bottom >= frame_.Height();
    return covers && pixels && pixels->Width() > 0 ? top : nullptr;
}

// The frame window draws straight into the display's pixels where the
// display offers them in the form's format and size, so that presenting
// copies nothing; any other window draws into memory of its own.
void Form::PlaceFramebuffer() {
    Control* top = FrameWindow();
    Surface* window = top ? top->WindowSurface() : nullptr;
    const gdi::BitmapView pixels = window ? display_.Framebuffer() : gdi::BitmapView{};
    // Sharing ends when the frame window has changed or when the display's pixels are no longer
    // the ones being shared.
    if (inFramebuffer_ && (inFramebuffer_ != window || !inFramebuffer_->Shares(pixels))) ReleaseFramebuffer();
    if (!window || inFramebuffer_ || !pixels.bits) return;
    window->Share(pixels);
    // Share may leave the surface in its own memory, as when format or size differ; in that case
    // nothing is recorded.
    if (window->Shares(pixels)) inFramebuffer_ = window;
}

void Form::ReleaseFramebuffer() {
    // Clearing inFramebuffer_ lets the next PlaceFramebuffer share again.
    if (inFramebuffer_) std::exchange(inFramebuffer_, nullptr)->Own();
}

void Form::Update() {
    if (!shown_) return;
    PlaceFramebuffer();  // before the paints, so that they draw in place
    // Paints that are due come first; they may change the composition.
    std::vector<std::pair<const Surface*, RECT>> windows;
    // Every visible window's pixels are fetched on each call, so paints that are due happen even
    // when nothing ends up presented. Windows are collected bottom to top, each with its pixel
    // rectangle.
    for (const auto& c : controls_)
        if (c->HasWindow() && c->Visible()) windows.emplace_back(c->WindowPixels(), c->PixelRect());
    if (!frameDirty_) return;
    frameDirty_ = false;
    if (Control* top = FrameWindow()) {
        // The frame window's pixels, shared or not, go to the display as they are; the form
        // surface and the other windows cannot show.
        display_.Present(top->WindowSurface()->Pixels());
        return;
    }
    // Nothing beneath the topmost window that covers the whole client area
    // can show.
    const int w = frame_.Width(), h = frame_.Height();
    size_t first = 0;
    for (size_t i = 0; i < windows.size(); ++i) {
        const RECT& rc = windows[i].second;
        // first holds one past the last covering window, so zero can mean none. With window A
        // covering and window B small, first becomes 1 and drops to 0, so A is copied and then B,
        // and the form surface is skipped. With no covering window, the form surface is copied
        // first and every window goes over it.
        if (rc.left <= 0 && rc.top <= 0 && rc.right >= w && rc.bottom >= h && windows[i].first->Width() > 0)
            first = i + 1;
    }
    if (first == 0)
        frame_.CopyFrom(FormSurface(), 0, 0);
    else
        --first;
    for (size_t i = first; i < windows.size(); ++i)
        frame_.CopyFrom(*windows[i].first, windows[i].second.left, windows[i].second.top);
    display_.Present(frame_.Pixels());
}

// ---- Input ----

Control* Form::ControlWithWindowAt(int x, int y) const {
    // The walk starts from the top, so the topmost window under the point wins; the right and
    // bottom edges count as outside.
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        Control* c = it->get();
        if (!c->HasWindow() || !c->Visible()) continue;
        const RECT rc = c->PixelRect();
        if (x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) return c;
    }
    return nullptr;
}

void Form::KeyDown(int16_t keyCode, int16_t shift) {
    if (!loaded_) return;
    int16_t k = keyCode, s = shift;
    // The form sees the key first when nothing has the focus or KeyPreview is set, and setting the
    // code to zero there swallows the key.
    if (!focus_ || keyPreview_) Form_KeyDown(k, s);
    // loaded_ is checked again because the form's handler may have unloaded the form.
    if (focus_ && loaded_ && k != 0) focus_->KeyDown(k, s);
}

void Form::KeyPress(int16_t keyAscii) {
    if (!loaded_) return;
    int16_t k = keyAscii;
    if (!focus_ || keyPreview_) Form_KeyPress(k);
    if (focus_ && loaded_ && k != 0) focus_->KeyPress(k);
}

void Form::MouseMove(int16_t button, int16_t shift, int x, int y) {
    // While any button is down, the pressed control receives every move, even outside its bounds;
    // coordinates are made relative to that control.
    Control* target = pressedButtons_ ? pressed_ : ControlWithWindowAt(x, y);
    if (!target) return;
    const RECT rc = target->PixelRect();
    target->MouseMove(button, shift, x - rc.left, y - rc.top);
}

void Form::MouseDown(int16_t button, int16_t shift, int x, int y) {
    Control* target = pressedButtons_ ? pressed_ : ControlWithWindowAt(x, y);
    // Capture starts with the first button, and further buttons join the mask: left (1) then right
    // (2) gives 3, and releasing the left leaves 2 with the capture kept.
    if (!pressedButtons_) pressed_ = target;
    pressedButtons_ = static_cast<int16_t>(pressedButtons_ | button);
    if (!target) return;
    const RECT rc = target->PixelRect();
    target->MouseDown(button, shift, x - rc.left, y - rc.top);
}

// The release goes to the control pressed on; released over that same
// control it clicks it, whichever the button.
void Form::MouseUp(int16_t button, int16_t shift, int x, int y) {
    Control* target = pressedButtons_ ? pressed_ : ControlWithWindowAt(x, y);
    pressedButtons_ = static_cast<int16_t>(pressedButtons_ & ~button);
    if (!pressedButtons_) pressed_ = nullptr;
    if (!target) return;
    const RECT rc = target->PixelRect();
    target->MouseUp(button, shift, x - rc.left, y - rc.top);
    // loaded_ is checked again because the MouseUp handler may have unloaded the form; a release
    // outside the control gives no click.
    if (loaded_ && ControlWithWindowAt(x, y) == target) target->Click();
}

void Form::CloseRequest() { Unload(); }

// Only recomposition is needed, since the form's own surface is still valid.
void Form::Exposed() { frameDirty_ = true; }

void Form::FramebufferLost() {
    // The window moves out of the display's pixels so the next Update draws into memory of its own
    // or shares again, and the whole frame is presented anew.
    ReleaseFramebuffer();
    frameDirty_ = true;
}

}  // namespace forms
