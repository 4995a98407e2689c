// The driver calls beside plain dispatch: line clipping, dash patterns, a driver's
// own controls, text output, input tests, and images copied to drivers.

#include <atomic>
#include <cstdio>

#include "dr_test.h"

using namespace drtest;

namespace {

// Runs driver calls against recording test drivers and compares what reached the call-backs with
// what was asked. A test makes a TestDriver with the set of call-backs it answers, creates the
// driver from it, makes the call, and then reads the recorded integers, bytes and text. The image
// tests use a derived fixture that also makes its driver the current one, so they can pass a null
// driver. Recordings pile up until clear(), which is why some tests clear between steps and others
// count on from earlier calls.
struct CallsTest : ::testing::Test {
  Kernel k{1};
  void SetUp() override { ASSERT_EQ(k.start, 0u); }
};

TEST_F(CallsTest, LinesAreClippedToTheWindow) {
  // Both bounds belong to the window: the cases below keep 0 and 9 as end points, and x = 12 is
  // outside.
  ASSERT_EQ(KiDriverInitLineClip(0, 9, 0, 9), 0u);
  struct Case {
    KtInt32 from[2], to[2];
    KtInt32 inside;
    KtInt32 clipped_from[2], clipped_to[2];
  };
  const Case cases[] = {
      {{-10, 5}, {20, 5}, 1, {0, 5}, {9, 5}},
      {{20, 5}, {-10, 5}, 1, {9, 5}, {0, 5}},
      {{2, 3}, {7, 8}, 1, {2, 3}, {7, 8}},     // wholly inside
      {{-5, 0}, {-1, 9}, 0, {}, {}},           // wholly to the left
      {{5, -20}, {5, -1}, 0, {}, {}},          // wholly above
      {{4, 4}, {4, 4}, 1, {4, 4}, {4, 4}},     // one point inside
      {{12, 4}, {12, 4}, 0, {}, {}},           // one point outside
      {{5, -10}, {5, 20}, 1, {5, 0}, {5, 9}},
      // Far apart: no 32-bit overflow; single precision puts both ends at 1.
      {{-2147483647, 5}, {2147483647, 5}, 1, {1, 5}, {1, 5}},
  };
  for (const Case &c : cases) {
    // The call clips the end points in place, so it works on copies. For a line outside the window
    // only the return value is checked, which is why those cases leave the clipped points empty.
    KtInt32 from[2] = {c.from[0], c.from[1]}, to[2] = {c.to[0], c.to[1]};
    SCOPED_TRACE(::testing::Message() << c.from[0] << "," << c.from[1] << " - " << c.to[0] << "," << c.to[1]);
    ASSERT_EQ(KiDriverLineClip(from, to), c.inside);
    if (!c.inside) continue;
    EXPECT_EQ(from[0], c.clipped_from[0]);
    EXPECT_EQ(from[1], c.clipped_from[1]);
    EXPECT_EQ(to[0], c.clipped_to[0]);
    EXPECT_EQ(to[1], c.clipped_to[1]);
  }
}

TEST_F(CallsTest, PackedLinePatternsBecomeRuns) {
  TestDriver &t = make_driver("dash", {KI_CALLBACK_DRIVER_LINE_PATTERN});
  _KtDriver *d = t.create();
  struct Case {
    KtNat32 bits;
    KtFloat scale;
    KtInt32 pairs;
    std::vector<KtInt32> runs;  // thousandths
    const char *list;
  };
  // Each of the 32 bits is scale / 32 long, and the runs alternate drawn and gap, starting from
  // the lowest set bit. For 0x3 at scale 8 a bit is 0.25 long: two drawn bits make 0.5 (500) and
  // the other 30 make 7.5 (7500). A pattern with no bits or all bits set has no runs, so the
  // driver gets a null list with the count 0 or -1.
  const Case cases[] = {
      {0, 1, 0, {}, "null"},
      {0xFFFFFFFFu, 1, -1, {}, "null"},
      {0x0F0F0F0Fu, 32, 4, {4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000}, "runs"},
      {0xF0u, 32, 1, {4000, 28000}, "runs"},  // shifted down to bit 0 first
      // The last run drawn: the first gap follows it.
      {0x80000001u, 32, 2, {1000, 30000, 1000, 30000}, "runs"},
      {0x3u, 8, 1, {500, 7500}, "runs"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.bits);
    t.clear();
    ASSERT_EQ(KiDriverPackedLinePattern(d, c.bits, c.scale), 0u);
    auto calls = t.calls(KI_CALLBACK_DRIVER_LINE_PATTERN);
    ASSERT_EQ(calls.size(), 1u);
    // The braces make a vector of one element, the pair count. Parentheses would take the count as
    // a size, and -1 would become a huge one.
    std::vector<KtInt32> expected{c.pairs};
    expected.insert(expected.end(), c.runs.begin(), c.runs.end());
    EXPECT_EQ(calls[0].ints, expected);
    EXPECT_EQ(calls[0].text, c.list);
  }
}

TEST_F(CallsTest, SetControlChecksTheKeyAndTheType) {
  kitest::DiagnosticCapture diags;
  TestDriver &t = make_driver("ctl", display_six());
  // The starting value differs from the 1.8 set below, so reading 1.8 back proves that the set
  // took effect.
  t.controls[KI_CONTROL_DRIVER_GAMMA] = ki::data_float(2.2f);
  _KtDriver *d = t.create();

  _data gamma = ki::data_float(1.8f);
  EXPECT_EQ(KiDriverSetControl(d, KI_CONTROL_DRIVER_GAMMA, &gamma), 0u);
  _data read = ki::data_none();
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_GAMMA, &read), 0u);
  EXPECT_EQ(read.value.flt, 1.8f);

  _data wrong = ki::data_int32(2);
  EXPECT_EQ(KiDriverSetControl(d, KI_CONTROL_DRIVER_GAMMA, &wrong), KI_STATUS_BAD_ARG);
  // The message carries the type given, the key and the type the control has, in that order.
  auto mismatch = diags.numbered(444);
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(mismatch[0].status, KI_STATUS_BAD_ARG);
  ASSERT_EQ(mismatch[0].args.size(), 3u);
  EXPECT_EQ(mismatch[0].args[0].value.int32, KI_TYPE_INT32);
  EXPECT_EQ(mismatch[0].args[1].value.int32, static_cast<KtInt32>(KI_CONTROL_DRIVER_GAMMA));
  EXPECT_EQ(mismatch[0].args[2].value.int32, KI_TYPE_FLOAT);

  // With an unknown key the type cannot matter; the call fails with another status and another
  // message than a wrong type does.
  _data any = ki::data_int32(1);
  EXPECT_EQ(KiDriverSetControl(d, 0x1A0099u, &any), KI_COND_BAD_ARG);
  auto unknown = diags.numbered(204);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].status, KI_COND_BAD_ARG) << "the failing status is the severity";
  ASSERT_EQ(unknown[0].args.size(), 3u);
  EXPECT_EQ(unknown[0].args[0].value.int32, 0x1A0099);
  EXPECT_EQ(unknown[0].args[1].value.int32, 200) << "the driver's module number";
  EXPECT_EQ(unknown[0].args[2].value.int32, 0x99);
}

TEST_F(CallsTest, AnInputTestNeverMovesTheFile) {
  TestDriver &t = make_driver("reader", {KI_CALLBACK_DRIVER_INPUT_TEST});
  _KtDriver *d = t.create();
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("0123456789", f);
  // The position starts at 3, neither the beginning nor the end, so a call that merely rewound the
  // file would fail. The reader below takes four bytes and leaves it at 7.
  std::fseek(f, 3, SEEK_SET);
  KtImage *image = KiImageCreate();
  image->file = f;
  // A test that reads moves the file; the call puts it back.
  t.status[KI_CALLBACK_DRIVER_INPUT_TEST] = 0;
  auto reader = [](KtImage *i) -> KtStatus {
    char buffer[4];
    return std::fread(buffer, 1, 4, i->file) == 4 ? 0 : 2;
  };
  // A lambda without captures converts to a plain function pointer, and naming the pointer type
  // forces that conversion before the call-back is stored.
  KtStatus (*reading)(KtImage *) = reader;
  ASSERT_EQ(KiDriverSetCallBack(d, KI_CALLBACK_DRIVER_INPUT_TEST, ki::as_func(reading)), 0u);
  EXPECT_EQ(KiDriverInputTest(d, image), 0u);
  EXPECT_EQ(std::ftell(f), 3);
  // The test opened the file and closes it itself, so the image must not still refer to it when it
  // is destroyed.
  image->file = nullptr;
  std::fclose(f);
  KiImageDestroy(image);
}

TEST_F(CallsTest, TextOutputReachesTheDriverWholeFromManyThreads) {
  TestDriver &t = make_driver("text", {KI_CALLBACK_DRIVER_TEXT_OUTPUT});
  _KtDriver *d = t.create();
  constexpr int kThreads = 4, kLines = 50;
  std::vector<std::thread> threads;
  // Each thread needs its own copy of i, which changes as the loop goes on. The rest is captured
  // by reference and outlives the threads, as they are joined before anything is read.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      std::string line = "line of thread " + std::to_string(i);
      for (int n = 0; n < kLines; ++n) EXPECT_EQ(KiDriverTextOutput(d, line.c_str()), 0u);
    });
  for (auto &th : threads) th.join();
  auto texts = t.calls(KI_CALLBACK_DRIVER_TEXT_OUTPUT);
  EXPECT_EQ(texts.size(), static_cast<size_t>(kThreads * kLines));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with the prefix.
  for (auto &c : texts) EXPECT_EQ(c.text.rfind("line of thread ", 0), 0u);

  // Without pushing, the call still goes to the driver.
  ASSERT_EQ(set_control(KI_CONTROL_DRIVER_TEXT_PUSH, ki::data_bool(0)), 0u);
  EXPECT_EQ(KiDriverTextOutput(d, "unpushed"), 0u);
  EXPECT_EQ(t.calls(KI_CALLBACK_DRIVER_TEXT_OUTPUT).back().text, "unpushed");
}

TEST_F(CallsTest, ExtendedRowsGoOnAsWholePictureRows) {
  TestDriver &t = make_driver("ext", display_six());
  t.answer_capability = true;
  t.capability = KI_DRIVER_CAPABILITY_EXT_SIZED;  // takes its rows directly
  _KtDriver *d = t.create();
  ASSERT_EQ(KiDriverSet(d), 0u);
  // Columns 0 to 3 make the picture four pixels wide, or 12 bytes a row. The extended rows below
  // must have exactly this width and start at column 0.
  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, 3, 0, 1), 0u);
  const KtChannelImage record{0, 3, 0, 1, 1, 0, 0};
  ASSERT_EQ(KiDriverImageBeginExt(nullptr, &record, nullptr), 0u);
  const KtNat8 rows[2 * 12] = {1, 2, 3};
  // One block of two rows becomes two 8-bit row calls, for rows 0 and 1. The refused calls after
  // it must add nothing to that count.
  EXPECT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 0, 4, 2, rows), 0u);
  EXPECT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 0, 2, 1, rows), KI_STATUS_BAD_ARG) << "narrower than the picture";
  EXPECT_EQ(KiDriverImageExt(nullptr, nullptr, 1, 0, 4, 1, rows), KI_STATUS_BAD_ARG) << "not at its left edge";
  EXPECT_EQ(KiDriverImageEndExt(nullptr, nullptr), 0u);
  EXPECT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 0, 4, 1, rows), 0x12u) << "no channel begun";
  EXPECT_EQ(KiDriverImageEndExt(nullptr, nullptr), KI_STATUS_WARNING | 0x10u);
  auto sent = t.calls(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].ints[0], 0);
  EXPECT_EQ(sent[1].ints[0], 1);
  EXPECT_EQ(sent[0].bytes[2], 3);
  // A format the defaults do not take is skipped, and a channel's format is checked first.
  const KtChannelImage index_record{0, 3, 0, 1, 1, 1, 0};
  ASSERT_EQ(KiDriverImageBeginExt(nullptr, &index_record, nullptr), 0u);
  EXPECT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 0, 4, 1, rows), 0u);
  EXPECT_EQ(KiDriverImageEndExt(nullptr, nullptr), 0u);
  KtInt32 channel_format = 1;
  // The channel has ended, so this would answer 0x12 if that were checked first. The answer 0
  // shows that a format that is not taken is skipped before the check for a begun channel.
  EXPECT_EQ(KiDriverImageExt(nullptr, &channel_format, 0, 0, 4, 1, rows), 0u);
  EXPECT_EQ(t.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 2u);
  KtInt32 supported = -1;
  ASSERT_EQ(KiDriverChannelSupported(nullptr, 4, &supported), 0u);
  EXPECT_EQ(supported, 1);
  ASSERT_EQ(KiDriverChannelSupported(nullptr, 2, &supported), 0u);
  EXPECT_EQ(supported, 0);
}

// ---- images copied to drivers ---------------------------------------------------------------

KtImage *rgb_image(KtInt32 w, KtInt32 h, KtInt32 depth = 24) {
  KtImage *image = KiImageCreate();
  image->width = w;
  image->height = h;
  image->depth = depth;
  // ASSERT_EQ returns without a value, so it cannot be used in a function that returns a pointer.
  EXPECT_EQ(KiImageAllocateData(image), 0u);
  const size_t bpp = static_cast<size_t>(depth / 8);
  for (KtInt32 y = 0; y < h; ++y)
    for (KtInt32 x = 0; x < w; ++x)
      for (size_t c = 0; c < bpp; ++c)
        static_cast<KtNat8 *>(image->data)[y * image->row_offset + x * bpp + c] = static_cast<KtNat8>(16 * y + x + c);
  return image;
}

struct CopyTest : CallsTest {
  TestDriver *t = nullptr;
  _KtDriver *d = nullptr;
  void SetUp() override {
    // The base set-up comes first, since it checks that the kernel started before a driver is
    // made.
    CallsTest::SetUp();
    auto answers = display_six();
    answers.insert({KI_CALLBACK_DRIVER_SCAN_INDEX, KI_CALLBACK_DRIVER_IMAGE_TYPE, KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8});
    t = &make_driver("copy", answers);
    d = t->create();
    ASSERT_EQ(KiDriverSet(d), 0u);
    // Drops what creating and selecting the driver recorded, so the tests can count from zero.
    t->clear();
  }
};

TEST_F(CopyTest, ARegionIsPlacedByTheOffsets) {
  KtImage *image = rgb_image(8, 6);
  // The region covers columns 2 to 5 and rows 1 to 3, both ends included. Offsets 10 and 20 move
  // it to columns 12 to 15 and rows 21 to 23, giving three rows of 4 * 3 = 12 bytes.
  KiImageSetRegion(image, 2, 5, 1, 3);
  KiImageSetXYOffset(image, 10, 20);
  ASSERT_EQ(KiDriverCopyImage(nullptr, image), 0u);
  auto begin = t->calls(KI_CALLBACK_DRIVER_IMAGE_BEGIN);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0].ints, (std::vector<KtInt32>{12, 15, 21, 23}));
  auto rows = t->calls(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].ints[0], 21 + i);
    ASSERT_EQ(rows[i].bytes.size(), 12u);
    EXPECT_EQ(rows[i].bytes[0], 16 * (1 + i) + 2) << "from pixel 2 of source row " << 1 + i;
  }
  EXPECT_EQ(t->count(KI_CALLBACK_DRIVER_IMAGE_END), 1u);
  KiImageDestroy(image);
}

TEST_F(CopyTest, ARegionReachingOutsideTheImageIsClamped) {
  KtImage *image = rgb_image(4, 3);
  // The region is first cut to columns 0 to 3 and rows 0 to 2. The offset -2 then gives columns -2
  // to 1, of which the negative start becomes 0.
  KiImageSetRegion(image, -3, 40, -1, 70);
  KiImageSetXYOffset(image, -2, 0);
  ASSERT_EQ(KiDriverCopyImage(nullptr, image), 0u);
  auto begin = t->calls(KI_CALLBACK_DRIVER_IMAGE_BEGIN);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0].ints, (std::vector<KtInt32>{0, 1, 0, 2})) << "negative places become 0";
  EXPECT_EQ(t->count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 3u);
  // A zero maximum means the last column and row.
  t->clear();
  KiImageSetRegion(image, 1, 0, 0, 0);
  KiImageSetXYOffset(image, 0, 0);
  ASSERT_EQ(KiDriverCopyImage(nullptr, image), 0u);
  EXPECT_EQ(t->calls(KI_CALLBACK_DRIVER_IMAGE_BEGIN)[0].ints, (std::vector<KtInt32>{1, 3, 0, 2}));
  KiImageDestroy(image);
}

TEST_F(CopyTest, FormatsChooseTheRows) {
  KtImage *rgba = rgb_image(2, 2, 32);
  ASSERT_EQ(KiDriverCopyImage(nullptr, rgba), 0u);
  EXPECT_EQ(t->count(KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8), 2u);

  KtImage *display = rgb_image(2, 1);
  display->format = KI_IMAGE_FORMAT_DISPLAY;
  ASSERT_EQ(KiDriverCopyImage(nullptr, display), 0u);
  auto indices = t->calls(KI_CALLBACK_DRIVER_SCAN_INDEX);
  ASSERT_EQ(indices.size(), 1u);
  // The leading 0 is the row. Each pixel's three bytes are packed with the first one highest, so
  // bytes 0, 1, 2 become 0x000102.
  EXPECT_EQ(indices[0].ints, (std::vector<KtInt32>{0, 0x000102, 0x010203}));

  KtImage *floats = KiHDRIImageCreate();
  floats->width = 2;
  floats->height = 2;
  ASSERT_EQ(KiImageAllocateData(floats), 0u);
  auto *px = static_cast<KtColour *>(floats->data);
  for (int i = 0; i < 4; ++i) px[i] = KtColour{0.5f, 1.0f, 0.0f};
  // Without this the begin call at index 0 would be the one for the first image copied.
  t->clear();
  ASSERT_EQ(KiDriverCopyImage(nullptr, floats), 0u);
  EXPECT_EQ(t->calls(KI_CALLBACK_DRIVER_IMAGE_BEGIN)[0].ints, (std::vector<KtInt32>{0, 1, 0, 1}));
  auto rows = t->calls(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  ASSERT_EQ(rows.size(), 2u);
  // The components 0.5, 1 and 0 become 128, 255 and 0, the same rounding that single colours get.
  EXPECT_EQ(rows[1].bytes, (std::vector<unsigned char>{128, 255, 0, 128, 255, 0}));

  kitest::DiagnosticCapture diags;
  KtImage *bytes8 = KiKirtImageCreate();
  EXPECT_EQ(KiDriverCopyImage(nullptr, bytes8), 0x102u);
  ASSERT_TRUE(diags.has(642));
  EXPECT_EQ(diags.numbered(642)[0].args[0].value.nat32, 2u);
  EXPECT_EQ(KiDriverCopyImage(nullptr, nullptr), 0x12u);
  EXPECT_TRUE(diags.has(640));
  for (KtImage *i : {rgba, display, floats, bytes8}) KiImageDestroy(i);
}

TEST_F(CopyTest, ADriverRefusingRasterImagesGetsNothing) {
  kitest::DiagnosticCapture diags;
  // The driver's refusal comes back from the copy as 0x2, not as the driver's own 0x102, and no
  // image is begun.
  t->status[KI_CALLBACK_DRIVER_IMAGE_TYPE] = 0x102;
  KtImage *image = rgb_image(2, 2);
  EXPECT_EQ(KiDriverCopyImage(nullptr, image), 0x2u);
  EXPECT_TRUE(diags.has(641));
  EXPECT_EQ(t->count(KI_CALLBACK_DRIVER_IMAGE_BEGIN), 0u);
  KiImageDestroy(image);
}

TEST_F(CopyTest, AGivenDriverIsEnabledAndStaysEnabled) {
  TestDriver &u = make_driver("side", display_six());
  _KtDriver *e = u.create();
  KtImage *image = rgb_image(2, 2);
  ASSERT_EQ(KiDriverCopyImage(e, image), 0u);
  // Two drivers are enabled now, so the multiplexing driver is current after the copy. The rows
  // still went only to the driver that was passed in.
  EXPECT_EQ(KiDriverGet(), KiDriverFindFromName("kidrvmul"));
  EXPECT_EQ(u.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 2u);
  EXPECT_EQ(t->count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 0u);
  KiImageDestroy(image);
}

TEST_F(CopyTest, ToDisplayFormat) {
  KtImage *floats = KiHDRIImageCreate();
  // Starting out at a real image shows that the failing call sets it to null.
  KtImage *out = floats;
  EXPECT_EQ(KiImageToDisplayFmt(floats, &out), 0x100u);
  EXPECT_EQ(out, nullptr);
  KtImage *display = rgb_image(3, 2);
  display->format = KI_IMAGE_FORMAT_DISPLAY;
  ASSERT_EQ(KiImageToDisplayFmt(display, &out), 0u);
  ASSERT_NE(out, nullptr);
  // The copy must own separate pixels, as both images are destroyed below. The 18 bytes compared
  // are 3 * 2 pixels of three bytes.
  EXPECT_NE(out->data, display->data);
  EXPECT_EQ(std::memcmp(out->data, display->data, 18), 0) << "a display image is duplicated";
  for (KtImage *i : {floats, display, out}) KiImageDestroy(i);
}

}  // namespace
