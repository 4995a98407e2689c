// The standard renderer's Gouraud process over 100,000 small lit triangles at
// 1920 x 1080, against Mesa's software rasteriser (llvmpipe, off-screen through EGL)
// drawing the same triangles with the same vertex colours and a depth test; without
// EGL the anchor is a plain edge-function rasteriser written here.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_scanline.h"
#include "ki_param.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kipoly.h"
#include "kirenstd.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "kixform.h"

#if KI_BENCH_EGL
// Must be defined before the GL headers: it makes glext.h declare prototypes for functions such as
// glGenFramebuffers, which are called directly below.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#endif

namespace {

constexpr KtNat32 kWidth = 1920, kHeight = 1080, kTriangles = 100000;
using kibench::scan::Triangles;

// The set is made on the first call and kept, so the renderer's mesh and the anchor read the very
// same triangles.
const Triangles &triangles() {
  static const Triangles t = kibench::scan::make_triangles(kTriangles, kWidth, kHeight, 10, 2, 12, 24);
  return t;
}

struct System {
  KtPrim *mesh = nullptr;
  System() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryStandardRenderer);
    KiSystemStart();
    kibench::scan::set_up_scene(kWidth, kHeight);
    mesh = kibench::scan::make_mesh(triangles(), kTriangles, kHeight);
  }
};

void BM_StandardGouraud(benchmark::State &state) {
  // Google Benchmark may enter this function several times while settling the iteration count. The
  // static keeps the set-up to the first entry and outside the timed loop.
  static System s;
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(KI_PROCESS_RENDER_GOURAUD));
  state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_StandardGouraud)->Unit(benchmark::kMillisecond);

/* ---- the anchor ---------------------------------------------------------------------------------- */

#if KI_BENCH_EGL

struct Mesa {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint fbo = 0, colour = 0, depth = 0;
  // GL is given pointers into these vectors, not copies, so they must stay alive and unresized for
  // as long as the context draws.
  std::vector<float> positions, colours;
  // Set only as the constructor's last step; every early return leaves it false, and the benchmark
  // is then skipped.
  bool ok = false;
  Mesa() {
    // An extension function, so it is looked up at run time. If the lookup or the surfaceless
    // platform fails, display stays EGL_NO_DISPLAY and the default display is tried.
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display) display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return;
    // EGL's default API is OpenGL ES, whose contexts lack the matrix stack used below, so desktop
    // OpenGL is bound before the context is created.
    eglBindAPI(EGL_OPENGL_API);
    // Rendering goes to a framebuffer object: a display without surface configurations
    // (the surfaceless platform) takes a context without one.
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = EGL_NO_CONFIG_KHR;
    EGLint count = 0;
    // eglChooseConfig can succeed with zero matches, hence the test of count as well.
    if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1) config = EGL_NO_CONFIG_KHR;
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kWidth, kHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return;
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Passing kHeight as bottom and 0 as top puts row 0 at the top. With near -1 and far 20, depth
    // 0 maps to 1/21 of the depth range and depth 10 to 11/21, so neither end is clipped.
    glOrtho(0, kWidth, kHeight, 0, -1, 20);  // image positions, y down; depth 0 to 10 in front
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    const Triangles &t = triangles();
    // The eye looks down negative z, so depth is negated: 10 becomes z = -10. Left positive,
    // anything beyond 1 would fall in front of the near plane and be clipped.
    for (size_t i = 0; i < t.image.size(); i += 3) positions.insert(positions.end(), {t.image[i], t.image[i + 1], -t.image[i + 2]});
    // One shade per vertex, repeated in red, green and blue to give a grey.
    for (float s : t.shade) colours.insert(colours.end(), {s, s, s});
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions.data());
    glColorPointer(3, GL_FLOAT, 0, colours.data());
    ok = true;
  }
};

void BM_MesaLlvmpipe(benchmark::State &state) {
  static Mesa m;
  if (!m.ok) {
    state.SkipWithError("no EGL display with an OpenGL context");
    return;
  }
  // Shows in the results which renderer the context really used.
  state.SetLabel(reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
  std::vector<unsigned char> row(4 * kWidth);
  for (auto _ : state) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 3 * kTriangles);
    // One row of 7,680 bytes is enough to force completion; reading the whole frame would add a
    // copy of about 8 MB to each iteration.
    glReadPixels(0, kHeight / 2, kWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());  // waits for the frame
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_MesaLlvmpipe)->Unit(benchmark::kMillisecond);

#else

// A plain edge-function rasteriser with a depth buffer and Gouraud colours.
void BM_EdgeFunctionRasteriser(benchmark::State &state) {
  const Triangles &t = triangles();
  // Both buffers are allocated once, outside the timed loop, so allocation is not measured.
  std::vector<float> depth(kWidth * kHeight);
  std::vector<unsigned char> image(3 * kWidth * kHeight);
  for (auto _ : state) {
    kibench::scan::draw_edge_function(t, kTriangles, kWidth, kHeight, depth, image);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_EdgeFunctionRasteriser)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
