// The GIF stream parser: one walk over m_GifBytes that records frames, image
// block positions, colour tables, the image extents and the loop count. No
// image data is decoded here; the picture loader gets each block as it is.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "ucAniGIF.h"

namespace {

// The walk ends once this many frames are stored: the frame count is 16-bit
// and the block table, growing by 5 from 10, must keep one spare entry.
constexpr int32_t kMaxFrames = 32765;

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr uint8_t kGraphicControlLabel = 0xF9;

[[noreturn]] void RaiseEndOfFile() { throw vb::Error(vb::kErrEndOfFile, "ReadGifFile", "End of File"); }

// The buffer's bytes as text, compared without regard to case with a
// lower-case text.
bool TextEquals(const vb::ByteArray& buffer, std::string_view lowerText) {
    if (buffer.Count() != static_cast<int32_t>(lowerText.size())) return false;
    const uint8_t* bytes = buffer.data();
    for (size_t i = 0; i < lowerText.size(); ++i) {
        uint8_t c = bytes[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
        if (c != static_cast<uint8_t>(lowerText[i])) return false;
    }
    return true;
}

}  // namespace

int32_t ucAniGIF::ParseGif() {
    int32_t count = 0;
    bool haveGlobalTable = false;
    GifFrame pending;
    // Running out of data (or any other error) ends the walk with the frames
    // completed so far; the frame being read is dropped.
    try {
        m_Blocks.ReDim(1, 10);
        m_Pointer = 1;

        ReadGifBytes(6);
        if (!TextEquals(m_ChunkBuf, "gif89a") && !TextEquals(m_ChunkBuf, "gif87a")) return 0;
        m_Pointer = 11;  // the logical screen size is never used
        const uint8_t screenFlags = ReadGifByte();
        m_Pointer = 14;
        if (screenFlags & 0x80) {
            m_ColorTables.LoadedTable = 0;
            ReadColorTable(0, (screenFlags & 7) + 1);
            haveGlobalTable = true;
        }

        for (;;) {
            const uint8_t block = ReadGifByte();
            if (block == 0x00) continue;  // stray zero between blocks

            if (block == kExtensionIntroducer) {
                const uint8_t label = ReadGifByte();
                if (label == kApplicationLabel) {
                    ReadGifBytes(ReadGifByte());
                    if (TextEquals(m_ChunkBuf, "netscape2.0")) {
                        if (ReadGifByte() == 3) {
                            m_Pointer += 1;  // sub-block id
                            m_GifInfo.LoopCount = static_cast<uint16_t>(ReadGifWord());
                        } else {
                            m_Pointer -= 1;  // read the size again as a sub-block length
                        }
                    }
                } else if (label == kGraphicControlLabel) {
                    pending = GifFrame{};
                    pending.Offset = m_Pointer - 2;
                    ReadGifByte();  // block size: the layout is fixed whatever it says
                    const uint8_t flags = ReadGifByte();
                    uint8_t disposal = (flags >> 2) & 7;
                    // Restoring to the previous frame means nothing before the first frame.
                    if (disposal > 3 || (disposal == 3 && count == 0)) disposal = 0;
                    pending.Disposal = disposal;
                    pending.DelayMs = static_cast<uint16_t>(ReadGifWord()) * 10;
                    pending.Transparent = flags & 1;
                    if (pending.Transparent)
                        pending.TransIndex = ReadGifByte();
                    else
                        m_Pointer = pending.Offset + 7;
                }
                SkipSubBlocks();
                continue;
            }

            if (block != kImageSeparator) break;  // the trailer, or anything unknown, ends the walk

            const int32_t start = m_Pointer - 1;
            m_Blocks(count + 1).Start = start;
            if (pending.Offset == 0) pending.Offset = start;
            pending.Left = static_cast<uint16_t>(ReadGifWord());
            pending.Top = static_cast<uint16_t>(ReadGifWord());
            pending.Width = static_cast<uint16_t>(ReadGifWord());
            pending.Height = static_cast<uint16_t>(ReadGifWord());
            const uint8_t imageFlags = ReadGifByte();
            if (imageFlags & 0x80) {
                pending.TableIndex = m_ColorTables.LoadedTable + 1;
                ReadColorTable(pending.TableIndex, (imageFlags & 7) + 1);
                m_ColorTables.LoadedTable = pending.TableIndex;
            } else if (!haveGlobalTable) {
                return 0;  // an image without any colour table: the stream is unusable
            }
            ReadGifByte();  // LZW minimum code size: the picture loader reads it
            SkipSubBlocks();

            ++count;
            const int32_t end = std::min(m_Pointer, m_GifBytes.UBound() + 1);  // cut at the end of the data
            m_Blocks(count).Length = end - start;
            m_Frames.ReDimPreserve(count);
            if (count == m_Blocks.UBound()) m_Blocks.ReDimPreserve(count + 5);
            m_Frames(count) = pending;
            m_GifInfo.Width = std::max(m_GifInfo.Width, pending.Left + pending.Width);
            m_GifInfo.Height = std::max(m_GifInfo.Height, pending.Top + pending.Height);
            pending = GifFrame{};
            if (count == kMaxFrames) break;
        }
    } catch (const std::exception&) {
    }
    return count;
}

void ucAniGIF::SkipSubBlocks() {
    const int32_t last = m_GifBytes.UBound();
    while (m_Pointer <= last) {
        const uint8_t length = m_GifBytes(m_Pointer);
        if (length == 0) break;
        m_Pointer += length + 1;
    }
    m_Pointer += 1;
}

uint8_t ucAniGIF::ReadGifByte() {
    if (m_Pointer > m_GifBytes.UBound()) RaiseEndOfFile();
    return m_GifBytes(m_Pointer++);
}

int16_t ucAniGIF::ReadGifWord() {
    if (static_cast<int64_t>(m_Pointer) + 1 > m_GifBytes.UBound()) RaiseEndOfFile();
    const uint16_t word = m_GifBytes(m_Pointer) | (m_GifBytes(m_Pointer + 1) << 8);
    m_Pointer += 2;
    return static_cast<int16_t>(word);
}

void ucAniGIF::ReadGifBytes(int32_t count) {
    m_ChunkBuf.ReDim(0, count - 1);
    if (static_cast<int64_t>(m_Pointer) + count - 1 > m_GifBytes.UBound()) return;  // too short: stays zero
    if (count > 0) std::memcpy(m_ChunkBuf.data(), m_GifBytes.at(m_Pointer, count), static_cast<size_t>(count));
    m_Pointer += count;
}

void ucAniGIF::ReadColorTable(int32_t t, int32_t k) {
    if (m_ColorTables.Tables.IsEmpty())
        m_ColorTables.Tables.ReDim(0, 256, 0, t);
    else
        m_ColorTables.Tables.ReDimPreserve(t);
    const int32_t n = m_BitTable(k);
    // The table and at least one byte after it must be present.
    if (static_cast<int64_t>(m_Pointer) + 3 * n > m_GifBytes.UBound()) RaiseEndOfFile();
    const uint8_t* rgb = m_GifBytes.at(m_Pointer, 3 * n);
    uint32_t* column = m_ColorTables.Tables.Column(t);
    for (int32_t i = 0; i < n; ++i, rgb += 3) column[i] = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
    m_Pointer += 3 * n;
    column[256] = static_cast<uint32_t>(n);
}
