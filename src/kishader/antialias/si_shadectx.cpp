// Shade contexts: the sample values of one vertex of a polygon (or of one point) kept
// outside the shader globals, so that shaders can look at neighbouring points without
// disturbing the current sample. The values are computed lazily in four groups from
// the vertex data and the calling thread's globals; shade-context polygons are circles
// of references, one per vertex, with each vertex's offset from the current pixel;
// and a sample context can be placed inside such a polygon by pixel offsets, world
// position or texture coordinates.

#include <algorithm>
#include <cstring>

#include "antialias/si_configurations.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "si_antialias.h"

namespace {

using si::kBad;
using si::kNoMemory;
using si::V3;
inline V3 v3_of(const KtPoint &p) { return V3{p.x, p.y, p.z}; }

using InversePointFunc = KtStatus (*)(KtPoint *, const KtPoint *, void *);
using ExecuteFunc = KtStatus (*)(KtShaderProto *, void *, void *);

// KiShadeContextPolygonCreate refuses polygons with more vertices than this. As the limit lies
// below kRingBuffer, its rings fit the local arrays of RingPoints. Rings from
// ks_si_shade_ring_create have no such limit and can need the allocator.
constexpr KtNat32 kPolygonLimit = 20;
constexpr KtNat32 kRingBuffer = 32;  // ring vertices placed without an allocation

// Either pointer may be null, so the users below test c and g before reading through them.
struct Thread {
  SiContext *c;
  KtShaderGlobals *g;
};

// The module's lists of shade contexts and references, held by the main context and
// shared by every thread (a worker's copy may make shade contexts before its own
// context is registered).
SiContext *lists() { return ks_si_module().main.load(std::memory_order_acquire); }

// With a registered context its own globals are taken, even when that pointer is null.
// KiShaderGetGlobals is asked only when the thread has no context.
Thread thread() {
  SiContext *c = ks_si_context();
  return Thread{c, c ? c->globals : KiShaderGetGlobals()};
}

// The offsets of the vertex properties a shade context reads, from the globals' cache
// when it holds the context's layout.
struct Offsets {
  // Byte offsets into a vertex. A negative value means the layout lacks the property, and at()
  // turns it into a null pointer.
  KtInt32 world = -1, normal = -1, tex = -1, uv = -1, change = -1, derivs = -1;
};

// The cached offsets apply when there is no prim or when the prim's layout is the very one the
// globals describe. A different layout is searched property by property, since its offsets can
// differ. With neither a prim nor globals every offset stays -1.
Offsets offsets_of(const KtShaderGlobals *g, const KtPrim *prim) {
  Offsets o;
  const KtContents *contents = prim ? prim->contents : (g ? static_cast<const KtContents *>(g->vertex_layout) : nullptr);
  if (g && (!prim || prim->contents == g->vertex_layout)) {
    const KtInt32 *v = g->vertex_offsets;
    o.world = v[0];
    o.normal = v[3];
    o.tex = v[4];
    o.uv = v[5];
    o.change = v[6];
    o.derivs = v[7];
    return o;
  }
  if (!contents) return o;
  auto *k = const_cast<KtContents *>(contents);
  o.world = KiContentsFindOffset(k, KI_VERT_PROPERTY_WORLD);
  o.normal = KiContentsFindOffset(k, KI_VERT_PROPERTY_NORMAL);
  o.tex = KiContentsFindOffset(k, KI_VERT_PROPERTY_TEXCOORDS);
  o.uv = KiContentsFindOffset(k, KI_VERT_PROPERTY_PARAMETRICCOORDS);
  o.change = KiContentsFindOffset(k, KI_VERT_PROPERTY_PARAMETRICCHANGE);
  o.derivs = KiContentsFindOffset(k, KI_VERT_PROPERTY_PARAMETRICDERIVS);
  return o;
}

// Joins two tests in one: a null vertex and a property missing from the layout both give nullptr,
// so a caller's single "if" covers both before any float is read.
const KtFloat *at(const void *vertex, KtInt32 offset) {
  return vertex && offset >= 0 ? reinterpret_cast<const KtFloat *>(static_cast<const char *>(vertex) + offset)
                               : nullptr;
}

// Takes a world point back through the globals' transform. When the context, its inverse function,
// the globals or the transform is missing, the world point is returned as it is, so P then equals
// Pw.
KtPoint shader_point(const Thread &t, const KtPoint &pw) {
  auto inverse = reinterpret_cast<InversePointFunc>(t.c ? t.c->transform_inverse_point : nullptr);
  if (!t.g || !t.g->transform || !inverse) return pw;
  KtPoint p = pw;
  inverse(&p, &pw, t.g->transform);
  return p;
}

// Needs three readable floats at n. The flip follows the calling thread's reverse flag at the
// moment of the call, so the same vertex can give opposite normals under different globals.
KtVector vertex_normal(const Thread &t, const KtFloat *n) {
  KtVector v{n[0], n[1], n[2]};
  if (t.g && t.g->reverse) v = KtVector{-v.x, -v.y, -v.z};
  return v;
}

/* ---- the groups ------------------------------------------------------------------------------------ */

void base_group(KtShadeContext *sc) {
  // Order matters here: P is derived from Pw, and N may fall back on Ng, so each source is set
  // before its user. Without a world position in the vertex, the Pw already stored is kept and P
  // is derived from that.
  const Thread t = thread();
  const Offsets o = offsets_of(t.g, sc->prim);
  if (const KtFloat *w = at(sc->vert, o.world)) sc->Pw = KtPoint{w[0], w[1], w[2]};
  sc->P = shader_point(t, sc->Pw);
  if (t.g) {
    if (t.c && t.c->per_pixel_direction) {
      const V3 i = V3{sc->Pw.x, sc->Pw.y, sc->Pw.z} - si::v3(&t.g->E.x);
      const KtDouble l = si::length(i);
      sc->I = si::vec(i);
      sc->modI = static_cast<KtFloat>(l);
      sc->unitI = si::vec(l > 0 ? (1.0 / l) * i : i);
    }
    // Replaces any Ng stored earlier, such as the plane normal put there by
    // KiShadeContextPolygonCreate. Code that needs the polygon's own normal must read it before
    // this group runs.
    sc->Ng = t.g->Ng;
  }
  const KtFloat *n = at(sc->vert, o.normal);
  sc->N = n ? vertex_normal(t, n) : sc->Ng;
  sc->base_valid = 1;
}

// A context fresh from KiShadeContextCreate has this flag clear, so its first read computes the
// group. Later reads reuse the result until ks_si_shade_context_invalidate clears the flag.
void ensure_base(KtShadeContext *sc) {
  if (!sc->base_valid) base_group(sc);
}

// Reads Pw as it stands and does not run the base group itself. When both groups are due,
// base_group has to go first: it also writes I, modI and unitI, and would replace the values made
// here.
void unit_group(KtShadeContext *sc) {
  const Thread t = thread();
  if (t.g) {
    const V3 pw{sc->Pw.x, sc->Pw.y, sc->Pw.z};
    if (t.c && t.c->per_pixel_direction) {
      // From the origin of the ray being shaded: the eye during image shading; behind a
      // secondary hit the whole path from the eye, unfolded along the ray, so that the
      // footprint grows with every bounce.
      const V3 origin = t.g->sample_type == KI_SAMPLE_PIXEL
                            ? si::v3(&t.g->E.x)
                            : si::v3(&t.g->Pw->x) - static_cast<KtDouble>(t.g->ray_path_length) * si::v3(t.g->unitI);
      // With a path length of 10, the current hit at (0, 0, 4) and unitI (0, 0, 1), the origin
      // unfolds to (0, 0, -6). A vertex at the hit then gets modI 10, the whole path and not just
      // the last segment. A zero length skips the division and leaves unitI a zero vector.
      const V3 i = pw - origin;
      const KtDouble l = si::length(i);
      sc->I = si::vec(i);
      sc->modI = static_cast<KtFloat>(l);
      sc->unitI = si::vec(l > 0 ? (1.0 / l) * i : i);
    } else {
      sc->unitI = t.g->unitI;
      const V3 origin = si::v3(&t.g->Pw->x) - si::v3(t.g->I);
      sc->modI = static_cast<KtFloat>(si::dot(pw - origin, si::v3(t.g->unitI)));
    }
  }
  sc->unitI_valid = 1;
}

// Properties missing from the vertex get neutral values: zero coordinates, a change of one, and
// the x and y axes as derivatives. The derivative property is read as six floats in a row, dPdu
// first and then dPdv.
void uv_group(KtShadeContext *sc) {
  const Thread t = thread();
  const Offsets o = offsets_of(t.g, sc->prim);
  const KtFloat *uv = at(sc->vert, o.uv), *change = at(sc->vert, o.change), *d = at(sc->vert, o.derivs);
  sc->u = uv ? uv[0] : 0.0f;
  sc->v = uv ? uv[1] : 0.0f;
  sc->du = change ? change[0] : 1.0f;
  sc->dv = change ? change[1] : 1.0f;
  sc->dPdu = d ? KtVector{d[0], d[1], d[2]} : KtVector{1, 0, 0};
  sc->dPdv = d ? KtVector{d[3], d[4], d[5]} : KtVector{0, 1, 0};
  sc->uv_valid = 1;
}

// Starts from the globals' derivatives and the vertex's coordinates, then lets the texture space
// shader revise them, and finally marks the group valid. Without globals nothing is computed, but
// the flag is still set, so the stored s and t stand.
void st_group(KtShadeContext *sc) {
  const Thread t = thread();
  KtShaderGlobals *g = t.g;
  if (!g) {
    sc->st_valid = 1;
    return;
  }
  const Offsets o = offsets_of(g, sc->prim);
  // 1, 2.
  if (g->dPds) sc->dPds = *g->dPds;
  if (g->dPdt) sc->dPdt = *g->dPdt;
  if (const KtFloat *st = at(sc->vert, o.tex)) {
    sc->s = st[0];
    sc->t = st[1];
    sc->ds = g->ds;
    sc->dt = g->dt;
  } else {
    // Without texture coordinates the position itself serves, with t running against y: P at (2,
    // 3, 0) gives s = 2 and t = -3. This dependence on P is why the position setters clear
    // st_valid.
    sc->ds = sc->dt = 1.0f;
    sc->s = sc->P.x;
    sc->t = -sc->P.y;
  }
  // 3. The surface's texture space, run at the vertex.
  auto *space = static_cast<KtShader *>(g->texture_space_shader);
  // The code below overwrites the thread's live globals, so all of it has to stay between the push
  // and the pop. If the push fails, the shader is skipped and the values taken from the vertex or
  // from P stand.
  if (space && t.c && !KI_FAILED(ks_si_push_environment(t.c))) {
    if (o.uv >= 0) {
      // The uv group has to be filled first because g->dPdu and g->dPdv are aimed at the context's
      // own fields, which the shader will read during its run.
      if (!sc->uv_valid) uv_group(sc);
      g->u = sc->u;
      g->v = sc->v;
      g->du = sc->du;
      g->dv = sc->dv;
      g->dPdu = &sc->dPdu;
      g->dPdv = &sc->dPdv;
    }
    // The slots are moved to the record's own storage before the values are stored, so the points
    // they referred to until now are not written.
    g->P = &g->P_storage;
    g->Pw = &g->Pw_storage;
    g->P_storage = sc->P;
    g->Pw_storage = sc->Pw;
    ensure_base(sc);
    g->N = &sc->N;
    g->s = sc->s;
    g->t = sc->t;
    g->ds = sc->ds;
    g->dt = sc->dt;
    g->dPds = &g->dPds_storage;
    g->dPdt = &g->dPdt_storage;
    g->dPds_storage = sc->dPds;
    g->dPdt_storage = sc->dPdt;
    KsShaderPerformExecution(space, g, static_cast<KtNat32>(t.c->execution_entry));
    // The shader leaves its results in the globals, so they are copied out, and the transform is
    // applied to them, before the environment is popped.
    sc->s = g->s;
    sc->t = g->t;
    sc->ds = g->ds;
    sc->dt = g->dt;
    sc->dPds = *g->dPds;
    sc->dPdt = *g->dPdt;
    ks_si_derivatives_transform(space, g->transform, &sc->N, t.c, &sc->dPds, &sc->dPdt, &sc->ds, &sc->dt);
    ks_si_pop_environment(t.c);
  }
  sc->st_valid = 1;
}

inline void ensure_st(KtShadeContext *sc) {
  if (!sc->st_valid) st_group(sc);
}
inline void ensure_uv(KtShadeContext *sc) {
  if (!sc->uv_valid) uv_group(sc);
}
inline void ensure_unit(KtShadeContext *sc) {
  if (!sc->unitI_valid) unit_group(sc);
}

/* ---- points in shade-context polygons ------------------------------------------------------------------ */

// A ring's vertices placed on two axes; more than the buffer holds comes from the
// module's allocator.
class RingPoints {
 public:
  // Walks the ring until it returns to the start or meets a null link, so an open list works too.
  // The count_ == 0 test lets the first reference through, where r still equals ring. If an
  // allocation fails, count() is 0 and the callers report the sample as outside.
  explicit RingPoints(KtSCref *ring) {
    for (KtSCref *r = ring; r && (count_ == 0 || r != ring); r = r->next) ++count_;
    if (count_ > kRingBuffer) {
      coordinates_ = static_cast<KtDouble *>(KiAllocate(count_ * 2 * sizeof(KtDouble)));
      contexts_ = static_cast<void **>(KiAllocate(count_ * sizeof(void *)));
      if (!coordinates_ || !contexts_) count_ = 0;
    }
    KtSCref *r = ring;
    for (KtNat32 i = 0; i < count_; ++i, r = r->next) contexts_[i] = r->context;
  }
  // Only arrays that came from the allocator are given back. The shade contexts are borrowed from
  // the ring and are not destroyed here.
  ~RingPoints() {
    if (coordinates_ != local_) KiDeallocate(coordinates_);
    if (contexts_ != local_contexts_) KiDeallocate(contexts_);
  }
  // Copying is barred because coordinates_ and contexts_ may point into the object's own local
  // arrays. A copy would point into the source object, or free the same allocation twice.
  RingPoints(const RingPoints &) = delete;
  RingPoints &operator=(const RingPoints &) = delete;

  KtNat32 count() const { return count_; }
  KtShadeContext *context(KtNat32 i) const { return static_cast<KtShadeContext *>(contexts_[i]); }
  // Takes the scan axis first and the compared axis second. Every index below count() must be set
  // before bracket() is called, because the coordinate buffers start uninitialised.
  void set(KtNat32 i, KtDouble a, KtDouble b) {
    coordinates_[2 * i] = a;
    coordinates_[2 * i + 1] = b;
  }
  // weights[i] belongs to slots[i]. The slots point at the ring's own contexts and not at copies,
  // so they are usable only while the ring exists.
  bool bracket(KtDouble a, KtDouble b, KtShadeContext *slots[4], KtFloat weights[4]) const {
    void *s[4];
    const bool inside = ks_si_bracket_ring(coordinates_, contexts_, count_, a, b, true, s, weights);
    for (int i = 0; i < 4; ++i) slots[i] = static_cast<KtShadeContext *>(s[i]);
    return inside;
  }

 private:
  KtNat32 count_ = 0;
  KtDouble local_[kRingBuffer * 2];
  void *local_contexts_[kRingBuffer];
  KtDouble *coordinates_ = local_;
  void **contexts_ = local_contexts_;
};

// Inside: the sample takes the first ring context's Ng and, when it has a vertex, the
// four slots' vertices interpolated with their weights.
void interpolate_into(KtShadeContext *sample, KtSCref *ring, KtVert *const vertices[4], const KtFloat weights[4]) {
  // Ng is taken over even when the sample has no vertex. The interpolation writes into the
  // sample's existing vertex, so the caller must have supplied that storage. If one of the four
  // vertices is missing, or neither the sample nor the ring's first context has a prim, the vertex
  // keeps its contents.
  sample->Ng = ring->context->Ng;
  if (!sample->vert) return;
  KtPrim *prim = sample->prim ? sample->prim : ring->context->prim;
  if (prim && vertices[0] && vertices[1] && vertices[2] && vertices[3])
    KiVertexInterpolate(prim, nullptr, 4, const_cast<KtVert **>(vertices), weights, static_cast<KtVert *>(sample->vert));
}

// The axis of a normal's largest component: y over x only when larger, z over the
// winner when not smaller.
KtNat32 dominant_axis(const V3 &n) {
  // Signs are ignored. (1, -2, 0) gives 1 for y, (1, 1, 0) gives 0 because y must be strictly
  // larger, and (1, 1, 1) gives 2 because z wins ties. A zero normal also gives 2.
  const KtDouble v[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
  KtNat32 dominant = v[1] > v[0] ? 1 : 0;
  if (v[2] >= v[dominant]) dominant = 2;
  return dominant;
}

// The projection axes of a normal: the scan axis after the dominant one, the compared
// axis after that.
void normal_axes(const V3 &n, KtNat32 *a, KtNat32 *b) {
  *a = (dominant_axis(n) + 1) % 3;
  *b = (*a + 1) % 3;
}

}  // namespace

/* ---- life -------------------------------------------------------------------------------------------- */

KtStatus ks_si_init_shade_context(SiContext *c) {
  // Testing one list is enough, because the two are always left both set or both null. A repeated
  // call therefore keeps the existing lists.
  if (!c || c->shade_contexts) return 0;
  c->shade_contexts = KiFreeListCreate(si::kListShadeContexts, sizeof(KtShadeContext));
  c->shade_references = KiFreeListCreate(si::kListShadeContexts, sizeof(KtSCref));
  if (c->shade_contexts && c->shade_references) return 0;
  // If only one list could be made it is destroyed again, and both pointers are cleared so that a
  // later call can start afresh.
  if (c->shade_contexts) KiFreeListDestroy(c->shade_contexts);
  if (c->shade_references) KiFreeListDestroy(c->shade_references);
  c->shade_contexts = c->shade_references = nullptr;
  return kNoMemory;
}

// The second list is destroyed even if the first reports an error, and the statuses are combined.
// Clearing the pointers makes a repeated call find nothing to do, and the create functions return
// null from then on.
KtStatus ks_si_term_shade_context(SiContext *c) {
  if (!c) return 0;
  KtStatus s = 0;
  if (c->shade_contexts) s |= KiFreeListDestroy(c->shade_contexts);
  if (c->shade_references) s |= KiFreeListDestroy(c->shade_references);
  c->shade_contexts = c->shade_references = nullptr;
  return s;
}

// The base and st groups will be computed again at their next read, from whichever thread's
// globals are current then. unitI_valid and uv_valid keep their state.
void ks_si_shade_context_invalidate(KtShadeContext *sc) {
  if (!sc) return;
  sc->base_valid = 0;
  sc->st_valid = 0;
}

KI_API KtShadeContext *KiShadeContextCreate(void) {
  SiContext *c = lists();
  auto *sc = c && c->shade_contexts ? static_cast<KtShadeContext *>(KiFreeListAllocate(c->shade_contexts)) : nullptr;
  // Zeroing clears all the valid flags, so each group is computed when first read. It also clears
  // own_alpha, so alpha comes from the globals until one is set.
  if (sc) std::memset(sc, 0, sizeof *sc);
  return sc;
}

// Gives back only the context record. The prim and the vertex it points at belong to others and
// are left alone.
KI_API KtStatus KiShadeContextDestroy(KtShadeContext *sc) {
  SiContext *c = lists();
  if (!sc || !c || !c->shade_contexts) return 0;
  return KiFreeListDeallocate(c->shade_contexts, sc);
}

KI_API KtStatus KiShadeContextClear(KtShadeContext *sc) {
  if (!sc) return kBad;
  std::memset(sc, 0, sizeof *sc);
  // Unlike after KiShadeContextCreate, the zeros count as finished values: KiShadeContextGetS
  // returns 0 here instead of running st_group, and KiShadeContextGetAlpha returns 0 instead of
  // the globals' alpha.
  sc->st_valid = sc->unitI_valid = sc->uv_valid = sc->own_alpha = sc->base_valid = 1;
  return 0;
}

KI_API KtSCref *KiShadeContextReferenceCreate(void) {
  SiContext *c = lists();
  auto *r = c && c->shade_references ? static_cast<KtSCref *>(KiFreeListAllocate(c->shade_references)) : nullptr;
  // The new reference is not linked to anything. Whoever builds a ring has to set next and close
  // the circle.
  if (r) *r = KtSCref{nullptr, nullptr};
  return r;
}

KI_API KtStatus KiShadeContextReferenceDestroy(KtSCref *reference, KtBoolean destroy_context) {
  SiContext *c = lists();
  if (!reference || !c || !c->shade_references) return 0;
  // The context is destroyed first because its pointer is read from the reference. Neighbours that
  // still link to this reference are not repaired, so the caller must unlink it or be taking the
  // whole ring apart.
  KtStatus s = destroy_context ? KiShadeContextDestroy(reference->context) : 0;
  s |= KiFreeListDeallocate(c->shade_references, reference);
  return s;
}

KI_API KtSCref *KiShadeContextPolygonCreate(KtPrim *prim, KtPolygon *poly) {
  const Thread t = thread();
  // A registered context is required, since the image size is read from its view parameters. The
  // contexts made below keep pointers to the prim and to the polygon's vertices, so the ring must
  // not be used after those are gone.
  if (!prim || !poly || !t.c) return nullptr;
  _data plane = ki::data_none(), refs = ki::data_none();
  if (KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_VREFS, &refs) != 0 || !refs.value.ptr) return nullptr;
  KtVertexReference *ring = *static_cast<KtVertexReference **>(refs.value.ptr);
  if (!ring) return nullptr;
  KtVector normal{0, 0, 0};
  if (KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_PLANE, &plane) == 0 && plane.value.ptr) {
    const auto *p = static_cast<const KtFloat *>(plane.value.ptr);
    normal = KtVector{p[0], p[1], p[2]};
  }
  KtNat32 n = 0;
  // Counting comes before any allocation, so a refusal has nothing to undo. Twenty vertices pass
  // and the twenty-first ends the function with null.
  for (KtVertexReference *v = ring; n == 0 || v != ring; v = v->next)
    if (++n > kPolygonLimit) return nullptr;
  const KtInt32 screen = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_SCREEN);
  const auto *w = static_cast<const KtNat32 *>(t.c->view_parameters[6]);
  const auto *h = static_cast<const KtNat32 *>(t.c->view_parameters[7]);
  const KtDouble width = w ? *w : 0, height = h ? *h : 0;
  KtSCref *first = ks_si_shade_ring_create(n);
  if (!first) return nullptr;
  KtVertexReference *v = ring;
  KtSCref *ref = first;
  for (KtNat32 i = 0; i < n; ++i, v = v->next, ref = ref->next) {
    KtShadeContext *sc = ref->context;
    KtDouble x = 0, y = 0;
    if (const KtFloat *s = at(v->datum, screen)) {
      x = s[0];
      y = s[1];
      // The fourth component divides x and y, except when it is 1, where nothing would change, or
      // 0, where the division is impossible.
      if (s[3] != 1.0f && s[3] != 0.0f) {
        x /= s[3];
        y /= s[3];
      }
    }
    // Scales the screen position to pixels and subtracts the current pixel. With s = (2, ..., 4)
    // and a width of 640, x is 0.5, or pixel 320; for xp = 300 the offset xo is 20. If a view
    // parameter is missing, that size counts as 0.
    sc->xo = static_cast<KtFloat>(x * width - (t.g ? t.g->xp : 0));
    sc->yo = static_cast<KtFloat>(y * height - (t.g ? t.g->yp : 0));
    // The prim must be set before the vertex, because KiShadeContextSetVert finds the vertex's
    // properties through the prim's layout.
    sc->prim = prim;
    KiShadeContextSetVert(sc, v->datum);
    sc->Ng = normal;
  }
  return first;
}

// Builds n zeroed contexts, each held by its own reference, and closes the circle at the end. With
// n = 0 it returns null without allocating. The caller owns the ring and frees it with
// KiShadeContextPolygonDestroy.
KtSCref *ks_si_shade_ring_create(KtNat32 n) {
  KtSCref *first = nullptr, *last = nullptr;
  for (KtNat32 i = 0; i < n; ++i) {
    KtSCref *ref = KiShadeContextReferenceCreate();
    KtShadeContext *sc = ref ? KiShadeContextCreate() : nullptr;
    if (!sc) {
      // The reference has no context yet, so it is freed alone. The complete pairs made before it
      // are then closed into a ring and destroyed together, so a failure leaves nothing behind.
      if (ref) KiShadeContextReferenceDestroy(ref, 0);
      if (last) {
        last->next = first;
        KiShadeContextPolygonDestroy(first);
      }
      return nullptr;
    }
    ref->context = sc;
    if (last) last->next = ref;
    else first = ref;
    last = ref;
  }
  if (last) last->next = first;
  return first;
}

// Writes s and t for each vertex and returns how many vertices were written. stride counts floats
// and must be at least 2; a limit of 20 with stride 2 needs room for 40 floats. The first pass
// runs before any test, so ring must not be null and limit must be at least 1.
KtNat32 ks_si_ring_st(KtSCref *ring, KtFloat *points, KtNat32 stride, KtNat32 limit) {
  KtNat32 n = 0;
  KtSCref *at = ring;
  do {
    KiShadeContextGetS(at->context, &points[n * stride]);
    KiShadeContextGetT(at->context, &points[n * stride + 1]);
    ++n;
    at = at->next;
  } while (at && at != ring && n < limit);
  return n;
}

KI_API KtStatus KiShadeContextPolygonDestroy(KtSCref *first) {
  if (!first) return 0;
  KtStatus s = 0;
  KtSCref *r = first;
  do {
    // The link is read before its reference is freed. After the first pass, first is only compared
    // as an address and no longer read through.
    KtSCref *next = r->next;
    s |= KiShadeContextReferenceDestroy(r, 1);
    r = next;
  } while (r && r != first);
  return s;
}

KI_API KtStatus KiShadingInitialiseShadeContext(KtShadeContext *sc) {
  if (!sc) return kBad;
  // Runs the group whether or not it is already valid, so stored Pw, P, N and Ng are refreshed
  // from the vertex and the calling thread's globals.
  base_group(sc);
  return 0;
}

KI_API KtStatus KiShadeContextToGlobals(KtShadeContext *sc, KtShaderGlobals *g) {
  return ks_si_shade_context_to_globals(ks_si_context(), sc, g);
}

KtStatus ks_si_shade_context_to_globals(SiContext *c, KtShadeContext *sc, KtShaderGlobals *g) {
  if (!sc || !g) return kBad;
  // The base group goes before the unit group so that I, modI and unitI end up measured from the
  // ray's origin. All groups are complete before g is written, which matters when g is the very
  // globals they read from.
  ensure_base(sc);
  ensure_unit(sc);
  ensure_st(sc);
  ensure_uv(sc);
  // These three are pointer slots, so the values go to whatever g currently points at, and an
  // empty slot is skipped. The remaining fields are set in g itself; its ds, dt, du and dv keep
  // their values.
  if (g->Pw) *g->Pw = sc->Pw;
  if (g->P) *g->P = sc->P;
  if (g->N) *g->N = sc->N;
  g->I = sc->I;
  g->unitI = sc->unitI;
  g->modI = sc->modI;
  g->Ng = sc->Ng;
  g->s = sc->s;
  g->t = sc->t;
  g->u = sc->u;
  g->v = sc->v;
  g->Co = sc->Co;
  // A shade context holds no To of its own, so it comes from the thread's globals. When g is that
  // same record it already has the value.
  if (const KtShaderGlobals *own = c ? c->globals : KiShaderGetGlobals(); own && own != g) g->To = own->To;
  return 0;
}

/* ---- points in polygons ---------------------------------------------------------------------------------- */

KtPoint get_world_point(KtShadeContext *sc) {
  ensure_base(sc);
  return sc->Pw;
}

// The zero third component lets texture coordinates pass through the same point reader as world
// positions.
KtPoint get_texture_point(KtShadeContext *sc) {
  ensure_st(sc);
  return KtPoint{static_cast<KtFloat>(sc->s), static_cast<KtFloat>(sc->t), 0.0f};
}

KtBoolean ks_si_visible_sample(KtShadeContext *sample, KtSCref *ring, KtFloat weights[4], KtShadeContext *slots[4]) {
  // The outputs are cleared before any test, so a caller that gets 0 from an early return still
  // finds null slots and zero weights.
  for (int i = 0; i < 4; ++i) {
    slots[i] = nullptr;
    weights[i] = 0.0f;
  }
  if (!sample || !ring) return 0;
  RingPoints points(ring);
  if (!points.count()) return 0;
  // The scan runs along yo and the crossings along xo, and the sample is passed in the same order
  // below. Offsets are plain stored fields, so no value group is computed here.
  for (KtNat32 i = 0; i < points.count(); ++i) points.set(i, points.context(i)->yo, points.context(i)->xo);
  return points.bracket(sample->yo, sample->xo, slots, weights) ? 1 : 0;
}

KtBoolean ks_si_point_in_shade_poly(const KtPoint *point, KtSCref *ring, const KtVector *normal, SiPointReader read,
                                    KtFloat weights[4], KtVert *vertices[4]) {
  for (int i = 0; i < 4; ++i) {
    vertices[i] = nullptr;
    weights[i] = 0.0f;
  }
  if (!point || !ring || !read) return 0;
  RingPoints points(ring);
  if (!points.count()) return 0;
  KtNat32 a = 1, b = 0;  // without a normal the scan runs along t, crossings along s
  // Projects onto the two axes other than the dominant one, so a polygon seen edge-on along one
  // axis does not collapse to a line. A normal of (0, 0, 1) gives a = 0 and b = 1, and (1, 0, 0)
  // gives a = 1 and b = 2.
  if (normal) normal_axes(si::v3(*normal), &a, &b);
  for (KtNat32 i = 0; i < points.count(); ++i) {
    const V3 p = v3_of(read(points.context(i)));
    points.set(i, si::at(p, a), si::at(p, b));
  }
  KtShadeContext *slots[4];
  const V3 at = si::v3(&point->x);
  const bool inside = points.bracket(si::at(at, a), si::at(at, b), slots, weights);
  // A slot may be empty, or its context may have no vertex. Both give a null entry, which
  // interpolate_into checks for.
  for (int i = 0; i < 4; ++i) vertices[i] = slots[i] ? static_cast<KtVert *>(slots[i]->vert) : nullptr;
  return inside ? 1 : 0;
}

KtBoolean ks_si_trace_point_in_2D_poly(KtShadeContext *sample, KtSCref *ring) {
  KtShadeContext *slots[4];
  KtFloat weights[4];
  const KtBoolean inside = ks_si_visible_sample(sample, ring, weights, slots);
  if (inside && slots[0]) {
    KtVert *vertices[4];
    for (int i = 0; i < 4; ++i) vertices[i] = static_cast<KtVert *>(slots[i] ? slots[i]->vert : nullptr);
    interpolate_into(sample, ring, vertices, weights);
  }
  return inside;
}

KI_API KtBoolean KiShadeContextPointInOffsetPolygon(KtShadeContext *sample, KtSCref *ring) {
  return ks_si_trace_point_in_2D_poly(sample, ring);
}

KI_API KtBoolean KiShadeContextPointInTexturePolygon(KtShadeContext *sample, KtSCref *ring) {
  if (!sample || !ring) return 0;
  KtDouble s0 = 0, s1 = 0, t0 = 0, t1 = 0;
  KtSCref *r = ring;
  // The first flag does two jobs: it lets the loop start at ring, and it seeds the bounds from the
  // first vertex, so the initial zeros do not widen the box.
  for (bool first = true; r && (first || r != ring); r = r->next, first = false) {
    const KtPoint p = get_texture_point(r->context);
    if (first || p.x < s0) s0 = p.x;
    if (first || p.x > s1) s1 = p.x;
    if (first || p.y < t0) t0 = p.y;
    if (first || p.y > t1) t1 = p.y;
  }
  // Here xo and yo act as fractions of the polygon's bounding box in s and t, not as pixels. With
  // s from 2 to 6 and xo = 0.25, the tested s is 3.
  const KtPoint point{static_cast<KtFloat>(s0 + (s1 - s0) * sample->xo),
                      static_cast<KtFloat>(t0 + (t1 - t0) * sample->yo), 0.0f};
  KtFloat weights[4];
  KtVert *vertices[4];
  const KtBoolean inside = ks_si_point_in_shade_poly(&point, ring, nullptr, get_texture_point, weights, vertices);
  if (inside) interpolate_into(sample, ring, vertices, weights);
  return inside;
}

KI_API KtBoolean KiShadeContextPointInWorldPolygon(KtShadeContext *sample, KtSCref *ring) {
  if (!sample || !ring) return 0;
  KtShadeContext *origin = ring->context;
  const KtVector ng = origin->Ng;  // the polygon's, before a base group takes the globals'
  const V3 n = si::v3(ng);
  const V3 p0 = v3_of(get_world_point(origin));
  // The two axes the normal leaves most room, x before y before z.
  const KtNat32 w = dominant_axis(n);
  // Picks the other two axes in rising order: w = 0 gives 1 and 2, w = 1 gives 0 and 2, w = 2
  // gives 0 and 1.
  const KtNat32 u = w == 0 ? 1 : 0, v = w == 2 ? 1 : 2;
  KtDouble lo[2] = {0, 0}, hi[2] = {0, 0};
  KtSCref *r = ring;
  for (bool first = true; r && (first || r != ring); r = r->next, first = false) {
    const V3 p = v3_of(get_world_point(r->context));
    const KtDouble pu = si::at(p, u), pv = si::at(p, v);
    if (first || pu < lo[0]) lo[0] = pu;
    if (first || pu > hi[0]) hi[0] = pu;
    if (first || pv < lo[1]) lo[1] = pv;
    if (first || pv > hi[1]) hi[1] = pv;
  }
  KtDouble point[3] = {0, 0, 0};
  point[u] = lo[0] + (hi[0] - lo[0]) * sample->xo;
  point[v] = lo[1] + (hi[1] - lo[1]) * sample->yo;
  // Solves the plane through p0 for the remaining coordinate. With n = (0, 1, 2), p0 at the origin
  // and point[v] = 2, point[w] is -(1 * 2) / 2 = -1, which satisfies the plane equation. As w is
  // the normal's largest component, nw is zero only for a zero normal, and p0's own coordinate is
  // then used.
  const KtDouble nw = si::at(n, w);
  point[w] = nw != 0.0 ? si::at(p0, w) - (si::at(n, u) * (point[u] - si::at(p0, u)) +
                                          si::at(n, v) * (point[v] - si::at(p0, v))) / nw
                       : si::at(p0, w);
  const KtPoint at{static_cast<KtFloat>(point[0]), static_cast<KtFloat>(point[1]), static_cast<KtFloat>(point[2])};
  KtFloat weights[4];
  KtVert *vertices[4];
  const KtBoolean inside = ks_si_point_in_shade_poly(&at, ring, &ng, get_world_point, weights, vertices);
  if (inside) interpolate_into(sample, ring, vertices, weights);
  return inside;
}

/* ---- accessors of the context's own values ------------------------------------------------------------------ */

#define KI_SC_GET(name, type, field, ensure)                     \
  KI_API KtStatus KiShadeContextGet##name(KtShadeContext *sc, type *out) { \
    if (!sc || !out) return kBad;                                \
    ensure;                                                      \
    *out = sc->field;                                            \
    return 0;                                                    \
  }
// The setters leave the valid flags alone. An s stored while st_valid is 0 gives way to a computed
// one at the next KiShadeContextGetS if the thread has globals; KiShadeContextSetTexValid can mark
// the group as finished.
#define KI_SC_SET_VALUE(name, type, field)                                \
  KI_API KtStatus KiShadeContextSet##name(KtShadeContext *sc, type value) { \
    if (!sc) return kBad;                                                 \
    sc->field = value;                                                    \
    return 0;                                                             \
  }
// The pointed-to value is copied, so the caller's variable need not outlive the call.
#define KI_SC_SET_POINTER(name, type, field)                                      \
  KI_API KtStatus KiShadeContextSet##name(KtShadeContext *sc, const type *value) { \
    if (!sc || !value) return kBad;                                               \
    sc->field = *value;                                                           \
    return 0;                                                                     \
  }

KI_SC_GET(P, KtPoint, P, ensure_base(sc))
KI_SC_GET(Pw, KtPoint, Pw, ensure_base(sc))
KI_SC_GET(N, KtVector, N, ensure_base(sc))
KI_SC_SET_POINTER(N, KtVector, N)
KI_SC_GET(Ng, KtVector, Ng, (void)0)
KI_SC_SET_POINTER(Ng, KtVector, Ng)
KI_SC_GET(I, KtVector, I, (void)0)
KI_SC_SET_POINTER(I, KtVector, I)
KI_SC_GET(ModI, KtFloat, modI, (void)0)
KI_SC_SET_VALUE(ModI, KtFloat, modI)
KI_SC_GET(UnitI, KtVector, unitI, ensure_unit(sc))
KI_SC_SET_POINTER(UnitI, KtVector, unitI)
KI_SC_GET(Xo, KtFloat, xo, (void)0)
KI_SC_SET_VALUE(Xo, KtFloat, xo)
KI_SC_GET(Yo, KtFloat, yo, (void)0)
KI_SC_SET_VALUE(Yo, KtFloat, yo)
KI_SC_GET(S, KtFloat, s, ensure_st(sc))
KI_SC_SET_VALUE(S, KtFloat, s)
KI_SC_GET(T, KtFloat, t, ensure_st(sc))
KI_SC_SET_VALUE(T, KtFloat, t)
KI_SC_GET(Ds, KtFloat, ds, ensure_st(sc))
KI_SC_SET_VALUE(Ds, KtFloat, ds)
KI_SC_GET(Dt, KtFloat, dt, ensure_st(sc))
KI_SC_SET_VALUE(Dt, KtFloat, dt)
KI_SC_GET(dPds, KtVector, dPds, ensure_st(sc))
KI_SC_SET_POINTER(dPds, KtVector, dPds)
KI_SC_GET(dPdt, KtVector, dPdt, ensure_st(sc))
KI_SC_SET_POINTER(dPdt, KtVector, dPdt)
KI_SC_GET(U, KtFloat, u, ensure_uv(sc))
KI_SC_SET_VALUE(U, KtFloat, u)
KI_SC_GET(V, KtFloat, v, ensure_uv(sc))
KI_SC_SET_VALUE(V, KtFloat, v)
KI_SC_GET(Du, KtFloat, du, ensure_uv(sc))
KI_SC_SET_VALUE(Du, KtFloat, du)
KI_SC_GET(Dv, KtFloat, dv, ensure_uv(sc))
KI_SC_SET_VALUE(Dv, KtFloat, dv)
KI_SC_GET(dPdu, KtVector, dPdu, ensure_uv(sc))
KI_SC_SET_POINTER(dPdu, KtVector, dPdu)
KI_SC_GET(dPdv, KtVector, dPdv, ensure_uv(sc))
KI_SC_SET_POINTER(dPdv, KtVector, dPdv)
KI_SC_GET(Co, KtColour, Co, (void)0)
KI_SC_SET_POINTER(Co, KtColour, Co)

KI_API KtStatus KiShadeContextSetP(KtShadeContext *sc, const KtPoint *value) {
  if (!sc || !value) return kBad;
  sc->P = *value;
  // s and t can be derived from P, and the texture space shader runs at P, so both must be
  // computed again. Pw is not changed.
  sc->st_valid = 0;
  return 0;
}

KI_API KtStatus KiShadeContextSetPw(KtShadeContext *sc, const KtPoint *value) {
  if (!sc || !value) return kBad;
  sc->Pw = sc->P = *value;
  sc->st_valid = 0;
  return 0;
}

KI_API KtStatus KiShadeContextGetDisplacedN(KtShadeContext *sc, KtVector *out) {
  if (!sc || !out) return kBad;
  // The plain normal is stored in out before anything can fail, so the early returns of 0 below
  // still deliver a usable result.
  ensure_base(sc);
  *out = sc->N;
  const Thread t = thread();
  KtShaderGlobals *g = t.g;
  const KtFunc displacement = g ? g->execute[kSlotDisplacement] : nullptr;
  if (!t.c || !displacement || displacement == ks_si_module().none_displacement_entry) return 0;
  // Must come before the push and the writes below: st_group reads the thread's current globals,
  // and it may push an environment of its own.
  ensure_st(sc);
  if (KI_FAILED(ks_si_push_environment(t.c))) return 0;
  // The displacement works on the record's own storage and not on the context's fields. sc->N
  // therefore keeps the undisplaced normal, and a second call starts from the same input.
  g->N = &g->N_storage;
  g->P = &g->P_storage;
  g->Pw = &g->Pw_storage;
  g->dPds = &g->dPds_storage;
  g->dPdt = &g->dPdt_storage;
  g->N_storage = sc->N;
  g->P_storage = sc->P;
  g->Pw_storage = sc->Pw;
  g->s = sc->s;
  g->t = sc->t;
  g->ds = sc->ds;
  g->dt = sc->dt;
  g->dPds_storage = sc->dPds;
  g->dPdt_storage = sc->dPdt;
  // Runs the displacement with the prototype and data of its own slot. The changed normal is
  // fetched through g->N afterwards, since the shader may have redirected that pointer, and this
  // has to happen before the pop.
  reinterpret_cast<ExecuteFunc>(displacement)(static_cast<KtShaderProto *>(g->prototypes[kSlotDisplacement]), g,
                                              g->shader_data[kSlotDisplacement]);
  *out = *g->N;
  ks_si_pop_environment(t.c);
  return 0;
}

KI_API KtPrim *KiShadeContextGetPrim(KtShadeContext *sc) { return sc ? sc->prim : nullptr; }

// Only stores the pointer. Set the prim before the vertex, because KiShadeContextSetVert uses its
// layout to find the properties.
KI_API KtStatus KiShadeContextSetPrim(KtShadeContext *sc, KtPrim *prim) {
  if (!sc) return kBad;
  sc->prim = prim;
  return 0;
}

KI_API void *KiShadeContextGetVert(KtShadeContext *sc) { return sc ? sc->vert : nullptr; }

// Keeps the pointer without copying the vertex, so the vertex must outlive its use here. A null
// vertex, or a layout without these properties, leaves the stored Pw and N unchanged.
KI_API KtStatus KiShadeContextSetVert(KtShadeContext *sc, void *vertex) {
  if (!sc) return kBad;
  sc->vert = vertex;
  const Thread t = thread();
  const Offsets o = offsets_of(t.g, sc->prim);
  if (const KtFloat *w = at(vertex, o.world)) {
    sc->Pw = sc->P = KtPoint{w[0], w[1], w[2]};
    sc->st_valid = 0;
  }
  // P has just received the world position; with a transform present it is replaced by the point
  // in shader space.
  if (t.g && t.g->transform) sc->P = shader_point(t, sc->Pw);
  if (const KtFloat *n = at(vertex, o.normal)) sc->N = vertex_normal(t, n);
  return 0;
}

KI_API KtStatus KiShadeContextGetAlpha(KtShadeContext *sc, KtFloat *out) {
  if (!sc || !out) return kBad;
  // The context's alpha wins once it has been set. Until then the value follows the calling
  // thread's globals, or is 0 without them.
  if (sc->own_alpha) {
    *out = sc->alpha;
    return 0;
  }
  const KtShaderGlobals *g = thread().g;
  *out = g ? g->alpha : 0.0f;
  return 0;
}

KI_API KtStatus KiShadeContextSetAlpha(KtShadeContext *sc, KtFloat value) {
  if (!sc) return kBad;
  sc->alpha = value;
  sc->own_alpha = 1;
  return 0;
}

KI_API KtStatus KiShadeContextSetTexValid(KtShadeContext *sc, KtBoolean valid) {
  if (!sc) return kBad;
  // A nonzero value keeps the stored s, t and their derivatives from being recomputed; zero makes
  // the next read run st_group.
  sc->st_valid = valid;
  return 0;
}

/* ---- accessors of the calling thread's globals ------------------------------------------------------------ */

#define KI_SC_G_GET(name, type, field)                                          \
  KI_API KtStatus KiShadeContextGet##name(KtShadeContext *, type *out) {         \
    const KtShaderGlobals *g = thread().g;                                      \
    if (!g || !out) return kBad;                                                \
    *out = g->field;                                                            \
    return 0;                                                                   \
  }
// The shade context argument is ignored in this family, so it may be null. A setter changes the
// thread's live globals and thereby the current sample, not a stored copy.
#define KI_SC_G_SET(name, type, field)                                          \
  KI_API KtStatus KiShadeContextSet##name(KtShadeContext *, const type *value) { \
    KtShaderGlobals *g = thread().g;                                            \
    if (!g || !value) return kBad;                                              \
    g->field = *value;                                                          \
    return 0;                                                                   \
  }
// The getter returns the value directly, so a 0 can mean either a stored zero or a thread without
// globals. The setter does report missing globals, with kBad.
#define KI_SC_G_WORD(name, type, field)                                         \
  KI_API type KiShadeContextGet##name(KtShadeContext *) {                       \
    const KtShaderGlobals *g = thread().g;                                      \
    return g ? g->field : static_cast<type>(0);                                             \
  }                                                                             \
  KI_API KtStatus KiShadeContextSet##name(KtShadeContext *, type value) {       \
    KtShaderGlobals *g = thread().g;                                            \
    if (!g) return kBad;                                                        \
    g->field = value;                                                           \
    return 0;                                                                   \
  }
#define KI_SC_G_FLOAT(name, field)                                              \
  KI_SC_G_GET(name, KtFloat, field)                                             \
  KI_API KtStatus KiShadeContextSet##name(KtShadeContext *, KtFloat value) {     \
    KtShaderGlobals *g = thread().g;                                            \
    if (!g) return kBad;                                                        \
    g->field = value;                                                           \
    return 0;                                                                   \
  }

// Some of these values feed the groups above. E shifts the directions base_group computes and
// Reverse flips the vertex normals, but groups already marked valid keep their old results.
KI_SC_G_GET(To, KtColour, To)
KI_SC_G_SET(To, KtColour, To)
KI_SC_G_GET(Cb, KtColour, Cb)
KI_SC_G_SET(Cb, KtColour, Cb)
KI_SC_G_GET(E, KtPoint, E)
KI_SC_G_SET(E, KtPoint, E)
KI_SC_G_WORD(Xi, KtFloat, xi)
KI_SC_G_WORD(Yi, KtFloat, yi)
KI_SC_G_WORD(Xp, KtInt32, xp)
KI_SC_G_WORD(Yp, KtInt32, yp)
KI_SC_G_WORD(Xf, KtInt32, xf)
KI_SC_G_WORD(Yf, KtInt32, yf)
KI_SC_G_WORD(FWidth, KtInt32, Fwidth)
KI_SC_G_WORD(FHeight, KtInt32, Fheight)
KI_SC_G_WORD(Bi, void *, Bi)
KI_SC_G_WORD(Bo, void *, Bo)
KI_SC_G_WORD(Reverse, KtBoolean, reverse)
KI_SC_G_FLOAT(PhongPower, phong_power)
KI_SC_G_FLOAT(SpecularPower, specular_power)
KI_SC_G_FLOAT(KGauss, kgauss)
KI_SC_G_FLOAT(KMean, kmean)
KI_SC_G_FLOAT(KAbs, kabs)
KI_SC_G_FLOAT(KMin, kmin)
KI_SC_G_FLOAT(KMax, kmax)

// Ci and Ti are pointer slots: the getters read what they point at; the Ci setter
// writes the record's own colour and points the slot at it; the Ti setter writes
// through the slot unless it points at the module's shared black.
KI_API KtStatus KiShadeContextGetCi(KtShadeContext *, KtColour *out) {
  // An empty slot reads as black and still succeeds; kBad is returned only for missing globals or
  // a null out.
  const KtShaderGlobals *g = thread().g;
  if (!g || !out) return kBad;
  *out = g->Ci ? *g->Ci : KtColour{0, 0, 0};
  return 0;
}

KI_API KtStatus KiShadeContextSetCi(KtShadeContext *, const KtColour *value) {
  KtShaderGlobals *g = thread().g;
  if (!g || !value) return kBad;
  // Writing to the record's storage leaves the colour that the slot pointed at before unchanged,
  // which matters if others share it.
  g->Ci_storage = *value;
  g->Ci = &g->Ci_storage;
  return 0;
}

KI_API KtStatus KiShadeContextGetTi(KtShadeContext *, KtColour *out) {
  const KtShaderGlobals *g = thread().g;
  if (!g || !out) return kBad;
  *out = g->Ti ? *g->Ti : KtColour{0, 0, 0};
  return 0;
}

KI_API KtStatus KiShadeContextSetTi(KtShadeContext *, const KtColour *value) {
  const Thread t = thread();
  if (!t.g || !value) return kBad;
  // The shared black must stay black for everyone who points at it, so a write to it is dropped,
  // as is one to an empty slot, and the call still returns 0. Without a context there is no black
  // to compare with, and any non-null slot is written.
  if (t.g->Ti && (!t.c || t.g->Ti != &t.c->black)) *t.g->Ti = *value;
  return 0;
}

#undef KI_SC_GET
#undef KI_SC_SET_VALUE
#undef KI_SC_SET_POINTER
#undef KI_SC_G_GET
#undef KI_SC_G_SET
#undef KI_SC_G_WORD
#undef KI_SC_G_FLOAT
