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

// A node of a candidate list: a polygon the candidate took. The lists keep their
// nodes from one candidate to the next and grow only when a strip is longer than
// any before it.
struct Node {
  KtPolygon *polygon;
  Node *next;
};

// Vertex references taken back from discarded candidates, handed out again before
// new ones are made; destroyed when the call ends.
struct Recycled {
  KtVertexReference *head = nullptr;

  KtVertexReference *take(KtVert *v) {
    KtVertexReference *r = head;
    if (r) {
      head = r->next;
      r->datum = v;
      return r;
    }
    return KiVertexReferenceCreate(v);
  }
  void give(KtVertexReference *r) {
    r->next = head;
    head = r;
  }
  // A ring held by its last node.
  void give_ring(KtVertexReference *last) {
    go::give_ring(last, [this](KtVertexReference *r) { give(r); });
  }
  KtStatus destroy(KtPrim *prim) {
    if (!head) return 0;
    KtVertexReference *last = head;
    while (last->next) last = last->next;
    last->next = head;  // the references make a ring again
    const KtStatus s = KiVertexReferenceDestroy(prim, head, 0);
    head = nullptr;
    return s;
  }
};

// A strip being grown: its record, the ring of its vertex references (held by the
// last, with the one before it at hand), the polygons it took when it keeps a
// candidate list, whether its first triangle runs against its polygon, and that
// polygon.
struct Growth {
  Recycled *recycled = nullptr;
  KtTriStrip *strip = nullptr;
  KtVertexReference *last = nullptr, *penult = nullptr;
  size_t count = 0;
  Node *list = nullptr, *at_node = nullptr;
  size_t taken = 0;
  bool against = false;
  KtPolygon *first_poly = nullptr, *dropped = nullptr;
  bool failed = false;

  void reset() {
    if (recycled) recycled->give_ring(last);
    last = penult = nullptr;
    count = 0;
    at_node = nullptr;
    taken = 0;
    against = false;
    first_poly = dropped = nullptr;
    failed = false;
  }
  // Gives the strip's references and record back.
  void discard() {
    reset();
    if (strip) ks_go_tri_strip_free(strip);
    strip = nullptr;
  }
  size_t size() const { return count; }
  KtVertexReference *first_ref() const { return last ? last->next : nullptr; }
  KtVert *first_vertex() const { return static_cast<KtVert *>(last->next->datum); }
  KtVert *second_vertex() const { return static_cast<KtVert *>(last->next->next->datum); }
  KtVert *last_vertex() const { return static_cast<KtVert *>(last->datum); }
  KtVert *penult_vertex() const { return static_cast<KtVert *>(penult->datum); }
  // The ends of the strip, and the vertices next to them.
  KtVert *end(bool forward) const { return forward ? last_vertex() : first_vertex(); }
  KtVert *before_end(bool forward) const { return forward ? penult_vertex() : second_vertex(); }

  KtVertexReference *made(KtVert *v) {
    KtVertexReference *r = recycled->take(v);
    failed |= !r;
    return r;
  }
  void append(KtVert *v) {
    KtVertexReference *r = made(v);
    if (!r) return;
    if (!last) {
      r->next = r;
    } else {
      r->next = last->next;
      last->next = r;
    }
    penult = last;
    last = r;
    ++count;
  }
  void prepend(KtVert *v) {
    KtVertexReference *r = made(v);
    if (!r) return;
    if (!last) {
      r->next = r;
      last = r;
    } else {
      r->next = last->next;
      last->next = r;
      if (!penult) penult = r;
    }
    ++count;
  }
  // Puts the vertex right after the first.
  void insert_second(KtVert *v) {
    KtVertexReference *r = made(v);
    if (!r) return;
    KtVertexReference *first = last->next;
    r->next = first->next;
    first->next = r;
    if (first == last) last = r, penult = first;
    else if (penult == first) penult = r;
    ++count;
  }
  KtVertexReference *before(KtVertexReference *x) const {
    KtVertexReference *r = x;
    while (r->next != x) r = r->next;
    return r;
  }
  void drop_first() {
    KtVertexReference *f = last->next;
    if (f == last) {
      last = penult = nullptr;
    } else {
      last->next = f->next;
      if (penult == f) penult = nullptr;
    }
    recycled->give(f);
    --count;
  }
  void drop_last() {
    KtVertexReference *gone = last;
    if (gone->next == gone) {
      last = penult = nullptr;
    } else {
      penult->next = gone->next;
      last = penult;
      penult = last->next == last ? nullptr : before(last);
    }
    recycled->give(gone);
    --count;
  }
  // The first three vertices turned round: a, b, c becomes c, b, a.
  void reverse_three() {
    KtVertexReference *f = last->next;
    std::swap(f->datum, last->datum);
  }
  // The candidate list's next node (made when the list is no longer), holding p.
  void take(KtPolygon *p, KtFreeList nodes) {
    if (!list) return;
    Node *n = at_node ? at_node->next : list;
    if (!n) {
      n = static_cast<Node *>(KiFreeListAllocate(nodes));
      if (!n) {
        failed = true;
        return;
      }
      n->next = nullptr;
      at_node->next = n;
    }
    n->polygon = p;
    at_node = n;
    ++taken;
  }
  template <typename F> void each_taken(F &&f) const {
    Node *n = list;
    for (size_t i = 0; i < taken && n; ++i, n = n->next) f(n->polygon);
  }
};

struct Builder {
  Topology t;
  KtNat32 poly_type = 4;  // 1 with the polygon, 2 against it, 4 either (reported)
  bool swaps = false, fans = false;
  KtStatus error = 0;
  KtFreeList nodes = nullptr;
  Recycled recycled;
  Growth candidates[3];

  Builder() {
    for (Growth &g : candidates) g.recycled = &recycled;
  }

  // The three candidate lists' head nodes; false when they cannot be had.
  bool make_lists() {
    for (Growth &g : candidates) {
      g.list = static_cast<Node *>(KiFreeListAllocate(nodes));
      if (!g.list) return false;
      *g.list = {nullptr, nullptr};
    }
    return true;
  }
  void free_lists() {
    for (Growth &g : candidates) {
      for (Node *n = g.list; n;) {
        Node *after = n->next;
        KiFreeListDeallocate(nodes, n);
        n = after;
      }
      g.list = g.at_node = nullptr;
    }
  }
  // A new strip record in g, flagged; false (the error word set) when none can be had.
  bool new_record(Growth &g, KtNat32 flags) {
    g.strip = ks_go_tri_strip_alloc();
    if (!g.strip) {
      error |= kNoMemory;
      return false;
    }
    g.strip->flags = flags;
    return true;
  }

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
      KtVert *end = g.end(forward);
      KtVert *before = g.before_end(forward);
      KtEdge *e_a = t.after(cross, n), *e_b = t.after(e_a, n);
      KtEdge *natural = t.holds(e_a, end) ? e_a : e_b, *third = natural == e_a ? e_b : e_a;
      KtEdge *next = natural;
      bool swapped = false;
      if (with_swaps) {
        KtPolygon *beyond = t.across(natural, n);
        if (!beyond || t.visited(beyond)) {
          // Turn: the end's partner on the crossed edge comes again.
          forward ? g.append(before) : g.prepend(before);
          if (g.failed) return;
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
      if (g.failed) return;
      if (!forward) {
        g.against = !g.against;
        g.first_poly = n;
      }
      t.mark(n);
      g.take(n, nodes);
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
        g.reverse_three();
      } else {
        g.drop_first();
        g.dropped = g.first_poly;
      }
      g.against = !g.against;
    }
    if (g.against) g.strip->flags |= KI_TRI_STRIP_AGAINST;
    g.strip->first = g.first_ref();
  }

  // A strip without swaps from L: grown forward through e2 and backward through e1;
  // the marks it set are cleared again (the candidates do not see each other). False
  // when it could not be built.
  bool strip_no_swap(Growth &g, KtPolygon *l, KtEdge *e1, KtEdge *e2) {
    g.reset();
    t.mark(l);
    g.take(l, nodes);
    g.first_poly = l;
    if (new_record(g, KI_TRI_STRIP_STRIP)) {
      bool grow;
      start(g, l, e1, e2, &grow);
      if (grow) {
        grow_strip(g, l, e2, true, false);
        grow_strip(g, l, e1, false, false);
      }
    } else {
      g.failed = true;
    }
    g.each_taken([&](KtPolygon *p) { t.unmark(p); });
    if (g.failed) {
      error |= kNoMemory;
      g.discard();
      return false;
    }
    orient(g);
    return true;
  }

  KtTriStrip *strip_swap(Growth &g, KtPolygon *l, KtEdge *e1, KtEdge *e2) {
    g.reset();
    t.mark(l);
    g.first_poly = l;
    if (!new_record(g, KI_TRI_STRIP_STRIP)) return nullptr;
    bool grow;
    start(g, l, e1, e2, &grow);
    if (grow) {
      grow_strip(g, l, e2, true, true);
      grow_strip(g, l, e1, false, true);
    }
    return kept(g, true);
  }

  // A fan about the vertex e1 and e2 share: grown across e1 at its end, then across
  // e2 right after the pivot.
  KtTriStrip *fan(Growth &g, KtPolygon *l, KtEdge *e1, KtEdge *e2) {
    g.reset();
    t.mark(l);
    if (t.after(e1, l) != e2) std::swap(e1, e2);
    if (!new_record(g, KI_TRI_STRIP_FAN)) return nullptr;
    bool grow;
    start(g, l, e2, e1, &grow);  // B, X, A from (e2, e1): turned round to X, B, A below
    if (g.failed) return kept(g, false);
    if (grow) {
      // B, X, A becomes X, B, A.
      KtVertexReference *b = g.first_ref(), *x = b->next;
      std::swap(b->datum, x->datum);
      auto *pivot = static_cast<KtVert *>(b->datum);
      for (int side = 0; side < 2 && !g.failed; ++side) {
        KtEdge *cross = side == 0 ? e1 : e2;
        KtPolygon *in = l;
        for (;;) {
          KtPolygon *n = t.across(cross, in);
          if (!n || t.visited(n) || !t.triangle(n)) break;
          KtEdge *e_a = t.after(cross, n), *e_b = t.after(e_a, n);
          KtEdge *next = t.holds(e_a, pivot) ? e_a : e_b;
          KtVert *far = t.other_end(next, pivot);
          if (!t.qualifies(far, n)) break;
          side == 0 ? g.append(far) : g.insert_second(far);
          if (g.failed) break;
          t.mark(n);
          in = n;
          cross = next;
        }
      }
    }
    return kept(g, false);
  }

  // The grown strip's record, or null (its references and record given back, the
  // error word set) when it ran short.
  KtTriStrip *kept(Growth &g, bool oriented) {
    if (g.failed) {
      error |= kNoMemory;
      g.discard();
      return nullptr;
    }
    if (oriented) {
      orient(g);
      if (g.dropped) t.unmark(g.dropped);
    } else {
      g.strip->first = g.first_ref();
    }
    // The references now belong to the record.
    KtTriStrip *strip = g.strip;
    g.strip = nullptr;
    g.last = g.penult = nullptr;
    g.count = 0;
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
      return fan(candidates[0], l, e1, e2);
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
      return strip_swap(candidates[0], l, e1, e2);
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
      if (!strip_no_swap(candidates[i], l, pairs[i][0], pairs[i][1])) {
        // Out of memory ends the walk; without the first two there is nothing to keep.
        if (i < 2) {
          for (int k = 0; k < i; ++k) candidates[k].discard();
          return nullptr;
        }
        continue;
      }
      if (best < 0) {
        best = i;
      } else if (candidates[i].size() >= candidates[best].size()) {
        candidates[best].discard();
        best = i;
      } else {
        candidates[i].discard();
      }
    }
    Growth &g = candidates[best];
    g.each_taken([&](KtPolygon *q) { t.mark(q); });
    if (g.dropped) t.unmark(g.dropped);
    return kept(g, false);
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
  b.nodes = v->strip_nodes;
  if (first && !b.swaps && !b.make_lists()) {
    b.free_lists();
    return kNoMemory;
  }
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
  b.free_lists();
  return b.recycled.destroy(prim) | b.error | uncovered;
}
