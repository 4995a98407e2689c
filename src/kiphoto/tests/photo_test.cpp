// Photometric conversions, colour handles, the contrast tone map over screen
// buffers and over a statistics render, the goniometric notices and the module's
// entry and call-back table.

#include <gtest/gtest.h>

#include <cmath>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "ki_fault.hpp"
#include "kicolour.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "kixform.h"

namespace {

using kitest::DiagnosticCapture;

constexpr double kTwoPi = 6.283185307179586;

// What the stand-in of the standard renderer saw during the statistics render.
struct Statistics {
  int runs = 0;
  KtNat32 process = 0;
  bool current_changed = false;
  // Starts at 7, which no scaling by the map under test is expected to give, so an untouched
  // output can be recognised.
  KtColour applied{7, 7, 7};
  // Set by the test before KiToneMapInitialise, so the fake renderer can apply the same map while
  // the render runs.
  KtToneMap map = nullptr;
  _KtScreenBuffer *outer = nullptr;
  KtNat32 width = 0, height = 0;
};
// Global because the execute call-back captures nothing; SetUp clears it for each test.
Statistics g_stats;

// Brings up a kernel with the modules the photometry code calls. Memory and driver are installed
// and started first, the rest follow, and a second start brings those up. Both statuses are
// gathered in start, which SetUp checks.
struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    start = KiSystemStart();
    KiInstallModule(KiEntryScreenBuffer);
    KiInstallModule(KiEntryColourUtilities);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryShader);
    // The standard renderer's Gouraud process, as far as the statistics render needs it.
    kitest::FakeModule &renderer = kitest::make_fake(12, "kirenstd");
    // Stands where the real render would run. The process id 0xC0002 carries module number 12 in
    // its upper half, so KiExecute reaches this fake.
    renderer.on_execute = [](KtNat32 id) -> KtStatus {
      ++g_stats.runs;
      g_stats.process = id;
      _KtScreenBuffer *sb = KiScreenBufferGet();
      // True only if a buffer is current and it differs from the one the test found before the
      // call.
      g_stats.current_changed = sb && sb != g_stats.outer;
      if (sb) {
        _data v = ki::data_none();
        KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &v);
        g_stats.width = v.value.nat32;
        KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &v);
        g_stats.height = v.value.nat32;
      }
      // Does what a shader would do in mid-render; with the statistics flag up the call must leave
      // applied at 7.
      const KtColour in{1, 1, 1};
      KiToneMapApply(g_stats.map, &in, &g_stats.applied);
      return 0;
    };
    KiInstallModule(renderer.entry());
    KiInstallModule(KiEntryPhotometry);
    start |= KiSystemStart();
  }
  // Initialised before the constructor body runs, although it is declared after it, so the
  // assignments there are kept.
  KtStatus start = 0;
};

class PhotoTest : public ::testing::Test {
 protected:
  // Built anew for each test and torn down after it, so no module state passes from one test to
  // the next.
  Kernel kernel;
  void SetUp() override {
    ASSERT_EQ(kernel.start, 0u);
    g_stats = Statistics{};
  }
};

// Makes a colour buffer filled with one value; the caller destroys it.
_KtScreenBuffer *buffer(KtNat32 w, KtNat32 h, KtColour fill) {
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  const KtNat32 size[2] = {w, h};
  _data v = ki::data_ptr(size);
  EXPECT_EQ(KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
  EXPECT_EQ(KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR), 0u);
  _data c = ki::data_none();
  c.type = KI_TYPE_COLOUR;
  c.value.colour = fill;
  EXPECT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_COLOUR, &c), 0u);
  return sb;
}

// The assertion returns from this helper only, so the calling test carries on after a failure
// here.
void paint(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, KtColour colour) {
  _data c = ki::data_none();
  c.type = KI_TYPE_COLOUR;
  c.value.colour = colour;
  ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &c), 0u);
}

// Repeats the scale formula in double and with 179.0 written out, so a change to an efficacy
// constant or to the module's formula shows up as a difference.
double expected_scale(double ldmax, double lwa) {
  return (1.0 / ldmax) * std::pow((1.219 + std::pow(0.5 * ldmax, 0.4)) / (1.219 + std::pow(lwa, 0.4)), 2.5) * 179.0 /
         kTwoPi;
}

TEST_F(PhotoTest, ConversionsUseTheLuminousEfficacyOfEachChannel) {
  const KtColour white{1, 1, 1};
  EXPECT_FLOAT_EQ(KiPhotoConvertToPhoto(&white), 179.0f);
  struct Case {
    double value;
    // Tells a null colour, which means white, from a given black one, which has no weight to
    // scale.
    bool has_colour;
    KtColour colour;
    KtStatus status;
    KtColour out;
  };
  // 179 with no colour gives exactly white, since 179 / 179 = 1. The two colours outside [0, 1],
  // one above and one below, fail with a black output, while a negative value and a black colour
  // succeed with one.
  const Case cases[] = {
      {179.0, false, {}, 0, {1, 1, 1}},
      {100.0, true, {0, 1, 0}, 0, {0, static_cast<float>(100 / 117.2), 0}},
      {100.0, true, {1.5f, 0, 0}, 0x12, {0, 0, 0}},
      {100.0, true, {0, -0.1f, 0}, 0x12, {0, 0, 0}},
      {-1.0, false, {}, 0, {0, 0, 0}},
      {50.0, true, {0, 0, 0}, 0, {0, 0, 0}},  // no photometric weight at all
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.value);
    // Starts at 9 so that the zeros expected in the refused cases prove the output was cleared.
    KtColour out{9, 9, 9};
    EXPECT_EQ(KiPhotoConvertToRadio(k.value, k.has_colour ? &k.colour : nullptr, &out), k.status);
    EXPECT_FLOAT_EQ(out.r, k.out.r);
    EXPECT_FLOAT_EQ(out.g, k.out.g);
    EXPECT_FLOAT_EQ(out.b, k.out.b);
  }
}

// Covers both sides of each temperature limit, the refusal of a bad colour, the tint and the
// freeing of handles.
TEST_F(PhotoTest, ColourHandlesComeFromTemperaturesWithinTheLimits) {
  KtColour *cold = KiPhotoColourHandle(100.0, nullptr);
  ASSERT_NE(cold, nullptr);
  // The three components are exactly 1, so the sum can be compared without a tolerance.
  EXPECT_EQ(cold->r + cold->g + cold->b, 3.0f) << "below 150 K white";
  const KtColour tint{0.5f, 0.25f, 1.0f};
  KtColour *tinted = KiPhotoColourHandle(100.0, &tint);
  ASSERT_NE(tinted, nullptr);
  // Below the lower limit the tint comes back unchanged, with no temperature colour mixed in.
  EXPECT_EQ(tinted->g, 0.25f);
  const KtColour bad{1.5f, 0, 0};
  EXPECT_EQ(KiPhotoColourHandle(6500.0, &bad), nullptr);
  DiagnosticCapture diagnostics;
  // Exactly the limit must not raise the diagnostic, so this is checked before the hotter call
  // that does.
  KtColour *limit = KiPhotoColourHandle(50000.0, nullptr);
  EXPECT_FALSE(diagnostics.has(KI_DIAG_PHOTO_TEMPERATURE_HIGH));
  KtColour *hot = KiPhotoColourHandle(60000.0, nullptr);
  ASSERT_NE(hot, nullptr);
  ASSERT_NE(limit, nullptr);
  const auto raised = diagnostics.numbered(KI_DIAG_PHOTO_TEMPERATURE_HIGH);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(raised[0].module, KI_MODULE_PHOTOMETRY);
  ASSERT_EQ(raised[0].args.size(), 2u);
  // The diagnostic carries the temperature asked for, not the one used after limiting.
  EXPECT_EQ(raised[0].args[0].value.dbl, 60000.0);
  EXPECT_EQ(raised[0].args[1].value.dbl, 50000.0);
  // Both handles must hold the same colour, because 60000 is replaced by 50000 before the
  // conversion.
  EXPECT_EQ(hot->r, limit->r);
  EXPECT_EQ(hot->b, limit->b);
  EXPECT_GT(hot->b, hot->r) << "a hot body is blue";
  for (KtFloat c : {hot->r, hot->g, hot->b}) {
    EXPECT_GE(c, 0.0f);
    EXPECT_LE(c, 1.0f);
  }
  // A colour scales the temperature's colour.
  KtColour *warm = KiPhotoColourHandle(3000.0, nullptr);
  KtColour *warm_half = KiPhotoColourHandle(3000.0, &tint);
  // The red of the tint is 0.5, so the red of the 3000 K colour is halved.
  EXPECT_FLOAT_EQ(warm_half->r, warm->r * 0.5f);
  for (KtColour *h : {cold, tinted, limit, hot, warm, warm_half}) EXPECT_EQ(KiPhotoFreeColourHandle(h), 0u);
  // The error severity 0x40000000 combined with the bad-argument condition 0x12.
  EXPECT_EQ(KiPhotoFreeColourHandle(nullptr), 0x40000012u);
}

TEST_F(PhotoTest, ToneMapsAreNamedContrastAndCarryTheirArguments) {
  // Names are case-sensitive, so the capital letter is enough for a refusal.
  EXPECT_EQ(KiToneMapCreate("Contrast"), nullptr);
  EXPECT_EQ(KiToneMapCreate("brightness"), nullptr);
  KtToneMap map = KiToneMapCreate("contrast");
  ASSERT_NE(map, nullptr);
  _data v = ki::data_none();
  ASSERT_EQ(KiToneMapGetArg(map, "max display luminance", &v), 0u);
  EXPECT_EQ(v.type, static_cast<KtType>(KI_TYPE_FLOAT));
  EXPECT_EQ(v.value.flt, 100.0f);
  const KtNat32 window[4] = {1, 5, 2, 6};
  ASSERT_EQ(KiToneMapSetArg(map, "subimage", window), 0u);
  ASSERT_EQ(KiToneMapGetArg(map, "subimage", &v), 0u);
  EXPECT_EQ(v.type, static_cast<KtType>(KI_TYPE_NAT32_PTR));
  // Index 3 is y1, because the window is ordered x0, x1, y0, y1.
  EXPECT_EQ(static_cast<KtNat32 *>(v.value.ptr)[3], 6u);
  // The address of any object will do as a list here: the map just stores the pointer, and the
  // initialise below is given a buffer, so the list never reaches a renderer.
  int marker = 0;
  void *list = &marker;
  ASSERT_EQ(KiToneMapSetArg(map, "prim list", &list), 0u);
  ASSERT_EQ(KiToneMapGetArg(map, "prim list", &v), 0u);
  EXPECT_EQ(v.type, static_cast<KtType>(KI_TYPE_POINTER));
  EXPECT_EQ(v.value.ptr, &marker);
  const KtFloat eighty = 80.0f;
  ASSERT_EQ(KiToneMapSetArg(map, "max display luminance", &eighty), 0u);
  EXPECT_EQ(KiToneMapSetArg(map, "Max display luminance", &eighty), 0x12u);
  EXPECT_EQ(KiToneMapGetArg(map, "gamma", &v), 0x12u);
  EXPECT_EQ(KiToneMapSetArg(nullptr, "subimage", window), 0x12u);
  EXPECT_EQ(KiToneMapSetArg(map, "subimage", nullptr), 0x12u);
  // The window {1, 5, 2, 6} is still set, so on this 4 by 4 buffer only x 1 to 3 and y 2 to 3 are
  // measured, six grey pixels.
  _KtScreenBuffer *sb = buffer(4, 4, KtColour{0.2f, 0.2f, 0.2f});
  ASSERT_EQ(KiToneMapInitialise(map, sb), 0u);
  KtToneMap copy = KiToneMapCopy(map);
  ASSERT_NE(copy, nullptr);
  // The copy carries the changed luminance and the computed scale, so it is applied below without
  // an initialise of its own.
  EXPECT_EQ(copy->ldmax, 80.0f);
  EXPECT_EQ(copy->scale, map->scale);
  EXPECT_GT(copy->scale, 0.0f);
  EXPECT_EQ(KiToneMapCopy(nullptr), nullptr);
  const KtColour in{1, 2, 3};
  KtColour out{};
  ASSERT_EQ(KiToneMapApply(copy, &in, &out), 0u);
  // The product is not limited to 1; the map multiplies and nothing more.
  EXPECT_FLOAT_EQ(out.b, 3 * copy->scale);
  EXPECT_EQ(KiToneMapApply(nullptr, &in, &out), 0x12u);
  EXPECT_EQ(KiToneMapInitialise(nullptr, sb), 0x12u);
  EXPECT_EQ(KiToneMapDestroy(copy), 0u);
  EXPECT_EQ(KiToneMapDestroy(map), 0u);
  EXPECT_EQ(KiToneMapDestroy(nullptr), 0x12u);
  KiScreenBufferDestroy(sb);
}

// Uses fills whose average is known in advance, so each expected scale follows from a simple
// luminance.
TEST_F(PhotoTest, TheScaleFollowsTheLogAverageLuminanceOfTheWindow) {
  KtToneMap map = KiToneMapCreate("contrast");
  ASSERT_NE(map, nullptr);
  // A grey whose luminance (photometric value / 2 pi) is 10^-0.84 everywhere gives Lwa 1.
  const float grey = static_cast<float>(std::pow(10.0, -0.84) * kTwoPi / 179.0);
  struct Case {
    const char *what;
    KtColour fill;
    std::array<KtNat32, 4> window;
    double lwa;
  };
  const Case cases[] = {
      {"all black", {0, 0, 0}, {0, 0, 0, 0}, std::pow(10.0, 0.84)},
      {"grey", {grey, grey, grey}, {0, 0, 0, 0}, 1.0},
      // The window reaches far past the buffer: only the pixels there count.
      {"grey, a window past the edge", {grey, grey, grey}, {2, 1000, 1, 1000}, 1.0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    _KtScreenBuffer *sb = buffer(4, 4, k.fill);
    // One map serves all the cases: the window is set each time and the scale is overwritten.
    ASSERT_EQ(KiToneMapSetArg(map, "subimage", k.window.data()), 0u);
    ASSERT_EQ(KiToneMapInitialise(map, sb), 0u);
    // The tolerance is relative, one part in a million, as the module stores the scale in KtFloat.
    EXPECT_NEAR(map->scale, expected_scale(100.0, k.lwa), 1e-6 * expected_scale(100.0, k.lwa));
    KiScreenBufferDestroy(sb);
  }
  // Bright pixels outside the window do not count.
  _KtScreenBuffer *sb = buffer(4, 4, KtColour{0, 0, 0});
  paint(sb, 0, 0, KtColour{1, 1, 1});
  // Columns 1 to 3 leave out the white pixel at (0, 0), so only black remains and the scale is
  // that of an empty count.
  const KtNat32 right[4] = {1, 4, 0, 4};
  ASSERT_EQ(KiToneMapSetArg(map, "subimage", right), 0u);
  ASSERT_EQ(KiToneMapInitialise(map, sb), 0u);
  EXPECT_NEAR(map->scale, expected_scale(100.0, std::pow(10.0, 0.84)), 2e-6);
  // Four zeros select the whole image again, which brings the white pixel back in.
  const KtNat32 whole[4] = {0, 0, 0, 0};
  ASSERT_EQ(KiToneMapSetArg(map, "subimage", whole), 0u);
  ASSERT_EQ(KiToneMapInitialise(map, sb), 0u);
  // One pixel of white (L = 179 / 2 pi) among 15 black ones: the log average is its log alone.
  const double l = static_cast<float>(179.0 / kTwoPi);
  EXPECT_NEAR(map->scale, expected_scale(100.0, static_cast<float>(std::pow(10.0, std::log10(l) + 0.84))), 1e-7);
  KiScreenBufferDestroy(sb);
  KiToneMapDestroy(map);
}

TEST_F(PhotoTest, WithoutABufferTheMapRendersAStatisticsImageAndScalesNothingMeanwhile) {
  // Width and height differ, so a buffer made with the two swapped would be noticed.
  ASSERT_EQ(KiViewSetResolution(nullptr, 6, 3, 1.0), 0u);
  KtToneMap map = KiToneMapCreate("contrast");
  g_stats.map = map;
  // Recorded before the call, both for the fake renderer's comparison and for the check that the
  // current buffer is put back.
  g_stats.outer = KiScreenBufferGet();
  // Turned on first, since the render turns it off; a value of 1 afterwards can only come from the
  // restore.
  _data clamp = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, &clamp), 0u);
  ASSERT_EQ(KiToneMapInitialise(map, nullptr), 0u);
  EXPECT_EQ(g_stats.runs, 1);
  EXPECT_EQ(g_stats.process, 0xC0002u);
  EXPECT_TRUE(g_stats.current_changed) << "the render fills a buffer of its own";
  EXPECT_EQ(g_stats.width, 6u);
  EXPECT_EQ(g_stats.height, 3u);
  // KiToneMapApply ran inside the render and returned without writing, so the 7 is still there.
  EXPECT_EQ(g_stats.applied.r, 7.0f) << "the output is left as it was during the render";
  EXPECT_EQ(KiScreenBufferGet(), g_stats.outer);
  ASSERT_EQ(KiControlGet(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, &clamp), 0u);
  EXPECT_EQ(clamp.value.boolean, 1u) << "vertex clamping is put back";
  // The stand-in drew nothing: an all-black image.
  EXPECT_NEAR(map->scale, expected_scale(100.0, std::pow(10.0, 0.84)), 2e-6);
  const KtColour in{1, 1, 1};
  KtColour out{};
  ASSERT_EQ(KiToneMapApply(map, &in, &out), 0u);
  // With an input of 1 the output is the scale itself, which shows that the statistics flag was
  // lowered again.
  EXPECT_EQ(out.r, map->scale) << "after the render it scales again";
  KiToneMapDestroy(map);
}

// Calls each of the eight functions with a null light, which they ignore, and expects one
// diagnostic naming the function and its replacement.
TEST_F(PhotoTest, GoniometricFunctionsPointToTheirReplacements) {
  DiagnosticCapture diagnostics;
  // Starts non-zero so that the zeros checked after the loop must have been written by the
  // getters.
  KtVector v{1, 2, 3};
  KtColour c{1, 2, 3};
  struct Case {
    const char *name, *replacement;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"KiPhotoGetGonioIntensity", "KiGonioRadiantIntensity", [&] { EXPECT_EQ(KiPhotoGetGonioIntensity(nullptr, &v), 0.0); }},
      {"KiPhotoGetGonioRadIntensity", "KiGonioRadiantIntensity",
       [&] { EXPECT_EQ(KiPhotoGetGonioRadIntensity(nullptr, &v, &c), 0x102u); }},
      {"KiPhotoGetGonioTemperature", "KiGonioGetArg", [&] { EXPECT_EQ(KiPhotoGetGonioTemperature(nullptr), 0.0); }},
      {"KiPhotoGetGonioDirection", "KiGonioGetArg", [&] { EXPECT_EQ(KiPhotoGetGonioDirection(nullptr, &v), 0x102u); }},
      {"KiPhotoGetGonioEquator", "KiGonioGetArg", [&] { EXPECT_EQ(KiPhotoGetGonioEquator(nullptr, &v), 0x102u); }},
      {"KiPhotoSetGonioTemperature", "KiGonioSetArg", [&] { EXPECT_EQ(KiPhotoSetGonioTemperature(nullptr, 3000), 0x102u); }},
      {"KiPhotoSetGonioDirection", "KiGonioSetArg", [&] { EXPECT_EQ(KiPhotoSetGonioDirection(nullptr, &v), 0x102u); }},
      {"KiPhotoSetGonioEquator", "KiGonioSetArg", [&] { EXPECT_EQ(KiPhotoSetGonioEquator(nullptr, &v), 0x102u); }},
  };
  for (const Case &k : cases) {
    // Cleared for each case, so that a count of one belongs to this call alone.
    diagnostics.clear();
    k.call();
    const auto raised = diagnostics.numbered(KI_DIAG_PHOTO_GONIO_MOVED);
    ASSERT_EQ(raised.size(), 1u) << k.name;
    EXPECT_EQ(raised[0].status, 0x100u);
    EXPECT_EQ(raised[0].module, KI_MODULE_PHOTOMETRY);
    ASSERT_EQ(raised[0].strings.size(), 2u);
    EXPECT_EQ(raised[0].strings[0], k.name);
    EXPECT_EQ(raised[0].strings[1], k.replacement);
  }
  EXPECT_EQ(v.x + v.y + v.z, 0.0f) << "the getters write a zero vector";
  EXPECT_EQ(c.r + c.g + c.b, 0.0f);
}

// Asks through the kernel as well as directly, so the module's number in the upper half of an id,
// 0x42 = 66, is exercised too.
TEST_F(PhotoTest, TheEntryAndTheCallBackTableAnswerAsTheModuleDoes) {
  _data a = ki::data_none();
  ASSERT_EQ(KiEntryPhotometry(KI_QUERY_MODULE_NUMBER, &a), 0u);
  EXPECT_EQ(a.value.nat32, 66u);
  ASSERT_EQ(KiEntryPhotometry(KI_QUERY_NAME, &a), 0u);
  EXPECT_STREQ(a.value.string, "kiphoto");
  ASSERT_EQ(KiEntryPhotometry(KI_QUERY_VERSION, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x0707030Au);
  ASSERT_EQ(KiEntryPhotometry(KI_QUERY_BUILD_TIME, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x45678273u);
  ASSERT_EQ(KiEntryPhotometry(KI_QUERY_PROCESS_NAME, &a), 0u);
  EXPECT_EQ(a.type, static_cast<KtType>(KI_TYPE_NULL));
  // The first id, one from the middle and the last; an entry out of order at these places would
  // return another function.
  EXPECT_EQ(KiCallBackGet(KI_CB_TONE_MAP_APPLY), ki::as_func(KiToneMapApply));
  EXPECT_EQ(KiCallBackGet(KI_CB_PHOTO_CONVERT_TO_RADIO), ki::as_func(KiPhotoConvertToRadio));
  EXPECT_EQ(KiCallBackGet(KI_CB_PHOTO_GET_GONIO_INTENSITY), ki::as_func(KiPhotoGetGonioIntensity));
  // One past the last id, which the range check has to refuse.
  EXPECT_EQ(KiCallBackGet(0x420413u), nullptr);
  EXPECT_NE(KiCallBackSet(KI_CB_TONE_MAP_APPLY, ki::as_func(KiToneMapCopy)), 0u);
  // The refused set must leave the table as it was.
  EXPECT_EQ(KiCallBackGet(KI_CB_TONE_MAP_APPLY), ki::as_func(KiToneMapApply));
  _data v = ki::data_nat32(1);
  // Only the bits of 0x102 are compared, so other bits in the status are allowed.
  EXPECT_EQ(KiControlSet(0x420001u, &v) & 0x102u, 0x102u);
  EXPECT_EQ(KiExecute(0x420001u), 0x100u);
}

// Makes allocations fail in turn while the body creates, copies, colours and initialises. As any
// of these may be the one that fails, each result is tested before it is used or freed.
TEST_F(PhotoTest, AllocationFailuresGiveNullsAndStatusesAndLeaveNothingBehind) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 6, 3, 1.0), 0u);
  // Made before the failures begin, so KiToneMapInitialise has a valid map in each run.
  KtToneMap kept = KiToneMapCreate("contrast");
  ASSERT_NE(kept, nullptr);
  g_stats.map = kept;
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KtToneMap map = KiToneMapCreate("contrast");
    KtToneMap copy = map ? KiToneMapCopy(map) : nullptr;
    KtColour *handle = KiPhotoColourHandle(4000.0, nullptr);
    const KtStatus s = KiToneMapInitialise(kept, nullptr);
    // Success is allowed because the failing allocation may belong to the map, the copy or the
    // handle instead of the render.
    EXPECT_TRUE(s == 0 || s == KI_COND_NO_MEMORY) << std::hex << s;
    if (s == KI_COND_NO_MEMORY) {
      // No buffer was current beforehand, and a new one becomes current only after its size and
      // data are set, so a failure has to leave null.
      EXPECT_EQ(KiScreenBufferGet(), nullptr) << "the half-made buffer is not left current";
    }
    if (handle) KiPhotoFreeColourHandle(handle);
    if (copy) KiToneMapDestroy(copy);
    if (map) KiToneMapDestroy(map);
  });
  // Guards against a loop that ends before several allocations have been made to fail.
  EXPECT_GT(runs, 2u);
  KiToneMapDestroy(kept);
}

}  // namespace
