// Faceting the surface primitives of a primitive list on the multithreading
// module's workers, one primitive per packet, or on the calling thread alone when
// the farm does not split the work.

#include <cstdio>

#include "kidriver.h"
#include "kimultit.h"
#include "sf_expand.h"

namespace {

using namespace sf;

constexpr KtNat32 kFacetsProperty = 286u;
// The faceting bits a list's status keeps: failure and interruption.
constexpr KtStatus kFacetBits = KI_STATUS_FAIL | 0x40u;

bool is_surface(const KtPrim *p) { return p && (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_SURFACE; }

KtStatus facet_one(KtInt32, void *packet, void *user) {
  auto *w = static_cast<SfWorkerRecord *>(user);
  // A packet holds the address of one primitive of the list.
  KtPrim *p = packet ? *static_cast<KtPrim **>(packet) : nullptr;
  if (!w || !is_surface(p)) return 0;
  const KtStatus s = w->facet(p, KiContentsGetDefault()) & kFacetBits;
  KiContentsThreadMerge(&p->contents, p->contents);
  _data v = ki::data_none();
  if (KiContentsFindOffset(p->contents, kFacetsProperty) >= 0 && KiPrimitiveGetProperty(p, kFacetsProperty, &v) == 0 &&
      v.value.ptr)
    if (KtPrim *facets = *static_cast<KtPrim **>(v.value.ptr))
      KiContentsThreadMerge(&facets->contents, facets->contents);
  w->faceted.fetch_or(s, std::memory_order_relaxed);
  return s;
}

SfWorkerRecord *record() {
  SfExpandVars *x = ks_sf_expand();
  return x ? &x->worker : nullptr;
}

void worker_thread(void) {
  const KtStatus s = KiMultiThreadWorkerBegin(nullptr, nullptr);
  const KtStatus r = KI_FAILED(s) ? 0 : KiMultiThreadWorker(facet_one, record());
  KiMultiThreadWorkerEnd(nullptr, nullptr, s | r);
}

KtStatus farmer_message(KtInt32, void *data, void *) {
  auto *words = static_cast<void **>(data);
  char line[96];
  std::snprintf(line, sizeof line, "Thread: 0x%p: Primitive: 0x%p\n", words ? words[0] : nullptr,
                words ? words[1] : nullptr);
  KiDriverTextOutput(nullptr, line);
  return 0;
}

}  // namespace

KtStatus KsSurfaceFacetPrimitiveList(_pref *list, KtSfCreateFunc facet) {
  if (!list) return 0;
  SfWorkerRecord *w = record();
  if (!w || !facet) return kBad;
  KtNat32 idle = 0;
  // One record per module: a call while another runs would take it over.
  if (!w->busy.compare_exchange_strong(idle, 1u, std::memory_order_acq_rel)) return kUnanswered;
  w->facet = facet;
  w->faceted.store(0, std::memory_order_relaxed);
  if (KiModuleIsInitialised(kThreadsModule, 0) != 0) {
    ki::diagnostic(KI_STATUS_FAIL, KI_DIAG_SURF_NO_THREADS, kModule);
    w->busy.store(0, std::memory_order_release);
    return KI_STATUS_FAIL;
  }
  KtStatus s = 0;
  KtMultiThreadTask task = KiMultiThreadTaskPrimitiveList(list);
  const KtStatus begun = KiMultiThreadBegin(task);
  s |= begun;
  if (!KI_FAILED(begun)) {
    const KtStatus started = KiMultiThreadFarmerBegin(worker_thread);
    s |= started;
    if (!KI_FAILED(started)) s |= KiMultiThreadFarmer(farmer_message, w);
    s |= KiMultiThreadFarmerEnd();
  }
  s |= KiMultiThreadEnd();
  if (task) s |= KiMultiThreadTaskDestroy(task);
  // Faceting statuses come back alike whether the workers ran or the calling thread did.
  s |= w->faceted.load(std::memory_order_relaxed);
  w->busy.store(0, std::memory_order_release);
  return s;
}
