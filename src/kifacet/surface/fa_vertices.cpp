// Surface vertices: the samples of a surface that hang in the quad tree's corners
// and in the trimming segments, their pool and scopes, their evaluation on the
// surface data being faceted, the in-between vertices made during subdivision,
// and the share and merge operations that let coincident samples become one
// output vertex.

#include <cmath>
#include <cstring>

#include "fa_surface.h"

namespace {

using namespace fa;

// Reaches the surface-vertex part of a faceter context: the pools, the scope pointers and the two
// tolerances. It dereferences c untested, so a null context must be turned away first.
auto &block(FaContext *c) { return c->surface_vertices; }

KtDouble dot(const KtDouble *a, const KtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
KtDouble length(const KtDouble *a) { return std::sqrt(dot(a, a)); }

void cross(const KtDouble *a, const KtDouble *b, KtDouble *out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Snapping to exactly zero makes a later cross product zero as well, which sends
// normal_from_derivs into its repair branch instead of normalising noise. A vector whose length
// equals the tolerance is kept.
void zero_if_short(KtDouble *v, KtDouble tolerance) {
  if (length(v) < tolerance) v[0] = v[1] = v[2] = 0;
}

// b shares to a: b reuses a's output vertex, and a is its own representative.
void share_to(KtSurfaceVertex *b, KtSurfaceVertex *a) {
  // Only links change here. No reference count is raised, so a share link does not hold a in
  // memory, and any link a had to another vertex is dropped.
  b->share = a;
  a->share = nullptr;
}

// Gives null both for a missing segment and for a segment without a vertex, so callers test one
// result for both. The pointer is borrowed: refs is not raised.
KtSurfaceVertex *vertex_of(const KtSegment *s) { return s ? static_cast<KtSurfaceVertex *>(s->data) : nullptr; }

KtDouble share_tolerance() {
  FaContext *c = KsFacetGetContext();
  return c ? block(c).share_tolerance : 1e-5;
}

// The unit normal from the two derivatives, repaired where they are parallel or vanish.
void normal_from_derivs(KtSurfaceData *data, const KtDouble *uv, const KtDouble *du, const KtDouble *dv,
                        KtDouble *normal, KtDouble tolerance) {
  // The length falls to zero when the derivatives are parallel or either is zero. For du = (2,0,0)
  // and dv = (0,3,0) the product is (0,0,6), its length 6 and the stored normal (0,0,1).
  cross(du, dv, normal);
  const KtDouble l = length(normal);
  if (l >= tolerance) {
    for (int i = 0; i < 3; ++i) normal[i] /= l;
  } else {
    KsSurfaceDataRecalcDerivNormal(data, uv, normal);
  }
}

// Takes the surface's own normal callback, so the surface must supply one; evaluate checks both
// the flag and the pointer before coming here. A result shorter than the tolerance is recomputed,
// not divided by its length.
void exact_normal(KtSurfaceData *data, const KtDouble *uv, KtDouble *normal, KtDouble tolerance) {
  data->surface->table->normal(data->surface, uv, normal);
  const KtDouble l = length(normal);
  if (l < tolerance) {
    KsSurfaceDataRecalcNormal(data, uv, normal);
  } else if (l != 1) {
    for (int i = 0; i < 3; ++i) normal[i] /= l;
  }
}

}  // namespace

// The allowed gap grows with the size of the coordinates. With t = 1e-5, 1000 and 1000.01 are
// equal, since 0.01 is below about 0.02. The second test covers values around zero: 0.9e-5 and
// -0.9e-5 differ by 1.8e-5, too much for the first test, yet count as equal because both are
// smaller than t.
bool ks_fa_coord_equal(KtDouble a, KtDouble b, KtDouble t) {
  const KtDouble fa = std::fabs(a), fb = std::fabs(b);
  return std::fabs(a - b) < t * (1 + fa + fb) || (fa < t && fb < t);
}

// Each axis is tested alone, so this is not a distance test. It is also not transitive: a may
// equal b and b equal c while a and c differ, so the order in which vertices are compared can
// matter.
bool ks_fa_position_equal(const KtDouble *a, const KtDouble *b, KtDouble t) {
  return ks_fa_coord_equal(a[0], b[0], t) && ks_fa_coord_equal(a[1], b[1], t) && ks_fa_coord_equal(a[2], b[2], t);
}

/* ---- pool and scopes --------------------------------------------------------------------------------- */

KtStatus KsInitialiseSurfaceVertices(void) {
  FaContext *c = KsFacetGetContext();
  // A second initialisation is refused while a global pool exists, so the first pool is not
  // overwritten and lost.
  if (!c || block(c).global_pool) return kBad;
  KtFreeList pool = ks_fa_free_list_create(kSurfaceVertexPoolTag, sizeof(KtSurfaceVertex));
  if (!pool) return kNoMemory;
  // This context allocates straight from the global pool. KsThreadTerminateSurfaceVertices relies
  // on the two pointers being equal to recognise that there is no child to give back.
  block(c).global_pool = block(c).pool = pool;
  block(c).current = block(c).saved = nullptr;
  return 0;
}

KtStatus KsPurgeSurfaceVertices(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || !block(c).global_pool) return kBad;
  return KiFreeListPurge(block(c).global_pool);
}

KtStatus KsTerminateSurfaceVertices(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || !block(c).global_pool) return kBad;
  const KtStatus s = ks_fa_free_list_destroy(block(c).global_pool);
  // Cleared whatever status the destroy gave, so a later KsInitialiseSurfaceVertices is accepted
  // and allocate returns null until then.
  block(c).global_pool = block(c).pool = nullptr;
  return s;
}

// The copy must already carry the global pool pointer. Its scope is emptied, so the worker has to
// call KsSurfaceVerticesBegin before using anything that needs the current surface data, and that
// call also sets its tolerances.
KtStatus KsThreadInitialiseSurfaceVertices(FaContext *copy) {
  block(copy).current = block(copy).saved = nullptr;
  KtFreeList child = block(copy).global_pool ? KiFreeListChildCreate(block(copy).global_pool) : nullptr;
  // Unrecorded in the faceter's size table, which would keep an entry for every
  // worker: out of memory, the largest recorded size (at least a vertex) serves it.
  block(copy).pool = child;
  if (!child) return kBad;
  KiFreeListThreadSafetySet(child, 0);
  return 0;
}

KtStatus KsThreadTerminateSurfaceVertices(FaContext *copy) {
  KtFreeList child = block(copy).pool;
  // Cleared before the test, so a repeated call finds no child and returns 0. The global pool
  // itself is left for KsTerminateSurfaceVertices.
  block(copy).pool = nullptr;
  if (!child || child == block(copy).global_pool) return 0;
  return KiFreeListAppend(block(copy).global_pool, child) | KiFreeListChildDestroy(child);
}

KtStatus KsSurfaceVerticesBegin(KtSurfaceData *data) {
  FaContext *c = KsFacetGetContext();
  // Scopes nest two deep. The first Begin saves null, the second saves the outer data, and a third
  // is refused because saved is occupied and its value would be lost.
  if (!c || block(c).saved) return kBad;
  block(c).saved = block(c).current;
  block(c).current = data;
  block(c).share_tolerance = KsGetFacetTolerance(0);
  // The wider tolerance is used when a chord vertex is tested against the ends of its segment: a
  // share tolerance of 1e-5 gives a snap tolerance of 1e-4.
  block(c).snap_tolerance = 10 * block(c).share_tolerance;
  return 0;
}

KtStatus KsSurfaceVerticesEnd(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || !block(c).current) return kBad;
  block(c).current = block(c).saved;
  block(c).saved = nullptr;
  // The pool is purged only when the outermost scope closes. Ending an inner scope brings back the
  // outer data and leaves the pool alone.
  return block(c).current ? 0 : KsPurgeSurfaceVertices();
}

KtSurfaceData *ks_fa_current_vertex_data(void) {
  FaContext *c = KsFacetGetContext();
  return c ? static_cast<KtSurfaceData *>(block(c).current) : nullptr;
}

/* ---- single vertices --------------------------------------------------------------------------------- */

namespace {

// The calling thread's context is looked up once for each public call.
KtSurfaceVertex *allocate(FaContext *c, const KtDouble *uv) {
  // Needs a pool but no open scope. The new vertex belongs to the caller with one reference.
  if (!c || !block(c).pool || !uv) return nullptr;
  auto *v = static_cast<KtSurfaceVertex *>(ks_fa_free_list_allocate(block(c).pool));
  if (!v) return nullptr;
  // Everything but uv and refs starts at zero, so a fresh vertex has no share link, no output
  // vertex and no flags.
  std::memset(static_cast<void *>(v), 0, sizeof *v);
  v->uv[0] = uv[0];
  v->uv[1] = uv[1];
  v->refs = 1;
  return v;
}

void evaluate(KtSurfaceVertex *vertex, KtSurfaceData *data, KtNat32 flags, KtDouble tolerance);

}  // namespace

// The surface data is ignored: the result holds only its uv, and its position stays zero until
// KsSurfaceVertexEvaluate is called.
KtSurfaceVertex *KsSurfaceVertexAllocate(KtSurfaceData *, const KtDouble *uv) {
  return allocate(KsFacetGetContext(), uv);
}

// Gives up one reference. While others remain it returns how many are left, and after the last it
// returns the pool's status, so a nonzero result need not mean failure.
KtStatus KsSurfaceVertexDestroy(KtSurfaceVertex *vertex, KtPrim *primitive, KtNat32 usage_offset) {
  FaContext *c = KsFacetGetContext();
  if (!vertex || !c || !block(c).pool || vertex->refs == 0) return kBad;
  // With a primitive given, an output vertex whose use count is zero is destroyed even if this
  // vertex has further references; clearing the pointer stops a later call from destroying it
  // again. The count is read at a byte offset chosen by the caller.
  if (vertex->output && primitive) {
    KtNat32 uses = 0;
    std::memcpy(&uses, static_cast<const char *>(vertex->output) + usage_offset, sizeof uses);
    if (uses == 0) {
      KiVertexDestroy(primitive, static_cast<KtVert *>(vertex->output));
      vertex->output = nullptr;
    }
  }
  if (--vertex->refs > 0) return vertex->refs;
  return ks_fa_free_list_deallocate(block(c).pool, vertex);
}

void KsSurfaceVertexEvaluate(KtSurfaceVertex *vertex, KtSurfaceData *data, KtNat32 flags) {
  evaluate(vertex, data, flags, ks_fa_get_precision_tols()[1]);
}

namespace {

// Fills in just what the output requires, in surface space first, then reversed, transformed and
// projected. Without data, surface or root it returns and leaves the vertex as it was.
void evaluate(KtSurfaceVertex *vertex, KtSurfaceData *data, KtNat32 flags, KtDouble tolerance) {
  if (!vertex || !data || !data->surface || !data->root) return;
  KtSurfaceObject *surface = data->surface;
  const KtSurfaceObjectClass *table = surface->table;
  KtSurfaceDataRoot *root = data->root;
  const KtNat32 wants = root->output.requirements;
  const bool normals = wants & kSdReqNormals, derivs = wants & kSdReqDerivs;
  const bool exact = (surface->flags & kSfCanNormal) && table->normal;
  const bool keep = flags & kSvKeepPosition;
  KtDouble scratch[3];
  // The surface callbacks write a position along with the derivatives. Under kSvKeepPosition that
  // write goes to scratch, so the position already in the vertex survives.
  KtDouble *position = keep ? scratch : vertex->position;
  const KtDouble *uv = vertex->uv;

  // The derivatives are stored in the vertex only here. In the branches below they are locals,
  // used to get a normal or a point and then dropped.
  if (derivs) {
    table->derivs1(surface, uv, position, vertex->du, vertex->dv);
    zero_if_short(vertex->du, tolerance);
    zero_if_short(vertex->dv, tolerance);
    if (normals) {
      if (exact)
        exact_normal(data, uv, vertex->normal, tolerance);
      else
        normal_from_derivs(data, uv, vertex->du, vertex->dv, vertex->normal, tolerance);
    }
  } else if (normals) {
    if (exact) {
      if (!keep) table->point(surface, uv, position);
      exact_normal(data, uv, vertex->normal, tolerance);
    } else {
      KtDouble du[3], dv[3];
      table->derivs1(surface, uv, position, du, dv);
      zero_if_short(du, tolerance);
      zero_if_short(dv, tolerance);
      normal_from_derivs(data, uv, du, dv, vertex->normal, tolerance);
    }
  } else if (!keep) {
    // A surface without a usable point callback gets its position from derivs1, and the
    // derivatives are discarded.
    if ((surface->flags & kSfCanPoint) && table->point) {
      table->point(surface, uv, position);
    } else {
      KtDouble du[3], dv[3];
      table->derivs1(surface, uv, position, du, dv);
    }
  }
  // Only the normal is turned; du and dv keep their directions, so on a reversed surface the
  // normal points against their cross product.
  if (normals && (root->sharing & kSdReversed))
    for (KtDouble &n : vertex->normal) n = -n;

  if (KtTransform t = root->transform) {
    // The normal goes with the point it was evaluated at, before the point moves.
    const KtDoublePoint at = {position[0], position[1], position[2]};
    if (normals) {
      const KtDoubleVector n = {vertex->normal[0], vertex->normal[1], vertex->normal[2]};
      KtDoubleVector out{};
      KiTransformDoubleNormal(&out, &at, &n, t);
      vertex->normal[0] = out.x, vertex->normal[1] = out.y, vertex->normal[2] = out.z;
    }
    if (derivs)
      for (KtDouble *d : {vertex->du, vertex->dv}) {
        const KtDoubleVector in = {d[0], d[1], d[2]};
        KtDoubleVector out{};
        KiTransformDoubleVector(&out, &in, t);
        d[0] = out.x, d[1] = out.y, d[2] = out.z;
      }
    if (!keep) {
      KtDoublePoint out{};
      KiTransformDoublePoint(&out, &at, t);
      vertex->position[0] = out.x, vertex->position[1] = out.y, vertex->position[2] = out.z;
    }
  }
  // This comes last because it projects vertex->position, which must have been transformed by now.
  // A kept position is projected as it stands, with no transform applied here.
  if ((wants & kSdReqViewDependent) && !(flags & kSvNoProjection) && root->output.view) {
    KtHPoint h{};
    KsFacetViewProjectPoint(root->output.view, vertex->position, &h);
    vertex->projected[0] = h.x, vertex->projected[1] = h.y, vertex->projected[2] = h.z, vertex->projected[3] = h.w;
  }
}

// Allocated and evaluated on the context of one lookup.
KtSurfaceVertex *create(FaContext *c, KtSurfaceData *data, const KtDouble *uv) {
  // Null data does not fail the call: evaluate returns at once and the vertex comes back with only
  // its uv set.
  KtSurfaceVertex *v = allocate(c, uv);
  if (v) evaluate(v, data, 0, c->precision[1]);
  return v;
}

}  // namespace

KtSurfaceVertex *KsSurfaceVertexCreate(KtSurfaceData *data, const KtDouble *uv) {
  return create(KsFacetGetContext(), data, uv);
}

// The code is ORed into the flags and earlier bits stay, so the result can combine several calls.
// In a perspective view the classification also overwrites view->direction, so threads must not
// share one view here.
KtInt32 KsSurfaceVertexCalcVisibility(KtFacetView *view, KtSurfaceVertex *vertex) {
  const KtInt32 code = KsClassifyPointVisibility(view, vertex->position, vertex->normal);
  vertex->flags = static_cast<KtNat16>(vertex->flags | code);
  return vertex->flags & 3;
}

/* ---- in-between vertices ----------------------------------------------------------------------------- */

KtSurfaceVertex *KsSegmentVertexInterpolate(KtSegment *a, KtSegment *b, KtDouble t, KtInt32 linear) {
  // Without b, the result is a surface sample at a's own uv and t is ignored. Otherwise uv is
  // blended, so u = 0 and u = 4 at t = 0.25 give 1, and the point is evaluated on the surface, or
  // placed on the straight chord when linear is set and both ends have vertices.
  FaContext *c = KsFacetGetContext();
  auto *data = c ? static_cast<KtSurfaceData *>(block(c).current) : nullptr;
  if (!a || !data) return nullptr;
  if (!b) {
    const KtDouble uv[2] = {a->u, a->v};
    return create(c, data, uv);
  }
  const KtDouble uv[2] = {a->u + (b->u - a->u) * t, a->v + (b->v - a->v) * t};
  KtSurfaceVertex *va = vertex_of(a), *vb = vertex_of(b);
  if (!linear || !va || !vb) return create(c, data, uv);

  KtSurfaceVertex *v = allocate(c, uv);
  if (!v) return nullptr;
  v->flags = kSvOnTrimCurve;
  for (int i = 0; i < 3; ++i) v->position[i] = t * vb->position[i] + (1 - t) * va->position[i];
  // If the chord point falls on an end, the new vertex goes back to the pool and that end is
  // returned with one more reference. The caller thus owns one reference either way, but must
  // expect to receive an existing vertex, whose uv is the end's own. The end at a is tried first.
  const KtDouble snap = block(c).snap_tolerance;
  for (KtSurfaceVertex *end : {va, vb})
    if (ks_fa_position_equal(v->position, end->position, snap)) {
      KsSurfaceVertexDestroy(v, nullptr, 0);
      ++end->refs;
      return end;
    }
  // A null root gives no requirements, so the blocks below that read data->root are not entered.
  const KtNat32 wants = data->root ? data->root->output.requirements : 0;
  // The blend is not rescaled: (1,0,0) and (0,1,0) at t = 0.5 give (0.5,0.5,0), of length about
  // 0.71.
  if (wants & kSdReqNormals)
    for (int i = 0; i < 3; ++i) v->normal[i] = t * vb->normal[i] + (1 - t) * va->normal[i];
  if (wants & kSdReqDerivs)
    for (int i = 0; i < 3; ++i) {
      v->du[i] = t * vb->du[i] + (1 - t) * va->du[i];
      v->dv[i] = t * vb->dv[i] + (1 - t) * va->dv[i];
    }
  // Offset tests divide by the projected w: a chord vertex gets its screen point too.
  if ((wants & kSdReqViewDependent) && data->root->output.view) {
    KtHPoint h{};
    KsFacetViewProjectPoint(data->root->output.view, v->position, &h);
    v->projected[0] = h.x, v->projected[1] = h.y, v->projected[2] = h.z, v->projected[3] = h.w;
  }
  v->flags |= kSvInterpolated;
  return v;
}

// Takes the midpoint in parameter space and evaluates it there, so on a curved surface it need not
// lie halfway between the two positions. Needs an open scope.
KtSurfaceVertex *KsSurfaceVertexInterpolate(KtSurfaceVertex *a, KtSurfaceVertex *b) {
  FaContext *c = KsFacetGetContext();
  auto *data = c ? static_cast<KtSurfaceData *>(block(c).current) : nullptr;
  if (!a || !b || !data) return nullptr;
  const KtDouble uv[2] = {(a->uv[0] + b->uv[0]) / 2, (a->uv[1] + b->uv[1]) / 2};
  return create(c, data, uv);
}

// Makes a second sample at another uv that reuses the output vertex of the segment's vertex. The
// caller owns the new vertex; the original gains no reference.
KtSurfaceVertex *KsSegmentVertexMirror(KtSegment *segment, const KtDouble *uv) {
  KtSurfaceData *data = ks_fa_current_vertex_data();
  KtSurfaceVertex *original = vertex_of(segment);
  if (!data || !original) return nullptr;
  KtSurfaceVertex *v = KsSurfaceVertexCreate(data, uv);
  if (v) share_to(v, original);
  return v;
}

/* ---- sharing and merging ------------------------------------------------------------------------------- */

KtStatus KsSurfaceVertexShare(KtSurfaceVertex *a, KtSurfaceVertex *b) {
  // The first argument is the one kept. The a != b test matters: sharing a vertex to itself would
  // wipe out the link it already has.
  if (a && b && a != b) share_to(b, a);
  return 0;
}

KtStatus KsSurfaceVertexNormalShare(KtSurfaceVertex *a, KtSurfaceVertex *b) {
  // Only normals are compared, so the caller must already know that the points coincide. For unit
  // normals 0.999 allows an angle of about 2.6 degrees; a zero normal never passes.
  if (a && b && a != b && dot(a->normal, b->normal) > 0.999) share_to(b, a);
  return 0;
}

KtStatus KsSurfaceVertexTestShare(KtSurfaceVertex *a, KtSurfaceVertex *b) {
  if (a && b && a != b && ks_fa_position_equal(a->position, b->position, share_tolerance())) share_to(b, a);
  return 0;
}

KtStatus KsSegmentVertexShare(KtSegment *a, KtSegment *b) { return KsSurfaceVertexShare(vertex_of(a), vertex_of(b)); }

KtStatus KsSegmentVertexNormalShare(KtSegment *a, KtSegment *b) {
  return KsSurfaceVertexNormalShare(vertex_of(a), vertex_of(b));
}

KtStatus KsSegmentVertexTestShare(KtSegment *a, KtSegment *b) {
  return KsSurfaceVertexTestShare(vertex_of(a), vertex_of(b));
}

KtInt32 KsSegmentVertexMerge(KtSegment *a, KtSegment *b) { return ks_fa_segment_vertex_merge(a, b, share_tolerance()); }

KtDouble ks_fa_share_tolerance(void) { return share_tolerance(); }

// Unlike sharing, this leaves one vertex for both segments, so b loses its own uv and normal. With
// one reference each, va ends at 2 and vb returns to the pool; a vb held elsewhere lives on. The
// result is 1 only when b was changed, and 0 if both already had the same vertex.
KtInt32 ks_fa_segment_vertex_merge(KtSegment *a, KtSegment *b, KtDouble tolerance) {
  KtSurfaceVertex *va = vertex_of(a), *vb = vertex_of(b);
  if (!va || !vb || va == vb) return 0;
  if (!ks_fa_position_equal(va->position, vb->position, tolerance)) return 0;
  b->data = va;
  ++va->refs;
  KsSurfaceVertexDestroy(vb, nullptr, 0);
  return 1;
}

/* ---- the ends of open trimming loops ------------------------------------------------------------------ */

namespace {


// Without a stored last segment the chain is walked, stopping at a null next or just before it
// returns to the first, so closed loops end too. An empty loop gives null, which vertex_of
// accepts.
KtSegment *last_segment(const KtSegmentLoop *loop) {
  if (loop->last) return loop->last;
  KtSegment *s = loop->first;
  while (s && s->next && s->next != loop->first) s = s->next;
  return s;
}

// p shares to r when they coincide and p is not yet sharing.
void share_end(KtSurfaceVertex *p, KtSurfaceVertex *r, KtDouble tolerance) {
  // An existing link wins: once p shares to an earlier end, later matches leave it alone.
  if (p && r && p != r && !p->share && ks_fa_position_equal(p->position, r->position, tolerance)) share_to(p, r);
}

void apply_to_surface_uv_points(KtSegment *segment) {
  KtSurfaceVertex *p = vertex_of(segment);
  KtSurfaceData *data = ks_fa_current_vertex_data();
  if (!p || !data) return;
  const KtDouble tolerance = share_tolerance();
  // Every loop is searched, closed ones included, and the first coinciding end is taken.
  for (KtSegmentLoop *loop = data->loops; loop; loop = loop->next)
    for (KtSurfaceVertex *end : {vertex_of(loop->first), vertex_of(last_segment(loop))})
      if (end && end != p && ks_fa_position_equal(p->position, end->position, tolerance)) {
        share_to(p, end);
        return;
      }
}

void *visit_edge_vertex(void *vertex, KtNat32) {
  // The visited item is a segment, despite the parameter's name.
  apply_to_surface_uv_points(static_cast<KtSegment *>(vertex));
  return nullptr;
}

}  // namespace

// First ties together the ends of open and point loops, then ties quad edge vertices to loop ends.
// The second step searches the current scope's data, not the argument, so data should be the one
// given to KsSurfaceVerticesBegin.
KtStatus KsShareOpenSegmentVertexData(KtSurfaceData *data, KtNat32 collapsed_edges) {
  if (!data) return kBad;
  const KtDouble tolerance = share_tolerance();
  for (KtSegmentLoop *loop = data->loops; loop; loop = loop->next) {
    if (!(loop->flags & (kLoopOpen | kLoopPoint))) continue;
    KtSurfaceVertex *r = vertex_of(loop->first), *s = vertex_of(last_segment(loop));
    if (!r) continue;
    bool s_is_r = true;
    if (loop->flags & kLoopPoint) {
      s = r;
    } else if (s && ks_fa_position_equal(r->position, s->position, tolerance)) {
      if (!s->share && s != r) share_to(s, r);
    } else {
      // Ends that lie apart still count as one if they already have the same output vertex;
      // otherwise later loops are tested against both.
      s_is_r = s && r->output && r->output == s->output;
    }
    // Looking only at later loops handles each pair once, with the later loop's ends sharing to
    // the earlier one's.
    for (KtSegmentLoop *later = loop->next; later; later = later->next) {
      if (!(later->flags & (kLoopOpen | kLoopPoint))) continue;
      KtSurfaceVertex *p = vertex_of(later->first), *q = vertex_of(last_segment(later));
      share_end(p, r, tolerance);
      share_end(q, r, tolerance);
      if (!s_is_r) {
        share_end(p, s, tolerance);
        share_end(q, s, tolerance);
      }
    }
  }
  auto *quad = static_cast<KsQuad *>(data->quad);
  if (!quad) return 0;
  // Only four edge bits are kept, and each periodic direction adds a pair of opposite bits.
  // Collapsed edges 0x1 with period 0x1 give 0x1 | 0xA = 0xB; both periods give 0xF.
  KtNat32 mask = collapsed_edges & 0xF;
  const KtNat32 period = KsGetQuadPeriod(quad);
  if (period & 0x1) mask |= 0xA;
  if (period & 0x2) mask |= 0x5;
  return KsApplyToQuadEdgeVertices(quad, mask, visit_edge_vertex);
}
