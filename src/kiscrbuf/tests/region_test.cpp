// Screen-buffer regions: spans taking over the columns they cover, the chain of
// non-empty rows, look-ups, walks clipped to the current sub-image, the set
// operations, copies and running out of memory.

#include <tuple>

#include "ki_fault.hpp"
#include "sb_test.h"

using namespace sbtest;

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

using Spans = std::vector<std::tuple<KtInt32, KtInt32, KtInt32, KtInt32>>;  // row, x0, x1, data

// Every span of a walk, in walk order.
Spans spans(_KtScreenBufferRegion *r) {
  // A walk that cannot begin gives an empty list, and one that fails part way gives the spans
  // gathered so far.
  Spans out;
  KtNat32 h = 0;
  if (KiScreenBufferRegionAccessBegin(r, &h) != 0) return out;
  for (;;) {
    KtInt32 row = 0, x0 = 0, x1 = 0, data = 0;
    KtNat32 status = 0;
    if (KiScreenBufferRegionSpanAccessNext(r, h, &row, &x0, &x1, &data, &status) != 0) break;
    if (status != KI_SCREEN_BUFFER_REGION_SPAN) break;
    out.emplace_back(row, x0, x1, data);
  }
  // Giving the handle back matters because a region serves only ten walks at a time, and the tests
  // call this helper repeatedly on one region.
  KiScreenBufferRegionAccessEnd(r, h);
  return out;
}

// Owns one region handle for the length of a test. The conversion lets it stand wherever a call
// takes the raw handle. The destructor destroys the handle, so no second Region may hold the same
// one.
struct Region {
  _KtScreenBufferRegion *r = KiScreenBufferRegionCreate();
  Region() = default;
  explicit Region(const Spans &s) {
    // Spans go in one by one in list order, which matters: a later span takes columns from the
    // earlier ones.
    for (auto [row, x0, x1, data] : s) EXPECT_EQ(KiScreenBufferRegionAddSpan(r, row, x0, x1, data), 0u);
  }
  ~Region() { KiScreenBufferRegionDestroy(r); }
  operator _KtScreenBufferRegion *() const { return r; }
};

// Data count one per column, so a piece left after a cut starts with the value its first column
// already had. In the split case, column 21 is 11 columns into the span from 10, so 100 becomes
// 111. In the last step of "covering several", column 8 is two columns into the span from 6, so 3
// becomes 5.
TEST(ScreenBufferRegion, ANewSpanTakesOverTheColumnsItCovers) {
  Kernel k;
  struct Case {
    const char *what;
    Spans added, expected;
  } cases[] = {
      {"overlap on the right", {{5, 10, 20, 1}, {5, 15, 25, 2}}, {{5, 10, 14, 1}, {5, 15, 25, 2}}},
      {"inside: split, the right part counting on", {{5, 10, 30, 100}, {5, 15, 20, 7}},
       {{5, 10, 14, 100}, {5, 15, 20, 7}, {5, 21, 30, 111}}},
      {"overlap on the left: data follows the cut", {{5, 10, 20, 50}, {5, 5, 12, 9}}, {{5, 5, 12, 9}, {5, 13, 20, 53}}},
      {"columns in either order", {{2, 9, 3, 4}}, {{2, 3, 9, 4}}},
      {"covering several", {{1, 0, 1, 1}, {1, 3, 4, 2}, {1, 6, 8, 3}, {1, 0, 7, 4}}, {{1, 0, 7, 4}, {1, 8, 8, 5}}},
      {"sorted by column", {{0, 20, 25, 1}, {0, 0, 5, 2}, {0, 10, 12, 3}}, {{0, 0, 5, 2}, {0, 10, 12, 3}, {0, 20, 25, 1}}},
  };
  for (const Case &c : cases) {
    Region r(c.added);
    EXPECT_EQ(spans(r), c.expected) << c.what;
  }
}

TEST(ScreenBufferRegion, NonEmptyRowsChainInRowOrderAnyDistanceApart) {
  Kernel k;
  // Rows far beyond a 16-bit distance, added out of order, and a table that grows
  // at both ends.
  Region r({{1000, 0, 1, 1}, {0, 0, 1, 2}, {140000, 0, 1, 3}, {70000, 0, 1, 4}, {-5, 0, 1, 5}, {500, 0, 1, 6}});
  // In row order, not in the order of adding. The step from 70000 to 140000 alone is more than
  // 65535.
  const Spans want = {{-5, 0, 1, 5},  {0, 0, 1, 2},     {500, 0, 1, 6},
                      {1000, 0, 1, 1}, {70000, 0, 1, 4}, {140000, 0, 1, 3}};
  EXPECT_EQ(spans(r), want);
  // The copy has to walk the same chain as its source, far rows included.
  _KtScreenBufferRegion *copy = KiScreenBufferRegionCopy(r);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(spans(copy), want);
  KiScreenBufferRegionDestroy(copy);
  _data bounds = ki::data_none();
  ASSERT_EQ(KiScreenBufferRegionEnquire(r, KI_SCREEN_BUFFER_REGION_BOUNDS, &bounds), 0u);
  EXPECT_EQ(bounds.type, KtType{KI_TYPE_NAT32_PTR});
  // Four words: first and last column, then first and last row. They are unsigned, so row -5 comes
  // back as its bit pattern and is cast to a signed value before comparing.
  const auto *b = static_cast<const KtNat32 *>(bounds.value.ptr);
  EXPECT_EQ(b[0], 0u);
  EXPECT_EQ(b[1], 1u);
  EXPECT_EQ(static_cast<KtInt32>(b[2]), -5);
  EXPECT_EQ(b[3], 140000u);
  _data kind = ki::data_none();
  ASSERT_EQ(KiScreenBufferRegionEnquire(r, KI_SCREEN_BUFFER_REGION_KIND, &kind), 0u);
  EXPECT_EQ(kind.type, KtType{KI_TYPE_ENUM});
  EXPECT_EQ(kind.value.enumeration, 0x450002u);
  EXPECT_EQ(KiScreenBufferRegionEnquire(r, 0x450009u, &kind), kBad);
}

TEST(ScreenBufferRegion, LookUps) {
  Kernel k;
  Region r({{3, 10, 20, 100}, {3, 30, 40, 7}});
  EXPECT_EQ(KiScreenBufferRegionContainsSpan(r, 3, 12, 18), 1u);
  EXPECT_EQ(KiScreenBufferRegionContainsSpan(r, 3, 18, 12), 1u);
  EXPECT_EQ(KiScreenBufferRegionContainsSpan(r, 3, 8, 12), 0u);
  // Both ends lie in spans, but the gap 21..29 between them makes the answer no.
  EXPECT_EQ(KiScreenBufferRegionContainsSpan(r, 3, 18, 32), 0u);
  EXPECT_EQ(KiScreenBufferRegionContainsSpan(r, 4, 12, 18), 0u);
  // The pixel look-ups take the column first and the row second, the reverse of the span calls.
  EXPECT_EQ(KiScreenBufferRegionContainsPixel(r, 20, 3), 1u);
  EXPECT_EQ(KiScreenBufferRegionContainsPixel(r, 21, 3), 0u);
  // On success, data is the value for column x0 counted from the start of the span found, even
  // where x0 lies before it. Column 8 is two before 10, giving 100 - 2 = 98, and column 28 is two
  // before 30, giving 7 - 2 = 5.
  struct Query {
    KtInt32 x0, x1;
    KtStatus status;
    KtInt32 data;
  } queries[] = {
      {15, 15, 0, 105},  // within a span
      {15, 35, 0, 105},  // starting in a span
      {8, 12, 0, 98},    // starting before a span that reaches to its end
      {25, 45, KI_STATUS_FAIL, 0},  // a span wholly inside without its first column is passed
      {21, 29, KI_STATUS_FAIL, 0},
      {28, 33, 0, 5},
  };
  for (const Query &q : queries) {
    KtInt32 data = 0;
    EXPECT_EQ(KiScreenBufferRegionGetSpanData(r, 3, q.x0, q.x1, &data), q.status) << q.x0 << ".." << q.x1;
    // In the failing cases the data column is only a filler and is not compared.
    if (q.status == 0) {
      EXPECT_EQ(data, q.data) << q.x0 << ".." << q.x1;
    }
  }
  KtInt32 x0 = 0, x1 = 0;
  // The answer is the whole span around the pixel, not the pixel's own column.
  ASSERT_EQ(KiScreenBufferRegionGetSpanByPixel(r, 35, 3, &x0, &x1), 0u);
  EXPECT_EQ(x0, 30);
  EXPECT_EQ(x1, 40);
  EXPECT_EQ(KiScreenBufferRegionGetSpanByPixel(r, 25, 3, &x0, &x1), KI_STATUS_FAIL);
}

TEST(ScreenBufferRegion, SetOperations) {
  Kernel k;
  struct Case {
    const char *what;
    Spans a, b, difference, intersection;
  } cases[] = {
      {"a hole", {{0, 0, 10, 5}}, {{0, 3, 5, 0}}, {{0, 0, 2, 0}, {0, 6, 10, 0}}, {{0, 3, 5, 0}}},
      {"equal regions", {{0, 0, 10, 0}, {4, 2, 3, 0}}, {{0, 0, 10, 0}, {4, 2, 3, 0}}, {}, {{0, 0, 10, 0}, {4, 2, 3, 0}}},
      {"rows of one only", {{0, 0, 10, 0}, {2, 0, 4, 0}}, {{0, 5, 20, 0}}, {{0, 0, 4, 0}, {0, 11, 20, 0}, {2, 0, 4, 0}},
       {{0, 5, 10, 0}}},
      {"touching spans are one run", {{1, 0, 4, 3}, {1, 5, 9, 8}}, {{1, 0, 9, 0}}, {}, {{1, 0, 9, 0}}},
      // Rows of several runs are combined exactly, not pairwise in order.
      {"several runs in a row", {{0, 0, 2, 0}, {0, 10, 12, 0}}, {{0, 10, 12, 0}}, {{0, 0, 2, 0}},
       {{0, 10, 12, 0}}},
      {"an empty second region", {{3, 1, 2, 9}}, {}, {{3, 1, 2, 0}}, {}},
  };
  for (const Case &c : cases) {
    Region a(c.a), b(c.b);
    _KtScreenBufferRegion *handle = a.r;
    ASSERT_EQ(KiScreenBufferRegionDifference(a, b), 0u) << c.what;
    EXPECT_EQ(a.r, handle);
    EXPECT_EQ(spans(a), c.difference) << c.what;
    // The difference replaced the contents of a, so the intersection needs a fresh first operand.
    // The second operand is used again and must have come through unchanged.
    Region a2(c.a);
    ASSERT_EQ(KiScreenBufferRegionIntersection(a2, b), 0u) << c.what;
    EXPECT_EQ(spans(a2), c.intersection) << c.what;
  }
  Region a({{0, 0, 10, 0}, {2, 0, 4, 0}}), b({{0, 5, 20, 0}});
  ASSERT_EQ(KiScreenBufferRegionIntersection(a, b), 0u);
  EXPECT_EQ(spans(a), (Spans{{0, 5, 10, 0}}));
  // Unlike the other two operations, a union keeps the data of first-region columns that the
  // second does not cover: 0..1 stay at 9, while 2..6 and row 1 come in with 0.
  Region u({{0, 0, 3, 9}}), v({{0, 2, 6, 4}, {1, 0, 0, 4}});
  ASSERT_EQ(KiScreenBufferRegionUnion(u, v), 0u);
  EXPECT_EQ(spans(u), (Spans{{0, 0, 1, 9}, {0, 2, 6, 0}, {1, 0, 0, 0}}));
}

TEST(ScreenBufferRegion, WalksAreHandlesAndClipToTheSubImage) {
  Kernel k;
  Region r({{3, 5, 15, 40}, {3, 20, 30, 50}, {12, 0, 4, 60}});
  KtNat32 handles[10];
  for (KtNat32 i = 0; i < 10; ++i) {
    ASSERT_EQ(KiScreenBufferRegionAccessBegin(r, &handles[i]), 0u);
    EXPECT_EQ(handles[i], i + 1);
  }
  // Starts at 99 so that the zero written on failure shows. Handles count from 1, which leaves 0
  // to mean no walk.
  KtNat32 eleventh = 99;
  EXPECT_EQ(KiScreenBufferRegionAccessBegin(r, &eleventh), KI_STATUS_FAIL);
  EXPECT_EQ(eleventh, 0u);
  EXPECT_EQ(KiScreenBufferRegionAccessEnd(r, 11), kBad);
  EXPECT_EQ(KiScreenBufferRegionAccessEnd(r, 0), kBad);
  KtNat32 status = 0;
  EXPECT_EQ(KiScreenBufferRegionSpanAccessNext(r, 11, nullptr, nullptr, nullptr, nullptr, &status), kBad);
  // All ten walks must end here, or the walk inside spans() below could not begin.
  for (KtNat32 h : handles) ASSERT_EQ(KiScreenBufferRegionAccessEnd(r, h), 0u);

  _KtScreenBuffer *sb = make_buffer(10, 10, KI_SCREEN_BUFFER_COLOUR);
  // Clipping starts once a screen buffer is current; the earlier tests set none and see whole
  // spans.
  ASSERT_EQ(KiScreenBufferSet(sb), 0u);
  // The cut is on the right, so the data stay 40. Columns 20..30 and row 12 lie outside
  // altogether.
  EXPECT_EQ(spans(r), (Spans{{3, 5, 9, 40}})) << "only what reaches into columns 0..9, rows 0..9, clipped";
  _data pixels = ki::data_none();
  ASSERT_EQ(KiScreenBufferRegionEnquire(r, KI_SCREEN_BUFFER_REGION_PIXELS, &pixels), 0u);
  EXPECT_EQ(pixels.type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(pixels.value.nat32, 5u);
  // The end is answered again and again.
  KtNat32 h = 0;
  ASSERT_EQ(KiScreenBufferRegionAccessBegin(r, &h), 0u);
  // The first call gives the one clipped span, and the next two both report the end with a return
  // of 0. Null is accepted for outputs the caller does not want.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(KiScreenBufferRegionSpanAccessNext(r, h, nullptr, nullptr, nullptr, nullptr, &status), 0u);
  EXPECT_EQ(status, KI_SCREEN_BUFFER_REGION_END);
  KiScreenBufferRegionAccessEnd(r, h);
  // No screen buffer may be current for the refusal checked next, and this one is destroyed just
  // after.
  KiScreenBufferSet(nullptr);
  EXPECT_EQ(KiScreenBufferRegionEnquire(r, KI_SCREEN_BUFFER_REGION_PIXELS, &pixels), kBad)
      << "the count is of the current screen buffer's pixels";
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferRegion, OutOfMemoryLeavesTheRegionAsItWas) {
  Kernel k;
  Region r({{0, 0, 10, 1}});
  {
    // The row table cannot grow to a far row.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(KiScreenBufferRegionAddSpan(r, 100000, 0, 1, 2), KI_STATUS_NO_MEMORY);
    EXPECT_EQ(KiScreenBufferRegionCopy(r), nullptr);
  }
  // Walked after the fault scope has closed. The failed add must leave neither a new row nor a
  // change to the old one.
  EXPECT_EQ(spans(r), (Spans{{0, 0, 10, 1}}));
  EXPECT_EQ(KiScreenBufferRegionAddSpan(nullptr, 0, 0, 1, 0), kBad);
  EXPECT_EQ(KiScreenBufferRegionUnion(r, nullptr), kBad);
}

}  // namespace
