// The KSI driver's tests: a kernel with the memory, driver and KSI modules, images
// written through the driver into files, and a walk over the records of a file
// made from the format's own table.
#ifndef KI_KS_TEST_H
#define KI_KS_TEST_H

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
#include "kidrvksi.h"
#include "kimemman.h"

namespace kstest {

using kitest::Bytes;

struct KsiTest : ::testing::Test {
  kitest::KernelUp up;
  _KtDriver *d = nullptr;
  void SetUp() override;
  // Writes one image through the driver into a temporary file and answers its
  // bytes: image begin (x0, x1, y0, y1), then `between` (rows and the like).
  template <typename F> Bytes write(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1, F between) {
    FILE *f = std::tmpfile();
    set_file(f);
    KiDriverDisplayBegin(d);
    begin_status = KiDriverImageBegin(d, x0, x1, y0, y1);
    between();
    KiDriverImageEnd(d);
    KiDriverDisplayEnd(d);
    set_file(nullptr);
    Bytes b = contents(f);
    std::fclose(f);
    return b;
  }
  void set_file(FILE *f);
  static Bytes contents(FILE *f);
  KtStatus begin_status = 0;
};

// One record of a KSI stream.
struct Record {
  int token = -1;
  size_t at = 0;                 // offset of its token
  std::vector<KtInt32> numbers;  // its int32 and float fields (floats as their bits)
  Bytes colour;                  // a colour record's bytes, or a block's run colours
  std::string text;              // a string field
  std::vector<int> runs;         // a scan-line block's run counts, without the terminator
};
// The records of a stream the driver writes; a record it cannot walk ends the list
// with token -1.
std::vector<Record> records(const Bytes &b);
std::vector<Record> of_token(const std::vector<Record> &all, int token);

// A KSI stream made by hand: tokens, big-endian int32 and raw bytes.
struct Stream {
  Bytes b;
  Stream &token(int t) { b.push_back(static_cast<unsigned char>(t)); return *this; }
  Stream &i32(KtInt32 v);
  Stream &bytes(std::initializer_list<int> v) { for (int x : v) b.push_back(static_cast<unsigned char>(x)); return *this; }
  Stream &text(const std::string &s);
  Stream &size(KtInt32 w, KtInt32 h) { return token(KI_KSI_IMAGE_SIZE).i32(w).i32(h); }
};

// Reads a file with KiImageReadFromFile; the image (or null).
KtImage *read_file(const std::string &path);
// Runs the KSI input test and input data on the bytes (the image is the caller's).
KtStatus read_bytes(const Bytes &b, KtImage **image, KtStatus *test = nullptr);

}  // namespace kstest

#endif
