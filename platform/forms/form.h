// A form: one top-level window made from its stored description, with its
// controls created in stored order, its lightweight controls drawn on its
// own surface and the controls with windows of their own stacked above, in
// stored order (the last on top). It shows on a display back end, which
// delivers its input; a key goes to the control holding the focus, or to
// the form when none does; mouse input goes to the topmost control with a
// window under the pointer (the one pressed on, while a button is held).
//
// Life: Show() loads the form (creates its window handle and its controls
// in stored order, then runs Form_Load), opens its window and tells the
// controls. Unload() (also on a close request from the window manager) runs
// Form_Unload; unless cancelled it destroys the controls in reverse order,
// removes the window and ends the message loop.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "display/display.h"
#include "forms/controls.h"
#include "forms/description.h"
#include "graphics/surface.h"

namespace forms {

// The screen: its size in twips.
class ScreenObject {
public:
    float Width() const { return widthPx_ * kTwipsPerPixel; }
    float Height() const { return heightPx_ * kTwipsPerPixel; }
    float TwipsPerPixelX() const { return kTwipsPerPixel; }
    float TwipsPerPixelY() const { return kTwipsPerPixel; }

private:
    friend class Form;
    int widthPx_ = 0, heightPx_ = 0;
};

class Form : private display::InputSink {
public:
    Form(display::Backend& display, const FormDescription& description);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // Loads (when not loaded) and shows the form.
    void Show();
    // Unloads the form; Form_Unload may cancel by setting Cancel.
    void Unload();

    bool Loaded() const { return loaded_; }
    bool Shown() const { return shown_; }
    const std::string& Name() const { return name_; }
    const std::string& Caption() const { return caption_; }
    HWND hWnd() const { return hWnd_; }
    int32_t BackColor() const { return backColor_; }

    ScreenObject Screen;

    // The control of this name and type (std::out_of_range when the form
    // holds no such control).
    template <class T>
    T& Controls(std::string_view name) const {
        for (const auto& c : controls_)
            if (c->Name() == name)
                if (auto* typed = dynamic_cast<T*>(c.get())) return *typed;
        throw std::out_of_range("no control " + std::string(name) + " of that kind");
    }
    const std::vector<std::unique_ptr<Control>>& AllControls() const { return controls_; }
    // The control holding the keyboard focus, or none.
    Control* ActiveControl() const { return focus_; }

    // ---- For controls ----
    display::Backend& Display() const { return display_; }
    void InvalidateSurface();      // a lightweight control changed
    void InvalidateComposition();  // a control's window changed
    // Brings the form's surface up to date and gives it (what lies beneath
    // the controls with windows).
    const Surface& FormSurface();
    // Counts the drawings of the form's surface: the same number, the same
    // pixels.
    uint64_t FormDrawing() const { return formDrawing_; }
    // Composes and presents when anything changed since the last time.
    void Update();

protected:
    virtual void Form_Load() {}
    virtual void Form_Unload(int16_t& /*Cancel*/) {}
    virtual void Form_KeyDown(int16_t& /*KeyCode*/, int16_t& /*Shift*/) {}
    virtual void Form_KeyPress(int16_t& /*KeyAscii*/) {}

private:
    void Load();
    void ApplyFormProperty(const Property& property);
    Control* ControlWithWindowAt(int x, int y) const;
    void ChooseFocus();
    Control* FrameWindow() const;
    void PlaceFramebuffer();
    void ReleaseFramebuffer();

    // display::InputSink
    void KeyDown(int16_t keyCode, int16_t shift) override;
    void KeyPress(int16_t keyAscii) override;
    void MouseMove(int16_t button, int16_t shift, int x, int y) override;
    void MouseDown(int16_t button, int16_t shift, int x, int y) override;
    void MouseUp(int16_t button, int16_t shift, int x, int y) override;
    void CloseRequest() override;
    void Exposed() override;
    void FramebufferLost() override;
    void BeforeWait() override { Update(); }

    display::Backend& display_;
    std::string name_;
    std::vector<std::unique_ptr<Control>> controls_;

    // Stored properties.
    std::string caption_;
    int16_t borderStyle_ = 2;
    int16_t windowState_ = 0;
    bool showInTaskbar_ = true;
    int16_t startUpPosition_ = 0;
    float clientWidth_ = 0, clientHeight_ = 0;
    int32_t backColor_ = static_cast<int32_t>(0x8000000Fu);
    bool keyPreview_ = false;
    std::span<const uint8_t> icon_;

    HWND hWnd_ = nullptr;
    bool loaded_ = false, shown_ = false, unloading_ = false;
    Surface surface_;                   // the form's own pixels
    Surface frame_;                     // what the display shows, when composed here
    Surface* inFramebuffer_ = nullptr;  // the window drawing into the display's pixels
    uint64_t formDrawing_ = 0;
    bool surfaceDirty_ = true, frameDirty_ = true;
    Control* focus_ = nullptr;
    Control* pressed_ = nullptr;  // the control a held button went down on
    int16_t pressedButtons_ = 0;
};

}  // namespace forms
