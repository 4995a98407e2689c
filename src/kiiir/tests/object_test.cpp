// IIR objects: the object controls, the memory query, the disk-cache path, the current
// object across a regeneration, the functions not available, creation failing at
// every allocation, and the default hooks.
#include <cstring>

#include "ir_layers.h"
#include "ir_test.h"
#include "ki_fault.hpp"

namespace irtest {
namespace {

// Gives each test one new object, with nothing cached. Googletest runs TearDown even when the
// assertion in SetUp fails, which works because destroying null is accepted.
class IirObjectTest : public IirTest {
 protected:
  void SetUp() override {
    IirTest::SetUp();
    object = KiIIRObjectCreate();
    ASSERT_NE(object, nullptr);
  }
  void TearDown() override { KiIIRObjectDestroy(object); }
  KtIIRObject *object = nullptr;
};

// Question 0 is the memory in use, answered as a 32-bit number even though the object's own count
// is wider.
KtNat32 memory(KtIIRObject *o) {
  _data d = ki::data_none();
  EXPECT_EQ(KiIIRObjectQuery(o, 0, &d), 0u);
  EXPECT_EQ(d.type, KtType{KI_TYPE_NAT32});
  return d.value.nat32;
}

TEST_F(IirObjectTest, ControlsReadBackTheirDefaultsAndRefuseOtherTypes) {
  // Both arrays are indexed by control number. Number 2 is the bounce limit, the one with default
  // 5. Booleans are compared through nat32 too, so their whole word must be 0 or 1.
  const KtType types[] = {KI_TYPE_ENUM, KI_TYPE_BOOLEAN, KI_TYPE_NAT32, KI_TYPE_BOOLEAN, KI_TYPE_BITFIELD, KI_TYPE_NAT32};
  const KtNat32 defaults[] = {2, 0, 5, 1, 0xFFFF, 0};
  for (KtNat32 i = 0; i < 6; ++i) {
    _data d = ki::data_none();
    ASSERT_EQ(KiIIRObjectGetControl(object, i, &d), 0u) << i;
    EXPECT_EQ(d.type, types[i]) << i;
    EXPECT_EQ(d.value.nat32, defaults[i]) << i;
  }
  _data signed_bounces = ki::data_int32(9);
  // Here the object's own function checks the type, unlike the module's control set, which stores
  // any word. The value 9 would be fine as a nat32, and the read below shows that 5 was kept.
  EXPECT_EQ(KiIIRObjectSetControl(object, KI_IIR_OBJECT_MAX_RAY_BOUNCES, &signed_bounces), 0x12u);
  _data d = ki::data_none();
  KiIIRObjectGetControl(object, KI_IIR_OBJECT_MAX_RAY_BOUNCES, &d);
  EXPECT_EQ(d.value.nat32, 5u);
  _data bounces = ki::data_nat32(9);
  EXPECT_EQ(KiIIRObjectSetControl(object, KI_IIR_OBJECT_MAX_RAY_BOUNCES, &bounces), 0u);
  KiIIRObjectGetControl(object, KI_IIR_OBJECT_MAX_RAY_BOUNCES, &d);
  EXPECT_EQ(d.value.nat32, 9u);

  _data any = ki::data_nat32(1);
  // 6 is the first number past the last control.
  EXPECT_EQ(KiIIRObjectSetControl(object, 6, &any), 0x12u);
  EXPECT_EQ(KiIIRObjectGetControl(object, 6, &any), 0x12u);
  EXPECT_EQ(KiIIRObjectSetControl(nullptr, 2, &bounces), 0x12u);
  EXPECT_EQ(KiIIRObjectGetControl(nullptr, 2, &d), 0x12u);
  EXPECT_EQ(KiIIRObjectSetControl(object, 2, nullptr), 0x12u);
  EXPECT_EQ(KiIIRObjectGetControl(object, 2, nullptr), 0x12u);
}

TEST_F(IirObjectTest, MemoryOfANewObjectIsItsRecordAndPrimarySet) {
  EXPECT_EQ(memory(object), sizeof(KtIIRObject) + sizeof(ir::LayerSet));
  // The path is counted while the object keeps it; a new path replaces the old.
  ASSERT_EQ(KiIIRObjectDiskCache(object, "/cache/a"), 0u);
  // 9 is the eight characters of "/cache/a" and the terminating zero. Replacing it with "/b" must
  // take those 9 off before adding 3, or the count would grow with each new path.
  EXPECT_EQ(memory(object), sizeof(KtIIRObject) + sizeof(ir::LayerSet) + 9);
  ASSERT_EQ(KiIIRObjectDiskCache(object, "/b"), 0u);
  EXPECT_EQ(memory(object), sizeof(KtIIRObject) + sizeof(ir::LayerSet) + 3);
  EXPECT_STREQ(object->disk_cache_path, "/b");
  EXPECT_EQ(KiIIRObjectDiskCache(nullptr, "/b"), 0x12u);

  // Other questions go to the cached scene, which a new object has not.
  _data d = ki::data_none();
  EXPECT_EQ(KiIIRObjectQuery(object, 3, &d), 0x12u);
  EXPECT_EQ(KiIIRObjectQuery(nullptr, 0, &d), 0x12u);
  EXPECT_EQ(KiIIRObjectQuery(object, 0, nullptr), 0x12u);
}

TEST_F(IirObjectTest, MemoryIsClampedToThirtyTwoBits) {
  // The count goes into the memory answer and needs 33 bits. Cutting it to 32 would leave 5 plus
  // the fixed sizes, a small and believable number, so the answer must stop at the maximum.
  object->bookkeeping = 0x100000005ull;
  EXPECT_EQ(memory(object), 0xFFFFFFFFu);
}

TEST_F(IirObjectTest, RegenerationLeavesThePreviousObjectCurrent) {
  KtIIRObject *other = KiIIRObjectCreate();
  ASSERT_EQ(KiIIRObjectSet(other), 0u);
  // The object to regenerate is not the current one, so a failure that left it current, or left
  // none, would show in the next line.
  EXPECT_EQ(KiIIRObjectRegenerate(object), 0x12u);  // no valid cache
  EXPECT_EQ(KiIIRObjectGet(), other);
  EXPECT_EQ(KiIIRObjectRegenerate(nullptr), 0x12u);
  EXPECT_EQ(KiIIRObjectGet(), other);
  // Destroying the current object leaves no object current.
  KiIIRObjectDestroy(other);
  EXPECT_EQ(KiIIRObjectGet(), nullptr);
  EXPECT_EQ(KiIIRObjectDestroy(nullptr), 0u);
}

TEST_F(IirObjectTest, SaveLoadAndPrimitiveAreNotAvailable) {
  EXPECT_EQ(KiIIRObjectSave(object, "/x"), 0x20000102u);
  EXPECT_EQ(KiIIRObjectLoad(object, "/x"), 0x20000102u);
  EXPECT_EQ(KiPrimitiveSetIIRObject(nullptr, object), 0x20000102u);
}

TEST_F(IirTest, CreationFailingAtAnyAllocationGivesNull) {
  for (auto site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
    const auto runs = ki::fault::each_failure(site, [site](std::uint64_t) {
      KtIIRObject *o = KiIIRObjectCreate();
      // The null is required only in runs where a failure really was injected; in any other run
      // creation may succeed, and the object is destroyed below. Destroy takes either result.
      if (ki::fault::injected(site) > 0) {
        EXPECT_EQ(o, nullptr);
      }
      KiIIRObjectDestroy(o);
    });
    EXPECT_GE(runs, 1u);
  }
}

TEST_F(IirTest, StandardPriorities) {
  int edited = 0, other = 0;
  // These point at plain ints, so the priority function may compare materials by address but must
  // not read through them.
  auto *mine = reinterpret_cast<struct _KtMaterial *>(&edited);
  auto *theirs = reinterpret_cast<struct _KtMaterial *>(&other);
  _data m = ki::data_ptr(mine);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IIR_EDIT_MATERIAL, &m), 0u);
  // A null material gives 100000 and the edited one 100001, whatever the percentage and flags.
  // Otherwise the result is 1000, a base and 24750 * percentage / 100. The base is 74250 without
  // flags, 49500 for 0x10000, 24750 for 0x20000 even with 0x10000 set, and 0 once 0x8000 joins
  // 0x20000. So 0.3 without flags adds 74.25, kept as 74, and 100 without flags reaches exactly
  // 100000.
  const struct {
    struct _KtMaterial *material;
    double percentage;
    KtNat32 flags, priority;
  } rows[] = {{nullptr, 0, 0, 100000},          {nullptr, 37.5, 0x20000, 100000},
              {theirs, 100, 0, 100000},         {mine, 3, 0x20000, 100001},
              {theirs, 0, 0x28000, 1000},       {theirs, 0, 0x20000, 25750},
              {theirs, 0, 0x10000, 50500},      {theirs, 10, 0x30000, 24750 + 2475 + 1000},
              {theirs, 0.3, 0, 74250 + 74 + 1000}};
  for (const auto &r : rows) {
    KtNat32 p = 0;
    ASSERT_EQ(ks_ir_standard_priority_fun(r.material, r.percentage, r.flags, &p), 0u);
    EXPECT_EQ(p, r.priority) << r.percentage << " " << std::hex << r.flags;
  }
  // A layer of the edited material is the background's equal once nothing is edited.
  _data none = ki::data_ptr(nullptr);
  KiControlSet(KI_CONTROL_IIR_EDIT_MATERIAL, &none);
  KtNat32 p = 0;
  ks_ir_standard_priority_fun(mine, 0, 0x28000, &p);
  EXPECT_EQ(p, 1000u);
}

TEST_F(IirTest, TheDefaultMemoryLimitHookContinues) {
  KtNat32 limit = 10, state = 0;
  // The default hook has to work with null for its first and last arguments and must leave the
  // limit as it found it.
  EXPECT_EQ(ir_default_memory_limit_fun(nullptr, &limit, &state, nullptr), 0u);
  EXPECT_EQ(state, KI_IIR_CACHING_CONTINUE);
  EXPECT_EQ(limit, 10u);
}

}  // namespace
}  // namespace irtest
