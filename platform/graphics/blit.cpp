// The pixel engine and the calls that move pixels: BitBlt, StretchBlt,
// FillRect and Rectangle.
//
// A blit is planned once per call: for each axis the destination pixels that
// survive clipping, the source pixel nearest to each one's centre and, for a
// HALFTONE stretch, the filter taps with fixed-point weights. The rows are
// then run through three small steps: fetch (source pixels to colours, or to
// destination indices through a 256-entry table built for the call), filter
// (HALFTONE only) and store (the raster operation on the stored values).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <type_traits>
#include <vector>

#include "graphics/gdi_internal.h"

namespace gdi::detail {
namespace {

// Filter weights are fixed point; one pixel's weights add up to kOne exactly,
// so a flat colour stays flat.
constexpr int kWeightBits = 14;
constexpr int32_t kOne = 1 << kWeightBits;
// Shrinking by more than this on one axis, or a tap table larger than this,
// takes the nearest pixel instead of averaging.
constexpr int64_t kMaxTaps = 1024;
constexpr int64_t kMaxTapEntries = int64_t{1} << 24;

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The hot loops are built twice, for AVX2 and for the baseline; the loader
// picks the one the processor runs. (clang 14, which builds the fuzz
// targets, cannot clone function templates: there they are built once.)
#define ZARNIC_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define ZARNIC_VECTOR_CLONES
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZARNIC_BYTE_PERMUTES 1  // the horizontal filter's AVX-512 VBMI kernel is built
#endif

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Rows top-down: row y starts at base + y * step.
struct Rows {
    uint8_t* base = nullptr;
    ptrdiff_t step = 0;
    uint8_t* operator()(int y) const { return base + y * step; }
};

Rows RowsOf(const BitmapView& v) {
    if (v.topDown) return {v.bits, v.stride};
    return {v.bits + static_cast<ptrdiff_t>(v.height - 1) * v.stride, -static_cast<ptrdiff_t>(v.stride)};
}

// ---- Planning ----

// An origin and a signed extent as pixels [start, start + n); a negative
// extent covers origin, origin - 1, ... and runs backwards.
struct Span {
    int64_t start, n;
    bool reversed;
};

Span SpanOf(int origin, int extent) {
    if (extent >= 0) return {origin, extent, false};
    return {int64_t{origin} + extent + 1, -int64_t{extent}, true};
}

// One axis after clipping: destination pixels [dst, dst + count), the source
// pixel nearest to each one's centre, and (when filtering) `taps` weighted
// source pixels per destination pixel, from first[i] on. The source pixels
// read lie in [lo, hi).
struct AxisPlan {
    int dst = 0, count = 0;
    std::vector<int> nearest;
    int taps = 0;
    std::vector<int> first;
    std::vector<int32_t> weights;
    int lo = 0, hi = 0;

    void ShiftSource(int by) {
        for (int& s : nearest) s -= by;
        for (int& s : first) s -= by;
        lo -= by;
        hi -= by;
    }
};

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The filter for destination pixel kk (counted along the source direction):
// shrinking averages the source area it covers, enlarging interpolates
// between the two nearest source pixels; both stay inside [vlo, vhi).
void FilterTaps(int64_t kk, int64_t dn, int64_t sn, int64_t vlo, int64_t vhi, std::vector<int64_t>& ov,
                int64_t* first, std::vector<int32_t>& w) {
    w.clear();
    if (sn == dn) {
        *first = kk;
        w.push_back(kOne);
    } else if (sn > dn) {
        // The pixel covers [kk * sn, (kk + 1) * sn) in units of 1 / dn.
        const int64_t a = kk * sn, b = (kk + 1) * sn;
        const int64_t i0 = std::max(vlo, a / dn), i1 = std::min(vhi - 1, (b - 1) / dn);
        int64_t total = 0;
        ov.clear();
        for (int64_t i = i0; i <= i1; ++i) {
            ov.push_back(std::min((i + 1) * dn, b) - std::max(i * dn, a));
            total += ov.back();
        }
        int32_t sum = 0;
        size_t largest = 0;
        for (size_t t = 0; t < ov.size(); ++t) {
            w.push_back(static_cast<int32_t>(ov[t] * kOne / total));
            sum += w.back();
            if (ov[t] > ov[largest]) largest = t;
        }
        w[largest] += kOne - sum;
        *first = i0;
    } else {
        // Source position of the centre, in units of 1 / (2 dn), pixel centres at integers.
        const int64_t num = (2 * kk + 1) * sn - dn;
        const int64_t i0 = FloorDiv(num, 2 * dn);
        const int64_t rem = num - i0 * 2 * dn;
        const int32_t f = static_cast<int32_t>((rem * kOne + dn) / (2 * dn));
        if (i0 < vlo) {
            *first = vlo;
            w.push_back(kOne);
        } else if (i0 + 1 >= vhi) {
            *first = i0;
            w.push_back(kOne);
        } else {
            *first = i0;
            w.push_back(kOne - f);
            w.push_back(f);
        }
    }
}

// Clips one axis and plans it. False when no pixel is left to draw.
bool PlanAxis(Span d, Span s, int dstSize, int srcSize, bool filter, AxisPlan* p) {
    const bool mirror = d.reversed != s.reversed;
    // Source pixels inside the source bitmap, relative to s.start.
    const int64_t vlo = std::max<int64_t>(0, -s.start), vhi = std::min<int64_t>(s.n, srcSize - s.start);
    // Destination pixels inside the destination bitmap, relative to d.start.
    int64_t k0 = std::max<int64_t>(0, -d.start), k1 = std::min<int64_t>(d.n, dstSize - d.start);
    if (vlo >= vhi || k0 >= k1) return false;

    auto along = [&](int64_t k) { return mirror ? d.n - 1 - k : k; };
    auto centre = [&](int64_t k) { return (2 * along(k) + 1) * s.n / (2 * d.n); };
    auto inside = [&](int64_t k) {
        const int64_t c = centre(k);
        return c >= vlo && c < vhi;
    };
    // A destination pixel is drawn when its centre falls on the source
    // bitmap; the mapping is monotonic, so those pixels are one run.
    while (k0 < k1 && !inside(k0)) ++k0;
    while (k1 > k0 && !inside(k1 - 1)) --k1;
    if (k0 >= k1) return false;

    p->dst = static_cast<int>(d.start + k0);
    p->count = static_cast<int>(k1 - k0);
    p->nearest.resize(p->count);
    for (int i = 0; i < p->count; ++i) p->nearest[i] = static_cast<int>(s.start + centre(k0 + i));
    auto [mn, mx] = std::minmax_element(p->nearest.begin(), p->nearest.end());
    p->lo = *mn;
    p->hi = *mx + 1;
    if (!filter) return true;

    // Taps per pixel, then laid out with a fixed count per pixel (zero
    // weights pad the short ones) so that the filter loops are regular.
    const int64_t taps0 = s.n / d.n + 2;
    const bool average = taps0 <= kMaxTaps && taps0 * p->count <= kMaxTapEntries;
    std::vector<int64_t> firsts(p->count), ov;
    std::vector<int32_t> flat, w;
    std::vector<size_t> offsets(p->count + 1, 0);
    int taps = 1;
    for (int i = 0; i < p->count; ++i) {
        if (average) {
            FilterTaps(along(k0 + i), d.n, s.n, vlo, vhi, ov, &firsts[i], w);
        } else {
            firsts[i] = p->nearest[i] - s.start;
            w.assign(1, kOne);
        }
        flat.insert(flat.end(), w.begin(), w.end());
        offsets[i + 1] = flat.size();
        taps = std::max(taps, static_cast<int>(w.size()));
    }
    p->taps = taps;
    p->first.resize(p->count);
    p->weights.assign(static_cast<size_t>(p->count) * taps, 0);
    p->lo = INT32_MAX;
    p->hi = INT32_MIN;
    for (int i = 0; i < p->count; ++i) {
        const int64_t start = std::min(firsts[i], vhi - taps);  // taps never exceed the valid run
        std::copy(flat.begin() + offsets[i], flat.begin() + offsets[i + 1],
                  p->weights.begin() + static_cast<size_t>(i) * taps + (firsts[i] - start));
        p->first[i] = static_cast<int>(s.start + start);
        p->lo = std::min(p->lo, p->first[i]);
        p->hi = std::max(p->hi, p->first[i] + taps);
    }
    return true;
}

// ---- Colours ----

// The plans of the last blits, by their inputs: a program draws the same
// blits frame after frame, and a plan of a stretch costs a filter per pixel.
// Plans of more than kCachedPlanPixels pixels are made afresh each time.
constexpr int kCachedPlans = 8, kCachedPlanPixels = 16384;

bool SameSpan(const Span& a, const Span& b) { return a.start == b.start && a.n == b.n && a.reversed == b.reversed; }

bool PlanAxisCached(Span d, Span s, int dstSize, int srcSize, bool filter, AxisPlan* p) {
    struct Entry {
        bool used = false, drawn = false;
        Span d{}, s{};
        int dstSize = 0, srcSize = 0;
        bool filter = false;
        AxisPlan plan;
    };
    thread_local Entry cache[kCachedPlans];
    thread_local int next = 0;
    for (const Entry& e : cache)
        if (e.used && SameSpan(e.d, d) && SameSpan(e.s, s) && e.dstSize == dstSize && e.srcSize == srcSize &&
            e.filter == filter) {
            if (e.drawn) *p = e.plan;
            return e.drawn;
        }
    const bool drawn = PlanAxis(d, s, dstSize, srcSize, filter, p);
    if (d.n <= kCachedPlanPixels) {
        Entry& e = cache[next];
        next = (next + 1) % kCachedPlans;
        e.used = false;  // until the copy is complete (it may run out of memory)
        e.plan = drawn ? *p : AxisPlan{};
        e.drawn = drawn;
        e.d = d;
        e.s = s;
        e.dstSize = dstSize;
        e.srcSize = srcSize;
        e.filter = filter;
        e.used = true;
    }
    return drawn;
}

inline uint32_t RgbOf(const RGBQUAD& q) { return q.rgbBlue | (q.rgbGreen << 8) | (uint32_t{q.rgbRed} << 16); }

bool SameTable(const BitmapView& a, const BitmapView& b) {
    if (a.colorCount != b.colorCount) return false;
    for (int i = 0; i < a.colorCount; ++i)
        if (RgbOf(a.colors[i]) != RgbOf(b.colors[i])) return false;
    return true;
}

// Colour of a source index; indices past the table read as black.
inline uint32_t SourceColor(const BitmapView& v, int i) { return i < v.colorCount ? RgbOf(v.colors[i]) : 0; }

// Nearest table index for colours of a 24/32 bpp source, remembered per call.
class NearestCache {
public:
    explicit NearestCache(const BitmapView& table) : table_(table) { std::fill(std::begin(key_), std::end(key_), ~0u); }
    uint32_t operator()(uint32_t rgb) {
        rgb &= 0xFFFFFF;
        const uint32_t slot = (rgb * 2654435761u) >> 22;
        if (key_[slot] != rgb) {
            key_[slot] = rgb;
            index_[slot] = static_cast<uint8_t>(NearestIndex(table_.colors, table_.colorCount, rgb));
        }
        return index_[slot];
    }

private:
    const BitmapView& table_;
    uint32_t key_[1024];
    uint8_t index_[1024];
};

// ---- Row steps ----

// Source pixels xs[0..n) of one row to 32-bit values: through `lut` for 8 bpp
// and less, as 0xXXRRGGBB otherwise.
template <int Bpp>
void FetchT(const uint8_t* __restrict row, const int* __restrict xs, int n, const uint32_t* __restrict lut,
            uint32_t* __restrict out) {
    for (int i = 0; i < n; ++i) {
        const int x = xs[i];
        if constexpr (Bpp == 1) {
            out[i] = lut[0] ^ ((lut[0] ^ lut[1]) & (0u - ((row[x >> 3] >> (7 - (x & 7))) & 1)));
        } else if constexpr (Bpp == 8) {
            out[i] = lut[row[x]];
        } else if constexpr (Bpp == 24) {
            const uint8_t* p = row + 3 * x;
            out[i] = p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16);
        } else {
            out[i] = Load32(row + 4 * x);
        }
    }
}

// The same for the run of pixels x0 .. x0 + n - 1.
template <int Bpp>
void FetchRunT(const uint8_t* __restrict row, int x0, int n, const uint32_t* __restrict lut,
               uint32_t* __restrict out) {
    if constexpr (Bpp == 1) {
        // Either entry by the bit, without a table look-up per pixel.
        const uint32_t zero = lut[0], flip = lut[0] ^ lut[1];
        for (int i = 0; i < n; ++i) {
            const int x = x0 + i;
            out[i] = zero ^ (flip & (0u - ((row[x >> 3] >> (7 - (x & 7))) & 1)));
        }
    } else if constexpr (Bpp == 8) {
        const uint8_t* p = row + x0;
        for (int i = 0; i < n; ++i) out[i] = lut[p[i]];
    } else if constexpr (Bpp == 24) {
        // Four bytes at a time, the fourth masked off; the last pixel bytewise
        // (its fourth byte may lie past the row).
        const uint8_t* p = row + 3 * x0;
        for (int i = 0; i + 1 < n; ++i) out[i] = Load32(p + 3 * i) & 0xFFFFFF;
        if (n > 0) out[n - 1] = p[3 * n - 3] | (p[3 * n - 2] << 8) | (uint32_t{p[3 * n - 1]} << 16);
    } else {
        std::memcpy(out, row + 4 * x0, 4 * static_cast<size_t>(n));
    }
}

#ifdef ZARNIC_BYTE_PERMUTES
bool HasBytePermutes() {
    static const bool has = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
    return has;
}

// FetchRunT<24> sixteen pixels at a time: 48 bytes spread into 64 by one
// byte permutation, the fourth byte of each pixel zero. Returns how many
// pixels it did (it reads no byte past the run).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int FetchRun24Vbmi(const uint8_t* p, int n,
                                                                           uint32_t* out) {
    alignas(64) static const uint8_t spread[64] = {
        0,  1,  2,  0, 3,  4,  5,  0, 6,  7,  8,  0, 9,  10, 11, 0, 12, 13, 14, 0, 15, 16, 17, 0,
        18, 19, 20, 0, 21, 22, 23, 0, 24, 25, 26, 0, 27, 28, 29, 0, 30, 31, 32, 0, 33, 34, 35, 0,
        36, 37, 38, 0, 39, 40, 41, 0, 42, 43, 44, 0, 45, 46, 47, 0};
    const __mmask64 colourBytes = 0x7777777777777777ull;
    const __m512i index = _mm512_load_si512(spread);
    int i = 0;
    for (; 3 * i + 64 <= 3 * n; i += 16)
        _mm512_storeu_si512(out + i, _mm512_maskz_permutexvar_epi8(colourBytes, index, _mm512_loadu_si512(p + 3 * i)));
    return i;
}
#endif

// Pixel xs[i] of a row, or pixels x0.. when xs is null.
void Fetch(int bpp, const uint8_t* row, const int* xs, int x0, int n, const uint32_t* lut, uint32_t* out) {
    switch (bpp) {
        case 1: return xs ? FetchT<1>(row, xs, n, lut, out) : FetchRunT<1>(row, x0, n, lut, out);
        case 8: return xs ? FetchT<8>(row, xs, n, lut, out) : FetchRunT<8>(row, x0, n, lut, out);
        case 24: {
            if (xs) return FetchT<24>(row, xs, n, lut, out);
            int done = 0;
#ifdef ZARNIC_BYTE_PERMUTES
            if (HasBytePermutes()) done = FetchRun24Vbmi(row + 3 * x0, n, out);
#endif
            return FetchRunT<24>(row, x0 + done, n - done, lut, out + done);
        }
        default: return xs ? FetchT<32>(row, xs, n, lut, out) : FetchRunT<32>(row, x0, n, lut, out);
    }
}

struct OpCopy { static uint32_t Apply(uint32_t, uint32_t s) { return s; } };
struct OpAnd { static uint32_t Apply(uint32_t d, uint32_t s) { return d & s; } };
struct OpOr { static uint32_t Apply(uint32_t d, uint32_t s) { return d | s; } };
struct OpXor { static uint32_t Apply(uint32_t d, uint32_t s) { return d ^ s; } };

// The raster operation byte by byte: d[k] = d[k] op s[k].
template <class Op>
ZARNIC_VECTOR_CLONES void CombineBytesT(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n) {
    for (size_t k = 0; k < n; ++k) d[k] = static_cast<uint8_t>(Op::Apply(d[k], s[k]));
}

// The raster operation on stored values v[0..n) into pixels x0.. of a row.
// 24 bpp values are packed into `packed` (3 n + 1 bytes) first, so that the
// operation runs over plain bytes; 1 bpp values eight to a byte.
template <class Op>
void StoreT(int bpp, uint8_t* __restrict row, int x0, int n, const uint32_t* __restrict v,
            uint8_t* __restrict packed) {
    switch (bpp) {
        case 32: {
            uint8_t* d = row + 4 * x0;
            for (int i = 0; i < n; ++i) Store32(d + 4 * i, Op::Apply(Load32(d + 4 * i), v[i]));
            break;
        }
        case 24: {
            // Each store's fourth byte is overwritten by the next pixel's first.
            for (int i = 0; i < n; ++i) Store32(packed + 3 * i, v[i]);
            if constexpr (std::is_same_v<Op, OpCopy>)
                std::memcpy(row + 3 * x0, packed, 3 * static_cast<size_t>(n));
            else
                CombineBytesT<Op>(row + 3 * x0, packed, 3 * static_cast<size_t>(n));
            break;
        }
        case 8: {
            uint8_t* d = row + x0;
            for (int i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(Op::Apply(d[i], v[i]));
            break;
        }
        default:
            // The pixels of one byte at a time; the byte's other bits stay.
            for (int i = 0; i < n;) {
                const int x = x0 + i, first = x & 7, count = std::min(8 - first, n - i);
                uint32_t bits = 0;
                for (int k = 0; k < count; ++k) bits |= (v[i + k] & 1) << (7 - first - k);
                const uint8_t mask = static_cast<uint8_t>((0xFF >> first) & (0xFF << (8 - first - count)));
                uint8_t& byte = row[x >> 3];
                byte = static_cast<uint8_t>((byte & ~mask) | (Op::Apply(byte, bits) & mask));
                i += count;
            }
            break;
    }
}

void Store(Rop rop, int bpp, uint8_t* row, int x0, int n, const uint32_t* v, uint8_t* packed) {
    switch (rop) {
        case Rop::Copy: return StoreT<OpCopy>(bpp, row, x0, n, v, packed);
        case Rop::And: return StoreT<OpAnd>(bpp, row, x0, n, v, packed);
        case Rop::Paint: return StoreT<OpOr>(bpp, row, x0, n, v, packed);
        case Rop::Invert: return StoreT<OpXor>(bpp, row, x0, n, v, packed);
    }
}

// ---- HALFTONE filter ----
//
// Rows are filtered horizontally first into 16-bit lanes (value x 256), one
// lane per channel of each destination pixel, and kept in a small cache by
// source row, since neighbouring destination rows share source rows. The
// vertical step blends cached rows lane by lane into bytes. With four
// channels (blue, green, red, fourth byte) the bytes are in a 32 bpp
// destination's own order, so the raster operation runs straight on the
// destination. A source whose colours are all greys (a black and white
// mask) needs one channel only and is widened to grey pixels at the end.
// Enlarging (at most two taps per axis) runs as plain loops over lanes with
// per-lane weights, which the compiler turns into vector code.

// Horizontal, two taps: lane l = a * wa + b * wb, where a and b are the
// channel bytes of the two source pixels and wa + wb = 256.
ZARNIC_VECTOR_CLONES
void LerpLanes(const uint8_t* __restrict a, const uint8_t* __restrict b, const uint16_t* __restrict wa,
               const uint16_t* __restrict wb, size_t lanes, uint16_t* __restrict out) {
    for (size_t l = 0; l < lanes; ++l) out[l] = static_cast<uint16_t>(a[l] * wa[l] + b[l] * wb[l]);
}

// The two source pixels of each destination pixel, as `channels` bytes each.
// Both come with one 8-byte load (pixel first[i] in its low half).
void GatherPairs(const uint32_t* __restrict px, const int* __restrict first, int n, int channels,
                 uint8_t* __restrict a, uint8_t* __restrict b) {
    auto pair = [px](int x) {
        uint64_t v;
        std::memcpy(&v, px + x, 8);
        return v;
    };
    if (channels == 4) {
        for (int i = 0; i < n; ++i) {
            const uint64_t v = pair(first[i]);
            Store32(a + 4 * i, static_cast<uint32_t>(v));
            Store32(b + 4 * i, static_cast<uint32_t>(v >> 32));
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const uint64_t v = pair(first[i]);
            a[i] = static_cast<uint8_t>(v);
            b[i] = static_cast<uint8_t>(v >> 32);
        }
    }
}

// Horizontal, any number of taps (weights of kWeightBits) over 32-bit source
// pixels, keeping the first `channels` bytes of each.
void FilterLanes(const uint32_t* __restrict px, const int* __restrict first, const int32_t* __restrict w, int n,
                 int taps, int channels, uint16_t* __restrict out) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(px);
    constexpr uint32_t kHalf = 1u << (kWeightBits - 9);
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = bytes + 4 * static_cast<size_t>(first[i]);
        const int32_t* wi = w + static_cast<size_t>(i) * taps;
        uint32_t sum[4] = {kHalf, kHalf, kHalf, kHalf};
        for (int t = 0; t < taps; ++t)
            for (int c = 0; c < 4; ++c) sum[c] += static_cast<uint32_t>(wi[t]) * p[4 * t + c];
        for (int c = 0; c < channels; ++c) out[channels * i + c] = static_cast<uint16_t>(sum[c] >> (kWeightBits - 8));
    }
}

// Vertical, one lane of two rows with 16-bit weights v0 + v1 = 65535, as a byte.
inline uint8_t BlendLane(uint16_t r0, uint16_t r1, uint16_t v0, uint16_t v1) {
    const uint16_t a = static_cast<uint16_t>((uint32_t{r0} * v0) >> 16);
    const uint16_t b = static_cast<uint16_t>((uint32_t{r1} * v1) >> 16);
    return static_cast<uint8_t>(static_cast<uint16_t>(a + b + 128) >> 8);
}

// Vertical, two rows into bytes combined with `out` by the raster operation.
template <class Op>
ZARNIC_VECTOR_CLONES void BlendLanesT(const uint16_t* __restrict r0, const uint16_t* __restrict r1, uint16_t v0,
                                      uint16_t v1, size_t lanes, uint8_t* __restrict out) {
    for (size_t l = 0; l < lanes; ++l)
        out[l] = static_cast<uint8_t>(Op::Apply(out[l], BlendLane(r0[l], r1[l], v0, v1)));
}

// The same for one grey lane per pixel, widened into 32 bpp pixels.
template <class Op>
ZARNIC_VECTOR_CLONES void BlendGreyT(const uint16_t* __restrict r0, const uint16_t* __restrict r1, uint16_t v0,
                                     uint16_t v1, size_t n, uint8_t* __restrict out) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t g = BlendLane(r0[i], r1[i], v0, v1);
        Store32(out + 4 * i, Op::Apply(Load32(out + 4 * i), g | (g << 8) | (g << 16)));
    }
}

// One colour onto n pixels of 32 bpp by the raster operation.
template <class Op>
ZARNIC_VECTOR_CLONES void CombineColourT(uint8_t* __restrict out, size_t n, uint32_t colour) {
    for (size_t i = 0; i < n; ++i) Store32(out + 4 * i, Op::Apply(Load32(out + 4 * i), colour));
}

// True when combining `colour` with a pixel gives the same whatever the
// pixel holds.
bool StoresRegardless(Rop rop, uint32_t colour) { return rop == Rop::Copy || (rop == Rop::And && colour == 0); }

// A raster operation on one stored value.
uint32_t Combine(Rop rop, uint32_t pixel, uint32_t colour) {
    switch (rop) {
        case Rop::Copy: return colour;
        case Rop::And: return pixel & colour;
        case Rop::Paint: return pixel | colour;
        case Rop::Invert: return pixel ^ colour;
    }
    return colour;
}

void CombineColour(Rop rop, uint8_t* out, size_t n, uint32_t colour) {
    if (colour == 0 && (rop == Rop::Paint || rop == Rop::Invert)) return;  // changes nothing
    if (colour == 0 && rop == Rop::And) rop = Rop::Copy;                    // the same zeros, without reading
    switch (rop) {
        case Rop::Copy: return CombineColourT<OpCopy>(out, n, colour);
        case Rop::And: return CombineColourT<OpAnd>(out, n, colour);
        case Rop::Paint: return CombineColourT<OpOr>(out, n, colour);
        case Rop::Invert: return CombineColourT<OpXor>(out, n, colour);
    }
}

void BlendLanes(Rop rop, int channels, const uint16_t* r0, const uint16_t* r1, uint16_t v0, uint16_t v1,
                size_t lanes, uint8_t* out) {
    if (channels == 1) {
        switch (rop) {
            case Rop::Copy: return BlendGreyT<OpCopy>(r0, r1, v0, v1, lanes, out);
            case Rop::And: return BlendGreyT<OpAnd>(r0, r1, v0, v1, lanes, out);
            case Rop::Paint: return BlendGreyT<OpOr>(r0, r1, v0, v1, lanes, out);
            case Rop::Invert: return BlendGreyT<OpXor>(r0, r1, v0, v1, lanes, out);
        }
    }
    switch (rop) {
        case Rop::Copy: return BlendLanesT<OpCopy>(r0, r1, v0, v1, lanes, out);
        case Rop::And: return BlendLanesT<OpAnd>(r0, r1, v0, v1, lanes, out);
        case Rop::Paint: return BlendLanesT<OpOr>(r0, r1, v0, v1, lanes, out);
        case Rop::Invert: return BlendLanesT<OpXor>(r0, r1, v0, v1, lanes, out);
    }
}

// Destination rows are asked for a few rows ahead: each row is written
// after a burst of filtering, too late for the hardware to see it coming.
constexpr int kPrefetchRows = 2;

void Prefetch(const uint8_t* p, size_t bytes) {
    for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b, 1);
}

// A grey source (every colour with red = green = blue) filters one channel.
bool GreySource(int srcBpp, const uint32_t* lut) {
    if (srcBpp > 8) return false;
    for (int i = 0; i < (1 << srcBpp); ++i)
        if (lut[i] != (lut[i] & 0xFF) * 0x010101u) return false;
    return true;
}

// Whether pixels x0 .. x0 + n - 1 of a row all hold one stored value (an
// index, or the colour as Fetch gives it), and which.
// One stored value into pixels x0 .. x0 + n - 1 of a row by the raster
// operation; `vals` (n entries) is working space. Where the value is one
// byte repeated (8 bpp, 1 bpp between its first and last whole byte, 24 bpp
// greys) the operation runs on plain bytes.
void StoreValue(Rop rop, int bpp, uint8_t* row, int x0, int n, uint32_t value, uint32_t* vals, uint8_t* packed) {
    if (bpp == 32) return CombineColour(rop, row + 4 * x0, static_cast<size_t>(n), value);
    const bool oneByte = bpp != 24 || (value % 0x010101u == 0 && value <= 0xFFFFFF);
    int x = x0, end = x0 + n;  // the pixels done bytewise
    if (bpp == 1) {
        x = std::min((x0 + 7) / 8 * 8, end);
        end = std::max(end / 8 * 8, x);
    }
    if (!oneByte || x > x0 || end < x0 + n) {
        std::fill(vals, vals + n, value);
        if (!oneByte) return Store(rop, bpp, row, x0, n, vals, packed);
        Store(rop, bpp, row, x0, x - x0, vals, packed);
        Store(rop, bpp, row, end, x0 + n - end, vals, packed);
    }
    const uint8_t byte = bpp == 1 ? ((value & 1) ? 0xFF : 0x00) : static_cast<uint8_t>(value);
    uint8_t* bytes = bpp == 1 ? row + x / 8 : row + static_cast<ptrdiff_t>(bpp / 8) * x;
    const size_t count = bpp == 1 ? static_cast<size_t>(end - x) / 8 : static_cast<size_t>(end - x) * (bpp / 8);
    if (byte == 0 && (rop == Rop::Paint || rop == Rop::Invert)) return;  // changes nothing
    if (byte == 0xFF && rop == Rop::And) return;
    if (rop == Rop::Copy || (rop == Rop::And && byte == 0) || (rop == Rop::Paint && byte == 0xFF)) {
        std::memset(bytes, byte, count);
        return;
    }
    for (size_t k = 0; k < count; ++k)
        bytes[k] = static_cast<uint8_t>(rop == Rop::And ? bytes[k] & byte : rop == Rop::Paint ? bytes[k] | byte : bytes[k] ^ byte);
}

uint8_t MaxByte(const uint8_t* p, size_t n) {
    uint8_t m = 0;
    for (size_t i = 0; i < n; ++i) m = std::max(m, p[i]);
    return m;
}

// Whether v[0..n) all hold v[0]; most rows that do not differ early, so
// they are compared a block at a time.
bool AllEqual(const uint32_t* v, int n) {
    for (int i0 = 1; i0 < n; i0 += 16) {
        uint32_t diff = 0;
        for (int i = i0, i1 = std::min(n, i0 + 16); i < i1; ++i) diff |= v[i] ^ v[0];
        if (diff) return false;
    }
    return true;
}

bool SameValues(int bpp, const uint8_t* row, int x0, int n, uint32_t* value) {
    if (bpp == 1) {
        const int x1 = x0 + n;
        *value = (row[x0 >> 3] >> (7 - (x0 & 7))) & 1;
        const uint8_t fill = *value ? 0xFF : 0x00;
        unsigned diff = 0;
        for (int b = x0 >> 3; b <= (x1 - 1) >> 3; ++b) {
            const int lo = std::max(x0 - 8 * b, 0), hi = std::min(x1 - 8 * b, 8);
            diff |= (row[b] ^ fill) & (0xFF >> lo) & (0xFF << (8 - hi));
        }
        return diff == 0;
    }
    const int pixelBytes = bpp / 8;
    const uint8_t* p = row + static_cast<ptrdiff_t>(pixelBytes) * x0;
    *value = bpp == 8 ? p[0] : bpp == 24 ? p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16) : Load32(p);
    // Every byte equals the byte one pixel before it; most rows differ
    // early, so the bytes are compared a block at a time.
    const size_t bytes = static_cast<size_t>(pixelBytes) * n;
    for (size_t k0 = pixelBytes; k0 < bytes; k0 += 64) {
        unsigned diff = 0;
        for (size_t k = k0, k1 = std::min(bytes, k0 + 64); k < k1; ++k) diff |= p[k] ^ p[k - pixelBytes];
        if (diff) return false;
    }
    return true;
}

// Horizontal, two taps, four channels, eight destination pixels at a time:
// the source pixels of a block lie within 16 of its first one, so that one
// 64-byte load holds them and a byte permutation spreads them into 16-bit
// lanes. The blocks are planned once per blit; the row's last pixels (fewer
// than eight) go through GatherPairs and LerpLanes.
struct LerpBlocks {
    int count = 0;                // whole blocks
    std::vector<int> start;       // each block's first source pixel
    std::vector<uint8_t> offset;  // 8 per block: each pixel's first tap, counted from the block's start
    std::vector<uint16_t> wa;     // 8 per block: each pixel's weight of its first tap
};

// Plans the blocks for the taps (first[i], first[i] + 1) with weights
// wa / 256 - wa per lane; false when a block's taps spread too far. The
// tables are small, so that they stay in the first level cache beside the
// rows they filter.
bool PlanLerpBlocks(const int* first, const uint16_t* wa, int n, LerpBlocks* b) {
    b->count = n / 8;
    b->start.resize(b->count);
    b->offset.resize(8 * static_cast<size_t>(b->count));
    b->wa.resize(8 * static_cast<size_t>(b->count));
    for (int k = 0; k < b->count; ++k) {
        const int s0 = first[8 * k];
        b->start[k] = s0;
        for (int j = 0; j < 8; ++j) {
            const int r = first[8 * k + j] - s0;
            if (r < 0 || r > 14) return false;  // both taps within the 16 pixels loaded
            b->offset[8 * k + j] = static_cast<uint8_t>(r);
            b->wa[8 * k + j] = wa[4 * (8 * k + j)];
        }
    }
    return true;
}

#ifdef ZARNIC_BYTE_PERMUTES
// lanes = a * wa + b * (256 - wa), as LerpLanes computes them; `px` must
// hold 16 readable pixels from each block's start. Lane l = 4 j + c is
// channel c of pixel j: its first tap is byte 4 offset[j] + c of the
// block's 16 pixels, its second the byte four on.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void LerpBlocksVbmi(const uint32_t* px,
                                                                            const LerpBlocks& b,
                                                                            uint16_t* out) {
    alignas(64) static const uint8_t pixelOfByte[64] = {
        0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,
        4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7};
    alignas(64) static const uint8_t channelOfByte[64] = {
        0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 1, 0, 2, 0, 3, 0,
        0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 1, 0, 2, 0, 3, 0};
    alignas(64) static const uint16_t pixelOfLane[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                                         4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7};
    const __mmask64 lowBytes = 0x5555555555555555ull;  // each 16-bit lane takes one byte, zero above
    const __m512i byPixel = _mm512_load_si512(pixelOfByte), channel = _mm512_load_si512(channelOfByte);
    const __m512i laneWeight = _mm512_load_si512(pixelOfLane);
    const __m512i secondTap = _mm512_set1_epi8(4), all = _mm512_set1_epi16(256);
    const int* start = b.start.data();
    const uint8_t* offsets = b.offset.data();
    const uint16_t* weights = b.wa.data();
    for (int k = 0, count = b.count; k < count; ++k, offsets += 8, weights += 8, out += 32) {
        const __m512i window = _mm512_loadu_si512(px + start[k]);
        // 4 offset + channel in every lane's low byte (offsets of at most 14
        // keep the word shift within the byte).
        const __m512i eight = _mm512_zextsi128_si512(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(offsets)));
        const __m512i offset = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, byPixel, eight);
        const __m512i index = _mm512_add_epi8(_mm512_slli_epi16(offset, 2), channel);
        const __m512i first = _mm512_maskz_permutexvar_epi8(lowBytes, index, window);
        const __m512i second = _mm512_maskz_permutexvar_epi8(lowBytes, _mm512_add_epi8(index, secondTap), window);
        const __m512i wa = _mm512_permutexvar_epi16(
            laneWeight, _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights))));
        const __m512i lanes = _mm512_add_epi16(_mm512_mullo_epi16(first, wa),
                                               _mm512_mullo_epi16(second, _mm512_sub_epi16(all, wa)));
        _mm512_storeu_si512(out, lanes);
    }
}
#endif

// Working memory of the HALFTONE filter, kept from call to call: a blit to
// the whole screen would otherwise have the same memory allocated (and
// faulted in by the system) on every call.
struct HalftoneRows {
    std::vector<int> first;
    std::vector<uint32_t> expanded, vals, acc;
    std::vector<uint8_t> pa, pb, bytes, packed;
    std::vector<uint16_t> wa, wb, cache;
    LerpBlocks blocks;
};

void Halftone(const BitmapView& dst, const AxisPlan& px, const AxisPlan& py, int srcBpp, const Rows& srcRows,
              const uint32_t* lut, Rop rop, PendingRows* pending) {
    thread_local HalftoneRows m;
    const int channels = GreySource(srcBpp, lut) ? 1 : 4;
    const int n = px.count, width = px.hi - px.lo;
    const size_t lanes = static_cast<size_t>(n) * channels;
    m.first.resize(n);
    for (int i = 0; i < n; ++i) m.first[i] = px.first[i] - px.lo;
    // One spare pixel: a lone tap reads a zero-weighted neighbour; and 16 for
    // the loads of the byte permutations.
    m.expanded.resize(width + 17);

    // Two horizontal taps: the two source pixels of each destination pixel,
    // gathered per row, and per-lane weights in 8 bits.
    const bool lerpX = px.taps <= 2;
    if (lerpX) {
        m.pa.resize(lanes);
        m.pb.resize(lanes);
        m.wa.resize(lanes);
        m.wb.resize(lanes);
    }
    for (int i = 0; lerpX && i < n; ++i) {
        const int32_t w1 = px.taps == 2 ? px.weights[2 * i + 1] : 0;
        const uint16_t f = static_cast<uint16_t>((w1 + (1 << (kWeightBits - 9))) >> (kWeightBits - 8));
        for (int c = 0; c < channels; ++c) {
            m.wa[channels * i + c] = static_cast<uint16_t>(256 - f);
            m.wb[channels * i + c] = f;
        }
    }
    int blocked = 0;  // destination pixels that the byte permutations filter
#ifdef ZARNIC_BYTE_PERMUTES
    if (lerpX && channels == 4 && HasBytePermutes() && PlanLerpBlocks(m.first.data(), m.wa.data(), n, &m.blocks))
        blocked = 8 * m.blocks.count;
#endif

    // Up to four filtered source rows, by row number, in slots. A row that
    // holds one colour filters to that colour in every lane (a pixel's
    // weights add up to one): it is neither fetched nor filtered, and its
    // lanes are filled in only when a blend with another row needs them.
    m.cache.resize(4 * lanes);
    int tags[4] = {-1, -1, -1, -1};
    bool uniform[4] = {}, filled[4] = {};
    uint32_t colours[4] = {};
    auto filtered = [&](int y) -> int {
        const int slot = y & 3;
        if (tags[slot] == y) return slot;
        tags[slot] = y;
        uint32_t value = 0;
        uniform[slot] = SameValues(srcBpp, srcRows(y), px.lo, width, &value);
        filled[slot] = !uniform[slot];
        if (uniform[slot]) {
            colours[slot] = srcBpp <= 8 ? lut[value] : value;
            return slot;
        }
        uint16_t* lanesOut = m.cache.data() + slot * lanes;
        Fetch(srcBpp, srcRows(y), nullptr, px.lo, width, lut, m.expanded.data());
        if (lerpX) {
#ifdef ZARNIC_BYTE_PERMUTES
            if (blocked) LerpBlocksVbmi(m.expanded.data(), m.blocks, lanesOut);
#endif
            const size_t done = static_cast<size_t>(blocked) * channels;
            GatherPairs(m.expanded.data(), m.first.data() + blocked, n - blocked, channels, m.pa.data(), m.pb.data());
            LerpLanes(m.pa.data(), m.pb.data(), m.wa.data() + done, m.wb.data() + done, lanes - done,
                      lanesOut + done);
        } else {
            FilterLanes(m.expanded.data(), m.first.data(), px.weights.data(), n, px.taps, channels, lanesOut);
        }
        return slot;
    };
    // Channel c of a one-colour row's lanes.
    auto uniformLane = [&](int slot, int c) { return static_cast<uint16_t>(((colours[slot] >> (8 * c)) & 0xFF) << 8); };
    auto lanesOf = [&](int slot) -> const uint16_t* {
        uint16_t* lanesOut = m.cache.data() + slot * lanes;
        if (!filled[slot]) {
            filled[slot] = true;
            uint16_t pixel[4];
            for (int c = 0; c < 4; ++c) pixel[c] = uniformLane(slot, c);
            if (channels == 1) {
                std::fill(lanesOut, lanesOut + lanes, pixel[0]);
            } else {
                for (int i = 0; i < n; ++i) std::memcpy(lanesOut + 4 * i, pixel, sizeof pixel);
            }
        }
        return lanesOut;
    };

    const int taps = py.taps;
    const bool direct = dst.bpp == 32 && taps <= 2;  // blend into the destination's bytes
    if (taps > 2) m.acc.resize(lanes);
    if (!direct) {
        m.bytes.resize(lanes);
        m.vals.resize(n);
        if (dst.bpp == 24) m.packed.resize(3 * static_cast<size_t>(n) + 1);
    }
    const Rows dstRows = RowsOf(dst);
    const int pixelBytes = dst.bpp / 8;
    const bool wholeRows = px.dst == 0 && n == dst.width;
    for (int j = 0; j < py.count; ++j) {
        const int y = py.first[j];
        const int32_t* w = py.weights.data() + static_cast<size_t>(j) * taps;
        const int yd = py.dst + j;
        uint8_t* row = dstRows(yd);
        // A pending row holds `held` everywhere: drawn on as a whole, it
        // may stay pending with the value the raster operation gives, be
        // stored anew, or (with Copy in place of Paint over black) be stored
        // as it would be over its pixels; otherwise it is written first.
        uint32_t held = 0;
        const bool lazy = pending && pending->Pending(yd, &held);
        auto before = [&](bool regardless) {
            if (!lazy) return;
            if (wholeRows && regardless)
                pending->Drop(yd);
            else
                pending->Write(dst, yd);
        };
        // Pending rows are not fetched ahead: their pixels are not read.
        if (j + kPrefetchRows < py.count && !(pending && pending->Pending(yd + kPrefetchRows)))
            Prefetch(dstRows(yd + kPrefetchRows) + pixelBytes * px.dst, static_cast<size_t>(n) * pixelBytes);
        if (lazy && wholeRows && held == 0 && rop == Rop::And) continue;  // black whatever is ANDed in
        // Over black, adding or inverting in the colours gives the colours.
        const Rop op = lazy && wholeRows && held == 0 && (rop == Rop::Paint || rop == Rop::Invert) ? Rop::Copy : rop;
        if (taps <= 2) {
            const int s0 = filtered(y);
            const int s1 = taps == 2 ? filtered(y + 1) : s0;  // y, y + 1: two different slots
            const uint16_t v1 = taps == 2 ? static_cast<uint16_t>((w[1] * 65535 + kOne / 2) >> kWeightBits) : 0;
            const uint16_t v0 = static_cast<uint16_t>(65535 - v1);
            if (uniform[s0] && uniform[s1]) {
                // Both rows of one colour: so is the blended row.
                uint32_t colour = 0;
                for (int c = 0; c < channels; ++c)
                    colour |= uint32_t{BlendLane(uniformLane(s0, c), uniformLane(s1, c), v0, v1)} << (8 * c);
                if (channels == 1) colour *= 0x010101u;
                if (lazy && wholeRows) {
                    pending->Set(yd, Combine(rop, held, colour));
                    continue;
                }
                before(StoresRegardless(rop, colour));
                if (direct) {
                    CombineColour(rop, row + 4 * px.dst, static_cast<size_t>(n), colour);
                } else {
                    std::fill(m.vals.begin(), m.vals.begin() + n, colour);
                    Store(rop, dst.bpp, row, px.dst, n, m.vals.data(), m.packed.data());
                }
                continue;
            }
            const uint16_t* r0 = lanesOf(s0);
            const uint16_t* r1 = lanesOf(s1);
            before(op == Rop::Copy);
            if (direct) {
                BlendLanes(op, channels, r0, r1, v0, v1, lanes, row + 4 * px.dst);
                continue;
            }
            BlendLanes(Rop::Copy, 4, r0, r1, v0, v1, lanes, m.bytes.data());
        } else {
            before(op == Rop::Copy);
            // Many taps (shrinking): the cache holds four rows, so each row
            // is added as it comes.
            std::fill(m.acc.begin(), m.acc.begin() + lanes, 1u << (kWeightBits + 7));
            for (int t = 0; t < taps; ++t) {
                if (!w[t]) continue;
                const uint16_t* r = lanesOf(filtered(y + t));
                const uint32_t wt = static_cast<uint32_t>(w[t]);
                for (size_t l = 0; l < lanes; ++l) m.acc[l] += r[l] * wt;
            }
            for (size_t l = 0; l < lanes; ++l) m.bytes[l] = static_cast<uint8_t>(m.acc[l] >> (kWeightBits + 8));
        }
        if (channels == 4) {
            for (int i = 0; i < n; ++i) m.vals[i] = Load32(m.bytes.data() + 4 * i);
        } else {
            for (int i = 0; i < n; ++i) m.vals[i] = m.bytes[i] * 0x010101u;
        }
        Store(op, dst.bpp, row, px.dst, n, m.vals.data(), m.packed.data());
    }
}

}  // namespace

// ---- Engine entry points ----

uint32_t StoredValue(const BitmapView& v, COLORREF color) {
    const uint32_t rgb = (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color);
    return v.bpp <= 8 ? static_cast<uint32_t>(NearestIndex(v.colors, v.colorCount, rgb)) : rgb;
}

bool Blit(const BitmapView& dst, int dx, int dy, int dw, int dh, const BitmapView& srcView, int sx, int sy, int sw,
          int sh, Rop rop, bool halftone, PendingRows* pending) {
    if (dw == 0 || dh == 0) return true;
    if (sw == 0 || sh == 0 || !dst.bits || !srcView.bits) return false;
    const Span dX = SpanOf(dx, dw), dY = SpanOf(dy, dh), sX = SpanOf(sx, sw), sY = SpanOf(sy, sh);
    // Destinations of 8 bpp and less always take the nearest pixel.
    const bool filter = halftone && dst.bpp > 8 && (dX.n != sX.n || dY.n != sY.n);
    AxisPlan px, py;
    if (!PlanAxisCached(dX, sX, dst.width, srcView.width, filter, &px) ||
        !PlanAxisCached(dY, sY, dst.height, srcView.height, filter, &py))
        return true;  // clipped away

    // Reading and writing the same pixels (an in-place flip): read from a
    // copy of the source block instead.
    Rows srcRows = RowsOf(srcView);
    std::vector<uint8_t> copy;
    if (srcView.bits == dst.bits) {
        const int bpp = srcView.bpp;
        const size_t b0 = static_cast<size_t>(px.lo) * bpp / 8;
        const size_t b1 = (static_cast<size_t>(px.hi) * bpp + 7) / 8;
        const size_t rowBytes = b1 - b0;
        const int rows = py.hi - py.lo;
        copy.resize(rowBytes * rows);
        for (int y = 0; y < rows; ++y) std::memcpy(copy.data() + y * rowBytes, srcRows(py.lo + y) + b0, rowBytes);
        px.ShiftSource(static_cast<int>(b0 * 8 / bpp));
        py.ShiftSource(py.lo);
        srcRows = {copy.data(), static_cast<ptrdiff_t>(rowBytes)};
    }

    // Sources of 8 bpp and less go through a table made for this call:
    // colours for a 24/32 bpp destination, else destination indices (the
    // indices themselves when both tables are equal).
    uint32_t lut[256];
    if (srcView.bpp <= 8) {
        const int entries = 1 << srcView.bpp;
        if (dst.bpp > 8) {
            for (int i = 0; i < entries; ++i) lut[i] = SourceColor(srcView, i);
        } else if (SameTable(srcView, dst)) {
            std::iota(lut, lut + entries, 0u);
        } else {
            for (int i = 0; i < entries; ++i)
                lut[i] = static_cast<uint32_t>(NearestIndex(dst.colors, dst.colorCount, SourceColor(srcView, i)));
        }
    }

    if (filter) {
        Halftone(dst, px, py, srcView.bpp, srcRows, lut, rop, pending);
        return true;
    }

    const Rows dstRows = RowsOf(dst);
    std::vector<uint32_t> vals(px.count);
    std::vector<uint8_t> packed(dst.bpp == 24 ? 3 * static_cast<size_t>(px.count) + 1 : 0);
    const bool toIndex = dst.bpp <= 8 && srcView.bpp > 8;
    std::unique_ptr<NearestCache> nearest;
    if (toIndex) nearest = std::make_unique<NearestCache>(dst);
    // A run of source pixels (no scaling, no mirror) is read without the map:
    // along one axis the map either repeats or skips pixels, never both, so
    // an ascending map as long as its span is a run.
    const bool run = px.nearest.back() - px.nearest.front() == px.count - 1;
    // A row of one stored value is stored as that value, without fetching.
    // An 8 bpp table that gives one value to every index below a limit but
    // at most one (a mask's table, loaded for the frame's colours only)
    // makes every row whose indices stay below the limit and miss the odd
    // one such a row.
    int limit = 0, oddIndex = -1;
    uint32_t common = 0;
    if (srcView.bpp == 8) {
        for (const uint32_t candidate : {lut[0], lut[1]}) {  // index 0 or 1 holds the common value
            int odd = -1, i = 0;
            for (; i < 256; ++i) {
                if (lut[i] == candidate) continue;
                if (odd >= 0) break;
                odd = i;
            }
            if (i > limit) limit = i, oddIndex = odd, common = candidate;
        }
    }
    bool uniform = false;
    uint32_t value = 0;
    for (int j = 0; j < py.count; ++j) {
        // Enlarging repeats source rows; a repeated row is not fetched again.
        if (j == 0 || py.nearest[j] != py.nearest[j - 1]) {
            const uint8_t* src = srcRows(py.nearest[j]);
            const size_t span = static_cast<size_t>(px.hi - px.lo);
            if (limit > 1 && (limit == 256 || MaxByte(src + px.lo, span) < limit) &&
                (oddIndex < 0 || !std::memchr(src + px.lo, oddIndex, span))) {
                uniform = true;
                value = common;
            } else {
                uniform = SameValues(srcView.bpp, src, px.lo, px.hi - px.lo, &value);
                if (uniform && srcView.bpp <= 8) value = lut[value];
            }
            if (uniform) {
                if (toIndex) value = (*nearest)(value);
            } else {
                Fetch(srcView.bpp, src, run ? nullptr : px.nearest.data(), px.nearest[0], px.count, lut, vals.data());
                if (toIndex)
                    for (uint32_t& v : vals) v = (*nearest)(v);
                // Different indices of one colour (a mask's table) store one value too.
                uniform = AllEqual(vals.data(), px.count);
                value = vals[0];
            }
        }
        // A pending row drawn on as a whole stays pending with the value the
        // raster operation gives, or is stored anew; otherwise it is written
        // first.
        uint32_t held = 0;
        if (pending && pending->Pending(py.dst + j, &held)) {
            const bool whole = px.dst == 0 && px.count == dst.width;
            if (whole && uniform && dst.bpp >= 24) {
                pending->Set(py.dst + j, Combine(rop, held, value));
                continue;
            }
            if (whole && (rop == Rop::Copy || (uniform && StoresRegardless(rop, value))))
                pending->Drop(py.dst + j);
            else
                pending->Write(dst, py.dst + j);
        }
        if (uniform)
            StoreValue(rop, dst.bpp, dstRows(py.dst + j), px.dst, px.count, value, vals.data(), packed.data());
        else
            Store(rop, dst.bpp, dstRows(py.dst + j), px.dst, px.count, vals.data(), packed.data());
    }
    return true;
}

void Fill(const BitmapView& dst, const RECT& r, uint32_t stored) {
    const int x0 = std::max<LONG>(r.left, 0), x1 = std::min<LONG>(r.right, dst.width);
    const int y0 = std::max<LONG>(r.top, 0), y1 = std::min<LONG>(r.bottom, dst.height);
    if (x0 >= x1 || y0 >= y1 || !dst.bits) return;
    const Rows rows = RowsOf(dst);
    if (dst.bpp == 1) {
        const uint8_t fill = (stored & 1) ? 0xFF : 0x00;
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = rows(y);
            for (int x = x0; x < x1;) {
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
                if ((x & 7) == 0 && x + 8 <= x1) {
                    const int whole = (x1 - x) / 8;
                    std::memset(row + (x >> 3), fill, whole);
                    x += whole * 8;
                } else {
                    row[x >> 3] = fill ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
                    ++x;
                }
            }
        }
        return;
    }
    // One row is filled pixel by pixel, the others are copies of it.
    const int bytes = dst.bpp / 8;
    uint8_t* firstRow = rows(y0) + x0 * bytes;
    const size_t span = static_cast<size_t>(x1 - x0) * bytes;
    if (bytes == 1) {
        std::memset(firstRow, static_cast<int>(stored & 0xFF), span);
    } else {
        for (int x = 0; x < x1 - x0; ++x) std::memcpy(firstRow + x * bytes, &stored, bytes);
    }
    for (int y = y0 + 1; y < y1; ++y) std::memcpy(rows(y) + x0 * bytes, firstRow, span);
}

void SetStoredPixel(const BitmapView& dst, int x, int y, uint32_t stored) {
    Fill(dst, RECT{x, y, x + 1, y + 1}, stored);
}

void PendingRows::Fill(int height, uint32_t stored) {
    value_.assign(height, stored);
    pending_.assign(height, 1);
    count_ = height;
}

void PendingRows::Drop(int y) {
    pending_[y] = 0;
    --count_;
}

void PendingRows::Write(const BitmapView& pixels, int y) {
    if (!Pending(y)) return;
    detail::Fill(pixels, RECT{0, y, pixels.width, y + 1}, value_[y]);
    Drop(y);
}

void PendingRows::WriteAll(const BitmapView& pixels) {
    // Runs of rows of one value at a time (a deferred fill is one run).
    for (int y = 0; count_ > 0 && y < static_cast<int>(pending_.size());) {
        if (!pending_[y]) {
            ++y;
            continue;
        }
        int end = y + 1;
        while (end < static_cast<int>(pending_.size()) && pending_[end] && value_[end] == value_[y]) ++end;
        detail::Fill(pixels, RECT{0, y, pixels.width, end}, value_[y]);
        for (int r = y; r < end; ++r) Drop(r);
        y = end;
    }
}

}  // namespace gdi::detail

using namespace gdi::detail;
using gdi::BitmapView;

namespace {

// The stored value that fills every bit of a pixel.
uint32_t AllOnes(int bpp) { return bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1; }

// Records a drawing call's target on the bitmap of a memory context.
void Drawn(DeviceContext* dc, int64_t left, int64_t top, int64_t right, int64_t bottom) {
    if (!dc->screen) dc->bitmap->Drawn(left, top, right, bottom);
}

}  // namespace

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop) {
    DeviceContext* d = FindDC(hdcDest);
    BitmapView dv;
    if (!d) return FALSE;
    // The destination's pixels, whatever the extents' signs.
    const int64_t x0 = wDest >= 0 ? xDest : int64_t{xDest} + wDest + 1;
    const int64_t y0 = hDest >= 0 ? yDest : int64_t{yDest} + hDest + 1;
    const int64_t x1 = x0 + (wDest >= 0 ? int64_t{wDest} : -int64_t{wDest});
    const int64_t y1 = y0 + (hDest >= 0 ? int64_t{hDest} : -int64_t{hDest});
    if (rop == BLACKNESS || rop == WHITENESS) {
        // No source: every bit of the destination cleared or set.
        if (!Surface(d, &dv)) return FALSE;
        auto clamp = [](int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        Fill(dv, RECT{clamp(x0), clamp(y0), clamp(x1), clamp(y1)}, rop == BLACKNESS ? 0 : AllOnes(dv.bpp));
        Drawn(d, x0, y0, x1, y1);
        return TRUE;
    }
    Rop op;
    switch (rop) {
        case SRCCOPY: op = Rop::Copy; break;
        case SRCAND: op = Rop::And; break;
        case SRCPAINT: op = Rop::Paint; break;
        case SRCINVERT: op = Rop::Invert; break;
        default: return FALSE;
    }
    DeviceContext* s = FindDC(hdcSrc);
    BitmapView sv;
    if (!s || !Surface(s, &sv)) return FALSE;
    // The destination's pending rows (none when it is the source's bitmap,
    // whose rows are written by now) go to the blit.
    Bitmap* target = d->screen ? nullptr : d->bitmap;
    PendingRows* pending = target && target->pending.Any() ? &target->pending : nullptr;
    if (pending)
        dv = target->Layout();
    else if (!Surface(d, &dv))
        return FALSE;
    Drawn(d, x0, y0, x1, y1);
    try {
        return Blit(dv, xDest, yDest, wDest, hDest, sv, xSrc, ySrc, wSrc, hSrc, op, d->stretchMode == HALFTONE,
                    pending);
    } catch (const std::bad_alloc&) {
        return FALSE;  // the row tables of a gigantic blit: nothing is drawn
    }
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    return StretchBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}

int FillRect(HDC hdc, const RECT* lprc, HBRUSH hbr) {
    DeviceContext* dc = FindDC(hdc);
    Brush* brush = FindBrush(hbr);
    if (!dc || !lprc || !brush) return 0;
    Bitmap* bm = dc->screen ? nullptr : dc->bitmap;
    if (bm && bm->pending.Any() && !brush->hollow) {
        // Over pending rows: a row filled across its width stays pending with
        // the new value, one that already holds it is left alone, and any
        // other is written before its part is filled.
        const BitmapView v = bm->Layout();
        const uint32_t value = StoredValue(v, ResolveColor(brush->color));
        const bool across = lprc->left <= 0 && lprc->right >= bm->width;
        for (int y = std::max<LONG>(lprc->top, 0); y < std::min<LONG>(lprc->bottom, bm->height); ++y) {
            uint32_t held = 0;
            if (bm->pending.Pending(y, &held) && (across || held == value)) {
                bm->pending.Set(y, value);
                continue;
            }
            bm->pending.Write(v, y);
            Fill(v, RECT{lprc->left, y, lprc->right, y + 1}, value);
        }
        Drawn(dc, lprc->left, lprc->top, lprc->right, lprc->bottom);
        return 1;
    }
    BitmapView v;
    if (!Surface(dc, &v)) return 0;
    if (!brush->hollow) {
        Fill(v, *lprc, StoredValue(v, ResolveColor(brush->color)));
        Drawn(dc, lprc->left, lprc->top, lprc->right, lprc->bottom);
    }
    return 1;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    DeviceContext* dc = FindDC(hdc);
    BitmapView v;
    if (!dc || !Surface(dc, &v)) return FALSE;
    int64_t l = left, t = top, r = right, b = bottom;
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    if (r - l < 1 || b - t < 1) return TRUE;
    Drawn(dc, l, t, r, b);
    auto clamp = [](int64_t value) { return static_cast<LONG>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); };

    const Pen& pen = *dc->pen;
    const bool outline = pen.style != PS_NULL;
    // The interior takes the brush; without an outline the filled area ends
    // one pixel earlier on the right and at the bottom.
    if (!dc->brush->hollow) {
        const RECT inner = outline ? RECT{clamp(l + 1), clamp(t + 1), clamp(r - 1), clamp(b - 1)}
                                   : RECT{clamp(l), clamp(t), clamp(r - 1), clamp(b - 1)};
        Fill(v, inner, StoredValue(v, ResolveColor(dc->brush->color)));
    }
    if (!outline) return TRUE;

    // The outline runs clockwise from the top-left pixel; a styled pen's
    // pattern counts along it (dotted: every other pixel, dashed: 6 on, 2 off).
    const uint32_t ink = StoredValue(v, ResolveColor(pen.color));
    auto on = [&](int64_t i) {
        switch (pen.style) {
            case PS_DOT: return i % 2 == 0;
            case PS_DASH: return i % 8 < 6;
            default: return true;
        }
    };
    const int64_t w = r - l, h = b - t;
    auto plot = [&](int64_t x, int64_t y, int64_t i) {
        if (on(i)) SetStoredPixel(v, static_cast<int>(x), static_cast<int>(y), ink);
    };
    // Only pixels inside the bitmap are visited, however large the rectangle.
    const int64_t cx0 = std::max<int64_t>(l, 0), cx1 = std::min<int64_t>(r, v.width);
    const int64_t cy0 = std::max<int64_t>(t, 0), cy1 = std::min<int64_t>(b, v.height);
    if (t >= 0 && t < v.height)
        for (int64_t x = cx0; x < cx1; ++x) plot(x, t, x - l);                              // top, left to right
    if (r - 1 >= 0 && r - 1 < v.width)
        for (int64_t y = std::max(cy0, t + 1); y < cy1; ++y) plot(r - 1, y, (w - 1) + (y - t));  // right, downwards
    if (h > 1 && b - 1 >= 0 && b - 1 < v.height)
        for (int64_t x = cx0; x < std::min(cx1, r - 1); ++x)
            plot(x, b - 1, (w - 1) + (h - 1) + (r - 1 - x));  // bottom, right to left
    if (w > 1 && l >= 0 && l < v.width)
        for (int64_t y = std::max(cy0, t + 1); y < std::min(cy1, b - 1); ++y)
            plot(l, y, 2 * (w - 1) + (h - 1) + (b - 1 - y));  // left, upwards
    return TRUE;
}

namespace gdi {

int NearestIndex(const RGBQUAD* table, int count, uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    int best = 0;
    int bestDistance = INT32_MAX;
    for (int i = 0; i < count; ++i) {
        const int dr = table[i].rgbRed - r, dg = table[i].rgbGreen - g, db = table[i].rgbBlue - b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
            if (distance == 0) break;
        }
    }
    return best;
}

}  // namespace gdi
