// Searching a tree of 101,111 entities (directories ten wide and four deep, nine
// leaves in each of the 10,000 lowest directories) for a name pattern with
// KiEntityFind, against a plain recursive walk over std::vector children calling
// the same name matcher and collecting what it matches.
//
// Reading a class variable of an up-to-date entity a million times with
// KiEntityGetVariable (class selection, the read and write rights, the up-to-date
// test, the call-back), against a million calls of the class's get-variable
// call-back itself through the class's slot.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_sesman.h"
#include "sn_internal.h"

namespace {

constexpr int kWidth = 10;
constexpr int kLevels = 4;
constexpr int kLeaves = 9;
constexpr const char *kPattern = "item1*";
constexpr KtNat32 kFlags = KI_SEARCH_PLAIN_NAME;

// The session manager's units, brought up once.
void units() {
  static const bool up = [] {
    kibench::kernel();
    kibench::sesman_first_units();
    ks_sn_mask_initialise();
    ks_sn_tree_initialise();
    ks_sn_shdes_initialise();
    ks_sn_dir_initialise();
    ks_sn_ref_initialise();
    ks_sn_sess_initialise();
    ks_sn_tree_update();
    return true;
  }();
  (void)up;
}

struct Node {
  char *name;
  std::vector<Node *> children;
};

// The same names in both trees; the vector tree holds the session manager's strings.
struct Trees {
  _KtEntity *top = nullptr;
  Node anchor{nullptr, {}};
  std::vector<Node> nodes;
  KtEntityClass *leaf_class = nullptr;
  int count = 0;

  Trees() {
    units();
    leaf_class = ks_sn_entity_class_create("leaf", 0);
    nodes.reserve(120000);
    top = ks_sn_directory_create(ks_sn_string_get_constant("top"), KI_MASK_ALL_ENTITIES);
    ks_sn_entity_exchange(top, ks_sn_tree()->root_directory, nullptr, 0x30008);
    anchor.name = top->name;
    build(top, &anchor, 1);
  }

  void build(_KtEntity *d, Node *n, int level) {
    char name[32];
    if (level > kLevels) {
      for (int i = 0; i < kLeaves; ++i) {
        std::snprintf(name, sizeof name, "item%d", count++);
        _KtEntity *e = ks_sn_entity_create(name, leaf_class, nullptr);
        ks_sn_entity_exchange(e, d, nullptr, 0x30008);
        nodes.push_back(Node{e->name, {}});
        n->children.push_back(&nodes.back());
      }
      return;
    }
    for (int i = 0; i < kWidth; ++i) {
      std::snprintf(name, sizeof name, "dir%d", count++);
      _KtEntity *c = ks_sn_directory_create(name, KI_MASK_ALL_ENTITIES);
      ks_sn_entity_exchange(c, d, nullptr, 0x30008);
      nodes.push_back(Node{c->name, {}});
      Node *child = &nodes.back();
      n->children.push_back(child);
      build(c, child, level + 1);
    }
  }
};

double smallest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

Trees &trees() {
  static Trees t;
  return t;
}

void walk(const Node *n, const char *pattern, std::vector<const Node *> &found) {
  if (ks_sn_entity_name_matches(n->name, pattern, kFlags)) found.push_back(n);
  for (const Node *c : n->children) walk(c, pattern, found);
}

void BM_EntityFind(benchmark::State &state) {
  Trees &t = trees();
  const char *pattern = ks_sn_string_get_constant(kPattern);
  KtInt32 n = 0;
  for (auto _ : state) {
    KtEntityRef *list = nullptr;
    n = KiEntityFind(t.top, pattern, KI_MASK_ALL, nullptr, 0, kFlags, 0, &list);
    benchmark::DoNotOptimize(list);
    ks_sn_entity_ref_destroy(list);
  }
  state.counters["found"] = n;
  state.counters["entities"] = static_cast<double>(t.nodes.size() + 1);
}
BENCHMARK(BM_EntityFind)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

void BM_VectorWalk(benchmark::State &state) {
  Trees &t = trees();
  const char *pattern = ks_sn_string_get_constant(kPattern);
  std::vector<const Node *> found;
  found.reserve(20000);
  for (auto _ : state) {
    found.clear();
    walk(&t.anchor, pattern, found);
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["found"] = static_cast<double>(found.size());
}
BENCHMARK(BM_VectorWalk)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

/* ---- variables ---------------------------------------------------------------------------------------------- */

constexpr int kReads = 1000000;

struct Cell {
  KtInt32 value;
};

KtStatus cell_get(_KtEntity *, void *data, KtNat32 id, _data *value) {
  if ((id & 0xFFFu) != 1) return KI_STATUS_FAIL;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  value->type = KI_TYPE_INT32;
  value->value.int32 = static_cast<Cell *>(data)->value;
  return 0;
}

struct Variables {
  Cell cell{42};
  KtEntityClass *cell_class = nullptr;
  _KtEntity *entity = nullptr;
  KtNat32 id = 0;

  Variables() {
    units();
    cell_class = ks_sn_entity_class_create("cell", 0);
    ks_sn_entity_class_set_callback(cell_class, KI_ENTITY_CB_GET_VAR, ki::as_func(cell_get));
    entity = ks_sn_entity_create(ks_sn_string_get_constant("cell"), cell_class, &cell);
    id = cell_class->class_type << 20 | KI_ENTITY_VAR_WRITEABLE | 1u;
    ks_sn_entity_update_state(entity, 0, nullptr);  // up to date from here on
  }
};

Variables &variables() {
  static Variables v;
  return v;
}

void BM_GetVariable(benchmark::State &state) {
  Variables &v = variables();
  _data value;
  long long sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) {
      KiEntityGetVariable(v.entity, v.id, &value);
      sum += value.value.int32;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["reads"] = kReads;
}
BENCHMARK(BM_GetVariable)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

void BM_GetVariableCallBack(benchmark::State &state) {
  Variables &v = variables();
  _data value;
  long long sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) {
      auto get = reinterpret_cast<KtEntityVarFunc>(v.cell_class->callbacks[KI_ENTITY_CB_GET_VAR]);
      benchmark::DoNotOptimize(get);
      get(v.entity, v.entity->item->data, v.id, &value);
      sum += value.value.int32;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["reads"] = kReads;
}
BENCHMARK(BM_GetVariableCallBack)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

}  // namespace

BENCHMARK_MAIN();
