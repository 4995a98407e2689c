// Module 10, "kirenwir": the wireframe process, its settings and its entry.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kimemman.h"
#include "kirenwir.h"
#include "kiview.h"
#include "kixform.h"

namespace {

// Draws the current primitive list as lines through driver call-backs. A call enters through
// KiEntryWireframe and the kInfo table; execute then runs execute_wireframe, which classifies the
// scene's box against the view and passes the list to wireframe_list. That function recurses
// through expansions and picks a polygon or edge renderer for what needs no expanding, and the
// renderers gather points into strips for draw_strip. Settings and call-backs live in one WfVars
// record behind g_vars, so initialise must run before the controls or the process are accepted.
constexpr KtNat32 kModule = KI_MODULE_WIREFRAME;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

using PrimBeginFunc = KtStatus (*)(KtInt32);
using PrimGeometryFunc = KtStatus (*)(void *);

// The module record.
struct WfVars {
  // Draws a box in place of contents that the depth setting leaves unexpanded; while false, such
  // contents leave no lines at all.
  KtBoolean bounds = 0;
  // Overrides both the hidden flag of an edge and the edge mask.
  KtBoolean show_hidden = 0;
  // Levels to draw, 0 meaning the scene's box alone. The process passes depth - 1 down and each
  // expansion takes off one more, with boxes at exactly 0: depth 2 gives d = 1, then d = 0 inside
  // the first expansion. The default -1 starts at -2 and moves away from 0, so it sets no limit.
  KtInt32 depth = -1;
  const KtNat32 *resolution = nullptr;
  const KtNat32 *window = nullptr;
  // Points to a word owned elsewhere, hence the atomic access; null until update obtains it.
  KtStatus *status_word = nullptr;
  // This and the other call-backs may be null when no driver supplies them, so each use tests
  // first.
  KtDriverFunc check_interrupt = nullptr;
  KtDriverImageBeginFunc image_begin = nullptr;
  KtDriverFunc image_end = nullptr;
  PrimBeginFunc prim_begin = nullptr;
  KtDriverFunc prim_end = nullptr;
  KtDriverImageTypeFunc image_type = nullptr;
  KtDriverImagePrimitiveFunc image_primitive = nullptr;
  PrimGeometryFunc prim_geometry = nullptr;
  KtNat32 edge_mask = KI_WIREFRAME_EDGE_MASK;
  KtBoolean stubs_registered = 0;
};

// Null before initialise and after terminate; the functions that load it treat null as "module not
// running".
std::atomic<WfVars *> g_vars{nullptr};
ki::StubRegistry g_stubs;

// The offset is in bytes and is not checked here. A negative one means the property is absent, so
// callers test it before coming here.
template <typename T> T *at(void *block, KtInt32 offset) {
  return reinterpret_cast<T *>(static_cast<char *>(block) + offset);
}

// Combines two sources: the driver's own answer, which is also recorded in the status word for
// others to see, and a flag already set in that word. Either one stops the drawing, and without a
// call-back or a word that source counts as quiet.
KtStatus check_interrupt(WfVars &w) {
  const KtStatus answer = w.check_interrupt ? w.check_interrupt() : 0;
  if (answer && w.status_word) __atomic_fetch_or(w.status_word, KI_STATUS_INTERRUPTED, __ATOMIC_ACQ_REL);
  const KtStatus word = w.status_word ? __atomic_load_n(w.status_word, __ATOMIC_ACQUIRE) : 0;
  return (answer || (word & KI_STATUS_INTERRUPTED)) ? KI_STATUS_INTERRUPTED : 0;
}

/* ---- drawing -------------------------------------------------------------------------------------------- */

void send_segment(WfVars &w, const KtHPoint &a, const KtHPoint &b) {
  if (!w.image_primitive) return;
  // The point record takes pointers to non-const points, so the segment is sent from local copies
  // that live only for the duration of the call.
  KtHPoint p0 = a, p1 = b;
  KtHPoint *pts[2] = {&p0, &p1};
  KtImagePrimitivePoints points{};
  points.screen = pts;
  w.image_primitive(KI_IMAGE_PRIM_POLYLINE | KI_IMAGE_PRIM_SCREEN_POINTS, 2, &points);
}

// One strip through world points: through the view's clipped path (code 1) or
// projected and sent directly (code 2).
void draw_strip(WfVars &w, const std::vector<KtPoint> &points, int code) {
  // A strip of no points or one point is dropped, which lets the edge walkers flush before every
  // break and at their end without testing first.
  if (points.size() < 2) return;
  if (code == KI_WIREFRAME_CROSSING) {
    KiPathBegin();
    for (const KtPoint &p : points) KiPathPoint3(&p);
    KiPathEnd();
    return;
  }
  std::vector<KtHPoint> s(points.size());
  for (size_t i = 0; i < points.size(); ++i) KiViewProjectWorldToScreen(&points[i], &s[i]);
  if (w.prim_begin) w.prim_begin(0);
  // n points make n - 1 separate two-point polylines, all between one prim_begin and prim_end.
  for (size_t i = 1; i < s.size(); ++i) send_segment(w, s[i - 1], s[i]);
  if (w.prim_end) w.prim_end();
}

// The eight corners of a box, x, y, z each 0 for the minimum and 1 for the maximum.
KtPoint corner(const KtFloat *b, int x, int y, int z) { return KtPoint{b[x], b[2 + y], b[4 + z]}; }

int test_bounds(const KtFloat *b) {
  KtHPoint s[8];
  // The bits of k choose the corner: k = 6 is binary 110, giving x = 0, y = 1, z = 1.
  for (int k = 0; k < 8; ++k) {
    const KtPoint p = corner(b, k & 1, (k >> 1) & 1, (k >> 2) & 1);
    KiViewProjectWorldToScreen(&p, &s[k]);
  }
  return KiViewClassifyScreenPoints(8, s);
}

void render_bounds(WfVars &w, const KtFloat *b) {
  // One unbroken walk over all twelve edges. Three edges meet at every corner, so no walk can
  // cover the box without repeats; these 16 points make 15 segments, three of them drawn twice.
  static const int kPath[16][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0},
                                   {1, 0, 1}, {1, 1, 1}, {1, 1, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1},
                                   {0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}};
  const int code = test_bounds(b);
  if (code == KI_WIREFRAME_OUTSIDE) return;
  std::vector<KtPoint> points;
  for (const auto &c : kPath) points.push_back(corner(b, c[0], c[1], c[2]));
  draw_strip(w, points, code);
}

// Byte offsets of the properties within a primitive's records, negative where its contents lack
// one. They depend on the contents, so they are looked up afresh for each primitive.
struct Offsets {
  KtInt32 world, vnext, polys, pnext, vrefs, edges, enext, eflags, evrefs, pedges, epolys, eedges, covert;
};

Offsets offsets_of(KtPrim *p) {
  KtContents *c = p->contents;
  return Offsets{KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD), KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT),
                 KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS),  KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT),
                 KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS),  KiContentsFindOffset(c, KI_PRIM_PROPERTY_EDGES),
                 KiContentsFindOffset(c, KI_EDGE_PROPERTY_NEXT),   KiContentsFindOffset(c, KI_EDGE_PROPERTY_FLAGS),
                 KiContentsFindOffset(c, KI_EDGE_PROPERTY_VREFS),  KiContentsFindOffset(c, KI_POLY_PROPERTY_EDGES),
                 KiContentsFindOffset(c, KI_EDGE_PROPERTY_POLYS),  KiContentsFindOffset(c, KI_EDGE_PROPERTY_EDGES),
                 KiContentsFindOffset(c, KI_VERT_PROPERTY_COVERT)};
}

KtPoint world(KtVert *v, const Offsets &o) { return *at<KtPoint>(v, o.world); }

void render_wireframe_polygon(WfVars &w, KtPrim *p, KtPolygon *poly, int code, bool closed, const Offsets &o) {
  if (w.prim_geometry) w.prim_geometry(p);
  auto *ring = *at<KtVertexReference *>(poly, o.vrefs);
  if (!ring) return;
  std::vector<KtPoint> points;
  KtVertexReference *n = ring;
  do {
    points.push_back(world(static_cast<KtVert *>(n->datum), o));
    // Ends on return to the start of a circular list, or on null if the list is open.
    n = n->next;
  } while (n && n != ring);
  // Repeating the first point draws the closing side: a triangle becomes four points and three
  // segments.
  if (closed) points.push_back(points.front());
  draw_strip(w, points, code);
}

// Joins consecutive edges into one strip while each starts at the vertex where the last one ended.
// Edges AB, BC, DE give the strip A B C, then D E. With all false, only edges selected by the mask
// are drawn, unless hidden ones are shown.
void render_wireframe_edges(WfVars &w, KtPrim *p, int code, bool all, const Offsets &o) {
  if (w.prim_geometry) w.prim_geometry(p);
  auto *first = *at<KtEdge *>(p->properties, o.edges);
  if (!first) return;
  std::vector<KtPoint> strip;
  KtVert *last = nullptr;
  KtEdge *e = first;
  do {
    const KtNat32 flags = *at<KtNat32>(e, o.eflags);
    const bool drawn = w.show_hidden || (!(flags & KI_WIREFRAME_EDGE_HIDDEN) && (all || (flags & w.edge_mask)));
    auto *node = *at<KtVertexReference *>(e, o.evrefs);
    if (drawn && node && node->next) {
      auto *a = static_cast<KtVert *>(node->datum), *b = static_cast<KtVert *>(node->next->datum);
      // Vertices are compared by address here, without going through identity.
      if (a != last || strip.empty()) {
        draw_strip(w, strip, code);
        strip.assign(1, world(a, o));
      }
      strip.push_back(world(b, o));
      last = b;
    } else {
      draw_strip(w, strip, code);
      strip.clear();
      // Forgetting the last vertex makes the next drawn edge start a new strip, so no line bridges
      // the skipped edge.
      last = nullptr;
    }
    e = *at<KtEdge *>(e, o.enext);
  } while (e && e != first);
  draw_strip(w, strip, code);
}

// The vertex a vertex stands for when vertices are compared (its co-vertex when the
// contents have one).
KtVert *identity(KtVert *v, const Offsets &o) {
  if (o.covert < 0 || !v) return v;
  KtVert *c = *at<KtVert *>(v, o.covert);
  return c ? c : v;
}

// The edges of one polygon, walked round it through each edge's neighbour on the
// polygon's side, as strips broken by hidden edges and changes of vertex.
void render_polygon_edges(WfVars &w, KtPrim *p, KtPolygon *poly, int code, const Offsets &o) {
  if (w.prim_geometry) w.prim_geometry(p);
  auto *first = *at<KtEdge *>(poly, o.pedges);
  std::vector<KtPoint> strip;
  KtVert *last = nullptr;
  // Bounds the walk, should the neighbour links form a loop that never comes back to the first
  // edge.
  int guard = 0;
  for (KtEdge *e = first; e && guard < 100000; ++guard) {
    auto **polys = at<KtPolygon *>(e, o.epolys);
    // An edge holds two polygons and two neighbours in matching slots; the slot holding this
    // polygon gives both the direction of the edge and the link to follow.
    const int side = polys[0] == poly ? 0 : 1;
    const KtNat32 flags = *at<KtNat32>(e, o.eflags);
    auto *node = *at<KtVertexReference *>(e, o.evrefs);
    if (node && node->next && (w.show_hidden || !(flags & KI_WIREFRAME_EDGE_HIDDEN))) {
      auto *a = static_cast<KtVert *>(node->datum), *b = static_cast<KtVert *>(node->next->datum);
      if (side) std::swap(a, b);  // the neighbour runs the edge the other way
      // Compared through identity, since neighbouring edges may refer to different vertex records
      // that share a co-vertex.
      if (strip.empty() || identity(a, o) != identity(last, o)) {
        draw_strip(w, strip, code);
        strip.assign(1, world(a, o));
      }
      strip.push_back(world(b, o));
      last = b;
    } else {
      draw_strip(w, strip, code);
      strip.clear();
      last = nullptr;
    }
    e = at<KtEdge *>(e, o.eedges)[side];
    if (e == first) break;
  }
  draw_strip(w, strip, code);
}

// Only untransformed polygons, meshes, polylines and polyline sets are drawn from their own data;
// a transformed one of these is expanded as well.
bool needs_expanding(KtPrim *p) {
  const KtPrimFlag f = KiPrimitiveGetFlags(p);
  const KtNat32 type = f & KI_PRIM_TYPE_MASK;
  if (f & KI_PRIM_FLAG_TRANSFORMED) return true;
  return !(type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_MESH || type == KI_PRIM_TYPE_POLY_LINE ||
           type == KI_PRIM_TYPE_POLY_LINE_SET);
}

// The list is circular and its handle is the last node, so the loop steps before it reads and
// stops once it has handled the handle itself. v is the parent's classification and d the levels
// still allowed.
KtStatus wireframe_list(WfVars &w, _pref *list, int v, KtInt32 d) {
  if (check_interrupt(w)) return KI_STATUS_INTERRUPTED;
  if (v == KI_WIREFRAME_OUTSIDE || !list) return 0;
  _pref *node = list;
  do {
    node = node->next;
    auto *p = static_cast<KtPrim *>(node->datum);
    if (!p) continue;
    KtFloat box[6] = {0, 0, 0, 0, 0, 0};
    KiPrimitiveGetBounds(p, box);
    const KtPrimFlag f = KiPrimitiveGetFlags(p);
    // The bounds are taken as lying in the primitive's own space and are moved by its transform
    // before the view test; if that fails, the box stays as it was.
    if (f & KI_PRIM_FLAG_TRANSFORMED) {
      _data t = ki::data_none();
      if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_TRANSFORM, &t) == 0 && t.value.ptr) {
        KtBounds out;
        if (KiTransformBounds(out, box, *static_cast<KtTransform *>(t.value.ptr)) == 0) std::memcpy(box, out, sizeof box);
      }
    }
    // Contents of a box wholly inside the view are inside too, so only a crossing parent needs its
    // children tested.
    const int vp = v == KI_WIREFRAME_CROSSING ? test_bounds(box) : v;
    if (vp == KI_WIREFRAME_OUTSIDE) continue;
    const KtNat32 type = f & KI_PRIM_TYPE_MASK;
    const Offsets o = offsets_of(p);
    const bool has_edges = (f & KI_PRIM_FLAG_EDGES) && o.edges >= 0 && o.enext >= 0 && o.eflags >= 0 && o.evrefs >= 0;
    if (needs_expanding(p)) {
      if (d == 0) {
        // The depth is spent: the box stands for what expanding would show.
        if (w.bounds) render_bounds(w, box);
      } else if (_pref *expansion = KiPrimitiveExpand(p, nullptr, 0x21u)) {
        const KtStatus s = wireframe_list(w, expansion, v, d - 1);
        // Released before the status is examined, so an interrupted recursion still gives back its
        // expansion.
        KiPrimitiveReferenceContract(expansion);
        if (s) return s;
      }
    } else if (has_edges && (type == KI_PRIM_TYPE_MESH || type == KI_PRIM_TYPE_POLY_LINE_SET) && o.pedges >= 0 &&
               o.epolys >= 0 && o.eedges >= 0 && o.polys >= 0) {
      // Polygon sets whose polygons know their edges: each polygon's edges, then the
      // edges the mask selects.
      auto *first = *at<KtPolygon *>(p->properties, o.polys);
      for (KtPolygon *poly = first; poly;) {
        render_polygon_edges(w, p, poly, vp, o);
        if (o.pnext < 0) break;
        poly = *at<KtPolygon *>(poly, o.pnext);
        if (poly == first) break;
      }
      // Passing false limits this second pass to mask edges; the polygon walks have already
      // covered the others they reach.
      render_wireframe_edges(w, p, vp, false, o);
    } else if (has_edges) {
      render_wireframe_edges(w, p, vp, true, o);
    } else if (o.polys >= 0 && o.vrefs >= 0 && o.world >= 0) {
      const bool closed = !(f & KI_PRIM_FLAG_OPEN);
      auto *first = *at<KtPolygon *>(p->properties, o.polys);
      // Only the set types chain their polygons; for a single polygon or polyline the loop ends
      // after one turn.
      const bool ring = (type == KI_PRIM_TYPE_MESH || type == KI_PRIM_TYPE_POLY_LINE_SET) && o.pnext >= 0;
      for (KtPolygon *poly = first; poly;) {
        render_wireframe_polygon(w, p, poly, vp, closed, o);
        if (!ring) break;
        poly = *at<KtPolygon *>(poly, o.pnext);
        if (poly == first) break;
      }
    }
    if (check_interrupt(w)) return KI_STATUS_INTERRUPTED;
  } while (node != list);
  return 0;
}

KtStatus execute_wireframe(WfVars &w) {
  // Clears an interruption left from an earlier run, which would otherwise stop this one at its
  // first check.
  if (w.status_word) __atomic_store_n(w.status_word, 0u, __ATOMIC_RELEASE);
  const KtStatus view = KiViewEvaluate(nullptr);
  // Returns before any image call-back, so a failed view starts no image. Other status bits are
  // kept and merged into the result.
  if (view & KI_STATUS_FAIL) return view;
  _data rect = ki::data_none();
  const KtNat32 *win = KiViewParamGet(KI_VIEW_PARAM_IMAGE_RECT, &rect) == 0 ? static_cast<KtNat32 *>(rect.value.ptr)
                                                                             : nullptr;
  if (w.image_type) w.image_type(1);
  _pref *list = KiPrimitiveListGet();
  if (w.image_begin && win)
    w.image_begin(static_cast<KtInt32>(win[0]), static_cast<KtInt32>(win[1]), static_cast<KtInt32>(win[2]),
                  static_cast<KtInt32>(win[3]));
  KtStatus drawing = 0;
  if (list) {
    KtFloat box[6];
    KiBoundsGet(box);
    const int v = test_bounds(box);
    if (w.depth != 0)
      drawing = wireframe_list(w, list, v, w.depth - 1);
    else if (w.bounds)
      render_bounds(w, box);
  }
  // Reached after an interrupted drawing too, because the interruption comes back as a status.
  if (w.image_end) w.image_end();
  return view | drawing;
}

/* ---- module ------------------------------------------------------------------------------------------------- */

const ki::StubEntry kStubs[] = {{"KiEntryWireframe", ki::native_status_stub<KiEntryWireframe>}};

// Fetches the call-backs and status word again, so a change of driver is picked up on the next
// update. Does nothing without a module record.
KtStatus update(void) {
  WfVars *w = g_vars.load(std::memory_order_acquire);
  if (!w) return 0;
  w->check_interrupt = ki::callback<KtDriverFunc>(KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  w->image_begin = ki::callback<KtDriverImageBeginFunc>(KI_CALLBACK_DRIVER_IMAGE_BEGIN);
  w->image_end = ki::callback<KtDriverFunc>(KI_CALLBACK_DRIVER_IMAGE_END);
  w->prim_begin = ki::callback<PrimBeginFunc>(KI_CALLBACK_DRIVER_PRIM_BEGIN);
  w->prim_end = ki::callback<KtDriverFunc>(KI_CALLBACK_DRIVER_PRIM_END);
  w->image_type = ki::callback<KtDriverImageTypeFunc>(KI_CALLBACK_DRIVER_IMAGE_TYPE);
  w->image_primitive = ki::callback<KtDriverImagePrimitiveFunc>(KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE);
  w->prim_geometry = ki::callback<PrimGeometryFunc>(KI_CALLBACK_DRIVER_PRIM_GEOMETRY);
  _data word = ki::data_none();
  if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0) w->status_word = static_cast<KtStatus *>(word.value.ptr);
  KtStatus s = 0;
  if (!w->stubs_registered) {
    s = g_stubs.register_once(kStubs);
    // Taken from the registry rather than assumed, so that a registration that did not succeed is
    // tried again by the next update.
    w->stubs_registered = g_stubs.registered();
  }
  return s;
}

// A repeated call returns 0 and keeps the existing settings.
KtStatus initialise(void) {
  if (g_vars.load(std::memory_order_acquire)) return 0;
  void *block = KiAllocate(sizeof(WfVars));
  if (!block) return KI_STATUS_NO_MEMORY;
  // The record is fully built before it is published, and it must be published before update,
  // which finds it through g_vars.
  g_vars.store(new (block) WfVars, std::memory_order_release);
  return update();
}

KtStatus terminate(void) {
  // The exchange hands the record to one caller only; a second terminate gets null and frees
  // nothing.
  WfVars *w = g_vars.exchange(nullptr, std::memory_order_acq_rel);
  g_stubs.reset();
  if (!w) return 0;
  // The record was built by placement new in KiAllocate memory, so it is destroyed by hand and
  // returned through KiDeallocate, not delete.
  w->~WfVars();
  return KiDeallocate(w);
}

// Reads the union member that belongs to the control without checking the value's type tag, so the
// caller must supply a boolean or an int32 to match. The new value is seen by the next process
// run.
KtStatus control_set(KtNat32 id, _data *v) {
  WfVars *w = g_vars.load(std::memory_order_acquire);
  if (!w || !v) return kBad;
  switch (id) {
    case KI_CONTROL_WIREFRAME_BOUNDS: w->bounds = v->value.boolean; return 0;
    case KI_CONTROL_WIREFRAME_DEPTH: w->depth = v->value.int32; return 0;
    case KI_CONTROL_WIREFRAME_SHOW_HIDDEN: w->show_hidden = v->value.boolean; return 0;
    default: return kBad;
  }
}

KtStatus control_get(KtNat32 id, _data *v) {
  WfVars *w = g_vars.load(std::memory_order_acquire);
  if (!w || !v) return kBad;
  switch (id) {
    case KI_CONTROL_WIREFRAME_BOUNDS: return ki::answer(v, ki::data_bool(w->bounds));
    case KI_CONTROL_WIREFRAME_DEPTH: return ki::answer(v, ki::data_int32(w->depth));
    case KI_CONTROL_WIREFRAME_SHOW_HIDDEN: return ki::answer(v, ki::data_bool(w->show_hidden));
    default: return kBad;
  }
}

KtStatus execute(KtNat32 id) {
  WfVars *w = g_vars.load(std::memory_order_acquire);
  if (!w || id != KI_PROCESS_WIREFRAME) return kBad;
  return execute_wireframe(*w);
}

// Designated initialisers must keep the member order of ki::ModuleInfo.
constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = "kirenwir",
    .banner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4",
    .version = 0x0707030Au,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .build_time = 0x45678280u,
};

}  // namespace

// The module's functions have internal linkage, so callers outside reach them through the table
// passed here.
KI_API KtStatus KiEntryWireframe(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
