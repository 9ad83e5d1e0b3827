// The control's composition checked against an independent renderer: for a
// set of small GIFs written with giflib's encoder, the frames that
// zarnic-framedump --composed takes from a real control must equal, pixel by
// pixel, ImageMagick's coalesced frames (`convert in.gif -coalesce`).
// Opaque pixels are compared by colour, every pixel by whether it is
// transparent; the colour under a transparent pixel means nothing.
//
// Where the control deliberately differs from ImageMagick the reference is
// brought to the control's rule, and the case says so:
//  - a disposal 3 on the first frame is read as 0 (the frame stays);
//    ImageMagick restores what lay before it;
//  - a load whose canvas needs no mask (no transparent frame over an
//    uncovered area, no disposal 2 or 3) draws its canvas opaque: black
//    wherever no frame has been, where ImageMagick is transparent;
//  - disposal 2 clears to black and transparent, not to the GIF's background
//    colour. ImageMagick clears to transparent too, so this shows only in the
//    colour under transparent pixels, which is not compared.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/gif_fixtures.h"
#include "support/png_read.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::FrameSpec;
using fixtures::GifSpec;

FrameSpec Frame(int left, int top, int width, int height, int disposal, int transIndex, int colors, int salt) {
    FrameSpec f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.pixels = fixtures::Pattern(width, height, colors, salt);
    f.disposal = disposal;
    f.transIndex = transIndex;
    f.delayCs = 5;
    return f;
}

struct Case {
    const char* name;
    GifSpec spec;
};

GifSpec Spec(std::vector<FrameSpec> frames, int globalColors = 16) {
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(globalColors);
    spec.background = 3;
    spec.loopCount = 0;
    spec.frames = std::move(frames);
    return spec;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;

    // Disposal 0, 1, 2 and 3 after one another, transparent and opaque frames,
    // over each other's areas.
    cases.push_back({"disposals in a row",
                     Spec({Frame(0, 0, 16, 12, 0, -1, 16, 1), Frame(2, 2, 8, 6, 1, 0, 16, 2),
                           Frame(6, 4, 8, 6, 2, 1, 16, 3), Frame(1, 5, 10, 5, 3, -1, 16, 4),
                           Frame(4, 1, 6, 8, 3, 2, 16, 5), Frame(0, 0, 5, 5, 1, 3, 16, 6),
                           Frame(3, 3, 9, 7, 2, -1, 16, 7), Frame(0, 6, 16, 6, 0, 4, 16, 8),
                           Frame(5, 0, 7, 12, 3, 5, 16, 9), Frame(9, 2, 7, 9, 1, 6, 16, 10)})});

    // A first frame that is transparent and covers only part of the image;
    // later frames at offsets leave areas that nothing ever covers.
    cases.push_back({"transparent first frame, uncovered areas",
                     Spec({Frame(2, 1, 6, 5, 1, 0, 4, 1), Frame(9, 6, 5, 4, 1, -1, 16, 2),
                           Frame(0, 0, 4, 4, 2, 2, 16, 3), Frame(7, 0, 6, 3, 3, 1, 16, 4),
                           Frame(1, 7, 4, 3, 1, 5, 16, 5)})});

    // Local colour tables (4 and 256 entries, transparent and opaque),
    // interlaced frames of heights that are no multiple of 8, and a frame
    // without a graphic control extension. ImageMagick lets the disposal of
    // the previous extension carry over to such a frame, so it follows one of
    // disposal 1, where that makes no difference to its own 0.
    {
        FrameSpec local4 = Frame(1, 1, 9, 11, 1, 1, 4, 2);
        local4.localTable = fixtures::RampTable(4, 3);
        local4.interlace = true;
        FrameSpec local256 = Frame(4, 2, 12, 13, 3, -1, 256, 3);
        local256.localTable = fixtures::RampTable(256, 5);
        local256.interlace = true;
        FrameSpec noGce = Frame(0, 10, 6, 5, 0, -1, 16, 4);
        noGce.gce = false;
        FrameSpec local2 = Frame(8, 0, 8, 7, 2, 0, 2, 5);
        local2.localTable = {0x102030, 0xF0E0D0};
        local2.interlace = true;
        cases.push_back({"local tables and interlace",
                         Spec({Frame(0, 0, 16, 15, 1, -1, 16, 1), local4, noGce, local256, local2,
                               Frame(2, 3, 10, 9, 1, 7, 16, 6)})});
    }

    // A frame that uses its transparent index for pixels an earlier frame
    // coloured with that very index, then an opaque frame that uses it again.
    {
        FrameSpec first = Frame(0, 0, 8, 8, 1, -1, 8, 1);
        FrameSpec holes = Frame(0, 0, 8, 8, 1, 5, 8, 1);  // the same pixels: every 5 becomes a hole
        FrameSpec again = Frame(2, 2, 4, 4, 1, -1, 8, 3);
        cases.push_back({"transparent index over its own colour", Spec({first, holes, again}, 8)});
    }

    // The control reads a disposal 3 on the first frame as 0.
    cases.push_back({"disposal 3 on the first frame",
                     Spec({Frame(0, 0, 10, 8, 3, -1, 16, 1), Frame(3, 2, 4, 4, 1, 0, 16, 2),
                           Frame(6, 4, 4, 4, 1, -1, 16, 3)})});

    // No transparency and no disposal 2 or 3: a canvas without a mask, drawn
    // opaque (black where no frame has been).
    cases.push_back({"opaque frames that leave areas uncovered",
                     Spec({Frame(4, 3, 6, 5, 1, -1, 16, 1), Frame(0, 0, 5, 4, 0, -1, 16, 2),
                           Frame(8, 6, 4, 4, 1, -1, 16, 3)})});

    // Every frame disposal 2: no canvas, each frame drawn alone, as
    // ImageMagick's clearing of the previous frame gives too.
    cases.push_back({"every frame disposal 2",
                     Spec({Frame(0, 0, 9, 9, 2, 0, 16, 1), Frame(3, 3, 9, 9, 2, -1, 16, 2),
                           Frame(1, 5, 6, 4, 2, 4, 16, 3)})});

    // A single transparent frame at an offset: no canvas at all.
    cases.push_back({"one frame", Spec({Frame(2, 1, 7, 6, 0, 0, 4, 1)})});
    return cases;
}

// The control's reading of a stream that changes what ImageMagick sees.
GifSpec AsTheControlReadsIt(GifSpec spec) {
    if (!spec.frames.empty() && spec.frames[0].disposal == 3) spec.frames[0].disposal = 0;
    return spec;
}

// Whether the control composes this GIF in a canvas without a mask: several
// frames, not every one disposal 2, none of disposal 2 or 3, frame 1 opaque,
// and no transparent frame when frame 1 leaves part of the image uncovered.
bool OpaqueCanvas(const GifSpec& spec) {
    const GifSpec s = AsTheControlReadsIt(spec);
    if (s.frames.size() < 2) return false;
    int W = 0, H = 0;
    bool anyTransparent = false;
    for (const FrameSpec& f : s.frames) {
        if (f.disposal == 2 || f.disposal == 3) return false;
        W = std::max(W, f.left + f.width);
        H = std::max(H, f.top + f.height);
        anyTransparent = anyTransparent || f.transIndex >= 0;
    }
    const FrameSpec& first = s.frames[0];
    if (first.transIndex >= 0) return false;
    return !(anyTransparent && (first.left + first.width != W || first.top + first.height != H));
}

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RenderCompare : public testing::Test {
protected:
    void SetUp() override {
        dumper_ = ZARNIC_FRAMEDUMP;
        ASSERT_TRUE(fs::exists(dumper_)) << dumper_;
        if (Shell("convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's convert is not installed";
        char pattern[] = "/tmp/zarnic-render-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::string dumper_, dir_;
};

TEST_F(RenderCompare, ComposedFramesMatchImageMagicksCoalescedFrames) {
    const std::vector<Case> cases = Cases();
    for (size_t c = 0; c < cases.size(); ++c) {
        const Case& cs = cases[c];
        SCOPED_TRACE(cs.name);
        const std::string stem = "case" + std::to_string(c);
        const std::string gif = Write(stem + ".gif", fixtures::EncodeGif(cs.spec));
        const std::string reference = Write(stem + "-ref.gif", fixtures::EncodeGif(AsTheControlReadsIt(cs.spec)));
        const std::string ours = dir_ + "/" + stem, theirs = dir_ + "/" + stem + "-im";
        ASSERT_EQ(Shell("'" + dumper_ + "' --composed '" + gif + "' '" + ours + "'"), 0);
        fs::create_directories(theirs);
        ASSERT_EQ(Shell("convert '" + reference + "' -coalesce 'PNG32:" + theirs + "/frame-%03d.png'"), 0);

        const bool opaqueCanvas = OpaqueCanvas(cs.spec);
        for (size_t i = 0; i < cs.spec.frames.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << i + 1);
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%03d.png", static_cast<int>(i + 1));
            fixtures::RgbaImage a, b;
            std::string error;
            ASSERT_TRUE(fixtures::ReadPngRgba(ours + name, a, &error)) << error;
            std::snprintf(name, sizeof name, "/frame-%03d.png", static_cast<int>(i));  // ImageMagick counts from 0
            ASSERT_TRUE(fixtures::ReadPngRgba(theirs + name, b, &error)) << error;
            ASSERT_EQ(a.width, b.width);
            ASSERT_EQ(a.height, b.height);
            int mismatches = 0;
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x) {
                    const uint8_t* p = a.At(x, y);
                    uint8_t want[4] = {b.At(x, y)[0], b.At(x, y)[1], b.At(x, y)[2], b.At(x, y)[3]};
                    if (opaqueCanvas && want[3] == 0) want[0] = want[1] = want[2] = 0, want[3] = 255;
                    const bool same = p[3] == want[3] && (want[3] == 0 || (p[0] == want[0] && p[1] == want[1] &&
                                                                           p[2] == want[2]));
                    if (!same && ++mismatches <= 5)
                        ADD_FAILURE() << "at " << x << "," << y << ": rgba " << int(p[0]) << "," << int(p[1]) << ","
                                      << int(p[2]) << "," << int(p[3]) << " != " << int(want[0]) << ","
                                      << int(want[1]) << "," << int(want[2]) << "," << int(want[3]);
                }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

}  // namespace
