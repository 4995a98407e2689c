// Light-studio icons: the studio is shown in the studio scene by a copy sharing its
// record (scenes take studios, not references to them), with its axes hidden (mode
// 0) while the icon renders. The copy stays in the scene until the next studio icon
// replaces it.

#include <mutex>

#include "entities/sn_tree.h"
#include "sn_entities.h"
#include "sn_internal.h"
#include "thumb/sn_thumb.h"

namespace {

constexpr KtNat32 kVarStudioMode = 0x60800Au | KI_ENTITY_VAR_OWNER_ACCESS;
constexpr KtNat32 kMoveIn = 0x40030000u;
constexpr KtNat32 kCopyShared = 1;
constexpr KtNat32 kForced = KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED;

std::mutex g_lock;
// The last icon's copy and the scene it went into; the copy is ours only while that
// scene still holds it.
_KtEntity *g_shown = nullptr, *g_scene = nullptr;

void drop_shown() {
  if (g_shown && sn_handle_is_live(g_scene) && sn_handle_is_live(g_shown) && g_shown->parent == g_scene)
    ks_sn_entity_destroy(g_shown, kForced);
  g_shown = g_scene = nullptr;
}

}  // namespace

KtStatus ks_sn_thumbnail_studio_icon(_KtEntity *session_view, _KtEntity *scene, _KtEntity *studio, void **slot) {
  if (!session_view || !scene || !studio || !slot) return kSnBad;
  std::lock_guard<std::mutex> hold(g_lock);
  drop_shown();
  _KtEntity *shown = ks_sn_entity_copy(studio, ks_sn_string_get_constant("$Studio Reference"), kCopyShared);
  if (!shown) return kSnNoMemory;
  KtStatus s = ks_sn_entity_exchange(shown, scene, nullptr, kMoveIn);
  if (KI_FAILED(s)) {
    ks_sn_entity_destroy(shown, kForced);
    return s;
  }
  g_shown = shown;
  g_scene = scene;
  _data mode = ki::data_none();
  const bool has_mode = !KI_FAILED(ks_sn_entity_get_variable(studio, kVarStudioMode, &mode));
  if (has_mode) {
    _data hidden = mode;
    hidden.value.enumeration = 0;
    ks_sn_entity_set_variable(studio, kVarStudioMode, &hidden);
  }
  s = ks_sn_thumbnail_render(session_view, slot);
  if (has_mode) ks_sn_entity_set_variable(studio, kVarStudioMode, &mode);
  return s;
}

void ks_sn_thumbnail_studio_release(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  drop_shown();
}
