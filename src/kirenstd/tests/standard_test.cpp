// The standard renderer's three processes over small fixed scenes: coverage by the
// centre rule, depth order, the colours of each shading method and the 8-bit
// conversion of flat colours.

#include <cmath>

#include "render_test.h"

namespace {

using namespace rendertest;

using Points = std::vector<std::array<float, 3>>;

// The covered pixels of the driver's 8-bit image: those that are not black.
std::vector<bool> coverage(KtNat32 width, KtNat32 height) {
  std::vector<bool> mask(width * height, false);
  const auto &rows = driver().rows;
  for (KtNat32 y = 0; y < height && y < rows.size(); ++y)
    for (KtNat32 x = 0; x < width && 3 * x + 2 < rows[y].size(); ++x)
      mask[y * width + x] = rows[y][3 * x] || rows[y][3 * x + 1] || rows[y][3 * x + 2];
  return mask;
}

std::string picture(const std::vector<bool> &m, KtNat32 width) {
  std::string s;
  for (size_t i = 0; i < m.size(); ++i) {
    s += m[i] ? '#' : '.';
    if ((i + 1) % width == 0) s += '\n';
  }
  return s;
}

const KtNat32 kProcesses[] = {KI_PROCESS_RENDER_FLAT, KI_PROCESS_RENDER_GOURAUD, KI_PROCESS_RENDER_PHONG};

class StandardTest : public RenderTest {};

TEST_F(StandardTest, EachMethodCoversThePixelsWhoseCentresLieInTheTriangle) {
  const Points shapes[] = {
      {{1.3f, 0.7f, 5}, {6.9f, 2.2f, 5}, {2.6f, 7.4f, 5}},
      {{0.5f, 0.5f, 5}, {7.5f, 0.5f, 5}, {0.5f, 7.5f, 5}},  // edges through the centres
      {{3.2f, 1.1f, 5}, {3.7f, 6.8f, 5}, {3.3f, 6.9f, 5}},  // thinner than a pixel
  };
  const KtVector n{0, 0, 1};
  KtMaterial *m = material("fixed");
  for (const Points &shape : shapes) {
    prims.push_back(polygon(shape, m, &n));
    scene();
    const auto expected = reference_coverage(shape, 8, 8);
    for (KtNat32 process : kProcesses) {
      SCOPED_TRACE(testing::Message() << std::hex << process);
      driver() = Driver{};
      ASSERT_EQ(KiExecute(process), 0u);
      EXPECT_EQ(picture(coverage(8, 8), 8), picture(expected, 8));
      EXPECT_EQ(driver().calls.front(), "type 2");
      EXPECT_EQ(driver().calls[1], "begin 0 7 0 7");
      EXPECT_EQ(driver().calls.back(), "end");
      EXPECT_EQ(driver().count("row"), 8);
    }
    KiPrimitiveListSet(nullptr);
    KiPrimitiveDestroy(prims.back());
    prims.pop_back();
  }
}

}  // namespace
