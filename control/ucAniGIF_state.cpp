// State and lifetime: construction, the defaults of a new instance, release,
// the run-mode query and the events raised to the container.
#include "ucAniGIF.h"

ucAniGIF::ucAniGIF(host::UserControl& userControl) : UserControl(userControl) {}

// A host that never sends UserControl_Terminate must not leave a timer or a
// bitmap behind; the release is idempotent, so running it again is harmless.
ucAniGIF::~ucAniGIF() {
    // Routines still running further up the stack (this is a container's
    // handler destroying the control) learn that their object is gone.
    for (Alive* a = m_Alive; a; a = a->outer_) a->control_ = nullptr;
    m_Alive = nullptr;
    ClearGif();
    ReleaseCallbackThunk();
}

ucAniGIF::Alive::Alive(ucAniGIF& control) : control_(&control), outer_(control.m_Alive) { control.m_Alive = this; }

ucAniGIF::Alive::~Alive() {
    if (control_) control_->m_Alive = outer_;
}

void ucAniGIF::UserControl_Initialize() {
    UserControl.SetScaleMode(host::vbPixels);
    m_MinFrameDelay = 50;
    m_StretchFlags = StretchFit;
    m_DelayAnimation = 1;
    UserControl.SetDrawStyle(2);                                  // dotted: the design-time outline
    UserControl.SetForeColor(static_cast<int32_t>(0x80000006u));  // system window-frame colour
}

void ucAniGIF::UserControl_Terminate() {
    ClearGif();
    ReleaseCallbackThunk();
}

// Read afresh each time: the host may not have its ambient properties yet,
// which counts as design time.
bool ucAniGIF::IsUserMode() {
    try {
        return UserControl.AmbientUserMode() != vb::False;
    } catch (const std::exception&) {
        return false;
    }
}

void ucAniGIF::RaiseFrameChanged(int32_t frameIndex, bool viaTimer) {
    if (!m_Events) return;
    vb::Boolean byRef = vb::CBool(viaTimer);
    m_Events->FrameChanged(frameIndex, byRef);
}

void ucAniGIF::RaiseLoopsEnded() {
    if (m_Events) m_Events->LoopsEnded();
}
