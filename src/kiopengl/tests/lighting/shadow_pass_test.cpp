// Frames with shadows on Mesa: the passes each technique draws in, which lights each
// pass lights, the stencil bits of the two-byte comparison, the state the material
// pass leaves, and pictures of a box's shadow on the ground.

#include <gtest/gtest.h>

#include <cstdint>

#include "frame_scene.h"
#include "ki_fault.hpp"
#include "gl_draw.h"
#include "gl_lighting.h"

using namespace kiopengl;
using namespace framescene;

namespace {

class ShadowPassFrames : public FrameScene {};

// The technique a target ends up with: masking depth comparison gives the one-byte
// ramp, register combiners offered through the seam the two-byte comparison.
struct TechniqueCase {
  const char *what;
  bool mask_shadow;
  bool combiners;
  KtInt32 technique;
};
const TechniqueCase kTechniques[] = {
    {"depth texture", false, false, kTechniqueDepthTexture},
    {"one byte", true, false, kTechniqueByte},
    {"two bytes", true, true, kTechniqueCombiners},
};

TEST_F(ShadowPassFrames, EachTechniqueDrawsAmbientLightAndMaterialPasses) {
  for (const TechniqueCase &c : kTechniques) {
    SCOPED_TRACE(c.what);
    g_masked.clear();
    if (c.mask_shadow) g_masked.push_back("GL_ARB_shadow");
    g_combiners = c.combiners;
    g_combiner_calls.clear();
    target();
    scene();
    ambient(0.2f);
    light("distant");
    KtNat32 passes = 0;
    ShadowPasses *p = begin_frame(&passes);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(shadow_state().technique, c.technique);
    EXPECT_EQ(passes, c.technique == kTechniqueCombiners ? 4u : 3u);
    ASSERT_EQ(p->shadowed_count, 1u);
    EXPECT_EQ(p->unshadowed_count, 0u) << "ambient lights are GL's global ambient";
    const _KtOpenGLCachedLight *lit = p->shadowed[0];
    DrawState &d = *draw_state();

    ASSERT_EQ(KiOpenGLSceneBeginPass(0), 0u);
    EXPECT_TRUE(d.lighting_pass);
    EXPECT_FALSE(d.additive_light);
    EXPECT_FALSE(gl_light_on(lit)) << "the mapped light waits for its own pass";
    EXPECT_EQ(lit->switched_on, 0u);
    ASSERT_EQ(KiOpenGLSceneEndPass(0), 0u);
    EXPECT_TRUE(d.additive_light);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
    EXPECT_EQ(glIsEnabled(GL_STENCIL_TEST), c.technique == kTechniqueCombiners);

    const KtNat32 last = passes - 1;
    for (KtNat32 pass = 1; pass < last; ++pass) {
      g_combiner_calls.clear();
      ASSERT_EQ(KiOpenGLSceneBeginPass(pass), 0u);
      EXPECT_TRUE(gl_light_on(lit)) << pass;
      EXPECT_EQ(lit->switched_on, 1u);
      GLint depth_func = 0;
      glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
      EXPECT_EQ(depth_func, GL_LEQUAL);
      if (c.technique == kTechniqueDepthTexture) {
        GLint mode = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, &mode);
        EXPECT_EQ(mode, GL_COMPARE_R_TO_TEXTURE_ARB);
        EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
      } else if (c.technique == kTechniqueByte) {
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_1D)) << "the ramp on unit 0";
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_Q));
      } else {
        // First the high bytes with one combiner, then the low bytes with two and the mux.
        ASSERT_FALSE(g_combiner_calls.empty());
        EXPECT_EQ(g_combiner_calls[0].name, "parameter");
        EXPECT_EQ(g_combiner_calls[0].value, pass == 1 ? 1 : 2);
        bool mux = false;
        for (const CombinerCall &call : g_combiner_calls) mux |= call.name == "alpha output" && (call.value & 2);
        EXPECT_EQ(mux, pass == 2);
        glGetError();  // Mesa has no register combiners to enable
      }
      ASSERT_EQ(KiOpenGLSceneEndPass(pass), 0u);
    }
    EXPECT_FALSE(gl_light_on(lit)) << "off after its last pass";
    EXPECT_EQ(p->current_light, 1u);

    const Settings before = vars()->settings;
    ASSERT_EQ(KiOpenGLSceneBeginPass(last), 0u);
    EXPECT_TRUE(d.material_pass);
    EXPECT_FALSE(d.lighting_pass);
    EXPECT_EQ(vars()->settings.lighting_model, 0u);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(vars()->gl_state.blending) << "materials leave the product's blending alone";
    GLint source = 0, destination = 0;
    glGetIntegerv(GL_BLEND_SRC, &source);
    glGetIntegerv(GL_BLEND_DST, &destination);
    EXPECT_EQ(source, GL_DST_COLOR);
    EXPECT_EQ(destination, GL_ZERO);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    // A material that textures unit 1 during the pass; the end takes every unit back.
    KS_glActiveTextureARB(GL_TEXTURE1_ARB);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    KS_glActiveTextureARB(GL_TEXTURE0_ARB);
    glGetError();
    ASSERT_EQ(KiOpenGLSceneEndPass(last), 0u);
    EXPECT_FALSE(d.material_pass);
    EXPECT_FALSE(d.additive_light);
    EXPECT_EQ(vars()->settings.lighting_model, before.lighting_model);
    EXPECT_EQ(vars()->settings.lighting_cache_mode, p->saved_lighting_cache_mode);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    for (KtInt32 u = 0; u < vars()->current_gl_context->texture_units; ++u) {
      KS_glActiveTextureARB(GL_TEXTURE0_ARB + static_cast<GLenum>(u));
      GLint env = 0;
      glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
      EXPECT_EQ(env, GL_MODULATE) << u;
      EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << u;
    }
    KS_glActiveTextureARB(GL_TEXTURE0_ARB);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ASSERT_EQ(KiOpenGLImageEnd(), 0u);
    next_lights();
  }
}

// A light whose "shadows" is turned off keeps its map but is lit in the ambient pass;
// a map of another technique than the context's goes, and its light is unshadowed.
TEST_F(ShadowPassFrames, LightsWithoutAUsableMapAreLitInTheAmbientPass) {
  target();
  scene();
  KtShader *quiet = light("distant", {2, 1, 4});
  KtShader *stale = light("distant", {-2, 1, 4});
  KtShader *shadowing = light("spot", {1, -1, 5});
  ASSERT_EQ(KiOpenGLLightListShadowMapCreate(lights_, KiPrimitiveListGet()), 0u);
  ASSERT_NE(map_of(quiet), nullptr);
  ASSERT_NE(map_of(stale), nullptr);
  ASSERT_NE(map_of(shadowing), nullptr);
  setarg(quiet, "shadows", ki::data_bool(0));
  map_of(stale)->technique = kTechniqueCombiners;
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  ASSERT_EQ(KiOpenGLViewSet(nullptr), 0u);
  ASSERT_EQ(KiOpenGLLightListSet(lights_), 0u);
  const KtNat32 passes = KiOpenGLSceneGetNumPasses();
  GLMultipass *m = vars()->scene_multipass;
  ASSERT_NE(m, nullptr);
  auto *p = static_cast<ShadowPasses *>(m->data);
  EXPECT_EQ(passes, 3u);
  ASSERT_EQ(p->shadowed_count, 1u);
  EXPECT_EQ(p->shadowed[0]->shader, shadowing);
  ASSERT_EQ(p->unshadowed_count, 2u);
  EXPECT_EQ(p->unshadowed[0]->shader, quiet);
  EXPECT_EQ(p->unshadowed[1]->shader, stale);
  EXPECT_EQ(map_of(stale), nullptr) << "the map of the other technique is gone";
  ASSERT_NE(map_of(quiet), nullptr);
  EXPECT_EQ(map_of(quiet)->shadows, 0) << "read again into the map";
  ASSERT_EQ(KiOpenGLSceneBeginPass(0), 0u);
  EXPECT_TRUE(gl_light_on(p->unshadowed[0]));
  EXPECT_TRUE(gl_light_on(p->unshadowed[1]));
  EXPECT_FALSE(gl_light_on(p->shadowed[0]));
  ASSERT_EQ(KiOpenGLSceneEndPass(0), 0u);
  EXPECT_FALSE(gl_light_on(p->unshadowed[0])) << "the ambient pass's lights add nothing more";
  EXPECT_FALSE(gl_light_on(p->unshadowed[1]));
  for (KtNat32 pass = 1; pass < passes; ++pass) {
    ASSERT_EQ(KiOpenGLSceneBeginPass(pass), 0u);
    ASSERT_EQ(KiOpenGLSceneEndPass(pass), 0u);
  }
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);

  // Without any usable map the frame is one ordinary pass.
  setarg(shadowing, "shadows", ki::data_bool(0));
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  ASSERT_EQ(KiOpenGLViewSet(nullptr), 0u);
  ASSERT_EQ(KiOpenGLLightListSet(lights_), 0u);
  EXPECT_EQ(KiOpenGLSceneGetNumPasses(), 1u);
  EXPECT_EQ(vars()->scene_multipass, nullptr);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  EXPECT_EQ(shadow_mp_destructor(nullptr), 0x20000012u);
}

// Each two-byte light marks its fragments in a stencil bit of its own, from the top
// bit down; the ninth light on eight bits clears the buffer and starts again at the top.
TEST_F(ShadowPassFrames, TwoByteLightsTakeStencilBitsFromTheTop) {
  g_masked = {"GL_ARB_shadow"};
  g_combiners = true;
  target();
  scene();
  // Eight lights in GL, the ninth on the processor.
  vars()->settings.software_lighting = 1;
  for (int i = 0; i < 9; ++i) light("distant", {KtFloat(i - 4), 1, 4}, true, 32);
  KtNat32 passes = 0;
  ShadowPasses *p = begin_frame(&passes);

  ASSERT_NE(p, nullptr);
  ASSERT_EQ(vars()->current_gl_context->stencil_bits, 8);
  ASSERT_EQ(p->shadowed_count, 9u);
  ASSERT_EQ(passes, 20u);
  ASSERT_EQ(KiOpenGLSceneBeginPass(0), 0u);
  ASSERT_EQ(KiOpenGLSceneEndPass(0), 0u);
  for (KtNat32 k = 0; k < 9; ++k) {
    if (k == 8) {
      // Marks left by the first eight lights.
      glStencilMask(~0u);
      glClearStencil(0x5A);
      glClear(GL_STENCIL_BUFFER_BIT);
      glClearStencil(0);
    }
    ASSERT_EQ(KiOpenGLSceneBeginPass(2 * k + 1), 0u);
    GLint ref = 0, write_mask = 0, func = 0;
    glGetIntegerv(GL_STENCIL_REF, &ref);
    glGetIntegerv(GL_STENCIL_WRITEMASK, &write_mask);
    glGetIntegerv(GL_STENCIL_FUNC, &func);
    const GLint bit = k < 8 ? 0x80 >> k : 0x80;
    EXPECT_EQ(ref, bit) << k;
    EXPECT_EQ(write_mask & 0xFF, bit) << k;
    EXPECT_EQ(func, GL_ALWAYS);
    if (k == 8) {
      GLubyte stencil = 0xFF;
      glReadPixels(3, 3, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
      EXPECT_EQ(stencil, 0) << "cleared before the top bit is used again";
    }
    ASSERT_EQ(KiOpenGLSceneEndPass(2 * k + 1), 0u);
    ASSERT_EQ(KiOpenGLSceneBeginPass(2 * k + 2), 0u);
    GLint value_mask = 0;
    glGetIntegerv(GL_STENCIL_FUNC, &func);
    glGetIntegerv(GL_STENCIL_VALUE_MASK, &value_mask);
    EXPECT_EQ(func, GL_EQUAL) << "only fragments the high bytes did not light";
    EXPECT_EQ(value_mask & 0xFF, bit);
    ASSERT_EQ(KiOpenGLSceneEndPass(2 * k + 2), 0u);
    glGetError();  // Mesa has no register combiners to enable
  }
  ASSERT_EQ(KiOpenGLSceneBeginPass(19), 0u);
  EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
  ASSERT_EQ(KiOpenGLSceneEndPass(19), 0u);
  glGetError();
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
}

// The box's shadow on the ground, drawn whole by the frame: darker there, the lit
// ground as a frame without shadows draws it.
TEST_F(ShadowPassFrames, TheBoxShadowsTheGround) {
  for (const TechniqueCase &c : {kTechniques[0], kTechniques[1]}) {
    SCOPED_TRACE(c.what);
    g_masked.clear();
    if (c.mask_shadow) g_masked.push_back("GL_ARB_shadow");
    target();
    scene();
    ambient(0.2f);
    light("distant", {2, 1, 4});
    const auto draw = [&](KtNat32 mode) {
      vars()->settings.shadow_mode = mode;
      EXPECT_EQ(KiOpenGLRender(), 0u);
      std::vector<Pixel> out;
      for (KtInt32 y = 0; y < kSide; ++y)
        for (KtInt32 x = 0; x < kSide; ++x) out.push_back(pixel(x, y));
      return out;
    };
    const std::vector<Pixel> plain = draw(0), shadowed = draw(2);
    EXPECT_EQ(shadow_state().technique, c.technique);
    const auto at = [](const std::vector<Pixel> &px, P3 p) {
      const std::array<KtInt32, 2> xy = seen_at(p);
      return px[static_cast<size_t>(xy[1] * kSide + xy[0])];
    };
    // In the shadow (the box's top casts it towards -x, -y) and seen beside the box.
    for (P3 in_shadow : {P3{-0.85f, -0.3f, 0}, P3{-0.7f, -0.6f, 0}}) {
      const Pixel lit = at(plain, in_shadow), dark = at(shadowed, in_shadow);
      for (int k = 0; k < 3; ++k) EXPECT_LT(dark[k], lit[k] - 20) << in_shadow.x << "," << in_shadow.y;
    }
    // The lit ground and the box's top are drawn as without shadows.
    for (P3 lit : {P3{2, 2, 0}, P3{-2.5f, 1.5f, 0}, P3{1.5f, -2, 0}, P3{0.2f, 0.2f, 1}}) {
      const Pixel a = at(plain, lit), b = at(shadowed, lit);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 2) << lit.x << "," << lit.y << "," << lit.z;
    }
    // Nothing is brighter with shadows than without.
    int brighter = 0;
    for (size_t i = 0; i < plain.size(); ++i)
      for (int k = 0; k < 3; ++k) brighter += shadowed[i][k] > plain[i][k] + 2;
    EXPECT_EQ(brighter, 0);
    next_lights();
  }
}

// Out of memory while the passes are made: the frame is one plain pass, never a
// table cut short.
TEST_F(ShadowPassFrames, PassesThatCannotBeMadeLeaveOnePlainPass) {
  target();
  scene();
  light("distant");
  light("spot", {1, -1, 5});
  KtNat32 passes = 0;
  ASSERT_NE(begin_frame(&passes), nullptr);
  ASSERT_EQ(passes, 4u);
  KtNat32 got = 0;
  for (std::uint64_t nth = 1; got != 4 && nth < 50; ++nth) {
    {
      ki::fault::Scope failing(ki::fault::Site::allocate, nth);
      got = KiOpenGLSceneGetNumPasses();
    }
    if (got != 4) {
      EXPECT_EQ(got, 1u) << nth;
      EXPECT_EQ(vars()->scene_multipass, nullptr) << nth;
    }
  }
  EXPECT_EQ(got, 4u);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
}

}  // namespace
