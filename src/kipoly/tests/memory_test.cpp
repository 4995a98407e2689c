// Out of memory at every allocation in turn: the mesh creator and the builder
// answer a whole primitive or none, and nothing they took is left in use.

#include "ki_fault.hpp"
#include "py_test.h"

namespace {

using namespace pytest;
using ki::fault::Site;

// A kernel whose free lists take every page with an allocation of its own (no
// heap blocks), so that failing allocations reach the records of entities; every
// run starts with the pages of lists not in use given back.
class MemoryTest : public ::testing::Test {
 protected:
  Kernel kernel{true};
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

// Runs `make` with the nth allocation of its call failing, for n = 1, 2, ... until
// a run needs fewer; `check` gets what it made and whether a failure was injected,
// and leaves nothing of it. Nothing taken from the free lists may stay in use.
template <typename Make, typename Check> std::uint64_t at_every_failure(Make &&make, Check &&check) {
  std::uint64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n);
    KiSystemPurge();
    const std::uint64_t before = kitest::free_list_items_in_use();
    ki::fault::arm(Site::allocate, n);
    KtPrim *p = make();
    ki::fault::disarm(Site::allocate);
    const bool failed = ki::fault::injected(Site::allocate) != 0;
    check(p, failed);
    EXPECT_EQ(kitest::free_list_items_in_use(), before);
    if (!failed) break;
  }
  return n - 1;
}

constexpr KtNat32 kWorld = KI_VERT_PROPERTY_WORLD;

// Two squares side by side, the first with a square hole, and a triangle.
struct Arrays {
  std::vector<P3> points = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1, 1, 0}, {1, 3, 0},
                            {3, 3, 0}, {3, 1, 0}, {8, 0, 0}, {8, 4, 0}, {9, 9, 0}};
  std::vector<KtNat32> loops = {2, 1, 1};
  std::vector<KtNat32> sizes = {4, 4, 4, 3};
  std::vector<KtNat32> indices = {0, 1, 2, 3, 4, 5, 6, 7, 1, 8, 9, 2, 2, 9, 10};
  KtPrim *mesh() const {
    const _data values[1] = {array_of(points.data())};
    return KiPrimitiveCreateMesh(3, loops.data(), sizes.data(), indices.data(), 1, &kWorld, values);
  }
};

// The polygons and their corner counts.
std::vector<size_t> shape(KtPrim *p) {
  std::vector<size_t> out;
  for (KtPolygon *poly : polygons(p)) out.push_back(corners(p, poly).size());
  return out;
}

TEST_F(MemoryTest, MeshCreationFailsCleanlyAtEveryAllocation) {
  const Arrays a;
  KtPrim *whole = a.mesh();
  ASSERT_NE(whole, nullptr);
  const std::vector<size_t> want = shape(whole);
  ASSERT_EQ(want.size(), 3u);
  KiPrimitiveDestroy(whole);
  const std::uint64_t runs = at_every_failure([&] { return a.mesh(); },
                                              [&](KtPrim *p, bool failed) {
                                                if (p) {
                                                  EXPECT_EQ(shape(p), want);
                                                  KiPrimitiveDestroy(p);
                                                } else {
                                                  EXPECT_TRUE(failed);
                                                }
                                              });
  EXPECT_GT(runs, 3u);
}

// A holed square, then a triangle, with a declared vertex property: the end
// answers the whole primitive (two polygons, the holed one a ring of ten corners,
// with edges) or null; a build that failed leaves nothing.
KtPrim *build_holed(const std::vector<KtNat32> &codes) {
  KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS);
  KiPolygonalSetProperties(static_cast<KtInt32>(codes.size()), codes.data());
  KiPolygonalBeginPolygon();
  for (const KtPoint &q : {pt(0, 0), pt(4, 0), pt(4, 4), pt(0, 4)}) KiPolygonalAddNewVertex(nullptr, &q, nullptr);
  KiPolygonalBeginLoop();
  for (const KtPoint &q : {pt(1, 1), pt(1, 3), pt(3, 3), pt(3, 1)}) KiPolygonalAddNewVertex(nullptr, &q, nullptr);
  KiPolygonalEndLoop();
  KiPolygonalEndPolygon();
  KiPolygonalBeginPolygon();
  for (const KtPoint &q : {pt(5, 0), pt(6, 0), pt(5, 1)}) KiPolygonalAddNewVertex(nullptr, &q, nullptr);
  KiPolygonalEndPolygon();
  return KiPrimitiveEndPolygonal();
}

TEST_F(MemoryTest, TheBuilderFailsCleanlyAtEveryAllocation) {
  for (const std::vector<KtNat32> *codes : {&kOneCode, &kManyCodes}) {
    SCOPED_TRACE(testing::Message() << codes->size() << " declared codes");
    const auto build = [&] { return build_holed(*codes); };
    KtPrim *whole = build();
    ASSERT_NE(whole, nullptr);
    const std::vector<size_t> want = shape(whole);
    ASSERT_EQ(want, (std::vector<size_t>{3, 10}));
    for (KtNat32 code : *codes) EXPECT_GE(offset(whole, code), 0) << code;
    KiPrimitiveDestroy(whole);
    // A failure the builder gets round (edges made again at the end) may still give
    // the whole primitive; a primitive with a polygon or edges missing never comes.
    const std::uint64_t runs = at_every_failure(build, [&](KtPrim *p, bool) {
      if (!p) return;
      EXPECT_EQ(shape(p), want);
      const KtInt32 edges = offset(p, KI_PRIM_PROPERTY_EDGES);
      EXPECT_GE(edges, 0);
      if (edges >= 0) {
        EXPECT_NE(ptr_at(p->properties, edges), nullptr);
      }
      KiPrimitiveDestroy(p);
    });
    EXPECT_GT(runs, 3u);
  }
}

}  // namespace
