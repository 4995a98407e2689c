// The light studio (class 6): lights and nested studios in a directory, placed in the
// world by an orientation, with the settings that decide how its lights reach a
// renderer. The settings are kept twice, in the record and as the arguments of a
// "light studio" interface shader: every variable write pushes the record into the
// interface, and the interface's uniforms push its arguments back. The light unit
// brings up both this class and the light class and makes the default studio.

#include <cstring>

#include "ki_image.h"
#include "ki_journal.h"
#include "kishaddb.h"
#include "lights/sn_light.h"
#include "lights/sn_light_io.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "thumb/sn_thumb.h"

namespace {

// Clears bits 16 to 19, so the switches on variable and action ids see the bare id: 0x18040 and
// 0x8040 both select 0x8040.
constexpr KtNat32 kIdBits = ~0xF0000u;
constexpr KtNat32 kDiscard = 0x40000001u;
constexpr KtNat32 kChildrenOnly = 0x1000001u;
constexpr KtNat32 kEyeLightClass = 0x50008u;

// ks_sn_light_initialise fills a local one and assigns it to g_studio in a single step, so
// initialised is true only when the class and all three masks exist. ks_sn_light_terminate puts
// the defaults back.
struct StudioContext {
  bool initialised = false;
  KtEntityClass *entity_class = nullptr;
  KtFreeList records = nullptr;
  _KtEntity *default_studio = nullptr;
  _KtMask lights = nullptr, studios = nullptr, both = nullptr;
  KtBoolean ray_trace = 0;
};
StudioContext g_studio;

// A record without a descriptor is neither this nor is_other. studio_exchange then treats it like
// an interface studio and works on its directory.
bool is_interface(const KtLightStudioData *r) {
  return r && r->descriptor && ks_sn_shader_desc_get_index(r->descriptor) == kSnStudioInterface;
}

// A descriptor of another shader than the interface.
bool is_other(const KtLightStudioData *r) { return r && r->descriptor && !is_interface(r); }

// On success the record takes over d; on failure d still belongs to the caller. If the interface
// cannot be made, the record is returned with a null descriptor, so users of the record must test
// for that. The lights directory is left for the caller to add.
KtLightStudioData *record_create(KtSnShaderDesc *d, bool make) {
  if (!g_studio.initialised) return nullptr;
  auto *r = static_cast<KtLightStudioData *>(sn_zalloc(g_studio.records, sizeof(KtLightStudioData)));
  if (!r) return nullptr;
  r->descriptor = d ? d : (make ? sn_new_interface("light studio") : nullptr);
  ks_sn_orient_initialise(&r->orientation, 3, 3);
  r->icon_state = 4;
  r->shadow_resolution = 256;
  r->intensity_scale = 1.0f;
  // Writes through the variable and the interface replace only the low four bits, so the upper
  // part 0xF0000 survives them: setting 0x3 gives 0xF0003.
  r->usage = 0xF000Fu;
  return r;
}

// The directory and then the descriptor go first, because they are the parts whose destruction can
// fail. On failure the record, its transforms, groups and icon are still there and the call can be
// made again. The unknown data is gone by then, so its pointer is cleared to keep a second call
// from destroying it twice.
KtStatus record_destroy(KtLightStudioData *r, KtNat32 flags) {
  if (r->unknown) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown);
  r->unknown = nullptr;
  const KtStatus s = sn_destroy_parts(&r->descriptor, &r->lights, false, flags);
  if (KI_FAILED(s)) return s;
  if (r->group_references) KiLightGroupReferenceDestroy(r->group_references, 0);
  if (r->group) KiLightGroupDestroy(r->group);
  if (r->fix_transform) KiTransformDestroy(r->fix_transform);
  if (r->orientation_transform) KiTransformDestroy(r->orientation_transform);
  if (r->icon) KiImageDestroy(static_cast<KtImage *>(r->icon));
  KiFreeListDeallocate(g_studio.records, r);
  return 0;
}

/* ---- the record pushed into the interface --------------------------------------------------- */

// The interface's arguments by table index, in the order they are written.
constexpr KtNat32 kArgShadows = 1546, kArgShadowType = 1547, kArgIntensityType = 1548, kArgIntensity = 1549,
                  kArgOverrideResolution = 1550, kArgResolution = 1551, kArgFixed = 1552, kArgGeometry = 1553,
                  kArgActiveOnly = 1554, kArgOrientation = 1555, kArgScaleType = 1556, kArgScale = 1557,
                  kArgRotation = 1558, kArgOffset = 1559, kArgRealTimeShadows = 1560, kArgOverrideUse = 1562,
                  kArgUsage = 1563;
constexpr KtNat32 kArgValue = 0x170002u, kPushFlags = 0x27u;

// A boolean argument takes the masked flag bit itself as its word (0x10, not 1).
_data flag_word(KtNat32 bits) { return ki::data_bool(bits); }

// Every setting is written on each call, whichever one changed, so it must run after the record
// has its new values. A studio with another shader, or with none, is left alone and counts as
// success.
KtStatus update_shader_desc(_KtEntity *entity, KtLightStudioData *r) {
  if (!is_interface(r)) return 0;
  const KtNat32 f = r->flags;
  const KtSnOrientation &o = r->orientation;
  // The single flags word is spread over several arguments. With flags 0x54 the shadow type gets
  // 0x40, the fixed argument 0x10 and the resolution override 0x4. The intensity type is the
  // exception among the enums taken from flags: it is sent as 0 or 1 and not as the masked bit.
  const struct {
    KtNat32 index;
    _data value;
  } args[] = {{kArgOrientation, sn_enum_value(o.axes_mode)},
              {kArgScaleType, sn_enum_value(o.scale_mode)},
              {kArgResolution, ki::data_nat32(r->shadow_resolution)},
              {kArgIntensity, ki::data_double(r->intensity_scale)},
              {kArgUsage, ki::data_bits(r->usage & 0xFu)},
              {kArgScale, sn_dvector(o.user_scale)},
              {kArgRotation, sn_dvector(o.user_rotation)},
              {kArgOffset, sn_dvector(o.user_offset)},
              {kArgShadows, sn_enum_value(f & 0x3u)},
              {kArgShadowType, sn_enum_value(f & 0xC0u)},
              {kArgGeometry, sn_enum_value(f & 0x40020u)},
              {kArgOverrideResolution, flag_word(f & 0x4u)},
              {kArgIntensityType, sn_enum_value((f & KI_LIGHT_STUDIO_CLAMP_INTENSITY) ? 1 : 0)},
              {kArgActiveOnly, flag_word(f & 0x8u)},
              {kArgRealTimeShadows, flag_word(f & 0x20000u)},
              {kArgFixed, flag_word(f & 0x10u)},
              {kArgOverrideUse, flag_word(f & 0x80000u)}};
  KtStatus status = 0;
  for (const auto &a : args)
    status |= ks_sn_shader_entity_set_attrib(entity, r->descriptor, a.index, kArgValue, kPushFlags, &a.value);
  // The statuses are OR-ed so that one refused argument does not stop the others. Bit 0x8000000 is
  // stripped from a failure, and a result that is no failure becomes 0.
  return KI_FAILED(status) ? status & ~0x8000000u : 0;
}

/* ---- class call-backs ------------------------------------------------------------------------- */

KtStatus studio_destroy(_KtEntity *, void *data, KtNat32 flags) {
  return data ? record_destroy(static_cast<KtLightStudioData *>(data), flags) : 0;
}

// The copy starts without a build: the light group, its references and the build state are not
// taken over, so the two records never share a group that both would destroy.
KtStatus studio_copy(_KtEntity *, void *data, _KtEntity *copy, KtNat32 flags, void **out) {
  auto *r = static_cast<KtLightStudioData *>(data);
  if (!r || !out) return kSnBad;
  KtSnShaderDesc *d = nullptr;
  if (r->descriptor) {
    const KtStatus s = ks_sn_shader_desc_copy(r->descriptor, flags, &d);
    if (KI_FAILED(s)) return s;
  }
  KtLightStudioData *n = record_create(d, true);
  if (!n) {
    // Until a record exists the copied descriptor has no owner and must be freed here. After that
    // the later error path only has to destroy the record.
    if (d) ks_sn_shader_desc_free(d, kDiscard);
    return kSnNoMemory;
  }
  if (r->fix_transform) n->fix_transform = KiTransformCopy(r->fix_transform);
  if (r->orientation_transform) n->orientation_transform = KiTransformCopy(r->orientation_transform);
  n->shadow_resolution = r->shadow_resolution;
  n->intensity_scale = r->intensity_scale;
  n->flags = r->flags;
  n->usage = r->usage;
  n->icon_state = r->icon_state;
  KtStatus s = 0;
  if (r->lights) {
    s = ks_sn_dir_copy(r->lights, flags, &n->lights);
  } else {
    // A source without a directory still gives a copy that can take children, through an empty
    // directory for lights and studios.
    n->lights = ks_sn_dir_create(0, g_studio.both);
    if (!n->lights) s = kSnNoMemory;
  }
  if (KI_FAILED(s)) {
    record_destroy(n, kDiscard);
    return s;
  }
  n->orientation = r->orientation;
  if (r->icon) {
    KtImage *icon = nullptr;
    // The image is duplicated because each record destroys its own icon in record_destroy; a
    // shared pointer would be destroyed twice.
    KiImageDup(static_cast<KtImage *>(r->icon), &icon);
    n->icon = icon;
  }
  // The descriptor was copied from the source studio, so its "kientity" argument has to be set to
  // the entity that now owns it.
  sn_point_interface(n->descriptor, copy);
  *out = n;
  return 0;
}

// A light leaving the studio may go before the next build: the groups of the last
// build, which hold its shader, are not handed out any more.
void forget_build(KtLightStudioData *r) {
  // The references go before the group, as in record_destroy, and both pointers are cleared
  // because record_destroy tests them again later.
  r->build_state = 0;
  if (r->group_references) KiLightGroupReferenceDestroy(r->group_references, 0);
  r->group_references = nullptr;
  if (r->group) KiLightGroupDestroy(r->group);
  r->group = nullptr;
}

// An answer of 0 means accepted or done, and anything else a refusal. Bit 0x1 of mode only asks
// and changes nothing: 0x10001 asks whether the child is in the directory, while 0x10000 takes it
// out.
KtInt32 studio_exchange(_KtEntity *container, void *data, _KtEntity *child, _KtEntity *position, KtNat32 mode) {
  auto *r = static_cast<KtLightStudioData *>(data);
  // A studio of another shader takes its children where that shader's entity does.
  // Lights it holds in its directory (read from an archive) may still leave it there:
  // otherwise neither they nor the studio could ever be destroyed.
  if (is_other(r)) {
    const KtInt32 answer = ks_sn_shader_entity_exchange_answer(container, r->descriptor, child, position, mode);
    const bool leaving = mode & (0x10000u | 0x100000u);
    if (answer == 0 || !leaving || !child || !r->lights || !ks_sn_dir_is_child(r->lights, child)) return answer;
  }
  if (!r || !child) return 1;
  // A studio that is not accepted answers 4, any other child 1. This value is used only where the
  // directory's acceptance test fails.
  const KtInt32 refused = sn_type_of(child) == KI_ENTITY_TYPE_LIGHT_STUDIO ? 4 : 1;
  if (mode & 0x1) {
    if (mode & 0x10000) return r->lights && ks_sn_dir_is_child(r->lights, child) ? 0 : 1;
    if (mode & 0x20000) return r->lights && ks_sn_dir_accept_child(r->lights, child, position, mode) ? 0 : refused;
    return (mode & 0x100000) ? 0 : 1;
  }
  if (!r->lights) return 1;
  if (mode & 0x10000) {
    if (KI_FAILED(ks_sn_dir_remove(r->lights, child))) return 1;
    // Done only after the removal succeeded; if it fails, the last build still matches the
    // directory and is kept.
    forget_build(r);
    return 0;
  }
  if (mode & 0x20000) {
    // The test is repeated for the real exchange, because a caller may come here without having
    // asked first.
    if (!ks_sn_dir_accept_child(r->lights, child, position, mode)) return refused;
    return KI_FAILED(ks_sn_dir_add(r->lights, child, position, mode)) ? 1 : 0;
  }
  // This mode adds without the acceptance test, in line with the asking branch above, which
  // answers 0 for it without looking at the child.
  if (mode & 0x100000) return KI_FAILED(ks_sn_dir_add(r->lights, child, position, mode)) ? 1 : 0;
  return 1;
}

// A missing record counts as no children here, while sn_light_studio_get_children itself would
// answer -1.
KtInt32 studio_expand(_KtEntity *, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  return data ? sn_light_studio_get_children(static_cast<KtLightStudioData *>(data), mask, flags, list) : 0;
}

KtStatus studio_update(_KtEntity *, void *data, KtInt32, KtInt32 *state) {
  auto *r = static_cast<KtLightStudioData *>(data);
  if (!r) return kSnBad;
  // Only the build state is reset. The group and its references stay allocated until they are
  // forgotten or the record is destroyed.
  r->build_state = 0;
  return sn_desc_update_state(r->descriptor, state);
}

KtStatus studio_purge(_KtEntity *, void *data, KtNat32) {
  auto *r = static_cast<KtLightStudioData *>(data);
  if (!r || !r->lights) return 0;
  KtEntityRef *list = nullptr;
  const KtInt32 n = ks_sn_dir_expand(r->lights, nullptr, 0, &list);
  // Starting from 0x8000000 for an empty directory lets that value come back when there was
  // nothing to purge. With children the results are OR-ed and the bit survives only if it stands
  // alone: 0x8000000 and 0x1 together give 0x1.
  KtStatus s = n > 0 ? 0 : 0x8000000u;
  for (KtEntityRef *p = list; p; p = p->next) s |= ks_sn_entity_purge(p->entity, 0);
  ks_sn_entity_ref_destroy(list);
  return s == 0x8000000u ? s : s & ~0x8000000u;
}

KtStatus studio_debug(void *data, KtNat32) {
  auto *r = static_cast<KtLightStudioData *>(data);
  if (!r) return 0;
  ks_sn_session_output_message(nullptr, "Lights: 0x%p\n", static_cast<void *>(r->lights));
  ks_sn_session_output_message(nullptr, "Shadow Resolution: %d\n", static_cast<int>(r->shadow_resolution));
  ks_sn_session_output_message(nullptr, "Intensity Scale: %g\n", static_cast<double>(r->intensity_scale));
  ks_sn_session_output_message(nullptr, "Flags: 0x%x\n", r->flags);
  ks_sn_session_output_message(nullptr, "Usage: 0x%x\n", r->usage);
  // The call is made for what it prints; the mask turns its result into 0.
  return ks_sn_orient_debug(&r->orientation) & 0;
}

// Several ids lead to one variable, so the getter and setter switch on a single value: 0x47 and
// 0x60001F both give 0x60001F. The result 0 means that this class does not know the id, and both
// then answer 2.
KtNat32 local_id(KtNat32 id) {
  const KtNat32 base = id & kIdBits;
  switch (base) {
    case 0x47: case 0x60001F: return 0x60001F;
    case 0x4F: case 0x600021: return 0x600021;
    case 0x8040: return 0x8040;
    case 0x8045: case 0x60801E: return 0x60801E;
    case 0x8046: case 0x608020: return 0x608020;
    case 0x19: case 0x600002: case 0x600003: case 0x600006: case 0x608004: case 0x608005: case 0x60800A:
    case 0x60800B: case 0x60800C: case 0x60800D: case 0x60800E: case 0x608014: case 0x60C001: case 0x60C007:
      return base;
    default: return 0;
  }
}

// The tests run in a fixed order: an unknown id answers 2, a query answers 0 before value is
// looked at, and only a real read needs value. A query may therefore pass null.
KtStatus studio_get_var(_KtEntity *entity, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtLightStudioData *>(data);
  const KtNat32 local = local_id(id);
  if (!local || !r) return 2;
  // Only a studio carrying another shader answers this variable; for the others it counts as
  // unknown, even in a query.
  if (local == 0x19 && !is_other(r)) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  const bool needs_descriptor = local == 0x60001F || local == 0x600021 || local == 0x60801E || local == 0x608020;
  if (needs_descriptor && !r->descriptor) return kSnBad;
  const KtSnOrientation &o = r->orientation;
  switch (local) {
    // The pointer value 1 is a mere non-null mark and must not be dereferenced.
    case 0x19: *value = ki::data_ptr(reinterpret_cast<void *>(1)); return 0;
    case 0x60001F:
      *value = ki::data_bits(ks_sn_shader_index_get_class(ks_sn_shader_desc_get_index(r->descriptor)));
      return 0;
    case 0x600021: *value = ki::data_bits(0x6A); return 0;
    case 0x60801E: *value = ki::data_nat32(ks_sn_shader_desc_get_index(r->descriptor)); return 0;
    case 0x608020: *value = ki::data_bits(ks_sn_shader_desc_get_state(r->descriptor)); return 0;
    case 0x8040:
      // Without an icon one is made on demand while automatic icons are on; a failed
      // render answers no icon.
      if (!r->icon && ks_sn_icons_automatic() && !KI_FAILED(ks_sn_thumbnail_create(entity, 0, &r->icon)) && r->icon)
        r->icon_state = kSnIconMade;
      *value = ki::data_ptr(r->icon);
      return 0;
    case 0x600002: return sn_light_studio_read_light_list(entity, r, value);
    case 0x600003: return sn_light_studio_read_light_geometry(r, value);
    case 0x600006: return sn_light_studio_read_light_groups(r, value);
    case 0x608004: *value = ki::data_nat32(r->shadow_resolution); return 0;
    case 0x608005: *value = ki::data_double(r->intensity_scale); return 0;
    case 0x60800A: *value = sn_enum_value(o.axes_mode); return 0;
    case 0x60800B: *value = sn_enum_value(o.scale_mode); return 0;
    case 0x60800C: *value = sn_dvector(o.user_scale); return 0;
    case 0x60800D: *value = sn_dvector(o.user_rotation); return 0;
    case 0x60800E: *value = sn_dvector(o.user_offset); return 0;
    case 0x608014: {
      // Without fixed bounds the read still succeeds, with an otherwise empty value of type
      // KI_TYPE_FLOAT_PTR. Callers must look at the type before they read any bounds.
      if (!(o.flags & kSnOrientBounds)) {
        *value = ki::data_none();
        value->type = KI_TYPE_FLOAT_PTR;
        return 0;
      }
      // The bounds are gathered in a local value, so the caller's value stays unchanged when the
      // orientation cannot give them.
      _data b = ki::data_none();
      b.type = KI_TYPE_BOUNDS;
      const KtStatus s = ks_sn_orient_get_bounds(&o, nullptr, b.value.floats);
      if (s == 0) *value = b;
      return s;
    }
    case 0x60C001: *value = ki::data_bits(r->flags); return 0;
    // Only 0x60C007 arrives here, as every other id let through by local_id has its own case. The
    // upper usage bits are kept from the reader. An id added to local_id needs a case above or it
    // would be answered as usage.
    default: *value = ki::data_bits(r->usage & 0xFu); return 0;
  }
}

void set_triple(KtFloat out[3], const KtDoubleVector &v) {
  out[0] = KtFloat(v.x);
  out[1] = KtFloat(v.y);
  out[2] = KtFloat(v.z);
}

// Fewer ids can be written than read; a read-only one answers 2 like an unknown id. Cases that
// break go on to update_shader_desc, which brings the interface in line with the record. The cases
// for 0x60801E and 0x608020 change the descriptor itself and return directly.
KtStatus studio_set_var(_KtEntity *entity, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtLightStudioData *>(data);
  const KtNat32 local = local_id(id);
  const bool writable = local == 0x8040 || local == 0x60801E || local == 0x608020 || local == 0x608004 ||
                        local == 0x608005 || (local >= 0x60800A && local <= 0x60800E) || local == 0x608014 ||
                        local == 0x60C001 || local == 0x60C007;
  if (!writable || !r) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  KtSnOrientation &o = r->orientation;
  auto expect = [&](KtType type) { return value->type == type; };
  switch (local) {
    case 0x8040:
      if (!expect(KI_TYPE_POINTER)) return sn_scene_bad_type(value, KI_TYPE_POINTER, id);
      // Writing back the icon already held must not destroy it, or the record would keep a dead
      // pointer. The record owns whatever is stored here, since record_destroy and the next write
      // destroy it.
      if (r->icon && r->icon != value->value.ptr) KiImageDestroy(static_cast<KtImage *>(r->icon));
      r->icon = value->value.ptr;
      r->icon_state = kSnIconUser;
      break;
    case 0x60801E: {
      if (!expect(KI_TYPE_NAT32)) return sn_scene_bad_type(value, KI_TYPE_NAT32, id);
      if (!r->descriptor) return kSnBad;
      const KtStatus s = ks_sn_shader_desc_set_index(entity, r->descriptor, value->value.nat32 & 0xFFFFu);
      // Failures and the lone 0x8000000 reach the caller unchanged; any other result becomes 0.
      return KI_FAILED(s) || s == 0x8000000u ? s : 0;
    }
    case 0x608020:
      if (!expect(KI_TYPE_BITFIELD)) return sn_scene_bad_type(value, KI_TYPE_BITFIELD, id);
      if (!r->descriptor) return kSnBad;
      return ks_sn_shader_desc_set_state(entity, r->descriptor, value->value.bits);
    case 0x608004:
      if (!expect(KI_TYPE_NAT32)) return sn_scene_bad_type(value, KI_TYPE_NAT32, id);
      r->shadow_resolution = value->value.nat32;
      break;
    case 0x608005: {
      if (!expect(KI_TYPE_DOUBLE)) return sn_scene_bad_type(value, KI_TYPE_DOUBLE, id);
      const KtFloat f = KtFloat(value->value.dbl);
      // Anything below 0.01, negative values included, is stored as exactly 0: 0.005 becomes 0,
      // while 0.02 stays.
      r->intensity_scale = f < 0.01f ? 0.0f : f;
      break;
    }
    case 0x60800A: case 0x60800B:
      if (!expect(KI_TYPE_ENUM)) return sn_scene_bad_type(value, KI_TYPE_ENUM, id);
      (local == 0x60800A ? o.axes_mode : o.scale_mode) = value->value.enumeration;
      break;
    case 0x60800C: case 0x60800D: case 0x60800E: {
      if (!expect(KI_TYPE_DOUBLE_VECTOR)) return sn_scene_bad_type(value, KI_TYPE_DOUBLE_VECTOR, id);
      // The ids 0x60800C to 0x60800E give 0, 1 and 2 for scale, rotation and offset. The same
      // number shifts kSnOrientScale to the flag set below, so 0x60800D sets the bit after it. The
      // order of the ids and of the flag bits must stay in step.
      const int which = static_cast<int>(local - 0x60800C);
      set_triple(which == 0 ? o.user_scale : which == 1 ? o.user_rotation : o.user_offset, value->value.dvector);
      o.flags |= static_cast<KtNat16>(kSnOrientScale << which);
      break;
    }
    case 0x608014:
      // Bounds fix the orientation; a false boolean clears them; anything else is
      // refused rather than read as bounds.
      if (expect(KI_TYPE_BOOLEAN) && !value->value.boolean) {
        o.flags &= static_cast<KtNat16>(~kSnOrientBounds);
      } else if (expect(KI_TYPE_BOUNDS)) {
        ks_sn_orient_fix(&o, value->value.floats, 0, nullptr);
      } else {
        return sn_scene_bad_type(value, KI_TYPE_BOUNDS, id);
      }
      break;
    case 0x60C001:
      if (!expect(KI_TYPE_BITFIELD)) return sn_scene_bad_type(value, KI_TYPE_BITFIELD, id);
      // A plain assignment would not do: a change of the fixed bit also moves the lights, and
      // opposing bits have to be settled.
      sn_light_studio_update_flags(r, value->value.bits);
      break;
    default:
      if (!expect(KI_TYPE_BITFIELD)) return sn_scene_bad_type(value, KI_TYPE_BITFIELD, id);
      r->usage = (r->usage & ~0xFu) | (value->value.bits & 0xFu);
      break;
  }
  return update_shader_desc(entity, r);
}

// For the ids handled here, 2 means that the action is not available. Queries return before any
// work is done, and journal entries are written before the action itself runs.
KtStatus studio_action(_KtEntity *entity, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<KtLightStudioData *>(data);
  const KtNat32 base = id & kIdBits;
  const bool query = id & KI_ENTITY_VAR_QUERY, no_write = id & KI_ENTITY_VAR_OWNER_ACCESS;
  if (!r) return kSnBad;
  switch (base) {
    case 0x8001:
    case 0x608001: {
      // The icon; asked for while automatic icons are off, it counts as the user's.
      if (no_write) return 2;
      if (query) return 0;
      if (id & KI_ENTITY_VAR_JOURNAL) KiJournalEnd();
      // Unlike a read of variable 0x8040, the action renders even when the record already has an
      // icon.
      const KtStatus s = ks_sn_thumbnail_create(entity, 0, &r->icon);
      if (!KI_FAILED(s)) r->icon_state = ks_sn_icons_automatic() ? kSnIconMade : kSnIconUser;
      return s;
    }
    case 0x8010: {
      // The framework enables; the studio only permits it.
      const KtNat32 bits = args ? static_cast<KtNat32>(args[0]) : 0;
      if (id & KI_ENTITY_VAR_JOURNAL) {
        KiJournalBitfield(bits);
        KiJournalEnd();
      }
      // With the owner access flag set, a real call passes only if bit 0x2 is in the argument: 0x1
      // answers 2, 0x3 answers 0. Null arguments count as 0.
      return query || !no_write || (bits & 0x2) ? 0 : 2;
    }
    case 0x608002: {
      if (no_write) return 2;
      if (query) return 0;
      // Without arguments both the bounds and the view are null, and the fix then falls back on
      // the studio's own orientation.
      const auto *bounds = args ? reinterpret_cast<const KtFloat *>(args[0]) : nullptr;
      auto *sview = args ? reinterpret_cast<_KtEntity *>(args[1]) : nullptr;
      if (id & KI_ENTITY_VAR_JOURNAL) {
        KiJournalBounds(bounds);
        KiJournalGenericPtr(sview);
        KiJournalEnd();
      }
      sn_light_studio_fix(r, bounds, sview);
      return 0;
    }
    default:
      // Every other action is one of those all shader-carrying entities answer.
      return ks_sn_shader_entity_action(entity, r->descriptor, id, args);
  }
}

}  // namespace

/* ---- the unit ------------------------------------------------------------------------------------ */

KtStatus ks_sn_light_initialise(void) {
  // A second call is refused until ks_sn_light_terminate has run; otherwise the live class, free
  // list and masks would be overwritten.
  if (g_studio.initialised) return kSnBad;
  const KtNat32 light[] = {KI_ENTITY_TYPE_LIGHT}, studio[] = {KI_ENTITY_TYPE_LIGHT_STUDIO},
                both[] = {KI_ENTITY_TYPE_LIGHT_STUDIO, KI_ENTITY_TYPE_LIGHT};
  StudioContext c;
  c.lights = ks_sn_mask_operation(nullptr, 1, 1, light);
  c.studios = ks_sn_mask_operation(nullptr, 1, 1, studio);
  c.both = ks_sn_mask_operation(nullptr, 1, 2, both);
  if (!c.lights || !c.studios || !c.both) return kSnNoMemory;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(studio_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(studio_copy)},
      {KI_ENTITY_CB_EXCHANGE, ki::as_func(studio_exchange)}, {KI_ENTITY_CB_EXPAND, ki::as_func(studio_expand)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(studio_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(studio_get_var)},
      {KI_ENTITY_CB_UPDATE, ki::as_func(studio_update)},   {KI_ENTITY_CB_PURGE, ki::as_func(studio_purge)},
      {KI_ENTITY_CB_ACTION, ki::as_func(studio_action)},   {KI_ENTITY_CB_DEBUG, ki::as_func(studio_debug)},
      {KI_ENTITY_CB_SAVE, ki::as_func(sn_light_studio_save)},
      {KI_ENTITY_CB_RESTORE, ki::as_func(sn_light_studio_restore)}};
  c.entity_class = ks_sn_class_register("light-studio", KI_ENTITY_TYPE_LIGHT_STUDIO, 0x170017, slots, 0x170023u,
                                        sizeof(KtLightStudioData), &c.records);
  if (!c.entity_class) return kSnNoMemory;
  _data mask = ki::data_ptr(c.both);
  ks_sn_entity_class_set_attrib(c.entity_class, KI_ENTITY_CLASS_ATTR_CHILD_MASK, &mask);
  _data flags = ki::data_bits(0x80000020u);  // no deferred archive reading
  ks_sn_entity_class_set_attrib(c.entity_class, KI_ENTITY_CLASS_ATTR_FLAGS, &flags);
  // The light class comes up while g_studio is still empty, so the mask functions of this unit
  // answer null during this call. If it fails, the studio class is destroyed and the unit stays
  // uninitialised.
  const KtStatus s = ks_sn_light_class_initialise();
  if (KI_FAILED(s)) {
    ks_sn_entity_class_destroy(c.entity_class);
    return s;
  }
  c.initialised = true;
  g_studio = c;
  return 0;
}

// May be called again at any time after initialisation: the default studio is made once, while the
// ray trace setting is determined anew on each call.
KtStatus ks_sn_light_update(void) {
  if (!g_studio.initialised) return kSnBad;
  if (!g_studio.default_studio) {
    _KtEntity *studio = ks_sn_light_studio_create("Default light studio", nullptr);
    if (!studio) return kSnNoMemory;
    // Stored before the eye light is attempted, so the default studio remains, and the call
    // succeeds, even if that light cannot be made or placed.
    g_studio.default_studio = studio;
    if (_KtShader *eye = KiShaderCreate(kEyeLightClass, "eye")) {
      _KtEntity *light = ks_sn_light_create("Eye", eye);
      // If no light was made, the shader has no other holder and is destroyed directly. Once the
      // light exists, it is the light that is destroyed when the studio does not take it.
      if (!light) {
        KiShaderDestroy(eye);
      } else if (KI_FAILED(ks_sn_entity_exchange(light, studio, nullptr, 0x40030000u))) {
        ks_sn_entity_destroy(light, kDiscard);
      }
    }
  }
  g_studio.ray_trace = KiModuleIsInitialised(136, 0) == 0 ? 1 : 0;
  return 0;
}

KtStatus ks_sn_light_purge(void) {
  if (!g_studio.initialised) return kSnBad;
  KiFreeListPurge(g_studio.records);
  return ks_sn_light_class_purge();
}

// The order matters. The default studio goes while the free list its record returns to and the
// light class are still there, and the context is cleared last. A failure to destroy the studio is
// reported but does not stop the rest.
KtStatus ks_sn_light_terminate(void) {
  if (!g_studio.initialised) return kSnBad;
  KtStatus s = 0;
  if (g_studio.default_studio) s = ks_sn_entity_destroy(g_studio.default_studio, kDiscard);
  g_studio.default_studio = nullptr;
  ks_sn_light_class_terminate();
  sn_light_shadow_progress_release();
  g_studio = StudioContext{};
  return KI_FAILED(s) ? s : 0;
}

// Null until the first successful ks_sn_light_update and after termination. The masks below are
// available earlier, from the end of initialisation.
_KtEntity *ks_sn_light_default_studio(void) { return g_studio.default_studio; }
_KtMask ks_sn_light_mask(void) { return g_studio.lights; }
_KtMask ks_sn_light_studio_mask(void) { return g_studio.studios; }
_KtMask ks_sn_light_and_studio_mask(void) { return g_studio.both; }
KtBoolean ks_sn_light_ray_trace(void) { return g_studio.ray_trace; }

/* ---- entities ----------------------------------------------------------------------------------- */

_KtEntity *ks_sn_light_studio_create(const char *name, void *shader) {
  if (!g_studio.initialised) return nullptr;
  KtSnShaderDesc *d = nullptr;
  if (shader) {
    d = ks_sn_shader_desc_create(nullptr, shader, 0);
    if (!d) return nullptr;
  }
  // Without a shader from the caller, d is null and the record gets a "light studio" interface of
  // its own.
  KtLightStudioData *r = record_create(d, true);
  if (!r) {
    if (d) {
      d->shader = nullptr;  // the shader stays the caller's
      ks_sn_shader_desc_free(d, kDiscard);
    }
    return nullptr;
  }
  r->lights = ks_sn_dir_create(0, g_studio.both);
  _KtEntity *e = r->lights ? ks_sn_entity_create(name, g_studio.entity_class, r) : nullptr;
  if (!e) {
    // Detached so that the caller's shader does not go with the record. An interface made by
    // record_create is not detached, since nobody else holds it.
    if (d) d->shader = nullptr;
    record_destroy(r, kDiscard);
    return nullptr;
  }
  // Both steps need the finished entity. The first links the interface to it, the second fills the
  // interface with the record's defaults, such as resolution 256 and intensity 1.
  sn_point_interface(r->descriptor, e);
  update_shader_desc(e, r);
  return e;
}

KtLightStudioData *sn_light_studio_get(_KtEntity *entity) {
  return sn_record_of<KtLightStudioData>(entity, KI_ENTITY_TYPE_LIGHT_STUDIO);
}

KtSnOrientation *ks_sn_light_studio_get_orientation(KtLightStudioData *record) {
  return record ? &record->orientation : nullptr;
}

// The entity may stand for another one, so the resolved entity decides. If that is no light studio
// the answer is 0 lights; -1 is kept for errors, among them the absence of a current view.
KtInt32 ks_sn_light_studio_get_lights(_KtEntity *entity, KtEntityRef **list) {
  if (!entity) return -1;
  _data v = ki::data_none();
  if (KI_FAILED(ks_sn_entity_get_variable(entity, KI_ENTITY_VAR_RESOLVED, &v))) return -1;
  auto *studio = static_cast<_KtEntity *>(v.value.ptr);
  if (!studio || sn_type_of(studio) != KI_ENTITY_TYPE_LIGHT_STUDIO) return 0;
  KtLightStudioData *r = sn_light_studio_get(studio);
  const KtSnLightView *view = ks_sn_light_view_current();
  if (!r || !view) return -1;
  return sn_light_studio_get_lights(r, static_cast<KtInt32>(r->usage & 0xFu), view->usage, list);
}

// Carries values the opposite way from update_shader_desc and never calls it, so an update coming
// from the interface is not pushed straight back. The unnamed number is ignored.
KtStatus ks_sn_light_studio_update_from_interface(_KtEntity *entity, const KtSnOrientation *orientation,
                                                  KtDouble intensity, KtNat32 resolution, KtNat32, KtNat32 usage,
                                                  KtNat32 flags) {
  if (!entity) return kSnBad;
  KtLightStudioData *r = sn_light_studio_get(entity);
  if (!r) return kSnBad;
  // The interface carries no bounds: those fixed through the studio stay.
  const KtSnOrientation kept = r->orientation;
  const KtStatus s = orientation ? ks_sn_orient_copy(&r->orientation, orientation)
                                 : ks_sn_orient_initialise(&r->orientation, 0, 0);
  if (KI_FAILED(s)) return s;
  // Must follow the overwrite above, which would otherwise lose the bounds; kept holds the
  // orientation as it was before.
  ks_sn_orient_keep_bounds(&r->orientation, &kept);
  r->intensity_scale = KtFloat(intensity);
  r->shadow_resolution = resolution;
  r->usage = (r->usage & ~0xFu) | (usage & 0xFu);
  // The flags come last because a change of the fixed bit moves the lights by the orientation,
  // which must be the new one by then.
  return sn_light_studio_update_flags(r, flags);
}

// Returns the number of entities found, or a negative number on error.
KtInt32 sn_light_studio_get_children(KtLightStudioData *r, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  if (!r) return -1;
  KtEntityRef *own = nullptr;
  // An empty list of the caller is built in own and handed over only at the end, so an error can
  // free everything gathered and leave the caller's pointer null. A list that already has entries
  // is extended in place, and a null list is passed on as null.
  KtEntityRef **into = list && !*list ? &own : list;
  KtInt32 count = 0;
  // The descriptor's entity arguments follow the lights (the list is built from its end).
  if (r->descriptor)
    for (const KtSnShaderDescArg *a = r->descriptor->args; a; a = a->next)
      ks_sn_entity_expand_prepend(into, a->entity, mask, flags, &count);
  if (count < 0) {
    ks_sn_entity_ref_destroy(own);
    return count;
  }
  if (r->lights) {
    const KtInt32 n = ks_sn_dir_expand(r->lights, mask, flags, into);
    if (n < 0) {
      ks_sn_entity_ref_destroy(own);
      return n;
    }
    count += n;
  }
  if (list && !*list) *list = own;
  return count;
}

KtStatus sn_light_studio_update_flags(KtLightStudioData *r, KtNat32 flags) {
  const KtNat32 old = r->flags;
  r->flags = flags;
  // Only a change of the fixed bit moves the lights; writing the same flags again leaves them
  // where they are.
  if ((old ^ flags) & KI_LIGHT_STUDIO_FIXED) {
    if (flags & KI_LIGHT_STUDIO_FIXED) {
      r->flags &= ~KI_LIGHT_STUDIO_FIXED;  // the fix sets it once the lights moved
      sn_light_studio_fix(r, nullptr, nullptr);
    } else if (r->fix_transform) {
      KtTransform t = r->orientation_transform ? KiTransformCopy(r->orientation_transform)
                                               : ks_sn_orient_get_transform(&r->orientation, nullptr, nullptr);
      if (t) {
        KiTransformInvert(t);
        sn_light_studio_transform_lights(r, t);
        KiTransformDestroy(t);
      }
      // With the transform gone, the next fix moves the lights by its whole transform and not by a
      // difference.
      KiTransformDestroy(r->fix_transform);
      r->fix_transform = nullptr;
    }
  }
  // When both bits of a pair are set the first wins: on beats off for shadows and light geometry,
  // hard beats soft. This reads r->flags, not the argument, because the fix above may have changed
  // them.
  if (r->flags & KI_LIGHT_STUDIO_SHADOWS_ON) r->flags &= ~KI_LIGHT_STUDIO_SHADOWS_OFF;
  if (r->flags & KI_LIGHT_STUDIO_HARD_SHADOWS) r->flags &= ~KI_LIGHT_STUDIO_SOFT_SHADOWS;
  if (r->flags & KI_LIGHT_STUDIO_LIGHT_GEOMETRY_ON) r->flags &= ~KI_LIGHT_STUDIO_LIGHT_GEOMETRY_OFF;
  return 0;
}

KtStatus sn_light_studio_fix(KtLightStudioData *r, const KtFloat *bounds, _KtEntity *sview) {
  if (!r) return kSnBad;
  KtTransform t = nullptr;
  if (bounds || sview)
    t = ks_sn_orient_get_transform(&r->orientation, bounds, sview);
  else
    t = r->orientation_transform ? KiTransformCopy(r->orientation_transform)
                                 : ks_sn_orient_get_transform(&r->orientation, nullptr, nullptr);
  if (!t) return kSnNoMemory;
  if (KtTransform f = r->fix_transform) {
    // Only the difference between the old and the new fix moves the lights.
    KiTransformInvert(f);
    // The record keeps t as the new fix, and f, now the inverse of the old one, becomes the step
    // between them. If the old fix shifted by 2 along an axis and the new one shifts by 5, the
    // lights move by 3. Only f is destroyed afterwards.
    r->fix_transform = t;
    KiTransformConcatenate(f, t);
    sn_light_studio_transform_lights(r, f);
    KiTransformDestroy(f);
  } else {
    r->fix_transform = t;
    sn_light_studio_transform_lights(r, t);
  }
  // Set directly and not through sn_light_studio_update_flags, which calls this function and
  // clears the bit beforehand.
  r->flags |= KI_LIGHT_STUDIO_FIXED;
  return 0;
}

// The light mask keeps nested studios out of the list. The transform is only borrowed; the callers
// keep or destroy it.
KtStatus sn_light_studio_transform_lights(KtLightStudioData *r, KtTransform t) {
  KtEntityRef *list = nullptr;
  sn_light_studio_get_children(r, g_studio.lights, kChildrenOnly, &list);
  for (KtEntityRef *p = list; p; p = p->next) sn_light_transform(p->entity, t);
  ks_sn_entity_ref_destroy(list);
  return 0;
}

// Small values get the upper bits and bit 0x8 added, so 0x3 becomes 0xF000B. Values from 0x10000
// to 0xEFFFF are replaced by 15, and from 0xF0000 on they pass unchanged.
KtNat32 sn_light_usage_from_stored(KtNat32 value) {
  if (value < 0x10000u) return value | 0xF0008u;
  if (value <= 0xEFFFFu) return 15;
  return value;
}

/* ---- records for the archive elements ------------------------------------------------------------- */

KtLightStudioData *sn_light_studio_record_new(void) { return record_create(nullptr, false); }

KtStatus sn_light_studio_record_free(KtLightStudioData *record, KtNat32 flags) {
  return record ? record_destroy(record, flags) : 0;
}

// Finishes a record from sn_light_studio_record_new, which starts without a descriptor. One that
// was filled in meanwhile is kept; otherwise an interface is made. The record's values must be in
// place before this call, because the last step pushes them into the interface.
KtStatus sn_light_studio_record_complete(KtLightStudioData *record, _KtEntity *entity) {
  if (!record) return kSnBad;
  if (!record->descriptor) record->descriptor = sn_new_interface("light studio");
  if (!record->descriptor) return kSnNoMemory;
  sn_point_interface(record->descriptor, entity);
  return update_shader_desc(entity, record);
}
