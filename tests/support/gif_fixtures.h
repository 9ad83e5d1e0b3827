// GIF streams for tests, written and read with giflib (never with the
// project's own parser or encoder), so that the control is checked against
// an independent implementation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

struct FrameSpec {
    int left = 0, top = 0, width = 1, height = 1;
    std::vector<uint8_t> pixels;       // width x height indices, top row first
    std::vector<uint32_t> localTable;  // 0xRRGGBB entries (a power of two, 2..256); empty = none
    bool interlace = false;
    bool gce = true;                   // write a graphic control extension
    int disposal = 0;
    int delayCs = 0;                   // hundredths of a second
    int transIndex = -1;               // -1 = not transparent
};

struct GifSpec {
    int screenWidth = 0, screenHeight = 0;  // 0 = the frames' extent
    std::vector<uint32_t> globalTable;      // 0xRRGGBB; empty = none
    int background = 0;
    bool gif89 = true;
    int loopCount = -1;                     // >= 0 writes a NETSCAPE2.0 block
    std::vector<FrameSpec> frames;
};

// Encodes with giflib's EGif routines.
Bytes EncodeGif(const GifSpec& spec);

// A table of n entries: a ramp of distinct colours.
std::vector<uint32_t> RampTable(int n, uint32_t seed = 0);
// width x height indices filled by a function of (x, y) modulo `colors`.
std::vector<uint8_t> Pattern(int width, int height, int colors, int salt = 0);

// What giflib decodes from a stream (DGifSlurp): per image its descriptor
// and indices (de-interlaced), top row first.
struct DecodedImage {
    int left, top, width, height;
    bool interlace;
    bool hasLocalTable;
    std::vector<uint8_t> pixels;
};
struct DecodedGif {
    bool ok = false;
    int screenWidth = 0, screenHeight = 0;
    std::vector<DecodedImage> images;
};
DecodedGif DecodeGif(const Bytes& data);

// Where the blocks of a well-formed stream (giflib's output) lie, as 0-based
// offsets, for tests that edit a stream at a given block.
struct BlockLayout {
    size_t afterHeader = 0;      // the first block after the header and global table
    std::vector<size_t> images;  // each image separator (0x2C)
    std::vector<size_t> gces;    // each graphic control extension (0x21 0xF9)
    size_t trailer = 0;          // the trailer (0x3B), or the first byte that is no block
};
BlockLayout WalkBlocks(const Bytes& data);

// Reads a whole file; empty when it cannot.
Bytes ReadFile(const std::string& path);

}  // namespace fixtures
