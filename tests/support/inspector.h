// White-box access to a ucAniGIF for tests: every member by reference and
// the private routines, under their own names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ucAniGIF.h"

class ucAniGIFInspector {
public:
    explicit ucAniGIFInspector(ucAniGIF& control) : c_(control) {}

    // ---- Members ----
    auto& ThunkMem() { return c_.m_ThunkMem; }
    auto& OffsetX() { return c_.m_OffsetX; }
    auto& OffsetY() { return c_.m_OffsetY; }
    auto& BackStyle() { return c_.m_BackStyle; }
    auto& MinFrameDelay() { return c_.m_MinFrameDelay; }
    auto& LoopsRemaining() { return c_.m_LoopsRemaining; }
    auto& Action() { return c_.m_Action; }
    auto& StretchFlags() { return c_.m_StretchFlags; }
    auto& CurrentFrame() { return c_.m_CurrentFrame; }
    auto& DelayAnimation() { return c_.m_DelayAnimation; }
    auto& Mirrored() { return c_.m_Mirrored; }
    auto& SteppedDelay() { return c_.m_SteppedDelay; }
    auto& ForceBackFill() { return c_.m_ForceBackFill; }
    auto& Strip() { return c_.m_Strip; }
    auto& Canvas() { return c_.m_Canvas; }
    auto& GifInfo() { return c_.m_GifInfo; }
    auto& Frames() { return c_.m_Frames; }
    auto& ColorTables() { return c_.m_ColorTables; }
    auto& MaskPal() { return c_.m_MaskPal; }
    auto& Blocks() { return c_.m_Blocks; }
    auto& ChunkBuf() { return c_.m_ChunkBuf; }
    auto& GifBuf() { return c_.m_GifBuf; }
    auto& BitTable() { return c_.m_BitTable; }
    auto& GifBytes() { return c_.m_GifBytes; }
    auto& CachedTables() { return c_.m_CachedTables; }
    auto& TimerHwnd() { return c_.m_TimerHwnd; }
    auto& TimerID() { return c_.m_TimerID; }
    auto& Pointer() { return c_.m_Pointer; }
    auto& Callback() { return c_.m_Callback; }
    auto& Events() { return c_.m_Events; }
    auto& Resizing() { return c_.m_Resizing; }

    // ---- Routines ----
    int32_t LoadGifData() { return c_.LoadGifData(); }
    void ClearGif() { c_.ClearGif(); }
    void CopyGifBytes(const vb::ByteArray& source, int32_t start) { c_.CopyGifBytes(source, start); }
    static int32_t DibRowBytes(uint8_t bpp, int32_t width) { return ucAniGIF::DibRowBytes(bpp, width); }
    int32_t ParseGif() { return c_.ParseGif(); }
    bool DecodeFrames(bool firstCall) { return c_.DecodeFrames(firstCall); }
    bool CreateCanvas(bool withMask) { return c_.CreateCanvas(withMask); }
    static picture::PictureRef PictureFromBytes(const uint8_t* data, int32_t count) {
        return ucAniGIF::PictureFromBytes(data, count);
    }
    bool IsUserMode() { return c_.IsUserMode(); }
    bool SetAnimationTimer(bool start, bool delayedLoad) { return c_.SetAnimationTimer(start, delayedLoad); }
    // ---- Timers and the callback entry ----
    auto& LoadTimerHwnd() { return c_.m_LoadTimerHwnd; }
    auto& LoadTimerID() { return c_.m_LoadTimerID; }
    UINT_PTR Identity() const { return c_.Identity(); }  // the animation timer's id
    UINT FrameTime(int32_t frame) const { return c_.FrameTime(frame); }
    TIMERPROC CreateCallbackThunk(int32_t fromEnd, int32_t argCount, int32_t nThunkNo, ucAniGIF* target,
                                  bool ideCheck) {
        return c_.CreateCallbackThunk(fromEnd, argCount, nThunkNo, target, ideCheck);
    }
    void ReleaseCallbackThunk() { c_.ReleaseCallbackThunk(); }
    // While set, no callback entry can be made (the still-image fallback).
    static bool& RefuseCallbackEntries() { return ucAniGIF::s_RefuseCallbackEntries; }
    // Drawing, scaling and mirroring.
    bool DrawFrame(int32_t index, HDC hDC) { return c_.DrawFrame(index, hDC); }
    void BlitFrame(int32_t index, HDC hDC, bool stretched, const RECT& rc) { c_.BlitFrame(index, hDC, stretched, rc); }
    void ComposeFrame(int32_t index, bool afterDisplay, vb::ByteArray& maskRows, vb::ByteArray& colorRows) {
        c_.ComposeFrame(index, afterDisplay, maskRows, colorRows);
    }
    void CalcScale(int32_t& outWidth, int32_t& outHeight) { c_.CalcScale(outWidth, outHeight); }
    void MirrorFrames(int32_t newState, bool firstOnly, bool withCanvas) {
        c_.MirrorFrames(newState, firstOnly, withCanvas);
    }

    // ---- The frame export and its encoder (the encoder runs on any index rows) ----
    using ExportBuffers = ucAniGIF::ExportBuffers;
    auto& Export() { return c_.m_Export; }
    picture::PictureRef ExportFrameGIF(int32_t frame) { return c_.ExportFrameGIF(frame); }
    static int32_t EncodeLZW(ExportBuffers& out, const uint8_t* firstRow, ptrdiff_t rowStep, int32_t width,
                             int32_t height, int32_t outPos) {
        return ucAniGIF::EncodeLZW(out, firstRow, rowStep, width, height, outPos);
    }

    // ---- Conveniences ----
    // m_GifBytes = bytes, 1-based; no bytes leave it empty (no storage).
    void SetGifBytes(const std::vector<uint8_t>& bytes) {
        if (bytes.empty()) {
            c_.m_GifBytes.Erase();
            return;
        }
        c_.m_GifBytes.ReDim(1, static_cast<int32_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), c_.m_GifBytes.data());
    }
    // The way every load source ends: the bytes, then LoadGifData.
    int32_t Load(const std::vector<uint8_t>& bytes) {
        SetGifBytes(bytes);
        return c_.LoadGifData();
    }
    // What LoadGifData does before it decodes: reset, zero the image
    // information, the powers of two, then the walk. Nothing is decoded.
    int32_t Parse(const std::vector<uint8_t>& bytes) {
        c_.ClearGif();
        c_.m_GifInfo = ::GifInfo{};
        SetGifBytes(bytes);
        c_.m_BitTable.ReDim(0, 8);
        for (int32_t i = 0; i <= 8; ++i) c_.m_BitTable(i) = 1 << i;
        return c_.ParseGif();
    }
    int32_t FrameCount() const { return c_.FrameCount(); }

    // Colour index at (x, y) of the frame strip, top row 0.
    uint8_t StripIndex(int x, int y) const {
        gdi::BitmapView view;
        if (!c_.m_Strip.DIB || !gdi::ViewOfBitmap(c_.m_Strip.DIB, &view)) return 0;
        return view.Row(y)[x];
    }
    gdi::BitmapView StripView() const {
        gdi::BitmapView view;
        if (c_.m_Strip.DIB) gdi::ViewOfBitmap(c_.m_Strip.DIB, &view);
        return view;
    }

private:
    ucAniGIF& c_;
};
