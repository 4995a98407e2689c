// The archive back end of the object I/O manager: reading 1e4 objects (strings,
// numbers and colours, one top-level element each) from an archive in memory,
// against the same objects through the object-stream back end, and against the
// anchor of taking the archive's bytes and inflating them whole with zlib's
// one-call uncompress, in this binary.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and
// read the "_min" lines; the ratios are back-end time over anchor time.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "ki_support.hpp"
#include "kisystem.h"

namespace {

constexpr KtNat32 kCount = 10000;

struct Stream {
  const std::vector<unsigned char> *in = nullptr;
  size_t at = 0;
  std::vector<unsigned char> out;
};

KtStatus stream_read(void *destination, KtNat32 count, void *handle) {
  auto *s = static_cast<Stream *>(handle);
  if (count > s->in->size() - s->at) return 2;
  if (destination) std::memcpy(destination, s->in->data() + s->at, count);
  s->at += count;
  return 0;
}
KtStatus stream_write(const void *bytes, KtNat32 count, void *handle) {
  auto *s = static_cast<Stream *>(handle);
  const auto *p = static_cast<const unsigned char *>(bytes);
  s->out.insert(s->out.end(), p, p + count);
  return 0;
}
KtStatus stream_seek(uint64_t position, void *handle) {
  auto *s = static_cast<Stream *>(handle);
  if (position > s->in->size()) return 2;
  s->at = size_t(position);
  return 0;
}

void set_mode(KtNat32 mode) {
  _data d = ki::data_nat32(mode);
  d.type = KI_TYPE_ENUM;
  KiControlSet(KI_CTL_OBJECT_MODE, &d);
}

struct Setup {
  std::vector<std::string> names;
  std::vector<unsigned char> archive, streams, packed;
  uLongf plain_size = 0;

  Setup() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
    KiSystemStart();
    KiCallBackSet(KI_CB_OBJECT_STREAM_READ, ki::as_func(stream_read));
    KiCallBackSet(KI_CB_OBJECT_STREAM_WRITE, ki::as_func(stream_write));
    KiCallBackSet(KI_CB_OBJECT_STREAM_SEEK, ki::as_func(stream_seek));
    for (KtNat32 i = 0; i < kCount; ++i) names.push_back("entity " + std::to_string(i));
    set_mode(KI_OBJECT_MODE_ARCHIVES);
    archive = write();
    set_mode(KI_OBJECT_MODE_STREAMS);
    streams = write();
    // The anchor: the archive's bytes with pages in the clear, deflated whole.
    _data flags = ki::data_bits(0);
    KiControlSet(KI_CTL_KSA_PAGER_FLAGS, &flags);
    set_mode(KI_OBJECT_MODE_ARCHIVES);
    const std::vector<unsigned char> plain = write();
    plain_size = uLongf(plain.size());
    uLongf n = compressBound(uLong(plain.size()));
    packed.resize(n);
    compress(packed.data(), &n, plain.data(), uLong(plain.size()));
    packed.resize(n);
  }

  std::vector<unsigned char> write() {
    Stream s;
    KiObjectOpen(&s, KI_OBJECT_OPEN_WRITE);
    for (KtNat32 i = 0; i < kCount; ++i) {
      _lob_struct r{};
      switch (i % 3) {
        case 0:
          r.type = KI_DATA_OBJECT_STRING;
          r.value.ptr = const_cast<char *>(names[i].c_str());
          break;
        case 1:
          r.type = KI_DATA_OBJECT_INT32;
          r.value.int32 = KtInt32(i);
          break;
        default: {
          r.type = KI_DATA_OBJECT_COLOUR;
          const KtColour c{float(i), 0.5f, 0.25f};
          std::memcpy(&r.value, &c, sizeof c);
          break;
        }
      }
      KiObjectWrite(&s, &r);
    }
    KiObjectClose(&s);
    return s.out;
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

void read_all(benchmark::State &state, KtNat32 mode, const std::vector<unsigned char> &bytes) {
  set_mode(mode);
  for (auto _ : state) {
    Stream s;
    s.in = &bytes;
    KiObjectOpen(&s, KI_OBJECT_OPEN_READ);
    KtNat32 n = 0;
    for (;;) {
      _lob_struct r{};
      if (KiObjectRead(&s, &r) || r.type == KI_OBJECT_TYPE_END) break;
      if (r.type == KI_DATA_OBJECT_STRING) KiDeallocate(r.value.ptr);
      ++n;
    }
    KiObjectClose(&s);
    if (n != kCount) state.SkipWithError("objects lost");
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_ReadThroughArchives(benchmark::State &state) { read_all(state, KI_OBJECT_MODE_ARCHIVES, setup().archive); }
void BM_ReadThroughObjectStreams(benchmark::State &state) {
  read_all(state, KI_OBJECT_MODE_STREAMS, setup().streams);
}

// Anchor: the bytes taken from the stream and inflated.
void BM_AnchorReadAndInflate(benchmark::State &state) {
  const Setup &s = setup();
  std::vector<unsigned char> copy(s.packed.size()), plain(s.plain_size);
  for (auto _ : state) {
    std::memcpy(copy.data(), s.packed.data(), s.packed.size());
    uLongf n = s.plain_size;
    uncompress(plain.data(), &n, copy.data(), uLong(copy.size()));
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

BENCHMARK(BM_ReadThroughArchives);
BENCHMARK(BM_ReadThroughObjectStreams);
BENCHMARK(BM_AnchorReadAndInflate);

}  // namespace

BENCHMARK_MAIN();
