// The sphere store: splits, re-filing, lookups against a brute-force scan, flattening
// and the failure of a child voxel.
#include <algorithm>
#include <random>
#include <set>

#include "ic_test.h"

namespace ictest {
namespace {

using ic::KcIrradianceSample;
using ic::KcSphereStore;
using ic::KcSphereVoxel;

class StoreTest : public IcTest {
 protected:
  void SetUp() override {
    IcTest::SetUp();
    // The scene comes before the store, whose root box is the scene's bounds widened on each side
    // by a quarter of the diagonal: 100 / 4 = 25, so x runs from 0 - 25 to 60 + 25.
    floor_scene();  // root box: (-25, 85) x (-25, 105) x (-25, 25)
    store = KcSphereStore::Create();
    ASSERT_NE(store, nullptr);
  }
  void TearDown() override {
    // Before the base class, because the store's spheres go back to the module's free lists. A
    // test that destroys the store itself sets the pointer to null, so no stale pointer arrives
    // here.
    KcSphereStore::Destroy(store);
    IcTest::TearDown();
  }
  // Sets position and radius directly, so that a test has the exact sphere it asks for. Once
  // added, the sphere belongs to the store; one that is not added has to be deleted by the test.
  KcIrradianceSample *sphere(KtFloat x, KtFloat y, KtFloat z, KtFloat r) {
    KcIrradianceSample *s = KcIrradianceSample::Create();
    EXPECT_NE(s, nullptr);
    s->position[0] = x;
    s->position[1] = y;
    s->position[2] = z;
    s->radius = r;
    return s;
  }
  std::set<const void *> look_up(const KtFloat *p) {
    ic::KcNeighbours &n = *context().neighbours;
    // The list belongs to the context and is used again by each query, so old hits are emptied out
    // first.
    n.Empty();
    EXPECT_EQ(store->LookUp(p, nullptr, nullptr, &n), 0u);
    // A set makes the comparison independent of the order in which voxels are visited; a sphere
    // found twice would count once.
    std::set<const void *> found;
    n.Rewind();
    while (KcIrradianceSample *s = n.NextSample()) found.insert(s);
    return found;
  }
  KcSphereStore *store = nullptr;
};

TEST_F(StoreTest, VoxelsSplitAlongTheirLongAxes) {
  // An axis is split when it is long enough against the longest one. Two cases pin the limit: 1
  // against 1.4 is 0.714 and splits, 1.4 against 2 is 0.7 and does not. A flat box still splits
  // along its two long axes, but a box of no extent is refused.
  struct Case {
    KtFloat ex, ey, ez;
    KtStatus status;
    std::vector<KtInt32> axes;
  } cases[] = {{1, 1, 1, 0, {0, 1, 2}},     {1.4f, 1.2f, 1, 0, {0, 1, 2}}, {4, 4, 1, 0, {0, 1}},
               {1, 4, 4, 0, {1, 2}},        {4, 1, 1, 0, {0}},             {1, 1, 4, 0, {2}},
               {2, 1.4f, 1, 0, {0}},        {0, 0, 0, 0x20000022u, {}},    {4, 4, 0, 0, {0, 1}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.ex << " x " << c.ey << " x " << c.ez);
    const KtFloat box[6] = {0, c.ex, 0, c.ey, 0, c.ez};
    KcSphereVoxel *v = KcSphereVoxel::Create(box);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->CreateChildVoxels(), c.status);
    if (c.status == 0) {
      EXPECT_EQ(v->split, 1);
      EXPECT_EQ(std::vector<KtInt32>(v->axes, v->axes + v->axis_count), c.axes);
      EXPECT_EQ(v->CreateChildVoxels(), 0x20000012u);  // once only
    } else {
      // After a refused split the voxel is still a leaf, and classifying a point needs a split
      // voxel.
      EXPECT_EQ(v->split, 0);
      KtInt32 index = 0;
      EXPECT_EQ(v->ClassifyPoint(box, &index), 0x20000012u);
    }
    KcSphereVoxel::Destroy(v);
  }
}

TEST_F(StoreTest, ChildBoundsAndClassificationUseTheCentre) {
  // Bounds are stored as minimum and maximum for each axis in turn.
  const KtFloat box[6] = {0, 2, 0, 2, 0, 2};
  KcSphereVoxel *v = KcSphereVoxel::Create(box);
  ASSERT_EQ(v->CreateChildVoxels(), 0u);
  KtInt32 index = -1;
  const KtFloat on_centre[3] = {1, 1, 1}, upper[3] = {1.5f, 0.5f, 1.5f};
  v->ClassifyPoint(on_centre, &index);
  EXPECT_EQ(index, 0);  // the lower side
  // Each split axis gives one bit, set on the upper side: x upper is 1, y lower 0, z upper 4,
  // together 5.
  v->ClassifyPoint(upper, &index);
  EXPECT_EQ(index, 5);
  KtFloat b[6];
  v->CalculateChildBounds(5, b);
  EXPECT_EQ(std::vector<KtFloat>(b, b + 6), (std::vector<KtFloat>{1, 2, 0, 1, 1, 2}));
  // Child 5 spans 1 to 2 in x and z. Radius 0.5 around 1.5 just touches both sides and still fits;
  // radius 0.6 reaches down to 0.9 and does not.
  KcIrradianceSample *inside = sphere(1.5f, 0.5f, 1.5f, 0.5f), *across = sphere(1.5f, 0.5f, 1.5f, 0.6f);
  EXPECT_TRUE(v->SphereFitsVoxel(5, inside));
  EXPECT_FALSE(v->SphereFitsVoxel(5, across));
  EXPECT_FALSE(v->SphereFitsVoxel(5, nullptr));
  delete inside;
  delete across;
  KcSphereVoxel::Destroy(v);
}

TEST_F(StoreTest, TheTwentyFirstSphereSplitsTheLeafAndAllAreFiledAgain) {
  std::vector<KcIrradianceSample *> all;
  for (int i = 0; i < 20; ++i) {
    all.push_back(sphere(static_cast<KtFloat>(i), 10, 0, 1));
    ASSERT_EQ(store->AddSphere(all.back()), 0u);
  }
  ASSERT_NE(store->root, nullptr);
  // Twenty spheres are as many as a leaf holds before it splits.
  EXPECT_EQ(store->root->split, 0);
  EXPECT_EQ(store->root->contents.count, 20u);
  EXPECT_FLOAT_EQ(store->box[0], -25);
  EXPECT_FLOAT_EQ(store->box[3], 105);
  // A big sphere at the root's centre straddles every split and stays at the root.
  all.push_back(sphere(30, 40, 0, 60));
  ASSERT_EQ(store->AddSphere(all.back()), 0u);
  EXPECT_EQ(store->Count(), 21u);
  EXPECT_EQ(store->root->split, 1);
  // The root measures 110 x 130 x 50 and so splits in x and y but not in z. The small spheres lie
  // at z 0, the middle of the box, yet cross no split and can go down into a child.
  EXPECT_LT(store->root->contents.count, 21u);
  EXPECT_EQ(std::find(store->root->contents.items, store->root->contents.items + store->root->contents.count,
                      all.back()) != store->root->contents.items + store->root->contents.count,
            true);
  // The big sphere covers each of these points: the farthest, (0, 10), is about 42 from its
  // centre, within the radius of 60. Neighbouring small spheres touch the point too, so membership
  // is tested and not equality.
  for (int i = 0; i < 20; ++i) {
    const KtFloat p[3] = {static_cast<KtFloat>(i), 10, 0};
    const auto found = look_up(p);
    EXPECT_TRUE(found.count(all[i])) << i;
    EXPECT_TRUE(found.count(all.back()));
  }
  // A null sphere adds nothing.
  EXPECT_EQ(store->AddSphere(nullptr), 0u);
  EXPECT_EQ(store->Count(), 21u);
}

TEST_F(StoreTest, LookUpsEqualABruteForceScan) {
  // A fixed seed, so that a failing query can be repeated.
  std::mt19937 random(7);
  // A centre near x -20 with a radius above 5 reaches past the root's side at -25, so spheres that
  // stick out of the box are covered as well.
  std::uniform_real_distribution<float> x(-20, 80), y(-20, 100), z(-20, 20), r(0.1f, 6);
  std::vector<KcIrradianceSample *> all;
  for (int i = 0; i < 2000; ++i) {
    all.push_back(sphere(x(random), y(random), z(random), r(random)));
    ASSERT_EQ(store->AddSphere(all.back()), 0u);
  }
  EXPECT_EQ(store->Count(), 2000u);
  for (int q = 0; q < 10000; ++q) {
    const KtFloat p[3] = {x(random), y(random), z(random)};
    std::set<const void *> brute;
    // The scan uses the spheres' own Contains, boundary included, so a difference points to the
    // filing or the walk through the voxels.
    for (KcIrradianceSample *s : all)
      if (s->Contains(p)) brute.insert(s);
    ASSERT_EQ(look_up(p), brute) << q;
  }
  // A filter picks among the containing spheres.
  const KtFloat p[3] = {30, 40, 0};
  ic::KcNeighbours &n = *context().neighbours;
  n.Empty();
  auto none = +[](const KtFloat *, const void *, const ic::KcSphereObject *) -> KtInt32 { return 0; };
  EXPECT_EQ(store->LookUp(p, none, nullptr, &n), 0u);
  EXPECT_EQ(n.Count(), 0);
}

TEST_F(StoreTest, FlatteningEmptiesTheStoreIntoOneList) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> x(0, 60), y(0, 80), r(0.1f, 3);
  std::set<const void *> added;
  for (int i = 0; i < 100; ++i) {
    KcIrradianceSample *s = sphere(x(random), y(random), 0, r(random));
    added.insert(s);
    ASSERT_EQ(store->AddSphere(s), 0u);
  }
  // Flatten hands the spheres over to the list and leaves the store without a root. Until they are
  // added again, the store no longer owns them.
  ic::SphereList list;
  EXPECT_EQ(store->Flatten(nullptr), 0x20000012u);
  ASSERT_EQ(store->Flatten(&list), 0u);
  EXPECT_EQ(list.count, 100u);
  EXPECT_EQ(std::set<const void *>(list.items, list.items + list.count), added);
  EXPECT_EQ(store->Count(), 0u);
  EXPECT_EQ(store->root, nullptr);
  // The store can be filled again.
  for (KtNat32 k = 0; k < list.count; ++k) EXPECT_EQ(store->AddSphere(list.items[k]), 0u);
  // Gives back the list's own storage; the spheres belong to the store again by now and stay
  // alive.
  list.Release();
  EXPECT_EQ(store->Count(), 100u);
}

TEST_F(StoreTest, ADegenerateBoxKeepsGrowingItsLeaf) {
  // This works after Create because the box is taken when spheres are added, not when the store is
  // made.
  KiPrimitiveListSet(nullptr);  // no scene: bounds of no extent
  for (int i = 0; i < 30; ++i) ASSERT_EQ(store->AddSphere(sphere(0, 0, 0, 1)), 0u);
  EXPECT_EQ(store->Count(), 30u);
  // The split is refused for a box of no extent, yet AddSphere still answers 0 and the leaf grows
  // past 20.
  EXPECT_EQ(store->root->split, 0);
  const KtFloat p[3] = {0, 0, 0.5f};
  EXPECT_EQ(look_up(p).size(), 30u);
}

// A child voxel that cannot be made leaves its spheres in the parent, where they are
// found; nothing is lost or left unowned.
TEST_F(StoreTest, AChildThatCannotBeMadeKeepsItsSpheresInTheParent) {
  ic::Context &master = context();
  // The module's own list is put aside and has to be back in place before TearDown.
  KtFreeList kept = master.voxels;
  // One voxel per page, so that every new voxel asks for memory.
  master.voxels = KiFreeListCreateVariable(KI_FREELIST_IC_VOXEL, sizeof(KcSphereVoxel), 1);
  ASSERT_NE(master.voxels, nullptr);
  std::vector<KcIrradianceSample *> all;
  for (int i = 0; i < 20; ++i) {
    all.push_back(sphere(static_cast<KtFloat>(i), 10, 0, 1));
    ASSERT_EQ(store->AddSphere(all.back()), 0u);
  }
  {
    // The 21st splits the root, whose children cannot be made.
    all.push_back(sphere(0, 20, 0, 1));
    // Set after the sphere is made, so that the failure hits the voxels and not the sample.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(store->AddSphere(all.back()), 0u);
  }
  EXPECT_EQ(store->Count(), 21u);
  // The root counts as split although it has no child yet, so code that walks the voxels has to
  // allow for missing children.
  EXPECT_EQ(store->root->split, 1);
  EXPECT_EQ(store->root->contents.count, 21u);
  for (KcIrradianceSample *s : all) EXPECT_TRUE(look_up(s->position).count(s));
  // With memory again new spheres go down into children.
  all.push_back(sphere(1, 1, 0, 0.5f));
  EXPECT_EQ(store->AddSphere(all.back()), 0u);
  EXPECT_TRUE(look_up(all.back()->position).count(all.back()));
  KcSphereStore::Destroy(store);  // every sphere goes back to its list
  store = nullptr;
  // The store's voxels came from this list, so the list can go only after the store has been
  // destroyed.
  KiFreeListDestroy(master.voxels);
  master.voxels = kept;
}

}  // namespace
}  // namespace ictest
