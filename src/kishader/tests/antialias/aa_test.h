// The footprint tests' ground: a square perspective (or parallel) view looking down the
// z axis at the origin from z = 10, a running image of shading method 3, the globals
// of a sample on a surface, polygons of any vertices, and the view's projection written
// out by hand to check the module's answers against.
#ifndef KI_AA_TEST_H
#define KI_AA_TEST_H

#include <cmath>
#include <optional>
#include <vector>

#include "antialias/si_configurations.h"
#include "kipoly.h"
#include "kiview.h"
#include "shading_test.h"
#include "si_antialias.h"

namespace aatest {

constexpr KtNat32 kResolution = 100;
constexpr double kEye = 10.0;

class FootprintTest : public ::testing::Test {
 public:
  std::optional<shadetest::Kernel> kernel{std::in_place, shadetest::Modules{.view = true, .polygons = true}};
  double angle = 90.0;  // degrees across the image

  // The view and an image; the quality level and mode apply from the image on.
  void start(KtEnum projection = KI_VIEW_PROJECTION_PERSPECTIVE, double dimension = 90.0, KtEnum quality = 2) {
    ASSERT_EQ(kernel->start_status, 0u);
    angle = dimension;
    const KtPoint from{0, 0, static_cast<KtFloat>(kEye)}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, projection, dimension), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, kResolution, kResolution, 1), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    ASSERT_EQ(KiSystemUpdate(), 0u);
    _data q = ki::data_nat32(quality);
    q.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CTL_SHADING_WRAPPED_IMAGE_QUALITY, &q), 0u);
    ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
    started_ = true;
  }
  void TearDown() override {
    if (started_) KiShadingTerminateImage();
  }
  void finish() {
    KiShadingTerminateImage();
    started_ = false;
  }

  KtShaderGlobals *g() { return shadetest::context()->globals; }
  KtAAState *state() { return shadetest::context()->aa_state; }

  // A sample on the surface through p with normal n and unit derivatives.
  void sample(KtPoint p, KtVector n, KtVector dPds, KtFloat ds, KtVector dPdt, KtFloat dt, KtFloat s = 0.5f,
              KtFloat t = 0.5f) {
    KtShaderGlobals *x = g();
    x->Pw = &x->Pw_storage;
    x->N = &x->N_storage;
    x->dPds = &x->dPds_storage;
    x->dPdt = &x->dPdt_storage;
    x->Pw_storage = p;
    x->N_storage = n;
    x->Ng = n;
    x->dPds_storage = dPds;
    x->dPdt_storage = dPdt;
    x->ds = ds;
    x->dt = dt;
    x->s = s;
    x->t = t;
    x->E = KtPoint{0, 0, static_cast<KtFloat>(kEye)};
    const double l = std::sqrt(p.x * p.x + p.y * p.y + (p.z - kEye) * (p.z - kEye));
    x->unitI = KtVector{static_cast<KtFloat>(p.x / l), static_cast<KtFloat>(p.y / l),
                        static_cast<KtFloat>((p.z - kEye) / l)};
    x->modI = static_cast<KtFloat>(l);
    x->xi = x->yi = 50.5f / kResolution;  // pixel (50, 50)
    x->sample_type = KI_SAMPLE_PIXEL;
  }

  // Opens an eye sample of the given size in pixels.
  void eye_sample(double w = 1.0, double h = 1.0) {
    KtDouble size[2] = {w, h};
    KiEventSignal(KI_EVENT_FRONT_SAMPLE_BEGIN, size);
  }

  // The hand-written projection of the view (perspective): x to the right, y down.
  void project(double X, double Y, double Z, double *x, double *y) const {
    const double t = std::tan(angle * M_PI / 360.0);
    *x = 0.5 + 0.5 * X / ((kEye - Z) * t);
    *y = 0.5 - 0.5 * Y / ((kEye - Z) * t);
  }
  // The direction from the eye through a screen point.
  void through(double x, double y, double d[3]) const {
    const double t = std::tan(angle * M_PI / 360.0);
    d[0] = (2 * x - 1) * t;
    d[1] = -(2 * y - 1) * t;
    d[2] = -1;
  }

 private:
  bool started_ = false;
};

// A one-polygon primitive of the vertices, with normals (0, 0, 1) and texture
// coordinates when they are given.
inline KtPrim *polygon(const std::vector<KtPoint> &world, const std::vector<KtFloat> &st = {}, bool normals = true,
                       const std::vector<KtFloat> &screen = {}) {
  const auto n = static_cast<KtNat32>(world.size());
  std::vector<KtFloat> w, ns;
  for (const KtPoint &p : world) {
    w.insert(w.end(), {p.x, p.y, p.z});
    ns.insert(ns.end(), {0, 0, 1});
  }
  std::vector<KtNat32> codes{KI_VERT_PROPERTY_WORLD};
  std::vector<_data> values{ki::data_ptr(w.data())};
  if (normals) {
    codes.push_back(KI_VERT_PROPERTY_NORMAL);
    values.push_back(ki::data_ptr(ns.data()));
  }
  if (!st.empty()) {
    codes.push_back(KI_VERT_PROPERTY_TEXCOORDS);
    values.push_back(ki::data_ptr(st.data()));
  }
  if (!screen.empty()) {
    codes.push_back(KI_VERT_PROPERTY_SCREEN);
    values.push_back(ki::data_ptr(screen.data()));
  }
  KtPrim *prim = KiPrimitiveCreatePolygon(n, static_cast<KtInt32>(codes.size()), codes.data(), values.data());
  if (prim) KiPrimitiveSetTag(prim, KiPrimitiveTagGenerate());
  return prim;
}

inline KtPolygon *first_polygon(KtPrim *prim) {
  _data v = ki::data_none();
  KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_POLYS, &v);
  return *static_cast<KtPolygon **>(v.value.ptr);
}

// The vertices of a polygon in its loop order.
inline std::vector<KtVert *> loop(KtPrim *prim, KtPolygon *poly) {
  std::vector<KtVert *> out;
  _data v = ki::data_none();
  if (KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_VREFS, &v) != 0) return out;
  KtVertexReference *ring = *static_cast<KtVertexReference **>(v.value.ptr);
  KtVertexReference *at = ring;
  do {
    out.push_back(static_cast<KtVert *>(at->datum));
    at = at->next;
  } while (at != ring);
  return out;
}

inline SiTr2Scn *record_of(KtAAContext *ctx) { return static_cast<SiTr2Scn *>(ctx->data); }

}  // namespace aatest

#endif
