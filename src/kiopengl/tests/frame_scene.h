// Whole frames on Mesa for the renderer's tests: a drawing target of its own context
// (its extensions read through a seam that can mask names and offer register
// combiners through recording stand-ins), quads, lights and the picture read back.
#ifndef KI_GL_FRAME_SCENE_H
#define KI_GL_FRAME_SCENE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
#include "mesh_helpers.h"

namespace framescene {

using namespace kiopengl;

using gltest::P3;
using Pixel = std::array<int, 3>;

inline _data point(KtFloat x, KtFloat y, KtFloat z) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = KtPoint{x, y, z};
  return d;
}
inline KtStatus setarg(KtShader *s, const char *name, _data v) { return KiShaderSetArg(s, name, &v); }

// The extension seam: the machine's answers less the masked names; with `g_combiners`
// register combiners are offered through recording stand-ins.
inline std::vector<std::string> g_masked;
inline bool g_combiners = false;
struct CombinerCall {
  std::string name;
  GLenum first;
  GLint value;
};
inline std::vector<CombinerCall> g_combiner_calls;

inline void APIENTRY fake_parameteri(GLenum pname, GLint param) {
  g_combiner_calls.push_back({"parameter", pname, param});
}
inline void APIENTRY fake_output(GLenum stage, GLenum portion, GLenum, GLenum, GLenum sum, GLenum, GLenum, GLboolean,
                          GLboolean, GLboolean mux) {
  g_combiner_calls.push_back({portion == GL_ALPHA ? "alpha output" : "rgb output", stage,
                              static_cast<GLint>(sum == GL_SPARE0_NV) | (mux ? 2 : 0)});
}
inline void APIENTRY fake_input(GLenum stage, GLenum, GLenum, GLenum, GLenum, GLenum) {
  g_combiner_calls.push_back({"input", stage, 0});
}
inline void APIENTRY fake_final(GLenum variable, GLenum, GLenum, GLenum) {
  g_combiner_calls.push_back({"final", variable, 0});
}
inline void APIENTRY fake_other() {}

inline KtStatus seam_query(const char *name) {
  for (const std::string &m : g_masked)
    if (m == name) return KI_OGLDRV_NOT_FOUND;
  if (g_combiners && !std::strcmp(name, "GL_NV_register_combiners")) return 0;
  return KiOGLDrvExtensionQuery(name);
}
inline KtStatus seam_function(const char *name, void **function) {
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

inline void install_mesh_modules() {
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryGeometryOperators);
}

constexpr KtInt32 kSide = 128;

class FrameScene : public ::testing::Test {
 protected:
  FrameScene() : kernel_(install_mesh_modules) {}
  // With further modules installed ahead of the renderer.
  explicit FrameScene(void (*more)()) : kernel_([more] {
    install_mesh_modules();
    more();
  }) {}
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
  KtPrim *quad(std::initializer_list<P3> corners, P3 normal = {0, 0, 1}) {
    KtPrim *p = gltest::quad_of(corners, normal);
    EXPECT_NE(p, nullptr);
    if (p) {
      prims_.push_back(p);
      KiPrimitiveSetShadowCast(p, true);
    }
    return p;
  }
  // A ring of the primitives, kept to the end.
  _pref *ring(std::initializer_list<KtPrim *> prims) {
    _pref *list = nullptr;
    for (KtPrim *p : prims) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
    lists_.push_back(list);
    return list;
  }
  // The ground, 8 x 8 at height 0, and the top of a box 1 x 1 at height 1.
  void scene() {
    KtPrim *ground = quad({{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}});
    KtPrim *box = quad({{-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0.5f, 0.5f, 1}, {-0.5f, 0.5f, 1}});
    ASSERT_EQ(KiPrimitiveListSet(ring({ground, box})), 0u);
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
    _KtOpenGLCachedLight *l = shadow_light(s, false);
    return l ? l->shadow_map : nullptr;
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
  // With KI_PICTURE_DIR set, the target's picture is written there under the name,
  // as a binary PPM, top row first.
  void write_picture(const char *name) const {
    const char *dir = std::getenv("KI_PICTURE_DIR");
    if (!dir || !image_) return;
    FILE *f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fprintf(f, "P6\n%d %d\n255\n", image_->width, image_->height);
    for (KtInt32 y = 0; y < image_->height; ++y)
      std::fwrite(static_cast<const unsigned char *>(image_->data) + static_cast<size_t>(y) * image_->row_offset, 3,
                  static_cast<size_t>(image_->width), f);
    std::fclose(f);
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

}  // namespace framescene

#endif
