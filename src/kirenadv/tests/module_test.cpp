// Module 32: its entry, controls and call-backs, and the five processes with their
// class, mode, shading method, names and progress events.

#include <cmath>
#include <map>

#include "ar_internal.h"
#include "ar_test.h"
#include "ki_progress.h"

namespace {

using namespace artest;

TEST(AdvancedRendererEntry, AnswersItsQueries) {
  struct Case {
    KtNat32 query;
    KtType type;
    KtNat32 word;
    const char *text;
  } cases[] = {
      {3, KI_TYPE_INT32, 4, nullptr},          {4, KI_TYPE_NAT32, 32, nullptr},
      {6, KI_TYPE_STRING, 0, "kirenadv"},      {11, KI_TYPE_STRING, 0, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4"},
      {13, KI_TYPE_NAT32, 0x0707030A, nullptr}, {15, KI_TYPE_NAT32, 0x4567827E, nullptr},
      {16, KI_TYPE_BOOLEAN, 1, nullptr},       {7, KI_TYPE_NULL, 0, nullptr},
      {17, KI_TYPE_NULL, 0, nullptr},          {18, KI_TYPE_NULL, 0, nullptr},
      {19, KI_TYPE_NULL, 0, nullptr},          {21, KI_TYPE_NULL, 0, nullptr},
  };
  for (const Case &c : cases) {
    // The answer starts as the number 99, so a query that leaves it unwritten fails: the null and
    // string rows on the type, the number rows on the word.
    _data a = ki::data_nat32(99);
    EXPECT_EQ(KiEntryAdvancedRenderer(c.query, &a), 0u) << c.query;
    EXPECT_EQ(a.type, c.type) << c.query;
    if (c.text) {
      EXPECT_STREQ(a.value.string, c.text);
    } else if (c.type != KI_TYPE_NULL) {
      // The INT32 answer of query 3 is read through the nat32 member too, which gives the same
      // bits for 4. Null answers are held to their type alone.
      EXPECT_EQ(a.value.nat32, c.word) << c.query;
    }
  }
  // These answers are functions, so the type is all that is compared. Starting from an empty value
  // means that the type must have come from the entry.
  for (KtNat32 q : {1u, 2u, 5u, 8u, 9u, 10u, 12u, 20u}) {
    _data a = ki::data_none();
    KiEntryAdvancedRenderer(q, &a);
    EXPECT_EQ(a.type, KI_TYPE_FUNC) << q;
  }
}

class ModuleTest : public AdvancedTest {};

TEST_F(ModuleTest, ControlsForwardTheInterruptChecksToTheClassesAndKeepTheThresholds) {
  ar::Vars &v = ar::vars();
  struct Forward {
    KtNat32 id;
    KtScanLineClass *cls;
    // The class's own control that the module's id stands for: after 0x200003 is set to 5, control
    // 0xC0010 of the a-buffer class must read 5.
    KtNat32 key;
  } forwards[] = {{0x200001, v.zbuffer, 0xC0010}, {0x200002, v.zbuffer, 0xC0011},
                  {0x200003, v.abuffer, 0xC0010}, {0x200004, v.abuffer, 0xC0011}};
  for (const Forward &f : forwards) {
    ASSERT_NE(f.cls, nullptr);
    _data d = ki::data_none();
    ASSERT_EQ(KiControlGet(f.id, &d), 0u);
    EXPECT_EQ(d.type, KI_TYPE_NAT32);
    // The default is read before this id is written. It also catches a crossed forward: had
    // 0x200001 set the a-buffer's control, 0x200003 would read 5 here instead of 1.
    EXPECT_EQ(d.value.nat32, 1u) << "default of " << std::hex << f.id;
    EXPECT_EQ(rendertest::set_nat32(f.id, 5), 0u);
    _data c = ki::data_none();
    ASSERT_EQ(KiScanLineGetControl(f.cls, f.key, &c), 0u);
    EXPECT_EQ(c.value.nat32, 5u) << std::hex << f.id;
    ASSERT_EQ(KiControlGet(f.id, &d), 0u);
    EXPECT_EQ(d.value.nat32, 5u);
  }
  struct Threshold {
    KtNat32 id;
    KtFloat def, set;
  } thresholds[] = {{0x200005, 0.99f, -1.0f}, {0x200006, 0.0f, 0.25f}};
  for (const Threshold &t : thresholds) {
    _data d = ki::data_none();
    ASSERT_EQ(KiControlGet(t.id, &d), 0u);
    EXPECT_EQ(d.type, KI_TYPE_FLOAT);
    EXPECT_EQ(d.value.flt, t.def);
    _data s = ki::data_float(t.set);
    EXPECT_EQ(KiControlSet(t.id, &s), 0u);
    ASSERT_EQ(KiControlGet(t.id, &d), 0u);
    EXPECT_EQ(d.value.flt, t.set);
  }
  _data d = ki::data_nat32(1);
  // The id just past the two thresholds is unknown to the module, and both directions must answer
  // the same status.
  EXPECT_EQ(KiControlSet(0x200007, &d), 0x12u);
  EXPECT_EQ(KiControlGet(0x200007, &d), 0x12u);
}

TEST_F(ModuleTest, FragmentCallBacksAreGetOnlyAndAnswerNothingOutsideTheABuffer) {
  KtFunc f = nullptr;
  // The same numbers serve as control ids, call-back ids and process ids in these tests; the
  // function they are passed to decides which is meant.
  for (KtNat32 id : {0x200001u, 0x200002u, 0x200003u, 0x200004u}) {
    EXPECT_EQ(KiCallBackSet(id, f), KI_STATUS_BAD_ARG) << std::hex << id;
    EXPECT_NE(KiCallBackGet(id), nullptr) << std::hex << id;
  }
  EXPECT_EQ(KiCallBackGet(0x200005), nullptr);
  EXPECT_EQ(ki::callback<KtArPolygonFunc>(KI_CB_AR_PIXEL_POLYGON)(), nullptr);
  EXPECT_EQ(ki::callback<KtArPrimitiveFunc>(KI_CB_AR_PIXEL_PRIMITIVE)(), nullptr);
  EXPECT_EQ(ki::callback<KtArAreaFunc>(KI_CB_AR_PIXEL_AREA)(), 0.0f);
  // One array stands in for all four outputs, and 7 marks it, so a write through any of them would
  // show.
  KtFloat p[2] = {7, 7};
  EXPECT_EQ(ki::callback<KtArSampleHintFunc>(KI_CB_AR_SAMPLE_HINT)(p, p, p, p), 0u)
      << "no fragment: nothing to read, and still 0";
  EXPECT_EQ(p[0], 7.0f);
  EXPECT_EQ(p[1], 7.0f);
  // A null output is refused even with no fragment to read, where valid pointers get 0, so the
  // argument check must keep coming first.
  EXPECT_EQ(ki::callback<KtArSampleHintFunc>(KI_CB_AR_SAMPLE_HINT)(p, p, nullptr, p), KI_STATUS_BAD_ARG);
}

// What a probe reflectance sees while a process runs.
struct Seen {
  // Progress events in the order they came: the id, and the value, or -1 when the event carried no
  // double.
  std::vector<std::pair<KtNat32, KtDouble>> events;
  KtNat32 method = 0;
  std::string name;
  // The starting values are ones the call-backs should not give, so a null or a zero seen later is
  // a real answer and not a field that was never filled.
  void *primitive = reinterpret_cast<void *>(1);
  void *pixel_polygon = reinterpret_cast<void *>(1);
  KtFloat area = -1;
  KtStatus hint = 99;
  KtFloat hint_p0x = -1;  // p0's x after the hint, -1 when it was left untouched
  bool shaded = false;
};
Seen g_seen;
// The process being run, set by the test before KiExecute because the probe needs its id to ask
// for the process's name.
KtNat32 g_running = 0;

// Runs as the reflectance of a shaded pixel and overwrites g_seen each time, so what the test
// reads afterwards belongs to the last pixel shaded.
KtStatus probe(KtShaderProto *, void *globals, void *) {
  _data m = ki::data_none();
  ar::Vars &v = ar::vars();
  // Class index 1 means the a-buffer is rendering. The shading mode has to be read from the class
  // in use, since the other one may hold a different method.
  KiScanLineGetControl(v.class_index == 1 ? v.abuffer : v.zbuffer, KI_SL_CTL_SHADING_MODE, &m);
  g_seen.method = m.value.nat32;
  g_seen.name = KiProgressGetProcessString(32, g_running);
  g_seen.primitive = ki::callback<KtArPrimitiveFunc>(KI_CB_AR_PIXEL_PRIMITIVE)();
  g_seen.pixel_polygon = ki::callback<KtArPolygonFunc>(KI_CB_AR_PIXEL_POLYGON)();
  g_seen.area = ki::callback<KtArAreaFunc>(KI_CB_AR_PIXEL_AREA)();
  // p0 alone is preset, as it alone is inspected: -1 still there after the call means that the
  // hint wrote nothing.
  KtFloat p0[2] = {-1, -1}, p1[2], q0[2], q1[2];
  g_seen.hint = ki::callback<KtArSampleHintFunc>(KI_CB_AR_SAMPLE_HINT)(p0, p1, q0, q1);
  g_seen.hint_p0x = p0[0];
  g_seen.shaded = true;
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{1, 1, 1};
  return 0;
}

KtStatus record(KtNat32 id, _data *value) {
  g_seen.events.emplace_back(id, value && value->type == KI_TYPE_DOUBLE ? value->value.dbl : -1.0);
  return 0;
}

TEST_F(ModuleTest, EachProcessRunsItsClassWithItsModeMethodAndName) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "probe", probe));
  prims.push_back(rendertest::polygon({{1, 1, 5}, {7, 1, 5}, {7, 7, 5}, {1, 7, 5}}, material("probe")));
  scene();
  KtFunc hook = ki::as_func(record);
  ASSERT_EQ(KiCallBackSet(KI_CB_PROGRESS, hook), 0u);
  struct Case {
    KtNat32 id;
    // The mode the id must run as. 0x200099 names no process of its own and is expected to run as
    // the preview.
    KtNat32 mode;
    const char *name;
    KtNat32 method;
  } cases[] = {
      {0x200002, 3, "Full", 3},
      {0x200001, 1, "Preview", 2},      {0x200004, 1, "Intermediate", 2},
      {0x200099, 1, "Preview", 2},      {0x200005, 4, "Simple", 1},
      {0x200001, 1, "Preview", 2},  // after "Simple": method 2 again
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    // Cleared for each case, or a process that shaded nothing would pass on the values of the one
    // before.
    g_seen = Seen{};
    g_running = c.id;
    EXPECT_EQ(KiExecute(c.id), 0u);
    // Three events are needed before the checks below may index from both ends of the list.
    ASSERT_GE(g_seen.events.size(), 3u);
    // The mode sits in bits 8 and up of the event id. For "Full", mode 3 adds 0x300: the first
    // event is 0x200303, the last 0x200309, and the one before it 0x200305 with progress 1.0.
    EXPECT_EQ(g_seen.events.front().first, c.mode * 256 + 0x200003);
    EXPECT_EQ(g_seen.events.back().first, c.mode * 256 + 0x200009);
    EXPECT_EQ(g_seen.events[g_seen.events.size() - 2], (std::pair<KtNat32, KtDouble>{c.mode * 256 + 0x200005, 1.0}));
    ASSERT_TRUE(g_seen.shaded);
    EXPECT_EQ(g_seen.method, c.method);
    EXPECT_EQ(g_seen.name, c.name);
    void *fragment_primitive = c.mode == KI_AR_MODE_FULL ? prims.front() : nullptr;
    EXPECT_EQ(g_seen.primitive, fragment_primitive) << "a fragment call-back in the a-buffer only";
    const bool full = c.mode == KI_AR_MODE_FULL;
    EXPECT_EQ(g_seen.pixel_polygon != nullptr, full);
    EXPECT_EQ(g_seen.area, full ? 1.0f : 0.0f) << "the last pixel shaded is covered whole";
    EXPECT_EQ(g_seen.hint, 0u) << "the hint always answers 0";
    // 0.0625 is 1/16, the centre of the first of the eight sample columns, where the topmost run
    // of a wholly covered pixel starts.
    EXPECT_EQ(g_seen.hint_p0x, full ? 0.0625f : -1.0f) << "outside the a-buffer the outputs stay as they were";
    _data m = ki::data_none();
    // "Simple" shades with method 1, so this holds only if the z-buffer class is given its method
    // 2 back when the process ends.
    KiScanLineGetControl(ar::vars().zbuffer, KI_SL_CTL_SHADING_MODE, &m);
    EXPECT_EQ(m.value.nat32, 2u);
    EXPECT_EQ(ar::vars().class_index, 2);
  }
  // The hook is global, so it is taken out here; otherwise later renders would go on recording
  // into g_seen.
  hook = nullptr;
  KiCallBackSet(KI_CB_PROGRESS, hook);
}

// The polygons both classes set up, each with its vertex to interpolate into.
KtSlPolygonFunc g_poly_init = nullptr;
int g_polys = 0, g_polys_with_vertex = 0;
// Stands in for a class's poly_init. The real set-up has to run first, because it makes the vertex
// that is looked for here.
void count_polygon(KtScanLinePolygon *p) {
  g_poly_init(p);
  ++g_polys;
  g_polys_with_vertex += ar::poly_of(p)->scratch != nullptr;
}

// A polygon's vertex is made as the polygon is set up, whether or not a pixel of it is
// ever shaded (the small one covers no pixel centre).
TEST_F(ModuleTest, EachPolygonHasItsVertexFromItsSetUp) {
  prims.push_back(rendertest::polygon({{1.3f, 0.7f, 5}, {6.9f, 2.2f, 5}, {2.6f, 7.4f, 5}}, material("fixed")));
  // Both x and y stay between 4.6 and 4.9, clear of the pixel centres at 4.5 and 5.5.
  prims.push_back(rendertest::polygon({{4.6f, 4.6f, 4}, {4.9f, 4.6f, 4}, {4.7f, 4.9f, 4}}, material("fixed")));
  scene();
  ar::Vars &v = ar::vars();
  for (KtScanLineClass *cls : {v.zbuffer, v.abuffer}) {
    g_polys = g_polys_with_vertex = 0;
    // Saved before the swap, as count_polygon calls through it. The swap is undone right after the
    // render: the next class overwrites g_poly_init, and a hook left behind would then call the
    // wrong class's set-up.
    g_poly_init = cls->poly_init;
    cls->poly_init = count_polygon;
    EXPECT_EQ(KiExecute(cls == v.zbuffer ? KI_PROCESS_AR_PREVIEW : KI_PROCESS_AR_FULL), 0u);
    cls->poly_init = g_poly_init;
    EXPECT_EQ(g_polys, 2);
    EXPECT_EQ(g_polys_with_vertex, g_polys);
  }
}

TEST_F(ModuleTest, AFailingAllocationStopsTheRenderCleanly) {
  prims.push_back(rendertest::polygon({{1.2f, 1.2f, 5}, {6.7f, 1.4f, 5}, {3.3f, 6.6f, 5}}, material("fixed")));
  // Its depth runs from 3 to 7, so it passes through the first triangle's plane at depth 5, near x
  // = 4, and the renders have an intersection to deal with.
  prims.push_back(rendertest::polygon({{0.4f, 2.2f, 3}, {7.7f, 3.4f, 7}, {2.3f, 7.6f, 4}}, material("fixed")));
  scene();
  for (KtNat32 process : {KI_PROCESS_AR_PREVIEW, KI_PROCESS_AR_FULL}) {
    SCOPED_TRACE(testing::Message() << std::hex << process);
    ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
      const KtStatus s = KiExecute(process);
      (void)s;
      // The status is not checked, but whatever it is the render must leave class index 2, the
      // value it also has after a normal execute.
      EXPECT_EQ(ar::vars().class_index, 2);
    });
    // Forgets the rows of the failing renders, so that the count of 8 below is this render's own.
    rendertest::driver() = rendertest::Driver{};
    EXPECT_EQ(KiExecute(process), 0u) << "a render after the failures";
    EXPECT_EQ(rendertest::driver().count("row"), 8);
  }
}

TEST_F(ModuleTest, ANegativeCoplanarityThresholdTurnsMergingOffForTheExecute) {
  prims.push_back(rendertest::polygon({{1.2f, 1.2f, 5}, {6.7f, 1.4f, 5}, {3.3f, 6.6f, 5}}, material("fixed")));
  scene();
  for (KtFloat threshold : {-1.0f, 0.99f, 0.0f}) {
    _data t = ki::data_float(threshold);
    ASSERT_EQ(KiControlSet(KI_CONTROL_AR_COPLANARITY, &t), 0u);
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
    // Zero still merges; only values below it turn merging off. Starting with -1 also shows that
    // the next execute turns it on again.
    EXPECT_EQ(ar::vars().merging != 0, threshold >= 0) << threshold;
  }
}

TEST_F(ModuleTest, AShadowMapNeedsARowConsumerOfItsOwn) {
  rendertest::driver() = rendertest::Driver{};
  EXPECT_EQ(KiExecute(KI_PROCESS_AR_SHADOW_MAP), KI_STATUS_BAD_ARG);
  EXPECT_EQ(rendertest::driver().count("begin"), 0) << "no 4-byte rows to the driver";
  EXPECT_EQ(rendertest::driver().count("row"), 0);
}

}  // namespace

// The eye rays the module hands out from its last a-buffer pass: through a parallel
// view, a pixel's ray leaves its point of the image plane along the view direction;
// without a primitive the direction's length is unknown (1e20).
TEST_F(ModuleTest, TheEyeRayOfAPixelLeavesItsPointOfTheImagePlane) {
  rendertest::set_view(8, 8);
  ASSERT_EQ(set_enum(KI_CONTROL_SR_PIXEL_FORMAT, KI_SR_FORMAT_RGBA_FLOAT), 0u);
  scene();
  capture_rows(4, 8);
  ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  // No shader is running, so the pixel is put into the globals by hand; the ray functions read it
  // there and write E, unitI and modI back to the same place.
  g->xp = 3;
  g->yp = 5;
  ks_ar_pixel_ray_origin(nullptr, nullptr);
  EXPECT_FLOAT_EQ(g->E.x, 3.5f);
  // Row 5 has its centre 5.5 below the top of the 8-high picture, which is y = 2.5.
  EXPECT_FLOAT_EQ(g->E.y, 8 - 5.5f) << "rows count down the picture";
  EXPECT_FLOAT_EQ(g->unitI.z, -1.0f);
  EXPECT_EQ(g->modI, 1.0e20f);
  // Cleared so that the 1e20 checked below must come from the direction call and not be left over
  // from the origin call.
  g->modI = 0;
  ks_ar_pixel_ray_direction(nullptr, nullptr);
  EXPECT_NEAR(std::hypot(g->unitI.x, g->unitI.y, g->unitI.z), 1.0, 1e-6);
  EXPECT_EQ(g->modI, 1.0e20f);
}
