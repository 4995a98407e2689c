// Setting and reading shader arguments on a prototype of twenty float arguments:
// by name through KiShaderSetArg / KiShaderGetArg (checked, hooked, change-recorded)
// and by index through the shader data record (what shader functions use), against
// a plain struct field write in the same binary.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ki_bench_shader.h"

namespace {

// The loops step their index by 7 modulo this count. 7 and 20 share no factor, so the walk 0, 7,
// 14, 1, 8, 15, 2 and on reaches all twenty slots before it repeats; a count divisible by 7 would
// leave most slots untouched.
constexpr int kArgs = 20;

struct Fixture {
  KtShader *shader = nullptr;
  KtShaderData *data = nullptr;
  std::vector<std::string> names;

  Fixture() {
    shader = kibench::float_shader(kArgs, names);
    // The data stays null when there is no shader, so the by-index benchmarks need to test only
    // this pointer.
    data = shader ? static_cast<KtShaderData *>(KiShaderGetData(shader)) : nullptr;
  }
};

// The static is built on the first call and then shared by the four shader benchmarks, so the
// shader is made once, before a timed loop starts, and values set by one benchmark are still there
// for the next.
Fixture &fixture() {
  static Fixture f;
  return f;
}

struct Plain {
  KtFloat values[kArgs];
};

void BM_PlainStructFieldWrite(benchmark::State &state) {
  Plain plain{};
  int i = 0;
  for (auto _ : state) {
    plain.values[i] = static_cast<KtFloat>(i);
    // Passing the whole struct counts as a use of its memory, so the store above cannot be dropped
    // as dead.
    benchmark::DoNotOptimize(plain);
    i = (i + 7) % kArgs;
  }
}
BENCHMARK(BM_PlainStructFieldWrite);

void BM_SetArgByName(benchmark::State &state) {
  Fixture &f = fixture();
  if (!f.shader) return state.SkipWithError("no shader");
  _data v = ki::data_float(0.5f);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KiShaderSetArg(f.shader, f.names[i].c_str(), &v));
    i = (i + 7) % kArgs;
  }
}
BENCHMARK(BM_SetArgByName);

void BM_GetArgByName(benchmark::State &state) {
  Fixture &f = fixture();
  if (!f.shader) return state.SkipWithError("no shader");
  _data out = ki::data_none();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KiShaderGetArg(f.shader, f.names[i].c_str(), &out));
    benchmark::DoNotOptimize(out);
    i = (i + 7) % kArgs;
  }
}
BENCHMARK(BM_GetArgByName);

void BM_SetArgByIndex(benchmark::State &state) {
  Fixture &f = fixture();
  if (!f.data) return state.SkipWithError("no shader data");
  _data v = ki::data_float(0.5f);
  KtNat32 i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KsShaderDataSetArg(f.data, KI_SHADER_DATA_ARG, i, &v));
    i = (i + 7) % kArgs;
  }
}
BENCHMARK(BM_SetArgByIndex);

void BM_GetArgByIndex(benchmark::State &state) {
  Fixture &f = fixture();
  if (!f.data) return state.SkipWithError("no shader data");
  _data out = ki::data_none();
  KtNat32 i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KsShaderDataGetArg(f.data, KI_SHADER_DATA_ARG, i, &out));
    benchmark::DoNotOptimize(out);
    i = (i + 7) % kArgs;
  }
}
BENCHMARK(BM_GetArgByIndex);

}  // namespace

BENCHMARK_MAIN();
