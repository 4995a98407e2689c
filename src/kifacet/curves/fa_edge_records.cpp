// The edge and face-edge segment records and their lists. The four pools are the
// module's, shared by every thread (they lock): a shared edge's records are made by
// the face that reaches it first and may be freed by a face faceted on another thread.
//
// A list runs from its first element to its last, whatever the last links on to, so
// that a list may name a stretch of a longer chain.

#include "fa_edges.h"

namespace {

using namespace fa;

enum Pool { kEdge, kEdgeList, kFaceEdge, kFaceEdgeList };
constexpr KtNat32 kIds[] = {kESegList, kESegListList, kFESegList, kFESegListList};
constexpr KtNat32 kSizes[] = {sizeof(KsESeg), sizeof(KsESegList), sizeof(KsFESeg), sizeof(KsFESegList)};

KtFreeList pool(Pool p) {
  FaContext *c = KsFacetGetContext();
  return c ? c->edges.lists[p] : nullptr;
}

template <typename T> T *take(Pool p) {
  KtFreeList list = pool(p);
  return list ? static_cast<T *>(ks_fa_free_list_allocate(list)) : nullptr;
}

KtStatus give(Pool p, void *item) {
  if (!item) return 0;
  KtFreeList list = pool(p);
  return list ? ks_fa_free_list_deallocate(list, item) : kBad;
}

// Every element from the first to the last (or to a null link).
template <typename T> KtStatus give_run(Pool p, T *first, const T *last) {
  KtStatus s = 0;
  for (T *e = first; e;) {
    T *next = e->next;
    const bool at_last = e == last;
    s |= give(p, e);
    if (at_last) break;
    e = next;
  }
  return s;
}

bool pools_exist(const FaContext *c) {
  for (KtFreeList list : c->edges.lists)
    if (list) return true;
  return false;
}

}  // namespace

KsESeg *KsESegCreate(KtDouble t, const KtDouble point[3]) {
  auto *e = take<KsESeg>(kEdge);
  if (!e) return nullptr;
  e->t = t;
  for (int i = 0; i < 3; ++i) e->point[i] = point[i];
  e->next = nullptr;
  return e;
}

KsFESeg *KsFESegCreate(const KtDouble uv[2], KsESeg *eseg) {
  auto *f = take<KsFESeg>(kFaceEdge);
  if (!f) return nullptr;
  f->uv[0] = uv[0];
  f->uv[1] = uv[1];
  f->eseg = eseg;
  f->segment = nullptr;
  f->next = nullptr;
  return f;
}

KsESegList *KsESegListCreate(KsESeg *first, KsESeg *last) {
  auto *l = take<KsESegList>(kEdgeList);
  if (l) *l = {first, last};
  return l;
}

KsFESegList *KsFESegListCreate(KsFESeg *first, KsFESeg *last) {
  auto *l = take<KsFESegList>(kFaceEdgeList);
  if (l) *l = {first, last, nullptr};
  return l;
}

KtStatus KsESegDestroy(KsESeg *eseg) { return give(kEdge, eseg); }
KtStatus KsFESegDestroy(KsFESeg *feseg) { return give(kFaceEdge, feseg); }

KtStatus KsESegListDestroy(KsESegList *list) {
  if (!list) return 0;
  return give_run(kEdge, list->first, list->last) | give(kEdgeList, list);
}

KtStatus KsFESegListDestroy(KsFESegList *list) {
  if (!list) return 0;
  return give_run(kFaceEdge, list->first, list->last) | give(kFaceEdgeList, list);
}

/* ---- lifecycle -------------------------------------------------------------------------------------------- */

// A pool that cannot be made takes the others down again.
KtStatus KsInitialiseEdgeSegments(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || pools_exist(c)) return kBad;
  for (int p = 0; p < 4; ++p) {
    c->edges.lists[p] = ks_fa_free_list_create(kIds[p], kSizes[p]);
    if (!c->edges.lists[p]) {
      KsTerminateEdgeSegments();
      return kNoMemory;
    }
  }
  return 0;
}

KtStatus KsPurgeEdgeSegments(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || !pools_exist(c)) return kBad;
  KtStatus s = 0;
  for (KtFreeList list : c->edges.lists)
    if (list) s |= KiFreeListPurge(list);
  return s;
}

KtStatus KsTerminateEdgeSegments(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || !pools_exist(c)) return kBad;
  KtStatus s = 0;
  for (KtFreeList &list : c->edges.lists) {
    if (list) s |= ks_fa_free_list_destroy(list);
    list = nullptr;
  }
  return s;
}
