// Flattening materials and lights into programs: which shaders become parts, with
// which indices, and which lights every program shares.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl_program.h"
#include "gl_test.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_shader_frame.hpp"
#include "kimemman.h"

namespace {

using namespace kiopengl;

// Parses materials and lights into a GLSL program and checks which parts come out, how they are
// numbered and which arrays programs share. The fixture gives each of its tests an empty material
// and a freshly initialised program: `use` puts shaders into the material, `make` creates loose
// ones, and the parse functions turn both into parts that point back at those shaders. Options,
// hooks and program lights live in the module rather than in the fixture, so a test that sets them
// puts them back before it ends.
class Flattening : public ::testing::Test {
 protected:
  void SetUp() override {
    material_ = KiMaterialCreate();
    ASSERT_NE(material_, nullptr);
    program_ = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
    ASSERT_NE(program_, nullptr);
    ASSERT_EQ(gl_program_initialise(program_), 0u);
    program_->language = kLanguageGLSL;
  }
  void TearDown() override {
    // The program goes first: its parts and shadow matrices hold plain pointers to shaders that
    // the next two lines destroy.
    KsOpenGLProgramDestroy(program_, 0);
    KiMaterialDestroy(material_);
    for (KtShader *s : shaders_) KiShaderDestroy(s);
  }
  // A shader that cannot be created is returned as null and not recorded, so TearDown only
  // destroys real ones.
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    if (s) shaders_.push_back(s);
    return s;
  }
  // The assertion returns from this helper only; the calling test carries on after a failure.
  void use(KtNat32 class_id, const char *name) {
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, class_id, name), 0u) << name;
  }
  // Declared first, so it is constructed before the other members and destroyed after them;
  // TearDown has already run by then.
  gltest::SceneKernel kernel_;
  KtMaterial *material_ = nullptr;
  GLProgram *program_ = nullptr;
  std::vector<KtShader *> shaders_;
};

TEST_F(Flattening, TransparenciesOfOnePrototypeGetDistinctIndices) {
  use(KI_SHADER_CLASS_COLOUR, "plain");
  use(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  use(KI_SHADER_CLASS_TRANSPARENCY, "plain");
  KtShader *extra = make(KI_SHADER_CLASS_TRANSPARENCY, "plain");
  KtShader *selector = make(KI_SHADER_CLASS_TRANSPARENCY, "plain");
  // All three transparencies share the prototype "plain", so only the index keeps their uniforms
  // apart: the material's own takes 0, the extra one 1, the selector 2. The colour "plain" is of
  // another class and does not shift the count.
  ASSERT_EQ(KsOpenGLProgramParseMaterial(material_, extra, selector, nullptr, program_), 0u);
  const GLProgramInfo *f = program_->fragment;
  ASSERT_NE(f->transparency, nullptr);
  ASSERT_NE(f->extra_transparency, nullptr);
  ASSERT_NE(f->selector, nullptr);
  EXPECT_EQ(f->transparency->index, 0u);
  EXPECT_EQ(f->extra_transparency->index, 1u);
  EXPECT_EQ(f->selector->index, 2u);
  EXPECT_STREQ(f->colour->name, "PlainColour");
  EXPECT_STREQ(f->reflectance->name, "PlasticReflect");
  if (f->extra_transparency->attribute_count && f->transparency->attribute_count) {
    EXPECT_STRNE(f->extra_transparency->attributes[0].name, f->transparency->attributes[0].name);
  }
  // Compared with the whole mask, as a plain truth test would pass with just one of its bits set.
  EXPECT_EQ(f->features & kFeaturesParsed, kFeaturesParsed);
  EXPECT_TRUE(f->features & 0x40) << "the text of a transparency part uses Alpha";
  EXPECT_EQ(program_->vertex->shadow_matrices, nullptr);
}

KtNat32 g_bakes = 0;
// Counts its calls and hands back no image, so a nonzero g_bakes shows that the parse tried to
// bake.
KtStatus recording_hook(KtShader *, KtNat32, KtNat32, ProgramWrappedParameters *, KtImage **image) {
  ++g_bakes;
  *image = nullptr;
  return 0x20000012;
}

TEST_F(Flattening, WrappedImagesKeepTheirProgramTextUnderTheBakingOption) {
  vars()->settings.program_options = 0x1;
  // The cast hides the signature from the compiler, so recording_hook has to be kept in step with
  // the hook's parameters by hand.
  vars()->hooks.texture_image = reinterpret_cast<KtFunc>(recording_hook);
  for (const char *name : {"wrapped filtered image", "wrapped image"}) {
    SCOPED_TRACE(name);
    g_bakes = 0;
    use(KI_SHADER_CLASS_COLOUR, name);
    // `use` has just replaced the material's colour shader, so the pointer is fetched anew on each
    // pass. It belongs to the material and stays out of shaders_.
    KtShader *own = KiMaterialGetShader(material_, KI_SHADER_CLASS_COLOUR);
    const char *text = nullptr;
    KsShaderGetSource(own, KI_SHADER_CODE_OPENGL2_SHADER, &text);
    ASSERT_NE(text, nullptr);
    KsOpenGLProgramParseMaterial(material_, nullptr, nullptr, nullptr, program_);
    ASSERT_NE(program_->fragment->colour, nullptr);
    EXPECT_EQ(program_->fragment->colour->shader, own);
    EXPECT_EQ(program_->fragment->generated[0], nullptr);
    EXPECT_EQ(g_bakes, 0u);
    // No OpenGL context is current here, so a sampler's texture cannot be made.
    const GLProgramShader *part = program_->fragment->colour;
    for (KtNat32 i = 0; i < part->attribute_count; ++i) {
      if (part->attributes[i].flags & kAttrTexture) {
        EXPECT_EQ(part->attributes[i].value.value.ptr, nullptr);
      }
    }
    // The second name starts from an empty program, and the old one is gone before `use` replaces
    // the shader its colour part points to. The last one built is left to TearDown.
    KsOpenGLProgramDestroy(program_, 0);
    program_ = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
    ASSERT_EQ(gl_program_initialise(program_), 0u);
    program_->language = kLanguageGLSL;
  }
  vars()->hooks.texture_image = nullptr;
  vars()->settings.program_options = 0;
}

// A colour to bake needs a shader that shows the picture; "gl wrapped image" is not
// registered here, so the material's own shader is parsed and nothing is baked.
TEST_F(Flattening, AColourIsBakedOnlyIntoAShaderThatShowsThePicture) {
  ASSERT_EQ(KiShaderCreate(KI_SHADER_CLASS_COLOUR, "gl wrapped image"), nullptr);
  static constexpr auto kText = ki::shframe::hex("Co = vec3(1.0, 0.0, 0.0);");
  // Registration has to come before `use`, which finds the prototype by this name.
  ASSERT_EQ(ki::shframe::register_shader({.name = "test textured colour", .class_id = KI_SHADER_CLASS_COLOUR,
                                          .version = KI_VERSION_RAVD56, .flags = {1, 0, 3, 35, 0, 0, 0, 0, 0},
                                          .cg = "", .glsl = kText.c_str()}),
            0u);
  vars()->settings.program_options = 0x1;
  vars()->hooks.texture_image = reinterpret_cast<KtFunc>(recording_hook);
  g_bakes = 0;
  use(KI_SHADER_CLASS_COLOUR, "test textured colour");
  KtShader *own = KiMaterialGetShader(material_, KI_SHADER_CLASS_COLOUR);
  EXPECT_EQ(KsOpenGLProgramParseMaterial(material_, nullptr, nullptr, nullptr, program_), 0u);
  ASSERT_NE(program_->fragment->colour, nullptr);
  EXPECT_EQ(program_->fragment->colour->shader, own);
  EXPECT_EQ(program_->fragment->generated[0], nullptr);
  EXPECT_EQ(g_bakes, 0u) << "nothing is baked for a picture no shader could show";
  vars()->hooks.texture_image = nullptr;
  vars()->settings.program_options = 0;
}

TEST_F(Flattening, AnotherLanguageParsesNothing) {
  use(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  program_->language = 3;
  EXPECT_EQ(KsOpenGLProgramParseMaterial(material_, nullptr, nullptr, nullptr, program_), 2u);
  EXPECT_EQ(program_->fragment->reflectance, nullptr);
  // The material is recorded even though the language is refused and no part is made.
  EXPECT_EQ(program_->material, material_);
}

TEST_F(Flattening, AtMostSixLightsAndThreeShadowCastersBecomeProgramLights) {
  // Four distant and three point lights: the fourth distant one is passed over and all three point
  // lights are kept. Simply taking the first six would give four and two.
  const char *order[] = {"distant", "distant", "distant", "distant", "point", "point", "point"};
  KtShaderReference list = nullptr;
  std::vector<KtShader *> lights;
  for (const char *name : order) {
    lights.push_back(make(KI_SHADER_CLASS_LIGHT, name));
    ASSERT_NE(lights.back(), nullptr);
    list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(lights.back()));
  }
  KtShaderReference kept = nullptr;
  KtNat32 shadows = 0;
  // The two counts returned here give the lengths of the arrays parsed below.
  const KtNat32 count = ks_gl_how_many_prog_lights(list, &kept, &shadows);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(shadows, 3u);
  GLProgramShader **parts = nullptr;
  GLProgramAttribute *matrices = nullptr;
  KtBitfield flags = 0;
  ASSERT_EQ(KsOpenGLProgramParseLights(kept, &parts, count, &matrices, shadows, &flags), 0u);
  ASSERT_NE(parts, nullptr);
  // Indices count per prototype, so the point lights start again at 0.
  const std::vector<std::pair<std::string, KtNat32>> expected = {
      {"DistantLight", 0}, {"DistantLight", 1}, {"DistantLight", 2}, {"PointLight", 0}, {"PointLight", 1},
      {"PointLight", 2}};
  for (KtNat32 i = 0; i < count; ++i) {
    ASSERT_NE(parts[i], nullptr) << i;
    EXPECT_EQ(parts[i]->name, expected[i].first) << i;
    EXPECT_EQ(parts[i]->index, expected[i].second) << i;
  }
  ASSERT_NE(matrices, nullptr);
  for (KtNat32 i = 0; i < shadows; ++i) {
    EXPECT_EQ(std::string(matrices[i].name), "DistantLight" + std::to_string(i) + "ShadowMatrix");
    EXPECT_EQ(matrices[i].kind, kGlobalShadowMatrix);
    EXPECT_EQ(matrices[i].flags, 0x1600u);
    EXPECT_EQ(matrices[i].value_type, static_cast<KtType>(KI_TYPE_FLOAT_ARRAY));
    // The value is the light's shader itself, not matrix numbers. lights[i] matches because the
    // three casters are the first three in the list.
    EXPECT_EQ(matrices[i].value.value.ptr, lights[i]);
  }
  EXPECT_EQ(ks_gl_prog_light_supported(make(KI_SHADER_CLASS_LIGHT, "ambient")), 0);
  // The module keeps them and programs of lit materials take them.
  ProgramLights &module = program_lights();
  // `module` is a reference, so this fills the module's own record; releasing the arrays is then
  // left to destroy_program_lights.
  module = ProgramLights{parts, count, matrices, shadows, flags, 0};
  use(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  ASSERT_EQ(KsOpenGLProgramParseMaterial(material_, nullptr, nullptr, nullptr, program_), 0u);
  if (program_->fragment->features & kFeatureLights) {
    // The same address, not an equal copy: the program borrows these arrays and still points to
    // them when TearDown destroys it, after the module has let them go.
    EXPECT_EQ(program_->fragment->lights, parts);
    EXPECT_EQ(program_->vertex->shadow_matrices, matrices);
  }
  EXPECT_EQ(destroy_program_lights(), 0u);
  KiShaderReferenceDestroy(kept, 0);
  KiShaderReferenceDestroy(list, 0);
  // A non-null start value proves that an empty list makes the call write null.
  KtShaderReference none = reinterpret_cast<KtShaderReference>(1);
  EXPECT_EQ(ks_gl_how_many_prog_lights(nullptr, &none, &shadows), 0u);
  EXPECT_EQ(none, nullptr);
}

TEST(ProgramSizes, PowersOfTwoAreHeldToTheLimit) {
  // Sizes round up to a power of two, at least 2, then stay within the limit: 3 gives 4, and 129
  // would give 256 but is held to 128. A limit that is no power of two is itself rounded down, so
  // 100 under 100 gives 64.
  const struct {
    KtNat32 size, limit, expected;
  } cases[] = {{0, 128, 2}, {2, 128, 2}, {3, 128, 4}, {128, 128, 128}, {129, 128, 128}, {300, 256, 256}, {100, 100, 64}};
  for (const auto &c : cases) EXPECT_EQ(program_pow2(c.size, c.limit), c.expected) << c.size << " " << c.limit;
}

}  // namespace
