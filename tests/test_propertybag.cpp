/*
 * Tests the property bag. Writes that equal their default are left out or remove an earlier entry,
 * keys match without regard to case, and values convert between kinds or raise error numbers. A
 * bag serialises to a byte array of a fixed header followed by length-prefixed entries, and
 * reading it back gives the same entries in the same order. The malformed-input cases build those
 * bytes by hand with Builder and check that any rejected input leaves the bag's earlier entries in
 * place. A final pass truncates and randomly corrupts valid contents and checks that only the
 * expected error numbers come out.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/propertybag.h"
#include "support/gif_fixtures.h"

namespace {

using vb::Variant;
using Kind = vb::Variant::Kind;
using Bytes = std::vector<uint8_t>;

// ReDim to lb..lb+n-1, so an empty b gives an allocated array whose upper bound is lb - 1, unlike
// a default ByteArray. The copy is skipped when b is empty.
vb::ByteArray MakeArray(int32_t lb, Bytes b) {
    vb::ByteArray a;
    a.ReDim(lb, lb + static_cast<int32_t>(b.size()) - 1);
    if (!b.empty()) std::memcpy(a.data(), b.data(), b.size());
    return a;
}

Bytes ToBytes(const vb::ByteArray& a) { return a.vector(); }

// Returns the vb::Error number thrown by f, or 0 when f returns. Any other exception passes
// through to the test.
int ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const vb::Error& e) {
        return e.number;
    }
    return 0;
}

picture::PictureRef SmallGif() {
    fixtures::GifSpec spec;
    spec.globalTable = fixtures::RampTable(4);
    fixtures::FrameSpec frame;
    frame.width = 3;
    frame.height = 2;
    frame.pixels = {0, 1, 2, 3, 2, 1};
    spec.frames.push_back(frame);
    Bytes file = fixtures::EncodeGif(spec);
    // The extra byte checks that the picture keeps the whole file, not just the bytes up to the
    // trailer.
    file.push_back(0);  // a byte after the trailer travels too
    return picture::PictureRef(picture::LoadPictureFromBytes(file.data(), file.size()));
}

TEST(PropertyBag, AbsentKeysReadAsTheDefault) {
    PropertyBag bag;
    // With no default, an absent key reads as Empty.
    EXPECT_EQ(bag.ReadProperty("Delay").kind(), Kind::Empty);
    Variant v = bag.ReadProperty("Delay", int16_t{50});
    EXPECT_EQ(v.kind(), Kind::Integer);
    EXPECT_EQ(v.ToInteger(), 50);
}

TEST(PropertyBag, ValueEqualToItsDefaultIsNotStored) {
    vb::ByteArray some = MakeArray(1, {1, 2});
    // Equality crosses numeric kinds by value: True matches Integer -1, and a colour matches a
    // Long with the same bits. Arrays must agree on lower bound as well as bytes, and an
    // unallocated array differs from an allocated empty one. Empty matches neither 0 nor anything
    // else.
    struct Case {
        const char* name;
        Variant value, def;
        bool stored;
    } cases[] = {
        {"Long 0 vs Integer 0", int32_t{0}, int16_t{0}, false},
        {"Integer 0 vs Long 0", int16_t{0}, int32_t{0}, false},
        {"Integer 50 vs Long 50", int16_t{50}, 50, false},
        {"Long 5 vs Integer 50", 5, int16_t{50}, true},
        {"True vs Integer -1", Variant::FromBoolean(vb::True), int16_t{-1}, false},
        {"False vs True", Variant::FromBoolean(vb::False), Variant::FromBoolean(vb::True), true},
        {"colour vs the same Long", Variant::FromColor(0x8000000Fu), static_cast<int32_t>(0x8000000Fu), false},
        {"colour vs another colour", Variant::FromColor(0xFF), Variant::FromColor(0x8000000Fu), true},
        {"Single 2 vs Integer 2", 2.0f, int16_t{2}, false},
        {"Single 1.5 vs Long 1", 1.5f, 1, true},
        {"Nothing vs Nothing", Variant::Nothing(), Variant::Nothing(), false},
        {"same bytes", some, MakeArray(1, {1, 2}), false},
        {"bytes at another lower bound", some, MakeArray(0, {1, 2}), true},
        {"empty array vs allocated empty array", vb::ByteArray(), MakeArray(1, {}), true},
        {"Empty vs Long 0", Variant(), 0, true},
        {"Long 0 vs Empty", 0, Variant(), true},
    };
    for (const Case& c : cases) {
        PropertyBag bag;
        bag.WriteProperty("Key", c.value, c.def);
        EXPECT_EQ(bag.Contains("Key"), c.stored) << c.name;
        // The lowercase key tests the lookup as well: stored or not, the value read back with the
        // default must equal what was written.
        EXPECT_EQ(bag.ReadProperty("key", c.def) == c.value, true) << c.name;
    }
}

TEST(PropertyBag, WritesWithoutDefaultAlwaysStoreAndDefaultsDropEarlierEntries) {
    PropertyBag bag;
    // With no default given, even an unallocated array or Empty is stored.
    bag.WriteProperty("GIF", vb::ByteArray());
    bag.WriteProperty("Nothing", Variant());
    EXPECT_EQ(bag.Count(), 2u);
    bag.WriteProperty("Delay", int16_t{40}, int16_t{50});
    EXPECT_TRUE(bag.Contains("Delay"));
    // Writing the default again removes the earlier 40, so reading falls back to the default.
    bag.WriteProperty("Delay", int16_t{50}, int16_t{50});
    EXPECT_FALSE(bag.Contains("Delay"));
    EXPECT_EQ(bag.ReadProperty("Delay", int16_t{50}).ToInteger(), 50);
}

TEST(PropertyBag, KeysMatchWithoutRegardToCase) {
    PropertyBag bag;
    bag.WriteProperty("gif", MakeArray(1, {'G', 'I', 'F'}));
    bag.WriteProperty("delayload", 0);
    EXPECT_EQ(ToBytes(bag.ReadProperty("GIF").ToBytes()), (Bytes{'G', 'I', 'F'}));
    EXPECT_EQ(bag.ReadProperty("DelayLoad", 1).ToLong(), 0);
    // A write differing only in case replaces the value in place; the count stays at 3 after the
    // third key.
    bag.WriteProperty("DELAYLOAD", 2);  // replaces, keeps the place
    bag.WriteProperty("Stretch", 9);
    EXPECT_EQ(bag.Count(), 3u);
    EXPECT_EQ(bag.ReadProperty("delayLoad").ToLong(), 2);
    // A bag rebuilt from the contents matches keys without regard to case too.
    PropertyBag copy(bag.Contents());
    EXPECT_EQ(copy.ReadProperty("DelayLoad").ToLong(), 2);
    // Matching is by whole key; a prefix finds nothing.
    EXPECT_FALSE(bag.Contains("delayloa"));
}

TEST(PropertyBag, ContentsRoundTripEveryKind) {
    struct Item {
        const char* key;
        Variant value;
        Kind kind;
    } items[] = {
        {"Empty", Variant(), Kind::Empty},
        {"Integer", int16_t{-32768}, Kind::Integer},
        {"Long", int32_t{-2147483647 - 1}, Kind::Long},
        {"Boolean", Variant::FromBoolean(vb::True), Kind::Boolean},
        {"Colour", Variant::FromColor(0x8000000Fu), Kind::Color},
        {"Single", -0.15625f, Kind::Single},
        {"GIF", MakeArray(1, {0x47, 0x49, 0x46, 0x38, 0x39, 0x61}), Kind::Bytes},
        {"NegativeBound", MakeArray(-3, {9}), Kind::Bytes},
        {"NoElements", MakeArray(5, {}), Kind::Bytes},
        {"NoStorage", vb::ByteArray(), Kind::Bytes},
        {"MouseIcon", Variant::Nothing(), Kind::Nothing},
    };
    // Written without defaults, so every item is stored, Empty and Nothing included.
    PropertyBag bag;
    for (const Item& it : items) bag.WriteProperty(it.key, it.value);
    vb::ByteArray contents = bag.Contents();
    EXPECT_EQ(contents.LBound(), 0);
    PropertyBag back(contents);
    ASSERT_EQ(back.Count(), std::size(items));
    for (const Item& it : items) {
        // The default 12345 would come back with Integer kind, so the kind check also proves each
        // key was read back.
        Variant v = back.ReadProperty(it.key, int16_t{12345});
        EXPECT_EQ(v.kind(), it.kind) << it.key;
        EXPECT_TRUE(v == it.value) << it.key;
    }
    // The unallocated array stays unallocated, and the empty one keeps its lower bound of 5.
    EXPECT_TRUE(back.ReadProperty("NoStorage").ToBytes().IsEmpty());
    EXPECT_EQ(back.ReadProperty("NoElements").ToBytes().LBound(), 5);
    // Serialising the read-back bag gives the same bytes, so order and key spelling survived.
    EXPECT_EQ(back.Contents(), contents);  // order and spelling kept
}

TEST(PropertyBag, EmptyBagContentsIsTheHeader) {
    // With no entries the contents are the same 16 header bytes that Builder starts from, with the
    // entry count at 0.
    EXPECT_EQ(ToBytes(PropertyBag().Contents()),
              (Bytes{'Z', 'P', 'B', 'A', 'G', '\r', '\n', 0x1A, 1, 0, 0, 0, 0, 0, 0, 0}));
}

// The overflow cases are values outside 16 or 32 bits, or a colour whose bits do not fit an
// Integer. The other failures mix arrays, pictures, Empty and Nothing with the wrong kind. Nothing
// converts to a null picture without an error.
TEST(PropertyBag, ConversionsRaiseOverflowAndTypeMismatch) {
    picture::PictureRef pic = SmallGif();
    struct Case {
        const char* name;
        std::function<void()> f;
        int error;
    } cases[] = {
        {"Long 40000 to Integer", [] { (void)Variant(40000).ToInteger(); }, 6},
        {"Long -32769 to Integer", [] { (void)vb::CInt(Variant(-32769)); }, 6},
        {"Long 32767 to Integer", [] { EXPECT_EQ(Variant(32767).ToInteger(), 32767); }, 0},
        {"Single 2.5 to Integer", [] { EXPECT_EQ(Variant(2.5f).ToInteger(), 2); }, 0},
        {"Single 3e9 to Long", [] { (void)Variant(3e9f).ToLong(); }, 6},
        {"colour to Long keeps the bits",
         [] { EXPECT_EQ(vb::CLng(Variant::FromColor(0x8000000Fu)), static_cast<int32_t>(0x8000000Fu)); }, 0},
        {"colour to Integer", [] { (void)Variant::FromColor(0x8000000Fu).ToInteger(); }, 6},
        {"Boolean to Long", [] { EXPECT_EQ(Variant::FromBoolean(vb::True).ToLong(), -1); }, 0},
        {"Long 7 to Boolean", [] { EXPECT_EQ(vb::CBool(Variant(7)), vb::True); }, 0},
        {"Empty to Integer and Boolean",
         [] { EXPECT_EQ(Variant().ToInteger(), 0); EXPECT_EQ(Variant().ToBoolean(), vb::False); }, 0},
        {"bytes to Integer", [] { (void)Variant(vb::ByteArray()).ToInteger(); }, 13},
        {"bytes to picture", [] { (void)Variant(vb::ByteArray()).ToPicture(); }, 13},
        {"Long to bytes", [] { (void)Variant(1).ToBytes(); }, 13},
        {"Empty to bytes", [] { (void)Variant().ToBytes(); }, 13},
        {"Empty to picture", [] { (void)Variant().ToPicture(); }, 13},
        {"Integer to picture", [] { (void)Variant(int16_t{0}).ToPicture(); }, 13},
        {"Nothing to Long", [] { (void)Variant::Nothing().ToLong(); }, 13},
        {"picture to Boolean", [&] { (void)Variant(pic).ToBoolean(); }, 13},
        {"Nothing to picture", [] { EXPECT_FALSE(Variant::Nothing().ToPicture()); }, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.f), c.error) << c.name;
}

TEST(PropertyBag, APictureWrittenAloneLiesFromIndex54) {
    picture::PictureRef pic = SmallGif();
    ASSERT_TRUE(pic);
    PropertyBag bag;
    bag.WriteProperty("myGIF", pic);
    vb::ByteArray contents = bag.Contents();
    const Bytes& file = pic->FileBytes();
    // After the 16-byte header, the 4-byte key length, "myGIF", the kind byte and the 4-byte value
    // length, the value starts at 30. The picture's own 24 bytes come before the file, so the file
    // starts at index 54.
    ASSERT_EQ(contents.UBound(), 53 + static_cast<int32_t>(file.size()));
    EXPECT_EQ(Bytes(contents.vector().begin() + 54, contents.vector().end()), file);

    PropertyBag back(contents);
    picture::PictureRef again = back.ReadProperty("MYGIF").ToPicture();
    ASSERT_TRUE(again);
    // Reading gives a new picture object built from the stored file bytes, not the one written.
    EXPECT_NE(again.get(), pic.get());
    EXPECT_EQ(again->FileBytes(), file);
    EXPECT_EQ(again->Type(), pic->Type());
    OLE_XSIZE_HIMETRIC w1 = 0, w2 = 0;
    pic->get_Width(&w1);
    again->get_Width(&w2);
    EXPECT_EQ(w1, w2);
}

// ---- Malformed contents ----

// Builds contents by hand: the header, then entries.
struct Builder {
    // The header; its count of entries is byte 12, which Entry increments, so a Builder holds
    // fewer than 256 entries.
    Bytes b{'Z', 'P', 'B', 'A', 'G', '\r', '\n', 0x1A, 1, 0, 0, 0, 0, 0, 0, 0};
    static void U32(Bytes& o, uint32_t v) {
        for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // An entry is a little-endian key length, the key, one kind byte, a little-endian value length
    // and the value.
    Builder& Entry(const std::string& key, uint8_t kind, const Bytes& value) {
        U32(b, static_cast<uint32_t>(key.size()));
        b.insert(b.end(), key.begin(), key.end());
        b.push_back(kind);
        U32(b, static_cast<uint32_t>(value.size()));
        b.insert(b.end(), value.begin(), value.end());
        ++b[12];
        return *this;
    }
};

Bytes Le32(uint32_t v) {
    Bytes o;
    Builder::U32(o, v);
    return o;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PropertyBag, MalformedContentsAreRejectedAndLeaveTheBagAlone) {
    PropertyBag reference;
    reference.WriteProperty("myGIF", SmallGif());
    const Bytes referenceContents = reference.Contents().vector();
    // The picture value of the reference contents. Test cases alter byte 0, byte 16 and byte 20 of
    // it.
    const Bytes pictureValue(referenceContents.begin() + 30, referenceContents.end());  // after header, key, kind, length
    Bytes pictureWrongIid = pictureValue;
    pictureWrongIid[0] ^= 1;
    Bytes pictureLongerFile = pictureValue;
    pictureLongerFile[20] += 1;
    Bytes pictureWrongType = pictureValue;
    pictureWrongType[16] = 3;
    // Keeps the first 16 bytes, then writes 1 at offset 16 and a length of 3 followed by three
    // bytes, giving a value of the right shape whose file is no picture.
    Bytes notAPicture = Cat(Bytes(pictureValue.begin(), pictureValue.begin() + 16), Cat(Le32(1), Cat(Le32(3), {1, 2, 3})));

    Bytes valid = Builder().Entry("Delay", 1, {40, 0}).b;
    Bytes extraCount = valid;
    // A count of 2 with one entry present, and below a count of 0 with one entry left over.
    extraCount[12] = 2;
    Bytes lessCount = valid;
    lessCount[12] = 0;
    Bytes badSignature = valid;
    badSignature[5] = '\n';
    Bytes version2 = valid;
    version2[8] = 2;
    // A key length of 0xFFFFFFFF, or below a value length of 0xFFFFFFFF, promises more bytes than
    // follow; both must be rejected before anything is read.
    Bytes hugeKey = Cat(Builder().b, Le32(0xFFFFFFFF));
    hugeKey[12] = 1;
    Bytes hugeValue = Cat(Cat(Builder().b, Le32(1)), {'k', 2, 0xFF, 0xFF, 0xFF, 0xFF});
    hugeValue[12] = 1;

    // For arrays the value is a 4-byte lower bound and then the bytes. One byte at 0x7FFFFFFE ends
    // on the last index, while one at 0x7FFFFFFF would need an index past it. An empty array at
    // lower bound lb has upper bound lb - 1, which cannot exist for INT_MIN but can for INT_MIN +
    // 1.
    struct Case {
        const char* name;
        Bytes bytes;
        int error;
    } cases[] = {
        {"valid", valid, 0},
        {"nothing", {}, 321},
        {"short header", Bytes(valid.begin(), valid.begin() + 15), 321},
        {"signature", badSignature, 321},
        {"version", version2, 321},
        {"count beyond the entries", extraCount, 321},
        {"bytes after the last entry", lessCount, 321},
        {"key longer than the data", hugeKey, 321},
        {"value longer than the data", hugeValue, 321},
        {"unknown kind", Builder().Entry("k", 9, {}).b, 321},
        {"Integer of 3 bytes", Builder().Entry("k", 1, {1, 2, 3}).b, 321},
        {"Long of 2 bytes", Builder().Entry("k", 2, {1, 2}).b, 321},
        {"Empty with a value", Builder().Entry("k", 0, {0}).b, 321},
        {"Nothing with a value", Builder().Entry("k", 8, {0}).b, 321},
        {"Boolean 1", Builder().Entry("k", 3, {1, 0}).b, 321},
        {"Boolean -1", Builder().Entry("k", 3, {0xFF, 0xFF}).b, 0},
        {"array of 2 bytes", Builder().Entry("k", 6, {1, 0}).b, 321},
        {"array up to the last index", Builder().Entry("k", 6, Cat(Le32(0x7FFFFFFE), {7})).b, 0},
        {"array past the last index", Builder().Entry("k", 6, Cat(Le32(0x7FFFFFFF), {7})).b, 321},
        {"array of nothing at the first index", Builder().Entry("k", 6, Le32(0x80000000)).b, 321},
        {"array of nothing at the second index", Builder().Entry("k", 6, Le32(0x80000001)).b, 0},
        {"keys equal but for case", Builder().Entry("Gif", 0, {}).Entry("gIF", 0, {}).b, 321},
        {"picture", Builder().Entry("myGIF", 7, pictureValue).b, 0},
        {"picture short header", Builder().Entry("k", 7, Bytes(pictureValue.begin(), pictureValue.begin() + 23)).b, 321},
        {"picture interface id", Builder().Entry("k", 7, pictureWrongIid).b, 321},
        {"picture file length", Builder().Entry("k", 7, pictureLongerFile).b, 321},
        {"picture type", Builder().Entry("k", 7, pictureWrongType).b, 481},
        {"picture bytes that are no picture", Builder().Entry("k", 7, notAPicture).b, 481},
    };
    // Builder must reproduce the real contents byte for byte, or the hand-built cases would test a
    // different layout.
    ASSERT_EQ(Builder().Entry("myGIF", 7, pictureValue).b, referenceContents);
    for (const Case& c : cases) {
        PropertyBag bag;
        // Every bag starts with one entry. A rejected read must keep it, and an accepted read
        // replaces the whole bag, so it is gone.
        bag.WriteProperty("Kept", 1);
        EXPECT_EQ(ErrorOf([&] { bag.ReadContents(c.bytes.data(), c.bytes.size()); }), c.error) << c.name;
        if (c.error) EXPECT_EQ(bag.ReadProperty("Kept").ToLong(), 1) << c.name;
        else EXPECT_FALSE(bag.Contains("Kept")) << c.name;
    }
    // An unallocated array and a null pointer with a nonzero length are rejected the same way as
    // short data.
    EXPECT_EQ(ErrorOf([] { PropertyBag(vb::ByteArray()); }), 321);
    EXPECT_EQ(ErrorOf([] { PropertyBag().ReadContents(nullptr, 100); }), 321);
}

TEST(PropertyBag, EveryPrefixAndRandomCorruptionFailsCleanly) {
    PropertyBag bag;
    bag.WriteProperty("GIF", MakeArray(1, {1, 2, 3, 4, 5}));
    bag.WriteProperty("Delay", int16_t{40});
    bag.WriteProperty("Enabled", Variant::FromBoolean(vb::False));
    bag.WriteProperty("BkgFill", Variant::FromColor(0xFF00FF));
    bag.WriteProperty("Scale", 0.5f);
    bag.WriteProperty("MouseIcon", Variant::Nothing());
    bag.WriteProperty("myGIF", SmallGif());
    const Bytes good = bag.Contents().vector();
    // Every proper prefix of valid contents is short by at least one byte somewhere and must fail
    // with 321.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(ErrorOf([&] { PropertyBag().ReadContents(good.data(), n); }), 321) << n;

    // A fixed seed makes the 3000 corruptions repeatable; each changes one to three random bytes.
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        Bytes bad = good;
        for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
        int err = ErrorOf([&] { PropertyBag().ReadContents(bad.data(), bad.size()); });
        // A corruption may still parse, as in a changed byte inside the array. Otherwise it must
        // fail with 321 or, from a picture's file, 481, and never with any other error.
        EXPECT_TRUE(err == 0 || err == 321 || err == 481) << i;
    }
}

}  // namespace
