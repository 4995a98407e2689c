// Hits of random rays over four kinds of scene (tessellated spheres, a triangle soup,
// a flat scene, meshes of planar polygons of four to six corners) against a brute
// force over every triangle: the same polygon, the same distance, back faces of
// one-sided primitives rejected; on eight threads at once the same answers; and rays
// through shared edges, decided among near ties, answered alike in any order.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "rc_test.h"

namespace {

using namespace rctest;

constexpr double kExtent = 10.0, kSize = 2 * kExtent;

struct Answer {
  KtPolygon *polygon;
  double t;
};

class HitTest : public RayTest {
 protected:
  std::vector<Vec> origins, directions;

  void make_rays(std::mt19937 &random, int n) {
    std::uniform_real_distribution<double> box(-1.5 * kExtent, 1.5 * kExtent), inside(-kExtent, kExtent);
    std::normal_distribution<double> normal;
    for (int i = 0; i < n; ++i) {
      Vec o{box(random), box(random), box(random)}, d;
      if (i % 2) {
        d = {normal(random), normal(random), normal(random)};
      } else {
        const Vec aim{inside(random), inside(random), inside(random)};
        d = {aim[0] - o[0], aim[1] - o[1], aim[2] - o[2]};
      }
      const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (double &x : d) x /= l;
      // The rays the core sees are made of floats: the brute force takes the same.
      for (int a = 0; a < 3; ++a) {
        o[a] = static_cast<float>(o[a]);
        d[a] = static_cast<float>(d[a]);
      }
      origins.push_back(o);
      directions.push_back(d);
    }
  }

  Answer trace(size_t i) {
    const KtPoint o = point(origins[i]);
    const KtVector d = vector(directions[i]);
    KtPolygon *p = KiRayTraceVisibility(&o, &d, 0.0, 1e20, nullptr);
    return Answer{p, p ? KiRayTraceIntersectDistance() : 0.0};
  }

  // Every ray against the brute force; answers how many were compared.
  int check_all() {
    int compared = 0, hits = 0;
    for (size_t i = 0; i < origins.size(); ++i) {
      const BruteHit b = brute_force(faces(), origins[i], directions[i], 0.0, 1e20, 1e-4 / kSize, kSize);
      if (b.doubtful) continue;
      ++compared;
      const Answer a = trace(i);
      if (b.face < 0) {
        EXPECT_EQ(a.polygon, nullptr) << "ray " << i;
        continue;
      }
      ++hits;
      EXPECT_EQ(a.polygon, faces()[static_cast<size_t>(b.face)].polygon) << "ray " << i << " t " << b.t;
      if (a.polygon == faces()[static_cast<size_t>(b.face)].polygon) {
        EXPECT_NEAR(a.t, b.t, 1e-5 * kSize) << "ray " << i;
        KtPrim *prim = nullptr;
        KtPolygon *poly = nullptr;
        KtPoint at{};
        EXPECT_EQ(KiRayTraceIntersect(&prim, &poly, &at), 0u);
        EXPECT_EQ(prim, faces()[static_cast<size_t>(b.face)].prim);
        EXPECT_EQ(poly, a.polygon);
        const Vec &o = origins[i], &d = directions[i];
        EXPECT_NEAR(at.x, o[0] + b.t * d[0], 1e-4 * kSize);
        EXPECT_NEAR(at.y, o[1] + b.t * d[1], 1e-4 * kSize);
        EXPECT_NEAR(at.z, o[2] + b.t * d[2], 1e-4 * kSize);
      }
      if (::testing::Test::HasFailure() && i > 50) break;
    }
    EXPECT_GT(hits, compared / 10) << "the rays meet the scene";
    return compared;
  }

  static bool alike(const Answer &a, const Answer &b) { return a.polygon == b.polygon && (!a.polygon || a.t == b.t); }

  // Eight threads at once, each with its own octree and each starting at another ray,
  // so that the octrees grow apart, answer every ray as `expected`.
  void expect_alike_on_eight_threads(const std::vector<Answer> &expected) {
    std::vector<int> wrong(8, 0);
    EXPECT_EQ(on_threads(8,
                         [&](int k) {
                           const size_t n = origins.size();
                           for (size_t j = 0; j < n; ++j) {
                             const size_t i = (j + static_cast<size_t>(k) * n / 8) % n;
                             wrong[static_cast<size_t>(k)] += !alike(trace(i), expected[i]);
                           }
                           KiRayTraceTerminate();
                         }),
              0u);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(wrong[static_cast<size_t>(k)], 0) << "thread " << k;
  }

  void run(int rays, unsigned seed) {
    std::mt19937 random(seed);
    make_rays(random, rays);
    const int compared = check_all();
    EXPECT_GT(compared, rays * 9 / 10) << "few rays are left out";
  }
};

TEST_F(HitTest, TessellatedSpheres) {
  sphere({-4, -3, 1}, 4.0, 10, 14, false);
  sphere({5, 4, -2}, 3.0, 9, 12, true);
  sphere({2, -5, 6}, 2.5, 8, 10, false);
  sphere({0, 0, 0}, 9.5, 12, 16, true);  // around everything: its inside is seen too
  scene();
  run(25000, 11);
}

TEST_F(HitTest, TriangleSoup) {
  std::mt19937 random(5);
  soup(random, 600, 2.0, kExtent);
  scene();
  run(25000, 12);
}

TEST_F(HitTest, FlatScene) {
  std::mt19937 random(6);
  flat(random, 500, kExtent, 1.25);
  scene();
  run(25000, 13);
}

TEST_F(HitTest, MeshesOfPolygons) {
  std::mt19937 random(7);
  quads(random, 150, kExtent);
  quads(random, 151, kExtent);  // one-sided
  scene();
  run(25000, 14);
}

// Eight threads, each with its own octree, give the answers of the main thread.
TEST_F(HitTest, EightThreadsGiveTheSameAnswers) {
  std::mt19937 random(8);
  soup(random, 300, 1.5, kExtent);
  quads(random, 101, kExtent);
  sphere({1, 2, 3}, 4.0, 8, 10, false);
  // One material on every primitive: each thread resets it as it expands them.
  KtMaterial *shared = KiMaterialCreate();
  for (KtPrim *p : prims) KiPrimitiveSetMaterial(p, shared);
  scene();
  make_rays(random, 3000);
  std::vector<Answer> main_answers;
  for (size_t i = 0; i < origins.size(); ++i) main_answers.push_back(trace(i));
  expect_alike_on_eight_threads(main_answers);
  RayTest::TearDown();
  KiMaterialDestroy(shared);
}

// Rays through the vertices and edge midpoints of tessellated spheres, every triangle a
// primitive of its own (as a model of faces gives them), meet two or more triangles at
// the same distance, and which one answers is decided among near ties. Traced from
// fresh octrees in three orders (forward, backward, shuffled), which expand and split
// the trees apart as the rays reach them, every ray answers alike: the same polygon at
// the same distance.
TEST_F(HitTest, RaysThroughSharedEdgesAnswerAlikeInAnyOrder) {
  constexpr int kRings = 7, kSegments = 12;
  for (int i = 0; i < 12; ++i) {
    const Vec c{-9.0 + 6 * (i % 4), 2.0 * (i / 4) - 2, 1.5 * (i % 3)};
    auto at = [&](int ring, int seg) {
      const double theta = M_PI * ring / kRings, phi = 2 * M_PI * seg / kSegments;
      return Vec{c[0] + 1.8 * std::sin(theta) * std::cos(phi), c[1] + 1.8 * std::sin(theta) * std::sin(phi),
                 c[2] + 1.8 * std::cos(theta)};
    };
    for (int ring = 0; ring < kRings; ++ring)
      for (int seg = 0; seg < kSegments; ++seg) {
        if (ring > 0) polygon({at(ring, seg), at(ring + 1, seg), at(ring, seg + 1)}, false);
        if (ring < kRings - 1) polygon({at(ring, seg + 1), at(ring + 1, seg), at(ring + 1, seg + 1)}, false);
      }
  }
  scene();
  std::mt19937 random(21);
  std::uniform_real_distribution<double> around(-3 * kExtent, 3 * kExtent);
  for (const Face &f : faces())
    for (size_t k = 0; k < f.v.size(); ++k) {
      const Vec &a = f.v[k], &b = f.v[(k + 1) % f.v.size()];
      for (const Vec &aim : {a, Vec{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}}) {
        const Vec o{around(random), -2.5 * kExtent, around(random)};
        Vec d{aim[0] - o[0], aim[1] - o[1], aim[2] - o[2]};
        const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int c = 0; c < 3; ++c) d[c] = static_cast<float>(d[c] / l);
        origins.push_back({static_cast<float>(o[0]), static_cast<float>(o[1]), static_cast<float>(o[2])});
        directions.push_back(d);
      }
    }
  std::vector<size_t> order(origins.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<Answer> first(order.size());
  for (size_t i : order) first[i] = trace(i);
  int hits = 0;
  for (const Answer &a : first) hits += a.polygon != nullptr;
  EXPECT_GT(hits, static_cast<int>(order.size()) / 4) << "the rays meet the spheres";
  for (const char *name : {"backward", "shuffled"}) {
    SCOPED_TRACE(name);
    KiRayTraceTerminate();
    ASSERT_EQ(KiRayTraceInitialise(), 0u);
    if (std::string(name) == "backward") std::reverse(order.begin(), order.end());
    else std::shuffle(order.begin(), order.end(), random);
    int differ = 0;
    for (size_t i : order) differ += !alike(trace(i), first[i]);
    EXPECT_EQ(differ, 0) << "of " << order.size() << " rays";
  }
  expect_alike_on_eight_threads(first);
}

}  // namespace
