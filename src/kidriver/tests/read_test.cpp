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

namespace {

// Two file drivers that take every file when told to and note who was asked and
// who read: one answering the suffix ".tif", made first (so that it comes last in
// the list), one answering "png".
struct Choice {
  bool accepts = true;
  int tests = 0, reads = 0, order = 0;
};
Choice g_choice[2];
int g_asked = 0;

template <int N> KtStatus choice_test(KtImage *image) {
  g_choice[N].tests++;
  g_choice[N].order = ++g_asked;
  if (!g_choice[N].accepts) return 2;
  image->width = image->height = 1;
  return 0;
}
template <int N> KtStatus choice_data(KtImage *) {
  g_choice[N].reads++;
  return 0;
}

struct ChoiceTest : ::testing::Test {
  Kernel k{1};
  kitest::DiagnosticCapture diags;
  std::string dir = ::testing::TempDir();
  void SetUp() override {
    ASSERT_EQ(k.start, 0u);
    g_choice[0] = g_choice[1] = Choice{};
    g_asked = 0;
    const char *suffixes[2] = {".tif", "png"};
    for (int n = 0; n < 2; ++n) {
      TestDriver &t = make_driver(n ? "kidrvpng" : "kidrvtif", {KI_CALLBACK_DRIVER_INPUT_TEST, KI_CALLBACK_DRIVER_INPUT_DATA});
      t.controls[KI_CONTROL_DRIVER_FILE_SUFFIX] = ki::data_string(suffixes[n]);
      _KtDriver *d = t.create();
      KtStatus (*test)(KtImage *) = n ? choice_test<1> : choice_test<0>;
      KtStatus (*data)(KtImage *) = n ? choice_data<1> : choice_data<0>;
      ASSERT_EQ(KiDriverSetCallBack(d, KI_CALLBACK_DRIVER_INPUT_TEST, ki::as_func(test)), 0u);
      ASSERT_EQ(KiDriverSetCallBack(d, KI_CALLBACK_DRIVER_INPUT_DATA, ki::as_func(data)), 0u);
    }
  }
  // Reads an empty file of that name through the reader.
  KtImage *read(const std::string &name) {
    const std::string path = dir + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
    std::fclose(std::fopen(path.c_str(), "wb"));
    KtImage *image = KiImageRead(path.c_str());
    std::remove(path.c_str());
    return image;
  }
};

TEST_F(ChoiceTest, AThreeLetterSuffixIsOfferedFirstToItsDriver) {
  KtImage *image = read("sky.TIF");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(g_choice[0].reads, 1) << "the .tif driver, though it comes last in the list";
  EXPECT_EQ(g_choice[1].tests, 0) << "the other was never asked";
  KiImageDestroy(image);
}

TEST_F(ChoiceTest, ALongerSuffixGoesStraightToAskingEveryDriver) {
  KtImage *image = read("sky.tiff");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(g_choice[1].reads, 1) << "the newest driver answers first";
  EXPECT_EQ(g_choice[0].tests, 0);
  KiImageDestroy(image);
}

// A file named without an open file is searched along the shading module's texture
// path, which is asked for whether or not that module is there.
TEST_F(ChoiceTest, TheTexturePathIsAskedForEveryNamedRead) {
  KtImage *image = read("sky.tif");
  ASSERT_NE(image, nullptr);
  KiImageDestroy(image);
  const auto asked = diags.numbered(204);
  ASSERT_EQ(asked.size(), 1u) << "this kernel has no shading module to answer";
  ASSERT_FALSE(asked[0].args.empty());
  EXPECT_EQ(static_cast<KtNat32>(asked[0].args[0].value.int32), 0x50018u);
}

TEST_F(ChoiceTest, AFailingSuffixMatchDoesNotEndTheSearch) {
  g_choice[0].accepts = false;
  KtImage *image = read("sky.tif");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(g_choice[1].reads, 1);
  EXPECT_EQ(g_choice[0].reads, 0);
  EXPECT_EQ(g_choice[0].order, 1) << "asked by its suffix first";
  EXPECT_GT(g_choice[1].order, g_choice[0].order);
  KiImageDestroy(image);
  // Only the kernel speaks: this kernel has no shading module to give a search path.
  for (const auto &x : diags.all()) EXPECT_EQ(x.module, KI_MODULE_SYSTEM) << x.number;

  g_choice[1].accepts = false;
  EXPECT_EQ(read("sky.tif"), nullptr);
  const auto refused = diags.numbered(518);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(refused[0].module, 26u);
}

}  // namespace
