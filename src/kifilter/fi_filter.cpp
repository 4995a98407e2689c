// Filters: a pulse generator and a reconstructor joined by the sampling loop, and the
// forwarding of filter shaders to the shading core's filter records.

#include "fi_internal.h"

namespace {

using namespace fi;

using MaterialGet = KtShader *(*)(KtMaterial *, KtNat32);
using MaterialSet = KtStatus (*)(KtMaterial *, KtNat32, KtShader *);
using ClassGet = KtShader *(*)(KtNat32);
using ClassSet = KtStatus (*)(KtNat32, KtShader *);

constexpr KtNat32 kShadingModule = 5;
constexpr KtNat32 kDiagSetNull = 238, kDiagGetNull = 239;

// A snapshot of the context's outputs. It is taken once before the sampling loop and put back
// after each sample, so that every sample starts from the same values and not from the results of
// the one before.
struct Outputs {
  KtColour co{}, to{};
  KtVector n{};
  KtFloat alpha = 0;
  void save(KtShadeContext *sc) {
    KiShadeContextGetCo(sc, &co);
    KiShadeContextGetTo(sc, &to);
    KiShadeContextGetN(sc, &n);
    KiShadeContextGetAlpha(sc, &alpha);
  }
  void restore(KtShadeContext *sc) const {
    KiShadeContextSetCo(sc, &co);
    KiShadeContextSetTo(sc, &to);
    KiShadeContextSetN(sc, &n);
    KiShadeContextSetAlpha(sc, alpha);
  }
};

}  // namespace

// The filter only refers to its two parts and never destroys them; whoever made them must keep
// them alive as long as the filter is run. Null comes back when the module is down or the free
// list has no item to give.
KI_API _KtFilter *KiFilterCreate(_KtPulseGenerator *generator, _KtReconstructor *reconstructor) {
  FiContext *c = ks_fi_context();
  auto *f = c ? static_cast<_KtFilter *>(KiFreeListAllocate(c->filters)) : nullptr;
  if (!f) return nullptr;
  f->generator = generator;
  f->reconstructor = reconstructor;
  return f;
}

// Returns null in every case, so a caller can assign the result to its own pointer. The current
// filter is cleared only in the calling thread's context.
KI_API _KtFilter *KiFilterDestroy(_KtFilter *filter) {
  FiContext *c = ks_fi_context();
  if (filter && c) {
    if (c->current == filter) c->current = nullptr;
    KiFreeListDeallocate(c->filters, filter);
  }
  return nullptr;
}

// Resets both parts, then draws pulses until the generator has finished: each is mapped into the
// context, shaded by the sampler, accumulated and fed back. The reconstructed value is written to
// the context last. Only polygon and data may be null as far as this function's own check goes.
KI_API KtStatus KiFilterExecute(_KtFilter *filter, KtFilterMapFunc map, KtSCref *polygon,
                                KtFilterSamplerFunc sampler, KtShadeContext *context, void *data) {
  FiContext *c = ks_fi_context();
  if (!c || !filter || !map || !sampler || !context) return kBad;
  c->current = filter;
  Outputs saved;
  saved.save(context);
  _KtPulseGenerator *g = filter->generator;
  _KtReconstructor *r = filter->reconstructor;
  if (const KtStatus s = KiPulseGeneratorReset(g)) return s;
  if (const KtStatus s = KiReconstructorReset(r)) return s;
  KtStatus status = 0;
  while (!KiPulseGeneratorFinished(g)) {
    // A nonzero answer means there is no pulse to shade this time round; the loop goes back to
    // asking whether the generator has finished, and the status is not touched.
    if (KiPulseGeneratorNext(g, context) != 0) continue;
    if (map(context, polygon) != 0) {
      // The null context tells the generator that this pulse produced no sample.
      status |= KiPulseGeneratorFeedback(g, nullptr);
      continue;
    }
    // Once a step has failed the run takes no more samples into account: they are
    // neither accumulated nor fed back.
    status |= sampler(context, data);
    // The sampler itself still runs for the pulses after a failure. If the third sample fails, the
    // first two stay accumulated and nothing later joins them.
    if (status == 0) status = KiReconstructorAccumulate(r, context) | KiPulseGeneratorFeedback(g, context);
    // This has to follow the accumulation, which reads the sample from the same context.
    saved.restore(context);
  }
  // The value is asked for even after a failure. Statuses are joined bit by bit, so a nonzero
  // result says that something failed but need not equal any single status code.
  return status | KiReconstructorValue(r, context);
}

KI_API KtStatus KiFilterSet(KtNat32 class_id, KtShader *filter) {
  FiContext *c = ks_fi_context();
  auto set = c ? reinterpret_cast<ClassSet>(c->class_set) : nullptr;
  return set ? set(class_id, filter) : kBad;
}

KI_API KtShader *KiFilterGet(KtNat32 class_id) {
  FiContext *c = ks_fi_context();
  auto get = c ? reinterpret_cast<ClassGet>(c->class_get) : nullptr;
  return get ? get(class_id) : nullptr;
}

KI_API KtStatus KiMaterialSetFilter(KtMaterial *material, KtNat32 class_id, KtShader *filter) {
  // The material is tested before the context, so the diagnostic is raised even while the module
  // is down.
  if (!material) return ki::diagnostic(kBad, kDiagSetNull, kShadingModule, static_cast<const void *>(nullptr));
  FiContext *c = ks_fi_context();
  auto set = c ? reinterpret_cast<MaterialSet>(c->material_set) : nullptr;
  return set ? set(material, class_id, filter) : kBad;
}

KI_API KtShader *KiMaterialGetFilter(KtMaterial *material, KtNat32 class_id) {
  if (!material) {
    ki::diagnostic(kBad, kDiagGetNull, kShadingModule, static_cast<const void *>(nullptr));
    return nullptr;
  }
  FiContext *c = ks_fi_context();
  auto get = c ? reinterpret_cast<MaterialGet>(c->material_get) : nullptr;
  return get ? get(material, class_id) : nullptr;
}

// No shader, a failed look-up and a missing argument all give null, and the caller cannot tell
// them apart.
KI_API void *KiFilterShaderGetData(KtShader *filter) {
  if (!filter) return nullptr;
  _data value = ki::data_none();
  KtBoolean found = 0;
  if (KiShaderGetPredefinedArg(filter, "shader private data", &value, &found) != 0 || !found) return nullptr;
  return value.value.ptr;
}
