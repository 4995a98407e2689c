// Saving and restoring a tree of 10^4 materials (each a shading-core material with its
// four shaders) in the object-stream form of an older archive version, against the
// anchor of writing and reading the same number of bytes with fwrite and fread, in
// this binary.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and
// read the "_min" lines; the ratio is save (or restore) time over anchor time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ki_bench_sesman.h"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "sn_persist.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shent.h"

namespace {

// Times saving and restoring a material tree as a stream against plain stdio. A single Setup,
// built at the first call of setup(), starts the modules, builds the tree and writes it once, so
// the restore has a file to read even when no save benchmark ran before it. Saving and restoring
// share that file, while the anchor has its own and takes only the byte count from the first save.
constexpr int kCount = 10000;
constexpr KtNat32 kOldArchiveVersion = 0x07030000u;

// The control is given an enum, so the nat32 value is retagged before the call.
void set_version(KtNat32 version) {
  _data v = ki::data_nat32(version);
  v.type = KI_TYPE_ENUM;
  KiControlSet(KI_CTL_OBJECT_VERSION, &v);
}

struct Setup {
  _KtEntity *top = nullptr;
  FILE *file = std::tmpfile(), *anchor = std::tmpfile();
  // Only the size matters: resize() in the constructor zero-fills it, and the anchor writes those
  // zeros.
  std::vector<unsigned char> bytes;

  Setup() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
    KiSystemStart();
    kibench::sesman_first_units();
    ks_sn_defio_initialise();
    ks_sn_mask_initialise();
    ks_sn_tree_initialise();
    ks_sn_shdes_initialise();
    ks_sn_dir_initialise();
    ks_sn_ref_initialise();
    ks_sn_shade_initialise();
    ks_sn_tree_update();
    ks_sn_notify_set_streams(nullptr, std::fopen("/dev/null", "w"));
    // Adjacent literals are joined at compile time, so KI_SESMAN_DATA_DIR has to expand to a
    // string literal.
    ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob");
    ks_sn_shade_load_tables(0);
    ks_sn_mat_initialise();
    ks_sn_mat_update();
    top = ks_sn_directory_create(ks_sn_string_get_constant("top"), KI_MASK_ALL_ENTITIES);
    for (int i = 0; i < kCount; ++i) {
      const std::string name = "material " + std::to_string(i);
      _KtEntity *m = ks_sn_material_create(name.c_str(), nullptr);
      // A material that could not be created is left out; the child count test in
      // BM_RestoreMaterials would then report it.
      if (m) ks_sn_entity_exchange(m, top, nullptr, 0x30008);
    }
    // Set once and not put back, so this first write and the timed saves all use the old form.
    set_version(kOldArchiveVersion);
    ks_sn_entity_write(top, file, nullptr, 0);
    std::fflush(file);
    std::fseek(file, 0, SEEK_END);
    bytes.resize(size_t(std::ftell(file)));
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

void BM_SaveMaterials(benchmark::State &state) {
  Setup &s = setup();
  for (auto _ : state) {
    // Starting again at offset 0 makes a save overwrite the last one instead of growing the file.
    std::rewind(s.file);
    if (KI_FAILED(ks_sn_entity_write(s.top, s.file, nullptr, 0))) state.SkipWithError("write failed");
    std::fflush(s.file);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()));
}

void BM_RestoreMaterials(benchmark::State &state) {
  Setup &s = setup();
  for (auto _ : state) {
    std::rewind(s.file);
    _KtEntity *back = ks_sn_entity_read(s.file, nullptr, 0);
    auto *d = back ? static_cast<KtDirectory *>(back->item->data) : nullptr;
    if (!d || d->child_count != kCount) state.SkipWithError("materials lost");
    // The restored tree is freed off the clock, so trees don't pile up over the iterations and
    // their teardown isn't counted.
    state.PauseTiming();
    if (back) ks_sn_entity_destroy(back, 1);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

// Anchor: the same number of bytes written with fwrite and read back with fread.
void BM_AnchorWriteAndRead(benchmark::State &state) {
  Setup &s = setup();
  std::vector<unsigned char> in(s.bytes.size());
  for (auto _ : state) {
    std::rewind(s.anchor);
    if (std::fwrite(s.bytes.data(), 1, s.bytes.size(), s.anchor) != s.bytes.size()) state.SkipWithError("short write");
    std::fflush(s.anchor);
    // C requires a flush or a reposition between writing and reading one stream; this also returns
    // to the first byte. One iteration thus times both directions, where the other two benchmarks
    // time one each.
    std::rewind(s.anchor);
    if (std::fread(in.data(), 1, in.size(), s.anchor) != in.size()) state.SkipWithError("short read");
    benchmark::DoNotOptimize(in.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()));
}

BENCHMARK(BM_SaveMaterials)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreMaterials)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorWriteAndRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
