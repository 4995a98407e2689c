// Colour displacements: "colour displacement" over a "wrapped image" on a 512 x 256
// picture (three runs of the colour shader per sample, the normal bent by the
// brightness differences) against three area samples of the same texture at the same
// points, in the same binary: the difference is what the displacement adds to the
// texture lookups it is made of.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_texture.h"
#include "ki_image.h"
#include "ki_texture.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kixform.h"
#include "si_internal.h"

namespace {

constexpr int kWidth = 512, kHeight = 256;
constexpr int kBatch = 1 << 14;
using Footprint = kibench::FixedFootprint<kWidth / 2>;  // 4 x 2 texels

struct Scene {
  KtImage *image = nullptr;
  KtShader *wrapped = nullptr, *displace = nullptr;
  KtShaderExecuteFunc displace_shade = nullptr;
  KtTexture *texture = nullptr;
  KtFloat step_s = 0, step_t = 0;
  std::vector<float> st;
  KtPoint P{}, Pw{};
  KtVector N{0, 0, 1}, dPds{1, 0, 0}, dPdt{0, 1, 0};

  Scene() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiSystemStart();
    std::uint32_t seed = 12345;
    image = kibench::random_image(kWidth, kHeight, &seed);
    st = kibench::random_coordinates(2 * kBatch, &seed);
    wrapped = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image");
    const _data v = ki::data_ptr(image);
    KiShaderSetArg(wrapped, "image", &v);
    KiShaderReset(wrapped);
    _data t = ki::data_none();
    KsShaderGetUniformDataById(wrapped, 0, &t);
    texture = static_cast<KtTexture *>(t.value.ptr);
    displace = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "colour displacement");
    _data c = ki::data_ptr(wrapped);
    c.type = KI_TYPE_SHADER;
    const _data a = ki::data_float(0.5f);
    KiShaderSetArg(displace, "colour shader", &c);
    KiShaderSetArg(displace, "amplitude", &a);
    KiShaderReset(displace);
    const auto *d = static_cast<const KtShaderData *>(KiShaderGetData(displace));
    step_s = d->uniforms[4].value.flt;
    step_t = d->uniforms[5].value.flt;
    _data f = ki::data_none();
    KiShaderGetEntry(displace, KI_SHADER_ENTRY_PREVIEW, &f);
    displace_shade = reinterpret_cast<KtShaderExecuteFunc>(f.value.func);
    Footprint::install();
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->P = &P;
    g->Pw = &Pw;
    g->N = &N;
    g->dPds = &dPds;
    g->dPdt = &dPdt;
    g->ds = g->dt = 1.0f;
    g->modI = 1e20f;
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

void BM_ColourDisplacementOverWrappedImage(benchmark::State &state) {
  Scene &sc = scene();
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtShaderProto *proto = KiShaderGetShaderPrototype(sc.displace);
  void *data = KiShaderGetData(sc.displace);
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      g->s = sc.st[2 * i], g->t = sc.st[2 * i + 1], g->ds = g->dt = 1.0f;
      sc.N = KtVector{0, 0, 1};
      sc.displace_shade(proto, g, data);
      sum += sc.N.x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ColourDisplacementOverWrappedImage);

// The three lookups the displacement makes: at (s, t), one texel step along s and
// one along t.
void BM_ThreeTextureSamples(benchmark::State &state) {
  Scene &sc = scene();
  KtShaderGlobals *g = KiShaderGetGlobals();
  float colour[3];
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      const float s = sc.st[2 * i], t = sc.st[2 * i + 1];
      g->ds = g->dt = 1.0f;
      g->s = s, g->t = t;
      KiTextureSampleArea(colour, 3, sc.texture);
      sum += colour[1];
      g->s = s + sc.step_s;
      KiTextureSampleArea(colour, 3, sc.texture);
      sum += colour[1];
      g->s = s, g->t = t + sc.step_t;
      KiTextureSampleArea(colour, 3, sc.texture);
      sum += colour[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ThreeTextureSamples);

}  // namespace

BENCHMARK_MAIN();
