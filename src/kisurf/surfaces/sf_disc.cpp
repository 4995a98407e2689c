// Disc-surfaces: a surface object restricted to one cell of a surface cut at its
// discontinuities. On a cell edge that is a cut, normals and derivatives are taken
// a little inside the cell so that they belong to this side of the cut. The curves
// of a cell are wrapped alike: evaluated by the face-edge curve, differentiated
// through the cell's disc-surface.

#include <cmath>
#include <cstring>

#include "kimemman.h"
#include "sf_expand.h"

namespace {

using namespace sf;

// Both numbers are ids handed to KiFreeListCreate, one for each of the two lists started at the
// end of the file.
constexpr KtNat32 kDiscList = 0xE0007u, kDiscCurveList = 0xE0008u;
// The inset as a fraction of the cell's own width, so narrow cells step less. A cell from 0 to 2
// is differentiated 0.002 inside its cut edge.
constexpr KtDouble kInset = 0.001;
constexpr KtNat32 kDiagDiscSurface = 778u, kDiagDiscCurve = 779u;

// The casts here and in dc() need the common object to sit at the very start of the record, since
// the table passes only a pointer to that part.
KtDiscSurface *disc(KtSurfaceObject *s) { return reinterpret_cast<KtDiscSurface *>(s); }
KtSurfaceObject *inner(KtSurfaceObject *s) { return disc(s)->surface; }

// Equality within a relative tolerance, where the added 1 keeps it from vanishing near zero.
// Around 0 the allowance is about 1e-10, around 100 it is about 2e-8. A NaN on either side
// compares as different.
bool same(KtDouble x, KtDouble y) { return std::fabs(x - y) < ((std::fabs(x) + 1) + std::fabs(y)) * 1e-10; }

// The parameter point to differentiate at: a cut edge is left by the inset.
bool inset(const KtDiscSurface *d, const KtDouble *uv, KtDouble *out) {
  // Only edges flagged as cuts move the point. An edge of the cell that is also an edge of the
  // whole surface is evaluated where it lies.
  const KtNat32 f = d->base.flags;
  out[0] = uv[0];
  out[1] = uv[1];
  bool moved = false;
  if (f & (KI_SURF_OBJECT_CUT_U_MIN | KI_SURF_OBJECT_CUT_U_MAX)) {
    // The lower edge is tried first and the upper only when it does not match, so a point moves at
    // most once in this direction. The step is always towards the middle of the cell: up from u0,
    // down from u1.
    if ((f & KI_SURF_OBJECT_CUT_U_MIN) && same(uv[0], d->u0)) {
      out[0] = uv[0] + d->du;
      moved = true;
    } else if ((f & KI_SURF_OBJECT_CUT_U_MAX) && same(uv[0], d->u1)) {
      out[0] = uv[0] - d->du;
      moved = true;
    }
  }
  // The v direction is handled apart from u, so at a corner where two cuts meet the point moves in
  // both.
  if (f & (KI_SURF_OBJECT_CUT_V_MIN | KI_SURF_OBJECT_CUT_V_MAX)) {
    if ((f & KI_SURF_OBJECT_CUT_V_MIN) && same(uv[1], d->v0)) {
      out[1] = uv[1] + d->dv;
      moved = true;
    } else if ((f & KI_SURF_OBJECT_CUT_V_MAX) && same(uv[1], d->v1)) {
      out[1] = uv[1] - d->dv;
      moved = true;
    }
  }
  // The answer tells the caller whether out differs from uv, and so whether the position must be
  // evaluated again at the true point.
  return moved;
}

// The point at the given uv after derivatives taken at the inset one.
KtStatus point_at(KtDiscSurface *d, const KtDouble *uv, KtDouble *p) {
  // Without p the caller wants derivatives only, and the second evaluation is saved.
  if (!p) return 0;
  KtSurfaceObject *w = d->surface;
  if (d->base.flags & KI_SURF_OBJECT_HAS_POINT) return w->table->point(w, uv, p);
  KtDouble du[3], dv[3];
  // The class offers no point function, so the position comes from the first derivatives' call,
  // whose two vectors are thrown away here. KsEvalSurfaceInstUpdate insists on one of the two
  // call-backs, so an evaluated surface has a way to answer.
  return w->table->derivs1(w, uv, p, du, dv);
}

/* ---- the disc-surface table ---------------------------------------------------------------- */

KtStatus ds_destroy(KtSurfaceObject *s) {
  // Only the cell's own record goes back to the list. The surface it restricts is shared by all
  // the cells of the grid and is left alone.
  SfExpandVars *x = ks_sf_expand();
  if (x && x->disc_surfaces) KiFreeListDeallocate(x->disc_surfaces, s);
  return 0;
}
const char *ds_name(KtSurfaceObject *) { return "disc-surface"; }
KtNat32 ds_type(KtSurfaceObject *) { return KI_SURF_OBJECT_DISC; }
// In a direction that was split, creation has cleared the periodic flag, so the period is 0 there.
// In an unsplit direction the flag is inherited and the whole surface answers.
KtDouble ds_u_period(KtSurfaceObject *s) {
  KtSurfaceObject *w = inner(s);
  return (s->flags & KI_SURF_OBJECT_U_PERIODIC) && w->table->u_period ? w->table->u_period(w) : 0.0;
}
KtDouble ds_v_period(KtSurfaceObject *s) {
  KtSurfaceObject *w = inner(s);
  return (s->flags & KI_SURF_OBJECT_V_PERIODIC) && w->table->v_period ? w->table->v_period(w) : 0.0;
}
// The cell's own bounds, not those of the whole surface. The result is false for an empty or
// reversed range, and also when a bound is NaN.
KtBoolean ds_u_range(KtSurfaceObject *s, KtDouble *a, KtDouble *b) {
  if (a) *a = disc(s)->u0;
  if (b) *b = disc(s)->u1;
  return disc(s)->u1 > disc(s)->u0;
}
KtBoolean ds_v_range(KtSurfaceObject *s, KtDouble *a, KtDouble *b) {
  if (a) *a = disc(s)->v0;
  if (b) *b = disc(s)->v1;
  return disc(s)->v1 > disc(s)->v0;
}
// The cells are cut at the discontinuities, so none is left inside one. This serves the u and the
// v slot of the table alike.
KtNat32 ds_no_disc(KtSurfaceObject *, KtDouble **d) {
  if (d) *d = nullptr;
  return 0;
}
// The position is taken at uv itself, with no inset. Two neighbouring cells therefore ask the same
// surface for the same point on their common edge and meet there.
KtStatus ds_point(KtSurfaceObject *s, const KtDouble *uv, KtDouble *p) {
  return inner(s)->table->point(inner(s), uv, p);
}
KtStatus ds_normal(KtSurfaceObject *s, const KtDouble *uv, KtDouble *n) {
  KtDouble at[2];
  inset(disc(s), uv, at);
  return inner(s)->table->normal(inner(s), at, n);
}
KtStatus ds_derivs1(KtSurfaceObject *s, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv) {
  KtDouble at[2];
  // Away from the cuts one call gives the position and the derivatives together.
  if (!inset(disc(s), uv, at)) return inner(s)->table->derivs1(inner(s), uv, p, du, dv);
  // This call also fills p, but at the inset point. The point_at call must come after it to
  // overwrite p with the position at the true uv, or the cell's edge would be drawn back from the
  // cut. The two statuses are or-ed, so a failure of either call shows.
  const KtStatus st = inner(s)->table->derivs1(inner(s), at, p, du, dv);
  return st | point_at(disc(s), uv, p);
}
KtStatus ds_derivs2(KtSurfaceObject *s, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv, KtDouble *duu,
                    KtDouble *duv, KtDouble *dvv) {
  KtDouble at[2];
  if (!inset(disc(s), uv, at)) return inner(s)->table->derivs2(inner(s), uv, p, du, dv, duu, duv, dvv);
  // The second derivatives follow the same order as ds_derivs1: everything at the inset point
  // first, then p again at uv.
  const KtStatus st = inner(s)->table->derivs2(inner(s), at, p, du, dv, duu, duv, dvv);
  return st | point_at(disc(s), uv, p);
}
KtStatus ds_bound(KtSurfaceObject *s, const KtDouble *box, KtFloat *bounds) {
  return inner(s)->table->bound(inner(s), box, bounds);
}
KtStatus ds_prop(KtSurfaceObject *s, void *a, void *b, KtInt32 c) {
  KtSurfaceObject *w = inner(s);
  // The evaluated surface calls its class unchecked: its capability bit says.
  const bool has = w->table->prop && (w->flags & KI_SURF_OBJECT_HAS_PROP);
  return has ? w->table->prop(w, a, b, c) : KI_STATUS_FAIL;
}
KtStatus ds_copy(KtSurfaceObject *) { return 0; }
KtStatus ds_debug(KtSurfaceObject *s) {
  const KtDiscSurface *d = disc(s);
  ki::diagnostic(KI_STATUS_DEBUG, kDiagDiscSurface, kModule, static_cast<const void *>(d->surface), d->u0, d->u1,
                 d->v0, d->v1, d->du, d->dv);
  return 0;
}

// Entries are matched to the class by position alone, so a new function must go into the slot the
// class declares for it. KsInitialiseDiscontSurfaces copies this table and the surfaces point at
// the copy.
const KtSurfaceObjectClass kDiscTable = {
    ds_destroy, ds_name,    ds_type,    ds_u_period, ds_u_range, ds_no_disc, ds_v_period,
    ds_v_range, ds_no_disc, nullptr,    nullptr,     ds_point,   ds_normal,  ds_derivs1,
    ds_derivs2, ds_bound,   ds_prop,    ds_copy,     ds_debug,
};

/* ---- the discont-surf-curve table ------------------------------------------------------------ */

KtDiscSurfCurve *dc(KtCurve *c) { return reinterpret_cast<KtDiscSurfCurve *>(c); }
KtCurve *wrapped(KtCurve *c) { return dc(c)->curve; }

// Frees the wrapper only. The wrapped curve and the cell's surface are not touched.
KtStatus dc_destroy(KtCurve *c) {
  KsDiscSurfCurveDestroy(dc(c));
  return 0;
}
const char *dc_name(KtCurve *) { return "discont-surf-curve"; }
KtNat32 dc_type(KtCurve *) { return KI_SURF_OBJECT_DISC; }
KtBoolean dc_no(KtCurve *) { return 0; }
KtDouble dc_period(KtCurve *) { return 0.0; }
// The optional entries of the wrapped curve's table are tested before use. A missing one gives 0
// here and for the order and the discontinuities, and kBad for the evaluations below.
KtBoolean dc_range(KtCurve *c, KtDouble *a, KtDouble *b) {
  KtCurve *w = wrapped(c);
  return w->table->param_range ? w->table->param_range(w, a, b) : 0;
}
KtInt32 dc_order(KtCurve *c) {
  KtCurve *w = wrapped(c);
  return w->table->order ? w->table->order(w) : 0;
}
KtNat32 dc_discs(KtCurve *c, KtDouble **d) {
  KtCurve *w = wrapped(c);
  if (w->table->discs) return w->table->discs(w, d);
  if (d) *d = nullptr;
  return 0;
}
KtSurfaceObject *dc_surface(KtCurve *c) { return &dc(c)->surface->base; }
KtStatus dc_uv(KtCurve *c, KtDouble t, KtDouble *uv) {
  KtCurve *w = wrapped(c);
  return w->table->t_to_uv_point ? w->table->t_to_uv_point(w, t, uv) : kBad;
}
KtStatus dc_uv_deriv(KtCurve *c, KtDouble t, KtDouble *uv, KtDouble *duv) {
  KtCurve *w = wrapped(c);
  return w->table->t_to_uv_deriv ? w->table->t_to_uv_deriv(w, t, uv, duv) : kBad;
}
KtStatus dc_point(KtCurve *c, KtDouble t, KtDouble *p) {
  KtCurve *w = wrapped(c);
  return w->table->t_to_point ? w->table->t_to_point(w, t, p) : kBad;
}
KtStatus dc_evaluate(KtCurve *c, KtDouble t, KtDouble *p, KtDouble *d) {
  KtDouble uv[2], duv[2], at[3], su[3], sv[3];
  // The wrapped curve gives only the uv point and its rate of change. The derivative in space is
  // built here from the cell's surface, so at a cut it belongs to this side.
  KtStatus s = dc_uv_deriv(c, t, uv, duv);
  if (KI_FAILED(s)) return s;
  KtSurfaceObject *surface = &dc(c)->surface->base;
  // ds_derivs1 is called directly and not through a table, so the surface must be a disc-surface.
  // The position it returns is the one at uv, even where the derivatives were taken at the inset.
  s |= ds_derivs1(surface, uv, at, su, sv);
  // The chain rule: with duv = (2, 0) and su = (1, 0, 0) the result is (2, 0, 0), whatever sv is.
  // Both d and p are optional.
  if (d)
    for (int k = 0; k < 3; ++k) d[k] = duv[0] * su[k] + duv[1] * sv[k];
  if (p) std::memcpy(p, at, sizeof at);
  return s;
}
// Goes through dc_evaluate and not the wrapped curve's own derivative, which would miss the inset
// at a cut.
KtStatus dc_deriv(KtCurve *c, KtDouble t, KtDouble *d) { return dc_evaluate(c, t, nullptr, d); }
KtStatus dc_prop(KtCurve *c, KtDouble t, void *a, void *b) {
  KtCurve *w = wrapped(c);
  return w->table->t_to_prop ? w->table->t_to_prop(w, t, a, b) : kBad;
}
KtStatus dc_debug(KtCurve *c) {
  ki::diagnostic(KI_STATUS_DEBUG, kDiagDiscCurve, kModule, static_cast<const void *>(dc(c)->surface),
                 static_cast<const void *>(dc(c)->curve), 0.0, 0.0);
  return 0;
}

const KtCurveClass kDiscCurveTable = {
    dc_destroy, dc_name,  dc_type,     dc_no,    dc_period, dc_range,    dc_no,   dc_order, dc_discs, nullptr, nullptr,
    dc_surface, dc_uv,    dc_uv_deriv, dc_point, dc_deriv,  dc_prop,     dc_evaluate, nullptr, nullptr, nullptr,
    dc_debug,
};

// Returns null when memory is short. The address of the copy matters as well as its content,
// because ks_sf_is_disc_curve recognises a curve by it.
template <typename T> T *copy_table(const T &table) {
  auto *t = static_cast<T *>(KiAllocate(sizeof(T)));
  if (t) std::memcpy(static_cast<void *>(t), &table, sizeof(T));
  return t;
}

}  // namespace

// The array r holds the whole surface's range as u low, u high, v low, v high, and the other
// bounds are the cell's. Null comes back when the list was not started, an argument is missing or
// memory is short.
KtDiscSurface *KsDiscSurfaceCreate(KtSurfaceObject *surface, const KtDouble *r, KtDouble u_lo, KtDouble u_hi,
                                   KtDouble v_lo, KtDouble v_hi, KtBoolean split_u, KtBoolean split_v) {
  SfExpandVars *x = ks_sf_expand();
  if (!x || !x->disc_surfaces || !surface || !r) return nullptr;
  auto *d = static_cast<KtDiscSurface *>(KiFreeListAllocate(x->disc_surfaces));
  if (!d) return nullptr;
  d->surface = surface;
  d->u0 = u_lo;
  d->u1 = u_hi;
  d->v0 = v_lo;
  d->v1 = v_hi;
  d->du = d->dv = 0;
  // The cell starts from the surface's flags as they are now, capability bits included. A later
  // change to the surface's flags does not reach it.
  KtNat32 f = surface->flags;
  // A cell is neither periodic nor closed across a cut; its poles stay where it
  // touches the whole surface's edge. NaN bounds count as cuts.
  if (split_u) {
    f &= ~(KI_SURF_OBJECT_U_PERIODIC | KI_SURF_FLAG_U_CLOSED);
    // The comparison is exact, which works because build_sub_faces passes r's own values for the
    // outermost cells. With a range 0 to 4 cut at 1, the cell 0 to 1 keeps its lower pole flag,
    // loses the upper one, gets only the upper cut flag and a du of 0.001.
    if (!(u_lo == r[0])) f = (f & ~KI_SURF_FLAG_POLE_U_MIN) | KI_SURF_OBJECT_CUT_U_MIN;
    if (!(u_hi == r[1])) f = (f & ~KI_SURF_FLAG_POLE_U_MAX) | KI_SURF_OBJECT_CUT_U_MAX;
    d->du = (u_hi - u_lo) * kInset;
  }
  if (split_v) {
    f &= ~(KI_SURF_OBJECT_V_PERIODIC | KI_SURF_FLAG_V_CLOSED);
    if (!(v_lo == r[2])) f = (f & ~KI_SURF_FLAG_POLE_V_MIN) | KI_SURF_OBJECT_CUT_V_MIN;
    if (!(v_hi == r[3])) f = (f & ~KI_SURF_FLAG_POLE_V_MAX) | KI_SURF_OBJECT_CUT_V_MAX;
    d->dv = (v_hi - v_lo) * kInset;
  }
  KsSurfaceCreate(&d->base, x->disc_table, f);
  return d;
}

KtDiscSurfCurve *KsDiscSurfCurveCreate(KtDiscSurface *surface, KtCurve *curve) {
  SfExpandVars *x = ks_sf_expand();
  // The curve must already have a table, because the dc_ functions look into it without a check.
  if (!x || !x->disc_curves || !surface || !curve || !curve->table) return nullptr;
  auto *c = static_cast<KtDiscSurfCurve *>(KiFreeListAllocate(x->disc_curves));
  if (!c) return nullptr;
  c->surface = surface;
  c->curve = curve;
  KiCurveInitialise(&c->base, x->disc_curve_table);
  return c;
}

void KsDiscSurfCurveDestroy(KtDiscSurfCurve *c) {
  SfExpandVars *x = ks_sf_expand();
  if (c && x && x->disc_curves) KiFreeListDeallocate(x->disc_curves, c);
}

// Each list starts, purges and stops on its own: a second start is refused, as are a
// purge or a stop of a list never made.
template <typename T>
KtStatus start_list(KtFreeList SfExpandVars::*list, T *SfExpandVars::*table, KtNat32 id, size_t size, const T &from) {
  SfExpandVars *x = ks_sf_expand();
  // A list that exists means the start has been made already. Refusing here keeps the first list
  // and its table from being overwritten and lost.
  if (!x || x->*list) return kBad;
  x->*list = KiFreeListCreate(id, size);
  if (!(x->*list)) return kNoMemory;
  x->*table = copy_table(from);
  // When the copy fails the list stays in place, so another start is refused until stop_list has
  // dropped it.
  return (x->*table) ? 0 : kNoMemory;
}

KtStatus purge_list(KtFreeList SfExpandVars::*list) {
  SfExpandVars *x = ks_sf_expand();
  if (!x || !(x->*list)) return kBad;
  return KiFreeListPurge(x->*list);
}

// Objects made from the list point at the table freed here, so they must be finished with before
// the stop. Both pointers are cleared, which lets start_list run again afterwards.
template <typename T> KtStatus stop_list(KtFreeList SfExpandVars::*list, T *SfExpandVars::*table) {
  SfExpandVars *x = ks_sf_expand();
  if (!x || !(x->*list)) return kBad;
  KiDeallocate(x->*table);
  x->*table = nullptr;
  const KtStatus s = KiFreeListDestroy(x->*list);
  x->*list = nullptr;
  return s;
}

KtStatus KsInitialiseDiscontSurfaces(void) {
  return start_list(&SfExpandVars::disc_surfaces, &SfExpandVars::disc_table, kDiscList, sizeof(KtDiscSurface),
                    kDiscTable);
}

KtStatus KsPurgeDiscontSurfaces(void) { return purge_list(&SfExpandVars::disc_surfaces); }

KtStatus KsTerminateDiscontSurfaces(void) {
  return stop_list(&SfExpandVars::disc_surfaces, &SfExpandVars::disc_table);
}

KtStatus KsInitialiseDiscSurfaceCurve(void) {
  return start_list(&SfExpandVars::disc_curves, &SfExpandVars::disc_curve_table, kDiscCurveList,
                    sizeof(KtDiscSurfCurve), kDiscCurveTable);
}

KtStatus KsPurgeDiscSurfaceCurve(void) { return purge_list(&SfExpandVars::disc_curves); }

KtStatus KsTerminateDiscSurfaceCurve(void) {
  return stop_list(&SfExpandVars::disc_curves, &SfExpandVars::disc_curve_table);
}

/* ---- a face edge's curve, either kind --------------------------------------------------------- */

bool ks_sf_is_disc_curve(const KtCurve *c) {
  const SfExpandVars *x = ks_sf_expand();
  // The kind is told by the table's address. Before the list is started, or after it is stopped,
  // no curve counts as a wrapped one.
  return c && x && x->disc_curve_table && c->table == x->disc_curve_table;
}

// Peels off wrappers until the face-edge curve itself is reached, however many there are. A null
// curve comes back as null.
KtSurfCurve *ks_sf_surf_curve(KtCurve *c) {
  while (ks_sf_is_disc_curve(c)) c = reinterpret_cast<KtDiscSurfCurve *>(c)->curve;
  return reinterpret_cast<KtSurfCurve *>(c);
}

// The inner call passes a KtSurfCurve pointer and so picks the overload for that type; it does not
// call itself.
KtStatus ks_sf_curve_uv(KtCurve *c, KtDouble t, KtDouble *uv) { return ks_sf_curve_uv(ks_sf_surf_curve(c), t, uv); }

// Destroys only the outermost object: for a wrapped curve that is the wrapper, and the curve
// within is left to its holder.
void ks_sf_face_edge_curve_destroy(KtCurve *c) {
  if (!c) return;
  if (ks_sf_is_disc_curve(c))
    KsDiscSurfCurveDestroy(reinterpret_cast<KtDiscSurfCurve *>(c));
  else
    KsSurfCurveDestroy(reinterpret_cast<KtSurfCurve *>(c));
}
