// The system picture loader: movable global memory, a stream over it and
// OleLoadPicture, giving a reference-counted picture with Width, Height
// (HIMETRIC) and Render. GIF data are decoded with giflib; BMP files load too.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "graphics/gdi.h"

using HRESULT = int32_t;
using ULONG = uint32_t;
using SIZE_T = size_t;
using OLE_XSIZE_HIMETRIC = int32_t;
using OLE_YSIZE_HIMETRIC = int32_t;
using OLE_XPOS_HIMETRIC = int32_t;
using OLE_YPOS_HIMETRIC = int32_t;
struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CTL_E_INVALIDPICTURE = static_cast<HRESULT>(0x800A01E0u);
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr uint32_t GMEM_MOVEABLE = 0x0002;
inline constexpr uint32_t GMEM_ZEROINIT = 0x0040;

// The largest block GlobalAlloc hands out.
inline constexpr size_t kMaxGlobalBytes = size_t{1} << 30;

HGLOBAL GlobalAlloc(uint32_t flags, SIZE_T bytes);
void* GlobalLock(HGLOBAL h);
BOOL GlobalUnlock(HGLOBAL h);
HGLOBAL GlobalFree(HGLOBAL h);  // nullptr on success
SIZE_T GlobalSize(HGLOBAL h);

struct IUnknown {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
protected:
    virtual ~IUnknown() = default;
};

// A read-only stream over global memory.
struct IStream : IUnknown {
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
};

struct IPicture : IUnknown {
    virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* pWidth) = 0;
    virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* pHeight) = 0;
    // Draws the source rectangle (HIMETRIC; a negative height with ySrc at
    // the picture's height means the whole picture upright) into the
    // destination rectangle in pixels. Transparent pixels are not drawn.
    // Into a destination of 8 bpp or less each picture colour is mapped to
    // the nearest entry of the destination's colour table, once per colour.
    virtual HRESULT Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
                           OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc,
                           const RECT* prcWBounds) = 0;
    // The bytes of the file the picture was loaded from.
    virtual const std::vector<uint8_t>& FileBytes() const = 0;
    // Picture type: 1 bitmap (PICTYPE_BITMAP); GIFs load as bitmaps too.
    virtual int16_t Type() const = 0;
};

struct GUID { uint32_t d1; uint16_t d2, d3; uint8_t d4[8]; };
using REFIID = const GUID&;
inline constexpr GUID IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, IStream** ppstm);
HRESULT OleLoadPicture(IStream* lpstream, LONG lSize, BOOL fRunmode, REFIID riid, void** lplpvObj);

namespace picture {

// HIMETRIC from pixels at 96 pixels per inch: pixels x 2540 / 96, rounded.
int32_t PixelsToHimetric(int32_t pixels);
int32_t HimetricToPixels(int32_t himetric);

// A picture straight from bytes (nullptr when they hold no picture), for
// code that has no stream to hand (the property bag, resources).
IPicture* LoadPictureFromBytes(const uint8_t* data, size_t size);

// Objects alive (pictures, streams, global blocks), for leak tests.
size_t LiveObjectCount();

// An owning reference to a COM-style object.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}  // adopts one reference
    Ref(const Ref& o) : p_(o.p_) { if (p_) p_->AddRef(); }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }
    ~Ref() { if (p_) p_->Release(); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() { Ref().swap(*this); }
    void swap(Ref& o) noexcept { std::swap(p_, o.p_); }
    T** put() { reset(); return &p_; }
    bool operator==(const Ref& o) const { return p_ == o.p_; }
private:
    T* p_ = nullptr;
};

using PictureRef = Ref<IPicture>;

}  // namespace picture
