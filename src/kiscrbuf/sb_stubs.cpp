// The module's native stubs: the functions of its call-back table, registered once
// per thread context with the bytecode machine so that compiled shader programs can
// call them by name.

#include "ki_stub.hpp"
#include "sb_internal.h"

namespace {

// The # operator turns the function's own name into the entry's string, so renaming a function
// here also changes the name programs must call it by.
#define KI_S(f) {#f, ki::native_status_stub<f>}
#define KI_V(f) {#f, ki::native_stub<f>}
// The macro goes by what the function returns. Among the region functions, those returning
// KtStatus use KI_S, and those returning a region pointer or a KtBoolean use KI_V. A new entry has
// to follow the same split.
const ki::StubEntry kStubs[] = {
    KI_V(KiScreenBufferGet),          KI_S(KiScreenBufferSetControl),     KI_S(KiScreenBufferGetControl),
    KI_S(KiScreenBufferSetPixel),     KI_S(KiScreenBufferGetPixel),       KI_S(KiScreenBufferCheckContents),
    KI_S(KiScreenBufferDataDescEnquire), KI_S(KiScreenBufferDataDescIsSubSet), KI_S(KiScreenBufferDataDescUnion),
    KI_S(KiScreenBufferDataDescDestroy), KI_V(KiScreenBufferDataDescCreateFromName),
    KI_V(KiScreenBufferDataDescCreate), KI_S(KiScreenBufferGetNextDataName), KI_S(KiScreenBufferRegionEnquire),
    KI_V(KiScreenBufferRegionContainsSpan), KI_S(KiScreenBufferRegionIntersection),
    KI_S(KiScreenBufferRegionDifference), KI_S(KiScreenBufferRegionUnion), KI_V(KiScreenBufferRegionCopy),
    KI_S(KiScreenBufferRegionSpanAccessNext), KI_S(KiScreenBufferRegionAccessEnd),
    KI_S(KiScreenBufferRegionAccessBegin), KI_S(KiScreenBufferRegionAddSpan),
    KI_S(KiScreenBufferRegionGetSpanData), KI_V(KiScreenBufferRegionContainsPixel),
    KI_S(KiScreenBufferRegionGetSpanByPixel), KI_S(KiScreenBufferRegionDestroy), KI_V(KiScreenBufferRegionCreate),
    KI_S(KiScreenBufferPlaneGetSpan), KI_S(KiScreenBufferPlaneSetSpan), KI_S(KiScreenBufferPlaneDeallocateData),
    KI_S(KiScreenBufferPlaneAllocateData), KI_S(KiScreenBufferPlaneDestroy), KI_S(KiScreenBufferPlaneCreate),
    KI_S(KiScreenBufferPlaneGetNextId),
    KI_S(KiScreenBufferGetPrecision), KI_S(KiScreenBufferSetPrecision),   KI_S(KiScreenBufferDisplay),
    KI_S(KiScreenBufferSet),          KI_S(KiScreenBufferClear),          KI_S(KiScreenBufferGetScanRGBNat8),
    KI_S(KiScreenBufferSetScanRGBNat8), KI_S(KiScreenBufferGetScanRGBAZFloat), KI_S(KiScreenBufferSetScanRGBAZFloat),
    KI_S(KiScreenBufferGetScanRGBAFloat), KI_S(KiScreenBufferSetScanRGBAFloat), KI_S(KiScreenBufferGetScanRGBFloat),
    KI_S(KiScreenBufferSetScanRGBFloat), KI_S(KiScreenBufferGetScanRGBZFloat), KI_S(KiScreenBufferSetScanRGBZFloat),
    KI_S(KiScreenBufferGetSubImage),  KI_S(KiScreenBufferSetSubImage),    KI_S(KiScreenBufferDeallocateData),
    KI_S(KiScreenBufferAllocateData), KI_V(KiScreenBufferCreateImage),    KI_V(KiScreenBufferReadImage),
    KI_S(KiScreenBufferCopyImage),    KI_S(KiScreenBufferCopyContents),   KI_V(KiScreenBufferCopy),
    KI_S(KiScreenBufferDestroy),      KI_V(KiScreenBufferCreate),
};
#undef KI_S
#undef KI_V

// One registry serves all contexts, while the flag that marks a context as done sits in its
// SbContext.
ki::StubRegistry g_stubs;

}  // namespace

KtStatus ks_sb_register_vm_stubs(SbContext *c) {
  // A null context or one already marked counts as success, so callers may call this repeatedly.
  if (!c || c->stubs_registered) return 0;
  const KtStatus s = g_stubs.register_once(kStubs);
  // The mark depends on the registry's own state and not on s. As long as the registry does not
  // report itself registered, the context stays unmarked and the next call tries again.
  if (g_stubs.registered()) c->stubs_registered = 1;
  return s;
}

// Resets only the shared registry; the stubs_registered flag of a context is not touched here, and
// a context with it still set returns early from ks_sb_register_vm_stubs.
void ks_sb_stubs_reset(void) { g_stubs.reset(); }
