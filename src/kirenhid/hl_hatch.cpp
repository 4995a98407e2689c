// Hatch lines of the continuous drawing: kept apart from the merged and chained
// vectors, grouped by face and flags, and sent last as separate two-point lines.

#include "hl_store.h"

namespace kirenhid {
namespace {

// One group holds the hatch lines that agree in both key and flags. New members go in at the
// front, so they are sent in reverse order of arrival.
struct KtHlHatchGroup {
  KtHlHatchGroup *next;
  void *key;  // the edge's first polygon
  KtNat32 flags;
  KtHlVectorLink *members;
};

// Group nodes have their own free list, while member links come from the store's shared one.
struct HlHatch {
  KtHlHatchGroup *groups = nullptr;
  KtFreeList list = nullptr;
};
HlHatch g_hatch;

// The polygon pointer sits at an offset that depends on the primitive's contents, so it is looked
// up for each vector. Vectors without a primitive, edge or such a property get a null key and are
// grouped by flags alone.
void *face_of(const KtHlVector *v) {
  if (!v->primitive || !v->edge) return nullptr;
  const KtInt32 off = KiContentsFindOffset(v->primitive->contents, KI_EDGE_PROPERTY_POLYS);
  if (off < 0) return nullptr;
  return *reinterpret_cast<void *const *>(static_cast<const char *>(v->edge) + off);
}

// Frees every group and member; the vectors too unless they were handed on.
void release(bool vectors) {
  HlStore &s = store();
  while (KtHlHatchGroup *g = g_hatch.groups) {
    // Each node is unhooked before it is freed, so the lists never lead to freed memory.
    g_hatch.groups = g->next;
    while (KtHlVectorLink *m = g->members) {
      g->members = m->next;
      if (vectors) hl_dealloc_vect(m->vector);
      KiFreeListDeallocate(s.links, m);
    }
    KiFreeListDeallocate(g_hatch.list, g);
  }
}

}  // namespace

KtStatus ks_hl_init_hatch() {
  HlStore &s = store();
  if (s.hatch_initialized) return KI_STATUS_FAIL;
  g_hatch.groups = nullptr;
  g_hatch.list = KiFreeListCreate(kListHatchGroups, sizeof(KtHlHatchGroup));
  if (!g_hatch.list) return KI_STATUS_NO_MEMORY;
  s.hatch_initialized = true;
  return 0;
}

KtStatus ks_hl_term_hatch() {
  HlStore &s = store();
  if (!s.hatch_initialized) return KI_STATUS_FAIL;
  // The groups must be released while their free list and the store's link list still exist.
  release(true);
  KiFreeListDestroy(g_hatch.list);
  g_hatch.list = nullptr;
  s.hatch_initialized = false;
  return 0;
}

KtStatus ks_hl_reset_hatch() {
  if (!store().hatch_initialized) return KI_STATUS_FAIL;
  const KtStatus t = ks_hl_term_hatch();
  return t ? t : ks_hl_init_hatch();
}

// Unlike ks_hl_term_hatch, this succeeds when hatching was never set up.
KtStatus ks_hl_clean_hatch() {
  if (store().hatch_initialized) ks_hl_term_hatch();
  return 0;
}

// Takes over v except when hatching is not initialized: that failure leaves it with the caller,
// while running out of memory frees it.
KtStatus ks_hl_add_hatch(KtHlVector *v) {
  HlStore &s = store();
  if (!s.hatch_initialized) return KI_STATUS_FAIL;
  void *key = face_of(v);
  KtHlHatchGroup *g = g_hatch.groups;
  while (g && !(g->key == key && g->flags == v->flags)) g = g->next;
  if (!g) {
    g = static_cast<KtHlHatchGroup *>(KiFreeListAllocate(g_hatch.list));
    if (!g) {
      hl_dealloc_vect(v);
      return KI_STATUS_NO_MEMORY;
    }
    *g = KtHlHatchGroup{g_hatch.groups, key, v->flags, nullptr};
    g_hatch.groups = g;
  }
  // If this fails, a group just created stays behind empty and simply sends nothing.
  auto *m = s.links ? static_cast<KtHlVectorLink *>(KiFreeListAllocate(s.links)) : nullptr;
  if (!m) {
    hl_dealloc_vect(v);
    return KI_STATUS_NO_MEMORY;
  }
  v->next = nullptr;
  *m = KtHlVectorLink{v, g->members};
  g->members = m;
  return 0;
}

// Afterwards every group is gone but hatching stays initialized, so new lines can be added.
KtStatus ks_hl_output_hatch() {
  HlStore &s = store();
  if (!s.hatch_initialized) return KI_STATUS_FAIL;
  HlState &st = state();
  for (KtHlHatchGroup *g = g_hatch.groups; g; g = g->next)
    for (KtHlVectorLink *m = g->members; m; m = m->next) {
      KtHlVector *v = m->vector;
      // Coordinates are scaled by the fourth component in place: (2, 3, 0.5) with 2 becomes (4, 6,
      // 1). The stored values are spoiled by this, but the vectors are freed below.
      for (KtFloat *p : {v->start, v->end})
        for (int i = 0; i < 3; ++i) p[i] *= p[3];
      // Geometry and flags are announced before the primitive begins, and last_flags is updated to
      // match what was sent.
      if (st.prim_geometry) st.prim_geometry(v->primitive);
      if (st.edge_flag) st.edge_flag(v->flags);
      st.last_flags = v->flags;
      if (st.prim_begin) st.prim_begin(0);
      // The point array and the record live on the stack and point into v, so they are valid only
      // during the callback.
      KtHPoint *points[2] = {reinterpret_cast<KtHPoint *>(v->start), reinterpret_cast<KtHPoint *>(v->end)};
      KtHlImagePrimitive record{};
      record.points.screen = points;
      if (st.image_primitive) st.image_primitive(KI_HL_PRIM_LINE_SCREEN, 2, &record.points);
      if (st.prim_end) st.prim_end();
    }
  release(true);
  return 0;
}

}  // namespace kirenhid
