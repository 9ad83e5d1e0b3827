// The property bag: named, typed values that a host stores with a control.
//
// Keys match without regard to (ASCII) case. WriteProperty stores nothing
// when the value equals the default it is given (equality by value, see
// vb::Variant: a Long 0 against an Integer 0 is equal) and then also drops
// an earlier entry under that key, so the key reads back as that default; a
// write with no default is always stored. A write under a key already held
// replaces the entry in place (order and the latest spelling kept).
// ReadProperty of an absent key gives the default (Empty when none).
//
// Contents: the bag as bytes, indexed from 0; all numbers little-endian.
//
//   offset  size  field
//   0       8     signature "ZPBAG" CR LF 0x1A
//   8       4     format version: 1
//   12      4     entry count
//   16            the entries, back to back, in the order they were written:
//                   4  key length k
//                   k  key, as written
//                   1  kind (below)
//                   4  value length v
//                   v  value
//
//   kind  value                  v        value bytes
//   0     Empty                  0
//   1     Integer                2        int16
//   2     Long                   4        int32
//   3     Boolean                2        int16, -1 or 0
//   4     colour                 4        uint32, OLE colour
//   5     Single                 4        IEEE 754 binary32
//   6     byte array             0        no storage (an empty array)
//                                4 + n    int32 lower bound, then the n elements
//   7     picture                24 + n   16-byte interface id (IID_IPicture, in
//                                         GUID byte order), int32 picture type,
//                                         uint32 n, then the n bytes of the file
//                                         the picture was loaded from
//   8     Nothing (no picture)   0
//
// A bag holding only one picture under a five-letter key ("myGIF") therefore
// has the picture's file from index 54 to the end of its Contents:
// 16 (header) + 4 + 5 (key) + 1 + 4 (kind, length) + 16 + 4 + 4 (picture).
//
// Reading Contents accepts exactly this layout: a wrong signature or version,
// a length running past the end, an unknown kind, a value of the wrong
// length for its kind, a Boolean other than -1/0, array bounds beyond the
// 32-bit range, two keys equal without regard to case, or bytes after the
// last entry raise vb::Error 321 ("Invalid file format"); picture bytes that
// do not load (or load as another picture type) raise 481 ("Invalid
// picture"). Nothing is allocated beyond what the input itself holds, and a
// failed read leaves the bag as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lang/variant.h"

inline constexpr int32_t kErrInvalidFileFormat = 321;
inline constexpr int32_t kErrInvalidPicture = 481;

class PropertyBag {
public:
    PropertyBag() = default;
    explicit PropertyBag(const vb::ByteArray& contents) { ReadContents(contents); }

    vb::Variant ReadProperty(std::string_view name, const vb::Variant& defaultValue = {}) const;
    void WriteProperty(std::string_view name, const vb::Variant& value);
    void WriteProperty(std::string_view name, const vb::Variant& value, const vb::Variant& defaultValue);

    // The serialised bag, indexed from 0. Raises 481 for a picture that has
    // no file bytes, and 7 (out of memory) when the bag outgrows a 32-bit
    // array index.
    vb::ByteArray Contents() const;
    // Replaces the whole bag with the one serialised in `contents` (read
    // from its lower bound).
    void ReadContents(const vb::ByteArray& contents);
    void ReadContents(const uint8_t* data, size_t size);

    bool Contains(std::string_view name) const { return Find(name) != nullptr; }
    size_t Count() const { return entries_.size(); }

private:
    struct Entry {
        std::string name;
        vb::Variant value;
    };
    const Entry* Find(std::string_view name) const;

    std::vector<Entry> entries_;
};
