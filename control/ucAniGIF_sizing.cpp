// Scaling, sizing and mirroring: the scale factors the drawing uses, the size
// the control asks its container for, and the in-place flips of the frames.
#include "ucAniGIF.h"

void ucAniGIF::CalcScale(int32_t& outWidth, int32_t& outHeight) {
    if (m_CurrentFrame == 0) return;
    const int32_t cw = vb::nearest(UserControl.ScaleWidth());
    const int32_t ch = vb::nearest(UserControl.ScaleHeight());
    const int32_t W = m_GifInfo.Width, H = m_GifInfo.Height;
    const int32_t mode = m_StretchFlags & ~AutoSizeFlag;

    if (mode == StretchActual) {
        m_GifInfo.ScaleFactorX = m_GifInfo.ScaleFactorY = 1.0f;
        outWidth = W;
        outHeight = H;
        return;
    }
    // An image without area has nothing to scale (and cw / W no value): it is
    // drawn at factor 1 and the control keeps its size.
    if (mode == StretchNone || W == 0 || H == 0) {
        m_GifInfo.ScaleFactorX = m_GifInfo.ScaleFactorY = 1.0f;
        outWidth = cw;
        outHeight = ch;
        return;
    }

    // Divided in double precision, kept in single precision.
    const float fx = static_cast<float>(static_cast<double>(cw) / W);
    const float fy = static_cast<float>(static_cast<double>(ch) / H);
    m_GifInfo.ScaleFactorX = fx;
    m_GifInfo.ScaleFactorY = fy;
    if (mode == StretchShrink && fx > 1.0f && fy > 1.0f) {
        m_GifInfo.ScaleFactorX = m_GifInfo.ScaleFactorY = 1.0f;
    } else if (mode != StretchFill) {
        // StretchFit, StretchShrink that must shrink, and any other value:
        // both factors the smaller one, so the proportions are kept.
        if (fx <= fy)
            m_GifInfo.ScaleFactorY = fx;
        else
            m_GifInfo.ScaleFactorX = fy;
    }

    if (m_StretchFlags & AutoSizeFlag) {
        outWidth = vb::nearestScaled(m_GifInfo.ScaleFactorX, W);
        outHeight = vb::nearestScaled(m_GifInfo.ScaleFactorY, H);
    } else {
        outWidth = cw;
        outHeight = ch;
    }
}

void ucAniGIF::UserControl_Resize() {
    if (m_CurrentFrame == 0 || m_Resizing) return;
    const int32_t cw = vb::nearest(UserControl.ScaleWidth());
    const int32_t ch = vb::nearest(UserControl.ScaleHeight());
    int32_t w = cw, h = ch;
    CalcScale(w, h);
    if (w == cw && h == ch) {
        UserControl.Refresh();  // the new factors, at the size the control has
        return;
    }

    // The host's resize notifications that the request raises come back here
    // and return at once. The guard is released however the request ends,
    // an error from the host included (which then passes to the caller).
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(m_Resizing);

    UserControl.Size(UserControl.ScaleX(static_cast<float>(w), host::vbPixels, host::vbTwips),
                     UserControl.ScaleY(static_cast<float>(h), host::vbPixels, host::vbTwips));

    // A container that did not honour the request is asked through the
    // extender; each step of this fallback ignores its own errors.
    auto ignoringErrors = [](auto&& step) {
        try {
            step();
        } catch (const std::exception&) {
        }
    };
    bool missed = false;
    ignoringErrors([&] {
        missed = static_cast<double>(UserControl.ScaleWidth()) != w || static_cast<double>(UserControl.ScaleHeight()) != h;
    });
    if (missed) {
        ignoringErrors([&] {
            UserControl.SetExtenderProperty("Width", UserControl.ScaleX(static_cast<float>(w), host::vbPixels,
                                                                        host::vbContainerSize));
        });
        ignoringErrors([&] {
            UserControl.SetExtenderProperty("Height", UserControl.ScaleY(static_cast<float>(h), host::vbPixels,
                                                                         host::vbContainerSize));
        });
    }
}

void ucAniGIF::MirrorFrames(int32_t newState, bool firstOnly, bool withCanvas) {
    int32_t first = 1;
    if (m_Mirrored & MirrorFirstDone) {
        // Frame 1 was brought into the stored state ahead of a delayed decoding.
        m_Mirrored &= ~MirrorFirstDone;
        first = 2;
    }
    const int32_t d = newState ^ m_Mirrored;
    if (d == 0) return;
    const bool horizontal = (d & MirrorHorizontal) != 0, vertical = (d & MirrorVertical) != 0;
    const int32_t W = m_GifInfo.Width, H = m_GifInfo.Height;

    const int32_t last = firstOnly ? 1 : FrameCount();
    for (int32_t i = first; i <= last; ++i) {
        GifFrame& f = m_Frames(i);
        int32_t sx = f.Offset, sw = f.Width, sy = 0, sh = f.Height;
        if (horizontal) {
            sx = f.Offset + f.Width - 1;
            sw = -f.Width;
            f.Left = W - (f.Left + f.Width);  // the same place in the mirrored image
        }
        if (vertical) {
            sy = f.Height - 1;
            sh = -f.Height;
            f.Top = H - (f.Top + f.Height);
        }
        StretchBlt(m_Strip.MemDC, f.Offset, 0, f.Width, f.Height, m_Strip.MemDC, sx, sy, sw, sh, SRCCOPY);
    }

    if (withCanvas && m_Canvas.DIB) {
        const int32_t sx = horizontal ? W - 1 : 0, sw = horizontal ? -W : W;
        const int32_t sy = vertical ? H - 1 : 0, sh = vertical ? -H : H;
        StretchBlt(m_Canvas.MemDC, 0, 0, W, H, m_Canvas.MemDC, sx, sy, sw, sh, SRCCOPY);
        if (m_Canvas.MaskDIB) {
            SelectObject(m_Canvas.MemDC, m_Canvas.MaskDIB);
            StretchBlt(m_Canvas.MemDC, 0, 0, W, H, m_Canvas.MemDC, sx, sy, sw, sh, SRCCOPY);
            SelectObject(m_Canvas.MemDC, m_Canvas.DIB);
        }
    }
}
