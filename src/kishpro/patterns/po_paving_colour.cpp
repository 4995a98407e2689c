// The paving colour: irregular stone slabs laid in mortar, in the solid space of the
// shading point. Stone is a turbulent mix of two colours with a fine grain; mortar
// runs from its centre colour on the wall to its edge colour at the slab, mixed with
// a noise. The point-sampled colour blends stone into mortar over the last fifth of
// the joint; the full colour, where the pixel's footprint on the surface is wider
// than the mortar, averages stone and mortar over the footprint instead, so that
// distant joints neither alias nor vanish.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ki_antialias.h"
#include "ki_noise.h"
#include "ki_shader_instance.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kishader.h"
#include "kiview.h"
#include "patterns/po_paving.hpp"
#include "patterns/po_paving_params.hpp"
#include "po_shaders.hpp"

namespace po {
namespace {

using namespace shaders;
using namespace paving;

// Arguments, in order.
enum : KtNat32 {
  // Indices into args. The first six come from KI_PAVING_PATTERN_ARGUMENTS and the other ten from
  // the rows after it in kPavingParams, in this order.
  kScale = 0, kShapeVariation, kSmoothness, kSlabSize, kMortarSize, kPatternOffset, kColour1, kColour2,
  kColourScale, kGrain, kGrainScale, kMortarCentre, kMortarEdge, kMortarVariation, kMortarScale,
  kMortarIrregularity
};
// Uniforms, in order.
enum : KtNat32 {
  // Indices into uniforms, in the row order of kPavingUniforms. Entries up to kMortarFraction have
  // no GPU name there; those from kGParam0 on carry the names the GPU programs use.
  kFrequency = 0, kRange, kTables, kHalfIrregularity, kSeedSlot, kEye, kViewDirection, kViewRead, kGpuTable,
  kTablesMadeFor, kGrainFrequency, kMortarFrequency, kStoneFrequency, kMortarFraction, kGParam0, kGColour1,
  kGColour2, kGParam1, kGMortar1, kGMortar2, kGParam2, kGOffset, kGFrequency, kGSearchRange, kGDispLUT
};

constexpr KtNat32 kFlagGlobals = 7;
constexpr KtNat32 kPavingGpuGlobals = 0x2 | 0x4 | 0x20 | 0x10000;  // N, P, Co, unitI
constexpr KtNat32 kStoneOctaves = 4;
constexpr KtInt32 kMostGpuRange = 2;
constexpr double kLargeCoverage = 1e20;
constexpr double kGrazingWall = 0.99;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
// Null when the load function got no tables; the shading functions test for that before use.
Tables *tables_of(const KtShaderData *d) { return static_cast<Tables *>(d->uniforms[kTables].value.ptr); }

KtColour lerp(const KtColour &a, const KtColour &b, double t) {
  return {static_cast<KtFloat>(a.r + (b.r - a.r) * t), static_cast<KtFloat>(a.g + (b.g - a.g) * t),
          static_cast<KtFloat>(a.b + (b.b - a.b) * t)};
}
KtColour scaled_colour(const KtColour &c, double k) {
  return {static_cast<KtFloat>(c.r * k), static_cast<KtFloat>(c.g * k), static_cast<KtFloat>(c.b * k)};
}

// The stone: a turbulent mix of the two colours, with grain.
KtColour point_stone_colour(P3 q, const KtShaderData *d) {
  const _data *a = d->args;
  const KtFloat k = d->uniforms[kStoneFrequency].value.flt;
  const KtPoint p{k * q.x, k * q.y, k * q.z};
  const KtFloat t = KiTurbulence3(&p, kStoneOctaves);
  const KtColour c = lerp(a[kColour2].value.colour, a[kColour1].value.colour, t);
  const KtFloat n = noise_at(q, d->uniforms[kGrainFrequency].value.flt);
  const KtFloat grain = a[kGrain].value.flt;
  // Grain scales the colour by 1 + (n - 1) x grain: grain 0.07 at a noise value of 0.5 gives
  // 0.965, the same factor averaged() takes as the mean.
  return {c.r + (n * c.r - c.r) * grain, c.g + (n * c.g - c.g) * grain, c.b + (n * c.b - c.b) * grain};
}

// The mortar at relative position rho (0 on the wall, 1 at the slab's edge).
KtColour point_mortar_colour(P3 q, double rho, const KtShaderData *d) {
  const _data *a = d->args;
  const KtFloat v = a[kMortarVariation].value.flt;
  const KtFloat e = 0.7f * v, rest = 0.3f * v;
  // Works out to 1 - 0.3 v - 0.7 v rho, the weight of the smooth gradient against the noisy mix.
  // With v = 1 it falls from 0.7 on the wall to 0 at the slab; with v = 0 it stays 1 and the noise
  // has no effect. averaged() uses the complement, so the two must change together.
  const double blend = e * (1 - rho) + static_cast<KtFloat>(1.0 - e - rest);
  const KtColour &centre = a[kMortarCentre].value.colour, &edge = a[kMortarEdge].value.colour;
  const KtColour gradient = lerp(centre, edge, rho);
  const KtColour changed = lerp(centre, edge, noise_at(q, d->uniforms[kMortarFrequency].value.flt));
  return lerp(changed, gradient, blend);
}

// The offset is added before scaling, so it is in the units of P; the GPU search does the same.
// Callers must have checked that g->P is set.
P3 pattern_point(const KtShaderGlobals *g, const KtShaderData *d) {
  const KtFloat f = d->uniforms[kFrequency].value.flt;
  const KtVector &o = d->args[kPatternOffset].value.vector;
  const KtPoint &p = *g->P;
  return {f * (p.x + o.x), f * (p.y + o.y), f * (p.z + o.z)};
}

// Filled by position, so the order must follow Pattern's fields. The jitter pointer is borrowed
// from the tables and must not outlive them.
Pattern pattern_of(const KtShaderData *d, const Tables &t) {
  const _data *u = d->uniforms;
  return {u[kRange].value.int32, t.jitter, u[kMortarFraction].value.flt, u[kHalfIrregularity].value.flt,
          d->args[kSmoothness].value.flt};
}

KtColour point_sample(P3 q, const KtShaderData *d, const Tables &t) {
  const Joint j = joint(pattern_of(d, t), q, shading_normal());
  // Past this line D is below M, and D is a distance, so the division by M has a positive divisor.
  if (j.D >= j.M) return point_stone_colour(q, d);
  const KtColour mortar = point_mortar_colour(q, j.D / j.M, d);
  return j.D > kBlendStart * j.M ? lerp(mortar, point_stone_colour(q, d), stone_weight(j)) : mortar;
}

KtStatus prevki_shader_function_paving_colour(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const Tables *t = tables_of(d);
  if (!t || !g->P) return 0;
  g->Co = point_sample(pattern_point(g, d), d, *t);
  return 0;
}

/* ---- the footprint-averaged colour ---------------------------------------------------------- */

// The length of the diagonal of the box round the pixel's corners on the surface, in
// pattern units; negative without a footprint.
double footprint(KtFloat frequency) {
  KtAAContext *ctx = KiAAContextGet();
  KtNat32 count = 0;
  KtFloat *points = nullptr;
  // A missing context, a failed query and an empty point list all give -1, which sends the caller
  // to the point sample. A zero count must stop here because the box starts from the first point.
  if (!ctx || KiAAContextGetSPPCoordsP(ctx, &count, &points) != 0 || !points || count == 0) return -1;
  KtFloat lo[3] = {points[0], points[1], points[2]}, hi[3] = {points[0], points[1], points[2]};
  for (KtNat32 i = 1; i < count; ++i)
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], points[3 * i + c]);
      hi[c] = std::max(hi[c], points[3 * i + c]);
    }
  const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
  // A box of 0.3 by 0.4 by 0 has a diagonal of 0.5, which at frequency 2 gives 1.
  return std::sqrt(dx * dx + dy * dy + dz * dz) * frequency;
}

double dot(const KtVector &a, const KtVector &b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }
// Tested before dividing by a vector's length: one whose components are all below 1e-6 in size is
// not normalised.
bool negligible(const KtVector &v) { return std::fabs(v.x) < kTiny && std::fabs(v.y) < kTiny && std::fabs(v.z) < kTiny; }
KtVector scaled(const KtVector &v, double k) {
  return {static_cast<KtFloat>(v.x * k), static_cast<KtFloat>(v.y * k), static_cast<KtFloat>(v.z * k)};
}

// How much wider the footprint reads across the joint: more as the view grazes the
// surface and as the joint runs across the view's direction in the surface.
double grazing_factor(const KtShaderData *d, const KtVector &n, const KtVector &view, P3 wall) {
  if (!d->uniforms[kViewRead].value.boolean) return 1;
  const KtVector &u = d->uniforms[kViewDirection].value.vector;
  const double un = dot(n, u);
  // Takes the part along the normal out of the view direction, which leaves its direction in the
  // surface. Looking straight down the normal leaves nothing to normalise, hence the return of 1
  // below.
  const KtVector r{static_cast<KtFloat>(u.x - un * n.x), static_cast<KtFloat>(u.y - un * n.y),
                   static_cast<KtFloat>(u.z - un * n.z)};
  if (negligible(r)) return 1;
  const KtVector rh = scaled(r, 1.0 / std::sqrt(dot(r, r)));
  const KtVector w{wall.x, wall.y, wall.z};
  const double nw = dot(n, w);
  // A wall facing almost along the surface normal has no clear direction in the surface: the cross
  // product below would be close to zero.
  if (!(nw < kGrazingWall)) return 0;
  const double c1 = -dot(view, n);
  const KtVector along{n.y * w.z - n.z * w.y, n.z * w.x - n.x * w.z, n.x * w.y - n.y * w.x};
  const double across = dot(along, rh);
  // The sine of the angle between view and normal, times the sine of the angle between the joint
  // and the view in the surface. For a wall upright on the surface, a view 60 degrees off the
  // normal gives 0.87 across the joint and 0 along it.
  return std::sqrt(1 - c1 * c1) * std::sqrt(1 - across * across);
}

// The means of 1 - rho (A) and of rho (B) over lo..hi of the joint's profile.
void profile_means(double lo, double hi, double *A, double *B) {
  // Positions run from 0 at one slab, through 0.5 on the wall, to 1 at the other slab. On one side
  // of the wall the profile is a straight line, so its middle value is its mean: 0.1..0.3 gives A
  // = 0.4 and B = 0.6.
  if ((lo <= 0.5 && hi <= 0.5) || (lo >= 0.5 && hi >= 0.5)) {
    const double mu = (lo + hi) / 2;
    if (mu > 0.5) {
      *A = 2 * (1 - mu);
      *B = (lo - 0.5) + (hi - 0.5);
    } else {
      *A = 2 * mu;
      *B = (0.5 - lo) + (0.5 - hi);
    }
    return;
  }
  // The interval crosses the wall, where the profile has its peak, so each side is integrated
  // alone and the sums are divided by the length. For 0.25..0.75, F comes to 0.375 and G to 0.25,
  // so A = 0.75 and B = 0.25: F holds half of A, while G is B in full.
  double F = 0, G = 0;
  const double t1 = std::min(hi, 0.5);
  if (t1 - lo >= kTiny) {
    F = 0.5 * (lo + t1) * (t1 - lo);
    G = (t1 - lo) * (1 - lo - t1);
  }
  const double t2 = std::min(hi, 1.0);
  if (t2 - t1 >= kTiny) {
    F += (1 - 0.5 * (t1 + t2)) * (t2 - t1);
    G += (t2 - t1) * (t1 + t2 - 1);
  }
  if (std::fabs(hi - lo) >= kTiny) {
    F /= hi - lo;
    G /= hi - lo;
  }
  *A = 2 * F;
  *B = G;
}

KtColour averaged(P3 q, const KtShaderData *d, const Tables &t, const KtVector &view,
                  double phi) {
  const _data *a = d->args;
  const KtVector n = shading_normal();
  // Half the footprint, held to half a lattice period: phi = 0.4 gives 0.2, and from phi = 1 up it
  // stays 0.5.
  double h = 0.5 * std::min(phi, 1.0);
  const Joint j = joint(pattern_of(d, t), q, n, true);
  const double M = j.M, D = j.D;
  const double grazing = grazing_factor(d, n, view, j.wall);
  KtFloat k;
  if (M >= D) {
    // Inside the mortar the share does not fall off with D: M = 0.1 and h = 0.5 give 0.4 / 1.571,
    // about 0.25. With h below about 1.27 M it is 1.
    k = static_cast<KtFloat>(h >= kTiny ? std::min(1.0, 4 * M / (std::numbers::pi * h)) : 1.0);
  } else {
    // Taken from h before the grazing factor widens it, so that widening extends the joint's reach
    // without lowering this share.
    const double w = h >= kTiny ? 4 * M / (std::numbers::pi * h) : kLargeCoverage;
    // The wider h also feeds the profile interval and the fade below. For M = 0.1, h = 0.3, D =
    // 0.15 and grazing 1, h becomes 0.75, q_ is 0.8, w about 0.42 and k about 0.34; with grazing
    // 0, k would be 0.21.
    h = (1 + 1.5 * grazing) * h;
    const double q_ = h >= kTiny ? std::max(0.0, (h - D) / h) : 1.0;
    k = static_cast<KtFloat>(std::min(1.0, w * q_));
  }
  const double u = 0.5 - D / (2 * M);
  // With M = 0.1, D = 0.04 and h = 0.05, u is 0.3 and the interval 0.05..0.55. What lies beyond
  // the slab edges is clamped off, so the means cover mortar alone.
  const double lo = std::clamp(u - h / (2 * M), 0.0, 1.0), hi = std::clamp(u + h / (2 * M), 0.0, 1.0);
  double A = 0, B = 0;
  profile_means(lo, hi, &A, &B);
  const KtColour &centre = a[kMortarCentre].value.colour, &edge = a[kMortarEdge].value.colour;
  // The mean B takes the place of rho here: with variation 1 and B = 0.6 the noisy mix weighs
  // 0.72.
  const double beta = a[kMortarVariation].value.flt * (0.7 * B + 0.3);
  const KtColour changed = lerp(centre, edge, noise_at(q, d->uniforms[kMortarFrequency].value.flt));
  const KtColour middle = lerp(edge, centre, 0.5);
  const KtColour gradient = lerp(edge, centre, A);
  // As the footprint grows, the noisy colours give way to their means, completely from h = 0.5 on,
  // so that detail finer than the pixel does not alias.
  const double fade = std::min(2 * h, 1.0);
  const KtColour mortar = lerp(gradient, lerp(changed, middle, fade), beta);
  const KtColour &c1 = a[kColour1].value.colour, &c2 = a[kColour2].value.colour;
  const double grain_mean = (1 - a[kGrain].value.flt) * 0.5 + 0.5;
  const KtColour mean = scaled_colour(lerp(c2, c1, 0.5), grain_mean);
  const KtColour stone = lerp(point_stone_colour(q, d), mean, fade);
  return lerp(stone, mortar, k);
}

KtStatus fullki_shader_function_paving_colour(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const Tables *t = tables_of(d);
  if (!t || !g->P) return 0;
  const P3 q = pattern_point(g, d);
  const double phi = footprint(d->uniforms[kFrequency].value.flt);
  const KtVector &e = d->uniforms[kEye].value.vector;
  const KtVector v{g->P->x - e.x, g->P->y - e.y, g->P->z - e.z};
  const bool directed = !negligible(v);
  // Any one of these leads to the point sample: no footprint, a point at the eye (no view
  // direction to normalise), or a footprint no wider than the mortar. Both widths are in pattern
  // units.
  if (phi < 0 || !directed || d->uniforms[kMortarFraction].value.flt >= phi) {
    g->Co = point_sample(q, d, *t);
    return 0;
  }
  g->Co = averaged(q, d, *t, scaled(v, 1.0 / std::sqrt(dot(v, v))), phi);
  return 0;
}

/* ---- load, uniforms, prerender ------------------------------------------------------------------ */

KtStatus ki_load_function_paving_colour(void *data) {
  KtShaderData *d = data_of(data);
  _data *u = d->uniforms;
  // May be null; the GPU pointer below follows it, and loading still returns 0 because the later
  // functions test for missing tables.
  Tables *t = tables_create();
  u[kTables].value.ptr = t;
  u[kGpuTable].value.ptr = t ? t->gpu : nullptr;
  // Must be null before the first uniforms call, since describe_gpu_table destroys the description
  // the slot already holds.
  u[kGDispLUT].value.ptr = nullptr;
  // -1 stands for tables not filled yet, so the first uniforms call with any other variation fills
  // them.
  u[kTablesMadeFor].value.flt = -1;
  d->flags[kFlagGlobals] |= kPavingGpuGlobals;
  return 0;
}

KtStatus ki_unload_function_paving_colour(void *data) {
  _data *u = data_of(data)->uniforms;
  // The description goes first, while the triples it refers to still exist; those belong to the
  // tables and go with them.
  destroy_gpu_table(u[kGDispLUT]);
  tables_destroy(static_cast<Tables *>(u[kTables].value.ptr));
  u[kTables].value.ptr = nullptr;
  u[kGpuTable].value.ptr = nullptr;
  return 0;
}

KtStatus ki_uniforms_function_paving_colour(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  _data *u = d->uniforms;
  const Periods p = periods(a[kScale].value.flt, a[kSlabSize].value.flt, a[kMortarSize].value.flt);
  const KtFloat variation = a[kShapeVariation].value.flt;
  u[kSeedSlot].value.int32 = kSeed;
  u[kFrequency].value.flt = p.frequency;
  u[kRange].value.int32 = search_range(variation);
  u[kHalfIrregularity].value.flt = 0.5f * a[kMortarIrregularity].value.flt;
  u[kGrainFrequency].value.flt = variation_frequency(p.c, a[kGrainScale].value.flt);
  u[kMortarFrequency].value.flt = variation_frequency(p.c, a[kMortarScale].value.flt);
  u[kStoneFrequency].value.flt = variation_frequency(p.c, a[kColourScale].value.flt);
  u[kMortarFraction].value.flt = p.mortar;
  Tables *t = tables_of(d);
  // Refilled when the shape variation changes, so editing a colour or a scale keeps the tables and
  // the GPU texture. The description is made after the fill because it describes the new triples.
  if (t && !(u[kTablesMadeFor].value.flt == variation)) {
    tables_fill(*t, variation);
    describe_gpu_table(u[kGDispLUT], t->gpu);
    u[kTablesMadeFor].value.flt = variation;
  }
  // The GPU text reads these by component: the main program compares d2 - d1 with Param0.z, the
  // mortar fraction, and the helpers expect grain in p1.y and the mortar noise frequency in p2.y.
  // The packing order here must stay in step with them.
  u[kGParam0].value.hpoint = {variation, a[kSmoothness].value.flt, p.mortar, 0};
  u[kGColour1].value.colour = a[kColour1].value.colour;
  u[kGColour2].value.colour = a[kColour2].value.colour;
  u[kGParam1].value.hpoint = {u[kStoneFrequency].value.flt, a[kGrain].value.flt, u[kGrainFrequency].value.flt, 0};
  u[kGMortar1].value.colour = a[kMortarCentre].value.colour;
  u[kGMortar2].value.colour = a[kMortarEdge].value.colour;
  u[kGParam2].value.hpoint = {a[kMortarVariation].value.flt, u[kMortarFrequency].value.flt,
                              u[kHalfIrregularity].value.flt, 0};
  u[kGOffset].value.vector = a[kPatternOffset].value.vector;
  u[kGFrequency].value.flt = p.frequency;
  u[kGSearchRange].value.flt = static_cast<KtFloat>(std::min(u[kRange].value.int32, kMostGpuRange));
  return 0;
}

// A view vector of the current view, or zero.
bool read_view_vector(KtNat32 id, KtVector *out) {
  _data v = ki::data_none();
  *out = {0, 0, 0};
  // On failure the vector stays zero and false is returned; on success three floats are copied
  // out, so the caller keeps no pointer to the view's value.
  if (KiViewParamGet(id, &v) != 0 || !v.value.ptr) return false;
  const auto *f = static_cast<const KtFloat *>(v.value.ptr);
  *out = {f[0], f[1], f[2]};
  return true;
}

KtStatus ki_prerender_function_paving_colour(void *data) {
  _data *u = data_of(data)->uniforms;
  // Two separate calls, so the direction is fetched even when the eye cannot be read. The flag
  // that grazing_factor tests needs both.
  const bool eye = read_view_vector(KI_VIEW_PARAM_FROM, &u[kEye].value.vector);
  const bool direction = read_view_vector(KI_VIEW_PARAM_DIRECTION, &u[kViewDirection].value.vector);
  u[kViewRead].value.boolean = eye && direction;
  return 0;
}

/* ---- GPU programs ------------------------------------------------------------------------------ */

// Flat colours: the mean stone colour on the slabs, the mean mortar colour in the
// joints.
#define KI_PAVING_COLOUR_MAIN(V3, MOD, TEX)                                                        \
  KI_PAVING_GPU_SEARCH(V3, MOD, TEX)                                                               \
  "if (d2 - d1 >= Param0.z)\n"                                                                     \
  "  Co = (PavingColour1 + PavingColour2) * 0.5;\n"                                                \
  "else\n"                                                                                         \
  "  Co = (MortarColour1 + MortarColour2) * 0.5;\n"
// p1 holds the stone frequency, grain and grain frequency, p2 the mortar variation and mortar
// frequency, as the uniforms function packs Param1 and Param2. The blend formula is that of
// point_mortar_colour.
#define KI_PAVING_COLOUR_HELPERS(V3, V4, L)                                                        \
  KI_PAVING_GPU_HELPERS(V3, L)                                                                     \
  V3 " " L "_stone_colour(" V3 " Q, " V3 " c1, " V3 " c2, " V4 " p1) {\n"                          \
  "  " V3 " c = c2 + (c1 - c2) * ksd_noise3(p1.x * Q);\n"                                          \
  "  return c + (ksd_noise3(p1.z * Q) * c - c) * p1.y;\n"                                          \
  "}\n"                                                                                            \
  V3 " " L "_mortar_colour(" V3 " Q, float rho, " V3 " centre, " V3 " edge, " V4 " p2) {\n"        \
  "  float e = 0.7 * p2.x;\n"                                                                      \
  "  float blend = e * (1.0 - rho) + (1.0 - e - 0.3 * p2.x);\n"                                    \
  "  " V3 " changed = centre + (edge - centre) * ksd_noise3(p2.y * Q);\n"                          \
  "  return changed + blend * ((centre + (edge - centre) * rho) - changed);\n"                     \
  "}\n"

// All four strings come from the same two macros, so an edit there reaches both languages; GLSL
// and Cg differ in the type names, the remainder, the look-up and the helper prefix.
constexpr auto openglki_shader_function_paving_colour = hex(KI_PAVING_COLOUR_MAIN("vec3", "mod", "texture1D"));
constexpr auto opengl_utilski_shader_function_paving_colour = hex(KI_PAVING_COLOUR_HELPERS("vec3", "vec4", "glsl"));
constexpr auto cgki_shader_function_paving_colour = hex(KI_PAVING_COLOUR_MAIN("float3", "fmod", "tex1D"));
constexpr auto cg_utilski_shader_function_paving_colour = hex(KI_PAVING_COLOUR_HELPERS("float3", "float4", "cg"));
#undef KI_PAVING_COLOUR_MAIN
#undef KI_PAVING_COLOUR_HELPERS

constexpr const char *kPavingLibraries[] = {"KSD turbulence", "KSD noise"};

/* ---- descriptor ---------------------------------------------------------------------------- */

constexpr KtNat32 kV = KI_VERSION_RAVD76;
constexpr Limits kNonNegative = at_least(0), kUnit = between(0, 1);

constexpr Param paving_colour(const char *name, KtNat32 uid, float r, float g, float b) {
  return own(name, KI_TYPE_COLOUR, rgb(r, g, b), uid, kV, kNonNegative, kUnit);
}

const Param kPavingParams[] = {
    KI_PAVING_PATTERN_ARGUMENTS,
    paving_colour("paving colour 1", 55, 0.635f, 0.658f, 0.612f),
    paving_colour("paving colour 2", 56, 0.505f, 0.498f, 0.416f),
    own("paving colour variation scale", KI_TYPE_FLOAT, num(0.5), 57, kV, kNonNegative),
    own("paving grain variation", KI_TYPE_FLOAT, num(0.07), 58, kV, kUnit, between(0, 0.5)),
    own("paving grain variation scale", KI_TYPE_FLOAT, num(0.05), 59, kV, kNonNegative),
    paving_colour("mortar centre colour", 60, 0.702f, 0.675f, 0.6f),
    paving_colour("mortar edge colour", 61, 0.412f, 0.384f, 0.275f),
    own("mortar colour variation", KI_TYPE_FLOAT, num(1.0), 62, kV, kUnit),
    own("mortar colour variation scale", KI_TYPE_FLOAT, num(0.2), 63, kV, kNonNegative),
    own("mortar irregularity", KI_TYPE_FLOAT, num(0.1), 64, kV, kUnit),
};
constexpr KtBitfield kGpuTexture = kGpuUniform | KI_PARAM_TYPE_TEXTURE;
// The names must match the identifiers in the program text, some of which (PatternOffset,
// Frequency, DispLUT) are spelled in the search macro of po_paving.hpp.
const Param kPavingUniforms[] = {
    uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_INT32),   uniform(KI_TYPE_POINTER), uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_INT32),   uniform(KI_TYPE_VECTOR),  uniform(KI_TYPE_VECTOR),  uniform(KI_TYPE_BOOLEAN),
    uniform(KI_TYPE_POINTER), uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_HPOINT, "Param0", kGpuUniform),
    uniform(KI_TYPE_COLOUR, "PavingColour1", kGpuUniform),
    uniform(KI_TYPE_COLOUR, "PavingColour2", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param1", kGpuUniform),
    uniform(KI_TYPE_COLOUR, "MortarColour1", kGpuUniform),
    uniform(KI_TYPE_COLOUR, "MortarColour2", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param2", kGpuUniform),
    uniform(KI_TYPE_VECTOR, "PatternOffset", kGpuUniform),
    uniform(KI_TYPE_FLOAT, "Frequency", kGpuUniform),
    uniform(KI_TYPE_FLOAT, "SearchRange", kGpuUniform),
    uniform(KI_TYPE_POINTER, "DispLUT", kGpuTexture),
};
constexpr const char *kPavingGlobals[] = {"Co", "P"};

}  // namespace
}  // namespace po

KtStatus kss_paving_colour(void) {
  using namespace po;
  // The tables live from load to unload; the uniforms role fills them, prerender stores the view
  // vectors, and the full colour reads both.
  return register_shader({.name = "paving",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD76,
                          .params = kPavingParams,
                          .uniforms = kPavingUniforms,
                          .globals = kPavingGlobals,
                          .flags = advanced_flags(2, 0, 4, 0, 0),
                          .roles = {.preview = prevki_shader_function_paving_colour,
                                    .full = fullki_shader_function_paving_colour,
                                    .uniforms = ki_uniforms_function_paving_colour,
                                    .prerender = ki_prerender_function_paving_colour,
                                    .load = ki_load_function_paving_colour,
                                    .unload = ki_unload_function_paving_colour},
                          .cg = cgki_shader_function_paving_colour.c_str(),
                          .glsl = openglki_shader_function_paving_colour.c_str(),
                          .cg_helpers = cg_utilski_shader_function_paving_colour.c_str(),
                          .glsl_helpers = opengl_utilski_shader_function_paving_colour.c_str(),
                          .gpu_libraries = kPavingLibraries,
                          .capabilities = class_capability<KI_SHADER_CLASS_COLOUR>});
}
