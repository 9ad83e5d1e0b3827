/*
 * Reads a PNG file into an RgbaImage through libpng's simplified API, asking for 8-bit RGBA.
 */
#include "support/png_read.h"

#include <png.h>

namespace fixtures {

bool ReadPngRgba(const std::string& path, RgbaImage& out, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    bool ok = png_image_begin_read_from_file(&image, path.c_str()) != 0;
    if (ok) {
        image.format = PNG_FORMAT_RGBA;
        out.width = static_cast<int>(image.width);
        out.height = static_cast<int>(image.height);
        // Sized after format is set, so PNG_IMAGE_SIZE counts four bytes a pixel; stride 0 asks
        // for packed rows.
        out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
        ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
    }
    if (!ok && error) *error = path + ": " + image.message;
    // Called on success and failure alike to release libpng's read state.
    png_image_free(&image);
    return ok;
}

}  // namespace fixtures
