// The hidden-line process: expansion of the scene, facing and silhouettes,
// clipping against the view volume, segmentation at crossings, the visibility of
// each segment and its output.
//
// Everything of a run lives in the run's own records: the scene's primitives are
// read, never written (their edge flags stay as they were; the silhouette and
// visibility bits exist only in the flags sent).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>
#include <unordered_map>
#include <vector>

#include "hl_internal.h"
#include "hl_store.h"
#include "ki_geom_entities.h"
#include "ki_kernel.h"
#include "ki_progress.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiview.h"
#include "kixform.h"

namespace kirenhid {
namespace {

// Render expansion into copies: the scene's own primitives are never given the
// run's contents in place.
constexpr KtNat32 kExpandFlags = 0x30026u & ~KI_EXPAND_IN_PLACE;
// With parametric coordinates carried: the expansion keeps them on its vertices.
constexpr KtNat32 kExpandParametric = 0x80u;
// Surface topology data per vertex, declared by the surface module when it is there.
constexpr KtNat32 kVertexTopology = 1040;
// A boundary edge's first polygon turned away by this much moves the test point.
constexpr double kTurnedAway = 0.001;
constexpr KtNat32 kExpandAtOnce = 0x8u;
constexpr double kPlaneEdgeOn = 0.01;
constexpr double kClipTolerance = 1e-6;
constexpr double kBoundaryTolerance = 1e-5;
constexpr double kParamEpsilon = 1e-7;
// The relative tolerance of an edge's cuts: a crossing this near an end of the edge,
// or near a cut already made, does not cut it.
constexpr double kCutTolerance = 1e-4;
// A stretch starting or ending this far inside its edge does not reach the edge's end.
constexpr double kPartialEnd = 0.001;
constexpr KtNat32 kFacetModule = 13;
constexpr KtNat32 kFacetShareMode = 0xD0004u;
constexpr KtNat32 kFacetShareForExpansion = 0x3F0000u;
constexpr KtNat32 kIntersections = 0x160002u;

template <typename T> T *at(void *block, KtInt32 offset) {
  return reinterpret_cast<T *>(static_cast<char *>(block) + offset);
}

// A divided screen point and its homogeneous w.
struct SPoint {
  double x = 0, y = 0, z = 0, w = 1;
};

// A parameter along an edge, 0 at its first end and 1 at its second, in a list kept
// rising; the nodes come from the run's parameter list.
struct Weight {
  Weight *next;
  KtFloat t;
};

// An edge of the drawing: its ends on screen (after clipping), its flag word and
// the polygons it bounds (never occluders of itself), the world plane of the first,
// and the ends' parametric coordinates when the run carries them.
struct HEdge {
  KtPrim *prim = nullptr;
  void *edge = nullptr;
  KtNat32 flags = 0;
  SPoint a, b;
  const void *polys[2] = {nullptr, nullptr};
  const KtFloat *plane = nullptr;
  bool has_params = false;
  KtFloat pa[2] = {0, 0}, pb[2] = {0, 0};
  Weight *weights = nullptr;  // the candidate's cuts during phase 3
  KtHlEdgeData *data = nullptr;  // its data record, which holds the head of those cuts
  double box[4] = {0, 0, 0, 0};
};

struct Offsets {
  KtInt32 world = -1, vnext = -1, polys = -1, pnext = -1, vrefs = -1, plane = -1, edges = -1, enext = -1,
          eflags = -1, evrefs = -1, epolys = -1, params = -1, normal = -1, screen = -1, covert = -1, eclip = -1,
          pedges = -1, elinks = -1, verts = -1, edata = -1, pdata = -1;
};

// A polygon that can hide something: its outline on screen and its plane there, and
// what the visibility walks follow: the loop of its outline's vertex references and
// its edge ring from the edge head, read by the offsets of its primitive's contents.
struct Occluder {
  const void *poly = nullptr;
  std::vector<SPoint> outline;
  std::vector<double> xy;  // the outline's x, y pairs
  double plane[4] = {0, 0, 0, 0};  // a x + b y + c z + d = 0, (a, b, c) of unit length
  double box[4] = {0, 0, 0, 0};
  KtVertexReference *loop = nullptr;
  void *head = nullptr;
  Offsets o;
};

// An occluder node: the occluder, an outline vertex known to lie in the cell and an
// edge of the outline known to cross it (none when the node covers the cell), and the
// last ones of its walks.
struct OccluderRef {
  OccluderRef *next;
  const Occluder *occluder;
  KtVertexReference *vert, *last_vert;
  void *side, *last_side;
};

Offsets offsets_of(KtPrim *p) {
  KtContents *c = p->contents;
  Offsets o;
  o.world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD);
  o.vnext = KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT);
  o.polys = KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS);
  o.pnext = KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT);
  o.vrefs = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS);
  o.plane = KiContentsFindOffset(c, KI_POLY_PROPERTY_PLANE);
  o.edges = KiContentsFindOffset(c, KI_PRIM_PROPERTY_EDGES);
  o.enext = KiContentsFindOffset(c, KI_EDGE_PROPERTY_NEXT);
  o.eflags = KiContentsFindOffset(c, KI_EDGE_PROPERTY_FLAGS);
  o.evrefs = KiContentsFindOffset(c, KI_EDGE_PROPERTY_VREFS);
  o.epolys = KiContentsFindOffset(c, KI_EDGE_PROPERTY_POLYS);
  o.normal = KiContentsFindOffset(c, KI_VERT_PROPERTY_NORMAL);
  o.screen = KiContentsFindOffset(c, KI_VERT_PROPERTY_SCREEN);
  o.covert = KiContentsFindOffset(c, KI_VERT_PROPERTY_COVERT);
  o.eclip = KiContentsFindOffset(c, KI_EDGE_PROPERTY_VREFSCLIP);
  o.pedges = KiContentsFindOffset(c, KI_POLY_PROPERTY_EDGES);
  o.elinks = KiContentsFindOffset(c, KI_EDGE_PROPERTY_EDGES);
  o.verts = KiContentsFindOffset(c, KI_PRIM_PROPERTY_VERTS);
  o.edata = KiContentsFindOffset(c, KI_EDGE_PROPERTY_HL_DATA);
  o.pdata = KiContentsFindOffset(c, KI_POLY_PROPERTY_HL_DATA);
  if (ctl_bool(KI_CTL_HL_PARAMETRIC)) o.params = KiContentsFindOffset(c, KI_VERT_PROPERTY_PARAMETRICCOORDS);
  return o;
}

bool finite(const KtHPoint &h) {
  return std::isfinite(h.x) && std::isfinite(h.y) && std::isfinite(h.z) && std::isfinite(h.w);
}

SPoint divide(const KtHPoint &h) {
  const double f = h.w != 0 ? 1.0 / h.w : 0.0;
  return SPoint{h.x * f, h.y * f, h.z * f, h.w};
}

void bounds_of(const SPoint *pts, size_t n, double box[4]) {
  box[0] = box[2] = HUGE_VAL;
  box[1] = box[3] = -HUGE_VAL;
  for (size_t i = 0; i < n; ++i) {
    box[0] = std::min(box[0], pts[i].x), box[1] = std::max(box[1], pts[i].x);
    box[2] = std::min(box[2], pts[i].y), box[3] = std::max(box[3], pts[i].y);
  }
}

bool boxes_meet(const double a[4], const double b[4]) {
  return a[0] <= b[1] && b[0] <= a[1] && a[2] <= b[3] && b[2] <= a[3];
}

// The view of a run: the clip window and what the facing tests need.
struct ViewData {
  double window[6] = {0, 1, 0, 1, 0, 1};
  double eye[3] = {0, 0, 0};
  double direction[3] = {0, 0, -1};
  // The facing row: the third row of the screen-to-world matrix, the world point
  // (or direction) that screen z runs towards; its length taken from its values
  // rounded to float, the unit of the edge-on tolerance.
  double facing[4] = {0, 0, 0, 0};
  double facing_length = 0;
  // The screen-to-world matrix, by rows: a world plane P is D = M P on screen.
  double to_world[4][4] = {};
  bool perspective = true;
  bool has_direction = false;
};

bool read_view(ViewData &v) {
  _data d = ki::data_none();
  if (KiViewParamGet(KI_VIEW_PARAM_SCREEN_WINDOW, &d) != 0 || !d.value.ptr) return false;
  const KtFloat *w = static_cast<const KtFloat *>(d.value.ptr);
  for (int i = 0; i < 6; ++i) v.window[i] = w[i];
  if (KiViewParamGet(KI_VIEW_PARAM_FROM, &d) == 0 && d.value.ptr) {
    const KtFloat *e = static_cast<const KtFloat *>(d.value.ptr);
    for (int i = 0; i < 3; ++i) v.eye[i] = e[i];
  }
  if (KiViewParamGet(KI_VIEW_PARAM_DIRECTION, &d) == 0 && d.value.ptr) {
    const KtFloat *e = static_cast<const KtFloat *>(d.value.ptr);
    for (int i = 0; i < 3; ++i) v.direction[i] = e[i];
    const double len = std::sqrt(v.direction[0] * v.direction[0] + v.direction[1] * v.direction[1] +
                                 v.direction[2] * v.direction[2]);
    if (len > 0) {
      for (double &c : v.direction) c /= len;
      v.has_direction = true;
    }
  }
  if (KiViewParamGet(KI_VIEW_PARAM_WORLD_TO_SCREEN_BLOCK, &d) == 0 && d.value.ptr) {
    const KtDouble *m = static_cast<const KtDouble *>(d.value.ptr) + 16;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) v.to_world[i][j] = m[4 * i + j];
    const KtDouble *row = m + 8;
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
      v.facing[i] = row[i];
      const double f = KtFloat(row[i]);
      sum += f * f;
    }
    v.facing_length = std::sqrt(sum);
  }
  if (KiViewParamGet(KI_VIEW_PARAM_PROJECTION, &d) == 0 && d.value.ptr)
    v.perspective = *static_cast<const KtInt32 *>(d.value.ptr) == KI_VIEW_PROJECTION_PERSPECTIVE;
  return true;
}

// The run's material.
struct Run {
  ViewData view;
  std::vector<_pref *> lists;          // the expansions of scene primitives
  std::vector<KtPrim *> prims;         // the primitives to draw
  std::vector<KtPrim *> copies;        // copies the run made, destroyed at its end
  std::vector<HEdge> candidates;
  std::vector<HEdge> hidden;
  std::vector<HlClipEdge> clips;  // the outline sides on the view boundary
  std::deque<Occluder> occluders;  // where the occluder list's nodes point
  // The occluder list, as the classification makes it.
  OccluderRef *occluder_list = nullptr, *occluder_tail = nullptr;
  // Polygons of primitives partly in view, whose vrefsclip the run set.
  std::vector<std::pair<KtPrim *, void *>> clipped;
  // Edges of such primitives whose vrefsclip the edge pass set: their own ends, or
  // two clip vertices of their own.
  std::vector<std::pair<KtPrim *, void *>> clipped_edges;
  // The run's records from the module's lists, given back at its end: the edges'
  // data records, the polygons' screen planes, and the nodes of the candidate, hidden
  // and clip edge lists.
  std::vector<std::pair<KtPrim *, void *>> data_edges, plane_polys;
  // The clip edges the run made along clipped outlines, destroyed at its end.
  std::vector<std::pair<KtPrim *, KtEdge *>> clip_edges;
  KtHlEdgeRef *candidate_list = nullptr, *hidden_list = nullptr, *clip_list = nullptr;
  KtNat32 considered = 0, excluded = 0, output = 0;
  bool all_edges = false;
  ~Run();
};

// A clipped outline that is not the polygon's own goes, with the vertices the
// clipping made (those outside the primitive's ring); every vrefsclip is cleared.
void drop_clipped(const Run &r) {
  for (const auto &[p, poly] : r.clipped) {
    const KtInt32 clip = KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_VREFSCLIP);
    const KtInt32 vrefs = KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_VREFS);
    const KtInt32 vnext = KiContentsFindOffset(p->contents, KI_VERT_PROPERTY_NEXT);
    if (clip < 0 || vrefs < 0) continue;
    auto *&ring = *at<KtVertexReference *>(poly, clip);
    if (ring && ring != *at<KtVertexReference *>(poly, vrefs)) {
      std::vector<KtVertexReference *> nodes;
      KtVertexReference *n = ring;
      do {
        nodes.push_back(n);
        n = n->next;
      } while (n && n != ring);
      for (KtVertexReference *node : nodes) {
        auto *v = static_cast<KtVert *>(node->datum);
        if (v && vnext >= 0 && !*at<void *>(v, vnext)) KiVertexDestroy(p, v);
        node->next = node;
        KiVertexReferenceDestroy(p, node, 0);
      }
    }
    ring = nullptr;
  }
}

// An edge's clip vertices go with their references; every vrefsclip set is cleared.
void drop_clipped_edges(const Run &r) {
  for (const auto &[p, e] : r.clipped_edges) {
    const KtInt32 clip = KiContentsFindOffset(p->contents, KI_EDGE_PROPERTY_VREFSCLIP);
    const KtInt32 vrefs = KiContentsFindOffset(p->contents, KI_EDGE_PROPERTY_VREFS);
    if (clip < 0 || vrefs < 0) continue;
    auto *&ring = *at<KtVertexReference *>(e, clip);
    if (ring && ring != *at<KtVertexReference *>(e, vrefs)) KiVertexReferenceDestroy(p, ring, 1);
    ring = nullptr;
  }
}

// Each record goes back to its list, and the property that held it is cleared.
void give_back_records(Run &r) {
  auto give_held = [](const std::vector<std::pair<KtPrim *, void *>> &held, KtNat32 code, RunList kind) {
    for (const auto &[p, block] : held) {
      const KtInt32 at_offset = KiContentsFindOffset(p->contents, code);
      if (at_offset < 0) continue;
      void *&item = *at<void *>(block, at_offset);
      // A clip edge that is no candidate still holds its parameter list.
      if (kind == kListEdgeData && item)
        for (auto *w = static_cast<Weight *>(static_cast<KtHlEdgeData *>(item)->params); w;) {
          Weight *next = w->next;
          give_item(kListParams, w);
          w = next;
        }
      give_item(kind, item);
      item = nullptr;
    }
  };
  give_held(r.data_edges, KI_EDGE_PROPERTY_HL_DATA, kListEdgeData);
  give_held(r.plane_polys, KI_POLY_PROPERTY_HL_DATA, kListScreenPlanes);
  r.data_edges.clear();
  r.plane_polys.clear();
  for (KtHlEdgeRef **list : {&r.candidate_list, &r.hidden_list, &r.clip_list}) {
    for (KtHlEdgeRef *n = *list; n;) {
      KtHlEdgeRef *next = n->next;
      give_item(kListEdgeRefs, n);
      n = next;
    }
    *list = nullptr;
  }
}

// The clip edges go before the clipped outlines whose references they hold.
void destroy_clip_edges(Run &r) {
  for (const auto &[p, e] : r.clip_edges) {
    for (KtNat32 code : {KI_EDGE_PROPERTY_VREFS, KI_EDGE_PROPERTY_VREFSCLIP})
      if (const KtInt32 off = KiContentsFindOffset(p->contents, code); off >= 0) *at<void *>(e, off) = nullptr;
    KiEdgeDestroy(p, e);
  }
  r.clip_edges.clear();
}

template <typename N> void give_back(RunList kind, N *head) {
  const KtFreeList list = state().lists[kind];
  while (head) {
    N *next = head->next;
    KiFreeListDeallocate(list, head);
    head = next;
  }
}

// Appends a copy of a node to a list that keeps its own order; false when no node
// can be had.
template <typename N> bool append(RunList kind, const N &node, N *&head, N *&tail) {
  auto *n = static_cast<N *>(KiFreeListAllocate(state().lists[kind]));
  if (!n) return false;
  *n = node;
  n->next = nullptr;
  (tail ? tail->next : head) = n;
  tail = n;
  return true;
}

void release(Run &r) {
  // The candidates' parameter lists first: their data records name them.
  for (HEdge &e : r.candidates) {
    give_back(kListParams, e.weights);
    e.weights = nullptr;
    if (e.data) e.data->params = nullptr;
  }
  give_back_records(r);
  destroy_clip_edges(r);
  drop_clipped(r);
  r.clipped.clear();
  drop_clipped_edges(r);
  r.clipped_edges.clear();
  for (_pref *list : r.lists) KiPrimitiveReferenceContract(list);
  for (KtPrim *p : r.copies) KiPrimitiveDestroy(p);
  r.lists.clear();
  r.copies.clear();
  r.prims.clear();
  r.candidates.clear();
  r.hidden.clear();
  r.clips.clear();
  give_back(kListOccluders, r.occluder_list);
  r.occluder_list = r.occluder_tail = nullptr;
  r.occluders.clear();
}

Run::~Run() { release(*this); }

/* ---- expansion ------------------------------------------------------------------------------------ */

KtInt32 bounds_code(KtPrim *p) {
  KtFloat box[6] = {0, 0, 0, 0, 0, 0};
  if (KiPrimitiveGetBounds(p, box) != 0) return KI_VIEW_BOUNDS_PARTLY;
  if (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED) {
    _data t = ki::data_none();
    if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_TRANSFORM, &t) == 0 && t.value.ptr) {
      KtBounds out;
      if (KiTransformBounds(out, box, *static_cast<KtTransform *>(t.value.ptr)) == 0) std::memcpy(box, out, sizeof box);
    }
  }
  for (KtFloat f : box)
    if (!std::isfinite(f)) return KI_VIEW_BOUNDS_PARTLY;
  KtInt32 rect[4];
  return KiViewProjectBoundsToImage(box, rect);
}

bool trivial(KtNat32 type) { return type == 1 || type == 3 || type == 5 || type == 6; }

// Continuous drawing with the area control: polygons carry their area (property 521).
bool area_wanted() { return ctl_bool(KI_CTL_HL_CONTINUOUS) && ctl_bool(KI_CTL_HL_AREA); }

KtContents *working_contents() {
  static const KtNat32 kCodes[] = {
      KI_PRIM_PROPERTY_FLAGS,    KI_PRIM_PROPERTY_EDGES,    KI_PRIM_PROPERTY_POLYS,     KI_PRIM_PROPERTY_VERTS,
      KI_POLY_PROPERTY_VREFS,    KI_POLY_PROPERTY_VREFSCLIP, KI_POLY_PROPERTY_NEXT,     KI_POLY_PROPERTY_PLANE,
      KI_POLY_PROPERTY_EDGES,    KI_POLY_PROPERTY_HL_DATA,  KI_EDGE_PROPERTY_VREFS,     KI_EDGE_PROPERTY_VREFSCLIP,
      KI_EDGE_PROPERTY_NEXT,     KI_EDGE_PROPERTY_FLAGS,    KI_EDGE_PROPERTY_POLYS,     KI_EDGE_PROPERTY_EDGES,
      KI_EDGE_PROPERTY_HL_DATA,  KI_VERT_PROPERTY_WORLD,    KI_VERT_PROPERTY_SCREEN,    KI_VERT_PROPERTY_NEXT};
  KtContents *run = KiContentsMatch(KtNat32(sizeof kCodes / sizeof kCodes[0]), kCodes);
  // Parametric coordinates and, where the surface module declared it, the vertices'
  // topology data; the polygons' area for the priority of continuous drawing.
  if (run && ctl_bool(KI_CTL_HL_PARAMETRIC)) {
    const char *name = nullptr;
    const bool topology = KiPropertyEnquire(kVertexTopology, &name, nullptr, nullptr, nullptr) == 0;
    const KtNat32 codes[2] = {KI_VERT_PROPERTY_PARAMETRICCOORDS, kVertexTopology};
    if (KtContents *more = KiContentsUnion(run, topology ? 2 : 1, codes)) run = more;
  }
  if (run && area_wanted()) {
    const KtNat32 code = KI_POLY_PROPERTY_AREA;
    if (KtContents *more = KiContentsUnion(run, 1, &code)) run = more;
  }
  // A client's extra codes travel with every primitive of the drawing.
  if (auto *extra = static_cast<KtContents *>(ctl_ptr(KI_CTL_HL_EXTRA_CONTENTS)); run && extra)
    if (KtContents *both = KiContentsUnionContents(run, extra, 15)) return both;
  return run;
}

// A primitive of the drawing: temporary results of the expansion are used as they
// are, with the run's properties added where the expansion did not give them (a
// member copied out of an untransformed instance keeps its own contents) and their
// edges built again for those properties; anything else is copied with the run's
// contents (the copy builds its own edges), so that nothing of the scene is changed.
// Poly-lines' edges are read from their vertex loops.
KtStatus take(Run &r, KtPrim *p, KtContents *contents) {
  const KtNat32 type = KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK;
  if (!trivial(type)) return 0;
  if (!(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TEMPORARY)) {
    KtPrim *copy = KiPrimitiveCopy(p, contents);
    if (!copy) return KI_STATUS_NO_MEMORY;
    r.copies.push_back(copy);
    p = copy;
  } else {
    if (!KiContentsIsSubset(contents, p->contents, 15)) {
      KtContents *both = KiContentsUnionContents(p->contents, contents, 15);
      if (!both) return KI_STATUS_NO_MEMORY;
      if (const KtStatus s = KiPrimitiveSetContents(p, both); KI_FAILED(s)) return s;
    }
    if (type != 5 && type != 6) KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_EDGES);
  }
  // Computed again on demand, for the polygons as the run has them.
  if (area_wanted()) KiPolygonResetProperty(p, nullptr, KI_POLY_PROPERTY_AREA);
  r.prims.push_back(p);
  return 0;
}

// Takes every primitive of an expansion; the list is contracted with the run's.
KtStatus take_all(Run &r, _pref *expansion, KtContents *contents) {
  r.lists.push_back(expansion);
  KtStatus status = 0;
  for (_pref *e = expansion->next;; e = e->next) {
    if (e->datum) status |= take(r, static_cast<KtPrim *>(e->datum), contents);
    if (e == expansion || KI_FAILED(status)) break;
  }
  return status;
}

// Level by level: p expanded one level (flags without "expand again"); a result of
// a trivial kind expanded as one, kept itself when that yields nothing; any other
// result expanded the same way again, one that holds a primitive of the chain
// above it dropped, as the full expansion drops a primitive that contains itself.
// The one-level list is contracted after the lists made from its results, which
// may be temporaries of it.
KtStatus expand_levels(Run &r, KtPrim *p, KtContents *contents, KtNat32 flags, std::vector<KtPrim *> &chain) {
  _pref *level = KiPrimitiveExpand(p, contents, flags & ~KI_EXPAND_FULL);
  if (!level) return state().status_word && (*state().status_word & 0x4u) ? KI_STATUS_NO_MEMORY : 0;
  chain.push_back(p);
  KtStatus status = 0;
  for (_pref *e = level->next;; e = e->next) {
    auto *q = static_cast<KtPrim *>(e->datum);
    if (q && std::find(chain.begin(), chain.end(), q) == chain.end()) {
      if (trivial(KiPrimitiveGetFlags(q) & KI_PRIM_TYPE_MASK)) {
        if (_pref *expansion = KiPrimitiveExpand(q, contents, flags)) status |= take_all(r, expansion, contents);
        else if (state().status_word && (*state().status_word & 0x4u)) status |= KI_STATUS_NO_MEMORY;
        else status |= take(r, q, contents);
      } else {
        status |= expand_levels(r, q, contents, flags, chain);
      }
    }
    if (e == level || KI_FAILED(status)) break;
  }
  chain.pop_back();
  r.lists.push_back(level);
  return status;
}

// Phase 1: every scene primitive whose bounds reach the image, expanded.
KtStatus build_visible_prims(Run &r, _pref *list) {
  KtContents *contents = working_contents();
  KtNat32 n = 0;
  for (_pref *node = list->next;; node = node->next) {
    ++n;
    if (node == list) break;
  }
  progress_items(n);
  KtStatus status = 0;
  _pref *node = list;
  do {
    node = node->next;
    auto *p = static_cast<KtPrim *>(node->datum);
    if (p && bounds_code(p) != KI_VIEW_BOUNDS_HIDDEN) {
      const KtNat32 type = KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK;
      KtNat32 flags = kExpandFlags;
      if (ctl_bool(KI_CTL_HL_PARAMETRIC)) flags |= kExpandParametric;
      const bool at_once = trivial(type) || ctl_bool(KI_CTL_HL_EXPAND_AT_ONCE);
      if (!trivial(type)) flags |= kExpandAtOnce;
      if (!at_once) {
        std::vector<KtPrim *> chain;
        status |= expand_levels(r, p, contents, flags & ~kExpandAtOnce, chain);
      } else if (_pref *expansion = KiPrimitiveExpand(p, contents, flags)) {
        status |= take_all(r, expansion, contents);
      } else if (state().status_word && (*state().status_word & 0x4u)) {
        status = KI_STATUS_NO_MEMORY;
      } else {
        status |= take(r, p, contents);
      }
    }
    if (check_interrupt() || interrupted()) return status | KI_STATUS_INTERRUPTED;
    if (KI_FAILED(status)) return status;
    progress_item(1, status);
  } while (node != list);
  return status;
}

/* ---- classification and clipping ----------------------------------------------------------------- */

struct Facing {
  bool faces = false;    // front side seen: the facing and silhouette tests
  bool edge_on = false;  // turned away but within the edge-on tolerance
  bool occludes = false;
  const KtFloat *plane = nullptr;
};

// The polygon's plane against the facing row: 0 facing, 1 facing and nearly
// edge-on, 2 turned away and nearly edge-on (within x), -1 turned away; a NaN
// counts as turned away.
int classify_facing(const ViewData &v, const KtFloat *plane, double x) {
  const double a = double(plane[0]) * v.facing[0] + double(plane[1]) * v.facing[1] +
                   double(plane[2]) * v.facing[2] + double(plane[3]) * v.facing[3];
  if (a < -x) return 0;
  if (a < 0 && -x <= a) return 1;
  if (a >= 0 && a < x) return 2;
  return -1;
}

bool silhouette(const ViewData &v, const KtFloat *n) {
  if (!v.has_direction || !n) return false;
  const double x = n[0] * v.direction[0] + n[1] * v.direction[1] + n[2] * v.direction[2];
  const double t = ctl_double(KI_CTL_HL_SILHOUETTE_TOLERANCE);
  return std::fabs(x) < t * (1 + std::fabs(x));
}

// Clips the segment between two homogeneous points to the view volume; false when
// nothing is left. `clipped` tells whether an end moved (or lay on a plane).
bool clip_segment(const double W[6], KtHPoint &a, KtHPoint &b, bool &clipped, double &t0, double &t1) {
  t0 = 0.0, t1 = 1.0;
  clipped = false;
  const double ax[3] = {a.x, a.y, a.z}, bx[3] = {b.x, b.y, b.z};
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      const double wv = W[2 * axis + side];
      const double ea = side == 0 ? ax[axis] - wv * a.w + kClipTolerance : wv * a.w - ax[axis] + kClipTolerance;
      const double eb = side == 0 ? bx[axis] - wv * b.w + kClipTolerance : wv * b.w - bx[axis] + kClipTolerance;
      if (ea <= 0 || eb <= 0) clipped = true;
      if (ea < 0 && eb < 0) return false;
      if (ea < 0) t0 = std::max(t0, ea / (ea - eb));
      else if (eb < 0) t1 = std::min(t1, ea / (ea - eb));
    }
  }
  if (!(t0 <= t1)) return false;
  auto lerp = [](const KtHPoint &p, const KtHPoint &q, double t) {
    return KtHPoint{KtFloat(p.x + t * (q.x - p.x)), KtFloat(p.y + t * (q.y - p.y)), KtFloat(p.z + t * (q.z - p.z)),
                    KtFloat(p.w + t * (q.w - p.w))};
  };
  const KtHPoint na = lerp(a, b, t0), nb = lerp(a, b, t1);
  a = na;
  b = nb;
  return true;
}

// Boundary flags of a divided screen point: 0x1/0x2 x min/max, 0x4/0x8 y, 0x10/0x20 z.
KtNat32 hl_get_vert_clip_flag(const double W[6], const SPoint &p) {
  const double v[3] = {p.x, p.y, p.z};
  KtNat32 f = 0;
  for (int axis = 0; axis < 3; ++axis) {
    auto on = [](double c, double b) { return std::fabs(c - b) < (std::fabs(c) + 1 + std::fabs(b)) * kBoundaryTolerance; };
    if (on(v[axis], W[2 * axis])) f |= 1u << (2 * axis);
    else if (on(v[axis], W[2 * axis + 1])) f |= 2u << (2 * axis);
  }
  return f;
}

// The flags of a clip edge whose ends share the boundary flags g.
KtNat32 clip_edge_flags(KtNat32 g) {
  if (!g) return 0;
  const bool x = g & 0x3u, y = g & 0xCu;
  KtNat32 f = x && y ? (KI_HL_EDGE_CLIP_X | KI_HL_EDGE_CLIP_Y) : x ? KI_HL_EDGE_CLIP_X : y ? KI_HL_EDGE_CLIP_Y : 0;
  if (g & 0x30u) f |= KI_HL_EDGE_CLIP_Z;
  return f | KI_HL_EDGE_BOUNDARY;
}

// The polygon's plane on screen: its world plane taken through the screen-to-world
// matrix, turned towards the viewer and of unit normal; false when it is seen edge-on.
bool screen_plane(const ViewData &v, const KtFloat *world, double plane[4]) {
  for (int i = 0; i < 4; ++i)
    plane[i] = world[0] * v.to_world[i][0] + world[1] * v.to_world[i][1] + world[2] * v.to_world[i][2] +
               world[3] * v.to_world[i][3];
  if (!(plane[2] < 0))
    for (int i = 0; i < 4; ++i) plane[i] = -plane[i];
  const double len = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
  if (len > 0)
    for (int i = 0; i < 4; ++i) plane[i] /= len;
  return std::fabs(plane[2]) >= kPlaneEdgeOn;
}

// A polygon whose contents carry no plane: the plane of its divided outline (Newell's
// method); false for an outline seen edge-on or degenerate.
bool screen_plane(const std::vector<SPoint> &o, double plane[4]) {
  double n[3] = {0, 0, 0}, c[3] = {0, 0, 0};
  for (size_t i = 0; i < o.size(); ++i) {
    const SPoint &p = o[i], &q = o[(i + 1) % o.size()];
    n[0] += (p.y - q.y) * (p.z + q.z);
    n[1] += (p.z - q.z) * (p.x + q.x);
    n[2] += (p.x - q.x) * (p.y + q.y);
    c[0] += p.x, c[1] += p.y, c[2] += p.z;
  }
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(len > 0) || o.size() < 3) return false;
  for (int i = 0; i < 3; ++i) plane[i] = n[i] / len, c[i] /= double(o.size());
  plane[3] = -(plane[0] * c[0] + plane[1] * c[1] + plane[2] * c[2]);
  return std::isfinite(plane[3]) && std::fabs(plane[2]) >= kPlaneEdgeOn;
}

// A polygon with a screen plane keeps it on a record of the run's list while the run
// lasts, also one seen edge-on; only the others occlude, and only with an edge head:
// a node without an edge would cover every cell it reaches. The node starts and ends
// its walks at the outline's first vertex reference and at the edge head.
KtStatus add_occluder(Run &r, KtPrim *prim, void *poly, const Offsets &offsets, std::vector<SPoint> outline,
                      KtVertexReference *loop, void *head) {
  const KtInt32 plane_at = offsets.pdata;
  Occluder o;
  const KtFloat *world = offsets.plane >= 0 ? at<KtFloat>(poly, offsets.plane) : nullptr;
  const bool occludes = world ? screen_plane(r.view, world, o.plane) : screen_plane(outline, o.plane);
  if (plane_at >= 0 && !*at<void *>(poly, plane_at) && std::isfinite(o.plane[3]) &&
      (o.plane[0] != 0 || o.plane[1] != 0 || o.plane[2] != 0)) {
    auto *plane = static_cast<KtFloat *>(take_item(kListScreenPlanes));
    if (!plane) return KI_STATUS_NO_MEMORY;
    for (int i = 0; i < 4; ++i) plane[i] = KtFloat(o.plane[i]);
    *at<void *>(poly, plane_at) = plane;
    r.plane_polys.emplace_back(prim, poly);
  }
  if (!occludes || !head) return 0;
  o.poly = poly;
  o.loop = offsets.screen >= 0 ? loop : nullptr;
  o.head = head;
  o.o = offsets;
  o.outline = std::move(outline);
  o.xy.reserve(2 * o.outline.size());
  for (const SPoint &p : o.outline) o.xy.insert(o.xy.end(), {p.x, p.y});
  bounds_of(o.outline.data(), o.outline.size(), o.box);
  r.occluders.push_back(std::move(o));
  const Occluder &added = r.occluders.back();
  if (!append(kListOccluders, OccluderRef{nullptr, &added, added.loop, added.loop, head, head}, r.occluder_list,
              r.occluder_tail))
    return KI_STATUS_NO_MEMORY;
  return 0;
}

// A temporary vertex of the clipping: in no ring, its own co-vertex.
void detach(KtVert *v, const Offsets &o) {
  *at<void *>(v, o.vnext) = nullptr;
  if (o.covert >= 0) *at<void *>(v, o.covert) = v;
}

// One plane of the view volume for the segment between two temporary vertices, by
// their undivided screen points: a min plane keeps bound * w <= v, a max plane
// v <= bound * w, both with the clip tolerance. An end on or beyond the plane gets 1
// in its clip word. 1 when both ends lie beyond it; else 0, the end beyond it first
// moved onto it: every property of the vertex interpolated into temp, which is then
// copied onto that end.
KtInt32 clip_hpt(bool max, double bound, int axis, KtPrim *prim, const Offsets &o, KtVert *temp, KtVert *first,
                 KtVert *second, KtInt32 &clip_first, KtInt32 &clip_second) {
  const KtFloat *s1 = at<KtFloat>(first, o.screen), *s2 = at<KtFloat>(second, o.screen);
  auto distance = [&](const KtFloat *h) {
    return max ? bound * h[3] - h[axis] + kClipTolerance : h[axis] - bound * h[3] + kClipTolerance;
  };
  const double e1 = distance(s1), e2 = distance(s2);
  if (e1 <= 0) clip_first |= 1;
  if (e2 <= 0) clip_second |= 1;
  if (e1 < 0 && e2 < 0) return 1;
  if (!(e1 < 0) && !(e2 < 0)) return 0;
  KtVert *out = e1 < 0 ? first : second, *in = e1 < 0 ? second : first;
  const double e_out = e1 < 0 ? e1 : e2, e_in = e1 < 0 ? e2 : e1;
  const double f = e_out / (e_out - e_in);
  KtVert *from[2] = {out, in};
  const KtFloat weights[2] = {KtFloat(1 - f), KtFloat(f)};
  KiVertexInterpolate(prim, nullptr, 2, from, weights, temp);
  // The interpolation leaves the screen point to the projection: it is set here, in
  // double, from the ends as they are, for the next planes test it.
  const KtFloat *so = at<KtFloat>(out, o.screen), *si = at<KtFloat>(in, o.screen);
  KtFloat *st = at<KtFloat>(temp, o.screen);
  for (int j = 0; j < 4; ++j) st[j] = KtFloat((1 - f) * so[j] + f * si[j]);
  KiVertexAssign(prim, out, temp);
  detach(out, o);
  return 0;
}

KtInt32 hl_clip_hpt_in(double bound, int axis, KtPrim *prim, const Offsets &o, KtVert *temp, KtVert *first,
                       KtVert *second, KtInt32 &clip_first, KtInt32 &clip_second) {
  return clip_hpt(false, bound, axis, prim, o, temp, first, second, clip_first, clip_second);
}

KtInt32 hl_clip_hpt_out(double bound, int axis, KtPrim *prim, const Offsets &o, KtVert *temp, KtVert *first,
                        KtVert *second, KtInt32 &clip_first, KtInt32 &clip_second) {
  return clip_hpt(true, bound, axis, prim, o, temp, first, second, clip_first, clip_second);
}

// The edge pass over a primitive partly in view: its edges are clipped on temporary
// vertices, reused from edge to edge until an edge keeps them as its clip vertices.
struct EdgeClipper {
  KtPrim *prim;
  const Offsets &o;
  const double *window;
  KtVert *temp = nullptr, *first = nullptr, *second = nullptr;
  EdgeClipper(KtPrim *p, const Offsets &offsets, const double *w) : prim(p), o(offsets), window(w) {}
  ~EdgeClipper() { release(); }
  EdgeClipper(const EdgeClipper &) = delete;
  EdgeClipper &operator=(const EdgeClipper &) = delete;
  bool ready() {
    for (KtVert **v : {&temp, &first, &second})
      if (!*v && !(*v = KiVertexCreate(prim))) return false;
    return true;
  }
  void release() {
    for (KtVert **v : {&temp, &first, &second})
      if (*v) KiVertexDestroy(prim, *v), *v = nullptr;
  }
};

SPoint screen_point(const KtFloat *h) { return divide(KtHPoint{h[0], h[1], h[2], h[3]}); }

// A screen point's x, y and z divided by its w (all zero for w = 0); w is kept.
void divide_in_place(KtFloat *h) {
  const double f = h[3] != 0 ? 1.0 / h[3] : 0.0;
  for (int j = 0; j < 3; ++j) h[j] = KtFloat(h[j] * f);
}

// The screen points of every vertex of the primitive's ring, divided.
void ks_hl_div_prim_vert(KtPrim *p, const Offsets &o) {
  if (o.verts < 0 || o.screen < 0 || o.vnext < 0) return;
  auto *first = *at<void *>(p->properties, o.verts);
  size_t guard = 0;
  for (void *v = first; v && guard < 100000000; ++guard) {
    divide_in_place(at<KtFloat>(v, o.screen));
    v = *at<void *>(v, o.vnext);
    if (v == first) break;
  }
}

// The screen points of every vertex of the primitive's ring, projected, and divided
// when asked.
void project_prim_vert(KtPrim *p, const Offsets &o, bool divided) {
  if (o.verts < 0 || o.screen < 0 || o.vnext < 0 || o.world < 0) return;
  auto *first = *at<void *>(p->properties, o.verts);
  size_t guard = 0;
  for (void *v = first; v && guard < 100000000; ++guard) {
    KtHPoint h{};
    KiViewProjectWorldToScreen(at<KtPoint>(v, o.world), &h);
    KtFloat *sc = at<KtFloat>(v, o.screen);
    sc[0] = h.x, sc[1] = h.y, sc[2] = h.z, sc[3] = h.w;
    if (divided) divide_in_place(sc);
    v = *at<void *>(v, o.vnext);
    if (v == first) break;
  }
}

bool finite_screen(const KtFloat *h) { return finite(KtHPoint{h[0], h[1], h[2], h[3]}); }

// The two ends of an edge in the world, with their parametric coordinates when the
// run carries them.
struct EdgeEnds {
  KtPoint a, b;
  const KtFloat *pa = nullptr, *pb = nullptr;
};

// What the edge pass made of an edge of a primitive partly in view.
enum class Clipped { kDropped, kKept, kMoved };

// Clips the edge from node's vertex to the next one against xmin, xmax, ymin, ymax,
// zmin and zmax in this order, stopping at a plane both ends lie beyond: such an edge
// is dropped and its vrefsclip stays empty. An edge whose ends lie on no plane keeps
// them (its vrefsclip is its vrefs); otherwise the temporaries become its clip
// vertices, divided, in a ring of two that is its vrefsclip. The ends on screen and
// their parametric coordinates are set for an edge not dropped.
KtStatus clip_edge(Run &r, EdgeClipper &c, void *edge, KtVertexReference *node, Clipped &result, SPoint &a,
                   SPoint &b, EdgeEnds &ends) {
  const Offsets &o = c.o;
  result = Clipped::kDropped;
  auto *v0 = static_cast<KtVert *>(node->datum), *v1 = static_cast<KtVert *>(node->next->datum);
  if (!finite_screen(at<KtFloat>(v0, o.screen)) || !finite_screen(at<KtFloat>(v1, o.screen))) return 0;
  if (!c.ready()) return KI_STATUS_NO_MEMORY;
  KiVertexAssign(c.prim, c.first, v0);
  KiVertexAssign(c.prim, c.second, v1);
  detach(c.first, o);
  detach(c.second, o);
  KtInt32 clip_first = 0, clip_second = 0;
  const double *W = c.window;
  for (int axis = 0; axis < 3; ++axis) {
    if (hl_clip_hpt_in(W[2 * axis], axis, c.prim, o, c.temp, c.first, c.second, clip_first, clip_second) ||
        hl_clip_hpt_out(W[2 * axis + 1], axis, c.prim, o, c.temp, c.first, c.second, clip_first, clip_second))
      return 0;
  }
  auto *&vrefsclip = *at<KtVertexReference *>(edge, o.eclip);
  if (!clip_first && !clip_second) {
    vrefsclip = node;
    r.clipped_edges.emplace_back(c.prim, edge);
    a = screen_point(at<KtFloat>(v0, o.screen));
    b = screen_point(at<KtFloat>(v1, o.screen));
    result = Clipped::kKept;
    return 0;
  }
  KtVertexReference *r0 = KiVertexReferenceCreate(c.first);
  KtVertexReference *r1 = r0 ? KiVertexReferenceCreate(c.second) : nullptr;
  if (!r1) {
    if (r0) KiVertexReferenceDestroy(c.prim, r0, 0);
    return KI_STATUS_NO_MEMORY;
  }
  r0->next = r1;
  r1->next = r0;
  vrefsclip = r0;
  r.clipped_edges.emplace_back(c.prim, edge);
  for (KtVert *v : {c.first, c.second}) divide_in_place(at<KtFloat>(v, o.screen));
  auto divided = [](const KtFloat *h) { return SPoint{h[0], h[1], h[2], h[3]}; };
  a = divided(at<KtFloat>(c.first, o.screen));
  b = divided(at<KtFloat>(c.second, o.screen));
  if (o.params >= 0) ends.pa = at<KtFloat>(c.first, o.params), ends.pb = at<KtFloat>(c.second, o.params);
  // Theirs now: the next edge takes new temporaries.
  c.first = c.second = nullptr;
  result = Clipped::kMoved;
  return 0;
}

// The screen line through two points: a x + b y + c = 0, (a, b) of unit length; all
// zero for points that meet.
void set_line(KtHlEdgeData &d, double x0, double y0, double x1, double y1) {
  const double dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
  if (!(len > 0)) {
    d.a = d.b = d.c = 0;
    return;
  }
  const double a = -dy / len, b = dx / len;
  d.a = KtFloat(a), d.b = KtFloat(b), d.c = KtFloat(-(a * x1 + b * y1));
}

// The data record of an edge the run draws from, hung on it (at data_at): the screen
// line through its ends, none for ends that meet; no parameter list.
KtStatus hang_edge_data(Run &r, KtPrim *prim, void *edge, KtInt32 data_at, const SPoint &a, const SPoint &b,
                        KtHlEdgeData **made = nullptr) {
  if (!edge || data_at < 0) return 0;
  auto *d = static_cast<KtHlEdgeData *>(take_item(kListEdgeData));
  if (!d) return KI_STATUS_NO_MEMORY;
  *d = KtHlEdgeData{0, 0, 0, nullptr};
  set_line(*d, a.x, a.y, b.x, b.y);
  *at<void *>(edge, data_at) = d;
  r.data_edges.emplace_back(prim, edge);
  if (made) *made = d;
  return 0;
}

// The parameter list [0, 1] of an edge the run draws, named by its data record when
// it has one.
KtStatus make_params(Weight *&head, KtHlEdgeData *data) {
  auto *first = static_cast<Weight *>(take_item(kListParams));
  auto *last = first ? static_cast<Weight *>(take_item(kListParams)) : nullptr;
  if (!last) {
    give_item(kListParams, first);
    return KI_STATUS_NO_MEMORY;
  }
  *last = Weight{nullptr, 1.0f};
  *first = Weight{last, 0.0f};
  head = first;
  if (data) data->params = first;
  return 0;
}

// An edge put at the head of one of the run's edge lists.
KtStatus list_edge(KtHlEdgeRef *&list, KtPrim *prim, void *edge) {
  auto *n = static_cast<KtHlEdgeRef *>(take_item(kListEdgeRefs));
  if (!n) return KI_STATUS_NO_MEMORY;
  *n = KtHlEdgeRef{list, prim, edge};
  list = n;
  return 0;
}

// One edge: clipped (on the clipper's temporaries for a primitive partly in view,
// else as a segment), given its data record (at data_at), classified and listed.
KtStatus add_edge(Run &r, KtPrim *prim, void *edge, KtNat32 flags, bool candidate, EdgeEnds ends, const void *p0,
                  const void *p1, const KtFloat *plane, KtInt32 data_at, EdgeClipper *clipper = nullptr,
                  KtVertexReference *node = nullptr) {
  HEdge e;
  double t0 = 0, t1 = 1;
  if (clipper) {
    Clipped result = Clipped::kDropped;
    if (const KtStatus s = clip_edge(r, *clipper, edge, node, result, e.a, e.b, ends); s) return s;
    if (result == Clipped::kDropped) return 0;
  } else {
    KtHPoint ha, hb;
    KiViewProjectWorldToScreen(&ends.a, &ha);
    KiViewProjectWorldToScreen(&ends.b, &hb);
    if (!finite(ha) || !finite(hb)) return 0;
    bool clipped = false;
    if (!clip_segment(r.view.window, ha, hb, clipped, t0, t1)) return 0;
    e.a = divide(ha);
    e.b = divide(hb);
  }
  if (const KtStatus s = hang_edge_data(r, prim, edge, data_at, e.a, e.b, &e.data)) return s;
  const bool selected = (flags & r.considered) && !(flags & r.excluded);
  e.prim = prim;
  e.edge = edge;
  e.flags = flags;
  e.polys[0] = p0;
  e.polys[1] = p1;
  e.plane = plane;
  if (ends.pa && ends.pb) {
    // The clipped ends' coordinates, linear along the edge in the world.
    e.has_params = true;
    for (int i = 0; i < 2; ++i) {
      e.pa[i] = KtFloat(ends.pa[i] + t0 * (ends.pb[i] - ends.pa[i]));
      e.pb[i] = KtFloat(ends.pa[i] + t1 * (ends.pb[i] - ends.pa[i]));
    }
  }
  if (candidate) {
    if (const KtStatus s = make_params(e.weights, e.data)) return s;
    if (const KtStatus s = list_edge(r.candidate_list, prim, edge)) {
      give_back(kListParams, e.weights);
      if (e.data) e.data->params = nullptr;
      return s;
    }
    SPoint both[2] = {e.a, e.b};
    bounds_of(both, 2, e.box);
    r.candidates.push_back(std::move(e));
  } else if ((flags & KI_HL_EDGE_HIDDEN) || ((r.output & KI_HL_EDGE_HIDDEN) && selected)) {
    if (const KtStatus s = list_edge(r.hidden_list, prim, edge)) return s;
    r.hidden.push_back(std::move(e));
  }
  return 0;
}

std::vector<void *> loop_vertices(void *poly, const Offsets &o) {
  std::vector<void *> verts;
  auto *ring = *at<KtVertexReference *>(poly, o.vrefs);
  if (!ring) return verts;
  KtVertexReference *n = ring;
  size_t guard = 0;
  do {
    if (n->datum) verts.push_back(n->datum);
    n = n->next;
  } while (n && n != ring && ++guard < 1000000);
  return verts;
}

std::vector<KtPoint> loop_points(void *poly, const Offsets &o) {
  std::vector<KtPoint> pts;
  for (void *v : loop_vertices(poly, o)) pts.push_back(*at<KtPoint>(v, o.world));
  return pts;
}

// The ends of an edge from one vertex to another.
EdgeEnds ends_of(void *from, void *to, const Offsets &o) {
  EdgeEnds ends{*at<KtPoint>(from, o.world), *at<KtPoint>(to, o.world)};
  if (o.params >= 0) ends.pa = at<KtFloat>(from, o.params), ends.pb = at<KtFloat>(to, o.params);
  return ends;
}

// Whether the edge pass of a primitive partly in view can clip on temporaries: its
// vertices carry screen points and its edges a clipped outline.
bool clips_on_vertices(const Offsets &o) { return o.screen >= 0 && o.eclip >= 0 && o.vnext >= 0; }

// Poly-line primitives: every edge is a candidate, with the flags it carries. Those
// partly in view are clipped on their vertices' undivided screen points.
KtStatus classify_poly_lines(Run &r, KtPrim *p, const Offsets &o, KtInt32 code) {
  if (o.edges < 0 || o.enext < 0 || o.eflags < 0 || o.evrefs < 0 || o.world < 0) return 0;
  const bool partly = code == KI_VIEW_BOUNDS_PARTLY && clips_on_vertices(o) && o.verts >= 0;
  if (partly) project_prim_vert(p, o, false);
  EdgeClipper clipper(p, o, r.view.window);
  auto *efirst = *at<void *>(p->properties, o.edges);
  size_t guard = 0;
  for (void *e = efirst; e && guard < 100000000; ++guard) {
    auto *node = *at<KtVertexReference *>(e, o.evrefs);
    if (node && node->datum && node->next && node->next->datum) {
      void *p0 = o.epolys >= 0 ? at<void *>(e, o.epolys)[0] : nullptr;
      void *p1 = o.epolys >= 0 ? at<void *>(e, o.epolys)[1] : nullptr;
      const KtFloat *plane = p0 && o.plane >= 0 ? at<KtFloat>(p0, o.plane) : nullptr;
      if (const KtStatus s = add_edge(r, p, e, *at<KtNat32>(e, o.eflags), true,
                                      ends_of(node->datum, node->next->datum, o), p0, p1, plane, o.edata,
                                      partly ? &clipper : nullptr, node))
        return s;
    }
    e = *at<void *>(e, o.enext);
    if (e == efirst) break;
  }
  if (partly) ks_hl_div_prim_vert(p, o);
  return 0;
}

// A poly-line of the drawing without edges gets one for every step along each vertex
// loop (the closing step only for a closed line): its first vertex reference, flags
// 0x6 (boundary kind and silhouette), no polygons, linked into the primitive's ring.
// The run's primitives are its own copies or temporaries, never the scene's.
KtStatus expand_poly_line(KtPrim *p) {
  const Offsets o = offsets_of(p);
  if (o.polys < 0 || o.vrefs < 0 || o.edges < 0 || o.enext < 0 || o.eflags < 0 || o.evrefs < 0) return 0;
  void **ring = at<void *>(p->properties, o.edges);
  auto *first = *at<void *>(p->properties, o.polys);
  if (!first) return 0;
  if (*ring) {
    // The geometry module builds a line's edges whenever its edges are reset or
    // copied, of its own kind and flags: the run's come in their place, in the order
    // of the vertex loops.
    KiEdgeDestroy(p, nullptr);
    *ring = nullptr;
    const KtInt32 pedges = KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_EDGES);
    for (void *poly = first; poly && pedges >= 0;) {
      *at<void *>(poly, pedges) = nullptr;
      if (o.pnext < 0) break;
      poly = *at<void *>(poly, o.pnext);
      if (poly == first) break;
    }
  }
  const bool open = KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_OPEN;
  void *head = nullptr, *last = nullptr;
  auto close_ring = [&] {
    if (last) *at<void *>(last, o.enext) = head;
    *ring = head;
  };
  for (void *poly = first; poly;) {
    auto *loop = *at<KtVertexReference *>(poly, o.vrefs);
    size_t count = 0;
    for (KtVertexReference *n = loop; n && (count == 0 || n != loop) && count < 100000000; n = n->next) ++count;
    const size_t steps = count < 2 ? 0 : open ? count - 1 : count;
    KtVertexReference *n = loop;
    for (size_t i = 0; i < steps; ++i, n = n->next) {
      KtEdge *e = KiEdgeCreate(p);
      if (!e) {
        close_ring();
        return KI_STATUS_NO_MEMORY;
      }
      *at<KtVertexReference *>(e, o.evrefs) = n;
      *at<KtNat32>(e, o.eflags) = KI_HL_EDGE_BOUNDARY | KI_HL_EDGE_SILHOUETTE;
      if (o.epolys >= 0) at<void *>(e, o.epolys)[0] = at<void *>(e, o.epolys)[1] = nullptr;
      *at<void *>(e, o.enext) = nullptr;
      if (last) *at<void *>(last, o.enext) = e;
      else head = e;
      last = e;
    }
    if (o.pnext < 0) break;
    poly = *at<void *>(poly, o.pnext);
    if (poly == first) break;
  }
  close_ring();
  return 0;
}

// Phase 2's first step: the edges of the poly-lines.
KtStatus expand_poly_lines(Run &r) {
  for (KtPrim *p : r.prims) {
    const KtNat32 type = KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK;
    if (type != 5 && type != 6) continue;
    if (const KtStatus s = expand_poly_line(p); KI_FAILED(s) || s == KI_STATUS_NO_MEMORY) return s;
  }
  return 0;
}

// The edges around a polygon: the next of an edge is the one its edges property
// names on the side of that polygon.
void *next_around(void *edge, const void *poly, const Offsets &o) {
  void *const *links = at<void *>(edge, o.elinks);
  return links[at<void *>(edge, o.epolys)[0] == poly ? 0 : 1];
}

// Outline walks pass over edges flagged this.
constexpr KtNat32 kSkippedOnWalks = 0x20u;

// The edge an outline walk starts from: from the polygon's edges property on, the
// first edge not skipped by walks, or the first without vertex references; null for
// a polygon without edges.
void *poly_edge_head(void *poly, const Offsets &o) {
  if (o.pedges < 0 || o.elinks < 0 || o.epolys < 0 || o.eflags < 0 || o.evrefs < 0) return nullptr;
  void *first = *at<void *>(poly, o.pedges);
  size_t guard = 0;
  for (void *e = first; e && guard < 100000000; ++guard) {
    if (!*at<void *>(e, o.evrefs) || !(*at<KtNat32>(e, o.eflags) & kSkippedOnWalks)) return e;
    e = next_around(e, poly, o);
    if (e == first) break;
  }
  return first;
}

// How a polygon of a primitive partly in view meets the view, by its outline edges
// as the edge pass left them: one clipped sends it to be clipped itself; else one
// that kept its ends makes it wholly inside; else, none reaching the view, it covers
// the whole view or none of it.
enum class PolyCase { kCrossing, kInside, kCovering };

PolyCase poly_case(void *head, const void *poly, const Offsets &o) {
  bool kept = false;
  size_t guard = 0;
  for (void *e = head; e && guard < 100000000; ++guard) {
    auto *clip = *at<KtVertexReference *>(e, o.eclip);
    if (clip && clip != *at<KtVertexReference *>(e, o.evrefs)) return PolyCase::kCrossing;
    kept = kept || clip;
    e = next_around(e, poly, o);
    if (e == head) break;
  }
  return kept ? PolyCase::kInside : PolyCase::kCovering;
}

// A polygon's clipped outline on screen, read from its vrefsclip with the boundary
// flags of each point: 0 for a vertex of the primitive's ring, the view boundary's
// for one the clipping made. False when a point is not finite.
bool clipped_outline(const Run &r, KtVertexReference *clip, const Offsets &o, std::vector<SPoint> &outline,
                     std::vector<KtNat32> &g, std::vector<KtVertexReference *> *nodes = nullptr) {
  KtVertexReference *n = clip;
  do {
    const KtFloat *sc = at<KtFloat>(n->datum, o.screen);
    if (!finite_screen(sc)) return false;
    if (nodes) nodes->push_back(n);
    outline.push_back(screen_point(sc));
    const bool own = *at<void *>(n->datum, o.vnext);
    // A vertex the clipping made is divided at once; the primitive's own vertices
    // once every polygon is dispatched.
    if (!own) divide_in_place(at<KtFloat>(n->datum, o.screen));
    g.push_back(own ? 0u : hl_get_vert_clip_flag(r.view.window, outline.back()));
    n = n->next;
  } while (n && n != clip);
  return true;
}

// The clip edges of a clipped outline: an edge of the primitive along every side,
// from the side's first vertex reference, its polygon first, in a ring of their own
// through their edges property, with its data record, on the clip edge list; those on
// the view boundary (flags from the boundary flags both ends share) are candidates too.
KtStatus add_clip_edges(Run &r, KtPrim *p, void *poly, const KtFloat *plane, const Offsets &o,
                        const std::vector<SPoint> &outline, const std::vector<KtNat32> &g,
                        const std::vector<KtVertexReference *> &nodes, void *&head) {
  if (o.eflags < 0 || o.evrefs < 0 || o.eclip < 0 || o.enext < 0 || o.epolys < 0 || nodes.size() != outline.size())
    return 0;
  void *first = nullptr, *last = nullptr;
  for (size_t i = 0; i < outline.size(); ++i) {
    const size_t j = (i + 1) % outline.size();
    const KtNat32 flags = clip_edge_flags(g[i] & g[j]);
    KtEdge *ce = KiEdgeCreate(p);
    if (!ce) return KI_STATUS_NO_MEMORY;
    r.clip_edges.emplace_back(p, ce);
    *at<KtVertexReference *>(ce, o.evrefs) = nodes[i];
    *at<KtVertexReference *>(ce, o.eclip) = nodes[i];
    *at<void *>(ce, o.enext) = nullptr;
    *at<KtNat32>(ce, o.eflags) = flags;
    at<void *>(ce, o.epolys)[0] = poly;
    if (o.elinks >= 0) {
      if (last) at<void *>(last, o.elinks)[0] = ce;
      at<void *>(ce, o.elinks)[0] = first ? first : ce;
    }
    if (!first) first = head = ce;
    last = ce;
    KtHlEdgeData *data = nullptr;
    if (const KtStatus s = hang_edge_data(r, p, ce, o.edata, outline[i], outline[j], &data)) return s;
    if (const KtStatus s = list_edge(r.clip_list, p, ce)) return s;
    Weight *params = nullptr;
    if (const KtStatus s = make_params(params, data)) return s;
    if (!flags) continue;
    HEdge e;
    e.prim = p;
    e.edge = ce;
    e.data = data;
    e.flags = flags;
    e.a = outline[i];
    e.b = outline[j];
    e.polys[0] = poly;
    e.plane = plane;
    SPoint ends[2] = {e.a, e.b};
    bounds_of(ends, 2, e.box);
    r.clips.push_back(HlClipEdge{p, poly, flags, {e.a.x, e.a.y, e.a.z, e.a.w}, {e.b.x, e.b.y, e.b.z, e.b.w}});
    if ((flags & r.considered) && !(flags & r.excluded)) {
      if (const KtStatus s = list_edge(r.candidate_list, p, ce)) return s;
      // The candidate holds the list now; its record still names it.
      e.weights = params;
      r.candidates.push_back(std::move(e));
    }
  }
  return 0;
}

// A polygonal primitive: facing of its polygons, its edges and its occluders. One
// partly in view is projected first; its edges are clipped on temporary vertices and
// its facing polygons then dispatched by what became of their outline edges.
KtStatus classify_polygons(Run &r, KtPrim *p, const Offsets &o, KtInt32 code) {
  if (o.polys < 0 || o.vrefs < 0 || o.world < 0) return 0;
  const bool two_sided = KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_SIDEDNESS;
  const bool partly = code == KI_VIEW_BOUNDS_PARTLY;
  const KtInt32 clip_at = partly ? KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_VREFSCLIP) : -1;
  const bool on_vertices = partly && clips_on_vertices(o) && clip_at >= 0;
  // Vertices to screen without division, and the facing polygons' vrefsclip set; those
  // of a primitive wholly in view divided at once.
  if (partly) KiPrimitiveProject(p);
  else project_prim_vert(p, o, true);
  // Polygons of a primitive wholly in view turned away within the edge-on tolerance
  // count as seen edge-on: their outline edges are hidden. The tolerance is a factor
  // of the facing row's length; the facing itself ignores the sidedness, which only
  // makes every polygon an occluder.
  const double edge_on =
      code == KI_VIEW_BOUNDS_INSIDE ? r.view.facing_length * ctl_double(KI_CTL_HL_EDGE_ON_TOLERANCE) : 0.0;
  std::vector<std::pair<void *, Facing>> facing;
  auto *first = *at<void *>(p->properties, o.polys);
  for (void *poly = first; poly;) {
    Facing f;
    f.plane = o.plane >= 0 ? at<KtFloat>(poly, o.plane) : nullptr;
    const int kind = f.plane ? classify_facing(r.view, f.plane, edge_on) : 0;
    f.faces = kind == 0 || kind == 1;
    f.edge_on = kind == 2;
    f.occludes = two_sided || !f.plane || classify_facing(r.view, f.plane, 0.0) == 0;
    facing.emplace_back(poly, f);
    if (o.pnext < 0) break;
    poly = *at<void *>(poly, o.pnext);
    if (poly == first) break;
  }
  std::unordered_map<const void *, size_t> index;
  index.reserve(facing.size());
  for (size_t i = 0; i < facing.size(); ++i) index.emplace(facing[i].first, i);
  auto facing_of = [&](const void *poly) -> const Facing * {
    if (!poly) return nullptr;
    const auto it = index.find(poly);
    return it == index.end() ? nullptr : &facing[it->second].second;
  };
  // Edges.
  if (o.edges >= 0 && o.enext >= 0 && o.eflags >= 0 && o.evrefs >= 0) {
    EdgeClipper clipper(p, o, r.view.window);
    auto *efirst = *at<void *>(p->properties, o.edges);
    size_t guard = 0;
    for (void *e = efirst; e && guard < 100000000; ++guard) {
      auto *node = *at<KtVertexReference *>(e, o.evrefs);
      if (node && node->datum && node->next && node->next->datum) {
        KtNat32 flags = *at<KtNat32>(e, o.eflags);
        void *p0 = o.epolys >= 0 ? at<void *>(e, o.epolys)[0] : nullptr;
        void *p1 = o.epolys >= 0 ? at<void *>(e, o.epolys)[1] : nullptr;
        const Facing *f0 = facing_of(p0), *f1 = facing_of(p1);
        const bool faces0 = f0 && f0->faces, faces1 = f1 && f1->faces;
        if ((p0 == nullptr) != (p1 == nullptr) && ((f0 && f0->edge_on) || (f1 && f1->edge_on))) flags |= KI_HL_EDGE_HIDDEN;
        bool candidate = false;
        if (!faces0 && !faces1 && !(flags & KI_HL_EDGE_ALWAYS) && !two_sided) {
          candidate = false;
        } else {
          if (p0 && p1 && p0 != p1 && faces0 != faces1) flags |= KI_HL_EDGE_SILHOUETTE;
          else if ((p0 == nullptr) != (p1 == nullptr)) {
            // The surface's own normal at the edge, where the vertices carry one,
            // tells a smooth mesh's rim better than its flat polygon does.
            const Facing *only = f0 ? f0 : f1;
            const KtFloat *n = o.normal >= 0 ? at<KtFloat>(node->datum, o.normal) : only ? only->plane : nullptr;
            if (silhouette(r.view, n)) flags |= KI_HL_EDGE_SILHOUETTE;
          }
          candidate = (flags & r.considered) && !(flags & r.excluded);
        }
        const KtFloat *plane = p0 && o.plane >= 0 ? at<KtFloat>(p0, o.plane) : nullptr;
        if (const KtStatus s = add_edge(r, p, e, flags, candidate, ends_of(node->datum, node->next->datum, o), p0,
                                        p1, plane, o.edata, on_vertices ? &clipper : nullptr, node))
          return s;
      }
      e = *at<void *>(e, o.enext);
      if (e == efirst) break;
    }
  }
  if (interrupted()) return 0;
  // Occluders: the facing polygons. One of a primitive partly in view whose outline
  // crosses the view boundary is clipped by the view module (the vertices it makes
  // are not in the primitive's ring), and the sides of the clipped outline on the
  // boundary become edges of their own.
  for (const auto &[poly, f] : facing) {
    if (!f.occludes) continue;
    std::vector<SPoint> outline;
    std::vector<KtNat32> g;
    std::vector<KtVertexReference *> nodes;
    KtVertexReference *loop = nullptr;
    void *head = nullptr;
    if (partly) {
      if (clip_at < 0 || o.screen < 0 || o.vnext < 0) continue;
      auto *&clip = *at<KtVertexReference *>(poly, clip_at);
      auto *own = *at<KtVertexReference *>(poly, o.vrefs);
      if (!clip) clip = own;
      if (!clip) continue;
      r.clipped.emplace_back(p, poly);
      head = on_vertices ? poly_edge_head(poly, o) : nullptr;
      const PolyCase kind = head ? poly_case(head, poly, o) : PolyCase::kCrossing;
      if (kind == PolyCase::kInside) {
        // Wholly inside: its own outline, not clipped.
        if (!clipped_outline(r, clip, o, outline, g)) continue;
      } else {
        // A polygon covering the view is clipped like one crossing its boundary: a
        // plane that leaves the depth range at the window's centre may still lie in
        // it elsewhere. One the clipping leaves nothing of hides nothing.
        if (kind == PolyCase::kCovering) clip = own;
        if (!KiPolygonClip(p, static_cast<KtPolygon *>(poly)) || !clip) {
          clip = nullptr;
          continue;
        }
        if (!clipped_outline(r, clip, o, outline, g, &nodes)) continue;
      }
      if (outline.size() < 3) continue;
      // The clipped outline's first side heads its walks; one covering the view walks
      // its own loop.
      loop = kind == PolyCase::kCovering ? own : clip;
      if (kind == PolyCase::kCrossing)
        if (const KtStatus s = add_clip_edges(r, p, poly, f.plane, o, outline, g, nodes, head)) return s;
    } else {
      loop = *at<KtVertexReference *>(poly, o.vrefs);
      head = poly_edge_head(poly, o);
      const std::vector<KtPoint> pts = loop_points(poly, o);
      std::vector<KtHPoint> h(pts.size());
      bool ok = true;
      for (size_t i = 0; i < pts.size(); ++i) {
        KiViewProjectWorldToScreen(&pts[i], &h[i]);
        ok = ok && finite(h[i]);
      }
      if (!ok) continue;
      for (const KtHPoint &q : h) outline.push_back(divide(q));
      if (outline.size() < 3) continue;
    }
    if (const KtStatus s = add_occluder(r, p, poly, o, std::move(outline), loop, head)) return s;
  }
  if (partly) ks_hl_div_prim_vert(p, o);
  return 0;
}

// A primitive partly in view: its edges clipped to the view volume, its facing
// polygons clipped where their outline crosses it, into the run's lists.
KtStatus ks_hl_prim_is_inout(Run &r, KtPrim *p, const Offsets &o, KtNat32 type) {
  return type == 5 || type == 6 ? classify_poly_lines(r, p, o, KI_VIEW_BOUNDS_PARTLY)
                                : classify_polygons(r, p, o, KI_VIEW_BOUNDS_PARTLY);
}

// The line equations of the clip edges of a list, from their vrefsclip ends, whose
// screen points are all divided once every primitive is dispatched.
void ks_hl_update_clip_edge(const KtHlEdgeRef *list) {
  for (const KtHlEdgeRef *n = list; n; n = n->next) {
    if (!n->edge) continue;
    const KtInt32 data = KiContentsFindOffset(n->prim->contents, KI_EDGE_PROPERTY_HL_DATA);
    const KtInt32 clip = KiContentsFindOffset(n->prim->contents, KI_EDGE_PROPERTY_VREFSCLIP);
    const KtInt32 screen = KiContentsFindOffset(n->prim->contents, KI_VERT_PROPERTY_SCREEN);
    if (data < 0 || clip < 0 || screen < 0) continue;
    auto *d = *at<KtHlEdgeData *>(n->edge, data);
    const KtVertexReference *v = *at<KtVertexReference *>(n->edge, clip);
    if (!d || !v || !v->next) continue;
    const KtFloat *p = at<KtFloat>(v->datum, screen), *q = at<KtFloat>(v->next->datum, screen);
    set_line(*d, p[0], p[1], q[0], q[1]);
  }
}

// Phase 2: the candidate and hidden edges and the occluders of every primitive.
KtStatus build_visible_list(Run &r) {
  // The edge-list nodes' list that the last run could not make again.
  if (!state().lists[kListEdgeRefs])
    if (const KtStatus s = ks_hl_reset()) return s;
  progress_items(KtNat32(r.prims.size()));
  for (KtPrim *p : r.prims) {
    const KtInt32 code = bounds_code(p);
    if (code == KI_VIEW_BOUNDS_PARTLY || code == KI_VIEW_BOUNDS_INSIDE) {
      const Offsets o = offsets_of(p);
      const KtNat32 type = KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK;
      const KtStatus s = code == KI_VIEW_BOUNDS_PARTLY ? ks_hl_prim_is_inout(r, p, o, type)
                         : type == 5 || type == 6     ? classify_poly_lines(r, p, o, code)
                                                      : classify_polygons(r, p, o, code);
      if (s) return s;
    }
    if (check_interrupt() || interrupted()) return KI_STATUS_INTERRUPTED;
    progress_item(2, 0);
  }
  ks_hl_update_clip_edge(r.clip_list);
  return 0;
}

/* ---- segmentation and visibility ------------------------------------------------------------------ */

SPoint along(const HEdge &e, double t) {
  SPoint p;
  p.x = e.a.x + t * (e.b.x - e.a.x);
  p.y = e.a.y + t * (e.b.y - e.a.y);
  p.z = e.a.z + t * (e.b.z - e.a.z);
  // 1/w is affine along a projected line.
  const double ia = e.a.w != 0 ? 1.0 / e.a.w : 0.0, ib = e.b.w != 0 ? 1.0 / e.b.w : 0.0;
  const double iw = ia + t * (ib - ia);
  p.w = iw != 0 ? 1.0 / iw : 0.0;
  return p;
}

// Where the screen lines of two segments cross: the parameters on each, or false.
bool crossing(const SPoint &a, const SPoint &b, const SPoint &c, const SPoint &d, double &t, double &u) {
  const double rx = b.x - a.x, ry = b.y - a.y, sx = d.x - c.x, sy = d.y - c.y;
  const double den = rx * sy - ry * sx;
  if (!(std::fabs(den) > 1e-300)) return false;
  const double qx = c.x - a.x, qy = c.y - a.y;
  t = (qx * sy - qy * sx) / den;
  u = (qx * ry - qy * rx) / den;
  return t > 0 && t < 1 && u >= -kParamEpsilon && u <= 1 + kParamEpsilon;
}

// Two parameters closer than this relative tolerance are one cut.
bool same_cut(double u, double v) { return std::fabs(u - v) < (std::fabs(u) + std::fabs(v) + 1) * kCutTolerance; }

// Puts a parameter, rounded to float, among an edge's sorted cuts (0 first, 1 last):
// one near 0, near a cut already there or beyond the last adds nothing. 0x20000006
// when no node can be had.
KtStatus insert_cut(HEdge &e, double t) {
  const KtFloat tf = KtFloat(t);
  if (std::fabs(tf) < (std::fabs(tf) + 1) * kCutTolerance || !e.weights) return 0;
  for (Weight *w = e.weights; w->next; w = w->next) {
    Weight *n = w->next;
    if (same_cut(tf, n->t)) return 0;
    if (n->t > tf) {
      auto *node = static_cast<Weight *>(KiFreeListAllocate(state().lists[kListParams]));
      if (!node) return KI_STATUS_NO_MEMORY;
      *node = Weight{n, tf};
      w->next = node;
      return 0;
    }
  }
  return 0;
}

// Cuts an edge where a side of an occluder's outline crosses it nearer (or as near,
// within the tolerance).
KtStatus cut_at(HEdge &e, const SPoint &c, const SPoint &d, double tolerance) {
  double t, u;
  if (!crossing(e.a, e.b, c, d, t, u)) return 0;
  const double ze = e.a.z + t * (e.b.z - e.a.z);
  const double zs = c.z + u * (d.z - c.z);
  return ze >= zs - tolerance ? insert_cut(e, t) : 0;
}

double tolerance_of(KtNat32 flags) {
  return (flags & KI_HL_EDGE_BOUNDARY) ? ctl_double(KI_CTL_HL_BOUNDARY_DEPTH_TOLERANCE)
                                       : ctl_double(KI_CTL_HL_DEPTH_TOLERANCE);
}

// A uniform grid over the screen: the candidate edges and occluders whose boxes
// meet each cell, so that an edge is compared only with what lies near it.
class Grid {
 public:
  void build(const Run &r) {
    double box[4] = {HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
    auto grow = [&](const double b[4]) {
      box[0] = std::min(box[0], b[0]), box[1] = std::max(box[1], b[1]);
      box[2] = std::min(box[2], b[2]), box[3] = std::max(box[3], b[3]);
    };
    for (const HEdge &e : r.candidates) grow(e.box);
    // Occluders larger than the drawing add nothing outside it.
    x0_ = box[0], y0_ = box[2];
    const size_t items = r.candidates.size() + r.occluders.size();
    n_ = std::clamp(int(std::sqrt(double(items)) / 2), 1, 256);
    const double w = box[1] - box[0], h = box[3] - box[2];
    sx_ = w > 0 && std::isfinite(w) ? n_ / w : 0.0;
    sy_ = h > 0 && std::isfinite(h) ? n_ / h : 0.0;
    edges_.assign(size_t(n_) * n_, {});
    occluders_.assign(size_t(n_) * n_, {});
    for (size_t i = 0; i < r.candidates.size(); ++i) add(edges_, r.candidates[i].box, KtNat32(i));
    for (size_t i = 0; i < r.occluders.size(); ++i) add(occluders_, r.occluders[i].box, KtNat32(i));
    edge_stamp_.assign(r.candidates.size(), 0);
    occluder_stamp_.assign(r.occluders.size(), 0);
  }
  // Calls f(index) once for every edge, then g(index) for every occluder, near the box.
  template <typename F, typename G> void near(const double b[4], F f, G g) {
    int c0, c1, r0, r1;
    cells(b, c0, c1, r0, r1);
    ++stamp_;
    for (int row = r0; row <= r1; ++row)
      for (int col = c0; col <= c1; ++col) {
        const size_t cell = size_t(row) * n_ + col;
        for (KtNat32 i : edges_[cell])
          if (edge_stamp_[i] != stamp_) edge_stamp_[i] = stamp_, f(i);
        for (KtNat32 i : occluders_[cell])
          if (occluder_stamp_[i] != stamp_) occluder_stamp_[i] = stamp_, g(i);
      }
  }

 private:
  int clamp_cell(double v) const { return std::isfinite(v) ? std::clamp(int(std::floor(v)), 0, n_ - 1) : 0; }
  void cells(const double b[4], int &c0, int &c1, int &r0, int &r1) const {
    c0 = clamp_cell((b[0] - x0_) * sx_), c1 = clamp_cell((b[1] - x0_) * sx_);
    r0 = clamp_cell((b[2] - y0_) * sy_), r1 = clamp_cell((b[3] - y0_) * sy_);
    if (!(std::isfinite(b[0]) && std::isfinite(b[1]))) c0 = 0, c1 = n_ - 1;
    if (!(std::isfinite(b[2]) && std::isfinite(b[3]))) r0 = 0, r1 = n_ - 1;
  }
  void add(std::vector<std::vector<KtNat32>> &table, const double b[4], KtNat32 i) {
    int c0, c1, r0, r1;
    cells(b, c0, c1, r0, r1);
    for (int row = r0; row <= r1; ++row)
      for (int col = c0; col <= c1; ++col) table[size_t(row) * n_ + col].push_back(i);
  }
  int n_ = 1;
  double x0_ = 0, y0_ = 0, sx_ = 0, sy_ = 0;
  std::vector<std::vector<KtNat32>> edges_, occluders_;
  std::vector<KtNat32> edge_stamp_, occluder_stamp_;
  KtNat32 stamp_ = 0;
};

// Phase 3: every candidate edge cut at its crossings with nearer edges and with
// the outlines of occluders.
// A clip edge on a view boundary that the considered edges do not take cuts the
// edges it crosses but is not drawn itself.
bool drawn(const Run &r, const HEdge &e) {
  const KtNat32 boundary = e.flags & (KI_HL_EDGE_CLIP_X | KI_HL_EDGE_CLIP_Y | KI_HL_EDGE_CLIP_Z);
  return !boundary || (boundary & r.considered);
}

// Screen lines within this of each other (the sine of their angle, a vertical
// distance, a box side) are one line.
constexpr double kLineTolerance = 1e-4;

// The screen line a x + b y + c = 0 of an edge's ends, (a, b) of unit length and c
// taken at the second end, in float as the run keeps it; a point edge has none (zeros).
struct Line2 {
  KtFloat a = 0, b = 0, c = 0;
};

Line2 line_of(const SPoint &p0, const SPoint &p1) {
  const double dx = p1.x - p0.x, dy = p1.y - p0.y, l = std::sqrt(dx * dx + dy * dy);
  if (!(l > 0)) return {};
  const double a = (p0.y - p1.y) / l, b = dx / l;
  return {KtFloat(a), KtFloat(b), KtFloat(-(a * p1.x + b * p1.y))};
}

// The parameter of a point along an edge (its projection on the edge's direction
// (b, -a), clamped to the edge; 0.5 for a point edge) and the edge's depth there.
void weight_at(const HEdge &e, const Line2 &l, double px, double py, double &t, double &depth) {
  const double u = (px - e.a.x) * l.b - (py - e.a.y) * l.a, v = (e.b.x - px) * l.b - (e.b.y - py) * l.a;
  t = u + v == 0 ? 0.5 : std::clamp(u / (u + v), 0.0, 1.0);
  depth = e.a.z * (1 - t) + e.b.z * t;
}

// Two parallel edges on one screen line: not the same stretch (boxes equal within
// the tolerance), both wider than the tolerance in x (vertical ones are never taken),
// and their lines' heights at x = 0 within the tolerance. Each line's slope is its
// own edge's: a box's diagonal would miss every pair falling to the right.
bool colinear(const HEdge &a, const HEdge &b) {
  bool same_box = true;
  for (int k = 0; k < 4; ++k) same_box = same_box && std::fabs(a.box[k] - b.box[k]) <= kLineTolerance;
  if (same_box) return false;
  auto wide = [](const HEdge &e) { return e.box[1] - e.box[0] > kLineTolerance; };
  if (!wide(a) || !wide(b)) return false;
  auto height = [](const HEdge &e) {
    const double slope = (e.b.y - e.a.y) / (e.b.x - e.a.x);
    return e.a.y - slope * e.a.x;
  };
  return std::fabs(height(a) - height(b)) <= kLineTolerance;
}

// The ends of a colinear edge that lie inside an edge cut it where they are nearer
// (or as near, within the tolerance): a T-junction along one line.
// Only ends strictly inside the window {x0, x1, y0, y1} (a cell's overlap of the two boxes) count.
KtStatus offer_ends(const Run &r, HEdge &e, const Line2 &l, const HEdge &c, double tolerance, const double window[4]) {
  for (const SPoint *p : {&c.a, &c.b}) {
    const bool inside = p->x > e.box[0] - kLineTolerance && p->x < e.box[1] + kLineTolerance &&
                        p->y > e.box[2] - kLineTolerance && p->y < e.box[3] + kLineTolerance &&
                        p->x > window[0] && p->x < window[1] && p->y > window[2] && p->y < window[3];
    if (!inside) continue;
    double t, depth;
    weight_at(e, l, p->x, p->y, t, depth);
    if (r.all_edges || p->z < depth + tolerance)
      if (const KtStatus s = insert_cut(e, t)) return s;
  }
  return 0;
}

// Whether an edge with these flags can become hidden or visible along its length.
bool can_change(const Run &r, KtNat32 flags) {
  return r.all_edges || (!(flags & KI_HL_EDGE_HIDDEN) && (flags & r.considered));
}

bool share_polygon(const HEdge &a, const HEdge &b) {
  for (const void *p : a.polys)
    if (p && (p == b.polys[0] || p == b.polys[1])) return true;
  return false;
}

// Whether a line passes through a rectangle {x0, x1, y0, y1}, within 1e-4: its least
// and greatest values over the corners, in float.
bool line_reaches(const Line2 &l, const double rect[4]) {
  const KtFloat hi = l.a * KtFloat(l.a >= 0 ? rect[1] : rect[0]) + l.b * KtFloat(l.b >= 0 ? rect[3] : rect[2]) + l.c;
  const KtFloat lo = l.a * KtFloat(l.a >= 0 ? rect[0] : rect[1]) + l.b * KtFloat(l.b >= 0 ? rect[2] : rect[3]) + l.c;
  return lo <= KtFloat(kLineTolerance) && hi >= -KtFloat(kLineTolerance);
}

// The crossings of candidate edges, found by halving the screen (along x and y in
// turn) until a cell holds fewer edges than a set number or the depth is spent; every
// pair of a final cell is tested there, for the crossings inside the cell.
// The test point of a boundary edge whose first polygon turns away from the viewer:
// the midpoint moved into that polygon's plane across the edge, by ten times the
// offset control in world units, so that the edge is judged by its own polygon's
// side rather than by the outline it lies on. Other segments keep the midpoint.
SPoint test_point(const Run &r, const HEdge &e, const SPoint &m) {
  if (!(e.flags & KI_HL_EDGE_BOUNDARY) || !e.plane || !e.polys[0]) return m;
  const KtHPoint ha{KtFloat(e.a.x * e.a.w), KtFloat(e.a.y * e.a.w), KtFloat(e.a.z * e.a.w), KtFloat(e.a.w)};
  const KtHPoint hb{KtFloat(e.b.x * e.b.w), KtFloat(e.b.y * e.b.w), KtFloat(e.b.z * e.b.w), KtFloat(e.b.w)};
  const KtHPoint hm{KtFloat(m.x * m.w), KtFloat(m.y * m.w), KtFloat(m.z * m.w), KtFloat(m.w)};
  KtPoint wa{}, wb{}, wm{};
  if (KI_FAILED(KiViewProjectScreenToWorld(&ha, &wa)) || KI_FAILED(KiViewProjectScreenToWorld(&hb, &wb)) ||
      KI_FAILED(KiViewProjectScreenToWorld(&hm, &wm)))
    return m;
  double d[3] = {double(wb.x) - wa.x, double(wb.y) - wa.y, double(wb.z) - wa.z};
  const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(dl > 0)) return m;  // the ends meet in the world
  for (double &c : d) c /= dl;
  double n[3] = {e.plane[0], e.plane[1], e.plane[2]};
  const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (nl > 0)
    for (double &c : n) c /= nl;
  double v[3] = {r.view.direction[0], r.view.direction[1], r.view.direction[2]};
  if (r.view.perspective) {
    v[0] = wm.x - r.view.eye[0], v[1] = wm.y - r.view.eye[1], v[2] = wm.z - r.view.eye[2];
    const double vl = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (vl > 0)
      for (double &c : v) c /= vl;
  }
  const double nv = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
  if (nv < kTurnedAway) return m;  // facing the viewer (a NaN moves the point)
  const double step = -10.0 * ctl_double(KI_CTL_HL_BOUNDARY_OFFSET);
  const double across[3] = {d[1] * n[2] - d[2] * n[1], d[2] * n[0] - d[0] * n[2], d[0] * n[1] - d[1] * n[0]};
  const KtPoint moved{KtFloat(wm.x + across[0] * step), KtFloat(wm.y + across[1] * step),
                      KtFloat(wm.z + across[2] * step)};
  KtHPoint h{};
  if (KI_FAILED(KiViewProjectWorldToScreen(&moved, &h)) || !finite(h) || h.w == 0) return m;
  return divide(h);
}

// The parametric coordinates at a parameter of an edge.
void params_at(const HEdge &e, double t, KtFloat q[2]) {
  for (int i = 0; i < 2; ++i) q[i] = t == 0 ? e.pa[i] : t == 1 ? e.pb[i] : KtFloat(e.pa[i] + t * (e.pb[i] - e.pa[i]));
}

KtStatus send_stretch(const HEdge &e, KtNat32 flags, const SPoint &a, const SPoint &b, double t0 = 0, double t1 = 1) {
  const bool cont = ctl_bool(KI_CTL_HL_CONTINUOUS);
  const bool world = cont ? ctl_bool(KI_CTL_HL_CONT_WORLD_OUTPUT) : ctl_bool(KI_CTL_HL_WORLD_OUTPUT);
  KtFloat p0[4], p1[4];
  if (world) {
    const KtHPoint ha{KtFloat(a.x * a.w), KtFloat(a.y * a.w), KtFloat(a.z * a.w), KtFloat(a.w)};
    const KtHPoint hb{KtFloat(b.x * b.w), KtFloat(b.y * b.w), KtFloat(b.z * b.w), KtFloat(b.w)};
    KtPoint wa{}, wb{};
    KiViewProjectScreenToWorld(&ha, &wa);
    KiViewProjectScreenToWorld(&hb, &wb);
    const KtFloat q0[4] = {wa.x, wa.y, wa.z, 1.0f}, q1[4] = {wb.x, wb.y, wb.z, 1.0f};
    std::memcpy(p0, q0, sizeof p0);
    std::memcpy(p1, q1, sizeof p1);
  } else {
    const KtFloat q0[4] = {KtFloat(a.x), KtFloat(a.y), KtFloat(a.z), KtFloat(a.w)};
    const KtFloat q1[4] = {KtFloat(b.x), KtFloat(b.y), KtFloat(b.z), KtFloat(b.w)};
    std::memcpy(p0, q0, sizeof p0);
    std::memcpy(p1, q1, sizeof p1);
  }
  KtFloat q0[2], q1[2];
  const KtFloat *param0 = nullptr, *param1 = nullptr;
  if (e.has_params) {
    params_at(e, t0, q0);
    params_at(e, t1, q1);
    param0 = q0, param1 = q1;
  }
  if (cont) return ks_hl_add_line_segment(e.prim, e.edge, flags, param0, param1, p0, p1);
  return output_line(e.prim, e.edge, flags, param0, param1, p0, p1);
}

// A node of a cell's list of candidate edges, from the run's two-word nodes.
struct EdgeLink {
  EdgeLink *next;
  KtNat32 edge;  // index into the candidates
};

static_assert(sizeof(EdgeLink) <= 2 * sizeof(void *));

struct SegmentCells {
  Run &r;
  const std::vector<Line2> &lines;
  double tol;
  KtNat32 few;

  KtStatus cell(const double rect[4], KtNat32 depth, const EdgeLink *list, KtNat32 n) {
    const bool final = n < few || depth < 2;
    if (check_interrupt()) return KI_STATUS_INTERRUPTED;
    if (interrupted()) return 0;
    if (final) return pairs(rect, list);
    // Along y when depth - 1 is odd, else along x; lower half first.
    const int axis = ((depth - 1) & 1u) ? 1 : 0;
    const double split = (rect[2 * axis] + rect[2 * axis + 1]) / 2;
    double lower[4] = {rect[0], rect[1], rect[2], rect[3]}, upper[4] = {rect[0], rect[1], rect[2], rect[3]};
    lower[2 * axis + 1] = split, upper[2 * axis] = split;
    EdgeLink *low = nullptr, *low_tail = nullptr, *high = nullptr, *high_tail = nullptr;
    KtNat32 nlow = 0, nhigh = 0;
    bool ok = true;
    auto to = [&](EdgeLink *&head, EdgeLink *&tail, KtNat32 &count, KtNat32 i) {
      ok = ok && append(kListPairs, EdgeLink{nullptr, i}, head, tail);
      ++count;
    };
    for (const EdgeLink *l = list; l && ok; l = l->next) {
      const KtNat32 i = l->edge;
      const HEdge &e = r.candidates[i];
      const double u = axis ? e.a.y : e.a.x, v = axis ? e.b.y : e.b.x;
      if (split <= std::min(u, v)) to(high, high_tail, nhigh, i);
      else if (split >= std::max(u, v)) to(low, low_tail, nlow, i);
      else if (line_reaches(lines[i], lower)) {
        to(low, low_tail, nlow, i);
        if (line_reaches(lines[i], upper)) to(high, high_tail, nhigh, i), progress_more();
      } else {
        to(high, high_tail, nhigh, i);
      }
    }
    KtStatus status = ok ? cell(lower, depth - 1, low, nlow) : KI_STATUS_NO_MEMORY;
    if (!status && !interrupted()) status = cell(upper, depth - 1, high, nhigh);
    give_back(kListPairs, low);
    give_back(kListPairs, high);
    return status;
  }

  KtStatus pairs(const double rect[4], const EdgeLink *list) {
    KtStatus status = 0;
    for (const EdgeLink *p = list; p; p = p->next) {
      HEdge &a = r.candidates[p->edge];
      const Line2 &la = lines[p->edge];
      for (const EdgeLink *q = p->next; q; q = q->next) {
        HEdge &b = r.candidates[q->edge];
        const Line2 &lb = lines[q->edge];
        if (share_polygon(a, b) || !can_change(r, a.flags | b.flags)) continue;
        const double w[4] = {std::max({a.box[0], b.box[0], rect[0]}) - kLineTolerance,
                             std::min({a.box[1], b.box[1], rect[1]}) + kLineTolerance,
                             std::max({a.box[2], b.box[2], rect[2]}) - kLineTolerance,
                             std::min({a.box[3], b.box[3], rect[3]}) + kLineTolerance};
        if (!(w[0] <= w[1] && w[2] <= w[3])) continue;
        const bool a_cut = can_change(r, a.flags), b_cut = can_change(r, b.flags);
        const double det = double(la.a) * lb.b - double(lb.a) * la.b;
        if (std::fabs(det) > kLineTolerance) {
          // Where the two lines cross, counted in the one cell whose window holds it.
          const double x = (double(lb.c) * la.b - double(lb.b) * la.c) / det;
          const double y = (double(la.c) * lb.a - double(la.a) * lb.c) / det;
          if (!(x >= w[0] && x < w[1] && y >= w[2] && y < w[3])) continue;
          double ta, za, tb, zb;
          weight_at(a, la, x, y, ta, za);
          weight_at(b, lb, x, y, tb, zb);
          if (a_cut && (r.all_edges || zb < za + tol)) status = insert_cut(a, ta);
          if (b_cut && (r.all_edges || za < zb + tol) && !status) status = insert_cut(b, tb);
        } else if (colinear(a, b)) {
          if (b_cut) status = offer_ends(r, b, lb, a, tol, w);
          if (a_cut && !status) status = offer_ends(r, a, la, b, tol, w);
        }
        if (status) return status;
      }
      progress_item_highest(3, 0);
    }
    return 0;
  }
};

// The window's x and y ranges narrowed to the candidates' screen box: the rectangle
// that both subdivisions start from.
void drawing_ranges(const Run &r, double rect[4]) {
  for (int k = 0; k < 4; ++k) rect[k] = r.view.window[k];
  if (r.candidates.empty()) return;
  double box[4] = {1e20, -1e20, 1e20, -1e20};
  for (const HEdge &e : r.candidates) {
    box[0] = std::min(box[0], e.box[0]), box[1] = std::max(box[1], e.box[1]);
    box[2] = std::min(box[2], e.box[2]), box[3] = std::max(box[3], e.box[3]);
  }
  rect[0] = std::max(rect[0], box[0]), rect[1] = std::min(rect[1], box[1]);
  rect[2] = std::max(rect[2], box[2]), rect[3] = std::min(rect[3], box[3]);
}

KtStatus segment_edges(Run &r, Grid &grid) {
  progress_items(KtNat32(r.candidates.size()));
  // Crossings are judged by the depth tolerance alone; that of boundary-kind edges is
  // for occlusion.
  const double tol = ctl_double(KI_CTL_HL_DEPTH_TOLERANCE);
  double rect[4];
  drawing_ranges(r, rect);
  std::vector<Line2> lines(r.candidates.size());
  for (size_t i = 0; i < r.candidates.size(); ++i) {
    const HEdge &e = r.candidates[i];
    lines[i] = line_of(e.a, e.b);
  }
  // The top cell's list of every candidate, in their order.
  EdgeLink *all = nullptr, *tail = nullptr;
  for (size_t i = 0; i < r.candidates.size(); ++i)
    if (!append(kListPairs, EdgeLink{nullptr, KtNat32(i)}, all, tail)) {
      give_back(kListPairs, all);
      return KI_STATUS_NO_MEMORY;
    }
  SegmentCells cells{r, lines, tol, ctl_nat32(KI_CTL_HL_SEGMENT_CELL_EDGES)};
  KtStatus status =
      cells.cell(rect, ctl_nat32(KI_CTL_HL_SUBDIVISION_DEPTH), all, KtNat32(r.candidates.size()));
  give_back(kListPairs, all);
  if (status || interrupted()) return status;
  for (HEdge &e : r.candidates) {
    // An edge also changes visibility where it passes behind an occluder's outline,
    // whose sides need not be candidates.
    if (can_change(r, e.flags))
      grid.near(
          e.box, [](KtNat32) {},
          [&](KtNat32 k) {
            const Occluder &o = r.occluders[k];
            if (!boxes_meet(e.box, o.box) || o.poly == e.polys[0] || o.poly == e.polys[1]) return;
            for (size_t v = 0; v < o.outline.size() && !status; ++v)
              status = cut_at(e, o.outline[v], o.outline[(v + 1) % o.outline.size()], tol);
          });
    if (status) return status;
  }
  return 0;
}

// A stretch of a candidate edge between two consecutive cuts, with its midpoint.
struct Segment {
  const HEdge *edge;
  double t0, t1;
  SPoint mid;
  bool hidden;
};

// A node of a list of segments, from the run's segment-list nodes.
struct SegmentRef {
  SegmentRef *next;
  Segment *segment;
};

// An occluder as a cell sees it: an outline vertex known to lie in the cell and a
// side known to cross it (-1 for none: an occluder with no side crossing the cell
// covers it), and the vertex and side where walks along the outline stop. Side i
// runs from vertex i to the next.
static_assert(sizeof(SegmentRef) <= 2 * sizeof(void *) && sizeof(OccluderRef) <= 7 * sizeof(void *));

// The stretches of every drawn candidate edge, each list node made before it, so
// that the list holds the last edge's last stretch first. A clip edge on a view
// boundary that the considered edges do not take gives none. The edges' cuts are
// spent.
KtStatus build_segment_list(Run &r, std::vector<Segment> &records, SegmentRef *&list, KtNat32 &count) {
  list = nullptr;
  count = 0;
  if (check_interrupt() || interrupted()) return KI_STATUS_INTERRUPTED;
  size_t n = 0;
  for (const HEdge &e : r.candidates)
    if (drawn(r, e))
      for (const Weight *w = e.weights; w && w->next; w = w->next) ++n;
  records.reserve(n);
  KtStatus status = 0;
  for (HEdge &e : r.candidates) {
    if (drawn(r, e))
      for (const Weight *w = e.weights; w && w->next && !status; w = w->next) {
        auto *node = static_cast<SegmentRef *>(KiFreeListAllocate(state().lists[kListSegmentRefs]));
        if (!node) {
          status = KI_STATUS_NO_MEMORY;
          break;
        }
        const double t0 = w->t, t1 = w->next->t;
        records.push_back(Segment{&e, t0, t1, along(e, 0.5 * (t0 + t1)), false});
        *node = SegmentRef{list, &records.back()};
        list = node;
        ++count;
      }
    give_back(kListParams, e.weights);
    e.weights = nullptr;
    if (e.data) e.data->params = nullptr;
  }
  KiFreeListPurge(state().lists[kListParams]);
  return status;
}

// The visibility of each segment, found by halving the screen as the segmentation
// does and carrying down the occluders that can cover part of each cell; in a final
// cell each segment's test point is tested against the cell's occluders, and the
// segment is output.
struct VisibilityCells {
  Run &r;
  KtNat32 few_segments, few_polygons, walk_limit;
  KtHlVisibleSegmentHook hook;
  bool cont;
  // A walk along an outline that could not be completed.
  KtStatus walk = 0;
  // What the output answered: a line the driver refuses ends no cell, the others are
  // still sent.
  KtStatus sent = 0;

  // The first vertex of the occluder's loop inside a rectangle, by its divided screen
  // x and y, from the node's vertex up to its last one (the whole loop when they are
  // the same); null for none.
  KtVertexReference *vertex_in(const OccluderRef &n, const double rect[4]) const {
    const KtInt32 screen = n.occluder->o.screen;
    KtVertexReference *v = n.vert;
    size_t guard = 0;
    do {
      const KtFloat *p = at<KtFloat>(v->datum, screen);
      if (rect[0] <= p[0] && p[0] <= rect[1] && rect[2] <= p[1] && p[1] <= rect[3]) return v;
      v = v->next;
    } while (v && v != n.last_vert && ++guard < 100000000);
    return nullptr;
  }

  // The first edge of the occluder's outline whose line crosses a rectangle, walking
  // the edge ring from the node's edge up to its last one (the whole ring when they
  // are the same). Edges flagged to be skipped by walks, and those without a line (no
  // data record), are stepped over. A walk that finds no next edge, comes round to
  // its start before its last edge, or runs past the step limit fails: `failed` is
  // set, the walk status recorded, and no edge answered.
  void *side_across(const OccluderRef &n, const double rect[4], bool &failed) {
    const Occluder &occ = *n.occluder;
    const Offsets &o = occ.o;
    auto code = [&](const KtFloat *p) {
      KtNat32 c = p[0] < rect[0] ? 0x1u : p[0] > rect[1] ? 0x2u : 0u;
      c |= p[1] < rect[2] ? 0x4u : p[1] > rect[3] ? 0x8u : 0u;
      return c;
    };
    auto fail = [&]() -> void * {
      failed = true;
      walk = KI_STATUS_ERROR | 0x22u;
      return nullptr;
    };
    if (o.elinks < 0 || o.epolys < 0) return fail();
    void *e = n.side;
    KtNat32 steps = 0;
    do {
      if (walk_limit && ++steps > walk_limit) return fail();
      const auto *d = o.edata >= 0 ? *at<const KtHlEdgeData *>(e, o.edata) : nullptr;
      const KtNat32 flags = o.eflags >= 0 ? *at<KtNat32>(e, o.eflags) : 0u;
      const KtVertexReference *ends = o.eclip >= 0 ? *at<KtVertexReference *>(e, o.eclip) : nullptr;
      if (!ends && o.evrefs >= 0) ends = *at<KtVertexReference *>(e, o.evrefs);
      if (d && !(flags & kSkippedOnWalks) && ends && ends->next && o.screen >= 0 &&
          !(code(at<KtFloat>(ends->datum, o.screen)) & code(at<KtFloat>(ends->next->datum, o.screen))) &&
          line_reaches(Line2{d->a, d->b, d->c}, rect))
        return e;
      e = next_around(e, occ.poly, o);
      if (!e || (e == n.side && e != n.last_side)) return fail();
    } while (e != n.last_side);
    return nullptr;
  }

  KtStatus cell(const double rect[4], KtNat32 depth, OccluderRef *occluders, KtNat32 npolys, SegmentRef *segs,
                KtNat32 nsegs) {
    const bool final = depth < 1 || (nsegs < few_segments && npolys < few_polygons);
    if (check_interrupt()) return KI_STATUS_INTERRUPTED;
    if (interrupted()) return 0;
    if (final) return final_cell(occluders, segs);
    // Along y when depth - 1 is odd, else along x; lower half first.
    const int axis = ((depth - 1) & 1u) ? 1 : 0;
    const double split = (rect[2 * axis] + rect[2 * axis + 1]) / 2;
    double halves[2][4] = {{rect[0], rect[1], rect[2], rect[3]}, {rect[0], rect[1], rect[2], rect[3]}};
    halves[0][2 * axis + 1] = split, halves[1][2 * axis] = split;
    OccluderRef *occ[2] = {nullptr, nullptr}, *occ_tail[2] = {nullptr, nullptr};
    SegmentRef *seg[2] = {nullptr, nullptr}, *seg_tail[2] = {nullptr, nullptr};
    KtNat32 nocc[2] = {0, 0}, nseg[2] = {0, 0};
    bool ok = true;
    for (OccluderRef *o = occluders; o && ok; o = o->next) {
      for (int h = 0; h < 2 && ok; ++h) {
        OccluderRef copy = *o;
        bool gets = true;
        if (o->side) {
          const double centre[2] = {(halves[h][0] + halves[h][1]) / 2, (halves[h][2] + halves[h][3]) / 2};
          bool failed = false;
          void *side = nullptr;
          if (KtVertexReference *found = o->vert ? vertex_in(*o, halves[h]) : nullptr) {
            copy.vert = found;
          } else if ((side = side_across(*o, halves[h], failed))) {
            copy.vert = nullptr, copy.side = side;
          } else if (failed) {
            // Not known to miss the half: it keeps its side and is judged by its outline.
            copy.vert = nullptr;
          } else if (point_in_outline(centre[0], centre[1], o->occluder->xy.data(), o->occluder->outline.size())) {
            copy.vert = nullptr, copy.side = nullptr;
          } else {
            gets = false;
          }
        }
        if (gets) ok = append(kListOccluders, copy, occ[h], occ_tail[h]), ++nocc[h];
      }
    }
    for (SegmentRef *s = segs; s && ok; s = s->next) {
      const int h = (axis ? s->segment->mid.y : s->segment->mid.x) > split ? 1 : 0;
      ok = append(kListSegmentRefs, *s, seg[h], seg_tail[h]);
      ++nseg[h];
    }
    KtStatus status = ok ? 0 : KI_STATUS_NO_MEMORY;
    if (ok) {
      status = cell(halves[0], depth - 1, occ[0], nocc[0], seg[0], nseg[0]);
      if (!KI_FAILED(status) && status != KI_STATUS_NO_MEMORY && !interrupted())
        status |= cell(halves[1], depth - 1, occ[1], nocc[1], seg[1], nseg[1]);
    }
    for (int h = 0; h < 2; ++h) give_back(kListOccluders, occ[h]), give_back(kListSegmentRefs, seg[h]);
    KiFreeListPurge(state().lists[kListOccluders]);
    KiFreeListPurge(state().lists[kListSegmentRefs]);
    return status;
  }

  // Whether an occluder of the cell hides a point of an edge: the point lies behind
  // its plane by the tolerance or more, and inside its outline unless it covers the
  // cell. An edge's own polygons hide nothing of it.
  bool hides(const OccluderRef &o, const HEdge &e, const SPoint &m, double tol) const {
    const Occluder &occ = *o.occluder;
    if (occ.poly == e.polys[0] || occ.poly == e.polys[1]) return false;
    // The plane turned so that c < 0: a x + b y + d is then c times the depth behind it.
    const double sign = occ.plane[2] < 0 ? 1.0 : -1.0;
    const double a = sign * occ.plane[0], b = sign * occ.plane[1], c = sign * occ.plane[2], d = sign * occ.plane[3];
    if (a * m.x + b * m.y + d > (tol - m.z) * c) return false;
    if (!o.side) return true;
    if (m.x < occ.box[0] || m.x > occ.box[1] || m.y < occ.box[2] || m.y > occ.box[3]) return false;
    return point_in_outline(m.x, m.y, occ.xy.data(), occ.outline.size());
  }

  KtStatus final_cell(const OccluderRef *occluders, const SegmentRef *segs) {
    for (const SegmentRef *s = segs; s; s = s->next) {
      Segment &g = *s->segment;
      const HEdge &e = *g.edge;
      const SPoint m = test_point(r, e, g.mid);
      const double tol = tolerance_of(e.flags);
      for (const OccluderRef *o = occluders; o && !g.hidden; o = o->next) g.hidden = hides(*o, e, m, tol);
    }
    sent |= output(segs);
    return 0;
  }

  // The segments of a final cell, as they were judged, in the cell's list order.
  KtStatus output(const SegmentRef *segs) const {
    KtStatus status = 0;
    for (const SegmentRef *s = segs; s; s = s->next) {
      const Segment &g = *s->segment;
      const HEdge &e = *g.edge;
      // The test decides alone: an edge-on outline's hidden bit is not kept.
      KtNat32 flags = (e.flags & ~(KI_HL_EDGE_HIDDEN | KI_HL_EDGE_VISIBLE)) |
                      (g.hidden ? KI_HL_EDGE_HIDDEN : KI_HL_EDGE_VISIBLE);
      // A continuous drawing marks the ends that lie inside the edge: its chains end there.
      if (cont) {
        if (g.t0 > kPartialEnd) flags |= KI_HL_EDGE_STARTS_INSIDE;
        if (1 - g.t1 > kPartialEnd) flags |= KI_HL_EDGE_ENDS_INSIDE;
      }
      if (r.all_edges || ((flags & r.output) && (!hook || hook(e.prim, e.edge))))
        status |= send_stretch(e, flags, along(e, g.t0), along(e, g.t1), g.t0, g.t1);
      progress_item(4, status);
    }
    return status;
  }
};

// Phase 4: the visibility of every segment, and its output; progress counts segments.
// A walk along an outline that could not be completed warns once at the end.
KtStatus compute_visibility(Run &r, SegmentRef *segs, KtNat32 nsegs) {
  HlState &s = state();
  progress_items(nsegs);
  double rect[4];
  drawing_ranges(r, rect);
  // The classification's occluder list is this phase's now.
  OccluderRef *occluders = r.occluder_list;
  r.occluder_list = r.occluder_tail = nullptr;
  VisibilityCells cells{r,
                        ctl_nat32(KI_CTL_HL_VISIBILITY_CELL_SEGMENTS),
                        ctl_nat32(KI_CTL_HL_VISIBILITY_CELL_POLYGONS),
                        ctl_nat32(KI_CTL_HL_WALK_LIMIT),
                        reinterpret_cast<KtHlVisibleSegmentHook>(s.hooks[KI_CB_HL_VISIBLE_SEGMENT - KI_CB_HL_EDGE_CONNECT]),
                        ctl_bool(KI_CTL_HL_CONTINUOUS)};
  KtStatus status = cells.cell(rect, ctl_nat32(KI_CTL_HL_SUBDIVISION_DEPTH), occluders,
                               KtNat32(r.occluders.size()), segs, nsegs);
  give_back(kListOccluders, occluders);
  status |= cells.sent;
  if (cells.walk) ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_HL_WALK_FAILED, KI_MODULE_HIDDEN_LINE);
  return status;
}

KtStatus output_hidden_edges(Run &r) {
  KtStatus status = 0;
  for (const HEdge &e : r.hidden) {
    const KtNat32 flags = e.flags | KI_HL_EDGE_HIDDEN;
    if (!r.all_edges && !(flags & r.output)) continue;
    status |= send_stretch(e, flags, e.a, e.b);
  }
  return status;
}

}  // namespace

KtStatus ks_hl_output_clipped_edges(const std::vector<HlClipEdge> &edges) {
  constexpr KtNat32 kOnBoundary = KI_HL_EDGE_CLIP_X | KI_HL_EDGE_CLIP_Y | KI_HL_EDGE_CLIP_Z;
  const KtNat32 output = ctl_bits(KI_CTL_HL_OUTPUT_EDGES);
  KtStatus status = 0;
  for (const HlClipEdge &c : edges) {
    const KtNat32 flags = c.flags | KI_HL_EDGE_HIDDEN;
    if (!(c.flags & kOnBoundary) || !(flags & output)) continue;
    HEdge e;
    e.prim = c.primitive;
    e.flags = c.flags;
    e.polys[0] = c.polygon;
    e.a = SPoint{c.a[0], c.a[1], c.a[2], c.a[3]};
    e.b = SPoint{c.b[0], c.b[1], c.b[2], c.b[3]};
    status |= send_stretch(e, flags, e.a, e.b);
  }
  return status;
}

namespace {

struct FacetMode {
  bool saved = false;
  _data value = ki::data_none();
  FacetMode() {
    if (KiModuleIsInitialised(kFacetModule, 0) & KI_STATUS_FAIL) return;
    if (KiControlGet(kFacetShareMode, &value) != 0) return;
    _data mode = ki::data_bits(kFacetShareForExpansion);
    saved = KiControlSet(kFacetShareMode, &mode) == 0;
  }
  ~FacetMode() {
    if (saved) KiControlSet(kFacetShareMode, &value);
  }
};

KtStatus run_body() {
  HlState &s = state();
  s.index = ctl_bool(KI_CTL_HL_CONTINUOUS) ? 2 : 1;
  progress(0, -1, 0);
  _data none = ki::data_none();
  KiProgress((s.index << 8) | KI_PROGRESS_HL_BEGIN, &none);
  if (s.status_word) __atomic_store_n(s.status_word, 0u, __ATOMIC_RELEASE);
  s.last_flags = 0;

  const KtStatus view = KiViewEvaluate(nullptr);
  if (view & KI_STATUS_FAIL) {
    progress(7, -1, view);
    progress(7, 101, view);
    return view;
  }
  if (s.image_type) s.image_type(1);
  Run r;
  if (!read_view(r.view)) {
    image_reset();
    return KI_STATUS_FAIL;
  }
  r.considered = ctl_bits(KI_CTL_HL_CONSIDERED_EDGES);
  r.excluded = ctl_bits(KI_CTL_HL_EXCLUDED_EDGES);
  r.output = ctl_bits(KI_CTL_HL_OUTPUT_EDGES);
  r.all_edges = ctl_bool(KI_CTL_HL_ALL_EDGES);
  progress(0, 101, 0);
  progress(1, -1, 0);

  auto fail = [&](KtStatus status) {
    progress(7, -1, status);
    release(r);
    image_reset();
    status |= ks_hl_reset();
    progress(7, 101, status);
    return status;
  };

  _pref *list = KiPrimitiveListGet();
  if (!list) {
    image_reset();
    return view;
  }
  KtStatus status;
  {
    FacetMode facet;
    status = build_visible_prims(r, list);
  }
  if (ctl_bool(KI_CTL_HL_SHOW_INTERSECTIONS)) {
    // The intersection operator works on a list of its own: the expanded primitives,
    // whatever became of the expansion; its status is not looked at.
    _pref *expanded = r.prims.empty() ? nullptr : KiPrimitiveListCreate(KtNat32(r.prims.size()), r.prims.data());
    if (expanded || r.prims.empty()) {
      KiPrimitiveListSet(expanded);
      KiExecute(kIntersections);
      KiPrimitiveListSet(list);
    }
    if (expanded) KiPrimitiveReferenceDestroy(expanded, 0);
  }
  if (KI_FAILED(status) || interrupted() || r.prims.empty()) {
    progress(1, 101, status);
    return fail(interrupted() ? (status | KI_STATUS_INTERRUPTED) : status);
  }
  progress(1, 101, status);
  progress(2, -1, status);
  status = expand_poly_lines(r);
  if (KI_FAILED(status) || status == KI_STATUS_NO_MEMORY || check_interrupt() || interrupted()) {
    progress(2, 101, status);
    return fail(interrupted() ? (status | KI_STATUS_INTERRUPTED) : status);
  }
  status = build_visible_list(r);
  if (KI_FAILED(status) || interrupted() || r.candidates.empty()) {
    progress(2, 101, status);
    return fail(status);
  }
  progress(2, 101, status);
  progress(3, -1, status);
  KtNat32 segments = 0;
  std::vector<Segment> records;
  SegmentRef *segs = nullptr;
  status = check_interrupt();
  Grid grid;
  grid.build(r);
  if (!status) status = segment_edges(r, grid);
  if (!status && !interrupted()) status = build_segment_list(r, records, segs, segments);
  if (KI_FAILED(status) || status == KI_STATUS_NO_MEMORY || interrupted() || segments == 0) {
    give_back(kListSegmentRefs, segs);
    progress(3, 101, status);
    return fail(status);
  }
  progress(3, 101, status);

  const bool cont = s.index == 2;
  if (cont) status = ks_hl_init_hidpp();
  else image_begin();
  if (KI_FAILED(status) || status == KI_STATUS_NO_MEMORY) {
    give_back(kListSegmentRefs, segs);
    return fail(status);
  }
  progress(4, -1, 0);
  status = 0;
  if (!r.hidden.empty()) status = output_hidden_edges(r);
  status |= compute_visibility(r, segs, segments);
  give_back(kListSegmentRefs, segs);
  KiFreeListPurge(s.lists[kListSegmentRefs]);
  progress(4, 101, status);
  if (cont) {
    HlStore &st = store();
    progress(5, -1, status);
    status |= ks_hl_start_hidpp();
    KtHlVector *visible = st.visible, *hidden = st.hidden;
    st.visible = st.hidden = nullptr;
    st.visible_count = st.hidden_count = 0;
    if (visible) status |= ks_hl_add_vector_list(visible);
    if (ctl_bool(KI_CTL_HL_ALL_EDGES) || (r.output & KI_HL_EDGE_HIDDEN)) status |= ks_hl_add_vector_list(hidden);
    else ks_hl_destroy_vector_chain(hidden);
    progress(5, 101, status);
    progress(6, -1, status);
    image_begin();
    status |= ks_hl_output_hidpp();
    ks_hl_end_hidpp();
    ks_hl_term_hidpp();
    progress(6, 101, status);
  }
  image_end();
  progress(7, -1, status);
  release(r);
  // A module left without its edge-list nodes cannot draw again until it makes them.
  status |= ks_hl_reset();
  progress(7, 101, status);
  _data end = ki::data_none();
  KiProgress((s.index << 8) | KI_PROGRESS_HL_END, &end);
  return status;
}

}  // namespace

bool point_in_outline(double px, double py, const double *xy, size_t n) {
  bool in = false;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const double rx = xy[2 * j], ry = xy[2 * j + 1], sx = xy[2 * i], sy = xy[2 * i + 1];
    if (std::isnan(rx) || std::isnan(ry) || std::isnan(sx) || std::isnan(sy)) return true;
    if ((sy > py) != (ry > py)) {
      const double x = sx + (py - sy) * (rx - sx) / (ry - sy);
      if (px < x) in = !in;
    }
  }
  return in;
}

// The run's own records come from the heap; running out of it ends the run like
// any other failure of its first phases.
KtStatus execute_run() {
  try {
    return run_body();
  } catch (const std::bad_alloc &) {
    image_reset();
    const KtStatus status = KI_STATUS_NO_MEMORY | ks_hl_reset();
    progress(7, 101, status);
    return status;
  }
}

}  // namespace kirenhid
