// The road from a scene primitive to GL: the walk of a primitive list, one primitive
// drawn with its instances and groups, and the polygon offset around a list.

#include <cstdlib>

#include "gl_draw.h"
#include "gl_internal.h"
#include "gl_material.h"
#include "gl_prim_objects.h"
#include "ki_geom_expand.h"
#include "gl_reflection.h"
#include "gl_shadow.h"
#include "ki_geom_lists.h"
#include "ki_kernel.h"
#include "ki_material.h"
#include "ki_support.hpp"
#include "kiopengl.h"

namespace kiopengl {
namespace {

constexpr KtBitfield kInsideInstance = 0x4, kInsideGroup = 0x8, kInsideProcedural = 0x10,
                     kAskObjectScale = 0x80000000u;
constexpr KtPrimFlag kPrimObjectScale = 0x20000000u;
constexpr KtStatus kNoMemory = 6, kBadArgument = 2, kNoTransparentRecord = 2;
// Render flags of members drawn with an enclosing primitive's material or texture space.
constexpr KtBitfield kBorrowedMaterial = 0x1, kBorrowedSpace = 0x2;
// Bits of the geometry expansion flags: an instance's material and texture space hold
// for its members.
constexpr KtBitfield kInstanceMaterial = 0x800, kInstanceSpace = 0x2000;

bool has_texture_space(KtPrim *prim) { return KiPrimitiveGetTextureSpace(prim) != nullptr; }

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

// The material and texture space a primitive draws with: its own, unless an
// enclosing primitive gives them.
struct Appearance {
  _KtOpenGLMaterial *material = nullptr;
  struct _KtShader *space = nullptr;
};

KtStatus own_appearance(KtPrim *prim, PrimProps &r, KtBitfield flags, Appearance &a) {
  KtStatus s = 0;
  if (!(flags & kBorrowedMaterial))
    if (struct _KtMaterial *material = KiPrimitiveGetMaterial(prim)) s = material_convert(material, &r, &a.material);
  if (!(flags & kBorrowedSpace) && has_texture_space(prim))
    a.space = KsGLPrimitiveGetTextureSpace(prim);
  return s;
}

// A blended primitive waits for the end of the image, drawn back to front or in the
// reverse of the order it was met.
KtStatus keep_blended(KtPrim *prim, const Appearance &a, KtBitfield flags) {
  const Vars &v = *vars();
  DrawState *d = draw_state();
  auto *t = static_cast<TransparentPrim *>(std::calloc(1, sizeof(TransparentPrim)));
  if (!t) return kNoTransparentRecord;
  t->prim = prim;
  t->texture_space = a.space;
  t->material = a.material;
  t->render_flags = flags;
  t->normalise_count = d->transforms.normalise_count;
  t->mirrored = d->transforms.mirrored;
  glGetDoublev(GL_MODELVIEW_MATRIX, t->modelview);
  if (KtTransform current = current_transform()) t->transform = KiTransformCopy(current);
  const KtNat32 method = v.settings.transparency_method;
  if (method == 5 || method == 3) {
    KtFloat b[6] = {0, 0, 0, 0, 0, 0};
    KiPrimitiveGetBounds(prim, b);
    KtPoint centre{(b[0] + b[1]) / 2, (b[2] + b[3]) / 2, (b[4] + b[5]) / 2};
    if (t->transform) {
      const KtPoint local = centre;
      KiTransformPoint(&centre, &local, t->transform);
    }
    const KtFloat dx = centre.x - v.eye[0], dy = centre.y - v.eye[1], dz = centre.z - v.eye[2];
    t->key = dx * dx + dy * dy + dz * dz;
    d->transparent = insert_transp_prim(d->transparent, t);
  } else {
    t->next = d->transparent;
    d->transparent = t;
  }
  return 0;
}

KtStatus draw_geometry(KtPrim *prim, PrimProps &r, KtBitfield flags, Appearance a) {
  if (!r.converted) r.converted = KsGLPrimitiveCreate(prim);
  if (!r.converted) return kNoMemory;
  KtStatus s = own_appearance(prim, r, flags, a);
  KtBoolean normalise = false;
  if (const KtStatus pushed = push_model_transform(prim, &normalise)) return s | pushed;
  const Vars &v = *vars();
  if (!a.material && v.default_material) s |= material_convert(v.default_material, &r, &a.material);
  if (!material_is_blend(a.material))
    s |= KsGLPrimitiveRender(static_cast<KcOpenGLPrim *>(r.converted), flags, a.material, a.space);
  else
    s |= keep_blended(prim, a, flags);
  s |= pop_model_transform(prim, normalise);
  return s | check_interrupt();
}

KtStatus convert(KtPrim *prim, KtBitfield flags, Appearance given) {
  if (!prim) return kBadArgument;
  PrimProps *r = own_props(prim);
  if (!r) return kNoMemory;
  if (KiPrimitiveGetFlags(prim) & kPrimObjectScale) flags |= kAskObjectScale;
  switch (type_of(prim)) {
    case kTypeInstance: {
      Appearance a = given;
      KtStatus s = own_appearance(prim, *r, flags, a);
      _pref *refs = references_of(prim);
      if (!refs) return s;
      KtBoolean normalise = false;
      if (const KtStatus pushed = push_model_transform(prim, &normalise)) return s | pushed;
      // The instance's own material and texture space may stand for its members' own.
      _data option = ki::data_none();
      const KtBitfield expansion = KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &option) == 0 ? option.value.bits : 0;
      KtBitfield member_flags = flags | kInsideInstance;
      if ((expansion & kInstanceMaterial) && KiPrimitiveGetMaterial(prim)) member_flags |= kBorrowedMaterial;
      if ((expansion & kInstanceSpace) && has_texture_space(prim)) member_flags |= kBorrowedSpace;
      s |= walk(refs, [member_flags, a](KtPrim *member) { return convert(member, member_flags, a); });
      return s | pop_model_transform(prim, normalise);
    }
    case kTypeGroup:
      return walk(references_of(prim),
                  [flags, given](KtPrim *member) { return convert(member, flags | kInsideGroup, given); });
    case kTypeProcedural:
      // Only a procedural primitive the application draws itself is drawn so far.
      if (!r->procedural_class) return 0;
      return draw_geometry(prim, *r, flags | kInsideProcedural, given);
    default:
      // A depth map holds only what casts shadows.
      if (shadow_state().map_render && !KiPrimitiveGetShadowCast(prim)) return 0;
      return draw_geometry(prim, *r, flags, given);
  }
}

}  // namespace

KtStatus prim_convert(KtPrim *prim, KtBitfield flags) { return convert(prim, flags, Appearance{}); }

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
  if (v.reflector_list) return walk(list, render_with_reflectors);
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
