// Irradiance samples (plain and with rotational
// gradients for bump-mapped normals) and the per-thread neighbour lists.

#include <cmath>
#include <new>

#include "ic_internal.h"
#include "kimemman.h"

namespace ic {

namespace {
// Turns finished hemisphere measurements into reusable irradiance samples, decides how far and how
// strongly each one counts elsewhere, and collects the samples found for a lookup. Populate fills
// a sample through Take, and CalculateSize then derives its reach from the stored harmonic
// distance, so it must run after Populate and before CalculateWeight. Valid has the shape of the
// filter the sphere store calls during a lookup, which appends accepted samples to a KcNeighbours.
// The bump-map variant adds one gradient per colour channel, so that its irradiance can follow a
// tilted normal.
inline KtFloat dot3(const KtFloat *a, const KtFloat *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
constexpr KtFloat kFloorWeight = 0.0001f;
}  // namespace

/* ---- plain samples ------------------------------------------------------------------------------------------------ */

KcIrradianceSample *KcIrradianceSample::Create() {
  KtFreeList list = free_list(KI_FREELIST_IC_SAMPLE);
  void *item = list ? KiFreeListAllocate(list) : nullptr;
  return item ? new (item) KcIrradianceSample : nullptr;
}

void KcIrradianceSample::operator delete(void *item) {
  if (KtFreeList list = free_list(KI_FREELIST_IC_SAMPLE)) KiFreeListDeallocate(list, item);
}

// The upper limit is applied last, so it wins when rmax is below rmin, and an rmax of zero or less
// means no limit. With a = 0.5, a harmonic distance of 10, rmin = 1 and rmax = 3, raw_radius stays
// 5 while radius becomes 3.
void KcIrradianceSample::CalculateSize(KtFloat a, KtFloat rmin, KtFloat rmax) {
  raw_radius = a * harmonic_distance;
  radius = rmin > raw_radius ? rmin : raw_radius;
  if (rmax > 0 && radius > rmax) radius = rmax;
  // CalculateWeight divides by this, so it must stay above zero even when rmin is 0.
  front_tolerance = static_cast<double>(rmin) > 0.001 ? rmin : 0.001f;
}

// Rejects a sample when the point lies front_tolerance or more behind its surface, or when the
// normals differ too much. The data is a float array: the first three are the normal to compare,
// the sixst is the cosine that must be exceeded.
KtInt32 Valid(const KtFloat *p, const void *data, const KcSphereObject *sphere) {
  if (!p || !data || !sphere) return 0;
  const auto *s = static_cast<const KcIrradianceSample *>(sphere);
  const auto *d = static_cast<const KtFloat *>(data);
  const KtFloat back[3] = {s->position[0] - p[0], s->position[1] - p[1], s->position[2] - p[2]};
  return dot3(back, s->normal) < s->front_tolerance && dot3(s->normal, d) > d[5] ? 1 : 0;
}

// Multiplies three falloffs: distance, depth behind the sample's plane, and normal agreement above
// the cutoff c. With e = 0.5, a point in front of the plane, k = 0.9 and c = 0.8, the weight is
// 0.75 * 1 * 0.5 = 0.375. Beyond the radius the distance term turns negative and the floor weight
// is returned instead.
KtFloat KcIrradianceSample::CalculateWeight(const KtFloat *p, const KtFloat *n, KtFloat, KtFloat c,
                                            KtInt32 *exact) const {
  if (exact) *exact = 0;
  const KtFloat d[3] = {p[0] - position[0], p[1] - position[1], p[2] - position[2]};
  const KtFloat length = std::sqrt(dot3(d, d));
  KtFloat e;
  if (radius > 0) {
    e = length / radius;
  } else {
    // A sample without extent counts at its own point only.
    if (length > 0) return 0;
    e = 0;
  }
  const KtFloat t = dot3(d, normal) / front_tolerance;
  const KtFloat h = t > 0 ? 0.0f : (t > -1 ? t * t : 1.0f);
  const KtFloat k = dot3(normal, n);
  const KtFloat s = 1 - e * e;
  KtFloat w = 0;
  // Taking k >= 1 separately avoids dividing by zero when c is 1.
  if (k > c) w = k >= 1 ? (1 - h) * s : (1 - h) * ((k - c) / (1 - c)) * s;
  return w > kFloorWeight ? w : kFloorWeight;
}

// Returns the inverse of an error estimate: distance over harmonic distance, plus the root of one
// minus the normals' cosine. Distance 1, harmonic distance 4 and cosine 0.75 give 1 / (0.25 +
// 0.5), about 1.33. Only n is normalised here, since SetNormal has already done so for the stored
// normal.
KtFloat KcIrradianceSample::WardWeight(const KtFloat *p, const KtFloat *n, KtInt32 *exact) const {
  if (exact) *exact = 0;
  if (!p || !n) return 0;
  const KtFloat d[3] = {p[0] - position[0], p[1] - position[1], p[2] - position[2]};
  const KtFloat nl = std::sqrt(dot3(n, n));
  const KtFloat q = 1 - dot3(normal, n) / nl;
  // Rounding can push the cosine slightly above 1, and the test on q keeps that out of the square
  // root.
  const KtFloat eps = std::sqrt(dot3(d, d)) / harmonic_distance + (q > 0 ? std::sqrt(q) : 0.0f);
  // NaN fails the comparison, so it is tested for by itself; otherwise it would be reported as an
  // exact match.
  if (eps >= 0.0000001f || std::isnan(eps)) return 1 / eps;
  if (exact) *exact = 1;
  return 10000000.0f;
}

KtStatus KcIrradianceSample::Take(const KcHemisphereSampling *h, KtStatus post, const KtFloat *e, KtFloat rh) {
  // Must come first: after a failed PostProcess the caller's irradiance array may never have been
  // written.
  if (post) return post;
  // A hemisphere that saw nothing above its surface measured nothing.
  if (!std::isfinite(rh)) return kNothing;
  h->GetPosition(position);
  KtFloat n[3];
  h->GetNormal(n);
  SetNormal(n);
  SetIrradiance(e);
  harmonic_distance = rh;
  return 0;
}

KtStatus KcIrradianceSample::Populate(KcHemisphereSampling *h) {
  if (!h) return kBadArg;
  KtFloat e[3], rh = 0;
  const KtStatus s = h->PostProcess(e, &rh);
  return Take(h, s, e, rh);
}

KtStatus KcIrradianceSample::Export(KtICExportFunc function, void *data) const {
  if (!function) return kBadArg;
  return function(data, position, normal, harmonic_distance, irradiance, nullptr);
}

void KcIrradianceSample::CalculateIrradiance(const KtFloat *, const KtFloat *, KtFloat *out) const {
  if (out) GetIrradiance(out);
}

void KcIrradianceSample::SetIrradiance(const KtFloat *rgb) {
  if (rgb)
    for (int k = 0; k < 3; ++k) irradiance[k] = rgb[k];
}
void KcIrradianceSample::GetIrradiance(KtFloat *rgb) const {
  if (rgb)
    for (int k = 0; k < 3; ++k) rgb[k] = irradiance[k];
}
void KcIrradianceSample::SetNormal(const KtFloat *n) {
  if (!n) return;
  // A zero-length normal is stored as zeros rather than divided by zero.
  const KtFloat l = std::sqrt(dot3(n, n));
  for (int k = 0; k < 3; ++k) normal[k] = l > 0 ? n[k] / l : 0.0f;
}
void KcIrradianceSample::GetNormal(KtFloat *n) const {
  if (n)
    for (int k = 0; k < 3; ++k) n[k] = normal[k];
}
void KcIrradianceSample::SetHarmonicMeanDistance(const KtFloat *d) {
  if (d) harmonic_distance = *d;
}
void KcIrradianceSample::GetHarmonicMeanDistance(KtFloat *d) const {
  if (d) *d = harmonic_distance;
}

/* ---- bump-map samples --------------------------------------------------------------------------------------------- */

KcIrradianceBumpMapSample *KcIrradianceBumpMapSample::Create() {
  KtFreeList list = free_list(KI_FREELIST_IC_BUMP_SAMPLE);
  void *item = list ? KiFreeListAllocate(list) : nullptr;
  return item ? new (item) KcIrradianceBumpMapSample : nullptr;
}

void KcIrradianceBumpMapSample::operator delete(void *item) {
  if (KtFreeList list = free_list(KI_FREELIST_IC_BUMP_SAMPLE)) KiFreeListDeallocate(list, item);
}

KtStatus KcIrradianceBumpMapSample::Populate(KcHemisphereSampling *h) {
  if (!h) return kBadArg;
  KtFloat e[3], rh = 0, g[3][3];
  const KtStatus s = h->PostProcess(e, &rh, g);
  // Gradients are copied only once Take has accepted the measurement, so a rejected one leaves the
  // sample unchanged.
  if (const KtStatus t = Take(h, s, e, rh)) return t;
  for (int c = 0; c < 3; ++c) SetRotationalGradient(c, g[c]);
  return 0;
}

KtStatus KcIrradianceBumpMapSample::Export(KtICExportFunc function, void *data) const {
  if (!function) return kBadArg;
  // Passes the nine gradient floats channel by channel, where the plain sample passes null.
  return function(data, position, normal, harmonic_distance, irradiance, &gradients[0][0]);
}

// Extrapolates linearly from the stored normal, using the cross product of n and that normal. For
// a stored normal (0,0,1) and n = (0.6,0,0.8), v is (0,-0.6,0), so a gradient of (0,0.5,0) adds
// 0.3. Equal normals give v = 0 and the stored irradiance unchanged.
void KcIrradianceBumpMapSample::CalculateIrradiance(const KtFloat *, const KtFloat *n, KtFloat *out) const {
  if (!out) return;
  if (!n) {
    GetIrradiance(out);
    return;
  }
  const KtFloat v[3] = {n[1] * normal[2] - n[2] * normal[1], n[2] * normal[0] - n[0] * normal[2],
                        n[0] * normal[1] - n[1] * normal[0]};
  for (int c = 0; c < 3; ++c) {
    const KtFloat e = irradiance[c] - dot3(v, gradients[c]);
    // A large tilt can extrapolate below zero, which is cut to black.
    out[c] = e > 0 ? e : 0.0f;
  }
}

void KcIrradianceBumpMapSample::SetRotationalGradient(KtInt32 channel, const KtFloat *v) {
  if (channel < 0 || channel > 2 || !v) return;
  for (int k = 0; k < 3; ++k) gradients[channel][k] = v[k];
}
void KcIrradianceBumpMapSample::GetRotationalGradient(KtInt32 channel, KtFloat *v) const {
  if (channel < 0 || channel > 2 || !v) return;
  for (int k = 0; k < 3; ++k) v[k] = gradients[channel][k];
}

/* ---- neighbour lists ---------------------------------------------------------------------------------------------- */

KcNeighbours *KcNeighbours::Create() {
  void *block = KiAllocate(sizeof(KcNeighbours));
  return block ? new (block) KcNeighbours : nullptr;
}

// Frees the pointer array but not the samples, which the list does not own.
void KcNeighbours::Destroy(KcNeighbours *list) {
  if (!list) return;
  if (list->array) KiDeallocate(list->array);
  list->~KcNeighbours();
  KiDeallocate(list);
}

KtStatus KcNeighbours::Initialise(KtInt32 n) {
  if (array) KiDeallocate(array);
  array = n > 0 ? static_cast<KcIrradianceSample **>(KiAllocate(static_cast<KtNat32>(n) * sizeof(void *))) : nullptr;
  // Both are indices, of the last stored sample and the last one handed out; -1 means none yet.
  last = -1;
  cursor = -1;
  if (!array) {
    capacity = 0;
    return kNoMemory;
  }
  capacity = n;
  return 0;
}

KtStatus KcNeighbours::DynamicArrayRealloc(KtInt32 extra) {
  const KtInt32 size = capacity + extra;
  void *grown = array ? KiReallocate(array, static_cast<KtNat32>(size) * sizeof(void *)) : nullptr;
  if (!grown) {
    // On failure the whole list is dropped, not just the new entry, and the next AddSample starts
    // again with a fresh array.
    if (array) KiDeallocate(array);
    array = nullptr;
    capacity = 0;
    last = -1;
    cursor = -1;
    return KI_STATUS_WARNING | KI_STATUS_FAIL;
  }
  array = static_cast<KcIrradianceSample **>(grown);
  capacity = size;
  return 0;
}

KtStatus KcNeighbours::AddSample(KcIrradianceSample *sample) {
  if (!array) {
    if (const KtStatus s = Initialise(32)) return s;
    array[0] = sample;
    last = 0;
    return 0;
  }
  ++last;
  // The 33rd sample arrives with last = 32 and grows the array from 32 to 40 slots.
  if (last >= capacity)
    if (const KtStatus s = DynamicArrayRealloc(8)) return s;
  array[last] = sample;
  return 0;
}

// The cursor moves before the read and is not rewound at the end, so a sample added after a null
// return is still delivered by the next call.
KcIrradianceSample *KcNeighbours::NextSample() {
  if (!array || cursor >= last) return nullptr;
  return array[++cursor];
}

}  // namespace ic
