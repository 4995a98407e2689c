// The plug-in's "horizon" background against the basic "plain" background, 10^7
// samples each through the shader database (a level camera, a 640 x 480 window); and
// the "brighten up" tone over a 1024 x 768 picture against a plain loop of the same
// curve, both as the shader alone and as the tone phase does it (its set-up step
// installs the controller's tone list, then every pixel is toned and clamped through
// the shading module). Same binary; the ratios are printed after the runs.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ki_pipeline.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kidrvmy.h"
#include "kishaddb.h"
#include "kishader.h"
#include "my_ks_calls.hpp"
#include "shaders/sd_horizon.hpp"
#include "views/sn_phases.h"
#include "views/sn_session_view.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kSamples = 10000000;
constexpr int kToneWidth = 1024, kToneHeight = 768;

bool started() {
  static const bool ok = [] {
    ks::calls() = ks::system_calls();
    return KSInitialise(KI_SESMAN_DATA) == 0;
  }();
  return ok;
}

void run_background(benchmark::State &state, KtShader *shader) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    int x = 0, y = 0;
    for (int i = 0; i < kSamples; ++i) {
      g->xi = (x + 0.5f) / kWidth, g->yi = (y + 0.5f) / kHeight;
      KiShaderExecute(shader);
      if (++x == kWidth) x = 0, y = y + 1 == kHeight ? 0 : y + 1;
    }
    benchmark::DoNotOptimize(g->Cb);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_Horizon(benchmark::State &state) {
  if (!started()) return state.SkipWithError("no rendering system");
  KtShader *h = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "horizon");
  KiShaderReset(h);
  auto *s = static_cast<sd::HorizonState *>(static_cast<KtShaderData *>(h->data)->uniforms[0].value.ptr);
  sd::HorizonView v;
  v.vpn = {0, 1, 0}, v.eye = {0, -20, 0}, v.vup = {0, 0, 1};
  v.origin = {-0.36, -19, 0.27}, v.right = {0.72, 0, 0}, v.down = {0, 0, -0.54};
  sd::horizon_frame(s, v, 5);
  s->framed = true;
  run_background(state, h);
  KiShaderDestroy(h);
}

void BM_Plain(benchmark::State &state) {
  if (!started()) return state.SkipWithError("no rendering system");
  KtShader *p = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  KiShaderReset(p);
  run_background(state, p);
  KiShaderDestroy(p);
}

std::vector<KtColour> picture() {
  std::vector<KtColour> c(static_cast<size_t>(kToneWidth) * kToneHeight);
  for (size_t i = 0; i < c.size(); ++i) {
    const float t = static_cast<float>(i % 997) / 997.0f;
    c[i] = KtColour{t, 0.8f * t, 0.6f * t};
  }
  return c;
}

void BM_BrightenUpTone(benchmark::State &state) {
  if (!started()) return state.SkipWithError("no rendering system");
  KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "brighten up");
  KiShaderReset(tone);
  KtShaderGlobals *g = KiShaderGetGlobals();
  std::vector<KtColour> c = picture();
  for (auto _ : state) {
    for (KtColour &p : c) {
      g->Co = p;
      KiShaderExecute(tone);
      p = g->Co;
    }
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.size()));
  KiShaderDestroy(tone);
}

// The tone phase over a 1024 x 768 picture: an "auto and brighten up" controller
// whose tone list holds one "brighten up" at its defaults; each pass runs the phase's
// set-up step and tones every pixel through the installed list.
void BM_TonePhase(benchmark::State &state) {
  if (!started()) return state.SkipWithError("no rendering system");
  KtSessionViewData view{};
  KtSnExecution x{};
  if (ks_sn_execute_initialise(&x, &view) != 0) return state.SkipWithError("no execution");
  view.execution = &x;
  view.last_update_kind = 1;
  _KtShader *controller = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "auto and brighten up");
  _KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "brighten up");
  _KtEntity *entity = KiEntityCreateDirectory("tone map controller", KI_MASK_ALL);
  KtSnPhase *phase = &x.phases[kSnPhaseToneMapping];
  auto set_up = [&] {
    x.current_phase = phase;
    const KtStatus s = sn_execute_phase(&x, phase, kSnStepSetUp, 0);
    x.current_phase = nullptr;
    return s;
  };
  bool ready = controller && tone && entity;
  const _data list = ki::data_ptr(ready ? KiShaderReferenceCreate(tone) : nullptr);
  KtBoolean set = 0;
  if (ready) {
    KiShaderReset(controller);
    KiShaderReset(tone);
    phase->controller_shader = controller;
    phase->controller = entity;
    ready = KiShaderSetPredefinedArg(controller, "kitonelist", &list, &set) == 0 && set_up() == 0 && KiToneListGet() &&
            KiToneListGet()->datum == tone;
  }
  if (ready) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    std::vector<KtColour> c = picture();
    for (auto _ : state) {
      if (set_up() != 0) {
        state.SkipWithError("the tone phase's set-up failed");
        break;
      }
      for (KtColour &p : c) {
        g->Co = p;
        KiToneShade();
        p = g->Co;
      }
      benchmark::DoNotOptimize(c.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.size()));
  } else {
    state.SkipWithError("the tone phase installed no list");
  }
  // The list is the benchmark's: taken back from the controller before either goes.
  ks_sn_execute_terminate(&x);
  if (set) {
    const _data none = ki::data_ptr(nullptr);
    KiShaderSetPredefinedArg(controller, "kitonelist", &none, &set);
  }
  KiShaderReferenceDestroy(static_cast<KtShaderReference>(list.value.ptr), 0);
  if (entity) KiEntityDestroy(entity);
  if (controller) KiShaderDestroy(controller);
  if (tone) KiShaderDestroy(tone);
}

// The same curve (defaults 0.8, 0.25 over 0 to 1) written as one loop.
void BM_PlainCurveLoop(benchmark::State &state) {
  const double a = 0.41503749927884376, b = 2.321928094887362;
  std::vector<KtColour> c = picture();
  for (auto _ : state) {
    for (KtColour &p : c) {
      const auto X = static_cast<float>(0.478 * p.r + 0.299 * p.g + 0.175 * p.b);
      const auto Y = static_cast<float>(0.263 * p.r + 0.655 * p.g + 0.082 * p.b);
      const auto Z = static_cast<float>(0.02 * p.r + 0.16 * p.g + 0.908 * p.b);
      const float s = X + Y + Z;
      if (!(s > 1e-6f)) {
        p = KtColour{0, 0, 0};
        continue;
      }
      const double x = X / s, y = Y / s, t = Y > 1 ? 1 : Y;
      const auto L = static_cast<float>(Y > 1 ? 1 : 1 - std::pow(1 - std::pow(t, a), b));
      const auto X2 = static_cast<float>(x / y * L), Z2 = static_cast<float>(L * (1 - x - y) / y);
      p = KtColour{static_cast<float>(2.739 * X2 - 1.145 * L - 0.424 * Z2),
                   static_cast<float>(-1.119 * X2 + 2.029 * L + 0.033 * Z2),
                   static_cast<float>(0.138 * X2 - 0.333 * L + 1.105 * Z2)};
    }
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.size()));
}

BENCHMARK(BM_Horizon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrightenUpTone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TonePhase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCurveLoop)->Unit(benchmark::kMillisecond);

class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    // Single runs, or the medians of repetitions, by the benchmark's own name.
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
        seconds_[r.run_name.function_name] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print() const {
    auto ratio = [&](const char *a, const char *b) {
      const auto x = seconds_.find(a), y = seconds_.find(b);
      if (x != seconds_.end() && y != seconds_.end() && y->second > 0)
        std::printf("  %s / %s: %.2f\n", a, b, x->second / y->second);
    };
    std::printf("\nratios of CPU time (same binary)\n");
    ratio("BM_Horizon", "BM_Plain");
    ratio("BM_BrightenUpTone", "BM_PlainCurveLoop");
    ratio("BM_TonePhase", "BM_PlainCurveLoop");
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print();
  benchmark::Shutdown();
  KSTerminate();
  return 0;
}
