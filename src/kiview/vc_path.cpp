// View paths: polylines of world or homogeneous screen points drawn straight into
// the calling thread's current image driver, each segment clipped against the six
// planes of the current view. The path state and the bound driver call-backs are
// the calling thread's own.

#include <utility>

#include "vc_internal.h"

namespace {

using vc::kBad;

constexpr KtInt32 kSegmentPoints = 2;

// One clip plane: moves the end that lies outside onto the plane; false when both
// ends are outside.
bool clip_segment(KtViewClipFunc f, void *context, KtHPoint *a, KtHPoint *b, bool *end_clipped) {
  // A value above zero is inside. A point exactly on the plane counts as outside, so a segment
  // that only touches it from outside is dropped.
  const KtFloat da = f(&a->x, context), db = f(&b->x, context);
  if (da > 0 && db > 0) return true;
  if (da <= 0 && db <= 0) return false;
  KtHPoint *moved = da > 0 ? b : a;
  const KtHPoint *kept = da > 0 ? a : b;
  // t is the share of the moved end in the blend, taken from the two plane values. With da = 3 and
  // db = -1, t = 0.75 and the new b is 0.75 b + 0.25 a; for a plane linear in the coordinates its
  // value there is 0.75 * -1 + 0.25 * 3 = 0.
  const KtFloat t = da > 0 ? da / (da - db) : db / (db - da);
  const KtFloat u = 1.0f - t;
  moved->x = t * moved->x + u * kept->x;
  moved->y = t * moved->y + u * kept->y;
  moved->z = t * moved->z + u * kept->z;
  moved->w = t * moved->w + u * kept->w;
  if (da > 0) *end_clipped = true;
  return true;
}

void add_point(VcContext *c, const KtHPoint &p) {
  VcPath &path = c->path;
  if (path.starting) {
    path.last = p;
    path.starting = 0;
    // Until a segment has been sent the path counts as cut, so KiPathEnd after a single point
    // calls no end call-back.
    path.end_clipped = 1;
    return;
  }
  KtHPoint *a = path.segment[0], *b = path.segment[1];
  *a = path.last;
  *b = p;
  // The unclipped point is kept before the planes move a and b in place; the next segment must
  // start from the true corner, not from where this one was cut.
  path.last = p;
  bool end_clipped = false;
  const KtViewClipFunc *planes = c->working_copy.clip_functions;
  for (int i = 0; i < 6; ++i)
    if (!clip_segment(planes[i], c, a, b, &end_clipped)) return;
  KiDriverImagePrimitive(nullptr, KI_VIEW_PATH_PRIMITIVE, kSegmentPoints, &path.primitive);
  // The buffer of the end just sent becomes the start buffer of the next segment.
  // path.primitive.screen points at the segment array itself, so the swap shows there without a
  // new assignment.
  std::swap(path.segment[0], path.segment[1]);
  path.end_clipped = end_clipped ? 1 : 0;
}

}  // namespace

void ks_vc_init_path(VcContext *c) {
  VcPath &path = c->path;
  path.segment[0] = &path.buffers[0];
  path.segment[1] = &path.buffers[1];
  path.primitive.values = nullptr;
  path.primitive.screen = path.segment;
}

void ks_vc_bind_driver(VcContext *c) {
  constexpr KtNat32 kIds[kVcDriverSlots] = {KI_CALLBACK_DRIVER_CHECK_INTERRUPT, KI_CALLBACK_DRIVER_PRIM_BEGIN,
                                            KI_CALLBACK_DRIVER_PRIM_END,        KI_CALLBACK_DRIVER_POINT2,
                                            KI_CALLBACK_DRIVER_POINT3,          KI_CALLBACK_DRIVER_POINT4};
  for (int i = 0; i < kVcDriverSlots; ++i) c->driver[i] = KiCallBackGet(kIds[i]);
  c->driver_bound = true;
}

KI_API KtStatus KiPathBegin(void) {
  VcContext *c = ks_vc_context();
  if (!c) return kBad;
  c->path.starting = 1;
  ks_vc_driver(c);
  return 0;
}

KI_API KtStatus KiPathPoint4(const KtHPoint *point) {
  VcContext *c = ks_vc_context();
  if (!c || !point) return kBad;
  add_point(c, *point);
  return 0;
}

KI_API KtStatus KiPathPoint3(const KtPoint *point) {
  VcContext *c = ks_vc_context();
  if (!c || !point) return kBad;
  _view_config *r = &c->working_copy;
  // Pending changes are evaluated first, or the point would go through the matrix of the former
  // camera.
  if (r->flags & KI_VIEW_FLAG_MODIFIED) ks_vc_evaluate(c, r);
  const KtMatrix &m = r->screen_data->world_to_screen;
  const double x = point->x, y = point->y, z = point->z;
  const KtHPoint h = {static_cast<KtFloat>(x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0]),
                      static_cast<KtFloat>(x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1]),
                      static_cast<KtFloat>(x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2]),
                      static_cast<KtFloat>(x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3])};
  add_point(c, h);
  return 0;
}

KI_API KtStatus KiPathEnd(void) {
  VcContext *c = ks_vc_context();
  if (!c) return kBad;
  if (c->path.end_clipped) return 0;
  if (auto end = reinterpret_cast<KtDriverFunc>(ks_vc_driver(c)[kVcPrimEnd])) end();
  return 0;
}

KI_API KtStatus KiViewDebug(void) { return 0; }
