// The lazy octree: what a ray reaches is expanded and split, nothing else; backdrops,
// flat scenes and a single-cell grid; the memory budget, its growth over the first
// rows, the rebuild and the exhaustion it cannot cure; the memory-exhausted answer;
// a polygonal expansion without planes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kirenstd.h"
#include "ki_journal.h"
#include "kixform.h"
#include "rc_test.h"
#include "shading_test.h"

namespace {

using namespace rctest;

class OctreeTest : public RayTest {
 protected:
  // A small triangle about a centre, facing +z.
  KtPrim *dot(double x, double y, double z = 0) {
    return polygon({{x - 0.5, y - 0.5, z}, {x + 0.5, y - 0.5, z}, {x, y + 0.5, z}});
  }
  int state_of(KtPrim *p) {
    const rc::Context &c = ctx();
    for (KtNat32 i = 0; i < c.prim_count; ++i)
      if (c.prims[i].primitive == p) return rc::state_of(c, i);
    return -2;
  }
  KtPrim *down_hit(double x, double y) {
    const KtPoint o{static_cast<float>(x), static_cast<float>(y), 10};
    const KtVector d{0, 0, -1};
    return KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr) ? KiRayTraceIntersectPrimitive() : nullptr;
  }
};

TEST_F(OctreeTest, NothingExpandsBeforeARayReachesItsLeaf) {
  KtPrim *a = dot(-5, -5), *b = dot(5, -5), *c = dot(-5, 5), *d = dot(5, 5);
  scene();
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  EXPECT_EQ(ctx().record_count, 0u) << "only pending records at creation";
  EXPECT_EQ(tree_counts().expanded, 0);
  EXPECT_EQ(down_hit(5, 5), d);
  EXPECT_EQ(state_of(d), rc::kExpanded);
  for (KtPrim *p : {a, b, c}) EXPECT_NE(state_of(p), rc::kExpanded);
  EXPECT_EQ(ctx().record_count, 1u);
  EXPECT_EQ(down_hit(-5, -5), a);
  EXPECT_EQ(tree_counts().expanded, 2);
}

TEST_F(OctreeTest, ASceneOfBackdropsOnlyHasNoOctree) {
  KtPrim *back = polygon({{-10, -10, -5}, {10, -10, -5}, {10, 10, -5}, {-10, 10, -5}});
  ASSERT_EQ(KiPrimitiveSetBackDrop(back, 1), 0u);
  scene();
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  EXPECT_EQ(ctx().root, nullptr);
  EXPECT_EQ(ctx().backdrop.count, 1u) << "expanded at once";
  EXPECT_EQ(down_hit(1, 2), back);
  EXPECT_EQ(down_hit(20, 2), nullptr);
}

TEST_F(OctreeTest, AFlatScenesBoxReachesAMarginAndHalfACellBeyondItsPlane) {
  std::mt19937 random(3);
  flat(random, 60, 5.0, 2.5);
  scene();
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  const rc::Context &c = ctx();
  const double beyond = 1e-4 + 2e-4 * 0.5 / 256;
  EXPECT_NEAR(c.box[4], 2.5 - beyond, 1e-6);
  EXPECT_NEAR(c.box[5], 2.5 + beyond, 1e-6);
  EXPECT_GT(c.box[5] - 2.5, 1e-4) << "beyond the margin";
  // Rays down and slanted across it find what the brute force finds.
  int hits = 0, checked = 0;
  for (double x = -5; x <= 5; x += 0.5)
    for (double y = -5; y <= 5; y += 0.5)
      for (const Vec &d : {Vec{0, 0, -1}, Vec{0.3f, 0.2f, -0.9f}}) {
        const int hit = expect_brute({x, y, 9}, d, 20);
        checked += hit >= 0;
        hits += hit > 0;
      }
  EXPECT_GT(hits, checked / 10);
}

TEST_F(OctreeTest, ADepthExponentOfZeroNeverSplits) {
  std::mt19937 random(4);
  soup(random, 200, 1.0, 8.0);
  scene();
  ASSERT_EQ(set(KI_CONTROL_RT_OCTREE_DEPTH, ki::data_nat32(0)), 0u);
  std::uniform_real_distribution<double> u(-8, 8);
  int checked = 0;
  for (int i = 0; i < 300; ++i) checked += expect_brute({float(u(random)), float(u(random)), 20}, {0, 0, -1}, 16) >= 0;
  EXPECT_GT(checked, 250);
  EXPECT_EQ(ctx().grid, 1u);
  const TreeCounts t = tree_counts();
  EXPECT_EQ(t.nodes, 0);
  EXPECT_EQ(t.leaves, 1);
}

// Insertions into one leaf add to what it holds and lose nothing (a single-cell grid:
// the one leaf receives each primitive's three triangles in turn, 3, 6, 9 then 12 codes).
TEST_F(OctreeTest, ALeafReceivingPrimitivesInTurnLosesNone) {
  for (int m = 0; m < 4; ++m) {
    const double x = 4.0 * m - 6;
    mesh({{x, -3, 0}, {x + 1, -3, 0}, {x, -2, 0}, {x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, {x, 3, 0}, {x + 1, 3, 0},
          {x, 4, 0}},
         {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
  }
  scene();
  ASSERT_EQ(set(KI_CONTROL_RT_OCTREE_DEPTH, ki::data_nat32(0)), 0u);
  int hits = 0;
  for (int m = 0; m < 4; ++m)
    for (double y : {-2.7, 0.3, 3.3}) hits += expect_brute({4.0 * m - 6 + 0.3, y, 5}, {0, 0, -1}, 16) > 0;
  EXPECT_EQ(hits, 12);
  ASSERT_NE(ctx().root, nullptr);
  const auto *leaf = static_cast<const rc::Leaf *>(ctx().root);
  ASSERT_FALSE(rc::is_interior(leaf));
  EXPECT_EQ(leaf->count, 12u);
  // Rays between the triangles hit nothing.
  for (int m = 0; m < 4; ++m) EXPECT_EQ(expect_brute({4.0 * m - 6 + 0.3, -1.0, 5}, {0, 0, -1}, 16), 0);
}

// A leaf's block grows (and may move) with the codes added to it, the tree following
// it; when it cannot grow the octree is rebuilt, and no run leaves the leaf with a
// code lost or doubled.
TEST_F(OctreeTest, ALeafGrowsWithItsCodesAndAFailedGrowthRebuilds) {
  // Two rows of small triangles, 8 and 4, inserted in turn into the one leaf.
  auto row = [&](double y, int n) {
    std::vector<Vec> v;
    std::vector<std::vector<KtNat32>> f;
    for (int i = 0; i < n; ++i) {
      const double x = 2.0 * i - 8;
      v.insert(v.end(), {{x, y, 0}, {x + 1, y, 0}, {x, y + 1, 0}});
      f.push_back({KtNat32(3 * i), KtNat32(3 * i + 1), KtNat32(3 * i + 2)});
    }
    return mesh(v, f);
  };
  auto build = [&] {
    row(-4, 8);
    row(4, 4);
    scene();
    ASSERT_EQ(set(KI_CONTROL_RT_OCTREE_DEPTH, ki::data_nat32(0)), 0u);
    ASSERT_EQ(KiRayTraceInitialise(), 0u);
  };
  auto root = [] { return static_cast<const rc::Leaf *>(ctx().root); };
  build();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expect_brute({2.0 * i - 8 + 0.2, -4 + 0.2, 5}, {0, 0, -1}, 20), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(expect_brute({2.0 * i - 8 + 0.2, 4 + 0.2, 5}, {0, 0, -1}, 20), 1);
  ASSERT_NE(root(), nullptr);
  EXPECT_EQ(root()->count, 12u);
  EXPECT_EQ(expect_brute({-1.5, 0, 5}, {0, 0, -1}, 20), 0);
  KiRayTraceTerminate();
  RayTest::TearDown();
  faces_.clear();
  // Each allocation of the first ray fails in turn.
  kitest::DiagnosticCapture diagnostics;
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    ki::fault::disarm(ki::fault::Site::allocate);
    build();
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtPoint o{-7.8f, 4.2f, 5};
    const KtVector d{0, 0, -1};
    KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr);
    ki::fault::disarm(ki::fault::Site::allocate);
    if (const rc::Leaf *leaf = root(); leaf && !rc::is_interior(leaf)) {
      std::vector<KtNat32> seen(leaf->codes(), leaf->codes() + leaf->count);
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "failing call " << n;
      EXPECT_EQ(leaf->count, ctx().record_count) << "failing call " << n;
      EXPECT_EQ(leaf->count, 12u) << "failing call " << n << ": rebuilt whole";
    } else {
      ADD_FAILURE() << "failing call " << n << ": no leaf";
    }
    KiRayTraceTerminate();
    RayTest::TearDown();
    faces_.clear();
  });
  EXPECT_GT(runs, 0u);
  EXPECT_FALSE(diagnostics.numbered(KI_DIAG_RT_REBUILD).empty()) << "some failure was the tree's";
}

// Each allocation of an octree's creation and of the first ray fails in turn (the
// records shared by the threads, the thread's own, the root's pending entries and leaf, the children's entries, leaves
// growing and splitting): the creation reports it, or the walk rebuilds the tree; no
// run leaks, and afterwards every ray finds what the brute force finds.
TEST_F(OctreeTest, EachFailingAllocationOfTheOctreeIsCured) {
  using ki::fault::Site;
  enum Mode { creation, creation_of_records, first_ray };
  for (const Mode mode : {creation, creation_of_records, first_ray}) {
    const bool at_creation = mode != first_ray;
    SCOPED_TRACE(mode == creation             ? "failing in the creation"
                 : mode == creation_of_records ? "failing in the creation, the shared records made again"
                                               : "failing in the first ray");
    const auto runs = ki::fault::each_failure(Site::allocate, [&](std::uint64_t n) {
      SCOPED_TRACE(testing::Message() << "failing call " << n);
      ki::fault::disarm(Site::allocate);
      std::mt19937 random(5);
      soup(random, 40, 0.8, 6.0);
      for (double x : {-5.0, -2.0, 1.0, 4.0}) dot(x, x / 2, 7);
      scene();
      ASSERT_EQ(KiRayTraceInitialise(), 0u);
      rc::Context &c = ctx();
      if (at_creation) {
        // The octree made again, as the walk does when memory runs out.
        rc::release_octree(c);
        rc::free_coordinates(c);
        rc::free_backdrop(c);
        c.in_use = 0;
        if (mode == creation_of_records) rc::free_shared_prims(*c.shared);
        ki::fault::arm(Site::allocate, n);
        const KtStatus made = rc::create_octree(c);
        ki::fault::disarm(Site::allocate);
        if (made != 0) {
          EXPECT_EQ(made, KI_STATUS_NO_MEMORY);
          EXPECT_EQ(c.built, 0u) << "terminated";
          EXPECT_EQ(c.root, nullptr);
          ASSERT_EQ(KiRayTraceInitialise(), 0u) << "starts again";
        }
      } else {
        ki::fault::arm(Site::allocate, n);
        const KtPoint o{1, 0.5f, 10};
        const KtVector d{0, 0, -1};
        KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr);
        ki::fault::disarm(Site::allocate);
        EXPECT_EQ(c.build_status, 0u);
      }
      for (double x = -6; x <= 6; x += 1.5)
        for (double y = -6; y <= 6; y += 1.5) expect_brute({x, y, 10}, {0, 0, -1}, 14);
      KiRayTraceTerminate();
      RayTest::TearDown();
      faces_.clear();
    });
    EXPECT_GT(runs, 2u);
  }
}

// Memory running out anywhere in the start either fails the start with no tree left
// behind or leaves a tree that finds what the brute-force walk finds; after a
// terminate the next start with memory finds the geometry again.
TEST_F(OctreeTest, EachFailingAllocationOfTheStartIsReportedOrHarmless) {
  using ki::fault::Site;
  const auto runs = ki::fault::each_failure(Site::allocate, [&](std::uint64_t n) {
    SCOPED_TRACE(testing::Message() << "failing call " << n);
    ki::fault::disarm(Site::allocate);
    std::mt19937 random(7);
    soup(random, 30, 0.8, 6.0);
    scene();
    ki::fault::arm(Site::allocate, n);
    const KtStatus started = KiRayTraceInitialise();
    ki::fault::disarm(Site::allocate);
    rc::Context &c = ctx();
    if (started != 0) {
      EXPECT_EQ(started, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(c.built, 0u);
      EXPECT_EQ(c.root, nullptr);
    } else {
      EXPECT_NE(c.root, nullptr) << "a start that answers success made the tree";
      for (double x = -6; x <= 6; x += 2) expect_brute({x, x / 3, 10}, {0, 0, -1}, 14);
    }
    KiRayTraceTerminate();
    if (c.system_status) *c.system_status = 0;  // as the next process does when it starts
    ASSERT_EQ(set(KI_CONTROL_RT_BUILD_STATUS, status_value(0)), 0u);
    ASSERT_EQ(KiRayTraceInitialise(), 0u) << "starts again";
    ASSERT_NE(c.root, nullptr);
    for (double x = -6; x <= 6; x += 2) expect_brute({x, -x / 3, 10}, {0, 0, -1}, 14);
    KiRayTraceTerminate();
    RayTest::TearDown();
    faces_.clear();
  });
  EXPECT_GT(runs, 2u);
}

// Each allocation of the tree a ray builds failing in turn (a ray before any start):
// a build short of memory is told in the
// system status word, since the ray and every later one miss; a ray with its tree
// finds what the brute force finds.
TEST_F(OctreeTest, ARayWhoseTreeFoundNoMemoryTellsItInTheSystemStatusWord) {
  using ki::fault::Site;
  {
    std::uint64_t told = 0;
    const auto runs = ki::fault::each_failure(Site::allocate, [&](std::uint64_t n) {
      SCOPED_TRACE(testing::Message() << "failing call " << n);
      ki::fault::disarm(Site::allocate);
      std::mt19937 random(3);
      soup(random, 30, 0.8, 6.0);
      scene();
      rc::Context &c = ctx();
      ASSERT_NE(c.system_status, nullptr);
      *c.system_status = 0;
      ki::fault::arm(Site::allocate, n);
      const KtPoint o{1, 0.5f, 10};
      const KtVector d{0, 0, -1};
      KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr);
      ki::fault::disarm(Site::allocate);
      if ((c.build_status & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY) {
        EXPECT_EQ(*c.system_status & KI_COND_NO_MEMORY, KI_COND_NO_MEMORY) << "a ray without its tree said nothing";
        ++told;
      } else if (c.build_status == 0) {
        for (double x = -6; x <= 6; x += 2) expect_brute({x, x / 3, 10}, {0, 0, -1}, 14);
      }
      KiRayTraceTerminate();
      *c.system_status = 0;  // as the next process does when it starts
      ASSERT_EQ(set(KI_CONTROL_RT_BUILD_STATUS, status_value(0)), 0u);
      RayTest::TearDown();
      faces_.clear();
    });
    EXPECT_GT(runs, 2u);
    EXPECT_GT(told, 0u);
  }
}

// A primitive pending in two leaves is expanded from the first one a ray reaches; its
// polygons go into every leaf it meets, and the other leaf only lets its entry go.
TEST_F(OctreeTest, APrimitivePendingInTwoLeavesExpandsOnce) {
  KtPrim *wide = polygon({{-8, -1, 0}, {8, -1, 0}, {8, 1, 0}, {-8, 1, 0}});
  dot(-6, 6);
  dot(6, 6);
  dot(-6, -6);
  dot(6, -6);
  scene();
  ASSERT_EQ(set(KI_CONTROL_RT_OCTREE_DEPTH, ki::data_nat32(2)), 0u);
  EXPECT_EQ(down_hit(-7, 0), wide);
  // Each expansion adds the quad's polygon to the table once more.
  auto expansions = [&] {
    int n = 0;
    for (KtNat32 i = 0; i < ctx().record_count; ++i) n += rc::owner_of(ctx(), i) == wide;
    return n;
  };
  EXPECT_EQ(expansions(), 1);
  EXPECT_EQ(down_hit(7, 0), wide) << "found in the other leaf";
  EXPECT_EQ(down_hit(0.5, 0.5), wide);
  EXPECT_EQ(expansions(), 1) << "no second expansion: its polygon is in the table once";
}

// With a budget of one byte the tree grows while fewer than five rows are finished;
// from the fifth row a split over the budget rebuilds the octree (diagnostic 531);
// an exhaustion the rebuild does not cure blocks the thread until the build status is
// cleared.
TEST_F(OctreeTest, TheBudgetGrowsOverTheFirstRowsThenExhaustionRebuilds) {
  std::mt19937 random(9);
  soup(random, 300, 1.0, 8.0);
  dot(-7, -7, 9);
  dot(7, 7, 9);
  dot(7, -7, 9);
  scene();
  ASSERT_EQ(set(KI_CONTROL_RT_MEMORY, ki::data_nat32(0)), 0u);
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  rc::Context &c = ctx();
  EXPECT_GE(c.budget, c.in_use);
  EXPECT_EQ(c.budget & (c.budget - 1), 0u) << "one byte, doubled";
  EXPECT_NE(down_hit(-7, -7), nullptr);
  EXPECT_GE(c.budget, c.in_use) << "grown with the splits";
  const std::uint64_t grown = c.budget;
  // From the fifth row on the budget stands.
  c.rows_finished = 5;
  kitest::DiagnosticCapture diagnostics;
  EXPECT_NE(down_hit(7, 7), nullptr) << "rebuilt, and walked again";
  EXPECT_EQ(diagnostics.numbered(KI_DIAG_RT_REBUILD).size(), 1u);
  EXPECT_EQ(c.rows_finished, 0u);
  EXPECT_GE(c.budget, grown) << "the rebuild keeps the budget reached";
  EXPECT_EQ(c.build_status, 0u);
  // The next exhaustion cannot be cured: every allocation fails from here.
  c.rows_finished = 5;
  diagnostics.clear();
  {
    ki::fault::Scope failing(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(down_hit(7, -7), nullptr);
  }
  EXPECT_EQ(diagnostics.numbered(KI_DIAG_RT_REBUILD).size(), 1u);
  EXPECT_EQ(diagnostics.numbered(KI_DIAG_RT_EXHAUSTED).size(), 1u);
  EXPECT_EQ(get(KI_CONTROL_RT_BUILD_STATUS).value.status, KI_RT_STATUS_EXHAUSTED);
  EXPECT_EQ(down_hit(-7, -7), nullptr) << "blocked";
  ASSERT_NE(c.system_status, nullptr);
  EXPECT_EQ(*c.system_status & KI_RT_STATUS_EXHAUSTED, KI_RT_STATUS_EXHAUSTED) << "the system knows";
  *c.system_status = 0;  // as the next process does when it starts
  EXPECT_EQ(down_hit(-7, -7), nullptr) << "still blocked";
  ASSERT_EQ(set(KI_CONTROL_RT_BUILD_STATUS, status_value(0)), 0u);
  EXPECT_NE(down_hit(-7, -7), nullptr) << "built again";
  EXPECT_NE(down_hit(7, -7), nullptr);
}

// Budget and bytes in use are wider than 32 bits: a budget past 2^31 doubles on.
TEST_F(OctreeTest, TheBudgetDoublesWithoutWrapping) {
  rc::Context &c = ctx();
  c.budget = 0x80000000u;
  c.in_use = 0x80000000u;
  c.rows_finished = 0;
  EXPECT_TRUE(rc::count(c, 1));
  EXPECT_EQ(c.budget, 0x100000000u);
  c.budget = ~std::uint64_t{0} / 2 + 1;
  c.in_use = c.budget;
  EXPECT_TRUE(rc::count(c, 1));
  EXPECT_EQ(c.budget, ~std::uint64_t{0}) << "saturates";
  c.rows_finished = 5;
  c.budget = 100;
  c.in_use = 90;
  EXPECT_FALSE(rc::count(c, 20));
  EXPECT_EQ(c.in_use, 90u) << "nothing counted";
  c.in_use = 0;
}

/* ---- running out of memory while materials are reset ----------------------------------------------------- */

int g_asked = 0;
KtInt32 g_answer = 1;
KtInt32 exhausted() {
  ++g_asked;
  return g_answer;
}
bool g_starving = false;
// The shader database hears of a shader's memory running out through the status word.
KtStatus hungry_uniforms(void *) {
  if (g_starving) KsSystemStatusOr(KI_STATUS_NO_MEMORY);
  return 0;
}
KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }
// A texture space's derivation, counted; it runs out of memory as the hungry one does.
int g_space_runs = 0;
KtStatus counted_uniforms(void *) {
  ++g_space_runs;
  return hungry_uniforms(nullptr);
}
// The calls of the shader database's public forms, as its journal records them.
std::vector<std::string> g_journalled;
KtStatus journalled(const char *text) {
  g_journalled.emplace_back(text);
  return 0;
}

class ExhaustionTest : public OctreeTest {
 protected:
  void SetUp() override {
    OctreeTest::SetUp();
    g_asked = 0;
    g_starving = false;
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "hungry", nothing, {{"x", ki::data_float(0)}},
                                  {{4, ki::as_func(hungry_uniforms)}}));
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_TEXTURE_SPACE, "counted", nothing, {{"x", ki::data_float(0)}},
                                  {{4, ki::as_func(counted_uniforms)}}));
  }
  void TearDown() override {
    g_starving = false;
    OctreeTest::TearDown();
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
    for (KtShader *s : spaces) KiShaderDestroy(s);
  }
  KtShader *counted_space() {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "counted");
    EXPECT_NE(s, nullptr);
    spaces.push_back(s);
    return s;
  }
  static void change(KtShader *s, float x) {
    const _data v = ki::data_float(x);
    ASSERT_EQ(KiShaderSetArg(s, "x", &v), 0u);
  }
  std::vector<KtShader *> spaces;
  // A material whose next reset runs out of memory.
  KtMaterial *hungry() {
    KtMaterial *m = KiMaterialCreate();
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "hungry"), 0u);
    _data x = ki::data_float(1);
    EXPECT_EQ(KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE), "x", &x), 0u);
    materials.push_back(m);
    return m;
  }
  std::vector<KtMaterial *> materials;
};

// Without an answer the creation stops at the primitive that ran out (warning 1416):
// the thread's ray tracer fails with the failure, until the next start.
TEST_F(ExhaustionTest, WithoutAnAnswerTheCreationStops) {
  KtPrim *first = dot(-5, 0), *out = dot(0, 0), *after = dot(5, 0);
  KiPrimitiveSetMaterial(out, hungry());
  scene();
  kitest::DiagnosticCapture diagnostics;
  g_starving = true;
  EXPECT_EQ(KiRayTraceInitialise(), KI_STATUS_NO_MEMORY);
  g_starving = false;
  EXPECT_EQ(diagnostics.numbered(KI_DIAG_RT_MEMORY_STOP).size(), 1u);
  EXPECT_EQ(down_hit(-5, 0), nullptr);
  rc::Context &c = ctx();
  EXPECT_EQ(c.built, 0u);
  // The next start (the process clears the status words) builds everything.
  *c.system_status = 0;
  ASSERT_EQ(set(KI_CONTROL_RT_BUILD_STATUS, status_value(0)), 0u);
  EXPECT_EQ(down_hit(-5, 0), first);
  EXPECT_EQ(down_hit(0, 0), out);
  EXPECT_EQ(down_hit(5, 0), after);
}

TEST_F(ExhaustionTest, AContinueAnswerSkipsThePrimitiveAndHoldsForLaterExhaustions) {
  ASSERT_EQ(KiCallBackSet(KI_CB_SR_MEMORY_EXHAUSTED, ki::as_func(exhausted)), 0u);
  g_answer = 1;
  KtPrim *first = dot(-5, 0), *out = dot(0, 0), *again = dot(2.5, 0), *after = dot(5, 0);
  KiPrimitiveSetMaterial(out, hungry());
  KiPrimitiveSetMaterial(again, hungry());
  scene();
  KtStatus *failures = rc::memory_failure_word();
  *failures = 0;
  kitest::DiagnosticCapture diagnostics;
  g_starving = true;
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  g_starving = false;
  EXPECT_EQ(diagnostics.numbered(KI_DIAG_RT_MEMORY_CONTINUE).size(), 1u);
  EXPECT_EQ(g_asked, 1) << "once answered, the answer holds";
  EXPECT_EQ(*failures, KI_STATUS_NO_MEMORY) << "the failure is set aside";
  EXPECT_EQ(*ctx().system_status, 0u) << "and leaves the system status word";
  EXPECT_EQ(down_hit(-5, 0), first);
  EXPECT_EQ(down_hit(0, 0), nullptr);
  EXPECT_EQ(down_hit(5, 0), after);
  *failures = 0;
}

// The octree's creation resets the render list's materials; an expansion resets its
// primitive's material again only when the shader time has moved on since (any change
// moves it). The hungry reset shows each reset that derives anew: it runs out of memory.
TEST_F(ExhaustionTest, AnExpansionResetsAMaterialAgainOnlyAfterAChange) {
  ASSERT_EQ(KiCallBackSet(KI_CB_SR_MEMORY_EXHAUSTED, ki::as_func(exhausted)), 0u);
  g_answer = 2;  // go on, and ask again next time
  KtMaterial *m = hungry();
  // Four corners: each ray expands only its own corner's leaf.
  KtPrim *a = dot(-5, -5), *b = dot(5, -5), *c = dot(-5, 5), *d = dot(5, 5);
  for (KtPrim *p : {a, b, c, d}) KiPrimitiveSetMaterial(p, m);
  scene();
  KtStatus *failures = rc::memory_failure_word();
  *failures = 0;
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  g_starving = true;
  EXPECT_EQ(down_hit(5, 5), d);
  ASSERT_NE(state_of(a), rc::kExpanded);
  EXPECT_EQ(g_asked, 0) << "up to date since the creation: not derived again";
  EXPECT_EQ(*failures, 0u);
  _data x = ki::data_float(2);
  ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE), "x", &x), 0u);
  EXPECT_EQ(down_hit(-5, -5), a) << "a go-on answer keeps the primitive";
  EXPECT_EQ(g_asked, 1) << "changed: derived again, and out of memory";
  EXPECT_EQ(*failures, KI_STATUS_NO_MEMORY);
  g_starving = false;
  *failures = 0;
  *ctx().system_status = 0;
}

// Primitives sharing a texture space: the creation and each expansion reset it, and it
// derives anew only when it changed since its last reset, or when that reset failed
// (the failure leaves it out of date). Two spaces in turn are each reset: a change of
// one is not taken for the other's.
TEST_F(ExhaustionTest, ATextureSpaceDerivesAgainOnlyAfterAChangeOrAFailedReset) {
  KtShader *left = counted_space(), *right = counted_space();
  KtPrim *a = dot(-5, -5), *b = dot(-5, 5), *c = dot(5, -5), *d = dot(5, 5), *e = dot(0, 0), *f = dot(-5, 0);
  for (KtPrim *p : {a, b, f}) KiPrimitiveSetTextureSpace(p, left);
  for (KtPrim *p : {c, d, e}) KiPrimitiveSetTextureSpace(p, right);
  scene();
  *rc::memory_failure_word() = 0;
  g_space_runs = 0;
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  EXPECT_EQ(g_space_runs, 2) << "each space derives once in the creation";
  struct Step {
    KtShader *changed;  // null: none
    bool starving;
    double x, y;
    KtPrim *hit;
    int runs;  // derivations the ray makes
  };
  const Step steps[] = {
      {nullptr, false, 5, 5, d, 0},   // up to date
      {right, false, -5, -5, a, 0},   // the other space is up to date
      {nullptr, false, 5, -5, c, 1},  // right changed before: derived now
      {left, true, -5, 5, nullptr, 1},  // derived and out of memory: nothing expands
      {nullptr, false, -5, 0, f, 1},  // unchanged since, but still out of date
      {nullptr, false, 0, 0, e, 0},   // the other space
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "at " << s.x << ", " << s.y);
    if (s.changed) change(s.changed, static_cast<float>(g_space_runs + 1));
    g_starving = s.starving;
    const int before = g_space_runs;
    EXPECT_EQ(down_hit(s.x, s.y), s.hit);
    g_starving = false;
    EXPECT_EQ(g_space_runs - before, s.runs);
    *ctx().system_status = 0;
  }
  // The next creation starts from its own first resets.
  ASSERT_EQ(KiRayTraceTerminate(), 0u);
  const int before = g_space_runs;
  change(left, 100);
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  EXPECT_EQ(g_space_runs - before, 1);
  EXPECT_EQ(down_hit(-5, 5), b);
  EXPECT_EQ(g_space_runs - before, 1);
  *rc::memory_failure_word() = 0;
}

// Every expansion resets its primitive's texture space, at the same shader time too:
// three primitives sharing one space in the corners of a split root, the octree's
// creation resets it for each, and each ray that expands one resets it once more (what
// a reset finds up to date is the shader database's to decide: the space derives only
// in the creation).
TEST_F(ExhaustionTest, EveryExpansionResetsItsPrimitivesTextureSpace) {
  KtShader *space = counted_space();
  KtPrim *a = dot(-5, -5), *b = dot(5, 5), *c = dot(5, -5);
  for (KtPrim *p : {a, b, c}) KiPrimitiveSetTextureSpace(p, space);
  scene();
  *rc::memory_failure_word() = 0;
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(KsCallBackSet(KI_CB_JOURNAL_TEXT, ki::as_func(journalled)), 0u);
  _data f = ki::data_ptr(file), on = ki::data_bits(KI_JOURNAL_ON), off = ki::data_bits(0);
  ASSERT_EQ(KiControlSet(KI_CTL_JOURNAL_FILE, &f), 0u);
  ASSERT_EQ(KiControlSet(KI_CTL_JOURNAL_CONTROL, &on), 0u);
  g_journalled.clear();
  g_space_runs = 0;
  // The journal names a pointer by its hexadecimal digits backwards between P and x0.
  char hex[32];
  std::snprintf(hex, sizeof hex, "%jx", static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(space)));
  const std::string digits(hex), call = "KiShaderReset P" + std::string(digits.rbegin(), digits.rend()) + "x0";
  auto resets = [&] {
    const auto n = std::count_if(g_journalled.begin(), g_journalled.end(),
                                 [&](const std::string &r) { return r.find(call) != std::string::npos; });
    g_journalled.clear();
    return n;
  };
  EXPECT_EQ(KiRayTraceInitialise(), 0u);
  const auto created = resets();
  EXPECT_EQ(down_hit(-5, -5), a);
  const auto first = resets();
  EXPECT_EQ(down_hit(5, 5), b);
  const auto second = resets();
  KiControlSet(KI_CTL_JOURNAL_CONTROL, &off);
  KsCallBackSet(KI_CB_JOURNAL_TEXT, nullptr);
  std::fclose(file);
  EXPECT_EQ(created, 3);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(g_space_runs, 1);
}

TEST_F(ExhaustionTest, TheAnswersOfTheMemoryExhaustedHook) {
  rc::Context &c = ctx();
  ASSERT_NE(c.error_policy, nullptr);
  struct Case {
    bool hook;
    KtInt32 answer;
    bool go_on;
    KtNat32 policy;
    KtNat32 diagnostic;
  } cases[] = {{false, 0, false, 0, KI_DIAG_RT_MEMORY_STOP},
               {true, 0, false, KI_SR_FLAG_STOP_ASKED, KI_DIAG_RT_MEMORY_STOP},
               {true, 1, true, KI_SR_FLAG_CONTINUE, KI_DIAG_RT_MEMORY_CONTINUE},
               {true, 2, true, 0, KI_DIAG_RT_MEMORY_CONTINUE},
               {true, 7, false, 0, KI_DIAG_RT_MEMORY_STOP}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.answer);
    *c.error_policy = 0;
    g_asked = 0;
    g_answer = k.answer;
    ASSERT_EQ(KiCallBackSet(KI_CB_SR_MEMORY_EXHAUSTED, k.hook ? ki::as_func(exhausted) : nullptr), 0u);
    kitest::DiagnosticCapture diagnostics;
    KtStatus status = KI_STATUS_NO_MEMORY | 0x100u;
    EXPECT_EQ(rc::handle_memory_exhaustion(c, 0, &status, true), k.go_on);
    EXPECT_EQ(*c.error_policy, k.policy);
    EXPECT_EQ(diagnostics.all().size(), 1u);
    EXPECT_TRUE(diagnostics.has(k.diagnostic));
    EXPECT_EQ(status, k.go_on ? 0x100u : (KI_STATUS_NO_MEMORY | 0x100u)) << "a continue takes the failure back";
    // A continue answer given once holds without asking.
    if (k.policy == KI_SR_FLAG_CONTINUE) {
      status = KI_STATUS_NO_MEMORY;
      EXPECT_TRUE(rc::handle_memory_exhaustion(c, KI_STATUS_NO_MEMORY, &status, false));
      EXPECT_EQ(g_asked, 1);
      EXPECT_EQ(status, KI_STATUS_NO_MEMORY) << "a failure from before stays";
    }
  }
  *c.error_policy = 0;
}

// A mesh expanded without planes gives nothing (diagnostic 1400); the walk goes on
// with the leaf's other pending primitives for the same ray.
TEST_F(OctreeTest, APolygonalExpansionWithoutPlanesGivesNoPolygons) {
  KtPrim *other = dot(5, 5);
  KtPrim *flat = mesh({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  const KtNat32 plane = KI_POLY_PROPERTY_PLANE;
  KtContents *without = KiContentsSubtract(KiPrimitiveGetContents(flat), 1, &plane);
  ASSERT_NE(without, nullptr);
  ASSERT_EQ(KiPrimitiveSetContents(flat, without), 0u);
  ASSERT_LT(KiContentsFindOffset(KiPrimitiveGetContents(flat), KI_POLY_PROPERTY_PLANE), 0);
  scene();
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  const auto *root = static_cast<const rc::Leaf *>(ctx().root);
  ASSERT_EQ(root && root->pending ? ctx().prims[root->pending[0]].primitive : nullptr, flat)
      << "the plane-less mesh is expanded first";
  kitest::DiagnosticCapture diagnostics;
  EXPECT_EQ(down_hit(5, 5), other) << "the same ray expands the next pending primitive";
  const auto d = diagnostics.numbered(KI_DIAG_RT_NO_PLANE);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, KI_STATUS_BAD_ARG);
  EXPECT_EQ(d[0].module, 136u);
  for (KtNat32 i = 0; i < ctx().record_count; ++i) EXPECT_NE(rc::owner_of(ctx(), i), flat);
  EXPECT_EQ(state_of(flat), rc::kExpanded) << "done, with nothing";
  EXPECT_EQ(down_hit(0.2, 0.2), nullptr);
}

// Codes that do not fit the budget (from the fifth row) make the walk rebuild the
// octree instead of leaving a leaf without the polygons of an expanded primitive.
TEST_F(OctreeTest, AnInsertionOverTheBudgetRebuilds) {
  std::mt19937 random(17);
  soup(random, 120, 0.5, 2.0);
  KtPrim *cloud = prims.back();
  dot(-7, -7, 5);
  dot(7, 7, 5);
  dot(7, -7, 5);
  scene();
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  rc::Context &c = ctx();
  c.rows_finished = 5;
  // The root splits into eight leaves with eleven pending entries (the cloud meets every child),
  // with room for four codes more.
  c.budget = c.in_use + rc::kNodeBytes + 8 * rc::kLeafBytes + 11 * rc::kLinkBytes + 4 * rc::kCodeBytes;
  kitest::DiagnosticCapture diagnostics;
  EXPECT_EQ(down_hit(0.1, 0.1), cloud);
  EXPECT_EQ(diagnostics.numbered(KI_DIAG_RT_REBUILD).size(), 1u) << "the cloud's codes did not fit";
  EXPECT_GT(c.budget, c.in_use) << "grown after the rebuild";
  int hits = 0;
  for (double x = -1.5; x <= 1.5; x += 0.25)
    for (double y = -1.5; y <= 1.5; y += 0.25) hits += down_hit(x, y) == cloud;
  EXPECT_GT(hits, 20);
  EXPECT_TRUE(diagnostics.numbered(KI_DIAG_RT_EXHAUSTED).empty());
  // Every ray agrees with the brute force afterwards.
  for (double x = -2; x <= 2; x += 0.2)
    for (double y = -2; y <= 2; y += 0.2) expect_brute({float(x), float(y), 10}, {0, 0, -1}, 20);
}

// A leaf creation that fails part-way gives back the pending entries it made.
TEST_F(OctreeTest, AFailedSplitLeavesNoEntriesBehind) {
  auto build = [&](bool tight) {
    dot(-7, -7, -7);  // in the first child of the root
    dot(7, 7, 7);
    dot(7, -7, 7);
    scene();
    ASSERT_EQ(KiRayTraceInitialise(), 0u);
    rc::Context &c = ctx();
    if (tight) {
      // The node and one pending entry fit, the first child's leaf record does not.
      c.rows_finished = 5;
      c.budget = c.in_use + rc::kNodeBytes + rc::kLinkBytes;
    }
    EXPECT_NE(down_hit(-7, -7), nullptr);
    KiRayTraceTerminate();
    RayTest::TearDown();
    faces_.clear();
  };
  build(false);
  const std::uint64_t base = kitest::free_list_items_in_use();
  {
    kitest::DiagnosticCapture diagnostics;
    build(true);
    EXPECT_EQ(diagnostics.numbered(KI_DIAG_RT_REBUILD).size(), 1u) << "the split failed";
  }
  EXPECT_EQ(kitest::free_list_items_in_use(), base);
}

// Two coincident squares tie on every ray that meets both: a wide one over the whole
// scene and a small one over a corner (with a soup beside them, so that the tree
// splits). Which square a ray there answers does not depend on the rays traced before
// it, which decide whether the wide square expands through another leaf first: a
// leaf lists its codes in one order, whatever order they came in.
TEST_F(OctreeTest, ATieIsDecidedAlikeWhicheverRayExpandedFirst) {
  for (const bool small_first : {false, true}) {
    SCOPED_TRACE(small_first ? "the small square first in the list" : "the wide square first in the list");
    std::map<bool, KtPrim *> answers;
    for (const bool elsewhere_first : {false, true}) {
      const std::vector<Vec> wide{{-8, -8, 0}, {8, -8, 0}, {8, 8, 0}, {-8, 8, 0}};
      const std::vector<Vec> small{{4, 4, 0}, {6, 4, 0}, {6, 6, 0}, {4, 6, 0}};
      KtPrim *first = polygon(small_first ? small : wide);
      KtPrim *second = polygon(small_first ? wide : small);
      KtPrim *wide_square = small_first ? second : first, *small_square = small_first ? first : second;
      std::mt19937 random(11);
      soup(random, 60, 0.5, 3.0);
      scene();
      ASSERT_EQ(KiRayTraceInitialise(), 0u);
      if (elsewhere_first) {
        EXPECT_EQ(down_hit(-5, -5), wide_square);
        EXPECT_NE(state_of(small_square), rc::kExpanded) << "only the wide square came in from elsewhere";
      }
      answers[elsewhere_first] = down_hit(5, 5);
      EXPECT_TRUE(answers[elsewhere_first] == wide_square || answers[elsewhere_first] == small_square);
      KiRayTraceTerminate();
      RayTest::TearDown();
      faces_.clear();
    }
    EXPECT_EQ(answers[false], answers[true]);
  }
}

// Faces lying on one another, each its own primitive, over a small face far below
// that gives the box its depth: copies of one triangle, and triangles stacked within
// a finest cell of one another; rays down over them. No split parts such a stack, and
// the tree takes about what it takes over the same count of separate faces tiling the
// triangle (before, each leaf the rays reached at the deepest level listed the whole
// stack: over a hundred times the memory). Each ray answers what a test of one face
// after another answers: the last copy in the list, the highest of the stacked.
TEST_F(OctreeTest, FacesLyingOnOneAnotherTakeNoMoreOfTheTreeThanSeparateFaces) {
  constexpr int kSide = 16, kFaces = 2 * kSide * kSide;
  constexpr double kHalf = 8, kRise = 2e-5;  // the stacked rise twice the tie's epsilon a face
  enum Kind { separate, copies, stacked };
  const char *names[] = {"separate faces", "copies", "stacked within a cell"};
  std::map<int, std::uint64_t> in_use;
  std::map<int, TreeCounts> counts;
  for (const int kind : {separate, copies, stacked}) {
    SCOPED_TRACE(names[kind]);
    polygon({{-1, -1, -4}, {1, -1, -4}, {0, 1, -4}});
    for (int k = 0; k < kFaces; ++k) {
      if (kind == separate) {
        // The lower right half of the square, tiled.
        const int i = (k / 2) % kSide, j = (k / 2) / kSide;
        const double x0 = -kHalf + 2 * kHalf * i / kSide, x1 = x0 + 2 * kHalf / kSide;
        const double y0 = -kHalf + 2 * kHalf * j / kSide, y1 = y0 + 2 * kHalf / kSide;
        if (k % 2) polygon({{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}});
        else polygon({{x0, y0, 0}, {x1, y1, 0}, {x0, y1, 0}});
      } else {
        const double z = kind == stacked ? kRise * k : 0;
        polygon({{-kHalf, -kHalf, z}, {kHalf, -kHalf, z}, {kHalf, kHalf, z}});
      }
    }
    scene();
    ASSERT_EQ(KiRayTraceInitialise(), 0u);
    int wrong = 0, checked = 0;
    for (int a = 0; a < 64; ++a)
      for (int b = 0; b < 64; ++b) {
        const double x = -kHalf + 0.1 + (2 * kHalf - 0.2) * a / 63, y = -kHalf + 0.1 + (2 * kHalf - 0.2) * b / 63;
        if (kind == separate) {
          checked += expect_brute({x, y, 10}, {0, 0, -1}, 2 * kHalf) >= 0;
          continue;
        }
        if (std::fabs(x - y) < 0.05) continue;  // along the triangle's long edge
        const KtPoint o{static_cast<float>(x), static_cast<float>(y), 10};
        const KtVector d{0, 0, -1};
        KtPolygon *hit = KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr);
        const bool on_stack = y < x;
        wrong += on_stack ? hit != faces_.back().polygon : hit == faces_.back().polygon;
        ++checked;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(checked, 3500);
    in_use[kind] = ctx().in_use;
    counts[kind] = tree_counts();
    KiRayTraceTerminate();
    RayTest::TearDown();
    faces_.clear();
  }
  for (const int kind : {copies, stacked}) {
    SCOPED_TRACE(names[kind]);
    EXPECT_LT(in_use[kind], 2 * in_use[separate]);
    EXPECT_LE(counts[kind].nodes, counts[separate].nodes);
  }
}

// A small triangle repeated 300 times in one mesh primitive, in a scene twenty times
// as wide: its leaf stays whole once it is about the triangle's size, not before (a
// leaf of the copies high in the tree would have every ray near them test them all).
// A ray beside the triangle tests none of them; one over it answers a copy.
TEST_F(OctreeTest, CopiesOfASmallFaceAreKeptWholeInALeafOfAboutTheirSize) {
  std::vector<Vec> corners{{5, 5, 0}, {5.5, 5, 0}, {5, 5.5, 0}};
  std::vector<std::vector<KtNat32>> copies(300, std::vector<KtNat32>{0, 1, 2});
  mesh(corners, copies);
  for (const Vec &at : {Vec{-9, -9, 0}, Vec{9, -9, 0}, Vec{-9, 9, 0}, Vec{9, 9, 0}}) dot(at[0], at[1]);
  scene();
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  const KtPoint over{5.1f, 5.1f, 10}, beside{3.2f, 5.1f, 10};
  const KtVector down{0, 0, -1};
  KtPolygon *hit = KiRayTraceVisibility(&over, &down, 0, 1e20, nullptr);
  EXPECT_TRUE(std::any_of(faces_.begin(), faces_.begin() + 300, [&](const Face &f) { return f.polygon == hit; }));
  EXPECT_EQ(KiRayTraceVisibility(&beside, &down, 0, 1e20, nullptr), nullptr);
  rc::Context &c = ctx();
  int tested = 0;
  for (KtNat32 r = 0; r < c.record_count; ++r)
    tested += rc::stamp_of(c, r) == c.stamp && std::any_of(faces_.begin(), faces_.begin() + 300, [&](const Face &f) {
                return f.polygon == rc::cold(c, r).polygon;
              });
  EXPECT_EQ(tested, 0) << "the ray beside tested copies";
}

}  // namespace

// A mesh given as one primitive a face: a rippled sheet of 1,800 single triangles. Over
// the sheet three faces' boxes meet at every point, yet a split stops once no entry
// is small enough to lie within one of the children, and the tree stays about two
// leaves a face (it grew to a hundred a face, nearly every leaf at the deepest level).
// The rays find what a brute force finds.
TEST_F(OctreeTest, AMeshOfOnePrimitiveAFaceSplitsOnlyAsFarAsItsFacesPart) {
  constexpr int kCells = 30;
  constexpr double kSide = 0.5;
  auto at = [&](int i, int j) {
    const double x = (i - kCells / 2) * kSide, y = (j - kCells / 2) * kSide;
    return Vec{x, y, 0.3 * std::sin(x) * std::cos(0.7 * y)};
  };
  for (int i = 0; i < kCells; ++i)
    for (int j = 0; j < kCells; ++j) {
      polygon({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      polygon({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  scene();
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  std::mt19937 random(5);
  const double reach = kCells * kSide / 2 - 0.1;
  std::uniform_real_distribution<double> across(-reach, reach);
  int hits = 0, checked = 0;
  for (int k = 0; k < 4000; ++k) {
    const Vec o{across(random), across(random), 10};
    const int r = expect_brute(o, Vec{0, 0, -1}, 2 * reach);
    if (r >= 0) ++checked, hits += r;
  }
  EXPECT_EQ(hits, checked) << "every ray down meets the sheet";
  const TreeCounts t = tree_counts();
  const int faces = 2 * kCells * kCells;
  EXPECT_LT(t.leaves, 4 * faces);
  EXPECT_LT(t.nodes, faces);
}
