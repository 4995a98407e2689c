// The polygonal builder: the call sequence through which an application hands a
// polygonal primitive over one vertex, loop and polygon at a time, with keyed
// shared vertices, strips and triangle meshes, holes bridged into single rings,
// declared vertex data and edge flags.
//
// There is one builder in the process. The thread that begins a primitive owns
// the builder until it ends the primitive; another thread that begins meanwhile
// waits, and calls from a thread that owns no build fail without touching it.

#include <iterator>

#include "ki_geom_run.hpp"
#include "py_internal.h"

namespace {

using namespace py;

constexpr KtNat32 kNormalCode = KI_VERT_PROPERTY_NORMAL;
constexpr KtNat32 kEdgesCode = KI_PRIM_PROPERTY_EDGES;

enum : KtNat32 { kUndecided = 0, kWithoutNormals = 1, kWithNormals = 2 };

/* ---- ownership ------------------------------------------------------------------------------------ */

bool owns(const PyVars *v) { return v->owner.load(std::memory_order_acquire) == std::this_thread::get_id(); }

bool acquire(PyVars *v) {
  const std::thread::id me = std::this_thread::get_id();
  if (v->owner.load(std::memory_order_acquire) == me) return true;
  std::unique_lock<std::mutex> hold(v->owner_lock);
  v->owner_free.wait(hold, [&] { return v->terminating || v->owner.load(std::memory_order_relaxed) == std::thread::id{}; });
  if (v->terminating) return false;
  v->owner.store(me, std::memory_order_release);
  return true;
}

void release(PyVars *v) {
  {
    std::lock_guard<std::mutex> hold(v->owner_lock);
    v->owner.store(std::thread::id{}, std::memory_order_release);
  }
  v->owner_free.notify_all();
}

/* ---- small helpers ----------------------------------------------------------------------------------- */

bool tolerant(const PyVars *v) { return (v->tolerant.load(std::memory_order_relaxed) & KI_POLYGONS_TOLERANT) != 0; }
KtBitfield checks(const PyVars *v) { return v->checks.load(std::memory_order_relaxed); }

// Counts an error unless the tolerant bit is set (a degenerate face is then dropped).
void degenerate(const PyVars *v, PyBuilder &b) {
  if (!tolerant(v)) ++b.errors;
}

void *prim_block(const PyBuilder &b) { return b.prim->properties; }

void set_polys(PyBuilder &b, KtPolygon *poly) {
  if (b.at.prim_polys >= 0) py_set_ptr(prim_block(b), b.at.prim_polys, poly);
}

void set_vrefs(PyBuilder &b, KtPolygon *poly, KtVertexReference *ring) { py_set_ptr(poly, b.at.poly_vrefs, ring); }

void destroy_refs(PyBuilder &b, KtVertexReference *ring) {
  if (ring) KiVertexReferenceDestroy(b.prim, ring, 0);
}

// Drops the current loop (its references).
void drop_loop(PyBuilder &b) {
  destroy_refs(b, b.loop);
  b.loop = nullptr;
  b.loop_count = 0;
}

// Drops the current loop and the ended loops of the polygon under construction.
void drop_loops(PyBuilder &b) {
  drop_loop(b);
  if (b.loops) ks_py_loop_release(b.loops, true);
  b.loops = nullptr;
}

// Everything of the build but the key table and the settings of the module.
void discard(PyBuilder &b) {
  drop_loops(b);
  if (b.prim) KiPrimitiveDestroy(b.prim);
  b.prim = nullptr;
  if (b.codes && b.codes != b.held_codes) KiDeallocate(b.codes);
  b.codes = nullptr;
  b.code_count = 0;
  b.edge_index.destroy();
  b.edge_index_contents = nullptr;
}

bool declared(const PyBuilder &b, KtNat32 code) {
  for (KtNat32 i = 0; i < b.code_count; ++i)
    if (b.codes[i] == code) return true;
  return false;
}

KtVert *vertex_of(const PyBuilder &b, const void *key) {
  if (!key) return b.last_vert;
  KtVert *const *v = b.keys.find(key);
  return v ? *v : nullptr;
}

// The common prologue of every call but the begin and the end: a counted error or
// an idle builder fails the call. A thread that owns no build meets an idle one.
KtStatus prologue(PyVars *&v, PyBuilder *&b) {
  v = ks_py_vars();
  if (!v || !owns(v)) return kFailed;
  b = &v->builder;
  if (b->errors) {
    ++b->errors;
    return kFailed;
  }
  if (b->state == kIdle) {
    b->errors = 1;
    return kFailed;
  }
  return 0;
}

bool building(const PyBuilder &b) { return b.state >= kBegun && b.state <= kInHole; }

/* ---- contents changes kept from build to build ------------------------------------------------------ */

// The kept change of `from` by the codes, or null.
const PyStep *known_step(const PyBuilder &b, const KtContents *from, KtNat32 count, const KtNat32 *codes) {
  if (!b.lasting) return nullptr;
  for (size_t i = 0; i < b.step_count; ++i) {
    const PyStep &k = b.steps[i];
    if (k.from == from && k.count == count && std::memcmp(k.codes, codes, count * sizeof(KtNat32)) == 0) return &k;
  }
  return nullptr;
}

void keep_step(PyBuilder &b, KtContents *from, KtNat32 count, const KtNat32 *codes, KtContents *to) {
  if (!b.lasting || count > kHeldCodes) return;
  PyStep &k = b.steps[b.next_step];
  b.next_step = (b.next_step + 1) % kSteps;
  if (b.step_count < kSteps) ++b.step_count;
  k.from = from;
  k.to = to;
  k.count = count;
  std::memcpy(k.codes, codes, count * sizeof(KtNat32));
  k.at = b.at;
}

// Whether this build may use what earlier builds kept: its thread makes lasting
// contents and the cached contents were not derived again since.
void begin_memory(PyVars *v, PyBuilder &b) {
  b.lasting = ki::geom::lasting_contents();
  const KtNat32 generation = v->cache.generation.load(std::memory_order_acquire);
  if (!b.lasting || generation != b.generation) {
    b.base = b.begun = b.ended = nullptr;
    b.step_count = b.next_step = 0;
    b.generation = generation;
  }
}

// The cached contents of the primitive type, kept from the last build of that type
// while the default contents stay the same.
KtContents *begin_contents(PyBuilder &b, KtNat32 type) {
  KtContents *def = KiContentsGetDefault();
  if (b.lasting && b.base && def == b.base_default && type == b.base_type) return b.base;
  KtContents *c = ks_py_contents(type, 0, nullptr);
  if (b.lasting && c && def) {
    b.base = c;
    b.base_default = def;
    b.base_type = type;
  }
  return c;
}

// The offsets of the contents the primitive was begun with, kept from the last build
// that began with them.
void begin_offsets(PyBuilder &b) {
  KtContents *c = b.prim->contents;
  if (b.lasting && c == b.begun) {
    b.at = b.begun_at;
    return;
  }
  ks_py_offsets(c, &b.at);
  if (b.lasting) {
    b.begun = c;
    b.begun_at = b.at;
  }
}

// Moves the primitive to its contents with the codes added; a failure counts.
KtStatus extend_contents(PyBuilder &b, KtNat32 count, const KtNat32 *codes) {
  KtContents *from = b.prim->contents;
  const PyStep *known = known_step(b, from, count, codes);
  KtContents *c = known ? known->to : KiContentsUnion(from, count, codes);
  if (!c) {
    ++b.errors;
    return kFailed;
  }
  const KtStatus s = KiPrimitiveSetContents(b.prim, c);
  if (KI_FAILED(s)) {
    ++b.errors;
    return s;
  }
  if (known && b.prim->contents == c) {
    b.at = known->at;
    return 0;
  }
  ks_py_offsets(b.prim->contents, &b.at);
  if (b.prim->contents == c) keep_step(b, from, count, codes, c);
  return 0;
}

// Gives the primitive its mesh edges, unless it has them already. Edges that
// cannot be made (no memory) are a counted error: the end then answers null.
void build_edges(PyBuilder &b) {
  KtContents *c = KiContentsUnion(b.prim->contents, 1, &kEdgesCode);
  if (!c || KI_FAILED(KiPrimitiveSetContents(b.prim, c))) {
    ++b.errors;
    return;
  }
  ks_py_offsets(b.prim->contents, &b.at);
  const KtInt32 at = KiContentsFindOffset(b.prim->contents, kEdgesCode);
  if (at >= 0 && py_ptr(prim_block(b), at)) return;  // made when the contents gained them
  if (KI_FAILED(KiPrimitiveResetProperty(b.prim, kEdgesCode))) ++b.errors;
}

/* ---- polygons of strips and meshes -------------------------------------------------------------------- */

// A ring over the corners, returned as its first reference (null without memory).
KtVertexReference *corner_ring(KtVert *const *corners, int n) {
  KtVertexReference *last = nullptr;
  for (int i = 0; i < n; ++i) {
    KtVertexReference *r = KiVertexReferenceCreate(corners[i]);
    if (!r) {
      if (last) KiVertexReferenceDestroy(nullptr, last, 0);
      return nullptr;
    }
    last = KiVertexReferenceAppend(last, r);
  }
  return last ? last->next : nullptr;
}

KtStatus keep_corner_polygon(PyVars *v, PyBuilder &b, KtVert *const *corners, int n) {
  KtVertexReference *ring = corner_ring(corners, n);
  if (!ring) {
    ++b.errors;
    return kNoMemory;
  }
  KtPolygon *poly = KiPolygonCreate(b.prim);
  if (!poly) {
    destroy_refs(b, ring);
    ++b.errors;
    return kNoMemory;
  }
  set_vrefs(b, poly, ring);
  if ((checks(v) & KI_POLYGONS_CHECK_PENDING) && ks_py_loop_singular(ring, b.at.vert_world)) {
    KiPolygonDestroy(b.prim, poly);
    degenerate(v, b);
    return kFailed;
  }
  const KtStatus s = KiPolygonResetProperty(b.prim, poly, KI_POLY_PROPERTY_PLANE);
  if (s) {
    KiPolygonDestroy(b.prim, poly);
    degenerate(v, b);
    return s;
  }
  // The first polygon heads the ring; every later one goes directly after it.
  if (!b.first_poly) {
    b.first_poly = poly;
    set_polys(b, poly);
  } else if (b.at.poly_next >= 0) {
    py_set_ptr(poly, b.at.poly_next, py_ptr(b.first_poly, b.at.poly_next));
    py_set_ptr(b.first_poly, b.at.poly_next, poly);
  }
  return 0;
}

/* ---- the add-vertex functions ----------------------------------------------------------------------------- */

KtStatus add_to_loop(PyBuilder &b, KtVert *v) {
  KtVertexReference *r = KiVertexReferenceCreate(v);
  if (!r) {
    ++b.errors;
    return kNoMemory;
  }
  b.loop = KiVertexReferenceAppend(b.loop, r);
  ++b.loop_count;
  return 0;
}

// Puts the vertex in an empty corner slot; false when the slot is taken.
bool fill(KtVert *&slot, KtVert *v) {
  if (slot) return false;
  slot = v;
  return true;
}

KtStatus add_to_triangle_strip(PyBuilder &b, KtVert *v) {
  if (fill(b.slot_a, v) || fill(b.slot_b, v)) return 0;
  KtVert *const corners[3] = {b.slot_a, b.slot_b, v};
  const KtStatus s = keep_corner_polygon(ks_py_vars(), b, corners, 3);
  if (!b.parity)
    b.slot_a = v;
  else
    b.slot_b = v;
  b.parity = !b.parity;
  return s;
}

KtStatus add_to_quad_strip(PyBuilder &b, KtVert *v) {
  if (fill(b.slot_a, v) || fill(b.slot_b, v) || fill(b.slot_c, v)) return 0;
  KtVert *const even[4] = {b.slot_a, b.slot_b, b.slot_c, v};
  KtVert *const odd[4] = {b.slot_a, b.slot_b, v, b.slot_c};
  const KtStatus s = keep_corner_polygon(ks_py_vars(), b, b.parity ? odd : even, 4);
  if (!b.parity) {
    b.slot_a = v;
    b.slot_b = b.slot_c;
  } else {
    b.slot_a = b.slot_c;
    b.slot_b = v;
  }
  b.slot_c = nullptr;
  b.parity = !b.parity;
  return s;
}

KtStatus add_to_triangle_mesh(PyBuilder &b, KtVert *v) {
  if (fill(b.slot_a, v) || fill(b.slot_b, v)) return 0;
  KtVert *const corners[3] = {b.slot_a, b.slot_b, v};
  b.slot_a = b.slot_b = nullptr;
  return keep_corner_polygon(ks_py_vars(), b, corners, 3);
}

/* ---- loops and polygons (kind 0 and 1) ----------------------------------------------------------------------- */

// Ends the current loop into a prepared loop record of the polygon.
KtStatus end_loop(PyVars *v, PyBuilder &b) {
  if (b.loop_count <= 2 || ((checks(v) & KI_POLYGONS_CHECK_LOOPS) && ks_py_loop_singular(b.loop, b.at.vert_world))) {
    drop_loop(b);
    degenerate(v, b);
    return kFailed;
  }
  KtPolygonalLoop *record = ks_py_loop_create(b.prim, b.loop->next);
  if (!record) {
    ++b.errors;
    return kNoMemory;
  }
  if (ks_py_loop_prepare(record, b.at.vert_world, b.projection) != 0) {
    record->start = nullptr;
    ks_py_loop_release(record, false);
    drop_loop(b);
    degenerate(v, b);
    return kFailed;
  }
  ks_py_loop_insert(&b.loops, record);
  b.loop = nullptr;
  b.loop_count = 0;
  b.state = kInPolygon;
  return 0;
}

// A kept polygon: kind 0 links it into the ring (directly after the first) and makes
// it the primitive's `polys`; kind 1 only does the latter.
void keep_polygon(PyBuilder &b, KtPolygon *poly, bool link) {
  if (!b.first_poly) {
    b.first_poly = poly;
  } else if (link && b.at.poly_next >= 0) {
    py_set_ptr(poly, b.at.poly_next, py_ptr(b.first_poly, b.at.poly_next));
    py_set_ptr(b.first_poly, b.at.poly_next, poly);
  }
  set_polys(b, poly);
}

// A dropped polygon leaves the primitive's `polys` at the first polygon.
void polygon_dropped(PyBuilder &b, KtPolygon *poly) {
  if (poly) KiPolygonDestroy(b.prim, poly);
  if (b.first_poly) set_polys(b, b.first_poly);
}

// The end of the polygon under construction (the final one ends the section). Returns
// 0 also when a degenerate polygon was dropped under the tolerant bit, and 0x40000002
// when the end failed; either way the polygon's loops are gone and the state is 1.
KtStatus polygon_end(PyVars *v, PyBuilder &b, bool final, bool link) {
  const KtInt32 world = b.at.vert_world;
  KtPolygon *poly = nullptr;
  auto failed = [&](KtStatus s) {
    drop_loops(b);
    b.state = kBegun;
    return s;
  };
  // Nothing to make a polygon of.
  if (b.loop_count <= 2 && (b.kind == KI_POLYGONAL_POLYGON || (!b.loops && !b.first_poly))) {
    degenerate(v, b);
    return failed(kFailed);
  }
  if (b.loop || b.loops) {
    const KtBitfield c = checks(v);
    const bool test = b.loop && (b.loops ? (c & KI_POLYGONS_CHECK_LOOPS) : (c & KI_POLYGONS_CHECK_PENDING));
    if (test && ks_py_loop_singular(b.loop, world)) {
      degenerate(v, b);
      if (b.errors) return failed(kFailed);
      drop_loops(b);
      polygon_dropped(b, nullptr);
      goto section;
    }
    poly = KiPolygonCreate(b.prim);
    if (!poly) {
      ++b.errors;
      return failed(kNoMemory);
    }
    if (b.loop && b.loops && b.loop_count <= 2) {
      // A last hole left open with fewer than three corners is degenerate, as at the
      // end of a loop: dropped, and the polygon is made of its ended loops.
      drop_loop(b);
      degenerate(v, b);
      if (b.errors) {
        KiPolygonDestroy(b.prim, poly);
        return failed(kFailed);
      }
    }
    if (b.loop && b.loops) {
      // A last hole left open: one more loop of the polygon.
      KtPolygonalLoop *record = ks_py_loop_create(b.prim, b.loop->next);
      if (!record) {
        ++b.errors;
        KiPolygonDestroy(b.prim, poly);
        return failed(kNoMemory);
      }
      if (ks_py_loop_prepare(record, world, b.projection) != 0) {
        if (record) {
          record->start = nullptr;
          ks_py_loop_release(record, false);
        }
        degenerate(v, b);
        KiPolygonDestroy(b.prim, poly);
        if (b.errors) return failed(kFailed);
        drop_loops(b);
        polygon_dropped(b, nullptr);
        goto section;
      }
      ks_py_loop_insert(&b.loops, record);
      b.loop = nullptr;
      b.loop_count = 0;
    } else if (b.loop) {
      // A single pending loop: the polygon's ring starts at its last reference.
      set_vrefs(b, poly, b.loop);
      b.loop = nullptr;
      b.loop_count = 0;
      if (KiPolygonResetProperty(b.prim, poly, KI_POLY_PROPERTY_PLANE) != 0) {
        degenerate(v, b);
        polygon_dropped(b, poly);
        if (b.errors) return failed(kFailed);
        goto section;
      }
      keep_polygon(b, poly, link);
      goto section;
    }
    if (b.loops->next != b.loops) {
      b.holes_merged = true;
      const KtStatus merged = ks_py_loop_merge(&b.loops, world);
      if (merged == kNoMemory) {
        // Not a degenerate polygon: one that could not be made.
        ++b.errors;
        KiPolygonDestroy(b.prim, poly);
        return failed(kNoMemory);
      }
      if (merged != 0) {
        degenerate(v, b);
        KiPolygonDestroy(b.prim, poly);
        drop_loops(b);
        if (b.errors) return failed(kFailed);
        polygon_dropped(b, nullptr);
        goto section;
      }
    }
    set_vrefs(b, poly, b.loops->start);
    b.loops->start = nullptr;
    ks_py_loop_release(b.loops, false);
    b.loops = nullptr;
    if (KiPolygonResetProperty(b.prim, poly, KI_POLY_PROPERTY_PLANE) != 0) {
      degenerate(v, b);
      polygon_dropped(b, poly);
      if (b.errors) return failed(kFailed);
      goto section;
    }
    keep_polygon(b, poly, link);
  }
section:
  if (final && b.holes_merged) build_edges(b);
  b.state = kBegun;
  return 0;
}

// Ends the polygon under construction: its pending loop first, then the polygon.
KtStatus end_polygon(PyVars *v, PyBuilder &b) {
  KtStatus s = 0;
  if (b.loop_count) s = end_loop(v, b);
  if (s || b.errors)
    drop_loops(b);
  else
    s = polygon_end(v, b, false, true);
  b.projection[0] = b.projection[1] = b.projection[2] = 0;
  b.state = kBegun;
  return s;
}

// Ends the polygonal section once: a failed section destroys the primitive.
void end_section(PyVars *v, PyBuilder &b) {
  if (b.section_ended) {
    if (b.holes_merged) build_edges(b);
    return;
  }
  b.section_ended = true;
  KtStatus s;
  switch (b.kind) {
    case KI_POLYGONAL_POLYGONS: s = polygon_end(v, b, true, true); break;
    case KI_POLYGONAL_POLYGON: s = polygon_end(v, b, true, false); break;
    default: s = b.first_poly ? 0 : kFailed; break;
  }
  if (KI_FAILED(s) || b.errors) {
    drop_loops(b);
    KiPrimitiveDestroy(b.prim);
    b.prim = nullptr;
    b.first_poly = nullptr;
  }
}

// Stored counts and polygon measures that a build makes stale: primitive codes, then
// polygon codes.
constexpr KtNat32 kRefreshed[] = {KI_PRIM_PROPERTY_NPOLYS, KI_PRIM_PROPERTY_NEDGES,  KI_PRIM_PROPERTY_NVERTS,
                                  KI_POLY_PROPERTY_NVERTS, KI_POLY_PROPERTY_AREA,    KI_POLY_PROPERTY_SQRTAREA,
                                  KI_POLY_PROPERTY_ANGLE};
constexpr size_t kRefreshedPrim = 3;

// Which of them the contents hold (bit i: kRefreshed[i]), kept for the contents the
// last build ended with.
KtNat32 refreshed_in(PyBuilder &b, KtContents *c) {
  if (b.lasting && c == b.ended) return b.ended_codes;
  KtNat32 held = 0;
  for (size_t i = 0; i < std::size(kRefreshed); ++i)
    if (KiContentsFindOffset(c, kRefreshed[i]) >= 0) held |= 1u << i;
  if (b.lasting) {
    b.ended = c;
    b.ended_codes = held;
  }
  return held;
}

void refresh(KtPrim *p, KtNat32 held) {
  for (size_t i = 0; i < std::size(kRefreshed); ++i) {
    if (!(held & (1u << i))) continue;
    if (i < kRefreshedPrim)
      KiPrimitiveResetProperty(p, kRefreshed[i]);
    else
      KiPolygonResetProperty(p, nullptr, kRefreshed[i]);
  }
  KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_BOUNDS);
}

// Loop calls on kinds other than 0: kind 1 fails them (an error unless tolerant, the
// current loop dropped); strips and meshes ignore them.
KtStatus loop_call_refused(PyVars *v, PyBuilder &b) {
  if (b.kind != KI_POLYGONAL_POLYGON) return kNoLoops;
  degenerate(v, b);
  drop_loop(b);
  return kFailed;
}

// Walks the edge ring from `first`, handing every edge that has both ends, with its
// pair of end vertices, to `stop`; returns the first edge it stops at, or null.
template <typename Stop> KtEdge *walk_edges(KtEdge *first, KtInt32 next_at, KtInt32 vrefs_at, Stop stop) {
  KtEdge *e = first;
  do {
    auto *r = static_cast<KtVertexReference *>(py_ptr(e, vrefs_at));
    if (r && r->next && stop(e, py_pair(r->datum, r->next->datum))) return e;
    e = static_cast<KtEdge *>(py_ptr(e, next_at));
  } while (e && e != first);
  return nullptr;
}

// The first edge of the ring for every pair of end vertices, made at the first edge
// flag of a build, so that each flag is one look-up.
bool index_edges(PyBuilder &b, KtEdge *first, KtInt32 next_at, KtInt32 vrefs_at) {
  if (b.edge_index.created() && b.edge_index_contents == b.prim->contents) return true;
  if (!b.edge_index.create(1024)) return false;
  b.edge_index_contents = b.prim->contents;
  const auto no_memory = [&](KtEdge *e, const PyPair &ends) { return !b.edge_index.store(ends, e, true); };
  if (walk_edges(first, next_at, vrefs_at, no_memory)) {
    b.edge_index.destroy();
    return false;
  }
  return true;
}

}  // namespace

/* ---- module parts -------------------------------------------------------------------------------------------- */

KtStatus ks_py_builder_initialise(PyVars *v) {
  if (!v) return KI_STATUS_BAD_ARG;
  return v->builder.keys.create(kKeyTableSlots) ? 0 : KI_STATUS_NO_MEMORY;
}

KtStatus ks_py_builder_terminate(PyVars *v) {
  if (!v) return 0;
  {
    std::lock_guard<std::mutex> hold(v->owner_lock);
    v->terminating = true;
    v->owner.store(std::thread::id{}, std::memory_order_release);
  }
  v->owner_free.notify_all();
  PyBuilder &b = v->builder;
  b.keys.destroy();
  discard(b);
  b.state = kIdle;
  return 0;
}

/* ---- the calls ----------------------------------------------------------------------------------------------- */

KI_API KtStatus KiPrimitiveBeginPolygonal(KtNat32 kind) {
  PyVars *v = ks_py_vars();
  if (!v || !acquire(v)) return kFailed;
  PyBuilder &b = v->builder;
  b.errors = 0;
  discard(b);
  if (b.keys_used) b.keys.clear(kKeyTableSlots);
  b.keys_used = false;
  b.normals = kUndecided;
  b.first_poly = nullptr;
  b.first_vert = b.last_vert = nullptr;
  b.slot_a = b.slot_b = b.slot_c = nullptr;
  b.parity = false;
  b.projection[0] = b.projection[1] = b.projection[2] = 0;
  b.holes_merged = b.adding = b.section_ended = false;
  b.state = kIdle;
  if (kind > KI_POLYGONAL_TRIANGLE_MESH) {
    release(v);
    return kBadKind;
  }
  const KtNat32 type = kind == KI_POLYGONAL_POLYGON ? KI_PRIM_TYPE_POLYGON : KI_PRIM_TYPE_MESH;
  begin_memory(v, b);
  KtContents *c = begin_contents(b, type);
  b.prim = c ? KiPrimitiveCreate(c, type) : nullptr;
  if (!b.prim) {
    release(v);
    return kNoMemory;
  }
  begin_offsets(b);
  b.kind = kind;
  switch (kind) {
    case KI_POLYGONAL_TRIANGLE_STRIP: b.add = add_to_triangle_strip; break;
    case KI_POLYGONAL_QUAD_STRIP: b.add = add_to_quad_strip; break;
    case KI_POLYGONAL_TRIANGLE_MESH: b.add = add_to_triangle_mesh; break;
    default: b.add = add_to_loop; break;
  }
  b.state = kBegun;
  return 0;
}

KI_API KtPrim *KiPrimitiveEndPolygonal(void) {
  PyVars *v = ks_py_vars();
  if (!v || !owns(v)) return nullptr;
  PyBuilder &b = v->builder;
  b.adding = false;
  KtPrim *p = nullptr;
  if (b.errors) {
    b.errors = 0;
    discard(b);
  } else if (b.state == kIdle) {
    b.errors = 1;
  } else {
    end_section(v, b);
    p = b.prim;
    b.prim = nullptr;
    discard(b);
  }
  b.state = kIdle;
  const KtNat32 held = p ? refreshed_in(b, p->contents) : 0;
  release(v);
  if (p) refresh(p, held);
  return p;
}

KI_API KtStatus KiPolygonalSetProperties(KtInt32 count, const KtNat32 *codes) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  if (b->state != kBegun || b->adding || b->first_vert || b->first_poly || b->codes) return kNotNow;
  if (count <= 0 || !codes) return kFailed;
  for (KtInt32 i = 0; i < count; ++i)
    if ((codes[i] & 0x700u) != (KI_ENTITY_VERTEX << 8)) return kFailed;
  const bool held = static_cast<size_t>(count) <= kHeldCodes;
  auto *copy = held ? b->held_codes : static_cast<KtNat32 *>(KiAllocate(static_cast<KtNat32>(count) * sizeof(KtNat32)));
  if (!copy) {
    ++b->errors;
    return kNoMemory;
  }
  std::memcpy(copy, codes, static_cast<size_t>(count) * sizeof(KtNat32));
  if (KtStatus s = extend_contents(*b, static_cast<KtNat32>(count), codes)) {
    if (!held) KiDeallocate(copy);
    return s;
  }
  b->codes = copy;
  b->code_count = static_cast<KtNat32>(count);
  return 0;
}

KI_API KtStatus KiPolygonalBeginAddVertices(void) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  if (!building(*b) || b->adding) return kNotNow;
  b->adding = true;
  return 0;
}

KI_API KtStatus KiPolygonalEndAddVertices(void) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  if (!building(*b) || !b->adding) return kNotNow;
  b->adding = false;
  return 0;
}

KI_API KtStatus KiPolygonalAddNewVertex(void *key, const KtPoint *position, const KtVector *normal) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  if (!building(*b)) return kNotNow;
  if (!position) return kFailed;
  if (b->normals == kUndecided) {
    if (normal) {
      if (KtStatus s = extend_contents(*b, 1, &kNormalCode)) return s;
      b->normals = kWithNormals;
    } else {
      b->normals = kWithoutNormals;
    }
  }
  KtVert *vert = KiVertexCreate(b->prim);
  if (!vert) {
    ++b->errors;
    return kNoMemory;
  }
  const PyOffsets &at = b->at;
  KtFloat *w = py_floats(vert, at.vert_world);
  w[0] = position->x;
  w[1] = position->y;
  w[2] = position->z;
  if (b->normals == kWithNormals) {
    KtFloat *n = py_floats(vert, at.vert_normal);
    n[0] = normal ? normal->x : 0.0f;
    n[1] = normal ? normal->y : 0.0f;
    n[2] = normal ? normal->z : 1.0f;
  }
  // The vertex ring, in order of addition.
  ks_py_link_vertex(b->prim, at, vert, b->first_vert, b->last_vert);
  if (key) {
    b->keys_used = true;
    if (!b->keys.store(key, vert)) {
      ++b->errors;
      return KI_STATUS_NO_MEMORY;
    }
  }
  if (b->adding) return 0;
  const KtStatus s = b->add(*b, vert);
  if (b->state == kBegun)
    b->state = kInPolygon;
  else if (b->loops)
    b->state = kInHole;
  return s;
}

KI_API KtStatus KiPolygonalAddVertexRef(void *key) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  if (!building(*b) || b->adding) return kNotNow;
  if (!key) return kFailed;
  KtVert *const *vert = b->keys.find(key);
  if (!vert) return kFailed;
  return b->add(*b, *vert);
}

KI_API KtStatus KiPolygonalAddVertexData(void *key, KtNat32 code, const _data *value) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  KtVert *vert = vertex_of(*b, key);
  if (!vert || !declared(*b, code) || !value || !value->value.ptr) return kFailed;
  return KiVertexSetProperty(b->prim, vert, code, value);
}

KI_API KtStatus KiPolygonalSetCovert(void *key, void *covert_key) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  if (!declared(*b, KI_VERT_PROPERTY_COVERT) || !covert_key) return kFailed;
  KtVert *vert = vertex_of(*b, key);
  KtVert *const *covert = b->keys.find(covert_key);
  if (!vert || !covert) return kFailed;
  KtVert *co = *covert;
  const _data link = ki::data_ptr(&co);
  const KtStatus s = KiVertexSetProperty(b->prim, vert, KI_VERT_PROPERTY_COVERT, &link);
  if (s) return s;
  _data at = ki::data_none();
  if (KiVertexGetProperty(b->prim, vert, KI_VERT_PROPERTY_WORLD, &at) == 0 && at.value.ptr) {
    KtFloat position[3];
    std::memcpy(position, at.value.ptr, sizeof position);
    const _data p = ki::data_ptr(position);
    KiVertexSetProperty(b->prim, co, KI_VERT_PROPERTY_WORLD, &p);
  }
  return s;
}

KI_API KtStatus KiPolygonalBeginPolygon(void) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  if (b->kind != KI_POLYGONAL_POLYGONS || !building(*b) || b->adding) return kNotNow;
  // A polygon still open (its outer loop or ended loops) ends first, so that the new
  // polygon's vertices never join it as a hole.
  KtStatus s = 0;
  if (b->loop_count || b->loops) s = end_polygon(v, *b);
  b->projection[0] = b->projection[1] = b->projection[2] = 0;
  b->state = kInPolygon;
  return s;
}

KI_API KtStatus KiPolygonalEndPolygon(void) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  if (b->kind != KI_POLYGONAL_POLYGONS || !building(*b) || b->adding) return kNotNow;
  return end_polygon(v, *b);
}

KI_API KtStatus KiPolygonalBeginLoop(void) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  if (b->kind != KI_POLYGONAL_POLYGONS) return loop_call_refused(v, *b);
  if (!building(*b) || b->adding) return kNotNow;
  KtStatus s = 0;
  if (b->loop_count) s = end_loop(v, *b);
  if (!b->loops) {
    // A hole needs the outer loop before it.
    ++b->errors;
    drop_loop(*b);
    return kFailed;
  }
  b->state = kInHole;
  return s;
}

KI_API KtStatus KiPolygonalEndLoop(void) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  if (b->kind != KI_POLYGONAL_POLYGONS) return loop_call_refused(v, *b);
  if (b->state != kInHole || b->adding) return kNotNow;
  return end_loop(v, *b);
}

KI_API KtStatus KiPolygonalBeginEdges(void) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  if (!building(*b)) return kNotNow;
  end_section(v, *b);
  if (!b->prim) {
    // The end reports the failure.
    b->state = kIdle;
    return 0;
  }
  b->state = kEdges;
  if (!b->holes_merged) build_edges(*b);
  return 0;
}

KI_API KtStatus KiPolygonalEndEdges(void) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  if (b->state != kEdges) return kNotNow;
  b->state = kEdgesEnded;
  return 0;
}

KI_API KtStatus KiPolygonalSetEdgeFlag(void *key, void *other_key, KtBitfield flags) {
  PyVars *v;
  PyBuilder *b;
  if (KtStatus s = prologue(v, b)) return s;
  if (b->state != kEdges) return kNotNow;
  KtVert *const *one = key ? b->keys.find(key) : nullptr;
  KtVert *const *other = other_key ? b->keys.find(other_key) : nullptr;
  if (!b->prim || !one || !other) return 0;
  _data edges = ki::data_none();
  if (KtStatus s = KiPrimitiveGetProperty(b->prim, kEdgesCode, &edges)) return s;
  KtEdge *first = edges.value.ptr ? static_cast<KtEdge *>(py_ptr(edges.value.ptr, 0)) : nullptr;
  if (!first) return 0;
  KtContents *c = b->prim->contents;
  const KtInt32 next_at = KiContentsFindOffset(c, KI_EDGE_PROPERTY_NEXT);
  const KtInt32 flags_at = KiContentsFindOffset(c, KI_EDGE_PROPERTY_FLAGS);
  const KtInt32 vrefs_at = KiContentsFindOffset(c, KI_EDGE_PROPERTY_VREFS);
  if (next_at < 0 || flags_at < 0 || vrefs_at < 0) return 0;
  KtEdge *match = nullptr;
  const PyPair ends = py_pair(*one, *other);
  if (index_edges(*b, first, next_at, vrefs_at)) {
    KtEdge *const *e = b->edge_index.find(ends);
    match = e ? *e : nullptr;
  } else {
    // Without memory for the index: the walk along the ring.
    match = walk_edges(first, next_at, vrefs_at, [&](KtEdge *, const PyPair &pair) { return pair == ends; });
  }
  if (match) {
    KtBitfield f;
    std::memcpy(&f, reinterpret_cast<char *>(match) + flags_at, sizeof f);
    f |= flags;
    std::memcpy(reinterpret_cast<char *>(match) + flags_at, &f, sizeof f);
  }
  return 0;
}
