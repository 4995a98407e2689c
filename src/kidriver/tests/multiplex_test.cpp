// The multiplex driver: calls reach every enabled driver in list order and their
// answers combine by the call's rule; its own controls; the screen buffer's
// no-output switch on extended rows.

#include "dr_test.h"

using namespace drtest;

namespace {

// Runs the multiplex driver against two recording test drivers and checks which of them a call
// reached and how their answers were combined. The fixture makes both drivers and looks up the
// multiplex; both() then makes one current and enables the other, after which calls with a null
// driver go through the multiplex. A test plants answers in a driver's status, controls, channels
// or refuse tables and reads the calls it recorded. The combining rule differs by call: some
// answers are ORed, some walks stop at the first success, and some calls reach neither driver.
constexpr KtNat32 kNoOutput = 0x450064u;

// SetUp makes the two drivers but enables neither, so a test can look at the multiplex on its own
// first and call both() later. The ids added to display_six() are the further calls these tests
// count or plant answers for.
struct MultiplexTest : ::testing::Test {
  Kernel k{1};
  TestDriver *a = nullptr, *b = nullptr;
  _KtDriver *mult = nullptr;
  void SetUp() override {
    ASSERT_EQ(k.start, 0u);
    std::set<KtNat32> ids = display_six();
    for (KtNat32 id : {KI_CALLBACK_DRIVER_INPUT_TEST, KI_CALLBACK_DRIVER_TEXT_INPUT, KI_CALLBACK_DRIVER_BITBLT,
                       KI_CALLBACK_DRIVER_RT_INITIALISE, KI_CALLBACK_DRIVER_RT_TERMINATE, KI_CALLBACK_DRIVER_UPDATE,
                       KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT, KI_CALLBACK_DRIVER_IMAGE_END_EXT,
                       KI_CALLBACK_DRIVER_IMAGE_EXT, KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED,
                       KI_CALLBACK_DRIVER_COLOUR_INDEX, KI_CALLBACK_DRIVER_TEXT_OUTPUT})
      ids.insert(id);
    a = &make_driver("first", ids);
    b = &make_driver("second", ids);
    mult = KiDriverFindFromName("kidrvmul");
  }
  // The first driver current, the second enabled beside it.
  void both() {
    // The order counts: the driver set current is asked before the one enabled after it. With two
    // drivers in use KiDriverGet() answers the multiplex itself. The records are cleared last, so
    // that calls made while setting up don't enter a test's counts.
    _KtDriver *first = a->create(), *second = b->create();
    ASSERT_EQ(KiDriverSet(first), 0u);
    ASSERT_EQ(KiDriverEnable(second), 0u);
    ASSERT_EQ(KiDriverGet(), mult);
    a->clear();
    b->clear();
  }
};

TEST_F(MultiplexTest, EveryDriverIsAskedAndTheAnswersAreORed) {
  both();
  // Only the second driver reports the interrupt, so the answer shows that the first one's 0
  // neither ended the walk nor hid the later answer.
  b->status[KI_CALLBACK_DRIVER_CHECK_INTERRUPT] = KI_STATUS_INTERRUPTED;
  EXPECT_EQ(KiDriverCheckInterrupt(nullptr), KI_STATUS_INTERRUPTED);
  EXPECT_EQ(a->count(KI_CALLBACK_DRIVER_CHECK_INTERRUPT), 1u);
  EXPECT_EQ(b->count(KI_CALLBACK_DRIVER_CHECK_INTERRUPT), 1u);
  // The renderers' way: the current driver's check, fetched by id.
  auto check = ki::callback<KtDriverFunc>(KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check(), KI_STATUS_INTERRUPTED);
  // Different bits are planted in the two drivers so that both can be seen in the result: 2 |
  // 0x100 = 0x102. Returning either status alone would fail.
  a->status[KI_CALLBACK_DRIVER_IMAGE_END] = 2;
  b->status[KI_CALLBACK_DRIVER_IMAGE_END] = 0x100;
  EXPECT_EQ(KiDriverImageEnd(nullptr), 0x102u);
  // Rows and colours reach both; colour indices go on as their low 8 bits.
  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, 1, 0, 0), 0u);
  // Expected bytes are the floats times 255, rounded: 0.5 gives 127.5 and so 128, 0.2 gives 51,
  // and 1.0 gives 255. The drivers receive the row through their byte call although it was sent as
  // floats.
  const KtColour row[2] = {{1.0f, 0.0f, 0.5f}, {0.0f, 0.2f, 1.0f}};
  ASSERT_EQ(KiDriverScanRGBFloat(nullptr, 0, row), 0u);
  ASSERT_EQ(KiDriverColourIndex(nullptr, 0x1234), 0u);
  for (TestDriver *t : {a, b}) {
    auto rows = t->calls(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
    ASSERT_EQ(rows.size(), 1u) << t->name;
    EXPECT_EQ(rows[0].bytes, (std::vector<unsigned char>{255, 0, 128, 0, 51, 255}));
    ASSERT_EQ(t->count(KI_CALLBACK_DRIVER_COLOUR_INDEX), 1u);
    EXPECT_EQ(t->calls(KI_CALLBACK_DRIVER_COLOUR_INDEX)[0].ints[0], 0x34);
  }
}

TEST_F(MultiplexTest, FirstSuccessStopsTheWalk) {
  both();
  KtImage *image = KiImageCreate();
  EXPECT_EQ(KiDriverInputTest(nullptr, image), 0u) << "the first recognises the file";
  EXPECT_EQ(a->count(KI_CALLBACK_DRIVER_INPUT_TEST), 1u);
  EXPECT_EQ(b->count(KI_CALLBACK_DRIVER_INPUT_TEST), 0u) << "the second is never asked";
  // A refusal by the first driver moves the walk on to the second, and its success is the whole
  // answer: the 0x12 is dropped, not ORed in.
  a->status[KI_CALLBACK_DRIVER_INPUT_TEST] = 0x12;
  EXPECT_EQ(KiDriverInputTest(nullptr, image), 0u);
  EXPECT_EQ(b->count(KI_CALLBACK_DRIVER_INPUT_TEST), 1u);
  // 0x12 | 0x100 = 0x112: refusals are gathered during the walk and come out only when no driver
  // succeeds.
  b->status[KI_CALLBACK_DRIVER_INPUT_TEST] = 0x100;
  EXPECT_EQ(KiDriverInputTest(nullptr, image), 0x112u) << "neither: the OR of both";
  // Text output is served by the first driver that can.
  a->status[KI_CALLBACK_DRIVER_TEXT_OUTPUT] = 0x102;
  EXPECT_EQ(KiDriverTextOutput(nullptr, "hello"), 0u);
  EXPECT_EQ(b->calls(KI_CALLBACK_DRIVER_TEXT_OUTPUT).at(0).text, "hello");
  KiImageDestroy(image);
}

TEST_F(MultiplexTest, TextInputAndBlockTransfer) {
  char buffer[8];
  EXPECT_EQ(KiDriverTextInput(mult, buffer, 8), 0) << "no enabled driver";
  both();
  struct Case {
    KtInt32 first, second, answer;
    size_t second_asked;
  };
  // A positive answer ends the walk, while 0 or a negative one passes the call on. When neither is
  // positive the last answer stands: {-1, 0} gives 0, where an OR would have given -1.
  for (const Case &c : {Case{0, 5, 5, 1}, Case{0, -1, -1, 1}, Case{3, 5, 3, 0}, Case{-1, 0, 0, 1}}) {
    a->status[KI_CALLBACK_DRIVER_TEXT_INPUT] = static_cast<KtStatus>(c.first);
    b->status[KI_CALLBACK_DRIVER_TEXT_INPUT] = static_cast<KtStatus>(c.second);
    // Cleared in each round, so that the count below is 0 or 1 for this case alone.
    b->clear();
    EXPECT_EQ(KiDriverTextInput(nullptr, buffer, 8), c.answer) << c.first << ", " << c.second;
    EXPECT_EQ(b->count(KI_CALLBACK_DRIVER_TEXT_INPUT), c.second_asked);
  }
  // The first block transfer that answers is the answer.
  a->status[KI_CALLBACK_DRIVER_BITBLT] = 2;
  EXPECT_EQ(KiDriverBitBlt(nullptr, nullptr), reinterpret_cast<KtImage *>(2));
  EXPECT_EQ(b->count(KI_CALLBACK_DRIVER_BITBLT), 0u);
  a->status[KI_CALLBACK_DRIVER_BITBLT] = 0;
  b->status[KI_CALLBACK_DRIVER_BITBLT] = 8;
  EXPECT_EQ(KiDriverBitBlt(nullptr, nullptr), reinterpret_cast<KtImage *>(8));
  // Real-time output is not available through the multiplex and reaches nobody.
  KtNat32 *cells = nullptr;
  EXPECT_EQ(KiDriverRtInitialise(nullptr), 0x102u);
  EXPECT_EQ(KiDriverRtTerminate(nullptr), 0x102u);
  EXPECT_EQ(KiDriverSetColourCells(nullptr, nullptr, &cells, 4), 0x102u);
  EXPECT_EQ(KiDriverUpdate(nullptr, nullptr), 0x102u);
  for (TestDriver *t : {a, b})
    for (KtNat32 id : {KI_CALLBACK_DRIVER_RT_INITIALISE, KI_CALLBACK_DRIVER_RT_TERMINATE, KI_CALLBACK_DRIVER_UPDATE})
      EXPECT_EQ(t->count(id), 0u);
}

TEST_F(MultiplexTest, ExtendedOutputGoesByChannel) {
  both();
  // The second driver takes channel 0 and the first is left as made. Calls that name a channel
  // should therefore reach the second alone, and channel 3 is supported by neither.
  b->channels = {0};
  const KtChannelImage record{0, 3, 0, 1, 1, 0, 0};
  KtInt32 channel = 0;  // a channel of format 0
  KtInt32 supported = 0;
  ASSERT_EQ(KiDriverChannelSupported(nullptr, 0, &supported), 0u);
  EXPECT_EQ(supported, 1) << "one driver supports it";
  ASSERT_EQ(KiDriverChannelSupported(nullptr, 3, &supported), 0u);
  EXPECT_EQ(supported, 0);
  ASSERT_EQ(KiDriverImageBeginExt(nullptr, &record, &channel), 0u);
  EXPECT_EQ(a->count(KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT), 0u);
  EXPECT_EQ(b->count(KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT), 1u);
  // Room for the larger call below: 2 rows of 4 pixels at 3 bytes each, 24 bytes.
  const unsigned char rows[2 * 12] = {};
  ASSERT_EQ(KiDriverImageExt(nullptr, &channel, 0, 0, 4, 2, rows), 0u);
  EXPECT_EQ(a->count(KI_CALLBACK_DRIVER_IMAGE_EXT), 0u);
  EXPECT_EQ(b->calls(KI_CALLBACK_DRIVER_IMAGE_EXT).at(0).ints, (std::vector<KtInt32>{0, 0, 4, 2}));
  // A call without a channel reaches every driver.
  ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 1, 4, 1, rows), 0u);
  EXPECT_EQ(a->count(KI_CALLBACK_DRIVER_IMAGE_EXT), 1u);
  EXPECT_EQ(b->count(KI_CALLBACK_DRIVER_IMAGE_EXT), 2u);
  // The screen buffer's no-output switch holds every extended row back.
  kitest::FakeModule &screen = kitest::make_fake(69, "kiscrbuf");
  // The switch belongs to the fake by number: 0x450064 >> 16 is 0x45, which is 69. The fake is
  // installed after the rows above were sent, so those went out with no such module present.
  screen.controls[kNoOutput] = ki::data_bool(1);
  KiInstallModule(screen.entry());
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  // A row held back still answers 0, so the counts are what show it: they stay at 1 and 2.
  EXPECT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 1, 4, 1, rows), 0u);
  EXPECT_EQ(a->count(KI_CALLBACK_DRIVER_IMAGE_EXT), 1u);
  EXPECT_EQ(b->count(KI_CALLBACK_DRIVER_IMAGE_EXT), 2u);
  // Turning the switch off works on the next row, without a restart or a new image.
  screen.controls[kNoOutput] = ki::data_bool(0);
  EXPECT_EQ(KiDriverImageExt(nullptr, nullptr, 0, 1, 4, 1, rows), 0u);
  EXPECT_EQ(a->count(KI_CALLBACK_DRIVER_IMAGE_EXT), 2u);
  // The end follows the channel as the beginning did. The first driver got rows without a channel
  // but is not told of this end.
  ASSERT_EQ(KiDriverImageEndExt(nullptr, &channel), 0u);
  EXPECT_EQ(a->count(KI_CALLBACK_DRIVER_IMAGE_END_EXT), 0u);
  EXPECT_EQ(b->count(KI_CALLBACK_DRIVER_IMAGE_END_EXT), 1u);
}

// Two drivers with the module's defaults, both buffering: they share the row store,
// and each gets every row once, in order.
TEST_F(MultiplexTest, BufferedChannelsShareTheRowStore) {
  std::set<KtNat32> six = display_six();
  reset_drivers();
  TestDriver &x = make_driver("x", six), &y = make_driver("y", six);
  ASSERT_EQ(KiDriverSet(x.create()), 0u);
  ASSERT_EQ(KiDriverEnable(y.create()), 0u);
  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, 3, 0, 2), 0u);
  const KtChannelImage record{0, 3, 0, 2, 1, 0, 0};
  ASSERT_EQ(KiDriverImageBeginExt(nullptr, &record, nullptr), 0u);
  // Rows are sent out of order, and each is filled with its own number: row 2 is twelve bytes of
  // 2, or 4 pixels of 3 bytes. A row delivered under the wrong number would therefore show up in
  // its bytes.
  for (KtInt32 row : {2, 0, 1}) {
    const std::vector<unsigned char> pixels(12, static_cast<unsigned char>(row));
    ASSERT_EQ(KiDriverImageExt(nullptr, nullptr, 0, row, 4, 1, pixels.data()), 0u);
  }
  ASSERT_EQ(KiDriverImageEndExt(nullptr, nullptr), 0u);
  for (TestDriver *t : {&x, &y}) {
    std::vector<KtInt32> ys;
    for (const Call &c : t->calls(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8)) {
      ys.push_back(c.ints[0]);
      EXPECT_EQ(c.bytes, std::vector<unsigned char>(12, static_cast<unsigned char>(c.ints[0])));
    }
    EXPECT_EQ(ys, (std::vector<KtInt32>{0, 1, 2})) << t->name;
  }
}

TEST_F(MultiplexTest, Controls) {
  _data value = ki::data_none();
  ASSERT_EQ(KiDriverGetControl(mult, KI_CONTROL_DRIVER_NAME, &value), 0u);
  EXPECT_STREQ(value.value.string, "kidrvmul") << "also with nothing enabled";
  EXPECT_EQ(KiDriverGetControl(mult, KI_CONTROL_DRIVER_GAMMA, &value), 0x102u);
  ASSERT_EQ(KiDriverGetControl(mult, KI_CONTROL_DRIVER_NBUFFERS, &value), 0u);
  EXPECT_EQ(value.type, KI_TYPE_NAT32);
  // Fetched and called directly, so the statuses below are the multiplex's own answers to a set.
  auto control_set = reinterpret_cast<KtModuleControlFunc>(KiDriverGetCallBack(mult, KI_CALLBACK_DRIVER_CONTROL_SET));
  ASSERT_NE(control_set, nullptr);
  _data gamma = ki::data_float(2.2f);
  EXPECT_EQ(control_set(KI_CONTROL_DRIVER_GAMMA, &gamma), 0x102u) << "nothing enabled";
  EXPECT_EQ(control_set(KI_CONTROL_DRIVER_NAME, &gamma), 0x12u);
  EXPECT_EQ(control_set(KI_CONTROL_DRIVER_BUFFER, &gamma), 0x102u);

  // Each control is given to one driver only, so that reading gamma has to get past the first
  // driver while the suffix is found there.
  b->controls[KI_CONTROL_DRIVER_GAMMA] = ki::data_float(1.8f);
  a->controls[KI_CONTROL_DRIVER_FILE_SUFFIX] = ki::data_string("tga");
  both();
  ASSERT_EQ(KiDriverGetControl(nullptr, KI_CONTROL_DRIVER_GAMMA, &value), 0u);
  EXPECT_FLOAT_EQ(value.value.flt, 1.8f) << "the first driver that answers";
  ASSERT_EQ(KiDriverGetControl(nullptr, KI_CONTROL_DRIVER_FILE_SUFFIX, &value), 0u);
  EXPECT_STREQ(value.value.string, "tga");
  EXPECT_EQ(KiDriverGetControl(nullptr, KI_CONTROL_DRIVER_WIDTH, &value), 0x12u) << "nobody answers: the OR";
  // A set taken by one driver succeeds; refused by both it answers both refusals.
  EXPECT_EQ(control_set(KI_CONTROL_DRIVER_GAMMA, &gamma), 0u);
  EXPECT_FLOAT_EQ(b->controls[KI_CONTROL_DRIVER_GAMMA].value.flt, 2.2f);
  // Both drivers now refuse, with different bits: 0x102 | 0x10 = 0x112.
  a->refuse[KI_CONTROL_DRIVER_GAMMA] = 0x102;
  b->refuse[KI_CONTROL_DRIVER_GAMMA] = 0x10;
  EXPECT_EQ(control_set(KI_CONTROL_DRIVER_GAMMA, &gamma), 0x112u);
  // The suffix is read, not set, through the multiplex.
  _data suffix = ki::data_string("jpg");
  // The set answers 0 but works as a read: the caller's value is overwritten, "jpg" becoming
  // "tga", and the driver keeps its own suffix. The argument must therefore be a variable that may
  // change.
  EXPECT_EQ(control_set(KI_CONTROL_DRIVER_FILE_SUFFIX, &suffix), 0u);
  EXPECT_STREQ(suffix.value.string, "tga");
  EXPECT_STREQ(a->controls[KI_CONTROL_DRIVER_FILE_SUFFIX].value.string, "tga");
}

}  // namespace
