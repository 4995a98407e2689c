// The second frame of a sphere of 10^6 triangles drawn through its primitive object
// with the persistent lighting cache (nothing refilled, the cached strips handed to
// GL), against a plain glDrawArrays loop over the same arrays in the same context,
// on Mesa's software renderer.

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "gl_draw.h"
#include "gl_prim_objects.h"
#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_image.h"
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

constexpr int kRings = 500, kSegments = 1000;  // 2 x 500 x 1000 = 10^6 triangles, less the poles'
constexpr int kSide = 64;

struct Scene {
  KtPrim *sphere = nullptr;
  KcOpenGLPrim *object = nullptr;
  KtNat32 triangles = 0;
};

KtPrim *sphere(KtNat32 *triangles) {
  std::vector<float> points, normals;
  for (int i = 0; i <= kRings; ++i)
    for (int j = 0; j < kSegments; ++j) {
      const double t = M_PI * i / kRings, p = 2 * M_PI * j / kSegments;
      const float n[3] = {float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))};
      points.insert(points.end(), {0.9f * n[0], 0.9f * n[1], 0.9f * n[2]});
      normals.insert(normals.end(), n, n + 3);
    }
  std::vector<KtNat32> counts, indices;
  auto id = [](int i, int j) { return KtNat32(i * kSegments + j % kSegments); };
  for (int i = 0; i < kRings; ++i)
    for (int j = 0; j < kSegments; ++j) {
      if (i > 0) counts.push_back(3), indices.insert(indices.end(), {id(i, j), id(i + 1, j), id(i, j + 1)});
      if (i + 1 < kRings)
        counts.push_back(3), indices.insert(indices.end(), {id(i, j + 1), id(i + 1, j), id(i + 1, j + 1)});
    }
  *triangles = KtNat32(counts.size());
  KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
  _data values[2] = {ki::data_ptr(points.data()), ki::data_ptr(normals.data())};
  return KiPrimitiveCreateMesh(KtInt32(counts.size()), nullptr, counts.data(), indices.data(), 2, codes, values);
}

// The renderer on an image target with the sphere drawn once, or empty without an EGL device.
Scene &scene() {
  static Scene s = [] {
    Scene out;
    setenv("EGL_PLATFORM", "surfaceless", 0);
    kibench::kernel();
    for (KtModuleEntry e : {KiEntryDriver, KiEntryGeometry, KiEntryTransforms, KiEntryShaderDatabase, KiEntryView,
                            KiEntryInterfaces, KiEntryShader, KiEntrySuperLiteShaders, KiEntryOGLDrv, KiEntryPolygons,
                            KiEntryGeometryOperators, KiEntryOpenGL})
      KiInstallModule(e);
    KiSystemStart();
    KtImage *i = KiImageCreate();
    i->width = i->height = kSide;
    if (KiOGLDrvImageInitialise(i, nullptr) != 0 || KiOGLDrvContextMakeCurrent(0) != 0 || KsOpenGLContextSet() != 0)
      return out;
    glViewport(0, 0, kSide, kSide);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    vars()->current_context_id = KiOGLDrvContextGetCurrentID();
    vars()->settings.lighting_cache_mode = 3;
    out.sphere = sphere(&out.triangles);
    if (!out.sphere) return out;
    out.object = KsGLPrimitiveCreate(out.sphere);
    if (!out.object || KsGLPrimitiveRender(out.object, 0, nullptr, nullptr) != 0 || !out.object->cache)
      out.object = nullptr;
    glFinish();
    return out;
  }();
  return s;
}

void clear() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }

void BM_SecondFrameFromTheLightingCache(benchmark::State &state) {
  Scene &s = scene();
  if (!s.object) return state.SkipWithError("no EGL device or the sphere was not drawn");
  for (auto _ : state) {
    clear();
    if (KsGLPrimitiveRender(s.object, 0, nullptr, nullptr) != 0) state.SkipWithError("the sphere was not drawn");
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * s.triangles);
}

void BM_PlainDrawArraysLoop(benchmark::State &state) {
  Scene &s = scene();
  if (!s.object) return state.SkipWithError("no EGL device or the sphere was not drawn");
  const KcDataCache &c = *s.object->cache;
  const KtNat32 strips = s.object->strip_count;
  const GLenum kind = c.draw_kind;
  for (auto _ : state) {
    clear();
    glNormalPointer(GL_FLOAT, 0, c.Floats(KcDataCache::kNormals));
    glVertexPointer(3, GL_FLOAT, 0, c.Floats(KcDataCache::kPositions));
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    GLint first = 0;
    for (KtNat32 i = 0; i < strips; ++i) {
      glDrawArrays(kind, first, c.Lengths()[i]);
      first += c.Lengths()[i];
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * s.triangles);
}

}  // namespace

BENCHMARK(BM_SecondFrameFromTheLightingCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDrawArraysLoop)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratio (same arrays, same context)",
                          {{"BM_SecondFrameFromTheLightingCache", "BM_PlainDrawArraysLoop"}});
  });
}
