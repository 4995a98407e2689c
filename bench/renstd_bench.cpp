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
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#endif

namespace {

constexpr KtNat32 kWidth = 1920, kHeight = 1080, kTriangles = 100000;
constexpr KtVector kLight{0.3f, 0.4f, 0.866f};

// The scene in image positions: x, y, depth per vertex, and the vertex normals.
struct Triangles {
  std::vector<float> image;    // 9 per triangle
  std::vector<float> normals;  // 9 per triangle
  std::vector<float> shade;    // N . L per vertex
};

const Triangles &triangles() {
  static Triangles t = [] {
    Triangles r;
    std::mt19937 rng(24);
    std::uniform_real_distribution<float> x(0, kWidth - 12), y(0, kHeight - 12), d(0, 10), z(2, 8), tilt(-0.5f, 0.5f);
    for (KtNat32 i = 0; i < kTriangles; ++i) {
      const float x0 = x(rng), y0 = y(rng), depth = z(rng);
      const float px[3] = {x0, x0 + d(rng) + 2, x0 + d(rng)}, py[3] = {y0, y0 + d(rng), y0 + d(rng) + 2};
      for (int k = 0; k < 3; ++k) {
        r.image.insert(r.image.end(), {px[k], py[k], depth});
        KtVector n{tilt(rng), tilt(rng), 1};
        const float l = 1.0f / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        n = KtVector{n.x * l, n.y * l, n.z * l};
        r.normals.insert(r.normals.end(), {n.x, n.y, n.z});
        r.shade.push_back(std::max(0.0f, n.x * kLight.x + n.y * kLight.y + n.z * kLight.z));
      }
    }
    return r;
  }();
  return t;
}

/* ---- the system's render ----------------------------------------------------------------------- */

KtStatus plain(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{1, 1, 1};
  return 0;
}
KtStatus n_dot_l(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtVector n = *g->N;
  const float d = std::max(0.0f, n.x * kLight.x + n.y * kLight.y + n.z * kLight.z);
  g->Co = KtColour{d, d, d};
  return 0;
}
KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }
KtStatus uniforms(void *) { return 0; }

void define(KtNat32 class_id, const char *name, KtFunc shade) {
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, class_id, KsStringNew(name), 0x07000000u);
  KiHistoryAddElement(names, r);
  KtStatus s = KiShaderPrototypeCreate(class_id, names, nullptr, nullptr, nullptr);
  _data u = ki::data_func(uniforms), f = ki::data_func(shade);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &f);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &f);
  KiShaderPrototypeCommit(s);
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
    define(KI_SHADER_CLASS_COLOUR, "plain", ki::as_func(plain));
    define(KI_SHADER_CLASS_REFLECTANCE, "matte", ki::as_func(nothing));
    define(KI_SHADER_CLASS_REFLECTANCE, "nl", ki::as_func(n_dot_l));
    define(KI_SHADER_CLASS_TRANSPARENCY, "none", ki::as_func(nothing));
    define(KI_SHADER_CLASS_DISPLACEMENT, "none", ki::as_func(nothing));
    const KtPoint from{kWidth / 2.0f, kHeight / 2.0f, 20}, to{kWidth / 2.0f, kHeight / 2.0f, 0};
    const KtVector up{0, 1, 0};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, kHeight);
    KiViewSetResolution(nullptr, kWidth, kHeight, 1.0);
    KiViewSetClipping(nullptr, 1.0, 100.0);
    const Triangles &t = triangles();
    std::vector<float> world(t.image.size());
    for (size_t i = 0; i < t.image.size(); i += 3) {
      world[i] = t.image[i];
      world[i + 1] = kHeight - t.image[i + 1];
      world[i + 2] = -t.image[i + 2];
    }
    std::vector<KtNat32> loops(kTriangles, 3), indices(3 * kTriangles);
    for (KtNat32 i = 0; i < indices.size(); ++i) indices[i] = i;
    const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
    const _data values[2] = {ki::data_ptr(world.data()), ki::data_ptr(t.normals.data())};
    mesh = KiPrimitiveCreateMesh(kTriangles, nullptr, loops.data(), indices.data(), 2, codes, values);
    KiPrimitiveSetSidedness(mesh, 1);
    KtMaterial *m = KiMaterialCreate();
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "nl");
    KiPrimitiveSetMaterial(mesh, m);
    KiMaterialDestroy(m);
    KiPrimitiveListSet(KiPrimitiveListCreate(1, &mesh));
  }
};

void BM_StandardGouraud(benchmark::State &state) {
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
  std::vector<float> positions, colours;
  bool ok = false;
  Mesa() {
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display) display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return;
    eglBindAPI(EGL_OPENGL_API);
    // Rendering goes to a framebuffer object: a display without surface configurations
    // (the surfaceless platform) takes a context without one.
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = EGL_NO_CONFIG_KHR;
    EGLint count = 0;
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
    glOrtho(0, kWidth, kHeight, 0, -1, 20);  // image positions, y down; depth 0 to 10 in front
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    const Triangles &t = triangles();
    for (size_t i = 0; i < t.image.size(); i += 3) positions.insert(positions.end(), {t.image[i], t.image[i + 1], -t.image[i + 2]});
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
  state.SetLabel(reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
  std::vector<unsigned char> row(4 * kWidth);
  for (auto _ : state) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 3 * kTriangles);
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
  std::vector<float> depth(kWidth * kHeight);
  std::vector<unsigned char> image(3 * kWidth * kHeight);
  for (auto _ : state) {
    std::fill(depth.begin(), depth.end(), 1e30f);
    std::fill(image.begin(), image.end(), 0);
    for (KtNat32 i = 0; i < kTriangles; ++i) {
      const float *p = &t.image[9 * i];
      const float *c = &t.shade[3 * i];
      const float area = (p[3] - p[0]) * (p[7] - p[1]) - (p[4] - p[1]) * (p[6] - p[0]);
      if (area == 0) continue;
      const int x0 = std::max(0, static_cast<int>(std::floor(std::min({p[0], p[3], p[6]}))));
      const int x1 = std::min<int>(kWidth - 1, static_cast<int>(std::ceil(std::max({p[0], p[3], p[6]}))));
      const int y0 = std::max(0, static_cast<int>(std::floor(std::min({p[1], p[4], p[7]}))));
      const int y1 = std::min<int>(kHeight - 1, static_cast<int>(std::ceil(std::max({p[1], p[4], p[7]}))));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          const float px = x + 0.5f, py = y + 0.5f;
          float w0 = (p[6] - p[3]) * (py - p[4]) - (p[7] - p[4]) * (px - p[3]);
          float w1 = (p[0] - p[6]) * (py - p[7]) - (p[1] - p[7]) * (px - p[6]);
          float w2 = (p[3] - p[0]) * (py - p[1]) - (p[4] - p[1]) * (px - p[0]);
          if ((w0 < 0 || w1 < 0 || w2 < 0) && (w0 > 0 || w1 > 0 || w2 > 0)) continue;
          w0 /= area;
          w1 /= area;
          w2 /= area;
          const float z = w0 * p[2] + w1 * p[5] + w2 * p[8];
          float &d = depth[y * kWidth + x];
          if (z > d) continue;
          d = z;
          const float s = w0 * c[0] + w1 * c[1] + w2 * c[2];
          unsigned char *o = &image[3 * (y * kWidth + x)];
          o[0] = o[1] = o[2] = static_cast<unsigned char>(s * 255.0f + 0.5f);
        }
    }
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_EdgeFunctionRasteriser)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
