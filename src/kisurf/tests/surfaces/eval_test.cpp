// The evaluated surface of a surface primitive, the update that cuts it into
// sub-faces at its discontinuities, and the expansion call-back.

#include <cmath>
#include <limits>

#include "expand_test.h"
#include "ki_diag_capture.h"
#include "ki_fault.hpp"

namespace {

using namespace sftest;

// Plain copy of one sub-face's parameter box and cut bits, so that a whole grid can be compared
// and printed in a single expectation.
struct Cell {
  double u0, u1, v0, v1;
  KtNat32 cuts;
};

// Walks the grid by one flat index up to nu * nv, so the list has the order in which the grid is
// stored. A face without a grid gives an empty list.
std::vector<Cell> cells(KtPrimFace *f) {
  std::vector<Cell> out;
  for (KtNat32 i = 0; f->grid && i < KtNat32(f->nu) * f->nv; ++i) {
    KtDiscSurface *d = cell(f, i);
    // Only the four bits under 0xF0000 are kept, so the sub-face's other flag bits take no part in
    // the comparison.
    out.push_back({d->u0, d->u1, d->v0, d->v1, d->base.flags & 0xF0000u});
  }
  return out;
}

// Bounds are compared without a tolerance. The wanted numbers, such as 0.25 and 0.75, are exact in
// binary and must arrive unchanged.
bool operator==(const Cell &a, const Cell &b) {
  return a.u0 == b.u0 && a.u1 == b.u1 && a.v0 == b.v0 && a.v1 == b.v1 && a.cuts == b.cuts;
}
// Used by the test framework when a comparison fails. The cut bits are printed in hex, and the
// stream goes back to decimal for what follows.
std::ostream &operator<<(std::ostream &o, const Cell &c) {
  return o << "[" << c.u0 << ", " << c.u1 << "] x [" << c.v0 << ", " << c.v1 << "] cuts " << std::hex << c.cuts
           << std::dec;
}

// A cut bit marks a side where the cell ends at a discontinuity and not at the end of the range.
// With one u discontinuity at 0.5 the left cell carries kUMax and the right one kUMin.
constexpr KtNat32 kUMin = KI_SURF_OBJECT_CUT_U_MIN, kUMax = KI_SURF_OBJECT_CUT_U_MAX,
                  kVMin = KI_SURF_OBJECT_CUT_V_MIN, kVMax = KI_SURF_OBJECT_CUT_V_MAX;

// In each direction n discontinuities give n + 1 intervals, and u runs fastest. In the two by two
// case cells 0 and 1 share v from 0 to 0.5, and cell 2 starts the next row at u = 0.
TEST_F(Expand, TheUpdateCutsTheSurfaceIntoCellsRowByRow) {
  start();
  const struct {
    std::vector<double> u, v;
    KtNat16 nu, nv;
    std::vector<Cell> want;
  } rows[] = {
      {{0.5}, {}, 2, 1, {{0, 0.5, 0, 1, kUMax}, {0.5, 1, 0, 1, kUMin}}},
      {{}, {0.25, 0.75}, 1, 3, {{0, 1, 0, 0.25, kVMax}, {0, 1, 0.25, 0.75, kVMin | kVMax}, {0, 1, 0.75, 1, kVMin}}},
      {{0.5},
       {0.5},
       2,
       2,
       {{0, 0.5, 0, 0.5, kUMax | kVMax},
        {0.5, 1, 0, 0.5, kUMin | kVMax},
        {0, 0.5, 0.5, 1, kUMax | kVMin},
        {0.5, 1, 0.5, 1, kUMin | kVMin}}},
  };
  for (const auto &r : rows) {
    KtPrim *p = surface();
    // The last argument picks the direction, true for u and false for v. The single bar makes both
    // calls run and joins their statuses.
    ASSERT_EQ(set_discs(p, r.u, true) | set_discs(p, r.v, false), 0u);
    ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
    KtPrimFace *f = face_of(p);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nu, r.nu);
    EXPECT_EQ(f->nv, r.nv);
    EXPECT_EQ(cells(f), r.want);
    EXPECT_TRUE(f->f.surface->flags & KI_SURF_OBJECT_SUB_FACES);
    for (KtNat32 i = 0; i < KtNat32(f->nu) * f->nv; ++i) {
      // The inset is set only in a split direction.
      EXPECT_EQ(cell(f, i)->du != 0, !r.u.empty()) << i;
      EXPECT_EQ(cell(f, i)->dv != 0, !r.v.empty()) << i;
      // The cells refer to the prim-face's own evaluated surface and have none of their own.
      EXPECT_EQ(cell(f, i)->surface, f->f.surface);
    }
  }
}

// An update makes cells only while the prim-face has no grid. Changed discontinuities therefore
// show up only after the face has been cleaned.
TEST_F(Expand, SubFacesAreBuiltOnceUntilThePrimFaceIsCleaned) {
  start();
  KtPrim *p = surface();
  ASSERT_EQ(set_discs(p, {0.5}), 0u);
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  KtPrimFace *f = face_of(p);
  KtSfFace **grid = f->grid;
  // Items taken from the free lists. An equal count after the second update shows that it neither
  // made new cells nor dropped old ones.
  const std::uint64_t in_use = kitest::free_list_items_in_use();
  // Would give three cells if the grid were built again.
  ASSERT_EQ(set_discs(p, {0.25, 0.5}), 0u);
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  EXPECT_EQ(f->grid, grid);
  EXPECT_EQ(f->nu, 2u) << "the second update keeps the first grid";
  EXPECT_EQ(kitest::free_list_items_in_use(), in_use);
  // Cleaning takes away the grid and its flag but leaves the evaluated surface, whose flags are
  // read two lines further on.
  KsPrimFaceClean(f);
  EXPECT_EQ(f->grid, nullptr);
  EXPECT_FALSE(f->f.surface->flags & KI_SURF_OBJECT_SUB_FACES);
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  EXPECT_EQ(f->nu, 3u);
  // The middle of the three cells lies between two discontinuities, so it is cut on both u sides.
  EXPECT_EQ(cells(f)[1], (Cell{0.25, 0.5, 0, 1, kUMin | kUMax}));
}

TEST_F(Expand, GettingTheSurfaceBindsItWithoutCuttingOrReporting) {
  start();
  KtPrim *p = surface();
  ASSERT_EQ(set_discs(p, {0.5}), 0u);
  // An arbitrary mark in the status word: anything reported by the call below would change it.
  ks_surf_set_status(0x123u);
  KtSurfaceObject *s = KiPrimitiveGetSurface(p);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(status_word(), 0x123u);
  KtPrimFace *f = face_of(p);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->f.surface, s);
  EXPECT_EQ(f->owner, p);
  EXPECT_EQ(f->grid, nullptr);
  EXPECT_EQ(s->table->type(s), KI_SURF_OBJECT_EVALUATED);
  EXPECT_STREQ(s->table->name(s), "evaluated_surface");
  EXPECT_EQ(KiPrimitiveGetSurface(p), s) << "the same surface each time";
  EXPECT_EQ(KiPrimitiveGetSurface(nullptr), nullptr);
}

// The flag word follows the class's call-backs and the primitive's flags and periods.
TEST_F(Expand, TheFlagWordFollowsTheClassAndThePrimitive) {
  start();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Taking POINT away drops 0x1000000 from the wanted word. The mask matters because 0x7FFF also
  // holds 0x1000 and 0x2000, the bits that the period row expects, so unmasked flags could pass
  // for periods.
  const struct {
    const char *what;
    std::vector<KtNat32> cleared;  // class call-backs taken away
    KtNat32 surface_flags;
    double u_period, v_period;
    KtNat32 want;
  } rows[] = {
      {"every call-back", {}, 0, 0, 0, 0x1000000u | 0x2000000u | 0x4000000u | 0x8000000u},
      {"derivs without point", {KI_SURF_CLASS_POINT}, 0, 0, 0, 0x2000000u | 0x4000000u | 0x8000000u},
      {"flags masked to 0xFFF", {KI_SURF_CLASS_NORMAL, KI_SURF_CLASS_DERIVS2}, 0x7FFFu, 0, 0,
       0xFFFu | 0x1000000u | 0x4000000u},
      {"periods, NaN counts", {KI_SURF_CLASS_NORMAL, KI_SURF_CLASS_DERIVS2}, 0, 2.0, nan,
       0x1000u | 0x2000u | 0x1000000u | 0x4000000u},
  };
  for (const auto &r : rows) {
    KtSurfaceClass *k = bilinear_class(r.what);
    // Done before the surface is first asked for, because the flag word is checked on that first
    // answer.
    for (KtNat32 n : r.cleared) k->call_backs[n] = nullptr;
    KtPrim *p = bilinear_primitive(k);
    prims.push_back(p);
    set_property<KtNat32>(p, KI_SURF_PROPERTY_FLAGS, r.surface_flags);
    set_property<double>(p, KI_SURF_PROPERTY_U_PERIOD, r.u_period);
    set_property<double>(p, KI_SURF_PROPERTY_V_PERIOD, r.v_period);
    KtSurfaceObject *s = KiPrimitiveGetSurface(p);
    ASSERT_NE(s, nullptr) << r.what;
    EXPECT_EQ(s->flags, r.want) << r.what;
    // Bits 0x3F0000 are kept across updates.
    s->flags |= 0x50000u;
    EXPECT_EQ(KiPrimitiveUpdateSurface(p), 0u) << r.what;
    // 0x250000 is the 0x50000 set by hand plus 0x200000, which the update adds.
    EXPECT_EQ(s->flags & 0x3F0000u, 0x250000u) << r.what;
  }
  // The second row above shows that derivatives alone are enough for a surface. With both
  // call-backs gone the getter answers null and the update a failure status.
  KtSurfaceClass *none = bilinear_class("neither point nor derivs");
  none->call_backs[KI_SURF_CLASS_POINT] = none->call_backs[KI_SURF_CLASS_DERIVS] = nullptr;
  KtPrim *p = bilinear_primitive(none);
  prims.push_back(p);
  EXPECT_EQ(KiPrimitiveGetSurface(p), nullptr);
  EXPECT_EQ(KiPrimitiveUpdateSurface(p), 0x40000012u);
}

TEST_F(Expand, TheTableAnswersFromThePrimitiveAndTheClass) {
  start();
  KtPrim *p = surface();
  // The order is u low, u high, v low, v high, as the range queries below confirm.
  set_range(p, -1, 2, 3, 5);
  set_property<double>(p, KI_SURF_PROPERTY_U_PERIOD, 3.0);
  ASSERT_EQ(set_discs(p, {0.5, 1.5}), 0u);
  KtSurfaceObject *s = KiPrimitiveGetSurface(p);
  ASSERT_NE(s, nullptr);
  double a = 0, b = 0;
  EXPECT_EQ(s->table->u_param_range(s, &a, &b), 1);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(s->table->v_param_range(s, &a, &b), 1);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(s->table->u_period(s), 3.0);
  EXPECT_EQ(s->table->v_period(s), 0.0);
  // The table hands out the array through the pointer and returns the number of values.
  KtDouble *d = nullptr;
  ASSERT_EQ(s->table->u_disc(s, &d), 2u);
  EXPECT_EQ(d[1], 1.5);
  EXPECT_EQ(s->table->v_disc(s, &d), 0u);
  // Back to the unit square before evaluating: v = 0.5 would lie outside the range 3 to 5.
  set_range(p, 0, 1, 0, 1);
  const KtDouble uv[2] = {0.25, 0.5};
  KtDouble pt[3], du[3], dv[3];
  EXPECT_EQ(s->table->point(s, uv, pt), 0u);
  EXPECT_EQ(s->table->derivs1(s, uv, pt, du, dv), 0u);
  EXPECT_DOUBLE_EQ(pt[0], 0.25);
  EXPECT_DOUBLE_EQ(pt[1], 0.5);
  // A copy would belong to no surface object: the class's copy is not called.
  EXPECT_EQ(s->table->copy(s), 0u);
  EXPECT_EQ(calls().copy, 0);
  EXPECT_EQ(s->table->debug(s), 0u);
  EXPECT_EQ(calls().debug, 1);
}

// A trimming curve asked for a property of a surface whose class has none.
TEST_F(Expand, ACurveOnASurfaceWithoutPropAnswersAFailure) {
  start();
  KtPrim *p = surface();
  KtSurfaceObject *s = KiPrimitiveGetSurface(p);
  ASSERT_NE(s, nullptr);
  // Precondition of the test: with the property call-back present the failure below would not be
  // expected.
  ASSERT_EQ(s->flags & KI_SURF_OBJECT_HAS_PROP, 0u);
  KtSfFaceEdge *f = segment_edge(seg, 0, 0, 1, 0);
  ASSERT_NE(f, nullptr);
  // The edge is in no loop of the primitive, so its curve is given the surface by hand.
  KsSurfCurveUpdate(ks_sf_surf_curve(f->curve), s);
  KtDouble values[3] = {0, 0, 0};
  KtInt32 count = 3;
  KtCurve *c = f->curve;
  EXPECT_EQ(c->table->t_to_prop(c, 0.5, values, &count), KI_STATUS_FAIL);
  // The curve goes first, while the edge that points to it can still be read.
  ks_sf_face_edge_curve_destroy(f->curve);
  KsEntityDelete(&f->h);
}

// Cells that would overlap or have no width are refused before any is made.
TEST_F(Expand, DiscontinuitiesOutOfOrderOrOutsideTheRangeAreRefused) {
  start();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Equal, descending, at either end, beyond either end, and not a number. A value at 0 or 1 would
  // make a cell of no width. NaN fails every ordered comparison, so a check that only looks for
  // values too small or too large would let it through.
  const std::vector<double> rows[] = {{0.5, 0.5}, {0.7, 0.3}, {0.0}, {1.0}, {1.5}, {-0.5}, {nan}};
  for (const auto &u : rows) {
    KtPrim *p = surface();
    // Setting the property accepts any values; it is the update that refuses them.
    ASSERT_EQ(set_discs(p, u), 0u);
    const std::uint64_t in_use = kitest::free_list_items_in_use();
    // Binding succeeds even with bad discontinuities. It is done first so that the count taken
    // next already includes the surface, and any later difference comes from cells.
    ASSERT_NE(KiPrimitiveGetSurface(p), nullptr);
    const std::uint64_t bound = kitest::free_list_items_in_use();
    EXPECT_EQ(KiPrimitiveUpdateSurface(p), 0x40000012u) << u[0];
    KtPrimFace *f = face_of(p);
    EXPECT_EQ(f->grid, nullptr);
    EXPECT_FALSE(f->f.surface->flags & KI_SURF_OBJECT_SUB_FACES);
    EXPECT_EQ(kitest::free_list_items_in_use(), bound) << u[0];
    EXPECT_GE(bound, in_use);
  }
}

TEST_F(Expand, AnUpdateFailingAtAnyAllocationLeavesNoCells) {
  start();
  KtPrim *p = surface();
  ASSERT_EQ(set_discs(p, {0.25, 0.5, 0.75}), 0u);
  // Bound beforehand so that the updates in the loop only have the cells left to make and the
  // count below is a steady base.
  ASSERT_NE(KiPrimitiveGetSurface(p), nullptr);
  KtPrimFace *f = face_of(p);
  const std::uint64_t in_use = kitest::free_list_items_in_use();
  for (ki::fault::Site site : {ki::fault::Site::free_list, ki::fault::Site::allocate}) {
    std::uint64_t failed = 0;
    // Fails the first allocation, then the second and so on, until an update finishes without
    // reaching the nth one. The limit of 1000 only stops a runaway loop.
    for (std::uint64_t n = 1; n < 1000; ++n) {
      ki::fault::arm(site, n);
      const KtStatus s = KiPrimitiveUpdateSurface(p);
      const bool reached = ki::fault::injected(site) > 0;
      // Disarmed before the checks and the cleaning, so that the fault can hit nothing but the
      // update.
      ki::fault::disarm(site);
      failed += reached;
      if (s == 0) {
        EXPECT_EQ(f->nu, 4u) << n;
        // Without this the next round would find the grid in place and build nothing.
        KsPrimFaceClean(f);
      } else {
        EXPECT_EQ(s, 0x40000006u) << n;
        EXPECT_EQ(f->grid, nullptr) << n;
        EXPECT_EQ(f->nu, 0u) << n;
      }
      EXPECT_EQ(kitest::free_list_items_in_use(), in_use) << n;
      if (!reached) break;
    }
    // Without at least one injected failure at this site the loop would have proved nothing.
    EXPECT_GT(failed, 0u);
  }
}

TEST_F(Expand, TheCurvesOfTheLoopsGetTheEvaluatedSurface) {
  start();
  KtPrim *p = surface();
  std::vector<KtSfFaceEdge *> edges;
  KtSfFaceLoop *l = square_loop(seg, 0, 0, &edges);
  ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  KtSurfaceObject *s = face_of(p)->f.surface;
  ASSERT_NE(s, nullptr) << "adding the first loop makes the evaluated surface";
  // Each edge's curve must point to the same surface object as the prim-face.
  for (KtSfFaceEdge *e : edges) EXPECT_EQ(ks_sf_surf_curve(e->curve)->surface, s);
}

TEST_F(Expand, AFaceWithoutItsEvaluatedSurfaceIsRefused) {
  start();
  KtPrim *p = surface();
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  KtPrimFace *f = face_of(p);
  KtSurfaceObject *s = f->f.surface;
  // Taken away by hand and put back further down. While it is gone, neither call makes a
  // replacement for a prim-face that already exists.
  f->f.surface = nullptr;
  EXPECT_EQ(KiPrimitiveUpdateSurface(p), 0x40000012u);
  EXPECT_EQ(KiPrimitiveGetSurface(p), nullptr);
  f->f.surface = s;
  KtPrim *polygon = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON);
  EXPECT_EQ(KiPrimitiveUpdateSurface(polygon), 0x40000012u);
  KiPrimitiveDestroy(polygon);
}

/* ---- expansion ---------------------------------------------------------------------------------------- */

KtPrim *only(_pref *r) {
  if (!r) return nullptr;
  // Takes the node after the given one, or the node itself when it has no successor.
  KtPrim *p = KiPrimitiveReferenceGetPrim(r->next ? r->next : r);
  // With 0 the primitive outlives its reference; the callers go on to use and destroy it.
  KiPrimitiveReferenceDestroy(r, 0);
  return p;
}

TEST_F(Expand, FlagsChooseFacetsBeforeGeneratorsAndNothingElse) {
  start();
  KtPrim *p = surface();
  // With both bits set only one result is made, and it is the facets. The count goes to 2 with the
  // generators because it covers both kinds.
  KtPrim *facets = only(KsPrimitiveExpandSurface(p, KiContentsGetDefault(), 0x3u));
  ASSERT_NE(facets, nullptr);
  EXPECT_EQ(faceter().created, 1);
  EXPECT_EQ(stored(p, kFacets), nullptr) << "the result is detached";
  EXPECT_EQ(stored(p, kGenerators), nullptr);
  KiPrimitiveDestroy(facets);
  KtPrim *generators = only(KsPrimitiveExpandSurface(p, KiContentsGetDefault(), 0x1u));
  ASSERT_NE(generators, nullptr);
  KiPrimitiveDestroy(generators);
  EXPECT_EQ(faceter().created, 2);
  // Neither kind is asked for, which gives an empty reference and not null, so it differs from a
  // failure.
  _pref *empty = KsPrimitiveExpandSurface(p, KiContentsGetDefault(), 0x8u);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(KiPrimitiveReferenceGetPrim(empty), nullptr);
  KiPrimitiveReferenceDestroy(empty, 0);
  EXPECT_EQ(faceter().created, 2);
}

// Stored facets that already hold what is asked are handed out again; otherwise
// new ones are made and the stored ones stay.
TEST_F(Expand, StoredFacetsAreReusedWhenTheyHoldTheWantedContents) {
  start();
  KtPrim *p = surface();
  const KtNat32 normal = KI_VERT_PROPERTY_NORMAL;
  KtContents *with_normals = KiContentsUnion(KiContentsGetDefault(), 1, &normal);
  ASSERT_EQ(fake_create<kFacets>(p, with_normals), 0u);
  KtPrim *kept = stored(p, kFacets);
  ASSERT_NE(kept, nullptr);
  // Clears the record of the creation done by hand above, so the count starts at 0.
  faceter() = {};
  // The stored facets hold normals, which is what 0x8 asks for, so the same primitive comes back.
  EXPECT_EQ(only(KsPrimitiveExpandSurface(p, KiContentsGetDefault(), 0x2u | 0x8u)), kept);
  EXPECT_EQ(faceter().created, 0) << "created = 0";
  EXPECT_FALSE(kept->flags & KI_PRIM_FLAG_TEMPORARY);
  // Parametric coordinates are not stored: new facets, the old ones put back.
  KtPrim *fresh = only(KsPrimitiveExpandSurface(p, KiContentsGetDefault(), 0x2u | 0x80u));
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, kept);
  EXPECT_EQ(faceter().created, 1);
  EXPECT_GE(KiContentsFindOffset(KiPrimitiveGetContents(fresh), 1031u), 0);
  EXPECT_EQ(stored(p, kFacets), kept);
  EXPECT_TRUE(fresh->flags & KI_PRIM_FLAG_TEMPORARY) << "made by the expansion";
  // The detached result is the test's to destroy, while the stored facets stay with the primitive.
  KiPrimitiveDestroy(fresh);
}

TEST_F(Expand, TheWantedContentsGainWhatTheFlagsAsk) {
  start();
  KtPrim *p = surface();
  const struct {
    KtNat32 flags;
    std::vector<KtNat32> codes;
  } rows[] = {{0x2u, {}},
              {0x2u | 0x8u, {KI_VERT_PROPERTY_NORMAL}},
              {0x2u | 0x80u, {1031u}},
              {0x2u | 0x100u, {1032u, 1033u}},
              {0x2u | 0x20u, {KI_PRIM_PROPERTY_PARENT}}};
  for (const auto &r : rows) {
    // Reset for each row, so that asked[0] belongs to this row's flags.
    faceter() = {};
    KiPrimitiveDestroy(only(KsPrimitiveExpandSurface(p, KiContentsGetDefault(), r.flags)));
    ASSERT_EQ(faceter().asked.size(), 1u);
    KtContents *asked = faceter().asked[0];
    if (r.codes.empty()) {
      // With nothing to add, the very same contents object is passed on and no equal copy.
      EXPECT_EQ(asked, KiContentsGetDefault());
    }
    for (KtNat32 code : r.codes) EXPECT_GE(KiContentsFindOffset(asked, code), 0) << std::hex << r.flags;
  }
}

TEST_F(Expand, FailuresGoToTheStatusWord) {
  start();
  KtPrim *p = surface();
  ks_surf_set_status(0);
  EXPECT_EQ(KsPrimitiveExpandSurface(nullptr, nullptr, 0x2u), nullptr);
  EXPECT_EQ(status_word(), 0x40000012u);
  ks_surf_set_status(0);
  // The faceter's own status must arrive in the word unchanged.
  faceter().answer = 0x42u;
  EXPECT_EQ(KsPrimitiveExpandSurface(p, KiContentsGetDefault(), 0x2u), nullptr);
  EXPECT_EQ(status_word(), 0x42u);
  EXPECT_EQ(stored(p, kFacets), nullptr) << "a failed result is not kept";
  ks_surf_set_status(0);
  faceter().answer = 0;
  // The faceter now reports success but makes nothing, so the expansion has to report the failure
  // itself.
  faceter().make = false;
  EXPECT_EQ(KsPrimitiveExpandSurface(p, KiContentsGetDefault(), 0x2u), nullptr);
  EXPECT_TRUE(KI_FAILED(status_word())) << "no result";
}

TEST_F(Expand, WithoutAFaceterTheStatusWordGetsABadArgument) {
  start(false);
  KtPrim *p = surface();
  // A bit already in the word must survive: 0x100 with 0x40000012 ORed in gives 0x40000112.
  ks_surf_set_status(0x100u);
  EXPECT_EQ(KsPrimitiveExpandSurface(p, KiContentsGetDefault(), 0x2u), nullptr);
  EXPECT_EQ(status_word(), 0x40000112u) << "ORed in";
}

}  // namespace
