// Hits of random rays over four kinds of scene (tessellated spheres, a triangle soup,
// a flat scene, meshes of planar polygons of four to six corners) against a brute
// force over every triangle: the same polygon, the same distance, back faces of
// one-sided primitives rejected; on eight threads at once the same answers.

#include <cmath>
#include <random>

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
  std::vector<int> wrong(8, 0);
  EXPECT_EQ(on_threads(8,
                       [&](int k) {
                         // Each thread starts at another ray, so that the octrees grow apart.
                         const size_t n = origins.size();
                         for (size_t j = 0; j < n; ++j) {
                           const size_t i = (j + static_cast<size_t>(k) * n / 8) % n;
                           const Answer a = trace(i);
                           if (a.polygon != main_answers[i].polygon ||
                               (a.polygon && a.t != main_answers[i].t))
                             ++wrong[static_cast<size_t>(k)];
                         }
                         KiRayTraceTerminate();
                       }),
            0u);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(wrong[static_cast<size_t>(k)], 0) << "thread " << k;
  RayTest::TearDown();
  KiMaterialDestroy(shared);
}

}  // namespace
