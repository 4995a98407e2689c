// The null driver "kidrvnul": current before any other, source of most defaults.
// It draws nothing; it reads text lines from standard input, writes text to
// standard error and turns the interrupt signal into its interrupt check.

#include <signal.h>

#include <cctype>
#include <cstdio>

#include "dr_internal.h"

namespace {

using namespace dr;

// Set by the signal handler, taken by the interrupt check. One flag for the
// process: the handler does nothing but set it.
std::atomic<int> g_interrupt{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
struct sigaction g_previous;
bool g_installed = false;

void on_interrupt(int) { g_interrupt.store(1, std::memory_order_relaxed); }

// Drawing calls answer "not available" whatever they are given.
template <KtStatus S, typename... A> KtStatus answer(A...) { return S; }

KtStatus check_interrupt(void) {
  if (!g_interrupt.exchange(0, std::memory_order_acq_rel)) return 0;
  ki::diagnostic(0, 414, kModule);
  return KI_STATUS_INTERRUPTED;
}

// One line of at most size - 1 characters; control characters at its end (the line
// end among them) are taken off.
KtInt32 text_input(char *buffer, KtInt32 size) {
  if (!buffer || size <= 0) return -1;
  if (!std::fgets(buffer, size, stdin)) return -1;
  size_t n = std::strlen(buffer);
  bool removed = false;
  while (n > 0 && std::iscntrl(static_cast<unsigned char>(buffer[n - 1]))) {
    buffer[--n] = '\0';
    removed = true;
  }
  return removed ? static_cast<KtInt32>(n) : size;
}

KtStatus text_output(const char *text) {
  if (!text) return kBad;
  return std::fputs(text, stderr) < 0 ? kNotAvailable : 0;
}

KtImage *bitblt(KtImage *) { return nullptr; }
KtInt32 channel_supported(KtInt32) { return 0; }

constexpr KtStatus N = kNotAvailable;
using Point2 = const KtInt32 *;

KtFunc function(KtNat32 id) {
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END:
    case KI_CALLBACK_DRIVER_IMAGE_END:
    case KI_CALLBACK_DRIVER_PRIM_END:
    case KI_CALLBACK_DRIVER_CLEAR:
    case KI_CALLBACK_DRIVER_REFRESH:
    case KI_CALLBACK_DRIVER_RESET:
    case KI_CALLBACK_DRIVER_RT_INITIALISE:
    case KI_CALLBACK_DRIVER_RT_TERMINATE: return ki::as_func(answer<N>);
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: return ki::as_func(answer<N, KtInt32, KtInt32, KtInt32, KtInt32>);
    case KI_CALLBACK_DRIVER_PRIM_BEGIN:
    case KI_CALLBACK_DRIVER_GET_COLOUR_CELL:
    case KI_CALLBACK_DRIVER_GEOMETRY:
    case KI_CALLBACK_DRIVER_PRIM_GEOMETRY: return ki::as_func(answer<N, void *>);
    case KI_CALLBACK_DRIVER_COLOUR_INDEX:
    case KI_CALLBACK_DRIVER_BG_COLOUR_INDEX: return ki::as_func(answer<N, KtNat32>);
    case KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8:
    case KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8: return ki::as_func(answer<N, const KtNat8 *>);
    case KI_CALLBACK_DRIVER_COLOUR_RGB_FLOAT:
    case KI_CALLBACK_DRIVER_BG_COLOUR_RGB_FLOAT: return ki::as_func(answer<N, const KtColour *>);
    case KI_CALLBACK_DRIVER_SCAN_INDEX: return ki::as_func(answer<N, KtInt32, const KtNat32 *>);
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8:
    case KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8: return ki::as_func(answer<N, KtInt32, const KtNat8 *>);
    case KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT: return ki::as_func(answer<N, KtInt32, const KtColour *>);
    case KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT: return ki::as_func(answer<N, KtInt32, const KtColour4 *>);
    case KI_CALLBACK_DRIVER_POINT2: return ki::as_func(answer<N, Point2>);
    case KI_CALLBACK_DRIVER_POINT3: return ki::as_func(answer<N, const KtPoint *>);
    case KI_CALLBACK_DRIVER_POINT4: return ki::as_func(answer<N, const KtHPoint *>);
    case KI_CALLBACK_DRIVER_TEXT_INPUT: return ki::as_func(text_input);
    case KI_CALLBACK_DRIVER_TEXT_OUTPUT: return ki::as_func(text_output);
    case KI_CALLBACK_DRIVER_INPUT_DATA:
    case KI_CALLBACK_DRIVER_INPUT_TEST:
    case KI_CALLBACK_DRIVER_UPDATE: return ki::as_func(answer<N, KtImage *>);
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: return ki::as_func(check_interrupt);
    case KI_CALLBACK_DRIVER_LINE2: return ki::as_func(answer<kNotHandled, Point2, Point2>);
    case KI_CALLBACK_DRIVER_LINE3: return ki::as_func(answer<N, const KtPoint *, const KtPoint *>);
    case KI_CALLBACK_DRIVER_LINE4: return ki::as_func(answer<N, const KtHPoint *, const KtHPoint *>);
    case KI_CALLBACK_DRIVER_EDGE_FLAG: return ki::as_func(answer<N, KtBitfield>);
    case KI_CALLBACK_DRIVER_IMAGE_TYPE: return ki::as_func(answer<0, KtInt32>);
    case KI_CALLBACK_DRIVER_POLYGON3:
    case KI_CALLBACK_DRIVER_GET_POINTING_DEVICE: return ki::as_func(answer<N, void *, void *, void *>);
    case KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE:
      return ki::as_func(answer<N, KtBitfield, KtInt32, const KtImagePrimitivePoints *>);
    case KI_CALLBACK_DRIVER_NEXT_POINTING_DEVICE: return ki::as_func(answer<N, void *, void *, void *, void *>);
    case KI_CALLBACK_DRIVER_SET_COLOUR_CELLS: return ki::as_func(answer<N, void *, KtNat32 **, KtNat32>);
    case KI_CALLBACK_DRIVER_BITBLT: return ki::as_func(bitblt);
    case KI_CALLBACK_DRIVER_EDGE_GEOMETRY: return ki::as_func(answer<N, void *, void *>);
    case KI_CALLBACK_DRIVER_LINE_THICKNESS: return ki::as_func(answer<N, KtFloat>);
    case KI_CALLBACK_DRIVER_LINE_PATTERN: return ki::as_func(answer<N, const KtFloat *, KtInt32>);
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT: return ki::as_func(answer<N, const KtChannelImage *, void *>);
    case KI_CALLBACK_DRIVER_IMAGE_END_EXT: return ki::as_func(answer<N, void *>);
    case KI_CALLBACK_DRIVER_IMAGE_EXT:
      return ki::as_func(answer<N, void *, KtInt32, KtInt32, KtInt32, KtInt32, const void *>);
    case KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED: return ki::as_func(channel_supported);
    default: return nullptr;
  }
}

KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET) return 0;  // nothing of the null driver is replaced
  if (!word) return kBad;
  *word = function(id);
  return 0;
}

KtStatus control_set(KtNat32, _data *) { return kNotHandled; }

KtStatus control_get(KtNat32 key, _data *value) {
  if (!value) return kBad;
  if (key == KI_CONTROL_DRIVER_NAME) return ki::answer(value, ki::data_string(kNullName));
  ki::answer(value, ki::data_int32(0));
  return kNotHandled;
}

}  // namespace

void ks_id_interrupt_reset(void) { g_interrupt.store(0); }

// Its entry's initialise and terminate do nothing: the driver module makes and ends
// the null driver itself, and a second null driver made through the entry would
// take the first one's place.
KtStatus kidrvnul_entry(KtNat32 query, _data *answer) {
  static constexpr DrBuiltInEntry kEntry{kNullName, control_set, control_get, call_back, nullptr, nullptr};
  return ks_id_builtin_entry(kEntry, query, answer);
}

KtStatus ks_id_init_kidrvnul(void) {
  KtStatus st = ks_id_builtin_create(kidrvnul_entry, &DrState::null_driver);
  if (st) return st;
  st = KiDriverSet(ks_id_state()->null_driver);
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (!g_installed && sigaction(SIGINT, &action, &g_previous) == 0) g_installed = true;
  return st;
}

KtStatus ks_id_term_kidrvnul(void) {
  // The interrupt signal gets back the handling it had before the module began.
  if (g_installed) sigaction(SIGINT, &g_previous, nullptr);
  g_installed = false;
  return 0;
}
