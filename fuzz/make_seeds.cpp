// Writes the seed corpora of the fuzz targets:
//   OUT/control  GIF streams: test fixtures (giflib's encoder) and hostile streams
//   OUT/picture  the same GIFs and BMP files of every bit depth the loader reads
//   OUT/propbag  property bags as a control writes them, holding those GIFs
// The output depends on nothing but this program, so the committed seeds can
// be written again at any time: make_seeds fuzz/seeds
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "host/propertybag.h"
#include "host/testhost.h"
#include "support/gif_fixtures.h"
#include "support/hostile_gifs.h"
#include "ucAniGIF.h"

namespace fs = std::filesystem;
using fixtures::Bytes;

namespace {

void Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

fixtures::FrameSpec Frame(int left, int top, int w, int h, int colors, int salt) {
    fixtures::FrameSpec f;
    f.left = left;
    f.top = top;
    f.width = w;
    f.height = h;
    f.pixels = fixtures::Pattern(w, h, colors, salt);
    return f;
}

// The kinds of GIF the tests build: one frame, animations with every
// disposal method, transparency, local tables, interlacing, offsets, loop
// counts and the older signature.
std::vector<std::pair<std::string, Bytes>> FixtureGifs() {
    std::vector<std::pair<std::string, Bytes>> gifs;
    {
        fixtures::GifSpec s;
        s.globalTable = fixtures::RampTable(4);
        s.frames.push_back(Frame(0, 0, 8, 6, 4, 1));
        gifs.emplace_back("one-frame.gif", fixtures::EncodeGif(s));
        s.gif89 = false;
        s.frames[0].gce = false;
        gifs.emplace_back("gif87a.gif", fixtures::EncodeGif(s));
    }
    for (int disposal = 0; disposal <= 3; ++disposal) {
        fixtures::GifSpec s;
        s.globalTable = fixtures::RampTable(16);
        s.loopCount = disposal;
        for (int i = 0; i < 4; ++i) {
            fixtures::FrameSpec f = Frame(i, i / 2, 10 - i, 7 - i, 16, i + disposal);
            f.disposal = disposal;
            f.delayCs = 3 + i;
            f.transIndex = (i % 2) ? 5 : -1;
            s.frames.push_back(f);
        }
        gifs.emplace_back("disposal-" + std::to_string(disposal) + ".gif", fixtures::EncodeGif(s));
    }
    {
        fixtures::GifSpec s;  // local tables only, one of them interlaced
        for (int i = 0; i < 3; ++i) {
            fixtures::FrameSpec f = Frame(0, 0, 9, 11, 8, i);
            f.localTable = fixtures::RampTable(8, static_cast<uint32_t>(i));
            f.interlace = i == 1;
            f.disposal = 1;
            s.frames.push_back(f);
        }
        gifs.emplace_back("local-tables.gif", fixtures::EncodeGif(s));
    }
    {
        fixtures::GifSpec s;  // small frames placed inside a larger screen
        s.screenWidth = 40;
        s.screenHeight = 30;
        s.globalTable = fixtures::RampTable(256);
        s.loopCount = 65535;
        for (int i = 0; i < 6; ++i) {
            fixtures::FrameSpec f = Frame(5 * i, 3 * i, 12, 9, 256, i);
            f.disposal = 2 + (i % 2);
            f.transIndex = 0;
            s.frames.push_back(f);
        }
        gifs.emplace_back("offsets.gif", fixtures::EncodeGif(s));
    }
    {
        fixtures::GifSpec s;  // many small frames, disposal 2 throughout
        s.globalTable = fixtures::RampTable(2);
        for (int i = 0; i < 40; ++i) {
            fixtures::FrameSpec f = Frame(0, 0, 3, 2, 2, i);
            f.disposal = 2;
            s.frames.push_back(f);
        }
        gifs.emplace_back("many-frames.gif", fixtures::EncodeGif(s));
    }
    return gifs;
}

std::vector<std::pair<std::string, Bytes>> HostileGifs() {
    return {
        {"hostile-giant-frame.gif", hostile::GiantFrame()},
        {"hostile-wide-run.gif", hostile::FrameRun(24, 0xFFFF, 1)},
        {"hostile-frame-run.gif", hostile::FrameRun(200, 3, 2)},
        {"hostile-endless-code-table.gif", hostile::EndlessCodeTable(80, 80, 5000)},
        {"hostile-data-past-size.gif", hostile::DataPastDeclaredSize(200)},
        {"hostile-frame-past-screen.gif", hostile::FramePastTheScreen(60000, 3)},
        {"hostile-global-table-cut.gif", hostile::TruncatedGlobalTable(100)},
        {"hostile-local-table-cut.gif", hostile::TruncatedLocalTable(300)},
        {"hostile-netscape-length-0.gif", hostile::NetscapeLengthZero()},
        {"hostile-empty-app-identifier.gif", hostile::EmptyApplicationIdentifier()},
    };
}

// An uncompressed BMP of w x h at `bpp` (1, 4, 8, 24, 32), bottom-up or top-down.
Bytes Bmp(int w, int h, int bpp, bool topDown) {
    const int colours = bpp <= 8 ? 1 << bpp : 0;
    const int stride = (w * bpp + 31) / 32 * 4;
    const uint32_t offBits = 54 + 4 * colours, size = offBits + stride * h;
    Bytes b(size, 0);
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, size, 4);
    put(10, offBits, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(w), 4);
    put(22, static_cast<uint32_t>(topDown ? -h : h), 4);
    put(26, 1, 2);
    put(28, static_cast<uint32_t>(bpp), 2);
    for (int i = 0; i < colours; ++i) put(54 + 4 * i, (i * 0x3F1D27u) & 0xFFFFFF, 4);
    for (uint32_t i = offBits; i < size; ++i) b[i] = static_cast<uint8_t>(i * 13);
    return b;
}

// The bag a control writes: at design time it keeps the GIF bytes, which
// go to the bag with its other settings.
Bytes BagOf(const Bytes& gif, int variant) {
    fuzz::Scope scope;
    Bytes contents;
    {
        host::TestHost host(32, 24);
        host.SetMode(host::TestHost::Mode::DesignTime);
        ucAniGIF& c = host.Create<ucAniGIF>();
        kernel::SafeArray<uint8_t> bytes({{0, static_cast<LONG>(gif.size()) - 1}});
        std::copy(gif.begin(), gif.end(), bytes.data());
        c.LoadAnimatedGIF_Array(bytes.get());
        c.MinFrameDelay(10 + 7 * variant);
        c.Stretch(variant % 5);
        c.Mirrored(variant % 4);
        c.DelayAnimation(variant % 2);
        c.OffsetX(variant - 2);
        c.OffsetY(3 - variant);
        c.BackStyle(variant % 2);
        c.SteppedDelay(variant % 3 == 0 ? 0 : 40);
        if (variant % 3 == 1) c.Loops(3);
        if (variant == 2) {
            const Bytes icon = Bmp(4, 4, 4, false);
            c.MouseIcon(picture::PictureRef(picture::LoadPictureFromBytes(icon.data(), icon.size())));
            c.MousePointer(99);
        }
        PropertyBag bag;
        c.UserControl_WriteProperties(bag);
        const vb::ByteArray raw = bag.Contents();
        contents.assign(raw.data(), raw.data() + raw.Count());
    }
    return contents;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    const fs::path out = argv[1];
    for (const char* dir : {"control", "picture", "propbag"}) fs::create_directories(out / dir);

    auto gifs = FixtureGifs();
    for (auto& g : HostileGifs()) gifs.push_back(std::move(g));
    for (const auto& [name, bytes] : gifs) {
        Write(out / "control" / name, bytes);
        Write(out / "picture" / name, bytes);
    }
    for (int bpp : {1, 4, 8, 24, 32})
        for (bool topDown : {false, true})
            Write(out / "picture" / ("bmp-" + std::to_string(bpp) + (topDown ? "-topdown" : "") + ".bmp"),
                  Bmp(7, 5, bpp, topDown));

    int variant = 0;
    for (const auto& [name, bytes] : FixtureGifs()) {
        const std::string stem = name.substr(0, name.find('.'));
        Write(out / "propbag" / (stem + ".bag"), BagOf(bytes, variant++ % 5));
    }
    Write(out / "propbag" / "no-gif.bag", BagOf({}, 2));
    return 0;
}
