// Module 37, "kidrvdum": a driver that takes every display, image, row, colour and
// line and leaves no trace, and that never reads or writes a file.

#include "kidriver.h"
#include "kidrvdum.h"
#include "ki_module.hpp"

namespace {

constexpr const char *kName = "kidrvdum";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x4567822Fu;
constexpr KtStatus kRefused = KI_COND_BAD_ARG;  // 0x12

template <KtStatus S, typename... A> KtStatus answer(A...) { return S; }

KtFunc function(KtNat32 id) {
  using Point2 = const KtInt32 *;
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END:
    case KI_CALLBACK_DRIVER_IMAGE_END:
    case KI_CALLBACK_DRIVER_CLEAR: return ki::as_func(answer<0>);
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: return ki::as_func(answer<0, KtInt32, KtInt32, KtInt32, KtInt32>);
    case KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8:
    case KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8: return ki::as_func(answer<0, const KtNat8 *>);
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: return ki::as_func(answer<0, KtInt32, const KtNat8 *>);
    case KI_CALLBACK_DRIVER_INPUT_DATA:
    case KI_CALLBACK_DRIVER_INPUT_TEST: return ki::as_func(answer<KI_COND_NOT_AVAILABLE, KtImage *>);
    case KI_CALLBACK_DRIVER_LINE2: return ki::as_func(answer<0, Point2, Point2>);
    case KI_CALLBACK_DRIVER_EDGE_FLAG: return ki::as_func(answer<0, KtBitfield>);
    case KI_CALLBACK_DRIVER_IMAGE_TYPE: return ki::as_func(answer<0, KtInt32>);
    default: return nullptr;
  }
}

KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET) return KI_STATUS_BAD_ARG;
  if (!word) return KI_STATUS_BAD_ARG;
  *word = function(id);
  return 0;
}

KtStatus control_get(KtNat32 key, _data *value) {
  switch (key) {
    case KI_CONTROL_DRIVER_FILE_SUFFIX: return value ? ki::answer(value, ki::data_string("DUM")) : kRefused;
    case KI_CONTROL_DRIVER_FILE: return 0;  // no file: the value is left as it is
    default: return kRefused;
  }
}

KtStatus control_set(KtNat32 key, _data *) { return key == KI_CONTROL_DRIVER_FILE ? 0 : kRefused; }

// The driver belongs to the driver module from here on, which destroys it at its end.
KtStatus initialise(void) {
  KiDriverCreate(KiEntryDriverDummy);
  return 0;
}

KtStatus terminate(void) { return 0; }

constexpr ki::ModuleInfo kInfo = {
    .number = KI_MODULE_DRIVER_DUMMY,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .control_set = control_set,
    .control_get = control_get,
    .callback = call_back,
    .build_time = kBuildTime,
};

}  // namespace

KI_API KtStatus KiEntryDriverDummy(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
