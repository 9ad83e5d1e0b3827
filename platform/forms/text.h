// Text on a surface: fonts named as a form stores them ("Arial", 19.8
// points), found through fontconfig (which maps a family to the installed
// face with the same metrics) and drawn with SDL_ttf.
#pragma once

#include <string>
#include <string_view>

#include "graphics/gdi.h"

namespace forms {

struct Font {
    std::string Name = "MS Sans Serif";
    float Size = 8.25f;  // points
    int Weight = 400;
    int Charset = 0;
    bool Italic = false, Underline = false, Strikethrough = false;
};

// The font's em height in pixels on this system's 96 dots per inch.
int FontPixelSize(const Font& font);

// Measures a line of UTF-8 text; false when the font cannot be found.
bool MeasureText(const Font& font, std::string_view text, int* width, int* height);
// Draws a line of UTF-8 text with its top left corner at (x, y), blended
// over the 32 bpp pixels of `target` inside `clip`.
void DrawText(const gdi::BitmapView& target, const RECT& clip, const Font& font, std::string_view text, COLORREF color,
              int x, int y);

// The file fontconfig chooses for the font (empty when none).
std::string FontFile(const Font& font);

}  // namespace forms
