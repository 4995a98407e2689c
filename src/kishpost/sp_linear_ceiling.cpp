// "tone linear ceiling": measures the world luminance of the screen buffer and builds
// a tone curve of straight segments (log display luminance against log world
// luminance) for a tone shader, by histogram adjustment of the log luminances: the
// plain cumulative distribution, the distribution under a linear ceiling (contrast
// never exaggerated) or under a ceiling from the threshold of visible luminance
// differences, with a log-average linear mapping as the fallback. Writes nothing into
// the screen buffer.

#include <cmath>
#include <cstring>

#include "ki_shader_frame.hpp"
#include "kimemman.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "sp_internal.h"

namespace sp {

namespace {

// World luminances below this count as unlit and are skipped. It also serves as the floor for
// limits given as arguments, which keeps their logarithms finite.
constexpr double kBlack = 2.3e-5;
// Natural logarithm of kBlack, so the two constants must change together.
constexpr double kLogBlack = -10.680016342035124;
constexpr KtStatus kNoPixel = KI_STATUS_ERROR | KI_COND_VM;  // 0x40000022
constexpr KtStatus kAllocation = KI_STATUS_FATAL_MEMORY;
constexpr KtStatus kUnknownMethod = 256;

// Indices into KtShaderData::args. They must keep the order of the first ten entries of
// kTlcParams, since the code reads arguments by these positions.
enum : KtNat32 {
  kMaxWorld = 0,
  kMinWorld,
  kMaxDisplay,
  kMinDisplay,
  kSegments,
  kCount,
  kMethod,
  kBias,
  kHookGet,
  kHookSet,
};

// A double converted to an unsigned 32-bit count: negative (or not a number) gives 0,
// 4294967295 and above saturate.
KtNat32 to_count(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<KtNat32>(v);
}

// Reads the rows of the sub-image and hands every pixel's world luminance to f;
// false when f asks to stop. A row read failure is answered by on_fail.
template <typename F, typename Fail>
void for_each_luminance(_KtScreenBuffer *sb, const KtNat32 *sub, KtFloat *row, F &&f, Fail &&on_fail) {
  // Both bounds are inclusive and unsigned. A reversed range would wrap to a huge count, so
  // callers reject an empty sub-image before calling.
  const KtNat32 columns = sub[1] - sub[0] + 1;
  // Rows are numbered from the start of the sub-image, not from sub[2].
  for (KtNat32 r = 0; r <= sub[3] - sub[2]; ++r) {
    if (const KtStatus s = KiScreenBufferGetScanRGBFloat(sb, r, row)) {
      // The answer of on_fail decides what follows: true skips the unread row and goes on, false
      // ends the pass.
      if (!on_fail(s)) return;
      continue;
    }
    for (KtNat32 k = 0; k < columns; ++k) f(world_luminance(KtColour{row[3 * k], row[3 * k + 1], row[3 * k + 2]}));
  }
}

// Input of the curve builders. The histogram h points to arrays owned by a Work object, so a Curve
// must not outlive it. All ranges are natural logarithms, and bmin to bmax is the widened world
// range that the n segments cover.
struct Curve {
  _KtToneHistogram h;
  KtNat32 n;
  double log_display_min, log_display_max;
  double bmin, bmax;
  double bias;
};

// Maps a log world luminance to a log display luminance by interpolating linearly between the
// cumulative entries on both sides of x. With 100 bins over 0 to 5, x = 1.23 gives r = 24.6, which
// mixes 40% of entry 24 with 60% of entry 25.
double world_to_display(const Curve &c, double x) {
  const _KtToneHistogram &h = c.h;
  // Pinning both ends absorbs the rounding of the repeated additions in build_from_distribution.
  // It also catches any x when the world range has no width, before the division below.
  if (x <= kLogBlack || x <= h.log_world_minimum + 1e-7) return h.log_display_minimum;
  if (x >= h.log_world_maximum - 1e-7) return h.log_display_maximum;
  const double r = (x - h.log_world_minimum) * h.count / (h.log_world_maximum - h.log_world_minimum);
  KtNat32 j = to_count(std::floor(r));
  // Keeps j + 1 within the count + 1 cumulative entries.
  if (j >= h.count) j = h.count - 1;
  const double f = r - j;
  double p = (1 - f) * h.cumulative[j] + f * h.cumulative[j + 1];
  // The factor is -1/ln 2, so the exponent is -log2(bias) and a share of 0.5 becomes exactly the
  // bias: with 0.75 the exponent is about 0.415 and 0.5 turns into 0.75. A bias of 0.5 gives
  // exponent 1, hence the shortcut.
  if (h.bias != 0.5) p = std::pow(p, std::log(h.bias) * -1.4426950408889634);
  return h.log_display_minimum + (h.log_display_maximum - h.log_display_minimum) * p;
}

// Samples world_to_display at n + 1 evenly spaced points and joins them. A segment stores its
// start, slope and intercept, so y = slope * x + intercept; the end of one is the start of the
// next, which keeps the curve continuous.
void build_from_distribution(const Curve &c, _KtToneCurveSegment *out) {
  const double delta = (c.bmax - c.bmin) / c.n;
  double x = c.bmin, y = world_to_display(c, x);
  for (KtNat32 i = 0; i < c.n; ++i) {
    const double x1 = x + delta, y1 = world_to_display(c, x1);
    const double slope = (y1 - y) / delta;
    out[i] = _KtToneCurveSegment{x, slope, y1 - slope * x1};
    x = x1, y = y1;
  }
}

// Shifts the log world range so that its mean over the lit pixels falls on the middle of the log
// display range, with world contrast kept one to one apart from the bias. For a world range of 0
// to 10 with mean 4 and a display middle of 2, the shift is -2 and the output runs from -2 to 8;
// it is not clamped to the display range. On failure the segments stay untouched.
KtStatus build_log_average(const Curve &c, _KtScreenBuffer *sb, KtFloat *row, _KtToneCurveSegment *out) {
  // The middle in logarithms is the geometric mean: a display of 1 to 100 is centred on 10.
  const double mid = (c.log_display_min + c.log_display_max) / 2;
  double g = c.bmax;
  if (c.bmax > c.bmin) {
    KtNat32 sub[4] = {0, 0, 0, 0};
    if (const KtStatus s = KiScreenBufferGetSubImage(sb, sub)) return s;
    if (sub[3] < sub[2] || sub[1] < sub[0]) return kNoPixel;
    double sum = 0;
    KtNat32 count = 0;
    KtStatus failed = 0;
    for_each_luminance(
        sb, sub, row,
        [&](double yw) {
          // Tested before the logarithm, which has no finite value at zero.
          if (yw < kBlack) return;
          const double l = std::log(yw);
          if (l >= c.bmin && l <= c.bmax) sum += l, ++count;
        },
        [&](KtStatus s) {
          // Unlike the passes in tone_linear_ceiling, a row that cannot be read makes the whole
          // mapping fail, because the status is returned before any segment is written.
          failed = s;
          return false;
        });
    if (failed) return failed;
    if (count == 0) return kNoPixel;
    g = sum / count;
  }
  const double shift = mid - g;
  const double a = shift + c.bmin;
  double e = shift + c.bmax;
  double step = (e - a) / c.n;
  // Gives a very narrow range a total width of 1e-7, so that the divisions by span and step below
  // stay finite.
  if (step < 1e-7) step = 1e-7 / c.n, e = a + 1e-7;
  const double span = e - a;
  const double power = -std::log2(c.bias);
  double x = c.bmin, y = a;
  for (KtNat32 i = 0; i < c.n; ++i) {
    const double x1 = x + step;
    // Position of x1 within the range, from 0 to 1, because a - shift is bmin. The bias bends this
    // fraction and leaves its two ends in place.
    double z = (x1 + shift - a) / span;
    if (c.bias != 0.5) z = std::pow(z, power);
    const double y1 = z * span + a;
    const double slope = (y1 - y) / step;
    out[i] = _KtToneCurveSegment{x, slope, y1 - slope * x1};
    x = x1, y = y1;
  }
  return 0;
}

KtNat32 histogram_total(const _KtToneHistogram &h) {
  KtNat32 t = 0;
  for (KtNat32 i = 0; i < h.count; ++i) t += h.bins[i];
  return t;
}

// The cumulative distribution; an empty histogram gives 0 up to the last entry (1).
void compute_cfd(_KtToneHistogram &h) {
  const KtNat32 total = histogram_total(h);
  h.cumulative[0] = 0;
  double running = 0;
  for (KtNat32 i = 1; i < h.count; ++i) {
    running += h.bins[i - 1];
    h.cumulative[i] = total ? running / total : 0.0;
  }
  // Set directly, so that rounding in the running sum cannot leave the top of the curve short of
  // the display maximum.
  h.cumulative[h.count] = 1.0;
}

// Tells tone_linear_ceiling whether the trimmed histogram can be used for the curve or too little
// of it is left and build_log_average must take over.
enum class Outcome { curve, log_average };

// Cuts the bins so that the curve's slope, rd * bin / (total * db), stays near or below 1. With
// 1000 pixels in 100 bins, a world range of 8 and a display range of 4, k is 0.02 and the first
// ceiling is 20 pixels. Trimming shrinks the total and so lowers the ceiling, which is why the cut
// is repeated.
Outcome linear_ceiling(Curve &c, double rd) {
  _KtToneHistogram &h = c.h;
  const double db = (c.bmax - c.bmin) / c.n, k = db / rd;
  KtNat32 total = histogram_total(h);
  // Trimming has settled once a pass removes no more than 2.5% of the initial pixels, 25 out of
  // 1000. A pass that goes on has removed more than that, so the total keeps falling and the loop
  // ends.
  const KtNat32 tolerance = to_count(total * 0.025 + 0.5);
  KtNat32 ceiling = to_count(std::floor(k * total));
  for (;;) {
    KtNat32 trimmed = 0;
    for (KtNat32 i = 0; i < h.count; ++i)
      if (h.bins[i] > ceiling) trimmed += h.bins[i] - ceiling, h.bins[i] = ceiling;
    total -= trimmed;
    if (total < tolerance) return Outcome::log_average;
    ceiling = to_count(std::floor(k * total)) + 1u;
    // The scaled limit is below one pixel per bin, too coarse to shape a curve. An empty histogram
    // also ends here, since its total of 0 passes the test above.
    if (ceiling == 1) return Outcome::log_average;
    if (trimmed <= tolerance) {
      compute_cfd(h);
      return Outcome::curve;
    }
  }
}

// Works like linear_ceiling but gives each bin its own limit: the slope may not exceed the
// relative threshold at the display luminance divided by the one at the world luminance. The
// display luminance depends on the distribution, so that is recomputed at the start of each pass.
Outcome visibility_ceiling(Curve &c, double rd, double ydmin) {
  _KtToneHistogram &h = c.h;
  const double db = (c.bmax - c.bmin) / c.n;
  KtNat32 total = histogram_total(h);
  const KtNat32 tolerance = to_count(total * 0.025 + 0.5);
  for (;;) {
    compute_cfd(h);
    const double s = db * total / rd;
    KtNat32 trimmed = 0, ceiling = 0;
    for (KtNat32 f = 0; f < h.count; ++f) {
      const double yw = std::exp(c.bmin + f * db);
      // Estimates the bin's display luminance from the mean of its two cumulative entries. On a
      // display of 1 to 100, a mean share of 0.5 gives 10.
      const double yd = ydmin * std::exp(rd * (h.cumulative[f] + h.cumulative[f + 1]) / 2);
      ceiling = to_count(s * human_TCS(yd) * yw / (human_TCS(yw) * yd)) + 1u;
      if (h.bins[f] > ceiling) trimmed += h.bins[f] - ceiling, h.bins[f] = ceiling;
    }
    total -= trimmed;
    if (total < tolerance) return Outcome::log_average;
    if (ceiling == 1) return Outcome::log_average;
    if (trimmed <= tolerance) return Outcome::curve;
  }
}

// Frees the working arrays on every path.
struct Work {
  KtNat32 *bins = nullptr;
  double *cumulative = nullptr;
  KtFloat *row = nullptr;
  ~Work() {
    KiDeallocate(bins);
    KiDeallocate(cumulative);
    KiDeallocate(row);
  }
};

}  // namespace

// Threshold of visible difference at adaptation luminance l, fitted piecewise in base-10
// logarithms. For l = 100, x is 2, y is 0.745 and the result is about 5.56. From x = 1.9 upwards
// the threshold is a fixed fraction of l.
double human_TCS(double l) {
  // Below this limit, whose base-10 logarithm is about -3.94, the result is the constant 10^-2.86.
  // It keeps zero away from the logarithm and a negative base away from the first power.
  if (l < 1.1482e-4) return 0.0013803842646028849;
  const double x = std::log10(l);
  double y;
  if (x < -1.44) y = std::pow(0.405 * x + 1.6, 2.18) - 2.86;
  else if (x < -0.0184) y = x - 0.395;
  else if (x < 1.9) y = std::pow(0.249 * x + 0.65, 2.7) - 0.72;
  else y = x - 1.255;
  return std::pow(10.0, y);
}

// Reads the picture twice, first for its luminance range and then for the histogram, and then lets
// the method choose how the segments are built. Several returns of 0 leave the caller's segments
// as they were: no segment array, fewer than two intervals, no usable sub-image or no lit pixel. A
// status of 0 therefore does not prove that a curve was written.
KtStatus tone_linear_ceiling(_KtScreenBuffer *sb, const KtShaderData *d) {
  auto *segments = static_cast<_KtToneCurveSegment *>(d->args[kSegments].value.ptr);
  const KtNat32 n = d->args[kCount].value.nat32;
  // A single interval is refused too, because widening the range below divides by n - 1.
  if (!segments || n <= 1) return 0;
  double bias = d->args[kBias].value.flt;
  // At 0 or 1 the exponent taken from the bias would be infinite or zero, and the curve would
  // collapse to a step.
  bias = bias < 0.01 ? 0.01 : (bias > 0.99 ? 0.99 : bias);
  Work w;
  w.bins = static_cast<KtNat32 *>(KiAllocate(n * sizeof(KtNat32)));
  w.cumulative = static_cast<double *>(KiAllocate((n + 1) * sizeof(double)));
  if (!w.bins || !w.cumulative) return kAllocation;
  KtNat32 sub[4] = {0, 0, 0, 0};
  // The order matters: the bounds must be known to be valid before the row size is computed from
  // their unsigned difference.
  if (!sb || KiScreenBufferGetSubImage(sb, sub) != 0 || sub[3] < sub[2] || sub[1] < sub[0]) return 0;
  w.row = static_cast<KtFloat *>(KiAllocate(3 * (sub[1] - sub[0] + 1) * sizeof(KtFloat)));
  if (!w.row) return kAllocation;

  // The range of the lit pixels; a read failure keeps what was found so far.
  double hi = 0, lo = 1e20;
  for_each_luminance(
      sb, sub, w.row,
      [&](double yw) {
        if (yw >= kBlack) hi = std::max(hi, yw), lo = std::min(lo, yw);
      },
      [](KtStatus) { return false; });
  // Without a lit pixel hi is still 0 and lo still 1e20, which are no range to take logarithms of.
  if (!(hi > kBlack)) return 0;
  const double wmax = d->args[kMaxWorld].value.flt, wmin = d->args[kMinWorld].value.flt;
  // A positive argument replaces the measured limit; zero or a negative value keeps the
  // measurement.
  if (wmax > 0) hi = std::max(wmax, kBlack);
  if (wmin > 0) lo = std::max(wmin, kBlack);
  // A given limit can lie beyond the measured one on the other side, for example a minimum above
  // the brightest pixel.
  if (lo > hi) std::swap(lo, hi);
  // Puts the upper end a little above the brightest value: with n = 100 and hi = 200 it is 202.
  // The range thus has some width even when lo equals hi.
  const double top = hi * (n + 1.0) / n;
  // Lowers the bottom by exactly one bin of the widened range, so the former minimum falls on the
  // lower edge of bin 1. A minimum already at kBlack stays there.
  if (lo > kBlack) lo = std::exp(std::log(top) - (std::log(top) - std::log(lo)) * n / (n - 1.0));
  Curve c{};
  c.n = n;
  c.bias = bias;
  c.bmin = std::log(lo);
  c.bmax = std::log(top);
  const double rw = c.bmax - c.bmin;
  const double d1 = std::max(static_cast<double>(d->args[kMinDisplay].value.flt), kBlack);
  const double d2 = std::max(static_cast<double>(d->args[kMaxDisplay].value.flt), kBlack);
  // The two display limits may come in either order; sorting them keeps rd from being negative.
  const double ydmin = std::min(d1, d2), ydmax = std::max(d1, d2);
  c.log_display_min = std::log(ydmin);
  c.log_display_max = std::log(ydmax);
  const double rd = c.log_display_max - c.log_display_min;
  c.h = _KtToneHistogram{w.cumulative, bias, c.bmin, c.bmax, c.log_display_min, c.log_display_max, w.bins, n};
  // Bins per unit of log luminance, with a lower bound on the width it divides by.
  const double per_unit = c.bmax > c.bmin + 1e-7 ? n / rw : n / 1e-6;

  std::memset(w.bins, 0, n * sizeof(KtNat32));
  for_each_luminance(
      sb, sub, w.row,
      [&](double yw) {
        // Here lo is the widened minimum. A given minimum can exceed the darkest pixels, which are
        // then left out of the histogram.
        if (yw < kBlack || yw <= lo) return;
        KtNat32 i = to_count(std::floor((std::log(yw) - c.bmin) * per_unit));
        // Pixels above a given maximum are counted in the last bin instead of being dropped.
        if (i > n - 1) i = n - 1;
        ++w.bins[i];
      },
      [](KtStatus) { return true; });

  const KtEnum method = d->args[kMethod].value.nat32;
  // Refused before anything is written to the segments.
  if (method > 2) return kUnknownMethod;
  // Without a counted pixel the distribution has no meaning: a curve built from it
  // alone leaves the segments as they were.
  const bool counted = histogram_total(c.h) > 0;
  Outcome outcome = Outcome::curve;
  if (method == 0) {
    if (!counted) return 0;
    compute_cfd(c.h);
  } else if (rw > rd) {
    // Method 1 needs no such test, because linear_ceiling answers an empty histogram with
    // log_average.
    if (method == 2 && !counted) return 0;
    outcome = method == 1 ? linear_ceiling(c, rd) : visibility_ceiling(c, rd, ydmin);
  } else {
    // The display range is at least as wide as the world range, so there is no contrast to
    // compress and both ceiling methods give way to the log-average mapping.
    ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_POSTPROCESS_WORLD_RANGE, kModule);
    outcome = Outcome::log_average;
  }
  if (outcome == Outcome::log_average) return build_log_average(c, sb, w.row, segments);
  build_from_distribution(c, segments);
  return 0;
}

}  // namespace sp

namespace {

using namespace ki::shframe;
using sp::kModule;

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kVersion65 = 0x06050300u;
constexpr KtInt32 kInPlace = 0x13;
using ParamHook = KtStatus (*)(KtShader *shader, const char *name, _data *value);

bool named(const char *name, const char *accepted) { return name && std::strcmp(name, accepted) == 0; }

namespace linear_ceiling {
// Lets a caller read the curve under general names. The two coefficients reported are the slope
// and intercept of a segment, so the count is fixed and ks_param_set does not accept it.
KtStatus ks_param_get(KtShader *shader, const char *name, _data *value) {
  if (named(name, "polynomial function")) return KiShaderGetArg(shader, "linear approximation", value);
  if (named(name, "coeff count")) {
    if (value) *value = ki::data_nat32(2);
    return 0;
  }
  return KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;
}

KtStatus ks_param_set(KtShader *shader, const char *name, _data *value) {
  if (named(name, "polynomial function")) return KiShaderSetArg(shader, "linear approximation", value);
  if (named(name, "interval count")) return KiShaderSetArg(shader, "interval count", value);
  return KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;
}
}  // namespace linear_ceiling

KtStatus ki_shader_function_tone_linear_ceiling_postprocess(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  // Null globals are passed on as a null buffer, for which the function returns 0 once its other
  // checks have passed.
  const KtStatus s = sp::tone_linear_ceiling(g ? static_cast<_KtScreenBuffer *>(g->Bi) : nullptr,
                                             static_cast<KtShaderData *>(data));
  ks_sp_set_exec_status(s);
  return s;
}

// Both checks run, so a missing curve and a zero interval count are reported together. An interval
// count of 1 is accepted here, although no curve is built for it.
KtStatus ki_uniforms_function_tone_linear_ceiling_postprocess(void *data) {
  const KtShaderData *d = static_cast<KtShaderData *>(data);
  KtStatus s = 0;
  if (!d->args[sp::kSegments].value.ptr) s |= ki::diagnostic(sp::kBad, KI_DIAG_POSTPROCESS_NO_CURVE, kModule);
  if (d->args[sp::kCount].value.nat32 == 0) s |= ki::diagnostic(sp::kBad, KI_DIAG_POSTPROCESS_NO_INTERVALS, kModule);
  ks_sp_set_exec_status(s);
  return s;
}

KtStatus ki_load_function_tone_linear_ceiling_postprocess(void *data) {
  KtShaderData *d = static_cast<KtShaderData *>(data);
  // The cast to ParamHook makes the compiler check the hook's signature before the pointer loses
  // its type.
  d->args[sp::kHookGet] = ki::data_ptr(reinterpret_cast<void *>(static_cast<ParamHook>(linear_ceiling::ks_param_get)));
  d->args[sp::kHookSet] = ki::data_ptr(reinterpret_cast<void *>(static_cast<ParamHook>(linear_ceiling::ks_param_set)));
  return 0;
}
// The load function stored only addresses of static functions, so there is nothing to release.
KtStatus ki_unload_function_tone_linear_ceiling_postprocess(void *) { return 0; }

constexpr KtNat32 kMethods[] = {0, 1, 2};

// The first ten entries are the current parameters, in the order of the argument indices above.
// The rest are earlier definitions of the same names, with their own versions, types and defaults;
// the bias default, for instance, was 0.75 and is now 0.5.
const Param kTlcParams[] = {
    {.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = KI_PARAM_MAX_WORLD_LUM_ID},
    {.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = KI_PARAM_MIN_WORLD_LUM_ID},
    {.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = KI_PARAM_MAX_DISPLAY_LUM_ID},
    {.source = Source::standard, .def = num(3.0), .version = kVersion65, .uid = KI_PARAM_MIN_DISPLAY_LUM_ID,
     .own_uid = 52},
    {.name = "linear approximation", .type = KI_TYPE_POINTER, .flags = kOwn, .version = KI_VERSION_RAVD56, .uid = 53},
    {.name = "interval count", .type = KI_TYPE_NAT32, .flags = kOwn, .def = num(100), .version = kVersion65,
     .uid = 54, .range = at_least(1), .hint = between(16, 256)},
    {.name = "method", .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(1), .version = kVersion65, .uid = 55,
     .choices = kMethods},
    {.name = "bias", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(0.5), .version = kVersion65, .uid = 56,
     .range = between(0.01, 0.99)},
    {.name = "tone parameter get", .type = KI_TYPE_POINTER, .flags = kPredefined, .version = KI_VERSION_RAVD56,
     .uid = 7},
    {.name = "tone parameter set", .type = KI_TYPE_POINTER, .flags = kPredefined, .version = KI_VERSION_RAVD56,
     .uid = 8},
    {.name = "method", .type = KI_TYPE_INT32, .flags = kOwn, .def = num(1), .version = KI_VERSION_RAVD60, .uid = 57,
     .range = between(0, 1)},
    {.name = "bias", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(0.75), .version = KI_VERSION_RAVD60, .uid = 58,
     .range = between(0.01, 0.99)},
    {.name = "interval count", .type = KI_TYPE_INT32, .flags = kOwn, .def = num(0), .version = KI_VERSION_RAVD60,
     .uid = 59, .range = at_least(0), .hint = between(16, 512)},
    {.name = "min display luminance", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(1.0),
     .version = KI_VERSION_RAVD60, .uid = 60, .range = at_least(0), .hint = between(0, 100)},
    {.name = "max world luminance", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(-1.0),
     .version = KI_VERSION_RAVD56, .uid = 61},
    {.name = "min world luminance", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(-1.0),
     .version = KI_VERSION_RAVD56, .uid = 62},
    {.name = "max display luminance", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(100.0),
     .version = KI_VERSION_RAVD56, .uid = 63},
    {.name = "min display luminance", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(1.0),
     .version = KI_VERSION_RAVD56, .uid = 64},
    {.name = "interval count", .type = KI_TYPE_INT32, .flags = kOwn, .def = num(0), .version = KI_VERSION_RAVD56,
     .uid = 65},
    {.name = "method", .type = KI_TYPE_INT32, .flags = kOwn, .def = num(1), .version = KI_VERSION_RAVD56, .uid = 66},
    {.name = "bias", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(0.75), .version = KI_VERSION_RAVD56, .uid = 67},
};
// Each row holds the index of a current parameter in kTlcParams, then those of its earlier
// definitions from newer to older. {3, 13, 17} covers the three forms of the minimum display
// luminance. Inserting an entry into the table shifts these indices.
const History kTlcHistories[] = {{0, 14}, {1, 15}, {2, 16}, {3, 13, 17}, {5, 12, 18}, {6, 10, 19}, {7, 11, 20}};
constexpr const char *kBiGlobal[] = {"Bi"};
constexpr KtNat32 kTlcCapabilities[] = {15, 241};

}  // namespace

KtStatus kss_tone_linear_ceiling_postpro(void) {
  // Preview and full rendering share one function, so the curve is measured the same way in both.
  return register_shader({.name = "tone linear ceiling", .class_id = KI_SHADER_CLASS_POSTPROCESS,
                          .version = KI_VERSION_RAVD56, .params = kTlcParams, .histories = kTlcHistories,
                          .globals = kBiGlobal, .flags = {0, 0, 4, kInPlace, 0, 0, 0, 0, 0}, .mode = kInPlace,
                          .roles = {.preview = ki_shader_function_tone_linear_ceiling_postprocess,
                                    .full = ki_shader_function_tone_linear_ceiling_postprocess,
                                    .uniforms = ki_uniforms_function_tone_linear_ceiling_postprocess,
                                    .load = ki_load_function_tone_linear_ceiling_postprocess,
                                    .unload = ki_unload_function_tone_linear_ceiling_postprocess},
                          .capabilities = kTlcCapabilities});
}
