// The descriptors of the turbulent colour and displacement, the glow transparency and
// the wrapped roof shingles displacement as the start-up registers them (class,
// flags of a new instance, entries, globals, capability, collections, arguments,
// uniforms, GPU texts and libraries), the derived "scale" with its history, and their
// allocation failures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki_shader_checks.h"
#include "ki_shpro.hpp"
#include "ki_shslte.hpp"
#include "po_shaders.hpp"
#include "po_test_kernel.h"

namespace {

// A row is compared whole against one registered shader, so a change in a descriptor needs the
// same change here. Class and name together form the key, since "turbulent" is registered both as
// a colour and as a displacement.
struct Registered {
  KtNat32 class_id;
  const char *name;
  std::vector<KtNat32> flags;  // of a new instance, after its load
  // The check is one-sided: a listed global must be declared, but an extra one goes unnoticed. An
  // empty list asks for the absence of "N" alone.
  std::vector<const char *> globals;
  std::vector<std::string> arguments;
  // In these rows params is the number of arguments plus the number of histories, because an older
  // definition stays in the parameters list without being an argument. The turbulent colour has 5
  // arguments and 1 history, hence 6; the glow has 7 and 1, hence 8.
  KtNat32 params, histories, uniforms;
  std::vector<std::string> libraries;  // of the GPU programs; none: no programs
  KtNat32 capability;
};

const Registered kShaders[] = {
    {KI_SHADER_CLASS_COLOUR, "turbulent", {2, 0, 4, 35, 0, 0, 0, 0x24, 0}, {"Co", "P"},
     {"scale", "colour", "detail", "amplitude", "contrast"}, 6, 1, 9, {"KSD turbulence", "KSD noise"}, 0},
    {KI_SHADER_CLASS_DISPLACEMENT, "turbulent", {0, 0, 4, 35, 16, 0, 0, 0, 0}, {},
     {"displacement amplitude", "scale", "detail", "amplitude", "contrast"}, 5, 0, 2, {}, 3},
    {KI_SHADER_CLASS_TRANSPARENCY, "glow", {3, 1, 4, 35, 0, 0, 0, 0x10046, 0}, {"P", "N", "unitI", "alpha"},
     {"centre coverage", "edge coverage", "zero angle", "edge falloff", "noise density", "detail", "scale"}, 8, 1, 16,
     {"KSD turbulence", "KSD noise"}, 2},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof shingles", {3, 0, 4, 35, 0, 0, 0, 0x6602, 0}, {"N", "s", "t"},
     {"scale", "pattern", "tile width", "tile height", "vertical offset variation", "tile thickness", "tile angle",
      "overlap area", "row offset", "grain amplitude", "grains horizontal scale", "grains vertical scale",
      "grains threshold", "side chamfer", "bottom chamfer"},
     15, 0, 13, {"KSD noise", "KSD displacement"}, 3},
};

TEST(SurfaceDescriptors, TheShadersRegisterAsTheStartUpDescribesThem) {
  potest::Kernel kernel({.interfaces = true});
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  EXPECT_FALSE(kernel.capture->has(1251));
  for (const Registered &r : kShaders) {
    SCOPED_TRACE(r.name + std::string(" ") + std::to_string(r.class_id));
    // Capability, globals and collections are read from the prototype; flags, entries, arguments
    // and GPU texts need an instance, which is why both are fetched.
    KtShaderProto *p = KiShaderPrototypeFindFromName(r.class_id, r.name);
    ASSERT_NE(p, nullptr);
    KtShader *s = KiShaderCreate(r.class_id, r.name);
    ASSERT_NE(s, nullptr);
    // Comparing with a one-element vector also fixes the count: a second capability would fail
    // even if the first one matched.
    EXPECT_EQ(kitest::capabilities_of(p), std::vector<KtNat32>{r.capability});
    EXPECT_EQ(kitest::flags_of(s), r.flags);
    EXPECT_EQ(kitest::native_entries(s), (std::vector<KtNat32>{2, 3, 4, 5, 6}));
    _data preview = ki::data_none(), full = ki::data_none();
    KiShaderGetEntry(s, KI_SHADER_ENTRY_PREVIEW, &preview);
    KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, &full);
    // Preview and full rendering must share one function, so the two pointers are compared with
    // each other and not with a named function.
    EXPECT_EQ(preview.value.func, full.value.func);
    for (const char *g : r.globals) EXPECT_TRUE(KiShaderGetGlobalUse(p, g)) << g;
    if (r.globals.empty()) {
      EXPECT_FALSE(KiShaderGetGlobalUse(p, "N")) << "the inner shaders declare their own";
    }
    // Vector equality makes the order of the arguments part of the expectation, not just their
    // names.
    EXPECT_EQ(kitest::argument_names(s), r.arguments);
    EXPECT_EQ(kitest::collection_size(p, "KSD:parameters"), r.params);
    EXPECT_EQ(kitest::collection_size(p, "KSD:histories"), r.histories);
    EXPECT_EQ(kitest::collection_size(p, "KSD:uniforms"), r.uniforms);
    for (KtNat32 kind : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
      // Starting from null lets a shader without programs pass whether the call stores null or
      // leaves the variable alone.
      const char *text = nullptr;
      KsShaderGetSource(s, kind, &text);
      char **libraries = nullptr;
      KsShaderGetRealTimeLibUse(s, kind, &libraries);
      // An empty library list stands for a shader without GPU programs, so the text must be null
      // for both languages and the library list is not looked at.
      if (r.libraries.empty()) {
        EXPECT_EQ(text, nullptr);
        continue;
      }
      EXPECT_NE(text, nullptr);
      ASSERT_NE(libraries, nullptr);
      std::vector<std::string> listed;
      // The list ends at a null pointer and has no separate count, so the assertion above must
      // stop the test before a null list is walked.
      for (char **l = libraries; *l; ++l) listed.emplace_back(*l);
      EXPECT_EQ(listed, r.libraries);
    }
    KiShaderDestroy(s);
  }
}

TEST(SurfaceDescriptors, ScaleIsTheDictionarysWithTheOlderOwnScaleInItsHistory) {
  potest::Kernel kernel({.interfaces = true});
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  KtParamDef *standard = nullptr;
  KiDataDictionaryFindDefinition(KiDataDictionaryGet(KI_STANDARD_DICTIONARY), KI_PARAM_SCALE_ID, &standard);
  ASSERT_NE(standard, nullptr);
  ASSERT_GE(kitest::enquire(standard, KI_PARAM_QUERY_VERSION), KI_VERSION_RAVD60);
  struct Older {
    KtNat32 class_id;
    const char *name;
    // The value ~0u in older_at marks a shader without an older scale, and older_uid is then
    // unused. Otherwise the older definition comes last in the list: index 5 of the colour's 6
    // parameters, index 7 of the glow's 8.
    KtNat32 scale_at, older_at, older_uid;  // positions in the parameters list; uid of the older one
  };
  for (const Older &o : {Older{KI_SHADER_CLASS_COLOUR, "turbulent", 0, 5, 50},
                         Older{KI_SHADER_CLASS_TRANSPARENCY, "glow", 6, 7, 56},
                         Older{KI_SHADER_CLASS_DISPLACEMENT, "turbulent", 1, ~0u, 0}}) {
    SCOPED_TRACE(o.name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(o.class_id, o.name);
    ASSERT_NE(p, nullptr);
    KtCollection *params = kitest::collection(p, "KSD:parameters");
    ASSERT_NE(params, nullptr);
    // Addresses are compared, so a private copy of the definition with identical contents would
    // fail.
    EXPECT_EQ(kitest::element(params, o.scale_at), standard) << "the dictionary's own definition";
    if (o.older_at == ~0u) continue;
    const auto *older = static_cast<const KtParamDef *>(kitest::element(params, o.older_at));
    EXPECT_EQ(kitest::enquire(older, KI_PARAM_QUERY_UID), o.older_uid);
    EXPECT_EQ(kitest::enquire(older, KI_PARAM_QUERY_VERSION), KI_VERSION_RAVD56);
    KtCollection *histories = kitest::collection(p, "KSD:histories");
    ASSERT_NE(histories, nullptr);
    // Index 0 is enough, as the table above expects exactly one history for both shaders that get
    // this far.
    const auto *h = static_cast<const KtParamHistory *>(kitest::element(histories, 0));
    KtParamDef *latest = nullptr, *earliest = nullptr;
    KiParameterHistoryGetLatestDef(h, &latest);
    KiParameterHistoryGetEarliestDef(h, &earliest);
    // The history must link the very objects found in the parameters list and the dictionary,
    // running from the shader's own older scale to the standard one.
    EXPECT_EQ(latest, standard);
    EXPECT_EQ(earliest, older);
  }
  // The shingles' "pattern" names its four profiles; "GLPattern" is a GPU uniform
  // without a table name.
  KtShaderProto *shingles = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof shingles");
  ASSERT_NE(shingles, nullptr);
  KtCollection *uniforms = kitest::collection(shingles, "KSD:uniforms");
  ASSERT_NE(uniforms, nullptr);
  // Index 12 is the last of the 13 uniforms the table expects, so adding or reordering uniforms
  // moves what is tested here.
  const auto *pattern = static_cast<const KtParamDef *>(kitest::element(uniforms, 12));
  // The flags are compared as a whole, so one additional bit fails. The first uniform serves as
  // contrast: it has 0x100 alone, a bit that 0x2700 also contains.
  EXPECT_EQ(kitest::enquire(pattern, KI_PARAM_QUERY_FLAGS), 0x2700u);
  EXPECT_EQ(kitest::enquire(static_cast<const KtParamDef *>(kitest::element(uniforms, 0)), KI_PARAM_QUERY_FLAGS),
            0x100u);
}

TEST(SurfaceDescriptors, AnAllocationFailureRegistersNoPrototypeOfThatName) {
  potest::Kernel kernel;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  // The arguments dictionary is set up before the four registration functions are tried, and the
  // test stops here if that fails, so a later failure is not caused by a missing dictionary.
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  kitest::expect_allocation_failures_register_nothing(*kernel.capture, kss_turbulent_colour, KI_SHADER_CLASS_COLOUR,
                                                      "turbulent");
  // The displacement follows the colour on purpose of the last check: the lookup there succeeds
  // only if the colour's prototype is registered by then and has survived the failing runs under
  // the shared name.
  kitest::expect_allocation_failures_register_nothing(*kernel.capture, kss_turbulent_displacement,
                                                      KI_SHADER_CLASS_DISPLACEMENT, "turbulent");
  kitest::expect_allocation_failures_register_nothing(*kernel.capture, kss_glow_transparency,
                                                      KI_SHADER_CLASS_TRANSPARENCY, "glow");
  kitest::expect_allocation_failures_register_nothing(*kernel.capture, kss_wrapped_roof_shingles_displ,
                                                      KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof shingles");
  EXPECT_NE(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "turbulent"), nullptr)
      << "the displacement's failures leave the colour of the same name";
}

}  // namespace
