// The TGA driver's tests: a kernel with the memory, driver and TGA modules, TGA
// files written through the driver and made by hand.
#ifndef KI_TG_TEST_H
#define KI_TG_TEST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_file_driver_test.h"
#include "ki_image_tools.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvtga.h"
#include "kimemman.h"

namespace tgtest {

using kitest::Bytes;
using kitest::Picture;

struct TgaTest : ::testing::Test {
  kitest::KernelUp up;
  _KtDriver *d = nullptr;
  void SetUp() override;
  void set_compression(KtInt32 c);
  // Writes the picture through the driver (rows top first, or only the first
  // `rows`) into the file and answers its bytes.
  Bytes write(const Picture &p, const std::string &path, int rows = -1);
};

// A TGA file made by hand: the 18-byte header, then what the test appends.
struct TgaFile {
  Bytes b;
  TgaFile(int image_type, int width, int height, int depth, int descriptor, int map_type = 0, int map_first = 0,
          int map_length = 0, int map_size = 0);
  TgaFile &bytes(std::initializer_list<int> v) {
    for (int x : v) b.push_back(static_cast<unsigned char>(x));
    return *this;
  }
};

using kitest::pixels_of;
using kitest::read_path;

}  // namespace tgtest

#endif
