// Scaling, sizing and mirroring.
#include "ucAniGIF.h"

// Completed by the sizing work: for now a loaded control just repaints at its size.
void ucAniGIF::UserControl_Resize() {
    if (m_CurrentFrame != 0) UserControl.Refresh();
}

// Completed by the sizing work: for now the image is drawn unscaled at the current size.
void ucAniGIF::CalcScale(int32_t& outWidth, int32_t& outHeight) {
    if (m_CurrentFrame == 0) return;
    m_GifInfo.ScaleFactorX = 1.0f;
    m_GifInfo.ScaleFactorY = 1.0f;
    outWidth = vb::nearest(UserControl.ScaleWidth());
    outHeight = vb::nearest(UserControl.ScaleHeight());
}

// Completed by the mirroring work: for now nothing is flipped, only the pending-load flag ends.
void ucAniGIF::MirrorFrames(int32_t /*newState*/, bool /*firstOnly*/, bool /*withCanvas*/) {
    m_Mirrored &= ~MirrorFirstDone;
}
