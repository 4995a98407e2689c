// The TIFF driver's tests: a kernel with the memory, driver and TIFF modules,
// files written through the driver, and TIFF files put together by hand.
#ifndef KI_TF_TEST_H
#define KI_TF_TEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_file_driver_test.h"
#include "ki_image_tools.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvtif.h"
#include "kimemman.h"

namespace tftest {

using kitest::Bytes;
using kitest::Picture;

struct TifTest : ::testing::Test {
  kitest::KernelUp up;
  _KtDriver *d = nullptr;
  void SetUp() override;
  void set_compression(KtInt32 c);
  void allow_lzw(bool on);
  // Writes the picture's rows in the given order (all, top first, by default).
  Bytes write(const Picture &p, const std::string &path, std::vector<int> order = {});
};

// A TIFF file put together from directories of entries and strips, in either byte
// order. StripOffsets and StripByteCounts are added for the strips unless a
// directory gives its own.
struct TiffMaker {
  struct Entry {
    KtNat16 tag, type;
    std::vector<KtNat32> values;  // SHORT, LONG; ASCII bytes; RATIONAL pairs
    KtNat32 count = 0;            // 0: the values' count
  };
  struct Dir {
    std::vector<Entry> entries;
    std::vector<Bytes> strips;
    bool strip_tables = true;
    int next = -2;  // -2: the next directory (or none); -1: none; else that directory
  };
  bool big = false;
  std::vector<Dir> dirs;

  // An RGB (or, with samples 1, greyscale) directory of 8-bit samples.
  static Dir image(KtNat32 width, KtNat32 height, int samples, std::vector<Bytes> strips, KtNat32 rows_per_strip,
                   int compression = 1, int photometric = -1);
  Bytes build() const;
};
void set(TiffMaker::Dir &d, KtNat16 tag, KtNat16 type, std::vector<KtNat32> values);
void drop(TiffMaker::Dir &d, KtNat16 tag);

using kitest::read_path;
KtImage *read_made(const Bytes &b);
using kitest::pixels_of;

}  // namespace tftest

#endif
