// The working properties of face edges and face loops: the public operations that
// read, store, reset and remove them through the geometry model's surface-object
// service, and the module's own six properties (bounds, arc length, connection
// points and curve segments) with their call-backs.

#include <cstdio>

#include "sf_expand.h"

namespace {

using namespace sf;

// A property code is its kind times 256 plus an index within the kind, so arc length is 1 * 256 +
// 2 = 258 and loop segments are 2 * 256 + 2 = 514.
constexpr KtNat32 kEdgeKind = 1, kLoopKind = 2;
constexpr KtNat32 kEdgeBounds = 257, kArcLength = 258, kEdgeSegments = 259, kConnectPoints = 260;
constexpr KtNat32 kLoopBounds = 513, kLoopSegments = 514;
constexpr KtNat32 kCbCopy = 22, kCbCreate = 23, kCbDebug = 24, kCbDefault = 25, kCbDestroy = 26, kCbAugment = 27;
constexpr KtNat32 kDiagLoopSegments = 776u, kDiagEdgeSegments = 777u;

// Each pair has its lower value above its upper one (0 and -1), which no real box has, so a box
// not yet computed can be told from a computed one.
const KtFloat kEmptyBox[6] = {0, -1, 0, -1, 0, -1};
const KtDouble kNoLength = 0.0;
// The address of this constant matters more than its null value: default_null answers with it, and
// the ks_sf_segments_slot functions compare against it to tell the default from a real slot in a
// block.
void *const kNoRecord = nullptr;

bool is_surface(const KtPrim *p) { return p && (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_SURFACE; }
bool has_contents(KtPrim *p) { return KiPrimitiveGetSurfContents(p) != nullptr; }
// Accepts a bare index or a full code, because only the low byte is kept: with the edge kind, both
// 2 and 258 give 258.
KtNat32 of_kind(KtNat32 code, KtNat32 kind) { return (code & 0xFFu) | (kind << 8); }

// The property blocks of face edges and face loops.
void **block_slot(KtSfFaceEdge *e) { return &e->props; }
void **block_slot(KtSfFaceLoop *l) { return &l->props; }

// Every face edge of every loop of the primitive's prim-face, loops in ring order,
// face edges in loop order; the statuses ORed.
template <typename F> KtStatus each_loop(KtPrim *p, F f, KtStatus *read = nullptr) {
  KtPrimFace *face = nullptr;
  const KtStatus s = ks_sf_face_of(p, face);
  // The return value mixes the face lookup with the results of f; read hands back the lookup's
  // status alone, for callers that ignore or separate the rest.
  if (read) *read = s;
  // A primitive without a prim-face is no failure: nothing is visited and the lookup's status is
  // returned.
  if (KI_FAILED(s) || !face) return s;
  KtStatus r = 0;
  for (KtSfFaceLoop *l = face->f.first; l; l = l->next) r |= f(l);
  return r;
}
template <typename F> KtStatus each_edge(KtPrim *p, F f, KtStatus *read = nullptr) {
  return each_loop(
      p,
      [&](KtSfFaceLoop *l) {
        KtStatus r = 0;
        // The walk ends at the loop's last face edge whatever that one's next holds, so a closed
        // ring is not walked for ever; the null test covers an empty loop and a chain that stops
        // early.
        for (KtSfFaceEdge *e = l->first; e;) {
          r |= f(e);
          if (e == l->last) break;
          e = e->next;
        }
        return r;
      },
      read);
}
template <typename E, typename F> KtStatus each(KtPrim *p, F f, KtStatus *read = nullptr) {
  // Chosen at compile time, so that reset, debug and augment can be written once for both kinds.
  if constexpr (std::is_same_v<E, KtSfFaceEdge>)
    return each_edge(p, f, read);
  else
    return each_loop(p, f, read);
}

/* ---- the interface, for either kind ---------------------------------------------------------------- */

template <typename E> KtStatus get(KtPrim *p, E *e, KtNat32 code, _data *value) {
  // Answers 0 without touching value when an argument is null or the primitive has no contents. A
  // caller must therefore set value beforehand, as address_of does with data_none, and cannot take
  // success to mean that something was found.
  if (!p || !e || !value || !has_contents(p)) return 0;
  return KiSurfObjGetEntityProperty(p, *block_slot(e), code, value);
}

template <typename E> KtStatus set(KtPrim *p, E *e, KtNat32 code, const _data *value) {
  if (!p || !e) return 0;
  KtStatus s = 0;
  if (!has_contents(p)) {
    // The first property stored on a primitive brings contents matched to that one code. Contents
    // that exist already are not widened here; ks_sf_segments_ensure does that for the segment
    // codes.
    KtSurfContents *c = KiSurfContentsMatch(1, &code);
    if (!c) return KI_STATUS_FAIL;
    // Set through the service, so that the blocks of the topology are made with them.
    s = KiPrimitiveSetSurfContents(p, c);
    if (KI_FAILED(s)) return s;
  }
  return s | KiSurfObjSetEntityProperty(p, e, block_slot(e), code, value);
}

template <typename E> KtStatus reset(KtPrim *p, E *e, KtNat32 code) {
  if (!p) return 0;
  // The create call-backs reach the entity through the block argument.
  if (e) return KiSurfObjResetSurfProperty(p, e, code);
  // Without an entity the reset covers each face edge or loop of the primitive, which only a
  // surface can have.
  if (!is_surface(p)) return kBad;
  // The update must come before the walk, since each looks up the prim-face only when called and
  // so visits the topology as it stands after the update.
  KtStatus s = KiPrimitiveUpdateSurface(p);
  if (KI_FAILED(s)) return s;
  KtStatus read = 0;
  const KtStatus r = each<E>(p, [&](E *x) { return KiSurfObjResetSurfProperty(p, x, code); }, &read);
  return KI_FAILED(read) ? read : r;
}

KtStatus destroy(KtPrim *p, KtNat32 code, KtNat32 first) {
  if (!p) return 0;
  // Code 0 is replaced by the first code of the kind with the last argument 1, so for face edges 0
  // is passed on as (257, 1) and 258 as (258, 0).
  return code ? KiSurfObjDestroyEntityProperty(p, code, 0) : KiSurfObjDestroyEntityProperty(p, first, 1);
}

/* ---- the call-backs of the module's properties ---------------------------------------------------- */

template <typename T> T *address_of(KtPrim *p, KtSfFaceEdge *e, KtNat32 code) {
  _data v = ki::data_none();
  // Null comes back both when the read fails and when get leaves the value untouched, so callers
  // test the pointer. Otherwise the address may be that of a shared default rather than of a place
  // in the block.
  if (KI_FAILED(get(p, e, code, &v))) return nullptr;
  return static_cast<T *>(v.value.ptr);
}

KtStatus edge_create(KtPrim *p, void *entity, KtNat32 code, KtNat32) {
  auto *e = static_cast<KtSfFaceEdge *>(entity);
  if (!p || !e) return 0;
  switch (of_kind(code, kEdgeKind)) {
    case kArcLength: {
      // A new arc length starts at -1, which no real length can be, whereas edge_default answers
      // 0. The value is passed by the address of a local, so it is good only during the call to
      // set.
      const KtDouble none = -1.0;
      const _data v = ki::data_ptr(&none);
      return set(p, e, kArcLength, &v);
    }
    case kEdgeBounds: {
      const _data v = ki::data_ptr(kEmptyBox);
      return set(p, e, kEdgeBounds, &v);
    }
    default:
      // Pointer properties start out null. Without a block the address found may be that of
      // kNoRecord, a constant that must not be written, so the store also requires the face edge
      // to have a block.
      if (void **at = address_of<void *>(p, e, of_kind(code, kEdgeKind)); at && *block_slot(e)) *at = nullptr;
      return 0;
  }
}

KtStatus loop_create(KtPrim *p, void *entity, KtNat32 code, KtNat32) {
  auto *l = static_cast<KtSfFaceLoop *>(entity);
  if (!p || !l) return 0;
  const KtNat32 c = of_kind(code, kLoopKind);
  if (c == kLoopBounds) {
    const _data v = ki::data_ptr(kEmptyBox);
    return set(p, l, kLoopBounds, &v);
  }
  if (c != kLoopSegments) return 0;
  // The slot is null when the loop has no place of its own for its segments; there is then nowhere
  // to keep polylines and none are begun.
  void **slot = ks_sf_segments_slot(p, l);
  if (!slot) return 0;
  *slot = nullptr;
  const KtDouble *range = nullptr;
  // The parameter bounds are optional: if they cannot be read, range stays null and the
  // intersection is begun without them.
  _data r = ki::data_none();
  if (!KI_FAILED(KiPrimitiveGetProperty(p, KI_SURF_PROPERTY_UV_BOUND, &r)))
    range = static_cast<KtDouble *>(r.value.ptr);
  // The status is dropped on purpose of the retry: a loop whose polylines fail here still counts
  // as created, and ks_sf_segments_ensure tries again whenever it finds the slot null.
  KsPrimFaceLoopIntersectBegin(p, l, range, slot);
  return 0;
}

KtStatus nothing_destroyed(KtPrim *, void *, KtNat32, KtNat32) { return 0; }

// The loop's curve segments go with the loop's property: of one loop, or of all.
// The service passes the kind's index and then the property's.
KtStatus loop_destroy(KtPrim *p, void *entity, KtNat32, KtNat32 index) {
  // The last argument is the property's index, so 2 becomes 514 and goes on, while 1 becomes 513,
  // the loop bounds, which need no work.
  if (!is_surface(p) || of_kind(index, kLoopKind) != kLoopSegments) return 0;
  if (entity) return KsPrimFaceLoopIntersectEnd(p, static_cast<KtSfFaceLoop *>(entity));
  KtStatus read = 0;
  // The result of ending each loop is ignored, so one failure does not stop the others; only a
  // failed face lookup is reported.
  each_loop(p, [&](KtSfFaceLoop *l) { return KsPrimFaceLoopIntersectEnd(p, l); }, &read);
  return KI_FAILED(read) ? read : 0;
}

// Callers get the address itself, so at must point to something that outlives the call; the
// defaults here are all namespace constants.
KtStatus answer_address(_data *out, const void *at) { return out ? ki::answer(out, ki::data_ptr(at)) : 0; }

KtStatus edge_default(KtPrim *, void *, _data *out, KtNat32 code) {
  switch (code) {
    case kEdgeBounds: return answer_address(out, kEmptyBox);
    case kArcLength: return answer_address(out, &kNoLength);
    default: return answer_address(out, &kNoRecord);
  }
}
// A default call-back is not told which property it is asked for, so each distinct default needs a
// function of its own that supplies the code. The loop bounds share this one, their default being
// the same empty box.
KtStatus default_edge_bounds(KtPrim *p, void *b, _data *out) { return edge_default(p, b, out, kEdgeBounds); }
KtStatus default_arc_length(KtPrim *p, void *b, _data *out) { return edge_default(p, b, out, kArcLength); }
KtStatus default_null(KtPrim *, void *, _data *out) { return answer_address(out, &kNoRecord); }

// A polyline's first and last point.
void debug_ends(KtNat32 number, const KtCurveSegs &r) {
  if (!r.first || !r.last) return;
  ki::diagnostic(KI_STATUS_DEBUG, number, kModule, r.first->u, r.first->v, r.last->u, r.last->v);
}

KtStatus debug_edge(KtPrim *p, KtSfFaceEdge *e, KtNat32 code) {
  switch (code) {
    case kArcLength:
      if (auto *x = address_of<KtDouble>(p, e, kArcLength)) return KsDebugDoubleArray("Face-Edge Arc Length", 1, x);
      return 0;
    case kEdgeBounds:
      if (auto *x = address_of<KtFloat>(p, e, kEdgeBounds)) return KsDebugFloatArray("Face-Edge Bounds", 6, x);
      return 0;
    case kEdgeSegments:
      // The property's value is itself a pointer, so x is the address of the slot and *x the
      // record; either may be null, the second when no polyline has been built.
      if (auto **x = address_of<KtCurveSegs *>(p, e, kEdgeSegments); x && *x) debug_ends(kDiagEdgeSegments, **x);
      return 0;
    default: return 0;
  }
}

KtStatus debug_loop(KtPrim *p, KtSfFaceLoop *l, KtNat32 code) {
  _data v = ki::data_none();
  // The pointer is tested as well as the status, because get can answer 0 and leave v empty.
  if (KI_FAILED(get(p, l, code, &v)) || !v.value.ptr) return 0;
  if (code == kLoopBounds) return KsDebugFloatArray("Face-Loop Bounds", 6, static_cast<KtFloat *>(v.value.ptr));
  if (code == kLoopSegments)
    if (const KtCurveSegs *r = *static_cast<KtCurveSegs **>(v.value.ptr)) debug_ends(kDiagLoopSegments, *r);
  return 0;
}

template <typename E, KtNat32 Kind> KtStatus debug(KtPrim *p, void *entity, KtNat32 code) {
  if (!p) return 0;
  const KtNat32 c = of_kind(code, Kind);
  auto one = [&](E *x) {
    if constexpr (Kind == kEdgeKind)
      return debug_edge(p, x, c);
    else
      return debug_loop(p, x, c);
  };
  if (entity) return one(static_cast<E *>(entity));
  _data v = ki::data_none();
  // Only the status of this read is used; v is discarded. It is what the caller gets when there
  // are no contents or the primitive is not a surface.
  const KtStatus s = KiPrimitiveGetProperty(p, KI_SURF_PROPERTY_CONTENTS, &v);
  if (KI_FAILED(s) || !has_contents(p) || !is_surface(p)) return s;
  return each<E>(p, one);
}

template <typename E, KtNat32 Kind>
KtStatus augment(KtPrim *p, void *entity, void **slot, KtNat32 code, KtSurfContents *old, KtBoolean removal) {
  if (!p) return 0;
  // With an entity and its slot, one block is handled; otherwise the call covers each entity of
  // this kind on the primitive.
  if (entity && slot) {
    if (removal) {
      KiSurfObjDestroy(p, slot, code);
      return 0;
    }
    return KiSurfObjCreate(p, entity, slot, code, old);
  }
  if (!is_surface(p)) return 0;
  KtStatus read = 0;
  each<E>(
      p,
      [&](E *x) -> KtStatus {
        if (removal) {
          // Entities added after the contents were set may have no block yet, so there is nothing
          // to destroy for them.
          if (*block_slot(x)) KiSurfObjDestroy(p, block_slot(x), code);
          return 0;
        }
        return KiSurfObjCreate(p, x, block_slot(x), code, old);
      },
      &read);
  // The statuses of the single blocks are not passed on; a failed face lookup is the only failure
  // reported.
  return KI_FAILED(read) ? read : 0;
}

// One row for each property. The table below fills the members by position, so their order here
// and there must stay the same.
struct Declaration {
  KtNat32 code;
  const char *name;
  KtType type;
  // The number of values of the given type, not bytes: 6 floats for a box, 1 for a length or a
  // pointer.
  KtNat32 count;
  KtFunc create, destroy, debug, deflt, augment;
};

template <typename F> KtFunc fn(F f) { return ki::as_func(f); }

const Declaration *declarations(size_t &n) {
  const KtFunc edge_debug = fn(debug<KtSfFaceEdge, kEdgeKind>), loop_debug = fn(debug<KtSfFaceLoop, kLoopKind>);
  const KtFunc edge_augment = fn(augment<KtSfFaceEdge, kEdgeKind>),
               loop_augment = fn(augment<KtSfFaceLoop, kLoopKind>);
  // Built on the first call and kept for the life of the program, so starting and ending the
  // module walk the same rows.
  static const Declaration table[] = {
      {kEdgeBounds, "face_edge_bounds", KI_TYPE_FLOAT, 6, fn(edge_create), fn(nothing_destroyed), edge_debug,
       fn(default_edge_bounds), edge_augment},
      {kConnectPoints, "face_edge_conn_pts", KI_TYPE_POINTER, 1, fn(edge_create), fn(nothing_destroyed), edge_debug,
       fn(default_null), edge_augment},
      {kArcLength, "face_edge_arc_length", KI_TYPE_DOUBLE, 1, fn(edge_create), fn(nothing_destroyed), edge_debug,
       fn(default_arc_length), edge_augment},
      {kEdgeSegments, "face_edge_curve_segs", KI_TYPE_POINTER, 1, fn(edge_create), fn(nothing_destroyed), edge_debug,
       fn(default_null), edge_augment},
      {kLoopBounds, "face_loop_bounds", KI_TYPE_FLOAT, 6, fn(loop_create), fn(nothing_destroyed), loop_debug,
       fn(default_edge_bounds), loop_augment},
      {kLoopSegments, "face_loop_curve_segs", KI_TYPE_POINTER, 1, fn(loop_create), fn(loop_destroy),
       loop_debug, fn(default_null), loop_augment},
  };
  n = sizeof table / sizeof table[0];
  return table;
}

}  // namespace

/* ---- the curve-segment slots ---------------------------------------------------------------------------- */

void **ks_sf_segments_slot(KtPrim *p, KtSfFaceEdge *e) {
  _data v = ki::data_none();
  // The caller receives the place where the record pointer is kept and may write through it. The
  // default's address is therefore turned into null, or a caller would write into the constant
  // kNoRecord.
  if (KI_FAILED(get(p, e, kEdgeSegments, &v)) || v.value.ptr == &kNoRecord) return nullptr;
  return static_cast<void **>(v.value.ptr);
}

void **ks_sf_segments_slot(KtPrim *p, KtSfFaceLoop *l) {
  _data v = ki::data_none();
  if (KI_FAILED(get(p, l, kLoopSegments, &v)) || v.value.ptr == &kNoRecord) return nullptr;
  return static_cast<void **>(v.value.ptr);
}

KtStatus ks_sf_segments_ensure(KtPrim *p) {
  const KtNat32 codes[] = {kEdgeSegments, kLoopSegments};
  KtSurfContents *now = KiPrimitiveGetSurfContents(p);
  // A negative offset means that the contents lack the property; both segment properties must be
  // present, or the contents are widened.
  const bool held = now && KiSurfContentsFindOffset(now, kEdgeSegments) >= 0 &&
                    KiSurfContentsFindOffset(now, kLoopSegments) >= 0;
  if (!held) {
    // The union keeps the properties the primitive already has and adds the two segment codes;
    // matching alone would do only where there are no contents to preserve.
    KtSurfContents *wider = now ? KiSurfContentsUnion(now, 2, codes) : KiSurfContentsMatch(2, codes);
    if (!wider) return kNoMemory;
    const KtStatus s = KiPrimitiveSetSurfContents(p, wider);
    if (KI_FAILED(s)) return s;
  }
  // Topology added since the contents were set has no blocks yet; a loop whose
  // polylines could not be built gets them now. Face edges come first: a loop's
  // polylines are kept in its face edges' blocks.
  KtStatus s = each_edge(p, [&](KtSfFaceEdge *e) {
    return e->props ? 0 : KiSurfObjCreate(p, e, block_slot(e), kEdgeBounds, nullptr);
  });
  s |= each_loop(p, [&](KtSfFaceLoop *l) -> KtStatus {
    if (!l->props) return KiSurfObjCreate(p, l, block_slot(l), kLoopBounds, nullptr);
    void **slot = ks_sf_segments_slot(p, l);
    // A filled slot is left alone, so calling this again does not build the polylines twice.
    if (!slot || *slot) return 0;
    _data r = ki::data_none();
    // The status is not needed: if the bounds cannot be read, r keeps its empty value and the
    // intersection is begun without a range, as in loop_create.
    KiPrimitiveGetProperty(p, KI_SURF_PROPERTY_UV_BOUND, &r);
    return KsPrimFaceLoopIntersectBegin(p, l, static_cast<KtDouble *>(r.value.ptr), slot);
  });
  // A failure on one entity does not end the walks; the result is the OR of what all of them
  // returned.
  return s;
}

/* ---- the public operations ----------------------------------------------------------------------------- */

KI_API KtStatus KiFaceEdgeResetSurfProperty(KtPrim *p, KtSfFaceEdge *e, KtNat32 code) { return reset(p, e, code); }
KI_API KtStatus KiFaceEdgeGetSurfProperty(KtPrim *p, KtSfFaceEdge *e, KtNat32 code, _data *value) {
  return get(p, e, code, value);
}
KI_API KtStatus KiFaceEdgeSetSurfProperty(KtPrim *p, KtSfFaceEdge *e, KtNat32 code, const _data *value) {
  return set(p, e, code, value);
}
KI_API KtStatus KiFaceEdgeDestroySurfProperty(KtPrim *p, KtNat32 code) { return destroy(p, code, kEdgeBounds); }
KI_API KtStatus KiFaceEdgeSurfDebug(void) { return 0; }

KI_API KtStatus KiFaceLoopResetSurfProperty(KtPrim *p, KtSfFaceLoop *l, KtNat32 code) { return reset(p, l, code); }
KI_API KtStatus KiFaceLoopGetSurfProperty(KtPrim *p, KtSfFaceLoop *l, KtNat32 code, _data *value) {
  return get(p, l, code, value);
}
KI_API KtStatus KiFaceLoopSetSurfProperty(KtPrim *p, KtSfFaceLoop *l, KtNat32 code, const _data *value) {
  return set(p, l, code, value);
}
KI_API KtStatus KiFaceLoopDestroySurfProperty(KtPrim *p, KtNat32 code) { return destroy(p, code, kLoopBounds); }
KI_API KtStatus KiFaceLoopSurfDebug(void) { return 0; }

/* ---- declaration ------------------------------------------------------------------------------------------ */

// The geometry model keeps declarations across starts of this module: a property
// already declared only gets its call-backs again.
KtStatus KsInitialiseSContProperties(void) {
  SfExpandVars *x = ks_sf_expand();
  // KiModuleIsInitialised answers 0 for a running module. If the geometry model is not up yet,
  // props_declared stays false, so a later call can still do the work.
  if (!x || x->props_declared || KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) != 0) return 0;
  size_t n = 0;
  const Declaration *d = declarations(n);
  for (size_t i = 0; i < n; ++i) {
    // A failed enquiry means the code is not declared yet, and only then is a name made and
    // declared.
    if (KI_FAILED(KiSurfPropertyEnquire(d[i].code, nullptr, nullptr, nullptr, nullptr))) {
      char name[64];
      // Gives names such as kisurf:face_edge_arc_length:258, 31 characters, well within the
      // buffer. The declaring calls receive the code only as the number at the end of this name.
      std::snprintf(name, sizeof name, "kisurf:%s:%u", d[i].name, static_cast<unsigned>(d[i].code));
      if (KI_PROPERTY_KIND(d[i].code) == kEdgeKind)
        KiFaceEdgeDeclareSurfProperty(name, d[i].type, d[i].count);
      else
        KiFaceLoopDeclareSurfProperty(name, d[i].type, d[i].count);
    }
    KiSurfPropertySetCallBack(d[i].code, kCbCreate, d[i].create);
    KiSurfPropertySetCallBack(d[i].code, kCbDestroy, d[i].destroy);
    // No copy call-back: a block moved to wider contents keeps its values (and the
    // records they address) by the service's plain copy.
    KiSurfPropertySetCallBack(d[i].code, kCbCopy, nullptr);
    KiSurfPropertySetCallBack(d[i].code, kCbDebug, d[i].debug);
    KiSurfPropertySetCallBack(d[i].code, kCbDefault, d[i].deflt);
    KiSurfPropertySetCallBack(d[i].code, kCbAugment, d[i].augment);
  }
  x->props_declared = true;
  return 0;
}

// Primitives may outlive the module: their blocks are left to the geometry model's
// own handling from now on rather than reach records that are gone.
KtStatus KsTerminateSContProperties(void) {
  SfExpandVars *x = ks_sf_expand();
  if (!x || !x->props_declared) return 0;
  size_t n = 0;
  const Declaration *d = declarations(n);
  // The declarations themselves stay with the geometry model; only call-backs into this module are
  // taken away.
  for (size_t i = 0; i < n; ++i)
    for (KtNat32 kind : {kCbCreate, kCbDestroy, kCbCopy, kCbDebug, kCbAugment})
      KiSurfPropertySetCallBack(d[i].code, kind, nullptr);
  // Lets the next start run again; it then finds the codes still declared and just puts the
  // call-backs back.
  x->props_declared = false;
  return 0;
}
