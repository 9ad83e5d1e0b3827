// A typed value as the property bag holds it: empty, 16-bit Integer, 32-bit
// Long, 16-bit Boolean, OLE colour, Single, a byte array with its bounds, a
// picture, or Nothing (no picture).
//
// Plain C++ values convert implicitly where the kind is unambiguous:
// int16_t -> Integer, int32_t (and int literals) -> Long, float -> Single,
// vb::ByteArray -> byte array, picture::PictureRef -> picture (a null
// reference -> Nothing). Booleans and colours share their width with
// Integer and Long, so they are made explicitly: Variant::FromBoolean,
// Variant::FromColor.
#pragma once

#include <cstdint>

#include "lang/vb.h"
#include "picture/olepicture.h"

namespace vb {

inline constexpr int32_t kErrTypeMismatch = 13;

[[noreturn]] inline void RaiseTypeMismatch() { throw Error(kErrTypeMismatch, "", "Type mismatch"); }

class Variant {
public:
    enum class Kind : uint8_t { Empty, Integer, Long, Boolean, Color, Single, Bytes, Picture, Nothing };

    Variant() = default;
    Variant(int16_t v) : kind_(Kind::Integer), int_(v) {}
    Variant(int32_t v) : kind_(Kind::Long), int_(v) {}
    Variant(float v) : kind_(Kind::Single), single_(v) {}
    Variant(ByteArray v) : kind_(Kind::Bytes), bytes_(std::move(v)) {}
    Variant(picture::PictureRef p) : kind_(p ? Kind::Picture : Kind::Nothing), picture_(std::move(p)) {}
    Variant(bool) = delete;  // say FromBoolean: a C++ true is not the 16-bit True
    static Variant FromBoolean(Boolean b) { Variant v; v.kind_ = Kind::Boolean; v.int_ = b ? True : False; return v; }
    static Variant FromColor(uint32_t oleColor) {
        Variant v;
        v.kind_ = Kind::Color;
        v.int_ = static_cast<int32_t>(oleColor);
        return v;
    }
    static Variant Nothing() { return Variant(picture::PictureRef()); }

    Kind kind() const { return kind_; }
    bool IsNumeric() const { return kind_ >= Kind::Integer && kind_ <= Kind::Single; }

    // Conversions. A value of another kind raises the type-mismatch error 13;
    // a number out of range raises the overflow error 6. Empty reads as 0 /
    // False; a Single is rounded half to even.
    int16_t ToInteger() const { return CInt16(ToInt64()); }
    int32_t ToLong() const { return CLng(ToInt64()); }
    Boolean ToBoolean() const {
        if (kind_ == Kind::Single) return CBool(single_ != 0.0f);
        return CBool(ToInt64() != 0);
    }
    float ToSingle() const {
        if (kind_ == Kind::Single) return single_;
        return static_cast<float>(ToInt64());
    }
    uint32_t ToColor() const { return static_cast<uint32_t>(ToLong()); }
    const ByteArray& ToBytes() const& {
        if (kind_ != Kind::Bytes) RaiseTypeMismatch();
        return bytes_;
    }
    ByteArray ToBytes() && {
        if (kind_ != Kind::Bytes) RaiseTypeMismatch();
        return std::move(bytes_);
    }
    // A picture, or a null reference for Nothing.
    picture::PictureRef ToPicture() const {
        if (kind_ != Kind::Picture && kind_ != Kind::Nothing) RaiseTypeMismatch();
        return picture_;
    }

    // Equality by value: numbers compare across kinds (a Long 0 equals an
    // Integer 0, a Boolean True equals -1, a colour compares as its 32-bit
    // value); byte arrays by bounds and contents; pictures by identity;
    // Empty and Nothing only with themselves.
    bool operator==(const Variant& o) const {
        if (IsNumeric() && o.IsNumeric()) return Number() == o.Number();
        if (kind_ != o.kind_) return false;
        switch (kind_) {
            case Kind::Bytes: return bytes_ == o.bytes_;
            case Kind::Picture: return picture_ == o.picture_;
            default: return true;  // Empty, Nothing
        }
    }

private:
    double Number() const { return kind_ == Kind::Single ? static_cast<double>(single_) : static_cast<double>(int_); }
    int64_t ToInt64() const {
        switch (kind_) {
            case Kind::Empty: return 0;
            case Kind::Integer: case Kind::Long: case Kind::Boolean: case Kind::Color: return int_;
            case Kind::Single: return nearest(single_);
            default: RaiseTypeMismatch();
        }
    }

    Kind kind_ = Kind::Empty;
    int32_t int_ = 0;
    float single_ = 0.0f;
    ByteArray bytes_;
    picture::PictureRef picture_;
};

// The language's conversion functions over a Variant.
inline int16_t CInt(const Variant& v) { return v.ToInteger(); }
inline int32_t CLng(const Variant& v) { return v.ToLong(); }
inline Boolean CBool(const Variant& v) { return v.ToBoolean(); }
inline float CSng(const Variant& v) { return v.ToSingle(); }

}  // namespace vb
