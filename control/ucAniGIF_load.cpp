// The load and reset cycle: every load, whatever its source, ends in
// LoadGifData; ClearGif is the one full reset of the instance.
#include <cstring>

#include "ucAniGIF.h"

namespace {

// Runs one step of a reset that must not fail: an error skips that step only.
template <class Step>
void IgnoringErrors(Step&& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

}  // namespace

int32_t ucAniGIF::LoadGifData() {
    Alive alive(*this);  // the load may raise FrameChanged
    ClearGif();
    m_GifInfo = GifInfo{};

    int32_t count = 0;
    if (!m_GifBytes.IsEmpty()) {
        m_BitTable.ReDim(0, 8);
        m_BitTable(0) = 1;
        for (int32_t i = 1; i <= 8; ++i) m_BitTable(i) = m_BitTable(i - 1) * 2;
        count = ParseGif();

        // An error from here on (the container's FrameChanged handler included)
        // ends the load with the frame count as it then stands.
        try {
            bool decoded = false;
            if (count != 0) {
                m_ChunkBuf.Erase();
                m_Pointer = 0;
                decoded = DecodeFrames(true);
                if (!alive) return count;
                if (!decoded) count = 0;
            }
            // A single frame never gets a timer tick, so the container hears of it here.
            if (decoded && IsUserMode() && count == 1) RaiseFrameChanged(1);
        } catch (const std::exception&) {
        }
    }

    if (count == 0) {
        m_GifBytes.Erase();
        ClearGif();
        IgnoringErrors([&] { UserControl.Refresh(); });
    }
    return count;
}

void ucAniGIF::ClearGif() {
    // Timers first, so that no callback can arrive while the rest is released.
    IgnoringErrors([&] { SetAnimationTimer(false, false); });
    IgnoringErrors([&] { m_Frames.Erase(); });
    IgnoringErrors([&] {
        m_Action = 0;
        m_CurrentFrame = 0;
        m_Pointer = 0;
        m_Callback = nullptr;
        // The flag says that frame 1 of the load in progress is mirrored
        // already; it must not carry over into the next load.
        m_Mirrored &= ~MirrorFirstDone;
    });
    IgnoringErrors([&] {
        if (m_Strip.DIB) {
            SelectObject(m_Strip.MemDC, m_Strip.OldBitmap);
            DeleteObject(m_Strip.DIB);
            m_Strip.DIB = nullptr;
            m_Strip.OldBitmap = nullptr;
        }
        if (m_Strip.MemDC) {
            DeleteDC(m_Strip.MemDC);
            m_Strip.MemDC = nullptr;
        }
    });
    IgnoringErrors([&] {
        if (m_Canvas.DIB) {
            SelectObject(m_Canvas.MemDC, m_Canvas.OldBitmap);
            DeleteObject(m_Canvas.DIB);
            m_Canvas.DIB = nullptr;
            m_Canvas.OldBitmap = nullptr;
        }
        if (m_Canvas.MaskDIB) {
            DeleteObject(m_Canvas.MaskDIB);
            m_Canvas.MaskDIB = nullptr;
        }
        if (m_Canvas.MemDC) {
            DeleteDC(m_Canvas.MemDC);
            m_Canvas.MemDC = nullptr;
        }
    });
    IgnoringErrors([&] {
        m_ColorTables.Tables.Erase();
        m_CachedTables.Tables.Erase();
        m_MaskPal.Erase();
        m_BitTable.Erase();
        m_Blocks.Erase();
    });
    IgnoringErrors([&] {
        m_ColorTables.LoadedTable = 0;
        m_CachedTables.LoadedTable = 0;  // a cached copy does not outlive a reset
    });
    IgnoringErrors([&] { ReleaseCallbackThunk(); });
}

void ucAniGIF::CopyGifBytes(const vb::ByteArray& source, int32_t start) {
    const int32_t n = m_GifBytes.UBound();
    if (n > 0) std::memcpy(m_GifBytes.at(1, n), source.at(start, n), static_cast<size_t>(n));
}

int32_t ucAniGIF::DibRowBytes(uint8_t bpp, int32_t width) { return (vb::Add32(vb::Mul32(bpp, width), 31) & ~31) / 8; }
