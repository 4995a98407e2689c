// Facet refinements: the reference-counted records of the criteria that end the
// subdivision of a surface, their criteria and user flag, the default refinement,
// and the usable copy a faceting call works with (squared lengths, normal
// deviations as 1 - cosine, the boundary variants).

#include <atomic>
#include <cmath>

#include "fa_internal.h"

namespace {

using namespace fa;

constexpr KtNat32 kRecords = 0xD0001u;  // free-list id of the records
constexpr KtDouble kDegrees = 3.14159265358979323846 / 180;
// Cap on the level limit in a usable copy. The record itself may hold up to 0xFFFF, since
// KiFacetRefinementSetCriterion only limits it to 16 bits.
constexpr KtNat16 kLevelLimit = 255;
constexpr KtDouble kDefaultFlatness = 0.5, kDefaultNormDev = 20;
constexpr KtNat16 kDefaultMaxLevel = 10;

// The built-in record: flatness 0.5 pixel, aspect ratio 4, at most 10 levels.
constexpr _KtFacetRefinement kBuiltin = {
    .flatness = 0.5, .sil_tol = 0, .min_pixel_area = 0, .surf_dev = 0, .norm_dev = 0, .min_facet_size = 0,
    .aspect_ratio = 4.0, .uv_flatness = 0, .arc_length = 0, .bdy_factor = 0,
    .flags = kFrFlatness | kFrAspectRatio | kFrMaxLevel, .min_level = 0, .max_level = 10, .refs = 1};

FaRefinements *block() {
  FaContext *c = KsFacetGetContext();
  return c ? &c->refinements : nullptr;
}

// The count is a plain field, so records can be copied by assignment. Once a record may be shared,
// its count changes only through this view.
inline std::atomic_ref<KtNat32> refs(KtFacetRefinement *r) { return std::atomic_ref<KtNat32>(r->refs); }
// The view-independent switch is set through the controls from any thread (a renderer's
// workers put it back as they end) while faceting threads read it.
inline std::atomic_ref<KtBoolean> view_independent(FaRefinements *b) {
  return std::atomic_ref<KtBoolean>(b->view_independent);
}

// The mark is set by KiFacetRefinementDestroy while other holders may still use the record, so it
// means "closed to the public criterion, copy and destroy calls", not "memory given back".
inline bool destroyed(const KtFacetRefinement *r) { return (r->flags & kFrDestroyed) != 0; }

// The double criteria by id (ids 0 to 6, 9 and 20); null for any other id.
KtDouble *double_criterion(KtFacetRefinement *r, KtNat32 id) {
  // uv_flatness has no case, so it can be neither set nor read by id.
  switch (id) {
    case KI_FACET_CRITERION_FLATNESS: return &r->flatness;
    case KI_FACET_CRITERION_SIL_TOL: return &r->sil_tol;
    case KI_FACET_CRITERION_MIN_PIXEL_AREA: return &r->min_pixel_area;
    case KI_FACET_CRITERION_SURF_DEV: return &r->surf_dev;
    case KI_FACET_CRITERION_NORM_DEV: return &r->norm_dev;
    case KI_FACET_CRITERION_MIN_FACET_SIZE: return &r->min_facet_size;
    case KI_FACET_CRITERION_ASPECT_RATIO: return &r->aspect_ratio;
    case KI_FACET_CRITERION_BDY_FACTOR: return &r->bdy_factor;
    case KI_FACET_CRITERION_ARC_LENGTH: return &r->arc_length;
    default: return nullptr;
  }
}

KtNat16 *level_criterion(KtFacetRefinement *r, KtNat32 id) {
  if (id == KI_FACET_CRITERION_MIN_LEVEL) return &r->min_level;
  if (id == KI_FACET_CRITERION_MAX_LEVEL) return &r->max_level;
  return nullptr;
}

KtStatus criterion_refused(KtNat32 number, KtStatus status, KtNat32 id, const KtFacetRefinement *r) {
  return ki::diagnostic(status, number, kModule, id, static_cast<const void *>(r));
}

// The criteria bits of a record whose criteria changed: a double criterion counts
// when at least the threshold below which a length is zero.
void rebuild_flags(KtFacetRefinement *r, KtDouble zero) {
  const struct {
    KtDouble value;
    KtNat32 bit;
  } doubles[] = {{r->flatness, kFrFlatness},        {r->sil_tol, kFrSilTol},
                 {r->min_pixel_area, kFrMinPixelArea}, {r->surf_dev, kFrSurfDev},
                 {r->norm_dev, kFrNormDev},          {r->min_facet_size, kFrMinFacetSize},
                 {r->aspect_ratio, kFrAspectRatio},  {r->uv_flatness, kFrUvFlatness},
                 {r->arc_length, kFrArcLength},      {r->bdy_factor, kFrBdyFactor}};
  // The upper half and the destroyed mark survive. The criteria bits start cleared, so a criterion
  // set back to zero loses its bit. The sign is ignored below: -0.5 counts as much as 0.5.
  KtNat32 flags = r->flags & (0xFFFF0000u | kFrDestroyed);
  for (const auto &d : doubles)
    if (std::fabs(d.value) >= zero) flags |= d.bit;
  if (r->min_level) flags |= kFrMinLevel;
  // A maximum level of 0 means that no limit was given, not that nothing may be split. The usable
  // copy then gets kLevelLimit.
  if (r->max_level) flags |= kFrMaxLevel;
  r->flags = flags;
}

// Changes value and bit together, because the later steps test only the bit. The field must belong
// to r. The test against zero is exact here, without the tolerance of rebuild_flags.
inline void set_double(_KtFacetRefinement &r, KtDouble &field, KtNat32 bit, KtDouble value) {
  field = value;
  if (value != 0)
    r.flags |= bit;
  else
    r.flags &= ~bit;
}

}  // namespace

/* ---- records ----------------------------------------------------------------------------------------------- */

KtFacetRefinement *KsFacetRefinementCreate(void) {
  FaRefinements *b = block();
  if (!b || !b->records) return nullptr;
  auto *r = static_cast<KtFacetRefinement *>(KiFreeListAllocate(b->records));
  if (!r) return nullptr;
  *r = b->default_refinement ? *b->default_refinement : b->builtin;
  // A new record is its creator's, whatever became of the one it copies.
  r->flags &= ~kFrDestroyed;
  // The assignment above also copied the source's count, which says nothing about the new record.
  r->refs = 1;
  return r;
}

// Unlike KiFacetRefinementCopy, this accepts a source marked destroyed; the copy drops the mark
// and starts with one holder.
KtFacetRefinement *KsFacetRefinementCopy(const KtFacetRefinement *refinement) {
  FaRefinements *b = block();
  if (!b || !b->records || !refinement) return nullptr;
  auto *r = static_cast<KtFacetRefinement *>(KiFreeListAllocate(b->records));
  if (!r) return nullptr;
  *r = *refinement;
  r->flags &= ~kFrDestroyed;
  r->refs = 1;
  return r;
}

// The caller must know that the record is still held by someone, as a count that has reached zero
// cannot be revived. That is also why relaxed order is enough. Null passes through, so the result
// can be stored directly.
KtFacetRefinement *ks_fa_refinement_hold(KtFacetRefinement *refinement) {
  if (refinement) refs(refinement).fetch_add(1, std::memory_order_relaxed);
  return refinement;
}

// Drops one reference; the last gives the record back. A record no one holds is not
// dropped again.
KtStatus KsFacetRefinementDelete(KtFacetRefinement *refinement) {
  if (!refinement) return 0;
  std::atomic_ref<KtNat32> count = refs(refinement);
  KtNat32 n = count.load(std::memory_order_relaxed);
  // A compare-and-swap loop instead of a plain subtraction keeps a count of 0 from wrapping to
  // 0xFFFFFFFF. A failed exchange reloads n, so the zero test is repeated on the fresh value.
  do {
    if (n == 0) return kBad;
  } while (!count.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel));
  // n is the count before the drop: 2 means one holder remains, 1 means this was the last.
  if (n > 1) return 0;
  FaRefinements *b = block();
  return b && b->records ? KiFreeListDeallocate(b->records, refinement) : kBad;
}

KI_API KtFacetRefinement *KiFacetRefinementCreate(void) { return KsFacetRefinementCreate(); }

KI_API KtFacetRefinement *KiFacetRefinementCopy(KtFacetRefinement *refinement) {
  if (!refinement || destroyed(refinement)) return nullptr;
  return KsFacetRefinementCopy(refinement);
}

KI_API KtStatus KiFacetRefinementDestroy(KtFacetRefinement *refinement) {
  if (!refinement) return 0;
  if (destroyed(refinement)) return kBad;
  // Marked before the drop, since the record may be gone afterwards. If others hold it, for
  // instance as the default, they keep working with its values.
  refinement->flags |= kFrDestroyed;
  return KsFacetRefinementDelete(refinement);
}

/* ---- criteria ------------------------------------------------------------------------------------------------ */

KtStatus KsFacetRefinementSetUserFlags(KtFacetRefinement *refinement, KtBitfield value) {
  // Bit 0 is the flag's value; bits 1 to 15 must be zero.
  if (!refinement || (value & 0xFFFEu)) return kBad;
  const KtNat32 flag = (value & 1u) << kFrUserShift;
  // With the set or clear switch, only the flag named by bit 0 changes, so a switch with bit 0 off
  // changes nothing. If both are given, clear runs second and wins.
  const bool set = value & KI_FACET_USER_FLAGS_SET, clear = value & KI_FACET_USER_FLAGS_CLEAR;
  if (set) refinement->flags |= flag;
  if (clear) refinement->flags &= ~flag;
  if (set || clear) return 0;
  // Without a switch the value must be just 0 or 1, and it replaces the whole upper half of the
  // flag word.
  if (value & 0xFFFF0000u) return kBad;
  refinement->flags = (refinement->flags & 0xFFFFu) | flag;
  return 0;
}

KtBitfield KsFacetRefinementGetUserFlags(const KtFacetRefinement *refinement) {
  return refinement ? refinement->flags >> kFrUserShift : 0;
}

KI_API KtStatus KiFacetRefinementSetCriterion(KtFacetRefinement *r, KtNat32 id, _data *value) {
  if (!r || !value || destroyed(r)) return criterion_refused(KI_DIAG_FACET_SET_CRITERION, kBad, id, r);
  if (id == KI_FACET_CRITERION_USER_FLAGS) {
    if (value->type != KI_TYPE_BITFIELD) return criterion_refused(KI_DIAG_FACET_SET_CRITERION, kBad, id, r);
    // User flags return before kFrChanged is set, as no criterion bit depends on them.
    const KtStatus s = KsFacetRefinementSetUserFlags(r, value->value.bits);
    return s ? criterion_refused(KI_DIAG_FACET_SET_CRITERION, s, id, r) : 0;
  }
  // A value of the wrong type is refused before anything is stored, so the record keeps its old
  // criterion.
  if (KtDouble *field = double_criterion(r, id)) {
    if (value->type == KI_TYPE_DOUBLE)
      *field = value->value.dbl;
    else if (value->type == KI_TYPE_FLOAT)
      *field = value->value.flt;
    else
      return criterion_refused(KI_DIAG_FACET_SET_CRITERION, kBad, id, r);
  } else if (KtNat16 *level = level_criterion(r, id)) {
    // Levels saturate instead of being cut: 70000 is stored as 65535, where a bare cast would give
    // 4464. A negative integer is refused.
    KtNat32 n = 0;
    if (value->type == KI_TYPE_NAT32)
      n = value->value.nat32;
    else if (value->type == KI_TYPE_INT32 && value->value.int32 >= 0)
      n = static_cast<KtNat32>(value->value.int32);
    else
      return criterion_refused(KI_DIAG_FACET_SET_CRITERION, kBad, id, r);
    *level = static_cast<KtNat16>(n > 0xFFFFu ? 0xFFFFu : n);  // kept in 16 bits
  } else {
    return criterion_refused(KI_DIAG_FACET_SET_CRITERION, kBad, id, r);
  }
  // The criteria bits are not updated here. KsGetUseableFacetRefinement rebuilds them when it next
  // uses the record, with the tolerance in force then.
  r->flags |= kFrChanged;
  return 0;
}

// Answers the values as stored: degrees and unsquared lengths, and levels not yet limited to 255.
KI_API KtStatus KiFacetRefinementGetCriterion(KtFacetRefinement *r, KtNat32 id, _data *value) {
  if (!r || !value || destroyed(r)) return criterion_refused(KI_DIAG_FACET_GET_CRITERION, kBad, id, r);
  if (id == KI_FACET_CRITERION_USER_FLAGS) return ki::answer(value, ki::data_bits(KsFacetRefinementGetUserFlags(r)));
  if (const KtDouble *field = double_criterion(r, id)) return ki::answer(value, ki::data_double(*field));
  if (const KtNat16 *level = level_criterion(r, id)) return ki::answer(value, ki::data_nat32(*level));
  return criterion_refused(KI_DIAG_FACET_GET_CRITERION, kBad, id, r);
}

KtStatus KsFacetRefinementDebug(KtFacetRefinement *r) {
  constexpr KtStatus kInfo = KI_STATUS_DEBUG;
  ki::diagnostic(kInfo, 387, kModule, static_cast<const void *>(r));
  if (!r) return 0;
  ki::diagnostic(kInfo, 388, kModule, r->flatness, r->sil_tol, r->min_pixel_area);
  ki::diagnostic(kInfo, 389, kModule, r->surf_dev, r->norm_dev, r->min_facet_size, r->aspect_ratio, r->bdy_factor);
  ki::diagnostic(kInfo, 390, kModule, KtNat32{r->min_level}, KtNat32{r->max_level});
  ki::diagnostic(kInfo, 391, kModule, r->uv_flatness, r->flags, r->refs);
  return 0;
}

KI_API KtStatus KiFacetRefinementDebug(KtFacetRefinement *refinement) { return KsFacetRefinementDebug(refinement); }

/* ---- the default and the switch -------------------------------------------------------------------------------- */

KtStatus KsFacetRefinementSetDefault(KtFacetRefinement *refinement) {
  FaRefinements *b = block();
  if (!b) return kBad;
  if (refinement == b->default_refinement) return 0;
  KtFacetRefinement *old = b->default_refinement;
  // The new default is held before the old one is released. Null is allowed and puts the built-in
  // record back in use.
  b->default_refinement = ks_fa_refinement_hold(refinement);
  return KsFacetRefinementDelete(old);
}

KtFacetRefinement *KsFacetRefinementGetDefault(void) {
  FaRefinements *b = block();
  // No reference is added; a caller that keeps the record must hold it itself.
  return b ? b->default_refinement : nullptr;
}

KtStatus KsEnableViewIndepRefinements(KtBoolean on) {
  FaRefinements *b = block();
  if (!b) return kBad;
  view_independent(b).store(on ? 1 : 0, std::memory_order_relaxed);
  return 0;
}

KtBoolean KsQueryViewIndepRefinements(void) {
  FaRefinements *b = block();
  return b ? view_independent(b).load(std::memory_order_relaxed) : 0;
}

/* ---- the usable copy --------------------------------------------------------------------------------------------- */

KtStatus KsGetUseableFacetRefinement(KtFacetRefinement *refinement, KtUsableFacetRefinement *usable) {
  FaRefinements *b = block();
  if (!b || !usable) return kBad;
  const KtDouble zero = ks_fa_get_precision_tols()[1];
  // Read once, so that a switch flipped by another thread cannot mix the two modes within one
  // copy.
  const bool automatic = view_independent(b).load(std::memory_order_relaxed) != 0;
  // The caller's record comes first, then the default, then the built-in one.
  KtFacetRefinement *source = refinement ? refinement : b->default_refinement;
  // The boundary variants stay zero unless both their criterion and a boundary factor are in
  // effect.
  usable->bdy_flatness = usable->bdy_surf_dev = usable->bdy_norm_dev = 0;
  _KtFacetRefinement &u = usable->r;
  bool completed = false;
  if (!source && !automatic) {
    u = b->builtin;
  } else {
    if (!source) source = &b->builtin;
    // The rebuilt bits go into the source record itself; all later adjustments touch only the copy
    // u.
    if (source->flags & kFrChanged) rebuild_flags(source, zero);
    u = *source;
    // Flatness and silhouettes: a silhouette limit above the flatness says nothing;
    // alone it is the flatness.
    if (u.flags & kFrFlatness) {
      // With flatness 0.5, a silhouette limit of 0.8 is switched off while 0.3 is kept.
      if ((u.flags & kFrSilTol) && u.sil_tol > u.flatness) set_double(u, u.sil_tol, kFrSilTol, 0);
    } else if (u.flags & kFrSilTol) {
      // The flatness must take the value before the next line clears it.
      set_double(u, u.flatness, kFrFlatness, u.sil_tol);
      set_double(u, u.sil_tol, kFrSilTol, 0);
    }
    // A boundary factor of 1 or more does not refine boundaries.
    if ((u.flags & kFrBdyFactor) &&
        (u.bdy_factor > 1 || std::fabs(u.bdy_factor - 1) <= (2 + std::fabs(u.bdy_factor)) * zero))
      set_double(u, u.bdy_factor, kFrBdyFactor, 0);
    // Some criterion must end the subdivision.
    if (automatic) {
      // In view-independent mode flatness does not count as an end. Without a surface deviation,
      // the copy gets 20 degrees and 10 levels wherever these are not set.
      if (!(u.flags & kFrSurfDev)) {
        if (!(u.flags & kFrNormDev)) set_double(u, u.norm_dev, kFrNormDev, kDefaultNormDev);
        if (!(u.flags & kFrMaxLevel)) {
          u.max_level = kDefaultMaxLevel;
          u.flags |= kFrMaxLevel;
        }
      }
      u.flags |= kFrViewIndependent;
    } else if (!(u.flags & (kFrFlatness | kFrSurfDev | kFrMaxLevel))) {
      // A pixel criterion alone is completed with a flatness of 0.5; the level limit then becomes
      // 255 below.
      if (u.flags & (kFrSilTol | kFrMinPixelArea)) {
        set_double(u, u.flatness, kFrFlatness, kDefaultFlatness);
      } else {
        if (!(u.flags & kFrNormDev)) set_double(u, u.norm_dev, kFrNormDev, kDefaultNormDev);
        u.max_level = kDefaultMaxLevel;
        u.flags |= kFrMaxLevel;
      }
      // Only this view-dependent completion is reported; the view-independent defaults are filled
      // in silently.
      completed = true;
    }
    if (!(u.flags & kFrMaxLevel)) {
      u.max_level = kLevelLimit;
      u.flags |= kFrMaxLevel;
    } else if (u.max_level > kLevelLimit) {
      u.max_level = kLevelLimit;
    }
    // The maximum wins: minimum 12 with maximum 10 gives 10 for both.
    if (u.max_level < u.min_level) u.min_level = u.max_level;
  }
  // The squared and cosine forms the convergence tests compare with.
  const KtDouble bdy = (u.flags & kFrBdyFactor) ? u.bdy_factor : 0;
  if (u.flags & kFrFlatness) {
    // Squared first, because the boundary value builds on the square: flatness 0.5 with factor 0.5
    // gives 0.25 and 0.0625.
    u.flatness *= u.flatness;
    usable->bdy_flatness = u.flatness * bdy * bdy;
  }
  if (u.flags & kFrSilTol) u.sil_tol *= u.sil_tol;
  if (u.flags & kFrSurfDev) {
    u.surf_dev *= u.surf_dev;
    usable->bdy_surf_dev = bdy * bdy * u.surf_dev;
  }
  if (u.flags & kFrNormDev) {
    // The sign is dropped and the angle held to 90 degrees, where 1 - cosine is 1. For 20 degrees
    // the result is about 0.0603, and with a boundary factor of 0.5 about 0.0152 for 10 degrees.
    const KtDouble angle = std::fmin(std::fabs(u.norm_dev), 90.0);
    usable->bdy_norm_dev = 1 - std::cos(bdy * angle * kDegrees);
    u.norm_dev = 1 - std::cos(angle * kDegrees);
  }
  if (u.flags & kFrAspectRatio) u.aspect_ratio *= 0.5;
  if (completed)
    ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_FACET_NO_TERMINATION, kModule, static_cast<const void *>(source));
  return 0;
}

// Expects a copy already converted by KsGetUseableFacetRefinement. Facet size, pixel area, aspect
// ratio and arc length are left alone.
KtStatus KsFacetRefinementScale(KtUsableFacetRefinement *usable, KtDouble x, KtInt32 level_offset) {
  if (!usable) return 0;
  _KtFacetRefinement &u = usable->r;
  // The lengths are stored squared, so scaling them by 2 multiplies the stored value by 4: 0.25
  // becomes 1.
  const KtDouble x2 = x * x;
  if (u.flags & kFrFlatness) {
    u.flatness *= x2;
    usable->bdy_flatness *= x2;
  }
  if (u.flags & kFrSilTol) u.sil_tol *= x2;
  if (u.flags & kFrSurfDev) {
    u.surf_dev *= x2;
    usable->bdy_surf_dev *= x2;
  }
  if (u.flags & kFrNormDev) {
    // The factor applies to the angle, not to its cosine form, so the angle is recovered first: 20
    // degrees scaled by 2 goes from about 0.0603 to 0.234.
    u.norm_dev = 1 - std::cos(x * std::acos(1 - u.norm_dev));
    usable->bdy_norm_dev = 1 - std::cos(x * std::acos(1 - usable->bdy_norm_dev));
  }
  auto shifted = [&](KtNat16 level) {
    // Computed in signed 32 bits, so level 3 with offset -5 becomes 0 instead of wrapping to a
    // huge level.
    const KtInt32 v = KtInt32{level} + level_offset;
    return static_cast<KtNat16>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
  };
  if (u.flags & kFrMinLevel) u.min_level = shifted(u.min_level);
  if (u.flags & kFrMaxLevel) u.max_level = shifted(u.max_level);
  return 0;
}

/* ---- start and stop --------------------------------------------------------------------------------------------- */

KtStatus KsInitialiseFacetRefinements(void) {
  FaRefinements *b = block();
  // A second start is refused until KsTerminateFacetRefinements has run.
  if (!b || b->initialised) return kBad;
  b->records = KiFreeListCreate(kRecords, sizeof(_KtFacetRefinement));
  if (!b->records) return kNoMemory;
  b->builtin = kBuiltin;
  b->default_refinement = nullptr;
  view_independent(b).store(0, std::memory_order_relaxed);
  // Null marks the streams and archives as unbound; the binding functions test stream_write and
  // interpreter to bind only once.
  b->stream_write = b->stream_read = b->stream_version = nullptr;
  for (KtFunc &f : b->archive) f = nullptr;
  b->interpreter = nullptr;
  b->initialised = 1;
  return 0;
}

KtStatus KsUpdateFacetRefinements(void) {
  FaRefinements *b = block();
  if (!b || !b->initialised) return kBad;
  // The single | makes both bindings run even when the first fails, and merges their statuses.
  return ks_fa_refinement_bind_streams(*b) | ks_fa_refinement_bind_archives(*b);
}

KtStatus KsPurgeFacetRefinements(void) {
  FaRefinements *b = block();
  if (!b || !b->records) return kBad;
  return KiFreeListPurge(b->records);
}

// The records go with their pool: the default refinement is forgotten with them.
KtStatus KsTerminateFacetRefinements(void) {
  FaRefinements *b = block();
  if (!b || !b->records) return kBad;
  const KtStatus s = KiFreeListDestroy(b->records);
  // From here on creating and copying answer null, and dropping a last reference answers kBad.
  b->records = nullptr;
  b->default_refinement = nullptr;
  // Allows KsInitialiseFacetRefinements to run again.
  b->initialised = 0;
  return s;
}
