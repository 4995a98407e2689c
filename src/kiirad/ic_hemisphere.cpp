// Stratified hemisphere sampling: M polar by N azimuth cells of equal cosine-weighted
// solid angle, one jittered ray per cell, post-processed into the irradiance, the
// harmonic mean distance and the irradiance gradients; and the module's ray function.

#include <algorithm>
#include <cmath>
#include <new>

#include "ic_internal.h"
#include "kigeom.h"
#include "kimemman.h"
#include "kiraycor.h"
#include "kishader.h"

namespace ic {

namespace {

// Stands in for the step sizes while there are no cells.
constexpr KtDouble kNoStep = 1e20;
constexpr KtFloat kSqrtPi = 1.7724539f;
constexpr KtDouble kTwoPi = 6.283185307179586;
constexpr KtFloat kPi = 3.14159265f;
// Radius of the small ring of ray origins around the sample point; it is multiplied into both
// trigonometric tables.
constexpr KtFloat kOffset = 0.001f;
constexpr KtFloat kBelowDistance = 0.00001f;
// Floor for distances used as divisors. Its reciprocal is the 100000 added for very near cells in
// the harmonic sum.
constexpr KtFloat kNearDistance = 0.00001f;

inline KtFloat dot3(const KtFloat *a, const KtFloat *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The results go through temporaries, so out may be the same array as a or b.
inline void cross3(const KtFloat *a, const KtFloat *b, KtFloat *out) {
  const KtFloat x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
// Returns false and leaves out untouched for a zero, infinite or NaN length. Populate() uses this
// as its test for a usable normal.
inline bool normalise(const KtFloat *in, KtFloat *out) {
  const KtFloat l = std::sqrt(dot3(in, in));
  if (!(l > 0) || !std::isfinite(l)) return false;
  for (int k = 0; k < 3; ++k) out[k] = in[k] / l;
  return true;
}

KtFloat scene_diagonal() {
  KtFloat b[6] = {0, 0, 0, 0, 0, 0};
  KiBoundsGet(b);
  const KtFloat dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

// Returns either a complete object or null. If the cell grid cannot be set up, Destroy() takes
// back the block and whatever was allocated.
KcHemisphereSampling *KcHemisphereSampling::Create(KtNat32 count) {
  void *block = KiAllocate(sizeof(KcHemisphereSampling));
  if (!block) return nullptr;
  auto *h = new (block) KcHemisphereSampling;
  h->max_ray_length = scene_diagonal();
  if (KI_FAILED(h->SetSampleCount(count))) {
    Destroy(h);
    return nullptr;
  }
  return h;
}

// The arrays go first, while the members still hold their pointers, then the destructor, then the
// raw block, because the object was built with placement new.
void KcHemisphereSampling::Destroy(KcHemisphereSampling *h) {
  if (!h) return;
  h->Release();
  h->~KcHemisphereSampling();
  KiDeallocate(h);
}

// Leaves a valid empty state: null pointers make a second call harmless, and M = N = 0 makes loops
// over the cells run zero times. It does not touch requested, which SetSampleCount() zeroes
// itself.
void KcHemisphereSampling::Release() {
  if (cells) KiDeallocate(cells);
  if (cos_table) KiDeallocate(cos_table);
  if (sin_table) KiDeallocate(sin_table);
  cells = nullptr;
  cos_table = sin_table = nullptr;
  M = N = 0;
  inv_m = d_phi = kNoStep;
}

KtStatus KcHemisphereSampling::SetSampleCount(KtNat32 n) {
  // Cleared even when the count is unchanged and the grid is kept, so results cannot be read until
  // the next Populate().
  flags &= ~kPopulated;
  if (n == requested) return 0;
  // Zeroed before allocating, so that after a failure a retry with the same count does not take
  // the early return above.
  requested = 0;
  Release();
  if (n == 0) return 0;
  // Splits the count so that N is about pi times M. For 500, r is 22.36, giving N = 39 and M = 12,
  // hence 468 rays rather than 500. Each factor is at least 1, so a count of 1 gives a single
  // cell.
  const KtFloat r = std::sqrt(static_cast<KtFloat>(n));
  const KtNat32 azimuths = static_cast<KtNat32>(r * kSqrtPi), polars = static_cast<KtNat32>(r / kSqrtPi);
  const KtNat32 nn = azimuths > 1 ? azimuths : 1, mm = polars > 1 ? polars : 1;
  cos_table = static_cast<KtFloat *>(KiAllocate(nn * sizeof(KtFloat)));
  sin_table = static_cast<KtFloat *>(KiAllocate(nn * sizeof(KtFloat)));
  if (!cos_table || !sin_table) {
    Release();
    return kNoMemory;
  }
  const KtDouble step = kTwoPi / nn;
  for (KtNat32 i = 0; i < nn; ++i) {
    // Taken at the middle of each azimuth cell and already scaled by kOffset; these are offsets
    // for the origins, not plain cosines and sines.
    cos_table[i] = static_cast<KtFloat>(kOffset * std::cos((i + 0.5) * step));
    sin_table[i] = static_cast<KtFloat>(kOffset * std::sin((i + 0.5) * step));
  }
  cells = static_cast<KtHemisphereCell *>(KiAllocate(mm * nn * sizeof(KtHemisphereCell)));
  if (!cells) {
    Release();
    return kNothing;
  }
  M = mm;
  N = nn;
  inv_m = 1.0 / mm;
  d_phi = step;
  requested = n;
  for (KtNat32 k = 0; k < M * N; ++k) cells[k] = KtHemisphereCell{{0, 0, 0}, 0, 0};
  return 0;
}

void KcHemisphereSampling::GetSamplingResolution(KtNat32 *m, KtNat32 *n, KtNat32 *count) const {
  if (m) *m = M;
  if (n) *n = N;
  if (count) *count = requested;
}

// Stores the vector as given, without normalising it, and GetNormal() returns that same vector;
// the unit version is W. Null is ignored.
void KcHemisphereSampling::SetNormal(const KtFloat *n) {
  if (n)
    for (int k = 0; k < 3; ++k) given_normal[k] = n[k];
}
void KcHemisphereSampling::GetNormal(KtFloat *n) const {
  if (n)
    for (int k = 0; k < 3; ++k) n[k] = given_normal[k];
}
void KcHemisphereSampling::SetPosition(const KtFloat *p) {
  if (p)
    for (int k = 0; k < 3; ++k) centre[k] = p[k];
}
void KcHemisphereSampling::GetPosition(KtFloat *p) const {
  if (p)
    for (int k = 0; k < 3; ++k) p[k] = centre[k];
}

// Builds the local frame: W along the normal, U and V across it. The normal must have a direction,
// since a failed normalise would leave the old W in place; Populate() checks this first.
void KcHemisphereSampling::GenerateCoordinateSet(const KtFloat *n) {
  SetNormal(n);
  normalise(n, W);
  const KtFloat ax = std::fabs(W[0]), ay = std::fabs(W[1]), az = std::fabs(W[2]);
  KtFloat e[3] = {0, 0, 0};
  // Picks the axis on which W has its smallest component, so the cross product cannot vanish. For
  // W = (0, 0, 1) the y axis is chosen, giving V = (-1, 0, 0) and U = (0, -1, 0).
  if (ax < ay && ax < az)
    e[0] = 1;
  else if (ay <= ax && ay < az)
    e[1] = 1;
  else
    e[2] = 1;
  KtFloat v[3];
  cross3(W, e, v);
  normalise(v, V);
  cross3(W, V, U);
}

// Cells of one azimuth i lie together, M apart from the next: with M = 12, i = 2 and j = 3 give
// 27. The PostProcess() overloads write out the same formula, so a change of layout must reach
// them too.
KtInt32 KcHemisphereSampling::GetIndex(KtInt32 i, KtInt32 j) const {
  if (i < 0 || j < 0 || i >= static_cast<KtInt32>(N) || j >= static_cast<KtInt32>(M)) return -1;
  return j + i * static_cast<KtInt32>(M);
}

KtStatus KcHemisphereSampling::Populate(Context *ctx, const KtFloat *p, const KtFloat *ng, const KtFloat *nf,
                                        struct _KtPolygon *polygon, struct _KtShader *shader, KtICRayFunc ray) {
  // Dropped before any check, so every early return leaves the object unpopulated and
  // PostProcess() refuses it.
  flags &= ~(kPopulated | kLit);
  if (!p || !ng || !nf || !polygon || !ray) return kCondBad;
  KtFloat unit[3];
  // Without a direction there is no hemisphere to sample.
  if (!normalise(nf, unit) || !normalise(ng, unit)) return kCondBad;
  // The frame follows nf, while ng only decides below which directions lie under the surface.
  GenerateCoordinateSet(nf);
  SetPosition(p);
  if (!cells) return kCondMissing;
  // Without a generator each ray goes through the centre of its cell, which makes the result
  // repeatable.
  KtRandomGenerator random = ctx ? ctx->random : nullptr;
  for (KtNat32 i = 0; i < N; ++i) {
    // The origin is moved 0.001 within the tangent plane, away from the azimuth the ray heads for;
    // it depends on i alone.
    const KtFloat origin[3] = {p[0] - cos_table[i] * U[0] - sin_table[i] * V[0],
                               p[1] - cos_table[i] * U[1] - sin_table[i] * V[1],
                               p[2] - cos_table[i] * U[2] - sin_table[i] * V[2]};
    for (KtNat32 j = 0; j < M; ++j) {
      const KtInt32 index = GetIndex(static_cast<KtInt32>(i), static_cast<KtInt32>(j));
      if (index < 0) return kNothing;
      KtHemisphereCell &cell = cells[index];
      const KtDouble x1 = random ? KiRandomGeneratorDouble(random) : 0.5;
      const KtDouble x2 = random ? KiRandomGeneratorDouble(random) : 0.5;
      // Taking z as the root of an evenly spread s makes ray density follow the cosine, so cells
      // need no weight of their own later. With M = 12 and centred samples, j = 0 gives z = 0.204,
      // near the horizon, and j = 11 gives 0.979, near the normal.
      const KtDouble s = (j + x1) * inv_m;
      const KtDouble rho = std::sqrt(1 - s), phi = (i + x2) * d_phi, z = std::sqrt(s);
      const KtDouble c = rho * std::cos(phi), sn = rho * std::sin(phi);
      const KtVector d{static_cast<KtFloat>(c * U[0] + sn * V[0] + z * W[0]),
                       static_cast<KtFloat>(c * U[1] + sn * V[1] + z * W[1]),
                       static_cast<KtFloat>(c * U[2] + sn * V[2] + z * W[2])};
      // A direction above the nf plane can still point under the surface described by ng. Such a
      // cell is not traced, and being invalid it stays out of the sums.
      if (d.x * ng[0] + d.y * ng[1] + d.z * ng[2] > 0) {
        cell.valid = 1;
        KtFloat distance = 0;
        KtColour radiance{0, 0, 0};
        const KtPoint o{origin[0], origin[1], origin[2]};
        // One failing ray abandons the whole set. The cells written so far remain, but the
        // populated flag stays off.
        if (const KtStatus st = ray(&o, &d, max_ray_length, polygon, this, shader, 16, &distance, &radiance)) {
          flags &= ~kPopulated;
          return st;
        }
        cell.radiance[0] = radiance.r;
        cell.radiance[1] = radiance.g;
        cell.radiance[2] = radiance.b;
        // Remembers that at least one cell received light; without it the gradient overloads
        // return zeros early.
        if (radiance.r > 0 || radiance.g > 0 || radiance.b > 0) flags |= kLit;
        cell.distance = distance < max_ray_length ? distance : max_ray_length;
      } else {
        cell.valid = 0;
        cell.distance = kBelowDistance;
        cell.radiance[0] = cell.radiance[1] = cell.radiance[2] = 0;
      }
    }
  }
  flags |= kPopulated;
  return 0;
}

// Averages over valid cells only. Equal radiance of 1 in all of them gives an irradiance of pi.
// With no valid cell the irradiance is 0 and the distance HUGE_VALF.
KtStatus KcHemisphereSampling::PostProcess(KtFloat *irradiance, KtFloat *rh) const {
  if (!cells || !(flags & kPopulated)) return kBadArg;
  KtNat32 count = 0;
  KtDouble inverse = 0, sum[3] = {0, 0, 0};
  for (KtNat32 k = 0; k < M * N; ++k) {
    const KtHemisphereCell &c = cells[k];
    if (c.valid != 1) continue;
    ++count;
    inverse += c.distance > kNearDistance ? 1.0 / c.distance : 100000.0;
    if (flags & kLit)
      for (int q = 0; q < 3; ++q) sum[q] += c.radiance[q];
  }
  // Avoids dividing by zero when every cell is invalid.
  const KtDouble n = count ? count : 1;
  if (irradiance)
    for (int q = 0; q < 3; ++q) irradiance[q] = static_cast<KtFloat>(sum[q] * kPi / n);
  // The harmonic mean favours near surfaces: distances 1 and 3 give 2 / (1 + 1/3) = 1.5, not 2.
  if (rh) *rh = inverse > 0 ? static_cast<KtFloat>(n / inverse) : HUGE_VALF;
  return 0;
}

// Adds one gradient vector per colour channel in g, on top of the two-output overload, which does
// the averaging.
KtStatus KcHemisphereSampling::PostProcess(KtFloat *irradiance, KtFloat *rh, KtFloat (*g)[3]) const {
  if (!cells || !g || !(flags & kPopulated)) return kBadArg;
  if (const KtStatus s = PostProcess(irradiance, rh)) return s;
  for (int c = 0; c < 3; ++c) g[c][0] = g[c][1] = g[c][2] = 0;
  if (!(flags & kLit)) {
    if (irradiance) irradiance[0] = irradiance[1] = irradiance[2] = 0;
    return 0;
  }
  KtDouble sum[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (KtNat32 i = 0; i < N; ++i) {
    const KtDouble phi = (i + 0.5) * d_phi;
    // The unit vector across the azimuth phi, a quarter turn on from it within the tangent plane.
    const KtDouble v[3] = {-std::sin(phi) * U[0] + std::cos(phi) * V[0], -std::sin(phi) * U[1] + std::cos(phi) * V[1],
                           -std::sin(phi) * U[2] + std::cos(phi) * V[2]};
    KtDouble s[3] = {0, 0, 0};
    for (KtNat32 j = 0; j < M; ++j) {
      const KtHemisphereCell &cell = cells[j + i * M];
      if (cell.valid != 1) continue;
      const KtDouble t = std::sqrt((j + 0.5) / (M - j - 0.5));
      for (int c = 0; c < 3; ++c) s[c] -= t * cell.radiance[c];
    }
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) sum[c][k] += v[k] * s[c];
  }
  // Divides by all M * N cells, including the invalid ones skipped above, unlike the irradiance,
  // which divides by the valid count.
  const KtDouble scale = kPi / (static_cast<KtDouble>(M) * N);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) g[c][k] = static_cast<KtFloat>(scale * sum[c][k]);
  return 0;
}

// Fills g through the previous overload, then builds t from radiance differences between
// neighbouring cells, each divided by a distance so that near surfaces count for more.
KtStatus KcHemisphereSampling::PostProcess(KtFloat *irradiance, KtFloat *rh, KtFloat (*t)[3], KtFloat (*g)[3]) const {
  if (!cells || !t || !g || !(flags & kPopulated)) return kBadArg;
  if (const KtStatus s = PostProcess(irradiance, rh, g)) return s;
  for (int c = 0; c < 3; ++c) t[c][0] = t[c][1] = t[c][2] = 0;
  if (!(flags & kLit)) return 0;
  // Floors the distance, since it ends up as a divisor below.
  auto R = [&](KtNat32 i, KtNat32 j) {
    const KtFloat d = cells[j + i * M].distance;
    return d > kNearDistance ? d : kNearDistance;
  };
  auto valid = [&](KtNat32 i, KtNat32 j) { return cells[j + i * M].valid == 1; };
  auto L = [&](KtNat32 i, KtNat32 j, int c) { return cells[j + i * M].radiance[c]; };
  for (KtNat32 i = 0; i < N; ++i) {
    // phi is the middle of the azimuth cell; psi is its lower edge turned by a quarter, so w runs
    // across the border shared with the previous azimuth.
    const KtDouble phi = (i + 0.5) * d_phi, psi = i * d_phi + kPi / 2;
    KtDouble u[3], w[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = std::cos(phi) * U[k] + std::sin(phi) * V[k];
      w[k] = std::cos(psi) * U[k] + std::sin(psi) * V[k];
    }
    // The azimuths form a ring, so cell 0 borders cell N - 1. With N = 1 the neighbour is the cell
    // itself and B stays zero.
    const KtNat32 before = i == 0 ? N - 1 : i - 1;
    KtDouble A[3] = {0, 0, 0}, B[3] = {0, 0, 0};
    for (KtNat32 j = 0; j < M; ++j) {
      // A difference needs light on both sides, so a cell with an invalid neighbour contributes to
      // neither sum. The j > 0 test also keeps j - 1 from wrapping around.
      if (!valid(i, j) || (j > 0 && !valid(i, j - 1)) || !valid(before, j)) continue;
      const KtDouble sj = std::sqrt(static_cast<KtDouble>(j) / M), sj1 = std::sqrt(static_cast<KtDouble>(j + 1) / M);
      const KtDouble c2 = static_cast<KtDouble>(M - j) / M;
      for (int c = 0; c < 3; ++c) {
        // The row j = 0 has no lower neighbour. The smaller of the two distances is used because
        // the nearer surface makes the edge between the cells shift fastest as the point moves.
        if (j > 0) A[c] += sj * c2 / std::min(R(i, j), R(i, j - 1)) * (L(i, j, c) - L(i, j - 1, c));
        B[c] += (sj1 - sj) / std::min(R(i, j), R(before, j)) * (L(i, j, c) - L(before, j, c));
      }
    }
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) t[c][k] += static_cast<KtFloat>(u[k] * d_phi * A[c] + w[k] * B[c]);
  }
  return 0;
}

}  // namespace ic

// Traces one ray and reports radiance and distance. max_distance does not shorten the trace; it is
// only the distance reported for a miss, and Populate() clamps longer hits itself.
KI_INNER KtStatus ks_ic_one_bounce_func(const KtPoint *p, const KtVector *d, KtFloat max_distance,
                                      struct _KtPolygon *exclude, void *, struct _KtShader *shader, KtNat32 flags,
                                      KtFloat *distance, KtColour *radiance) {
  if (!p || !d || !distance || !radiance) return ic::kBadArg;
  *radiance = KtColour{0, 0, 0};
  *distance = 0;
  // Every way out of the loop is a break, so the matching pop below is reached on failure too.
  KiShaderPushEnvironment();
  KtColour colour{0, 0, 0};
  KtFloat length = 0;
  KtStatus s = 0;
  KtDouble t = 0;
  for (;;) {
    const KtPoint o{static_cast<KtFloat>(p->x + t * d->x), static_cast<KtFloat>(p->y + t * d->y),
                    static_cast<KtFloat>(p->z + t * d->z)};
    if (!KiRayTraceVisibility(&o, d, 0.0, 1e20, exclude)) {
      s = KsShadingSampleExtendedLightRadiance(d, flags, 1, &colour);
      // This factor of pi cancels the division at the end, so a miss returns the radiance as
      // sampled, while shaded hits are divided by pi.
      colour.r *= ic::kPi;
      colour.g *= ic::kPi;
      colour.b *= ic::kPi;
      length = max_distance;
      break;
    }
    const KtDouble hit = KiRayTraceIntersectDistance();
    // A first hit at 0 moves the origin on by 0.0001 and traces again, until the hit lies at least
    // that far ahead.
    if (hit < 0.0001) {
      // A hit on the surface the ray leaves (or touching it): step over it.
      t += 0.0001;
      continue;
    }
    // Measured from p, not from the shifted origin: a hit at 1.5 after two steps gives 1.5002.
    length = static_cast<KtFloat>(hit + t);
    s = KsRayShadePipeline(p, d, shader, &colour);
    break;
  }
  KiShaderPopEnvironment();
  // On failure both outputs keep the zeros set at the start.
  if (s) return s;
  constexpr KtFloat kInvPi = 0.31830987f;
  *radiance = KtColour{colour.r * kInvPi, colour.g * kInvPi, colour.b * kInvPi};
  *distance = length;
  return 0;
}
