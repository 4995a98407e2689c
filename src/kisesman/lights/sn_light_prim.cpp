// Light primitives. Each light owns a procedural primitive whose expansion is one
// instance of what shows the light: geometry the user set, the primitive an area
// light's shader holds, or a glyph built here from the scene's size and coloured like
// the light (a ball for a point light, a ball and a cone for a spot light, an arrow for
// a distant light). Glyphs are built lazily and dropped by every light update.

#include "lights/sn_light_prim.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <new>
#include <unordered_set>
#include <vector>

#include "geom/sn_geom.h"
#include "ki_geom_expand.h"
#include "ki_geom_state.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "kishader.h"
#include "kiview.h"
#include "kixform.h"
#include "radiosity/sn_radiosity.h"
#include "scene/sn_primlist.h"
#include "sn_module.h"
#include "views/sn_session_view_update.h"
#include "views/sn_sview_roads.h"

namespace {

constexpr KtNat32 kRecordListId = 0x170041u;
constexpr KtNat32 kQueryKind = 0x170002u;
constexpr KtNat32 kWorld = 0x10000u, kLocation = 0x20000u, kTarget = 0x40000u;
constexpr KtNat32 kGlyphLevel = 2;
constexpr KtNat32 kNoShadows = KI_PRIM_FLAG_NO_SHADOW_CAST | KI_PRIM_FLAG_NO_SHADOW_RECEIVE;
constexpr KtNat32 kExpandDropped = 0x100Fu;  // type bits and edges: the instance keeps its own
constexpr double kTiny = 1e-5, kDegrees = 57.29577951308232, kGlyphScale = 0.05;
// Argument numbers of the lights' colours.
constexpr KtNat32 kPointColour = 109, kSpotColour = 124, kDistantColour = 95;
// Lights whose shader holds their geometry, those of them holding it in their area shader.
constexpr KtNat32 kAreaLight = 573, kAreaLightB = 920, kAreaShaderLightA = 925, kAreaShaderLightB = 928;

struct LightPrimPart {
  bool initialised = false;
  KtFreeList records = nullptr;
  KtProceduralClass *procedural = nullptr;
  KtMaterial *glyph_material = nullptr;
  std::unordered_set<KtPrim *> live;  // the lights' own primitives
};
LightPrimPart g_lprim;

bool has_shader_geometry(KtNat32 index) {
  return index == kAreaLight || index == kAreaLightB || index == kAreaShaderLightA || index == kAreaShaderLightB;
}
bool has_auto_geometry(KtNat32 index) {
  return index == kSnLightDistant || index == kSnLightPoint || index == kSnLightSpot || index == kSnLightAimed;
}
KtNat32 index_of(const KtLightPrimData *r) { return r->light ? ks_sn_light_get_index(r->light) : 0; }

// The OpenGL renderer hears of a changed light primitive while the session views
// hold its call-backs.
constexpr KtBitfield kGlTransform = 0x1u, kGlEverything = 0xFFu;
void tell_opengl(KtPrim *primitive, KtBitfield what) {
  if (auto invalidate = sn_sview_roads()->gl.primitive_invalidate) invalidate(primitive, what);
}

double size_factor() {
  KtSnModule *m = ks_sn_module();
  return m ? m->controls.light_prim_scale : 1.0;
}

void drop_owned(KtLightPrimData *r) {
  if (r->geometry && (r->flags & kSnLightPrimOwned)) ks_sn_prim_destroy_all(r->geometry);
  if (r->flags & kSnLightPrimOwned) r->geometry = nullptr;
  r->flags &= ~kSnLightPrimOwned;
  if (r->colour) KiMaterialDestroy(r->colour);
  r->colour = nullptr;
}

/* ---- arguments -------------------------------------------------------------------------------- */

KtStatus get_arg(KtLightPrimData *r, KtNat32 index, KtNat32 flags, _data *value) {
  return ks_sn_light_action_query_arg(r->entity, r->light, index, kQueryKind, flags ? flags | kWorld : 0, nullptr,
                                      value);
}

// The location and, when asked, the unit direction towards the target.
KtStatus get_direction(KtLightPrimData *r, KtDoublePoint *location, KtDoubleVector *direction) {
  _data l = ki::data_none();
  KtStatus s = get_arg(r, 0, kLocation, &l);
  if (KI_FAILED(s)) return s;
  *location = {l.value.point.x, l.value.point.y, l.value.point.z};
  if (!direction) return 0;
  _data t = ki::data_none();
  s = get_arg(r, 0, kTarget, &t);
  if (KI_FAILED(s)) return s;
  KtDoubleVector d = {t.value.point.x - location->x, t.value.point.y - location->y, t.value.point.z - location->z};
  const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (n < kTiny) return kSnBad;
  *direction = {d.x / n, d.y / n, d.z / n};
  return 0;
}

/* ---- the glyph ---------------------------------------------------------------------------------- */

// Adds a piece: two-sided, casting and receiving no shadows. A missing piece or node
// destroys the list with its primitives.
KtStatus add_prim(KtPrim *piece, _pref **list) {
  _pref *node = piece ? KiPrimitiveReferenceCreate(piece) : nullptr;
  if (!node) {
    if (piece) KiPrimitiveDestroy(piece);
    if (*list) KiPrimitiveReferenceDestroy(*list, 1);
    *list = nullptr;
    return kSnNoMemory;
  }
  KiPrimitiveSetSidedness(piece, 1);
  piece->flags |= kNoShadows;
  *list = KiPrimitiveReferenceAppend(*list, node);
  return 0;
}

KtPrim *piece(KtNat32 kind, double a, double b, double d, const double *range = nullptr) {
  static constexpr double kFull[4] = {0, 1, 0, 1};
  return ks_sn_geometry_create_at_level(kGlyphLevel, kind, 0, a, b, 0, d, range ? range : kFull);
}

// The arrow's head, turned about (1, 0, 0) through its middle so that it points along +z.
KtPrim *turned_cone(double angle, double scale, double apex, double about) {
  KtPrim *c = piece(kSnGeomCone, angle, scale, apex);
  if (!c) return nullptr;
  KtTransform t = KiTransformCreate();
  const KtDoublePoint at = {0, 0, about};
  const KtDoubleVector axis = {1, 0, 0};
  const bool ok = t && KiTransformRotateAxis(t, &at, &axis, 180.0) == 0 && KiPrimitiveSetTransform(c, t) == 0;
  if (t) KiTransformDestroy(t);
  if (!ok) {
    KiPrimitiveDestroy(c);
    return nullptr;
  }
  return c;
}

// The glyph's +z axis turned onto the direction, then moved to the location.
KtStatus add_transform(KtPrim *instance, const KtDoublePoint &location, const KtDoubleVector *d) {
  KtTransform t = KiTransformCreate();
  if (!t) return kSnNoMemory;
  if (d) {
    const double a = std::acos(std::clamp(d->z, -1.0, 1.0));
    if (a >= kTiny) {
      KtFloat ax = static_cast<KtFloat>(-d->y), ay = static_cast<KtFloat>(d->x);
      const double n = std::sqrt(double(ax) * ax + double(ay) * ay);
      KtDoubleVector axis = {1, 0, 0};
      if (n >= kTiny) axis = {static_cast<KtFloat>(ax / n), static_cast<KtFloat>(ay / n), 0};
      const KtDoublePoint origin = {0, 0, 0};
      KiTransformRotateAxis(t, &origin, &axis, a * kDegrees);
    }
  }
  const KtDoubleVector offset = {location.x, location.y, location.z};
  KiTransformTranslate(t, &offset);
  KiPrimitiveSetTransform(instance, t);
  KiTransformDestroy(t);
  return 0;
}

KtStatus set_colour(KtPrim *instance, KtLightPrimData *r, KtNat32 argument) {
  _data c = ki::data_none();
  const KtStatus s = get_arg(r, argument, 0, &c);
  if (KI_FAILED(s)) return s;
  KtMaterial *m = g_lprim.glyph_material ? KiMaterialCopy(g_lprim.glyph_material) : nullptr;
  if (!m) return kSnNoMemory;
  const KtColour colour = {c.value.floats[0], c.value.floats[1], c.value.floats[2]};
  KiMaterialSetColour(m, &colour);
  const KtStatus set = KiPrimitiveSetMaterial(instance, m);
  if (KI_FAILED(set)) {
    KiMaterialDestroy(m);
    return set;
  }
  if (r->colour) KiMaterialDestroy(r->colour);
  r->colour = m;
  return 0;
}

// The pieces of a glyph of the light's kind, in the glyph's own frame.
KtStatus glyph_pieces(KtNat32 index, double s, _pref **list) {
  KtStatus st = kSnBad;
  switch (index) {
    case kSnLightPoint:
      return add_prim(piece(kSnGeomSphere, 1.5 * s, 0, 0), list);
    case kSnLightSpot: {
      const double a = std::atan(1.5 * s / (4 * s));
      const double cap[4] = {0, 1, 0, 1 - a / std::numbers::pi};
      st = add_prim(piece(kSnGeomSphere, s, 0, 0, cap), list);
      if (!KI_FAILED(st)) st = add_prim(piece(kSnGeomCone, a, 4 * s, 0), list);
      return st;
    }
    case kSnLightDistant: {
      const double g = 4 * s;
      st = add_prim(piece(kSnGeomDisk, 0, g, 0), list);
      if (!KI_FAILED(st)) st = add_prim(piece(kSnGeomCylinder, g, 10 * g, 0), list);
      if (!KI_FAILED(st)) st = add_prim(piece(kSnGeomDisk, 0, g, 10 * g), list);
      if (!KI_FAILED(st)) st = add_prim(turned_cone(std::atan(8 * s / (16 * s)), 16 * s, 10 * g, 10 * g + 2 * g), list);
      return st;
    }
    default:
      return kSnBad;  // an aimed light counts as automatic but shows nothing
  }
}

KtNat32 colour_argument(KtNat32 index) {
  return index == kSnLightPoint ? kPointColour : index == kSnLightSpot ? kSpotColour : kDistantColour;
}

KtStatus build_glyph(KtLightPrimData *r, KtPrim **out) {
  const KtNat32 index = index_of(r);
  const double s = ks_sn_utils_get_linear_scale(kGlyphScale, nullptr) * size_factor();
  KtDoublePoint location{};
  KtDoubleVector direction{};
  const bool aimed = index == kSnLightSpot || index == kSnLightDistant;
  if (index != kSnLightPoint && !aimed) return kSnBad;
  KtStatus st = get_direction(r, &location, aimed ? &direction : nullptr);
  if (KI_FAILED(st)) return st;
  _pref *list = nullptr;
  st = glyph_pieces(index, s, &list);
  if (KI_FAILED(st)) {
    if (list) KiPrimitiveReferenceDestroy(list, 1);
    return st;
  }
  KtPrim *instance = KiPrimitiveCreateInstance(list);
  // The instance holds the pieces now; without it they go with the list.
  KiPrimitiveReferenceDestroy(list, instance ? 0 : 1);
  if (!instance) return kSnNoMemory;
  st = add_transform(instance, location, aimed ? &direction : nullptr);
  if (!KI_FAILED(st)) st = set_colour(instance, r, colour_argument(index));
  if (KI_FAILED(st)) {
    ks_sn_prim_destroy_all(instance);
    if (r->colour) KiMaterialDestroy(r->colour);
    r->colour = nullptr;
    return st;
  }
  *out = instance;
  return 0;
}

// The primitive in the light shader's "primitive" argument (that of its area shader
// for the lights that have one).
KtPrim *shader_geometry(KtLightPrimData *r) {
  auto *shader = static_cast<_KtShader *>(ks_sn_light_get_shader(r->light));
  const KtNat32 index = index_of(r);
  _data v = ki::data_none();
  if (shader && (index == kAreaShaderLightA || index == kAreaShaderLightB)) {
    if (KI_FAILED(KiShaderGetArg(shader, "area shader", &v))) return nullptr;
    shader = static_cast<_KtShader *>(v.value.ptr);
  }
  if (!shader || KI_FAILED(KiShaderGetArg(shader, "primitive", &v))) return nullptr;
  return static_cast<KtPrim *>(v.value.ptr);
}

/* ---- procedural call-backs ---------------------------------------------------------------------- */

void free_record(KtLightPrimData *r) { KiFreeListDeallocate(g_lprim.records, r); }

KtStatus proc_destroy(KtPrim *, void *data) {
  auto *r = static_cast<KtLightPrimData *>(data);
  if (!r) return 0;
  if (r->use_count > 1) {
    --r->use_count;
    return 0;
  }
  drop_owned(r);
  free_record(r);
  return 0;
}

void *proc_copy(KtPrim *, void *data) {
  if (auto *r = static_cast<KtLightPrimData *>(data)) ++r->use_count;
  return data;
}

KtStatus proc_debug(KtPrim *, void *data) {
  auto *r = static_cast<KtLightPrimData *>(data);
  if (!r) return 0;
  ks_sn_session_output_message(nullptr, "\tLightPrim Data: 0x%p\n", static_cast<void *>(r));
  ks_sn_session_output_message(nullptr, "\t\tIndex:     \"%u\"\n", index_of(r));
  ks_sn_session_output_message(nullptr, "\t\tPrim:      0x%p\n", static_cast<void *>(r->geometry));
  ks_sn_session_output_message(nullptr, "\t\tUse-count: 0x%d\n", static_cast<int>(r->use_count));
  ks_sn_session_output_message(nullptr, "\t\tFlags:     0x%u\n", r->flags);
  return 0;
}

/* ---- the glyph's size on screen ------------------------------------------------------------------ */

constexpr KtNat32 kConstantSizeOnScreen = 0x1;
constexpr double kViewSize = 60;  // pixels across a glyph kept at a constant size

KtNat32 view_flags() {
  KtSnModule *m = ks_sn_module();
  return m ? m->controls.light_prim_flags : 0;
}

// While glyphs keep a constant size on screen, the scaling about the light's location
// that makes the glyph's projection in the view being rendered 60 pixels (times the
// size factor) across; a glyph seen as one pixel is scaled by that much. No
// transform (and 0) when the glyph is the user's, sizes are not kept, no view renders
// or the glyph is not in front of the eye.
KtStatus view_transform(KtLightPrimData *r, KtTransform *out) {
  *out = nullptr;
  r->flags &= ~kSnLightPrimViewDependent;
  if ((r->flags & kSnLightPrimUser) || !(view_flags() & kConstantSizeOnScreen)) return 0;
  r->flags |= kSnLightPrimViewDependent;
  if (!r->geometry) return kSnBad;
  if (!sn_session_view_updating()) return 0;
  KtBounds b;
  if (KI_FAILED(ks_sn_prim_get_bounds(r->geometry, b))) return 0;
  KtInt32 rect[4] = {};
  KtNat32 codes = 0;
  if (!KsViewProjectBoundsToImage(b, rect, &codes) || (codes & KI_VIEW_BOUNDS_BEHIND)) return 0;
  double k = kViewSize * size_factor();
  if (rect[0] != rect[1] || rect[2] != rect[3]) {
    const double dx = rect[1] - rect[0], dy = rect[3] - rect[2];
    k /= std::sqrt(dx * dx + dy * dy);
  }
  KtDoublePoint at{};
  const KtStatus s = get_direction(r, &at, nullptr);
  if (KI_FAILED(s)) return s;
  KtTransform t = KiTransformCreate();
  if (!t) return kSnNoMemory;
  const KtDoubleVector to_origin = {-at.x, -at.y, -at.z}, back = {at.x, at.y, at.z};
  if (KiTransformTranslate(t, &to_origin) != 0 || KiTransformScale(t, k, k, k) != 0 ||
      KiTransformTranslate(t, &back) != 0) {
    KiTransformDestroy(t);
    return kSnNoMemory;
  }
  *out = t;
  return 0;
}

_pref *proc_expand(KtPrim *p, void *data, void *, KtNat32) {
  auto *r = static_cast<KtLightPrimData *>(data);
  if (!r) return nullptr;
  if (!r->geometry) sn_light_prim_create_prim(r);
  KtPrim *instance = nullptr;
  if (r->geometry) {
    if (_pref *one = KiPrimitiveReferenceCreate(r->geometry)) {
      instance = KiPrimitiveCreateInstance(one);
      KiPrimitiveReferenceDestroy(one, 0);
    }
  }
  if (instance) {
    KtNat32 flags = p->flags;
    KtTransform b = (flags & KI_PRIM_FLAG_TRANSFORMED) ? KiPrimitiveGetTransform(p) : nullptr;
    KtTransform v = nullptr;
    if (!KI_FAILED(view_transform(r, &v)) && v) {
      // The glyph is sized about its location first, then moves with the light.
      if (b) KiTransformConcatenate(v, b);
      KiPrimitiveSetTransform(instance, v);
      KiTransformDestroy(v);
      flags |= KI_PRIM_FLAG_TRANSFORMED;
    } else if (b) {
      KiPrimitiveSetTransform(instance, b);
    }
    instance->flags = (flags & ~kExpandDropped) | KI_PRIM_FLAG_BOUNDS_VALID | (instance->flags & KI_PRIM_TYPE_MASK);
    KiPrimitiveExpandUpdate(p, instance, 1);
    KiPrimitiveExpandUpdateProcedural(p, instance, r, 0);
  }
  return KiPrimitiveReferenceCreate(instance);
}

KtStatus proc_bounds(KtPrim *p, void *data) {
  auto *r = static_cast<KtLightPrimData *>(data);
  if (!r) return kSnBad;
  if (!r->geometry) {
    const KtStatus s = sn_light_prim_create_prim(r);
    if (KI_FAILED(s)) return s;
  }
  KtBounds b;
  KtStatus s = ks_sn_prim_get_bounds(r->geometry, b);
  if (KI_FAILED(s)) return s;
  KtTransform v = nullptr;
  s = view_transform(r, &v);
  if (KI_FAILED(s)) return s;
  if (v) {
    KtBounds sized;
    s = KiTransformBounds(sized, b, v);
    KiTransformDestroy(v);
    if (KI_FAILED(s)) return s;
    return KiPrimitiveSetBounds(p, sized);
  }
  return KiPrimitiveSetBounds(p, b);
}

}  // namespace

/* ---- the light primitive ---------------------------------------------------------------------- */

KtLightPrimData *sn_light_prim_get_data(KtPrim *primitive) {
  if (!primitive || !g_lprim.procedural) return nullptr;
  _data c = ki::data_none(), d = ki::data_none();
  if (KiPrimitiveGetProperty(primitive, KI_PRIM_PROPERTY_PROCCLASS, &c) != 0 || !c.value.ptr) return nullptr;
  if (*static_cast<KtProceduralClass **>(c.value.ptr) != g_lprim.procedural) return nullptr;
  if (KiPrimitiveGetProperty(primitive, KI_PRIM_PROPERTY_PROCDATA, &d) != 0 || !d.value.ptr) return nullptr;
  return *static_cast<KtLightPrimData **>(d.value.ptr);
}

KtPrim *ks_sn_light_prim_create(_KtEntity *light, KtLightData *record) {
  if (!g_lprim.initialised) return nullptr;
  auto *r = static_cast<KtLightPrimData *>(sn_zalloc(g_lprim.records, sizeof(KtLightPrimData)));
  if (!r) return nullptr;
  r->light = record;
  r->entity = light;
  r->use_count = 1;
  KtPrim *p = KiPrimitiveCreateProcedural(g_lprim.procedural, r);
  if (!p) {
    free_record(r);
    return nullptr;
  }
  try {
    g_lprim.live.insert(p);
  } catch (const std::bad_alloc &) {
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  p->flags |= KI_PRIM_FLAG_PROTECTED;
  return p;
}

KtStatus ks_sn_light_prim_destroy(KtPrim *primitive) {
  if (!primitive) return kSnBad;
  g_lprim.live.erase(primitive);
  primitive->flags &= ~KI_PRIM_FLAG_PROTECTED;
  return KiPrimitiveDestroy(primitive);
}

KtStatus ks_sn_light_prim_update(KtPrim *primitive) {
  KtLightPrimData *r = sn_light_prim_get_data(primitive);
  if (!r) return 0;
  tell_opengl(primitive, kGlEverything);
  if (r->flags & kSnLightPrimUser) return 0;
  drop_owned(r);
  // A glyph neither casts nor receives shadows. No part of this system gives glyphs
  // radiosity criteria of their own, so every light primitive is handed none.
  const KtPrimFlag flags = KiPrimitiveGetFlags(primitive);
  const bool glyph = has_auto_geometry(index_of(r));
  if (KiPrimitiveSetFlags(primitive, glyph ? flags | kNoShadows : flags & ~kNoShadows) == 0)
    ks_sn_radrc_set_primitive_refinement(primitive, nullptr);
  return 0;
}

KtStatus ks_sn_light_prim_set_prim(KtPrim *primitive, KtPrim *geometry) {
  KtLightPrimData *r = sn_light_prim_get_data(primitive);
  if (!r || has_shader_geometry(index_of(r))) return kSnBad;
  drop_owned(r);
  r->geometry = geometry;
  if (geometry) r->flags |= kSnLightPrimOwned;
  r->flags |= kSnLightPrimUser;
  return 0;
}

KtPrim *ks_sn_light_prim_get_prim(KtPrim *primitive, KtBoolean user) {
  KtLightPrimData *r = sn_light_prim_get_data(primitive);
  if (!r || (user && !(r->flags & kSnLightPrimUser))) return nullptr;
  return r->geometry;
}

_KtEntity *ks_sn_light_prim_get_light(KtPrim *primitive) {
  KtLightPrimData *r = sn_light_prim_get_data(primitive);
  return r ? r->entity : nullptr;
}

KtBoolean ks_sn_light_prim_is_valid(KtPrim *primitive) {
  KtLightPrimData *r = sn_light_prim_get_data(primitive);
  if (!r) return 0;
  if (r->geometry) {
    // A glyph held at its size on screen changes with every view.
    if (r->flags & kSnLightPrimViewDependent) tell_opengl(primitive, kGlTransform);
    return 1;
  }
  const KtNat32 index = index_of(r);
  return (has_shader_geometry(index) || has_auto_geometry(index)) ? 1 : 0;
}

KtStatus sn_light_prim_create_prim(KtLightPrimData *r) {
  if (!r) return kSnBad;
  if (r->flags & kSnLightPrimUser) return 0;
  const KtNat32 index = index_of(r);
  if (has_shader_geometry(index)) {
    r->geometry = shader_geometry(r);
    return r->geometry ? 0 : kSnBad;
  }
  if (!has_auto_geometry(index)) return kSnBad;
  KtPrim *glyph = nullptr;
  const KtStatus s = build_glyph(r, &glyph);
  r->geometry = glyph;
  if (glyph)
    r->flags |= kSnLightPrimOwned;
  else
    r->flags &= ~kSnLightPrimOwned;
  if (KI_FAILED(s)) return s;
  return glyph ? 0 : kSnBad;
}

/* ---- module steps -------------------------------------------------------------------------------- */

KtStatus ks_sn_lprim_initialise(void) {
  if (g_lprim.initialised) return kSnBad;
  LightPrimPart &part = g_lprim;
  part.records = KiFreeListCreate(kRecordListId, sizeof(KtLightPrimData));
  if (!part.records) return kSnNoMemory;
  part.procedural = KiProceduralClassCreate();
  if (!part.procedural) {
    KiFreeListDestroy(part.records);
    part.records = nullptr;
    return kSnNoMemory;
  }
  KiProceduralClassSetName(part.procedural, "Light Primitive Class");
  KiProceduralClassSetCallBack(part.procedural, KI_PROC_CB_DESTROY, ki::as_func(proc_destroy));
  KiProceduralClassSetCallBack(part.procedural, KI_PROC_CB_EXPAND, ki::as_func(proc_expand));
  KiProceduralClassSetCallBack(part.procedural, KI_PROC_CB_BOUNDS, ki::as_func(proc_bounds));
  KiProceduralClassSetCallBack(part.procedural, KI_PROC_CB_COPY, ki::as_func(proc_copy));
  KiProceduralClassSetCallBack(part.procedural, KI_PROC_CB_DEBUG, ki::as_func(proc_debug));
  part.glyph_material = KiMaterialCreate();
  if (KtMaterial *m = part.glyph_material) {
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant");
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "none");
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_DISPLACEMENT, "none");
  }
  part.initialised = true;
  return 0;
}

bool ks_sn_lprim_initialised(void) { return g_lprim.initialised; }

KtStatus ks_sn_lprim_purge(void) {
  if (!g_lprim.initialised) return kSnBad;
  KiFreeListPurge(g_lprim.records);
  return 0;
}

KtStatus ks_sn_lprim_terminate(void) {
  if (!g_lprim.initialised) return kSnBad;
  // Lights still alive go with the tree, after this part: their primitives go now,
  // before their procedural class.
  const std::vector<KtPrim *> held(g_lprim.live.begin(), g_lprim.live.end());
  for (KtPrim *p : held) {
    if (KtLightPrimData *r = sn_light_prim_get_data(p))
      if (r->light && r->light->light_prim == p) r->light->light_prim = nullptr;
    ks_sn_light_prim_destroy(p);
  }
  if (g_lprim.glyph_material) KiMaterialDestroy(g_lprim.glyph_material);
  KiFreeListDestroy(g_lprim.records);
  KiProceduralClassDestroy(g_lprim.procedural);
  g_lprim.live.clear();
  g_lprim.glyph_material = nullptr;
  g_lprim.records = nullptr;
  g_lprim.procedural = nullptr;
  g_lprim.initialised = false;
  return 0;
}
