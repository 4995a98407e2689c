// One icon render: a session view of a sample scene draws one forced main update
// into a fresh image, which replaces the owner's icon only when the render worked.

#include "ki_image.h"
#include "ki_session_view.h"
#include "sn_entities.h"
#include "sn_internal.h"
#include "thumb/sn_thumb.h"

namespace {

constexpr KtNat32 kVarWidth = 0xB08015u, kVarHeight = 0xB08016u, kVarDevice = 0xB08018u;

KtStatus set_size_and_device(_KtEntity *view, KtImage *image) {
  _data side = ki::data_nat32(kSnIconSide);
  KtStatus s = ks_sn_entity_set_variable(view, kVarWidth, &side);
  if (KI_FAILED(s)) return s;
  side = ki::data_nat32(kSnIconSide);
  s = ks_sn_entity_set_variable(view, kVarHeight, &side);
  if (KI_FAILED(s)) return s;
  _data device = ki::data_ptr(image);
  return ks_sn_entity_set_variable(view, kVarDevice, &device);
}

void detach_device(_KtEntity *view) {
  _data none = ki::data_ptr(nullptr);
  ks_sn_entity_set_variable(view, kVarDevice, &none);
}

}  // namespace

KtStatus ks_sn_thumbnail_render(_KtEntity *session_view, void **slot) {
  if (!session_view || !slot) return kSnBad;
  KtImage *image = KiImageCreate();
  if (!image) return kSnNoMemory;
  KtStatus s = set_size_and_device(session_view, image);
  if (!KI_FAILED(s)) {
    KtEntityWord flags[] = {kSnIconUpdateFlags};
    s = ks_sn_entity_action(session_view, KI_SESSION_VIEW_ACTION_RENDER, flags);
  }
  detach_device(session_view);
  if (KI_FAILED(s)) {
    KiImageDestroy(image);
    return s;
  }
  if (*slot && *slot != image) KiImageDestroy(static_cast<KtImage *>(*slot));
  *slot = image;
  return s;
}
