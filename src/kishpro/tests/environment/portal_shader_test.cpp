// The "portal" light shader: the lights its "light shader" accepts, the keys a reset
// hands a recording stand-in of the portal record, the failure without an opening,
// its three methods, one render on the real record over a ray-traced scene, and what
// unload leaves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env_test_kernel.h"
#include "ki_shader_instance.h"
#include "environment/po_env_calls.h"

namespace {

using namespace envtest;

// The shader answers with kBad when it is asked for a context and has no render record, and with
// kNoGeometry when it is asked for a primitive it lacks. The tests compare exact values, so the
// two cases stay distinct.
constexpr KtStatus kBad = 0x40000012u, kNoGeometry = 0x20000082u;
constexpr KtNat32 kDiagSetup = 106;
using CreateContext = KtStatus (*)(KtGenericLight *, KtLightContext **);
using HardShadow = KtStatus (*)(KtGenericLight *, KtLightContext *, KtLightSample *, KtBoolean *);
using GetPrimitive = KtStatus (*)(KtGenericLight *, void **);

// ---- the recording stand-in ----

struct Call {
  // Names the function that was called. Only the "arg" entries fill in key and value; the others
  // leave key at 0 and value zeroed.
  std::string what;
  KtNat32 key = 0;
  _data value{};
};
std::vector<Call> g_calls;
KtStatus g_populate = 0;
// These buffers lend two distinct addresses and are not read as portal records. Having two lets a
// test tell the record kept by the shader from the copy taken for a render.
alignas(8) char g_record[8], g_copy[8];
KtLightPortal *fake(char *at) { return reinterpret_cast<KtLightPortal *>(at); }

KtLightPortal *stand_in_create() {
  g_calls.push_back({"create"});
  return fake(g_record);
}
// Stores *v by value, so the test can still inspect the argument after the caller's variable has
// gone.
KtStatus stand_in_arg(KtGenericLight *, KtLightPortal *, KtNat32 key, const _data *v) {
  g_calls.push_back({"arg", key, *v});
  return 0;
}
// Returns whatever g_populate holds, which lets a test force a failed set-up. The variable is
// global, so a test that changes it must put 0 back.
KtStatus stand_in_populate(KtGenericLight *, KtLightPortal *) {
  g_calls.push_back({"populate"});
  return g_populate;
}
KtLightPortal *stand_in_copy(KtLightPortal *) {
  g_calls.push_back({"copy"});
  return fake(g_copy);
}
// A null record is not logged, so each "destroy" in g_calls stands for a real record being let go.
KtStatus stand_in_destroy(KtLightPortal *r) {
  if (r) g_calls.push_back({"destroy"});
  return 0;
}
// The entries are matched by position: create, set argument, populate, copy, destroy.
constexpr po::PortalCalls kStandIn = {stand_in_create, stand_in_arg, stand_in_populate, stand_in_copy,
                                      stand_in_destroy};

KtGenericLight *light(KtShader *s) { return static_cast<KtGenericLight *>(KiShaderGetData(s)); }
KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(light(s)->shader_data); }

// Holds a running kernel, the portal shader under test and all shaders and primitives made through
// make and keep. The kernel is declared first and so destroyed last, after TearDown has released
// what was made in it.
struct PortalShader : ::testing::Test {
  explicit PortalShader(bool ray_tracing = false) : kernel(ray_tracing) {}
  Kernel kernel;
  std::vector<KtShader *> made;
  std::vector<KtPrim *> prims;
  KtShader *portal = nullptr;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    portal = make("portal");
    ASSERT_NE(portal, nullptr);
  }
  // The order matters. The render copy goes first, then the shaders, then the primitives that the
  // shaders' arguments may point to. The call table is put back last, because a record made by the
  // recording functions is only an address in g_record and must go back to the recording destroy.
  void TearDown() override {
    if (light(portal)->render_data) KiShaderPostrender(portal);
    for (KtShader *s : made) KiShaderDestroy(s);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    po::replace_portal_calls(nullptr);
  }
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  KtPrim *keep(KtPrim *p) {
    prims.push_back(p);
    return p;
  }
  // The distant light is placed at (0,0,10) and aimed at the origin, so the way from a point to
  // the light runs straight up +z. Other names keep their default arguments. The closing reset
  // comes after the arguments, so that it takes them in.
  KtShader *sun_or_distant(const char *name) {
    KtShader *s = make(name);
    if (s && std::string(name) == "distant") {
      const _data at = point_value({0, 0, 10}), to = point_value({0, 0, 0});
      KiShaderSetArg(s, "location", &at);
      KiShaderSetArg(s, "to", &to);
    }
    if (s) KiShaderReset(s);
    return s;
  }
  // Marks the data invalid before resetting, so that the reset does its work even when no argument
  // has changed. The test that resets twice in a row without an opening relies on this to get its
  // diagnostic both times.
  static void reset(KtShader *s) {
    KsShaderDataMarkInvalid(data(s));
    KiShaderReset(s);
  }
  // The portal record lives as a pointer in the shader's first uniform. It is null after a reset
  // that failed.
  static KtLightPortal *held(KtShader *s) { return static_cast<KtLightPortal *>(data(s)->uniforms[0].value.ptr); }
  // The cast is unchecked, so F must be the exact signature of the method in that slot.
  template <typename F> static F method(KtShader *s, KtNat32 slot) {
    return reinterpret_cast<F>(light(s)->methods[slot]);
  }
  // A null opening is passed on as a null pointer argument, which is how the tests set up a portal
  // with no geometry. A failed ASSERT here leaves only this helper; the calling test carries on.
  void connect(KtShader *wrapped, KtPrim *opening) {
    _data p = ki::data_ptr(opening);
    ASSERT_EQ(KiShaderSetArg(portal, "primitive", &p), 0u);
    const _data l = shader_value(wrapped);
    ASSERT_EQ(KiShaderSetArg(portal, "light shader", &l), 0u);
  }
};

TEST_F(PortalShader, OnlySunsAndDistantLightsAreLetThrough) {
  struct Case {
    const char *name;
    bool accepted;
  } cases[] = {{"sun", true}, {"distant", true}, {"point", false}, {"spot", false}};
  // The refusal comes from KiShaderSetArg itself, before any reset, so the lights are created but
  // not reset. Comparing the status with 0 accepts any refusal code.
  for (const Case &c : cases) {
    KtShader *s = make(c.name);
    ASSERT_NE(s, nullptr) << c.name;
    const _data v = shader_value(s);
    EXPECT_EQ(KiShaderSetArg(portal, "light shader", &v) == 0, c.accepted) << c.name;
  }
  const _data none = shader_value(nullptr);
  EXPECT_EQ(KiShaderSetArg(portal, "light shader", &none), 0u) << "none is always accepted";
}

TEST_F(PortalShader, AResetHandsTheOpeningThenTheLightThenPopulates) {
  po::replace_portal_calls(&kStandIn);
  g_calls.clear();
  KtShader *sun = sun_or_distant("sun");
  KtPrim *opening = keep(quad(-1, 1, -1, 1, 5));
  connect(sun, opening);
  reset(portal);
  // Exactly four calls are expected: create, the two arguments, populate. An extra or repeated
  // call would change the count even if the checks below still held.
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0].what, "create");
  EXPECT_EQ(g_calls[1].key, KI_PORTAL_ARG_PRIMITIVE);
  EXPECT_EQ(g_calls[1].value.value.ptr, opening);
  EXPECT_EQ(g_calls[2].key, KI_PORTAL_ARG_LIGHT);
  EXPECT_EQ(g_calls[2].value.type, KI_TYPE_SHADER);
  EXPECT_EQ(g_calls[2].value.value.ptr, sun);
  EXPECT_EQ(g_calls[3].what, "populate");
  EXPECT_EQ(held(portal), fake(g_record));
  // A render works on its copy.
  g_calls.clear();
  // Prerender copies the held record into render_data. Postrender destroys that copy and clears
  // the pointer, while the record in the uniform stays for the next render.
  KiShaderPrerender(portal);
  EXPECT_EQ(light(portal)->render_data, fake(g_copy));
  KiShaderPostrender(portal);
  EXPECT_EQ(light(portal)->render_data, nullptr);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].what, "copy");
  EXPECT_EQ(g_calls[1].what, "destroy");
  // A light prepared twice lets go of its first copy before it takes the second.
  g_calls.clear();
  KiShaderPrerender(portal);
  KiShaderPrerender(portal);
  // The sequence is copy, destroy, copy. The second copy is still in render_data when the test
  // ends, and TearDown's postrender releases it.
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[1].what, "destroy");
  EXPECT_EQ(g_calls[2].what, "copy");
}

// Without an opening every reset fails and says so; the light then has no context.
TEST_F(PortalShader, WithoutAnOpeningEveryResetFailsAndThePortalLightsNothing) {
  KtShader *sun = sun_or_distant("sun");
  connect(sun, nullptr);
  // The second round shows that a failed reset is not remembered as done. The capture is cleared
  // each time, so the count of one belongs to that reset alone.
  for (int i = 0; i < 2; ++i) {
    kernel.capture->clear();
    reset(portal);
    const auto raised = kernel.capture->numbered(kDiagSetup);
    ASSERT_EQ(raised.size(), 1u) << "reset " << i;
    EXPECT_EQ(raised[0].module, KI_MODULE_PRO_SHADERS);
    EXPECT_EQ(raised[0].status, KI_STATUS_WARNING);
    ASSERT_EQ(raised[0].strings.size(), 1u);
    EXPECT_EQ(raised[0].strings[0], "Error in portal");
    EXPECT_EQ(held(portal), nullptr);
  }
  KiShaderPrerender(portal);
  EXPECT_EQ(light(portal)->render_data, nullptr);
  KtLightContext lc{};
  // The pointer starts out non-null, so finding it null afterwards proves that the method cleared
  // it. The primitive pointer below starts the same way.
  KtLightContext *out = &lc;
  EXPECT_EQ(method<CreateContext>(portal, KI_LIGHT_METHOD_CREATE_CONTEXT)(light(portal), &out), kBad);
  EXPECT_EQ(out, nullptr);
  // Asked for its geometry it has none.
  kernel.capture->clear();
  void *primitive = &lc;
  EXPECT_EQ(method<GetPrimitive>(portal, KI_LIGHT_METHOD_GET_PRIMITIVE)(light(portal), &primitive), kNoGeometry);
  EXPECT_EQ(primitive, nullptr);
  const auto raised = kernel.capture->numbered(kDiagSetup);
  ASSERT_EQ(raised.size(), 1u);
  ASSERT_EQ(raised[0].strings.size(), 1u);
  EXPECT_EQ(raised[0].strings[0], "portal needs some emitter geometry");
}

TEST_F(PortalShader, AFailedPopulationDropsTheRecord) {
  po::replace_portal_calls(&kStandIn);
  g_calls.clear();
  // The record is created first and only then does populate fail, so the last logged call has to
  // be its destroy and the uniform has to stay null.
  g_populate = KI_STATUS_ERROR | KI_COND_BAD_ARG;
  reset(portal);
  // Put back before the first check, because a failing ASSERT would leave the test and pass the
  // forced error on to later ones.
  g_populate = 0;
  EXPECT_EQ(held(portal), nullptr);
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls.back().what, "destroy");
  EXPECT_TRUE(kernel.capture->has(kDiagSetup));
}

TEST_F(PortalShader, UnloadEmptiesBothArguments) {
  KtShader *sun = sun_or_distant("sun");
  KtPrim *opening = keep(quad(-1, 1, -1, 1, 5));
  connect(sun, opening);
  reset(portal);
  EXPECT_NE(held(portal), nullptr);
  using Entry = KtStatus (*)(void *);
  KtShaderData *d = data(portal);
  // The unload entry as the database runs it before destroying the instance.
  _data entry = ki::data_none();
  // Entry 6 is fetched and called by hand, so that the instance data can be examined after the
  // unload and before the shader is destroyed.
  ASSERT_EQ(KiShaderGetEntry(portal, 6, &entry), 0u);
  auto unload = reinterpret_cast<Entry>(entry.value.func);
  ASSERT_NE(unload, nullptr);
  EXPECT_EQ(unload(light(portal)), 0u);
  // Both arguments, the opening and the wrapped light, and the record in the uniform must be null,
  // so that nothing is left pointing at objects owned elsewhere.
  EXPECT_EQ(d->args[0].value.ptr, nullptr);
  EXPECT_EQ(d->args[1].value.ptr, nullptr);
  EXPECT_EQ(d->uniforms[0].value.ptr, nullptr);
}

struct PortalRender : PortalShader {
  PortalRender() : PortalShader(true) {}
  _pref *list = nullptr;
  // The render copy and the ray tracer end before the primitive list is unset and its reference
  // dropped, and the primitives themselves go last, in the base TearDown. The base finds
  // render_data already null and does not run postrender again.
  void TearDown() override {
    if (light(portal)->render_data) KiShaderPostrender(portal);
    KiRayTraceTerminate();
    KiPrimitiveListSet(nullptr);
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    PortalShader::TearDown();
  }
};

// The opening above the origin, an occluder under it at one side: the hard-shadow
// method leaves the verdict to the context, which was made only where the way up
// leaves through the opening.
TEST_F(PortalRender, TheContextDecidesAndTheHardShadowAlwaysSeesTheLight) {
  const KtPoint from{0, 0, 100}, to{0, 0, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 20.0), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, 8, 8, 1.0), 0u);
  ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 1000.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  KtShader *distant = sun_or_distant("distant");
  // The opening spans -5 to 5 in x and y at z = 5, the occluder 2 to 4 at z = 2. Going straight
  // up, (0,0,0) meets the opening, (3,3,0) meets the occluder first, and (8,8,0) misses both.
  KtPrim *opening = keep(quad(-5, 5, -5, 5, 5));
  KtPrim *occluder = keep(quad(2, 4, 2, 4, 2));
  connect(distant, opening);
  reset(portal);
  ASSERT_NE(held(portal), nullptr);
  KtPrim *listed[2] = {opening, occluder};
  list = KiPrimitiveListCreate(2, listed);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  KiShaderPrerender(portal);
  ASSERT_NE(light(portal)->render_data, nullptr);
  auto create = method<CreateContext>(portal, KI_LIGHT_METHOD_CREATE_CONTEXT);
  auto hard = method<HardShadow>(portal, KI_LIGHT_METHOD_HARD_SHADOW);
  ASSERT_NE(create, nullptr);
  ASSERT_NE(hard, nullptr);
  // Fills the light's own context afresh for each point and returns what the method left in out,
  // null for an unlit point. An unlit point is not a failure, so the status is checked on every
  // call. Each call overwrites the context of the one before.
  auto at = [&](KtPoint p) {
    KtLightContext &lc = light(portal)->context;
    lc = KtLightContext{};
    lc.point = p;
    lc.normal = KtVector{0, 0, 1};
    KtLightContext *out = &lc;
    EXPECT_FALSE(KI_FAILED(create(light(portal), &out)));
    return out;
  };
  KtLightContext *lit = at({0, 0, 0});
  ASSERT_NE(lit, nullptr);
  EXPECT_EQ(at({3, 3, 0}), nullptr) << "the occluder is met before the opening";
  EXPECT_EQ(at({8, 8, 0}), nullptr) << "no opening above";
  // Whatever lies between, the hard-shadow method reports the point visible.
  for (KtPoint p : {KtPoint{0, 0, 0}, KtPoint{3, 3, 0}}) {
    KtLightContext lc{};
    lc.point = p;
    // Starts at 0, so the 1 must come from the method. The point (3,3,0) is included because
    // create gave it no context, yet this method still calls it visible.
    KtBoolean visible = 0;
    EXPECT_EQ(hard(light(portal), &lc, &lc.embedded_sample, &visible), 0u);
    EXPECT_EQ(visible, 1);
  }
  void *primitive = nullptr;
  EXPECT_EQ(method<GetPrimitive>(portal, KI_LIGHT_METHOD_GET_PRIMITIVE)(light(portal), &primitive), 0u);
  EXPECT_EQ(primitive, opening);
}

}  // namespace

#include "ki_fault.hpp"

namespace {

// Out of memory for the record is a failed population: said, and nothing kept.
TEST_F(PortalShader, NoMemoryForTheRecordIsAFailedSetUp) {
  KtShader *sun = sun_or_distant("sun");
  KtPrim *opening = keep(quad(-1, 1, -1, 1, 5));
  connect(sun, opening);
  {
    // The fault lasts until the closing brace, so the first reset runs out of memory and the later
    // one can allocate again.
    ki::fault::Scope failing(ki::fault::Site::allocate, 1, true);
    kernel.capture->clear();
    reset(portal);
  }
  EXPECT_EQ(held(portal), nullptr);
  const auto raised = kernel.capture->numbered(kDiagSetup);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].strings.at(0), "Error in portal");
  reset(portal);
  EXPECT_NE(held(portal), nullptr) << "the next reset makes it";
}

}  // namespace
