// Persistence in the container's property bag: 14 keys, the GIF bytes among
// them. Both handlers set the members and host properties directly (no
// clamping, no range tests, no notifications) and handle no error: the first
// key that fails ends the handler and the error passes to the host, with
// the keys before it read or written and those after it untouched.
#include "host/propertybag.h"
#include "ucAniGIF.h"

namespace {

constexpr uint32_t kButtonFace = 0x8000000Fu;  // the default background: the system button-face colour

}  // namespace

void ucAniGIF::UserControl_ReadProperties(PropertyBag& PropBag) {
    // The default of "GIF" is the array held now; an absent key keeps it.
    if (PropBag.Contains("GIF")) m_GifBytes = PropBag.ReadProperty("GIF").ToBytes();
    m_MinFrameDelay = PropBag.ReadProperty("Delay", m_MinFrameDelay).ToInteger();
    m_StretchFlags = PropBag.ReadProperty("Stretch", 1).ToLong();
    m_DelayAnimation = PropBag.ReadProperty("DelayLoad", 1).ToLong();
    if (m_DelayAnimation == -1) m_DelayAnimation = 1;  // stored as a Boolean True
    m_Mirrored = PropBag.ReadProperty("Mirror", 0).ToLong();
    UserControl.SetEnabled(PropBag.ReadProperty("Enabled", vb::Variant::FromBoolean(vb::True)).ToBoolean());
    UserControl.SetMouseIcon(PropBag.ReadProperty("MouseIcon", vb::Variant::Nothing()).ToPicture());
    UserControl.SetMousePointer(PropBag.ReadProperty("MousePointer", 0).ToInteger());
    UserControl.SetBackColor(PropBag.ReadProperty("BkgFill", vb::Variant::FromColor(kButtonFace)).ToLong());
    m_BackStyle = PropBag.ReadProperty("BkgUsed", 0).ToLong();
    m_SteppedDelay = PropBag.ReadProperty("StepDelay", 0).ToLong();
    m_OffsetX = PropBag.ReadProperty("OffsetX", 0).ToLong();
    m_OffsetY = PropBag.ReadProperty("OffsetY", 0).ToLong();

    // The load takes the loop count from the GIF; the stored one must come
    // after it to win. An absent key makes the animation endless. A stored
    // count is any the GIF itself may hold (up to 65535): the counter takes
    // it as the load does.
    Alive alive(*this);  // the load may raise FrameChanged
    if (LoadGifData() != 0 && alive) {
        m_GifInfo.LoopCount = PropBag.ReadProperty("Loops", int16_t{0}).ToLong();
        m_LoopsRemaining = LoopsToPlay();
    }
}

void ucAniGIF::UserControl_WriteProperties(PropertyBag& PropBag) {
    PropBag.WriteProperty("GIF", m_GifBytes);  // always, also when empty
    PropBag.WriteProperty("Delay", m_MinFrameDelay, 50);
    PropBag.WriteProperty("Stretch", m_StretchFlags, 1);
    PropBag.WriteProperty("Loops", m_GifInfo.LoopCount, int16_t{0});
    PropBag.WriteProperty("DelayLoad", m_DelayAnimation, 1);
    PropBag.WriteProperty("Mirror", Mirrored(), 0);  // the style, as the property reads it
    PropBag.WriteProperty("MouseIcon", UserControl.MouseIcon(), vb::Variant::Nothing());
    PropBag.WriteProperty("MousePointer", UserControl.MousePointer(), int32_t{0});
    PropBag.WriteProperty("Enabled", vb::Variant::FromBoolean(UserControl.Enabled()),
                          vb::Variant::FromBoolean(vb::True));
    PropBag.WriteProperty("OffsetX", m_OffsetX, 0);
    PropBag.WriteProperty("OffsetY", m_OffsetY, 0);
    PropBag.WriteProperty("BkgFill", vb::Variant::FromColor(static_cast<uint32_t>(UserControl.BackColor())),
                          vb::Variant::FromColor(kButtonFace));
    PropBag.WriteProperty("BkgUsed", m_BackStyle, 0);
    PropBag.WriteProperty("StepDelay", m_SteppedDelay, 0);
}
