// Filter shaders: the filter records of materials and of the module (replacing,
// removing, the class marks under an all filter, references, diagnostics), and the
// installation at full-quality pixel samples: class filters around a class shader,
// the all filter around the whole surface with its caching sampler.

#include "shading_test.h"

namespace {

using namespace shadetest;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
using SamplerFunc = KtStatus (*)(KtShadeContext *, void *);

// A filter that takes a number of samples through the sampler it is given and keeps
// the mean colour; each prototype counts its own calls.
struct Taken {
  int calls = 0;
  int samples = 2;
  KtShader *inner = nullptr;
};
Taken g_class, g_all;

KtStatus take(Taken &t, KtShaderGlobals *g, KtShader *inner, SamplerFunc sampler) {
  ++t.calls;
  t.inner = inner;
  KtShadeContext *sc = KiShadeContextCreate();
  KiShadeContextSetPrim(sc, static_cast<KtPrim *>(g->prim));
  KiShadeContextSetVert(sc, g->vertex_data);
  KtColour sum{0, 0, 0};
  for (int i = 0; i < t.samples; ++i) {
    sampler(sc, g);
    KtColour co{};
    KiShadeContextGetCo(sc, &co);
    sum = KtColour{sum.r + co.r, sum.g + co.g, sum.b + co.b};
  }
  KiShadeContextDestroy(sc);
  if (t.samples) g->Co = KtColour{sum.r / t.samples, sum.g / t.samples, sum.b / t.samples};
  return 0;
}
KtStatus class_filter(void *, KtShaderGlobals *g, KtShader *inner, SamplerFunc sampler) {
  return take(g_class, g, inner, sampler);
}
KtStatus all_filter(void *, KtShaderGlobals *g, KtShader *inner, SamplerFunc sampler) {
  return take(g_all, g, inner, sampler);
}

int g_preview_runs = 0, g_full_runs = 0;
KtStatus split_preview(KtShaderProto *, void *globals, void *) {
  ++g_preview_runs;
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{0, 1, 0};
  return 0;
}
KtStatus split_full(KtShaderProto *, void *globals, void *) {
  ++g_full_runs;
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{0, 0, 1};
  return 0;
}

using GetFilter = KtShader *(*)(KtMaterial *, KtNat32);
using SetFilter = KtStatus (*)(KtMaterial *, KtNat32, KtShader *);
using GetModuleFilter = KtShader *(*)(KtNat32);
using SetModuleFilter = KtStatus (*)(KtNat32, KtShader *);

class FilterTest : public ::testing::Test {
 protected:
  Kernel kernel{{.polygons = true}};
  KtMaterial *m = nullptr;
  Quad q;
  KtShader *a = nullptr, *b = nullptr, *everything = nullptr;
  GetFilter get = nullptr;
  SetFilter set = nullptr;
  GetModuleFilter get_module = nullptr;
  SetModuleFilter set_module = nullptr;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    define_default_shaders();
    ASSERT_TRUE(define(KI_SHADER_CLASS_FILTER, "class filter", nullptr, {},
                       {{KI_SHADER_ENTRY_FULL, ki::as_func(class_filter)}}));
    ASSERT_TRUE(define(KI_SHADER_CLASS_FILTER, "all filter", nullptr, {}, {{KI_SHADER_ENTRY_FULL, ki::as_func(all_filter)}}));
    ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "split", nullptr, {},
                       {{KI_SHADER_ENTRY_PREVIEW, ki::as_func(split_preview)},
                        {KI_SHADER_ENTRY_FULL, ki::as_func(split_full)}}));
    a = KiShaderCreate(KI_SHADER_CLASS_FILTER, "class filter");
    b = KiShaderCreate(KI_SHADER_CLASS_FILTER, "class filter");
    everything = KiShaderCreate(KI_SHADER_CLASS_FILTER, "all filter");
    m = KiMaterialCreate();
    get = ki::callback<GetFilter>(KI_CB_SHADING_MATERIAL_GET_FILTER);
    set = ki::callback<SetFilter>(KI_CB_SHADING_MATERIAL_SET_FILTER);
    get_module = ki::callback<GetModuleFilter>(KI_CB_SHADING_GET_FILTER);
    set_module = ki::callback<SetModuleFilter>(KI_CB_SHADING_SET_FILTER);
    ASSERT_TRUE(get && set && get_module && set_module);
    g_class = Taken{};
    g_all = Taken{};
    g_plain_runs = g_preview_runs = g_full_runs = 0;
  }
  void TearDown() override {
    set_module(KI_SHADER_CLASS_ALL, nullptr);
    if (q.prim) KiPrimitiveDestroy(q.prim);
    KiMaterialDestroy(m);
    for (KtShader *s : {a, b, everything}) KiShaderDestroy(s);
  }
  // Shades one vertex of the quad as a full-quality pixel sample.
  KtShaderGlobals *shade() {
    q = make_quad(false, false, m);
    EXPECT_EQ(KiShadingInitialiseImage(3), 0u);
    KtShaderGlobals *g = context()->globals;
    EXPECT_EQ(g->sample_type, KtInt32{KI_SAMPLE_PIXEL});
    g->unitI = KtVector{0, 0, -1};
    EXPECT_EQ(KiShadingInitialisePolygon(q.prim, q.poly), 0u);
    EXPECT_EQ(KiVertexShade(q.prim, q.vertices[0]), 0u);
    return g;
  }
  KtNat32 references(KtShader *s) { return s->reference_count; }
};

TEST_F(FilterTest, AnAllFilterReplacesTheClassFiltersAndMarksLaterOnes) {
  ASSERT_EQ(set(m, KI_SHADER_CLASS_COLOUR, a), 0u);
  ASSERT_EQ(set(m, KI_SHADER_CLASS_REFLECTANCE, b), 0u);
  EXPECT_EQ(m->filters.any_filter, 1u);
  EXPECT_EQ(m->filters.filter_flags, 0u);
  EXPECT_EQ(references(a), 2u) << "the record holds one";
  ASSERT_EQ(set(m, KI_SHADER_CLASS_ALL, everything), 0u);
  EXPECT_EQ(get(m, KI_SHADER_CLASS_COLOUR), nullptr);
  EXPECT_EQ(get(m, KI_SHADER_CLASS_REFLECTANCE), nullptr);
  EXPECT_EQ(get(m, KI_SHADER_CLASS_ALL), everything);
  EXPECT_EQ(m->filters.filter_flags, KI_MATERIAL_FILTER_ALL);
  EXPECT_EQ(references(a), 1u);
  // Class filters set under the all filter are marked.
  ASSERT_EQ(set(m, KI_SHADER_CLASS_COLOUR, a), 0u);
  ASSERT_EQ(set(m, KI_SHADER_CLASS_TRANSPARENCY, b), 0u);
  EXPECT_EQ(m->filters.filter_flags, KI_MATERIAL_FILTER_ALL | KI_MATERIAL_FILTER_COLOUR | KI_MATERIAL_FILTER_TRANSPARENCY);
  // Setting the one a class holds leaves it in place.
  ASSERT_EQ(set(m, KI_SHADER_CLASS_COLOUR, a), 0u);
  EXPECT_EQ(references(a), 2u);
  // Setting the same all filter again keeps it and removes the class filters.
  ASSERT_EQ(set(m, KI_SHADER_CLASS_ALL, everything), 0u);
  EXPECT_EQ(references(everything), 2u);
  EXPECT_EQ(get(m, KI_SHADER_CLASS_COLOUR), nullptr);
  // Removing the all filter removes everything and every mark.
  ASSERT_EQ(set(m, KI_SHADER_CLASS_COLOUR, a), 0u);
  ASSERT_EQ(set(m, KI_SHADER_CLASS_ALL, nullptr), 0u);
  EXPECT_EQ(m->filters.filter_flags, 0u);
  EXPECT_EQ(m->filters.any_filter, 0u);
  for (KtNat32 c : {KI_SHADER_CLASS_ALL, KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_TRANSPARENCY})
    EXPECT_EQ(get(m, c), nullptr);
  EXPECT_EQ(references(a), 1u);
  EXPECT_EQ(references(everything), 1u);
  // A null class filter removes without advancing the shader time; a filter advances it.
  const KtNat32 before = KsShaderCurrentTime();
  ASSERT_EQ(set(m, KI_SHADER_CLASS_DISPLACEMENT, nullptr), 0u);
  EXPECT_EQ(KsShaderCurrentTime(), before);
  ASSERT_EQ(set(m, KI_SHADER_CLASS_DISPLACEMENT, a), 0u);
  EXPECT_NE(KsShaderCurrentTime(), before);
  // A copy of the material has filters of its own; destroying the material releases them.
  KtMaterial *copy = KiMaterialCopy(m);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(get(copy, KI_SHADER_CLASS_DISPLACEMENT), nullptr);
  EXPECT_NE(get(copy, KI_SHADER_CLASS_DISPLACEMENT), a);
  KiMaterialDestroy(copy);
  // The module's record works alike.
  ASSERT_EQ(set_module(KI_SHADER_CLASS_ALL, everything), 0u);
  ASSERT_EQ(set_module(KI_SHADER_CLASS_COLOUR, b), 0u);
  EXPECT_EQ(get_module(KI_SHADER_CLASS_COLOUR), b);
  EXPECT_EQ(get_module(KI_SHADER_CLASS_ALL), everything);
  EXPECT_EQ(ks_si_module_filters().filter_flags, KI_MATERIAL_FILTER_ALL | KI_MATERIAL_FILTER_COLOUR);
  ASSERT_EQ(set_module(KI_SHADER_CLASS_ALL, nullptr), 0u);
  EXPECT_EQ(get_module(KI_SHADER_CLASS_COLOUR), nullptr);
  EXPECT_EQ(ks_si_module_filters().any_filter, 0u);
}

TEST_F(FilterTest, BadArgumentsRaiseTheirDiagnostics) {
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(set(nullptr, KI_SHADER_CLASS_COLOUR, a), kBad);
  EXPECT_EQ(get(nullptr, KI_SHADER_CLASS_COLOUR), nullptr);
  EXPECT_EQ(set(m, KI_SHADER_CLASS_TEXTURE_SPACE, a), kBad);
  EXPECT_EQ(get(m, KI_SHADER_CLASS_TEXTURE_SPACE), nullptr);
  EXPECT_EQ(set_module(0x50099u, a), kBad);
  std::vector<KtNat32> seen;
  for (const kitest::Diagnostic &d : capture.all()) {
    seen.push_back(d.number);
    EXPECT_EQ(d.module, KI_MODULE_SHADER);
    EXPECT_EQ(d.status, kBad);
  }
  EXPECT_EQ(seen, (std::vector<KtNat32>{238, 239, 240, 241, 240}));
  capture.clear();
  EXPECT_EQ(get_module(0x50099u), nullptr);
  EXPECT_TRUE(capture.all().empty()) << "the module's get has no diagnostic";
  EXPECT_EQ(m->filters.any_filter, 0u) << "nothing changed";
  EXPECT_EQ(references(a), 1u);
}

TEST_F(FilterTest, AClassFilterWrapsTheClassShaderAtPixelSamples) {
  ASSERT_EQ(set(m, KI_SHADER_CLASS_COLOUR, a), 0u);
  shade();
  EXPECT_EQ(g_class.calls, 1);
  EXPECT_EQ(g_class.inner, m->colour);
  EXPECT_EQ(g_plain_runs, 2) << "the colour shader once for each of the filter's samples";
}

TEST_F(FilterTest, AModuleWideColourFilterLeavesAShaderWithAFullFunctionOfItsOwn) {
  ASSERT_EQ(set_module(KI_SHADER_CLASS_COLOUR, a), 0u);
  shade();
  EXPECT_EQ(g_class.calls, 1);
  if (q.prim) KiPrimitiveDestroy(q.prim);
  q = Quad{};
  g_class = Taken{};
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "split"), 0u);
  KtShaderGlobals *g = shade();
  EXPECT_EQ(g_class.calls, 0);
  EXPECT_EQ(g_full_runs, 1);
  EXPECT_EQ(g_preview_runs, 0);
  EXPECT_EQ(g->Co, (KtColour{0, 0, 1}));
  // The same filter on the material itself wraps it, running its first function.
  if (q.prim) KiPrimitiveDestroy(q.prim);
  q = Quad{};
  g_full_runs = 0;
  ASSERT_EQ(set(m, KI_SHADER_CLASS_COLOUR, a), 0u);
  shade();
  EXPECT_EQ(g_class.calls, 1);
  EXPECT_EQ(g_preview_runs, 2);
  EXPECT_EQ(g_full_runs, 0);
  ASSERT_EQ(set_module(KI_SHADER_CLASS_COLOUR, nullptr), 0u);
}

// Under a module-wide all filter the shader the colour filter leaves alone still runs
// its full function: the all filter's samples must not turn it into its preview.
TEST_F(FilterTest, AColourShaderLeftAloneUnderAnAllFilterRunsItsFullFunction) {
  g_all.samples = 1;
  ASSERT_EQ(set_module(KI_SHADER_CLASS_ALL, everything), 0u);
  ASSERT_EQ(set_module(KI_SHADER_CLASS_COLOUR, a), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "split"), 0u);
  KtShaderGlobals *g = shade();
  EXPECT_EQ(g_all.calls, 1);
  EXPECT_EQ(g_class.calls, 0);
  EXPECT_EQ(g_full_runs, 1);
  EXPECT_EQ(g_preview_runs, 0);
  EXPECT_EQ(g->Co, (KtColour{0, 0, 1}));
}

TEST_F(FilterTest, AnAllFilterWithoutSamplesShadesTheSurfaceOnce) {
  g_all.samples = 0;
  ASSERT_EQ(set(m, KI_SHADER_CLASS_ALL, everything), 0u);
  shade();
  EXPECT_EQ(g_all.calls, 1);
  EXPECT_EQ(g_all.inner, nullptr);
  EXPECT_EQ(g_plain_runs, 1);
  EXPECT_EQ(context()->filter_caches.samples, 0u);
}

TEST_F(FilterTest, AnAllFilterSamplesTheWholeSurface) {
  g_all.samples = 3;
  ASSERT_EQ(set(m, KI_SHADER_CLASS_ALL, everything), 0u);
  shade();
  EXPECT_EQ(g_all.calls, 1);
  EXPECT_EQ(g_plain_runs, 3);
  EXPECT_EQ(context()->filter_caches.samples, 3u);
}

TEST_F(FilterTest, AClassFilterUnderAnAllFilterRunsOncePerPixel) {
  g_all.samples = 3;
  g_class.samples = 2;
  ASSERT_EQ(set(m, KI_SHADER_CLASS_ALL, everything), 0u);
  ASSERT_EQ(set(m, KI_SHADER_CLASS_COLOUR, a), 0u);
  shade();
  EXPECT_EQ(g_all.calls, 1);
  EXPECT_EQ(g_class.calls, 1) << "its result is cached for the all filter's later samples";
  EXPECT_EQ(g_plain_runs, 2);
  EXPECT_EQ(context()->filter_caches.samples, 3u);
  EXPECT_EQ(context()->filter_caches.colour_valid, 1u);
}

// The caching sampler follows the marks of the material's own record: a material that
// takes the module's filters has none, and the module's class filter then runs inside
// every sample of the all filter.
TEST_F(FilterTest, AModuleWideAllFilterSamplesThroughTheModulesClassFilters) {
  g_all.samples = 3;
  g_class.samples = 2;
  ASSERT_EQ(set_module(KI_SHADER_CLASS_ALL, everything), 0u);
  ASSERT_EQ(set_module(KI_SHADER_CLASS_COLOUR, a), 0u);
  ASSERT_EQ(ks_si_module_filters().filter_flags, KtBitfield{KI_MATERIAL_FILTER_ALL | KI_MATERIAL_FILTER_COLOUR});
  ASSERT_EQ(m->filters.filter_flags, 0u);
  shade();
  EXPECT_EQ(g_all.calls, 1);
  EXPECT_EQ(g_class.calls, 3) << "once in each of the all filter's samples";
  EXPECT_EQ(g_plain_runs, 6);
  EXPECT_EQ(context()->filter_caches.colour_valid, 0u);
  set_module(KI_SHADER_CLASS_COLOUR, nullptr);
}

TEST_F(FilterTest, FiltersActOnlyAtFullQualityPixelSamples) {
  ASSERT_EQ(set(m, KI_SHADER_CLASS_COLOUR, a), 0u);
  q = make_quad(false, false, m);
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  KtShaderGlobals *g = context()->globals;
  g->unitI = KtVector{0, 0, -1};
  ASSERT_EQ(KiShadingInitialisePolygon(q.prim, q.poly), 0u);
  ASSERT_EQ(KiVertexShade(q.prim, q.vertices[0]), 0u);
  EXPECT_EQ(g_class.calls, 0);
  EXPECT_EQ(g_plain_runs, 1);
}

}  // namespace
