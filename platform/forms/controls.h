// The intrinsic controls of a form: text box, timer, image, label and shape.
// Positions and sizes are in twips (the form's scale); the image, the labels
// and the shape are lightweight (drawn on the form's own surface), the text
// box has a window of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "forms/description.h"
#include "forms/text.h"
#include "graphics/surface.h"
#include "picture/olepicture.h"
#include "winsys/winsys.h"

namespace forms {

using gdi::ResolveColor;
using gdi::Surface;

class Form;

// Twips per pixel on this system's screen (96 dots per inch).
inline constexpr float kTwipsPerPixel = 15.0f;
// A length in twips as whole pixels (the nearest; a half to the even one).
int TwipsToPixels(float twips);

class Control {
public:
    Control(Form& form, std::string name);
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const std::string& Name() const { return name_; }
    Form& Parent() const { return form_; }

    // ---- Properties ----
    float Left() const { return left_; }
    void Left(float value);
    float Top() const { return top_; }
    void Top(float value);
    float Width() const { return width_; }
    void Width(float value);
    float Height() const { return height_; }
    void Height(float value);
    bool Visible() const { return visible_; }
    void Visible(bool value);

    // Where the control lies on the form, in pixels.
    RECT PixelRect() const;

    // ---- The form's side ----
    // Applies one stored property; throws std::invalid_argument for a name
    // or a kind of value that the control does not store.
    virtual void Apply(const Property& property);
    virtual void Create() {}   // the form loads: controls in stored order
    virtual void Destroy() {}  // the form unloads: in reverse order
    virtual void Shown() {}    // the form became visible
    // A lightweight control draws itself on the form's surface.
    virtual void Draw(Surface& /*form*/) {}
    // A control with a window of its own: its pixels, brought up to date.
    virtual bool HasWindow() const { return false; }
    virtual const Surface* WindowPixels() { return nullptr; }
    // The same pixels as they are, for the form to place (no paint).
    virtual Surface* WindowSurface() { return nullptr; }
    // Input over a control with a window (pixels within the control).
    virtual void MouseDown(int16_t /*button*/, int16_t /*shift*/, int /*x*/, int /*y*/) {}
    virtual void MouseMove(int16_t /*button*/, int16_t /*shift*/, int /*x*/, int /*y*/) {}
    virtual void MouseUp(int16_t /*button*/, int16_t /*shift*/, int /*x*/, int /*y*/) {}
    virtual void Click() {}
    // Keyboard focus: only a visible control that takes it.
    virtual bool TakesFocus() const { return false; }
    virtual void KeyDown(int16_t& /*keyCode*/, int16_t& /*shift*/) {}
    virtual void KeyPress(int16_t& /*keyAscii*/) {}

protected:
    // After a change of position or size (in twips).
    virtual void Moved() { Changed(); }
    // The form must redraw its surface (lightweight) or recompose.
    void Changed();

private:
    Form& form_;
    std::string name_;
    float left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool visible_ = true;
};

class TextBox final : public Control {
public:
    using Control::Control;
    const std::string& Text() const { return text_; }
    void Text(std::string value);
    int16_t BorderStyle() const { return borderStyle_; }

    std::function<void(int16_t& KeyCode, int16_t& Shift)> OnKeyDown;
    std::function<void(int16_t& KeyAscii)> OnKeyPress;

    void Apply(const Property& property) override;
    void Create() override;
    bool HasWindow() const override { return true; }
    const Surface* WindowPixels() override;
    Surface* WindowSurface() override { return &surface_; }
    bool TakesFocus() const override { return Visible(); }
    void KeyDown(int16_t& keyCode, int16_t& shift) override;
    void KeyPress(int16_t& keyAscii) override;

private:
    void Moved() override;
    std::string text_;
    int16_t borderStyle_ = 1;
    Surface surface_;
    bool drawn_ = false;
};

class Timer final : public Control {
public:
    explicit Timer(Form& form, std::string name);
    ~Timer() override;
    int32_t Interval() const { return interval_; }
    void Interval(int32_t ms);
    bool Enabled() const { return enabled_; }
    void Enabled(bool value);

    std::function<void()> OnTimer;

    void Apply(const Property& property) override;
    void Create() override;
    void Destroy() override;

private:
    void Arm();
    static void Tick(HWND hWnd, UINT msg, UINT_PTR id, DWORD time);
    int32_t interval_ = 0;
    bool enabled_ = true;
    bool created_ = false;
    UINT_PTR id_;
};

class Image final : public Control {
public:
    using Control::Control;
    const picture::PictureRef& Picture() const { return picture_; }
    void Picture(picture::PictureRef picture);
    bool Stretch() const { return stretch_; }
    void Stretch(bool value);

    void Apply(const Property& property) override;
    void Create() override;
    void Draw(Surface& form) override;

private:
    void FitToPicture();
    picture::PictureRef picture_;
    bool stretch_ = false;
};

class Label final : public Control {
public:
    using Control::Control;
    const std::string& Caption() const { return caption_; }
    void Caption(std::string value);
    int32_t BackColor() const { return backColor_; }
    void BackColor(int32_t value);
    int32_t ForeColor() const { return foreColor_; }
    void ForeColor(int32_t value);
    const forms::Font& Font() const { return font_; }
    int16_t Alignment() const { return alignment_; }
    int16_t BorderStyle() const { return borderStyle_; }

    void Apply(const Property& property) override;
    void Draw(Surface& form) override;

private:
    std::string caption_;
    int32_t backColor_ = static_cast<int32_t>(0x8000000Fu);
    int32_t foreColor_ = static_cast<int32_t>(0x80000012u);
    forms::Font font_;
    int16_t alignment_ = 0;    // 0 left, 1 right, 2 centre
    int16_t borderStyle_ = 0;  // 0 none, 1 single line
    int16_t backStyle_ = 1;    // 0 transparent, 1 opaque
};

class Shape final : public Control {
public:
    using Control::Control;
    int32_t BorderColor() const { return borderColor_; }
    int16_t BorderWidth() const { return borderWidth_; }

    void Apply(const Property& property) override;
    void Draw(Surface& form) override;

private:
    int16_t shape_ = 0;  // 0 rectangle (every shape is drawn as its bounding rectangle)
    int32_t borderColor_ = static_cast<int32_t>(0x80000008u);
    int16_t borderWidth_ = 1;  // pixels
    int16_t borderStyle_ = 1;  // 0 transparent, 1 solid
    int16_t fillStyle_ = 1;    // 0 solid, 1 transparent
    int32_t fillColor_ = 0;
    int16_t backStyle_ = 0;  // 0 transparent, 1 opaque
    int32_t backColor_ = static_cast<int32_t>(0x80000005u);
};

// Reading stored values (std::invalid_argument for the wrong kind).
float AsSingle(const Value& v);
int32_t AsLong(const Value& v);
bool AsBoolean(const Value& v);
int32_t AsColour(const Value& v);

}  // namespace forms
