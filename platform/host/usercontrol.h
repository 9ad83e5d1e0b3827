// The user-control host as a control sees it (the `UserControl` object), and
// the notifications a host sends to the control it sites.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/gdi.h"
#include "lang/vb.h"
#include "picture/olepicture.h"

class PropertyBag;
class AsyncProperty;

namespace host {

// Unit codes of ScaleX / ScaleY.
inline constexpr int16_t vbTwips = 1;
inline constexpr int16_t vbPixels = 3;
inline constexpr int16_t vbContainerPosition = 9;
inline constexpr int16_t vbContainerSize = 10;

// AsyncRead: the result as a byte array, and "take the cached copy when the
// network fails".
inline constexpr int32_t vbAsyncTypeByteArray = 2;
inline constexpr int32_t vbAsyncReadForceUpdate = 0;
inline constexpr int32_t vbAsyncReadOfflineOperation = 0x80000;

// The services a sited control calls. Lengths are single-precision floats.
// Any call may raise a vb::Error, which then passes to the control's caller.
class UserControl {
public:
    virtual ~UserControl() = default;

    virtual void SetScaleMode(int16_t mode) = 0;
    virtual float ScaleWidth() = 0;   // inner size in the scale mode (pixels)
    virtual float ScaleHeight() = 0;
    virtual float ScaleX(float value, int16_t from, int16_t to) = 0;
    virtual float ScaleY(float value, int16_t from, int16_t to) = 0;
    // Resizes the control (twips); may run UserControl_Resize before it returns.
    virtual void Size(float width, float height) = 0;

    virtual HDC hDC() = 0;         // the surface for Paint
    virtual HWND hWnd() = 0;       // own window, 0 when windowless
    virtual HWND HostHwnd() = 0;   // never 0 while sited; timers are set on it

    virtual int32_t BackColor() = 0;
    virtual void SetBackColor(int32_t color) = 0;
    virtual vb::Boolean Enabled() = 0;
    virtual void SetEnabled(vb::Boolean value) = 0;
    virtual int16_t MousePointer() = 0;
    virtual void SetMousePointer(int16_t value) = 0;
    virtual picture::PictureRef MouseIcon() = 0;
    virtual void SetMouseIcon(const picture::PictureRef& icon) = 0;
    virtual void SetBackStyle(int16_t style) = 0;  // 0 transparent, 1 opaque
    virtual void SetForeColor(int32_t color) = 0;  // the pen's colour (OLE colour)
    virtual void SetDrawStyle(int16_t style) = 0;  // the pen's style (2 = dotted)

    // Repaints the whole control at once through UserControl_Paint.
    virtual void Refresh() = 0;
    virtual void PropertyChanged(const std::string& name) = 0;

    // Starts reading `target` (a path or URL); raises vb::Error when it
    // cannot start. Completion arrives as UserControl_AsyncReadComplete.
    virtual void AsyncRead(const std::string& target, int32_t asyncType, const std::string& propertyName,
                           int32_t options) = 0;
    virtual void CancelAsyncRead(const std::string& propertyName) = 0;

    // Extender.<name> = value, set by name (the container's size units).
    virtual void SetExtenderProperty(const std::string& name, float value) = 0;
    // Ambient.UserMode: True at run time. May raise when not available.
    virtual vb::Boolean AmbientUserMode() = 0;
};

// The notifications a host sends to its control, in their order of use.
class UserControlHandlers {
public:
    virtual ~UserControlHandlers() = default;
    virtual void UserControl_Initialize() = 0;
    virtual void UserControl_ReadProperties(PropertyBag& propBag) = 0;
    virtual void UserControl_WriteProperties(PropertyBag& propBag) = 0;
    virtual void UserControl_Resize() = 0;
    virtual void UserControl_Show() = 0;
    virtual void UserControl_Hide() = 0;
    virtual void UserControl_Paint() = 0;
    virtual void UserControl_Click() = 0;
    virtual void UserControl_MouseDown(int16_t& Button, int16_t& Shift, float& X, float& Y) = 0;
    virtual void UserControl_MouseMove(int16_t& Button, int16_t& Shift, float& X, float& Y) = 0;
    virtual void UserControl_MouseUp(int16_t& Button, int16_t& Shift, float& X, float& Y) = 0;
    virtual void UserControl_HitTest(float& X, float& Y, int16_t& HitResult) = 0;
    virtual void UserControl_AsyncReadProgress(AsyncProperty& AsyncProp) = 0;
    virtual void UserControl_AsyncReadComplete(AsyncProperty& AsyncProp) = 0;
    virtual void UserControl_Terminate() = 0;
};

}  // namespace host
