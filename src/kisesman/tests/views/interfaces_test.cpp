// The controllers of the control tree: their capabilities and the lists the
// post-process and tone-map controllers gather on reset.

#include "ki_param.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "kishader.h"
#include "sn_entry.h"
#include "sn_test.h"

namespace {

using sntest::ShaderKernel;

// Fixture for the controller tests. Each test gets a fresh kernel, the built-in controller
// interfaces and three small shaders that differ only in name and capabilities, so a controller
// that takes one and refuses another can only be judging by capability codes.
class InterfacesTest : public ::testing::Test {
 protected:
  ShaderKernel kernel;
  // A fatal failure here keeps the test body from running, so the tests can rely on the three
  // names being registered. "dot" declares no capabilities and serves as the shader to be refused.
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ks_sn_register_builtin_interfaces();
    ASSERT_EQ(ki::shframe::register_shader({"dot", 0x50001, 0x07060300}), 0u);
    ASSERT_EQ(ki::shframe::register_shader({.name = "flash", .class_id = 0x50001, .version = 0x07060300,
                                            .capabilities = kEffect}),
              0u);
    ASSERT_EQ(ki::shframe::register_shader({.name = "dim", .class_id = 0x50001, .version = 0x07060300,
                                            .capabilities = kTone}),
              0u);
  }
  // Shaders that carry what effects and tone maps carry (the controllers look at nothing else).
  static constexpr KtNat32 kEffect[] = {15, 254}, kTone[] = {11};
  static _KtShader *make(const char *name) { return KiShaderCreate(0x8C0001, name); }
  // A null value empties the argument. The assertion returns only from this helper, so a refused
  // argument marks the test failed while the caller carries on.
  static void set_shader(_KtShader *s, const char *arg, _KtShader *value) {
    _data v = ki::data_none();
    v.type = KI_TYPE_SHADER;
    v.value.ptr = value;
    ASSERT_EQ(KiShaderSetArg(s, arg, &v), 0u) << arg;
  }
  // Returns null when the controller holds no list. It uses EXPECT because gtest's ASSERT macros
  // need a function returning void.
  static KtGenericReference list_of(_KtShader *s, const char *arg) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, arg, &v), 0u);
    return static_cast<KtGenericReference>(v.value.ptr);
  }
  // The handle points at the newest node of a ring, so its next is the oldest and the result runs
  // from oldest to newest.
  static std::vector<void *> items(KtGenericReference last) {
    std::vector<void *> out;
    if (!last) return out;
    KtGenericReference r = last->next;  // the oldest
    // The test comes after the step because the walk starts on the node that ends it; a ring of
    // one node, whose next is itself, still yields its datum.
    do {
      out.push_back(r->datum);
      r = r->next;
    } while (r != last->next);
    return out;
  }
};

TEST_F(InterfacesTest, EveryControllerCarriesItsOwnCode) {
  const std::pair<const char *, KtNat32> cases[] = {{"rendering controller", 301}, {"render controller", 302},
                                                    {"GI controller", 303},        {"radiosity controller", 304},
                                                    {"tone map controller", 307},  {"post process controller", 308}};
  for (const auto &[name, own] : cases) {
    _KtShader *s = make(name);
    ASSERT_NE(s, nullptr) << name;
    // 305 and 306 belong to none of the six controllers, so they must read false throughout. For
    // "GI controller" just 16, 128 and 303 may answer true.
    for (KtNat32 code : {16u, 128u, 301u, 302u, 303u, 304u, 305u, 306u, 307u, 308u}) {
      KtBoolean has = 0;
      EXPECT_EQ(KiShaderHasCapability(s, code, &has), 0u);
      EXPECT_EQ(has != 0, code == 16 || code == 128 || code == own) << name << " " << code;
    }
    KiShaderDestroy(s);
  }
}

TEST_F(InterfacesTest, EffectsAndToneMapsAreGatheredOnReset) {
  _KtShader *post = make("post process controller");
  _KtShader *effect = KiShaderCreate(0x50001, "flash");
  _KtShader *dim = KiShaderCreate(0x50001, "dim");
  ASSERT_NE(post, nullptr);
  ASSERT_NE(effect, nullptr);
  ASSERT_NE(dim, nullptr);
  EXPECT_EQ(list_of(post, "kipostprocesslist"), nullptr);
  set_shader(post, "tertiary effect", effect);
  ASSERT_EQ(KiShaderReset(post), 0u);
  // One argument is filled and exactly one datum is expected, so arguments left unset must not add
  // null entries.
  EXPECT_EQ(items(list_of(post, "kipostprocesslist")), std::vector<void *>{effect});
  set_shader(post, "tertiary effect", nullptr);
  ASSERT_EQ(KiShaderReset(post), 0u);
  // With its last effect gone, the list goes back to null rather than staying a ring of old
  // entries.
  EXPECT_EQ(list_of(post, "kipostprocesslist"), nullptr);

  _KtShader *tone = make("tone map controller");
  ASSERT_NE(tone, nullptr);
  // The same shader in two arguments counts twice, since gathering does not merge duplicates: two
  // entries are expected below.
  set_shader(tone, "primary tone map", dim);
  set_shader(tone, "secondary tone map", dim);
  ASSERT_EQ(KiShaderReset(tone), 0u);
  KtGenericReference first = list_of(tone, "kitonelist");
  EXPECT_EQ(items(first).size(), 2u);
  ASSERT_EQ(KiShaderReset(tone), 0u);  // nothing changed: the same list
  // Compares the handle itself, so a rebuilt list with equal contents at another address would
  // fail.
  EXPECT_EQ(list_of(tone, "kitonelist"), first);
  KiShaderDestroy(tone);  // takes its list along
  KiShaderDestroy(post);
  KiShaderDestroy(effect);
  // Destroyed after the tone map controller, whose two arguments still name it until then.
  KiShaderDestroy(dim);
}

// Each argument of a controller takes only what carries the capabilities it lists, so
// that an entity attached to a controller finds the one argument meant for it.
TEST_F(InterfacesTest, ControllerArgumentsTakeOnlyWhatCarriesTheirCapabilities) {
  struct Case {
    const char *controller, *argument, *fits, *does_not;
  };
  // In the last row the misfit is a second instance of the owner's own kind, so being a GI
  // controller does not qualify for a GI controller's argument.
  const Case cases[] = {{"rendering controller", "render control", "render controller", "GI controller"},
                        {"rendering controller", "GI control", "GI controller", "render controller"},
                        {"rendering controller", "tone map control", "tone map controller", "GI controller"},
                        {"rendering controller", "post process control", "post process controller", "GI controller"},
                        {"GI controller", "radiosity control", "radiosity controller", "GI controller"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.controller) + " / " + c.argument);
    _KtShader *owner = make(c.controller), *fits = make(c.fits), *other = make(c.does_not);
    ASSERT_TRUE(owner && fits && other);
    _data v = ki::data_none();
    v.type = KI_TYPE_INTERFACE;
    v.value.ptr = other;
    // The misfit is tried while the argument is still empty, so the refusal cannot come from an
    // earlier value.
    EXPECT_TRUE(KI_FAILED(KiShaderSetArg(owner, c.argument, &v)));
    v.value.ptr = fits;
    EXPECT_EQ(KiShaderSetArg(owner, c.argument, &v), 0u);
    // Emptying must succeed although null carries no capabilities, and it detaches the fitting
    // controller before the shaders are destroyed.
    v.value.ptr = nullptr;
    EXPECT_EQ(KiShaderSetArg(owner, c.argument, &v), 0u) << "an empty argument";
    for (_KtShader *s : {owner, fits, other}) KiShaderDestroy(s);
  }
  // The tone-map and post-process controllers take tones and effects.
  _KtShader *tone = make("tone map controller"), *dot = KiShaderCreate(0x50001, "dot");
  _data v = ki::data_none();
  v.type = KI_TYPE_SHADER;
  v.value.ptr = dot;
  // "dim", which carries 11, is accepted by this same argument in the gathering test; "dot"
  // differs in lacking it.
  EXPECT_TRUE(KI_FAILED(KiShaderSetArg(tone, "primary tone map", &v)));
  KiShaderDestroy(tone);
  KiShaderDestroy(dot);
}

// The render arguments of the render and radiosity controllers take any render
// method (16, 117) and offer first those of their kind (243, 244, 245).
TEST_F(InterfacesTest, RenderArgumentsHintAtTheirKindOfRender) {
  const struct {
    const char *controller, *argument;
    KtNat32 code;
  } rows[] = {{"render controller", "standard render", 243},
              {"render controller", "auto render", 244},
              {"render controller", "active render", 245},
              {"radiosity controller", "progress render", 244}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.argument);
    // The constraints are read from the prototype's argument definition, so no controller is
    // created.
    KtShaderProto *p = KiShaderPrototypeFindFromName(0x8C0001, row.controller);
    ASSERT_NE(p, nullptr);
    const KtParamDef *def = KiShaderArgFindFromName(p, row.argument);
    ASSERT_NE(def, nullptr);
    // Reads the capability codes of one constraint, the range or the hint. A failed enquiry or an
    // absent constraint gives an empty vector, which then shows up as a mismatch in the
    // comparisons below.
    auto codes = [&](KtNat32 key) {
      _data c = ki::data_none(), count = ki::data_none(), values = ki::data_none();
      std::vector<KtNat32> out;
      if (KiParameterEnquire(def, key, &c) || !c.value.ptr) return out;
      const auto *constraint = static_cast<const KtParamConstraint *>(c.value.ptr);
      KiParamConstraintEnquire(constraint, KI_CONSTRAINT_QUERY_COUNT, &count);
      KiParamConstraintEnquire(constraint, KI_CONSTRAINT_QUERY_VALUES, &values);
      const auto *v = static_cast<const KtNat32 *>(values.value.ptr);
      out.assign(v, v + count.value.nat32);
      return out;
    };
    EXPECT_EQ(codes(KI_PARAM_QUERY_RANGE), (std::vector<KtNat32>{16, 117}));
    // The hint repeats the range and adds the row's code, so "active render" expects 16, 117, 245.
    // Vector equality checks the order as well.
    EXPECT_EQ(codes(KI_PARAM_QUERY_HINT), (std::vector<KtNat32>{16, 117, row.code}));
  }
}

}  // namespace
