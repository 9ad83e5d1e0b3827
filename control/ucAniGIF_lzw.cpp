// The LZW encoder of the frame export: GIF image data with minimum code size
// 8, codes of 9 to 12 bits from a dictionary of 5003 open-addressed hash
// slots, packed least significant bit first into data sub-blocks of at most
// 254 bytes.
//
// Only a key and a code are kept per string, never the string itself. The
// per-index work is one look-up of the string that last followed the
// current one, else one hash probe (a chain of them as the table fills);
// bytes go out through a 255-byte sub-block buffer that is copied whole into
// the output. Nothing is allocated per code.
#include <algorithm>
#include <cstring>
#include <memory>

#include "ucAniGIF.h"

namespace {

constexpr int32_t kHashSize = 5003;  // dictionary slots, a prime
constexpr int32_t kClearCode = 256;
constexpr int32_t kEndCode = 257;
constexpr int32_t kFirstCode = 258;     // the code of the first string after a clear
constexpr int32_t kInitCodeSize = 9;
constexpr int32_t kCodeLimit = 4096;    // a string that would get this code starts a new table
constexpr int32_t kBlockData = 254;     // data bytes of a full sub-block

// How far an index is shifted before it is mixed with a code into a slot
// number: 8 less the count of values below 65536 among the table size and
// its doublings (5003, 10006, 20012, 40024), so 4.
constexpr int32_t HashShift() {
    int32_t s = 0;
    for (int64_t size = kHashSize; size < 65536; size *= 2) ++s;
    return 8 - s;
}
constexpr int32_t kHashShift = HashShift();
static_assert(kHashShift == 4);

// One dictionary slot in 32 bits: the key of a string (its last index x 4096
// + the code of the string before it, 20 bits) above the code that string
// received (12 bits). A stored code is never below kFirstCode, so code 0
// marks an empty slot; the whole table (20,012 bytes) stays in the first
// level cache.
using HashSlot = uint32_t;
constexpr HashSlot kEmptySlot = 0;
constexpr HashSlot Slot(int32_t key, int32_t code) { return static_cast<uint32_t>(key) << 12 | static_cast<uint32_t>(code); }
constexpr int32_t KeyOf(HashSlot s) { return static_cast<int32_t>(s >> 12); }
constexpr int32_t CodeOf(HashSlot s) { return static_cast<int32_t>(s & 0xFFF); }
// A slot that holds a string with this key.
constexpr bool Holds(HashSlot s, int32_t key) { return KeyOf(s) == key && s != kEmptySlot; }

void EmptyTable(HashSlot* table) { std::fill(table, table + kHashSize, kEmptySlot); }

// A string that followed another: its last index above its code, as in a slot.
constexpr uint32_t Follower(int32_t index, int32_t code) {
    return static_cast<uint32_t>(index) << 12 | static_cast<uint32_t>(code);
}

// Copies a full sub-block (length byte and 254 data bytes) to outPos,
// growing the output first when fewer than 260 elements lie ahead.
[[gnu::noinline]] void EmitFullBlock(vb::ByteArray& gifBuf, uint8_t* chunk, int32_t& outPos) {
    chunk[0] = kBlockData;
    if (gifBuf.UBound() < outPos + 260) gifBuf.ReDimPreserve(outPos + 512);
    std::memcpy(gifBuf.at(outPos, kBlockData + 1), chunk, kBlockData + 1);
    outPos += kBlockData + 1;
}

}  // namespace

// A code of 0 or more is appended at codeSize bits; a negative code flushes
// the waiting bits and the sub-block under construction. Expects the set-up
// of EncodeLZW (ChunkBuf 0..254, GifBuf allocated from 0).
void ucAniGIF::WriteLZWCode(ExportBuffers& out, int32_t code, int32_t& outPos, int32_t& bitCount,
                            int32_t& bitBuffer, int32_t& codeSize, int32_t& blockLength) {
    uint8_t* chunk = out.ChunkBuf.data();
    if (code >= 0) {
        // code x (BitTable(bitCount) + 1), as a shift; at most 19 bits wait.
        bitBuffer |= code << bitCount;
        bitCount += codeSize;
        while (bitCount >= 8) {
            chunk[blockLength] = static_cast<uint8_t>(bitBuffer);
            bitBuffer >>= 8;
            bitCount -= 8;
            if (blockLength == kBlockData) [[unlikely]] {
                EmitFullBlock(out.GifBuf, chunk, outPos);
                blockLength = 0;
            }
            ++blockLength;
        }
        return;
    }

    // The flush: the last bits (zero above them), then the last sub-block,
    // never an empty one. bitCount and bitBuffer stay as they are.
    if (bitCount != 0) {
        chunk[blockLength] = static_cast<uint8_t>(bitBuffer);
        ++blockLength;
    }
    if (blockLength == 1) return;
    const int32_t n = blockLength - 1;
    chunk[0] = static_cast<uint8_t>(n);
    // Room for the block terminator and trailer the export writes behind.
    if (out.GifBuf.UBound() < outPos + blockLength + 6) out.GifBuf.ReDimPreserve(outPos + blockLength + 6);
    std::memcpy(out.GifBuf.at(outPos, n + 1), chunk, static_cast<size_t>(n) + 1);
    outPos += n + 1;
}

int32_t ucAniGIF::EncodeLZW(ExportBuffers& out, const uint8_t* firstRow, ptrdiff_t rowStep, int32_t width,
                            int32_t height, int32_t outPos) {
    // The data begin with a first index: a frame without pixels has none.
    if (width <= 0 || height <= 0 || firstRow == nullptr || out.GifBuf.IsEmpty()) vb::RaiseSubscript();

    // Set-up.
    std::unique_ptr<HashSlot[]> dictionary(new HashSlot[kHashSize]);
    HashSlot* const table = dictionary.get();
    // The string that last followed each code, as its last index << 12 | its
    // code (0 = none). In a picture of few colours the same string is often
    // followed by the same index again, and then no probe is needed. The
    // dictionary alone places every new string; this only remembers what it
    // holds, and forgets with each clear, and when the string of key 0 loses
    // its slot. Where it answers less than a third of a table's look-ups (a
    // photo) it costs more than it saves, and the frame goes on without it.
    std::unique_ptr<uint32_t[]> lastFollowers(new uint32_t[kCodeLimit]());
    uint32_t* const follower = lastFollowers.get();
    bool following = true;
    int32_t followed = 0, probed = 0;  // look-ups of this table answered by the follower, by the dictionary
    out.BitTable.ReDim(0, 16);
    int32_t* const mask = out.BitTable.data();
    mask[0] = 0;
    for (int32_t n = 1; n <= 16; ++n) mask[n] = (mask[n - 1] + 1) * 2 - 1;
    out.ChunkBuf.ReDim(0, kBlockData);

    int32_t codeSize = kInitCodeSize;
    int32_t maxCode = mask[codeSize];
    int32_t nextCode = kFirstCode;
    EmptyTable(table);
    int32_t blockLength = 1, bitCount = 0, bitBuffer = 0;
    WriteLZWCode(out, kClearCode, outPos, bitCount, bitBuffer, codeSize, blockLength);

    int32_t current = firstRow[0];  // the code of the string matched so far
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = firstRow + y * rowStep;
        for (int32_t x = y == 0 ? 1 : 0; x < width; ++x) {
            const int32_t c = row[x];
            if (following) {
                const uint32_t seen = follower[current];
                if (seen != 0 && seen >> 12 == static_cast<uint32_t>(c)) {
                    current = static_cast<int32_t>(seen & 0xFFF);
                    ++followed;
                    continue;
                }
            }
            ++probed;
            const int32_t key = (c << 12) + current;
            int32_t i = (c << kHashShift) ^ current;  // below 4096
            HashSlot* slot = table + i;
            if (*slot != kEmptySlot && !Holds(*slot, key)) {
                // Secondary probe. It also ends at a slot holding the key 0
                // (index 0 after index 0), which the new string then takes.
                const int32_t step = i == 0 ? 1 : kHashSize - i;
                do {
                    i -= step;
                    if (i < 0) i += kHashSize;
                    slot = table + i;
                } while (KeyOf(*slot) != key && KeyOf(*slot) > 0);
            }
            if (Holds(*slot, key)) {
                if (following) follower[current] = Follower(c, CodeOf(*slot));
                current = CodeOf(*slot);
                continue;
            }

            WriteLZWCode(out, current, outPos, bitCount, bitBuffer, codeSize, blockLength);
            if (following) {
                if (*slot != kEmptySlot && follower[0] >> 12 == 0) follower[0] = 0;  // key 0 loses its slot
                if (nextCode < kCodeLimit) follower[current] = Follower(c, nextCode);
            }
            current = c;
            *slot = Slot(key, nextCode);
            if (nextCode > maxCode) {
                if (nextCode == kCodeLimit) {
                    // The table is full: a clear code at 12 bits drops the
                    // entry just made and starts over at 9 bits.
                    WriteLZWCode(out, kClearCode, outPos, bitCount, bitBuffer, codeSize, blockLength);
                    EmptyTable(table);
                    std::fill(follower, follower + kCodeLimit, 0u);
                    following = following && followed >= probed / 2;
                    followed = probed = 0;
                    codeSize = kInitCodeSize;
                    nextCode = kFirstCode - 1;
                } else {
                    ++codeSize;
                }
                maxCode = mask[codeSize];
            }
            ++nextCode;
        }
    }

    // The end code goes out at the width of the last data code.
    WriteLZWCode(out, current, outPos, bitCount, bitBuffer, codeSize, blockLength);
    WriteLZWCode(out, kEndCode, outPos, bitCount, bitBuffer, codeSize, blockLength);
    WriteLZWCode(out, -1, outPos, bitCount, bitBuffer, codeSize, blockLength);
    return outPos;
}
