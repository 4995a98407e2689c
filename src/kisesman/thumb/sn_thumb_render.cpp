// One icon render: a session view of a sample scene draws one forced main update
// into a fresh image, which replaces the owner's icon only when the render worked.

#include "ki_image.h"
#include "ki_session_view.h"
#include "kidriver.h"
#include "kiview.h"
#include "views/sn_session_view.h"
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

// The icon's pixels, 48 x 48.
KtImage *icon_image() {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  if (KiImageSetWidth(image, kSnIconSide) != 0 || KiImageSetHeight(image, kSnIconSide) != 0 ||
      KI_FAILED(KiImageAllocateData(image))) {
    KiImageDestroy(image);
    return nullptr;
  }
  return image;
}

// A memory-image driver draws into the image it holds while it is current: the
// view's driver is made current for the render and given the icon, and the driver
// current before comes back afterwards. Other drivers take the icon as the device.
struct DriverFor {
  _KtDriver *driver, *before;
  bool holds_image = false;
  DriverFor(_KtDriver *d, KtImage *image) : driver(d), before(KiDriverGet()) {
    if (!driver) return;
    if (before != driver) KiDriverSet(driver);  // the one before may not close cleanly
    _data held = ki::data_ptr(image);
    holds_image = KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &held) == 0;
  }
  ~DriverFor() {
    if (!driver) return;
    if (holds_image) {
      _data none = ki::data_ptr(nullptr);
      KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &none);
    }
    if (before && before != driver && KiDriverGet() != before) KiDriverSet(before);
  }
};

}  // namespace

void *ks_sn_thumbnail_image_driver(void) {
  void *driver = ks_sn_session_view_image_driver();
  return driver ? driver : KiDriverFindFromName("kidrvimg");
}

_KtEntity *ks_sn_thumbnail_view_create(const char *name, KtView view) {
  if (!view) return nullptr;
  _KtEntity *e = ks_sn_session_view_create(name, reinterpret_cast<_KtEntity *>(uintptr_t{1}),
                                           ks_sn_thumbnail_image_driver(), nullptr, view);
  if (!e) KiViewDestroy(view);
  return e;
}

KtStatus ks_sn_thumbnail_render(_KtEntity *session_view, void **slot, KtNat32 update_flags) {
  if (!session_view || !slot) return kSnBad;
  KtSessionViewData *v = ks_sn_session_view_data(session_view);
  if (!v) return kSnBad;
  KtImage *image = icon_image();
  if (!image) return kSnNoMemory;
  KtStatus s = set_size_and_device(session_view, image);
  if (!KI_FAILED(s)) {
    DriverFor current(static_cast<_KtDriver *>(v->driver), image);
    KtEntityWord flags[] = {update_flags};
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
