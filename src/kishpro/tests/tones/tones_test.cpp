// The "brighten up" and "polynomial approximation" tones: their curves, the
// chromaticity they keep, the rewritten luminance range, the interval table with its
// bounds and clamps, the inverse, and colours they leave alone (black, no table, not
// a number).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "tones/po_tones.h"

namespace {

struct Library : kitest::KernelUp {
  Library() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

double luminance(const KtColour &c) { return 0.263 * c.r + 0.655 * c.g + 0.082 * c.b; }
double chroma_x(const KtColour &c) {
  const double X = 0.478 * c.r + 0.299 * c.g + 0.175 * c.b;
  return X / (X + luminance(c) + 0.02 * c.r + 0.16 * c.g + 0.908 * c.b);
}
// A grey of luminance y (the matrix's rows sum to 1 for Y).
KtColour grey(double y) { return KtColour{static_cast<KtFloat>(y), static_cast<KtFloat>(y), static_cast<KtFloat>(y)}; }

class Tone : public ::testing::Test {
 protected:
  void make(const char *name) {
    ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    tone = KiShaderCreate(KI_SHADER_CLASS_TONE, name);
    ASSERT_NE(tone, nullptr);
  }
  void TearDown() override {
    if (tone) KiShaderDestroy(tone);
  }
  void set(const char *name, _data v) { ASSERT_EQ(KiShaderSetArg(tone, name, &v), 0u) << name; }
  KtColour shade(KtColour c) {
    EXPECT_EQ(KiShaderReset(tone), 0u);
    g->Co = c;
    EXPECT_EQ(KiShaderExecute(tone), 0u);
    return g->Co;
  }
  KtColour inverse(KtColour c) {
    g->Co = c;
    EXPECT_EQ(KiShaderInverse(tone), 0u);
    return g->Co;
  }
  KtShaderData *data() { return static_cast<KtShaderData *>(tone->data); }

  Library lib;
  KtShaderGlobals *g = nullptr;
  KtShader *tone = nullptr;
};

// At rest the curve maps every luminance up to 1 to itself, and the colour stays as it
// was, bit for bit: its way through XYZ and back (matrices that are inverses to three
// digits only) would move it, by a level of the picture, and a saturated colour
// would leave the RGB range on the way and be clipped. So does the inverse.
TEST_F(Tone, BrightenUpAtHalfAndHalfKeepsColoursUpToLuminanceOne) {
  make("brighten up");
  set("brightness", ki::data_float(0.5f));
  set("shift", ki::data_float(0.5f));
  std::vector<KtColour> colours;
  for (double y : {0.05, 0.3, 0.7, 0.95})  // luminances 1.028 y
    colours.push_back({static_cast<KtFloat>(y * 1.2), static_cast<KtFloat>(y), static_cast<KtFloat>(y * 0.7)});
  colours.push_back({0.0f, 0.2158605f, 1.0f});       // host colour (0, 128, 255)
  colours.push_back({0.9473f, 0.2158605f, 1.5e-4f});  // (249, 128, 6)
  colours.push_back({1.1e-6f, 1.0f, 1.8e-5f});        // (1, 255, 3)
  for (const KtColour &in : colours) {
    const KtColour out = shade(in), back = inverse(in);
    EXPECT_EQ(out.r, in.r) << in.r << " " << in.g << " " << in.b;
    EXPECT_EQ(out.g, in.g) << in.r << " " << in.g << " " << in.b;
    EXPECT_EQ(out.b, in.b) << in.r << " " << in.g << " " << in.b;
    EXPECT_EQ(back.r, in.r) << in.r << " " << in.g << " " << in.b;
    EXPECT_EQ(back.g, in.g) << in.r << " " << in.g << " " << in.b;
    EXPECT_EQ(back.b, in.b) << in.r << " " << in.g << " " << in.b;
  }
  // Beyond luminance 1 the curve maps to 1, through XYZ, keeping the chromaticity.
  const KtColour bright{1.5f, 1.2f, 0.9f};
  EXPECT_NEAR(luminance(shade(bright)), 1.0, 5e-4);
}

TEST_F(Tone, BrightenUpDefaultsFollowTheirCurveAndKeepChromaticity) {
  make("brighten up");
  shade(grey(0.5));
  EXPECT_NEAR(data()->uniforms[0].value.flt, 0.415037, 1e-6);
  EXPECT_NEAR(data()->uniforms[1].value.flt, 2.321928, 1e-6);
  const double a = 0.41503749927884376, b = 2.321928094887362;
  EXPECT_NEAR(luminance(shade(grey(0.5))), 1 - std::pow(1 - std::pow(0.5, a), b), 3e-4);
  EXPECT_NEAR(luminance(shade(grey(0.5))), 0.96, 5e-3);
  // At the minimum black; above the maximum luminance 1 with the colour's chromaticity.
  const KtColour at_min = shade(grey(0.0));
  EXPECT_EQ(at_min.r + at_min.g + at_min.b, 0.0f);
  const KtColour warm{2.0f, 1.5f, 1.0f};
  const KtColour above = shade(warm);
  EXPECT_NEAR(luminance(above), 1.0, 5e-4);
  EXPECT_NEAR(chroma_x(above), chroma_x(warm), 1e-4);
}

TEST_F(Tone, BrightenUpBelowTheMinimumIsBlackAndAnEmptyRangeIsRewritten) {
  make("brighten up");
  set("min world luminance", ki::data_float(0.4f));
  set("max world luminance", ki::data_float(0.4f));
  const KtColour out = shade(grey(0.2));
  EXPECT_FLOAT_EQ(data()->args[3].value.flt, 0.0f);
  EXPECT_FLOAT_EQ(data()->args[2].value.flt, 1.0f);
  EXPECT_FLOAT_EQ(data()->uniforms[4].value.flt, 1.0f);
  EXPECT_GT(luminance(out), 0.2);  // shaded over the rewritten range 0..1
  set("min world luminance", ki::data_float(0.4f));
  const KtColour below = shade(grey(0.2));
  EXPECT_EQ(below.r + below.g + below.b, 0.0f);
}

TEST_F(Tone, BrightenUpInverseUndoesTheCurve) {
  make("brighten up");
  const KtColour in{0.3f, 0.25f, 0.2f};
  const KtColour back = inverse(shade(in));
  EXPECT_NEAR(back.r, in.r, 1e-3);
  EXPECT_NEAR(back.g, in.g, 1e-3);
  EXPECT_NEAR(back.b, in.b, 1e-3);
}

TEST_F(Tone, BrightenUpShiftAtItsEndsBehavesAsTheClampedValues) {
  make("brighten up");
  set("shift", ki::data_float(0.0f));
  shade(grey(0.5));
  EXPECT_NEAR(data()->uniforms[0].value.flt, -std::log2(0.9999), 1e-9);
  set("shift", ki::data_float(1.0f));
  shade(grey(0.5));
  EXPECT_NEAR(data()->uniforms[0].value.flt, -std::log2(1 - 0.9999), 1e-4);
}

// A table of straight pieces, owned by the instance from here on (the unload frees it).
void give_table(KtShader *tone, const std::vector<double> &rows, KtNat32 n, KtNat32 c, bool logarithm) {
  auto *t = static_cast<double *>(KiAllocate(sizeof(double) * rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) t[i] = rows[i];
  const _data table = ki::data_ptr(t), count = ki::data_nat32(n), coefficients = ki::data_nat32(c),
              log = ki::data_bool(logarithm ? 1 : 0);
  ASSERT_EQ(KiShaderSetArg(tone, "polynomial function", &table), 0u);
  ASSERT_EQ(KiShaderSetArg(tone, "interval count", &count), 0u);
  ASSERT_EQ(KiShaderSetArg(tone, "coefficient count", &coefficients), 0u);
  ASSERT_EQ(KiShaderSetArg(tone, "logarithm", &log), 0u);
}

TEST_F(Tone, PolynomialWithoutATableOrWithBlackLeavesColoursUnchanged) {
  make("polynomial approximation");
  const KtColour in{0.3f, 0.2f, 0.1f};
  const KtColour out = shade(in);  // the default: 100 intervals, no table
  EXPECT_EQ(out.r, in.r);
  give_table(tone, {0, 1, 0, 10, 1, 0}, 2, 2, false);
  data()->args[0].value.nat32 = 0;  // the range refuses 0 through a set; the instance may still hold it
  EXPECT_EQ(shade(in).g, in.g);
  data()->args[0].value.nat32 = 2;
  const KtColour black = shade(KtColour{0, 0, 0});
  EXPECT_EQ(black.r + black.g + black.b, 0.0f);
}

TEST_F(Tone, PolynomialOutsideTheBoundsUsesTheEndRowsClamped) {
  make("polynomial approximation");
  // Two rows over world luminance in cd/m^2 (no logarithm): y = 2u + 10 from 10, y = u + 20 from 20;
  // the domain ends at 30: f(x0) = 30, f(x_end) = 50.
  give_table(tone, {10, 2, 10, 20, 1, 20}, 2, 2, false);
  auto display = [&](double world) { return luminance(shade(grey(world / 56.97746962689853))); };
  EXPECT_NEAR(display(15), (2 * 15 + 10) * 0.01, 2e-4);
  EXPECT_NEAR(display(25), (25 + 20) * 0.01, 2e-4);
  EXPECT_NEAR(display(2), 30 * 0.01, 2e-4);   // row 0 gives 14, clamped up to f(x0)
  EXPECT_NEAR(display(80), 50 * 0.01, 2e-4);  // row 1 gives 100, clamped down to f(x_end)
  EXPECT_DOUBLE_EQ(data()->uniforms[4].value.dbl, 50.0);
}

TEST_F(Tone, PolynomialInverseMapsTheDisplayEndsToTheDomainEnds) {
  make("polynomial approximation");
  give_table(tone, {10, 2, 10, 20, 1, 20}, 2, 2, false);
  shade(grey(0.3));
  // Display luminance 1 goes back to x_end, a dark display luminance near x_0.
  EXPECT_NEAR(luminance(inverse(grey(1.0))), 30 / 56.97746962689853, 5e-4);
  EXPECT_NEAR(luminance(inverse(grey(0.001))), (10 + 0.001 * 40 / 2) / 56.97746962689853, 5e-4);
}

TEST_F(Tone, PolynomialWithThreeCoefficientsShadesButHasNoInverse) {
  make("polynomial approximation");
  // u^2 / 100 from 0 and from 10, no logarithm.
  give_table(tone, {0, 0.01, 0, 0, 10, 0.01, 0, 0}, 2, 3, false);
  EXPECT_NEAR(luminance(shade(grey(5 / 56.97746962689853))), 0.25 * 0.01, 1e-5);
  EXPECT_EQ(data()->uniforms[5].value.ptr, nullptr);
  const KtColour in{0.3f, 0.2f, 0.1f};
  EXPECT_EQ(inverse(in).r, in.r);
}

TEST_F(Tone, PolynomialLeavesAColourThatIsNotANumberAlone) {
  make("polynomial approximation");
  give_table(tone, {1, 0.5, 0, 2, 0.5, 0, 3, 0.5, 0}, 3, 2, true);
  const KtFloat nan = std::numeric_limits<KtFloat>::quiet_NaN();
  const KtColour out = shade(KtColour{nan, 0.5f, 0.5f});
  EXPECT_TRUE(std::isnan(out.r));
  EXPECT_EQ(out.g, 0.5f);
  EXPECT_TRUE(std::isnan(inverse(KtColour{nan, 0.5f, 0.5f}).r));
}

TEST(ToneIntervalSearch, EndsOnEveryValueWithinItsSteps) {
  std::vector<double> t;
  for (int i = 0; i < 100; ++i) t.insert(t.end(), {static_cast<double>(i), 0, 0});
  for (double u : {0.0, 0.5, 41.2, 98.99, 99.0, 150.0}) {
    const KtNat32 row = po::tone_interval_search(100, 3, t.data(), u);
    if (u < 99) EXPECT_EQ(row, static_cast<KtNat32>(u)) << u;
    else EXPECT_EQ(row, 99u) << u;
  }
  EXPECT_EQ(po::tone_interval_search(100, 3, t.data(), std::nan("")), 0u);
  EXPECT_EQ(po::tone_interval_search(1, 3, t.data(), 0.5), 0u);
  EXPECT_EQ(po::tone_interval_search(0, 3, t.data(), 0.5), 0u);
}

TEST(ToneRowValue, EachCoefficientCountHasItsRule) {
  const double one[] = {0, 7}, two[] = {0, 2, 3}, flat[] = {0, 1e20, 0}, companion[] = {42, 0, 0},
               cubic[] = {0, 1, 0, 0, 2};
  EXPECT_EQ(po::tone_row_value(0, 0, one, 5, nullptr), 5);
  EXPECT_EQ(po::tone_row_value(0, 1, one, 5, nullptr), 7);
  EXPECT_EQ(po::tone_row_value(0, 2, two, 5, nullptr), 13);
  EXPECT_EQ(po::tone_row_value(0, 2, flat, 5, companion), 42);
  EXPECT_EQ(po::tone_row_value(0, 4, cubic, 2, nullptr), 10);
}

// An automatic set-up whose post-process cannot be made fails, with the database's
// diagnostic for a set-up of no shader, and measures nothing.
TEST_F(Tone, AnAutoSetupWithoutItsPostProcessFails) {
  for (const char *name : {"brighten up", "polynomial approximation"}) {
    SCOPED_TRACE(name);
    make(name);
    set("auto setup shader name", ki::data_string("no such measure"));
    const std::vector<_data> before(data()->args, data()->args + 4);
    kitest::DiagnosticCapture capture;
    EXPECT_EQ(KiShaderAutoSetup(tone, nullptr), 0u) << "the database answers 0 for a set-up entry";
    EXPECT_TRUE(capture.has(KI_DIAG_AUTO_SETUP_NULL));
    _data entry = ki::data_none();
    ASSERT_EQ(KiShaderGetEntry(tone, KI_SHADER_ENTRY_AUTOSETUP, &entry), 0u);
    EXPECT_TRUE(KI_FAILED(reinterpret_cast<KtShaderDataMethod>(entry.value.func)(tone->data)));
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(std::memcmp(&data()->args[i].value, &before[i].value, sizeof before[i].value), 0) << i;
    KiShaderDestroy(tone);
    tone = nullptr;
  }
}

}  // namespace
