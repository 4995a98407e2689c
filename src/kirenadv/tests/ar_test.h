// The advanced renderer on the standard renderer's scene fixture: the kernel with
// the recording driver and module 32, helpers to read the rows a process sends.
#ifndef KI_AR_TEST_H
#define KI_AR_TEST_H

#include <string>
#include <vector>

#include "ar_internal.h"
#include "render_test.h"

namespace artest {

using Points = std::vector<std::array<float, 3>>;

class AdvancedTest : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    KiInstallModule(KiEntryAdvancedRenderer);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    rendertest::RenderTest::SetUp();
  }
  void TearDown() override {
    rendertest::RenderTest::TearDown();
    _data none = ki::data_ptr(nullptr);
    KtFunc off = nullptr;
    KiCallBackSet(KI_CB_SR_ROW_OUTPUT, off);
    (void)none;
  }
};

// Rows sent to the standard renderer's row override, as floats.
struct Rows {
  KtInt32 floats_per_pixel = 4, width = 8;
  std::vector<std::vector<KtFloat>> rows;
};
Rows &rows();
// Sends the rows of following renders to rows() instead of the driver.
void capture_rows(KtInt32 floats_per_pixel, KtInt32 width);

inline KtStatus set_enum(KtNat32 id, KtNat32 v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return KiControlSet(id, &d);
}

// The picture of the pixels whose first component passes the test, one line a row.
std::string picture(const std::vector<bool> &m, KtNat32 width);

}  // namespace artest

#endif
