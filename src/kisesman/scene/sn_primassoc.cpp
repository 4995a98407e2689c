// Associations of any geometry primitive with a material, texture-space and
// radiosity-reference entity: the primitive property "entities" naming them, the
// setters that copy what they stand for into the primitive's own properties, and the
// optional tables that list, for each entity, the primitives using it, so that
// destroying the entity clears it from them.

#include <cstring>
#include <new>

#include "kiksaio.h"
#include "kishader.h"
#include "radiosity/sn_radiosity.h"
#include "scene/sn_primitive.h"
#include "sn_persist.h"
#include "sn_session_record.h"
#include "views/sn_session_view_update.h"

namespace {

constexpr KtNat32 kRecordListId = 0x170044u;
constexpr KtNat32 kTableBuckets = 997;
constexpr const char *kPropertyName = "kisesman:entities:330";
constexpr KtNat32 kPropertyCode = KI_PROPERTY_CODE(KI_ENTITY_PRIMITIVE, 330);
constexpr KtNat32 kStateResolved = 3;  // the slot holds an entity (0: a path text)
constexpr KtNat32 kSuspendAssociation = 8;
constexpr KtNat32 kLightGeometry = 0x708003u;
constexpr KtNat32 kSnDiscard = 0x40000001u;  // a reference made here and not taken
constexpr KtNat32 kReferencePath = 0x80022u;  // a reference entity's path, taken from its parent
constexpr KtNat32 kTagPrimEntities = 0x170072u, kEntitiesVersion = 0x07040000u;

enum Slot : KtNat32 { kMaterialSlot = 0, kTextureSlot = 1, kRadiositySlot = 2, kSlots = 3 };
constexpr KtNat32 kSlotClass[kSlots] = {KI_ENTITY_TYPE_MATERIAL, KI_ENTITY_TYPE_TEXTURE_SPACE,
                                        KI_ENTITY_TYPE_RADIOSITY_REF};
constexpr KtNat32 kSlotChange[kSlots] = {kSnChangeMaterial, kSnChangeTextureSpace, kSnChangeRadiosity};
constexpr KtNat32 kSlotVariable[kSlots] = {KI_ENTITY_VAR_MATERIAL, KI_ENTITY_VAR_TEXTURE_SPACE,
                                           KI_ENTITY_VAR_RADIOSITY};
// The attributes of "PrimEntities", by slot.
constexpr KtNat32 kEntitiesAttr[kSlots] = {1, 2, 3};
constexpr const char *kEntitiesAttrName[kSlots] = {"material", "tex_space", "radiosity_ref"};

// A record per primitive with associations: the references side by side and the
// states after them, so that no padding follows each 4-byte state (40 bytes, not 56).
struct KtPrimEntities {
  void *reference[kSlots];  // an entity (state 3 and up) or a path text (state 0); null: empty
  KtNat32 state[kSlots];
  KtNat32 share;  // primitives sharing the record
};
static_assert(sizeof(KtPrimEntities) == 3 * sizeof(void *) + 4 * sizeof(KtNat32));

// One slot of a record, by reference.
struct EntitySlot {
  void *&reference;
  KtNat32 &state;
};
EntitySlot slot_in(KtPrimEntities &r, KtNat32 i) { return {r.reference[i], r.state[i]}; }

struct AssocContext {
  bool initialised = false;
  KtFreeList records = nullptr;
  KtNat32 code = 0;
  KtHashTable tables[kSlots] = {};
  _KtMask mask = reinterpret_cast<_KtMask>(uintptr_t{1});
};
AssocContext g_assoc;
void *g_null_word = nullptr;  // the property's default value points here

/* ---- the property -------------------------------------------------------------------------- */

KtPrimEntities **storage(KtPrim *prim, void *block) {
  const KtInt32 offset = prim && block && g_assoc.code ? KiContentsFindOffset(prim->contents, g_assoc.code) : -1;
  return offset >= 0 ? reinterpret_cast<KtPrimEntities **>(static_cast<char *>(block) + offset) : nullptr;
}

KtPrimEntities *record_of(KtPrim *prim) {
  KtPrimEntities **slot = prim ? storage(prim, prim->properties) : nullptr;
  return slot ? *slot : nullptr;
}

KtStatus record_away(KtNat32 slot, KtPrim *prim, _KtEntity *old_entity, _KtEntity *new_entity);

KtStatus property_create(KtPrim *prim, void *block, KtNat32, KtNat32) {
  if (KtPrimEntities **slot = storage(prim, block)) *slot = nullptr;
  return 0;
}

KtStatus property_default(KtPrim *, _data *value) {
  if (!value) return kSnBad;
  *value = ki::data_ptr(&g_null_word);
  return 0;
}

KtStatus property_copy(KtPrim *source, KtPrim *target) {
  KtPrimEntities *r = record_of(source);
  KtPrimEntities **slot = storage(target, target->properties);
  if (!slot) return 0;
  if (r) ++r->share;
  *slot = r;
  return 0;
}

KtStatus property_destroy(KtPrim *prim, void *block, KtNat32, KtNat32) {
  KtPrimEntities **slot = storage(prim, block);
  KtPrimEntities *r = slot ? *slot : nullptr;
  if (!r) return 0;
  *slot = nullptr;
  if (r->share > 1) {
    --r->share;
    return 0;
  }
  KtStatus s = 0;
  for (KtNat32 i = 0; i < kSlots; ++i) {
    EntitySlot e = slot_in(*r, i);
    if (!e.reference) continue;
    if (e.state == 0)
      KiGStringDestroy(static_cast<char *>(e.reference));
    else
      s |= record_away(i, prim, static_cast<_KtEntity *>(e.reference), nullptr);
  }
  if (g_assoc.records) KiFreeListDeallocate(g_assoc.records, r);
  return s;
}

/* ---- the stored forms ------------------------------------------------------------------------ */

// Each filled slot is stored as a path: its path text, else its entity's path (a
// reference held in a primitive entity names its place from its parent); *made says
// the caller releases it.
char *stored_path(const KtPrimEntities &r, KtNat32 slot, bool *made) {
  *made = false;
  if (!r.reference[slot]) return nullptr;
  if (r.state[slot] == 0) return static_cast<char *>(r.reference[slot]);
  auto *e = static_cast<_KtEntity *>(r.reference[slot]);
  const KtNat32 id = sn_type_of(e) == KI_ENTITY_TYPE_REFERENCE && e->parent ? kReferencePath : KI_ENTITY_VAR_RAW_PATH;
  _data v = ki::data_none();
  if (KI_FAILED(ks_sn_entity_get_variable(e, id, &v)) || !v.value.string) return nullptr;
  *made = true;
  return v.value.string;
}

KtNat32 filled_mask(const KtPrimEntities *r) {
  KtNat32 mask = 0;
  for (KtNat32 i = 0; r && i < kSlots; ++i)
    if (r->reference[i]) mask |= 1u << i;
  return mask;
}

KtPrimEntities *new_record() {
  auto *r = static_cast<KtPrimEntities *>(sn_zalloc(g_assoc.records, sizeof(KtPrimEntities)));
  if (r) r->share = 1;
  return r;
}

// The path texts of a record nobody took.
void release_paths(KtPrimEntities *r) {
  for (KtNat32 i = 0; i < kSlots; ++i)
    if (r->reference[i] && r->state[i] == 0) KiGStringDestroy(static_cast<char *>(r->reference[i]));
  KiFreeListDeallocate(g_assoc.records, r);
}

// Object streams: the mask of the filled slots, then each slot's path.
KtStatus property_write(KtPrim *prim, void *stream) {
  const KtPrimEntities *r = record_of(prim);
  const KtNat32 mask = filled_mask(r);
  KtStatus s = ks_sn_word_save(mask, stream);
  for (KtNat32 i = 0; i < kSlots; ++i) {
    if (!(mask & (1u << i))) continue;
    bool made = false;
    char *path = stored_path(*r, i, &made);
    s |= ks_sn_string_encode(path, stream);
    if (made) KiGStringDestroy(path);
  }
  return s;
}

// The paths come back as texts, looked up at the primitive's next update.
KtStatus property_read(KtPrim *prim, void *stream) {
  KtPrimEntities **slot = storage(prim, prim->properties);
  if (!slot) return kSnBad;
  *slot = nullptr;
  KtNat32 mask = 0;
  KtStatus s = ks_sn_word_restore(&mask, stream);
  if (KI_FAILED(s) || mask == 0) return s;
  KtPrimEntities *r = new_record();
  if (!r) return kSnNoMemory;
  for (KtNat32 i = 0; i < kSlots && !KI_FAILED(s); ++i) {
    if (!(mask & (1u << i))) continue;
    char *path = nullptr;
    s |= ks_sn_string_decode(&path, stream);
    r->reference[i] = path;
    r->state[i] = 0;
  }
  *slot = r;  // also after a failure: the primitive's end releases what was read
  return s;
}

// Archives: the "PrimEntities" element of the primitive.
KtStatus property_ksa_write(KtPrim *prim, void *writer) {
  return KsKSAInterpreterWrite(kTagPrimEntities, static_cast<KcWriter *>(writer), 0, 0, prim);
}

// The element's record stays the archive's, which destroys it after this call: the
// primitive takes its paths into a record of its own.
KtStatus property_ksa_read(KtPrim *prim, void *object) {
  KtPrimEntities **slot = storage(prim, prim->properties);
  if (!slot) return kSnBad;
  *slot = nullptr;
  auto *read = static_cast<KtPrimEntities *>(object);
  if (!read) return 0;
  KtPrimEntities *r = new_record();
  if (!r) return kSnNoMemory;
  for (KtNat32 i = 0; i < kSlots; ++i) {
    r->reference[i] = read->reference[i];
    r->state[i] = read->state[i];
    read->reference[i] = nullptr;
  }
  *slot = r;
  return 0;
}

KtStatus entities_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *prim = static_cast<KtPrim *>(object);
  if (!prim) return kSnBad;
  const KtPrimEntities *r = record_of(prim);
  const KtNat32 mask = filled_mask(r);
  for (KtNat32 i = 0; i < kSlots; ++i) {
    if (!(mask & (1u << i))) continue;
    bool made = false;
    char *path = stored_path(*r, i, &made);
    // The set keeps the text until the element is started: it takes a copy of its own.
    const char *utf8 = path ? ks_sn_string_to_utf8(path) : "";
    const size_t size = std::strlen(utf8) + 1;
    auto *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(size)));
    if (copy) std::memcpy(copy, utf8, size);
    if (made) KiGStringDestroy(path);
    if (!copy) return kSnNoMemory;
    _data text = ki::data_string(copy);
    const KtStatus s = KsKSAAttributeAdd(a, kEntitiesAttr[i], &text, 1);
    if (KI_FAILED(s)) return s;
  }
  return KsKSAWriteStartElement(w, kTagPrimEntities, a);
}

KtStatus entities_ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const char *texts[kSlots] = {};
  bool any = false;
  for (KtNat32 i = 0; i < kSlots; ++i) {
    const _data *v = KsKSAReadStackGetAttribute(e, kEntitiesAttr[i], 1);
    texts[i] = v && v->type == KI_TYPE_STRING ? v->value.string : nullptr;
    any |= texts[i] != nullptr;
  }
  if (!any) return KsKSAReadStackReturn(e, nullptr);
  KtPrimEntities *r = new_record();
  if (!r) return kSnNoMemory;
  for (KtNat32 i = 0; i < kSlots; ++i) {
    if (!texts[i]) continue;
    r->reference[i] = ks_sn_string_new(ks_sn_string_get_constant(texts[i]));
    if (!r->reference[i]) {
      release_paths(r);
      return kSnNoMemory;
    }
  }
  const KtStatus st = KsKSAReadStackReturn(e, r);
  if (st) release_paths(r);
  return st;
}

void entities_ksa_destroy(_KtKSAObject *record) {
  if (record && record->data) release_paths(static_cast<KtPrimEntities *>(record->data));
  if (record) record->data = nullptr;
}

/* ---- the tables ------------------------------------------------------------------------------ */

// Moves the primitive's entry from the old entity's list to the new one's.
KtStatus record_away(KtNat32 slot, KtPrim *prim, _KtEntity *old_entity, _KtEntity *new_entity) {
  KtHashTable table = g_assoc.tables[slot];
  if (!table) return 0;
  if (old_entity) {
    auto *list = static_cast<_pref *>(KiHashTableExtractRecord(table, old_entity));
    if (list) {
      _pref *before = list;
      while (before->next->datum != prim && before->next != list) before = before->next;
      _pref *node = before->next;
      if (node->datum == prim) {
        if (node == before) {
          list = nullptr;
        } else {
          before->next = node->next;
          if (node == list) list = before;
        }
        node->next = node;
        KiPrimitiveReferenceDestroy(node, 0);
        KiHashTableStoreRecord(table, old_entity, list);
      }
    }
  }
  if (new_entity) {
    _pref *node = KiPrimitiveReferenceCreate(prim);
    if (!node) return kSnNoMemory;
    auto *list = static_cast<_pref *>(KiHashTableExtractRecord(table, new_entity));
    if (KI_FAILED(KiHashTableStoreRecord(table, new_entity, KiPrimitiveReferenceAppend(list, node)))) {
      KiPrimitiveReferenceDestroy(node, 0);
      return kSnNoMemory;
    }
  }
  return 0;
}

// Frees the primitive lists a table holds (their nodes only).
void empty_table(KtHashTable table) {
  void *key = nullptr, *value = nullptr;
  for (bool more = KiHashTableGetFirst(table, &key, &value); more; more = KiHashTableGetNext(table, &key, &value))
    KiPrimitiveReferenceDestroy(static_cast<_pref *>(value), 0);
}

KtStatus table_handle(KtNat32 slot, KtNat32 mode) {
  KtHashTable &table = g_assoc.tables[slot];
  if (table) {
    if (mode == 3) empty_table(table);
    if (mode & 0x2) {
      const KtStatus s = KiHashTableDestroy(table);
      table = nullptr;
      if (KI_FAILED(s)) return s;
    }
    if (table) return 0;
  }
  if (mode & 0x1) {
    table = KiHashTableCreate(kTableBuckets);
    if (!table) return kSnNoMemory;
  }
  return 0;
}

/* ---- the setters ----------------------------------------------------------------------------------- */

KtStatus get_value(_KtEntity *e, KtNat32 slot, void **out) {
  _data v = ki::data_none();
  const KtStatus s = ks_sn_entity_get_variable(e, kSlotVariable[slot], &v);
  *out = v.value.ptr;
  return s;
}

// Radiosity criteria go through the radiosity module's calls, held while it runs.
void *current_value(KtPrim *p, KtNat32 slot) {
  switch (slot) {
    case kMaterialSlot: return KiPrimitiveGetMaterial(p);
    case kTextureSlot: return KiPrimitiveGetTextureSpace(p);
    default: return ks_sn_radrc_get_primitive_refinement(p);
  }
}

KtStatus set_value(KtPrim *p, KtNat32 slot, void *value) {
  switch (slot) {
    case kMaterialSlot: return KiPrimitiveSetMaterial(p, static_cast<KtMaterial *>(value));
    case kTextureSlot: return KiPrimitiveSetTextureSpace(p, static_cast<struct _KtShader *>(value));
    default: return ks_sn_radrc_set_primitive_refinement(p, value);
  }
}

// A primitive's first association that also sets its value: the value's property and
// the record's are added to its contents at once, so that its property block moves
// once rather than once for each. Without the room the setters still add them.
void make_room(KtPrim *p, KtNat32 slot) {
  KtContents *before = KiPrimitiveGetContents(p);
  if (!before) return;
  KtNat32 codes[2];
  KtNat32 n = 0;
  const KtNat32 value_code = slot == kMaterialSlot ? KI_PRIM_PROPERTY_MATERIAL : KI_PRIM_PROPERTY_TEXSPACE;
  if (KiContentsFindOffset(before, value_code) < 0) codes[n++] = value_code;
  if (KiContentsFindOffset(before, g_assoc.code) < 0) codes[n++] = g_assoc.code;
  if (n < 2) return;  // one move at most anyway
  KtContents *after = KiContentsUnion(before, n, codes);
  if (after && after != before) KiPrimitiveSetContents(p, after);
}

// What an entity gives its slot, read as the slot was found (see find_slot).
struct SlotRead {
  KtStatus status;
  void *value;
};

KtStatus slot_set(KtPrim *p, KtPrimEntities **record, KtNat32 slot, _KtEntity *e, bool recording, KtNat32 *change,
                  const SlotRead *read = nullptr) {
  if (e) {
    void *value = read ? read->value : nullptr;
    KtStatus s = read ? read->status : get_value(e, slot, &value);
    if (KI_FAILED(s)) return s;
    if (value != current_value(p, slot)) {
      if (!*record && slot != kRadiositySlot && value) make_room(p, slot);
      s = set_value(p, slot, value);
      if (KI_FAILED(s)) return s;
      *change |= kSlotChange[slot];
    }
    if (!*record) {
      *record = static_cast<KtPrimEntities *>(sn_zalloc(g_assoc.records, sizeof(KtPrimEntities)));
      if (!*record) return kSnNoMemory;
      (*record)->share = 1;
    }
    EntitySlot to = slot_in(**record, slot);
    if (to.reference != e) {
      if (recording) {
        auto *old = to.state == 0 ? nullptr : static_cast<_KtEntity *>(to.reference);
        if (to.state == 0 && to.reference) KiGStringDestroy(static_cast<char *>(to.reference));
        record_away(slot, p, old, e);
      }
      to.reference = e;
    }
    to.state = kStateResolved;
    return 0;
  }
  if (slot == kMaterialSlot) {
    KtContents *before = KiPrimitiveGetContents(p);
    const KtNat32 material = KI_PRIM_PROPERTY_MATERIAL;
    KtContents *after = KiContentsSubtract(before, 1, &material);
    if (after && after != before && !KI_FAILED(KiPrimitiveSetContents(p, after))) *change |= kSnChangeMaterial;
  } else if (current_value(p, slot)) {
    if (!KI_FAILED(set_value(p, slot, nullptr))) *change |= kSlotChange[slot];
  }
  if (*record && (*record)->reference[slot]) {
    EntitySlot from = slot_in(**record, slot);
    if (from.state == 0)
      KiGStringDestroy(static_cast<char *>(from.reference));
    else if (recording)
      record_away(slot, p, static_cast<_KtEntity *>(from.reference), nullptr);
    from.reference = nullptr;
    from.state = kStateResolved;
  }
  return 0;
}

// The slot an entity fills, by what it answers, or by the class type without one.
KtInt32 slot_of(_KtEntity *e, KtNat32 type) {
  if (e) {
    for (KtNat32 i = 0; i < kSlots; ++i)
      if (ks_sn_entity_get_variable(e, kSlotVariable[i] | KI_ENTITY_VAR_QUERY, nullptr) == 0) return static_cast<KtInt32>(i);
    return -1;
  }
  switch (type) {
    case KI_ENTITY_TYPE_MATERIAL: case KI_ENTITY_TYPE_DECAL: return kMaterialSlot;
    case KI_ENTITY_TYPE_TEXTURE_SPACE: return kTextureSlot;
    case KI_ENTITY_TYPE_RADIOSITY_REF: return kRadiositySlot;
    default: return -1;
  }
}

// The first slot the entity answers for, as slot_of finds it, with the entity's value
// for it read at once.
KtInt32 find_slot(_KtEntity *e, SlotRead *read) {
  for (KtNat32 i = 0; i < kSlots; ++i) {
    _data v = ki::data_none();
    KtStatus status = 0;
    if (ks_sn_entity_query_then_get(e, kSlotVariable[i], &v, &status) == 0) {
      *read = {status, v.value.ptr};
      return static_cast<KtInt32>(i);
    }
  }
  return -1;
}

KtStatus associate(KtPrim *p, _KtEntity *e, KtNat32 type, bool recording) {
  // Without a render-queue worker the suspension below holds nothing back, and
  // nothing comes between finding the slot and reading the value for it: they are
  // read together. With one, the value is read once the worker is held.
  SlotRead read{0, nullptr};
  const bool read_at_once = e && !ks_sn_render_queue_has_worker();
  const KtInt32 slot = read_at_once ? find_slot(e, &read) : slot_of(e, type);
  if (slot < 0) return kSnBad;
  KtPrimEntities *before = record_of(p);
  KtPrimEntities *record = before;
  const KtStatus suspended = ks_sn_render_queue_suspend(kSuspendAssociation);
  KtNat32 change = 0;
  const KtStatus s =
      slot_set(p, &record, static_cast<KtNat32>(slot), e, recording, &change, read_at_once ? &read : nullptr);
  if (!KI_FAILED(s)) {
    if (change) ks_sn_primitive_invalidate(p, change);
    if (!before && record) {
      _data v = ki::data_ptr(&record);
      KiPrimitiveSetProperty(p, g_assoc.code, &v);
    }
  }
  if (suspended == 0) ks_sn_render_queue_resume();
  return 0;
}

}  // namespace

/* ---- the unit's part --------------------------------------------------------------------------------- */

namespace {

// The geometry module outlives a session manager that is stopped and started again:
// the property declared by an earlier start is taken up again.
KtNat32 declare_property() {
  const char *name = nullptr;
  KtType type = 0;
  if (KiPropertyEnquire(kPropertyCode, &name, &type, nullptr, nullptr) == 0)
    return name && std::strcmp(name, "kisesman:entities") == 0 && type == KI_TYPE_POINTER ? kPropertyCode : 0;
  return KiPrimitiveDeclareProperty(kPropertyName, KI_TYPE_POINTER, 1);
}

}  // namespace

KtStatus ks_sn_prim_assoc_initialise(void) {
  if (g_assoc.initialised) return kSnBad;
  g_assoc = AssocContext{};
  g_assoc.records = KiFreeListCreate(kRecordListId, sizeof(KtPrimEntities));
  g_assoc.code = declare_property();
  if (!g_assoc.records || !g_assoc.code) {
    if (g_assoc.records) KiFreeListDestroy(g_assoc.records);
    g_assoc = AssocContext{};
    return kSnNoMemory;
  }
  KiPropertySetCallBack(g_assoc.code, KI_PROPERTY_CB_COPY, ki::as_func(property_copy));
  KiPropertySetCallBack(g_assoc.code, KI_PROPERTY_CB_CREATE, ki::as_func(property_create));
  KiPropertySetCallBack(g_assoc.code, KI_PROPERTY_CB_DEFAULT, ki::as_func(property_default));
  KiPropertySetCallBack(g_assoc.code, KI_PROPERTY_CB_DESTROY, ki::as_func(property_destroy));
  KiPropertySetCallBack(g_assoc.code, KI_PROPERTY_CB_READ, ki::as_func(property_read));
  KiPropertySetCallBack(g_assoc.code, KI_PROPERTY_CB_WRITE, ki::as_func(property_write));
  KiPropertySetCallBack(g_assoc.code, KI_PROPERTY_CB_KSA_READ, ki::as_func(property_ksa_read));
  KiPropertySetCallBack(g_assoc.code, KI_PROPERTY_CB_KSA_WRITE, ki::as_func(property_ksa_write));
  g_assoc.initialised = true;
  return 0;
}

KtStatus ks_sn_prim_assoc_declare_ksa_interpreter(void) {
  if (KsKSAInterpreterGet(kTagPrimEntities)) return 0;  // declared by an earlier start
  KcTagIntBase *t = KsKSAInterpreterDeclare(kTagPrimEntities, "PrimEntities", kEntitiesVersion, nullptr,
                                            entities_ksa_read, entities_ksa_write, entities_ksa_destroy, nullptr,
                                            nullptr, nullptr);
  if (!t) return kSnNoMemory;
  KtStatus st = 0;
  for (KtNat32 i = 0; i < kSlots; ++i)
    st |= KsKSAInterpreterDeclareAttributeEx(t, kEntitiesAttr[i], kEntitiesAttrName[i], KI_TYPE_STRING, 1, nullptr);
  return st;
}

KtStatus ks_sn_prim_assoc_terminate(void) {
  if (!g_assoc.initialised) return kSnBad;
  for (KtHashTable &table : g_assoc.tables) {
    if (!table) continue;
    empty_table(table);
    KiHashTableDestroy(table);
    table = nullptr;
  }
  for (KtNat32 c : {KI_PROPERTY_CB_COPY, KI_PROPERTY_CB_CREATE, KI_PROPERTY_CB_DEFAULT, KI_PROPERTY_CB_DESTROY,
                    KI_PROPERTY_CB_READ, KI_PROPERTY_CB_WRITE, KI_PROPERTY_CB_KSA_READ, KI_PROPERTY_CB_KSA_WRITE})
    KiPropertySetCallBack(g_assoc.code, c, nullptr);
  // Records still held by primitives go with the free list.
  KiFreeListDestroy(g_assoc.records);
  g_assoc = AssocContext{};
  return 0;
}

/* ---- the interface ------------------------------------------------------------------------------------ */

KtStatus ks_sn_prim_enable_entity_associations(_KtMask mask, KtNat32 mode) {
  if (!g_assoc.initialised) return kSnBad;
  KtStatus s = 0;
  for (KtNat32 i = 0; i < kSlots; ++i) {
    const bool in = ks_sn_mask_flag_in_mask(mask, kSlotClass[i]) != 0;
    if (mode == 0)
      s |= table_handle(i, in ? 0x1 : 0x2);
    else if (in)
      s |= table_handle(i, mode);
  }
  if (mode == 0) g_assoc.mask = mask;
  return s;
}

_KtMask ks_sn_prim_entity_associations(void) { return g_assoc.mask; }

KtBoolean ks_sn_prim_association_table_exists(KtNat32 type) {
  const KtInt32 slot = slot_of(nullptr, type);
  return slot >= 0 && g_assoc.tables[slot] ? 1 : 0;
}

KtStatus ks_sn_primitive_set_entity(KtPrim *prim, KtNat32 type, _KtEntity *entity) {
  if (!prim || !g_assoc.initialised) return kSnBad;
  if (entity && ks_sn_entity_get_access(entity, kSnRead, KI_ENTITY_VAR_OWNER_ACCESS) != 1) return KI_SESMAN_STATUS_ACCESS;
  if (KtPrimitiveData *r = ks_sn_primitive_record_of(prim)) {
    if (r->owner) {
      _KtEntity *given = entity;
      if (entity && !(r->flags & kSnPrimHoldsDirectly) && sn_type_of(entity) != KI_ENTITY_TYPE_REFERENCE) {
        given = ks_sn_reference_create(nullptr, nullptr, entity);
        if (!given) return kSnNoMemory;
      }
      const KtStatus s = ks_sn_entity_exchange(given, r->owner, nullptr, 0x30000);
      if (KI_FAILED(s) && given != entity) ks_sn_entity_destroy(given, kSnDiscard);
      return s;
    }
  }
  if (entity && sn_type_of(entity) == KI_ENTITY_TYPE_LIGHT) {
    _data v = ki::data_ptr(prim);
    return ks_sn_entity_set_variable(entity, kLightGeometry, &v);
  }
  return associate(prim, entity, type, true);
}

namespace {
_KtEntity *resolve(_KtEntity *context, KtNat32 slot, KtPrim *p, EntitySlot e, KtNat32 *out_state);

// The session of the session view being updated, or null: a path read from a stream
// names its entity below the session that shows the primitive, whichever session the
// session manager made last.
_KtEntity *updating_session() {
  const KtSessionViewData *view = sn_session_view_updating();
  return view && view->session ? view->session->entity : nullptr;
}
}  // namespace

KtStatus ks_sn_primitive_apply_entity(KtPrim *prim, KtNat32 type, _KtEntity *entity) {
  if (!prim || !g_assoc.initialised) return kSnBad;
  return associate(prim, entity, type, false);
}

_KtEntity *ks_sn_primitive_get_slot_entity(KtPrim *prim, KtNat32 type) {
  KtPrimEntities *r = record_of(prim);
  const KtInt32 slot = slot_of(nullptr, type);
  if (!r || slot < 0) return nullptr;
  // A path text read from a stream is looked up as an update would look it up.
  return resolve(updating_session(), static_cast<KtNat32>(slot), prim, slot_in(*r, static_cast<KtNat32>(slot)),
                 nullptr);
}

KtStatus ks_sn_primitive_destroy_entity(_KtEntity *entity, KtNat32 type) {
  const KtInt32 slot = slot_of(nullptr, type);
  if (!entity || slot < 0 || !g_assoc.tables[slot]) return 0;
  auto *list = static_cast<_pref *>(KiHashTableExtractRecord(g_assoc.tables[slot], entity));
  if (!list) return 0;
  KiHashTableStoreRecord(g_assoc.tables[slot], entity, nullptr);
  // The list is detached first: clearing a slot records nothing for this entity.
  _pref *node = list->next;
  list->next = nullptr;
  while (node) {
    _pref *next = node->next;
    auto *p = static_cast<KtPrim *>(node->datum);
    node->next = node;
    KiPrimitiveReferenceDestroy(node, 0);
    if (KtPrimEntities *r = record_of(p)) {
      KtNat32 change = 0;
      r->reference[slot] = nullptr;  // already taken off the table
      slot_set(p, &r, static_cast<KtNat32>(slot), nullptr, false, &change);
      if (change) ks_sn_primitive_invalidate(p, change);
    }
    node = next;
  }
  return 0;
}

/* ---- updates ------------------------------------------------------------------------------------------- */

namespace {

constexpr KtNat32 kApplyInFull = 2, kEntityChanged = 1, kUnchanged = 0;

// The session the session manager made last (its list is newest first), or null.
_KtEntity *first_session() {
  KtSnModule *m = ks_sn_module();
  if (!m || !m->sessions.initialised || m->sessions.all.count == 0) return nullptr;
  return (*static_cast<KtSnSession **>(ks_sn_variable_array_at(&m->sessions.all, 0)))->entity;
}

// The entity of a slot, resolving a path text first; with `out_state` how much of it
// is to be applied again since the last update.
_KtEntity *resolve(_KtEntity *context, KtNat32 slot, KtPrim *p, EntitySlot e, KtNat32 *out_state) {
  if (out_state) *out_state = kUnchanged;
  if (!e.reference) return nullptr;
  if (e.state == 0) {
    if (!context) context = first_session();
    auto *path = static_cast<const char *>(e.reference);
    _KtEntity *found = ks_sn_entity_find_from_path(nullptr, path);
    if (!found && context) found = ks_sn_entity_find_from_path(context, path);
    if (!found) return nullptr;
    KiGStringDestroy(static_cast<char *>(e.reference));
    e.reference = found;
    e.state = kStateResolved;
    record_away(slot, p, nullptr, found);
  }
  auto *entity = static_cast<_KtEntity *>(e.reference);
  if (out_state) {
    const KtNat32 u = ks_sn_entity_update_state(entity, 0, nullptr);
    if (u > e.state) {
      *out_state = e.state < 4 ? kApplyInFull : kEntityChanged;
      e.state = u;
    } else if (u != 0) {
      *out_state = kUnchanged;
    } else {
      *out_state = e.state < 4 ? kApplyInFull : kEntityChanged;
    }
  }
  return entity;
}

KtStatus slot_update(_KtEntity *context, KtPrim *p, KtPrimEntities *r, KtNat32 slot, KtNat32 *change) {
  KtNat32 state = kUnchanged;
  _KtEntity *entity = resolve(context, slot, p, slot_in(*r, slot), &state);
  if (slot == kMaterialSlot) {
    if (!entity || state == kUnchanged) return 0;
    void *value = nullptr;
    const KtStatus s = get_value(entity, slot, &value);
    if (KI_FAILED(s)) return s;
    if (!value) return kSnBad;
    if (state == kApplyInFull || value != current_value(p, slot)) {
      const KtStatus set = set_value(p, slot, value);
      if (KI_FAILED(set)) return set;
      *change |= kSnChangeMaterial;
    }
    return 0;
  }
  if (!entity) {
    *change |= kSlotChange[slot];
    return 0;
  }
  if (state == kUnchanged) return 0;
  *change |= kSlotChange[slot];
  void *value = nullptr;
  KtStatus s = get_value(entity, slot, &value);
  if (KI_FAILED(s)) return s;
  return set_value(p, slot, value);
}

}  // namespace

KtStatus ks_sn_prim_assoc_update(KtPrim *prim, _KtEntity *context, _KtMask mask, KtNat32 *change) {
  KtPrimEntities *r = record_of(prim);
  if (!r) return 0;
  if (!context) context = updating_session();
  KtStatus s = 0;
  for (KtNat32 i = 0; i < kSlots; ++i)
    if (mask == KI_MASK_ALL_ENTITIES || ks_sn_mask_flag_in_mask(mask, kSlotClass[i]))
      s |= slot_update(context, prim, r, i, change);
  return s;
}
