// The continuous drawing's vector store: grid sizes and index arithmetic, intake of
// segments, filing and unfiling, and the unit's lifecycle.

#include <cmath>
#include <cstring>

#include "ki_fault.hpp"
#include "store_support.h"

namespace {

using namespace hltest;

// Below the cap the grid has one entry per sub-image pixel and one more: columns 100 to 299 are
// 200 pixels and give 201. The inclusive right bound counts as a whole pixel, so xmax is (299 + 1)
// / 1000 = 0.3. The offset is set only where the sub-image is smaller than the image.
TEST_F(StoreTest, GridFollowsTheSubImageAndIsCapped) {
  struct Case {
    KtNat32 w, h;
    KtNat32 rect[4];  // sub-image, inclusive
    KtInt32 columns, rows;
    bool offset;
    double xmin, xmax;
  } cases[] = {
      {1920, 1080, {0, 1919, 0, 1079}, 501, 501, false, 0.0, 1.0},
      {1000, 1000, {100, 299, 400, 499}, 201, 101, true, 0.1, 0.3},
      {64, 32, {0, 63, 0, 31}, 65, 33, false, 0.0, 1.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " from " << c.rect[0]);
    resolution(c.w, c.h);
    ASSERT_EQ(KiViewSetSubImage(nullptr, c.rect), 0u);
    start();
    const hl::HlGrid &g = hl::store().grid;
    EXPECT_EQ(g.C + 1, c.columns);
    EXPECT_EQ(g.R + 1, c.rows);
    EXPECT_EQ(g.offset, c.offset);
    EXPECT_NEAR(g.xmin, c.xmin, 1e-9);
    EXPECT_NEAR(g.xmax, c.xmax, 1e-9);
    // Each case must take the unit down again, or the next start() would find it already set up. A
    // successful shutdown answers 1, not 0.
    EXPECT_EQ(hl::ks_hl_term_hidpp(), 1u);
  }
}

TEST_F(StoreTest, IndicesStayOnTheGrid) {
  start();
  const hl::HlGrid &g = hl::store().grid;
  EXPECT_FALSE(g.offset);
  EXPECT_EQ(hl::hl_bucket_x_idx(1.0), g.C);
  EXPECT_EQ(hl::hl_bucket_x_idx(0.0), 0);
  // With C at 500, the middle of the image is cell 250.
  EXPECT_EQ(hl::hl_bucket_y_idx(0.5), 250);
  // Points beyond the area (or not numbers) fall into the border cells.
  for (double x : {-3.0, -1e30, std::nan("")}) EXPECT_EQ(hl::hl_bucket_x_idx(x), 0) << x;
  for (double x : {1.5, 1e30}) EXPECT_EQ(hl::hl_bucket_x_idx(x), g.C) << x;
  // Needed before the second start(), since initialising a unit that is already up answers 2.
  hl::ks_hl_term_hidpp();

  const KtNat32 rect[4] = {100, 299, 400, 499};
  ASSERT_EQ(KiViewSetSubImage(nullptr, rect), 0u);
  start();
  EXPECT_TRUE(hl::store().grid.offset);
  EXPECT_EQ(hl::hl_bucket_x_idx(0.05), 0);
  EXPECT_EQ(hl::hl_bucket_x_idx(0.9), hl::store().grid.C);
  // The area now spans 0.1 to 0.3 in 200 steps, so 0.2, halfway across, is cell 100, and the 0.05
  // and 0.9 above are clamped to its borders.
  EXPECT_EQ(hl::hl_bucket_x_idx(0.2), 100);
}

// The larger of the two tolerances decides. The rows fit half of it, rounded down, plus one: 8 and
// 2 give 4 + 1 = 5, and with both at zero a radius of 1 remains. The controls are set before
// start(), which works out the radius.
TEST_F(StoreTest, SearchRadiusFollowsThePixelTolerances) {
  struct Case {
    KtInt32 boundary, silhouette, radius;
  } cases[] = {{0, 0, 1}, {3, 0, 2}, {0, 5, 3}, {8, 2, 5}};
  for (const Case &c : cases) {
    set(0x190011, ki::data_int32(c.boundary));
    set(0x190013, ki::data_int32(c.silhouette));
    start();
    EXPECT_EQ(hl::store().grid.radius, c.radius) << c.boundary << " " << c.silhouette;
    hl::ks_hl_term_hidpp();
  }
}

TEST_F(StoreTest, IntakeKeepsCopiesAndSortsByVisibility) {
  ASSERT_EQ(hl::ks_hl_init_hidpp(), 0u);
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x9));
  // Perspective points: the caller's numbers are not touched.
  const float a[4] = {0.25f, 0.5f, 0.3f, 2.0f}, b[4] = {0.75f, 0.5f, 0.3f, 2.0f};
  // The call gets copies, so that comparing them with a and b shows any change made in place, such
  // as a division by w.
  float ca[4], cb[4];
  std::memcpy(ca, a, sizeof a);
  std::memcpy(cb, b, sizeof b);
  const float s0[2] = {0, 0}, s1[2] = {1, 0};
  EXPECT_EQ(hl::ks_hl_add_line_segment(nullptr, nullptr, KI_HL_EDGE_VISIBLE, s0, s1, ca, cb), 0u);
  EXPECT_EQ(std::memcmp(ca, a, sizeof a), 0);
  EXPECT_EQ(std::memcmp(cb, b, sizeof b), 0);
  // One missing parameter pair is enough for all four stored parameters to become -1, although s1
  // is given.
  EXPECT_EQ(hl::ks_hl_add_line_segment(nullptr, nullptr, KI_HL_EDGE_HIDDEN, nullptr, s1, a, b), 0u);
  hl::HlStore &s = hl::store();
  ASSERT_EQ(s.visible_count, 1u);
  ASSERT_EQ(s.hidden_count, 1u);
  // The point is stored undivided: x stays 0.25 beside a w of 2.
  EXPECT_FLOAT_EQ(s.visible->start[0], 0.25f);
  EXPECT_FLOAT_EQ(s.visible->start[3], 2.0f);
  EXPECT_FLOAT_EQ(s.visible->parameters[2], 1.0f);
  for (float p : s.hidden->parameters) EXPECT_EQ(p, -1.0f);

  // Dropped: outside the output mask, degenerate, or not numbers.
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x8));
  // Differs from a1 by only 1e-7 in x and y, which counts as no length at all.
  const float tiny[4] = {0.25f + 1e-7f, 0.5f + 1e-7f, 0.3f, 1.0f};
  const float nan4[4] = {std::nanf(""), 0.5f, 0.3f, 1.0f}, w0[4] = {0.5f, 0.5f, 0.3f, 0.0f};
  // A line that is merely unwanted is dropped with answer 0. The not-a-number point and the zero w
  // below are errors and answer KI_STATUS_BAD_ARG. Neither kind may change the counts.
  EXPECT_EQ(hl::ks_hl_add_line_segment(nullptr, nullptr, KI_HL_EDGE_HIDDEN, nullptr, nullptr, a, b), 0u);
  EXPECT_EQ(hl::ks_hl_add_line_segment(nullptr, nullptr, KI_HL_EDGE_VISIBLE, nullptr, nullptr, a, a), 0u);
  const float a1[4] = {0.25f, 0.5f, 0.3f, 1.0f};
  EXPECT_EQ(hl::ks_hl_add_line_segment(nullptr, nullptr, KI_HL_EDGE_VISIBLE, nullptr, nullptr, a1, tiny), 0u);
  EXPECT_EQ(hl::ks_hl_add_line_segment(nullptr, nullptr, KI_HL_EDGE_VISIBLE, nullptr, nullptr, nan4, b),
            KI_STATUS_BAD_ARG);
  EXPECT_EQ(hl::ks_hl_add_line_segment(nullptr, nullptr, KI_HL_EDGE_VISIBLE, nullptr, nullptr, a, w0),
            KI_STATUS_BAD_ARG);
  EXPECT_EQ(s.visible_count, 1u);
  EXPECT_EQ(s.hidden_count, 1u);
}

// Returning 0 drops the line and 1 keeps it. What the hook writes to the id and flags must reach
// the stored vector.
KtStatus filter_hook(KtHlDrvEdge *e) {
  if (e->start[0] > 0.5f) return 0;
  e->id = 42;
  e->flags |= 0x10;
  return 1;
}

TEST_F(StoreTest, SegmentFilterDropsOrMarksLines) {
  ASSERT_EQ(hl::ks_hl_init_hidpp(), 0u);
  hook(KI_CB_HL_SEGMENT_FILTER, ki::as_func(filter_hook));
  const float a[4] = {0.1f, 0.1f, 0, 1}, b[4] = {0.4f, 0.1f, 0, 1}, c[4] = {0.6f, 0.1f, 0, 1};
  EXPECT_EQ(hl::ks_hl_add_line_segment(nullptr, nullptr, KI_HL_EDGE_VISIBLE, nullptr, nullptr, a, b), 0u);
  // Starts at 0.6, so the hook refuses it although its end at 0.4 would pass; the one stored
  // vector is the first line.
  EXPECT_EQ(hl::ks_hl_add_line_segment(nullptr, nullptr, KI_HL_EDGE_VISIBLE, nullptr, nullptr, c, b), 0u);
  ASSERT_EQ(hl::store().visible_count, 1u);
  EXPECT_EQ(hl::store().visible->id, 42);
  EXPECT_EQ(hl::store().visible->flags, KI_HL_EDGE_VISIBLE | 0x10u);
}

// Files one short vector per case into an empty grid and looks at whether it stayed. A half-pixel
// is 0.0005 here: from 0.3001, a step of 2e-4 ends at 0.3003, before 0.3005, while 1.2e-3 ends at
// 0.3013, well past it.
TEST_F(StoreTest, SizeAndRedundancyDecideEntry) {
  start();
  set(KI_CTL_HL_COLINEAR_MERGE, ki::data_bool(0));
  set(KI_CTL_HL_KEEP_COINCIDENT, ki::data_bool(0));
  struct Case {
    float dx, dy;
    bool redundancy;
    size_t filed;
  } cases[] = {
      {3e-6f, 3e-6f, false, 0},   // shorter than half the tolerance on both axes
      {4e-6f, 4e-6f, false, 0},   // shorter than h
      {6e-6f, 0.0f, false, 1},    // h in x
      {2e-4f, 2e-4f, true, 0},    // one cell, one half-pixel
      {2e-4f, 2e-4f, false, 1},   // the same kept without the redundancy control
      {1.2e-3f, 0.0f, true, 1},   // the next half-pixel
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << " " << c.dy << " " << c.redundancy);
    set(KI_CTL_HL_DROP_REDUNDANT, ki::data_bool(c.redundancy));
    // The answer is 0 for a dropped vector too, so only the grid tells the outcome.
    EXPECT_EQ(hl::ks_hl_add_vector(vec(0.3001f, 0.3001f, 0.3001f + c.dx, 0.3001f + c.dy)), 0u);
    EXPECT_EQ(filed().size(), c.filed);
    for (hl::KtHlVector *v : filed()) {
      // Unfile before freeing, as the cell lists run through the vector; the next case also relies
      // on an empty grid.
      hl::hl_remove_vector_from_buckets(v);
      hl::hl_dealloc_vect(v);
    }
    EXPECT_EQ(total_row_count(), 0);
  }
}

// Vector a has its ends in cells (50, 50) and (250, 50), and b in (50, 50) and (50, 350). Column
// 50 therefore lists three ends, row 50 three, and all rows together four.
TEST_F(StoreTest, RemovingTheLastVectorOfACellFreesIt) {
  start();
  hl::HlGrid &g = hl::store().grid;
  hl::KtHlVector *a = vec(0.1f, 0.1f, 0.5f, 0.1f), *b = vec(0.1001f, 0.1001f, 0.1001f, 0.7f);
  hl::hl_enter_vector_into_buckets(a);
  hl::hl_enter_vector_into_buckets(b);
  // The address of the table's slot, not the cell itself, so it can still be read once the cell
  // has been freed and the slot set to null.
  hl::KtHlBucket **cell = hl::ks_hl_bucket_from_coord(50, 50);
  ASSERT_NE(*cell, nullptr);
  EXPECT_EQ(g.col_count[50], 3);
  EXPECT_EQ(g.row_count[50], 3);
  EXPECT_EQ(total_row_count(), 4);
  EXPECT_EQ(g.col_lo, 50);
  EXPECT_EQ(g.col_hi, 250);
  hl::hl_remove_vector_from_buckets(b);
  EXPECT_NE(*cell, nullptr);
  // Only the start of a is left in column 50, and that alone keeps the cell alive.
  EXPECT_EQ(g.col_count[50], 1);
  hl::hl_remove_vector_from_buckets(a);
  EXPECT_EQ(*cell, nullptr);
  EXPECT_EQ(total_row_count(), 0);
  EXPECT_EQ(g.col_count[250], 0);
  // Removing a vector only unfiles it; the test still owns both and frees them itself.
  hl::hl_dealloc_vect(a);
  hl::hl_dealloc_vect(b);
}

// Walks the unit through its states. A call made in the wrong state answers 2 and a successful one
// 0, except that ks_hl_term_hidpp answers 1 when it did shut the unit down.
TEST_F(StoreTest, LifecycleAnswers) {
  EXPECT_EQ(hl::ks_hl_term_hidpp(), 2u);
  EXPECT_EQ(hl::ks_hl_start_hidpp(), 2u);
  EXPECT_EQ(hl::ks_hl_end_hidpp(), 2u);
  EXPECT_EQ(hl::ks_hl_output_hidpp(), 2u);
  EXPECT_EQ(hl::ks_hl_add_vector_list(nullptr), 2u);
  EXPECT_EQ(hl::ks_hl_term_buckets(), 2u);
  EXPECT_EQ(hl::ks_hl_init_hidpp(), 0u);
  EXPECT_EQ(hl::ks_hl_init_hidpp(), 2u);
  EXPECT_EQ(hl::ks_hl_start_hidpp(), 0u);
  EXPECT_EQ(hl::ks_hl_init_buckets(), 2u);
  EXPECT_EQ(hl::ks_hl_reset_hidpp(), 0u);
  // Left in the grid on purpose: ending a run with vectors still filed must also answer 0.
  hl::hl_enter_vector_into_buckets(vec(0.1f, 0.1f, 0.5f, 0.5f));
  EXPECT_EQ(hl::ks_hl_end_hidpp(), 0u);
  EXPECT_EQ(hl::ks_hl_term_hidpp(), 1u);
  EXPECT_EQ(hl::ks_hl_term_hidpp(), 2u);
}

// Reset and end go through every unit and answer for each: one that is not set up
// answers 2, and is not set up by them.
TEST_F(StoreTest, ResetAndEndAnswerForEveryUnit) {
  start();
  // Takes down a single unit, so that the calls below meet one that is missing among others that
  // are up.
  ASSERT_EQ(hl::ks_hl_term_hatch(), 0u);
  hl::hl_enter_vector_into_buckets(vec(0.1f, 0.1f, 0.5f, 0.5f));
  // The missing unit turns the combined answer into a failure, yet the others must have been reset
  // all the same.
  EXPECT_EQ(hl::ks_hl_reset_hidpp(), KI_STATUS_FAIL);
  EXPECT_FALSE(hl::store().hatch_initialized);
  EXPECT_TRUE(hl::store().buckets_initialized);
  EXPECT_TRUE(hl::chains().initialized);
  EXPECT_TRUE(hl::hl_circular_ready());
  EXPECT_EQ(filed().size(), 0u) << "the grid was set up again";
  EXPECT_EQ(hl::ks_hl_end_hidpp(), KI_STATUS_FAIL);
  EXPECT_FALSE(hl::store().buckets_initialized);
  EXPECT_FALSE(hl::chains().initialized);
  EXPECT_FALSE(hl::hl_circular_ready());
  EXPECT_EQ(hl::ks_hl_term_hidpp(), 1u);
}

// A hatch line with no hatch store to take it is answered like any other line that
// finds no place.
TEST_F(StoreTest, AHatchLineWithoutItsStoreIsAnswered) {
  start();
  // The grid stays up, so the failure below comes from the hatch flag sending the line to the
  // missing store.
  ASSERT_EQ(hl::ks_hl_term_hatch(), 0u);
  EXPECT_EQ(hl::ks_hl_add_vector_list(vec(0.1f, 0.1f, 0.5f, 0.5f, hl::kVecHatch | KI_HL_EDGE_VISIBLE)), KI_STATUS_FAIL);
}

TEST_F(StoreTest, EveryUnitIsSetUpWhenTheGridCannotBe) {
  ASSERT_EQ(hl::ks_hl_init_hidpp(), 0u);
  {
    // Makes the first allocation of the start fail, which is the grid's; the scope ends before the
    // checks, so later calls allocate normally.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(hl::ks_hl_start_hidpp(), KI_STATUS_NO_MEMORY);
  }
  EXPECT_FALSE(hl::store().buckets_initialized);
  EXPECT_TRUE(hl::chains().initialized);
  EXPECT_TRUE(hl::hl_circular_ready());
  EXPECT_TRUE(hl::store().hatch_initialized);
  // Lines have nowhere to go without the grid, and the other units still answer.
  EXPECT_EQ(hl::ks_hl_add_vector_list(vec(0.1f, 0.1f, 0.5f, 0.5f)), KI_STATUS_FAIL);
  EXPECT_EQ(hl::ks_hl_output_hidpp(), 0u);
  EXPECT_EQ(hl::ks_hl_term_hidpp(), 1u);
}

// With the fixed grid the cell table outlives ks_hl_end_hidpp, and the next start must take up the
// same one, emptied. The first vector is left filed so that a stale entry would show, and the
// second proves that the slots still work.
TEST_F(StoreTest, FixedCellTableIsKeptAcrossRuns) {
  set(KI_CTL_HL_FIXED_GRID, ki::data_bool(1));
  resolution(64, 32);
  start();
  hl::KtHlBucket **table = hl::store().grid.cells;
  hl::hl_enter_vector_into_buckets(vec(0.1f, 0.1f, 0.9f, 0.9f));
  EXPECT_EQ(hl::ks_hl_end_hidpp(), 0u);
  EXPECT_EQ(hl::store().fixed_cells, table);
  EXPECT_EQ(hl::ks_hl_start_hidpp(), 0u);
  EXPECT_EQ(hl::store().grid.cells, table);
  EXPECT_EQ(filed().size(), 0u);
  hl::hl_enter_vector_into_buckets(vec(0.1f, 0.1f, 0.9f, 0.9f));
  EXPECT_EQ(filed().size(), 1u);
}

// Filing asks for a line record, then the start's cell, then the end's cell. As every request from
// the nth on fails, 1 and 2 leave no end listed, and 3 leaves just the start, for a row total of
// 1.
TEST_F(StoreTest, AllocationFailuresAreReportedOrDropParts) {
  ASSERT_EQ(hl::ks_hl_init_hidpp(), 0u);
  const float a[4] = {0.1f, 0.1f, 0, 1}, b[4] = {0.4f, 0.1f, 0, 1};
  {
    FailItems fail(1);
    EXPECT_EQ(hl::ks_hl_add_line_segment(nullptr, nullptr, KI_HL_EDGE_VISIBLE, nullptr, nullptr, a, b),
              KI_STATUS_NO_MEMORY);
  }
  EXPECT_EQ(hl::store().visible_count, 0u);
  ASSERT_EQ(hl::ks_hl_start_hidpp(), 0u);
  // No line record: the vector cannot be filed and is freed; no cell: that end is
  // not listed.
  for (std::uint64_t nth : {1u, 2u, 3u}) {
    // Made before the allocator is armed, so that its own item does not use up one of the counted
    // requests.
    hl::KtHlVector *v = vec(0.1f, 0.1f, 0.4f, 0.1f);
    {
      FailItems fail(nth);
      hl::hl_enter_vector_into_buckets(v);
    }
    const std::vector<hl::KtHlVector *> got = filed();
    EXPECT_EQ(total_row_count(), nth == 1 ? 0 : nth == 2 ? 0 : 1) << nth;
    for (hl::KtHlVector *f : got) {
      hl::hl_remove_vector_from_buckets(f);
      hl::hl_dealloc_vect(f);
    }
    if (nth == 3) {
      // Only its start found a cell; the end went unlisted.
      EXPECT_EQ(got.size(), 1u);
    }
  }
}

// Fails the first, second and third allocation in turn, so that a half-built grid is tried as
// well. After each failure the cell table must be null and the unit not set up, and the final call
// shows that nothing left over prevents a later setup.
TEST_F(StoreTest, GridThatCannotBeAllocatedIsNotSetUp) {
  ASSERT_EQ(hl::ks_hl_init_hidpp(), 0u);
  for (std::uint64_t nth : {1u, 2u, 3u}) {
    {
      ki::fault::Scope fail(ki::fault::Site::allocate, nth);
      EXPECT_EQ(hl::ks_hl_init_buckets(), KI_STATUS_NO_MEMORY) << nth;
    }
    EXPECT_FALSE(hl::store().buckets_initialized);
    EXPECT_EQ(hl::store().grid.cells, nullptr);
    // No start has been made here, so the list is refused with 2; after a start that failed to get
    // its grid the answer is KI_STATUS_FAIL.
    EXPECT_EQ(hl::ks_hl_add_vector_list(vec(0.1f, 0.1f, 0.5f, 0.5f)), 2u);
  }
  EXPECT_EQ(hl::ks_hl_init_buckets(), 0u);
}

}  // namespace
