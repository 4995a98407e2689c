// Multipass objects, the scene passes a frame draws, and the renderer's tone list.
// Without shadows a frame has one scene pass and its begin and end do nothing.

#include <cstring>

#include "gl_internal.h"
#include "gl_shadow.h"
#include "gl_shadow_pass.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "kimemman.h"

namespace kiopengl {

// The object starts with no passes, so beginning or ending one is refused until multipass_set_pass
// adds it. The create hook runs only once the object has its memory.
GLMultipass *multipass_create(KtInt32 type, KtGLMultipassCreateHook create, KtGLMultipassDestroyHook destroy) {
  auto *m = static_cast<GLMultipass *>(KiAllocate(sizeof(GLMultipass)));
  if (!m) return nullptr;
  *m = GLMultipass{0, nullptr, nullptr, type, create, destroy};
  if (create) m->data = create();
  return m;
}

KtStatus multipass_destroy(GLMultipass *m) {
  if (!m) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  if (m->destroy) {
    // The hook runs first, while the object is still whole, and its answer becomes the result. The
    // pass table and the object are freed even if it fails.
    s = m->destroy(m->data);
    m->data = nullptr;
  }
  if (m->passes) KiDeallocate(m->passes);
  KiDeallocate(m);
  return s;
}

// Passes may be set in any order. Setting pass 3 on an object with one pass makes a table of four;
// passes 1 and 2 get null functions, count as passes and do nothing when begun or ended.
KtStatus multipass_set_pass(GLMultipass *m, KtNat32 pass, KtGLPassFunc begin, KtGLPassFunc end) {
  if (!m) return KI_STATUS_BAD_ARG;
  if (pass >= m->count) {
    // A new table, so that a failed growth leaves the object as it was.
    const KtNat32 count = pass + 1;
    auto *table = static_cast<GLPass *>(KiAllocate(count * static_cast<KtNat32>(sizeof(GLPass))));
    if (!table) return KI_STATUS_NO_MEMORY;
    if (m->count) std::memcpy(table, m->passes, m->count * sizeof(GLPass));
    for (KtNat32 i = m->count; i < count; ++i) table[i] = GLPass{nullptr, nullptr};
    if (m->passes) KiDeallocate(m->passes);
    m->passes = table;
    m->count = count;
  }
  m->passes[pass] = GLPass{begin, end};
  return 0;
}

KtNat32 multipass_get_pass_count(const GLMultipass *m) { return m ? m->count : 0; }
KtInt32 multipass_get_type(const GLMultipass *m) { return m ? m->type : 0; }

// A pass outside the table is an error, while a pass without a begin function succeeds.
KtStatus multipass_begin_pass(GLMultipass *m, KtNat32 pass) {
  if (!m || pass >= m->count) return KI_STATUS_BAD_ARG;
  KtGLPassFunc f = m->passes[pass].begin;
  return f ? f(m->data, pass) : 0;
}

KtStatus multipass_end_pass(GLMultipass *m, KtNat32 pass) {
  if (!m || pass >= m->count) return KI_STATUS_BAD_ARG;
  KtGLPassFunc f = m->passes[pass].end;
  return f ? f(m->data, pass) : 0;
}

// Has to run before a frame's passes begin, as it discards the previous multipass object and
// decides on a new one. If shadow_setup returns null, the frame falls back to one plain pass.
KtNat32 default_scene_get_num_passes() {
  Vars &v = *vars();
  if (v.scene_multipass) multipass_destroy(v.scene_multipass);
  v.scene_multipass = nullptr;
  // With shadows the frame is drawn in its shadow passes; otherwise in one.
  if (shadow_passes(v.settings))
    v.scene_multipass = shadow_setup();
  return v.scene_multipass ? multipass_get_pass_count(v.scene_multipass) : 1;
}

KtStatus default_scene_begin_pass(KtNat32 pass) {
  GLMultipass *m = vars()->scene_multipass;
  return m ? multipass_begin_pass(m, pass) : 0;
}

KtStatus default_scene_end_pass(KtNat32 pass) {
  GLMultipass *m = vars()->scene_multipass;
  return m ? multipass_end_pass(m, pass) : 0;
}

// KiToneListAutoSetup works on the global view and primitive list, so the caller's are put in
// place for the call and the earlier ones restored. The shaders are reset whether or not the setup
// ran.
KtStatus autosetup_tone_list(KtShaderReference list, KtView view, _pref *primitives) {
  if (!list) return 0;
  if (vars()->settings.auto_tone_setup) {
    KtView saved_view = KiViewGet();
    _pref *saved_list = KiPrimitiveListGet();
    KiViewSet(view);
    KiPrimitiveListSet(primitives);
    KiToneListAutoSetup(list);
    KiViewSet(saved_view);
    KiPrimitiveListSet(saved_list);
  }
  // The ring's first node follows its last, which the list names.
  KtStatus s = 0;
  KtShaderReference node = list;
  // Testing at the end lets a ring of one node, whose next is itself, still get its single reset.
  do {
    node = node->next;
    s |= KiShaderReset(static_cast<struct _KtShader *>(node->datum));
  } while (node != list);
  return s;
}

}  // namespace kiopengl

using namespace kiopengl;

// Hooks are stored under a general function type, so the one set must have exactly the signature
// cast to here. With no hook the answer is 0, and a loop over the passes draws nothing.
KI_API KtNat32 KiOpenGLSceneGetNumPasses(void) {
  Vars *v = vars();
  if (!v) return 0;
  auto hook = reinterpret_cast<KtNat32 (*)()>(v->hooks.scene_passes);
  return hook ? hook() : 0;
}

KI_API KtStatus KiOpenGLSceneBeginPass(KtNat32 pass) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  auto hook = reinterpret_cast<KtStatus (*)(KtNat32)>(v->hooks.scene_begin_pass);
  return hook ? hook(pass) : 0;
}

KI_API KtStatus KiOpenGLSceneEndPass(KtNat32 pass) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  auto hook = reinterpret_cast<KtStatus (*)(KtNat32)>(v->hooks.scene_end_pass);
  return hook ? hook(pass) : 0;
}

KI_API KtStatus KiOpenGLToneListSet(KtShaderReference list) {
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  // Recorded before KiToneListSet is called, so it stays set even if that call fails.
  v->tone_list = list;
  return KiToneListSet(list);
}

KI_API KtStatus KiOpenGLToneListInvalidate(void *, KtBitfield flags) {
  Vars *v = vars();
  // Only the lowest bit matters: flags 0x3 clear the ready mark, 0x2 leave it.
  if (v && (flags & 0x1u)) v->tone_list_ready = false;
  return 0;
}
