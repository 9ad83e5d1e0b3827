// Language semantics that the control's code relies on: the error object,
// checked conversions, banker's rounding, 16-bit Booleans and arrays with
// explicit bounds that can be "empty" (no storage at all).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vb {

// Booleans that cross the public interface are 16-bit: True = -1, False = 0.
using Boolean = int16_t;
inline constexpr Boolean True = -1;
inline constexpr Boolean False = 0;
inline constexpr Boolean CBool(bool b) { return b ? True : False; }

// A run-time error: number, source and description, raised as an exception.
struct Error : std::runtime_error {
    int32_t number;
    std::string source;
    std::string description;
    Error(int32_t n, std::string src, std::string desc)
        : std::runtime_error(desc), number(n), source(std::move(src)), description(std::move(desc)) {}
};

inline constexpr int32_t kErrOverflow = 6;
inline constexpr int32_t kErrSubscript = 9;
inline constexpr int32_t kErrOutOfMemory = 7;
inline constexpr int32_t kErrEndOfFile = 53;

[[noreturn]] inline void RaiseOverflow() { throw Error(kErrOverflow, "", "Overflow"); }
[[noreturn]] inline void RaiseSubscript() { throw Error(kErrSubscript, "", "Subscript out of range"); }

// Checked narrowing to 16 and 32 bits (the overflow error 6 when out of range).
inline int16_t CInt16(int64_t v) {
    if (v < INT16_MIN || v > INT16_MAX) RaiseOverflow();
    return static_cast<int16_t>(v);
}
inline int32_t CLng(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) RaiseOverflow();
    return static_cast<int32_t>(v);
}
// 32-bit sums and products that raise instead of wrapping.
inline int32_t Add32(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_add_overflow(a, b, &r)) RaiseOverflow();
    return r;
}
inline int32_t Mul32(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_mul_overflow(a, b, &r)) RaiseOverflow();
    return r;
}

// The integer nearest to v, a half going to the even neighbour. Values that
// leave the 32-bit range (or NaN) raise the overflow error.
inline int32_t nearest(double v) {
    double r = std::nearbyint(v);  // default rounding mode: to nearest, ties to even
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) RaiseOverflow();
    return static_cast<int32_t>(r);
}
// A single-precision factor times an integer, formed in double precision.
inline int32_t nearestScaled(float factor, int32_t n) {
    return nearest(static_cast<double>(factor) * static_cast<double>(n));
}
// Rounded down towards minus infinity (values reported to a container).
inline float Floor(float v) { return std::floor(v); }

// A one-dimensional array with inclusive bounds [lbound, ubound] that is
// either empty (no storage: bounds cannot be read) or allocated. An array
// allocated with ubound = lbound - 1 holds storage but no elements.
template <class T>
class Array {
public:
    Array() = default;
    Array(int32_t lb, int32_t ub) { ReDim(lb, ub); }

    bool IsEmpty() const { return !allocated_; }
    bool HasStorage() const { return allocated_; }

    // Fresh, zero-filled storage (earlier contents gone).
    void ReDim(int32_t lb, int32_t ub) {
        int64_t n = static_cast<int64_t>(ub) - lb + 1;
        if (n < 0) RaiseSubscript();
        data_.assign(static_cast<size_t>(n), T{});
        lb_ = lb;
        allocated_ = true;
    }
    // New upper bound, contents kept (new elements zero).
    void ReDimPreserve(int32_t ub) {
        if (!allocated_) { ReDim(1, ub); return; }
        int64_t n = static_cast<int64_t>(ub) - lb_ + 1;
        if (n < 0) RaiseSubscript();
        data_.resize(static_cast<size_t>(n), T{});
    }
    void Erase() {
        std::vector<T>().swap(data_);
        lb_ = 0;
        allocated_ = false;
    }

    int32_t LBound() const { if (!allocated_) RaiseSubscript(); return lb_; }
    int32_t UBound() const {
        if (!allocated_) RaiseSubscript();
        return static_cast<int32_t>(lb_ + static_cast<int64_t>(data_.size()) - 1);
    }
    int32_t Count() const { return static_cast<int32_t>(data_.size()); }

    // Checked element access (subscript error 9 outside the bounds).
    T& operator()(int32_t i) { return data_[Index(i)]; }
    const T& operator()(int32_t i) const { return data_[Index(i)]; }

    // Raw storage, element LBound first.
    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }
    // Address of element i, checked (for block copies of n elements from i).
    T* at(int32_t i, int32_t n = 1) {
        size_t k = Index(i);
        if (n < 0 || k + static_cast<size_t>(n) > data_.size()) RaiseSubscript();
        return data_.data() + k;
    }
    const T* at(int32_t i, int32_t n = 1) const { return const_cast<Array*>(this)->at(i, n); }

    std::vector<T>& vector() { return data_; }
    const std::vector<T>& vector() const { return data_; }

    bool operator==(const Array& o) const {
        return allocated_ == o.allocated_ && lb_ == o.lb_ && data_ == o.data_;
    }

private:
    size_t Index(int32_t i) const {
        if (!allocated_) RaiseSubscript();
        int64_t k = static_cast<int64_t>(i) - lb_;
        if (k < 0 || k >= static_cast<int64_t>(data_.size())) RaiseSubscript();
        return static_cast<size_t>(k);
    }

    std::vector<T> data_;
    int32_t lb_ = 0;
    bool allocated_ = false;
};

using ByteArray = Array<uint8_t>;

// A two-dimensional array: the first index runs fastest and has fixed bounds
// once dimensioned; only the upper bound of the second can change with its
// contents kept (the only re-dimensioning the control needs).
template <class T>
class Array2D {
public:
    bool IsEmpty() const { return !allocated_; }
    void ReDim(int32_t lb1, int32_t ub1, int32_t lb2, int32_t ub2) {
        int64_t n1 = static_cast<int64_t>(ub1) - lb1 + 1, n2 = static_cast<int64_t>(ub2) - lb2 + 1;
        if (n1 < 0 || n2 < 0) RaiseSubscript();
        data_.assign(static_cast<size_t>(n1 * n2), T{});
        lb1_ = lb1; n1_ = static_cast<int32_t>(n1); lb2_ = lb2; n2_ = static_cast<int32_t>(n2);
        allocated_ = true;
    }
    void ReDimPreserve(int32_t ub2) {
        if (!allocated_) RaiseSubscript();
        int64_t n2 = static_cast<int64_t>(ub2) - lb2_ + 1;
        if (n2 < 0) RaiseSubscript();
        data_.resize(static_cast<size_t>(n1_ * n2), T{});
        n2_ = static_cast<int32_t>(n2);
    }
    void Erase() { std::vector<T>().swap(data_); allocated_ = false; lb1_ = lb2_ = n1_ = n2_ = 0; }
    int32_t LBound(int dim) const { if (!allocated_) RaiseSubscript(); return dim == 1 ? lb1_ : lb2_; }
    int32_t UBound(int dim) const { if (!allocated_) RaiseSubscript(); return dim == 1 ? lb1_ + n1_ - 1 : lb2_ + n2_ - 1; }
    T& operator()(int32_t i, int32_t j) { return data_[Index(i, j)]; }
    const T& operator()(int32_t i, int32_t j) const { return data_[Index(i, j)]; }
    // The elements of column j, first index lowest first.
    T* Column(int32_t j) { return data_.data() + Index(lb1_, j); }
    const T* Column(int32_t j) const { return data_.data() + Index(lb1_, j); }
    bool operator==(const Array2D& o) const = default;

private:
    size_t Index(int32_t i, int32_t j) const {
        if (!allocated_) RaiseSubscript();
        int64_t a = static_cast<int64_t>(i) - lb1_, b = static_cast<int64_t>(j) - lb2_;
        if (a < 0 || a >= n1_ || b < 0 || b >= n2_) RaiseSubscript();
        return static_cast<size_t>(b * n1_ + a);
    }
    std::vector<T> data_;
    int32_t lb1_ = 0, n1_ = 0, lb2_ = 0, n2_ = 0;
    bool allocated_ = false;
};

// Lower-case of an ASCII text (the comparisons "without regard to case").
inline std::string LCase(std::string s) {
    for (char& c : s) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace vb
