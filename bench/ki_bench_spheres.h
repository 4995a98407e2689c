// Scenes of the ray-tracing benchmarks: spheres of about a thousand triangles each,
// spread through a cube, as mesh primitives of the geometry module (two-sided, as
// Embree's triangles are) and as one Embree 3 triangle geometry of the same
// vertices.
#ifndef KI_BENCH_SPHERES_H
#define KI_BENCH_SPHERES_H

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ki_support.hpp"
#include "kigeom.h"
#include "kipoly.h"

namespace kibench {

struct Spheres {
  std::vector<float> vertices;      // x, y, z
  std::vector<unsigned> triangles;  // three indices each
  std::vector<KtPrim *> prims;
  _pref *list = nullptr;  // the primitives as a list
  RTCDevice device = nullptr;
  RTCScene embree = nullptr;
};

// One sphere: its vertices and triangles into the scene's arrays, and the mesh's
// counts, indices and world points for its primitive.
inline void add_sphere(Spheres &s, const float c[3], float r, std::vector<KtNat32> &counts,
                       std::vector<KtNat32> &indices, std::vector<float> &world) {
  constexpr int kRings = 21, kSegments = 25;
  const unsigned base = static_cast<unsigned>(world.size() / 3);
  const unsigned global = static_cast<unsigned>(s.vertices.size() / 3);
  for (int i = 0; i <= kRings; ++i)
    for (int j = 0; j < kSegments; ++j) {
      const double t = M_PI * i / kRings, p = 2 * M_PI * j / kSegments;
      const float v[3] = {static_cast<float>(c[0] + r * std::sin(t) * std::cos(p)),
                          static_cast<float>(c[1] + r * std::sin(t) * std::sin(p)),
                          static_cast<float>(c[2] + r * std::cos(t))};
      world.insert(world.end(), v, v + 3);
      s.vertices.insert(s.vertices.end(), v, v + 3);
    }
  auto id = [&](int i, int j) { return static_cast<unsigned>(i * kSegments + j % kSegments); };
  auto tri = [&](unsigned a, unsigned b, unsigned d) {
    counts.push_back(3);
    indices.insert(indices.end(), {a, b, d});
    for (unsigned k : {a, b, d}) s.triangles.push_back(global + k - base);
  };
  for (int i = 0; i < kRings; ++i)
    for (int j = 0; j < kSegments; ++j) {
      if (i > 0) tri(base + id(i, j), base + id(i + 1, j), base + id(i, j + 1));
      if (i + 1 < kRings) tri(base + id(i, j + 1), base + id(i + 1, j), base + id(i + 1, j + 1));
    }
}

// A square of two triangles across the plane z = `z`, `half` about the z axis, as one
// more primitive.
inline void add_backdrop(Spheres &s, float z, float half) {
  float world[12] = {-half, -half, z, half, -half, z, half, half, z, -half, half, z};
  const unsigned global = static_cast<unsigned>(s.vertices.size() / 3);
  s.vertices.insert(s.vertices.end(), world, world + 12);
  for (unsigned k : {0u, 1u, 2u, 0u, 2u, 3u}) s.triangles.push_back(global + k);
  KtNat32 counts[2] = {3, 3}, indices[6] = {0, 1, 2, 0, 2, 3};
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(world);
  KtPrim *p = KiPrimitiveCreateMesh(2, nullptr, counts, indices, 1, &code, &value);
  KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
  KiPrimitiveSetSidedness(p, 1);
  s.prims.push_back(p);
}

// About `triangles` triangles in spheres placed at random in the cube of half-side
// `extent`, one mesh primitive each (and a backdrop at z = -1.5 extent when asked,
// so that every ray of a camera looking down -z from z = 3 extent hits a surface),
// and their list.
inline void make_spheres(Spheres &s, KtNat32 triangles, double extent, bool backdrop = false) {
  std::mt19937 random(triangles);
  std::uniform_real_distribution<float> place(static_cast<float>(-extent), static_cast<float>(extent));
  const int spheres = static_cast<int>(triangles / 1000);
  const float radius = static_cast<float>(extent * 1.2 / std::cbrt(double(spheres)));
  for (int k = 0; k < spheres; ++k) {
    const float c[3] = {place(random), place(random), place(random)};
    std::vector<KtNat32> counts, indices;
    std::vector<float> world;
    add_sphere(s, c, radius, counts, indices, world);
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(world.data());
    KtPrim *p = KiPrimitiveCreateMesh(static_cast<KtInt32>(counts.size()), nullptr, counts.data(), indices.data(), 1,
                                      &code, &value);
    KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
    KiPrimitiveSetSidedness(p, 1);
    s.prims.push_back(p);
  }
  // As small as a camera three half-sides away from the centre needs: the octree's
  // grid spans the scene's bounds.
  if (backdrop) add_backdrop(s, static_cast<float>(-1.5 * extent), static_cast<float>(3 * extent));
  s.list = KiPrimitiveListCreate(static_cast<KtNat32>(s.prims.size()), s.prims.data());
}

// Embree's scene of the same triangles, made again.
inline void build_embree(Spheres &s) {
  if (!s.device) s.device = rtcNewDevice(nullptr);
  if (s.embree) rtcReleaseScene(s.embree);
  s.embree = rtcNewScene(s.device);
  RTCGeometry g = rtcNewGeometry(s.device, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto *v = static_cast<float *>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                         3 * sizeof(float), s.vertices.size() / 3));
  std::copy(s.vertices.begin(), s.vertices.end(), v);
  auto *t = static_cast<unsigned *>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                            3 * sizeof(unsigned), s.triangles.size() / 3));
  std::copy(s.triangles.begin(), s.triangles.end(), t);
  rtcCommitGeometry(g);
  rtcAttachGeometry(s.embree, g);
  rtcReleaseGeometry(g);
  rtcCommitScene(s.embree);
}

}  // namespace kibench

#endif
