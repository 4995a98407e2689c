/*
 * ca_backend.h - the window system the display driver draws through. This build
 * has no window system: the backend keeps each window as a record (title, size,
 * how often it was drawn) and takes its key, pointer, tick and close events from
 * whoever drives it, as a test or a headless front end does.
 */
#ifndef KI_CA_BACKEND_H
#define KI_CA_BACKEND_H

#include <cstdint>
#include <string>

#include "ki_types.h"

namespace ca {

constexpr std::size_t kTitleBytes = 255;  // a window title's longest form
constexpr KtNat32 kTicksPerRefresh = 18;  // 0.3 s in sixtieths
constexpr int kKeyCommand = 55;
constexpr int kKeyPeriod = 47;

struct Window {
  std::string title;
  KtInt32 width = 0, height = 0;
  bool shown = false;
  KtNat32 refreshes = 0;       // copies of the buffer into the window
  const unsigned char *shown_pixels = nullptr;  // what the last copy showed
  KtInt32 placed_x = 0, placed_y = 0;           // where it went
  bool close_requested = false;
};

struct Pointer {
  KtInt16 x = 0, y = 0;  // window-local
  bool button = false;
  // The next pointer event (1 button down, 2 button up, 9 moved).
  int next_event = 9;
};

// The backend's state, open to whoever feeds it events.
struct Backend {
  KtNat32 ticks = 0;
  uint8_t keys[16] = {};  // key code k is bit k % 8 of byte k / 8
  Pointer pointer;
  bool fail_window = false;  // the next window cannot be made
  bool timer_installed = false;
  KtNat32 timer_last = 0;
  Window *window = nullptr;  // the one the driver made, if any
};

Backend &backend();
void key_down(int code, bool down);

Window *window_create(KtInt32 width, KtInt32 height);  // null on failure
void window_dispose(Window *w);
void window_set_title(Window *w, const char *title);

}  // namespace ca

#endif /* KI_CA_BACKEND_H */
