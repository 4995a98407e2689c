// "depth of field": its lens model, the uniforms it derives and the blur itself;
// and the render-driving post-processes.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ki_pipeline.h"
#include "ki_string.h"
#include "kimemman.h"
#include "ki_shpost.hpp"
#include "kidriver.h"
#include "kiview.h"
#include "pp_test.h"

namespace pptest {
namespace {

KtColour grey(KtFloat v) { return KtColour{v, v, v}; }

// Slots of the uniform block of "depth of field" the tests read.
enum : KtNat32 { U0 = 0, U3 = 3, U4 = 4, U10 = 10, U16 = 16, U17 = 17, U18 = 18, U31 = 31 };

class DofTest : public PostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
    _data on = ki::data_bool(1);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &on), 0u);
    perspective(45, 0.1, 100);
  }
  // The current view: a perspective pinhole looking down -z with this field of view.
  void perspective(double fov, double hither, double yon) {
    const KtPoint from{0, 0, 0}, to{0, 0, -1};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(KiViewGet(), &from, &to, &up, 2, fov), 0u);
    ASSERT_EQ(KiViewSetClipping(KiViewGet(), hither, yon), 0u);
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), kW, kH, 1.0), 0u);
  }
  // A current buffer with colour f and squared eye distance d (the depth plane).
  _KtScreenBuffer *scene(const std::function<KtColour(KtNat32, KtNat32)> &f,
                         const std::function<KtFloat(KtNat32, KtNat32)> &d) {
    _KtScreenBuffer *sb = current(kW, kH, f, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_DEPTH);
    for (KtNat32 y = 0; y < kH; ++y)
      for (KtNat32 x = 0; x < kW; ++x) {
        _data v = ki::data_float(d(x, y));
        EXPECT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_DEPTH, x, y, &v), 0u);
      }
    return sb;
  }
  KtShader *dof(std::initializer_list<std::pair<const char *, KtFloat>> args = {}) {
    KtShader *s = make(KI_SHADER_CLASS_POSTPROCESS, "depth of field");
    for (const auto &[name, value] : args) {
      const _data v = ki::data_float(value);
      EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name;
    }
    return s;
  }
  KtStatus run(KtShader *s) {
    EXPECT_EQ(KiPostprocessListSet(list({s})), 0u);
    return KiExecute(KI_PROCESS_POSTPROCESS_FULL);
  }
  static KtFloat uniform(KtShader *s, KtNat32 k) {
    return static_cast<KtShaderData *>(KiShaderGetData(s))->uniforms[k].value.flt;
  }
  static KtInt32 uniform_int(KtShader *s, KtNat32 k) {
    return static_cast<KtShaderData *>(KiShaderGetData(s))->uniforms[k].value.int32;
  }
  static constexpr KtNat32 kW = 48, kH = 32;
};

KtColour stripes(KtNat32 x, KtNat32) { return grey(x % 4 < 2 ? 1.0f : 0.0f); }

// Edge contrast of a row: the largest step between neighbours.
double contrast(_KtScreenBuffer *sb, KtNat32 y, KtNat32 x0, KtNat32 x1) {
  double most = 0;
  for (KtNat32 x = x0; x < x1; ++x) most = std::max<double>(most, std::fabs(pixel(sb, x + 1, y).r - pixel(sb, x, y).r));
  return most;
}

TEST(LensModel, RadiiFollowTheThinLens) {
  // f = 0.05, A = 0.01 focused at 2: v0 = 2 f / (2 - f).
  const double f = 0.05, A = 0.01, v0 = 2 * f / (2 - f);
  for (const double z : {0.5, 1.0, 2.0, 4.0, 50.0}) {
    const double v = f * z / (z - f);
    EXPECT_NEAR(calc_coc_radius(f, A, v0, z), A * std::fabs(v - v0) / v, 1e-7) << z;
  }
  EXPECT_NEAR(calc_coc_radius(f, A, v0, 2.0), 0.0, 1e-9);
  KtFloat near = 0, far = 0;
  calculate_near_stop_sqr(&near, 10, 2);
  calculate_far_stop_sqr(&far, 10, 2);
  EXPECT_FLOAT_EQ(near, static_cast<KtFloat>(std::pow(10.0 * 2 / 12, 2)));
  EXPECT_FLOAT_EQ(far, static_cast<KtFloat>(std::pow(10.0 * 2 / 8, 2)));
  calculate_far_stop_sqr(&far, 2, 10);
  EXPECT_FLOAT_EQ(far, 1e20f) << "no far limit beyond the hyperfocal distance";
  KtFloat slope = 0, intercept = 0;
  calc_blur_smooth_coeffs(&slope, &intercept, 2, 6, 3);
  EXPECT_FLOAT_EQ(slope * 2 + intercept, 1.0f);
  EXPECT_FLOAT_EQ(slope * 6 + intercept, 3.0f);
}

TEST_F(DofTest, DefaultsUseTheApertureCase) {
  scene(stripes, [](KtNat32, KtNat32) { return 81.0f; });
  KtShader *s = dof();
  ASSERT_EQ(run(s), 0u);
  EXPECT_FLOAT_EQ(uniform(s, U0), 0.05f) << "50 mm in metres";
  EXPECT_FLOAT_EQ(uniform(s, U4), 0.05f / 5.6f) << "the lens diameter";
  EXPECT_FLOAT_EQ(uniform(s, U3), 9.0f);
  EXPECT_NEAR(uniform(s, U10), 9.0 * 0.05 / (9.0 - 0.05), 1e-6);
}

TEST_F(DofTest, NearAndFarFocusGiveTheirHarmonicMean) {
  scene(stripes, [](KtNat32, KtNat32) { return 36.0f; });
  KtShader *s = dof({{"near focus", 4.0f}, {"far focus", 12.0f}});
  ASSERT_EQ(run(s), 0u);
  const double focus = 2 * 4.0 * 12.0 / 16.0, f = uniform(s, U0);
  EXPECT_NEAR(uniform(s, U10), focus * f / (focus - f), 1e-6);
}

TEST_F(DofTest, FarClippingOutsideItsRangeScalesTheModel) {
  struct Case {
    double yon, scale;
  };
  for (const Case &c : {Case{1e6, 0.1}, Case{0.5, 2.0}, Case{500, 1.0}}) {
    perspective(45, 0.01, c.yon);
    scene(stripes, [](KtNat32, KtNat32) { return 0.04f; });
    KtShader *s = dof({{"focus plane", 0.2f}});
    run(s);
    EXPECT_FLOAT_EQ(uniform(s, U31), static_cast<KtFloat>(c.scale)) << c.yon;
    EXPECT_FLOAT_EQ(uniform(s, U3), static_cast<KtFloat>(0.2 * c.scale)) << c.yon;
    EXPECT_FLOAT_EQ(uniform(s, U0), static_cast<KtFloat>(0.05 * c.scale)) << c.yon;
  }
}

TEST_F(DofTest, RadiiBelowOnePixelGiveTheInputExactly) {
  const auto colour = [](KtNat32 x, KtNat32 y) { return KtColour{0.01f * x, 0.02f * y, 0.3f}; };
  _KtScreenBuffer *sb = scene(colour, [](KtNat32 x, KtNat32) { return 4.0f + x; });
  // A focal length of a micrometre blurs nothing.
  KtShader *s = dof({{"units", 1000.0f}, {"focus plane", 2.0f}});
  ASSERT_EQ(run(s), 0u);
  EXPECT_LT(uniform(s, U16), 1.0f);
  EXPECT_LT(uniform(s, U17), 1.0f);
  for (KtNat32 y = 0; y < kH; ++y)
    for (KtNat32 x = 0; x < kW; ++x) {
      const KtColour want = colour(x, y), got = pixel(sb, x, y);
      EXPECT_EQ(got.r, want.r);
      EXPECT_EQ(got.g, want.g);
      EXPECT_EQ(got.b, want.b);
    }
}

// Pixels wider than tall by far more than the blur radius: each pixel's disc narrows
// to its own column and the two beside it, and the weights of its own and its right
// neighbour's column vanish. Nothing lands in the last column, which keeps the black
// the output starts from; every other pixel is divided by the weight it got.
TEST_F(DofTest, AnOutputPixelThatReceivedNoWeightStaysBlack) {
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), kW, kH, 40.0), 0u);
  _KtScreenBuffer *sb = scene([](KtNat32, KtNat32) { return grey(0.5f); }, [](KtNat32, KtNat32) { return 2500.0f; });
  KtShader *s = dof({{"focus plane", 2.0f}, {"aperture", 1.0f}, {"focal length", 200.0f}});
  ASSERT_EQ(run(s), 0u);
  ASSERT_GE(uniform(s, U16), 1.0f) << "the far pixels blur";
  for (KtNat32 y = 0; y < kH; ++y) {
    const KtColour last = pixel(sb, kW - 1, y);
    EXPECT_EQ(last.r, 0.0f) << y;
    EXPECT_EQ(last.g, 0.0f) << y;
    EXPECT_EQ(last.b, 0.0f) << y;
    for (KtNat32 x = 0; x + 1 < kW; ++x) EXPECT_NEAR(pixel(sb, x, y).g, 0.5f, 1e-5) << x << " " << y;
  }
}

TEST_F(DofTest, FocusedPixelsStayAndOutOfFocusOnesBlur) {
  // Left half at the focus distance, right half far behind it.
  _KtScreenBuffer *sb = scene(stripes, [](KtNat32 x, KtNat32) { return x < kW / 2 ? 4.0f : 2500.0f; });
  KtShader *s = dof({{"focus plane", 2.0f}, {"aperture", 1.0f}, {"focal length", 200.0f}});
  ASSERT_EQ(run(s), 0u);
  EXPECT_GE(uniform(s, U16), 1.0f);
  EXPECT_LE(uniform_int(s, U18), static_cast<KtInt32>(std::ceil(std::hypot(kW, kH))) + 1)
      << "the kernel table is no larger than the diagonal";
  EXPECT_GT(contrast(sb, kH / 2, 2, 12), 0.4) << "in focus";
  EXPECT_LT(contrast(sb, kH / 2, kW - 12, kW - 2), 0.2) << "blurred";
}

TEST_F(DofTest, TheBackgroundBlursUnlessIgnored) {
  for (const bool ignore : {false, true}) {
    _KtScreenBuffer *sb = scene(stripes, [](KtNat32, KtNat32) { return 1e20f; });
    KtShader *s = make(KI_SHADER_CLASS_POSTPROCESS, "depth of field");
    const _data plane = ki::data_float(1.0f), aperture = ki::data_float(1.0f), flag = ki::data_bool(ignore);
    const _data focal = ki::data_float(200.0f);
    KiShaderSetArg(s, "focal length", &focal);
    KiShaderSetArg(s, "focus plane", &plane);
    KiShaderSetArg(s, "aperture", &aperture);
    KiShaderSetArg(s, "ignore background", &flag);
    ASSERT_EQ(run(s), 0u);
    if (ignore)
      EXPECT_GT(contrast(sb, kH / 2, 4, kW - 4), 0.4);
    else
      EXPECT_LT(contrast(sb, kH / 2, 4, kW - 4), 0.2);
  }
}

TEST_F(DofTest, PixelsNearerThanTheNearestDistanceAreClampedAndSaidOnce) {
  scene(stripes, [](KtNat32, KtNat32) { return 0.0f; });
  KtShader *s = dof({{"focus plane", 2.0f}});
  kitest::DiagnosticCapture diags;
  EXPECT_FALSE(KI_FAILED(run(s)));
  const auto said = diags.numbered(1445);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].status, KI_STATUS_WARNING) << "a warning, not an error";
  EXPECT_EQ(said[0].module, 68u);
}

TEST_F(DofTest, AViewThatIsNotAPerspectivePinholeGivesNoBlur) {
  const KtPoint from{0, 0, 0}, to{0, 0, -1};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), &from, &to, &up, 1, 10.0), 0u);
  _KtScreenBuffer *sb = scene(stripes, [](KtNat32, KtNat32) { return 2500.0f; });
  KtShader *s = dof({{"focus plane", 2.0f}, {"aperture", 1.4f}});
  ASSERT_EQ(run(s), 0u);
  for (KtNat32 x = 0; x < kW; ++x) EXPECT_EQ(pixel(sb, x, 3).r, stripes(x, 3).r);
}

TEST_F(DofTest, ParametersAreCheckedTogether) {
  scene(stripes, [](KtNat32, KtNat32) { return 4.0f; });
  KtShader *s = dof({{"focal length", 0.0f}, {"units", 0.0f}, {"near focus", 5.0f}, {"far focus", 3.0f}});
  kitest::DiagnosticCapture diags;
  EXPECT_TRUE(KI_FAILED(run(s)));
  for (const KtNat32 n : {794u, 801u, 796u}) EXPECT_TRUE(diags.has(n)) << n;
  // Without a depth plane.
  current(4, 4, stripes);
  KtShader *t = dof();
  diags.clear();
  EXPECT_TRUE(KI_FAILED(run(t)));
  EXPECT_TRUE(diags.has(824));
}

TEST_F(DofTest, AnInstanceCarriesItsLoadBit) {
  for (const char *name : {"depth of field", "flares 3d"}) {
    KtShader *s = make(KI_SHADER_CLASS_POSTPROCESS, name);
    const KtNat32 bit = std::string(name) == "flares 3d" ? 0x200u : 0x100u;
    EXPECT_TRUE(static_cast<KtShaderData *>(KiShaderGetData(s))->flags[KI_SHADER_FLAG_CHAIN] & bit) << name;
  }
}

// A room seen from its middle: a striped far wall 20 units away, a floor coming
// nearer towards the bottom, and a box 6 units away in the middle; its squared
// distances in the depth plane, as a render leaves them.
constexpr KtNat32 kRoomW = 256, kRoomH = 192;
bool in_box(KtNat32 x, KtNat32 y) { return x >= 96 && x < 160 && y >= 70 && y < 140; }
KtColour room_colour(KtNat32 x, KtNat32 y) {
  if (in_box(x, y)) return (x / 4 + y / 4) % 2 ? KtColour{0.7f, 0.15f, 0.1f} : KtColour{0.5f, 0.1f, 0.05f};
  if (y >= 128) return KtColour{0.25f, 0.22f, 0.2f};
  return (x / 8) % 2 ? KtColour{0.8f, 0.78f, 0.72f} : KtColour{0.2f, 0.2f, 0.22f};
}
KtFloat room_depth(KtNat32 x, KtNat32 y) {
  if (in_box(x, y)) return 36.0f;
  if (y >= 128) {
    const KtFloat z = 20.0f - 15.0f * static_cast<KtFloat>(y - 128) / 63.0f;
    return z * z;
  }
  return 400.0f;
}

// "depth of field" focused on the box: the box's inner pixels stay as they were and
// the far wall's stripes lose contrast. Both pictures are written for the picture
// check when KI_PICTURE_DIR names a folder.
TEST_F(DofTest, TheRoomFocusedOnTheBox) {
  const KtPoint from{0, 0, 0}, to{0, 0, -1};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), &from, &to, &up, 2, 50.0), 0u);
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), kRoomW, kRoomH, 1.0), 0u);
  _KtScreenBuffer *sb = current(kRoomW, kRoomH, room_colour, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_DEPTH);
  for (KtNat32 y = 0; y < kRoomH; ++y)
    for (KtNat32 x = 0; x < kRoomW; ++x) {
      _data v = ki::data_float(room_depth(x, y));
      KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_DEPTH, x, y, &v);
    }
  const char *dir = std::getenv("KI_PICTURE_DIR");
  if (dir) write_ppm(sb, kRoomW, kRoomH, std::string(dir) + "/room_sharp.ppm", 2.2);
  const double wall_before = contrast(sb, 40, 8, 88);
  KtShader *s = dof({{"focus plane", 6.0f}, {"aperture", 1.0f}, {"focal length", 200.0f}});
  ASSERT_EQ(run(s), 0u);
  if (dir) write_ppm(sb, kRoomW, kRoomH, std::string(dir) + "/room_depth_of_field.ppm", 2.2);
  for (KtNat32 y = 80; y < 130; ++y)
    for (KtNat32 x = 106; x < 150; ++x) {
      const KtColour want = room_colour(x, y), got = pixel(sb, x, y);
      EXPECT_NEAR(got.r, want.r, 1e-5) << x << "," << y;
      EXPECT_NEAR(got.g, want.g, 1e-5) << x << "," << y;
    }
  EXPECT_LT(contrast(sb, 40, 8, 88), 0.5 * wall_before);
}

/* ---- render-driving --------------------------------------------------------------------------------------- */

TEST_F(DofTest, RenderLightsPutsItsControlsBack) {
  current(kW, kH, stripes);
  const _data flare = ki::data_float(123.0f), mask = ki::data_bits(0x5);
  ASSERT_EQ(KiControlSet(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, const_cast<_data *>(&flare)), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_POSTPROCESS_LIGHT_MASK, const_cast<_data *>(&mask)), 0u);
  KtShader *s = make(KI_SHADER_CLASS_POSTPROCESS, "render lights");
  _data select = ki::data_none();
  select.type = KI_TYPE_ENUM;
  select.value.enumeration = 1;
  ASSERT_EQ(KiShaderSetArg(s, "lights select", &select), 0u);
  run(s);
  EXPECT_EQ(static_cast<KtShaderData *>(KiShaderGetData(s))->uniforms[0].value.int32, 6) << "the hidden lights";
  EXPECT_FLOAT_EQ(get_control(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT).value.flt, 123.0f);
  EXPECT_EQ(get_control(KI_CONTROL_POSTPROCESS_LIGHT_MASK).value.bits, 0x5u);
}

TEST_F(DofTest, TheOldTextSelectionIsReadAsVisibleOrNot) {
  KtShader *s = make(KI_SHADER_CLASS_POSTPROCESS, "render lights");
  _data adaptor[2] = {ki::data_none(), ki::data_nat32(0x05060300u)};  // the function, then the version
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_ADAPTOR, adaptor), 0u);
  ASSERT_NE(adaptor[0].value.func, nullptr);
  auto run_adaptor = reinterpret_cast<KtStatus (*)(void *)>(adaptor[0].value.func);
  auto *d = static_cast<KtShaderData *>(KiShaderGetData(s));
  ASSERT_EQ(d->arg_count, 3u);
  struct Case {
    const char *text;
    KtEnum selection;
  };
  for (const Case &c : {Case{"visible", 0}, Case{"hidden", 1}, Case{"Visible", 1}, Case{"visible ", 1}}) {
    KiDeallocate(d->args[2].value.string);
    d->args[2].value.string = KsStringNew(c.text);
    d->args[0].value.enumeration = 7;
    EXPECT_EQ(run_adaptor(d), 0u);
    EXPECT_EQ(d->args[0].value.enumeration, c.selection) << c.text;
  }
}

/* ---- "execute" ------------------------------------------------------------------------------------ */

constexpr KtNat32 kFakeRender = 0x990001u;

// What the render process saw, and what it paints: the current buffer in one colour.
struct Render {
  int runs = 0;
  _KtScreenBuffer *buffer = nullptr;
  KtNat32 width = 0, height = 0;
  KtStatus answer = 0;
};
Render g_render;

KtStatus fake_render(KtNat32 id) {
  if (id != kFakeRender) return KI_STATUS_BAD_ARG;
  ++g_render.runs;
  _KtScreenBuffer *sb = g_render.buffer = KiScreenBufferGet();
  _data w = ki::data_none(), h = ki::data_none();
  KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
  KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
  g_render.width = w.value.nat32;
  g_render.height = h.value.nat32;
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = KtColour{0.25f, 0.5f, 0.75f};
  for (KtNat32 y = 0; y < g_render.height; ++y)
    for (KtNat32 x = 0; x < g_render.width; ++x) KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v);
  return g_render.answer;
}

class ExecuteTest : public DofTest {
 protected:
  void SetUp() override {
    DofTest::SetUp();
    kitest::FakeModule &m = kitest::make_fake(0x99, "renders");
    m.on_execute = fake_render;
    KiInstallModule(m.entry());
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    g_render = Render{};
  }
  KtShader *execute(KtNat32 process) {
    KtShader *s = make(KI_SHADER_CLASS_POSTPROCESS, "execute");
    _data method = ki::data_nat32(process);
    method.type = KI_TYPE_EXECUTE;
    EXPECT_EQ(KiShaderSetArg(s, "method", &method), 0u);
    return s;
  }
};

TEST_F(ExecuteTest, ItsMethodIsTheFullRayTracerUnlessSet) {
  KtShader *s = make(KI_SHADER_CLASS_POSTPROCESS, "execute");
  _data method = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(s, "method", &method), 0u);
  EXPECT_EQ(method.value.nat32, 0x890001u);
}

// The render goes into the output copy, of the view's size, while that copy is the
// current buffer; the engine then copies it into the picture.
TEST_F(ExecuteTest, TheMethodRendersIntoTheOutputWhichBecomesThePicture) {
  _KtScreenBuffer *sb = current(kW, kH, [](KtNat32, KtNat32) { return grey(0); });
  ASSERT_EQ(run(execute(kFakeRender)), 0u);
  EXPECT_EQ(g_render.runs, 1);
  EXPECT_NE(g_render.buffer, nullptr);
  EXPECT_NE(g_render.buffer, sb) << "the output copy, not the picture";
  EXPECT_EQ(g_render.width, kW);
  EXPECT_EQ(g_render.height, kH);
  EXPECT_EQ(KiScreenBufferGet(), sb) << "the caller's buffer is current again";
  for (KtNat32 y = 0; y < kH; ++y)
    for (KtNat32 x = 0; x < kW; ++x) {
      const KtColour c = pixel(sb, x, y);
      EXPECT_EQ(c.r, 0.25f);
      EXPECT_EQ(c.g, 0.5f);
      EXPECT_EQ(c.b, 0.75f);
    }
}

// The render's status joins the run's; a process nobody answers fails the run.
TEST_F(ExecuteTest, TheRendersStatusIsTheRuns) {
  current(kW, kH, [](KtNat32, KtNat32) { return grey(0); });
  g_render.answer = KI_STATUS_WARNING;
  EXPECT_EQ(run(execute(kFakeRender)) & KI_STATUS_WARNING, KI_STATUS_WARNING);
  EXPECT_EQ(g_render.runs, 1);
  g_render.answer = 0;
  EXPECT_TRUE(KI_FAILED(run(execute(0x990007u))));
  EXPECT_EQ(g_render.runs, 1) << "no render ran";
}

TEST_F(DofTest, RenderDepthKeepsAnExistingDepthPlane) {
  _KtScreenBuffer *sb = scene(stripes, [](KtNat32, KtNat32) { return 7.0f; });
  KtShader *s = make(KI_SHADER_CLASS_POSTPROCESS, "render depth");
  run(s);
  KtScreenBufferVal planes = 0;
  ASSERT_EQ(KiScreenBufferCheckContents(sb, &planes), 0u);
  EXPECT_TRUE(planes & KI_SCREEN_BUFFER_DEPTH);
}

/* ---- "render depth" ------------------------------------------------------------------------------ */

constexpr KtNat32 kScanLineDepthPass = 0x200003u, kRayTracedDepthPass = 0x880064u, kRowHook = 0xC0001u;

// The depth passes that ran, and the shadow-map mode each saw.
struct DepthPasses {
  std::vector<KtNat32> ran;
  std::vector<KtBitfield> modes;
} g_depth;

KtStatus record_depth_pass(KtNat32 id) {
  _data mode = ki::data_none();
  KiControlGet(KI_CTL_SHADING_SHADOW_MAP_MODE, &mode);
  g_depth.ran.push_back(id);
  g_depth.modes.push_back(mode.value.bits);
  return 0;
}

// Without the ray tracer the depths come from the scan-line depth pass: a shadow-map
// mode of 1 would send the screen buffer to the ray-traced pass, which cannot run, so
// the mode is 0 for the pass and what it was afterwards. With the ray tracer the pass
// is the ray-traced one, at mode 1.
class RenderDepthTest : public DofTest {
 protected:
  void SetUp() override {
    DofTest::SetUp();
    kitest::FakeModule &m = kitest::make_fake(kScanLineDepthPass >> 16, "depth pass");
    m.on_execute = record_depth_pass;
    KiInstallModule(m.entry());
    kitest::FakeModule &rows = kitest::make_fake(kRowHook >> 16, "rows");  // holds the pass's row hook
    rows.callbacks[kRowHook] = nullptr;
    KiInstallModule(rows.entry());
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    g_depth = DepthPasses{};
  }
  // Whatever the mode before, the one pass expected runs at the mode expected, and the
  // mode is put back.
  void expect_pass(KtNat32 pass, KtBitfield during) {
    for (KtBitfield before : {0u, 1u}) {
      SCOPED_TRACE(before);
      g_depth = DepthPasses{};
      current(kW, kH, stripes);
      _data mode = ki::data_bits(before);
      ASSERT_EQ(KiControlSet(KI_CTL_SHADING_SHADOW_MAP_MODE, &mode), 0u);
      EXPECT_FALSE(KI_FAILED(run(make(KI_SHADER_CLASS_POSTPROCESS, "render depth"))));
      EXPECT_EQ(g_depth.ran, std::vector<KtNat32>{pass});
      EXPECT_EQ(g_depth.modes, std::vector<KtBitfield>{during});
      ASSERT_EQ(KiControlGet(KI_CTL_SHADING_SHADOW_MAP_MODE, &mode), 0u);
      EXPECT_EQ(mode.value.bits, before) << "the mode is put back";
    }
  }
};

TEST_F(RenderDepthTest, TheDepthPassIsTheOneThatCanRun) {
  ASSERT_NE(KiModuleIsInitialised(kRayTracedDepthPass >> 16, 0), 0u) << "no ray tracer yet";
  expect_pass(kScanLineDepthPass, 0);
  kitest::FakeModule &tracer = kitest::make_fake(kRayTracedDepthPass >> 16, "ray tracer");
  tracer.on_execute = record_depth_pass;
  KiInstallModule(tracer.entry());
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(KiModuleIsInitialised(kRayTracedDepthPass >> 16, 0), 0u);
  expect_pass(kRayTracedDepthPass, 1);
}

TEST_F(DofTest, Flares3dLeavesTheListAsItFoundIt) {
  current(kW, kH, stripes);
  KtShader *none = make(KI_SHADER_CLASS_POSTPROCESS, "none");
  KtShader *f = make(KI_SHADER_CLASS_POSTPROCESS, "flares 3d");
  const _data shader = [&] {
    _data v = ki::data_ptr(none);
    v.type = KI_TYPE_SHADER;
    return v;
  }();
  KiShaderSetArg(f, "visible flare", &shader);
  KiShaderSetArg(f, "hidden flare", &shader);
  KtShaderReference mine = list({f});
  ASSERT_EQ(KiPostprocessListSet(mine), 0u);
  KiExecute(KI_PROCESS_POSTPROCESS_FULL);
  EXPECT_EQ(KiPostprocessListGet(), mine);
}

}  // namespace
}  // namespace pptest
