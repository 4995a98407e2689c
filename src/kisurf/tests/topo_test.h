// Trimming curves on a running surfaces module: straight segments and circles in
// parameter space, whose data records count their destruction, and the square
// loops built from them.
#ifndef KI_SF_TOPO_TEST_H
#define KI_SF_TOPO_TEST_H

#include <cmath>
#include <vector>

#include "sf_test.h"

namespace sftest {

// uv = a + t (b - a), or on a circle of centre a and radius r[0] when round.
struct Segment {
  double a[2], b[2];
  bool round = false;
};

inline int &segments_destroyed() {
  static int n = 0;
  return n;
}

inline KtStatus seg_uv(void *d, KtDouble t, KtDouble *uv) {
  const auto *s = static_cast<Segment *>(d);
  if (s->round) {
    uv[0] = s->a[0] + s->b[0] * std::cos(t);
    uv[1] = s->a[1] + s->b[0] * std::sin(t);
  } else {
    for (int k = 0; k < 2; ++k) uv[k] = s->a[k] + t * (s->b[k] - s->a[k]);
  }
  return 0;
}
inline KtStatus seg_deriv(void *d, KtDouble t, KtDouble *uv, KtDouble *duv) {
  const auto *s = static_cast<Segment *>(d);
  seg_uv(d, t, uv);
  for (int k = 0; k < 2; ++k) duv[k] = s->b[k] - s->a[k];
  return 0;
}
inline KtStatus seg_destroy(void *d) {
  ++segments_destroyed();
  delete static_cast<Segment *>(d);
  return 0;
}

inline KtSurfaceCurveClass *segment_class(const char *name = "segment") {
  KtSurfaceCurveClass *c = KiSurfaceCurveClassCreate();
  if (name) KiSurfaceCurveClassSetName(c, name);
  KiSurfaceCurveClassSetCallBack(c, KI_SURF_CURVE_UV_POINT, ki::as_func(seg_uv));
  KiSurfaceCurveClassSetCallBack(c, KI_SURF_CURVE_UV_DERIV, ki::as_func(seg_deriv));
  KiSurfaceCurveClassSetCallBack(c, KI_SURF_CURVE_DESTROY, ki::as_func(seg_destroy));
  return c;
}

inline KtSfFaceEdge *segment_edge(KtSurfaceCurveClass *c, double u0, double v0, double u1, double v1, double t0 = 0,
                                  double t1 = 1) {
  auto *s = new Segment{{u0, v0}, {u1, v1}};
  KtSfFaceEdge *f = KiFaceEdgeCreate(c, s, t0, t1, 0, 1, 0, nullptr);
  if (!f) delete s;
  return f;
}

// The unit square from (x, y), counter-clockwise, as one loop of four face edges.
inline KtSfFaceLoop *square_loop(KtSurfaceCurveClass *c, double x = 0, double y = 0,
                                 std::vector<KtSfFaceEdge *> *edges = nullptr) {
  const double p[5][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}, {x, y}};
  KtSfFaceLoop *l = nullptr;
  for (int i = 0; i < 4; ++i) {
    KtSfFaceEdge *f = segment_edge(c, p[i][0], p[i][1], p[i + 1][0], p[i + 1][1]);
    KiFaceLoopAddFaceEdge(&l, f);
    if (edges) edges->push_back(f);
  }
  return l;
}

// The face edges of a loop in its order, through pieces.
inline std::vector<KtSfFaceEdge *> walk(KtSfFaceLoop *l) {
  std::vector<KtSfFaceEdge *> out;
  KtSfFaceEdge *f = ks_get_first_face_edge(l), *last = ks_get_last_face_edge(l);
  while (f && out.size() < 64) {
    out.push_back(f);
    if (f == last) break;
    f = ks_get_next_face_edge(f);
  }
  return out;
}

// The companion ring from f.
inline std::vector<KtSfFaceEdge *> ring(KtSfFaceEdge *f) {
  std::vector<KtSfFaceEdge *> out;
  for (KtSfFaceEdge *g = f; g && out.size() < 64;) {
    out.push_back(g);
    g = g->link ? g->link->next : nullptr;
    if (g == f) break;
  }
  return out;
}

struct Topo : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    segments_destroyed() = 0;
    calls() = {};
    seg = segment_class();
  }
  Kernel k;
  KtSurfaceCurveClass *seg = nullptr;
};

}  // namespace sftest

#endif
