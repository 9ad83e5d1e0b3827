// Arrays as the platform hands them between components: a descriptor with
// the number of dimensions, the element size, the address of the data and,
// per dimension, the element count and lower bound. The elements lie
// together, the first index running fastest. (OLE lists the bounds with
// the last dimension first; here the first dimension comes first. Nothing
// that reads a descriptor depends on the order.)
//
// An array variable is the address of its descriptor, null while the array
// is not allocated. kernel::SafeArray<T> owns elements and descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <vector>

using USHORT = uint16_t;
using ULONG = uint32_t;
using LONG = int32_t;

struct SAFEARRAYBOUND {
    ULONG cElements = 0;
    LONG lLbound = 0;
};

struct SAFEARRAY {
    static constexpr USHORT kMaxDims = 60;
    USHORT cDims = 0;
    ULONG cbElements = 0;   // bytes per element
    void* pvData = nullptr;
    SAFEARRAYBOUND rgsabound[kMaxDims] = {};  // the first cDims are used
};

namespace kernel {

// A dynamic array of T with any number of dimensions (1..60) and bounds.
template <class T>
class SafeArray {
public:
    struct Bounds {
        LONG lower, upper;
    };

    SafeArray() = default;
    SafeArray(std::initializer_list<Bounds> dims) { ReDim(dims); }
    SafeArray(const SafeArray&) = delete;  // the descriptor points into the elements
    SafeArray& operator=(const SafeArray&) = delete;
    SafeArray(SafeArray&&) noexcept = default;  // a moved vector keeps its storage
    SafeArray& operator=(SafeArray&&) noexcept = default;

    // Fresh zeroed elements. Throws std::length_error for no dimensions, too
    // many, an upper bound below its lower bound, or a count beyond size_t.
    void ReDim(std::initializer_list<Bounds> dims) {
        if (dims.size() == 0 || dims.size() > SAFEARRAY::kMaxDims) throw std::length_error("SafeArray dimensions");
        SAFEARRAY d;
        d.cDims = static_cast<USHORT>(dims.size());
        d.cbElements = sizeof(T);
        size_t total = 1;
        USHORT k = 0;
        for (const Bounds& b : dims) {
            const int64_t count = int64_t{b.upper} - b.lower + 1;
            if (count < 0 || count > UINT32_MAX || __builtin_mul_overflow(total, static_cast<size_t>(count), &total))
                throw std::length_error("SafeArray bounds");
            d.rgsabound[k++] = {static_cast<ULONG>(count), b.lower};
        }
        elements_.assign(total, T{});
        d.pvData = elements_.data();
        descriptor_ = d;
    }
    void Erase() {
        descriptor_.reset();
        std::vector<T>().swap(elements_);
    }

    // The array variable: the descriptor, or null while not allocated.
    const SAFEARRAY* get() const { return descriptor_ ? &*descriptor_ : nullptr; }
    SAFEARRAY* get() { return descriptor_ ? &*descriptor_ : nullptr; }

    T* data() { return elements_.data(); }
    size_t size() const { return elements_.size(); }
    // Element (i) of the first dimension, (i, j) of the first two; an index
    // outside the bounds throws std::out_of_range.
    T& operator()(LONG i) { return elements_[Offset(0, i)]; }
    T& operator()(LONG i, LONG j) {
        return elements_[Offset(0, i) + Offset(1, j) * descriptor_->rgsabound[0].cElements];
    }

private:
    size_t Offset(int dim, LONG index) const {
        if (!descriptor_ || dim >= descriptor_->cDims) throw std::out_of_range("SafeArray dimension");
        const SAFEARRAYBOUND& b = descriptor_->rgsabound[dim];
        const int64_t k = int64_t{index} - b.lLbound;
        if (k < 0 || k >= int64_t{b.cElements}) throw std::out_of_range("SafeArray index");
        return static_cast<size_t>(k);
    }

    std::vector<T> elements_;
    std::optional<SAFEARRAY> descriptor_;
};

}  // namespace kernel
