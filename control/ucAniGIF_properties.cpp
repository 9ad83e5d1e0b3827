// Public properties and the input notifications that become container events.
//
// An assignment that takes effect tells the container its stored copy is
// stale (PropertyChanged with the property's name), after its other steps;
// an ignored value tells nothing. Action, not stored, never notifies.
#include <algorithm>
#include <cstdlib>

#include "host/usercontrol.h"
#include "ucAniGIF.h"

/// Returns the current frame
int32_t ucAniGIF::CurrentFrame() const { return m_CurrentFrame; }

/// Resizes the control to the dimensions of the scaled image
vb::Boolean ucAniGIF::AutoSize() const { return vb::CBool((m_StretchFlags & AutoSizeFlag) != 0); }

void ucAniGIF::AutoSize(vb::Boolean newValue) {
    newValue = vb::CBool(newValue != vb::False);
    if (newValue == AutoSize()) return;
    m_StretchFlags ^= AutoSizeFlag;
    // Switching it off keeps the size the control has.
    if (newValue == vb::True) UserControl_Resize();
    UserControl.PropertyChanged("AutoSize");
}

/// Returns/sets a value that determines whether an object can respond to user-generated events
// (The standard Enabled property: dispatch identity -514.)
vb::Boolean ucAniGIF::Enabled() { return UserControl.Enabled(); }

void ucAniGIF::Enabled(vb::Boolean value) {
    UserControl.SetEnabled(value);
    UserControl.PropertyChanged("Enabled");
}

/// Returns the number of frames within the GIF
int32_t ucAniGIF::FrameCount() const { return m_Frames.IsEmpty() ? 0 : m_Frames.UBound(); }

// Read-only in effect: an assignment changes nothing and tells nothing.
void ucAniGIF::FrameCount(int32_t /*ignored*/) {}

/// Original width of the overall GIF image
// (container units, rounded down)
int32_t ucAniGIF::ActualWidth() {
    return vb::nearest(
        vb::Floor(UserControl.ScaleX(static_cast<float>(m_GifInfo.Width), host::vbPixels, host::vbContainerSize)));
}

/// Original height of the overall GIF image
// (container units, rounded down)
int32_t ucAniGIF::ActualHeight() {
    return vb::nearest(
        vb::Floor(UserControl.ScaleY(static_cast<float>(m_GifInfo.Height), host::vbPixels, host::vbContainerSize)));
}

/// Returns/sets a value that determines whether a graphic resizes to fit the size of an Image control
int32_t ucAniGIF::Stretch() const { return m_StretchFlags & ~AutoSizeFlag; }

void ucAniGIF::Stretch(int32_t newScale) {
    if (newScale < StretchNone || newScale > StretchActual) return;
    if (newScale == Stretch()) return;
    const int32_t prev = m_Action;
    m_StretchFlags = newScale | (m_StretchFlags & AutoSizeFlag);
    Action(ActionPause);
    UserControl_Resize();
    // The playback state is brought back as it was. A stopped control needs
    // no command: the pause above left it stopped, and ActionStop would
    // rewind it, raise FrameChanged and drop a pending delayed load.
    if (prev == ActionPlay)
        Action(ActionPlay);
    else if (prev == ActionPause)
        Action(ActionPause);
    if (prev != ActionPlay) UserControl.Refresh();
    UserControl.PropertyChanged("Stretch");
}

/// The minimum number of milliseconds a frame will remain before it is replaced.
int32_t ucAniGIF::MinFrameDelay() const { return m_MinFrameDelay; }

void ucAniGIF::MinFrameDelay(int32_t Delay) {
    const auto delay = static_cast<int16_t>(std::clamp<int32_t>(Delay, 10, 32700));
    if (delay == m_MinFrameDelay) return;
    m_MinFrameDelay = delay;  // counts from the next timer armed
    UserControl.PropertyChanged("MinFrameDelay");
}

/// The number of loops that will occur before animation stops. Zero will loop infintely
int32_t ucAniGIF::Loops() const { return m_GifInfo.LoopCount; }

void ucAniGIF::Loops(int32_t Count) {
    if (Count == m_GifInfo.LoopCount) return;
    const int64_t loops = std::llabs(Count);
    if (loops > INT16_MAX) vb::RaiseOverflow();
    m_GifInfo.LoopCount = static_cast<int32_t>(loops);
    m_LoopsRemaining = static_cast<int16_t>(loops);
    UserControl.PropertyChanged("Loops");
}

/// Returns remaining number of loops before animation terminates
int32_t ucAniGIF::LoopsRemaining() const {
    if (m_CurrentFrame == 0) return 0;
    if (m_GifInfo.LoopCount == 0) return INT32_MAX;
    return m_LoopsRemaining;
}

/// Mirrors images either horizontally or vertically
int32_t ucAniGIF::Mirrored() const {
    return m_Mirrored & ~MirrorFirstDone;  // the style alone: the flag is the decoder's own
}

void ucAniGIF::Mirrored(int32_t MirrorStyle) {
    if (MirrorStyle < MirrorNone || MirrorStyle > MirrorBoth) return;
    if (m_CurrentFrame == 0) {
        // Stored for the next load, which decodes the frames into it.
        m_Mirrored = MirrorStyle;
        UserControl.PropertyChanged("Mirrored");
        return;
    }
    if (MirrorStyle == Mirrored()) return;
    const int32_t prev = m_Action;
    Action(ActionPause);
    const bool designTime = !IsUserMode();
    if (m_Mirrored & MirrorFirstDone) {
        // Frames 2..n are still to be decoded: only frame 1 is in the stored
        // state, so only frame 1 changes now, and the flag stays so that the
        // end of the load brings frames 2..n from the file's orientation into
        // the new state.
        m_Mirrored &= ~MirrorFirstDone;
        MirrorFrames(MirrorStyle, true, !designTime);
        m_Mirrored = MirrorStyle | MirrorFirstDone;
    } else {
        MirrorFrames(MirrorStyle, designTime, !designTime);
        m_Mirrored = MirrorStyle;
    }
    if (prev == ActionPlay)
        Action(ActionPlay);
    else
        UserControl.Refresh();
    UserControl.PropertyChanged("Mirrored");
}

/// During runtime, animation is paused until the first frame is loaded and displayed
int32_t ucAniGIF::DelayAnimation() const { return m_DelayAnimation; }

void ucAniGIF::DelayAnimation(int32_t value) {
    if (value < 0 || value > 3 || value == m_DelayAnimation) return;
    m_DelayAnimation = value;  // acts at the next load
    UserControl.PropertyChanged("DelayAnimation");
}

/// Sets a custom mouse icon
picture::PictureRef ucAniGIF::MouseIcon() { return UserControl.MouseIcon(); }

// The host's refusals are ignored step by step; the container is told in every case.
void ucAniGIF::MouseIcon(const picture::PictureRef& MousePic) {
    try {
        UserControl.SetMouseIcon(MousePic);
    } catch (const std::exception&) {
    }
    if (!MousePic) {
        try {
            UserControl.SetMousePointer(0);  // no icon: the default pointer
        } catch (const std::exception&) {
        }
    }
    try {
        UserControl.PropertyChanged("MouseIcon");
    } catch (const std::exception&) {
    }
}

/// Returns/sets the type of mouse pointer displayed when over part of an object
int32_t ucAniGIF::MousePointer() { return UserControl.MousePointer(); }

void ucAniGIF::MousePointer(int32_t value) {
    try {
        UserControl.SetMousePointer(vb::CInt16(value));
    } catch (const std::exception&) {
    }
    UserControl.PropertyChanged("MousePointer");
}

/// Adjusts left edge of rendered frame by n pixels
int32_t ucAniGIF::OffsetX() const { return m_OffsetX; }

void ucAniGIF::OffsetX(int32_t NewOffset) {
    m_OffsetX = NewOffset;
    // A playing animation shows it at its next tick.
    if (!IsUserMode() || m_Action != ActionPlay) UserControl.Refresh();
    UserControl.PropertyChanged("OffsetX");
}

/// Adjusts top edge of rendered frame by n pixels
int32_t ucAniGIF::OffsetY() const { return m_OffsetY; }

void ucAniGIF::OffsetY(int32_t NewOffset) {
    m_OffsetY = NewOffset;
    if (!IsUserMode() || m_Action != ActionPlay) UserControl.Refresh();
    UserControl.PropertyChanged("OffsetY");
}

/// Returns/sets the background color used to display graphics in an object
int32_t ucAniGIF::BackColor() { return UserControl.BackColor(); }

void ucAniGIF::BackColor(int32_t Color) {
    try {
        UserControl.SetBackColor(Color);
    } catch (const std::exception&) {
        return;  // refused: nothing changes, nothing is told
    }
    // At run time the colour shows at the next paint.
    if (!IsUserMode() && (m_BackStyle == 1 || m_ForceBackFill)) UserControl.Refresh();
    UserControl.PropertyChanged("BackColor");
}

/// Indicates whether the background is transparent or opaque
int32_t ucAniGIF::BackStyle() const { return m_BackStyle; }

void ucAniGIF::BackStyle(int32_t value) {
    if (value < 0 || value > 1) return;
    m_BackStyle = value;
    if (!IsUserMode() && !m_ForceBackFill) UserControl.Refresh();
    UserControl.PropertyChanged("BackStyle");
}

/// Forces all frames to be rendered by the value provided. Zero erases SteppedDelay
int32_t ucAniGIF::SteppedDelay() const { return m_SteppedDelay; }

void ucAniGIF::SteppedDelay(int32_t value) {
    m_SteppedDelay = value >= 1 ? value : 0;  // counts from the next timer armed
    UserControl.PropertyChanged("SteppedDelay");
}

// ---- Input ----

// Every point of the control's rectangle is the control's, also where the
// background is transparent.
void ucAniGIF::UserControl_HitTest(float& /*X*/, float& /*Y*/, int16_t& HitResult) { HitResult = 3; }

/// Occurs when the user presses and then releases a mouse button over an object
void ucAniGIF::UserControl_Click() {
    if (m_Events) m_Events->Click();
}

namespace {

// A position in pixels as the container measures positions, rounded down.
float ToContainerX(host::UserControl& uc, float x) {
    return vb::Floor(uc.ScaleX(x, host::vbPixels, host::vbContainerPosition));
}
float ToContainerY(host::UserControl& uc, float y) {
    return vb::Floor(uc.ScaleY(y, host::vbPixels, host::vbContainerPosition));
}

}  // namespace

// The converted positions are the handler's own: a change the container
// makes to them goes nowhere. Button and Shift pass through as they came.

/// Occurs when the user presses the mouse button while an object has the focus
void ucAniGIF::UserControl_MouseDown(int16_t& Button, int16_t& Shift, float& X, float& Y) {
    float x = ToContainerX(UserControl, X), y = ToContainerY(UserControl, Y);
    if (m_Events) m_Events->MouseDown(Button, Shift, x, y);
}

/// Occurs when the user moves the mouse
void ucAniGIF::UserControl_MouseMove(int16_t& Button, int16_t& Shift, float& X, float& Y) {
    float x = ToContainerX(UserControl, X), y = ToContainerY(UserControl, Y);
    if (m_Events) m_Events->MouseMove(Button, Shift, x, y);
}

/// Occurs when the user releases the mouse button while an object has the focus
void ucAniGIF::UserControl_MouseUp(int16_t& Button, int16_t& Shift, float& X, float& Y) {
    float x = ToContainerX(UserControl, X), y = ToContainerY(UserControl, Y);
    if (m_Events) m_Events->MouseUp(Button, Shift, x, y);
}
