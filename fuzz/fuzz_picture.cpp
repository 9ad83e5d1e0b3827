// Fuzz target: bytes through the platform's picture loader (movable global
// memory, a stream over it, OleLoadPicture), then Render into an 8 bpp and a
// 32 bpp bitmap: the whole picture upright, stretched, mirrored both ways,
// and a part of it chosen by the input.
#include <cstring>

#include "harness.h"

namespace {

picture::PictureRef Load(const uint8_t* data, size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory) return {};
    if (size) {
        void* locked = GlobalLock(memory);
        if (!locked) {
            GlobalFree(memory);
            return {};
        }
        std::memcpy(locked, data, size);
        GlobalUnlock(memory);
    }
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream)) || !stream) {
        GlobalFree(memory);
        return {};
    }
    picture::PictureRef pic;
    OleLoadPicture(stream, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(pic.put()));
    stream->Release();
    return pic;
}

// A DIB section in its own memory context, released on leaving.
struct Target {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    Target(int width, int height, WORD bpp, uint32_t h) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = 40;
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = (h & 1) ? -height : height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = bpp;
        if (bpp == 8) {
            // A table of 1..256 entries, not all distinct.
            bi.bmiHeader.biClrUsed = 1 + (h >> 1) % 256;
            for (int i = 0; i < 256; ++i)
                bi.bmiColors[i] = RGBQUAD{static_cast<BYTE>(i * 37), static_cast<BYTE>(i * 11 ^ h),
                                          static_cast<BYTE>(i >> 1), 0};
        }
        dc = CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap) previous = SelectObject(dc, bitmap);
    }
    ~Target() {
        if (bitmap) {
            SelectObject(dc, previous);
            DeleteObject(bitmap);
        }
        DeleteDC(dc);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Scope scope;
    const uint32_t h = fuzz::Mix(data, size);
    {
        picture::PictureRef pic = Load(data, size);
        if (!pic) return 0;
        OLE_XSIZE_HIMETRIC w = 0;
        OLE_YSIZE_HIMETRIC ht = 0;
        pic->get_Width(&w);
        pic->get_Height(&ht);
        // A part of the picture: its origin and extent in HIMETRIC, from the input.
        const int32_t px = static_cast<int32_t>(h % 4096) - 1024, py = static_cast<int32_t>((h >> 12) % 4096) - 1024;
        const int32_t pw = static_cast<int32_t>((h >> 3) % 8192) - 2048, ph = static_cast<int32_t>((h >> 9) % 8192) - 2048;
        const int tw = 1 + static_cast<int>(h % 53), th = 1 + static_cast<int>((h >> 6) % 41);
        for (WORD bpp : {WORD{8}, WORD{32}}) {
            Target t(tw, th, bpp, h >> 13);
            pic->Render(t.dc, 0, 0, tw, th, 0, ht, w, -ht, nullptr);                  // upright, stretched
            pic->Render(t.dc, tw, th, -tw, -th, 0, ht, w, -ht, nullptr);              // mirrored both ways
            pic->Render(t.dc, -3, 2, tw + 7, th / 2 + 1, 0, 0, w, ht, nullptr);       // upside down, clipped
            pic->Render(t.dc, 1, 1, tw, th, px, py, pw, ph, nullptr);                 // any part
        }
    }
    return 0;
}
