// The controllers of the control tree: their capabilities and the lists the
// post-process and tone-map controllers gather on reset.

#include "ki_shader_frame.hpp"
#include "kishader.h"
#include "sn_entry.h"
#include "sn_test.h"

namespace {

using sntest::ShaderKernel;

class InterfacesTest : public ::testing::Test {
 protected:
  ShaderKernel kernel;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ks_sn_register_builtin_interfaces();
    ASSERT_EQ(ki::shframe::register_shader({"dot", 0x50001, 0x07060300}), 0u);
  }
  static _KtShader *make(const char *name) { return KiShaderCreate(0x8C0001, name); }
  static void set_shader(_KtShader *s, const char *arg, _KtShader *value) {
    _data v = ki::data_none();
    v.type = KI_TYPE_SHADER;
    v.value.ptr = value;
    ASSERT_EQ(KiShaderSetArg(s, arg, &v), 0u) << arg;
  }
  static KtGenericReference list_of(_KtShader *s, const char *arg) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, arg, &v), 0u);
    return static_cast<KtGenericReference>(v.value.ptr);
  }
  static std::vector<void *> items(KtGenericReference last) {
    std::vector<void *> out;
    if (!last) return out;
    KtGenericReference r = last->next;  // the oldest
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
  _KtShader *effect = KiShaderCreate(0x50001, "dot");
  ASSERT_NE(post, nullptr);
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(list_of(post, "kipostprocesslist"), nullptr);
  set_shader(post, "tertiary effect", effect);
  ASSERT_EQ(KiShaderReset(post), 0u);
  EXPECT_EQ(items(list_of(post, "kipostprocesslist")), std::vector<void *>{effect});
  set_shader(post, "tertiary effect", nullptr);
  ASSERT_EQ(KiShaderReset(post), 0u);
  EXPECT_EQ(list_of(post, "kipostprocesslist"), nullptr);

  _KtShader *tone = make("tone map controller");
  ASSERT_NE(tone, nullptr);
  set_shader(tone, "primary tone map", effect);
  set_shader(tone, "secondary tone map", effect);
  ASSERT_EQ(KiShaderReset(tone), 0u);
  KtGenericReference first = list_of(tone, "kitonelist");
  EXPECT_EQ(items(first).size(), 2u);
  ASSERT_EQ(KiShaderReset(tone), 0u);  // nothing changed: the same list
  EXPECT_EQ(list_of(tone, "kitonelist"), first);
  KiShaderDestroy(tone);  // takes its list along
  KiShaderDestroy(post);
  KiShaderDestroy(effect);
}

}  // namespace
