// The environment entity: the scene's environment map, held as an environment
// interface shader through a descriptor. Its update brings the run-time shader and
// its map up to date; for the two cube-map interfaces of the shader table it exposes
// the six side images, and for the fixed one the cube's centre and size.

#include "ki_environment.h"
#include "kishaddb.h"
#include "sn_shader_desc.h"
#include "sn_shent.h"

namespace {

// Also the class prefix of the variable ids: 0xE00000 shifted right by 20 is 14, which is how
// local_id recognises this class's own variables.
constexpr KtNat32 kType = 14;
constexpr KtNat32 kListId = 0x17002Bu;
constexpr KtInt32 kTag = 0x17001B;
constexpr KtNat32 kQuiet = 0x40000001u;
constexpr KtNat32 kRebuild = 0x200u;
constexpr KtNat32 kFixedCube = 1514, kInfiniteCube = 1529;
// First shader arguments of the cubes' side images. Each of the six sides has a pair, the image
// pointer and then its name, so the fixed cube uses 1515 to 1526, directly before its centre and
// size, and the infinite one 1530 to 1541.
constexpr KtNat32 kFixedSides = 1515, kInfiniteSides = 1530, kCentre = 1527, kSize = 1528;
constexpr KtNat32 kNoEnvironment = 1564;
constexpr KtNat32 kValue = 0x170002u, kArgFlags = 7;
constexpr KtNat32 kInterfaceClass = 0x8C0001u, kEnvironmentCapability = 114;
// Maps a side variable to its pair: within each two neighbours the order is swapped. Side 0 of the
// fixed cube is pair 1, argument 1515 + 2 = 1517, and side 1 is pair 0, argument 1515.
constexpr KtNat32 kPairOfSide[6] = {1, 0, 3, 2, 5, 4};

// Variables, by their number within the class (prefix 0xE00000 off).
enum : KtNat32 {
  // The side variables must stay contiguous from kVarSide0 to kVarSide5, because they are tested
  // as a range and subtracted to index kPairOfSide.
  kVarMap = 0x000E, kVarRunTime = 0x0010, kVarClass = 0x0012, kVarCapability = 0x0014,
  kVarSide0 = 0x8001, kVarSide5 = 0x8006, kVarEnum1 = 0x8008, kVarEnum2 = 0x8009, kVarCentre = 0x800A,
  kVarSize = 0x800B, kVarIndex = 0x8011, kVarState = 0x8013
};

// An environment entity's data. It owns the descriptor and the run-time shader, and free_record
// releases both. run_time is null until the first update.
struct Record {
  KtSnShaderDesc *desc;
  void *run_time;
  void *geometry;
  KtNat8 enum_1, enum_2;
  KtNat32 flags;
  void *unknown;
};

// Shared by all environments. `up` gates create, purge and terminate, but not the freeing of a
// record, so entities that outlive the terminate can still give their records back to the list.
struct Unit {
  KtEntityClass *cls = nullptr;
  KtFreeList list = nullptr;
  bool up = false;
};
Unit g_unit;

// Takes the descriptor over only on success; on null the caller still has to free it. run_time is
// not set here, so the code relies on zeroed memory from sn_zalloc.
Record *make_record(KtSnShaderDesc *d) {
  auto *r = static_cast<Record *>(sn_zalloc(g_unit.list, sizeof(Record)));
  if (!r) return nullptr;
  r->desc = d;
  r->enum_1 = 4;
  r->enum_2 = 0;
  r->flags = kRebuild;
  return r;
}

KtStatus free_record(Record *r, KtNat32 flags) {
  KtStatus s = r->desc ? ks_sn_shader_desc_free(r->desc, flags) : 0;
  // If the descriptor cannot be freed, the run-time shader and the record are left in place. Past
  // this point the record goes even when destroying the shader fails, and that status is returned.
  if (KI_FAILED(s)) return s;
  if (r->run_time) s |= KiShaderDestroy(static_cast<_KtShader *>(r->run_time));
  KiFreeListDeallocate(g_unit.list, r);
  return s;
}

// The variable's number within the class: the class prefix and the modifiers off,
// the shared short ids mapped.
KtNat32 local_id(KtNat32 id) {
  // Drops bits 16 to 19, so 0xE18001 becomes 0xE08001, whose prefix is 14, and the result is
  // 0x8001. An id that is neither of this class nor a shared one gives 0, which handles() refuses.
  const KtNat32 base = id & ~0xF0000u;
  if ((base >> 20) == kType) return base & 0xFFFFu;
  switch (base) {
    case 0x41: return kVarRunTime;
    case 0x47: return kVarClass;
    case 0x4F: return kVarCapability;
    case 0x8045: return kVarIndex;
    case 0x8046: return kVarState;
    default: return 0;
  }
}

// The first argument of the side pairs of a cube-map interface; 0 for other shaders.
KtNat32 sides_of(const Record *r) {
  switch (ks_sn_shader_desc_get_index(r->desc)) {
    case kFixedCube: return kFixedSides;
    case kInfiniteCube: return kInfiniteSides;
    default: return 0;
  }
}

// Empties the result first, so the attribute call never starts from a stale value of the caller's.
KtStatus arg_get(_KtEntity *e, Record *r, KtNat32 index, _data *out) {
  *out = ki::data_none();
  return ks_sn_shader_entity_get_attrib(e, r->desc, index, kValue, kArgFlags, out);
}

KtStatus arg_set(_KtEntity *e, Record *r, KtNat32 index, const _data &value) {
  return ks_sn_shader_entity_set_attrib(e, r->desc, index, kValue, kArgFlags, &value);
}

// Whether the class reads (or, with set, writes) the variable.
bool handles(KtNat32 local, bool set) {
  if (local >= kVarSide0 && local <= kVarSide5) return true;
  switch (local) {
    case kVarIndex: case kVarState: case kVarCentre: case kVarSize: return true;
    case kVarEnum1: case kVarEnum2: return set;
    case kVarMap: case kVarRunTime: case kVarClass: case kVarCapability: return !set;
    default: return false;
  }
}

/* ---- class slots ---------------------------------------------------------------------------------------- */

KtStatus env_destroy(_KtEntity *, void *data, KtNat32 flags) {
  return data ? free_record(static_cast<Record *>(data), flags) : kSnBad;
}

// The descriptor is copied first, so a failure there leaves nothing to undo; if the record then
// cannot be made, the copied descriptor is freed again.
KtStatus env_copy(_KtEntity *, void *data, _KtEntity *, KtNat32 flags, void **out) {
  auto *from = static_cast<Record *>(data);
  if (!from || !out) return kSnBad;
  KtSnShaderDesc *copy = nullptr;
  const KtStatus s = ks_sn_shader_desc_copy(from->desc, flags, &copy);
  if (KI_FAILED(s)) return s;
  Record *r = make_record(copy);
  if (!r) {
    ks_sn_shader_desc_free(copy, kQuiet);
    return kSnNoMemory;
  }
  r->enum_1 = from->enum_1;
  r->enum_2 = from->enum_2;
  *out = r;  // the run-time shader comes with the first update
  return 0;
}

KtStatus env_update(_KtEntity *e, void *data, KtInt32, KtInt32 *status) {
  auto *r = static_cast<Record *>(data);
  if (!e || !r) return kSnBad;
  void *slot = r->run_time;
  KtInt32 result = 0;
  const KtStatus s = ks_sn_shader_desc_update(r->desc, &slot, &result);
  // Stored before the status is tested, so the record holds whatever pointer the descriptor update
  // left, even when it failed.
  r->run_time = slot;
  if (KI_FAILED(s)) return s;
  KtEnvironment *map = nullptr;
  KtNat32 change = 0;
  const KtStatus u = KiInterfaceUpdateEnvironment(static_cast<_KtShader *>(r->run_time), &map, &change);
  // Reported whenever the descriptor update succeeded, whatever the map's own update answers; the
  // latter is the return value.
  if (status) *status = 4;
  return u;
}

KtStatus env_get_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = local_id(id);
  if (!handles(local, false)) return 2;
  // A query needs no value and says only that the class knows the variable, not that the present
  // shader has it: a query for the centre of an infinite cube gives 0, while reading it gives
  // kSnBad.
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  switch (local) {
    case kVarRunTime:
      *value = ki::data_none();
      value->type = KI_TYPE_SHADER;
      value->value.ptr = r->run_time;
      return 0;
    case kVarClass: *value = ki::data_bits(kInterfaceClass); return 0;
    case kVarCapability: *value = ki::data_bits(kEnvironmentCapability); return 0;
    case kVarIndex: *value = ki::data_nat32(ks_sn_shader_desc_get_index(r->desc)); return 0;
    case kVarState: *value = ki::data_bits(ks_sn_shader_desc_get_state(r->desc)); return 0;
    case kVarMap: {
      // The map is null for the "no environment" shader and also before the first update, when
      // there is no run-time shader to ask.
      const bool none = ks_sn_shader_desc_get_index(r->desc) == kNoEnvironment || !r->run_time;
      *value = ki::data_ptr(none ? nullptr : KiInterfaceGetEnvironment(static_cast<_KtShader *>(r->run_time)));
      return 0;
    }
    case kVarCentre:
    case kVarSize:
      if (ks_sn_shader_desc_get_index(r->desc) != kFixedCube) return kSnBad;
      return arg_get(e, r, local == kVarCentre ? kCentre : kSize, value);
    default: {
      const KtNat32 base = sides_of(r);
      if (!base) return kSnBad;
      // Reads the pointer half of the pair; the name half is only ever written.
      return arg_get(e, r, base + 2 * kPairOfSide[local - kVarSide0], value);
    }
  }
}

KtStatus env_set_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = local_id(id);
  if (!handles(local, true)) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  switch (local) {
    case kVarIndex:
      if (value->type != KI_TYPE_NAT32) return ks_sn_bad_var_type(value->type, KI_TYPE_NAT32, id);
      // Only the low 16 bits name the shader: 0x105EA selects 0x5EA, which is 1514, the fixed
      // cube.
      return ks_sn_shader_desc_set_index(e, r->desc, value->value.nat32 & 0xFFFFu);
    case kVarState:
      if (value->type != KI_TYPE_BITFIELD) return ks_sn_bad_var_type(value->type, KI_TYPE_BITFIELD, id);
      return ks_sn_shader_desc_set_state(e, r->desc, value->value.bits);
    case kVarEnum1:
    case kVarEnum2: {
      if (value->type != KI_TYPE_ENUM) return ks_sn_bad_var_type(value->type, KI_TYPE_ENUM, id);
      // Accepts 0 to 5, which also makes the narrowing to KtNat8 below lossless. Setting the value
      // already held changes nothing and asks for no rebuild.
      if (value->value.enumeration > 5) return kSnBad;
      KtNat8 &slot = local == kVarEnum1 ? r->enum_1 : r->enum_2;
      if (slot == value->value.enumeration) return kSnNothingChanged;
      slot = static_cast<KtNat8>(value->value.enumeration);
      r->flags = kRebuild;
      return 0;
    }
    case kVarCentre:
    case kVarSize: {
      if (ks_sn_shader_desc_get_index(r->desc) != kFixedCube) return kSnBad;
      const KtType want = local == kVarCentre ? KI_TYPE_POINT : KI_TYPE_DOUBLE;
      if (value->type != want) return ks_sn_bad_var_type(value->type, want, id);
      const KtStatus s = arg_set(e, r, local == kVarCentre ? kCentre : kSize, *value);
      // The rebuild is asked for only when the shader took the value.
      if (!KI_FAILED(s)) r->flags |= kRebuild;
      return s;
    }
    default: {
      const KtNat32 base = sides_of(r);
      if (!base) return kSnBad;
      if (value->type != KI_TYPE_POINTER && value->type != KI_TYPE_STRING)
        return ks_sn_bad_var_type(value->type, KI_TYPE_POINTER, id);
      const KtNat32 pair = base + 2 * kPairOfSide[local - kVarSide0];
      // The value's type picks the half of the pair. For side 1 of the fixed cube a pointer goes
      // to argument 1515 and a string to 1516.
      const KtStatus s = arg_set(e, r, value->type == KI_TYPE_POINTER ? pair : pair + 1, *value);
      if (!KI_FAILED(s)) r->flags |= kRebuild;
      return s;
    }
  }
}

KtStatus env_action(_KtEntity *e, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<Record *>(data);
  return ks_sn_shader_entity_action(e, r ? r->desc : nullptr, id, args);
}

}  // namespace

// On success the entity takes over the shader. On any failure the result is null and the shader
// remains the caller's, which is why it is detached from the descriptor before the descriptor is
// freed.
_KtEntity *ks_sn_environment_create(const char *name, void *shader) {
  if (!g_unit.up || !shader) return nullptr;
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, shader, 0);
  if (!d) return nullptr;
  Record *r = make_record(d);
  if (!r) {
    d->shader = nullptr;  // the shader stays the caller's
    ks_sn_shader_desc_free(d, kQuiet);
    return nullptr;
  }
  _KtEntity *e = ks_sn_entity_create(name, g_unit.cls, r);
  if (!e) {
    // The record now holds the descriptor, so free_record releases both; without this line the
    // caller's shader would still be attached to the descriptor being freed.
    d->shader = nullptr;
    free_record(r, kQuiet);
  }
  return e;
}

KtStatus ks_sn_envmp_initialise(void) {
  if (g_unit.up) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(env_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(env_copy)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(env_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(env_get_var)},
      {KI_ENTITY_CB_UPDATE, ki::as_func(env_update)},   {KI_ENTITY_CB_ACTION, ki::as_func(env_action)},
  };
  g_unit.cls = ks_sn_class_register("environment", kType, kTag, slots, kListId, sizeof(Record), &g_unit.list);
  if (!g_unit.cls) return kSnNoMemory;
  // Set last, so a failed registration leaves the unit down and initialise can be tried again.
  g_unit.up = true;
  return 0;
}

KtStatus ks_sn_envmp_purge(void) { return g_unit.up ? KiFreeListPurge(g_unit.list) : kSnBad; }

// The class and its list stay with the tree; only the unit stops.
KtStatus ks_sn_envmp_terminate(void) {
  if (!g_unit.up) return kSnBad;
  g_unit.up = false;
  return 0;
}

// Passes the interface class and environment capability along with the creator, so the check of
// the shader against them is shared with the common create call.
KI_API _KtEntity *KiEntityCreateEnvironment(const char *name, void *shader) {
  return ks_sn_api_create_checked(name, shader, kInterfaceClass, kEnvironmentCapability, ks_sn_environment_create);
}
