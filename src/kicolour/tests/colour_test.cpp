// The colour utilities: hue conversions cross-checked against Python's colorsys,
// shared-exponent words, keep-the-mean clipping, black-body chromaticities, and the
// module's entry, call-backs, context and native stubs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_fake_vm.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kicolour.h"
#include "kimemman.h"

namespace {

// One row of reference data: a colour, then its HLS and HSV forms in the order the conversions
// store them. The members are filled by position from the included table, so their order must
// match it. A negative hue marks a grey.
struct Case {
  double r, g, b, hls_h, hls_l, hls_s, hsv_h, hsv_s, hsv_v;
};
const Case kColorsys[] = {
#include "colorsys_cases.inc"
};

// The hue gets the wider tolerance because it runs up to 360, where neighbouring floats already
// lie about 3e-5 apart.
constexpr float kHueTolerance = 1e-4f, kTolerance = 2e-6f;

KtColour rgb(const Case &c) { return KtColour{float(c.r), float(c.g), float(c.b)}; }

// A tolerance of 0 demands exact equality, which one of the shared-exponent checks relies on.
void expect_near(const KtColour &got, const KtColour &want, float tolerance, const std::string &what) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

std::string name(const KtColour &c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

/* ---- hue ------------------------------------------------------------------------------------------- */

TEST(ColourHue, ForwardMatchesColorsys) {
  for (const Case &c : kColorsys) {
    const KtColour in = rgb(c);
    KtColour hls{}, hsv{};
    EXPECT_EQ(KiColourRGBFloatToHLS(&in, &hls), 0u) << "HLS never fails, " << name(in);
    EXPECT_NEAR(hls.r, c.hls_h, kHueTolerance) << name(in);
    EXPECT_NEAR(hls.g, c.hls_l, kTolerance) << name(in);
    // Saturation comes from a division of two rounded values, so it is given more room than
    // lightness.
    EXPECT_NEAR(hls.b, c.hls_s, 1e-5) << name(in);

    const KtStatus s = KiColourRGBFloatToHSV(&in, &hsv);
    // The two conversions treat a grey differently: HLS returns 0 for it, while HSV returns
    // KI_COLOUR_ACHROMATIC and still fills in the triple checked below.
    EXPECT_EQ(s, c.hsv_h < 0 ? KI_COLOUR_ACHROMATIC : 0u) << name(in);
    EXPECT_NEAR(hsv.r, c.hsv_h, kHueTolerance) << name(in);
    EXPECT_NEAR(hsv.g, c.hsv_s, 1e-5) << name(in);
    EXPECT_NEAR(hsv.b, c.hsv_v, kTolerance) << name(in);
  }
}

// The reference triples are fed in directly, not the output of the forward conversions, so an
// error that cancels out in a round trip would still show.
TEST(ColourHue, BackFromColorsysFormsGivesTheColour) {
  for (const Case &c : kColorsys) {
    const KtColour want = rgb(c);
    const KtColour hls{float(c.hls_h), float(c.hls_l), float(c.hls_s)};
    const KtColour hsv{float(c.hsv_h), float(c.hsv_s), float(c.hsv_v)};
    KtColour out{};
    EXPECT_EQ(KiColourHLSToRGBFloat(&hls, &out), 0u);
    expect_near(out, want, 1e-5f, "from HLS " + name(want));
    // The row's hue of -1 matters for greys: any other hue with zero saturation would return
    // KI_COLOUR_BAD_HUE.
    EXPECT_EQ(KiColourHSVToRGBFloat(&hsv, &out), 0u) << "a grey comes with hue -1: " << name(want);
    expect_near(out, want, 1e-5f, "from HSV " + name(want));
  }
}

TEST(ColourHue, ConvertsInPlace) {
  KtColour c{0.2f, 0.4f, 0.8f};
  const KtColour original = c;
  // Source and destination are one record, which fails if a conversion writes a component before
  // it has read them all.
  ASSERT_EQ(KiColourRGBFloatToHSV(&c, &c), 0u);
  ASSERT_EQ(KiColourHSVToRGBFloat(&c, &c), 0u);
  expect_near(c, original, 1e-6f, "HSV");
  // Starts from the colour that came back from HSV, so the final comparison covers the rounding of
  // both round trips.
  ASSERT_EQ(KiColourRGBFloatToHLS(&c, &c), 0u);
  ASSERT_EQ(KiColourHLSToRGBFloat(&c, &c), 0u);
  expect_near(c, original, 1e-6f, "HLS");
}

// Fixed inputs with their exact status, mostly at the edges: greys, black, hue 360, hues out of
// range, and a hue given without saturation. Input and output are plain triples, so one table
// serves all four conversions.
TEST(ColourHue, StatedExamples) {
  struct Row {
    const char *what;
    KtStatus (*convert)(const KtColour *, KtColour *);
    KtColour in, out;
    KtStatus status;
  } rows[] = {
      {"red to HLS", KiColourRGBFloatToHLS, {1, 0, 0}, {0, 0.5f, 1}, 0},
      {"red to HSV", KiColourRGBFloatToHSV, {1, 0, 0}, {0, 1, 1}, 0},
      {"grey to HLS", KiColourRGBFloatToHLS, {0.5f, 0.5f, 0.5f}, {-1, 0.5f, 0}, 0},
      {"grey to HSV", KiColourRGBFloatToHSV, {0.5f, 0.5f, 0.5f}, {-1, 0, 0.5f}, KI_COLOUR_ACHROMATIC},
      {"black to HSV", KiColourRGBFloatToHSV, {0, 0, 0}, {-1, 0, 0}, KI_COLOUR_ACHROMATIC},
      {"hue 360", KiColourHSVToRGBFloat, {360, 1, 1}, {1, 0, 0}, 0},
      {"hue 400", KiColourHSVToRGBFloat, {400, 1, 1}, {-1, -1, -1}, KI_COLOUR_BAD_HUE},
      {"hue -30", KiColourHSVToRGBFloat, {-30, 1, 1}, {-1, -1, -1}, KI_COLOUR_BAD_HUE},
      {"a hue without saturation", KiColourHSVToRGBFloat, {120, 0, 0.3f}, {0.3f, 0.3f, 0.3f}, KI_COLOUR_BAD_HUE},
      {"no hue, no saturation", KiColourHSVToRGBFloat, {-1, 0, 0.3f}, {0.3f, 0.3f, 0.3f}, 0},
      {"HLS wraps the hue once, unchecked", KiColourHLSToRGBFloat, {400, 0.5f, 1}, {1, 2 / 3.0f, 0}, 0},
  };
  for (const Row &r : rows) {
    // The 9s lie outside every expected result, so a conversion that returned without writing
    // would be noticed.
    KtColour out{9, 9, 9};
    EXPECT_EQ(r.convert(&r.in, &out), r.status) << r.what;
    // In the HLS row with hue 400, m1 is 0 and m2 is 1. Red sees 520, wrapped to 160, and gets 1;
    // green sees 40 and gets 40 / 60; blue sees 280 and gets 0.
    expect_near(out, r.out, 1e-6f, r.what);
  }
  KtColour out{};
  // Comparisons with this hue are false, so it is refused only because the range check is written
  // in negated form.
  const KtColour nan_hue{std::numeric_limits<float>::quiet_NaN(), 1, 1};
  EXPECT_EQ(KiColourHSVToRGBFloat(&nan_hue, &out), KI_COLOUR_BAD_HUE);
  EXPECT_EQ(KiColourHSVToRGBFloat(nullptr, &out), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiColourRGBFloatToHLS(&out, nullptr), KI_STATUS_BAD_ARG);
}

/* ---- shared exponent --------------------------------------------------------------------------------- */

TEST(ColourRGBE, FloatToWordAndBack) {
  // The word is written out in full, so both the packing and the rounding are pinned. In
  // 0x01204080 the exponent is 1 and the mantissas are 128, 64 and 32, each scaled by 2^-7, which
  // gives 1, 0.5 and 0.25.
  struct Row {
    KtColour in;
    KtNat32 word;
    KtColour back;
  } rows[] = {
      {{1, 0.5f, 0.25f}, 0x01204080u, {1, 0.5f, 0.25f}},
      {{0, 0, 0}, 0x80000000u, {0, 0, 0}},
      {{-1, -0.5f, std::numeric_limits<float>::quiet_NaN()}, 0x80000000u, {0, 0, 0}},
      // The largest component is rounded (0.999 to 128/128), the others in effect
      // truncated (0.499 to 63/128, not 64/128).
      {{0.999f, 0.003f, 0}, 0x01000080u, {1, 0, 0}},
      {{1, 0.499f, 0}, 0x01003F80u, {1, 0.4921875f, 0}},
      {{100, 1, 0}, 0x070002C8u, {100, 1, 0}},
      {{0.5f, 0.5f, 0.5f}, 0x00808080u, {0.5f, 0.5f, 0.5f}},
  };
  for (const Row &r : rows) {
    KtNat32 word = 0;
    ASSERT_EQ(KiColourRGBFloatToRGBEInt32(&r.in, &word), 0u);
    EXPECT_EQ(word, r.word) << std::hex << name(r.in);
    KtColour back{9, 9, 9};
    // Decodes the word just produced; the expected colour differs from the input where 8-bit
    // mantissas cannot hold it, as with 0.499, which returns as 63 / 128.
    ASSERT_EQ(KiColourRGBEInt32ToRGBFloat(word, &back), 0u);
    expect_near(back, r.back, 1e-6f, name(r.in));
  }
  // Extremes stay within what the signed exponent byte holds.
  KtNat32 word = 0;
  const KtColour huge{std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(), 0};
  ASSERT_EQ(KiColourRGBFloatToRGBEInt32(&huge, &word), 0u);
  // Red and green need an exponent above 127, so the exponent is held at 127 and both mantissas
  // become 255. Blue is zero and must stay 0.
  EXPECT_EQ(word, 0x7F00FFFFu);
  const KtColour tiny{std::numeric_limits<float>::denorm_min(), 0, 0};
  ASSERT_EQ(KiColourRGBFloatToRGBEInt32(&tiny, &word), 0u);
  // The two zero components hold the shared exponent at -128, and the tiny one is then shifted
  // right by 28 bits until nothing is left.
  EXPECT_EQ(word, KI_COLOUR_RGBE_BLACK);
}

// The rows cover both signs of the exponent and both cut-offs. 0xFF804002 has exponent -1 and
// halves its mantissas to 1, 32 and 64; at -8 even 255 becomes 0; at 8 and above a non-zero
// mantissa becomes 255 while a zero one stays 0.
TEST(ColourRGBE, WordToEightBits) {
  struct Row {
    KtNat32 word;
    KtNat8 r, g, b;
  } rows[] = {
      {0x00FF8001u, 1, 128, 255},  {0x01FF8001u, 2, 255, 255}, {0x80000000u, 0, 0, 0},
      {0xFF804002u, 1, 32, 64},    {0xF8FFFFFFu, 0, 0, 0},     {0x08000001u, 255, 0, 0},
      {0x7F000100u, 0, 255, 0},
  };
  for (const Row &r : rows) {
    KtNat8 out[3] = {9, 9, 9};
    ASSERT_EQ(KiColourRGBEInt32ToRGBNat8(r.word, out), 0u);
    EXPECT_EQ(out[0], r.r) << std::hex << r.word;
    EXPECT_EQ(out[1], r.g) << std::hex << r.word;
    EXPECT_EQ(out[2], r.b) << std::hex << r.word;
  }
  const KtNat8 in[3] = {1, 128, 255};
  KtNat32 word = 0;
  ASSERT_EQ(KiColourRGBNat8ToRGBEInt32(in, &word), 0u);
  EXPECT_EQ(word, 0x00FF8001u);
  KtColour c{};
  ASSERT_EQ(KiColourRGBEInt32ToRGBFloat(word, &c), 0u);
  // These values are exact binary fractions, so no tolerance is needed. The same bytes read as
  // fractions of 256, not of 255.
  expect_near(c, KtColour{1 / 256.0f, 0.5f, 255 / 256.0f}, 0, "bytes over 256");
  EXPECT_EQ(KiColourRGBNat8ToRGBEInt32(nullptr, &word), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiColourRGBEInt32ToRGBNat8(word, nullptr), KI_STATUS_BAD_ARG);
}

/* ---- clipping ------------------------------------------------------------------------------------------- */

TEST(ColourClip, KeepsTheMean) {
  // Each row names its clip function, so the same colour can be run through both. A colour above
  // one must pass KiColourClipNonNegative unchanged, yet be pulled down by KiColourClip: its mean
  // is 0.7 and t = 0.2999 / 0.8 = 0.374875, so green becomes 0.625025.
  struct Row {
    const char *what;
    void (*clip)(KtColour *);
    KtColour in, out;
  } rows[] = {
      {"negative red", KiColourClipNonNegative, {-0.2f, 0.5f, 1.0f}, {0.0001f, 0.478937f, 0.820963f}},
      {"negative red, clipped", KiColourClip, {-0.2f, 0.5f, 1.0f}, {0.0001f, 0.478937f, 0.820963f}},
      {"above one", KiColourClip, {1.5f, 0.5f, 0.1f}, {0.9999f, 0.625025f, 0.475075f}},
      {"above one is fine unclipped", KiColourClipNonNegative, {1.5f, 0.5f, 0.1f}, {1.5f, 0.5f, 0.1f}},
      {"white beyond range", KiColourClip, {2, 2, 2}, {1, 1, 1}},
      {"nearly black", KiColourClip, {0.00005f, 0, 0}, {0, 0, 0}},
      {"mean below zero", KiColourClipNonNegative, {-1, 0.5f, 0.1f}, {0, 0, 0}},
      {"in range", KiColourClip, {0.2f, 0.3f, 0.4f}, {0.2f, 0.3f, 0.4f}},
  };
  for (const Row &r : rows) {
    KtColour c = r.in;
    r.clip(&c);
    expect_near(c, r.out, 2e-5f, r.what);
    // The means are taken in double, so that the check itself adds no rounding of its own size.
    const double before = (double(r.in.r) + r.in.g + r.in.b) / 3, after = (double(c.r) + c.g + c.b) / 3;
    // Outside this interval the result is plain black or white and the mean is deliberately not
    // kept.
    if (before > 0.0001 && before < 0.9999) {
      EXPECT_NEAR(after, before, 1e-6) << r.what << ": the mean stays";
    }
  }
  KiColourClip(nullptr);  // nothing to do
}

/* ---- black body ---------------------------------------------------------------------------------------- */

TEST(ColourTemperature, KnownIlluminants) {
  // The expected triples have four decimal places, and the tolerance of 0.00005 used below is half
  // a unit in the last of them.
  struct Row {
    double kelvin;
    KtColour xyz;
  } rows[] = {{2856, {0.4475f, 0.4074f, 0.1450f}}, {6504, {0.3135f, 0.3236f, 0.3629f}}};
  for (const Row &r : rows) {
    KtColour c{};
    KiColourTemperatureToXYZ(r.kelvin, &c);
    expect_near(c, r.xyz, 0.00005f, std::to_string(r.kelvin) + " K");
  }
}

TEST(ColourTemperature, AlwaysAChromaticity) {
  // At 1 and 20 kelvin no light is left and the equal-energy answer is returned, which also adds
  // up to 1. The top value makes exp(...) - 1 very small, where the division is most delicate.
  for (double kelvin : {1.0, 20.0, 100.0, 500.0, 1000.0, 4000.0, 10000.0, 1e6, 1e12}) {
    KtColour c{};
    KiColourTemperatureToXYZ(kelvin, &c);
    EXPECT_NEAR(c.r + c.g + c.b, 1.0f, 1e-6f) << kelvin;
    EXPECT_FALSE(std::isnan(c.r) || std::isnan(c.g) || std::isnan(c.b)) << kelvin;
  }
  // No light to weigh: equal energy.
  for (double kelvin : {0.0, -300.0, 1e-3, std::numeric_limits<double>::quiet_NaN()}) {
    KtColour c{};
    KiColourTemperatureToXYZ(kelvin, &c);
    // Zero, a negative temperature and one that is not a number skip the summation entirely, while
    // 1e-3 runs it and ends with a total of 0.
    expect_near(c, KtColour{1 / 3.0f, 1 / 3.0f, 1 / 3.0f}, 1e-7f, std::to_string(kelvin) + " K");
  }
}

/* ---- the module ---------------------------------------------------------------------------------------- */

_data ask(KtNat32 query) {
  // Starts from a null value, so a query the module does not support can be recognised by its
  // type.
  _data a = ki::data_none();
  KiEntryColourUtilities(query, &a);
  return a;
}

TEST(ColourModule, Entry) {
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, 81u);
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, "kicolour");
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(KI_QUERY_VERSION).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(KI_QUERY_BUILD_TIME).value.nat32, 0x4567822Au);
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).value.boolean, 1u);
  // Only the type is checked, since the text may depend on where the library was built.
  EXPECT_EQ(ask(KI_QUERY_BUILD_MACHINE).type, KtType{KI_TYPE_STRING});
  for (KtNat32 q : {KI_QUERY_INITIALISE, KI_QUERY_TERMINATE, KI_QUERY_UPDATE, KI_QUERY_CALLBACK})
    EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  for (KtNat32 q : {KtNat32{KI_QUERY_CONTROL_SET}, KtNat32{KI_QUERY_CONTROL_GET}, KtNat32{KI_QUERY_EXECUTE},
                    KtNat32{KI_QUERY_PURGE}, 99u})
    EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

TEST(ColourModule, CallBacksAnswerTheElevenFunctions) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryColourUtilities);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  // The ids and functions are written out again instead of using the header's names, so a swapped
  // table entry or a renumbered id is caught.
  const std::pair<KtNat32, KtFunc> table[] = {
      {0x510400u, ki::as_func(KiColourRGBNat8ToRGBEInt32)}, {0x510401u, ki::as_func(KiColourRGBEInt32ToRGBNat8)},
      {0x510402u, ki::as_func(KiColourRGBEInt32ToRGBFloat)}, {0x510403u, ki::as_func(KiColourRGBFloatToRGBEInt32)},
      {0x510404u, ki::as_func(KiColourHSVToRGBFloat)},      {0x510405u, ki::as_func(KiColourRGBFloatToHSV)},
      {0x510406u, ki::as_func(KiColourHLSToRGBFloat)},      {0x510407u, ki::as_func(KiColourRGBFloatToHLS)},
      {0x510408u, ki::as_func(KiColourTemperatureToXYZ)},   {0x510409u, ki::as_func(KiColourClipNonNegative)},
      {0x51040Au, ki::as_func(KiColourClip)},
  };
  for (const auto &[id, f] : table) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  // The first two ids lie directly below and above the valid range.
  for (KtNat32 id : {0x5103FFu, 0x51040Bu, 0x510000u}) EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
  EXPECT_NE(KiCallBackSet(0x510400u, ki::as_func(KiColourClip)) & KI_STATUS_FAIL, 0u) << "nothing is replaced";
  // The refused replacement must also have left the old function in place.
  EXPECT_EQ(KiCallBackGet(0x510400u), ki::as_func(KiColourRGBNat8ToRGBEInt32));
}

// Follows three updates: the first has one registration refused, the second offers every stub
// again, and the third offers none.
TEST(ColourModule, UpdateRegistersTheStubsOnceAndRetriesAFailure) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryColourUtilities);
  // Has to be set before the start, because the first update already runs there.
  vm.fail_once("KiColourClip");
  // The status is ignored on purpose, as the refusal makes it non-zero.
  KiSystemStart();  // the update reports the refused registration
  const std::vector<std::string> names = {
      "KiColourRGBNat8ToRGBEInt32", "KiColourRGBEInt32ToRGBNat8", "KiColourRGBEInt32ToRGBFloat",
      "KiColourRGBFloatToRGBEInt32", "KiColourHSVToRGBFloat",     "KiColourRGBFloatToHSV",
      "KiColourHLSToRGBFloat",      "KiColourRGBFloatToHLS",      "KiColourTemperatureToXYZ",
      "KiColourClipNonNegative",    "KiColourClip",               "KiEntryColourUtilities"};
  // The entry after the refused KiColourClip is expected as well: one refusal must not stop the
  // rest from being offered.
  EXPECT_EQ(vm.run_from(names[0], names.size()), names);
  vm.clear();
  KiSystemUpdate();
  EXPECT_EQ(vm.run_from(names[0], names.size()), names) << "the failed registration is tried again";
  KtNativeStub stub = vm.stub("KiColourRGBFloatToHSV");
  KtNativeStub clip = vm.stub("KiColourClip");
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.run_from(names[0], 1).empty()) << "registered once";

  // A stub adapts the machine's arguments and hands back the status.
  ASSERT_NE(stub, nullptr);
  KtColour grey{0.5f, 0.5f, 0.5f}, hsv{};
  _data args[2] = {ki::data_ptr(&grey), ki::data_ptr(&hsv)};
  _data result = ki::data_none();
  // Two statuses are involved: the stub's own says that the call went through, while the
  // conversion's is stored in the result.
  ASSERT_EQ(stub(args, 2, &result), 0u);
  EXPECT_EQ(result.value.status, KI_COLOUR_ACHROMATIC);
  EXPECT_EQ(hsv.b, 0.5f);
  ASSERT_NE(clip, nullptr);
  KtColour bright{2, 2, 2};
  _data one[1] = {ki::data_ptr(&bright)};
  // Preset to an integer, so that the null type afterwards proves the stub cleared the result of a
  // void function.
  result = ki::data_int32(7);
  ASSERT_EQ(clip(one, 1, &result), 0u);
  EXPECT_EQ(result.type, KtType{KI_TYPE_NULL}) << "no status, no result";
  EXPECT_EQ(bright.r, 1.0f);
}

TEST(ColourModule, WithoutTheMachineNothingIsRegisteredAndTheUpdateSucceeds) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryColourUtilities);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  // A missing machine is not an error, and the update must leave the word unset so that the later
  // one can still be served.
  EXPECT_EQ(KiSystemUpdate() & KI_STATUS_FAIL, 0u);
  // A machine installed later is served at the next update.
  kitest::FakeVirtualMachine vm;
  KiInstallModule(vm.entry());
  KiSystemStart();
  KiSystemUpdate();
  // Checking the last two names is enough to show that registration ran through to the end of the
  // table.
  EXPECT_EQ(vm.run_from("KiColourClip", 2), (std::vector<std::string>{"KiColourClip", "KiEntryColourUtilities"}));
}

// Carries what the thread saw back to the test, which reads it after the join.
struct SeenOnThread {
  void *context = nullptr;
  KtNat32 word = 0;
};

void thread_context(void *out) {
  auto *seen = static_cast<SeenOnThread *>(out);
  KiContextCopy();
  seen->context = KiContext(KI_MODULE_COLOUR);
  // The word has to be read before the contexts are destroyed, since the block is freed then. The
  // saved pointer is afterwards only compared, not followed.
  if (seen->context) seen->word = *static_cast<KtNat32 *>(seen->context);
  KiContextDestroy();
}

// A thread's context is expected to be a separate block that starts with the word already set, so
// the thread need not register the stubs again.
TEST(ColourModule, ThreadsCopyTheRegisteredWord) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryColourUtilities);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  void *main_context = KiContext(KI_MODULE_COLOUR);
  ASSERT_NE(main_context, nullptr);
  // Without a 1 here first, the same value in the thread would not show that it was copied.
  ASSERT_EQ(*static_cast<KtNat32 *>(main_context), 1u);
  SeenOnThread seen;
  KtThread t = KiThreadCreate(thread_context, &seen, nullptr);
  ASSERT_NE(t, nullptr);
  KtStatus st = 0;
  // The thread writes into a local variable, so it must finish before that is read or goes out of
  // scope.
  KiThreadJoin(t, &st);
  EXPECT_NE(seen.context, nullptr);
  EXPECT_NE(seen.context, main_context) << "a block of its own";
  EXPECT_EQ(seen.word, 1u);
}

TEST(ColourModule, InitialiseWithoutMemoryFailsCleanly) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  // The module is not installed here; its functions are fetched through the entry and called
  // directly, so that a failure can be aimed at them alone.
  _data init = ask(KI_QUERY_INITIALISE), term = ask(KI_QUERY_TERMINATE);
  auto initialise = reinterpret_cast<KtModuleVoidFunc>(init.value.func);
  auto terminate = reinterpret_cast<KtModuleVoidFunc>(term.value.func);
  {
    // The inner block ends the injected failure before the next check runs.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(initialise(), KI_STATUS_NO_MEMORY);
  }
  EXPECT_EQ(KiContextDebug(KI_MODULE_COLOUR), nullptr);
  // The body accepts success as well as failure, and checks that the context is registered exactly
  // when initialise returned 0.
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    if (initialise() == 0) {
      EXPECT_NE(KiContextDebug(KI_MODULE_COLOUR), nullptr);
      // Needed between rounds: while the module stays initialised, another call returns 0 at once
      // without allocating, and there would be nothing left to fail.
      terminate();
    } else {
      EXPECT_EQ(KiContextDebug(KI_MODULE_COLOUR), nullptr) << "nothing left registered";
    }
  });
}

}  // namespace
