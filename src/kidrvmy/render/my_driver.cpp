// The plug-in's image driver "kidrvmy": rows go into the render image (or a custom
// render's buffer) and the render window is asked to redraw.
#include <atomic>

#include "kidrvmy.h"
#include "kidriver.h"
#include "ki_support.hpp"
#include "my_plugin.hpp"
#include "render/my_render.hpp"

namespace {

KtStatus nothing() { return 0; }

// The bytes of one row of the image begun last (its columns xmin to xmax); -1 before
// the first image, when the render image's own width is taken.
std::atomic<long> g_row_bytes{-1};

KtStatus image_begin(KtInt32 xmin, KtInt32 xmax, KtInt32, KtInt32) {
  g_row_bytes.store(xmax >= xmin ? (static_cast<long>(xmax) - xmin + 1) * 3 : 0, std::memory_order_relaxed);
  return 0;
}

KtStatus KestrovaRenderScanlineCallback(KtInt32 row, const KtNat8 *rgb) {
  MyKcExSesmanNotification &n = MyKcExSesmanNotification::instance();
  if (n.HandleCustomRenderScanline(row, rgb)) return 0;
  cRGBImage *image = cRGBImage::instance();
  image->addScanline(row, rgb, g_row_bytes.load(std::memory_order_relaxed));
  if (n.liveUpdate()) Corvane::instance().updateRenderWindowImage(image);
  return 0;
}

KtStatus KestrovaRenderImageCallback(KtNat32 flag, KtNat32 id, KtFunc *word) {
  if (flag != 0 || !word) return 0;
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END:
    case KI_CALLBACK_DRIVER_IMAGE_END: *word = ki::as_func(nothing); break;
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(image_begin); break;
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: *word = ki::as_func(KestrovaRenderScanlineCallback); break;
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: *word = ki::as_func(KestrovaRenderCheckInterrupt); break;
    default: break;
  }
  return 0;
}

KtStatus my_driver_entry(KtNat32 query, _data *answer) {
  if (!answer) return 0;
  if (query == KI_QUERY_NAME) *answer = ki::data_string("kidrvmy");
  else if (query == 12) *answer = ki::data_func(KestrovaRenderImageCallback);
  return 0;
}

}  // namespace

KtStatus my_driver_entry_for_tests(KtNat32 query, _data *answer) { return my_driver_entry(query, answer); }

KI_API KtStatus KSCreateCustomDriver(void) {
  if (!KiDriverCreate(my_driver_entry)) return 2;
  return KiDriverFindFromName("kidrvmy") ? 0 : 2;
}
