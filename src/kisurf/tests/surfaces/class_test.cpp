// Surface classes and their registry, surface-curve classes, surface primitives
// with their flag word, and evaluation at a parameter point inside (or just
// outside) the primitive's range.

#include <string>
#include <vector>

#include "sf_test.h"

namespace {

using namespace sftest;

// Drives surface classes and surface primitives through their public calls and compares statuses,
// registry links, user counts and call-back counts. Each test gets a fresh fixture, whose kernel
// is running before SetUp checks it and clears the shared counters. Classes come first, primitives
// are made from them, and a class can be destroyed only when no counted primitive is left. Refused
// calls are expected to return 0x40000012 or null, and several tests also read that code back from
// the status word.
struct Classes : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    // The counters outlive the kernel of the previous test, so they start from zero here.
    calls() = {};
  }
  Kernel k;
};

TEST_F(Classes, NamesCallBacksAndTheRegistry) {
  KtSurfaceClass *oldest = KiSurfaceClassCreate();
  ASSERT_NE(oldest, nullptr);
  EXPECT_STREQ(KsSurfaceClassGetName(oldest), "");
  const std::string forty(40, 'n');
  EXPECT_EQ(KiSurfaceClassSetName(oldest, forty.c_str()), 0u);
  // Of the 40 characters 31 are kept, and the longer name still counts as a success.
  EXPECT_EQ(KsSurfaceClassGetName(oldest), forty.substr(0, 31));
  // Null or empty names change nothing.
  for (const char *bad : {static_cast<const char *>(nullptr), ""}) {
    EXPECT_EQ(KiSurfaceClassSetName(oldest, bad), 0x40000012u);
    EXPECT_EQ(status_word(), 0x40000012u);
  }
  // Read again after the two refusals, to show the stored name survived them.
  EXPECT_EQ(KsSurfaceClassGetName(oldest), forty.substr(0, 31));
  // Call-backs: number 11 and null functions are refused, the old function stays.
  EXPECT_EQ(KiSurfaceClassSetCallBack(oldest, KI_SURF_CLASS_POINT, ki::as_func(bl_point)), 0u);
  EXPECT_EQ(KiSurfaceClassSetCallBack(oldest, 11, ki::as_func(bl_point)), 0x40000012u);
  EXPECT_EQ(KiSurfaceClassSetCallBack(oldest, KI_SURF_CLASS_POINT, nullptr), 0x40000012u);
  // Looks into the record itself, since the status alone would not show that the refused null left
  // the function in place.
  EXPECT_EQ(oldest->call_backs[KI_SURF_CLASS_POINT], ki::as_func(bl_point));
  EXPECT_EQ(KsSurfaceClassSetKSATag(oldest, 0x180004), 0u);
  EXPECT_EQ(oldest->tag, 0x180004);
  EXPECT_EQ(KsSurfaceClassSetKSATag(nullptr, 1), 0x40000012u);

  // Lookup is exact and finds the newest of equal names; destroying the middle of
  // three keeps the others in order.
  KtSurfaceClass *middle = bilinear_class("same");
  KtSurfaceClass *newest = bilinear_class("same");
  // Both classes answer to this name; the one registered last wins, because new classes go to the
  // head of the list.
  EXPECT_EQ(KsEvalSurfaceLookup("same"), newest);
  EXPECT_EQ(KsEvalSurfaceLookup(forty.c_str()), nullptr) << "only the stored 31 characters are a name";
  EXPECT_EQ(KsEvalSurfaceLookup(forty.substr(0, 31).c_str()), oldest);
  // "sam" is a prefix of a registered name and must not match.
  for (const char *none : {static_cast<const char *>(nullptr), "", "sam"}) EXPECT_EQ(KsEvalSurfaceLookup(none), nullptr);
  EXPECT_EQ(KiSurfaceClassDestroy(middle), 0u);
  SfVars *v = ks_sf_vars();
  // The list ran newest, middle, oldest; with the middle one out, newest must link straight to
  // oldest.
  ASSERT_EQ(v->class_head, newest);
  ASSERT_EQ(newest->next, oldest);
  EXPECT_EQ(oldest->next, nullptr);
  EXPECT_EQ(KiSurfaceClassDestroy(middle), 0x40000012u) << "no longer registered";
}

TEST_F(Classes, AClassStaysWhilePrimitivesNameIt) {
  KtSurfaceClass *c = bilinear_class();
  KtPrim *p = bilinear_primitive(c);
  ASSERT_NE(p, nullptr);
  KtPrim *q = KiPrimitiveCopy(p, nullptr);
  ASSERT_NE(q, nullptr);
  // One use from creating p and one from copying it.
  EXPECT_EQ(KsSurfaceClassGetUsers(c), 2u);
  // Refused while the count is 2, and the lookup below shows the class is still registered.
  EXPECT_EQ(KiSurfaceClassDestroy(c), 0x40000012u);
  EXPECT_EQ(KsEvalSurfaceLookup("bilinear"), c);
  // The class made next does not take the record the primitives still use.
  KtSurfaceClass *other = KiSurfaceClassCreate();
  EXPECT_NE(other, c);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(q), 0u);
  // The copy got its own patch through bl_copy, so two patches are freed, one per primitive.
  EXPECT_EQ(calls().destroy, 2) << "each primitive's own data";
  EXPECT_EQ(KsSurfaceClassGetUsers(c), 0u);
  // A class set on a primitive by hand was not counted: its primitive's end does not
  // count it below zero.
  KtPrim *by_hand = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_SURFACE), KI_PRIM_TYPE_SURFACE);
  // Setting the class as a property bypasses the count that KiPrimitiveCreateSurface keeps.
  ASSERT_EQ(set_property<KtSurfaceClass *>(by_hand, KI_SURF_PROPERTY_CLASS, c), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(by_hand), 0u);
  EXPECT_EQ(KsSurfaceClassGetUsers(c), 0u);
  // Succeeds only because the count is exactly 0 again; one lowered past zero would not read as
  // unused.
  EXPECT_EQ(KiSurfaceClassDestroy(c), 0u);
}

TEST_F(Classes, SurfaceCurveClassesHaveSevenCallBacks) {
  KtSurfaceCurveClass *c = KiSurfaceCurveClassCreate();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->tag, -1);
  EXPECT_EQ(KiSurfaceCurveClassSetName(c, "curve"), 0u);
  EXPECT_STREQ(c->name, "curve");
  // Slots run from 0 to 6, so 6 is the last one accepted and 7 the first refused.
  EXPECT_EQ(KiSurfaceCurveClassSetCallBack(c, 6, ki::as_func(bl_point)), 0u);
  EXPECT_EQ(KiSurfaceCurveClassSetCallBack(c, 7, ki::as_func(bl_point)), 0x40000012u);
  EXPECT_EQ(KiSurfaceCurveClassDestroy(c), 0u);
  EXPECT_EQ(KiSurfaceCurveClassDestroy(c), 0x40000012u);
  // The module's own pair, which the public two go through.
  KtSurfaceCurveClass *own = KsEvalSurfCurveCreate();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->tag, -1);
  EXPECT_EQ(own->name[0], '\0');
  // The public setter works on a record made by the module's own create call, and the lookup then
  // finds it by that name.
  EXPECT_EQ(KiSurfaceCurveClassSetName(own, "own"), 0u);
  EXPECT_EQ(KsEvalSurfCurveLookup("own"), own);
  EXPECT_EQ(KsEvalSurfCurveDestroy(own), 0u);
  EXPECT_EQ(KsEvalSurfCurveLookup("own"), nullptr);
}

TEST_F(Classes, PrimitivesAndTheirFlags) {
  // Creation can only answer with null, so the reason has to be read from the status word.
  EXPECT_EQ(KiPrimitiveCreateSurface(nullptr, nullptr), nullptr);
  EXPECT_EQ(status_word(), 0x40000012u);
  KtSurfaceClass *c = bilinear_class();
  Bilinear *b = square();
  KtPrim *p = KiPrimitiveCreateSurface(c, b);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(status_word(), 0u);
  EXPECT_EQ(p->flags & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_SURFACE);
  KtSurfaceClass *got = nullptr;
  void *data = nullptr;
  double range[4];
  EXPECT_EQ(KsQuerySurfacePrimitive(p, &got, &data, range), 0u);
  EXPECT_EQ(got, c);
  EXPECT_EQ(data, b);
  // The upper bound lies below the lower one, which marks both directions as not yet set.
  EXPECT_EQ((std::vector<double>(range, range + 4)), (std::vector<double>{0, -1, 0, -1})) << "unset";
  ASSERT_EQ(set_range(p, 0, 1, 0, 1), 0u);
  EXPECT_EQ(KsQuerySurfacePrimitive(p, &got, &data, range), 0u);
  EXPECT_EQ(range[1], 1.0);

  // The rule is after = (before & ~mask) | value. In the first row 0x20 & ~0x30 leaves 0, then
  // 0x10 is set. The second row shows that value is not cut down to the mask: 0x50 goes in whole
  // although the mask is 0x10. With mask 0 nothing is cleared, so 0x400 and 0x800 add up to 0xC00.
  const struct {
    KtNat32 before, value, mask, after;
  } cases[] = {{0x20, 0x10, 0x30, 0x10}, {0, 0x50, 0x10, 0x50}, {0xFFF, 0, 0xF00, 0x0FF}, {0x400, 0x800, 0, 0xC00}};
  for (const auto &t : cases) {
    ASSERT_EQ(set_property<KtNat32>(p, KI_SURF_PROPERTY_FLAGS, t.before), 0u);
    EXPECT_EQ(KiPrimitiveSetSurfaceFlags(p, t.value, t.mask), 0u);
    EXPECT_EQ(KiPrimitiveGetSurfaceFlags(p, 0xFFFFFFFFu), t.after) << std::hex << t.value << " " << t.mask;
  }
  // The last row left 0xC00 in the word; the mask picks one bit out of it.
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(p, 0x400), 0x400u);

  // Not a surface primitive: 0 and 0x40000012 in the status word; nothing changed.
  KtPrim *polygon = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON);
  // Covers both ways to be wrong: no primitive at all, and a valid one of another type.
  for (KtPrim *bad : {static_cast<KtPrim *>(nullptr), polygon}) {
    EXPECT_EQ(KiPrimitiveGetSurfaceFlags(bad, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(status_word(), 0x40000012u);
    EXPECT_EQ(KiPrimitiveSetSurfaceFlags(bad, 1, 1), 0x40000012u);
    EXPECT_EQ(KsQuerySurfacePrimitive(bad, &got, &data, range), 0x40000012u);
    double uv[2] = {0.5, 0.5}, point[3];
    EXPECT_EQ(KiPrimitiveSurfacePoint(bad, uv, point), 0x40000012u);
  }
  KiPrimitiveDestroy(polygon);
  KiPrimitiveDestroy(p);
}

TEST_F(Classes, EvaluationInsideTheRangeOnly) {
  KtSurfaceClass *c = bilinear_class();
  // With the fourth corner raised to 1 the patch is z = u * v.
  KtPrim *p = bilinear_primitive(c, square(1));
  ASSERT_NE(p, nullptr);
  double point[3], du[3], dv[3], duu[3], duv[3], dvv[3];
  // An overshoot of 1e-12 is still taken as on the edge, one of 1e-6 is outside. The calls column
  // says whether the call-backs may run.
  const struct {
    double u, v;
    bool calls;
  } cases[] = {{0.5, 0.5, true},        {1 + 1e-12, 0.5, true}, {-1e-12, 0, true}, {1 + 1e-6, 0.5, false},
               {0.5, -1e-6, false},     {2, 2, false}};
  for (const auto &t : cases) {
    // Cleared for every row, so the counts below belong to this row's four evaluations.
    calls() = {};
    const double uv[2] = {t.u, t.v};
    const KtStatus want = t.calls ? 0u : 0x40000012u;
    EXPECT_EQ(KiPrimitiveSurfacePoint(p, uv, point), want) << t.u << " " << t.v;
    EXPECT_EQ(status_word(), want);
    EXPECT_EQ(KiPrimitiveSurfaceNormal(p, uv, point), want);
    EXPECT_EQ(KiPrimitiveSurfaceDerivs1(p, uv, point, du, dv), want);
    EXPECT_EQ(KiPrimitiveSurfaceDerivs2(p, uv, point, du, dv, duu, duv, dvv), want);
    // Each evaluation runs its own call-back once and none of the others; a refused one runs
    // nothing.
    const int n = t.calls ? 1 : 0;
    EXPECT_EQ(calls().point, n);
    EXPECT_EQ(calls().normal, n);
    EXPECT_EQ(calls().derivs, n);
    EXPECT_EQ(calls().derivs2, n);
  }
  const double mid[2] = {0.5, 0.5};
  KiPrimitiveSurfaceDerivs2(p, mid, point, du, dv, duu, duv, dvv);
  // z = 0.5 * 0.5 = 0.25, and the mixed derivative of u * v is 1.
  EXPECT_DOUBLE_EQ(point[2], 0.25);
  EXPECT_DOUBLE_EQ(duv[2], 1.0);
  // A degenerate range refuses every evaluation.
  ASSERT_EQ(set_range(p, 0, 0, 0, 1), 0u);
  calls() = {};
  // This point lies on the collapsed range itself, so the refusal comes from the zero width and
  // not from being outside.
  const double zero[2] = {0, 0.5};
  EXPECT_EQ(KiPrimitiveSurfacePoint(p, zero, point), 0x40000012u);
  EXPECT_EQ(KiPrimitiveSurfaceNormal(p, zero, point), 0x40000012u);
  EXPECT_EQ(KiPrimitiveSurfaceDerivs1(p, zero, point, du, dv), 0x40000012u);
  EXPECT_EQ(KiPrimitiveSurfaceDerivs2(p, zero, point, du, dv, duu, duv, dvv), 0x40000012u);
  EXPECT_EQ(calls().point + calls().normal + calls().derivs + calls().derivs2, 0);
  // A class without the call-back answers 0x40000012 too.
  KtSurfaceClass *bare = KiSurfaceClassCreate();
  KtPrim *q = KiPrimitiveCreateSurface(bare, nullptr);
  // The range is valid here, which leaves the missing call-back as the only reason to refuse.
  set_range(q, 0, 1, 0, 1);
  EXPECT_EQ(KiPrimitiveSurfacePoint(q, mid, point), 0x40000012u);
  KiPrimitiveDestroy(q);
  KiPrimitiveDestroy(p);
}

TEST_F(Classes, StreamOperationsNeedTheObjectModules) {
  double x = 1;
  // The fixture's kernel is started with streams = false, so neither the object nor the archive
  // modules are installed.
  EXPECT_EQ(KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE, &x, nullptr), 0x40000012u);
  EXPECT_EQ(KiSurfaceReadObject(KI_DATA_OBJECT_DOUBLE, &x, nullptr), 0x40000012u);
  EXPECT_EQ(KiSurfaceSetCallBackJournalFile(stdout), nullptr);
}

}  // namespace
