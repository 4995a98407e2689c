// A sphere of 21 rings by 25 segments (about a thousand triangles) for the ray
// benchmarks: the mesh arrays of one primitive (face counts, indices into its world
// positions) and the same triangles appended to one shared vertex and triangle list,
// as another ray tracer takes them.
#ifndef KI_BENCH_SPHERE_H
#define KI_BENCH_SPHERE_H

#include <cmath>
#include <vector>

#include "ki_types.h"

namespace kibench {

inline void add_sphere(const float c[3], float r, std::vector<KtNat32> &counts, std::vector<KtNat32> &indices,
                       std::vector<float> &world, std::vector<float> &vertices, std::vector<unsigned> &triangles) {
  constexpr int kRings = 21, kSegments = 25;
  const unsigned base = static_cast<unsigned>(world.size() / 3);
  const unsigned global = static_cast<unsigned>(vertices.size() / 3);
  for (int i = 0; i <= kRings; ++i)
    for (int j = 0; j < kSegments; ++j) {
      const double t = M_PI * i / kRings, p = 2 * M_PI * j / kSegments;
      const float v[3] = {static_cast<float>(c[0] + r * std::sin(t) * std::cos(p)),
                          static_cast<float>(c[1] + r * std::sin(t) * std::sin(p)),
                          static_cast<float>(c[2] + r * std::cos(t))};
      world.insert(world.end(), v, v + 3);
      vertices.insert(vertices.end(), v, v + 3);
    }
  auto id = [&](int i, int j) { return static_cast<unsigned>(i * kSegments + j % kSegments); };
  auto tri = [&](unsigned a, unsigned b, unsigned d) {
    counts.push_back(3);
    indices.insert(indices.end(), {a, b, d});
    for (unsigned k : {a, b, d}) triangles.push_back(global + k - base);
  };
  for (int i = 0; i < kRings; ++i)
    for (int j = 0; j < kSegments; ++j) {
      if (i > 0) tri(base + id(i, j), base + id(i + 1, j), base + id(i, j + 1));
      if (i + 1 < kRings) tri(base + id(i, j + 1), base + id(i + 1, j), base + id(i + 1, j + 1));
    }
}

}  // namespace kibench

#endif
