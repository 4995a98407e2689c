// The driver module's tests: a kernel with the memory and driver modules, and test
// drivers that answer a chosen set of call-backs and record every call they get.
#ifndef KI_DR_TEST_H
#define KI_DR_TEST_H

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kimemman.h"

namespace drtest {

// One call that reached a test driver.
struct Call {
  KtNat32 id;
  std::vector<KtInt32> ints;        // image begin rectangle, points, y, flags, ...
  std::vector<unsigned char> bytes;  // a row or a colour
  std::string text;
  KtInt32 format = -1;  // of the channel an extended call names (-1: none named)
  std::thread::id thread;
};

// A driver made from an entry function of its own: it answers exactly the ids it
// is given and records what reaches them.
struct TestDriver {
  std::string name = "testdrv";
  std::set<KtNat32> answers;
  std::map<KtNat32, KtStatus> status;  // answer per id (0 when absent)
  KtBitfield capability = 0;
  bool answer_capability = false;
  KtInt32 row_bytes = 3;  // bytes per pixel of an 8-bit row
  // Bytes per pixel of the extended rows to record, by the channel format the
  // channel handle points to (rows of other formats keep no bytes).
  std::map<KtInt32, KtInt32> ext_bytes;
  std::map<KtNat32, _data> controls;
  std::set<KtInt32> channels;  // the channel formats its channel-supported call-back takes
  std::map<KtNat32, KtStatus> refuse;  // control sets answered with these statuses

  std::vector<Call> calls() const;
  std::vector<Call> calls(KtNat32 id) const;
  size_t count(KtNat32 id) const { return calls(id).size(); }
  // The ids of the calls in order.
  std::vector<KtNat32> order() const;
  void clear();

  KtModuleEntry entry() const { return entry_; }
  _KtDriver *create() const { return KiDriverCreate(entry_); }

  // Used by the recording functions.
  KtStatus hit(Call c);
  KtInt32 width = 0;  // of the last image begin

  KtModuleEntry entry_ = nullptr;
  mutable std::mutex lock_;
  std::vector<Call> calls_;
};

// Makes a test driver in a free slot (at most 8 at once, freed by reset()).
TestDriver &make_driver(const std::string &name, std::set<KtNat32> answers);
void reset_drivers();

// The six call-backs an application's display driver answers.
std::set<KtNat32> display_six();
// Every call-back the test drivers can record.
std::set<KtNat32> all_recorded();

// The kernel with the memory and driver modules; the driver mode is set to `mode`
// (as the application's start-up does) before anything else is installed.
struct Kernel : kitest::KernelUp {
  explicit Kernel(KtBitfield mode = 0);
  ~Kernel();
  KtStatus start = 0;
};

// A fake view module (9) projecting world (x, y, z) to the screen point
// (x, y, z, 1) and a screen point to the image point (10 x / w, 10 y / w).
void install_fake_view();

// Images for the in-memory driver: every byte of the pixels set to `fill`.
KtImage *test_image(KtInt32 width, KtInt32 height, KtInt32 depth = 24, KtInt32 format = KI_IMAGE_FORMAT_RGB,
                    unsigned char fill = 0xAB);
std::vector<unsigned char> pixel_of(const KtImage *image, KtInt32 x, KtInt32 y);
// The pixels with a byte other than `fill`, as (x, y).
std::set<std::pair<KtInt32, KtInt32>> painted(const KtImage *image, unsigned char fill = 0xAB);
// The in-memory driver, and a display level of it opened on an image.
_KtDriver *memory_driver();
KtStatus memory_open(KtImage *image);

// Makes the test driver a display-capable driver with the given conversion (and
// gamma 1, no dither amplitude), sets it current and initialises its colour
// utilities for the display format, as a display driver does when it opens.
_KtDriver *make_display(TestDriver &t, KtInt32 format, KtInt32 conversion);
_data enum_value(KtInt32 v);
// The colour-cube controls of a test driver.
void cube_controls(TestDriver &t, KtInt32 size, KtNat32 r, KtNat32 g, KtNat32 b, KtInt32 base);

// Control helpers through the kernel.
KtStatus set_control(KtNat32 id, _data value);
_data get_control(KtNat32 id, KtStatus *status = nullptr);

}  // namespace drtest

#endif
