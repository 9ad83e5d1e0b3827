// The program's embedded resources: the animation, the picture, the icon and
// the version record. All of them are compiled into the executable; nothing
// is read from a file at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace resources {

// The animation control's stored GIF: a GIF89a stream followed by one zero
// byte, as the window's stored description carries it.
std::span<const uint8_t> AnimationGif();
// The picture of the window's image: a 24 bpp BMP file.
std::span<const uint8_t> PictureBmp();
// The program's icon: an ICO file with three images (32 x 32 in 2 and in
// 16 colours, 16 x 16 in 16 colours).
std::span<const uint8_t> IconIco();

// The version record of the executable.
struct VersionInfo {
    std::string_view ProductName;
    std::string_view InternalName;
    int Major;
    int Minor;
};
inline constexpr VersionInfo kVersion{"ZarnicSS", "Zarnic", 1, 0};

// The record as text, "1.00".
std::string_view VersionText();

}  // namespace resources
