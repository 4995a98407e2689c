// The light shaders that wrap a base environment ("environment", "simple environment",
// "simple sky"): the keys a reset passes, first to a recording stand-in of the records,
// in their order and with their values; then on the real records the lighting
// components and the flags they set, the shadow map, the map kept while its shader does
// not change, the failure that drops the record, and the irradiance a constant
// environment gives.

#include <cmath>
#include <string>
#include <vector>

#include "env_test_kernel.h"
#include "ki_shader_instance.h"
#include "environment/po_env_calls.h"

namespace {

using namespace envtest;

// Drives the sky light shaders through resets and renders and checks what they leave behind. In
// one fixture a table of recording functions takes the place of the calls on the light's record,
// so each step leaves a log in g_calls that a test compares. In the others the same shaders work
// on real records, and the tests read the light, its uniforms and its samples. The log, the
// populate status and the call table are global: a test clears the log just before the step it
// examines, and the table is put back only after the shaders are destroyed.
constexpr KtStatus kBad = 0x40000012u;
// The number under which the diagnostic of a failed reset is looked up in the kernel's capture.
constexpr KtNat32 kDiagSetup = 106;

// ---- the recording stand-in ----

struct Call {
  std::string what;  // "create", "setup", "extension", "arg", "populate", "copy", "destroy", "detach"
  // Stays 0 for calls that carry no key, so a key is meaningful only where the call is "arg".
  KtNat32 key = 0;
  // A copy of the value struct: a pointer argument is kept as an address, not as what it points
  // to.
  _data value{};
};
std::vector<Call> g_calls;
KtStatus g_populate = 0;
alignas(8) char g_record[8], g_copy[8];

KtLightBaseEnvironment *fake(char *at) { return reinterpret_cast<KtLightBaseEnvironment *>(at); }
// Without a value the entry holds an empty one, so each entry can be copied and read alike.
void note(const char *what, KtNat32 key = 0, const _data *v = nullptr) {
  g_calls.push_back({what, key, v ? *v : ki::data_none()});
}
KtLightBaseEnvironment *stand_in_create() {
  note("create");
  return fake(g_record);
}
KtStatus stand_in_setup(KtLightBaseEnvironment *) {
  note("setup");
  return 0;
}
KtStatus stand_in_extension(KtLightBaseEnvironment *) {
  note("extension");
  return 0;
}
KtStatus stand_in_arg(KtGenericLight *, KtLightBaseEnvironment *, KtNat32 key, const _data *v) {
  note("arg", key, v);
  return 0;
}
// Notes the call before it returns the status, so a failing populate is in the log too.
KtStatus stand_in_populate(KtLightBaseEnvironment *, KtGenericLight *) {
  note("populate");
  return g_populate;
}
KtLightBaseEnvironment *stand_in_copy(KtLightBaseEnvironment *) {
  note("copy");
  return fake(g_copy);
}
// A null record leaves no entry: a "destroy" in the log means that a record was really given up.
KtStatus stand_in_destroy(KtLightBaseEnvironment *r) {
  if (r) note("destroy");
  return 0;
}
KtStatus stand_in_detach(KtLightBaseEnvironment *) {
  note("detach");
  return 0;
}
// Filled by position. The three setup slots share one function and so do the three argument slots,
// so the log does not tell which slot was used; the tests tell the shaders apart by the order of
// their keys.
constexpr po::BaseEnvironmentCalls kStandIn = {stand_in_create, stand_in_setup,  stand_in_setup,    stand_in_setup,
                                               stand_in_extension, stand_in_arg, stand_in_arg,      stand_in_arg,
                                               stand_in_populate, stand_in_copy, stand_in_destroy, stand_in_detach};

KtGenericLight *light(KtShader *s) { return static_cast<KtGenericLight *>(KiShaderGetData(s)); }
KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(light(s)->shader_data); }

// Owns the kernel and the shaders a test makes. TearDown runs before the members are destroyed, so
// the shaders go while the kernel is still up.
struct EnvShaders : ::testing::Test {
  Kernel kernel;
  std::vector<KtShader *> made;
  // Only the failure bits are tested; a start that merely warns is accepted.
  void SetUp() override { ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u); }
  void TearDown() override {
    for (KtShader *s : made) {
      // A test may stop after its prerender. The render copy must be released before the shader
      // that holds it is destroyed.
      if (light(s)->render_data) KiShaderPostrender(s);
      KiShaderDestroy(s);
    }
    po::replace_base_environment_calls(nullptr);
  }
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    EXPECT_NE(s, nullptr) << name;
    // A null shader is not listed, since TearDown reads the light of each entry.
    if (s) made.push_back(s);
    return s;
  }
  // The assertion ends only this helper, so after a failed set the test itself goes on.
  static void set(KtShader *s, const char *name, const _data &v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static _data arg(KtShader *s, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v;
  }
  // A reset, made to run the uniforms entry whatever the instance's stamps say.
  static void reset(KtShader *s) {
    KsShaderDataMarkInvalid(data(s));
    KiShaderReset(s);
  }
  // The shader keeps its record in uniform slot 0; null means that it has none.
  static KtLightBaseEnvironment *held(KtShader *s) {
    return static_cast<KtLightBaseEnvironment *>(data(s)->uniforms[0].value.ptr);
  }
};

struct StandIn : EnvShaders {
  void SetUp() override {
    EnvShaders::SetUp();
    g_calls.clear();
    g_populate = 0;
    po::replace_base_environment_calls(&kStandIn);
  }
  // The keys of the calls recorded, "setup" and "populate" as 0 and 99.
  static std::vector<KtNat32> keys() {
    std::vector<KtNat32> out;
    // Create, extension, copy, detach and destroy are left out, so these lists show the order of
    // keys but not where those calls fall between them.
    for (const Call &c : g_calls) {
      if (c.what == "arg") out.push_back(c.key);
      if (c.what == "setup") out.push_back(0);
      if (c.what == "populate") out.push_back(99);
    }
    return out;
  }
  // Gives the latest value passed under the key, or null if it was not passed. The pointer goes
  // stale as soon as the log is cleared or grows.
  static const Call *last_key(KtNat32 key) {
    const Call *found = nullptr;
    for (const Call &c : g_calls)
      if (c.what == "arg" && c.key == key) found = &c;
    return found;
  }
};

TEST_F(StandIn, EachShaderPassesItsKeysInItsOrder) {
  struct Case {
    const char *name;
    std::vector<KtNat32> keys;
  } cases[] = {
      {"environment", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 11, 15, 16, 17, 99}},
      {"simple environment", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 14, 13, 11, 15, 17, 99}},
      {"simple sky", {0, 13, 14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 12, 99}},
  };
  for (const Case &c : cases) {
    // Cleared before the shader is made, so anything its creation called would show up in the
    // comparison too.
    g_calls.clear();
    KtShader *s = make(c.name);
    ASSERT_NE(s, nullptr);
    reset(s);
    EXPECT_EQ(keys(), c.keys) << c.name;
    // A later reset makes no second record: the keys alone go again.
    g_calls.clear();
    reset(s);
    std::vector<KtNat32> again = c.keys;
    // Drops the leading 0, which is the setup of a new record. For "simple sky" the list 0, 13,
    // 14, ..., 99 becomes 13, 14, ..., 99: the populate at the end is repeated.
    again.erase(again.begin());
    EXPECT_EQ(keys(), again) << c.name;
    EXPECT_EQ(held(s), fake(g_record)) << c.name;
  }
}

TEST_F(StandIn, KeysCarryTheArgumentsTyped) {
  KtShader *e = make("environment");
  ASSERT_NE(e, nullptr);
  set(e, "number of samples", ki::data_nat32(64));
  set(e, "shadow resolution", ki::data_int32(512));
  set(e, "use global environment", ki::data_bool(0));
  reset(e);
  ASSERT_NE(last_key(KI_BENV_ARG_LIGHT_COUNT), nullptr);
  EXPECT_EQ(last_key(KI_BENV_ARG_LIGHT_COUNT)->value.type, KI_TYPE_NAT32);
  // The 64 set above arrives unchanged and still as an unsigned number, while the shadow
  // resolution is read as a signed one.
  EXPECT_EQ(last_key(KI_BENV_ARG_LIGHT_COUNT)->value.value.nat32, 64u);
  EXPECT_EQ(last_key(KI_BENV_ARG_SHADOW_RESOLUTION)->value.value.int32, 512);
  const Call *width = last_key(KI_ENVL_ARG_MAP_WIDTH);
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->value.type, KI_TYPE_NAT32);
  // No argument set here gives a width; the 150 comes from the shader itself.
  EXPECT_EQ(width->value.value.nat32, 150u);
  // Neither the global environment nor a shader: no map.
  for (auto [name, key] : {std::pair{"environment", KI_ENVL_ARG_ENVIRONMENT},
                           std::pair{"simple environment", KI_SENV_ARG_ENVIRONMENT}}) {
    // The first name reuses the light made above and the second makes a new one. Comparing with a
    // std::string compares the text, not the two pointers.
    KtShader *s = name == std::string("environment") ? e : make(name);
    set(s, "use global environment", ki::data_bool(0));
    g_calls.clear();
    reset(s);
    const Call *map = last_key(key);
    // The key is still passed when there is no map: it carries a typed null, which is different
    // from leaving the key out.
    ASSERT_NE(map, nullptr) << name;
    EXPECT_EQ(map->value.type, KI_TYPE_POINTER) << name;
    EXPECT_EQ(map->value.value.ptr, nullptr) << name;
  }
}

TEST_F(StandIn, OnlyTheEnvironmentLightClampsItsSaturation) {
  for (auto [name, expected] : {std::pair{"environment", 0.9999f}, std::pair{"simple environment", 1.0f}}) {
    for (KtFloat given : {1.0f, -1.0f}) {
      KtShader *s = make(name);
      ASSERT_NE(s, nullptr);
      set(s, "saturation", ki::data_float(given));
      g_calls.clear();
      reset(s);
      // The limit works on both sides: a given -1 becomes -0.9999 for "environment" and stays -1
      // for "simple environment".
      const KtFloat want = given > 0 ? expected : -expected;
      // Read back after the reset, which shows that the limited value is written to the shader's
      // argument and not just passed on to the record.
      EXPECT_EQ(arg(s, "saturation").value.flt, want) << name << " " << given << ": in the argument itself";
      ASSERT_NE(last_key(KI_ENV_ARG_SATURATION), nullptr);
      EXPECT_EQ(last_key(KI_ENV_ARG_SATURATION)->value.value.flt, want) << name;
    }
  }
}

TEST_F(StandIn, AFailedPopulationDropsTheRecordAndSaysWhichLight) {
  struct Case {
    const char *name, *text;
  } cases[] = {{"environment", "Error in sky samples"},
               {"simple environment", "Error in sky samples"},
               {"simple sky", "Error in simple sky"}};
  for (const Case &c : cases) {
    KtShader *s = make(c.name);
    ASSERT_NE(s, nullptr);
    // Set only once the shader exists, so the failure falls in the reset below.
    g_populate = KI_STATUS_NO_MEMORY;
    // Each case must find exactly one diagnostic, so those of the case before are removed.
    kernel.capture->clear();
    g_calls.clear();
    reset(s);
    const auto raised = kernel.capture->numbered(kDiagSetup);
    ASSERT_EQ(raised.size(), 1u) << c.name;
    EXPECT_EQ(raised[0].module, KI_MODULE_PRO_SHADERS);
    // The populate returned an out-of-memory status, but the light reports a warning of its own.
    EXPECT_EQ(raised[0].status, KI_STATUS_WARNING);
    ASSERT_EQ(raised[0].strings.size(), 1u);
    EXPECT_EQ(raised[0].strings[0], c.text);
    EXPECT_EQ(held(s), nullptr) << c.name;
    // The destroy is the last entry, so nothing is called on the record after it is given up.
    EXPECT_EQ(g_calls.back().what, "destroy") << c.name;
    // The light adds nothing: no render copy, no context.
    KiShaderPrerender(s);
    EXPECT_EQ(light(s)->render_data, nullptr) << c.name;
    using CreateContext = KtStatus (*)(KtGenericLight *, KtLightContext **);
    // The method table holds untyped entries, so the slot is cast to its signature before the
    // call.
    auto create = reinterpret_cast<CreateContext>(light(s)->methods[KI_LIGHT_METHOD_CREATE_CONTEXT]);
    ASSERT_NE(create, nullptr);
    KtLightContext lc{};
    // Starts out non-null, so the null found after the call shows that the method cleared it.
    KtLightContext *out = &lc;
    EXPECT_EQ(create(light(s), &out), kBad) << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
    // The next reset starts again with a new record.
    g_populate = 0;
    g_calls.clear();
    reset(s);
    // Guards front(), which must not be called on an empty log.
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.front().what, "create") << c.name;
    EXPECT_EQ(held(s), fake(g_record)) << c.name;
  }
}

TEST_F(StandIn, EachRenderWorksOnItsOwnCopy) {
  KtShader *s = make("simple sky");
  ASSERT_NE(s, nullptr);
  reset(s);
  g_calls.clear();
  KiShaderPrerender(s);
  // The render data is the copy's address and not the record's, so what a render changes stays
  // apart from the instance.
  EXPECT_EQ(light(s)->render_data, fake(g_copy));
  KiShaderPostrender(s);
  EXPECT_EQ(light(s)->render_data, nullptr);
  std::vector<std::string> seen;
  for (const Call &c : g_calls) seen.push_back(c.what);
  EXPECT_EQ(seen, (std::vector<std::string>{"copy", "detach", "destroy"})) << "the copy's shadow data detached first";
  EXPECT_EQ(held(s), fake(g_record)) << "the instance keeps its own";
  // A light prepared twice lets go of its first copy before it takes the second.
  g_calls.clear();
  KiShaderPrerender(s);
  KiShaderPrerender(s);
  seen.clear();
  for (const Call &c : g_calls) seen.push_back(c.what);
  EXPECT_EQ(seen, (std::vector<std::string>{"copy", "detach", "destroy", "copy"}));
}

// ---- the real records ----

TEST_F(EnvShaders, LightingComponentsAreStoredSplitAndSetTheFlags) {
  // Masks the flags that follow the components, so the light's other flags do not disturb the
  // comparison.
  constexpr KtNat32 kComponentFlags = 0x80 | 0x100 | 0x200 | 0x400 | 0x800;
  struct Case {
    // The bit 0x2 is stored as the three bits 0x70, and bits already present merge with them: 0x7A
    // is 0x2 with 0x78, and is stored as 0x78. Of the flags, 0x70 gives 0x80, 0x100 and 0x200, the
    // bit 0x8 gives 0x400, and 0x10000 gives 0x800.
    KtBitfield given, stored;
    KtNat32 flags;
  } cases[] = {
      {0x2, 0x70, 0x80 | 0x100 | 0x200},
      {0x12, 0x70, 0x80 | 0x100 | 0x200},
      {0x10000, 0x10000, 0x800},
      {0x7A, 0x78, 0x80 | 0x100 | 0x200 | 0x400},
      {0x0, 0x0, 0x0},
  };
  for (const char *name : {"environment", "simple environment", "simple sky"}) {
    KtShader *s = make(name);
    ASSERT_NE(s, nullptr);
    for (const Case &c : cases) {
      // Sets stale flags before each case, so the reset must clear as well as set. With components
      // 0x0 the 0x800 put here has to be gone afterwards.
      light(s)->flags |= KI_LIGHT_FLAG_ILLUMINATE_RAYS | 0x800;
      set(s, "lighting components", ki::data_bits(c.given));
      // Read before the reset: the split happens when the argument is set.
      EXPECT_EQ(arg(s, "lighting components").value.bits, c.stored) << name << " " << std::hex << c.given;
      reset(s);
      EXPECT_EQ(light(s)->flags & kComponentFlags, c.flags) << name << " " << std::hex << c.given;
      EXPECT_EQ(light(s)->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS, 0u) << name << ": no ray illumination";
    }
  }
}

TEST_F(EnvShaders, ShadowSettingsReachTheLightRecord) {
  for (const char *name : {"environment", "simple environment", "simple sky"}) {
    KtShader *s = make(name);
    ASSERT_NE(s, nullptr);
    set(s, "shadows", ki::data_bool(1));
    set(s, "shadow type", enum_value(1));
    set(s, "shadow transparency", ki::data_bits(3));
    set(s, "shadow acceleration", ki::data_bits(2));
    reset(s);
    // Only fields of the light are compared, so this test gives the environment shaders no map and
    // does not ask whether they hold a record.
    KtGenericLight *l = light(s);
    EXPECT_EQ(l->shadows, 1) << name;
    EXPECT_EQ(l->shadow_kind, 1) << name;
    EXPECT_EQ(l->shadow_transparency, 3) << name;
    EXPECT_EQ(l->shadow_options, 2) << name;
  }
}

// A flat latitude-longitude image of one grey, kept by the test.
struct FlatImage {
  explicit FlatImage(float level) {
    image = KiHDRIImageCreate();
    image->width = 32;
    image->height = 16;
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    auto *p = static_cast<float *>(image->data);
    // Three floats to a pixel, so 32 x 16 x 3 = 1536 values, all of the same level.
    for (int i = 0; i < 32 * 16 * 3; ++i) p[i] = level;
  }
  ~FlatImage() { KiImageDestroy(image); }
  KtImage *image;
};

// The image is a member, so it is made after the base's kernel has installed its modules and
// destroyed before that kernel goes.
struct WithMap : EnvShaders {
  FlatImage flat{0.5f};
  KtShader *interface = nullptr;
  void SetUp() override {
    EnvShaders::SetUp();
    interface = KiInterfaceCreate("latitude longitude map");
    ASSERT_NE(interface, nullptr);
    set(interface, "image", ki::data_ptr(flat.image));
  }
  void TearDown() override {
    // The lights refer to the interface, so they are destroyed first, then the interface, and last
    // the image it was given.
    EnvShaders::TearDown();
    KiShaderDestroy(interface);
  }
  // Slot 1 holds the map, next to the record in slot 0.
  static KtEnvironment *map_of(KtShader *s) { return static_cast<KtEnvironment *>(data(s)->uniforms[1].value.ptr); }
  // Gives the light a map of its own: the global environment is switched off and the fixture's
  // interface is set in its place.
  KtShader *lit(const char *name) {
    KtShader *s = make(name);
    if (!s) return nullptr;
    set(s, "use global environment", ki::data_bool(0));
    _data v = ki::data_ptr(interface);
    // The pointer helper does not mark the value as an interface, so the type is set by hand
    // before it goes to the interface argument.
    v.type = KI_TYPE_INTERFACE;
    set(s, "environment", v);
    return s;
  }
  // A light that populates in this kernel, which has no global environment.
  KtShader *ready(const char *name) { return std::string(name) == "simple sky" ? make(name) : lit(name); }
};

TEST_F(WithMap, AShadowResolutionOfZeroMakesNoMap) {
  using MapMethod = KtStatus (*)(KtGenericLight *);
  for (const char *name : {"environment", "simple environment", "simple sky"}) {
    KtShader *s = ready(name);
    ASSERT_NE(s, nullptr);
    set(s, "shadows", ki::data_bool(1));
    set(s, "shadow type", enum_value(1));
    set(s, "shadow resolution", ki::data_int32(0));
    reset(s);
    // A record is held, so the missing shadow map below cannot be put down to a failed populate.
    ASSERT_NE(held(s), nullptr) << name;
    auto create = reinterpret_cast<MapMethod>(light(s)->methods[KI_LIGHT_METHOD_CREATE_SHADOW_MAP]);
    ASSERT_NE(create, nullptr) << name;
    // A resolution of 0 is not an error: the method reports success and leaves the light's map
    // null.
    EXPECT_EQ(create(light(s)), 0u) << name;
    EXPECT_EQ(light(s)->shadow_map, nullptr) << name;
  }
}

TEST_F(WithMap, TheMapIsKeptWhileItsShaderDoesNotChange) {
  for (const char *name : {"environment", "simple environment"}) {
    KtShader *s = lit(name);
    ASSERT_NE(s, nullptr);
    reset(s);
    KtEnvironment *first = map_of(s);
    ASSERT_NE(first, nullptr) << name;
    set(s, "intensity", ki::data_float(2));
    reset(s);
    // The intensity belongs to the light, not to the map's shader, so the pointer must be the very
    // same after a full reset.
    EXPECT_EQ(map_of(s), first) << name << ": the same map object";
    set(interface, "image", ki::data_ptr(flat.image));  // the shader's change time moves
    reset(s);
    // Only presence is checked, because a new map could be given the address of one just freed and
    // comparing pointers would prove nothing.
    EXPECT_NE(map_of(s), nullptr) << name;
    _data none = ki::data_ptr(nullptr);
    // An interface value that is null, which takes the shader away without leaving the argument's
    // type.
    none.type = KI_TYPE_INTERFACE;
    set(s, "environment", none);
    reset(s);
    EXPECT_EQ(map_of(s), nullptr) << name << ": no shader, no map";
  }
}

// The light scales the map to its own brightness (its ring's colours sum to four times
// the intensity); what it sends along each direction is its appearance there. A
// constant environment sends the same radiance L everywhere, and an open horizontal
// receiver takes pi L from the ring.
TEST_F(WithMap, AConstantEnvironmentGivesPiTimesItsRadianceOnAnOpenReceiver) {
  using CreateContext = KtStatus (*)(KtGenericLight *, KtLightContext **);
  using Appearance = KtStatus (*)(KtGenericLight *, const KtVector *, KtColour *);
  for (KtNat32 directions : {64u, 256u}) {
    KtShader *s = lit("environment");
    ASSERT_NE(s, nullptr);
    set(s, "number of samples", ki::data_nat32(directions));
    reset(s);
    ASSERT_NE(held(s), nullptr);
    KiShaderPrerender(s);
    ASSERT_NE(light(s)->render_data, nullptr);
    // The appearance method sits in the last slot of the table, hence the count less one.
    auto appearance = reinterpret_cast<Appearance>(light(s)->methods[KI_LIGHT_METHOD_SLOTS - 1]);
    ASSERT_NE(appearance, nullptr);
    KtColour radiance{}, sideways{};
    // Both directions have length one: 0.36 + 0.64 = 1 for the sideways one.
    const KtVector up{0, 0, 1}, side{0.6f, -0.8f, 0};
    ASSERT_EQ(appearance(light(s), &up, &radiance), 0u);
    ASSERT_EQ(appearance(light(s), &side, &sideways), 0u);
    ASSERT_GT(radiance.g, 0.0f);
    EXPECT_NEAR(sideways.g, radiance.g, 1e-4f) << "a constant environment";
    auto create = reinterpret_cast<CreateContext>(light(s)->methods[KI_LIGHT_METHOD_CREATE_CONTEXT]);
    KtLightContext &lc = light(s)->context;
    // The context lives inside the light, so it is blanked first and then given the light and the
    // normal that the method needs.
    lc = KtLightContext{};
    lc.light = light(s);
    lc.normal = KtVector{0, 0, 1};
    KtLightContext *out = &lc;
    ASSERT_FALSE(KI_FAILED(create(light(s), &out)));
    ASSERT_NE(out, nullptr);
    double irradiance = 0;
    // The samples form a ring and the pointer names its last. Starting at the next one and
    // stopping once the last is done counts each sample once, even in a ring of one.
    KtLightSample *sample = out->samples;
    do {
      sample = sample->next;
      // The normal is the z axis, so a direction's z is its cosine. Directions below the horizon
      // count as zero and do not subtract.
      irradiance += sample->colour.g * std::max(0.0f, sample->direction.z);
    } while (sample != out->samples);
    // The error of the directions' count: a few per cent at these counts.
    EXPECT_NEAR(irradiance, M_PI * radiance.g, 0.05 * M_PI * radiance.g) << directions << " directions";
  }
}

TEST_F(WithMap, UnloadLeavesNothingBehind) {
  for (const char *name : {"environment", "simple environment", "simple sky"}) {
    KtShader *s = ready(name);
    ASSERT_NE(s, nullptr);
    reset(s);
    ASSERT_NE(held(s), nullptr) << name;
    KiShaderPrerender(s);
  }
  // The fixture destroys them after their postrender; ASan sees what is left.
}

}  // namespace

namespace {

// A light of the global environment is left needing a reset after a reset made
// outside a render and after every render; one of its own map is not.
TEST_F(WithMap, TheGlobalEnvironmentIsSampledAgainAtTheNextReset) {
  for (bool global : {true, false}) {
    // The plain shader keeps its default, the global environment; the other one has that switched
    // off and a map of its own.
    KtShader *s = global ? make("simple environment") : lit("simple environment");
    ASSERT_NE(s, nullptr);
    reset(s);
    KtShaderData *d = data(s);
    // A reset stamp older than the change stamp means that the next reset has work to do.
    EXPECT_EQ(d->last_reset < d->last_change, global) << "after the reset";
    // Called directly and not through the fixture's helper, which would mark the data invalid and
    // so spoil the stamps under test.
    KiShaderReset(s);
    KiShaderPrerender(s);
    KiShaderPostrender(s);
    EXPECT_EQ(d->last_reset < d->last_change, global) << "after the render";
  }
}

}  // namespace

#include "ki_fault.hpp"

namespace {

// Each allocation of a reset and a render failing in turn: the light either has its
// record or says why not, and nothing is left behind (ASan sees the rest).
TEST_F(EnvShaders, EveryAllocationOfAResetAndARenderMayFail) {
  // One shader goes through all the runs, so a reset may start with the record of the run before
  // or with none.
  KtShader *s = make("simple sky");
  ASSERT_NE(s, nullptr);
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    kernel.capture->clear();
    reset(s);
    // Both outcomes are allowed, but a light without a record must have raised the diagnostic in
    // this same run, since the capture was cleared at its start.
    if (!held(s)) {
      EXPECT_TRUE(kernel.capture->has(kDiagSetup));
    }
    KiShaderPrerender(s);
    KiShaderPostrender(s);
    // Must hold whether the copy was made, failed or was never tried for want of a record.
    EXPECT_EQ(light(s)->render_data, nullptr);
  });
  // A count of zero would mean that no failure was tried and the checks above proved nothing.
  EXPECT_GT(runs, 0u);
  // Afterwards a reset succeeds again.
  reset(s);
  EXPECT_NE(held(s), nullptr);
}

}  // namespace

namespace {

// The entry functions read the arguments by position: each shader's list in order.
TEST_F(EnvShaders, EachShaderListsItsArgumentsInTheOrderItsEntriesReadThem) {
  const std::vector<std::string> shared = {"intensity units", "shadows", "shadow type", "shadow transparency",
                                           "shadow acceleration", "shadow resolution", "shadow quality",
                                           "shadow softness", "shadow tolerance", "number of samples", "noise factor"};
  auto with_shared = [&](std::vector<std::string> own) {
    // The intensity comes first, then the 11 shared names, then the shader's own. For
    // "environment" that is 1 + 11 + 5 = 17 names. "simple sky" orders its arguments differently
    // and is written out in full.
    std::vector<std::string> all = {"intensity"};
    all.insert(all.end(), shared.begin(), shared.end());
    all.insert(all.end(), own.begin(), own.end());
    return all;
  };
  struct Case {
    const char *name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"environment", with_shared({"use global environment", "environment", "saturation", "use upper hemisphere only",
                                   "lighting components"})},
      {"simple environment", with_shared({"softness", "use global environment", "environment", "saturation",
                                          "use upper hemisphere only", "lighting components"})},
      {"simple sky",
       {"colour", "colour temperature", "intensity", "intensity units", "shadows", "shadow type", "shadow transparency",
        "shadow acceleration", "shadow resolution", "shadow quality", "shadow softness", "shadow tolerance",
        "noise factor", "up", "number of samples", "lighting components"}},
      {"portal", {"primitive", "light shader"}},
  };
  for (const Case &c : cases) {
    KtShader *s = make(c.name);
    ASSERT_NE(s, nullptr) << c.name;
    KtNat32 class_id = 0, count = 0;
    const char *name = nullptr;
    const char **names = nullptr;
    ASSERT_EQ(KiShaderEnquire(s, &class_id, &name, &count, &names), 0u);
    EXPECT_EQ(class_id, KI_SHADER_CLASS_LIGHT) << c.name;
    // Turned into strings, the names are compared by their text. A missing, extra or moved
    // argument makes the lists differ.
    EXPECT_EQ(std::vector<std::string>(names, names + count), c.arguments) << c.name;
  }
}

}  // namespace
