// The "wrapped roof shingles" displacement: rows of overlapping shingles over the
// texture coordinates (s across the roof, t down it).
//
// A height function of (s, t) describes the roof and the shading core's texture-space
// normal perturbation turns it into the shading normal. Each row is shifted by the
// row offset; each tile's bottom edge hangs down by a drop of its own (from the
// indices of the tile, so the same tile always drops the same) and has one of four
// profiles. A point just under the bottom of the row above may lie on that row's tile,
// a point in a notch of its own tile lies on the tile of the row below (which reaches
// up under its own). A tile rises linearly from its covered top to its bottom edge,
// its sides and bottom are chamfered, and a thresholded noise adds grain where neither
// chamfer lowered it.
//
// Everything that does not depend on (s, t) is worked out by the uniforms entry into
// the instance's private block, the profile included, so that a sample costs a few
// floors, one sine and cosine pair, one classification and at most one noise lookup
// at each of the three points the normal needs.

#include <algorithm>
#include <cmath>

#include "ki_shader_instance.h"
#include "kimemman.h"
#include "kishader.h"
#include "patterns/po_shingles.hpp"

namespace po {
namespace {

using namespace shaders;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

enum : KtNat32 {
  kScale = 0, kPattern, kTileWidth, kTileHeight, kOffsetVariation, kThickness, kAngle, kOverlap, kRowOffset,
  kGrainAmplitude, kGrainsHorizontal, kGrainsVertical, kGrainsThreshold, kSideChamfer, kBottomChamfer
};
enum : KtNat32 {
  uBlock = 0, uInverseScale, uParam1, uParam2, uParam4, uParam5, uParam6, uParam7, uParam8, uParam9, uParam10,
  uParam11, uPattern
};

constexpr KtNat32 kFlagGlobals = 7, kGpuGlobals = 0x6602;  // flag word 7: N, texture coordinates, dPds, dPdt
constexpr double kRadiansPerDegree = 0.017453292519943295, kHalfPi = 1.5707963267948966, kPi = 3.141592653589793;
constexpr KtFloat kSmallestSize = 1e-6f, kSmallestCell = 1e-4f, kLargestInverseCell = 10000.0f;
constexpr KtFloat kSmallestGrainScale = 1e-6f, kLargestGrainFrequency = 1e6f;
constexpr KtFloat kGrainPerAmplitude = 0.01f, kStepPerScale = 0.003f;
constexpr KtBitfield kUnnamedBit = 0x2000;  // a uniform the GPU program reads that has no table name
constexpr double kNotchDepth = 0.01;  // of "Double castellated", in texture units

/* ---- edge classifiers --------------------------------------------------------------------- */

// Each sets the distance from the point up to its tile's bottom edge when the point
// is on the tile.
Edge inside_below(double edge, double t_rel, double *distance) {
  if (!(t_rel < edge)) return Edge::outside;
  *distance = edge - t_rel;
  return Edge::inside;
}

// A round corner r - sqrt(r^2 - x^2) at distance x from a segment end; rounding can
// take the root's argument just below 0 there.
double corner(const Shingles &b, double x) { return b.slot_r - std::sqrt(std::max(0.0, b.slot_r2 - x * x)); }

}  // namespace

Edge classify_point_rectangular(double, double t_rel, double, double limit, double *distance, const Shingles &) {
  *distance = limit - t_rel;
  return Edge::inside;
}

// Two notches, from W/8 to 3W/8 and from 5W/8 to 7W/8, a fixed depth above the edge.
Edge classify_point_blocky(double s_rel, double t_rel, double, double limit, double *distance, const Shingles &b) {
  const bool notched =
      (s_rel > b.notch[0] && s_rel < b.notch[1]) || (s_rel > b.notch[2] && s_rel < b.notch[3]);
  const double edge = notched ? limit - kNotchDepth : limit;
  if (notched && t_rel > edge) return Edge::outside;
  *distance = edge - t_rel;
  return Edge::inside;
}

// Three teeth, each a slow rise, a flat top and a steep fall.
Edge classify_point_saw(double s_rel, double t_rel, double width, double limit, double *distance, const Shingles &b) {
  const double p = std::fmod(s_rel, width / 3);
  const double base = std::max(0.0, limit - b.saw_height);
  double lift = b.saw_height;
  if (p < b.saw_rise)
    lift = b.saw_height * p / b.saw_rise;
  else if (p >= b.saw_rise_flat)
    lift = (1 - (p - b.saw_rise_flat) / b.saw_fall) * b.saw_height;
  return inside_below(base + lift, t_rel, distance);
}

// Three slots, each a round corner, an arctangent ramp, a sine drop and a round corner.
Edge classify_point_soft_saw(double s_rel, double t_rel, double width, double limit, double *distance,
                             const Shingles &b) {
  const double third = width / 3;
  const double p = std::fmod(s_rel, third);
  const double base = limit - b.slot_lift;
  double lift;
  if (p < b.slot_r) {
    lift = corner(b, p);
  } else if (p < b.slot_ramp_end) {
    const double x = 2 * (1 - (b.slot_ramp_end - p) / b.slot_l1) - 1;
    lift = b.slot_ramp_base + b.slot_ramp_rise * (std::atan(kPi * x) / b.ramp_normaliser + 0.5);
  } else if (p < b.slot_drop_end) {
    lift = b.slot_drop_base + b.slot_drop_amplitude * std::sin((b.slot_drop_end - p) / b.slot_l2 * kHalfPi);
  } else {
    lift = corner(b, third - p);
  }
  return inside_below(base + lift, t_rel, distance);
}

namespace {

constexpr Classifier kClassifiers[] = {classify_point_rectangular, classify_point_blocky, classify_point_saw,
                                       classify_point_soft_saw};

/* ---- the height ----------------------------------------------------------------------------- */

// The bottom chamfer: from the tile's surface down to the surface under its edge, a
// sine curve near the edge blended into a straight slope and a smooth foot.
double bottom_chamfer(const Shingles &b, double base, double under, double e) {
  const double reach = b.bottom_reach, d = base - under;
  const double v = under + d * std::sin(0.5235987755982989 + 1.0471975511965979 * e / reach);
  if (e >= 0.4 * reach) return v;
  const double slope = under + d * std::sin(0.9424777960769382) * e / (0.4 * reach);
  if (e >= 0.2 * reach) {
    const double k = (e - 0.2 * reach) / (0.2 * reach);
    return v * k + (1 - k) * slope;
  }
  const double q = e / (0.2 * reach);
  return slope * q + (1 - q) * (under + KiSmoothStep(0, 0.4 * reach, e) * 0.2 * d);
}

KtFloat get_tile_height(double i, double j, double s_rel, double t_rel, double e, const Shingles &b) {
  const double pitch = b.pitch, width = b.width, c = b.chamfer_width;
  const double base = b.h_top + b.rise * t_rel / pitch;
  const double reach_below = (t_rel + e) / pitch;
  const double under = reach_below > 1 ? b.h_top + b.rise * (reach_below - 1) : b.h_top;
  double side = base, grain_weight = 0;
  if (s_rel < c || s_rel > b.right_chamfer) {
    const double k = s_rel < c ? 1 - s_rel / c : 1 - (width - s_rel) / c;
    if (k > 0) side = base - KiSmoothStep(0, 1, k) * b.chamfer_depth;
  } else {
    grain_weight = KiSmoothStep(0, c / 2, std::min(s_rel - c, b.right_chamfer - s_rel));
  }
  const double bottom = e < b.bottom_reach ? bottom_chamfer(b, base, under, e) : base;
  const double h = std::min(side, bottom);
  if (base > h || !(b.grain_depth > 0)) return static_cast<KtFloat>(h);
  // Tile 0 takes seeds of its own, so that its grain is not the noise at the origin.
  const double gs = (i != 0 ? 48.31 * i : 241.55) + s_rel * b.grain_frequency_s;
  const double gt = (j != 0 ? 23.76 * j : 118.8) + t_rel * b.grain_frequency_t;
  double n = KiNoise2(gs, gt);
  if (b.grain_threshold > n) n = 0;
  return static_cast<KtFloat>(h - KiSmoothStep(b.bottom_reach, 2.0 * b.bottom_reach, e) * grain_weight * n *
                                      b.grain_depth);
}

// x brought into [0, m).
double wrap(double x, double m) {
  const double r = std::fmod(x, m);
  return r < 0 ? r + m : r;
}

// Straight rows (no offset variation) drop nowhere: no sine or cosine to take.
double drop_of(double i, double j, const Shingles &b) {
  return b.drop_amplitude == 0 ? 0.0 : std::fabs(std::sin(i) * std::cos(j) * b.drop_amplitude);
}

}  // namespace

KtFloat kawara_st_func(KtDouble s, KtDouble t, void *data) {
  const Shingles &b = *static_cast<const Shingles *>(data);
  const double width = b.width, pitch = b.pitch, shift = b.row_shift;
  double j = std::floor(t / pitch);
  double shifted = s + j * shift;
  double i = std::floor(shifted / width);
  double t_rel = wrap(t, pitch), s_rel = wrap(shifted, width);
  // The tile of the row above hangs over the top of this row by its drop.
  const double s_above = shifted - shift, i_above = std::floor(s_above / width);
  double drop = drop_of(i_above, j - 1, b);
  if (drop > t_rel) {
    t_rel += pitch;
    s_rel = wrap(s_above, width);
    i = i_above;
    j -= 1;
    shifted = s_above;
  } else {
    drop = drop_of(i, j, b);
  }
  double e = 0;
  if (b.classify(s_rel, t_rel, width, pitch + drop, &e, b) == Edge::inside) return get_tile_height(i, j, s_rel, t_rel, e, b);
  // Outside its edge the point is on the tile below, which reaches up under this one.
  const double s_below = shifted + shift;
  i = std::floor(s_below / width);
  j += 1;
  t_rel = t - j * pitch;
  s_rel = wrap(s_below, width);
  if (b.classify(s_rel, t_rel, width, pitch, &e, b) == Edge::inside) return get_tile_height(i, j, s_rel, t_rel, e, b);
  return 0;
}

namespace {

/* ---- entries -------------------------------------------------------------------------------- */

Shingles *block_of(const KtShaderData *d) { return static_cast<Shingles *>(d->uniforms[uBlock].value.ptr); }

KtFloat floored(KtFloat v, KtFloat floor) { return v < floor ? floor : v; }
KtFloat raised(KtFloat v, KtFloat floor) { return v > floor ? v : floor; }
KtFloat inverse_of(KtFloat v, KtFloat floor, KtFloat largest) { return v >= floor ? 1.0f / v : largest; }

// The sizes of the tiles and of their chamfers at the effective scale.
void set_sizes(const _data *a, Shingles &b, KtFloat sin_a, KtFloat cos_a) {
  const KtFloat s = b.scale;
  b.side_chamfer = floored(s * a[kSideChamfer].value.flt, kSmallestSize);
  b.bottom_chamfer = floored(s * a[kBottomChamfer].value.flt, kSmallestSize);
  b.width = raised(floored(s * a[kTileWidth].value.flt, kSmallestSize), kSmallestCell);
  const KtFloat height = floored(s * a[kTileHeight].value.flt, kSmallestSize);
  const KtFloat overlap = a[kOverlap].value.flt;
  b.pitch = raised((1 - overlap) * height * cos_a, kSmallestCell);
  b.inverse_width = inverse_of(b.width, kSmallestCell, kLargestInverseCell);
  b.inverse_pitch = inverse_of(b.pitch, kSmallestCell, kLargestInverseCell);
  b.h_top = height * overlap * sin_a;
  b.h_bot = height * sin_a;
  b.rise = b.h_bot - b.h_top;
  b.drop_amplitude = b.offset_variation * b.pitch;
  b.row_shift = b.row_offset * b.width;
  b.chamfer_width = b.side_chamfer;
  b.right_chamfer = b.width - b.side_chamfer;
  const KtFloat thickness = floored(s * a[kThickness].value.flt, kSmallestSize);
  b.chamfer_depth = thickness / 2;
}

// The bottom chamfer cuts the tile's thickness at the slant atan(T / Bc), measured
// against the tile's own slope.
void set_bottom_chamfer(Shingles &b, KtFloat angle) {
  const KtFloat thickness = 2 * b.chamfer_depth;
  const KtFloat alpha = std::atan(thickness / b.bottom_chamfer);
  const KtFloat slant = thickness / std::sin(alpha);
  b.bottom_slant = slant;
  b.bottom_reach = static_cast<KtFloat>(slant * std::cos(double(alpha) - angle));
  b.bottom_depth = static_cast<KtFloat>(slant * std::cos(kHalfPi - alpha + angle));
}

// The constants of the profiles, in thirds of a tile for the toothed ones.
void set_profiles(Shingles &b, KtFloat cos_a) {
  const KtFloat w = b.width, third = w / 3, v = w * cos_a / 3;
  for (int k = 0; k < 4; ++k) b.notch[k] = w / 4 * (0.5f + k);
  b.saw_rise = 0.503f * third;
  b.saw_flat = 0.403f * third;
  b.saw_fall = 0.094f * third;
  b.saw_height = 0.1f * w * cos_a / 3;
  b.saw_rise_flat = b.saw_rise + b.saw_flat;
  b.slot_r = 0.03f * third;
  b.slot_l1 = 0.541f * third;
  b.slot_l2 = 0.399f * third;
  b.slot_r2 = b.slot_r * b.slot_r;
  b.slot_lift = 0.289f * v;
  b.slot_ramp_base = 0.186f * v;
  b.slot_ramp_rise = 0.103f * v;
  b.slot_drop_base = 0.227f * v;
  b.slot_drop_amplitude = 0.062f * v;
  b.slot_ramp_end = b.slot_r + b.slot_l1;
  b.slot_drop_end = b.slot_r + b.slot_l1 + b.slot_l2;
  b.ramp_normaliser = static_cast<KtFloat>(std::atan(kPi) - std::atan(-kPi));
}

// 1/"scale", 10000 for a scale of magnitude below 1e-4.
KtFloat inverse_scale(KtFloat scale) { return std::fabs(scale) < kSmallestCell ? kLargestInverseCell : 1.0f / scale; }

void fill_block(const _data *a, Shingles &b) {
  const KtFloat scale = a[kScale].value.flt;
  b.scale = raised(scale, kSmallestCell);
  b.offset_variation = a[kOffsetVariation].value.flt;
  b.row_offset = a[kRowOffset].value.flt;
  b.grain_depth = b.scale * a[kGrainAmplitude].value.flt * kGrainPerAmplitude;
  b.inverse_grain_s = a[kGrainsHorizontal].value.flt > kSmallestGrainScale ? 1.0f / a[kGrainsHorizontal].value.flt
                                                                           : kLargestGrainFrequency;
  b.inverse_grain_t = a[kGrainsVertical].value.flt > kSmallestGrainScale ? 1.0f / a[kGrainsVertical].value.flt
                                                                         : kLargestGrainFrequency;
  b.grain_threshold = a[kGrainsThreshold].value.flt;
  const auto angle = static_cast<KtFloat>(a[kAngle].value.flt * kRadiansPerDegree);
  const KtFloat sin_a = std::sin(angle), cos_a = std::cos(angle);
  set_sizes(a, b, sin_a, cos_a);
  const KtEnum pattern = a[kPattern].value.enumeration;
  b.classify = pattern >= 1 && pattern <= KtEnum{std::size(kClassifiers)} ? kClassifiers[pattern - 1] : kClassifiers[0];
  set_bottom_chamfer(b, angle);
  const KtFloat inverse = inverse_scale(scale);
  b.grain_frequency_s = inverse * b.inverse_grain_s;
  b.grain_frequency_t = inverse * b.inverse_grain_t;
  set_profiles(b, cos_a);
}

void fill_uniforms(const _data *a, const Shingles &b, _data *u) {
  u[uInverseScale].value.flt = inverse_scale(a[kScale].value.flt);
  u[uParam1].value.hpoint = KtHPoint{b.grain_depth, b.grain_threshold, b.grain_frequency_s, b.grain_frequency_t};
  u[uParam2].value.hpoint = KtHPoint{b.width, b.pitch, b.inverse_width, b.inverse_pitch};
  u[uParam4].value.hpoint = KtHPoint{b.drop_amplitude, b.row_shift, b.chamfer_width, b.right_chamfer};
  u[uParam5].value.hpoint = KtHPoint{b.chamfer_depth, b.bottom_reach, b.bottom_depth, b.rise};
  u[uParam6].value.hpoint = KtHPoint{b.saw_rise_flat, b.saw_rise, b.saw_fall, b.saw_height};
  u[uParam7].value.hpoint.x = kStepPerScale * b.scale;
  u[uParam8].value.hpoint = KtHPoint{b.slot_r, b.slot_l1, b.slot_l2, b.slot_r2};
  u[uParam9].value.hpoint = KtHPoint{b.slot_ramp_base, b.slot_ramp_rise, b.slot_drop_base, b.slot_drop_amplitude};
  u[uParam10].value.hpoint = KtHPoint{b.slot_ramp_end, b.slot_drop_end, b.slot_lift, b.ramp_normaliser};
  u[uParam11].value.hpoint = KtHPoint{b.notch[0], b.notch[1], b.notch[2], b.notch[3]};
  u[uPattern].value.flt = static_cast<KtFloat>(a[kPattern].value.enumeration);
}

KtStatus ki_uniforms_function_wrapped_roof_shingles_displacement(void *data) {
  KtShaderData *d = data_of(data);
  Shingles *b = block_of(d);
  if (!b) return 0;
  fill_block(d->args, *b);
  fill_uniforms(d->args, *b, d->uniforms);
  return 0;
}

KtStatus ki_shader_function_wrapped_roof_shingles_displacement(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  Shingles *b = block_of(data_of(data));
  if (b && g->N) KiCalculateNormal2D(g->N, g->s, g->t, kawara_st_func, b);
  return 0;
}

KtStatus ki_load_function_wrapped_roof_shingles_displacement(void *data) {
  KtShaderData *d = data_of(data);
  d->uniforms[uBlock].value.ptr = KiAllocate(sizeof(Shingles));
  d->flags[kFlagGlobals] |= kGpuGlobals;
  return 0;
}

KtStatus ki_unload_function_wrapped_roof_shingles_displacement(void *data) {
  KtShaderData *d = data_of(data);
  if (void *b = d->uniforms[uBlock].value.ptr) KiDeallocate(b);
  d->uniforms[uBlock].value.ptr = nullptr;
  return 0;
}

/* ---- GPU programs ------------------------------------------------------------------------------ */

// The helpers: the profile of a bottom edge by "GLPattern", whether a point is on its
// tile, and a simplified tile height (linear chamfers).
#define KI_SHINGLE_HELPERS(V2)                                                                               \
  "float shingle_wrap(float x, float m) { return x - m * floor(x / m); }\n"                                  \
  "float shingle_drop(float i, float j) { return abs(sin(i) * cos(j) * Param4.x); }\n"                       \
  "float shingle_corner(float x) { return Param8.x - sqrt(max(0.0, Param8.w - x * x)); }\n"                 \
  "float shingle_edge(float s_rel, float limit) {\n"                                                         \
  "  if (GLPattern == 2.0) {\n"                                                                              \
  "    bool notched = (s_rel > Param11.x && s_rel < Param11.y) || (s_rel > Param11.z && s_rel < Param11.w);\n" \
  "    return notched ? limit - 0.01 : limit;\n"                                                             \
  "  }\n"                                                                                                    \
  "  float third = Param2.x / 3.0;\n"                                                                        \
  "  float p = s_rel - third * floor(s_rel / third);\n"                                                      \
  "  float lift = 0.0;\n"                                                                                    \
  "  if (GLPattern == 3.0) {\n"                                                                              \
  "    if (p < Param6.y) lift = Param6.w * p / Param6.y;\n"                                                  \
  "    else if (p < Param6.x) lift = Param6.w;\n"                                                            \
  "    else lift = (1.0 - (p - Param6.x) / Param6.z) * Param6.w;\n"                                          \
  "    return max(0.0, limit - Param6.w) + lift;\n"                                                          \
  "  }\n"                                                                                                    \
  "  if (GLPattern == 4.0) {\n"                                                                              \
  "    if (p < Param8.x) lift = shingle_corner(p);\n"                                                        \
  "    else if (p < Param10.x) {\n"                                                                          \
  "      float x = 2.0 * (1.0 - (Param10.x - p) / Param8.y) - 1.0;\n"                                        \
  "      lift = Param9.x + Param9.y * (atan(3.14159265 * x) / Param10.w + 0.5);\n"                           \
  "    } else if (p < Param10.y) lift = Param9.z + Param9.w * sin((Param10.y - p) / Param8.z * 1.5707963);\n" \
  "    else lift = shingle_corner(third - p);\n"                                                             \
  "    return limit - Param10.z + lift;\n"                                                                   \
  "  }\n"                                                                                                    \
  "  return limit;\n"                                                                                        \
  "}\n"                                                                                                      \
  "bool shingle_inside(float t_rel, float edge) { return GLPattern == 2.0 ? t_rel <= edge : t_rel < edge; }\n" \
  "float shingle_height(float i, float j, float s_rel, float t_rel, float e) {\n"                            \
  "  float base = Param5.w * t_rel * Param2.w;\n"                                                            \
  "  float side = base;\n"                                                                                   \
  "  if (s_rel < Param4.z) side = base - (1.0 - s_rel / Param4.z) * Param5.x;\n"                             \
  "  else if (s_rel > Param4.w) side = base - (1.0 - (Param2.x - s_rel) / Param4.z) * Param5.x;\n"           \
  "  float bottom = base;\n"                                                                                 \
  "  if (e < Param5.y) bottom = base - (1.0 - e / Param5.y) * Param5.z;\n"                                   \
  "  float h = min(side, bottom);\n"                                                                         \
  "  if (h == base && Param1.x > 0.0) {\n"                                                                   \
  "    float a = (i != 0.0 ? 48.31 * i : 241.55) + s_rel * Param1.z;\n"                                      \
  "    float b = (j != 0.0 ? 23.76 * j : 118.8) + t_rel * Param1.w;\n"                                       \
  "    float n = ksd_noise2(" V2 "(a, b));\n"                                                                \
  "    if (Param1.y > n) n = 0.0;\n"                                                                         \
  "    h = h - n * Param1.x;\n"                                                                              \
  "  }\n"                                                                                                    \
  "  return h;\n"                                                                                            \
  "}\n"                                                                                                      \
  "float shingle_at(float i, float j, float s_rel, float t_rel, float limit) {\n"                            \
  "  float edge = shingle_edge(s_rel, limit);\n"                                                             \
  "  return shingle_inside(t_rel, edge) ? shingle_height(i, j, s_rel, t_rel, edge - t_rel) : 0.0;\n"         \
  "}\n"
constexpr auto cg_utilski_shader_function_wrapped_roof_shingles_displacement = hex(KI_SHINGLE_HELPERS("float2"));
constexpr auto opengl_utilski_shader_function_wrapped_roof_shingles_displacement = hex(KI_SHINGLE_HELPERS("vec2"));
#undef KI_SHINGLE_HELPERS

// The program finds the point's tile as the height function does and replaces N by
// the normal of the heights at the point and a step along s and t.
constexpr auto kShinglesProgram = hex(
    "float W = Param2.x;\n"
    "float H = Param2.y;\n"
    "float t = TexCoords.y;\n"
    "float j = floor(t * Param2.w);\n"
    "float sp = TexCoords.x + j * Param4.y;\n"
    "float i = floor(sp * Param2.z);\n"
    "float t_rel = shingle_wrap(t, H);\n"
    "float s_rel = shingle_wrap(sp, W);\n"
    "float s_above = sp - Param4.y;\n"
    "float i_above = floor(s_above * Param2.z);\n"
    "float drop = shingle_drop(i_above, j - 1.0);\n"
    "if (drop > t_rel) {\n"
    "  t_rel = t_rel + H;\n"
    "  s_rel = shingle_wrap(s_above, W);\n"
    "  i = i_above;\n"
    "  j = j - 1.0;\n"
    "  sp = s_above;\n"
    "} else {\n"
    "  drop = shingle_drop(i, j);\n"
    "}\n"
    "float limit = H + drop;\n"
    "bool inside = shingle_inside(t_rel, shingle_edge(s_rel, limit));\n"
    "if (!inside) {\n"
    "  float s_below = sp + Param4.y;\n"
    "  i = floor(s_below * Param2.z);\n"
    "  j = j + 1.0;\n"
    "  t_rel = t - j * H;\n"
    "  s_rel = shingle_wrap(s_below, W);\n"
    "  limit = H;\n"
    "  inside = shingle_inside(t_rel, shingle_edge(s_rel, limit));\n"
    "}\n"
    "if (inside) {\n"
    "  float step = Param7.x;\n"
    "  float h0 = shingle_at(i, j, s_rel, t_rel, limit);\n"
    "  float hs = shingle_at(i, j, min(W, s_rel + step), t_rel, limit);\n"
    "  float ht = shingle_at(i, j, s_rel, min(limit, t_rel + step), limit);\n"
    "  N = ksd_normal_from_heights(h0, hs, ht, N, dPds, dPdt, step);\n"
    "}\n");

/* ---- descriptor ----------------------------------------------------------------------------- */

constexpr Limits kNonNegative = at_least(0), kUnit = between(0, 1);
constexpr KtNat32 kPatterns[] = {1, 2, 3, 4};
constexpr const char *kPatternNames[] = {"Rectangular", "Double castellated", "Triple saw-tooth",
                                         "Triple curved slot-tooth"};

constexpr Param shingle(const char *name, double def, KtNat32 uid, Limits range = kNonNegative, Limits hint = {}) {
  return own(name, KI_TYPE_FLOAT, num(def), uid, KI_VERSION_RAVD76, range, hint);
}

const Param kParams[] = {
    shingle("scale", 1.0, 49),
    {.name = "pattern", .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(1), .version = KI_VERSION_RAVD76, .uid = 50,
     .choices = kPatterns, .value_names = kPatternNames},
    shingle("tile width", 0.24, 51),
    shingle("tile height", 0.165, 52),
    shingle("vertical offset variation", 0.0, 53, kUnit),
    shingle("tile thickness", 0.015, 54, kNonNegative, between(0.01, 0.3)),
    shingle("tile angle", 10.0, 55, between(0, 80), between(0, 45)),
    shingle("overlap area", 0.1, 56, kUnit, between(0, 0.8)),
    shingle("row offset", 0.5, 57, kUnit),
    shingle("grain amplitude", 0.1, 58, kUnit),
    shingle("grains horizontal scale", 0.01, 59),
    shingle("grains vertical scale", 0.03, 60),
    shingle("grains threshold", 0.5, 61, kUnit),
    shingle("side chamfer", 0.005, 62, between(0, 0.025)),
    shingle("bottom chamfer", 0.005, 63, between(0, 0.025)),
};
const Param kUniforms[] = {
    uniform(KI_TYPE_POINTER),
    uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_HPOINT, "Param1", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param2", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param4", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param5", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param6", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param7", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param8", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param9", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param10", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param11", kGpuUniform),
    uniform(KI_TYPE_FLOAT, "GLPattern", kGpuUniform | kUnnamedBit),
};
constexpr const char *kGlobals[] = {"N", "s", "t"};
constexpr const char *kLibraries[] = {"KSD noise", "KSD displacement"};

}  // namespace
}  // namespace po

KtStatus kss_wrapped_roof_shingles_displ(void) {
  using namespace po;
  return register_shader({.name = "wrapped roof shingles",
                          .class_id = KI_SHADER_CLASS_DISPLACEMENT,
                          .version = KI_VERSION_RAVD76,
                          .params = kParams,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = advanced_flags(3, 0, 4, 0, 0),
                          .roles = {.preview = ki_shader_function_wrapped_roof_shingles_displacement,
                                    .full = ki_shader_function_wrapped_roof_shingles_displacement,
                                    .uniforms = ki_uniforms_function_wrapped_roof_shingles_displacement,
                                    .load = ki_load_function_wrapped_roof_shingles_displacement,
                                    .unload = ki_unload_function_wrapped_roof_shingles_displacement},
                          .cg = kShinglesProgram.c_str(),
                          .glsl = kShinglesProgram.c_str(),
                          .cg_helpers = cg_utilski_shader_function_wrapped_roof_shingles_displacement.c_str(),
                          .glsl_helpers = opengl_utilski_shader_function_wrapped_roof_shingles_displacement.c_str(),
                          .gpu_libraries = kLibraries,
                          .capabilities = class_capability<KI_SHADER_CLASS_DISPLACEMENT>});
}
