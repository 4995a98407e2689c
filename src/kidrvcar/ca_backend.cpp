// The headless window backend: windows are records, events come from the caller.

#include <new>

#include "ca_backend.h"

namespace ca {

Backend &backend() {
  static Backend b;
  return b;
}

void key_down(int code, bool down) {
  // Key 55 is bit 7 of byte 6. The map has 16 bytes, so callers must keep code within 0 to 127.
  const uint8_t bit = static_cast<uint8_t>(1u << (code % 8));
  uint8_t &byte = backend().keys[code / 8];
  byte = down ? (byte | bit) : (byte & ~bit);
}

Window *window_create(KtInt32 width, KtInt32 height) {
  Backend &b = backend();
  if (b.fail_window) {
    // The flag clears itself, so one request fails one window and the call after it tries for
    // real.
    b.fail_window = false;
    return nullptr;
  }
  Window *w = new (std::nothrow) Window;
  if (!w) return nullptr;
  w->width = width;
  w->height = height;
  b.window = w;
  return w;
}

void window_dispose(Window *w) {
  if (!w) return;
  // The shared pointer is cleared before the delete, so backend().window never names this freed
  // record.
  if (backend().window == w) backend().window = nullptr;
  delete w;
}

void window_set_title(Window *w, const char *title) {
  if (!w) return;
  std::string t = title ? title : "";
  if (t.size() > kTitleBytes) t.resize(kTitleBytes);
  w->title = std::move(t);
}

}  // namespace ca
