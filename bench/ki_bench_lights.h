// A point-light prototype for the lighting benchmarks: its create-context method
// gives one sample from the point towards the light's position, kept in the first
// words of the light's private area; the generic driver applies the light's
// fall-off.
#ifndef KI_BENCH_LIGHTS_H
#define KI_BENCH_LIGHTS_H

#include <cmath>
#include <cstring>
#include <vector>

#include "ki_param.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kishaddb.h"
#include "kigeom.h"
#include "ki_bench_kernel.h"
#include "kishader.h"

namespace kibench {

struct Position {
  KtFloat x, y, z;
};

inline Position position_of(const KtGenericLight *light) {
  Position p;
  std::memcpy(&p, light->private_words, sizeof p);
  return p;
}

inline void place_light(KtGenericLight *light, const Position &p) { std::memcpy(light->private_words, &p, sizeof p); }

inline KtStatus point_light_context(KtGenericLight *light, KtLightContext **context) {
  KtLightContext *c = *context;
  KtLightSample *s = c->samples;
  const Position p = position_of(light);
  const KtFloat x = p.x - c->point.x, y = p.y - c->point.y, z = p.z - c->point.z;
  const KtFloat d2 = x * x + y * y + z * z;
  const KtFloat d = std::sqrt(d2);
  const KtFloat inv = 1.0f / d;
  s->direction = KtVector{x * inv, y * inv, z * inv};
  s->distance = d;
  s->distance2 = d2;
  s->inverse_distance = inv;
  s->cosine = c->normal.x * s->direction.x + c->normal.y * s->direction.y + c->normal.z * s->direction.z;
  s->colour = light->colour;
  return 0;
}

inline KtStatus point_light_load(void *data) {
  return KiLightSetMethod(static_cast<KtGenericLight *>(data), KI_LIGHT_METHOD_CREATE_CONTEXT,
                          ki::as_func(point_light_context));
}

inline KtStatus point_light_uniforms(void *) { return 0; }

// Registers the prototype under the name (a positional light of the point family).
inline void define_point_light(const char *name) {
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, KI_SHADER_CLASS_LIGHT, KsStringNew(name), 0x07000000u);
  KiHistoryAddElement(names, r);
  KtStatus s = KiShaderPrototypeCreate(KI_SHADER_CLASS_LIGHT, names, nullptr, nullptr, nullptr);
  _data u = ki::data_func(point_light_uniforms), l = ki::data_func(point_light_load);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_LOAD, &l);
  KiShaderPrototypeCommit(s);
  KtNat32 words[3] = {KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_POINT, KI_LIGHT_TRANSFER_GENERIC};
  const _data v = ki::data_ptr(words);
  KiShaderPrototypeSetArg(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, name), "KSD:light data", nullptr, &v);
}

// The kernel with the shader database, geometry and shading modules started.
inline void start_shading() {
  kernel();
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryShader);
  KiSystemStart();
}

// n points on a grid of 1000 columns with a step of 0.001 in the plane z = 0.
inline std::vector<KtPoint> grid_points(int n) {
  std::vector<KtPoint> points;
  points.reserve(n);
  for (int i = 0; i < n; ++i)
    points.push_back(KtPoint{static_cast<KtFloat>(i % 1000) * 0.001f, static_cast<KtFloat>(i / 1000) * 0.001f, 0});
  return points;
}

}  // namespace kibench

#endif
