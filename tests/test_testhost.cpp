// The headless host that the control's tests stand on: siting, units, size
// requests, extender sets, repaints, run mode and its drawing surface.
#include <gtest/gtest.h>

#include "host/testhost.h"

namespace {

// Counts the notifications a host sends.
struct Probe : host::UserControlHandlers {
    // Each counter starts at zero in a fresh Probe, and the tests expect exact counts, so each
    // notification must raise only its own counter.
    int initialize = 0, terminate = 0, resize = 0, paint = 0, show = 0, hide = 0;
    void UserControl_Initialize() override { ++initialize; }
    void UserControl_ReadProperties(PropertyBag&) override {}
    void UserControl_WriteProperties(PropertyBag&) override {}
    void UserControl_Resize() override { ++resize; }
    void UserControl_Show() override { ++show; }
    void UserControl_Hide() override { ++hide; }
    void UserControl_Paint() override { ++paint; }
    void UserControl_Click() override {}
    void UserControl_MouseDown(int16_t&, int16_t&, float&, float&) override {}
    void UserControl_MouseMove(int16_t&, int16_t&, float&, float&) override {}
    void UserControl_MouseUp(int16_t&, int16_t&, float&, float&) override {}
    void UserControl_HitTest(float&, float&, int16_t&) override {}
    void UserControl_AsyncReadProgress(AsyncProperty&) override {}
    void UserControl_AsyncReadComplete(AsyncProperty&) override {}
    void UserControl_Terminate() override { ++terminate; }
};

TEST(TestHost, SitesInitializesAndTerminatesOnce) {
    Probe probe;
    {
        host::TestHost host;
        host.Site(probe);
        EXPECT_EQ(probe.initialize, 1);
        host.Show();
        host.Hide();
        EXPECT_EQ(probe.show, 1);
        EXPECT_EQ(probe.paint, 1);
        EXPECT_EQ(probe.hide, 1);
        host.Terminate();
        EXPECT_EQ(probe.terminate, 1);
        host.Refresh();  // nothing sited: counted, nothing painted
        EXPECT_EQ(probe.paint, 1);
    }
    // The first host was terminated explicitly, so destroying it sends no second Terminate.
    EXPECT_EQ(probe.terminate, 1);
    {
        host::TestHost host;
        host.Site(probe);
    }
    // The second host was never terminated by hand, so its destructor sends the Terminate that
    // brings the count to 2.
    EXPECT_EQ(probe.terminate, 2);
}

TEST(TestHost, ConvertsBetweenPixelsTwipsAndContainerUnits) {
    // 40 by 30 pixels; the 600 twips expected next means a default of 15 twips per pixel.
    host::TestHost host(40, 30);
    EXPECT_FLOAT_EQ(host.ScaleWidth(), 600.0f);  // before the control asks for pixels
    host.SetScaleMode(host::vbPixels);
    EXPECT_FLOAT_EQ(host.ScaleWidth(), 40.0f);
    EXPECT_FLOAT_EQ(host.ScaleHeight(), 30.0f);
    EXPECT_FLOAT_EQ(host.ScaleX(10, host::vbPixels, host::vbTwips), 150.0f);
    EXPECT_FLOAT_EQ(host.ScaleY(150, host::vbTwips, host::vbPixels), 10.0f);
    // Container units are expected to match twips here: 10 pixels × 15 = 150.
    EXPECT_FLOAT_EQ(host.ScaleX(10, host::vbPixels, host::vbContainerSize), 150.0f);
    EXPECT_FLOAT_EQ(host.ScaleY(10, host::vbPixels, host::vbContainerPosition), 150.0f);
    // After this, 10 pixels × 12 = 120 twips.
    host.SetTwipsPerPixel(12);
    EXPECT_FLOAT_EQ(host.ScaleX(10, host::vbPixels, host::vbTwips), 120.0f);
    EXPECT_THROW(host.ScaleX(1, 7, host::vbTwips), vb::Error);
}

TEST(TestHost, SizeRequestsAreHonouredRefusedOrRaised) {
    Probe probe;
    host::TestHost host(40, 30);
    host.Site(probe);
    // 300 × 150 twips at 15 twips per pixel gives 20 × 10 pixels and one Resize, and the drawing
    // surface follows the new width.
    host.Size(300, 150);  // twips
    EXPECT_EQ(host.InnerWidth(), 20);
    EXPECT_EQ(host.InnerHeight(), 10);
    EXPECT_EQ(probe.resize, 1);
    EXPECT_EQ(host.Surface().width, 20);

    // Under Refuse the request leaves the size alone and sends no Resize.
    host.SetSizePolicy(host::TestHost::SizePolicy::Refuse);
    host.Size(600, 600);
    EXPECT_EQ(host.InnerWidth(), 20);
    EXPECT_EQ(probe.resize, 1);

    host.SetSizePolicy(host::TestHost::SizePolicy::Raise);
    EXPECT_THROW(host.Size(600, 600), vb::Error);
    // Every request is recorded whatever the policy: the honoured one, the refused one and the
    // raised one, so entry 1 is the refused 600.
    ASSERT_EQ(host.SizeRequests().size(), 3u);
    EXPECT_FLOAT_EQ(host.SizeRequests()[1].width, 600.0f);

    host.SetExtenderProperty("Width", 450);
    EXPECT_EQ(host.InnerWidth(), 20);  // recorded only
    host.SetApplyExtenderSize(true);
    // Once extender sizes are applied, 450 twips becomes 30 pixels and a Resize is sent.
    host.SetExtenderProperty("Height", 450);
    EXPECT_EQ(host.InnerHeight(), 30);
    EXPECT_EQ(probe.resize, 2);
    ASSERT_EQ(host.ExtenderSets().size(), 2u);
    EXPECT_EQ(host.ExtenderSets()[0].name, "Width");
    // A raising extender still records the set but leaves the size as it was.
    host.SetExtenderRaises(true);
    EXPECT_THROW(host.SetExtenderProperty("Height", 150), vb::Error);
    EXPECT_EQ(host.ExtenderSets().size(), 3u);  // recorded all the same
    EXPECT_EQ(host.InnerHeight(), 30);

    // WidthOnly applies 150 twips as 10 pixels of width, keeps the height at 30, and still counts
    // a Resize.
    host.SetSizePolicy(host::TestHost::SizePolicy::WidthOnly);
    host.Size(150, 150);
    EXPECT_EQ(host.InnerWidth(), 10);
    EXPECT_EQ(host.InnerHeight(), 30);
    EXPECT_EQ(probe.resize, 3);
}

TEST(TestHost, KeepsWhatTheControlSets) {
    Probe probe;
    host::TestHost host;
    host.Site(probe);
    // Refresh is counted and, with a control sited, paints it once.
    host.Refresh();
    EXPECT_EQ(host.RefreshCount(), 1);
    EXPECT_EQ(probe.paint, 1);
    host.PropertyChanged("Stretch");
    EXPECT_EQ(host.PropertyChanges(), std::vector<std::string>{"Stretch"});

    // A new host is in run mode, so UserMode is True until the mode changes.
    EXPECT_EQ(host.AmbientUserMode(), vb::True);
    host.SetMode(host::TestHost::Mode::DesignTime);
    EXPECT_EQ(host.AmbientUserMode(), vb::False);
    host.SetMode(host::TestHost::Mode::AmbientFails);
    EXPECT_THROW(host.AmbientUserMode(), vb::Error);

    host.SetBackColor(0x123456);
    EXPECT_EQ(host.BackColor(), 0x123456);
    host.SetBackColorRefuses(true);
    // A refused BackColor throws and keeps the colour set before.
    EXPECT_THROW(host.SetBackColor(1), vb::Error);
    EXPECT_EQ(host.BackColor(), 0x123456);

    // A new host is windowless: the control has no hWnd while the container still has one; once
    // windowed, the control gets its own handle.
    EXPECT_EQ(host.hWnd(), nullptr);
    EXPECT_NE(host.HostHwnd(), nullptr);
    host.SetWindowed(true);
    EXPECT_NE(host.hWnd(), nullptr);
    EXPECT_NE(host.hWnd(), host.HostHwnd());

    host.AsyncRead("http://example.invalid/a.gif", host::vbAsyncTypeByteArray, "remoteGIF",
                   host::vbAsyncReadOfflineOperation);
    // Reads and cancels are both kept by property name, so the test can see what was asked for and
    // what was withdrawn.
    host.CancelAsyncRead("remoteGIF");
    ASSERT_EQ(host.AsyncReads().size(), 1u);
    EXPECT_EQ(host.AsyncReads()[0].propertyName, "remoteGIF");
    EXPECT_EQ(host.AsyncCancels(), std::vector<std::string>{"remoteGIF"});
    host.SetAsyncReadRefuses(true);
    // With refusal on, AsyncRead throws instead of recording.
    EXPECT_THROW(host.AsyncRead("x", host::vbAsyncTypeByteArray, "remoteGIF", 0), vb::Error);
}

// The surface draws shapes hollow with the pen of the last ForeColor.
TEST(TestHost, SurfaceDrawsHollowShapesWithThePen) {
    host::TestHost host(12, 12);
    host.Fill(0x00102030);
    host.SetDrawStyle(0);
    host.SetForeColor(0x0000FF);  // red, as 0x00BBGGRR
    // The edges drawn are rows and columns 1 and 10, the right and bottom coordinates being
    // exclusive; Pixel gives 0x00RRGGBB, so the BGR red 0x0000FF reads back as 0x00FF0000.
    Rectangle(host.hDC(), 1, 1, 11, 11);
    EXPECT_EQ(host.Pixel(1, 1), 0x00FF0000u);
    EXPECT_EQ(host.Pixel(10, 5), 0x00FF0000u);
    EXPECT_EQ(host.Pixel(5, 5), 0x00102030u);  // inside untouched
    EXPECT_EQ(host.Pixel(0, 0), 0x00102030u);
}

}  // namespace
