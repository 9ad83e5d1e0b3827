// Reading AnimatedGIF: the current frame as a new single-image GIF89a
// picture, built from the frame's cell in the frame strip, its colour table
// and its transparency, with image data from the control's LZW encoder, and
// loaded through the picture loader.
#include <algorithm>
#include <cstring>
#include <exception>

#include "ucAniGIF.h"

namespace {

// Offsets of the exported frame GIF.
constexpr int32_t kColorTableAt = 13;  // 256 triples red, green, blue
constexpr int32_t kExtensionAt = 781;  // graphic control extension or image descriptor
constexpr int32_t kDescriptorSize = 10;

// A read-only two-dimensional byte view (column, memory row) over pixel
// memory that someone else owns. Reads are checked against its bounds, and
// detaching it forgets the memory without ever freeing it.
class ByteView2D {
public:
    void Attach(const uint8_t* bits, int32_t columns, int32_t rows) {
        bits_ = bits;
        columns_ = bits && columns > 0 && rows > 0 ? columns : 0;
        rows_ = columns_ ? rows : 0;
    }
    void Detach() { Attach(nullptr, 0, 0); }
    // The address of `count` bytes of memory row `row` from `column` on;
    // a read outside the view raises the subscript error.
    const uint8_t* Span(int32_t column, int32_t row, int32_t count) const {
        if (row < 0 || row >= rows_ || column < 0 || count < 0 || static_cast<int64_t>(column) + count > columns_)
            vb::RaiseSubscript();
        return bits_ + static_cast<ptrdiff_t>(row) * columns_ + column;
    }
    ptrdiff_t Stride() const { return columns_; }

private:
    const uint8_t* bits_ = nullptr;
    int32_t columns_ = 0;
    int32_t rows_ = 0;
};

void PutWord(uint8_t* at, int32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

/// Returns/sets a graphic to be displayed in a control
picture::PictureRef ucAniGIF::AnimatedGIF() {
    if (m_CurrentFrame == 0) return {};
    return ExportFrameGIF(m_CurrentFrame);
}

// Any failure gives no picture; the view is detached and the working buffers
// released on every path. A frame of width or height 0 has no pixel to begin
// its image data with and exports as no picture.
picture::PictureRef ucAniGIF::ExportFrameGIF(int32_t frame) {
    picture::PictureRef result;
    ByteView2D strip;
    try {
        // The strip's size, from its header (bottom-up: the height is positive).
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = 40;
        GetDIBits(m_Strip.MemDC, m_Strip.DIB, 0, 0, nullptr, &bmi, DIB_RGB_COLORS);
        const int32_t stripHeight = bmi.bmiHeader.biHeight;
        const int32_t rowBytes = bmi.bmiHeader.biWidth > 0 ? DibRowBytes(8, bmi.bmiHeader.biWidth) : 0;
        strip.Attach(m_Strip.Bits, rowBytes, stripHeight);

        const GifFrame& f = m_Frames(frame);
        if (f.Width <= 0 || f.Height <= 0) vb::RaiseSubscript();
        m_Export.GifBuf.ReDim(0, vb::Add32(vb::Mul32(f.Width, f.Height), 800));
        uint8_t* gif = m_Export.GifBuf.data();  // at least 802 bytes: the header fits

        // Header and logical screen (background index and aspect ratio stay 0).
        std::memcpy(gif, "GIF89a", 6);
        PutWord(gif + 6, f.Width);
        PutWord(gif + 8, f.Height);
        gif[10] = 0x87;  // global colour table of 256 entries
        // The frame's colours; indices past its count stay black.
        const vb::Array2D<uint32_t>& tables = m_ColorTables.Tables;
        const int32_t count = static_cast<int32_t>(std::min<uint32_t>(tables(256, f.TableIndex), 256));
        const uint32_t* colors = tables.Column(f.TableIndex);
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* triple = gif + kColorTableAt + 3 * i;
            triple[0] = static_cast<uint8_t>(colors[i] >> 16);
            triple[1] = static_cast<uint8_t>(colors[i] >> 8);
            triple[2] = static_cast<uint8_t>(colors[i]);
        }

        int32_t pos = kExtensionAt;
        if (f.Transparent == 1) {
            const uint8_t gce[8] = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, f.TransIndex, 0x00};
            std::memcpy(gif + pos, gce, sizeof gce);
            pos += sizeof gce;
        }
        gif[pos] = 0x2C;                         // at 0, 0; no local table, not interlaced
        std::memcpy(gif + pos + 5, gif + 6, 4);  // the screen's width and height
        gif[pos + kDescriptorSize] = 8;          // LZW minimum code size
        pos += kDescriptorSize + 1;

        // The cell: top row (memory row H - 1) first, each row left to right.
        const uint8_t* topRow = strip.Span(f.Offset, stripHeight - 1, f.Width);
        strip.Span(f.Offset, stripHeight - f.Height, f.Width);  // its bottom row lies in the strip too
        pos = EncodeLZW(m_Export, topRow, -strip.Stride(), f.Width, f.Height, pos);

        *m_Export.GifBuf.at(pos, 2) = 0x00;  // block terminator
        gif = m_Export.GifBuf.data();
        gif[pos + 1] = 0x3B;  // trailer
        result = PictureFromBytes(gif, pos + 2);
    } catch (const std::exception&) {
        result.reset();
    }
    strip.Detach();
    m_Export.Release();
    return result;
}
