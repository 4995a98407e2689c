// The kernel modules an area or line light needs, and emitting primitives built
// vertex by vertex, for the light benchmarks.
#ifndef KI_BENCH_AREA_H
#define KI_BENCH_AREA_H

#include <array>
#include <vector>

#include "ki_geom_entities.h"
#include "ki_light.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kigeops.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishader.h"
#include "kishaddb.h"
#include "kishpro.h"
#include "kisystem.h"
#include "kixform.h"

namespace kibench {

// The system with the modules that light points with area and line lights.
inline void start_light_modules() {
  KiSystemInitialise();
  KiInstallModule(KiEntryMemory);
  KiSystemStart();
  KiInstallModule(KiEntryTransforms);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryGeometryOperators);
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntryPhotometry);
  KiInstallModule(KiEntryProShaders);
  KiSystemStart();
}

// A primitive of `type` through the points (a vertex ring), with one poly-line or
// polygon over all of them.
inline KtPrim *shape(KtNat32 type, const std::vector<std::array<float, 3>> &points) {
  const KtNat32 codes[] = {KI_POLY_PROPERTY_AREA, KI_POLY_PROPERTY_PLANE, KI_VERT_PROPERTY_NORMAL,
                           KI_PRIM_PROPERTY_NVERTS, KI_PRIM_PROPERTY_NPOLYS, KI_POLY_PROPERTY_NVERTS};
  KtPrim *p = KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(type), 6, codes), type);
  std::vector<KtVert *> v;
  for (const auto &w : points) {
    v.push_back(KiVertexCreate(p));
    _data d = ki::data_ptr(w.data());
    KiVertexSetProperty(p, v.back(), KI_VERT_PROPERTY_WORLD, &d);
  }
  for (size_t i = 0; i < v.size(); ++i) {
    _data next = ki::data_ptr(&v[(i + 1) % v.size()]);
    KiVertexSetProperty(p, v[i], KI_VERT_PROPERTY_NEXT, &next);
  }
  _data first = ki::data_ptr(&v[0]);
  KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_VERTS, &first);
  KtPolygon *poly = KiPolygonCreate(p);
  KtVertexReference *ring = nullptr;
  for (KtVert *x : v) ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(x));
  KtVertexReference *start = ring->next;
  _data refs = ki::data_ptr(&start);
  KiPolygonSetProperty(p, poly, KI_POLY_PROPERTY_VREFS, &refs);
  _data self = ki::data_ptr(&poly);
  KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_POLYS, &self);
  const KtInt32 n = static_cast<KtInt32>(v.size()), one = 1;
  _data nv = ki::data_ptr(&n), np = ki::data_ptr(&one);
  KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_NVERTS, &nv);
  KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_NPOLYS, &np);
  KiPolygonSetProperty(p, poly, KI_POLY_PROPERTY_NVERTS, &nv);
  if (type == KI_PRIM_TYPE_POLY_LINE) {
    KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | KI_PRIM_FLAG_OPEN);
  } else {
    KiPolygonResetProperty(p, poly, KI_POLY_PROPERTY_PLANE);
    KiPolygonResetProperty(p, poly, KI_POLY_PROPERTY_AREA);
  }
  return p;
}

// The samples a context came back with, and the irradiance they give.
inline double gather(KtLightContext *out, long *samples) {
  if (!out || !out->samples) return 0;
  double sum = 0;
  KtLightSample *s = out->samples;
  do {
    s = s->next;
    sum += s->colour.g * s->cosine;
    ++*samples;
  } while (s != out->samples);
  return sum;
}

// An unshadowed context for an upward receiver at P.
inline void fill(KtLightContext *ctx, KtGenericLight *light, const KtPoint &P) {
  ctx->light = light;
  ctx->point = P;
  ctx->normal = {0, 0, 1};
  ctx->no_normal = 0;
  ctx->primitive = nullptr;
  ctx->shadows = 0;
  ctx->shadow_kind = KI_LIGHT_SHADOW_RAY_TRACED;
  ctx->complete = 0;
  ctx->samples = &ctx->embedded_sample;
}

}  // namespace kibench

#endif
