// Frame composition and drawing.
//
// The strip holds colour indices; a frame gets its colours when its table is
// loaded into the strip's colour table. Transparency takes two raster passes:
// an AND pass through the mask palette (the frame's transparent index white,
// every other entry black) blackens what the frame covers, then an OR pass
// adds the frame's colours (its transparent entry black). Frames of a load
// with a canvas are composed there first, and the canvas is drawn instead.
#include <algorithm>
#include <cstring>

#include "ucAniGIF.h"

namespace {

constexpr uint32_t kMaskWhite = 0xFFFFFF;

// A rectangle as x, y, width and height, which is how the drawing routines
// pass their target (never left, top, right, bottom).
RECT Box(int32_t x, int32_t y, int32_t width, int32_t height) { return RECT{x, y, width, height}; }

}  // namespace

void ucAniGIF::UserControl_Paint() {
    DrawFrame(m_CurrentFrame, UserControl.hDC());
    if (!IsUserMode()) {
        // The design-time outline, with the surface's dotted window-frame pen.
        Rectangle(UserControl.hDC(), 0, 0, vb::nearest(UserControl.ScaleWidth()),
                  vb::nearest(UserControl.ScaleHeight()));
    }
}

// The area the background fill covers: the scaled image from the surface's
// origin, whatever the offsets and the target rectangle.
RECT ucAniGIF::BackgroundRect() const {
    return RECT{0, 0, vb::nearestScaled(m_GifInfo.ScaleFactorX, m_GifInfo.Width),
                vb::nearestScaled(m_GifInfo.ScaleFactorY, m_GifInfo.Height)};
}

bool ucAniGIF::DrawFrame(int32_t index, HDC hDC) {
    if (index == 0) return false;
    const GifFrame& f = m_Frames(index);
    const float fx = m_GifInfo.ScaleFactorX, fy = m_GifInfo.ScaleFactorY;
    const bool scaled = fx != 1.0f || fy != 1.0f;

    // Every coordinate is worked out before anything is drawn: offsets or
    // sizes that leave the 32-bit range skip the whole paint, so that the
    // canvas never stays half composed.
    RECT rc;
    try {
        if (!m_Canvas.DIB) {
            // The offsets count as image pixels here and scale with the image.
            rc = Box(vb::nearestScaled(fx, vb::Add32(m_OffsetX, f.Left)),
                     vb::nearestScaled(fy, vb::Add32(m_OffsetY, f.Top)), vb::nearestScaled(fx, f.Width),
                     vb::nearestScaled(fy, f.Height));
        } else {
            // The whole canvas onto the whole inner area, moved by the offsets as
            // control pixels. Unstretched, the pass is clipped to the canvas: the
            // control beyond its edge keeps what the background left there.
            int32_t width = vb::nearest(UserControl.ScaleWidth());
            int32_t height = vb::nearest(UserControl.ScaleHeight());
            if (!scaled) {
                width = std::min(width, m_GifInfo.Width);
                height = std::min(height, m_GifInfo.Height);
            }
            rc = Box(m_OffsetX, m_OffsetY, width, height);
        }
        if (m_BackStyle == 1 || m_ForceBackFill) BackgroundRect();
    } catch (const vb::Error&) {
        return false;
    }

    if (!m_Canvas.DIB) {
        BlitFrame(index, hDC, scaled, rc);
        return true;
    }

    // Saved rows of a disposal-3 frame, from the composition to its undoing.
    vb::ByteArray maskRows, colorRows;
    ComposeFrame(index, false, maskRows, colorRows);
    BlitFrame(index, m_Canvas.MemDC, false, Box(f.Left, f.Top, f.Width, f.Height));
    BlitFrame(-index, hDC, scaled, rc);
    if (f.Disposal > 1) ComposeFrame(index, true, maskRows, colorRows);
    return true;
}

void ucAniGIF::BlitFrame(int32_t index, HDC hDC, bool stretched, const RECT& rc) {
    // rc holds x, y, width, height.
    const int32_t x = rc.left, y = rc.top, width = rc.right, height = rc.bottom;
    if (height < 1 || width < 1) return;

    int previousMode = 0;
    POINT previousOrigin{};
    if (stretched) {
        previousMode = SetStretchBltMode(hDC, HALFTONE);
        SetBrushOrgEx(hDC, 0, 0, &previousOrigin);
    }

    if ((m_BackStyle == 1 || m_ForceBackFill) && hDC != m_Canvas.MemDC) {
        int32_t color = UserControl.BackColor();
        if (color < 0) color = static_cast<int32_t>(GetSysColor(color & 0xFF));
        HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(color));
        const RECT area = BackgroundRect();  // DrawFrame has checked that it fits
        FillRect(hDC, &area, brush);
        DeleteObject(brush);
    }

    HDC source;
    int32_t sx, sw, sh;
    DWORD rop;
    if (index < 0) {
        source = m_Canvas.MemDC;
        sx = 0;
        sw = m_GifInfo.Width;
        sh = m_GifInfo.Height;
        if (m_Canvas.MaskDIB) {
            // Mask pass: opaque (black) mask pixels clear the target, transparent
            // (white) ones keep it; the OR pass then adds the canvas, which is
            // black under every transparent mask pixel.
            SelectObject(m_Canvas.MemDC, m_Canvas.MaskDIB);
            if (stretched)
                StretchBlt(hDC, x, y, width, height, source, 0, 0, sw, sh, SRCAND);
            else
                BitBlt(hDC, x, y, width, height, source, 0, 0, SRCAND);
            SelectObject(m_Canvas.MemDC, m_Canvas.DIB);
            rop = SRCPAINT;
        } else {
            // Without a mask the canvas is opaque: ANDing the canvas with the
            // target and ORing it in again is one plain copy.
            rop = SRCCOPY;
        }
    } else {
        const GifFrame& f = m_Frames(index);
        source = m_Strip.MemDC;
        sx = f.Offset;
        sw = f.Width;
        sh = f.Height;
        uint32_t* table = m_ColorTables.Tables.Column(f.TableIndex);
        const UINT n = table[256];
        if (f.Transparent == 1) {
            m_MaskPal(f.TransIndex) = kMaskWhite;
            SetDIBColorTable(m_Strip.MemDC, 0, n, m_MaskPal.data());
            m_MaskPal(f.TransIndex) = 0;
            if (stretched)
                StretchBlt(hDC, x, y, width, height, source, sx, 0, sw, sh, SRCAND);
            else
                BitBlt(hDC, x, y, width, height, source, sx, 0, SRCAND);
            // The frame's colours with its transparent entry black; the stored
            // table keeps its own value.
            const uint32_t kept = table[f.TransIndex];
            table[f.TransIndex] = 0;
            SetDIBColorTable(m_Strip.MemDC, 0, n, table);
            table[f.TransIndex] = kept;
            m_ColorTables.LoadedTable = -1;
            rop = SRCPAINT;
        } else {
            if (f.TableIndex != m_ColorTables.LoadedTable) {
                SetDIBColorTable(m_Strip.MemDC, 0, n, table);
                m_ColorTables.LoadedTable = f.TableIndex;
            }
            rop = SRCCOPY;
        }
    }

    if (stretched) {
        StretchBlt(hDC, x, y, width, height, source, sx, 0, sw, sh, rop);
        SetStretchBltMode(hDC, previousMode);
        SetBrushOrgEx(hDC, previousOrigin.x, previousOrigin.y, nullptr);
    } else {
        BitBlt(hDC, x, y, width, height, source, sx, 0, rop);
    }
}

void ucAniGIF::ComposeFrame(int32_t index, bool afterDisplay, vb::ByteArray& maskRows, vb::ByteArray& colorRows) {
    const GifFrame& f = m_Frames(index);
    const int32_t W = m_GifInfo.Width, H = m_GifInfo.Height;
    const bool hasMask = m_Canvas.MaskDIB != nullptr;
    const size_t colorStride = static_cast<size_t>(DibRowBytes(24, W));
    const size_t maskStride = static_cast<size_t>(DibRowBytes(1, W));
    // Image row y is memory row H - 1 - y (the canvas and mask are bottom-up).
    auto colorRow = [&](int32_t y) { return m_Canvas.Bits + static_cast<size_t>(H - 1 - y) * colorStride; };
    auto maskRow = [&](int32_t y) { return m_Canvas.MaskBits + static_cast<size_t>(H - 1 - y) * maskStride; };
    // The bytes of one row that carry the frame's columns (none for an empty frame).
    const bool covers = f.Width > 0 && f.Height > 0;
    const size_t colorFrom = 3 * static_cast<size_t>(f.Left), colorBytes = covers ? 3 * static_cast<size_t>(f.Width) : 0;
    const size_t maskFrom = static_cast<size_t>(f.Left / 8);
    const size_t maskBytes = covers ? static_cast<size_t>((f.Left + f.Width - 1) / 8) - maskFrom + 1 : 0;

    if (!afterDisplay) {
        if (index == 1) {
            // Every drawing of frame 1 starts the composition afresh: black, all transparent.
            std::memset(m_Canvas.Bits, 0, static_cast<size_t>(H) * colorStride);
            if (hasMask) std::memset(m_Canvas.MaskBits, 0xFF, static_cast<size_t>(H) * maskStride);
        }
        if (f.Disposal == 3 && covers) {
            colorRows.ReDim(0, static_cast<int32_t>(colorBytes * f.Height) - 1);
            for (int32_t j = 0; j < f.Height; ++j)
                std::memcpy(colorRows.data() + j * colorBytes, colorRow(f.Top + j) + colorFrom, colorBytes);
            if (hasMask) {
                maskRows.ReDim(0, static_cast<int32_t>(maskBytes * f.Height) - 1);
                for (int32_t j = 0; j < f.Height; ++j)
                    std::memcpy(maskRows.data() + j * maskBytes, maskRow(f.Top + j) + maskFrom, maskBytes);
            }
        }
        if (hasMask) {
            // Mask bits under the frame's opaque pixels become 0 (opaque); an
            // opaque frame makes its whole rectangle opaque.
            const UINT n = m_ColorTables.Tables(256, f.TableIndex);
            SelectObject(m_Canvas.MemDC, m_Canvas.MaskDIB);
            if (f.Transparent == 1) {
                m_MaskPal(f.TransIndex) = kMaskWhite;
                SetDIBColorTable(m_Strip.MemDC, 0, n, m_MaskPal.data());
                m_MaskPal(f.TransIndex) = 0;
                BitBlt(m_Canvas.MemDC, f.Left, f.Top, f.Width, f.Height, m_Strip.MemDC, f.Offset, 0, SRCAND);
            } else {
                SetDIBColorTable(m_Strip.MemDC, 0, n, m_MaskPal.data());
                BitBlt(m_Canvas.MemDC, f.Left, f.Top, f.Width, f.Height, m_Strip.MemDC, f.Offset, 0, SRCCOPY);
            }
            SelectObject(m_Canvas.MemDC, m_Canvas.DIB);
            m_ColorTables.LoadedTable = -1;
        }
        return;
    }

    if (f.Disposal == 2) {
        // Back to black and transparent; the GIF's background colour is not used.
        const RECT area{f.Left, f.Top, f.Left + f.Width, f.Top + f.Height};
        FillRect(m_Canvas.MemDC, &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        if (hasMask) {
            SelectObject(m_Canvas.MemDC, m_Canvas.MaskDIB);
            FillRect(m_Canvas.MemDC, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            SelectObject(m_Canvas.MemDC, m_Canvas.DIB);
        }
    } else if (f.Disposal == 3 && covers) {
        for (int32_t j = 0; j < f.Height; ++j)
            std::memcpy(colorRow(f.Top + j) + colorFrom, colorRows.data() + j * colorBytes, colorBytes);
        if (hasMask)
            for (int32_t j = 0; j < f.Height; ++j)
                std::memcpy(maskRow(f.Top + j) + maskFrom, maskRows.data() + j * maskBytes, maskBytes);
    }
}
