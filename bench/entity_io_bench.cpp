// Reading an archive of 10^4 entities (a directory of counters, each with one
// word of class data) with ks_sn_entity_read through the archive back end, against
// the same entities written in the object-stream form of an older archive version,
// and against the anchor of reading the archive file's bytes and inflating a
// deflated copy of them whole with zlib's one-call uncompress, in this binary.
//
// Deferred reading: the same archive opened from memory (a random-access source)
// with deferred reading on and one entity touched, against the anchor of reading it
// whole with the setting off.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and
// read the "_min" lines; the ratios are read time over anchor time.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ki_bench_sesman.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kisystem.h"
#include "la_internal.h"
#include "sn_persist.h"

namespace {

constexpr int kCount = 10000;
constexpr KtNat32 kCounterTag = 0x17FF03u;
constexpr KtNat32 kOldArchiveVersion = 0x07030000u;

KtStatus counter_destroy(_KtEntity *, void *data, KtNat32) { return KiDeallocate(data); }
KtStatus counter_save(_KtEntity *, void *data, void *stream) {
  return ks_sn_word_save(*static_cast<KtNat32 *>(data), stream);
}
KtStatus counter_restore(_KtEntity *, void *stream, void **data) {
  auto *v = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32)));
  if (!v) return KI_STATUS_NO_MEMORY;
  const KtStatus st = ks_sn_word_restore(v, stream);
  if (KI_FAILED(st)) {
    KiDeallocate(v);
    return st;
  }
  *data = v;
  return 0;
}
KtStatus counter_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  _data v = ki::data_nat32(*static_cast<KtNat32 *>(object));
  KtStatus st = KsKSAAttributeAdd(a, 0, &v, 0);
  return st | KsKSAWriteStartElement(w, kCounterTag, a);
}
KtStatus counter_ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *v = KsKSAReadStackGetAttribute(e, 0, 1);
  auto *data = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32)));
  if (!data) return KI_STATUS_NO_MEMORY;
  *data = v ? v->value.nat32 : 0;
  const KtStatus st = KsKSAReadStackReturn(e, data);
  if (st) KiDeallocate(data);
  return st;
}

void set_version(KtNat32 version) {
  _data v = ki::data_nat32(version);
  v.type = KI_TYPE_ENUM;
  KiControlSet(KI_CTL_OBJECT_VERSION, &v);
}

struct Setup {
  FILE *archive = std::tmpfile(), *streams = std::tmpfile();
  std::vector<unsigned char> packed;
  uLongf plain_size = 0;

  Setup() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryIOManager);
    KiSystemStart();
    kibench::sesman_first_units();
    ks_sn_defio_initialise();
    ks_sn_mask_initialise();
    ks_sn_tree_initialise();
    ks_sn_dir_initialise();
    ks_sn_ref_initialise();
    ks_sn_tree_update();
    // The progress and diagnostics of a read go nowhere.
    ks_sn_notify_set_streams(nullptr, std::fopen("/dev/null", "w"));
    KtEntityClass *c = ks_sn_entity_class_create("counter", KI_ENTITY_TYPE_LIGHT);
    c->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(counter_destroy);
    c->callbacks[KI_ENTITY_CB_SAVE] = ki::as_func(counter_save);
    c->callbacks[KI_ENTITY_CB_RESTORE] = ki::as_func(counter_restore);
    c->archive_tag = static_cast<KtInt32>(kCounterTag);
    KcTagIntBase *d = KsKSAInterpreterDeclare(kCounterTag, "Counter", 0, nullptr, counter_ksa_read,
                                              counter_ksa_write, nullptr, nullptr, nullptr, nullptr);
    KsKSAInterpreterDeclareAttribute(d, 0, nullptr, KI_TYPE_NAT32);
    _KtEntity *top = ks_sn_directory_create(ks_sn_string_get_constant("top"), KI_MASK_ALL_ENTITIES);
    for (int i = 0; i < kCount; ++i) {
      auto *v = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32)));
      *v = KtNat32(i);
      const std::string name = "counter " + std::to_string(i);
      _KtEntity *e = ks_sn_entity_create(ks_sn_string_get_constant(name.c_str()), c, v);
      ks_sn_entity_exchange(e, top, nullptr, 0x30008);
    }
    set_version(KI_VERSION_CURRENT);
    ks_sn_entity_write(top, archive, nullptr, 0);
    set_version(kOldArchiveVersion);
    ks_sn_entity_write(top, streams, nullptr, 0);
    set_version(KI_VERSION_CURRENT);
    ks_sn_entity_destroy(top, 1);
    const std::vector<unsigned char> plain = bytes(archive);
    plain_size = uLongf(plain.size());
    uLongf n = compressBound(uLong(plain.size()));
    packed.resize(n);
    compress(packed.data(), &n, plain.data(), uLong(plain.size()));
    packed.resize(n);
  }

  static std::vector<unsigned char> bytes(FILE *f) {
    std::fflush(f);
    std::fseek(f, 0, SEEK_END);
    std::vector<unsigned char> b(size_t(std::ftell(f)));
    std::rewind(f);
    if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
    return b;
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

void read_all(benchmark::State &state, FILE *file) {
  for (auto _ : state) {
    std::rewind(file);
    _KtEntity *top = ks_sn_entity_read(file, nullptr, 0);
    auto *d = top ? static_cast<KtDirectory *>(top->item->data) : nullptr;
    if (!d || d->child_count != kCount) state.SkipWithError("entities lost");
    state.PauseTiming();
    if (top) ks_sn_entity_destroy(top, 1);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_ReadThroughArchives(benchmark::State &state) { read_all(state, setup().archive); }
void BM_ReadThroughObjectStreams(benchmark::State &state) { read_all(state, setup().streams); }

// Anchor: the archive file's bytes read, and a deflated copy of them inflated.
void BM_AnchorReadAndInflate(benchmark::State &state) {
  Setup &s = setup();
  std::vector<unsigned char> raw, plain(s.plain_size);
  for (auto _ : state) {
    std::rewind(s.archive);
    std::fseek(s.archive, 0, SEEK_END);
    raw.resize(size_t(std::ftell(s.archive)));
    std::rewind(s.archive);
    if (std::fread(raw.data(), 1, raw.size(), s.archive) != raw.size()) state.SkipWithError("short read");
    uLongf n = s.plain_size;
    uncompress(plain.data(), &n, s.packed.data(), uLong(s.packed.size()));
    benchmark::DoNotOptimize(plain.data());
    benchmark::DoNotOptimize(raw.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

// The archive's entity read from a memory source holding the file's bytes, with
// deferred reading on or off; the counter touched first is read now if it waits.
_KtEntity *open_from_memory(const std::vector<unsigned char> &bytes, bool deferred) {
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  void *block = KiAllocate(KtNat32(bytes.size()));
  std::memcpy(block, bytes.data(), bytes.size());
  KsKSADataSourceMemorySetBuffer(s, block, KtNat32(bytes.size()));
  ks_sn_module()->controls.deferred_read = deferred ? 1 : 0;
  _KtKSAObject root{};
  _KtEntity *top = nullptr;
  if (!KI_FAILED(KsKSARead(s, &root)) && root.data) {
    auto *r = static_cast<KcRootElement *>(root.data);
    if (_KtKSAObject *c = r->ExtractNextChild()) {
      top = static_cast<_KtEntity *>(c->data);
      KiDeallocate(c);
    }
  }
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);  // the proxies keep the source while items wait
  return top;
}

void open_and_touch_one(benchmark::State &state, bool deferred) {
  const std::vector<unsigned char> bytes = Setup::bytes(setup().archive);
  for (auto _ : state) {
    _KtEntity *top = open_from_memory(bytes, deferred);
    auto *d = top ? static_cast<KtDirectory *>(top->item->data) : nullptr;
    _data flags = ki::data_none();
    if (!d || d->child_count != kCount || ks_sn_entity_get_variable(d->first_child, KI_ENTITY_VAR_FLAGS, &flags) ||
        !d->first_child->item->data)
      state.SkipWithError("entities lost");
    state.PauseTiming();
    if (top) ks_sn_entity_destroy(top, 1);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_OpenDeferredTouchOne(benchmark::State &state) { open_and_touch_one(state, true); }
// Anchor: the same archive read whole, the setting off.
void BM_AnchorOpenWholeDeferredOff(benchmark::State &state) { open_and_touch_one(state, false); }

BENCHMARK(BM_OpenDeferredTouchOne);
BENCHMARK(BM_AnchorOpenWholeDeferredOff);
BENCHMARK(BM_ReadThroughArchives);
BENCHMARK(BM_ReadThroughObjectStreams);
BENCHMARK(BM_AnchorReadAndInflate);

}  // namespace

BENCHMARK_MAIN();
