// The irradiance cache: answers the irradiance at a shading point by interpolating
// the stored samples around it or, when they are too few or too weak, by measuring
// a new sample with a hemisphere of rays and storing it.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "ic_internal.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"

using ic::KcHemisphereSampling;
using ic::KcIrradianceSample;
using ic::KcNeighbours;
using ic::KcSphereStore;
using ic::SphereList;

namespace {

constexpr KtNat32 kClassPipeline = 0x5000Eu;
// A right angle in radians: 282.74334 / 180 is about 1.5708, whose cosine is all but 0.
constexpr double kRightAngle = 282.74334 / 180.0;

// The cache's simple lock for a scope.
struct Guard {
  // A null lock is let through unguarded, which the destructor needs once Terminate has destroyed
  // the lock. Callers can see the status of locking only, since unlocking writes to the guard as
  // it goes.
  explicit Guard(KtThreadLock l) : lock(l) {
    if (lock) KiThreadDebugLock(lock, &status);
  }
  ~Guard() {
    if (lock) KiThreadDebugUnlock(lock, &status);
  }
  KtThreadLock lock;
  KtStatus status = 0;
};

inline KtFloat dot3(const KtFloat *a, const KtFloat *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline bool has_direction(const KtFloat *n) {
  const KtFloat l = dot3(n, n);
  // Refuses zero, infinite and NaN lengths alike, because a comparison with NaN is false.
  return l > 0 && std::isfinite(l);
}

}  // namespace

namespace ic {
// The tolerance grows with the values and never falls below 0.00001. For 100 and 100.001 it is
// about 0.002, so they count as the same.
bool same(double x, double y) { return std::fabs(x - y) < (std::fabs(x) + 1 + std::fabs(y)) * 0.00001; }
}  // namespace ic

// An unknown type becomes plain. The bounds must be taken before infinity is set, and infinity
// before the maximum error, which divides by it. The object has no lock or interface shader until
// Initialise.
KcIrradianceCache::KcIrradianceCache(KtNat32 type, KtICRayFunc ray)
    : cache_type(type == KI_IC_CACHE_BUMP ? KI_IC_CACHE_BUMP : KI_IC_CACHE_PLAIN), ray_function(ray) {
  SetNormalTolerance(5);
  GrabBounds();
  infinity = scene_diagonal;
  RecalculateMaxError();
}

KcIrradianceCache::~KcIrradianceCache() { Terminate(); }

KtStatus KcIrradianceCache::GrabBounds() {
  // A scene without primitives is no error: the diagonal is 0 and CreateStore measures the scene
  // again later.
  if (!KiPrimitiveListGet()) {
    scene_diagonal = 0;
    return 0;
  }
  KtFloat b[6] = {0, 0, 0, 0, 0, 0};
  const KtStatus s = KiBoundsGet(b);
  if (KI_FAILED(s)) {
    scene_diagonal = 0;
    return s;
  }
  // The bounds hold minimum and maximum in turn for each axis. Extents of 3, 4 and 12 give a
  // diagonal of 13.
  const KtFloat dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  scene_diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
  return 0;
}

KtStatus KcIrradianceCache::Initialise() {
  if (!lock) lock = KiThreadLockCreate();
  if (lock && !interface_shader) interface_shader = KiInterfaceCreate("final gathering");
  if (!lock || !interface_shader) {
    Terminate();
    return ic::kNoMemory;
  }
  // The shader keeps the cache's address, so the cache must stay where it is until Terminate takes
  // the pointer back.
  const _data self = ki::data_ptr(this);
  KtStatus s = KiShaderSetArg(interface_shader, "interface data", &self);
  if (!KI_FAILED(s)) s |= KiShaderReset(interface_shader);
  s |= GrabBounds();
  s |= Reset();
  // Any non-zero status, even a mere warning, takes everything down again.
  if (s) Terminate();
  return s;
}

// Can run twice, as it does when KiIrradianceCacheDestroy is followed by the destructor, because
// each member is set to null once released. The lock goes last, since emptying the sampler pool
// still takes it.
KtStatus KcIrradianceCache::Terminate() {
  DestroyHemispheres();
  KtStatus s = 0;
  KcSphereStore::Destroy(store.exchange(nullptr, std::memory_order_acq_rel));
  if (interface_shader) {
    // The interface must no longer reach the cache while it goes.
    const _data none = ki::data_ptr(nullptr);
    KiShaderSetArg(interface_shader, "interface data", &none);
    s |= KiShaderDestroy(interface_shader);
    interface_shader = nullptr;
  }
  if (pipeline_shader) {
    s |= KiShaderDestroy(pipeline_shader);
    pipeline_shader = nullptr;
  }
  if (lock) {
    s |= KiThreadLockDestroy(lock);
    lock = nullptr;
  }
  return s;
}

/* ---- queries ------------------------------------------------------------------------------------------------------ */

KtStatus KcIrradianceCache::GetIrradiance(ic::Context *ctx, const KtFloat *p, const KtFloat *n1, const KtFloat *n2,
                                          const KtFloat *n3, struct _KtPolygon *polygon, KtFloat *out,
                                          KtInt32 *new_sample) {
  if (!p || !n1 || !n2 || !n3 || !out) return ic::kBadArg;
  if (new_sample) *new_sample = 0;
  // Cleared before the normals are checked, so the failures that follow leave zeros in the output.
  out[0] = out[1] = out[2] = 0;
  // Without a normal there is no hemisphere to interpolate over or to sample.
  if (!has_direction(n1) || !has_direction(n2)) return ic::kBadArg;
  // 1 is an interpolated answer; a thread without a neighbour list cannot look.
  const KtStatus interpolated = GetInterpolatedIrradiance(ctx, p, n1, n2, n3, out);
  if (interpolated == 1) return 0;
  // Anything but 0 and 1 is a failure, and measuring is not tried. Only 0, meaning too few or too
  // weak neighbours, leads on to a new sample.
  if (interpolated != 0) return interpolated;
  if (SampleAndStore(ctx, p, n1, n2, n3, polygon, out)) {
    if (new_sample) *new_sample = 1;
    return 0;
  }
  return ic::kNothing;
}

KtStatus KcIrradianceCache::GetInterpolatedIrradiance(ic::Context *ctx, const KtFloat *p, const KtFloat *,
                                                      const KtFloat *n2, const KtFloat *n3, KtFloat *out) {
  out[0] = out[1] = out[2] = 0;
  KcSphereStore *s = store.load(std::memory_order_acquire);
  // No store yet counts as no neighbours, so the caller goes on to measure, which creates the
  // store.
  if (!s) return 0;
  KcNeighbours *neighbours = ctx ? ctx->neighbours : nullptr;
  if (!neighbours) return ic::kNothing;
  // The list belongs to the thread's context and is reused, so neighbours from the previous point
  // must go first.
  neighbours->Empty();
  // The layout ic::Valid is given for its test: normal, maximum error, its reciprocal (0 when the
  // error is 0) and the cosine limit. Covers builds the same array, so the two must change
  // together.
  const KtFloat data[6] = {n2[0], n2[1], n2[2], max_error, max_error != 0 ? 1 / max_error : 0, cos_tolerance};
  // A look-up that could not list every neighbour would interpolate over some of them.
  ic::tell_failure(ctx, s->LookUp(p, ic::Valid, data, neighbours));
  if (neighbours->Count() >= static_cast<KtInt32>(min_neighbours)) {
    KtFloat sum = 0;
    // Too small a sum of weights still ends in 0, although the output may already be written;
    // SampleAndStore clears it before measuring.
    if (Interpolate(p, n2, n3, neighbours, out, &sum) == 0 && sum >= min_weight) return 1;
  }
  return 0;
}

KtStatus KcIrradianceCache::Interpolate(const KtFloat *p, const KtFloat *n2, const KtFloat *n3,
                                        KcNeighbours *neighbours, KtFloat *out, KtFloat *weight_sum) {
  double sum = 0, e[3] = {0, 0, 0};
  neighbours->Rewind();
  while (KcIrradianceSample *s = neighbours->NextSample()) {
    KtInt32 exact = 0;
    KtFloat w = s->CalculateWeight(p, n2, max_error, cos_tolerance, &exact);
    // An exact hit counts with weight 1, whatever weight came back from the sample.
    if (exact) w = 1;
    sum += w;
    KtFloat value[3];
    s->CalculateIrradiance(p, n3, value);
    // Builds a weighted mean per channel. Weights 1 and 3 with values 2 and 6 give (2 + 18) / 4 =
    // 5.
    for (int c = 0; c < 3; ++c) e[c] += w * value[c];
  }
  if (weight_sum) *weight_sum = static_cast<KtFloat>(sum);
  // Written this way round so that an empty list and a NaN sum both stop here, before the
  // division.
  if (!(sum > 0)) return ic::kNothing;
  for (int c = 0; c < 3; ++c) out[c] = static_cast<KtFloat>(e[c] / sum);
  return 0;
}

// Asks whether GetInterpolatedIrradiance would succeed at this point if the extra samples were
// already in the store. It must apply the same limits, or points would be judged covered and then
// measured after all.
bool KcIrradianceCache::Covers(ic::Context *ctx, const KtFloat *p, const KtFloat *n2, const ic::SphereList *extra) {
  KcNeighbours *neighbours = ctx ? ctx->neighbours : nullptr;
  if (!neighbours) return false;
  neighbours->Empty();
  const KtFloat data[6] = {n2[0], n2[1], n2[2], max_error, max_error != 0 ? 1 / max_error : 0, cos_tolerance};
  if (KcSphereStore *s = store.load(std::memory_order_acquire))
    ic::tell_failure(ctx, s->LookUp(p, ic::Valid, data, neighbours));
  // Samples outside the store pass the same two tests here, reach and validity, before they may
  // count as neighbours.
  if (extra)
    for (KtNat32 k = 0; k < extra->count; ++k)
      if (extra->Contains(k, p) && ic::Valid(p, data, extra->items[k]))
        neighbours->AddSample(static_cast<KcIrradianceSample *>(extra->items[k]));
  if (neighbours->Count() < static_cast<KtInt32>(min_neighbours)) return false;
  KtFloat value[3], sum = 0;
  // The value is thrown away, so the second normal can stand in for the third; only the sum of
  // weights matters.
  return Interpolate(p, n2, n2, neighbours, value, &sum) == 0 && sum >= min_weight;
}

// The sample returned belongs to the caller until Augment accepts it. Null covers all failures;
// those from lack of memory have already been told.
KcIrradianceSample *KcIrradianceCache::Measure(ic::Context *ctx, const KtFloat *p, const KtFloat *n1,
                                               const KtFloat *n2, struct _KtPolygon *polygon) {
  // A sampler or a sample that cannot be made, or rays that ran out of memory, are
  // told: the point would take no light.
  KcHemisphereSampling *h = CreateHemisphere();
  if (!h) {
    ic::tell_no_memory(ctx);
    return nullptr;
  }
  // The seed comes from the point and normal alone, and both generators are started from it, so
  // the random sequence does not depend on which thread measures the point or in what order.
  const KtNat32 seed = ks_si_point_seed(p, n2);
  if (ctx && ctx->random) KiRandomGeneratorInitialise(static_cast<KtInt32>(seed), ctx->random);
  ks_si_random_start(seed);
  KcIrradianceSample *sample = nullptr;
  const KtStatus populated = h->Populate(ctx, p, n1, n2, polygon, pipeline_shader, ray_function);
  if (populated == 0) {
    sample = CreateIrradianceSample();
    if (!sample) ic::tell_no_memory(ctx);
    if (sample && sample->Populate(h) == 0) {
      sample->CalculateSize(max_error, min_radius, max_radius);
    } else {
      // Also reached when no sample could be made; deleting null does nothing.
      delete sample;
      sample = nullptr;
    }
  } else if (ic::short_of_memory(populated)) {
    ic::tell_no_memory(ctx);
  }
  // Each path that obtained a sampler comes through here, so it returns to the pool even when the
  // rays failed.
  FreeHemisphere(h);
  return sample;
}

KtInt32 KcIrradianceCache::SampleAndStore(ic::Context *ctx, const KtFloat *p, const KtFloat *n1, const KtFloat *n2,
                                          const KtFloat *n3, struct _KtPolygon *polygon, KtFloat *out) {
  out[0] = out[1] = out[2] = 0;
  // The store comes before the measurement, so no rays are spent on a sample with nowhere to go.
  // Creating it may also set the maximum error that sizes the sample.
  CreateStore();
  if (!store.load(std::memory_order_acquire)) return 0;
  KcIrradianceSample *sample = Measure(ctx, p, n1, n2, polygon);
  if (!sample) return 0;
  if (const KtStatus added = Augment(sample); added != 0) {
    if (ic::short_of_memory(added)) ic::tell_no_memory(ctx);
    // A refused sample was not taken over by the store, so it is still ours to delete.
    delete sample;
    return 0;
  }
  sample->CalculateIrradiance(p, n3, out);
  return 1;
}

/* ---- the store ---------------------------------------------------------------------------------------------------- */

KtStatus KcIrradianceCache::CreateStore() {
  // The common case takes no lock. Two threads may both get past this line, so the pointer is
  // tested again under the lock, and only the first creates a store.
  if (store.load(std::memory_order_acquire)) return 0;
  Guard g(lock);
  KtStatus s = 0;
  if (!store.load(std::memory_order_relaxed)) {
    // Zero means the scene had no extent when it was last measured, so it is measured again. The
    // new error is set without marking a change, because a store still to be created holds no
    // samples to re-size.
    if (infinity == 0) {
      s |= GrabBounds();
      infinity = scene_diagonal;
      max_error = infinity > 0.00001f ? max_radius / infinity : 0.1f;
    }
    KcSphereStore *made = KcSphereStore::Create();
    if (!made) s |= ic::kNoMemory;
    // The release pairs with the acquire loads elsewhere: a thread that sees the pointer also sees
    // the finished store.
    store.store(made, std::memory_order_release);
  }
  return s | g.status;
}

KtStatus KcIrradianceCache::Augment(KcIrradianceSample *sample) {
  if (!sample) return ic::kBadArg;
  if (!store.load(std::memory_order_acquire)) CreateStore();
  KcSphereStore *s = store.load(std::memory_order_acquire);
  if (!s) return ic::kNothing;
  // Sized again on the way in, because the maximum error may have changed since the sample was
  // measured. A non-zero answer leaves the sample with the caller.
  sample->CalculateSize(max_error, min_radius, max_radius);
  return s->AddSphere(sample);
}

KtStatus KcIrradianceCache::Reset() {
  Guard g(lock);
  // Queries load the pointer without the lock, so a reset must not run beside them. The next
  // measurement creates a new store.
  KcSphereStore::Destroy(store.exchange(nullptr, std::memory_order_acq_rel));
  filled_from_view.store(0, std::memory_order_relaxed);
  return KI_FAILED(g.status) ? KI_STATUS_FAIL : 0;
}

KtStatus KcIrradianceCache::UpdateStore() {
  KcSphereStore *s = store.load(std::memory_order_acquire);
  // Without a store the change mark stays set; with one, the samples are rebuilt only if a radius
  // or the error has really changed.
  if (!changed || !s) return 0;
  changed = 0;
  SphereList list;
  const KtStatus flattened = s->Flatten(&list);
  // The emptied store takes the re-sized samples (a new box from the bounds).
  for (KtNat32 k = 0; k < list.count; ++k) {
    auto *sample = static_cast<KcIrradianceSample *>(list.items[k]);
    sample->CalculateSize(max_error, min_radius, max_radius);
    // The list has been taken out of the store, so a sample the store refuses has no other owner.
    if (s->AddSphere(sample) != 0) delete sample;
  }
  list.Release();
  return flattened;
}

KtStatus KcIrradianceCache::ExportSamples(KtICExportFunc function, void *data) {
  KcSphereStore *s = store.load(std::memory_order_acquire);
  if (!s) return 0;
  SphereList list;
  // Flattening empties the store. While the function runs, the store holds only the samples
  // already put back, so a query made from inside it would miss the rest.
  const KtStatus flattened = s->Flatten(&list);
  // Every sample is handed out, whatever an earlier one answered; a store that could
  // not be flattened hands out none, and what left it goes back.
  KtStatus status = flattened;
  for (KtNat32 k = 0; k < list.count; ++k) {
    auto *sample = static_cast<KcIrradianceSample *>(list.items[k]);
    if (flattened == 0) status |= sample->Export(function, data);
    if (s->AddSphere(sample) != 0) delete sample;
  }
  list.Release();
  return status;
}

KtNat32 KcIrradianceCache::GetNumIrradianceSamples() {
  KcSphereStore *s = store.load(std::memory_order_acquire);
  return s ? s->Count() : 0;
}

/* ---- parameters --------------------------------------------------------------------------------------------------- */

void KcIrradianceCache::RecalculateMaxError() {
  // The error is the maximum radius relative to the scene: radius 5 in a scene of 10 gives 0.5. A
  // scene of almost no extent would blow up the quotient, so 0.1 stands in.
  const KtFloat a = infinity > 0.00001f ? max_radius / infinity : 0.1f;
  if (!ic::same(a, max_error)) {
    max_error = a;
    changed = 1;
  }
}

void KcIrradianceCache::SetMinRadius(KtFloat r) {
  // Negative and NaN radii both become 0, since neither is greater than 0.
  r = r > 0 ? r : 0;
  if (ic::same(r, min_radius)) return;
  min_radius = r;
  changed = 1;
}

void KcIrradianceCache::SetMaxRadius(KtFloat r) {
  r = r > 0 ? r : 0;
  if (ic::same(r, max_radius)) return;
  max_radius = r;
  // Must follow the assignment, because the error is computed from the new radius.
  RecalculateMaxError();
  changed = 1;
}

KtStatus KcIrradianceCache::SetInfinity(KtFloat d) {
  KtStatus kept = 0;
  // Zero asks for values derived from the scene: a diagonal of 100 gives a maximum radius of 50, a
  // minimum of 1 and an infinity of 100. If the bounds cannot be read, the radii stay as they are.
  if (d == 0) {
    KtFloat b[6] = {0, 0, 0, 0, 0, 0};
    kept = KiBoundsGet(b);
    if (!KI_FAILED(kept)) {
      const KtFloat dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
      const KtFloat D = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (D > 0.001f) {
        SetMaxRadius(0.5f * D);
        SetMinRadius(0.01f * D);
        d = D;
      } else {
        // A scene this small is treated as if its diagonal were 0.001, with the same proportions
        // of one half and one hundredth.
        SetMaxRadius(0.0005f);
        SetMinRadius(0.00001f);
        d = 0.001f;
      }
    }
  }
  if (!ic::same(d, infinity)) {
    infinity = d;
    RecalculateMaxError();
    // Samples are dropped rather than re-sized: infinity limits the length of the rays, so the old
    // ones were measured with another reach.
    return Reset();
  }
  return kept;
}

void KcIrradianceCache::SetNormalTolerance(KtFloat degrees) {
  // The negated test sends NaN here too. Angles from 90 up are held at 90, while 60 gives a cosine
  // of 0.5 below.
  if (!(degrees < 90)) {
    normal_tolerance = 90;
    cos_tolerance = static_cast<KtFloat>(std::cos(kRightAngle));
  } else {
    normal_tolerance = degrees;
    cos_tolerance = static_cast<KtFloat>(std::cos(degrees * 3.14159265358979323846 / 180.0));
  }
}

void KcIrradianceCache::SetMinWeight(KtFloat w) { min_weight = w > 0 ? w : 0; }

KtStatus KcIrradianceCache::SetCacheType(KtNat32 type) {
  if (type != KI_IC_CACHE_PLAIN && type != KI_IC_CACHE_BUMP) return 0;
  KtStatus s = 0;
  // Emptied before the type changes, because the type picks the class of new samples and a store
  // should hold only one kind. An unknown type is ignored and reported as success.
  if (type != cache_type) s = Reset();
  cache_type = type;
  return s;
}

KtStatus KcIrradianceCache::SetHandleTranslucency(KtNat32 flag) {
  handle_translucency = flag;
  if (pipeline_shader) {
    // If the old shader cannot be destroyed it stays in use, though the new flag is already
    // recorded.
    if (const KtStatus s = KiShaderDestroy(pipeline_shader); KI_FAILED(s)) return s;
    pipeline_shader = nullptr;
  }
  pipeline_shader = KiShaderCreate(kClassPipeline, flag ? "final gather translucency" : "final gather");
  return pipeline_shader ? 0 : ic::kNoMemory;
}

/* ---- samples and samplers ----------------------------------------------------------------------------------------- */

KcIrradianceSample *KcIrradianceCache::CreateIrradianceSample() {
  switch (cache_type) {
    case KI_IC_CACHE_PLAIN: return KcIrradianceSample::Create();
    case KI_IC_CACHE_BUMP: return ic::KcIrradianceBumpMapSample::Create();
    default: return nullptr;
  }
}

KcHemisphereSampling *KcIrradianceCache::CreateHemisphere() {
  const KtNat32 count = static_cast<KtNat32>(fg_samples > 0 ? fg_samples : 1);
  KcHemisphereSampling *h = nullptr;
  {
    Guard g(lock);
    // Only taking from the pool needs the lock; creating or refitting a sampler happens after the
    // guard's scope ends, so threads do not wait for each other's allocations.
    if (pool_count > 0) h = pool[--pool_count];
  }
  if (h) {
    // A pooled sampler may have been made for another sample count, so it is refitted. One that
    // cannot be is destroyed, not put back.
    if (KI_FAILED(h->SetSampleCount(count)) || !h->cells) {
      KcHemisphereSampling::Destroy(h);
      return nullptr;
    }
  } else {
    h = KcHemisphereSampling::Create(count);
    if (!h) return nullptr;
  }
  // Set at each hand-out, since infinity may have changed while the sampler lay in the pool.
  h->max_ray_length = infinity > 0 ? infinity : 0;
  return h;
}

void KcIrradianceCache::FreeHemisphere(KcHemisphereSampling *h) {
  if (!h) return;
  Guard g(lock);
  if (pool_count == pool_capacity) {
    // The pool doubles from 8 to 16 to 32. If it cannot grow, the sampler is destroyed instead of
    // leaking, and the measurement it served is unaffected.
    const KtNat32 grown = pool_capacity ? pool_capacity * 2 : 8;
    void *block = pool ? KiReallocate(pool, grown * sizeof(void *)) : KiAllocate(grown * sizeof(void *));
    if (!block) {
      KcHemisphereSampling::Destroy(h);
      return;
    }
    pool = static_cast<KcHemisphereSampling **>(block);
    pool_capacity = grown;
  }
  pool[pool_count++] = h;
}

void KcIrradianceCache::DestroyHemispheres() {
  Guard g(lock);
  // Reaches only samplers lying in the pool, so no measurement may still be holding one when the
  // cache is taken down.
  for (KtNat32 k = 0; k < pool_count; ++k) KcHemisphereSampling::Destroy(pool[k]);
  if (pool) KiDeallocate(pool);
  pool = nullptr;
  pool_count = pool_capacity = 0;
}

/* ---- the C interface ---------------------------------------------------------------------------------------------- */

KI_API KcIrradianceCache *KiIrradianceCacheCreate(KtNat32 type, KtICRayFunc ray) {
  // Stricter than the constructor, which would turn an unknown type into plain; here the caller
  // gets null.
  if (type != KI_IC_CACHE_PLAIN && type != KI_IC_CACHE_BUMP) return nullptr;
  void *block = KiAllocate(sizeof(KcIrradianceCache));
  if (!block) return nullptr;
  auto *cache = new (block) KcIrradianceCache(type, ray);
  if (cache->Initialise() != 0) {
    cache->~KcIrradianceCache();
    KiDeallocate(block);
    return nullptr;
  }
  return cache;
}

KI_API KtStatus KiIrradianceCacheDestroy(KcIrradianceCache *cache) {
  if (!cache) return ic::kCondBad;
  // Called ahead of the destructor to obtain its status, which a destructor cannot return.
  const KtStatus s = cache->Terminate();
  cache->~KcIrradianceCache();
  return s | KiDeallocate(cache);
}

KI_API KtStatus KsIrradianceCacheCreateStore(KcIrradianceCache *cache) {
  return cache ? cache->CreateStore() : ic::kBadArg;
}

KI_API KtNat32 KiIrradianceCacheGetNumIrradianceSamples(KcIrradianceCache *cache) {
  return cache ? cache->GetNumIrradianceSamples() : 0;
}

KI_API KtNat32 KiIrradianceCacheGetType(KcIrradianceCache *cache) { return cache ? cache->cache_type : 0; }

KI_API KtStatus KiIrradianceCacheExportSamples(KcIrradianceCache *cache, KtICExportFunc function, void *data) {
  if (!cache || !function) return ic::kBadArg;
  return cache->ExportSamples(function, data);
}

KI_API KtStatus KsIrradianceCacheGetIrradiance(KcIrradianceCache *cache, const KtPoint *p, const KtVector *n1,
                                               const KtVector *n2, const KtVector *n3, struct _KtPolygon *polygon,
                                               KtColour *irradiance, KtInt32 *new_sample) {
  // Cleared before the cache is tested, so the flag is defined on failure too.
  if (new_sample) *new_sample = 0;
  if (!cache) return ic::kBadArg;
  // The casts rely on points, vectors and colours each being laid out as three consecutive floats.
  return cache->GetIrradiance(ic::context(), reinterpret_cast<const KtFloat *>(p),
                              reinterpret_cast<const KtFloat *>(n1), reinterpret_cast<const KtFloat *>(n2),
                              reinterpret_cast<const KtFloat *>(n3), polygon, reinterpret_cast<KtFloat *>(irradiance),
                              new_sample);
}

KI_INNER KtStatus ks_ic_cache_reset(KcIrradianceCache *cache) { return cache ? cache->Reset() : ic::kBadArg; }
KI_INNER KtStatus ks_ic_cache_update_store(KcIrradianceCache *cache) {
  return cache ? cache->UpdateStore() : ic::kBadArg;
}
KI_INNER KtNat32 ks_ic_cache_get_type(KcIrradianceCache *cache) { return cache ? cache->cache_type : 0; }
// A missing cache counts as success here and for infinity, whereas reset and update answer with a
// bad argument.
KI_INNER KtStatus ks_ic_cache_set_type(KcIrradianceCache *cache, KtNat32 type) {
  return cache ? cache->SetCacheType(type) : 0;
}
KI_INNER void ks_ic_cache_set_normal_tolerance(KcIrradianceCache *cache, KtFloat degrees) {
  if (cache) cache->SetNormalTolerance(degrees);
}
KI_INNER void ks_ic_cache_set_min_radius(KcIrradianceCache *cache, KtFloat r) {
  if (cache) cache->SetMinRadius(r);
}
KI_INNER void ks_ic_cache_set_max_radius(KcIrradianceCache *cache, KtFloat r) {
  if (cache) cache->SetMaxRadius(r);
}
KI_INNER KtStatus ks_ic_cache_set_infinity(KcIrradianceCache *cache, KtFloat d) {
  return cache ? cache->SetInfinity(d) : 0;
}
KI_INNER void ks_ic_cache_set_num_i_samples(KcIrradianceCache *cache, KtNat32 n) {
  // At least one neighbour is required, so an empty list is never enough for interpolation. Sample
  // sizes do not depend on this number, so nothing is marked as changed.
  if (cache) cache->min_neighbours = n ? n : 1;
}
KI_INNER KtInt32 ks_ic_cache_get_num_fg_samples(KcIrradianceCache *cache) { return cache ? cache->fg_samples : 0; }
KI_INNER void ks_ic_cache_set_num_fg_samples(KcIrradianceCache *cache, KtInt32 n) {
  // Only 0 is raised to 1 here; a negative number is stored as it is, and CreateHemisphere then
  // takes it as 1.
  if (cache) cache->fg_samples = n ? n : 1;
}
KI_INNER KtBoolean ks_ic_cache_has_data(KcIrradianceCache *cache) {
  // Tells that a store exists, not that it holds samples: a store just created and still empty
  // already gives 1.
  return cache && cache->store.load(std::memory_order_acquire) ? 1 : 0;
}
KI_INNER void ks_ic_cache_set_min_weight(KcIrradianceCache *cache, KtFloat w) {
  if (cache) cache->SetMinWeight(w);
}
KI_INNER KtStatus ks_ic_cache_set_handle_translucency(KcIrradianceCache *cache, KtNat32 flag) {
  return cache ? cache->SetHandleTranslucency(flag) : KI_STATUS_KERNEL_DOWN;
}
