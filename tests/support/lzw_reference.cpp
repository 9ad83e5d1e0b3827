/*
 * Decodes GIF LZW image data independently of the program, for comparison. ImageDataBytes joins
 * the sub-block payloads, and DecodeImageData reads variable-width codes from them least
 * significant bit first, growing a dictionary of at most 4096 entries. RowsInDataOrder gives the
 * row order in which decoded lines are stored, plain or interlaced.
 */
#include "support/lzw_reference.h"

#include <algorithm>

namespace fixtures {

std::vector<uint8_t> DecodeImageData(const std::vector<uint8_t>& data, size_t at) {
    std::vector<uint8_t> out;
    // A minimum code size outside 2..8 yields no indices at all.
    if (at >= data.size() || data[at] < 2 || data[at] > 8) return out;
    const int minSize = data[at];
    const std::vector<uint8_t> bytes = ImageDataBytes(data, at);

    // The dictionary: each entry is its prefix's entry and one last index.
    const int clear = 1 << minSize, stop = clear + 1;
    // `first` is cached per entry so a new entry's first index is known without walking the prefix
    // chain.
    struct Entry {
        int prefix;  // -1 for the roots
        uint8_t last;
        uint8_t first;
    };
    std::vector<Entry> dict;
    auto reset = [&] {
        dict.clear();
        for (int i = 0; i < clear + 2; ++i) dict.push_back({-1, static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
    };
    auto emit = [&](int code) {
        const size_t start = out.size();
        // Walks from the code back to its root, appending last indices in reverse, then flips just
        // the appended part.
        for (int c = code; c >= 0; c = dict[c].prefix) out.push_back(dict[c].last);
        std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
    };
    reset();
    int size = minSize + 1, previous = -1;
    size_t bit = 0;
    // A trailing run of fewer than `size` bits is not a whole code and is dropped.
    while (bit + size <= bytes.size() * 8) {
        int code = 0;
        // Bits are taken from each byte least significant first, and the first bit read becomes
        // bit 0 of the code.
        for (int i = 0; i < size; ++i, ++bit) code |= ((bytes[bit / 8] >> (bit % 8)) & 1) << i;
        if (code == clear) {
            reset();
            size = minSize + 1;
            previous = -1;
            continue;
        }
        if (code == stop) break;
        // The first code after the start or a clear must be a root index; anything else ends
        // decoding.
        if (previous < 0) {
            if (code >= clear) break;
            emit(code);
        } else if (code < static_cast<int>(dict.size())) {
            emit(code);
            // The new entry is the previous string followed by the first index of the string just
            // emitted.
            if (dict.size() < 4096) dict.push_back({previous, dict[code].first, dict[previous].first});
        } else if (code == static_cast<int>(dict.size()) && dict.size() < 4096) {
            // The code being defined: the previous string and its own first index.
            dict.push_back({previous, dict[previous].first, dict[previous].first});
            emit(code);
        } else {
            break;
        }
        previous = code;
        // Width grows once the dictionary fills the current width. E.g. minSize 2 starts at 3
        // bits, and the entry that brings the size to 8 moves it to 4, never past 12.
        if (static_cast<int>(dict.size()) == (1 << size) && size < 12) ++size;
    }
    return out;
}

std::vector<uint8_t> ImageDataBytes(const std::vector<uint8_t>& data, size_t at) {
    std::vector<uint8_t> bytes;
    // Each sub-block is a count byte then that many bytes; a zero count ends the data, and a block
    // cut off by the end of the data gives the bytes it has.
    for (size_t p = at + 1; p < data.size() && data[p] != 0; p += 1 + data[p]) {
        const size_t end = std::min(data.size(), p + 1 + data[p]);
        bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(p + 1),
                     data.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return bytes;
}

std::vector<int> RowsInDataOrder(int height, bool interlace) {
    std::vector<int> order;
    if (!interlace) {
        for (int y = 0; y < height; ++y) order.push_back(y);
    } else {
        // E.g. height 5 gives rows 0, 4, 2, 1, 3.
        const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = start[p]; y < height; y += step[p]) order.push_back(y);
    }
    return order;
}

}  // namespace fixtures
