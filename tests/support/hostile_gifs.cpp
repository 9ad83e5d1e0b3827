/*
 * Writes malformed GIF streams byte by byte. Header and AppendImage lay down the fixed structures,
 * SubBlocks frames a payload, and LiteralCodes with BitWriter produce the LZW code stream a
 * decoder expects for given indices. Each builder composes these pieces and bends one field or
 * length, so its stream differs from a valid one in a known way.
 */
#include "support/hostile_gifs.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace hostile {
namespace {

// Low byte first, as GIF stores its 16-bit fields: 0x0102 gives 0x02, 0x01.
void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Append(Bytes& b, const Bytes& tail) { b.insert(b.end(), tail.begin(), tail.end()); }

// Bits least significant first, as GIF packs its codes.
class BitWriter {
public:
    // Ors the code in above the bits already held and flushes whole bytes, so fewer than 8 bits
    // stay behind; with the 12-bit codes of LiteralCodes the buffer never holds more than 19 bits.
    void Put(uint32_t code, int width) {
        buffer_ |= static_cast<uint64_t>(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            out_.push_back(static_cast<uint8_t>(buffer_));
            buffer_ >>= 8;
            count_ -= 8;
        }
    }
    Bytes Finish() {
        // A partial last byte is written with its unused high bits zero.
        if (count_ > 0) out_.push_back(static_cast<uint8_t>(buffer_));
        count_ = 0;
        buffer_ = 0;
        return std::move(out_);
    }

private:
    Bytes out_;
    uint64_t buffer_ = 0;
    int count_ = 0;
};

// 2 x 2 pixels of index 0..3, complete.
Bytes SmallImageData() { return SubBlocks(LiteralCodes({0, 1, 2, 3}, 2, true)); }

}  // namespace

Bytes Header(uint16_t screenWidth, uint16_t screenHeight, int entries) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(b, screenWidth);
    Put16(b, screenHeight);
    int bits = 0;
    while (entries > 0 && (2 << bits) < entries) ++bits;
    b.push_back(entries > 0 ? static_cast<uint8_t>(0x80 | bits) : 0);
    b.push_back(0);  // background
    b.push_back(0);  // aspect
    for (int i = 0; i < (entries > 0 ? 2 << bits : 0); ++i) {
        // Greys spread evenly from 0 to 255 over the requested count; 4 entries give 0, 85, 170,
        // 255.
        const auto grey = static_cast<uint8_t>(i * 255 / std::max(entries - 1, 1));
        b.insert(b.end(), {grey, grey, grey});
    }
    return b;
}

void AppendImage(Bytes& gif, uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint8_t lzwMinimum,
                 const Bytes& data) {
    gif.push_back(0x2C);
    Put16(gif, left);
    Put16(gif, top);
    Put16(gif, width);
    Put16(gif, height);
    gif.push_back(0);  // no local table, not interlaced
    gif.push_back(lzwMinimum);
    Append(gif, data);
}

Bytes SubBlocks(const Bytes& payload, size_t most) {
    Bytes b;
    // An empty payload gives just the terminator; 300 bytes with the default give a block of 255,
    // one of 45, then 0.
    for (size_t at = 0; at < payload.size(); at += most) {
        const size_t n = std::min(most, payload.size() - at);
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), payload.begin() + static_cast<ptrdiff_t>(at),
                 payload.begin() + static_cast<ptrdiff_t>(at + n));
    }
    b.push_back(0);
    return b;
}

Bytes LiteralCodes(const std::vector<uint8_t>& pixels, int lzwMinimum, bool endCode) {
    const uint32_t clear = 1u << lzwMinimum, end = clear + 1;
    // The reading side's state: the next table entry and the code width.
    // Every code read after the clear adds an entry until the table is full;
    // the width grows once the next entry no longer fits it.
    int width = lzwMinimum + 1;
    uint32_t next = end + 1;
    BitWriter w;
    w.Put(clear, width);
    bool first = true;
    for (uint8_t p : pixels) {
        w.Put(p, width);
        // The first code after a clear adds no entry on the reading side, so next only starts
        // counting from the second code.
        if (!first && next < 4096) ++next;
        first = false;
        // Width grows when next reaches 2^width: with lzwMinimum 2 the codes start at 3 bits, and
        // the fourth pixel's code is the first at 4 bits.
        if (next == (1u << width) && width < 12) ++width;
    }
    if (endCode) w.Put(end, width);
    return w.Finish();
}

Bytes GiantFrame() {
    Bytes b = Header(1, 1);
    // The code data is clear, 0 and end at 3 bits each, 9 bits in two bytes, so one pixel's data
    // stands for a frame declared 65535 x 65535.
    AppendImage(b, 0, 0, 0xFFFF, 0xFFFF, 2, SubBlocks(LiteralCodes({0}, 2, true)));
    b.push_back(0x3B);
    return b;  // header 13, table 6, descriptor 10, code size 1, data 4, trailer 1
}

Bytes FrameRun(int frames, uint16_t width, uint16_t height) {
    Bytes b = Header(width, height);
    // One data block shared by every frame: clear, 0 and end in 2 bytes of codes.
    const Bytes data = SubBlocks(LiteralCodes({0}, 2, true));
    b.reserve(b.size() + static_cast<size_t>(frames) * 14 + 1);
    for (int i = 0; i < frames; ++i) AppendImage(b, 0, 0, width, height, 2, data);
    b.push_back(0x3B);
    return b;
}

Bytes EndlessCodeTable(uint16_t width, uint16_t height, int codes) {
    std::vector<uint8_t> pixels(static_cast<size_t>(codes));
    // With endCode false and no clear after the first, the codes keep coming after next reaches
    // 4096 and the table is full at 12 bits.
    for (int i = 0; i < codes; ++i) pixels[i] = static_cast<uint8_t>(i % 4);
    Bytes b = Header(width, height, 4);
    AppendImage(b, 0, 0, width, height, 2, SubBlocks(LiteralCodes(pixels, 2, false)));
    b.push_back(0x3B);
    return b;
}

Bytes DataPastDeclaredSize(int pixels) {
    std::vector<uint8_t> indices(static_cast<size_t>(pixels));
    // Indices 0..3 from a fixed formula; every pixel past the 16th is more than the 4 x 4 frame
    // holds.
    for (int i = 0; i < pixels; ++i) indices[i] = static_cast<uint8_t>((i * 7 + i / 16) % 4);
    Bytes b = Header(4, 4, 4);
    AppendImage(b, 0, 0, 4, 4, 2, SubBlocks(LiteralCodes(indices, 2, true)));
    b.push_back(0x3B);
    return b;
}

Bytes FramePastTheScreen(uint16_t left, uint16_t top) {
    std::vector<uint8_t> indices(16);
    for (int i = 0; i < 16; ++i) indices[i] = static_cast<uint8_t>(i % 4);
    Bytes b = Header(4, 4, 4);
    AppendImage(b, left, top, 4, 4, 2, SubBlocks(LiteralCodes(indices, 2, true)));
    b.push_back(0x3B);
    return b;
}

Bytes TruncatedGlobalTable(int keep) {
    Bytes b = Header(2, 2, 256);
    // Keeps the 13 header bytes and the first keep bytes of the 768-byte table; nothing follows
    // them.
    b.resize(13 + static_cast<size_t>(keep));
    return b;
}

Bytes TruncatedLocalTable(int keep) {
    Bytes b = Header(2, 2, 4);
    AppendImage(b, 0, 0, 2, 2, 2, SmallImageData());
    b.push_back(0x2C);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 2);
    Put16(b, 2);
    b.push_back(0x87);  // a local table of 256 entries follows
    // The cut table is followed by nothing: no code size, no data and no trailer.
    for (int i = 0; i < keep; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
}

Bytes NetscapeLengthZero() {
    Bytes b = Header(2, 2, 4);
    // Block size 11 and the identifier, then straight to the terminator, with no loop sub-block.
    b.insert(b.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0});
    AppendImage(b, 0, 0, 2, 2, 2, SmallImageData());
    AppendImage(b, 0, 0, 2, 2, 2, SmallImageData());
    b.push_back(0x3B);
    return b;
}

Bytes EmptyApplicationIdentifier() {
    Bytes b = Header(2, 2, 4);
    // Identifier length 0, then what a NETSCAPE block would hold, as sub-blocks.
    b.insert(b.end(), {0x21, 0xFF, 0, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 7, 0, 0});
    AppendImage(b, 0, 0, 2, 2, 2, SmallImageData());
    AppendImage(b, 0, 0, 2, 2, 2, SmallImageData());
    b.push_back(0x3B);
    return b;
}

}  // namespace hostile
