// The frame decoder: every frame is wrapped in a one-frame GIF whose colour
// table is the identity table (entry i = red 0, green 0, blue i), handed to
// the picture loader and rendered into the 8-bit frame strip, whose colour
// table is the same identity table. Each pixel therefore lands as its colour
// index; the real colours are applied only when a frame is drawn.
#include <algorithm>
#include <array>
#include <cstring>

#include "ucAniGIF.h"

namespace {

// Layout of the one-frame GIF in m_GifBuf (1-based positions).
constexpr int32_t kHeaderBytes = 13;  // signature, screen size, flags, background, aspect
constexpr int32_t kTablePos = 14;     // the identity colour table, 768 bytes
constexpr int32_t kFramePos = 782;    // the frame's first block
constexpr int32_t kGceBytes = 8;      // a graphic control extension, terminator included
// Room around the longest image block: header, table, extension, trailer and
// the block terminator that a block cut off by the end of the data lacks.
constexpr int32_t kWrapperBytes = kFramePos + kGceBytes + 1;

struct IdentityTables {
    std::array<RGBQUAD, 256> quads{};  // as a bitmap colour table
    std::array<uint8_t, 768> gif{};    // as a GIF colour table
    IdentityTables() {
        for (int i = 0; i < 256; ++i) {
            quads[i] = RGBQUAD{static_cast<BYTE>(i), 0, 0, 0};
            gif[3 * i + 2] = static_cast<uint8_t>(i);
        }
    }
};
const IdentityTables kIdentity;

BITMAPINFO DibHeader(int32_t width, int32_t height, WORD bitCount) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = 40;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height;  // positive: bottom-up
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = bitCount;
    bi.bmiHeader.biCompression = BI_RGB;
    return bi;
}

// The bytes of a DIB section of width x height at bpp: rows of whole 32-bit
// words, as the graphics layer lays them out. 64-bit, so that no size a GIF
// can declare overflows.
uint64_t DibBytes(int64_t width, int64_t height, int64_t bpp) {
    return static_cast<uint64_t>((width * bpp + 31) / 32 * 4) * static_cast<uint64_t>(height);
}

// A failed call on a loaded picture is a run-time error of the decoder.
void Check(HRESULT hr) {
    if (FAILED(hr)) throw vb::Error(hr, "IPicture", "Method failed");
}

}  // namespace

bool ucAniGIF::DecodeFrames(bool firstCall) {
    try {
        const int32_t n = m_Frames.UBound();
        if (!firstCall) {
            // Drawing since the first pass may have loaded a frame's colours.
            if (n > 1) SetDIBColorTable(m_Strip.MemDC, 0, 256, kIdentity.quads.data());
            m_ColorTables.LoadedTable = -1;
            for (int32_t i = 2; i <= n; ++i) DecodeFrame(i);
            EndOfLoad();
            return true;
        }

        // Statistics over all frames.
        int32_t stripWidth = 0, stripHeight = 0, longestBlock = 0;
        bool anyTransparent = false, allDisposal2 = true, maskNeeded = false;
        for (int32_t i = 1; i <= n; ++i) {
            const GifFrame& f = m_Frames(i);
            stripWidth = vb::Add32(stripWidth, f.Width);
            stripHeight = std::max(stripHeight, f.Height);
            anyTransparent = anyTransparent || f.Transparent == 1;
            longestBlock = std::max(longestBlock, m_Blocks(i).Length);
            if (f.Disposal != 2) allDisposal2 = false;
            if (f.Disposal == 2 || f.Disposal == 3) maskNeeded = true;
        }

        // Layout: the strip alone, or the strip and a canvas (with or without a mask).
        const GifFrame& first = m_Frames(1);
        if (!IsUserMode() || n == 1) {
            stripWidth = first.Width;
            stripHeight = first.Height;
            maskNeeded = false;
        } else if (allDisposal2) {
            maskNeeded = false;
        } else {
            // A transparent frame shows through to whatever lies under the
            // image unless frame 1 covers the whole image opaquely.
            if (!maskNeeded)
                maskNeeded = first.Transparent == 1 ||
                             (anyTransparent && (first.Width != m_GifInfo.Width || first.Height != m_GifInfo.Height));
            // One load's bitmaps together stay within what the platform
            // allows one bitmap: a GIF that needs more fails here, before
            // any of them is made or a byte of them touched.
            const uint64_t bitmaps = DibBytes(stripWidth, stripHeight, 8) +
                                     DibBytes(m_GifInfo.Width, m_GifInfo.Height, 24) +
                                     (maskNeeded ? DibBytes(m_GifInfo.Width, m_GifInfo.Height, 1) : 0);
            if (bitmaps > kMaxDibBytes) return false;
            if (!CreateCanvas(maskNeeded)) return false;
        }

        // The strip: one 8-bit DIB section with the identity colour table.
        BITMAPINFO bi = DibHeader(stripWidth, stripHeight, 8);
        bi.bmiHeader.biClrUsed = 256;
        std::copy(kIdentity.quads.begin(), kIdentity.quads.end(), bi.bmiColors);
        HDC screen = GetDC(nullptr);
        m_Strip.MemDC = CreateCompatibleDC(screen);
        if (m_Strip.MemDC) {
            void* bits = nullptr;
            m_Strip.DIB = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
            m_Strip.Bits = static_cast<uint8_t*>(bits);
            if (!m_Strip.DIB) {
                DeleteDC(m_Strip.MemDC);
                m_Strip.MemDC = nullptr;
            }
        }
        ReleaseDC(nullptr, screen);
        if (!m_Strip.MemDC || !m_Strip.DIB) return false;
        m_Strip.OldBitmap = SelectObject(m_Strip.MemDC, m_Strip.DIB);

        if (anyTransparent || maskNeeded) m_MaskPal.ReDim(0, 255);

        // The one-frame GIF's fixed part, written once per load.
        m_GifBuf.ReDim(1, vb::Add32(longestBlock, kWrapperBytes));
        std::memcpy(m_GifBuf.at(1, kHeaderBytes), m_GifBytes.at(1, kHeaderBytes), kHeaderBytes);
        std::memcpy(m_GifBuf.at(kTablePos, 768), kIdentity.gif.data(), 768);
        m_GifBuf(11) |= 0x87;  // a global table of 256 entries

        m_ColorTables.LoadedTable = -1;
        DecodeFrame(1);
        m_CurrentFrame = 1;

        if (IsUserMode()) {
            UserControl_Resize();
            if (m_DelayAnimation == 0) {
                DecodeFrames(false);
            } else if (n == 1) {
                EndOfLoad();
            } else {
                // Frame 1 is shown first; frames 2..n follow on the delayed-load tick.
                MirrorFrames(0, true, false);
                m_Mirrored |= MirrorFirstDone;
                if (!SetAnimationTimer(true, true)) EndOfLoad();
            }
        } else {
            // At design time the control takes the image's size, whatever its
            // Stretch mode; the mode itself survives a failing resize too.
            const int32_t savedFlags = m_StretchFlags;
            m_StretchFlags = StretchActual;
            try {
                UserControl_Resize();
            } catch (...) {
                m_StretchFlags = savedFlags;
                throw;
            }
            m_StretchFlags = savedFlags;
            EndOfLoad();
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ucAniGIF::DecodeFrame(int32_t i) {
    GifFrame& f = m_Frames(i);
    const GifBlock& block = m_Blocks(i);

    int32_t p = kFramePos;
    if (f.Offset != block.Start) {
        // The frame's graphic control extension, without its transparency flag:
        // the transparent index must reach the strip as a value.
        std::memcpy(m_GifBuf.at(kFramePos, kGceBytes), m_GifBytes.at(f.Offset, kGceBytes), kGceBytes);
        m_GifBuf(kFramePos + 3) &= ~1;
        p = kFramePos + kGceBytes;
    }
    std::memcpy(m_GifBuf.at(p, block.Length), m_GifBytes.at(block.Start, block.Length),
                static_cast<size_t>(block.Length));
    for (int32_t k = 1; k <= 4; ++k) m_GifBuf(p + k) = 0;                   // image left and top
    for (int32_t k = 0; k < 4; ++k) m_GifBuf(7 + k) = m_GifBuf(p + 5 + k);  // the frame's size is the screen's
    int32_t tableBytes = 0;
    if (f.TableIndex != 0) {
        tableBytes = 3 * m_BitTable((m_GifBuf(p + 9) & 7) + 1);
        std::memcpy(m_GifBuf.at(p + 10, tableBytes), kIdentity.gif.data(), static_cast<size_t>(tableBytes));
    }
    const int32_t end = p + block.Length;
    // Only a block that reaches the end of the data can have been cut off there.
    p = block.Start + block.Length > m_GifBytes.UBound() ? CloseImageData(p + 11 + tableBytes, end) : end;
    m_GifBuf(p) = 0x3B;

    f.Offset = i == 1 ? 0 : vb::Add32(m_Frames(i - 1).Offset, m_Frames(i - 1).Width);

    // A frame the loader rejects keeps an empty cell; the load goes on.
    picture::PictureRef picture = PictureFromBytes(m_GifBuf.at(1, p), p);
    if (!picture) return;
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    Check(picture->get_Width(&width));
    Check(picture->get_Height(&height));
    // HIMETRIC runs upward: from the picture's height with a negative extent is the whole picture upright.
    Check(picture->Render(m_Strip.MemDC, f.Offset, 0, f.Width, f.Height, 0, height, width, -height, nullptr));
}

// Closes the image data of a block that the end of the data may have cut off
// (sub-blocks from `first`, ending before `end` in m_GifBuf), so that the
// loader is handed whole sub-blocks and a block terminator, and never reads
// the trailer as image data: a sub-block cut short counts the bytes it has,
// and a missing terminator is added. Returns the position after the block.
int32_t ucAniGIF::CloseImageData(int32_t first, int32_t end) {
    for (int32_t s = first; s < end; s += m_GifBuf(s) + 1) {
        m_GifBuf(s) = static_cast<uint8_t>(std::min<int32_t>(m_GifBuf(s), end - s - 1));
        if (m_GifBuf(s) == 0) return end;  // the block terminator
    }
    m_GifBuf(end) = 0;
    return end + 1;
}

void ucAniGIF::EndOfLoad() {
    m_GifBuf.Erase();
    m_BitTable.Erase();
    m_Blocks.Erase();
    MirrorFrames(0, !IsUserMode(), false);
    if (IsUserMode()) {
        m_GifBytes.Erase();  // at design time the bytes stay, to be stored
        if ((m_DelayAnimation & 2) == 0) {
            m_LoopsRemaining = LoopsToPlay();
            // A pause made while frames 2..n waited holds until the animation
            // is resumed (a play, or showing the control again).
            if (m_Action != ActionPause) SetAnimationTimer(true, false);
        } else {
            RaiseFrameChanged(1);
        }
    }
}

picture::PictureRef ucAniGIF::PictureFromBytes(const uint8_t* gifData, int32_t byteCount) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(byteCount));
    if (!memory) return {};
    void* locked = GlobalLock(memory);
    if (!locked) {
        GlobalFree(memory);
        return {};
    }
    std::memcpy(locked, gifData, static_cast<size_t>(byteCount));
    GlobalUnlock(memory);

    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream)) || !stream) {
        GlobalFree(memory);
        return {};
    }
    picture::PictureRef picture;  // stays empty when the loader fails
    OleLoadPicture(stream, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(picture.put()));
    stream->Release();  // frees the memory block too
    return picture;
}

bool ucAniGIF::CreateCanvas(bool withMask) {
    BITMAPINFO bi = DibHeader(m_GifInfo.Width, m_GifInfo.Height, 24);
    HDC screen = GetDC(nullptr);
    m_Canvas.MemDC = CreateCompatibleDC(screen);
    if (m_Canvas.MemDC) {
        void* bits = nullptr;
        m_Canvas.DIB = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_Canvas.Bits = static_cast<uint8_t*>(bits);
        if (m_Canvas.DIB) {
            m_Canvas.OldBitmap = SelectObject(m_Canvas.MemDC, m_Canvas.DIB);
            if (withMask) {
                // Black is opaque, white transparent.
                bi.bmiHeader.biBitCount = 1;
                bi.bmiHeader.biClrUsed = 2;
                bi.bmiHeader.biClrImportant = 2;
                bi.bmiColors[0] = RGBQUAD{0, 0, 0, 0};
                bi.bmiColors[1] = RGBQUAD{255, 255, 255, 0};
                void* maskBits = nullptr;
                m_Canvas.MaskDIB = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &maskBits, nullptr, 0);
                m_Canvas.MaskBits = static_cast<uint8_t*>(maskBits);
            }
        }
    }
    ReleaseDC(nullptr, screen);
    // What was made before a failure stays for the failed load's reset to release.
    return m_Canvas.MemDC && m_Canvas.DIB && (!withMask || m_Canvas.MaskDIB);
}
