// Noise and turbulence: the tables of the three methods (classic lattice, Perlin
// gradient, sparse convolution), built once at start-up from the system's random
// generator with fixed seeds, the noise functions of each method, turbulence, and the
// dispatchers that call the calling thread's slots.
//
// The tables are shared by every thread and never written after start-up; a call reads
// them through the module's pointers, allocates nothing and takes no lock. They are
// built on the thread that starts the module, before any other thread draws from the
// system's generator.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ki_noise.h"
#include "ki_numeric.h"
#include "kimemman.h"
#include "patterns/si_noise.h"
#include "si_internal.h"

namespace {

constexpr KtStatus kNoMemory = 0x20000006u;

// The shared tables: written by ks_si_init_noise before any thread shades, cleared by
// ks_si_term_noise after the last one has finished.
SiNoiseTables g_tables{};

inline const SiNoiseTables &tables() { return g_tables; }

// The lattice cell of a floored coordinate reduced modulo `period` (a power of two):
// in range by its low bits, elsewhere in double, so that huge or infinite coordinates
// never reach an out-of-range conversion; not-a-number counts as cell 0.
inline std::uint32_t wrap(KtDouble floored, std::uint32_t period) {
  // Going through a signed 64-bit integer keeps negative cells periodic: -1 becomes 0xFFFFFFFF,
  // and its low eight bits give 255 for a period of 256. The mask equals a modulo only while the
  // period is a power of two.
  if (floored > -2147483648.0 && floored < 2147483648.0)
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(floored)) & (period - 1u);
  const auto p = static_cast<KtDouble>(period);
  // Beyond 32 bits the remainder is taken in double: for 2147483653 and a period of 256, the
  // quotient floors to 8388608 and m is 5.
  const KtDouble m = floored - p * std::floor(floored / p);
  // An infinite input makes m not-a-number, which fails both comparisons and so ends as cell 0.
  // The test also catches a remainder that rounding has pushed to p.
  return m >= 0.0 && m < p ? static_cast<std::uint32_t>(m) : 0u;
}

/* ---- Perlin -------------------------------------------------------------------------------- */

inline KtFloat ease(KtFloat t) { return t * t * (3.0f - 2.0f * t); }
inline KtFloat lerp(KtFloat a, KtFloat b, KtFloat s) { return a + s * (b - a); }

// Hashes the eight corners of the cell through the permutation, takes the dot product of each
// corner's gradient with the offset from that corner, and blends the eight results along x, then
// y, then z.
inline KtFloat perlin(KtFloat x, KtFloat y, KtFloat z) {
  const SiNoiseTables &T = tables();
  const KtDouble flx = std::floor(static_cast<KtDouble>(x)), fly = std::floor(static_cast<KtDouble>(y)),
                 flz = std::floor(static_cast<KtDouble>(z));
  // The subtraction runs in double, but the cast can still round up to 1, as for x = -1e-10. That
  // does no harm: ease(1) is 1, so the blend lands on the far corner, where the offset is 0.
  const auto fx = static_cast<KtFloat>(x - flx), fy = static_cast<KtFloat>(y - fly),
             fz = static_cast<KtFloat>(z - flz);
  const std::uint32_t X = wrap(flx, 256u), Y = wrap(fly, 256u), Z = wrap(flz, 256u);
  const KtNat8 *P = T.perlin_perm;
  // The hash is nested with z innermost: the entry for Z shifts Y, and that entry shifts X. Each
  // sum is masked again because a cell plus a byte can exceed 255. Sharing the z and y steps
  // between corners saves repeated look-ups.
  const std::uint32_t pz0 = P[Z], pz1 = P[(Z + 1) & 255u];
  const std::uint32_t y0z0 = P[(Y + pz0) & 255u], y1z0 = P[(Y + 1 + pz0) & 255u];
  const std::uint32_t y0z1 = P[(Y + pz1) & 255u], y1z1 = P[(Y + 1 + pz1) & 255u];
  // `yz` is the hash of the corner's y and z, and `i` picks the near or far corner in x. The
  // offsets u, v and w must be measured from that same corner, so i = 1 goes with gx.
  auto d = [&](std::uint32_t yz, std::uint32_t i, KtFloat u, KtFloat v, KtFloat w) {
    const KtFloat *g = T.perlin_grad[P[(X + i + yz) & 255u]];
    return g[0] * u + g[1] * v + g[2] * w;
  };
  const KtFloat gx = fx - 1.0f, gy = fy - 1.0f, gz = fz - 1.0f;
  const KtFloat sx = ease(fx), sy = ease(fy), sz = ease(fz);
  const KtFloat a0 = lerp(d(y0z0, 0, fx, fy, fz), d(y0z0, 1, gx, fy, fz), sx);
  const KtFloat b0 = lerp(d(y1z0, 0, fx, gy, fz), d(y1z0, 1, gx, gy, fz), sx);
  const KtFloat a1 = lerp(d(y0z1, 0, fx, fy, gz), d(y0z1, 1, gx, fy, gz), sx);
  const KtFloat b1 = lerp(d(y1z1, 0, fx, gy, gz), d(y1z1, 1, gx, gy, gz), sx);
  const KtFloat n = lerp(lerp(a0, b0, sy), lerp(a1, b1, sy), sz);
  // Shifts and scales the signed blend. At integer coordinates all near offsets and all blend
  // weights are 0, so n is 0 and the result is about 0.51, whatever the gradients are.
  return (n + 0.6f) * 0.85f;
}

/* ---- classic lattice noise ------------------------------------------------------------------ */

// The cubic wavelet weight: 2|t|^3 - 3t^2 + 1 inside (-1, 1), 0 outside.
inline KtFloat wavelet(KtFloat t) {
  // Evaluated in Horner form: for t = 0.5 it gives (1 - 3) * 0.25 + 1 = 0.5. The weight is 1 at 0
  // and reaches 0 at distance 1, so a corner fades out before the point leaves the cells around
  // it.
  const KtFloat a = std::fabs(t);
  return a < 1.0f ? (2.0f * a - 3.0f) * a * a + 1.0f : 0.0f;
}

// Negative coordinates move into [0, 512): the noise has that period.
inline KtFloat classic_coordinate(KtFloat c) { return c < 0.0f ? std::fmod(c, 512.0f) + 512.0f : c; }

// `k` comes from classic_perm, so it lies in 0..511, and it counts single floats. The callers read
// at most k to k + 2, which ends at float 513 of the value table.
inline const KtFloat *classic_values(std::uint32_t k) { return tables().classic_values + k; }

// Contribution of one lattice corner, with u, v and w the offsets from it. X, Y and Z may be one
// past the last cell, since every index is masked to 511 here; that closes the lattice at its
// period.
inline KtFloat si_omega3(std::uint32_t X, std::uint32_t Y, std::uint32_t Z, KtFloat u, KtFloat v, KtFloat w) {
  const KtInt32 *Q = tables().classic_perm;
  const KtFloat *g = classic_values(static_cast<std::uint32_t>(
      Q[(X + static_cast<std::uint32_t>(Q[(Y + static_cast<std::uint32_t>(Q[Z & 511u])) & 511u])) & 511u]));
  // At the corner itself u, v and w are 0, so h is g[0] and the weight is 1, while the other seven
  // corners weigh 0. The noise at a lattice point is therefore g[0] and not a fixed value.
  const KtFloat h = g[0] * (u + 1.0f) + g[1] * v + g[2] * w;
  return h * wavelet(u) * wavelet(v) * wavelet(w);
}

// The same scheme with the hash starting at Y, so two-dimensional noise is a lattice of its own
// and not the z = 0 slice of si_omega3.
inline KtFloat si_omega2(std::uint32_t X, std::uint32_t Y, KtFloat u, KtFloat v) {
  const KtInt32 *Q = tables().classic_perm;
  const KtFloat *g = classic_values(static_cast<std::uint32_t>(Q[(X + static_cast<std::uint32_t>(Q[Y & 511u])) & 511u]));
  return (g[0] * (u + 1.0f) + g[1] * v) * wavelet(u) * wavelet(v);
}

// One look-up and one weight; only the first number of the entry is used.
inline KtFloat si_omega1(std::uint32_t X, KtFloat u) {
  const KtInt32 *Q = tables().classic_perm;
  const KtFloat *g = classic_values(static_cast<std::uint32_t>(Q[X & 511u]));
  return g[0] * (u + 1.0f) * wavelet(u);
}

// The lattice cell and the fraction of one coordinate.
struct Cell {
  // Cell index in 0..511; the far neighbour i + 1 may be 512 and is masked by the si_omega
  // functions.
  std::uint32_t i;
  // Offset from the cell's lower edge, at least 0 and at most 1; it can round up to 1.
  KtFloat f;
};
// For c = -0.25 the shifted coordinate is 511.75, giving cell 511 and fraction 0.75; its far
// neighbour wraps to cell 0. A tiny negative c rounds to exactly 512 when shifted, which wraps to
// cell 0 with fraction 0.
inline Cell classic_cell(KtFloat c) {
  c = classic_coordinate(c);
  const KtDouble fl = std::floor(static_cast<KtDouble>(c));
  return {wrap(fl, 512u), static_cast<KtFloat>(c - fl)};
}

// Adds up the eight corners of the cell. Subtracting i, j and k turns the cell fraction into the
// offset from each corner, which runs from -1 to 1, just the span the wavelet covers. No division
// follows.
KtFloat classic3(KtFloat x, KtFloat y, KtFloat z) {
  const Cell cx = classic_cell(x), cy = classic_cell(y), cz = classic_cell(z);
  KtFloat sum = 0.0f;
  for (std::uint32_t i = 0; i < 2; ++i)
    for (std::uint32_t j = 0; j < 2; ++j)
      for (std::uint32_t k = 0; k < 2; ++k)
        sum += si_omega3(cx.i + i, cy.i + j, cz.i + k, cx.f - static_cast<KtFloat>(i), cy.f - static_cast<KtFloat>(j),
                         cz.f - static_cast<KtFloat>(k));
  return sum;
}

// Four corners of a square, by the same rule as classic3.
KtFloat classic2(KtFloat x, KtFloat y) {
  const Cell cx = classic_cell(x), cy = classic_cell(y);
  KtFloat sum = 0.0f;
  for (std::uint32_t i = 0; i < 2; ++i)
    for (std::uint32_t j = 0; j < 2; ++j)
      sum += si_omega2(cx.i + i, cy.i + j, cx.f - static_cast<KtFloat>(i), cy.f - static_cast<KtFloat>(j));
  return sum;
}

// The two ends of the interval: at fraction 0.25 the near end sees offset 0.25 and the far end
// -0.75.
KtFloat classic1(KtFloat x) {
  const Cell cx = classic_cell(x);
  return si_omega1(cx.i, cx.f) + si_omega1(cx.i + 1, cx.f - 1.0f);
}

/* ---- sparse convolution ---------------------------------------------------------------------- */

KtFloat sparse3(KtFloat x, KtFloat y, KtFloat z) {
  // A thread without a context gets one impulse per cell.
  const SiContext *c = ks_si_context();
  const KtNat32 count = c ? c->num_impulses : 1;
  if (count == 0) return 0.0f;  // the empty sum
  const SiNoiseTables &T = tables();
  const KtDouble flx = std::floor(static_cast<KtDouble>(x)), fly = std::floor(static_cast<KtDouble>(y)),
                 flz = std::floor(static_cast<KtDouble>(z));
  const auto fx = static_cast<KtFloat>(x - flx), fy = static_cast<KtFloat>(y - fly),
             fz = static_cast<KtFloat>(z - flz);
  // 256 added so that the neighbour at -1 stays non-negative before its low eight bits.
  const std::uint32_t X = wrap(flx, 256u) + 256u, Y = wrap(fly, 256u) + 256u, Z = wrap(flz, 256u) + 256u;
  // The kernel is indexed by squared distance, so the inner loop needs no square root.
  const KtNat8 *S = T.sparse_perm;
  const KtFloat *K = T.sparse_kernel;
  KtFloat sum = 0.0f;
  // Impulses sit at offsets inside their cell and reach less than 1 in distance, so the point's
  // own cell and its 26 neighbours are all that can contribute.
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k) {
        // The hash picks only where the cell's run of impulses starts in the shared list. It
        // depends on the cell alone, so adjacent points see the same impulses and the noise stays
        // continuous across cell borders.
        std::uint32_t pos = S[(X + i + S[(Y + j + S[(Z + k) & 255u]) & 255u]) & 255u];
        const auto ci = static_cast<KtFloat>(i), cj = static_cast<KtFloat>(j), ck = static_cast<KtFloat>(k);
        for (KtNat32 n = 0; n < count; ++n) {
          const KtFloat *imp = T.sparse_impulses[pos];
          // The first three numbers of an impulse are its position within the cell, and the
          // fourth, used below, is its strength.
          const KtFloat dx = fx - (ci + imp[0]), dy = fy - (cj + imp[1]), dz = fz - (ck + imp[2]);
          const KtFloat d2 = dx * dx + dy * dy + dz * dz;
          // This bound also protects the table: d2 below 1 keeps m at 99 or less, so K[m + 1]
          // needs entry 100 at most.
          if (d2 < 1.0f) {
            const KtFloat u = d2 * 100.0f;
            const auto m = static_cast<std::uint32_t>(u);
            // Linear interpolation between table entries: d2 = 0.255 gives u = 25.5 and m = 25,
            // hence the midpoint of K[25] and K[26].
            sum += (K[m] + (u - static_cast<KtFloat>(m)) * (K[m + 1] - K[m])) * imp[3];
          }
          // The run wraps to the start of the list, so a start near the end is as good as any
          // other and the index stays in range for any count.
          pos = pos == kSiSparseImpulses - 1 ? 0u : pos + 1u;
        }
      }
  // Averaging over the count keeps the level from growing with the number of impulses per cell.
  return sum / static_cast<KtFloat>(count);
}

/* ---- turbulence -------------------------------------------------------------------------------- */

template <typename Noise>
inline KtFloat turbulence3(KtFloat x, KtFloat y, KtFloat z, KtNat32 octaves, Noise noise) {
  // The clamp keeps the index within octave_norm, which has one entry more than the maximum. Zero
  // octaves skip the loop and return 0.
  const KtNat32 n = octaves < KI_TURBULENCE_MAX_OCTAVES ? octaves : KI_TURBULENCE_MAX_OCTAVES;
  // The first weight is chosen so that all weights add up to 1: for three octaves it is 4/7,
  // followed by 2/7 and 1/7.
  KtFloat a = tables().octave_norm[n], sum = 0.0f;
  for (KtNat32 i = 0; i < n; ++i) {
    // The absolute value is taken per octave, before adding, so octaves of opposite sign do not
    // cancel.
    sum += std::fabs(noise(x, y, z) * a);
    // Each octave doubles the frequency and halves the weight. A coordinate passed as 0 stays 0,
    // which lets the one- and two-dimensional forms share this loop.
    x *= 2.0f, y *= 2.0f, z *= 2.0f;
    a *= 0.5f;
  }
  return sum;
}

// The public functions take doubles while the noise works in single precision; the narrowing
// happens here, before any cell is computed.
inline KtFloat f(KtDouble v) { return static_cast<KtFloat>(v); }

/* ---- building the tables ------------------------------------------------------------------------ */

// The system's generator, where its sequence stands.
inline KtFloat shared_draw() { return KiRandomFloat(); }

// Uses five draws per record: four for each value in the first loop, then one per exchange. The
// number and order of draws fix both this table and whatever is drawn next from the same
// generator.
template <typename Draw>
void fill_classic(KtFloat *values, KtInt32 *perm, Draw draw) {
  for (KtNat32 i = 0; i < kSiClassicRecords; ++i) {
    const KtFloat a = draw(), b = draw(), c = draw(), d = draw();
    const KtFloat l = std::sqrt(a * a + b * b + c * c);
    KtFloat *v = values + 4 * i;
    // Normalises the first three numbers to unit length; a zero vector is stored as it is to avoid
    // dividing by 0. The fourth number is stored as drawn.
    if (l > 0.0f) v[0] = a / l, v[1] = b / l, v[2] = c / l;
    else v[0] = a, v[1] = b, v[2] = c;
    v[3] = d;
  }
  for (KtNat32 i = 0; i < kSiClassicRecords; ++i) perm[i] = static_cast<KtInt32>(i);
  for (KtNat32 j = 0; j < kSiClassicRecords; ++j) {
    // Truncation, unlike the rounding in fill_byte_permutation: a draw of 0.5 gives 255.
    // Exchanging entries keeps the table a permutation whatever the draws are.
    const auto k = static_cast<KtNat32>(draw() * 511.0f);
    std::swap(perm[j], perm[k]);
  }
}

// A permutation of 0..255 by the exchanges of the Perlin and sparse tables.
template <typename Draw>
void fill_byte_permutation(KtNat8 *p, Draw draw) {
  for (KtNat32 i = 0; i < 256; ++i) p[i] = static_cast<KtNat8>(i);
  for (KtNat32 j = 0; j < 256; ++j) {
    // Rounds to the nearest index: a draw of 0.5 gives 127.5 + 0.5 = 128. The modulo keeps the
    // index inside the 256 entries.
    const KtNat32 k = static_cast<KtNat32>(draw() * 255.0f + 0.5f) % 256u;
    std::swap(p[j], p[k]);
  }
}

// Each gradient is a unit vector: a height z in -1..1 and an angle around the axis, with s the
// radius of the circle at that height. Drawing z evenly spreads the directions evenly over the
// sphere. The height is drawn before the angle, and all gradients before the permutation.
template <typename Draw>
void fill_perlin(KtFloat (*grad)[3], KtNat8 *perm, Draw draw) {
  for (KtNat32 i = 0; i < 256; ++i) {
    const KtFloat z = 1.0f - 2.0f * draw();
    const KtFloat s = std::sqrt(1.0f - z * z);
    const KtFloat a = draw() * 6.2831855f;
    grad[i][0] = s * std::cos(a), grad[i][1] = s * std::sin(a), grad[i][2] = z;
  }
  fill_byte_permutation(perm, draw);
}

// Each method's tables are one allocation; its first table's pointer is the block.
template <typename T>
T *allocate(std::size_t bytes) {
  // The size is narrowed to KtNat32, so a request must fit in that type. Callers test the result
  // for null.
  return static_cast<T *>(KiAllocate(static_cast<KtNat32>(bytes)));
}

// The gradients come first in the block because they need float alignment, while the bytes behind
// them need none. The pointers are stored only once both tables are filled.
KtStatus init_noise_perlin() {
  KiRandomInitialise(0);
  auto *block = allocate<KtNat8>(256 * 3 * sizeof(KtFloat) + 256);
  if (!block) return kNoMemory;
  auto *grad = reinterpret_cast<KtFloat (*)[3]>(block);
  KtNat8 *perm = block + 256 * 3 * sizeof(KtFloat);
  fill_perlin(grad, perm, shared_draw);
  g_tables.perlin_grad = grad;
  g_tables.perlin_perm = perm;
  return 0;
}

// Only the gradient pointer is released, because perlin_perm points into the same block.
KtStatus term_noise_perlin() {
  KiDeallocate(g_tables.perlin_grad);
  g_tables.perlin_grad = nullptr;
  g_tables.perlin_perm = nullptr;
  return 0;
}

// Entry n is 2^(n-1) / (2^n - 1), the first weight of a series that halves n times and sums to 1:
// 1 for n = 1, 2/3 for n = 2, 4/7 for n = 3. Entry 0 is set apart, as the formula would divide by
// 0.
KtStatus init_octave_norm() {
  auto *norm = allocate<KtFloat>((KI_TURBULENCE_MAX_OCTAVES + 1) * sizeof(KtFloat));
  if (!norm) return kNoMemory;
  norm[0] = 1.0f;
  for (KtNat32 n = 1; n <= KI_TURBULENCE_MAX_OCTAVES; ++n)
    norm[n] = static_cast<KtFloat>(std::ldexp(1.0, static_cast<int>(n) - 1) / (std::ldexp(1.0, static_cast<int>(n)) - 1.0));
  g_tables.octave_norm = norm;
  return 0;
}

// One pointer per group is enough, since each builder stores its pointers together and only after
// all its allocations have succeeded.
bool built() {
  const SiNoiseTables &T = g_tables;
  return T.classic_values && T.perlin_grad && T.sparse_impulses && T.octave_norm;
}

// The position is the method number: 0 classic, 1 Perlin, 2 sparse convolution.
// ks_si_set_noise_method and ks_si_noise_functions index it directly, so the order must not
// change.
const SiNoiseFunctions kMethods[3] = {
    {ki::as_func(KiNoise1Classic), ki::as_func(KiNoise2Classic), ki::as_func(KiNoise3Classic),
     ki::as_func(KiTurbulence1Classic), ki::as_func(KiTurbulence2Classic), ki::as_func(KiTurbulence3Classic)},
    {ki::as_func(KiNoise1Perlin), ki::as_func(KiNoise2Perlin), ki::as_func(KiNoise3Perlin),
     ki::as_func(KiTurbulence1Perlin), ki::as_func(KiTurbulence2Perlin), ki::as_func(KiTurbulence3Perlin)},
    {ki::as_func(KiNoise1SparseConv), ki::as_func(KiNoise2SparseConv), ki::as_func(KiNoise3SparseConv),
     ki::as_func(KiTurbulence1SparseConv), ki::as_func(KiTurbulence2SparseConv), ki::as_func(KiTurbulence3SparseConv)},
};

using Noise1Fn = KtFloat (*)(KtDouble);
using Noise2Fn = KtFloat (*)(KtDouble, KtDouble);
using Noise3Fn = KtFloat (*)(const KtPoint *);
using Turb1Fn = KtFloat (*)(KtDouble, KtNat32);
using Turb2Fn = KtFloat (*)(KtDouble, KtDouble, KtNat32);
using Turb3Fn = KtFloat (*)(const KtPoint *, KtNat32);

// The calling thread must have a context before it uses a dispatcher. Slots hold a generic
// function type, and each dispatcher casts back to the alias for its own arguments, so a function
// installed in a slot must have exactly that signature.
inline const SiNoiseFunctions &slots() { return ks_si_context()->noise; }

}  // namespace

/* ---- start-up and shut-down ------------------------------------------------------------------- */

void ks_si_build_perlin(KtFloat (*grad)[3], KtNat8 *perm, KtRandomGenerator r) {
  // Draws from the caller's generator, seeded with 0 like init_noise_perlin, so the sequence of
  // the system's generator is not disturbed. The caller supplies both arrays, with room for 256
  // entries each.
  KiRandomGeneratorInitialise(0, r);
  fill_perlin(grad, perm, [r] { return KiRandomGeneratorFloat(r); });
}

// The records and the permutation share one block, floats first. The look-ups mask with 511, so
// the record count has to stay in step with that mask.
KtStatus ks_si_init_noise_classic(void) {
  auto *values = allocate<KtFloat>(4 * kSiClassicRecords * sizeof(KtFloat) + kSiClassicRecords * sizeof(KtInt32));
  if (!values) return kNoMemory;
  auto *perm = reinterpret_cast<KtInt32 *>(values + 4 * kSiClassicRecords);
  fill_classic(values, perm, shared_draw);
  g_tables.classic_values = values;
  g_tables.classic_perm = perm;
  return 0;
}

KtStatus ks_si_term_noise_classic(void) {
  KiDeallocate(g_tables.classic_values);
  g_tables.classic_values = nullptr;
  g_tables.classic_perm = nullptr;
  return 0;
}

// Three separate blocks here, so a failure has to release what was already obtained. The impulses
// are drawn before the permutation, and that order determines both tables.
KtStatus ks_si_init_noise_sparse_conv(void) {
  auto *impulses = allocate<KtFloat[4]>(kSiSparseImpulses * 4 * sizeof(KtFloat));
  if (!impulses) return kNoMemory;
  for (KtNat32 i = 0; i < kSiSparseImpulses; ++i)
    for (int k = 0; k < 4; ++k) impulses[i][k] = KiRandomFloat();
  auto *perm = allocate<KtNat8>(256);
  // The kernel is requested only if the permutation was obtained, so the single test below covers
  // both failures.
  auto *kernel = perm ? allocate<KtFloat>(kSiSparseKernel * sizeof(KtFloat)) : nullptr;
  if (!kernel) {
    KiDeallocate(perm);
    KiDeallocate(impulses);
    return kNoMemory;
  }
  fill_byte_permutation(perm, shared_draw);
  const KtDouble pi = std::acos(-1.0);
  // Entry i belongs to the squared distance i / 100, hence the root: entry 0 is 1, and entry 25 is
  // distance 0.5 with a value of 0.5. sparse3 scales by the same 100, so the two must change
  // together.
  for (KtNat32 i = 0; i < kSiSparseKernel - 1; ++i)
    kernel[i] = static_cast<KtFloat>((1.0 + std::cos(pi * std::sqrt(i / 100.0))) / 2.0);
  // Written as exactly 0, so the kernel meets the cut-off at distance 1 without a step.
  kernel[kSiSparseKernel - 1] = 0.0f;
  g_tables.sparse_impulses = impulses;
  g_tables.sparse_perm = perm;
  g_tables.sparse_kernel = kernel;
  return 0;
}

// Each of the three tables is its own allocation and is released by itself.
KtStatus ks_si_term_noise_sparse_conv(void) {
  KiDeallocate(g_tables.sparse_impulses);
  KiDeallocate(g_tables.sparse_perm);
  KiDeallocate(g_tables.sparse_kernel);
  g_tables.sparse_impulses = nullptr;
  g_tables.sparse_perm = nullptr;
  g_tables.sparse_kernel = nullptr;
  return 0;
}

// In this order, each step where the sequence of the one before left the generator:
// classic after a seed of 1, Perlin after its own seed of 0, sparse convolution
// continuing, then the octave table. Every step runs; a missing table fails the start.
KtStatus ks_si_init_noise(SiContext *context) {
  // A repeated start returns before touching the generator, so neither the tables nor the random
  // sequence change.
  if (built()) return 0;
  ks_si_term_noise(context);  // what a failed start left
  KiRandomInitialise(1);
  KtStatus s = ks_si_init_noise_classic();
  s |= init_noise_perlin();
  s |= ks_si_init_noise_sparse_conv();
  s |= init_octave_norm();
  // The steps' status bits were merged with OR, so any failure is reported as the one
  // out-of-memory code. Tables that did succeed stay until the next start or ks_si_term_noise.
  return s ? kNoMemory : 0;
}

// Clearing each pointer makes built() false, so a later start builds everything again. The first
// start also comes through here, with all pointers still null.
KtStatus ks_si_term_noise(SiContext *) {
  ks_si_term_noise_classic();
  term_noise_perlin();
  ks_si_term_noise_sparse_conv();
  KiDeallocate(g_tables.octave_norm);
  g_tables.octave_norm = nullptr;
  return 0;
}

// Gives null unless every group is present, so a caller never receives a partly built set.
const SiNoiseTables *ks_si_noise_tables(void) { return built() ? &g_tables : nullptr; }

// A number outside the three methods falls back to Perlin.
const SiNoiseFunctions &ks_si_noise_functions(KtEnum method) { return kMethods[method <= 2 ? method : 1]; }

// Stores the method in the calling thread's context and installs its six functions in
// hook order; the kernel runs its system update after each.
KtStatus ks_si_set_noise_method(KtEnum method) {
  SiContext *c = ks_si_context();
  // Both checks come before any change, so a refused call leaves the method and the hooks as they
  // were.
  if (method > 2 || !c) return 0x20000012u;
  // Stored before the first hook is set, so whatever those calls trigger already finds the new
  // method in the context.
  c->noise_method = method;
  const SiNoiseFunctions &f = kMethods[method];
  const KtFunc functions[] = {f.noise1, f.noise2, f.noise3, f.turbulence1, f.turbulence2, f.turbulence3};
  // Relies on the six hook numbers being consecutive and in the order of the array above.
  for (KtNat32 i = 0; i < 6; ++i) KiCallBackSet(KI_CB_SHADING_NOISE1 + i, functions[i]);
  return 0;
}

// Without a context the answer is 1, Perlin, the same fallback as in ks_si_noise_functions.
KtEnum ks_si_get_noise_method(void) {
  const SiContext *c = ks_si_context();
  return c ? c->noise_method : 1;
}

/* ---- the calling thread's method ------------------------------------------------------------------ */

KI_API KtFloat KiNoise1(KtDouble x) { return reinterpret_cast<Noise1Fn>(slots().noise1)(x); }
KI_API KtFloat KiNoise2(KtDouble x, KtDouble y) { return reinterpret_cast<Noise2Fn>(slots().noise2)(x, y); }
KI_API KtFloat KiNoise3(const KtPoint *p) { return reinterpret_cast<Noise3Fn>(slots().noise3)(p); }
KI_API KtFloat KiTurbulence1(KtDouble x, KtNat32 o) { return reinterpret_cast<Turb1Fn>(slots().turbulence1)(x, o); }
KI_API KtFloat KiTurbulence2(KtDouble x, KtDouble y, KtNat32 o) {
  return reinterpret_cast<Turb2Fn>(slots().turbulence2)(x, y, o);
}
KI_API KtFloat KiTurbulence3(const KtPoint *p, KtNat32 o) {
  return reinterpret_cast<Turb3Fn>(slots().turbulence3)(p, o);
}

/* ---- Perlin ----------------------------------------------------------------------------------------- */

KI_API KtFloat KiNoise1Perlin(KtDouble x) { return perlin(f(x), 0.0f, 0.0f); }
// Perlin noise in fewer dimensions is a slice of the three-dimensional field: with z = 0 the blend
// weight in z is 0, so only the near layer counts.
KI_API KtFloat KiNoise2Perlin(KtDouble x, KtDouble y) { return perlin(f(x), f(y), 0.0f); }
KI_API KtFloat KiNoise3Perlin(const KtPoint *p) { return perlin(p->x, p->y, p->z); }
KI_API KtFloat KiTurbulence1Perlin(KtDouble x, KtNat32 o) {
  // The lambda adapts the one-coordinate noise to the three-coordinate loop and ignores the two it
  // does not need.
  return turbulence3(f(x), 0.0f, 0.0f, o, [](KtFloat a, KtFloat, KtFloat) { return perlin(a, 0.0f, 0.0f); });
}
KI_API KtFloat KiTurbulence2Perlin(KtDouble x, KtDouble y, KtNat32 o) {
  return turbulence3(f(x), f(y), 0.0f, o, [](KtFloat a, KtFloat b, KtFloat) { return perlin(a, b, 0.0f); });
}
KI_API KtFloat KiTurbulence3Perlin(const KtPoint *p, KtNat32 o) { return turbulence3(p->x, p->y, p->z, o, perlin); }

/* ---- classic ---------------------------------------------------------------------------------------- */

KI_API KtFloat KiNoise1Classic(KtDouble x) { return classic1(f(x)); }
// Classic noise has its own one- and two-dimensional sums, so this differs from KiNoise3Classic at
// z = 0.
KI_API KtFloat KiNoise2Classic(KtDouble x, KtDouble y) { return classic2(f(x), f(y)); }
KI_API KtFloat KiNoise3Classic(const KtPoint *p) { return classic3(p->x, p->y, p->z); }
KI_API KtFloat KiTurbulence1Classic(KtDouble x, KtNat32 o) {
  // Calls the one-dimensional sum for each octave, two corners instead of eight.
  return turbulence3(f(x), 0.0f, 0.0f, o, [](KtFloat a, KtFloat, KtFloat) { return classic1(a); });
}
KI_API KtFloat KiTurbulence2Classic(KtDouble x, KtDouble y, KtNat32 o) {
  return turbulence3(f(x), f(y), 0.0f, o, [](KtFloat a, KtFloat b, KtFloat) { return classic2(a, b); });
}
KI_API KtFloat KiTurbulence3Classic(const KtPoint *p, KtNat32 o) { return turbulence3(p->x, p->y, p->z, o, classic3); }

/* ---- sparse convolution ------------------------------------------------------------------------------ */

KI_API KtFloat KiNoise1SparseConv(KtDouble x) { return sparse3(f(x), 0.0f, 0.0f); }
// A slice of the three-dimensional field at z = 0; it still visits all 27 cells, since impulses
// off the plane reach it too.
KI_API KtFloat KiNoise2SparseConv(KtDouble x, KtDouble y) { return sparse3(f(x), f(y), 0.0f); }
KI_API KtFloat KiNoise3SparseConv(const KtPoint *p) { return sparse3(p->x, p->y, p->z); }
KI_API KtFloat KiTurbulence1SparseConv(KtDouble x, KtNat32 o) {
  return turbulence3(f(x), 0.0f, 0.0f, o, [](KtFloat a, KtFloat, KtFloat) { return sparse3(a, 0.0f, 0.0f); });
}
KI_API KtFloat KiTurbulence2SparseConv(KtDouble x, KtDouble y, KtNat32 o) {
  return turbulence3(f(x), f(y), 0.0f, o, [](KtFloat a, KtFloat b, KtFloat) { return sparse3(a, b, 0.0f); });
}
KI_API KtFloat KiTurbulence3SparseConv(const KtPoint *p, KtNat32 o) {
  // Each octave reads the impulse count again through sparse3, so the cost grows with octaves
  // times 27 cells times impulses.
  return turbulence3(p->x, p->y, p->z, o, sparse3);
}
