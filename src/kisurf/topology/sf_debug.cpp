// The debug prints of the trimming topology: each entity class's print, the
// entity's own print with its topology data, vertices and surface curves, all as
// information diagnostics of the module.

#include "sf_archive.h"

using namespace sf;

namespace {

// Each number goes with one argument list, so a change to an info call's argument count, order or
// types affects the message behind that number. kDiagLoop and kDiagPrimLoop share one list.
constexpr KtNat32 kDiagFace = 429, kDiagLoop = 430, kDiagFaceEdge = 431, kDiagLink = 432, kDiagEdge = 433,
                  kDiagVertex = 434, kDiagCurve = 435, kDiagCurveRange = 436, kDiagEntity = 515,
                  kDiagPrimFace = 781, kDiagPrimLoop = 782, kDiagPrimFaceEdge = 783;
// Printed for a call back slot that is filled, where an empty slot prints 0; the function's
// address is not shown.
constexpr KtInt32 kSetMark = 3567;

template <typename... A> void info(KtNat32 number, A... args) { ki::diagnostic(KI_STATUS_DEBUG, number, kModule, args...); }

// Erases the pointee type, so that info deduces const void * for an address, while a name stays a
// const char *.
const void *ptr(const void *p) { return p; }

// The cast is unchecked: it relies on ks_sf_entity_fill_debug giving the face edge prints only to
// face edge classes.
KtSfFaceEdge *as_edge(KtSfEntity *e) { return reinterpret_cast<KtSfFaceEdge *>(e); }

// A null curve, or one whose table or debug entry is missing, prints nothing.
void curve_print(KtSurfCurve *c) {
  if (c && c->base.table && c->base.table->debug) c->base.table->debug(&c->base);
}

void link_print(const KtSfFaceEdge *f) {
  if (f->link) info(kDiagLink, ptr(f->link->edge), ptr(f->link->next), static_cast<KtInt32>(f->link->flags));
}

// The surface's own print, if there is a surface, comes before the face's line.
void face_debug(KtSfEntity *e) {
  auto *f = reinterpret_cast<KtSfFace *>(e);
  if (f->surface) KsSurfaceDebug(f->surface);
  info(kDiagFace, ptr(f->surface), ptr(f->first));
}

void prim_face_debug(KtSfEntity *e) {
  auto *f = reinterpret_cast<KtPrimFace *>(e);
  info(kDiagPrimFace, ptr(f->f.surface), ptr(f->f.first), static_cast<KtNat32>(f->refs), static_cast<KtNat32>(f->nu),
       static_cast<KtNat32>(f->nv));
}

void loop_debug(KtSfEntity *e) {
  auto *l = reinterpret_cast<KtSfFaceLoop *>(e);
  info(ks_sf_type(e) == KI_SF_PRIM_FACE_LOOP ? kDiagPrimLoop : kDiagLoop, ptr(l->face), ptr(l->next), ptr(l->first),
       ptr(l->last));
}

// The face edge's line comes first, then its link and curve; prim_edge_debug prints the curve
// first.
void piece_debug(KtSfEntity *e) {
  KtSfFaceEdge *f = as_edge(e);
  info(kDiagFaceEdge, ptr(f->third), ptr(f->loop), ptr(ks_get_next_face_edge(f)), ptr(f->work), f->start,
       ptr(f->curve));
  link_print(f);
  curve_print(ks_sf_surf_curve(f->curve));
}

void prim_edge_debug(KtSfEntity *e) {
  KtSfFaceEdge *f = as_edge(e);
  curve_print(ks_sf_surf_curve(f->curve));
  // The name is read through klass, so a third that is not null must have its class set.
  const char *third = f->third ? f->third->klass->name() : "null";
  info(kDiagPrimFaceEdge, ptr(f->loop), third, ptr(f->third), ptr(ks_get_next_face_edge(f)), ptr(f->work), f->start,
       ks_sf_prim_finish(f), ptr(f->curve));
  link_print(f);
}

void edge_debug(KtSfEntity *e) {
  auto *edge = reinterpret_cast<KtSfEdge *>(e);
  info(kDiagEdge, ptr(edge->start), ptr(edge->finish), ptr(edge->reserved), ptr(edge->first));
}

}  // namespace

// Needs c.type set beforehand. A type not listed keeps the debug entry it had, and KsDebugEntity
// skips a null one.
void ks_sf_entity_fill_debug(KtSfEntityClass &c) {
  switch (c.type) {
    case KI_SF_FACE: c.debug = face_debug; break;
    case KI_SF_PRIM_FACE: c.debug = prim_face_debug; break;
    case KI_SF_FACE_LOOP:
    case KI_SF_PRIM_FACE_LOOP: c.debug = loop_debug; break;
    case KI_SF_FACE_EDGE: c.debug = piece_debug; break;
    case KI_SF_PRIM_FACE_EDGE: c.debug = prim_edge_debug; break;
    case KI_SF_EDGE: c.debug = edge_debug; break;
    default: break;
  }
}

// Class prints return nothing, so any entity that is not null gives 0.
KtStatus KsDebugEntity(KtSfEntity *e) {
  if (!e) return kBad;
  info(kDiagEntity, ptr(e->data));
  if (e->klass->debug) e->klass->debug(e);
  return 0;
}

KtStatus KsVertexDebug(KtSfVertex *v) {
  if (!v) return kBad;
  info(kDiagVertex, ptr(v), ptr(v->data), v->refs);
  return 0;
}

KtStatus KsSurfCurveDebug(KtSurfCurve *c) {
  if (!c) return kBad;
  info(kDiagCurve, ptr(c), ptr(c->surface), ptr(c->data));
  static constexpr struct {
    const char *name;
    KtNat32 number;
  } kCallBacks[] = {{"destroy", KI_SURF_CURVE_DESTROY},
                    {"uvpoint", KI_SURF_CURVE_UV_POINT},
                    {"uvderiv", KI_SURF_CURVE_UV_DERIV},
                    {"copy", KI_SURF_CURVE_COPY},
                    {"debug", KI_SURF_CURVE_DEBUG}};
  // A curve without a class reports 0 for all five call backs.
  for (const auto &cb : kCallBacks)
    info(KI_DIAG_SURF_CLASS_CALL_BACK, cb.name, c->klass && c->klass->call_backs[cb.number] ? kSetMark : KtInt32{0});
  // The bits are tested separately: flags of 3 print both lines, flags of 0 neither.
  if (c->flags & 1u) info(KI_DIAG_SURF_FLAG, "Closed", KtNat32{1});
  if (c->flags & 2u) info(KI_DIAG_SURF_FLAG, "Linear", KtNat32{1});
  info(kDiagCurveRange, c->t0, c->t1);
  KsDebugDoubleArray("Disc", c->count, c->discs);
  // The curve's own call back runs last, receives c->data rather than the curve, and its status
  // becomes the result.
  auto debug = c->klass ? reinterpret_cast<KtSfCurveDebugFunc>(c->klass->call_backs[KI_SURF_CURVE_DEBUG]) : nullptr;
  return debug ? debug(c->data) : 0;
}
