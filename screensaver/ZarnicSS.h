// ZarnicSS: the screensaver's one window. Borderless and maximised, out of
// the taskbar, it hides the cursor and shows the animation control over the
// whole screen, with a clock, a date, a rectangle and (on days of the month
// divisible by 5) a picture laid out beneath it. A key, a click on the
// animation or its eleventh mouse-move report ends the program.
#pragma once

#include <memory>

#include "display/display.h"
#include "forms/form.h"
#include "forms/usercontrolsite.h"

class ZarnicSS final : public forms::Form {
public:
    explicit ZarnicSS(display::Backend& display);
    ~ZarnicSS() override;

    // The window's stored description: its properties and its controls in
    // stored order, with the embedded picture and the animation's bag.
    static forms::FormDescription Description();

    forms::TextBox& Text1;  // holds the mouse-move count, hidden
    forms::Timer& Timer2;   // rewrites the clock and the date every second
    forms::Image& Image1;
    forms::Label& Label1;  // the time
    forms::Label& Label2;  // the date
    forms::Shape& Shape1;
    forms::UserControlSite& ucAniGIF1;  // the animation control's extender

    // ---- Handlers ----
    void Form_Load() override;
    void Form_KeyDown(int16_t& KeyCode, int16_t& Shift) override;
    void Form_Unload(int16_t& Cancel) override;
    void Timer2_Timer();
    void ucAniGIF1_Click();
    void ucAniGIF1_MouseMove(int16_t& Button, int16_t& Shift, float& X, float& Y);
    void Text1_KeyDown(int16_t& KeyCode, int16_t& Shift);
    void Text1_KeyPress(int16_t& KeyAscii);

private:
    class ucAniGIF1Events;
    void WriteCaptions();
    std::unique_ptr<ucAniGIF1Events> events_;
};
