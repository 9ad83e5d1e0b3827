/*
 * Measures and draws single lines of text. A Font is turned into a file path through a fontconfig
 * match on family, weight, slant and scalability. That file is opened with SDL_ttf once per
 * distinct key and kept in a process-wide cache, and both MeasureText and DrawText go through this
 * cache. DrawText renders the line with per-pixel alpha, then blends it over a 32 bpp bitmap
 * inside the clip.
 */
#include "forms/text.h"

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace forms {
namespace {

// Holds every field that changes which file is chosen or how it is opened and styled; the
// defaulted comparison orders keys for the map.
struct FontKey {
    std::string name;
    int pixels, weight;
    bool italic, underline, strike;
    auto operator<=>(const FontKey&) const = default;
};

// Open fonts, kept for the life of the process (labels redraw every second).
class FontCache {
public:
    // Null entries are misses, so they have nothing to close; TTF_Quit runs only when this cache
    // started SDL_ttf.
    ~FontCache() {
        for (auto& [key, font] : fonts_)
            if (font) TTF_CloseFont(font);
        if (ownsTtf_) TTF_Quit();
    }

    TTF_Font* Get(const Font& font) {
        // Arial at 19.8 points keys as lround(19.8 * 96 / 72) = 26 pixels.
        FontKey key{font.Name, FontPixelSize(font), font.Weight, font.Italic, font.Underline, font.Strikethrough};
        auto it = fonts_.find(key);
        if (it != fonts_.end()) return it->second;
        TTF_Font* opened = Open(font, key.pixels);
        fonts_.emplace(key, opened);  // a miss is remembered too
        return opened;
    }

private:
    TTF_Font* Open(const Font& font, int pixels) {
        // SDL_ttf is started lazily at the first open; if TTF_Init fails, the null result is
        // cached under this key like any other miss.
        if (!TTF_WasInit()) {
            if (TTF_Init() != 0) return nullptr;
            ownsTtf_ = true;
        }
        std::string file = FontFile(font);
        if (file.empty()) return nullptr;
        // At 72 dots per inch a point is a pixel: the size given is the em.
        TTF_Font* f = TTF_OpenFontDPI(file.c_str(), pixels, 72, 72);
        if (!f) return nullptr;
        // Only underline and strikethrough are set as styles; weight and italic come from the file
        // fontconfig picked.
        int style = TTF_STYLE_NORMAL;
        if (font.Underline) style |= TTF_STYLE_UNDERLINE;
        if (font.Strikethrough) style |= TTF_STYLE_STRIKETHROUGH;
        TTF_SetFontStyle(f, style);
        return f;
    }

    std::map<FontKey, TTF_Font*> fonts_;
    bool ownsTtf_ = false;
};

FontCache& Fonts() {
    static FontCache cache;
    return cache;
}

// Fontconfig for the life of the process, handed back at exit (its own
// start-up allocations are otherwise left unreachable).
struct Fontconfig {
    // Set by the first call to FontFile; while it is false, FontFile gives an empty path.
    bool ready = FcInit() == FcTrue;
    ~Fontconfig() {
        if (ready) FcFini();
    }
};

}  // namespace

// The default 8.25 points gives 8.25 * 96 / 72 = 11 pixels; the max keeps a zero or tiny size at 1
// pixel.
int FontPixelSize(const Font& font) { return std::max(1, static_cast<int>(std::lround(font.Size * 96.0 / 72.0))); }

std::string FontFile(const Font& font) {
    static Fontconfig fontconfig;
    if (!fontconfig.ready) return {};
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return {};
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(font.Name.c_str()));
    // Clamped to OpenType's 1..1000 range, then converted to fontconfig's weight scale.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(font.Weight, 1, 1000)));
    FcPatternAddInteger(pattern, FC_SLANT, font.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // The configuration's substitutions run first, then defaults fill unset fields, before
    // matching.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string file;
    FcChar8* path = nullptr;
    // The path belongs to match, so it is copied before match is destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
        file = reinterpret_cast<const char*>(path);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

bool MeasureText(const Font& font, std::string_view text, int* width, int* height) {
    TTF_Font* f = Fonts().Get(font);
    *width = *height = 0;
    if (!f) return false;
    std::string s(text);
    // An empty line measures 0 wide and one line skip high.
    if (s.empty()) {
        *height = TTF_FontLineSkip(f);
        return true;
    }
    return TTF_SizeUTF8(f, s.c_str(), width, height) == 0;
}

void DrawText(const gdi::BitmapView& target, const RECT& clip, const Font& font, std::string_view text, COLORREF color,
              int x, int y) {
    if (text.empty() || !target.bits || target.bpp != 32) return;
    TTF_Font* f = Fonts().Get(font);
    if (!f) return;
    std::string s(text);
    const SDL_Color fg{GetRValue(color), GetGValue(color), GetBValue(color), 255};
    SDL_Surface* glyphs = TTF_RenderUTF8_Blended(f, s.c_str(), fg);
    if (!glyphs) return;
    // Conversion happens only when needed; it ensures alpha sits in the top byte, followed by red,
    // green and blue.
    SDL_Surface* argb = glyphs->format->format == SDL_PIXELFORMAT_ARGB8888
                            ? glyphs
                            : SDL_ConvertSurfaceFormat(glyphs, SDL_PIXELFORMAT_ARGB8888, 0);
    if (argb && SDL_LockSurface(argb) == 0) {
        // Clip, pen position and target bounds intersect: with clip {0,0,100,50}, x = 90, a
        // 30-pixel-wide line and a 200-pixel target, columns 90..99 are drawn from source columns
        // 0..9.
        const int left = std::max({static_cast<int>(clip.left), x, 0});
        const int top = std::max({static_cast<int>(clip.top), y, 0});
        const int right = std::min({static_cast<int>(clip.right), x + argb->w, target.width});
        const int bottom = std::min({static_cast<int>(clip.bottom), y + argb->h, target.height});
        for (int row = top; row < bottom; ++row) {
            const auto* src = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) +
                                                                static_cast<ptrdiff_t>(row - y) * argb->pitch);
            auto* dst = reinterpret_cast<uint32_t*>(target.Row(row));
            for (int col = left; col < right; ++col) {
                const uint32_t s32 = src[col - x], a = s32 >> 24;
                // Fully transparent pixels leave the destination as it is.
                if (a == 0) continue;
                const uint32_t d = dst[col];
                // Rounds to nearest: a = 128, sc = 255, dc = 0 gives (32640 + 127) / 255 = 128.
                auto mix = [a](uint32_t sc, uint32_t dc) { return (sc * a + dc * (255 - a) + 127) / 255; };
                dst[col] = (mix((s32 >> 16) & 0xFF, (d >> 16) & 0xFF) << 16) |
                           (mix((s32 >> 8) & 0xFF, (d >> 8) & 0xFF) << 8) | mix(s32 & 0xFF, d & 0xFF);
            }
        }
        SDL_UnlockSurface(argb);
    }
    // A converted copy is freed on its own; the rendered glyphs are freed in every case.
    if (argb && argb != glyphs) SDL_FreeSurface(argb);
    SDL_FreeSurface(glyphs);
}

}  // namespace forms
