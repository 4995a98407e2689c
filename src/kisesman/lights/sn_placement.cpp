// Placement records of light studios and sceneries: the user's scale, rotation and
// offset turned into a transform, and bounds fixed in the world.

#include <cstring>

#include "lights/sn_light.h"

KtStatus ks_sn_orient_initialise(KtSnOrientation *o, KtNat32 type, KtNat32 scale_type) {
  if (!o) return kSnBad;
  std::memset(o, 0, sizeof *o);
  for (KtFloat &s : o->scale) s = 1;
  o->type = type;
  o->scale_type = scale_type;
  return 0;
}

KtStatus ks_sn_orient_copy(KtSnOrientation *to, const KtSnOrientation *from) {
  if (!to || !from) return kSnBad;
  *to = *from;
  return 0;
}

KtTransform ks_sn_orient_get_transform(const KtSnOrientation *o, const KtFloat *, _KtEntity *) {
  if (!o) return nullptr;
  KtTransform t = KiTransformCreate();
  if (!t) return nullptr;
  KtStatus s = KiTransformScale(t, o->scale[0], o->scale[1], o->scale[2]);
  static constexpr KtDoubleVector kAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const KtDoublePoint origin = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    if (o->rotation[i] != 0) s |= KiTransformRotateAxis(t, &origin, &kAxes[i], o->rotation[i]);
  const KtDoubleVector offset = {o->offset[0], o->offset[1], o->offset[2]};
  s |= KiTransformTranslate(t, &offset);
  if (KI_FAILED(s)) {
    KiTransformDestroy(t);
    return nullptr;
  }
  return t;
}

KtStatus ks_sn_orient_fix(KtSnOrientation *o, const KtFloat *bounds, void *, void *) {
  if (!o || !bounds) return kSnBad;
  std::memcpy(o->bounds, bounds, sizeof o->bounds);
  o->flags |= kSnOrientBounds;
  return 0;
}

KtStatus ks_sn_orient_get_bounds(const KtSnOrientation *o, KtFloat *bounds) {
  if (!o || !bounds || !(o->flags & kSnOrientBounds)) return kSnBad;
  std::memcpy(bounds, o->bounds, sizeof o->bounds);
  return 0;
}

KtStatus ks_sn_orient_debug(const KtSnOrientation *o) {
  if (!o) return kSnBad;
  ks_sn_session_output_message(nullptr, "Orientation: %u, Scale type: %u, Flags: 0x%x\n", o->type, o->scale_type,
                               static_cast<KtNat32>(o->flags));
  return 0;
}

void ks_sn_orient_keep_bounds(KtSnOrientation *to, const KtSnOrientation *from) {
  std::memcpy(to->bounds, from->bounds, sizeof to->bounds);
  to->flags = static_cast<KtNat16>((to->flags & ~kSnOrientBounds) | (from->flags & kSnOrientBounds));
}
