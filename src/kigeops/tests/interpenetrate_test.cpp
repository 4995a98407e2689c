// The interpenetration process on the current primitive list and the intersection of
// two reference lists: boxes through boxes, primitives through themselves, runs that
// find nothing to do, excluded primitives, and failures on the way.

#include <cmath>
#include <random>

#include "go_loops.hpp"
#include "go_prim_test.h"
#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_geom_lists.h"
#include "ki_start_fault.h"

namespace {

using namespace goprim;

// An axis box from its low corner and sizes, faces outward.
KtPrim *box(P3 at, P3 size) {
  std::vector<P3> c;
  for (const P3 &k : kCubeCorners) c.push_back({at[0] + k[0] * size[0], at[1] + k[1] * size[1], at[2] + k[2] * size[2]});
  return mesh(c, kCubeFaces);
}

struct Interpenetration : KernelTest {
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    ks_go_vars()->self_intersection.store(0);
    ks_go_vars()->split_both.store(0);
    ks_go_vars()->interrupt_check.store(nullptr);
  }
  void use(std::vector<KtPrim *> ps) {
    prims = ps;
    list = KiPrimitiveListCreate(KtNat32(ps.size()), ps.data());
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  }
  static size_t cut_edges(KtPrim *p) {
    const GoOffsets *o = ks_go_get_offsets(p);
    size_t n = 0;
    go::for_each_edge(p, o, [&](KtEdge *e) { n += (go::edge_flags(e, o) & go::kEdgeCut) != 0; });
    return n;
  }
  static double area(KtPrim *p) {
    double sum = 0;
    for (KtPolygon *q : polygons(p)) sum += KiPolygonEvaluateArea(p, q);
    return sum;
  }
  std::vector<KtPrim *> prims;
  _pref *list = nullptr;
};

TEST_F(Interpenetration, OnePrimitiveWithoutSelfIntersectionIsNothingToDo) {
  use({box({0, 0, 0}, {1, 1, 1})});
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiExecute(KI_PROCESS_GEOPS_INTERPENETRATE), 16u);
  EXPECT_TRUE(diags.has(545));
  EXPECT_EQ(polygons(prims[0]).size(), 6u);
  EXPECT_EQ(KiPrimitiveGetInternalFlags(prims[0]) & 0x1u, 0u);
}

TEST_F(Interpenetration, BoxesThroughEachOtherAreSplitAlongTheirCrossingLines) {
  for (bool both : {false, true}) {
    TearDown();
    ks_go_vars()->split_both.store(both);
    use({box({0, 0, 0}, {2, 2, 2}), box({1, 1, -1}, {2, 2, 2})});
    const double before[2] = {area(prims[0]), area(prims[1])};
    ASSERT_EQ(KiExecute(KI_PROCESS_GEOPS_INTERPENETRATE), 0u) << both;
    EXPECT_GT(polygons(prims[0]).size(), 6u) << both;
    EXPECT_EQ(polygons(prims[1]).size() > 6u, both);
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(area(prims[i]), before[i], 1e-4) << both << i;
      EXPECT_TRUE(KiPrimitiveGetInternalFlags(prims[i]) & 0x1u);
      EXPECT_FALSE(KiPrimitiveGetFlags(prims[i]) & (KI_PRIM_FLAG_VISITED | KI_PRIM_FLAG_MARKED));
    }
    // Done once: a second run leaves them as they are.
    const size_t counts[2] = {polygons(prims[0]).size(), polygons(prims[1]).size()};
    ASSERT_EQ(KiExecute(KI_PROCESS_GEOPS_INTERPENETRATE), 0u);
    EXPECT_EQ(polygons(prims[0]).size(), counts[0]);
    EXPECT_EQ(polygons(prims[1]).size(), counts[1]);
  }
}

// With both split, the first wall of the first primitive divides the floor of the
// second in two, and the second wall must then cut whichever piece it crosses, the
// piece the split inserted as well as the one the floor kept: three floor pieces in
// either order of the walls.
TEST_F(Interpenetration, PiecesASplitMakesInTheSecondPrimitiveAreCutByLaterPolygons) {
  for (bool near_first : {true, false}) {
    TearDown();
    ks_go_vars()->split_both.store(1);
    std::vector<P3> walls;
    for (float x : near_first ? std::vector<float>{0.3f, 0.7f} : std::vector<float>{0.7f, 0.3f})
      walls.insert(walls.end(), {{x, -1, -1}, {x, 2, -1}, {x, 2, 1}, {x, -1, 1}});
    use({mesh(walls, {{0, 1, 2, 3}, {4, 5, 6, 7}}), mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}})});
    ASSERT_EQ(KiExecute(KI_PROCESS_GEOPS_INTERPENETRATE), 0u) << near_first;
    EXPECT_EQ(polygons(prims[1]).size(), 3u) << near_first;
    EXPECT_NEAR(area(prims[1]), 1.0, 1e-5) << near_first;
  }
}

// A long polygon of the second primitive that starts far to the left of the box
// still cuts it, among many small ones that come first and meet nothing.
TEST_F(Interpenetration, ALongPolygonAmongManySmallOnesStillCuts) {
  std::vector<P3> points;
  std::vector<std::vector<KtNat32>> faces;
  for (int i = 0; i < 50; ++i) {
    const float x = -10 + 0.1f * float(i);
    const auto at = KtNat32(points.size());
    points.insert(points.end(), {{x, 0, 5}, {x + 0.05f, 0, 5}, {x + 0.05f, 0.05f, 5}, {x, 0.05f, 5}});
    faces.push_back({at, at + 1, at + 2, at + 3});
  }
  const auto at = KtNat32(points.size());
  points.insert(points.end(), {{-10, 0.5f, -1}, {10, 0.5f, -1}, {10, 0.5f, 1}, {-10, 0.5f, 1}});
  faces.push_back({at, at + 1, at + 2, at + 3});
  use({box({8.5f, 0, -0.5f}, {1, 1, 1}), mesh(points, faces)});
  const double before = area(prims[0]);
  ASSERT_EQ(KiExecute(KI_PROCESS_GEOPS_INTERPENETRATE), 0u);
  EXPECT_GT(polygons(prims[0]).size(), 6u) << "the box is cut where the long polygon passes";
  EXPECT_NEAR(area(prims[0]), before, 1e-4);
  EXPECT_GT(cut_edges(prims[0]), 0u);
}

KtStatus always_interrupted() { return 1; }

// An interrupt noticed while the primitives are being counted and prepared stops the
// run before any cut: 64, nothing cut, nothing flagged done; once it is gone the
// same primitives are cut as usual.
TEST_F(Interpenetration, AnInterruptWhileCountingCutsAndFlagsNothing) {
  for (bool lists : {false, true}) {
    SCOPED_TRACE(lists);
    TearDown();
    use({box({0, 0, 0}, {2, 2, 2}), box({1, 1, -1}, {2, 2, 2})});
    ks_go_vars()->interrupt_check.store(ki::as_func(always_interrupted));
    _pref *one = KiPrimitiveReferenceCreate(prims[0]), *two = KiPrimitiveReferenceCreate(prims[1]);
    EXPECT_EQ(lists ? KiPrimitiveReferenceIntersect(one, two) : KiExecute(KI_PROCESS_GEOPS_INTERPENETRATE),
              KtStatus(KI_STATUS_INTERRUPTED));
    for (KtPrim *p : prims) {
      EXPECT_EQ(polygons(p).size(), 6u);
      EXPECT_EQ(KiPrimitiveGetInternalFlags(p) & 0x1u, 0u);
      EXPECT_FALSE(KiPrimitiveGetFlags(p) & (KI_PRIM_FLAG_VISITED | KI_PRIM_FLAG_MARKED));
    }
    ks_go_vars()->interrupt_check.store(nullptr);
    EXPECT_EQ(lists ? KiPrimitiveReferenceIntersect(one, two) : KiExecute(KI_PROCESS_GEOPS_INTERPENETRATE), 0u);
    EXPECT_GT(polygons(prims[0]).size(), 6u);
    KiPrimitiveReferenceDestroy(one, 0);
    KiPrimitiveReferenceDestroy(two, 0);
  }
}

TEST_F(Interpenetration, SelfIntersectionCutsEachPrimitiveWithItself) {
  // Two squares crossing through each other's middle, in one primitive, three times.
  std::vector<KtPrim *> ps;
  for (int i = 0; i < 3; ++i) {
    const float x = float(3 * i);
    ps.push_back(mesh({{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0},
                       {x + 0.5f, -0.5f, -0.5f}, {x + 0.5f, 1.5f, -0.5f}, {x + 0.5f, 1.5f, 0.5f}, {x + 0.5f, -0.5f, 0.5f}},
                      {{0, 1, 2, 3}, {4, 5, 6, 7}}));
  }
  use(ps);
  ks_go_vars()->self_intersection.store(1);
  ASSERT_EQ(KiExecute(KI_PROCESS_GEOPS_INTERPENETRATE), 0u);
  for (KtPrim *p : prims) {
    EXPECT_EQ(polygons(p).size(), 3u) << "the first square in two";
    EXPECT_NEAR(area(p), 1.0 + 2.0, 1e-5);
  }
}

TEST_F(Interpenetration, APrimitiveWithTouchingLoopsComesBackUncut) {
  // A square with a hole whose lower edge lies on the outer edge, through a box.
  KtPrim *touching = mesh({{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}, {0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 0},
                           {1, 0, 0}, {1, 1, 0}},
                          {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}});
  use({touching, box({1.2f, 1.5f, -1}, {0.5f, 0.5f, 2})});
  ASSERT_EQ(KiExecute(KI_PROCESS_GEOPS_INTERPENETRATE), 0u);
  EXPECT_EQ(polygons(touching).size(), 1u);
  EXPECT_EQ(corners(touching, polygons(touching)[0]).size(), 10u);
  EXPECT_FALSE(KiPrimitiveGetFlags(touching) & KI_PRIM_FLAG_MARKED) << "the mark lasts one run";
}

TEST_F(Interpenetration, ReferenceListsAreCutOneAgainstTheOther) {
  KtPrim *a = box({0, 0, 0}, {2, 2, 2}), *b = box({1, 1, -1}, {2, 2, 2});
  prims = {a, b};
  _pref *one = KiPrimitiveReferenceCreate(a), *two = KiPrimitiveReferenceCreate(b);
  EXPECT_EQ(KiPrimitiveReferenceIntersect(one, nullptr), 16u);
  ASSERT_EQ(KiPrimitiveReferenceIntersect(one, two), 0u);
  EXPECT_GT(polygons(a).size(), 6u);
  EXPECT_EQ(polygons(b).size(), 6u);
  KiPrimitiveReferenceDestroy(one, 0);
  KiPrimitiveReferenceDestroy(two, 0);
}

TEST_F(Interpenetration, RandomBoxPairsKeepTheirAreas) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> at(-1, 1), size(0.5f, 2);
  for (int round = 0; round < 20; ++round) {
    TearDown();
    use({box({at(rng), at(rng), at(rng)}, {size(rng), size(rng), size(rng)}),
         box({at(rng), at(rng), at(rng)}, {size(rng), size(rng), size(rng)})});
    ks_go_vars()->split_both.store(1);
    const double before[2] = {area(prims[0]), area(prims[1])};
    const KtStatus s = KiExecute(KI_PROCESS_GEOPS_INTERPENETRATE);
    ASSERT_EQ(s, 0u) << round;
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(area(prims[i]), before[i], 1e-3 * before[i]) << round << " " << i;
  }
}

TEST_F(Interpenetration, RunningOutOfMemoryLeavesEveryPrimitiveTornDown) {
  for (std::uint64_t nth = 1; nth < 2000; nth += 7) {
    TearDown();
    use({box({0, 0, 0}, {2, 2, 2}), box({1, 1, -1}, {2, 2, 2})});
    ki::fault::arm(ki::fault::Site::free_list, nth);
    const KtStatus s = KiExecute(KI_PROCESS_GEOPS_INTERPENETRATE);
    const bool injected = ki::fault::injected(ki::fault::Site::free_list) != 0;
    ki::fault::disarm_all();
    if (!injected) break;
    (void)s;
    for (KtPrim *p : prims) {
      EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_VISITED) << nth;
      const GoOffsets *o = ks_go_get_offsets(p);
      if (!o || o->poly_loops < 0) continue;
      for (KtPolygon *q : polygons(p)) EXPECT_EQ(go::loops_of(q, o), nullptr) << nth;
    }
  }
}

// The variables go before the loop lists: the wall polygon a run holds gives its
// loops back to them on the way.
TEST_F(KernelTest, TheModulesStopReleasesTheWallPolygonBeforeTheLoopLists) {
  ASSERT_EQ(go_init_d0(), 0u);
  ASSERT_NE(ks_go_vars()->d0, nullptr);
  _data f = ki::data_none();
  ASSERT_EQ(KiEntryGeometryOperators(9, &f), 0u);
  EXPECT_EQ(reinterpret_cast<KtModuleVoidFunc>(f.value.func)(), 0u);
  EXPECT_EQ(ks_go_loops_free_list_term(), 0x40000012u);
  EXPECT_EQ(ks_go_norm_terminate(), 0x40000012u);
  EXPECT_FALSE(kitest::leaks_found());
}

// The collection of polygon meshes: a mesh itself, a group's members in turn (nested
// groups descended), anything else nothing, each reference appended at the end.
TEST_F(KernelTest, PolygonMeshesAreCollectedThroughGroupsInOrder) {
  KtPrim *a = box({0, 0, 0}, {1, 1, 1}), *b = box({2, 0, 0}, {1, 1, 1}), *c = box({4, 0, 0}, {1, 1, 1});
  KtPrim *other = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_GROUP), KI_PRIM_TYPE_GROUP);
  KtPrim *inner_members[] = {b, other};
  _pref *inner_list = KiPrimitiveListCreate(2, inner_members);
  KtPrim *inner = KiPrimitiveCreateGroup(inner_list);
  KtPrim *outer_members[] = {a, inner, c};
  _pref *outer_list = KiPrimitiveListCreate(3, outer_members);
  KtPrim *outer = KiPrimitiveCreateGroup(outer_list);
  ASSERT_TRUE(inner && outer);
  EXPECT_EQ(go_build_poly_mesh_pref(outer, nullptr), 0x40000012u);
  _pref *list = nullptr;
  ASSERT_EQ(go_build_poly_mesh_pref(outer, &list), 0u);
  std::vector<KtPrim *> got;
  for (_pref *n = list ? list->next : nullptr; n; n = n == list ? nullptr : n->next) got.push_back(static_cast<KtPrim *>(n->datum));
  EXPECT_EQ(got, (std::vector<KtPrim *>{a, b, c}));
  // A reference that cannot be made ends the collection.
  _pref *none = nullptr;
  {
    ki::fault::Scope fail(ki::fault::Site::free_list, 1, true);
    EXPECT_EQ(go_build_poly_mesh_pref(a, &none), 0x40000002u);
  }
  EXPECT_EQ(none, nullptr);
  _pref *pruned = nullptr;
  EXPECT_EQ(ks_go_prune_input(nullptr, &pruned), 16u);
  ASSERT_EQ(ks_go_prune_input(outer_list, &pruned), 0u);
  size_t n = 0;
  for (_pref *r = pruned ? pruned->next : nullptr; r; r = r == pruned ? nullptr : r->next) ++n;
  EXPECT_EQ(n, 3u) << "the outer list's own members: two meshes and the inner group's mesh";
  for (_pref *l : {list, pruned, inner_list, outer_list}) KiPrimitiveReferenceDestroy(l, 0);
  for (KtPrim *p : {outer, inner, other, a, b, c}) KiPrimitiveDestroy(p);
}

}  // namespace
