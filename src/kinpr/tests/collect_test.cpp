// Stroke collection through the hidden-line process on the in-memory driver, whose
// three line call-backs a test replaces by recording ones: what becomes a stroke,
// which primitive it leads back to, and what the collection leaves as it found it.

#include <cmath>
#include <set>

#include "np_internal.h"
#include "np_test.h"

namespace {

using nptest::get;
using nptest::NprTest;
using nptest::set;
using nptest::strokes;

int g_recorded = 0;
KtStatus record_geometry(void *, void *) { return ++g_recorded, 0; }
KtStatus record_flag(KtNat32) { return ++g_recorded, 0; }
KtStatus record_primitive(KtBitfield, KtInt32, const KtImagePrimitivePoints *) { return ++g_recorded, 0; }

class Collection : public NprTest {
 protected:
  void SetUp() override {
    NprTest::SetUp();
    // The continuous hidden line is not available yet.
    set(KI_CTL_NPR_CONTINUOUS, ki::data_bool(0));
    view(320, 240, KI_VIEW_PROJECTION_PERSPECTIVE, KtPoint{3, 4, 10});
    picture(320, 240);
    KiDriverSetCallBack(memory, KI_CALLBACK_DRIVER_EDGE_GEOMETRY, ki::as_func(record_geometry));
    KiDriverSetCallBack(memory, KI_CALLBACK_DRIVER_EDGE_FLAG, ki::as_func(record_flag));
    KiDriverSetCallBack(memory, KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE, ki::as_func(record_primitive));
    g_recorded = 0;
  }
  _KtNPREdgeRef *collected() { return static_cast<_KtNPREdgeRef *>(get(KI_CTL_NPR_EDGES).value.ptr); }
  std::set<KtPrim *> sources() {
    std::set<KtPrim *> s;
    for (_KtNPREdge *e : strokes(collected())) s.insert(e->primitive);
    return s;
  }
};

TEST_F(Collection, EveryLineOfABoxBecomesAStrokeOfTheBox) {
  KtPrim *b = keep(nptest::box(-1, -1, -1, 1, 1, 1));
  scene({b});
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
  const auto all = strokes(collected());
  ASSERT_GE(all.size(), 6u);
  bool silhouette = false;
  for (_KtNPREdge *e : all) {
    EXPECT_EQ(e->primitive, b);
    EXPECT_EQ(e->count, 2u);
    silhouette |= (e->flags & KI_HL_EDGE_SILHOUETTE) != 0;
    // World points on the box's surface.
    for (KtNat32 i = 0; i < 3 * e->count; ++i) EXPECT_LE(std::fabs(e->points[i]), 1.001f);
  }
  EXPECT_TRUE(silhouette);
  // The recording call-backs are back and saw nothing of the run.
  EXPECT_EQ(KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_EDGE_GEOMETRY), ki::as_func(record_geometry));
  EXPECT_EQ(KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_EDGE_FLAG), ki::as_func(record_flag));
  EXPECT_EQ(KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE), ki::as_func(record_primitive));
  EXPECT_EQ(g_recorded, 0);
  // Kept as they were left: edge geometry on, no extra contents, property 318 set.
  EXPECT_EQ(get(KI_CTL_HL_EDGE_GEOMETRY).value.boolean, 1);
  EXPECT_EQ(get(0x20001).value.ptr, nullptr);
  EXPECT_EQ(kinpr::source_of(b), b);
}

TEST_F(Collection, ContinuousCollectionGivesFewerLongerStrokesOverTheSameLines) {
  scene({keep(nptest::box(-1, -1, -1, 1, 1, 1)), keep(nptest::box(1.5f, -1, -1, 2.5f, 0.5f, 0))});
  struct Drawn {
    size_t strokes;
    double length;
  };
  auto collect = [&](bool continuous) {
    set(KI_CTL_NPR_CONTINUOUS, ki::data_bool(continuous));
    EXPECT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
    Drawn d{0, 0};
    for (_KtNPREdge *e : strokes(collected())) {
      ++d.strokes;
      EXPECT_GE(e->count, 2u);
      for (KtNat32 i = 1; i < e->count; ++i) {
        const float *a = e->points + 3 * (i - 1), *b = e->points + 3 * i;
        d.length += std::sqrt(double(b[0] - a[0]) * (b[0] - a[0]) + double(b[1] - a[1]) * (b[1] - a[1]) +
                              double(b[2] - a[2]) * (b[2] - a[2]));
      }
    }
    return d;
  };
  const Drawn plain = collect(false), joined = collect(true);
  EXPECT_LT(joined.strokes, plain.strokes);
  EXPECT_NEAR(joined.length, plain.length, 1e-3 * plain.length);
}

TEST_F(Collection, TheDriverClearControlIsRestored) {
  scene({keep(nptest::box(-1, -1, -1, 1, 1, 1))});
  for (KtBoolean clear : {KtBoolean(1), KtBoolean(0)}) {
    set(KI_CONTROL_DRIVER_CLEAR, ki::data_bool(clear));
    ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
    EXPECT_EQ(get(KI_CONTROL_DRIVER_CLEAR).value.boolean, clear);
  }
}

TEST_F(Collection, MembersOfGroupsAreTheirOwnSources) {
  KtPrim *a = keep(nptest::box(-3, -1, -1, -1, 1, 1));
  KtPrim *b = keep(nptest::box(1, -1, -1, 3, 1, 1));
  // b two groups down.
  _pref *ma = KiPrimitiveReferenceCreate(a), *mb = KiPrimitiveReferenceCreate(b);
  KtPrim *group = keep(KiPrimitiveCreateGroup(ma));
  KtPrim *inner = keep(KiPrimitiveCreateGroup(mb));
  _pref *mi = KiPrimitiveReferenceCreate(inner);
  KtPrim *outer = keep(KiPrimitiveCreateGroup(mi));
  for (_pref *m : {ma, mb, mi}) KiPrimitiveReferenceDestroy(m, 0);
  KiPrimitiveSetNPREdgeNearZSize(b, 0.01f);
  scene({group, outer});
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
  EXPECT_EQ(sources(), (std::set<KtPrim *>{a, b}));
  for (_KtNPREdge *e : strokes(collected()))
    EXPECT_FLOAT_EQ(KiPrimitiveGetNPREdgeNearZSize(e->primitive), e->primitive == b ? 0.01f : 0.002f);
}

TEST_F(Collection, APrimitiveWithoutStrokesStillHidesWhatIsBehindIt) {
  // A wall far behind a box that covers its middle.
  KtPrim *wall = keep(nptest::mesh({-4, -1, -10, 4, -1, -10, 4, 3, -10, -4, 3, -10}, {4}, {0, 1, 2, 3}));
  KtPrim *front = keep(nptest::box(-1, -2, -6, 1, 0, -4));
  scene({wall, front});
  view(320, 240, KI_VIEW_PROJECTION_PERSPECTIVE, KtPoint{0.6f, 1.5f, 6}, KtPoint{0, 0, -5});
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
  size_t with_all = 0;
  for (_KtNPREdge *e : strokes(collected())) with_all += e->primitive == wall;
  KiPrimitiveSetNPREdgeEnabled(front, 0);
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
  EXPECT_EQ(sources(), std::set<KtPrim *>{wall});
  size_t wall_only = 0;
  for (_KtNPREdge *e : strokes(collected())) {
    wall_only += e->primitive == wall;
    // Nothing of the wall's lower side behind the box.
    for (KtNat32 i = 0; i < e->count; ++i) {
      const KtFloat *p = e->points + 3 * i;
      EXPECT_FALSE(std::fabs(p[1] + 1) < 1e-3f && std::fabs(p[0]) < 0.2f) << p[0] << ", " << p[1];
    }
  }
  EXPECT_EQ(wall_only, with_all);
}

TEST_F(Collection, WorldOutputAndEmptyScenesGiveNoStrokes) {
  scene({keep(nptest::box(-1, -1, -1, 1, 1, 1))});
  set(KI_CTL_HL_WORLD_OUTPUT, ki::data_bool(1));
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
  EXPECT_EQ(collected(), nullptr);
  set(KI_CTL_HL_WORLD_OUTPUT, ki::data_bool(0));
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
  _KtNPREdgeRef *first = collected();
  ASSERT_NE(first, nullptr);
  // Without a scene the list stays as it was.
  KiPrimitiveListSet(nullptr);
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
  EXPECT_EQ(collected(), first);
}

TEST_F(Collection, CollectingAgainReplacesTheStrokes) {
  scene({keep(nptest::box(-1, -1, -1, 1, 1, 1))});
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
  const size_t n = strokes(collected()).size();
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
  // The first strokes are gone (the leak check of the sanitizer run sees them).
  EXPECT_EQ(strokes(collected()).size(), n);
}

// From inside a run the hidden-line client hook hands the module's image-primitive
// hook one-point lines (as circles and arcs come), world lines and one screen line,
// and drops every line of the run itself.
int g_probes = 0;
KtInt32 probe_lines(KtPrim *, void *) {
  if (g_probes++) return 0;
  auto hook = reinterpret_cast<KtDriverImagePrimitiveFunc>(KiDriverGetCallBack(nullptr, KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE));
  KtHPoint a{0.5f, 0.5f, 0.5f, 1}, b{0.6f, 0.5f, 0.5f, 1};
  KtHPoint *pts[2] = {&a, &b};
  KtImagePrimitivePoints record{};
  record.screen = pts;
  hook(KI_HL_PRIM_LINE_SCREEN, 1, &record);
  hook(KI_HL_PRIM_LINE_WORLD, 2, &record);
  hook(KI_HL_PRIM_LINE_SCREEN, 2, &record);
  return 0;
}

TEST_F(Collection, OnlyScreenLinesOfTwoOrMorePointsBecomeStrokes) {
  scene({keep(nptest::box(-1, -1, -1, 1, 1, 1))});
  g_probes = 0;
  KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, ki::as_func(probe_lines));
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
  KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, nullptr);
  ASSERT_GT(g_probes, 0);
  const auto all = strokes(collected());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->count, 2u);
}

// The in-memory driver as it comes: a slot it left empty cannot be emptied again,
// so the module's hook stays there and passes nothing on outside a collection.
TEST_F(NprTest, HooksLeftInEmptySlotsDoNothingOutsideACollection) {
  set(KI_CTL_NPR_CONTINUOUS, ki::data_bool(0));
  view(160, 120, KI_VIEW_PROJECTION_PERSPECTIVE, KtPoint{3, 4, 10});
  picture(160, 120);
  const KtFunc before[3] = {KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_EDGE_GEOMETRY),
                            KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_EDGE_FLAG),
                            KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE)};
  scene({keep(nptest::box(-1, -1, -1, 1, 1, 1))});
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
  const auto *held = static_cast<_KtNPREdgeRef *>(get(KI_CTL_NPR_EDGES).value.ptr);
  const size_t n = strokes(const_cast<_KtNPREdgeRef *>(held)).size();
  const KtNat32 ids[3] = {KI_CALLBACK_DRIVER_EDGE_GEOMETRY, KI_CALLBACK_DRIVER_EDGE_FLAG,
                          KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE};
  for (int i = 0; i < 3; ++i)
    if (before[i]) {
      EXPECT_EQ(KiDriverGetCallBack(memory, ids[i]), before[i]) << std::hex << ids[i];
    }
  ASSERT_EQ(KiExecute(KI_PROCESS_HIDDEN_LINE), 0u);
  EXPECT_EQ(get(KI_CTL_NPR_EDGES).value.ptr, held);
  EXPECT_EQ(strokes(const_cast<_KtNPREdgeRef *>(held)).size(), n);
  EXPECT_EQ(kinpr::state()->building, nullptr);
}

}  // namespace
