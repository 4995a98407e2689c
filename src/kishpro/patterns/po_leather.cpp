// The leather displacements: a grain of raised cells with grooves between them (the
// cells of jittered feature points), distorted by a wavy curve noise, with fine rough
// noise and broad fold noise on top. They tilt the normal by the slope of that
// height and never move the point.
//
// "leather" takes its grain in world space, "local leather" in the object's own space
// (so the grain moves with the object) and "wrapped leather" over the texture
// coordinates. Each instance keeps a private block: the permutation of its cell hash,
// the jitter of its feature points and the clamped arguments. Both tables come from
// private generators seeded as the grain has always been seeded, so the grain is the
// same whatever other threads draw from the system's generator meanwhile.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_noise.h"
#include "ki_shader_instance.h"
#include "ki_shading_util.h"
#include "kimemman.h"
#include "kishader.h"
#include "po_cellular.hpp"
#include "po_shaders.hpp"

namespace po {
namespace {

using namespace shaders;

// The hash code masks its indices with 0xFF instead of using this constant, so the size has to
// stay 256 unless those masks change with it.
constexpr KtNat32 kPermutationSize = 256;
// Both tables are longer than the hash range because a feature point reads consecutive entries
// from its hash: up to index 255 + 2 = 257 in the solid grain and 255 + 1 = 256 in the flat one.
constexpr KtNat32 kSolidJitters = 771, kFlatJitters = 515;
// These seeds fix the look of the grain: another value for either gives other cells in scenes that
// use these shaders.
constexpr KtInt32 kPermutationSeed = 0, kJitterSeed = 29;
// Caps the octave loops, which run for every height sample. Weights halve by octave, so the tenth
// adds at most 1/512 of the first one's share to the curve and rough noises.
constexpr KtInt32 kMostDetail = 10;
constexpr double kFarWall = 1e20;        // a wall parallel to the surface
// Below this sine a wall counts as parallel to the surface, which keeps the division by the sine
// in groove_distance away from zero.
constexpr double kLeastWallSine = 0.000001;
// The floor keeps the inverse finite: a scale of 0 becomes 0.0001 and its inverse about 10000.
constexpr KtFloat kLeastSolidScale = 0.0001f;
constexpr KtFloat kHugeSolidScale = 1e20f, kHugeSolidInverse = 1e-20f;
constexpr KtFloat kHugeFlatScale = 10000000.0f, kHugeFlatInverse = 0.00001f;
// Offsets of pi and two pi. They move the second noise sample of an octave elsewhere, so that the
// x and y displacements differ although one noise function supplies both.
constexpr KtFloat kCurveShiftY = 3.1415927f, kCurveShiftZ = 6.2831855f;
constexpr KtNat32 kFlagGlobals = 7, kLeatherGpuGlobals = 0x3;  // world point and normal

// Arguments, in order.
enum : KtNat32 {
  // These are indices into the argument array, so their order must match the parameter lists at
  // the end: the standard scale first, then the thirteen entries of KI_GRAIN_ARGUMENTS. An entry
  // inserted in one place only would shift every later argument.
  kScale = 0, kCellAmplitude, kIrregularity, kSmoothMin, kSmoothMax, kRoughAmplitude, kRoughDetail,
  kRoughFrequency, kCurveAmplitude, kCurveDetail, kCurveFrequency, kFoldAmplitude, kFoldDetail, kFoldFrequency
};
// Uniforms: the block, then the GPU program's.
enum : KtNat32 { kBlock = 0, kParam0, kParam1, kParam2, kParam3, kParam4 };

// The grain of one instance. `draws` keeps the jitter generator's draws, made once at
// load; the uniforms scale them by the irregularity into `jitter`.
template <KtNat32 Jitters> struct Grain {
  // Holds each of 0 to 255 exactly once, since it starts as the identity and is changed only by
  // swaps. An entry can therefore be used directly as the next index or as a jitter index.
  KtInt32 permutation[kPermutationSize];
  // Offsets of the feature points from their lattice corners, in cell units. For draws between 0
  // and 1 they lie between minus and plus the irregularity.
  KtFloat jitter[Jitters];
  // The point is multiplied by the inverse on the way into the grain, and the height by the scale
  // on the way out, so the relief grows in proportion to the cells.
  KtFloat scale, inverse_scale;
  KtInt32 rough_detail;
  KtFloat rough_amplitude, cell_amplitude, rough_frequency, curve_amplitude;
  KtInt32 curve_detail;
  KtFloat curve_frequency, fold_frequency, fold_amplitude;
  KtInt32 fold_detail;
  KtFloat smooth_min, smooth_max, irregularity;
  // Set from the amplitudes, so that the height functions can skip a noise that would add nothing.
  KtInt32 curve_on, fold_on, rough_on;
  // Kept apart from `jitter` because the scaling must start again from the raw draws whenever the
  // irregularity changes; an irregularity of 0 would otherwise wipe them out for good.
  KtFloat draws[Jitters];
};
using SolidGrain = Grain<kSolidJitters>;
using FlatGrain = Grain<kFlatJitters>;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
// The slot is untyped, so G must be the type the instance's load function used: the two grains
// have tables of different length, and the fields after `jitter` lie at different offsets. The
// result is null when the block could not be made.
template <class G> G *grain_of(const KtShaderData *d) { return static_cast<G *>(d->uniforms[kBlock].value.ptr); }

// The permutation of the cell hash: the identity shuffled by one swap per entry, with
// a partner drawn from the generator seeded 0.
bool shuffle(KtInt32 (&permutation)[kPermutationSize]) {
  KtFloat r[kPermutationSize];
  // All the draws are taken before the table is touched, so a failure leaves the permutation as it
  // was.
  if (!private_random_floats(kPermutationSeed, r, kPermutationSize)) return false;
  for (KtNat32 i = 0; i < kPermutationSize; ++i) permutation[i] = static_cast<KtInt32>(i);
  for (KtNat32 i = 0; i < kPermutationSize; ++i) {
    // Rounds the draw to the nearest index: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut
    // to 255. The mask keeps the partner inside the table. A partner equal to i leaves the entry
    // in place.
    const auto j = static_cast<KtInt32>(r[i] * 255.0f + 0.5f) & 0xFF;
    std::swap(permutation[i], permutation[j]);
  }
  return true;
}

// A new block with its permutation and jitter draws, or null without memory.
template <class G> G *make_grain() {
  // This is raw memory that is zeroed and never constructed, so Grain must keep to plain members:
  // a member with a constructor or destructor would have neither run.
  auto *g = static_cast<G *>(KiAllocate(sizeof(G)));
  if (!g) return nullptr;
  std::memset(g, 0, sizeof(G));
  // A block is handed out only when both tables are filled; otherwise it is released here, and
  // callers have just null to test for.
  if (!shuffle(g->permutation) || !private_random_floats(kJitterSeed, g->draws, std::size(g->draws))) {
    KiDeallocate(g);
    return nullptr;
  }
  return g;
}

// Running out of memory is not reported through the status: the slot holds null, and the uniforms
// and shading functions then return early. A block already in the slot is not released, so a load
// must be paired with an unload before the next load.
template <class G> KtStatus load(void *data) {
  data_of(data)->uniforms[kBlock].value.ptr = make_grain<G>();
  return 0;
}
// Clearing the slot makes a second unload find null and free nothing, and stops later calls from
// reaching the released block.
template <class G> KtStatus unload(void *data) {
  _data &slot = data_of(data)->uniforms[kBlock];
  if (slot.value.ptr) KiDeallocate(slot.value.ptr);
  slot.value.ptr = nullptr;
  return 0;
}

// The arguments every grain takes the same way: amplitudes, frequencies, the
// octaves clamped, the terms switched on by their amplitudes, the jitter scaled by
// the clamped irregularity.
template <class G> void copy_arguments(G &g, const _data *a) {
  // The scale is left out here because the solid and flat grains limit it differently; their
  // uniforms functions set it afterwards.
  g.cell_amplitude = a[kCellAmplitude].value.flt;
  g.smooth_min = a[kSmoothMin].value.flt;
  g.smooth_max = a[kSmoothMax].value.flt;
  g.rough_amplitude = a[kRoughAmplitude].value.flt;
  g.rough_frequency = a[kRoughFrequency].value.flt;
  g.curve_amplitude = a[kCurveAmplitude].value.flt;
  g.curve_frequency = a[kCurveFrequency].value.flt;
  g.fold_amplitude = a[kFoldAmplitude].value.flt;
  g.fold_frequency = a[kFoldFrequency].value.flt;
  // The limits are wider than the 1 to 6 given in the descriptors. A detail of 0 is accepted and
  // makes the octave loops run zero times. The lower bound also matters to the flat grain, which
  // casts the rough detail to an unsigned type.
  g.rough_detail = std::clamp(a[kRoughDetail].value.int32, 0, kMostDetail);
  g.curve_detail = std::clamp(a[kCurveDetail].value.int32, 0, kMostDetail);
  g.fold_detail = std::clamp(a[kFoldDetail].value.int32, 0, kMostDetail);
  // A negative amplitude counts as off, just like zero. These switches serve the CPU height
  // functions; the GPU weights carry the amplitudes themselves.
  g.curve_on = g.curve_amplitude > 0;
  g.rough_on = g.rough_amplitude > 0;
  g.fold_on = g.fold_amplitude > 0;
  g.irregularity = std::clamp(a[kIrregularity].value.flt, 0.0f, 1.0f);
  // Maps a draw from 0..1 to -1..1 and scales it: a draw of 0.75 at irregularity 0.4 gives 0.25 *
  // 2 * 0.4 = 0.2. At irregularity 0 the points sit exactly on the lattice corners, and the cells
  // become regular. The clamped irregularity must be stored first, as this line reads it.
  for (std::size_t i = 0; i < std::size(g.jitter); ++i) g.jitter[i] = (g.draws[i] - 0.5f) * 2 * g.irregularity;
}

void set_solid_scale(SolidGrain &g, KtFloat scale) {
  // The floor comes first, so the division below never sees zero or a negative scale. A scale of
  // 0.5 gives an inverse of 2; from 1e20 upwards both values stay fixed, and their product stays
  // about 1.
  scale = std::max(scale, kLeastSolidScale);
  g.inverse_scale = scale < kHugeSolidScale ? 1.0f / scale : kHugeSolidInverse;
  g.scale = scale > kHugeSolidScale ? kHugeSolidScale : scale;
}

// The octave weights of the GPU program's noises: the curve and fold noises halve by
// octave, the rough noise's weights are normalised.
KtHPoint halving_weights(KtInt32 detail, KtFloat a) {
  // With amplitude 0.4 and detail 3 the result is 0.4, 0.2, 0.1, 0. The vector has room for four
  // octaves, so a higher detail adds nothing here, while the CPU loops go on to ten.
  const KtFloat w[4] = {a, 0.5f * a, 0.25f * a, 0.125f * a};
  const KtInt32 n = std::min(detail, 4);
  return {n > 0 ? w[0] : 0, n > 1 ? w[1] : 0, n > 2 ? w[2] : 0, n > 3 ? w[3] : 0};
}
KtHPoint rough_weights(KtInt32 detail, KtFloat a) {
  // The factors add up to about 1 for one or more octaves, so more detail refines the roughness
  // without raising its total weight: amplitude 0.03 at detail 3 gives about 0.0171, 0.0086 and
  // 0.0043. Only the upper end is limited here; a negative detail would land in the default case,
  // which the clamp in copy_arguments rules out.
  switch (std::min(detail, 4)) {
    case 0: return {0, 0, 0, 0};
    case 1: return {a, 0, 0, 0};
    case 2: return {0.66f * a, 0.33f * a, 0, 0};
    case 3: return {0.571f * a, 0.286f * a, 0.143f * a, 0};
    default: return {0.533f * a, 0.267f * a, 0.133f * a, 0.067f * a};
  }
}

// The place of a value in its vector is a contract with the GPU text, which reads Param0.x as the
// factor on the point, Param0.y as the curve frequency, Param0.z and Param0.w as the smoothstep
// edges, Param1.x as the cell amplitude and Param1.y as the final scale. It reads the finished
// grain, so the arguments and the scale must be set before it.
void set_gpu_uniforms(const SolidGrain &g, _data *u) {
  u[kParam0].value.hpoint = {g.inverse_scale, g.curve_frequency, g.smooth_min, g.smooth_max};
  u[kParam1].value.hpoint = {g.cell_amplitude, g.scale, g.rough_frequency, g.fold_frequency};
  u[kParam2].value.hpoint = halving_weights(g.curve_detail, g.curve_amplitude);
  u[kParam3].value.hpoint = rough_weights(g.rough_detail, g.rough_amplitude);
  u[kParam4].value.hpoint = halving_weights(g.fold_detail, g.fold_amplitude);
}

// `gpu` may be true only for a shader whose uniform list has the five Param slots. "local leather"
// declares just the block, and writing the vectors there would run past its uniforms.
KtStatus uniforms_solid(void *data, bool gpu) {
  KtShaderData *d = data_of(data);
  SolidGrain *g = grain_of<SolidGrain>(d);
  if (!g) return 0;
  copy_arguments(*g, d->args);
  set_solid_scale(*g, d->args[kScale].value.flt);
  if (gpu) set_gpu_uniforms(*g, d->uniforms);
  return 0;
}

KtStatus ki_uniforms_function_leather_displacement(void *data) { return uniforms_solid(data, true); }
KtStatus ki_uniforms_function_local_leather_displacement(void *data) { return uniforms_solid(data, false); }

// Follows the same steps as uniforms_solid, but on the smaller block and with the flat grain's own
// scale limits; set_solid_scale takes only a SolidGrain.
KtStatus ki_uniforms_function_wrapped_leather_displacement(void *data) {
  KtShaderData *d = data_of(data);
  FlatGrain *g = grain_of<FlatGrain>(d);
  if (!g) return 0;
  copy_arguments(*g, d->args);
  const KtFloat scale = d->args[kScale].value.flt;
  g->inverse_scale = scale < kHugeFlatScale ? 1.0f / scale : kHugeFlatInverse;
  g->scale = scale > kHugeFlatScale ? kHugeFlatScale : scale;
  return 0;
}

// Wraps the common load to set the flag word as well, which is done whether or not a block was
// made. The inner status can be dropped because load returns 0 in either case.
KtStatus ki_load_function_leather_displacement(void *data) {
  load<SolidGrain>(data);
  data_of(data)->flags[kFlagGlobals] = kLeatherGpuGlobals;
  return 0;
}

/* ---- the solid grain ------------------------------------------------------------------------ */

struct P3 {
  KtFloat x, y, z;
};
P3 operator+(P3 a, P3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 operator-(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 operator*(KtFloat k, P3 a) { return {k * a.x, k * a.y, k * a.z}; }
// The library takes its point by address, hence the local copy.
KtFloat noise3(P3 p) {
  const KtPoint q{p.x, p.y, p.z};
  return KiNoise3(&q);
}
// The nearest-point search compares squared distances, which have the same order as the distances,
// and so leaves the roots to groove_distance.
KtFloat squared(P3 a) { return a.x * a.x + a.y * a.y + a.z * a.z; }

// The point moved by the fractal curve noise.
P3 curved(const SolidGrain &g, P3 p) {
  // The frequency applies only to where the noise is read; the displacement is added to the
  // original p at the end. With a detail of 0 the sum stays zero and p comes back unchanged.
  P3 q = g.curve_frequency * p, sum{0, 0, 0};
  KtFloat w = 1;
  for (KtInt32 i = 0; i < g.curve_detail; ++i) {
    // Subtracting from 0.5 turns the noise into a signed offset, so that points move both ways.
    const KtFloat a = (0.5f - noise3(q)) * w;
    const KtFloat b = (0.5f - noise3({q.x, q.y + kCurveShiftY, q.z + kCurveShiftZ})) * w;
    // The z offset is the mean of the other two, which saves a third noise call per octave: a =
    // 0.2 and b = -0.1 give z = 0.05.
    sum = sum + P3{a, b, (a + b) * 0.5f};
    q = 2.0f * q;
    w *= 0.5f;
  }
  return p + g.curve_amplitude * sum;
}

// The three nearest feature points of the 4 x 4 x 4 cells about p (ties go to the
// later point for the first two places) and their squared distances.
struct Nearest {
  // Has no initial value; the search fills it. Its 64 candidates are at most 3 away along each
  // axis for jitters within -1..1, so their squared distances stay at or below 27, far under the
  // starting 1e20, and the three places are taken.
  P3 at[3];
  KtFloat d[3] = {1e20f, 1e20f, 1e20f};
};
Nearest nearest_three(const SolidGrain &g, P3 p) {
  const auto *perm = g.permutation;
  // The floor has to come before the cast, which cuts towards zero: -0.3 belongs to cell -1, but
  // the cast alone would give 0.
  const auto cx = static_cast<KtInt32>(std::floor(p.x)), cy = static_cast<KtInt32>(std::floor(p.y)),
             cz = static_cast<KtInt32>(std::floor(p.z));
  Nearest n;
  // Feature points are jittered lattice corners, and p lies between corners cx and cx + 1, so -1
  // to +2 takes two corners on either side. The visiting order also matters, because it decides
  // ties.
  for (KtInt32 x = cx - 1; x <= cx + 2; ++x)
    for (KtInt32 y = cy - 1; y <= cy + 2; ++y)
      for (KtInt32 z = cz - 1; z <= cz + 2; ++z) {
        // The coordinates are hashed one after another, z, then y, then x; another order would
        // give another grain. Masking after each addition keeps negative cells in the table, so
        // that z = -1 reads entry 255, and makes the pattern repeat every 256 cells along an axis.
        const KtInt32 h = perm[(perm[(perm[z & 0xFF] + y) & 0xFF] + x) & 0xFF];
        const P3 f{x + g.jitter[h], y + g.jitter[h + 1], z + g.jitter[h + 2]};
        const KtFloat d = squared(f - p);
        // The places are shifted from the back, or the second would be overwritten before it
        // reached the third. With squared distances 1, 2, 3 held, a new 1.5 takes the next branch
        // and leaves 1, 1.5, 2.
        if (d <= n.d[0]) {
          n.at[2] = n.at[1], n.d[2] = n.d[1];
          n.at[1] = n.at[0], n.d[1] = n.d[0];
          n.at[0] = f, n.d[0] = d;
        } else if (d <= n.d[1]) {
          n.at[2] = n.at[1], n.d[2] = n.d[1];
          n.at[1] = f, n.d[1] = d;
        } else if (d < n.d[2]) {
          n.at[2] = f, n.d[2] = d;
        }
      }
  return n;
}

// The distance along the surface to the nearer wall of the nearest cell: the
// distance across the wall over the sine of the wall's angle to the normal. A wall
// parallel to the surface is never reached.
double groove_distance(const Nearest &n, const KtVector &normal) {
  const double r1 = std::sqrt(n.d[0]);
  // This value is returned when both walls are skipped; it lies far beyond the upper smoothstep
  // edge, so the point counts as the inside of a cell.
  double g = kFarWall;
  for (int k = 1; k < 3; ++k) {
    // The wall between two feature points is perpendicular to the line joining them, so this
    // vector gives the wall's direction.
    const P3 w = n.at[0] - n.at[k];
    const double length = std::sqrt(double(squared(w)));
    const double c = (double(w.x) * normal.x + double(w.y) * normal.y + double(w.z) * normal.z) / length;
    // With a cosine of 0.6 the sine is 0.8, and a difference of 0.4 across the wall becomes 0.4 /
    // 0.8 = 0.5 along the surface.
    const double s = std::sqrt(1.0 - c * c);
    // The test is written so that a NaN fails it and the wall is skipped. That happens when two
    // feature points coincide and the length is 0, or when rounding takes the cosine just past 1.
    if (s >= kLeastWallSine) g = std::min(g, (std::sqrt(double(n.d[k])) - r1) / s);
  }
  return g;
}

KtFloat rough_noise(const SolidGrain &g, P3 p) {
  if (!g.rough_on) return 0;
  P3 q = g.rough_frequency * p;
  KtFloat w = 1, r = 0;
  for (KtInt32 i = 0; i < g.rough_detail; ++i) {
    // The absolute value folds the noise at its middle, so the octaves add up without cancelling
    // and leave creases where the noise crosses 0.5.
    r += std::fabs(0.5f - noise3(q)) * w;
    q = 2.0f * q;
    w *= 0.5f;
  }
  return r * g.rough_amplitude;
}

KtFloat fold_noise(const SolidGrain &g, P3 p) {
  if (!g.fold_on) return 0;
  P3 q = g.fold_frequency * p;
  KtFloat w = 1, f = 0;
  for (KtInt32 i = 0; i < g.fold_detail; ++i) {
    f += 0.5f - noise3(q) * w;
    q = 2.0f * q;
    w *= 0.5f;
  }
  return f * g.fold_amplitude;
}

}  // namespace

// The height callback for KiCalculateNormal3D. `data` must be the SolidGrain itself, not the
// shader data, and its uniforms must have been set. The height is worked out in cell units and
// multiplied by the scale at the end.
KtFloat leather_func(const KtPoint *point, void *data) {
  const auto &g = *static_cast<const SolidGrain *>(data);
  P3 p = g.inverse_scale * P3{point->x, point->y, point->z};
  // The moved point replaces p for everything below, so the grooves, the roughness and the folds
  // are distorted together.
  if (g.curve_on) p = curved(g, p);
  const KtShaderGlobals *globals = KiShaderGetGlobals();
  // The callback receives only a point, so the normal that groove_distance needs comes from the
  // current shader globals, with the z axis standing in when there is none.
  const KtVector normal = globals && globals->N ? *globals->N : KtVector{0, 0, 1};
  const double G = groove_distance(nearest_three(g, p), normal);
  const KtFloat R = rough_noise(g, p) + fold_noise(g, p);
  // Past the upper edge the cell has its full height: with amplitude 0.06, scale 0.5 and no noise
  // that is 0.06 * 0.5 = 0.03. Nearer the wall the smoothstep lowers it into the groove.
  return (R + KiSmoothStep(g.smooth_min, g.smooth_max, G) * g.cell_amplitude) * g.scale;
}

namespace {

// The solid shaders read the point they are given: the world point or the object's.
KtStatus shade_solid(void *globals, void *data, KtPoint *KtShaderGlobals::*point) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  SolidGrain *grain = grain_of<SolidGrain>(data_of(data));
  // Without a block, a normal or the chosen point the normal is left untouched and the shader
  // still reports success.
  if (!grain || !g->N || !(g->*point)) return 0;
  return KiCalculateNormal3D(g->N, g->*point, leather_func, grain);
}

KtStatus ki_shader_function_leather_displacement(KtShaderProto *, void *globals, void *data) {
  return shade_solid(globals, data, &KtShaderGlobals::Pw);
}
KtStatus ki_shader_function_local_leather_displacement(KtShaderProto *, void *globals, void *data) {
  return shade_solid(globals, data, &KtShaderGlobals::P);
}

}  // namespace

/* ---- the flat grain ---------------------------------------------------------------------------- */

KtFloat wrapped_leather_func(KtDouble s, KtDouble t, void *data) {
  // Must be the FlatGrain that the wrapped shader passes on; a SolidGrain would be read at the
  // wrong offsets.
  const auto &g = *static_cast<const FlatGrain *>(data);
  double x = g.inverse_scale * s, y = g.inverse_scale * t;
  if (g.curve_on) {
    double qx = x * g.curve_frequency, qy = y * g.curve_frequency, w = 1, sx = 0, sy = 0;
    for (KtInt32 i = 0; i < g.curve_detail; ++i) {
      sx += (0.5 - KiNoise2(qx, qy)) * w;
      // The second sample is shifted by pi along t, so that the two displacements do not follow
      // each other.
      sy += (0.5 - KiNoise2(qx, qy + 3.141592653589793)) * w;
      qx *= 2, qy *= 2, w *= 0.5;
    }
    // Added only after the loop: the octaves are read at the undistorted coordinates.
    x += sx * g.curve_amplitude;
    y += sy * g.curve_amplitude;
  }
  // Distances are measured from the cell's own corner, so the loop needs only the small offsets i
  // and j. For x = -0.3 the floor is -1 and the fraction 0.7.
  const double fx = x - std::floor(x), fy = y - std::floor(y);
  const auto ix = static_cast<KtInt32>(std::floor(x)), iy = static_cast<KtInt32>(std::floor(y));
  const auto *perm = g.permutation;
  double F1 = 1e20, F2 = 1e20;
  for (KtInt32 i = -1; i <= 2; ++i)
    for (KtInt32 j = -1; j <= 2; ++j) {
      // The same hashing as in the solid grain with one coordinate fewer, t before s, so it also
      // repeats every 256 cells.
      const KtInt32 h = perm[(perm[(iy + j) & 0xFF] + ix + i) & 0xFF];
      const double dx = KtFloat(i + g.jitter[h]) - fx, dy = KtFloat(j + g.jitter[h + 1]) - fy;
      const double d = dx * dx + dy * dy;
      // Only the two smallest distances are needed, so the points themselves are not kept. On a
      // tie the equal distance goes to F2, and the groove distance becomes 0.
      if (d < F1) {
        F2 = F1;
        F1 = d;
      } else {
        F2 = std::min(F2, d);
      }
    }
  // The turbulence is read at the coordinates already moved by the curve noise. The cast to
  // unsigned cannot wrap, because the detail was clamped to 0 or more.
  double R = g.rough_on ? g.rough_amplitude * double(KiTurbulence2(x * g.rough_frequency, y * g.rough_frequency,
                                                                     static_cast<KtNat32>(g.rough_detail)))
                        : 0.0;
  if (g.fold_on) {
    double qx = x * g.fold_frequency, qy = y * g.fold_frequency, w = 1;
    KtFloat f = 0;
    for (KtInt32 i = 0; i < g.fold_detail; ++i) {
      f += static_cast<KtFloat>(0.5 - KiNoise2(qx, qy) * w);
      qx *= 2, qy *= 2, w *= 0.5;
    }
    R += f * g.fold_amplitude;
  }
  // The difference of the two distances is 0 on the wall between two cells and grows inwards: F1 =
  // 0.04 and F2 = 0.25 give 0.5 - 0.2 = 0.3. No wall angle enters, as the cells lie in the plane
  // of the texture coordinates.
  return static_cast<KtFloat>(
      (KiSmoothStep(g.smooth_min, g.smooth_max, std::sqrt(F2) - std::sqrt(F1)) * g.cell_amplitude + R) * g.scale);
}

namespace {

KtStatus ki_shader_function_wrapped_leather_displacement(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  FlatGrain *grain = grain_of<FlatGrain>(data_of(data));
  // No surface point is tested, since this grain depends on s and t alone.
  if (!grain || !g->N) return 0;
  return KiCalculateNormal2D(g->N, g->s, g->t, wrapped_leather_func, grain);
}

/* ---- GPU programs ------------------------------------------------------------------------------ */

// The GPU grain: the same cells, with feature points jittered by the library noise
// of their cell (the CPU tables do not reach the GPU), the grooves from the nearest
// two points, the point first moved by the curve noise of "Param2". The two languages
// differ in their vector types and their prefix.
#define KI_LEATHER_UTILITIES(V3, V4, L)                                                                    \
  V3 " " L "_fractal_curve(" V3 " point, " V4 " weights) {\n"                                             \
  "  " V3 " m = point;\n"                                                                                 \
  "  " V4 " turbx = " V4 "(0.0, 0.0, 0.0, 0.0), turby = turbx, turbz = turbx;\n"                          \
  "  for (int i = 0; i < 3; i++) {\n"                                                                     \
  "    float x = ksd_noise3(m) - 0.5;\n"                                                                  \
  "    m += " V3 "(0.0, 3.14159265358979323846, 6.28318530717958647692);\n"                               \
  "    float y = ksd_noise3(m) - 0.5;\n"                                                                  \
  "    if (i == 0) { turbx.x = x; turby.x = y; turbz.x = (x + y) / 2.0; }\n"                             \
  "    if (i == 1) { turbx.y = x; turby.y = y; turbz.y = (x + y) / 2.0; }\n"                             \
  "    if (i == 2) { turbx.z = x; turby.z = y; turbz.z = (x + y) / 2.0; }\n"                             \
  "    m = 2.0 * m;\n"                                                                                    \
  "  }\n"                                                                                                 \
  "  turbx.w = (turbx.x + turbx.z) / 2.0;\n"                                                             \
  "  turby.w = (turby.x + turby.z) / 2.0;\n"                                                             \
  "  turbz.w = (turbz.x + turbz.z) / 2.0;\n"                                                             \
  "  return " V3 "(dot(turbx, weights), dot(turby, weights), dot(turbz, weights));\n"                     \
  "}\n"                                                                                                   \
  "float " L "_leather_func(" V3 " point, " V4 " Param0, " V4 " Param1, " V4 " Param2, " V4 " Param3, "   \
  V4 " Param4) {\n"                                                                                       \
  "  " V3 " point_copy = point * Param0.x;\n"                                                             \
  "  point_copy += " L "_fractal_curve(point_copy * Param0.y, Param2);\n"                                \
  "  " V3 " base = floor(point_copy);\n"                                                                  \
  "  float f1 = 1000000.0, f2 = 1000000.0;\n"                                                             \
  "  for (int i = -1; i <= 2; i++)\n"                                                                     \
  "    for (int j = -1; j <= 2; j++)\n"                                                                   \
  "      for (int k = -1; k <= 2; k++) {\n"                                                               \
  "        " V3 " cell = base + " V3 "(float(i), float(j), float(k));\n"                                  \
  "        " V3 " jitter = " V3 "(ksd_noise3(cell * 0.37), ksd_noise3(cell * 0.37 + 17.0),\n"            \
  "                           ksd_noise3(cell * 0.37 + 41.0)) - 0.5;\n"                                    \
  "        " V3 " d = cell + 0.8 * jitter - point_copy;\n"                                                \
  "        float e = dot(d, d);\n"                                                                        \
  "        if (e <= f1) { f2 = f1; f1 = e; } else if (e <= f2) { f2 = e; }\n"                             \
  "      }\n"                                                                                             \
  "  float groove = sqrt(f2) - sqrt(f1);\n"                                                               \
  "  float magnitude = 0.0;\n"                                                                            \
  "  return (smoothstep(Param0.z, Param0.w, groove) * Param1.x + magnitude) * Param1.y;\n"               \
  "}\n"

// The normal from the heights at the point and 0.01 along two tangents.
#define KI_LEATHER_MAIN(V3, L)                                                                               \
  V3 " du = (abs(N.x) < 0.001 && abs(N.y) < 0.001) ? " V3 "(-N.z, 0.0, N.x) : " V3 "(-N.y, N.x, 0.0);\n"   \
  V3 " dv = cross(N, du);\n"                                                                                \
  "du = normalize(du) * 0.01;\n"                                                                            \
  "dv = normalize(dv) * 0.01;\n"                                                                            \
  "float f0 = " L "_leather_func(Pw, Param0, Param1, Param2, Param3, Param4);\n"                            \
  "float f1 = " L "_leather_func(Pw + du, Param0, Param1, Param2, Param3, Param4);\n"                       \
  "float f2 = " L "_leather_func(Pw + dv, Param0, Param1, Param2, Param3, Param4);\n"                       \
  V3 " dfdu = (N * (f1 - f0) + du) * 100.0;\n"                                                              \
  V3 " dfdv = (N * (f2 - f0) + dv) * 100.0;\n"                                                              \
  "N = normalize(cross(dfdu, dfdv));\n"

// The texts for both languages come from the same macros, so an edit there changes both. The
// prefix given to the main text must equal that of its utilities, because it forms the name of the
// function called. These constants live for the whole run, and so do the pointers registration
// takes from them.
constexpr auto glsl_leather = hex(KI_LEATHER_MAIN("vec3", "glsl"));
constexpr auto glsl_leather_utilities = hex(KI_LEATHER_UTILITIES("vec3", "vec4", "glsl"));
constexpr auto cg_leather = hex(KI_LEATHER_MAIN("float3", "cg"));
constexpr auto cg_leather_utilities = hex(KI_LEATHER_UTILITIES("float3", "float4", "cg"));
#undef KI_LEATHER_MAIN
#undef KI_LEATHER_UTILITIES

// The utilities call ksd_noise3 without defining it, so it has to come from the libraries named
// here.
constexpr const char *kLeatherLibraries[] = {"KSD turbulence", "KSD noise"};

/* ---- descriptors ---------------------------------------------------------------------------- */

// The thirteen own arguments after "scale", from the uid of "cell amplitude".
#define KI_GRAIN_ARGUMENTS(uid, version)                                                             \
  own("cell amplitude", KI_TYPE_FLOAT, num(0.06), uid, version, between(0, 0.2)),                    \
      own("irregularity", KI_TYPE_FLOAT, num(0.4), uid + 1, version, between(0, 1)),                 \
      own("smooth min", KI_TYPE_FLOAT, num(-0.4), uid + 2, version, between(-1, 0)),                 \
      own("smooth max", KI_TYPE_FLOAT, num(0.3), uid + 3, version, between(0, 1)),                   \
      own("rough amplitude", KI_TYPE_FLOAT, num(0.03), uid + 4, version, between(0, 0.5)),           \
      own("rough detail", KI_TYPE_INT32, num(3), uid + 5, version, between(1, 6)),                   \
      own("rough frequency", KI_TYPE_FLOAT, num(1.0), uid + 6, version, between(1, 6)),              \
      own("curve amplitude", KI_TYPE_FLOAT, num(0.4), uid + 7, version, between(0, 1)),              \
      own("curve detail", KI_TYPE_INT32, num(4), uid + 8, version, between(1, 6)),                   \
      own("curve frequency", KI_TYPE_FLOAT, num(1.0), uid + 9, version, between(0, 4)),              \
      own("fold amplitude", KI_TYPE_FLOAT, num(0.7), uid + 10, version, between(0, 1)),              \
      own("fold detail", KI_TYPE_INT32, num(3), uid + 11, version, between(1, 6)),                   \
      own("fold frequency", KI_TYPE_FLOAT, num(0.07), uid + 12, version, between(0, 0.5))

// The array position, not the uid, is what the argument indices refer to. The older "scale"
// therefore comes last, at index 14, and leaves the indices before it alone.
const Param kLeatherParams[] = {
    standard(KI_PARAM_SCALE_ID, num(0.5), 49, KI_VERSION_RAVD71),
    KI_GRAIN_ARGUMENTS(50, KI_VERSION_RAVD56),
    own("scale", KI_TYPE_FLOAT, num(15), 63, KI_VERSION_RAVD56, at_least(0)),
};
const Param kLocalLeatherParams[] = {
    standard(KI_PARAM_SCALE_ID, num(0.5), 49, KI_VERSION_RAVD75),
    KI_GRAIN_ARGUMENTS(50, KI_VERSION_RAVD75),
};
// Here the older "scale" has uid 50 and the grain arguments start at 51, one later than in the
// other two lists, yet the positions are the same and copy_arguments serves all three.
const Param kWrappedLeatherParams[] = {
    standard(KI_PARAM_SCALE_ID, num(0.7), 49, KI_VERSION_RAVD71),
    KI_GRAIN_ARGUMENTS(51, KI_VERSION_RAVD56),
    own("scale", KI_TYPE_FLOAT, num(0.7), 50, KI_VERSION_RAVD56, at_least(0)),
};
#undef KI_GRAIN_ARGUMENTS
// Index 14, right only while "scale" directly follows the thirteen grain arguments in both lists
// that have it.
constexpr KtNat32 kOlderScale = kFoldFrequency + 1;
// Pairs the standard scale with the older argument. The uniforms functions above read only the
// standard one.
const History kScaleHistory[] = {{kScale, kOlderScale}};

// The order follows the uniform indices, with the block first and not marked for the GPU. The
// names are the identifiers the GPU main text uses, so they must change together.
const Param kLeatherUniforms[] = {
    uniform(KI_TYPE_POINTER),
    uniform(KI_TYPE_HPOINT, "Param0", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param1", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param2", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param3", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param4", kGpuUniform),
};
// With this single slot a shader has no room for the GPU vectors.
const Param kBlockUniform[] = {uniform(KI_TYPE_POINTER)};

// The names match the globals that both the CPU shader and the GPU text read; a shader that comes
// to read another global needs it added to its list.
constexpr const char *kLeatherGlobals[] = {"Pw", "N"};
constexpr const char *kLocalLeatherGlobals[] = {"P", "N"};
constexpr const char *kWrappedLeatherGlobals[] = {"N", "s", "t"};

}  // namespace
}  // namespace po

KtStatus kss_leather_displacement(void) {
  using namespace po;
  // The load role is the wrapper rather than load<SolidGrain>, because this shader also needs its
  // flag word set. The unload must name the same grain type as the load.
  return register_shader({.name = "leather",
                          .class_id = KI_SHADER_CLASS_DISPLACEMENT,
                          .version = KI_VERSION_RAVD56,
                          .params = kLeatherParams,
                          .histories = kScaleHistory,
                          .uniforms = kLeatherUniforms,
                          .globals = kLeatherGlobals,
                          .flags = advanced_flags(3, 0, 4, 0, 1),
                          .roles = {.preview = ki_shader_function_leather_displacement,
                                    .full = ki_shader_function_leather_displacement,
                                    .uniforms = ki_uniforms_function_leather_displacement,
                                    .load = ki_load_function_leather_displacement,
                                    .unload = unload<SolidGrain>},
                          .cg = cg_leather.c_str(),
                          .glsl = glsl_leather.c_str(),
                          .cg_helpers = cg_leather_utilities.c_str(),
                          .glsl_helpers = glsl_leather_utilities.c_str(),
                          .gpu_libraries = kLeatherLibraries,
                          .capabilities = class_capability<KI_SHADER_CLASS_DISPLACEMENT>});
}

KtStatus kss_local_leather_displacement(void) {
  using namespace po;
  // Registers neither GPU texts nor a history: its list has no older scale, and index 14 would lie
  // past its end.
  return register_shader({.name = "local leather",
                          .class_id = KI_SHADER_CLASS_DISPLACEMENT,
                          .version = KI_VERSION_RAVD75,
                          .params = kLocalLeatherParams,
                          .uniforms = kBlockUniform,
                          .globals = kLocalLeatherGlobals,
                          .flags = advanced_flags(3, 0, 4, 0, 0),
                          .roles = {.preview = ki_shader_function_local_leather_displacement,
                                    .full = ki_shader_function_local_leather_displacement,
                                    .uniforms = ki_uniforms_function_local_leather_displacement,
                                    .load = load<SolidGrain>,
                                    .unload = unload<SolidGrain>},
                          .capabilities = class_capability<KI_SHADER_CLASS_DISPLACEMENT>});
}

KtStatus kss_wrapped_leather_displacemen(void) {
  using namespace po;
  // Load, unload, uniforms and shading all have to agree on FlatGrain, as nothing checks the type
  // behind the block pointer.
  return register_shader({.name = "wrapped leather",
                          .class_id = KI_SHADER_CLASS_DISPLACEMENT,
                          .version = KI_VERSION_RAVD56,
                          .params = kWrappedLeatherParams,
                          .histories = kScaleHistory,
                          .uniforms = kBlockUniform,
                          .globals = kWrappedLeatherGlobals,
                          .flags = advanced_flags(3, 0, 4, 0, 0),
                          .roles = {.preview = ki_shader_function_wrapped_leather_displacement,
                                    .full = ki_shader_function_wrapped_leather_displacement,
                                    .uniforms = ki_uniforms_function_wrapped_leather_displacement,
                                    .load = load<FlatGrain>,
                                    .unload = unload<FlatGrain>},
                          .capabilities = class_capability<KI_SHADER_CLASS_DISPLACEMENT>});
}
