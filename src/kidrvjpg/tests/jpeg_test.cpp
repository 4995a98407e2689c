// The JPEG driver: files written through the driver and read by libjpeg's own
// tools, files of those tools read back, the in-memory compression and
// decompression the JPEG codec reaches, and data that is damaged or made to harm.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_file_driver_test.h"
#include "ki_image_tools.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvjpg.h"
#include "kidrvksi.h"
#include "kimemman.h"

namespace {

using kitest::Bytes;
using kitest::Picture;
using kitest::pixels_of;
using kitest::read_path;

// A picture without sharp edges, which JPEG keeps close.
Picture smooth_picture(int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  // Each ramp divides by a side less one, so both sides must be at least 2. In a picture 64 wide
  // and 40 high, column 63 gets red 63 * 255 / 63 = 255, row 39 gets green 255, and the corner of
  // the two gets blue 102 * 255 / 102 = 255.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p.rgb.insert(p.rgb.end(), {static_cast<unsigned char>(x * 255 / (width - 1)),
                                 static_cast<unsigned char>(y * 255 / (height - 1)),
                                 static_cast<unsigned char>((x + y) * 255 / (width + height - 2))});
  return p;
}

// The caller owns the returned image and destroys it. When the pixels cannot be allocated it comes
// back with its size set and nothing copied into it.
KtImage *image_of(const Picture &p) {
  KtImage *image = KiImageCreate();
  image->width = p.width;
  image->height = p.height;
  if (KiImageAllocateData(image) != 0) return image;
  // Rows are copied one at a time because the image's rows start row_offset bytes apart, which
  // need not equal the picture's width * 3.
  for (int y = 0; y < p.height; ++y)
    std::memcpy(static_cast<KtNat8 *>(image->data) + y * image->row_offset, p.row(y), static_cast<size_t>(p.width) * 3);
  return image;
}

// The data of every COM marker of a JPEG stream.
std::vector<std::string> comments(const Bytes &b) {
  std::vector<std::string> out;
  // The walk starts after the two bytes of the start-of-image marker. A segment is 0xFF, the
  // marker code, then a big-endian length that counts its own two bytes but not the marker. For an
  // 8-byte comment the length is 10: the text runs from i + 4 to i + 12, and i + 2 + 10 is the
  // next segment.
  for (size_t i = 2; i + 4 <= b.size();) {
    if (b[i] != 0xFF) break;
    const int marker = b[i + 1];
    // Entropy-coded data follows the scan header and carries no length, so stepping from segment
    // to segment cannot go on past this point.
    if (marker == 0xDA) break;  // the scan follows
    const size_t length = size_t{b[i + 2]} << 8 | b[i + 3];
    if (marker == 0xFE) out.emplace_back(b.begin() + static_cast<long>(i) + 4, b.begin() + static_cast<long>(i + 2 + length));
    i += 2 + length;
  }
  return out;
}

// Googletest builds a new fixture for each test, so `up` is constructed before SetUp looks for the
// driver. `d` is the JPEG driver that the tests drive through the kernel's calls.
struct JpegTest : ::testing::Test {
  kitest::KernelUp up;
  _KtDriver *d = nullptr;
  void SetUp() override {
    // Only the failure bit is tested, so other bits in the start-up status do not stop the test.
    ASSERT_EQ(up.init_status & KI_STATUS_FAIL, 0u);
    d = kitest::start_file_drivers({KiEntryDriverKsi, KiEntryDriverJPG}, "kidrvjpg");
    ASSERT_NE(d, nullptr);
  }
  // Writes a picture through the driver in the order the module relies on: the file first, then
  // image begin, which opens the compressor on that file, the rows from the top, and image end,
  // which completes the stream and flushes it.
  Bytes write(const Picture &p, const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "wb");
    _data file = ki::data_ptr(f);
    KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &file);
    KiDriverDisplayBegin(d);
    // The bounds are inclusive: for a width of 64 the call passes 0 and 63, and the module
    // computes 63 - 0 + 1 = 64 columns.
    EXPECT_EQ(KiDriverImageBegin(d, 0, p.width - 1, 0, p.height - 1), 0u);
    for (int y = 0; y < p.height; ++y) EXPECT_EQ(KiDriverScanRGBNat8(d, y, p.row(y)), 0u);
    EXPECT_EQ(KiDriverImageEnd(d), 0u);
    KiDriverDisplayEnd(d);
    // The file is taken back from the driver before it is closed, so that the module does not keep
    // a pointer to a closed stream. The bytes are read only after fclose.
    file = ki::data_ptr(nullptr);
    KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &file);
    std::fclose(f);
    return kitest::read_bytes(path);
  }
};

// This test does without the fixture: the entry answers from a constant table.
TEST(JpegEntry, AnswersAsModule79) {
  auto call_back = kitest::expect_file_driver_entry(KiEntryDriverJPG, 79, "kidrvjpg",
                                                  "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4", 0x0707030Au);
  KtFunc f = nullptr;
  // The call-back table can be read but not replaced, so a set is refused even for an id that a
  // get answers.
  EXPECT_EQ(call_back(KI_CALLBACK_SET, KI_CALLBACK_JPEG_COMPRESS, &f), KI_STATUS_BAD_ARG);
  ASSERT_EQ(call_back(KI_CALLBACK_GET, KI_CALLBACK_JPEG_COMPRESS, &f), 0u);
  EXPECT_EQ(f, ki::as_func(KiDriverJPGCompress));
}

TEST_F(JpegTest, Controls) {
  const std::pair<KtNat32, const char *> texts[] = {
      {KI_CONTROL_DRIVER_NAME, "kidrvjpg"}, {KI_CONTROL_DRIVER_FILE_SUFFIX, ".jpg"}, {KI_CONTROL_DRIVER_FORMAT_NAME, "JPEG"}};
  for (auto [key, text] : texts) {
    _data v = ki::data_none();
    ASSERT_EQ(KiDriverGetControl(d, key, &v), 0u);
    EXPECT_STREQ(v.value.string, text);
    // These three are facts about the driver: even writing back the value just read is refused.
    EXPECT_EQ(KiDriverSetControl(d, key, &v), KI_COND_BAD_ARG);
  }
  _data v = ki::data_none();
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_CAPABILITY, &v), 0u);
  EXPECT_EQ(v.value.bits, 0x310u);
  for (KtNat32 key : {KI_CONTROL_JPEG_QUALITY, KI_CONTROL_JPEG_SMOOTHING}) {
    ASSERT_EQ(KiControlGet(key, &v), 0u);
    // This read comes before any set, so it sees the defaults of the module's state. The set of
    // 150 that follows is accepted and stored as 100, not refused.
    EXPECT_EQ(v.value.nat32, key == KI_CONTROL_JPEG_QUALITY ? 85u : 0u);
    v = ki::data_nat32(150);
    ASSERT_EQ(KiControlSet(key, &v), 0u);
    v = ki::data_none();
    ASSERT_EQ(KiControlGet(key, &v), 0u);
    EXPECT_EQ(v.value.nat32, 100u) << "values above 100 are 100";
  }
  // The module accepts the raster image type alone, and 3 is another type.
  EXPECT_EQ(KiDriverImageType(d, 3), KI_COND_NOT_AVAILABLE);
}

// With no title the file is the one libjpeg's own compressor makes at quality 85:
// baseline tables of that quality, nothing else.
TEST_F(JpegTest, WrittenFilesAreWhatLibjpegMakesAtQuality85) {
  KITEST_NEED_TOOL("cjpeg");
  const Picture p = smooth_picture(64, 40);
  kitest::TempFile source("source.ppm"), file("driver.jpg");
  kitest::write_ppm(source.path(), p);
  const Bytes b = write(p, file.path());
  const auto made = kitest::run("cjpeg -quality 85 " + source.path());
  // The comparison is byte for byte, so a change in sampling, tables, smoothing or markers would
  // show here even if the picture still looked the same. Without -outfile, cjpeg writes the JPEG
  // to its standard output.
  EXPECT_EQ(std::string(b.begin(), b.end()), made.out);
  EXPECT_TRUE(comments(b).empty());
}

TEST_F(JpegTest, WrittenFilesDecodeToTheSourceWithinJpegError) {
  KITEST_NEED_TOOL("djpeg");
  // Neither side is a multiple of 8 (97 = 12 * 8 + 1, 61 = 7 * 8 + 5), so the partly filled blocks
  // at the right and bottom edges are covered too.
  const Picture p = smooth_picture(97, 61);
  _data title = ki::data_string("Sky test");
  // The title must be set before the file is written, because image begin puts the comment marker
  // out right after compression starts.
  KiControlSet(KI_CONTROL_DRIVER_TITLE, &title);
  kitest::TempFile file("driver.jpg"), decoded("decoded.ppm");
  const Bytes b = write(p, file.path());
  EXPECT_EQ(comments(b), std::vector<std::string>{"Sky test"}) << "the title's 8 bytes";
  ASSERT_EQ(kitest::run("djpeg -pnm -outfile " + decoded.path() + " " + file.path()).status, 0);
  Picture got;
  ASSERT_TRUE(kitest::read_ppm(decoded.path(), &got));
  const kitest::Difference e = kitest::difference(got, p);
  EXPECT_LT(e.mean, 2.0);
  EXPECT_LT(e.largest, 24);

  // The loss of JPEG was measured above against the source. Here the module's reading is compared
  // with djpeg's of the same file, so no tolerance is needed.
  KtImage *image = read_path(file.path());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(pixels_of(image).rgb, got.rgb) << "the same decoder, the same pixels";
  EXPECT_EQ(image->codec, KI_IMAGE_CODEC_JPEG);
  KiImageDestroy(image);
}

TEST_F(JpegTest, QualityComesFromTheControl) {
  KITEST_NEED_TOOL("cjpeg");
  const Picture p = smooth_picture(32, 16);
  kitest::TempFile source("source.ppm"), file("best.jpg");
  kitest::write_ppm(source.path(), p);
  // 150 is stored as 100, so the comparison with cjpeg at quality 100 shows both that the value is
  // limited and that it reaches the compressor.
  _data q = ki::data_nat32(150);
  ASSERT_EQ(KiControlSet(KI_CONTROL_JPEG_QUALITY, &q), 0u);
  const Bytes b = write(p, file.path());
  EXPECT_EQ(std::string(b.begin(), b.end()), kitest::run("cjpeg -quality 100 " + source.path()).out);
}

TEST_F(JpegTest, ImagesOfTheTools) {
  KITEST_NEED_TOOL("cjpeg");
  const Picture p = smooth_picture(50, 30);
  kitest::TempFile source("source.ppm"), file("tool.jpg"), decoded("decoded.ppm");
  kitest::write_ppm(source.path(), p);
  // The options take different paths through the reader: greyscale rows are spread to RGB in
  // place, progressive files have several scans that the scan limit must let pass, and arithmetic
  // coding selects the larger pixels-per-byte bound in the input test.
  for (const char *options : {"-grayscale", "-progressive", "-arithmetic", "-restart 1 -sample 2x2", "-sample 1x1"}) {
    ASSERT_EQ(kitest::run(std::string("cjpeg ") + options + " -outfile " + file.path() + " " + source.path()).status, 0);
    KtImage *image = read_path(file.path());
    ASSERT_NE(image, nullptr) << options;
    const Picture got = pixels_of(image);
    KiImageDestroy(image);
    if (std::string(options) == "-grayscale") {
      // Pixels are three bytes each, and a grey source must give three equal channels in each of
      // them.
      for (size_t i = 0; i < got.rgb.size(); i += 3) {
        ASSERT_EQ(got.rgb[i], got.rgb[i + 1]) << i;
        ASSERT_EQ(got.rgb[i], got.rgb[i + 2]) << i;
      }
    }
    if (kitest::have_tool("djpeg")) {
      ASSERT_EQ(kitest::run("djpeg -pnm -outfile " + decoded.path() + " " + file.path()).status, 0);
      Picture expected;
      ASSERT_TRUE(kitest::read_ppm(decoded.path(), &expected));
      EXPECT_EQ(got.rgb, expected.rgb) << options;
    }
  }
}

TEST_F(JpegTest, OtherFilesAreRefusedQuietly) {
  kitest::TempFile ksi("other.ksi"), png("other.png"), cmyk("cmyk.jpg");
  ksi.write({KI_KSI_IMAGE_SIZE, 0, 0, 0, 1, 0, 0, 0, 1, KI_KSI_LINE_SEGMENT, 0, 0, 0, 0, 0, 0, 0, 0,
             0, 0, 0, 0, 0, 0, 0, 0});
  std::vector<std::string> files = {ksi.path()};
  // The CMYK file stays out of the list below, since it is checked by a full read further down.
  // Without the convert tool only the KSI file is tried.
  if (kitest::have_tool("convert")) {
    ASSERT_EQ(kitest::run("convert -size 8x8 xc:red " + png.path()).status, 0);
    ASSERT_EQ(kitest::run("convert -size 8x8 xc:red -colorspace CMYK " + cmyk.path()).status, 0);
    files.push_back(png.path());
  }
  for (const std::string &path : files) {
    FILE *f = std::fopen(path.c_str(), "rb");
    KtImage *image = KiImageCreate();
    image->file = f;
    kitest::DiagnosticCapture diags;
    // The input test runs the library with a quiet error manager, so data that is not JPEG gives
    // the failure status 2 and no diagnostic.
    EXPECT_EQ(KiDriverInputTest(d, image), 2u) << path;
    EXPECT_TRUE(diags.all().empty()) << path;
    image->file = nullptr;
    std::fclose(f);
    KiImageDestroy(image);
  }
  if (kitest::have_tool("convert")) {
    kitest::DiagnosticCapture diags;
    // The header of this file parses as JPEG; it is the colour check that refuses its four
    // components.
    EXPECT_EQ(read_path(cmyk.path()), nullptr) << "CMYK would be misread";
    EXPECT_TRUE(diags.has(518));
  }
}

TEST_F(JpegTest, CompressionInMemory) {
  const Picture p = smooth_picture(40, 24);
  KtImage *image = image_of(p);
  _data title = ki::data_string("memory");
  KiControlSet(KI_CONTROL_DRIVER_TITLE, &title);
  void *data = nullptr;
  KtNat32 size = 0;
  ASSERT_EQ(KiDriverJPGCompress(image, &data, &size), 0u);
  ASSERT_NE(data, nullptr);
  const Bytes b(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
  EXPECT_EQ(comments(b), std::vector<std::string>{"memory"});
  // The end-of-image marker as the last two bytes shows that compression was finished and that the
  // reported size counts the bytes used, not the whole allocated block.
  EXPECT_EQ(Bytes(b.end() - 2, b.end()), (Bytes{0xFF, 0xD9}));

  // Only the size is set: the decompression allocates the pixels itself when the image has none.
  KtImage *back = KiImageCreate();
  back->width = p.width;
  back->height = p.height;
  ASSERT_EQ(KiDriverJPGDecompress(data, size, back), 0u);
  EXPECT_LT(kitest::difference(pixels_of(back), p).mean, 2.0);
  // Sizes other than the JPEG's are never written into.
  KtImage *wrong = KiImageCreate();
  // With 39 columns against the JPEG's 40, decoding stops after the header and before the first
  // row is written.
  wrong->width = p.width - 1;
  wrong->height = p.height;
  EXPECT_EQ(KiDriverJPGDecompress(data, size, wrong), 2u);
  KiImageDestroy(wrong);
  KiDeallocate(data);
  KiImageDestroy(back);

  image->width = 70000;
  // The outputs start with values that are neither null nor 0, to show that the call clears them
  // before it refuses the width of 70000, which is above 65535.
  data = reinterpret_cast<void *>(1);
  size = 9;
  EXPECT_EQ(KiDriverJPGCompress(image, &data, &size), 0x40000002u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  // The true width is put back so that the image again matches its pixels when it is destroyed.
  image->width = p.width;
  KiImageDestroy(image);
  for (KtImage *other : {KiHDRIImageCreate(), KiKirtImageCreate()}) {
    other->width = other->height = 4;
    KiImageAllocateData(other);
    EXPECT_EQ(KiDriverJPGCompress(other, &data, &size), KI_COND_BAD_ARG) << "only 24-bit RGB";
    KiImageDestroy(other);
  }
}

TEST_F(JpegTest, CompressionWithoutMemoryFails) {
  KtImage *image = image_of(kitest::test_picture(200, 200));  // more than 4096 bytes of JPEG
  void *data = nullptr;
  KtNat32 size = 0;
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiDriverJPGCompress(image, &data, &size), 2u) << "the destination's first block";
  }
  EXPECT_EQ(data, nullptr);
  std::set<KtStatus> seen;
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    seen.insert(KiDriverJPGCompress(image, &data, &size));
    // The run in which no allocation fails returns a block that belongs to the caller. It is
    // freed, and the pointer reset, before the next run.
    if (data) KiDeallocate(data);
    data = nullptr;
  });
  EXPECT_GT(runs, 1u) << "the block grows";
  EXPECT_EQ(seen, (std::set<KtStatus>{0u, 2u})) << "2 while memory lacks, 0 in the run with none failing";
  KiImageDestroy(image);
}

// The memory block grows by 4096 bytes each time it is full: two pictures of one size
// whose JPEG data differ in length differ in allocations by the 4096-byte steps of
// that length (every other allocation is the same for both).
TEST_F(JpegTest, TheMemoryBlockGrowsBy4096Bytes) {
  Picture busy = kitest::test_picture(256, 256);
  Picture flat = busy;
  std::fill(flat.rgb.begin(), flat.rgb.end(), 90);
  KtNat32 noise = 12345;
  // A generator with a fixed seed gives the same noise in each run. Its unsigned arithmetic wraps
  // at 32 bits, and the top byte is used because the low bits of such a generator repeat after
  // short periods.
  for (auto &v : busy.rgb) v = static_cast<KtNat8>((noise = noise * 1103515245u + 12345u) >> 24);
  std::uint64_t calls[2];
  KtNat32 sizes[2];
  const Picture *pictures[2] = {&flat, &busy};
  for (int i = 0; i < 2; ++i) {
    KtImage *image = image_of(*pictures[i]);
    void *data = nullptr;
    // The count is far too high to be reached, so nothing fails and the scope serves only to count
    // allocations. It starts after image_of, which keeps the image's own allocations out of the
    // count.
    ki::fault::Scope count(ki::fault::Site::allocate, 1000000000);
    ASSERT_EQ(KiDriverJPGCompress(image, &data, &sizes[i]), 0u);
    calls[i] = ki::fault::calls(ki::fault::Site::allocate);
    KiDeallocate(data);
    KiImageDestroy(image);
  }
  // Rounds up to whole blocks: 4096 bytes give 1 and 4097 give 2.
  auto steps = [](KtNat32 n) { return (n + 4095) / 4096; };
  ASSERT_GT(steps(sizes[1]), steps(sizes[0]) + 3) << "pictures far enough apart in length";
  EXPECT_EQ(calls[1] - calls[0], steps(sizes[1]) - steps(sizes[0]));
}

// Data that ends inside the scan reads as far as it goes, with a warning; data
// that ends before it, or is not JPEG at all, fails with the library's error.
// Data cut short is read to its end, no further, and fails with the library's warning:
// its missing rows would come out grey in a picture taken as whole.
TEST_F(JpegTest, DamagedDataEndsCleanly) {
  const Picture p = kitest::test_picture(128, 128);
  KtImage *image = image_of(p);
  void *data = nullptr;
  KtNat32 size = 0;
  ASSERT_EQ(KiDriverJPGCompress(image, &data, &size), 0u);
  // The stream must be long enough that its first half still holds the tables and the start of the
  // scan, so that the cut below falls among the rows and not in the header.
  ASSERT_GT(size, 4000u);
  KtImage *back = KiImageCreate();
  back->width = back->height = 128;
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiDriverJPGDecompress(data, size / 2, back), 2u);
  const auto warned = diags.numbered(793);
  // Running out of data can make the library warn again and again, but the module reports the
  // first warning alone unless tracing is on, so exactly one is expected.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(warned[0].module, 79u);
  int error = 0;  // of the first row, which the data still holds
  for (int i = 0; i < 128 * 3; ++i)
    error += std::abs(static_cast<KtNat8 *>(back->data)[i] - static_cast<KtNat8 *>(image->data)[i]);
  EXPECT_LT(error / (128 * 3), 8);
  // A start-of-image marker and a frame header whose length of 3 is too short for the fields such
  // a header must have.
  const Bytes junk = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x03};
  for (KtNat32 cut : {KtNat32{100}, KtNat32{2}, static_cast<KtNat32>(junk.size())}) {
    diags.clear();
    // The length also chooses the data: 6 is the junk, while 100 and 2 cut the real stream before
    // its scan.
    const void *bytes = cut == junk.size() ? static_cast<const void *>(junk.data()) : data;
    EXPECT_EQ(KiDriverJPGDecompress(bytes, cut, back), 2u) << cut;
    ASSERT_TRUE(diags.has(793)) << cut;
    // The last diagnostic is the one checked, because a warning about the end of the data can come
    // before the error.
    EXPECT_EQ(diags.numbered(793).back().status, KI_STATUS_ERROR);
    EXPECT_FALSE(diags.numbered(793).back().strings.at(0).empty()) << "the library's text";
  }
  KiDeallocate(data);
  KiImageDestroy(back);
  KiImageDestroy(image);
}

// A file whose data ends early is not read (the warning says why); the whole file is.
TEST_F(JpegTest, AFileCutShortIsNotRead) {
  const Picture p = kitest::test_picture(128, 128);
  kitest::TempFile whole("whole.jpg"), cut("cut.jpg");
  const Bytes b = write(p, whole.path());
  cut.write(Bytes(b.begin(), b.begin() + static_cast<long>(b.size() / 2)));
  KtImage *image = read_path(whole.path());
  ASSERT_NE(image, nullptr);
  KiImageDestroy(image);
  kitest::DiagnosticCapture diags;
  // The header is whole, so the input test can accept the file; the failure comes while its rows
  // are decoded, where the early end is noted and turns the result into a failure.
  EXPECT_EQ(read_path(cut.path()), nullptr);
  ASSERT_TRUE(diags.has(793));
  EXPECT_EQ(diags.numbered(793).front().status, KI_STATUS_WARNING);
}

TEST_F(JpegTest, HeadersPromisingMoreThanTheFileHoldsAreRefused) {
  // A baseline header of 60000 x 60000 pixels and nothing after it.
  const Picture p = smooth_picture(16, 16);
  KtImage *image = image_of(p);
  void *data = nullptr;
  KtNat32 size = 0;
  ASSERT_EQ(KiDriverJPGCompress(image, &data, &size), 0u);
  Bytes b(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
  KiDeallocate(data);
  KiImageDestroy(image);
  for (size_t i = 2; i + 9 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      // After the marker come two bytes of length and one of precision, so the height is at i + 5
      // and the width at i + 7. 0xEA60 is 60000, a side the format allows, but at 1024 pixels a
      // byte the 3,600,000,000 pixels would need a file of at least 3,515,625 bytes.
      b[i + 5] = 0xEA, b[i + 6] = 0x60, b[i + 7] = 0xEA, b[i + 8] = 0x60;
      break;
    }
  kitest::TempFile file("huge.jpg");
  file.write(b);
  EXPECT_EQ(read_path(file.path()), nullptr);
}

TEST_F(JpegTest, TheCodecOfTheJpegDriverIs3) {
  EXPECT_EQ(KsImageCodecFromDriver(d), KI_IMAGE_CODEC_JPEG);
  EXPECT_EQ(KsImageCodecFromDriver(KiDriverFindFromName("kidrvimg")), 0);
  EXPECT_EQ(KsImageCodecGetProperties(KI_IMAGE_CODEC_JPEG), 3);
  // The codec reaches the module by id.
  const Picture p = smooth_picture(24, 16);
  KtImage *image = image_of(p);
  KtImageEncodeFunc encode = nullptr;
  KtImageDecodeFunc decode = nullptr;
  ASSERT_EQ(KiImageCodecGetCallBack(KI_IMAGE_CODEC_JPEG, &encode, &decode), 0u);
  void *data = nullptr;
  KtNat32 size = 0;
  // 24 * 16 * 3 = 1152 is the length of the raw pixels in bytes; the decoder below is given the
  // same number.
  ASSERT_EQ(encode(image, 24 * 16 * 3, &data, &size), 0u);
  KtImage *back = KiImageCreate();
  back->width = 24;
  back->height = 16;
  KiImageAllocateData(back);
  ASSERT_EQ(decode(data, size, back, 24 * 16 * 3), 0u);
  EXPECT_LT(kitest::difference(pixels_of(back), p).mean, 2.0);
  KiDeallocate(data);
  KiImageDestroy(back);
  KiImageDestroy(image);
}

// Under deferred decoding an image read from a JPEG file holds the file's bytes
// and no pixels until they are first used.
TEST_F(JpegTest, DeferredDecodingKeepsTheFileEncoded) {
  const Picture p = smooth_picture(30, 20);
  kitest::TempFile file("deferred.jpg");
  const Bytes b = write(p, file.path());
  // This copy is read before deferral is turned on, so it is decoded at once and serves as the
  // reference for the deferred one.
  KtImage *now = read_path(file.path());
  ASSERT_NE(now, nullptr);
  _data on = ki::data_bool(1);
  KiControlSet(KI_CONTROL_DRIVER_DEFER_DECODE, &on);
  KtImage *later = read_path(file.path());
  ASSERT_NE(later, nullptr);
  // The checks on the encoded state must come before pixels_of, whose use of the pixels makes the
  // image decode.
  EXPECT_EQ(later->data, nullptr);
  EXPECT_EQ(later->codec, KI_IMAGE_CODEC_JPEG);
  ASSERT_EQ(later->encoded_size, static_cast<KtInt32>(b.size()));
  EXPECT_EQ(std::memcmp(later->encoded, b.data(), b.size()), 0);
  EXPECT_EQ(later->width, 30);
  EXPECT_EQ(later->height, 20);
  EXPECT_EQ(pixels_of(later).rgb, pixels_of(now).rgb) << "decoded at the first use";
  EXPECT_NE(later->data, nullptr);
  KiImageDestroy(now);
  KiImageDestroy(later);
}

}  // namespace
