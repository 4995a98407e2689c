// The update of 1000 shader-holding descriptors whose shaders did not change (each
// compares every table argument of its master with its run-time copy and writes
// nothing), against KiDataCompare over the same argument values.
//
// The start of the session manager from a data folder holding the project's message
// file and shader table, against reading the table's bytes from the same file.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kidriver.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "sn_entry.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "sn_module.h"

namespace {

constexpr int kDescriptors = 1000;

struct Setup {
  std::vector<KtSnShaderDesc *> descs;
  std::vector<void *> slots;
  std::vector<std::pair<_data, _data>> values;  // master and copy of every argument
};

bool g_up = false;

void up() {
  static const bool once = [] {
    g_up = true;
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryShaderDatabase);
    KiSystemStart();
    return ks_sn_module_bring_up() == 0;
  }();
  (void)once;
}

Setup &setup() {
  static Setup s = [] {
    up();
    Setup out;
    ks_sn_register_builtin_interfaces();
    auto add = [](KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat32 word) {
      KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
      if (word) e->word = word;
      sn_shade_add_entry_to_table(e, false);
    };
    add(14, 0, kShadeClass, "interface", 0x8C0001);
    add(300, 14, kShadeShader, "rendering controller", 0);
    const char *args[] = {"render control", "GI control", "tone map control", "post process control"};
    for (KtNat32 i = 0; i < 4; ++i) add(301 + i, 300, 0x13E, args[i], 0);
    sn_shade_order_shaders(true);
    for (int i = 0; i < kDescriptors; ++i) {
      KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, nullptr, 300);
      void *slot = nullptr;
      KtInt32 result = 0;
      ks_sn_shader_desc_update(d, &slot, &result);
      out.descs.push_back(d);
      out.slots.push_back(slot);
      for (const char *a : args) {
        _data m = ki::data_none(), c = ki::data_none();
        KiShaderGetArg(static_cast<_KtShader *>(d->shader), a, &m);
        KiShaderGetArg(static_cast<_KtShader *>(slot), a, &c);
        out.values.emplace_back(m, c);
      }
    }
    return out;
  }();
  return s;
}

void BM_UpdateUnchangedDescriptors(benchmark::State &state) {
  Setup &s = setup();
  for (auto _ : state) {
    for (size_t i = 0; i < s.descs.size(); ++i) {
      KtInt32 result = 0;
      benchmark::DoNotOptimize(ks_sn_shader_desc_update(s.descs[i], &s.slots[i], &result));
    }
  }
}
BENCHMARK(BM_UpdateUnchangedDescriptors);

void BM_DataCompareSameArguments(benchmark::State &state) {
  Setup &s = setup();
  for (auto _ : state) {
    for (auto &[m, c] : s.values) {
      KtBoolean equal = 0;
      benchmark::DoNotOptimize(KiDataCompare(&m, &c, &equal));
    }
  }
}
BENCHMARK(BM_DataCompareSameArguments);

std::string data_file(const char *name) { return std::string(KI_SESMAN_DATA_DIR) + "/" + name; }

// The descriptors' kernel goes before the start brings its own up and down.
void down() {
  if (!g_up) return;
  Setup &s = setup();
  for (size_t i = 0; i < s.descs.size(); ++i) {
    KiShaderDestroy(static_cast<_KtShader *>(s.slots[i]));
    ks_sn_shader_desc_free(s.descs[i], 0);
  }
  s.descs.clear();
  ks_sn_module_terminate();
  KiSystemTerminate();
  g_up = false;
}

void BM_StartFromDataFolder(benchmark::State &state) {
  down();
  for (auto _ : state) {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryShaderDatabase);
    KiSystemStart();
    ks_sn_module_bring_up();
    ks_sn_appl_set_root(KI_SESMAN_DATA_DIR);
    benchmark::DoNotOptimize(ks_sesman_initialise(KI_SESMAN_NO_PLUG_INS));
    ks_sn_module_terminate();
    KiSystemTerminate();
  }
}

void BM_ReadTableBytes(benchmark::State &state) {
  const std::string path = data_file("shaders.lob");
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    benchmark::DoNotOptimize(bytes.str().size());
  }
}

}  // namespace

BENCHMARK(BM_ReadTableBytes);
BENCHMARK(BM_StartFromDataFolder);

BENCHMARK_MAIN();
