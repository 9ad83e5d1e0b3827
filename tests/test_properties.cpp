// The public properties under their rules: the values they take, the
// notifications they send or not, the repaints they make, the playback state
// they leave; and the input notifications that become container events.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/playback_rig.h"

namespace {

using rig::Animation;
using rig::ManualTime;
using rig::Sited;
using Mode = host::TestHost::Mode;
using Names = std::vector<std::string>;

// The states a property can find the control in. Loaded states hold four
// frames of 100..400 ms; stopped is where the last loop ends, on frame 4;
// playing and paused are on frame 2; pending has frames 2..4 waiting for
// the delayed-load tick.
enum class State { NoGif, Stopped, Playing, Paused, Pending, DesignTime };

// Gives the label that each table-driven test passes to SCOPED_TRACE, so a failing row names the
// state it began in.
const char* Name(State s) {
    switch (s) {
        case State::NoGif:
            return "no GIF";
        case State::Stopped:
            return "stopped";
        case State::Playing:
            return "playing";
        case State::Paused:
            return "paused";
        case State::Pending:
            return "frames pending";
        case State::DesignTime:
            return "design time";
    }
    return "";
}

// Drives a freshly sited control into the given state, using the clock only where the state needs
// ticks. The ASSERT_* macros return from this function only, so a failed step records a failure
// while the caller's row still runs.
void Enter(Sited& s, ManualTime& time, State state) {
    const fixtures::Bytes gif = Animation({10, 20, 30, 40});
    switch (state) {
        case State::NoGif:
            break;
        // Design time only loads. The control was sited in design mode by InState, so no ticks are
        // taken here.
        case State::DesignTime:
            ASSERT_EQ(s.Load(gif), 4);
            break;
        // The second argument to Load is what leaves frames 2..4 waiting for the delayed-load
        // tick.
        case State::Pending:
            ASSERT_EQ(s.Load(gif, 1), 4);
            break;
        // Stopped, Playing and Paused all start by playing. The first tick is frame 1's 100 ms
        // delay, after which frame 2 is shown.
        default:
            ASSERT_EQ(s.Load(gif), 4);
            ASSERT_EQ(time.NextTick(), 100);
            if (state == State::Paused) s.control.Action(ucAniGIF::ActionPause);
            // One loop only, then tick until LoopsEnded is raised, which leaves the control
            // stopped on frame 4. The counter caps the wait at 100 ticks, and each tick must have
            // a timer pending (a positive interval).
            if (state == State::Stopped) {
                s.control.Loops(1);
                for (int i = 0; s.events.Count("LoopsEnded") == 0; ++i) {
                    ASSERT_LT(i, 100);
                    ASSERT_GT(time.NextTick(), 0);
                }
            }
    }
    // Entering the state raises events, requests and notifications; clearing them makes each row
    // count only what its own assignment caused.
    s.events.Clear();
    s.host.ClearRecords();
}

// The control under test in one of the State values, with its own manual clock. The clock is
// declared first, so it is built before the control is sited and destroyed after it.
struct InState {
    ManualTime time;
    Sited s;
    explicit InState(State state) : s(state == State::DesignTime ? Mode::DesignTime : Mode::RunTime) {
        Enter(s, time, state);
    }
};

TEST(AutoSize, Rule1) {
    // before is the AutoSize flag set straight into the stretch flags; sizeRequests counts the
    // host resize requests the assignment makes.
    struct Row {
        State state;
        bool before;
        vb::Boolean assign;
        bool after;
        size_t sizeRequests;
        Names notified;
    } rows[] = {
        {State::NoGif, false, vb::True, true, 0, {"AutoSize"}},  // the size changes at the next load
        {State::NoGif, false, vb::False, false, 0, {}},
        {State::Stopped, false, vb::True, true, 1, {"AutoSize"}},
        {State::Stopped, false, 1, true, 1, {"AutoSize"}},  // any nonzero value is True
        {State::Stopped, true, vb::True, true, 0, {}},
        {State::Stopped, true, vb::False, false, 0, {"AutoSize"}},  // switching off keeps the size
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << Name(r.state) << ", " << r.before << " -> " << r.assign);
        InState t(r.state);
        auto& s = t.s;
        // Sets the flag through the inspector, so the setup itself sends no notification and asks
        // for no resize.
        if (r.before) s.in.StretchFlags() |= ucAniGIF::AutoSizeFlag;
        s.control.AutoSize(r.assign);
        EXPECT_EQ(s.control.AutoSize(), vb::CBool(r.after));
        // AutoSize is a flag beside the stretch mode, so switching it either way leaves the mode
        // at StretchFit.
        EXPECT_EQ(s.control.Stretch(), ucAniGIF::StretchFit);
        // Only turning AutoSize on with an image loaded asks the host for a size. With no GIF the
        // request waits for the next load, and turning it off asks for none.
        EXPECT_EQ(s.host.SizeRequests().size(), r.sizeRequests);
        EXPECT_EQ(s.host.PropertyChanges(), r.notified);
    }
}

// StretchActual with AutoSize on: the control asks for the image size, so
// the resize itself repaints nothing and every repaint counted is the rule's.
TEST(Stretch, Rule2) {
    // flags 9 is the starting StretchFit | AutoSizeFlag: assigning 1 keeps 9, so the mode bits
    // hold 1 and the AutoSize bit is 8; assigning 4 gives 12 = 4 | 8. Values 5 and -1 are refused:
    // nothing changes and nothing is told. action reads 0 stopped, 1 playing, 2 paused.
    struct Row {
        State state;
        int32_t assign;
        int32_t flags;  // m_StretchFlags afterwards
        int32_t action, frame;
        int refreshes;
        bool notified;
        UINT interval;  // the animation timer pending afterwards, 0 = none
    } rows[] = {
        {State::NoGif, 5, 9, 0, 0, 0, false, 0},
        {State::NoGif, -1, 9, 0, 0, 0, false, 0},
        {State::NoGif, 1, 9, 0, 0, 0, false, 0},  // the current mode, whatever the AutoSize state
        {State::NoGif, 4, 12, 0, 0, 1, true, 0},
        {State::Stopped, 4, 12, 0, 4, 1, true, 0},  // stays stopped on its frame, no rewind, no event
        {State::Playing, 4, 12, 1, 2, 0, true, 200},
        {State::Paused, 4, 12, 2, 2, 1, true, 0},
        {State::Pending, 4, 12, 0, 1, 1, true, 0},
        {State::DesignTime, 4, 12, 0, 1, 2, true, 0},  // has the image's size already: the resize repaints too
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << Name(r.state) << ", Stretch = " << r.assign);
        InState t(r.state);
        auto& s = t.s;
        // Starts every row from the same flags, written past the property so the setup sends
        // nothing.
        s.in.StretchFlags() = ucAniGIF::StretchFit | ucAniGIF::AutoSizeFlag;
        s.control.Stretch(r.assign);
        EXPECT_EQ(s.in.StretchFlags(), r.flags);
        EXPECT_EQ(s.control.Action(), r.action);
        EXPECT_EQ(s.control.CurrentFrame(), r.frame);
        EXPECT_EQ(s.host.RefreshCount(), r.refreshes);
        EXPECT_EQ(s.host.PropertyChanges(), r.notified ? Names{"Stretch"} : Names{});
        // A playing control restarts its timer with the delay of the frame it is on, frame 2's 200
        // ms. Every other state has no animation timer.
        EXPECT_EQ(s.Interval(s.in.Identity()), r.interval);
        // A mode change must raise no control events, FrameChanged included.
        EXPECT_TRUE(s.events.events.empty());
    }

    // Frames pending: the delayed load is not dropped; it ends and plays.
    InState t(State::Pending);
    // Assigned while frames 2..4 wait; the tick that follows must still be the delayed-load tick.
    t.s.control.Stretch(ucAniGIF::StretchNone);
    // The pending tick comes due after 20 ms. It finishes the load, starts playback, and empties
    // the held file buffer.
    EXPECT_EQ(t.time.NextTick(), 20);
    EXPECT_EQ(t.s.control.Action(), ucAniGIF::ActionPlay);
    EXPECT_TRUE(t.s.in.GifBuf().IsEmpty());
}

TEST(MinFrameDelay, Rule3) {
    // Values are clamped to 10..32700. A notification goes out only when the clamped value differs
    // from the stored one: for example 3 over a stored 10 clamps to 10 and tells nothing. No row
    // repaints.
    struct Row {
        int16_t before;
        int32_t assign;
        int32_t after;
        bool notified;
    } rows[] = {
        {50, 5, 10, true},   {50, 40000, 32700, true}, {50, INT_MIN, 10, true},        {10, 3, 10, false},
        {50, 50, 50, false}, {50, 120, 120, true},     {32700, INT_MAX, 32700, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.before << " -> " << r.assign);
        InState t(State::Playing);
        t.s.in.MinFrameDelay() = r.before;
        t.s.control.MinFrameDelay(r.assign);
        EXPECT_EQ(t.s.control.MinFrameDelay(), r.after);
        EXPECT_EQ(t.s.host.PropertyChanges(), r.notified ? Names{"MinFrameDelay"} : Names{});
        EXPECT_EQ(t.s.host.RefreshCount(), 0);
    }
}

TEST(Loops, Rule4) {
    // remaining is what LoopsRemaining returns, not the raw counter.
    struct Row {
        int32_t assign;
        int32_t error;
        int32_t loops, remaining;  // remaining as the property reads it
        bool notified;
    } rows[] = {
        {3, 0, 3, 1, false},  // equal: the counter keeps its count
        {-3, 0, 3, 3, true},
        {32767, 0, 32767, 32767, true},
        {-32767, 0, 32767, 32767, true},
        {40000, vb::kErrOverflow, 3, 1, false},
        {-40000, vb::kErrOverflow, 3, 1, false},
        {INT_MIN, vb::kErrOverflow, 3, 1, false},
        {0, 0, 0, INT_MAX, true},  // endless
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "Loops = " << r.assign);
        ManualTime time;
        Sited s;
        // Two frames whose file asks for 3 loops, so Loops reads 3 before any assignment.
        ASSERT_EQ(s.Load(Animation({10, 10}, 3)), 2);
        // A counter of 1, set past the property, shows whether an assignment resets it to the new
        // count.
        s.in.LoopsRemaining() = 1;
        int32_t error = 0;
        // Counts whose magnitude exceeds 32767 raise an overflow and leave both count and counter
        // untouched. A negative count is taken by its magnitude. Zero means endless and reads back
        // INT_MAX as remaining.
        try {
            s.control.Loops(r.assign);
        } catch (const vb::Error& e) {
            error = e.number;
        }
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(s.control.Loops(), r.loops);
        EXPECT_EQ(s.control.LoopsRemaining(), r.remaining);
        EXPECT_EQ(s.host.PropertyChanges(), r.notified ? Names{"Loops"} : Names{});
    }

    // With no GIF the remaining loops read 0, even with a count set.
    ManualTime time;
    // A control with no GIF: the count is stored, but remaining, current frame and frame count all
    // read 0.
    Sited s;
    s.control.Loops(4);
    EXPECT_EQ(s.control.Loops(), 4);
    EXPECT_EQ(s.control.LoopsRemaining(), 0);
    EXPECT_EQ(s.control.CurrentFrame(), 0);
    EXPECT_EQ(s.control.FrameCount(), 0);
}

// Whether frame i's cell holds the frame as the file has it, mirrored into `state`.
bool CellIs(ucAniGIFInspector& in, int32_t frame, int width, int height, const std::vector<uint8_t>& pixels,
            int32_t state) {
    // Offset is the frame's first column in the strip of decoded frames; row y of the strip is row
    // y of the frame.
    const int32_t offset = in.Frames()(frame).Offset;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Bit 1 of state flips columns and bit 2 flips rows. For a 6 wide frame under state 1,
            // strip column 0 must hold the file's column 5.
            const int sx = state & 1 ? width - 1 - x : x, sy = state & 2 ? height - 1 - y : y;
            if (in.StripIndex(offset + x, y) != pixels[static_cast<size_t>(sy * width + sx)]) return false;
        }
    return true;
}

TEST(Mirrored, Rule5) {
    struct Row {
        // before is stored past the property; only 0..3 are taken, so 4 and -1 leave the value and
        // tell nothing. With no GIF an equal value is still stored and told, while a loaded, equal
        // value tells nothing. Playing repaints nothing, and design time repaints once.
        State state;
        int32_t before, assign, after;
        int32_t action;
        int refreshes;
        bool notified;
    } rows[] = {
        {State::NoGif, 0, 2, 2, 0, 0, true},
        {State::NoGif, 1, 1, 1, 0, 0, true},  // stored and told even when equal
        {State::NoGif, 0, 4, 0, 0, 0, false},
        {State::NoGif, 0, -1, 0, 0, 0, false},
        {State::Stopped, 0, 0, 0, 0, 0, false},
        {State::Stopped, 0, 1, 1, 0, 1, true},
        {State::Playing, 0, 1, 1, 1, 0, true},
        {State::Paused, 0, 3, 3, 2, 1, true},
        {State::DesignTime, 0, 2, 2, 0, 1, true},
    };
    // The pixels frame 1's cell is compared with, in the file's orientation.
    const std::vector<uint8_t> frame1 = fixtures::Pattern(6, 4, 16, 1);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << Name(r.state) << ", " << r.before << " -> " << r.assign);
        InState t(r.state);
        auto& s = t.s;
        // Each state must start unmirrored, so before and the cell check start from the same known
        // orientation.
        ASSERT_EQ(s.in.Mirrored(), 0);
        s.in.Mirrored() = r.before;
        s.control.Mirrored(r.assign);
        EXPECT_EQ(s.control.Mirrored(), r.after);
        EXPECT_EQ(s.control.Action(), r.action);
        EXPECT_EQ(s.host.RefreshCount(), r.refreshes);
        EXPECT_EQ(s.host.PropertyChanges(), r.notified ? Names{"Mirrored"} : Names{});
        if (r.state != State::NoGif) {
            // The decoded frame itself must be flipped into the new state, not just the stored
            // value.
            EXPECT_TRUE(CellIs(s.in, 1, 6, 4, frame1, r.after));
        }
    }
}

// Assigned while frames 2..n wait for the delayed-load tick: frame 1 goes
// from its state into the new one, the later frames from the file's
// orientation into it once decoded; positions follow.
// Two frames for the delayed load: a full 6 x 4 one and a 3 x 2 one at x = 1.
struct TwoFrames {
    // The small frame sits at x = 1 inside the 6 x 4 image, so mirroring moves its position as
    // well as its pixels.
    fixtures::FrameSpec big = Frame(0, 6, 4, 1), small = Frame(1, 3, 2, 2);
    fixtures::Bytes gif;
    TwoFrames() {
        fixtures::GifSpec spec;
        spec.globalTable = fixtures::RampTable(16);
        spec.frames = {big, small};
        gif = fixtures::EncodeGif(spec);
    }
    static fixtures::FrameSpec Frame(int left, int width, int height, int salt) {
        fixtures::FrameSpec f;
        f.left = left;
        f.width = width;
        f.height = height;
        f.pixels = fixtures::Pattern(width, height, 16, salt);
        f.delayCs = 10;
        // Every frame gets a 10 cs delay and disposal 1, with pixels salted apart so the two cells
        // cannot match by accident.
        f.disposal = 1;
        return f;
    }
};

TEST(Mirrored, AssignedWhileFramesArePending) {
    const TwoFrames two;
    const fixtures::FrameSpec &big = two.big, &small = two.small;
    const fixtures::Bytes& gif = two.gif;

    struct Row {
        int32_t stored, assign;
        // Frame 2 is 3 x 2 at (1, 0) in a 6 x 4 image. A horizontal flip puts its left at 6 - 1 -
        // 3 = 2, and a vertical flip puts its top at 4 - 0 - 2 = 2. For example, row {1, 2, 1, 2}
        // goes from vertical to vertical only: left stays 1, top becomes 2.
        int32_t left, top;  // frame 2's place in the mirrored image
    } rows[] = {{0, 1, 2, 0}, {1, 2, 1, 2}, {3, 0, 1, 0}, {2, 3, 2, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.stored << " -> " << r.assign);
        ManualTime time;
        Sited s;
        // Stored before the load, so frame 1 is decoded straight into that state.
        s.control.Mirrored(r.stored);
        ASSERT_EQ(s.Load(gif, 1), 2);
        ASSERT_TRUE(CellIs(s.in, 1, 6, 4, big.pixels, r.stored));
        EXPECT_EQ(s.control.Mirrored(), r.stored);  // the style alone
        s.control.Mirrored(r.assign);
        EXPECT_EQ(s.control.Mirrored(), r.assign);
        EXPECT_TRUE(CellIs(s.in, 1, 6, 4, big.pixels, r.assign));
        // The same value again is equal: nothing is flipped, painted or told.
        s.host.ClearRecords();
        s.control.Mirrored(r.assign);
        EXPECT_EQ(s.host.RefreshCount(), 0);
        EXPECT_TRUE(s.host.PropertyChanges().empty());
        EXPECT_TRUE(CellIs(s.in, 1, 6, 4, big.pixels, r.assign));

        // The delayed-load tick decodes frame 2. It must come out in the newly assigned state, not
        // the one stored at load time.
        ASSERT_EQ(time.NextTick(), 20);
        EXPECT_EQ(s.control.Mirrored(), r.assign);
        EXPECT_TRUE(CellIs(s.in, 1, 6, 4, big.pixels, r.assign));
        EXPECT_TRUE(CellIs(s.in, 2, 3, 2, small.pixels, r.assign));
        EXPECT_EQ(s.in.Frames()(2).Left, r.left);
        EXPECT_EQ(s.in.Frames()(2).Top, r.top);
        // Frame 1 fills the image, so no mirroring moves it.
        EXPECT_EQ(s.in.Frames()(1).Left, 0);
    }
}

// A stop drops the pending frames: they stay undecoded, but take the stored
// state with frame 1, and the flag that frame 1 went ahead ends.
TEST(Mirrored, AStopThatDropsThePendingFramesEndsTheFlag) {
    const TwoFrames two;
    ManualTime time;
    Sited s;
    s.control.Mirrored(ucAniGIF::MirrorHorizontal);
    ASSERT_EQ(s.Load(two.gif, 1), 2);
    // A stop while frame 2 is pending: its left is already the mirrored 2, so the stored state
    // reaches the undecoded frame's position.
    s.control.Action(ucAniGIF::ActionStop);
    EXPECT_EQ(s.in.Mirrored(), ucAniGIF::MirrorHorizontal);
    EXPECT_EQ(s.in.Frames()(2).Left, 2);

    s.control.Mirrored(ucAniGIF::MirrorNone);
    EXPECT_EQ(s.in.Mirrored(), ucAniGIF::MirrorNone);
    EXPECT_TRUE(CellIs(s.in, 1, 6, 4, two.big.pixels, ucAniGIF::MirrorNone));
    // Unmirroring brings the pending frame back to its file position, x = 1.
    EXPECT_EQ(s.in.Frames()(2).Left, 1);
    s.control.Mirrored(ucAniGIF::MirrorHorizontal);
    EXPECT_EQ(s.in.Frames()(2).Left, 2);
    // After the stop the delayed-load tick is gone, and no timer of any kind is pending.
    EXPECT_EQ(time.NextTick(), -1);
}

TEST(MouseIconAndPointer, Rule6AndTheHostsRefusals) {
    const fixtures::Bytes gif = Animation({10});
    // Any picture does for the icon; one decoded from a one-frame GIF is used.
    const picture::PictureRef icon = ucAniGIFInspector::PictureFromBytes(gif.data(), static_cast<int32_t>(gif.size()));
    ManualTime time;
    Sited s;
    s.control.MousePointer(99);
    s.control.MouseIcon(icon);
    EXPECT_EQ(s.control.MouseIcon(), icon);
    EXPECT_EQ(s.control.MousePointer(), 99);
    // Clearing the icon also resets the pointer to 0. The notification list shows this sends only
    // MouseIcon, not MousePointer.
    s.control.MouseIcon(picture::PictureRef());  // no icon: the default pointer
    EXPECT_FALSE(s.control.MouseIcon());
    EXPECT_EQ(s.control.MousePointer(), 0);
    s.control.MousePointer(2);
    // 99999 is ignored, yet a MousePointer notification is still sent, as the fifth entry below
    // shows.
    s.control.MousePointer(99999);  // does not fit 16 bits: ignored, still told
    EXPECT_EQ(s.control.MousePointer(), 2);
    EXPECT_EQ(s.host.PropertyChanges(),
              (Names{"MousePointer", "MouseIcon", "MouseIcon", "MousePointer", "MousePointer"}));
}

TEST(Offsets, Rule7) {
    struct Row {
        State state;
        int refreshes;
    } rows[] = {{State::NoGif, 1},  {State::Stopped, 1}, {State::Playing, 0},
                {State::Paused, 1}, {State::Pending, 1}, {State::DesignTime, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(Name(r.state));
        InState t(r.state);
        t.s.control.OffsetX(-12);
        t.s.control.OffsetY(7);
        EXPECT_EQ(t.s.control.OffsetX(), -12);
        EXPECT_EQ(t.s.control.OffsetY(), 7);
        EXPECT_EQ(t.s.host.RefreshCount(), 2 * r.refreshes);
        EXPECT_EQ(t.s.host.PropertyChanges(), (Names{"OffsetX", "OffsetY"}));
    }
}

TEST(BackColor, Rule8) {
    struct Row {
        // refused makes the host reject the new colour. The control then keeps the colour it had,
        // sends no notification and raises no error. A repaint happens only at design time, when
        // the style is opaque (BackStyle 1) or back fill is forced, and never on a refusal.
        Mode mode;
        int32_t backStyle;
        vb::Boolean forceBackFill;
        bool refused;
        int refreshes;
    } rows[] = {
        {Mode::DesignTime, 1, vb::False, false, 1}, {Mode::DesignTime, 0, vb::True, false, 1},
        {Mode::DesignTime, 0, vb::False, false, 0}, {Mode::RunTime, 1, vb::True, false, 0},
        {Mode::DesignTime, 1, vb::False, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "design time " << (r.mode == Mode::DesignTime) << ", BackStyle "
                                        << r.backStyle << ", forced " << r.forceBackFill << ", refused " << r.refused);
        ManualTime time;
        Sited s(r.mode);
        s.in.BackStyle() = r.backStyle;
        s.in.ForceBackFill() = r.forceBackFill;
        s.host.SetBackColorRefuses(r.refused);
        s.control.BackColor(0x00336699);  // a refusal raises nothing
        // The value read back on a refusal is 0x8000000F, the same value a fresh control holds.
        EXPECT_EQ(s.control.BackColor(), r.refused ? static_cast<int32_t>(0x8000000Fu) : 0x00336699);
        EXPECT_EQ(s.host.RefreshCount(), r.refreshes);
        EXPECT_EQ(s.host.PropertyChanges(), r.refused ? Names{} : Names{"BackColor"});
    }
}

TEST(BackStyle, OnlyZeroOrOneAndARepaintOnlyAtDesignTime) {
    struct Row {
        // Only 0 and 1 are taken; others are ignored without a notification. An equal value is
        // still stored, told and repainted. A design-time repaint is skipped when back fill is
        // forced, and run time never repaints.
        Mode mode;
        vb::Boolean forceBackFill;
        int32_t before, assign, after;
        int refreshes;
        bool notified;
    } rows[] = {
        {Mode::DesignTime, vb::False, 0, 2, 0, 0, false}, {Mode::DesignTime, vb::False, 0, -1, 0, 0, false},
        {Mode::DesignTime, vb::False, 0, 1, 1, 1, true},  {Mode::DesignTime, vb::False, 1, 1, 1, 1, true},
        {Mode::DesignTime, vb::True, 0, 1, 1, 0, true},   {Mode::RunTime, vb::False, 1, 0, 0, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.before << " -> " << r.assign);
        ManualTime time;
        Sited s(r.mode);
        s.in.ForceBackFill() = r.forceBackFill;
        s.in.BackStyle() = r.before;
        s.control.BackStyle(r.assign);
        EXPECT_EQ(s.control.BackStyle(), r.after);
        EXPECT_EQ(s.host.RefreshCount(), r.refreshes);
        EXPECT_EQ(s.host.PropertyChanges(), r.notified ? Names{"BackStyle"} : Names{});
    }
}

TEST(PlainProperties, StoreClampOrIgnoreAndTell) {
    ManualTime time;
    Sited s;
    // Negative delays clamp to 0. Each SteppedDelay assignment is told, even one equal to the
    // stored value, which gives three notifications.
    s.control.SteppedDelay(-5);
    EXPECT_EQ(s.control.SteppedDelay(), 0);
    s.control.SteppedDelay(0);  // the current value is told again
    s.control.SteppedDelay(300);
    EXPECT_EQ(s.control.SteppedDelay(), 300);

    // 4, -1 and 1 are all ignored without a notification; only 2 is stored and told.
    for (int32_t ignored : {4, -1, 1}) s.control.DelayAnimation(ignored);
    s.control.DelayAnimation(2);
    EXPECT_EQ(s.control.DelayAnimation(), 2);

    // FrameCount is read-only through the property: the assignment changes nothing and tells
    // nothing.
    s.control.FrameCount(9);
    EXPECT_EQ(s.control.FrameCount(), 0);

    s.control.Enabled(vb::False);
    EXPECT_EQ(s.control.Enabled(), vb::False);
    // Enabled is passed on to the host as well as stored.
    EXPECT_EQ(s.host.Enabled(), vb::False);

    EXPECT_EQ(s.host.PropertyChanges(),
              (Names{"SteppedDelay", "SteppedDelay", "SteppedDelay", "DelayAnimation", "Enabled"}));
    EXPECT_EQ(s.host.RefreshCount(), 0);
}

TEST(ActualSize, TheImageSizeInContainerUnitsRoundedDown) {
    ManualTime time;
    Sited s;
    EXPECT_EQ(s.control.ActualWidth(), 0);
    // At the default 15 twips per pixel the 6 x 4 image is 90 x 60.
    ASSERT_EQ(s.Load(Animation({10, 10})), 2);  // 6 x 4 pixels
    EXPECT_EQ(s.control.ActualWidth(), 90);
    EXPECT_EQ(s.control.ActualHeight(), 60);
    // At 13.3 twips per pixel: 6 x 13.3 = 79.8 and 4 x 13.3 = 53.2, both rounded down.
    s.host.SetTwipsPerPixel(13.3f);
    EXPECT_EQ(s.control.ActualWidth(), 79);   // 79.8
    EXPECT_EQ(s.control.ActualHeight(), 53);  // 53.2
}

// A container that changes the positions it is given.
struct MovingEvents : RecordingEvents {
    // Records the arguments first, then overwrites the position, so the test can see whether the
    // change reaches the control's caller.
    void MouseMove(int16_t& Button, int16_t& Shift, float& X, float& Y) override {
        RecordingEvents::MouseMove(Button, Shift, X, Y);
        X = Y = 999.0f;
    }
};

TEST(Input, MousePositionsReachTheContainerInItsUnitsRoundedDown) {
    struct Row {
        float twipsPerPixel, x, y;
        double cx, cy;
    } rows[] = {{15.0f, 10.0f, 4.0f, 150, 60}, {1.0f, -0.2f, 2.7f, -1, 2}, {15.0f, 0.5f, -0.5f, 7, -8}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << ", " << r.y << " at " << r.twipsPerPixel);
        ManualTime time;
        Sited s;
        MovingEvents events;
        s.control.SetEventSink(&events);
        s.host.SetTwipsPerPixel(r.twipsPerPixel);
        int16_t button = 1, shift = 2;
        float x = r.x, y = r.y;
        s.control.UserControl_MouseDown(button, shift, x, y);
        s.control.UserControl_MouseMove(button, shift, x, y);
        s.control.UserControl_MouseUp(button, shift, x, y);
        s.control.UserControl_Click();
        ASSERT_EQ(events.events.size(), 4u);
        // Button and shift pass through unchanged; only the position is converted.
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(events.events[i].args, (std::vector<double>{1, 2, r.cx, r.cy}));
        EXPECT_EQ(events.events[0].name, "MouseDown");
        EXPECT_EQ(events.events[1].name, "MouseMove");
        EXPECT_EQ(events.events[2].name, "MouseUp");
        EXPECT_EQ(events.events[3].name, "Click");
        // The caller's variables still hold the pixel values, so the container's writes to X and Y
        // never reach them.
        EXPECT_EQ(x, r.x);  // the container's change went nowhere
        EXPECT_EQ(y, r.y);
    }
}

TEST(Input, EveryPointHitsTheControl) {
    ManualTime time;
    Sited s;
    // Every point gives 3, including the control's far corner and a point well outside it.
    for (auto [x, y] : std::initializer_list<std::pair<float, float>>{{0, 0}, {39, 29}, {39, 0}, {-5, 100}}) {
        int16_t hit = 0;
        s.control.UserControl_HitTest(x, y, hit);
        EXPECT_EQ(hit, 3);
    }
}

// The descriptions the control's type information gives its members: each
// stands, as it is, on the doc comment line of the member's definition (an
// event's on its declaration), with only comment lines between.
TEST(TypeInformation, EveryMemberCarriesItsDescription) {
    // Collects every line of every file in the control directory into one list, so a description
    // may lie in any of them.
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(ZARNIC_SOURCE_DIR "/control")) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    // A member is described when some line carries "/// " followed by exactly the text, up to the
    // end of the line.
    auto described = [&](const std::string& member, const std::string& text) {
        const std::regex definition("\\b(ucAniGIF::|virtual void )" + member + "\\(");
        for (size_t i = 0; i < lines.size(); ++i) {
            const size_t at = lines[i].find("/// ");
            if (at == std::string::npos || lines[i].substr(at + 4) != text) continue;
            // Skips only lines whose first non-blank characters are "//"; a blank or code line
            // ends the run.
            size_t j = i + 1;
            while (j < lines.size() && lines[j].find("//") != std::string::npos &&
                   lines[j].find_first_not_of(' ') == lines[j].find("//"))
                ++j;
            // The line after the comment run must define the member: a qualified definition, or a
            // virtual void declaration for an event.
            if (j < lines.size() && std::regex_search(lines[j], definition)) return true;
        }
        return false;
    };
    const std::pair<const char*, const char*> members[] = {
        {"AnimatedGIF", "Returns/sets a graphic to be displayed in a control"},
        {"CurrentFrame", "Returns the current frame"},
        {"AutoSize", "Resizes the control to the dimensions of the scaled image"},
        {"Enabled", "Returns/sets a value that determines whether an object can respond to user-generated events"},
        {"FrameCount", "Returns the number of frames within the GIF"},
        {"ActualWidth", "Original width of the overall GIF image"},
        {"ActualHeight", "Original height of the overall GIF image"},
        {"Stretch", "Returns/sets a value that determines whether a graphic resizes to fit the size of an Image control"},
        {"MinFrameDelay", "The minimum number of milliseconds a frame will remain before it is replaced."},
        {"Loops", "The number of loops that will occur before animation stops. Zero will loop infintely"},
        {"LoopsRemaining", "Returns remaining number of loops before animation terminates"},
        {"Mirrored", "Mirrors images either horizontally or vertically"},
        {"Action", "Start, Stop and Pause animation"},
        {"DelayAnimation", "During runtime, animation is paused until the first frame is loaded and displayed"},
        {"MouseIcon", "Sets a custom mouse icon"},
        {"MousePointer", "Returns/sets the type of mouse pointer displayed when over part of an object"},
        {"OffsetX", "Adjusts left edge of rendered frame by n pixels"},
        {"OffsetY", "Adjusts top edge of rendered frame by n pixels"},
        {"BackColor", "Returns/sets the background color used to display graphics in an object"},
        {"BackStyle", "Indicates whether the background is transparent or opaque"},
        {"SteppedDelay", "Forces all frames to be rendered by the value provided. Zero erases SteppedDelay"},
        {"LoadAnimatedGIF_File", "Optional method to assign a GIF"},
        {"LoadAnimatedGIF_Remote", "Optional method to assign a GIF"},
        {"LoadAnimatedGIF_Array", "Optional method to assign a GIF"},
        {"GetPalette", "Returns palette entries for a selected frame"},
        {"SetPalette", "Sets palette entries for a selected frame"},
        {"Refresh", "Forces a complete repaint of a object"},
        {"CacheColorTables",
         "Have control save GIF color tables in preparation of callig SetPalette and later restoring original palette"},
        {"RestoreColorTables", "Restores GIF color tables to those cached from CacheColorTables"},
        {"Click", "Occurs when the user presses and then releases a mouse button over an object"},
        {"MouseDown", "Occurs when the user presses the mouse button while an object has the focus"},
        {"MouseUp", "Occurs when the user releases the mouse button while an object has the focus"},
        {"MouseMove", "Occurs when the user moves the mouse"},
        {"LoopsEnded", "Event that occurs when all loops for the GIF have terminated"},
        {"FrameChanged", "Event that occurs when any frame is rendered manually or via a timer"},
        {"RemoteLoadComplete", "Event that occurs when a remotely loaded GIF has been validated"},
        {"RemoteLoadFailure", "Event that occurs when a remotely loaded GIF failed to be read"},
    };
    // Names each member that fails along with the text it expected.
    for (const auto& [member, text] : members) EXPECT_TRUE(described(member, text)) << member << ": \"" << text << '"';
}

}  // namespace
