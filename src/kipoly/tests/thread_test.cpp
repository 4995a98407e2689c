// The builder under several threads: one build at a time, a second begin waits
// for the first build to end, and calls from a thread without a build of its own
// fail without touching the build in progress.

#include <atomic>
#include <chrono>
#include <thread>

#include "py_test.h"

namespace {

using namespace pytest;

// Builds `faces` unit squares along x at height z; answers the primitive.
KtPrim *build_squares(int faces, float z) {
  if (KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS) != 0) return nullptr;
  for (int f = 0; f < faces; ++f) {
    if (KiPolygonalBeginPolygon() != 0) return KiPrimitiveEndPolygonal();
    for (const KtPoint &c : {pt(0, 0, z), pt(1, 0, z), pt(1, 1, z), pt(0, 1, z)}) {
      const KtPoint q = pt(c.x + 2.0f * f, c.y, z);
      if (KiPolygonalAddNewVertex(nullptr, &q, nullptr) != 0) return KiPrimitiveEndPolygonal();
    }
    if (KiPolygonalEndPolygon() != 0) return KiPrimitiveEndPolygonal();
  }
  return KiPrimitiveEndPolygonal();
}

bool all_at_height(KtPrim *p, float z) {
  for (KtVert *v : vertices(p))
    if (position(p, v)[2] != z) return false;
  return true;
}

TEST_F(PolyTest, SecondBeginWaitsForTheFirstBuild) {
  std::atomic<int> phase{0};
  std::atomic<bool> first_ending{false};
  KtPrim *first = nullptr, *second = nullptr;
  KtStatus stray = 0;
  KtPrim *stray_end = reinterpret_cast<KtPrim *>(1);
  bool waited = false;

  std::thread a([&] {
    ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // b is waiting in its begin by now
    for (int f = 0; f < 40; ++f) {
      ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
      for (const KtPoint &c : {pt(0, 0, 1), pt(1, 0, 1), pt(1, 1, 1), pt(0, 1, 1)}) {
        const KtPoint q = pt(c.x + 2.0f * f, c.y, 1);
        ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &q, nullptr), 0u);
      }
      ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
    }
    first_ending = true;
    first = KiPrimitiveEndPolygonal();
  });
  std::thread b([&] {
    while (phase.load() != 1) std::this_thread::yield();
    // Without a begin of its own: refused, and a's build is left alone.
    const KtPoint q = pt(9, 9, 9);
    stray = KiPolygonalAddNewVertex(nullptr, &q, nullptr);
    stray_end = KiPrimitiveEndPolygonal();
    phase = 2;
    second = build_squares(25, 2);
    waited = first_ending.load();
  });
  a.join();
  b.join();
  EXPECT_EQ(stray, 0x40000002u);
  EXPECT_EQ(stray_end, nullptr);
  EXPECT_TRUE(waited) << "the second build began only once the first was ending";
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(polygons(first).size(), 40u);
  EXPECT_EQ(vertices(first).size(), 160u);
  EXPECT_TRUE(all_at_height(first, 1));
  EXPECT_EQ(polygons(second).size(), 25u);
  EXPECT_EQ(vertices(second).size(), 100u);
  EXPECT_TRUE(all_at_height(second, 2));
  KiPrimitiveDestroy(first);
  KiPrimitiveDestroy(second);
}

TEST_F(PolyTest, ManyThreadsBuildingInTurn) {
  constexpr int kThreads = 4, kBuilds = 15;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBuilds; ++i) {
        const int faces = 1 + (t * 7 + i * 3) % 11;
        const float z = float(t * 100 + i);
        KtPrim *p = build_squares(faces, z);
        if (!p || polygons(p).size() != size_t(faces) || vertices(p).size() != size_t(4 * faces) ||
            !all_at_height(p, z))
          ++bad;
        if (p) KiPrimitiveDestroy(p);
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// The array creators share no state with the builder and run at the same time.
TEST_F(PolyTest, CreatorsRunBesideABuild) {
  std::atomic<int> bad{0};
  std::thread builder([&] {
    for (int i = 0; i < 20; ++i) {
      KtPrim *p = build_squares(10, float(i));
      if (!p || polygons(p).size() != 10u) ++bad;
      if (p) KiPrimitiveDestroy(p);
    }
  });
  std::thread creator([&] {
    const std::vector<P3> outer = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}};
    const KtNat32 world = KI_VERT_PROPERTY_WORLD, loops = 2, sizes[2] = {4, 4}, indices[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const _data values[1] = {array_of(outer.data())};
    for (int i = 0; i < 50; ++i) {
      KtPrim *p = KiPrimitiveCreateMesh(1, &loops, sizes, indices, 1, &world, values);
      if (!p || corners(p, polygons(p)[0]).size() != 10u) ++bad;
      if (p) KiPrimitiveDestroy(p);
    }
  });
  builder.join();
  creator.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
