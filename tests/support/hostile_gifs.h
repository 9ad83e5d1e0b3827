// Hostile GIF streams, written byte by byte (no encoder would write them),
// for the hardening tests and as seeds of the fuzz corpora.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostile {

using Bytes = std::vector<uint8_t>;

// "GIF89a", a logical screen, and a global table of `entries` grey levels
// (2..256, a power of two; 0 = no table).
Bytes Header(uint16_t screenWidth, uint16_t screenHeight, int entries = 2);
// An image descriptor without a local table, its LZW code size and the
// given image data (sub-blocks and their terminator, see SubBlocks).
void AppendImage(Bytes& gif, uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint8_t lzwMinimum,
                 const Bytes& data);
// `payload` cut into data sub-blocks of at most `most` (1..255) bytes, then
// the terminator.
Bytes SubBlocks(const Bytes& payload, size_t most = 255);

// LZW codes as a GIF decoder reads them: a clear code, then every index of
// `pixels` as a code of its own (each adds a table entry on the reading
// side, until the table holds 4096), at the widths a decoder expects, packed
// least significant bit first. With `endCode` the end code follows.
Bytes LiteralCodes(const std::vector<uint8_t>& pixels, int lzwMinimum, bool endCode);

// 35 bytes: one frame of 65535 x 65535 with two bytes of image data.
Bytes GiantFrame();
// `frames` image descriptors of width x height, each with the image data of
// one pixel: thousands of frames in little space.
Bytes FrameRun(int frames, uint16_t width, uint16_t height);
// A `width` x `height` frame whose LZW codes fill the code table and go on
// without a clear code or an end code: `codes` indices 0, 1, 2, 3, 0, ...
Bytes EndlessCodeTable(uint16_t width, uint16_t height, int codes);
// A 4 x 4 frame whose image data hold `pixels` indices (more than 16).
Bytes DataPastDeclaredSize(int pixels);
// A 4 x 4 frame at (left, top) on a 4 x 4 logical screen.
Bytes FramePastTheScreen(uint16_t left, uint16_t top);
// A global table of 256 entries cut after `keep` of its 768 bytes.
Bytes TruncatedGlobalTable(int keep);
// Frame 1 complete; frame 2's local table of 256 entries cut after `keep` bytes.
Bytes TruncatedLocalTable(int keep);
// Two 2 x 2 frames behind a "NETSCAPE2.0" block whose sub-block length is 0.
Bytes NetscapeLengthZero();
// Two 2 x 2 frames behind an application extension with identifier length
// 0, followed by sub-blocks that spell a NETSCAPE block with a loop count.
Bytes EmptyApplicationIdentifier();

}  // namespace hostile
