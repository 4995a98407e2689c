// The primitive entity in the session manager's entity streams: its flags and kind,
// geometry id, payload, associations and transform. The geometry primitive made for
// the entity, the reference count and the update bits are not stored: the geometry
// primitive is made again when first asked for.

#include "scene/sn_primitive.h"
#include "sn_persist.h"

namespace {

// Object types of the payloads and the transform; references carry 0x1000000, the
// writes of a primitive or list 0x3000000 (a reference to a compressed record).
constexpr KtNat32 kObjPrimitive = 0x20001u, kObjPrimList = 0x20002u, kObjTransform = 0xF0001u;
constexpr KtNat32 kObjOldPrimitive = 0x1000023u, kObjOldPrimList = 0x1000021u;
constexpr KtNat32 kCompressed = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_COMPRESSED;
constexpr KtNat32 kDestroyDiscard = 0x40000001u;
// Stream versions where the form changed.
constexpr KtNat32 kGeomIdLowUpTo = 2, kOldListFrom = 3, kNewPayloadFrom = 6, kRadiosityFrom = 10, kTransformFrom = 12;

KtNat32 header_word(const KtPrimitiveData *r) { return (r->flags & 0xFFFFu) | (r->kind - 1) << 16; }

KtStatus save_payload(const KtPrimitiveData *r, KtNat32 version, void *stream) {
  void *value = nullptr;
  KtNat32 type = 0;
  if (version >= kNewPayloadFrom) {
    if (r->kind == kSnPrimDirectory) return ks_sn_dir_save(r->payload.dir, stream);
    if (r->kind == kSnPrimSingle) type = kCompressed | kObjPrimitive, value = r->payload.prim;
    if (r->kind == kSnPrimList) type = kCompressed | kObjPrimList, value = r->payload.list;
  } else {
    if (r->kind == kSnPrimSingle) type = kObjOldPrimitive, value = r->payload.prim;
    if (r->kind == kSnPrimList && version >= kOldListFrom) type = kObjOldPrimList, value = r->payload.list;
  }
  return type ? ks_sn_data_save(type, &value, stream) : 0;
}

// A payload kept in the shared-object table gains an owner when read.
void share_read(KtNat32 type, KtPrim *p) {
  if (p && (KiObjectGetFlags(type) & KI_DATA_OBJECT_FLAG_LAST_EXISTING)) ++p->retained_users;
}

KtStatus restore_payload(KtPrimitiveData *r, KtNat32 version, void *stream) {
  if (r->kind == kSnPrimPreDefined) {
    r->payload.index = r->geometry_id;
    return 0;
  }
  if (version < kNewPayloadFrom) {
    if (r->kind == kSnPrimSingle) return ks_sn_data_restore(kObjOldPrimitive, &r->payload.prim, stream);
    if (r->kind == kSnPrimList) return ks_sn_data_restore(kObjOldPrimList, &r->payload.list, stream);
    return 0;
  }
  if (r->kind == kSnPrimDirectory) {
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
    if (!KI_FAILED(s) && r->payload.list) share_read(kObjPrimList, static_cast<KtPrim *>(r->payload.list->next->datum));
  }
  return s;
}

}  // namespace

KtStatus sn_primitive_save(_KtEntity *, void *data, void *stream) {
  auto *r = static_cast<KtPrimitiveData *>(data);
  const KtNat32 version = ks_sn_entity_write_item_version();
  if (!r || version < 1) return kSnBad;
  KtStatus s = ks_sn_word_save(header_word(r), stream);
  if (KI_FAILED(s)) return s;
  s = ks_sn_word_save(r->geometry_id, stream);
  s |= save_payload(r, version, stream);
  s |= ks_sn_entity_encode(r->material, stream);
  s |= ks_sn_entity_encode(r->texture_space, stream);
  if (version >= kRadiosityFrom) s |= ks_sn_entity_encode(r->radiosity, stream);
  if (version >= kTransformFrom) {
    KtTransform t = r->transform;
    s |= ks_sn_data_save(KI_DATA_OBJECT_REFERENCE | kObjTransform, &t, stream);
  }
  return s;
}

KtStatus sn_primitive_restore(_KtEntity *entity, void *stream, void **out) {
  if (!out) return kSnBad;
  *out = nullptr;
  const KtNat32 version = ks_sn_entity_read_item_version(stream);
  KtNat32 header = 0;
  KtStatus s = ks_sn_word_restore(&header, stream);
  if (KI_FAILED(s)) return s;
  KtPrimitiveData *r = ks_sn_primitive_record_new((header >> 16) + 1, entity);
  if (!r) return kSnNoMemory;
  r->flags = header & 0xFFFFu;
  s = ks_sn_word_restore(&r->geometry_id, stream);
  if (version <= kGeomIdLowUpTo) ++r->geometry_id;
  if (!KI_FAILED(s)) s |= restore_payload(r, version, stream);
  if (!KI_FAILED(s)) s |= ks_sn_entity_decode(&r->material, stream);
  if (!KI_FAILED(s)) s |= ks_sn_entity_decode(&r->texture_space, stream);
  if (!KI_FAILED(s) && version >= kRadiosityFrom) s |= ks_sn_entity_decode(&r->radiosity, stream);
  if (!KI_FAILED(s) && version >= kTransformFrom)
    s |= ks_sn_data_restore(KI_DATA_OBJECT_REFERENCE | kObjTransform, &r->transform, stream);
  if (KI_FAILED(s)) {
    ks_sn_primitive_record_discard(r);
    return s;
  }
  *out = r;
  if ((r->flags & kSnPrimDisabled) && entity) ks_sn_entity_enable(entity, 0);
  return s;
}
