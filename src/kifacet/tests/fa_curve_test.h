// Small curves for the tests of curve faceting, face edges and face loops: a table of
// evaluators over a few closed forms, in 3-D or in the parameter space of a surface,
// and a recorder of the runs that faceting reports.
#ifndef KI_FA_CURVE_TEST_H
#define KI_FA_CURVE_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <vector>

#include "fa_edges.h"

namespace curvetest {

enum class Form {
  line,   // (t, 0, 0)
  circle, // (cos 2 pi t, sin 2 pi t, 0)
  square, // (t^2, 0, 0): speed 2t
  cubic,  // ((t - 1/2)^3, 0, 0): the derivative vanishes at 1/2
  still,  // (1, 2, 3): no derivative anywhere
  wave,   // (t, sin 2 pi t, 0): the midpoint of [0, 1] lies on the chord
  uv_line // a surface curve: (u, v) = (u0 + s du, v0 + s dv), s = t or t^2 (squared)
};

struct FakeCurve {
  KtCurve base;
  Form form = Form::line;
  bool closed = false;
  int order = 4;
  KtSurfaceObject *surface = nullptr;
  KtDouble uv0[2] = {0, 0}, duv[2] = {1, 0};
  bool squared = false;
  KtDouble bow = 0;    // v is raised by bow sin(pi t)
  int first_call = -1; // the evaluation count when this curve was first evaluated
  std::vector<KtDouble> discs;
  KtDouble range[2] = {0, 1};
};

KtCurveClass &curve_table();
// Evaluations of every fake curve so far (curves may be evaluated on several threads).
std::atomic<int> &curve_evaluations();

inline FakeCurve make_curve(Form form) {
  FakeCurve c;
  c.form = form;
  KiCurveInitialise(&c.base, &curve_table());
  return c;
}
// A straight line in the parameter space of the surface, from (u0, v0) by (du, dv) per unit of t.
inline FakeCurve make_uv_line(KtSurfaceObject *surface, KtDouble u0, KtDouble v0, KtDouble du, KtDouble dv) {
  FakeCurve c = make_curve(Form::uv_line);
  c.surface = surface;
  c.uv0[0] = u0, c.uv0[1] = v0, c.duv[0] = du, c.duv[1] = dv;
  c.order = 2;
  return c;
}

/* ---- face edges --------------------------------------------------------------------------------------- */

// A primitive face edge on its own curve over [start, finish]; it stays where it is
// made (its curve and edge use are its members).
struct FaceEdge {
  KtSfPrimFaceEdge record{};
  KtSfFaceEdgeLink use{};
  FakeCurve curve;
  FaceEdge(const FakeCurve &c, KtDouble start, KtDouble finish);
  FaceEdge(const FaceEdge &) = delete;
  FaceEdge &operator=(const FaceEdge &) = delete;
  KtSfFaceEdge *get() { return &record.fe; }
};

// The two face edges become the uses of one shared edge, each with its sense.
void share(KtSfEdge &edge, FaceEdge &a, bool a_same, FaceEdge &b, bool b_same);

/* ---- runs ---------------------------------------------------------------------------------------------- */

enum class Call { begin, add, end };
struct Vertex {
  Call call;
  KtDouble t;
  std::array<KtDouble, 2> uv;
  std::array<KtDouble, 3> point;
  std::array<KtDouble, 3> tangent;
};

// What the call-backs were told, in order (one recorder per thread).
std::vector<Vertex> &recorded();
void record_begin(FaFacetData *, KtDouble, const KtDouble *, const KtDouble *, const KtDouble *, const KtFloat *);
void record_add(FaFacetData *, KtDouble, const KtDouble *, const KtDouble *, const KtDouble *, const KtFloat *);
void record_end(FaFacetData *, KtDouble, const KtDouble *, const KtDouble *, const KtDouble *, const KtFloat *);

// The calls as letters, "b", "a", "e", for comparing shapes of runs.
std::string shape_of(const std::vector<Vertex> &v);
std::vector<KtDouble> params_of(const std::vector<Vertex> &v);

// Usable criteria with only the given flags, levels 0 to max.
inline KtUsableFacetRefinement only(KtNat32 flags, KtNat16 max_level = 20, KtNat16 min_level = 0) {
  KtUsableFacetRefinement c{};
  c.r.flags = flags;
  c.r.max_level = max_level;
  c.r.min_level = min_level;
  return c;
}

// A facet data with nothing but the polling words set.
inline FaFacetData plain_facet_data() {
  FaFacetData fd{};
  fd.mask = 1023;
  return fd;
}

}  // namespace curvetest

#endif
