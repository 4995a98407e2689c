// Shader-level filtering under the a-buffer at 1024 x 768: a render whose colour
// shader is filtered by the default generic filter (a 2 x 2 lattice and a box)
// against the same render unfiltered, and against a colour shader that itself
// evaluates its colour at four positions per fragment, all in this binary.

#include <benchmark/benchmark.h>

#include <cmath>

#include "ki_bench_kernel.h"
#include "ki_bench_scanline.h"
#include "kifilter.h"
#include "kiitface.h"
#include "kirenadv.h"
#include "kirenstd.h"
#include "kixform.h"

namespace {

constexpr KtNat32 kWidth = 1024, kHeight = 768, kTriangles = 100000;

KtColour wave(double x, double y) {
  return KtColour{static_cast<KtFloat>(0.5 + 0.5 * std::sin(0.31 * x + 0.17 * y)),
                  static_cast<KtFloat>(0.5 + 0.5 * std::cos(0.23 * x * 0.05 * y)),
                  static_cast<KtFloat>(0.5 + 0.5 * std::sin(0.11 * (x - y)))};
}

KtStatus wave_colour(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co = wave(g->Pw->x, g->Pw->y);
  return 0;
}

// The same colour taken at the four lattice positions of the pixel (one pixel is
// one world unit in this view) and averaged: the work the filter does, by hand.
KtStatus wave_colour_four(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtColour sum{0, 0, 0};
  for (double oy : {-1.0 / 6, 1.0 / 6})
    for (double ox : {-1.0 / 6, 1.0 / 6}) {
      const KtColour c = wave(g->Pw->x + ox, g->Pw->y + oy);
      sum.r += c.r / 4, sum.g += c.g / 4, sum.b += c.b / 4;
    }
  g->Co = sum;
  return 0;
}

KtStatus no_row(KtInt32, void *) { return 0; }

struct System {
  KtPrim *mesh = nullptr;
  KtMaterial *material = nullptr;
  KtShader *filter = nullptr;
  System() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryStandardRenderer);
    KiInstallModule(KiEntryAdvancedRenderer);
    KiInstallModule(KiEntryFilter);
    KiSystemStart();
    kibench::scan::set_up_scene(kWidth, kHeight);
    kibench::scan::define(KI_SHADER_CLASS_COLOUR, "wave", ki::as_func(wave_colour));
    kibench::scan::define(KI_SHADER_CLASS_COLOUR, "wave four", ki::as_func(wave_colour_four));
    const auto t = kibench::scan::make_triangles(kTriangles, kWidth, kHeight, 8.0f, 1, 18, 38);
    mesh = kibench::scan::make_mesh(t, kTriangles, kHeight);
    material = KiPrimitiveGetMaterial(mesh);
    filter = KiShaderCreate(KI_SHADER_CLASS_FILTER, "generic filter");
    KiCallBackSet(KI_CB_SR_ROW_OUTPUT, ki::as_func(no_row));
  }
};

System &system_once() {
  static System s;
  return s;
}

void run(benchmark::State &state, const char *colour, bool filtered) {
  System &s = system_once();
  if (!s.material || !s.filter) {
    state.SkipWithError("no scene");
    return;
  }
  KiMaterialSetShaderByPrototype(s.material, KI_SHADER_CLASS_COLOUR, colour);
  KiFilterSet(KI_SHADER_CLASS_COLOUR, filtered ? s.filter : nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(KI_PROCESS_AR_FULL));
  KiFilterSet(KI_SHADER_CLASS_COLOUR, nullptr);
}

void BM_ABufferUnfiltered(benchmark::State &state) { run(state, "wave", false); }
void BM_ABufferGenericColourFilter(benchmark::State &state) { run(state, "wave", true); }
void BM_ABufferFourShadesPerFragment(benchmark::State &state) { run(state, "wave four", false); }

BENCHMARK(BM_ABufferUnfiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ABufferGenericColourFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ABufferFourShadesPerFragment)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
