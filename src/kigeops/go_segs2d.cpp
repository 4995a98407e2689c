// 2-D segments and segment loops: their pools in the calling thread's context, the
// public create and destroy functions, and the worker copies of the context that
// the surfaces module's faceting process gives each of its threads.

#include <cstring>

#include "go_internal.h"
#include "kimemman.h"

namespace {

using namespace go;

bool in_faceting_process() {
  KtNat32 process = 0;
  return KiExecuteGet(&process) == 0 && process == kFacetingProcess;
}

}  // namespace

// Brent's cycle search runs along the walk: a walk that meets a segment it passed
// has run into a cycle that misses the first, whose segments are then counted once.
KtNat32 ks_go_chain_length(const KtSegmentLoop *loop, bool *cycle) {
  *cycle = false;
  const KtSegment *first = loop ? loop->first : nullptr;
  if (!first) return 0;
  const KtSegment *saved = first;
  KtNat32 saved_at = 0, power = 1, n = 0;
  for (const KtSegment *s = first;;) {
    ++n;
    const KtSegment *next = s->next;
    if (s == loop->last || !next || next == first) return n;
    s = next;  // the segment at index n
    if (s == saved) {
      *cycle = true;
      const KtNat32 length = n - saved_at;
      const KtSegment *a = first, *b = first;
      for (KtNat32 i = 0; i < length; ++i) b = b->next;
      KtNat32 lead = 0;
      for (; a != b; ++lead) {
        a = a->next;
        b = b->next;
      }
      return lead + length;
    }
    if (n - saved_at == power) {
      saved = s;
      saved_at = n;
      power *= 2;
    }
  }
}

/* ---- pools ------------------------------------------------------------------------------------------- */

KtStatus ks_go_init_api(void) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  GoContext &c = v->main;
  if (c.active_segments || c.active_loops) return kBad;
  c.segments = KiFreeListCreate(KI_FREELIST_GEOPS_SEGMENTS, sizeof(KtSegment));
  c.loops = KiFreeListCreate(KI_FREELIST_GEOPS_LOOPS, sizeof(KtSegmentLoop));
  if (!c.segments || !c.loops) {
    if (c.segments) KiFreeListDestroy(c.segments);
    if (c.loops) KiFreeListDestroy(c.loops);
    c.segments = c.loops = nullptr;
    return kBad;
  }
  c.active_segments = c.segments;
  c.active_loops = c.loops;
  return 0;
}

KtStatus ks_go_purge(void) {
  GoContext *c = ks_go_context();
  if (!c || !c->active_segments || !c->active_loops) return kBad;
  return KiFreeListPurge(c->active_segments) | KiFreeListPurge(c->active_loops);
}

KtStatus ks_go_term_api(void) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  GoContext &c = v->main;
  if (!c.active_segments && !c.active_loops) return kBad;
  KtStatus s = 0;
  if (c.segments) s |= KiFreeListDestroy(c.segments);
  if (c.loops) s |= KiFreeListDestroy(c.loops);
  c.segments = c.loops = c.active_segments = c.active_loops = nullptr;
  return s;
}

/* ---- worker copies ------------------------------------------------------------------------------------ */

KtStatus KsGoThreadInitialiseApi(GoContext *copy, const GoContext *main) {
  copy->active_segments = main->segments ? KiFreeListChildCreate(main->segments) : nullptr;
  copy->active_loops = main->loops ? KiFreeListChildCreate(main->loops) : nullptr;
  copy->corners = KiFreeListCreate(KI_FREELIST_GEOPS_CORNERS, sizeof(KtTriangle2d));
  if (!copy->active_segments || !copy->active_loops || !copy->corners) return kBad;
  // Each is this thread's own.
  KiFreeListThreadSafetySet(copy->active_segments, 1);
  KiFreeListThreadSafetySet(copy->active_loops, 1);
  KiFreeListThreadSafetySet(copy->corners, 1);
  return 0;
}

// The items of the child pools go back to the main pools (segments made on the
// thread outlive it), then the thread's pools go.
KtStatus KsGoThreadTerminateApi(GoContext *copy) {
  KtStatus s = 0;
  const struct {
    KtFreeList parent, child;
  } pairs[] = {{copy->segments, copy->active_segments}, {copy->loops, copy->active_loops}};
  for (const auto &p : pairs) {
    if (!p.child) continue;
    if (p.parent && p.child != p.parent) {
      s |= KiFreeListAppend(p.parent, p.child);
      s |= KiFreeListChildDestroy(p.child);
    }
  }
  if (copy->corners) s |= KiFreeListDestroy(copy->corners);
  copy->active_segments = copy->active_loops = copy->corners = nullptr;
  return s;
}

// Only inside the faceting process does a worker get a copy of its own; any other
// thread shares the main record. A copy that cannot be completed is taken back and
// the thread shares the main record (whose pools lock).
KtStatus go_contx_copy(void *master, void **entry) {
  if (!entry) return kBad;
  *entry = master;
  if (!in_faceting_process() || !master) return 0;
  auto *copy = static_cast<GoContext *>(KiAllocate(sizeof(GoContext)));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, master, sizeof *copy);
  const KtStatus s = KsGoThreadInitialiseApi(copy, static_cast<const GoContext *>(master));
  if (s) {
    KsGoThreadTerminateApi(copy);
    KiDeallocate(copy);
    return s;
  }
  *entry = copy;
  return 0;
}

KtStatus go_contx_delete(void *context) {
  GoVars *v = ks_go_vars();
  if (!context || (v && context == &v->main)) return 0;
  auto *copy = static_cast<GoContext *>(context);
  const KtStatus s = KsGoThreadTerminateApi(copy);
  return s | KiDeallocate(copy);
}

KtStatus go_contx_update(void *) { return 0; }

/* ---- segments and loops -------------------------------------------------------------------------------- */

KI_API KtSegment *KiSegmentCreate(KtDouble u, KtDouble v, void *data, KtSegment *next) {
  GoContext *c = ks_go_context();
  if (!c || !c->active_segments) return nullptr;
  auto *s = static_cast<KtSegment *>(KiFreeListAllocate(c->active_segments));
  if (!s) return nullptr;
  s->u = u;
  s->v = v;
  s->data = data;
  s->next = next;
  return s;
}

KI_API KtStatus KiSegmentDestroy(KtSegment *segment, KtSegmentReleaseFunc release) {
  GoContext *c = ks_go_context();
  if (!segment || !c || !c->active_segments) return kBad;
  if (release && segment->data) release(segment->data);
  return KiFreeListDeallocate(c->active_segments, segment);
}

KI_API KtSegmentLoop *KiSegmentLoopCreate(KtNat32 flags, KtSegment *first, KtSegment *last, KtSegmentLoop *next) {
  GoContext *c = ks_go_context();
  if (!c || !c->active_loops) return nullptr;
  auto *l = static_cast<KtSegmentLoop *>(KiFreeListAllocate(c->active_loops));
  if (!l) return nullptr;
  l->flags = flags;
  l->first = first;
  l->last = last;
  l->next = next;
  return l;
}

KI_API KtStatus KiSegmentLoopDestroy(KtSegmentLoop *loop, KtSegmentReleaseFunc release) {
  GoContext *c = ks_go_context();
  if (!loop || !c || !c->active_loops || !c->active_segments) return kBad;
  KtStatus s = 0;
  if (!(loop->flags & KI_SEGMENT_LOOP_BORROWED)) {
    bool cycle = false;
    KtSegment *seg = loop->first;
    for (KtNat32 n = ks_go_chain_length(loop, &cycle); n > 0; --n) {
      KtSegment *next = seg->next;  // read before the segment goes
      if (release && seg->data) release(seg->data);
      s |= KiFreeListDeallocate(c->active_segments, seg);
      seg = next;
    }
  }
  return s | KiFreeListDeallocate(c->active_loops, loop);
}
