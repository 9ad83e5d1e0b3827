/*
 * Builds the screensaver's window from a stored description, binds its controls by name and sends
 * their events to the handlers below. The constructor hands Description() to the form base, then
 * looks each control up by the name the description gives it, so renaming an entry there breaks
 * that lookup. Form_Load lays everything out against the screen and hides the cursor. The
 * one-second timer keeps the clock and date current, and keys, a click or enough mouse movement
 * over the animation end the program.
 */
#include "ZarnicSS.h"

#include <algorithm>

#include "forms/runtime.h"
#include "resources/resources.h"
#include "ucAniGIF.h"
#include "winsys/winsys.h"

using namespace std::string_literals;

// The control's events that the window handles.
class ZarnicSS::ucAniGIF1Events final : public ucAniGIFEvents {
public:
    // Forwards the animation control's events to the window's handlers; the reference holds for as
    // long as the window owns this object through events_.
    explicit ucAniGIF1Events(ZarnicSS& form) : form_(form) {}
    void Click() override { form_.ucAniGIF1_Click(); }
    void MouseMove(int16_t& Button, int16_t& Shift, float& X, float& Y) override {
        form_.ucAniGIF1_MouseMove(Button, Shift, X, Y);
    }

private:
    ZarnicSS& form_;
};

// Builds the description anew at each call; the GIF bytes are copied out of the embedded resource
// into a ByteArray that the animation's property bag carries as a Variant.
forms::FormDescription ZarnicSS::Description() {
    using forms::Colour;
    using forms::ControlKind;
    using forms::PictureFile;
    const forms::Font labelFont{"Arial", 19.8f, 400, 178, false, false, false};
    const std::span<const uint8_t> gif = resources::AnimationGif();
    // Lower bound 1 and as many elements as the GIF has bytes, so vector() holds exactly
    // gif.size() bytes for the copy below.
    vb::ByteArray gifBytes(1, static_cast<int32_t>(gif.size()));
    std::copy(gif.begin(), gif.end(), gifBytes.vector().begin());

    // clang-format off
    return {
        "ZarnicSS",
        {
            {"Caption", "ZarnicSS"s},
            {"BorderStyle", 0},
            {"WindowState", 2},
            {"ShowInTaskbar", false},
            {"StartUpPosition", 3},
            {"ClientWidth", 9876},
            {"ClientHeight", 7728},
            {"Icon", PictureFile{resources::IconIco()}},
        },
        {
            {ControlKind::TextBox, "Text1",
             {{"Left", 5160}, {"Top", 9000}, {"Width", 420}, {"Height", 195}, {"Visible", false},
              {"BorderStyle", 0}, {"Text", ""s}}},
            {ControlKind::Timer, "Timer2", {{"Interval", 1000}}},
            {ControlKind::Image, "Image1",
             {{"Picture", PictureFile{resources::PictureBmp()}}, {"Left", 1200}, {"Top", 5160}, {"Width", 8532},
              {"Height", 4332}, {"Visible", false}}},
            {ControlKind::Label, "Label1",
             {{"BackColor", Colour{0x00C0C0C0}}, {"ForeColor", Colour{0x80000008}}, {"Left", 1560}, {"Top", 5520},
              {"Width", 2300}, {"Height", 500}, {"BorderStyle", 1}, {"Alignment", 2}, {"Font", labelFont},
              {"Caption", ""s}}},
            {ControlKind::Label, "Label2",
             {{"BackColor", Colour{0x00C0C0C0}}, {"ForeColor", Colour{0x80000008}}, {"Left", 3960}, {"Top", 5520},
              {"Width", 2300}, {"Height", 500}, {"BorderStyle", 1}, {"Alignment", 2}, {"Font", labelFont},
              {"Caption", ""s}}},
            {ControlKind::Shape, "Shape1",
             {{"Shape", 0}, {"FillStyle", 1}, {"BorderColor", Colour{0x00C0C0C0}}, {"BorderWidth", 15},
              {"Left", 0}, {"Top", 0}, {"Width", 1335}, {"Height", 735}}},
            {ControlKind::UserControl, "ucAniGIF1",
             {{"Left", 0}, {"Top", 0}, {"Width", 6000}, {"Height", 6000}},
             "Zarnic.ucAniGIF",
             {{"gif", vb::Variant(std::move(gifBytes))}, {"delayload", vb::Variant(int32_t{0})}}},
        },
    };
    // clang-format on
}

// events_ comes last in the initializer list, after every control reference, and is set before the
// body runs, so the sink that Bind hands to the control already exists.
ZarnicSS::ZarnicSS(display::Backend& display)
    : forms::Form(display, Description()),
      Text1(Controls<forms::TextBox>("Text1")),
      Timer2(Controls<forms::Timer>("Timer2")),
      Image1(Controls<forms::Image>("Image1")),
      Label1(Controls<forms::Label>("Label1")),
      Label2(Controls<forms::Label>("Label2")),
      Shape1(Controls<forms::Shape>("Shape1")),
      ucAniGIF1(Controls<forms::UserControlSite>("ucAniGIF1")),
      events_(std::make_unique<ucAniGIF1Events>(*this)) {
    Text1.OnKeyDown = [this](int16_t& KeyCode, int16_t& Shift) { Text1_KeyDown(KeyCode, Shift); };
    Text1.OnKeyPress = [this](int16_t& KeyAscii) { Text1_KeyPress(KeyAscii); };
    Timer2.OnTimer = [this] { Timer2_Timer(); };
    ucAniGIF1.Bind<ucAniGIF>([this](ucAniGIF& control) { control.SetEventSink(events_.get()); });
}

// Defined here, where ucAniGIF1Events is a complete type, because destroying events_ through
// std::unique_ptr needs the complete type.
ZarnicSS::~ZarnicSS() = default;

// The clock as 23:59:59 and the date as 31/12/2026, from one reading of the
// clock so that the two never straddle a second.
void ZarnicSS::WriteCaptions() {
    using forms::Format;
    const forms::DateTime now = forms::Now();
    Label1.Caption(Format(forms::Hour(now), "00") + ":" + Format(forms::Minute(now), "00") + ":" +
                   Format(forms::Second(now), "00"));
    Label2.Caption(Format(forms::Day(now), "00") + "/" + Format(forms::Month(now), "00") + "/" +
                   Format(forms::Year(now), "00"));
}

void ZarnicSS::Form_Load() {
    Image1.Visible(false);
    // On every fifth day of the month (5, 10, 15, 20, 25, 30) the picture is centred and shown; on
    // other days it stays hidden.
    if (forms::Day(forms::Now()) % 5 == 0) {
        Image1.Left(Screen.Width() / 2 - Image1.Width() / 2);
        Image1.Top(Screen.Height() / 2 - Image1.Height() / 2);
        Image1.Visible(true);
    }
    ShowCursor(FALSE);
    WriteCaptions();
    // Label1 ends one label width left of the screen's centre and Label2 starts at it: with
    // Screen.Width 19200 and widths of 2300, Label1 spans 7300 to 9600 and Label2 9600 to 11900.
    Label1.Left(Screen.Width() / 2 - Label2.Width());
    Label1.Top(200);
    Label2.Left(Label1.Left() + Label2.Width());
    Label2.Top(200);
    Text1.Top(Screen.Height() + 1000);
    ucAniGIF1.Width(Screen.Width());
    ucAniGIF1.Height(Screen.Height());
    // The rectangle is kept 15 smaller than the animation in each direction, the same as its
    // BorderWidth of 15.
    Shape1.Width(ucAniGIF1.Width() - 15);
    Shape1.Height(ucAniGIF1.Height() - 15);
}

void ZarnicSS::Timer2_Timer() { WriteCaptions(); }

void ZarnicSS::Form_KeyDown(int16_t& /*KeyCode*/, int16_t& /*Shift*/) { forms::End(); }

void ZarnicSS::ucAniGIF1_Click() { forms::End(); }

// The count lives as text in the hidden text box; the eleventh report ends.
void ZarnicSS::ucAniGIF1_MouseMove(int16_t& /*Button*/, int16_t& /*Shift*/, float& /*X*/, float& /*Y*/) {
    // The count is written before it is tested, so the test sees this report's own count; a count
    // of 10 does not yet end the program.
    Text1.Text(forms::CStr(forms::Val(Text1.Text()) + 1));
    if (forms::Val(Text1.Text()) > 10) forms::End();
}

void ZarnicSS::Text1_KeyDown(int16_t& /*KeyCode*/, int16_t& /*Shift*/) { Unload(); }

void ZarnicSS::Text1_KeyPress(int16_t& /*KeyAscii*/) { Unload(); }

// Only an unload by another route (the window manager closing the window)
// comes here: the cursor comes back before the program ends.
void ZarnicSS::Form_Unload(int16_t& /*Cancel*/) {
    // Undoes the ShowCursor(FALSE) of Form_Load before pending events are processed and the
    // program ends.
    ShowCursor(TRUE);
    winsys::DoEvents();
    forms::End();
}
