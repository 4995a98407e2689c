// The connect block: the settings of stitching with their defaults, and the pools and
// working state that the steps of a connect run share.

#include <new>

#include "kimemman.h"
#include "sf_connect.h"

namespace {

using namespace sf;

// Each pool is created under its own id, paired with its item size in the table of
// KsInitialiseSurfaceConnect.
constexpr KtNat32 kPointsList = 0xE0024u, kCandidatesList = 0xE0025u, kMergePairsList = 0xE0026u;

// Null while the module's variables do not exist. The setters below then do nothing and the
// getters answer 0 or null, so both may be called at that time.
SfConnectSettings *settings() {
  SfVars *v = ks_sf_vars();
  return v ? &v->connect : nullptr;
}

}  // namespace

// Null until KsInitialiseSurfaceConnect has fully succeeded, and again after the terminate call.
SfConnectWork *ks_sf_connect(void) {
  SfVars *v = ks_sf_vars();
  return v ? v->connect_work : nullptr;
}

// The settings return to their defaults; a block that is already up keeps them.
KtStatus KsInitialiseSurfaceConnect(void) {
  SfVars *v = ks_sf_vars();
  if (!v) return kBad;
  if (v->connect_work) return kBad;
  void *p = KiAllocate(sizeof(SfConnectWork));
  if (!p) return KI_STATUS_FAIL;
  // The empty braces matter: the clean-up below tests pointers that may never have been assigned,
  // and relies on them starting as null.
  auto *w = new (p) SfConnectWork{};
  // Creation and clean-up walk the same table, so a pool added here is covered by both; the purge
  // and terminate functions name the pools one by one and need it added by hand.
  const std::pair<KtFreeList SfConnectWork::*, std::pair<KtNat32, KtNat32>> lists[] = {
      {&SfConnectWork::points, {kPointsList, sizeof(KtConnectPoint)}},
      {&SfConnectWork::candidates, {kCandidatesList, sizeof(KtConnectCandidate)}},
      {&SfConnectWork::merge_pairs, {kMergePairsList, sizeof(KtMergePair)}},
  };
  bool made = true;
  for (const auto &[list, spec] : lists) {
    w->*list = KiFreeListCreate(spec.first, spec.second);
    if (!(w->*list)) {
      made = false;
      break;
    }
  }
  if (made)
    w->offset_cache = static_cast<SfOffsetCacheEntry *>(KiAllocate(sizeof(SfOffsetCacheEntry) * kSfOffsetCacheEntries));
  // The geometry model answers the empty contents only while it runs; without it the
  // contents stay null and nothing can be stripped, which is no reason to fail here.
  w->empty_contents = KiSurfContentsMatch(0, nullptr);
  // If the second pool fails, for example, the first is destroyed, the third is still null and
  // skipped, and the cache was never asked for. The work pointer has not been stored yet, so a
  // later start can try again.
  if (!made || !w->offset_cache) {
    for (const auto &[list, spec] : lists)
      if (w->*list) KiFreeListDestroy(w->*list);
    if (w->offset_cache) KiDeallocate(w->offset_cache);
    KiDeallocate(w);
    return KI_STATUS_FAIL;
  }
  // The cache is raw memory from the allocator, so every entry is given its empty value before
  // anything can read it.
  for (int i = 0; i < kSfOffsetCacheEntries; ++i) w->offset_cache[i] = {nullptr, -1, -1, -1};
  for (SfConnectOffsets &o : w->offsets) o = {-1, -1, -1, -1};
  SfConnectSettings &c = v->connect;
  c.min_length = 0.0001;
  // Going through the setter also fills the derived values: 0.01 gives a square of 0.0001 and a
  // half square of 0.00005. The active tolerance is copied afterwards, as it would otherwise take
  // the old value.
  KsSetSurfaceConnectTolerance(0.01);
  c.active_tolerance = c.tolerance;
  c.quality = 4;
  c.reorientate = ki::as_func(ks_sf_default_reorientate);
  c.connected = 1;
  c.consist_mode = 0;
  c.multi_link = 0;
  // Stored last, so ks_sf_connect never hands out a half-built block.
  v->connect_work = w;
  return 0;
}

KtStatus KsPurgeSurfaceConnect(void) {
  SfConnectWork *w = ks_sf_connect();
  if (!w) return kBad;
  // The statuses are joined with a bitwise or, which purges all three pools even when one of them
  // fails.
  return KiFreeListPurge(w->points) | KiFreeListPurge(w->candidates) | KiFreeListPurge(w->merge_pairs);
}

KtStatus KsTerminateSurfaceConnect(void) {
  SfVars *v = ks_sf_vars();
  SfConnectWork *w = v ? v->connect_work : nullptr;
  if (!w) return kBad;
  const KtStatus s =
      KiFreeListDestroy(w->points) | KiFreeListDestroy(w->candidates) | KiFreeListDestroy(w->merge_pairs);
  KiDeallocate(w->offset_cache);
  // The shared pointer is cleared before the block is released. The block was built by placement
  // new, so its destructor has to be called by hand ahead of the deallocation.
  v->connect_work = nullptr;
  w->~SfConnectWork();
  KiDeallocate(w);
  return s;
}

/* ---- settings ---------------------------------------------------------------------------------- */

void KsSetSurfaceConnectTolerance(KtDouble tolerance) {
  SfConnectSettings *c = settings();
  // Written as a negated comparison so that a NaN is refused along with zero and negative values;
  // the old tolerance and its squares then stay in step.
  if (!c || !(tolerance > 0)) return;
  c->tolerance = tolerance;
  c->tolerance_sq = tolerance * tolerance;
  c->half_tolerance_sq = tolerance * tolerance * 0.5;
}
KtDouble KsGetSurfaceConnectTolerance(void) { return settings() ? settings()->tolerance : 0; }

void KsSetSurfaceConnectMinLength(KtDouble length) {
  if (settings() && length > 0) settings()->min_length = length;
}
KtDouble KsGetSurfaceConnectMinLength(void) { return settings() ? settings()->min_length : 0; }

void KsSetActSurfConnTol(KtDouble tolerance) {
  // Stored as given, with no range check. The squares follow the plain tolerance only, and a later
  // change of that one does not reach this value.
  if (settings()) settings()->active_tolerance = tolerance;
}
KtDouble KsGetActSurfConnTol(void) { return settings() ? settings()->active_tolerance : 0; }

void KsSetSurfaceConnectQuality(KtBitfield quality) {
  if (settings()) settings()->quality = quality;
}
KtBitfield KsGetSurfaceConnectQuality(void) { return settings() ? settings()->quality : 0; }

void KsSetSurfaceConnMultiLink(KtBoolean on) {
  if (settings()) settings()->multi_link = on;
}
KtBoolean KsGetSurfaceConnMultiLink(void) { return settings() ? settings()->multi_link : 0; }

void KsSetSurfaceConsistMode(KtBoolean on) {
  if (settings()) settings()->consist_mode = on;
}
KtBoolean KsGetSurfaceConsistMode(void) { return settings() ? settings()->consist_mode : 0; }

void KsSetSurfaceConnected(KtBoolean on) {
  if (settings()) settings()->connected = on;
}
KtBoolean KsGetSurfaceConnected(void) { return settings() ? settings()->connected : 0; }

// The connection driver's start clears the add-trim-boundary flag; its stop has
// nothing to do.
KtStatus KsInitialiseSurfaceConnectApi(void) {
  SfConnectSettings *c = settings();
  if (!c) return kBad;
  // KsInitialiseSurfaceConnect does not touch this flag, so its starting value comes from here.
  c->add_trim_boundary = 0;
  return 0;
}
KtStatus KsTerminateSurfaceConnectApi(void) { return 0; }

void KsSetSurfaceAddTrimBoundary(KtBoolean on) {
  if (settings()) settings()->add_trim_boundary = on;
}
// KiPrimitiveConnectSurfaces asks this before updating its two surfaces; a 0 for want of variables
// means no boundary is added.
KtBoolean KsGetSurfaceAddTrimBoundary(void) { return settings() ? settings()->add_trim_boundary : 0; }

void KsPrimitiveSetReorientateFunc(KtFunc function) {
  // Passing null brings the default function back instead of leaving none.
  if (settings()) settings()->reorientate = function ? function : ki::as_func(ks_sf_default_reorientate);
}
KtFunc KsPrimitiveGetReorientateFunc(void) { return settings() ? settings()->reorientate : nullptr; }
