// Progress reports: 100,000 percentages of one level sent to a handler that does
// nothing (the overall figure, the notification with its message text formatted),
// against 100,000 snprintf calls making the same text.
//
// Shader-table lookups: every (class, shader, argument) path of a table of 20
// classes, 50 shaders each and 10 arguments each found with ks_sn_shade_get_index,
// against the same keys found in a std::unordered_map.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_sesman.h"
#include "services/sn_progress.h"
#include "shaders/sn_shade.h"

namespace {

constexpr int kReports = 100000;
constexpr const char *kProgressText = "Progress %u: %.1f%%\n";

KtInt32 nothing(_KtEntity *, KtNat32, KtNat32, const char *, _data *, va_list) { return 0; }

void units() {
  static const bool up = [] {
    kibench::kernel();
    kibench::sesman_first_units();
    ks_sn_shade_initialise();
    // Message 602's text from a message file of its own.
    char folder[] = "/tmp/sesman_services_bench_XXXXXX";
    if (mkdtemp(folder)) {
      const std::string dir = std::string(folder) + "/english_uk";
      mkdir(dir.c_str(), 0700);
      std::ofstream(dir + "/messages") << "602 " << kProgressText;
      ks_sn_appl_set_root(folder);
      ks_sn_appl_load_messages();
    }
    ks_sn_notify_set_handler(nullptr, nothing);
    return true;
  }();
  (void)up;
}

void BM_ProgressPercent(benchmark::State &state) {
  units();
  ks_sn_progress_begin(nullptr, 0x170100, 0, 0);
  for (auto _ : state)
    for (int i = 0; i < kReports; ++i) ks_sn_progress_percent(nullptr, 0, i * 0.001, 0);
  ks_sn_progress_end(nullptr, 0);
}
BENCHMARK(BM_ProgressPercent)->Unit(benchmark::kMillisecond);

void BM_SnprintfSameText(benchmark::State &state) {
  char text[kSnOutputSize];
  for (auto _ : state)
    for (int i = 0; i < kReports; ++i) {
      std::snprintf(text, sizeof text, kProgressText, 0x170100u, i * 0.001);
      benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SnprintfSameText)->Unit(benchmark::kMillisecond);

struct Table {
  std::vector<std::vector<std::string>> paths;
  std::unordered_map<std::string, KtNat32> map;
  Table() {
    units();
    KtNat32 next = 8192;
    for (KtNat32 c = 1; c <= 19; ++c) {
      const std::string cls = "class" + std::to_string(c);
      sn_shade_add_entry_to_table(sn_shade_new_entry(cls.c_str(), c, 0, kShadeClass), false);
      for (int s = 0; s < 50; ++s) {
        const std::string shader = "shader" + std::to_string(s);
        const KtNat32 si = next++;
        sn_shade_add_entry_to_table(sn_shade_new_entry(shader.c_str(), si, c, kShadeShader), false);
        for (int a = 0; a < 10; ++a) {
          const std::string arg = "argument" + std::to_string(a);
          const KtNat32 ai = next++;
          sn_shade_add_entry_to_table(sn_shade_new_entry(arg.c_str(), ai, si, 0x103), false);
          paths.push_back({cls, shader, arg});
          map[cls + '\0' + shader + '\0' + arg] = ai;
        }
      }
    }
  }
};

Table &table() {
  static Table t;
  return t;
}

void BM_ShaderTableLookup(benchmark::State &state) {
  Table &t = table();
  for (auto _ : state)
    for (const auto &p : t.paths) {
      const char *names[] = {p[0].c_str(), p[1].c_str(), p[2].c_str()};
      benchmark::DoNotOptimize(ks_sn_shade_get_index(3, names));
    }
}
BENCHMARK(BM_ShaderTableLookup)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapLookup(benchmark::State &state) {
  Table &t = table();
  std::string key;
  for (auto _ : state)
    for (const auto &p : t.paths) {
      key.assign(p[0]).append(1, '\0').append(p[1]).append(1, '\0').append(p[2]);
      benchmark::DoNotOptimize(t.map.find(key));
    }
}
BENCHMARK(BM_UnorderedMapLookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
