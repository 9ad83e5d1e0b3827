// The frame export: the LZW encoder on plain index buffers (byte-exact
// streams, code widths, sub-blocks, buffer growth, round trips through
// giflib's decoder) and AnimatedGIF on a loaded control.
#include <gtest/gtest.h>
#include <unistd.h>  // mkdtemp

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/testhost.h"
#include "winsys/winsys.h"
#include "support/gif_fixtures.h"
#include "support/inspector.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ExportBuffers = ucAniGIFInspector::ExportBuffers;

constexpr int32_t kDataAt = 792;  // where an opaque frame's image data begin

// The encoder's output for a frame given top row first, run as the export
// runs it: the output dimensioned 0..w*h+800, the data from 792 on. Stored
// bottom-up (as in the frame strip), the rows are walked backwards.
struct Encoded {
    Bytes data;          // the sub-blocks, without a terminator
    int32_t upperBound;  // the output's upper bound when the encoder returned
};

Encoded Encode(const Bytes& px, int32_t w, int32_t h, bool bottomUp = false) {
    Bytes stored(px);
    if (bottomUp)
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(stored.data() + static_cast<size_t>(h - 1 - y) * w, px.data() + static_cast<size_t>(y) * w, w);
    const uint8_t* first = stored.data() + (bottomUp ? static_cast<size_t>(h - 1) * w : 0);
    ExportBuffers out;
    out.GifBuf.ReDim(0, w * h + 800);
    const int32_t end = ucAniGIFInspector::EncodeLZW(out, first, bottomUp ? -w : w, w, h, kDataAt);
    return {Bytes(out.GifBuf.data() + kDataAt, out.GifBuf.data() + end), out.GifBuf.UBound()};
}

// An independent model of the expected stream: codes packed LSB first at the
// given widths, cut into sub-blocks of at most 254 data bytes.
Bytes Pack(const std::vector<std::pair<int, int>>& codes) {
    Bytes bytes;
    uint64_t acc = 0;
    int bits = 0;
    for (auto [code, width] : codes) {
        acc |= static_cast<uint64_t>(code) << bits;
        bits += width;
        while (bits >= 8) { bytes.push_back(static_cast<uint8_t>(acc)); acc >>= 8; bits -= 8; }
    }
    if (bits) bytes.push_back(static_cast<uint8_t>(acc));
    Bytes blocks;
    for (size_t i = 0; i < bytes.size(); i += 254) {
        size_t n = std::min<size_t>(254, bytes.size() - i);
        blocks.push_back(static_cast<uint8_t>(n));
        blocks.insert(blocks.end(), bytes.begin() + i, bytes.begin() + i + n);
    }
    return blocks;
}

// The width of the k-th data code after a clear (1-based).
int WidthOfCode(int k) { return k <= 255 ? 9 : k <= 767 ? 10 : k <= 1791 ? 11 : 12; }

// A sequence in which no two neighbouring pairs repeat (all 65536 pairs once,
// in the order of a de Bruijn sequence), so that every index costs one code.
Bytes DistinctPairs(size_t n) {
    Bytes s;
    for (int a = 0; a < 256 && s.size() < n; ++a) {
        s.push_back(static_cast<uint8_t>(a));
        for (int b = a + 1; b < 256 && s.size() < n; ++b) {
            s.push_back(static_cast<uint8_t>(a));
            s.push_back(static_cast<uint8_t>(b));
        }
    }
    s.resize(n);
    return s;
}

// The codes that DistinctPairs(n) must give: clear, one code per index, a
// clear at 12 bits after the 3839th code since the last one, end code.
std::vector<std::pair<int, int>> ExpectedCodes(const Bytes& seq) {
    std::vector<std::pair<int, int>> codes{{256, 9}};
    int k = 0;
    for (size_t i = 0; i < seq.size(); ++i) {
        codes.emplace_back(seq[i], WidthOfCode(++k));
        if (k == 3839 && i + 1 < seq.size()) { codes.emplace_back(256, 12); k = 0; }
    }
    codes.emplace_back(257, codes.back().second);
    return codes;
}

// Walks the sub-blocks: each holds 1..254 bytes, all but the last 254, and
// they end exactly at the end of the data.
::testing::AssertionResult WellFormedBlocks(const Bytes& data) {
    size_t pos = 0;
    while (pos < data.size()) {
        size_t n = data[pos];
        if (n == 0 || n > 254) return ::testing::AssertionFailure() << "sub-block of " << n << " at " << pos;
        if (pos + 1 + n > data.size()) return ::testing::AssertionFailure() << "sub-block runs past the data";
        if (pos + 1 + n < data.size() && n != 254)
            return ::testing::AssertionFailure() << "short sub-block of " << n << " before the last";
        pos += 1 + n;
    }
    return ::testing::AssertionSuccess();
}

// The output's upper bound by the growth rules: before a full sub-block the
// writer wants 260 elements ahead (else it grows to 512 ahead); before the
// last, written by the flush, blockLength + 6.
int32_t ExpectedUpperBound(const Bytes& data, int32_t upperBound) {
    int32_t pos = kDataAt;
    for (size_t at = 0; at < data.size(); at += 1 + data[at]) {
        const int32_t n = data[at];
        if (at + 1 + n < data.size()) {
            if (upperBound < pos + 260) upperBound = pos + 512;
        } else if (upperBound < pos + n + 1 + 6) {
            upperBound = pos + n + 1 + 6;
        }
        pos += 1 + n;
    }
    return upperBound;
}

// A one-image GIF around image data, for giflib to read.
Bytes WrapImage(const Bytes& data, int w, int h) {
    Bytes g = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0x87, 0, 0};
    for (int i = 0; i < 256; ++i) g.insert(g.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 8});
    g.insert(g.end(), data.begin(), data.end());
    g.insert(g.end(), {0x00, 0x3B});
    return g;
}

// ---- Byte-exact streams ----

// Codes 256, p, 257 at 9 bits: 00, the low 8 bits of p x 2 + 1, (p >> 7) + 4, 04.
TEST(LzwEncoder, SingleIndexGivesClearIndexEndInOneSubBlock) {
    const std::pair<uint8_t, Bytes> cases[] = {
        {0, {0x04, 0x00, 0x01, 0x04, 0x04}},
        {5, {0x04, 0x00, 0x0B, 0x04, 0x04}},
        {255, {0x04, 0x00, 0xFF, 0x05, 0x04}},
    };
    for (const auto& [p, expected] : cases) EXPECT_EQ(Encode({p}, 1, 1).data, expected) << int(p);
}

TEST(LzwEncoder, FourZerosFindTheirStringUnderKeyZero) {
    // Codes 256, 0, 258, 0, 257: the string "0 0" (key 0, slot 0) is found by the third index.
    const Bytes expected = {0x06, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10};
    EXPECT_EQ(Encode({0, 0, 0, 0}, 4, 1).data, expected);
    EXPECT_EQ(Encode({0, 0, 0, 0}, 2, 2).data, expected);
    EXPECT_EQ(Encode({0, 0, 0, 0}, 1, 4).data, expected);
}

// "0 0" (key 0) is pushed out of slot 0 by "16 1" and probes to 5002. The
// string "21 157" starts at slot 2501, taken by "5 156"; its probe reaches
// 5002 and, the slot holding key 0, ends there and takes it. So the last
// "0 0 0" no longer finds "0 0" under 260: it is made anew (266) first.
TEST(LzwEncoder, ProbeEndsAtASlotHoldingKeyZero) {
    const Bytes seq = {16, 1, 0, 0, 5, 156, 21, 157, 0, 0, 0};
    std::vector<std::pair<int, int>> codes;
    for (int c : {256, 16, 1, 0, 0, 5, 156, 21, 157, 0, 266, 257}) codes.emplace_back(c, 9);
    EXPECT_EQ(Encode(seq, static_cast<int32_t>(seq.size()), 1).data, Pack(codes));
}

// Code widths: the 255th code after a clear is the last of 9 bits, the 767th
// of 10, the 1791st of 11; the 3839th is followed by a clear at 12 bits; the
// end code keeps the width of the last data code.
TEST(LzwEncoder, CodeWidthsGrowAfterTheLastCodeOfEachWidthAndClearAt4096) {
    for (size_t n : {2u, 223u, 224u, 254u, 255u, 256u, 766u, 767u, 768u, 1790u, 1791u, 1792u, 3838u, 3839u,
                     3840u, 3841u, 5000u, 7678u, 7679u, 7680u, 20000u}) {
        SCOPED_TRACE(n);
        const Bytes seq = DistinctPairs(n);
        const Encoded e = Encode(seq, static_cast<int32_t>(n), 1);
        EXPECT_EQ(e.data, Pack(ExpectedCodes(seq)));
        EXPECT_TRUE(WellFormedBlocks(e.data));
    }
}

TEST(LzwEncoder, ImageDataOf254And255Bytes) {
    // 225 codes of 9 bits are 254 bytes: one full sub-block and nothing after it.
    Encoded e = Encode(DistinctPairs(223), 223, 1);
    ASSERT_EQ(e.data.size(), 255u);
    EXPECT_EQ(e.data[0], 254);
    // 226 codes are 255 bytes: a full sub-block and one of a single byte.
    e = Encode(DistinctPairs(224), 224, 1);
    ASSERT_EQ(e.data.size(), 257u);
    EXPECT_EQ(e.data[0], 254);
    EXPECT_EQ(e.data[255], 1);
}

TEST(LzwEncoder, OutputGrowsByTheWriterRules) {
    // 1 x 1: 0..801 grows to exactly the flush's need, 792 + 5 + 6.
    EXPECT_EQ(Encode({7}, 1, 1).upperBound, 803);
    // Noise needs more than a byte per pixel: many steps of growth.
    std::mt19937 rng(1);
    for (auto [w, h] : {std::pair{64, 64}, std::pair{301, 97}, std::pair{16, 1}}) {
        Bytes px(static_cast<size_t>(w) * h);
        for (auto& v : px) v = static_cast<uint8_t>(rng());
        const Encoded e = Encode(px, w, h);
        ASSERT_TRUE(WellFormedBlocks(e.data));
        ASSERT_NE(e.data[(e.data.size() - 1) / 255 * 255], 254) << "the last sub-block must come from the flush";
        EXPECT_EQ(e.upperBound, ExpectedUpperBound(e.data, w * h + 800)) << w << " x " << h;
    }
}

// ---- Round trips ----

// Frames of many kinds: the content by name, from a seed.
Bytes MakeFrame(const std::string& kind, int w, int h, unsigned seed) {
    Bytes px(static_cast<size_t>(w) * h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t& v = px[static_cast<size_t>(y) * w + x];
            if (kind == "flat0") v = 0;
            else if (kind == "flat") v = static_cast<uint8_t>(seed);
            else if (kind == "noise") v = static_cast<uint8_t>(rng());
            else if (kind == "noise2") v = static_cast<uint8_t>(rng() & 1);
            else if (kind == "noise16") v = static_cast<uint8_t>(rng() & 15);
            else if (kind == "mostly0") v = rng() % 8 ? 0 : static_cast<uint8_t>(rng());
            else if (kind == "hgrad") v = static_cast<uint8_t>(x * 256 / std::max(w, 1));
            else if (kind == "vgrad") v = static_cast<uint8_t>(y);
            else if (kind == "diag") v = static_cast<uint8_t>(x + y);
            else if (kind == "stripes") v = static_cast<uint8_t>((x / 3 + y / 5) % 7 * 37);
        }
    return px;
}

struct FrameCase {
    const char* kind;
    int w, h;
};

const FrameCase kFrames[] = {
    {"flat0", 1, 1},      {"flat", 1, 1},       {"noise", 1, 257},     {"noise", 257, 1},
    {"flat0", 1, 5000},   {"flat0", 333, 211},  {"flat", 64, 64},      {"noise", 3, 3},
    {"noise", 7, 13},     {"noise", 255, 255},  {"noise", 640, 480},   {"noise2", 401, 199},
    {"noise16", 129, 77}, {"mostly0", 500, 300}, {"mostly0", 1, 3001},  {"hgrad", 256, 31},
    {"vgrad", 17, 256},   {"diag", 999, 101},   {"stripes", 1023, 67}, {"noise2", 1, 1},
};

TEST(LzwEncoder, GiflibDecodesExactlyTheIndices) {
    for (const FrameCase& c : kFrames)
        for (bool bottomUp : {false, true}) {
            SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.w) + " x " + std::to_string(c.h) +
                         (bottomUp ? " bottom-up" : ""));
            const Bytes px = MakeFrame(c.kind, c.w, c.h, 7);
            const Encoded e = Encode(px, c.w, c.h, bottomUp);
            ASSERT_TRUE(WellFormedBlocks(e.data));
            const fixtures::DecodedGif d = fixtures::DecodeGif(WrapImage(e.data, c.w, c.h));
            ASSERT_TRUE(d.ok);
            ASSERT_EQ(d.images.size(), 1u);
            EXPECT_TRUE(d.images[0].pixels == px);
        }
}

// ---- AnimatedGIF on a loaded control ----

using fixtures::FrameSpec;
using fixtures::GifSpec;

struct Sited {
    host::TestHost host;
    ucAniGIF& control;
    ucAniGIFInspector in;
    explicit Sited(int delayAnimation = 0) : control(host.Create<ucAniGIF>()), in(control) {
        in.DelayAnimation() = delayAnimation;
    }
    // Loads the stream; true when frame 1 is shown.
    bool Load(const Bytes& gif) { return in.Load(gif) != 0 && control.CurrentFrame() == 1; }
    // The bytes of the picture that reading AnimatedGIF gives for `frame`.
    Bytes Export(int32_t frame) {
        in.CurrentFrame() = frame;
        picture::PictureRef pic = control.AnimatedGIF();
        return pic ? pic->FileBytes() : Bytes{};
    }
};

FrameSpec Frame(int w, int h, Bytes pixels, int transIndex = -1) {
    FrameSpec f;
    f.width = w;
    f.height = h;
    f.pixels = std::move(pixels);
    f.transIndex = transIndex;
    f.gce = transIndex >= 0;
    return f;
}

// The 1 x 1 frame of index 0 with a two-entry black and white table.
Bytes OnePixelGif(int transIndex) {
    GifSpec spec;
    spec.globalTable = {0x000000, 0xFFFFFF};
    spec.frames = {Frame(1, 1, {0}, transIndex)};
    return fixtures::EncodeGif(spec);
}

Bytes OnePixelExport(bool transparent) {
    Bytes g = {'G', 'I', 'F', '8', '9', 'a', 0x01, 0x00, 0x01, 0x00, 0x87, 0x00, 0x00,
               0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
    g.resize(g.size() + 762, 0x00);
    if (transparent) g.insert(g.end(), {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00});
    g.insert(g.end(), {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x08});
    g.insert(g.end(), {0x04, 0x00, 0x01, 0x04, 0x04, 0x00, 0x3B});
    return g;
}

TEST(AnimatedGIF, NothingLoadedReadsAsNoPicture) {
    Sited s;
    EXPECT_FALSE(s.control.AnimatedGIF());
    EXPECT_TRUE(s.in.Export().GifBuf.IsEmpty());
}

TEST(AnimatedGIF, OnePixelFramesExportByteForByte) {
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "transparent, index 1" : "opaque");
        Sited s;
        ASSERT_TRUE(s.Load(OnePixelGif(transparent ? 1 : -1)));
        const Bytes bytes = s.Export(1);
        ASSERT_EQ(bytes.size(), transparent ? 807u : 799u);
        EXPECT_EQ(bytes, OnePixelExport(transparent));
    }
}

// What an exported frame must be, against giflib's reading of the source:
// a GIF89a of the frame's size, its colours (black past their count), an
// extension exactly when the frame is transparent, one image at 0, 0, not
// interlaced, with exactly the frame's indices.
void ExpectExportOf(const Bytes& out, const FrameSpec& f, const std::vector<uint32_t>& table,
                    const Bytes& indices) {
    ASSERT_GE(out.size(), 799u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 13),
              (Bytes{'G', 'I', 'F', '8', '9', 'a', uint8_t(f.width), uint8_t(f.width >> 8), uint8_t(f.height),
                     uint8_t(f.height >> 8), 0x87, 0, 0}));
    for (int i = 0; i < 256; ++i) {
        const uint32_t c = i < static_cast<int>(table.size()) ? table[i] : 0;
        ASSERT_EQ(out[13 + 3 * i] << 16 | out[14 + 3 * i] << 8 | out[15 + 3 * i], c) << "colour " << i;
    }
    size_t p = 781;
    if (f.transIndex >= 0) {
        EXPECT_EQ(Bytes(out.begin() + 781, out.begin() + 789),
                  (Bytes{0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, uint8_t(f.transIndex), 0x00}));
        p = 789;
    }
    EXPECT_EQ(Bytes(out.begin() + p, out.begin() + p + 11),
              (Bytes{0x2C, 0, 0, 0, 0, uint8_t(f.width), uint8_t(f.width >> 8), uint8_t(f.height),
                     uint8_t(f.height >> 8), 0, 8}));
    const Bytes data(out.begin() + p + 11, out.end() - 2);
    EXPECT_TRUE(WellFormedBlocks(data));
    EXPECT_EQ(Bytes(out.end() - 2, out.end()), (Bytes{0x00, 0x3B}));

    const fixtures::DecodedGif d = fixtures::DecodeGif(out);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.screenWidth, f.width);
    EXPECT_EQ(d.screenHeight, f.height);
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_FALSE(d.images[0].interlace);
    EXPECT_TRUE(d.images[0].pixels == indices);
}

// Frames of many sizes and contents, offsets, local tables, interlace and
// transparency, in one animation: every frame exports as itself.
GifSpec MixedAnimation() {
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(256, 3);
    auto add = [&](const char* kind, int w, int h, unsigned seed) -> FrameSpec& {
        spec.frames.push_back(Frame(w, h, MakeFrame(kind, w, h, seed)));
        spec.frames.back().gce = true;
        spec.frames.back().disposal = 1;
        return spec.frames.back();
    };
    add("noise", 320, 240, 1);                             // taller than most: the others sit in its strip
    add("flat0", 1, 1, 0);
    add("vgrad", 1, 200, 0);                               // width 1
    add("noise16", 77, 33, 2).localTable = fixtures::RampTable(16, 9);
    add("hgrad", 255, 9, 0).interlace = true;
    add("mostly0", 129, 31, 5).transIndex = 0;
    add("noise2", 3, 5, 6).localTable = {0x102030, 0xF0E0D0};
    add("stripes", 201, 103, 0);
    FrameSpec& offset = add("diag", 37, 11, 0);
    offset.left = 20;
    offset.top = 7;
    add("noise", 640, 480, 8);                             // passes many clears
    return spec;
}

TEST(AnimatedGIF, EveryFrameExportsAsItself) {
    const GifSpec spec = MixedAnimation();
    const Bytes source = fixtures::EncodeGif(spec);
    const fixtures::DecodedGif expected = fixtures::DecodeGif(source);
    ASSERT_TRUE(expected.ok);
    Sited s;
    ASSERT_TRUE(s.Load(source));
    ASSERT_EQ(s.control.FrameCount(), static_cast<int32_t>(spec.frames.size()));
    for (size_t k = 0; k < spec.frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        const FrameSpec& f = spec.frames[k];
        ExpectExportOf(s.Export(static_cast<int32_t>(k + 1)), f, f.localTable.empty() ? spec.globalTable : f.localTable,
                       expected.images[k].pixels);
    }
}

// ImageMagick reads every exported frame without a warning.
TEST(AnimatedGIF, IdentifyAcceptsEveryExport) {
    if (std::system("command -v identify >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's identify is missing";
    const GifSpec spec = MixedAnimation();
    Sited s;
    ASSERT_TRUE(s.Load(fixtures::EncodeGif(spec)));
    std::string files;
    for (size_t k = 1; k <= spec.frames.size(); ++k) {
        const std::string path = ::testing::TempDir() + "zarnic-export-" + std::to_string(k) + ".gif";
        const Bytes out = s.Export(static_cast<int32_t>(k));
        ASSERT_FALSE(out.empty());
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
        files += " '" + path + "'";
    }
    for (const char* options : {"-regard-warnings", "-regard-warnings -verbose"})
        EXPECT_EQ(std::system(("identify " + std::string(options) + files + " >/dev/null").c_str()), 0) << files;
    for (size_t k = 1; k <= spec.frames.size(); ++k)
        std::remove((::testing::TempDir() + "zarnic-export-" + std::to_string(k) + ".gif").c_str());
}

TEST(AnimatedGIF, ColoursPastTheTableCountAreBlack) {
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(4, 1);
    spec.frames = {Frame(9, 7, MakeFrame("noise", 9, 7, 2))};
    for (uint8_t& v : spec.frames[0].pixels) v &= 3;
    Sited s;
    ASSERT_TRUE(s.Load(fixtures::EncodeGif(spec)));
    const Bytes out = s.Export(1);
    ExpectExportOf(out, spec.frames[0], spec.globalTable, spec.frames[0].pixels);
}

// Frames whose image data end on a sub-block boundary, and frames a byte or
// so either side: the data end with their last sub-block, full or short,
// never with an empty one, which giflib reads as the terminator before it
// refuses the real one. At 508 and 1016 bytes the last code ends exactly
// where a full sub-block does; at 254 the flush writes the last byte. In
// every frame each index costs one code (no two neighbours repeat as a pair),
// so the length of its data follows from its size.
TEST(AnimatedGIF, DataEndingOnASubBlockBoundaryEndWithoutAnEmptySubBlock) {
    struct Case {
        int w, h;
        size_t dataBytes;
    };
    const Case cases[] = {
        {37, 6, 252},   {223, 1, 254},  {32, 7, 255},    // codes of 9 bits
        {33, 13, 507},  {43, 10, 508},  {431, 1, 510},   // then of 10 bits
        {829, 1, 1015}, {83, 10, 1016}, {3, 277, 1018},  // then of 11 bits
    };
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(256, 4);
    for (const Case& c : cases) spec.frames.push_back(Frame(c.w, c.h, DistinctPairs(static_cast<size_t>(c.w) * c.h)));
    Sited s;
    ASSERT_TRUE(s.Load(fixtures::EncodeGif(spec)));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", " << c.dataBytes << " bytes of data");
        const Bytes out = s.Export(static_cast<int32_t>(k + 1));
        ASSERT_GT(out.size(), static_cast<size_t>(kDataAt));
        size_t data = 0, at = kDataAt;
        for (; at < out.size() && out[at] != 0; at += out[at] + 1u) data += out[at];
        EXPECT_EQ(data, c.dataBytes);
        EXPECT_EQ(Bytes(out.begin() + static_cast<ptrdiff_t>(std::min(at, out.size())), out.end()), (Bytes{0x00, 0x3B}))
            << "the data end with the terminator and the trailer";
        ExpectExportOf(out, spec.frames[k], spec.globalTable, spec.frames[k].pixels);
    }
}

TEST(AnimatedGIF, EachReadIsANewPictureAndLeavesNoBuffers) {
    Sited s;
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(16);
    spec.frames = {Frame(40, 30, MakeFrame("noise16", 40, 30, 4)), Frame(40, 30, MakeFrame("diag", 40, 30, 0))};
    ASSERT_TRUE(s.Load(fixtures::EncodeGif(spec)));
    const picture::PictureRef a = s.control.AnimatedGIF();
    const picture::PictureRef b = s.control.AnimatedGIF();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->FileBytes(), b->FileBytes());
    // Its own buffers released; the decoder's left as the load left them.
    EXPECT_TRUE(s.in.Export().GifBuf.IsEmpty());
    EXPECT_TRUE(s.in.Export().ChunkBuf.IsEmpty());
    EXPECT_TRUE(s.in.Export().BitTable.IsEmpty());
    EXPECT_TRUE(s.in.GifBuf().IsEmpty());
    EXPECT_TRUE(s.in.ChunkBuf().IsEmpty());
    EXPECT_TRUE(s.in.BitTable().IsEmpty());
}

// Failures give no picture and leave no buffer behind.
TEST(AnimatedGIF, FailuresGiveNoPicture) {
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(16);
    spec.frames = {Frame(6, 4, MakeFrame("noise16", 6, 4, 1)), Frame(5, 9, MakeFrame("noise16", 5, 9, 2))};
    const Bytes source = fixtures::EncodeGif(spec);
    struct Case {
        const char* what;
        void (*spoil)(ucAniGIFInspector&);
    };
    const Case cases[] = {
        {"frame number past the frames", [](ucAniGIFInspector& in) { in.CurrentFrame() = 3; }},
        {"frame number negative", [](ucAniGIFInspector& in) { in.CurrentFrame() = -1; }},
        {"colour table not there", [](ucAniGIFInspector& in) { in.Frames()(1).TableIndex = 7; }},
        {"width 0", [](ucAniGIFInspector& in) { in.Frames()(1).Width = 0; }},
        {"height 0", [](ucAniGIFInspector& in) { in.Frames()(2).Height = 0; in.CurrentFrame() = 2; }},
        {"cell past the strip's right edge", [](ucAniGIFInspector& in) { in.Frames()(2).Offset = 9; in.CurrentFrame() = 2; }},
        {"cell taller than the strip", [](ucAniGIFInspector& in) { in.Frames()(1).Height = 10; }},
        {"width x height + 800 past 32 bits", [](ucAniGIFInspector& in) { in.Frames()(1).Width = 65535; in.Frames()(1).Height = 65535; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sited s;
        ASSERT_TRUE(s.Load(source));
        s.in.CurrentFrame() = 1;
        c.spoil(s.in);
        EXPECT_FALSE(s.control.AnimatedGIF());
        EXPECT_TRUE(s.in.Export().GifBuf.IsEmpty());
        EXPECT_TRUE(s.in.Export().ChunkBuf.IsEmpty());
        EXPECT_TRUE(s.in.Export().BitTable.IsEmpty());
    }
    // A strip whose header cannot be read: the view has no rows.
    Sited s;
    ASSERT_TRUE(s.Load(source));
    const HBITMAP dib = s.in.Strip().DIB;
    s.in.Strip().DIB = nullptr;
    EXPECT_FALSE(s.control.AnimatedGIF());
    s.in.Strip().DIB = dib;
    EXPECT_TRUE(s.control.AnimatedGIF());
}

// The export reads the cell as it is now: a mirrored frame exports flipped,
// whether the mirror state was set before the load or after it.
TEST(AnimatedGIF, MirroredFramesExportFlipped) {
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(256, 2);
    spec.frames = {Frame(7, 5, MakeFrame("noise", 7, 5, 1)), Frame(4, 9, MakeFrame("noise", 4, 9, 2)),
                   Frame(1, 3, MakeFrame("noise", 1, 3, 3))};
    for (FrameSpec& f : spec.frames) f.gce = true;
    const Bytes source = fixtures::EncodeGif(spec);
    for (int32_t style : {ucAniGIF::MirrorHorizontal, ucAniGIF::MirrorVertical, ucAniGIF::MirrorBoth})
        for (bool beforeLoad : {false, true}) {
            SCOPED_TRACE("mirror " + std::to_string(style) + (beforeLoad ? ", set before the load" : ""));
            Sited s;
            if (beforeLoad) s.control.Mirrored(style);
            ASSERT_TRUE(s.Load(source));
            if (!beforeLoad) s.control.Mirrored(style);
            ASSERT_EQ(s.control.Mirrored(), style);
            for (size_t k = 0; k < spec.frames.size(); ++k) {
                const FrameSpec& f = spec.frames[k];
                Bytes flipped(f.pixels.size());
                for (int y = 0; y < f.height; ++y)
                    for (int x = 0; x < f.width; ++x) {
                        const int sx = style & ucAniGIF::MirrorHorizontal ? f.width - 1 - x : x;
                        const int sy = style & ucAniGIF::MirrorVertical ? f.height - 1 - y : y;
                        flipped[static_cast<size_t>(y) * f.width + x] = f.pixels[static_cast<size_t>(sy) * f.width + sx];
                    }
                SCOPED_TRACE("frame " + std::to_string(k + 1));
                ExpectExportOf(s.Export(static_cast<int32_t>(k + 1)), f, spec.globalTable, flipped);
            }
        }
}

// A colour table replaced through SetPalette is exported with its new colours.
TEST(AnimatedGIF, ReplacedColourTablesExportWithTheirNewColours) {
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(4, 1);
    spec.frames = {Frame(6, 4, MakeFrame("noise", 6, 4, 1)), Frame(5, 5, MakeFrame("noise", 5, 5, 2))};
    spec.frames[1].localTable = fixtures::RampTable(8, 2);
    for (uint8_t& v : spec.frames[0].pixels) v &= 3;
    for (uint8_t& v : spec.frames[1].pixels) v &= 7;
    Sited s;
    ASSERT_TRUE(s.Load(fixtures::EncodeGif(spec)));
    const std::vector<uint32_t> global = {0x123456, 0xABCDEF, 0x000001, 0xFEDCBA};
    const std::vector<uint32_t> local = fixtures::RampTable(8, 77);
    for (auto [frameIndex, table] : {std::pair{0, global}, std::pair{2, local}}) {
        vb::Array<int32_t> entries(0, static_cast<int32_t>(table.size()) - 1);
        for (size_t i = 0; i < table.size(); ++i) entries(static_cast<int32_t>(i)) = static_cast<int32_t>(table[i]);
        ASSERT_EQ(s.control.SetPalette(frameIndex, entries), vb::True);
    }
    ExpectExportOf(s.Export(1), spec.frames[0], global, spec.frames[0].pixels);
    ExpectExportOf(s.Export(2), spec.frames[1], local, spec.frames[1].pixels);
}

// Timers on a manual clock, for the delayed-load tick.
class ManualTime : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::Reset();
        winsys::SetClock(&clock_);
    }
    void TearDown() override {
        winsys::Reset();
        winsys::SetClock(nullptr);
    }
    winsys::ManualClock clock_{1000};
};

// An export between the decoder's first pass and the delayed-load tick works
// in buffers of its own: the pending pass finds m_GifBuf and m_BitTable as
// the first pass left them and decodes frames 2..n correctly.
TEST_F(ManualTime, ExportBetweenTheDecodingPassesLeavesThePendingPassIntact) {
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(64, 5);
    for (int k = 0; k < 4; ++k) {
        spec.frames.push_back(Frame(50 + 7 * k, 40 - 3 * k, MakeFrame(k % 2 ? "noise" : "diag", 50 + 7 * k, 40 - 3 * k, k)));
        for (uint8_t& v : spec.frames.back().pixels) v &= 63;
        spec.frames.back().gce = true;
        spec.frames.back().delayCs = 10;
    }
    spec.frames[2].localTable = fixtures::RampTable(64, 8);
    const Bytes source = fixtures::EncodeGif(spec);
    const fixtures::DecodedGif expected = fixtures::DecodeGif(source);
    ASSERT_TRUE(expected.ok);

    Sited s(1);
    ASSERT_TRUE(s.Load(source));
    ASSERT_FALSE(s.in.GifBuf().IsEmpty()) << "frames 2..n should wait for the delayed-load tick";
    const vb::ByteArray gifBuf = s.in.GifBuf();
    const vb::Array<int32_t> bitTable = s.in.BitTable();

    ExpectExportOf(s.Export(1), spec.frames[0], spec.globalTable, expected.images[0].pixels);
    EXPECT_TRUE(s.in.GifBuf() == gifBuf);
    EXPECT_TRUE(s.in.BitTable() == bitTable);
    EXPECT_TRUE(s.in.Export().GifBuf.IsEmpty());

    winsys::AdvanceTime(20);  // the delayed-load tick: frames 2..n
    ASSERT_TRUE(s.in.GifBuf().IsEmpty()) << "the second pass did not end the load";
    for (size_t k = 0; k < spec.frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        const FrameSpec& f = spec.frames[k];
        ExpectExportOf(s.Export(static_cast<int32_t>(k + 1)), f, f.localTable.empty() ? spec.globalTable : f.localTable,
                       expected.images[k].pixels);
    }
}

// zarnic-framedump --export writes, for each frame, the bytes that reading
// AnimatedGIF gives for it.
TEST(FrameDumper, ExportWritesWhatAnimatedGIFGivesForEachFrame) {
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(32, 4);
    spec.frames = {Frame(12, 9, MakeFrame("noise", 12, 9, 1)), Frame(5, 14, MakeFrame("diag", 5, 14, 0), 3),
                   Frame(12, 2, MakeFrame("stripes", 12, 2, 0))};
    for (FrameSpec& f : spec.frames) {
        for (uint8_t& v : f.pixels) v &= 31;
        f.gce = true;
    }
    spec.frames[2].localTable = fixtures::RampTable(4, 6);
    for (uint8_t& v : spec.frames[2].pixels) v &= 3;
    const Bytes source = fixtures::EncodeGif(spec);

    char pattern[] = "/tmp/zarnic-export-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, in = dir + "/in.gif";
    {
        FILE* f = std::fopen(in.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(source.data(), 1, source.size(), f);
        std::fclose(f);
    }
    const std::string command = std::string(ZARNIC_FRAMEDUMP) + " --export '" + in + "' '" + dir + "/out' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    Sited s;
    ASSERT_TRUE(s.Load(source));
    for (int32_t k = 1; k <= 3; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/out/export-%03d.gif", static_cast<int>(k));
        EXPECT_EQ(fixtures::ReadFile(dir + name), s.Export(k)) << name;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
