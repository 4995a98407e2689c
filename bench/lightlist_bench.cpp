// Reading the light list of a light studio of 100 point lights, with nothing changed
// since the last read and after one light's intensity changed, against handing the
// same compiled shaders to the shading module as its light list (KiLightListSet).
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <vector>

#include "ki_shader_frame.hpp"
#include "kigeom.h"
#include "kiobject.h"
#include "kishader.h"
#include "kishaddb.h"
#include "kixform.h"
#include "sn_entry.h"
#include "lights/sn_light.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"

namespace {

constexpr int kLights = 100;

// The pointers are plain and Setup has no destructor: studio, lights and compiled list stay alive
// until the process ends, so the benchmarks can share them.
struct Setup {
  _KtEntity *studio = nullptr;
  std::vector<_KtEntity *> lights;
  KtShaderReference compiled = nullptr;  // the compiled shaders, for the anchor
};

constexpr ki::shframe::Param param(const char *name, KtType type, KtNat32 uid) {
  ki::shframe::Param p;
  p.name = name;
  p.type = type;
  p.flags = KI_PARAM_TYPE_LOCAL;
  p.version = 0x07060300;
  p.uid = uid;
  return p;
}
constexpr ki::shframe::Param kPoint[] = {param("intensity", KI_TYPE_FLOAT, 1), param("colour", KI_TYPE_COLOUR, 2),
                                         param("location", KI_TYPE_POINT, 3)};

Setup &setup() {
  // Built once, on the first call. The benchmarks call setup() ahead of their timed loops, so
  // module start-up and light creation stay out of the figures.
  static Setup s = [] {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    KiInstallModule(KiEntryGeometry);
    KiSystemStart();
    KiInstallModule(KiEntryTransforms);
    KiSystemStart();
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryShader);
    KiSystemStart();
    ks_sn_module_bring_up();
    // A word of 0 leaves the entry's word as sn_shade_new_entry made it; here only the class entry
    // passes one.
    auto add = [](KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat32 word) {
      KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
      if (word) e->word = word;
      sn_shade_add_entry_to_table(e, false);
    };
    // Entries are tied by index: class 8 is the parent of shader 107, which is the parent of the
    // three parameters 108 to 110.
    add(8, 0, kShadeClass, "light", 0x50008);
    add(107, 8, kShadeShader, "point light", 0);
    add(108, 107, 0x103, "intensity", 0);
    add(109, 107, 0x107, "colour", 0);
    add(110, 107, 0x109, "location", 0);
    sn_shade_order_shaders(true);
    // The name and class word must match those given to KiShaderCreate below, and the parameters
    // in kPoint carry the names of entries 108 to 110.
    ki::shframe::register_shader({"point light", 0x50008, 0x07060300, kPoint});
    // The bring-up has started the light unit with the others.
    Setup out;
    out.studio = ks_sn_light_studio_create("studio", nullptr);
    for (int i = 0; i < kLights; ++i) {
      _KtEntity *l = ks_sn_light_create("light", KiShaderCreate(0x50008, "point light"));
      ks_sn_entity_exchange(l, out.studio, nullptr, 0x40030000u);
      out.lights.push_back(l);
    }
    _data v = ki::data_none();
    // This read is kept rather than released, because BM_LightListSetSameShaders hands the same
    // reference over on each iteration.
    ks_sn_entity_get_variable(out.studio, 0x600002, &v);
    out.compiled = static_cast<KtShaderReference>(v.value.ptr);
    return out;
  }();
  return s;
}

KtSnLightView g_view{KI_LIGHT_USAGE_STANDARD, 0, 0, 0};

// Each read gives a reference that is destroyed here, so the timing covers the release as well as
// the read.
void read_list(Setup &s) {
  _data v = ki::data_none();
  benchmark::DoNotOptimize(ks_sn_entity_get_variable(s.studio, 0x600002, &v));
  KiShaderReferenceDestroy(static_cast<KtShaderReference>(v.value.ptr), 0);
}

void BM_LightListReadUnchanged(benchmark::State &state) {
  Setup &s = setup();
  ks_sn_light_view_set(&g_view);
  for (auto _ : state) read_list(s);
  // The view is a global set for this run, so it is cleared before the next benchmark starts.
  ks_sn_light_view_set(nullptr);
}
BENCHMARK(BM_LightListReadUnchanged);

void BM_LightListReadAfterOneChange(benchmark::State &state) {
  Setup &s = setup();
  ks_sn_light_view_set(&g_view);
  auto *first = static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(sn_get_light_data(s.lights[0])->descriptor));
  float intensity = 1;
  for (auto _ : state) {
    // Intensity alternates 2, 1, 2 and so on, so successive iterations of a run store a different
    // value instead of repeating one. The cost of KiShaderSetArg is part of the measured time.
    intensity = intensity == 1 ? 2 : 1;
    _data v = ki::data_float(intensity);
    KiShaderSetArg(first, "intensity", &v);
    read_list(s);
  }
  ks_sn_light_view_set(nullptr);
}
BENCHMARK(BM_LightListReadAfterOneChange);

void BM_LightListSetSameShaders(benchmark::State &state) {
  Setup &s = setup();
  for (auto _ : state) benchmark::DoNotOptimize(KiLightListSet(s.compiled));
}
BENCHMARK(BM_LightListSetSameShaders);

}  // namespace

BENCHMARK_MAIN();
