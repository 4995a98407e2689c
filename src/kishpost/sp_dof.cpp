// "depth of field": blurs the picture as a thin-lens camera would. Every pixel of
// "Bi" is scattered into "Bo" as a weighted disc the size of its circle of confusion
// (from its depth, the focal length, the aperture and the focus distance); a last
// pass divides every output pixel by the weight it received.
//
// The uniforms entry turns the parameters into the lens model (35 uniform slots);
// the main entry scatters. Kernels are made once per integer radius and kept for
// the run; each kernel row goes into "Bo" as one accumulating scan line.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "ki_shader_frame.hpp"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "sp_internal.h"

namespace {

using namespace ki::shframe;

// Passed to register_shader twice, as the mode and as the fourth flag word; the two must stay
// equal.
constexpr KtInt32 kSeparate = 0x23;
constexpr KtNat32 kPostprocessKind = 15, kMarker = 254, kLoadFlag = 0x100;
constexpr KtEnum kPerspective = 2;
// kNoFarLimit is a squared distance and kNoFarStop the matching plain one: 1e10 squared is 1e20. A
// near or far focus whose magnitude is under kNotGiven counts as not given.
constexpr double kNotGiven = 1e-6, kAcceptable = 0.001, kNoFarLimit = 1e20, kNoFarStop = 1e10;
constexpr double kLargestFar = 100000, kSmallestFar = 1;
constexpr double kPi = 3.14159265358979323846;
constexpr KtFloat kColourChange = 0.001f, kSmallestSum = 1e-15f;
// Totals deposited before division by the squared distance. A sharp pixel puts 100 into one place,
// a kernel spreads 200 over its whole disc.
constexpr double kSharpWeight = 100, kKernelWeight = 200;

enum Diag : KtNat32 {
  kFocalLength = 794, kAperture = 795, kNearNotNearer = 796, kFarNegative = 797, kNearNegative = 798,
  kFarBlurNegative = 799, kNearBlurNegative = 800, kUnits = 801, kNearBeyondPlane = 802, kPlaneBeyondFar = 803,
  kFocalBeyondNear = 804, kFocalBeyondFocus = 805, kOnePixel = 806, kFarBelowPixel = 807, kNearBelowPixel = 808,
  kNoDepth = 824, kClamped = 1445,
};

// Indexes into args, so the order must stay that of kParams.
enum Arg : KtNat32 { kFocal, kApertureArg, kFocusPlane, kNearFocus, kFarFocus, kNearBlur, kFarBlur, kIgnoreBg, kUnitsArg };

// The uniform slots.
enum U : KtNat32 {
  // The uniforms entry writes these slots and the main entry reads them. U0 is the focal length in
  // scene units, U1 to U3 the given distances, U4 and U5 the apertures in front of and behind the
  // focus, U6 to U9 the limits of the sharp range, each plain and then squared. U10 is the image
  // distance, U11 pixels per image-plane unit, U12 to U15 the nearest and farthest distances and
  // their squares, U16 and U17 the blur at the far and near extreme, U18 the kernel table size.
  // U22 to U27 hold the two ramps.
  U0, U1, U2, U3, U4, U5, U6, U7, U8, U9, U10, U11, U12, U13, U14, U15, U16, U17, U18, U19, U20, U21, U22, U23,
  U24, U25, U26, U27, U28, U29, U30, U31, U32, U33, U34, kSlots
};

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

struct Slots {
  KtShaderData *d;
  KtFloat f(KtNat32 k) const { return d->uniforms[k].value.flt; }
  KtInt32 i(KtNat32 k) const { return d->uniforms[k].value.int32; }
  bool b(KtNat32 k) const { return d->uniforms[k].value.boolean != 0; }
  // Values are narrowed to single precision here, so reading a slot back can give a slightly
  // different number. Code that compares against a slot must use the stored value, not the double
  // it came from.
  void set(KtNat32 k, double v) const { d->uniforms[k] = ki::data_float(static_cast<KtFloat>(v)); }
  void set_int(KtNat32 k, KtInt32 v) const { d->uniforms[k] = ki::data_int32(v); }
  void set_bool(KtNat32 k, bool v) const { d->uniforms[k] = ki::data_bool(v); }
};

// The returned status is meant to be OR-ed into the caller's, while note() drops it, so a note
// never stops the effect.
KtStatus refused(KtNat32 number) { return ki::diagnostic(sp::kBad, number, sp::kModule); }
void note(KtNat32 number) { ki::diagnostic(sp::kNote, number, sp::kModule); }

}  // namespace

// The blur diameter on the image plane of a point at distance z for a lens of focal
// length f and aperture A focused at image distance v0.
KtFloat calc_coc_radius(KtDouble f, KtDouble A, KtDouble v0, KtDouble z) {
  // Thin-lens equation: v is where a point at z comes into focus. z must be greater than f, which
  // the nearest distance in U12 guarantees for pixels. With f 0.05 and the lens focused at 10, v0
  // is 0.050251; a point at 5 has v 0.050505, and an aperture of 0.01 gives a blur of about
  // 0.00005.
  const double v = f * z / (z - f);
  return static_cast<KtFloat>(A * std::fabs(v - v0) / v);
}
void calculate_near_stop_sqr(KtFloat *result, KtDouble H, KtDouble s) {
  // Near limit of the sharp range for hyperfocal distance H and focus s, returned squared because
  // pixel depths are compared squared. H 30 and s 10 give 7.5, stored as 56.25.
  const double d = H * s / (H + s);
  *result = static_cast<KtFloat>(d * d);
}
void calculate_far_stop_sqr(KtFloat *result, KtDouble H, KtDouble s) {
  // At or beyond the hyperfocal distance everything behind the focus is sharp. The test also keeps
  // the divisor below positive.
  if (H <= s) {
    *result = static_cast<KtFloat>(kNoFarLimit);
    return;
  }
  // H 30 and s 10 give 15, stored as 225.
  const double d = H * s / (H - s);
  *result = static_cast<KtFloat>(d * d);
}
// The line through (a, 1) and (b, k).
void calc_blur_smooth_coeffs(KtFloat *slope, KtFloat *intercept, KtDouble a, KtDouble b, KtDouble k) {
  *slope = static_cast<KtFloat>((k - 1) / (b - a));
  *intercept = static_cast<KtFloat>(1 - *slope * a);
}

namespace {

// Failures are collected rather than returned at the first one, so a single run reports every bad
// parameter. 0 means all tests passed.
KtStatus check_parameters(const KtShaderData *d, _KtScreenBuffer *bi) {
  KtStatus s = 0;
  KtScreenBufferVal contents = 0;
  if (const KtStatus r = KiScreenBufferCheckContents(bi, &contents); r != 0)
    s |= r;
  else if (!(contents & KI_SCREEN_BUFFER_DEPTH))
    s |= refused(kNoDepth);
  // The raw arguments are read, because this runs before any slot has been filled.
  const auto p = [d](Arg a) { return static_cast<double>(d->args[a].value.flt); };
  if (p(kFocal) <= 0) s |= refused(kFocalLength);
  if (p(kApertureArg) <= 0) s |= refused(kAperture);
  const bool near_given = std::fabs(p(kNearFocus)) >= kNotGiven, far_given = std::fabs(p(kFarFocus)) >= kNotGiven;
  if (p(kFarFocus) < 0) s |= refused(kFarNegative);
  if (p(kNearFocus) < 0) s |= refused(kNearNegative);
  // Compared only when both limits are given, since 0 stands for an absent one. lens_model relies
  // on near being strictly less than far to keep its divisors above zero.
  if (near_given && far_given && p(kNearFocus) >= p(kFarFocus)) s |= refused(kNearNotNearer);
  if (p(kNearBlur) < 0) s |= refused(kNearBlurNegative);
  if (p(kFarBlur) < 0) s |= refused(kFarBlurNegative);
  if (p(kUnitsArg) <= 0) s |= refused(kUnits);
  return s;
}

// The lens model of the uniforms entry: focus distance, apertures in front of and
// behind it and the sharp range. 0, or the fatal diagnostic's status.
KtStatus lens_model(const Slots &u, const KtShaderData *d, double *focus) {
  // All distances come from the slots and are therefore already scaled; U0 to U3 must be set
  // before the call.
  const double c = kAcceptable, f = u.f(U0), n = u.f(U1), fr = u.f(U2), plane = u.f(U3);
  // Tested on the unscaled arguments, so that the answer agrees with check_parameters whatever the
  // scale.
  const bool near_given = std::fabs(d->args[kNearFocus].value.flt) >= kNotGiven;
  const bool far_given = std::fabs(d->args[kFarFocus].value.flt) >= kNotGiven;
  KtFloat stop = 0;
  if (near_given && f >= n) return refused(kFocalBeyondNear);
  if (near_given && far_given) {
    // With both limits given, the focus is their harmonic mean and the focus plane argument plays
    // no part. Near 5 and far 20 give s 8; then 8*5/3 and 8*20/12 are both 13.33, so the two
    // apertures come out equal, up to rounding.
    const double s = 2 * n * fr / (n + fr);
    u.set(U4, s * n / (s - n) * c);
    u.set(U5, s * fr / (fr - s) * c);
    u.set(U7, n * n);
    u.set(U9, fr * fr);
    *focus = s;
  } else if (near_given) {
    if (n >= plane) return refused(kNearBeyondPlane);
    // Solves the near-stop formula for H, then derives the far limit from it. Near 6 with the
    // plane at 9 gives H 18 and a far limit of 18, stored as 324. The test above keeps the divisor
    // positive.
    const double H = plane * n / (plane - n);
    u.set(U4, H * c);
    u.set(U5, H * c);
    u.set(U7, n * n);
    calculate_far_stop_sqr(&stop, H, plane);
    u.set(U9, stop);
    *focus = plane;
  } else if (far_given) {
    if (plane >= fr) return refused(kPlaneBeyondFar);
    // The mirror case. Far 18 with the plane at 9 gives H 18 and a near limit of 6, stored as 36.
    const double H = fr * plane / (fr - plane);
    u.set(U4, H * c);
    u.set(U5, H * c);
    calculate_near_stop_sqr(&stop, H, plane);
    u.set(U7, stop);
    u.set(U9, fr * fr);
    *focus = plane;
  } else {
    // With no limits given, the aperture argument acts as an f-number. The defaults give A = 0.05
    // / 5.6 = 0.00893 and H = 8.93; the plane at 9 lies beyond H, so there is no far limit, and
    // the near limit is about 4.48.
    const double A = f / d->args[kApertureArg].value.flt, H = A / c;
    calculate_near_stop_sqr(&stop, H, plane);
    u.set(U7, stop);
    calculate_far_stop_sqr(&stop, H, plane);
    u.set(U9, stop);
    u.set(U4, A);
    u.set(U5, A);
    *focus = plane;
  }
  return 0;
}

// The ramp that softens the change of blur at a limit of the sharp range: from the
// blur at the limit to 10 % of the way to the blur at the extreme distance.
void blur_ramp(const Slots &u, double factor, KtNat32 aperture, KtNat32 limit, KtNat32 extreme, KtNat32 end,
               KtNat32 slope, KtNat32 intercept) {
  if (factor > 1 && u.f(extreme) > 0) {
    // Multiplying by U11 turns the image-plane size into pixels, the unit U16 and U17 already
    // have.
    const double r = calc_coc_radius(u.f(U0), u.f(aperture), u.f(U10), u.f(limit)) * u.f(U11);
    const double stop = r + 0.1 * (u.f(extreme) - r);
    KtFloat a = 0, b = 0;
    calc_blur_smooth_coeffs(&a, &b, r, stop, factor);
    u.set(end, stop);
    u.set(slope, a);
    u.set(intercept, b);
  } else {
    // Without a ramp the slope is the factor and the intercept 0, so both branches of blur_radius
    // give b times the factor and the value of the end no longer matters.
    u.set(end, u.f(extreme));
    u.set(slope, factor);
    u.set(intercept, 0);
  }
}

// Order matters throughout: arguments are checked, distances scaled, the lens solved, and only
// then are the slots that depend on U10 and U11 filled. A refusal from the checks or the lens
// model is both recorded as the execution status and returned.
KtStatus ki_uniforms_function_depth_of_field_postprocess(void *data) {
  KtShaderData *d = data_of(data);
  // Every slot up to U34 is written below, so a shorter array is turned away before anything is
  // touched.
  if (d->uniform_count < kSlots) return sp::kBad;
  KtShaderGlobals *g = KiShaderGetGlobals();
  auto *bi = g ? static_cast<_KtScreenBuffer *>(g->Bi) : nullptr;
  auto *bo = g ? static_cast<_KtScreenBuffer *>(g->Bo) : nullptr;
  if (const KtStatus s = check_parameters(d, bi); s != 0) {
    ks_sp_set_exec_status(s);
    return s;
  }
  const Slots u{d};
  const auto p = [d](Arg a) { return static_cast<double>(d->args[a].value.flt); };
  u.set_bool(U19, d->args[kIgnoreBg].value.boolean != 0);
  u.set(U29, kAcceptable);
  u.set_bool(U30, false);
  KtDouble hither = 0, yon = 0, fov = 0;
  KiViewGetClipping(nullptr, &hither, &yon);
  KtPoint eye{}, target{};
  KtVector up{};
  KtEnum kind = 0;
  // Of the pinhole only the kind and the field of view are used.
  ks_sp_get_pinhole(nullptr, &eye, &target, &up, &kind, &fov);
  // Distances are brought into a range the single-precision model can hold.
  double far = yon, scale = 1;
  // A far plane at 1000000 gives scale 0.1 and far 100000; one at 0.5 gives scale 2 and far 1. At
  // most one of the two conditions can hold.
  if (far > kLargestFar) scale = kLargestFar / far;
  if (far < kSmallestFar) scale = 1 / far;
  const bool scaled = scale != 1;
  if (scaled) far *= scale;
  u.set(U13, far);
  u.set(U1, p(kNearFocus) * scale);
  u.set(U2, p(kFarFocus) * scale);
  u.set(U3, p(kFocusPlane) * scale);
  u.set(U31, scale);
  // Pixel depths are squared distances, so they need the squared scale.
  u.set(U32, scale * scale);
  u.set_bool(U33, scaled);
  // Built from the stored single-precision value. blur_pixel clamps to this slot, which makes the
  // later equality tests for the far extreme exact.
  u.set(U15, static_cast<double>(u.f(U13)) * u.f(U13));
  // The focal length argument is in thousandths of the units argument's measure: 50 with units 1
  // becomes 0.05, then takes the same scale as the distances.
  u.set(U0, kAcceptable / p(kUnitsArg) * p(kFocal) * scale);
  double focus = 0;
  if (const KtStatus s = lens_model(u, d, &focus); s != 0) {
    ks_sp_set_exec_status(s);
    return s;
  }
  u.set(U6, std::sqrt(u.f(U7)));
  // 1e20 rounds slightly upwards in single precision, so the stored marker still passes this
  // comparison with the double.
  u.set(U8, u.f(U9) >= kNoFarLimit ? kNoFarStop : std::sqrt(u.f(U9)));
  // Needed before the next step, which divides by the focus distance minus the focal length.
  if (u.f(U0) >= focus) {
    const KtStatus s = refused(kFocalBeyondFocus);
    ks_sp_set_exec_status(s);
    return s;
  }
  // Image distance of the focus plane, the v0 that calc_coc_radius expects. Focus 9 and focal
  // length 0.05 give about 0.05028.
  u.set(U10, focus * u.f(U0) / (focus - u.f(U0)));
  KtNat32 w = 0, h = 0;
  sp::get_buffer_resolution(bo, &w, &h);
  // Extent of the image plane covered by the field of view, matched to the shorter side of the
  // picture. At image distance 0.05 and 90 degrees S is 0.1, so 480 lines make U11 4800, and a
  // blur of 0.001 spans 4.8 pixels.
  const auto S = static_cast<KtFloat>(2 * u.f(U10) * std::tan(fov * kPi / 180 * 0.5));
  u.set(U11, static_cast<double>(std::min(w, h)) / S);
  u.set(U34, 0.9 * std::sqrt(S / kPi));
  // Keeping the nearest distance at least a tenth beyond the focal length keeps z - f positive in
  // calc_coc_radius, even when the near clipping plane is closer than that.
  u.set(U12, std::max(1.1 * u.f(U0), scale * hither));
  u.set(U14, static_cast<double>(u.f(U12)) * u.f(U12));
  // Takes squared distances, as both limits are stored squared.
  const auto in_sharp_range = [&u](double D) { return u.f(U7) <= D && D <= u.f(U9); };
  // Blur in pixels at the nearest distance, before the near blur factor. The next statement does
  // the same for the farthest.
  u.set(U17, in_sharp_range(u.f(U14)) ? 0.0
                                      : calc_coc_radius(u.f(U0), u.f(U4), u.f(U10), u.f(U12)) * u.f(U11));
  u.set(U16, in_sharp_range(u.f(U15)) ? 0.0
                                      : calc_coc_radius(u.f(U0), u.f(U5), u.f(U10), u.f(U13)) * u.f(U11));
  // A view that is not a perspective pinhole has no field of view to size the blur
  // by: its picture stays sharp.
  if (kind != kPerspective || !(S > 0)) {
    u.set(U16, 0);
    u.set(U17, 0);
  }
  // True when the factor differs noticeably from 1, so that blur_radius can skip it otherwise. The
  // tolerance near 1 is about 0.000003.
  u.set_bool(U20, std::fabs(p(kNearBlur) - 1) >= (std::fabs(p(kNearBlur)) + 2) * 1e-6);
  u.set_bool(U21, std::fabs(p(kFarBlur) - 1) >= (std::fabs(p(kFarBlur)) + 2) * 1e-6);
  // The kernel table has one entry per integer radius; no disc is wider than the
  // picture's diagonal, so the table is never larger.
  const double widest = std::max(u.f(U16) * p(kFarBlur) + 1, u.f(U17) * p(kNearBlur) + 1);
  const double diagonal = std::ceil(std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h)) + 1;
  // Bounded as a double before the conversion, so a huge blur cannot overflow the integer. For 640
  // by 480 the limit is 801.
  u.set_int(U18, static_cast<KtInt32>(std::clamp(std::min(widest, diagonal), 1.0, diagonal)));
  const _data black = sp::colour_value(KtColour{0, 0, 0});
  // The scatter adds to what is in the buffer, so it has to start from zero.
  KiScreenBufferClear(bo, KI_SCREEN_BUFFER_COLOUR, &black);
  _data on = ki::data_bool(1), weight = ki::data_float(1.0f);
  // Left on when this entry returns; the main entry relies on it and switches it off.
  KiScreenBufferSetControl(bo, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, &on);
  KiScreenBufferSetControl(bo, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT, &weight);
  u.set_int(U28, 1);
  if (u.f(U16) * p(kFarBlur) < 1) note(kFarBelowPixel);
  if (u.f(U17) * p(kNearBlur) < 1) note(kNearBelowPixel);
  if (u.i(U18) == 1) note(kOnePixel);
  // The ramps come last because they need the stops, U10, U11 and the blur at both extremes.
  blur_ramp(u, p(kNearBlur), U4, U6, U17, U26, U22, U23);
  blur_ramp(u, p(kFarBlur), U5, U8, U16, U27, U24, U25);
  ks_sp_set_exec_status(0);
  return 0;
}

/* ---- the kernels ---------------------------------------------------------------------------------------- */

struct Span {
  // Columns of one kernel row, counted from the left edge of the kernel's box, with both ends
  // included.
  KtInt32 first, last, count;
};

// The spans and weights depend only on radius, aspect and channel count and stay fixed once made.
// The weighted arrays are working space for the pixel being scattered. All are packed row after
// row without gaps, so entry numbers agree between them; rows differ in length and are found by
// adding up span counts.
struct Kernel {
  KtInt32 radius = 0;
  double inv_r2 = 0;
  KtNat32 rows = 0;
  KtFloat cached[3] = {-1, -1, -1};
  std::vector<Span> spans;
  KtNat32 count = 0;
  KtFloat uniform = 0;
  std::vector<KtFloat> weights, weighted_colour, weighted_values;
  KtInt32 ry = 0, rx = 0;
};

// Radius 5 gives half widths 5, 5, 4, 4, 3, 1 for rows 0 to 5. The rows next to the centre keep
// the full width, and the outermost is three pixels wide where the root would leave one.
KtInt32 disc_half_width(KtInt32 R, KtInt32 k) {
  k = std::abs(k);
  if (k <= 1) return R;
  if (k == R) return 1;
  return static_cast<KtInt32>(std::floor(std::sqrt(static_cast<double>(R) * R - static_cast<double>(k) * k)));
}

KtInt32 ellipse_half_width(KtInt32 rx, KtInt32 ry, KtInt32 k) {
  // Also protects the division below: radius 1 with aspect 0.5 makes ry 0, and the single row of
  // that kernel has k 0.
  if (k == 0) return rx;
  const double v = std::sqrt(static_cast<double>(rx) * rx * (static_cast<double>(ry) * ry - static_cast<double>(k) * k) /
                             (static_cast<double>(ry) * ry));
  // Rounded to nearest and never below 1, so the end rows stay three pixels wide. rx 3, ry 6 and k
  // 3 give 2.6, hence 3.
  return std::max<KtInt32>(1, static_cast<KtInt32>(std::floor(v + 0.5)));
}

// R must be at least 1, as the falloff divides by its square. blur_pixel ensures this by clamping.
std::unique_ptr<Kernel> make_kernel(KtInt32 R, double aspect, KtNat32 channels) {
  auto k = std::make_unique<Kernel>();
  k->radius = R;
  k->inv_r2 = 1.0 / (static_cast<double>(R) * R);
  const bool disc = aspect == 1;
  k->ry = R, k->rx = R;
  // Pixels that are not square turn the disc into an ellipse by shrinking one axis: radius 10
  // gives rx 5 at aspect 2 and ry 5 at aspect 0.5.
  if (aspect > 1) k->rx = std::max<KtInt32>(1, static_cast<KtInt32>(R / aspect));
  if (aspect < 1) k->ry = static_cast<KtInt32>(R * aspect);
  k->rows = static_cast<KtNat32>(2 * k->ry + 1);
  k->spans.reserve(k->rows);
  for (KtInt32 j = -k->ry; j <= k->ry; ++j) {
    const KtInt32 hw = disc ? disc_half_width(R, j) : ellipse_half_width(k->rx, k->ry, std::abs(j));
    k->spans.push_back({k->rx - hw, k->rx + hw, 2 * hw + 1});
    k->count += static_cast<KtNat32>(2 * hw + 1);
  }
  k->uniform = static_cast<KtFloat>(kKernelWeight / k->count);
  k->weights.reserve(k->count);
  double sum = 0;
  for (KtNat32 row = 0; row < k->rows; ++row) {
    const Span &sp = k->spans[row];
    double dy = static_cast<double>(row) - R;
    // Stretches the shortened axis back to the full radius, so the falloff is measured on a
    // circle. With radius 10 and aspect 0.5, row 5 maps to 0 and row 10 to 10.
    if (aspect < 1) dy = row / aspect - R;
    for (KtInt32 i = sp.first; i <= sp.last; ++i) {
      const double dx = aspect > 1 ? i * aspect - R : static_cast<double>(i) - R;
      const double e = std::exp(-(dx * dx + dy * dy) * k->inv_r2);
      // The cube makes the falloff exp(-3 r²/R²): 1 at the centre and about 0.05 at distance R.
      k->weights.push_back(static_cast<KtFloat>(e * e * e));
      sum += e * e * e;
    }
  }
  // Every kernel sums to the same total, so a larger disc is fainter per pixel but not in all.
  // Radius 1 has nine entries summing to 1.209 before scaling, which makes its centre weight about
  // 165.
  const double norm = sum > 0 ? kKernelWeight / sum : 0;
  for (KtFloat &w : k->weights) w = static_cast<KtFloat>(w * norm);
  k->weighted_colour.resize(static_cast<size_t>(k->count) * channels);
  k->weighted_values.resize(k->count);
  return k;
}

/* ---- the scatter ------------------------------------------------------------------------------------------ */

struct Run {
  // State of one run of the main entry. Pixel coordinates in it are relative to the sub-image held
  // in sub, whose four numbers are first and last column, then first and last row.
  Slots u;
  const KtShaderData *d;
  _KtScreenBuffer *bi, *bo;
  KtNat32 sub[4] = {0, 0, 0, 0};
  KtInt32 W = 0, H = 0;
  bool alpha = false;
  KtNat32 stride = 4;  // floats of one input pixel: colour, (alpha,) depth
  double aspect = 1;
  // Entry R - 1 holds the kernel of radius R and stays empty until a pixel needs it.
  std::vector<std::unique_ptr<Kernel>> kernels = {};
  std::vector<KtFloat> sums = {};
  // Memory of the previous distance. -1 can match no pixel, because D is a squared distance.
  double last_distance = -1, inv_distance = -1, last_blur = -1;
  bool clamped = false;
};

KtStatus sharp_write(Run &r, KtInt32 x, KtInt32 y, const KtFloat *px, double D) {
  // The colour goes in multiplied by the weight, and the same weight goes into sums, so normalise
  // recovers the colour. At D 25 the weight is 4: 0.5 is added as 2, and 2 / 4 is 0.5 again.
  // Dividing by D lets near pixels outweigh far ones where they overlap.
  const auto w = static_cast<KtFloat>(kSharpWeight / D);
  _data c = sp::colour_value(KtColour{w * px[0], w * px[1], w * px[2]});
  KtStatus s = KiScreenBufferSetPixel(r.bo, KI_SCREEN_BUFFER_COLOUR, r.sub[0] + x, r.sub[2] + y, &c);
  if (r.alpha) {
    _data a = ki::data_float(w * px[3]);
    s |= KiScreenBufferSetPixel(r.bo, KI_SCREEN_BUFFER_ALPHA, r.sub[0] + x, r.sub[2] + y, &a);
  }
  r.sums[static_cast<size_t>(y) * r.W + x] += w;
  return s;
}

void weigh(Kernel &k, const KtFloat *px, bool alpha, double inv_distance) {
  const bool changed = std::fabs(px[0] - k.cached[0]) > kColourChange || std::fabs(px[1] - k.cached[1]) > kColourChange ||
                       std::fabs(px[2] - k.cached[2]) > kColourChange;
  if (!changed) return;
  const KtNat32 ch = alpha ? 4 : 3;
  for (KtNat32 e = 0; e < k.count; ++e) {
    // This one product weights the colour, the alpha and the later addition to sums. They must use
    // the same number or the final division would change the brightness.
    const auto v = static_cast<KtFloat>(k.weights[e] * inv_distance);
    k.weighted_values[e] = v;
    KtFloat *c = &k.weighted_colour[static_cast<size_t>(e) * ch];
    c[0] = v * px[0], c[1] = v * px[1], c[2] = v * px[2];
    if (alpha) c[3] = v * px[3];
  }
  k.cached[0] = px[0], k.cached[1] = px[1], k.cached[2] = px[2];
}

KtStatus scatter(Run &r, const Kernel &k, KtInt32 x, KtInt32 y) {
  KtStatus s = 0;
  const KtNat32 ch = r.alpha ? 4 : 3;
  KtNat32 offset = 0;
  // The offset advances in the loop header, so rows skipped by continue are still counted and
  // later rows find their weights.
  for (KtNat32 j = 0; j < k.rows; offset += static_cast<KtNat32>(k.spans[j].count), ++j) {
    const KtInt32 row = y - k.ry + static_cast<KtInt32>(j);
    if (row < 0 || row >= r.H) continue;
    const Span &sp = k.spans[j];
    // Clips the row to the picture. With x 2, rx 5 and a span from 0 to 10, the row would start at
    // column -3; c0 becomes 0 and skip moves three entries into the row.
    const KtInt32 c0 = std::max(0, x - k.rx + sp.first), c1 = std::min(r.W - 1, x - k.rx + sp.last);
    if (c0 > c1) continue;
    const KtNat32 skip = offset + static_cast<KtNat32>(c0 - (x - k.rx + sp.first));
    const KtNat32 narrowed[4] = {r.sub[0] + static_cast<KtNat32>(c0), r.sub[0] + static_cast<KtNat32>(c1), r.sub[2],
                                 r.sub[3]};
    // Narrowing the columns makes the scan line cover just c0 to c1. The row limits are unchanged,
    // so row numbers still count from the same origin. The window is left narrowed, and blur()
    // puts it back.
    s |= KiScreenBufferSetSubImage(r.bo, narrowed);
    const KtFloat *colours = &k.weighted_colour[static_cast<size_t>(skip) * ch];
    s |= r.alpha ? KiScreenBufferSetScanRGBAFloat(r.bo, static_cast<KtNat32>(row), colours)
                 : KiScreenBufferSetScanRGBFloat(r.bo, static_cast<KtNat32>(row), colours);
    KtFloat *sums = &r.sums[static_cast<size_t>(row) * r.W + c0];
    for (KtInt32 c = c0; c <= c1; ++c) *sums++ += k.weighted_values[skip + static_cast<KtNat32>(c - c0)];
  }
  return s;
}

// The later tests are shortcuts. Ignoring the background keeps pixels at exactly the far extreme.
// If the blur at the far extreme is under a pixel, everything from the near limit outwards stays
// sharp; the last test does the same for the near side.
bool stays_sharp(const Run &r, double D) {
  const Slots &u = r.u;
  return (u.f(U7) <= D && D <= u.f(U9) && u.f(U34) > r.last_blur) || (u.b(U19) && D == u.f(U15)) ||
         (u.f(U16) < 1 && D >= u.f(U7)) || (u.f(U17) < 1 && D <= u.f(U9));
}

double blur_radius(Run &r, double D) {
  const Slots &u = r.u;
  double b;
  if (D == r.last_distance)
    b = r.last_blur;
  else if (D == u.f(U15))
    b = u.f(U16);
  else
    b = calc_coc_radius(u.f(U0), D < u.f(U7) ? u.f(U4) : u.f(U5), u.f(U10), std::sqrt(D)) * u.f(U11);
  // A blur taken from the previous pixel already includes the factor, so applying it again would
  // scale it twice. last_distance must therefore be updated after this test.
  if (D != r.last_distance) {
    const double near_blur = r.d->args[kNearBlur].value.flt, far_blur = r.d->args[kFarBlur].value.flt;
    if (u.b(U20) && D < u.f(U7)) b = b >= u.f(U26) ? b * near_blur : b * u.f(U22) + u.f(U23);
    if (u.b(U21) && D > u.f(U9)) b = b >= u.f(U27) ? b * far_blur : b * u.f(U24) + u.f(U25);
  }
  r.last_distance = D;
  r.last_blur = b;
  return b;
}

KtStatus blur_pixel(Run &r, KtInt32 x, KtInt32 y, const KtFloat *px) {
  const Slots &u = r.u;
  // Depth is the last float of the pixel and is handled as a squared distance throughout.
  double D = px[r.stride - 1];
  if (u.b(U33)) D *= u.f(U32);
  // Anything at or beyond the far extreme becomes exactly U15, which the equality tests elsewhere
  // depend on.
  D = std::min<double>(D, u.f(U15));
  if (D < u.f(U14)) {
    D = u.f(U14);
    // Only remembered here, so that blur() warns once and not for every pixel.
    r.clamped = true;
  }
  if (D != r.last_distance) r.inv_distance = 1 / D;
  if (stays_sharp(r, D)) return sharp_write(r, x, y, px, D);
  const double b = blur_radius(r, D);
  if (b < 0.5) return sharp_write(r, x, y, px, D);
  // The radius indexes the kernel table: rounding of the distance can take it past
  // the largest radius the uniforms sized the table for, which is then used.
  const auto R = static_cast<KtInt32>(std::clamp(b + 1, 1.0, static_cast<double>(r.kernels.size())));
  std::unique_ptr<Kernel> &k = r.kernels[static_cast<size_t>(R - 1)];
  if (!k) k = make_kernel(R, r.aspect, r.alpha ? 4 : 3);
  weigh(*k, px, r.alpha, r.inv_distance);
  return scatter(r, *k, x, y);
}

// Needs accumulation off and the full sub-image in place: each line is read, divided and written
// back over itself, and adding instead would give a wrong sum.
KtStatus normalise(Run &r, std::vector<KtFloat> &line) {
  KtStatus s = 0;
  const KtNat32 ch = r.alpha ? 4 : 3;
  for (KtInt32 y = 0; y < r.H; ++y) {
    const auto row = static_cast<KtNat32>(y);
    s |= r.alpha ? KiScreenBufferGetScanRGBAFloat(r.bo, row, line.data()) : KiScreenBufferGetScanRGBFloat(r.bo, row, line.data());
    for (KtInt32 x = 0; x < r.W; ++x) {
      const KtFloat sum = r.sums[static_cast<size_t>(y) * r.W + x];
      // Leaves pixels that received practically no weight as they are, avoiding a division by
      // zero.
      if (sum < kSmallestSum) continue;
      for (KtNat32 c = 0; c < ch; ++c) line[static_cast<size_t>(x) * ch + c] /= sum;
    }
    s |= r.alpha ? KiScreenBufferSetScanRGBAFloat(r.bo, row, line.data()) : KiScreenBufferSetScanRGBFloat(r.bo, row, line.data());
  }
  return s;
}

void accumulation_off(_KtScreenBuffer *bo) {
  _data off = ki::data_bool(0);
  KiScreenBufferSetControl(bo, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, &off);
}

KtStatus blur(Run &r) {
  KtScreenBufferVal contents = 0;
  KiScreenBufferCheckContents(r.bi, &contents);
  r.alpha = (contents & KI_SCREEN_BUFFER_ALPHA) != 0;
  if (r.alpha) {
    if (const KtStatus s = KiScreenBufferAllocateData(r.bo, KI_SCREEN_BUFFER_ALPHA); s != 0) return s;
    const _data zero = ki::data_float(0);
    // The uniforms entry clears colour only, so alpha needs its own zero start before anything
    // accumulates in it.
    KiScreenBufferClear(r.bo, KI_SCREEN_BUFFER_ALPHA, &zero);
  }
  r.stride = r.alpha ? 5 : 4;
  r.kernels.resize(static_cast<size_t>(std::max(1, r.u.i(U18))));
  r.sums.assign(static_cast<size_t>(r.W) * r.H, 0.0f);
  // Sized for an input line including depth; normalise reuses it for the shorter output lines.
  std::vector<KtFloat> line(static_cast<size_t>(r.W) * r.stride);
  const KtDouble step = 100.0 / r.H;
  KtDouble percent = 0;
  ks_sp_progress(percent);
  KtStatus s = 0;
  for (KtInt32 y = 0; y < r.H && s == 0; ++y) {
    // A non-zero status ends the loop and also skips the normalising pass.
    s = ks_sp_check_interrupt();
    if (s == 0)
      s = r.alpha ? KiScreenBufferGetScanRGBAZFloat(r.bi, static_cast<KtNat32>(y), line.data())
                  : KiScreenBufferGetScanRGBZFloat(r.bi, static_cast<KtNat32>(y), line.data());
    if (s != 0) break;
    for (KtInt32 x = 0; x < r.W; ++x) blur_pixel(r, x, y, &line[static_cast<size_t>(x) * r.stride]);
    ks_sp_progress(percent += step);
  }
  // scatter() leaves the window narrowed to its last row, and normalise needs whole lines.
  KiScreenBufferSetSubImage(r.bo, r.sub);
  if (r.clamped) ki::diagnostic(KI_STATUS_WARNING, kClamped, sp::kModule);
  accumulation_off(r.bo);
  if (s == 0) s = normalise(r, line);
  return s;
}

KtStatus ki_shader_function_depth_of_field_postprocess(KtShaderProto *, void *globals, void *data) {
  KtShaderData *d = data_of(data);
  auto *g = static_cast<KtShaderGlobals *>(globals);
  Run r{Slots{d}, d, static_cast<_KtScreenBuffer *>(g->Bi), static_cast<_KtScreenBuffer *>(g->Bo)};
  // With less than a pixel of blur at both extremes no scattering is needed. Accumulation is
  // switched off first because the uniforms entry left it on.
  if (r.u.f(U17) < 1 && r.u.f(U16) < 1) {
    accumulation_off(r.bo);
    const KtStatus s = KiScreenBufferCopyContents(r.bo, r.bi);
    ks_sp_set_exec_status(s);
    return s;
  }
  KtNat32 w = 0, h = 0;
  KiViewGetResolution(nullptr, &w, &h, &r.aspect);
  // Catches zero, negative and NaN aspects alike.
  if (!(r.aspect > 0)) r.aspect = 1;
  KtStatus s = KiScreenBufferGetSubImage(r.bo, r.sub);
  // The limits are unsigned, so a reversed window would wrap to a huge size below.
  if (s == 0 && (r.sub[1] < r.sub[0] || r.sub[3] < r.sub[2])) s = sp::kBad;
  if (s == 0) {
    r.W = static_cast<KtInt32>(r.sub[1] - r.sub[0] + 1);
    r.H = static_cast<KtInt32>(r.sub[3] - r.sub[2] + 1);
    try {
      s = blur(r);
    } catch (const std::bad_alloc &) {
      s = sp::kNoMemory;
    }
  }
  // Repeats what blur() does on its normal path, because an early return or an exception can leave
  // the window narrowed and accumulation on.
  KiScreenBufferSetSubImage(r.bo, r.sub);
  accumulation_off(r.bo);
  ks_sp_set_exec_status(s);
  return s;
}

KtStatus ki_load_function_depth_of_field_postprocess(void *data) {
  if (KtShaderData *d = data_of(data)) d->flags[KI_SHADER_FLAG_CHAIN] |= kLoadFlag;
  return 0;
}
KtStatus ki_unload_function_depth_of_field_postprocess(void *) { return 0; }

/* ---- the descriptor ------------------------------------------------------------------------------------- */

constexpr Param real(const char *name, double def, KtNat32 uid, Limits range, Limits hint = {}) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(def),
               .version = KI_VERSION_RAVD56, .uid = uid, .range = range, .hint = hint};
}

// The order must follow Arg. The default 0 of near and far focus means not given, which selects
// the aperture-based model.
const Param kParams[] = {
    real("focal length", 50.0, 49, at_least(0), between(0, 200)),
    real("aperture", 5.6, 50, between(1, 50), between(1, 16)),
    real("focus plane", 9.0, 51, at_least(0)),
    real("near focus", 0.0, 52, at_least(0)),
    real("far focus", 0.0, 53, at_least(0)),
    real("near blur", 1.0, 54, at_least(0), between(0.1, 10)),
    real("far blur", 1.0, 55, at_least(0), between(0.1, 10)),
    Param{.name = "ignore background", .type = KI_TYPE_BOOLEAN, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0),
          .version = KI_VERSION_RAVD56, .uid = 56},
    real("units", 1.0, 57, at_least(0), between(0, 1000)),
};

constexpr Param slot(KtType type) {
  return Param{.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
// Must agree with the setter used for each slot: set_int for U18 and U28, set_bool for the five
// booleans, set for the rest.
constexpr KtType kSlotType(KtNat32 k) {
  switch (k) {
    case U18:
    case U28: return KI_TYPE_INT32;
    case U19:
    case U20:
    case U21:
    case U30:
    case U33: return KI_TYPE_BOOLEAN;
    default: return KI_TYPE_FLOAT;
  }
}
constexpr std::array<Param, kSlots> make_slots() {
  std::array<Param, kSlots> a{};
  for (KtNat32 k = 0; k < kSlots; ++k) a[k] = slot(kSlotType(k));
  return a;
}
constexpr std::array<Param, kSlots> kUniforms = make_slots();
constexpr const char *kGlobals[] = {"Bi", "Bo"};
constexpr KtNat32 kCapabilities[] = {kPostprocessKind, kMarker};

}  // namespace

KtStatus kss_depth_of_field_postprocess(void) {
  return register_shader({.name = "depth of field", .class_id = KI_SHADER_CLASS_POSTPROCESS,
                          .version = KI_VERSION_RAVD56, .params = kParams, .uniforms = kUniforms, .globals = kGlobals,
                          .flags = {0, 0, 4, kSeparate, 0, 0, 0, 0, 0}, .mode = kSeparate,
                          .roles = {.preview = ki_shader_function_depth_of_field_postprocess,
                                    .full = ki_shader_function_depth_of_field_postprocess,
                                    .uniforms = ki_uniforms_function_depth_of_field_postprocess,
                                    .load = ki_load_function_depth_of_field_postprocess,
                                    .unload = ki_unload_function_depth_of_field_postprocess},
                          .capabilities = kCapabilities});
}
