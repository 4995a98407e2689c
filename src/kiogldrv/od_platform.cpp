// EGL implementation of the driver's context layer. The display is the default one
// (with EGL_PLATFORM=surfaceless, Mesa's display without a window system); contexts
// are desktop OpenGL with the compatibility profile the renderer's fixed-function
// calls need.

#include "od_platform.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

namespace kiogldrv::platform {
namespace {

EGLDisplay g_display = EGL_NO_DISPLAY;
bool g_tried = false;

// Mesa gives no stencil bits unless they are asked for; mirrors and two-byte shadow
// comparisons need them.
constexpr EGLint kStencilBits = 8;
constexpr EGLint kDepthBits = 24;

}  // namespace

bool display_ready() {
  if (g_display != EGL_NO_DISPLAY) return true;
  if (g_tried) return false;
  g_tried = true;
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d == EGL_NO_DISPLAY) return false;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(d, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) return false;
  g_display = d;
  return true;
}

void display_close() {
  // The display stays open for the process: terminating it unloads Mesa's driver
  // with its own allocations still held, and a later start would load it again.
  if (g_display != EGL_NO_DISPLAY) eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void *choose_format(const FormatRequest &request) {
  if (!display_ready()) return nullptr;
  // A software renderer is one EGL marks slow; the retry takes any caveat.
  const EGLint caveat = request.software ? EGL_SLOW_CONFIG : EGL_DONT_CARE;
  const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                               EGL_DEPTH_SIZE, kDepthBits, EGL_STENCIL_SIZE, kStencilBits,
                               EGL_CONFIG_CAVEAT, request.software_fallback ? EGL_DONT_CARE : caveat, EGL_NONE};
  // EGL sorts deeper colour first: the first configuration of exactly 8 bits a
  // channel is the one read back as bytes.
  constexpr EGLint kMost = 64;
  EGLConfig configs[kMost];
  EGLint count = 0;
  if (!eglChooseConfig(g_display, attributes, configs, kMost, &count)) return nullptr;
  for (EGLint i = 0; i < count; ++i) {
    EGLint r = 0, g = 0, b = 0;
    eglGetConfigAttrib(g_display, configs[i], EGL_RED_SIZE, &r);
    eglGetConfigAttrib(g_display, configs[i], EGL_GREEN_SIZE, &g);
    eglGetConfigAttrib(g_display, configs[i], EGL_BLUE_SIZE, &b);
    if (r == 8 && g == 8 && b == 8) return configs[i];
  }
  return nullptr;
}

bool describe_format(void *format, int attribute, int *value) {
  if (!display_ready() || !format) return false;
  EGLint v = 0;
  if (!eglGetConfigAttrib(g_display, static_cast<EGLConfig>(format), attribute, &v)) return false;
  *value = v;
  return true;
}

void *create_context(void *format, void *share) {
  if (!display_ready() || !format) return nullptr;
  EGLContext c = eglCreateContext(g_display, static_cast<EGLConfig>(format),
                                  share ? static_cast<EGLContext>(share) : EGL_NO_CONTEXT, nullptr);
  return c == EGL_NO_CONTEXT ? nullptr : c;
}

void destroy_context(void *context) {
  if (g_display == EGL_NO_DISPLAY || !context) return;
  if (eglGetCurrentContext() == context) eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(g_display, static_cast<EGLContext>(context));
}

void *create_surface(void *format, int width, int height) {
  if (!display_ready() || !format || width <= 0 || height <= 0) return nullptr;
  const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  EGLSurface s = eglCreatePbufferSurface(g_display, static_cast<EGLConfig>(format), attributes);
  return s == EGL_NO_SURFACE ? nullptr : s;
}

void destroy_surface(void *surface) {
  if (g_display == EGL_NO_DISPLAY || !surface) return;
  if (eglGetCurrentSurface(EGL_DRAW) == surface) eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroySurface(g_display, static_cast<EGLSurface>(surface));
}

bool surface_size(void *surface, int *width, int *height) {
  if (g_display == EGL_NO_DISPLAY || !surface) return false;
  EGLint w = 0, h = 0;
  if (!eglQuerySurface(g_display, surface, EGL_WIDTH, &w) || !eglQuerySurface(g_display, surface, EGL_HEIGHT, &h))
    return false;
  *width = w;
  *height = h;
  return true;
}

bool make_current(void *surface, void *context) {
  if (g_display == EGL_NO_DISPLAY) return !surface && !context;
  if (!context) return eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  return eglMakeCurrent(g_display, surface ? surface : EGL_NO_SURFACE, surface ? surface : EGL_NO_SURFACE,
                        static_cast<EGLContext>(context));
}

void *current_context() {
  EGLContext c = eglGetCurrentContext();
  return c == EGL_NO_CONTEXT ? nullptr : c;
}

void *current_surface() {
  EGLSurface s = eglGetCurrentSurface(EGL_DRAW);
  return s == EGL_NO_SURFACE ? nullptr : s;
}

bool swap(void *surface) { return g_display != EGL_NO_DISPLAY && surface && eglSwapBuffers(g_display, surface); }

void *find_function(const char *name) {
  if (!name || !*name) return nullptr;
  if (void *f = dlsym(RTLD_DEFAULT, name)) return f;
  return reinterpret_cast<void *>(eglGetProcAddress(name));
}

void *find_library_function(const char *library, const char *name) {
  if (!library || !name || !*name) return nullptr;
  // Loaded once and kept: the functions found stay valid for the process.
  void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  return handle ? dlsym(handle, name) : nullptr;
}

}  // namespace kiogldrv::platform
