// Finding the argument of a "Basic GI" descriptor that takes an entity, 10^5 calls a
// pass, against a plain loop comparing the entity's name with the display strings of
// the same arguments: once for a radiosity controller whose name names no argument
// (the first argument that takes it answers), once for a final gather controller named
// like its argument. Same binary; the ratios of real time are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ki_bench_ratios.h"
#include "ki_string.h"
#include "kidrvmy.h"
#include "kishaddb.h"
#include "my_ks_calls.hpp"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "ki_sesman.h"
#include "sn_entities.h"
#include "sn_internal.h"

namespace {

constexpr int kCalls = 100000;

struct World {
  bool ok = false;
  _KtEntity *gi = nullptr, *radiosity = nullptr, *gather = nullptr;
  KtSnShaderDesc *desc = nullptr;
  std::vector<std::string> shown;  // the display strings of the descriptor's arguments
};

_KtEntity *controller(const char *name, const char *shader) {
  _KtEntity *e = KiEntityCreateControlInterface(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, shader));
  if (e) KiEntityUpdate(e, 0);  // its run-time shader
  return e;
}

const World &world() {
  static const World w = [] {
    World w;
    ks::calls() = ks::system_calls();
    if (KSInitialise(KI_SESMAN_DATA) != 0) return w;
    w.gi = controller("Basic GI", "Basic GI");
    const KtNat32 gather_arg = KiShaderStringGetIndex("interface", "Basic GI", "final gather control");
    const char *gather_name = gather_arg ? KiShaderIndexGetString(gather_arg) : nullptr;
    w.radiosity = controller("controller", "radiosity controller");
    w.gather = gather_name ? controller(gather_name, "final gather controller") : nullptr;
    if (!w.gi || !w.radiosity || !w.gather) return w;
    w.desc = *static_cast<KtSnShaderDesc **>(w.gi->item->data);
    KtNat32 count = 0;
    const KtNat16 *list = nullptr;
    if (ks_sn_string_index_get_sub_indices(w.desc->index, &count, &list, 0x20) != 0) return w;
    const std::vector<KtNat16> indices(list, list + count);
    for (KtNat16 index : indices)
      if (const char *s = ks_sn_shade_get_string(index)) w.shown.emplace_back(s);
    w.ok = ks_sn_shader_desc_get_arg_index(w.desc, w.gather) == gather_arg;
    return w;
  }();
  return w;
}

_KtEntity *entity_of(const World &w, int which) { return which ? w.gather : w.radiosity; }

void BM_GetArgIndex(benchmark::State &state) {
  const World &w = world();
  if (!w.ok) return state.SkipWithError("no Basic GI");
  _KtEntity *e = entity_of(w, static_cast<int>(state.range(0)));
  KtNat32 found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) found += ks_sn_shader_desc_get_arg_index(w.desc, e);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

// The anchor: the entity's name against every display string, as the name test alone.
void BM_NameLoop(benchmark::State &state) {
  const World &w = world();
  if (!w.ok) return state.SkipWithError("no Basic GI");
  _KtEntity *e = entity_of(w, static_cast<int>(state.range(0)));
  size_t found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      char name[kSnNameSize];
      ks_sn_entity_get_name(e, name);
      for (size_t k = 0; k < w.shown.size(); ++k)
        if (KsGStringsAreEqual(name, w.shown[k].c_str())) {
          found += k;
          break;
        }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

BENCHMARK(BM_GetArgIndex)->ArgName("named")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameLoop)->ArgName("named")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  const int status = kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    const std::string heading =
        "get_arg_index over the name loop (" + std::to_string(world().shown.size()) + " arguments)";
    kibench::print_ratios(runs, heading.c_str(),
                          {{"BM_GetArgIndex/named:0", "BM_NameLoop/named:0"},
                           {"BM_GetArgIndex/named:1", "BM_NameLoop/named:1"}});
  });
  KSTerminate();
  return status;
}
