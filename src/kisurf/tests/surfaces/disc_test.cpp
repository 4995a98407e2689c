// Disc-surfaces: the cells of a surface cut at its discontinuities, their flags, and
// normals and derivatives taken inside the cell at a cut; the curves of a cell.

#include <cmath>
#include <limits>

#include "expand_test.h"
#include "ki_fault.hpp"

namespace {

using namespace sftest;

// Cuts one surface into cells and compares each cell's flags, normals, derivatives, ranges and
// curves with those of the surface it wraps. The fixture fetches the whole surface, make() wraps a
// part of it, and calls then go through the cell's own function table. At a cut the cell evaluates
// slightly inside itself, so the expected values come from the whole surface at the shifted
// parameter. This constant is the whole surface's range, in the order u0, u1, v0, v1, against
// which a cell's bounds are judged to be cuts or outer edges.
constexpr double kRange[4] = {0, 1, 0, 1};

// Owns the cells listed in made. They wrap whole, so TearDown destroys them before the base
// fixture clears up.
struct Disc : Expand {
  void SetUp() override {
    start();
    p = surface();
    // A curved patch, so that normals and derivatives change along u.
    get_property<Bilinear *>(p, KI_SURF_PROPERTY_DATA)->p[3][2] = 1.0;
    // Fetched after the corner was raised, and wrapped by every cell that make() builds.
    whole = KiPrimitiveGetSurface(p);
    ASSERT_NE(whole, nullptr);
  }
  KtDiscSurface *make(double u0, double u1, double v0, double v1, bool su, bool sv) {
    KtDiscSurface *d = KsDiscSurfaceCreate(whole, kRange, u0, u1, v0, v1, su, sv);
    // A failed creation is passed on to the caller as null and never reaches the list.
    if (d) made.push_back(d);
    return d;
  }
  void TearDown() override {
    for (KtDiscSurface *d : made) d->base.table->destroy(&d->base);
    Expand::TearDown();
  }
  KtPrim *p = nullptr;
  KtSurfaceObject *whole = nullptr;
  std::vector<KtDiscSurface *> made;
};

// Every flag of the wrapped surface but those the cut takes away is kept.
TEST_F(Disc, ACellKeepsThePolesOnTheWholeSurfacesEdgeAndMarksItsCuts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Sets every bit the table expects to be cleared, so that a clearing can be seen at all.
  whole->flags |= 0xFu | 0x30u | 0x3000u;
  const KtNat32 base = whole->flags;
  // Expected flags are (base & ~cleared) | set. For the cell 0 to 0.5 in u, the lower edge is the
  // surface's own and keeps 0x8, while the upper edge is a cut: 0x2 goes and 0x20000 comes. Being
  // split in u also clears 0x10 and 0x1000, even when the cell spans all of u, as the seventh row
  // shows. Bounds inside the range count for nothing when the direction is not split.
  const struct {
    const char *what;
    double u0, u1, v0, v1;
    bool su, sv;
    KtNat32 cleared, set;
  } rows[] = {
      {"left of a u cut", 0, 0.5, 0, 1, true, false, 0x2u | 0x10u | 0x1000u, 0x20000u},
      {"right of a u cut", 0.5, 1, 0, 1, true, false, 0x8u | 0x10u | 0x1000u, 0x10000u},
      {"between two u cuts", 0.25, 0.5, 0, 1, true, false, 0x2u | 0x8u | 0x10u | 0x1000u, 0x30000u},
      {"NaN counts as a cut", nan, 1, 0, 1, true, false, 0x8u | 0x10u | 0x1000u, 0x10000u},
      {"below a v cut", 0, 1, 0, 0.5, false, true, 0x4u | 0x20u | 0x2000u, 0x80000u},
      {"above a v cut", 0, 1, 0.5, 1, false, true, 0x1u | 0x20u | 0x2000u, 0x40000u},
      {"split in u, whole in v", 0, 1, 0, 1, true, false, 0x10u | 0x1000u, 0},
      {"not split", 0.25, 0.5, 0.25, 0.5, false, false, 0, 0},
  };
  for (const auto &r : rows) {
    KtDiscSurface *d = make(r.u0, r.u1, r.v0, r.v1, r.su, r.sv);
    ASSERT_NE(d, nullptr) << r.what;
    EXPECT_EQ(d->base.flags, (base & ~r.cleared) | r.set) << r.what;
    // A NaN bound gives no width to compare with, and NaN never equals itself.
    if (!std::isnan(r.u0)) {
      EXPECT_EQ(d->du, r.su ? (r.u1 - r.u0) * 0.001 : 0.0) << r.what;
    }
    // The inset is a thousandth of the cell's width in a split direction, 0 otherwise: a width of
    // 0.5 gives 0.0005.
    EXPECT_EQ(d->dv, r.sv ? (r.v1 - r.v0) * 0.001 : 0.0) << r.what;
    EXPECT_EQ(d->base.table->type(&d->base), KI_SURF_OBJECT_DISC);
  }
}

TEST_F(Disc, AtACutNormalsAndDerivativesComeFromInsideTheCellButThePointDoesNot) {
  // The two cells share the cut at u = 0.5 and must step away from it in opposite directions.
  KtDiscSurface *right = make(0.5, 1, 0, 1, true, false), *left = make(0, 0.5, 0, 1, true, false);
  ASSERT_TRUE(right && left);
  // 0.001 times the width 0.5 that both cells have.
  const double du = 0.0005;
  // The row at 0.5 + 1e-12 lies a hair beyond the left cell and is still treated as on its cut.
  // The rows at 0.7 and 0.2 are away from the cut and must not be shifted.
  const struct {
    KtDiscSurface *cell;
    double u, v, side;  // the inset's direction, 0 for none
  } rows[] = {{right, 0.5, 0.3, 1}, {right, 0.7, 0.3, 0}, {left, 0.5, 0.3, -1}, {left, 0.5 + 1e-12, 0.3, -1},
              {left, 0.2, 0.3, 0}};
  for (const auto &r : rows) {
    KtSurfaceObject *s = &r.cell->base;
    const KtDouble uv[2] = {r.u, r.v}, in[2] = {r.u + r.side * du, r.v};
    KtDouble n[3], want[3];
    ASSERT_EQ(s->table->normal(s, uv, n), 0u);
    whole->table->normal(whole, in, want);
    // Exact equality holds because the same evaluator is run at the same shifted parameters.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(n[k], want[k]) << r.u;
    KtDouble pt[3], su[3], sv[3], wpt[3], wsu[3], wsv[3];
    ASSERT_EQ(s->table->derivs1(s, uv, pt, su, sv), 0u);
    whole->table->derivs1(whole, in, wpt, wsu, wsv);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(su[k], wsu[k]) << r.u;
      EXPECT_EQ(sv[k], wsv[k]) << r.u;
    }
    // Replaces the point that derivs1 left in wpt for the shifted place; the cell must report the
    // point at the unshifted uv.
    whole->table->point(whole, uv, wpt);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(pt[k], wpt[k]) << "the edge's own point at " << r.u;
    KtDouble p2[3], d[5][3];
    // d[0] and d[1] take the first derivatives, d[2] to d[4] the second ones.
    ASSERT_EQ(s->table->derivs2(s, uv, p2, d[0], d[1], d[2], d[3], d[4]), 0u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(p2[k], wpt[k]);
      EXPECT_EQ(d[1][k], wsv[k]);
    }
  }
  // Normals differ across the inset on this patch: the test sees the difference.
  KtDouble a[3], b[3];
  const KtDouble at[2] = {0.5, 0.3}, in[2] = {0.5 + du, 0.3};
  // The array a is passed twice because only the v derivative in b is wanted; it changes with u on
  // this patch.
  whole->table->derivs1(whole, at, a, a, b);
  KtDouble c[3], e[3];
  whole->table->derivs1(whole, in, c, c, e);
  EXPECT_NE(b[2], e[2]);
}

TEST_F(Disc, WithoutAPointEvaluatorTheEdgePointComesFromDerivatives) {
  KtSurfaceClass *k = bilinear_class("no point");
  // Cleared directly in the record, since KiSurfaceClassSetCallBack refuses a null function.
  k->call_backs[KI_SURF_CLASS_POINT] = nullptr;
  KtPrim *q = bilinear_primitive(k);
  prims.push_back(q);
  KtSurfaceObject *w = KiPrimitiveGetSurface(q);
  ASSERT_NE(w, nullptr);
  KtDiscSurface *d = KsDiscSurfaceCreate(w, kRange, 0.5, 1, 0, 1, true, false);
  ASSERT_NE(d, nullptr);
  // make() wraps only whole, so this cell is put on the list by hand to be destroyed with the
  // rest.
  made.push_back(d);
  const KtDouble uv[2] = {0.5, 0.5};
  KtDouble pt[3], su[3], sv[3];
  calls() = {};
  ASSERT_EQ(d->base.table->derivs1(&d->base, uv, pt, su, sv), 0u);
  EXPECT_EQ(calls().point, 0);
  // One call at the shifted place for the derivatives and a second at the edge for its point. On
  // the flat square x equals u, so 0.5 below proves the point is not the one from 0.5005.
  EXPECT_EQ(calls().derivs, 2);
  EXPECT_DOUBLE_EQ(pt[0], 0.5);
}

TEST_F(Disc, ACellIsNeitherPeriodicNorDiscontinuousAcrossACut) {
  set_property<double>(p, KI_SURF_PROPERTY_U_PERIOD, 1.0);
  set_property<double>(p, KI_SURF_PROPERTY_V_PERIOD, 2.0);
  ASSERT_EQ(set_discs(p, {0.5}), 0u);
  // Fetched again after the property changes, so that the cell wraps a surface that has them.
  whole = KiPrimitiveGetSurface(p);
  KtDiscSurface *d = make(0, 0.5, 0, 1, true, false);
  ASSERT_NE(d, nullptr);
  KtSurfaceObject *s = &d->base;
  EXPECT_EQ(s->table->u_period(s), 0.0);
  EXPECT_EQ(s->table->v_period(s), 2.0) << "not split in v";
  // Starts as a non-null pointer, which shows that u_disc itself writes the null.
  KtDouble *discs = reinterpret_cast<KtDouble *>(1);
  EXPECT_EQ(s->table->u_disc(s, &discs), 0u);
  EXPECT_EQ(discs, nullptr);
  double a = 0, b = 0;
  EXPECT_EQ(s->table->u_param_range(s, &a, &b), 1);
  // The cell's own upper bound, not the 1 of the whole surface.
  EXPECT_EQ(b, 0.5);
  // The wrapped class has no prop call-back.
  EXPECT_EQ(s->table->prop(s, nullptr, nullptr, 0), KI_STATUS_FAIL);
  EXPECT_EQ(s->table->copy(s), 0u);
}

TEST_F(Disc, ACurveOfACellDifferentiatesThroughTheCell) {
  KtDiscSurface *d = make(0.5, 1, 0, 1, true, false);
  // Runs from (0.5, 0.2) to (0.9, 0.6), so u and v both change by 0.4 while t goes from 0 to 1.
  KtSfFaceEdge *e = segment_edge(seg, 0.5, 0.2, 0.9, 0.6);
  ASSERT_TRUE(d && e);
  // Done before the cell's curve is made on top of this one.
  KsSurfCurveUpdate(ks_sf_surf_curve(e->curve), whole);
  KtDiscSurfCurve *c = KsDiscSurfCurveCreate(d, e->curve);
  ASSERT_NE(c, nullptr);
  KtCurve *k = &c->base;
  EXPECT_STREQ(k->table->name(k), "discont-surf-curve");
  EXPECT_EQ(k->table->type(k), KI_SURF_OBJECT_DISC);
  EXPECT_EQ(k->table->get_surface(k), &d->base);
  EXPECT_EQ(k->table->periodic(k), 0);
  EXPECT_EQ(k->table->closed(k), 0);
  // Starts at values no answer should have, so an output left unwritten would be noticed.
  double t0 = 5, t1 = 5;
  EXPECT_EQ(k->table->param_range(k, &t0, &t1), 1);
  EXPECT_EQ(t1, 1.0);
  // At t = 0 the curve starts on the cut: the derivative belongs to the cell's side.
  KtDouble pt[3], dt[3], su[3], sv[3], wpt[3];
  ASSERT_EQ(k->table->evaluate(k, 0.0, pt, dt), 0u);
  const KtDouble uv[2] = {0.5, 0.2};
  d->base.table->derivs1(&d->base, uv, wpt, su, sv);
  for (int i = 0; i < 3; ++i) {
    // The chain rule with du/dt = dv/dt = 0.4, using the cell's derivatives, which are taken
    // inside the cut.
    EXPECT_DOUBLE_EQ(dt[i], 0.4 * su[i] + 0.4 * sv[i]);
    EXPECT_EQ(pt[i], wpt[i]);
  }
  KtDouble d2[3];
  ASSERT_EQ(k->table->t_to_deriv(k, 0.0, d2), 0u);
  EXPECT_EQ(d2[2], dt[2]);
  // The segment is about 0.566 long in u and v, the root of 0.32, hence the bound of 0.5.
  EXPECT_GT(k->table->arc_length(k, 0, 1, 1e-6), 0.5) << "completed by KiCurveInitialise";
  // The cell's curve goes before the edge whose curve it was made from.
  k->table->destroy(k);
  KtSfFaceLoop *l = nullptr;
  // The edge is put into a loop so that destroying the loop disposes of it.
  KiFaceLoopAddFaceEdge(&l, e);
  KiFaceLoopDestroy(l);
}

TEST_F(Disc, NoRecordLeftMeansNoCell) {
  // Makes the free list fail while this scope lives; creation must then answer null.
  ki::fault::Scope fail(ki::fault::Site::free_list, 1);
  EXPECT_EQ(KsDiscSurfaceCreate(whole, kRange, 0, 0.5, 0, 1, true, false), nullptr);
}

TEST_F(Disc, TheListsStartOnceAndStopCleanly) {
  struct Steps {
    const char *what;
    KtStatus (*initialise)();
    KtStatus (*purge)();
    KtStatus (*terminate)();
  } const rows[] = {
      {"disc-surfaces", KsInitialiseDiscontSurfaces, KsPurgeDiscontSurfaces, KsTerminateDiscontSurfaces},
      {"their curves", KsInitialiseDiscSurfaceCurve, KsPurgeDiscSurfaceCurve, KsTerminateDiscSurfaceCurve},
  };
  for (const Steps &r : rows) {
    // The fixture has already started both lists, so a second start is refused.
    EXPECT_EQ(r.initialise(), 0x40000012u) << r.what << ": already there";
    EXPECT_EQ(r.purge(), 0u) << r.what;
    EXPECT_EQ(r.terminate(), 0u) << r.what;
    EXPECT_EQ(r.purge(), 0x40000012u) << r.what << ": gone";
    EXPECT_EQ(r.terminate(), 0x40000012u) << r.what << ": gone";
    // Also puts the lists back for the fixture's TearDown, which runs after this test.
    EXPECT_EQ(r.initialise(), 0u) << r.what << ": made again";
  }
}

}  // namespace
