// The visibility of hidden-line segments against a depth buffer: grids of cubes are
// drawn by Mesa (off-screen through EGL) with a depth test in the same view, and the
// midpoint of every visible segment must lie on the nearest surface there, the
// midpoint of every hidden one behind it.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kimemman.h"
#include "kipoly.h"
#include "kirenhid.h"
#include "kiview.h"
#include "renderer_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// What Mesa's driver keeps for itself is not this module's: the leak check is off
// while the OpenGL library works.
struct NotOurs {
#if defined(__SANITIZE_ADDRESS__)
  NotOurs() { __lsan_disable(); }
  ~NotOurs() { __lsan_enable(); }
#else
  NotOurs() {}
  ~NotOurs() {}
#endif
};

constexpr int kWidth = 400, kHeight = 300;

struct Segment {
  KtNat32 flags;
  double x, y, z;  // midpoint: screen x, y and depth
  double pixels;   // length on the image
};
std::vector<Segment> g_segments;
KtNat32 g_flags = 0;

KtStatus quiet() { return 0; }
KtStatus quiet_begin(KtInt32, KtInt32, KtInt32, KtInt32) { return 0; }
KtStatus quiet_int(KtInt32) { return 0; }
KtStatus edge_flag(KtNat32 f) {
  g_flags = f;
  return 0;
}
KtStatus primitive(KtBitfield, KtInt32, const KtImagePrimitivePoints *points) {
  const KtHPoint &a = *points->screen[0], &b = *points->screen[1];
  const double dx = (a.x / a.w - b.x / b.w) * kWidth, dy = (a.y / a.w - b.y / b.w) * kHeight;
  g_segments.push_back(Segment{g_flags, 0.5 * (a.x / a.w + b.x / b.w), 0.5 * (a.y / a.w + b.y / b.w),
                               0.5 * (a.z / a.w + b.z / b.w), std::sqrt(dx * dx + dy * dy)});
  return 0;
}

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    start = KiSystemStart();
    kitest::FakeModule &d = kitest::make_fake(26, "kidriver");
    d.callbacks[0x1A0003] = ki::as_func(quiet_begin);
    d.callbacks[0x1A0004] = ki::as_func(quiet);
    d.callbacks[0x1A0005] = ki::as_func(quiet_int);
    d.callbacks[0x1A0006] = ki::as_func(quiet);
    d.callbacks[0x1A001F] = ki::as_func(edge_flag);
    d.callbacks[0x1A0020] = ki::as_func(quiet_int);
    d.callbacks[0x1A0022] = ki::as_func(primitive);
    KiInstallModule(d.entry());
    rendertest::install_scene_modules();
    KiInstallModule(KiEntryHiddenLine);
    start |= KiSystemStart();
  }
  KtStatus start = 0;
};

// An off-screen OpenGL context with a depth framebuffer drawing in screen x, y (0 to
// 1) and screen depth.
struct Mesa {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint fbo = 0, buffers[2] = {0, 0};
  bool ok = false;
  Mesa() {
    NotOurs quiet;
    auto platform = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (platform) display = platform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return;
    eglBindAPI(EGL_OPENGL_API);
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
    glOrtho(0, 1, 0, 1, 0, -1);  // screen depth 0 (near) to 1 (far)
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    ok = true;
  }
  ~Mesa() {
    NotOurs quiet;
    if (display != EGL_NO_DISPLAY) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
      eglTerminate(display);
    }
  }
};

TEST(VisibilityOracle, SegmentsAgreeWithTheDepthBufferOfCubeGrids) {
  Mesa mesa;
  if (!mesa.ok) GTEST_SKIP() << "no EGL display with an OpenGL context";
  Kernel kernel;
  ASSERT_EQ(kernel.start, 0u);
  for (int n : {2, 4, 6}) {
    // n x n x n cubes of size 0.6, one mesh, seen from above one corner.
    std::vector<float> corners;
    std::vector<KtNat32> quads;
    static const KtNat32 kFaces[24] = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 1, 3, 7, 5, 0, 4, 6, 2};
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          const KtNat32 base = KtNat32(corners.size() / 3);
          for (int c = 0; c < 8; ++c)
            corners.insert(corners.end(), {i + ((c & 1) ? 0.6f : 0.0f) - n / 2.0f, j + ((c & 2) ? 0.6f : 0.0f) - n / 2.0f,
                                           k + ((c & 4) ? 0.6f : 0.0f) - n / 2.0f});
          for (KtNat32 f : kFaces) quads.push_back(base + f);
        }
    const std::vector<KtNat32> loops(quads.size() / 4, 4);
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(corners.data());
    KtPrim *mesh = KiPrimitiveCreateMesh(KtInt32(loops.size()), nullptr, loops.data(), quads.data(), 1, &code, &value);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(KiPrimitiveListSet(KiPrimitiveListCreate(1, &mesh)), 0u);
    const KtPoint from{0.9f * n + 1, 1.1f * n + 1, 1.6f * n + 2}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 45), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, kWidth, kHeight, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 8.0 * n), 0u);
    _data both = ki::data_bits(KI_HL_EDGE_VISIBLE | KI_HL_EDGE_HIDDEN);
    ASSERT_EQ(KiControlSet(KI_CTL_HL_OUTPUT_EDGES, &both), 0u);
    g_segments.clear();
    ASSERT_EQ(KiExecute(KI_PROCESS_HIDDEN_LINE), 0u);

    // The same triangles in screen space, and the depth buffer.
    std::vector<float> triangles;
    for (size_t q = 0; q < quads.size(); q += 4)
      for (KtNat32 c : {0u, 1u, 2u, 0u, 2u, 3u}) {
        const KtNat32 v = quads[q + c];
        const KtPoint p{corners[3 * v], corners[3 * v + 1], corners[3 * v + 2]};
        KtHPoint h;
        KiViewProjectWorldToScreen(&p, &h);
        triangles.insert(triangles.end(), {h.x / h.w, h.y / h.w, h.z / h.w});
      }
    std::vector<float> depth(size_t(kWidth) * kHeight);
    {
      NotOurs quiet;
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glEnableClientState(GL_VERTEX_ARRAY);
      glVertexPointer(3, GL_FLOAT, 0, triangles.data());
      glDrawArrays(GL_TRIANGLES, 0, GLsizei(triangles.size() / 3));
      glReadPixels(0, 0, kWidth, kHeight, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    }

    // A visible midpoint has no surface in front of it at some pixel within two of it
    // (it may lie on a face's border); a hidden one has a surface in front at its
    // own. Stretches shorter than three pixels (slivers between two occluders'
    // borders) are below what the depth buffer resolves.
    const double tolerance = 2e-4;
    size_t visible = 0, hidden = 0, visible_wrong = 0, hidden_wrong = 0;
    for (const Segment &s : g_segments) {
      const int px = int(s.x * kWidth), py = int(s.y * kHeight);
      if (px < 2 || py < 2 || px >= kWidth - 2 || py >= kHeight - 2 || s.pixels < 3) continue;
      if (s.flags & KI_HL_EDGE_VISIBLE) {
        ++visible;
        bool clear = false;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx)
            if (depth[size_t(py + dy) * kWidth + (px + dx)] >= s.z - tolerance) clear = true;
        if (!clear) ++visible_wrong;
      } else {
        ++hidden;
        if (!(depth[size_t(py) * kWidth + px] < s.z - tolerance)) ++hidden_wrong;
      }
    }
    EXPECT_GT(visible, size_t(4 * n));
    EXPECT_GT(hidden, 0u);
    EXPECT_EQ(visible_wrong, 0u) << n << ": of " << visible;
    // A hidden stretch that ends just behind an occluder's border may have its
    // midpoint's own pixel outside the occluder.
    EXPECT_LE(hidden_wrong * 50, hidden) << n << ": of " << hidden;
    KiPrimitiveListSet(nullptr);
    KiPrimitiveDestroy(mesh);
  }
}

}  // namespace
