// Render-style icons of styles this renderer cannot draw: a style whose shader needs
// real-time OpenGL is shown through a scan-line stand-in, and the user is told once.

#include <atomic>

#include "kishaddb.h"
#include "sn_entities.h"
#include "sn_internal.h"
#include "thumb/sn_thumb.h"

namespace {

constexpr KtNat32 kCapRealTimeOpenGL = 212;
constexpr KtNat32 kWireframeStyleIndex = 1395;
constexpr KtNat32 kMethodWireframe = 0xA0001u, kMethodPhong = 0xC0003u;
constexpr KtNat32 kMessageStyleFallback = 213;
constexpr KtNat32 kVarStyleShader = 0x1100001u, kVarStyleIndex = 0x1108002u;
constexpr KtNat32 kVarStandardMethod = 0xB08014u, kVarStandardStyle = 0xB08035u;
constexpr KtNat32 kCopyShared = 1;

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

namespace {

// The view's standard method, put back after the icon: the stand-in replaces it, and
// dropping the copied style ends the method.
struct KeptMethod {
  _KtEntity *view;
  _data method = ki::data_none();
  bool read;
  explicit KeptMethod(_KtEntity *v) : view(v) {
    read = !KI_FAILED(ks_sn_entity_get_variable(view, kVarStandardMethod, &method)) && method.value.enumeration;
  }
  ~KeptMethod() {
    _data now = ki::data_none();
    if (read && (KI_FAILED(ks_sn_entity_get_variable(view, kVarStandardMethod, &now)) ||
                 now.value.enumeration != method.value.enumeration))
      ks_sn_entity_set_variable(view, kVarStandardMethod, &method);
  }
};

KtStatus style_icon(_KtEntity *session_view, _KtEntity *style, void **slot) {
  _data d = ki::data_none();
  void *shader = KI_FAILED(ks_sn_entity_get_variable(style, kVarStyleShader, &d)) ? nullptr : d.value.ptr;
  d = ki::data_none();
  const KtNat32 index = KI_FAILED(ks_sn_entity_get_variable(style, kVarStyleIndex, &d)) ? 0 : d.value.nat32;
  if (const KtNat32 method = ks_sn_thumbnail_style_fallback(shader, index)) {
    _data standard = ki::data_word(KI_TYPE_ENUM, method);
    const KtStatus s = ks_sn_entity_set_variable(session_view, kVarStandardMethod, &standard);
    return KI_FAILED(s) ? s : ks_sn_thumbnail_render(session_view, slot);
  }
  // The view renders a copy of its own, which it destroys when its style is reset.
  _KtEntity *copy = ks_sn_entity_copy(style, nullptr, kCopyShared);
  if (!copy) return kSnBad;
  _data own = ki::data_ptr(copy);
  KtStatus s = ks_sn_entity_set_variable(session_view, kVarStandardStyle, &own);
  if (KI_FAILED(s)) {
    ks_sn_entity_destroy(copy, KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED);
    return s;
  }
  s = ks_sn_thumbnail_render(session_view, slot);
  _data none = ki::data_ptr(nullptr);
  const KtStatus reset = ks_sn_entity_set_variable(session_view, kVarStandardStyle, &none);
  return KI_FAILED(s) ? s : reset | s;
}

}  // namespace

KtStatus ks_sn_thumbnail_style_icon(_KtEntity *session_view, _KtEntity *style, void **slot) {
  if (!session_view || !style || !slot) return kSnBad;
  KeptMethod kept(session_view);
  return style_icon(session_view, style, slot);
}
