// The triangulation of polygonal primitives and the triangle mesh kept beside them:
// every polygon projected into its plane and cut into triangles by the ring
// triangulation, the triangles made through the meshing hooks, and the mesh of
// faces, shared edges and edge references that the swaps and splits work on;
// KiPrimitiveTriangulate, its hierarchical form and the mesh's records.

#include <cmath>
#include <cstring>

#include "go_internal.h"
#include "kimemman.h"

namespace {

using namespace go;

constexpr KtStatus kFailed = 0x40000002u;    // a polygon or triangle that could not be made
constexpr KtStatus kNoTriangle = 0x20000012u; // nothing left of the primitive
// An absolute limit per coordinate, used by go_check_poly; it does not grow with the size of the
// coordinates.
constexpr KtDouble kSameVertex = 1e-8;

// The pointer is copied bytewise, so reading it from an offset inside an untyped block needs
// neither alignment nor a matching declared type.
inline void *word(const void *block, KtInt32 at) {
  void *w;
  std::memcpy(&w, static_cast<const char *>(block) + at, sizeof w);
  return w;
}
inline void set_word(void *block, KtInt32 at, const void *w) {
  std::memcpy(static_cast<char *>(block) + at, &w, sizeof w);
}

// The property's value is the address of the word that holds the first polygon, hence the second
// dereference. A failed lookup and an empty primitive both give null.
KtPolygon *first_polygon(KtPrim *prim) {
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_POLYS, &v)) || !v.value.ptr) return nullptr;
  return *static_cast<KtPolygon **>(v.value.ptr);
}

KtStatus set_polys(KtPrim *prim, KtPolygon *first) {
  _data v = ki::data_ptr(&first);
  return KiPrimitiveSetProperty(prim, KI_PRIM_PROPERTY_POLYS, &v);
}

/* ---- the map of edges by their end points, while faces are built ------------------------------------------ */

}  // namespace

// An open-addressing table with linear probing, keyed by the unordered pair of end vertices. The
// number of slots is a power of two and mask is that number less one. The edges belong to the
// mesh. There is no removal of single entries, so the table has to be dropped whenever an edge it
// may hold is freed.
struct GoEdgeMap {
  KtGoMeshEdge **slots = nullptr;
  size_t mask = 0, count = 0;
};

namespace {

inline size_t pair_hash(const KtVert *a, const KtVert *b) {
  uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  // Ordering the addresses makes (a, b) and (b, a) hash alike, so a face finds an edge that its
  // neighbour made in the opposite direction.
  if (x > y) std::swap(x, y);
  uint64_t h = (uint64_t(x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(y) * 0xC2B2AE3D27D4EB4Full);
  // The high bits are folded down because the table uses only the low ones.
  return size_t(h ^ (h >> 29));
}

inline bool joins(const KtGoMeshEdge *e, const KtVert *a, const KtVert *b) {
  return (e->first == a && e->second == b) || (e->first == b && e->second == a);
}

void map_free(KtGoMesh *mesh) {
  if (GoEdgeMap *m = mesh->map) {
    KiDeallocate(m->slots);
    KiDeallocate(m);
    mesh->map = nullptr;
  }
}

// Makes a table of at least 64 slots and at least twice `want`: 32 entries still fit 64 slots, 33
// need 128. When memory runs out the old table is left as it was.
bool map_grow(GoEdgeMap *m, size_t want) {
  size_t size = 64;
  while (size < want * 2) size <<= 1;
  auto **slots = static_cast<KtGoMeshEdge **>(KiAllocate(size * sizeof(KtGoMeshEdge *)));
  if (!slots) return false;
  std::memset(slots, 0, size * sizeof(KtGoMeshEdge *));
  // The entries are placed anew because their slot depends on the size. They are already distinct,
  // so no comparison is needed.
  for (size_t i = 0; m->slots && i <= m->mask; ++i) {
    if (KtGoMeshEdge *e = m->slots[i]) {
      size_t j = pair_hash(e->first, e->second) & (size - 1);
      while (slots[j]) j = (j + 1) & (size - 1);
      slots[j] = e;
    }
  }
  KiDeallocate(m->slots);
  m->slots = slots;
  m->mask = size - 1;
  return true;
}

KtGoMeshEdge *map_find(const GoEdgeMap *m, const KtVert *a, const KtVert *b) {
  // An empty slot ends the search. There always is one, because map_put grows the table before it
  // gets more than half full.
  for (size_t j = pair_hash(a, b) & m->mask; m->slots[j]; j = (j + 1) & m->mask)
    if (joins(m->slots[j], a, b)) return m->slots[j];
  return nullptr;
}

// Enters an edge unless an older one joins the same two vertices (the search of the
// edge ring from its oldest edge finds that one first).
bool map_put(GoEdgeMap *m, KtGoMeshEdge *e) {
  // The check precedes the hashing, since growing changes the mask. With 64 slots the 32nd entry
  // goes in and the 33rd first doubles the table.
  if ((m->count + 1) * 2 > m->mask + 1 && !map_grow(m, m->count + 1)) return false;
  size_t j = pair_hash(e->first, e->second) & m->mask;
  for (; m->slots[j]; j = (j + 1) & m->mask)
    if (joins(m->slots[j], e->first, e->second)) return true;
  m->slots[j] = e;
  ++m->count;
  return true;
}

// The map of the mesh's edges, made from its ring (oldest first) when missing.
GoEdgeMap *edge_map(KtGoMesh *mesh) {
  if (mesh->map) return mesh->map;
  auto *m = static_cast<GoEdgeMap *>(KiAllocate(sizeof(GoEdgeMap)));
  if (!m) return nullptr;
  *m = GoEdgeMap{};
  size_t n = 0;
  if (KtGoMeshEdge *last = mesh->edges) {
    KtGoMeshEdge *e = last;
    do {
      ++n;
      e = e->next;
    } while (e != last);
  }
  // The table is sized for the edges already in the ring plus 16, so refilling it does not make it
  // grow.
  if (!map_grow(m, n + 16)) {
    KiDeallocate(m);
    return nullptr;
  }
  mesh->map = m;
  if (KtGoMeshEdge *last = mesh->edges) {
    // mesh->edges is the newest edge and its successor the oldest. Starting there lets the older
    // of two edges with the same ends be the one that map_put keeps.
    KtGoMeshEdge *e = last->next;
    for (;;) {
      if (!map_put(m, e)) {
        map_free(mesh);
        return nullptr;
      }
      if (e == last) break;
      e = e->next;
    }
  }
  return m;
}

/* ---- faces of polygons --------------------------------------------------------------------------------------- */

void face_release_refs(KtGoMeshFace *face) {
  GoVars *v = ks_go_vars();
  if (KtGoMeshEdgeRef *first = face->refs) {
    KtGoMeshEdgeRef *r = first;
    do {
      KtGoMeshEdgeRef *next = r->next;
      if (KtGoMeshEdge *e = r->edge) {
        if (e->left == face)
          e->left = nullptr;
        else if (e->right == face)
          e->right = nullptr;
      }
      KiFreeListDeallocate(v->edge_refs, r);
      r = next;
    } while (r != first && r);
  }
  face->refs = nullptr;
}

void face_free(KtGoMeshFace *face) {
  face_release_refs(face);
  KiFreeListDeallocate(ks_go_vars()->faces, face);
}

// mesh->faces is the current face; the new one goes in behind it and becomes current. As long as
// nothing else moves that pointer, the ring runs from the oldest, faces->next, to the newest.
void link_face(KtGoMesh *mesh, KtGoMeshFace *face) {
  if (KtGoMeshFace *current = mesh->faces) {
    face->next = current->next;
    current->next = face;
  } else {
    face->next = face;
  }
  mesh->faces = face;
}

// The face of a polygon: every edge of its ring shared with the face that runs it
// the other way, or made anew. Null when an edge or a reference cannot be had.
KtGoMeshFace *go_face_from_KtPoly(KtGoMesh *mesh, KtPolygon *poly, KtNat32 flags) {
  KtVertexReference *ring = ks_go_vrefs(mesh, poly);
  GoEdgeMap *map = edge_map(mesh);
  if (!ring || !map) return nullptr;
  KtGoMeshFace *face = ks_go_create_face(mesh, poly, flags);
  if (!face) return nullptr;
  KtGoMeshEdgeRef *last = nullptr;
  KtVertexReference *r = ring;
  do {
    auto *a = static_cast<KtVert *>(r->datum), *b = static_cast<KtVert *>(r->next->datum);
    KtGoMeshEdge *e = map_find(map, a, b);
    bool left = true;
    // An edge stored as a to b serves on its left the face that runs it that way and on its right
    // the one that runs it from b to a. After a face p, q, r has made the edge p to q, a face q,
    // p, s takes its right side.
    if (e && e->first == a && e->second == b && !e->left) {
    } else if (e && e->first == b && e->second == a && !e->right) {
      left = false;
    } else {
      // An edge exists but the side needed is taken, as with a third face on the same two
      // vertices. The face is flagged and gets an edge of its own, which stays out of the map so
      // that the older one keeps being found.
      const bool shared = e != nullptr;
      if (shared) face->flags |= kFaceUnshared;
      e = go_create_edge(mesh, a, b, nullptr, nullptr);
      if (e && !shared && !map_put(map, e)) e = nullptr;
    }
    KtGoMeshEdgeRef *ref = e ? go_edge_create_ref(e) : nullptr;
    if (!ref) {
      // The references made so far are closed into a ring first, because a new reference is its
      // own successor and face_release_refs would never come back to the start of an open chain.
      // The face is not linked into the mesh yet, so freeing it is enough.
      if (last) last->next = face->refs;
      face_free(face);
      return nullptr;
    }
    (left ? e->left : e->right) = face;
    if (last) {
      last->next = ref;
    } else {
      face->refs = ref;
    }
    last = ref;
    r = r->next;
  } while (r != ring);
  last->next = face->refs;
  link_face(mesh, face);
  return face;
}

// Removes from the ring the second of two consecutive references whose vertices stand
// within a hair of each other in every coordinate.
void go_check_poly(KtGoMesh *mesh, KtPolygon *poly) {
  KtVertexReference *first = ks_go_vrefs(mesh, poly);
  if (!first) return;
  KtNat32 count = 0;
  for (KtVertexReference *r = first;;) {
    ++count;
    r = r->next;
    if (r == first) break;
  }
  KtVertexReference *at = first;
  // The count taken beforehand bounds the round. After a removal `at` stays where it is, so a run
  // of several coincident corners shrinks to its first one.
  for (KtNat32 step = 0; step < count; ++step) {
    KtVertexReference *following = at->next;
    if (following == at) break;
    const KtFloat *p = ks_go_world(mesh, static_cast<KtVert *>(at->datum));
    const KtFloat *q = ks_go_world(mesh, static_cast<KtVert *>(following->datum));
    const bool same = std::fabs(double(p[0]) - q[0]) <= kSameVertex && std::fabs(double(p[1]) - q[1]) <= kSameVertex &&
                      std::fabs(double(p[2]) - q[2]) <= kSameVertex;
    if (!same) {
      at = following;
      continue;
    }
    at->next = following->next;
    // When the removed reference is the one the polygon names, the polygon must be pointed at the
    // next before that reference is destroyed.
    if (following == first) {
      first = following->next;
      ks_go_set_vrefs(mesh, poly, first);
    }
    // The reference is made its own successor so that it no longer leads into the ring that stays.
    following->next = following;
    KiVertexReferenceDestroy(mesh->prim, following, 0);
  }
}

// The offsets are read from the contents once and kept in the mesh. The contents must therefore be
// final before this call, which is why both creators run ks_go_check_prim first; a later change of
// layout would make them wrong.
KtGoMesh *go_mesh_create(KtPrim *prim) {
  GoVars *v = ks_go_vars();
  if (!prim || !v || !v->meshes) return nullptr;
  auto *m = static_cast<KtGoMesh *>(KiFreeListAllocate(v->meshes));
  if (!m) return nullptr;
  KtContents *c = KiPrimitiveGetContents(prim);
  *m = KtGoMesh{};
  m->prim = prim;
  m->polys = KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS);
  m->vrefs = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS);
  m->next = KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT);
  m->prev = KiContentsFindOffset(c, KI_POLY_PROPERTY_PREV);
  m->plane = KiContentsFindOffset(c, KI_POLY_PROPERTY_PLANE);
  m->world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD);
  m->top = -1;
  return m;
}

/* ---- the triangle ring ------------------------------------------------------------------------------------------ */

void add_mesh_triangle(KtGoMesh *mesh, KtPolygon *tri) {
  if (!mesh->last_triangle) {
    mesh->first_triangle = tri;
    mesh->triangles = 1;
    set_word(tri, mesh->next, tri);
    if (mesh->prev >= 0) set_word(tri, mesh->prev, tri);
  } else {
    KtPolygon *first = mesh->first_triangle, *last = mesh->last_triangle;
    set_word(tri, mesh->next, first);
    set_word(last, mesh->next, tri);
    if (mesh->prev >= 0) {
      set_word(tri, mesh->prev, last);
      set_word(first, mesh->prev, tri);
    }
    ++mesh->triangles;
  }
  mesh->last_triangle = tri;
}

KtStatus go_face_from_triangle(KtGoMesh *mesh, KtPolygon *tri) {
  GoVars *v = ks_go_vars();
  // The low bits hold the number of the source polygon, so the faces cut from one polygon carry
  // the same number; the mask limits it to the bits set aside for it.
  const KtNat32 flags = (v->source_counter & kFaceSourceMask) | kFaceMeshed;
  return go_face_from_KtPoly(mesh, tri, flags) ? 0 : kNoMemory;
}

// A triangle a -> b -> c of the kept mesh's primitive, with the properties the hook
// gives it; appended to the triangle ring. Null when it cannot be made or the hook
// refuses it.
KtPolygon *poly_from_3verts(KtVert *a, KtVert *b, KtVert *c) {
  GoVars *v = ks_go_vars();
  KtGoMesh *mesh = v->kept_mesh;
  KtPrim *prim = mesh->prim;
  KtPolygon *poly = KiPolygonCreate(prim);
  if (!poly) {
    v->mesh_status |= kNoMemory;
    return nullptr;
  }
  KtVertexReference *ra = KiVertexReferenceCreate(a), *rb = KiVertexReferenceCreate(b), *rc = KiVertexReferenceCreate(c);
  if (!ra || !rb || !rc) {
    // The references are not linked to each other yet, so each one that was made is destroyed by
    // itself.
    for (KtVertexReference *r : {ra, rb, rc})
      if (r) KiVertexReferenceDestroy(prim, r, 0);
    KiPolygonDestroy(prim, poly);
    v->mesh_status |= kNoMemory;
    return nullptr;
  }
  ra->next = rb;
  rb->next = rc;
  rc->next = ra;
  ks_go_set_vrefs(mesh, poly, ra);
  if (v->triangle_properties(prim, poly) != 0) {
    KiPolygonDestroy(prim, poly);
    return nullptr;
  }
  add_mesh_triangle(mesh, poly);
  return poly;
}

KtStatus go_create_triangle_min(void *a, void *b, void *c) {
  if (!a || !b || !c) return 16;
  return poly_from_3verts(static_cast<KtVert *>(a), static_cast<KtVert *>(b), static_cast<KtVert *>(c)) ? 0 : kFailed;
}

// The hook used when faces are wanted: after the triangle it also makes its face and the shared
// edges. The status goes into mesh_status as well, which ks_go_triangle_mesh_create adds to its
// result at the end. A null corner is answered with 16 before anything is made.
KtStatus go_create_triangle(void *a, void *b, void *c) {
  if (!a || !b || !c) return 16;
  KtPolygon *poly = poly_from_3verts(static_cast<KtVert *>(a), static_cast<KtVert *>(b), static_cast<KtVert *>(c));
  if (!poly) return kFailed;
  GoVars *v = ks_go_vars();
  const KtStatus s = go_face_from_triangle(v->kept_mesh, poly);
  v->mesh_status |= s;
  return s;
}

/* ---- one polygon ----------------------------------------------------------------------------------------------- */

// The ring of the polygon's corners projected into its plane, as a loop of segments
// whose data words are the vertices; null when a segment or the loop cannot be had.
KtSegmentLoop *project(KtGoMesh *mesh, KtPolygon *poly) {
  const KtFloat *plane = ks_go_plane(mesh, poly);
  const KtDouble nx = plane[0], ny = plane[1], nz = plane[2];
  const KtDouble ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
  KtDouble u[3];
  // Crossing the normal with the axis of its smallest component keeps the result well away from
  // zero length. For the normal (0, 0, 1) the second case applies and gives u = (-1, 0, 0) and w =
  // (0, -1, 0).
  if (ax < ay && ax < az) {
    u[0] = 0, u[1] = nz, u[2] = -ny;  // n x (1, 0, 0)
  } else if (ay <= ax && ay < az) {
    u[0] = -nz, u[1] = 0, u[2] = nx;  // n x (0, 1, 0)
  } else {
    u[0] = ny, u[1] = -nx, u[2] = 0;  // n x (0, 0, 1)
  }
  const KtDouble length = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  // A zero normal leaves u at zero, without a division, and all corners then project onto the same
  // point.
  if (length > 0)
    for (KtDouble &x : u) x /= length;
  // w is the normal crossed with u, so u, w and the normal form a right-handed frame: a polygon
  // that is counterclockwise about its normal stays so in the plane.
  const KtDouble w[3] = {ny * u[2] - nz * u[1], nz * u[0] - nx * u[2], nx * u[1] - ny * u[0]};
  KtVertexReference *ring = ks_go_vrefs(mesh, poly);
  const KtFloat *origin = ks_go_world(mesh, static_cast<KtVert *>(ring->datum));
  KtSegment *first = nullptr, *last = nullptr;
  KtVertexReference *r = ring;
  do {
    auto *vertex = static_cast<KtVert *>(r->datum);
    const KtFloat *p = ks_go_world(mesh, vertex);
    // Coordinates are taken relative to the first corner, which keeps them small for a polygon far
    // from the origin.
    const KtFloat d[3] = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
    KtSegment *s = KiSegmentCreate(u[0] * d[0] + u[1] * d[1] + u[2] * d[2], w[0] * d[0] + w[1] * d[1] + w[2] * d[2],
                                   vertex, nullptr);
    if (!s) {
      for (KtSegment *x = first; x;) {
        KtSegment *next = x->next;
        KiSegmentDestroy(x, nullptr);
        x = next;
      }
      return nullptr;
    }
    if (last)
      last->next = s;
    else
      first = s;
    last = s;
    r = r->next;
  } while (r != ring);
  last->next = first;
  KtSegmentLoop *loop = KiSegmentLoopCreate(1, first, last, nullptr);
  if (!loop) {
    // The ring of segments is opened again so that the loop freeing them ends at null.
    last->next = nullptr;
    for (KtSegment *x = first; x;) {
      KtSegment *next = x->next;
      KiSegmentDestroy(x, nullptr);
      x = next;
    }
  }
  return loop;
}

// Takes the triangles made after `last` (and their faces and the edges only they
// had) out again: the polygon they came from stays whole.
void take_back(KtGoMesh *mesh, KtPolygon *last, KtNat32 count, KtGoMeshFace *faces, KtGoMeshEdge *edges) {
  KtPrim *prim = mesh->prim;
  // Faces made since, a run after the face that was current.
  if (mesh->faces != faces) {
    // With no face recorded the run is the whole ring, starting at its oldest member.
    KtGoMeshFace *run = faces ? faces->next : mesh->faces->next, *end = mesh->faces;
    KtGoMeshFace *after = end->next;
    for (KtGoMeshFace *f = run;;) {
      KtGoMeshFace *next = f->next;
      const bool done = f == end;
      face_free(f);
      if (done) break;
      f = next;
    }
    if (faces) faces->next = after;
    mesh->faces = faces;
  }
  // Edges made since that no face holds any more.
  if (mesh->edges != edges) {
    GoVars *v = ks_go_vars();
    KtGoMeshEdge *end = mesh->edges, *run = edges ? edges->next : end->next, *after = end->next;
    KtGoMeshEdge *keep_first = nullptr, *keep_last = nullptr;
    for (KtGoMeshEdge *e = run;;) {
      KtGoMeshEdge *next = e->next;
      const bool done = e == end;
      // An edge still held on either side is chained up to be linked back in; the others are
      // freed.
      if (e->left || e->right) {
        if (keep_last)
          keep_last->next = e;
        else
          keep_first = e;
        keep_last = e;
      } else {
        KiFreeListDeallocate(v->edges, e);
      }
      if (done) break;
      e = next;
    }
    if (keep_last) {
      // The kept run is put between the recorded newest edge and the start of the ring, or closed
      // on itself when there was no edge before.
      keep_last->next = edges ? after : keep_first;
      if (edges) edges->next = keep_first;
      mesh->edges = keep_last;
    } else {
      if (edges) edges->next = after;
      mesh->edges = edges;
    }
    map_free(mesh);  // made again from the ring when needed
  }
  // The triangles, from the one after `last`.
  KtPolygon *t = last ? static_cast<KtPolygon *>(word(last, mesh->next)) : mesh->first_triangle;
  // If nothing was added, the successor of `last` is the first triangle of the ring, so this test
  // keeps older triangles from being destroyed.
  if (mesh->last_triangle != last && t) {
    for (;;) {
      KtPolygon *next = static_cast<KtPolygon *>(word(t, mesh->next));
      const bool done = t == mesh->last_triangle;
      KiPolygonDestroy(prim, t);
      if (done) break;
      t = next;
    }
  }
  mesh->last_triangle = last;
  if (last) {
    // The ring is closed again over the triangles that were there before, in both directions where
    // a backward link exists.
    set_word(last, mesh->next, mesh->first_triangle);
    if (mesh->prev >= 0) set_word(mesh->first_triangle, mesh->prev, last);
  } else {
    mesh->first_triangle = nullptr;
  }
  mesh->triangles = count;
}

}  // namespace

/* ---- polygon data ------------------------------------------------------------------------------------------------- */

KtVertexReference *ks_go_vrefs(const KtGoMesh *mesh, KtPolygon *poly) {
  return static_cast<KtVertexReference *>(word(poly, mesh->vrefs));
}
void ks_go_set_vrefs(const KtGoMesh *mesh, KtPolygon *poly, KtVertexReference *ring) { set_word(poly, mesh->vrefs, ring); }
const KtFloat *ks_go_world(const KtGoMesh *mesh, KtVert *vertex) {
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(vertex) + mesh->world);
}
const KtFloat *ks_go_plane(const KtGoMesh *mesh, KtPolygon *poly) {
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(poly) + mesh->plane);
}

/* ---- records ------------------------------------------------------------------------------------------------------- */

KtGoMeshFace *ks_go_create_face(KtGoMesh *, KtPolygon *polygon, KtNat32 flags) {
  GoVars *v = ks_go_vars();
  auto *f = static_cast<KtGoMeshFace *>(KiFreeListAllocate(v->faces));
  if (!f) return nullptr;
  *f = {flags, polygon, nullptr, nullptr};
  return f;
}

// The edge becomes the newest of the ring and its length is computed at once. It is not entered in
// the edge map, and the faces passed in get no reference to it; both are left to the caller.
KtGoMeshEdge *go_create_edge(KtGoMesh *mesh, KtVert *first, KtVert *second, KtGoMeshFace *left, KtGoMeshFace *right) {
  GoVars *v = ks_go_vars();
  auto *e = static_cast<KtGoMeshEdge *>(KiFreeListAllocate(v->edges));
  if (!e) return nullptr;
  *e = {first, second, left, right, nullptr, 0, false};
  go_edge_eval_length(mesh, e);
  if (KtGoMeshEdge *recent = mesh->edges) {
    e->next = recent->next;
    recent->next = e;
  } else {
    e->next = e;
  }
  mesh->edges = e;
  return e;
}

// The reference starts as a ring of one. The edge's left or right side is not set here, so the
// caller has to set it to match.
KtGoMeshEdgeRef *go_edge_create_ref(KtGoMeshEdge *edge) {
  auto *r = static_cast<KtGoMeshEdgeRef *>(KiFreeListAllocate(ks_go_vars()->edge_refs));
  if (r) *r = {edge, r};
  return r;
}

// The length is stored, not computed on demand, so it has to be evaluated again after an end of
// the edge changes.
void go_edge_eval_length(KtGoMesh *mesh, KtGoMeshEdge *e) {
  const KtFloat *a = ks_go_world(mesh, e->first), *b = ks_go_world(mesh, e->second);
  const KtFloat dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
  e->length = std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Just the record is freed: the caller must first take it out of the face's ring and clear the
// edge's side.
KtStatus go_edge_ref_destroy(KtGoMeshEdgeRef *ref) {
  return ref ? KiFreeListDeallocate(ks_go_vars()->edge_refs, ref) : 0;
}

// A null face frees all of them. For a single face the ring is searched for its predecessor, since
// it is linked one way only; a face that is not in the ring gives KI_STATUS_FAIL and changes
// nothing. If the current face goes, its predecessor becomes current.
KtStatus go_face_destroy(KtGoMesh *mesh, KtGoMeshFace *face) {
  if (!mesh) return kBad;
  KtGoMeshFace *last = mesh->faces;
  if (!last) return face ? KI_STATUS_FAIL : 0;
  if (!face) {
    KtGoMeshFace *f = last->next;
    for (;;) {
      KtGoMeshFace *next = f->next;
      const bool done = f == last;
      face_free(f);
      if (done) break;
      f = next;
    }
    mesh->faces = nullptr;
    return 0;
  }
  KtGoMeshFace *before = last;
  while (before->next != face) {
    before = before->next;
    if (before == last) return KI_STATUS_FAIL;
  }
  // A face that is its own predecessor was the only one, so the ring becomes empty.
  if (before == face) {
    mesh->faces = nullptr;
  } else {
    before->next = face->next;
    if (mesh->faces == face) mesh->faces = before;
  }
  face_free(face);
  return 0;
}

// Works like go_face_destroy, with null for all edges. References that faces hold to the edge are
// not looked for, so these have to be gone or redirected before the faces are used or freed.
KtStatus go_edge_destroy(KtGoMesh *mesh, KtGoMeshEdge *edge) {
  if (!mesh) return kBad;
  GoVars *v = ks_go_vars();
  KtGoMeshEdge *last = mesh->edges;
  if (!last) return edge ? KI_STATUS_FAIL : 0;
  // The map may hold the edge and cannot drop a single entry, so it goes as a whole; edge_map
  // makes it again from the ring.
  map_free(mesh);
  if (!edge) {
    KtGoMeshEdge *e = last->next;
    for (;;) {
      KtGoMeshEdge *next = e->next;
      const bool done = e == last;
      KiFreeListDeallocate(v->edges, e);
      if (done) break;
      e = next;
    }
    mesh->edges = nullptr;
    mesh->top = -1;
    return 0;
  }
  KtGoMeshEdge *before = last;
  while (before->next != edge) {
    before = before->next;
    if (before == last) return KI_STATUS_FAIL;
  }
  if (before == edge) {
    mesh->edges = nullptr;
  } else {
    before->next = edge->next;
    if (mesh->edges == edge) mesh->edges = before;
  }
  return KiFreeListDeallocate(v->edges, edge);
}

// Faces go before edges, because releasing a face writes to the sides of its edges. The triangles
// are polygons of the primitive and are not touched. Null is accepted, and a mesh that is the kept
// one is also forgotten there.
KtStatus ks_go_mesh_destroy(KtGoMesh *mesh) {
  if (!mesh) return 0;
  GoVars *v = ks_go_vars();
  KtStatus s = go_face_destroy(mesh, nullptr);
  s |= go_edge_destroy(mesh, nullptr);
  // Needed in addition to the call in go_edge_destroy, which returns before reaching it when the
  // mesh has no edges.
  map_free(mesh);
  KiDeallocate(mesh->candidates);
  if (v->kept_mesh == mesh) v->kept_mesh = nullptr;
  return s | KiFreeListDeallocate(v->meshes, mesh);
}

/* ---- the primitive check and the meshes ------------------------------------------------------------------------------ */

KtStatus ks_go_check_prim(KtPrim *prim) {
  GoVars *v = ks_go_vars();
  static const KtNat32 codes[2] = {KI_POLY_PROPERTY_NEXT, KI_POLY_PROPERTY_PLANE};
  KtContents *contents = KiPrimitiveGetContents(prim);
  KtContents *united = KiContentsUnion(contents, 2, codes);
  if (!united) return kNoMemory;
  // The union may be the contents the primitive already has, and then there is nothing to set.
  if (united != contents) {
    const KtStatus s = KiPrimitiveSetContents(prim, united);
    if (KI_FAILED(s)) return s;
  }
  _data e = ki::data_none();
  KtEdge *edges = nullptr;
  if (!KI_FAILED(KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_EDGES, &e)) && e.value.ptr)
    edges = *static_cast<KtEdge **>(e.value.ptr);
  // Remembered for KiPrimitiveTriangulate, which computes the edges again at the end only for a
  // primitive that had some.
  v->edges_existed = edges != nullptr;
  if (edges) {
    KtStatus s = KiEdgeDestroy(prim, nullptr);
    KtEdge *none = nullptr;
    _data nv = ki::data_ptr(&none);
    s |= KiPrimitiveSetProperty(prim, KI_PRIM_PROPERTY_EDGES, &nv);
    if (KI_FAILED(s)) return s;
  }
  return 0;
}

// Makes a mesh from the polygons as they are, without cutting them. Coincident corners are removed
// first, so that no face gets an edge of no length between them; a polygon without corners is
// passed over. A failure destroys the partial mesh.
KtGoMesh *ks_go_prim_mesh_create(KtPrim *prim) {
  if (!prim || KI_FAILED(ks_go_check_prim(prim))) return nullptr;
  KtGoMesh *mesh = go_mesh_create(prim);
  if (!mesh) return nullptr;
  KtPolygon *first = first_polygon(prim);
  KtGoMeshFace *first_face = nullptr;
  bool failed = false;
  for (KtPolygon *p = first; p;) {
    KtPolygon *next = static_cast<KtPolygon *>(word(p, mesh->next));
    go_check_poly(mesh, p);
    if (ks_go_vrefs(mesh, p)) {
      KtGoMeshFace *f = go_face_from_KtPoly(mesh, p, 0);
      if (!f) {
        failed = true;
        break;
      }
      if (!first_face) first_face = f;
    }
    if (next == first) break;
    p = next;
  }
  map_free(mesh);
  if (failed) {
    ks_go_mesh_destroy(mesh);
    return nullptr;
  }
  // The current face is moved from the newest to the first one made; the order of the ring does
  // not change.
  if (first_face) mesh->faces = first_face;
  return mesh;
}

// Cuts every polygon with other than three corners and replaces the primitive's polygons by the
// resulting ring. With a null *io a mesh is made and handed back there even if cutting then fails.
// A mesh that already has faces is complete, and the primitive is not cut again.
KtStatus ks_go_triangle_mesh_create(KtPrim *prim, KtGoMesh **io, bool build_faces) {
  GoVars *v = ks_go_vars();
  KtGoMesh *mesh = *io;
  if (mesh && mesh->faces) {
    if (v->working->flags & kRenumberBit) {
      KtNat32 id = 0;
      KtGoMeshFace *f = mesh->faces;
      do {
        // Each face gets a source number of its own, so faces cut from one polygon no longer share
        // one.
        f->flags = (f->flags & ~kFaceSourceMask) | (id++ & kFaceSourceMask);
        f = f->next;
      } while (f != mesh->faces);
    }
    return 0;
  }
  const bool fresh = mesh == nullptr;
  if (fresh) {
    const KtStatus s = ks_go_check_prim(prim);
    if (KI_FAILED(s)) return s;
    mesh = go_mesh_create(prim);
    if (!mesh) return kNoMemory;
    *io = mesh;
  }
  if (v->kept_mesh && v->kept_mesh != mesh) ks_go_mesh_destroy(v->kept_mesh);
  // Has to be set before the first triangulation, since the hooks find their mesh through this
  // variable. A different mesh kept until now has been destroyed just before.
  v->kept_mesh = mesh;
  v->source_counter = 0;
  v->mesh_status = 0;
  v->triangle_properties = ks_go_triangle_hook();
  const KtSegmentTriangleFunc hook = build_faces ? go_create_triangle : go_create_triangle_min;
  mesh->first_triangle = mesh->last_triangle = nullptr;
  mesh->triangles = 0;
  KtStatus status = 0;
  KtPolygon *head = first_polygon(prim);
  for (KtPolygon *p = head; p;) {
    // The successor is read first because p may be destroyed below, or have its link overwritten
    // by add_mesh_triangle.
    KtPolygon *next = static_cast<KtPolygon *>(word(p, mesh->next));
    if (fresh) go_check_poly(mesh, p);
    KtVertexReference *ring = ks_go_vrefs(mesh, p);
    KtNat32 corners = 0;
    // Counting stops at four: the branches below need to know only whether there are exactly three
    // corners.
    for (KtVertexReference *r = ring; r && corners < 4;) {
      ++corners;
      r = r->next;
      if (r == ring) break;
    }
    if (!ring) {
      // Nothing to triangulate: the polygon goes.
      status |= kFailed;
      KiPolygonDestroy(prim, p);
    } else if (corners == 3) {
      // A polygon that is already a triangle is kept as it is, given its properties and moved to
      // the new ring.
      status |= v->triangle_properties(prim, p);
      add_mesh_triangle(mesh, p);
      if (build_faces) status |= go_face_from_triangle(mesh, p);
    } else {
      // The state of all three rings is recorded here so that take_back can undo a triangulation
      // that fails halfway.
      KtPolygon *last = mesh->last_triangle;
      const KtNat32 count = mesh->triangles;
      KtGoMeshFace *faces = mesh->faces;
      KtGoMeshEdge *edges = mesh->edges;
      KtSegmentLoop *loop = project(mesh, p);
      const KtStatus s = loop ? KsTriangulateSegmentLoop(loop, 0, hook, nullptr) : kFailed;
      if (loop) KiSegmentLoopDestroy(loop, nullptr);
      if (s == 0) {
        // The polygon is destroyed only once its triangles cover it; until then it has to stay
        // available for the branch that keeps it.
        KiPolygonDestroy(prim, p);
      } else {
        // Not covered, or out of corners: the polygon stays as it was.
        take_back(mesh, last, count, faces, edges);
        // The uncut polygon joins the ring of triangles and is counted with them, so the ring may
        // hold polygons of more than three corners when the status is not zero.
        add_mesh_triangle(mesh, p);
        status |= s;
      }
    }
    ++v->source_counter;
    if (next == head) break;
    p = next;
  }
  map_free(mesh);
  status |= v->mesh_status;
  // The old polygon list is spent by now, its members destroyed or linked into the new ring, so
  // the primitive must be given the new first polygon. This is done even after a failure.
  const KtStatus set = set_polys(prim, mesh->first_triangle);
  if (!mesh->first_triangle) status |= kNoTriangle;
  mesh->last_triangle = nullptr;
  return status | set;
}

/* ---- triangulation ------------------------------------------------------------------------------------------------ */

namespace {

// Counts kept by the primitive go stale as polygons and vertices come and go.
KtStatus recount(KtPrim *prim) {
  KtContents *c = KiPrimitiveGetContents(prim);
  KtStatus s = 0;
  for (KtNat32 code : {KI_PRIM_PROPERTY_NPOLYS, KI_PRIM_PROPERTY_NVERTS})
    if (KiContentsFindOffset(c, code) >= 0) s |= KiPrimitiveResetProperty(prim, code);
  return s;
}

// The end of a triangulation that stops early: a mesh that is not to be kept goes.
KtStatus stop(KtGoMesh *mesh, KtNat32 mode, KtStatus s) {
  // The mesh survives an early end only if the mode keeps it and does not also destroy it. A null
  // mesh is allowed.
  if ((mode & KI_MESH_MODE_DESTROY) || !(mode & KI_MESH_MODE_KEEP)) ks_go_mesh_destroy(mesh);
  return s;
}

}  // namespace

// The stages run in a fixed order: merge the refinement into v->working, split long edges if
// asked, cut into triangles, swap edges, refine by count or edge length, then settle the flags,
// counts and the mesh. The mesh mode, set by KiPrimitiveHierarchicalTriangulate for its passes,
// decides whether an earlier mesh is continued and whether this one outlives the call.
KI_API KtStatus KiPrimitiveTriangulate(KtPrim *prim, KtNat32 method) {
  GoVars *v = ks_go_vars();
  if (!prim || !v || !v->meshes || !v->working) return kBad;
  const KtPrimFlag flags = KiPrimitiveGetFlags(prim);
  const KtNat32 type = flags & KI_PRIM_TYPE_MASK;
  if (type != KI_PRIM_TYPE_POLYGON && type != KI_PRIM_TYPE_MESH) return kBad;
  KtStatus s = ks_go_meshref_merge(prim);
  if (KI_FAILED(s)) return s;
  const KtMeshingRefinement &r = *v->working;
  const KtEnum swap = r.swap_mode;
  const bool pre_split = (r.flags & kPreSplitBit) != 0;
  if (method == KI_TRIANGULATE_BY_REFINEMENT) method = r.method;
  const KtNat32 mode = v->mesh_mode.load(std::memory_order_relaxed);
  // Without the continue bit the kept mesh is ignored here, and ks_go_triangle_mesh_create
  // destroys it when it makes another.
  KtGoMesh *mesh = (mode & KI_MESH_MODE_CONTINUE) ? v->kept_mesh : nullptr;
  bool build;
  if (pre_split) {
    // Faces can be left out only when no swap, no method and no earlier mesh needs them.
    build = !(swap == 0 && method == 0 && !mesh);
    s = ks_go_edge_splitting(prim, r.max_edge, build, &mesh);
    if (KI_FAILED(s)) return stop(mesh, mode, s);
  } else if (swap == 0 && method == 0) {
    // The primitive is already cut, so its polygons stay untouched. Only a mode that keeps a mesh,
    // with none to continue, has one built from them.
    if (flags & KI_PRIM_FLAG_TRIANGULATED) {
      if ((mode & KI_MESH_MODE_KEEP) && !mesh) {
        KtGoMesh *made = ks_go_prim_mesh_create(prim);
        if (!made) return kNoMemory;
        if (v->kept_mesh && v->kept_mesh != made) ks_go_mesh_destroy(v->kept_mesh);
        v->kept_mesh = made;
      }
      return 0;
    }
    build = (mode & KI_MESH_MODE_KEEP) != 0;
  } else {
    build = true;
  }
  s = ks_go_triangle_mesh_create(prim, &mesh, build);
  if (KI_FAILED(s)) return stop(mesh, mode, s);
  if (build) {
    if (swap != 0) {
      // The candidates are set up once per mesh; a continued mesh brings its own along.
      if (!mesh->candidates) s = ks_go_DCedges_initialise(mesh);
      if (!KI_FAILED(s)) s = ks_go_mesh_CDT(mesh, swap, ks_go_swap_hook());
      if (KI_FAILED(s)) return stop(mesh, mode, s);
    }
    // Splitting only adds triangles, so a target already reached is left alone: with 120 triangles
    // a target of 500 refines and a target of 100 does nothing.
    if (method == KI_TRIANGULATE_POLYGON_COUNT && r.target > mesh->triangles)
      s = ks_go_mesh_poly_count(mesh, r.target, swap);
    else if (method == KI_TRIANGULATE_EDGE_LENGTH)
      s = ks_go_mesh_max_edge_length(mesh, r.max_edge, swap);
    if (KI_FAILED(s)) return stop(mesh, mode, s);
  }
  if (mode & KI_MESH_MODE_MARK) s = KiPrimitiveSetFlags(prim, (flags & ~KI_PRIM_TYPE_MASK) | KI_PRIM_TYPE_MESH | KI_PRIM_FLAG_TRIANGULATED);
  s |= recount(prim);
  if (mode & KI_MESH_MODE_DESTROY) {
    s |= ks_go_mesh_destroy(mesh);
    // The edges were destroyed when the mesh was prepared; they can be computed again only now
    // that the polygons are final.
    if (v->edges_existed) return s | KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_EDGES);
  } else if (!(mode & KI_MESH_MODE_KEEP) && mesh && mesh == v->kept_mesh && !(mode & KI_MESH_MODE_CONTINUE)) {
    // Neither kept nor destroyed by the mode: nothing will continue on it.
    s |= ks_go_mesh_destroy(mesh);
  }
  return s;
}

// The list is a ring whose handed-in node is used last: for L, A, B in ring order the passes run
// A, B, L. The first pass marks the primitive and keeps its mesh, those between continue it, and
// the last one destroys it. At least two nodes are needed, so that there is both a first and a
// last pass.
KI_API KtStatus KiPrimitiveHierarchicalTriangulate(KtPrim *prim, KtGenericReference list) {
  GoVars *v = ks_go_vars();
  if (!prim || !list || list->next == list || !v) return kBad;
  KtMeshingRefinement *remembered = KiPrimitiveGetMeshingRefinement(prim);
  // The extra reference keeps the primitive's own refinement alive while the passes set others in
  // its place; ks_go_meshref_delete at the end gives it up.
  if (remembered) ++remembered->refs;
  auto pass = [&](KtGenericReference node, KtNat32 mode) {
    // The mode travels in a shared variable because KiPrimitiveTriangulate has no parameter for
    // it. It must be put back to the rest value after the passes, or later plain calls would run
    // in the mode of the last one.
    v->mesh_mode.store(mode, std::memory_order_relaxed);
    KtStatus s = KiPrimitiveSetMeshingRefinement(prim, static_cast<KtMeshingRefinement *>(node->datum));
    if (!KI_FAILED(s)) s |= KiPrimitiveTriangulate(prim, KI_TRIANGULATE_BY_REFINEMENT);
    return s;
  };
  KtGenericReference node = list->next;
  KtStatus s = pass(node, KI_MESH_MODE_MARK | KI_MESH_MODE_KEEP);
  if (!KI_FAILED(s)) {
    for (node = node->next; node != list; node = node->next) {
      s |= pass(node, KI_MESH_MODE_CONTINUE | KI_MESH_MODE_KEEP);
      if (KI_FAILED(s)) break;
    }
  }
  if (!KI_FAILED(s)) s |= pass(list, KI_MESH_MODE_CONTINUE | KI_MESH_MODE_DESTROY);
  v->mesh_mode.store(kMeshModeRest, std::memory_order_relaxed);
  // A pass that failed leaves no mesh behind.
  if (v->kept_mesh) ks_go_mesh_destroy(v->kept_mesh);
  if (!KI_FAILED(s) && remembered) s |= KiPrimitiveSetMeshingRefinement(prim, remembered);
  ks_go_meshref_delete(remembered);
  return s;
}

/* ---- start and stop ------------------------------------------------------------------------------------------------- */

KtStatus ks_go_mesh_initialise(void) {
  // v->meshes tells whether the lists exist, so a second call is refused. All four are tried even
  // if one fails, and the result is a success only when all were had.
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  if (v->meshes) return kBad;
  v->meshes = KiFreeListCreate(KI_FREELIST_GEOPS_MESHES, sizeof(KtGoMesh));
  v->faces = KiFreeListCreate(KI_FREELIST_GEOPS_MESH_FACES, sizeof(KtGoMeshFace));
  v->edges = KiFreeListCreate(KI_FREELIST_GEOPS_MESH_EDGES, sizeof(KtGoMeshEdge));
  v->edge_refs = KiFreeListCreate(KI_FREELIST_GEOPS_MESH_EDGE_REFS, sizeof(KtGoMeshEdgeRef));
  v->kept_mesh = nullptr;
  v->mesh_mode.store(kMeshModeRest, std::memory_order_relaxed);
  return v->meshes && v->faces && v->edges && v->edge_refs ? 0 : kFailed;
}

KtStatus ks_go_mesh_terminate(void) {
  GoVars *v = ks_go_vars();
  if (!v || !v->meshes) return kBad;
  // The kept mesh goes first, because its records are returned to the lists destroyed below.
  if (v->kept_mesh) ks_go_mesh_destroy(v->kept_mesh);
  KtStatus first = 0;
  for (KtFreeList *list : {&v->meshes, &v->faces, &v->edges, &v->edge_refs}) {
    // Each list is tried whatever happened to the ones before, and the first error is returned.
    // The pointers are nulled in either case, so the meshing can be initialised again.
    const KtStatus s = *list ? KiFreeListDestroy(*list) : 0;
    if (s && !first) first = s;
    *list = nullptr;
  }
  return first;
}
