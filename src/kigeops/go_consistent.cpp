// Consistent orientation: a primitive's polygons turned so that neighbours run
// along their shared edges in opposite directions, split into its connected
// parts on the way; a primitive oriented by one of its polygons.
//
// The pass works on the mesh of the primitive's polygons (one face each). Two
// polygons running along an edge the same way get separate mesh edges and the
// later one is flagged unshared; a flood fill from the first polygon then decides,
// face by face, which ones to turn.

#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "go_internal.h"
#include "kimemman.h"
#include "kipoly.h"

namespace {

using namespace go;

constexpr KtStatus kMissing = 0x40000002u;
constexpr KtNat32 kFaceVisited = 0x8000000u;
constexpr KtNat32 kFaceReverse = 0x10000000u;
constexpr KtNat32 kOrientationCriterion = 7;
constexpr KtInt32 kByNormals = 1;
constexpr KtBitfield kBuilderChecksForParts = 0xF;
constexpr double kShortestNormalSum = 1e-6;
constexpr KtNat32 kDiagUnreversed = 1123, kDiagNoNormals = 1124, kDiagPartsFailed = 1117, kDiagNoPolygon = 1128,
                  kDiagNotInPrimitive = 1129, kDiagWrongType = 1130, kDiagNoMemory = 102;



bool consistent_type(KtPrim *prim) {
  const KtNat32 type = KiPrimitiveGetFlags(prim) & KI_PRIM_TYPE_MASK;
  return type == KI_PRIM_TYPE_MESH || type == KI_PRIM_TYPE_MESH_2;
}

bool by_normals(KtPrim *prim) {
  KtMeshingRefinement *r = KiPrimitiveGetMeshingRefinement(prim);
  _data v = ki::data_none();
  if (!r || KI_FAILED(KiMeshingRefinementGetCriterion(r, kOrientationCriterion, &v))) return false;
  return v.value.int32 == kByNormals;
}

// Edges by their two end points, in either order.
struct PairHash {
  size_t operator()(const std::pair<KtVert *, KtVert *> &p) const {
    return std::hash<void *>()(p.first) * 31 ^ std::hash<void *>()(p.second);
  }
};
using EdgeIndex = std::unordered_map<std::pair<KtVert *, KtVert *>, std::vector<KtGoMeshEdge *>, PairHash>;
std::pair<KtVert *, KtVert *> ends(const KtGoMeshEdge *e) {
  return e->first < e->second ? std::pair{e->first, e->second} : std::pair{e->second, e->first};
}

std::vector<KtGoMeshFace *> faces_of(KtGoMesh *mesh) {
  std::vector<KtGoMeshFace *> out;
  if (KtGoMeshFace *f = mesh->faces) do {
      out.push_back(f);
      f = f->next;
    } while (f && f != mesh->faces);
  return out;
}

// The working records of the pass, drawn from the module's lists (made at module
// start) and all given back when the pass ends.
struct EdgeRecord {
  KtNat32 twins;               // other mesh edges with the same two ends
  EdgeRecord *next;
  KtGoMeshEdge *edge;
  KtGoMeshEdgeRef *twin_refs;  // ring of the twins, in edge-ring order
};
struct FaceRecord {
  KtGoMeshFace copy;  // shares the face's edge references
  EdgeRecord *edges;
};
struct FaceRecordRef {
  FaceRecord *record;
  FaceRecordRef *next;
};

struct NormLists {
  KtFreeList faces = nullptr, face_refs = nullptr, edges = nullptr;
} g_norm;

// The flagged faces' records, in the order they were flagged; the index finds a
// face's record for the flood fill. Gives every record back when it goes.
struct WorkingRecords {
  FaceRecordRef *head = nullptr, *tail = nullptr;
  std::unordered_map<const KtGoMeshFace *, FaceRecord *> of_face;
  bool short_of_memory = false;

  WorkingRecords() = default;
  WorkingRecords(const WorkingRecords &) = delete;
  WorkingRecords &operator=(const WorkingRecords &) = delete;
  ~WorkingRecords() {
    for (FaceRecordRef *n = head; n;) {
      FaceRecordRef *after = n->next;
      for (EdgeRecord *e = n->record->edges; e;) {
        EdgeRecord *later = e->next;
        go::give_ring(e->twin_refs, [](KtGoMeshEdgeRef *x) { go_edge_ref_destroy(x); });
        KiFreeListDeallocate(g_norm.edges, e);
        e = later;
      }
      KiFreeListDeallocate(g_norm.faces, n->record);
      KiFreeListDeallocate(g_norm.face_refs, n);
      n = after;
    }
  }

  // A copy of the face appended to the list; false when its records cannot be had.
  bool append(KtGoMeshFace *f) {
    auto *r = static_cast<FaceRecord *>(KiFreeListAllocate(g_norm.faces));
    auto *n = r ? static_cast<FaceRecordRef *>(KiFreeListAllocate(g_norm.face_refs)) : nullptr;
    if (!n) {
      if (r) KiFreeListDeallocate(g_norm.faces, r);
      return !(short_of_memory = true);
    }
    r->copy = *f;
    r->edges = nullptr;
    *n = {r, nullptr};
    (tail ? tail->next : head) = n;
    tail = n;
    of_face[f] = r;
    return true;
  }

  // The record of the face's edge, or null.
  const EdgeRecord *edge_record(const KtGoMeshFace *f, const KtGoMeshEdge *e) const {
    auto at = of_face.find(f);
    if (at == of_face.end()) return nullptr;
    for (const EdgeRecord *r = at->second->edges; r; r = r->next)
      if (r->edge == e) return r;
    return nullptr;
  }
  bool has_record(const KtGoMeshFace *f) const { return of_face.count(f) != 0; }
};

// Copies of the faces the mesh flagged unshared, in face-ring order; then the twins
// of every edge of each record's face (the other mesh edges with the same ends) as
// its edge records, the faces of twins flagged and appended in turn. False when the
// records run short.
bool find_twins(KtGoMesh *mesh, const std::vector<KtGoMeshFace *> &faces, WorkingRecords &w) {
  for (KtGoMeshFace *f : faces)
    if ((f->flags & kFaceUnshared) && !w.append(f)) return false;
  if (!w.head) return true;
  EdgeIndex index;
  if (KtGoMeshEdge *e = mesh->edges) do {
      index[ends(e)].push_back(e);
      e = e->next;
    } while (e && e != mesh->edges);
  for (FaceRecordRef *n = w.head; n; n = n->next) {
    FaceRecord *rec = n->record;
    KtGoMeshEdgeRef *r = rec->copy.refs;
    if (!r) continue;
    EdgeRecord **last = &rec->edges;
    do {
      KtGoMeshEdge *e = r->edge;
      EdgeRecord *er = nullptr;
      for (KtGoMeshEdge *t : index[ends(e)]) {
        if (t == e) continue;
        if (!er) {
          er = static_cast<EdgeRecord *>(KiFreeListAllocate(g_norm.edges));
          if (!er) return !(w.short_of_memory = true);
          *er = {0, nullptr, e, nullptr};
          *last = er;
          last = &er->next;
        }
        KtGoMeshEdgeRef *twin = go_edge_create_ref(t);
        if (!twin) return !(w.short_of_memory = true);
        if (er->twin_refs) {
          // The ring is held by its last node.
          twin->next = er->twin_refs->next;
          er->twin_refs->next = twin;
        }
        er->twin_refs = twin;
        ++er->twins;
        for (KtGoMeshFace *g : {t->left, t->right})
          if (g && !(g->flags & kFaceUnshared)) {
            g->flags |= kFaceUnshared;
            if (!w.append(g)) return false;
          }
      }
      r = r->next;
    } while (r != rec->copy.refs);
  }
  return true;
}

KtGoMeshFace *other_face(const KtGoMeshEdge *e, const KtGoMeshFace *f) { return e->left == f ? e->right : e->left; }

// Depth first from the first face, with an explicit stack that crosses the edges in
// the order the recursive walk would: each face's edges in ring order, a neighbour's
// whole walk before the next edge.
void flood_fill(KtGoMeshFace *start, const WorkingRecords &w) {
  struct Frame {
    KtGoMeshFace *face;
    KtGoMeshEdgeRef *at;  // the next edge to cross; null once round
  };
  std::vector<Frame> stack;
  start->flags |= kFaceVisited;
  // A flagged face without a record has nothing to cross.
  auto first_edge = [&](KtGoMeshFace *f) {
    return (f->flags & kFaceUnshared) && !w.has_record(f) ? nullptr : f->refs;
  };
  stack.push_back({start, first_edge(start)});
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (!top.at) {
      stack.pop_back();
      continue;
    }
    KtGoMeshFace *f = top.face;
    KtGoMeshEdge *e = top.at->edge;
    top.at = top.at->next == f->refs ? nullptr : top.at->next;
    const bool turned = (f->flags & kFaceReverse) != 0;
    KtGoMeshFace *next = other_face(e, f);
    bool flip = turned;
    if (f->flags & kFaceUnshared) {
      const EdgeRecord *r = w.edge_record(f, e);
      if (r && r->twins == 1) {
        const KtGoMeshEdge *twin = r->twin_refs->edge;
        next = twin->left ? twin->left : twin->right;
        flip = !turned;  // the two run along the edge the same way
      }
    }
    if (!next || next == f || (next->flags & kFaceVisited)) continue;
    next->flags |= kFaceVisited;
    if (flip) next->flags |= kFaceReverse;
    stack.push_back({next, first_edge(next)});
  }
}

KtNat32 reverse_marked(const std::vector<KtGoMeshFace *> &faces, const PolygonOffsets &o) {
  KtNat32 failed = 0;
  for (KtGoMeshFace *f : faces)
    if ((f->flags & kFaceReverse) && f->polygon && KI_FAILED(go_reverse_polygon(f->polygon, o))) ++failed;
  return failed;
}

// By vertex normals: a polygon whose corners' normals add up against its plane turns.
KtNat32 orient_by_normals(KtPrim *prim, const std::vector<KtGoMeshFace *> &faces, const PolygonOffsets &o,
                          KtInt32 normal) {
  KtNat32 failed = 0;
  for (KtGoMeshFace *f : faces) {
    double sum[3] = {0, 0, 0};
    KtGoMeshEdgeRef *r = f->refs;
    if (!r || !f->polygon) continue;
    do {
      const auto *n = reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(r->edge->left == f ? r->edge->first : r->edge->second) + normal);
      for (int i = 0; i < 3; ++i) sum[i] += n[i];
      r = r->next;
    } while (r != f->refs);
    const auto *plane = reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(f->polygon) + o.plane);
    const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    if (length >= kShortestNormalSum && sum[0] * plane[0] + sum[1] * plane[1] + sum[2] * plane[2] < 0 &&
        KI_FAILED(go_reverse_polygon(f->polygon, o)))
      ++failed;
  }
  (void)prim;
  return failed;
}

_pref *consistent_parts(KtPrim *prim, bool single_part);

// A polygon of the pass and whether the flood fill reached it.
struct Placed {
  KtPolygon *polygon;
  bool visited;
};

// The vertex properties a part takes over besides position and normal.
std::vector<KtNat32> carried_vertex_properties(KtContents *contents) {
  std::vector<KtNat32> out;
  KtNat32 count = 0, *codes = nullptr;
  if (KI_FAILED(KiPropertiesMatch(contents, &count, &codes))) return out;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtNat32 c = codes[i];
    if (KI_PROPERTY_KIND(c) != KI_ENTITY_VERTEX || c == KI_VERT_PROPERTY_WORLD || c == KI_VERT_PROPERTY_NEXT ||
        c == KI_VERT_PROPERTY_COVERT || c == KI_VERT_PROPERTY_NORMAL)
      continue;
    out.push_back(c);
  }
  return out;
}

// The unvisited faces' polygons built into a new primitive; null when it cannot be.
KtPrim *build_part(KtPrim *prim, const std::vector<KtPolygon *> &polys, const std::vector<KtVert *> &verts,
                   const PolygonOffsets &o) {
  KtContents *c = KiPrimitiveGetContents(prim);
  const KtInt32 world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD);
  const KtInt32 normal = KiContentsFindOffset(c, KI_VERT_PROPERTY_NORMAL);
  const std::vector<KtNat32> carried = carried_vertex_properties(c);
  KtStatus st = KiPrimitiveBeginPolygonal(0);
  if (!carried.empty()) st |= KiPolygonalSetProperties(KtInt32(carried.size()), carried.data());
  st |= KiPolygonalBeginAddVertices();
  for (KtVert *v : verts) {
    const auto *at = reinterpret_cast<const KtPoint *>(reinterpret_cast<const char *>(v) + world);
    const auto *n = normal >= 0 ? reinterpret_cast<const KtVector *>(reinterpret_cast<const char *>(v) + normal) : nullptr;
    st |= KiPolygonalAddNewVertex(v, at, n);
  }
  st |= KiPolygonalEndAddVertices();
  for (KtVert *v : verts)
    for (KtNat32 code : carried) {
      const KtInt32 off = KiContentsFindOffset(c, code);
      if (off < 0) continue;
      _data d = ki::data_ptr(reinterpret_cast<const char *>(v) + off);
      st |= KiPolygonalAddVertexData(v, code, &d);
    }
  for (KtPolygon *p : polys) {
    st |= KiPolygonalBeginPolygon();
    auto *ring = static_cast<KtVertexReference *>(block_word(p, o.vrefs));
    for (KtVertexReference *r = ring; r;) {
      st |= KiPolygonalAddVertexRef(r->datum);
      r = r->next;
      if (r == ring) break;
    }
    st |= KiPolygonalEndPolygon();
  }
  KtPrim *part = KiPrimitiveEndPolygonal();
  if (part && KI_FAILED(st)) {
    KiPrimitiveDestroy(part);
    return nullptr;
  }
  return part;
}

// Takes the polygons out of the primitive's ring and destroys them, with the
// vertices only they used.
void remove_polygons(KtPrim *prim, const std::vector<KtPolygon *> &gone, const std::vector<KtVert *> &kept_verts_unused,
                     const PolygonOffsets &o) {
  KtContents *c = KiPrimitiveGetContents(prim);
  (void)o;
  ks_go_unlink_polygons(prim, gone);
  for (KtPolygon *p : gone) KiPolygonDestroy(prim, p);

  const KtInt32 vnext = KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT);
  const KtInt32 verts_at = KiContentsFindOffset(c, KI_PRIM_PROPERTY_VERTS);
  std::unordered_map<KtVert *, bool> unused;
  for (KtVert *v : kept_verts_unused) unused[v] = true;
  std::vector<KtVert *> kept;
  auto *vfirst = static_cast<KtVert *>(first_entity(prim, KI_PRIM_PROPERTY_VERTS));
  bool ring = false;
  for (KtVert *v = vfirst; v;) {
    if (!unused.count(v)) kept.push_back(v);
    v = static_cast<KtVert *>(block_word(v, vnext));
    if (v == vfirst) {
      ring = true;
      break;
    }
  }
  for (size_t i = 0; i < kept.size(); ++i)
    set_block_word(kept[i], vnext, i + 1 < kept.size() ? kept[i + 1] : (ring ? kept[0] : nullptr));
  if (verts_at >= 0) set_block_word(prim->properties, verts_at, kept.empty() ? nullptr : kept[0]);
  for (KtVert *v : kept_verts_unused) KiVertexDestroy(prim, v);
  KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_NPOLYS);
  KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_NVERTS);
}

// The unvisited faces as a primitive of their own, appended (with its parts) to the list.
_pref *split_off(KtPrim *prim, const std::vector<Placed> &faces, const PolygonOffsets &o, _pref *result) {
  std::vector<KtPolygon *> gone;
  std::vector<KtVert *> moved;
  std::unordered_map<KtVert *, bool> seen, used_by_staying;
  for (const Placed &f : faces) {
    const bool leaving = !f.visited;
    if (leaving) gone.push_back(f.polygon);
    auto *ring = static_cast<KtVertexReference *>(block_word(f.polygon, o.vrefs));
    for (KtVertexReference *r = ring; r;) {
      auto *v = static_cast<KtVert *>(r->datum);
      if (!leaving) used_by_staying[v] = true;
      else if (!seen.count(v)) seen[v] = true, moved.push_back(v);
      r = r->next;
      if (r == ring) break;
    }
  }
  if (gone.empty()) return result;
  _data was = ki::data_none();
  if (KI_FAILED(KiControlGet(KI_CONTROL_POLYGONS_CHECKS, &was))) return result;
  _data checks = ki::data_bits(kBuilderChecksForParts);
  if (KI_FAILED(KiControlSet(KI_CONTROL_POLYGONS_CHECKS, &checks))) return result;
  KtPrim *part = build_part(prim, gone, moved, o);
  if (part) {
    std::vector<KtVert *> only_theirs;
    for (KtVert *v : moved)
      if (!used_by_staying.count(v)) only_theirs.push_back(v);
    remove_polygons(prim, gone, only_theirs, o);
    KtContents *united = KiContentsUnionContents(KiPrimitiveGetContents(prim), KiPrimitiveGetContents(part), KI_CONTENTS_ALL);
    if (united) KiPrimitiveSetContents(part, united);
    if (KtMeshingRefinement *r = KiPrimitiveGetMeshingRefinement(prim)) KiPrimitiveSetMeshingRefinement(part, r);
  }
  KiControlSet(KI_CONTROL_POLYGONS_CHECKS, &was);
  if (part) result = KiPrimitiveReferenceAppend(result, consistent_parts(part, false));
  return result;
}

_pref *consistent_parts(KtPrim *prim, bool single_part) {
  if (!prim) return nullptr;
  const bool normals = by_normals(prim);
  KtGoMesh *mesh = ks_go_prim_mesh_create(prim);
  if (!mesh) return nullptr;
  // Destroyed however the pass ends, running out of memory included.
  const std::unique_ptr<KtGoMesh, KtStatus (*)(KtGoMesh *)> held(mesh, ks_go_mesh_destroy);
  KtContents *c = KiPrimitiveGetContents(prim);
  const PolygonOffsets o(c);
  const std::vector<KtGoMeshFace *> faces = faces_of(mesh);
  KtNat32 unreversed = 0;
  _pref *result = nullptr;
  std::vector<Placed> placed;
  if (normals) {
    const KtInt32 normal = KiContentsFindOffset(c, KI_VERT_PROPERTY_NORMAL);
    if (normal < 0 || o.plane < 0) {
      ki::diagnostic(KI_STATUS_WARNING, kDiagNoNormals, kModule);
      return nullptr;
    }
    if (!(result = KiPrimitiveReferenceCreate(prim))) return nullptr;
    unreversed = orient_by_normals(prim, faces, o, normal);
  } else if (!faces.empty()) {
    WorkingRecords records;
    if (!find_twins(mesh, faces, records)) {
      ki::diagnostic(kNoMemory, kDiagNoMemory, kModule);
      return nullptr;
    }
    // Made before any polygon turns: a pass that runs short changes nothing.
    result = KiPrimitiveReferenceCreate(prim);
    if (!result) return nullptr;
    flood_fill(faces[0], records);
    unreversed = reverse_marked(faces, o);
    for (KtGoMeshFace *f : faces)
      if (f->polygon) placed.push_back({f->polygon, (f->flags & kFaceVisited) != 0});
  }
  bool all = true;
  for (const Placed &x : placed) all = all && x.visited;
  if (!all && single_part) {
    KiPrimitiveReferenceDestroy(result, 0);
    result = nullptr;
  } else if (!all && result) {
    result = split_off(prim, placed, o, result);
  }
  KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_EDGES);
  if (unreversed) ki::diagnostic(KI_STATUS_WARNING, kDiagUnreversed, kModule, unreversed, static_cast<const void *>(prim));
  return result;
}

}  // namespace

void ks_go_unlink_polygons(KtPrim *prim, const std::vector<KtPolygon *> &gone) {
  KtContents *c = KiPrimitiveGetContents(prim);
  const KtInt32 polys_at = KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS);
  const KtInt32 next = KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT);
  const KtInt32 prev = KiContentsFindOffset(c, KI_POLY_PROPERTY_PREV);
  if (next < 0) return;
  std::unordered_map<KtPolygon *, bool> leaving;
  for (KtPolygon *p : gone) leaving[p] = true;
  std::vector<KtPolygon *> staying;
  auto *first = static_cast<KtPolygon *>(first_entity(prim, KI_PRIM_PROPERTY_POLYS));
  for (KtPolygon *p = first; p;) {
    if (!leaving.count(p)) staying.push_back(p);
    p = static_cast<KtPolygon *>(block_word(p, next));
    if (p == first) break;
  }
  for (size_t i = 0; i < staying.size(); ++i) {
    set_block_word(staying[i], next, staying[(i + 1) % staying.size()]);
    if (prev >= 0) set_block_word(staying[i], prev, staying[(i + staying.size() - 1) % staying.size()]);
  }
  if (polys_at >= 0) set_block_word(prim->properties, polys_at, staying.empty() ? nullptr : staying[0]);
}

KI_API _pref *KiPrimitiveConsistentParts(KtPrim *prim) {
  if (!prim) return nullptr;
  if (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_CONSISTENT) return KiPrimitiveReferenceCreate(prim);
  if (!consistent_type(prim)) return nullptr;
  _pref *parts = go::no_memory_guard<_pref *>(nullptr, [&] { return consistent_parts(prim, false); });
  if (_pref *n = parts) do {
      auto *p = static_cast<KtPrim *>(n->datum);
      KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | KI_PRIM_FLAG_CONSISTENT);
      n = n->next;
    } while (n && n != parts);
  return parts;
}

KI_API _pref *KiPrimitiveReferenceConsistentParts(_pref *list) {
  if (!list) return nullptr;
  _pref *result = nullptr;
  KtNat32 failed = 0;
  // The list is held by its last node: its order starts after it.
  for (_pref *n = list->next; n; n = n->next) {
    _pref *parts = KiPrimitiveConsistentParts(static_cast<KtPrim *>(n->datum));
    if (parts) result = KiPrimitiveReferenceAppend(result, parts);
    else ++failed;
    if (n == list) break;
  }
  if (failed) ki::diagnostic(KI_STATUS_WARNING, kDiagPartsFailed, kModule, failed);
  return result;
}

namespace {

KtStatus consistent_polygon(KtPrim *prim, KtPolygon *poly, KtBoolean keep) {
  if (!prim || !poly) {
    ki::diagnostic(KI_STATUS_ERROR, kDiagNoPolygon, kModule);
    return kBad;
  }
  if (!consistent_type(prim)) {
    ki::diagnostic(KI_STATUS_ERROR, kDiagWrongType, kModule);
    return kBad;
  }
  if (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_CONSISTENT) return keep ? 0 : KiPrimitiveReverse(prim);
  const PolygonOffsets o(KiPrimitiveGetContents(prim));
  bool found = false;
  auto *first = static_cast<KtPolygon *>(first_entity(prim, KI_PRIM_PROPERTY_POLYS));
  for (KtPolygon *p = first; p && o.next >= 0;) {
    if (p == poly) {
      found = true;
      break;
    }
    p = static_cast<KtPolygon *>(block_word(p, o.next));
    if (p == first) break;
  }
  if (!found) {
    ki::diagnostic(KI_STATUS_ERROR, kDiagNotInPrimitive, kModule, static_cast<const void *>(poly),
                   static_cast<const void *>(prim));
    return kBad;
  }
  if (o.plane < 0) return kMissing;
  KtFloat before[3];
  std::memcpy(before, reinterpret_cast<const char *>(poly) + o.plane, sizeof before);
  _pref *parts = consistent_parts(prim, true);
  if (!parts) return kMissing;
  KiPrimitiveReferenceDestroy(parts, 0);
  KtFloat after[3];
  std::memcpy(after, reinterpret_cast<const char *>(poly) + o.plane, sizeof after);
  const bool turned = double(before[0]) * after[0] + double(before[1]) * after[1] + double(before[2]) * after[2] < 0;
  if (turned == (keep != 0)) return KiPrimitiveReverse(prim);
  return 0;
}

}  // namespace

KI_API KtStatus KiPrimitiveConsistentPolygon(KtPrim *prim, KtPolygon *poly, KtBoolean keep) {
  return go::no_memory_guard(kNoMemory, [&] { return consistent_polygon(prim, poly, keep); });
}

/* ---- the pass's free lists ---------------------------------------------------------------------------- */

namespace {
constexpr KtNat32 kFaceRecordList = 0x160012u, kFaceRefList = 0x160013u, kEdgeRecordList = 0x160014u;
constexpr size_t kFaceRecordSize = sizeof(FaceRecord);
constexpr size_t kFaceRefSize = sizeof(FaceRecordRef);
constexpr size_t kEdgeRecordSize = sizeof(EdgeRecord);
}  // namespace

KtStatus ks_go_norm_initialise(void) {
  if (g_norm.faces) return kBad;
  g_norm.faces = KiFreeListCreate(kFaceRecordList, kFaceRecordSize);
  g_norm.face_refs = KiFreeListCreate(kFaceRefList, kFaceRefSize);
  g_norm.edges = KiFreeListCreate(kEdgeRecordList, kEdgeRecordSize);
  if (g_norm.faces && g_norm.face_refs && g_norm.edges) return 0;
  for (KtFreeList *l : {&g_norm.faces, &g_norm.face_refs, &g_norm.edges}) {
    if (*l) KiFreeListDestroy(*l);
    *l = nullptr;
  }
  return 0x40000002u;
}

KtStatus ks_go_norm_terminate(void) {
  if (!g_norm.faces) return kBad;
  KtStatus s = 0;
  for (KtFreeList *l : {&g_norm.faces, &g_norm.face_refs, &g_norm.edges}) {
    s |= KiFreeListDestroy(*l);
    *l = nullptr;
  }
  return s;
}
