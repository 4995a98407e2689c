// A running kernel with the view, transform and faceter modules, small fake
// surfaces (a table of evaluators over a few closed forms) and fake faces, for
// the tests of the facet view, the surface vertices and the surface data.
#ifndef KI_FA_SURFACE_TEST_H
#define KI_FA_SURFACE_TEST_H

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "fa_surface.h"
#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "kiview.h"

namespace surftest {

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryFaceter);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

// The kernel with the geometry operators too, whose segments the trimming loops use.
struct TrimKernel : Kernel {
  TrimKernel() {
    KiInstallModule(KiEntryGeometryOperators);
    start_status |= KiSystemStart();
  }
};

/* ---- fake surfaces ------------------------------------------------------------------------------------ */

enum class Shape {
  plane,    // (u, v, 0)
  saddle,   // (u, v, u v): bilinear
  point,    // one point: every derivative and normal vanishes
  cone,     // (v cos u, v sin u, v): the derivatives in u vanish at v = 0
  tent,     // (u, v + h (1 - v) (1 - |2u - 1|), 0): the side v = 0 kinked at its middle
  arch,     // (u, v + 4h (1 - v) u (1 - u), 0): the side v = 0 bowed
};
constexpr KtDouble kBulge = 0.2;  // h of the tent and the arch

struct FakeSurface {
  KtSurfaceObject base;
  Shape shape;
  KtDouble range[4];
  int normal_calls = 0;
  int point_calls = 0;
  int bound_calls = 0;
};

inline FakeSurface *fake(KtSurfaceObject *s) { return reinterpret_cast<FakeSurface *>(s); }

inline void evaluate(const FakeSurface &f, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv) {
  const KtDouble u = uv[0], v = uv[1];
  KtDouble P[3] = {u, v, 0}, U[3] = {1, 0, 0}, V[3] = {0, 1, 0};
  switch (f.shape) {
    case Shape::plane: break;
    case Shape::saddle:
      P[2] = u * v, U[2] = v, V[2] = u;
      break;
    case Shape::point:
      P[0] = P[1] = 1, U[0] = V[1] = 0;
      break;
    case Shape::cone:
      P[0] = v * std::cos(u), P[1] = v * std::sin(u), P[2] = v;
      U[0] = -v * std::sin(u), U[1] = v * std::cos(u), U[2] = 0;
      V[0] = std::cos(u), V[1] = std::sin(u), V[2] = 1;
      break;
    case Shape::tent: {
      const KtDouble peak = 1 - std::fabs(2 * u - 1);
      P[1] = v + kBulge * (1 - v) * peak;
      U[1] = kBulge * (1 - v) * (u < 0.5 ? 2 : -2);
      V[1] = 1 - kBulge * peak;
      break;
    }
    case Shape::arch:
      P[1] = v + 4 * kBulge * (1 - v) * u * (1 - u);
      U[1] = 4 * kBulge * (1 - v) * (1 - 2 * u);
      V[1] = 1 - 4 * kBulge * u * (1 - u);
      break;
  }
  for (int i = 0; i < 3; ++i) {
    if (p) p[i] = P[i];
    if (du) du[i] = U[i];
    if (dv) dv[i] = V[i];
  }
}

KtSurfaceObjectClass &fake_table();

// A surface of the shape with its flag word (capabilities included) and rectangle.
inline FakeSurface make_surface(Shape shape, KtNat32 flags, KtDouble u0 = 0, KtDouble u1 = 1, KtDouble v0 = 0,
                                KtDouble v1 = 1) {
  FakeSurface f{};
  f.base.table = &fake_table();
  f.base.flags = flags;
  f.shape = shape;
  f.range[0] = u0, f.range[1] = u1, f.range[2] = v0, f.range[3] = v1;
  return f;
}

constexpr KtNat32 kAll = kSfCanPoint | kSfCanNormal | kSfCanDerivs | kSfCanDerivs2;

/* ---- fake faces ---------------------------------------------------------------------------------------- */

KtSfEntityClass *face_class(KtInt32 type);

struct Face {
  KtPrimFace pf{};
  std::vector<KtSfFace> cells;
  std::vector<KtSfFace *> grid;
  explicit Face(KtSurfaceObject *surface) {
    pf.f.h.klass = face_class(KI_SF_PRIM_FACE);
    pf.f.surface = surface;
  }
  // A grid of nu x nv sub-faces on the given surfaces, v outer.
  void split(KtNat16 nu, KtNat16 nv, const std::vector<KtSurfaceObject *> &surfaces) {
    cells.assign(nu * nv, KtSfFace{});
    grid.clear();
    for (size_t i = 0; i < cells.size(); ++i) {
      cells[i].h.klass = face_class(KI_SF_FACE);
      cells[i].surface = surfaces[i];
      grid.push_back(&cells[i]);
    }
    pf.grid = grid.data();
    pf.nu = nu;
    pf.nv = nv;
  }
  KtSfFace *face() { return &pf.f; }
};

// The usable criteria with only the given flag bits.
inline KtUsableFacetRefinement criteria(KtNat32 flags, KtNat16 min_level = 0) {
  KtUsableFacetRefinement c{};
  c.r.flags = flags;
  c.r.min_level = min_level;
  c.r.max_level = 255;
  return c;
}

// Set up a root on the face with the defaults of a plain faceting run.
inline KtInt32 init(KtSurfaceDataRoot &root, Face &face, KtUsableFacetRefinement *c, KtNat32 options = 0,
                    KtTransform transform = nullptr, KtFacetView *view = nullptr, KtNat32 sharing = 0) {
  return KsSurfaceDataInit(&root, face.face(), nullptr, nullptr, view, transform, c, nullptr, options, sharing, 1,
                           nullptr, nullptr);
}

// The output's contents are shared records that stay once made; a test that
// counts records makes them first, with the same set-up.
inline void make_output_contents(Face &face, KtUsableFacetRefinement *c, KtNat32 sharing = 0) {
  KtSurfaceDataRoot root{};
  if (init(root, face, c, 0, nullptr, nullptr, sharing) == 1) KsSurfaceDataClean(&root);
}

/* ---- trimming loops ------------------------------------------------------------------------------------ */

using Points = std::vector<std::pair<KtDouble, KtDouble>>;

// A loop of the points in order: a ring when the flags say closed, else a chain.
inline KtSegmentLoop *make_loop(const Points &points, KtNat32 flags) {
  KtSegment *first = nullptr, *tail = nullptr;
  for (auto [u, v] : points) {
    KtSegment *s = KiSegmentCreate(u, v, nullptr, nullptr);
    (tail ? tail->next : first) = s;
    tail = s;
  }
  if (tail && (flags & 0x1u) && points.size() > 1) tail->next = first;
  return KiSegmentLoopCreate(flags, first, tail, nullptr);
}

// The points of a loop from its first to its last segment.
inline Points points_of(const KtSegmentLoop *l) {
  Points out;
  const KtSegment *s = l->first;
  while (s) {
    out.emplace_back(s->u, s->v);
    if (s == l->last || !s->next || s->next == l->first) break;
    s = s->next;
  }
  return out;
}

}  // namespace surftest

#endif
