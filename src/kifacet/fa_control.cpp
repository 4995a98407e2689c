// The faceter's settings, kept in the calling thread's context: the five tolerances
// and the precision tolerances derived from them, the sampling of the convergence
// tests, the switches read by faceting, the cove's and the generators' stores, and
// the turning of a faceting failure word into diagnostics and a status.

#include <cmath>

#include "fa_internal.h"
#include "kimemman.h"

namespace {

using namespace fa;

// Entry 4 is the one the precision tolerances are derived from. Each default lies between the
// minimum and maximum below.
constexpr KtDouble kToleranceDefaults[kTolerances] = {1e-5, 1e-10, 1e-10, 2.5e-7, 1e-10};
constexpr KtDouble kToleranceMin = 1e-15;
constexpr KtDouble kToleranceMax = 0.001;
constexpr KtDouble kPrecisionDefaults[3] = {1e-10, 1e-10, 2.5e-7};
constexpr KtDouble kCoveScale = 10;
// Two pairs of count and level: entries 0 and 1 serve kind 0, entries 2 and 3 any other kind. The
// zero count in the second pair makes it defer to the first.
constexpr KtNat8 kSamplingDefaults[4] = {2, 2, 0, 0};
constexpr KtNat32 kMaxSamples = 8;
// Lets through only the memory bit 0x100 and the interrupt bit 0x80; other failures stay silent
// until a caller widens the mask.
constexpr KtBitfield kDefaultFailureMask = 0x180;

// The sample parameters in [0, 1]: entries 0 to 7 for u, 8 to 15 for v.
constexpr KtDouble kSampleTable[kSamples] = {
    0.318309886,        0.867879441,        0.1708280361062897, 0.7499019804849638,
    0.4460459090931117, 0.5685854232144472, 0.2603610948720672, 0.9590664494883754,
    0.367879441,        0.818309886,        0.2755089268683157, 0.5757882004827763,
    0.1631895102523586, 0.785799258839674,  0.4558251286597574, 0.6921941534586402};

// Faceting failures and the diagnostics they raise.
constexpr KtNat32 kFailOutsideView = 0x2, kFailSurfaceUpdate = 0x20, kFailInterrupted = 0x80, kFailMemory = 0x100;
// Consulted only for words with the top bit set.
constexpr struct {
  KtNat32 bit, number;
  KtStatus status;
} kFaceFailures[] = {{0x1, 947, 0x20000022u}, {0x4, 948, kBad}, {0x8, 949, kBad}, {0x10, 950, kBad}, {0x40, 1405, kBad}};

// The remainder takes the sign of the dividend, so negative indices need the correction: 7 gives
// 2, and -1 gives -1 and then 4, the last tolerance.
inline KtInt32 wrap_index(KtInt32 index) {
  const KtInt32 i = index % kTolerances;
  return i < 0 ? i + kTolerances : i;
}

}  // namespace

/* ---- tolerances ------------------------------------------------------------------------------------------------ */

KtStatus ks_fa_refresh_precision_tols(void) {
  FaContext *c = KsFacetGetContext();
  if (!c) return kNoPrecision;
  const KtDouble t4 = c->tolerance[4];
  KtStatus s = 0;
  // A NaN fails this test too and takes the defaults.
  if (t4 > 0) {
    c->precision[0] = c->precision[1] = t4;
    // The exponent is 1 at 1e-10, which reproduces the default 2.5e-7. At 1e-5 it is 0.5, giving
    // the square root, 5e-4.
    c->precision[2] = std::pow(kPrecisionDefaults[2], std::log10(t4) / std::log10(1e-10));
  } else {
    for (int i = 0; i < 3; ++i) c->precision[i] = kPrecisionDefaults[i];
    s = kNoPrecision;
  }
  // Runs after either branch, so the cove's tolerance stays ten times precision[0]: 1e-9 with the
  // defaults.
  c->cove.tolerance = kCoveScale * c->precision[0];
  return s;
}

// The pointer leads into the context, so a later refresh changes the values seen through it.
// Without a context it leads to the constant defaults.
const KtDouble *ks_fa_get_precision_tols(void) {
  FaContext *c = KsFacetGetContext();
  return c ? c->precision : kPrecisionDefaults;
}

// Answers 1 when the value or the default was stored, 0 when it was clamped or there is no
// context. For example, 0.01 stores 0.001 and answers 0.
KtInt32 KsSetFacetTolerance(KtInt32 index, KtDouble value) {
  FaContext *c = KsFacetGetContext();
  if (!c) return 0;
  const KtInt32 i = wrap_index(index);
  KtInt32 taken = 1;
  // Zero and negative values ask for the default and count as taken. NaN also fails value > 0, so
  // it is excluded here and falls to the minimum below.
  if (!(value > 0) && !std::isnan(value)) {
    c->tolerance[i] = c->tolerance_default[i];
  } else if (std::isnan(value) || value < c->tolerance_min[i]) {
    c->tolerance[i] = c->tolerance_min[i];
    taken = 0;
  } else if (value > c->tolerance_max[i]) {
    c->tolerance[i] = c->tolerance_max[i];
    taken = 0;
  } else {
    c->tolerance[i] = value;
  }
  // Needed after a change to entry 4, or the precision and cove tolerances would go stale; for
  // other entries it recomputes the same values. Its status is dropped, so the answer speaks only
  // of the value passed in.
  ks_fa_refresh_precision_tols();
  return taken;
}

KtDouble KsGetFacetTolerance(KtInt32 index) {
  FaContext *c = KsFacetGetContext();
  return c ? c->tolerance[wrap_index(index)] : 0;
}

/* ---- sampling --------------------------------------------------------------------------------------------------- */

KtStatus KsSetFacetSubdivisionSampling(KtInt32 kind, KtNat32 count, KtNat32 level) {
  FaContext *c = KsFacetGetContext();
  if (!c) return kBad;
  const int at = kind == 0 ? 0 : 2;
  // The two special values are tested before the clamp so that they are never taken as counts. An
  // ordinary count of 20 is stored as 8.
  if (count == KI_FACET_SAMPLING_DEFAULT)
    c->sampling[at] = kSamplingDefaults[at];
  else if (count != KI_FACET_SAMPLING_KEEP)
    c->sampling[at] = static_cast<KtNat8>(count > kMaxSamples ? kMaxSamples : count);
  if (level == KI_FACET_SAMPLING_DEFAULT)
    c->sampling[at + 1] = kSamplingDefaults[at + 1];
  else if (level != KI_FACET_SAMPLING_KEEP)
    c->sampling[at + 1] = static_cast<KtNat8>(level);
  return 0;
}

// Curves read the surfaces' pair while their own count is 0.
const KtDouble *KsGetFacetSubdivisionSampling(KtInt32 kind, KtNat32 *count, KtNat32 *level) {
  FaContext *c = KsFacetGetContext();
  if (!c) return nullptr;
  // The pair is chosen as a whole: while the curves' count is 0, a level stored for curves is not
  // returned either. With the defaults, both kinds read 2 and 2.
  const int at = kind != 0 && c->sampling[2] != 0 ? 2 : 0;
  if (count) *count = c->sampling[at];
  if (level) *level = c->sampling[at + 1];
  // The table still belongs to the context and is freed by KsTerminateFaceterControl, so callers
  // must not free it or hold it beyond that. It is null before initialisation.
  return c->sample_table;
}

/* ---- plain settings ------------------------------------------------------------------------------------------------ */

namespace {

// The field callable must return a reference into the context, since the assignment goes through
// it. Values are stored without a range check.
template <typename T, typename F> KtStatus store(T value, F field) {
  FaContext *c = KsFacetGetContext();
  if (!c) return kBad;
  field(*c) = value;
  return 0;
}

// Without a context the answer is zero, which a caller cannot tell from a stored zero.
template <typename T, typename F> T read(F field) {
  const FaContext *c = KsFacetGetContext();
  return c ? field(*c) : T{};
}

}  // namespace

KtStatus KsSetRetainDataForEdgeSharing(KtBoolean flag) {
  return store(flag, [](FaContext &c) -> KtBoolean & { return c.retain_edge_data; });
}
KtBoolean KsRetainDataForEdgeSharing(void) {
  return read<KtBoolean>([](const FaContext &c) { return c.retain_edge_data; });
}
KtStatus KsSetFacetShareMode(KtBitfield bits) {
  return store(bits, [](FaContext &c) -> KtBitfield & { return c.share_mode; });
}
KtBitfield KsGetFacetShareMode(void) {
  return read<KtBitfield>([](const FaContext &c) { return c.share_mode; });
}
KtStatus KsSetFacetGeneratorMode(KtBoolean mode) {
  return store(mode, [](FaContext &c) -> KtBoolean & { return c.generators.mode; });
}
KtBoolean KsGetFacetGeneratorMode(void) {
  return read<KtBoolean>([](const FaContext &c) { return c.generators.mode; });
}
KtStatus KsFacetSetQuality(KtEnum level) {
  return store(level, [](FaContext &c) -> KtEnum & { return c.quality; });
}
KtEnum KsFacetGetQuality(void) {
  return read<KtEnum>([](const FaContext &c) { return c.quality; });
}
KtStatus KsFacetSetFailureMask(KtBitfield bits) {
  return store(bits, [](FaContext &c) -> KtBitfield & { return c.failure_mask; });
}
KtBitfield KsFacetGetFailureMask(void) {
  return read<KtBitfield>([](const FaContext &c) { return c.failure_mask; });
}
KtStatus KsCoveSetFastConnectLoops(KtBoolean flag) {
  return store(flag, [](FaContext &c) -> KtBoolean & { return c.cove.fast_connect; });
}
KtBoolean KsCoveGetFastConnectLoops(void) {
  return read<KtBoolean>([](const FaContext &c) { return c.cove.fast_connect; });
}

// The cove connects its loops the fast way unless told otherwise; the generators
// start out of generator mode.

/* ---- start and stop --------------------------------------------------------------------------------------------- */

KtStatus KsInitialiseFaceterControl(void) {
  FaContext *c = KsFacetGetContext();
  // The sample table doubles as the mark of an initialised control, so a second start without a
  // stop is refused.
  if (!c || c->sample_table) return kBad;
  for (int i = 0; i < kTolerances; ++i) {
    c->tolerance_default[i] = kToleranceDefaults[i];
    c->tolerance[i] = kToleranceDefaults[i];
    c->tolerance_min[i] = kToleranceMin;
    c->tolerance_max[i] = kToleranceMax;
  }
  // Must follow the loop, because it reads tolerance[4].
  ks_fa_refresh_precision_tols();
  c->retain_edge_data = 0;
  c->share_mode = 0;
  c->quality = 0;
  c->output_edge_mask = 0;
  for (int i = 0; i < 4; ++i) c->sampling[i] = kSamplingDefaults[i];
  auto *table = static_cast<KtDouble *>(KiAllocate(sizeof kSampleTable));
  // The table pointer is still null here, so initialisation can be tried again after a memory
  // failure.
  if (!table) return kNoMemory;
  for (int i = 0; i < kSamples; ++i) table[i] = kSampleTable[i];
  c->sample_table = table;
  c->failure_mask = kDefaultFailureMask;
  return 0;
}

KtStatus KsTerminateFaceterControl(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || !c->sample_table) return kBad;
  const KtStatus s = KiDeallocate(c->sample_table);
  // Cleared even if the deallocation reports a failure, so that a second stop is refused and a new
  // start is accepted.
  c->sample_table = nullptr;
  return s;
}

/* ---- failures ---------------------------------------------------------------------------------------------------- */

// A negative word comes from a faceting routine; a non-negative one is a single
// failure bit of the interface or the memory layer. The mask chooses what is reported.
KtStatus KsFacetCheckForFailure(KtNat32 failure, KtPrim *primitive) {
  // Read from the unmasked word, because the default mask does not contain the top bit.
  const bool from_faceting = (failure & 0x80000000u) != 0;
  const KtNat32 f = failure & KsFacetGetFailureMask();
  if (!from_faceting && f == 0) return 0;
  KtStatus last = 0;
  // Each call overwrites the status, so when several diagnostics are raised the last one decides
  // the result.
  auto raise = [&](KtNat32 number, KtStatus status) { last = ki::diagnostic(status, number, kModule, primitive); };
  if (f & kFailOutsideView) raise(855, kBad);
  if (from_faceting)
    for (const auto &ff : kFaceFailures)
      if (f & ff.bit) raise(ff.number, ff.status);
  if (f & kFailSurfaceUpdate) raise(951, kBad);
  // Tested after the diagnostics are raised, and memory wins over an interrupt. Under the default
  // mask 0x80000101 keeps only 0x100, so it raises nothing and returns kNoMemory.
  if (f & kFailMemory) return kNoMemory;
  if (f & kFailInterrupted) return 0x20000042u;
  return last;
}
