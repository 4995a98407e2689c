// The end-of-render tone pass: a "tone" post-process whose list holds one tone
// shader (a scale, as the brightening tone does) run over a 4096 x 4096 screen
// buffer, on one thread and with all threads configured (the tone pass runs in one
// call on the render thread), and the same operator farmed out as a variable filter
// of window 1 on all threads; against the operator as a plain loop over the same
// pixels in the same binary.
#include <benchmark/benchmark.h>

#include <vector>

#include "ki_bench_post.h"
#include "ki_support.hpp"
#include "ki_shader_frame.hpp"
#include "kicolour.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimultit.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpost.h"

#ifndef KI_POST_BENCH_SIDE
// A side defined at build time wins over this default. The u suffix keeps the arithmetic on the
// side unsigned, to match KtNat32.
#define KI_POST_BENCH_SIDE 4096u
#endif

namespace {

constexpr KtNat32 kSide = KI_POST_BENCH_SIDE;
constexpr KtFloat kScale = 0.7f;

KtStatus scale_tone(KtShaderProto *, void *g, void *) {
  auto *globals = static_cast<KtShaderGlobals *>(g);
  globals->Co = KtColour{globals->Co.r * kScale, globals->Co.g * kScale, globals->Co.b * kScale};
  return 0;
}
KtStatus scale_filter(KtShaderProto *, void *g, void *) {
  auto *globals = static_cast<KtShaderGlobals *>(g);
  globals->Co = KtColour{globals->Ci->r * kScale, globals->Ci->g * kScale, globals->Ci->b * kScale};
  return 0;
}
// Registered as the uniforms role of "scale filter". It sets the window through the shared shader
// globals, and with 1 x 1 the filter does the same work per pixel as the tone shader.
KtStatus one_pixel_window(void *) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->Fwidth = g->Fheight = 1;
  return 0;
}

// Both the preview and the full role get the same function, so either kind of execution runs the
// operator. A null uniforms method is accepted here, as the tone shader passes one.
ki::shframe::Shader stand_in(const char *name, KtNat32 class_id, KtInt32 mode, KtShaderExecuteFunc main,
                             KtShaderDataMethod uniforms, std::span<const char *const> globals) {
  ki::shframe::Shader sh{.name = name, .class_id = class_id, .version = 0x05060300u};
  sh.globals = globals;
  // The fourth flag repeats the mode and has to agree with sh.mode below: 0 for the tone shader,
  // 0x12 for the filter.
  sh.flags = {0, 0, 4, static_cast<KtNat32>(mode), 0, 0, 0, 0, 0};
  sh.mode = mode;
  sh.roles.preview = sh.roles.full = main;
  sh.roles.uniforms = uniforms;
  return sh;
}

// Builds everything the driver benchmarks share, in a fixed order: the kernel first, then the
// shader registrations, since KiShaderCreate looks the shaders up by name, and the buffer size
// before its data is allocated.
struct Fixture {
  Fixture() {
    kibench::post_kernel();
    static constexpr const char *kFilterGlobals[] = {"Ci", "Co"};
    ki::shframe::register_shader(stand_in("scale", KI_SHADER_CLASS_TONE, 0, scale_tone, nullptr, {}));
    ki::shframe::register_shader(
        stand_in("scale filter", KI_SHADER_CLASS_POSTPROCESS, 0x12, scale_filter, one_pixel_window, kFilterGlobals));
    buffer = KiScreenBufferCreate();
    const KtNat32 size[2] = {kSide, kSide};
    _data v = ki::data_ptr(size);
    KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &v);
    KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_COLOUR);
    std::vector<KtFloat> row(3 * kSide);
    for (KtNat32 y = 0; y < kSide; ++y) {
      // A diagonal ramp that repeats after 997 steps: x + y = 1000 leaves 3 and gives 0.2503.
      // Values stay between 0.25 and about 0.35, so the picture is neither constant nor out of the
      // 0 to 1 range.
      for (KtNat32 x = 0; x < 3 * kSide; ++x) row[x] = 0.25f + 1e-4f * static_cast<KtFloat>((x + y) % 997);
      KiScreenBufferSetScanRGBFloat(buffer, y, row.data());
    }
    KiScreenBufferSet(buffer);
    tone_shader = KiShaderCreate(KI_SHADER_CLASS_TONE, "scale");
    tone_ring = KiShaderReferenceCreate(tone_shader);
    tone = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "tone");
    // The "tone list" argument takes a node of the inner list, whereas tone_list below is the
    // outer list that the post-process run walks. The two are nested: tone_list holds "tone",
    // which holds "scale".
    const _data first = ki::data_ptr(tone_ring->next);
    KiShaderSetArg(tone, "tone list", &first);
    tone_list = KiShaderReferenceCreate(tone);
    filter = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "scale filter");
    filter_list = KiShaderReferenceCreate(filter);
  }
  _KtScreenBuffer *buffer = nullptr;
  KtShader *tone_shader = nullptr, *tone = nullptr, *filter = nullptr;
  KtShaderReference tone_ring = nullptr, tone_list = nullptr, filter_list = nullptr;
};

// Built on the first call and kept until exit. The benchmarks call it while forming the arguments
// of run, so the set-up is finished before timing starts.
Fixture &fixture() {
  static Fixture f;
  return f;
}

void threads(KtInt32 n) {
  _data d = ki::data_int32(n);
  KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &d);
}

// The thread count and the list are global settings, so they are made before the loop, and the
// list is cleared afterwards so that it does not carry over into the next benchmark.
void run(benchmark::State &state, KtShaderReference list, KtInt32 thread_count) {
  Fixture &f = fixture();
  threads(thread_count);
  KiPostprocessListSet(list);
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(KI_PROCESS_POSTPROCESS_FULL));
  KiPostprocessListSet(nullptr);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  (void)f;
}

void BM_TonePassOneThread(benchmark::State &state) { run(state, fixture().tone_list, 1); }
BENCHMARK(BM_TonePassOneThread)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TonePassAllThreads(benchmark::State &state) { run(state, fixture().tone_list, -1); }
BENCHMARK(BM_TonePassAllThreads)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ToneOperatorFarmedAllThreads(benchmark::State &state) { run(state, fixture().filter_list, -1); }
BENCHMARK(BM_ToneOperatorFarmedAllThreads)->Unit(benchmark::kMillisecond)->Iterations(3);

// The anchor: the same operator over the same pixels as a plain loop.
void BM_ToneOperatorPlainLoop(benchmark::State &state) {
  // The 3ull factor comes first so that the whole product is formed in 64 bits, which matters if
  // the side is raised.
  std::vector<KtFloat> pixels(3ull * kSide * kSide, 0.5f);
  for (auto _ : state) {
    // The values shrink from pass to pass: 0.5, 0.35, 0.245, 0.1715 after the three iterations.
    // Some 243 passes would reach denormal floats, which can be slower, so keep the iteration
    // count small.
    for (KtFloat &v : pixels) v *= kScale;
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ToneOperatorPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
