// The wireframe process over small scenes in an 8 x 8 orthographic view: what the
// depth and bounds settings draw, hidden edges, the clipped and the direct drawing
// paths, interrupts, and the module's settings.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kimemman.h"
#include "kirenwir.h"
#include "kiview.h"
#include "renderer_test_support.h"

namespace {

// One line as the driver received it. The points stay homogeneous, so a test divides x by w before
// comparing it with the 0 to 1 range of the screen.
struct Segment {
  KtHPoint a, b;
  bool framed;  // sent between a primitive begin and end
};

// What the stub driver saw during one run: calls keeps the order of events, segments the end
// points. The last member is an input rather than a record: a test sets it to choose what
// check_interrupt answers.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<Segment> segments;
  bool in_prim = false;
  int interrupt_answer = 0;
};
// Global because the driver call-backs are plain functions with no context argument through which
// a recorder could reach them.
Recorder g_rec;

KtStatus image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  g_rec.calls.push_back(rendertest::begin_call(x0, x1, y0, y1));
  return 0;
}
KtStatus image_end() {
  g_rec.calls.push_back("end");
  return 0;
}
KtStatus image_type(KtInt32 t) {
  g_rec.calls.push_back("type " + std::to_string(t));
  return 0;
}
KtStatus prim_begin(KtInt32) {
  g_rec.in_prim = true;
  g_rec.calls.push_back("prim-begin");
  return 0;
}
KtStatus prim_end() {
  g_rec.in_prim = false;
  g_rec.calls.push_back("prim-end");
  return 0;
}
// Both drawing paths end here, and a longer line arrives as a series of two-point calls: a path of
// 16 corners is logged as 15 segments. The points are copied out, so the record does not depend on
// the caller's storage after the call returns.
KtStatus primitive(KtBitfield flags, KtInt32 count, const KtImagePrimitivePoints *points) {
  EXPECT_EQ(flags, 0x404u);
  EXPECT_EQ(count, 2);
  g_rec.calls.push_back("segment");
  g_rec.segments.push_back(Segment{*points->screen[0], *points->screen[1], g_rec.in_prim});
  return 0;
}
KtStatus geometry(void *) { return 0; }
// Zero lets the drawing go on; the interrupt test sets 1 and expects the process to stop.
KtStatus check_interrupt() { return static_cast<KtStatus>(g_rec.interrupt_answer); }

// A driver that records what reaches it, made current on the driver module: the
// process takes its call-backs through the module, the view's clipped path sends its
// segments to the current driver.
KtStatus driver_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(image_begin); break;
    case KI_CALLBACK_DRIVER_IMAGE_END: *word = ki::as_func(image_end); break;
    case KI_CALLBACK_DRIVER_PRIM_BEGIN: *word = ki::as_func(prim_begin); break;
    case KI_CALLBACK_DRIVER_PRIM_END: *word = ki::as_func(prim_end); break;
    case KI_CALLBACK_DRIVER_IMAGE_TYPE: *word = ki::as_func(image_type); break;
    case KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE: *word = ki::as_func(primitive); break;
    case KI_CALLBACK_DRIVER_PRIM_GEOMETRY: *word = ki::as_func(geometry); break;
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: *word = ki::as_func(check_interrupt); break;
    // An operation without a stub yields a null word, which the return below turns into
    // KI_STATUS_BAD_ARG.
    default: *word = nullptr;
  }
  return *word ? 0 : KI_STATUS_BAD_ARG;
}
// The answer is typed null before the switch, so a query that is not handled succeeds with an
// empty answer instead of leaving the caller's old value in place.
KtStatus driver_entry(KtNat32 query, _data *a) {
  a->type = KI_TYPE_NULL;
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("wireframe recorder"));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(driver_call_back));
    default: return 0;
  }
}

// Brings the modules up in two stages. A constructor cannot use ASSERT, so the statuses are OR-ed
// into start, which SetUp checks before any test body runs.
struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    // The first start covers memory and driver alone, so that the driver mode can be set before
    // the recorder is created further down.
    start = KiSystemStart();
    _data mode = ki::data_bits(1);  // drivers become current only when set
    start |= KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
    rendertest::install_scene_modules();
    KiInstallModule(KiEntryWireframe);
    // Starts the modules installed since the first call, the wireframe renderer last among them.
    start |= KiSystemStart();
    driver = KiDriverCreate(driver_entry);
    if (!driver || KiDriverSet(driver) != 0) start |= KI_STATUS_FAIL;
    KiSystemUpdate();
  }
  ~Kernel() {
    // A destructor's body runs before its base class is destroyed, so the driver goes while
    // kitest::KernelUp still exists.
    if (driver) KiDriverDestroy(driver);
  }
  KtStatus start = 0;
  _KtDriver *driver = nullptr;
};

// GoogleTest builds a new fixture for each test, so control settings are made on a newly started
// kernel. TearDown runs before the members are destroyed, which lets the primitives be released
// while the kernel member is alive.
class WireframeTest : public ::testing::Test {
 protected:
  Kernel kernel;
  std::vector<KtPrim *> prims;
  void SetUp() override {
    ASSERT_EQ(kernel.start, 0u);
    g_rec = Recorder{};
    // The eye looks down -z with a field 8 units wide centred on (4, 4), so world 0 to 8 maps to
    // screen 0 to 1: x = 6 lands at 0.75. Triangles at z = -5 are 15 units from the eye, within
    // the clipping range of 1 to 100.
    const KtPoint from{4, 4, 10}, to{4, 4, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, 8, 8, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 100.0), 0u);
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    // Destroyed in reverse order of creation, after the scene list is unset: a group, pushed after
    // its members, goes before them.
    for (auto it = prims.rbegin(); it != prims.rend(); ++it) KiPrimitiveDestroy(*it);
  }
  // A right triangle with its corner at (x, y) and legs of the given size. It is not added to
  // prims, so the caller must either push it there or destroy it.
  KtPrim *triangle(float x, float y, float size = 2) {
    const float world[9] = {x, y, -5, x + size, y, -5, x, y + size, -5};
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(world);
    KtPrim *p = KiPrimitiveCreatePolygon(3, 1, &code, &value);
    EXPECT_NE(p, nullptr);
    return p;
  }
  void scene(std::vector<KtPrim *> top) {
    _pref *list = KiPrimitiveListCreate(static_cast<KtNat32>(top.size()), top.data());
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  }
  void set(KtNat32 id, _data v) { ASSERT_EQ(KiControlSet(id, &v), 0u); }
  // Clears the previous record but carries the interrupt answer over, since a test sets that
  // before calling run. A failed ASSERT here returns from run alone, not from the test.
  void run(KtStatus expected = 0) {
    const int interrupt = g_rec.interrupt_answer;
    g_rec = Recorder{};
    g_rec.interrupt_answer = interrupt;
    ASSERT_EQ(KiExecute(KI_PROCESS_WIREFRAME), expected);
  }
};

TEST_F(WireframeTest, DepthZeroDrawsTheSceneBoxOnlyWithBounds) {
  prims.push_back(triangle(1, 1));
  prims.push_back(triangle(4, 4));
  scene({prims[0], prims[1]});
  set(KI_CONTROL_WIREFRAME_DEPTH, ki::data_int32(0));
  set(KI_CONTROL_WIREFRAME_BOUNDS, ki::data_bool(1));
  run();
  EXPECT_EQ(g_rec.calls.front(), "type 1");
  EXPECT_EQ(g_rec.calls[1], "begin 0 7 0 7");
  EXPECT_EQ(g_rec.calls.back(), "end");
  // A box has 12 edges, but three meet at each of its 8 corners, so one unbroken path must retrace
  // at least 3 of them: 12 + 3 = 15 segments.
  ASSERT_EQ(g_rec.segments.size(), 15u) << "one path of 16 corners";
  EXPECT_EQ(std::count(g_rec.calls.begin(), g_rec.calls.end(), "prim-begin"), 1) << "drawn as one strip";
  // The box spans the scene: x from 1 to 6 world units, 1/8 to 6/8 of the screen.
  float lo = 1, hi = 0;
  // Looking at the first end of each segment is enough for the extremes, because the path visits
  // the box's corners more than once or passes on from them. The triangles span 1 to 3 and 4 to 6,
  // giving 0.125 and 0.75.
  for (const Segment &s : g_rec.segments) {
    lo = std::min(lo, s.a.x / s.a.w);
    hi = std::max(hi, s.a.x / s.a.w);
  }
  EXPECT_NEAR(lo, 1 / 8.0, 1e-5);
  EXPECT_NEAR(hi, 6 / 8.0, 1e-5);
  set(KI_CONTROL_WIREFRAME_BOUNDS, ki::data_bool(0));
  run();
  // Comparing the whole log shows that the image is still begun and ended when there is nothing to
  // draw.
  EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"type 1", "begin 0 7 0 7", "end"}));
}

TEST_F(WireframeTest, TheDepthDecidesHowFarCompositesAreExpanded) {
  prims.push_back(triangle(1, 1));
  prims.push_back(triangle(4, 4));
  _pref *members = KiPrimitiveListCreate(1, &prims[1]);
  KtPrim *group = KiPrimitiveCreateGroup(members);
  // Gives up the test's own reference to the list; the group is still expanded to its member in
  // the deeper cases below.
  KiPrimitiveReferenceDestroy(members, 0);
  ASSERT_NE(group, nullptr);
  prims.push_back(group);
  scene({prims[0], group});
  struct Case {
    KtInt32 depth;
    bool bounds;
    size_t segments;
  };
  // Depth 1 opens the scene list but not the group, which then counts as a box of 15 segments or
  // as nothing. Depth 2 opens the group as well, giving 3 + 3 lines.
  const Case cases[] = {
      {1, true, 3 + 15},  // the triangle, and a box for the group
      {1, false, 3},
      {2, true, 6},       // the group's triangle too
      {-1, true, 6},      // no limit
      {-1, false, 6},
  };
  for (const Case &k : cases) {
    set(KI_CONTROL_WIREFRAME_DEPTH, ki::data_int32(k.depth));
    set(KI_CONTROL_WIREFRAME_BOUNDS, ki::data_bool(k.bounds));
    run();
    EXPECT_EQ(g_rec.segments.size(), k.segments) << "depth " << k.depth << " bounds " << k.bounds;
  }
}

// A quad of two triangles with mesh edges whose shared diagonal is flagged hidden;
// with `polygon_edges` each polygon knows its edges too.
KtPrim *quad_with_hidden_diagonal(bool polygon_edges) {
  const float world[12] = {1, 1, -5, 6, 1, -5, 6, 6, -5, 1, 6, -5};
  // Both loops use corners 0 and 2, so the six triangle sides make five distinct edges, with 0-2
  // as the shared one.
  const KtNat32 loops[2] = {3, 3}, indices[6] = {0, 1, 2, 0, 2, 3};
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(world);
  KtPrim *mesh = KiPrimitiveCreateMesh(2, nullptr, loops, indices, 1, &code, &value);
  EXPECT_NE(mesh, nullptr);
  if (!mesh) return nullptr;
  // The order matters: without polygon_edges just the first entry is passed on, so the mesh gets
  // its edge list and nothing more.
  const KtNat32 edges[4] = {KI_PRIM_PROPERTY_EDGES, KI_POLY_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS,
                            KI_EDGE_PROPERTY_EDGES};
  EXPECT_EQ(KiPrimitiveSetContents(mesh, KiContentsUnion(mesh->contents, polygon_edges ? 4 : 1, edges)), 0u);
  EXPECT_TRUE(KiPrimitiveGetFlags(mesh) & KI_PRIM_FLAG_EDGES);
  _data v = ki::data_none();
  EXPECT_EQ(KiPrimitiveGetProperty(mesh, KI_PRIM_PROPERTY_EDGES, &v), 0u);
  // The property's value points to the stored edge pointer, hence the extra dereference; the flags
  // and next properties below are read the same way.
  KtEdge *first = *static_cast<KtEdge **>(v.value.ptr);
  int count = 0, hidden = 0;
  // The walk ends at a null pointer or on returning to the first edge, so it copes with a ring as
  // well as an open list.
  for (KtEdge *e = first; e;) {
    ++count;
    _data f = ki::data_none();
    KiEdgeGetProperty(mesh, e, KI_EDGE_PROPERTY_FLAGS, &f);
    KtNat32 flags = *static_cast<KtNat32 *>(f.value.ptr);
    if (flags & KI_EDGE_FLAG_SHARED) {
      // OR-ed into the flags just read, so the edge keeps its other bits when they are written
      // back.
      flags |= KI_WIREFRAME_EDGE_HIDDEN;
      _data nf = ki::data_ptr(&flags);
      EXPECT_EQ(KiEdgeSetProperty(mesh, e, KI_EDGE_PROPERTY_FLAGS, &nf), 0u);
      ++hidden;
    }
    _data n = ki::data_none();
    KiEdgeGetProperty(mesh, e, KI_EDGE_PROPERTY_NEXT, &n);
    e = *static_cast<KtEdge **>(n.value.ptr);
    if (e == first) break;
  }
  EXPECT_EQ(count, 5);
  EXPECT_EQ(hidden, 1);
  return mesh;
}

TEST_F(WireframeTest, HiddenEdgesAreDrawnOnlyWhenAskedFor) {
  struct Case {
    bool polygon_edges, show_hidden;
    size_t segments;
  };
  const Case cases[] = {
      {false, false, 4},  // the edge list without the diagonal
      {false, true, 5},
      {true, false, 4},   // each triangle's two outer edges
      {true, true, 11},   // both triangles whole, then every edge of the list
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "polygon edges " << k.polygon_edges << ", show hidden " << k.show_hidden);
    KtPrim *mesh = quad_with_hidden_diagonal(k.polygon_edges);
    ASSERT_NE(mesh, nullptr);
    scene({mesh});
    set(KI_CONTROL_WIREFRAME_SHOW_HIDDEN, ki::data_bool(k.show_hidden));
    run();
    EXPECT_EQ(g_rec.segments.size(), k.segments);
    // The mesh is not in prims, so each case takes it out of the scene and destroys it itself.
    KiPrimitiveListSet(nullptr);
    KiPrimitiveDestroy(mesh);
  }
}

TEST_F(WireframeTest, OnlyPartlyVisibleScenesTakeTheClippedPath) {
  struct Case {
    const char *what;
    float x, y, size;
    size_t segments;
    bool framed;
  };
  // The second triangle reaches x = 11, or 1.375 on the screen. Its base is cut at x = 8 and its
  // slanted side at (8, 5), while the upright side at x = 5 stays whole, so three lines remain.
  // The third starts at x = 20, beyond the view.
  const Case cases[] = {
      {"inside", 2, 2, 3, 3, true},
      {"across the right edge", 5, 2, 6, 3, false},
      {"outside", 20, 2, 3, 0, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    KtPrim *p = triangle(k.x, k.y, k.size);
    scene({p});
    run();
    ASSERT_EQ(g_rec.segments.size(), k.segments);
    // Stays 0 when nothing is drawn; for the crossing triangle it must come out at 1, which shows
    // that lines reach the edge and do not stop short of it.
    float right = 0;
    for (const Segment &s : g_rec.segments) right = std::max({right, s.a.x / s.a.w, s.b.x / s.b.w});
    if (k.segments && !k.framed) {
      EXPECT_NEAR(right, 1.0f, 1e-5) << "the lines end at the edge";
      // The view's path ends a strip whose last point it did not clip.
      EXPECT_EQ(std::count(g_rec.calls.begin(), g_rec.calls.end(), "prim-begin"), 0);
      EXPECT_EQ(std::count(g_rec.calls.begin(), g_rec.calls.end(), "prim-end"), 1);
    }
    for (const Segment &s : g_rec.segments) {
      EXPECT_EQ(s.framed, k.framed);
      for (const KtHPoint &h : {s.a, s.b}) {
        EXPECT_GE(h.x / h.w, -1e-6f);
        EXPECT_LE(h.x / h.w, 1 + 1e-6f) << "clipped to the view";
      }
    }
    KiPrimitiveListSet(nullptr);
    KiPrimitiveDestroy(p);
  }
}

TEST_F(WireframeTest, AnInterruptStopsTheDrawingButEndsTheImage) {
  prims.push_back(triangle(1, 1));
  scene({prims[0]});
  // Set before run, which preserves it, so the very first interrupt check already answers 1.
  g_rec.interrupt_answer = 1;
  run(KI_STATUS_INTERRUPTED);
  // No line may get through, yet the end call must still close the image that was begun.
  EXPECT_TRUE(g_rec.segments.empty());
  EXPECT_EQ(g_rec.calls.back(), "end");
}

TEST_F(WireframeTest, TheSettingsHaveTheirDefaultsAndOnlyTheirIds) {
  _data v = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_WIREFRAME_DEPTH, &v), 0u);
  // The type is checked before the union member is read, since the member is meaningful for that
  // type alone.
  EXPECT_EQ(v.type, static_cast<KtType>(KI_TYPE_INT32));
  EXPECT_EQ(v.value.int32, -1);
  for (KtNat32 id : {KI_CONTROL_WIREFRAME_BOUNDS, KI_CONTROL_WIREFRAME_SHOW_HIDDEN}) {
    ASSERT_EQ(KiControlGet(id, &v), 0u);
    EXPECT_EQ(v.type, static_cast<KtType>(KI_TYPE_BOOLEAN));
    EXPECT_EQ(v.value.boolean, 0u);
  }
  // One past the last of the three control ids; the process id on the next line is likewise one
  // past the module's single process.
  EXPECT_EQ(KiControlGet(0xA0004u, &v), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiExecute(0xA0002u), KI_STATUS_BAD_ARG);
  _data a = ki::data_none();
  ASSERT_EQ(KiEntryWireframe(KI_QUERY_NAME, &a), 0u);
  EXPECT_STREQ(a.value.string, "kirenwir");
  // The query succeeds with a null answer: the module offers no call-back function.
  ASSERT_EQ(KiEntryWireframe(KI_QUERY_CALLBACK, &a), 0u);
  EXPECT_EQ(a.type, static_cast<KtType>(KI_TYPE_NULL));
  ASSERT_EQ(KiEntryWireframe(KI_QUERY_BUILD_TIME, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x45678280u);
}

}  // namespace
