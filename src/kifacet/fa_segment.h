/*
 * fa_segment.h - the faceter's loops of parameter-plane points: segments and loops on
 * the geometry operators' records (with the faceting call's reserve behind them),
 * the per-thread builder that collects points into a loop and drops repeats, list
 * queries and transforms, the joining of open chains and the bridging of holes.
 *
 * A loop runs from its first segment through the next links to its last; a ring
 * (kLoopRing) links its last back to the first. Walks stop at a null next or after
 * the last segment, so a chain whose last segment links on is read correctly.
 */
#ifndef KI_FA_SEGMENT_H
#define KI_FA_SEGMENT_H

#include "kigeops.h"
#include "ki_kernel.h"

namespace fa {
/* Loop flags. */
constexpr KtNat32 kLoopRing = 0x1, kLoopClassified = 0x2, kLoopTiedRing = 0x4, kLoopOuter = 0x8, kLoopHole = 0x10,
                  kLoopOpen = 0x20, kLoopCountsOuter = 0x40, kLoopClosed = 0x80, kLoopPoint = 0x100,
                  kLoopDegenerate = 0x200, kLoopBuilding = 0x400, kLoopBorrowed = KI_SEGMENT_LOOP_BORROWED;
/* The flags a ring traced or joined from open chains gets, and those of a loop made
 * from a cell's boundary. */
constexpr KtNat32 kLoopClosedRing = kLoopRing | kLoopClosed;
constexpr KtNat32 kLoopBoundaryRing = kLoopRing | kLoopClassified | kLoopOuter;
/* The builder's array: its first size and the step it grows by. */
constexpr KtNat32 kSegmentSlots = 256;
/* Answer of a begin while a loop is being built. */
constexpr KtStatus kSegmentsBusy = 0x40000022u;
/* Points in a list from which the nearest pairs of hole bridging are found in a grid. */
constexpr KtNat32 kGridFrom = 512;
}  // namespace fa

/* The caller's procedures for a segment's vertex data. */
typedef KtStatus (*KsSegmentDataDestroyFunc)(void *data);
typedef void *(*KsSegmentDataCopyFunc)(void *data);
/* Told of a segment about to be dropped and the one that takes its place. */
typedef void (*KsSegmentNotifyFunc)(KtSegment *dropped, KtSegment *kept);

/* The segment builder of the faceter context. */
struct FaSegments {
  KtBoolean initialised;
  KtBoolean respect_segments; /* kept for callers */
  KtBoolean warn_of_null;     /* kept for callers */
  KtBoolean begun;
  KtBoolean reversed;
  KtSegment **slots;
  KtNat32 size;
  KtNat32 fill;
  KtNat32 grid_from; /* points in a list from which holes are bridged through a grid */
};

struct FaContext;

/* ---- records --------------------------------------------------------------------------------------- */
KtSegment *KsCreateSegment(const KtDouble point[2], void *data, KtSegment *next);
KtStatus KsDeallocateSegment(KtSegment **segment, KsSegmentDataDestroyFunc destroy);
KtSegmentLoop *KsCreateSegmentLoop(KtNat32 flags, KtSegment *first, KtSegmentLoop *next);
KtSegmentLoop *KsSegmentLoopCreate(KtNat32 flags, KtSegment *first, KtSegment *last, KtSegmentLoop *next);
KtStatus KsSegmentLoopDestroy(KtSegmentLoop *loop, KsSegmentDataDestroyFunc destroy);
KtStatus KsDeallocateSegmentLoop(KtSegmentLoop **list, KtBoolean with_segments, KsSegmentDataDestroyFunc destroy);
KtBoolean KsDeleteDegenerateSegmentLoops(KtSegmentLoop **list, KsSegmentDataDestroyFunc destroy);
KtSegment *KsFindLastSegment(KtSegment *first);

/* ---- queries ------------------------------------------------------------------------------------------ */
KtInt32 KsSegmentLoopCount(const KtSegmentLoop *list);
KtBoolean KsClosedSegmentLoops(const KtSegmentLoop *list);
KtBoolean KsAllOuterSegmentLoops(const KtSegmentLoop *list);
KtBoolean KsAllHoledSegmentLoops(const KtSegmentLoop *list);
KtInt32 KsSegmentCount(const KtSegmentLoop *loop);
/* u minimum, u maximum, v minimum, v maximum; (1, 0, 1, 0) when there is no point. */
KtStatus KsGetSegmentLoopBound2d(const KtSegmentLoop *list, KtDouble box[4]);
KtDouble KsAngleBetweenSegments(const KtSegment *p, const KtSegment *q, const KtSegment *r);
KtBoolean KsConcaveSegments(const KtSegment *p, const KtSegment *q, const KtSegment *r);

/* ---- copies and transforms ------------------------------------------------------------------------------ */
namespace fa {
constexpr KtNat32 kCopyLoops = 0x1, kCopySegments = 0x2;
}
KtSegment *KsCopySegment(const KtSegment *segment, KsSegmentDataCopyFunc copy);
KtSegmentLoop *KsCopySegmentLoop(KtSegmentLoop *list, KtNat32 mode, KsSegmentDataCopyFunc copy);
KtStatus KsSegmentLoopScaleSegments(KtSegmentLoop *list, KtDouble a, KtDouble b);
KtSegmentLoop *KsExtractSegmentLoops(KtSegmentLoop **list, KtNat32 mask);

/* ---- the builder ------------------------------------------------------------------------------------------ */
KtStatus KsBeginSegments(void);
KtSegment *KsAddSegment(const KtDouble point[2], void *data);
KtSegment *KsNewSegment(const KtDouble point[2], void *data);
KtSegment *KsPutSegment(const KtDouble point[2], void *data);
const KtDouble *KsTestSegment(const KtDouble point[2]);
KtBoolean KsInsertSegment(KtSegment *segment);
/* Null when the slot is taken already (nothing is counted). */
KtSegment *KsAddNumberedSegment(const KtDouble point[2], void *data, KtNat32 slot);
KtStatus KsReverseSegments(void);
KtBoolean KsWarnOfNullSegments(KtBoolean value);
KtStatus KsSetSegs2dRespectSegments(KtBoolean value);
KtSegmentLoop *KsEndSegments(KtNat32 flags, KtSegmentLoop *next);

KtStatus KsLinkOpenSegmentLoops(KtSegmentLoop **list, KsSegmentNotifyFunc notify);
KtSegmentLoop *KsConnectClosedSegmentLoops(KtSegmentLoop *list);

KtStatus KsInitialiseSegments2d(void);
KtStatus KsPurgeSegments2d(void);
KtStatus KsTerminateSegments2d(void);
KtStatus KsThreadInitialiseSegments2d(FaContext *copy);
KtStatus KsThreadTerminateSegments2d(FaContext *copy);

/* Visits the segments of a loop from its first to its last (or to a null next, or
 * back at the first when the loop has no last). The next link is read before the
 * visit, so the visitor may free the segment. */
template <typename Visit>
void ks_fa_each_segment(const KtSegmentLoop *loop, Visit &&visit) {
  KtSegment *first = loop ? loop->first : nullptr;
  for (KtSegment *s = first; s;) {
    KtSegment *next = s->next;
    const bool end = s == loop->last || next == first;
    visit(s);
    if (end) break;
    s = next;
  }
}

/* The precision test of two parameter coordinates with tolerance t. */
inline bool ks_fa_equal(KtDouble a, KtDouble b, KtDouble t) {
  const KtDouble d = a > b ? a - b : b - a;
  return d < t * (1.0 + (a < 0 ? -a : a) + (b < 0 ? -b : b));
}

#endif /* KI_FA_SEGMENT_H */
