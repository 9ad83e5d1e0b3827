// A GIF image-data decoder written for tests on its own, sharing no code with
// giflib or the project, so that what the picture loader makes of image data
// can be checked against an independent reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fixtures {

// The indices that the image data starting at `at` (the LZW minimum code
// size byte) decode to, in stream order, as far as the bytes present hold
// whole codes: sub-blocks are read as their counts say, a last one cut short
// with the bytes it has, and decoding stops at the end code, at the end of
// the bytes, at the block terminator or at a code that cannot be.
std::vector<uint8_t> DecodeImageData(const std::vector<uint8_t>& data, size_t at);

// The bytes the sub-blocks after `at` (the LZW minimum code size byte) hold,
// one after another, up to the block terminator or the end of the data.
std::vector<uint8_t> ImageDataBytes(const std::vector<uint8_t>& data, size_t at);

// The rows of an image of this height in the order its data hold them: top
// to bottom, or the four passes of an interlaced image.
std::vector<int> RowsInDataOrder(int height, bool interlace);

}  // namespace fixtures
