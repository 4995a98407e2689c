// "tone linear ceiling": the tone curve it writes into the caller's segments by
// method, the cases where it writes nothing, its uniforms' diagnostics and its hooks.

#include <algorithm>
#include <cmath>
#include <vector>

#include "ki_shpost.hpp"
#include "pp_test.h"
#include "sp_internal.h"

namespace pptest {
namespace {

using Hook = KtStatus (*)(KtShader *, const char *, _data *);
// Dividing a world luminance by this gives the grey that has it. The factor is about 56.98, so a
// grey of 0.0175 has a world luminance of about 1.
constexpr double kWorldPerGrey = 179.0 / 3.141592653589793;  // world luminance of grey 1
// Fills the segments before a run. 7.25 is exact in binary, so a segment nobody wrote compares
// equal to it without a tolerance.
constexpr double kSentinel = 7.25;

// The post-process has no result of its own to look at: it writes into an array that the caller
// passes as an argument. The usual order is curve(), then method(), then run() or a direct call of
// tone_linear_ceiling(), and then a look at segments.
class LinearCeiling : public PostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
    // Keeps the screen buffers of these tests from being sent to the display.
    _data on = ki::data_bool(1);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &on), 0u);
    shader = make(KI_SHADER_CLASS_POSTPROCESS, "tone linear ceiling");
    ASSERT_NE(shader, nullptr);
  }
  // Gives the shader a fresh array for n intervals, or none. One segment more than n is allocated,
  // so that a write past the n-th shows as a lost sentinel. Call it again before another run:
  // assign() may move the array, and the shader holds its bare address.
  void curve(KtNat32 n, bool with_array = true) {
    segments.assign(n + 1, _KtToneCurveSegment{kSentinel, kSentinel, kSentinel});
    const _data p = ki::data_ptr(with_array ? segments.data() : nullptr);
    ASSERT_EQ(KiShaderSetArg(shader, "linear approximation", &p), 0u);
    // Written straight into the argument: the range refuses a count 0 through the calls.
    static_cast<KtShaderData *>(shader->data)->args[5].value.nat32 = n;
  }
  void set(const char *name, _data v) { ASSERT_EQ(KiShaderSetArg(shader, name, &v), 0u) << name; }
  void method(KtNat32 m) {
    _data v = ki::data_nat32(m);
    // The argument is an enumeration, and data_nat32() makes a plain number, so the type is
    // corrected before it is set.
    v.type = KI_TYPE_ENUM;
    set("method", v);
  }
  KtStatus run() {
    EXPECT_EQ(KiPostprocessListSet(list({shader})), 0u);
    const KtStatus s = KiExecute(KI_PROCESS_POSTPROCESS_FULL);
    // The list is taken away again after the run and the status is kept from before that, so
    // clearing the list cannot hide a failure.
    KiPostprocessListSet(nullptr);
    return s;
  }
  // Looks at the extra segment past the n-th as well, since the vector holds n + 1.
  bool untouched() const {
    for (const auto &s : segments)
      if (s.start != kSentinel || s.slope != kSentinel || s.intercept != kSentinel) return false;
    return true;
  }
  static bool finite(const _KtToneCurveSegment &s) {
    return std::isfinite(s.start) && std::isfinite(s.slope) && std::isfinite(s.intercept);
  }
  KtShader *shader = nullptr;
  std::vector<_KtToneCurveSegment> segments;
};

TEST_F(LinearCeiling, NoArrayOrTooFewIntervalsWriteNothing) {
  current(4, 4, [](KtNat32 x, KtNat32) { return KtColour{0.01f * (x + 1), 0.01f, 0.01f}; });
  struct Case {
    KtNat32 n;
    bool array;
    std::vector<KtNat32> diagnostics;
  };
  // A count of 0 and a missing array are errors with a diagnostic of their own. A count of 1 is
  // too few to make a curve but is passed over in silence, so it expects neither diagnostic nor
  // failure.
  for (const Case &c : {Case{0, true, {KI_DIAG_POSTPROCESS_NO_INTERVALS}}, Case{1, true, {}},
                        Case{8, false, {KI_DIAG_POSTPROCESS_NO_CURVE}}}) {
    SCOPED_TRACE(c.n);
    curve(c.n, c.array);
    kitest::DiagnosticCapture capture;
    // The uniforms entry alone reports the missing pieces.
    KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_UNIFORMS, nullptr);
    // Both diagnostics are looked for in every case, so one that is raised wrongly fails as well
    // as one that is missing.
    for (KtNat32 n : {KI_DIAG_POSTPROCESS_NO_CURVE, KI_DIAG_POSTPROCESS_NO_INTERVALS})
      EXPECT_EQ(capture.has(n), std::find(c.diagnostics.begin(), c.diagnostics.end(), n) != c.diagnostics.end());
    ASSERT_EQ(ks_sp_get_exec_status() & KI_STATUS_FAIL, c.diagnostics.empty() ? 0u : KI_STATUS_FAIL);
    EXPECT_TRUE(untouched());
  }
  // The shader entry itself writes nothing and answers 0 for one interval.
  curve(1);
  EXPECT_EQ(sp::tone_linear_ceiling(KiScreenBufferGet(), static_cast<KtShaderData *>(shader->data)), 0u);
  EXPECT_TRUE(untouched());
}

TEST_F(LinearCeiling, AnImageNoBrighterThanTheBlackThresholdWritesNothing) {
  // This grey is about 2.3e-5 in world luminance, 4e-7 * 56.98. An image this dark is not an
  // error: the call answers 0 for all three methods and writes no curve.
  current(4, 4, [](KtNat32, KtNat32) { return KtColour{4e-7f, 4e-7f, 4e-7f}; });
  curve(16);
  for (KtNat32 m : {0u, 1u, 2u}) {
    method(m);
    EXPECT_EQ(sp::tone_linear_ceiling(KiScreenBufferGet(), static_cast<KtShaderData *>(shader->data)), 0u);
    EXPECT_TRUE(untouched()) << "method " << m;
  }
}

TEST_F(LinearCeiling, AnEmptyHistogramLeavesTheSegments) {
  // Every pixel at world luminance 1, the world range given as 5 to 10: no pixel
  // falls into the histogram, whose distribution then means nothing. Where the world
  // range is not above the display range, the log-average fallback takes over as
  // ever and finds no pixel in that range either.
  current(4, 4, [](KtNat32, KtNat32) { return KtColour{0.0175f, 0.0175f, 0.0175f}; });
  curve(16);
  set("min world luminance", ki::data_float(5.0f));
  set("max world luminance", ki::data_float(10.0f));
  set("max display luminance", ki::data_float(1.0f));
  // The status from the log-average fallback when no pixel lies in the given range and there is
  // nothing to average.
  constexpr KtStatus kNoPixel = 0x40000022;
  struct Case {
    KtFloat display_min;  // 0.01: a display range wider than the world's; 0.5: narrower
    KtNat32 method;
    KtStatus status;
    bool narrow;  // 1444 said
  };
  // The world range spans a factor of 10 / 5 = 2. With a display minimum of 0.01 the display spans
  // 1 / 0.01 = 100, so methods 1 and 2 give up their own curve and fall back. Method 0 makes no
  // such comparison: it neither reports the range nor fails in the same setting.
  for (const Case &c : {Case{0.01f, 0, 0, false}, Case{0.01f, 1, kNoPixel, true}, Case{0.01f, 2, kNoPixel, true},
                        Case{0.5f, 0, 0, false}, Case{0.5f, 2, 0, false}}) {
    SCOPED_TRACE(testing::Message() << "display min " << c.display_min << ", method " << c.method);
    set("min display luminance", ki::data_float(c.display_min));
    method(c.method);
    kitest::DiagnosticCapture capture;
    EXPECT_EQ(sp::tone_linear_ceiling(KiScreenBufferGet(), static_cast<KtShaderData *>(shader->data)), c.status);
    EXPECT_EQ(capture.has(KI_DIAG_POSTPROCESS_WORLD_RANGE), c.narrow);
    EXPECT_TRUE(untouched());
  }
}

TEST_F(LinearCeiling, ANarrowWorldRangeFallsBackToTheLogAverageCurve) {
  // World luminances 1 and 2 (half the pixels each), displays 3 to 100.
  current(4, 4, [](KtNat32 x, KtNat32) {
    // Columns 0 and 1 get luminance 1 and columns 2 and 3 luminance 2, so the mean logarithm is
    // log(2) / 2, about 0.3466.
    const auto v = static_cast<KtFloat>((x < 2 ? 1.0 : 2.0) / kWorldPerGrey);
    return KtColour{v, v, v};
  });
  const KtNat32 n = 4;
  for (KtNat32 m : {1u, 2u}) {
    SCOPED_TRACE(m);
    curve(n);
    method(m);
    kitest::DiagnosticCapture capture;
    EXPECT_EQ(run() & KI_STATUS_FAIL, 0u);
    EXPECT_TRUE(capture.has(KI_DIAG_POSTPROCESS_WORLD_RANGE));
    // The top is set a little above the brightest pixel: 2 * 5 / 4 = 2.5 for four intervals.
    const double top = 2.0 * (n + 1) / n;
    // Works out to about -0.305, and the step below to about 0.305. The second segment thus starts
    // at 0, the logarithm of the darkest luminance 1.
    const double bmin = std::log(top) - std::log(top) * n / (n - 1.0);
    // The middle of the display range in logarithms, about 2.852, less the mean logarithm of the
    // image, 0.347, gives about 2.505. With a slope of 1 the fallback multiplies every luminance
    // by one factor, here about 12.2.
    const double shift = (std::log(3.0) + std::log(100.0)) / 2 - std::log(2.0) / 2;
    const double step = (std::log(top) - bmin) / n;
    for (KtNat32 i = 0; i < n; ++i) {
      EXPECT_NEAR(segments[i].start, bmin + i * step, 1e-5) << i;
      EXPECT_NEAR(segments[i].slope, 1.0, 1e-6) << i;
      EXPECT_NEAR(segments[i].intercept, shift, 1e-5) << i;
    }
    EXPECT_EQ(segments[n].start, kSentinel) << "nothing past the n-th segment";
  }
}

// With all pixels in one bin, the cumulative share is 0 before that bin and 1 after it. The curve
// therefore stays flat at the logarithm of the display minimum 3, climbs to that of the maximum
// 100 within the one segment, and stays flat again.
TEST_F(LinearCeiling, AUniformImageFillsOneBinAndTheCurveRisesWithinIt) {
  current(6, 5, [](KtNat32, KtNat32) { return KtColour{0.2f, 0.2f, 0.2f}; });
  const KtNat32 n = 32;
  curve(n);
  method(0);
  ASSERT_EQ(run() & KI_STATUS_FAIL, 0u);
  int rising = 0;
  double end = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    ASSERT_TRUE(finite(segments[i])) << i;
    if (i) {
      EXPECT_NEAR(segments[i].start - segments[i - 1].start, segments[1].start - segments[0].start, 1e-9);
    }
    if (segments[i].slope > 1e-9) ++rising;
    // The value at the right-hand edge of the segment. It is overwritten on each turn, so after
    // the loop it belongs to the last segment, where the curve must have reached the display
    // maximum.
    end = segments[i].slope * (segments[i].start + (segments[1].start - segments[0].start)) + segments[i].intercept;
  }
  EXPECT_EQ(rising, 1);
  EXPECT_NEAR(segments[0].intercept + segments[0].slope * segments[0].start, std::log(3.0), 1e-9);
  EXPECT_NEAR(end, std::log(100.0), 1e-9);
}

TEST_F(LinearCeiling, AWideRangeIsCompressedMonotonicallyByEveryMethod) {
  // A ramp over four decades of world luminance.
  current(32, 8, [](KtNat32 x, KtNat32 y) {
    // The 256 pixels have exponents from -2 to just under 2, so the greys run from 0.01 to about
    // 96. That is a ratio of some 9600 against about 33 for the display, wide enough that no
    // method falls back.
    const auto v = static_cast<KtFloat>(std::pow(10.0, (x + 32.0 * y) / 64.0 - 2.0));
    return KtColour{v, v, v};
  });
  for (KtNat32 m : {0u, 1u, 2u}) {
    SCOPED_TRACE(m);
    curve(64);
    method(m);
    kitest::DiagnosticCapture capture;
    ASSERT_EQ(run() & KI_STATUS_FAIL, 0u);
    EXPECT_FALSE(capture.has(KI_DIAG_POSTPROCESS_WORLD_RANGE));
    double last = -1e300;
    for (KtNat32 i = 0; i < 64; ++i) {
      ASSERT_TRUE(finite(segments[i])) << i;
      EXPECT_GE(segments[i].slope, -1e-12) << i;
      // The curve's value at the start of the segment. Comparing it with that of the segment
      // before also catches a drop at a joint between two segments that both rise.
      const double y = segments[i].slope * segments[i].start + segments[i].intercept;
      EXPECT_GE(y, last - 1e-9) << i;
      last = y;
      if (m == 1) {
        // The curve maps logarithms to logarithms, where a slope of 1 keeps contrast as it is and
        // a steeper one would increase it.
        EXPECT_LE(segments[i].slope, 1.0 + 1e-6) << "the linear ceiling never exaggerates contrast";
      }
    }
  }
}

TEST_F(LinearCeiling, AnUnknownMethodAnswers256) {
  current(2, 2, [](KtNat32, KtNat32) { return KtColour{0.5f, 0.5f, 0.5f}; });
  curve(8);
  KtShaderData *d = static_cast<KtShaderData *>(shader->data);
  // Index 6 is the method. It is written straight into the argument, as curve() does with the
  // count, so that a value outside the three methods reaches the tone code.
  d->args[6].value.nat32 = 3;
  EXPECT_EQ(sp::tone_linear_ceiling(KiScreenBufferGet(), d), 256u);
  EXPECT_TRUE(untouched());
}

TEST_F(LinearCeiling, TheHooksReadAndSetTheCurveAndItsCount) {
  // The shader publishes its two hooks as pointer arguments. They are fetched as data and turned
  // back into functions here, so the signature in Hook has to match theirs.
  _data get = ki::data_none(), setter = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(shader, "tone parameter get", &get), 0u);
  ASSERT_EQ(KiShaderGetArg(shader, "tone parameter set", &setter), 0u);
  auto get_hook = reinterpret_cast<Hook>(get.value.ptr);
  auto set_hook = reinterpret_cast<Hook>(setter.value.ptr);
  ASSERT_NE(get_hook, nullptr);
  _data v = ki::data_none();
  EXPECT_EQ(get_hook(shader, "coeff count", &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_NAT32);
  // A linear piece has two coefficients, a slope and an intercept.
  EXPECT_EQ(v.value.nat32, 2u);
  _KtToneCurveSegment array[4];
  _data p = ki::data_ptr(array);
  EXPECT_EQ(set_hook(shader, "polynomial function", &p), 0u);
  _data count = ki::data_nat32(4);
  EXPECT_EQ(set_hook(shader, "interval count", &count), 0u);
  EXPECT_EQ(get_hook(shader, "polynomial function", &v), 0u);
  EXPECT_EQ(v.value.ptr, static_cast<void *>(array));
  // The hooks know a fixed set of names and not the shader's whole argument list: "method" is an
  // argument of this shader and is refused all the same.
  EXPECT_EQ(set_hook(shader, "bias", &count), 0x20000102u);
  EXPECT_EQ(get_hook(shader, "method", &v), 0x20000102u);
}

// The function is made of pieces over the base-10 logarithm of the luminance, and the values fall
// into different ones. Below the lowest limit it is constant, 10^-2.86 = 0.00138. At 1.0 the
// logarithm is 0, which leaves 0.65^2.7 - 0.72 as the exponent, for about 0.391. At 1000 it is 3 -
// 1.255, and at 0.1 it is -1 - 0.395.
TEST(HumanThreshold, FollowsItsPiecesAndFloor) {
  EXPECT_DOUBLE_EQ(sp::human_TCS(1e-5), 0.0013803842646028849);
  EXPECT_NEAR(sp::human_TCS(1.0), std::pow(10.0, std::pow(0.65, 2.7) - 0.72), 1e-12);
  EXPECT_NEAR(sp::human_TCS(1000.0), std::pow(10.0, 3.0 - 1.255), 1e-9);
  EXPECT_NEAR(sp::human_TCS(0.1), std::pow(10.0, -1.0 - 0.395), 1e-12);
}

}  // namespace
}  // namespace pptest
