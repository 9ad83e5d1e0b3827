/*
 * Builds the form's controls out of stored values and keeps the form's redraw state in step with
 * them. Apply only fills fields, while the public setters also call Moved or Changed, so the
 * owning form marks its surface or its composition for redraw. Lightweight controls paint onto the
 * form's surface in Draw; the text box keeps a surface of its own, repainted lazily through a
 * drawn flag. Timers are found by identifier in a process-wide map so the static tick callback can
 * reach the object, and they run only between Create and Destroy.
 */
#include "forms/controls.h"

#include <algorithm>
#include <map>

#include "forms/form.h"

namespace forms {

int TwipsToPixels(float twips) { return vb::nearest(static_cast<double>(twips) / kTwipsPerPixel); }

// ---- Stored values ----

namespace {

// Declared noreturn, so the As helpers may end on this call without a return statement.
[[noreturn]] void WrongKind(const char* what) {
    throw std::invalid_argument(std::string("stored value is not ") + what);
}

std::string AsText(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    WrongKind("a text");
}

// Only the int32_t alternative is accepted, so a stored double throws here rather than being
// rounded.
int16_t AsInteger(const Value& v) { return vb::CInt16(AsLong(v)); }

[[noreturn]] void Unknown(const Control& c, const Property& p) {
    throw std::invalid_argument(c.Name() + " stores no property " + p.name);
}

}  // namespace

// Accepts either a whole number or a double and narrows both to float.
float AsSingle(const Value& v) {
    if (auto* i = std::get_if<int32_t>(&v)) return static_cast<float>(*i);
    if (auto* d = std::get_if<double>(&v)) return static_cast<float>(*d);
    WrongKind("a number");
}

int32_t AsLong(const Value& v) {
    if (auto* i = std::get_if<int32_t>(&v)) return *i;
    WrongKind("a whole number");
}

bool AsBoolean(const Value& v) {
    if (auto* b = std::get_if<bool>(&v)) return *b;
    WrongKind("a Boolean");
}

// A stored Colour gives its raw bits read as signed, so system colours (top bit set) come out
// negative; a plain whole number is also taken as a colour.
int32_t AsColour(const Value& v) {
    if (auto* c = std::get_if<Colour>(&v)) return static_cast<int32_t>(c->value);
    return AsLong(v);
}

// ---- Control ----

Control::Control(Form& form, std::string name) : form_(form), name_(std::move(name)) {}

// Each position setter calls Moved even when the value is unchanged, so a resize check and an
// invalidation always follow.
void Control::Left(float value) {
    left_ = value;
    Moved();
}
void Control::Top(float value) {
    top_ = value;
    Moved();
}
void Control::Width(float value) {
    width_ = value;
    Moved();
}
void Control::Height(float value) {
    height_ = value;
    Moved();
}

// When the visibility is unchanged it returns early, so no redraw is requested.
void Control::Visible(bool value) {
    if (visible_ == value) return;
    visible_ = value;
    Changed();
}

// Width and height are clamped at zero so right never falls below left. With left 150 and width
// 300 twips, x is 10 and right is 30; with width -15, right equals left.
RECT Control::PixelRect() const {
    const int x = TwipsToPixels(left_), y = TwipsToPixels(top_);
    return {x, y, x + std::max(TwipsToPixels(width_), 0), y + std::max(TwipsToPixels(height_), 0)};
}

// A control with its own window needs only recomposing, but a lightweight one is painted into the
// form's surface, so that surface must be redrawn as well.
void Control::Changed() {
    if (HasWindow())
        form_.InvalidateComposition();
    else
        form_.InvalidateSurface();
}

// Fields are written directly, with no Moved or Changed, because properties are applied while the
// form is being built; sizing waits for Create.
void Control::Apply(const Property& p) {
    if (p.name == "Left")
        left_ = AsSingle(p.value);
    else if (p.name == "Top")
        top_ = AsSingle(p.value);
    else if (p.name == "Width")
        width_ = AsSingle(p.value);
    else if (p.name == "Height")
        height_ = AsSingle(p.value);
    else if (p.name == "Visible")
        visible_ = AsBoolean(p.value);
    else
        Unknown(*this, p);
}

// ---- TextBox ----

void TextBox::Text(std::string value) {
    // Clearing drawn_ makes the next WindowPixels call repaint the box.
    text_ = std::move(value);
    drawn_ = false;
    Changed();
}

void TextBox::Apply(const Property& p) {
    if (p.name == "Text")
        text_ = AsText(p.value);
    else if (p.name == "BorderStyle")
        borderStyle_ = AsInteger(p.value);
    else
        Control::Apply(p);
}

// The surface takes the control's pixel size from the stored properties applied before loading.
void TextBox::Create() {
    RECT rc = PixelRect();
    surface_.Resize(rc.right - rc.left, rc.bottom - rc.top);
    drawn_ = false;
}

void TextBox::Moved() {
    RECT rc = PixelRect();
    // Only a change of pixel size reallocates the surface and forces a repaint; a pure move keeps
    // the drawn pixels and only recomposes.
    if (rc.right - rc.left != surface_.Width() || rc.bottom - rc.top != surface_.Height()) {
        surface_.Resize(rc.right - rc.left, rc.bottom - rc.top);
        drawn_ = false;
    }
    Changed();
}

// A window-coloured box with its text, and a line around it when it has a
// border.
const Surface* TextBox::WindowPixels() {
    // The fill, border and text are drawn once per change; later calls return the same pixels
    // untouched.
    if (!drawn_) {
        surface_.Fill(ResolveColor(static_cast<int32_t>(0x80000005u)));
        if (borderStyle_ == 1) {
            surface_.SetPen(PS_SOLID, static_cast<int32_t>(0x80000006u));
            Rectangle(surface_.dc(), 0, 0, surface_.Width(), surface_.Height());
        }
        // The clip rectangle stops one pixel short of each edge, where the border line lies, and
        // the text starts at x 2, y 1.
        const RECT clip{1, 1, surface_.Width() - 1, surface_.Height() - 1};
        DrawText(surface_.View(), clip, forms::Font{}, text_, ResolveColor(static_cast<int32_t>(0x80000008u)), 2, 1);
        drawn_ = true;
    }
    return &surface_;
}

void TextBox::KeyDown(int16_t& keyCode, int16_t& shift) {
    // The codes are passed by reference so the handler may change them; with no handler the key is
    // ignored.
    if (OnKeyDown) OnKeyDown(keyCode, shift);
}

void TextBox::KeyPress(int16_t& keyAscii) {
    if (OnKeyPress) OnKeyPress(keyAscii);
}

// ---- Timer ----

namespace {

// Timers by identifier; identifiers are never reused.
std::map<UINT_PTR, Timer*>& LiveTimers() {
    // Being a function-local static, the map is built on first use, so a timer constructed at any
    // time still finds it.
    static std::map<UINT_PTR, Timer*> timers;
    return timers;
}
UINT_PTR NextTimerId() {
    static UINT_PTR next = 0x7A000000;  // clear of the small numbers controls pick
    // The increment comes first, so the first identifier handed out is 0x7A000001.
    return ++next;
}

}  // namespace

Timer::Timer(Form& form, std::string name) : Control(form, std::move(name)), id_(NextTimerId()) {
    // The timer is registered at construction so Tick can find it from the identifier alone; the
    // destructor removes the entry.
    LiveTimers()[id_] = this;
}

Timer::~Timer() {
    // Only a created timer has a running system timer, and Destroy clears created_ so the timer is
    // not killed twice.
    if (created_) KillTimer(Parent().hWnd(), id_);
    LiveTimers().erase(id_);
}

void Timer::Tick(HWND, UINT, UINT_PTR id, DWORD) {
    // A tick for an identifier no longer in the map is dropped, as is one for a timer without a
    // handler.
    auto it = LiveTimers().find(id);
    if (it != LiveTimers().end() && it->second->OnTimer) it->second->OnTimer();
}

void Timer::Interval(int32_t ms) {
    // Before Create, Arm does nothing: the value is kept and takes effect when the form loads.
    interval_ = ms;
    Arm();
}

void Timer::Enabled(bool value) {
    enabled_ = value;
    Arm();
}

void Timer::Apply(const Property& p) {
    // Stored values are only recorded here; Create starts the system timer.
    if (p.name == "Interval")
        interval_ = AsLong(p.value);
    else if (p.name == "Enabled")
        enabled_ = AsBoolean(p.value);
    else
        Control::Apply(p);
}

void Timer::Create() {
    created_ = true;
    Arm();
}

void Timer::Destroy() {
    KillTimer(Parent().hWnd(), id_);
    created_ = false;
}

// Runs while enabled with an interval; every change starts the count anew.
void Timer::Arm() {
    if (!created_) return;
    // Calling SetTimer again with the same window and identifier replaces the running timer. A
    // timer that is disabled, or whose interval is zero or less, is stopped.
    if (enabled_ && interval_ > 0)
        SetTimer(Parent().hWnd(), id_, static_cast<UINT>(interval_), &Timer::Tick);
    else
        KillTimer(Parent().hWnd(), id_);
}

// ---- Image ----

void Image::Picture(picture::PictureRef picture) {
    // The control is resized to the new picture unless it is stretched, then a redraw is
    // requested; an empty reference keeps the current size.
    picture_ = std::move(picture);
    FitToPicture();
    Changed();
}

void Image::Stretch(bool value) {
    stretch_ = value;
    FitToPicture();
    Changed();
}

void Image::Apply(const Property& p) {
    if (p.name == "Picture") {
        const auto* file = std::get_if<PictureFile>(&p.value);
        if (!file) WrongKind("a picture");
        // The picture is decoded from the stored bytes during construction, so a file that does
        // not load throws before the form loads.
        picture_ = picture::PictureRef(picture::LoadPictureFromBytes(file->bytes.data(), file->bytes.size()));
        if (!picture_) throw std::invalid_argument(Name() + ": the stored picture does not load");
    } else if (p.name == "Stretch") {
        stretch_ = AsBoolean(p.value);
    } else {
        Control::Apply(p);
    }
}

void Image::Create() { FitToPicture(); }

// Not stretched, the image is as large as its picture.
void Image::FitToPicture() {
    // With Stretch on, the stored size is kept and the picture is scaled to it.
    if (stretch_ || !picture_) return;
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    picture_->get_Width(&w);
    picture_->get_Height(&h);
    // Pixel sizes are turned back into twips, so a picture 32 pixels wide makes the control 480
    // twips wide. Going through Control::Width also runs Moved, which requests a redraw.
    Control::Width(picture::HimetricToPixels(w) * kTwipsPerPixel);
    Control::Height(picture::HimetricToPixels(h) * kTwipsPerPixel);
}

void Image::Draw(Surface& form) {
    if (!picture_) return;
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    picture_->get_Width(&w);
    picture_->get_Height(&h);
    const RECT rc = PixelRect();
    // Starting the source at the bottom (y = h) with a negative height follows IPicture::Render's
    // HIMETRIC convention, so the picture comes out upright, scaled to the control's pixel
    // rectangle.
    picture_->Render(form.dc(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, 0, h, w, -h, nullptr);
}

// ---- Label ----

void Label::Caption(std::string value) {
    // When the caption is identical it returns early, so no redraw is requested.
    if (value == caption_) return;
    caption_ = std::move(value);
    Changed();
}

void Label::BackColor(int32_t value) {
    backColor_ = value;
    Changed();
}

void Label::ForeColor(int32_t value) {
    foreColor_ = value;
    Changed();
}

void Label::Apply(const Property& p) {
    if (p.name == "Caption")
        caption_ = AsText(p.value);
    else if (p.name == "BackColor")
        backColor_ = AsColour(p.value);
    else if (p.name == "ForeColor")
        foreColor_ = AsColour(p.value);
    else if (p.name == "Alignment")
        alignment_ = AsInteger(p.value);
    else if (p.name == "BorderStyle")
        borderStyle_ = AsInteger(p.value);
    else if (p.name == "BackStyle")
        backStyle_ = AsInteger(p.value);
    else if (p.name == "Font") {
        const auto* f = std::get_if<forms::Font>(&p.value);
        if (!f) WrongKind("a font");
        font_ = *f;
    } else
        Control::Apply(p);
}

// Background, a single black line inside the edge when bordered, and the
// caption on one line at the top, aligned as stored.
void Label::Draw(Surface& form) {
    RECT rc = PixelRect();
    // An empty or inverted rectangle draws nothing, not even the border.
    if (rc.right <= rc.left || rc.bottom <= rc.top) return;
    if (backStyle_ == 1) form.FillRect(rc, ResolveColor(backColor_));
    RECT inner = rc;
    if (borderStyle_ == 1) {
        form.SetPen(PS_SOLID, static_cast<int32_t>(0x80000006u));
        Rectangle(form.dc(), rc.left, rc.top, rc.right, rc.bottom);
        // The text area shrinks by the one-pixel border on each side.
        inner = {rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
    }
    int textWidth = 0, textHeight = 0;
    // A caption that cannot be measured is not drawn; the background and border stay.
    if (!MeasureText(font_, caption_, &textWidth, &textHeight)) return;
    int x = inner.left;
    // For an inner area 100 pixels wide and text 40 wide, right alignment starts 60 pixels from
    // the inner left and centring starts 30 pixels from it. Text wider than the area starts left
    // of it.
    if (alignment_ == 1)
        x = inner.right - textWidth;
    else if (alignment_ == 2)
        x = inner.left + (inner.right - inner.left - textWidth) / 2;
    DrawText(form.View(), inner, font_, caption_, ResolveColor(foreColor_), x, inner.top);
}

// ---- Shape ----

void Shape::Apply(const Property& p) {
    if (p.name == "Shape")
        shape_ = AsInteger(p.value);
    else if (p.name == "BorderColor")
        borderColor_ = AsColour(p.value);
    else if (p.name == "BorderWidth")
        borderWidth_ = AsInteger(p.value);
    else if (p.name == "BorderStyle")
        borderStyle_ = AsInteger(p.value);
    else if (p.name == "FillStyle")
        fillStyle_ = AsInteger(p.value);
    else if (p.name == "FillColor")
        fillColor_ = AsColour(p.value);
    else if (p.name == "BackStyle")
        backStyle_ = AsInteger(p.value);
    else if (p.name == "BackColor")
        backColor_ = AsColour(p.value);
    else
        Control::Apply(p);
}

// The border lies inside the bounds, BorderWidth pixels wide.
void Shape::Draw(Surface& form) {
    const RECT rc = PixelRect();
    if (rc.right <= rc.left || rc.bottom <= rc.top) return;
    // The back fill goes first and a solid fill is painted over it, so with both on only the fill
    // colour shows.
    if (backStyle_ == 1) form.FillRect(rc, ResolveColor(backColor_));
    if (fillStyle_ == 0) form.FillRect(rc, ResolveColor(fillColor_));
    if (borderStyle_ == 0 || borderWidth_ <= 0) return;
    const LONG w = borderWidth_;
    const COLORREF c = ResolveColor(borderColor_);
    // The side bands run between the top and bottom bands, so each corner is painted once, and
    // clamping keeps every band inside the bounds. For a 10 by 10 shape with width 3, the top band
    // covers rows 0 to 3, the bottom band rows 7 to 10, and the sides columns 0 to 3 and 7 to 10
    // between rows 3 and 7. With width 8 the top band reaches row 8 and the sides are empty.
    const LONG innerTop = std::min(rc.top + w, rc.bottom), innerBottom = std::max(rc.bottom - w, innerTop);
    form.FillRect({rc.left, rc.top, rc.right, innerTop}, c);
    form.FillRect({rc.left, innerBottom, rc.right, rc.bottom}, c);
    form.FillRect({rc.left, innerTop, std::min(rc.left + w, rc.right), innerBottom}, c);
    form.FillRect({std::max(rc.right - w, rc.left), innerTop, rc.right, innerBottom}, c);
}

}  // namespace forms
