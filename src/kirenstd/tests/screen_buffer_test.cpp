// The three processes render through the real driver module into the current screen
// buffer, which keeps every row; the picture read back from it is the reference's.

#include "kiscrbuf.h"
#include "render_test.h"

namespace {

using namespace rendertest;

class ScreenBufferTest : public RenderTest {
 protected:
  static void SetUpTestSuite() { g_with_screen_buffer = true; }
  static void TearDownTestSuite() { g_with_screen_buffer = false; }
};

TEST_F(ScreenBufferTest, EachMethodFillsTheCurrentScreenBuffer) {
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  ASSERT_NE(sb, nullptr);
  const KtNat32 size[2] = {8, 8};
  _data v = ki::data_ptr(size);
  ASSERT_EQ(KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR), 0u);
  ASSERT_EQ(KiScreenBufferSet(sb), 0u);
  // The rows stay in the buffer: the null driver behind it takes no images.
  _data off = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &off), 0u);
  const std::vector<std::array<float, 3>> shape{{1.3f, 0.7f, 5}, {6.9f, 2.2f, 5}, {2.6f, 7.4f, 5}};
  const KtVector n{0, 0, 1};
  g_fixed = KtColour{0.5f, 0.25f, 1.0f};
  prims.push_back(polygon(shape, material("fixed"), &n));
  scene();
  const auto expected = reference_coverage(shape, 8, 8);
  for (KtNat32 process : {KI_PROCESS_RENDER_FLAT, KI_PROCESS_RENDER_GOURAUD, KI_PROCESS_RENDER_PHONG}) {
    SCOPED_TRACE(testing::Message() << std::hex << process);
    _data black = ki::data_none();
    black.type = KI_TYPE_COLOUR;
    ASSERT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_COLOUR, &black), 0u);
    ASSERT_EQ(KiExecute(process), 0u);
    for (KtNat32 y = 0; y < 8; ++y) {
      KtNat8 row[24];
      ASSERT_EQ(KiScreenBufferGetScanRGBNat8(sb, y, row), 0u);
      for (KtNat32 x = 0; x < 8; ++x) {
        const bool covered = expected[y * 8 + x];
        EXPECT_EQ(row[3 * x], covered ? 128 : 0) << x << " " << y;
        EXPECT_EQ(row[3 * x + 1], covered ? 64 : 0) << x << " " << y;
        EXPECT_EQ(row[3 * x + 2], covered ? 255 : 0) << x << " " << y;
      }
    }
  }
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
}

}  // namespace
