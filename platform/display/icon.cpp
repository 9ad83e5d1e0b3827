/*
 * Picks and decodes one image of an ICO file. DecodeIcon checks the file header and directory,
 * gathers the entries of the requested size and tries them from the highest bit depth down,
 * returning the first that DecodeImage accepts. DecodeImage checks the bitmap header, works out
 * the colour table, colour rows and AND-mask rows with their padding, and converts each pixel to
 * 0xAARRGGBB top row first, with masked pixels made fully transparent.
 */
#include <algorithm>
#include <utility>

#include "display/display.h"

namespace display {
namespace {

// Little-endian reads with no bounds check; callers check the sizes first.
uint32_t U16(std::span<const uint8_t> b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(std::span<const uint8_t> b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

// One directory entry's bitmap: a 40-byte header whose height counts the
// colour bitmap and the AND mask, the colour table, then both bitmaps
// bottom-up.
IconPixels DecodeImage(std::span<const uint8_t> dib, int size) {
    if (dib.size() < 40 || U32(dib, 0) < 40) return {};
    const uint32_t headerBytes = U32(dib, 0);
    const int32_t width = static_cast<int32_t>(U32(dib, 4)), height = static_cast<int32_t>(U32(dib, 8));
    const uint32_t bpp = U16(dib, 14), compression = U32(dib, 16);
    // The height counts both bitmaps: for size 32 the header must say 32 x 64.
    if (width != size || height != 2 * size || compression != 0) return {};
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return {};
    uint32_t colours = bpp <= 8 ? U32(dib, 32) : 0;
    // A count of 0 or more than the depth allows means the full table, 256 entries at 8 bpp.
    if (bpp <= 8 && (colours == 0 || colours > (1u << bpp))) colours = 1u << bpp;
    // Rows are padded to 4 bytes: 32 pixels at 4 bpp take (128 + 31) / 32 * 4 = 16 bytes, and the
    // 1 bpp mask of 32 pixels takes 4.
    const size_t xorStride = (static_cast<size_t>(size) * bpp + 31) / 32 * 4;
    const size_t andStride = (static_cast<size_t>(size) + 31) / 32 * 4;
    const size_t table = headerBytes, xorAt = table + 4 * colours, andAt = xorAt + xorStride * size;
    if (headerBytes > dib.size() || andAt + andStride * size > dib.size()) return {};

    IconPixels out{size, size, std::vector<uint32_t>(static_cast<size_t>(size) * size)};
    for (int y = 0; y < size; ++y) {
        const size_t row = static_cast<size_t>(size - 1 - y);  // bottom-up
        const uint8_t* px = dib.data() + xorAt + row * xorStride;
        const uint8_t* mask = dib.data() + andAt + row * andStride;
        for (int x = 0; x < size; ++x) {
            uint32_t argb;
            if (bpp <= 8) {
                // The leftmost pixel lies in the high bits: at 4 bpp, x = 0 uses shift 4 and x = 1
                // uses shift 0.
                const int perByte = 8 / bpp, shift = (perByte - 1 - x % perByte) * bpp;
                const uint32_t index = (px[x / perByte] >> shift) & ((1u << bpp) - 1);
                // An index past the colour table gives opaque black.
                argb = index < colours ? (U32(dib, table + 4 * index) & 0xFFFFFF) | 0xFF000000u : 0xFF000000u;
            } else {
                const uint8_t* p = px + x * (bpp / 8);
                argb = 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
                // Only 32 bpp images carry their own alpha, in the fourth byte; the others are
                // opaque.
                if (bpp == 32) argb = (static_cast<uint32_t>(p[3]) << 24) | (argb & 0xFFFFFF);
            }
            // A set mask bit overrides colour and alpha alike.
            if (mask[x / 8] & (0x80 >> (x % 8))) argb = 0;  // transparent
            out.argb[static_cast<size_t>(y) * size + x] = argb;
        }
    }
    return out;
}

}  // namespace

IconPixels DecodeIcon(std::span<const uint8_t> ico, int size) {
    if (ico.size() < 6 || U16(ico, 0) != 0 || U16(ico, 2) != 1 || size <= 0 || size > 256) return {};
    const uint32_t count = U16(ico, 4);
    if (ico.size() < 6 + 16 * static_cast<size_t>(count)) return {};
    // Images of that size, the most colours first; a damaged one gives way
    // to the next.
    std::vector<std::pair<uint32_t, size_t>> candidates;  // (bpp, entry)
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = 6 + 16 * i;
        // A width byte of 0 means 256.
        if ((ico[e] ? ico[e] : 256) == size) candidates.emplace_back(U16(ico, e + 6), e);
    }
    // Stable, so images of equal depth are tried in the file's order.
    std::stable_sort(candidates.begin(), candidates.end(), [](auto& a, auto& b) { return a.first > b.first; });
    for (const auto& [bpp, e] : candidates) {
        const uint64_t bytes = U32(ico, e + 8), at = U32(ico, e + 12);
        // Sums in 64 bits cannot wrap, so an entry pointing past the file is skipped.
        if (at + bytes > ico.size()) continue;
        IconPixels pixels = DecodeImage(ico.subspan(at, bytes), size);
        if (!pixels.argb.empty()) return pixels;
    }
    return {};
}

}  // namespace display
