// The screen buffer's tests: a kernel with the memory, driver, colour and
// screen-buffer modules, screen buffers made to order, and recording drivers that
// answer a chosen set of call-backs and keep every row they get.
#ifndef KI_SB_TEST_H
#define KI_SB_TEST_H

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kicolour.h"
#include "kidriver.h"
#include "kimemman.h"
#include "kiscrbuf.h"

namespace sbtest {

// What reached a recording driver.
struct Event {
  KtNat32 id = 0;
  KtInt32 y = 0;                 // rows; the rectangle's first word of an image begin
  std::vector<KtInt32> rect;     // image begin: x0, x1, y0, y1
  std::vector<KtFloat> floats;   // float rows
  std::vector<KtNat8> bytes;     // 8-bit rows
  std::thread::id thread;
};

// A driver of its own module that answers exactly the ids it is given.
struct Recorder {
  std::string name;
  std::set<KtNat32> answers;
  KtInt32 width = 0;  // of the last image begin
  std::vector<Event> events() const;
  std::vector<Event> events(KtNat32 id) const;
  size_t count(KtNat32 id) const { return events(id).size(); }
  std::vector<KtNat32> order() const;
  void clear();
  void hit(Event e);
  KtModuleEntry entry = nullptr;
  _KtDriver *create() const { return KiDriverCreate(entry); }

  mutable std::mutex lock;
  std::vector<Event> log;
};

// Two recorders (0 and 1), reset for each test.
Recorder &recorder(int which, const std::string &name, std::set<KtNat32> answers);

// Display begin and end, image begin and end, 8-bit rows and the interrupt check.
std::set<KtNat32> display_six();
// The same with float and RGBA float rows of the driver's own.
std::set<KtNat32> display_float();

// The kernel with memory, driver, colour and screen-buffer modules (driver mode 1:
// drivers become current only when set).
struct Kernel : kitest::KernelUp {
  Kernel();
  KtStatus start = 0;
};

// A screen buffer of the given size with the given planes (size complete).
_KtScreenBuffer *make_buffer(KtNat32 width, KtNat32 height, KtScreenBufferVal planes);

KtStatus set(_KtScreenBuffer *sb, KtNat32 id, _data value);
_data get(_KtScreenBuffer *sb, KtNat32 id, KtStatus *status = nullptr);
KtStatus set_module(KtNat32 id, bool on);

_data colour_value(KtFloat r, KtFloat g, KtFloat b);

// Every diagnostic number in order.
std::vector<KtNat32> numbers(const kitest::DiagnosticCapture &capture);

}  // namespace sbtest

#endif
