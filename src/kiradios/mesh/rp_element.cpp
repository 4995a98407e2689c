// Elements and their edges: edge records and their lookup, the longest-edge rule,
// element geometry, the inverse face counts of mid-point mode, and the steps the
// meshing hooks and the refinement are built from: a side split at its mid-point,
// a bridge across an element, the swap of a diagonal, making an element from given
// vertices and edges, and carrying polygon properties over.

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <unordered_map>
#include <vector>

#include "kigeops.h"
#include "rp_mesh.h"

namespace rp {
namespace {

constexpr KtStatus kFailed = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002
// Compared with the length of the cross product, which is twice the area, so an element of area
// 5e-16 or less counts as degenerate.
constexpr double kDegenerate = 1e-15;
constexpr KtNat32 kDiagLonelyVertex = 885;

// The offsets describe one mesh at a time, the one last given to ks_ra_prim_get_offset, so that
// call has to come before any function here touches a polygon or vertex of another mesh. A
// negative offset means the mesh lacks the property.
const Layout &L() { return ks_ra_model().layout; }

KtVertexReference *first_ref(KtPolygon *poly) { return word<KtVertexReference *>(poly, L().p_vrefs); }
void set_first_ref(KtPolygon *poly, KtVertexReference *r) { set_word(poly, L().p_vrefs, r); }

bool joins(const Edge *e, const KtVert *a, const KtVert *b) {
  return (e->start == a && e->end == b) || (e->start == b && e->end == a);
}

KtFloat *ifc(KtVert *v) { return field<KtFloat>(v, L().v_ifc); }
// The vertex stores 1/n for its n elements, not n itself, so a change goes through ifc_add or
// ifc_remove and not through plain arithmetic. Without the property both calls do nothing.
void ifc_up(KtVert *v) {
  if (L().v_ifc >= 0) *ifc(v) = ifc_add(*ifc(v));
}
void ifc_down(KtVert *v) {
  if (L().v_ifc >= 0) *ifc(v) = ifc_remove(*ifc(v));
}


// The other element of an edge that names `from`, now named `to`.
void rename(Edge *e, KtPolygon *from, KtPolygon *to) {
  // At most one side changes: left is tested first, and an edge that does not name `from` stays as
  // it is.
  if (e->left == from)
    e->left = to;
  else if (e->right == from)
    e->right = to;
}

// Without an area property the value is dropped, and area_of then answers 0 for the element.
void set_area(KtPolygon *poly, KtFloat a) {
  if (L().p_area >= 0) set_word(poly, L().p_area, a);
}
KtFloat area_of(KtPolygon *poly) { return L().p_area >= 0 ? word<KtFloat>(poly, L().p_area) : 0.0f; }

}  // namespace

// Takes the first three references of the ring and does not test that it closes there. An element
// without references gives three nulls, which callers such as rp_poly_geometry test for.
void poly_vertices(KtPolygon *poly, KtVert *out[3]) {
  KtVertexReference *r = first_ref(poly);
  for (int k = 0; k < 3; ++k) {
    out[k] = r ? static_cast<KtVert *>(r->datum) : nullptr;
    r = r ? r->next : nullptr;
  }
}

// Needs a complete element, as all three corners are read without a null test. The sum is formed
// in double and rounded to float once, at the end.
void rp_poly_centre(KtPolygon *poly) {
  if (L().p_centre < 0) return;
  KtVert *v[3];
  poly_vertices(poly, v);
  KtFloat *c = field<KtFloat>(poly, L().p_centre);
  for (int k = 0; k < 3; ++k)
    c[k] = static_cast<KtFloat>((static_cast<double>(vert_point(v[0])[k]) + vert_point(v[1])[k] + vert_point(v[2])[k]) *
                                0.3333333333);
}

/* ---- edges ------------------------------------------------------------------------------------------------- */

// The edges of an entity by their (unordered) endpoints, each list in creation order.
// A lookup answers what a walk of the ring from the most recent edge, then from the
// oldest on, meets first.
struct EdgeIndex {
  // The two ends are held in address order, so a side looked up as s to t or as t to s meets the
  // same list.
  struct Key {
    const KtVert *a, *b;
    bool operator==(const Key &o) const { return a == o.a && b == o.b; }
  };
  struct Hash {
    size_t operator()(const Key &k) const {
      const auto x = reinterpret_cast<uintptr_t>(k.a), y = reinterpret_cast<uintptr_t>(k.b);
      return std::hash<uintptr_t>()(x * 0x9E3779B97F4A7C15ull ^ (y + (x << 6) + (x >> 2)));
    }
  };
  std::unordered_map<Key, std::vector<Edge *>, Hash> by_ends;
  // Numbers edges in the order they are made. An edge keeps its number when its ends move, which
  // lets add put it back at its proper age.
  KtNat32 next_serial = 0;

  static Key key(const KtVert *s, const KtVert *t) { return s < t ? Key{s, t} : Key{t, s}; }
  // Inserts by serial and not at the back, because ks_rp_edge_move brings in edges older than
  // those already listed: serial 5 added to a list of 3 and 9 lands between them.
  void add(Edge *edge) {
    auto &list = by_ends[key(edge->start, edge->end)];
    list.insert(std::upper_bound(list.begin(), list.end(), edge,
                                 [](const Edge *x, const Edge *y) { return x->serial < y->serial; }),
                edge);
  }
  // Finds the list through the edge's present ends, so it has to run before those ends are
  // overwritten. A list that becomes empty is dropped from the map.
  void remove(Edge *edge) {
    auto it = by_ends.find(key(edge->start, edge->end));
    if (it == by_ends.end()) return;
    auto &list = it->second;
    list.erase(std::remove(list.begin(), list.end(), edge), list.end());
    if (list.empty()) by_ends.erase(it);
  }
};

namespace {
// The index is made on first use and belongs to the entity; ks_rp_destroy_edge deletes it. The
// answer is null when memory runs out.
EdgeIndex *index_of(Entity *e) {
  if (!e->edge_index) e->edge_index = new (std::nothrow) EdgeIndex;
  return e->edge_index;
}

// What the triangulator's hooks answer (a null pointer, a status it may pass over)
// cannot say that memory ran out: the module's flag does, for the meshing to answer.
template <typename T> T ran_out(T failed) {
  ks_ra_globals().out_of_memory = true;
  return failed;
}
}  // namespace

// With search set, an edge already joining the two ends is returned and match tells its direction:
// 1 when it begins at start, 3 when it runs the other way. A new edge gives 0. Without search a
// new record is made even if the ends are already joined.
Edge *ks_rp_create_edge(Entity *e, KtVert *start, KtVert *end, KtNat32 *match, bool search) {
  EdgeIndex *index = index_of(e);
  if (!index) return ran_out<Edge *>(nullptr);
  if (search && e->edges) {
    auto it = index->by_ends.find(EdgeIndex::key(start, end));
    // A list can be present yet empty, when add created it and then ran out of memory for its
    // first entry.
    if (it != index->by_ends.end() && !it->second.empty()) {
      // Several edges may join the same ends. With serials 2, 5 and 8 the answer is 8 if that is
      // the entity's most recent edge, otherwise 2, just as a walk of the ring would find them.
      Edge *x = it->second.back() == e->edges ? e->edges : it->second.front();
      if (match) *match = x->start == start ? 1 : 3;
      return x;
    }
  }
  if (match) *match = 0;
  auto *edge = static_cast<Edge *>(KiFreeListAllocate(ks_ra_model().edge_records));
  if (!edge) return ran_out<Edge *>(nullptr);
  *edge = Edge{nullptr, nullptr, start, end, nullptr, index->next_serial++};
  // The index comes before the ring, so that on failure the record can be freed without anything
  // linking to it.
  try {
    index->add(edge);
  } catch (const std::bad_alloc &) {
    KiFreeListDeallocate(ks_ra_model().edge_records, edge);
    return ran_out<Edge *>(nullptr);
  }
  // e->edges points at the newest edge and its next is the oldest. After A, B and C are made,
  // e->edges is C and C->next is A.
  if (e->edges) {
    edge->next = e->edges->next;
    e->edges->next = edge;
  } else {
    edge->next = edge;
  }
  e->edges = edge;
  return edge;
}

// Gives an edge new ends while its record, serial, ring place and left and right elements stay the
// same. Ends must be changed through here, because the index is keyed by them.
KtStatus ks_rp_edge_move(Entity *e, Edge *edge, KtVert *start, KtVert *end) {
  EdgeIndex *index = index_of(e);
  if (!index) return ran_out(kNoMemory);
  index->remove(edge);
  edge->start = start;
  edge->end = end;
  try {
    index->add(edge);
  } catch (const std::bad_alloc &) {
    return ran_out(kNoMemory);
  }
  return 0;
}

KtStatus ks_rp_destroy_edge(Entity *e) {
  if (!e) return kBad;
  KtStatus st = 0;
  if (Edge *first = e->edges) {
    // Starts at the oldest edge and frees the newest last, reading next before each record goes.
    // Statuses are gathered so that one failure does not stop the rest, and the cleared pointers
    // let a second call pass harmlessly over an entity without edges.
    Edge *x = first->next;
    while (true) {
      Edge *next = x->next;
      st |= KiFreeListDeallocate(ks_ra_model().edge_records, x);
      if (x == first) break;
      x = next;
    }
  }
  e->edges = nullptr;
  delete e->edge_index;
  e->edge_index = nullptr;
  return st;
}

double rp_edge_eval_length(const Edge *edge) {
  const KtFloat *a = vert_point(edge->start), *b = vert_point(edge->end);
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    const double d = static_cast<double>(b[k]) - a[k];
    sum += d * d;
  }
  return std::sqrt(sum);
}

// Breaks ties between edges of equal length by the sums of their end points, comparing x, then y,
// then z. Sums (2,0,0) beat (1,5,0) on x alone. Adding the ends makes the result independent of
// the edge's direction, and equal sums answer true.
bool edge_vsum_metric(const Edge *a, const Edge *b) {
  double sa[3], sb[3];
  for (int k = 0; k < 3; ++k) {
    sa[k] = static_cast<double>(vert_point(a->start)[k]) + vert_point(a->end)[k];
    sb[k] = static_cast<double>(vert_point(b->start)[k]) + vert_point(b->end)[k];
  }
  for (int k = 0; k < 3; ++k)
    if (sa[k] != sb[k]) return sa[k] > sb[k];
  return true;
}

// Empty slots are passed over; with all three empty the answer is null and the length -1. On a tie
// in length edge_vsum_metric decides by position, so the choice does not hang on slot order unless
// the sums are equal too, when the earlier slot stays.
Edge *ks_rp_longest_edge(Edge *const slots[3], double *length) {
  Edge *best = slots[0];
  double best_len = best ? rp_edge_eval_length(best) : -1.0;
  for (int i = 1; i < 3; ++i) {
    if (!slots[i]) continue;
    const double len = rp_edge_eval_length(slots[i]);
    if (!best || len > best_len || (len == best_len && !edge_vsum_metric(best, slots[i]))) {
      best = slots[i];
      best_len = len;
    }
  }
  if (length) *length = best_len;
  return best;
}

// Compares the plane normals on both sides. For unit normals the limit lets them differ by about
// 0.1 degree before the edge counts as sharp. An edge with one element, or a mesh without planes,
// is not sharp.
bool ks_rp_sharp_edge(const Edge *edge) {
  if (!edge->left || !edge->right || L().p_plane < 0) return false;
  const KtFloat *a = field<KtFloat>(edge->left, L().p_plane), *b = field<KtFloat>(edge->right, L().p_plane);
  const double dot = static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1] + static_cast<double>(a[2]) * b[2];
  return dot < 0.9999984769132877;
}

/* ---- element geometry and edges --------------------------------------------------------------------------------- */

KtStatus rp_poly_geometry(KtPolygon *poly, bool with_plane) {
  KtVert *v[3];
  poly_vertices(poly, v);
  if (!v[0] || !v[1] || !v[2]) return kFailed;
  const KtFloat *p0 = vert_point(v[0]), *p1 = vert_point(v[1]), *p2 = vert_point(v[2]);
  double a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = static_cast<double>(p1[k]) - p0[k];
    b[k] = static_cast<double>(p2[k]) - p0[k];
  }
  // The length of this cross product is twice the area and its direction follows the vertex order.
  // Corners (0,0,0), (2,0,0), (0,2,0) give (0,0,4): length 4, area 2 and plane (0,0,1,0).
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  // Written as a negated comparison so that a length that is not a number is refused as well.
  if (!(len > kDegenerate)) return kFailed;
  set_area(poly, static_cast<KtFloat>(len * 0.5));
  // Callers that cut or rearrange existing elements pass false and keep the plane already stored.
  if (with_plane && L().p_plane >= 0) {
    KtFloat *pl = field<KtFloat>(poly, L().p_plane);
    const double n[3] = {c[0] / len, c[1] / len, c[2] / len};
    for (int k = 0; k < 3; ++k) pl[k] = static_cast<KtFloat>(n[k]);
    pl[3] = static_cast<KtFloat>(-(n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2]));
  }
  return 0;
}

// Slot 3 and the stored maximum length are derived from slots 0 to 2, so this has to follow any
// change to those three.
void rp_poly_new_edges(KtPolygon *poly) {
  Edge **slots = poly_edges(poly);
  double length = 0.0;
  slots[3] = ks_rp_longest_edge(slots, &length);
  if (L().p_max_len >= 0) set_word(poly, L().p_max_len, static_cast<KtFloat>(length));
}

// Fills the slots in ring order, slot k being the side from vertex k to the next. An edge has the
// element that runs along it from start to end on its left and the one running against it on its
// right.
KtStatus rp_poly_init_edges(Entity *e, KtPolygon *poly) {
  KtVert *v[3];
  poly_vertices(poly, v);
  Edge **slots = poly_edges(poly);
  for (int k = 0; k < 3; ++k) {
    KtVert *start = v[k], *end = v[(k + 1) % 3];
    KtNat32 match = 0;
    Edge *edge = ks_rp_create_edge(e, start, end, &match, true);
    if (!edge) return kNoMemory;
    if (match == 1 && !edge->left) {
      edge->left = poly;
    } else if (match == 3 && !edge->right) {
      edge->right = poly;
    } else if (match != 0) {
      // The side's place is already taken, for instance by two neighbours that run along it in the
      // same direction or by a third element. This element then gets an edge record of its own for
      // the same ends.
      edge = ks_rp_create_edge(e, start, end, nullptr, false);
      if (!edge) return kNoMemory;
      edge->left = poly;
    } else {
      edge->left = poly;
    }
    slots[k] = edge;
  }
  rp_poly_new_edges(poly);
  return 0;
}

// With an entity the edges are looked up or made. With a null entity slots 0 to 2 must already be
// filled, as ks_rp_create_poly does, and only the longest edge and the area are worked out.
KtStatus ks_rp_poly_geometry(KtPolygon *poly, Entity *e) {
  if (!poly) return kBad;
  if (e) {
    const KtStatus st = rp_poly_init_edges(e, poly);
    if (st) return st;
  } else {
    rp_poly_new_edges(poly);
  }
  return rp_poly_geometry(poly, false);
}

// Prepares an element that already has its vertex ring. The totals are raised last, so an element
// refused as degenerate is not counted.
KtStatus ks_rp_poly_tri_props(State &s, Entity *e, KtPolygon *poly, bool midpoint) {
  if (!e || !e->mesh || !poly) return kBad;
  KtStatus st = rp_poly_init_edges(e, poly);
  if (st) return st;
  if (L().p_flags >= 0) set_word<KtNat32>(poly, L().p_flags, 0);
  st = rp_poly_geometry(poly, true);
  if (st) return st;
  if (midpoint) {
    rp_poly_centre(poly);
    KtVert *v[3];
    poly_vertices(poly, v);
    for (KtVert *x : v) ifc_up(x);
  }
  ++s.elements;
  s.total_element_area += area_of(poly);
  return 0;
}

/* ---- splitting a side --------------------------------------------------------------------------------------------- */

KtVert *ks_rp_poly_edge_split(KtPrim *mesh, KtPolygon *poly, KtVertexReference *side, KtPolygon *neighbour,
                              KtVertexReference *neighbour_link) {
  // The geometry operators' own split at the fraction 0.5: the vertex interpolated
  // half and half, after the side's start in the vertex ring, referenced after the
  // side in both rings.
  return KiMeshingEdgeSplit(mesh, poly, side, neighbour, neighbour_link, 0.5);
}

// Runs after the vertex ring has been split, so side, its next and the one after are the start,
// the mid-point and the end. The old record keeps its start and now stops at the mid-point, while
// the fresh one covers the rest in the same direction.
KtStatus ks_rp_edge_split(Entity *e, KtPolygon *a, KtVertexReference *side, KtPolygon *b) {
  auto *s = static_cast<KtVert *>(side->datum);
  auto *m = static_cast<KtVert *>(side->next->datum);
  auto *end = static_cast<KtVert *>(side->next->next->datum);
  Edge **slots = poly_edges(a);
  Edge *edge = slots[3] && joins(slots[3], s, end) ? slots[3] : nullptr;
  for (int k = 0; k < 3 && !edge; ++k)
    if (slots[k] && joins(slots[k], s, end)) edge = slots[k];
  if (!edge) return kBad;
  const bool forwards = edge->start == s;
  Edge *fresh = ks_rp_create_edge(e, m, forwards ? end : s, nullptr, false);
  if (!fresh) return kNoMemory;
  if (const KtStatus st = ks_rp_edge_move(e, edge, edge->start, m)) return st;
  // Both halves run the way the old edge did, so the fresh one has the same elements on the same
  // sides.
  fresh->left = forwards ? a : b;
  fresh->right = forwards ? b : a;
  // Slot 3 stops being the longest edge for the moment and carries the second half to
  // ks_rp_poly_insert_bridge, which reads it there and then restores its usual meaning.
  slots[3] = fresh;
  if (b) poly_edges(b)[3] = fresh;
  return 0;
}

/* ---- bridges -------------------------------------------------------------------------------------------------------- */

KtPolygon *ks_rp_poly_insert_bridge(State &s, Entity *e, KtPolygon *p, KtVertexReference *a, KtVertexReference *b,
                                    bool midpoint) {
  KtPrim *mesh = e->mesh;
  auto *r = static_cast<KtVert *>(a->datum), *q = static_cast<KtVert *>(b->datum);
  KtPolygon *n = KiPolygonCreate(mesh);
  if (!n) return ran_out<KtPolygon *>(nullptr);
  KtVertexReference *to_q = KiVertexReferenceCreate(q);
  KtVertexReference *to_r = to_q ? KiVertexReferenceCreate(r) : nullptr;
  if (!to_r) {
    if (to_q) KiVertexReferenceDestroy(mesh, to_q, 0);
    KiPolygonDestroy(mesh, n);
    return ran_out<KtPolygon *>(nullptr);
  }
  // With s, r, t, q as the ring of p, a at r and b at q, p becomes r, q, s and the new polygon q,
  // r, t.
  KtVertexReference *after_a = a->next, *after_b = b->next;
  // p: a, (q), what followed b ...; the new polygon: b, (r), what followed a ...
  a->next = to_q;
  to_q->next = after_b;
  b->next = to_r;
  to_r->next = after_a;
  set_first_ref(p, a);
  set_first_ref(n, b);
  const Layout &l = L();
  set_word(n, l.p_patch, word<Patch *>(p, l.p_patch));
  if (l.p_plane >= 0) std::memcpy(field<KtFloat>(n, l.p_plane), field<KtFloat>(p, l.p_plane), 4 * sizeof(KtFloat));
  if (l.p_flags >= 0) set_word(n, l.p_flags, word<KtNat32>(p, l.p_flags));
  // Puts the ring of p back and closes each extra reference on itself before it is destroyed, so
  // neither still leads into that ring. The new polygon lets go of its references first for the
  // same reason.
  auto undo = [&]() {
    a->next = after_a;
    b->next = after_b;
    set_first_ref(p, a);
    to_q->next = to_q;
    to_r->next = to_r;
    set_first_ref(n, nullptr);
    KiVertexReferenceDestroy(mesh, to_q, 0);
    KiVertexReferenceDestroy(mesh, to_r, 0);
    KiPolygonDestroy(mesh, n);
    return nullptr;
  };
  if (rp_poly_geometry(p, false) || rp_poly_geometry(n, false)) return undo();
  // A bridge from a mid-point to the opposite corner makes two equal halves. The mean evens out
  // rounding and leaves the sum unchanged.
  const KtFloat mean = (area_of(p) + area_of(n)) * 0.5f;
  set_area(p, mean);
  set_area(n, mean);

  Edge *bridge = ks_rp_create_edge(e, r, q, nullptr, false);
  if (!bridge) return undo();
  bridge->left = p;
  bridge->right = n;
  Edge **ps = poly_edges(p), **ns = poly_edges(n);
  // ks_rp_edge_move left the shortened half ending at the mid-point r, which is how the split side
  // is recognised. From there y is the next side in the ring and z the one before.
  int xi = ps[0] && ps[0]->end == r ? 0 : ps[1] && ps[1]->end == r ? 1 : 2;
  Edge *x = ps[xi], *y = ps[(xi + 1) % 3], *z = ps[(xi + 2) % 3], *h = ps[3];
  // If the second half h has p on its left, the side ran forwards in p: x stays with p and h goes
  // to the new polygon. Otherwise it ran backwards, and the two halves change places.
  if (h && h->left == p) {
    ps[0] = bridge, ps[1] = z, ps[2] = x;
    ns[0] = bridge, ns[1] = h, ns[2] = y;
    h->left = n;
  } else {
    ps[0] = bridge, ps[1] = z, ps[2] = h;
    ns[0] = bridge, ns[1] = x, ns[2] = y;
    if (x) x->right = n;
  }
  if (y) rename(y, p, n);
  rp_poly_new_edges(p);
  rp_poly_new_edges(n);
  if (midpoint) {
    rp_poly_centre(p);
    rp_poly_centre(n);
    // Only the ends of the bridge gain an element; the other two corners still belong to one of
    // the two pieces each.
    ifc_up(r);
    ifc_up(q);
  }
  if (ks_rp_sort_poly_props(e, n, p) != 0) {
    // The edge records stay in the ring; the new polygon's side names go back to p.
    if (y) rename(y, n, p);
    return undo();
  }
  ++s.elements;
  ++e->element_count;
  return n;
}

/* ---- swapping a diagonal ---------------------------------------------------------------------------------------------- */

KtStatus ks_rp_poly_edge_swap(Entity *entity, KtPolygon *p, KtVertexReference *a, KtPolygon *q, KtVertexReference *b,
                              bool midpoint) {
  // Reference a must start the shared side in p and b the same side in q, running the other way,
  // and both rings must be triangles. These tests come before anything is changed.
  if (!p || !q || !a || !b) return kBad;
  KtVertexReference *a1 = a->next, *a2 = a1->next, *b1 = b->next, *b2 = b1->next;
  if (a2->next != a || b2->next != b) return kBad;
  auto *vb = static_cast<KtVert *>(a->datum), *vc = static_cast<KtVert *>(a1->datum);
  auto *vp = static_cast<KtVert *>(a2->datum), *vq = static_cast<KtVert *>(b2->datum);
  if (b->datum != vc || b1->datum != vb) return kBad;
  Edge **ps = poly_edges(p), **qs = poly_edges(q);
  // The shared edge is expected to run from vb to vc, with p on its left. Slot 2 is taken untested
  // when the first two do not match.
  int ei = 2;
  for (int k = 0; k < 2; ++k)
    if (ps[k] && ps[k]->start == vb && ps[k]->end == vc) {
      ei = k;
      break;
    }
  Edge *e = ps[ei];
  if (!e) return kBad;
  int qi = 0;
  while (qi < 3 && qs[qi] != e) ++qi;
  if (qi == 3) qi = 0;
  Edge *f = ps[(ei + 1) % 3], *g = ps[(ei + 2) % 3], *l = qs[(qi + 1) % 3], *m = qs[(qi + 2) % 3];

  // The six references are reused and none is made: p (vb, vc, vp) and q (vc, vb, vq) become p
  // (vp, vq, vc) and q (vq, vp, vb). Reference a now belongs to q and b to p.
  a->datum = vp;
  b->datum = vq;
  a2->next = b;
  b->next = a1;
  a1->next = a2;
  b2->next = a;
  a->next = b1;
  b1->next = b2;
  set_first_ref(p, a2);
  set_first_ref(q, b2);

  if (const KtStatus st = ks_rp_edge_move(entity, e, vp, vq)) return st;
  e->left = p;
  e->right = q;
  // Slots follow the new rings again. Sides f and l stay with their elements, while m and g change
  // owner and are renamed below.
  ps[0] = e, ps[1] = m, ps[2] = f;
  qs[0] = e, qs[1] = g, qs[2] = l;
  if (m) rename(m, q, p);
  if (g) rename(g, p, q);
  rp_poly_new_edges(p);
  rp_poly_new_edges(q);
  if (const KtStatus st = rp_poly_geometry(p, false)) return st;
  if (const KtStatus st = rp_poly_geometry(q, false)) return st;
  if (midpoint) {
    rp_poly_centre(p);
    rp_poly_centre(q);
    // The new diagonal's ends each gain an element and the old diagonal's ends each lose one.
    ifc_up(vp);
    ifc_up(vq);
    ifc_down(vb);
    ifc_down(vc);
  }
  return 0;
}

/* ---- making elements, carrying properties ---------------------------------------------------------------------------- */

KtPolygon *ks_rp_create_poly(State &s, Entity *e, Patch *patch, KtVert *v0, KtVert *v1, KtVert *v2, Edge *e0,
                             Edge *e1, Edge *e2) {
  KtPrim *mesh = e->mesh;
  KtPolygon *poly = KiPolygonCreate(mesh);
  if (!poly) {
    ks_ra_globals().out_of_memory = true;
    return nullptr;
  }
  // All the references are made before any is linked, so a failure only has to destroy those that
  // exist.
  KtVertexReference *r[3] = {KiVertexReferenceCreate(v0), KiVertexReferenceCreate(v1), KiVertexReferenceCreate(v2)};
  if (!r[0] || !r[1] || !r[2]) {
    for (KtVertexReference *x : r)
      if (x) KiVertexReferenceDestroy(mesh, x, 0);
    KiPolygonDestroy(mesh, poly);
    ks_ra_globals().out_of_memory = true;
    return nullptr;
  }
  r[0]->next = r[1];
  r[1]->next = r[2];
  r[2]->next = r[0];
  set_first_ref(poly, r[0]);
  Edge **slots = poly_edges(poly);
  Edge *given[3] = {e0, e1, e2};
  KtVert *starts[3] = {v0, v1, v2};
  for (int k = 0; k < 3; ++k) {
    slots[k] = given[k];
    if (!given[k]) continue;
    // An edge that begins at this side's first vertex has the new element on its left, otherwise
    // on its right. A null edge leaves its slot empty.
    if (given[k]->start == starts[k])
      given[k]->left = poly;
    else
      given[k]->right = poly;
  }
  set_word(poly, L().p_patch, patch);
  ks_rp_poly_geometry(poly, nullptr);
  ++s.elements;
  ++e->element_count;
  return poly;
}

// Copies the flags and the properties listed in e->extra from old to fresh. It stops at the first
// failure, leaving those already copied in place.
KtStatus ks_rp_sort_poly_props(Entity *e, KtPolygon *fresh, KtPolygon *old) {
  if (L().p_flags >= 0) set_word(fresh, L().p_flags, word<KtNat32>(old, L().p_flags));
  for (KtNat16 i = 0; i < e->extra_count; ++i) {
    _data v = ki::data_none();
    KtStatus st = KiPolygonGetProperty(e->mesh, old, e->extra[i], &v);
    if (st) return st;
    st = KiPolygonSetProperty(e->mesh, fresh, e->extra[i], &v);
    if (st) return st;
  }
  return 0;
}

// Only the pointers to edges and patch are cleared; the records belong to the entity. The current
// layout must be that of the polygon's mesh.
KtStatus ks_ra_clear_poly(KtPolygon *poly) {
  if (!poly) return 0;
  if (L().p_edges >= 0) {
    Edge **slots = poly_edges(poly);
    slots[0] = slots[1] = slots[2] = slots[3] = nullptr;
  }
  if (L().p_patch >= 0) set_word<Patch *>(poly, L().p_patch, nullptr);
  return 0;
}

// Works in three passes over the same property: zero it, count the elements at each vertex, then
// invert. A vertex shared by four elements goes 0, 4, 0.25, so between passes the value is a count
// and not yet an inverse.
KtStatus ks_rp_init_entity_vert_IFCs(Entity *e) {
  const Layout &l = L();
  if (l.v_ifc < 0 || l.verts < 0) return 0;
  KtVert *first = word<KtVert *>(e->mesh->properties, l.verts);
  for (KtVert *v = first; v;) {
    *ifc(v) = 0.0f;
    v = word<KtVert *>(v, l.v_next);
    if (v == first) break;
  }
  KtPolygon *p0 = word<KtPolygon *>(e->mesh->properties, l.polys);
  for (KtPolygon *p = p0; p;) {
    KtVert *v[3];
    poly_vertices(p, v);
    for (KtVert *x : v)
      if (x) *ifc(x) += 1.0f;
    p = word<KtPolygon *>(p, l.p_next);
    if (p == p0) break;
  }
  for (KtVert *v = first; v;) {
    KtFloat &c = *ifc(v);
    // A vertex in no element keeps 0, which avoids the division and is read by ifc_add as a count
    // of none.
    if (c == 0.0f)
      ki::diagnostic(kWarning, kDiagLonelyVertex, kModule, static_cast<const void *>(v),
                     static_cast<const void *>(e->mesh));
    else
      c = 1.0f / c;
    v = word<KtVert *>(v, l.v_next);
    if (v == first) break;
  }
  return 0;
}

}  // namespace rp
