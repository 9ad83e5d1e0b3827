// Where a user control lives on a form: the extender (the form's view of the
// instance: name, position, size and visibility in twips) and the host
// services the control calls (host::UserControl), on a window of its own
// stacked above the form's surface.
//
// Creating the site (when the form loads) makes the instance through the
// class bound to it, then sends UserControl_Initialize and
// UserControl_ReadProperties with the stored bag. When the form shows, the
// control gets UserControl_Show and UserControl_Paint. A change of the
// extender's size resizes the control's window and sends UserControl_Resize
// at once; the resized window is painted (UserControl_Paint) before the
// form next presents. Refresh paints at once. Its background is erased to
// BackColor before every paint while BackStyle is opaque; a transparent one
// starts from the form's pixels beneath it. The erase writes again only the
// pixels drawn over since the last one, unless the background changed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "forms/controls.h"
#include "host/asyncread.h"
#include "host/propertybag.h"
#include "host/usercontrol.h"

namespace forms {

class UserControlSite final : public Control, public host::UserControl {
public:
    UserControlSite(Form& form, std::string name, std::string className);
    ~UserControlSite() override;

    // Binds the control class: `C` is constructed with the site as its host;
    // `init` (may be empty) runs next, before any notification (the place to
    // connect the container's event sink).
    template <class C>
    void Bind(std::function<void(C&)> init = {}) {
        factory_ = [init = std::move(init)](host::UserControl& site) -> std::unique_ptr<host::UserControlHandlers> {
            auto control = std::make_unique<C>(site);
            if (init) init(*control);
            return control;
        };
    }
    const std::string& ClassName() const { return className_; }
    // The instance (null before the form loads or when no class is bound).
    host::UserControlHandlers* Object() const { return object_.get(); }
    // The bag stored with the instance.
    PropertyBag& StoredBag() { return bag_; }
    // Names the control reported through PropertyChanged.
    const std::set<std::string>& StaleProperties() const { return stale_; }
    int PaintCount() const { return paints_; }

    // ---- Control ----
    void Apply(const Property& property) override;
    void Create() override;
    void Destroy() override;
    void Shown() override;
    bool HasWindow() const override { return true; }
    const Surface* WindowPixels() override;
    Surface* WindowSurface() override { return &surface_; }
    void MouseDown(int16_t button, int16_t shift, int x, int y) override;
    void MouseMove(int16_t button, int16_t shift, int x, int y) override;
    void MouseUp(int16_t button, int16_t shift, int x, int y) override;
    void Click() override;

    // ---- host::UserControl ----
    void SetScaleMode(int16_t mode) override { scaleMode_ = mode; }
    float ScaleWidth() override;
    float ScaleHeight() override;
    float ScaleX(float value, int16_t from, int16_t to) override;
    float ScaleY(float value, int16_t from, int16_t to) override;
    void Size(float width, float height) override;
    HDC hDC() override { return surface_.dc(); }
    HWND hWnd() override { return ownWindow_; }
    HWND HostHwnd() override;
    int32_t BackColor() override { return backColor_; }
    void SetBackColor(int32_t color) override;
    vb::Boolean Enabled() override { return enabled_; }
    void SetEnabled(vb::Boolean value) override { enabled_ = value ? vb::True : vb::False; }
    int16_t MousePointer() override { return mousePointer_; }
    void SetMousePointer(int16_t value) override { mousePointer_ = value; }
    picture::PictureRef MouseIcon() override { return mouseIcon_; }
    void SetMouseIcon(const picture::PictureRef& icon) override { mouseIcon_ = icon; }
    void SetBackStyle(int16_t style) override;
    void SetForeColor(int32_t color) override;
    void SetDrawStyle(int16_t style) override;
    void Refresh() override;
    void PropertyChanged(const std::string& name) override { stale_.insert(name); }
    void AsyncRead(const std::string& target, int32_t asyncType, const std::string& propertyName,
                   int32_t options) override;
    void CancelAsyncRead(const std::string& propertyName) override;
    void SetExtenderProperty(const std::string& name, float value) override;
    vb::Boolean AmbientUserMode() override { return vb::True; }

private:
    void Moved() override;
    void Paint();
    void Erase();
    float Units(int16_t unit) const;  // twips per unit
    void ToScale(int x, int y, float& sx, float& sy) const;

    std::string className_;
    std::function<std::unique_ptr<host::UserControlHandlers>(host::UserControl&)> factory_;
    std::unique_ptr<host::UserControlHandlers> object_;
    std::unique_ptr<host::AsyncReader> reader_;  // made at the first read
    PropertyBag bag_;
    std::set<std::string> stale_;
    Surface surface_;
    // What the last erase left on the surface: BackColor, or the form's
    // pixels beneath it (at this position, from this drawing of the form).
    struct Background {
        bool opaque = false;
        COLORREF color = 0;
        uint64_t formDrawing = 0;
        int x = 0, y = 0;
        bool operator==(const Background&) const = default;
    };
    std::optional<Background> erased_;
    HWND ownWindow_ = nullptr;
    bool needsPaint_ = false, resizing_ = false, resizedInBatch_ = false;
    int paints_ = 0;

    int16_t scaleMode_ = host::vbTwips;
    int16_t drawStyle_ = 0;
    int32_t foreColor_ = static_cast<int32_t>(0x80000012u);
    int32_t backColor_ = static_cast<int32_t>(0x8000000Fu);
    int16_t backStyle_ = 1;
    vb::Boolean enabled_ = vb::True;
    int16_t mousePointer_ = 0;
    picture::PictureRef mouseIcon_;
};

}  // namespace forms
