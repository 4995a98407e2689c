// Procedural transforms: classes of call-backs that the application defines, the
// transforms made of them with their user data, and the three families of
// application operations a class can hold (refused, through the internal linear
// transform kept in step with the class's matrix, or through the user's point and
// normal call-backs).

#include "xf_internal.h"

namespace {

// Stands in when a class is made with a null or empty name.
constexpr const char *kUnnamed = "ks:unnamed-transform";

// The casts here and in proc_data are unchecked. They hold only for transforms of a procedural
// class, which is the case when the call arrives through that class's own record.
KtXfProcClass *proc_class(KtTransform t) { return static_cast<KtXfProcClass *>(t->cls); }
KtXfProcData *proc_data(KtTransform t) { return static_cast<KtXfProcData *>(t->data); }

/* ---- the null family: every operation refused ------------------------------------------------- */

KtStatus null_point(KtPoint *, const KtPoint *, KtTransform) { return kXfBad; }
KtStatus null_vector(KtVector *, const KtVector *, KtTransform) { return kXfBad; }
// Serves for inverse normals too, as null_point does for inverse points. Beyond refusing, the
// addresses of these functions mark a slot as still unset; the is_null_family tests compare
// against them.
KtStatus null_normal(KtVector *, const KtPoint *, const KtVector *, KtTransform) { return kXfBad; }
KtStatus null_plane(KtFloat *, const KtFloat *, KtTransform) { return kXfBad; }
KtStatus null_hpoint(KtHPoint *, const KtHPoint *, KtTransform) { return kXfBad; }
KtStatus null_bounds(KtFloat *, const KtFloat *, KtTransform) { return kXfBad; }
KtStatus null_dpoint(KtDoublePoint *, const KtDoublePoint *, KtTransform) { return kXfBad; }
KtStatus null_dvector(KtDoubleVector *, const KtDoubleVector *, KtTransform) { return kXfBad; }
KtStatus null_dnormal(KtDoubleVector *, const KtDoublePoint *, const KtDoubleVector *, KtTransform) { return kXfBad; }
KtStatus null_dplane(KtDouble *, const KtDouble *, KtTransform) { return kXfBad; }
KtStatus null_dhpoint(KtDoubleHPoint *, const KtDoubleHPoint *, KtTransform) { return kXfBad; }

/* ---- the matrix family: the internal transform, by the public function of the same name ---------- */

KtTransform internal_of(KtTransform t) {
  // A transform without data has no internal one, and the matrix family then refuses the
  // operation.
  KtXfProcData *d = proc_data(t);
  return d ? d->internal : nullptr;
}

// This and the functions below pass the work to the internal transform. KsProcTransformCreate
// makes that an identity and proc_update replaces it, so until an update has taken in the class's
// matrix, points come out unchanged.
KtStatus matrix_point(KtPoint *o, const KtPoint *i, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformPoint(o, i, in) : kXfBad;
}
KtStatus matrix_vector(KtVector *o, const KtVector *i, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformVector(o, i, in) : kXfBad;
}
KtStatus matrix_normal(KtVector *o, const KtPoint *p, const KtVector *n, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformNormal(o, p, n, in) : kXfBad;
}
KtStatus matrix_plane(KtFloat *o, const KtFloat *e, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformPlaneEquation(o, e, in) : kXfBad;
}
KtStatus matrix_hpoint(KtHPoint *o, const KtHPoint *i, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformHPoint(o, i, in) : kXfBad;
}
KtStatus matrix_bounds(KtFloat *o, const KtFloat *b, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformBounds(o, b, in) : kXfBad;
}
KtStatus matrix_inverse_point(KtPoint *o, const KtPoint *i, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformInversePoint(o, i, in) : kXfBad;
}
KtStatus matrix_inverse_normal(KtVector *o, const KtPoint *p, const KtVector *n, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformInverseNormal(o, p, n, in) : kXfBad;
}
KtStatus matrix_dpoint(KtDoublePoint *o, const KtDoublePoint *i, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformDoublePoint(o, i, in) : kXfBad;
}
KtStatus matrix_dvector(KtDoubleVector *o, const KtDoubleVector *i, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformDoubleVector(o, i, in) : kXfBad;
}
KtStatus matrix_dnormal(KtDoubleVector *o, const KtDoublePoint *p, const KtDoubleVector *n, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformDoubleNormal(o, p, n, in) : kXfBad;
}
KtStatus matrix_dplane(KtDouble *o, const KtDouble *e, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformDoublePlaneEquation(o, e, in) : kXfBad;
}
KtStatus matrix_dhpoint(KtDoubleHPoint *o, const KtDoubleHPoint *i, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformDoubleHPoint(o, i, in) : kXfBad;
}
KtStatus matrix_inverse_dpoint(KtDoublePoint *o, const KtDoublePoint *i, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformInverseDoublePoint(o, i, in) : kXfBad;
}
KtStatus matrix_inverse_dnormal(KtDoubleVector *o, const KtDoublePoint *p, const KtDoubleVector *n, KtTransform t) {
  KtTransform in = internal_of(t);
  return in ? KiTransformInverseDoubleNormal(o, p, n, in) : kXfBad;
}

/* ---- the user family: the class's point and normal call-backs, on doubles ----------------------------- */

void *user_of(KtTransform t) {
  KtXfProcData *d = proc_data(t);
  return d ? d->user : nullptr;
}

// One body for float and double points. The call-back works on doubles only, so the input is
// widened and the result converted back to the component type of P.
template <class P> KtStatus user_point_call(KtTransformUserPointFunc f, P *out, const P *in, KtTransform t) {
  using R = decltype(out->x);
  if (!f) return kXfBad;
  const KtDouble i[3] = {in->x, in->y, in->z};
  // The call-back writes into a local array. The caller's output is thus untouched on failure, and
  // out may be the same object as in.
  KtDouble o[3];
  KtStatus s = f(o, i, user_of(t));
  if (!KI_FAILED(s)) *out = {R(o[0]), R(o[1]), R(o[2])};
  return s;
}

template <class P, class V>
KtStatus user_normal_call(KtTransformUserNormalFunc f, V *out, const P *p, const V *n, KtTransform t) {
  using R = decltype(out->x);
  if (!f) return kXfBad;
  // A missing point is passed as the origin, (0, 0, 0), which the call-back cannot tell from a
  // real point there. The normal itself must not be null.
  const KtDouble pp[3] = {p ? KtDouble(p->x) : 0, p ? KtDouble(p->y) : 0, p ? KtDouble(p->z) : 0};
  const KtDouble nn[3] = {n->x, n->y, n->z};
  KtDouble o[3];
  KtStatus s = f(o, pp, nn, user_of(t));
  if (!KI_FAILED(s)) *out = {R(o[0]), R(o[1]), R(o[2])};
  return s;
}

// This and the functions below pick the call-back from the class at each call, so replacing one
// function by another in the class affects transforms that already exist.
KtStatus user_point(KtPoint *o, const KtPoint *i, KtTransform t) {
  return user_point_call(proc_class(t)->user_point, o, i, t);
}
KtStatus user_dpoint(KtDoublePoint *o, const KtDoublePoint *i, KtTransform t) {
  return user_point_call(proc_class(t)->user_point, o, i, t);
}
KtStatus user_inverse_point(KtPoint *o, const KtPoint *i, KtTransform t) {
  return user_point_call(proc_class(t)->user_inverse_point, o, i, t);
}
KtStatus user_inverse_dpoint(KtDoublePoint *o, const KtDoublePoint *i, KtTransform t) {
  return user_point_call(proc_class(t)->user_inverse_point, o, i, t);
}
KtStatus user_normal(KtVector *o, const KtPoint *p, const KtVector *n, KtTransform t) {
  return user_normal_call(proc_class(t)->user_normal, o, p, n, t);
}
KtStatus user_dnormal(KtDoubleVector *o, const KtDoublePoint *p, const KtDoubleVector *n, KtTransform t) {
  return user_normal_call(proc_class(t)->user_normal, o, p, n, t);
}
KtStatus user_inverse_normal(KtVector *o, const KtPoint *p, const KtVector *n, KtTransform t) {
  return user_normal_call(proc_class(t)->user_inverse_normal, o, p, n, t);
}
KtStatus user_inverse_dnormal(KtDoubleVector *o, const KtDoublePoint *p, const KtDoubleVector *n, KtTransform t) {
  return user_normal_call(proc_class(t)->user_inverse_normal, o, p, n, t);
}

/* ---- object operations ------------------------------------------------------------------------------- */

KtStatus proc_destroy(KtTransform t) {
  KtXfProcData *d = proc_data(t);
  if (!d) return 0;
  // Data may be shared by several transforms, see proc_copy. With an original and two copies
  // shares is 3: the first two destroys only count down, and the third releases everything.
  if (d->shares.fetch_sub(1, std::memory_order_acq_rel) != 1) return 0;
  KtStatus s = 0;
  if (d->internal) s |= KsDeallocateTransform(d->internal);
  // The application's destroy runs once per data record, not once per transform, and also when the
  // user pointer is null.
  if (auto destroy = proc_class(t)->user_destroy) s |= destroy(d->user);
  d->~KtXfProcData();
  KtXfState *st = ks_xf_state();
  // The record can go back only to a store that still exists.
  if (st && st->procedural) s |= KiFreeListDeallocate(st->procedural, d);
  return s;
}

// Takes over user and internal only on success. When it returns null, both are still the caller's
// to release.
KtXfProcData *data_new(void *user, KtTransform internal) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->procedural) return nullptr;
  void *p = KiFreeListAllocate(s->procedural);
  if (!p) return nullptr;
  auto *d = new (p) KtXfProcData;
  d->user = user;
  d->internal = internal;
  // Versions start at 1, the value proc_update also reports for a transform without data.
  d->updates.store(1, std::memory_order_relaxed);
  d->shares.store(1, std::memory_order_relaxed);
  return d;
}

void *proc_copy(KtTransform t) {
  KtXfProcData *d = proc_data(t);
  KtXfProcClass *c = proc_class(t);
  if (!d) return nullptr;
  // Without a copy call-back the user data cannot be duplicated, so the copy shares the whole
  // record: user pointer, internal transform and update counter. An update through one of the
  // transforms then shows in all of them.
  if (!c->user_copy) {
    d->shares.fetch_add(1, std::memory_order_relaxed);
    return d;
  }
  void *user = c->user_copy(d->user);
  // A null result means failure only if there was something to copy; null user data copies to
  // null.
  if (!user && d->user) return nullptr;
  // The copy gets an internal transform of its own, so that later updates of either side stay
  // apart. Its update counter starts again at 1.
  KtTransform internal = KsCopyTransform(d->internal);
  KtXfProcData *copy = internal ? data_new(user, internal) : nullptr;
  if (!copy) {
    if (internal) KsDeallocateTransform(internal);
    // The duplicated user data has no owner yet, so it is given back to the application here.
    if (c->user_destroy) c->user_destroy(user);
    return nullptr;
  }
  return copy;
}

// Asks the application directly and not the internal transform. The answer can therefore be newer
// than the matrix that the matrix family applies, until the next update that reports a change.
KtStatus proc_get_matrix(KtTransform t, KtDouble **matrix, KtDouble **inverse) {
  KtXfProcClass *c = proc_class(t);
  if (!c->user_get_matrix) return kXfBad;
  return c->user_get_matrix(user_of(t), matrix, inverse);
}

// A procedural transform cannot be inverted in place; its inverse operations have slots of their
// own in the class.
KtStatus proc_invert(KtTransform) { return kXfUnsupported; }
KtStatus proc_nothing(KtTransform) { return 0; }

// Returns 0 for no change, 1 for changed and 2 for failed, with the data's update count as the
// version. For new data the count is 1: if the call-back returns 0, the result is state 0 and
// version 1; if it returns 1 and the matrix is taken in, the count rises to 2, and
// KiTransformUpdate returns 2.
KtInt32 proc_update(KtTransform t, KtNat32 *version) {
  KtXfProcData *d = proc_data(t);
  KtXfProcClass *c = proc_class(t);
  if (!d) {
    if (version) *version = 1;
    return 0;
  }
  auto report = [&](KtInt32 state) {
    if (version) *version = d->updates.load(std::memory_order_relaxed);
    return state;
  };
  // Without an update call-back nothing ever counts as changed, and the matrix is not fetched
  // here.
  if (!c->user_update) return report(0);
  const KtInt32 result = c->user_update(d->user);
  // Results other than 1 go back to the caller as they are; a 2 makes KiTransformUpdate set the
  // failed flag.
  if (result != 1) return report(result);
  if (c->user_get_matrix) {
    KtDouble *m = nullptr, *inverse = nullptr;
    KtStatus s = c->user_get_matrix(d->user, &m, &inverse);
    // Stricter than KI_FAILED: any status other than 0 counts as a failure here, and so does a
    // missing matrix.
    if (s != 0 || !m) return report(2);
    // The internal transform takes the matrix with its own analysis and inverse; it is
    // replaced only once the new one is made, so a failure keeps the previous matrix.
    KtXfTemp temp;
    // The call-back's pointer is read as sixteen doubles, row after row.
    if (!ks_xf_build_matrix(temp, reinterpret_cast<const KtDouble(*)[4]>(m))) return report(2);
    // temp ends with this block and is not reference counted, so the data needs a proper object of
    // its own, which KsDeallocateTransform can release later.
    KtTransform fresh = KsCopyTransform(&temp.t);
    if (!fresh) return report(2);
    ks_xf_bounds_reset();
    KtTransform old = d->internal;
    // The new transform is in place before the old one is released, so the record does not point
    // to a released object.
    d->internal = fresh;
    if (old) KsDeallocateTransform(old);
  }
  // Counted only once the matrix is in place. A failure above leaves the version as it was, and
  // callers who compare versions see no change.
  d->updates.fetch_add(1, std::memory_order_relaxed);
  return report(1);
}

KtStatus proc_debug(KtTransform t) {
  KtXfProcClass *c = proc_class(t);
  KtXfProcData *d = proc_data(t);
  // One position per call-back, with '-' for one not set. A class with copy, matrix and point
  // call-backs prints "-cg--p---". The first 'd' is destroy, the second one debug.
  const char text[10] = {c->user_destroy ? 'd' : '-',      c->user_copy ? 'c' : '-',
                         c->user_get_matrix ? 'g' : '-',   c->user_update ? 'u' : '-',
                         c->user_debug ? 'd' : '-',        c->user_point ? 'p' : '-',
                         c->user_normal ? 'n' : '-',       c->user_inverse_point ? 'P' : '-',
                         c->user_inverse_normal ? 'N' : '-', '\0'};
  ki::diagnostic(kXfDebugSeverity, 896, KI_MODULE_XFORM, static_cast<const char *>(text),
                 static_cast<const void *>(d ? d->user : nullptr),
                 static_cast<KtNat32>(d ? d->updates.load(std::memory_order_relaxed) : 0),
                 static_cast<KtNat32>(d ? d->shares.load(std::memory_order_relaxed) : 0));
  // The call-back receives only the user pointer, so it is left out when there is no data record
  // to take that from.
  if (c->user_debug && d) return c->user_debug(d->user);
  return 0;
}

/* ---- families ------------------------------------------------------------------------------------- */

bool is_null_family_point(const _KtTransformClass *c) { return c->point == null_point; }
// Compares with null_point, since the inverse slot is filled with that same function. The slot
// then counts as free for the matrix family to take.
bool is_null_family_inverse_point(const _KtTransformClass *c) { return c->inverse_point == null_point; }
bool is_null_family_inverse_normal(const _KtTransformClass *c) { return c->inverse_normal == null_normal; }
bool is_null_family_normal(const _KtTransformClass *c) { return c->normal == null_normal; }

// Turns the public handle into the full record if its kind fits, and gives null otherwise. It
// reads c->kind, so the handle must point to a record that still exists;
// KsProcTransformFuncsDeallocate does not use it for that reason.
KtXfProcClass *as_procedural(KtTransformClass c) {
  if (!c || c->kind != KI_TRANSFORM_KIND_PROCEDURAL) return nullptr;
  return static_cast<KtXfProcClass *>(c);
}

}  // namespace

void ks_xf_fill_procedural_class(KtXfProcClass *c, const char *name) {
  // Clears only the base part of the record. The members that KtXfProcClass adds are set one by
  // one at the end, so a new member there needs its own line.
  std::memset(static_cast<_KtTransformClass *>(c), 0, sizeof(_KtTransformClass));
  ks_xf_class_name(c, (name && name[0]) ? name : kUnnamed);
  c->destroy = proc_destroy;
  c->copy = proc_copy;
  c->write = ks_xf_proc_write;
  c->read = ks_xf_proc_read;
  c->get_matrix = proc_get_matrix;
  c->invert = proc_invert;
  c->initialise = proc_nothing;
  c->update = proc_update;
  c->terminate = proc_nothing;
  c->debug = proc_debug;
  // The class starts with every operation refused. KsProcTransformSetFunc swaps in the matrix or
  // user functions as call-backs arrive.
  c->point = null_point;
  c->vector = null_vector;
  c->normal = null_normal;
  c->plane_equation = null_plane;
  c->hpoint = null_hpoint;
  c->bounds = null_bounds;
  c->inverse_point = null_point;
  c->inverse_normal = null_normal;
  c->double_point = null_dpoint;
  c->double_vector = null_dvector;
  c->double_normal = null_dnormal;
  c->double_plane_equation = null_dplane;
  c->double_hpoint = null_dhpoint;
  c->inverse_double_point = null_dpoint;
  c->inverse_double_normal = null_dnormal;
  c->kind = KI_TRANSFORM_KIND_PROCEDURAL;
  c->archive_tag = -1;
  c->user_destroy = nullptr;
  c->user_copy = nullptr;
  c->user_write = nullptr;
  c->user_read = nullptr;
  c->user_get_matrix = nullptr;
  c->user_update = nullptr;
  c->user_debug = nullptr;
  c->user_point = nullptr;
  c->user_normal = nullptr;
  c->user_inverse_point = nullptr;
  c->user_inverse_normal = nullptr;
  c->next = nullptr;
  c->live.store(0, std::memory_order_relaxed);
}

KI_API KtTransformClass KsProcTransformFuncsAllocate(const char *name) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->classes) return nullptr;
  void *p = KiFreeListAllocate(s->classes);
  if (!p) return nullptr;
  auto *c = new (p) KtXfProcClass;
  // The record is complete before it enters the chain, so a thread that walks the chain under the
  // lock does not meet a half-filled one.
  ks_xf_fill_procedural_class(c, name);
  std::lock_guard<std::mutex> hold(s->chain_lock);
  // New classes go to the front; the chain runs from the newest to the oldest.
  c->next = s->chain;
  s->chain = c;
  return c;
}

KI_API KtTransformClass KiTransformClassCreate(void) { return KsProcTransformFuncsAllocate(nullptr); }

KI_API KtStatus KiTransformClassSetName(KtTransformClass cls, const char *name) {
  KtXfProcClass *c = as_procedural(cls);
  // Unlike at creation, an empty name is refused and not replaced by the default one.
  if (!c || !name || !name[0]) return kXfBad;
  ks_xf_class_name(c, name);
  return 0;
}

// Stores the call-back and chooses the functions that serve the operations it affects. A user
// call-back comes before the matrix, and the matrix before refusal. The casts check nothing: the
// function must have the signature that belongs to the index. The class is shared, so a change
// reaches every transform made of it.
KI_API KtStatus KsProcTransformSetFunc(KtTransformClass cls, KtInt32 index, KtFunc function) {
  KtXfProcClass *c = as_procedural(cls);
  if (!c) return kXfBad;
  switch (index) {
    case KI_TRANSFORM_CALLBACK_DESTROY:
      c->user_destroy = reinterpret_cast<KtTransformUserDestroyFunc>(function);
      return 0;
    case KI_TRANSFORM_CALLBACK_COPY:
      c->user_copy = reinterpret_cast<KtTransformUserCopyFunc>(function);
      return 0;
    case KI_TRANSFORM_CALLBACK_UPDATE:
      c->user_update = reinterpret_cast<KtTransformUserUpdateFunc>(function);
      return 0;
    case KI_TRANSFORM_CALLBACK_DEBUG:
      c->user_debug = reinterpret_cast<KtTransformUserDebugFunc>(function);
      return 0;
    case KI_TRANSFORM_CALLBACK_GET_MATRIX:
      c->user_get_matrix = reinterpret_cast<KtTransformUserGetMatrixFunc>(function);
      if (!function) return 0;
      // Only slots that are still refused go over to the matrix, so a point or normal call-back
      // set earlier stays in force and the two may be set in either order. Float and double slots
      // change together, so testing the float one is enough.
      if (is_null_family_point(c)) {
        c->point = matrix_point;
        c->double_point = matrix_dpoint;
      }
      if (is_null_family_inverse_point(c)) {
        c->inverse_point = matrix_inverse_point;
        c->inverse_double_point = matrix_inverse_dpoint;
      }
      if (is_null_family_inverse_normal(c)) {
        c->inverse_normal = matrix_inverse_normal;
        c->inverse_double_normal = matrix_inverse_dnormal;
      }
      // Forward normals follow the matrix as the inverse normals do.
      if (is_null_family_normal(c)) {
        c->normal = matrix_normal;
        c->double_normal = matrix_dnormal;
      }
      // No call-back index exists for these operations, so there is no user function to preserve
      // and they always follow the matrix.
      c->vector = matrix_vector;
      c->plane_equation = matrix_plane;
      c->hpoint = matrix_hpoint;
      c->bounds = matrix_bounds;
      c->double_vector = matrix_dvector;
      c->double_plane_equation = matrix_dplane;
      c->double_hpoint = matrix_dhpoint;
      return 0;
    case KI_TRANSFORM_CALLBACK_POINT:
      c->user_point = reinterpret_cast<KtTransformUserPointFunc>(function);
      // Removing the call-back falls back to the next best family. With a matrix call-back set,
      // passing null turns user_point into matrix_point; without one it becomes null_point.
      c->point = function ? user_point : (c->user_get_matrix ? matrix_point : null_point);
      c->double_point = function ? user_dpoint : (c->user_get_matrix ? matrix_dpoint : null_dpoint);
      return 0;
    case KI_TRANSFORM_CALLBACK_NORMAL:
      c->user_normal = reinterpret_cast<KtTransformUserNormalFunc>(function);
      c->normal = function ? user_normal : (c->user_get_matrix ? matrix_normal : null_normal);
      c->double_normal = function ? user_dnormal : (c->user_get_matrix ? matrix_dnormal : null_dnormal);
      return 0;
    case KI_TRANSFORM_CALLBACK_INVERSE_POINT:
      c->user_inverse_point = reinterpret_cast<KtTransformUserPointFunc>(function);
      // The inverse has its own call-back and is not derived from the forward one. A class with
      // only a forward point call-back keeps refusing inverse points.
      c->inverse_point = function ? user_inverse_point : (c->user_get_matrix ? matrix_inverse_point : null_point);
      c->inverse_double_point =
          function ? user_inverse_dpoint : (c->user_get_matrix ? matrix_inverse_dpoint : null_dpoint);
      return 0;
    case KI_TRANSFORM_CALLBACK_INVERSE_NORMAL:
      c->user_inverse_normal = reinterpret_cast<KtTransformUserNormalFunc>(function);
      c->inverse_normal = function ? user_inverse_normal : (c->user_get_matrix ? matrix_inverse_normal : null_normal);
      c->inverse_double_normal =
          function ? user_inverse_dnormal : (c->user_get_matrix ? matrix_inverse_dnormal : null_dnormal);
      return 0;
    default:
      // An index without a case leaves the class as it was.
      return kXfBad;
  }
}

KI_API KtStatus KiTransformClassSetCallBack(KtTransformClass cls, KtInt32 index, KtFunc function) {
  return KsProcTransformSetFunc(cls, index, function);
}

// Frees the record without looking at live, and also when it is not in the chain. The caller must
// know that no transform uses the class any more; KsProcTransformFuncsDeallocate is the variant
// that checks.
KtStatus ks_xf_class_free(KtXfProcClass *c) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->classes || !c) return kXfBad;
  {
    std::lock_guard<std::mutex> hold(s->chain_lock);
    // p points to the link and not to the record, so the head needs no special case. With A, B, C
    // in the chain, removing B writes C into A's next, and removing A writes B into s->chain.
    for (KtXfProcClass **p = &s->chain; *p; p = &(*p)->next)
      if (*p == c) {
        *p = c->next;
        break;
      }
  }
  c->~KtXfProcClass();
  return KiFreeListDeallocate(s->classes, c);
}

KI_API KtStatus KsProcTransformFuncsDeallocate(KtTransformClass cls) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->classes || !cls) return kXfBad;
  KtXfProcClass *c = nullptr;
  {
    // Search, check and unlinking happen under one lock, so of two threads that destroy the same
    // class only one finds it.
    std::lock_guard<std::mutex> hold(s->chain_lock);
    // Found by its address alone: a record destroyed already is not looked into.
    KtXfProcClass **p = &s->chain;
    while (*p && static_cast<KtTransformClass>(*p) != cls) p = &(*p)->next;
    // Null when the search ran off the end, which is why *p is tested before c is read below.
    c = *p;
    // A class that is not in the chain is none of the application's classes; one
    // with transforms still in existence cannot go without leaving them dangling.
    if (!*p || c->live.load(std::memory_order_acquire) != 0) return kXfBad;
    *p = c->next;
  }
  // Done outside the lock, as the record can no longer be reached through the chain.
  c->~KtXfProcClass();
  return KiFreeListDeallocate(s->classes, c);
}

KI_API KtStatus KiTransformClassDestroy(KtTransformClass cls) { return KsProcTransformFuncsDeallocate(cls); }

// Needs three allocations: the transform, its internal identity and the data record. If it fails,
// user remains the caller's and the class's destroy call-back is not run on it.
KI_API KtTransform KsProcTransformCreate(KtTransformClass cls, void *user) {
  KtXfProcClass *c = as_procedural(cls);
  if (!c) return nullptr;
  KtTransform t = KsAllocateTransform();
  KtTransform internal = t ? KsAllocateTransform() : nullptr;
  // Each step is tried only if the one before it succeeded, so testing d alone covers all three.
  KtXfProcData *d = internal ? data_new(user, internal) : nullptr;
  if (!d) {
    if (internal) KsDeallocateTransform(internal);
    if (t) KsDeallocateTransform(t);
    return nullptr;
  }
  // The class is set last. Until then t is an identity, and the release in the failure branch
  // above does not reach proc_destroy.
  ks_xf_set_class(t, c);
  t->data = d;
  return t;
}

KI_API KtTransform KiTransformCreateProcedural(KtTransformClass cls, void *user) {
  return KsProcTransformCreate(cls, user);
}

/* ---- module steps of the procedural layer -------------------------------------------------------------- */

KtStatus KsInitialiseProceduralTransforms(void) {
  KtXfState *s = ks_xf_state();
  // An existing store means this step has been done; repeating it would lose the store and reset
  // the chain.
  if (!s || s->procedural) return kXfBad;
  s->procedural = KiFreeListCreate(KI_FREELIST_XFORM_PROCEDURAL, sizeof(KtXfProcData));
  s->classes = KiFreeListCreate(KI_FREELIST_XFORM_CLASSES, sizeof(KtXfProcClass));
  // Both stores exist or neither does. A half-made pair is taken down again, so that a later
  // attempt is not refused by the test above.
  if (!s->procedural || !s->classes) {
    if (s->procedural) KiFreeListDestroy(s->procedural);
    if (s->classes) KiFreeListDestroy(s->classes);
    s->procedural = s->classes = nullptr;
    return kXfNoMemory;
  }
  // The general class is part of the state itself and does not enter the chain, so an application
  // cannot destroy it through KsProcTransformFuncsDeallocate.
  ks_xf_fill_procedural_class(&s->general_class, "ks:general-transform");
  s->chain = nullptr;
  s->procedural_ready = true;
  return 0;
}

KtStatus KsPurgeProceduralTransforms(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->procedural || !s->classes) return kXfBad;
  // The single | evaluates both sides, so the second store is purged even if the first purge
  // fails; || would skip it.
  return KiFreeListPurge(s->procedural) | KiFreeListPurge(s->classes);
}

KtStatus KsTerminateProceduralTransforms(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->procedural || !s->classes) return kXfBad;
  {
    std::lock_guard<std::mutex> hold(s->chain_lock);
    // Cleared before the stores are destroyed, so that the chain does not lead into released
    // memory.
    s->chain = nullptr;  // the records go with their store
  }
  KtStatus status = KiFreeListDestroy(s->procedural) | KiFreeListDestroy(s->classes);
  // Null stores make the later calls refuse, and they allow KsInitialiseProceduralTransforms to
  // run again.
  s->procedural = s->classes = nullptr;
  s->procedural_ready = false;
  return status;
}
