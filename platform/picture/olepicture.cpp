// The system picture loader: movable global memory, a read stream over it,
// OleLoadPicture and the picture object with its Render.
//
// Behaviours the window system leaves open, as this loader settles them:
//  - GIF: the first image only. The picture has the logical screen's size,
//    grown where needed so that the whole image fits (a screen of 0 x 0 or an
//    image reaching past the screen's edge is never cut). Pixels the image
//    does not cover are transparent, and so is the transparent index of the
//    last graphic control extension before the image.
//  - GIF colours: the image's local table, else the global one; with no
//    table at all entry i is the grey (i, i, i). Indices beyond the table's
//    end are black.
//  - GIF signature: "GIF" in any letter case, as the control's parser
//    accepts it.
//  - GIF data that end early or turn corrupt inside the image data give the
//    rows decoded in full so far (in interlace order for interlaced images);
//    every other row holds index 0. A sub-block that the end of the data
//    cuts short counts with the bytes it has. A missing block terminator
//    after the last pixel costs nothing.
//  - GIF image data are decoded when a Render first needs them, not by
//    OleLoadPicture: a picture that is only kept or saved costs no decoding.
//    The whole image is asked of giflib at once (a call per row costs more
//    than decoding a small frame's row); only data that break off are read
//    again row by row, to learn which rows are whole.
//  - No picture: no usable header, no image before the trailer, an image of
//    width or height 0, an image of more than kMaxImagePixels, a descriptor
//    or LZW code size that cannot be read.
//  - BMP: BITMAPINFOHEADER (or a later, longer header), uncompressed 1, 4,
//    8, 24 and 32 bpp, bottom-up and top-down; the pixel data must be
//    complete. The fourth byte of 32 bpp pixels is ignored.
//  - Render: the source rectangle is converted to whole pixels, then mapped
//    by nearest neighbour, sampling at pixel centres; source pixels outside
//    the picture are not drawn. 32 bpp destinations get the bytes
//    B, G, R, 0.
// One thread uses this layer.
#include "picture/olepicture.h"

#include <gif_lib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

namespace {

// Pictures, streams and global blocks alive, for leak tests.
size_t g_liveObjects = 0;

struct LiveCount {
    LiveCount() { ++g_liveObjects; }
    ~LiveCount() { --g_liveObjects; }
    LiveCount(const LiveCount&) = delete;
    LiveCount& operator=(const LiveCount&) = delete;
};

// The most pixels one decoded GIF image may hold (as one DIB section).
constexpr int64_t kMaxImagePixels = int64_t{1} << 30;
// The widest and tallest picture, so that its HIMETRIC size fits 32 bits.
constexpr int64_t kMaxSide = int64_t{1} << 26;

}  // namespace

// ---------------------------------------------------------------------------
// Global memory. A handle names a block in the registry; a stream shares the
// block's storage, so a block freed under a live stream stays readable by it.

struct HGLOBAL__ {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    unsigned locks = 0;
    LiveCount live;
};

namespace {

using Block = std::shared_ptr<HGLOBAL__>;

std::unordered_map<HGLOBAL, Block>& Blocks() {
    static std::unordered_map<HGLOBAL, Block> blocks;
    return blocks;
}

HGLOBAL__* Find(HGLOBAL h) {
    auto it = Blocks().find(h);
    return it == Blocks().end() ? nullptr : it->second.get();
}

}  // namespace

HGLOBAL GlobalAlloc(uint32_t flags, SIZE_T bytes) {
    if (bytes > kMaxGlobalBytes) return nullptr;
    try {
        auto block = std::make_shared<HGLOBAL__>();
        if (bytes) {
            block->data.reset((flags & GMEM_ZEROINIT) ? new (std::nothrow) uint8_t[bytes]()
                                                      : new (std::nothrow) uint8_t[bytes]);
            if (!block->data) return nullptr;
        }
        block->size = bytes;
        HGLOBAL h = block.get();
        Blocks().emplace(h, std::move(block));
        return h;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// A block of 0 bytes cannot be locked (it has no memory), as on the window
// system, where such a block counts as discarded.
void* GlobalLock(HGLOBAL h) {
    HGLOBAL__* b = Find(h);
    if (!b || !b->data) return nullptr;
    ++b->locks;
    return b->data.get();
}

// TRUE while the block stays locked, FALSE once unlocked (or not locked).
BOOL GlobalUnlock(HGLOBAL h) {
    HGLOBAL__* b = Find(h);
    if (!b || b->locks == 0) return FALSE;
    return --b->locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL h) {
    if (!h) return nullptr;
    return Blocks().erase(h) ? nullptr : h;
}

SIZE_T GlobalSize(HGLOBAL h) {
    HGLOBAL__* b = Find(h);
    return b ? b->size : 0;
}

namespace {

class HGlobalStream final : public IStream {
public:
    HGlobalStream(HGLOBAL h, Block block, bool deleteOnRelease)
        : handle_(h), block_(std::move(block)), deleteOnRelease_(deleteOnRelease) {}

    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (!pv && cb) return E_POINTER;
        size_t n = std::min<size_t>(cb, Remaining());
        if (n) std::memcpy(pv, block_->data.get() + pos_, n);
        pos_ += n;
        if (pcbRead) *pcbRead = static_cast<ULONG>(n);
        return S_OK;
    }

    // The unread bytes in place, so that the loader copies them once.
    const uint8_t* Data() const { return block_->data.get() + pos_; }
    size_t Remaining() const { return block_->size - pos_; }
    void Skip(size_t n) { pos_ += std::min(n, Remaining()); }

private:
    ~HGlobalStream() override {
        // Free the block only if the handle still names this very block.
        if (deleteOnRelease_) {
            auto it = Blocks().find(handle_);
            if (it != Blocks().end() && it->second == block_) Blocks().erase(it);
        }
    }

    HGLOBAL handle_;
    Block block_;
    bool deleteOnRelease_;
    size_t pos_ = 0;
    ULONG refs_ = 1;
    LiveCount live_;
};

}  // namespace

// A null handle gets a new, empty block, as on the window system.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, IStream** ppstm) {
    if (!ppstm) return E_POINTER;
    *ppstm = nullptr;
    if (!hGlobal) {
        hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!hGlobal) return E_OUTOFMEMORY;
    }
    auto it = Blocks().find(hGlobal);
    if (it == Blocks().end()) return E_INVALIDARG;
    try {
        *ppstm = new HGlobalStream(hGlobal, it->second, fDeleteOnRelease != FALSE);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// HIMETRIC

namespace picture {

namespace {
// a * num / den rounded to nearest, halves away from zero, clamped to 32 bits.
int32_t ScaleRounded(int64_t a, int64_t num, int64_t den) {
    int64_t p = a * num;
    int64_t r = p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den);
    return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}
}  // namespace

int32_t PixelsToHimetric(int32_t pixels) { return ScaleRounded(pixels, 2540, 96); }
int32_t HimetricToPixels(int32_t himetric) { return ScaleRounded(himetric, 96, 2540); }

size_t LiveObjectCount() { return g_liveObjects; }

}  // namespace picture

// ---------------------------------------------------------------------------
// The picture

namespace {

enum class Format { Idx1, Idx4, Idx8, Bgr24, Bgrx32 };

constexpr uint32_t kSkip = 0xFFFFFFFFu;  // a pixel that is not drawn

// Colours inside Render: 0x00RRGGBB, which is also the byte order B, G, R, 0
// of 24 and 32 bpp pixels.
constexpr uint32_t Pack(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b; }

// The first entry of a colour table that holds each colour, so that the
// common exact matches cost one probe rather than a scan of the table.
class ExactMatches {
public:
    ExactMatches(const RGBQUAD* table, int count) {
        for (int i = 0; i < count; ++i) {
            const uint32_t key = Pack(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue) + 1;
            size_t s = Slot(key);
            while (keys_[s] && keys_[s] != key) s = (s + 1) % kSlots;
            if (!keys_[s]) {
                keys_[s] = key;
                index_[s] = static_cast<uint8_t>(i);
            }
        }
    }
    int Find(uint32_t colour) const {
        const uint32_t key = colour + 1;
        for (size_t s = Slot(key); keys_[s]; s = (s + 1) % kSlots)
            if (keys_[s] == key) return index_[s];
        return -1;
    }

private:
    static constexpr size_t kSlots = 512;  // at most 256 keys: probes stay short
    static size_t Slot(uint32_t key) { return (key * 2654435761u) >> 23; }
    uint32_t keys_[kSlots] = {};  // colour + 1; 0 = empty
    uint8_t index_[kSlots] = {};
};

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Source pixel fetchers: the value to store, or kSkip.
struct FetchIdx8 {
    const uint32_t* lut;
    uint32_t operator()(const uint8_t* row, int64_t c) const { return lut[row[c]]; }
};
struct FetchIdx4 {
    const uint32_t* lut;
    uint32_t operator()(const uint8_t* row, int64_t c) const { return lut[(row[c >> 1] >> ((c & 1) ? 0 : 4)) & 15]; }
};
struct FetchIdx1 {
    const uint32_t* lut;
    uint32_t operator()(const uint8_t* row, int64_t c) const { return lut[(row[c >> 3] >> (7 - (c & 7))) & 1]; }
};
// Direct colours, passed through `map` (the identity for 24/32 bpp
// destinations, a cached nearest-entry search for indexed ones).
template <int Bytes, class Map>
struct FetchDirect {
    Map map;
    uint32_t operator()(const uint8_t* row, int64_t c) const {
        const uint8_t* p = row + c * Bytes;
        return map(Pack(p[2], p[1], p[0]));
    }
};
struct SameColour {
    uint32_t operator()(uint32_t c) const { return c; }
};
// Nearest entries for direct colours, remembered in a small hash table.
class NearestCache {
public:
    NearestCache(const RGBQUAD* table, int count)
        : table_(table), count_(count), slots_(new uint64_t[kSlots]()) {}
    uint32_t operator()(uint32_t c) const {
        uint64_t& slot = slots_[(c * 2654435761u) >> (32 - kBits)];
        if ((slot >> 32) != c + 1) slot = (uint64_t{c + 1} << 32) | static_cast<uint32_t>(gdi::NearestIndex(table_, count_, c));
        return static_cast<uint32_t>(slot);
    }
private:
    static constexpr int kBits = 12, kSlots = 1 << kBits;
    const RGBQUAD* table_;
    int count_;
    std::unique_ptr<uint64_t[]> slots_;
};

// Destination pixel stores.
struct Store1 {
    void operator()(uint8_t* row, int64_t x, uint32_t v) const {
        uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = (v & 1) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
    }
};
struct Store8 {
    void operator()(uint8_t* row, int64_t x, uint32_t v) const { row[x] = static_cast<uint8_t>(v); }
};
struct Store24 {
    void operator()(uint8_t* row, int64_t x, uint32_t v) const {
        uint8_t* p = row + x * 3;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
    }
};
struct Store32 {
    void operator()(uint8_t* row, int64_t x, uint32_t v) const {
        uint8_t* p = row + x * 4;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = 0;
    }
};

// Reads GIF data from memory for giflib.
struct MemReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
    bool padTerminator;  // answer one read past the end with a 0 (see DecodeGif)
    // A sub-block count read as another value (see DecodeGif); none when
    // countAt is past the data.
    size_t countAt = SIZE_MAX;
    uint8_t countRead = 0;
};

int ReadMem(GifFileType* gif, GifByteType* buf, int len) {
    auto* r = static_cast<MemReader*>(gif->UserData);
    if (len <= 0) return 0;
    size_t n = std::min(static_cast<size_t>(len), r->size - r->pos);
    if (n == 0) {
        if (len == 1 && r->padTerminator) {
            r->padTerminator = false;
            buf[0] = 0;
            return 1;
        }
        return 0;
    }
    std::memcpy(buf, r->data + r->pos, n);
    if (r->countAt - r->pos < n) buf[r->countAt - r->pos] = r->countRead;
    for (size_t i = r->pos; i < 3 && i < r->pos + n; ++i) {  // the signature, in any case
        GifByteType& c = buf[i - r->pos];
        if (c >= 'a' && c <= 'z') c = static_cast<GifByteType>(c - 'a' + 'A');
    }
    r->pos += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

const uint8_t kZeroRow[65536] = {};  // a GIF row that was never decoded

class Picture final : public IPicture {
public:
    static HRESULT Create(std::vector<uint8_t>&& bytes, IPicture** out) {
        auto* p = new (std::nothrow) Picture(std::move(bytes));
        if (!p) return E_OUTOFMEMORY;
        if (!p->Load()) {
            p->Release();
            return CTL_E_INVALIDPICTURE;
        }
        *out = p;
        return S_OK;
    }

    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT get_Width(OLE_XSIZE_HIMETRIC* pWidth) override {
        if (!pWidth) return E_POINTER;
        *pWidth = picture::PixelsToHimetric(static_cast<int32_t>(width_));
        return S_OK;
    }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* pHeight) override {
        if (!pHeight) return E_POINTER;
        *pHeight = picture::PixelsToHimetric(static_cast<int32_t>(height_));
        return S_OK;
    }

    HRESULT Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                   OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, const RECT* prcWBounds) override;

    const std::vector<uint8_t>& FileBytes() const override { return bytes_; }
    int16_t Type() const override { return 1; }

private:
    explicit Picture(std::vector<uint8_t>&& bytes) : bytes_(std::move(bytes)) {}
    ~Picture() override = default;

    bool Load() {
        auto upper = [](uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
        if (bytes_.size() >= 3 && upper(bytes_[0]) == 'G' && upper(bytes_[1]) == 'I' && upper(bytes_[2]) == 'F')
            return LoadGif();
        if (bytes_.size() >= 2 && bytes_[0] == 'B' && bytes_[1] == 'M') return LoadBmp();
        return false;
    }
    bool LoadGif();
    bool LoadBmp();
    using GifHandle = std::unique_ptr<GifFileType, GifCloser>;
    GifHandle OpenGifImage();
    bool DecodeGif();

    // Top-down row r of the image rectangle (a GIF's once decoded).
    const uint8_t* Row(int64_t r) const {
        if (isGif_) {
            const int64_t k = StreamRow(r);
            return k < decodedLines_ ? decoded_.get() + k * imgW_ : kZeroRow;
        }
        return bytes_.data() + pixelOffset_ + (bottomUp_ ? imgH_ - 1 - r : r) * stride_;
    }
    // Row r's place in the stream: its own, or its place in the order of the
    // four interlace passes.
    int64_t StreamRow(int64_t r) const {
        if (!interlaced_) return r;
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        int64_t before = 0;
        for (int p = 0; p < 4; ++p) {
            if (r >= start[p] && (r - start[p]) % step[p] == 0) return before + (r - start[p]) / step[p];
            if (imgH_ > start[p]) before += (imgH_ - start[p] + step[p] - 1) / step[p];
        }
        return imgH_;
    }

    std::vector<uint8_t> bytes_;
    int64_t width_ = 0, height_ = 0;                       // the picture, pixels
    int64_t left_ = 0, top_ = 0, imgW_ = 0, imgH_ = 0;     // the rectangle that holds pixels
    Format format_ = Format::Idx8;
    // BMP: pixels read in place from bytes_.
    size_t pixelOffset_ = 0;
    int64_t stride_ = 0;
    bool bottomUp_ = false;
    // GIF: decoded indices, imgW_ bytes a row in stream order (interlaced
    // rows by pass), the first decodedLines_ of them whole, once a Render has
    // needed them; until then, the reader left at the image's first pixel by
    // the load.
    bool isGif_ = false;
    std::unique_ptr<uint8_t[]> decoded_;
    int64_t decodedLines_ = 0;
    bool interlaced_ = false;
    MemReader reader_{};
    GifHandle gif_;
    // Indexed formats.
    uint32_t palette_[256] = {};  // 0x00RRGGBB; entries past the file's table are black
    int paletteCount_ = 0;
    int transparent_ = -1;

    ULONG refs_ = 1;
    LiveCount live_;
};

bool Picture::LoadGif() {
    isGif_ = true;
    gif_ = OpenGifImage();
    return gif_ != nullptr;
}

// Reads the stream up to the first image's pixels: the screen, the records
// before the image (the last graphic control extension gives the
// transparent index), the descriptor, local table and LZW code size. Null
// when there is no usable image.
Picture::GifHandle Picture::OpenGifImage() {
    reader_ = MemReader{bytes_.data(), bytes_.size(), 0, false};
    int error = 0;
    GifHandle gif(DGifOpen(&reader_, ReadMem, &error));
    if (!gif) return nullptr;

    transparent_ = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return nullptr;
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE) return nullptr;  // the trailer: no image
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return nullptr;
        if (code == GRAPHICS_EXT_FUNC_CODE && ext) {
            GraphicsControlBlock gcb;
            transparent_ = DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK ? gcb.TransparentColor : -1;
        }
        while (ext)
            if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return nullptr;
    }
    // The descriptor, local table and LZW code size, without giflib's copy of
    // them into its saved-image list.
    if (DGifGetImageHeader(gif.get()) == GIF_ERROR) return nullptr;
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0 || int64_t{d.Width} * d.Height > kMaxImagePixels) return nullptr;
    left_ = d.Left;
    top_ = d.Top;
    imgW_ = d.Width;
    imgH_ = d.Height;
    width_ = std::max<int64_t>(gif->SWidth, left_ + imgW_);
    height_ = std::max<int64_t>(gif->SHeight, top_ + imgH_);
    interlaced_ = d.Interlace;

    if (const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap) {
        paletteCount_ = std::clamp(map->ColorCount, 0, 256);
        for (int i = 0; i < paletteCount_; ++i)
            palette_[i] = Pack(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
    } else {
        paletteCount_ = 256;
        for (int i = 0; i < 256; ++i) palette_[i] = Pack(i, i, i);
    }
    return gif;
}

// The image's indices in decoded_, once. False when there is no memory.
bool Picture::DecodeGif() {
    if (decoded_) return true;
    decoded_.reset(new (std::nothrow) uint8_t[imgW_ * imgH_]);
    if (!decoded_) return false;
    // The load left a reader at the first pixel.
    GifHandle gif = std::move(gif_);
    // giflib reads up to the image's block terminator after its last pixel;
    // a stream that ends right there has all its pixels, so one read past
    // the end is answered with that terminator. Inside the pixels the same
    // 0 is an empty sub-block, which giflib rejects.
    reader_.padTerminator = true;
    if (gif && DGifGetLine(gif.get(), decoded_.get(), static_cast<int>(imgW_ * imgH_)) == GIF_OK) {
        decodedLines_ = imgH_;
        return true;
    }
    // The data break off: again from the header, a row at a time. giflib
    // refuses a sub-block that the data cut short, so one is handed to it as
    // a whole sub-block of the bytes it has: the rows those complete count.
    decodedLines_ = 0;
    gif = OpenGifImage();
    if (!gif) return true;
    reader_.padTerminator = true;
    for (size_t p = reader_.pos; p < reader_.size && reader_.data[p] != 0; p += 1 + reader_.data[p]) {
        if (reader_.data[p] >= reader_.size - p) {
            reader_.countAt = p;
            reader_.countRead = static_cast<uint8_t>(reader_.size - p - 1);
            break;
        }
    }
    while (decodedLines_ < imgH_ &&
           DGifGetLine(gif.get(), decoded_.get() + decodedLines_ * imgW_, static_cast<int>(imgW_)) == GIF_OK)
        ++decodedLines_;
    return true;
}

bool Picture::LoadBmp() {
    const uint8_t* b = bytes_.data();
    const size_t n = bytes_.size();
    if (n < 14 + 40) return false;
    const uint32_t offBits = U32(b + 10), headerSize = U32(b + 14);
    if (headerSize < 40 || headerSize > n - 14) return false;
    const int32_t w = static_cast<int32_t>(U32(b + 18)), h = static_cast<int32_t>(U32(b + 22));
    const uint16_t planes = U16(b + 26), bpp = U16(b + 28);
    const uint32_t compression = U32(b + 30);
    uint32_t colours = U32(b + 46);
    if (w <= 0 || h == 0 || planes != 1 || compression != BI_RGB) return false;
    switch (bpp) {
        case 1: format_ = Format::Idx1; break;
        case 4: format_ = Format::Idx4; break;
        case 8: format_ = Format::Idx8; break;
        case 24: format_ = Format::Bgr24; break;
        case 32: format_ = Format::Bgrx32; break;
        default: return false;
    }
    const int64_t absH = h < 0 ? -int64_t{h} : int64_t{h};
    if (w > kMaxSide || absH > kMaxSide) return false;

    size_t tableEnd = 14 + headerSize;
    if (bpp <= 8) {
        const uint32_t maxColours = 1u << bpp;
        if (colours == 0) colours = maxColours;
        if (colours > maxColours || colours > (n - tableEnd) / 4) return false;
        paletteCount_ = static_cast<int>(colours);
        const uint8_t* t = b + tableEnd;
        for (int i = 0; i < paletteCount_; ++i) palette_[i] = Pack(t[4 * i + 2], t[4 * i + 1], t[4 * i]);
        tableEnd += size_t{colours} * 4;
    }
    pixelOffset_ = offBits ? offBits : tableEnd;
    stride_ = (int64_t{w} * bpp + 31) / 32 * 4;
    if (pixelOffset_ > n || absH > static_cast<int64_t>((n - pixelOffset_) / stride_)) return false;
    width_ = imgW_ = w;
    height_ = imgH_ = absH;
    bottomUp_ = h > 0;
    return true;
}

// Dispatches on the destination's format, then runs the row loop.
template <class Fetch>
struct Blitter {
    const gdi::BitmapView& dst;
    const std::vector<int64_t>& cols;  // per clipped destination column: image column or -1
    int64_t x0, y0, y1, dy, dh, sy, sh, top, imgH;
    Fetch fetch;

    template <class RowOf, class Store>
    void Run(const RowOf& rowOf, Store store) const {
        const int64_t span = static_cast<int64_t>(cols.size());
        for (int64_t yy = y0; yy < y1; ++yy) {
            const int64_t r = sy + FloorDiv((2 * (yy - dy) + 1) * sh, 2 * dh) - top;
            if (r < 0 || r >= imgH) continue;
            const uint8_t* src = rowOf(r);
            uint8_t* out = dst.Row(static_cast<int>(yy));
            for (int64_t i = 0; i < span; ++i) {
                const int64_t c = cols[i];
                if (c < 0) continue;
                const uint32_t v = fetch(src, c);
                if (v != kSkip) store(out, x0 + i, v);
            }
        }
    }
};

HRESULT Picture::Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                        OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, const RECT* /*prcWBounds: metafiles only*/) {
    gdi::BitmapView dst;
    if (!gdi::ViewOfDC(hdc, &dst) || !dst.bits) return E_INVALIDARG;
    if (dst.bpp != 1 && dst.bpp != 8 && dst.bpp != 24 && dst.bpp != 32) return E_INVALIDARG;

    // The source in top-down pixels: HIMETRIC's y axis runs upward from the
    // picture's bottom edge. A negative extent runs the other way (mirrors).
    int64_t dx = x, dy = y, dw = cx, dh = cy;
    int64_t sx = picture::HimetricToPixels(xSrc), sw = picture::HimetricToPixels(cxSrc);
    int64_t sy = height_ - picture::HimetricToPixels(ySrc), sh = -int64_t{picture::HimetricToPixels(cySrc)};
    if (dw < 0) { dx += dw; dw = -dw; sx += sw; sw = -sw; }
    if (dh < 0) { dy += dh; dh = -dh; sy += sh; sh = -sh; }
    if (dw == 0 || dh == 0) return S_OK;
    if (sw == 0 || sh == 0) return E_INVALIDARG;

    const int64_t x0 = std::max<int64_t>(dx, 0), x1 = std::min<int64_t>(dx + dw, dst.width);
    const int64_t y0 = std::max<int64_t>(dy, 0), y1 = std::min<int64_t>(dy + dh, dst.height);
    if (x0 >= x1 || y0 >= y1) return S_OK;

    // Nearest neighbour, sampling at the centre of each destination pixel;
    // at equal sizes this is a straight copy.
    std::vector<int64_t> cols(static_cast<size_t>(x1 - x0));
    for (int64_t i = x0; i < x1; ++i) {
        int64_t c = sx + FloorDiv((2 * (i - dx) + 1) * sw, 2 * dw) - left_;
        cols[i - x0] = (c >= 0 && c < imgW_) ? c : -1;
    }
    auto rowOf = [this](int64_t r) { return Row(r); };

    auto run = [&](auto fetch) {
        Blitter<decltype(fetch)> b{dst, cols, x0, y0, y1, dy, dh, sy, sh, top_, imgH_, fetch};
        switch (dst.bpp) {
            case 1: b.Run(rowOf, Store1{}); break;
            case 8: b.Run(rowOf, Store8{}); break;
            case 24: b.Run(rowOf, Store24{}); break;
            default: b.Run(rowOf, Store32{}); break;
        }
        return S_OK;
    };

    const bool indexedDst = dst.bpp <= 8;
    const RGBQUAD* table = dst.colors;
    const int tableCount = dst.colors ? std::clamp(dst.colorCount, 0, 256) : 0;

    if (format_ == Format::Bgr24 || format_ == Format::Bgrx32) {
        if (indexedDst) {
            NearestCache cache(table, tableCount);
            auto map = [&cache](uint32_t c) { return cache(c); };
            return format_ == Format::Bgr24 ? run(FetchDirect<3, decltype(map)>{map})
                                            : run(FetchDirect<4, decltype(map)>{map});
        }
        return format_ == Format::Bgr24 ? run(FetchDirect<3, SameColour>{}) : run(FetchDirect<4, SameColour>{});
    }

    // Indexed source: each palette entry is mapped once, not each pixel.
    uint32_t lut[256];
    if (indexedDst) {
        // Where the bitmap's table begins with the picture's colours in the
        // same order, each once (the decoder's identity table), those indices
        // map to themselves without a search.
        auto colour = [table](int i) { return Pack(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue); };
        int same = 0;
        while (same < paletteCount_ && same < tableCount && colour(same) == palette_[same] &&
               (same == 0 || colour(same) > colour(same - 1)))
            ++same;
        for (int i = 0; i < same; ++i) lut[i] = static_cast<uint32_t>(i);
        if (same < 256) {
            const ExactMatches exact(table, tableCount);
            for (int i = same; i < 256; ++i) {
                if (i > paletteCount_) {  // past the table all entries are black: map black once
                    lut[i] = lut[paletteCount_];
                    continue;
                }
                const int e = exact.Find(palette_[i]);
                lut[i] = e >= 0 ? static_cast<uint32_t>(e) : static_cast<uint32_t>(gdi::NearestIndex(table, tableCount, palette_[i]));
            }
        }
    } else {
        std::copy(palette_, palette_ + 256, lut);
    }
    if (transparent_ >= 0 && transparent_ < 256) lut[transparent_] = kSkip;

    if (format_ == Format::Idx8 && dst.bpp == 8 && sw == dw) {
        // Straight copy of rows: the valid columns form one run.
        bool identity = true;
        for (int i = 0; i < 256 && identity; ++i) identity = lut[i] == static_cast<uint32_t>(i);
        if (identity) {
            auto first = std::find_if(cols.begin(), cols.end(), [](int64_t c) { return c >= 0; });
            if (first == cols.end()) return S_OK;
            const int64_t a = first - cols.begin();
            const int64_t len = std::find(first, cols.end(), -1) - first;
            if (isGif_ && !DecodeGif()) return E_OUTOFMEMORY;
            for (int64_t yy = y0; yy < y1; ++yy) {
                const int64_t r = sy + FloorDiv((2 * (yy - dy) + 1) * sh, 2 * dh) - top_;
                if (r < 0 || r >= imgH_) continue;
                std::memcpy(dst.Row(static_cast<int>(yy)) + x0 + a, Row(r) + cols[a], static_cast<size_t>(len));
            }
            return S_OK;
        }
    }
    if (isGif_ && !DecodeGif()) return E_OUTOFMEMORY;
    switch (format_) {
        case Format::Idx1: return run(FetchIdx1{lut});
        case Format::Idx4: return run(FetchIdx4{lut});
        default: return run(FetchIdx8{lut});
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading

namespace {

// Reads `limit` bytes (0 = all) from a stream.
HRESULT ReadStream(IStream* stream, size_t limit, std::vector<uint8_t>& out) {
    if (auto* hs = dynamic_cast<HGlobalStream*>(stream)) {
        size_t n = limit ? std::min(limit, hs->Remaining()) : hs->Remaining();
        out.assign(hs->Data(), hs->Data() + n);
        hs->Skip(n);
        return S_OK;
    }
    const size_t max = limit ? limit : kMaxGlobalBytes;
    for (;;) {
        size_t have = out.size();
        size_t want = std::min<size_t>(max - have, 64 * 1024);
        if (want == 0) return S_OK;
        out.resize(have + want);
        ULONG got = 0;
        HRESULT hr = stream->Read(out.data() + have, static_cast<ULONG>(want), &got);
        out.resize(have + std::min<size_t>(got, want));
        if (FAILED(hr)) return hr;
        if (got == 0) return S_OK;
    }
}

bool SameGuid(const GUID& a, const GUID& b) {
    return a.d1 == b.d1 && a.d2 == b.d2 && a.d3 == b.d3 && std::memcmp(a.d4, b.d4, sizeof a.d4) == 0;
}

}  // namespace

HRESULT OleLoadPicture(IStream* lpstream, LONG lSize, BOOL /*fRunmode*/, REFIID riid, void** lplpvObj) {
    if (!lplpvObj) return E_POINTER;
    *lplpvObj = nullptr;
    if (!lpstream) return E_POINTER;
    if (!SameGuid(riid, IID_IPicture)) return E_NOINTERFACE;
    if (lSize < 0) return E_INVALIDARG;
    try {
        std::vector<uint8_t> bytes;
        HRESULT hr = ReadStream(lpstream, static_cast<size_t>(lSize), bytes);
        if (FAILED(hr)) return hr;
        IPicture* pic = nullptr;
        hr = Picture::Create(std::move(bytes), &pic);
        *lplpvObj = pic;
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

namespace picture {

IPicture* LoadPictureFromBytes(const uint8_t* data, size_t size) {
    if (!data && size) return nullptr;
    try {
        IPicture* pic = nullptr;
        Picture::Create(std::vector<uint8_t>(data, data + size), &pic);
        return pic;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace picture
