// "wrapped dimple", "wrapped knurl" and "wrapped tread plate": bumps laid out on the
// surface's texture coordinates (s, t).
//
// - dimple: a square grid of sphere caps, each joined to the flat surface by a
//   rounded fillet (a circle of radius f tangent to the plane and to the sphere);
// - knurl: a square grid of pyramid-like knobs whose diagonal edges are rounded;
// - tread plate: one half-bar with a rounded end along an edge of every unit cell,
//   the cells of each 4 by 4 block turned and mirrored by a fixed table, so that
//   neighbouring half-bars meet into whole ones.
//
// Knurl and tread plate heights carry "scale", so that the slopes stay when the
// pattern is resized; the dimple scales every length itself.

#include <algorithm>

#include "lt_bump.h"

namespace {

using namespace lt;

// a when it is not above b (a NaN counts as above).
KtFloat at_most(KtFloat a, KtFloat b) { return a <= b ? a : b; }
// The position of v inside its period p, [0, p]: the remainder made positive.
KtDouble wrap_period(KtDouble v, KtDouble p) {
  // std::fmod keeps the sign of v, so a negative remainder is moved up by one period: v = -0.25
  // with p = 1 gives m = -0.25 and the result 0.75. A negative exact multiple gives m = -0 and so
  // p itself, not 0; callers have to cope with that upper end.
  const KtDouble m = std::fmod(v, p);
  return v >= 0 ? m : p + m;
}

// Second argument of reciprocal_or for the knurl and the tread plate, which multiply s and t by a
// frequency. The dimple keeps a period instead and never uses it.
constexpr KtFloat kLargestFrequency = 10000.0f;

/* ---- wrapped dimple ------------------------------------------------------------------------------------- */

namespace dimple {

// Indexes into kDimpleParams, so an enumerator and its row must move together. The names ending in
// 56 are the rows that kDimpleHistories pairs with the current ones; the uniforms method reads
// only the first five.
enum Arg : KtNat32 { kScale, kSeparation, kRadius, kDepth, kBlend, kDepth56, kScale56, kRadius56 };
// Indexes into kDimpleUniforms. kRecord is 0 here and in the other two Uniform enums, in step with
// the 0 given to load_pattern and unload_pattern.
enum Uniform : KtNat32 { kRecord, kParam0, kParam1, kParam2 };

// Lengths are in units of s and t, with the scale already in them. The sphere's centre lies
// "depth" below the surface in the middle of the tile. "c" is the distance from the bump's axis to
// the centre of the fillet circle, which is also where the fillet touches the plane, hence outer2
// = c * c. "inner2" is the squared distance at which sphere and fillet touch. The squares let the
// zone tests work without a square root.
struct Record {
  KtFloat period, centre, depth, r2, inner2, c, outer2, fillet, fillet2;
};

constexpr KtDouble kSmallestRadius = 0.0001;
constexpr KtDouble kStepPerScale = 0.01;

// The squared distance from the middle of the sample's own tile picks one of three zones.
// Neighbouring tiles are not looked at, so bumps wider than their tile meet in a crease on its
// edge. With period 1, radius 0.5, depth 0.25 and blend 0.1 the middle gives 0.5 - 0.25 = 0.25,
// and a tile corner, with r2 = 0.5 above outer2 = 0.2, gives 0.
KtFloat dimple_st_func(KtDouble s, KtDouble t, void *data) {
  const auto *r = static_cast<const Record *>(data);
  // A wrapped value of 0 and one of a full period are equally far from the centre, so it does not
  // matter which of the two wrap_period returns on a tile edge.
  const KtDouble du = r->centre - wrap_period(s, r->period), dv = r->centre - wrap_period(t, r->period);
  const KtDouble r2 = du * du + dv * dv;
  if (r2 > r->outer2) return 0;  // flat between the bumps
  if (r2 < r->inner2) {          // on the sphere
    const KtDouble q = r->r2 - r2;
    // The test on q keeps a rounding error from reaching the square root as a negative number;
    // -depth is the height the formula tends to as q goes to 0.
    return static_cast<KtFloat>(q <= 0 ? -KtDouble{r->depth} : std::sqrt(q) - r->depth);
  }
  const KtDouble x = r->c - std::sqrt(r2);  // on the fillet
  // With a blend of 0 the fillet has no radius and inner2 and outer2 all but coincide. A sample
  // that still lands here gets q <= 0 and the height 0, so the sphere meets the plane directly.
  const KtDouble q = KtDouble{r->fillet2} - x * x;
  return static_cast<KtFloat>(q <= 0 ? KtDouble{r->fillet} : r->fillet - std::sqrt(q));
}

// Solves the right triangle between the two circle centres: the hypotenuse is g = radius + fillet,
// the upright side fillet + depth and the base c. The record serves dimple_st_func and the three
// Params serve the program texts, so both sides get the same numbers. Without a record nothing is
// written and the result is still 0.
KtStatus ki_uniforms_function_wrapped_dimple_displacement(void *data) {
  KtShaderData *d = data_of(data);
  auto *r = record_of<Record>(d, kRecord);
  if (!r) return 0;
  const _data *a = d->args;
  const KtFloat sc = a[kScale].value.flt;
  const KtFloat period = sc * a[kSeparation].value.flt, radius = sc * a[kRadius].value.flt;
  // A depth above the radius would put the whole sphere under the surface, so it stops at the
  // radius, where the cap has no height left. A negative depth becomes 0, which gives a half
  // sphere.
  const KtFloat depth = std::max(at_most(sc * a[kDepth].value.flt, radius), 0.0f);
  // The blend is a share of the cap's height, radius - depth, and its sign is dropped: 0.1 and
  // -0.1 both give 0.1 * 0.25 = 0.025 for radius 0.5 and depth 0.25.
  const KtFloat fillet = std::fabs(a[kBlend].value.flt) * (radius - depth);
  KtFloat g = radius + fillet, gg = 1;
  if (static_cast<KtDouble>(g) < kSmallestRadius)
    g = 1;
  else
    gg = g * g;
  // Base of the triangle, squared. Radius 0.5, depth 0.25 and fillet 0.025 give 0.525² - 0.275² =
  // 0.2, so c is about 0.447.
  const KtFloat outer2 = gg - (fillet + depth) * (fillet + depth);
  // Height of the touching point above the sphere's centre, the share radius / g of the upright
  // side. In the same example l = 0.5 * 0.275 / 0.525, about 0.262, and inner2 is about 0.181.
  // Sphere and fillet both reach a height of about 0.0119 there, so the bump has no step.
  const KtFloat l = radius * (fillet + depth) / g;
  *r = Record{.period = period,
              .centre = period / 2,
              .depth = depth,
              .r2 = radius * radius,
              .inner2 = radius * radius - l * l,
              .c = std::sqrt(outer2),
              .outer2 = outer2,
              .fillet = fillet,
              .fillet2 = fillet * fillet};
  // The order of the components is the one the helper text reads, Param0.y as the centre and
  // Param1.z as outer2 for instance. Change the two together; the compiler cannot see a mismatch
  // inside a string.
  d->uniforms[kParam0].value.hpoint = KtHPoint{r->period, r->centre, r->depth, r->r2};
  d->uniforms[kParam1].value.hpoint = KtHPoint{r->inner2, r->c, r->outer2, r->fillet};
  d->uniforms[kParam2].value.hpoint.x = r->fillet2;
  // The dimple's program text passes unscaled coordinates, so its step has to carry the scale. The
  // other two texts scale the coordinates first and pass a fixed 0.01.
  d->uniforms[kParam2].value.hpoint.y = static_cast<KtFloat>(sc * kStepPerScale);
  return 0;
}

// The same three zones as dimple_st_func, written as program text. WRAP names a macro that joins
// string literals, so one body serves both languages, and a change to the C++ function has to be
// repeated here.
#define KI_LT_DIMPLE_HELPER(VEC2, VEC4, NAME, WRAP)                                              \
  "float " NAME "(" VEC2 " st, " VEC4 " Param0, " VEC4 " Param1, " VEC4 " Param2) {\n"          \
  "  " VEC2 " offset = Param0.y - " VEC2 "(" WRAP("st.x", "Param0.x") ", " WRAP("st.y", "Param0.x") ");\n" \
  "  float r2 = dot(offset, offset);\n"                                                         \
  "  if (r2 > Param1.z) return 0.0;\n"                                                          \
  "  if (r2 < Param1.x) {\n"                                                                    \
  "    float q = Param0.w - r2;\n"                                                              \
  "    return q <= 0.0 ? -Param0.z : sqrt(q) - Param0.z;\n"                                     \
  "  }\n"                                                                                       \
  "  float x = Param1.y - sqrt(r2);\n"                                                          \
  "  float q = Param2.x - x * x;\n"                                                             \
  "  return q <= 0.0 ? Param1.w : Param1.w - sqrt(q);\n"                                        \
  "}\n"

}  // namespace dimple

// The wrap of a coordinate into its period in each language: GLSL's mod is floored,
// Cg's fmod keeps the sign and takes the period added below 0.
#define KI_LT_WRAP_GLSL(X, P) "mod(" X ", " P ")"
// The outer parentheses keep the conditional in one piece when the text is placed inside a vector
// constructor.
#define KI_LT_WRAP_CG(X, P) "(" X " < 0.0 ? " P " + fmod(" X ", " P ") : fmod(" X ", " P "))"

/* ---- wrapped knurl -------------------------------------------------------------------------------------- */

namespace knurl {

// Indexes into kKnurlParams, in row order; kScale52 is only named by the history.
enum Arg : KtNat32 { kScale, kBlend, kAmplitude, kScale52 };
enum Uniform : KtNat32 { kRecord, kParam0, kParam1 };

// "k" is the number of knobs per unit of s or t. "edge" is the ratio m / M above which a sample
// counts as near a diagonal, and "g" and "cb" are constants of the rounding derived from it.
struct Record {
  KtFloat k, edge, g, cb, amplitude;
};

constexpr KtFloat kHalfSqrt2 = 0.70710677f;  // 1 / sqrt(2)
// The sharpest rounding: a blend above 0.999 keeps a sliver of the edge.
constexpr KtFloat kMostBlend = 0.999f, kLeastEdge = 0.001f;

// Each knob fills one unit cell of the scaled coordinates. The larger of the two centre distances
// alone would give a pyramid with sharp diagonals; near a diagonal v is replaced by a larger,
// rounded value, which lowers the height there.
KtFloat knurl_st_func(KtDouble s, KtDouble t, void *data) {
  const auto *r = static_cast<const Record *>(data);
  auto centre_distance = [](KtDouble v) {
    // The negative side is shifted by 1 so that the pattern continues across 0 without a mirror:
    // -0.25 becomes 0.75. An exact negative integer gives 1 rather than 0, which is just as far
    // from 0.5.
    const KtDouble f = v >= 0 ? std::fmod(v, 1.0) : std::fmod(v, 1.0) + 1.0;
    return static_cast<KtFloat>(std::fabs(f - 0.5));
  };
  const KtFloat ax = centre_distance(r->k * s), ay = centre_distance(r->k * t);
  const KtFloat M = 2 * std::max(ax, ay), m = 2 * std::min(ax, ay);  // M: 0 at the centre, 1 on the border
  KtFloat v = M;
  // Since m is never above M, an edge of 1 switches the rounding off. At the very centre both are
  // 0, the test fails and v stays 0, the top of the knob.
  if (m > M * r->edge) {  // near a diagonal: the rounded edge
    const KtFloat sum = M + m;
    // Joins the straight part without a step: for edge 0.9, M = 1 and m = 0.9 the bracket divided
    // by cb is 1.8 and the remaining factors come to 0.5556, so v = 1 = M.
    v = (sum - std::sqrt(sum * sum - 2 * r->cb * (M * M + m * m))) / r->cb * kHalfSqrt2 * (kHalfSqrt2 + r->g);
    // The rounding cuts the corners off the cell: with edge 0.9 and M = m = 1, v is about 1.03.
    // Past 1 the square below would rise again, so the height is held at 0.
    if (v > 1) return 0;
  }
  // The square makes the flank run out level on the border, and at v = 0.5 a quarter of the height
  // is left.
  return (1 - v) * (1 - v) * r->amplitude;
}

// Turns the blend into the constants of the rounded edge. The record and the Params differ in one
// point: the record's amplitude carries the scale, because knurl_st_func returns a height in
// surface units.
KtStatus ki_uniforms_function_wrapped_knurl_displacement(void *data) {
  KtShaderData *d = data_of(data);
  auto *r = record_of<Record>(d, kRecord);
  if (!r) return 0;
  const _data *a = d->args;
  const KtFloat scale = a[kScale].value.flt, b = a[kBlend].value.flt, amplitude = a[kAmplitude].value.flt;
  KtFloat edge = 1;  // a negative blend: no rounding
  // edge is a divisor in the next step, so a blend of 1 must not bring it to 0. The default blend
  // of 0.1 gives edge 0.9.
  if (b > kMostBlend)
    edge = kLeastEdge;
  else if (!(b < 0))
    edge = 1 - b;
  const KtFloat g = (1 / edge - 1) * kHalfSqrt2;
  *r = Record{.k = reciprocal_or(scale, kLargestFrequency),
              .edge = edge,
              .g = g,
              .cb = 1 - g * g,
              .amplitude = 0.5f * amplitude * scale};
  // The amplitude goes out without the scale because the program text measures in cells, with
  // coordinates already multiplied by Param1. Scale 2 and amplitude 1 give 1 in the record and 0.5
  // here, which is the same slope.
  d->uniforms[kParam0].value.hpoint = KtHPoint{edge, g, r->cb, 0.5f * amplitude};
  d->uniforms[kParam1].value.flt = r->k;
  return 0;
}

// Follows knurl_st_func with two differences in form: the fract of both languages is floored, so
// negative coordinates need no shift, and min(v, 1.0) takes the place of the early return of 0.
#define KI_LT_KNURL_HELPER(VEC2, VEC4, NAME, FRACT)                                              \
  "float " NAME "(" VEC2 " coord, " VEC4 " Param0, float Param1) {\n"                            \
  "  " VEC2 " a = abs(" FRACT "(coord) - 0.5);\n"                                               \
  "  float M = 2.0 * max(a.x, a.y);\n"                                                          \
  "  float m = 2.0 * min(a.x, a.y);\n"                                                          \
  "  float v = M;\n"                                                                            \
  "  if (m > M * Param0.x) {\n"                                                                 \
  "    v = (M + m - sqrt((M + m) * (M + m) - 2.0 * Param0.z * (M * M + m * m))) / Param0.z\n"   \
  "        * 0.70710678118654752440 * (0.70710678118654752440 + Param0.y);\n"                   \
  "  }\n"                                                                                       \
  "  v = min(v, 1.0);\n"                                                                        \
  "  return (1.0 - v) * (1.0 - v) * Param0.w;\n"                                               \
  "}\n"

}  // namespace knurl

/* ---- wrapped tread plate -------------------------------------------------------------------------------- */

namespace tread {

// Indexes into kTreadParams, in row order; kScale50 is only named by the history.
enum Arg : KtNat32 { kScale, kRadius, kAmplitude, kBlend, kScale50 };
enum Uniform : KtNat32 { kRecord, kParams1, kParams2, kParams3 };

// Lengths are in cells, not in units of s and t; only "amplitude" carries the cell size. "core"
// and "fillet" add up to "d", the half-width of the bar, and "straight" is where along the bar its
// rounded end begins.
struct Record {
  KtFloat k, straight, core, d, d2, fillet, fillet2, amplitude, core2;
};

// The two belong together: a block is four cells wide and a cell is a quarter of the scale, so one
// block covers one scale length.
constexpr KtFloat kCellsPerScale = 4.0f, kCellScale = 0.25f;

// How a cell of the 4 by 4 block turns its local coordinates, by row + 4 x column:
// (lx, ly) from the position (fx, fy) inside the cell.
enum Form : unsigned char { kAsIs, kTurnLeft, kSwapped, kFlipY, kSwapFlipX, kFlipBoth, kFlipX, kSwapFlipBoth };
// Each run of four entries is one column along s, listed by rows along t. The program text uses
// the numeric values of the forms and computes the second half of the table, so a change of order
// or content here needs the same change in KI_LT_TREAD_HELPER.
constexpr Form kForms[16] = {kAsIs,   kTurnLeft, kSwapped,  kFlipY, kSwapFlipX, kFlipBoth, kFlipX, kSwapFlipBoth,
                             kSwapped, kFlipY,   kAsIs,     kTurnLeft, kFlipX,  kSwapFlipBoth, kSwapFlipX, kFlipBoth};

// x runs along the half-bar and y is the distance from its axis, which lies on the cell's edge.
struct Local {
  KtFloat x, y;
};
// Every form maps the unit cell onto itself, so both results stay in 0 to 1 and the height code
// needs only one orientation of the bar.
Local local_of(Form form, KtFloat fx, KtFloat fy) {
  switch (form) {
    case kAsIs: return {fx, fy};
    case kTurnLeft: return {1 - fy, fx};
    case kSwapped: return {fy, fx};
    case kFlipY: return {fx, 1 - fy};
    case kSwapFlipX: return {fy, 1 - fx};
    case kFlipBoth: return {1 - fx, 1 - fy};
    case kFlipX: return {1 - fx, fy};
    case kSwapFlipBoth: return {1 - fy, 1 - fx};
  }
  return {fx, fy};
}

// The height at distance `across` from the bar's axis (or from the centre of its end):
// the raised core inside ρ, the concave fillet of radius φ out to d.
KtFloat profile(const Record *r, KtFloat across, KtFloat across2) {
  // Both parts reach the height "fillet" at across = core: the root here is 0, and below the gap
  // equals the fillet radius. At across = d the gap is 0 and the height ends at 0. The max calls
  // catch small negative values from rounding.
  if (across2 < r->core2) return r->amplitude * (std::sqrt(std::max(r->core2 - across2, 0.0f)) + r->fillet);
  const KtFloat gap = r->d - across;
  return r->amplitude * (r->fillet - std::sqrt(std::max(r->fillet2 - gap * gap, 0.0f)));
}

// Finds the cell in the 4 by 4 block, turns the position into the bar's own axes and measures from
// the axis or, past "straight", from the centre of the end. With scale 1 and the other defaults, s
// = 0.45 and t = 0.05 give column 1, row 0, the form kSwapFlipX and the local point (0.2, 0.2).
// This is inside the core of 0.32, so the height is 0.25 * (sqrt(0.1024 - 0.04) + 0.08), about
// 0.082.
KtFloat tread_st_func(KtDouble s, KtDouble t, void *data) {
  const auto *r = static_cast<const Record *>(data);
  const auto x = static_cast<KtFloat>(r->k * s), y = static_cast<KtFloat>(r->k * t);
  const auto X = static_cast<KtFloat>(wrap_period(x, kCellsPerScale)),
             Y = static_cast<KtFloat>(wrap_period(y, kCellsPerScale));
  const KtFloat fx = std::fmod(X, 1.0f), fy = std::fmod(Y, 1.0f);
  // X and Y can be exactly 4, from wrap_period or from rounding to float. The remainder sends that
  // case to cell 0, where fx or fy is 0 as well, and keeps the table index below 16.
  const int column = static_cast<int>(X) % 4, row = static_cast<int>(Y) % 4;
  const Local l = local_of(kForms[row + 4 * column], fx, fy);
  // A radius of 0 makes this true everywhere, so the plate is flat. Written with a negation, the
  // test also sends a NaN to 0.
  if (!(l.y < r->d)) return 0;
  if (l.x < r->straight) return profile(r, l.y, l.y * l.y);
  const KtFloat along = l.x - r->straight, r2 = along * along + l.y * l.y;  // the rounded end
  // Outside the round end but still within d of the axis: the corner that the end leaves free.
  if (r2 > r->d2) return 0;
  return profile(r, std::sqrt(std::max(r2, 0.0f)), r2);
}

// Splits the clamped radius into core and fillet by the clamped blend. A blend of 0 leaves a plain
// half-round bar, a blend of 1 only the concave fillet rising to a ridge.
KtStatus ki_uniforms_function_wrapped_tread_plate_displacement(void *data) {
  KtShaderData *d = data_of(data);
  auto *r = record_of<Record>(d, kRecord);
  if (!r) return 0;
  const _data *a = d->args;
  const KtFloat cell = kCellScale * a[kScale].value.flt, amplitude = a[kAmplitude].value.flt;
  KtFloat radius = a[kRadius].value.flt, b = a[kBlend].value.flt;
  if (radius > 1) radius = 1;
  if (radius < 0) radius = 0;
  KtFloat edge = b, rest = 1 - b;
  if (b > 1) {
    edge = 1;
    rest = 0;
  } else if (b < 0) {
    edge = 0;
    rest = 1;
  }
  // edge and rest add up to 1, so core + fillet is the radius again; profile relies on this to
  // join its two parts. Radius 0.4 and blend 0.2 give 0.32 and 0.08.
  const KtFloat core = radius * rest, fillet = edge * radius;
  *r = Record{.k = reciprocal_or(cell, kLargestFrequency),
              .straight = 1 - radius,
              .core = core,
              .d = radius,
              .d2 = radius * radius,
              .fillet = fillet,
              .fillet2 = fillet * fillet,
              .amplitude = cell * amplitude,
              .core2 = core * core};
  d->uniforms[kParams1].value.hpoint = KtHPoint{radius, core, r->core2, r->d2};
  // As with the knurl, the plain amplitude goes to the program text, which works in cells, while
  // the record holds cell * amplitude.
  d->uniforms[kParams2].value.hpoint = KtHPoint{r->straight, amplitude, fillet, r->fillet2};
  d->uniforms[kParams3].value.flt = r->k;
  return 0;
}

// Forms 8 to 15 are forms 0 to 7 with the first two and the second two of each four
// exchanged.
#define KI_LT_TREAD_HELPER(VEC2, VEC4, NAME, WRAP, FRACT, MOD)                                        \
  "float " NAME "(" VEC2 " coord, " VEC4 " Params1, " VEC4 " Params2, float Params3) {\n"         \
  "  " VEC2 " X = " VEC2 "(" WRAP("coord.x", "4.0") ", " WRAP("coord.y", "4.0") ");\n"           \
  "  " VEC2 " fr = " FRACT "(X);\n"                                                             \
  "  float index = " MOD "(floor(X.y), 4.0) + 4.0 * " MOD "(floor(X.x), 4.0);\n"                 \
  "  float form = index < 7.5 ? index : index - 8.0 + (" MOD "(index, 4.0) < 1.5 ? 2.0 : -2.0);\n" \
  "  " VEC2 " l = fr;\n"                                                                        \
  "  if (form > 6.5) l = " VEC2 "(1.0 - fr.y, 1.0 - fr.x);\n"                                   \
  "  else if (form > 5.5) l = " VEC2 "(1.0 - fr.x, fr.y);\n"                                    \
  "  else if (form > 4.5) l = " VEC2 "(1.0 - fr.x, 1.0 - fr.y);\n"                              \
  "  else if (form > 3.5) l = " VEC2 "(fr.y, 1.0 - fr.x);\n"                                    \
  "  else if (form > 2.5) l = " VEC2 "(fr.x, 1.0 - fr.y);\n"                                    \
  "  else if (form > 1.5) l = " VEC2 "(fr.y, fr.x);\n"                                          \
  "  else if (form > 0.5) l = " VEC2 "(1.0 - fr.y, fr.x);\n"                                    \
  "  if (l.y >= Params1.x) return 0.0;\n"                                                       \
  "  float across = l.y;\n"                                                                     \
  "  float across2 = l.y * l.y;\n"                                                              \
  "  if (l.x >= Params2.x) {\n"                                                                 \
  "    across2 = (l.x - Params2.x) * (l.x - Params2.x) + l.y * l.y;\n"                          \
  "    if (across2 > Params1.w) return 0.0;\n"                                                  \
  "    across = sqrt(max(across2, 0.0));\n"                                                     \
  "  }\n"                                                                                       \
  "  if (across2 < Params1.z) return Params2.y * (sqrt(max(Params1.z - across2, 0.0)) + Params2.z);\n" \
  "  float gap = Params1.x - across;\n"                                                         \
  "  return Params2.y * (Params2.z - sqrt(max(Params2.w - gap * gap, 0.0)));\n"                 \
  "}\n"

}  // namespace tread

/* ---- the entries ---------------------------------------------------------------------------------------- */

// By the names the shader database knows them under.
constexpr KtShaderExecuteFunc ki_shader_function_wrapped_dimple_displacement =
    shade_surface<dimple::Record, dimple::dimple_st_func>;
constexpr KtShaderExecuteFunc ki_shader_function_wrapped_knurl_displacement =
    shade_surface<knurl::Record, knurl::knurl_st_func>;
constexpr KtShaderExecuteFunc ki_shader_function_wrapped_tread_plate_displacement =
    shade_surface<tread::Record, tread::tread_st_func>;
// The record type given here must be the one the uniforms method and the height function of the
// same shader use. The height functions cast from void *, so the compiler would not notice a
// mix-up.
template <class Record> constexpr KtShaderDataMethod load_wrapped = load_pattern<Record, 0, kWrappedBumpProgram>;
constexpr KtShaderDataMethod unload_wrapped = unload_pattern<0>;
constexpr KtShaderDataMethod ki_load_function_wrapped_dimple_displacement = load_wrapped<dimple::Record>,
                             ki_load_function_wrapped_knurl_displacement = load_wrapped<knurl::Record>,
                             ki_load_function_wrapped_tread_plate_displacement = load_wrapped<tread::Record>;
constexpr KtShaderDataMethod ki_unload_function_wrapped_dimple_displacement = unload_wrapped,
                             ki_unload_function_wrapped_knurl_displacement = unload_wrapped,
                             ki_unload_function_wrapped_tread_plate_displacement = unload_wrapped;

/* ---- the texts ------------------------------------------------------------------------------------------- */

constexpr auto opengl_utilski_shader_function_wrapped_dimple_displacement =
    sf::hex_lower(KI_LT_DIMPLE_HELPER("vec2", "vec4", "dimple_func", KI_LT_WRAP_GLSL));
// The text objects stand at namespace scope, so the pointers that c_str() gives at registration
// stay valid for the whole run.
constexpr auto cg_utilski_shader_function_wrapped_dimple_displacement =
    sf::hex_lower(KI_LT_DIMPLE_HELPER("float2", "float4", "cg_dimple_func", KI_LT_WRAP_CG));
// The function name must match the one given to the helper above, and the last argument must list
// the Params in the order of the helper's signature.
constexpr auto openglki_shader_function_wrapped_dimple_displacement = sf::hex_lower(
    KI_LT_WRAPPED_BUMP_MAIN("vec2", "vec3", "TexCoords.xy", "Param2.y", "dimple_func", ", Param0, Param1, Param2"));
constexpr auto cgki_shader_function_wrapped_dimple_displacement = sf::hex_lower(KI_LT_WRAPPED_BUMP_MAIN(
    "float2", "float3", "TexCoords.xy", "Param2.y", "cg_dimple_func", ", Param0, Param1, Param2"));

constexpr auto opengl_utilski_shader_function_wrapped_knurl_displacement =
    sf::hex_lower(KI_LT_KNURL_HELPER("vec2", "vec4", "glsl_knurl_func", "fract"));
constexpr auto cg_utilski_shader_function_wrapped_knurl_displacement =
    sf::hex_lower(KI_LT_KNURL_HELPER("float2", "float4", "cg_knurl_func", "frac"));
constexpr auto openglki_shader_function_wrapped_knurl_displacement = sf::hex_lower(
    KI_LT_WRAPPED_BUMP_MAIN("vec2", "vec3", "Param1 * TexCoords.xy", "0.01", "glsl_knurl_func", ", Param0, Param1"));
constexpr auto cgki_shader_function_wrapped_knurl_displacement = sf::hex_lower(KI_LT_WRAPPED_BUMP_MAIN(
    "float2", "float3", "Param1 * TexCoords.xy", "0.01", "cg_knurl_func", ", Param0, Param1"));

constexpr auto opengl_utilski_shader_function_wrapped_tread_plate_displacement =
    sf::hex_lower(KI_LT_TREAD_HELPER("vec2", "vec4", "glsl_tread_st_func", KI_LT_WRAP_GLSL, "fract", "mod"));
// Plain fmod is enough for the cell index in Cg, because the coordinates have already been wrapped
// into 0 to 4 and cannot be negative.
constexpr auto cg_utilski_shader_function_wrapped_tread_plate_displacement =
    sf::hex_lower(KI_LT_TREAD_HELPER("float2", "float4", "cg_tread_st_func", KI_LT_WRAP_CG, "frac", "fmod"));
constexpr auto openglki_shader_function_wrapped_tread_plate_displacement =
    sf::hex_lower(KI_LT_WRAPPED_BUMP_MAIN("vec2", "vec3", "Params3 * TexCoords.xy", "0.01", "glsl_tread_st_func",
                                    ", Params1, Params2, Params3"));
constexpr auto cgki_shader_function_wrapped_tread_plate_displacement =
    sf::hex_lower(KI_LT_WRAPPED_BUMP_MAIN("float2", "float3", "Params3 * TexCoords.xy", "0.01", "cg_tread_st_func",
                                    ", Params1, Params2, Params3"));

/* ---- the rows -------------------------------------------------------------------------------------------- */

constexpr KtBitfield kDimension = 129;  // the shader's own, a length

// Builds an ordinary row of the shader's own and then replaces its flags, so whatever flags own()
// has set do not survive.
constexpr sf::Param dimension(const char *name, double def, KtNat32 version, KtNat32 uid, sf::Limits range,
                              sf::Limits hint = sf::no_limits()) {
  sf::Param p = own(name, KI_TYPE_FLOAT, sf::num(def), version, uid, range, hint);
  p.flags = kDimension;
  return p;
}

// The row order is dimple::Arg. "centre depth", "scale" and "radius" occur twice, told apart by
// version and uid. The earlier radius and depth rows are limited to 0 to 1, the current ones only
// from below, which is why the uniforms method limits the depth to the radius itself.
constexpr sf::Param kDimpleParams[] = {
    standard(KI_PARAM_SCALE_ID),
    dimension("separation", 1, KI_VERSION_RAVD56, 50, sf::at_least(0), sf::between(0, 100)),
    dimension("radius", 0.5, KI_VERSION_RAVD75, 51, sf::at_least(0)),
    dimension("centre depth", 0.25, KI_VERSION_RAVD75, 52, sf::at_least(0), sf::between(0.1, 0.5)),
    own("blend", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 53, sf::between(0, 1)),
    dimension("centre depth", 0.25, KI_VERSION_RAVD56, 56, sf::between(0, 1), sf::between(0.1, 0.5)),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 54, sf::at_least(0)),
    dimension("radius", 0.5, KI_VERSION_RAVD56, 55, sf::between(0, 1)),
};
// Each pair names the current row first and its earlier counterpart second.
constexpr sf::History kDimpleHistories[] = {
    {dimple::kScale, dimple::kScale56}, {dimple::kRadius, dimple::kRadius56}, {dimple::kDepth, dimple::kDepth56}};
constexpr sf::Param kDimpleUniforms[] = {unnamed(KI_TYPE_POINTER), program_uniform("Param0", KI_TYPE_HPOINT),
                                         program_uniform("Param1", KI_TYPE_HPOINT),
                                         program_uniform("Param2", KI_TYPE_HPOINT)};
// Checks the number of rows only; their order against dimple::Uniform has to be kept by hand.
static_assert(std::size(kDimpleUniforms) == dimple::kParam2 + 1);

// The row order is knurl::Arg. The amplitude may take any value, and a negative one turns the
// knobs into pits.
constexpr sf::Param kKnurlParams[] = {
    standard(KI_PARAM_SCALE_ID),
    own("blend", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 50, sf::between(0, 1)),
    own("amplitude", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 51, sf::any_value(), sf::between(-1, 1)),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 52, sf::at_least(0)),
};
constexpr sf::History kKnurlHistories[] = {{knurl::kScale, knurl::kScale52}};
constexpr sf::Param kKnurlUniforms[] = {unnamed(KI_TYPE_POINTER), program_uniform("Param0", KI_TYPE_HPOINT),
                                        program_uniform("Param1", KI_TYPE_FLOAT)};
static_assert(std::size(kKnurlUniforms) == knurl::kParam1 + 1);

// The row order is tread::Arg. The limits on radius and blend are repeated as clamps in the
// uniforms method, so values outside them still give a closed profile.
constexpr sf::Param kTreadParams[] = {
    standard(KI_PARAM_SCALE_ID, KI_VERSION_RAVD71),
    own("radius", KI_TYPE_FLOAT, sf::num(0.4), KI_VERSION_RAVD56, 51, sf::between(0, 1)),
    own("amplitude", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 52, sf::any_value(), sf::between(-1, 1)),
    own("blend", KI_TYPE_FLOAT, sf::num(0.2), KI_VERSION_RAVD56, 53, sf::between(0, 1)),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 50, sf::at_least(0)),
};
constexpr sf::History kTreadHistories[] = {{tread::kScale, tread::kScale50}};
constexpr sf::Param kTreadUniforms[] = {unnamed(KI_TYPE_POINTER), program_uniform("Params1", KI_TYPE_HPOINT),
                                        program_uniform("Params2", KI_TYPE_HPOINT),
                                        program_uniform("Params3", KI_TYPE_FLOAT)};
static_assert(std::size(kTreadUniforms) == tread::kParams3 + 1);

}  // namespace

// bump_shader receives the name, globals and entry points; the tables and texts are set afterwards
// and must be in place before register_shader. The main texts call a function defined in the
// helper texts, so both texts of a language have to be set together.
KtStatus kss_wrapped_dimple_displacement(void) {
  sf::Shader sh = bump_shader("wrapped dimple", kWrappedBumpGlobals, ki_shader_function_wrapped_dimple_displacement,
                              dimple::ki_uniforms_function_wrapped_dimple_displacement,
                              ki_load_function_wrapped_dimple_displacement, ki_unload_function_wrapped_dimple_displacement);
  sh.params = kDimpleParams;
  sh.histories = kDimpleHistories;
  sh.uniforms = kDimpleUniforms;
  sh.cg = cgki_shader_function_wrapped_dimple_displacement.c_str();
  sh.glsl = openglki_shader_function_wrapped_dimple_displacement.c_str();
  sh.cg_helpers = cg_utilski_shader_function_wrapped_dimple_displacement.c_str();
  sh.glsl_helpers = opengl_utilski_shader_function_wrapped_dimple_displacement.c_str();
  return lt::register_shader(sh);
}

KtStatus kss_wrapped_knurl_displacement(void) {
  sf::Shader sh = bump_shader("wrapped knurl", kWrappedBumpGlobals, ki_shader_function_wrapped_knurl_displacement,
                              knurl::ki_uniforms_function_wrapped_knurl_displacement,
                              ki_load_function_wrapped_knurl_displacement, ki_unload_function_wrapped_knurl_displacement);
  sh.params = kKnurlParams;
  sh.histories = kKnurlHistories;
  sh.uniforms = kKnurlUniforms;
  sh.cg = cgki_shader_function_wrapped_knurl_displacement.c_str();
  sh.glsl = openglki_shader_function_wrapped_knurl_displacement.c_str();
  sh.cg_helpers = cg_utilski_shader_function_wrapped_knurl_displacement.c_str();
  sh.glsl_helpers = opengl_utilski_shader_function_wrapped_knurl_displacement.c_str();
  return lt::register_shader(sh);
}

KtStatus kss_wrapped_tread_plate_displac(void) {
  sf::Shader sh = bump_shader("wrapped tread plate", kWrappedBumpGlobals, ki_shader_function_wrapped_tread_plate_displacement,
                              tread::ki_uniforms_function_wrapped_tread_plate_displacement,
                              ki_load_function_wrapped_tread_plate_displacement,
                              ki_unload_function_wrapped_tread_plate_displacement);
  sh.params = kTreadParams;
  sh.histories = kTreadHistories;
  sh.uniforms = kTreadUniforms;
  sh.cg = cgki_shader_function_wrapped_tread_plate_displacement.c_str();
  sh.glsl = openglki_shader_function_wrapped_tread_plate_displacement.c_str();
  sh.cg_helpers = cg_utilski_shader_function_wrapped_tread_plate_displacement.c_str();
  sh.glsl_helpers = opengl_utilski_shader_function_wrapped_tread_plate_displacement.c_str();
  return lt::register_shader(sh);
}
