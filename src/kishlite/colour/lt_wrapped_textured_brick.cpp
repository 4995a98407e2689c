// "wrapped textured brick": a running-bond brick wall over s and t whose bricks each
// take their own colour between two colours (a per-brick table value perturbed by 2D
// noise), whose joints are roughened by noise, and whose second rows are shifted by
// "offset" brick periods. The preview entry classifies the point; the full entry
// box-filters the joints over the sample's footprint and blends the colours of the
// bricks the footprint covers, from the point value to the filtered one as the
// footprint grows.
//
// The instances share one table of 127 per-brick values, counted by its users: it is
// built, counted and freed under the library's table lock and published before any
// instance shades, so that loads and unloads on several threads neither lose a count
// nor free it twice.

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "ki_antialias.h"
#include "ki_noise.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "lt_internal.h"
#include "lt_lookup.h"
#include "lt_procedural.h"

namespace {

using namespace lt;

enum Arg : KtNat32 {
  kScale,
  kWidth,
  kHeight,
  kMortar,
  kColour1,
  kColour2,
  kMortarColour,
  kRoughScale,
  kRoughAmplitude,
  kOffset,
  kFuzz,
  kMaxS,
  kMaxT,
  kFuzz56,
  kWidth56,
  kHeight56,
  kMortar56,
  kScale56,
};

// Uniforms 0 to 22 (the record's first values): the periods, the joint edges, the
// roughness, the blend thresholds and the least filter widths.
enum Value : KtNat32 {
  kInvPeriodS,
  kInvPeriodT,
  kPeriodS,
  kPeriodT,
  kEdgeS0,  // 4 to 7: the joint edges across a period along s
  kEdgeT0 = 8,  // 8, 9: the upper edges of a row; 10, 11: its lower edges
  kEdgeT2 = 10,
  kRepeatT = 12,
  kHalfInvPeriodT,
  kRoughFrequency,
  kRoughAmount,
  kBlendLow,
  kBlendHigh,
  kInvBlend,
  kJointS,
  kJointT,
  kLeastS,
  kLeastT,
  kValues,
};
enum Uniform : KtNat32 {
  kRecordUniform = kValues,
  kCgTable,
  kGlslTable,
  kDataSet1,
  kDataLr,
  kDataBt,
  kDataOffset,
  kDataMortar,
  kDataColour1,
  kDataColour2,
};
// The brick data record: uniforms 0 to 22, then the two brick colours, the mortar
// colour and the offset; last, whether the instance holds a share of the table (an
// instance whose load found no memory for it holds none, and must not give one back
// that a later load took).
constexpr KtNat32 kRecColour1 = kValues, kRecColour2 = kRecColour1 + 3, kRecMortar = kRecColour2 + 3,
                  kRecOffset = kRecMortar + 3, kRecShare = kRecOffset + 1, kRecordValues = kRecShare + 1;

/* ---- the shared table ----------------------------------------------------------------------------------- */

constexpr KtNat32 kBricks = 127, kTexels = 32;
constexpr std::array<KtFloat, kBricks> kBrickValues = seeded_values<kBricks>(kTableSeed);
// The pixels of both lookup textures: the 127 values and a final 0, never rewritten.
constexpr std::array<KtFloat, kBricks + 1> cg_ind_array = [] {
  std::array<KtFloat, kBricks + 1> a{};
  for (KtNat32 i = 0; i < kBricks; ++i) a[i] = kBrickValues[i];
  return a;
}();

std::atomic<KtFloat *> indices{nullptr};
KtNat32 ncopies = 0;  // under table_lock()

// A share of the table, false when it could not be allocated (the next load tries
// again).
bool share_table() {
  const std::lock_guard hold(table_lock());
  if (ncopies > 0) {
    ++ncopies;
    return true;
  }
  auto *t = static_cast<KtFloat *>(KiAllocate(kBricks * sizeof(KtFloat)));
  if (!t) return false;
  for (KtNat32 i = 0; i < kBricks; ++i) t[i] = kBrickValues[i];
  indices.store(t, std::memory_order_release);
  ncopies = 1;
  return true;
}

void release_table() {
  const std::lock_guard hold(table_lock());
  if (ncopies == 0 || --ncopies > 0) return;
  KiDeallocate(indices.exchange(nullptr, std::memory_order_acq_rel));
}

const KtFloat *table() { return indices.load(std::memory_order_acquire); }

/* ---- the layout ---------------------------------------------------------------------------------------- */

// x mod 1 into [0, 1) (1 at negative whole numbers), in double.
KtDouble frac(KtDouble x) { return x >= 0 ? std::fmod(x, 1.0) : 1.0 + std::fmod(x, 1.0); }
// x mod period by the wrap rule: a negative exact multiple wraps to the period.
KtDouble wrap(KtDouble x, KtDouble period) { return x >= 0 ? std::fmod(x, period) : period + std::fmod(x, period); }

// A cell number of a coordinate, reduced modulo the table size before it is narrowed:
// the cell is trunc(x), one less for a negative x (`below`); a coordinate that is not
// finite counts as cell 0.
std::int64_t cell_mod(KtDouble x, std::int64_t below) {
  if (!std::isfinite(x)) return 0;
  const auto cell = static_cast<std::int64_t>(std::fmod(std::trunc(x), static_cast<KtDouble>(kBricks)));
  return x < 0 ? cell - below : cell;
}

constexpr std::int64_t kPairKeys = 460, kSecondRowKeys = 230;
constexpr KtFloat kMottleFrequency = 5, kMottleAmount = 0.75f;

struct Brick {
  KtColour colour;
  KtFloat s, t;  // the point inside its brick row
};

KtColour mix(const KtColour &from, const KtColour &to, KtFloat k) {
  return {from.r + k * (to.r - from.r), from.g + k * (to.g - from.g), from.b + k * (to.b - from.b)};
}
KtColour colour_at(const KtFloat *r, KtNat32 i) { return {r[i], r[i + 1], r[i + 2]}; }

// The brick holding the point (s in brick periods, t in pairs of rows).
Brick brick_colour(KtFloat s, KtFloat t, const KtFloat *tab, const KtFloat *r) {
  const KtDouble v = frac(t);
  Brick b{};
  std::int64_t row;
  if (v < 0.5) {
    b.s = static_cast<KtFloat>(frac(s));
    b.t = static_cast<KtFloat>(2 * v);
    row = cell_mod(t, 1) * kPairKeys;
  } else {  // the second row, or a t that is not a number
    s = s - r[kRecOffset];
    b.s = static_cast<KtFloat>(frac(s));
    b.t = static_cast<KtFloat>((v - 0.5) * 2);
    row = t >= 0 ? cell_mod(t, 0) * kPairKeys + kSecondRowKeys : cell_mod(t, 0) * kPairKeys - kSecondRowKeys;
  }
  std::int64_t index = (row + cell_mod(s, 1)) % kBricks;
  if (index < 0) index += kBricks;
  // A value beyond either end is that end's colour exactly (the mix would round).
  const KtFloat x = tab[index] + (KiNoise2(kMottleFrequency * s, kMottleFrequency * t) - 0.5f) * kMottleAmount;
  const KtColour c1 = colour_at(r, kRecColour1), c2 = colour_at(r, kRecColour2);
  b.colour = x <= 0 ? c2 : x >= 1 ? c1 : mix(c2, c1, x);
  return b;
}

// The whole point evaluation at (s, t) in texture units.
KtColour point_sample(const KtFloat *r, const KtFloat *tab, KtFloat s, KtFloat t) {
  KtFloat sp = s * r[kInvPeriodS], tp = t * r[kHalfInvPeriodT];
  const KtFloat e = (KiNoise2(sp * r[kRoughFrequency], tp * r[kRoughFrequency]) - 0.5f) * r[kRoughAmount];
  sp += e;
  tp += e;
  const Brick b = brick_colour(sp, tp, tab, r);
  const KtFloat k = KiSmoothStep(r[kEdgeS0], r[kEdgeS0 + 1], b.s) * (1 - KiSmoothStep(r[kEdgeS0 + 2], r[kEdgeS0 + 3], b.s)) *
                    KiSmoothStep(r[kEdgeT2], r[kEdgeT2 + 1], b.t) * (1 - KiSmoothStep(r[kEdgeT0], r[kEdgeT0 + 1], b.t));
  const KtColour mortar = colour_at(r, kRecMortar);
  if (k == 0) return mortar;
  if (k > 0 && k < 1) return mix(mortar, b.colour, k);
  return b.colour;
}

/* ---- load, uniforms and unload ------------------------------------------------------------------------- */

KtFloat *record_of(const KtShaderData *d) { return static_cast<KtFloat *>(d->uniforms[kRecordUniform].value.ptr); }

KtTextureInfo *table_texture(KtNat32 target) {
  return lookup_texture({.pixels = cg_ind_array.data(),
                         .width = kTexels,
                         .height = 1,
                         .format = kFormatRGBA,
                         .component = kComponentFloat,
                         .target = target});
}

constexpr KtNat32 kProgramGlobals = kProgramCo | kProgramTexCoords;

KtStatus ki_load_function_wrapped_textured_brick_colour(void *data) {
  KtShaderData *d = data_of(data);
  // Without a record the instance cannot shade: it takes no share of the table.
  auto *r = static_cast<KtFloat *>(KiAllocate(kRecordValues * sizeof(KtFloat)));
  d->uniforms[kRecordUniform].value.ptr = r;
  if (r) r[kRecShare] = share_table() ? 1.0f : 0.0f;
  d->flags[kWordProgram] = kProgramGlobals;
  d->uniforms[kCgTable].value.ptr = table_texture(kTargetRectangle);
  d->uniforms[kGlslTable].value.ptr = table_texture(kTarget2D);
  return 0;
}

KtStatus ki_unload_function_wrapped_textured_brick_colour(void *data) {
  KtShaderData *d = data_of(data);
  if (KtFloat *r = record_of(d)) {
    if (r[kRecShare] != 0) release_table();
    KiDeallocate(r);
  }
  d->uniforms[kRecordUniform].value.ptr = nullptr;
  for (KtNat32 u : {kCgTable, kGlslTable}) {
    release_lookup_texture(static_cast<KtTextureInfo *>(d->uniforms[u].value.ptr));
    d->uniforms[u].value.ptr = nullptr;
  }
  return 0;
}

constexpr KtDouble kLeastPeriod = 0.0001;
constexpr KtDouble kSmallRoughScale = 0.0001;
constexpr KtFloat kLargestRoughFrequency = 100000, kRoughFrequencyScale = 10, kRoughAmountScale = 0.05f;
constexpr KtDouble kBlendHighShare = 0.8, kLeastWidthShare = 0.375;

KtFloat floored_period(KtFloat p) { return static_cast<KtDouble>(p) < kLeastPeriod ? static_cast<KtFloat>(kLeastPeriod) : p; }

// Uniforms 0 to 22 from the arguments ("fuzz" clamped in the block).
void fill_values(KtShaderData *d) {
  _data *a = d->args;
  KtFloat &fuzz = a[kFuzz].value.flt;
  fuzz = fuzz < 0 ? 0 : fuzz > 1 ? 1 : fuzz;
  const KtFloat S = a[kScale].value.flt, f = fuzz;
  const KtFloat g = std::fabs(S * a[kMortar].value.flt), W = std::fabs(S * a[kWidth].value.flt),
                H = std::fabs(S * a[kHeight].value.flt);
  const KtFloat Ps = floored_period(std::fabs((a[kWidth].value.flt + a[kMortar].value.flt) * S));
  const KtFloat Pt = floored_period(std::fabs((a[kHeight].value.flt + a[kMortar].value.flt) * S));
  const KtFloat lo = static_cast<KtFloat>((1.0 - f) * 0.5) * g, hi = static_cast<KtFloat>((1.0 + f) * 0.5) * g;
  const KtFloat ms = g / Ps, mt = g / Pt;
  const KtFloat G = std::max(f * ms, f * mt);
  const KtFloat low = 0.5f * G, high = static_cast<KtFloat>(G * kBlendHighShare);
  const KtFloat rough = a[kRoughScale].value.flt;
  _data *u = d->uniforms;
  const KtFloat v[kValues] = {
      1 / Ps, 1 / Pt, Ps, Pt, lo / Ps, hi / Ps, (W + lo) / Ps, (W + hi) / Ps, (lo + H) / Pt, (hi + H) / Pt, lo / Pt,
      hi / Pt, 2 * Pt, 0.5f * (1 / Pt),
      std::fabs(static_cast<KtDouble>(rough)) < kSmallRoughScale ? kLargestRoughFrequency
                                                                 : (1 / rough) * kRoughFrequencyScale,
      kRoughAmountScale * a[kRoughAmplitude].value.flt, low, high,
      high - low > 0 ? static_cast<KtFloat>(1.0 / (static_cast<KtDouble>(high) - low)) : 0, ms, mt,
      static_cast<KtFloat>(f * kLeastWidthShare * ms), static_cast<KtFloat>(f * kLeastWidthShare * mt)};
  for (KtNat32 i = 0; i < kValues; ++i) u[i].value.flt = v[i];
}

void copy_colour(KtFloat *r, KtNat32 at, const KtColour &c) {
  r[at] = c.r;
  r[at + 1] = c.g;
  r[at + 2] = c.b;
}

KtStatus ki_uniforms_function_wrapped_textured_brick_colour(void *data) {
  KtShaderData *d = data_of(data);
  fill_values(d);
  d->flags[kWordState] = kStateOwnFootprint;
  KtFloat *r = record_of(d);
  if (!r) return 0;
  _data *a = d->args, *u = d->uniforms;
  for (KtNat32 i = 0; i < kValues; ++i) r[i] = u[i].value.flt;
  copy_colour(r, kRecColour1, a[kColour1].value.colour);
  copy_colour(r, kRecColour2, a[kColour2].value.colour);
  copy_colour(r, kRecMortar, a[kMortarColour].value.colour);
  r[kRecOffset] = a[kOffset].value.flt;
  u[kDataSet1].value.hpoint = {r[kInvPeriodS], r[kHalfInvPeriodT], r[kRoughAmount], r[kRoughFrequency]};
  u[kDataLr].value.hpoint = {r[kEdgeS0], r[kEdgeS0 + 1], r[kEdgeS0 + 2], r[kEdgeS0 + 3]};
  u[kDataBt].value.hpoint = {r[kEdgeT2], r[kEdgeT2 + 1], r[kEdgeT0], r[kEdgeT0 + 1]};
  u[kDataOffset].value.flt = a[kOffset].value.flt;
  u[kDataMortar].value.colour = a[kMortarColour].value.colour;
  u[kDataColour1].value.colour = a[kColour1].value.colour;
  u[kDataColour2].value.colour = a[kColour2].value.colour;
  a[kMaxS].value.flt = a[kWidth].value.flt + a[kMortar].value.flt;
  a[kMaxT].value.flt = (a[kHeight].value.flt + a[kMortar].value.flt) * 2;
  return 0;
}

/* ---- shading ------------------------------------------------------------------------------------------- */

// Without a table or a record the colour stays as it was.
KtStatus prevki_shader_function_wrapped_textured_brick_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtFloat *r = record_of(data_of(data)), *tab = table();
  if (!r || !tab) return 0;
  g->Co = point_sample(r, tab, g->s, g->t);
  return 0;
}

// A range [lo, hi] of the footprint in normalised units.
struct Range {
  KtFloat lo, hi;
  KtFloat width() const { return hi - lo; }
  KtFloat mid() const { return (lo + hi) * 0.5f; }
  void recentre(KtFloat w) {
    const KtFloat c = mid();
    lo = w * -0.5f + c;
    hi = lo + w;
  }
};

constexpr KtDouble kBoostFrom = 0.15, kBoostFactor = 4, kBoostShift = 0.45;
// A footprint wider than 0.15 counts four times as wide (continuous at 0.15).
void boost(Range &r) {
  const KtFloat w = r.width();
  if (static_cast<KtDouble>(w) <= kBoostFrom) return;
  const auto boosted = static_cast<KtFloat>(w * kBoostFactor - kBoostShift);
  const KtFloat c = r.mid();
  r.lo = static_cast<KtFloat>(c - 0.5 * boosted);
  r.hi = static_cast<KtFloat>(c + 0.5 * boosted);
}

constexpr KtDouble kNoWidth = 0.000001;

// The share of mortar in the box [s] x [t] (s in brick periods, t in rows), the odd
// rows displaced by -offset: steps of the box filter of the joint pattern.
KtFloat joint_fraction(Range s, Range t, KtFloat ms, KtFloat mt, KtFloat offset) {
  KtFloat ws = s.width();
  const KtFloat wt = t.width();
  const KtFloat s0 = s.lo + ms / 2, s1 = s.hi + ms / 2, t0 = t.lo + mt / 2, t1 = t.hi + mt / 2;
  KtFloat T, J, E, O;
  if (static_cast<KtDouble>(wt) > kNoWidth) {
    T = wt;
    J = KiRectWaveIntegration(t0, t1, mt);
    E = 2 * KiRectWaveIntegration((t0 - mt) * 0.5f, (t1 - mt) * 0.5f, static_cast<KtFloat>((1.0 - mt) * 0.5));
    O = T - J - E;
    O = O < 0 ? 0 : O > T ? T : O;
  } else {
    T = 1;
    if (frac(t0) < mt) {
      J = 1, E = 0, O = 0;
    } else {
      J = 0;
      const bool even = wrap(t0, 2) < 1;
      E = even ? 1 : 0;
      O = even ? 0 : 1;
    }
  }
  const bool flat_s = !(static_cast<KtDouble>(ws) > kNoWidth);
  const KtFloat Fe = E <= 0 ? 0 : !flat_s ? KiRectWaveIntegration(s0, s1, ms) : (frac(s0) < ms ? 1 : 0);
  const KtFloat Fo = O <= 0 ? 0
                     : !flat_s ? KiRectWaveIntegration(s0 - offset, s1 - offset, ms)
                               : (frac(static_cast<KtDouble>(s0) - offset) < ms ? 1 : 0);
  if (flat_s) ws = 1;
  return (ws * J + E * Fe + O * Fo) / (ws * T);
}

// The share of the footprint's least box in the brick of its centre, and the step to
// the neighbouring brick it also covers (along t or along s).
struct Share {
  KtFloat H = 1, I = 0;
  bool along_s = false;
};

Share centre_share(KtFloat cs, KtFloat ct, KtFloat ws, KtFloat wt, KtFloat offset) {
  const KtFloat hs = ws / 2, ht = wt / 2;
  auto m = static_cast<KtFloat>(wrap(ct, 2));
  KtFloat G;
  if (m < 1) {
    G = static_cast<KtFloat>(frac(cs));
  } else {
    if (m > 1) m = m - 1;
    G = static_cast<KtFloat>(frac(cs - offset));
  }
  Share sh;
  auto lower = [&sh](KtFloat K, KtFloat I, bool along_s) {
    if (sh.H > K) sh = {K, I, along_s};
  };
  if (ht > m) sh = {(m + ht) / wt, -ht, false};
  if (static_cast<KtDouble>(m) > 1.0 - ht) lower((1 - m + ht) / wt, ht, false);
  if (hs > G) lower((hs + G) / ws, -hs, true);
  if (static_cast<KtDouble>(G) > 1.0 - hs) lower((1 - G + hs) / ws, hs, true);
  return sh;
}

KtColour area_colour(const KtShaderData *d, const KtFloat *r, const KtFloat *tab, Range s, Range t, KtFloat cs,
                     KtFloat ct) {
  const _data *u = d->uniforms;
  const KtFloat offset = d->args[kOffset].value.flt;
  const KtColour mortar = d->args[kMortarColour].value.colour;
  if (s.width() < u[kLeastS].value.flt) s.recentre(u[kLeastS].value.flt);
  if (t.width() < u[kLeastT].value.flt) t.recentre(u[kLeastT].value.flt);
  const Share sh = centre_share(cs, ct, s.width(), t.width(), offset);
  const KtFloat q = joint_fraction(s, t, r[kJointS], r[kJointT], offset);
  if (q >= 1) return mortar;
  KtColour c1 = brick_colour(cs, ct * 0.5f, tab, r).colour;
  if (sh.H < 1) {
    const KtColour c2 = sh.along_s ? brick_colour(cs + sh.I, ct * 0.5f, tab, r).colour
                                   : brick_colour(cs, (ct + sh.I) * 0.5f, tab, r).colour;
    c1 = mix(c2, c1, sh.H);
  }
  return mix(c1, mortar, q);
}

KtStatus fullki_shader_function_wrapped_textured_brick_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const KtFloat *r = record_of(d), *tab = table();
  if (!r || !tab) return 0;
  KtDouble range[4];
  if (KiShadingSTRange(range) != 0) {
    g->Co = point_sample(r, tab, g->s, g->t);
    return 0;
  }
  const _data *u = d->uniforms;
  const auto sc = static_cast<KtFloat>(0.5 * (range[0] + range[1])), tc = static_cast<KtFloat>(0.5 * (range[2] + range[3]));
  Range s{static_cast<KtFloat>(range[0] * u[kInvPeriodS].value.flt), static_cast<KtFloat>(range[1] * u[kInvPeriodS].value.flt)};
  Range t{static_cast<KtFloat>(range[2] * u[kInvPeriodT].value.flt), static_cast<KtFloat>(range[3] * u[kInvPeriodT].value.flt)};
  KtFloat cs = s.mid(), ct = t.mid();
  const KtFloat f = u[kRoughFrequency].value.flt;
  const KtFloat e = (KiNoise2(cs * f, ct * f * 0.5f) - 0.5f) * u[kRoughAmount].value.flt;
  s = {s.lo + e, s.hi + e};
  t = {t.lo + 2 * e, t.hi + 2 * e};
  cs += e;
  ct += 2 * e;
  boost(s);
  boost(t);
  const KtFloat M = std::max(s.width(), t.width());
  const KtFloat low = u[kBlendLow].value.flt, high = u[kBlendHigh].value.flt;
  if (M <= low) {
    g->Co = point_sample(r, tab, sc, tc);
    return 0;
  }
  const KtColour A = area_colour(d, r, tab, s, t, cs, ct);
  if (M >= high) {
    g->Co = A;
    return 0;
  }
  g->Co = mix(point_sample(r, tab, sc, tc), A, (M - low) * u[kInvBlend].value.flt);
  return 0;
}

/* ---- the real-time texts ------------------------------------------------------------------------------ */

constexpr auto cg_utilski_shader_function_wrapped_textured_brick_colour = sf::hex_lower(KI_LT_SMOOTHSTEP_TEXT KI_LT_BRICK_HELPERS_CG);
constexpr auto opengl_utilski_shader_function_wrapped_textured_brick_colour = sf::hex_lower(KI_LT_SMOOTHSTEP_TEXT KI_LT_BRICK_HELPERS_GLSL);

#define KI_LT_TEXTURED_BRICK_TEXT(VEC2, FRAC, MIX, REDUCE, SAMPLE)                                            \
  "float s_use = TexCoords.x * data_set1[0];\n"                                                             \
  "float t_use = TexCoords.y * data_set1[1];\n"                                                             \
  "float rough = data_set1[2] * ksd_snoise2(" VEC2 "(s_use * data_set1[3], t_use * data_set1[3]));\n"       \
  "s_use = s_use + rough;\n"                                                                                \
  "t_use = t_use + rough;\n"                                                                                \
  "float tloc = " FRAC "(t_use);\n"                                                                         \
  "float sloc;\n"                                                                                           \
  "float Findex;\n"                                                                                         \
  "if (tloc < 0.5) {\n"                                                                                     \
  "  sloc = " FRAC "(s_use);\n"                                                                             \
  "  tloc = tloc * 2.0;\n"                                                                                  \
  "  Findex = brick_fl(t_use) * 230.0 * 2.0 + brick_fl(s_use);\n"                                           \
  "} else {\n"                                                                                              \
  "  s_use = s_use - data_offset;\n"                                                                        \
  "  sloc = " FRAC "(s_use);\n"                                                                             \
  "  tloc = (tloc - 0.5) * 2.0;\n"                                                                          \
  "  Findex = (brick_fl(t_use) * 2.0 + 1.0) * 230.0 + brick_fl(s_use);\n"                                   \
  "}\n"                                                                                                     \
  "Findex = " REDUCE ";\n"                                                                                  \
  "float index = clamp(" SAMPLE ", 0.0, 1.0);\n"                                                            \
  "Co = " MIX "(data_brick_colour_2, data_brick_colour_1, index);\n"                                        \
  "float brick_value = lt_smoothstep(data_lr[0], data_lr[1], sloc) * (1.0 - lt_smoothstep(data_lr[2], data_lr[3], sloc))\n" \
  "    * lt_smoothstep(data_bt[0], data_bt[1], tloc) * (1.0 - lt_smoothstep(data_bt[2], data_bt[3], tloc));\n"   \
  "if (brick_value == 0.0) { Co = data_mortar_colour; }\n"                                                  \
  "else if (brick_value < 1.0) { Co = " MIX "(data_mortar_colour, Co, brick_value); }\n"

constexpr auto cgki_shader_function_wrapped_textured_brick_colour = sf::hex_lower(KI_LT_TEXTURED_BRICK_TEXT(
    "float2", "brick_frac", "lerp", "Findex < 0.0 ? fmod(Findex, 127.0) + 127.0 : fmod(Findex, 127.0)",
    "cg_perturbed_index(Findex, float2(s_use, t_use), 5.0, 0.75, indices_LUT)"));
constexpr auto openglki_shader_function_wrapped_textured_brick_colour = sf::hex_lower(KI_LT_TEXTURED_BRICK_TEXT(
    "vec2", "fract", "mix", "mod(Findex, 127.0)",
    "glsl_perturbed_index(Findex, vec2(s_use, t_use), 5.0, 0.75, glsl_indices_LUT)"));
#undef KI_LT_TEXTURED_BRICK_TEXT

/* ---- the descriptor ------------------------------------------------------------------------------------ */

constexpr KtBitfield kDimension = kOwn | KI_PARAM_TYPE_DIMENSION;

constexpr sf::Param fraction(const char *name, double def, KtNat32 version, KtNat32 uid, double hi,
                             sf::Limits hint = sf::no_limits(), KtBitfield flags = kOwn) {
  sf::Param p = own(name, KI_TYPE_FLOAT, sf::num(def), version, uid, sf::between(0, hi), hint);
  p.flags = flags;
  return p;
}
constexpr sf::Param brick_colour_arg(const char *name, float r, float g, float b, KtNat32 uid) {
  return own(name, KI_TYPE_COLOUR, sf::rgb(r, g, b), KI_VERSION_RAVD56, uid, sf::at_least(0), sf::between(0, 1));
}

constexpr sf::Param kParams[] = {
    standard(10001),
    fraction("brick width", 1, KI_VERSION_RAVD72, 50, 1, sf::between(0.7, 1), kDimension),
    fraction("brick height", 0.5, KI_VERSION_RAVD72, 51, 1, sf::between(0.3, 0.5), kDimension),
    fraction("mortar size", 0.1, KI_VERSION_RAVD72, 52, 0.5, sf::between(0.1, 0.3), kDimension),
    brick_colour_arg("brick colour 1", 0.5f, 0.1f, 0, 53),
    brick_colour_arg("brick colour 2", 0.7f, 0.2f, 0, 54),
    brick_colour_arg("mortar colour", 0.3f, 0.3f, 0.3f, 55),
    fraction("rough scale", 1, KI_VERSION_RAVD56, 56, 1, sf::between(0.2, 0.5)),
    fraction("rough amplitude", 1, KI_VERSION_RAVD56, 57, 1, sf::between(0.5, 0.8)),
    fraction("offset", 0.5, KI_VERSION_RAVD56, 58, 0.5),
    fraction("fuzz", 0.5, KI_VERSION_RAVD76, 59, 1),
    predefined("texture map max s", KI_TYPE_FLOAT, sf::num(0), 23),
    predefined("texture map max t", KI_TYPE_FLOAT, sf::num(0), 24),
    own("fuzz", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD56, 60),
    fraction("brick width", 1, KI_VERSION_RAVD56, 61, 1, sf::between(0.7, 1)),
    fraction("brick height", 0.5, KI_VERSION_RAVD56, 62, 1, sf::between(0.3, 0.5)),
    fraction("mortar size", 0.1, KI_VERSION_RAVD56, 63, 0.5, sf::between(0.1, 0.3)),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 64, sf::at_least(0)),
};
static_assert(std::size(kParams) == kScale56 + 1);
constexpr sf::History kHistories[] = {
    {kScale, kScale56}, {kWidth, kWidth56}, {kHeight, kHeight56}, {kMortar, kMortar56}, {kFuzz, kFuzz56}};
constexpr KtBitfield kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE,
                     kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;
constexpr auto kUniforms = [] {
  std::array<sf::Param, kDataColour2 + 1> u{};
  for (KtNat32 i = 0; i < kValues; ++i) u[i] = unnamed(KI_TYPE_FLOAT);
  u[kRecordUniform] = unnamed(KI_TYPE_POINTER);
  u[kCgTable] = program_uniform("indices_LUT", KI_TYPE_POINTER, kCgTexture);
  u[kGlslTable] = program_uniform("glsl_indices_LUT", KI_TYPE_POINTER, kGlslTexture);
  u[kDataSet1] = program_uniform("data_set1", KI_TYPE_HPOINT);
  u[kDataLr] = program_uniform("data_lr", KI_TYPE_HPOINT);
  u[kDataBt] = program_uniform("data_bt", KI_TYPE_HPOINT);
  u[kDataOffset] = program_uniform("data_offset", KI_TYPE_FLOAT);
  u[kDataMortar] = program_uniform("data_mortar_colour", KI_TYPE_COLOUR);
  u[kDataColour1] = program_uniform("data_brick_colour_1", KI_TYPE_COLOUR);
  u[kDataColour2] = program_uniform("data_brick_colour_2", KI_TYPE_COLOUR);
  return u;
}();

constexpr const char *kGlobals[] = {"Co", "s", "t"};
constexpr const char *kLibraries[] = {"KSD simple noise2"};
constexpr KtNat32 kCapabilities[] = {kColourKind};

}  // namespace

const KtFloat *lt::textured_brick_table() { return table(); }

KtStatus kss_wrapped_textured_brick_colo(void) {
  return register_shader({.name = "wrapped textured brick",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = flags_of(kSurfaceCoordinates, 0),
                          .roles = {.preview = prevki_shader_function_wrapped_textured_brick_colour,
                                    .full = fullki_shader_function_wrapped_textured_brick_colour,
                                    .uniforms = ki_uniforms_function_wrapped_textured_brick_colour,
                                    .load = ki_load_function_wrapped_textured_brick_colour,
                                    .unload = ki_unload_function_wrapped_textured_brick_colour},
                          .cg = cgki_shader_function_wrapped_textured_brick_colour.c_str(),
                          .glsl = openglki_shader_function_wrapped_textured_brick_colour.c_str(),
                          .cg_helpers = cg_utilski_shader_function_wrapped_textured_brick_colour.c_str(),
                          .glsl_helpers = opengl_utilski_shader_function_wrapped_textured_brick_colour.c_str(),
                          .gpu_libraries = kLibraries,
                          .capabilities = kCapabilities});
}
