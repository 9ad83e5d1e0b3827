// zarnic-framedump: paints every frame of a GIF through a real ucAniGIF on
// the headless host and writes the frames as PNG files, with the frame table
// as JSON, so that the control can be checked against other renderers.
//
// The control is loaded at run time with DelayAnimation 0, so every frame is
// decoded during the load. The load arms the animation timer, but no message
// loop runs here, so it never ticks: frame 1, current after the load, is
// painted by a host repaint, and each ActionStep (the first one kills the
// timer) makes the next frame current and paints it, as a tick does.
#include <png.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/testhost.h"
#include "support/inspector.h"  // read-only: the frame table for frames.json
#include "ucAniGIF.h"

namespace {

constexpr const char* kUsage =
    "usage: zarnic-framedump [options] IN.gif OUTDIR\n"
    "  Paints each frame of IN.gif through the control and writes OUTDIR/frames.json\n"
    "  and OUTDIR/frame-001.png, frame-002.png, ...\n"
    "options:\n"
    "  --size WxH          control inner size in pixels (default: the image size)\n"
    "  --stretch N         Stretch mode 0..4 (default 1, StretchFit)\n"
    "  --autosize          AutoSize on\n"
    "  --mirror N          Mirrored 0..3\n"
    "  --offset X,Y        OffsetX and OffsetY in pixels\n"
    "  --backstyle N       BackStyle 0 or 1\n"
    "  --backcolor 0xRRGGBB  background colour\n"
    "  --composed          RGBA at image size: the composed frame, alpha 0 where it is\n"
    "                      transparent (takes --mirror only)\n"
    "  --export            also OUTDIR/export-001.gif, ...: the frame as reading\n"
    "                      AnimatedGIF exports it\n"
    "exit status: 0 written, 1 the load or a write failed, 2 bad usage\n";

struct Options {
    std::string input, outDir;
    int width = 0, height = 0;  // 0: the image size
    int stretch = -1;           // -1: the control's default
    bool autoSize = false;
    int mirror = 0;
    int offsetX = 0, offsetY = 0;
    int backStyle = 0;
    long backColor = -1;        // 0xRRGGBB, -1: the host's default
    bool composed = false;
    bool exportFrames = false;  // --export
    bool painting = false;      // some option that only a painted surface honours
};

bool ParseInt(std::string_view text, int& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end;
}

bool ParsePair(std::string_view text, char separator, int& a, int& b) {
    const size_t at = text.find(separator);
    return at != std::string_view::npos && ParseInt(text.substr(0, at), a) && ParseInt(text.substr(at + 1), b);
}

bool ParseArgs(int argc, char** argv, Options& o) {
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string_view& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string_view v;
        if (arg == "--composed") {
            o.composed = true;
        } else if (arg == "--export") {
            o.exportFrames = true;
        } else if (arg == "--autosize") {
            o.autoSize = o.painting = true;
        } else if (arg == "--size") {
            if (!value(v) || !ParsePair(v, 'x', o.width, o.height) || o.width < 1 || o.height < 1) return false;
            o.painting = true;
        } else if (arg == "--stretch") {
            if (!value(v) || !ParseInt(v, o.stretch) || o.stretch < 0 || o.stretch > 4) return false;
            o.painting = true;
        } else if (arg == "--mirror") {
            if (!value(v) || !ParseInt(v, o.mirror) || o.mirror < 0 || o.mirror > 3) return false;
        } else if (arg == "--offset") {
            if (!value(v) || !ParsePair(v, ',', o.offsetX, o.offsetY)) return false;
            o.painting = true;
        } else if (arg == "--backstyle") {
            if (!value(v) || !ParseInt(v, o.backStyle) || o.backStyle < 0 || o.backStyle > 1) return false;
            o.painting = true;
        } else if (arg == "--backcolor") {
            if (!value(v) || v.size() != 8 || v.substr(0, 2) != "0x") return false;
            const char* end = v.data() + v.size();
            auto [p, ec] = std::from_chars(v.data() + 2, end, o.backColor, 16);
            if (ec != std::errc() || p != end) return false;
            o.painting = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2 || (o.composed && o.painting)) return false;
    o.input = positional[0];
    o.outDir = positional[1];
    return true;
}

bool WritePng(const std::string& path, int width, int height, bool alpha, const std::vector<uint8_t>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const bool ok = png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
    if (!ok) std::fprintf(stderr, "zarnic-framedump: %s: %s\n", path.c_str(), image.message);
    png_image_free(&image);
    return ok;
}

bool WriteJson(const std::string& path, ucAniGIF& gif, ucAniGIFInspector& in) {
    const int32_t n = gif.FrameCount();
    std::ofstream out(path);
    out << "{\n  \"frameCount\": " << n << ",\n  \"loopCount\": " << (n ? gif.Loops() : 0)
        << ",\n  \"width\": " << (n ? in.GifInfo().Width : 0) << ",\n  \"height\": " << (n ? in.GifInfo().Height : 0)
        << ",\n  \"frames\": [";
    for (int32_t i = 1; i <= n; ++i) {
        const GifFrame& f = in.Frames()(i);
        out << (i > 1 ? "," : "") << "\n    {\"left\": " << f.Left << ", \"top\": " << f.Top
            << ", \"width\": " << f.Width << ", \"height\": " << f.Height << ", \"delayMs\": " << f.DelayMs
            << ", \"disposal\": " << int(f.Disposal) << ", \"transparent\": " << (f.Transparent ? "true" : "false")
            << ", \"transIndex\": " << int(f.TransIndex) << ", \"tableIndex\": " << f.TableIndex << "}";
    }
    out << (n ? "\n  ]\n}\n" : "]\n}\n");
    out.close();
    if (!out) std::fprintf(stderr, "zarnic-framedump: %s: cannot write\n", path.c_str());
    return static_cast<bool>(out);
}

// The bytes of the picture that reading AnimatedGIF gives for the current
// frame, as OUTDIR/export-NNN.gif.
bool WriteExport(const std::string& dir, ucAniGIF& gif, int32_t frame) {
    char name[32];
    std::snprintf(name, sizeof name, "export-%03d.gif", static_cast<int>(frame));
    const picture::PictureRef picture = gif.AnimatedGIF();
    if (!picture) {
        std::fprintf(stderr, "zarnic-framedump: frame %d: AnimatedGIF gave no picture\n", static_cast<int>(frame));
        return false;
    }
    const std::vector<uint8_t>& bytes = picture->FileBytes();
    std::ofstream out(dir + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "zarnic-framedump: %s%s: cannot write\n", dir.c_str(), name);
    return static_cast<bool>(out);
}

// A colour that no paint can put on the surface: none of the GIF's table
// entries, nor black, white or a colour of the identity table the strip may
// still hold past a shorter table. Where it survives a paint, nothing
// opaque was drawn.
uint32_t KeyColour(ucAniGIFInspector& in) {
    std::unordered_set<uint32_t> used{0x000000, 0xFFFFFF};
    for (uint32_t i = 0; i < 256; ++i) used.insert(i);
    auto& tables = in.ColorTables().Tables;
    if (!tables.IsEmpty())
        for (int32_t t = tables.LBound(2); t <= tables.UBound(2); ++t)
            for (int32_t e = 0; e < 256; ++e) used.insert(tables(e, t) & 0xFFFFFF);
    uint32_t key = 0xFF00FF;
    while (used.count(key)) key = (key * 1103515245u + 12345u) & 0xFFFFFF;
    return key;
}

int Run(const Options& o) {
    std::error_code ec;
    std::filesystem::create_directories(o.outDir, ec);
    if (ec) {
        std::fprintf(stderr, "zarnic-framedump: %s: %s\n", o.outDir.c_str(), ec.message().c_str());
        return 1;
    }
    const std::string dir = o.outDir + "/";

    host::TestHost host(o.width ? o.width : 1, o.height ? o.height : 1);
    host.SetMode(host::TestHost::Mode::RunTime);
    ucAniGIF& gif = host.Create<ucAniGIF>();
    ucAniGIFInspector in(gif);

    // Settings first, as a container would set them; they act at the load.
    gif.DelayAnimation(0);
    if (o.composed) {
        gif.Stretch(ucAniGIF::StretchNone);
    } else if (o.stretch >= 0) {
        gif.Stretch(o.stretch);
    }
    if (o.autoSize) gif.AutoSize(vb::True);
    gif.Mirrored(o.mirror);
    gif.OffsetX(o.offsetX);
    gif.OffsetY(o.offsetY);
    gif.BackStyle(o.backStyle);
    if (o.backColor >= 0) {
        const auto c = static_cast<uint32_t>(o.backColor);
        gif.BackColor(static_cast<int32_t>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF)));  // to 0x00BBGGRR
    }

    const bool loaded = gif.LoadAnimatedGIF_File(o.input) != vb::False && gif.FrameCount() > 0;
    if (!WriteJson(dir + "frames.json", gif, in)) return 1;
    if (!loaded) {
        std::fprintf(stderr, "zarnic-framedump: %s: not loaded\n", o.input.c_str());
        return 1;
    }
    // The container's size, unless AutoSize or StretchActual asked for another.
    if (o.composed || !o.width) host.ResizeTo(in.GifInfo().Width, in.GifInfo().Height);

    const uint32_t under = o.composed ? KeyColour(in) : 0x000000;
    const int32_t n = gif.FrameCount();
    for (int32_t i = 1; i <= n; ++i) {
        host.Fill(under);
        if (i == 1)
            host.Paint();
        else
            gif.Action(ucAniGIF::ActionStep);
        const gdi::BitmapView surface = host.Surface();
        if (!surface.bits) {
            std::fprintf(stderr, "zarnic-framedump: the control has no area\n");
            return 1;
        }
        const int channels = o.composed ? 4 : 3;
        std::vector<uint8_t> pixels(static_cast<size_t>(surface.width) * surface.height * channels);
        uint8_t* p = pixels.data();
        for (int y = 0; y < surface.height; ++y) {
            const uint8_t* row = surface.Row(y);
            for (int x = 0; x < surface.width; ++x, p += channels) {
                uint32_t v;
                std::memcpy(&v, row + 4 * x, 4);
                v &= 0xFFFFFF;
                const bool clear = o.composed && v == under;
                p[0] = clear ? 0 : static_cast<uint8_t>(v >> 16);
                p[1] = clear ? 0 : static_cast<uint8_t>(v >> 8);
                p[2] = clear ? 0 : static_cast<uint8_t>(v);
                if (o.composed) p[3] = clear ? 0 : 255;
            }
        }
        char name[32];
        std::snprintf(name, sizeof name, "frame-%03d.png", static_cast<int>(i));
        if (!WritePng(dir + name, surface.width, surface.height, o.composed, pixels)) return 1;
        if (o.exportFrames && !WriteExport(dir, gif, i)) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarnic-framedump: %s\n", e.what());
        return 1;
    }
}
