// A mesh of about 10^6 triangles written to and read from an object stream in
// memory, against the anchor: the same points and corner indices as two raw arrays
// packed and unpacked with zlib, in the same program and run.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "kigeom.h"
#include "kiobject.h"
#include "kisystem.h"
#include "kimemman.h"
#include "ki_support.hpp"
#include "kixform.h"

namespace {

constexpr KtNat32 kMeshType = 3;
constexpr KtNat32 kPrimType = 0x20001u;
// Exactly 707 x 707 = 499,849 quads, so 999,698 triangles over 501,264 points.
constexpr int kSide = 708;  // (side - 1)^2 quads, two triangles each: about 10^6

// Brings the modules up on construction and terminates the system on destruction, so objects made
// through the kernel must be gone before this one is destroyed.
struct Kernel {
  Kernel() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryObject);
    KiSystemStart();
    KiSystemUpdate();
  }
  ~Kernel() { KiSystemTerminate(); }
};

// Wraps the address of the variable, not its value: for a vertex pointer the property call
// receives a pointer to that pointer. The argument must therefore be an lvalue that lives through
// the call.
template <typename T> _data ref(T &value) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINTER;
  d.value.ptr = &value;
  return d;
}

// The grid: its points and triangles as raw arrays, and the same as a primitive.
struct Grid {
  std::vector<KtFloat> points;
  std::vector<KtNat32> corners;
  KtPrim *prim = nullptr;

  Grid() {
    // The height varies with (x * y) % 7, so the mesh is not flat: the point at x = 3, y = 4 gets
    // 12 % 7 = 5.
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) points.insert(points.end(), {KtFloat(x), KtFloat(y), KtFloat((x * y) % 7)});
    for (int y = 0; y + 1 < kSide; ++y)
      for (int x = 0; x + 1 < kSide; ++x) {
        // Corners of one quad, split along the diagonal a to d with both triangles wound the same
        // way. The first quad has a = 0, b = 1, c = 708, d = 709 and yields 0 1 709 and 0 709 708.
        const KtNat32 a = KtNat32(y * kSide + x), b = a + 1, c = a + kSide, d = c + 1;
        corners.insert(corners.end(), {a, b, d, a, d, c});
      }
    const KtNat32 codes[] = {KI_VERT_PROPERTY_NEXT};
    // The vertex next property is added to the type's default contents because the loop below
    // links the vertices through it.
    prim = KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(kMeshType), 1, codes), kMeshType);
    std::vector<KtVert *> v;
    v.reserve(points.size() / 3);
    for (size_t i = 0; i < points.size(); i += 3) {
      KtVert *n = KiVertexCreate(prim);
      KtFloat w[3] = {points[i], points[i + 1], points[i + 2]};
      _data wd = ref(w);
      KiVertexSetProperty(prim, n, KI_VERT_PROPERTY_WORLD, &wd);
      v.push_back(n);
    }
    for (size_t i = 0; i < v.size(); ++i) {
      // The modulo links the last vertex back to the first, closing the ring; the polygons are
      // joined in the same manner further down.
      _data nd = ref(v[(i + 1) % v.size()]);
      KiVertexSetProperty(prim, v[i], KI_VERT_PROPERTY_NEXT, &nd);
    }
    _data head = ref(v.front());
    KiPrimitiveSetProperty(prim, KI_PRIM_PROPERTY_VERTS, &head);
    std::vector<KtPolygon *> f;
    f.reserve(corners.size() / 3);
    for (size_t i = 0; i < corners.size(); i += 3) {
      KtPolygon *poly = KiPolygonCreate(prim);
      KtVertexReference *r = nullptr;
      // References are new for each corner, but the vertices behind them are shared: an interior
      // vertex serves six triangles. The order of corners is the order of appending, so it sets
      // the winding.
      for (size_t k = 0; k < 3; ++k) r = KiVertexReferenceAppend(r, KiVertexReferenceCreate(v[corners[i + k]]));
      // The result of the last append is the tail, and its next is the first corner.
      KtVertexReference *first = r->next;
      _data rd = ref(first);
      KiPolygonSetProperty(prim, poly, KI_POLY_PROPERTY_VREFS, &rd);
      f.push_back(poly);
    }
    for (size_t i = 0; i < f.size(); ++i) {
      _data nd = ref(f[(i + 1) % f.size()]);
      KiPolygonSetProperty(prim, f[i], KI_POLY_PROPERTY_NEXT, &nd);
    }
    _data polys = ref(f.front());
    KiPrimitiveSetProperty(prim, KI_PRIM_PROPERTY_POLYS, &polys);
  }
  ~Grid() { KiPrimitiveDestroy(prim); }
};

// The order of the two statics matters. The kernel is built first, and since statics are destroyed
// in reverse order, the grid can still destroy its primitive while the system is up.
Grid &grid() {
  static Kernel kernel;
  static Grid g;
  return g;
}

std::vector<unsigned char> written(KtPrim *p) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | kPrimType, &p, s);
  auto *at = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  // The bytes are copied out before the close, after which the stream's memory must not be used.
  std::vector<unsigned char> b(at, at + KsStreamLength(s));
  KiStreamClose(s, 1);
  return b;
}

void BM_ObjectStreamWrite(benchmark::State &state) {
  Grid &g = grid();
  size_t bytes = 0;
  for (auto _ : state) {
    KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
    // The write call takes the address of a pointer, so a local copy is passed and g.prim itself
    // is not exposed.
    KtPrim *p = g.prim;
    if (KiDataObjectWrite(KI_DATA_OBJECT_REFERENCE | kPrimType, &p, s) != 0) state.SkipWithError("write failed");
    bytes = KsStreamLength(s);
    KiStreamClose(s, 1);
  }
  state.counters["bytes"] = double(bytes);
  state.counters["triangles"] = double(g.corners.size() / 3);
}

void BM_ObjectStreamRead(benchmark::State &state) {
  Grid &g = grid();
  // Encoded once ahead of the loop, so the timing covers reading alone.
  std::vector<unsigned char> b = written(g.prim);
  for (auto _ : state) {
    KtObjectStream *s = KiStreamOpenMemory(b.data(), KtNat32(b.size()), KI_STREAM_READ);
    KtPrim *q = nullptr;
    if (KiDataObjectRead(KI_DATA_OBJECT_REFERENCE | kPrimType, &q, s) != 0 || !q) state.SkipWithError("read failed");
    // The second argument is 0 here, where the stream reads the vector's memory, and 1 in the
    // writers, where the stream was opened without a buffer.
    KiStreamClose(s, 0);
    // Destroying the mesh is needed to keep memory from growing with the iterations, but it is not
    // part of reading, so the clock is stopped around it.
    state.PauseTiming();
    KiPrimitiveDestroy(q);
    state.ResumeTiming();
  }
}

// The anchor: the points and corner indices, each array packed with zlib.
std::vector<Bytef> packed(const void *data, size_t n) {
  // On entry to compress2 length is the capacity, which compressBound makes large enough for the
  // worst case; on return it is the packed size, to which the vector is then cut.
  uLongf length = compressBound(uLong(n));
  std::vector<Bytef> out(length);
  compress2(out.data(), &length, static_cast<const Bytef *>(data), uLong(n), Z_DEFAULT_COMPRESSION);
  out.resize(length);
  return out;
}

void BM_RawArraysZlibWrite(benchmark::State &state) {
  Grid &g = grid();
  size_t bytes = 0;
  for (auto _ : state) {
    auto a = packed(g.points.data(), g.points.size() * sizeof(KtFloat));
    auto b = packed(g.corners.data(), g.corners.size() * sizeof(KtNat32));
    bytes = a.size() + b.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = double(bytes);
}

void BM_RawArraysZlibRead(benchmark::State &state) {
  Grid &g = grid();
  const size_t np = g.points.size() * sizeof(KtFloat), nc = g.corners.size() * sizeof(KtNat32);
  auto a = packed(g.points.data(), np);
  auto b = packed(g.corners.data(), nc);
  std::vector<KtFloat> points(g.points.size());
  std::vector<KtNat32> corners(g.corners.size());
  for (auto _ : state) {
    // Set anew in each iteration because uncompress takes the capacity in these variables and
    // overwrites them with the size it produced.
    uLongf la = uLongf(np), lb = uLongf(nc);
    uncompress(reinterpret_cast<Bytef *>(points.data()), &la, a.data(), uLong(a.size()));
    uncompress(reinterpret_cast<Bytef *>(corners.data()), &lb, b.data(), uLong(b.size()));
    benchmark::DoNotOptimize(points.data());
    benchmark::DoNotOptimize(corners.data());
  }
}

BENCHMARK(BM_ObjectStreamWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ObjectStreamRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawArraysZlibWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawArraysZlibRead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
