// ucAniGIF: a user control that plays a GIF87a or GIF89a stream.
//
// The stream is walked into frame, block and colour tables, every frame is
// decoded by the system picture loader into one 8-bit frame strip (each
// pixel its colour index), frames are composed in a 24-bit canvas with a
// 1-bit mask by their disposal methods and transparency, played on one-shot
// timers and painted with stretching, mirroring, offsets and a background.
// One thread runs everything; several instances are independent.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/gdi.h"
#include "host/usercontrol.h"
#include "kernel/safearray.h"
#include "lang/vb.h"
#include "picture/olepicture.h"
#include "winsys/winsys.h"

// One frame of the loaded GIF.
struct GifFrame {
    int32_t Left = 0;  // pixels within the image
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t DelayMs = 0;     // the stream's delay x 10
    int32_t TableIndex = 0;  // 0 global table, k the k-th local table
    int32_t Offset = 0;      // stream position of its first block; after decoding, x of its strip cell
    uint8_t TransIndex = 0;
    uint8_t Transparent = 0;
    uint8_t Disposal = 0;
};

// Where a frame's image block lies in m_GifBytes.
struct GifBlock {
    int32_t Length = 0;  // image separator through data terminator
    int32_t Start = 0;   // 1-based position of the image separator
};

struct GifInfo {
    int32_t Width = 0;   // largest Left + Width
    int32_t Height = 0;  // largest Top + Height
    int32_t LoopCount = 0;
    float ScaleFactorX = 0.0f;
    float ScaleFactorY = 0.0f;
};

// Colour tables as columns of 257 values: entries 0..255 as 0x00RRGGBB and
// the entry count in row 256. Column 0 is the global table.
struct ColorTableSet {
    int32_t LoadedTable = 0;
    vb::Array2D<uint32_t> Tables;
};

struct StripDIB {
    HDC MemDC = nullptr;
    HBITMAP DIB = nullptr;
    uint8_t* Bits = nullptr;
    HGDIOBJ OldBitmap = nullptr;
};

struct CanvasDIB {
    HDC MemDC = nullptr;
    HBITMAP DIB = nullptr;  // nullptr: no canvas
    uint8_t* Bits = nullptr;
    HGDIOBJ OldBitmap = nullptr;
    HBITMAP MaskDIB = nullptr;
    uint8_t* MaskBits = nullptr;
};

// The control's events, in declaration order. A container overrides what it
// handles; by-reference arguments come back as the handler left them.
class ucAniGIFEvents {
public:
    virtual ~ucAniGIFEvents() = default;
    /// Occurs when the user presses and then releases a mouse button over an object
    virtual void Click() {}
    /// Occurs when the user presses the mouse button while an object has the focus
    virtual void MouseDown(int16_t& /*Button*/, int16_t& /*Shift*/, float& /*X*/, float& /*Y*/) {}
    /// Occurs when the user releases the mouse button while an object has the focus
    virtual void MouseUp(int16_t& /*Button*/, int16_t& /*Shift*/, float& /*X*/, float& /*Y*/) {}
    /// Occurs when the user moves the mouse
    virtual void MouseMove(int16_t& /*Button*/, int16_t& /*Shift*/, float& /*X*/, float& /*Y*/) {}
    /// Event that occurs when all loops for the GIF have terminated
    virtual void LoopsEnded() {}
    /// Event that occurs when any frame is rendered manually or via a timer
    virtual void FrameChanged(int32_t /*FrameIndex*/, vb::Boolean& /*viaTimer*/) {}
    /// Event that occurs when a remotely loaded GIF has been validated
    virtual void RemoteLoadComplete(float /*gifWidth*/, float /*gifHeight*/, vb::Boolean& /*Cancel*/) {}
    /// Event that occurs when a remotely loaded GIF failed to be read
    virtual void RemoteLoadFailure() {}
};

class ucAniGIF final : public host::UserControlHandlers {
public:
    // Stretch modes and the AutoSize flag.
    static constexpr int32_t StretchNone = 0, StretchFit = 1, StretchFill = 2, StretchShrink = 3, StretchActual = 4,
                             AutoSizeFlag = 8;
    // Mirror states and the transient flag.
    static constexpr int32_t MirrorNone = 0, MirrorHorizontal = 1, MirrorVertical = 2, MirrorBoth = 3,
                             MirrorFirstDone = 0x20;
    // Playback commands (values of Action).
    static constexpr int32_t ActionStop = 0, ActionPlay = 1, ActionPause = 2, ActionStep = 3, ActionRestart = 4;

    explicit ucAniGIF(host::UserControl& userControl);
    ~ucAniGIF() override;
    ucAniGIF(const ucAniGIF&) = delete;
    ucAniGIF& operator=(const ucAniGIF&) = delete;

    void SetEventSink(ucAniGIFEvents* sink) { m_Events = sink; }

    // ---- Properties (get / set by the same name) ----
    picture::PictureRef AnimatedGIF();
    void AnimatedGIF(const picture::PictureRef& aGif);
    int32_t CurrentFrame() const;
    vb::Boolean AutoSize() const;
    void AutoSize(vb::Boolean newValue);
    vb::Boolean Enabled();
    void Enabled(vb::Boolean value);
    int32_t FrameCount() const;
    void FrameCount(int32_t ignored);
    int32_t ActualWidth();
    int32_t ActualHeight();
    int32_t Stretch() const;
    void Stretch(int32_t newScale);
    int32_t MinFrameDelay() const;
    void MinFrameDelay(int32_t Delay);
    int32_t Loops() const;
    void Loops(int32_t Count);
    int32_t LoopsRemaining() const;
    int32_t Mirrored() const;
    void Mirrored(int32_t MirrorStyle);
    int32_t Action() const;
    void Action(int32_t Act);
    int32_t DelayAnimation() const;
    void DelayAnimation(int32_t value);
    picture::PictureRef MouseIcon();
    void MouseIcon(const picture::PictureRef& MousePic);
    int32_t MousePointer();
    void MousePointer(int32_t value);
    int32_t OffsetX() const;
    void OffsetX(int32_t NewOffset);
    int32_t OffsetY() const;
    void OffsetY(int32_t NewOffset);
    int32_t BackColor();
    void BackColor(int32_t Color);
    int32_t BackStyle() const;
    void BackStyle(int32_t value);
    int32_t SteppedDelay() const;
    void SteppedDelay(int32_t value);

    // ---- Methods ----
    vb::Boolean LoadAnimatedGIF_File(const std::string& FileName);  // UTF-8 text
    void LoadAnimatedGIF_Remote(const std::string& RemotePath);
    // The caller's array variable: its descriptor, nullptr while the array is
    // not allocated. Any element type, one or two dimensions.
    vb::Boolean LoadAnimatedGIF_Array(const SAFEARRAY* Bytes);
    vb::Boolean GetPalette(int32_t FrameIndex, vb::Array<int32_t>& paletteEntries);
    vb::Boolean SetPalette(int32_t FrameIndex, vb::Array<int32_t>& paletteEntries);
    void Refresh();
    vb::Boolean CacheColorTables();
    vb::Boolean RestoreColorTables(vb::Boolean& bReleaseCache);

    // ---- Host notifications ----
    void UserControl_Initialize() override;
    void UserControl_ReadProperties(PropertyBag& PropBag) override;
    void UserControl_WriteProperties(PropertyBag& PropBag) override;
    void UserControl_Resize() override;
    void UserControl_Show() override;
    void UserControl_Hide() override;
    void UserControl_Paint() override;
    void UserControl_Click() override;
    void UserControl_MouseDown(int16_t& Button, int16_t& Shift, float& X, float& Y) override;
    void UserControl_MouseMove(int16_t& Button, int16_t& Shift, float& X, float& Y) override;
    void UserControl_MouseUp(int16_t& Button, int16_t& Shift, float& X, float& Y) override;
    void UserControl_HitTest(float& X, float& Y, int16_t& HitResult) override;
    void UserControl_AsyncReadProgress(AsyncProperty& AsyncProp) override;
    void UserControl_AsyncReadComplete(AsyncProperty& AsyncProp) override;
    void UserControl_Terminate() override;

    // The timer callback, reached through the instance's callback entry.
    int32_t TimerProc(HWND hWnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime);

private:
    friend class ucAniGIFInspector;  // white-box access for the tests

    // Load and reset cycle.
    void CopyGifBytes(const vb::ByteArray& source, int32_t start);
    int32_t LoadGifData();
    void ClearGif();
    static int32_t DibRowBytes(uint8_t bpp, int32_t width);
    // Parser.
    int32_t ParseGif();
    void SkipSubBlocks();
    uint8_t ReadGifByte();
    int16_t ReadGifWord();
    void ReadGifBytes(int32_t count);
    void ReadColorTable(int32_t t, int32_t k);
    // Decoder.
    bool DecodeFrames(bool firstCall);
    void DecodeFrame(int32_t i);
    int32_t CloseImageData(int32_t first, int32_t end);
    void EndOfLoad();
    static picture::PictureRef PictureFromBytes(const uint8_t* gifData, int32_t byteCount);
    bool CreateCanvas(bool withMask);
    // Drawing.
    bool DrawFrame(int32_t index, HDC hDC);
    void BlitFrame(int32_t index, HDC hDC, bool stretched, const RECT& rc);
    void ComposeFrame(int32_t index, bool afterDisplay, vb::ByteArray& maskRows, vb::ByteArray& colorRows);
    RECT BackgroundRect() const;
    // Scaling, sizing and mirroring.
    void MirrorFrames(int32_t newState, bool firstOnly, bool withCanvas);
    void CalcScale(int32_t& outWidth, int32_t& outHeight);
    // Export. It works in buffers of its own, never in m_GifBuf, m_ChunkBuf
    // or m_BitTable: a frame can be exported between the decoder's two passes,
    // and the pending second pass needs those as the first pass left them.
    struct ExportBuffers {
        vb::ByteArray GifBuf;         // the exported frame GIF, 0-based
        vb::ByteArray ChunkBuf;       // the data sub-block being filled, 0..254
        vb::Array<int32_t> BitTable;  // masks 2^n - 1 at 0..16
        void Release() {
            GifBuf.Erase();
            ChunkBuf.Erase();
            BitTable.Erase();
        }
    };
    picture::PictureRef ExportFrameGIF(int32_t frame);
    // LZW-encodes `height` rows of `width` indices (row r at firstRow + r * rowStep)
    // as GIF image data sub-blocks into out.GifBuf from outPos on; returns the
    // position after the last sub-block.
    static int32_t EncodeLZW(ExportBuffers& out, const uint8_t* firstRow, ptrdiff_t rowStep, int32_t width,
                             int32_t height, int32_t outPos);
    static void WriteLZWCode(ExportBuffers& out, int32_t code, int32_t& outPos, int32_t& bitCount, int32_t& bitBuffer,
                             int32_t& codeSize, int32_t& blockLength);
    ExportBuffers m_Export;  // released after every export
    // Loading sources.
    static bool IsAnsiString(const std::u16string& text);
    // Lifetime and timers.
    bool IsUserMode();
    bool SetAnimationTimer(bool start, bool delayedLoad);
    TIMERPROC CreateCallbackThunk(int32_t fromEnd, int32_t argCount, int32_t nThunkNo, ucAniGIF* target, bool ideCheck);
    void ReleaseCallbackThunk();
    // Playback helpers.
    UINT_PTR Identity() const { return reinterpret_cast<UINT_PTR>(this); }  // the animation timer's id
    UINT FrameTime(int32_t frame) const;
    int16_t LoopsToPlay() const;
    void KillAnimationTimer();
    void KillPendingTimers();
    // Tests only: while set, no callback entry can be made (as when the
    // system has no memory for one), so every load plays as a still image.
    static inline bool s_RefuseCallbackEntries = false;

    // Events.
    void RaiseFrameChanged(int32_t frameIndex, bool viaTimer = false);
    void RaiseLoopsEnded();
    void RaiseRemoteLoadFailure();

    host::UserControl& UserControl;
    ucAniGIFEvents* m_Events = nullptr;

    // Members in declared order.
    void* m_ThunkMem = nullptr;  // the callback entry's closure memory; nullptr = none
    int32_t m_OffsetX = 0;
    int32_t m_OffsetY = 0;
    int32_t m_BackStyle = 0;
    int16_t m_MinFrameDelay = 0;
    int16_t m_LoopsRemaining = 0;
    int32_t m_Action = 0;
    int32_t m_StretchFlags = 0;
    int32_t m_CurrentFrame = 0;
    int32_t m_DelayAnimation = 0;
    int32_t m_Mirrored = 0;
    int32_t m_SteppedDelay = 0;
    vb::Boolean m_ForceBackFill = vb::False;
    StripDIB m_Strip;
    CanvasDIB m_Canvas;
    GifInfo m_GifInfo;
    vb::Array<GifFrame> m_Frames;
    ColorTableSet m_ColorTables;
    vb::Array<uint32_t> m_MaskPal;
    vb::Array<GifBlock> m_Blocks;
    vb::ByteArray m_ChunkBuf;       // the parser's short read buffer
    vb::ByteArray m_GifBuf;         // the one-frame GIF under construction
    vb::Array<int32_t> m_BitTable;  // powers of two 1..256 during a load
    vb::ByteArray m_GifBytes;       // the GIF stream, 1-based
    ColorTableSet m_CachedTables;
    HWND m_TimerHwnd = nullptr;
    UINT_PTR m_TimerID = 0;
    int32_t m_Pointer = 0;           // the parser's 1-based read position
    TIMERPROC m_Callback = nullptr;  // the callback entry handed to SetTimer; nullptr = none
    // Set while UserControl_Resize asks the host for a new size: the nested
    // resize notifications return at once. A flag of its own, so that the
    // image height stays true for a paint that runs meanwhile.
    bool m_Resizing = false;
    // The delayed-load timer, kept apart from m_TimerID: an animation started
    // before its tick must not make it unkillable. 0 = none pending.
    HWND m_LoadTimerHwnd = nullptr;
    UINT_PTR m_LoadTimerID = 0;
    // Container code runs inside every event the control raises and may
    // destroy the control there (a form unloaded from its handler). A routine
    // that goes on after raising an event, or after calling a routine that
    // may raise one, holds an Alive for its duration and tests it after each
    // such call: the destructor clears every Alive held, so that the routine
    // returns at once instead of touching freed memory. Held in nested
    // scopes only.
    class Alive {
    public:
        explicit Alive(ucAniGIF& control);
        ~Alive();
        Alive(const Alive&) = delete;
        Alive& operator=(const Alive&) = delete;
        explicit operator bool() const { return control_ != nullptr; }

    private:
        friend class ucAniGIF;
        ucAniGIF* control_;
        Alive* outer_;
    };
    Alive* m_Alive = nullptr;  // the innermost Alive held
};
