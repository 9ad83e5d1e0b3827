// The embedded resources, read back byte by byte and with giflib.
#include <elf.h>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "resources/resources.h"
#include "support/gif_fixtures.h"

namespace {

using Span = std::span<const uint8_t>;

// Reads the little-endian 16-bit value at byte offset at; U32 joins two such halves, the low half
// first. Neither checks bounds, so each test asserts the span's size before reading fixed offsets.
uint32_t U16(Span b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(Span b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

// The sixteen entries expected in the global colour table, each value repeated for red, green and
// blue. The decode test also indexes it by pixel value to turn a frame's indices into grey levels.
constexpr uint8_t kGreys[16] = {158, 116, 78, 18, 44, 197, 228, 0, 255, 0, 0, 0, 0, 0, 0, 0};

TEST(AnimationGif, HeaderScreenAndColourTable) {
    Span g = resources::AnimationGif();
    // The 13-byte header and screen descriptor and a 48-byte table of sixteen 3-byte entries must
    // all be present before any fixed offset below is read.
    ASSERT_GT(g.size(), 13u + 48u);
    EXPECT_EQ(std::string(g.begin(), g.begin() + 6), "GIF89a");
    EXPECT_EQ(U16(g, 6), 500u);
    EXPECT_EQ(U16(g, 8), 500u);
    // In the GIF89a layout, 0xB3 packs these fields: a global table is present, the colour
    // resolution bits are 3 (giflib reports 3 + 1 = 4), the sort flag is clear, and the size bits
    // are 3, giving 2^(3+1) = 16 entries. Those entries are the 48 bytes checked below.
    EXPECT_EQ(g[10], 0xB3);
    // Background index 9 is the same index the frames mark as transparent. Byte 12, the pixel
    // aspect byte, is zero.
    EXPECT_EQ(g[11], 9);
    EXPECT_EQ(g[12], 0);
    for (int i = 0; i < 16; ++i) {
        // Entry i starts at 13 + 3 * i, so entry 2 fills bytes 19 to 21, and all three must equal
        // kGreys[2].
        for (int c = 0; c < 3; ++c) EXPECT_EQ(g[13 + 3 * i + c], kGreys[i]) << "entry " << i;
    }
}

// Walks the stream block by block: one NETSCAPE2.0 loop block, fifteen
// frames of the stated form, the trailer and exactly one byte after it.
TEST(AnimationGif, BlocksAsStored) {
    Span g = resources::AnimationGif();
    // Skips the header, the screen descriptor and the 48-byte global table, so p lands on the
    // first extension.
    size_t p = 13 + 48;
    // The application extension is the label, then an 11-byte identifier, then one 3-byte
    // sub-block holding sub-id 1 and a loop count of 0, then the zero-length terminator.
    const uint8_t netscape[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    ASSERT_TRUE(std::equal(std::begin(netscape), std::end(netscape), g.begin() + p));
    p += sizeof netscape;
    int frames = 0;
    // Each frame here begins with a graphic control extension (0x21). The trailer byte 0x3B ends
    // the walk.
    while (p < g.size() && g[p] == 0x21) {
        SCOPED_TRACE(testing::Message() << "frame " << frames + 1);
        // Block size 4, then the packed byte 0x05 (disposal 1 with the transparency flag set), a
        // delay of 3 hundredths of a second, transparent index 9 and the terminator. The giflib
        // test reads back these same three values.
        const uint8_t gce[] = {0x21, 0xF9, 4, 0x05, 3, 0, 9, 0};
        ASSERT_TRUE(std::equal(std::begin(gce), std::end(gce), g.begin() + p));
        p += sizeof gce;
        ASSERT_EQ(g[p], 0x2C);
        // The image descriptor holds left, top, width and height as 16-bit values at p+1 to p+8,
        // so every frame covers the whole 500 x 500 screen.
        EXPECT_EQ(U16(g, p + 1), 0u);
        EXPECT_EQ(U16(g, p + 3), 0u);
        EXPECT_EQ(U16(g, p + 5), 500u);
        EXPECT_EQ(U16(g, p + 7), 500u);
        EXPECT_EQ(g[p + 9], 0x00);  // no local table, not interlaced
        EXPECT_EQ(g[p + 10], 4);    // LZW minimum code size
        p += 11;
        while (p < g.size() && g[p] != 0) p += g[p] + 1;
        // Running off the end means a frame has no terminator. Asserting here keeps the reads
        // after the loop in range.
        ASSERT_LT(p, g.size());
        ++p;  // block terminator
        ++frames;
    }
    EXPECT_EQ(frames, 15);
    // After the fifteenth frame only the trailer and one extra byte may remain, so p + 2 must
    // equal the size exactly.
    ASSERT_EQ(p + 2, g.size());
    EXPECT_EQ(g[p], 0x3B);
    EXPECT_EQ(g[p + 1], 0x00);
}

// This deleter lets the unique_ptr close the file, and free what DGifSlurp read, on every exit,
// failed assertions included. The error code out-pointer is not wanted.
struct GifCloser {
    void operator()(GifFileType* f) const { DGifCloseFile(f, nullptr); }
};

// This is giflib's input function. UserData is the Span handed to DGifOpen, and each call copies
// up to len bytes, shrinks the span by that many and returns the count. The count falls below len,
// and then to 0, once the data runs out.
int ReadSpan(GifFileType* gif, GifByteType* out, int len) {
    auto* s = static_cast<Span*>(gif->UserData);
    size_t n = std::min(static_cast<size_t>(len), s->size());
    std::copy_n(s->begin(), n, out);
    *s = s->subspan(n);
    return static_cast<int>(n);
}

// giflib's reading of the stream, and the animation it holds: every pixel
// drawn with one of the nine greys, and a loop with no seam (frame 15 to
// frame 1 changes as much as any other step).
TEST(AnimationGif, DecodesWithGiflibAsASeamlessLoop) {
    // rest is declared before gif, so it outlives the GifFileType that reads through it. It
    // shrinks as giflib consumes the stream.
    Span rest = resources::AnimationGif();
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&rest, ReadSpan, &error));
    ASSERT_TRUE(gif);
    // DGifSlurp reads every image and its extensions into SavedImages, so the checks below need no
    // further reads.
    ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK);
    EXPECT_EQ(gif->SWidth, 500);
    EXPECT_EQ(gif->SHeight, 500);
    EXPECT_EQ(gif->SColorResolution, 4);
    EXPECT_EQ(gif->SBackGroundColor, 9);
    EXPECT_EQ(gif->AspectByte, 0);
    ASSERT_TRUE(gif->SColorMap);
    EXPECT_EQ(gif->SColorMap->ColorCount, 16);
    ASSERT_EQ(gif->ImageCount, 15);

    std::vector<double> stepDiffs;
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i + 1);
        const SavedImage& img = gif->SavedImages[i];
        EXPECT_EQ(img.ImageDesc.Left, 0);
        EXPECT_EQ(img.ImageDesc.Top, 0);
        EXPECT_EQ(img.ImageDesc.Width, 500);
        EXPECT_EQ(img.ImageDesc.Height, 500);
        EXPECT_FALSE(img.ImageDesc.Interlace);
        EXPECT_EQ(img.ImageDesc.ColorMap, nullptr);
        GraphicsControlBlock gcb{};
        ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), i, &gcb), GIF_OK);
        EXPECT_EQ(gcb.DisposalMode, 1);
        EXPECT_EQ(gcb.DelayTime, 3);
        EXPECT_EQ(gcb.TransparentColor, 9);
        const uint8_t* px = img.RasterBits;
        // Index 9 is the transparent index, so a zero count of indices at or above 9 means every
        // pixel uses one of indices 0 to 8.
        EXPECT_EQ(std::count_if(px, px + 500 * 500, [](uint8_t v) { return v >= 9; }), 0);
        // (i + 1) % 15 pairs frame 15 with frame 1, so the wrap is measured like every other step.
        const uint8_t* next = gif->SavedImages[(i + 1) % 15].RasterBits;
        double sum = 0;
        // Sums the absolute grey-level change per pixel between this frame and the next, with
        // kGreys mapping indices to levels, and then averages it over the 250,000 pixels.
        for (int k = 0; k < 500 * 500; ++k) sum += std::abs(kGreys[px[k]] - kGreys[next[k]]);
        stepDiffs.push_back(sum / (500 * 500));
    }
    auto [lo, hi] = std::minmax_element(stepDiffs.begin(), stepDiffs.end());
    EXPECT_GT(*lo, 10.0) << "every step changes the picture";
    // The largest step may exceed the smallest by less than a tenth of the smallest. With a
    // smallest step of 20, every step, the wrap included, must stay under 22.
    EXPECT_LT(*hi - *lo, 0.1 * *lo) << "every step, the wrap included, changes it alike";
}

TEST(PictureBmp, LaidOutAsA24BitBottomUpBitmap) {
    Span b = resources::PictureBmp();
    // 771150 = 54 header bytes + 361 rows of 2136 bytes. A 711-pixel row is 2133 bytes at 3 bytes
    // per pixel, padded up to a multiple of 4.
    ASSERT_EQ(b.size(), 771150u);
    // These are little-endian fields of the file header and the 40-byte info header: file size,
    // reserved, pixel offset 54, header size, width 711, a positive height of 361 (rows stored
    // bottom-up), one plane, 24 bits, no compression, image size 361 x 2136 = 771096, then zero
    // resolutions and colour counts.
    struct Field {
        size_t at, bytes;
        uint32_t value;
    } fields[] = {
        {2, 4, 771150}, {6, 4, 0},  {10, 4, 54},     {14, 4, 40}, {18, 4, 711}, {22, 4, 361}, {26, 2, 1},
        {28, 2, 24},    {30, 4, 0}, {34, 4, 771096}, {38, 4, 0},  {42, 4, 0},   {46, 4, 0},   {50, 4, 0},
    };
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    // A field's width selects U16 or U32, and the offset is printed when a value differs.
    for (const Field& f : fields) EXPECT_EQ(f.bytes == 2 ? U16(b, f.at) : U32(b, f.at), f.value) << "offset " << f.at;
    // Each row of 2,133 bytes carries 3 bytes of padding, left zero.
    for (int row = 0; row < 361; ++row) {
        // Row r starts at 54 + r x 2136, and its pixels end 2133 bytes later, where the three
        // padding bytes begin. For row 360 these are bytes 771147 to 771149, the last byte of the
        // file.
        size_t end = 54 + static_cast<size_t>(row) * 2136 + 2133;
        EXPECT_EQ(b[end] | b[end + 1] | b[end + 2], 0) << "row " << row;
    }
}

TEST(IconIco, ThreeImagesInTwoAndSixteenColours) {
    Span ico = resources::IconIco();
    // The 6-byte header plus three 16-byte directory entries must fit before they are read.
    ASSERT_GE(ico.size(), 6u + 3 * 16);
    // The header is a reserved word of 0, a type of 1 and an image count of 3.
    EXPECT_EQ(U16(ico, 0), 0u);
    EXPECT_EQ(U16(ico, 2), 1u);
    ASSERT_EQ(U16(ico, 4), 3u);
    struct Expect {
        int size, colours, bpp;
    } expect[] = {{32, 2, 1}, {32, 16, 4}, {16, 16, 4}};
    // end is where the next image's data must begin, starting right after the directory.
    size_t end = 6 + 3 * 16;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "image " << i);
        // Entry i holds width, height and colour-count bytes, the bit count at +6, the image's
        // byte size at +8 and its offset at +12.
        size_t e = 6 + 16 * i;
        EXPECT_EQ(ico[e], expect[i].size);
        EXPECT_EQ(ico[e + 1], expect[i].size);
        EXPECT_EQ(ico[e + 2], expect[i].colours);
        EXPECT_EQ(U16(ico, e + 6), static_cast<uint32_t>(expect[i].bpp));
        uint32_t bytes = U32(ico, e + 8), at = U32(ico, e + 12);
        ASSERT_EQ(at, end) << "images follow one another";
        // Keeps the header reads and the next image's placement within the file.
        ASSERT_LE(at + bytes, ico.size());
        end = at + bytes;
        // Its bitmap header: height counts the colour and the mask bitmaps.
        EXPECT_EQ(U32(ico, at), 40u);
        EXPECT_EQ(U32(ico, at + 4), static_cast<uint32_t>(expect[i].size));
        EXPECT_EQ(U32(ico, at + 8), static_cast<uint32_t>(2 * expect[i].size));
        EXPECT_EQ(U16(ico, at + 14), static_cast<uint32_t>(expect[i].bpp));
        // Rows are padded to 32 bits. At 32 pixels a row is 4 bytes at 1 bpp and 16 bytes at 4
        // bpp, and at 16 pixels and 4 bpp it is 8 bytes. The 1-bit mask of 16 or 32 pixels always
        // takes 4 bytes.
        int xorStride = (expect[i].size * expect[i].bpp + 31) / 32 * 4, andStride = 4;
        // The size is header, then 4 bytes per palette colour, then colour and mask rows. For the
        // first image that is 40 + 8 + (4 + 4) x 32 = 304 bytes.
        EXPECT_EQ(bytes, 40u + 4u * expect[i].colours + (xorStride + andStride) * expect[i].size);
    }
    // The last image must end exactly at the end of the file, so no bytes trail.
    EXPECT_EQ(end, ico.size());
}

TEST(Version, RecordNamesTheProduct) {
    EXPECT_EQ(resources::kVersion.ProductName, "ZarnicSS");
    EXPECT_EQ(resources::kVersion.InternalName, "Zarnic");
    EXPECT_EQ(resources::VersionText(), "1.00");
}

// The contents of a section of a 64-bit little-endian ELF file; nullopt
// when the file has no such section.
std::optional<std::string> ElfSection(const std::vector<uint8_t>& file, const std::string& name) {
    // The header is copied out with memcpy rather than read in place, so the vector's alignment
    // does not matter.
    Elf64_Ehdr eh;
    if (file.size() < sizeof eh) return std::nullopt;
    std::memcpy(&eh, file.data(), sizeof eh);
    // Only the ELF magic and the 64-bit class are checked, and fields are read in host byte order.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
    // header(i) returns section header i. It returns a zeroed header when entry i would extend
    // past the end of the file, so a cut-off table never reads out of bounds.
    auto header = [&](size_t i) {
        Elf64_Shdr sh{};
        const size_t at = eh.e_shoff + i * eh.e_shentsize;
        if (at + sizeof sh <= file.size()) std::memcpy(&sh, file.data() + at, sizeof sh);
        return sh;
    };
    // The section-name string table is chosen by e_shstrndx. Each section's sh_name is an offset
    // into it.
    const Elf64_Shdr names = header(eh.e_shstrndx);
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = header(i);
        const size_t at = names.sh_offset + sh.sh_name;
        // Names are compared as C strings bounded by the bytes left in the file, so a name near
        // the very end cannot read past it.
        if (at >= file.size() ||
            std::strncmp(reinterpret_cast<const char*>(file.data() + at), name.c_str(), file.size() - at) != 0)
            continue;
        // A matching section whose contents would extend past the file yields nullopt rather than
        // a partial copy.
        if (sh.sh_offset + sh.sh_size > file.size()) return std::nullopt;
        return std::string(file.begin() + sh.sh_offset, file.begin() + sh.sh_offset + sh.sh_size);
    }
    return std::nullopt;
}

// The executable itself carries the record, where a file tool finds it.
TEST(Version, TheProgramCarriesTheRecord) {
    // ZARNIC_BINARY_DIR in the environment overrides the build directory compiled into the test.
    const char* dir = std::getenv("ZARNIC_BINARY_DIR");
    const std::string path = std::string(dir ? dir : ZARNIC_BINARY_DIR) + "/screensaver/Zarnic.scr";
    const std::vector<uint8_t> program = fixtures::ReadFile(path);
    ASSERT_FALSE(program.empty()) << path;
    const std::optional<std::string> record = ElfSection(program, ".zarnic.version");
    ASSERT_TRUE(record) << "no section .zarnic.version in " << path;
    // Texts each ending in a zero byte, then zero bytes.
    std::vector<std::string> texts;
    // The walk stops at the end of the record, or when the next text would start with a zero byte,
    // which is where the trailing zeros begin.
    for (std::string_view rest = *record; !rest.empty() && rest.front();) {
        // find gives npos for a last text with no zero after it, and min caps that at the
        // remaining length.
        const size_t end = std::min(rest.find('\0'), rest.size());
        texts.emplace_back(rest.substr(0, end));
        // Drops the text and its terminating zero. min stops at the end when no terminator
        // followed.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"ProductName=ZarnicSS", "InternalName=Zarnic", "ProductVersion=1.00"}));
}

}  // namespace
