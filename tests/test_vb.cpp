/*
 * Checks the helpers the translated code uses: half-to-even rounding in nearest, overflow that
 * raises vb::Error number 6, and arrays with explicit lower and upper bounds, range checks on
 * every index, and resizing that keeps the contents.
 */
#include <gtest/gtest.h>

#include "lang/vb.h"

TEST(Nearest, RoundsHalfToEven) {
    struct { double in; int32_t out; } cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {2.5001, 3}, {-2.7, -3}};
    // Ties go to the even neighbour: 2.5 gives 2 and -1.5 gives -2, while values just off the half
    // round normally.
    for (auto c : cases) EXPECT_EQ(vb::nearest(c.in), c.out) << c.in;
    // 3e9 is beyond the int32_t range, so rounding it raises an error instead of wrapping.
    EXPECT_THROW(vb::nearest(3e9), vb::Error);
}

TEST(Conversions, OverflowRaisesError6) {
    EXPECT_EQ(vb::CInt16(32767), 32767);
    EXPECT_EQ(vb::CInt16(-32768), -32768);
    try {
        vb::CInt16(32768);
        FAIL();
    } catch (const vb::Error& e) {
        EXPECT_EQ(e.number, 6);
    }
    EXPECT_THROW(vb::Add32(INT32_MAX, 1), vb::Error);
    // 65536 × 65536 is 2^32, one past what 32 bits can hold.
    EXPECT_THROW(vb::Mul32(65536, 65536), vb::Error);
}

TEST(Array, EmptyIsDistinctFromAllocated) {
    vb::Array<int32_t> a;
    EXPECT_TRUE(a.IsEmpty());
    // An array that was never dimensioned has no bounds, so asking for them raises an error.
    EXPECT_THROW(a.UBound(), vb::Error);
    a.ReDim(1, 10);
    EXPECT_EQ(a.LBound(), 1);
    EXPECT_EQ(a.UBound(), 10);
    a(10) = 7;
    EXPECT_THROW(a(11), vb::Error);
    EXPECT_THROW(a(0), vb::Error);
    a.ReDimPreserve(15);
    EXPECT_EQ(a(10), 7);
    EXPECT_EQ(a(15), 0);
    a.Erase();
    EXPECT_TRUE(a.IsEmpty());
}

TEST(Array2D, ColumnsAreContiguousAndGrowKeepingContents) {
    vb::Array2D<uint32_t> t;
    t.ReDim(0, 256, 0, 0);
    t(5, 0) = 0x123456;
    // Only the last dimension grows, from 0 to 2, as ReDim Preserve allows.
    t.ReDimPreserve(2);
    EXPECT_EQ(t(5, 0), 0x123456u);
    t(0, 2) = 9;
    EXPECT_EQ(t.Column(2)[0], 9u);
    EXPECT_EQ(t.Column(0)[5], 0x123456u);
    EXPECT_EQ(t.UBound(2), 2);
    EXPECT_THROW(t(257, 0), vb::Error);
}
