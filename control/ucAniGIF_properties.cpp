// Public properties and the input notifications that become container events.
#include "ucAniGIF.h"

int32_t ucAniGIF::CurrentFrame() const { return m_CurrentFrame; }

int32_t ucAniGIF::FrameCount() const { return m_Frames.IsEmpty() ? 0 : m_Frames.UBound(); }

// Completed by the properties work: for now input raises no event.
void ucAniGIF::UserControl_Click() {}
void ucAniGIF::UserControl_MouseDown(int16_t& /*Button*/, int16_t& /*Shift*/, float& /*X*/, float& /*Y*/) {}
void ucAniGIF::UserControl_MouseMove(int16_t& /*Button*/, int16_t& /*Shift*/, float& /*X*/, float& /*Y*/) {}
void ucAniGIF::UserControl_MouseUp(int16_t& /*Button*/, int16_t& /*Shift*/, float& /*X*/, float& /*Y*/) {}
void ucAniGIF::UserControl_HitTest(float& /*X*/, float& /*Y*/, int16_t& /*HitResult*/) {}
