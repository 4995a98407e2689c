// Layer reflectances: colours back per slot and class over long runs and several rows,
// the first colour of a point kept, late classes through the child and merged into one
// layout, slots past the live-group count, and the data memory they charge.
#include <memory>

#include "ir_reflect.h"
#include "ir_test.h"

namespace irtest {
namespace {

class ReflectTest : public IirTest {
 protected:
  void SetUp() override {
    IirTest::SetUp();
    object = KiIIRObjectCreate();
    ASSERT_NE(object, nullptr);
    sb = KiScreenBufferCreate();
    ASSERT_NE(sb, nullptr);
    groups({2, 3});
    layer = std::make_unique<ir::LayerReflectances>(object, sb, &descriptions);
  }
  void TearDown() override {
    layer.reset();
    descriptions.destroy();
    KiScreenBufferDestroy(sb);
    KiIIRObjectDestroy(object);
  }
  void groups(std::vector<KtNat32> ids) {
    ASSERT_EQ(map.initialise(ids.data(), static_cast<KtNat32>(ids.size())), 0u);
    ASSERT_EQ(ir::reset_slots(object, map), 0u);
  }
  // A new point, as each push of the shading state makes one.
  void point() { object->masks->clear(); }
  KtColour fetch(KtNat32 slot, KtNat32 cls, KtInt32 x, KtInt32 y, bool *found) {
    point();
    KtColour c{-1, -1, -1};
    EXPECT_EQ(layer->retrieve(slot, cls, x, y, &c, found), 0u);
    return c;
  }

  KtIIRObject *object = nullptr;
  _KtScreenBuffer *sb = nullptr;
  ir::LightGroupMap map;
  ir::ReflectanceDescriptions descriptions;
  std::unique_ptr<ir::LayerReflectances> layer;
};

KtColour colour_of(KtNat32 slot, KtNat32 cls, KtInt32 x, KtInt32 y) {
  return KtColour{static_cast<KtFloat>(x), static_cast<KtFloat>(y), static_cast<KtFloat>(slot * 100 + cls)};
}

void expect_colour(const KtColour &got, const KtColour &want) {
  EXPECT_EQ(got.r, want.r);
  EXPECT_EQ(got.g, want.g);
  EXPECT_EQ(got.b, want.b);
}

TEST_F(ReflectTest, ColoursComeBackPerSlotAndClassOverLongRunsAndRows) {
  const KtNat32 classes[] = {4, 0, 7};
  for (KtInt32 y = 0; y < 3; ++y)
    for (KtInt32 x = 3; x < 40; ++x) {
      point();
      for (KtNat32 slot = 0; slot < 3; ++slot)
        for (KtNat32 cls : classes) ASSERT_EQ(layer->store(slot, cls, x, y, colour_of(slot, cls, x, y)), 0u);
    }
  ASSERT_EQ(layer->flush(), 0u);
  EXPECT_EQ(layer->class_count(), 3u);
  EXPECT_FALSE(layer->has_child());
  // Read back in another order than written: rows backwards, runs from the middle.
  for (KtInt32 y = 2; y >= 0; --y)
    for (KtInt32 x = 20; x != 19; x = x == 39 ? 3 : x + 1)
      for (KtNat32 slot = 0; slot < 3; ++slot)
        for (KtNat32 cls : classes) {
          bool found = false;
          const KtColour c = fetch(slot, cls, x, y, &found);
          ASSERT_TRUE(found) << slot << " " << cls << " " << x << "," << y;
          expect_colour(c, colour_of(slot, cls, x, y));
        }
  // No colours outside the stored pixels, for an absent class or a class id past 12.
  const struct {
    KtNat32 slot, cls;
    KtInt32 x, y;
  } absent[] = {{0, 4, 2, 0}, {0, 4, 40, 1}, {1, 4, 10, 3}, {0, 5, 10, 1}, {0, 13, 10, 1}};
  for (const auto &a : absent) {
    bool found = true;
    fetch(a.slot, a.cls, a.x, a.y, &found);
    EXPECT_FALSE(found) << a.slot << " " << a.cls << " " << a.x << "," << a.y;
  }
  point();
  EXPECT_EQ(layer->store(0, 13, 50, 0, colour_of(0, 13, 50, 0)), 0u);
  EXPECT_EQ(layer->class_count(), 3u);
}

TEST_F(ReflectTest, APointKeepsTheFirstColourOfAClassAndFetchesItOnce) {
  point();
  ASSERT_EQ(layer->store(1, 2, 5, 5, KtColour{1, 2, 3}), 0u);
  ASSERT_EQ(layer->store(1, 2, 5, 5, KtColour{9, 9, 9}), 0u);
  // The same class at the same pixel from a new point is cut short by the last store.
  point();
  ASSERT_EQ(layer->store(1, 2, 5, 5, KtColour{8, 8, 8}), 0u);
  ASSERT_EQ(layer->flush(), 0u);
  bool found = false;
  expect_colour(fetch(1, 2, 5, 5, &found), KtColour{1, 2, 3});
  EXPECT_TRUE(found);
  KtColour c{};
  EXPECT_EQ(layer->retrieve(1, 2, 5, 5, &c, &found), 0u);
  EXPECT_FALSE(found);  // already fetched at this point
}

// A point computed anew (its layer's reflectances dropped, or a layer made while
// regenerating) stores its classes one after another: a class not stored there yet is
// not found, though the pixel's run holds a place for it, and the colours of pixels
// stored before are found.
TEST_F(ReflectTest, AClassNotYetStoredAtThePointBeingStoredIsNotFound) {
  for (KtInt32 x = 0; x < 3; ++x) {
    point();
    bool found = true;
    KtColour c{};
    for (KtNat32 cls : {0u, 1u}) {
      ASSERT_EQ(layer->retrieve(1, cls, x, 0, &c, &found), 0u);
      EXPECT_FALSE(found) << x << " " << cls;
      ASSERT_EQ(layer->store(1, cls, x, 0, colour_of(1, cls, x, 0)), 0u);
    }
  }
  bool found = false;
  for (KtInt32 x = 0; x < 2; ++x)
    for (KtNat32 cls : {0u, 1u}) {
      expect_colour(fetch(1, cls, x, 0, &found), colour_of(1, cls, x, 0));
      EXPECT_TRUE(found) << x << " " << cls;
    }
}

TEST_F(ReflectTest, NothingIsStoredOnceCachingStopped) {
  for (KtNat32 state : {KI_IIR_CACHING_STOP_INTERRUPTED, KI_IIR_CACHING_STOP}) {
    object->caching_state = state;
    point();
    EXPECT_EQ(layer->store(0, 1, 0, 0, KtColour{1, 1, 1}), 0u);
    EXPECT_EQ(layer->class_count(), 0u);
  }
}

TEST_F(ReflectTest, AGroupFirstSeenLateEndsInTheLayersSingleLayout) {
  // Slot 1 stores classes 0 and 1 over row 0; slot 2 first shows at x = 6 with class 3.
  for (KtInt32 x = 0; x < 12; ++x) {
    point();
    ASSERT_EQ(layer->store(1, 0, x, 0, colour_of(1, 0, x, 0)), 0u);
    ASSERT_EQ(layer->store(1, 1, x, 0, colour_of(1, 1, x, 0)), 0u);
    if (x >= 6) {
      ASSERT_EQ(layer->store(2, 3, x, 0, colour_of(2, 3, x, 0)), 0u);
      ASSERT_EQ(layer->store(2, 0, x, 0, colour_of(2, 0, x, 0)), 0u);
    }
  }
  EXPECT_TRUE(layer->has_child());
  EXPECT_EQ(layer->class_count(), 2u);
  // Before the merge the child answers for the late group already.
  bool found = false;
  expect_colour(fetch(2, 3, 7, 0, &found), colour_of(2, 3, 7, 0));
  EXPECT_TRUE(found);

  ASSERT_EQ(layer->merge(), 0u);
  EXPECT_FALSE(layer->has_child());
  ASSERT_EQ(layer->class_count(), 3u);
  EXPECT_EQ(layer->class_list()[0], 0u);
  EXPECT_EQ(layer->class_list()[1], 1u);
  EXPECT_EQ(layer->class_list()[2], 3u);
  for (KtInt32 x = 0; x < 12; ++x) {
    for (KtNat32 cls : {0u, 1u}) {
      expect_colour(fetch(1, cls, x, 0, &found), colour_of(1, cls, x, 0));
      EXPECT_TRUE(found) << x;
    }
    for (KtNat32 cls : {3u, 0u}) {
      const KtColour c = fetch(2, cls, x, 0, &found);
      EXPECT_EQ(found, x >= 6) << x;
      if (x >= 6) expect_colour(c, colour_of(2, cls, x, 0));
    }
  }
  // Class 3 was never stored for slot 1.
  fetch(1, 3, 7, 0, &found);
  EXPECT_FALSE(found);
}

TEST_F(ReflectTest, SlotsPastTheLiveCountFitTheTable) {
  // Groups 2 and 3 hold slots 1 and 2; after their removal groups 4, 5, 6 take 3 to 5
  // while the slot count is 4.
  groups({4, 5, 6});
  ASSERT_EQ(object->slot_count, 4u);
  KtNat32 slot = 0;
  ASSERT_TRUE(map.lookup(6, &slot));
  ASSERT_EQ(slot, 5u);
  const std::uint64_t before = object->data_memory;
  point();
  ASSERT_EQ(layer->store(slot, 2, 1, 1, KtColour{4, 5, 6}), 0u);
  EXPECT_GE(object->data_memory, before + 6 * ir::kReflectanceEntryBytes);
  ASSERT_EQ(layer->flush(), 0u);
  bool found = false;
  expect_colour(fetch(slot, 2, 1, 1, &found), KtColour{4, 5, 6});
  EXPECT_TRUE(found);
  EXPECT_EQ(layer->store(6, 2, 1, 1, KtColour{}), 0x12u);  // past every slot in use
  layer.reset();
  EXPECT_EQ(object->data_memory, before);
}

}  // namespace
}  // namespace irtest
