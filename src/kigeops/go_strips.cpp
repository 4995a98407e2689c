// Triangle strips and fans of a triangulated primitive: one walk over its polygons
// grows a strip (or a fan) from every triangle not yet taken, greedily across the
// edges of the geometry model's winged-edge topology, and keeps them as the
// primitive's triangle mesh. Strips without swaps try up to three ways from each
// start triangle and keep the longest; strips with swaps turn by repeating a vertex.

#include <cstring>

#include "go_internal.h"

namespace {

using namespace go;

constexpr KtNat32 kVisited = 0x80u;  // polygon flag: taken by a strip

inline void *word(const void *block, KtInt32 at) {
  void *w;
  std::memcpy(&w, static_cast<const char *>(block) + at, sizeof w);
  return w;
}

// The offsets of the topology the walk reads.
struct Topology {
  KtPrim *prim = nullptr;
  KtInt32 p_vrefs = -1, p_next = -1, p_flags = -1, p_edges = -1;
  KtInt32 e_vrefs = -1, e_polys = -1, e_edges = -1;
  KtInt32 covert = -1;

  KtPolygon *poly(KtEdge *e, int side) const { return static_cast<KtPolygon *>(word(e, e_polys + side * KtInt32(sizeof(void *)))); }
  KtEdge *wing(KtEdge *e, int side) const { return static_cast<KtEdge *>(word(e, e_edges + side * KtInt32(sizeof(void *)))); }
  // The polygon across the edge from `from`, or null.
  KtPolygon *across(KtEdge *e, KtPolygon *from) const {
    KtPolygon *a = poly(e, 0), *b = poly(e, 1);
    KtPolygon *o = a == from ? b : a;
    return o == from ? nullptr : o;
  }
  // The edge after e around the polygon.
  KtEdge *after(KtEdge *e, KtPolygon *p) const { return wing(e, poly(e, 0) == p ? 0 : 1); }
  KtVert *end(KtEdge *e, int which) const {
    auto *node = static_cast<KtVertexReference *>(word(e, e_vrefs));
    if (!node) return nullptr;
    return static_cast<KtVert *>((which ? node->next : node)->datum);
  }
  KtBitfield &flags(KtPolygon *p) const {
    return *reinterpret_cast<KtBitfield *>(reinterpret_cast<char *>(p) + p_flags);
  }
  bool visited(KtPolygon *p) const { return (flags(p) & kVisited) != 0; }
  void mark(KtPolygon *p) const { flags(p) |= kVisited; }
  void unmark(KtPolygon *p) const { flags(p) &= ~kVisited; }
  KtVert *covert_of(KtVert *v) const {
    if (covert < 0 || !v) return v;
    auto *c = static_cast<KtVert *>(word(v, covert));
    return c ? c : v;
  }
  bool same(KtVert *a, KtVert *b) const { return covert_of(a) == covert_of(b); }
  bool holds(KtEdge *e, KtVert *v) const { return same(end(e, 0), v) || same(end(e, 1), v); }
  KtVert *other_end(KtEdge *e, KtVert *v) const { return same(end(e, 0), v) ? end(e, 1) : end(e, 0); }
  KtVertexReference *ring(KtPolygon *p) const { return static_cast<KtVertexReference *>(word(p, p_vrefs)); }
  // With co-vertices, a vertex enters a strip only as its own co-vertex and one of
  // the polygon's corners.
  bool qualifies(KtVert *v, KtPolygon *p) const {
    if (covert < 0) return true;
    if (covert_of(v) != v) return false;
    KtVertexReference *r = ring(p), *x = r;
    do {
      if (x->datum == v) return true;
      x = x->next;
    } while (x != r);
    return false;
  }
  bool triangle(KtPolygon *p) const {
    KtVertexReference *r = ring(p);
    return r && r->next != r && r->next->next != r && r->next->next->next == r;
  }
  // The vertex two edges share.
  KtVert *shared(KtEdge *a, KtEdge *b) const { return holds(b, end(a, 0)) ? end(a, 0) : end(a, 1); }
};

// A strip being grown: its vertices (those put in front kept apart, in reverse), the
// polygons it took, whether its first triangle runs against its polygon, and that
// polygon.
struct Growth {
  ki::Array<KtVert *> front, back;
  ki::Array<KtPolygon *> taken;
  bool against = false;
  KtPolygon *first_poly = nullptr, *dropped = nullptr;
  bool failed = false;

  void reset() {
    front.clear();
    back.clear();
    taken.clear();
    against = false;
    first_poly = dropped = nullptr;
    failed = false;
  }
  size_t size() const { return front.size() + back.size(); }
  KtVert *at(size_t i) const { return i < front.size() ? front[front.size() - 1 - i] : back[i - front.size()]; }
  void append(KtVert *v) { failed |= !back.push(v); }
  void prepend(KtVert *v) { failed |= !front.push(v); }
  void take(KtPolygon *p) { failed |= !taken.push(p); }
  // Drops the first vertex.
  void drop_first() {
    if (front.size()) {
      front.pop();
    } else {
      for (size_t i = 1; i < back.size(); ++i) back[i - 1] = back[i];
      back.pop();
    }
  }
  void drop_last() {
    if (back.size()) {
      back.pop();
    } else {
      for (size_t i = 1; i < front.size(); ++i) front[i - 1] = front[i];
      front.pop();
    }
  }
};

struct Builder {
  Topology t;
  KtNat32 poly_type = 4;  // 1 with the polygon, 2 against it, 4 either (reported)
  bool swaps = false, fans = false;
  KtStatus error = 0;
  Growth candidates[3];

  // The first triangle A, X, B from the edges e1 (A-X) and e2 (X-B) of L.
  void start(Growth &g, KtPolygon *l, KtEdge *e1, KtEdge *e2, bool *grow) {
    KtVert *x = t.shared(e1, e2), *a = t.other_end(e1, x), *b = t.other_end(e2, x);
    *grow = true;
    if (t.covert >= 0) {
      KtVertexReference *r = t.ring(l);
      KtVert *c[3] = {static_cast<KtVert *>(r->datum), static_cast<KtVert *>(r->next->datum),
                      static_cast<KtVert *>(r->next->next->datum)};
      bool ok = true;
      for (KtVert *v : c) ok = ok && t.covert_of(v) == v && (v == a || v == x || v == b);
      if (!ok) {
        for (KtVert *v : c) g.append(v);
        g.against = false;
        *grow = false;
        return;
      }
    }
    g.append(a);
    g.append(x);
    g.append(b);
    g.against = t.after(e1, l) != e2;
  }

  // Grows from L through `cross` forward (appending) or backward (putting in front).
  void grow_strip(Growth &g, KtPolygon *l, KtEdge *cross, bool forward, bool with_swaps) {
    KtPolygon *in = l;
    // A strip short of memory is given up: its ends may be missing.
    while (!g.failed) {
      KtPolygon *n = t.across(cross, in);
      if (!n || t.visited(n) || !t.triangle(n)) return;
      const size_t k = g.size();
      KtVert *end = forward ? g.at(k - 1) : g.at(0);
      KtVert *before = forward ? g.at(k - 2) : g.at(1);
      KtEdge *e_a = t.after(cross, n), *e_b = t.after(e_a, n);
      KtEdge *natural = t.holds(e_a, end) ? e_a : e_b, *third = natural == e_a ? e_b : e_a;
      KtEdge *next = natural;
      bool swapped = false;
      if (with_swaps) {
        KtPolygon *beyond = t.across(natural, n);
        if (!beyond || t.visited(beyond)) {
          // Turn: the end's partner on the crossed edge comes again.
          forward ? g.append(before) : g.prepend(before);
          if (!forward) g.against = !g.against;
          swapped = true;
          next = third;
          end = before;
        }
      }
      KtVert *v = t.other_end(next, end);
      if (!t.qualifies(v, n)) {
        if (swapped) {
          forward ? g.drop_last() : g.drop_first();
          if (!forward) g.against = !g.against;
        }
        return;
      }
      forward ? g.append(v) : g.prepend(v);
      if (!forward) {
        g.against = !g.against;
        g.first_poly = n;
      }
      t.mark(n);
      g.take(n);
      in = n;
      cross = next;
    }
  }

  // The orientation asked of the strip's first triangle: three vertices turn round,
  // a longer strip gives up its first vertex (and its first triangle's polygon).
  void orient(Growth &g) {
    const bool wrong = ((poly_type & 1) && g.against) || ((poly_type & 2) && !g.against);
    if (wrong) {
      if (g.size() == 3) {
        KtVert *a = g.at(0), *b = g.at(1), *c = g.at(2);
        g.front.clear();
        g.back.clear();
        g.append(c);
        g.append(b);
        g.append(a);
      } else {
        g.drop_first();
        g.dropped = g.first_poly;
      }
      g.against = !g.against;
    }
  }

  // A strip without swaps from L: grown forward through e2 and backward through e1;
  // the marks it set are cleared again (the candidates do not see each other).
  void strip_no_swap(Growth &g, KtPolygon *l, KtEdge *e1, KtEdge *e2) {
    g.reset();
    t.mark(l);
    g.take(l);
    g.first_poly = l;
    bool grow;
    start(g, l, e1, e2, &grow);
    if (grow) {
      grow_strip(g, l, e2, true, false);
      grow_strip(g, l, e1, false, false);
    }
    orient(g);
    for (size_t i = 0; i < g.taken.size(); ++i) t.unmark(g.taken[i]);
  }

  void strip_swap(Growth &g, KtPolygon *l, KtEdge *e1, KtEdge *e2) {
    g.reset();
    t.mark(l);
    g.first_poly = l;
    bool grow;
    start(g, l, e1, e2, &grow);
    if (grow) {
      grow_strip(g, l, e2, true, true);
      grow_strip(g, l, e1, false, true);
    }
    orient(g);
    if (g.dropped) t.unmark(g.dropped);
  }

  // A fan about the vertex e1 and e2 share: grown across e1 at its end, then across
  // e2 right after the pivot.
  void fan(Growth &g, KtPolygon *l, KtEdge *e1, KtEdge *e2) {
    g.reset();
    t.mark(l);
    if (t.after(e1, l) != e2) std::swap(e1, e2);
    bool grow;
    start(g, l, e2, e1, &grow);  // X first: the fan is B... read from the pivot below
    if (!grow || g.failed) return;
    // start gave (B, X, A) from (e2, e1): the fan is (X, B, A).
    KtVert *b = g.at(0), *x = g.at(1), *a = g.at(2);
    g.reset();
    g.append(x);
    g.append(b);
    g.append(a);
    ki::Array<KtVert *> after_pivot;  // vertices put right after the pivot, in order of growth
    for (int side = 0; side < 2; ++side) {
      KtEdge *cross = side == 0 ? e1 : e2;
      KtPolygon *in = l;
      for (;;) {
        KtPolygon *n = t.across(cross, in);
        if (!n || t.visited(n) || !t.triangle(n)) break;
        KtEdge *e_a = t.after(cross, n), *e_b = t.after(e_a, n);
        KtEdge *next = t.holds(e_a, x) ? e_a : e_b;
        KtVert *far = t.other_end(next, x);
        if (!t.qualifies(far, n)) break;
        if (side == 0)
          g.append(far);
        else
          g.failed |= !after_pivot.push(far);
        t.mark(n);
        in = n;
        cross = next;
      }
    }
    if (after_pivot.size()) {
      // Each one went right after the pivot: the last grown comes first.
      ki::Array<KtVert *> rest;
      for (size_t i = 1; i < g.back.size(); ++i) g.failed |= !rest.push(g.back[i]);
      g.back.clear();
      g.append(x);
      for (size_t i = after_pivot.size(); i-- > 0;) g.append(after_pivot[i]);
      for (size_t i = 0; i < rest.size(); ++i) g.append(rest[i]);
    }
  }

  // The record of a grown strip, its vertices in a ring of references from its first.
  KtTriStrip *record(Growth &g, KtNat32 flags) {
    if (g.failed) {
      error |= kNoMemory;
      return nullptr;
    }
    KtTriStrip *strip = ks_go_tri_strip_alloc();
    if (!strip) {
      error |= kNoMemory;
      return nullptr;
    }
    KtVertexReference *first = nullptr, *last = nullptr;
    for (size_t i = 0; i < g.size(); ++i) {
      KtVertexReference *r = KiVertexReferenceCreate(g.at(i));
      if (!r) {
        if (first) {
          last->next = first;
          KiVertexReferenceDestroy(t.prim, first, 0);
        }
        ks_go_tri_strip_free(strip);
        error |= kNoMemory;
        return nullptr;
      }
      if (last)
        last->next = r;
      else
        first = r;
      last = r;
    }
    if (last) last->next = first;
    strip->first = first;
    strip->flags = flags | (g.against ? KI_TRI_STRIP_AGAINST : 0u);
    return strip;
  }

  // The strip or fan of one start triangle.
  KtTriStrip *build(KtPolygon *l) {
    KtEdge *p = static_cast<KtEdge *>(word(l, t.p_edges));
    if (!p) return nullptr;
    KtEdge *s = t.after(p, l), *w = t.after(s, l);
    KtPolygon *np = t.across(p, l), *ns = t.across(s, l), *nw = t.across(w, l);
    const bool against = (poly_type & 2) != 0;
    if (fans) {
      KtEdge *e1, *e2;
      if (np && ns) {
        if (t.visited(np))
          e1 = w, e2 = s;
        else if (t.visited(ns))
          e1 = w, e2 = p;
        else
          e1 = s, e2 = p;
      } else if (np) {
        e1 = p, e2 = w;
      } else {
        e1 = w, e2 = s;
      }
      fan(candidates[0], l, e1, e2);
      return record(candidates[0], KI_TRI_STRIP_FAN);
    }
    if (swaps) {
      KtEdge *e1, *e2;
      if (np && ns) {
        if (t.visited(np))
          against ? (e1 = s, e2 = w) : (e1 = w, e2 = s);
        else if (t.visited(ns))
          against ? (e1 = p, e2 = w) : (e1 = w, e2 = p);
        else
          against ? (e1 = p, e2 = s) : (e1 = s, e2 = p);
      } else if (np) {
        against ? (e1 = w, e2 = p) : (e1 = p, e2 = w);
      } else {
        against ? (e1 = s, e2 = w) : (e1 = w, e2 = s);
      }
      strip_swap(candidates[0], l, e1, e2);
      return record(candidates[0], KI_TRI_STRIP_STRIP);
    }
    // Without swaps: up to three candidates, the one with the most triangles kept (the
    // later one on equal counts).
    KtEdge *pairs[3][2];
    int n = 0;
    auto add = [&](KtEdge *a, KtEdge *b) {
      pairs[n][0] = against ? b : a;
      pairs[n][1] = against ? a : b;
      ++n;
    };
    if ((np && ns) || (np && !ns && nw) || (!np && ns && nw)) {
      add(p, s), add(s, w), add(w, p);
    } else if (np && !ns) {
      add(w, p), add(p, s);
    } else if (!np && ns) {
      add(p, s), add(s, w);
    } else {
      add(w, s), add(w, p);
    }
    int best = -1;
    for (int i = 0; i < n; ++i) {
      strip_no_swap(candidates[i], l, pairs[i][0], pairs[i][1]);
      if (candidates[i].failed) {
        // Out of memory ends the walk; without the first two there is nothing to keep.
        error |= kNoMemory;
        if (i < 2) return nullptr;
        continue;
      }
      if (best < 0 || candidates[i].size() >= candidates[best].size()) best = i;
    }
    Growth &g = candidates[best];
    for (size_t i = 0; i < g.taken.size(); ++i) t.mark(g.taken[i]);
    if (g.dropped) t.unmark(g.dropped);
    return record(g, KI_TRI_STRIP_STRIP);
  }
};

KtPolygon *first_polygon(KtPrim *prim) {
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_POLYS, &v)) || !v.value.ptr) return nullptr;
  return *static_cast<KtPolygon **>(v.value.ptr);
}

}  // namespace

KI_API KtStatus KiPrimitiveTriMesh(KtPrim *prim) {
  GoVars *v = ks_go_vars();
  if (!prim) return 0;
  if (!v || !v->tri_mesh_up) return kBad;
  const KtNat32 type = KiPrimitiveGetFlags(prim) & KI_PRIM_TYPE_MASK;
  if (type != KI_PRIM_TYPE_MESH && type != KI_PRIM_TYPE_MESH_2) return 0;
  Builder b;
  b.swaps = v->tri_mesh_variant.load(std::memory_order_relaxed) != 0;
  const KtBitfield options = v->tri_mesh_options.load(std::memory_order_relaxed);
  b.fans = !(options & KI_TRI_MESH_STRIPS);
  const bool with = options & KI_TRI_MESH_WITH_POLYGON, against = options & KI_TRI_MESH_AGAINST_POLYGON;
  b.poly_type = with && !against ? 1 : against && !with ? 2 : 4;

  // The mesh there goes first.
  _data value = ki::data_none();
  KtStatus s = KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_TRI_MESH, &value);
  if (KI_FAILED(s)) return s;
  if (KtTriMesh *old = value.value.ptr ? *static_cast<KtTriMesh **>(value.value.ptr) : nullptr) {
    KtTriMesh *none = nullptr;
    _data nv = ki::data_ptr(&none);
    if (old->refs >= 2) {
      --old->refs;
    } else {
      s = ks_go_tri_mesh_free(prim, old);
    }
    const KtStatus set = KiPrimitiveSetProperty(prim, KI_PRIM_PROPERTY_TRI_MESH, &nv);
    if (s || set) return s | set;
  }
  KtTriMesh *mesh = ks_go_tri_mesh_alloc();
  if (!mesh) return kNoMemory;
  _data mv = ki::data_ptr(&mesh);
  s = KiPrimitiveSetProperty(prim, KI_PRIM_PROPERTY_TRI_MESH, &mv);
  if (KI_FAILED(s)) {
    ks_go_tri_mesh_free(prim, mesh);
    return s;
  }
  // The winged edges of the polygons, built afresh.
  static const KtNat32 codes[] = {KI_POLY_PROPERTY_FLAGS, KI_POLY_PROPERTY_EDGES, KI_EDGE_PROPERTY_EDGES,
                                  KI_EDGE_PROPERTY_POLYS, KI_EDGE_PROPERTY_VREFS, KI_EDGE_PROPERTY_FLAGS,
                                  KI_EDGE_PROPERTY_NEXT,  KI_PRIM_PROPERTY_EDGES, KI_VERT_PROPERTY_SCREEN};
  KtContents *contents = KiPrimitiveGetContents(prim);
  KtContents *united = KiContentsUnion(contents, KtNat32(sizeof codes / sizeof codes[0]), codes);
  if (!united) return kNoMemory;
  if (united != contents) {
    s = KiPrimitiveSetContents(prim, united);
    if (KI_FAILED(s)) return s;
  }
  s = KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_EDGES);
  if (KI_FAILED(s)) return s;
  contents = KiPrimitiveGetContents(prim);
  Topology &t = b.t;
  t.prim = prim;
  t.p_vrefs = KiContentsFindOffset(contents, KI_POLY_PROPERTY_VREFS);
  t.p_next = KiContentsFindOffset(contents, KI_POLY_PROPERTY_NEXT);
  t.p_flags = KiContentsFindOffset(contents, KI_POLY_PROPERTY_FLAGS);
  t.p_edges = KiContentsFindOffset(contents, KI_POLY_PROPERTY_EDGES);
  t.e_vrefs = KiContentsFindOffset(contents, KI_EDGE_PROPERTY_VREFS);
  t.e_polys = KiContentsFindOffset(contents, KI_EDGE_PROPERTY_POLYS);
  t.e_edges = KiContentsFindOffset(contents, KI_EDGE_PROPERTY_EDGES);
  t.covert = KiContentsFindOffset(contents, KI_VERT_PROPERTY_COVERT);
  if (t.p_vrefs < 0 || t.p_next < 0 || t.p_flags < 0 || t.p_edges < 0 || t.e_vrefs < 0 || t.e_polys < 0 ||
      t.e_edges < 0)
    return kBad;
  KtPolygon *first = first_polygon(prim);
  KtStatus uncovered = 0;
  // A strip that had to give up its first triangle leaves it unmarked; when the walk
  // has passed it already, a further walk takes it (each strip keeps at least one
  // triangle, so the walks come to an end).
  for (bool built = true; built && !b.error;) {
    built = false;
    for (KtPolygon *p = first; p && !b.error;) {
      if (!t.visited(p)) {
        if (!t.triangle(p)) {
          uncovered = kBad;  // a polygon that is no triangle has no strip
        } else if (KtTriStrip *strip = b.build(p)) {
          strip->next = mesh->first;
          mesh->first = strip;
          built = true;
        }
      }
      p = static_cast<KtPolygon *>(word(p, t.p_next));
      if (p == first) break;
    }
  }
  for (KtPolygon *p = first; p;) {
    t.unmark(p);
    p = static_cast<KtPolygon *>(word(p, t.p_next));
    if (p == first) break;
  }
  return b.error | uncovered;
}
