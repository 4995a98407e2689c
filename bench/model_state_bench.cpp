// Snapshots of a scene of 10^4 primitives sharing 100 materials: a store of the
// materials class of two snapshots and their comparison (and a full store and compare
// of every class), against copying the same material records and tags into a
// std::unordered_map per side and comparing the two maps.

#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_param.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"

namespace {

// Times two snapshots of one scene and their comparison against a hand-made version with hash
// maps. The scene is built once, on first use, and set as the current primitive list. Both
// snapshot benchmarks run through snapshots(), which a bit mask steers to the materials or to
// every class, while the map benchmark walks the scene's own vector of primitives. Nothing here
// alters the scene between the two sides, so both describe the same state.
constexpr KtNat32 kPrimitives = 10000;
constexpr KtNat32 kMaterials = 100;

KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }
KtStatus uniforms(void *) { return 0; }

// Registers a prototype with one name and one colour parameter. KiShaderSetEntry takes no
// prototype, so the entries have to be set between the create and the commit; the statuses are
// or-ed together, so a failure of the create or of an entry reaches the commit.
void define(KtNat32 class_id, const char *name) {
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, class_id, KsStringNew(name), 0x07000000u);
  KiHistoryAddElement(names, r);
  KtCollection *params = KiCollectionCreate("bench parameters");
  _data c = ki::data_none();
  c.type = KI_TYPE_COLOUR;
  c.value.colour = KtColour{0.5f, 0.5f, 0.5f};
  KtParamDef *d = nullptr;
  KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_COLOUR, 0, "colour", &c, 0x07000000u, 1, &d);
  KiCollectionAddElement(params, d);
  KtStatus s = KiShaderPrototypeCreate(class_id, names, params, nullptr, nullptr);
  _data u = ki::data_func(uniforms), f = ki::data_func(nothing);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &f);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &f);
  KiShaderPrototypeCommit(s);
}

struct Scene {
  std::vector<KtPrim *> prims;
  std::vector<KtMaterial *> materials;
  _pref *list = nullptr;

  Scene() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryShader);
    KiSystemStart();
    define(KI_SHADER_CLASS_COLOUR, "plain");
    define(KI_SHADER_CLASS_REFLECTANCE, "matte");
    define(KI_SHADER_CLASS_TRANSPARENCY, "none");
    define(KI_SHADER_CLASS_DISPLACEMENT, "none");
    for (KtNat32 i = 0; i < kMaterials; ++i) {
      KtMaterial *m = KiMaterialCreate();
      // Red alone varies, from 0 to 0.99 in steps of 0.01, so the 100 colours differ; material 25
      // gets 0.25.
      const KtColour c{float(i) / kMaterials, 0.5f, 0.25f};
      KiMaterialSetColour(m, &c);
      materials.push_back(m);
    }
    static const float world[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    static const float normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
    const _data values[2] = {ki::data_ptr(world), ki::data_ptr(normals)};
    for (KtNat32 i = 0; i < kPrimitives; ++i) {
      KtPrim *p = KiPrimitiveCreatePolygon(4, 2, codes, values);
      // The map benchmark keys on this tag, and its emplace would drop a primitive whose tag
      // repeated.
      KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
      // Primitives 0, 100, 200 and so on share material 0, which gives each material 100 users.
      KiPrimitiveSetMaterial(p, materials[i % kMaterials]);
      prims.push_back(p);
    }
    list = KiPrimitiveListCreate(kPrimitives, prims.data());
    KiPrimitiveListSet(list);
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

void snapshots(benchmark::State &state, KtNat32 bits) {
  // Called for its effect alone: the stores below are passed no primitives, so the scene has to be
  // current first.
  scene();
  for (auto _ : state) {
    KtModelState *a = KiModelStateCreate(), *b = KiModelStateCreate();
    _data store = ki::data_bits(bits);
    if (bits) {
      KiModelStateStore(a, 1, &store);
      KiModelStateStore(b, 1, &store);
    } else {
      KiModelStateStore(a, KI_MODEL_STATE_MODE_FULL, nullptr);
      KiModelStateStore(b, KI_MODEL_STATE_MODE_FULL, nullptr);
    }
    _data options = ki::data_none(), result = ki::data_none();
    options.type = KI_TYPE_ENUM;
    options.value.nat32 = KI_MODEL_STATE_MODE_FULL;
    KiModelStateCompare(a, b, bits ? KI_MODEL_STATE_MATERIALS : 0, 0, &options, &result);
    benchmark::DoNotOptimize(result.value.nat32);
    KiModelStateDestroy(a);
    KiModelStateDestroy(b);
  }
  state.SetItemsProcessed(state.iterations() * kPrimitives);
}

void BM_SnapshotMaterials(benchmark::State &state) { snapshots(state, KI_MODEL_STATE_STORE_MATERIALS); }
void BM_SnapshotEveryClass(benchmark::State &state) { snapshots(state, 0); }

// The same material records and tags in a map per side, compared tag by tag.
void BM_MapOfMaterialCopies(benchmark::State &state) {
  Scene &s = scene();
  for (auto _ : state) {
    std::unordered_map<KtNat32, KtMaterial *> side[2];
    std::unordered_map<KtNat32, KtMaterial *> copies[2];
    for (int k = 0; k < 2; ++k)
      for (KtPrim *p : s.prims) {
        KtMaterial *m = KiPrimitiveGetMaterial(p);
        // The reference starts null for an id not yet seen, so a side copies a material once and
        // its other users share that copy: 10000 tags for 100 materials.
        KtMaterial *&copy = copies[k][KiMaterialGetId(m)];
        if (!copy) copy = KiMaterialCopy(m);
        side[k].emplace(KiPrimitiveGetTag(p), copy);
      }
    KtNat32 changed = 0;
    for (const auto &[tag, m] : side[0]) {
      auto it = side[1].find(tag);
      _data r = ki::data_none();
      // A tag absent from the other side is compared with null. The first difference ends the
      // loop, so changed ends as 0 or 1, and matching sides cost a full walk.
      KiMaterialCompare(m, it == side[1].end() ? nullptr : it->second, 0, &r);
      changed += r.value.nat32 != KI_MODEL_STATE_UNCHANGED;
      if (changed) break;
    }
    benchmark::DoNotOptimize(changed);
    // Freed through copies, which holds each pointer once; in side the same pointer recurs for
    // every primitive that shares the material.
    for (auto &c : copies)
      for (auto &[id, m] : c) KiMaterialDestroy(m);
  }
  state.SetItemsProcessed(state.iterations() * kPrimitives);
}

}  // namespace

BENCHMARK(BM_SnapshotMaterials)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotEveryClass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapOfMaterialCopies)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
