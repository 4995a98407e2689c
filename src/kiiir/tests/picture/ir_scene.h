// Scenes for regenerating pictures among the real renderers: mesh spheres and floor
// squares with a tag of their own each, and point lights.
#ifndef KI_IR_SCENE_H
#define KI_IR_SCENE_H

#include <cmath>
#include <vector>

#include "ki_support.hpp"
#include "kigeom.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"

namespace irscene {

inline KtPrim *mesh(const std::vector<float> &world, const std::vector<KtNat32> &counts,
                    const std::vector<KtNat32> &indices) {
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(world.data());
  KtPrim *p = KiPrimitiveCreateMesh(static_cast<KtInt32>(counts.size()), nullptr, counts.data(), indices.data(), 1,
                                    &code, &value);
  if (p) KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
  return p;
}

// A sphere of `rings` x `segments` quads.
inline KtPrim *sphere(float cx, float cy, float cz, float r, int rings = 12, int segments = 16) {
  std::vector<float> world;
  std::vector<KtNat32> counts, indices;
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j < segments; ++j) {
      const double t = M_PI * i / rings, p = 2 * M_PI * j / segments;
      world.push_back(static_cast<float>(cx + r * std::sin(t) * std::cos(p)));
      world.push_back(static_cast<float>(cy + r * std::sin(t) * std::sin(p)));
      world.push_back(static_cast<float>(cz + r * std::cos(t)));
    }
  auto id = [segments](int i, int j) { return static_cast<KtNat32>(i * segments + j % segments); };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      counts.push_back(4);
      indices.insert(indices.end(), {id(i, j), id(i, j + 1), id(i + 1, j + 1), id(i + 1, j)});
    }
  return mesh(world, counts, indices);
}

// The square of half-side `half` about the z axis at height z.
inline KtPrim *floor_quad(float z, float half) {
  return mesh({-half, -half, z, half, -half, z, half, half, z, -half, half, z}, {4}, {0, 1, 2, 3});
}

inline KtShader *point_light(KtPoint where, KtFloat intensity) {
  KtShader *l = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  if (!l) return nullptr;
  _data at = ki::data_none();
  at.type = KI_TYPE_POINT;
  at.value.point = where;
  const _data i = ki::data_float(intensity);
  KiShaderSetArg(l, "location", &at);
  KiShaderSetArg(l, "intensity", &i);
  return l;
}

}  // namespace irscene

#endif
