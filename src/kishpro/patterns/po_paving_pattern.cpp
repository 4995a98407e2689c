// The paving pattern: the jitter tables and their GPU description, the lattice
// search, the wall's angle to the surface, the distorted mortar width and the joint
// distance that both paving shaders classify points by.

#include <cmath>
#include <cstring>

#include "ki_noise.h"
#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"
#include "kishader.h"
#include "ki_shading_util.h"
#include "po_cellular.hpp"
#include "patterns/po_paving.hpp"

namespace po::paving {
namespace {

// The starting value for squared distances, large enough that the first cells visited replace it.
constexpr KtFloat kFar = 1e20f;
constexpr KtFloat kHashI = 7.65f, kHashJ = 21.23f, kHashK = 5.13f;
constexpr KtFloat kMortarNoiseFrequency = 5.0f;
constexpr KtFloat kLeastFrequencyDivisor = 1e-6f;
constexpr KtFloat kLargestFrequency = 1e6f;

// The description of a one-row table of 256 texels.
struct InfoWord {
  KtNat32 key;
  KtType type;
  KtNat32 value;
};
constexpr KtNat32 kInfoData = 0, kInfoFlags = 14;
constexpr KtBitfield kInfoFilled = 0x1;
constexpr InfoWord kGpuLayout[] = {
    {1, KI_TYPE_NAT32, kGpuTriples}, {2, KI_TYPE_NAT32, 1}, {4, KI_TYPE_ENUM, 0},    {6, KI_TYPE_ENUM, 0},
    {5, KI_TYPE_ENUM, 1},            {7, KI_TYPE_ENUM, 0},  {8, KI_TYPE_ENUM, 0},    {9, KI_TYPE_ENUM, 0},
    {10, KI_TYPE_ENUM, 0},           {12, KI_TYPE_BOOLEAN, 0}};

// The absolute value and the mask keep the result in 0 to 255 for negative cells too. Cell (1, 2,
// 3) sums to 42.46 + 7.65 + 15.39 = 65.5 and gives 65, as does (-1, -2, -3). The sum is truncated,
// so even reordering the additions could move a cell to another entry.
KtInt32 lattice_hash(KtInt32 i, KtInt32 j, KtInt32 k) {
  const KtFloat sum = (kHashJ * KtFloat(j) + kHashI * KtFloat(i)) + kHashK * KtFloat(k);
  return static_cast<KtInt32>(std::fabs(sum)) & 0xFF;
}

KtFloat squared(P3 a) { return a.x * a.x + a.y * a.y + a.z * a.z; }

}  // namespace

// The draws depend on the constant kSeed and not on any argument. The jitter stays zero until
// tables_fill runs.
Tables *tables_create() {
  auto *t = static_cast<Tables *>(KiAllocate(sizeof(Tables)));
  if (!t) return nullptr;
  std::memset(t, 0, sizeof(Tables));
  if (!private_random_floats(kSeed, t->draws, kJitters)) {
    KiDeallocate(t);
    return nullptr;
  }
  return t;
}

void tables_destroy(Tables *t) {
  if (t) KiDeallocate(t);
}

void tables_fill(Tables &t, KtFloat variation) {
  for (KtNat32 i = 0; i < kJitters; ++i) t.jitter[i] = (t.draws[i] - 0.5f) * variation;
  for (KtNat32 n = 0; n < kGpuTriples; ++n) std::memcpy(&t.gpu[3 * n], &t.jitter[n], 3 * sizeof(KtFloat));
}

void destroy_gpu_table(_data &slot) {
  if (auto *info = static_cast<KtTextureInfo *>(slot.value.ptr)) KiTextureInfoDestroy(info, 0);
  slot.value.ptr = nullptr;
}

// The slot ends up with either a complete description or null: the old one is destroyed first, and
// a failure at any step discards the new one.
void describe_gpu_table(_data &slot, KtFloat *triples) {
  destroy_gpu_table(slot);
  KtTextureInfo *info = KiTextureInfoCreate();
  if (!info) return;
  const _data data = ki::data_ptr(triples);
  KtStatus s = KiTextureInfoSet(info, kInfoData, &data);
  for (const InfoWord &w : kGpuLayout) {
    // The value is written as an integer and then relabelled, since some of the entries are
    // declared as enums or a boolean.
    _data v = ki::data_nat32(w.value);
    v.type = w.type;
    s |= KiTextureInfoSet(info, w.key, &v);
  }
  _data flags = ki::data_none();
  // The flags are read before they are written back, so that the added bit leaves the others as
  // they were.
  KiTextureInfoGet(info, kInfoFlags, &flags);
  flags.type = KI_TYPE_BITFIELD;
  flags.value.bits |= kInfoFilled;
  s |= KiTextureInfoSet(info, kInfoFlags, &flags);
  if (KI_FAILED(s)) {
    KiTextureInfoDestroy(info, 0);
    return;
  }
  slot.value.ptr = info;
}

// Slab 0.27 and mortar 0.03 at scale 1 give a period of 0.3, a frequency of 3.333 and a mortar
// fraction of 0.1. A period or size sum near zero takes a fixed frequency or divisor instead of
// dividing by zero.
Periods periods(KtFloat scale, KtFloat slab, KtFloat mortar) {
  const KtFloat c = slab + mortar;
  const double period = double(c) * scale;
  const KtFloat frequency = std::fabs(period) < kTiny ? kLargestFrequency : static_cast<KtFloat>(1.0 / period);
  const KtFloat m = static_cast<KtFloat>(c < kTiny ? mortar / kTiny : double(mortar) / c);
  return {frequency, m, c};
}

// Points arrive already divided by c times the scale, so the factor c cancels: the size of the
// variation follows the scale but not the slab and mortar sizes.
KtFloat variation_frequency(KtFloat c, KtFloat scale) {
  const KtFloat divisor = scale > kLeastFrequencyDivisor ? scale : kLeastFrequencyDivisor;
  return static_cast<KtFloat>(double(kThird * c) / divisor);
}

// More jitter needs a wider window: a variation of 0.6 gives 1, or 27 cells, and a variation of 1
// gives 2, or 125 cells.
KtInt32 search_range(KtFloat variation) {
  return static_cast<KtInt32>(std::trunc(std::floor(variation * 0.5f + 0.5f))) + 1;
}

Cells find_nearest_cells(P3 q, KtInt32 range, const KtFloat *jitter) {
  Cells c;
  KtFloat d1 = kFar, d2 = kFar, d3 = kFar;
  // The window is centred on the cell that holds Q: its floor, not Q rounded toward
  // zero, which would move the window a cell away from a negative coordinate.
  const auto cx = static_cast<KtInt32>(std::floor(q.x)), cy = static_cast<KtInt32>(std::floor(q.y)),
             cz = static_cast<KtInt32>(std::floor(q.z));
  for (KtInt32 i = cx - range; i <= cx + range; ++i)
    for (KtInt32 j = cy - range; j <= cy + range; ++j)
      for (KtInt32 k = cz - range; k <= cz + range; ++k) {
        const KtInt32 h = lattice_hash(i, j, k);
        // The hash can be 255, so the jitter table needs at least 258 entries.
        const P3 f{i + jitter[h], j + jitter[h + 1], k + jitter[h + 2]};
        const KtFloat e = squared({q.x - f.x, q.y - f.y, q.z - f.z});
        // The shifts run from the far end so that no value is overwritten before it has moved:
        // squared distances 4, 9 and then 1 leave 1, 4, 9. A tie with the nearest goes into a
        // later place, which makes d2 - d1 zero.
        if (e < d1) {
          d3 = d2, d2 = d1, c.n2 = c.n1;
          d1 = e, c.n1 = f;
        } else if (e < d2) {
          d3 = d2, d2 = e, c.n2 = f;
        } else if (e < d3) {
          d3 = e;
        }
      }
  c.d1 = std::sqrt(d1), c.d2 = std::sqrt(d2), c.d3 = std::sqrt(d3);
  return c;
}

KtFloat get_wall_distance_scale(P3 n1, P3 n2, const KtVector &normal, P3 *wall) {
  const P3 w{n2.x - n1.x, n2.y - n1.y, n2.z - n1.z};
  const double k = 1.0 / std::sqrt(double(squared(w)));
  *wall = {static_cast<KtFloat>(w.x * k), static_cast<KtFloat>(w.y * k), static_cast<KtFloat>(w.z * k)};
  // c is the cosine between the wall's direction and the surface normal, which must have unit
  // length, and s is the sine. Dividing by s turns a distance across the wall into one along the
  // surface: c = 0.6 gives s = 0.8 and a scale of 1.25.
  const KtFloat c = wall->x * normal.x + wall->y * normal.y + wall->z * normal.z;
  const KtFloat s = std::sqrt(1.0f - c * c);
  return s >= kTiny || std::isnan(s) ? 1.0f / s : 1.0f;
}

KtFloat mortar_distorted_size(P3 q, KtFloat base, KtFloat irregularity) {
  const KtPoint p{kMortarNoiseFrequency * q.x, kMortarNoiseFrequency * q.y, kMortarNoiseFrequency * q.z};
  const double n = KiNoise3(&p);
  // Noise of 0.5 leaves the width alone; a base of 0.1 with irregularity 0.05 and noise 0.25 gives
  // 0.125. Callers pass half of the user's irregularity.
  const double M = base + double(irregularity) * (1.0 - 2.0 * n);
  return M <= kTiny ? static_cast<KtFloat>(kTiny) : static_cast<KtFloat>(M);
}

Joint joint(const Pattern &p, P3 q, const KtVector &normal, bool distorted_corners) {
  Joint j;
  j.cells = find_nearest_cells(q, p.range, p.jitter);
  const KtFloat s = get_wall_distance_scale(j.cells.n1, j.cells.n2, normal, &j.wall);
  const KtFloat across = j.cells.d2 - j.cells.d1;
  j.D = across * s;
  j.M = mortar_distorted_size(q, p.mortar, p.half_irregularity);
  // g shrinks to 0 where three slabs meet. Below the smoothness it replaces the joint distance
  // with a ramp that rounds the corner: smoothness 0.2, g = 0.05 and a width of 0.1 give D =
  // 0.025. M must be known by then, as the ramp may use it.
  j.g = across + (j.cells.d3 - j.cells.d1);
  if (p.smoothness >= kTiny && p.smoothness > j.g)
    j.D = (j.g / p.smoothness) * (distorted_corners ? j.M : double(p.mortar));
  return j;
}

// The smooth step reaches 0 and 1 exactly at the two limits, so the weight has no jump between the
// three cases.
double stone_weight(const Joint &j) {
  if (j.D >= j.M) return 1.0;
  if (j.D > kBlendStart * j.M) return KiSmoothStep(kBlendStart * j.M, j.M, j.D);
  return 0.0;
}

// Without globals or a normal, the z axis stands in, so joint() still has a unit vector to work
// with.
KtVector shading_normal() {
  const KtShaderGlobals *g = KiShaderGetGlobals();
  return g && g->N ? *g->N : KtVector{0, 0, 1};
}

}  // namespace po::paving
