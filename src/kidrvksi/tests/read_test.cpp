// Reading KSI files: recognition, replay into the image, and files that are
// damaged or made to harm.

#include <chrono>
#include <cstdint>
#include <set>

#include "ki_fault.hpp"
#include "ks_test.h"

using namespace kstest;

namespace {

constexpr KtStatus kFail = KI_STATUS_FAIL;

// Recognition has to find a valid size before the first record that draws; each case moves,
// damages or omits one part of that sequence.
TEST_F(KsiTest, RecognitionNeedsASizeBeforeTheFirstDrawingRecord) {
  struct Case {
    const char *what;
    Bytes bytes;
    KtStatus status;
    KtInt32 width, height;
  };
  const Bytes line = Stream().token(KI_KSI_LINE_SEGMENT).i32(0).i32(0).i32(1).i32(1).b;
  // Takes the stream by value, so a case can pass a chain of calls on a temporary and get the
  // finished bytes back.
  auto with_line = [&](Stream s) {
    s.b.insert(s.b.end(), line.begin(), line.end());
    return s.b;
  };
  // Where several sizes come before the drawing the last one holds: 7 x 5 followed by token 3 with
  // 9 x 4 gives 9 x 4. The case of 0x10000 x 0x10000 makes 2^32 pixels, which is 0 in 32-bit
  // arithmetic, so a product taken in that width would not notice it.
  const Case cases[] = {
      {"a header and an end only", Stream().token(KI_KSI_TAG).text("x").i32(1).token(KI_KSI_END_IMAGE).b, kFail, 0, 0},
      {"a size and a line", with_line(Stream().size(7, 5)), 0, 7, 5},
      {"tokens 2 and 3 give the size too", with_line(Stream().size(7, 5).token(3).i32(9).i32(4)), 0, 9, 4},
      {"skipped records before the size",
       with_line(Stream()
                     .token(KI_KSI_TAG).text("tag").i32(1)
                     .token(KI_KSI_TEXT_LINE).bytes({'a', ' ', 'b', '\n'})
                     .token(KI_KSI_IMAGE_SCALE).i32(0).i32(0)
                     .token(10).i32(1).i32(2).i32(3).i32(4).bytes({1, 2, 3})
                     .token(5).token(KI_KSI_CLEAR_IMAGE).token(30).i32(0)
                     .size(3, 2)),
       0, 3, 2},
      {"a first token above 30", Stream().token(31).size(2, 2).b, kFail, 0, 0},
      {"a token above 30 before the drawing", with_line(Stream().size(2, 2).token(200)), kFail, 0, 0},
      {"a size after the drawing", Stream().token(KI_KSI_LINE_SEGMENT).i32(0).i32(0).i32(1).i32(1).size(2, 2).b, kFail, 0, 0},
      {"a size without drawing", Stream().size(4, 4).token(KI_KSI_END_IMAGE).b, kFail, 0, 0},
      {"a zero width", with_line(Stream().size(0, 4)), kFail, 0, 0},
      {"a negative height", with_line(Stream().size(4, -4)), kFail, 0, 0},
      {"more pixels than an image holds", with_line(Stream().size(0x10000, 0x10000)), kFail, 0, 0},
      {"a size cut short", Stream().token(KI_KSI_IMAGE_SIZE).i32(4).b, kFail, 0, 0},
      {"an empty file", Bytes{}, kFail, 0, 0},
  };
  for (const Case &c : cases) {
    KtImage *image = nullptr;
    // Starts at a value no case expects, so a test status that was never stored shows up as a
    // mismatch.
    KtStatus test = 99;
    read_bytes(c.bytes, &image, &test);
    EXPECT_EQ(test, c.status) << c.what;
    // The dimensions are compared only for accepted streams; a refused one promises nothing about
    // them.
    if (c.status == 0) {
      EXPECT_EQ(image->width, c.width) << c.what;
      EXPECT_EQ(image->height, c.height) << c.what;
    }
    KiImageDestroy(image);
  }
}

// A full round trip through the public calls: the picture is written row by row into a named file,
// and KiImageRead must bring back the same pixels.
TEST_F(KsiTest, AWrittenFileReadsBackThroughTheImageReader) {
  kitest::TempFile file("round.ksi");
  const kitest::Picture p = kitest::test_picture(37, 23);
  FILE *f = std::fopen(file.c_str(), "wb");
  set_file(f);
  // The file is set before the display begins, so that the header and all rows land in it. The
  // bounds are inclusive, hence 36 and 22 for a picture of 37 x 23.
  KiDriverDisplayBegin(d);
  KiDriverImageBegin(d, 0, p.width - 1, 0, p.height - 1);
  for (int y = 0; y < p.height; ++y) KiDriverScanRGBNat8(d, y, p.row(y));
  KiDriverImageEnd(d);
  KiDriverDisplayEnd(d);
  set_file(nullptr);
  std::fclose(f);

  // Capturing starts only after the file is written and closed, so the diagnostics checked below
  // come from reading alone.
  kitest::DiagnosticCapture diags;
  KtImage *image = KiImageRead(file.c_str());
  ASSERT_NE(image, nullptr);
  // Only the kernel speaks: this kernel has no shading module to give a search path.
  for (const auto &x : diags.all()) EXPECT_EQ(x.module, KI_MODULE_SYSTEM) << x.number;
  ASSERT_EQ(image->width, p.width);
  ASSERT_EQ(image->height, p.height);
  // Rows are compared one at a time over 37 * 3 = 111 bytes, since row_offset may be larger than
  // the pixels of a row.
  for (int y = 0; y < p.height; ++y)
    EXPECT_EQ(std::memcmp(static_cast<KtNat8 *>(image->data) + y * image->row_offset, p.row(y), 37 * 3), 0) << y;
  KiImageDestroy(image);
  _data v = ki::data_none();
  EXPECT_NE(KiDriverGetControl(KiDriverFindFromName("kidrvimg"), KI_CONTROL_DRIVER_IMAGE, &v), 0u)
      << "the memory driver's display is closed again";
}

// Blocks are placed where their header says; the rest of the image is what the
// clear and the drawing records made of it.
TEST_F(KsiTest, RecordsAreReplayedIntoTheImage) {
  Stream s;
  s.size(4, 3).token(KI_KSI_BACKGROUND_COLOUR).bytes({10, 20, 30}).token(KI_KSI_CLEAR_IMAGE);
  // The block starts at x 1, y 1 and is 2 wide, so its single run of 2 fills pixels 1 and 2 of the
  // middle row and leaves columns 0 and 3 to the other records.
  s.token(KI_KSI_SCANLINE_HEADER).i32(1).i32(1).i32(2).bytes({2, 200, 100, 50}).bytes({0, 0, 0, 0});
  // This line covers the whole bottom row, from x 0 to x 3 at y 2.
  s.token(KI_KSI_COLOUR).bytes({1, 2, 3}).token(KI_KSI_LINE_SEGMENT).i32(0).i32(2).i32(3).i32(2);
  s.token(KI_KSI_IMAGE_PRIMITIVE).i32(0x402).i32(2).i32(0).i32(0).i32(0).i32(1);  // a polyline down column 0
  // If these were replayed, the clear would wipe out everything drawn before and no expected pixel
  // of ink would be left.
  s.token(KI_KSI_END_IMAGE).token(KI_KSI_COLOUR).bytes({9, 9, 9}).token(KI_KSI_CLEAR_IMAGE);  // after the end
  // Set to a known value first, so the check at the end can tell whether the read left the control
  // changed.
  _data on = ki::data_bool(1);
  KiControlSet(KI_CONTROL_DRIVER_CLEAR, &on);
  KtImage *image = nullptr;
  ASSERT_EQ(read_bytes(s.b, &image), 0u);
  // A 24-bit pixel has red in its low byte, then green, then blue: 200, 100, 50 becomes 0x3264C8.
  const KtNat32 bg = 10 | 20 << 8 | 30 << 16, px = 200 | 100 << 8 | 50 << 16, ink = 1 | 2 << 8 | 3 << 16;
  const KtNat32 expected[3][4] = {{ink, bg, bg, bg}, {ink, px, px, bg}, {ink, ink, ink, ink}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(KiImageGetPixel24(image, x, y), expected[y][x]) << x << "," << y;
  KiImageDestroy(image);
  _data clear = ki::data_none();
  KiControlGet(KI_CONTROL_DRIVER_CLEAR, &clear);
  EXPECT_EQ(clear.value.boolean, 1u) << "the clear control is put back";
}

// Only the last of a run of clears counts; each clear still clears with the
// background it was given, and a clear after the drawing takes the drawing away.
TEST_F(KsiTest, AClearClearsWithItsBackgroundAndARunOfThemCostsOne) {
  const KtNat32 a = 10 | 20 << 8 | 30 << 16, b = 40 | 50 << 8 | 60 << 16, c = 70 | 80 << 8 | 90 << 16,
                ink = 1 | 2 << 8 | 3 << 16;
  // Draws a single pixel at 0,0 in the ink colour, so pixel 0 shows whether the drawing survived
  // and pixel 2 shows the clear's background.
  auto line = [](Stream &s) {
    s.token(KI_KSI_COLOUR).bytes({1, 2, 3}).token(KI_KSI_LINE_SEGMENT).i32(0).i32(0).i32(0).i32(0);
  };
  struct Case {
    const char *what;
    Stream stream;
    KtNat32 first, rest;
  };
  // In the first case the background changes to b after the clear, yet the rest must stay a. In
  // the second another clear follows, so the rest is b. In the third the clear comes after the
  // line, so pixel 0 turns to c as well.
  Case cases[] = {{"a background after the clear", {}, ink, a},
                  {"a second clear in the second background", {}, ink, b},
                  {"a clear after the drawing", {}, c, c}};
  cases[0].stream.size(3, 1).token(KI_KSI_BACKGROUND_COLOUR).bytes({10, 20, 30}).token(KI_KSI_CLEAR_IMAGE);
  cases[0].stream.token(KI_KSI_BACKGROUND_COLOUR).bytes({40, 50, 60});
  line(cases[0].stream);
  cases[1].stream.size(3, 1).token(KI_KSI_BACKGROUND_COLOUR).bytes({10, 20, 30}).token(KI_KSI_CLEAR_IMAGE);
  cases[1].stream.token(KI_KSI_BACKGROUND_COLOUR).bytes({40, 50, 60}).token(KI_KSI_CLEAR_IMAGE);
  line(cases[1].stream);
  cases[2].stream.size(3, 1);
  line(cases[2].stream);
  cases[2].stream.token(KI_KSI_BACKGROUND_COLOUR).bytes({70, 80, 90}).token(KI_KSI_CLEAR_IMAGE);
  for (Case &k : cases) {
    KtImage *image = nullptr;
    ASSERT_EQ(read_bytes(k.stream.b, &image), 0u) << k.what;
    EXPECT_EQ(KiImageGetPixel24(image, 0, 0), k.first) << k.what;
    EXPECT_EQ(KiImageGetPixel24(image, 2, 0), k.rest) << k.what;
    KiImageDestroy(image);
  }
  // Thousands of clears of a large image read as fast as one: replayed one by one
  // they would take minutes.
  Stream s;
  // 4096 x 2048 is 8,388,608 pixels, so 5000 separate clears would set about 42 billion.
  s.size(4096, 2048).token(KI_KSI_BACKGROUND_COLOUR).bytes({10, 20, 30});
  for (int i = 0; i < 5000; ++i) s.token(KI_KSI_CLEAR_IMAGE);
  line(s);
  const auto start = std::chrono::steady_clock::now();
  KtImage *image = nullptr;
  ASSERT_EQ(read_bytes(s.b, &image), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The far corner shows that the one clear reached the whole image, and pixel 0,0 that the line
  // was drawn after it.
  EXPECT_EQ(KiImageGetPixel24(image, 4095, 2047), a);
  EXPECT_EQ(KiImageGetPixel24(image, 0, 0), ink);
  KiImageDestroy(image);
}

TEST_F(KsiTest, AFileEndingInsideABlockStillReads) {
  Stream s;
  // The first run fills row 0; the second breaks off after two of its four bytes. The row already
  // complete must be kept and the read must still succeed.
  s.size(2, 2).token(KI_KSI_SCANLINE_HEADER).i32(0).i32(0).i32(2).bytes({2, 7, 7, 7}).bytes({1, 8});
  KtImage *image = nullptr;
  EXPECT_EQ(read_bytes(s.b, &image), 0u);
  EXPECT_EQ(KiImageGetPixel24(image, 1, 0), 0x070707u);
  KiImageDestroy(image);
  _data v = ki::data_none();
  // The memory driver has no image to hand out any more, so its display was closed although the
  // block had no terminator.
  EXPECT_NE(KiDriverGetControl(KiDriverFindFromName("kidrvimg"), KI_CONTROL_DRIVER_IMAGE, &v), 0u);
}

TEST_F(KsiTest, DamagedAndHostileFilesFailTheRead) {
  // Builds a 4 x 4 image with one properly terminated block, so only the position, the width or
  // the runs can be at fault.
  auto block = [](KtInt32 x, KtInt32 y, KtInt32 w, std::initializer_list<int> runs) {
    Stream s;
    s.size(4, 4).token(KI_KSI_SCANLINE_HEADER).i32(x).i32(y).i32(w).bytes(runs).bytes({0, 0, 0, 0});
    return s.b;
  };
  auto then = [](Stream s) { return s.b; };
  struct Case {
    const char *what;
    Bytes bytes;
    KtStatus status;
  };
  // The first case carries 3 + 2 = 5 pixels into a row of 4. The count 0x40000000 needs 8 bytes a
  // point, or 2^33 bytes, whose low 32 bits are 0, so a 32-bit size would pass as empty. A kind
  // the reader does not know is answered with its own status instead of a plain failure.
  const Case cases[] = {
      {"a run carrying past the row", block(0, 0, 4, {3, 1, 1, 1, 2, 1, 1, 1}), kFail},
      {"a block wider than the image", block(1, 0, 4, {4, 1, 1, 1}), kFail},
      {"a block below the image", block(0, 4, 4, {4, 1, 1, 1}), kFail},
      {"a block left of the image", block(-1, 0, 2, {2, 1, 1, 1}), kFail},
      {"a block of no width", block(0, 0, 0, {}), kFail},
      {"a block of a huge width", block(0, 0, 0x7FFFFFFF, {1, 1, 1, 1}), kFail},
      {"a primitive count beyond the file",
       then(Stream().size(4, 4).token(KI_KSI_IMAGE_PRIMITIVE).i32(0x402).i32(0x40000000).i32(1).i32(1)), kFail},
      {"a negative primitive count", then(Stream().size(4, 4).token(KI_KSI_IMAGE_PRIMITIVE).i32(0x202).i32(-3)), kFail},
      {"a primitive of no kind", then(Stream().size(4, 4).token(KI_KSI_IMAGE_PRIMITIVE).i32(0x1000).i32(0)),
       KI_DRIVER_NOT_HANDLED},
      {"a polyline count beyond the file", then(Stream().size(4, 4).token(KI_KSI_POLYLINE).i32(0x7FFFFFFF).i32(0)), kFail},
      {"a token above 30 after the size", then(Stream().size(4, 4).token(KI_KSI_LINE_SEGMENT).i32(0).i32(0).i32(0).i32(0).token(77)),
       kFail},
      {"a line cut short", then(Stream().size(4, 4).token(KI_KSI_LINE_SEGMENT).i32(0).i32(0)), kFail},
      {"a string cut short", then(Stream().size(4, 4).token(KI_KSI_LINE_SEGMENT).i32(0).i32(0).i32(0).i32(0)
                                     .token(KI_KSI_TITLE).bytes({40, 'a'})),
       kFail},
  };
  for (const Case &c : cases) {
    KtImage *image = nullptr;
    KtStatus test = 99;
    EXPECT_EQ(read_bytes(c.bytes, &image, &test), c.status) << c.what;
    // Recognition accepts every one of these streams, so the status above comes from the replay.
    // The image is returned on failure too and has to be destroyed.
    EXPECT_EQ(test, 0u) << c.what;
    KiImageDestroy(image);
  }
}

TEST_F(KsiTest, ReadingWithoutMemoryFailsCleanly) {
  Stream s;
  // Two runs of 3 make the two rows of this 3 x 2 image, and the filled circle after them has
  // count 0 and three numbers. The rows and the primitive need memory at different places, which
  // the two statuses below tell apart.
  s.size(3, 2).token(KI_KSI_SCANLINE_HEADER).i32(0).i32(0).i32(3).bytes({3, 5, 5, 5, 3, 6, 6, 6, 0, 0, 0, 0});
  s.token(KI_KSI_IMAGE_PRIMITIVE).i32(0x2200).i32(0).i32(1).i32(1).i32(1);
  FILE *f = std::tmpfile();
  std::fwrite(s.b.data(), 1, s.b.size(), f);
  KtImage *image = KiImageCreate();
  image->file = f;
  // The size is set by hand and the pixels are allocated before any failure is injected, so the
  // failures fall inside KiDriverInputData and not in the setup.
  image->width = 3;
  image->height = 2;
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  std::set<KtStatus> seen;
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    // The run before may have stopped anywhere in the file, so every run starts from the first
    // byte.
    std::rewind(f);
    seen.insert(KiDriverInputData(d, image));
  });
  image->file = nullptr;
  std::fclose(f);
  KiImageDestroy(image);
  EXPECT_GT(runs, 2u);
  EXPECT_TRUE(seen.count(KI_STATUS_NO_MEMORY)) << "the row buffer";
  EXPECT_TRUE(seen.count(KI_COND_NO_MEMORY)) << "a primitive's numbers";
  image = nullptr;
  // After all the failed runs an ordinary read must still work, which would show a display or
  // buffer left in a bad state.
  EXPECT_EQ(read_bytes(s.b, &image), 0u);
  EXPECT_EQ(KiImageGetPixel24(image, 2, 1), 0x060606u);
  KiImageDestroy(image);
}

}  // namespace
