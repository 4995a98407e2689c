// The hidden-line process over N x N x N grids of cubes (one mesh, N = 5, 10, 20)
// seen in perspective at 1920 x 1080, against Mesa's software rasteriser (llvmpipe,
// off-screen through EGL) drawing the same cubes' triangles in the same view with a
// depth test. The hidden-line run sends its lines to no driver: what is timed is the
// visibility computation.

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

// Times two ways of settling visibility for the same grid of cubes. Both benchmarks share one
// System, whose use(n) makes or reuses the mesh for n and sets the primitive list and the view, so
// it must run before either timed loop. BM_HiddenLine then times only the process itself.
// BM_MesaDepthDraw projects the corners through the same view beforehand and times clearing,
// drawing and reading back. The define has to stand before the GL headers, which otherwise leave
// out the prototypes of the framebuffer calls.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kipoly.h"
#include "kirenhid.h"
#include "kishaddb.h"
#include "kiview.h"
#include "kixform.h"

namespace {

constexpr KtNat32 kWidth = 1920, kHeight = 1080;

// The cubes' corners and quads (wound outwards), and their triangles.
struct Grid {
  std::vector<float> corners;
  std::vector<KtNat32> quads;
  explicit Grid(int n) {
    const float size = 0.6f;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          // Taken before this cube's corners are added, so it is the index of its corner 0;
          // corners holds three floats a corner, and the second cube starts at 24 / 3 = 8.
          const KtNat32 base = KtNat32(corners.size() / 3);
          // Cells are one unit apart and cubes 0.6 wide, which leaves gaps of 0.4 to see through.
          // For n = 5 the low corners run from -2.5 to 1.5, roughly around the origin the camera
          // looks at.
          const float x0 = i - n / 2.0f, y0 = j - n / 2.0f, z0 = k - n / 2.0f;
          // The bits of c pick the corner: 1 for high x, 2 for high y, 4 for high z, so 5 is high
          // x, low y, high z. kFaces depends on this numbering.
          for (int c = 0; c < 8; ++c)
            corners.insert(corners.end(), {x0 + ((c & 1) ? size : 0), y0 + ((c & 2) ? size : 0),
                                           z0 + ((c & 4) ? size : 0)});
          static const KtNat32 kFaces[24] = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 1, 3, 7, 5, 0, 4, 6, 2};
          for (KtNat32 f : kFaces) quads.push_back(base + f);
        }
  }
};

void set_view(int n) {
  // The eye moves away in proportion to n, about 2.1 n from the origin, so each grid takes up a
  // similar part of the picture and the far plane at 10 n stays behind it.
  const KtPoint from{0.7f * n, 0.9f * n, 1.8f * n}, to{0, 0, 0};
  const KtVector up{0, 1, 0};
  KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  KiViewSetResolution(nullptr, kWidth, kHeight, 1.0);
  KiViewSetClipping(nullptr, 0.1, 10.0 * n);
}

struct System {
  std::map<int, KtPrim *> meshes;
  System() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryHiddenLine);
    KiSystemStart();
  }
  void use(int n) {
    // A reference into the map: a new n gets a null entry, which the creation below fills in.
    // Later calls with that n reuse the mesh.
    KtPrim *&mesh = meshes[n];
    if (!mesh) {
      const Grid g(n);
      // One entry of 4 for each quad, so n = 5 gives 125 * 6 = 750 loops.
      const std::vector<KtNat32> loops(g.quads.size() / 4, 4);
      const KtNat32 code = KI_VERT_PROPERTY_WORLD;
      const _data value = ki::data_ptr(g.corners.data());
      mesh = KiPrimitiveCreateMesh(KtInt32(loops.size()), nullptr, loops.data(), g.quads.data(), 1, &code, &value);
    }
    KiPrimitiveListSet(KiPrimitiveListCreate(1, &mesh));
    set_view(n);
  }
};

System &system_up() {
  // Built on the first call, so the modules are installed and the system started once, however
  // often the library calls the benchmarks.
  static System s;
  return s;
}

void BM_HiddenLine(benchmark::State &state) {
  const int n = int(state.range(0));
  System &s = system_up();
  s.use(n);
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(KI_PROCESS_HIDDEN_LINE));
  state.SetItemsProcessed(state.iterations() * n * n * n);
}
BENCHMARK(BM_HiddenLine)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

/* ---- the anchor ---------------------------------------------------------------------------------- */

// An off-screen OpenGL context of Mesa with a colour and depth framebuffer of the
// picture's size, drawing in image positions (y down) and screen depth.
struct Mesa {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint fbo = 0, buffers[2] = {0, 0};
  // Set only at the end of the constructor; each early return leaves it false, and the benchmark
  // is then skipped.
  bool ok = false;
  Mesa() {
    auto platform = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (platform) display = platform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return;
    eglBindAPI(EGL_OPENGL_API);
    // Made without a config and later made current without surfaces, so the framebuffer object
    // below is the only thing to draw into.
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(2, buffers);
    const GLenum formats[2] = {GL_RGBA8, GL_DEPTH_COMPONENT24};
    const GLenum attachments[2] = {GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT};
    for (int b = 0; b < 2; ++b) {
      glBindRenderbuffer(GL_RENDERBUFFER, buffers[b]);
      glRenderbufferStorage(GL_RENDERBUFFER, formats[b], kWidth, kHeight);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachments[b], GL_RENDERBUFFER, buffers[b]);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return;
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Bottom and top are swapped to make y run down. With near 0 and far -1, z maps to 2z - 1, so
    // 0 lands on the near plane and 1 on the far one.
    glOrtho(0, kWidth, kHeight, 0, 0, -1);  // screen depth 0 (near) to 1 (far)
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    ok = true;
  }
};

void BM_MesaDepthDraw(benchmark::State &state) {
  const int n = int(state.range(0));
  System &s = system_up();
  s.use(n);
  // Brings the view set by use(n) up to date before corners are projected through it.
  KiViewEvaluate(nullptr);
  static Mesa m;
  if (!m.ok) {
    state.SkipWithError("no EGL display with an OpenGL context");
    return;
  }
  state.SetLabel(reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
  // The cubes' triangles in image positions and screen depth, projected by the view.
  const Grid g(n);
  std::vector<float> projected(g.corners.size());
  for (size_t v = 0; v < g.corners.size(); v += 3) {
    const KtPoint p{g.corners[v], g.corners[v + 1], g.corners[v + 2]};
    KtHPoint h;
    KiViewProjectWorldToScreen(&p, &h);
    // Dividing by w gives fractions of the picture, and y is flipped to run down: 0.5 across
    // becomes 960, 0.25 up becomes 810. The layout matches corners, so corner v starts at 3 * v
    // here too.
    projected[v] = h.x / h.w * kWidth, projected[v + 1] = (1 - h.y / h.w) * kHeight, projected[v + 2] = h.z / h.w;
  }
  std::vector<float> triangles;
  // Each quad is split along its 0-2 diagonal, keeping its winding. Corners are repeated instead
  // of indexed, 36 a cube, or 4500 for n = 5.
  for (size_t q = 0; q < g.quads.size(); q += 4)
    for (KtNat32 c : {0u, 1u, 2u, 0u, 2u, 3u}) {
      const KtNat32 v = g.quads[q + c];
      triangles.insert(triangles.end(), {projected[3 * v], projected[3 * v + 1], projected[3 * v + 2]});
    }
  glEnableClientState(GL_VERTEX_ARRAY);
  // OpenGL keeps only the pointer and reads the array at each draw, so triangles must not grow or
  // go away before the loop ends. Each call has its own vector and must set the pointer again.
  glVertexPointer(3, GL_FLOAT, 0, triangles.data());
  std::vector<unsigned char> row(4 * kWidth);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(triangles.size() / 3));
    // A single row keeps the copying small beside the drawing.
    glReadPixels(0, kHeight / 2, kWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());  // waits for the frame
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations() * n * n * n);
}
BENCHMARK(BM_MesaDepthDraw)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
