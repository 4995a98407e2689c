// The scan-line engine driven by a class of the test's own: class settings and
// their defaults, the two-word lists, the order of a pass's calls, progress,
// interrupt checks, the row-output override, restarts after a memory-release
// request, supersampling, the module's controls, hooks and conversions.

#include <cmath>
#include <cstring>
#include <limits>

#include "kimemman.h"
#include "kipoly.h"
#include "render_test.h"

namespace {

using namespace rendertest;
using kitest::DiagnosticCapture;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// What the test class saw.
struct Seen {
  std::vector<KtDouble> progress;
  std::vector<KtInt32> updates, converts;
  std::vector<KtInt32> override_rows;
  std::vector<std::vector<KtNat8>> override_data;
  int initialised = 0, terminated = 0;
  KtNat32 release_after = 0;  // ask for a restart after this many rows (0: never)
  KtNat32 rows_done = 0;
  KtInt32 convert_fails_at = -1;  // the row whose conversion runs out of memory
};
// The engine's call-backs are plain functions without a context argument, so what they record has
// to live in a global. SetUp replaces it for each test.
Seen g_seen;
std::vector<KtNat8> g_row(3 * 64);

KtStatus record_progress(KtDouble p) {
  g_seen.progress.push_back(p);
  return 0;
}
KtStatus record_update(KtInt32 row, KtScanLinePolygon **) {
  g_seen.updates.push_back(row);
  return 0;
}
KtStatus record_convert(KtInt32 y) {
  g_seen.converts.push_back(y);
  // The row is recorded before the failure is returned, so converts includes the failed row while
  // the driver never gets it. A good row is filled with its own number, which lets a test
  // recognise it in the output.
  if (y == g_seen.convert_fails_at) return KI_STATUS_NO_MEMORY;
  std::fill(g_row.begin(), g_row.end(), static_cast<KtNat8>(y));
  return 0;
}
KtStatus record_initialise() {
  ++g_seen.initialised;
  return 0;
}
KtStatus record_terminate() {
  ++g_seen.terminated;
  return 0;
}
KtStatus override_row(KtInt32 y, void *row) {
  g_seen.override_rows.push_back(y);
  auto *b = static_cast<KtNat8 *>(row);
  // Copies the row, since the engine fills the same buffer again for the next one. The length
  // comes from driver().width, which a test must set itself when no image begin reaches the
  // driver.
  g_seen.override_data.emplace_back(b, b + 3 * driver().width);
  return 0;
}
KtNat32 release_request() {
  ++g_seen.rows_done;
  // Compares for equality, so the request is made a single time: after a restart rows_done goes on
  // counting past the limit.
  return g_seen.release_after && g_seen.rows_done == g_seen.release_after;
}

class EngineTest : public RenderTest {
 protected:
  KtScanLineClass *cls = nullptr;
  KtFreeList polys = nullptr, edges = nullptr;
  // The class is given the address of this pointer, so it has to live as long as cls; a local
  // variable in SetUp would not do.
  void *row = g_row.data();
  void SetUp() override {
    RenderTest::SetUp();
    g_seen = Seen{};
    cls = KiScanLineCreateClass();
    ASSERT_NE(cls, nullptr);
    // The records are 64 bytes larger than the engine's own structures, leaving room behind the
    // base part as a class with its own fields would have.
    polys = KiFreeListCreate(0xC0F01u, sizeof(KtScanLinePolygon) + 64);
    edges = KiFreeListCreate(0xC0F02u, sizeof(KtScanLineEdge) + 64);
    _data v = ki::data_ptr(polys);
    ASSERT_EQ(KiScanLineSetControl(cls, KI_SL_CTL_POLY_FREE_LIST, &v), 0u);
    v = ki::data_ptr(edges);
    ASSERT_EQ(KiScanLineSetControl(cls, KI_SL_CTL_EDGE_FREE_LIST, &v), 0u);
    v = ki::data_ptr(&row);
    ASSERT_EQ(KiScanLineSetControl(cls, KI_SL_CTL_ROW_BUFFER, &v), 0u);
    v = ki::data_none();
    v.type = KI_TYPE_ENUM;
    v.value.enumeration = 1;
    ASSERT_EQ(KiScanLineSetControl(cls, KI_SL_CTL_SHADING_MODE, &v), 0u);
    KiScanLineSetCallBack(cls, KI_SL_CB_PROGRESS, ki::as_func(record_progress));
    KiScanLineSetCallBack(cls, KI_SL_CB_UPDATE, ki::as_func(record_update));
    KiScanLineSetCallBack(cls, KI_SL_CB_CONVERT_ROW, ki::as_func(record_convert));
    KiScanLineSetCallBack(cls, KI_SL_CB_INITIALISE, ki::as_func(record_initialise));
    KiScanLineSetCallBack(cls, KI_SL_CB_TERMINATE, ki::as_func(record_terminate));
  }
  // The hooks belong to the module and not to the class, so they would carry over into the next
  // test. The class is destroyed before the free lists it points to.
  void TearDown() override {
    KiCallBackSet(KI_CB_SR_ROW_OUTPUT, nullptr);
    KiCallBackSet(KI_CB_SR_MEMORY_RELEASE, nullptr);
    KiScanLineDestroyClass(cls);
    KiFreeListDestroy(polys);
    KiFreeListDestroy(edges);
    RenderTest::TearDown();
  }
  void sub_image(KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1) {
    // The order is both columns first, then both rows, ends included: 0, 7, 3, 3 is a single row
    // of eight pixels.
    const KtNat32 rect[4] = {x0, x1, y0, y1};
    ASSERT_EQ(KiViewSetSubImage(nullptr, rect), 0u);
  }
};

TEST_F(EngineTest, ANewClassHasTheDefaultSettings) {
  struct Case {
    KtNat32 id;
    KtType type;
    KtNat32 word;
  };
  KtScanLineClass *fresh = KiScanLineCreateClass();
  ASSERT_NE(fresh, nullptr);
  const Case cases[] = {
      {KI_SL_CTL_SKIP_FLAT_EDGES, KI_TYPE_BOOLEAN, 1}, {KI_SL_CTL_VERTEX_NORMALS, KI_TYPE_BOOLEAN, 1},
      {KI_SL_CTL_OWNER_FLAG, KI_TYPE_BOOLEAN, 0},      {KI_SL_CTL_FIRST_CHECK, KI_TYPE_NAT32, 1},
      {KI_SL_CTL_CHECK_EVERY, KI_TYPE_NAT32, 1},       {KI_SL_CTL_SHADING_MODE, KI_TYPE_ENUM, 0},
  };
  for (const Case &k : cases) {
    _data v = ki::data_none();
    ASSERT_EQ(KiScanLineGetControl(fresh, k.id, &v), 0u) << std::hex << k.id;
    EXPECT_EQ(v.type, k.type) << std::hex << k.id;
    // Booleans, enumerations and numbers are all compared through the same 32-bit member of the
    // value; the type is checked separately above.
    EXPECT_EQ(v.value.nat32, k.word) << std::hex << k.id;
  }
  for (KtNat32 id : {KI_SL_CTL_POLY_FREE_LIST, KI_SL_CTL_EDGE_FREE_LIST, KI_SL_CTL_ROW_BUFFER}) {
    _data v = ki::data_none();
    ASSERT_EQ(KiScanLineGetControl(fresh, id, &v), 0u);
    EXPECT_EQ(v.type, static_cast<KtType>(KI_TYPE_POINTER));
    EXPECT_EQ(v.value.ptr, nullptr);
  }
  _data v = ki::data_bool(0);
  EXPECT_EQ(KiScanLineSetControl(fresh, 0xC0012u, &v), kBad) << "an id the class does not have";
  EXPECT_EQ(KiScanLineSetCallBack(fresh, 0xC0003u, nullptr), kBad);
  // 0xC0007 is the skip control and, as a call-back id, the post-shade call-back.
  EXPECT_EQ(KiScanLineSetCallBack(fresh, 0xC0007u, nullptr), 0u);
  // Shows which of the two meanings the id took: the call-back slot was written and the skip
  // setting kept its default of 1.
  EXPECT_EQ(fresh->post_shade, nullptr);
  EXPECT_EQ(fresh->skip_flat_edges, 1u);
  // A null class changes nothing and answers 0.
  EXPECT_EQ(KiScanLineSetControl(nullptr, KI_SL_CTL_FIRST_CHECK, &v), 0u);
  EXPECT_EQ(KiScanLineGetControl(nullptr, KI_SL_CTL_FIRST_CHECK, &v), 0u);
  EXPECT_EQ(KiScanLineSetCallBack(nullptr, KI_SL_CB_UPDATE, nullptr), 0u);
  EXPECT_EQ(KiScanLineDestroyClass(nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(KiScanLineDestroyClass(fresh), 0u);
}

// The default edge set-up samples the edge at the first row centre below its start:
// x by the per-unit step with its remainder carried, the depth by the depth step,
// and a depth that would leave the 32-bit range is put back near the end it left by.
TEST_F(EngineTest, TheDefaultEdgeSetUpStartsAtTheFirstRowCentreBelowTheStart) {
  struct Case {
    const char *name;
    KtInt32 start_y, start_z, z_step;
    KtInt32 row, y, z;
  };
  constexpr KtInt32 kFar = KI_SL_DEPTH_FAR;
  // In the first case the start is at 796 and the centre of row 3 at 896, so the edge moves 100
  // units: x becomes 1000 + 50, and a depth step of 512 a row adds 2 a unit, 200 in all. From 968
  // the next centre is 1152, 184 units on, which puts it in row 4.
  const Case cases[] = {
      {"start above the row centre", 256 * 3 + 28, 1000, 512, 3, 3 * 256 + 128, 1000 + 100 * 2},
      {"start on the row centre: the next row", 256 * 3 + 128, 1000, 512, 4, 4 * 256 + 128, 1000 + 256 * 2},
      {"start below the row centre", 256 * 3 + 200, 1000, -512, 4, 4 * 256 + 128, 1000 - 184 * 2},
      {"a depth before the near end", 256 * 3 + 28, 100, -512, 3, 3 * 256 + 128, -512},
      {"a depth past the far end", 256 * 3 + 28, kFar - 1000, KI_SL_NO_X_STEP, 3, 3 * 256 + 128,
       kFar - KI_SL_NO_X_STEP},
  };
  KtScanLineClass *fresh = KiScanLineCreateClass();
  ASSERT_NE(fresh, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtScanLineEdge e{};
    e.start_x = 1000;
    e.start_y = c.start_y;
    e.start_z = c.start_z;
    e.dy = 600;
    e.z_step = c.z_step;
    const KtInt32 delta[3] = {300, 600, 0}, per_unit[2] = {0, 300};  // x moves half a unit a unit of y
    // row is read and written by edge_init: it goes in as the row holding the start and comes back
    // as the first row whose centre lies below it.
    KtInt32 row = c.start_y / 256;
    fresh->edge_init(&e, &row, delta, per_unit);
    // The expected x and remainder are worked out directly from the distance, independent of how
    // the set-up splits the step.
    const KtInt32 units = c.y - c.start_y;
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(e.y, c.y);
    EXPECT_EQ(e.x, 1000 + units * 300 / 600);
    EXPECT_EQ(e.x_remainder, units * 300 % 600);
    EXPECT_EQ(e.z, c.z);
  }
  KiScanLineDestroyClass(fresh);
}

TEST_F(EngineTest, ListsLinkAndUnlinkAtBothEnds) {
  KtScanLineEdge e[4] = {};
  KtScanLineList l{nullptr, nullptr};
  EXPECT_EQ(KiScanLineEdgeRemoveFirst(&l), nullptr);
  EXPECT_EQ(KiScanLineEdgeRemoveLast(&l), nullptr);
  // The order of insertion differs from the order expected: 1 alone, 0 before it, 3 behind 1 as
  // the new tail, then 2 between 1 and 3. That exercises an empty list, both ends and the middle.
  KiScanLineEdgeInsertLast(&l, &e[1]);
  KiScanLineEdgeInsertFirst(&l, &e[0]);
  KiScanLineEdgeInsertAfter(&l, &e[1], &e[3]);  // after the tail: appended
  KiScanLineEdgeInsertAfter(&l, &e[1], &e[2]);
  std::vector<KtScanLineEdge *> order;
  for (auto *at = static_cast<KtScanLineEdge *>(l.head); at; at = at->next) order.push_back(at);
  EXPECT_EQ(order, (std::vector<KtScanLineEdge *>{&e[0], &e[1], &e[2], &e[3]}));
  EXPECT_EQ(l.tail, &e[3]);
  EXPECT_EQ(e[3].prev, &e[2]);
  // Removing from the middle must join both neighbours in both directions; the walk by next above
  // would not notice a wrong prev link.
  EXPECT_EQ(KiScanLineEdgeRemove(&l, &e[1]), &e[1]);
  EXPECT_EQ(e[0].next, &e[2]);
  EXPECT_EQ(e[2].prev, &e[0]);
  EXPECT_EQ(KiScanLineEdgeRemoveLast(&l), &e[3]);
  EXPECT_EQ(KiScanLineEdgeRemoveFirst(&l), &e[0]);
  EXPECT_EQ(l.head, &e[2]);
  EXPECT_EQ(l.tail, &e[2]);
  EXPECT_EQ(KiScanLineEdgeRemoveFirst(&l), &e[2]);
  EXPECT_EQ(l.head, nullptr);
  EXPECT_EQ(l.tail, nullptr);
  // The polygon family is the same code.
  KtScanLinePolygon p[2] = {};
  // The same list object is used again, which works only if the removals above left both of its
  // ends null.
  KiScanLinePolygonInsertFirst(&l, &p[1]);
  KiScanLinePolygonInsertFirst(&l, &p[0]);
  EXPECT_EQ(KiScanLinePolygonRemoveLast(&l), &p[1]);
  EXPECT_EQ(KiScanLinePolygonRemove(&l, &p[0]), &p[0]);
  EXPECT_EQ(l.head, nullptr);
}

TEST_F(EngineTest, AOneRowImageReportsZeroThenAHundredAndConvertsOnce) {
  sub_image(0, 7, 3, 3);
  ASSERT_EQ(KiScanLineExecute(cls), 0u);
  EXPECT_EQ(g_seen.progress, (std::vector<KtDouble>{0.0, 100.0}));
  // update and convert count differently: the update call gets the row within the sub-image, 0,
  // while the conversion gets the image row, 3.
  EXPECT_EQ(g_seen.updates, (std::vector<KtInt32>{0}));
  EXPECT_EQ(g_seen.converts, (std::vector<KtInt32>{3}));
  EXPECT_EQ(g_seen.initialised, 1);
  EXPECT_EQ(g_seen.terminated, 1);
  EXPECT_EQ(driver().calls, (std::vector<std::string>{"type 2", "begin 0 7 3 3", "row 3", "end"}));
  // The driver stores rows by image row number, so a single row numbered 3 leaves a vector of
  // four.
  ASSERT_EQ(driver().rows.size(), 4u);
  EXPECT_EQ(driver().rows[3], std::vector<KtNat8>(24, 3)) << "the row the class filled";
}

TEST_F(EngineTest, InterruptChecksAreCountedInRows) {
  set_view(8, 30);
  const KtNat32 first = 1, every = 10;
  _data v = ki::data_nat32(first);
  KiScanLineSetControl(cls, KI_SL_CTL_FIRST_CHECK, &v);
  v = ki::data_nat32(every);
  KiScanLineSetControl(cls, KI_SL_CTL_CHECK_EVERY, &v);
  ASSERT_EQ(KiScanLineExecute(cls), 0u);
  std::vector<KtInt32> checked_before;  // the row each check came before
  KtInt32 rows = 0;
  for (const std::string &c : driver().calls) {
    if (c == "interrupt") checked_before.push_back(rows);
    if (c.rfind("row ", 0) == 0) ++rows;
  }
  // One row passes before the first check. After a check ten rows are passed over and the next one
  // comes before the eleventh: 1, 12, 23. The following would be 34, beyond the 30 rows of the
  // image.
  EXPECT_EQ(checked_before, (std::vector<KtInt32>{1, 12, 23}));
}

TEST_F(EngineTest, AnInterruptEndsThePassWithImageEndStillSent) {
  // Makes the driver answer the first check with an interrupt. As the first check comes after one
  // row by default, row 0 has been delivered by then.
  driver().interrupt_after = 0;
  EXPECT_EQ(KiScanLineExecute(cls), KI_STATUS_INTERRUPTED);
  EXPECT_EQ(driver().calls, (std::vector<std::string>{"type 2", "begin 0 7 0 7", "row 0", "interrupt", "end"}));
  EXPECT_EQ(g_seen.terminated, 1) << "the class still terminates";
  // The interrupt is also left in the system status word and not only in the value returned.
  EXPECT_TRUE(KsSystemStatusGet() & KI_STATUS_INTERRUPTED);
  // The standard processes stop alike.
  driver() = Driver{};
  driver().interrupt_after = 0;
  EXPECT_EQ(KiExecute(KI_PROCESS_RENDER_GOURAUD), KI_STATUS_INTERRUPTED);
  EXPECT_EQ(driver().calls.back(), "end");
}

// A row the class cannot convert ends the pass with the class's status: the driver
// gets the rows before it, not that row, and the image's end.
TEST_F(EngineTest, ARowThatCannotBeConvertedEndsThePassWithItsStatus) {
  g_seen.convert_fails_at = 2;
  EXPECT_EQ(KiScanLineExecute(cls), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(driver().row_numbers, (std::vector<KtInt32>{0, 1}));
  EXPECT_EQ(driver().calls.back(), "end");
  EXPECT_EQ(g_seen.converts, (std::vector<KtInt32>{0, 1, 2}));
  EXPECT_EQ(g_seen.terminated, 1) << "the class still terminates";
}

// A class that ends its polygons itself as their first row comes, or fails the row
// it is told to with the row's polygons still in their bucket.
struct PolygonCount {
  // made counts polygon set-ups, and ended counts returns by either route: those the update
  // call-back frees itself and those the engine hands to the terminate call-back. The two agree
  // only if no polygon is lost or given back twice.
  int made = 0, ended = 0;
  KtInt32 fail_at = -1;
  KtFreeList list = nullptr;
};
PolygonCount g_polygons;
void count_made(KtScanLinePolygon *) { ++g_polygons.made; }
void count_ended(KtScanLinePolygon *) { ++g_polygons.ended; }
KtStatus end_or_fail(KtInt32 row, KtScanLinePolygon **bucket) {
  // Returns with the bucket untouched, so its polygons still belong to the engine. On success the
  // bucket is emptied, which tells the engine that they have been taken.
  if (row == g_polygons.fail_at) return KI_STATUS_NO_MEMORY;
  for (KtScanLinePolygon *p = *bucket; p;) {
    KtScanLinePolygon *next = p->next;
    ++g_polygons.ended;
    KiFreeListDeallocate(g_polygons.list, p);
    p = next;
  }
  *bucket = nullptr;
  return 0;
}

// The polygons waiting in the row that failed go back through the class's
// polygon-terminate as those of the rows after it do.
TEST_F(EngineTest, ARowThatFailsToUpdateGivesBackThePolygonsOfItsBucket) {
  KtMaterial *m = material("fixed");
  // The tops lie at image y 2.5, 1.5 and 0.5, so the triangles begin in different rows. Depending
  // on the row that fails, some have been ended already and others are still waiting.
  prims.push_back(polygon({{1.5f, 1.5f, 5}, {6.5f, 1.5f, 5}, {4.0f, 5.5f, 5}}, m));
  prims.push_back(polygon({{1.5f, 3.5f, 4}, {6.5f, 3.5f, 4}, {4.0f, 6.5f, 4}}, m));
  prims.push_back(polygon({{1.5f, 6.5f, 3}, {6.5f, 6.5f, 3}, {4.0f, 7.5f, 3}}, m));
  scene();
  KiScanLineSetCallBack(cls, KI_SL_CB_POLY_INIT, ki::as_func(count_made));
  KiScanLineSetCallBack(cls, KI_SL_CB_POLY_TERM, ki::as_func(count_ended));
  KiScanLineSetCallBack(cls, KI_SL_CB_UPDATE, ki::as_func(end_or_fail));
  // No row has the number -1, so the first round runs to the end and checks the count without a
  // failure.
  for (KtInt32 row : {-1, 1, 3, 6}) {
    SCOPED_TRACE(row);
    g_polygons = PolygonCount{0, 0, row, polys};
    const KtStatus s = KiScanLineExecute(cls);
    EXPECT_EQ(s, row < 0 ? 0u : KI_STATUS_NO_MEMORY);
    EXPECT_GT(g_polygons.made, 0);
    EXPECT_EQ(g_polygons.ended, g_polygons.made) << "every polygon made is given back";
  }
}

TEST_F(EngineTest, TheRowOutputOverrideBypassesTheDriversImageCalls) {
  ASSERT_EQ(KiCallBackSet(KI_CB_SR_ROW_OUTPUT, ki::as_func(override_row)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_SR_ROW_OUTPUT), ki::as_func(override_row));
  ASSERT_EQ(set_nat32(KI_CONTROL_SR_SUPERSAMPLE, 4), 0u) << "ignored while the override is set";
  // With the override in place no image begin reaches the driver, so the width that override_row
  // copies by is set by hand.
  driver().width = 8;
  ASSERT_EQ(KiScanLineExecute(cls), 0u);
  EXPECT_EQ(g_seen.override_rows, (std::vector<KtInt32>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Interrupt checks still go to the driver; begin, row and end calls must not.
  for (const std::string &c : driver().calls) EXPECT_EQ(c, "interrupt") << "nothing but checks reaches the driver";
  ASSERT_EQ(g_seen.override_data.size(), 8u);
  EXPECT_EQ(g_seen.override_data[5], std::vector<KtNat8>(24, 5));
}

TEST_F(EngineTest, AMemoryReleaseRequestRestartsBelowTheRowsDone) {
  ASSERT_EQ(KiCallBackSet(KI_CB_SR_MEMORY_RELEASE, ki::as_func(release_request)), 0u);
  KtNat32 before[4];
  ASSERT_EQ(KiViewGetSubImage(nullptr, before), 0u);
  g_seen.release_after = 3;
  ASSERT_EQ(KiScanLineExecute(cls), 0u);
  EXPECT_EQ(driver().count("begin"), 1) << "no second image begin";
  EXPECT_EQ(driver().count("end"), 1);
  EXPECT_EQ(driver().row_numbers, (std::vector<KtInt32>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(g_seen.initialised, 2) << "one pass, then the rest";
  // Three rows are done before the request, and the sub-image then begins at row 3. The second
  // pass therefore updates rows 0 to 4, while the driver goes on with image rows 3 to 7.
  EXPECT_EQ(g_seen.updates, (std::vector<KtInt32>{0, 1, 2, 0, 1, 2, 3, 4})) << "rows count from the moved sub-image";
  // Eight rows make 12.5 a row. 37.5 appears twice, once after the third row of the first pass and
  // once as the starting value of the second.
  const std::vector<KtDouble> progress{0, 12.5, 25, 37.5, 37.5, 50, 62.5, 75, 87.5, 100};
  EXPECT_EQ(g_seen.progress, progress) << "progress continues where it stopped";
  KtNat32 after[4];
  ASSERT_EQ(KiViewGetSubImage(nullptr, after), 0u);
  EXPECT_TRUE(std::equal(before, before + 4, after)) << "the sub-image is put back";
  // A request after the last row does not restart.
  g_seen = Seen{};
  driver() = Driver{};
  // The request comes with the eighth and last row, so nothing is left to render, and one
  // initialise call proves that no empty second pass was started.
  g_seen.release_after = 8;
  ASSERT_EQ(KiScanLineExecute(cls), 0u);
  EXPECT_EQ(g_seen.initialised, 1);
  EXPECT_EQ(driver().count("row"), 8);
}

TEST_F(EngineTest, SupersamplingGivesTruncatedMeansInFinalImageRows) {
  g_fixed = KtColour{0.3f, 0.6f, 0.9f};
  const KtVector n{0, 0, 1};
  // One pixel of the final image covers 4 x 4 rendered pixels: the reference renders
  // the view scaled by 4 itself, a row per rendered row.
  prims.push_back(polygon({{0.83f, 0.52f, 5}, {7.4f, 2.43f, 5}, {2.8f, 7.6f, 5}}, material("fixed"), &n));
  scene();
  // The view is enlarged for the reference run, giving 32 rows of 32 pixels, which the row
  // override collects. The supersampled run below must come to the same samples from the ordinary
  // 8 x 8 view.
  ASSERT_EQ(KiViewScaleImage(nullptr, 4), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CB_SR_ROW_OUTPUT, ki::as_func(override_row)), 0u);
  driver().width = 32;
  ASSERT_EQ(KiExecute(KI_PROCESS_RENDER_FLAT), 0u);
  ASSERT_EQ(g_seen.override_data.size(), 32u);
  const auto fine = g_seen.override_data;
  ASSERT_EQ(KiCallBackSet(KI_CB_SR_ROW_OUTPUT, nullptr), 0u);
  // Undoes the scaling first; with it still in force the supersampling would multiply the enlarged
  // view again.
  set_view(8, 8);
  ASSERT_EQ(set_nat32(KI_CONTROL_SR_SUPERSAMPLE, 4), 0u);
  driver() = Driver{};
  ASSERT_EQ(KiExecute(KI_PROCESS_RENDER_FLAT), 0u);
  EXPECT_EQ(driver().calls[1], "begin 0 7 0 7");
  EXPECT_EQ(driver().row_numbers, (std::vector<KtInt32>{0, 1, 2, 3, 4, 5, 6, 7}));
  bool partial = false;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) sum += fine[4 * y + j][3 * (4 * x + i) + c];
        // The mean is cut, not rounded: a component of 90 in 7 of the 16 samples over black sums
        // to 630, and 630 / 16 = 39.375 is expected as 39.
        EXPECT_EQ(driver().rows[y][3 * x + c], sum / 16) << x << " " << y << " " << c;
        partial |= sum % (16 * 255) != 0 && sum / 16 != 0 && sum / 16 != fine[4 * y][0];
      }
  EXPECT_TRUE(partial) << "the scene has pixels partly covered";
  ASSERT_EQ(set_nat32(KI_CONTROL_SR_SUPERSAMPLE, 1), 0u);
}

TEST_F(EngineTest, TheModuleControlsHoldTheirDefaultsAndLimits) {
  struct Case {
    KtNat32 id;
    KtType type;
    KtNat32 word;
    KtFloat value;
  };
  const Case cases[] = {
      {KI_CONTROL_SR_FLAT_FIRST_CHECK, KI_TYPE_NAT32, 1, 0},   {KI_CONTROL_SR_FLAT_CHECK_EVERY, KI_TYPE_NAT32, 10, 0},
      {KI_CONTROL_SR_PHONG_CHECK_EVERY, KI_TYPE_NAT32, 10, 0}, {KI_CONTROL_SR_SUPERSAMPLE, KI_TYPE_NAT32, 1, 0},
      {KI_CONTROL_SR_PIXEL_FORMAT, KI_TYPE_ENUM, KI_SR_FORMAT_RGB_NAT8, 0},
      {KI_CONTROL_SR_SPARE_SETTING, KI_TYPE_ENUM, 0xC0003u, 0},
      {KI_CONTROL_SR_MAX_DEPTH, KI_TYPE_NAT32, 10, 0},         {KI_CONTROL_SR_ALPHA_DEPTH, KI_TYPE_NAT32, 10, 0},
      {KI_CONTROL_SR_MIN_CONTRIBUTION, KI_TYPE_FLOAT, 0, 0.05f},
      {KI_CONTROL_SR_REFLECT_CONTRIBUTION, KI_TYPE_FLOAT, 0, 0.05f},
      {KI_CONTROL_SR_TRANSMIT_CONTRIBUTION, KI_TYPE_FLOAT, 0, 0.0005f},
      {KI_CONTROL_SR_ALPHA_CONTRIBUTION, KI_TYPE_FLOAT, 0, 0.0005f},
  };
  for (const Case &k : cases) {
    _data v = ki::data_none();
    ASSERT_EQ(KiControlGet(k.id, &v), 0u) << std::hex << k.id;
    EXPECT_EQ(v.type, k.type) << std::hex << k.id;
    if (k.type == KI_TYPE_FLOAT)
      EXPECT_EQ(v.value.flt, k.value) << std::hex << k.id;
    else
      EXPECT_EQ(v.value.nat32, k.word) << std::hex << k.id;
  }
  _data v = ki::data_none();
  EXPECT_EQ(KiControlGet(0xC0011u, &v), 18u) << "an id the module does not have";
  EXPECT_EQ(KiControlGet(KI_CONTROL_SR_FLAGS_ADDRESS, &v), 0u);
  // The control hands out the address of the flags word and not its value; the memory test below
  // reads the flags through it.
  EXPECT_NE(v.value.ptr, nullptr);
  DiagnosticCapture diagnostics;
  struct Factor {
    KtNat32 given, stored;
  };
  // The factor is kept within 1 to 16. A value outside is still accepted with status 0, but the
  // nearest limit is stored and a diagnostic names both the given and the stored number. 16 itself
  // passes without one.
  for (const Factor &f : {Factor{0, 1}, Factor{40, 16}, Factor{16, 16}}) {
    diagnostics.clear();
    ASSERT_EQ(set_nat32(KI_CONTROL_SR_SUPERSAMPLE, f.given), 0u);
    ASSERT_EQ(KiControlGet(KI_CONTROL_SR_SUPERSAMPLE, &v), 0u);
    EXPECT_EQ(v.value.nat32, f.stored);
    const auto raised = diagnostics.numbered(KI_DIAG_SR_SUPERSAMPLE);
    if (f.given == f.stored) {
      EXPECT_TRUE(raised.empty());
      continue;
    }
    ASSERT_EQ(raised.size(), 1u) << f.given;
    EXPECT_EQ(raised[0].status, KI_STATUS_ERROR);
    EXPECT_EQ(raised[0].module, KI_MODULE_STANDARD_RENDERER);
    ASSERT_EQ(raised[0].args.size(), 2u);
    EXPECT_EQ(raised[0].args[0].value.nat32, f.given);
    EXPECT_EQ(raised[0].args[1].value.nat32, f.stored);
  }
  set_nat32(KI_CONTROL_SR_SUPERSAMPLE, 1);
}

TEST_F(EngineTest, PixelConversionsFollowTheFormatAndMapNotANumberToZero) {
  // The components cover not-a-number, a negative value, a value above 1, exactly 1, and two
  // ordinary ones that show the rounding: 0.5 becomes 128 and 0.25 becomes 64.
  const KtColour colours[2] = {{std::numeric_limits<KtFloat>::quiet_NaN(), -0.5f, 0.5f}, {2.0f, 1.0f, 0.25f}};
  struct Case {
    KtEnum format;
    std::vector<float> first, second;  // the values written for the two colours
  };
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  // An alpha above 1 tells the two RGBA formats apart: the clamping one writes 1, the plain one
  // 1.5.
  g->alpha = 1.5f;
  const Case cases[] = {
      {KI_SR_FORMAT_RGB_NAT8, {0, 0, 128}, {255, 255, 64}},
      {KI_SR_FORMAT_RGB_FLOAT_CLAMP, {0, 0, 0.5f}, {1, 1, 0.25f}},
      {KI_SR_FORMAT_RGBA_FLOAT_CLAMP, {0, 0, 0.5f, 1}, {1, 1, 0.25f, 1}},
      {KI_SR_FORMAT_RGBA_FLOAT, {-1, -0.5f, 0.5f, 1.5f}, {2, 1, 0.25f, 1.5f}},  // -1: not-a-number kept
  };
  for (const Case &k : cases) {
    _data f = ki::data_none();
    f.type = KI_TYPE_ENUM;
    f.value.enumeration = k.format;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SR_PIXEL_FORMAT, &f), 0u);
    // The converter is fetched anew after each change of format, because setting the control is
    // what exchanges the function behind this id.
    auto convert = reinterpret_cast<KtSrPixelFunc>(KiCallBackGet(KI_CB_SR_PIXEL_CONVERT));
    ASSERT_NE(convert, nullptr);
    for (int i = 0; i < 2; ++i) {
      const auto &want = i ? k.second : k.first;
      // 16 bytes hold the largest pixel, four floats.
      unsigned char out[16] = {};
      void *end = convert(out, &colours[i]);
      const bool bytes = k.format == KI_SR_FORMAT_RGB_NAT8;
      // The returned end is part of what the span code depends on: 3 bytes for the byte format, 12
      // or 16 for the float ones.
      EXPECT_EQ(static_cast<unsigned char *>(end) - out, static_cast<long>(want.size() * (bytes ? 1 : 4)));
      for (size_t c = 0; c < want.size(); ++c) {
        SCOPED_TRACE(testing::Message() << std::hex << k.format << " colour " << i << " component " << c);
        if (bytes) {
          EXPECT_EQ(out[c], want[c]);
        } else {
          float v;
          std::memcpy(&v, out + 4 * c, 4);
          // -1 is free to serve as a marker, since no finite component expected in the table has
          // that value. It is needed because not-a-number compares unequal even to itself.
          if (want[c] == -1) {
            EXPECT_TRUE(std::isnan(v));
          } else {
            EXPECT_EQ(v, want[c]);
          }
        }
      }
    }
  }
  // The format is a module setting that the renders of later tests depend on, so it is put back to
  // bytes.
  _data f = ki::data_none();
  f.type = KI_TYPE_ENUM;
  f.value.enumeration = KI_SR_FORMAT_RGB_NAT8;
  KiControlSet(KI_CONTROL_SR_PIXEL_FORMAT, &f);
}

TEST_F(EngineTest, TheCallBackTableAnswersThePublicFunctionsAndTheHooks) {
  EXPECT_EQ(KiCallBackGet(KI_CB_SR_EXECUTE), ki::as_func(KiScanLineExecute));
  EXPECT_EQ(KiCallBackGet(0xC0405u), ki::as_func(KiScanLineCreateClass));
  EXPECT_EQ(KiCallBackGet(0xC0406u), ki::as_func(KiScanLineCreateEdges));
  EXPECT_EQ(KiCallBackGet(KI_CB_SR_LAST), ki::as_func(KiRenderMemoryExhaustedReleaseAndContinue));
  EXPECT_EQ(KiCallBackGet(0xC0416u), nullptr);
  EXPECT_EQ(KiRenderMemoryExhaustedStop(), 0);
  EXPECT_EQ(KiRenderMemoryExhaustedContinue(), 1);
  EXPECT_EQ(KiRenderMemoryExhaustedReleaseAndContinue(), 2);
  EXPECT_NE(KiCallBackSet(0xC0400u, ki::as_func(override_row)), 0u) << "only hooks can be set";
  // The depth-exhausted colour starts as the ambient term (black while no light gives one).
  auto depth = reinterpret_cast<KtSrDepthColourFunc>(KiCallBackGet(KI_CB_SR_DEPTH_EXHAUSTED));
  ASSERT_NE(depth, nullptr);
  // Starts from a colour the function should not produce, so a call that answers 0 without writing
  // anything is noticed. The ambient colour below starts from 7 for the same reason.
  KtColour c{9, 9, 9};
  EXPECT_EQ(depth(nullptr, nullptr, nullptr, nullptr, &c), 0u);
  EXPECT_EQ(c.r + c.g + c.b, 0.0f);
  KtColour ambient{7, 7, 7};
  EXPECT_EQ(KiAmbientTerm(&ambient), 0u);
  EXPECT_EQ(c.r, ambient.r);
  EXPECT_EQ(c.g, ambient.g);
  EXPECT_EQ(c.b, ambient.b);
  // Setting null is accepted, but the entry does not stay empty, so a render can call the hook
  // without a test.
  EXPECT_EQ(KiCallBackSet(KI_CB_SR_DEPTH_EXHAUSTED, nullptr), 0u);
  EXPECT_NE(KiCallBackGet(KI_CB_SR_DEPTH_EXHAUSTED), nullptr) << "an empty hook gets the default again";
  EXPECT_STREQ(KsModuleProcessName(KI_MODULE_STANDARD_RENDERER, KI_PROCESS_RENDER_GOURAUD), "Gouraud");
  EXPECT_EQ(KiExecute(0xC0004u), kBad);
}

TEST_F(EngineTest, CoordinatesBeyondThe32BitRangeFailThePolygon) {
  // A very wide image rendered in a small part far to the right: sub-pixel x there
  // needs more than 31 bits.
  set_view(9000000, 8);
  // The triangle begins near x = 8899990, and 8899990 * 256 = 2278397440 exceeds 2147483647, the
  // largest signed 32-bit number. The sub-image keeps the rendered part to eight columns, all of
  // them inside the triangle's range.
  sub_image(8900000, 8900007, 0, 7);
  const KtVector n{0, 0, 1};
  prims.push_back(polygon({{8.89999e6f, 0.5f, 5}, {8.89999e6f, 7.5f, 5}, {8.90002e6f, 4.0f, 5}}, material("fixed"), &n));
  scene();
  DiagnosticCapture diagnostics;
  EXPECT_EQ(KiExecute(KI_PROCESS_RENDER_FLAT), KI_SR_STATUS_COORDINATES);
  const auto raised = diagnostics.numbered(KI_DIAG_SR_COORDINATES);
  ASSERT_FALSE(raised.empty());
  EXPECT_EQ(raised[0].status, KI_STATUS_DEBUG);
  EXPECT_TRUE(raised[0].args.empty());
  // The failing polygon does not leave the image open: the driver still gets its end call.
  EXPECT_EQ(driver().calls.back(), "end");
}

TEST_F(EngineTest, APolygonBeginningAboveItsPrimitivesRowsIsDropped) {
  const KtVector n{0, 0, 1};
  KtPrim *p = polygon({{1.5f, 1.5f, 5}, {1.5f, 6.5f, 5}, {6.5f, 6.5f, 5}}, material("fixed"), &n);
  // Bounds that claim image rows 4 to 7 only (world y = 8 - image y).
  const KtFloat bounds[6] = {1.5f, 6.5f, 1.5f, 3.5f, -5.0f, -5.0f};
  ASSERT_EQ(KiPrimitiveSetBounds(p, bounds), 0u);
  prims.push_back(p);
  scene();
  DiagnosticCapture diagnostics;
  // A late polygon is reported by a diagnostic but does not fail the run, in contrast to the
  // coordinates that leave the range.
  ASSERT_EQ(KiExecute(KI_PROCESS_RENDER_FLAT), 0u);
  const auto raised = diagnostics.numbered(KI_DIAG_SR_LATE_POLYGON);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].status, KI_SR_STATUS_LATE_POLYGON);
  ASSERT_EQ(raised[0].args.size(), 2u);
  for (const auto &r : driver().rows)
    for (KtNat8 b : r) EXPECT_EQ(b, 0) << "nothing is drawn";
}

// The answer function an application installs for memory running out while a row
// expands: 0 stops the execution, 1 goes on without asking again (the flags word keeps
// the continue), 2 goes on this once.
KtInt32 g_exhausted_answer = 0, g_exhausted_asked = 0;
KtInt32 answer_exhausted() {
  ++g_exhausted_asked;
  return g_exhausted_answer;
}

TEST_F(EngineTest, MemoryRunningOutInARowAsksTheInstalledAnswerFunction) {
  for (float k : {0.0f, 1.0f, 2.0f})
    prims.push_back(polygon({{1.3f + k, 0.7f, 5}, {6.9f, 2.2f + k, 5}, {2.6f, 7.4f - k, 5}}, material("fixed")));
  scene();
  _data address = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_SR_FLAGS_ADDRESS, &address), 0u);
  // Read through the address on every failure, so the checks see the word as the latest execution
  // left it.
  const auto *flags = static_cast<const KtNat32 *>(address.value.ptr);
  // A continue leaves the want of memory in the system status word, which stops the
  // expansion of the next execution's rows unless it is cleared.
  _data word = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_STATUS_WORD, &word), 0u);
  auto *status_word = static_cast<KtStatus *>(word.value.ptr);
  ASSERT_EQ(KiCallBackSet(KI_CB_SR_MEMORY_EXHAUSTED, ki::as_func(answer_exhausted)), 0u);
  struct Case {
    KtInt32 answer;
    bool goes_on;
    KtNat32 flag;
  };
  // The flag expected in the flags word: a stop and a lasting continue each leave their mark,
  // while going on just once leaves neither.
  for (const Case c : {Case{0, false, KI_SR_FLAG_STOP_ASKED}, Case{1, true, KI_SR_FLAG_CONTINUE}, Case{2, true, 0}}) {
    SCOPED_TRACE(c.answer);
    g_exhausted_answer = c.answer;
    bool asked = false;
    // Runs the body again and again with another free-list record failing each time. Status word
    // and counter are reset in each run, so that one failure does not influence the next.
    ki::fault::each_failure(ki::fault::Site::free_list, [&](std::uint64_t n) {
      g_exhausted_asked = 0;
      *status_word = 0;
      DiagnosticCapture diagnostics;
      const KtStatus s = KiScanLineExecute(cls);
      // Some failures hit records that are taken outside the expansion of a row, where the answer
      // function is not consulted; those runs say nothing about the answer.
      if (g_exhausted_asked == 0) return;  // not a record the rows' expansion takes
      asked = true;
      EXPECT_EQ(*flags & (KI_SR_FLAG_STOP_ASKED | KI_SR_FLAG_CONTINUE), c.flag) << "failure " << n;
      EXPECT_EQ(diagnostics.has(KI_DIAG_SR_MEMORY_CONTINUE), c.goes_on) << "failure " << n;
      EXPECT_EQ(diagnostics.has(KI_DIAG_SR_MEMORY_STOP), !c.goes_on) << "failure " << n;
      if (c.goes_on) {
        // Going on does not hide the shortage: it stays in the status word. After a stop it has to
        // be in the status of the execution itself.
        EXPECT_NE(*status_word & KI_STATUS_NO_MEMORY, 0u) << "failure " << n << ": the want is told at the end";
      } else {
        EXPECT_NE(s & KI_STATUS_NO_MEMORY, 0u) << "failure " << n;
      }
    });
    // Without this the test would pass even if the answer function were never reached.
    EXPECT_TRUE(asked) << "some record of a row's polygons fails";
  }
  *status_word = 0;
  KiCallBackSet(KI_CB_SR_MEMORY_EXHAUSTED, nullptr);
}

// Every allocation and every free-list record failing in turn, the render list's
// among them: a render either says so or shows the whole picture, and an image begun
// is ended.
TEST_F(EngineTest, EveryAllocationFailureEndsTheRenderCleanly) {
  const KtVector n{0, 0, 1};
  prims.push_back(polygon({{1.3f, 0.7f, 5}, {6.9f, 2.2f, 5}, {2.6f, 7.4f, 5}}, material("nl"), &n));
  prims.push_back(polygon({{0.2f, 3.3f, 4}, {7.1f, 3.9f, 4}, {4.4f, 7.8f, 4}}, material("fixed"), &n));
  scene();
  for (KtNat32 process : {KI_PROCESS_RENDER_FLAT, KI_PROCESS_RENDER_GOURAUD, KI_PROCESS_RENDER_PHONG}) {
    // The first run does the expansion whose results are retained, so the failures that follow
    // fall on what a repeated run allocates. Its picture is the reference.
    ASSERT_EQ(KiExecute(process), 0u);  // what expands once stays retained between runs
    const auto clean = driver().rows;
    for (auto site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
      const std::uint64_t runs = ki::fault::each_failure(site, [&](std::uint64_t n) {
        driver() = Driver{};
        const KtStatus s = KiExecute(process);
        // Only a run that claims success has to match the reference; one that reports an error may
        // have drawn part of the scene.
        if (s == 0) {
          EXPECT_EQ(driver().rows, clean) << "run " << n << " of site " << int(site) << ": part of the scene went missing";
        }
        // A failure before the image begins leaves nothing to close, so the end call is required
        // only once a begin was sent.
        if (driver().count("begin")) {
          EXPECT_EQ(driver().calls.back(), "end") << "an image begun is ended";
        }
      });
      // Makes sure that this kind of allocation occurred and was made to fail at least once;
      // otherwise the checks above would never have run.
      EXPECT_GT(runs, 0u);
    }
  }
}

}  // namespace
