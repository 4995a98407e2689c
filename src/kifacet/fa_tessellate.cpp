// Leaf tessellation: the ring c0, m0, c1, m1, c2, m2, c3, m3 of a leaf (ck its corner
// k, mk the midpoint of side k where that side edge has halves) and the fixed facet
// patterns for each set of midpoints. Patterns name ring slots by side, so one row
// serves a case and its rotations.

#include "fa_internal.h"
#include "fa_tessellate.h"

namespace {

using namespace fa;

struct Ring {
  void *c[4];
  void *m[4]; /* null where the side has no halves */
  KsFacetOutputFunc output;
  void *context;
  void *corner(int k) const { return c[k & 3]; }
  void *mid(int k) const { return m[k & 3]; }
};

Ring read_ring(KsQuad *leaf) {
  Ring r{};
  for (int k = 0; k < 4; ++k) {
    const KsQuadEdge *e = leaf->side[k];
    if (!e) continue;
    // Sides 0 and 1 run from their corner, sides 2 and 3 towards it.
    r.c[k] = (k < 2 ? e->start : e->end)->client;
    r.m[k] = e->half[0] ? e->half[0]->end->client : nullptr;
  }
  return r;
}

void emit(const Ring &r, std::initializer_list<void *> vertices) {
  void *v[4];
  int n = 0;
  for (void *x : vertices) v[n++] = x;
  r.output(n, v, r.context);
}

void polygon(const Ring &r) {
  void *v[8];
  int n = 0;
  for (int k = 0; k < 4; ++k) {
    v[n++] = r.c[k];
    if (r.m[k]) v[n++] = r.m[k];
  }
  r.output(n, v, r.context);
}

void no_midpoint(const Ring &r, bool quads) {
  if (quads) return emit(r, {r.c[0], r.c[1], r.c[2], r.c[3]});
  emit(r, {r.c[0], r.c[1], r.c[2]});
  emit(r, {r.c[0], r.c[2], r.c[3]});
}

void one_midpoint(const Ring &r, int k) {
  emit(r, {r.corner(k), r.mid(k), r.corner(k + 3)});
  emit(r, {r.mid(k), r.corner(k + 1), r.corner(k + 2)});
  emit(r, {r.mid(k), r.corner(k + 2), r.corner(k + 3)});
}

// Midpoints on two opposite sides: 0 and 2 when k is 0, 1 and 3 when k is 1.
void opposite_midpoints(const Ring &r, int k, bool quads) {
  if (k == 0) {
    if (quads) {
      emit(r, {r.c[0], r.m[0], r.m[2], r.c[3]});
      return emit(r, {r.m[0], r.c[1], r.c[2], r.m[2]});
    }
    emit(r, {r.c[0], r.m[0], r.c[3]});
    emit(r, {r.m[0], r.m[2], r.c[3]});
    emit(r, {r.m[0], r.c[1], r.m[2]});
    return emit(r, {r.c[1], r.c[2], r.m[2]});
  }
  if (quads) {
    emit(r, {r.c[0], r.c[1], r.m[1], r.m[3]});
    return emit(r, {r.m[3], r.m[1], r.c[2], r.c[3]});
  }
  emit(r, {r.c[1], r.m[1], r.c[0]});
  emit(r, {r.m[1], r.m[3], r.c[0]});
  emit(r, {r.m[1], r.c[2], r.m[3]});
  emit(r, {r.c[2], r.c[3], r.m[3]});
}

// Midpoints on sides k and k + 1.
void adjacent_midpoints(const Ring &r, int k) {
  emit(r, {r.corner(k), r.mid(k), r.corner(k + 3)});
  emit(r, {r.mid(k), r.corner(k + 1), r.mid(k + 1)});
  emit(r, {r.mid(k), r.mid(k + 1), r.corner(k + 3)});
  emit(r, {r.mid(k + 1), r.corner(k + 2), r.corner(k + 3)});
}

// Midpoints on every side but k.
void three_midpoints(const Ring &r, int k, bool quads) {
  if (quads) {
    emit(r, {r.corner(k), r.corner(k + 1), r.mid(k + 1), r.mid(k + 3)});
  } else {
    emit(r, {r.corner(k), r.corner(k + 1), r.mid(k + 3)});
    emit(r, {r.corner(k + 1), r.mid(k + 1), r.mid(k + 3)});
  }
  emit(r, {r.mid(k + 1), r.corner(k + 2), r.mid(k + 2)});
  emit(r, {r.mid(k + 1), r.mid(k + 2), r.mid(k + 3)});
  emit(r, {r.mid(k + 2), r.corner(k + 3), r.mid(k + 3)});
}

void four_midpoints(const Ring &r) {
  emit(r, {r.c[0], r.m[0], r.m[3]});
  emit(r, {r.m[0], r.c[1], r.m[1]});
  emit(r, {r.c[2], r.m[2], r.m[1]});
  emit(r, {r.m[2], r.c[3], r.m[3]});
  emit(r, {r.m[0], r.m[1], r.m[3]});
  emit(r, {r.m[2], r.m[3], r.m[1]});
}

void tessellate(const Ring &r, KtNat32 shape) {
  if (shape < kShapeTriangles) return polygon(r);
  const bool quads = shape == kShapeQuads;
  KtNat32 mask = 0;
  for (int k = 0; k < 4; ++k)
    if (r.m[k]) mask |= 1u << k;
  switch (mask) {
    case 0x0: return no_midpoint(r, quads);
    case 0x1: return one_midpoint(r, 0);
    case 0x2: return one_midpoint(r, 1);
    case 0x4: return one_midpoint(r, 2);
    case 0x8: return one_midpoint(r, 3);
    case 0x5: return opposite_midpoints(r, 0, quads);
    case 0xA: return opposite_midpoints(r, 1, quads);
    case 0x3: return adjacent_midpoints(r, 0);
    case 0x6: return adjacent_midpoints(r, 1);
    case 0xC: return adjacent_midpoints(r, 2);
    case 0x9: return adjacent_midpoints(r, 3);
    case 0xE: return three_midpoints(r, 0, quads);
    case 0xD: return three_midpoints(r, 1, quads);
    case 0xB: return three_midpoints(r, 2, quads);
    case 0x7: return three_midpoints(r, 3, quads);
    default: return four_midpoints(r);
  }
}

void tessellate_tree(FaContext *c, KsQuad *q, KtNat32 shape, KsFacetOutputFunc output) {
  if (q->children == 0) {
    KsTesselateRestrictedLeafQuad(q, shape, output);
    return;
  }
  for (int i = 0; i < q->children; ++i)
    if (q->child[i]) tessellate_tree(c, q->child[i], shape, output);
}

}  // namespace

KtStatus KsTesselateRestrictedLeafQuad(KsQuad *leaf, KtNat32 shape, KsFacetOutputFunc output) {
  FaContext *c = KsFacetGetContext();
  if (!leaf || !output || !c) return kBad;
  c->quads.current = leaf;
  Ring r = read_ring(leaf);
  for (void *corner : r.c)
    if (!corner) return kBad;
  r.output = output;
  r.context = c;
  tessellate(r, shape);
  return 0;
}

KtStatus KsTesselateQuad(KsQuad *root, KtNat32 shape, KsFacetOutputFunc output) {
  FaContext *c = KsFacetGetContext();
  if (!root || !c) return 0;
  tessellate_tree(c, root, shape, output);
  c->quads.current = nullptr;
  return 0;
}
