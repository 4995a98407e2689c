// Object streams: writing and reading 1e6 points (one record each) and one array
// of 1e6 vectors through a memory stream, against memcpy of the same bytes; the
// array as a compressed record against zlib's one-call compress and uncompress of
// the same bytes, in this binary.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and
// read the "_min" lines; the ratios are stream time over anchor time.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "kimemman.h"
#include "kiobject.h"
#include "kisystem.h"

namespace {

constexpr KtNat32 kCount = 1000000;
// The saving and the reading streams are opened with the same byte order flag, so the bytes that
// Setup keeps can be read back by the read benchmarks.
constexpr KtNat32 kMode = KI_STREAM_BIG_ENDIAN;

struct Setup {
  std::vector<KtPoint> points;
  std::vector<KtVector> vectors;
  KtDataObjectArray array{};
  std::vector<unsigned char> point_bytes, array_bytes, packed_bytes;
  std::vector<unsigned char> body;  // the array's bytes after its type word, uncompressed
  KtNat32 reserve = 0;

  Setup() {
    // The modules are installed between initialising and starting the system, and this comes
    // before the first stream is opened further down.
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryObject);
    KiSystemStart();
    points.resize(kCount);
    vectors.resize(kCount);
    for (KtNat32 i = 0; i < kCount; ++i) {
      // For i = 100 the point is (100, 1.5, -9), from 100 % 97 = 3 and 100 % 13 = 9.
      points[i] = {float(i), float(i % 97) * 0.5f, -float(i % 13)};
      // For i = 100 the vector is (0, 1/101, 1). The i + 1 keeps the first element from dividing
      // by zero. The first and last components repeat in short cycles while the middle one keeps
      // changing, so the compressor gets both kinds of data.
      vectors[i] = {float(i % 5), 1.0f / float(i + 1), float(i % 11)};
    }
    array = {kCount, KI_DATA_OBJECT_VECTOR, vectors.data()};
    point_bytes = write_points();
    array_bytes = write_array(KI_DATA_OBJECT_ARRAY);
    packed_bytes = write_array(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_COMPRESSED);
    const size_t head = preamble();
    // Skips the preamble and the four-byte type word in front and leaves off the last four bytes,
    // so body is head + 8 bytes shorter than array_bytes. The zlib anchors work on these bytes.
    body.assign(array_bytes.begin() + head + 4, array_bytes.end() - 4);
  }

  // The bytes of the preamble this system writes.
  size_t preamble() const {
    // Nothing is written between open and length, so the length is what opening alone puts in the
    // stream. The flags must match those in writer(), or the offset used for body would be wrong.
    KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | kMode);
    const size_t n = KsStreamLength(s);
    KiStreamClose(s, 1);
    return n;
  }

  // A stream with room for everything, so that growth is not what is measured.
  KtObjectStream *writer(size_t bytes) const {
    // The slack of 65536 comes on top of the caller's estimate: a million points at 32 bytes each
    // ask for 32,065,536 bytes. The sum is narrowed to KtNat32 and has to fit in it.
    return KiStreamOpenMemory(nullptr, static_cast<KtNat32>(bytes + 65536), KI_STREAM_WRITE | kMode);
  }

  static std::vector<unsigned char> take(KtObjectStream *s) {
    // The pointer leads into the stream's own memory, so the bytes are copied out before the
    // close. Streams opened without a buffer are closed with 1, those reading a vector's bytes
    // with 0.
    auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(s));
    std::vector<unsigned char> b(p, p + KsStreamLength(s));
    KiStreamClose(s, 1);
    return b;
  }

  std::vector<unsigned char> write_points() {
    KtObjectStream *s = writer(size_t(kCount) * 32);
    for (KtPoint &p : points) KiDataObjectWrite(KI_DATA_OBJECT_POINT, &p, s);
    return take(s);
  }

  std::vector<unsigned char> write_array(KtNat32 type) {
    KtObjectStream *s = writer(size_t(kCount) * 24);
    // The record is written from the array structure, which carries the count, the element type
    // and the data pointer; type only adds the compressed flag or leaves it out.
    KiDataObjectWrite(type, &array, s);
    return take(s);
  }
};

// Built on the first call and kept until exit. The benchmarks call it ahead of their timed loops,
// so starting the system and making the data are not measured.
Setup &setup() {
  static Setup s;
  return s;
}

// n is the byte count of one iteration. A stream benchmark and its anchor pass the same n, so
// their rates compare directly.
void bytes_processed(benchmark::State &state, size_t n) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

/* ---- points, one record each ------------------------------------------------------------------- */

void BM_WritePoints(benchmark::State &state) {
  Setup &s = setup();
  for (auto _ : state) {
    // Opening and closing the stream are inside the timed loop, so their cost is part of the
    // result, spread over a million records.
    KtObjectStream *w = s.writer(s.point_bytes.size());
    for (KtPoint &p : s.points) KiDataObjectWrite(KI_DATA_OBJECT_POINT, &p, w);
    benchmark::DoNotOptimize(KsStreamLength(w));
    KiStreamClose(w, 1);
  }
  bytes_processed(state, s.point_bytes.size());
}
BENCHMARK(BM_WritePoints)->Unit(benchmark::kMillisecond);

void BM_ReadPoints(benchmark::State &state) {
  Setup &s = setup();
  std::vector<KtPoint> out(kCount);
  for (auto _ : state) {
    // A fresh stream in each iteration starts again at the first record; out is allocated once,
    // outside the timing.
    KtObjectStream *r = KiStreamOpenMemory(s.point_bytes.data(), static_cast<KtNat32>(s.point_bytes.size()),
                                           KI_STREAM_READ | kMode);
    for (KtPoint &p : out) KiDataObjectRead(KI_DATA_OBJECT_POINT, &p, r);
    KiStreamClose(r, 0);
    benchmark::DoNotOptimize(out.data());
  }
  bytes_processed(state, s.point_bytes.size());
}
BENCHMARK(BM_ReadPoints)->Unit(benchmark::kMillisecond);

// The anchor: copying the bytes the points take in the stream.
void BM_MemcpyPointBytes(benchmark::State &state) {
  Setup &s = setup();
  std::vector<unsigned char> out(s.point_bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), s.point_bytes.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the copied bytes as observed, so the memcpy cannot be dropped as a
    // dead store.
    benchmark::ClobberMemory();
  }
  bytes_processed(state, s.point_bytes.size());
}
BENCHMARK(BM_MemcpyPointBytes)->Unit(benchmark::kMillisecond);

/* ---- one array of vectors ------------------------------------------------------------------------- */

void BM_WriteVectorArray(benchmark::State &state) {
  Setup &s = setup();
  for (auto _ : state) {
    KtObjectStream *w = s.writer(s.array_bytes.size());
    KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &s.array, w);
    benchmark::DoNotOptimize(KsStreamLength(w));
    KiStreamClose(w, 1);
  }
  bytes_processed(state, s.array_bytes.size());
}
BENCHMARK(BM_WriteVectorArray)->Unit(benchmark::kMillisecond);

void BM_ReadVectorArray(benchmark::State &state) {
  Setup &s = setup();
  for (auto _ : state) {
    KtObjectStream *r = KiStreamOpenMemory(s.array_bytes.data(), static_cast<KtNat32>(s.array_bytes.size()),
                                           KI_STREAM_READ | kMode);
    KtDataObjectArray a{};
    // Here the element type is part of the request, whereas the write took it from the array
    // structure.
    KiDataObjectRead(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_VECTOR, &a, r);
    benchmark::DoNotOptimize(a.data);
    // The array starts empty and is released in each iteration, so the time includes providing and
    // freeing its memory; the memcpy anchor reuses one buffer.
    KiDataObjectDeallocateArray(&a);
    KiStreamClose(r, 0);
  }
  bytes_processed(state, s.array_bytes.size());
}
BENCHMARK(BM_ReadVectorArray)->Unit(benchmark::kMillisecond);

void BM_MemcpyArrayBytes(benchmark::State &state) {
  Setup &s = setup();
  std::vector<unsigned char> out(s.array_bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), s.array_bytes.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  bytes_processed(state, s.array_bytes.size());
}
BENCHMARK(BM_MemcpyArrayBytes)->Unit(benchmark::kMillisecond);

/* ---- the array as a compressed record ------------------------------------------------------------------ */

void BM_WriteVectorArrayCompressed(benchmark::State &state) {
  Setup &s = setup();
  for (auto _ : state) {
    // Room is reserved for the uncompressed size, although the record is meant to come out
    // smaller.
    KtObjectStream *w = s.writer(s.array_bytes.size());
    KiDataObjectWrite(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_COMPRESSED, &s.array, w);
    benchmark::DoNotOptimize(KsStreamLength(w));
    KiStreamClose(w, 1);
  }
  // Counts uncompressed bytes, not the packed ones, to match the zlib anchors.
  bytes_processed(state, s.body.size());
}
BENCHMARK(BM_WriteVectorArrayCompressed)->Unit(benchmark::kMillisecond);

void BM_ReadVectorArrayCompressed(benchmark::State &state) {
  Setup &s = setup();
  for (auto _ : state) {
    KtObjectStream *r = KiStreamOpenMemory(s.packed_bytes.data(), static_cast<KtNat32>(s.packed_bytes.size()),
                                           KI_STREAM_READ | kMode);
    KtDataObjectArray a{};
    // The same request as for the plain array: the call does not say that the record is
    // compressed.
    KiDataObjectRead(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_VECTOR, &a, r);
    benchmark::DoNotOptimize(a.data);
    KiDataObjectDeallocateArray(&a);
    KiStreamClose(r, 0);
  }
  bytes_processed(state, s.body.size());
}
BENCHMARK(BM_ReadVectorArrayCompressed)->Unit(benchmark::kMillisecond);

// The anchors: zlib's one-call functions on the same uncompressed bytes.
void BM_ZlibCompressArrayBytes(benchmark::State &state) {
  Setup &s = setup();
  // compressBound gives zlib's worst case, so the output fits even if the data does not shrink.
  std::vector<unsigned char> out(compressBound(static_cast<uLong>(s.body.size())));
  for (auto _ : state) {
    // n goes in as the buffer's capacity and comes back as the compressed length, so it has to be
    // set again before each call.
    uLongf n = out.size();
    compress(out.data(), &n, s.body.data(), static_cast<uLong>(s.body.size()));
    benchmark::DoNotOptimize(n);
  }
  bytes_processed(state, s.body.size());
}
BENCHMARK(BM_ZlibCompressArrayBytes)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompressArrayBytes(benchmark::State &state) {
  Setup &s = setup();
  std::vector<unsigned char> packed(compressBound(static_cast<uLong>(s.body.size())));
  uLongf pn = packed.size();
  // Packed once before the timing starts. Afterwards pn holds the real compressed length, and
  // that, not packed.size(), is what uncompress must be given.
  compress(packed.data(), &pn, s.body.data(), static_cast<uLong>(s.body.size()));
  std::vector<unsigned char> out(s.body.size());
  for (auto _ : state) {
    // Also capacity in and length out; out is exactly as long as the original bytes.
    uLongf n = out.size();
    uncompress(out.data(), &n, packed.data(), pn);
    benchmark::DoNotOptimize(out.data());
  }
  bytes_processed(state, s.body.size());
}
BENCHMARK(BM_ZlibUncompressArrayBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
