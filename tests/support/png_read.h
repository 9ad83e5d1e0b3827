// Reads PNG files as 8-bit RGBA with libpng, for tests that compare images
// written by the program's tools with those of other renderers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

struct RgbaImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // RGBA, top row first
    const uint8_t* At(int x, int y) const { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// False (and `error` set) when the file cannot be read as a PNG.
bool ReadPngRgba(const std::string& path, RgbaImage& out, std::string* error = nullptr);

}  // namespace fixtures
