// A kernel with the PostScript driver writing into a temporary file.
#ifndef KI_PS_FIXTURE_H
#define KI_PS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvps.h"
#include "kimemman.h"

namespace pstest {

struct PsKernel : kitest::KernelUp {
  // A constructor cannot use the fatal gtest assertions, so the statuses are gathered with | and
  // SetUp checks them. The PostScript module is installed after the first start and the mode
  // setting, and a second start follows before the driver is looked up by name.
  PsKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    status = KiSystemStart();
    _data m = ki::data_bits(1);
    status |= KiControlSet(KI_CONTROL_DRIVER_MODE, &m);
    KiInstallModule(KiEntryDriverPS);
    status |= KiSystemStart();
    d = KiDriverFindFromName("kidrvps");
  }
  KtStatus status = 0;
  _KtDriver *d = nullptr;
};

class PsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(k.status, 0u);
    ASSERT_NE(k.d, nullptr);
    file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    set(KI_CONTROL_DRIVER_FILE, ki::data_ptr(file));
  }
  void TearDown() override {
    // The driver is made to let go of the stream before it is closed; k is destroyed only after
    // TearDown, so its shutdown must not find a closed file.
    _data none = ki::data_ptr(nullptr);
    KiDriverSetControl(k.d, KI_CONTROL_DRIVER_FILE, &none);
    if (file) std::fclose(file);
  }
  KtStatus set(KtNat32 key, _data v) { return KiDriverSetControl(k.d, key, &v); }
  _data get(KtNat32 key) {
    _data v = ki::data_none();
    KiDriverGetControl(k.d, key, &v);
    return v;
  }
  // Display and image begin over a width x height image (from column and row 1: a
  // last column or row 0 is refused).
  KtStatus begin(KtInt32 width, KtInt32 height) {
    KtStatus s = KiDriverDisplayBegin(k.d);
    return s | KiDriverImageBegin(k.d, 1, width, 1, height);
  }
  void end() {
    KiDriverImageEnd(k.d);
    KiDriverDisplayEnd(k.d);
  }
  KtStatus line(KtInt32 x0, KtInt32 y0, KtInt32 x1, KtInt32 y1) {
    const KtInt32 a[2] = {x0, y0}, b[2] = {x1, y1};
    return KiDriverLine2(k.d, a, b);
  }
  // Everything written so far.
  std::string text() {
    std::fflush(file);
    // The position is the length because output is appended and each read ends by seeking back to
    // the end. That seek also matters to stdio, which needs a reposition between reading a stream
    // and writing to it again.
    const long at = std::ftell(file);
    std::string s(static_cast<size_t>(at), '\0');
    std::rewind(file);
    const size_t n = std::fread(s.data(), 1, s.size(), file);
    s.resize(n);
    std::fseek(file, 0, SEEK_END);
    return s;
  }
  // What was written after the mark.
  std::string since(size_t mark) { return text().substr(mark); }
  size_t mark() { return text().size(); }

  PsKernel k;
  FILE *file = nullptr;
};

inline size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  // Matches do not overlap. The text sought must not be empty, or the search would never move on.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace pstest

#endif
