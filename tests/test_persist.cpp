// Persistence in the property bag: what the 14 keys hold and how stored
// values convert, the loop count read after the load, the screensaver's own
// bag, and the errors that pass to the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/propertybag.h"
#include "support/playback_rig.h"

namespace {

using rig::Animation;
using rig::ManualTime;
using rig::Sited;
using Mode = host::TestHost::Mode;

// The BackColor a control holds when no "BkgFill" is read. It is kept as a signed 32-bit value so
// that it compares equal to what the int32_t getter returns.
constexpr int32_t kButtonFace = static_cast<int32_t>(0x8000000Fu);

// Copies fixture bytes into a vb::ByteArray of the same length. The result can be stored under
// "GIF" or compared with the bytes the control holds.
vb::ByteArray Bytes(const fixtures::Bytes& data) {
    vb::ByteArray a(1, static_cast<int32_t>(data.size()));
    std::copy(data.begin(), data.end(), a.data());
    return a;
}

// Runs f and returns the number of the vb::Error it throws, or 0 if it returns normally. Any other
// exception passes on to the test.
int32_t ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const vb::Error& e) {
        return e.number;
    }
    return 0;
}

// The keys of a bag's serialised contents with the kind each is stored as,
// in the order they lie there (the order they were written).
std::vector<std::pair<std::string, vb::Variant::Kind>> StoredKeys(const vb::ByteArray& contents) {
    // The layout walked here is a 16-byte head with the entry count at offset 12. Each entry is a
    // 4-byte key length, the key, one kind byte, a 4-byte value length and the value.
    const std::vector<uint8_t>& b = contents.vector();
    // Reads a little-endian 32-bit value. The top byte is widened to uint32_t before the shift so
    // that a byte of 0x80 or more does not shift into the sign bit of int.
    auto u32 = [&](size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24; };
    std::vector<std::pair<std::string, vb::Variant::Kind>> keys;
    size_t at = 16;  // after the signature, the version and the entry count
    // Reads as many entries as the count at offset 12 gives. A count of 0 returns no keys.
    for (uint32_t i = u32(12); i > 0; --i) {
        const uint32_t keyLength = u32(at);
        std::string key(b.begin() + static_cast<ptrdiff_t>(at + 4),
                        b.begin() + static_cast<ptrdiff_t>(at + 4 + keyLength));
        at += 4 + keyLength;
        // After the key, `at` points at the kind byte, which is taken as the entry's
        // vb::Variant::Kind.
        keys.emplace_back(std::move(key), static_cast<vb::Variant::Kind>(b[at]));
        // Skips the kind byte, the 4-byte value length and the value itself. A value 4 bytes long
        // moves `at` by 9.
        at += 5 + u32(at + 1);
    }
    // Ending exactly at the last byte shows that the count and the lengths cover the contents with
    // nothing left over.
    EXPECT_EQ(at, b.size());
    return keys;
}

TEST(WriteProperties, SettingsAtTheirDefaultsStoreOnlyTheGif) {
    const fixtures::Bytes gif = Animation({10, 10});
    // Each case names the mode, the DelayAnimation used for the load, and whether the stored "GIF"
    // should still hold the file's bytes.
    struct Case {
        const char* name;
        Mode mode;
        int32_t delayAnimation;  // -1: nothing loaded
        bool gifBytesKept;
    } cases[] = {
        {"nothing loaded", Mode::RunTime, -1, false},
        {"run time, loaded", Mode::RunTime, 0, false},  // a finished load releases the bytes
        {"run time, frames 2..n pending", Mode::RunTime, 1, true},
        {"design time", Mode::DesignTime, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualTime time;
        Sited s(c.mode);
        // Loads with the case's DelayAnimation, then writes 1 straight into the inspector's field.
        // That puts DelayAnimation back at its default, so only the held GIF bytes can differ from
        // a fresh control.
        if (c.delayAnimation >= 0) {
            ASSERT_EQ(s.Load(gif, c.delayAnimation), 2);
            s.in.DelayAnimation() = 1;
        }
        PropertyBag bag;
        s.control.UserControl_WriteProperties(bag);
        // "GIF" is written even when it holds nothing, so the count is 1 in every case.
        EXPECT_EQ(bag.Count(), 1u);
        const vb::ByteArray stored = bag.ReadProperty("GIF").ToBytes();
        if (c.gifBytesKept) {
            EXPECT_EQ(stored, Bytes(gif));
        } else {
            // With no load, or after a finished run-time load has released the bytes, an empty
            // byte array is stored.
            EXPECT_TRUE(stored.IsEmpty());
        }
    }
}

TEST(Persistence, EverySettingRoundTripsThroughTheBagsContents) {
    const fixtures::Bytes gif = Animation({10, 20, 30}, 5);
    // The mouse icon is made from the same GIF, so after the read its FileBytes can be compared
    // with `gif`.
    const picture::PictureRef icon = ucAniGIFInspector::PictureFromBytes(gif.data(), static_cast<int32_t>(gif.size()));
    ASSERT_TRUE(icon);
    ManualTime time;
    vb::ByteArray contents;
    {
        Sited s(Mode::DesignTime);
        // Every setting gets a value other than its default, so each of the 14 keys is written.
        s.control.MinFrameDelay(120);
        s.control.Stretch(ucAniGIF::StretchShrink);
        s.control.AutoSize(vb::True);
        s.control.DelayAnimation(2);
        s.control.Mirrored(ucAniGIF::MirrorVertical);
        s.control.MouseIcon(icon);
        s.control.MousePointer(99);
        s.control.Enabled(vb::False);
        s.control.OffsetX(-7);
        s.control.OffsetY(9);
        s.control.BackColor(0x123456);
        s.control.BackStyle(1);
        s.control.SteppedDelay(250);
        // Loads 3 frames with DelayAnimation 2. Loops is set only after the load so that 4
        // replaces the GIF's own count of 5.
        ASSERT_EQ(s.Load(gif, 2), 3);
        s.control.Loops(4);
        PropertyBag bag;
        s.control.UserControl_WriteProperties(bag);
        EXPECT_EQ(bag.Count(), 14u);
        // The contents are copied out inside the block, before the control and its bag are
        // destroyed.
        contents = bag.Contents();
    }
    using Kind = vb::Variant::Kind;
    // Delay and MousePointer are stored as Integer, BkgFill as Color and the picture as Picture,
    // in the order the write takes them.
    const std::vector<std::pair<std::string, Kind>> written = {
        {"GIF", Kind::Bytes},         {"Delay", Kind::Integer},        {"Stretch", Kind::Long},
        {"Loops", Kind::Long},        {"DelayLoad", Kind::Long},       {"Mirror", Kind::Long},
        {"MouseIcon", Kind::Picture}, {"MousePointer", Kind::Integer}, {"Enabled", Kind::Boolean},
        {"OffsetX", Kind::Long},      {"OffsetY", Kind::Long},         {"BkgFill", Kind::Color},
        {"BkgUsed", Kind::Long},      {"StepDelay", Kind::Long},
    };
    EXPECT_EQ(StoredKeys(contents), written);

    Sited r(Mode::DesignTime);
    PropertyBag bag(contents);
    r.control.UserControl_ReadProperties(bag);
    EXPECT_EQ(r.in.GifBytes(), Bytes(gif));  // design time keeps them to store again
    EXPECT_EQ(r.control.FrameCount(), 3);
    EXPECT_EQ(r.control.MinFrameDelay(), 120);
    // Stretch and AutoSize share one flag set, so a stored shrink plus AutoSize shows as both bits
    // together.
    EXPECT_EQ(r.in.StretchFlags(), ucAniGIF::StretchShrink | ucAniGIF::AutoSizeFlag);
    EXPECT_EQ(r.control.Loops(), 4);
    // The inspector's loop counter starts at the stored count, not at the GIF's 5.
    EXPECT_EQ(r.in.LoopsRemaining(), 4);
    EXPECT_EQ(r.control.DelayAnimation(), 2);
    EXPECT_EQ(r.control.Mirrored(), ucAniGIF::MirrorVertical);
    ASSERT_TRUE(r.control.MouseIcon());
    EXPECT_EQ(r.control.MouseIcon()->FileBytes(), gif);
    EXPECT_EQ(r.control.MousePointer(), 99);
    EXPECT_EQ(r.control.Enabled(), vb::False);
    EXPECT_EQ(r.control.OffsetX(), -7);
    EXPECT_EQ(r.control.OffsetY(), 9);
    EXPECT_EQ(r.control.BackColor(), 0x123456);
    EXPECT_EQ(r.control.BackStyle(), 1);
    EXPECT_EQ(r.control.SteppedDelay(), 250);
    EXPECT_TRUE(r.host.PropertyChanges().empty());  // reading notifies nothing
}

// Stored values are taken as they are: no clamping, no range tests.
TEST(ReadProperties, StoredValuesConvertWithoutRangeTests) {
    // One key per case is stored alone in a bag. The check then reads the setting that key feeds,
    // and every other setting stays at its default.
    struct Case {
        const char* key;
        vb::Variant value;
        std::function<void(Sited&)> check;
    } cases[] = {
        {"DelayLoad", -1, [](Sited& s) { EXPECT_EQ(s.control.DelayAnimation(), 1); }},
        {"DelayLoad", 2, [](Sited& s) { EXPECT_EQ(s.control.DelayAnimation(), 2); }},
        {"DelayLoad", 7, [](Sited& s) { EXPECT_EQ(s.control.DelayAnimation(), 7); }},
        {"Delay", int16_t{5}, [](Sited& s) { EXPECT_EQ(s.control.MinFrameDelay(), 5); }},
        {"Stretch", 9,
         [](Sited& s) {
             // The stored Stretch value is the whole flag set, so 9 gives both a stretch mode and
             // AutoSize on.
             EXPECT_EQ(s.control.Stretch(), ucAniGIF::StretchFit);
             EXPECT_EQ(s.control.AutoSize(), vb::True);
         }},
        {"StepDelay", -40, [](Sited& s) { EXPECT_EQ(s.control.SteppedDelay(), -40); }},
        {"BkgUsed", 6, [](Sited& s) { EXPECT_EQ(s.control.BackStyle(), 6); }},
        {"Mirror", 3, [](Sited& s) { EXPECT_EQ(s.control.Mirrored(), 3); }},
        {"Enabled", vb::Variant::FromBoolean(vb::False), [](Sited& s) { EXPECT_EQ(s.control.Enabled(), vb::False); }},
        {"MousePointer", int16_t{11}, [](Sited& s) { EXPECT_EQ(s.control.MousePointer(), 11); }},
        {"BkgFill", vb::Variant::FromColor(0x80000008u),
         [](Sited& s) { EXPECT_EQ(s.control.BackColor(), static_cast<int32_t>(0x80000008u)); }},
        {"offsety", -3, [](Sited& s) { EXPECT_EQ(s.control.OffsetY(), -3); }},  // any case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ManualTime time;
        // Each case uses a new control and clock, so no case sees another's state.
        Sited s;
        PropertyBag bag;
        bag.WriteProperty(c.key, c.value);
        s.control.UserControl_ReadProperties(bag);
        c.check(s);
    }
}

TEST(ReadProperties, AnEmptyBagKeepsTheDefaultsAndLoadsNothing) {
    ManualTime time;
    Sited s;
    PropertyBag bag;
    s.control.UserControl_ReadProperties(bag);
    // No GIF key means the load has nothing to show: frame 0, no bytes held, and the defaults
    // remain.
    EXPECT_EQ(s.control.CurrentFrame(), 0);
    EXPECT_TRUE(s.in.GifBytes().IsEmpty());
    // The defaults are a 50 ms minimum frame delay, stretch flags 1, DelayAnimation 1, Enabled
    // True and kButtonFace.
    EXPECT_EQ(s.control.MinFrameDelay(), 50);
    EXPECT_EQ(s.in.StretchFlags(), 1);
    EXPECT_EQ(s.control.DelayAnimation(), 1);
    EXPECT_EQ(s.control.Enabled(), vb::True);
    EXPECT_EQ(s.control.BackColor(), kButtonFace);
    EXPECT_EQ(s.host.RefreshCount(), 1);  // the failed load repaints the empty control
    EXPECT_TRUE(s.host.PropertyChanges().empty());
}

// The screensaver window's stored bag: "gif" and "delayload" 0, in lower case.
TEST(ReadProperties, TheScreensaversBagLoadsAndStartsTheAnimation) {
    ManualTime time;
    Sited s;
    PropertyBag bag;
    // The keys are lower case; the earlier "offsety" case shows that key matching ignores case.
    bag.WriteProperty("gif", Bytes(Animation({3, 3, 3}, 5)));
    bag.WriteProperty("delayload", 0);
    s.control.UserControl_ReadProperties(bag);

    EXPECT_EQ(s.control.FrameCount(), 3);
    EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);
    // A run-time control with DelayAnimation 0 finishes the load at once and releases the bytes.
    EXPECT_TRUE(s.in.GifBytes().IsEmpty());
    EXPECT_EQ(s.control.DelayAnimation(), 0);
    EXPECT_EQ(s.control.Loops(), 0);  // no "Loops": endless, whatever the GIF says
    EXPECT_EQ(s.in.LoopsRemaining(), 0);
    // The control reports INT32_MAX as the loops remaining while its counter holds 0, meaning
    // endless.
    EXPECT_EQ(s.control.LoopsRemaining(), INT32_MAX);
    EXPECT_EQ(s.control.MinFrameDelay(), 50);
    EXPECT_EQ(s.in.StretchFlags(), 1);
    EXPECT_EQ(s.control.Mirrored(), 0);
    EXPECT_EQ(s.control.Enabled(), vb::True);
    EXPECT_FALSE(s.control.MouseIcon());
    EXPECT_EQ(s.control.MousePointer(), 0);
    EXPECT_EQ(s.control.BackColor(), kButtonFace);
    EXPECT_EQ(s.control.BackStyle(), 0);
    EXPECT_EQ(s.control.SteppedDelay(), 0);
    EXPECT_EQ(s.control.OffsetX(), 0);
    EXPECT_EQ(s.control.OffsetY(), 0);

    // 30 ms frames last the minimum 50 ms; the first tick shows frame 2.
    EXPECT_EQ(time.NextTick(), 50);
    // The clock's first tick comes at the 50 ms minimum, not at the GIF's 30 ms, and moves to
    // frame 2.
    EXPECT_EQ(s.control.CurrentFrame(), 2);
}

TEST(ReadProperties, AStoredLoopCountReplacesTheGifsOwnAfterTheLoad) {
    const fixtures::Bytes gif = Animation({10, 10}, 5);
    struct Case {
        const char* name;
        // With a DelayLoad of 1 the load ends on a timer tick rather than inside the read.
        int32_t delayLoad;
        bool storeLoops;
        int32_t loops;
        int32_t expected;
    } cases[] = {
        {"absent: endless", 0, false, 0, 0},
        {"as the GIF's", 0, true, 5, 5},
        {"fewer", 0, true, 2, 2},
        {"fewer, the load ending on the delayed tick", 1, true, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualTime time;
        Sited s;
        PropertyBag bag;
        bag.WriteProperty("GIF", Bytes(gif));
        bag.WriteProperty("DelayLoad", c.delayLoad);
        if (c.storeLoops) bag.WriteProperty("Loops", c.loops);
        s.control.UserControl_ReadProperties(bag);
        // The delayed load finishes on the first tick, at 20 ms. Only then is the stored Loops
        // applied, so the checks come after it.
        if (c.delayLoad) {
            EXPECT_EQ(time.NextTick(), 20);
        }
        EXPECT_EQ(s.control.Loops(), c.expected);
        EXPECT_EQ(s.in.LoopsRemaining(), c.expected);
        EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);
    }

    // Saved after Loops was set to 0 the count is absent from storage and
    // comes back endless; saved with the GIF's 5 it comes back 5.
    for (int32_t loops : {0, 5}) {
        SCOPED_TRACE(testing::Message() << "saved with Loops " << loops);
        ManualTime time;
        PropertyBag bag;
        {
            Sited d(Mode::DesignTime);
            ASSERT_EQ(d.Load(gif), 2);
            d.control.Loops(loops);
            d.control.UserControl_WriteProperties(bag);
        }
        // Loops 0 is not written at all. Reading it back gives endless because the key is absent,
        // not because 0 was stored.
        EXPECT_EQ(bag.Contains("Loops"), loops != 0);
        Sited s;
        s.control.UserControl_ReadProperties(bag);
        EXPECT_EQ(s.control.Loops(), loops);
        EXPECT_EQ(s.in.LoopsRemaining(), loops);
    }

    // No frames, no stored count: the failed load's count stays.
    ManualTime time;
    Sited s;
    PropertyBag bag;
    // Only a GIF signature, so the load yields no frames and the stored count of 3 is not applied.
    bag.WriteProperty("GIF", Bytes({'G', 'I', 'F', '8', '9', 'a'}));
    bag.WriteProperty("Loops", 3);
    s.control.UserControl_ReadProperties(bag);
    EXPECT_EQ(s.control.Loops(), 0);
}

// Every key in the order it is read. A key that holds what does not convert
// to its type ends the read there with error 13: the keys before it hold
// their stored values, it and those after it keep what they had.
TEST(ReadProperties, KeysAreReadInOrderAndTheFirstThatFailsEndsTheRead) {
    const fixtures::Bytes gif = Animation({10, 10});
    const picture::PictureRef icon = ucAniGIFInspector::PictureFromBytes(gif.data(), static_cast<int32_t>(gif.size()));
    ASSERT_TRUE(icon);
    // Used as the bad value for every key except GIF, whose stored value is itself a byte array.
    const vb::Variant notALong = vb::ByteArray();  // converts to no number, Boolean or picture
    struct Key {
        const char* name;
        vb::Variant stored;
        std::function<bool(Sited&)> holdsStored;
    };
    // The keys are listed in the order the read takes them. Each check compares against a value
    // that differs from the default, so "holds the stored value" can be told apart from "kept the
    // default".
    const Key keys[] = {
        {"GIF", Bytes(gif), [&](Sited& s) { return s.in.GifBytes() == Bytes(gif); }},
        {"Delay", int16_t{120}, [](Sited& s) { return s.control.MinFrameDelay() == 120; }},
        {"Stretch", 3, [](Sited& s) { return s.in.StretchFlags() == 3; }},
        {"DelayLoad", 2, [](Sited& s) { return s.control.DelayAnimation() == 2; }},
        {"Mirror", 2, [](Sited& s) { return s.control.Mirrored() == 2; }},
        {"Enabled", vb::Variant::FromBoolean(vb::False), [](Sited& s) { return s.control.Enabled() == vb::False; }},
        {"MouseIcon", icon, [](Sited& s) { return static_cast<bool>(s.control.MouseIcon()); }},
        {"MousePointer", int16_t{11}, [](Sited& s) { return s.control.MousePointer() == 11; }},
        {"BkgFill", vb::Variant::FromColor(0x123456), [](Sited& s) { return s.control.BackColor() == 0x123456; }},
        {"BkgUsed", 1, [](Sited& s) { return s.control.BackStyle() == 1; }},
        {"StepDelay", 250, [](Sited& s) { return s.control.SteppedDelay() == 250; }},
        {"OffsetX", -7, [](Sited& s) { return s.control.OffsetX() == -7; }},
        {"OffsetY", 9, [](Sited& s) { return s.control.OffsetY() == 9; }},
        {"Loops", 4, [](Sited& s) { return s.control.Loops() == 4; }},  // after the load
    };
    const size_t n = std::size(keys);
    // `failing` runs over every key index, plus n for a bag where every key is good.
    for (size_t failing = 0; failing <= n; ++failing) {  // n: none fails
        SCOPED_TRACE(failing < n ? keys[failing].name : "none fails");
        ManualTime time;
        // At design time the GIF bytes stay after the load, so the GIF check can see them.
        Sited s(Mode::DesignTime);  // the GIF bytes stay after the load, so they can be seen
        PropertyBag bag;
        for (size_t k = 0; k < n; ++k) {
            const bool bad = k == failing;
            // GIF takes bytes, which the empty byte array would satisfy, so a Long 1 stands in as
            // its bad value.
            bag.WriteProperty(keys[k].name, bad ? (k == 0 ? vb::Variant(1) : notALong) : keys[k].stored);
        }
        EXPECT_EQ(ErrorOf([&] { s.control.UserControl_ReadProperties(bag); }), failing < n ? vb::kErrTypeMismatch : 0);
        // Keys before the failing one hold their stored values; the failing one and those after it
        // do not.
        for (size_t k = 0; k < n; ++k) EXPECT_EQ(keys[k].holdsStored(s), k < failing) << keys[k].name;
        // The load comes after OffsetY, the 13th key, and before Loops. Frames appear only when
        // failing is 13 (Loops) or 14 (none): 2 frames.
        EXPECT_EQ(s.control.FrameCount(), failing >= 13 ? 2 : 0);  // loaded once the 13 keys before it are read
    }
}

// The first key that fails ends the read there; the error passes to the host.
TEST(ReadProperties, AFailingKeyEndsTheReadThere) {
    const fixtures::Bytes gif = Animation({10, 10});
    {
        SCOPED_TRACE("Delay 40000: before the load");
        ManualTime time;
        Sited s;
        PropertyBag bag;
        bag.WriteProperty("GIF", Bytes(gif));
        // 40000 exceeds the 16-bit Integer range that Delay converts to, so the read stops with an
        // overflow before Stretch and before the load.
        bag.WriteProperty("Delay", 40000);
        bag.WriteProperty("Stretch", 3);
        EXPECT_EQ(ErrorOf([&] { s.control.UserControl_ReadProperties(bag); }), vb::kErrOverflow);
        EXPECT_EQ(s.in.GifBytes(), Bytes(gif));  // held, but nothing loaded
        EXPECT_EQ(s.control.CurrentFrame(), 0);
        EXPECT_EQ(s.control.MinFrameDelay(), 50);
        EXPECT_EQ(s.in.StretchFlags(), 1);
        // No timer was created, because the load never ran.
        EXPECT_EQ(winsys::TimerCount(), 0u);
    }
    {
        SCOPED_TRACE("a MouseIcon that is no picture: after Enabled, before MousePointer");
        ManualTime time;
        Sited s;
        PropertyBag bag;
        bag.WriteProperty("Enabled", vb::Variant::FromBoolean(vb::False));
        // A Long where a picture is expected fails with type mismatch. Enabled, read before it,
        // keeps False; MousePointer, read after, keeps 0.
        bag.WriteProperty("MouseIcon", 1);
        bag.WriteProperty("MousePointer", int16_t{5});
        EXPECT_EQ(ErrorOf([&] { s.control.UserControl_ReadProperties(bag); }), vb::kErrTypeMismatch);
        EXPECT_EQ(s.control.Enabled(), vb::False);
        EXPECT_EQ(s.control.MousePointer(), 0);
    }
}

// A loop count beyond the 16-bit counter, as a GIF may hold it (up to 65535)
// and the control stores it, reads back into a new control: the count as
// stored, the counter at its largest, every frame played round and round.
TEST(ReadProperties, ALoopCountBeyondTheCounterReadsBack) {
    struct Case {
        const char* name;
        // The GIF's count and the stored count differ in the two bag-built cases. This shows that
        // the stored value, not the GIF's, is what comes back.
        int gifLoops;    // the GIF's own count
        int32_t stored;  // "Loops" in the bag
        bool savedByAControl;
    } cases[] = {
        {"saved by a control holding a GIF that loops 40000", 40000, 40000, true},
        {"saved by a control holding a GIF that loops 65535", 65535, 65535, true},
        {"a bag holding 65535 for a GIF that loops 5", 5, 65535, false},
        {"a bag holding -40000 for a GIF that loops 5", 5, -40000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualTime time;
        const fixtures::Bytes gif = Animation({10, 10, 10}, c.gifLoops);
        PropertyBag bag;
        // A design-time control loaded with DelayAnimation 0 writes "Loops" as the GIF's own
        // count.
        if (c.savedByAControl) {
            Sited d(Mode::DesignTime);
            ASSERT_EQ(d.Load(gif, 0), 3);
            d.control.UserControl_WriteProperties(bag);
        } else {
            bag.WriteProperty("GIF", Bytes(gif));
            bag.WriteProperty("Loops", c.stored);
            bag.WriteProperty("DelayLoad", 0);
        }
        // Passing a default of 0 makes sure the key is present and holds the expected value before
        // the read.
        ASSERT_EQ(bag.ReadProperty("Loops", 0).ToLong(), c.stored);

        Sited s;
        EXPECT_EQ(ErrorOf([&] { s.control.UserControl_ReadProperties(bag); }), 0);
        EXPECT_EQ(s.control.Loops(), c.stored);
        // Any stored count beyond the 16-bit counter, including -40000, starts the counter at
        // INT16_MAX.
        EXPECT_EQ(s.control.LoopsRemaining(), INT16_MAX);
        std::vector<int32_t> shown;
        // Each frame's 10 hundredths gives a 100 ms tick. Six ticks show frames 2, 3, 1, 2, 3, 1,
        // which is two passes back to frame 1.
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(time.NextTick(), 100);
            shown.push_back(s.control.CurrentFrame());
        }
        EXPECT_EQ(shown, (std::vector<int32_t>{2, 3, 1, 2, 3, 1}));
        // Each pass back to frame 1 takes one off the counter. Far from zero, the animation
        // neither stops nor raises LoopsEnded.
        EXPECT_EQ(s.control.LoopsRemaining(), INT16_MAX - 2) << "two passes counted";
        EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);
        EXPECT_EQ(s.events.Count("LoopsEnded"), 0u);
    }
}

}  // namespace
