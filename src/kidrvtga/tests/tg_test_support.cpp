/*
 * Starts the TGA driver, lets it write a picture to a file whose bytes come back for checking, and
 * lays out headers by hand for the reading tests.
 */
#include "tg_test.h"

namespace tgtest {

void TgaTest::SetUp() {
  ASSERT_EQ(up.init_status & KI_STATUS_FAIL, 0u);
  d = kitest::start_file_drivers({KiEntryDriverTga}, "kidrvtga");
  ASSERT_NE(d, nullptr);
}

void TgaTest::set_compression(KtInt32 c) {
  _data v = ki::data_int32(c);
  // The control is set as an enum, whereas data_int32 makes a plain integer.
  v.type = KI_TYPE_ENUM;
  ASSERT_EQ(KiDriverSetControl(d, KI_CONTROL_DRIVER_COMPRESSION, &v), 0u);
}

Bytes TgaTest::write(const Picture &p, const std::string &path, int rows) {
  FILE *f = std::fopen(path.c_str(), "wb");
  _data file = ki::data_ptr(f);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &file);
  KiDriverDisplayBegin(d);
  EXPECT_EQ(KiDriverImageBegin(d, 0, p.width - 1, 0, p.height - 1), 0u);
  for (int y = 0; y < (rows < 0 ? p.height : rows); ++y) EXPECT_EQ(KiDriverScanRGBNat8(d, y, p.row(y)), 0u);
  KiDriverImageEnd(d);
  KiDriverDisplayEnd(d);
  // The driver drops the stream before fclose ends it.
  file = ki::data_ptr(nullptr);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &file);
  std::fclose(f);
  return kitest::read_bytes(path);
}

TgaFile::TgaFile(int image_type, int width, int height, int depth, int descriptor, int map_type, int map_first,
                 int map_length, int map_size) {
  // Two-byte fields go low byte first: a width of 300 is stored as 44, 1.
  bytes({0, map_type, image_type, map_first & 255, map_first >> 8, map_length & 255, map_length >> 8, map_size, 0, 0,
         0, 0, width & 255, width >> 8, height & 255, height >> 8, depth, descriptor});
}

}  // namespace tgtest
