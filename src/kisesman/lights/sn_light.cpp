// The light entity (class 7): one light shader behind a shader descriptor, with its
// on/off and usage words, the compiled copy the light lists hold and its light group.
// Its location, target and direction are read and written in world coordinates: the
// light studio holding it places it by its orientation unless the light or the
// studio is fixed.

#include <cmath>
#include <cstring>

#include "ki_journal.h"
#include "ki_sesman.h"
#include "kishaddb.h"
#include "kiview.h"
#include "lights/sn_light.h"

#include "lights/sn_light_prim.h"
#include "lights/sn_light_io.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "views/sn_mouse.h"
#include "views/sn_session_view.h"
#include "views/sn_sview_roads.h"

namespace {

// Clears bits 16 to 19 of an id before it is compared, so 0x718008 is handled as 0x708008. The
// request flags (query, journal, owner access) are tested on the whole id, not on the masked one.
constexpr KtNat32 kIdBits = ~0xF0000u;
// kLocation and kTarget name an argument by its role, and the light's kind then gives the index.
// Set together they mean the vector from location to target. kKeepLength only matters for that
// vector: a read answers it with unit length, a write keeps the present distance between the two
// points.
constexpr KtNat32 kWorld = 0x10000u, kLocation = 0x20000u, kTarget = 0x40000u, kKeepLength = 0x80000u;
constexpr KtNat32 kDirection = kLocation | kTarget;
// Lengths below kTiny count as no direction at all. kDegrees is the number of degrees in a radian;
// the cone argument is held in degrees.
constexpr double kTiny = 1e-5, kDegrees = 57.29577951308232;
constexpr KtNat32 kHeldLights = 0x1000001u;  // the expansion flags the light parts list with

// Null for a null record as well as for one without a descriptor, so callers need only test the
// result.
_KtShader *desc_shader(const KtLightData *r) {
  return r && r->descriptor ? static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(r->descriptor)) : nullptr;
}

// Arguments go through the shader-entity attributes, so that the owner's rights are
// checked and the change is heard of as any argument change.
constexpr KtNat32 kArgValue = 0x170002u;

// Index 0 is refused because it stands for "this kind of light has no such argument", as
// sn_light_get_location_and_to reports it.
KtStatus read_arg(_KtEntity *entity, const KtLightData *r, KtNat32 index, KtNat32 kind, _data *value) {
  if (!r || !r->descriptor || !index) return kSnBad;
  return ks_sn_shader_entity_get_attrib(entity, r->descriptor, index, kind, 0, value);
}

KtStatus write_arg(_KtEntity *entity, const KtLightData *r, KtNat32 index, KtNat32 flags, const _data *value) {
  if (!r || !r->descriptor || !index) return kSnBad;
  return ks_sn_shader_entity_set_attrib(entity, r->descriptor, index, kArgValue, flags, value);
}

double length(const KtVector &v) { return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z); }
KtVector minus(const KtPoint &a, const KtPoint &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

_data point_value(const KtPoint &p) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = p;
  return d;
}
_data vector_value(const KtVector &v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_VECTOR;
  d.value.vector = v;
  return d;
}

// Reads the stored argument and, when kWorld is asked and the light is not fixed, moves it by the
// light's placement. With a placement that shifts x by 10, a stored point (1, 0, 0) is answered as
// (11, 0, 0). Values that are neither points nor vectors, such as a cone angle, come back as
// stored.
KtStatus query_arg(_KtEntity *entity, KtLightData *r, KtNat32 index, KtNat32 kind, KtNat32 flags, _KtEntity *sview,
                   _data *value) {
  const KtStatus s = read_arg(entity, r, index, kind, value);
  // read_arg has already failed for a null record, so r->flags may be read in this test. The order
  // of the conditions matters.
  if (s != 0 || !(flags & kWorld) || (r->flags & KI_LIGHT_FIXED)) return s;
  KtTransform t = sn_light_get_transform(entity, r, sview);
  if (!t) return s;
  if (value->type == KI_TYPE_POINT) {
    KtPoint p = value->value.point;
    KiTransformPoint(&value->value.point, &p, t);
  } else if (value->type == KI_TYPE_VECTOR) {
    KtVector v = value->value.vector;
    // A moved vector comes back with unit length; one read without a placement keeps the length it
    // was stored with.
    sn_light_transform_vector(&value->value.vector, &v, t);
  }
  KiTransformDestroy(t);
  return s;
}

// The reverse of query_arg: a world value goes through the inverse of the placement before it is
// stored, so with a shift of 10 in x the point (11, 0, 0) is stored as (1, 0, 0). The caller's
// value is overwritten with the moved one. The record must not be null here; the public entry
// points check that.
KtStatus set_arg(_KtEntity *entity, KtLightData *r, KtNat32 index, KtNat32 flags, _KtEntity *sview, _data *value) {
  if ((flags & kWorld) && !(r->flags & KI_LIGHT_FIXED)) {
    // The stored argument tells whether the value is a place or a direction.
    _data current = ki::data_none();
    const KtStatus s = r->descriptor ? ks_sn_shader_entity_get_attrib(entity, r->descriptor, index, kArgValue, 7, &current)
                                     : kSnBad;
    if (KI_FAILED(s)) return s;
    if (current.type == KI_TYPE_POINT || current.type == KI_TYPE_VECTOR) {
      KtTransform t = sn_light_get_transform(entity, r, sview);
      if (t) {
        KiTransformInvert(t);
        _data moved = *value;
        // The type of the stored argument wins over the type the caller gave, so a value meant for
        // a point argument must have its point fields filled.
        moved.type = current.type;
        // No shader and no name are passed, so this only moves the value; write_arg below does the
        // storing, with the owner's rights checked.
        sn_light_transform_arg(nullptr, nullptr, &moved, t);
        *value = moved;
        KiTransformDestroy(t);
      }
    }
  }
  return write_arg(entity, r, index, 0, value);
}

// Works only for kinds that have both a location and a target. A point light has no target, so it
// fails here, and with it each request for a direction. The outputs are written only on success.
KtStatus location_and_target(_KtEntity *entity, KtLightData *r, KtNat32 flags, _KtEntity *sview, KtPoint *l,
                             KtPoint *t) {
  KtNat32 li = 0, ti = 0;
  KtStatus s = sn_light_get_location_and_to(r, &li, &ti);
  if (KI_FAILED(s)) return s;
  _data a = ki::data_none(), b = ki::data_none();
  // Both statuses are joined, so a failure of either read fails the pair.
  s = query_arg(entity, r, li, kArgValue, flags, sview, &a) | query_arg(entity, r, ti, kArgValue, flags, sview, &b);
  if (KI_FAILED(s)) return s;
  if (a.type != KI_TYPE_POINT || b.type != KI_TYPE_POINT) return kSnBad;
  *l = a.value.point;
  *t = b.value.point;
  return 0;
}

/* ---- the records ----------------------------------------------------------------------------- */

struct LightContext {
  bool initialised = false;
  bool owns_light_prims = false;  // the light primitives' unit came up with the class
  KtEntityClass *entity_class = nullptr;
  KtFreeList records = nullptr;
};
LightContext g_light;

KtLightData *new_record() {
  // record_destroy decides what to release by testing the record's pointers, so they must be null
  // in a new record until something is put there.
  auto *r = static_cast<KtLightData *>(sn_zalloc(g_light.records, sizeof(KtLightData)));
  // The low four bits of usage are what variable 0x70C00C reads and writes; the upper bits set
  // here are kept through such writes.
  if (r) r->usage = 0xF000Fu;
  return r;
}

// The OpenGL renderer hears of the light's shader and primitive while the session
// views hold its call-backs.
constexpr KtNat32 kGlShaderChanged = 3, kGlShadowPurged = 0x80000004u, kGlShaderDestroyed = 0x80000007u;
constexpr KtBitfield kGlPrimitiveGone = 0xFFu;
void tell_opengl_shader(void *shader, KtNat32 what) {
  // The road is empty while no renderer has filled it; then nobody is told and nothing else
  // happens.
  if (auto invalidate = sn_sview_roads()->gl.shader_invalidate) invalidate(static_cast<_KtShader *>(shader), what);
}

// Releases what the record owns, then the record itself. Callers must drop their pointer after a
// result of 0.
KtStatus record_destroy(KtLightData *r, KtNat32 flags) {
  KtStatus s = 0;
  if (r->descriptor) s |= ks_sn_shader_desc_free(r->descriptor, flags);
  // When the descriptor cannot be freed the record stays whole and allocated, with its descriptor
  // still in place, so the caller still holds a usable light.
  if (KI_FAILED(s)) return s;
  r->descriptor = nullptr;
  if (r->compiled) {
    // The renderer is told while the handle still exists, and the shadow goes before the shader it
    // belongs to.
    tell_opengl_shader(r->compiled, kGlShaderDestroyed);
    KiLightDestroyShadow(r->compiled);
    KiShaderDestroy(static_cast<_KtShader *>(r->compiled));
  }
  if (r->variable_shader) KiShaderDestroy(static_cast<_KtShader *>(r->variable_shader));
  if (r->group) KiLightGroupDestroy(r->group);
  if (r->light_prim) {
    // As with the shader, the renderer lets go of the primitive before it is destroyed.
    if (auto invalidate = sn_sview_roads()->gl.primitive_invalidate)
      invalidate(static_cast<KtPrim *>(r->light_prim), kGlPrimitiveGone);
    ks_sn_light_prim_destroy(static_cast<KtPrim *>(r->light_prim));
  }
  r->light_prim = nullptr;
  if (r->unknown) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown);
  r->unknown = nullptr;
  // Goes last: the steps above still read the record.
  KiFreeListDeallocate(g_light.records, r);
  return 0;
}

/* ---- class call-backs -------------------------------------------------------------------------- */

KtStatus light_destroy(_KtEntity *, void *data, KtNat32 flags) {
  return data ? record_destroy(static_cast<KtLightData *>(data), flags) : 0;
}

// The copy gets its own descriptor, the flags and the usage word. Compiled shader, group, variable
// shader and primitive are not taken over, since each record destroys its own; the copy's
// primitive is made at its first update.
KtStatus light_copy(_KtEntity *, void *data, _KtEntity *, KtNat32 flags, void **out) {
  auto *r = static_cast<KtLightData *>(data);
  if (!r || !out) return kSnBad;
  KtLightData *n = new_record();
  if (!n) return kSnNoMemory;
  if (r->descriptor) {
    const KtStatus s = ks_sn_shader_desc_copy(r->descriptor, flags, &n->descriptor);
    if (KI_FAILED(s)) {
      // Nothing hangs on the new record yet, so it goes straight back to the list instead of
      // through record_destroy.
      KiFreeListDeallocate(g_light.records, n);
      return s;
    }
  }
  n->flags = r->flags;
  n->usage = r->usage;
  *out = n;
  return 0;
}

// Brings the light's drawn primitive in line with the record. A light made by ks_sn_light_create
// or light_copy has none until this runs, so the first update creates it and later ones refresh
// it.
KtStatus light_update(_KtEntity *entity, void *data, KtInt32, KtInt32 *state) {
  auto *r = static_cast<KtLightData *>(data);
  // Only a light whose index is kSnLightReset has its shader reset, and this comes before the
  // primitive is rebuilt from it.
  if (r && ks_sn_light_get_index(r) == kSnLightReset)
    if (_KtShader *s = desc_shader(r)) KiShaderReset(s);
  if (r) {
    if (r->light_prim) {
      // A primitive made while the light was read meets its entity here.
      if (KtLightPrimData *p = sn_light_prim_get_data(static_cast<KtPrim *>(r->light_prim)))
        if (!p->entity) p->entity = entity;
      ks_sn_light_prim_update(static_cast<KtPrim *>(r->light_prim));
    }
    else
      r->light_prim = ks_sn_light_prim_create(entity, r);
    // The compiled copy outlives the update, so the renderer has to be told that what it holds for
    // that shader is out of date.
    if (r->compiled) tell_opengl_shader(r->compiled, kGlShaderChanged);
  }
  if (state) *state = 4;
  return 0;
}

KtStatus light_purge(_KtEntity *, void *data, KtNat32 flags) {
  auto *r = static_cast<KtLightData *>(data);
  // Flag 0x10000000 keeps the shadow. Without a compiled copy there is no shadow to drop. In both
  // cases the answer is 0.
  if ((flags & 0x10000000u) || !r || !r->compiled) return 0;
  const KtStatus s = KiLightDestroyShadow(r->compiled);
  // Told even when destroying the shadow failed; the status returned is that of the destruction.
  tell_opengl_shader(r->compiled, kGlShadowPurged);
  return s;
}

KtStatus light_debug(void *data, KtNat32 flags) {
  auto *r = static_cast<KtLightData *>(data);
  return r ? ks_sn_shader_desc_debug(r->descriptor, flags) : 0;
}

// The light's own number of a variable: the long forms and the generic ids.
KtNat32 local_id(KtNat32 id) {
  // Several ids lead to one number, so the get and set switches handle only one form: 0x47 and
  // 0x700007 both give 0x700007. A result of 0 means the id is not the light's, and the callers
  // then answer 2.
  const KtNat32 base = id & kIdBits;
  switch (base) {
    case 0x41: case 0x700002: return 0x700002;
    case 0x47: case 0x700007: return 0x700007;
    case 0x4E: case 0x708003: return 0x708003;
    case 0x53: return 0x53;
    case 0x8045: case 0x708004: return 0x708004;
    case 0x8046: case 0x708005: return 0x708005;
    case 0x8048: case 0x708008: return 0x708008;
    case 0x8049: case 0x708009: return 0x708009;
    case 0x804A: case 0x70800A: return 0x70800A;
    case 0x804B: case 0x708006: return 0x708006;
    case 0x804C: case 0x70800B: return 0x70800B;
    // The four short ids map in order onto the long ones: 0x8082 gives 0x70801E + 2 = 0x708020,
    // which is control 2.
    case 0x8080: case 0x8081: case 0x8082: case 0x8083: return 0x70801E + (base - 0x8080);
    case 0x70801E: case 0x70801F: case 0x708020: case 0x708021: return base;
    case 0x70C001: case 0x70C00C: return base;
    default: return 0;
  }
}

// Flags of the argument access for the coordinate ids.
KtNat32 coordinate_flags(KtNat32 local) {
  // 0 doubles as the test for "not a coordinate variable" in light_get_var and light_set_var, so
  // each coordinate id must give a value other than 0.
  switch (local) {
    case 0x708008: return kWorld | kLocation;
    case 0x708009: return kWorld | kTarget;
    case 0x70800A: return kWorld | kDirection;
    // Differs from 0x70800A only in length. With the location at the origin and the target at (0,
    // 0, 10), 0x70800A reads (0, 0, 10) and 0x70800B reads (0, 0, 1).
    case 0x70800B: return kWorld | kDirection | kKeepLength;
    default: return 0;
  }
}

// Answers whether this kind of light has the argument without reading it. A null pointer tells
// sn_light_get_location_and_to that the role is not asked for; a direction asks for both, so a
// point light fails.
KtStatus coordinate_query(KtLightData *r, KtNat32 flags) {
  KtNat32 l = 0, t = 0;
  const bool location = flags & kLocation, target = flags & kTarget;
  return sn_light_get_location_and_to(r, location ? &l : nullptr, target ? &t : nullptr);
}

// The session view whose context is published (the mouse dragging a light), else none.
_KtEntity *current_sview() { return ks_sn_view_context().view_entity; }

// Answers 2 for a variable the light does not have, which includes the cone variables on a light
// that is not a spot. Coordinates are answered in world space and as doubles, though the arguments
// are stored as floats.
KtStatus light_get_var(_KtEntity *entity, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtLightData *>(data);
  const KtNat32 local = local_id(id);
  if (!local || !r) return 2;
  if (local == 0x53 && ks_sn_light_get_index(r) != kSnLightSpot) return 2;
  const bool cone = local >= 0x70801E && local <= 0x708021;
  if (cone && ks_sn_light_get_index(r) != kSnLightSpot) return 2;
  const KtNat32 coordinates = coordinate_flags(local);
  // A query only tells whether the variable can be read, so it comes before the test of value,
  // which may be null here.
  if (id & KI_ENTITY_VAR_QUERY) return coordinates ? coordinate_query(r, coordinates) : 0;
  if (!value) return kSnBad;
  if (coordinates) {
    _data v = ki::data_none();
    const KtStatus s = ks_sn_light_action_query_arg(entity, r, 0, 0x170002, coordinates, current_sview(), &v);
    if (KI_FAILED(s)) return s;
    // The union's point and vector share the same three floats, so one pointer reads either kind.
    // They are used below after value has been cleared, which works because v is a separate
    // record.
    const KtFloat *f = &v.value.point.x;
    *value = ki::data_none();
    value->type = local == 0x708008 || local == 0x708009 ? KI_TYPE_DOUBLE_POINT : KI_TYPE_DOUBLE_VECTOR;
    value->value.dpoint = {f[0], f[1], f[2]};
    return s;
  }
  if (cone) return sn_light_get_control(entity, r, local - 0x70801E, value);
  switch (local) {
    case 0x700002: {
      KtInt32 state = 0;
      // Brings variable_shader up to date with the descriptor before handing it out. The shader
      // stays the record's and is destroyed with it, so the reader must not destroy it.
      const KtStatus s = ks_sn_shader_desc_update(r->descriptor, &r->variable_shader, &state);
      if (KI_FAILED(s)) return s;
      *value = ki::data_none();
      value->type = KI_TYPE_SHADER;
      value->value.ptr = r->variable_shader;
      return 0;
    }
    case 0x700007: *value = ki::data_bits(ks_sn_shader_index_get_class(ks_sn_light_get_index(r))); return 0;
    case 0x708003: {
      auto *p = static_cast<KtPrim *>(r->light_prim);
      *value = ki::data_ptr(ks_sn_light_prim_is_valid(p) ? p : nullptr);
      return 0;
    }
    case 0x53: *value = ki::data_nat32(4); return 0;
    case 0x708004: *value = ki::data_nat32(ks_sn_light_get_index(r)); return 0;
    case 0x708005: *value = ki::data_bits(ks_sn_shader_desc_get_state(r->descriptor)); return 0;
    case 0x708006:
      *value = ki::data_ptr(r->light_prim ? KiPrimitiveGetTransform(static_cast<KtPrim *>(r->light_prim)) : nullptr);
      return 0;
    case 0x70C001: *value = ki::data_bits(r->flags); return 0;
    default: *value = ki::data_bits(r->usage & 0xFu); return 0;
  }
}

// Takes fewer variables than light_get_var: the shader (0x700002), the class (0x700007) and 0x53
// can only be read and answer 2 here.
KtStatus light_set_var(_KtEntity *entity, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtLightData *>(data);
  const KtNat32 local = local_id(id);
  const bool writable = local == 0x708003 || local == 0x708004 || local == 0x708006 || local == 0x708005 || local == 0x708008 || local == 0x708009 ||
                        local == 0x70800A || local == 0x70800B || local == 0x70C001 || local == 0x70C00C ||
                        (local >= 0x70801E && local <= 0x708021);
  if (!writable || !r) return 2;
  const bool cone = local >= 0x70801E && local <= 0x708021;
  if (cone && ks_sn_light_get_index(r) != kSnLightSpot) return 2;
  const KtNat32 coordinates = coordinate_flags(local);
  if (id & KI_ENTITY_VAR_QUERY) return coordinates ? coordinate_query(r, coordinates) : 0;
  if (!value) return kSnBad;
  if (coordinates || cone) {
    // Places and cone controls are double points, directions are double vectors. A value of
    // another type is reported with the type that was expected and changes nothing.
    const KtType expected = local == 0x708008 || local == 0x708009 || cone ? KI_TYPE_DOUBLE_POINT : KI_TYPE_DOUBLE_VECTOR;
    if (value->type != expected) return sn_scene_bad_type(value, expected, id);
    if (cone) return sn_light_set_control(entity, r, local - 0x70801E, value);
    const KtDoublePoint d = value->value.dpoint;
    // The arguments hold floats, so the doubles are narrowed here, before the placement is undone.
    const KtFloat f[3] = {KtFloat(d.x), KtFloat(d.y), KtFloat(d.z)};
    _data v = expected == KI_TYPE_DOUBLE_POINT ? point_value({f[0], f[1], f[2]}) : vector_value({f[0], f[1], f[2]});
    return sn_light_action_set_arg(entity, r, 0, coordinates, current_sview(), &v);
  }
  switch (local) {
    case 0x708004: {
      if (value->type != KI_TYPE_NAT32) return sn_scene_bad_type(value, KI_TYPE_NAT32, id);
      // Only the low 16 bits of the number are the shader index.
      const KtStatus s = ks_sn_shader_desc_set_index(entity, r->descriptor, value->value.nat32 & 0xFFFFu);
      if (KI_FAILED(s)) return s;
      // Another index can mean another kind of light, so the primitive is refreshed at once
      // instead of at the next update.
      if (r->light_prim) ks_sn_light_prim_update(static_cast<KtPrim *>(r->light_prim));
      return s;
    }
    case 0x708003:
      if (value->type != KI_TYPE_POINTER) return sn_scene_bad_type(value, KI_TYPE_POINTER, id);
      if (local != (id & kIdBits)) return 2;  // only the long form sets the geometry
      return ks_sn_light_prim_set_prim(static_cast<KtPrim *>(r->light_prim), static_cast<KtPrim *>(value->value.ptr));
    case 0x708006: {
      if (value->type != KI_TYPE_POINTER) return sn_scene_bad_type(value, KI_TYPE_POINTER, id);
      // The transform is the light's from here, taken by its primitive or not.
      auto *t = static_cast<KtTransform>(value->value.ptr);
      const KtStatus s = KiPrimitiveSetTransform(static_cast<KtPrim *>(r->light_prim), t);
      if (t) KiTransformDestroy(t);
      return s;
    }
    case 0x708005:
      if (value->type != KI_TYPE_BITFIELD) return sn_scene_bad_type(value, KI_TYPE_BITFIELD, id);
      ks_sn_shader_desc_set_state(entity, r->descriptor, value->value.bits);
      return 0;
    case 0x70C001: {
      if (value->type != KI_TYPE_BITFIELD) return sn_scene_bad_type(value, KI_TYPE_BITFIELD, id);
      const KtNat32 bits = value->value.bits;
      // The exclusive or picks out a change of the off bit, so setting other flags does not switch
      // the light. The whole word is stored afterwards and has the last say over whatever the call
      // did to r->flags.
      if ((bits ^ r->flags) & KI_LIGHT_OFF) ks_sn_entity_enable(entity, (bits & KI_LIGHT_OFF) ? 0 : 1);
      r->flags = bits;
      return 0;
    }
    default:
      if (value->type != KI_TYPE_BITFIELD) return sn_scene_bad_type(value, KI_TYPE_BITFIELD, id);
      // Replaces the low four bits and keeps the rest: usage 0xF000F set to 0x3 becomes 0xF0003.
      r->usage = (r->usage & ~0xFu) | (value->value.bits & 0xFu);
      return 0;
  }
}

/* ---- the view actions --------------------------------------------------------------------------- */

constexpr KtNat32 kSessionUseView = 0xC0800Du, kViewBounds = 0xB0800Cu, kViewConfig = 0xB0800Du,
                  kViewFlags = 0xB0800Bu, kViewRender = 0xB00001u;
// A view without an angle of its own is fitted to the scene: bits 0xC of the session
// view's flags; a light's own cone leaves them clear.
constexpr KtBitfield kSetFitted = 0x4000000Cu, kClearFitted = 0x8000000Cu;
// Handed to KiViewSetPinhole when the light gives no angle of its own; the session view is then
// flagged as fitted.
constexpr KtDouble kDefaultAngle = 60;
constexpr KtEnum kParallel = 1, kPerspective = 2;
// Argument indices of the three kinds a view can be made from and set back into.
constexpr KtNat32 kPointLocation = 110, kSpotLocation = 125, kSpotTarget = 126,
                  kDistantLocation = 96, kDistantTarget = 97;

// The up vector of the session's current view, else +z.
KtVector session_up() {
  KtVector up = {0, 0, 1};
  _data d = ki::data_none();
  // Both the failure and a session without a current view leave the default +z.
  if (KiEntityGetVariable(KiSessionGet(), kSessionUseView, &d) != 0 || !d.value.ptr) return up;
  _data p = ki::data_none();
  if (KiViewGetParameter(static_cast<KtView>(d.value.ptr), KI_VIEW_PARAM_UP, &p) == 0 && p.value.ptr) {
    const auto *f = static_cast<const KtFloat *>(p.value.ptr);
    up = {f[0], f[1], f[2]};
  }
  return up;
}

// The centre of a session view's bounds; the origin when they cannot be read.
KtPoint bounds_centre(_KtEntity *sview) {
  _data b = ki::data_none();
  if (!sview || ks_sn_entity_get_variable(sview, kViewBounds, &b) != 0 || b.type != KI_TYPE_BOUNDS) return {0, 0, 0};
  // The bounds lie as pairs of ends for x, y and z: -1, 3, 0, 4, 2, 2 gives the centre (1, 2, 2).
  const KtFloat *f = b.value.floats;
  return {(f[0] + f[1]) / 2, (f[2] + f[3]) / 2, (f[4] + f[5]) / 2};
}

// A stored point argument moved by the transform (when there is one).
KtStatus moved_point(_KtEntity *entity, KtLightData *r, KtNat32 index, KtTransform w, KtPoint *out) {
  _data v = ki::data_none();
  const KtStatus s = read_arg(entity, r, index, kArgValue, &v);
  if (KI_FAILED(s)) return s;
  if (v.type != KI_TYPE_POINT) return kSnBad;
  *out = v.value.point;
  return w ? KiTransformPoint(out, &v.value.point, w) : 0;
}

// An angle of 0 means that the light sets none; look_through then has the view fitted to the
// scene. The mode stays perspective unless the kind changes it.
struct Pinhole {
  KtPoint eye{}, aim{};
  KtEnum mode = kPerspective;
  KtDouble angle = 0;
};

// Where a view through the light stands and looks: a point light at the middle of
// what the session view shows, a spot light along its cone, a distant light from its
// direction onto that middle with a parallel view.
KtStatus pinhole_through(_KtEntity *entity, KtLightData *r, _KtEntity *sview, KtTransform w, Pinhole *p) {
  KtStatus s = 0;
  switch (ks_sn_light_get_index(r)) {
    case kSnLightPoint:
      s = moved_point(entity, r, kPointLocation, w, &p->eye);
      // A point light has no direction, so the middle of the shown bounds is what it looks at.
      p->aim = bounds_centre(sview);
      return s;
    case kSnLightSpot: {
      s = moved_point(entity, r, kSpotLocation, w, &p->eye);
      if (!KI_FAILED(s)) s = moved_point(entity, r, kSpotTarget, w, &p->aim);
      if (KI_FAILED(s)) return s;
      _data angle = ki::data_none();
      s = read_arg(entity, r, kSnLightSpotCone, kArgValue, &angle);
      p->angle = angle.value.flt;
      return s;
    }
    case kSnLightDistant: {
      KtPoint to{};
      s = moved_point(entity, r, kDistantLocation, w, &p->eye);
      if (!KI_FAILED(s)) s = moved_point(entity, r, kDistantTarget, w, &to);
      if (KI_FAILED(s)) return s;
      const KtPoint c = bounds_centre(sview);
      // Shifts the location by the same amount that takes the target to the centre, so the
      // direction stays. With location (0, 0, 10), target at the origin and centre (5, 5, 0), the
      // eye is (5, 5, 10) and the aim (5, 5, 0).
      p->eye = {p->eye.x + c.x - to.x, p->eye.y + c.y - to.y, p->eye.z + c.z - to.z};
      p->aim = c;
      p->mode = kParallel;
      return 0;
    }
    // Other kinds are refused, even those with a location and a target in
    // sn_light_get_location_and_to.
    default: return kSnBad;
  }
}

// Action 0x700001: session view `view` looks through the light placed for `placing`,
// and is updated with `update` when that is not 0.
KtStatus look_through(_KtEntity *entity, KtLightData *r, _KtEntity *placing, _KtEntity *view, KtNat32 update) {
  // Only a session view takes the configuration made here (another would leave it unowned).
  if (!ks_sn_session_view_data(view)) return kSnBad;
  const KtVector up = session_up();
  // The transform is owned here and needed only by pinhole_through, so it is destroyed before the
  // status is looked at.
  KtTransform w = sn_light_get_transform(entity, r, placing);
  Pinhole p;
  const KtStatus s = pinhole_through(entity, r, placing, w, &p);
  if (w) KiTransformDestroy(w);
  if (KI_FAILED(s)) return s;
  KtView config = KiViewCreate();
  if (!config) return kSnNoMemory;
  const bool fitted = p.angle == 0;
  // An angle must be given even for a fitted view, hence the default; the flags set below mark it
  // as not the light's own.
  KiViewSetPinhole(config, &p.eye, &p.aim, &up, p.mode, fitted ? kDefaultAngle : p.angle);
  _data v = ki::data_ptr(config);
  // A configuration the session view cannot take stays here.
  if (const KtStatus set = ks_sn_entity_set_variable(view, kViewConfig, &v); KI_FAILED(set)) {
    KiViewDestroy(config);
    return set;
  }
  // Clearing matters as much as setting: a view that was fitted before must lose those bits when
  // it now looks through a spot light's cone.
  v = ki::data_bits(fitted ? kSetFitted : kClearFitted);
  ks_sn_entity_set_variable(view, kViewFlags, &v);
  return update ? KiEntityAction(view, kViewRender, static_cast<KtEntityWord>(update)) : 0;
}

// w is already inverted by set_from_view, so a world place comes in and the light's own
// coordinates are stored. Without a placement the point is stored as it is.
KtStatus set_point(_KtEntity *entity, KtLightData *r, KtNat32 index, const KtPoint &at, KtTransform w) {
  _data v = ki::data_none();
  v.type = KI_TYPE_POINT;
  v.value.point = at;
  if (w) KiTransformPoint(&v.value.point, &at, w);
  return ks_sn_shader_entity_set_attrib(entity, r->descriptor, index, kArgValue, 7, &v);
}

// Action 0x700002: the light takes the place, aim and angle of session view `view`,
// brought back through the placement for `placing`.
KtStatus set_from_view(_KtEntity *entity, KtLightData *r, _KtEntity *placing, _KtEntity *view) {
  _data d = ki::data_none();
  KtStatus s = ks_sn_entity_get_variable(view, kViewConfig, &d);
  if (KI_FAILED(s)) return s;
  KtPoint eye{}, aim{};
  KtVector up{};
  KtEnum mode = 0;
  KtDouble angle = 0;
  s = KiViewGetPinhole(static_cast<KtView>(d.value.ptr), &eye, &aim, &up, &mode, &angle);
  if (KI_FAILED(s)) return s;
  KtTransform w = sn_light_get_transform(entity, r, placing);
  // Turned round once here for each of the points set below.
  if (w) KiTransformInvert(w);
  // The arguments' own answers are not kept: a kind's view is set as far as it goes.
  switch (ks_sn_light_get_index(r)) {
    case kSnLightPoint: set_point(entity, r, kPointLocation, eye, w); break;
    case kSnLightSpot: {
      set_point(entity, r, kSpotLocation, eye, w);
      set_point(entity, r, kSpotTarget, aim, w);
      // The view's angle becomes the full cone angle unchanged, as pinhole_through takes the cone
      // for the view's angle the other way.
      const _data cone = ki::data_float(static_cast<KtFloat>(angle));
      ks_sn_shader_entity_set_attrib(entity, r->descriptor, kSnLightSpotCone, kArgValue, 7, &cone);
      break;
    }
    case kSnLightDistant:
      set_point(entity, r, kDistantLocation, eye, w);
      set_point(entity, r, kDistantTarget, aim, w);
      break;
    default: s = kSnBad; break;
  }
  if (w) KiTransformDestroy(w);
  return s;
}

/* ---- actions ------------------------------------------------------------------------------------ */

template <typename T> T word(const KtEntityWord *args, int n) { return args ? (T)(args[n]) : T{}; }

// Bit 0x1 of the request switches the light on, its absence switches it off. Bit 0x2 makes the
// request answer 0 without a change. Null arguments read as a request of 0, which is off.
KtStatus light_enable(KtLightData *r, KtNat32 id, const KtEntityWord *args) {
  const auto request = word<KtNat32>(args, 0);
  if (id & KI_ENTITY_VAR_JOURNAL) {
    KiJournalBitfield(request);
    KiJournalEnd();
  }
  // The query is answered before the owner access is looked at, so it gives 0 even where the
  // change itself would be refused with 2.
  if ((id & KI_ENTITY_VAR_QUERY) || (request & 0x2)) return 0;
  if (id & KI_ENTITY_VAR_OWNER_ACCESS) return 2;
  if (request & 0x1)
    r->flags &= ~KI_LIGHT_OFF;
  else
    r->flags |= KI_LIGHT_OFF;
  return 0;
}

// Request flags are cut off for the switch, but the full id is passed on, so light_enable and the
// general shader-entity action still see them.
KtStatus light_action(_KtEntity *entity, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<KtLightData *>(data);
  const KtNat32 base = id & kIdBits;
  const bool query = id & KI_ENTITY_VAR_QUERY, no_write = id & KI_ENTITY_VAR_OWNER_ACCESS,
             journal = id & KI_ENTITY_VAR_JOURNAL;
  if (!r) return kSnBad;
  switch (base) {
    case 0x8010: return light_enable(r, id, args);
    case 0x700001: {
      // Looking through the light changes the view, not the light, so this action, unlike
      // 0x700002, is not refused under owner access.
      if (query) return 0;
      if (!args) return kSnBad;
      auto *placing = word<_KtEntity *>(args, 0), *view = word<_KtEntity *>(args, 1);
      const auto update = word<KtNat32>(args, 2);
      if (journal) {
        KiJournalGenericPtr(placing);
        KiJournalGenericPtr(view);
        KiJournalBitfield(update);
        KiJournalEnd();
      }
      return look_through(entity, r, placing, view, update);
    }
    case 0x700002: {
      // Refused before the query is answered, so a query under owner access tells the caller that
      // the light cannot be changed.
      if (no_write) return 2;
      if (query) return 0;
      if (!args) return kSnBad;
      auto *placing = word<_KtEntity *>(args, 0), *view = word<_KtEntity *>(args, 1);
      if (journal) {
        KiJournalGenericPtr(placing);
        KiJournalGenericPtr(view);
        KiJournalEnd();
      }
      return set_from_view(entity, r, placing, view);
    }
    case 0x700009: {
      if (no_write) return 2;
      if (query) return 0;
      if (!args) return kSnBad;
      // An index of 0 is allowed with a location or target flag, which finds the index from the
      // light's kind.
      const KtNat32 index = word<KtNat32>(args, 0) & 0xFFFFu, flags = word<KtNat32>(args, 1);
      auto *sview = word<_KtEntity *>(args, 2);
      auto *value = word<_data *>(args, 3);
      if (journal) {
        KiJournalNat32(index);
        KiJournalBitfield(flags);
        KiJournalGenericPtr(sview);
        KiJournalDataPtr(value);
        KiJournalEnd();
      }
      return sn_light_action_set_arg(entity, r, index, flags, sview, value);
    }
    case 0x70000A: {
      if (query) return 0;
      if (!args) return kSnBad;
      const KtNat32 index = word<KtNat32>(args, 0) & 0xFFFFu, kind = word<KtNat32>(args, 1),
                    flags = word<KtNat32>(args, 2);
      auto *sview = word<_KtEntity *>(args, 3);
      auto *value = word<_data *>(args, 4);
      // Runs before the journal is written, unlike the other actions here, so that the journal
      // gets the value that was read.
      const KtStatus s = ks_sn_light_action_query_arg(entity, r, index, kind, flags, sview, value);
      if (journal) {
        KiJournalNat32(index);
        KiJournalEnum(kind);
        KiJournalBitfield(flags);
        KiJournalGenericPtr(sview);
        KiJournalDataPtr(value);
        KiJournalEnd();
      }
      return s;
    }
    default:
      // Every other action is one of those all shader-carrying entities answer.
      return ks_sn_shader_entity_action(entity, r->descriptor, id, args);
  }
}

// The entities attached to the light shader's arguments are the light's children:
// they come and go through its exchange.
KtInt32 light_exchange(_KtEntity *owner, void *data, _KtEntity *child, _KtEntity *position, KtNat32 mode) {
  auto *r = static_cast<KtLightData *>(data);
  // Answers 1 when there is no child or no descriptor whose arguments could hold one.
  if (!r || !r->descriptor || !child) return 1;
  return ks_sn_shader_entity_exchange_answer(owner, r->descriptor, child, position, mode);
}

KtInt32 light_expand(_KtEntity *, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  auto *r = static_cast<KtLightData *>(data);
  // A light without data answers -1, which differs from an empty list.
  return r ? ks_sn_shader_desc_expand(r->descriptor, mask, flags, list) : -1;
}

}  // namespace

/* ---- the class ---------------------------------------------------------------------------------- */

KtStatus ks_sn_light_class_initialise(void) {
  // A second start without a terminate in between is refused, so the class and its record list are
  // not replaced under living lights.
  if (g_light.initialised) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(light_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(light_copy)},
      {KI_ENTITY_CB_EXCHANGE, ki::as_func(light_exchange)}, {KI_ENTITY_CB_EXPAND, ki::as_func(light_expand)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(light_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(light_get_var)},
      {KI_ENTITY_CB_UPDATE, ki::as_func(light_update)},   {KI_ENTITY_CB_PURGE, ki::as_func(light_purge)},
      {KI_ENTITY_CB_ACTION, ki::as_func(light_action)},   {KI_ENTITY_CB_DEBUG, ki::as_func(light_debug)},
      {KI_ENTITY_CB_SAVE, ki::as_func(sn_light_data_save)}, {KI_ENTITY_CB_RESTORE, ki::as_func(sn_light_data_restore)}};
  // The registration also fills in g_light.records, the list new_record draws from, so no record
  // can be made before it.
  KtEntityClass *c = ks_sn_class_register("light", KI_ENTITY_TYPE_LIGHT, 0x170016, slots, 0x170024u,
                                          sizeof(KtLightData), &g_light.records);
  if (!c) return kSnNoMemory;
  _data v = ki::data_bits(0x40000010u);  // class flag 0x10
  ks_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &v);
  g_light.entity_class = c;
  // The module's start brings the light primitives' unit up before the lights; a light
  // class started on its own brings it up with itself.
  if (!ks_sn_lprim_initialised()) {
    // light_update creates primitives, so their unit has to be up before the first light is
    // updated.
    const KtStatus glyphs = ks_sn_lprim_initialise();
    if (KI_FAILED(glyphs)) {
      // Undoes the registration and clears the context, so the start can be tried again.
      ks_sn_entity_class_destroy(c);
      g_light = LightContext{};
      return glyphs;
    }
    g_light.owns_light_prims = true;
  }
  // Set last: ks_sn_light_create and sn_light_record_new refuse to work until the whole start has
  // succeeded.
  g_light.initialised = true;
  return 0;
}

KtStatus ks_sn_light_class_purge(void) {
  if (!g_light.initialised) return kSnBad;
  // Only a unit brought up by this class is purged here; otherwise whoever started it looks after
  // it. The same holds in the terminate.
  if (g_light.owns_light_prims) ks_sn_lprim_purge();
  return KiFreeListPurge(g_light.records);
}

// The class with its record list goes with the tree's classes.
KtStatus ks_sn_light_class_terminate(void) {
  if (!g_light.initialised) return kSnBad;
  if (g_light.owns_light_prims) ks_sn_lprim_terminate();
  g_light = LightContext{};
  return 0;
}

/* ---- entities ----------------------------------------------------------------------------------- */

_KtEntity *ks_sn_light_create(const char *name, void *shader) {
  // Null when the class is not up, when memory runs out or when no descriptor can be made from the
  // shader. The new light has no primitive until it is updated.
  if (!g_light.initialised) return nullptr;
  KtLightData *r = new_record();
  if (!r) return nullptr;
  r->descriptor = ks_sn_shader_desc_create(nullptr, shader, 0);
  if (!r->descriptor) {
    KiFreeListDeallocate(g_light.records, r);
    return nullptr;
  }
  _KtEntity *e = ks_sn_entity_create(name, g_light.entity_class, r);
  if (!e) {
    r->descriptor->shader = nullptr;  // the shader stays the caller's
    record_destroy(r, 0x40000001u);
  }
  return e;
}

KtLightData *sn_get_light_data(_KtEntity *entity) { return sn_record_of<KtLightData>(entity, KI_ENTITY_TYPE_LIGHT); }

// 0 for a missing record or descriptor, which fits none of the kinds in the switches on it and
// ends in their default.
KtNat16 ks_sn_light_get_index(const KtLightData *record) {
  return record && record->descriptor ? ks_sn_shader_desc_get_index(record->descriptor) : 0;
}

void *ks_sn_light_get_shader(const KtLightData *record) {
  if (!record) return nullptr;
  // While a light view is current the compiled copy is answered, which is null if none was made.
  // Otherwise it is the descriptor's shader. The result stays the light's in either case.
  if (ks_sn_light_view_current()) return record->compiled;
  return desc_shader(record);
}

KtStatus sn_light_get_location_and_to(const KtLightData *record, KtNat32 *location, KtNat32 *target) {
  // The numbers are argument indices of each kind's shader, and 0 marks a role the kind lacks. A
  // point light gives 110 and 0.
  KtNat32 l = 0, t = 0;
  switch (ks_sn_light_get_index(record)) {
    case kSnLightDistant: l = 96; t = 97; break;
    case kSnLightPoint: l = 110; break;
    case kSnLightSpot: l = 125; t = 126; break;
    case kSnLightAimed: l = 418; t = 419; break;
    case kSnLightGoniometric: l = 607; t = 592; break;
    default: break;
  }
  if (location) *location = l;
  if (target) *target = t;
  // Fails only for a role that was asked for, so a point light succeeds for its location and fails
  // when the target is wanted too. The outputs are written even then, as 0 for the missing one.
  return (location && !l) || (target && !t) ? kSnBad : 0;
}

// Three cases: both role flags give the vector from location to target, one flag replaces the
// index by that role's, and none reads the index given. kind only counts in the last two.
KtStatus ks_sn_light_action_query_arg(_KtEntity *entity, KtLightData *r, KtNat32 index, KtNat32 kind, KtNat32 flags,
                                      _KtEntity *sview, _data *value) {
  if (!r || !value) return kSnBad;
  const KtNat32 which = flags & kDirection;
  if (which == kDirection) {
    KtPoint l{}, t{};
    const KtStatus s = location_and_target(entity, r, flags, sview, &l, &t);
    if (KI_FAILED(s)) return s;
    KtVector d = minus(t, l);
    const double n = length(d);
    // Location and target in the same place give a vector that cannot be brought to unit length;
    // it is answered as it is.
    if ((flags & kKeepLength) && n >= kTiny) d = {KtFloat(d.x / n), KtFloat(d.y / n), KtFloat(d.z / n)};
    *value = vector_value(d);
    return 0;
  }
  if (which) {
    KtNat32 l = 0, t = 0;
    const KtStatus s = sn_light_get_location_and_to(r, which == kLocation ? &l : nullptr, which == kTarget ? &t : nullptr);
    if (KI_FAILED(s)) return s;
    index = which == kLocation ? l : t;
  }
  return query_arg(entity, r, index, kind, flags, sview, value);
}

// A direction is written by moving the target and leaving the location in place. With one role
// flag or none, the value goes to that single argument.
KtStatus sn_light_action_set_arg(_KtEntity *entity, KtLightData *r, KtNat32 index, KtNat32 flags, _KtEntity *sview,
                                 _data *value) {
  if (!r || !value) return kSnBad;
  const KtNat32 which = flags & kDirection;
  if (which == kDirection) {
    const KtVector g = value->value.vector;
    const double gl = length(g);
    // A vector without length has no direction, so it is refused before anything is read or
    // written.
    if (gl < kTiny) return kSnBad;
    KtPoint l{}, t{};
    const KtStatus s = location_and_target(entity, r, flags, sview, &l, &t);
    if (KI_FAILED(s)) return s;
    double k = 1;
    const double distance = length(minus(t, l));
    // Scales the given vector to the present distance. With the location at the origin, the target
    // at (0, 0, 10) and (0, 3, 4) given, k is 10 / 5 = 2 and the new target is (0, 6, 8). Without
    // kKeepLength k stays 1 and the target becomes (0, 3, 4).
    if ((flags & kKeepLength) && distance >= kTiny) k = distance / gl;
    _data target = point_value({KtFloat(l.x + g.x * k), KtFloat(l.y + g.y * k), KtFloat(l.z + g.z * k)});
    KtNat32 ti = 0;
    // The result needs no check: location_and_target has already succeeded for this light, so it
    // has a target.
    sn_light_get_location_and_to(r, nullptr, &ti);
    // The target was worked out in the coordinates the flags ask for, so the same flags must go
    // along for set_arg to bring it back.
    return set_arg(entity, r, ti, flags, sview, &target);
  }
  if (which) {
    KtNat32 l = 0, t = 0;
    const KtStatus s = sn_light_get_location_and_to(r, which == kLocation ? &l : nullptr, which == kTarget ? &t : nullptr);
    if (KI_FAILED(s)) return s;
    index = which == kLocation ? l : t;
  }
  return set_arg(entity, r, index, flags, sview, value);
}

// Answers a new transform the caller has to destroy, or null when nothing places the light: a
// fixed light, a parent that is not a light studio, or a fixed studio.
KtTransform sn_light_get_transform(_KtEntity *entity, const KtLightData *record, _KtEntity *sview) {
  if (!record || (record->flags & KI_LIGHT_FIXED)) return nullptr;
  KtLightStudioData *studio = sn_light_studio_get(ks_sn_entity_get_parent(entity));
  if (!studio || studio->fix_transform) return nullptr;
  KtTransform t = ks_sn_orient_get_transform(&studio->orientation, nullptr, sview);
  // The light's own transform, kept on its primitive, comes after the studio's.
  KtTransform own = t && record->light_prim ? KiPrimitiveGetTransform(static_cast<KtPrim *>(record->light_prim)) : nullptr;
  if (own) KiTransformConcatenate(t, own);
  return t;
}

KtStatus sn_light_transform_vector(KtVector *out, const KtVector *in, KtTransform transform) {
  // The transform may scale, and directions are wanted at unit length, so the result is brought
  // back to it. Below 1e-10 it is left alone, which avoids dividing by zero.
  const KtStatus s = KiTransformVector(out, in, transform);
  if (KI_FAILED(s)) return s;
  const double n = length(*out);
  if (n > 1e-10) *out = {KtFloat(out->x / n), KtFloat(out->y / n), KtFloat(out->z / n)};
  return 0;
}

// With a shader and a name the moved value is set back into that argument.
KtStatus sn_light_transform_arg(void *shader, const char *name, _data *value, KtTransform t) {
  if (!value) return kSnBad;
  KtStatus s = 0;
  switch (value->type) {
    case KI_TYPE_POINT: {
      // The value is copied first because it is both the source and the destination of the move.
      const KtPoint p = value->value.point;
      s = KiTransformPoint(&value->value.point, &p, t);
      break;
    }
    case KI_TYPE_VECTOR: {
      const KtVector v = value->value.vector;
      s = sn_light_transform_vector(&value->value.vector, &v, t);
      break;
    }
    case KI_TYPE_DOUBLE_POINT: {
      const KtDoublePoint p = value->value.dpoint;
      s = KiTransformDoublePoint(&value->value.dpoint, &p, t);
      break;
    }
    case KI_TYPE_DOUBLE_VECTOR: {
      const KtDoubleVector v = value->value.dvector;
      s = KiTransformDoubleVector(&value->value.dvector, &v, t);
      KtDoubleVector &d = value->value.dvector;
      const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      if (!KI_FAILED(s) && n > 1e-10) d = {d.x / n, d.y / n, d.z / n};
      break;
    }
    default:
      // Numbers, colours and other types have no place in space: they succeed unchanged and are
      // not set into the shader either.
      return 0;
  }
  if (KI_FAILED(s)) return s;
  return shader && name ? KiShaderSetArg(static_cast<_KtShader *>(shader), name, value) : 0;
}

// Moves the light's shader for good, unlike sn_light_get_transform, which only tells how to place
// it. A fixed light succeeds without moving, and the lights held in its arguments then stay as
// well.
KtStatus sn_light_transform(_KtEntity *entity, KtTransform transform) {
  KtLightData *r = sn_get_light_data(entity);
  if (!r) return kSnBad;
  if (r->flags & KI_LIGHT_FIXED) return 0;
  _KtShader *shader = desc_shader(r);
  if (!shader) return kSnBad;
  sn_light_update_shader(shader, ks_sn_light_get_index(r), nullptr, nullptr, nullptr, transform);
  // Lights held in the shader's arguments move with it.
  KtEntityRef *held = nullptr;
  // Goes down through lights that hold lights. The answers of the held ones are not kept, so one
  // that cannot be moved does not stop the others.
  if (ks_sn_shader_desc_expand(r->descriptor, ks_sn_light_mask(), kHeldLights, &held) > 0)
    for (KtEntityRef *n = held; n; n = n->next) sn_light_transform(n->entity, transform);
  ks_sn_entity_ref_destroy(held);
  return 0;
}

namespace {

struct V3 {
  double x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(V3 a) { return std::sqrt(dot(a, a)); }
V3 v3(const KtPoint &p) { return {p.x, p.y, p.z}; }

// The last view vector the controls could use, kept by each thread.
thread_local V3 t_last_view_vector = {0, 0, 0};

// Where the view looks from: from its eye to the light for a perspective view, its
// viewing direction for any other. The session view being read tells it; without one
// the current view does.
KtStatus view_vector(V3 light, V3 *e) {
  // Points from the light to the eye for a perspective view and along the viewing direction
  // otherwise. Its length is not brought to 1; sn_light_get_control uses only directions and
  // ratios of it, apart from its small tolerances.
  if (const KtSnLightView *view = ks_sn_light_view_current()) {
    *e = view->perspective ? V3{view->eye.x, view->eye.y, view->eye.z} - light
                           : V3{view->direction.x, view->direction.y, view->direction.z};
    return 0;
  }
  _data projection = ki::data_none(), triple = ki::data_none();
  KtStatus s = KiViewParamGet(KI_VIEW_PARAM_PROJECTION, &projection);
  if (KI_FAILED(s)) return s;
  if (!projection.value.ptr) return kSnBad;
  // The kind of projection decides which parameter is read next: the eye's place for a perspective
  // view, the direction for a parallel one.
  const bool perspective = *static_cast<const KtEnum *>(projection.value.ptr) == KI_VIEW_PROJECTION_PERSPECTIVE;
  s = KiViewParamGet(perspective ? KI_VIEW_PARAM_FROM : KI_VIEW_PARAM_DIRECTION, &triple);
  if (KI_FAILED(s)) return s;
  const auto *f = static_cast<const KtFloat *>(triple.value.ptr);
  if (!f) return kSnBad;
  const V3 v = {f[0], f[1], f[2]};
  *e = perspective ? v - light : v;
  return 0;
}

}  // namespace

// The rim points of a spot light's cone: 2 and 3 across the view at the target's
// distance, 0 and 1 on the rim's outline as the view sees it.
KtStatus sn_light_get_control(_KtEntity *entity, KtLightData *r, KtNat32 c, _data *value) {
  // Builds a frame at the target from the axis d, across (square to both d and the view vector)
  // and up (square to both of those), then puts the control on the rim circle in the plane of
  // across and up.
  if (c >= 4 || !r || !value) return kSnBad;
  KtPoint lf{}, tf{};
  KtStatus s = location_and_target(entity, r, kWorld, current_sview(), &lf, &tf);
  if (KI_FAILED(s)) return s;
  _data angle = ki::data_none();
  s = read_arg(entity, r, kSnLightSpotCone, kArgValue, &angle);
  if (KI_FAILED(s)) return s;
  // The argument is the full angle in degrees; h is half of it in radians, so a cone of 90 gives
  // about 0.785.
  const double h = angle.value.flt / kDegrees * 0.5;
  const V3 l = v3(lf), t = v3(tf), axis = t - l;
  const double c0 = norm(axis);
  if (c0 < kTiny) return kSnBad;
  const V3 d = axis * (1 / c0);
  V3 e{};
  s = view_vector(l, &e);
  if (KI_FAILED(s)) return s;
  V3 across = cross(d, e);
  // The view runs along the axis, so it gives no sideways direction. Controls 2 and 3 take the
  // last view vector that did, which keeps them steady; the outline controls 0 and 1 do not exist
  // from there.
  if (norm(across) < kTiny) {
    if (c < 2) return kSnBad;
    e = t_last_view_vector;
    across = cross(d, e);
    // Also met when this thread has had no usable view yet, since the vector kept starts at zero.
    if (norm(across) < kTiny) return kSnBad;
  } else {
    t_last_view_vector = e;
  }
  across = across * (1 / norm(across));
  const V3 up = cross(across, d);
  double rim = 1.5707963267948966;
  if (c < 2) {
    // A rim angle a lies on the outline where the cone's surface is edge-on to the view: cos(a) *
    // dot(up, e) = tan(h) * dot(e, d). The across part drops out because across is square to e.
    // For d = (0, 0, -1), e = (1, 0, 1) and a cone of 60, p is 1, q is -0.577 and the angle about
    // 2.19.
    const double p = dot(up, e), q = dot(e, d) * std::tan(h);
    // No outline when p vanishes, when q nearly equals p so that both points fall together, or
    // when |q| exceeds |p|, where acos has no answer because the view runs inside the cone.
    if (std::fabs(p) < kTiny || std::fabs(q - p) < (std::fabs(q) + 1 + std::fabs(p)) * kTiny ||
        std::fabs(q) > std::fabs(p))
      return kSnBad;
    rim = std::acos(q / p);
  }
  // Radius of the rim at the target's distance: at a distance of 10 and a cone of 90 it is 10.
  const double rho = c0 * std::tan(h);
  // Controls 0 and 2 lie on one side of the axis, 1 and 3 on the other. For 2 and 3 the rim angle
  // is a right angle, so only the across part counts.
  const double side = (c == 0 || c == 2) ? 1 : -1;
  const V3 point = t + up * (rho * std::cos(rim)) + across * (side * rho * std::sin(rim));
  *value = ki::data_none();
  value->type = KI_TYPE_DOUBLE_POINT;
  value->value.dpoint = {point.x, point.y, point.z};
  return 0;
}

// Only the cone angle changes, whichever of the four controls is dragged: the light opens until
// its rim passes through the given world point. Location and target stay.
KtStatus sn_light_set_control(_KtEntity *entity, KtLightData *r, KtNat32 control, const _data *value) {
  if (control >= 4 || !r || !value) return kSnBad;
  KtPoint l{}, t{};
  const KtStatus s = location_and_target(entity, r, kWorld, current_sview(), &l, &t);
  if (KI_FAILED(s)) return s;
  const KtVector axis = minus(t, l);
  const double al = length(axis);
  if (al < kTiny) return kSnBad;
  const KtDoublePoint p = value->value.dpoint;
  // The point is narrowed to float first, to match the precision of the location it is compared
  // with.
  const double v[3] = {KtFloat(p.x) - double(l.x), KtFloat(p.y) - double(l.y), KtFloat(p.z) - double(l.z)};
  const double vl = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (vl < kTiny) return kSnBad;
  const double x = (v[0] * axis.x + v[1] * axis.y + v[2] * axis.z) / (vl * al);
  // x is the cosine between the axis and the point. A point square to the axis or behind the light
  // would need a half angle of 90 degrees or more, so it is refused.
  if (x < kTiny) return kSnBad;
  // fmin guards acos against a cosine that rounding took just above 1. Half the angle is measured,
  // so it is doubled: a point 45 degrees off the axis sets a cone of 90.
  _data angle = ki::data_float(KtFloat(std::acos(std::fmin(x, 1.0)) * kDegrees * 2));
  // An angle does not depend on the placement, so no world flag and no session view are passed.
  return set_arg(entity, r, kSnLightSpotCone, 0, nullptr, &angle);
}

/* ---- records for the archive elements ------------------------------------------------------------- */

KtLightData *sn_light_record_new(void) { return g_light.initialised ? new_record() : nullptr; }

KtStatus sn_light_record_free(KtLightData *record, KtNat32 flags) {
  // A null record counts as already freed. A failure leaves the record with the caller, as in
  // record_destroy.
  return record ? record_destroy(record, flags) : 0;
}
