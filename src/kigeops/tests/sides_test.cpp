// Duplicated sides: the back copy of a two-sided triangle, primitives that are left
// alone, the list form with and without force, the process over the current list,
// and a failed copy that leaves the primitive as it was.

#include "go_prim_test.h"
#include "ki_fault.hpp"

namespace {

using namespace goprim;

// The kernel is a member, so it is up before SetUp runs and goes down only after the test body.
// SetUp checks its status because a fatal failure there keeps the body from running on a kernel
// that did not start.
struct Sides : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

// The normals differ from corner to corner and have unit length (0.6² + 0.8² = 1), so a copy that
// took its normal from the wrong source would show. The caller destroys the primitive.
KtPrim *two_sided_triangle() {
  const std::vector<P3> normals = {{0, 0, 1}, {0, 0.6f, 0.8f}, {0.6f, 0, 0.8f}};
  KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, &normals);
  KiPrimitiveSetSidedness(p, 1);
  return p;
}

TEST_F(Sides, ATwoSidedTriangleGetsItsBackCopy) {
  KtPrim *p = two_sided_triangle();
  // Taken before the call, so that the sources can be checked afterwards to be the same vertices
  // in the same places.
  const std::vector<KtVert *> front = vertices(p);
  kitest::DiagnosticCapture diags;
  ASSERT_EQ(KiPrimitiveDuplicateSides(p), 0u);
  EXPECT_TRUE(diags.numbered(KI_DIAG_GEOPS_ONE_SIDED).empty());
  EXPECT_EQ(KiPrimitiveGetSidedness(p), 0u);
  EXPECT_EQ(type_of(p), KI_PRIM_TYPE_MESH);
  const std::vector<KtVert *> all = vertices(p);
  ASSERT_EQ(all.size(), 6u);
  const std::vector<KtPolygon *> polys = polygons(p);
  ASSERT_EQ(polys.size(), 2u);
  // The stored count is read as well as the ring, since the two are kept separately and must
  // agree.
  _data n = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_NVERTS, &n), 0u);
  EXPECT_EQ(*static_cast<KtNat32 *>(n.value.ptr), 6u);
  // The ring: the three sources, then their copies last made first.
  EXPECT_EQ(std::vector<KtVert *>(all.begin(), all.begin() + 3), front);
  // The back polygon runs A', C', B' where the front runs A, B, C: swapping the last two corners
  // turns the winding round while both start at the same corner.
  const std::vector<KtVert *> back = corners(p, polys[1]);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], all[5]) << "A' (the first copy made)";
  EXPECT_EQ(back[1], all[3]) << "C'";
  EXPECT_EQ(back[2], all[4]) << "B'";
  // The copies stand in reverse in the ring, so source k has its copy at 5 - k: A is all[0] and A'
  // all[5], C is all[2] and C' all[3].
  for (int k = 0; k < 3; ++k) {
    KtVert *source = front[k], *copy = all[5 - k];
    EXPECT_EQ(position(p, copy), position(p, source));
    const P3 a = floats3(p, source, KI_VERT_PROPERTY_NORMAL), b = floats3(p, copy, KI_VERT_PROPERTY_NORMAL);
    // A zero component becomes -0, which compares equal to 0, so whole normals can be compared.
    EXPECT_EQ(b, (P3{-a[0], -a[1], -a[2]}));
  }
  const auto f = plane(p, polys[0]), b = plane(p, polys[1]);
  // All four coefficients change sign, the distance with the normal: the same plane in space,
  // facing the other way.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(b[k], -f[k]);
  EXPECT_LT(area2(p, back[0], back[1], back[2])[2], 0) << "wound the other way";
  KiPrimitiveDestroy(p);
}

TEST_F(Sides, OtherKindsAreLeftAloneAndTheListFormSkipsOneSidedPrimitives) {
  KtPrim *group = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_GROUP);
  const KtPrimFlag flags = KiPrimitiveGetFlags(group);
  EXPECT_EQ(KiPrimitiveDuplicateSides(group), 0u);
  EXPECT_EQ(KiPrimitiveGetFlags(group), flags);
  EXPECT_EQ(KiPrimitiveDuplicateSides(nullptr), 0u);
  EXPECT_EQ(KiPrimitiveReferenceDuplicateSides(nullptr, 1), 0u);

  KtPrim *one = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}), *two = two_sided_triangle();
  _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(one), KiPrimitiveReferenceCreate(two));
  kitest::DiagnosticCapture diags;
  // Without force only the two-sided member is doubled. That also makes it one-sided, which the
  // next call depends on.
  ASSERT_EQ(KiPrimitiveReferenceDuplicateSides(list, 0), 0u);
  EXPECT_EQ(polygons(one).size(), 1u) << "one-sided: skipped";
  EXPECT_EQ(polygons(two).size(), 2u);
  EXPECT_TRUE(diags.numbered(KI_DIAG_GEOPS_ONE_SIDED).empty());
  // By now both members are one-sided, so force doubles each of them, 1 to 2 and 2 to 4 polygons,
  // and each raises its own warning.
  ASSERT_EQ(KiPrimitiveReferenceDuplicateSides(list, 1), 0u);
  EXPECT_EQ(polygons(one).size(), 2u);
  EXPECT_EQ(polygons(two).size(), 4u) << "doubled again";
  const auto raised = diags.numbered(KI_DIAG_GEOPS_ONE_SIDED);
  ASSERT_EQ(raised.size(), 2u) << "one for each one-sided primitive";
  EXPECT_EQ(raised[0].status, KI_STATUS_WARNING);

  // The process duplicates the two-sided primitives of the current list.
  KtPrim *three = two_sided_triangle();
  _pref *current = KiPrimitiveReferenceCreate(three);
  ASSERT_EQ(KiPrimitiveListSet(current), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_GEOPS_DUPLICATE_SIDES), 0u);
  EXPECT_EQ(polygons(three).size(), 2u);
  // The current list is unset before the references it was set from, and their primitive, are
  // destroyed.
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(current, 1);
  KiPrimitiveReferenceDestroy(list, 1);
  KiPrimitiveDestroy(group);
}

// A plain TEST, because the kernel here is started with arguments of its own, not with the
// fixture's defaults.
TEST(SidesMemory, AFailedCopyLeavesThePrimitiveAsItWas) {
  Kernel kernel(false, true);
  ASSERT_EQ(kernel.start_status, 0u);
  // Every allocation from the nth on fails, for each n until the copy succeeds.
  int failed = 0;
  for (std::uint64_t nth = 1; nth < 400; ++nth) {
    // A new grid for each n, so that no attempt starts from what an earlier one left. It is large
    // enough for the copying to take several allocations, which the last check of the test
    // confirms.
    KtPrim *p = grid(60, 60);
    KiPrimitiveSetSidedness(p, 1);
    const KtPrimFlag flags = KiPrimitiveGetFlags(p);
    const std::vector<KtVert *> v = vertices(p);
    const std::vector<KtPolygon *> polys = polygons(p);
    // The corners are recorded as well as the polygons: a polygon could keep its address and place
    // while its ring had been led to copied vertices.
    std::vector<std::vector<KtVert *>> rings;
    for (KtPolygon *q : polys) rings.push_back(corners(p, q));
    // Counted once the grid is built, so any difference after the call comes from the call itself.
    const std::uint64_t in_use = kitest::free_list_items_in_use();
    KtStatus s;
    {
      // The scope ends with the block, so failures are injected into this one call and not into
      // the checks or the destruction that follow.
      ki::fault::Scope scope(ki::fault::Site::allocate, nth, true);
      s = KiPrimitiveDuplicateSides(p);
    }
    if (s == 0) {
      // Success ends the search: the 3600 quads of the grid have become 7200.
      EXPECT_EQ(polygons(p).size(), 2u * 60 * 60);
      KiPrimitiveDestroy(p);
      break;
    }
    ASSERT_EQ(s, 0x20000006u) << nth;
    ++failed;
    EXPECT_EQ(KiPrimitiveGetFlags(p), flags) << "still two-sided, " << nth;
    EXPECT_EQ(vertices(p), v) << nth;
    EXPECT_EQ(polygons(p), polys) << nth;
    for (size_t i = 0; i < polys.size(); ++i) EXPECT_EQ(corners(p, polys[i]), rings[i]) << nth;
    EXPECT_EQ(kitest::free_list_items_in_use(), in_use) << "no copies left behind, " << nth;
    KiPrimitiveDestroy(p);
  }
  EXPECT_GT(failed, 1) << "copies failed part way, not only the table";
}

}  // namespace
