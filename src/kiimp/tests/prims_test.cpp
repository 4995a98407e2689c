// The public calls: what each creator makes and refuses, the sections of each kind,
// the query, shared records of copied primitives, and the elliptical face edge.

#include "im_test.h"
#include "ki_numeric.h"
#include "ki_geom_entities.h"
#include "sf_topo.h"

namespace {

using namespace imtest;

// A tube of radius 1 whose centre lies 0.5 from the axis meets that axis where the cosine has size
// 0.5, a sixth of a turn from v = 0 or from v = 0.5. The torus tables below build their bounds
// from it.
constexpr double kW = 1.0 / 6;  // acos(0.5) / 2 pi

// Primitives passed to keep() are destroyed in TearDown, which runs before the member k is
// destroyed, so they go back while the kernel still exists. A fatal failure in SetUp skips the
// test body.
struct Prims : ::testing::Test {
  Kernel k;
  std::vector<KtPrim *> made;
  void SetUp() override { ASSERT_FALSE(KI_FAILED(k.start_status)); }
  void TearDown() override {
    for (KtPrim *p : made) KiPrimitiveDestroy(p);
  }
  // A null fails the expectation but is still stored and returned, so the test goes on. The order
  // of calls is the order in made, and the torus test relies on that when it indexes the vector.
  KtPrim *keep(KtPrim *p) {
    EXPECT_NE(p, nullptr);
    made.push_back(p);
    return p;
  }
};

// The answer comes back even when the status is not the expected one. Tests of refused questions
// pass the error code and then check that the type has become null in place of the 42.
_data query(KtPrim *p, KtNat32 q, KtStatus expected = 0) {
  _data a = ki::data_double(42);  // a stale answer the query must not leave standing
  EXPECT_EQ(KiPrimitiveQueryImplicitSurface(p, q, &a), expected) << "query " << q;
  return a;
}
// Reads the point member without looking at the type, so it suits just those questions that the
// kind answers with a double point. A status other than 0 is reported by query().
V3 query_point(KtPrim *p, KtNat32 q) {
  const _data a = query(p, q);
  return {a.value.dpoint.x, a.value.dpoint.y, a.value.dpoint.z};
}
// The order is u low, u high, v low, v high. All four bounds are compared even if one fails, and
// the index in the message tells which.
void expect_range(KtPrim *p, std::array<double, 4> want, double tol = 1e-12) {
  const auto r = range(p);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[i], want[i], tol) << "bound " << i;
}

/* ---- creators ----------------------------------------------------------------------------------------- */

TEST_F(Prims, ACylinderIsClosedInUStraightInVAndBoxedWithItsEnds) {
  // The axis runs from z = 3 to z = 7, so v covers 0 to 4: it is a length along the axis measured
  // from the base, whereas u is a fraction of a turn.
  const KtDoublePoint base = pt(1, 2, 3), top = pt(1, 2, 7);
  KtPrim *c = keep(KiPrimitiveCreateCylinder(&base, &top, 2));
  EXPECT_EQ(class_of(c), im::class_handle(im::kCylinder));
  expect_range(c, {0, 1, 0, 4});
  EXPECT_EQ(property<double>(c, KI_SURF_PROPERTY_U_PERIOD), 1.0);
  // The whole flag word is compared, so an extra flag fails as surely as a lost one.
  EXPECT_EQ(flags(c), KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_UV_PLANAR);
  // The box is ordered min then max for x, y and z: 1 - 2 and 1 + 2, 2 - 2 and 2 + 2, then the two
  // ends 3 and 7. These are exact in single precision, so plain equality will do.
  const auto cb = property<std::array<float, 6>>(c, KI_PRIM_PROPERTY_BOUNDS);
  EXPECT_EQ(cb, (std::array<float, 6>{-1, 3, 0, 4, 3, 7}));
  EXPECT_EQ(query_point(c, KI_IMP_QUERY_BASE), (V3{1, 2, 3}));
  EXPECT_EQ(query_point(c, KI_IMP_QUERY_TOP), (V3{1, 2, 7}));
  EXPECT_EQ(query(c, KI_IMP_QUERY_RADIUS).value.dbl, 2.0);
  const _data kind = query(c, KI_IMP_QUERY_KIND);
  EXPECT_EQ(kind.type, KI_TYPE_ENUM);
  EXPECT_EQ(kind.value.nat32, KI_IMP_CYLINDER);
}

// v is measured from the apex along the base-to-top direction. With the apex at z = 2 the base rim
// lies at v = -2 and the apex at v = 0, the high end of the range, which is why the pole flag is
// the V_MAX one.
TEST_F(Prims, AConeNarrowingToItsTopHasItsApexThereAndNegativeHeights) {
  const KtDoublePoint base = pt(0, 0, 0), top = pt(0, 0, 2);
  KtPrim *c = keep(KiPrimitiveCreateCone(&base, &top, 1, 0));
  expect_range(c, {0, 1, -2, 0});
  EXPECT_EQ(query_point(c, KI_IMP_QUERY_APEX), (V3{0, 0, 2}));
  EXPECT_EQ(flags(c) & KI_SURF_FLAG_POLES, KI_SURF_FLAG_POLE_V_MAX);
  EXPECT_EQ(record(c)->flags & im::kNormalReversed, im::kNormalReversed);
  // The radius changes by 1 over a height of 2. The angle stays positive although this cone
  // narrows; the direction shows in the sign of v and in the reversal flag instead.
  EXPECT_DOUBLE_EQ(query(c, KI_IMP_QUERY_SEMI_ANGLE).value.dbl, std::atan2(1, 2));
  EXPECT_NEAR(dist(point(c, 0.3, -2), V3{0, 0, 0}), 1, 1e-12) << "the base rim has the base radius";
  EXPECT_NEAR(dist(query_point(c, KI_IMP_QUERY_BASE), V3{0, 0, 0}), 0, 1e-12);
  // Widening: apex below, no reversal, the pole at the bottom.
  KtPrim *w = keep(KiPrimitiveCreateCone(&base, &top, 0, 1));
  expect_range(w, {0, 1, 0, 2});
  EXPECT_EQ(flags(w) & KI_SURF_FLAG_POLES, KI_SURF_FLAG_POLE_V_MIN);
  EXPECT_EQ(record(w)->flags & im::kNormalReversed, 0);
}

// A cone of equal radii, and a paraboloid without change of radius, are cylinders
// that answer with their own kind.
TEST_F(Prims, EqualRadiiMakeACylinderThatAnswersAsTheKindAskedFor) {
  const KtDoublePoint base = pt(0, 0, 0), top = pt(0, 0, 2);
  KtPrim *c = keep(KiPrimitiveCreateCone(&base, &top, 0.5, 0.5));
  EXPECT_EQ(class_of(c), im::class_handle(im::kCylinder));
  EXPECT_EQ(query(c, KI_IMP_QUERY_KIND).value.nat32, KI_IMP_CONE);
  const _data angle = query(c, KI_IMP_QUERY_SEMI_ANGLE);
  EXPECT_EQ(angle.type, KI_TYPE_DOUBLE);
  EXPECT_EQ(angle.value.dbl, 0.0) << "its sides do not lean";
  // The record is of the cylinder class and does have a radius, but what may be asked follows the
  // kind that was requested. The section calls below obey the same rule: the cone's call succeeds
  // and the cylinder's is refused.
  EXPECT_EQ(query(c, KI_IMP_QUERY_RADIUS, 0x40000012u).type, KI_TYPE_NULL) << "a cone has no radius";
  const KtDoublePoint ref = pt(1, 0, 0);
  EXPECT_EQ(KiPrimitiveSectionCone(c, &ref, 90), 0u);
  EXPECT_EQ(KiPrimitiveSectionCylinder(c, &ref, 90), 0x40000012u);
  KtPrim *p = keep(KiPrimitiveCreateParaboloid(&base, &top, 0.5, 0.5));
  EXPECT_EQ(class_of(p), im::class_handle(im::kCylinder));
  EXPECT_EQ(query(p, KI_IMP_QUERY_KIND).value.nat32, KI_IMP_PARABOLOID);
  EXPECT_EQ(KiPrimitiveSectionParaboloid(p, &ref, 90), 0u);
}

TEST_F(Prims, AParaboloidRunsFromItsVertexThroughBothRadii) {
  const KtDoublePoint base = pt(0, 0, 1), top = pt(0, 0, 3);
  KtPrim *p = keep(KiPrimitiveCreateParaboloid(&base, &top, 1, 2));
  // The squared radius grows in proportion to the distance from the vertex: from 1 to 4 over a
  // height of 2, so a = 1.5 per unit. Radius 1 is reached at v0 = 1 / 1.5 = 0.667 and radius 2 at
  // 2.667, where 1.5 * 2.667 = 4. The vertex therefore lies 0.667 below the base, at z = 0.333.
  const double a = (4.0 - 1.0) / 2, v0 = 1 / a;
  expect_range(p, {0, 1, v0, v0 + 2});
  EXPECT_EQ(query_point(p, KI_IMP_QUERY_APEX), (V3{0, 0, 1 - v0}));
  EXPECT_NEAR(dist(point(p, 0.2, v0), V3{0, 0, 1}), 1, 1e-12);
  EXPECT_NEAR(dist(point(p, 0.7, v0 + 2), V3{0, 0, 3}), 2, 1e-12);
  // No pole flag appears, since the range starts at v0 and not at the vertex, and the curved
  // profile keeps V_LINEAR out.
  EXPECT_EQ(flags(p), KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_UV_PLANAR);
}

TEST_F(Prims, TorusRangesFollowThePartOfTheTubeThatExists) {
  const KtDoublePoint o = pt(0, 0, 0);
  const KtDoubleVector z = vec(0, 0, 1);
  struct Case {
    double minor, major;
    std::array<double, 4> range;
    double v_period;
    KtNat32 flags;  // beyond U-Closed and UV-Planar
  };
  const KtNat32 poles = KI_SURF_FLAG_POLE_V_MIN | KI_SURF_FLAG_POLE_V_MAX;
  // For a negative major the expected ranges follow from the signed distance to the axis. With 1
  // and -0.5 it is 0.5 + cos(2 pi v), which is zero at v = 1/3 and 2/3 and reaches -0.5 between
  // them. A minor of -1 turns the cosine's sign: zeros at 1/6 and 5/6, and 1.5 at v = 0.5. Both
  // ends then lie on the axis, hence two poles and no period.
  const Case cases[] = {
      {0.2, 0.8, {0, 1, 0, 1}, 1, KI_SURF_FLAG_V_CLOSED},
      {-0.2, 0.8, {0, 1, 0, 1}, 1, KI_SURF_FLAG_V_CLOSED},
      {1, -0.5, {0, 1, 0.5 - kW, 0.5 + kW}, 0, poles},  // the inner part of a self-crossing tube
      {-1, -0.5, {0, 1, kW, 1 - kW}, 0, poles},         // its outer part
      {0.5, 0.5, {0, 1, 0, 1}, 0, KI_SURF_FLAG_V_CLOSED},   // horn torus
      {-0.5, 0.5, {0, 1, 0, 1}, 0, KI_SURF_FLAG_V_CLOSED | poles},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.minor << ", " << c.major);
    KtPrim *t = keep(KiPrimitiveCreateTorus(&o, &z, c.minor, c.major));
    expect_range(t, c.range, 1e-12);
    // The period and the V_CLOSED flag are checked apart because they do not go together: the horn
    // torus cases carry the flag with a period of 0.
    EXPECT_EQ(property<double>(t, KI_SURF_PROPERTY_V_PERIOD), c.v_period);
    EXPECT_EQ(flags(t), KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_UV_PLANAR | c.flags);
  }
  // The inner part's box: the lens between the crossings, its half height the
  // root taken in single precision.
  KtPrim *inner = made[2];
  // The tube crosses the axis at a height of sqrt(1 * 1 - 0.5 * 0.5) = 0.866. Sideways the inner
  // part reaches 1 - 0.5 = 0.5, which gives the other four bounds.
  const double h = std::sqrt(1 - 0.25);
  const auto ib = property<std::array<float, 6>>(inner, KI_PRIM_PROPERTY_BOUNDS);
  EXPECT_EQ(ib, (std::array<float, 6>{-0.5f, 0.5f, -0.5f, 0.5f, float(-h), float(h)}));
  // The bounds are compared exactly, so the expected height must pass through the same root call
  // and the same conversion to float. Here the root is of 0.81 - 0.49 = 0.32, about 0.566;
  // std::sqrt could differ in the last bits.
  const float lens = static_cast<float>(KiSqrtFast(float(0.9 * 0.9 - 0.7 * 0.7)));  // the kernel's fast root
  const auto lb = property<std::array<float, 6>>(keep(KiPrimitiveCreateTorus(&o, &z, 0.9, -0.7)), KI_PRIM_PROPERTY_BOUNDS);
  EXPECT_EQ(lb[4], -lens);
  EXPECT_EQ(lb[5], -lens + 2 * lens);
}

// The generator counts of each kind; a primitive that cannot carry them (here the
// faceter, which declares them, is not running) is not made, and leaves nothing.
TEST_F(Prims, EveryPrimitiveCarriesItsGeneratorCountsOrIsNotMade) {
  struct Count {
    const char *name;
    KtNat32 nu, nv;
  };
  const Count counts[] = {{"cylinder", 8, 2}, {"sphere", 8, 8},     {"cone", 8, 2},       {"narrowing cone", 8, 2},
                          {"torus", 8, 8},    {"reversed torus", 8, 8}, {"disk", 2, 2}, {"paraboloid", 8, 2},
                          {"helix", 8, 8}};
  const auto all = members();
  // The table is matched to members() by position, so a member added there needs a row here in the
  // same place. The size and name checks stop the test before counts are compared with the wrong
  // kind.
  ASSERT_EQ(all.size(), std::size(counts));
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    ASSERT_STREQ(all[i].name, counts[i].name);
    KtPrim *p = keep(all[i].make());
    EXPECT_EQ(property<KtNat32>(p, KI_FACET_PROPERTY_NU), counts[i].nu);
    EXPECT_EQ(property<KtNat32>(p, KI_FACET_PROPERTY_NV), counts[i].nv);
  }
}

TEST(PrimsWithoutTheFaceter, NoPrimitiveIsMadeWithoutItsGeneratorCounts) {
  // This test starts its own kernel and so cannot use the Prims fixture, whose kernel is started
  // with the default arguments.
  Kernel k(false, false);
  ASSERT_FALSE(KI_FAILED(k.start_status));
  std::uint64_t before = 0;
  for (int pass = 0; pass < 2; ++pass) {  // the first leaves the property layouts it made
    // Taken anew at the start of each pass, so the comparison after the loop covers the second
    // pass alone.
    before = kitest::free_list_items_in_use();
    for (const Member &m : members()) {
      KtPrim *p = m.make();
      EXPECT_EQ(p, nullptr) << m.name;
      // Should a creator wrongly succeed, the expectation above reports it and the primitive is
      // still given back, which keeps it from also upsetting the counts below.
      KiPrimitiveDestroy(p);
    }
  }
  // The count per class tells which kind kept a record; the total after it also catches items that
  // belong to no record class.
  for (int c = 0; c < im::kSurfaceClasses; ++c) EXPECT_EQ(records_in_use(im::Class(c)), 0u) << im::kInfo[c].name;
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
}

// The frame keeps the unit axis it was given: making U and V, and turning them for
// a section, leave W as it was.
TEST_F(Prims, TheAxisIsKeptAsGivenWhileUAndVAreTurnedAboutIt) {
  const KtDoublePoint o = pt(0.3, -0.2, 0.5), top = pt(1.1, 0.4, 2.0), ref = pt(2, -1, 0.7);
  const KtDoubleVector tilt = vec(0.4, -0.7, 0.6);
  // Scales by the reciprocal instead of dividing each component. The axes are compared below with
  // exact equality, and dividing could round differently in the last bit.
  const auto unit = [](V3 a) {
    const double f = 1 / norm(a);
    return V3{a[0] * f, a[1] * f, a[2] * f};
  };
  // The cylinder's axis is written as the same subtractions of the same doubles, top minus o, so
  // that it rounds alike. Putting in 0.8, 0.6 and 1.5 by hand could break the equality.
  const V3 n = unit({0.4, -0.7, 0.6}), d = unit({1.1 - 0.3, 0.4 - -0.2, 2.0 - 0.5});
  KtPrim *t = keep(KiPrimitiveCreateTorus(&o, &tilt, 0.3, 1.1));
  KtPrim *c = keep(KiPrimitiveCreateCylinder(&o, &top, 0.7));
  KtPrim *s = keep(KiPrimitiveCreateSphere(&o, 1.3));
  EXPECT_EQ(v3(record(t)->w_axis), n);
  EXPECT_EQ(v3(record(c)->w_axis), d);
  EXPECT_EQ(KiPrimitiveSectionTorus(t, &ref, 120, 0, 360), 0u);
  EXPECT_EQ(KiPrimitiveSectionCylinder(c, &ref, -45), 0u);
  // The sphere's section takes a new axis, here the same tilt the torus was created with, so
  // afterwards both must hold n to the last bit.
  EXPECT_EQ(KiPrimitiveSectionSphere(s, &tilt, -1, 1, &ref, 200), 0u);
  for (KtPrim *p : {t, s}) EXPECT_EQ(v3(record(p)->w_axis), n);
  EXPECT_EQ(v3(record(c)->w_axis), d);
}

TEST_F(Prims, DiskHelixAndSphereCarryTheirRangesAndFlags) {
  const KtDoublePoint o = pt(0, 0, 0);
  // The length of 3 matters: the disk discards it when it makes its normal unit, while the helix
  // keeps it as its rise per turn.
  const KtDoubleVector z = vec(0, 0, 3);
  KtPrim *d = keep(KiPrimitiveCreateDisk(&o, &z, 0, 2));
  expect_range(d, {0, 1, 0, 1});
  // The inner radius is 0, so the disk has a pole at its centre. It is the V_MAX one, which means
  // that v runs inward from the outer rim.
  EXPECT_EQ(flags(d), KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_PLANAR | KI_SURF_FLAG_POLE_V_MAX);
  EXPECT_EQ(v3(record(d)->w_axis), (V3{0, 0, 1})) << "the normal is made unit";
  EXPECT_EQ(query(d, KI_IMP_QUERY_MAJOR_RADIUS).value.dbl, 2.0);
  KtPrim *h = keep(KiPrimitiveCreateHelix(&o, &z, 0.1, 1, 2.5));
  // u counts turns here and ends at 2.5, so unlike the other kinds the helix is neither closed nor
  // periodic in u. It closes in v, around the tube.
  expect_range(h, {0, 2.5, 0, 1});
  EXPECT_EQ(flags(h), KI_SURF_FLAG_V_CLOSED);
  EXPECT_EQ(property<double>(h, KI_SURF_PROPERTY_U_PERIOD), 0.0);
  EXPECT_EQ(property<double>(h, KI_SURF_PROPERTY_V_PERIOD), 1.0);
  EXPECT_EQ(record(h)->field[2], 3.0) << "the axis's length is the rise per turn";
  EXPECT_EQ(query(h, KI_IMP_QUERY_KIND).value.nat32, KI_IMP_HELIX);
  const auto hb = property<std::array<float, 6>>(h, KI_PRIM_PROPERTY_BOUNDS);
  // Sideways the reach is 1 + 0.1. Along the axis it starts one tube radius below the origin and
  // rises by the tube's width plus 2.5 turns of 3, which is 7.5. The top is spelled as a sum in
  // floats because the rounding of each step counts in an exact comparison.
  EXPECT_EQ(hb, (std::array<float, 6>{-1.1f, 1.1f, -1.1f, 1.1f, -0.1f, -0.1f + 0.2f + 7.5f}));
  KtPrim *s = keep(KiPrimitiveCreateSphere(&o, 2));
  EXPECT_EQ(flags(s), KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_UV_PLANAR | KI_SURF_FLAG_POLE_V_MIN |
                          KI_SURF_FLAG_POLE_V_MAX);
  const auto sb = property<std::array<float, 6>>(s, KI_PRIM_PROPERTY_BOUNDS);
  EXPECT_EQ(sb, (std::array<float, 6>{-2, 2, -2, 2, -2, 2}));
}

TEST_F(Prims, RefusedNumbersMakeNothing) {
  // The point called same lies 1e-12 from o, and one sphere below has a radius of 1e-11: lengths
  // this small count as zero although they are not equal to it.
  const KtDoublePoint o = pt(0, 0, 0), same = pt(0, 0, 1e-12), top = pt(0, 0, 1);
  const KtDoubleVector z = vec(0, 0, 1), none = vec(0, 0, 0);
  // One successful creation comes first, so that whatever is set up once and then kept is already
  // in the count taken next.
  KiPrimitiveDestroy(KiPrimitiveCreateSphere(&o, 1));
  const std::uint64_t before = kitest::free_list_items_in_use();
  // All the creators run while this array is being initialised, so their effect on the free lists
  // falls between the two counts.
  const std::pair<const char *, KtPrim *> refused[] = {
      {"cylinder of radius 0", KiPrimitiveCreateCylinder(&o, &top, 0)},
      {"cylinder of negative radius", KiPrimitiveCreateCylinder(&o, &top, -1)},
      {"cylinder of no height", KiPrimitiveCreateCylinder(&o, &same, 1)},
      {"sphere of radius 0", KiPrimitiveCreateSphere(&o, 1e-11)},
      {"sphere of negative radius", KiPrimitiveCreateSphere(&o, -1)},
      {"cone to a negative top", KiPrimitiveCreateCone(&o, &top, 0, -1)},
      {"cone from a negative base", KiPrimitiveCreateCone(&o, &top, -1, 1)},
      {"cone of no height", KiPrimitiveCreateCone(&o, &same, 1, 2)},
      {"cone of equal radii 0", KiPrimitiveCreateCone(&o, &top, 0, 0)},
      {"torus of minor 0", KiPrimitiveCreateTorus(&o, &z, 0, 1)},
      {"torus of major 0", KiPrimitiveCreateTorus(&o, &z, 1, 0)},
      {"torus without axis", KiPrimitiveCreateTorus(&o, &none, 1, 2)},
      {"disk of outer 0", KiPrimitiveCreateDisk(&o, &z, 0, 0)},
      {"disk of negative inner", KiPrimitiveCreateDisk(&o, &z, -0.5, 1)},
      {"disk inside out", KiPrimitiveCreateDisk(&o, &z, 2, 1)},
      {"disk of no width", KiPrimitiveCreateDisk(&o, &z, 1, 1)},
      {"disk without normal", KiPrimitiveCreateDisk(&o, &none, 0, 1)},
      {"paraboloid of no height", KiPrimitiveCreateParaboloid(&o, &same, 1, 2)},
      {"paraboloid to a negative top", KiPrimitiveCreateParaboloid(&o, &top, 1, -2)},
      {"helix of minor 0", KiPrimitiveCreateHelix(&o, &z, 0, 1, 1)},
      {"helix of negative major", KiPrimitiveCreateHelix(&o, &z, 0.1, -1, 1)},
      {"helix without axis", KiPrimitiveCreateHelix(&o, &none, 0.1, 1, 1)},
      {"helix of no turns", KiPrimitiveCreateHelix(&o, &z, 0.1, 1, 0)},
      {"helix of negative turns", KiPrimitiveCreateHelix(&o, &z, 0.1, 1, -2)},
      {"no centre", KiPrimitiveCreateSphere(nullptr, 1)},
  };
  for (auto [what, p] : refused) EXPECT_EQ(p, nullptr) << what;
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
}

// Whichever item the creation cannot have, the creator answers null, the class's
// free list has its record back and no other record stays in use.
TEST_F(Prims, ACreatorThatCannotHaveItsRecordOrPrimitiveMakesNothing) {
  const KtDoublePoint o = pt(0, 0, 0);
  const KtDoubleVector z = vec(0, 0, 1);
  KiPrimitiveDestroy(KiPrimitiveCreateTorus(&o, &z, 0.2, 0.8));  // what stays made once
  int failures = 0;
  // Fails the first free-list item, then the second and so on, until n is larger than the number
  // the creation asks for. That last round runs undisturbed and ends the loop; the limit of 1000
  // merely keeps a broken count from looping for long.
  for (std::uint64_t n = 1; n < 1000; ++n) {
    const std::uint64_t before = kitest::free_list_items_in_use();
    ki::fault::arm(ki::fault::Site::free_list, n);
    KtPrim *p = KiPrimitiveCreateTorus(&o, &z, 0.2, 0.8);
    const bool reached = ki::fault::injected(ki::fault::Site::free_list) > 0;
    ki::fault::disarm(ki::fault::Site::free_list);
    if (!p) ++failures;
    // A finished torus holds exactly one record of its class and a failed one holds none. The
    // check comes before the destroy, so a record left behind by a failure is seen at once.
    EXPECT_EQ(records_in_use(im::kTorus), p ? 1u : 0u) << n;
    KiPrimitiveDestroy(p);
    EXPECT_EQ(records_in_use(im::kTorus), 0u) << n;
    EXPECT_EQ(kitest::free_list_items_in_use(), before) << "free-list item " << n << " failed";
    if (!reached) break;
  }
  // More than one item must have made the creation fail, otherwise the loop would have tried just
  // a single point of failure.
  EXPECT_GT(failures, 1);
}

/* ---- sections ------------------------------------------------------------------------------------------ */

TEST_F(Prims, ALongitudinalSectionStartsAtTheReferenceAndSweepsTheAngle) {
  // The reference is five times as far out as the cylinder's wall; its direction from the axis is
  // what counts, here +y.
  const KtDoublePoint base = pt(0, 0, 0), top = pt(0, 0, 1), ref = pt(0, 5, 0.5);
  struct Case {
    double angle, u0, u1;
    bool closed;
  };
  // Angles are in degrees and u in turns. A negative angle keeps the stretch that ends at the
  // reference: -90 gives 0.75 to 1. Beyond a full turn the whole turns drop out, so 450 acts as 90
  // and -450 as -90, yet 720 stays a closed surface and does not shrink to nothing as 0 does.
  const Case cases[] = {{360, 0, 1, true},   {-90, 0.75, 1, false}, {450, 0, 0.25, false}, {90, 0, 0.25, false},
                        {-360, 0, 1, true},  {0, 0, 0, false},      {-450, 0.75, 1, false}, {720, 0, 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.angle);
    KtPrim *p = keep(KiPrimitiveCreateCylinder(&base, &top, 1));
    ASSERT_EQ(KiPrimitiveSectionCylinder(p, &ref, c.angle), 0u);
    expect_range(p, {c.u0, c.u1, 0, 1});
    EXPECT_EQ(property<double>(p, KI_SURF_PROPERTY_U_PERIOD), c.closed ? 1.0 : 0.0);
    EXPECT_EQ((flags(p) & KI_SURF_FLAG_U_CLOSED) != 0, c.closed);
    // u = 0 now points at the reference.
    const V3 at = point(p, 0, 0.5);
    EXPECT_NEAR(dist(at, V3{0, 1, 0.5}), 0, 1e-12);
  }
  KtPrim *p = keep(KiPrimitiveCreateCylinder(&base, &top, 1));
  // A point on the axis gives no direction to start from, whatever its height, so the section is
  // refused.
  const KtDoublePoint on_axis = pt(0, 0, 3);
  EXPECT_EQ(KiPrimitiveSectionCylinder(p, &on_axis, 90), 0x40000012u);
  EXPECT_EQ(KiPrimitiveSectionCylinder(p, nullptr, 90), 0x40000012u);
  EXPECT_EQ(KiPrimitiveSectionDisk(p, &ref, 90), 0x40000012u) << "the kind must match";
  EXPECT_EQ(KiPrimitiveSectionCylinder(nullptr, &ref, 90), 0x40000012u);
}

// A cone narrowing to its top is cut from the mirrored direction, so that the part
// kept faces the reference all the same.
TEST_F(Prims, ANarrowingConeIsCutTowardItsReferenceToo) {
  const KtDoublePoint base = pt(0, 0, 0), top = pt(0, 0, 2), ref = pt(3, 0, 1);
  // A top radius of 0 narrows and one of 2 widens, so both signs of v are covered.
  for (double rt : {0.0, 2.0}) {
    KtPrim *c = keep(KiPrimitiveCreateCone(&base, &top, 1, rt));
    ASSERT_EQ(KiPrimitiveSectionCone(c, &ref, 90), 0u);
    const auto r = range(c);
    // The middle of the kept height at u = 0. The narrowing cone has v from -2 to 0, so this is v
    // = -1 with a radius of 0.5. As a negative v flips the side of the axis, an unmirrored frame
    // would give x = -0.5 and fail the next check.
    const V3 q = point(c, 0, 0.5 * (r[2] + r[3]));
    EXPECT_GT(q[0], 0.1) << rt;
    EXPECT_NEAR(q[1], 0, 1e-12) << rt;
  }
}

TEST_F(Prims, ASphereSectionTurnsTheAxisAndCutsByHeight) {
  const KtDoublePoint o = pt(0, 0, 0), ref = pt(1, 0, 0);
  const KtDoubleVector y = vec(0, 2, 0);
  struct Case {
    double low, high, v0, v1;
    KtNat32 poles;
  };
  const KtNat32 both = KI_SURF_FLAG_POLE_V_MIN | KI_SURF_FLAG_POLE_V_MAX;
  // For radius 2 a height h maps to v = 0.5 + asin(h / 2) / pi, so -1 and 1 give 1/3 and 2/3.
  // Heights beyond the sphere are clamped: -5 to 5 is the whole sphere, and 3 to 4 shrinks to the
  // top pole, where v is 1 at both ends and both flags are set.
  const Case cases[] = {{-2, 2, 0, 1, both},
                        {-5, 5, 0, 1, both},
                        {0, 2, 0.5, 1, KI_SURF_FLAG_POLE_V_MAX},
                        {-1, 1, 1.0 / 3, 2.0 / 3, 0},
                        {3, 4, 1, 1, both}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << " to " << c.high);
    KtPrim *s = keep(KiPrimitiveCreateSphere(&o, 2));
    ASSERT_EQ(KiPrimitiveSectionSphere(s, &y, c.low, c.high, &ref, 360), 0u);
    expect_range(s, {0, 1, c.v0, c.v1}, 1e-12);
    EXPECT_EQ(flags(s) & KI_SURF_FLAG_POLES, c.poles);
    EXPECT_EQ(v3(record(s)->w_axis), (V3{0, 1, 0}));
  }
  KtPrim *s = keep(KiPrimitiveCreateSphere(&o, 2));
  const KtDoubleVector none = vec(0, 0, 0);
  EXPECT_EQ(KiPrimitiveSectionSphere(s, &y, 1, -1, &ref, 90), 0x40000012u);
  EXPECT_EQ(KiPrimitiveSectionSphere(s, &none, -1, 1, &ref, 90), 0x40000012u);
  // A reference on the new axis fails and leaves the axis as it was.
  const KtDoublePoint up = pt(0, 3, 0);
  // The new axis y and the reference (0, 3, 0) point the same way. The call has a usable axis but
  // no usable reference, so it must find that out before it stores the axis; z is the one the
  // sphere was created with.
  EXPECT_EQ(KiPrimitiveSectionSphere(s, &y, -1, 1, &up, 90), 0x40000012u);
  EXPECT_EQ(v3(record(s)->w_axis), (V3{0, 0, 1}));
}

TEST_F(Prims, ATorusSectionCutsTheTubeWithinThePartThatExists) {
  const KtDoublePoint o = pt(0, 0, 0), ref = pt(1, 0, 0);
  const KtDoubleVector z = vec(0, 0, 1);
  struct Case {
    double minor, major, start, end;
    std::array<double, 2> v;
    KtNat32 poles;
    double v_period;
  };
  const KtNat32 both = KI_SURF_FLAG_POLE_V_MIN | KI_SURF_FLAG_POLE_V_MAX;
  // Tube angles are in degrees, divided by 360 and not wrapped, so -90 gives v = -0.25. For the
  // self-crossing tubes they are clipped to the existing part. With -1 and -0.5 that part starts
  // at 60 degrees, so 0 to 90 becomes 1/6 to 0.25 and the pole remains at the low end alone.
  const Case cases[] = {
      {0.2, 0.8, 0, 180, {0, 0.5}, 0, 0},
      {0.2, 0.8, 0, 360, {0, 1}, 0, 1},
      {0.2, 0.8, -90, 90, {-0.25, 0.25}, 0, 0},
      {0.2, 0.8, 90, 90, {0.25, 0.25}, 0, 0},
      {1, -0.5, 0, 360, {0.5 - kW, 0.5 + kW}, both, 0},
      {1, -0.5, 180, 190, {0.5, 190.0 / 360}, 0, 0},
      {-1, -0.5, 0, 90, {kW, 0.25}, KI_SURF_FLAG_POLE_V_MIN, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.minor << ", " << c.major << ": " << c.start << " to " << c.end);
    KtPrim *t = keep(KiPrimitiveCreateTorus(&o, &z, c.minor, c.major));
    ASSERT_EQ(KiPrimitiveSectionTorus(t, &ref, 360, c.start, c.end), 0u);
    expect_range(t, {0, 1, c.v[0], c.v[1]}, 1e-12);
    EXPECT_EQ(flags(t) & KI_SURF_FLAG_POLES, c.poles);
    if (c.minor > 0 && c.major > 0) {
      EXPECT_EQ(property<double>(t, KI_SURF_PROPERTY_V_PERIOD), c.v_period);
      EXPECT_EQ((flags(t) & KI_SURF_FLAG_V_CLOSED) != 0, c.v_period != 0);
    }
  }
  // Outside the inner part altogether: no tube left.
  KtPrim *t = keep(KiPrimitiveCreateTorus(&o, &z, 1, -0.5));
  EXPECT_EQ(KiPrimitiveSectionTorus(t, &ref, 360, 0, 10), 0x40000012u);
}

// A copy of a primitive shares its record; a section of one of them leaves the
// other's frame as it was.
TEST_F(Prims, SectioningACopyLeavesTheOriginalAlone) {
  const KtDoublePoint base = pt(0, 0, 0), top = pt(0, 0, 1), ref = pt(0, 1, 0);
  KtPrim *a = keep(KiPrimitiveCreateCylinder(&base, &top, 1));
  KtPrim *b = keep(KiPrimitiveCopy(a, nullptr));
  // These compare pointers: the copy and the original use the very same record, which is what
  // makes the section below a risk to the original.
  ASSERT_EQ(record(a), record(b));
  EXPECT_EQ(record(a)->refs, 2u);
  const V3 before = point(a, 0, 0);
  ASSERT_EQ(KiPrimitiveSectionCylinder(b, &ref, 90), 0u);
  // The section must give b a record of its own before turning the frame. The old record then
  // loses one reference, which leaves each of the two with a count of 1.
  EXPECT_NE(record(a), record(b));
  EXPECT_EQ(record(a)->refs, 1u);
  EXPECT_EQ(record(b)->refs, 1u);
  EXPECT_EQ(point(a, 0, 0), before);
  EXPECT_NEAR(dist(point(b, 0, 0), V3{0, 1, 0}), 0, 1e-12);
  expect_range(a, {0, 1, 0, 1});
}

// The count of a record shared by many copies does not wrap.
TEST_F(Prims, AlargeNumberOfCopiesKeepsTheRecordAlive) {
  const KtDoublePoint o = pt(0, 0, 0);
  KtPrim *s = keep(KiPrimitiveCreateSphere(&o, 1));
  // Calls the class's copy and destroy functions directly, so that just the count moves and no
  // primitive is made for each copy.
  auto copy = slot<KtSurfCopyFunc>(s, KI_SURF_CLASS_COPY);
  auto destroy = slot<KtSurfDestroyFunc>(s, KI_SURF_CLASS_DESTROY);
  const std::uint64_t before = kitest::free_list_items_in_use();
  // 70000 is more than 16 bits can hold. A count of that width would stand at 70001 - 65536 =
  // 4465, and the destroys that follow would free the record while the primitive still uses it.
  for (int i = 0; i < 70000; ++i) ASSERT_EQ(copy(record(s)), record(s));
  for (int i = 0; i < 70000; ++i) destroy(record(s));
  EXPECT_EQ(record(s)->refs, 1u);
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
  // The record must still be usable. At v = 0.5, the equator, u = 0 of a unit sphere about the
  // origin is the tip of the U axis.
  EXPECT_LT(dist(point(s, 0, 0.5), v3(record(s)->u_axis)), 1e-12);
}

/* ---- the query ------------------------------------------------------------------------------------------- */

TEST_F(Prims, QuestionsWithoutAnAnswerForTheKindLeaveNoStaleAnswer) {
  const KtDoublePoint o = pt(0, 0, 0), top = pt(0, 0, 1);
  KtPrim *s = keep(KiPrimitiveCreateSphere(&o, 1));
  KtPrim *c = keep(KiPrimitiveCreateCylinder(&o, &top, 1));
  KtPrim *cone = keep(KiPrimitiveCreateCone(&o, &top, 1, 2));
  KtPrim *par = keep(KiPrimitiveCreateParaboloid(&o, &top, 1, 2));
  const std::pair<KtPrim *, KtNat32> none[] = {{s, KI_IMP_QUERY_TOP},
                                               {c, KI_IMP_QUERY_MINOR_RADIUS},
                                               {cone, KI_IMP_QUERY_MINOR_RADIUS},
                                               {cone, KI_IMP_QUERY_MAJOR_RADIUS},
                                               {par, KI_IMP_QUERY_MINOR_RADIUS},
                                               {par, KI_IMP_QUERY_MAJOR_RADIUS},
                                               {s, KI_IMP_QUERY_APEX},
                                               {c, KI_IMP_QUERY_AXIS},
                                               {s, 13},
                                               {s, 1000}};
  // Each pair is refused with the error code, and the 42 that query() puts in beforehand must be
  // gone. The numbers 13 and 1000 are questions that no kind here answers.
  for (auto [p, q] : none) EXPECT_EQ(query(p, q, 0x40000012u).type, KI_TYPE_NULL) << q;
  // Questions every kind answers.
  EXPECT_EQ(query(s, KI_IMP_QUERY_ORIGIN).type, KI_TYPE_DOUBLE_POINT);
  for (KtNat32 q : {KI_IMP_QUERY_U_AXIS, KI_IMP_QUERY_V_AXIS, KI_IMP_QUERY_W_AXIS})
    EXPECT_EQ(query(cone, q).type, KI_TYPE_DOUBLE_VECTOR) << q;
  EXPECT_EQ(query_point(cone, KI_IMP_QUERY_TOP), (V3{0, 0, 1}));
}

// A surface primitive of another class is never read as an analytic record.
TEST_F(Prims, OtherSurfacesAreNotTakenForAnalyticOnes) {
  KtSurfaceClass *other = KiSurfaceClassCreate();
  ASSERT_NE(other, nullptr);
  KiSurfaceClassSetName(other, "elsewhere");
  double junk[32] = {};
  // The data is no analytic record. Huge values in every slot make it likely that a call which
  // reads it as one gives a visibly wrong answer.
  for (double &x : junk) x = 1e300;
  // Not handed to keep(), because its class is destroyed at the end of this body and TearDown
  // would reach the primitive too late.
  KtPrim *p = KiPrimitiveCreateSurface(other, junk);
  ASSERT_NE(p, nullptr);
  const KtDoublePoint ref = pt(1, 0, 0);
  const KtDoubleVector z = vec(0, 0, 1);
  for (KtNat32 q = 0; q <= 12; ++q) EXPECT_EQ(query(p, q, 0x40000012u).type, KI_TYPE_NULL) << q;
  EXPECT_EQ(KiPrimitiveSectionCylinder(p, &ref, 90), 0x40000012u);
  EXPECT_EQ(KiPrimitiveSectionSphere(p, &z, -1, 1, &ref, 90), 0x40000012u);
  EXPECT_EQ(KiPrimitiveSectionTorus(p, &ref, 90, 0, 90), 0x40000012u);
  _data a = ki::data_none();
  EXPECT_EQ(KiPrimitiveQueryImplicitSurface(nullptr, 0, &a), 0x40000012u);
  KiPrimitiveDestroy(p);
  KiSurfaceClassDestroy(other);
}

/* ---- the ellipse ------------------------------------------------------------------------------------------- */

TEST_F(Prims, AnEllipticalFaceEdgeFollowsItsAxesAndClosesOverOneTurn) {
  // With t in turns the curve is centre + a1 cos(2 pi t) + a2 sin(2 pi t). At t = 0.25 that is
  // (0.5, 0.5 + 0.125), and at t = 0 it is (0.75, 0.5) with the derivative 2 pi a2, about (0,
  // 0.785).
  const double centre[2] = {0.5, 0.5}, a1[2] = {0.25, 0}, a2[2] = {0, 0.125};
  const std::uint64_t before = kitest::free_list_items_in_use();
  // The range starts at 0 in both rounds: ending at 1 it covers a full turn and closes, ending at
  // 0.5 it is an open half.
  for (auto [end, closed] : {std::pair{1.0, true}, {0.5, false}}) {
    KtSfFaceEdge *e = KiFaceEdgeCreateEllipse(centre, a1, a2, 0, end);
    ASSERT_NE(e, nullptr);
    KtSurfCurve *c = ks_sf_surf_curve(e->curve);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ((c->flags & 1) != 0, closed) << end;
    auto *uv_point = reinterpret_cast<KtSfCurveUvPointFunc>(c->klass->call_backs[KI_SURF_CURVE_UV_POINT]);
    auto *uv_deriv = reinterpret_cast<KtSfCurveUvDerivFunc>(c->klass->call_backs[KI_SURF_CURVE_UV_DERIV]);
    KtDouble uv[2], duv[2];
    ASSERT_EQ(uv_point(c->data, 0.25, uv), 0u);
    EXPECT_NEAR(uv[0], 0.5, 1e-12);
    EXPECT_NEAR(uv[1], 0.625, 1e-12);
    ASSERT_EQ(uv_deriv(c->data, 0, uv, duv), 0u);
    EXPECT_NEAR(uv[0], 0.75, 1e-12);
    EXPECT_NEAR(duv[0], 0, 1e-12);
    EXPECT_NEAR(duv[1], 2 * M_PI * 0.125, 1e-12);
    // The edge is given back through a loop: adding it to a null loop makes one, and destroying
    // that loop releases the edge and its ellipse. The count after the rounds confirms it.
    KtSfFaceLoop *loop = nullptr;
    ASSERT_EQ(KiFaceLoopAddFaceEdge(&loop, e), 0u);
    EXPECT_EQ(KiFaceLoopDestroy(loop), 0u);
  }
  EXPECT_EQ(kitest::free_list_items_in_use(), before) << "the records go back with their edges";
  EXPECT_EQ(KiFaceEdgeCreateEllipse(nullptr, a1, a2, 0, 1), nullptr);
  // Whichever item the edge cannot have, its ellipse goes back, once.
  int failures = 0;
  for (std::uint64_t n = 1; n < 1000; ++n) {
    ki::fault::arm(ki::fault::Site::free_list, n);
    KtSfFaceEdge *e = KiFaceEdgeCreateEllipse(centre, a1, a2, 0, 1);
    const bool reached = ki::fault::injected(ki::fault::Site::free_list) > 0;
    ki::fault::disarm(ki::fault::Site::free_list);
    // An edge that was made holds one ellipse record. A creation that failed must have released
    // its own already, and no second time, since the count has to be exactly 0.
    EXPECT_EQ(records_in_use(im::kEllipse), e ? 1u : 0u) << n;
    if (e) {
      KtSfFaceLoop *loop = nullptr;
      KiFaceLoopAddFaceEdge(&loop, e);
      KiFaceLoopDestroy(loop);
    } else {
      ++failures;
    }
    EXPECT_EQ(records_in_use(im::kEllipse), 0u) << n;
    if (!reached) break;
  }
  EXPECT_GT(failures, 1);
}

}  // namespace
