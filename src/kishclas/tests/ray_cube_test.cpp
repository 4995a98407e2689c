// The "ray cube" background: its prototype, the shader it runs for each kind of
// sample, and what its reset and prerender pass on to its shaders.

#include <map>
#include <string>
#include <vector>

#include "cs_internal.h"
#include "cs_test.h"
#include "ki_fault.hpp"
#include "ki_shader_frame.hpp"
#include "ki_shclas.hpp"
#include "ki_shslte.hpp"

namespace {

using namespace ki::shframe;

// A background of the tests: its colour is its "tag", and it counts its prerenders.
std::map<int, int> g_prerenders;
// Writes the tag to red, green and blue alike, so a test can tell from one channel which
// background ran.
KtStatus tagged_shade(KtShaderProto *, void *globals, void *data) {
  const KtFloat tag = static_cast<KtShaderData *>(data)->args[0].value.flt;
  static_cast<KtShaderGlobals *>(globals)->Cb = KtColour{tag, tag, tag};
  return 0;
}
KtStatus tagged_prerender(void *data) {
  // The tag is cut to an int for the key, so tags must differ as whole numbers to be counted
  // apart. A tag that was not prerendered reads as 0, because the map makes a missing entry on
  // lookup.
  ++g_prerenders[static_cast<int>(static_cast<KtShaderData *>(data)->args[0].value.flt)];
  return 0;
}
// Both callbacks read args[0], which holds the tag because it is the sole parameter. Another
// parameter placed before it would break them.
const Param kTagged[] = {{.name = "tag", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0),
                          .version = KI_VERSION_RAVD56, .uid = 1}};
constexpr const char *kCb[] = {"Cb"};
constexpr KtNat32 kBackground[] = {6};

class RayCube : public ::testing::Test {
 protected:
  // Members are initialised in this order, so the library is up before the globals are asked for,
  // and it is destroyed after the other members.
  cstest::Library lib;
  KtShaderGlobals *g = KiShaderGetGlobals();
  std::vector<KtShader *> made;

  void SetUp() override {
    // The counts are global and outlive a test, so each test starts from an empty map.
    g_prerenders.clear();
    ASSERT_EQ(register_shader({.name = "tagged",
                               .class_id = KI_SHADER_CLASS_BACKGROUND,
                               .version = KI_VERSION_RAVD56,
                               .params = kTagged,
                               .globals = kCb,
                               .roles = {.preview = tagged_shade, .full = tagged_shade, .prerender = tagged_prerender},
                               .capabilities = kBackground}),
              0u);
  }
  void TearDown() override {
    // The last made goes first. In the sweep over sample types, the cubes are thus destroyed
    // before the four backgrounds they share.
    for (auto it = made.rbegin(); it != made.rend(); ++it) KiShaderDestroy(*it);
  }
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    // A null shader is reported but not kept, so TearDown has none to destroy. The caller still
    // gets the null back.
    if (s) made.push_back(s);
    return s;
  }
  KtShader *tagged(KtFloat tag) {
    KtShader *s = make(KI_SHADER_CLASS_BACKGROUND, "tagged");
    const _data v = ki::data_float(tag);
    EXPECT_EQ(KiShaderSetArg(s, "tag", &v), 0u);
    return s;
  }
  static _data shader(KtShader *s) {
    _data d = ki::data_ptr(s);
    // The value is made as a plain pointer and then retyped as a shader. A null shader keeps the
    // shader type too, which is how a test empties a slot.
    d.type = KI_TYPE_SHADER;
    return d;
  }
  // Hands the status back instead of checking it, since the tests expect refusals as well as
  // successes.
  static KtStatus put(KtShader *cube, const char *name, KtShader *s) {
    const _data d = shader(s);
    return KiShaderSetArg(cube, name, &d);
  }
  // The colour a sample of this type gets.
  KtFloat sample(KtShader *cube, KtInt32 type, KtStatus *status = nullptr) {
    g->sample_type = type;
    // No tag is -1, so a cube that leaves the colour alone gives -1 and cannot be mistaken for
    // black, which is 0.
    g->Cb = KtColour{-1, -1, -1};
    const KtStatus s = KiShaderExecute(cube);
    if (status) *status = s;
    EXPECT_EQ(g->Cb.r, g->Cb.b);
    return g->Cb.r;
  }
};

// The order matters: entry i goes with bit i of `present` and with the background tagged i + 1.
constexpr const char *kArgs[] = {"primary shader", "secondary shader", "reflected shader", "refracted shader"};

TEST_F(RayCube, ThePrototype) {
  KtShader *cube = make(KI_SHADER_CLASS_BACKGROUND, "ray cube");
  ASSERT_NE(cube, nullptr);
  KtShaderProto *p = KiShaderGetShaderPrototype(cube);
  EXPECT_EQ(cstest::capabilities_of(p), (std::vector<KtNat32>{6}));
  auto flags = cstest::flags_of(cube);
  EXPECT_EQ(flags, (std::vector<KtNat32>{3, 0, 4, 35, 16, 0, 0, 0, 0}));
  for (const char *global : {"Cb", "unitI", "sample_type"}) EXPECT_TRUE(KiShaderGetGlobalUse(p, global)) << global;
  KtCollection *params = cstest::collection(p, "KSD:parameters"), *histories = cstest::collection(p, "KSD:histories");
  ASSERT_NE(params, nullptr);
  ASSERT_NE(histories, nullptr);
  EXPECT_EQ(cstest::count(params), 8u);
  ASSERT_EQ(cstest::count(histories), 4u);
  // History i pairs uid 49 + i with uid 53 + i, so the four histories cover eight uids, as many as
  // there are parameters.
  const std::pair<KtNat32, KtNat32> pairs[] = {{49, 53}, {50, 54}, {51, 55}, {52, 56}};
  for (KtNat32 i = 0; i < 4; ++i) {
    auto *h = static_cast<KtCollection *>(cstest::element(histories, i));
    EXPECT_EQ(cstest::enquire(static_cast<KtParamDef *>(cstest::element(h, 0)), KI_PARAM_QUERY_UID), pairs[i].first);
    EXPECT_EQ(cstest::enquire(static_cast<KtParamDef *>(cstest::element(h, 1)), KI_PARAM_QUERY_UID), pairs[i].second);
  }
  std::vector<KtNat32> set;
  for (KtNat32 e : {1u, 2u, 3u, 4u, 5u, 6u, 11u, 13u, 14u, 15u, 18u, 19u, 20u, 21u, 22u, 23u}) {
    _data d = ki::data_none();
    // An entry counts as set only if the query succeeds and the function is not null.
    if (KiShaderGetEntry(cube, e, &d) == 0 && d.value.func) set.push_back(e);
  }
  EXPECT_EQ(set, (std::vector<KtNat32>{2, 3, 4, 11}));
  // Only backgrounds are accepted as its shaders; no shader always is.
  KtShader *colour = make(KI_SHADER_CLASS_COLOUR, "plain");
  KtShader *background = tagged(1);
  for (const char *name : kArgs) {
    EXPECT_NE(put(cube, name, colour), 0u) << name;
    EXPECT_EQ(put(cube, name, background), 0u) << name;
    EXPECT_EQ(put(cube, name, nullptr), 0u) << name;
  }
}

TEST(RayCubeDescriptor, AnAllocationFailureRegistersNothing) {
  cstest::Library lib(false);
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  cstest::expect_allocation_failures_register_nothing(lib, kss_ray_cube_background, KI_SHADER_CLASS_BACKGROUND,
                                                      "ray cube");
}

// Every sample type against every set of present shaders (primary 1, secondary 2,
// reflected 3, refracted 4; 0 is black).
TEST_F(RayCube, EachSampleTypeSeesItsShader) {
  KtShader *shaders[4] = {tagged(1), tagged(2), tagged(3), tagged(4)};
  // Each bit stands for one filled slot: 5 is binary 0101, so primary and reflected are present.
  // 16 sets by 7 sample types give 112 checks.
  for (int present = 0; present < 16; ++present) {
    // A new cube for each set, so no slot keeps a shader from the set before.
    KtShader *cube = make(KI_SHADER_CLASS_BACKGROUND, "ray cube");
    for (int i = 0; i < 4; ++i)
      if (present & (1 << i)) {
        ASSERT_EQ(put(cube, kArgs[i], shaders[i]), 0u);
      }
    ASSERT_EQ(KiShaderReset(cube), 0u);
    const bool primary = present & 1, secondary = present & 2, reflected = present & 4, refracted = present & 8;
    for (KtInt32 type = 0; type <= 6; ++type) {
      SCOPED_TRACE(::testing::Message() << "shaders " << present << ", sample type " << type);
      // The base is what the cube falls back on: the primary for types 0 and 5, the secondary for
      // the rest, black if that one is missing.
      const KtFloat base = type == 0 || type == 5 ? (primary ? 1 : 0) : (secondary ? 2 : 0);
      KtFloat want = base;
      // A reflected or refracted shader replaces the base only when present. With set 7 (no
      // refracted shader) type 2 falls back to the secondary and wants 2; with set 11 (no
      // reflected shader) type 1 wants 2 and type 2 wants 4.
      if ((type == 2 || type == 3) && refracted) want = 4;
      else if (type == 1 && reflected) want = 3;
      EXPECT_EQ(sample(cube, type), want);
    }
  }
}

TEST_F(RayCube, PrerenderPreparesEveryDistinctShaderOnce) {
  KtShader *cube = make(KI_SHADER_CLASS_BACKGROUND, "ray cube");
  KtShader *one = tagged(1), *three = tagged(3);
  ASSERT_EQ(put(cube, "primary shader", one), 0u);
  ASSERT_EQ(put(cube, "secondary shader", one), 0u);
  ASSERT_EQ(put(cube, "reflected shader", three), 0u);
  ASSERT_EQ(KiShaderReset(cube), 0u);
  EXPECT_EQ(KiShaderPrerender(cube), 0u);
  EXPECT_EQ(g_prerenders[1], 1) << "the primary is also the secondary: once";
  EXPECT_EQ(g_prerenders[3], 1) << "the reflected shader a reflected ray runs";
  // The reset leaves the cube out of date for the cached re-rendering.
  KtNat32 word = 0;
  KiShaderGetFlags(cube, 4, &word);
  // ThePrototype finds 16 in word 4 of a new cube, where bit 0x2 is clear, so the bit seen here
  // was set after creation.
  EXPECT_EQ(word & 0x2u, 0x2u);
}

}  // namespace
