// Render-style icons of styles this renderer cannot draw: a style whose shader needs
// real-time OpenGL is shown through a scan-line stand-in, and the user is told once.

#include <atomic>

#include "kishaddb.h"
#include "sn_internal.h"
#include "thumb/sn_thumb.h"

namespace {

constexpr KtNat32 kCapRealTimeOpenGL = 212;
constexpr KtNat32 kWireframeStyleIndex = 1395;
constexpr KtNat32 kMethodWireframe = 0xA0001u, kMethodPhong = 0xC0003u;
constexpr KtNat32 kMessageStyleFallback = 213;

std::atomic<bool> g_warned{false};

bool needs_real_time(void *shader) {
  KtBoolean answer = 0;
  return !KI_FAILED(KiShaderHasCapability(shader, kCapRealTimeOpenGL, &answer)) && answer;
}

}  // namespace

KtNat32 ks_sn_thumbnail_style_fallback(void *style_shader, KtNat32 table_index) {
  if (style_shader && !needs_real_time(style_shader)) return 0;
  if (!g_warned.exchange(true)) sn::notify(nullptr, KI_NOTIFY_WARNING, kMessageStyleFallback, nullptr);
  return table_index == kWireframeStyleIndex ? kMethodWireframe : kMethodPhong;
}

void ks_sn_thumbnail_style_reset(void) { g_warned.store(false); }
