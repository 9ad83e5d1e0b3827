// The form framework on the headless display, and the screensaver window
// ZarnicSS on it: layout, captions, the clock timer and the ways out. Time
// runs on a manual clock, the date and time on a fixed one, and ending the
// program is observed, not carried out.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ZarnicSS.h"
#include "display/display.h"
#include "display/headless.h"
#include "forms/form.h"
#include "forms/runtime.h"
#include "forms/usercontrolsite.h"
#include "resources/resources.h"
#include "support/gif_fixtures.h"
#include "ucAniGIF.h"
#include "winsys/winsys.h"

namespace {

// ---- Shared set-up ----

template <int ScreenWidth, int ScreenHeight>
class FormTestOn : public testing::Test {
protected:
    void SetUp() override {
        winsys::Reset();
        winsys::SetClock(&clock_);
        winsys::SetWaiter(&display_);
        forms::SetDateTimeSource([this] { return now_; });
        forms::SetEndHandler([this](int code) { ended_ = code; });
    }
    void TearDown() override {
        forms::SetEndHandler({});
        forms::SetDateTimeSource({});
        winsys::Reset();
    }

    // Runs `action`, which is expected to end the program; true when it did.
    template <class F>
    bool Ends(F&& action) {
        try {
            action();
        } catch (const forms::ProgramEnded&) {
            return ended_.has_value();
        }
        return false;
    }

    winsys::ManualClock clock_;
    display::HeadlessDisplay display_{ScreenWidth, ScreenHeight};
    forms::DateTime now_{2026, 3, 10, 9, 5, 3};
    std::optional<int> ended_;
};
// The screen of the layout cases; a small one where the size plays no part
// (painting the animation over it costs less).
using FormTest = FormTestOn<1920, 1080>;
using SmallScreenTest = FormTestOn<320, 180>;

// ---- Runtime ----

TEST(Runtime, FormatFillsDigitPlaceholders) {
    struct {
        int64_t value;
        const char* pattern;
        const char* text;
    } cases[] = {{0, "00", "00"},      {7, "00", "07"},       {10, "00", "10"}, {59, "00", "59"},
                 {2026, "00", "2026"}, {123, "0000", "0123"}, {5, "#0", "5"},   {-3, "00", "-03"}};
    for (auto c : cases) EXPECT_EQ(forms::Format(c.value, c.pattern), c.text) << c.value << " " << c.pattern;
}

TEST(Runtime, ValAndCStrRoundTripTheCounter) {
    EXPECT_EQ(forms::Val(""), 0);
    EXPECT_EQ(forms::Val("10"), 10);
    EXPECT_EQ(forms::Val("  12abc"), 12);
    EXPECT_EQ(forms::Val("-2.5"), -2.5);
    EXPECT_EQ(forms::Val("x1"), 0);
    EXPECT_EQ(forms::CStr(forms::Val("") + 1), "1");
    EXPECT_EQ(forms::CStr(11), "11");
    EXPECT_EQ(forms::CStr(-4), "-4");
}

TEST(Runtime, EndCallsTheHandlerAndNeverReturns) {
    std::optional<int> code;
    forms::SetEndHandler([&](int c) { code = c; });
    EXPECT_THROW(forms::End(3), forms::ProgramEnded);
    EXPECT_EQ(code, 3);
    forms::SetEndHandler({});
}

// ---- Display pieces ----

TEST(Display, MotionFilterReportsOnlyChangedPositions) {
    display::MotionFilter f;
    f.Seed(100, 50);
    EXPECT_FALSE(f.Moved(100, 50));  // the report that comes with mapping the window
    EXPECT_TRUE(f.Moved(101, 50));
    EXPECT_FALSE(f.Moved(101, 50));
    EXPECT_TRUE(f.Moved(100, 50));
    display::MotionFilter unseeded;
    EXPECT_TRUE(unseeded.Moved(0, 0));
}

TEST(Display, DecodesTheEmbeddedIcon) {
    display::IconPixels big = display::DecodeIcon(resources::IconIco(), 32);
    ASSERT_EQ(big.argb.size(), 32u * 32u);
    EXPECT_EQ(big.argb[0], 0u) << "the corner lies outside the disc: transparent";
    EXPECT_EQ(big.argb[16 * 32 + 16], 0xFFFFFFFFu) << "the hub is white";
    EXPECT_EQ(display::DecodeIcon(resources::IconIco(), 16).argb.size(), 16u * 16u);
    EXPECT_TRUE(display::DecodeIcon(resources::IconIco(), 48).argb.empty());
}

TEST(Display, MalformedIconsDecodeToNothing) {
    std::span<const uint8_t> ico = resources::IconIco();
    std::vector<uint8_t> bytes(ico.begin(), ico.end());
    EXPECT_TRUE(display::DecodeIcon(std::span(bytes).first(40), 32).argb.empty());  // cut short
    auto broken = bytes;
    broken[6 + 16 + 12] = 0xFF;  // the 16-colour image's offset beyond the end
    broken[6 + 16 + 15] = 0x7F;
    EXPECT_TRUE(display::DecodeIcon(broken, 32).argb.size() == 32u * 32u) << "the 2-colour image still serves";
    broken[6 + 12] = 0xFF;
    broken[6 + 15] = 0x7F;
    EXPECT_TRUE(display::DecodeIcon(broken, 32).argb.empty());
    EXPECT_TRUE(display::DecodeIcon({}, 32).argb.empty());
}

// ---- The framework with a control that records what its host sends ----

struct Journal {
    std::vector<std::string> lines;
};

class ProbeControl final : public host::UserControlHandlers {
public:
    ProbeControl(host::UserControl& host) : host_(host) {}
    Journal* journal = nullptr;
    std::string tag;  // put before each line, to tell two probes apart
    vb::Variant gif, delayLoad;

    void UserControl_Initialize() override {
        host_.SetScaleMode(host::vbPixels);
        Log("Initialize");
    }
    void UserControl_ReadProperties(PropertyBag& bag) override {
        gif = bag.ReadProperty("GIF");
        delayLoad = bag.ReadProperty("DelayLoad", 1);
        Log("ReadProperties");
    }
    void UserControl_WriteProperties(PropertyBag&) override {}
    void UserControl_Resize() override {
        Log("Resize " + std::to_string(int(host_.ScaleWidth())) + "x" + std::to_string(int(host_.ScaleHeight())));
    }
    void UserControl_Show() override { Log("Show"); }
    void UserControl_Hide() override { Log("Hide"); }
    void UserControl_Paint() override {
        // A blue square (at the control's top left unless moved), over the
        // erased background.
        HBRUSH b = CreateSolidBrush(RGB(0, 0, 255));
        FillRect(host_.hDC(), &square, b);
        DeleteObject(b);
        Log("Paint");
    }
    RECT square{0, 0, 10, 10};
    void UserControl_Click() override { Log("Click"); }
    void UserControl_MouseDown(int16_t& b, int16_t&, float& x, float& y) override { Mouse("MouseDown", b, x, y); }
    void UserControl_MouseMove(int16_t& b, int16_t&, float& x, float& y) override { Mouse("MouseMove", b, x, y); }
    void UserControl_MouseUp(int16_t& b, int16_t&, float& x, float& y) override { Mouse("MouseUp", b, x, y); }
    void UserControl_HitTest(float&, float&, int16_t&) override {}
    void UserControl_AsyncReadProgress(AsyncProperty&) override {}
    void UserControl_AsyncReadComplete(AsyncProperty&) override {}
    void UserControl_Terminate() override { Log("Terminate"); }

private:
    void Log(std::string line) {
        if (journal) journal->lines.push_back(tag + line);
    }
    void Mouse(const char* what, int16_t b, float x, float y) {
        Log(std::string(what) + " " + std::to_string(b) + " " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    }
    host::UserControl& host_;
};

// A small form: a label, then the probe control at 100,50 pixels, 200 x 100,
// and, where asked for, a second one ("Probe2") at 400,50, 100 x 100.
class ProbeForm final : public forms::Form {
public:
    ProbeForm(display::Backend& display, Journal& journal, bool secondProbe = false)
        : forms::Form(display, Description(secondProbe)),
          journal_(journal),
          site(Controls<forms::UserControlSite>("Probe")) {
        site.Bind<ProbeControl>([this](ProbeControl& c) { c.journal = &journal_; });
        if (secondProbe)
            Controls<forms::UserControlSite>("Probe2").Bind<ProbeControl>([this](ProbeControl& c) {
                c.journal = &journal_;
                c.tag = "Probe2 ";
            });
    }
    static forms::FormDescription Description(bool secondProbe = false) {
        using forms::ControlKind;
        vb::ByteArray gif(1, 3);
        gif(1) = 'G', gif(2) = 'I', gif(3) = 'F';
        forms::FormDescription d{
            "Probe",
            {{"Caption", std::string("Probe")}, {"BorderStyle", 0}, {"WindowState", 2}},
            {{ControlKind::Label,
              "Label1",
              {{"Left", 0}, {"Top", 0}, {"Width", 1500}, {"Height", 300}, {"BackColor", forms::Colour{0xFF}}}},
             {ControlKind::Shape,
              "Shape1",
              {{"Left", 0},
               {"Top", 3000},
               {"Width", 1500},
               {"Height", 1500},
               {"BorderWidth", 3},
               {"BorderColor", forms::Colour{0x00FF00}}}},
             {ControlKind::UserControl,
              "Probe",
              {{"Left", 1500}, {"Top", 750}, {"Width", 3000}, {"Height", 1500}},
              "Test.Probe",
              {{"gif", vb::Variant(gif)}, {"delayload", vb::Variant(int32_t{0})}}}}};
        if (secondProbe)
            d.controls.push_back({ControlKind::UserControl,
                                  "Probe2",
                                  {{"Left", 6000}, {"Top", 750}, {"Width", 1500}, {"Height", 1500}},
                                  "Test.Probe",
                                  {}});
        return d;
    }
    void Form_Load() override { journal_.lines.push_back("Form_Load"); }
    void Form_KeyDown(int16_t& KeyCode, int16_t&) override {
        journal_.lines.push_back("Form_KeyDown " + std::to_string(KeyCode));
    }
    void Form_Unload(int16_t& Cancel) override {
        journal_.lines.push_back("Form_Unload");
        Cancel = cancelUnload ? -1 : 0;
    }
    bool cancelUnload = false;

private:
    Journal& journal_;

public:
    forms::UserControlSite& site;
};

using FrameworkTest = FormTest;

TEST_F(FrameworkTest, CreatesTheControlFromItsBagBeforeLoadThenShowsAndPaints) {
    Journal j;
    ProbeForm form(display_, j);
    form.Show();
    EXPECT_EQ(j.lines, (std::vector<std::string>{"Initialize", "ReadProperties", "Form_Load", "Show", "Paint"}));
    auto* probe = dynamic_cast<ProbeControl*>(form.site.Object());
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->gif.ToBytes().LBound(), 1) << "the bag's keys as stored, found in any case";
    EXPECT_EQ(probe->gif.ToBytes().Count(), 3);
    EXPECT_EQ(probe->delayLoad.ToLong(), 0);
    EXPECT_TRUE(display_.IsOpen());
    EXPECT_TRUE(display_.Spec().borderless);
    EXPECT_TRUE(display_.Spec().fullScreen);
    EXPECT_EQ(form.Screen.Width(), 28800);
    EXPECT_EQ(form.Screen.Height(), 16200);
}

TEST_F(FrameworkTest, ExtenderSizeResizesTheControlAndRepaintsBeforePresenting) {
    Journal j;
    ProbeForm form(display_, j);
    form.Show();
    j.lines.clear();
    form.site.Width(6000);
    EXPECT_EQ(j.lines, (std::vector<std::string>{"Resize 400x100"}));
    form.site.SetExtenderProperty("Height", 3000);
    EXPECT_EQ(j.lines.back(), "Resize 400x200");
    form.site.Size(1500, 1500);
    EXPECT_EQ(j.lines.back(), "Resize 100x100") << "one notification for the pair";
    EXPECT_EQ(std::count(j.lines.begin(), j.lines.end(), "Paint"), 0) << "the paint waits for the screen";
    form.Update();
    EXPECT_EQ(j.lines.back(), "Paint");
    EXPECT_THROW(form.site.SetExtenderProperty("Colour", 1), vb::Error);
}

TEST_F(FrameworkTest, ComposesWindowsAboveTheFormAndPresentsOnlyWhenPainted) {
    Journal j;
    ProbeForm form(display_, j);
    form.Show();
    form.Update();
    const int presents = display_.PresentCount();
    EXPECT_EQ(display_.Pixel(5, 5), 0xFF0000u) << "the red label on the form";
    EXPECT_EQ(display_.Pixel(105, 55), 0x0000FFu) << "the control's own painting";
    EXPECT_EQ(display_.Pixel(150, 100), GetSysColor(COLOR_BTNFACE) & 0xFFFFFF) << "its background, erased";
    EXPECT_EQ(display_.Pixel(0, 200), 0x00FF00u) << "the shape's border lies inside its bounds";
    EXPECT_EQ(display_.Pixel(2, 250), 0x00FF00u);
    EXPECT_EQ(display_.Pixel(3, 250), GetSysColor(COLOR_BTNFACE) & 0xFFFFFF);
    EXPECT_EQ(display_.Pixel(99, 299), 0x00FF00u);
    EXPECT_EQ(display_.Pixel(100, 300), GetSysColor(COLOR_BTNFACE) & 0xFFFFFF);
    form.Update();
    EXPECT_EQ(display_.PresentCount(), presents) << "nothing was painted";
    form.site.Refresh();
    form.Update();
    EXPECT_EQ(display_.PresentCount(), presents + 1);
}

TEST_F(FrameworkTest, RoutesInputInPixelsAndClicksOnRelease) {
    Journal j;
    ProbeForm form(display_, j);
    form.Show();
    j.lines.clear();
    display_.Move(110, 60);
    display_.Move(110, 60);  // no movement: no report
    display_.Move(10, 10);   // over the form's own surface: no control gets it
    display_.Click(299, 149);
    display_.Key('A');
    EXPECT_EQ(j.lines, (std::vector<std::string>{"MouseMove 0 10,10", "MouseMove 0 199,99", "MouseDown 1 199,99",
                                                 "MouseUp 1 199,99", "Click", "Form_KeyDown 65"}));
}

// A click is a press and a release over the same control. Released anywhere
// else, the release still goes to the control pressed on (it holds the
// pointer), in its own coordinates, and no control is clicked.
TEST_F(FrameworkTest, AReleaseAwayFromThePressedControlIsNoClick) {
    struct Case {
        const char* name;
        int x, y;  // where the button is released, after a move there
        std::vector<std::string> then;
    } cases[] = {
        {"released over the form", 50, 300, {"MouseMove 1 -50,250", "MouseUp 1 -50,250"}},
        {"released over another windowed control", 450, 100, {"MouseMove 1 350,50", "MouseUp 1 350,50"}},
        {"released outside the window", -20, -30, {"MouseMove 1 -120,-80", "MouseUp 1 -120,-80"}},
        {"moved off, released over it again", 290, 140, {"MouseMove 1 190,90", "MouseUp 1 190,90", "Click"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal j;
        ProbeForm form(display_, j, true);
        form.Show();
        display_.Move(150, 100);
        j.lines.clear();
        display_.Press(150, 100);
        display_.Move(600, 600, display::kLeftButton);  // off both controls
        display_.Move(c.x, c.y, display::kLeftButton);
        display_.Release(c.x, c.y);
        std::vector<std::string> expected{"MouseDown 1 50,50", "MouseMove 1 500,550"};
        expected.insert(expected.end(), c.then.begin(), c.then.end());
        EXPECT_EQ(j.lines, expected);
        // The pointer is free again: the next move goes to whatever lies beneath.
        j.lines.clear();
        display_.Move(410, 60);
        EXPECT_EQ(j.lines, (std::vector<std::string>{"Probe2 MouseMove 0 10,10"}));
    }
}

TEST_F(FrameworkTest, CloseRequestUnloadsUnlessCancelled) {
    Journal j;
    ProbeForm form(display_, j);
    form.Show();
    form.cancelUnload = true;
    display_.RequestClose();
    EXPECT_TRUE(form.Loaded());
    form.cancelUnload = false;
    j.lines.clear();
    display_.RequestClose();
    EXPECT_EQ(j.lines, (std::vector<std::string>{"Form_Unload", "Terminate"}));
    EXPECT_FALSE(form.Loaded());
    EXPECT_FALSE(display_.IsOpen());
    EXPECT_EQ(winsys::Run(), 0) << "the loop ends with the last form";
}

// ---- Where a window draws, and what its erase leaves ----

using PixelsTest = SmallScreenTest;

// The last presented frame, row by row.
std::vector<uint32_t> Presented(const display::HeadlessDisplay& d) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < d.FrameHeight(); ++y)
        for (int x = 0; x < d.FrameWidth(); ++x) pixels.push_back(d.Pixel(x, y));
    return pixels;
}

ProbeControl& Probe(ProbeForm& form) { return *dynamic_cast<ProbeControl*>(form.site.Object()); }

// The control over the whole form: laid out, painted and presented.
void Cover(ProbeForm& form) {
    form.site.Left(0);
    form.site.Top(0);
    form.site.Size(form.Screen.Width(), form.Screen.Height());
    form.Update();
}

TEST_F(PixelsTest, AWindowOverTheWholeFormDrawsInTheDisplaysOwnPixels) {
    // Offered the window's pixels, the form lets the control draw there and
    // presents without a copy; without them it composes as it always did.
    std::vector<uint32_t> frames[2];
    for (bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "offered" : "not offered");
        Journal j;
        display::HeadlessDisplay display(320, 180);
        winsys::SetWaiter(&display);
        display.OfferFramebuffer(offered);
        ProbeForm form(display, j);
        form.Show();
        Probe(form).square = RECT{300, 170, 330, 200};  // at the edge, clipped
        Cover(form);
        EXPECT_EQ(display.InPlacePresentCount() > 0, offered);
        frames[offered] = Presented(display);
        ASSERT_EQ(frames[offered].size(), 320u * 180u);
        EXPECT_EQ(display.Pixel(310, 175), 0x0000FFu);
        EXPECT_EQ(display.Pixel(5, 5), GetSysColor(COLOR_BTNFACE)) << "the control's background, not the label";
        form.site.Refresh();
        form.Update();
        EXPECT_EQ(Presented(display), frames[offered]) << "painted again, the same";
        winsys::SetWaiter(&display_);
    }
    EXPECT_EQ(frames[0], frames[1]);
}

TEST_F(PixelsTest, TheWindowsPixelsMoveWhenTheDisplayReplacesItsOwn) {
    Journal j;
    ProbeForm form(display_, j);
    form.Show();
    Probe(form).square = RECT{40, 30, 60, 50};
    Cover(form);
    const std::vector<uint32_t> before = Presented(display_);
    const int inPlace = display_.InPlacePresentCount();
    j.lines.clear();
    for (int stride : {0, 4 * 320 + 64}) {
        SCOPED_TRACE(testing::Message() << "rows of " << stride << " bytes");
        display_.ReplaceFramebuffer(stride);
        form.Update();
        EXPECT_EQ(Presented(display_), before) << "nothing of the old memory or the new one's first contents";
        EXPECT_GT(display_.InPlacePresentCount(), inPlace) << "drawn in the new pixels";
    }
    EXPECT_TRUE(j.lines.empty()) << "moved, not painted again";
    form.site.Refresh();
    form.Update();
    EXPECT_EQ(Presented(display_), before);
}

TEST_F(PixelsTest, AWindowThatStopsCoveringTheFormKeepsItsPixels) {
    Journal j;
    ProbeForm form(display_, j);
    form.Show();
    Cover(form);
    const std::vector<uint32_t> covering = Presented(display_);
    // Moved off the top left corner, the form shows beside it; the move does
    // not paint, so the control's pixels are the ones it had.
    form.site.Left(1500);
    form.Update();
    EXPECT_EQ(display_.Pixel(5, 5), 0xFF0000u) << "the label on the form";
    EXPECT_EQ(display_.Pixel(105, 5), 0x0000FFu) << "the control's square, 100 pixels on";
    EXPECT_EQ(display_.Pixel(150, 50), GetSysColor(COLOR_BTNFACE));
    int inPlace = display_.InPlacePresentCount();
    form.site.Left(0);
    form.Update();
    EXPECT_EQ(Presented(display_), covering);
    EXPECT_GT(display_.InPlacePresentCount(), inPlace) << "in place again";
    // Larger than the display's pixels, then its size again: new pixels of
    // its own each time, painted, and back in place.
    form.site.Size(form.Screen.Width() + 150, form.Screen.Height());
    form.Update();
    EXPECT_EQ(display_.FrameWidth(), 330) << "its pixels, as they are";
    EXPECT_EQ(display_.Pixel(5, 5), 0x0000FFu);
    inPlace = display_.InPlacePresentCount();
    form.site.Size(form.Screen.Width(), form.Screen.Height());
    form.Update();
    EXPECT_EQ(Presented(display_), covering);
    EXPECT_GT(display_.InPlacePresentCount(), inPlace);
}

TEST_F(PixelsTest, TheEraseLeavesNoStalePixels) {
    // A transparent control over part of the form, drawn over (or not) in
    // different places, over a background that changes in every way: each
    // frame must be the form beneath with the control's square on it.
    Journal j;
    ProbeForm form(display_, j);
    form.Show();
    ProbeControl& probe = Probe(form);
    forms::Label& label = form.Controls<forms::Label>("Label1");
    form.site.Left(0);
    form.site.Top(0);  // 200 x 100 pixels over the label (100 x 20)
    form.site.SetBackStyle(0);
    // `opaque`: the background as a stored pixel (0x00RRGGBB).
    auto check = [&](const char* step, std::optional<uint32_t> opaque = {}) {
        SCOPED_TRACE(step);
        form.site.Visible(false);
        form.Update();
        const std::vector<uint32_t> beneath = Presented(display_);
        form.site.Visible(true);
        form.site.Refresh();
        form.Update();
        const RECT rc = form.site.PixelRect();
        std::vector<uint32_t> expect = beneath;
        for (int y = std::max<int>(rc.top, 0); y < std::min<int>(rc.bottom, 180); ++y)
            for (int x = std::max<int>(rc.left, 0); x < std::min<int>(rc.right, 320); ++x) {
                const int cx = x - rc.left, cy = y - rc.top;
                const bool square = cx >= probe.square.left && cx < probe.square.right && cy >= probe.square.top &&
                                    cy < probe.square.bottom;
                expect[static_cast<size_t>(y) * 320 + x] = square ? 0x0000FFu : opaque ? *opaque : beneath[y * 320 + x];
            }
        EXPECT_EQ(Presented(display_), expect);
    };
    check("the first paint");
    check("the same again");
    probe.square = RECT{20, 30, 35, 45};
    check("the square moved");
    probe.square = RECT{};
    check("nothing drawn");
    check("nothing drawn again");
    probe.square = RECT{5, 5, 15, 10};
    label.BackColor(0x00FF00);
    check("what lies beneath changed");
    form.site.Left(150);
    check("the control moved");
    form.site.SetBackStyle(1);
    form.site.SetBackColor(0x123456);
    check("opaque", 0x563412);
    probe.square = RECT{50, 40, 70, 60};
    check("opaque, the square moved", 0x563412);
    form.site.SetBackColor(0x654321);
    check("another colour", 0x214365);
    form.site.SetBackStyle(0);
    check("transparent again");
    EXPECT_EQ(std::count(j.lines.begin(), j.lines.end(), "Paint"), 12) << "one paint a step, and the first";
}

// A form holding one animation control at its top left, 40 x 40 pixels,
// that shows a red 10 x 10 GIF at its own size (Stretch 0) over the
// control's background.
class SmallGifForm final : public forms::Form {
public:
    explicit SmallGifForm(display::Backend& display)
        : forms::Form(display, Description()), site(Controls<forms::UserControlSite>("Gif")) {
        site.Bind<ucAniGIF>();
    }
    static forms::FormDescription Description() {
        fixtures::GifSpec spec;
        spec.globalTable = {0xFF0000, 0x000000};
        fixtures::FrameSpec frame;
        frame.width = frame.height = 10;
        frame.pixels.assign(100, 0);
        frame.gce = false;
        spec.frames = {frame};
        const fixtures::Bytes gif = fixtures::EncodeGif(spec);
        vb::ByteArray bytes(1, static_cast<int32_t>(gif.size()));
        std::copy(gif.begin(), gif.end(), bytes.data());
        return {"Gif",
                {{"Caption", std::string("Gif")}, {"BorderStyle", 0}, {"WindowState", 2}},
                {{forms::ControlKind::UserControl,
                  "Gif",
                  {{"Left", 0}, {"Top", 0}, {"Width", 600}, {"Height", 600}},
                  "Zarnic.ucAniGIF",
                  {{"GIF", vb::Variant(bytes)},
                   {"DelayLoad", vb::Variant(int32_t{0})},
                   {"Stretch", vb::Variant(int32_t{0})}}}}};
    }
    forms::UserControlSite& site;
};

// The image drawn at its own size in a larger control: right of it and
// below it the control's background, at the first paint and at the first
// paint after each resize (where the background is filled row by row as
// the image is drawn over it).
TEST_F(PixelsTest, AnImageSmallerThanTheControlLeavesTheBackgroundBesideIt) {
    SmallGifForm form(display_);
    form.Show();
    const uint32_t background = GetSysColor(COLOR_BTNFACE);  // grey: the same in either byte order
    for (int side : {40, 60, 25}) {
        SCOPED_TRACE(testing::Message() << "a control of " << side << " x " << side);
        form.site.Size(side * 15, side * 15);
        form.Update();
        int wrong = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const uint32_t want = x < 10 && y < 10 ? 0xFF0000u : background;
                if (display_.Pixel(x, y) != want && wrong++ == 0)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << display_.Pixel(x, y);
            }
    }
}

// ---- The screensaver window ----

using ZarnicSSTest = FormTest;
using ZarnicSSBehaviour = SmallScreenTest;

TEST_F(ZarnicSSTest, LaysOutTheWindowOnA1920x1080Screen) {
    ZarnicSS form(display_);
    form.Show();
    EXPECT_EQ(form.Screen.Width(), 28800);
    EXPECT_EQ(form.Screen.Height(), 16200);
    EXPECT_EQ(form.Label1.Left(), 12100);
    EXPECT_EQ(form.Label1.Top(), 200);
    EXPECT_EQ(form.Label2.Left(), 14400);
    EXPECT_EQ(form.Label2.Top(), 200);
    EXPECT_EQ(form.Label1.Width(), 2300);
    EXPECT_EQ(form.Label1.Height(), 500);
    EXPECT_EQ(form.Text1.Top(), 17200);
    EXPECT_FALSE(form.Text1.Visible());
    EXPECT_EQ(form.ucAniGIF1.Width(), 28800);
    EXPECT_EQ(form.ucAniGIF1.Height(), 16200);
    EXPECT_EQ(form.ucAniGIF1.Left(), 0);
    EXPECT_EQ(form.ucAniGIF1.Top(), 0);
    EXPECT_EQ(form.Shape1.Width(), 28785);
    EXPECT_EQ(form.Shape1.Height(), 16185);
    EXPECT_EQ(form.Shape1.Left(), 0);
    EXPECT_EQ(form.Shape1.Top(), 0);
    EXPECT_EQ(winsys::CursorCount(), -1) << "the cursor is hidden";
    EXPECT_EQ(form.ActiveControl(), nullptr) << "no control can hold the focus";
    // The window as the display sees it.
    EXPECT_EQ(display_.Spec().caption, "ZarnicSS");
    EXPECT_TRUE(display_.Spec().borderless);
    EXPECT_TRUE(display_.Spec().fullScreen);
    EXPECT_FALSE(display_.Spec().inTaskbar);
    EXPECT_FALSE(display_.Spec().icon.empty());
}

TEST_F(ZarnicSSTest, CentresThePictureOnDaysDivisibleByFive) {
    for (int day : {1, 5, 10, 29, 30, 31}) {
        SCOPED_TRACE(testing::Message() << "day " << day);
        now_.day = day;
        ZarnicSS form(display_);
        form.Show();
        const bool shown = day % 5 == 0;
        EXPECT_EQ(form.Image1.Visible(), shown);
        EXPECT_EQ(form.Image1.Width(), 10665) << "the picture's own size, 711 x 361 pixels";
        EXPECT_EQ(form.Image1.Height(), 5415);
        EXPECT_EQ(form.Image1.Left(), shown ? 9067.5f : 1200.0f);
        EXPECT_EQ(form.Image1.Top(), shown ? 5392.5f : 5160.0f);
    }
}

TEST_F(ZarnicSSBehaviour, CaptionsShowTimeAndDateWithTwoDigitFields) {
    struct {
        forms::DateTime at;
        const char* time;
        const char* date;
    } cases[] = {
        {{2025, 12, 31, 23, 59, 59}, "23:59:59", "31/12/2025"},
        {{2026, 1, 1, 0, 0, 0}, "00:00:00", "01/01/2026"},
        {{2026, 3, 7, 9, 5, 3}, "09:05:03", "07/03/2026"},
        {{10000, 11, 12, 13, 14, 15}, "13:14:15", "12/11/10000"},
    };
    for (const auto& c : cases) {
        now_ = c.at;
        ZarnicSS form(display_);
        form.Show();
        EXPECT_EQ(form.Label1.Caption(), c.time);
        EXPECT_EQ(form.Label2.Caption(), c.date);
    }
}

TEST_F(ZarnicSSBehaviour, TimerRewritesOnlyTheCaptionsEverySecond) {
    now_ = {2026, 3, 9, 23, 59, 59};  // the day before a picture day
    ZarnicSS form(display_);
    form.Show();
    form.Label1.Left(0);
    form.Label2.Top(5000);
    now_ = {2026, 3, 10, 0, 0, 0};
    winsys::AdvanceTime(999);
    EXPECT_EQ(form.Label1.Caption(), "23:59:59");
    winsys::AdvanceTime(1);
    EXPECT_EQ(form.Label1.Caption(), "00:00:00");
    EXPECT_EQ(form.Label2.Caption(), "10/03/2026");
    EXPECT_EQ(form.Label1.Left(), 0) << "positions stay as they are";
    EXPECT_EQ(form.Label2.Top(), 5000);
    EXPECT_FALSE(form.Image1.Visible()) << "the picture is decided once, at load";
    EXPECT_EQ(form.ucAniGIF1.Width(), 320 * 15);
    EXPECT_EQ(form.Text1.Text(), "");
    now_.second = 1;
    winsys::AdvanceTime(1000);
    EXPECT_EQ(form.Label1.Caption(), "00:00:01");
}

TEST_F(ZarnicSSBehaviour, TheEleventhMouseMoveEnds) {
    ZarnicSS form(display_);
    form.Show();
    int16_t b = 0, s = 0;
    float x = 0, y = 0;
    for (int i = 1; i <= 10; ++i) form.ucAniGIF1_MouseMove(b, s, x, y);
    EXPECT_EQ(form.Text1.Text(), "10");
    EXPECT_FALSE(ended_);
    EXPECT_TRUE(Ends([&] { form.ucAniGIF1_MouseMove(b, s, x, y); }));
    EXPECT_EQ(form.Text1.Text(), "11");
    EXPECT_EQ(ended_, 0);
    EXPECT_EQ(winsys::CursorCount(), -1) << "ending at once leaves the cursor hidden";
}

TEST_F(ZarnicSSBehaviour, EveryStartCountsFromZero) {
    int16_t b = 0, s = 0;
    float x = 0, y = 0;
    {
        ZarnicSS first(display_);
        first.Show();
        for (int i = 0; i < 7; ++i) first.ucAniGIF1_MouseMove(b, s, x, y);
    }
    ZarnicSS second(display_);
    second.Show();
    EXPECT_EQ(second.Text1.Text(), "");
    for (int i = 0; i < 10; ++i) second.ucAniGIF1_MouseMove(b, s, x, y);
    EXPECT_FALSE(ended_);
}

TEST_F(ZarnicSSBehaviour, MouseMovesOverTheAnimationAreCountedOnlyWhenThePointerMoves) {
    ZarnicSS form(display_);
    form.Show();
    for (int i = 1; i <= 10; ++i) {
        display_.Move(100 + i, 100);
        display_.Move(100 + i, 100);  // the same place again is no move
    }
    EXPECT_EQ(form.Text1.Text(), "10");
    EXPECT_FALSE(ended_);
    EXPECT_TRUE(Ends([&] { display_.Move(5, 5); }));
}

TEST_F(ZarnicSSBehaviour, AKeyEnds) {
    ZarnicSS form(display_);
    form.Show();
    EXPECT_TRUE(Ends([&] { display_.Key(0x20); }));
    EXPECT_EQ(winsys::CursorCount(), -1);
}

// A click on the animation through the display ends the program, whichever
// button pressed and released it.
TEST_F(ZarnicSSBehaviour, AClickOnTheAnimationEndsWhicheverTheButton) {
    int x = 100;
    for (int16_t button : {display::kLeftButton, display::kRightButton, display::kMiddleButton}) {
        SCOPED_TRACE(testing::Message() << "button " << button);
        ended_.reset();
        ZarnicSS form(display_);
        form.Show();
        // The click's own move is the first report; the click ends before it counts to 11.
        EXPECT_TRUE(Ends([&] { display_.Click(x += 20, 90, button); }));
        EXPECT_EQ(form.Text1.Text(), "1");
    }
}

// A press on the animation released outside the window is no click: the
// program goes on, and the next click on the animation ends it.
TEST_F(ZarnicSSBehaviour, APressReleasedOutsideTheWindowIsNoClick) {
    ZarnicSS form(display_);
    form.Show();
    display_.Move(100, 90);
    display_.Press(100, 90);
    display_.Move(400, 90, display::kLeftButton);
    EXPECT_FALSE(Ends([&] { display_.Release(400, 90); }));
    EXPECT_EQ(form.Text1.Text(), "2") << "the moves were counted";
    EXPECT_TRUE(Ends([&] { display_.Click(100, 90); }));
}

TEST_F(ZarnicSSBehaviour, UnloadShowsTheCursorAgainThenEnds) {
    ZarnicSS form(display_);
    form.Show();
    ASSERT_EQ(winsys::CursorCount(), -1);
    EXPECT_TRUE(Ends([&] { display_.RequestClose(); }));
    EXPECT_EQ(winsys::CursorCount(), 0);
}

TEST_F(ZarnicSSBehaviour, TextBoxKeysUnloadTheWindow) {
    ZarnicSS form(display_);
    form.Show();
    int16_t k = 'A', s = 0;
    EXPECT_TRUE(Ends([&] { form.Text1.OnKeyDown(k, s); }));
    EXPECT_EQ(winsys::CursorCount(), 0) << "through Form_Unload";
}

// Beneath the animation: with the control hidden the form's own surface
// shows the rectangle along the edges, the labels and the picture.
TEST_F(ZarnicSSTest, DrawsTheElementsBeneathTheAnimation) {
    ZarnicSS form(display_);
    form.Show();
    form.ucAniGIF1.Visible(false);
    form.Update();
    const uint32_t silver = 0xC0C0C0;  // the labels, the rectangle and (classic colours) the form itself
    // Label1 spans pixels 807..960 x 13..46 (12,100 / 15 = 806.67): a black
    // border line, silver inside and dark text pixels.
    EXPECT_EQ(display_.Pixel(807, 30), 0x000000u);
    EXPECT_EQ(display_.Pixel(809, 30), silver);
    int dark = 0;
    for (int y = 14; y < 46; ++y)
        for (int x = 808; x < 960; ++x) dark += (display_.Pixel(x, y) & 0xFF) < 0x40;
    EXPECT_GT(dark, 50) << "the time is written in the label";
    // The picture, centred: its middle pixel is the bitmap's.
    std::span<const uint8_t> bmp = resources::PictureBmp();
    const size_t at = 54 + static_cast<size_t>(361 - 1 - 180) * 2136 + 355 * 3;
    const uint32_t expect = (bmp[at + 2] << 16) | (bmp[at + 1] << 8) | bmp[at];
    EXPECT_EQ(display_.Pixel(604 + 355, 360 + 180), expect);
}

}  // namespace
