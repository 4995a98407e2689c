// Mesh files: saving and loading a mesh of 1e6 triangles (a grid of 500 x 1000
// cells, two triangles each, positions only) in the binary and the text form,
// through a temporary C file; against fwrite and fread of the same bytes in the same
// file.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and
// read the "_min" lines; the ratios are the mesh file's time over the anchor's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kimeshio.h"
#include "kipoly.h"
#include "kisystem.h"

namespace {

constexpr int kColumns = 500, kRows = 1000;
constexpr KtNat32 kCodes[] = {KI_VERT_PROPERTY_WORLD};

struct Setup {
  _pref *list = nullptr;
  FILE *file = nullptr;
  std::vector<char> bytes[3];  // the file of each form (1 binary, 2 text)

  Setup() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryMeshIO);
    KiSystemStart();
    std::vector<float> points;
    for (int y = 0; y <= kRows; ++y)
      for (int x = 0; x <= kColumns; ++x) points.insert(points.end(), {float(x), float(y), 0.0f});
    std::vector<KtNat32> sizes, indices;
    const KtNat32 n = kColumns + 1;
    for (KtNat32 y = 0; y < KtNat32(kRows); ++y)
      for (KtNat32 x = 0; x < KtNat32(kColumns); ++x) {
        const KtNat32 a = y * n + x, b = a + 1, c = a + n, d = c + 1;
        indices.insert(indices.end(), {a, b, d, a, d, c});
        sizes.insert(sizes.end(), {3, 3});
      }
    const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
    _data values[] = {ki::data_ptr(points.data())};
    KtPrim *mesh = KiPrimitiveCreateMesh(KtInt32(sizes.size()), nullptr, sizes.data(), indices.data(), 1, codes, values);
    list = KiPrimitiveReferenceCreate(mesh);
    file = std::tmpfile();
    _data f = ki::data_ptr(file);
    KiControlSet(KI_CTL_MESH_FILE, &f);
    for (KtNat32 form : {KI_MESH_FORM_BINARY, KI_MESH_FORM_TEXT}) {
      save(form);
      const long size = std::ftell(file);
      bytes[form].resize(size_t(size));
      std::rewind(file);
      if (std::fread(bytes[form].data(), 1, bytes[form].size(), file) != bytes[form].size()) bytes[form].clear();
    }
  }

  KtStatus save(KtNat32 form) {
    _data d = ki::data_nat32(form);
    d.type = KI_TYPE_ENUM;
    KiControlSet(KI_CTL_MESH_FORM, &d);
    std::rewind(file);
    const KtStatus st = KiMeshSave(list, 1, kCodes);
    std::fflush(file);
    return st;
  }

  // Puts the form's bytes in the file, to be loaded from its start.
  void fill(KtNat32 form) {
    std::rewind(file);
    std::fwrite(bytes[form].data(), 1, bytes[form].size(), file);
    std::fflush(file);
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

void BM_MeshSave(benchmark::State &state) {
  Setup &s = setup();
  const KtNat32 form = KtNat32(state.range(0));
  for (auto _ : state)
    if (s.save(form) != 0) state.SkipWithError("the save failed");
  state.counters["bytes"] = double(s.bytes[form].size());
}
BENCHMARK(BM_MeshSave)->Arg(KI_MESH_FORM_BINARY)->Arg(KI_MESH_FORM_TEXT)->ArgName("form")->Unit(benchmark::kMillisecond);

void BM_MeshLoad(benchmark::State &state) {
  Setup &s = setup();
  const KtNat32 form = KtNat32(state.range(0));
  s.fill(form);
  for (auto _ : state) {
    std::rewind(s.file);
    _pref *loaded = KiMeshLoad();
    if (!loaded) state.SkipWithError("the load failed");
    state.PauseTiming();
    KiPrimitiveReferenceDestroy(loaded, 1);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MeshLoad)->Arg(KI_MESH_FORM_BINARY)->Arg(KI_MESH_FORM_TEXT)->ArgName("form")->Unit(benchmark::kMillisecond);

// Anchor: the same bytes written with fwrite.
void BM_Fwrite(benchmark::State &state) {
  Setup &s = setup();
  const std::vector<char> &b = s.bytes[state.range(0)];
  for (auto _ : state) {
    std::rewind(s.file);
    std::fwrite(b.data(), 1, b.size(), s.file);
    std::fflush(s.file);
  }
}
BENCHMARK(BM_Fwrite)->Arg(KI_MESH_FORM_BINARY)->Arg(KI_MESH_FORM_TEXT)->ArgName("form")->Unit(benchmark::kMillisecond);

// Anchor: the same bytes read with fread.
void BM_Fread(benchmark::State &state) {
  Setup &s = setup();
  const KtNat32 form = KtNat32(state.range(0));
  s.fill(form);
  std::vector<char> into(s.bytes[form].size());
  for (auto _ : state) {
    std::rewind(s.file);
    if (std::fread(into.data(), 1, into.size(), s.file) != into.size()) state.SkipWithError("short read");
    benchmark::DoNotOptimize(into.data());
  }
}
BENCHMARK(BM_Fread)->Arg(KI_MESH_FORM_BINARY)->Arg(KI_MESH_FORM_TEXT)->ArgName("form")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
