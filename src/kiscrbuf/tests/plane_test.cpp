// Data descriptions and extra planes: the built-in descriptions, unions and subsets,
// enquiries; pages filled and appended by span writes, overwrites in place, reads
// checked against the pages held, and the memory charged to a screen buffer.

#include "ki_fault.hpp"
#include "sb_test.h"

using namespace sbtest;

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

std::vector<KtInt32> names_of(KtInt32 id) {
  KtInt32 count = 0, *names = nullptr, *counts = nullptr, *extras = nullptr;
  KtType *types = nullptr;
  if (KiScreenBufferDataDescEnquire(id, &count, &names, &types, &counts, &extras) != 0) return {-1};
  return std::vector<KtInt32>(names, names + count);
}

TEST(ScreenBufferDataDescription, BuiltInsUnionsAndSubsets) {
  Kernel k;
  const KtInt32 seven = KiScreenBufferDataDescCreateFromName(7);
  ASSERT_GT(seven, 0);
  KtInt32 count = 0, *names = nullptr, *counts = nullptr, *extras = nullptr;
  KtType *types = nullptr;
  ASSERT_EQ(KiScreenBufferDataDescEnquire(seven, &count, &names, &types, &counts, &extras), 0u);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(names[0], 8);
  EXPECT_EQ(types[0], KtType{KI_TYPE_COLOUR});
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(extras[0], 0);
  EXPECT_EQ(KiScreenBufferDataDescCreateFromName(18), 0);
  EXPECT_EQ(KiScreenBufferDataDescCreateFromName(-1), 0);

  const KtInt32 n01[] = {0, 1}, n159[] = {1, 5, 9}, none[] = {0, 0, 0};
  const KtType t01[] = {KI_TYPE_FLOAT, KI_TYPE_FLOAT}, t159[] = {KI_TYPE_FLOAT, KI_TYPE_VECTOR, KI_TYPE_FLOAT};
  const KtInt32 c01[] = {2, 8}, c159[] = {8, 1, 1};
  const KtInt32 a = KiScreenBufferDataDescCreate(2, n01, t01, c01, none);
  const KtInt32 b = KiScreenBufferDataDescCreate(3, n159, t159, c159, none);
  const KtInt32 one = KiScreenBufferDataDescCreate(1, n01 + 1, t01, c01, none);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, a);
  EXPECT_EQ(KiScreenBufferDataDescIsSubSet(one, a), 1u);
  EXPECT_EQ(KiScreenBufferDataDescIsSubSet(a, one), 0u);
  ASSERT_EQ(KiScreenBufferDataDescUnion(a, b), 0u);
  EXPECT_EQ(names_of(a), (std::vector<KtInt32>{0, 1, 5, 9}));
  EXPECT_EQ(names_of(b), (std::vector<KtInt32>{1, 5, 9}));
  // Unknown ids fail through the table.
  EXPECT_NE(KiScreenBufferDataDescIsSubSet(a, 9999) & KI_STATUS_FAIL, 0u);
  EXPECT_NE(KiScreenBufferDataDescUnion(9999, a) & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(KiScreenBufferDataDescDestroy(one), 0u);
  EXPECT_NE(KiScreenBufferDataDescDestroy(one) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(names_of(one), std::vector<KtInt32>{-1});

  KtInt32 first = 0, second = 0;
  ASSERT_EQ(KiScreenBufferGetNextDataName(&first), 0u);
  ASSERT_EQ(KiScreenBufferGetNextDataName(&second), 0u);
  EXPECT_GE(first, 20);
  EXPECT_EQ(second, first + 1);
}

// A plane of 12-byte elements on a screen buffer, with a region whose span data are
// the element indexes of its spans.
struct Plane {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(8, 8, KI_SCREEN_BUFFER_COLOUR);
  _KtScreenBufferRegion *region = KiScreenBufferRegionCreate();
  KtInt32 description = 0, id = 0;
  Plane() {
    const KtInt32 name = 0, count = 3, extra = 0;
    const KtType type = KI_TYPE_FLOAT;
    description = KiScreenBufferDataDescCreate(1, &name, &type, &count, &extra);
    EXPECT_EQ(KiScreenBufferPlaneGetNextId(sb, &id), 0u);
    EXPECT_EQ(KiScreenBufferPlaneCreate(sb, this, id, description), 0u);
    EXPECT_EQ(KiScreenBufferPlaneAllocateData(sb, this, id), 0u);
  }
  ~Plane() {
    KiScreenBufferPlaneDestroy(sb, this, id);
    KiScreenBufferRegionDestroy(region);
    KiScreenBufferDestroy(sb);
  }
  KtNat32 extra() const { return get(sb, KI_CONTROL_SCREEN_BUFFER_EXTRA_MEMORY).value.nat32; }
};

std::vector<KtFloat> elements(KtInt32 first, KtInt32 n) {
  std::vector<KtFloat> v;
  for (KtInt32 i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) v.push_back(static_cast<KtFloat>(first + i) + 0.25f * c);
  return v;
}

TEST(ScreenBufferExtraPlane, SpansFillPagesAndAppendThem) {
  Plane p;
  const KtNat32 charged = p.extra();
  EXPECT_GE(charged, 4096u);
  // 400 pixels of 12 bytes: page 0 and 704 bytes of page 1.
  ASSERT_EQ(KiScreenBufferRegionAddSpan(p.region, 0, 0, 399, 0), 0u);
  const std::vector<KtFloat> first = elements(0, 400);
  ASSERT_EQ(KiScreenBufferPlaneSetSpan(p.sb, p.region, p.id, 0, 0, 399, 0, first.data()), 0u);
  EXPECT_EQ(p.extra(), charged + 4096u) << "a second page";
  std::vector<KtFloat> back(first.size());
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(p.sb, p.region, p.id, 0, 0, 0, 399, back.data()), 0u);
  EXPECT_EQ(back, first);
  // Part of the span from its middle, across the page boundary.
  std::vector<KtFloat> part(3 * 20);
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(p.sb, p.region, p.id, 0, 0, 350, 331, part.data()), 0u);
  EXPECT_EQ(part, elements(331, 20));
  // The next span appends at the fill position, 4800 = element 400.
  ASSERT_EQ(KiScreenBufferRegionAddSpan(p.region, 1, 0, 9, 400), 0u);
  const std::vector<KtFloat> more = elements(1000, 10);
  ASSERT_EQ(KiScreenBufferPlaneSetSpan(p.sb, p.region, p.id, 0, 1, 9, 0, more.data()), 0u);
  std::vector<KtFloat> got(more.size());
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(p.sb, p.region, p.id, 0, 1, 0, 9, got.data()), 0u);
  EXPECT_EQ(got, more);
  // An overwrite in place at element 10 keeps the fill: the next append still lands
  // at element 410.
  const std::vector<KtFloat> over = elements(-50, 5);
  ASSERT_EQ(KiScreenBufferPlaneSetSpan(p.sb, p.region, p.id, 0, 0, 10, 14, over.data()), 0u);
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(p.sb, p.region, p.id, 0, 0, 10, 14, got.data()), 0u);
  EXPECT_EQ(std::vector<KtFloat>(got.begin(), got.begin() + 15), over);
  ASSERT_EQ(KiScreenBufferRegionAddSpan(p.region, 2, 0, 0, 410), 0u);
  const std::vector<KtFloat> last = elements(7, 1);
  ASSERT_EQ(KiScreenBufferPlaneSetSpan(p.sb, p.region, p.id, 0, 2, 0, 0, last.data()), 0u);
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(p.sb, p.region, p.id, 0, 1, 0, 9, got.data()), 0u);
  EXPECT_EQ(got, more) << "the overwrite did not move the fill";
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(p.sb, p.region, p.id, 0, 2, 0, 0, got.data()), 0u);
  EXPECT_EQ(std::vector<KtFloat>(got.begin(), got.begin() + 3), last);
}

TEST(ScreenBufferExtraPlane, ExactlyOnePageAppendsAnEmptySecondPage) {
  Plane p;
  const KtNat32 charged = p.extra();
  // 4096 bytes: 1024 pixels of a 4-byte plane.
  const KtInt32 name = 9, count = 1, extra = 0;
  const KtType type = KI_TYPE_FLOAT;
  const KtInt32 d = KiScreenBufferDataDescCreate(1, &name, &type, &count, &extra);
  KtInt32 id = 0;
  ASSERT_EQ(KiScreenBufferPlaneGetNextId(p.sb, &id), 0u);
  EXPECT_EQ(id, p.id + 1);
  ASSERT_EQ(KiScreenBufferPlaneCreate(p.sb, nullptr, id, 0), 0u) << "the element size comes with the first span";
  ASSERT_EQ(KiScreenBufferPlaneAllocateData(p.sb, nullptr, id), 0u);
  const KtNat32 with_page = p.extra();
  EXPECT_GT(with_page, charged + 4096u);
  ASSERT_EQ(KiScreenBufferRegionAddSpan(p.region, 0, 0, 1023, 0), 0u);
  std::vector<KtFloat> values(1024, 0.5f);
  ASSERT_EQ(KiScreenBufferPlaneSetSpan(p.sb, p.region, id, d, 0, 0, 1023, values.data()), 0u);
  EXPECT_EQ(p.extra(), with_page + 4096u);
  // The fill is 4096: the next span goes to the start of the second page.
  ASSERT_EQ(KiScreenBufferRegionAddSpan(p.region, 1, 0, 0, 1024), 0u);
  const KtFloat one = 7.0f;
  ASSERT_EQ(KiScreenBufferPlaneSetSpan(p.sb, p.region, id, d, 1, 0, 0, &one), 0u);
  KtFloat back = 0;
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(p.sb, p.region, id, d, 1, 0, 0, &back), 0u);
  EXPECT_EQ(back, 7.0f);
  ASSERT_EQ(KiScreenBufferPlaneDeallocateData(p.sb, nullptr, id), 0u);
  EXPECT_EQ(p.extra(), with_page - 4096u) << "every page given back";
  EXPECT_EQ(KiScreenBufferPlaneGetSpan(p.sb, p.region, id, d, 1, 0, 0, &back), kBad) << "no page holds it now";
  ASSERT_EQ(KiScreenBufferPlaneDestroy(p.sb, nullptr, id), 0u);
  EXPECT_EQ(p.extra(), charged);
  EXPECT_NE(KiScreenBufferPlaneAllocateData(p.sb, nullptr, id) & KI_STATUS_FAIL, 0u);
}

TEST(ScreenBufferExtraPlane, OffsetsAreCheckedAgainstThePages) {
  Plane p;
  KtFloat out[3 * 4] = {};
  // A span whose data points far beyond what the plane holds, and one before it.
  ASSERT_EQ(KiScreenBufferRegionAddSpan(p.region, 0, 0, 3, 100000), 0u);
  EXPECT_EQ(KiScreenBufferPlaneGetSpan(p.sb, p.region, p.id, 0, 0, 0, 3, out), kBad);
  ASSERT_EQ(KiScreenBufferRegionAddSpan(p.region, 1, 0, 3, -2), 0u);
  EXPECT_EQ(KiScreenBufferPlaneGetSpan(p.sb, p.region, p.id, 0, 1, 0, 3, out), KI_STATUS_FAIL);
  EXPECT_EQ(KiScreenBufferPlaneSetSpan(p.sb, p.region, p.id, 0, 1, 0, 3, out), kBad);
  EXPECT_NE(KiScreenBufferPlaneGetSpan(p.sb, p.region, p.id, 0, 5, 0, 3, out) & KI_STATUS_FAIL, 0u)
      << "a row the region does not hold";
  EXPECT_NE(KiScreenBufferPlaneSetSpan(p.sb, p.region, 999, 0, 0, 0, 3, out) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiScreenBufferPlaneCreate(p.sb, nullptr, p.id, p.description), kBad) << "one plane per id";
  EXPECT_EQ(KiScreenBufferPlaneGetNextId(p.sb, nullptr), kBad);
}

TEST(ScreenBufferExtraPlane, RunningOutOfPagesKeepsWhatWasWritten) {
  Plane p;
  // 4000 pixels need 12 pages; the page array holds 10 before it grows.
  ASSERT_EQ(KiScreenBufferRegionAddSpan(p.region, 0, 0, 3999, 0), 0u);
  const std::vector<KtFloat> values = elements(0, 4000);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(KiScreenBufferPlaneSetSpan(p.sb, p.region, p.id, 0, 0, 0, 3999, values.data()), KI_STATUS_NO_MEMORY);
  }
  // Ten pages were written: 3413 whole elements.
  std::vector<KtFloat> back(3 * 3413);
  ASSERT_EQ(KiScreenBufferPlaneGetSpan(p.sb, p.region, p.id, 0, 0, 0, 3412, back.data()), 0u);
  EXPECT_EQ(back, elements(0, 3413));
  // The fill is at the end of the tenth page: the next span appends there.
  ASSERT_EQ(KiScreenBufferRegionAddSpan(p.region, 1, 0, 0, 40960 / 12), 0u);
  const std::vector<KtFloat> one = elements(9, 1);
  ASSERT_EQ(KiScreenBufferPlaneSetSpan(p.sb, p.region, p.id, 0, 1, 0, 0, one.data()), 0u);
}

}  // namespace
