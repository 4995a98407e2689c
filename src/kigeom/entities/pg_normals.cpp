// Vertex normals recomputed from the polygons' planes: averaged at every
// vertex, or with vertices split where faces meet at more than the crease angle,
// or split along crease edges of the mesh edges (vertices and edges copied per
// smooth wedge of faces).

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <unordered_map>
#include <vector>

#include "pg_internal.h"

namespace {

inline KtNat32 idx(KtNat32 code) { return KI_PROPERTY_INDEX(code); }

inline void *word_at(const void *block, KtInt32 offset) {
  void *w;
  std::memcpy(&w, static_cast<const char *>(block) + offset, sizeof w);
  return w;
}
inline void set_word_at(void *block, KtInt32 offset, void *w) {
  std::memcpy(static_cast<char *>(block) + offset, &w, sizeof w);
}
inline KtFloat *floats_at(void *block, KtInt32 offset) {
  return reinterpret_cast<KtFloat *>(static_cast<char *>(block) + offset);
}

void normalise_or_up(KtFloat *n) {
  const double len = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
  if (len > 0.001) {
    for (int a = 0; a < 3; ++a) n[a] = static_cast<KtFloat>(n[a] / len);
  } else {
    n[0] = n[1] = 0.0f;
    n[2] = 1.0f;
  }
}

struct Offsets {
  KtInt32 poly_next, poly_plane, poly_vrefs, poly_edges, vert_next, normal, covert;
  explicit Offsets(KtPrim *p) {
    const KtEntityContents *pl = pg_layout(p, pg::kPoly), *vl = pg_layout(p, pg::kVert);
    poly_next = pl->slot[idx(KI_POLY_PROPERTY_NEXT)].offset;
    poly_plane = pl->slot[idx(KI_POLY_PROPERTY_PLANE)].offset;
    poly_vrefs = pl->slot[idx(KI_POLY_PROPERTY_VREFS)].offset;
    poly_edges = pl->slot[idx(KI_POLY_PROPERTY_EDGES)].offset;
    vert_next = vl->slot[idx(KI_VERT_PROPERTY_NEXT)].offset;
    normal = vl->slot[idx(KI_VERT_PROPERTY_NORMAL)].offset;
    covert = vl->slot[idx(KI_VERT_PROPERTY_COVERT)].offset;
  }
  bool can_smooth() const {
    return poly_next >= 0 && poly_plane >= 0 && poly_vrefs >= 0 && vert_next >= 0 && normal >= 0;
  }
};

template <typename F> void each_vertex(KtPrim *p, const Offsets &o, F f) {
  void *head = pg_list_head(p, pg::kVert);
  if (!head) return;
  void *v = head;
  do {
    void *following = o.vert_next >= 0 ? word_at(v, o.vert_next) : nullptr;
    f(v);
    v = following;
  } while (v && v != head);
}

template <typename F> void each_polygon(KtPrim *p, const Offsets &o, F f) {
  void *head = pg_list_head(p, pg::kPoly);
  if (!head) return;
  void *poly = head;
  do {
    void *following = o.poly_next >= 0 ? word_at(poly, o.poly_next) : nullptr;
    f(poly);
    poly = following;
  } while (poly && poly != head);
}

template <typename F> void each_vref(void *poly, const Offsets &o, F f) {
  auto *ring = static_cast<KtGenericReference>(word_at(poly, o.poly_vrefs));
  if (!ring) return;
  KtGenericReference node = ring;
  do {
    KtGenericReference following = node->next;
    f(node);
    node = following;
  } while (node && node != ring);
}

// The first three components of the polygon's plane (stored, or computed).
void face_normal(KtPrim *p, void *poly, KtFloat *n) {
  _data v = ki::data_none();
  ks_pg_get_entity_property(pg_layout(p, pg::kPoly), p, poly, KI_POLY_PROPERTY_PLANE, &v);
  const auto *plane = static_cast<const KtFloat *>(v.value.ptr);
  for (int a = 0; a < 3; ++a) n[a] = plane ? plane[a] : 0.0f;
}

void clear_normals(KtPrim *p, const Offsets &o) {
  each_vertex(p, o, [&](void *v) { std::memset(floats_at(v, o.normal), 0, 3 * sizeof(KtFloat)); });
}

void normalise_all(KtPrim *p, const Offsets &o) {
  each_vertex(p, o, [&](void *v) { normalise_or_up(floats_at(v, o.normal)); });
}

KtStatus average(KtPrim *p, const Offsets &o) {
  if (!o.can_smooth()) return 0;
  clear_normals(p, o);
  each_polygon(p, o, [&](void *poly) {
    KtFloat n[3];
    face_normal(p, poly, n);
    each_vref(poly, o, [&](KtGenericReference r) {
      if (!r->datum) return;
      KtFloat *vn = floats_at(r->datum, o.normal);
      for (int a = 0; a < 3; ++a) vn[a] += n[a];
    });
  });
  normalise_all(p, o);
  return 0;
}

// A vertex inserted into the ring right after its head.
void insert_after_head(KtPrim *p, const Offsets &o, void *v) {
  void *head = pg_list_head(p, pg::kVert);
  if (!head) {
    pg_set_list_head(p, pg::kVert, v);
    set_word_at(v, o.vert_next, v);
    return;
  }
  set_word_at(v, o.vert_next, word_at(head, o.vert_next));
  set_word_at(head, o.vert_next, v);
}

KtStatus split_by_angle(KtPrim *p, const Offsets &o, double threshold) {
  if (!o.can_smooth()) return 0;
  clear_normals(p, o);
  each_polygon(p, o, [&](void *poly) {
    KtFloat n[3];
    face_normal(p, poly, n);
    each_vref(poly, o, [&](KtGenericReference r) {
      void *v = r->datum;
      if (!v) return;
      KtFloat *vn = floats_at(v, o.normal);
      if (vn[0] == 0.0f && vn[1] == 0.0f && vn[2] == 0.0f) {
        std::memcpy(vn, n, sizeof n);
        return;
      }
      KtFloat unit[3] = {vn[0], vn[1], vn[2]};
      normalise_or_up(unit);
      const double d = double(unit[0]) * n[0] + double(unit[1]) * n[1] + double(unit[2]) * n[2];
      if (threshold > d) {
        // The face leaves the vertex's smoothing group: it gets a vertex of its own.
        if (void *copy = KiVertexCopy(p, static_cast<KtVert *>(v))) {
          std::memcpy(floats_at(copy, o.normal), n, sizeof n);
          r->datum = copy;
          insert_after_head(p, o, copy);
          return;
        }
      }
      for (int a = 0; a < 3; ++a) vn[a] += n[a];
    });
  });
  normalise_all(p, o);
  return 0;
}

KtStatus from_one_polygon(KtPrim *p, const Offsets &o, void *poly) {
  if (o.vert_next < 0 || o.normal < 0) return KI_STATUS_FAIL;
  if (!poly) return 0;
  KtFloat n[3];
  face_normal(p, poly, n);
  each_vertex(p, o, [&](void *v) { std::memcpy(floats_at(v, o.normal), n, sizeof n); });
  return 0;
}

KtStatus split_along_edges(KtPrim *p, double threshold);

KtStatus recount(KtPrim *p) {
  return KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_NVERTS) | KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_NEDGES) |
         KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_NPOLYS);
}

}  // namespace

KtStatus ks_pg_reset_vertex_normals(KtPrim *p) {
  const KtPrimFlag type = pg_type(p);
  if (type == KI_PRIM_TYPE_POLYGON) return from_one_polygon(p, Offsets(p), pg_list_head(p, pg::kPoly));
  if (type != KI_PRIM_TYPE_MESH) return KI_STATUS_FAIL;
  _data v = ki::data_none();
  KtStatus s = KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_POLYS, &v);
  void *first = v.value.ptr ? *static_cast<void **>(v.value.ptr) : nullptr;
  if (s || !first) return s;
  s = KiPolygonGetProperty(p, static_cast<KtPolygon *>(first), KI_POLY_PROPERTY_NEXT, &v);
  void *second = v.value.ptr ? *static_cast<void **>(v.value.ptr) : nullptr;
  if (s || !second) return s;
  if (second == first) return from_one_polygon(p, Offsets(p), first);
  const PgControls &c = g_pg->control;
  const KtBitfield mode = c.normal_reset.load(std::memory_order_relaxed);
  const double threshold = std::cos(c.crease_angle.load(std::memory_order_relaxed) * M_PI / 180.0);
  if (mode & KI_NORMAL_RESET_SPLIT_EDGES) {
    // Its tables come from the C++ allocator, filled before anything changes: a
    // failure there is the no-memory status and leaves the mesh as it was.
    try {
      s = split_along_edges(p, threshold);
    } catch (const std::bad_alloc &) {
      return KI_STATUS_NO_MEMORY;
    }
  }
  else if (mode & KI_NORMAL_RESET_SPLIT_ANGLE) s = split_by_angle(p, Offsets(p), threshold);
  else s = average(p, Offsets(p));
  return s | recount(p);
}

namespace {

/* ---- splitting along crease edges ------------------------------------------------------------------------------
 * Every corner of every polygon (a polygon's reference to a vertex) is tied to the
 * corner of the neighbouring polygon at the same vertex across each shared edge
 * that is no crease; the corners of one vertex that end up tied together form a
 * wedge of smooth faces. The first wedge of a vertex keeps it, every other wedge
 * gets a copy of its own (the same co-vertex). A crease edge whose two sides now
 * name different vertices at an end is split into two border edges, one per side. */

constexpr KtNat32 kNone = 0xFFFFFFFFu;

struct Corner {
  void *poly;
  KtGenericReference node;
  void *out;        // the polygon's edge from this corner to the next
  void *in;         // the polygon's edge from the previous corner to this one
  KtNat32 face;     // index of the polygon
  KtNat32 parent;   // union-find
};

struct EdgeSides {
  KtNat32 out[2] = {kNone, kNone};
  KtNat32 in[2] = {kNone, kNone};
};

struct EdgeOffsets {
  KtInt32 next, flags, vrefs, polys, links;
  explicit EdgeOffsets(KtPrim *p) {
    const KtEntityContents *el = pg_layout(p, pg::kEdge);
    next = el->slot[idx(KI_EDGE_PROPERTY_NEXT)].offset;
    flags = el->slot[idx(KI_EDGE_PROPERTY_FLAGS)].offset;
    vrefs = el->slot[idx(KI_EDGE_PROPERTY_VREFS)].offset;
    polys = el->slot[idx(KI_EDGE_PROPERTY_POLYS)].offset;
    links = el->slot[idx(KI_EDGE_PROPERTY_EDGES)].offset;
  }
  bool complete() const { return next >= 0 && flags >= 0 && vrefs >= 0 && polys >= 0 && links >= 0; }
  void **polys_of(void *e) const { return reinterpret_cast<void **>(static_cast<char *>(e) + polys); }
  void **links_of(void *e) const { return reinterpret_cast<void **>(static_cast<char *>(e) + links); }
};

KtNat32 find(std::vector<Corner> &c, KtNat32 i) {
  while (c[i].parent != i) {
    c[i].parent = c[c[i].parent].parent;
    i = c[i].parent;
  }
  return i;
}

void unite(std::vector<Corner> &c, KtNat32 a, KtNat32 b) {
  a = find(c, a);
  b = find(c, b);
  if (a != b) c[a > b ? a : b].parent = a > b ? b : a;  // the earlier corner leads
}

// Gives the primitive mesh edges with their polygon links (the contents grow by
// what they lack, the edges are built when there are none).
KtStatus ensure_edges(KtPrim *p) {
  const KtNat32 codes[] = {KI_POLY_PROPERTY_FLAGS, KI_POLY_PROPERTY_EDGES, KI_EDGE_PROPERTY_EDGES,
                           KI_EDGE_PROPERTY_POLYS, KI_EDGE_PROPERTY_VREFS, KI_EDGE_PROPERTY_FLAGS,
                           KI_EDGE_PROPERTY_NEXT,  KI_PRIM_PROPERTY_EDGES, KI_VERT_PROPERTY_NEXT};
  KtContents *c = KiContentsUnion(p->contents, sizeof codes / sizeof codes[0], codes);
  if (!c) return KI_STATUS_NO_MEMORY;
  if (c != p->contents) {
    const KtStatus s = KiPrimitiveSetContents(p, c);
    if (KI_FAILED(s)) return s;
  }
  const KtStatus s = KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_EDGES);
  return KI_FAILED(s) ? s : 0;
}

KtStatus split_along_edges(KtPrim *p, double threshold) {
  if (Offsets(p).normal < 0 || Offsets(p).poly_next < 0) return average(p, Offsets(p));
  KtStatus s = ensure_edges(p);
  if (s) return s;
  const Offsets o(p);
  const EdgeOffsets eo(p);
  if (!eo.complete() || o.poly_edges < 0) return average(p, o);

  // The corners, polygon by polygon, each with the polygon's edges on either side.
  std::vector<Corner> corners;
  std::vector<std::array<KtFloat, 3>> faces;
  std::unordered_map<void *, EdgeSides> sides;
  bool consistent = true;
  each_polygon(p, o, [&](void *poly) {
    if (!consistent) return;
    const auto face = static_cast<KtNat32>(faces.size());
    std::array<KtFloat, 3> n;
    face_normal(p, poly, n.data());
    faces.push_back(n);
    auto *ring = static_cast<KtGenericReference>(word_at(poly, o.poly_vrefs));
    void *e = word_at(poly, o.poly_edges);
    if (!ring) return;
    const auto first = static_cast<KtNat32>(corners.size());
    KtGenericReference node = ring;
    do {
      void **pair = e ? eo.polys_of(e) : nullptr;
      const int side = !pair ? -1 : (pair[0] == poly ? 0 : (pair[1] == poly ? 1 : -1));
      if (side < 0) {
        consistent = false;  // the edges do not follow the ring
        return;
      }
      corners.push_back({poly, node, e, nullptr, face, static_cast<KtNat32>(corners.size())});
      sides[e].out[side] = static_cast<KtNat32>(corners.size() - 1);
      e = eo.links_of(e)[side];
      node = node->next;
    } while (node && node != ring);
    const auto count = static_cast<KtNat32>(corners.size()) - first;
    for (KtNat32 j = 0; j < count; ++j) {
      Corner &c = corners[first + j];
      c.in = corners[first + (j + count - 1) % count].out;
      void **pair = eo.polys_of(c.in);
      sides[c.in].in[pair[0] == poly ? 0 : 1] = first + j;
    }
  });
  if (!consistent) return average(p, o);

  auto crease = [&](const EdgeSides &es) {
    const KtFloat *a = faces[corners[es.out[0]].face].data(), *b = faces[corners[es.out[1]].face].data();
    return threshold >= double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
  };
  auto two_sided = [&](void *e, const EdgeSides &es) {
    void **pair = eo.polys_of(e);
    return pair[0] && pair[1] && pair[0] != pair[1] && es.out[0] != kNone && es.in[0] != kNone &&
           es.out[1] != kNone && es.in[1] != kNone;
  };
  // Corners of one vertex tied across the smooth edges. At the edge's first end the
  // side-0 polygon's outgoing corner meets the side-1 polygon's incoming one; at the
  // second end the other two.
  // The edges in ring order (the table's order is no order).
  std::vector<void *> ring_edges;
  if (void *head = pg_list_head(p, pg::kEdge)) {
    void *e = head;
    do {
      ring_edges.push_back(e);
      e = word_at(e, eo.next);
    } while (e && e != head);
  }
  for (void *e : ring_edges) {
    auto found = sides.find(e);
    if (found == sides.end()) continue;
    const EdgeSides &es = found->second;
    if (!two_sided(e, es) || crease(es)) continue;
    if (corners[es.out[0]].node->datum == corners[es.in[1]].node->datum) unite(corners, es.out[0], es.in[1]);
    if (corners[es.in[0]].node->datum == corners[es.out[1]].node->datum) unite(corners, es.in[0], es.out[1]);
  }

  // Everything the changes below need is allocated before the first change.
  std::vector<void *> made;
  made.reserve(ring_edges.size());
  // A vertex per wedge.
  std::vector<KtNat32> order(corners.size());
  for (KtNat32 i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](KtNat32 a, KtNat32 b) {
    const auto va = reinterpret_cast<uintptr_t>(corners[a].node->datum), vb = reinterpret_cast<uintptr_t>(corners[b].node->datum);
    return va != vb ? va < vb : a < b;
  });
  std::vector<void *> wedge(corners.size(), nullptr);
  for (size_t at = 0; at < order.size() && !s;) {
    void *v = corners[order[at]].node->datum;
    bool kept = false;
    for (; at < order.size() && corners[order[at]].node->datum == v; ++at) {
      Corner &c = corners[order[at]];
      if (!v) continue;
      const KtNat32 root = find(corners, order[at]);
      if (!wedge[root]) {
        if (!kept) {
          wedge[root] = v;
          kept = true;
        } else if (void *copy = KiVertexCopy(p, static_cast<KtVert *>(v))) {
          insert_after_head(p, o, copy);
          wedge[root] = copy;
        } else {
          s = KI_STATUS_NO_MEMORY;
          break;
        }
      }
      c.node->datum = wedge[root];
    }
  }

  // Crease edges whose sides part at an end become one border edge per side.
  if (!s) {
    for (void *e : ring_edges) {
      auto found = sides.find(e);
      if (found == sides.end()) continue;
      const EdgeSides &es = found->second;
      if (!two_sided(e, es) || !crease(es)) continue;
      const bool parts = corners[es.out[0]].node->datum != corners[es.in[1]].node->datum ||
                         corners[es.in[0]].node->datum != corners[es.out[1]].node->datum;
      if (!parts) continue;
      void *split = KiEdgeCopy(p, static_cast<KtEdge *>(e));
      if (!split) {
        s = KI_STATUS_NO_MEMORY;
        break;
      }
      Corner &q_out = corners[es.out[1]];  // the side-1 polygon's corner where the edge leaves it
      void *q = q_out.poly;
      void **ep = eo.polys_of(e), **sp = eo.polys_of(split), **el = eo.links_of(e), **sl = eo.links_of(split);
      // The copy takes side 1 over as its own side 0, pointing into that polygon's ring.
      set_word_at(split, eo.vrefs, q_out.node);
      sp[0] = q;
      sp[1] = nullptr;
      ep[1] = nullptr;
      void *after = el[1];
      sl[0] = after == e ? split : after;
      sl[1] = split;
      el[1] = e;
      if (void *before = q_out.in; before && before != e) {
        void **bp = eo.polys_of(before), **bl = eo.links_of(before);
        bl[bp[0] == q ? 0 : 1] = split;
      }
      if (word_at(q, o.poly_edges) == e) set_word_at(q, o.poly_edges, split);
      q_out.out = split;
      corners[es.in[1]].in = split;
      for (void *x : {e, split}) {
        KtBitfield f;
        std::memcpy(&f, static_cast<char *>(x) + eo.flags, sizeof f);
        f = (f & ~KI_EDGE_FLAG_SHARED) | KI_EDGE_FLAG_BOUNDARY;
        std::memcpy(static_cast<char *>(x) + eo.flags, &f, sizeof f);
      }
      made.push_back(split);
    }
  }
  // The new edges join the ring after its head.
  if (void *head = pg_list_head(p, pg::kEdge)) {
    for (void *e : made) {
      set_word_at(e, eo.next, word_at(head, eo.next));
      set_word_at(head, eo.next, e);
    }
  }
  if (s) return s;
  return average(p, o);
}

}  // namespace
