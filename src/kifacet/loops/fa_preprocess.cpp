// The trimming loops of a face made ready for faceting: classification copies with
// their folds and spikes removed, kinds by nesting, and working copies that keep
// the spikes whose tips lie inside the region.

#include <algorithm>
#include <cmath>
#include <vector>

#include "fa_trim.h"

namespace {

using namespace fa;

FaContext *context() { return KsFacetGetContext(); }

bool is_degenerate(KtNat32 flags) { return (flags & kDegenerateKind) == kDegenerateKind; }

// Appends a loop at *tail and moves the tail on.
void append(KtSegmentLoop **&tail, KtSegmentLoop *loop) {
  if (!loop) return;
  loop->next = nullptr;
  *tail = loop;
  tail = &loop->next;
}

// Moves the loops with any mask bit into a list of their own, both in order.
KtSegmentLoop *extract(KtSegmentLoop **list, KtNat32 mask) {
  KtSegmentLoop *taken = nullptr, **tail = &taken;
  for (KtSegmentLoop **at = list; *at;) {
    KtSegmentLoop *l = *at;
    if (l->flags & mask) {
      *at = l->next;
      append(tail, l);
    } else {
      at = &l->next;
    }
  }
  return taken;
}

}  // namespace

// Copies come from the faceter's pools: the reserve serves them when the segment
// pools run dry (which marks the faceting failed for lack of memory), and a copy not
// had at all marks it so too.
KtSegmentLoop *copy_segment_loop(const KtSegmentLoop *loop, KtInt32 mode) {
  if (!loop) return nullptr;
  if (mode != kCopyOwnSegments) {
    KtSegmentLoop *copy = KsSegmentLoopCreate(loop->flags | kLoopBorrowed, loop->first,
                                              loop->last ? loop->last : ks_fa_loop_last(loop), nullptr);
    if (!copy) ks_fa_mem_error();
    return copy;
  }
  KtSegment *first = nullptr, *tail = nullptr;
  auto give_back = [&] {
    if (tail) tail->next = nullptr;
    while (first) {
      KtSegment *n = first->next;
      KsDeallocateSegment(&first, nullptr);
      first = n;
    }
    ks_fa_mem_error();
  };
  for (const KtSegment *s = loop->first; s; s = ks_fa_loop_next(loop, s)) {
    const KtDouble point[2] = {s->u, s->v};
    KtSegment *c = KsCreateSegment(point, s->data, nullptr);
    if (!c) {
      give_back();
      return nullptr;
    }
    (tail ? tail->next : first) = c;
    tail = c;
  }
  if (tail && (loop->flags & kLoopRing) && tail != first) tail->next = first;
  KtSegmentLoop *copy = KsSegmentLoopCreate(loop->flags & ~kLoopBorrowed, first, tail, nullptr);
  if (!copy && first) give_back();
  return copy;
}

void ks_fa_free_loops(KtSegmentLoop *list) {
  while (list) {
    KtSegmentLoop *n = list->next;
    KsSegmentLoopDestroy(list, nullptr);
    list = n;
  }
}

KtSegmentLoop *share_segments(const KtSegmentLoop *list) {
  KtSegmentLoop *out = nullptr, **tail = &out;
  for (const KtSegmentLoop *l = list; l; l = l->next) append(tail, copy_segment_loop(l, kCopyBorrow));
  return out;
}

KtInt32 segment_degenerate(KtSegment *, KtSegmentLoop *) { return 0; }

KtInt32 segment_in_segment_loops(const KtSegment *point, const KtSegmentLoop *list) {
  KtInt32 inside = 0;
  for (const KtSegmentLoop *l = list; l; l = l->next) {
    if (!(l->flags & kLoopRing) || (l->flags & kLoopPointLoop) || is_degenerate(l->flags)) continue;
    inside ^= KsPointInSegments(point->u, point->v, l);
  }
  return inside;
}

KtInt32 segment_in_loop(KtSegment *segment, KtSegmentLoop *) {
  FaContext *c = context();
  if (!c || !segment) return 0;
  const auto *classification = static_cast<const KtSegmentLoop *>(c->preprocess.classification);
  if (c->preprocess.mode == 1) return segment_in_segment_loops(segment, classification) != c->preprocess.inverted;
  if (!classification) return 0;
  if (classification->flags & (kLoopOuter | kLoopAlongBoundary))
    return KsPointInSegments(segment->u, segment->v, classification);
  return KsClassifyPointWrtSegments(segment->u, segment->v, classification) == kPointOutside;
}

KtInt32 generate_classification_loops(KtSegmentLoop *list, KtSegmentLoop **copies) {
  KtInt32 result = 0;
  KtSegmentLoop *out = nullptr, **tail = &out;
  for (KtSegmentLoop *l = list; l; l = l->next) {
    if (l->flags & kLoopPointLoop) {
      append(tail, copy_segment_loop(l, kCopyBorrow));
      result = 1;
      continue;
    }
    KtSegmentLoop *copy = copy_segment_loop(l, kCopyOwnSegments);
    if (copy && KsProcessDegenerateLoop(copy, segment_degenerate, nullptr, nullptr, nullptr)) {
      if (is_degenerate(copy->flags)) {
        l->flags = (l->flags & kKindKeeps) | kDegenerateKind;
      } else {
        l->flags |= kLoopFolded;
        copy->flags |= kLoopFolded;
      }
      append(tail, copy);
      result = 1;
      continue;
    }
    if (copy) KsSegmentLoopDestroy(copy, nullptr);
    append(tail, copy_segment_loop(l, kCopyBorrow));
  }
  *copies = out;
  return result;
}

KtInt32 process_degenerate_loops(KtSegmentLoop *list, KtSegmentLoop *classification, KtInt32 mode,
                                 KtSegmentLoop **copies) {
  FaContext *c = context();
  KtInt32 result = 0;
  KtSegmentLoop *out = nullptr, **tail = &out;
  const KtSegmentLoop *own = classification;
  for (KtSegmentLoop *l = list; l; l = l->next, own = own ? own->next : nullptr) {
    if (l->flags & kLoopFolded) {
      KtSegmentLoop *copy = copy_segment_loop(l, kCopyOwnSegments);
      if (c) {
        c->preprocess.mode = mode;
        c->preprocess.classification = const_cast<KtSegmentLoop *>(mode == 1 ? classification : own);
      }
      if (copy && KsProcessDegenerateLoop(copy, segment_in_loop, nullptr, nullptr, nullptr)) {
        append(tail, copy);
        result = 1;
        continue;
      }
      if (copy) KsSegmentLoopDestroy(copy, nullptr);
      l->flags &= ~kLoopFolded;
    } else if ((l->flags & kLoopPointLoop) && (l->flags & kLoopOutside)) {
      result = 1;
    }
    append(tail, copy_segment_loop(l, kCopyBorrow));
  }
  if (c) c->preprocess.classification = nullptr;
  *copies = out;
  return result;
}

void copy_segment_loop_kinds(KtSegmentLoop *list, const KtSegmentLoop *copies) {
  for (; list && copies; list = list->next, copies = copies->next) {
    if (is_degenerate(list->flags)) continue;
    list->flags = (copies->flags & ~(kKindKeeps)) | (list->flags & (kLoopBorrowed | 0x007));
  }
}

KtSegmentLoop *join_segment_loops(KtSegmentLoop *a, KtSegmentLoop *b) {
  if (!a) return b;
  KtSegmentLoop *l = a;
  while (l->next) l = l->next;
  l->next = b;
  return a;
}

KtInt32 KsPreprocessLoops(KtSegmentLoop **loops, KsQuad *root, KtDouble *rect, KtBoolean clean, KtBoolean strict,
                          KtInt32 *status, KtInt32 *inverted, KtCutVertexFunc vertex, KtSegmentLoop **working,
                          KtSegmentLoop **classification) {
  if (!loops || !*loops || !working || !classification) return 0;
  FaContext *c = context();
  if (c) c->preprocess.vertex = reinterpret_cast<void *>(vertex);
  KtInt32 flip = 1;
  if (rect && rect[0] > rect[1]) {
    rect[0] = rect[2] = 1;
    rect[1] = rect[3] = 0;
    for (const KtSegmentLoop *l = *loops; l; l = l->next)
      for (const KtSegment *s = l->first; s; s = ks_fa_loop_next(l, s)) {
        const bool first = rect[0] > rect[1];
        rect[0] = first ? s->u : std::fmin(rect[0], s->u);
        rect[1] = first ? s->u : std::fmax(rect[1], s->u);
        rect[2] = first ? s->v : std::fmin(rect[2], s->v);
        rect[3] = first ? s->v : std::fmax(rect[3], s->v);
      }
  }
  KtSegmentLoop *closed = extract(loops, kLoopRing | kLoopPointLoop);
  KtSegmentLoop *open = *loops;
  *loops = nullptr;
  const bool requested = status != nullptr;

  // Classification copies of the closed loops, then of the open chains closed along
  // the rectangle.
  KtSegmentLoop *closed_class = nullptr, *boundary_class = nullptr;
  KtInt32 closed_spikes = 0, open_spikes = 0;
  if (requested) {
    closed_spikes = generate_classification_loops(closed, &closed_class);
  } else {
    closed_class = share_segments(closed);
  }
  if (open) {
    flip = 0;
    // The chains are closed from copies with their folds and spikes removed; a chain
    // that had some is flagged 0x004 here, which is what later keeps or drops each
    // spike of its working copy by where its tip lies.
    KtSegmentLoop *chains = nullptr;
    if (requested) open_spikes = generate_classification_loops(open, &chains);
    KtSegmentLoop *merged = KsMergeSegmentLoopsWithQuadBoundary(root, rect, requested ? chains : open);
    ks_fa_free_loops(chains);
    if (merged) {
      if (requested && generate_classification_loops(merged, &boundary_class)) open_spikes = 1;
      if (!requested) boundary_class = share_segments(merged);
      // The classification copies take the merged loops' segments over.
      for (KtSegmentLoop *m = merged, *b = boundary_class; m && b; m = m->next, b = b->next)
        if (b->flags & kLoopBorrowed) {
          b->flags &= ~kLoopBorrowed;
          m->flags |= kLoopBorrowed;
        }
      ks_fa_free_loops(merged);
    }
  }

  // The classification gives degenerate loops kinds and takes their mark away: the
  // boundary loops that were degenerate are remembered here, to be taken out of the
  // classification once the working copies of the chains have been cleaned.
  std::vector<const KtSegmentLoop *> boundary_degenerate;
  for (const KtSegmentLoop *l = boundary_class; l; l = l->next)
    if (is_degenerate(l->flags) || (l->flags & kLoopPointLoop)) boundary_degenerate.push_back(l);

  const KtInt32 closed_count = [&] {
    KtInt32 n = 0;
    for (const KtSegmentLoop *l = closed_class; l; l = l->next) ++n;
    return n;
  }();
  KtSegmentLoop *all = join_segment_loops(closed_class, boundary_class);
  const KtInt32 classifiable = KsClassifyClosedSegmentLoops(all, &flip);
  // Split again into the closed part and the boundary part.
  boundary_class = nullptr;
  if (closed_count > 0) {
    KtSegmentLoop *l = all;
    for (KtInt32 i = 1; i < closed_count; ++i) l = l->next;
    boundary_class = l->next;
    l->next = nullptr;
    closed_class = all;
  } else {
    closed_class = nullptr;
    boundary_class = all;
  }

  KtSegmentLoop *closed_work = nullptr, *open_work = nullptr;
  KtInt32 cleaned = 0;
  if (!classifiable) {
    flip = 1;
    closed_work = share_segments(closed);
    for (KtSegmentLoop *w = closed_work; w; w = w->next)
      if (w->flags & (kLoopDegenerate | kLoopFolded)) w->flags = (w->flags & kKindKeeps) | kHoleKind;
    ks_fa_free_loops(closed_class);
    closed_class = nullptr;
  } else {
    copy_segment_loop_kinds(closed, closed_class);
    if (c) c->preprocess.inverted = flip;
    if (requested && clean && closed_spikes) {
      KtSegmentLoop *copies = nullptr;
      if (process_degenerate_loops(closed, closed_class, 0, &copies)) {
        cleaned = 1;
        // Degenerate and point loops leave the classification list; those that
        // bound the region from outside, or lie outside it, lose their working copy.
        KtSegmentLoop **cls = &closed_class, **work = &copies;
        for (KtSegmentLoop *l = closed; l && *cls && *work; l = l->next) {
          KtSegmentLoop *cl = *cls, *wk = *work;
          if (is_degenerate(l->flags) || (l->flags & kLoopPointLoop)) {
            const bool drop = (cl->flags & (kLoopOuter | kLoopAlongBoundary)) ||
                              ((cl->flags & kLoopPointLoop) && (cl->flags & kLoopOutside));
            *cls = cl->next;
            KsSegmentLoopDestroy(cl, nullptr);
            if (drop) {
              l->flags |= kLoopOutside;
              *work = wk->next;
              KsSegmentLoopDestroy(wk, nullptr);
              continue;
            }
          } else {
            cls = &cl->next;
            wk->flags = (wk->flags & kKindKeeps) | (cl->flags & ~(kKindKeeps | kLoopBorrowed));
          }
          work = &wk->next;
        }
      }
      closed_work = copies;
    } else {
      closed_work = share_segments(closed_class);
    }
  }
  if (open) {
    if (requested && clean && open_spikes) {
      if (c) c->preprocess.inverted = flip;
      if (process_degenerate_loops(open, boundary_class, 1, &open_work)) {
        cleaned = 1;
        for (KtSegmentLoop **at = &boundary_class; *at;) {
          KtSegmentLoop *l = *at;
          if (std::find(boundary_degenerate.begin(), boundary_degenerate.end(), l) == boundary_degenerate.end()) {
            at = &l->next;
            continue;
          }
          *at = l->next;
          l->next = nullptr;
          ks_fa_free_loops(l);
        }
      }
    } else {
      open_work = share_segments(open);
    }
  }
  for (const KtSegmentLoop *l = closed; l; l = l->next)
    if ((l->flags & kLoopPointLoop) && (l->flags & kLoopOutside)) cleaned = 1;

  *loops = join_segment_loops(closed, open);
  *working = join_segment_loops(closed_work, open_work);
  *classification = join_segment_loops(closed_class, boundary_class);
  if (status) *status = classifiable && cleaned;
  if (inverted) *inverted = flip;
  return (strict && !classifiable) ? 0 : 1;
}
