// Surface curves (trimming curves in a surface's parameter space) and the public
// operations that build a surface primitive's trimming topology and attach data to it.

#include <cstring>

#include "kimemman.h"
#include "sf_archive.h"
#include "sf_expand.h"

using namespace sf;

namespace {

// Records the status for the module and hands it back, so a public operation can record and return
// it in a single expression.
KtStatus set_status(KtStatus s) {
  ks_surf_set_status(s);
  return s;
}

// Gives null both for a curve without a class and for a class that left the slot empty, so callers
// test one pointer. F must be the type the slot was filled with, since the cast checks nothing.
template <typename F> F call_back(const KtSurfCurve *c, KtNat32 number) {
  return c->klass ? reinterpret_cast<F>(c->klass->call_backs[number]) : nullptr;
}

// The cast holds only while base stays the first member of KtSurfCurve, because the table
// functions get the address of base and turn it back into the whole record.
KtSurfCurve *sc(KtCurve *c) { return reinterpret_cast<KtSurfCurve *>(c); }

KtStatus curve_destroy(KtCurve *c) { return KsSurfCurveDestroy(sc(c)); }
const char *curve_name(KtCurve *c) {
  const KtSurfCurve *s = sc(c);
  return s->klass && s->klass->name[0] ? s->klass->name : "surface-curve";
}
KtNat32 curve_type(KtCurve *) { return 0xE0002u; }
KtBoolean curve_periodic(KtCurve *) { return 0; }
KtDouble curve_period(KtCurve *) { return 0.0; }
KtBoolean curve_range(KtCurve *c, KtDouble *a, KtDouble *b) {
  if (a) *a = sc(c)->t0;
  if (b) *b = sc(c)->t1;
  return 1;
}
KtBoolean curve_closed(KtCurve *c) { return sc(c)->flags & 1u; }
KtInt32 curve_order(KtCurve *c) { return sc(c)->flags & 2u ? 2 : 0; }
// The caller gets the curve's own array, not a copy. It is null when the count is 0 and is freed
// by KsSurfCurveDestroy.
KtNat32 curve_discs(KtCurve *c, KtDouble **d) {
  if (d) *d = sc(c)->discs;
  return sc(c)->count;
}
KtSurfaceObject *curve_surface(KtCurve *c) { return sc(c)->surface; }
KtStatus curve_uv(KtCurve *c, KtDouble t, KtDouble *uv) {
  auto f = call_back<KtSfCurveUvPointFunc>(sc(c), KI_SURF_CURVE_UV_POINT);
  return f ? f(sc(c)->data, t, uv) : kNoCallBack;
}
KtStatus curve_uv_deriv(KtCurve *c, KtDouble t, KtDouble *uv, KtDouble *duv) {
  auto f = call_back<KtSfCurveUvDerivFunc>(sc(c), KI_SURF_CURVE_UV_DERIV);
  return f ? f(sc(c)->data, t, uv, duv) : kNoCallBack;
}
// Composes two maps: the class takes t to (u, v), then the surface takes (u, v) to a point. A
// curve made by KiFaceEdgeCreate starts without a surface and answers kBad here until
// KsSurfCurveUpdate gives it one.
KtStatus curve_point(KtCurve *c, KtDouble t, KtDouble *p) {
  KtSurfaceObject *s = sc(c)->surface;
  KtDouble uv[2];
  if (!s || !s->table->point) return kBad;
  const KtStatus r = curve_uv(c, t, uv);
  return KI_FAILED(r) ? r : s->table->point(s, uv, p);
}
// The derivative follows from the chain rule: with duv = (2, 3) the result is 2 * su + 3 * sv. The
// point p may be null, as curve_deriv passes it, but d must not be.
KtStatus curve_evaluate(KtCurve *c, KtDouble t, KtDouble *p, KtDouble *d) {
  KtSurfaceObject *s = sc(c)->surface;
  KtDouble uv[2], duv[2], pt[3], su[3], sv[3];
  if (!s || !s->table->derivs1) return kBad;
  KtStatus r = curve_uv_deriv(c, t, uv, duv);
  if (KI_FAILED(r)) return r;
  r = s->table->derivs1(s, uv, pt, su, sv);
  if (KI_FAILED(r)) return r;
  for (int k = 0; k < 3; ++k) {
    if (p) p[k] = pt[k];
    d[k] = duv[0] * su[k] + duv[1] * sv[k];
  }
  return 0;
}
KtStatus curve_deriv(KtCurve *c, KtDouble t, KtDouble *d) { return curve_evaluate(c, t, nullptr, d); }
KtStatus curve_prop(KtCurve *c, KtDouble t, void *a, void *b) {
  KtSurfaceObject *s = sc(c)->surface;
  KtDouble uv[2];
  // An evaluated surface calls its class unchecked: its capability bit says whether
  // the class has a prop.
  if (!s || !s->table->prop || !(s->flags & KI_SURF_OBJECT_HAS_PROP)) return KI_STATUS_FAIL;
  const KtStatus r = curve_uv(c, t, uv);
  // The surface's prop takes the point, the caller's array and the caller's count.
  return KI_FAILED(r) ? r : s->table->prop(s, uv, a, b ? *static_cast<KtInt32 *>(b) : 0);
}
KtStatus curve_debug(KtCurve *c) { return KsSurfCurveDebug(sc(c)); }

// Curves do not point at this table. KsInitialiseSurfCurve copies it into allocated memory, and
// KsSurfCurveCreate hands that copy to each curve.
const KtCurveClass kTable = {
    .destroy = curve_destroy,
    .name = curve_name,
    .type = curve_type,
    .periodic = curve_periodic,
    .period = curve_period,
    .param_range = curve_range,
    .closed = curve_closed,
    .order = curve_order,
    .discs = curve_discs,
    .unused9 = nullptr,
    .unused10 = nullptr,
    .get_surface = curve_surface,
    .t_to_uv_point = curve_uv,
    .t_to_uv_deriv = curve_uv_deriv,
    .t_to_point = curve_point,
    .t_to_deriv = curve_deriv,
    .t_to_prop = curve_prop,
    .evaluate = curve_evaluate,
    .unused18 = nullptr,
    .arc_length = nullptr,
    .arc_length_parameter = nullptr,
    .debug = curve_debug,
};

}  // namespace

/* ---- surface curves ------------------------------------------------------------------------------------ */

namespace {
constexpr KtNat32 kCurveClassList = 0xE0003u, kCurveList = 0xE0004u;
}

// The curve table is the module's copy, which the curves' initialisation completes.
KtStatus KsInitialiseSurfCurve(void) {
  SfVars *v = ks_sf_vars();
  // A table already in place means the module is up. Starting again would overwrite the list
  // handles and lose what they hold, so it is refused until KsTerminateSurfCurve has cleared the
  // table.
  if (!v || v->curve_table) return kBad;
  v->curve_table = static_cast<KtCurveClass *>(KiAllocate(sizeof(KtCurveClass)));
  if (v->curve_table) std::memcpy(static_cast<void *>(v->curve_table), &kTable, sizeof kTable);
  v->curve_classes = KiFreeListCreate(kCurveClassList, sizeof(_KtSurfaceCurveClass));
  v->curves = KiFreeListCreate(kCurveList, sizeof(KtSurfCurve));
  v->curve_class_head = nullptr;
  return v->curve_table && v->curve_classes && v->curves ? 0 : kNoMemory;
}

KtStatus KsPurgeSurfCurve(void) {
  SfVars *v = ks_sf_vars();
  if (!v || !v->curve_table) return kBad;
  // The statuses are joined with a bitwise or, so both lists are purged even when one of them
  // fails.
  return (v->curve_classes ? KiFreeListPurge(v->curve_classes) : 0) | (v->curves ? KiFreeListPurge(v->curves) : 0);
}

// Classes and curves still made go with their lists.
KtStatus KsTerminateSurfCurve(void) {
  SfVars *v = ks_sf_vars();
  if (!v || !v->curve_table) return kBad;
  KtStatus s = 0;
  for (KtFreeList *list : {&v->curve_classes, &v->curves}) {
    if (*list) s |= KiFreeListDestroy(*list);
    *list = nullptr;
  }
  // The classes lived in the list just destroyed, so the head would otherwise point at freed
  // memory.
  v->curve_class_head = nullptr;
  KiDeallocate(v->curve_table);
  v->curve_table = nullptr;
  return s;
}

KtSurfCurve *ks_sf_take_curve(void) {
  SfVars *v = ks_sf_vars();
  auto *c = v && v->curves ? static_cast<KtSurfCurve *>(KiFreeListAllocate(v->curves)) : nullptr;
  // Lists hand out used records, so the record is cleared. A new curve thus has no class, no data,
  // a null discs and a count of 0, which is what the other functions test for.
  if (c) std::memset(static_cast<void *>(c), 0, sizeof *c);
  return c;
}

void ks_sf_give_curve(KtSurfCurve *c) {
  if (SfVars *v = ks_sf_vars(); v && v->curves && c) KiFreeListDeallocate(v->curves, c);
}


// The discontinuities are copied, while data and surface are kept as pointers. On success the
// curve takes over data, which its class's destroy call-back later receives; on failure data stays
// with the caller.
KtSurfCurve *KsSurfCurveCreate(KtSurfaceCurveClass *k, void *data, KtSurfaceObject *surface, KtDouble t0, KtDouble t1,
                               KtBoolean closed, KtBoolean linear, KtNat32 count, const KtDouble *discs) {
  // The count is stored in 16 bits: 65536 would be kept as 0, and the array would then never be
  // freed.
  if (count > 0xFFFFu || (count && !discs)) return nullptr;
  auto *c = ks_sf_take_curve();
  if (!c) return nullptr;
  if (count) {
    c->discs = static_cast<KtDouble *>(KiAllocate(count * sizeof(KtDouble)));
    if (!c->discs) {
      ks_sf_give_curve(c);
      return nullptr;
    }
    std::memcpy(c->discs, discs, count * sizeof(KtDouble));
  }
  // The module variables need no test here, as ks_sf_take_curve gives a curve only when they
  // exist.
  KiCurveInitialise(&c->base, ks_sf_vars()->curve_table);
  c->klass = k;
  c->data = data;
  c->surface = surface;
  c->t0 = t0;
  c->t1 = t1;
  c->count = static_cast<KtNat16>(count);
  // Bit 1 marks a closed curve and bit 2 a linear one, so a closed linear curve has flags 3.
  // curve_closed and curve_order read them back.
  c->flags = static_cast<KtNat8>((closed ? 1u : 0u) | (linear ? 2u : 0u));
  // Relaxed order is enough because the count guards no other data; it only has to be exact when
  // several threads make curves of one class.
  if (k) __atomic_fetch_add(&k->users, 1u, __ATOMIC_RELAXED);
  return c;
}

// The order matters: the class is read for its call-back and its user count before the record goes
// back to the list. The count falls after the call-back, so the class still counts as used while
// its code runs. A null curve is a success.
KtStatus KsSurfCurveDestroy(KtSurfCurve *c) {
  if (!c) return 0;
  if (c->count) KiDeallocate(c->discs);
  if (auto f = call_back<KtSfCurveDestroyFunc>(c, KI_SURF_CURVE_DESTROY); f && c->data) f(c->data);
  if (c->klass) __atomic_fetch_sub(&c->klass->users, 1u, __ATOMIC_RELAXED);
  ks_sf_give_curve(c);
  return 0;
}

void KsSurfCurveUpdate(KtSurfCurve *c, KtSurfaceObject *surface) {
  // The curve does not own its surface: the old one is simply forgotten, and KsSurfCurveDestroy
  // leaves the surface alone.
  if (c) c->surface = surface;
}

KtStatus ks_sf_curve_uv(KtSurfCurve *c, KtDouble t, KtDouble *uv) { return c ? curve_uv(&c->base, t, uv) : kBad; }

/* ---- public topology operations ------------------------------------------------------------------------------ */

namespace {

bool is_surface(const KtPrim *p) { return p && (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_SURFACE; }

// Success does not mean there is a face: an untrimmed surface answers 0 with face null, so callers
// test both. Statuses that are not failures are reduced to 0.
KtStatus face_of(KtPrim *p, KtPrimFace *&face) {
  _data v = ki::data_none();
  const KtStatus s = KiPrimitiveGetProperty(p, KI_SURF_PROPERTY_FACE_LOOP, &v);
  // The property answers the address of its slot.
  face = KI_FAILED(s) || !v.value.ptr ? nullptr : *static_cast<KtPrimFace **>(v.value.ptr);
  if (face && !face->owner) face->owner = p;  // the first holder to reach an unowned face owns it
  return KI_FAILED(s) ? s : 0;
}

KtPrimFace *prim_face_of(KtSfEntity *e) {
  return ks_sf_type(e) == KI_SF_PRIM_FACE ? reinterpret_cast<KtPrimFace *>(e) : nullptr;
}

bool is_prim_loop(const KtSfFaceLoop *l) { return ks_sf_type(&l->h) == KI_SF_PRIM_FACE_LOOP; }

}  // namespace

KI_API KtSfFaceEdge *KiFaceEdgeCreate(KtSurfaceCurveClass *k, void *data, KtDouble start, KtDouble finish,
                                      KtBoolean closed, KtBoolean linear, KtNat32 count, const KtDouble *discs) {
  if (!k || !ks_sf_topology_up()) {
    set_status(kBad);
    return nullptr;
  }
  // Passing the same pointer as class and data means it is already a finished surface curve. It is
  // used as it stands, and the range, flags and discontinuities given here are ignored.
  KtSurfCurve *c = static_cast<void *>(k) == data
                       ? static_cast<KtSurfCurve *>(data)
                       : KsSurfCurveCreate(k, data, nullptr, start, finish, closed, linear, count, discs);
  if (!c) {
    // The data goes back to its class as it would with the face edge that failed below.
    if (auto destroy = reinterpret_cast<KtSfCurveDestroyFunc>(k->call_backs[KI_SURF_CURVE_DESTROY]); destroy && data)
      destroy(data);
    set_status(kBad);
    return nullptr;
  }
  KtSfFaceEdge *f = KsPrimFaceEdgeCreate(c);
  // A curve made above is destroyed, which also passes the data to the class. A curve the caller
  // brought remains the caller's.
  if (!f && c != data) KsSurfCurveDestroy(c);
  set_status(f ? 0 : kNoMemory);
  return f;
}

KI_API KtStatus KiFaceLoopAddFaceEdge(KtSfFaceLoop **loop, KtSfFaceEdge *f) {
  if (!loop) return set_status(kBad);
  KtSfFaceLoop *l = *loop;
  if (l && !is_prim_loop(l)) return set_status(kBad);
  // A null face edge asks for the existing loop to be cleaned; without a loop there is nothing to
  // clean, and the call is refused.
  if (!f) {
    if (!l) return set_status(kBad);
    KsPrimFaceLoopClean(l);
    return set_status(0);
  }
  // An edge already linked into a loop is refused, because appending it again would overwrite the
  // links of the chain it is in. This is tested before a loop is made, so a bad edge leaves the
  // caller's pointer unchanged.
  if (!ks_sf_is_prim_edge(f) || f->next || f->loop) return set_status(kBad);
  if (!l) {
    l = KsPrimFaceLoopCreate();
    if (!l) return set_status(kNoMemory);
    *loop = l;
  }
  KsFaceLoopAppendFaceEdge(l, f);
  return set_status(0);
}

KI_API KtStatus KiFaceLoopDestroy(KtSfFaceLoop *l) {
  if (!l || !is_prim_loop(l)) return set_status(kBad);
  if (KtPrimFace *face = prim_face_of(l->face)) {
    // The cached facets depend on the trimming and go before the loop does. Their status is
    // returned, but a failure does not keep the loop on the face.
    const KtStatus s = KsDestroyFacets(face, nullptr);
    KsPrimFaceRemovePrimFaceLoop(face, l);
    return set_status(s);
  }
  KsPrimFaceLoopClean(l);
  KsEntityDelete(&l->h);
  return set_status(0);
}

KI_API KtStatus KiPrimitiveAddFaceLoop(KtPrim *p, KtSfFaceLoop *l) {
  if (!is_surface(p) || !ks_sf_topology_up() || (l && !is_prim_loop(l))) return set_status(kBad);
  KtPrimFace *face = nullptr;
  KtStatus s = face_of(p, face);
  if (KI_FAILED(s)) return set_status(s);
  // A null loop removes the trimming: the facets go, the primitive's hold on the face is released
  // and the property is emptied. Each step runs whatever the one before it answered.
  if (!l) {
    if (face) {
      s |= KsDestroyFacets(face, p);
      s |= ks_sf_prim_face_release(face, p);
      KtPrimFace *none = nullptr;
      const _data cleared = ki::data_ptr(&none);
      s |= KiPrimitiveSetProperty(p, KI_SURF_PROPERTY_FACE_LOOP, &cleared);
    }
    return set_status(s);
  }
  // A loop belongs to at most one face, as it has a single face pointer.
  if (l->face) return set_status(kBad);
  if (face) {
    s |= KsDestroyFacets(face, p);
    KsFaceAttachFaceLoop(&face->f, l);
    return set_status(s);
  }
  face = ks_sf_prim_face_create();
  if (!face) return set_status(kNoMemory);
  const _data value = ki::data_ptr(&face);
  // The property is set before the loop is attached, so on failure the new face can be destroyed
  // while the caller's loop is still untouched.
  const KtStatus r = KiPrimitiveSetProperty(p, KI_SURF_PROPERTY_FACE_LOOP, &value);
  if (KI_FAILED(r)) {
    KsPrimFaceDestroy(face);
    return set_status(r);
  }
  face->owner = p;
  KsFaceAttachFaceLoop(&face->f, l);
  return set_status(s | r);
}

KI_API KtStatus KiFaceEdgeLink(KtSfFaceEdge *a, KtSfFaceEdge *b, KtBoolean reversed) {
  if (!a) return set_status(kBad);
  if (b) {
    const KtStatus r = KsFaceEdgeLink(a, b, reversed);
    return set_status(r ? r | 0x40000002u : 0);  // the bare 4 of a missing Edge reads 0x40000006
  }
  // Without a second face edge the call unlinks: the Edge of a loses its companions and is then
  // destroyed. A face edge that has no Edge is refused.
  KtSfEdge *e = ks_sf_edge_of(a);
  if (!e) return set_status(kBad);
  KsEdgeRemoveCompanions(e);
  KsEdgeDestroy(e);
  return set_status(0);
}

KI_API KtStatus KiFaceEdgeLinkEnds(KtSfFaceEdge *a, KtBoolean a_start, KtSfFaceEdge *b, KtBoolean b_start) {
  if (!a || !b) return set_status(kBad);
  KtSfEdge *ea = ks_sf_edge_of(a), *eb = ks_sf_edge_of(b);
  if (!ea || !eb) return set_status(0);
  // A face edge may run against its Edge. With sense 1 its start is the Edge's start; with sense 0
  // its start is the Edge's finish. Both names are references, so the assignment below changes the
  // Edge itself.
  KtSfVertex *&va = ks_sf_sense(a) == (a_start ? 1u : 0u) ? ea->start : ea->finish;
  KtSfVertex *&vb = ks_sf_sense(b) == (b_start ? 1u : 0u) ? eb->start : eb->finish;
  if (va != vb) {
    // The new vertex is counted before the old one is released. Only the chosen end of a's Edge
    // moves; other Edges on the old vertex keep it.
    if (vb) ++vb->refs;
    ks_sf_vertex_release(va);
    va = vb;
  }
  return set_status(0);
}

KI_API KtSfFaceLoop *KiFaceLoopConcatenate(KtSfFaceLoop *l1, KtSfFaceLoop *l2) {
  if (!l1 || !l2 || l1 == l2) {
    // Joining a loop to itself is an error and gives null. With one loop missing the other is
    // returned, and two null loops give null with status 0.
    set_status(l1 == l2 && l1 ? kBad : 0);
    return l1 == l2 && l1 ? nullptr : l2 ? l2 : l1;
  }
  KtPrimFace *f1 = prim_face_of(l1->face), *f2 = prim_face_of(l2->face);
  if (f1 && f2 && f1 != f2) {
    set_status(kBad);
    return nullptr;
  }
  // The join answers 0 whatever the destruction of the cached facets answered.
  if (f2) {
    KsDestroyFacets(f2, nullptr);
  } else if (f1) {
    KsDestroyFacets(f1, nullptr);
    // The result is always l2, so when only l1 is on a face, l2 must be attached to that face to
    // keep the trimming there.
    KsFaceAttachFaceLoop(&f1->f, l2);
  }
  if (l1->first) {
    ks_sf_converted_loops_move(l1, l2);
    // The chain is a ring, so the walk ends at last rather than at null. Each edge must name its
    // new loop before l1 goes.
    for (KtSfFaceEdge *e = l1->first;;) {
      e->loop = &l2->h;
      if (e == l1->last) break;
      e = e->next;
    }
    // Splices two rings: l1 = A, B and l2 = C, D become A, B, C, D, with B leading to C and D back
    // to A. An empty l2 takes over l1's ring, which is already closed.
    if (l2->first) {
      l1->last->next = l2->first;
      l2->last->next = l1->first;
    } else {
      l2->last = l1->last;
    }
    l2->first = l1->first;
    // l1 is emptied before it is removed or deleted below, so the edges now in l2 do not go with
    // it.
    l1->first = l1->last = nullptr;
  }
  if (f1)
    KsPrimFaceRemovePrimFaceLoop(f1, l1);
  else if (f2)
    KsEntityDelete(&l1->h);
  set_status(0);
  return l2;
}

KI_API KtStatus KiPrimitiveSetTopologyData(KtPrim *p, KtNat32 flags, void *value) {
  if (!is_surface(p) || !(flags & KI_SURF_TOPO_ALL)) return set_status(kBad);
  KtPrimFace *face = nullptr;
  const KtStatus s = face_of(p, face);
  if (KI_FAILED(s)) return set_status(s);
  // A surface without a face has nowhere to keep the value; the call still answers 0.
  if (face) KsFaceSetProp(&face->f, flags, value);
  return set_status(0);
}

KI_API KtStatus KiFaceLoopSetTopologyData(KtSfFaceLoop *l, KtNat32 flags, void *value) {
  if (!l || !(flags & KI_SURF_TOPO_ALL)) return set_status(kBad);
  KsFaceLoopSetProp(l, flags, value);
  return set_status(0);
}

KI_API KtStatus KiFaceEdgeSetTopologyData(KtSfFaceEdge *f, KtNat32 flags, void *value) {
  if (!f || !(flags & KI_SURF_TOPO_ALL)) return set_status(kBad);
  KsFaceEdgeSetProp(f, flags, value);
  return set_status(0);
}

namespace {

// The tolerance applies to u and v separately and is measured in parameter space, not as a
// distance on the surface.
bool match(const KtDouble *x, const KtDouble *y) { return near(x[0], y[0], 1e-4) && near(x[1], y[1], 1e-4); }

// The pieces of a split face edge keep their own starts and take the last finish from
// the parent, so turning the parent would leave its last piece running backwards.
void turn(KtSfFaceEdge *f) {
  // Only the end parameters change places, the curve itself is untouched: an edge from 0 to 1 then
  // runs from 1 to 0.
  if (!ks_sf_first_piece(f)) std::swap(f->start, ks_sf_prim_finish(f));
}

void order_loop(KtSfFaceLoop *l) {
  KtNat32 n = 0;
  for (KtSfFaceEdge *e = l->first; e && n < 4; e = e->next) {
    ++n;
    if (e == l->last) break;
  }
  // Loops of one or two edges are left alone. In a two-edge loop that already runs head to tail, a
  // starts where b ends, so the last test below would turn both edges for nothing.
  if (n < 3) return;
  for (KtSfFaceEdge *a = l->first; a != l->last; a = a->next) {
    KtSfFaceEdge *b = a->next;
    KtDouble a0[2], a1[2], b0[2], b1[2];
    // When an end cannot be evaluated, the pair is left as it is and the walk goes on with the
    // next one.
    if (KI_FAILED(ks_sf_curve_uv(a->curve, a->start, a0)) ||
        KI_FAILED(ks_sf_curve_uv(a->curve, ks_sf_prim_finish(a), a1)) ||
        KI_FAILED(ks_sf_curve_uv(b->curve, b->start, b0)) ||
        KI_FAILED(ks_sf_curve_uv(b->curve, ks_sf_prim_finish(b), b1)))
      continue;
    // If a runs from (1, 0) to (0, 0) and b from (1, 0) to (1, 1), the starts meet, and turning a
    // makes it end at (1, 0), where b begins. A pair already in order matches none of the tests.
    // The next pair reads b with its new direction.
    if (match(a0, b0)) {
      turn(a);
    } else if (match(a1, b1)) {
      turn(b);
    } else if (match(a0, b1)) {
      turn(a);
      turn(b);
    }
  }
}

}  // namespace

// The face edges of each loop are turned so that each one ends where the next begins.
KI_API KtStatus KiPrimitiveReferenceFaceEdgeOrder(_pref *list) {
  KtStatus s = 0;
  if (!list) return set_status(0);
  // The list is a ring entered at its last node: the walk starts at the node after it and handles
  // list itself last.
  _pref *node = list;
  do {
    node = node->next;
    auto *p = static_cast<KtPrim *>(node->datum);
    // Only a primitive whose surface can be bound is ordered. The binding stops short
    // of cutting the sub-faces: cut before the turns, the loops would be split along
    // the face edges' old directions.
    if (!is_surface(p) || !KiPrimitiveGetSurface(p)) continue;
    KtPrimFace *face = nullptr;
    const KtStatus r = face_of(p, face);
    // A failed look-up is kept in the result, but the remaining primitives are still ordered.
    s |= r;
    if (!face) continue;
    for (KtSfFaceLoop *l = face->f.first; l; l = l->next) {
      if (l->first && ks_sf_is_prim_edge(l->first)) order_loop(l);
      // Stops when the loops form a ring; a chain ending in null is ended by the loop condition
      // instead.
      if (l->next == face->f.first) break;
    }
  } while (node != list);
  return set_status(s);
}
