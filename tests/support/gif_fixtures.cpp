/*
 * Builds GIF streams from specs with giflib's encoder, reads them back with giflib's slurping
 * decoder, and finds blocks in a stream by walking its bytes. EncodeGif and DecodeGif route
 * giflib's I/O through callbacks whose user data is a byte vector or a read cursor over one, so no
 * file is touched. RampTable and Pattern supply repeatable colour tables and pixel indices for
 * specs. WalkBlocks gives the offsets at which tests cut or patch an encoded stream.
 */
#include "support/gif_fixtures.h"

#include <gif_lib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixtures {
namespace {

// giflib's write callback: appends the bytes to the vector passed as user data to EGifOpen and
// reports all of them written.
int WriteToVector(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

// Splits each 0xRRGGBB entry into its channels, so 0x336699 gives red 0x33, green 0x66 and blue
// 0x99; an empty table means no table and gives null.
ColorMapObject* MakeMap(const std::vector<uint32_t>& table) {
    if (table.empty()) return nullptr;
    std::vector<GifColorType> colors(table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        colors[i].Red = (table[i] >> 16) & 0xFF;
        colors[i].Green = (table[i] >> 8) & 0xFF;
        colors[i].Blue = table[i] & 0xFF;
    }
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(table.size()), colors.data());
    if (!map) throw std::runtime_error("GifMakeMapObject failed (table size must be a power of two)");
    return map;
}

void Check(int rc, const char* what) {
    if (rc != GIF_OK) throw std::runtime_error(std::string("giflib: ") + what);
}

}  // namespace

Bytes EncodeGif(const GifSpec& spec) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToVector, &error);
    if (!gif) throw std::runtime_error("EGifOpen failed");
    EGifSetGifVersion(gif, spec.gif89);
    int sw = spec.screenWidth, sh = spec.screenHeight;
    if (sw == 0 || sh == 0) {
        for (const auto& f : spec.frames) {
            sw = std::max(sw, f.left + f.width);
            sh = std::max(sh, f.top + f.height);
        }
    }
    ColorMapObject* global = MakeMap(spec.globalTable);
    int bits = global ? global->BitsPerPixel : 8;
    Check(EGifPutScreenDesc(gif, sw, sh, bits, spec.background, global), "screen");
    // EGifPutScreenDesc keeps its own copy of the map, so this one is freed at once.
    GifFreeMapObject(global);
    if (spec.loopCount >= 0) {
        const uint8_t netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        // The NETSCAPE2.0 sub-block is 1 followed by the loop count, low byte first: 300 gives 1,
        // 44, 1.
        const uint8_t sub[] = {1, static_cast<uint8_t>(spec.loopCount & 0xFF), static_cast<uint8_t>(spec.loopCount >> 8)};
        Check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), "app leader");
        Check(EGifPutExtensionBlock(gif, sizeof netscape, netscape), "app id");
        Check(EGifPutExtensionBlock(gif, sizeof sub, sub), "app sub");
        Check(EGifPutExtensionTrailer(gif), "app trailer");
    }
    for (const auto& f : spec.frames) {
        if (f.gce) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = f.disposal;
            gcb.DelayTime = f.delayCs;
            gcb.TransparentColor = f.transIndex;
            gcb.UserInputFlag = false;
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            Check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), "gce");
        }
        ColorMapObject* local = MakeMap(f.localTable);
        // giflib 5.2 forgets (leaks) the previous image's local table when
        // this image has none: free it first.
        if (!local && gif->Image.ColorMap) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        Check(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local), "image desc");
        GifFreeMapObject(local);
        if (f.pixels.size() != static_cast<size_t>(f.width) * f.height)
            throw std::runtime_error("FrameSpec: pixel count does not match its size");
        // EGifPutLine takes a non-const line, so the rows are written from a copy of the frame's
        // pixels.
        std::vector<uint8_t> px(f.pixels);
        if (f.interlace) {
            // giflib writes the lines in the order it is given them.
            static const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = starts[pass]; y < f.height; y += steps[pass])
                    Check(EGifPutLine(gif, px.data() + static_cast<size_t>(y) * f.width, f.width), "line");
        } else {
            for (int y = 0; y < f.height; ++y)
                Check(EGifPutLine(gif, px.data() + static_cast<size_t>(y) * f.width, f.width), "line");
        }
    }
    if (EGifCloseFile(gif, &error) != GIF_OK) throw std::runtime_error("EGifCloseFile failed");
    return out;
}

// Each channel is a linear function of the index and seed cut to its low byte; with seed 0, entry
// 0 is 0x000DFF and entry 1 is 0x2568CA.
std::vector<uint32_t> RampTable(int n, uint32_t seed) {
    std::vector<uint32_t> t(n);
    for (int i = 0; i < n; ++i) {
        uint32_t r = (i * 37 + seed * 11) & 0xFF, g = (i * 91 + 13 + seed * 7) & 0xFF, b = (255 - i * 53 + seed) & 0xFF;
        t[i] = (r << 16) | (g << 8) | b;
    }
    return t;
}

// Index (x*3 + y*7 + salt + x*y/5) mod colors, so with colors 4 and salt 0 the top row starts 0,
// 3, 2, 1.
std::vector<uint8_t> Pattern(int width, int height, int colors, int salt) {
    std::vector<uint8_t> p(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>((x * 3 + y * 7 + salt + (x * y) / 5) % colors);
    return p;
}

namespace {
struct ReadState { const Bytes* data; size_t pos; };
int ReadFromVector(GifFileType* gif, GifByteType* buf, int len) {
    auto* st = static_cast<ReadState*>(gif->UserData);
    // Hands out at most what is left after the cursor; at the end of the data it returns fewer
    // bytes than asked, which giflib takes as a failed read.
    size_t n = std::min(static_cast<size_t>(len), st->data->size() - st->pos);
    std::memcpy(buf, st->data->data() + st->pos, n);
    st->pos += n;
    return static_cast<int>(n);
}
}  // namespace

DecodedGif DecodeGif(const Bytes& data) {
    DecodedGif out;
    ReadState st{&data, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&st, ReadFromVector, &error);
    if (!gif) return out;
    int rc = DGifSlurp(gif);
    // The screen size and whatever images DGifSlurp kept are copied even when it failed part way,
    // so ok is the only sign of a bad stream.
    out.screenWidth = gif->SWidth;
    out.screenHeight = gif->SHeight;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& im = gif->SavedImages[i];
        DecodedImage d{im.ImageDesc.Left, im.ImageDesc.Top, im.ImageDesc.Width, im.ImageDesc.Height,
                       im.ImageDesc.Interlace, im.ImageDesc.ColorMap != nullptr, {}};
        size_t n = static_cast<size_t>(d.width) * d.height;
        if (im.RasterBits) d.pixels.assign(im.RasterBits, im.RasterBits + n);
        out.images.push_back(std::move(d));
    }
    out.ok = rc == GIF_OK;
    DGifCloseFile(gif, &error);
    return out;
}

BlockLayout WalkBlocks(const Bytes& b) {
    BlockLayout l;
    // A table's byte count from its packed flags: none unless bit 7 is set, else 3 * 2^(n+1) for
    // the low three bits n, so 0x81 gives 12.
    auto tableBytes = [](uint8_t flags) { return (flags & 0x80) ? size_t{3} << ((flags & 7) + 1) : 0; };
    // Steps over length-prefixed sub-blocks up to and past the zero terminator; on a cut stream p
    // can end beyond the data.
    auto skipSubBlocks = [&](size_t& p) {
        while (p < b.size() && b[p]) p += b[p] + 1;
        ++p;
    };
    if (b.size() < 13) return l;
    // Signature and screen descriptor take 13 bytes; the packed flags at offset 10 say whether a
    // global table follows.
    size_t p = 13 + tableBytes(b[10]);
    l.afterHeader = p;
    while (p < b.size()) {
        if (b[p] == 0x21 && p + 1 < b.size()) {
            if (b[p + 1] == 0xF9) l.gces.push_back(p);
            p += 2;
            skipSubBlocks(p);
        } else if (b[p] == 0x2C && p + 9 < b.size()) {
            l.images.push_back(p);
            // Ten descriptor bytes, the local table, the one-byte LZW code size, then the image
            // data.
            p += 10 + tableBytes(b[p + 9]) + 1;
            skipSubBlocks(p);
        } else {
            // Anything but an extension or an image (the trailer 0x3B, a cut block or other bytes)
            // ends the walk there.
            break;
        }
    }
    l.trailer = p;
    return l;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace fixtures
