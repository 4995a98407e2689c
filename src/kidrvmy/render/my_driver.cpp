// The plug-in's image driver "kidrvmy": rows go into the render image (or a custom
// render's buffer) and the render window is asked to redraw.
//
// The renderers hand over linear radiance; the driver is where it is encoded for
// display, once, with the driver's gamma (KI_CONTROL_DRIVER_GAMMA, 1.0 until the
// plug-in sets the gamma its host colours are linearised with). Rows of floats are
// encoded before they are rounded to bytes, so that dark colours keep their levels;
// rows that come as bytes are encoded through a table.
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "kidrvmy.h"
#include "kidriver.h"
#include "ki_support.hpp"
#include "my_plugin.hpp"
#include "render/my_render.hpp"

namespace {

KtStatus nothing() { return 0; }

constexpr KtStatus kRefused = KI_STATUS_BAD_ARG;
constexpr KtStatus kNotAnswered = 0x102;  // a control this driver does not have
constexpr KtFloat kLinearGamma = 1.0f;

// Linear values in 0..1 to display bytes: byte b for v^(1/gamma) within half a level
// of b / 255. Threshold b is the least linear value that shows as b, so a host colour
// byte linearised with the same gamma ((b - 0.5) / 255)^gamma shows as b again.
class DisplayEncoding {
 public:
  DisplayEncoding() { set_gamma(kLinearGamma); }

  KtFloat gamma() const { return gamma_; }

  void set_gamma(KtFloat gamma) {
    gamma_ = gamma;
    threshold_[0] = 0.0f;  // never read: byte 0 is what no threshold reaches
    for (int b = 1; b < 256; ++b)
      threshold_[b] = static_cast<KtFloat>(std::exp(gamma * std::log((b - 0.5) / 255.0)));
    for (int b = 0; b < 256; ++b) byte_table_[b] = encode(static_cast<KtFloat>(b / 255.0));
  }

  // Eight comparisons; a value below the first threshold (also not a number) shows as 0.
  KtNat8 encode(KtFloat v) const {
    unsigned b = 0;
    for (unsigned step = 128; step; step >>= 1)
      if (v >= threshold_[b + step]) b += step;
    return static_cast<KtNat8>(b);
  }

  void encode_bytes(const KtNat8 *in, KtNat8 *out, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i) out[i] = byte_table_[in[i]];
  }

  void encode_floats(const KtFloat *in, KtNat8 *out, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i) out[i] = encode(in[i]);
  }

 private:
  KtFloat gamma_ = kLinearGamma;
  KtFloat threshold_[256];
  KtNat8 byte_table_[256];
};

// The driver's state. Rows arrive on the render thread; the gamma is set on the main
// thread before a render. The lock covers the encoding and the row it is written to.
struct DriverState {
  std::mutex lock;
  DisplayEncoding encoding;
  // The encoded row: as wide as the render image can be (a custom render's buffer may
  // take a row that wide), more for a wider image begun.
  std::vector<KtNat8> row = std::vector<KtNat8>(static_cast<std::size_t>(cRGBImage::kCapacity) * 3);
};

DriverState &state() {
  static DriverState *s = new DriverState();  // lives until the process ends
  return *s;
}

// The bytes of one row of the image begun last (its columns xmin to xmax); -1 before
// the first image, when the render image's own width is taken.
std::atomic<long> g_row_bytes{-1};

KtStatus image_begin(KtInt32 xmin, KtInt32 xmax, KtInt32, KtInt32) {
  g_row_bytes.store(xmax >= xmin ? (static_cast<long>(xmax) - xmin + 1) * 3 : 0, std::memory_order_relaxed);
  return 0;
}

// The bytes of the row a renderer hands over: the begun image's, else the render image's.
std::size_t row_bytes() {
  const long begun = g_row_bytes.load(std::memory_order_relaxed);
  return begun >= 0 ? static_cast<std::size_t>(begun) : static_cast<std::size_t>(cRGBImage::instance()->GetWidth()) * 3;
}

// An encoded row to the custom render's buffer or the render image.
void deliver(KtInt32 row, const KtNat8 *rgb, std::size_t bytes) {
  MyKcExSesmanNotification &n = MyKcExSesmanNotification::instance();
  if (n.HandleCustomRenderScanline(row, rgb)) return;
  cRGBImage *image = cRGBImage::instance();
  image->addScanline(row, rgb, static_cast<long>(bytes));
  if (n.liveUpdate()) Corvane::instance().updateRenderWindowImage(image);
}

// Nothing thrown goes back to the renderer that hands the row over: a row that finds
// no memory is answered with the no-memory status.
template <typename In, void (DisplayEncoding::*Encode)(const In *, KtNat8 *, std::size_t) const>
KtStatus encoded_row(KtInt32 row, const In *values) {
  if (!values) return kRefused;
  const std::size_t bytes = row_bytes();
  DriverState &s = state();
  std::lock_guard<std::mutex> held(s.lock);
  try {
    if (s.row.size() < bytes) s.row.resize(bytes);
    (s.encoding.*Encode)(values, s.row.data(), bytes);
    deliver(row, s.row.data(), bytes);
  } catch (const std::bad_alloc &) {
    return KI_STATUS_NO_MEMORY;
  }
  return 0;
}

KtStatus KestrovaRenderScanlineCallback(KtInt32 row, const KtNat8 *rgb) {
  return encoded_row<KtNat8, &DisplayEncoding::encode_bytes>(row, rgb);
}

KtStatus KestrovaRenderFloatScanlineCallback(KtInt32 row, const KtColour *rgb) {
  return encoded_row<KtFloat, &DisplayEncoding::encode_floats>(row, reinterpret_cast<const KtFloat *>(rgb));
}

KtStatus KestrovaRenderImageCallback(KtNat32 flag, KtNat32 id, KtFunc *word) {
  if (flag != 0 || !word) return 0;
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END:
    case KI_CALLBACK_DRIVER_IMAGE_END: *word = ki::as_func(nothing); break;
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(image_begin); break;
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: *word = ki::as_func(KestrovaRenderScanlineCallback); break;
    case KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT: *word = ki::as_func(KestrovaRenderFloatScanlineCallback); break;
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: *word = ki::as_func(KestrovaRenderCheckInterrupt); break;
    default: break;
  }
  return 0;
}

// The one control the driver has: its gamma, a positive finite float.
KtStatus KestrovaRenderControlSet(KtNat32 key, _data *value) {
  if (key != KI_CONTROL_DRIVER_GAMMA) return kNotAnswered;
  if (!value || value->type != KI_TYPE_FLOAT || !(value->value.flt > 0.0f) || !std::isfinite(value->value.flt))
    return kRefused;
  DriverState &s = state();
  std::lock_guard<std::mutex> held(s.lock);
  s.encoding.set_gamma(value->value.flt);
  return 0;
}

KtStatus KestrovaRenderControlGet(KtNat32 key, _data *value) {
  if (key != KI_CONTROL_DRIVER_GAMMA) return kNotAnswered;
  if (!value) return kRefused;
  *value = ki::data_float(display_gamma());
  return 0;
}

KtStatus my_driver_entry(KtNat32 query, _data *answer) {
  if (!answer) return 0;
  switch (query) {
    case KI_QUERY_CONTROL_SET: *answer = ki::data_func(KestrovaRenderControlSet); break;
    case KI_QUERY_CONTROL_GET: *answer = ki::data_func(KestrovaRenderControlGet); break;
    case KI_QUERY_NAME: *answer = ki::data_string("kidrvmy"); break;
    case 12: *answer = ki::data_func(KestrovaRenderImageCallback); break;
    default: break;
  }
  return 0;
}

}  // namespace

KtStatus my_driver_entry_for_tests(KtNat32 query, _data *answer) { return my_driver_entry(query, answer); }

KtFloat display_gamma() {
  DriverState &s = state();
  std::lock_guard<std::mutex> held(s.lock);
  return s.encoding.gamma();
}

KI_API KtStatus KSCreateCustomDriver(void) {
  return KiDriverCreate(my_driver_entry) && KiDriverFindFromName("kidrvmy") ? 0 : 2;
}
