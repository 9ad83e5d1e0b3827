/*
 * Stores named Variants and turns them into a byte array and back. A header of signature, version
 * and entry count is followed, for each entry, by a key length and key, a kind byte, a value
 * length and the value, all little-endian. WriteValue and ReadValue handle one value each way;
 * ReadContents gives ReadValue a Reader holding exactly that value's bytes, so a value of the
 * wrong size fails. Keys match without regard to ASCII case. A load builds its entries aside and
 * swaps them in only after the whole input has parsed, so a failure leaves the bag as it was.
 */
#include "host/propertybag.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

using Kind = vb::Variant::Kind;

constexpr uint8_t kSignature[8] = {'Z', 'P', 'B', 'A', 'G', '\r', '\n', 0x1A};
constexpr uint32_t kVersion = 1;
// The header is the 8 signature bytes, the 4-byte version and the 4-byte entry count.
constexpr size_t kHeaderBytes = 16;
// A picture value starts with the 16-byte interface ID, the 4-byte type and the 4-byte file size.
constexpr size_t kPictureHeaderBytes = 24;

[[noreturn]] void RaiseInvalidFormat() { throw vb::Error(kErrInvalidFileFormat, "PropertyBag", "Invalid file format"); }
[[noreturn]] void RaiseInvalidPicture() { throw vb::Error(kErrInvalidPicture, "PropertyBag", "Invalid picture"); }
[[noreturn]] void RaiseOutOfMemory() { throw vb::Error(vb::kErrOutOfMemory, "PropertyBag", "Out of memory"); }

bool SameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Only A to Z are folded; every other byte must match exactly.
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

void GuidBytes(const GUID& g, uint8_t out[16]) {
    // The three integer fields are written low byte first and the last 8 bytes as they are, so the
    // bytes do not depend on the machine's byte order.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(g.d1 >> (8 * i));
    for (int i = 0; i < 2; ++i) out[4 + i] = static_cast<uint8_t>(g.d2 >> (8 * i));
    for (int i = 0; i < 2; ++i) out[6 + i] = static_cast<uint8_t>(g.d3 >> (8 * i));
    std::memcpy(out + 8, g.d4, 8);
}

class Writer {
public:
    void U8(uint8_t v) { out_.push_back(v); }
    void U16(uint16_t v) { Le(v, 2); }
    void U32(uint32_t v) { Le(v, 4); }
    void Bytes(const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    std::vector<uint8_t>& out() { return out_; }

private:
    void Le(uint32_t v, int n) {
        // Low byte first: U32(0x01020304) writes 04 03 02 01.
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t> out_;
};

// Every read is checked against the bytes left; nothing is sized from the
// input before that check.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), left_(n) {}
    size_t left() const { return left_; }
    const uint8_t* Take(size_t n) {
        // The check comes before any change, so a failed Take leaves the position where it was.
        if (n > left_) RaiseInvalidFormat();
        const uint8_t* r = p_;
        p_ += n;
        left_ -= n;
        return r;
    }
    uint8_t U8() { return *Take(1); }
    uint16_t U16() { const uint8_t* b = Take(2); return static_cast<uint16_t>(b[0] | b[1] << 8); }
    uint32_t U32() {
        const uint8_t* b = Take(4);
        // The top byte is widened before the shift, so a value of 0x80 or more does not overflow
        // an int.
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    }

private:
    const uint8_t* p_;
    size_t left_;
};

uint32_t Length32(size_t n) {
    if (n > UINT32_MAX) RaiseOutOfMemory();
    return static_cast<uint32_t>(n);
}

void WriteValue(Writer& w, const vb::Variant& v) {
    // The kind byte is the enum's value, which ReadContents checks against Kind::Nothing, so the
    // enum's order is part of the format.
    w.U8(static_cast<uint8_t>(v.kind()));
    switch (v.kind()) {
        case Kind::Empty:
        case Kind::Nothing:
            w.U32(0);
            break;
        case Kind::Integer:
        case Kind::Boolean:
            w.U32(2);
            w.U16(static_cast<uint16_t>(v.ToInteger()));
            break;
        case Kind::Long:
        case Kind::Color:
            w.U32(4);
            w.U32(static_cast<uint32_t>(v.ToLong()));
            break;
        case Kind::Single: {
            float f = v.ToSingle();
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            w.U32(4);
            w.U32(bits);
            break;
        }
        case Kind::Bytes: {
            const vb::ByteArray& a = v.ToBytes();
            // An empty array is stored with length 0 and no lower bound, so it reads back as an
            // empty array.
            if (a.IsEmpty()) {
                w.U32(0);
                break;
            }
            w.U32(Length32(size_t{4} + a.vector().size()));
            w.U32(static_cast<uint32_t>(a.LBound()));
            w.Bytes(a.data(), a.vector().size());
            break;
        }
        case Kind::Picture: {
            picture::PictureRef pic = v.ToPicture();
            const std::vector<uint8_t>& file = pic->FileBytes();
            // A picture without file bytes has nothing to rebuild it from, so saving it is refused
            // rather than writing a value that cannot load.
            if (file.empty()) RaiseInvalidPicture();  // nothing that could load again
            w.U32(Length32(kPictureHeaderBytes + file.size()));
            uint8_t iid[16];
            GuidBytes(IID_IPicture, iid);
            w.Bytes(iid, 16);
            w.U32(static_cast<uint32_t>(static_cast<int32_t>(pic->Type())));
            w.U32(static_cast<uint32_t>(file.size()));
            w.Bytes(file.data(), file.size());
            break;
        }
    }
}

vb::Variant ReadValue(Kind kind, Reader& r) {
    // n is the whole length of this value, as the Reader holds nothing else.
    const size_t n = r.left();
    auto expect = [n](size_t want) {
        if (n != want) RaiseInvalidFormat();
    };
    switch (kind) {
        case Kind::Empty:
            expect(0);
            return {};
        case Kind::Nothing:
            expect(0);
            return vb::Variant::Nothing();
        case Kind::Integer:
            expect(2);
            return static_cast<int16_t>(r.U16());
        case Kind::Boolean: {
            expect(2);
            auto b = static_cast<int16_t>(r.U16());
            // Only the two Boolean values are accepted; any other 16-bit number makes the input
            // invalid.
            if (b != vb::True && b != vb::False) RaiseInvalidFormat();
            return vb::Variant::FromBoolean(b);
        }
        case Kind::Long:
            expect(4);
            return static_cast<int32_t>(r.U32());
        case Kind::Color:
            expect(4);
            return vb::Variant::FromColor(r.U32());
        case Kind::Single: {
            expect(4);
            uint32_t bits = r.U32();
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        case Kind::Bytes: {
            if (n == 0) return vb::ByteArray();
            if (n < 4) RaiseInvalidFormat();
            auto lb = static_cast<int32_t>(r.U32());
            const size_t count = n - 4;
            // Both ends must be 32-bit indices, and so must the index one past
            // the end (lb + count), which array arithmetic forms.
            const int64_t end = static_cast<int64_t>(lb) + static_cast<int64_t>(count);
            // With lb = 2147483646 and 2 bytes, end is 2147483648 and is refused; with lb =
            // -2147483648 and no bytes, the upper bound end - 1 would fall below the range and is
            // refused too.
            if (end > INT32_MAX || end - 1 < INT32_MIN) RaiseInvalidFormat();
            vb::ByteArray a(lb, static_cast<int32_t>(end - 1));
            if (count) std::memcpy(a.data(), r.Take(count), count);
            return a;
        }
        case Kind::Picture: {
            if (n < kPictureHeaderBytes) RaiseInvalidFormat();
            uint8_t iid[16];
            GuidBytes(IID_IPicture, iid);
            if (std::memcmp(r.Take(16), iid, 16) != 0) RaiseInvalidFormat();
            auto type = static_cast<int32_t>(r.U32());
            uint32_t size = r.U32();
            // The stored size must account for every byte after the header, so nothing trails the
            // file.
            if (size != n - kPictureHeaderBytes) RaiseInvalidFormat();
            const uint8_t* file = r.Take(size);
            picture::PictureRef pic(picture::LoadPictureFromBytes(file, size));
            // The loaded picture must be of the type that was saved; a file that loads as another
            // type is refused.
            if (!pic || pic->Type() != type) RaiseInvalidPicture();
            return pic;
        }
    }
    // Reached only for a kind value without a case above.
    RaiseInvalidFormat();  // unknown kind
}

}  // namespace

const PropertyBag::Entry* PropertyBag::Find(std::string_view name) const {
    // A linear search returning the first match; duplicates cannot arise, since writing and
    // loading both refuse a second key that differs only in case.
    auto it = std::find_if(entries_.begin(), entries_.end(), [name](const Entry& e) { return SameKey(e.name, name); });
    return it == entries_.end() ? nullptr : &*it;
}

vb::Variant PropertyBag::ReadProperty(std::string_view name, const vb::Variant& defaultValue) const {
    const Entry* e = Find(name);
    return e ? e->value : defaultValue;
}

void PropertyBag::WriteProperty(std::string_view name, const vb::Variant& value) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [name](const Entry& e) { return SameKey(e.name, name); });
    if (it == entries_.end()) {
        entries_.push_back({std::string(name), value});
    } else {
        // The spelling of the name last written replaces the old one.
        it->name.assign(name);
        it->value = value;
    }
}

void PropertyBag::WriteProperty(std::string_view name, const vb::Variant& value, const vb::Variant& defaultValue) {
    // A value equal to its default is removed, so reading it later gives the caller's default.
    if (value == defaultValue) {
        std::erase_if(entries_, [name](const Entry& e) { return SameKey(e.name, name); });
        return;
    }
    WriteProperty(name, value);
}

vb::ByteArray PropertyBag::Contents() const {
    Writer w;
    w.Bytes(kSignature, sizeof kSignature);
    w.U32(kVersion);
    w.U32(Length32(entries_.size()));
    for (const Entry& e : entries_) {
        w.U32(Length32(e.name.size()));
        w.Bytes(e.name.data(), e.name.size());
        WriteValue(w, e.value);
    }
    std::vector<uint8_t>& bytes = w.out();
    // A byte array holds at most INT32_MAX bytes.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) RaiseOutOfMemory();
    vb::ByteArray result;
    result.ReDim(0, -1);
    result.vector().swap(bytes);
    return result;
}

void PropertyBag::ReadContents(const vb::ByteArray& contents) {
    // An empty array has no header, so it is rejected at once.
    if (contents.IsEmpty()) RaiseInvalidFormat();
    ReadContents(contents.data(), contents.vector().size());
}

void PropertyBag::ReadContents(const uint8_t* data, size_t size) {
    // A null pointer counts as no bytes and fails the header check below.
    Reader r(data, data ? size : 0);
    if (r.left() < kHeaderBytes || std::memcmp(r.Take(sizeof kSignature), kSignature, sizeof kSignature) != 0)
        RaiseInvalidFormat();
    if (r.U32() != kVersion) RaiseInvalidFormat();
    // The count is never used to reserve memory; a count larger than the data fails at the first
    // Take beyond the end.
    const uint32_t count = r.U32();

    std::vector<Entry> entries;
    std::unordered_set<std::string> seen;  // lower-case keys
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t keyLength = r.U32();
        const uint8_t* key = r.Take(keyLength);
        std::string name(reinterpret_cast<const char*>(key), keyLength);
        // A second key that lower-cases to one already seen makes the whole input invalid.
        if (!seen.insert(vb::LCase(name)).second) RaiseInvalidFormat();
        const uint8_t kind = r.U8();
        if (kind > static_cast<uint8_t>(Kind::Nothing)) RaiseInvalidFormat();
        const uint32_t valueLength = r.U32();
        // The value gets a Reader of its own holding exactly valueLength bytes, taken from the
        // outer Reader first.
        Reader value(r.Take(valueLength), valueLength);
        entries.push_back({std::move(name), ReadValue(static_cast<Kind>(kind), value)});
    }
    // Bytes left after the last entry make the input invalid.
    if (r.left() != 0) RaiseInvalidFormat();
    // The entries replace the current ones only here, after every check has passed.
    entries_.swap(entries);
}
