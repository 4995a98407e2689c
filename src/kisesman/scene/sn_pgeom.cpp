// The procedural-geometry entity: an interface shader that makes geometry, held
// through a descriptor, and the one procedural primitive of the geometry module's
// procedural-geometry class built from it. The primitive is never stored: the first
// update makes it, and every copy or archive read starts without one. The shader's
// placement arguments are the entity's variables.

#include "ki_image.h"
#include "ki_journal.h"
#include "kigeom.h"
#include "kiksaio.h"
#include "kishaddb.h"
#include "scene/sn_pgeom.h"
#include "shaders/sn_shade.h"
#include "shading/sn_held_create.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"
#include "sn_persist.h"

namespace {

using Record = KtProceduralGeomData;

constexpr KtNat32 kType = 25;
// The free list behind the records: ks_sn_pgeom_initialise registers it with the class,
// make_record takes from it and free_record gives back to it.
constexpr KtNat32 kListId = 0x170036u;
constexpr KtNat32 kTag = 0x170027u, kTagImage = 0x12u, kTagDesc = 0x170065u;
constexpr KtNat32 kElementVersion = 0x07050300u;
// Passed as the free flags where a record or descriptor is dropped on an error path or by the
// archive reader, with no caller's flags to pass on.
constexpr KtNat32 kQuiet = 0x40000001u;
constexpr KtStatus kExtraChild = 0x20000000u;
constexpr KtStatus kNoSuch = 2;  // no such variable or argument here
constexpr KtNat32 kInterfaceClass = 0x8C0001u, kGeometryCapability = 125;
constexpr KtBitfield kClassFlags = 0x40000018u;  // set: has geometry (0x8) and 0x10
constexpr KtNat32 kFirstVersionWithoutForm = 24;
// Modifier bits that arrive in the action id beside the action itself; pgeom_action masks them off
// before comparing and tests them afterwards.
constexpr KtNat32 kNoWrite = 0x20000u, kJournal = 0x40000u;
constexpr KtNat32 kEnableRequestsNothing = 0x2u;
// The interfaces module holds a primitive's interface shader; the real-time
// renderer drops what it cached of a changed primitive.
constexpr KtNat32 kCbPrimitiveSetInterface = 0x8C0405u;
constexpr KtNat32 kOpenGLModule = 111, kCbOpenGLPrimitiveInvalidate = 0x6F000Du;
using SetInterface = KtStatus (*)(KtPrim *, void *);
using PrimitiveInvalidate = KtStatus (*)(KtPrim *, KtNat32);

// The class's variables by their generic ids; a class id (0x19 << 20 | index) maps
// to the same row.
enum : KtNat32 {
  // The control points have no upper bound here: control_point takes every id from kVarControl0 up
  // as a point index, so another variable above 0x8080 needs its own case in both switches of
  // pgeom_get_var and pgeom_set_var.
  kVarClass = 0x47, kVarPrimitive = 0x4E, kVarCapability = 0x4F, kVarControlCount = 0x53,
  kVarIcon = 0x8040, kVarIndex = 0x8045, kVarState = 0x8046, kVarLocation = 0x8048, kVarTo = 0x8049,
  kVarDirection = 0x804A, kVarAxis = 0x804C, kVarFront = 0x8050, kVarRotation = 0x8051, kVarScaling = 0x8052,
  kVarControl0 = 0x8080
};

struct ClassId {
  KtNat32 class_id, generic;
};
// The pairs have to be listed because neither side follows from the other: 0x190800A is the
// location 0x8048 and 0x190000B the target 0x8049, with the 0x8000 bit in only one of the class
// ids. Control points have no class id in the table and are reached by their generic ids alone.
constexpr ClassId kClassIds[] = {
    {0x1900004, kVarClass},     {0x1900006, kVarPrimitive}, {0x1900007, kVarCapability}, {0x1900001, kVarIcon},
    {0x1908003, kVarIndex},     {0x1908005, kVarState},     {0x190800A, kVarLocation},   {0x190000B, kVarTo},
    {0x190000C, kVarDirection}, {0x190000D, kVarAxis},      {0x190000E, kVarFront},      {0x190000F, kVarRotation},
    {0x1900010, kVarScaling},
};

// A named argument: what it reads as and what it is written as.
struct NamedArg {
  KtNat32 id;
  const char *name;
  KtType read_as, stored_as;
};
// Callers see doubles while the shader holds floats. The helpers know two stored shapes,
// KI_TYPE_FLOAT as one number and anything else as three, so a new row must fit one of them.
constexpr NamedArg kNamedArgs[] = {
    {kVarLocation, "kilocation", KI_TYPE_DOUBLE_POINT, KI_TYPE_POINT},
    {kVarTo, "kito", KI_TYPE_DOUBLE_POINT, KI_TYPE_POINT},
    {kVarDirection, "kidirection", KI_TYPE_DOUBLE_VECTOR, KI_TYPE_VECTOR},
    {kVarAxis, "kiaxis", KI_TYPE_DOUBLE_VECTOR, KI_TYPE_VECTOR},
    {kVarFront, "kifront", KI_TYPE_DOUBLE_VECTOR, KI_TYPE_VECTOR},
    {kVarRotation, "kirotation", KI_TYPE_DOUBLE, KI_TYPE_FLOAT},
    {kVarScaling, "kiscaling", KI_TYPE_DOUBLE, KI_TYPE_FLOAT},
};
constexpr const char *kControlCount = "kinumcontrols", *kControls = "kicontrols";

// The up flag guards creation and the unit's own calls. The class slots do not look at it, so an
// entity that outlives the unit's stop can still be destroyed through the list kept here.
struct Unit {
  KtEntityClass *cls = nullptr;
  KtFreeList list = nullptr;
  bool up = false;
};
Unit g_unit;

// Takes the descriptor over only on success. On null it still belongs to the caller, which is why
// pgeom_copy and pgeom_ksa_read free it themselves. The other fields start at zero, so there is no
// primitive, icon or unknown data yet.
Record *make_record(KtSnShaderDesc *d) {
  auto *r = static_cast<Record *>(sn_zalloc(g_unit.list, sizeof(Record)));
  if (r) r->descriptor = d;
  return r;
}

// The call-back is looked up on each call, so no pointer is kept across a stop of the interfaces
// module; kSnBad means there is none at present.
KtStatus set_interface(KtPrim *p, void *shader) {
  auto set = ki::callback<SetInterface>(kCbPrimitiveSetInterface);
  return set ? set(p, shader) : kSnBad;
}

// Frees what the record owns and then the record, so the pointer is dead afterwards whatever the
// status says. The interface is taken off the primitive before the primitive goes; that result is
// ignored, so a missing call-back does not keep the primitive alive. The returned status joins
// those of the descriptor and the free list.
KtStatus free_record(Record *r, KtNat32 flags) {
  if (r->unknown) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown);
  KtStatus s = ks_sn_shader_desc_free(r->descriptor, flags);
  if (r->primitive) {
    set_interface(r->primitive, nullptr);
    KiPrimitiveDestroy(r->primitive);
  }
  if (r->icon) KiImageDestroy(static_cast<KtImage *>(r->icon));
  return s | KiFreeListDeallocate(g_unit.list, r);
}

_KtShader *shader_of(const Record *r) {
  return r->descriptor ? static_cast<_KtShader *>(r->descriptor->shader) : nullptr;
}

// The variable's generic id: the modifier bits off, a class id mapped; 0 for one
// that is neither.
KtNat32 generic_id(KtNat32 id) {
  const KtNat32 base = id & kSnVarIdBase;
  if (sn_var_class_type(base) != kType) return base;
  for (const ClassId &c : kClassIds)
    if (c.class_id == base) return c.generic;
  return 0;
}

const NamedArg *named_arg(KtNat32 generic) {
  for (const NamedArg &a : kNamedArgs)
    if (a.id == generic) return &a;
  return nullptr;
}

/* ---- the shader's predefined arguments -------------------------------------------------------- */

// The argument as the shader stores it; 2 when the shader has none of the name.
KtStatus get_arg(const Record *r, const char *name, _data *out) {
  *out = ki::data_none();
  _KtShader *s = shader_of(r);
  KtBoolean has = 0;
  if (!s || KsShaderHasArg(s, name, &has) != 0 || !has) return kNoSuch;
  return KiShaderGetArg(s, name, out);
}

KtStatus set_arg(const Record *r, const char *name, _data *value) {
  _KtShader *s = shader_of(r);
  KtBoolean has = 0;
  if (!s || KsShaderHasArg(s, name, &has) != 0 || !has) return kNoSuch;
  return KiShaderSetArg(s, name, value);
}

_data doubles_of(KtType type, const KtPoint &p) {
  _data v = ki::data_none();
  v.type = type;
  v.value.dpoint = KtDoublePoint{p.x, p.y, p.z};
  return v;
}

KtStatus read_named(const Record *r, const NamedArg &a, KtNat32 id, _data *value) {
  _data v = ki::data_none();
  const KtStatus s = get_arg(r, a.name, &v);
  if (s) return s;
  // The query is answered after the lookup, so it tells whether this very shader has the argument,
  // not merely whether the entity knows the variable.
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (a.stored_as == KI_TYPE_FLOAT) {
    *value = ki::data_double(v.value.flt);
    return 0;
  }
  *value = doubles_of(a.read_as, v.value.point);
  return 0;
}

// The value's type is not checked: its first double, or its three, become floats.
KtStatus write_named(const Record *r, const NamedArg &a, KtNat32 id, const _data *value) {
  if (id & KI_ENTITY_VAR_QUERY) {
    _data v = ki::data_none();
    return get_arg(r, a.name, &v);
  }
  _data v = ki::data_none();
  v.type = a.stored_as;
  // The count also limits what is read from the caller's value: a scalar touches one double, a
  // point or vector three.
  const int count = a.stored_as == KI_TYPE_FLOAT ? 1 : 3;
  for (int k = 0; k < count; ++k) v.value.floats[k] = static_cast<KtFloat>(value->value.doubles[k]);
  const KtStatus s = set_arg(r, a.name, &v);
  // Failures and the "no such argument" answer go through; any other nonzero answer from the
  // shader is reported as 0.
  return KI_FAILED(s) || s == kNoSuch ? s : 0;
}

// Control point n of "kicontrols", read or (with value given on a write) replaced.
KtStatus control_point(const Record *r, KtNat32 generic, KtNat32 id, _data *value, bool write) {
  _data count = ki::data_none();
  if (get_arg(r, kControlCount, &count) != 0) return kNoSuch;
  // Must come before the subtraction, which is unsigned: a smaller id would wrap to a huge index.
  // With four controls, 0x8083 gives n = 3 and is accepted, while 0x8084 gives n = 4 and is
  // refused.
  if (generic < kVarControl0) return kNoSuch;
  const KtNat32 n = generic - kVarControl0;
  if (n >= count.value.nat32) return kNoSuch;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  if (write && value->type != KI_TYPE_DOUBLE_POINT) return ks_sn_bad_var_type(value->type, KI_TYPE_DOUBLE_POINT, id);
  _data controls = ki::data_none();
  const KtStatus s = get_arg(r, kControls, &controls);
  if (KI_FAILED(s)) return s;
  auto *points = static_cast<KtPoint *>(controls.value.ptr);
  if (s || !points) return kSnBad;
  if (!write) {
    *value = doubles_of(KI_TYPE_DOUBLE_POINT, points[n]);
    return 0;
  }
  // The one point is replaced in the array that get_arg handed out, then the whole array is set
  // again as the argument. The shader's answer is returned as it is, unlike in write_named.
  points[n] = KtPoint{static_cast<KtFloat>(value->value.dpoint.x), static_cast<KtFloat>(value->value.dpoint.y),
                      static_cast<KtFloat>(value->value.dpoint.z)};
  return KiShaderSetArg(shader_of(r), kControls, &controls);
}

/* ---- class slots ----------------------------------------------------------------------------- */

KtStatus pgeom_destroy(_KtEntity *, void *data, KtNat32 flags) {
  return data ? free_record(static_cast<Record *>(data), flags) : kSnBad;
}

// Only the descriptor and the icon are duplicated. The descriptor comes first because a record
// cannot be made without it; if the record fails, the new descriptor is freed again and the source
// is left untouched.
KtStatus pgeom_copy(_KtEntity *, void *data, _KtEntity *, KtNat32 flags, void **out) {
  auto *from = static_cast<Record *>(data);
  if (!from || !out) return kSnBad;
  KtSnShaderDesc *copy = nullptr;
  const KtStatus s = ks_sn_shader_desc_copy(from->descriptor, flags, &copy);
  if (KI_FAILED(s)) return s;
  Record *r = make_record(copy);
  if (!r) {
    ks_sn_shader_desc_free(copy, kQuiet);
    return kSnNoMemory;
  }
  if (from->icon) {
    KtImage *icon = nullptr;
    // The status is not looked at, so a failed icon duplicate does not fail the copy.
    KiImageDup(static_cast<KtImage *>(from->icon), &icon);
    r->icon = icon;
  }
  *out = r;  // the primitive comes with the first update
  return 0;
}

KtStatus pgeom_get_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  const KtNat32 generic = generic_id(id);
  if (const NamedArg *a = named_arg(generic)) return read_named(r, *a, id, value);
  // This first switch only sorts the ids: the seven variables of the entity itself go on below,
  // everything else is tried as a control point. A new variable has to be added here as well as in
  // the second switch.
  switch (generic) {
    case kVarClass: case kVarPrimitive: case kVarCapability: case kVarControlCount:
    case kVarIcon: case kVarIndex: case kVarState: break;
    default: return control_point(r, generic, id, value, false);
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  switch (generic) {
    case kVarClass: *value = ki::data_bits(ks_sn_shader_index_get_class(ks_sn_shader_desc_get_index(r->descriptor))); return 0;
    case kVarPrimitive: *value = ki::data_ptr(r->primitive); return 0;
    case kVarCapability: *value = ki::data_bits(kGeometryCapability); return 0;
    // The count lives in the shader, so reading it answers 2 when the shader has no such argument,
    // although the query above has already said 0.
    case kVarControlCount: return get_arg(r, kControlCount, value);
    case kVarIcon: *value = ki::data_ptr(r->icon); return 0;
    case kVarIndex: *value = ki::data_nat32(ks_sn_shader_desc_get_index(r->descriptor)); return 0;
    default: *value = ki::data_bits(ks_sn_shader_desc_get_state(r->descriptor)); return 0;
  }
}

// The descriptor's failure reaches the caller; any other answer reads as done.
KtStatus desc_answer(KtStatus s) { return (s & 0x2u) ? s : 0; }

KtStatus pgeom_set_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  const KtNat32 generic = generic_id(id);
  if (const NamedArg *a = named_arg(generic)) {
    if (!(id & KI_ENTITY_VAR_QUERY) && !value) return kSnBad;
    return write_named(r, *a, id, value);
  }
  switch (generic) {
    case kVarClass: case kVarPrimitive: case kVarCapability: case kVarControlCount:
    case kVarIcon: case kVarIndex: case kVarState: break;
    default: return control_point(r, generic, id, value, true);
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  switch (generic) {
    case kVarIcon:
      if (value->type != KI_TYPE_POINTER) return ks_sn_bad_var_type(value->type, KI_TYPE_POINTER, id);
      // The entity owns the icon it is given, so the previous one is destroyed here. Setting the
      // same pointer again must not destroy it, and a null pointer just clears the icon.
      if (r->icon && r->icon != value->value.ptr) KiImageDestroy(static_cast<KtImage *>(r->icon));
      r->icon = value->value.ptr;
      return 0;
    case kVarIndex:
      if (value->type != KI_TYPE_NAT32) return ks_sn_bad_var_type(value->type, KI_TYPE_NAT32, id);
      // Only the low 16 bits of the index are used: 0x12345 is set as 0x2345.
      return desc_answer(ks_sn_shader_desc_set_index(e, r->descriptor, value->value.nat32 & 0xFFFFu));
    case kVarState:
      if (value->type != KI_TYPE_BITFIELD) return ks_sn_bad_var_type(value->type, KI_TYPE_BITFIELD, id);
      return desc_answer(ks_sn_shader_desc_set_state(e, r->descriptor, value->value.bits));
    default: return kNoSuch;  // read-only
  }
}

KtStatus pgeom_update(_KtEntity *e, void *data, KtInt32, KtInt32 *status) {
  auto *r = static_cast<Record *>(data);
  if (!e || !r) return kSnBad;
  KtInt32 result = 0;
  // The descriptor goes first, and shader_of is read only afterwards, so the primitive gets the
  // shader the descriptor holds after its update. On failure the primitive stays as it was and the
  // caller gets the descriptor's own result.
  const KtStatus s = ks_sn_shader_desc_update(r->descriptor, nullptr, &result);
  if (KI_FAILED(s)) {
    if (status) *status = result;
    return s;
  }
  void *shader = shader_of(r);
  if (r->primitive) {
    // Later updates keep the same primitive and only hand it the current shader, so a pointer read
    // through kVarPrimitive stays valid until the entity is destroyed.
    set_interface(r->primitive, shader);
  } else {
    r->primitive = KiPrimitiveCreateProcGeom(shader);
    if (!r->primitive) return kSnNoMemory;
  }
  if (KiModuleIsInitialised(kOpenGLModule, 0) == 0)
    if (auto invalidate = ki::callback<PrimitiveInvalidate>(kCbOpenGLPrimitiveInvalidate)) invalidate(r->primitive, 1);
  // On success the descriptor's result is dropped and 4 is reported, whether the primitive was
  // just made or only given its shader.
  if (status) *status = 4;
  return 0;
}

// Enabling changes nothing here; only callers without write access are refused.
KtStatus pgeom_action(_KtEntity *e, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<Record *>(data);
  if ((id & kSnVarIdBase) != KI_ENTITY_ACTION_ENABLE)
    return ks_sn_shader_entity_action(e, r ? r->descriptor : nullptr, id, args);
  // Missing arguments read as request 0. The journal entry is written before the request is
  // judged, so a refused request is journalled too. Example: with the 0x20000 bit set in the id,
  // request 0x2 still answers 0, while request 0 answers 2.
  const auto request = static_cast<KtBitfield>(args ? args[0] : 0);
  if (id & kJournal) {
    KiJournalBitfield(request);
    KiJournalEnd();
  }
  if ((id & KI_ENTITY_VAR_QUERY) || (request & kEnableRequestsNothing)) return 0;
  return (id & kNoWrite) ? kNoSuch : 0;
}

// Writes nothing in either case: from item version 24 on the answer is 2, for earlier versions
// kSnBad. The entity's content is written by pgeom_ksa_write.
KtStatus pgeom_save(_KtEntity *, void *, void *) {
  return ks_sn_entity_write_item_version() >= kFirstVersionWithoutForm ? kNoSuch : kSnBad;
}

KtStatus pgeom_debug(void *data, KtNat32 flags) {
  auto *r = static_cast<Record *>(data);
  if (!r) return kSnBad;
  ks_sn_shader_desc_debug(r->descriptor, flags);
  return 0;
}

/* ---- the archive element "ProceduralGeometryEntity" ------------------------------------------ */

KtStatus pgeom_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<Record *>(object);
  if (!r) return kSnBad;
  KtStatus st = KsKSAWriteStartElement(w, kTag, a);
  if (KI_FAILED(st)) return st;
  // The icon's status is ignored, so an icon that cannot be written does not fail the element; the
  // descriptor's status does count. The primitive is left out.
  if (r->icon) KsKSAInterpreterWrite(kTagImage, w, 0, 0, r->icon);
  return st | KsKSAInterpreterWrite(kTagDesc, w, 0, 0, r->descriptor);
}

// The first icon and the first descriptor are taken over from the reader; a later
// descriptor is warned about and left.
KtStatus pgeom_ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (status & 0x2u) return status;
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  if (!ring) return kSnBad;
  Record *r = nullptr;
  void *icon = nullptr;
  KtStatus flags = 0;
  // The list is a ring entered at its last node: the walk starts at the node after it and stops
  // once the entry node itself has been handled.
  for (KtGenericReference n = ring->next; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    const bool usable = c && c->id != KI_KSA_END && c->group == 0;
    const KtNat32 tag = usable ? c->id & KI_KSA_ID_MASK : 0;
    if (tag == kTagImage && c->data && !icon) {
      icon = c->data;
      // Clearing the data and ending the id marks the child as taken, so the reader no longer
      // holds what the record now owns. The icon waits in a local because it may come before the
      // descriptor that the record is made from.
      c->data = nullptr, c->id = KI_KSA_END;
    } else if (tag == kTagDesc) {
      auto *desc = static_cast<KtSnShaderDesc *>(c->data);
      if (!desc) {
        flags |= 2;
      } else if (r) {
        flags |= kExtraChild;
      } else {
        c->data = nullptr, c->id = KI_KSA_END;
        r = make_record(desc);
        if (!r) {
          ks_sn_shader_desc_free(desc, kQuiet);
          if (icon) KiImageDestroy(static_cast<KtImage *>(icon));
          return kSnNoMemory;
        }
      }
    }
    if (n == ring) break;
  }
  // Without a descriptor there is no entity; an icon already taken has no other owner by now and
  // must be freed here.
  if (!r) {
    if (icon) KiImageDestroy(static_cast<KtImage *>(icon));
    return kSnBad;
  }
  r->icon = icon;
  const KtStatus st = KsKSAReadStackReturn(e, r);
  // A record the read stack did not accept still belongs to this function, and freeing it takes
  // the icon and descriptor along.
  if (st) free_record(r, kQuiet);
  return st | flags;
}

void pgeom_ksa_destroy(_KtKSAObject *record) {
  if (record && record->data) free_record(static_cast<Record *>(record->data), kQuiet);
  // Cleared so that a second call on the same archive object finds nothing to free.
  if (record) record->data = nullptr;
}

KtStatus pgeom_ksa_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<Record *>(record->data) : nullptr;
  // The unknown elements are kept on the record, so they live as long as the entity and go in
  // free_record.
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown, unknown, mode == 1) : 0;
}

}  // namespace

KtStatus ks_sn_pgeom_declare_ksa_interpreter(void) {
  // Makes repeated calls harmless: an element already declared is not declared again and its
  // children are not assigned twice.
  if (KsKSAInterpreterGet(kTag)) return 0;
  if (!KsKSAInterpreterDeclare(kTag, "ProceduralGeometryEntity", kElementVersion, nullptr, pgeom_ksa_read,
                               pgeom_ksa_write, pgeom_ksa_destroy, nullptr, pgeom_ksa_unknown, nullptr))
    return kSnNoMemory;
  KtStatus st = KsKSAInterpreterAssignChild(kTag, kTagImage);
  return st | KsKSAInterpreterAssignChild(kTag, kTagDesc);
}

_KtEntity *ks_sn_procedural_geom_create(const char *name, void *shader) {
  if (!g_unit.up || !shader) return nullptr;
  // The two record functions are handed over so that the shared creation code can build this
  // class's record around a descriptor and undo it.
  return ks_sn_held_create(name, shader, g_unit.cls, make_record, free_record);
}

KtStatus ks_sn_pgeom_initialise(void) {
  if (g_unit.up) return kSnBad;
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(pgeom_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(pgeom_copy)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(pgeom_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(pgeom_get_var)},
      {KI_ENTITY_CB_UPDATE, ki::as_func(pgeom_update)},   {KI_ENTITY_CB_ACTION, ki::as_func(pgeom_action)},
      {KI_ENTITY_CB_SAVE, ki::as_func(pgeom_save)},       {KI_ENTITY_CB_DEBUG, ki::as_func(pgeom_debug)},
  };
  g_unit.cls = ks_sn_class_register("procedural-geometry", kType, static_cast<KtInt32>(kTag), slots, kListId,
                                    sizeof(Record), &g_unit.list);
  if (!g_unit.cls) return kSnNoMemory;
  const _data flags = ki::data_bits(kClassFlags);
  ks_sn_entity_class_set_attrib(g_unit.cls, KI_ENTITY_CLASS_ATTR_FLAGS, &flags);
  // Set last, so a failed registration leaves the unit down and the creation call keeps returning
  // null.
  g_unit.up = true;
  return 0;
}

KtStatus ks_sn_pgeom_update(void) { return g_unit.up ? 0 : kSnBad; }

KtStatus ks_sn_pgeom_purge(void) {
  if (!g_unit.up) return kSnBad;
  KiFreeListPurge(g_unit.list);
  return 0;
}

// The class and its list stay with the tree; only the unit stops.
KtStatus ks_sn_pgeom_terminate(void) {
  if (!g_unit.up) return kSnBad;
  g_unit.up = false;
  return 0;
}

KI_API _KtEntity *KiEntityCreateProceduralGeometry(const char *name, void *shader) {
  return ks_sn_api_create_checked(name, shader, kInterfaceClass, kGeometryCapability, ks_sn_procedural_geom_create);
}
