// The portal light: the kinds of light it wraps, the changes it notices in them, the
// expansion mode its records count, and, over a ray-traced scene, which points the
// light reaches through the portal.

#include <gtest/gtest.h>

#include <array>

#include "env_test_kernel.h"
#include "ki_geom_expand.h"
#include "ki_shader_frame.hpp"
#include "environment/po_portal.h"

namespace {

using namespace envtest;

// kBad answers null or wrongly typed input and lights that cannot be wrapped, kNotMine an unknown
// argument id, kIncomplete a populate with a part missing, and kNotReady a use before any populate
// succeeded.
constexpr KtStatus kBad = 0x40000012u, kNotMine = 0x40000102u, kIncomplete = 0x20000102u, kNotReady = 0x20000082u;

// A light of the test's own whose name begins with that of the sun.
KtStatus register_sunset() {
  // Static, so the array outlives the call that passes its address to the registration.
  static const KtNat32 kData[] = {2, KI_LIGHT_FAMILY_DISTANT, 1};
  return ki::shframe::register_shader({.name = "sunset", .class_id = KI_SHADER_CLASS_LIGHT, .version = 0x07050300,
                                       .light_data = kData});
}

// Reads the mode back from the kernel each time, so the tests see what the portal code really set
// and not a remembered value.
_data expansion_mode() {
  _data v = ki::data_none();
  KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &v);
  return v;
}

// Holds one record, the light that owns it, and the things it refers to. The record keeps plain
// pointers to the wrapped light and the primitive, so tests that destroy either early must first
// repoint the record.
struct Portal : ::testing::Test {
  explicit Portal(bool ray_tracing = false) : kernel(ray_tracing) {}
  Kernel kernel;
  KtLightPortal *record = nullptr;
  std::unique_ptr<Owner> owner;
  KtShader *light = nullptr;
  std::vector<KtPrim *> prims;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    record = KiLightPortalCreate();
    ASSERT_NE(record, nullptr);
    owner = std::make_unique<Owner>(record);
  }
  // The record goes before the owner, the wrapped light and the primitives it points to. A test
  // that has destroyed the record itself sets it to null, and destroying null does nothing and
  // returns 0.
  void TearDown() override {
    KiLightPortalDestroy(record);
    owner.reset();
    if (light) KiShaderDestroy(light);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  }
  // Makes a light at the given position aimed at the origin. The caller owns it: TearDown destroys
  // the one stored in light, and any other must be destroyed by its test.
  KtShader *distant(KtVector from) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
    const _data at = point_value(from), to = point_value({0, 0, 0});
    KiShaderSetArg(s, "location", &at);
    KiShaderSetArg(s, "to", &to);
    KiShaderReset(s);
    return s;
  }
  // Passes the address of its own parameter, which lives only for the length of the call.
  KtStatus set(KtNat32 id, _data v) { return KiLightPortalSetArg(owner->light, record, id, &v); }
  KtStatus populate() { return KiLightPortalPopulate(owner->light, record); }
  KtPrim *keep(KtPrim *p) {
    prims.push_back(p);
    return p;
  }
};

TEST_F(Portal, ItWrapsSunsAndDistantLightsByTheirWholeName) {
  ASSERT_EQ(register_sunset(), 0u);
  set(KI_PORTAL_ARG_PRIMITIVE, ki::data_ptr(keep(quad(0, 1, 0, 1, 1))));
  // The last three rows must be refused by populate and leave the kind at none. "sunset" is there
  // to catch a comparison that stops after the first three letters.
  const struct {
    const char *name;
    KtStatus status;
    KtNat16 kind;
  } cases[] = {{"sun", 0, KI_PORTAL_KIND_SUN},
               {"distant", 0, KI_PORTAL_KIND_DISTANT},
               {"sunset", kBad, KI_PORTAL_KIND_NONE},
               {"spot", kBad, KI_PORTAL_KIND_NONE},
               {"point", kBad, KI_PORTAL_KIND_NONE}};
  for (auto c : cases) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, c.name);
    ASSERT_NE(s, nullptr) << c.name;
    KiShaderReset(s);
    // Setting the light succeeds for every kind in the table, even "spot"; the kind is judged
    // later, in populate.
    ASSERT_EQ(set(KI_PORTAL_ARG_LIGHT, shader_value(s)), 0u) << c.name;
    EXPECT_EQ(populate(), c.status) << c.name;
    EXPECT_EQ(record->kind, c.kind) << c.name;
    if (c.status == 0) {
      EXPECT_NE(record->active.create_context, nullptr) << c.name;
      EXPECT_EQ(record->changes, 0u) << "a populate clears the changes";
    }
    // Cleared before the shader is destroyed, because the next set compares the new light with the
    // one the record holds and would otherwise look at a destroyed shader.
    record->light = nullptr;
    KiShaderDestroy(s);
  }
}

TEST_F(Portal, PopulatingCachesTheLightAndHandsItsShadowsToTheOwner) {
  light = distant({0, 3, 4});
  set(KI_PORTAL_ARG_PRIMITIVE, ki::data_ptr(keep(quad(0, 1, 0, 1, 1))));
  set(KI_PORTAL_ARG_LIGHT, shader_value(light));
  // The three settings are made on the wrapped light after it was handed to the record, so
  // populate has to read them from the light. It then passes them on to the owner: shadows, the
  // shadow kind 2, and scattering as the illuminate-rays flag.
  const _data on = ki::data_bool(1), scatter = ki::data_bool(1), ray = enum_value(2);
  KiShaderSetArg(light, "shadows", &on);
  KiShaderSetArg(light, "scattering", &scatter);
  KiShaderSetArg(light, "shadow type", &ray);
  ASSERT_EQ(populate(), 0u);
  EXPECT_EQ(record->location.y, 3.0f);
  EXPECT_EQ(record->location.z, 4.0f);
  EXPECT_EQ(record->shadows, 1u);
  EXPECT_EQ(owner->light->shadows, 1u);
  EXPECT_EQ(owner->light->shadow_kind, 2);
  EXPECT_EQ(owner->light->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS, KI_LIGHT_FLAG_ILLUMINATE_RAYS);
  const _data off = ki::data_bool(0);
  // Turning scattering off and populating again must clear the flag, which shows that populate
  // writes it both ways and does not merely add it.
  KiShaderSetArg(light, "scattering", &off);
  set(KI_PORTAL_ARG_LIGHT, shader_value(light));
  ASSERT_EQ(populate(), 0u);
  EXPECT_EQ(owner->light->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS, 0u);
}

TEST_F(Portal, TheSameLightAgainMarksOnlyWhatMoved) {
  light = distant({0, 0, 1});
  set(KI_PORTAL_ARG_PRIMITIVE, ki::data_ptr(keep(quad(0, 1, 0, 1, 1))));
  const _data grey = colour_value({0.5f, 0.5f, 0.5f});
  KiShaderSetArg(light, "colour", &grey);
  set(KI_PORTAL_ARG_LIGHT, shader_value(light));
  ASSERT_EQ(populate(), 0u);
  // With a and b near 0.5 the tolerance is (0.5 + 0.5 + 1) x 1e-6, or about 2e-6. A step of 1e-6
  // falls inside it and marks nothing; a step of 4e-6 falls outside and marks the colour.
  const struct {
    const char *what;
    KtColour colour;
    KtNat32 bit;
  } cases[] = {{"unchanged", {0.5f, 0.5f, 0.5f}, 0},
               {"within (|a| + |b| + 1) 1e-6", {0.5f + 1e-6f, 0.5f, 0.5f}, 0},
               {"beyond it", {0.5f + 4e-6f, 0.5f, 0.5f}, po::kPortalChangeColour}};
  for (auto c : cases) {
    // Zeroed by hand so that each row shows only the bits raised by its own set; no populate runs
    // between the rows to clear them.
    record->changes = 0;
    const _data v = colour_value(c.colour);
    KiShaderSetArg(light, "colour", &v);
    EXPECT_EQ(set(KI_PORTAL_ARG_LIGHT, shader_value(light)), 0u);
    EXPECT_EQ(record->changes, c.bit) << c.what;
  }
  record->changes = 0;
  const _data moved = point_value({0, 1, 1}), brighter = ki::data_float(2);
  KiShaderSetArg(light, "location", &moved);
  KiShaderSetArg(light, "intensity", &brighter);
  set(KI_PORTAL_ARG_LIGHT, shader_value(light));
  // The colour argument is not set again in this step, yet its bit is expected beside those of
  // location and intensity.
  EXPECT_EQ(record->changes, 0x8u | 0x4000u | po::kPortalChangeColour) << "location, intensity and colour";
  KtShader *other = distant({1, 0, 0});
  record->changes = 0;
  set(KI_PORTAL_ARG_LIGHT, shader_value(other));
  // A different light raises the light bit alone, although its location differs as well. The finer
  // bits are for changes within the same light.
  EXPECT_EQ(record->changes, po::kPortalChangeLight);
  set(KI_PORTAL_ARG_PRIMITIVE, ki::data_ptr(keep(quad(0, 2, 0, 2, 1))));
  EXPECT_EQ(record->changes & po::kPortalChangePrimitive, po::kPortalChangePrimitive);
  // Points the record back at the light that stays alive before the other one is destroyed.
  record->light = light;
  KiShaderDestroy(other);
}

TEST_F(Portal, RefusalsAndCallsBeforeAPopulate) {
  light = distant({0, 0, 1});
  // Both populates report the missing part: first with neither argument set, then with the light
  // alone. The null checks that follow give kBad instead, so a caller can tell an unfinished
  // record from a wrong call.
  EXPECT_EQ(populate(), kIncomplete) << "no primitive, no light";
  set(KI_PORTAL_ARG_LIGHT, shader_value(light));
  EXPECT_EQ(populate(), kIncomplete) << "no primitive";
  EXPECT_EQ(KiLightPortalPopulate(nullptr, record), kBad);
  EXPECT_EQ(KiLightPortalPopulate(owner->light, nullptr), kBad);
  EXPECT_EQ(set(KI_PORTAL_ARG_PRIMITIVE, ki::data_int32(1)), kBad);
  EXPECT_EQ(set(KI_PORTAL_ARG_LIGHT, ki::data_ptr(light)), kBad) << "a light is a shader value";
  // An id the portal does not know gets its own status, unlike a known id with a value of the
  // wrong type.
  EXPECT_EQ(set(3, ki::data_ptr(light)), kNotMine);
  EXPECT_EQ(KiLightPortalSetArg(owner->light, record, 1, nullptr), kBad);
  KtLightContext lc{};
  KtLightContext *out = &lc;
  EXPECT_EQ(KiLightPortalCreateContext(&lc, &out, record, 0, nullptr), kNotReady) << "never populated";
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(KiLightPortalCreateShadowMap(owner->light, nullptr), kNotReady);
  EXPECT_EQ(KiLightPortalDestroyShadowMap(nullptr), 0u);
  // A full copy of the record, compared byte for byte after the call, so a change to any field
  // would show.
  const KtLightPortal before = *record;
  EXPECT_EQ(KiLightPortalDetachShadowData(), 0u);
  EXPECT_EQ(std::memcmp(&before, record, sizeof before), 0) << "changes nothing";
  EXPECT_EQ(KiLightPortalDestroy(nullptr), 0u);
  EXPECT_EQ(KiLightPortalCopy(nullptr), nullptr);
}

// Records set up and destroyed in turn: the first count adds the bit to the mode as
// it was, the last one gone puts that value back, and the portal's own ancestor list
// names it once however often it is set up.
TEST_F(Portal, TheExpansionModeCountsEachRecordOnce) {
  KtPrim *P = keep(quad(0, 1, 0, 1, 1));
  light = distant({0, 0, 1});
  set(KI_PORTAL_ARG_PRIMITIVE, ki::data_ptr(P));
  set(KI_PORTAL_ARG_LIGHT, shader_value(light));
  const KtBitfield original = expansion_mode().value.bits;
  // The bit must be absent at the start, or the checks below could not show that populating added
  // it.
  ASSERT_EQ(original & KI_EXPAND_ANCESTORS, 0u);
  ASSERT_EQ(po::portal_expmode_changes(), 0u);
  ASSERT_EQ(populate(), 0u);
  EXPECT_EQ(expansion_mode().value.bits, original | KI_EXPAND_ANCESTORS);
  // A marker in the mode shows whether a later set-up saves it again.
  _data marked = ki::data_bits(original | KI_EXPAND_ANCESTORS | 0x1u);
  // The extra low bit is not part of the original mode. If a later populate saved the mode again,
  // the final restore would bring the marker back and the last comparison would fail.
  ASSERT_EQ(KiControlSet(KI_CONTROL_EXPANSION_FLAGS, &marked), 0u);
  EXPECT_EQ(populate(), 0u);
  EXPECT_EQ(populate(), 0u);
  EXPECT_EQ(po::portal_expmode_changes(), 1u) << "populates count the record once";
  std::array<KtLightPortal *, 3> copies{};
  for (KtLightPortal *&c : copies) ASSERT_NE(c = KiLightPortalCopy(record), nullptr);
  // One for the record itself plus three copies makes 4.
  EXPECT_EQ(po::portal_expmode_changes(), 4u) << "each copy for a render counts";
  KtStatus s = 0;
  KtLightPortal *thread = po::ks_po_portal_thread_copy(copies[0], &s);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(po::portal_expmode_changes(), 4u) << "a thread's copy never counts";
  // The ancestor list is circular, so an entry whose next is itself is the only one. Three
  // populates and three copies have run by now, and none may have added a second.
  _pref *ancestors = KiPrimitiveGetAncestors(P, 0);
  ASSERT_NE(ancestors, nullptr);
  EXPECT_EQ(ancestors->next, ancestors) << "one entry";
  EXPECT_EQ(ancestors->datum, P);
  for (KtLightPortal *c : copies) EXPECT_EQ(KiLightPortalDestroy(c), 0u);
  // Destroying the three copies takes the count from 4 to 1. The mode must still hold the marker,
  // since the saved value returns only when the count reaches 0.
  EXPECT_EQ(po::portal_expmode_changes(), 1u);
  EXPECT_EQ(expansion_mode().value.bits, marked.value.bits) << "untouched while a record is counted";
  EXPECT_EQ(KiLightPortalDestroy(record), 0u);
  // Prevents TearDown from destroying the record a second time.
  record = nullptr;
  EXPECT_EQ(po::portal_expmode_changes(), 0u);
  EXPECT_EQ(expansion_mode().value.bits, original) << "the value saved by the first count";
  // This record was created but not populated, so it was not counted; its destroy must leave the
  // count at 0 and not take it below.
  KtLightPortal *never = KiLightPortalCreate();
  EXPECT_EQ(KiLightPortalDestroy(never), 0u);
  EXPECT_EQ(po::portal_expmode_changes(), 0u) << "a record never counted uncounts nothing";
}

// Over a ray-traced scene: a distant light straight above, a portal at z = 5 and a
// smaller occluder at z = 2 under one corner of it.
struct PortalScene : Portal {
  PortalScene() : Portal(true) {}
  void SetUp() override {
    Portal::SetUp();
    const KtPoint from{0, 0, 100}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 20.0), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, 8, 8, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 1000.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    light = distant({0, 0, 10});
  }
  // The render copy is released first, then the ray tracer and the primitive list end, and the
  // base TearDown destroys the primitives last, when nothing here refers to them any more.
  void TearDown() override {
    KiLightPortalDestroy(render);
    KiRayTraceTerminate();
    KiPrimitiveListSet(nullptr);
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    Portal::TearDown();
  }
  // The render's record of a scene of the portal and the occluder.
  void scene(KtPrim *portal) {
    KtPrim *occluder = keep(quad(2, 4, 2, 4, 2));
    set(KI_PORTAL_ARG_PRIMITIVE, ki::data_ptr(portal));
    set(KI_PORTAL_ARG_LIGHT, shader_value(light));
    ASSERT_EQ(populate(), 0u);
    // Queries go to this copy, as they would in a render, and not to the record that the arguments
    // were set on.
    render = KiLightPortalCopy(record);
    ASSERT_NE(render, nullptr);
    KtPrim *listed[2] = {portal, occluder};
    list = KiPrimitiveListCreate(2, listed);
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  }
  // The light's answer at a point with an upward normal.
  KtLightContext *at(KtPoint p, KtStatus *status = nullptr) {
    // Each query starts from an empty context, so samples left by an earlier point cannot pass for
    // new ones. A lit point returns the address of lc itself, which the next call overwrites.
    lc = KtLightContext{};
    lc.point = p;
    lc.normal = KtVector{0, 0, 1};
    KtLightContext *out = &lc;
    const KtStatus s = KiLightPortalCreateContext(&lc, &out, render, 0, nullptr);
    if (status) *status = s;
    return out;
  }
  // Returns this thread's copy of the render record, the same one that context creation works on:
  // the test below edits its kept hit and sees the next answer change.
  KtLightPortal *copy() {
    KtStatus s = 0;
    return po::ks_po_portal_thread_copy(render, &s);
  }
  KtLightPortal *render = nullptr;
  _pref *list = nullptr;
  KtLightContext lc{};
};

TEST_F(PortalScene, APointSeesTheLightOnlyWhenTheFirstHitIsThePortal) {
  KtPrim *portal = keep(quad(-5, 5, -5, 5, 5));
  scene(portal);
  // Starts at 1 so that the 0 checked below has to be written by the call. An unlit point is
  // reported by a null context with status 0, not by an error.
  KtStatus s = 1;
  KtLightContext *lit = at({0, 0, 0}, &s);
  EXPECT_EQ(s, 0u);
  ASSERT_EQ(lit, &lc);
  ASSERT_NE(lc.samples, nullptr);
  // The sample list is circular too, so a sample that is its own successor means exactly one.
  EXPECT_EQ(lc.samples->next, lc.samples) << "one sample";
  EXPECT_NEAR(lc.samples->direction.z, 1.0f, 1e-6);
  EXPECT_EQ(at({3, 3, 0}, &s), nullptr) << "the occluder comes first, the portal behind it";
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(at({8, 8, 0}, &s), nullptr) << "nothing above";
  EXPECT_EQ(s, 0u);
}

// The portal an instance: what the ray meets is a primitive expanded from it, whose
// ancestors name it; the answer is kept for the next ray that meets the same one.
TEST_F(PortalScene, AHitOnAPrimitiveExpandedFromThePortalPassesAndIsKept) {
  KtPrim *pane = keep(quad(-5, 5, -5, 5, 5));
  _pref *members = KiPrimitiveReferenceCreate(pane);
  KtPrim *portal = keep(KiPrimitiveCreateInstance(members));
  // The test's reference is dropped as soon as the instance exists, and the instance is still used
  // in the scene afterwards.
  KiPrimitiveReferenceDestroy(members, 0);
  ASSERT_NE(portal, nullptr);
  scene(portal);
  ASSERT_EQ(at({0, 0, 0}), &lc);
  KtLightPortal *mine = copy();
  ASSERT_NE(mine, nullptr);
  KtPrim *hit = mine->last_hit;
  ASSERT_NE(hit, nullptr);
  EXPECT_NE(hit, portal) << "a primitive of its expansion";
  EXPECT_EQ(mine->last_hit_is_portal, 1u);
  // The kept answer decides while the same primitive is met.
  mine->last_hit_is_portal = 0;
  EXPECT_EQ(at({0.5f, 0.5f, 0}), nullptr);
  EXPECT_EQ(mine->last_hit, hit);
  mine->last_hit_is_portal = 1;
  EXPECT_EQ(at({0.5f, 0.5f, 0}), &lc);
  EXPECT_EQ(at({3, 3, 0}), nullptr);
  // The ray from (3,3,0) meets the occluder, so both the kept primitive and its answer must be
  // replaced. Keeping the old answer would light a blocked point.
  EXPECT_NE(mine->last_hit, hit) << "another primitive was met";
  EXPECT_EQ(mine->last_hit_is_portal, 0u);
}

}  // namespace
