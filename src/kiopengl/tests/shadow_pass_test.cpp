// Frames with shadows on Mesa: the passes each technique draws in, which lights each
// pass lights, the stencil bits of the two-byte comparison, the state the material
// pass leaves, and pictures of a box's shadow on the ground.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_lighting.h"
#include "gl_shadow.h"
#include "gl_shadow_pass.h"
#include "gl_test.h"
#include "ki_geom_entities.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kigeops.h"
#include "kipoly.h"

using namespace kiopengl;

namespace {

struct P3 {
  KtFloat x, y, z;
};
using Pixel = std::array<int, 3>;

_data point(KtFloat x, KtFloat y, KtFloat z) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = KtPoint{x, y, z};
  return d;
}
KtStatus setarg(KtShader *s, const char *name, _data v) { return KiShaderSetArg(s, name, &v); }

// The extension seam: the machine's answers less the masked names; with `g_combiners`
// register combiners are offered through recording stand-ins.
std::vector<std::string> g_masked;
bool g_combiners = false;
struct CombinerCall {
  std::string name;
  GLenum first;
  GLint value;
};
std::vector<CombinerCall> g_combiner_calls;

void APIENTRY fake_parameteri(GLenum pname, GLint param) {
  g_combiner_calls.push_back({"parameter", pname, param});
}
void APIENTRY fake_output(GLenum stage, GLenum portion, GLenum, GLenum, GLenum sum, GLenum, GLenum, GLboolean,
                          GLboolean, GLboolean mux) {
  g_combiner_calls.push_back({portion == GL_ALPHA ? "alpha output" : "rgb output", stage,
                              static_cast<GLint>(sum == GL_SPARE0_NV) | (mux ? 2 : 0)});
}
void APIENTRY fake_input(GLenum stage, GLenum, GLenum, GLenum, GLenum, GLenum) {
  g_combiner_calls.push_back({"input", stage, 0});
}
void APIENTRY fake_final(GLenum variable, GLenum, GLenum, GLenum) {
  g_combiner_calls.push_back({"final", variable, 0});
}
void APIENTRY fake_other() {}

KtStatus seam_query(const char *name) {
  for (const std::string &m : g_masked)
    if (m == name) return KI_OGLDRV_NOT_FOUND;
  if (g_combiners && !std::strcmp(name, "GL_NV_register_combiners")) return 0;
  return KiOGLDrvExtensionQuery(name);
}
KtStatus seam_function(const char *name, void **function) {
  const std::string n = name;
  if (!g_combiners || n.find("Combiner") == std::string::npos || n.substr(n.size() - 2) != "NV")
    return KiOGLDrvExtensionGetFunction(name, function);
  if (n == "glCombinerParameteriNV")
    *function = reinterpret_cast<void *>(fake_parameteri);
  else if (n == "glCombinerOutputNV")
    *function = reinterpret_cast<void *>(fake_output);
  else if (n == "glCombinerInputNV")
    *function = reinterpret_cast<void *>(fake_input);
  else if (n == "glFinalCombinerInputNV")
    *function = reinterpret_cast<void *>(fake_final);
  else
    *function = reinterpret_cast<void *>(fake_other);
  return 0;
}

void install_mesh_modules() {
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryGeometryOperators);
}

constexpr KtInt32 kSide = 128;

class ShadowPassFrames : public ::testing::Test {
 protected:
  ShadowPassFrames() : kernel_(install_mesh_modules) {}
  void SetUp() override {
    OD_NEED_EGL();
    ASSERT_EQ(kernel_.start_status, 0u);
    g_masked.clear();
    g_combiners = false;
    g_combiner_calls.clear();
    _data share = ki::data_bool(0), mode = ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT);
    KiControlSet(KI_CTL_OGLDRV_MODE, &mode);
    // Each target its own context, so that its extension table sees the seam afresh.
    KiControlSet(KI_CTL_OGLDRV_SHARE, &share);
    ASSERT_EQ(KiOpenGLInitialise(), 0u);
    vars()->settings.shadow_mode = 2;
    const KtPoint from{0, 0, 10}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, 2, 60.0), 0u);
  }
  void TearDown() override {
    KiLightListSet(nullptr);
    KiPrimitiveListSet(nullptr);
    ks_gl_set_extension_driver(nullptr, nullptr);
    next_lights();
    for (KtShaderReference l : spent_)
      if (l) KiShaderReferenceDestroy(l, 1);
    for (_pref *l : lists_) KiPrimitiveReferenceDestroy(l, false);
    for (KtPrim *p : prims_) KiPrimitiveDestroy(p);
    for (KtImage *i : targets_) {
      KiOGLDrvImageTerminate(i);
      KiImageDestroy(i);
    }
  }
  // The drawing target, made after the seam is set so that its context reads it.
  void target() {
    ks_gl_set_extension_driver(seam_query, seam_function);
    KtImage *i = KiImageCreate();
    i->width = i->height = kSide;
    ASSERT_EQ(KiOGLDrvImageInitialise(i, nullptr), 0u);
    ASSERT_EQ(KiOGLDrvImageSetCurrent(i), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, kSide, kSide, 1.0), 0u);
    targets_.push_back(i);
    image_ = i;
  }
  KtPrim *quad(std::initializer_list<P3> corners) {
    const std::vector<P3> points(corners), up(4, P3{0, 0, 1});
    const KtNat32 count = 4, indices[4] = {0, 1, 2, 3};
    KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
    _data values[2] = {ki::data_ptr(points.data()), ki::data_ptr(up.data())};
    KtPrim *p = KiPrimitiveCreateMesh(1, nullptr, &count, indices, 2, codes, values);
    EXPECT_NE(p, nullptr);
    if (p) {
      prims_.push_back(p);
      KiPrimitiveSetShadowCast(p, true);
    }
    return p;
  }
  // The ground, 8 x 8 at height 0, and the top of a box 1 x 1 at height 1.
  void scene() {
    KtPrim *ground = quad({{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}});
    KtPrim *box = quad({{-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0.5f, 0.5f, 1}, {-0.5f, 0.5f, 1}});
    _pref *list = nullptr;
    for (KtPrim *p : {ground, box}) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
    lists_.push_back(list);
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  }
  KtShader *light(const char *kind, P3 from = {2, 1, 4}, bool shadows = true, KtInt32 resolution = 128) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, kind);
    EXPECT_NE(s, nullptr) << kind;
    if (!s) return nullptr;
    setarg(s, "location", point(from.x, from.y, from.z));
    setarg(s, "to", point(0, 0, 0));
    setarg(s, "shadow resolution", ki::data_int32(resolution));
    setarg(s, "shadows", ki::data_bool(shadows));
    lights_ = KiShaderReferenceAppend(lights_, KiShaderReferenceCreate(s));
    KiLightListSet(lights_);
    return s;
  }
  KtShader *ambient(KtFloat intensity) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
    setarg(s, "intensity", ki::data_float(intensity));
    lights_ = KiShaderReferenceAppend(lights_, KiShaderReferenceCreate(s));
    KiLightListSet(lights_);
    return s;
  }
  // A new list for the next case; the old lights live on to the end, so that no new
  // light takes the address of one that has a map.
  void next_lights() {
    spent_.push_back(lights_);
    lights_ = nullptr;
  }
  ShadowMap *map_of(KtShader *s) {
    ShadowLight *l = shadow_light(s, false);
    return l ? l->map : nullptr;
  }
  // An image with the view and lights set and the frame's passes made; the caller
  // draws them and ends the image.
  ShadowPasses *begin_frame(KtNat32 *passes) {
    KiOpenGLLightListShadowMapCreate(lights_, KiPrimitiveListGet());  // 0x100 for an ambient light
    EXPECT_EQ(KiOpenGLImageBegin(), 0u);
    EXPECT_EQ(KiOpenGLViewSet(nullptr), 0u);
    EXPECT_EQ(KiOpenGLLightListSet(lights_), 0u);
    *passes = KiOpenGLSceneGetNumPasses();
    GLMultipass *m = vars()->scene_multipass;
    return m ? static_cast<ShadowPasses *>(m->data) : nullptr;
  }
  static bool gl_light_on(const _KtOpenGLCachedLight *l) {
    return l->has_gl_light && glIsEnabled(GL_LIGHT0 + static_cast<GLenum>(l->gl_light));
  }
  Pixel pixel(KtInt32 x, KtInt32 y) const {
    const auto *p = static_cast<const unsigned char *>(image_->data) + y * image_->row_offset + x * 3;
    return {p[0], p[1], p[2]};
  }
  // Where a world point is drawn, as (column, row from the top), by the matrices
  // the view gives OpenGL.
  static std::array<KtInt32, 2> seen_at(P3 p) {
    GLdouble m[16], pr[16];
    EXPECT_EQ(KiOpenGLImageBegin(), 0u);
    EXPECT_EQ(KiOpenGLViewSet(nullptr), 0u);
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    glGetDoublev(GL_PROJECTION_MATRIX, pr);
    EXPECT_EQ(KiOpenGLImageEnd(), 0u);
    const KtDouble in[4] = {p.x, p.y, p.z, 1};
    KtDouble eye[4] = {}, clip[4] = {};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) eye[r] += m[c * 4 + r] * in[c];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) clip[r] += pr[c * 4 + r] * eye[c];
    const auto x = static_cast<KtInt32>((clip[0] / clip[3] + 1) / 2 * kSide);
    const auto y = static_cast<KtInt32>((clip[1] / clip[3] + 1) / 2 * kSide);
    EXPECT_TRUE(x >= 0 && x < kSide && y >= 0 && y < kSide) << p.x << "," << p.y << "," << p.z << ": " << x << "," << y;
    return {std::clamp(x, 0, kSide - 1), kSide - 1 - std::clamp(y, 0, kSide - 1)};
  }

  gltest::SceneKernel kernel_;
  KtImage *image_ = nullptr;
  KtShaderReference lights_ = nullptr;
  std::vector<KtShaderReference> spent_;
  std::vector<_pref *> lists_;
  std::vector<KtPrim *> prims_;
  std::vector<KtImage *> targets_;
};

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

}  // namespace
