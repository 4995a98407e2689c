// The road from a scene primitive to GL: the walk of a primitive list, one primitive
// drawn with its instances and groups, and the polygon offset around a list.

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_prim_objects.h"
#include "gl_shadow.h"
#include "ki_geom_lists.h"
#include "ki_support.hpp"
#include "kiopengl.h"

namespace kiopengl {
namespace {

constexpr KtBitfield kInsideInstance = 0x4, kInsideGroup = 0x8, kInsideProcedural = 0x10,
                     kAskObjectScale = 0x80000000u;
constexpr KtPrimFlag kPrimObjectScale = 0x20000000u;
constexpr KtStatus kNoMemory = 6, kBadArgument = 2;

// Each member of a ring in list order until one answers an interruption; the OR of
// the answers.
template <typename Each> KtStatus walk(_pref *ring, Each each) {
  if (!ring) return 0;
  KtStatus s = 0;
  _pref *node = ring;
  do {
    node = node->next;
    if (auto *member = static_cast<KtPrim *>(node->datum)) s |= each(member);
    if (s & kInterrupted) break;
  } while (node != ring);
  return s;
}

_pref *references_of(KtPrim *prim) {
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_PREFS, &v) || !v.value.ptr) return nullptr;
  return *static_cast<_pref **>(v.value.ptr);
}

// The primitive's own record: one copied along with the primitive is dropped and a
// missing one made.
PrimProps *own_props(KtPrim *prim) {
  PrimProps *r = props_of(prim);
  if (r && r->owner != prim) {
    prop_destroy(prim);
    r = nullptr;
  }
  return r ? r : attach_props(prim);
}

KtStatus draw_geometry(KtPrim *prim, PrimProps &r, KtBitfield flags) {
  if (!r.converted) r.converted = KsGLPrimitiveCreate(prim);
  if (!r.converted) return kNoMemory;
  KtBoolean normalise = false;
  KtStatus s = push_model_transform(prim, &normalise);
  if (s) return s;
  // No material is converted yet: every primitive is drawn as an opaque one.
  s = KsGLPrimitiveRender(static_cast<KcOpenGLPrim *>(r.converted), flags, nullptr, nullptr);
  s |= pop_model_transform(prim, normalise);
  return s | check_interrupt();
}

}  // namespace

KtStatus prim_convert(KtPrim *prim, KtBitfield flags) {
  if (!prim) return kBadArgument;
  PrimProps *r = own_props(prim);
  if (!r) return kNoMemory;
  if (KiPrimitiveGetFlags(prim) & kPrimObjectScale) flags |= kAskObjectScale;
  switch (type_of(prim)) {
    case kTypeInstance: {
      _pref *refs = references_of(prim);
      if (!refs) return 0;
      KtBoolean normalise = false;
      KtStatus s = push_model_transform(prim, &normalise);
      if (s) return s;
      s = walk(refs, [flags](KtPrim *member) { return prim_convert(member, flags | kInsideInstance); });
      return s | pop_model_transform(prim, normalise);
    }
    case kTypeGroup:
      return walk(references_of(prim), [flags](KtPrim *member) { return prim_convert(member, flags | kInsideGroup); });
    case kTypeProcedural:
      // Only a procedural primitive the application draws itself is drawn so far.
      if (!r->procedural_class) return 0;
      return draw_geometry(prim, *r, flags | kInsideProcedural);
    default:
      // A depth map holds only what casts shadows.
      if (shadow_state().map_render && !KiPrimitiveGetShadowCast(prim)) return 0;
      return draw_geometry(prim, *r, flags);
  }
}

KtStatus default_plist_render(_pref *list) {
  Vars &v = *vars();
  // An empty scene has no render list: there is nothing to draw, and that is no fault.
  if (!list) list = KiPrimitiveListGet();
  if (!list) return 0;
  // The tone shaders set themselves up from the first list drawn after the tone list changed.
  if (v.tone_list && !v.tone_list_ready) {
    const KtStatus s = autosetup_tone_list(v.tone_list, v.current_view, list);
    v.tone_list_ready = true;
    if (s) return s;
  }
  return walk(list, [](KtPrim *prim) { return KiOpenGLPrimitiveRender(prim); });
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLPrimitiveRender(struct _prim *prim) {
  Vars *v = vars();
  DrawState *d = draw_state();
  if (!v || !d) return KI_STATUS_FAIL;
  // Each primitive starts from no material, no transform and a cleared shade context.
  v->current_material_pass = nullptr;
  d->processor_texcoords = false;
  clear_model_transforms();
  const KtStatus s = prim_convert(prim, 0);
  GLint front = GL_CCW;
  glGetIntegerv(GL_FRONT_FACE, &front);
  if (front != GL_CCW) glFrontFace(GL_CCW);
  if (s & kInterrupted) free_transparent_prims();
  return s;
}

KI_API KtStatus KiOpenGLPrimitiveListRender(struct _KtGenericReference *list) {
  Vars *v = vars();
  if (!v || !v->hooks.plist_render) return KI_STATUS_FAIL;
  const Settings &set = v->settings;
  GLfloat offset = 0;
  switch (set.polygon_offset_mode) {
    case 0: break;
    case 1: offset = 1; break;
    case 2: offset = -1; break;
    default: offset = 0; break;
  }
  const GLenum mode = set.draw_style == 2 || set.draw_style == 4 ? GL_POLYGON_OFFSET_LINE : GL_POLYGON_OFFSET_FILL;
  if (set.polygon_offset_mode) {
    glPolygonOffset(offset, offset);
    glEnable(mode);
  }
  const KtStatus s = reinterpret_cast<KtGLPrimitiveListHook>(v->hooks.plist_render)(list);
  if (set.polygon_offset_mode) glDisable(mode);
  return s;
}
