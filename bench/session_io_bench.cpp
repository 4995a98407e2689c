// Saving and restoring a session's entities in the object-stream form: a directory
// holding a scenery of 10^4 primitive entities and 10 session views of the session,
// written with ks_sn_entity_write and read back with ks_sn_entity_read, against the
// anchor of writing and reading the same number of bytes with fwrite and fread, in
// this binary. The ratio printed last is the save and restore over the anchor.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and
// read the "_min" lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ki_bench_ratios.h"
#include "ki_bench_sesman.h"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiobject.h"
#include "kiview.h"
#include "kixform.h"
#include "lights/sn_light.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shent.h"
#include "sn_entry.h"
#include "sn_persist.h"
#include "views/sn_session_view.h"

namespace {

constexpr int kPrimitives = 10000, kViews = 10;
constexpr KtNat32 kStreamArchiveVersion = 0x07030000u;  // the last archive version with the stream form
constexpr KtNat32 kAddChild = 0x40030000u;
constexpr KtNat32 kPreDefinedBox = 2;

void set_version(KtNat32 version) {
  _data v = ki::data_nat32(version);
  v.type = KI_TYPE_ENUM;
  KiControlSet(KI_CTL_OBJECT_VERSION, &v);
}

struct Saved {
  _KtEntity *top = nullptr;
  FILE *file = std::tmpfile(), *plain = std::tmpfile();
  std::vector<unsigned char> bytes;

  Saved() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    for (auto entry : {KiEntryShaderDatabase, KiEntryShader, KiEntrySuperLiteShaders, KiEntryDriver, KiEntryView,
                       KiEntryGeometry, KiEntryTransforms, KiEntryInterfaces, KiEntryKSAIO, KiEntryObject,
                       KiEntryIOManager})
      KiInstallModule(entry);
    KiSystemStart();
    kibench::sesman_first_units();
    for (KtStatus (*unit)(void) : {ks_sn_defio_initialise, ks_sn_mask_initialise, ks_sn_tree_initialise,
                                   ks_sn_shdes_initialise, ks_sn_dir_initialise, ks_sn_ref_initialise,
                                   ks_sn_shade_initialise, ks_sn_sess_initialise, ks_sn_tree_update})
      unit();
    ks_sn_notify_set_streams(nullptr, std::fopen("/dev/null", "w"));
    // The interfaces of sceneries and views come from the shader table.
    ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob");
    ks_sn_shade_load_tables(0);
    ks_sn_register_builtin_interfaces();
    for (KtStatus (*unit)(void) : {ks_sn_prim_initialise, ks_sn_light_initialise, ks_sn_fgbg_initialise,
                                   ks_sn_scene_initialise, ks_sn_vwcfg_initialise, ks_sn_view_initialise,
                                   ks_sn_light_update, ks_sn_scene_update, ks_sn_view_update})
      unit();
    ks_sn_persist_declare();
    _KtEntity *session = ks_sn_session_create("S", nullptr);
    ks_sn_session_set(session);
    top = ks_sn_directory_create(ks_sn_string_get_constant("plan"), KI_MASK_ALL_ENTITIES);
    _KtEntity *scenery = ks_sn_scenery_create("scenery", 0);
    for (int i = 0; i < kPrimitives; ++i) {
      const std::string name = "box " + std::to_string(i);
      _KtEntity *p = ks_sn_primitive_create(name.c_str(), kSnPrimPreDefined, reinterpret_cast<void *>(uintptr_t{kPreDefinedBox}));
      ks_sn_entity_exchange(p, scenery, nullptr, kAddChild);
    }
    ks_sn_entity_exchange(scenery, top, nullptr, kAddChild);
    for (int i = 0; i < kViews; ++i) {
      const std::string name = "view " + std::to_string(i);
      _KtEntity *v = ks_sn_session_view_create(name.c_str(), session, nullptr, nullptr, nullptr);
      sn_session_view_set_view(ks_sn_session_view_data(v), KiViewCreate(), kAddChild);
      ks_sn_entity_exchange(v, top, nullptr, kAddChild);
    }
    save();
    std::fflush(file);
    std::fseek(file, 0, SEEK_END);
    bytes.resize(size_t(std::ftell(file)));
    std::rewind(file);
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
  }
  KtStatus save() {
    std::rewind(file);
    set_version(kStreamArchiveVersion);
    const KtStatus st = ks_sn_entity_write(top, file, nullptr, 0);
    set_version(KI_VERSION_CURRENT);
    std::fflush(file);
    return st;
  }
  _KtEntity *restore() {
    std::rewind(file);
    return ks_sn_entity_read(file, nullptr, 0);
  }
};

Saved &saved() {
  static Saved s;
  return s;
}

// The entities the restored directory holds, the scenery's primitives among them.
size_t count_entities(_KtEntity *e) {
  KtEntityRef *list = nullptr;
  size_t n = 1;
  if (ks_sn_entity_expand(e, KI_MASK_ALL_ENTITIES, 0x1000001u, &list) > 0)
    for (KtEntityRef *p = list; p; p = p->next) n += count_entities(p->entity);
  ks_sn_entity_ref_destroy(list);
  return n;
}

void BM_SessionSaveRestore(benchmark::State &state) {
  Saved &s = saved();
  for (auto _ : state) {
    if (KI_FAILED(s.save())) state.SkipWithError("the save failed");
    _KtEntity *back = s.restore();
    if (!back) {
      state.SkipWithError("the restore failed");
      break;
    }
    state.PauseTiming();
    if (count_entities(back) < size_t{kPrimitives + kViews}) state.SkipWithError("entities lost");
    ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
    state.ResumeTiming();
  }
  state.counters["bytes"] = double(s.bytes.size());
}
BENCHMARK(BM_SessionSaveRestore)->Unit(benchmark::kMillisecond);

// The anchor: the same bytes written with fwrite and read back with fread.
void BM_AnchorFwriteFread(benchmark::State &state) {
  Saved &s = saved();
  std::vector<unsigned char> in(s.bytes.size());
  for (auto _ : state) {
    std::rewind(s.plain);
    std::fwrite(s.bytes.data(), 1, s.bytes.size(), s.plain);
    std::fflush(s.plain);
    std::rewind(s.plain);
    if (std::fread(in.data(), 1, in.size(), s.plain) != in.size()) state.SkipWithError("short read");
    benchmark::DoNotOptimize(in.data());
  }
  state.counters["bytes"] = double(s.bytes.size());
}
BENCHMARK(BM_AnchorFwriteFread)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "Save and restore over fwrite and fread of the same bytes",
                          {{"BM_SessionSaveRestore", "BM_AnchorFwriteFread"}});
  });
}
