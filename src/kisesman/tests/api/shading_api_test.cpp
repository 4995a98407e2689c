// The public calls that make shading entities: which entity a shader makes, the
// checks against class and capability, and the preset materials.

#include "ki_material.h"
#include "ki_shading.h"
#include "kishaddb.h"
#include "kiview.h"
#include "shading/sn_ctlif.h"
#include "shading/sn_shent.h"
#include "shading_test.h"

namespace {

using namespace sntest;
using namespace ki::shframe;

// Hands shaders to the public creators, as handles or as small table indices cast to pointers, and
// checks the type number of the resulting entity. The fixture loads message texts first, because a
// preset material created without a name takes its name from them. The preset test also registers
// its own plastic shader beforehand, so that the preset has something to be built from and its
// arguments can be read back.
constexpr KtNat32 kPlasticCapabilities[] = {2};
// Every factor defaults to 1, so a different value read back from a material must have been set by
// the preset.
constexpr Param kPlasticParams[] = {
    {.name = "ambient factor", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(1), .version = 0x07060300u, .uid = 49},
    {.name = "diffuse factor", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(1), .version = 0x07060300u, .uid = 50},
    {.name = "specular factor", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(1), .version = 0x07060300u, .uid = 51},
    {.name = "roughness", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(1), .version = 0x07060300u, .uid = 52},
    {.name = "specular colour", .type = KI_TYPE_COLOUR, .flags = 0x1, .def = rgb(0, 0, 0), .version = 0x07060300u,
     .uid = 53},
};

class ShadingApiTest : public ShadingTest {
 protected:
  Folder folder;
  // The base fixture is set up before the messages are loaded. Preset 2 later shows up under text
  // 901, "Plastic".
  void SetUp() override {
    ShadingTest::SetUp();
    ASSERT_EQ(load_messages(folder, "nonewline\n900 Matte\n901 Plastic\n906 Constant\n"), 0u);
  }
  // The result is a number in pointer form and must not be dereferenced.
  static void *index(uintptr_t i) { return reinterpret_cast<void *>(i); }
};

TEST_F(ShadingApiTest, EachShaderMakesTheEntityOfItsClass) {
  const struct {
    const char *label;
    void *shader;
    KtNat32 type;  // 0: no entity
  } cases[] = {
      {"reflectance handle", KiShaderCreate(0x50002, "constant"), 4},
      {"colour index", index(20), 4},
      {"light index", index(5000), 0},
      {"background handle", KiShaderCreate(0x50007, "none"), 19},
      {"foreground handle", KiShaderCreate(0x50006, "none"), 18},
      {"style interface", KiShaderCreate(0x8C0001, "test style"), 17},
      {"material interface", KiShaderCreate(0x8C0001, "material"), 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // All handles in the table were created when the array was initialised, before the first
    // round, and each is used once.
    _KtEntity *e = KiEntityCreateShader("made", c.shader);
    if (!c.type) {
      // The refused row passes an index, so no shader handle is left over to release.
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(sn_type_of(e), c.type);
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
}

// A tone shader or an environment interface given to the any-class creator makes the
// entity its class (or its interface class) calls for, not nothing.
TEST_F(ShadingApiTest, ToneShadersAndEnvironmentInterfacesMakeTheirEntities) {
  // Both parts are started before any shader of theirs is created, and stopped in reverse order
  // once every entity made from them has been destroyed.
  ASSERT_EQ(ks_sn_tone_initialise(), 0u);
  ASSERT_EQ(ks_sn_envmp_initialise(), 0u);
  const struct {
    const char *label;
    KtNat32 class_code;
    const char *shader;
    KtNat32 type;
  } cases[] = {
      {"tone shader", 0x5000C, "scale", 27},
      {"environment interface", 0x8C0001, "fixed cube map", 14},
      {"another environment", 0x8C0001, "sphere map", 14},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    _KtShader *s = KiShaderCreate(c.class_code, c.shader);
    ASSERT_NE(s, nullptr);
    _KtEntity *e = KiEntityCreateShader("made", s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(sn_type_of(e), c.type);
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
  ks_sn_envmp_terminate();
  ks_sn_tone_terminate();
}

TEST_F(ShadingApiTest, MembersCheckClassAndCapability) {
  _KtShader *style = KiShaderCreate(0x8C0001, "test style");
  _KtShader *background = KiShaderCreate(0x50007, "none");
  // A refusal leaves the handle usable: the same background makes an entity below, and the style
  // refused as a view goes on to make a render style.
  EXPECT_EQ(KiEntityCreateForeground("f", background), nullptr) << "a background is no foreground";
  EXPECT_EQ(KiEntityCreateView("v", style), nullptr) << "no view capability";
  _KtEntity *bg = KiEntityCreateBackground("b", background);
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(sn_type_of(bg), 19u);
  _KtEntity *s = KiEntityCreateRenderStyle("s", style);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sn_type_of(s), 17u);
  EXPECT_EQ(KiEntityCreateRenderStyle("s", nullptr), nullptr);
  _KtEntity *view = KiEntityCreateView("v", KiShaderCreate(0x8C0001, "pinhole view"));
  ASSERT_NE(view, nullptr) << "a view interface makes a view config";
  EXPECT_EQ(sn_type_of(view), 23u);
  // Only the entities are destroyed, not the shaders, which went to them on creation.
  for (_KtEntity *e : {bg, s, view}) EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(ShadingApiTest, PresetMaterialsAreNamedByTheirMessage) {
  // Must come before the preset is asked for, since a preset whose shaders are missing makes no
  // material.
  ASSERT_EQ(register_shader({.name = "plastic", .class_id = 0x50002, .version = 0x07060300u,
                             .params = kPlasticParams, .capabilities = kPlasticCapabilities}),
            0u);
  _KtEntity *m = KiEntityCreateMaterial(nullptr, index(2));
  ASSERT_NE(m, nullptr);
  char name[3072];
  ASSERT_EQ(ks_sn_entity_get_name(m, name), 0u);
  EXPECT_STREQ(name, "Plastic");
  // The entity only wraps the material; its reflectance shader is reached through this variable
  // and then by shader class.
  auto *material = static_cast<KtMaterial *>(get(m, 0x42).value.ptr);
  _KtShader *reflectance = KiMaterialGetShader(material, 0x50002);
  ASSERT_NE(reflectance, nullptr);
  EXPECT_STREQ(ks_sn_shader_get_type(reflectance, nullptr), "plastic");
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(reflectance, "diffuse factor", &v), 0u);
  // The registered default is 1, so 0.85 shows that the preset's own value reached the shader.
  EXPECT_FLOAT_EQ(v.value.flt, 0.85f);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
  // A name given wins; a preset whose shaders are missing makes nothing.
  _KtEntity *named = KiEntityCreateMaterial("mine", index(7));
  ASSERT_NE(named, nullptr);
  ASSERT_EQ(ks_sn_entity_get_name(named, name), 0u);
  EXPECT_STREQ(name, "mine");
  EXPECT_EQ(KiEntityDestroy(named), 0u);
  // With no name and no entity there is nothing to destroy, unlike the two presets above.
  EXPECT_EQ(KiEntityCreateMaterial(nullptr, index(3)), nullptr) << "no mirror shader here";
  // Kind 0: a copy of the default material.
  _KtEntity *plain = KiEntityCreateMaterial("plain", nullptr);
  // A null shader is valid for a material, whereas KiEntityCreateRenderStyle refuses it.
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(KiEntityDestroy(plain), 0u);
}

}  // namespace
