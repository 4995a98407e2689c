// Texture maps of shaders: a 512-square bake of a procedural colour shader through
// KiShaderCreateColourTextureMap against a plain loop that runs the same shader at the
// same texture coordinates and stores the bytes itself, in the same binary; the
// difference is what the bake adds per pixel (the shade context, the copy into the
// globals and the pixel store).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_param.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "kishader.h"

namespace {

constexpr int kSide = 512;

// Stripes in s and t: Co = (frac(8 s), frac(8 t), 0.5).
KtStatus stripes(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co = KtColour{8.0f * g->s - std::floor(8.0f * g->s), 8.0f * g->t - std::floor(8.0f * g->t), 0.5f};
  return 0;
}
KtStatus uniforms(void *) { return 0; }

void define_stripes() {
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, KI_SHADER_CLASS_COLOUR, KsStringNew("bench stripes"), 0x07000000u);
  KiHistoryAddElement(names, r);
  KtCollection *params = KiCollectionCreate("bench parameters");
  const _data scale = ki::data_float(1.0f);
  KtParamDef *d = nullptr;
  KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_FLOAT, 0, "scale", &scale, 0x07000000u, 1, &d);
  KiCollectionAddElement(params, d);
  KtStatus s = KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, names, params, nullptr, nullptr);
  _data u = ki::data_func(uniforms), f = ki::data_func(stripes);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &f);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &f);
  KiShaderPrototypeCommit(s);
  // The shader varies with s and t (flag word 0 is 1).
  static KtNat32 flags[9] = {1, 0, 4, 0x23, 0, 0, 0, 0, 0};
  const _data v = ki::data_ptr(flags);
  KiShaderPrototypeSetArg(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "bench stripes"),
                          "KSD:default flags", nullptr, &v);
}

struct Scene {
  KtMaterial *material = nullptr;
  Scene() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiSystemStart();
    define_stripes();
    KiAAContextSetDefaults();
    material = KiMaterialCreate();
    KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_COLOUR, "bench stripes");
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

void BM_ColourTextureMap512(benchmark::State &state) {
  KtMaterial *m = scene().material;
  for (auto _ : state) {
    KtImage *image = nullptr;
    if (KiShaderCreateColourTextureMap(m, kSide, kSide, 1, &image) != 0) state.SkipWithError("bake failed");
    benchmark::DoNotOptimize(image);
    KiImageDestroy(image);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ColourTextureMap512)->Unit(benchmark::kMillisecond);

// The same shader at the same coordinates, its colour stored as bytes by the loop.
void BM_PlainLoopCallingTheShader512(benchmark::State &state) {
  KtShader *shader = KiMaterialGetShader(scene().material, KI_SHADER_CLASS_COLOUR);
  KtShaderGlobals *g = KiShaderGetGlobals();
  std::vector<KtNat8> bytes(static_cast<size_t>(kSide) * kSide * 3);
  const auto byte = [](KtFloat v) { return static_cast<KtNat8>(v > 1.0f ? 255 : v > 0.0f ? v * 255.0f : 0); };
  for (auto _ : state) {
    KiShaderReset(shader);
    KtNat8 *p = bytes.data();
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        g->s = (x + 0.5f) / kSide;
        g->t = (y + 0.5f) / kSide;
        KiShaderExecute(shader);
        *p++ = byte(g->Co.r);
        *p++ = byte(g->Co.g);
        *p++ = byte(g->Co.b);
      }
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_PlainLoopCallingTheShader512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
