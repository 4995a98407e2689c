// Reading image files: the file driver is chosen by the name's suffix, then by
// asking every file driver; the reader opens and closes the file it finds.

#include <cstdio>
#include <string>

#include "dr_test.h"

using namespace drtest;

namespace {

// A file format of the test: "TST" then width and height as two bytes, then RGB.
KtStatus tst_test(KtImage *image) {
  char magic[3];
  unsigned char size[2];
  if (!image->file || std::fread(magic, 1, 3, image->file) != 3 || std::memcmp(magic, "TST", 3) != 0) return 2;
  if (std::fread(size, 1, 2, image->file) != 2) return 2;
  image->width = size[0];
  image->height = size[1];
  return 0;
}

KtStatus tst_data(KtImage *image) {
  std::fseek(image->file, 5, SEEK_SET);
  const size_t n = static_cast<size_t>(image->width) * image->height * 3;
  return std::fread(image->data, 1, n, image->file) == n ? 0 : 2;
}

struct ReadTest : ::testing::Test {
  Kernel k{1};
  kitest::DiagnosticCapture diags;
  // One file per test: the tests run at once in processes of their own.
  std::string path = ::testing::TempDir() + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".tst";
  TestDriver *t = nullptr;
  _KtDriver *d = nullptr;
  void SetUp() override {
    ASSERT_EQ(k.start, 0u);
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const unsigned char bytes[] = {'T', 'S', 'T', 2, 1, 10, 20, 30, 40, 50, 60};
    std::fwrite(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    t = &make_driver("kidrvtst", {KI_CALLBACK_DRIVER_INPUT_TEST, KI_CALLBACK_DRIVER_INPUT_DATA});
    t->controls[KI_CONTROL_DRIVER_FILE_SUFFIX] = ki::data_string(".TST");
    d = t->create();
    KtStatus (*test)(KtImage *) = tst_test, (*data)(KtImage *) = tst_data;
    ASSERT_EQ(KiDriverSetCallBack(d, KI_CALLBACK_DRIVER_INPUT_TEST, ki::as_func(test)), 0u);
    ASSERT_EQ(KiDriverSetCallBack(d, KI_CALLBACK_DRIVER_INPUT_DATA, ki::as_func(data)), 0u);
  }
  void TearDown() override { std::remove(path.c_str()); }
};

TEST_F(ReadTest, AFileIsReadByItsDriver) {
  KtImage *image = KiImageRead(path.c_str());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 1);
  EXPECT_EQ(KiImageGetPixel24(image, 1, 0), 40u | 50u << 8 | 60u << 16);
  EXPECT_STREQ(image->file_name, path.c_str());
  EXPECT_EQ(image->file, nullptr) << "the reader closed the file it opened";
  KiImageDestroy(image);
}

TEST_F(ReadTest, AnOpenFileIsReadWhereItIsAndKeptOpen) {
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  KtImage *image = KiImageReadFromFile(f, nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_STREQ(image->file_name, "UNKNOWN");
  EXPECT_EQ(std::fgetc(f), EOF) << "still open, where the driver left it";
  std::fclose(f);
  KiImageDestroy(image);
}

TEST_F(ReadTest, MissingFilesAndUnreadableOnesAreReported) {
  EXPECT_EQ(KiImageRead((::testing::TempDir() + "absent.tst").c_str()), nullptr);
  EXPECT_TRUE(diags.has(517));
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fputs("something else", f);
  std::fclose(f);
  EXPECT_EQ(KiImageRead(path.c_str()), nullptr);
  EXPECT_TRUE(diags.has(518));
}

}  // namespace
