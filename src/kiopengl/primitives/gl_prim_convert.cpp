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
#include "kixform.h"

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
  const DrawState &d = *draw_state();
  if (!material_is_blend(a.material) || d.mirror_in_place) {
    // The shadows' material pass multiplies the surfaces into the lit picture: a
    // surface without a texture or decal shown was given its colour by the lighting.
    if (!d.material_pass || (v.settings.shading_level != 0 && texture_shown(a.material, v.settings)))
      s |= KsGLPrimitiveRender(static_cast<KcOpenGLPrim *>(r.converted), flags, a.material, a.space);
  } else if (!d.lighting_pass) {
    // Blended surfaces are kept once, in the shadows' material pass.
    s |= keep_blended(prim, a, flags);
  }
  s |= pop_model_transform(prim, normalise);
  return s | check_interrupt();
}

KtStatus convert(KtPrim *prim, KtBitfield flags, Appearance given);

// Each member of the ring converted under the primitive's transform.
template <typename Each> KtStatus under_transform(KtPrim *prim, _pref *ring, Each each) {
  KtBoolean normalise = false;
  if (const KtStatus pushed = push_model_transform(prim, &normalise)) return pushed;
  const KtStatus s = walk(ring, each);
  return s | pop_model_transform(prim, normalise);
}

// A complex procedural draws the primitives it expands into, as they are. Those the
// expansion would destroy on contraction are kept until the expansion itself goes.
KtStatus convert_complex(KtPrim *prim, PrimProps &r, KtBitfield flags, Appearance given) {
  if (!(r.expansion_state & kExpanded))
    if (const KtStatus s = prim_expand(prim)) return s;
  if (!r.expansion) return r.procedural_class ? draw_geometry(prim, r, flags, given) : 0;
  return under_transform(prim, r.expansion, [&r, flags, given](KtPrim *child) {
    if (child->flags & KI_PRIM_FLAG_TEMPORARY) {
      _pref *node = KiPrimitiveReferenceCreate(child);
      if (!node) return kNoMemory;
      child->flags &= ~KI_PRIM_FLAG_TEMPORARY;
      r.procedural_children = KiPrimitiveReferenceAppend(r.procedural_children, node);
    }
    return convert(child, flags, given);
  });
}

KtBitfield carried_by(KtPrim *child, KtBitfield flags) {
  const KtContents *c = child->contents;
  const auto has = [c](KtNat32 code) { return c && KiContentsFindOffset(const_cast<KtContents *>(c), code) >= 0; };
  return (has(KI_VERT_PROPERTY_NORMAL) ? kCarriesNormals : 0) | (has(KI_VERT_PROPERTY_TEXCOORDS) ? kCarriesTexCoords : 0) |
         (has(KI_VERT_PROPERTY_COLOUR) ? kCarriesColours : 0) | (flags & kAskObjectScale ? kCarriesObjectScale : 0);
}

// An empty primitive standing for one child of the expansion, which its record holds,
// with the child's bounds and transform; null without memory (the child is then let go).
constexpr KtPrimFlag kDrawnAsTheChild = KI_PRIM_FLAG_SIDEDNESS | KI_PRIM_FLAG_NO_SHADOW_CAST |
                                        KI_PRIM_FLAG_NO_SHADOW_RECEIVE | KI_PRIM_FLAG_RP_GENERATED |
                                        KI_PRIM_FLAG_NO_LOCAL_TRANSFORM;

KtPrim *wrap(_pref *node, KtBitfield flags) {
  KtPrim *child = KiPrimitiveReferenceGetPrim(node);
  KtPrim *wrapper = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_UNSPECIFIED);
  PrimProps *w = wrapper ? attach_props(wrapper) : nullptr;
  if (!w) {
    if (wrapper) KiPrimitiveDestroy(wrapper);
    KiPrimitiveReferenceContract(node);
    return nullptr;
  }
  // The wrapper goes when the list it is in is contracted, and its child with it. It
  // casts, receives and faces as its child does.
  wrapper->flags |= KI_PRIM_FLAG_TEMPORARY | (child->flags & kDrawnAsTheChild);
  w->expansion_state = kExpanded | kWrapper;
  w->expansion = node;
  w->vertex_data = carried_by(child, flags);
  if (PrimProps *own = props_of(child)) {
    w->procedural_class = own->procedural_class;
    w->procedural_data = own->procedural_data;
    own->vertex_data = w->vertex_data;
  }
  KtFloat bounds[6];
  if (KiPrimitiveGetBounds(child, bounds) == 0) KiPrimitiveSetBounds(wrapper, bounds);
  if (KtTransform t = KiPrimitiveGetTransform(child)) {
    KiPrimitiveSetTransform(wrapper, t);
    wrapper->flags &= ~KI_PRIM_FLAG_TRANSFORMED;
  }
  return wrapper;
}

// The expansion made again as a list of wrappers, one for each child; an empty child
// is let go. Without memory nothing is kept and the next frame tries again.
KtStatus wrap_expansion(PrimProps &r, KtBitfield flags) {
  _pref *rest = r.expansion, *wrappers = nullptr;
  r.expansion = nullptr;
  KtStatus s = 0;
  while (rest && !s) {
    _pref *node = nullptr;
    rest = KiPrimitiveReferenceRemove(rest, &node);
    if (!KiPrimitiveReferenceGetPrim(node)) {
      KiPrimitiveReferenceContract(node);
      continue;
    }
    KtPrim *wrapper = wrap(node, flags);
    _pref *entry = wrapper ? KiPrimitiveReferenceCreate(wrapper) : nullptr;
    if (!entry) {
      if (wrapper) KiPrimitiveDestroy(wrapper);
      s = kNoMemory;
    } else {
      wrappers = KiPrimitiveReferenceAppend(wrappers, entry);
    }
  }
  if (s) {
    if (rest) KiPrimitiveReferenceContract(rest);
    if (wrappers) KiPrimitiveReferenceContract(wrappers);
    r.expansion_state &= ~kExpanded;
    return s;
  }
  r.expansion = wrappers;
  return 0;
}

// A procedural primitive expands once into wrappers of what it draws; each wrapper
// draws with its child's material and texture space unless the procedural gives its own.
KtStatus convert_procedural(KtPrim *prim, PrimProps &r, KtBitfield flags, Appearance given) {
  Appearance a = given;
  KtStatus s = own_appearance(prim, r, flags, a);
  if (!(r.expansion_state & kExpanded)) {
    if (const KtStatus e = prim_expand(prim)) return s | e;
    if (const KtStatus w = wrap_expansion(r, flags)) return s | w;
  }
  if (!r.expansion) return r.procedural_class ? s | draw_geometry(prim, r, flags, a) : s;
  return s | under_transform(prim, r.expansion, [flags, a](KtPrim *wrapper) {
    PrimProps *w = props_of(wrapper);
    KtPrim *child = w ? KiPrimitiveReferenceGetPrim(w->expansion) : nullptr;
    if (!child) return KtStatus{0};
    // Taken afresh each frame, the child's may have changed; set only when it has.
    if (struct _KtMaterial *m = KiPrimitiveGetMaterial(child); m && m != KiPrimitiveGetMaterial(wrapper))
      KiPrimitiveSetMaterial(wrapper, m);
    if (struct _KtShader *space = KsGLPrimitiveGetTextureSpace(child); space != KiPrimitiveGetTextureSpace(wrapper))
      KiPrimitiveSetTextureSpace(wrapper, space);
    return convert(wrapper, flags, a);
  });
}

KtStatus convert(KtPrim *prim, KtBitfield flags, Appearance given) {
  if (!prim) return kBadArgument;
  // A depth map holds only what casts shadows: an instance, group or procedural that
  // casts none keeps its members out of it too.
  if (shadow_state().map_render && !KiPrimitiveGetShadowCast(prim)) return 0;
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
      return (prim->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL)
                 ? convert_complex(prim, *r, flags | kInsideProcedural, given)
                 : convert_procedural(prim, *r, flags | kInsideProcedural, given);
    default: return draw_geometry(prim, *r, flags, given);
  }
}

}  // namespace

KtStatus prim_convert(KtPrim *prim, KtBitfield flags) { return convert(prim, flags, Appearance{}); }

KtStatus default_plist_render(_pref *list) {
  Vars &v = *vars();
  // An empty scene has no render list: there is nothing to draw, and that is no fault.
  if (!list) list = KiPrimitiveListGet();
  if (!list) return 0;
  // The tone shaders set themselves up from the first list drawn after the tone list
  // changed; one that fails is answered, and the list is drawn all the same.
  KtStatus s = 0;
  if (v.tone_list && !v.tone_list_ready) {
    s = autosetup_tone_list(v.tone_list, v.current_view, list);
    v.tone_list_ready = true;
  }
  if (v.reflector_list) return s | walk(list, render_with_reflectors);
  return s | walk(list, [](KtPrim *prim) { return KiOpenGLPrimitiveRender(prim); });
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
  // What GL was last given, so that the next mirrored primitive turns it clockwise again.
  d->transforms.front_face = GL_CCW;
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
