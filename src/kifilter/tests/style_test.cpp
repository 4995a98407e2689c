// The "scan line" render style with the filter module present: it makes four generic
// filters per instance, installs them on the components asked for for the length of
// one render with the style's filter arguments, and puts the earlier filters back.

#include <map>
#include <string>

#include "fi_test.h"
#include "kiitface.h"
#include "kishslte.h"

namespace {

constexpr KtNat32 kClasses[] = {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_DISPLACEMENT,
                                KI_SHADER_CLASS_TRANSPARENCY};

// What the stand-in advanced renderer saw while the style's process ran.
struct During {
  std::map<KtNat32, KtShader *> filters;
  std::map<std::string, _data> colour_args;
  int runs = 0;
};
During g_during;

KtStatus record(KtNat32) {
  ++g_during.runs;
  for (KtNat32 c : kClasses) g_during.filters[c] = KiFilterGet(c);
  if (KtShader *f = KiFilterGet(KI_SHADER_CLASS_COLOUR))
    for (const char *name : {"pulse generator", "map", "reconstruction filter", "width", "height", "adaptive level",
                             "adaptive threshold"}) {
      _data v = ki::data_none();
      if (KiShaderGetArg(f, name, &v) == 0) g_during.colour_args[name] = v;
    }
  return 0;
}

struct StyleKernel : shadetest::Kernel {
  StyleKernel() : shadetest::Kernel({.view = true}) {
    g_during = During{};
    kitest::FakeModule &advanced = kitest::make_fake(32, "kirenadv");
    advanced.on_execute = record;
    KiInstallModule(advanced.entry());
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryFilter);
    start_status |= KiSystemStart();
  }
  // Quiet: the scan-line renderer and the ray-tracing core whose controls the style
  // reads are absent.
  kitest::DiagnosticCapture capture;
};

_data typed(KtType t, KtNat32 v) {
  _data d = ki::data_nat32(v);
  d.type = t;
  return d;
}

TEST(ScanLineStyleFilters, InstallsItsFiltersForOneRenderAndPutsTheEarlierOnesBack) {
  StyleKernel k;
  ASSERT_EQ(k.start_status & KI_STATUS_FAIL, 0u);
  KtShader *earlier = KiShaderCreate(KI_SHADER_CLASS_FILTER, "generic filter");
  ASSERT_NE(earlier, nullptr);
  ASSERT_EQ(KiFilterSet(KI_SHADER_CLASS_REFLECTANCE, earlier), 0u);
  KtShader *style = KiInterfaceCreate("scan line");
  ASSERT_NE(style, nullptr);
  const _data on = ki::data_bool(1), adaptive = typed(KI_TYPE_ENUM, 1), gaussian = typed(KI_TYPE_ENUM, 18),
              world = typed(KI_TYPE_ENUM, 2), three = typed(KI_TYPE_INT32, 3), five = typed(KI_TYPE_INT32, 5),
              components = typed(KI_TYPE_BITFIELD, 0x6), threshold = ki::data_float(0.25f);
  for (auto [name, value] : std::initializer_list<std::pair<const char *, const _data *>>{
           {"filtering", &on}, {"filter material components", &components}, {"filter pulse generator", &adaptive},
           {"filter map", &world}, {"filter reconstructor", &gaussian}, {"filter width", &three},
           {"filter height", &five}, {"filter adaptive level", &three}, {"filter adaptive threshold", &threshold}})
    ASSERT_EQ(KiShaderSetArg(style, name, value), 0u) << name;

  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  ASSERT_EQ(g_during.runs, 1);
  // Colour and reflectance (bits 1 and 2) filtered by the style's own two shaders.
  KtShader *colour = g_during.filters[KI_SHADER_CLASS_COLOUR], *reflectance = g_during.filters[KI_SHADER_CLASS_REFLECTANCE];
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(reflectance, nullptr);
  EXPECT_NE(colour, reflectance);
  EXPECT_NE(reflectance, earlier);
  EXPECT_EQ(g_during.filters[KI_SHADER_CLASS_DISPLACEMENT], nullptr);
  EXPECT_EQ(g_during.filters[KI_SHADER_CLASS_TRANSPARENCY], nullptr);
  const std::pair<const char *, KtNat32> want[] = {{"pulse generator", 1}, {"map", 2}, {"reconstruction filter", 18},
                                                   {"width", 3},           {"height", 5}, {"adaptive level", 3}};
  for (const auto &[name, value] : want) EXPECT_EQ(g_during.colour_args[name].value.nat32, value) << name;
  EXPECT_FLOAT_EQ(g_during.colour_args["adaptive threshold"].value.flt, 0.25f);

  // Afterwards every class has the filter it had before.
  EXPECT_EQ(KiFilterGet(KI_SHADER_CLASS_COLOUR), nullptr);
  EXPECT_EQ(KiFilterGet(KI_SHADER_CLASS_REFLECTANCE), earlier);
  EXPECT_EQ(KiFilterGet(KI_SHADER_CLASS_DISPLACEMENT), nullptr);
  EXPECT_EQ(KiFilterGet(KI_SHADER_CLASS_TRANSPARENCY), nullptr);

  // With filtering off a later render installs nothing and puts nothing back.
  const _data off = ki::data_bool(0);
  ASSERT_EQ(KiShaderSetArg(style, "filtering", &off), 0u);
  ASSERT_EQ(KiFilterSet(KI_SHADER_CLASS_REFLECTANCE, nullptr), 0u);
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(g_during.filters[KI_SHADER_CLASS_COLOUR], nullptr);
  EXPECT_EQ(g_during.filters[KI_SHADER_CLASS_REFLECTANCE], nullptr);
  KiShaderDestroy(style);
  KiShaderDestroy(earlier);
}

TEST(ScanLineStyleFilters, WithoutAllFourFilterShadersFilteringIsSkipped) {
  StyleKernel k;
  ASSERT_EQ(k.start_status & KI_STATUS_FAIL, 0u);
  const _data on = ki::data_bool(1);
  // Every allocation of making the style fails once in turn; a style that is made
  // either filters all four components or none, and frees what it made.
  int filtered = 0, skipped = 0;
  for (std::uint64_t n = 1; n < 10000; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtShader *style = KiInterfaceCreate("scan line");
    const bool hit = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!hit) {
      KiShaderDestroy(style);
      break;
    }
    if (!style) continue;
    SCOPED_TRACE(n);
    ASSERT_EQ(KiShaderSetArg(style, "filtering", &on), 0u);
    g_during = During{};
    EXPECT_EQ(KiRenderStyleExecute(style), 0u);
    int installed = 0;
    for (KtNat32 c : kClasses) installed += g_during.filters[c] != nullptr;
    EXPECT_TRUE(installed == 0 || installed == 4) << installed;
    (installed ? filtered : skipped)++;
    for (KtNat32 c : kClasses) EXPECT_EQ(KiFilterGet(c), nullptr);
    KiShaderDestroy(style);
  }
  EXPECT_GT(skipped, 0) << "some failure reached a filter shader";
}

}  // namespace
