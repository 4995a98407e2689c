// Parameter definitions in archives: 10^4 "ArgDef" elements (KtFloat definitions with
// a default, a range and a locale name) written to a binary archive in memory and read
// back into definitions, against the same 10^4 defaults written and read as plain
// KtFloat value elements, in this binary. The ratios are definition time over value
// time.
#include <benchmark/benchmark.h>

#include <vector>

#include "kidriver.h"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kisystem.h"
#include "kiview.h"
#include "la_internal.h"

namespace {

// Writes 10000 items to an archive in memory and reads them back, once as full parameter
// definitions and once as bare floats. The fixture fills two parallel vectors, and item i of both
// carries the same default. write_all and read_all serve both kinds: a tag and a small address
// function are what differ, so the archive handling around the items is the same on both sides.
// The read benchmarks also check that the whole count returns.
constexpr KtNat32 kCount = 10000;
constexpr KtNat32 kArgDef = 0x10001, kFloat = 4;

using Bytes = std::vector<unsigned char>;

struct Fixture {
  std::vector<KtParamDef *> definitions;
  std::vector<_data> values;
  Fixture() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
    KiSystemStart();
    for (KtNat32 i = 0; i < kCount; ++i) {
      // Defaults run from 0.5 to 9999.5, which floats hold exactly and which lie inside the range
      // 0 to 1e6 set below.
      const _data def = ki::data_float(0.5f + static_cast<KtFloat>(i));
      KtParamDef *d = nullptr;
      KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_FLOAT, 0, "roughness", &def, 0x07050000, i + 1, &d);
      KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_RANGE);
      auto *limits = static_cast<KtFloat *>(KiAllocate(2 * sizeof(KtFloat)));
      auto *flags = static_cast<KtBoolean *>(KiAllocate(2 * sizeof(KtBoolean)));
      limits[0] = 0;
      limits[1] = 1e6f;
      flags[0] = flags[1] = 1;
      // One range is described by a count of 1, a pair of limits and a pair of flags, passed in
      // that order as pointers.
      _data n = ki::data_nat32(1), l = ki::data_ptr(limits), f = ki::data_ptr(flags);
      // data_ptr is used for the address alone; the type is then set to say that it points to
      // booleans.
      f.type = KI_TYPE_BOOLEAN_PTR;
      _data *args[] = {&n, &l, &f};
      KiParamConstraintModify(c, args);
      const _data held = ki::data_ptr(c);
      // The constraint has no effect on the definition until it is attached here as its range.
      KiParameterOverride(d, KI_PARAM_QUERY_RANGE, &held);
      const _data locale = ki::data_string("de"), text = ki::data_string("Rauheit");
      KiParameterSetArg(d, "KSD:locale name", &locale, &text);
      definitions.push_back(d);
      values.push_back(def);
    }
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// address turns a vector element into the pointer that Write takes: the definitions are pointers
// already, the values need their address taken. The elements must lie between the root's start and
// end.
template <typename T, typename F> Bytes write_all(KtNat32 tag, std::vector<T> &objects, F address) {
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter w;
  w.Open(s);
  w.WriteRootStart();
  for (T &o : objects) w.Write(address(o), tag, 0, nullptr, 0, 0);
  w.WriteRootEnd();
  w.Close();
  void *block = nullptr;
  const KtNat32 n = KsKSADataSourceMemoryGetBuffer(s, &block);
  // The bytes are copied out while the source still exists, since block points to the source's
  // buffer.
  Bytes b(static_cast<unsigned char *>(block), static_cast<unsigned char *>(block) + n);
  KsKSADestroyDataSource(s);
  return b;
}

// Returns how many children of the root came back with data; an archive without a readable root
// gives 0. The copy into a fresh block is part of the timed work for both kinds.
KtNat32 read_all(const Bytes &b) {
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  void *block = KiAllocate(KtNat32(b.size()));
  std::memcpy(block, b.data(), b.size());
  KsKSADataSourceMemorySetBuffer(s, block, KtNat32(b.size()));
  _KtKSAObject root{};
  KsKSARead(s, &root);
  KtNat32 n = 0;
  if (root.id == KI_KSA_ID_ROOT && root.data)
    while (_KtKSAObject *r = static_cast<KcRootElement *>(root.data)->ExtractNextChild()) {
      // A child without data is still extracted and released, but not counted.
      n += r->data != nullptr;
      // Destroying the object releases what it holds, and the second call frees the extracted
      // structure itself. The root is a local variable, so below it is only destroyed.
      KiKSAObjectDestroy(r);
      KiDeallocate(r);
    }
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
  return n;
}

KtParamDef *as_definition(KtParamDef *&d) { return d; }
_data *as_value(_data &v) { return &v; }

void BM_ArgDefsWritten(benchmark::State &state) {
  Fixture &f = fixture();
  // Besides the writing, each pass pays for the copy into Bytes and its release, for definitions
  // and values alike.
  for (auto _ : state) benchmark::DoNotOptimize(write_all(kArgDef, f.definitions, as_definition).size());
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ArgDefsWritten)->Unit(benchmark::kMillisecond);

void BM_DefaultsWrittenAsValues(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(write_all(kFloat, f.values, as_value).size());
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_DefaultsWrittenAsValues)->Unit(benchmark::kMillisecond);

// Reads back what write_all made of the items: every one of them must come back.
template <typename Items, typename As>
void read_back(benchmark::State &state, KtNat32 tag, Items &items, As as, const char *lost) {
  // Written once ahead of the loop, so that only reading is timed.
  const Bytes b = write_all(tag, items, as);
  KtNat32 n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = read_all(b));
  // n holds the count of the last pass, which is the one checked.
  if (n != kCount) state.SkipWithError(lost);
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_ArgDefsRead(benchmark::State &state) {
  read_back(state, kArgDef, fixture().definitions, as_definition, "not every definition read back");
}
BENCHMARK(BM_ArgDefsRead)->Unit(benchmark::kMillisecond);

void BM_DefaultsReadAsValues(benchmark::State &state) {
  read_back(state, kFloat, fixture().values, as_value, "not every value read back");
}
BENCHMARK(BM_DefaultsReadAsValues)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
