// Facet merging: the facets of many faces become one polygonal primitive. Faces
// whose face edges the topology joined (merge companions, with the per-edge data
// kept for edge sharing) are stitched along each joined edge, span by span between
// the edge's points: both sides' boundary vertices there are ordered by their place
// along the edge (from their (u, v) distances to the span's ends), vertices at one
// place are united through the vertex "covert" link, a union-find parent, and a
// vertex of one side that the other lacks is inserted into the other side's
// boundary edge that holds its place, so the merged mesh has no cracks or
// T-junctions along shared edges.
//
// The result is built from copies of the faces' vertices and polygons and never
// writes a face's facets, so an allocation failure at any point leaves every face
// as it was and the merge answers null. Without retain the faces lose their facets
// only once the result is whole. The walk lists every vertex to insert before the
// first polygon is built; each polygon then takes its edges' vertices one at a time
// in the walk's order, a triangle splitting the piece that holds the edge, also at
// a face corner where two stitched edges meet, an n-sided polygon growing its ring.
// The pieces, and with retain the polygons standing for n-sided ones that grew,
// wait in split and replacement records until the result is assembled.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fa_facet.h"
#include "fa_internal.h"
#include "fa_memory.h"
#include "ki_geom_entities.h"
#include "kifacet.h"
#include "kisurf.h"
#include "sf_topo.h"

namespace {

// Free-list ids of the merge nodes, of stitching's parameter nodes, of the pending
// pieces of a split polygon and of the records of a polygon standing for another.
constexpr KtNat32 kNodeStore = 0xD0063, kParameterStore = 0xD0061, kSplitStore = 0xD0065, kReplacementStore = 0xD0064;
constexpr KtPrimFlag kClearedFacetBits = 0x3600;
constexpr KtNat32 kPolyAnySides = 0x200;
constexpr KtNat32 kSurfNSided = 0x100, kSurfNSidedForced = 0x2000, kSurfShapeBits = 0x7000;
constexpr KtNat32 kResetPolyCodes[] = {KI_POLY_PROPERTY_PREV, KI_POLY_PROPERTY_PRIM, KI_POLY_PROPERTY_VREFSCLIP,
                                       KI_POLY_PROPERTY_NVERTS, KI_POLY_PROPERTY_PLANE};
constexpr KtNat32 kResetPrimCodes[] = {KI_PRIM_PROPERTY_NPOLYS, KI_PRIM_PROPERTY_NEDGES, KI_PRIM_PROPERTY_NVERTS};
// A ring longer than this is taken as broken rather than walked for ever.
constexpr size_t kRingLimit = size_t{1} << 30;

template <typename T> T get(const void *block, KtInt32 offset) {
  T value{};
  if (block && offset >= 0) std::memcpy(&value, static_cast<const char *>(block) + offset, sizeof value);
  return value;
}
template <typename T> void put(void *block, KtInt32 offset, T value) {
  if (block && offset >= 0) std::memcpy(static_cast<char *>(block) + offset, &value, sizeof value);
}

bool is_surface(KtPrim *p) { return p && (KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_SURFACE; }

template <typename T> T prim_value(KtPrim *p, KtNat32 code) {
  _data d = ki::data_none();
  if (KiPrimitiveGetProperty(p, code, &d) != 0 || !d.value.ptr) return T{};
  return *static_cast<T *>(d.value.ptr);
}

// Offsets of the links the merge follows, in the contents every merged face shares.
struct Layout {
  KtInt32 poly_next = -1, poly_vrefs = -1, poly_flags = -1, vert_next = -1, vert_world = -1, vert_covert = -1;
  explicit Layout(KtContents *c) {
    poly_next = KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT);
    poly_vrefs = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS);
    poly_flags = KiContentsFindOffset(c, KI_POLY_PROPERTY_FLAGS);
    vert_next = KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT);
    vert_world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD);
    vert_covert = KiContentsFindOffset(c, KI_VERT_PROPERTY_COVERT);
  }
  bool mergeable() const { return poly_vrefs >= 0 && vert_next >= 0 && vert_world >= 0 && vert_covert >= 0; }
};

struct Point {
  double x[3];
};

struct Face {
  KtPrim *surface = nullptr, *facets = nullptr;
  bool n_sided = false;
  // The statuses of reading the surface's "flags" and "face_loop": a face whose
  // reads failed is collected but not stitched from its own edges.
  KtStatus flags_read = 0, loop_read = 0;
  bool flipped = false;  // the surface's "reversed" flag: its polygons wind the other way
  std::vector<KtVert *> verts;        // the facets' vertex ring
  std::vector<KtPolygon *> polys;     // the facets' polygon ring
  std::vector<std::vector<KtVert *>> rings;  // each polygon's vertices, in ring order
};

// An edge between two vertices of one face, kept once whichever way it runs.
struct EdgeKey {
  KtVert *a, *b;
  bool operator==(const EdgeKey &o) const { return a == o.a && b == o.b; }
};
struct EdgeHash {
  size_t operator()(const EdgeKey &k) const {
    return std::hash<const void *>()(k.a) * 31u ^ std::hash<const void *>()(k.b);
  }
};
EdgeKey edge_key(KtVert *a, KtVert *b) { return a < b ? EdgeKey{a, b} : EdgeKey{b, a}; }

// A boundary edge of a face: the polygon that holds it and its place in that ring.
struct BoundaryEdge {
  size_t poly;
  size_t index;  // the edge from rings[poly][index] to the next vertex
};

// A vertex of the other side to be inserted into a boundary edge at fraction t of
// it: a record of stitching's parameter store (0xD0061). Each boundary edge keeps
// its own in order of increasing t, so the vertices go into the edge in that order.
struct ParameterNode {
  KtVert *vertex;  // the matched vertex of the other side (its copy in the result is used)
  ParameterNode *next;
  KtDouble t;
};

// A piece of a split polygon still waiting for the split of another of its edges,
// and a polygon standing for a source polygon the faces keep: the records of the
// merge's split (0xD0065) and replacement (0xD0064) stores.
struct SplitRecord {
  KtPolygon *source, *copy;
  SplitRecord *next;
  KtVert *edge[2], *replaced;
  bool live;
};
struct ReplacementRecord {
  KtPolygon *source, *copy;
  ReplacementRecord *next;
  bool live;
};

struct Merge;
struct Piece;
struct NSidedTarget;
// The polygon builders: splitting a piece of a triangle, and inserting into a polygon
// that may have any number of vertices (see their definitions).
using CopyBuilder = KtVert *(*)(Merge &, std::vector<Piece> &, KtVert *, KtVert *, KtVert *, double, KtVert *);
using NSidedBuilder = KtVert *(*)(Merge &, NSidedTarget &, KtVert *, KtVert *, KtVert *, double, KtVert *, bool);

struct Side {
  const Face *face = nullptr;
  std::vector<BoundaryEdge> edges;
  std::vector<KtVert *> verts;  // the vertices of its boundary, once each
  std::vector<Point> at;
  std::vector<Point> ends;  // the two ends of each boundary edge
  std::vector<ParameterNode *> inserts;  // for each boundary edge, what goes into it
  // For each boundary edge: the end its insertions came from first along the walk,
  // and whether each one goes after the one inserted before it in the polygon's ring.
  std::vector<KtVert *> walk_from;
  std::vector<char> after;
  std::vector<NSidedBuilder> n_poly;  // the n-sided builder chosen when the edge was stitched
  std::unordered_map<EdgeKey, size_t, EdgeHash> edge_at;  // a boundary edge by its two vertices
};

// The faces taking part are the merge's nodes, records of the merge's node store
// (0xD0063); they, the parameter nodes and the split and replacement records are
// given back when the merge ends, whether or not it finished.
struct Merge {
  Merge(KtContents *c, const decltype(FaContext::merge) &stores)
      : at(c), nodes(stores.nodes), parameters(stores.parameters), splits(stores.splits),
        replacements(stores.replacements) {}
  ~Merge() { release_records(); 
    for (Side &s : sides)
      for (ParameterNode *first : s.inserts)
        for (ParameterNode *n = first; n;) {
          ParameterNode *next = n->next;
          KiFreeListDeallocate(parameters, n);
          n = next;
        }
    for (Face *f : faces) {
      f->~Face();
      KiFreeListDeallocate(nodes, f);
    }
  }
  void release_records() {
    for (SplitRecord *r = split_records; r;) {
      SplitRecord *next = r->next;
      KiFreeListDeallocate(splits, r);
      r = next;
    }
    for (ReplacementRecord *r = replacement_records; r;) {
      ReplacementRecord *next = r->next;
      KiFreeListDeallocate(replacements, r);
      r = next;
    }
    split_records = nullptr;
    replacement_records = nullptr;
  }
  Merge(const Merge &) = delete;
  Merge &operator=(const Merge &) = delete;
  Layout at;
  KtFreeList nodes, parameters, splits, replacements;
  // The pieces of split polygons and, with retain, the polygons standing for
  // n-sided polygons that gained vertices: they join the result's ring at assembly.
  SplitRecord *split_records = nullptr;
  ReplacementRecord *replacement_records = nullptr;
  bool retain = false;
  std::vector<Face *> faces;
  std::vector<Side> sides;  // a face's boundary, found once however many neighbours it has
  std::vector<bool> known;
  std::unordered_map<KtVert *, KtVert *> copy_of;
  std::vector<KtVert *> result_verts;
  std::vector<KtPolygon *> result_polys;
  KtPrim *result = nullptr;
  bool out_of_memory = false;
  // A failed read of a neighbour's "flags" while stitching: the merge ends with it.
  KtStatus status = 0;
  // The builders, chosen by the retain flag: the splitting one once per merge, the
  // n-sided ones for the first and the second face of each stitched edge.
  CopyBuilder make_poly = nullptr;
  NSidedBuilder make_n_poly1 = nullptr, make_n_poly2 = nullptr;
};

// Vertices and polygons bound for the result, in the order they were made.
void add_verts_to_fmlist(Merge &m, KtVert *v) { m.result_verts.push_back(v); }
void add_polys_to_fmlist(Merge &m, KtPolygon *p) { m.result_polys.push_back(p); }

Point position(const Layout &at, KtVert *v) {
  Point p{};
  KtFloat f[3] = {0, 0, 0};
  if (v && at.vert_world >= 0) std::memcpy(f, reinterpret_cast<const char *>(v) + at.vert_world, sizeof f);
  for (int i = 0; i < 3; ++i) p.x[i] = f[i];
  return p;
}

double norm(const Point &p) { return std::sqrt(p.x[0] * p.x[0] + p.x[1] * p.x[1] + p.x[2] * p.x[2]); }

// Positions coincide when every coordinate differs by less than 1e-6 (|p| + 1 + |q|).
bool coincide(const Point &p, const Point &q) {
  const double tolerance = 1e-6 * (norm(p) + 1 + norm(q));
  for (int i = 0; i < 3; ++i)
    if (std::fabs(p.x[i] - q.x[i]) >= tolerance) return false;
  return true;
}

/* ---- reading the faces ------------------------------------------------------------------------------ */

template <typename Next> bool walk_ring(void *first, Next next, std::vector<void *> &out) {
  for (void *e = first; e;) {
    out.push_back(e);
    if (out.size() > kRingLimit) return false;
    e = next(e);
    if (e == first) break;
  }
  return true;
}

bool read_face(const Layout &at, Face &f) {
  std::vector<void *> items;
  auto *first_vert = prim_value<KtVert *>(f.facets, KI_PRIM_PROPERTY_VERTS);
  if (!walk_ring(first_vert, [&](void *v) { return get<void *>(v, at.vert_next); }, items)) return false;
  for (void *v : items) f.verts.push_back(static_cast<KtVert *>(v));
  items.clear();
  auto *first_poly = prim_value<KtPolygon *>(f.facets, KI_PRIM_PROPERTY_POLYS);
  // Without polygon "next" the facets hold a single polygon.
  auto next_poly = [&](void *p) { return at.poly_next >= 0 ? get<void *>(p, at.poly_next) : nullptr; };
  if (!walk_ring(first_poly, next_poly, items)) return false;
  for (void *p : items) {
    auto *poly = static_cast<KtPolygon *>(p);
    f.polys.push_back(poly);
    std::vector<KtVert *> ring;
    auto *handle = get<KtVertexReference *>(poly, at.poly_vrefs);
    for (KtVertexReference *n = handle ? KiVertexReferenceGetNext(handle) : nullptr; n; n = KiVertexReferenceGetNext(n)) {
      ring.push_back(KiVertexReferenceGetVert(n));
      if (n == handle || ring.size() > kRingLimit) break;
    }
    f.rings.push_back(std::move(ring));
  }
  return true;
}

bool is_n_sided(KtNat32 flags) {
  return (flags & kSurfNSided) && ((flags & kSurfNSidedForced) || !(flags & kSurfShapeBits));
}

// A surface property read with its status: the value, or zero when the read failed.
template <typename T> T surface_value(KtPrim *surface, KtNat32 code, KtStatus &status) {
  _data d = ki::data_none();
  status = KiPrimitiveGetProperty(surface, code, &d);
  return status == 0 && d.value.ptr ? *static_cast<T *>(d.value.ptr) : T{};
}

// The faces of the ring that take part: surfaces with facets of the first one's
// contents. False when a node cannot be had.
bool collect_faces(Merge &m, _pref *ring, KtContents *contents) {
  for (_pref *r = ring; r;) {
    KtPrim *s = KiPrimitiveReferenceGetPrim(r);
    KtPrim *facets = is_surface(s) ? prim_value<KtPrim *>(s, KI_FACET_PROPERTY_FACETS)
                                                                  : nullptr;
    if (facets && KiPrimitiveGetContents(facets) == contents) {
      void *record = KiFreeListAllocate(m.nodes);
      if (!record) return false;
      Face *f = new (record) Face;
      f->surface = s;
      f->facets = facets;
      f->n_sided = is_n_sided(surface_value<KtNat32>(s, KI_SURF_PROPERTY_FLAGS, f->flags_read));
      surface_value<void *>(s, KI_SURF_PROPERTY_FACE_LOOP, f->loop_read);
      f->flipped = KiPrimitiveGetSurfaceFlags(s, KI_SURF_FLAG_REVERSED) != 0;
      if (read_face(m.at, *f)) {
        m.faces.push_back(f);
      } else {
        f->~Face();
        KiFreeListDeallocate(m.nodes, f);
      }
    }
    r = KiPrimitiveReferenceGetNext(r);
    if (r == ring) break;
  }
  return true;
}

/* ---- copies ----------------------------------------------------------------------------------------- */

KtVert *representative(const Layout &at, KtVert *v) {
  KtVert *root = v;
  for (size_t n = 0; n < kRingLimit; ++n) {
    KtVert *up = get<KtVert *>(root, at.vert_covert);
    if (!up || up == root) break;
    root = up;
  }
  return root;
}

// Unites the groups of two result vertices: the first group's root joins the second's.
void unite(const Layout &at, KtVert *a, KtVert *b) {
  KtVert *ra = representative(at, a), *rb = representative(at, b);
  if (ra != rb) put(ra, at.vert_covert, rb);
}

// Prepares a face: its vertices copied into the result, each its own representative,
// with the ties the faceter made within the face carried over. False without memory.
bool begin_facets(Merge &m, const Face &f) {
  for (KtVert *v : f.verts) {
    KtVert *c = KiVertexCopy(m.result, v);
    if (!c) return false;
    put(c, m.at.vert_covert, c);
    m.copy_of[v] = c;
    add_verts_to_fmlist(m, c);
  }
  // Vertices the faceter already tied together within the face stay together.
  for (KtVert *v : f.verts) {
    KtVert *up = get<KtVert *>(v, m.at.vert_covert);
    auto it = up && up != v ? m.copy_of.find(up) : m.copy_of.end();
    if (it != m.copy_of.end()) unite(m.at, m.copy_of[v], it->second);
  }
  return true;
}

KtVert *copy(Merge &m, KtVert *v) {
  auto it = m.copy_of.find(v);
  return it == m.copy_of.end() ? nullptr : it->second;
}

/* ---- stitching -------------------------------------------------------------------------------------- */

template <typename Visit> void each_face_edge(KtSfFace *face, Visit visit) {
  if (!face) return;
  size_t n = 0;
  for (KtSfFaceLoop *loop = face->first; loop && n < kRingLimit;) {
    for (KtSfFaceEdge *fe = loop->first; fe && ++n < kRingLimit;) {
      visit(fe);
      fe = fe->next;
      if (fe == loop->first) break;
    }
    loop = loop->next;
    if (loop == face->first) break;
  }
}

KtSfFace *face_of(KtPrim *surface) { return reinterpret_cast<KtSfFace *>(prim_value<KtPrimFace *>(surface, KI_SURF_PROPERTY_FACE_LOOP)); }

// The face edge's segment list while it takes its points from a shared edge (its slot
// holds the run of its loop segments otherwise).
KsFESegList *shared_list(KtSfFaceEdge *fe) {
  if (!fe || !fe->work || !fe->link) return nullptr;
  const bool shared = std::atomic_ref<KtNat32>(fe->link->flags).load() & fa::kEdgeShared;
  return shared ? static_cast<KsFESegList *>(fe->work) : nullptr;
}
uintptr_t stamp_of(const KsFESegList *l) { return l ? reinterpret_cast<uintptr_t>(l->stamp) : 0; }
void set_stamp(KsFESegList *l, KtNat32 stamp) {
  if (l) l->stamp = reinterpret_cast<void *>(static_cast<uintptr_t>(stamp));
}

// Two taking-part faces and, when the topology joined them, the face edges it
// joined them by (one of the first face, its companion of the second): only those
// are stitched. Pairs given by the caller have none and are stitched over their
// whole boundaries.
struct Neighbours {
  size_t i, j;
  std::vector<std::pair<KtSfFaceEdge *, KtSfFaceEdge *>> joined;
};

// The taking-part face of a surface: its place among the merge's faces, or their
// count when it takes no part.
size_t get_prim_from_fmlist(const std::unordered_map<KtPrim *, size_t> &index, KtPrim *surface) {
  auto it = index.find(surface);
  return it == index.end() ? index.size() : it->second;
}

// Pairs of taking-part faces joined by a face edge and its merge companion, both
// with the edge data that faceting keeps for edge sharing. A shared edge whose
// segment lists carry this merge's stamp has been stitched already; both lists take
// the stamp when it is.
std::vector<Neighbours> neighbours(Merge &m, KtPrim *const *pairs, size_t npairs, KtNat32 stamp) {
  std::unordered_map<KtPrim *, size_t> index;
  for (size_t i = 0; i < m.faces.size(); ++i) index[m.faces[i]->surface] = i;
  std::vector<Neighbours> out;
  auto add = [&](size_t i, size_t j) -> Neighbours & {
    // A face may be its own neighbour: a closed surface joined along its seam.
    const size_t a = std::min(i, j), b = std::max(i, j);
    for (Neighbours &n : out)
      if (n.i == a && n.j == b) return n;
    return out.emplace_back(Neighbours{a, b, {}});
  };
  if (pairs) {
    for (size_t k = 0; k < npairs; ++k) {
      auto a = index.find(pairs[2 * k]), b = index.find(pairs[2 * k + 1]);
      if (a != index.end() && b != index.end() && a->second != b->second) add(a->second, b->second);
    }
    return out;
  }
  for (size_t i = 0; i < m.faces.size() && m.status == 0; ++i) {
    if (m.faces[i]->flags_read || m.faces[i]->loop_read) continue;
    each_face_edge(face_of(m.faces[i]->surface), [&](KtSfFaceEdge *fe) {
      if (m.status) return;
      KsFESegList *here = shared_list(fe);
      KtSfFaceEdge *other = here && stamp_of(here) < stamp ? KsFaceEdgeGetMergeCompanion(fe) : nullptr;
      KsFESegList *there = shared_list(other);
      if (!there || stamp_of(there) >= stamp) return;
      const size_t j = get_prim_from_fmlist(index, KsEntityGetPrimitive(&other->h));
      if (j == m.faces.size()) return;
      if ((m.status = m.faces[j]->flags_read) != 0) return;
      Neighbours &n = add(i, j);
      if (n.i == i) n.joined.emplace_back(fe, other);
      else n.joined.emplace_back(other, fe);
      set_stamp(here, stamp);
      set_stamp(there, stamp);
    });
  }
  return out;
}

// The edges that only one polygon of the face uses.
std::vector<BoundaryEdge> boundary_of(const Face &f) {
  std::unordered_map<EdgeKey, int, EdgeHash> uses;
  for (const auto &ring : f.rings)
    for (size_t k = 0; k < ring.size(); ++k) ++uses[edge_key(ring[k], ring[(k + 1) % ring.size()])];
  std::vector<BoundaryEdge> out;
  for (size_t p = 0; p < f.rings.size(); ++p)
    for (size_t k = 0; k < f.rings[p].size(); ++k) {
      const auto &ring = f.rings[p];
      if (ring[k] != ring[(k + 1) % ring.size()] && uses[edge_key(ring[k], ring[(k + 1) % ring.size()])] == 1)
        out.push_back({p, k});
    }
  return out;
}

bool within_box(const Point &a, const Point &b, const Point &q, double reach) {
  for (int i = 0; i < 3; ++i)
    if (q.x[i] < std::min(a.x[i], b.x[i]) - reach || q.x[i] > std::max(a.x[i], b.x[i]) + reach) return false;
  return true;
}

Side side_of(const Merge &m, const Face &f) {
  Side s{&f, boundary_of(f), {}, {}, {}, {}, {}, {}, {}, {}};
  s.inserts.assign(s.edges.size(), nullptr);
  s.walk_from.assign(s.edges.size(), nullptr);
  s.after.assign(s.edges.size(), 1);
  s.n_poly.assign(s.edges.size(), m.make_n_poly1);
  std::unordered_set<KtVert *> seen;
  for (const BoundaryEdge &e : s.edges) {
    const auto &ring = f.rings[e.poly];
    KtVert *v = ring[e.index];
    s.edge_at.emplace(edge_key(v, ring[(e.index + 1) % ring.size()]), s.ends.size() / 2);
    s.ends.push_back(position(m.at, v));
    s.ends.push_back(position(m.at, ring[(e.index + 1) % ring.size()]));
    if (seen.insert(v).second) {
      s.verts.push_back(v);
      s.at.push_back(position(m.at, v));
    }
  }
  return s;
}

// Where x lies strictly inside the segment from a to b (within the tolerance), the
// fraction from a; else a negative number.
double fraction_on(const Point &a, const Point &b, const Point &x) {
  double ab[3], ax[3], len2 = 0, dot = 0;
  for (int i = 0; i < 3; ++i) {
    ab[i] = b.x[i] - a.x[i];
    ax[i] = x.x[i] - a.x[i];
    len2 += ab[i] * ab[i];
    dot += ab[i] * ax[i];
  }
  if (len2 <= 0) return -1;
  const double t = dot / len2;
  if (t <= 0 || t >= 1) return -1;
  Point foot{};
  for (int i = 0; i < 3; ++i) foot.x[i] = a.x[i] + t * ab[i];
  return coincide(foot, x) ? t : -1;
}

// Puts the vertex into the edge's parameter list after those of smaller or equal t.
bool add_insertion(Merge &m, ParameterNode *&first, KtVert *vertex, double t) {
  auto *node = static_cast<ParameterNode *>(KiFreeListAllocate(m.parameters));
  if (!node) return false;
  ParameterNode **at = &first;
  while (*at && (*at)->t <= t) at = &(*at)->next;
  *node = {vertex, *at, t};
  *at = node;
  return true;
}

// Unites what coincides on the two boundaries and lists, for the first side, the
// other side's vertices that lie inside one of its boundary edges. A face joined to
// itself is both sides: a vertex then matches the others at its place, not itself.
// False when a parameter node cannot be had.
bool match_sides(Merge &m, Side &here, const Side &there, bool unite_matches) {
  const bool itself = &here == &there;
  // Sorted by x so that each vertex only meets the few whose x is near its own.
  std::vector<size_t> order(here.verts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return here.at[a].x[0] < here.at[b].x[0]; });
  for (size_t j = 0; j < there.verts.size(); ++j) {
    const Point &q = there.at[j];
    const double reach = 1e-6 * (2 * norm(q) + 2) + 1e-30;
    auto lo = std::lower_bound(order.begin(), order.end(), q.x[0] - reach,
                               [&](size_t a, double x) { return here.at[a].x[0] < x; });
    bool matched = false;
    for (auto it = lo; it != order.end() && here.at[*it].x[0] <= q.x[0] + reach; ++it)
      if (!(itself && *it == j) && coincide(here.at[*it], q)) {
        matched = true;
        if (unite_matches) unite(m.at, copy(m, here.verts[*it]), copy(m, there.verts[j]));
      }
    if (matched) continue;
    for (size_t k = 0; k < here.edges.size(); ++k) {
      const Point &a = here.ends[2 * k], &b = here.ends[2 * k + 1];
      if (!within_box(a, b, q, reach)) continue;
      const double t = fraction_on(a, b, q);
      if (t > 0) {
        if (!add_insertion(m, here.inserts[k], there.verts[j], t)) return false;
        break;
      }
    }
  }
  return true;
}

KtVert *make_polygon_n_sided(Merge &m, NSidedTarget &target, KtVert *a, KtVert *b, KtVert *matched, double f,
                             KtVert *last, bool after);
KtVert *make_polygon_n_sided_retain(Merge &m, NSidedTarget &target, KtVert *a, KtVert *b, KtVert *matched, double f,
                                    KtVert *last, bool after);

/* ---- the walk along a joined edge ----------------------------------------------------------------------------- */

// A boundary vertex of one side between two points of the shared edge, with its
// edge parameter t.
struct Listed {
  KtVert *vertex;
  Point at;
  double t;
  bool edge_end;  // the face edge's first or last point
  const KtSurfaceVertex *sv;
  KtPolygon *poly;  // the polygon holding the boundary edge from it to the next one in loop order
};

// The first polygon of the ring from `start` holding at least two of p, q and their
// coverts: among all its vertices when it may have any number of them, among its
// first three otherwise. The start itself when none does, when p or q is missing or
// when polygons are not linked.
KtPolygon *find_correct_poly(const Layout &at, KtPolygon *start, KtVert *p, KtVert *q) {
  if (!start || !p || !q || at.poly_next < 0) return start;
  KtVert *wanted[4] = {p, get<KtVert *>(p, at.vert_covert), q, get<KtVert *>(q, at.vert_covert)};
  size_t n = 0;
  for (KtPolygon *poly = start; poly && n < kRingLimit; ++n) {
    const bool any_sides = get<KtNat32>(poly, at.poly_flags) & kPolyAnySides;
    bool held[4] = {false, false, false, false};
    auto *handle = get<KtVertexReference *>(poly, at.poly_vrefs);
    size_t k = 0;
    for (KtVertexReference *r = handle ? KiVertexReferenceGetNext(handle) : nullptr; r && (any_sides || k < 3);
         r = KiVertexReferenceGetNext(r)) {
      KtVert *v = KiVertexReferenceGetVert(r);
      for (int w = 0; w < 4; ++w)
        if (wanted[w] && v == wanted[w]) held[w] = true;
      if (r == handle || ++k >= kRingLimit) break;
    }
    // A covert equal to its vertex, or p's equal to q, is one vertex, counted once.
    size_t distinct = 0;
    for (int w = 0; w < 4; ++w) {
      bool repeat = false;
      for (int e = 0; e < w; ++e) repeat |= wanted[e] == wanted[w];
      distinct += held[w] && !repeat;
    }
    if (distinct >= 2) return poly;
    poly = get<KtPolygon *>(poly, at.poly_next);
    if (poly == start) break;
  }
  return start;
}

// Each listed vertex, in loop order, takes the polygon holding its boundary edge to
// the next one, found from the polygon its surface vertex names (the facets' first
// when it names none).
void preprocess_fesegs(const Merge &m, const Face &f, std::vector<Listed> &list) {
  KtPolygon *first = f.polys.empty() ? nullptr : f.polys.front();
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    auto *start = static_cast<KtPolygon *>(list[i].sv->polygon);
    list[i].poly = find_correct_poly(m.at, start ? start : first, list[i].vertex, list[i + 1].vertex);
  }
}

KtVert *facet_vertex_of(const KtSegment *s) {
  auto *v = s ? static_cast<const KtSurfaceVertex *>(s->data) : nullptr;
  return v ? static_cast<KtVert *>(v->output) : nullptr;
}

double uv_distance(const KtDouble *a, const KtDouble *b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// The segments from a's to b's in the loop, in that order: the loop is followed from
// both at once, and the one that reaches the other first gives the span, so a span
// costs its own length however long the loop. Empty when neither reaches the other.
std::vector<const KtSegment *> span_segments(const KtSegment *a, const KtSegment *b) {
  const KtSegment *x = a, *y = b;
  for (size_t n = 0; n < kRingLimit && (x || y); ++n) {
    if (x == b || y == a) break;
    x = x ? x->next : nullptr;
    y = y ? y->next : nullptr;
  }
  const bool ahead = x == b;
  if (!ahead && y != a) return {};
  std::vector<const KtSegment *> out;
  for (const KtSegment *s = ahead ? a : b;; s = s->next) {
    out.push_back(s);
    if (s == (ahead ? b : a)) break;
  }
  if (!ahead) std::reverse(out.begin(), out.end());
  return out;
}

// A side's vertices between the points f and g of the shared edge (t0 at f, t1 at
// g), each once, in order of increasing t. A vertex at f's or g's (u, v) takes that
// point's t; one between takes t from its (u, v) distances to them.
std::vector<Listed> listed_vertices(const Merge &m, const Face &face, const KsFESeg *f, const KsFESeg *g,
                                    double t0, double t1, bool reversed) {
  std::vector<Listed> out;
  const double length = uv_distance(f->uv, g->uv);
  for (const KtSegment *s : span_segments(f->segment, g->segment)) {
    KtVert *v = facet_vertex_of(s);
    if (!v || (!out.empty() && out.back().vertex == v)) continue;
    const auto *sv = static_cast<const KtSurfaceVertex *>(s->data);
    double t;
    if (sv->uv[0] == f->uv[0] && sv->uv[1] == f->uv[1]) t = t0;
    else if (sv->uv[0] == g->uv[0] && sv->uv[1] == g->uv[1]) t = t1;
    else if (length <= 0) continue;
    else if (!reversed) t = t0 + uv_distance(sv->uv, f->uv) * (t1 - t0) / length;
    else t = t1 - uv_distance(sv->uv, g->uv) * (t1 - t0) / length;
    out.push_back({v, position(m.at, v), t, (sv->flags & kSvOnSharedEdge) != 0, sv, nullptr});
  }
  preprocess_fesegs(m, face, out);
  std::stable_sort(out.begin(), out.end(), [](const Listed &a, const Listed &b) { return a.t < b.t; });
  return out;
}

bool same_place(const Listed &a, const Listed &b) { return a.t == b.t || coincide(a.at, b.at); }

// The corner vertices of one shared edge in this merge, at its first and its last
// point (by edge parameter): each the second side's vertex there when the edge is
// first stitched. Every vertex at a face edge's end that lies there joins it, so
// that the faces meeting at a corner share one representative. They hold result
// vertices, so they last one merge.
struct Corners {
  double t[2] = {0, 0};
  KtVert *vertex[2] = {nullptr, nullptr};
  KtVert *at(double place) const {
    for (int k = 0; k < 2; ++k)
      if (vertex[k] && t[k] == place) return vertex[k];
    return nullptr;
  }
};

// Puts the vertex of the other side into this side's boundary edge from a to b at
// fraction f of it (from a). A pair that is no boundary edge of the side takes none.
// The walk meets the edge from a: each vertex put into an n-sided polygon goes
// after the one inserted before it when the side's sense against the edge agrees
// with its surface's "reversed" flag, before it otherwise.
// The edge goes by the polygon found for it: one that does not hold it as a
// boundary edge takes nothing.
bool insert_into(Merge &m, Side &side, KtVert *a, KtVert *b, double f, KtVert *vertex, bool reversed,
                 KtPolygon *poly, NSidedBuilder builder) {
  auto it = side.edge_at.find(edge_key(a, b));
  if (it == side.edge_at.end()) return true;
  const BoundaryEdge &e = side.edges[it->second];
  if (side.face->polys[e.poly] != poly) return true;
  const bool along = side.face->rings[e.poly][e.index] == a;
  side.walk_from[it->second] = a;
  side.after[it->second] = reversed == side.face->flipped;
  side.n_poly[it->second] = builder;
  return add_insertion(m, side.inserts[it->second], vertex, along ? f : 1 - f);
}

// One span of the shared edge, between two of its points: both sides' vertices in
// order of t, matching ones united, each of the others inserted into the other
// side's boundary edge that holds its t. False when a parameter node cannot be had.
bool add_polygons(Merge &m, Side *sides[2], std::vector<Listed> lists[2], const Corners &corners,
                 const bool reversed[2]) {
  auto join = [&](const Listed &a, const Listed &b) {
    KtVert *x = copy(m, a.vertex), *y = copy(m, b.vertex);
    for (const Listed *l : {&a, &b})
      if (KtVert *corner = l->edge_end ? corners.at(l->t) : nullptr) unite(m.at, copy(m, l->vertex), corner);
    unite(m.at, x, y);
  };
  std::vector<Listed> &a = lists[0], &b = lists[1];
  if (a.size() < 2 || b.size() < 2) return true;
  size_t i = 0, j = 0;
  while (!same_place(a[i], b[j])) {
    if (a[i].t < b[j].t) ++i;
    else ++j;
    if (i + 1 >= a.size() || j + 1 >= b.size()) return true;
  }
  join(a[i], b[j]);
  while (i + 1 < a.size() && j + 1 < b.size()) {
    const Listed &na = a[i + 1], &nb = b[j + 1];
    if (same_place(na, nb)) {
      join(na, nb);
      ++i, ++j;
    } else if (na.t < nb.t) {
      const double f = (na.t - b[j].t) / (nb.t - b[j].t);
      if (!insert_into(m, *sides[1], b[j].vertex, nb.vertex, f, na.vertex, reversed[1], (reversed[1] ? nb : b[j]).poly,
                       m.make_n_poly2))
        return false;
      ++i;
    } else {
      const double f = (nb.t - a[i].t) / (na.t - a[i].t);
      if (!insert_into(m, *sides[0], a[i].vertex, na.vertex, f, nb.vertex, reversed[0], (reversed[0] ? na : a[i]).poly,
                       m.make_n_poly1))
        return false;
      ++j;
    }
  }
  return true;
}

bool reversed_use(const KtSfFaceEdge *fe) {
  return !(fe->link && (std::atomic_ref<KtNat32>(fe->link->flags).load() & fa::kEdgeSameSense));
}

// Stitches a face edge of the first side and its companion of the second along the
// points of their shared edge, span by span between consecutive points.
bool stitch_edge(Merge &m, Side &first, Side &second, KtSfFaceEdge *fe, KtSfFaceEdge *other,
                 std::unordered_map<KtSfEdge *, Corners> &corners) {
  KsFESegList *here = shared_list(fe), *there = shared_list(other);
  if (!here || !there || here->first == here->last || there->first == there->last) return true;
  // The other side's point at each point of the edge.
  std::unordered_map<const KsESeg *, const KsFESeg *> at;
  for (const KsFESeg *f = there->first; f && at.size() < kRingLimit; f = f->next) {
    at.emplace(f->eseg, f);
    if (f == there->last) break;
  }
  m.make_n_poly1 = m.retain ? make_polygon_n_sided_retain : make_polygon_n_sided;
  m.make_n_poly2 = m.retain ? make_polygon_n_sided_retain : make_polygon_n_sided;
  Corners &c = corners[ks_sf_edge_of(fe)];
  const KsFESeg *ends[2] = {there->first, there->last};
  for (int k = 0; k < 2; ++k)
    if (!c.vertex[k] && ends[k]->eseg) {
      c.t[k] = ends[k]->eseg->t;
      c.vertex[k] = copy(m, facet_vertex_of(ends[k]->segment));
    }
  Side *sides[2] = {&first, &second};
  const bool reversed[2] = {reversed_use(fe), reversed_use(other)};
  for (const KsFESeg *f = here->first; f && f != here->last; f = f->next) {
    const KsFESeg *g = f->next;
    auto f2 = at.find(f->eseg), g2 = at.find(g ? g->eseg : nullptr);
    if (!g || f2 == at.end() || g2 == at.end()) continue;
    if (!f->segment || !g->segment || !f2->second->segment || !g2->second->segment) continue;
    const double t0 = f->eseg->t, t1 = g->eseg->t;
    std::vector<Listed> lists[2] = {listed_vertices(m, *first.face, f, g, t0, t1, reversed[0]),
                                    listed_vertices(m, *second.face, f2->second, g2->second, t0, t1, reversed[1])};
    if (t1 < t0)
      for (auto &l : lists) std::reverse(l.begin(), l.end());
    // Walked against the edge's parameter, each side's insertions come in the other order.
    const bool sense[2] = {reversed[0] != (t1 < t0), reversed[1] != (t1 < t0)};
    if (!add_polygons(m, sides, lists, c, sense)) return false;
  }
  return true;
}

/* ---- building the result's polygons ------------------------------------------------------------------ */

// A vertex of the other side made on this side's edge from a to b at fraction t: a
// copy of the other vertex, so it carries all its properties, with the interpolable
// ones then taken along the edge, and the other vertex's group joined.
KtVert *make_vertex(Merge &m, KtVert *a, KtVert *b, double t, KtVert *matched) {
  KtVert *v = KiVertexCopy(m.result, matched);
  if (!v) return nullptr;
  put(v, m.at.vert_covert, v);
  add_verts_to_fmlist(m, v);
  KtVert *ends[2] = {a, b};
  const KtFloat weights[2] = {static_cast<KtFloat>(1 - t), static_cast<KtFloat>(t)};
  KiVertexInterpolate(m.result, nullptr, 2, ends, weights, v);
  unite(m.at, v, matched);
  return v;
}

KtPolygon *make_polygon(Merge &m, KtPolygon *source, const std::vector<KtVert *> &ring) {
  KtPolygon *p = KiPolygonCopy(m.result, source);
  if (!p) return nullptr;
  add_polys_to_fmlist(m, p);
  auto *old = get<KtVertexReference *>(p, m.at.poly_vrefs);
  // The copy's own ring is used when it has the right length: most polygons gain no vertex.
  size_t length = 0;
  for (KtVertexReference *n = old ? KiVertexReferenceGetNext(old) : nullptr; n && length <= ring.size();
       n = KiVertexReferenceGetNext(n)) {
    ++length;
    if (n == old) break;
  }
  if (old && length == ring.size()) {
    KtVertexReference *n = KiVertexReferenceGetNext(old);
    for (KtVert *v : ring) {
      KiVertexReferenceSetVert(n, v);
      n = KiVertexReferenceGetNext(n);
    }
    return p;
  }
  put<KtVertexReference *>(p, m.at.poly_vrefs, nullptr);
  if (old) KiVertexReferenceDestroy(m.result, old, 0);
  KtVertexReference *handle = nullptr;
  for (KtVert *v : ring) {
    KtVertexReference *n = KiVertexReferenceCreate(v);
    if (!n) {
      put(p, m.at.poly_vrefs, handle);
      return nullptr;
    }
    handle = handle ? KiVertexReferenceAppend(handle, n) : n;
  }
  put(p, m.at.poly_vrefs, handle);
  return p;
}

// The polygon just made is held by a record until assembly instead of the ring.
// False when the record cannot be had (the polygon stays listed, to go with the
// result).
bool hold_split(Merge &m, KtPolygon *source, KtVert *a, KtVert *b, KtVert *replaced) {
  auto *r = static_cast<SplitRecord *>(KiFreeListAllocate(m.splits));
  if (!r) return false;
  *r = {source, m.result_polys.back(), m.split_records, {a, b}, replaced, true};
  m.split_records = r;
  m.result_polys.pop_back();
  return true;
}
bool hold_replacement(Merge &m, KtPolygon *source) {
  auto *r = static_cast<ReplacementRecord *>(KiFreeListAllocate(m.replacements));
  if (!r) return false;
  *r = {source, m.result_polys.back(), m.replacement_records, true};
  m.replacement_records = r;
  m.result_polys.pop_back();
  return true;
}

// The polygon's ring in the result, with the vertices to insert in its edges: each
// of its boundary edges in `edges` by its place in the ring, with its parameter list.
// One n-sided polygon of the result gaining a vertex: the target and the source
// polygon it stands for, and whether a replacement record holds it yet.
struct NSidedTarget {
  KtPolygon *poly, *source;
  bool held;
};

// Inserts a vertex made on the edge from a to b (either way round in the ring) at
// fraction f from a, matching `matched`; after an earlier insertion on this edge the
// new one goes next to it, after or before. Null when there is no such place (the
// polygon is left as it was) or, with the memory failure marked, when a vertex or
// reference cannot be had.
KtVert *make_polygon_n_sided(Merge &m, NSidedTarget &target, KtVert *a, KtVert *b, KtVert *matched, double f,
                             KtVert *last, bool after) {
  auto *handle = get<KtVertexReference *>(target.poly, m.at.poly_vrefs);
  KtVertexReference *at = nullptr, *prev = handle;
  size_t n = 0;
  for (KtVertexReference *r = handle ? KiVertexReferenceGetNext(handle) : nullptr; r && n < kRingLimit && !at; ++n) {
    KtVert *here = KiVertexReferenceGetVert(r), *ahead = KiVertexReferenceGetVert(KiVertexReferenceGetNext(r));
    if (last ? here == last : (here == a && ahead == b) || (here == b && ahead == a))
      at = last && !after ? prev : r;
    if (r == handle) break;
    prev = r;
    r = KiVertexReferenceGetNext(r);
  }
  if (!at) return nullptr;
  KtVert *v = make_vertex(m, a, b, f, matched);
  KtVertexReference *node = v ? KiVertexReferenceCreate(v) : nullptr;
  if (!node) {
    m.out_of_memory = true;
    return nullptr;
  }
  KiVertexReferenceSetNext(node, KiVertexReferenceGetNext(at));
  KiVertexReferenceSetNext(at, node);
  return v;
}

// With retain the faces keep their polygons: the first vertex a polygon gains puts
// the result's polygon standing for it in a replacement record.
KtVert *make_polygon_n_sided_retain(Merge &m, NSidedTarget &target, KtVert *a, KtVert *b, KtVert *matched, double f,
                                    KtVert *last, bool after) {
  if (!target.held) {
    if (!hold_replacement(m, target.source)) {
      m.out_of_memory = true;
      return nullptr;
    }
    target.held = true;
  }
  return make_polygon_n_sided(m, target, a, b, matched, f, last, after);
}

// A boundary edge of a polygon with the vertices to insert into it: its place in the
// polygon's ring, its parameter list (fractions from that place), the end the walk
// met first (none for pairs given by the caller) and the insertion rule.
struct EdgeInserts {
  size_t index;
  const ParameterNode *first;
  KtVert *walk_from;
  bool after;
  NSidedBuilder n_poly;
};

// A piece of a split triangle, its opposite corner first, then the split edge's
// run: with the split edge that made it and the end of that edge it replaced (none
// for a piece between two inserted vertices).
using Triangle = std::array<KtVert *, 3>;
struct Piece {
  Triangle t;
  KtVert *edge[2], *replaced;
};

// Splits the piece that holds the edge from `last` (from a before the first
// insertion) to b at a vertex made at fraction f of the edge from a to b, matching
// `matched`: the part up to the new vertex and the part from it to b take the
// piece's place. Answers the new vertex, or null with the memory failure marked.
// An edge no piece holds is left whole and its vertex is not made.
KtVert *make_polygon_copy(Merge &m, std::vector<Piece> &pieces, KtVert *a, KtVert *b, KtVert *matched, double f,
                          KtVert *last) {
  KtVert *from = last ? last : a;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Triangle t = pieces[i].t;
    size_t k = 0;
    while (k < 3 && !(t[k] == from && t[(k + 1) % 3] == b)) ++k;
    if (k == 3) continue;
    KtVert *v = make_vertex(m, a, b, f, matched);
    if (!v) {
      m.out_of_memory = true;
      return nullptr;
    }
    KtVert *corner = t[(k + 2) % 3];
    const Piece before{{corner, from, v}, {a, b}, from == a ? b : nullptr}, after{{corner, v, b}, {a, b}, a};
    pieces[i] = after;
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i), before);
    return v;
  }
  return last;
}

// With retain the faces keep their polygons: the pieces reference the result's
// copies of the source's vertices, as every piece the merge builds does; nothing is
// split once the merge has failed.
KtVert *make_polygon_copy_retain(Merge &m, std::vector<Piece> &pieces, KtVert *a, KtVert *b, KtVert *matched,
                                 double f, KtVert *last) {
  if (m.out_of_memory || m.status) return nullptr;
  return make_polygon_copy(m, pieces, a, b, matched, f, last);
}

// The polygon's ring in the result, with the vertices to insert in its edges.
bool build_polygon(Merge &m, const Face &f, size_t poly, const std::vector<EdgeInserts> &edges) {
  const auto &source = f.rings[poly];
  KtPolygon *src = f.polys[poly];
  const bool any_sides = f.n_sided || (get<KtNat32>(src, m.at.poly_flags) & kPolyAnySides);
  if (source.size() != 3 || any_sides) {
    std::vector<KtVert *> ring;
    for (KtVert *v : source) ring.push_back(copy(m, v));
    KtPolygon *p = make_polygon(m, src, ring);
    if (!p) return false;
    NSidedTarget target{p, src, false};
    std::vector<const ParameterNode *> walk;
    for (const EdgeInserts &e : edges) {
      if (!e.first) continue;
      KtVert *a = source[e.index], *b = source[(e.index + 1) % source.size()];
      const bool along = !e.walk_from || e.walk_from == a;
      if (!along) std::swap(a, b);
      walk.clear();
      for (const ParameterNode *n = e.first; n; n = n->next) walk.push_back(n);
      if (!along) std::reverse(walk.begin(), walk.end());
      KtVert *last = nullptr;
      for (const ParameterNode *n : walk) {
        KtVert *v = e.n_poly(m, target, copy(m, a), copy(m, b), copy(m, n->vertex), along ? n->t : 1 - n->t, last,
                          e.walk_from ? e.after : true);
        if (m.out_of_memory) return false;
        if (v) last = v;
      }
    }
    return true;
  }
  // A triangle stays made of triangles: each inserted vertex splits the piece that
  // holds its edge now, from the piece's opposite corner. The pieces of an earlier
  // edge keep the other edges whole, so at a face corner, where two stitched edges
  // meet, the second edge's splits go into the piece the first one left.
  std::vector<Piece> pieces = {{{copy(m, source[0]), copy(m, source[1]), copy(m, source[2])}, {}, nullptr}};
  for (const EdgeInserts &e : edges) {
    KtVert *a = copy(m, source[e.index]), *b = copy(m, source[(e.index + 1) % source.size()]);
    KtVert *last = nullptr;
    for (const ParameterNode *n = e.first; n; n = n->next) {
      last = m.make_poly(m, pieces, a, b, copy(m, n->vertex), n->t, last);
      if (m.out_of_memory) return false;
    }
  }
  if (pieces.size() == 1) return make_polygon(m, src, {pieces[0].t.begin(), pieces[0].t.end()}) != nullptr;
  for (const Piece &p : pieces) {
    if (!make_polygon(m, src, {p.t.begin(), p.t.end()})) return false;
    if (p.edge[0] && !hold_split(m, src, p.edge[0], p.edge[1], p.replaced)) return false;
  }
  return true;
}

// A face's boundary edges come polygon by polygon and, within one, in ring order.
bool build_polygons(Merge &m, size_t face) {
  const Face &f = *m.faces[face];
  const Side *side = m.known[face] ? &m.sides[face] : nullptr;
  std::vector<EdgeInserts> edges;
  size_t next = 0;
  for (size_t p = 0; p < f.polys.size(); ++p) {
    edges.clear();
    for (; side && next < side->edges.size() && side->edges[next].poly == p; ++next)
      edges.push_back({side->edges[next].index, side->inserts[next], side->walk_from[next], side->after[next] != 0,
                       side->n_poly[next]});
    if (!build_polygon(m, f, p, edges)) return false;
  }
  return true;
}

/* ---- assembly ------------------------------------------------------------------------------------- */

template <typename T> void link_ring(const std::vector<T *> &items, KtInt32 offset) {
  for (size_t i = 0; i < items.size(); ++i) put(items[i], offset, items[(i + 1) % items.size()]);
}

void assemble(Merge &m) {
  for (const SplitRecord *r = m.split_records; r; r = r->next)
    if (r->live) add_polys_to_fmlist(m, r->copy);
  for (const ReplacementRecord *r = m.replacement_records; r; r = r->next)
    if (r->live) add_polys_to_fmlist(m, r->copy);
  m.release_records();
  // Each covert names its group's representative.
  for (KtVert *v : m.result_verts) put(v, m.at.vert_covert, representative(m.at, v));
  link_ring(m.result_verts, m.at.vert_next);
  link_ring(m.result_polys, m.at.poly_next);
  KtVert *first_vert = m.result_verts.empty() ? nullptr : m.result_verts.front();
  KtPolygon *first_poly = m.result_polys.empty() ? nullptr : m.result_polys.front();
  _data d = ki::data_ptr(&first_vert);
  KiPrimitiveSetProperty(m.result, KI_PRIM_PROPERTY_VERTS, &d);
  d = ki::data_ptr(&first_poly);
  KiPrimitiveSetProperty(m.result, KI_PRIM_PROPERTY_POLYS, &d);
  if (first_poly)
    for (KtNat32 code : kResetPolyCodes) KiPolygonResetProperty(m.result, nullptr, code);
  for (KtNat32 code : kResetPrimCodes) KiPrimitiveResetProperty(m.result, code);
}

// What was built so far goes with the result when the merge cannot finish.
void discard(Merge &m) {
  for (KtPolygon *p : m.result_polys) KiPolygonDestroy(m.result, p);
  for (KtVert *v : m.result_verts) KiVertexDestroy(m.result, v);
  KtPolygon *none_poly = nullptr;
  KtVert *none_vert = nullptr;
  _data d = ki::data_ptr(&none_poly);
  KiPrimitiveSetProperty(m.result, KI_PRIM_PROPERTY_POLYS, &d);
  d = ki::data_ptr(&none_vert);
  KiPrimitiveSetProperty(m.result, KI_PRIM_PROPERTY_VERTS, &d);
  KiPrimitiveDestroy(m.result);
  m.result = nullptr;
}

bool build(Merge &m, KtPrim *const *pairs, size_t npairs, KtNat32 stamp) {
  m.make_poly = m.retain ? make_polygon_copy_retain : make_polygon_copy;
  m.make_n_poly1 = m.make_n_poly2 = m.retain ? make_polygon_n_sided_retain : make_polygon_n_sided;
  for (const Face *f : m.faces)
    if (!begin_facets(m, *f)) return false;
  m.sides.resize(m.faces.size());
  m.known.assign(m.faces.size(), false);
  auto side = [&](size_t i) -> Side & {
    if (!m.known[i]) m.sides[i] = side_of(m, *m.faces[i]), m.known[i] = true;
    return m.sides[i];
  };
  std::unordered_map<KtSfEdge *, Corners> corners;
  const std::vector<Neighbours> joined = neighbours(m, pairs, npairs, stamp);
  if (m.status) return false;
  for (const Neighbours &n : joined) {
    Side &a = side(n.i), &b = side(n.j);
    if (pairs) {
      if (!match_sides(m, a, b, true) || !match_sides(m, b, a, false)) return false;
      continue;
    }
    for (const auto &[fe, other] : n.joined)
      if (!stitch_edge(m, a, b, fe, other, corners)) return false;
  }
  for (size_t i = 0; i < m.faces.size(); ++i)
    if (!build_polygons(m, i)) return false;
  return true;
}

}  // namespace

/* ---- the part's steps ------------------------------------------------------------------------------- */

KtStatus KsInitialiseFacetMerge(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || c->merge.nodes) return fa::kBad;
  c->merge.parameters = ks_fa_free_list_create(kParameterStore, sizeof(ParameterNode));
  c->merge.nodes = ks_fa_free_list_create(kNodeStore, sizeof(Face));
  c->merge.splits = ks_fa_free_list_create(kSplitStore, sizeof(SplitRecord));
  c->merge.replacements = ks_fa_free_list_create(kReplacementStore, sizeof(ReplacementRecord));
  c->merge.stamp = 0;
  if (c->merge.parameters && c->merge.nodes && c->merge.splits && c->merge.replacements) return 0;
  KsTerminateFacetMerge();
  return fa::kNoMemory;
}

KtStatus KsPurgeFacetMerge(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || !c->merge.nodes) return fa::kBad;
  KtStatus s = 0;
  for (KtFreeList list : {c->merge.parameters, c->merge.nodes, c->merge.splits, c->merge.replacements})
    if (list) s |= KiFreeListPurge(list);
  return s;
}

KtStatus KsTerminateFacetMerge(void) {
  FaContext *c = KsFacetGetContext();
  if (!c) return fa::kBad;
  const bool up = c->merge.nodes != nullptr;
  KtStatus s = 0;
  for (KtFreeList *list : {&c->merge.parameters, &c->merge.nodes, &c->merge.splits, &c->merge.replacements}) {
    if (*list) s |= KiFreeListDestroy(*list);
    *list = nullptr;
  }
  return up ? s : fa::kBad;
}

/* ---- the merge -------------------------------------------------------------------------------------------- */

KtPrim *ks_fa_merge_facets(_pref *ring, KtBoolean retain, KtPrim *const *pairs, size_t npairs) {
  FaContext *c = KsFacetGetContext();
  if (!c || !c->merge.nodes) return nullptr;
  const KtNat32 stamp = ++c->merge.stamp;
  if (!ring) return nullptr;
  KtPrim *first = nullptr;
  KtContents *contents = nullptr;
  for (_pref *r = ring; r && !first;) {
    KtPrim *s = KiPrimitiveReferenceGetPrim(r);
    KtPrim *facets = is_surface(s) ? prim_value<KtPrim *>(s, KI_FACET_PROPERTY_FACETS)
                                                                  : nullptr;
    if (facets && Layout(KiPrimitiveGetContents(facets)).mergeable()) {
      first = facets;
      contents = KiPrimitiveGetContents(facets);
    }
    r = KiPrimitiveReferenceGetNext(r);
    if (r == ring) break;
  }
  if (!first) return nullptr;
  Merge m(contents, c->merge);
  m.retain = retain != 0;
  if (!collect_faces(m, ring, contents)) return nullptr;
  m.result = KiPrimitiveCreate(contents, KiPrimitiveGetFlags(first) & ~kClearedFacetBits);
  if (!m.result) return nullptr;
  if (!build(m, pairs, npairs, stamp)) {
    discard(m);
    return nullptr;
  }
  assemble(m);
  if (!retain)
    for (const Face *f : m.faces) KiPrimitiveDestroyFacets(f->surface);
  return m.result;
}

KtPolygon *ks_fa_find_correct_poly(KtPrim *facets, KtPolygon *start, KtVert *p, KtVert *q) {
  return facets ? find_correct_poly(Layout(KiPrimitiveGetContents(facets)), start, p, q) : start;
}

KtPrim *KsPrimitiveMergeFacets(_pref *ring, KtBoolean retain) { return ks_fa_merge_facets(ring, retain, nullptr, 0); }

KI_API KtPrim *KiPrimitiveMergeFacets(_pref *ring, KtBoolean retain) { return KsPrimitiveMergeFacets(ring, retain); }
