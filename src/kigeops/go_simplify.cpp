// Mesh simplification: neighbouring polygons in one plane (within the
// simplification angle) merged into one, and border vertices that only continue a
// straight run removed, without changing the mesh's shape.
//
// Merging works on groups: polygons joined across interior edges between coplanar
// neighbours. A group whose outline is one simple loop becomes its first polygon
// with that loop as its ring (edges inside the group, dangling ones included,
// vanish with it); a group whose outline is not one loop (a hole, a pinch) is left
// as it is. The mesh edges are rebuilt after each stage.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "go_internal.h"
#include "ki_geom_entities.h"

namespace {

using namespace go;

constexpr KtNat32 kDiagNotMesh = 1138, kDiagNoPrimitive = 1139, kDiagFailed = 1140, kDiagStructure = 1141,
                  kDiagSomeFailed = 1142, kDiagAllFailed = 1143, kDiagNoList = 1144;
constexpr KtBitfield kEdgeBoundary = KI_EDGE_FLAG_BOUNDARY;
constexpr KtBitfield kEdgeInterior = KI_EDGE_FLAG_SHARED;
// The simplifier adds these to the contents before it starts, and read_mesh refuses a primitive
// that lacks one of them.
constexpr KtNat32 kWorkingProperties[] = {KI_POLY_PROPERTY_FLAGS,   KI_POLY_PROPERTY_EDGES, KI_EDGE_PROPERTY_EDGES,
                                          KI_EDGE_PROPERTY_POLYS,   KI_EDGE_PROPERTY_VREFS, KI_EDGE_PROPERTY_FLAGS,
                                          KI_EDGE_PROPERTY_LENGTH,  KI_EDGE_PROPERTY_NEXT,  KI_PRIM_PROPERTY_NVERTS,
                                          KI_PRIM_PROPERTY_EDGES};



// A snapshot of the primitive: property offsets plus lists of polygons and edges. The lists hold
// plain pointers, so once polygons or edges have been destroyed it must be filled again by
// read_mesh before further use.
struct Mesh {
  KtPrim *prim;
  KtInt32 pnext, vrefs, plane, world, vnext, enext, eflags, epolys, evrefs;
  std::vector<KtPolygon *> polygons;
  struct Edge {
    // The ends are the vertices of the edge's reference and of that reference's successor; either
    // polygon may be null, as on a border.
    KtVert *a, *b;
    KtPolygon *left, *right;
    KtBitfield flags;
  };
  std::vector<Edge> edges;
  // Cosine of the simplification angle. It limits both the tilt between neighbouring planes and
  // the bend in a run of edges.
  float cosine;

  bool same_plane(KtPolygon *p, KtPolygon *q) const {
    if (!p || !q) return false;
    const auto *x = reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(p) + plane);
    const auto *y = reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(q) + plane);
    // Just the directions of the normals are compared, which is enough for polygons that share an
    // edge. The sign is dropped, so (0, 0, 1) and (0, 0, -1) give 1 and match.
    return std::fabs(double(x[0]) * y[0] + double(x[1]) * y[1] + double(x[2]) * y[2]) >= cosine;
  }
  // Not the opposite of sharp: an edge with one polygon, or with the same polygon on both sides,
  // is neither.
  bool coplanar(const Edge &e) const { return e.left && e.right && e.left != e.right && same_plane(e.left, e.right); }
  bool sharp(const Edge &e) const { return e.left && e.right && e.left != e.right && !same_plane(e.left, e.right); }
  const KtFloat *at(KtVert *v) const { return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(v) + world); }
  // Returns the corners in ring order as a separate list, so callers can change it freely; a
  // polygon without a ring gives an empty list.
  std::vector<KtVert *> ring(KtPolygon *p) const {
    std::vector<KtVert *> out;
    auto *r = static_cast<KtVertexReference *>(block_word(p, vrefs));
    for (KtVertexReference *n = r; n;) {
      out.push_back(static_cast<KtVert *>(n->datum));
      n = n->next;
      if (n == r) break;
    }
    return out;
  }
};

// The edges of the polygons as they were: a rebuild starts from none, so no edge
// is left naming a polygon that is gone.
void discard_edges(KtPrim *prim, KtContents *c) {
  const KtInt32 head = KiContentsFindOffset(c, KI_PRIM_PROPERTY_EDGES);
  const KtInt32 next = KiContentsFindOffset(c, KI_EDGE_PROPERTY_NEXT);
  if (head < 0 || next < 0) return;
  void *first = block_word(prim->properties, head);
  // The edges are gathered first, because the links cannot be followed once their owners are being
  // destroyed.
  std::vector<void *> all;
  for (void *e = first; e;) {
    all.push_back(e);
    e = block_word(e, next);
    if (e == first) break;
  }
  // The head is cleared before the edges go, so the primitive does not name a destroyed edge in
  // between.
  set_block_word(prim->properties, head, nullptr);
  for (void *e : all) {
    // Linked to itself, the edge no longer leads to neighbours that may already be destroyed.
    set_block_word(e, next, e);
    KiEdgeDestroy(prim, static_cast<KtEdge *>(e));
  }
  KiPolygonResetProperty(prim, nullptr, KI_POLY_PROPERTY_EDGES);
}

// The edges rebuilt and read with the polygons; false when the structure is missing.
bool read_mesh(KtPrim *prim, Mesh &m) {
  KtContents *c = KiPrimitiveGetContents(prim);
  discard_edges(prim, c);
  if (KI_FAILED(KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_EDGES))) return false;
  // Asked for again after the reset, so that the offsets belong to the contents the primitive has
  // now.
  c = KiPrimitiveGetContents(prim);
  m.prim = prim;
  m.pnext = KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT);
  m.vrefs = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS);
  m.plane = KiContentsFindOffset(c, KI_POLY_PROPERTY_PLANE);
  m.world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD);
  m.vnext = KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT);
  m.enext = KiContentsFindOffset(c, KI_EDGE_PROPERTY_NEXT);
  m.eflags = KiContentsFindOffset(c, KI_EDGE_PROPERTY_FLAGS);
  m.epolys = KiContentsFindOffset(c, KI_EDGE_PROPERTY_POLYS);
  m.evrefs = KiContentsFindOffset(c, KI_EDGE_PROPERTY_VREFS);
  // Every offset is required here, which is why the later stages use them without testing.
  for (KtInt32 o : {m.pnext, m.vrefs, m.plane, m.world, m.vnext, m.enext, m.eflags, m.epolys, m.evrefs})
    if (o < 0) return false;
  for (KtNat32 code : kWorkingProperties)
    if (KiContentsFindOffset(c, code) < 0) return false;
  // The same Mesh is read again after each stage, so the old lists are emptied; cosine is left as
  // the caller set it.
  m.polygons.clear();
  m.edges.clear();
  auto *first = static_cast<KtPolygon *>(first_entity(prim, KI_PRIM_PROPERTY_POLYS));
  for (KtPolygon *p = first; p;) {
    m.polygons.push_back(p);
    p = static_cast<KtPolygon *>(block_word(p, m.pnext));
    if (p == first) break;
  }
  void *efirst = first_entity(prim, KI_PRIM_PROPERTY_EDGES);
  for (void *e = efirst; e;) {
    auto *r = static_cast<KtVertexReference *>(block_word(e, m.evrefs));
    KtBitfield flags;
    std::memcpy(&flags, static_cast<const char *>(e) + m.eflags, sizeof flags);
    // An edge without a reference or a successor has no two ends to record and is left out of the
    // snapshot.
    if (r && r->next)
      m.edges.push_back({static_cast<KtVert *>(r->datum), static_cast<KtVert *>(r->next->datum),
                         static_cast<KtPolygon *>(block_word(e, m.epolys)),
                         static_cast<KtPolygon *>(block_word(e, m.epolys + KtInt32(sizeof(void *)))), flags});
    e = block_word(e, m.enext);
    if (e == efirst) break;
  }
  // A primitive without polygons is reported as unreadable, and the caller then fails.
  return !m.polygons.empty();
}

// Gives a polygon a new ring over the given corners. The new references are all made before the
// polygon is touched, so when one cannot be had the old ring is still in place.
KtStatus set_ring(KtPrim *prim, const Mesh &m, KtPolygon *p, const std::vector<KtVert *> &corners) {
  std::vector<KtVertexReference *> nodes;
  for (KtVert *v : corners) {
    KtVertexReference *n = KiVertexReferenceCreate(v);
    if (!n) {
      // The nodes are not yet joined to each other; linking each to itself lets it be destroyed on
      // its own.
      for (KtVertexReference *x : nodes) x->next = x, KiVertexReferenceDestroy(prim, x, 0);
      return kNoMemory;
    }
    nodes.push_back(n);
  }
  // The remainder closes the ring: with four nodes the last index gives (3 + 1) % 4 = 0, the first
  // node.
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->next = nodes[(i + 1) % nodes.size()];
  auto *old = static_cast<KtVertexReference *>(block_word(p, m.vrefs));
  // The new ring is installed before the old one is destroyed, so the polygon does not name freed
  // references.
  set_block_word(p, m.vrefs, nodes.empty() ? nullptr : nodes[0]);
  return old ? KiVertexReferenceDestroy(prim, old, 0) : 0;
}

// Finds the representative of a set, an entry that is its own parent. Each step shortens the path:
// with 0, 1, 2, 3 chained upwards, a search from 0 links 0 straight to 2, then moves on from 2 to
// 3.
size_t find(std::vector<size_t> &up, size_t i) {
  while (up[i] != i) i = up[i] = up[up[i]];
  return i;
}

// The group's outline as one loop from the first polygon's corners, or empty when
// it is not one simple loop.
std::vector<KtVert *> outline(const Mesh &m, const std::vector<KtPolygon *> &group) {
  // Counts each directed side. Squares A, B, C, D and B, E, F, C share a side as B-C in one and
  // C-B in the other; the remaining six sides give the loop A, B, E, F, C, D.
  std::map<std::pair<KtVert *, KtVert *>, int> half;
  for (KtPolygon *p : group) {
    const std::vector<KtVert *> r = m.ring(p);
    for (size_t i = 0; i < r.size(); ++i) ++half[{r[i], r[(i + 1) % r.size()]}];
  }
  std::unordered_map<KtVert *, KtVert *> after;
  size_t count = 0;
  for (const auto &[e, n] : half) {
    if (half.count({e.second, e.first})) continue;  // inside the group
    // A side used twice in the same direction means the windings disagree, and a vertex with two
    // outgoing sides is a pinch; neither can become a single ring.
    if (n != 1 || after.count(e.first)) return {};
    after[e.first] = e.second;
    ++count;
  }
  // Covers a group without any outline, such as a closed one in which each side has its opposite.
  if (count < 3) return {};
  KtVert *start = nullptr;
  // Starting from a corner of the first polygon keeps its ring beginning as near as possible to
  // where it did.
  for (KtVert *v : m.ring(group[0]))
    if (after.count(v)) {
      start = v;
      break;
    }
  if (!start) return {};
  std::vector<KtVert *> loop;
  // The length limit ends the walk even if it never comes back to its start.
  for (KtVert *v = start; loop.size() <= count;) {
    loop.push_back(v);
    auto it = after.find(v);
    if (it == after.end()) return {};
    v = it->second;
    if (v == start) break;
  }
  // A shorter loop means sides were left over: a square with a square hole has count 8, but the
  // walk closes after 4.
  return loop.size() == count ? loop : std::vector<KtVert *>{};
}

// Vertices no polygon uses any more leave the vertex ring and are destroyed.
void drop_vertices(KtPrim *prim, const Mesh &m, const std::unordered_set<KtVert *> &gone) {
  // Callers must already have replaced the rings that used these vertices, since the vertices are
  // destroyed at the end.
  if (gone.empty()) return;
  KtContents *c = KiPrimitiveGetContents(prim);
  const KtInt32 verts_at = KiContentsFindOffset(c, KI_PRIM_PROPERTY_VERTS);
  std::vector<KtVert *> kept;
  auto *first = static_cast<KtVert *>(first_entity(prim, KI_PRIM_PROPERTY_VERTS));
  // Records whether the chain closed on itself, so that the kept vertices are linked the same way,
  // as a ring or as an open chain.
  bool ring = false;
  for (KtVert *v = first; v;) {
    if (!gone.count(v)) kept.push_back(v);
    v = static_cast<KtVert *>(block_word(v, m.vnext));
    if (v == first) {
      ring = true;
      break;
    }
  }
  for (size_t i = 0; i < kept.size(); ++i)
    set_block_word(kept[i], m.vnext, i + 1 < kept.size() ? kept[i + 1] : (ring ? kept[0] : nullptr));
  // The head may be among the dropped vertices: without A and C, the ring A, B, C, D becomes B, D
  // and starts at B.
  if (verts_at >= 0) set_block_word(prim->properties, verts_at, kept.empty() ? nullptr : kept[0]);
  // Destroyed last, when neither the head nor a kept vertex leads to them.
  for (KtVert *v : gone) KiVertexDestroy(prim, v);
}

// Reads the rings as they are at the time of the call, so calls before and after a change can be
// compared.
std::unordered_set<KtVert *> used_vertices(const Mesh &m) {
  std::unordered_set<KtVert *> used;
  for (KtPolygon *p : m.polygons)
    for (KtVert *v : m.ring(p)) used.insert(v);
  return used;
}

// Groups coplanar neighbours with a union-find over polygon indices, gives the first polygon of
// each usable group the outline as its ring, and destroys the others. When anything was merged, m
// is read anew before the loose vertices are looked for.
KtStatus merge_coplanar(KtPrim *prim, Mesh &m) {
  std::unordered_map<KtPolygon *, size_t> index;
  for (size_t i = 0; i < m.polygons.size(); ++i) index[m.polygons[i]] = i;
  std::vector<size_t> up(m.polygons.size());
  std::iota(up.begin(), up.end(), size_t{0});
  // Planes are compared edge by edge, not against one plane for the group: with a limit of 1
  // degree, three polygons each tilted 0.8 degrees from the last all join.
  for (const Mesh::Edge &e : m.edges)
    if ((e.flags & kEdgeInterior) && m.coplanar(e) && index.count(e.left) && index.count(e.right))
      up[find(up, index[e.left])] = find(up, index[e.right]);
  std::map<size_t, std::vector<KtPolygon *>> groups;
  // Polygons are added in ring order, so group[0], the one that survives, is the earliest of its
  // group.
  for (size_t i = 0; i < m.polygons.size(); ++i) groups[find(up, i)].push_back(m.polygons[i]);
  // Must be taken before set_ring changes any ring, or the vertices that lose their last use could
  // not be found.
  const std::unordered_set<KtVert *> before = used_vertices(m);
  std::vector<KtPolygon *> gone;
  KtStatus st = 0;
  for (auto &[root, group] : groups) {
    if (group.size() < 2) continue;
    const std::vector<KtVert *> loop = outline(m, group);
    if (loop.empty()) continue;
    st |= set_ring(prim, m, group[0], loop);
    if (KI_FAILED(st)) return st;
    gone.insert(gone.end(), group.begin() + 1, group.end());
  }
  // No group was merged, so no polygon or edge has changed and the snapshot still holds.
  if (gone.empty()) return st;
  // The polygons leave the primitive's ring first and are destroyed afterwards.
  ks_go_unlink_polygons(prim, gone);
  for (KtPolygon *p : gone) st |= KiPolygonDestroy(prim, p);
  // The old lists still name destroyed polygons, so they must be refilled before used_vertices
  // walks them.
  if (!read_mesh(prim, m)) return st | KI_STATUS_FAIL;
  const std::unordered_set<KtVert *> after = used_vertices(m);
  // Vertices that no polygon used even before the merge are not in this set and stay in the
  // primitive.
  std::unordered_set<KtVert *> loose;
  for (KtVert *v : before)
    if (!after.count(v)) loose.insert(v);
  drop_vertices(prim, m, loose);
  return st;
}

// Removes vertices that only continue a straight run of edges that are not between
// coplanar polygons, as long as every polygon using them has them between the same
// two neighbours.
KtStatus remove_straight_runs(KtPrim *prim, Mesh &m) {
  // The ends are ordered by address, so A-B and B-A find the same entry. The values point into
  // m.edges, which must not change while this map is in use.
  std::map<std::pair<KtVert *, KtVert *>, const Mesh::Edge *> by_ends;
  for (const Mesh::Edge &e : m.edges) by_ends[{std::min(e.a, e.b), std::max(e.a, e.b)}] = &e;
  auto edge = [&](KtVert *a, KtVert *b) {
    auto it = by_ends.find({std::min(a, b), std::max(a, b)});
    return it == by_ends.end() ? nullptr : it->second;
  };
  // Neighbours are gathered over all polygons, so a vertex where a third edge arrives has more
  // than two and is kept.
  std::unordered_map<KtVert *, std::unordered_set<KtVert *>> neighbours;
  std::unordered_map<KtVert *, std::vector<KtPolygon *>> users;
  for (KtPolygon *p : m.polygons) {
    const std::vector<KtVert *> r = m.ring(p);
    for (size_t i = 0; i < r.size(); ++i) {
      neighbours[r[i]].insert(r[(i + 1) % r.size()]);
      neighbours[r[i]].insert(r[(i + r.size() - 1) % r.size()]);
      users[r[i]].push_back(p);
    }
  }
  std::unordered_set<KtVert *> removed;
  // Removals are worked out on these copies; the primitive is not touched until all of them are
  // known.
  std::unordered_map<KtPolygon *, std::vector<KtVert *>> rings;
  for (KtPolygon *p : m.polygons) rings[p] = m.ring(p);
  for (KtPolygon *p : m.polygons) {
    std::vector<KtVert *> &r = rings[p];
    // A polygon keeps at least three corners. After a removal i stays put, because the next corner
    // has moved into its place.
    for (size_t i = 0; r.size() > 3 && i < r.size();) {
      KtVert *u = r[(i + r.size() - 1) % r.size()], *v = r[i], *w = r[(i + 1) % r.size()];
      const Mesh::Edge *e = edge(u, v), *n = edge(v, w);
      bool straight = e && n && !m.coplanar(*e) && !m.coplanar(*n) && neighbours[v].size() == 2;
      if (straight) {
        const KtFloat *a = m.at(u), *b = m.at(v), *c = m.at(w);
        const double d0[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double d1[3] = {double(c[0]) - b[0], double(c[1]) - b[1], double(c[2]) - b[2]};
        const double l0 = std::sqrt(d0[0] * d0[0] + d0[1] * d0[1] + d0[2] * d0[2]);
        const double l1 = std::sqrt(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]);
        // For points at 0, 1 and 3 on one axis the steps are 1 and 2, and 2 / (1 * 2) = 1, which
        // is straight. The length tests come first, so coincident points do not cause a division
        // by zero.
        straight = l0 > 0 && l1 > 0 && std::fabs((d0[0] * d1[0] + d0[1] * d1[1] + d0[2] * d1[2]) / (l0 * l1)) > m.cosine;
      }
      // Every polygon using the vertex is checked before any is changed; a triangle among them
      // would be left with two corners.
      for (KtPolygon *q : straight ? users[v] : std::vector<KtPolygon *>{})
        if (rings[q].size() <= 3) straight = false;
      if (!straight) {
        ++i;
        continue;
      }
      // The vertex goes from all its polygons together, so both sides of a shared edge keep the
      // same corners.
      for (KtPolygon *q : users[v]) {
        std::vector<KtVert *> &rq = rings[q];
        rq.erase(std::remove(rq.begin(), rq.end(), v), rq.end());
      }
      // With v gone, u and w are adjacent, and the neighbour sets are kept in step with the rings
      // for the vertices tested later.
      neighbours[u].erase(v), neighbours[u].insert(w);
      neighbours[w].erase(v), neighbours[w].insert(u);
      removed.insert(v);
    }
  }
  if (removed.empty()) return 0;
  KtStatus st = 0;
  // Polygons that lost no corner keep their existing references. This comes before drop_vertices,
  // so that no ring still names a removed vertex.
  for (KtPolygon *p : m.polygons)
    if (rings[p].size() != m.ring(p).size()) st |= set_ring(prim, m, p, rings[p]);
  drop_vertices(prim, m, removed);
  return st;
}

bool all_triangles(const Mesh &m) {
  for (KtPolygon *p : m.polygons)
    if (m.ring(p).size() != 3) return false;
  return true;
}

// True when some edge lies on the border or between polygons in different planes; without one, the
// caller returns the mesh unmerged.
bool has_border(const Mesh &m) {
  for (const Mesh::Edge &e : m.edges)
    if ((e.flags & kEdgeBoundary) || m.sharp(e)) return true;
  return false;
}

// Gives the specific error, naming the primitive if there is one, followed by the general warning
// that simplification failed.
void report(bool diagnostics, KtNat32 number, KtPrim *prim) {
  if (!diagnostics) return;
  if (prim) ki::diagnostic(KI_STATUS_ERROR, number, kModule, static_cast<const void *>(prim));
  else ki::diagnostic(KI_STATUS_ERROR, number, kModule);
  ki::diagnostic(KI_STATUS_WARNING, kDiagFailed, kModule);
}

// Returns the simplified primitive, which is the input itself unless copy is set, or null on
// failure. The diagnostics switch lets the list version stay quiet for each primitive and report
// once at the end.
KtPrim *go_prim_simplify_mesh(KtPrim *input, bool copy, bool diagnostics) {
  if (!input) {
    if (diagnostics) ki::diagnostic(KI_STATUS_ERROR, kDiagNoPrimitive, kModule);
    return nullptr;
  }
  if ((KiPrimitiveGetFlags(input) & KI_PRIM_TYPE_MASK) != KI_PRIM_TYPE_MESH) {
    report(diagnostics, kDiagNotMesh, input);
    return nullptr;
  }
  KtPrim *prim = copy ? KiPrimitiveCopy(input, nullptr) : input;
  if (!prim) {
    if (diagnostics) ki::diagnostic(KI_STATUS_WARNING, kDiagFailed, kModule);
    return nullptr;
  }
  // Names the input, since the copy is about to be destroyed; without a copy the primitive is the
  // caller's and is not destroyed.
  auto fail = [&]() -> KtPrim * {
    report(diagnostics, kDiagStructure, input);
    if (copy) KiPrimitiveDestroy(prim);
    return nullptr;
  };
  KtContents *with = KiContentsUnion(KiPrimitiveGetContents(prim), KtNat32(std::size(kWorkingProperties)),
                                     kWorkingProperties);
  if (!with || KI_FAILED(KiPrimitiveSetContents(prim, with))) return fail();
  Mesh m;
  // The angle setting is a single value that orders no other data, so a relaxed load is enough.
  // Without the module's variables the limit is 1, meaning no tilt.
  m.cosine = ks_go_vars() ? ks_go_vars()->simplify_cosine.load(std::memory_order_relaxed) : 1.0f;
  if (!read_mesh(prim, m)) return fail();
  const KtPrimFlag flags = KiPrimitiveGetFlags(prim);
  if (!has_border(m)) return prim;  // nothing to start from: as it is
  // Merging must come first: where two squares meet on a border, the shared corner has three
  // neighbours until the side between them is gone, and remove_straight_runs would keep it.
  if (KI_FAILED(merge_coplanar(prim, m)) || !read_mesh(prim, m)) return fail();
  if (KI_FAILED(remove_straight_runs(prim, m)) || !read_mesh(prim, m)) return fail();
  // Polygons and vertices may have been destroyed, so the stored counts are reset.
  KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_NPOLYS);
  KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_NVERTS);
  KtPrimFlag now = flags;
  // Merging can turn triangles into larger polygons, so the flag is withdrawn if one is found; it
  // is not added where it was missing.
  if ((flags & KI_PRIM_FLAG_TRIANGULATED) && !all_triangles(m)) now &= ~KI_PRIM_FLAG_TRIANGULATED;
  if (KI_FAILED(KiPrimitiveSetFlags(prim, now))) return fail();
  return prim;
}

}  // namespace

KI_API KtPrim *KiPrimitiveSimplifyMesh(KtPrim *prim, KtBoolean copy) {
  // Null is what the caller gets when memory runs out in the containers used by the stages.
  return go::no_memory_guard<KtPrim *>(nullptr, [&] { return go_prim_simplify_mesh(prim, copy != 0, true); });
}

KI_API _pref *KiPrimitiveReferenceSimplifyMesh(_pref *list, KtBoolean copy) {
  if (!list) {
    ki::diagnostic(KI_STATUS_ERROR, kDiagNoList, kModule);
    return nullptr;
  }
  _pref *out = nullptr;
  KtNat32 failed = 0, done = 0;
  for (_pref *n = list->next; n; n = n->next) {  // held by its last node
    // A primitive that fails is counted and left out of the result, so the returned list can be
    // shorter than the input, or null if none succeeded.
    if (KtPrim *p = go_prim_simplify_mesh(static_cast<KtPrim *>(n->datum), copy != 0, false)) {
      out = KiPrimitiveReferenceAppend(out, KiPrimitiveReferenceCreate(p));
      ++done;
    } else {
      ++failed;
    }
    if (n == list) break;
  }
  // One warning covers the list: with the number of failures if some succeeded, without it if none
  // did.
  if (failed && done) ki::diagnostic(KI_STATUS_WARNING, kDiagSomeFailed, kModule, failed);
  else if (failed) ki::diagnostic(KI_STATUS_WARNING, kDiagAllFailed, kModule);
  return out;
}

/* ---- collecting polygon meshes ------------------------------------------------------------------ */

namespace {

// Groups nest at most this deep: a group that holds itself, directly or not, would be
// descended without end.
constexpr int kGroupDepth = 64;

// Appends polygons and meshes to the list, descending into groups in member order; other types are
// passed over as success.
KtStatus build_pref(KtPrim *prim, _pref **list, int depth) {
  const KtNat32 type = prim->flags & KI_PRIM_TYPE_MASK;
  if (type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_MESH) {
    _pref *node = KiPrimitiveReferenceCreate(prim);
    // Nodes appended before the failure remain in the caller's list.
    if (!node) return 0x40000002u;
    *list = KiPrimitiveReferenceAppend(*list, node);
    return 0;
  }
  // The primitive first passed in has depth 0, so groups at depths 0 to 63 are opened and one at
  // depth 64 is skipped without an error.
  if (type != KI_PRIM_TYPE_GROUP || depth >= kGroupDepth) return 0;
  auto *members = static_cast<_pref *>(go::first_entity(prim, KI_PRIM_PROPERTY_PREFS));
  if (!members) return 0;
  _pref *node = members;
  do {
    // The members are held by their last node, so stepping on before reading visits the first
    // member first and ends after the last.
    node = node->next;
    if (auto *member = static_cast<KtPrim *>(node->datum))
      if (const KtStatus s = build_pref(member, list, depth + 1)) return s;
  } while (node != members);
  return 0;
}

}  // namespace

KtStatus go_build_poly_mesh_pref(KtPrim *prim, _pref **list) {
  // Results are appended to what *list already holds, so it must be null or a valid list on entry.
  if (!prim || !list) return kBad;
  return build_pref(prim, list, 0);
}
