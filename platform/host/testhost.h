// A headless user-control host for tests and tools.
//
// It gives its control a 32 bpp memory surface as hDC, a settable inner size,
// twips per pixel, a run-time / design-time switch, and records what the
// control asks of it (property-change names, repaints, size requests,
// extender sets, asynchronous reads). Every notification it sends runs
// synchronously, inside the call that causes it, as on a real host; the
// one exception is a real asynchronous read (AsyncReadMode::Read), whose
// notifications arrive through the message loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graphics/gdi.h"
#include "graphics/surface.h"
#include "host/usercontrol.h"
#include "picture/olepicture.h"

namespace host {

class AsyncReader;

class TestHost final : public UserControl {
public:
    // What Ambient.UserMode gives: True, False, or an error (no ambient yet).
    enum class Mode { RunTime, DesignTime, AmbientFails };
    // What Size does with a request: resize and notify, ignore it, raise,
    // or take only the width (a container that fixes its controls' height).
    enum class SizePolicy { Honour, Refuse, Raise, WidthOnly };
    // What AsyncRead does besides recording: nothing, or really read (an
    // AsyncReader whose notifications go to the sited control).
    enum class AsyncReadMode { Record, Read };

    struct SizeRequest {
        float width, height;  // twips
    };
    struct ExtenderSet {
        std::string name;
        float value;  // container units (twips)
    };
    struct AsyncReadRequest {
        std::string target;
        int32_t asyncType;
        std::string propertyName;
        int32_t options;
    };

    // Error numbers the host raises when told to refuse.
    static constexpr int32_t kErrInvalidPropertyValue = 380;
    static constexpr int32_t kErrNoClientSite = 398;

    explicit TestHost(int widthPx = 100, int heightPx = 100);
    ~TestHost() override;  // terminates the sited control, then releases the surface
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // ---- Siting ----
    // Sites a control owned elsewhere and sends UserControl_Initialize. The
    // control must stay alive until Terminate() or the host's destruction.
    void Site(UserControlHandlers& control);
    // Creates a control of type C (constructed with this host first, then
    // `args`), owns it and sites it.
    template <class C, class... Args>
    C& Create(Args&&... args) {
        Terminate();
        auto control = std::make_unique<C>(*this, std::forward<Args>(args)...);
        C& ref = *control;
        owned_ = std::move(control);
        Attach(ref);
        return ref;
    }
    // Sends UserControl_Terminate once and unsites the control (an owned
    // control is destroyed afterwards).
    void Terminate();
    UserControlHandlers* Control() const { return control_; }

    // ---- Notifications a container or window system would send ----
    void Show();   // UserControl_Show, then UserControl_Paint
    void Hide();   // UserControl_Hide
    void Paint();  // UserControl_Paint (a host-initiated repaint, not counted as Refresh)
    // The container resizes the control: new surface, then UserControl_Resize.
    void ResizeTo(int widthPx, int heightPx);

    // ---- Settings ----
    // New inner size without any notification (the surface is recreated, black).
    void SetInnerSize(int widthPx, int heightPx);
    int InnerWidth() const { return width_; }
    int InnerHeight() const { return height_; }
    void SetTwipsPerPixel(float twips) { twipsPerPixel_ = twips; }
    float TwipsPerPixel() const { return twipsPerPixel_; }
    void SetMode(Mode mode) { mode_ = mode; }
    void SetSizePolicy(SizePolicy policy) { sizePolicy_ = policy; }
    // Extender "Width"/"Height" sets are always recorded; when applied they
    // also resize the control as a container would (then UserControl_Resize).
    void SetApplyExtenderSize(bool apply) { applyExtender_ = apply; }
    // Extender sets are recorded, then raise instead of applying.
    void SetExtenderRaises(bool raise) { extenderRaises_ = raise; }
    // A window of its own (hWnd not 0) or windowless (hWnd 0, the default).
    void SetWindowed(bool windowed);
    void SetBackColorRefuses(bool refuse) { backColorRefuses_ = refuse; }
    void SetAsyncReadRefuses(bool refuse) { asyncReadRefuses_ = refuse; }
    void SetAsyncReadMode(AsyncReadMode mode);
    // The reader behind AsyncReadMode::Read (made on first use): its
    // settings and the number of reads running.
    AsyncReader& Reader();

    // ---- Records ----
    const std::vector<std::string>& PropertyChanges() const { return propertyChanges_; }
    int RefreshCount() const { return refreshCount_; }
    const std::vector<SizeRequest>& SizeRequests() const { return sizeRequests_; }
    const std::vector<ExtenderSet>& ExtenderSets() const { return extenderSets_; }
    const std::vector<AsyncReadRequest>& AsyncReads() const { return asyncReads_; }
    const std::vector<std::string>& AsyncCancels() const { return asyncCancels_; }
    void ClearRecords();

    // What the control set last.
    int16_t ScaleMode() const { return scaleMode_; }
    int16_t DrawStyle() const { return drawStyle_; }
    int32_t ForeColor() const { return foreColor_; }
    int16_t BackStyle() const { return backStyle_; }

    // ---- The surface ----
    // The 32 bpp pixel at (x, y), top row 0, as stored: 0x00RRGGBB.
    uint32_t Pixel(int x, int y) const;
    // Fills the whole surface with one stored value (0x00RRGGBB).
    void Fill(uint32_t value);
    gdi::BitmapView Surface() const;

    // ---- UserControl ----
    void SetScaleMode(int16_t mode) override { scaleMode_ = mode; }
    float ScaleWidth() override;
    float ScaleHeight() override;
    float ScaleX(float value, int16_t from, int16_t to) override;
    float ScaleY(float value, int16_t from, int16_t to) override;
    void Size(float width, float height) override;
    HDC hDC() override { return surface_.dc(); }
    HWND hWnd() override { return ownWindow_; }
    HWND HostHwnd() override { return hostWindow_; }
    int32_t BackColor() override { return backColor_; }
    void SetBackColor(int32_t color) override;
    vb::Boolean Enabled() override { return enabled_; }
    void SetEnabled(vb::Boolean value) override { enabled_ = value; }
    int16_t MousePointer() override { return mousePointer_; }
    void SetMousePointer(int16_t value) override { mousePointer_ = value; }
    picture::PictureRef MouseIcon() override { return mouseIcon_; }
    void SetMouseIcon(const picture::PictureRef& icon) override { mouseIcon_ = icon; }
    void SetBackStyle(int16_t style) override { backStyle_ = style; }
    void SetForeColor(int32_t color) override;
    void SetDrawStyle(int16_t style) override;
    void Refresh() override;
    void PropertyChanged(const std::string& name) override { propertyChanges_.push_back(name); }
    void AsyncRead(const std::string& target, int32_t asyncType, const std::string& propertyName,
                   int32_t options) override;
    void CancelAsyncRead(const std::string& propertyName) override;
    void SetExtenderProperty(const std::string& name, float value) override;
    vb::Boolean AmbientUserMode() override;

private:
    void Attach(UserControlHandlers& control);
    void MakeSurface();
    void MakePen();
    float Convert(float value, int16_t from, int16_t to) const;
    void NotifyResize();

    // Surface.
    gdi::Surface surface_;
    int width_ = 0, height_ = 0;

    // Windows.
    HWND hostWindow_ = nullptr;
    HWND ownWindow_ = nullptr;

    // Sited control.
    UserControlHandlers* control_ = nullptr;
    std::unique_ptr<UserControlHandlers> owned_;

    // Settings.
    float twipsPerPixel_ = 15.0f;
    Mode mode_ = Mode::RunTime;
    SizePolicy sizePolicy_ = SizePolicy::Honour;
    bool applyExtender_ = false;
    bool extenderRaises_ = false;
    bool backColorRefuses_ = false;
    bool asyncReadRefuses_ = false;
    AsyncReadMode asyncReadMode_ = AsyncReadMode::Record;
    std::unique_ptr<AsyncReader> reader_;

    // Properties as last set.
    int16_t scaleMode_ = vbTwips;
    int16_t drawStyle_ = 0;
    int32_t foreColor_ = static_cast<int32_t>(0x80000012u);  // button text
    int32_t backColor_ = static_cast<int32_t>(0x8000000Fu);  // button face
    int16_t backStyle_ = 1;
    vb::Boolean enabled_ = vb::True;
    int16_t mousePointer_ = 0;
    picture::PictureRef mouseIcon_;

    // Records.
    std::vector<std::string> propertyChanges_;
    int refreshCount_ = 0;
    std::vector<SizeRequest> sizeRequests_;
    std::vector<ExtenderSet> extenderSets_;
    std::vector<AsyncReadRequest> asyncReads_;
    std::vector<std::string> asyncCancels_;
};

}  // namespace host
