// The GIF stream walk: frames, image blocks, colour tables, extents and loop
// count, over streams written by giflib's encoder and edited byte-wise where
// giflib cannot write the case.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "host/testhost.h"
#include "support/gif_fixtures.h"
#include "support/inspector.h"

namespace {

using fixtures::Bytes;
using fixtures::FrameSpec;
using fixtures::GifSpec;

// Builds one image at the given position. fixtures::Pattern receives left + top as its last
// argument, so frames at different positions are built from different arguments.
FrameSpec Frame(int width, int height, int left = 0, int top = 0) {
    FrameSpec f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.pixels = fixtures::Pattern(width, height, 4, left + top);
    return f;
}

// Every frame uses a 4-entry global ramp. Frame i is 2 + i % 3 wide (2, 3, 4, 2, …), 3 tall and
// placed at left i. Its delay is i + 1 centiseconds, so frame 1 reads back as 10 ms and frame 2 as
// 20 ms.
GifSpec Frames(int count) {
    GifSpec spec;
    spec.globalTable = fixtures::RampTable(4);
    for (int i = 0; i < count; ++i) {
        FrameSpec f = Frame(2 + i % 3, 3, i, 0);
        f.delayCs = i + 1;
        spec.frames.push_back(f);
    }
    return spec;
}

Bytes Encode(const GifSpec& spec) { return fixtures::EncodeGif(spec); }

using Layout = fixtures::BlockLayout;
// Gives the byte offsets that the edits below use: the end of the header and global table, each
// graphic control extension, each image descriptor and the trailer.
Layout Walk(const Bytes& b) { return fixtures::WalkBlocks(b); }

// Returns a copy with `what` spliced in before byte `at`. Every later offset shifts by
// what.size(), so nested calls insert at the later offset first, which keeps the earlier offset
// valid.
Bytes Insert(Bytes b, size_t at, const Bytes& what) {
    b.insert(b.begin() + static_cast<ptrdiff_t>(at), what.begin(), what.end());
    return b;
}

// Truncates to `size` bytes so that a stream can end inside any chosen block.
Bytes Cut(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

// Overwrites the leading signature bytes in place, for example with "gif89a" or "GiF87A".
Bytes WithSignature(Bytes b, const std::string& signature) {
    std::copy(signature.begin(), signature.end(), b.begin());
    return b;
}

// The same stream without its global colour table.
Bytes WithoutGlobalTable(Bytes b) {
    // Byte 10 is the screen descriptor's packed byte. Bit 7 flags a global table, and the low
    // three bits n give 2^(n+1) entries of 3 bytes each. A 4-entry table has n = 1, so 3 << 2 = 12
    // bytes are removed.
    const size_t tableBytes = (b[10] & 0x80) ? size_t{3} << ((b[10] & 7) + 1) : 0;
    // The global table starts at byte 13, after the 6-byte signature and the 7-byte logical screen
    // descriptor.
    b.erase(b.begin() + 13, b.begin() + 13 + static_cast<ptrdiff_t>(tableBytes));
    // Clears the flag so that the header no longer claims the removed table.
    b[10] &= 0x7F;
    return b;
}

// Writes introducer 0x21, label 0xFF, the identifier's length byte and the identifier. The
// caller's sub-blocks are appended as given and must include their own zero terminator.
Bytes ApplicationExtension(const std::string& id, const Bytes& subBlocks) {
    Bytes ext{0x21, 0xFF, static_cast<uint8_t>(id.size())};
    for (char ch : id) ext.push_back(static_cast<uint8_t>(ch));
    for (uint8_t v : subBlocks) ext.push_back(v);
    return ext;
}

// Builds the looping sub-block: size 3, id 1, the count as little-endian 16 bits, then the
// terminator. For example, 65535 becomes FF FF.
Bytes Netscape(int loops, const std::string& id = "NETSCAPE2.0") {
    return ApplicationExtension(id, {3, 1, static_cast<uint8_t>(loops & 0xFF), static_cast<uint8_t>(loops >> 8), 0});
}

// Builds an 8-byte graphic control extension: 0x21, 0xF9, size 4, then a packed byte with the
// disposal in bits 2–4 and the transparency flag in bit 0. The little-endian delay, the index (0
// when there is none) and a terminator follow. Gce(1, 77, 2) gives a packed byte of 5.
Bytes Gce(int disposal, int delayCs, int transIndex = -1) {
    return {0x21, 0xF9, 4, static_cast<uint8_t>((disposal << 2) | (transIndex >= 0 ? 1 : 0)),
            static_cast<uint8_t>(delayCs & 0xFF), static_cast<uint8_t>(delayCs >> 8),
            static_cast<uint8_t>(std::max(transIndex, 0)), 0};
}

// Describes one parameterised case. `frames` is Parse's expected return, with 0 meaning the stream
// is rejected.
struct ParseCase {
    std::string name;
    std::function<Bytes()> build;
    int32_t frames;
    // Further checks; the bytes are those handed to the parser.
    std::function<void(ucAniGIFInspector&, const Bytes&)> check;
    bool compareWithGiflib = true;  // false where the edit misleads giflib's own walk
};

// Lets gtest print a case by its name instead of dumping the std::function members.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Sets disposal codes 3, 3, 4 … 7, 2, 1 on eight frames. The Disposals case expects frame 1's 3
// and the codes 4–7 to read back as 0, while 1, 2 and frame 2's 3 are kept.
GifSpec DisposalSpec() {
    GifSpec spec = Frames(8);
    const int disposals[] = {3, 3, 4, 5, 6, 7, 2, 1};
    for (int i = 0; i < 8; ++i) spec.frames[i].disposal = disposals[i];
    return spec;
}

// Gives every frame the same 4-entry local table, to show that equal tables still get one column
// each.
GifSpec LocalTablesSpec(int count) {
    GifSpec spec = Frames(count);
    for (auto& f : spec.frames) f.localTable = fixtures::RampTable(4, 9);
    return spec;
}

// Declares a 500×500 screen but only one 100×100 frame at (10, 10). The stored extent must
// therefore be 110 by 110, taken from the frame and not from the screen.
GifSpec ExtentSpec() {
    GifSpec spec;
    spec.screenWidth = spec.screenHeight = 500;
    spec.globalTable = fixtures::RampTable(2);
    spec.frames.push_back(Frame(100, 100, 10, 10));
    spec.frames.back().pixels = fixtures::Pattern(100, 100, 2);
    return spec;
}

// Each base stream is encoded once. The builders capture the bytes and their layout by value, so
// edits never touch the shared copy.
std::vector<ParseCase> Cases() {
    const Bytes two = Encode(Frames(2));
    const Layout twoAt = Walk(two);
    const Bytes three = Encode(Frames(3));
    const Layout threeAt = Walk(three);

    auto loopCountIs = [](int32_t n) {
        return [n](ucAniGIFInspector& in, const Bytes&) { EXPECT_EQ(in.GifInfo().LoopCount, n); };
    };
    auto blocksUpTo = [](int32_t ubound) {
        return [ubound](ucAniGIFInspector& in, const Bytes&) { EXPECT_EQ(in.Blocks().UBound(), ubound); };
    };

    return {
        {"SignatureGIF89a", [=] { return two; }, 2,
         [](ucAniGIFInspector& in, const Bytes&) {
             const auto table = fixtures::RampTable(4);
             // Each table is a column t of Tables. Rows 0–255 hold colours and row 256 holds the
             // entry count, so row 4 stays 0 past the 4 ramp entries.
             for (int i = 0; i < 4; ++i) EXPECT_EQ(in.ColorTables().Tables(i, 0), table[i]) << i;
             EXPECT_EQ(in.ColorTables().Tables(4, 0), 0u);
             EXPECT_EQ(in.ColorTables().Tables(256, 0), 4u);
             // An upper bound of 0 in dimension 2 means only the global column exists.
             EXPECT_EQ(in.ColorTables().Tables.UBound(2), 0);
             EXPECT_EQ(in.ColorTables().LoadedTable, 0);
             EXPECT_EQ(in.Frames()(2).DelayMs, 20);
         }},
        {"SignatureLowerCase", [=] { return WithSignature(two, "gif89a"); }, 2, nullptr},
        {"SignatureMixedCase87", [=] { return WithSignature(two, "GiF87A"); }, 2, nullptr},
        {"SignatureGIF88aFails", [=] { return WithSignature(two, "GIF88a"); }, 0,
         [](ucAniGIFInspector& in, const Bytes&) {
             // A rejected signature leaves neither frames nor tables behind.
             EXPECT_TRUE(in.Frames().IsEmpty());
             EXPECT_TRUE(in.ColorTables().Tables.IsEmpty());
         }},
        {"ShorterThanSignature", [=] { return Cut(two, 4); }, 0, nullptr},
        {"SixBytes", [=] { return Cut(two, 6); }, 0, nullptr},
        {"TenBytes", [=] { return Cut(two, 10); }, 0, nullptr},
        {"HeaderWithoutTable", [=] { return Cut(WithoutGlobalTable(two), 13); }, 0, nullptr},
        {"GlobalTableThenNothing", [=] { return Cut(two, twoAt.afterHeader); }, 0, nullptr},
        {"GlobalTableCut", [=] { return Cut(two, twoAt.afterHeader - 1); }, 0, nullptr},
        {"NoTablesAtAll", [=] { return WithoutGlobalTable(two); }, 0, nullptr},
        {"LocalTablesOnly",
         [] {
             GifSpec spec = Frames(2);
             spec.frames[0].localTable = fixtures::RampTable(2, 1);
             spec.frames[1].localTable = fixtures::RampTable(8, 2);
             return WithoutGlobalTable(Encode(spec));
         },
         2,
         [](ucAniGIFInspector& in, const Bytes&) {
             // Without a global table, each frame's local table takes the column numbered like the
             // frame. Column 0 is left empty.
             EXPECT_EQ(in.Frames()(1).TableIndex, 1);
             EXPECT_EQ(in.Frames()(2).TableIndex, 2);
             EXPECT_EQ(in.ColorTables().Tables(256, 0), 0u);  // no global table: column 0 stays zero
             EXPECT_EQ(in.ColorTables().Tables(0, 0), 0u);
             EXPECT_EQ(in.ColorTables().Tables(256, 1), 2u);
             EXPECT_EQ(in.ColorTables().Tables(256, 2), 8u);
             EXPECT_EQ(in.ColorTables().Tables(7, 2), fixtures::RampTable(8, 2)[7]);
         }},
        {"SecondImageWithoutAnyTable",
         [] {
             // Frame 2 has no local table and there is no global table to fall back on, so the
             // whole parse returns 0.
             GifSpec spec = Frames(2);
             spec.frames[0].localTable = fixtures::RampTable(4, 1);
             return WithoutGlobalTable(Encode(spec));
         },
         0, nullptr},
        {"StrayZerosBetweenBlocks", [=] { return Insert(two, twoAt.gces[1], {0, 0, 0}); }, 2, nullptr},
        {"UnknownBlockEndsWalk", [=] { return Insert(two, twoAt.gces[1], {0x99}); }, 1, nullptr},
        {"BytesAfterTrailerUnread",
         [=] {
             // Appends a second copy of both frames after the trailer. The walk must stop at the
             // trailer and still count 2.
             Bytes b = two;
             b.insert(b.end(), two.begin() + static_cast<ptrdiff_t>(twoAt.gces[0]),
                      two.begin() + static_cast<ptrdiff_t>(twoAt.trailer));
             return b;
         },
         2, nullptr},
        {"MissingTrailer", [=] { return Cut(two, twoAt.trailer); }, 2, nullptr},
        {"CommentAndPlainTextSkipped",
         [=] {
             // Inserts a comment extension (0xFE) with sub-blocks "abc" and "de" at the later
             // offset first.
             Bytes b = Insert(two, twoAt.gces[1], {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0});
             // Adds a plain text extension (0x01) with a 12-byte header and one data sub-block.
             // Both extensions must be skipped.
             return Insert(b, twoAt.gces[0], {0x21, 0x01, 12, 0, 0, 0, 0, 5, 0, 5, 0, 8, 8, 1, 0, 1, 'x', 0});
         },
         2, nullptr},
        {"Disposals", [] { return Encode(DisposalSpec()); }, 8,
         [](ucAniGIFInspector& in, const Bytes&) {
             const int expected[] = {0, 3, 0, 0, 0, 0, 2, 1};
             // Frames are one-based, so expected[i] belongs to frame i + 1.
             for (int i = 0; i < 8; ++i) EXPECT_EQ(in.Frames()(i + 1).Disposal, expected[i]) << "frame " << i + 1;
         }},
        {"TransparentIndex",
         [] {
             GifSpec spec = Frames(2);
             spec.frames[1].transIndex = 3;
             return Encode(spec);
         },
         2,
         [](ucAniGIFInspector& in, const Bytes&) {
             EXPECT_EQ(in.Frames()(1).Transparent, 0);
             EXPECT_EQ(in.Frames()(2).Transparent, 1);
             EXPECT_EQ(in.Frames()(2).TransIndex, 3);
         }},
        {"GceWithoutTransparencyLeavesIndex0",
         [=] {
             Bytes b = two;
             // The index byte is at offset 6: introducer, label, size, packed byte, then two delay
             // bytes.
             b[twoAt.gces[0] + 6] = 9;  // an index byte, but the flag is clear
             return b;
         },
         2,
         [](ucAniGIFInspector& in, const Bytes&) {
             EXPECT_EQ(in.Frames()(1).Transparent, 0);
             EXPECT_EQ(in.Frames()(1).TransIndex, 0);
             EXPECT_EQ(in.Frames()(1).DelayMs, 10);
         }},
        {"GceBlockSizeIgnored",
         [=] {
             Bytes b = two;
             // Offset 2 is the block size byte. Both delays still come out right, because the walk
             // does not use that byte.
             b[twoAt.gces[0] + 2] = 9;  // the walk goes on at the extension's start + 7 all the same
             return b;
         },
         2,
         [](ucAniGIFInspector& in, const Bytes&) {
             EXPECT_EQ(in.Frames()(1).DelayMs, 10);
             EXPECT_EQ(in.Frames()(2).DelayMs, 20);
         },
         false},
        {"FirstFrameWithoutGce",
         [] {
             GifSpec spec = Frames(2);
             // Frame 1 is written with no graphic control extension at all.
             spec.frames[0].gce = false;
             return Encode(spec);
         },
         2,
         [](ucAniGIFInspector& in, const Bytes&) {
             const GifFrame& f = in.Frames()(1);
             // Offset and Start are one-based positions. Without an extension the frame starts at
             // its descriptor. With one, it starts 8 bytes earlier, at the extension's 0x21.
             EXPECT_EQ(f.Offset, in.Blocks()(1).Start);
             EXPECT_EQ(f.DelayMs, 0);
             EXPECT_EQ(f.Disposal, 0);
             EXPECT_EQ(f.Transparent, 0);
             EXPECT_EQ(in.Frames()(2).Offset, in.Blocks()(2).Start - 8);
         }},
        {"LaterGceReplacesEarlier", [=] { return Insert(two, twoAt.gces[1], Gce(1, 77, 2)); }, 2,
         [=](ucAniGIFInspector& in, const Bytes&) {
             const GifFrame& f = in.Frames()(2);
             // The 8 inserted bytes push the original extension to one-based position gces[1] + 9.
             // Its delay of 20 ms and its cleared transparency win over the inserted 77 and index
             // 2.
             EXPECT_EQ(f.Offset, static_cast<int32_t>(twoAt.gces[1]) + 8 + 1);
             EXPECT_EQ(f.DelayMs, 20);
             EXPECT_EQ(f.Transparent, 0);
             EXPECT_EQ(f.TransIndex, 0);
         }},
        {"GceWithoutImageDropped", [=] { return Insert(two, twoAt.trailer, Gce(2, 99, 1)); }, 2, nullptr},
        {"NetscapeLoopCount", [=] { return Insert(two, twoAt.afterHeader, Netscape(5)); }, 2, loopCountIs(5)},
        {"NetscapeLoopCountUnsigned", [=] { return Insert(two, twoAt.afterHeader, Netscape(65535)); }, 2,
         loopCountIs(65535)},
        {"NetscapeLowerCase", [=] { return Insert(two, twoAt.afterHeader, Netscape(5, "netscape2.0")); }, 2,
         loopCountIs(5)},
        {"NetscapeSubBlockNot3KeepsCount",
         [=] {
             // The inner insert puts this block first and the outer insert puts Netscape(5) before
             // it. A first sub-block of size 5 does not replace the count, which stays 5.
             Bytes odd = ApplicationExtension("NETSCAPE2.0", {5, 1, 9, 0, 7, 7, 0});
             return Insert(Insert(two, twoAt.afterHeader, odd), twoAt.afterHeader, Netscape(5));
         },
         2, loopCountIs(5)},
        {"TwoNetscapeBlocksLaterWins",
         [=] { return Insert(Insert(two, twoAt.gces[1], Netscape(7)), twoAt.afterHeader, Netscape(5)); }, 2,
         loopCountIs(7)},
        {"OtherApplicationSkipped",
         [=] { return Insert(two, twoAt.afterHeader, ApplicationExtension("XMP DataXMP", {3, 1, 5, 0, 0})); }, 2,
         loopCountIs(0)},
        {"EmptyApplicationIdentifierSkipped",
         [=] { return Insert(two, twoAt.afterHeader, ApplicationExtension("", {3, 1, 5, 0, 0})); }, 2,
         loopCountIs(0)},
        {"ExtentsFromFramesNotScreen", [] { return Encode(ExtentSpec()); }, 1,
         [](ucAniGIFInspector& in, const Bytes&) {
             // The extent is 10 + 100 in each direction.
             EXPECT_EQ(in.GifInfo().Width, 110);
             EXPECT_EQ(in.GifInfo().Height, 110);
         }},
        {"IdenticalLocalTablesGetOwnColumns", [] { return Encode(LocalTablesSpec(3)); }, 3,
         [](ucAniGIFInspector& in, const Bytes&) {
             auto& tables = in.ColorTables();
             // The last frame's column is 3, and here LoadedTable is expected to equal it; in the
             // global-only case it is 0.
             EXPECT_EQ(tables.LoadedTable, 3);
             EXPECT_EQ(tables.Tables.UBound(2), 3);
             for (int t = 1; t <= 3; ++t) {
                 EXPECT_EQ(in.Frames()(t).TableIndex, t);
                 EXPECT_EQ(tables.Tables(256, t), 4u);
                 for (int i = 0; i < 4; ++i) EXPECT_EQ(tables.Tables(i, t), fixtures::RampTable(4, 9)[i]);
             }
         }},
        {"CutInThirdGce", [=] { return Cut(three, threeAt.gces[2] + 4); }, 2, nullptr},
        {"CutInThirdDescriptor", [=] { return Cut(three, threeAt.images[2] + 5); }, 2,
         [](ucAniGIFInspector& in, const Bytes&) {
             EXPECT_EQ(in.GifInfo().Width, 4);  // frames 1 and 2 only (2 wide at 0, 3 wide at 1)
         }},
        {"CutInThirdImageData", [=] { return Cut(three, threeAt.images[2] + 13); }, 3,
         [](ucAniGIFInspector& in, const Bytes& b) {
             // A cut 13 bytes past the third descriptor falls inside its image data. The frame
             // still counts, and its block ends exactly at the end of the stream.
             const GifBlock& block = in.Blocks()(3);
             EXPECT_EQ(block.Start + block.Length - 1, static_cast<int32_t>(b.size()));
         }},
        {"NineFrames", [] { return Encode(Frames(9)); }, 9, blocksUpTo(10)},
        {"TenFramesGrowBlocks", [] { return Encode(Frames(10)); }, 10, blocksUpTo(15)},
        {"FourteenFrames", [] { return Encode(Frames(14)); }, 14, blocksUpTo(15)},
        {"FifteenFramesGrowAgain", [] { return Encode(Frames(15)); }, 15, blocksUpTo(20)},
    };
}

class ParseGifCases : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseGifCases, WalksTheStream) {
    const ParseCase& c = GetParam();
    const Bytes bytes = c.build();
    host::TestHost host;
    ucAniGIFInspector in(host.Create<ucAniGIF>());

    // Parse returns the number of frames stored, or 0 when it refuses the stream.
    ASSERT_EQ(in.Parse(bytes), c.frames);
    if (c.check) c.check(in, bytes);
    // Refused streams have nothing to check structurally.
    if (c.frames == 0) return;

    // What every walk that found frames leaves behind.
    ASSERT_EQ(in.Frames().LBound(), 1);
    ASSERT_EQ(in.Frames().UBound(), c.frames);
    // Blocks always has spare slots. The blocksUpTo cases show its upper bound going 10, 15, 20 as
    // the frame count reaches 10 and 15.
    EXPECT_GT(in.Blocks().UBound(), c.frames);
    int32_t width = 0, height = 0;
    for (int32_t k = 1; k <= c.frames; ++k) {
        const GifFrame& f = in.Frames()(k);
        const GifBlock& block = in.Blocks()(k);
        // Start is one-based, so byte Start − 1 (zero-based) is the descriptor's 0x2C introducer.
        ASSERT_GE(block.Start, 1);
        EXPECT_EQ(bytes.at(block.Start - 1), 0x2C) << "frame " << k;
        EXPECT_LE(block.Start + block.Length - 1, static_cast<int32_t>(bytes.size())) << "frame " << k;
        // A block that ends before the stream does must end with its zero terminator. A block
        // clipped by the end of the stream is not checked this way.
        if (block.Start + block.Length - 1 < static_cast<int32_t>(bytes.size())) {
            EXPECT_EQ(bytes.at(block.Start + block.Length - 2), 0x00) << "block ends at its terminator";
        }
        // Offset differs from Start only when a graphic control extension precedes the image. It
        // then points at that extension's 0x21 0xF9.
        if (f.Offset != block.Start) {
            EXPECT_LT(f.Offset, block.Start);
            EXPECT_EQ(bytes.at(f.Offset - 1), 0x21);
            EXPECT_EQ(bytes.at(f.Offset), 0xF9);
        }
        // The expected extent is the largest right and bottom edge over all frames.
        width = std::max(width, f.Left + f.Width);
        height = std::max(height, f.Top + f.Height);
    }
    EXPECT_EQ(in.GifInfo().Width, width);
    EXPECT_EQ(in.GifInfo().Height, height);

    // The descriptors agree with giflib's reading of the same bytes.
    if (!c.compareWithGiflib) return;
    const fixtures::DecodedGif reference = fixtures::DecodeGif(bytes);
    // Only the frames that both readers found are compared, because the walk can stop earlier than
    // giflib does, as in UnknownBlockEndsWalk.
    const size_t compared = std::min(reference.images.size(), static_cast<size_t>(c.frames));
    for (size_t k = 0; k < compared; ++k) {
        const GifFrame& f = in.Frames()(static_cast<int32_t>(k + 1));
        const fixtures::DecodedImage& im = reference.images[k];
        EXPECT_EQ(f.Left, im.left);
        EXPECT_EQ(f.Top, im.top);
        EXPECT_EQ(f.Width, im.width);
        EXPECT_EQ(f.Height, im.height);
        // A TableIndex of 0 means the frame uses the global table.
        EXPECT_EQ(f.TableIndex != 0, im.hasLocalTable);
    }
}

// The third argument names each instance after its case, so failures show a readable name.
INSTANTIATE_TEST_SUITE_P(EdgeCases, ParseGifCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// The frame count is 16-bit: the walk stops once the 32,765th frame is stored,
// and that frame is stored whole.
TEST(ParseGif, StopsAtTheFrameLimit) {
    const Bytes one = Encode(Frames(1));
    const Layout at = Walk(one);
    // The stream begins with the header and global table, then gets 32766 copies of frame 1's
    // extension and image, one more than the limit.
    Bytes many(one.begin(), one.begin() + static_cast<ptrdiff_t>(at.afterHeader));
    for (int i = 0; i < 32766; ++i)
        many.insert(many.end(), one.begin() + static_cast<ptrdiff_t>(at.gces[0]),
                    one.begin() + static_cast<ptrdiff_t>(at.trailer));
    // 0x3B is the trailer, so the walk does not stop for lack of one.
    many.push_back(0x3B);

    host::TestHost host;
    ucAniGIFInspector in(host.Create<ucAniGIF>());
    ASSERT_EQ(in.Parse(many), 32765);
    const GifFrame& last = in.Frames()(32765);
    // The last stored frame keeps all its fields, including 10 ms from its 1-centisecond delay.
    EXPECT_EQ(last.Width, 2);
    EXPECT_EQ(last.Height, 3);
    EXPECT_EQ(last.DelayMs, 10);
    EXPECT_GT(in.Blocks().UBound(), 32765);
}

}  // namespace
