// Making a distant light's depth map on Mesa's software renderer at 256, 1024 and 4096
// pixels (the map's own frame, light view, depth-only drawing of the casters through
// the primitive walk and the copy into a depth texture), against drawing the same two
// casters depth-only by hand under an orthographic projection and copying the depth
// with glCopyTexImage2D at the same size, in the same context. Both open and close a
// frame of a target the map's size, so both pay the driver's read-back of it.

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "gl_internal.h"
#include "gl_shadow.h"
#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_geom_entities.h"
#include "ki_image.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kigeops.h"
#include "kiitface.h"
#include "kiogldrv.h"
#include "kiopengl.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace {

using namespace kiopengl;

constexpr KtInt32 kLargest = 4096;

struct P3 {
  KtFloat x, y, z;
};
// The ground, 8 x 8 at height 0, and a box's top 1 x 1 at height 1.
const P3 kCasters[2][4] = {{{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}},
                           {{-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0.5f, 0.5f, 1}, {-0.5f, 0.5f, 1}}};

struct Scene {
  _pref *list = nullptr;
  KtShader *light = nullptr;
  KtImage *target = nullptr;
  std::vector<KtImage *> targets;  // one of each map size
};

// A target of the map's size made current: both sides then read back the same frame.
bool use_target(Scene &s, KtInt32 size) {
  for (KtImage *i : s.targets)
    if (i->width == size) return KiOGLDrvImageSetCurrent(i) == 0 && KiViewSetResolution(nullptr, size, size, 1.0) == 0;
  return false;
}

// The renderer with image targets of 256, 1024 and 4096 pixels, the casters and a
// distant light; empty without an EGL device.
Scene &scene() {
  static Scene s = [] {
    Scene made;
    setenv("EGL_PLATFORM", "surfaceless", 0);
    kibench::kernel();
    for (KtModuleEntry e : {KiEntryDriver, KiEntryGeometry, KiEntryTransforms, KiEntryShaderDatabase, KiEntryView,
                            KiEntryInterfaces, KiEntryShader, KiEntrySuperLiteShaders, KiEntryOGLDrv, KiEntryPolygons,
                            KiEntryGeometryOperators, KiEntryOpenGL})
      KiInstallModule(e);
    KiSystemStart();
    _data mode = ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT);
    KiControlSet(KI_CTL_OGLDRV_MODE, &mode);
    if (KiOpenGLInitialise() != 0) return made;
    KtImage *i = nullptr;
    for (KtInt32 size : {256, 1024, kLargest}) {
      i = KiImageCreate();
      i->width = i->height = size;
      if (KiOGLDrvImageInitialise(i, nullptr) != 0) return made;
      made.targets.push_back(i);
    }
    for (const auto &quad : kCasters) {
      const std::vector<P3> points(quad, quad + 4), up(4, P3{0, 0, 1});
      const KtNat32 count = 4, indices[4] = {0, 1, 2, 3};
      KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
      _data values[2] = {ki::data_ptr(points.data()), ki::data_ptr(up.data())};
      KtPrim *p = KiPrimitiveCreateMesh(1, nullptr, &count, indices, 2, codes, values);
      if (!p) return made;
      made.list = KiPrimitiveReferenceAppend(made.list, KiPrimitiveReferenceCreate(p));
    }
    made.light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
    if (!made.light) return made;
    _data at = ki::data_none(), to = ki::data_none();
    at.type = to.type = KI_TYPE_POINT;
    at.value.point = KtPoint{0.5f, 0.25f, 5};
    to.value.point = KtPoint{0, 0, 0};
    KiShaderSetArg(made.light, "location", &at);
    KiShaderSetArg(made.light, "to", &to);
    made.target = i;
    return made;
  }();
  return s;
}

void BM_DistantLightMap(benchmark::State &state) {
  Scene &s = scene();
  if (!s.target) return state.SkipWithError("no EGL device");
  if (!use_target(s, static_cast<KtInt32>(state.range(0)))) return state.SkipWithError("no target of that size");
  _data resolution = ki::data_int32(static_cast<KtInt32>(state.range(0)));
  KiShaderSetArg(s.light, "shadow resolution", &resolution);
  for (auto _ : state) {
    if (KiOpenGLShadowMapCreate(s.light, s.list) != 0) return state.SkipWithError("the map was not made");
    // Drawn again each time: the light's record is told its map is stale.
    state.PauseTiming();
    shadow_light(s.light, false)->shadow_map->valid = 0;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DepthOnlyDrawAndCopy(benchmark::State &state) {
  Scene &s = scene();
  if (!s.target) return state.SkipWithError("no EGL device");
  const auto size = static_cast<GLsizei>(state.range(0));
  if (!use_target(s, size)) return state.SkipWithError("no target of that size");
  for (auto _ : state) {
    KiOGLDrvImageBegin();
    glViewport(0, 0, size, size);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-6, 6, -6, 6, 1, 20);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -10);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1, 4);
    for (const auto &quad : kCasters) {
      glBegin(GL_POLYGON);
      for (const P3 &p : quad) {
        glNormal3f(0, 0, 1);
        glVertex3f(p.x, p.y, p.z);
      }
      glEnd();
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, 0, 0, size, size, 0);
    glFinish();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &t);
    KiOGLDrvImageEnd();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_DistantLightMap)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthOnlyDrawAndCopy)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratio (same casters, same context)",
                          {{"BM_DistantLightMap/256", "BM_DepthOnlyDrawAndCopy/256"},
                           {"BM_DistantLightMap/1024", "BM_DepthOnlyDrawAndCopy/1024"},
                           {"BM_DistantLightMap/4096", "BM_DepthOnlyDrawAndCopy/4096"}});
  });
}
