// Emitting primitives and the running system the area-light tests share.
#ifndef KI_PO_AREA_TEST_SUPPORT_H
#define KI_PO_AREA_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_geom_entities.h"
#include "ki_light.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kigeops.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishader.h"
#include "kishaddb.h"
#include "kishpro.h"
#include "kishpro_area.h"
#include "kixform.h"
#include "po_area_internal.h"

namespace areatest {

using F3 = std::array<float, 3>;

template <typename T> _data ref(const T &v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINTER;
  d.value.ptr = const_cast<T *>(&v);
  return d;
}

// A polygonal primitive built vertex by vertex and face by face.
struct Emitter {
  KtPrim *p;
  std::vector<KtVert *> v;
  std::vector<KtPolygon *> f;
  // `extra`: further properties the entities hold from the start (setting one the
  // contents lack moves every entity to new blocks, leaving pointers to them stale).
  explicit Emitter(KtNat32 type = KI_PRIM_TYPE_MESH, std::initializer_list<KtNat32> extra = {}) {
    std::vector<KtNat32> codes = {KI_POLY_PROPERTY_AREA, KI_POLY_PROPERTY_PLANE, KI_VERT_PROPERTY_NORMAL,
                                  KI_PRIM_PROPERTY_NPOLYS, KI_PRIM_PROPERTY_NVERTS, KI_POLY_PROPERTY_NVERTS};
    codes.insert(codes.end(), extra);
    p = KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(type), static_cast<KtNat32>(codes.size()),
                                          codes.data()),
                          type);
  }
  Emitter(const Emitter &) = delete;
  ~Emitter() {
    if (p) KiPrimitiveDestroy(p);
  }
  KtVert *vertex(float x, float y, float z) {
    KtVert *n = KiVertexCreate(p);
    const F3 w{x, y, z};
    _data d = ref(w);
    EXPECT_EQ(KiVertexSetProperty(p, n, KI_VERT_PROPERTY_WORLD, &d), 0u);
    _data link = ref(n);
    if (v.empty()) {
      EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_VERTS, &link), 0u);
    } else {
      KiVertexSetProperty(p, v.back(), KI_VERT_PROPERTY_NEXT, &link);
    }
    KtVert *first = v.empty() ? n : v.front();
    _data back = ref(first);
    KiVertexSetProperty(p, n, KI_VERT_PROPERTY_NEXT, &back);
    v.push_back(n);
    const KtInt32 count = static_cast<KtInt32>(v.size());
    _data c = ref(count);
    KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_NVERTS, &c);
    return n;
  }
  KtPolygon *face(std::initializer_list<size_t> corners) {
    KtPolygon *poly = KiPolygonCreate(p);
    KtVertexReference *ring = nullptr;
    for (size_t i : corners) ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(v[i]));
    KtVertexReference *first = ring->next;
    _data r = ref(first);
    EXPECT_EQ(KiPolygonSetProperty(p, poly, KI_POLY_PROPERTY_VREFS, &r), 0u);
    _data self = ref(poly);
    if (f.empty()) {
      EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_POLYS, &self), 0u);
    } else {
      KiPolygonSetProperty(p, f.back(), KI_POLY_PROPERTY_NEXT, &self);
      _data front = ref(f.front());
      KiPolygonSetProperty(p, poly, KI_POLY_PROPERTY_NEXT, &front);
    }
    f.push_back(poly);
    const KtInt32 nverts = static_cast<KtInt32>(corners.size());
    _data nv = ref(nverts);
    KiPolygonSetProperty(p, poly, KI_POLY_PROPERTY_NVERTS, &nv);
    KiPolygonResetProperty(p, poly, KI_POLY_PROPERTY_PLANE);
    KiPolygonResetProperty(p, poly, KI_POLY_PROPERTY_AREA);
    const KtInt32 count = static_cast<KtInt32>(f.size());
    _data c = ref(count);
    KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_NPOLYS, &c);
    return poly;
  }
};

// A quadrilateral facing down (-z) at height h: corners (x0, y0) .. (x1, y1).
inline void ceiling_quad(Emitter &e, float x0, float y0, float x1, float y1, float h) {
  const size_t b = e.v.size();
  e.vertex(x0, y0, h);
  e.vertex(x0, y1, h);
  e.vertex(x1, y1, h);
  e.vertex(x1, y0, h);
  e.face({b, b + 1, b + 2, b + 3});
}

// One face at height 1 over the given (x, y) corners, in order.
inline void panel(Emitter &e, std::initializer_list<std::array<float, 2>> corners) {
  const size_t b = e.v.size();
  for (const auto &c : corners) e.vertex(c[0], c[1], 1);
  if (corners.size() == 3) {
    e.face({b, b + 1, b + 2});
  } else {
    e.face({b, b + 1, b + 2, b + 3});
  }
}
// The unit square at height 1, or its half below the diagonal (0, 0)-(1, 1).
inline void unit_panel(Emitter &e, bool triangle) {
  if (triangle) {
    panel(e, {{0, 0}, {0, 1}, {1, 1}});
  } else {
    panel(e, {{0, 0}, {0, 1}, {1, 1}, {1, 0}});
  }
}

// The system with the modules an area light needs.
struct System : kitest::KernelUp {
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtStatus start_status = 0;
  // `shaders`: the built-in shader prototypes too.
  explicit System(bool shaders = false) {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryGeometryOperators);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryPhotometry);
    KiInstallModule(KiEntryProShaders);
    if (shaders) KiInstallModule(KiEntryInterfaces);
    start_status = KiSystemStart();
  }
  ~System() { capture.reset(); }
};

// A light record lighting points without shadows, with a render data of its own.
struct Light {
  // What hands a receiver its samples: the plain area light's, or that of a light
  // lighting through this render data.
  using Initialise = KtStatus (*)(KtLightContext *, KtLightContext **, KtAreaRenderData *);
  Initialise initialise = KiLightAreaSamplesInitialise;
  KtGenericLight *light = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_AREA);
  KtAreaRenderData *rd = KiLightAreaRenderDataCreate();
  Light() {
    if (light) light->fall_off = KI_LIGHT_FALL_OFF_INVERSE_SQUARE;
  }
  ~Light() {
    KiLightAreaRenderDataDestroy(rd);
    if (light) {
      light->render_data = nullptr;
      KiLightGenericLightDestroy(light);
    }
  }
  KtStatus set(KtNat32 key, _data v) { return KiLightAreaRenderDataSetArg(rd, key, &v); }
  KtStatus set(KtNat32 key, KtFloat v) { return set(key, ki::data_float(v)); }
  KtStatus set_units(KtNat32 units) {
    _data d = ki::data_none();
    d.type = KI_TYPE_ENUM;
    d.value.enumeration = units;
    return set(KI_AREA_ARG_INTENSITY_UNITS, d);
  }
  KtStatus set_colour(KtColour c) {
    _data d = ki::data_none();
    d.type = KI_TYPE_COLOUR;
    d.value.colour = c;
    return set(KI_AREA_ARG_COLOUR, d);
  }
  // The render data of the shader's defaults around `prim`.
  KtStatus prepare(KtPrim *prim, KtFloat intensity = 1.0f) {
    set(KI_AREA_ARG_MIN_LOD, 0.0f);
    set(KI_AREA_ARG_MAX_LOD, 1.0f);
    set(KI_AREA_ARG_ERROR_BOUND, 0.2f);
    set(KI_AREA_ARG_PRIMITIVE, ki::data_ptr(prim));
    set_units(0);
    set(KI_AREA_ARG_INTENSITY, intensity);
    set_colour({1, 1, 1});
    light->render_data = rd;
    return KiLightAreaRenderDataPrerender(rd, light);
  }
  // The samples at a point, refined as the shading core does; null when nothing arrives.
  KtLightSample *samples(KtPoint P, KtVector N, KtPrim *receiver = nullptr, KtStatus *status = nullptr) {
    KtLightContext *ctx = &light->context;
    ctx->light = light;
    ctx->point = P;
    ctx->normal = N;
    ctx->no_normal = 0;
    ctx->primitive = receiver;
    ctx->shadows = 0;
    ctx->shadow_kind = KI_LIGHT_SHADOW_RAY_TRACED;
    ctx->shadow_cached = 0;
    ctx->complete = 0;
    ctx->samples = &ctx->embedded_sample;
    KtLightContext *out = ctx;
    KtStatus s = initialise(ctx, &out, rd);
    if (out && !out->complete) {
      KtBoolean more = 0;
      s |= KiLightAreaRefineSolution(out, 0, 0, 0, 0, &more);
      EXPECT_EQ(more, 0u);
    }
    if (status) *status = s;
    return out ? out->samples : nullptr;
  }
  // The irradiance the samples give a receiver (colour times the receiver's cosine).
  double irradiance(KtPoint P, KtVector N) {
    KtLightSample *list = samples(P, N);
    if (!list) return 0;
    double sum = 0;
    KtLightSample *s = list;
    do {
      s = s->next;
      sum += s->colour.g * s->cosine;
    } while (s != list);
    return sum;
  }
};

// The samples of a visible list, in order.
inline std::vector<KtLightSample *> listed(KtLightSample *list) {
  std::vector<KtLightSample *> out;
  if (!list) return out;
  KtLightSample *s = list;
  do {
    s = s->next;
    out.push_back(s);
  } while (s != list);
  return out;
}

}  // namespace areatest

#endif
