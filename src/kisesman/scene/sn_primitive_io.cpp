// The primitive entity in the session manager's entity streams: its flags and kind,
// geometry id, payload, associations and transform. The geometry primitive made for
// the entity, the reference count and the update bits are not stored: the geometry
// primitive is made again when first asked for.

#include "scene/sn_primitive.h"
#include "kiksaio.h"
#include "scene/sn_write_contents.h"
#include "sn_module.h"
#include "sn_persist.h"

namespace {

// Object types of the payloads and the transform; references carry 0x1000000, the
// writes of a primitive or list 0x3000000 (a reference to a compressed record).
constexpr KtNat32 kObjPrimitive = 0x20001u, kObjPrimList = 0x20002u, kObjTransform = 0xF0001u;
// The reference bit 0x1000000 is already part of these two values, so the old form passes them to
// save and restore as they stand, without adding KI_DATA_OBJECT_REFERENCE.
constexpr KtNat32 kObjOldPrimitive = 0x1000023u, kObjOldPrimList = 0x1000021u;
constexpr KtNat32 kCompressed = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_COMPRESSED;
constexpr KtNat32 kDestroyDiscard = 0x40000001u;
// Stream versions where the form changed.
constexpr KtNat32 kGeomIdLowUpTo = 2, kOldListFrom = 3, kNewPayloadFrom = 6, kRadiosityFrom = 10, kTransformFrom = 12;

// Packs flags and kind into one word: flags in the low 16 bits, kind minus 1 above them. A list
// (kind 3) with flag 0x1 gives 0x20001, and the readers get back (0x20001 >> 16) + 1 = 3. Without
// the mask, a flag bit from 0x10000 up would change the stored kind.
KtNat32 header_word(const KtPrimitiveData *r) { return (r->flags & 0xFFFFu) | (r->kind - 1) << 16; }

KtStatus save_payload(const KtPrimitiveData *r, KtNat32 version, void *stream) {
  void *value = nullptr;
  KtNat32 type = 0;
  if (version >= kNewPayloadFrom) {
    // Only the properties the session manager keeps of a primitive are written: the
    // material and other pointers of this run are stood for by the associations.
    KtSnWriteContents scope;
    // The directory has its own writer and returns here. The return value is computed before scope
    // is destroyed, so the primitives inside the directory are written under the scope too.
    if (r->kind == kSnPrimDirectory) return ks_sn_dir_save(r->payload.dir, stream);
    if (r->kind == kSnPrimSingle) type = kCompressed | kObjPrimitive, value = r->payload.prim;
    if (r->kind == kSnPrimList) type = kCompressed | kObjPrimList, value = r->payload.list;
    // For a pre-defined shape the type is still 0 and nothing is written; the geometry id saved
    // just before is enough, because restore_payload sets the index from it.
    return type ? ks_sn_data_save(type, &value, stream) : 0;
  }
  if (r->kind == kSnPrimSingle) type = kObjOldPrimitive, value = r->payload.prim;
  if (r->kind == kSnPrimList && version >= kOldListFrom) type = kObjOldPrimList, value = r->payload.list;
  return type ? ks_sn_data_save(type, &value, stream) : 0;
}

// A payload kept in the shared-object table gains an owner when read.
void share_read(KtNat32 type, KtPrim *p) {
  // The flag is looked up by type, not by object, so this has to follow the restore it belongs to,
  // before another object of that type is read.
  if (p && (KiObjectGetFlags(type) & KI_DATA_OBJECT_FLAG_LAST_EXISTING)) ++p->retained_users;
}

// Needs r->geometry_id in its final form, because a pre-defined shape takes its index from there.
// The version tests must choose the same object types as save_payload, or the stream position is
// lost for everything after the payload.
KtStatus restore_payload(KtPrimitiveData *r, KtNat32 version, void *stream) {
  if (r->kind == kSnPrimPreDefined) {
    r->payload.index = r->geometry_id;
    return 0;
  }
  if (version < kNewPayloadFrom) {
    if (r->kind == kSnPrimSingle) return ks_sn_data_restore(kObjOldPrimitive, &r->payload.prim, stream);
    if (r->kind == kSnPrimList) return ks_sn_data_restore(kObjOldPrimList, &r->payload.list, stream);
    // A directory has no payload in these versions, so the record keeps the empty directory it was
    // created with.
    return 0;
  }
  if (r->kind == kSnPrimDirectory) {
    // A new directory record already owns an empty directory, which would leak if the restored
    // pointer simply replaced it. Clearing the field before the restore means a failed read leaves
    // no dangling pointer for the later discard.
    if (r->payload.dir) ks_sn_dir_destroy(r->payload.dir, kDestroyDiscard);
    r->payload.dir = nullptr;
    return ks_sn_dir_restore(stream, &r->payload.dir);
  }
  KtStatus s = 0;
  if (r->kind == kSnPrimSingle) {
    s = ks_sn_data_restore(KI_DATA_OBJECT_REFERENCE | kObjPrimitive, &r->payload.prim, stream);
    if (!KI_FAILED(s)) share_read(kObjPrimitive, r->payload.prim);
  } else if (r->kind == kSnPrimList) {
    s = ks_sn_data_restore(KI_DATA_OBJECT_REFERENCE | kObjPrimList, &r->payload.list, stream);
    // A list has no count of its own here: the primitive in the node after the list pointer
    // carries it for the whole list. The null test comes first because the expression goes through
    // two pointers.
    if (!KI_FAILED(s) && r->payload.list) share_read(kObjPrimList, static_cast<KtPrim *>(r->payload.list->next->datum));
  }
  return s;
}

}  // namespace

// The order of the writes is the stream format and must match sn_primitive_restore step by step:
// header word, geometry id, payload, material, texture space, then radiosity and transform where
// the version has them.
KtStatus sn_primitive_save(_KtEntity *, void *data, void *stream) {
  auto *r = static_cast<KtPrimitiveData *>(data);
  const KtNat32 version = ks_sn_entity_write_item_version();
  if (!r || version < 1) return kSnBad;
  KtStatus s = ks_sn_word_save(header_word(r), stream);
  if (KI_FAILED(s)) return s;
  s = ks_sn_word_save(r->geometry_id, stream);
  // From here on the codes are ORed together, so the result keeps the bits of every write that
  // reported something.
  s |= save_payload(r, version, stream);
  s |= ks_sn_entity_encode(r->material, stream);
  s |= ks_sn_entity_encode(r->texture_space, stream);
  // Version 10 or 11 streams hold the radiosity association but no transform; from 12 on both are
  // there. The restore uses the same two limits.
  if (version >= kRadiosityFrom) s |= ks_sn_entity_encode(r->radiosity, stream);
  if (version >= kTransformFrom) {
    // The save call wants the address of the value, and r is const, so a local copy is handed
    // over. A null transform is passed on as well, since the reader expects an item here in every
    // such stream.
    KtTransform t = r->transform;
    s |= ks_sn_data_save(KI_DATA_OBJECT_REFERENCE | kObjTransform, &t, stream);
  }
  return s;
}

KtStatus sn_primitive_restore(_KtEntity *entity, void *stream, void **out) {
  // The caller sees a record only after complete success; on every failing path *out stays null.
  if (!out) return kSnBad;
  *out = nullptr;
  const KtNat32 version = ks_sn_entity_read_item_version(stream);
  KtNat32 header = 0;
  KtStatus s = ks_sn_word_restore(&header, stream);
  if (KI_FAILED(s)) return s;
  // The kind must be known before the record can be made, which is why the header word comes first
  // in the stream. A null result covers both lack of memory and a kind outside 1 to 4, and either
  // is returned as kSnNoMemory.
  KtPrimitiveData *r = ks_sn_primitive_record_new((header >> 16) + 1, entity);
  if (!r) return kSnNoMemory;
  r->flags = header & 0xFFFFu;
  s = ks_sn_word_restore(&r->geometry_id, stream);
  // Must come before restore_payload: an id read as 4 from a version 2 stream becomes 5, and a
  // pre-defined shape then gets index 5.
  if (version <= kGeomIdLowUpTo) ++r->geometry_id;
  // Each further step runs only while nothing has failed, since after a failed read the stream no
  // longer stands at a known item.
  if (!KI_FAILED(s)) s |= restore_payload(r, version, stream);
  if (!KI_FAILED(s)) s |= ks_sn_entity_decode(&r->material, stream);
  if (!KI_FAILED(s)) s |= ks_sn_entity_decode(&r->texture_space, stream);
  if (!KI_FAILED(s) && version >= kRadiosityFrom) s |= ks_sn_entity_decode(&r->radiosity, stream);
  if (!KI_FAILED(s) && version >= kTransformFrom)
    s |= ks_sn_data_restore(KI_DATA_OBJECT_REFERENCE | kObjTransform, &r->transform, stream);
  if (KI_FAILED(s)) {
    // Releases whatever had been restored up to the failure, so the fields not reached must still
    // be as the new record left them.
    ks_sn_primitive_record_discard(r);
    return s;
  }
  *out = r;
  // The flag in the record does not disable the entity by itself. This is done last so that a
  // failed restore leaves the entity's state alone.
  if ((r->flags & kSnPrimDisabled) && entity) ks_sn_entity_enable(entity, 0);
  return s;
}

/* ---- the archive element ------------------------------------------------------------------------------------------------ */

namespace {

constexpr KtNat32 kTagPrimitive = 0x170024u, kTagEntity = 0x17000Au, kTagDirectory = 0x17006Du;
constexpr KtNat32 kWriteFlagged = KI_KSA_WRITE_REFERENCE;  // written with the flag: 0x1000000 | tag
enum : KtNat32 { kAttrFlags = 1, kAttrGeomId = 2 };
// The association items by their index in the element.
constexpr KtNat8 kMaterialItem = 0, kTextureSpaceItem = 1, kRadiosityItem = 2;

// Gives the address of the field, so one lookup serves the writer, which reads it, and
// take_children, which stores through it. An index read from an archive can be anything, so
// callers on that side must test for null.
_KtEntity **association(KtPrimitiveData *r, KtNat32 index) {
  switch (index) {
    case kMaterialItem: return &r->material;
    case kTextureSpaceItem: return &r->texture_space;
    case kRadiosityItem: return &r->radiosity;
    default: return nullptr;
  }
}

KtStatus write_payload(KcWriter *w, KtPrimitiveData *r) {
  KtSnWriteContents scope;  // as in the binary form
  switch (r->kind) {
    case kSnPrimSingle: return KsKSAInterpreterWrite(kWriteFlagged | kObjPrimitive, w, 0, 0, r->payload.prim);
    case kSnPrimList: return KsKSAInterpreterWrite(kWriteFlagged | kObjPrimList, w, 0, 0, r->payload.list);
    case kSnPrimDirectory: return KsKSAInterpreterWrite(kWriteFlagged | kTagDirectory, w, 0, 0, r->payload.dir);
    default: return 0;
  }
}

KtStatus primitive_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<KtPrimitiveData *>(object);
  if (!r) return kSnBad;
  _data flags = ki::data_bits(header_word(r)), id = ki::data_nat32(r->geometry_id);
  KtStatus st = KsKSAAttributeAdd(a, kAttrFlags, &flags, 0);
  st |= KsKSAAttributeAdd(a, kAttrGeomId, &id, 0);
  // The attributes go out with the start element, so they are added before it; payload, transform
  // and associations follow as children.
  st |= KsKSAWriteStartElement(w, kTagPrimitive, a);
  if (KI_FAILED(st)) return st;
  st |= write_payload(w, r);
  if (r->transform) st |= KsKSAInterpreterWrite(kWriteFlagged | kObjTransform, w, 0, 0, r->transform);
  // Each association only while everything before it was written.
  for (KtNat8 index : {kMaterialItem, kTextureSpaceItem, kRadiosityItem}) {
    if (st != 0) break;
    if (_KtEntity *e = *association(r, index)) st = KsKSAInterpreterWrite(kWriteFlagged | kTagEntity, w, index, 0, e);
  }
  return st;
}

// Takes the payload, the transform and the association items among the children.
void take_children(KcTagStackElement *e, KtPrimitiveData *r) {
  // A child is taken only if it fits the record's kind and its slot is still empty, so a second
  // primitive or material does not overwrite the first. Only children whose data the record now
  // holds reach the claim at the end.
  ks_sn_ksa_each_child(e, [&](_KtKSAObject *c) {
    const KtNat32 tag = c->id & KI_KSA_ID_MASK;
    const bool shared = c->flags & 0x1u;
    if (tag == kObjPrimitive && r->kind == kSnPrimSingle && !r->payload.prim) {
      r->payload.prim = static_cast<KtPrim *>(c->data);
      if (shared) share_read(kObjPrimitive, r->payload.prim);
    } else if (tag == kObjPrimList && r->kind == kSnPrimList && !r->payload.list) {
      r->payload.list = static_cast<_pref *>(c->data);
      if (shared) share_read(kObjPrimList, static_cast<KtPrim *>(r->payload.list->next->datum));
    } else if (tag == kTagDirectory && r->kind == kSnPrimDirectory) {
      // There is no empty-slot test here because a directory record starts with a directory; the
      // one read replaces it.
      if (r->payload.dir) ks_sn_dir_destroy(r->payload.dir, kDestroyDiscard);
      r->payload.dir = static_cast<KtDirectory *>(c->data);
    } else if (tag == kObjTransform && !r->transform) {
      r->transform = static_cast<KtTransform>(c->data);
    } else if (tag == kTagEntity && association(r, c->group) && !*association(r, c->group)) {
      *association(r, c->group) = static_cast<_KtEntity *>(c->data);
    } else {
      return;  // left to the reader
    }
    ks_sn_ksa_claim(c);
  });
}

KtStatus primitive_ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *flags = KsKSAReadStackGetAttribute(e, kAttrFlags, 1);
  // The kind is stored in this attribute, so without it no record can be made. A missing geom_id
  // is tolerated.
  if (!flags) return 2;
  const KtNat32 header = flags->value.bits;
  KtSnTree *t = ks_sn_tree();
  // The owner is the entity the tree is reading at the moment; without a tree it is null, and the
  // disabled flag then stays in the record only.
  _KtEntity *owner = t ? t->reading_entity : nullptr;
  KtPrimitiveData *r = ks_sn_primitive_record_new((header >> 16) + 1, owner);
  if (!r) return kSnNoMemory;
  r->flags = header & 0xFFFFu;
  if (const _data *id = KsKSAReadStackGetAttribute(e, kAttrGeomId, 1)) r->geometry_id = id->value.nat32;
  if (r->kind == kSnPrimPreDefined) r->payload.index = r->geometry_id;
  take_children(e, r);
  // Until the stack accepts the record it belongs to this function, which discards it, with the
  // children already claimed, on any nonzero status.
  const KtStatus st = KsKSAReadStackReturn(e, r);
  if (st) {
    ks_sn_primitive_record_discard(r);
    return st;
  }
  if ((r->flags & kSnPrimDisabled) && owner) ks_sn_entity_enable(owner, 0);
  return 0;
}

void primitive_ksa_destroy(_KtKSAObject *record) {
  if (record && record->data && (record->id & KI_KSA_ID_MASK) == kTagPrimitive)
    ks_sn_primitive_record_discard(static_cast<KtPrimitiveData *>(record->data));
  // Cleared in every case, so a second call for the same object finds nothing to discard.
  if (record) record->data = nullptr;
}

// Elements no interpreter here knows stay with the record and are written back.
KtStatus primitive_ksa_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *r = record ? static_cast<KtPrimitiveData *>(record->data) : nullptr;
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown_elements, unknown, mode == 1) : 0;
}

}  // namespace

KtStatus ks_sn_prim_declare_ksa_interpreters(void) {
  KcTagIntBase *i = KsKSAInterpreterDeclare(kTagPrimitive, "PrimitiveEntity", 0, nullptr, primitive_ksa_read,
                                            primitive_ksa_write, primitive_ksa_destroy, nullptr,
                                            primitive_ksa_unknown, nullptr);
  if (!i) return kSnNoMemory;
  const _data no_id = ki::data_nat32(0);
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(i, kAttrFlags, "prim_flags", KI_TYPE_BITFIELD, 1, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(i, kAttrGeomId, "geom_id", KI_TYPE_NAT32, 0, &no_id);
  // These are the tags take_children looks for; a new kind of child has to be added in both
  // places.
  for (KtNat32 child : {kObjPrimitive, kObjPrimList, kTagDirectory, kObjTransform, kTagEntity})
    st |= KsKSAInterpreterAssignChild(kTagPrimitive, child);
  return st | ks_sn_prim_assoc_declare_ksa_interpreter();
}
