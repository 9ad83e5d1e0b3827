// Makes the program's embedded resources: the animation (a GIF89a written
// with giflib), the picture (a 24 bpp BMP), the icon (an ICO with three
// images), and a C++ source that carries all three as byte arrays.
//
// Usage: zarnic_mkres <output directory>
// The output depends on nothing but this program, so every build makes the
// same bytes.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- The animation ----------------------------------------------------------

constexpr int kGifSize = 500;
constexpr int kFrameCount = 15;
constexpr int kDelayCs = 3;
constexpr int kTransparentIndex = 9;  // declared transparent, never drawn with
// The global table: nine greys in this order, then seven black entries.
constexpr std::array<uint8_t, 9> kGreys = {158, 116, 78, 18, 44, 197, 228, 0, 255};

// Table indices of the greys from darkest to lightest.
std::array<uint8_t, 9> IndicesByLevel() {
    std::array<uint8_t, 9> order{};
    for (int i = 0; i < 9; ++i) order[i] = static_cast<uint8_t>(i);
    std::sort(order.begin(), order.end(), [](uint8_t a, uint8_t b) { return kGreys[a] < kGreys[b]; });
    return order;
}

// A three-armed logarithmic spiral that turns inwards. The phase of every
// pixel moves by one fifteenth of a period per frame, so frame 15 leads back
// into frame 1 without a seam; the levels rise and fall in a triangle, so no
// band jumps from black to white. The hub is a white disc where the arms
// would be finer than a few pixels.
std::vector<uint8_t> SpiralFrame(int frame) {
    static const std::array<uint8_t, 9> byLevel = IndicesByLevel();
    constexpr double kArms = 3.0, kTwist = 2.2, kHub = 30.0, c = (kGifSize - 1) / 2.0;
    std::vector<uint8_t> px(static_cast<size_t>(kGifSize) * kGifSize);
    for (int y = 0; y < kGifSize; ++y) {
        for (int x = 0; x < kGifSize; ++x) {
            double dx = x - c, dy = y - c, r = std::hypot(dx, dy);
            uint8_t index = byLevel[8];
            if (r > kHub) {
                double turn = std::atan2(dy, dx) / (2 * std::numbers::pi);
                double phase = kArms * turn + kTwist * std::log(r / kHub) + static_cast<double>(frame) / kFrameCount;
                phase -= std::floor(phase);
                double tri = 1.0 - std::fabs(2.0 * phase - 1.0);  // 0 .. 1 .. 0
                index = byLevel[static_cast<int>(std::lround(tri * 8.0))];
            }
            px[static_cast<size_t>(y) * kGifSize + x] = index;
        }
    }
    return px;
}

int WriteToBytes(GifFileType* gif, const GifByteType* data, int len) {
    static_cast<Bytes*>(gif->UserData)->insert(static_cast<Bytes*>(gif->UserData)->end(), data, data + len);
    return len;
}

void Check(int rc, const char* what) {
    if (rc != GIF_OK) throw std::runtime_error(std::string("giflib failed: ") + what);
}

Bytes MakeGif() {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToBytes, &error);
    if (!gif) throw std::runtime_error("EGifOpen failed");
    EGifSetGifVersion(gif, true);

    GifColorType colors[16] = {};
    for (size_t i = 0; i < kGreys.size(); ++i) colors[i] = {kGreys[i], kGreys[i], kGreys[i]};
    ColorMapObject* table = GifMakeMapObject(16, colors);
    if (!table) throw std::runtime_error("GifMakeMapObject failed");
    // Colour resolution 4 bits with a 16-entry table: packed byte 0xB3.
    int rc = EGifPutScreenDesc(gif, kGifSize, kGifSize, 4, kTransparentIndex, table);
    GifFreeMapObject(table);
    Check(rc, "screen descriptor");

    const uint8_t netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const uint8_t loopForever[] = {1, 0, 0};
    Check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), "application extension");
    Check(EGifPutExtensionBlock(gif, sizeof netscape, netscape), "application identifier");
    Check(EGifPutExtensionBlock(gif, sizeof loopForever, loopForever), "loop count");
    Check(EGifPutExtensionTrailer(gif), "application trailer");

    for (int f = 0; f < kFrameCount; ++f) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.DelayTime = kDelayCs;
        gcb.TransparentColor = kTransparentIndex;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        Check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), "graphic control extension");
        Check(EGifPutImageDesc(gif, 0, 0, kGifSize, kGifSize, false, nullptr), "image descriptor");
        std::vector<uint8_t> px = SpiralFrame(f);
        for (int y = 0; y < kGifSize; ++y)
            Check(EGifPutLine(gif, px.data() + static_cast<size_t>(y) * kGifSize, kGifSize), "image data");
    }
    if (EGifCloseFile(gif, &error) != GIF_OK) throw std::runtime_error("EGifCloseFile failed");
    out.push_back(0);  // the stored array carries one byte after the trailer
    return out;
}

// ---- The picture ------------------------------------------------------------

void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A bottom-up BITMAPINFOHEADER at `at` (the fields every image here shares).
void PutInfoHeader(Bytes& b, size_t at, int width, int height, int bpp, uint32_t imageBytes, uint32_t colors) {
    Put32(b, at, 40);
    Put32(b, at + 4, static_cast<uint32_t>(width));
    Put32(b, at + 8, static_cast<uint32_t>(height));
    Put16(b, at + 12, 1);
    Put16(b, at + 14, static_cast<uint16_t>(bpp));
    Put32(b, at + 16, 0);  // BI_RGB
    Put32(b, at + 20, imageBytes);
    Put32(b, at + 24, 0);
    Put32(b, at + 28, 0);
    Put32(b, at + 32, colors);
    Put32(b, at + 36, 0);
}

struct Rgb {
    double r, g, b;
};
Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Integer hash for the stars: the same sky on every build.
uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Dusk over a range of hills mirrored in a lake, a low moon and a few stars.
Rgb PicturePixel(int x, int y, int w, int h) {
    const double horizon = h * 0.62;
    const Rgb zenith{18, 22, 64}, glow{236, 146, 92}, hill{28, 24, 44}, far{74, 58, 96};
    auto ridge = [&](double xx, double base, double amp, double k) {
        return base - amp * (0.55 * std::sin(xx * k) + 0.3 * std::sin(xx * k * 2.7 + 1.3) +
                             0.15 * std::sin(xx * k * 6.1 + 0.4));
    };
    auto sky = [&](double xx, double yy) {
        Rgb c = Mix(zenith, glow, std::pow(std::clamp(yy / horizon, 0.0, 1.0), 1.8));
        double mx = w * 0.7, my = horizon * 0.38, d = std::hypot(xx - mx, yy - my);
        if (d < 26) return Rgb{246, 240, 214};
        c = Mix(c, Rgb{250, 236, 200}, 0.35 * std::exp(-(d - 26) / 40.0));
        uint32_t s = Hash(static_cast<uint32_t>(yy) * 7919U + static_cast<uint32_t>(xx));
        if (yy < horizon * 0.6 && s % 997 == 0) c = Mix(c, Rgb{255, 255, 255}, 0.8);
        return c;
    };
    auto land = [&](double xx, double yy) -> const Rgb* {
        static const Rgb farC = far, hillC = hill;
        if (yy > ridge(xx, horizon, 70, 0.021)) return &hillC;
        if (yy > ridge(xx + 140, horizon - 30, 55, 0.013)) return &farC;
        return nullptr;
    };
    double fx = x, fy = y;
    if (fy < horizon) {
        const Rgb* l = land(fx, fy);
        return l ? *l : sky(fx, fy);
    }
    // The lake: the scene above, mirrored, darkened and rippled.
    double depth = fy - horizon, my = horizon - depth - 1 + 2.0 * std::sin(fy * 0.9 + fx * 0.05);
    const Rgb* l = land(fx, my);
    Rgb c = l ? *l : sky(fx, std::max(0.0, my));
    return Mix(c, Rgb{10, 14, 30}, 0.35 + 0.4 * depth / (h - horizon));
}

Bytes MakeBmp() {
    constexpr int w = 711, h = 361, bpp = 24;
    constexpr int stride = (w * 3 + 3) / 4 * 4;  // 2,136
    constexpr uint32_t imageBytes = stride * h, fileBytes = 54 + imageBytes;
    Bytes b(fileBytes, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, fileBytes);
    Put32(b, 10, 54);
    PutInfoHeader(b, 14, w, h, bpp, imageBytes, 0);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.data() + 54 + static_cast<size_t>(h - 1 - y) * stride;  // bottom-up
        for (int x = 0; x < w; ++x) {
            Rgb c = PicturePixel(x, y, w, h);
            auto level = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
            row[3 * x] = level(c.b);
            row[3 * x + 1] = level(c.g);
            row[3 * x + 2] = level(c.r);
        }
    }
    return b;
}

// ---- The icon ---------------------------------------------------------------

// One icon image: width x width pixels of `bpp` bits through `palette`
// (0x00RRGGBB), with an AND mask that makes the corners transparent.
struct IconImage {
    int width, bpp;
    std::vector<uint32_t> palette;
    Bytes dib;
};

// A disc of rings: the animation's spiral in miniature. `level` picks a
// palette index for a ring number; outside the disc the mask is set.
IconImage MakeIconImage(int width, int bpp, const std::vector<uint32_t>& palette, int (*level)(int ring)) {
    const int xorStride = (width * bpp + 31) / 32 * 4, andStride = (width + 31) / 32 * 4;
    const uint32_t imageBytes = static_cast<uint32_t>((xorStride + andStride) * width);
    IconImage img{width, bpp, palette, Bytes(40 + palette.size() * 4 + imageBytes, 0)};
    PutInfoHeader(img.dib, 0, width, 2 * width, bpp, imageBytes, 0);  // height counts both masks
    for (size_t i = 0; i < palette.size(); ++i) Put32(img.dib, 40 + 4 * i, palette[i]);
    uint8_t* xorBits = img.dib.data() + 40 + palette.size() * 4;
    uint8_t* andBits = xorBits + static_cast<size_t>(xorStride) * width;
    const double c = (width - 1) / 2.0;
    for (int y = 0; y < width; ++y) {
        int row = width - 1 - y;  // bottom-up
        for (int x = 0; x < width; ++x) {
            double dx = x - c, dy = y - c, r = std::hypot(dx, dy) / (width / 2.0);
            if (r > 1.0) {
                andBits[row * andStride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                continue;
            }
            double turn = std::atan2(dy, dx) / (2 * std::numbers::pi);
            int ring = static_cast<int>(std::floor((r * 2.0 + turn) * 8.0)) & 7;
            int index = r < 0.18 ? level(-1) : level(ring);
            if (bpp == 1)
                xorBits[row * xorStride + x / 8] |= static_cast<uint8_t>(index ? 0x80 >> (x % 8) : 0);
            else
                xorBits[row * xorStride + x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
        }
    }
    return img;
}

Bytes MakeIco() {
    std::vector<uint32_t> mono = {0x000000, 0xFFFFFF};
    std::vector<uint32_t> greys(16, 0);
    for (size_t i = 0; i < kGreys.size(); ++i) greys[i] = kGreys[i] * 0x010101U;
    // Two turns of a spiral shading from black to white (indices of kGreys),
    // a white hub.
    static constexpr int kRingGreys[8] = {7, 3, 4, 2, 1, 0, 5, 6};
    std::vector<IconImage> images = {
        MakeIconImage(32, 1, mono, [](int ring) { return ring < 0 || ring >= 4 ? 1 : 0; }),
        MakeIconImage(32, 4, greys, [](int ring) { return ring < 0 ? 8 : kRingGreys[ring]; }),
        MakeIconImage(16, 4, greys, [](int ring) { return ring < 0 ? 8 : kRingGreys[ring]; }),
    };
    Bytes ico(6 + 16 * images.size(), 0);
    Put16(ico, 2, 1);  // type: icon
    Put16(ico, 4, static_cast<uint16_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        const IconImage& img = images[i];
        size_t e = 6 + 16 * i;
        ico[e] = static_cast<uint8_t>(img.width);
        ico[e + 1] = static_cast<uint8_t>(img.width);
        ico[e + 2] = static_cast<uint8_t>(1 << img.bpp);  // colour count
        Put16(ico, e + 4, 1);                             // planes
        Put16(ico, e + 6, static_cast<uint16_t>(img.bpp));
        Put32(ico, e + 8, static_cast<uint32_t>(img.dib.size()));
        Put32(ico, e + 12, static_cast<uint32_t>(ico.size()));
        ico.insert(ico.end(), img.dib.begin(), img.dib.end());
    }
    return ico;
}

// ---- Output -----------------------------------------------------------------

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

void AppendArray(std::string& src, const char* name, const Bytes& data) {
    src += "const std::uint8_t " + std::string(name) + "[" + std::to_string(data.size()) + "] = {";
    char num[8];
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 32 == 0) src += "\n";
        std::snprintf(num, sizeof num, "%u,", data[i]);
        src += num;
    }
    src += "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    try {
        const std::string dir = argv[1];
        const Bytes gif = MakeGif(), bmp = MakeBmp(), ico = MakeIco();
        WriteFile(dir + "/Zarnic.gif", std::string(gif.begin(), gif.end()));
        WriteFile(dir + "/Image1.bmp", std::string(bmp.begin(), bmp.end()));
        WriteFile(dir + "/Zarnic.ico", std::string(ico.begin(), ico.end()));
        std::string src =
            "// Made by zarnic_mkres; do not edit.\n#include \"resources/resources.h\"\n\n"
            "namespace resources {\nnamespace {\n\n";
        AppendArray(src, "kAnimationGif", gif);
        AppendArray(src, "kPictureBmp", bmp);
        AppendArray(src, "kIconIco", ico);
        src +=
            "\n}  // namespace\n\n"
            "std::span<const uint8_t> AnimationGif() { return kAnimationGif; }\n"
            "std::span<const uint8_t> PictureBmp() { return kPictureBmp; }\n"
            "std::span<const uint8_t> IconIco() { return kIconIco; }\n\n"
            "}  // namespace resources\n";
        WriteFile(dir + "/resources_data.cpp", src);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarnic_mkres: %s\n", e.what());
        return 1;
    }
    return 0;
}
