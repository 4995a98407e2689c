// Extended image output through the module's defaults: rows kept in the row store
// and delivered in row order, directly or not by the driver's capability and colour
// method, and the refusals and failures of the store.

#include "dr_test.h"
#include "ki_fault.hpp"

using namespace drtest;

namespace {

struct ExtTest : ::testing::Test {
  Kernel k{1};
  void SetUp() override { ASSERT_EQ(k.start, 0u); }

  // A driver taking 8-bit rows, current, with a picture of width x height begun.
  _KtDriver *open(TestDriver &t, KtInt32 width, KtInt32 height) {
    _KtDriver *d = t.create();
    EXPECT_EQ(KiDriverSet(d), 0u);
    EXPECT_EQ(KiDriverImageBegin(nullptr, 0, width - 1, 0, height - 1), 0u);
    return d;
  }
};

// The y of each 8-bit row the driver received, in order.
std::vector<KtInt32> rows_seen(const TestDriver &t, KtNat32 id = KI_CALLBACK_DRIVER_SCAN_RGB_NAT8) {
  std::vector<KtInt32> ys;
  for (const Call &c : t.calls(id)) ys.push_back(c.ints[0]);
  return ys;
}

// A row of `width` pixels, all of the value v.
std::vector<KtNat8> row_of(KtInt32 width, KtNat8 v) { return std::vector<KtNat8>(static_cast<size_t>(width) * 3, v); }

TEST_F(ExtTest, FlushedRowsArriveInOrderAsSoonAsTheyCan) {
  TestDriver &t = make_driver("screen", display_six());
  open(t, 4, 3);
  const KtChannelImage record{0, 3, 0, 2, 1, 0, 0};
  ASSERT_EQ(KiDriverImageBeginExt(nullptr, &record, nullptr), 0u);
  struct Step {
    KtInt32 y;
    std::vector<KtInt32> seen;  // every row the driver has after it
  };
  const Step steps[] = {{2, {}}, {0, {0}}, {1, {0, 1, 2}}};
  for (const Step &s : steps) {
    const auto row = row_of(4, static_cast<KtNat8>(10 + s.y));
    ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 0, s.y, 4, 1, row.data()), 0u);
    EXPECT_EQ(rows_seen(t), s.seen) << "after row " << s.y;
  }
  ASSERT_EQ(KiDriverImageEndExt(nullptr, nullptr), 0u);
  EXPECT_EQ(rows_seen(t), (std::vector<KtInt32>{0, 1, 2})) << "nothing sent twice";
  for (const Call &c : t.calls(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8)) EXPECT_EQ(c.bytes, row_of(4, static_cast<KtNat8>(10 + c.ints[0])));
}

TEST_F(ExtTest, WithoutFlushEverythingComesAtTheEnd) {
  TestDriver &t = make_driver("screen", display_six());
  open(t, 4, 5);
  const KtChannelImage record{0, 3, 10, 14, 0, 0, 0};  // picture rows 10 to 14
  ASSERT_EQ(KiDriverImageBeginExt(nullptr, &record, nullptr), 0u);
  // Row 12 in two halves, row 10 whole, row 13 only its right half.
  const auto half = row_of(2, 7), whole = row_of(4, 9);
  ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 2, 12, 2, 1, half.data()), 0u);
  ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 10, 4, 1, whole.data()), 0u);
  ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 12, 2, 1, whole.data()), 0u);
  ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 2, 13, 2, 1, half.data()), 0u);
  EXPECT_TRUE(rows_seen(t).empty());
  ASSERT_EQ(KiDriverImageEndExt(nullptr, nullptr), 0u);
  EXPECT_EQ(rows_seen(t), (std::vector<KtInt32>{10, 12, 13})) << "in order, rows never sent skipped";
  auto rows = t.calls(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  EXPECT_EQ(rows[1].bytes, (std::vector<KtNat8>{9, 9, 9, 9, 9, 9, 7, 7, 7, 7, 7, 7}));
  EXPECT_EQ(rows[2].bytes, (std::vector<KtNat8>{0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7})) << "unsent pixels are zero";
  // Several rows in one call, and a second picture on the same driver.
  t.clear();
  ASSERT_EQ(KiDriverImageBeginExt(nullptr, &record, nullptr), 0u);
  std::vector<KtNat8> block;
  for (KtNat8 v : {1, 2, 3}) {
    auto r = row_of(4, v);
    block.insert(block.end(), r.begin(), r.end());
  }
  ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 11, 4, 3, block.data()), 0u);
  ASSERT_EQ(KiDriverImageEndExt(nullptr, nullptr), 0u);
  EXPECT_EQ(rows_seen(t), (std::vector<KtInt32>{11, 12, 13}));
  EXPECT_EQ(t.calls(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8)[2].bytes, row_of(4, 3));
}

TEST_F(ExtTest, RowsOutsideThePictureAndOtherStates) {
  TestDriver &t = make_driver("screen", display_six());
  open(t, 4, 3);
  const auto row = row_of(4, 1);
  EXPECT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 0, 4, 1, row.data()), 0x12u) << "no channel begun";
  const KtChannelImage record{0, 3, 0, 2, 1, 0, 0};
  ASSERT_EQ(KiDriverImageBeginExt(nullptr, &record, nullptr), 0u);
  struct Case {
    KtInt32 x, y, width, rows;
  };
  for (const Case &c : {Case{-1, 0, 4, 1}, Case{1, 0, 4, 1}, Case{0, -1, 4, 1}, Case{0, 2, 4, 2}, Case{0, 0, -1, 1}})
    EXPECT_EQ(KiDriverImageExt(nullptr, nullptr, c.x, c.y, c.width, c.rows, row.data()), KI_STATUS_BAD_ARG)
        << c.x << ", " << c.y << ", " << c.width << " x " << c.rows;
  EXPECT_TRUE(rows_seen(t).empty()) << "nothing stored";
  // Begun again while busy: a warning, and the new record counts.
  const KtChannelImage wider{0, 3, 0, 1, 1, 0, 0};
  EXPECT_EQ(KiDriverImageBeginExt(nullptr, &wider, nullptr), KI_STATUS_WARNING | 0x10u);
  EXPECT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 2, 4, 1, row.data()), KI_STATUS_BAD_ARG) << "row 2 is outside now";
  ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 0, 4, 1, row.data()), 0u);
  EXPECT_EQ(rows_seen(t), (std::vector<KtInt32>{0}));
  ASSERT_EQ(KiDriverImageEndExt(nullptr, nullptr), 0u);
  EXPECT_EQ(KiDriverImageEndExt(nullptr, nullptr), KI_STATUS_WARNING | 0x10u) << "ended twice";
  // A format the defaults do not take is skipped.
  const KtChannelImage display{0, 3, 0, 2, 1, 1, 0};
  ASSERT_EQ(KiDriverImageBeginExt(nullptr, &display, nullptr), 0u);
  EXPECT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 1, 4, 1, row.data()), 0u);
  EXPECT_EQ(KiDriverImageEndExt(nullptr, nullptr), 0u);
  EXPECT_EQ(rows_seen(t), (std::vector<KtInt32>{0}));
}

TEST_F(ExtTest, FloatChannelsReachTheDriverConverted) {
  TestDriver &t = make_driver("screen", display_six());
  open(t, 2, 2);
  const KtChannelImage record{0, 1, 0, 1, 1, 4, 0};
  ASSERT_EQ(KiDriverImageBeginExt(nullptr, &record, nullptr), 0u);
  const KtColour4 rgba[2] = {{1.0f, 0.0f, 0.5f, 0.25f}, {2.0f, -1.0f, 0.2f, 1.0f}};
  ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 1, 2, 1, rgba), 0u);
  ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 0, 2, 1, rgba), 0u);
  ASSERT_EQ(KiDriverImageEndExt(nullptr, nullptr), 0u);
  auto rows = t.calls(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ints[0], 0);
  EXPECT_EQ(rows[0].bytes, (std::vector<KtNat8>{255, 0, 128, 255, 0, 51}));
}

TEST_F(ExtTest, SizedDriversTakeRowsDirectlyUnlessTheyDiffuseErrors) {
  struct Case {
    KtInt32 conversion;  // -1: no colour utilities
    bool direct;
  };
  for (const Case &c : {Case{-1, true}, Case{KI_CONVERSION_NEAREST_RGB, true}, Case{KI_CONVERSION_ORDERED_RGB, true},
                        Case{KI_CONVERSION_FS_RGB, false}, Case{KI_CONVERSION_FS_NOISE_RGB, false}}) {
    SCOPED_TRACE(c.conversion);
    reset_drivers();
    TestDriver &t = make_driver("sized", display_six());
    t.answers.insert(KI_CALLBACK_DRIVER_SCAN_INDEX);
    t.answer_capability = true;
    t.capability = KI_DRIVER_CAPABILITY_EXT_SIZED;
    t.controls[KI_CONTROL_DRIVER_WIDTH] = ki::data_nat32(0);
    t.controls[KI_CONTROL_DRIVER_HEIGHT] = ki::data_nat32(0);
    t.controls[KI_CONTROL_DRIVER_CONVERSION] = enum_value(c.conversion);
    _KtDriver *d = open(t, 4, 3);
    if (c.conversion >= 0) {
      ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_COLOUR_CUBE), 0u);
      ASSERT_EQ(KiDriverSetImageSize(4, 3), 0u);
    }
    ASSERT_EQ(set_control(KI_CONTROL_DRIVER_MODE, ki::data_bits(c.direct ? 0 : 1)), 0u);
    const KtChannelImage record{0, 3, 0, 2, 1, 0, 0};
    ASSERT_EQ(KiDriverImageBeginExt(nullptr, &record, nullptr), 0u);
    for (KtInt32 y : {2, 0, 1}) {
      const auto row = row_of(4, 100);
      ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 0, y, 4, 1, row.data()), 0u);
    }
    ASSERT_EQ(KiDriverImageEndExt(nullptr, nullptr), 0u);
    const KtNat32 id = c.conversion >= 0 ? KI_CALLBACK_DRIVER_SCAN_INDEX : KI_CALLBACK_DRIVER_SCAN_RGB_NAT8;
    EXPECT_EQ(rows_seen(t, id), c.direct ? (std::vector<KtInt32>{2, 0, 1}) : (std::vector<KtInt32>{0, 1, 2}));
    // With the driver mode 0 the driver is told the picture's size.
    EXPECT_EQ(t.controls[KI_CONTROL_DRIVER_WIDTH].value.nat32, c.direct ? 4u : 0u);
    EXPECT_EQ(t.controls[KI_CONTROL_DRIVER_HEIGHT].value.nat32, c.direct ? 3u : 0u);
    if (c.conversion >= 0) {
      EXPECT_EQ(KiDriverTerminateImageUtils(), 0u);
    }
    KiDriverDestroy(d);
  }
}

// Channels begun buffered share the thread's row store: one of another size cannot
// join it, and its rows are dropped rather than read with the store's layout.
TEST_F(ExtTest, ABufferedChannelOfAnotherSizeIsRefused) {
  TestDriver &t = make_driver("screen", display_six()), &u = make_driver("other", display_six());
  _KtDriver *first = open(t, 4, 3), *second = u.create();
  const KtChannelImage record{0, 3, 0, 2, 0, 0, 0}, smaller{0, 1, 0, 2, 0, 0, 0};
  ASSERT_EQ(KiDriverImageBeginExt(first, &record, nullptr), 0u);
  EXPECT_EQ(KiDriverImageBeginExt(second, &smaller, nullptr), KI_STATUS_BAD_ARG);
  const auto row = row_of(2, 1);
  EXPECT_EQ(KiDriverImageExt(second, nullptr, 0, 0, 2, 1, row.data()), 0u) << "skipped";
  EXPECT_EQ(KiDriverImageEndExt(second, nullptr), 0u);
  const auto whole = row_of(4, 2);
  ASSERT_EQ(KiDriverImageExt(first, nullptr, 0, 1, 4, 1, whole.data()), 0u);
  ASSERT_EQ(KiDriverImageEndExt(first, nullptr), 0u);
  EXPECT_EQ(rows_seen(t), (std::vector<KtInt32>{1}));
  EXPECT_TRUE(rows_seen(u).empty());
}

// A channel is checked against the driver by asking it for its channel-supported
// call-back as any caller does: a driver whose display is not open is told of.
TEST_F(ExtTest, AChannelIsCheckedThroughTheDriversCallBack) {
  std::set<KtNat32> answers = display_six();
  answers.insert(KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED);
  answers.insert(KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT);
  TestDriver &t = make_driver("idle", answers);
  t.channels = {0};
  _KtDriver *d = t.create();
  const KtChannelImage floats{0, 3, 0, 2, 0, 3, 0}, bytes{0, 3, 0, 2, 0, 0, 0};
  KtInt32 channel = 0;
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiDriverImageBeginExt(d, &floats, &channel), 0u);
  EXPECT_EQ(t.count(KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT), 0u) << "a format it does not take";
  ASSERT_EQ(KiDriverImageBeginExt(d, &bytes, &channel), 0u);
  EXPECT_EQ(t.count(KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT), 1u);
  const auto told = diags.numbered(574);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(told[0].strings, (std::vector<std::string>{"idle"}));
}

TEST_F(ExtTest, TheRowStoreThatCannotBeMade) {
  TestDriver &t = make_driver("screen", display_six());
  open(t, 4, 3);
  const KtChannelImage record{0, 3, 0, 2, 1, 0, 0};
  const auto row = row_of(4, 5);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiDriverImageBeginExt(nullptr, &record, nullptr), KI_STATUS_NO_MEMORY);
  }
  EXPECT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 0, 4, 1, row.data()), 0u) << "rows are dropped";
  EXPECT_EQ(KiDriverImageEndExt(nullptr, nullptr), 0u);
  EXPECT_TRUE(rows_seen(t).empty());
  // A row that cannot be kept: the picture is incomplete, the rest still arrives.
  ASSERT_EQ(KiDriverImageBeginExt(nullptr, &record, nullptr), 0u);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 1, 4, 1, row.data()), KI_STATUS_NO_MEMORY);
  }
  ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 2, 4, 1, row.data()), 0u);
  ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 0, 4, 1, row.data()), 0u);
  ASSERT_EQ(KiDriverImageEndExt(nullptr, nullptr), 0u);
  EXPECT_EQ(rows_seen(t), (std::vector<KtInt32>{0, 2}));
}

}  // namespace
