// The filter module's tests: a kernel with the shading module, a stand-in advanced
// renderer answering the fragment's area and sample hint, and the filter module.
#ifndef KI_FI_TEST_H
#define KI_FI_TEST_H

#include <array>
#include <vector>

#include "fi_internal.h"
#include "shading_test.h"

namespace fitest {

// What the stand-in advanced renderer answers.
struct Fragment {
  KtFloat area = 1.0f;
  KtStatus hint_status = 2;  // no hint: the generator's own corners
  KtFloat hint[4][2] = {{0.0625f, 0.125f}, {0.9375f, 0.125f}, {0.0625f, 0.875f}, {0.9375f, 0.875f}};
  bool hint_writes = true;  // false: an empty mask, answered 0 with nothing written
};
Fragment &fragment();

struct Kernel : shadetest::Kernel {
  Kernel();
};

class FilterModuleTest : public ::testing::Test {
 protected:
  Kernel kernel;
  KtShadeContext *sc = nullptr;
  void SetUp() override;
  void TearDown() override;
};

// The positions a generator hands out after its reset, up to a limit, with no
// feedback.
std::vector<std::array<KtFloat, 2>> positions(_KtPulseGenerator *g, KtShadeContext *sc, size_t limit = 64);

}  // namespace fitest

#endif
