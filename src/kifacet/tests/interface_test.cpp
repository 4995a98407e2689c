// Faceting surface primitives through the faceter's call-back: the facets of a
// square, a cylinder and a sphere, what is refused, what lies outside the view, an
// interrupt before faceting, memory running out inside a face, and the properties
// that keep refinements, facets and generator lines.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "facet_test.h"
#include "ki_diag_capture.h"
#include "ki_fault.hpp"

namespace {

using namespace facettest;

constexpr double kPi = 3.14159265358979323846;

using CreateFn = KtStatus (*)(KtPrim *, KtContents *);

struct Faceting : ::testing::Test {
  Kernel kernel;
  std::vector<KtPrim *> made;
  std::vector<KtFacetRefinement *> refinements;
  void SetUp() override { ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u); }
  void TearDown() override {
    for (KtPrim *p : made) KiPrimitiveDestroy(p);
    for (KtFacetRefinement *r : refinements) KiFacetRefinementDestroy(r);
  }
  KtPrim *keep(KtPrim *p) {
    if (p) made.push_back(p);
    return p;
  }
  KtFacetRefinement *refinement(KtFacetRefinement *r) {
    refinements.push_back(r);
    return r;
  }
  // Through the call-back table, as other modules reach it.
  KtStatus facet(KtPrim *p) {
    auto create = reinterpret_cast<CreateFn>(KiCallBackGet(KI_CB_FACET_CREATE_FACETS));
    return create ? create(p, nullptr) : KI_STATUS_FAIL;
  }
};

TEST_F(Faceting, ASquareIsCoveredByCounterClockwiseFacets) {
  KtPrim *s = keep(square(2));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, refinement(chordal(0.01, 3))), 0u);
  ASSERT_EQ(facet(s), 0u);
  KtPrim *mesh = facets_of(s);
  ASSERT_NE(mesh, nullptr);
  EXPECT_NE(KiPrimitiveGetFlags(mesh) & KI_FACET_PRIM_OWNED, 0u) << "the surface owns its facets";
  const auto ps = polygons(mesh);
  ASSERT_FALSE(ps.empty());
  for (const Polygon &p : ps) {
    EXPECT_GE(p.points.size(), 3u);
    EXPECT_GT(vector_area(p)[2], 0) << "counter-clockwise seen from +z";
  }
  EXPECT_NEAR(area(ps), 4.0, 1e-9);
  // Only the square's outline is open.
  for (const auto &[a, b] : open_edges(ps)) {
    const bool on_side = (a[0] == b[0] && (a[0] == 0 || a[0] == 2)) || (a[1] == b[1] && (a[1] == 0 || a[1] == 2));
    EXPECT_TRUE(on_side) << a[0] << "," << a[1] << " - " << b[0] << "," << b[1];
  }
}

TEST_F(Faceting, ClosedSurfacesAreWatertightAndTheirAreaWithinTheChordError) {
  const double chord = 1e-3;
  const struct {
    const char *name;
    KtPrim *(*make)();
    double area;
    bool poles;
  } rows[] = {{"cylinder", [] { return cylinder(1, 2); }, 2 * kPi * 1 * 2, false},
              {"sphere", [] { return sphere(1); }, 4 * kPi, true}};
  for (const auto &r : rows) {
    KtPrim *s = keep(r.make());
    ASSERT_NE(s, nullptr) << r.name;
    ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, refinement(chordal(chord))), 0u);
    ASSERT_EQ(facet(s), 0u) << r.name;
    const auto ps = polygons(facets_of(s));
    ASSERT_FALSE(ps.empty()) << r.name;
    // Chords lie inside a convex surface: the area falls short by at most about
    // the share of the chord error, never exceeds the surface's.
    const double a = area(ps);
    EXPECT_LE(a, r.area * (1 + 1e-9)) << r.name;
    EXPECT_GE(a, r.area * (1 - 4 * chord)) << r.name;
    for (const auto &[p, q] : open_edges(ps)) {
      if (r.poles) {
        ADD_FAILURE() << r.name << ": an open edge off the poles " << p[0] << "," << p[1] << "," << p[2];
      } else {
        EXPECT_TRUE(std::fabs(p[2] - q[2]) < 1e-6 && (std::fabs(p[2]) < 1e-6 || std::fabs(p[2] - 2) < 1e-6))
            << r.name << ": only the rims are open, not the seam " << p[0] << "," << p[1] << "," << p[2];
      }
    }
  }
}

TEST_F(Faceting, WhatIsNotASurfaceIsRefused) {
  KtPrim *poly = keep(KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON));
  ASSERT_NE(poly, nullptr);
  for (KtPrim *p : {static_cast<KtPrim *>(nullptr), poly}) {
    EXPECT_EQ(KiPrimitiveCreateFacets(p, nullptr), KI_STATUS_BAD_ARG);
    EXPECT_EQ(KiPrimitiveDestroyFacets(p), KI_STATUS_BAD_ARG);
    EXPECT_EQ(KiPrimitiveCreateGenerators(p, nullptr), KI_STATUS_BAD_ARG);
    EXPECT_EQ(KiPrimitiveDestroyGenerators(p), KI_STATUS_BAD_ARG);
    EXPECT_EQ(KiPrimitiveDetachFacets(p), nullptr);
    EXPECT_EQ(KiPrimitiveDetachGenerators(p), nullptr);
    EXPECT_EQ(KiPrimitiveGetFacetRefinement(p), nullptr);
    EXPECT_EQ(KiPrimitiveSetFacetRefinement(p, nullptr), KI_STATUS_BAD_ARG);
  }
  EXPECT_EQ(KiFaceEdgeGetVertices(nullptr), nullptr);
}

TEST_F(Faceting, DetachedFacetsBelongToTheCallerAndDestroyedOnesAreGone) {
  KtPrim *s = keep(square());
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, refinement(chordal(0.01, 2))), 0u);
  ASSERT_EQ(facet(s), 0u);
  KtPrim *mesh = KiPrimitiveDetachFacets(s);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(facets_of(s), nullptr);
  EXPECT_EQ(KiPrimitiveGetFlags(mesh) & KI_FACET_PRIM_OWNED, 0u) << "no longer the surface's";
  EXPECT_EQ(KiPrimitiveDetachFacets(s), nullptr) << "nothing left to detach";
  EXPECT_EQ(KiPrimitiveDestroy(mesh), 0u);
  ASSERT_EQ(facet(s), 0u);
  ASSERT_NE(facets_of(s), nullptr);
  EXPECT_EQ(KiPrimitiveDestroyFacets(s), 0u);
  EXPECT_EQ(facets_of(s), nullptr);
  // Faceting again replaces the facets; destroying the surface takes them along
  // (the leak check of the sanitizer build sees the rest).
  ASSERT_EQ(facet(s), 0u);
  ASSERT_EQ(facet(s), 0u);
  EXPECT_NE(facets_of(s), nullptr);
}

TEST_F(Faceting, CopiesShareTheRefinementButNotTheFacets) {
  KtPrim *s = keep(square());
  KtFacetRefinement *r = refinement(chordal(0.01, 2));
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, r), 0u);
  const KtNat32 held = r->refs;
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, r), 0u);
  EXPECT_EQ(r->refs, held) << "setting it again keeps the count";
  ASSERT_EQ(facet(s), 0u);
  KtPrim *copy = keep(KiPrimitiveCopy(s, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiPrimitiveGetFacetRefinement(copy), r);
  EXPECT_EQ(r->refs, held + 1);
  EXPECT_EQ(facets_of(copy), nullptr) << "facets are not copied";
  EXPECT_NE(facets_of(s), nullptr);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(copy, nullptr), 0u);
  EXPECT_EQ(r->refs, held);
  EXPECT_EQ(KiPrimitiveGetFacetRefinement(copy), nullptr);
}

// A group holding a surface and a group of two surfaces and a polygon.
TEST_F(Faceting, AGroupOfGroupsGivesEverySurfaceOneReference) {
  KtPrim *a = keep(square()), *b = keep(square()), *c = keep(square());
  KtPrim *poly = keep(KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON));
  auto group_of = [&](std::initializer_list<KtPrim *> members) {
    KtPrim *g = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_GROUP), KI_PRIM_TYPE_GROUP);
    _pref *ring = nullptr;
    for (KtPrim *m : members) ring = KiPrimitiveReferenceAppend(ring, KiPrimitiveReferenceCreate(m));
    _data v = ki::data_ptr(&ring);
    EXPECT_EQ(KiPrimitiveSetProperty(g, KI_PRIM_PROPERTY_PREFS, &v), 0u);
    return g;
  };
  KtPrim *inner = group_of({b, poly, c});
  KtPrim *outer = group_of({a, inner});
  KtFacetRefinement *r = refinement(chordal(0.01));
  const KtNat32 before = r->refs;
  EXPECT_EQ(KiPrimitiveSetFacetRefinement(outer, r), 0u);
  for (KtPrim *s : {a, b, c}) EXPECT_EQ(KiPrimitiveGetFacetRefinement(s), r);
  EXPECT_EQ(r->refs, before + 3);
  EXPECT_EQ(KiPrimitiveSetFacetRefinement(outer, nullptr), 0u);
  EXPECT_EQ(r->refs, before);
  // The groups only refer to their members.
  for (KtPrim *g : {outer, inner}) {
    _pref *ring = prim_value<_pref *>(g, KI_PRIM_PROPERTY_PREFS);
    KiPrimitiveReferenceDestroy(ring, 0);
    _pref *none = nullptr;
    _data v = ki::data_ptr(&none);
    KiPrimitiveSetProperty(g, KI_PRIM_PROPERTY_PREFS, &v);
    KiPrimitiveDestroy(g);
  }
}

// The parameter box of the vertices' parametric coordinates.
std::array<double, 4> uv_box(KtPrim *mesh) {
  std::array<double, 4> box = {1e9, -1e9, 1e9, -1e9};
  for (const Polygon &p : polygons(mesh))
    for (KtVert *v : p.vertices) {
      _data d = ki::data_none();
      if (KiVertexGetProperty(mesh, v, KI_VERT_PROPERTY_PARAMETRICCOORDS, &d) != 0 || !d.value.ptr) continue;
      const auto *uv = static_cast<const KtFloat *>(d.value.ptr);
      box = {std::min(box[0], double(uv[0])), std::max(box[1], double(uv[0])), std::min(box[2], double(uv[1])),
             std::max(box[3], double(uv[1]))};
    }
  return box;
}

// The surface's window bounds what is faceted; the primitive's own window is the
// range its parametric coordinates are mapped onto.
TEST_F(Faceting, TheSurfaceWindowBoundsTheFacetsAndTheOwnWindowMapsTheirCoordinates) {
  KtPrim *s = keep(square(4));
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, refinement(chordal(0.01, 2))), 0u);
  const KtDouble window[4] = {0, 0.5, 0, 0.25};
  _data v = ki::data_ptr(window);
  ASSERT_EQ(KiPrimitiveSetProperty(s, KI_SURF_PROPERTY_UV_BOUND, &v), 0u);
  const KtNat32 uv_code = KI_VERT_PROPERTY_PARAMETRICCOORDS;
  KtContents *contents = KiContentsUnion(KiContentsGetDefault(), 1, &uv_code);
  ASSERT_EQ(KiPrimitiveCreateFacets(s, contents), 0u);
  EXPECT_NEAR(area(polygons(facets_of(s))), 16 * 0.5 * 0.25, 1e-6);
  auto box = uv_box(facets_of(s));
  EXPECT_NEAR(box[0], 0, 1e-6);
  EXPECT_NEAR(box[1], 0.5, 1e-6);
  EXPECT_NEAR(box[3], 0.25, 1e-6) << "without its own window: the surface's coordinates";
  const KtDouble own[4] = {0.5, 1, 0, 1};
  v = ki::data_ptr(own);
  ASSERT_EQ(KiPrimitiveSetProperty(s, KI_FACET_PROPERTY_UV_BOUND, &v), 0u);
  ASSERT_EQ(KiPrimitiveCreateFacets(s, contents), 0u);
  EXPECT_NEAR(area(polygons(facets_of(s))), 16 * 0.5 * 0.25, 1e-6);
  box = uv_box(facets_of(s));
  EXPECT_NEAR(box[0], 0.5, 1e-6);
  EXPECT_NEAR(box[1], 1, 1e-6);
  EXPECT_NEAR(box[2], 0, 1e-6);
  EXPECT_NEAR(box[3], 1, 1e-6);
}

TEST_F(Faceting, TheFacetPropertiesAreDeclaredUnderTheirCodes) {
  const struct {
    KtNat32 code;
    const char *name;
  } rows[] = {{285, "facet_ref"}, {286, "facets"}, {287, "generators"}, {288, "nu"}, {289, "nv"}, {290, "uv_bound"}};
  for (const auto &r : rows) {
    const char *name = nullptr;
    KtType type = 0;
    KtNat32 count = 0, size = 0;
    ASSERT_EQ(KiPropertyEnquire(r.code, &name, &type, &count, &size), 0u) << r.code;
    ASSERT_NE(name, nullptr);
    EXPECT_NE(std::strstr(name, r.name), nullptr) << name;
  }
  KtPrim *s = keep(square());
  EXPECT_EQ(prim_value<KtNat32>(s, KI_FACET_PROPERTY_NU), 2u);
  EXPECT_EQ(prim_value<KtNat32>(s, KI_FACET_PROPERTY_NV), 2u);
  _data v = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(s, KI_FACET_PROPERTY_UV_BOUND, &v), 0u);
  const auto *w = static_cast<const KtDouble *>(v.value.ptr);
  EXPECT_TRUE(w[0] == 0 && w[1] == -1 && w[2] == 0 && w[3] == -1) << "no window";
}

}  // namespace

/* ---- failures ------------------------------------------------------------------------------------------------- */

namespace {

using namespace facettest;

KtStatus g_interrupt_answer = 0;
KtStatus interrupt_check(void *) { return g_interrupt_answer; }

// A kernel with a driver whose interrupt check answers what the test says.
struct WithDriver {
  kitest::FakeModule &driver = make();
  Kernel kernel{driver.entry()};
  static kitest::FakeModule &make() {
    kitest::FakeModule &d = kitest::make_fake(26, "kidriver");
    d.callbacks[0x1A001Au] = ki::as_func(interrupt_check);
    return d;
  }
};

KtFacetRefinement *view_dependent_only() {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  criterion(r, KI_FACET_CRITERION_ASPECT_RATIO, 0);
  criterion(r, KI_FACET_CRITERION_FLATNESS, 0.5);
  level(r, KI_FACET_CRITERION_MAX_LEVEL, 4);
  return r;
}

// A square the current view does not see (big enough for the faceter's relative
// tolerances to tell its corners apart).
KtPrim *unseen_square() {
  for (double at : {1e3, -1e3, 1e4, -1e4}) {
    const double e = std::fabs(at) / 4;
    const KtDouble p[12] = {at, at, at, at + e, at, at, at, at + e, at, at + e, at + e, at};
    KtPrim *s = KiPrimitiveCreateBiLinearPatch(0, p);
    KtFacetView view{};
    KsFacetViewInit(&view, nullptr, nullptr);
    KtFloat b[6] = {0, -1, 0, -1, 0, -1};
    KiPrimitiveUpdateSurface(s);
    KiPrimitiveGetBounds(s, b);
    if (KsClassifyBound(&view, b) == kFvOutside) return s;
    KiPrimitiveDestroy(s);
  }
  return nullptr;
}

// With view-independent criteria made available (the view-dependent switch off)
// faceting goes on outside the view; without them the facets go.
TEST(FacetFailures, OutsideTheViewOnlyViewIndependentCriteriaGoOn) {
  Kernel kernel;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  KtPrim *s = unseen_square();
  ASSERT_NE(s, nullptr) << "no square outside the view";
  KtFacetRefinement *r = view_dependent_only();
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, r), 0u);
  _data off = ki::data_bool(0), on = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CTL_FACET_VIEW_DEPENDENT, &off), 0u);
  ASSERT_EQ(KiPrimitiveCreateFacets(s, nullptr), 0u);
  EXPECT_NE(facets_of(s), nullptr) << "faceted by the view-independent criteria";
  ASSERT_EQ(KiControlSet(KI_CTL_FACET_VIEW_DEPENDENT, &on), 0u);
  {
    kitest::DiagnosticCapture diagnostics;
    EXPECT_EQ(KiPrimitiveCreateFacets(s, nullptr), 0u) << "the default mask keeps it quiet";
    EXPECT_EQ(facets_of(s), nullptr) << "the old facets are gone";
    EXPECT_FALSE(diagnostics.has(855));
  }
  _data mask = ki::data_bits(0x182);
  ASSERT_EQ(KiControlSet(KI_CTL_FACET_FAILURE_MASK, &mask), 0u);
  {
    kitest::DiagnosticCapture diagnostics;
    EXPECT_EQ(KiPrimitiveCreateFacets(s, nullptr), KI_STATUS_BAD_ARG);
    EXPECT_TRUE(diagnostics.has(855));
    EXPECT_EQ(KiPrimitiveCreateGenerators(s, nullptr), KI_STATUS_BAD_ARG);
    EXPECT_EQ(generators_of(s), nullptr);
  }
  KiPrimitiveDestroy(s);
  KiFacetRefinementDestroy(r);
}

// A renderer's workers put the view-dependent switch back from their own threads
// while other threads facet; the switch is one shared word, read and written whole
// (the thread checker sees a plain word here as a race).
TEST(FacetFailures, TheViewDependentSwitchIsSetWhileAnotherThreadFacets) {
  Kernel kernel;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  KtPrim *s = unseen_square();
  ASSERT_NE(s, nullptr) << "no square outside the view";
  KtFacetRefinement *r = view_dependent_only();
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, r), 0u);
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  std::thread setter([&] {
    for (int i = 0; !done.load(); ++i) {
      _data value = ki::data_bool(i % 2);
      if (KiControlSet(KI_CTL_FACET_VIEW_DEPENDENT, &value) != 0) refused.fetch_add(1);
    }
  });
  for (int i = 0; i < 200; ++i) EXPECT_EQ(KiPrimitiveCreateFacets(s, nullptr), 0u);
  done.store(true);
  setter.join();
  EXPECT_EQ(refused.load(), 0);
  _data on = ki::data_bool(1), now = ki::data_none();
  ASSERT_EQ(KiControlSet(KI_CTL_FACET_VIEW_DEPENDENT, &on), 0u);
  ASSERT_EQ(KiControlGet(KI_CTL_FACET_VIEW_DEPENDENT, &now), 0u);
  EXPECT_TRUE(now.value.boolean) << "the last value set holds";
  KiPrimitiveDestroy(s);
  KiFacetRefinementDestroy(r);
}

TEST(FacetFailures, AnInterruptBeforeFacetingLeavesTheFacetsAlone) {
  WithDriver w;
  ASSERT_EQ(w.kernel.start_status & KI_STATUS_FAIL, 0u);
  KtPrim *s = square();
  KtFacetRefinement *r = chordal(0.01, 2);
  KiPrimitiveSetFacetRefinement(s, r);
  g_interrupt_answer = 0;
  ASSERT_EQ(KiPrimitiveCreateFacets(s, nullptr), 0u);
  KtPrim *before = facets_of(s);
  ASSERT_NE(before, nullptr);
  g_interrupt_answer = 0x40;
  EXPECT_EQ(KiPrimitiveCreateFacets(s, nullptr), 0x20000042u);
  EXPECT_EQ(facets_of(s), before) << "untouched";
  EXPECT_EQ(KiPrimitiveCreateGenerators(s, nullptr), 0x20000042u);
  EXPECT_EQ(generators_of(s), nullptr);
  // A mask without the interrupt bit lets faceting go on.
  _data mask = ki::data_bits(0x100);
  ASSERT_EQ(KiControlSet(KI_CTL_FACET_FAILURE_MASK, &mask), 0u);
  EXPECT_EQ(KiPrimitiveCreateFacets(s, nullptr), 0u);
  g_interrupt_answer = 0;
  KiPrimitiveDestroy(s);
  KiFacetRefinementDestroy(r);
}

// Every allocation from the nth on fails: the call answers the memory failure and
// keeps no facets, and the next call facets again.
TEST(FacetFailures, MemoryRunningOutInAFaceLeavesNoFacets) {
  Kernel kernel;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  KtPrim *s = cylinder(1, 1);
  KtFacetRefinement *r = chordal(0.05, 4);
  KiPrimitiveSetFacetRefinement(s, r);
  ASSERT_EQ(KiPrimitiveCreateFacets(s, nullptr), 0u);
  KiPrimitiveDestroyFacets(s);
  using ki::fault::Site;
  int failed_runs = 0;
  for (std::uint64_t n = 1; n < 4000; n += 37) {
    KtStatus st = 0;
    {
      ki::fault::Scope a(Site::allocate, n, true), f(Site::free_list, n, true);
      st = KiPrimitiveCreateFacets(s, nullptr);
      if (ki::fault::injected(Site::allocate) + ki::fault::injected(Site::free_list) == 0) break;
    }
    ++failed_runs;
    EXPECT_EQ(st, KI_STATUS_NO_MEMORY) << n;
    EXPECT_EQ(facets_of(s), nullptr) << n;
    ASSERT_EQ(KiPrimitiveCreateFacets(s, nullptr), 0u) << "after " << n;
    EXPECT_NE(facets_of(s), nullptr);
    KiPrimitiveDestroyFacets(s);
  }
  EXPECT_GT(failed_runs, 3);
  KiPrimitiveDestroy(s);
  KiFacetRefinementDestroy(r);
}

}  // namespace

/* ---- counting and storing ------------------------------------------------------------------------------------- */

namespace {

using namespace facettest;

TEST_F(Faceting, APolygonCountCountsThePolygonsOfMeshesAndPolygonPrimitivesOnly) {
  KtPrim *s = keep(square());
  KtFacetRefinement *r = refinement(chordal(0.01, 2));
  level(r, KI_FACET_CRITERION_MIN_LEVEL, 2);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, r), 0u);
  ASSERT_EQ(facet(s), 0u);
  KtPrim *mesh = keep(KiPrimitiveDetachFacets(s));
  ASSERT_NE(mesh, nullptr);
  const size_t polys = polygons(mesh).size();
  ASSERT_GT(polys, 1u);
  const struct {
    KtNat32 type;
    bool counted;
  } rows[] = {{KI_PRIM_TYPE_POLYGON, true}, {KI_PRIM_TYPE_MESH, true}, {KI_PRIM_TYPE_POLYGON_2, false},
              {KI_PRIM_TYPE_MESH_2, false}};
  const KtPrimFlag flags = KiPrimitiveGetFlags(mesh);
  for (const auto &r : rows) {
    KiPrimitiveSetFlags(mesh, (flags & ~KtPrimFlag{KI_PRIM_TYPE_MASK}) | r.type);
    _pref *ref = KiPrimitiveReferenceCreate(mesh);
    auto count = reinterpret_cast<KtNat32 (*)(_pref *)>(KiCallBackGet(KI_CB_FACET_REF_POLYGON_COUNT));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(ref), r.counted ? polys : 0u) << "type " << r.type;
    KiPrimitiveReferenceDestroy(ref, 0);
  }
  KiPrimitiveSetFlags(mesh, flags);
  EXPECT_EQ(KiPrimitiveRefPolygonCount(nullptr), 0u);
}

// Through an object stream in memory: the refinement goes and comes back (shared by
// the primitives that held it), the facets never do.
TEST_F(Faceting, TheRefinementIsStoredWithItsSurfaceAndTheFacetsAreNot) {
  KtPrim *s = keep(square());
  KtFacetRefinement *r = refinement(chordal(0.02, 3));
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, r), 0u);
  ASSERT_EQ(facet(s), 0u);
  KiSystemUpdate();  // the refinement's object type
  KtObjectStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  ASSERT_NE(out, nullptr);
  constexpr KtNat32 kPrimitiveValue = KI_DATA_OBJECT_REFERENCE | 0x20001u;
  ASSERT_EQ(KiDataObjectWrite(kPrimitiveValue, &s, out), 0u);
  auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(out));
  std::vector<unsigned char> bytes(p, p + KsStreamLength(out));
  KiStreamClose(out, 1);
  KtObjectStream *in = KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  ASSERT_NE(in, nullptr);
  KtPrim *back = nullptr;
  EXPECT_EQ(KiDataObjectRead(kPrimitiveValue, &back, in), 0u);
  keep(back);
  KiStreamClose(in, 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(facets_of(back), nullptr);
  KtFacetRefinement *got = KiPrimitiveGetFacetRefinement(back);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->surf_dev, r->surf_dev);
  EXPECT_EQ(got->max_level, r->max_level);
}

}  // namespace

/* ---- trimmed faces -------------------------------------------------------------------------------------------- */

namespace {

using namespace facettest;

// The unit square with a hole of radius r about (0.5, 0.5): the outline a linear
// B-spline, the hole the rational quadratic circle.
KtStatus trim_with_hole(KtPrim *s, double r) {
  std::vector<double> knots = {0, 0, 1, 2, 3, 4, 4};
  const std::vector<double> outer = {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1};
  std::vector<double> points = outer;
  for (const auto &c : circle(r)) points.insert(points.end(), {(0.5 + c[0]) * c[2], (0.5 - c[1]) * c[2], c[2]});
  knots.insert(knots.end(), circle_knots().begin(), circle_knots().end());
  const KtNat32 curves[2] = {1, 1}, point_counts[2] = {5, 9}, orders[2] = {2, 3};
  const KtDouble t0[2] = {0, 0}, t1[2] = {4, 1};
  return KiPrimitiveBSplineTrimming(s, 1, 2, curves, point_counts, orders, knots.data(), t0, t1, points.data());
}

// How many times a polygon in the z = 0 plane winds counter-clockwise about (x, y).
int winding(const Polygon &p, double x, double y) {
  int w = 0;
  for (size_t i = 0; i < p.points.size(); ++i) {
    const Point &a = p.points[i], &b = p.points[(i + 1) % p.points.size()];
    const double side = (b[0] - a[0]) * (y - a[1]) - (x - a[0]) * (b[1] - a[1]);
    if (a[1] <= y && b[1] > y && side > 0) ++w;
    if (a[1] > y && b[1] <= y && side < 0) --w;
  }
  return w;
}

TEST_F(Faceting, ASquareWithAHoleIsCoveredAroundTheHole) {
  const double r = 0.25, chord = 1e-3;
  KtPrim *s = keep(square());
  ASSERT_EQ(trim_with_hole(s, r), 0u);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, refinement(chordal(chord))), 0u);
  ASSERT_EQ(facet(s), 0u);
  const auto ps = polygons(facets_of(s));
  ASSERT_FALSE(ps.empty());
  // Chords cut into the hole's circle: the facets cover at most a sliver more.
  const double expected = 1 - M_PI * r * r;
  EXPECT_GE(area(ps), expected - 1e-9);
  EXPECT_LE(area(ps), expected + 2 * M_PI * r * chord);
  for (const Polygon &p : ps) EXPECT_GT(vector_area(p)[2], 0) << "counter-clockwise";
  // The facets may bridge round the hole in one polygon: count how often they wind about
  // points of a grid. Inside the hole none, elsewhere in the square exactly once.
  for (int i = 1; i < 40; ++i)
    for (int j = 1; j < 40; ++j) {
      const double x = i / 40.0, y = j / 40.0, d = std::hypot(x - 0.5, y - 0.5);
      if (std::abs(d - r) < 2 * chord) continue;
      int turns = 0;
      for (const Polygon &p : ps) turns += winding(p, x, y);
      EXPECT_EQ(turns, d < r ? 0 : 1) << "at " << x << ", " << y;
    }
}

// With edge data retained the face keeps its loops; destroying the surface gives them
// back even while a copy still holds the face (and the leak check sees the rest).
TEST_F(Faceting, DestroyingASurfaceGivesBackItsFacesRetainedLoops) {
  KtPrim *s = square();
  ASSERT_EQ(trim_with_hole(s, 0.25), 0u);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, refinement(chordal(1e-2))), 0u);
  ASSERT_EQ(KsSetRetainDataForEdgeSharing(1), 0u);
  const KtStatus faceted = facet(s);
  EXPECT_EQ(KsSetRetainDataForEdgeSharing(0), 0u);
  ASSERT_EQ(faceted, 0u);
  auto *face = reinterpret_cast<KtSfFace *>(prim_value<KtPrimFace *>(s, KI_SURF_PROPERTY_FACE_LOOP));
  ASSERT_NE(face, nullptr);
  EXPECT_NE(face->reserved, nullptr) << "the loops are retained";
  KtPrim *copy = keep(KiPrimitiveCopy(s, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(s), 0u);
  EXPECT_EQ(face->reserved, nullptr) << "the loops went with the surface's facets";
}

}  // namespace

namespace {

// A code of the faceter's held under another name: the faceter does not start (and
// it does when the other module's properties leave its codes free).
TEST(FacetProperties, AStartFailsWhenACodeIsTakenUnderAnotherName) {
  for (const bool conflict : {false, true}) {
    kitest::KernelUp up;
    kitest::FakeModule &intruder = kitest::make_fake(200, "intruder");
    intruder.on_initialise = [conflict] {
      KiPrimitiveDeclareProperty(conflict ? "intruder:facets:286" : "intruder:other:300", KI_TYPE_POINTER, 1);
      return KtStatus{0};
    };
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(intruder.entry());
    KiInstallModule(KiEntryFaceter);
    KiSystemStart();
    const char *name = nullptr;
    KtType type = 0;
    KtNat32 count = 0, size = 0;
    ASSERT_EQ(KiPropertyEnquire(286, &name, &type, &count, &size), 0u);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::strstr(name, "intruder") != nullptr, conflict) << name;
    EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_FACETER, 0) == 0, !conflict) << "conflict " << conflict;
  }
}

}  // namespace

namespace {

// A torus of radii R and r about z, closed in u and v.
KtPrim *torus(double R, double r) {
  static const double c[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  std::vector<double> points;
  for (int j = 0; j < 9; ++j) {
    const double wv = (j % 2) ? kHalfRoot2 : 1.0;
    const double rho = R + r * c[j][0], z = r * c[j][1];
    for (int i = 0; i < 9; ++i) {
      const double w = wv * ((i % 2) ? kHalfRoot2 : 1.0);
      points.insert(points.end(), {rho * c[i][0] * w, rho * c[i][1] * w, z * w, w});
    }
  }
  const double *k = circle_knots().data();
  return KiPrimitiveCreateBSplinePatch(1, 9, 3, k, 0, 1, 9, 3, k, 0, 1, points.data());
}

// The angle the nine-point rational circle has reached at t in [0, 1], and its rate.
double circle_angle(double t) {
  const int k = std::min(static_cast<int>(t * 4), 3);
  const double s = t * 4 - k;
  const double x = (1 - s) * (1 - s) + 2 * s * (1 - s) * kHalfRoot2, y = 2 * s * (1 - s) * kHalfRoot2 + s * s;
  return k * kPi / 2 + std::atan2(y, x);
}
double circle_rate(double t) {
  const double h = 1e-6, a = std::max(t - h, 0.0), b = std::min(t + h, 1.0);
  return (circle_angle(b) - circle_angle(a)) / (b - a);
}

// The area of the torus outside the parameter disc of radius hole about the middle of
// its square: the whole torus less the disc's area element summed in polar steps.
double trimmed_torus_area(double R, double r, double hole) {
  const int n = 200;
  double disc = 0;
  for (int i = 0; i < n; ++i) {
    const double rho = (i + 0.5) / n * hole;
    for (int j = 0; j < n; ++j) {
      const double a = (j + 0.5) / n * 2 * kPi, u = 0.5 + rho * std::cos(a), v = 0.5 + rho * std::sin(a);
      disc += r * (R + r * std::cos(circle_angle(v))) * circle_rate(u) * circle_rate(v) * rho;
    }
  }
  return 4 * kPi * kPi * R * r - disc * (hole / n) * (2 * kPi / n);
}

// The built-in refinement leaves the quads outside the view coarse, and splits the
// cells of a surface closed both ways two or three ways; none of the region may be
// lost. The built-in refinement has no bound on chords in space, so the trimmed face
// may fall short of its area by no more than the whole torus does under it; a chordal
// refinement bounds the shortfall.
TEST_F(Faceting, ATrimmedTorusKeepsItsAreaWithinTheChordError) {
  const double R = 1, r = 0.35, hole = 0.2, chord = 1e-3;
  const double whole = 4 * kPi * kPi * R * r, trimmed = trimmed_torus_area(R, r, hole);
  KtPrim *plain = keep(torus(R, r));
  ASSERT_EQ(facet(plain), 0u);
  const double builtin_share = area(polygons(facets_of(plain))) / whole;
  const struct {
    const char *name;
    double chord;  // 0: the built-in refinement
    double share;  // the least share of the area the facets keep
  } rows[] = {{"built-in", 0, builtin_share}, {"chordal", chord, 1 - 4 * chord}};
  for (const auto &row : rows) {
    KtPrim *s = keep(torus(R, r));
    ASSERT_EQ(trim_with_hole(s, hole), 0u) << row.name;
    if (row.chord > 0) {
      ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, refinement(chordal(row.chord))), 0u);
    }
    ASSERT_EQ(facet(s), 0u) << row.name;
    const auto ps = polygons(facets_of(s));
    ASSERT_FALSE(ps.empty()) << row.name;
    const double a = area(ps);
    EXPECT_GE(a, trimmed * row.share) << row.name;
    EXPECT_LE(a, trimmed * (1 + chord)) << row.name;
  }
}

// With KI_PICTURE_DIR set, the facets go into the named file there for a picture
// check: a facet a line, its corners' x y z.
void write_for_picture(const std::vector<Polygon> &ps, const char *name) {
  const char *dir = std::getenv("KI_PICTURE_DIR");
  if (!dir) return;
  FILE *f = std::fopen((std::string(dir) + "/" + name).c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (const Polygon &p : ps) {
    for (const Point &q : p.points) std::fprintf(f, "%.9g %.9g %.9g ", q[0], q[1], q[2]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}

// The built-in refinement leaves the quads outside the view alone while their
// neighbours inside it go several levels deeper, so one leaf's side can carry the
// vertices of neighbours finer by more than one level. The torus is closed both
// ways: every facet edge must be shared by two facets. The facets are written for
// the picture check (torus_facets.txt).
TEST_F(Faceting, TheTorusUnderTheBuiltInRefinementHasNoCrack) {
  KtPrim *s = keep(torus(1, 0.35));
  ASSERT_EQ(facet(s), 0u);
  const auto ps = polygons(facets_of(s));
  ASSERT_FALSE(ps.empty());
  const auto open = open_edges(ps);
  EXPECT_TRUE(open.empty()) << open.size() << " open edges, the first from " << open[0].first[0] << ","
                            << open[0].first[1] << "," << open[0].first[2];
  write_for_picture(ps, "torus_facets.txt");
}

// The parameter (u, v) of a point on the torus of radii R and r: each angle taken
// back through the nine-point circle, which is monotone in t.
std::array<double, 2> torus_parameter(const Point &p, double R) {
  auto parameter = [](double angle) {
    if (angle < 0) angle += 2 * kPi;
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) (circle_angle((lo + hi) / 2) < angle ? lo : hi) = (lo + hi) / 2;
    return (lo + hi) / 2;
  };
  const double rho = std::hypot(p[0], p[1]);
  return {parameter(std::atan2(p[1], p[0])), parameter(std::atan2(p[2], rho - R))};
}

// The trimmed torus's square less the hole meets itself where u = 0 meets u = 1 and
// v = 0 meets v = 1: along the seams the pieces of the square's opposite sides must
// take the same points, however differently the view refines the quads at either end.
// Only the hole's edges may be used once. The facets of the last view are written for
// the picture check (trimmed_torus_facets.txt).
TEST_F(Faceting, TheTrimmedTorusUnderTheBuiltInRefinementHasNoCrackOffItsHole) {
  const double R = 1, r = 0.35, hole = 0.2;
  // The hole's edges are chords of its circle, cut where they cross the quad tree.
  auto on_hole = [&](const Point &p) {
    const auto uv = torus_parameter(p, R);
    const double d = std::hypot(uv[0] - 0.5, uv[1] - 0.5);
    return d > hole - 0.01 && d < hole + 1e-6;
  };
  const struct {
    const char *name;
    bool set;    // else the start-up view, which sees part of the torus
    KtPoint eye; // looking at the origin
  } views[] = {{"start-up view", false, {}},
               {"the whole torus from aside", true, {1, -8, 5}},
               {"the whole torus from above", true, {0, 0, 12}}};
  std::vector<Polygon> ps;
  for (const auto &view : views) {
    SCOPED_TRACE(view.name);
    if (view.set) {
      const KtPoint to = {0, 0, 0};
      const KtVector up = {0, 1, 0};
      ASSERT_EQ(KiViewSetPinhole(nullptr, &view.eye, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
    }
    KtPrim *s = keep(torus(R, r));
    ASSERT_EQ(trim_with_hole(s, hole), 0u);
    ASSERT_EQ(facet(s), 0u);
    ps = polygons(facets_of(s));
    ASSERT_FALSE(ps.empty());
    size_t hole_edges = 0;
    std::vector<std::pair<Point, Point>> cracks;
    for (const auto &e : open_edges(ps)) {
      if (on_hole(e.first) && on_hole(e.second)) ++hole_edges;
      else cracks.push_back(e);
    }
    EXPECT_GT(hole_edges, 8u) << "the hole is open";
    EXPECT_TRUE(cracks.empty()) << cracks.size() << " facet edges used once off the hole, the first from "
                                << cracks[0].first[0] << "," << cracks[0].first[1] << "," << cracks[0].first[2] << " to "
                                << cracks[0].second[0] << "," << cracks[0].second[1] << "," << cracks[0].second[2];
  }
  write_for_picture(ps, "trimmed_torus_facets.txt");
}

}  // namespace

namespace {

using namespace facettest;

// How many distinct vertices of a sphere about the origin its viewing rays graze: the
// cosine between the ray and the normal there is below `near`; of those `only`
// accepts, when given.
int grazing(const std::vector<Polygon> &ps, const KtFloat *eye, double near, bool (*only)(const Point &) = nullptr) {
  std::vector<Point> seen;
  for (const Polygon &p : ps)
    for (const Point &q : p.points) {
      if (only && !only(q)) continue;
      const Point ray = {q[0] - eye[0], q[1] - eye[1], q[2] - eye[2]};
      const double len = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
      const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
      const double c = std::fabs(ray[0] * q[0] + ray[1] * q[1] + ray[2] * q[2]) / (len * n);
      if (c >= near || std::find(seen.begin(), seen.end(), q) != seen.end()) continue;
      seen.push_back(q);
    }
  return static_cast<int>(seen.size());
}

// Asked for, the refinement puts facet vertices on the silhouette of a sphere seen from
// the current view, trimmed or not; the facets still cover the sphere without cracks.
TEST_F(Faceting, SilhouetteRefinementPutsVerticesOnTheSilhouette) {
  KtFacetView view{};
  ASSERT_EQ(KsFacetViewInit(&view, nullptr, nullptr), 0u);
  const KtFloat eye[3] = {view.eye[0], view.eye[1], view.eye[2]};
  KsFacetViewClean(&view);
  const double radius = 0.25;
  ASSERT_GT(std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]), 2 * radius) << "the eye is outside";
  for (bool trim : {false, true}) {
    int counts[2] = {0, 0}, on_seam[2] = {0, 0};
    size_t open[2] = {0, 0};
    for (bool silhouettes : {false, true}) {
      KtPrim *s = keep(sphere(radius));
      if (trim) {
        ASSERT_EQ(trim_with_hole(s, 0.05), 0u);
      }
      KtFacetRefinement *r = refinement(chordal(0.005, 6));
      if (silhouettes) {
        _data flags = ki::data_bits(KI_FACET_USER_FLAG_SILHOUETTES);
        ASSERT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_USER_FLAGS, &flags), 0u);
      }
      ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, r), 0u);
      ASSERT_EQ(facet(s), 0u);
      const auto ps = polygons(facets_of(s));
      ASSERT_FALSE(ps.empty());
      EXPECT_GE(area(ps), 4 * kPi * radius * radius * (trim ? 0.9 : 0.95)) << "trimmed " << trim << ", silhouettes " << silhouettes;
      counts[silhouettes] = grazing(ps, eye, 1e-4);
      // The seam is the meridian at u = 0, where y = 0 and x > 0.
      on_seam[silhouettes] = grazing(ps, eye, 2, [](const Point &q) { return std::fabs(q[1]) < 1e-9 && q[0] > 0; });
      open[silhouettes] = open_edges(ps).size();
    }
    // A trimmed face's outline is a trimming loop: the seam along it gets its
    // silhouette points from the loop (on the chord between its neighbours).
    if (trim) {
      EXPECT_GT(on_seam[1], on_seam[0]) << "the trimming loops are split at the silhouette";
    }
    EXPECT_GE(counts[1], 8) << "trimmed " << trim << ": the silhouette holds vertices";
    EXPECT_GT(counts[1], counts[0]) << "trimmed " << trim;
    EXPECT_EQ(open[1], open[0]) << "trimmed " << trim << ": the split edges leave no cracks";
  }
}

}  // namespace

namespace {

using namespace facettest;

// Under the best quality the cove measures its segments by the surface's own mean
// derivative lengths where the surface can give them; otherwise, or when it cannot,
// in parameter units. The facets cover the trimmed face either way.
TEST_F(Faceting, TheBestQualityCovesInTheSurfacesOwnLengths) {
  const struct {
    const char *name;
    KtPrim *(*make)();
    KtEnum quality;
    bool measured;
  } rows[] = {{"sphere, best", [] { return sphere(1); }, 1, true},
              {"sphere, fast", [] { return sphere(1); }, 0, false},
              {"square, best (no measure)", [] { return square(2); }, 1, false}};
  const KtEnum quality = KsFacetGetQuality();
  for (const auto &row : rows) {
    KtPrim *s = keep(row.make());
    ASSERT_EQ(trim_with_hole(s, 0.1), 0u) << row.name;
    ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, refinement(chordal(1e-3))), 0u);
    ASSERT_EQ(KsFacetSetQuality(row.quality), 0u);
    FaCoveWork &cove = KsFacetGetContext()->cove_work;
    cove.u_scale = cove.v_scale = -1;
    ASSERT_EQ(facet(s), 0u) << row.name;
    EXPECT_FALSE(polygons(facets_of(s)).empty()) << row.name;
    if (row.measured) {
      // The sphere's mean derivative lengths: 2 pi r cos v in u, pi r in v, both over 1.
      EXPECT_GT(cove.u_scale, 1.5) << row.name;
      EXPECT_GT(cove.v_scale, 1.5) << row.name;
    } else {
      EXPECT_EQ(cove.u_scale, 1.0) << row.name;
      EXPECT_EQ(cove.v_scale, 1.0) << row.name;
    }
  }
  KsFacetSetQuality(quality);
}

}  // namespace

namespace {

using namespace facettest;

// The unit square less a 1,000-gon of radius r about (0.5, 0.5), trimmed with linear
// loops; tiled and coved by the fast and the best tiling. The facets cover the square
// less the polygon: the area agrees with the shoelace area of the two loops, no facet
// reaches into the hole, and every other point is covered once.
TEST_F(Faceting, ASquareLessAThousandGonIsTiledAndCovedExactly) {
  constexpr int kSides = 1000;
  const double r = 0.3, chord = 1e-3;
  std::vector<double> knots = {0, 0, 1, 2, 3, 4, 4};
  std::vector<double> points = {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1};
  double hole_area = 0;
  knots.push_back(0);
  for (int i = 0; i <= kSides; ++i) {
    knots.push_back(i);
    const double a = -2 * kPi * (i % kSides) / kSides;  // clockwise
    points.insert(points.end(), {0.5 + r * std::cos(a), 0.5 + r * std::sin(a), 1});
    if (i > 0) {
      const double *p = &points[points.size() - 6], *q = &points[points.size() - 3];
      hole_area += 0.5 * (p[0] * q[1] - q[0] * p[1]);
    }
  }
  knots.push_back(kSides);
  const KtNat32 curves[2] = {1, 1}, counts[2] = {5, kSides + 1}, orders[2] = {2, 2};
  const KtDouble t0[2] = {0, 0}, t1[2] = {4, kSides};
  const double expected = 1 - std::fabs(hole_area);
  const KtEnum quality = KsFacetGetQuality();
  for (KtEnum q : {KtEnum{0}, KtEnum{1}}) {
    KtPrim *s = keep(square());
    ASSERT_EQ(KiPrimitiveBSplineTrimming(s, 1, 2, curves, counts, orders, knots.data(), t0, t1, points.data()), 0u);
    ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, refinement(chordal(chord))), 0u);
    ASSERT_EQ(KsFacetSetQuality(q), 0u);
    ASSERT_EQ(facet(s), 0u) << "quality " << q;
    const auto ps = polygons(facets_of(s));
    ASSERT_FALSE(ps.empty()) << "quality " << q;
    // The trimming loops are faceted within the chord error too.
    EXPECT_NEAR(area(ps), expected, 2 * kPi * r * chord) << "quality " << q;
    for (const Polygon &p : ps)
      for (const Point &v : p.points)
        EXPECT_GE(std::hypot(v[0] - 0.5, v[1] - 0.5), r - chord) << "quality " << q << ": a vertex in the hole";
    // Off the grid of the square's diagonals, where bridges to the hole may run.
    for (int i = 0; i < 40; ++i)
      for (int j = 0; j < 40; ++j) {
        const double x = (i + 0.37) / 40, y = (j + 0.61) / 40, d = std::hypot(x - 0.5, y - 0.5);
        if (std::abs(d - r) < 2 * chord) continue;
        int turns = 0;
        for (const Polygon &p : ps) turns += winding(p, x, y);
        EXPECT_EQ(turns, d < r ? 0 : 1) << "quality " << q << " at " << x << ", " << y;
      }
  }
  KsFacetSetQuality(quality);
}

}  // namespace
