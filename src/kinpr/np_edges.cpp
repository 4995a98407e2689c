// Strokes, stroke lists and hint points. Stroke records come from the module's free
// list; their point arrays from KiAllocate, owned by the stroke. A list is a generic
// reference list of the kernel whose nodes hold strokes.

#include <cstring>

#include "kimemman.h"
#include "np_internal.h"

namespace kinpr {
namespace {

constexpr KtNat32 kPointBytes = 3 * sizeof(KtFloat);

// Takes points over as it stands, without a copy. When the result is null the caller still owns
// the array, which is why both copying creators free theirs.
_KtNPREdge *new_record(KtFloat *points, KtNat32 count, KtPrim *primitive, KtNat32 flags) {
  NpState *s = state();
  if (!s) return nullptr;
  auto *e = static_cast<_KtNPREdge *>(KiFreeListAllocate(s->edge_records));
  if (!e) return nullptr;
  e->primitive = primitive;
  e->flags = flags;
  e->count = count;
  e->points = points;
  return e;
}

KtFloat *new_points(KtNat32 count) {
  // The upper bound keeps the 32-bit byte count from wrapping into too small a block: at 12 bytes
  // a point the limit is 357913941 points.
  if (count == 0 || count > 0xFFFFFFFFu / kPointBytes) return nullptr;
  return static_cast<KtFloat *>(KiAllocate(count * kPointBytes));
}

void destroy_datum(void *datum) { KiNPREdgeDestroy(static_cast<_KtNPREdge *>(datum)); }

}  // namespace

void destroy_edges(_KtNPREdgeRef *list) { KiNPREdgeReferenceDestroy(list, 1); }

void reverse(_KtNPREdge *e) {
  // Stops at the middle: of 5 points, 0 and 4, then 1 and 3 change places and 2 stays. With no
  // points the loop does not run, so count - 1 cannot wrap.
  for (KtNat32 i = 0; i < e->count / 2; ++i) {
    KtFloat *a = e->points + 3 * i, *b = e->points + 3 * (e->count - 1 - i);
    for (int k = 0; k < 3; ++k) std::swap(a[k], b[k]);
  }
}

}  // namespace kinpr

using namespace kinpr;

// The stroke takes over the caller's array, which must come from KiAllocate because
// KiNPREdgeDestroy hands it to KiDeallocate.
KI_API _KtNPREdge *KiNPREdgeCreateFromVerts(KtFloat *points, KtNat32 count, KtPrim *primitive, KtNat32 flags) {
  return new_record(points, count, primitive, flags);
}

KI_API _KtNPREdge *KiNPREdgeCreateFromPoints(const KtFloat *points, KtNat32 count, KtPrim *primitive,
                                             KtNat32 flags) {
  if (!points || !state()) return nullptr;
  KtFloat *copy = new_points(count);
  if (!copy) return nullptr;
  std::memcpy(copy, points, count * kPointBytes);
  _KtNPREdge *e = new_record(copy, count, primitive, flags);
  if (!e) KiDeallocate(copy);
  return e;
}

KI_API _KtNPREdge *KiNPREdgeCreateFromHPoints(KtHPoint **points, KtNat32 count, KtPrim *primitive, KtNat32 flags) {
  if (!points || !state()) return nullptr;
  KtFloat *world = new_points(count);
  if (!world) return nullptr;
  for (KtNat32 i = 0; i < count; ++i) {
    // A null entry becomes the world origin, so the stroke still has count points.
    KtPoint w{0, 0, 0};
    if (points[i]) ks_np_screen_to_world(points[i], &w);
    world[3 * i] = w.x, world[3 * i + 1] = w.y, world[3 * i + 2] = w.z;
  }
  _KtNPREdge *e = new_record(world, count, primitive, flags);
  if (!e) KiDeallocate(world);
  return e;
}

KI_API _KtNPREdge *KiNPREdgeCopy(_KtNPREdge *edge) {
  if (!edge) return nullptr;
  return KiNPREdgeCreateFromPoints(edge->points, edge->count, edge->primitive, edge->flags);
}

// The points go before the record, since their address is read from it. The result is null in
// every case; without module state nothing is freed.
KI_API _KtNPREdge *KiNPREdgeDestroy(_KtNPREdge *edge) {
  NpState *s = state();
  if (!edge || !s) return nullptr;
  if (edge->points) KiDeallocate(edge->points);
  edge->points = nullptr;
  KiFreeListDeallocate(s->edge_records, edge);
  return nullptr;
}

KI_API KtStatus KiNPREdgeDebug(void) { return 0; }

KI_API _KtNPREdgeRef *KiNPREdgeReferenceCreate(_KtNPREdge *edge) { return KiGenericReferenceCreate(edge); }

// Copies node by node in visiting order; on a failure everything made so far goes
// again, the deep copies with it.
KI_API _KtNPREdgeRef *KiNPREdgeReferenceCopy(_KtNPREdgeRef *list, KtBoolean deep) {
  NpState *s = state();
  if (!list || !s) return nullptr;
  s->deep_copy = deep ? 1 : 0;
  _KtNPREdgeRef *copy = nullptr;
  bool failed = false;
  _KtNPREdgeRef *handle = nullptr;
  visit(list, [&](_KtNPREdgeRef *node) {
    if (failed) return;
    auto *edge = static_cast<_KtNPREdge *>(node->datum);
    _KtNPREdge *held = s->deep_copy ? KiNPREdgeCopy(edge) : edge;
    // A node holding null is copied as such; a null held for a real stroke means that its deep
    // copy failed.
    _KtNPREdgeRef *n = (held || !edge) ? KiGenericReferenceCreate(held) : nullptr;
    if (!n) {
      // This copy is in no node yet, so destroying the handle's list below would miss it.
      if (s->deep_copy && held) KiNPREdgeDestroy(held);
      failed = true;
      return;
    }
    // The handle's copy stays the handle; the others follow in order before it.
    if (!handle) {
      handle = n;
      copy = n;
    } else {
      // Closes the ring again after each node: with A and B copied, C points to A and B to C,
      // giving A, B, C, A.
      n->next = handle;
      copy->next = n;
      copy = n;
    }
  });
  s->deep_copy = 0;
  if (failed) {
    KiNPREdgeReferenceDestroy(handle, deep);
    return nullptr;
  }
  return handle;
}

// The strokes go with the nodes only when destroy_edges is set and the module state exists. Pass 0
// for a shallow copy whose strokes another list still holds, or they would be freed under it.
KI_API KtStatus KiNPREdgeReferenceDestroy(_KtNPREdgeRef *list, KtBoolean destroy_edges) {
  NpState *s = state();
  if (!list) return 0;
  if (s) s->destroy_edges = destroy_edges ? 1 : 0;
  KiGenericReferenceDestroy(list, destroy_edges && s ? destroy_datum : nullptr);
  if (s) s->destroy_edges = 0;
  return 0;
}

KI_API _KtNPREdgeRef *KiNPREdgeReferenceAppend(_KtNPREdgeRef *list, _KtNPREdgeRef *other) {
  return KiGenericReferenceAppend(list, other);
}

KI_API _KtNPREdgeRef *KiNPREdgeReferenceRemove(_KtNPREdgeRef *list, _KtNPREdgeRef **node) {
  if (!node) return list;  // nowhere to hand the node: the list stays whole
  return KiGenericReferenceRemove(list, node);
}

KI_API KtStatus KiNPREdgeReferenceDebug(void) { return 0; }

KI_API KtStatus KiNPRAddHintPoint(const KtPoint *point) {
  NpState *s = state();
  if (!s || !point) return KI_STATUS_FAIL;
  // A full table refuses the point and keeps those it has.
  if (s->hint_count >= KI_NPR_MAX_HINT_POINTS) return KI_STATUS_FAIL;
  s->hints[s->hint_count++] = *point;
  return 0;
}

KI_API KtStatus KiNPRResetHintPoints(void) {
  // Only the count goes back; later points overwrite the old ones from the start.
  if (NpState *s = state()) s->hint_count = 0;
  return 0;
}
