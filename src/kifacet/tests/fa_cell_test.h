// Quads whose client vertices are segments (as a trimmed surface's are), whose data
// is the test's own point record, and a sink for the facets they are turned into.
#ifndef KI_FA_CELL_TEST_H
#define KI_FA_CELL_TEST_H

#include <deque>

#include "fa_segment_test.h"

namespace celltest {

using segtest::Point;

// The points behind every client vertex and vertex data word of a test.
struct Points {
  std::deque<Point> store;
  Point *make(double u, double v) {
    store.push_back({u, v});
    return &store.back();
  }
};
inline Points *&g_points() {
  thread_local Points *p = nullptr;
  return p;
}

inline KtSegment *client_at(double u, double v) {
  const KtDouble p[2] = {u, v};
  return KsCreateSegment(p, g_points()->make(u, v), nullptr);
}
inline void *split_mid(void *a, void *b) {
  auto *p = static_cast<KtSegment *>(a), *q = static_cast<KtSegment *>(b);
  return client_at((p->u + q->u) / 2, (p->v + q->v) / 2);
}
inline void destroy_client(void *v) {
  auto *s = static_cast<KtSegment *>(v);
  KsDeallocateSegment(&s, nullptr);
}

inline KsQuad *cell_root(double u0, double u1, double v0, double v1) {
  void *c[4] = {client_at(u0, v0), client_at(u1, v0), client_at(u1, v1), client_at(u0, v1)};
  return KsRootQuadCreate(c);
}

// Gives a leaf edge two halves at its midpoint (as a finer neighbour would).
inline void halve(KsQuadEdge *e) {
  KsQuadVertex *mid = KsQuadVertexCreate(split_mid(e->start->client, e->end->client));
  e->half[0] = KsQuadEdgeCreate(e->start, mid, e->left, e->right);
  e->half[1] = KsQuadEdgeCreate(mid, e->end, e->left, e->right);
  e->half[0]->vertical = e->half[1]->vertical = e->vertical;
  e->half[0]->parent = e->half[1]->parent = e;
}

// The facets given to the output, as the points of their vertices.
inline std::vector<std::vector<Point>> &facets() {
  thread_local std::vector<std::vector<Point>> f;
  return f;
}
inline KtStatus collect(KtInt32 count, void **vertices, void *) {
  std::vector<Point> f;
  for (KtInt32 i = 0; i < count; ++i) f.push_back(*static_cast<Point *>(vertices[i]));
  facets().push_back(f);
  return 0;
}
// The same for outputs that pass client vertices (segments).
inline KtStatus collect_clients(KtInt32 count, void **vertices, void *) {
  std::vector<Point> f;
  for (KtInt32 i = 0; i < count; ++i) {
    auto *s = static_cast<KtSegment *>(vertices[i]);
    f.push_back({s->u, s->v});
  }
  facets().push_back(f);
  return 0;
}

struct CellTest : ::testing::Test {
  segtest::Kernel k;
  Points points;
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    g_points() = &points;
    facets().clear();
  }
  void TearDown() override {
    facets().clear();
    g_points() = nullptr;
  }
};

}  // namespace celltest

#endif
