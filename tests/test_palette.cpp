// The colour-table interface: reading and replacing the global or a frame's
// local table, the pause around it while playing, the repaint rules, the
// cached copy, and the new colours in the painted surface.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "host/testhost.h"
#include "support/gif_fixtures.h"
#include "support/inspector.h"
#include "support/recording_events.h"
#include "winsys/winsys.h"

namespace {

using fixtures::Bytes;
using Table = std::vector<uint32_t>;
using Mode = host::TestHost::Mode;

constexpr int kSize = 8;

// Full-size frames, each of one colour index; a local table per frame
// where given (empty: the frame uses the global table).
Bytes Solid(const Table& global, const std::vector<std::pair<int, Table>>& frames) {
    fixtures::GifSpec spec;
    spec.globalTable = global;
    for (const auto& [index, local] : frames) {
        fixtures::FrameSpec f;
        f.width = kSize;
        f.height = kSize;
        f.pixels.assign(kSize * kSize, static_cast<uint8_t>(index));
        f.localTable = local;
        f.delayCs = 10;  // 100 ms
        f.disposal = 1;
        spec.frames.push_back(f);
    }
    return fixtures::EncodeGif(spec);
}

const Table kGlobal = fixtures::RampTable(16);
const Table kLocal8 = fixtures::RampTable(8, 5);
const Table kLocal4 = fixtures::RampTable(4, 9);
const Table kLocal2 = fixtures::RampTable(2, 3);

// Two frames on the global table.
Bytes GlobalOnly() { return Solid(kGlobal, {{3, {}}, {5, {}}}); }
// No global table; frames with 4 and 2 entries of their own.
Bytes LocalOnly() { return Solid({}, {{1, kLocal4}, {1, kLocal2}}); }
// Frame 1 on the global table, frame 2 on 8 entries of its own.
Bytes Mixed() { return Solid(kGlobal, {{3, {}}, {6, kLocal8}}); }

vb::Array<int32_t> Entries(int32_t lb, const Table& values) {
    vb::Array<int32_t> a(lb, lb + static_cast<int32_t>(values.size()) - 1);
    for (size_t i = 0; i < values.size(); ++i) a(lb + static_cast<int32_t>(i)) = static_cast<int32_t>(values[i]);
    return a;
}

Table Values(const vb::Array<int32_t>& a) {
    Table t;
    for (int32_t v : a.vector()) t.push_back(static_cast<uint32_t>(v));
    return t;
}

// Entries 0 .. count - 1 of table t as the control holds it.
Table Held(ucAniGIFInspector& in, int32_t t) {
    const auto& tables = in.ColorTables().Tables;
    Table out;
    for (uint32_t i = 0; i < tables(256, t); ++i) out.push_back(tables(i, t));
    return out;
}

Table Distinct(size_t n, uint32_t base) {
    Table t(n);
    for (size_t i = 0; i < n; ++i) t[i] = (base + 0x010203u * static_cast<uint32_t>(i)) & 0xFFFFFF;
    return t;
}

// A fresh window system on a manual clock, and a control of kSize pixels.
struct Rig {
    winsys::ManualClock clock{1000};
    Rig() {
        winsys::Reset();
        winsys::SetClock(&clock);
    }
    ~Rig() { winsys::Reset(); }
};

struct Sited : Rig {
    RecordingEvents events;
    host::TestHost host{kSize, kSize};
    ucAniGIF& control;
    ucAniGIFInspector in;
    explicit Sited(Mode mode = Mode::RunTime) : control(host.Create<ucAniGIF>()), in(control) {
        host.SetMode(mode);
        control.SetEventSink(&events);
    }
    // Loads with every frame decoded at once; paused unless `play`.
    void Load(const Bytes& gif, bool play = false) {
        in.DelayAnimation() = 0;
        ASSERT_NE(in.Load(gif), 0);
        if (!play) control.Action(ucAniGIF::ActionPause);
        host.ClearRecords();
    }
    uint32_t Centre() const { return host.Pixel(kSize / 2, kSize / 2); }
    int64_t Due() const { return winsys::NextDueTime(); }
};

TEST(Palette, WithNothingLoaded) {
    Sited s;
    vb::Array<int32_t> entries = Entries(0, Distinct(16, 1));
    EXPECT_EQ(s.control.GetPalette(0, entries), vb::False);
    EXPECT_EQ(s.control.SetPalette(0, entries), vb::False);
    EXPECT_EQ(s.host.RefreshCount(), 0);
    s.control.Refresh();
    EXPECT_EQ(s.host.RefreshCount(), 1);
    EXPECT_EQ(s.control.CacheColorTables(), vb::True);  // a copy of no tables
    EXPECT_EQ(s.control.CacheColorTables(), vb::False);
    s.Load(GlobalOnly());  // a load discards the copy
    vb::Boolean keep = vb::False;
    EXPECT_EQ(s.control.RestoreColorTables(keep), vb::False);
    EXPECT_EQ(Held(s.in, 0), kGlobal);
}

TEST(Palette, GetPaletteChoosesATable) {
    struct Row {
        const char* what;
        Bytes (*gif)();
        int32_t frame;
        std::optional<Table> expected;  // nothing: False, the array untouched
    } rows[] = {
        {"global table of 16", GlobalOnly, 0, kGlobal},
        {"a frame on the global table", GlobalOnly, 1, std::nullopt},
        {"frame count + 1", GlobalOnly, 3, std::nullopt},
        {"negative index", GlobalOnly, -1, std::nullopt},
        {"no global table", LocalOnly, 0, std::nullopt},
        {"local table of 4", LocalOnly, 1, kLocal4},
        {"local table of 2", LocalOnly, 2, kLocal2},
        {"frame 1 on the global table", Mixed, 1, std::nullopt},
        {"frame 2 with a local table of 8", Mixed, 2, kLocal8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Sited s;
        s.Load(row.gif());
        vb::Array<int32_t> entries = Entries(7, {1, 2, 3});
        EXPECT_EQ(s.control.GetPalette(row.frame, entries), row.expected ? vb::True : vb::False);
        if (row.expected) {
            EXPECT_EQ(entries.LBound(), 0);
            EXPECT_EQ(Values(entries), *row.expected);
        } else {
            EXPECT_EQ(entries.LBound(), 7);
            EXPECT_EQ(Values(entries), (Table{1, 2, 3}));
        }
        EXPECT_EQ(s.host.RefreshCount(), 0);  // never repaints
    }
}

TEST(Palette, SetPaletteReplacesAndRepaints) {
    const Table sixteen = Distinct(16, 0x102030);
    struct Row {
        const char* what;
        Bytes (*gif)();
        int32_t frame;
        std::optional<vb::Array<int32_t>> entries;  // nothing: never dimensioned
        bool replaced;
        int32_t table;                // the table that changes (or must not)
        std::optional<Table> after;   // its entries afterwards; nothing: as loaded
        int refreshes;
    } rows[] = {
        {"exactly n entries", GlobalOnly, 0, Entries(0, sixteen), true, 0, sixteen, 1},
        {"more than n: the rest ignored", GlobalOnly, 0, Entries(0, Distinct(20, 0x102030)), true, 0, sixteen, 1},
        {"n - 1 entries", GlobalOnly, 0, Entries(0, Distinct(15, 0x102030)), false, 0, std::nullopt, 1},
        {"indexed 5 to 20", GlobalOnly, 0, Entries(5, sixteen), true, 0, sixteen, 1},
        {"a frame on the global table", GlobalOnly, 1, Entries(0, sixteen), false, 0, std::nullopt, 1},
        {"frame count + 1", GlobalOnly, 3, Entries(0, sixteen), false, 0, std::nullopt, 1},
        {"negative index", GlobalOnly, -1, Entries(0, sixteen), false, 0, std::nullopt, 0},
        {"never dimensioned", GlobalOnly, 0, std::nullopt, false, 0, std::nullopt, 0},
        {"no global table: nothing to copy", LocalOnly, 0, Entries(0, {7}), true, 1, std::nullopt, 1},
        {"a local table", Mixed, 2, Entries(-3, Distinct(8, 0x0A0B0C)), true, 1, Distinct(8, 0x0A0B0C), 1},
        // Dimensioned but without elements: there is nothing to copy from.
        {"no elements", LocalOnly, 2, vb::Array<int32_t>(0, -1), false, 2, std::nullopt, 1},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        Sited s;
        s.Load(row.gif());
        const Table before = Held(s.in, row.table);
        vb::Array<int32_t> entries = row.entries.value_or(vb::Array<int32_t>());
        EXPECT_EQ(s.control.SetPalette(row.frame, entries), row.replaced ? vb::True : vb::False);
        EXPECT_EQ(Held(s.in, row.table), row.after.value_or(before));
        EXPECT_EQ(s.host.RefreshCount(), row.refreshes);
    }
}

TEST(Palette, WhilePlayingTheFrameTimeStartsAgainAndNothingRepaints) {
    Sited s;
    s.Load(GlobalOnly(), /*play=*/true);
    ASSERT_EQ(s.control.Action(), ucAniGIF::ActionPlay);
    const int64_t due = s.Due();
    winsys::AdvanceTime(60);

    vb::Array<int32_t> entries;
    EXPECT_EQ(s.control.GetPalette(-1, entries), vb::False);  // refused before any pause
    EXPECT_EQ(s.Due(), due);
    EXPECT_EQ(s.control.GetPalette(0, entries), vb::True);
    EXPECT_EQ(s.Due(), static_cast<int64_t>(s.clock.NowMs()) + 100);
    EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);

    winsys::AdvanceTime(30);
    Table recoloured = kGlobal;
    recoloured[5] = 0x00C0FFEE;  // frame 2's colour
    entries = Entries(0, recoloured);
    EXPECT_EQ(s.control.SetPalette(0, entries), vb::True);
    EXPECT_EQ(s.Due(), static_cast<int64_t>(s.clock.NowMs()) + 100);
    EXPECT_EQ(s.host.RefreshCount(), 0);
    EXPECT_EQ(s.in.ColorTables().LoadedTable, -1);  // loaded again at the next draw
    EXPECT_EQ(s.control.Action(), ucAniGIF::ActionPlay);

    winsys::AdvanceTime(100);  // the tick shows frame 2 in its new colour
    EXPECT_EQ(s.control.CurrentFrame(), 2);
    EXPECT_EQ(s.Centre(), 0xC0FFEEu);
}

TEST(Palette, NewColoursShowAtTheNextPaint) {
    struct Row {
        const char* what;
        Mode mode;
        Bytes gif;
        bool canvas;
    } rows[] = {
        {"one frame: no canvas", Mode::RunTime, Solid(kGlobal, {{3, {}}}), false},
        {"design time: no canvas", Mode::DesignTime, GlobalOnly(), false},
        {"two frames: a canvas", Mode::RunTime, GlobalOnly(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Sited s(row.mode);
        s.Load(row.gif);
        EXPECT_EQ(s.in.Canvas().DIB != nullptr, row.canvas);
        s.host.Paint();
        ASSERT_EQ(s.Centre(), kGlobal[3]);

        ASSERT_EQ(s.control.CacheColorTables(), vb::True);
        Table recoloured = kGlobal;
        recoloured[3] = 0x00A1B2C3;
        vb::Array<int32_t> entries = Entries(0, recoloured);
        EXPECT_EQ(s.control.SetPalette(0, entries), vb::True);
        EXPECT_EQ(s.Centre(), 0xA1B2C3u);  // repainted at once: not playing

        vb::Boolean keep = vb::False;
        EXPECT_EQ(s.control.RestoreColorTables(keep), vb::True);
        EXPECT_EQ(s.Centre(), 0xA1B2C3u);  // a restore does not repaint
        s.control.Refresh();
        EXPECT_EQ(s.Centre(), kGlobal[3]);
    }
}

TEST(Palette, OneCopyCachedAndRestored) {
    Sited s;
    s.Load(Mixed());
    EXPECT_EQ(s.control.CacheColorTables(), vb::True);
    EXPECT_EQ(s.control.CacheColorTables(), vb::False);  // one copy at a time

    vb::Array<int32_t> global = Entries(0, Distinct(16, 0x111111)), local = Entries(0, Distinct(8, 0x222222));
    ASSERT_EQ(s.control.SetPalette(0, global), vb::True);
    ASSERT_EQ(s.control.SetPalette(2, local), vb::True);

    vb::Boolean keep = vb::False;
    EXPECT_EQ(s.control.RestoreColorTables(keep), vb::True);
    EXPECT_EQ(Held(s.in, 0), kGlobal);
    EXPECT_EQ(Held(s.in, 1), kLocal8);
    EXPECT_EQ(s.in.ColorTables().LoadedTable, -1);
    EXPECT_EQ(s.host.RefreshCount(), 2);  // the two SetPalette calls only

    ASSERT_EQ(s.control.SetPalette(0, global), vb::True);
    EXPECT_EQ(s.control.RestoreColorTables(keep), vb::True);  // still held
    EXPECT_EQ(Held(s.in, 0), kGlobal);

    vb::Boolean release = 1;  // any nonzero value counts as True
    EXPECT_EQ(s.control.RestoreColorTables(release), vb::True);
    EXPECT_EQ(s.in.CachedTables().LoadedTable, 0);
    EXPECT_TRUE(s.in.CachedTables().Tables.IsEmpty());
    EXPECT_EQ(s.control.RestoreColorTables(keep), vb::False);
    EXPECT_EQ(s.control.CacheColorTables(), vb::True);

    s.Load(GlobalOnly());  // a new load discards the copy
    EXPECT_EQ(s.in.CachedTables().LoadedTable, 0);
    EXPECT_EQ(s.control.RestoreColorTables(keep), vb::False);
}

}  // namespace
