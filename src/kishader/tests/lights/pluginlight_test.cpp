// Plug-in lights: registration and its call-back, reference counting over several
// lists, destruction of lights that lists still hold, and the module's end.

#include <vector>

#include "lights/si_shadow.h"
#include "shading_test.h"

namespace {

using shadetest::ShadingTest;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// The lights reported by the call-back, in order. The vector is static and outlives a test, so a
// test clears it before relying on what it holds.
std::vector<KtPluginLight *> &unregistered() {
  static std::vector<KtPluginLight *> v;
  return v;
}
// Stores the address alone. The light may be destroyed afterwards, so the tests compare these
// pointers but do not follow them.
KtStatus on_unregistered(KtPluginLight *light) {
  unregistered().push_back(light);
  return 0;
}

// Walks the registered list from its head, so the result shows the order as well as the members.
std::vector<KtPluginLight *> registered_order() {
  std::vector<KtPluginLight *> out;
  for (KtPluginLightReference r = KiShadingPluginLightListGet(); r; r = r->next) out.push_back(r->light);
  return out;
}

// A failed creation is only a non-fatal expectation here and comes back as null, which is why
// callers assert the result before using it.
KtPluginLight *make() {
  KtPluginLight *l = KiShadingPluginLightCreate();
  EXPECT_NE(l, nullptr);
  if (l) KiShadingPluginLightCallBackSet(l, KI_PLUGIN_LIGHT_CB_UNREGISTERED, ki::as_func(on_unregistered));
  return l;
}

TEST_F(ShadingTest, PluginLightRegistration) {
  unregistered().clear();
  KtPluginLight *a = make(), *b = make();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(KiShadingPluginLightRegister(a), 0u);
  EXPECT_EQ(KiShadingPluginLightRegister(b), 0u);
  EXPECT_EQ(KiShadingPluginLightRegister(a), 0u);
  EXPECT_EQ(registered_order(), (std::vector<KtPluginLight *>{a, b})) << "registered twice, held once";
  // The registered list is the one holder: creating the light adds no reference, and neither does
  // the second registration.
  EXPECT_EQ(a->reference_count, 1u);
  EXPECT_TRUE(unregistered().empty());

  // b is in the list already, so it is taken out and put back at the head. Taking it out is what
  // runs the call-back.
  EXPECT_EQ(KiShadingPluginLightRegisterAsFirst(b), 0u);
  EXPECT_EQ(registered_order(), (std::vector<KtPluginLight *>{b, a}));
  EXPECT_EQ(unregistered(), (std::vector<KtPluginLight *>{b})) << "moving to the head unregisters once";
  KtBoolean is = 0;
  EXPECT_EQ(KiShadingPluginLightIsRegistered(a, &is), 0u);
  EXPECT_EQ(is, 1);

  EXPECT_EQ(KiShadingPluginLightUnregister(a), 0u);
  EXPECT_EQ(registered_order(), (std::vector<KtPluginLight *>{b}));
  KiShadingPluginLightIsRegistered(a, &is);
  EXPECT_EQ(is, 0);
  // Forgets the report from the real unregistration of a, so the second attempt can be seen to
  // return 0 without running the call-back.
  unregistered().clear();
  EXPECT_EQ(KiShadingPluginLightUnregister(a), 0u) << "not registered";
  EXPECT_TRUE(unregistered().empty());

  // Bad arguments change nothing.
  KtFunc f = nullptr;
  EXPECT_EQ(KiShadingPluginLightRegister(nullptr), kBad);
  EXPECT_EQ(KiShadingPluginLightRegisterAsFirst(nullptr), kBad);
  EXPECT_EQ(KiShadingPluginLightUnregister(nullptr), kBad);
  EXPECT_EQ(KiShadingPluginLightIsRegistered(nullptr, &is), kBad);
  EXPECT_EQ(KiShadingPluginLightCallBackSet(a, 12, f), kBad);
  EXPECT_EQ(KiShadingPluginLightCallBackSet(a, -1, f), kBad);
  // Slot 9 is the one make() filled through KI_PLUGIN_LIGHT_CB_UNREGISTERED, so this also fixes
  // the number behind that name.
  EXPECT_EQ(KiShadingPluginLightCallBackGet(a, 9, &f), 0u);
  EXPECT_EQ(f, ki::as_func(on_unregistered));
  int word = 0;
  void *data = nullptr;
  EXPECT_EQ(KiShadingPluginLightSetData(a, &word), 0u);
  EXPECT_EQ(KiShadingPluginLightGetData(a, &data), 0u);
  EXPECT_EQ(data, &word);
  EXPECT_EQ(KiShadingPluginLightSetData(nullptr, &word), kBad);
  EXPECT_EQ(KiShadingPluginLightDestroy(nullptr), kBad);

  unregistered().clear();
  EXPECT_EQ(KiShadingPluginLightDestroy(b), 0u);
  EXPECT_EQ(unregistered(), (std::vector<KtPluginLight *>{b})) << "destroying unregisters";
  EXPECT_EQ(KiShadingPluginLightListGet(), nullptr);
  EXPECT_EQ(KiShadingPluginLightUnregister(a), 0u) << "an empty registered list";
  EXPECT_EQ(KiShadingPluginLightDestroy(a), 0u);
}

// The hooks of the reflectance engine's plug-in variants add nothing and ask for every
// kind of light.
TEST_F(ShadingTest, PluginLightReflectanceHooksAddNothing) {
  SiContext *c = shadetest::context();
  KtBitfield mask = 0;
  // Three different values that a float holds exactly, so an exact comparison shows whether a
  // channel was changed or swapped.
  KtColour colour{0.25f, 0.5f, 0.75f};
  EXPECT_EQ(ks_si_plug_in_refl_feed_no_groups(c, nullptr, &mask, &colour), 0u);
  EXPECT_EQ(ks_si_plug_in_refl_feed_groups(c, nullptr, nullptr, &mask, &colour), 0u);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(colour, (KtColour{0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(ks_si_plug_in_refl_collect_no_groups(c, nullptr, &colour), 0u);
  EXPECT_EQ(ks_si_plug_in_refl_collect_groups(c, nullptr, nullptr, &colour), 0u);
}

TEST_F(ShadingTest, PluginLightListsCountTheirReferences) {
  KtPluginLight *a = make(), *b = make(), *c = make();
  ASSERT_TRUE(a && b && c);
  KtPluginLightReference one = KiPluginLightReferenceAppend(KiPluginLightReferenceCreate(a),
                                                            KiPluginLightReferenceCreate(b));
  one = KiPluginLightReferenceAppend(one, KiPluginLightReferenceCreate(c));
  // The copy has reference records of its own for the same three lights, which raises each count
  // from 1 to 2.
  KtPluginLightReference two = KiPluginLightListCopy(one);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(b->reference_count, 2u);
  // b leaves the second list: still held by the first.
  two = KiPluginLightListRemove(two, b, 1);
  EXPECT_EQ(b->reference_count, 1u);
  EXPECT_EQ(KiPluginLightListRemove(two, nullptr, 1), two);
  // Destroying the first list with its lights destroys only b, which no other list holds.
  EXPECT_EQ(KiPluginLightListDestroy(one, 1), 0u);
  // a and c drop from 2 to 1 because the copy still holds them. b went from 1 to 0 and is gone, so
  // its record must not be read any more.
  EXPECT_EQ(a->reference_count, 1u);
  EXPECT_EQ(c->reference_count, 1u);
  // The last reference of a list detached from it: null.
  KtPluginLightReference tail = two->next;
  EXPECT_EQ(KiPluginLightReferenceRemove(two), tail);
  EXPECT_EQ(KiPluginLightReferenceRemove(tail), nullptr);
  EXPECT_EQ(KiPluginLightReferenceRemove(nullptr), nullptr);
  KiPluginLightReferenceDestroy(two, 1);
  KiPluginLightReferenceDestroy(tail, 1);
  EXPECT_EQ(KiPluginLightListCopy(nullptr), nullptr);
  // A reference may hold no light at all. Destroying it with the flag for destroying lights set
  // must cope with that.
  KtPluginLightReference empty = KiPluginLightReferenceCreate(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(KiPluginLightReferenceDestroy(empty, 1), nullptr);
}

TEST_F(ShadingTest, DestroyingAPluginLightListsStillHoldDetachesIt) {
  KtPluginLight *a = make();
  ASSERT_NE(a, nullptr);
  KtPluginLightReference list = KiPluginLightReferenceCreate(a);
  KtPluginLightReference copy = KiPluginLightReferenceCopy(list);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiShadingPluginLightDestroy(a), 0u);
  // The light is still there for the lists that hold it (ASan would see a freed one).
  EXPECT_TRUE(a->detached);
  EXPECT_EQ(a->reference_count, 2u);
  // The last argument is 0, which does not ask for the light to be destroyed. A detached light
  // still goes with its last reference, because nobody else is left to destroy it.
  KiPluginLightReferenceDestroy(list, 0);
  EXPECT_EQ(a->reference_count, 1u);
  KiPluginLightReferenceDestroy(copy, 0);  // the last reference frees it (LeakSanitizer checks)
}

TEST_F(ShadingTest, ModuleEndDestroysOnlyLightsNoOtherListHolds) {
  unregistered().clear();
  KtPluginLight *alone = make(), *held = make();
  ASSERT_TRUE(alone && held);
  KiShadingPluginLightRegister(alone);
  KiShadingPluginLightRegister(held);
  // Brings held to two references, the registered list and this one, while alone has just one. The
  // module's end takes one from each, which leaves held at 1.
  KtPluginLightReference kept = KiPluginLightReferenceCreate(held);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(ks_si_term_plugin_lights(shadetest::context()), 0u);
  EXPECT_EQ(KiShadingPluginLightListGet(), nullptr);
  EXPECT_TRUE(unregistered().empty()) << "the module's end runs no unregistered call-back";
  EXPECT_EQ(held->reference_count, 1u) << "the light another list holds survives";
  EXPECT_FALSE(held->detached);
  KiPluginLightReferenceDestroy(kept, 1);  // alone is gone already; held goes now (LeakSanitizer checks)
}

}  // namespace
