// Drawing a static primitive again on Mesa's software renderer: the second and later
// frames of a sphere of 10^6 triangles through the renderer's whole road (material,
// pass, persistent vertex-array cache), against a bare loop of glDrawArrays over the
// same arrays in the same context.

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "gl_internal.h"
#include "gl_prim_objects.h"
#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_geom_entities.h"
#include "ki_image.h"
#include "ki_material.h"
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

// 500 rings of 1000 quads: 10^6 triangles.
constexpr KtNat32 kRings = 500, kSegments = 1000;

// Holds the drawn primitive and the renderer's own record of it. Both pointers start null and are
// filled only as far as the setup gets, so a null object tells the benchmarks that some step
// failed. Nothing here frees either of them; they last as long as the process.
struct Scene {
  KtPrim *sphere = nullptr;
  KcOpenGLPrim *object = nullptr;
};

// Lays out (kRings + 1) rows of kSegments points, 501,000 in all, and joins neighbouring rows with
// 500,000 quads. Rows 0 and kRings sit at the poles, where a whole row falls together on one
// point, so the quads touching them have one edge of no length.
KtPrim *sphere() {
  struct P3 {
    KtFloat x, y, z;
  };
  std::vector<P3> points, normals;
  for (KtNat32 i = 0; i <= kRings; ++i) {
    const double theta = M_PI * i / kRings;
    for (KtNat32 j = 0; j < kSegments; ++j) {
      const double phi = 2 * M_PI * j / kSegments;
      const P3 n{static_cast<KtFloat>(std::sin(theta) * std::cos(phi)),
                 static_cast<KtFloat>(std::sin(theta) * std::sin(phi)), static_cast<KtFloat>(std::cos(theta))};
      // The unit direction is scaled only for the position and stored unscaled as the normal,
      // which therefore keeps length one.
      points.push_back({n.x * 0.9f, n.y * 0.9f, n.z * 0.9f});
      normals.push_back(n);
    }
  }
  std::vector<KtNat32> counts(static_cast<size_t>(kRings) * kSegments, 4), indices;
  for (KtNat32 i = 0; i < kRings; ++i)
    for (KtNat32 j = 0; j < kSegments; ++j) {
      // The modulo closes each ring without a doubled column of points. For i = 0, j = 999 it
      // gives a = 999 and b = 0, so the quad is 999, 1999, 1000, 0. The largest index is 499 *
      // 1000 + 999 + 1000 = 500,999, the last point.
      const KtNat32 a = i * kSegments + j, b = i * kSegments + (j + 1) % kSegments;
      // Down, along, then up again: this order runs counter-clockwise seen from outside the
      // sphere.
      indices.insert(indices.end(), {a, a + kSegments, b + kSegments, b});
    }
  KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
  _data values[2] = {ki::data_ptr(points.data()), ki::data_ptr(normals.data())};
  return KiPrimitiveCreateMesh(static_cast<KtInt32>(counts.size()), nullptr, counts.data(), indices.data(), 2, codes,
                               values);
}

// The renderer with an image target current and the sphere drawn once, or empty
// without an EGL device.
Scene &scene() {
  // The lambda runs once, on the first call, which both benchmarks make before their timed loops.
  // They thus share one context and one set of arrays, and neither time includes the setup.
  static Scene s = [] {
    Scene out;
    // The last argument 0 keeps an EGL_PLATFORM already set in the environment.
    setenv("EGL_PLATFORM", "surfaceless", 0);
    kibench::kernel();
    for (KtModuleEntry e : {KiEntryDriver, KiEntryGeometry, KiEntryTransforms, KiEntryShaderDatabase, KiEntryView,
                            KiEntryInterfaces, KiEntryShader, KiEntrySuperLiteShaders, KiEntryPolygons,
                            KiEntryGeometryOperators, KiEntryOGLDrv, KiEntryOpenGL})
      KiInstallModule(e);
    KiSystemStart();
    KtImage *i = KiImageCreate();
    i->width = i->height = 256;
    // The calls run from left to right and stop at the first failure, so no GL call below is
    // reached without a current context.
    if (KiOGLDrvImageInitialise(i, nullptr) != 0 || KiOGLDrvContextMakeCurrent(0) != 0 || KsOpenGLContextSet() != 0)
      return out;
    Vars &v = *vars();
    v.current_context_id = KiOGLDrvContextGetCurrentID();
    v.settings.lighting_cache_mode = 3;
    glViewport(0, 0, 256, 256);
    glDisable(GL_LIGHTING);
    out.sphere = sphere();
    KtMaterial *m = KiMaterialCreate();
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "plastic");
    if (!out.sphere || KiPrimitiveSetMaterial(out.sphere, m) != 0) return out;
    // This is the first frame, left untimed: the converted object read below is looked for only
    // after it. The glFinish keeps its work from running on into the first timed iteration.
    KiOpenGLPrimitiveRender(out.sphere);
    glFinish();
    _data word = ki::data_none();
    if (KiPrimitiveGetProperty(out.sphere, kPrimPropsCode, &word) == 0 && word.value.ptr) {
      // The property yields the address of a slot that holds the pointer, hence the double
      // indirection. A missing property, an empty slot address and a null record all leave the
      // object null.
      PrimProps *r = *static_cast<PrimProps **>(word.value.ptr);
      out.object = r ? static_cast<KcOpenGLPrim *>(r->converted) : nullptr;
    }
    return out;
  }();
  return s;
}

void BM_SecondFrameOfTheSphere(benchmark::State &state) {
  Scene &s = scene();
  if (!s.object || !s.object->cache) return state.SkipWithError("no EGL device or no cached sphere");
  for (auto _ : state) {
    if (KiOpenGLPrimitiveRender(s.sphere) != 0) state.SkipWithError("the sphere was not drawn");
    // Waiting here puts the rasterising itself into the time, not just the issuing of commands.
    glFinish();
  }
  // Each quad counts as two triangles, so an iteration adds 2 * 500 * 1000 = 10^6 items.
  state.SetItemsProcessed(state.iterations() * 2 * kRings * kSegments);
}

// Draws straight from the arrays in the renderer's cache, so vertices, strips and primitive kind
// are those the renderer holds, and what differs is the work around the draw calls.
void BM_PlainDrawArrays(benchmark::State &state) {
  Scene &s = scene();
  if (!s.object || !s.object->cache) return state.SkipWithError("no EGL device or no cached sphere");
  const KcDataCache &c = *s.object->cache;
  const GLsizei *lengths = c.Lengths();
  const KtNat32 strips = s.object->strip_count;
  for (auto _ : state) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, c.Floats(KcDataCache::kPositions));
    glNormalPointer(GL_FLOAT, 0, c.Floats(KcDataCache::kNormals));
    GLint first = 0;
    for (KtNat32 k = 0; k < strips; ++k) {
      // The strips lie end to end in the arrays, so the start of each is the sum of the lengths
      // before it: lengths 4, 6, 5 would start at 0, 4, 10.
      glDrawArrays(c.draw_kind, first, lengths[k]);
      first += lengths[k];
    }
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kRings * kSegments);
}

}  // namespace

// The function's name becomes the benchmark's name, and main pairs the two by the same strings, so
// a rename has to be made in both places.
BENCHMARK(BM_SecondFrameOfTheSphere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDrawArrays)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratio (same arrays, same context)",
                          {{"BM_SecondFrameOfTheSphere", "BM_PlainDrawArrays"}});
  });
}
