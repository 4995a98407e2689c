// A 4096 x 4096 picture of float RGB pixels for the row benchmarks, and a driver
// that answers display and image begin and end, the interrupt check and 8-bit rows
// only, each row going to one sink (so the driver module converts float rows).
#ifndef KI_BENCH_ROWS_H
#define KI_BENCH_ROWS_H

#include <atomic>
#include <vector>

#include "ki_support.hpp"
#include "kidriver.h"

namespace kibench {

constexpr KtInt32 kRowsWidth = 4096, kRowsHeight = 4096;

inline unsigned g_row_sink = 0;

inline KtStatus row_sink(KtInt32, const KtNat8 *p) {
  g_row_sink += p[0] + p[3 * kRowsWidth - 1];
  return 0;
}

namespace rows_detail {
inline KtStatus nothing() { return 0; }
inline KtStatus image_begin(KtInt32, KtInt32, KtInt32, KtInt32) { return 0; }
inline KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END:
    case KI_CALLBACK_DRIVER_IMAGE_END:
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: *word = ki::as_func(nothing); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(image_begin); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: *word = ki::as_func(row_sink); return 0;
    default: *word = nullptr; return KI_STATUS_BAD_ARG;
  }
}
}  // namespace rows_detail

// The driver's entry (for KiDriverCreate).
inline KtStatus row_sink_driver(KtNat32 query, _data *a) {
  a->type = KI_TYPE_NULL;
  if (query == KI_QUERY_CALLBACK) return ki::answer(a, ki::data_func(rows_detail::call_back));
  if (query == KI_QUERY_NAME) return ki::answer(a, ki::data_string("benchdrv"));
  return 0;
}

// A driver that takes rows of every kind the renderers send (8-bit, float RGB and RGBA)
// and counts them, for the benchmarks of whole renders.
inline std::atomic<long> g_rows_taken{0};

namespace rows_detail {
inline KtStatus image_type(KtInt32) { return 0; }
inline KtStatus any_row(KtInt32, const void *) {
  ++g_rows_taken;
  return 0;
}
inline KtStatus any_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END:
    case KI_CALLBACK_DRIVER_IMAGE_END:
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: *word = ki::as_func(nothing); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(image_begin); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_TYPE: *word = ki::as_func(image_type); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8:
    case KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT:
    case KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT: *word = ki::as_func(any_row); return 0;
    default: *word = nullptr; return KI_STATUS_BAD_ARG;
  }
}
}  // namespace rows_detail

// The counting driver's entry (for KiDriverCreate).
inline KtStatus counting_rows_driver(KtNat32 query, _data *a) {
  a->type = KI_TYPE_NULL;
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("bench rows"));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(rows_detail::any_call_back));
    default: return 0;
  }
}

struct FloatPicture {
  std::vector<KtColour> pixels;
  FloatPicture() : pixels(static_cast<size_t>(kRowsWidth) * kRowsHeight) {
    for (size_t i = 0; i < pixels.size(); ++i) {
      const float v = static_cast<float>(i % 1021) / 1000.0f - 0.01f;  // some below 0, some above 1
      pixels[i] = KtColour{v, 1.0f - v, 0.5f * v};
    }
  }
  const KtColour *row(KtInt32 y) const { return pixels.data() + static_cast<size_t>(y) * kRowsWidth; }
};

inline const FloatPicture &float_picture() {
  static FloatPicture p;
  return p;
}

}  // namespace kibench

#endif
