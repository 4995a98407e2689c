// Intersection records and their rings: typed access to a record's items, the
// rings a pick hands back, the pick ray in double precision and the process that
// casts a ray again against the primitives of kept records.

#include <cstring>
#include <new>

#include "gs_internal.h"

namespace {

using namespace gs;

// Null while there is no module state, so creating a record then gives null and destroying one
// gives kBad.
KtFreeList record_list() {
  State *s = state();
  return s ? s->records : nullptr;
}

// Adapter for rings, whose destroy function takes a void pointer; the status of the record's own
// destruction is dropped here.
void destroy_record(void *record) { KiIntersectionDestroy(static_cast<KtIntersection *>(record)); }

// Narrows to single precision, which rounds: 16777217 comes out as 16777216. Both ray entries
// below hand the ray these rounded values.
void to_single(const KtDoublePoint *p, KtFloat out[3]) {
  out[0] = static_cast<KtFloat>(p->x);
  out[1] = static_cast<KtFloat>(p->y);
  out[2] = static_cast<KtFloat>(p->z);
}

}  // namespace

// Unlike KiIntersectionReferenceDestroy, this takes no flag: the records go together with the
// nodes.
void gs::destroy_ring(KtIntersectionReference *ring) { KiGenericReferenceDestroy(ring, destroy_record); }

/* ---- records --------------------------------------------------------------------------------------- */

KI_API KtIntersection *KiIntersectionCreate(void) {
  KtFreeList list = record_list();
  void *item = list ? KiFreeListAllocate(list) : nullptr;
  if (!item) return nullptr;
  auto *r = static_cast<KtIntersection *>(item);
  // Zeroing leaves process and destroy null, so a new record runs no hook when destroyed until
  // KiIntersectionProcess stores one.
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  r->user_data = ki::data_none();
  return r;
}

KI_API KtStatus KiIntersectionDestroy(KtIntersection *record) {
  if (!record) return kBad;
  // The hook runs first, while the record's items can still be read; the memory goes back to the
  // list afterwards.
  if (record->destroy) record->destroy(record);
  KtFreeList list = record_list();
  return list ? KiFreeListDeallocate(list, record) : kBad;
}

KI_API KtStatus KiIntersectionGetData(KtIntersection *record, KtNat32 kind, _data *out) {
  if (!record || !out) return kBad;
  // kind is unsigned, so this one comparison bounds it: 7 and above leave here with a null type,
  // and the default case below serves item 6 alone.
  if (kind > KI_INTERSECTION_LAST_ITEM) {
    out->type = KI_TYPE_NULL;
    return kBadKind;
  }
  _data d = ki::data_none();
  KtDataValue &v = d.value;
  switch (kind) {
    case KI_INTERSECTION_PRIMITIVE: d = ki::data_ptr(record->primitive); break;
    case KI_INTERSECTION_POINT:
      d.type = KI_TYPE_DOUBLE_POINT;
      v.dpoint = {record->point[0], record->point[1], record->point[2]};
      break;
    // Hands back the type code the caller stored along with the value.
    case KI_INTERSECTION_USER_DATA: d = record->user_data; break;
    case KI_INTERSECTION_NORMAL:
      d.type = KI_TYPE_VECTOR;
      v.vector = {record->normal[0], record->normal[1], record->normal[2]};
      break;
    case KI_INTERSECTION_POINT_SINGLE:
      d.type = KI_TYPE_POINT;
      v.point = {KtFloat(record->point[0]), KtFloat(record->point[1]), KtFloat(record->point[2])};
      break;
    case KI_INTERSECTION_DISTANCE: d = ki::data_float(KtFloat(record->distance)); break;
    default:
      d.type = KI_TYPE_DOUBLE_VECTOR;
      v.dvector = {record->normal[0], record->normal[1], record->normal[2]};
      break;
  }
  *out = d;
  return 0;
}

// The item number alone chooses which member of the value is read; its type code is not compared,
// so the caller must fill the member that belongs to the item.
KI_API KtStatus KiIntersectionSetData(KtIntersection *record, KtNat32 kind, const _data *value) {
  if (!record || !value) return kBad;
  if (kind > KI_INTERSECTION_LAST_ITEM) return kBadKind;
  const KtDataValue &v = value->value;
  switch (kind) {
    case KI_INTERSECTION_PRIMITIVE: record->primitive = v.ptr; break;
    case KI_INTERSECTION_POINT:
      record->point[0] = v.dpoint.x;
      record->point[1] = v.dpoint.y;
      record->point[2] = v.dpoint.z;
      break;
    case KI_INTERSECTION_USER_DATA: record->user_data = *value; break;
    case KI_INTERSECTION_NORMAL:
      record->normal[0] = v.vector.x;
      record->normal[1] = v.vector.y;
      record->normal[2] = v.vector.z;
      break;
    case KI_INTERSECTION_POINT_SINGLE:
      record->point[0] = v.point.x;
      record->point[1] = v.point.y;
      record->point[2] = v.point.z;
      break;
    // Items are independent: a new distance does not move the stored point, nor does a new point
    // change the distance.
    case KI_INTERSECTION_DISTANCE: record->distance = v.flt; break;
    default:
      record->normal[0] = KtFloat(v.dvector.x);
      record->normal[1] = KtFloat(v.dvector.y);
      record->normal[2] = KtFloat(v.dvector.z);
      break;
  }
  return 0;
}

/* ---- rings --------------------------------------------------------------------------------------------- */

KI_API KtIntersectionReference *KiIntersectionReferenceCreate(KtIntersection *record) {
  return KiGenericReferenceCreate(record);
}

// A null ring counts as success, so the empty result of a pick can be passed straight in.
KI_API KtStatus KiIntersectionReferenceDestroy(KtIntersectionReference *ring, KtBoolean destroy_records) {
  if (!ring) return 0;
  return KiGenericReferenceDestroy(ring, destroy_records ? destroy_record : nullptr);
}

KI_API KtIntersectionReference *KiIntersectionReferenceAppend(KtIntersectionReference *ring,
                                                              KtIntersectionReference *other) {
  return KiGenericReferenceAppend(ring, other);
}

// With the handle A in a ring A, B, C, the call delivers B and leaves A, C. The handle stays valid
// until it is the last node, which is then delivered itself.
KI_API KtIntersectionReference *KiIntersectionReferenceRemove(KtIntersectionReference *ring,
                                                              KtIntersectionReference **out) {
  if (!out) return nullptr;
  *out = nullptr;
  if (!ring) return nullptr;
  KtIntersectionReference *node = ring->next;
  if (node == ring) {
    *out = ring;
    return nullptr;
  }
  ring->next = node->next;
  // The detached node is closed on itself, making it a complete ring of one that the other ring
  // functions accept.
  node->next = node;
  *out = node;
  return ring;
}

/* ---- rays ----------------------------------------------------------------------------------------------- */

KI_API KtStatus KiIntersectionPickRay(const KtDoublePoint *origin, const KtDoubleVector *direction, void *reserved,
                                      KtIntersectionReference **out) {
  if (reserved || !out || !origin || !direction) return kBad;
  State *s = state();
  if (!s) return kBad;
  Ray ray;
  KtFloat o[3], d[3];
  to_single(origin, o);
  to_single(reinterpret_cast<const KtDoublePoint *>(direction), d);
  ray.set(o, d);
  // The range is counted in lengths of the direction: from z = 5 along (0, 0, -2), the plane z = 0
  // lies at 2.5.
  ray.smallest = 0;
  ray.largest = kFar;
  std::lock_guard<std::recursive_mutex> hold(s->lock);
  return cast(ray, out);
}

KI_API KtStatus KiIntersectionProcess(const KtDoublePoint *origin, const KtDoubleVector *direction,
                                      KtIntersectionReference *ring, KtIntersectionProcessFunc process,
                                      KtIntersectionDestroyFunc destroy) {
  State *s = state();
  if (!s || !origin || !direction) return 0;
  Ray ray;
  KtFloat o[3], d[3];
  to_single(origin, o);
  to_single(reinterpret_cast<const KtDoublePoint *>(direction), d);
  ray.set(o, d);
  // Held across the whole walk. The mutex is recursive, so a caller's function that casts another
  // ray on this thread does not block itself.
  std::lock_guard<std::recursive_mutex> hold(s->lock);
  clear_status();
  if (!ring) return 0;
  KtIntersectionReference *node = ring;
  do {
    auto *record = static_cast<KtIntersection *>(node->datum);
    // Nodes without a record or primitive are passed over, and such a record keeps the functions
    // it had.
    if (record && record->primitive) {
      // Both are stored before the test because prim_hit receives the record. They replace earlier
      // ones even on a miss, and the destroy hook stays until the record is destroyed.
      record->process = process;
      record->destroy = destroy;
      Hit hit;
      prim_hit(ray, static_cast<KtPrim *>(record->primitive), record, &hit);
    }
    node = node->next;
    // Polled after each node, so the first one is tried in any case; an interrupted walk still
    // returns 0.
    if (interrupted()) break;
  } while (node && node != ring);
  return 0;
}
