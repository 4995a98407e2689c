// A fake image-driver module (number 26, "kidriver") for tests: drivers made from
// entry functions, a current driver per thread, one built-in display driver that
// records what reaches it, and the public driver calls reached by call-back id.
// Every recorded event notes the thread it came from.
#ifndef KI_TEST_FAKE_DRIVER_H
#define KI_TEST_FAKE_DRIVER_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ki_kernel.h"

namespace kitest {

struct DriverEvent {
  std::string what;  // "image-begin", "rows", "image-end", "text", "check-interrupt",
                     // "image-read", "image-destroy", "set", "create", "destroy", "control-set"
  std::thread::id thread;
  KtInt32 x = 0, y = 0, width = 0, rows = 0;  // x, y, width and rows of "rows"
  std::vector<KtInt32> words;        // the image description of "image-begin"; the control id
  std::vector<unsigned char> bytes;  // the row data of "rows"
  std::string text;                  // "text", "image-read"
  const void *pointer = nullptr;     // the driver of "set", the image of "image-destroy"
};

class FakeDriverModule {
 public:
  static FakeDriverModule &get();
  KtModuleEntry entry() const;
  // Forgets the events, the drivers and the behaviour set by a test.
  void reset();

  std::vector<DriverEvent> events() const;
  std::vector<DriverEvent> events(const std::string &what) const;
  void record(DriverEvent e);

  // The display driver, current on every thread that has not set another.
  const void *display() const;

  // Behaviour.
  std::atomic<KtStatus> check_interrupt_answer{0};
  std::atomic<KtStatus> image_begin_status{0};
  std::atomic<KtNat32> bytes_per_pixel{3};  // bytes of one pixel of a recorded row
  std::atomic<bool> keep_row_bytes{true};

 private:
  FakeDriverModule() = default;
  mutable std::mutex lock_;
  std::vector<DriverEvent> events_;
};

}  // namespace kitest

#endif
