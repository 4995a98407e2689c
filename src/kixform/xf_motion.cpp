// Linear motion: the built-in procedural class whose transforms translate by the
// kernel's current time times a velocity.

#include <limits>

#include "ki_time.h"
#include "xf_internal.h"

namespace {

// Supplies time-driven translations on top of the procedural transform layer.
// KiTransformCreateLinearMotion takes a KtXfMotion record from the free list in the state and
// passes it on as the transform's user data, which the call-backs receive as their user argument.
// motion_update rewrites both matrices from the clock, while motion_get_matrix only points into
// the record, so a matrix is as fresh as the last update. KsInitialiseLinearMotion must have made
// the list and the class before a motion can be created.
KtStatus motion_destroy(void *user) {
  KtXfState *s = ks_xf_state();
  if (!user) return 0;
  if (!s || !s->motion) return kXfBad;
  return KiFreeListDeallocate(s->motion, user);
}

KtStatus motion_get_matrix(void *user, KtDouble **matrix, KtDouble **inverse) {
  auto *d = static_cast<KtXfMotion *>(user);
  if (!d) return kXfBad;
  if (matrix) *matrix = &d->matrix[0][0];
  if (inverse) *inverse = &d->inverse[0][0];
  return 0;
}

void set_translation(KtXfMotion *d, KtDouble t) {
  KiMatrixSetIdentity(d->matrix);
  KiMatrixSetIdentity(d->inverse);
  // The translation sits in the last row. With velocity (2, 0, 0) and t = 3, matrix[3][0] is 6 and
  // inverse[3][0] is -6.
  for (int j = 0; j < 3; ++j) {
    d->matrix[3][j] = t * d->velocity[j];
    d->inverse[3][j] = -t * d->velocity[j];
  }
}

KtInt32 motion_update(void *user) {
  auto *d = static_cast<KtXfMotion *>(user);
  if (!d) return 2;
  const KtDouble t = KiTimeGet();
  // An unchanged time answers 0 and leaves the matrices alone. The NaN set at creation equals
  // nothing, so the first update goes on to answer 1, even at time 0.
  if (t == d->time) return 0;
  d->time = t;
  set_translation(d, t);
  return 1;
}

KtStatus motion_debug(void *) { return 0; }

}  // namespace

KI_API KtTransform KiTransformCreateLinearMotion(const KtDoubleVector *velocity) {
  KtXfState *s = ks_xf_state();
  if (!velocity || !s || !s->motion || !s->motion_class) return nullptr;
  auto *d = static_cast<KtXfMotion *>(KiFreeListAllocate(s->motion));
  if (!d) return nullptr;
  d->velocity[0] = velocity->x;
  d->velocity[1] = velocity->y;
  d->velocity[2] = velocity->z;
  // Until its first update the motion is the identity, at a time that matches no time.
  d->time = std::numeric_limits<KtDouble>::quiet_NaN();
  set_translation(d, 0);
  KtTransform t = KsProcTransformCreate(s->motion_class, d);
  // Without a transform to hold it, the record still belongs to this function and goes back to the
  // list.
  if (!t) KiFreeListDeallocate(s->motion, d);
  return t;
}

KtStatus KsInitialiseLinearMotion(void) {
  KtXfState *s = ks_xf_state();
  if (!s || s->motion) return kXfBad;
  s->motion = KiFreeListCreate(KI_FREELIST_XFORM_MOTION, sizeof(KtXfMotion));
  if (!s->motion) return kXfNoMemory;
  KtTransformClass c = KsProcTransformFuncsAllocate("ks:linear-motion");
  if (!c) {
    KiFreeListDestroy(s->motion);
    // Back to null, because a later initialise refuses while a list is present.
    s->motion = nullptr;
    return kXfNoMemory;
  }
  KsProcTransformSetFunc(c, KI_TRANSFORM_CALLBACK_DESTROY, ki::as_func(motion_destroy));
  KsProcTransformSetFunc(c, KI_TRANSFORM_CALLBACK_GET_MATRIX, ki::as_func(motion_get_matrix));
  KsProcTransformSetFunc(c, KI_TRANSFORM_CALLBACK_UPDATE, ki::as_func(motion_update));
  KsProcTransformSetFunc(c, KI_TRANSFORM_CALLBACK_DEBUG, ki::as_func(motion_debug));
  s->motion_class = static_cast<KtXfProcClass *>(c);
  return 0;
}

KtStatus KsPurgeLinearMotion(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->motion) return kXfBad;
  return KiFreeListPurge(s->motion);
}

KtStatus KsTerminateLinearMotion(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->motion || !s->motion_class) return kXfBad;
  KtStatus status = KiFreeListDestroy(s->motion);
  // From here on motion_destroy refuses with kXfBad instead of returning a record to a list that
  // is gone.
  s->motion = nullptr;
  // The module is going: the class goes whatever motion transforms remain.
  status |= ks_xf_class_free(s->motion_class);
  s->motion_class = nullptr;
  return status;
}
