// The "surface evaluation" colour: reflection lines for judging surface quality.
//
// The surface is imagined inside a long cylinder whose wall carries evenly spaced light
// bands along its axis. The view ray reflected at each sample meets the wall at an
// angle around the axis; that angle's phase within a band period picks the band or the
// base colour. Rays nearly along the axis, and points outside the cylinder, show the
// base colour. The full function averages the band profile over the angles the pixel
// footprint covers.
//
// Each instance keeps what the shading reads in an evaluation record of its own; an
// instance without one (its allocation failed) shows the base colour.

#include <algorithm>
#include <cmath>

#include "ki_antialias.h"
#include "ki_shader_instance.h"
#include "ki_shading_util.h"
#include "kimemman.h"
#include "kishader.h"
#include "inspection/po_inspection.h"
#include "po_shaders.hpp"

namespace po {

namespace inspection {

double Bands::integral(double x) const {
  const double h = half_fuzz, c = coverage, m = c + h, e = c + 2 * h;
  // With h = 0 both ramps are empty: this test and the ones below then skip the two lines that
  // divide by h.
  if (x < 0.00001) return 0;
  if (x < h) return x * x / (2 * h);
  if (x < m) return h / 2 + (x - h);
  if (x >= e) return m;
  // The full area c + h less the small triangle of the falling ramp that still lies beyond x.
  return c + h - (e - x) * (e - x) / (2 * h);
}

double Bands::average(double t0, double t1, double w) const {
  if (!(t1 > t0)) return 0;  // an empty phase interval (no bands) shows no band
  // std::fmod keeps the sign of its argument, so a negative start is first moved up by whole
  // periods, which leaves a periodic profile unchanged: t0 = -0.3 moves by 1 to 0.7.
  if (t0 < 0) {
    const double shift = std::trunc(-t0) + 1;
    t0 += shift;
    t1 += shift;
  }
  const double f0 = std::fmod(t0, 1.0), f1 = std::fmod(t1, 1.0);
  // Full periods strictly between the two ends: -1 when both fall in the same period, 0 when they
  // fall in neighbouring ones.
  const double n = (t1 - f1) - (t0 - f0) - 1;
  const double i0 = integral(f0), i1 = integral(f1);
  // Within one period the area is a plain difference. The test f1 > f0 avoids dividing by zero if
  // rounding makes the fractions equal.
  if (n < 0) return f1 > f0 ? (i1 - i0) / (f1 - f0) : 0;
  return (w - i0 + i1 + (n > 0 ? n * w : 0)) / (t1 - t0);
}

}  // namespace inspection

namespace {

using namespace shaders;

// Positions in kEvaluationParams; the entries from kOlderAxis on are the older forms paired up in
// kEvaluationHistories.
enum : KtNat32 {
  kBaseColour = 0, kBandColour, kCentre, kAxis, kRadius, kBandCount, kCoverage, kFuzz, kMinAngle, kScale,
  kOlderAxis, kOlderMinAngle, kOlderCentre, kOlderRadius, kOlderBands
};
// Positions in kEvaluationUniforms. They begin at 2, past the two vectors that open that table;
// taking those out would shift every index here.
enum : KtNat32 {
  kRadiusU = 2, kRadius2, kCentreI, kCentreJ, kBandsPerRadian, kHalfFuzz, kBandTop, kBandEnd, kIndexI, kIndexJ,
  kIndexK, kAxisLimit, kPeriodIntegral, kRecord, kParam0, kParam1, kParam2, kBaseU, kBandU
};

constexpr double kDegrees = 0.017453292519943295, kTwoPi = 6.283185307179586, kPi = kTwoPi / 2;
constexpr KtFloat kTwoPiF = 6.2831855f, kPiF = 3.1415927f;
// Lower bound of the radius before scaling, so a radius of 0 does not by itself collapse the
// cylinder.
constexpr KtFloat kSmallestRadius = 0.001f;
constexpr KtNat32 kFlagUniformsRun = 4, kFlagGlobals = 7, kEvaluationGlobals = 0x10023;

// What the shading functions read, copied from the uniforms at each refresh.
struct Evaluation {
  // i and j name the two coordinates across the axis: centre_i and centre_j are the centre in that
  // plane. bands_per_radian turns an angle into a phase in which each band period has length 1.
  KtFloat radius, radius2, centre_i, centre_j, bands_per_radian;
  inspection::Bands bands;
  // axis_limit is an angle in radians, 90 degrees less the minimum angle; its sine is what the
  // axis component of a unit reflection is compared with. period_integral is the band weight over
  // one period, the w of Bands::average.
  KtFloat axis_limit, sin_axis_limit, period_integral;
  // i and j are the coordinate indexes across the axis, k the one along it.
  KtInt32 i, j, k;
  KtColour base, band;
};

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
Evaluation *record_of(const KtShaderData *d) { return static_cast<Evaluation *>(d->uniforms[kRecord].value.ptr); }

// An index other than 0 or 1 selects z.
KtFloat component(const KtPoint &p, KtInt32 index) { return index == 0 ? p.x : index == 1 ? p.y : p.z; }
KtFloat component(const KtVector &v, KtInt32 index) { return index == 0 ? v.x : index == 1 ? v.y : v.z; }

// Only reserves the record; its values are written by the uniforms function, which must run before
// anything is shaded. A failed allocation leaves null, which the later functions test for, and
// loading still returns 0.
KtStatus ki_load_function_surface_evaluation_colour(void *data) {
  KtShaderData *d = data_of(data);
  d->uniforms[kRecord].value.ptr = KiAllocate(sizeof(Evaluation));
  d->flags[kFlagGlobals] = kEvaluationGlobals;
  return 0;
}

// The instance owns its record. The pointer is cleared after the release so that it cannot be used
// or freed a second time.
KtStatus ki_unload_function_surface_evaluation_colour(void *data) {
  KtShaderData *d = data_of(data);
  KiDeallocate(d->uniforms[kRecord].value.ptr);
  d->uniforms[kRecord].value.ptr = nullptr;
  return 0;
}

// Computes each value once into the uniforms, packs them for the GPU and copies them into the
// record. The record is not updated anywhere else, so a parameter change reaches the CPU shading
// only through this function.
KtStatus ki_uniforms_function_surface_evaluation_colour(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  _data *u = d->uniforms;
  d->flags[kFlagUniformsRun] = 1;
  // The starting values are those of axis 0, x, and serve for any value but 1 and 2. Axis 1
  // measures the angle in the x-z plane, axis 2 in the x-y plane.
  KtInt32 i = 1, j = 2, k = 0;
  if (a[kAxis].value.int32 == 1) i = 0, j = 2, k = 1;
  if (a[kAxis].value.int32 == 2) i = 0, j = 1, k = 2;
  // The lower bound applies before the scale: radius 0 at scale 10 gives 0.01.
  const KtFloat r = std::max(a[kRadius].value.flt, kSmallestRadius) * a[kScale].value.flt;
  const KtFloat h = a[kFuzz].value.flt / 2, c = a[kCoverage].value.flt;
  u[kRadiusU].value.flt = r;
  u[kRadius2].value.flt = r * r;
  u[kCentreI].value.flt = component(a[kCentre].value.point, i);
  u[kCentreJ].value.flt = component(a[kCentre].value.point, j);
  // The band count over a full turn of 2 pi: 50 bands give about 7.958 periods per radian. As the
  // count is whole, the phase fits together where the angle jumps from 2 pi to 0.
  u[kBandsPerRadian].value.flt = static_cast<KtFloat>(a[kBandCount].value.int32) * 0.5f / kPiF;
  u[kHalfFuzz].value.flt = h;
  u[kBandTop].value.flt = c + h;
  u[kBandEnd].value.flt = c + a[kFuzz].value.flt;
  u[kIndexI].value.int32 = i;
  u[kIndexJ].value.int32 = j;
  u[kIndexK].value.int32 = k;
  // A minimum angle of 10 degrees gives 80 degrees, about 1.396 radians, with a sine of 0.985. At
  // 90 degrees the limit is 0 and every reflection is turned away.
  u[kAxisLimit].value.flt = static_cast<KtFloat>((90.0 - a[kMinAngle].value.flt) * kDegrees);
  const inspection::Bands bands{h, c};
  // Evaluated at 1 rather than taken as c + h, because a wide band can be cut off by the end of
  // its period: c = 0.9 and h = 0.1 give 0.95, not 1.
  u[kPeriodIntegral].value.flt = static_cast<KtFloat>(bands.integral(1.0));
  // The GPU program picks these values by component, so the packing order is fixed by its text.
  // The coordinate indexes travel as floats.
  u[kParam0].value.hpoint = KtHPoint{KtFloat(i), KtFloat(j), u[kCentreI].value.flt, u[kCentreJ].value.flt};
  u[kParam1].value.hpoint = KtHPoint{r * r, KtFloat(k), u[kAxisLimit].value.flt, r};
  u[kParam2].value.hpoint = KtHPoint{u[kBandsPerRadian].value.flt, u[kBandEnd].value.flt, u[kBandTop].value.flt, h};
  u[kBaseU].value.colour = a[kBaseColour].value.colour;
  u[kBandU].value.colour = a[kBandColour].value.colour;
  // The initialiser goes by position and must follow the field order of Evaluation.
  if (Evaluation *e = record_of(d)) {
    *e = Evaluation{r, r * r, u[kCentreI].value.flt, u[kCentreJ].value.flt, u[kBandsPerRadian].value.flt, bands,
                    u[kAxisLimit].value.flt, std::fabs(std::sin(u[kAxisLimit].value.flt)),
                    u[kPeriodIntegral].value.flt, i, j, k, a[kBaseColour].value.colour, a[kBandColour].value.colour};
  }
  return 0;
}

// The angle around the axis at which the ray from P along the reflection of I at N
// meets the cylinder wall; false for a point outside the cylinder or a reflection
// within the minimum angle of the axis.
bool reflection_angle(const Evaluation &e, const KtPoint &p, const KtVector &n, const KtVector &unit_i, double *angle) {
  // Work in the plane across the axis, relative to the centre; the position along the axis does
  // not matter.
  const KtFloat da = component(p, e.i) - e.centre_i, db = component(p, e.j) - e.centre_j;
  const KtFloat d2 = da * da + db * db;
  // Inside the circle the radicand below stays positive and the wall always lies ahead of the
  // point. When the function returns false, the angle is left as it was.
  if (d2 >= e.radius2) return false;
  KtVector r{0, 0, 0};
  KiReflect(&r, &unit_i, &n);
  // The axis component of a unit reflection is the cosine of its angle to the axis, so this turns
  // away rays within the minimum angle. It also bounds the length inverted below: at 10 degrees
  // the part across the axis is longer than 0.17.
  if (std::fabs(component(r, e.k)) >= e.sin_axis_limit) return false;
  const KtFloat ri = component(r, e.i), rj = component(r, e.j);
  const double inverse = 1.0 / std::sqrt(double(ri) * ri + double(rj) * rj);
  const auto u = static_cast<KtFloat>(ri * inverse), v = static_cast<KtFloat>(rj * inverse);
  const KtFloat q = da * u + db * v;
  // The positive root of t * t + 2 * q * t + d2 - radius2 = 0, the distance to the wall along (u,
  // v). With radius 100, offset (60, 0) and direction (0, 1), q is 0, t is 80 and the wall point
  // is (60, 80).
  const KtFloat t = std::sqrt(q * q - d2 + e.radius2) - q;
  const KtFloat xa = da + u * t, xb = db + v * t;
  // Rounding can push the quotient just past 1, where std::acos would return NaN.
  const KtFloat cosine = std::clamp(xa / e.radius, -1.0f, 1.0f);
  // std::acos covers half a turn; the sign of xb on the next line chooses the half. For the wall
  // point (60, 80) the angle is acos 0.6 = 0.927, which at 50 bands is phase 7.379.
  const double a = std::acos(double(cosine));
  *angle = xb > 0 ? a : kTwoPi - a;
  return true;
}

KtColour mix(const KtColour &from, const KtColour &to, KtFloat t) {
  return KtColour{from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t};
}

// Only the fraction of the phase counts. With h = 0.1 and coverage 0.2, phase 7.379 leaves 0.379,
// which lies between top 0.3 and end 0.4, on the ramp from the band back to the base colour.
KtColour band_colour(const Evaluation &e, double phase) {
  double f = std::fmod(phase, 1.0);
  // std::fmod leaves a negative phase negative; adding 1 brings it into the period.
  if (phase < 0) f += 1;
  const auto x = static_cast<KtFloat>(f);
  const KtFloat h = e.bands.half_fuzz, top = e.bands.coverage + h, end = top + h;
  // The tests go from the end of the band downwards, so each branch needs only its lower limit.
  if (x > end) return e.base;
  if (x > top) return mix(e.band, e.base, KiSmoothStep(top, end, x));
  if (x > h) return e.band;
  return mix(e.base, e.band, KiSmoothStep(0, h, x));
}

KtColour shade_point(const Evaluation &e, const KtShaderGlobals *g) {
  double angle = 0;
  // The pointers are tested before they are dereferenced, so this order matters. A sample without
  // position or normal shows the base colour.
  if (!g->Pw || !g->N || !reflection_angle(e, *g->Pw, *g->N, g->unitI, &angle)) return e.base;
  return band_colour(e, angle * e.bands_per_radian);
}

KtStatus prevki_shader_function_surface_evaluation_colour(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const Evaluation *e = record_of(d);
  // Without a record the base colour has to come from the parameters, as the record holds the
  // other copy.
  g->Co = e ? shade_point(*e, g) : d->args[kBaseColour].value.colour;
  return 0;
}

// The angle of one footprint vertex; the axis limit where the vertex shows no band.
double vertex_angle(const Evaluation &e, KtShadeContext *sc) {
  KtPoint p{0, 0, 0};
  KtVector n{0, 0, 0}, i{0, 0, 0};
  KiShadeContextGetPw(sc, &p);
  KiShadeContextGetDisplacedN(sc, &n);
  KiShadeContextGetUnitI(sc, &i);
  double angle = 0;
  return reflection_angle(e, p, n, i, &angle) ? angle : e.axis_limit;
}

// Finds the range of angles covered by the footprint's vertices, turns it into phases and blends
// the two colours by the band weight averaged over it. Without a footprint polygon it shades the
// single sample like the preview function.
KtStatus fullki_shader_function_surface_evaluation_colour(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const Evaluation *e = record_of(d);
  if (!e) {
    g->Co = d->args[kBaseColour].value.colour;
    return 0;
  }
  KtAAContext *aa = KiAAContextGet();
  const KtSCref *head = aa ? KiAAContextGetPPAreaPoly(aa, 3) : nullptr;
  if (!head) {
    g->Co = shade_point(*e, g);
    return 0;
  }
  // The angles' extent around the first one, each taken the short way round.
  const double a0 = vertex_angle(*e, head->context);
  // Both start at 0, the offset of the first vertex from itself, so the range contains a0.
  double least = 0, greatest = 0;
  for (const KtSCref *v = head->next; v && v != head; v = v->next) {
    const double a = vertex_angle(*e, v->context);
    double delta = a - a0;
    // A footprint across the seam would otherwise seem to cover nearly the whole turn. With a0 =
    // 0.1 and a = 6.2 the difference 6.1 becomes about -0.18. This assumes that vertices lie
    // within half a turn of the first.
    if (a > a0 && delta > kPi) delta -= kTwoPiF;
    if (a <= a0 && a0 - a > kPi) delta += kTwoPiF;
    least = std::min(least, delta);
    greatest = std::max(greatest, delta);
  }
  // lo can be negative after the seam correction; Bands::average accepts that.
  const double lo = a0 + least, hi = a0 + greatest;
  // Equal angles leave nothing to average over. This includes a footprint in which no vertex
  // yields an angle, since vertex_angle then returns the same value for each.
  if (lo == hi) {
    g->Co = e->base;
    return 0;
  }
  const double k = e->bands.average(lo * e->bands_per_radian, hi * e->bands_per_radian, e->period_integral);
  g->Co = mix(e->base, e->band, static_cast<KtFloat>(k));
  return 0;
}

// Values of the oldest release gave the minimum angle as a fraction of a right angle.
KtStatus ki_adaptor_function_surface_evaluation_colour_76r(void *data) {
  _data *a = data_of(data)->args;
  // The older default 0.1 becomes 9 degrees.
  a[kMinAngle].value.flt = 90.0f * a[kOlderMinAngle].value.flt;
  return 0;
}
// Values before the enumeration held the axis as an integer.
KtStatus ki_adaptor_function_surface_evaluation_colour_60r(void *data) {
  _data *a = data_of(data)->args;
  // Both forms number the axes 0, 1 and 2, so the value carries over unchanged.
  a[kAxis].value.int32 = a[kOlderAxis].value.int32;
  return 0;
}

/* ---- GPU programs ---------------------------------------------------------------------------- */

#define KI_EVALUATION_PROGRAM(mix)                                                           \
  "vec3 pw = Pw; vec3 n = N; vec3 unit_i = UnitI;\n"                                           \
  "float da = get_by_index(pw, Param0.x) - Param0.z;\n"                                        \
  "float db = get_by_index(pw, Param0.y) - Param0.w;\n"                                        \
  "float d2 = da * da + db * db;\n"                                                            \
  "if (d2 >= Param1.x) {\n"                                                                    \
  "  Co = BandColour;\n"                                                                       \
  "} else {\n"                                                                                 \
  "  vec3 r = reflect(unit_i, n);\n"                                                           \
  "  if (abs(get_by_index(r, Param1.y)) >= Param1.z) {\n"                                      \
  "    Co = BaseColour;\n"                                                                     \
  "  } else {\n"                                                                               \
  "    vec2 uv = normalize(vec2(get_by_index(r, Param0.x), get_by_index(r, Param0.y)));\n"     \
  "    float q = da * uv.x + db * uv.y;\n"                                                     \
  "    float t = sqrt(q * q - d2 + Param1.x) - q;\n"                                           \
  "    float xa = da + uv.x * t;\n"                                                            \
  "    float xb = db + uv.y * t;\n"                                                            \
  "    float a = acos(clamp(xa / Param1.w, -1.0, 1.0));\n"                                     \
  "    if (xb <= 0.0) a = 6.2831855 - a;\n"                                                    \
  "    float f = fract(a * Param2.x);\n"                                                       \
  "    if (f > Param2.y) Co = BaseColour;\n"                                                   \
  "    else if (f > Param2.z) Co = " mix "(BandColour, BaseColour, smoothstep(Param2.z, Param2.y, f));\n" \
  "    else if (f > Param2.w) Co = BandColour;\n"                                              \
  "    else Co = " mix "(BaseColour, BandColour, smoothstep(0.0, Param2.w, f));\n"             \
  "  }\n"                                                                                      \
  "}\n"
// The two programs differ only in the name of the linear blend, lerp in Cg and mix in GLSL.
constexpr auto cgki_shader_function_surface_evaluation_colour = hex(KI_EVALUATION_PROGRAM("lerp"));
constexpr auto openglki_shader_function_surface_evaluation_colour = hex(KI_EVALUATION_PROGRAM("mix"));
#undef KI_EVALUATION_PROGRAM
constexpr auto cg_utilski_shader_function_surface_evaluation_colour =
    hex("float get_by_index(float3 v, float index) {\n"
        "  return index < 0.5 ? v.x : (index < 1.5 ? v.y : v.z);\n"
        "}\n");
constexpr auto opengl_utilski_shader_function_surface_evaluation_colour =
    hex("float get_by_index(vec3 v, float index) {\n"
        "  return index < 0.5 ? v.x : (index < 1.5 ? v.y : v.z);\n"
        "}\n");

/* ---- descriptor ------------------------------------------------------------------------------ */

constexpr Limits kNonNegative = at_least(0), kUnit = between(0, 1);
// The values that the uniforms function tells apart when it picks i, j and k.
constexpr KtNat32 kAxes[] = {0, 1, 2};

Param axis_param() {
  Param p = own("axis", KI_TYPE_ENUM, num(0), 52, KI_VERSION_RAVD60);
  p.choices = kAxes;
  return p;
}

// The order gives the argument positions used throughout. The older "min angle" is a fraction with
// default 0.1, where the current one is in degrees with default 10.
const Param kEvaluationParams[] = {
    own("base colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 49, KI_VERSION_RAVD56, kNonNegative, kUnit),
    own("band colour", KI_TYPE_COLOUR, rgb(1, 0.5f, 0.5f), 50, KI_VERSION_RAVD56, kNonNegative, kUnit),
    own("centre", KI_TYPE_POINT, rgb(0, 0, 0), 51, KI_VERSION_RAVD72, kNonNegative, kUnit, kOwnDimension),
    axis_param(),
    own("radius", KI_TYPE_FLOAT, num(100.0), 53, KI_VERSION_RAVD72, kNonNegative, {}, kOwnDimension),
    own("bands", KI_TYPE_INT32, num(50), 54, KI_VERSION_RAVD60, at_least(0, 10000000), between(50, 500)),
    own("coverage", KI_TYPE_FLOAT, num(0.2), 55, KI_VERSION_RAVD56, kUnit, between(0.1, 0.9)),
    own("fuzz", KI_TYPE_FLOAT, num(0.2), 56, KI_VERSION_RAVD56, kUnit, between(0.1, 0.5)),
    own("min angle", KI_TYPE_FLOAT, num(10.0), 57, KI_VERSION_RAVD76, between(0, 90), between(0, 45)),
    standard(KI_PARAM_SCALE_ID, none(), 0, KI_VERSION_RAVD71),
    own("axis", KI_TYPE_INT32, num(0), 63, KI_VERSION_RAVD56, between(0, 2)),
    own("min angle", KI_TYPE_FLOAT, num(0.1), 59, KI_VERSION_RAVD56, between(0, 90), between(0, 0.5)),
    own("centre", KI_TYPE_POINT, rgb(0, 0, 0), 60, KI_VERSION_RAVD56, kNonNegative, kUnit),
    own("radius", KI_TYPE_FLOAT, num(100.0), 61, KI_VERSION_RAVD56, kNonNegative),
    own("bands", KI_TYPE_INT32, num(50), 62, KI_VERSION_RAVD56, between(0, 1000000), between(50, 500)),
};
// Pairs of current and older positions. Axis and minimum angle also have an adaptor below; centre,
// radius and bands have none.
const History kEvaluationHistories[] = {{kCentre, kOlderCentre},
                                        {kAxis, kOlderAxis},
                                        {kRadius, kOlderRadius},
                                        {kBandCount, kOlderBands},
                                        {kMinAngle, kOlderMinAngle}};
// The types must suit the value member written at each position, and the quoted names must match
// the identifiers in the GPU program.
const Param kEvaluationUniforms[] = {
    uniform(KI_TYPE_VECTOR), uniform(KI_TYPE_VECTOR), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_INT32), uniform(KI_TYPE_INT32),
    uniform(KI_TYPE_INT32),  uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_POINTER),
    uniform(KI_TYPE_HPOINT, "Param0", kGpuUniform),  uniform(KI_TYPE_HPOINT, "Param1", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param2", kGpuUniform),  uniform(KI_TYPE_COLOUR, "BaseColour", kGpuUniform),
    uniform(KI_TYPE_COLOUR, "BandColour", kGpuUniform),
};
// The sample values that the shading functions read or write through the globals.
constexpr const char *kEvaluationGlobalNames[] = {"Co", "Pw", "N", "unitI"};
const Adaptor kEvaluationAdaptors[] = {{ki_adaptor_function_surface_evaluation_colour_76r, KI_VERSION_RAVD76},
                                       {ki_adaptor_function_surface_evaluation_colour_60r, KI_VERSION_RAVD60}};

}  // namespace
}  // namespace po

// Load and unload own the record, the uniforms function fills it, and the preview and full
// functions only read it. The program texts are passed as pointers into the constants above.
KtStatus kss_surface_evaluation_colour(void) {
  using namespace po;
  return register_shader({.name = "surface evaluation",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kEvaluationParams,
                          .histories = kEvaluationHistories,
                          .uniforms = kEvaluationUniforms,
                          .globals = kEvaluationGlobalNames,
                          .flags = advanced_flags(3, 0, 4, 0, 1),
                          .roles = {.preview = prevki_shader_function_surface_evaluation_colour,
                                    .full = fullki_shader_function_surface_evaluation_colour,
                                    .uniforms = ki_uniforms_function_surface_evaluation_colour,
                                    .load = ki_load_function_surface_evaluation_colour,
                                    .unload = ki_unload_function_surface_evaluation_colour},
                          .cg = cgki_shader_function_surface_evaluation_colour.c_str(),
                          .glsl = openglki_shader_function_surface_evaluation_colour.c_str(),
                          .cg_helpers = cg_utilski_shader_function_surface_evaluation_colour.c_str(),
                          .glsl_helpers = opengl_utilski_shader_function_surface_evaluation_colour.c_str(),
                          .capabilities = class_capability<KI_SHADER_CLASS_COLOUR>,
                          .adaptors = kEvaluationAdaptors});
}
