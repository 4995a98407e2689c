// The polygonal builder on meshes of a million faces, against the same arrays
// handed to the mesh creator in one call:
//  - Faces: 1e6 triangles through the builder one by one (call order a: begin
//    polygon, three new vertices each with texture coordinates, end polygon), and
//    the same 3e6 vertices and 1e6 triangles through KiPrimitiveCreateMesh.
//  - FacePrimitives: 2e5 triangles, each made twice as a primitive of its own (its
//    two sides), every vertex with a normal and texture coordinates, and each
//    primitive then given a primitive property its layout lacks (as a converter
//    that builds one primitive per face side and then attaches its material).
//  - SharedGrid: a 1000 x 1000 grid of keyed vertices (call order b: every vertex
//    under its key, then 998001 quadrilaterals by reference), and the same grid
//    through KiPrimitiveCreateMesh.
// Every iteration builds one primitive; destroying it is not timed. Run with
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kipoly.h"

namespace {

constexpr int kSide = 1000;            // grid side in vertices
constexpr int kTriangles = 1000000;    // faces of the first benchmark

struct Setup {
  // Faces: vertex 3f + c of triangle f.
  std::vector<KtPoint> face_points;
  std::vector<float> face_uv;
  std::vector<KtNat32> face_sizes, face_indices;
  // Grid: vertex y * kSide + x.
  std::vector<KtPoint> grid_points;
  std::vector<float> grid_uv;
  std::vector<KtNat32> grid_sizes, grid_indices;

  Setup() {
    kibench::kernel();
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiSystemStart();
    for (int f = 0; f < kTriangles; ++f) {
      const float x = float(f % kSide), y = float(f / kSide);
      const KtPoint c[3] = {{x, y, 0}, {x + 1, y, 0}, {x, y + 1, 0}};
      for (int k = 0; k < 3; ++k) {
        face_points.push_back(c[k]);
        face_uv.push_back(c[k].x / kSide);
        face_uv.push_back(c[k].y / kSide);
        face_indices.push_back(KtNat32(3 * f + k));
      }
      face_sizes.push_back(3);
    }
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        grid_points.push_back({float(x), float(y), float((x * y) % 7) * 0.01f});
        grid_uv.push_back(float(x) / kSide);
        grid_uv.push_back(float(y) / kSide);
      }
    for (int y = 0; y + 1 < kSide; ++y)
      for (int x = 0; x + 1 < kSide; ++x) {
        const KtNat32 a = KtNat32(y * kSide + x);
        for (KtNat32 i : {a, a + 1, a + 1 + kSide, a + kSide}) grid_indices.push_back(i);
        grid_sizes.push_back(4);
      }
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

void *key_of(uintptr_t i) { return reinterpret_cast<void *>(i + 1); }

void finish(benchmark::State &state, KtPrim *p) {
  state.PauseTiming();
  if (!p) state.SkipWithError("no primitive");
  KiPrimitiveDestroy(p);
  state.ResumeTiming();
}

void BM_FacesThroughTheBuilder(benchmark::State &state) {
  Setup &s = setup();
  const KtNat32 tex = KI_VERT_PROPERTY_TEXCOORDS;
  for (auto _ : state) {
    KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS);
    KiPolygonalSetProperties(1, &tex);
    for (int f = 0; f < kTriangles; ++f) {
      KiPolygonalBeginPolygon();
      for (int k = 0; k < 3; ++k) {
        const size_t v = size_t(3 * f + k);
        KiPolygonalAddNewVertex(nullptr, &s.face_points[v], nullptr);
        const _data uv = ki::data_ptr(&s.face_uv[2 * v]);
        KiPolygonalAddVertexData(nullptr, tex, &uv);
      }
      KiPolygonalEndPolygon();
    }
    finish(state, KiPrimitiveEndPolygonal());
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_FacesThroughTheBuilder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FacesThroughCreateMesh(benchmark::State &state) {
  Setup &s = setup();
  const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_TEXCOORDS};
  const _data values[2] = {ki::data_ptr(s.face_points.data()),
                           ki::data_ptr(s.face_uv.data())};
  for (auto _ : state)
    finish(state, KiPrimitiveCreateMesh(kTriangles, nullptr, s.face_sizes.data(), s.face_indices.data(), 2, codes,
                                        values));
  state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_FacesThroughCreateMesh)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kFacePrimitives = 200000;  // faces of the one-primitive-per-side benchmark

void BM_FacePrimitives(benchmark::State &state) {
  Setup &s = setup();
  const KtNat32 tex = KI_VERT_PROPERTY_TEXCOORDS;
  static const KtNat32 slot = KiPrimitiveDeclareProperty("bench attachment", KI_TYPE_POINTER, 1);
  std::vector<KtPrim *> made;
  made.reserve(2 * kFacePrimitives);
  const KtVector normals[2] = {{0, 0, 1}, {0, 0, -1}};
  for (auto _ : state) {
    for (int f = 0; f < kFacePrimitives; ++f) {
      KtPrim *sides[2];
      for (int side = 0; side < 2; ++side) {
        KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS);
        KiPolygonalSetProperties(1, &tex);
        KiPolygonalBeginPolygon();
        for (int k = 0; k < 3; ++k) {
          const size_t v = size_t(3 * f + (side ? 2 - k : k));
          KiPolygonalAddNewVertex(nullptr, &s.face_points[v], &normals[side]);
          const _data uv = ki::data_ptr(&s.face_uv[2 * v]);
          KiPolygonalAddVertexData(nullptr, tex, &uv);
        }
        sides[side] = KiPrimitiveEndPolygonal();
      }
      for (KtPrim *p : sides) {
        void *attached = &s;
        const _data value = ki::data_ptr(&attached);
        if (!p || KI_FAILED(KiPrimitiveSetProperty(p, slot, &value))) state.SkipWithError("no primitive");
        made.push_back(p);
      }
    }
    state.PauseTiming();
    for (KtPrim *p : made) KiPrimitiveDestroy(p);
    made.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kFacePrimitives);
}
BENCHMARK(BM_FacePrimitives)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SharedGridThroughTheBuilder(benchmark::State &state) {
  Setup &s = setup();
  const KtNat32 tex = KI_VERT_PROPERTY_TEXCOORDS;
  const size_t quads = s.grid_sizes.size();
  for (auto _ : state) {
    KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS);
    KiPolygonalSetProperties(1, &tex);
    KiPolygonalBeginAddVertices();
    for (size_t v = 0; v < s.grid_points.size(); ++v) KiPolygonalAddNewVertex(key_of(v), &s.grid_points[v], nullptr);
    KiPolygonalEndAddVertices();
    for (size_t v = 0; v < s.grid_points.size(); ++v) {
      const _data uv = ki::data_ptr(&s.grid_uv[2 * v]);
      KiPolygonalAddVertexData(key_of(v), tex, &uv);
    }
    for (size_t q = 0; q < quads; ++q) {
      KiPolygonalBeginPolygon();
      for (int k = 0; k < 4; ++k) KiPolygonalAddVertexRef(key_of(s.grid_indices[4 * q + k]));
      KiPolygonalEndPolygon();
    }
    finish(state, KiPrimitiveEndPolygonal());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(quads));
}
BENCHMARK(BM_SharedGridThroughTheBuilder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SharedGridThroughCreateMesh(benchmark::State &state) {
  Setup &s = setup();
  const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_TEXCOORDS};
  const _data values[2] = {ki::data_ptr(s.grid_points.data()),
                           ki::data_ptr(s.grid_uv.data())};
  const KtInt32 quads = KtInt32(s.grid_sizes.size());
  for (auto _ : state)
    finish(state, KiPrimitiveCreateMesh(quads, nullptr, s.grid_sizes.data(), s.grid_indices.data(), 2, codes, values));
  state.SetItemsProcessed(state.iterations() * quads);
}
BENCHMARK(BM_SharedGridThroughCreateMesh)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
