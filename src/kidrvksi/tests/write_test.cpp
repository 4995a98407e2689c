// Writing KSI files: the records each driver call writes and their bytes.

#include <unistd.h>

#include <cstdlib>

#include "ks_test.h"

using namespace kstest;

namespace {

TEST(KsiEntry, AnswersAsModule28) {
  auto call_back = kitest::expect_file_driver_entry(KiEntryDriverKsi, 28, "kidrvksi",
                                                  "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4", 0x07074303u);
  KtFunc f = nullptr;
  // The clear callback cannot be replaced from outside. Asking for the float row callback succeeds
  // but yields null, so a caller has to check the pointer and not only the status.
  EXPECT_EQ(call_back(KI_CALLBACK_SET, KI_CALLBACK_DRIVER_CLEAR, &f), KI_STATUS_BAD_ARG);
  EXPECT_EQ(call_back(KI_CALLBACK_GET, KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT, &f), 0u);
  EXPECT_EQ(f, nullptr);
}

TEST_F(KsiTest, Controls) {
  const std::pair<KtNat32, const char *> texts[] = {
      {KI_CONTROL_DRIVER_NAME, "kidrvksi"}, {KI_CONTROL_DRIVER_FILE_SUFFIX, ".ksi"}, {KI_CONTROL_DRIVER_FORMAT_NAME, "KSI"}};
  for (auto [key, text] : texts) {
    _data v = ki::data_none();
    ASSERT_EQ(KiDriverGetControl(d, key, &v), 0u) << std::hex << key;
    EXPECT_EQ(v.type, KI_TYPE_STRING);
    EXPECT_STREQ(v.value.string, text);
    // Hands back the very value just read, so the refusal is due to the control and not to a wrong
    // type or text.
    EXPECT_EQ(KiDriverSetControl(d, key, &v), KI_COND_BAD_ARG) << "read only";
  }
  _data v = ki::data_none();
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_CAPABILITY, &v), 0u);
  EXPECT_EQ(v.value.bits, 0xB10u);
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_FILE, &v), 0u);
  EXPECT_EQ(v.value.ptr, stdout) << "standard output until a file is set";
  FILE *f = std::tmpfile();
  set_file(f);
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_FILE, &v), 0u);
  EXPECT_EQ(v.value.ptr, f);
  // A null file selects standard output again. This comes before the fclose below, so the driver
  // is not left with a closed stream.
  set_file(nullptr);
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_FILE, &v), 0u);
  EXPECT_EQ(v.value.ptr, stdout);
  std::fclose(f);
  EXPECT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_GAMMA, &v), KI_COND_BAD_ARG);
}

// Rows of equal pixels become runs of powers of two that reading puts back.
TEST_F(KsiTest, RowsAreWrittenAsRunsOfPowersOfTwo) {
  // A row for the run writer: first the equal pixels, then the differing ones, with the run counts
  // expected in the file.
  struct Case {
    int equal;       // equal pixels at the start of the row
    int different;   // then this many pixels each unlike its neighbours
    std::vector<int> runs;
  };
  // For 300 equal pixels the window is 255, so doubling stops at 64 + 64 = 128. That leaves 172,
  // giving another 128, and then 44, which splits into 32, 8 and 4. With 3 equal pixels and 1
  // other, the first pair matches but pixels 0-1 differ from 2-3, so the run is 2 and the third
  // equal pixel gets a run of its own.
  const Case cases[] = {
      {300, 0, {128, 128, 32, 8, 4}},
      {255, 0, {128, 64, 32, 16, 8, 4, 2, 1}},
      {256, 0, {128, 128}},
      {1, 0, {1}},
      {3, 1, {2, 1, 1}},
      {4, 2, {4, 1, 1}},
  };
  for (const Case &c : cases) {
    const int width = c.equal + c.different;
    Bytes row(static_cast<size_t>(width) * 3, 9);
    // Only the first byte of a differing pixel changes, from 9 to 20 or more; the other two stay
    // equal, so a run must compare whole pixels.
    for (int i = 0; i < c.different; ++i) row[3 * static_cast<size_t>(c.equal + i)] = static_cast<unsigned char>(20 + i);
    const Bytes file = write(0, width - 1, 0, 0, [&] { EXPECT_EQ(KiDriverScanRGBNat8(d, 0, row.data()), 0u); });
    const auto blocks = of_token(records(file), KI_KSI_SCANLINE_HEADER);
    ASSERT_EQ(blocks.size(), 1u) << width;
    EXPECT_EQ(blocks[0].runs, c.runs) << c.equal << " equal, " << c.different << " different";

    KtImage *image = nullptr;
    ASSERT_EQ(read_bytes(file, &image), 0u);
    // The image has a single row, so the comparison needs no regard for row_offset.
    EXPECT_EQ(std::memcmp(image->data, row.data(), row.size()), 0) << width;
    KiImageDestroy(image);
  }
}

TEST_F(KsiTest, AnImageBeginsWithTheTagHeaderAndSettings) {
  // Set before the image begins, because the user text goes into the header written then.
  setenv("USER", "tester", 1);
  _data title = ki::data_string("Sky");
  KiControlSet(KI_CONTROL_DRIVER_TITLE, &title);
  // One column of 300 rows, so the height 300 = 0x12C needs two bytes and the size record shows
  // their order.
  const Bytes file = write(0, 0, 0, 299, [] {});
  ASSERT_GE(file.size(), 55u);
  const Bytes tag(file.begin(), file.begin() + 55);
  // The record is a token, a length byte, the text and a big-endian version of 1: 1 + 1 + 49 + 4 =
  // 55 bytes.
  Bytes expected = {KI_KSI_TAG, KI_KSI_TAG_TEXT_LENGTH};
  expected.insert(expected.end(), KI_KSI_TAG_TEXT, KI_KSI_TAG_TEXT + KI_KSI_TAG_TEXT_LENGTH);
  expected.insert(expected.end(), {0, 0, 0, 1});
  EXPECT_EQ(tag, expected) << "the 55-byte tag record comes first";

  const auto all = records(file);
  std::vector<int> tokens;
  for (const Record &r : all) tokens.push_back(r.token);
  // The date and the frame come twice, since ending the image writes both again before the end
  // token. The scan-line header is there although no row was sent, so beginning the image opens
  // the block.
  const std::vector<int> order = {KI_KSI_TAG, KI_KSI_CREATOR, KI_KSI_USER, KI_KSI_TITLE, KI_KSI_IMAGE_DATE,
                                  KI_KSI_IMAGE_FRAME, KI_KSI_IMAGE_SIZE, KI_KSI_IMAGE_SCALE,
                                  KI_KSI_BACKGROUND_COLOUR, KI_KSI_COLOUR, KI_KSI_CLEAR_IMAGE,
                                  KI_KSI_SCANLINE_HEADER, KI_KSI_IMAGE_DATE, KI_KSI_IMAGE_FRAME, KI_KSI_END_IMAGE};
  EXPECT_EQ(tokens, order);
  EXPECT_EQ(all[1].text, "Kestrova_driver");
  EXPECT_EQ(all[2].text, "tester");
  EXPECT_EQ(all[3].text, "Sky");
  // The form ctime gives has 24 characters once its newline is removed.
  EXPECT_EQ(all[4].text.size(), 24u) << all[4].text;
  EXPECT_EQ(all[4].text.find(' '), std::string::npos) << "spaces are underscores";
  EXPECT_EQ(all[5].numbers, std::vector<KtInt32>{0});
  // The size record of a 1 x 300 image: 00 00 00 01 and 00 00 01 2C.
  const Bytes size(file.begin() + static_cast<long>(all[6].at) + 1, file.begin() + static_cast<long>(all[6].at) + 9);
  EXPECT_EQ(size, (Bytes{0, 0, 0, 1, 0, 0, 1, 0x2C}));
  // The record walker keeps floats as raw bits, and 0x3F800000 is 1.0.
  EXPECT_EQ(all[7].numbers, (std::vector<KtInt32>{0x3F800000, 0x3F800000})) << "scale 1.0 and 1.0";
  EXPECT_EQ(all[8].colour, (Bytes{255, 255, 255}));
  EXPECT_EQ(all[9].colour, (Bytes{0, 0, 0}));

  // Missing texts are written as "(null)"; without the clear control no clear.
  unsetenv("USER");
  // A null title and an unset user both take the writer's substitute text, since an empty string
  // field would be reported as a failed write.
  title = ki::data_string(nullptr);
  KiControlSet(KI_CONTROL_DRIVER_TITLE, &title);
  _data off = ki::data_bool(0);
  KiControlSet(KI_CONTROL_DRIVER_CLEAR, &off);
  const auto plain = records(write(0, 0, 0, 0, [] {}));
  EXPECT_EQ(plain[2].text, "(null)");
  EXPECT_EQ(plain[3].text, "(null)");
  EXPECT_TRUE(of_token(plain, KI_KSI_CLEAR_IMAGE).empty());
}

TEST_F(KsiTest, TheRegionIsPlacedByTheSetAtOriginControl) {
  struct Case {
    bool at_origin;
    std::vector<KtInt32> size, header;
  };
  // The region 10 to 109 by 20 to 69 is 100 x 50 pixels. Left in place, the image must reach its
  // far corner, 109 + 1 = 110 by 69 + 1 = 70, and the block starts at 10, 20. Moved to the origin,
  // the image is just the region and the block starts at 0, 0.
  const Case cases[] = {{false, {110, 70}, {10, 20, 100}}, {true, {100, 50}, {0, 0, 100}}};
  for (const Case &c : cases) {
    _data v = ki::data_bool(c.at_origin);
    KiControlSet(KI_CONTROL_DRIVER_SET_AT_ORIGIN, &v);
    const auto all = records(write(10, 109, 20, 69, [] {}));
    EXPECT_EQ(of_token(all, KI_KSI_IMAGE_SIZE).at(0).numbers, c.size) << c.at_origin;
    EXPECT_EQ(of_token(all, KI_KSI_SCANLINE_HEADER).at(0).numbers, c.header) << c.at_origin;
  }
}

TEST_F(KsiTest, ColoursBeforeTheImageGoIntoItsHeaderOnesInsideWhereTheyCome) {
  const KtNat8 red[3] = {200, 0, 0}, grey[3] = {50, 50, 50}, blue[3] = {0, 0, 200};
  // The colours are set after this begin and before the one inside write(), so they must outlast a
  // second begin of the display.
  KiDriverDisplayBegin(d);
  KiDriverColourRGBNat8(d, red);
  KiDriverBGColourRGBNat8(d, grey);
  const KtNat8 row[3] = {1, 2, 3};
  const auto all = records(write(0, 0, 0, 1, [&] {
    KiDriverScanRGBNat8(d, 0, row);
    KiDriverColourRGBNat8(d, blue);
    KiDriverScanRGBNat8(d, 1, row);
  }));
  const auto colours = of_token(all, KI_KSI_COLOUR);
  // One colour record belongs to the header and one to the change between the rows; a third would
  // mean the early colour was written twice.
  ASSERT_EQ(colours.size(), 2u);
  EXPECT_EQ(colours[0].colour, (Bytes{200, 0, 0})) << "the header's colour record";
  EXPECT_EQ(colours[1].colour, (Bytes{0, 0, 200}));
  EXPECT_EQ(of_token(all, KI_KSI_BACKGROUND_COLOUR).at(0).colour, (Bytes{50, 50, 50}));
  EXPECT_EQ(of_token(all, KI_KSI_COLOUR).size(), 2u) << "no separate record before the image";
}

// A vector record ends the open block, so a reader never takes it for runs; the
// next row opens a block at the row it continues with.
TEST_F(KsiTest, VectorRecordsCloseTheBlockAndRowsOpenAnother) {
  const KtNat8 green[3] = {0, 255, 0};
  // The picture has 4 rows but only the first 3 are sent; row 3 is left to the line, so the two
  // cannot hide each other.
  kitest::Picture p = kitest::test_picture(6, 4);
  const KtInt32 from[2] = {0, 3}, to[2] = {5, 3};
  const Bytes file = write(0, 5, 0, 3, [&] {
    KiDriverScanRGBNat8(d, 0, p.row(0));
    KiDriverScanRGBNat8(d, 1, p.row(1));
    KiDriverColourRGBNat8(d, green);
    KiDriverLine2(d, from, to);
    KiDriverScanRGBNat8(d, 2, p.row(2));
  });
  const auto all = records(file);
  std::vector<int> tokens;
  // Keeps the records from the drawing colour to the end token and drops the background, so the
  // list shows the order of blocks and vector records alone.
  for (const Record &r : all)
    if (r.token >= KI_KSI_COLOUR && r.token <= KI_KSI_END_IMAGE && r.token != KI_KSI_BACKGROUND_COLOUR)
      tokens.push_back(r.token);
  EXPECT_EQ(tokens, (std::vector<int>{KI_KSI_COLOUR, KI_KSI_CLEAR_IMAGE, KI_KSI_SCANLINE_HEADER, KI_KSI_COLOUR,
                                      KI_KSI_LINE_SEGMENT, KI_KSI_SCANLINE_HEADER, KI_KSI_END_IMAGE}));
  const auto blocks = of_token(all, KI_KSI_SCANLINE_HEADER);
  ASSERT_EQ(blocks.size(), 2u);
  // The second block starts at x 0 and y 2, the row it continues with, and is still 6 wide.
  EXPECT_EQ(blocks[1].numbers, (std::vector<KtInt32>{0, 2, 6}));

  KtImage *image = nullptr;
  ASSERT_EQ(read_bytes(file, &image), 0u);
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(std::memcmp(static_cast<KtNat8 *>(image->data) + y * image->row_offset, p.row(y), 18), 0) << y;
  for (int x = 0; x < 6; ++x) EXPECT_EQ(KiImageGetPixel24(image, x, 3), 0x00FF00u) << "the line, x " << x;
  KiImageDestroy(image);
}

// Stands in for the view module's projection: divides by w and scales by 10, so 1, 2 with w 1
// gives 10, 20, and 0.5, 0.25 with w 0.5 gives 10, 5.
KtStatus project(const KtHPoint *screen, KtInt32 *image) {
  image[0] = static_cast<KtInt32>(10 * screen->x / screen->w);
  image[1] = static_cast<KtInt32>(10 * screen->y / screen->w);
  return 0;
}

TEST_F(KsiTest, PrimitivesAreWrittenByKind) {
  kitest::FakeModule &view = kitest::make_fake(9, "kiview");
  // The writer looks this number up to project screen points, so the fake must be installed and
  // the system started before any primitive with screen points is sent.
  view.callbacks[0x9040Fu] = ki::as_func(project);
  KiInstallModule(view.entry());
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);

  KtInt32 circle[3] = {5, 6, 3}, ellipse[4] = {5, 6, 3, 2};
  KtFloat arc[6] = {5, 6, 3, 2, 0, 90};
  KtInt32 p0[2] = {1, 2}, p1[2] = {3, 4}, p2[2] = {5, 1};
  KtInt32 *three[3] = {p0, p1, p2}, *circles[1] = {circle}, *ellipses[1] = {ellipse};
  // An arc's six floats travel through the integer point pointer, and the writer turns the pointer
  // back before it reads them.
  KtInt32 *arcs[1] = {reinterpret_cast<KtInt32 *>(arc)};
  KtHPoint s0{1, 2, 0, 1}, s1{0.5f, 0.25f, 0, 0.5f};
  // The third point is null on purpose: primitives of two points can use this array, while one of
  // three must fail.
  KtHPoint *screens[3] = {&s0, &s1, nullptr};
  auto bits = [](KtFloat f) {
    KtInt32 v;
    std::memcpy(&v, &f, 4);
    return v;
  };
  struct Case {
    KtBitfield flags;
    KtInt32 count;
    KtImagePrimitivePoints points;
    KtStatus status;
    int token;  // the record written, or -1
    std::vector<KtInt32> numbers;
  };
  // Circles, ellipses and arcs are stored with count 0 whatever count is passed, here 7 for the
  // first. A polyline of two points becomes a line segment. A polygon given in screen points is
  // stored with flag 0x4 replaced by 0x2, since its numbers are already projected: 0x204 goes in
  // and 0x202 comes out. Flags with 0x8, without a point form or without a known kind are refused.
  const Case cases[] = {
      {KI_IMAGE_PRIM_CIRCLE_FILL | 0x2, 7, {circles, nullptr}, 0, KI_KSI_IMAGE_PRIMITIVE, {0x2202, 0, 5, 6, 3}},
      {KI_IMAGE_PRIM_ELLIPSE, 0, {ellipses, nullptr}, 0, KI_KSI_IMAGE_PRIMITIVE, {0x4000, 0, 5, 6, 3, 2}},
      {KI_IMAGE_PRIM_ARC,
       0,
       {arcs, nullptr},
       0,
       KI_KSI_IMAGE_PRIMITIVE,
       {0x8000, 0, bits(5), bits(6), bits(3), bits(2), bits(0), bits(90)}},
      {KI_IMAGE_PRIM_POLYGON | 0x2, 3, {three, nullptr}, 0, KI_KSI_IMAGE_PRIMITIVE, {0x202, 3, 1, 2, 3, 4, 5, 1}},
      {KI_IMAGE_PRIM_POLYLINE | 0x2, 3, {three, nullptr}, 0, KI_KSI_IMAGE_PRIMITIVE, {0x402, 3, 1, 2, 3, 4, 5, 1}},
      {KI_IMAGE_PRIM_POLYLINE | 0x2, 2, {three, nullptr}, 0, KI_KSI_LINE_SEGMENT, {1, 2, 3, 4}},
      {KI_IMAGE_PRIM_POLYLINE | 0x4, 2, {nullptr, screens}, 0, KI_KSI_LINE_SEGMENT, {10, 20, 10, 5}},
      {0x600 | 0x4, 3, {nullptr, screens}, KI_COND_NOT_AVAILABLE, -1, {}},  // a third screen point is missing
      {KI_IMAGE_PRIM_POLYGON | 0x4, 2, {nullptr, screens}, 0, KI_KSI_IMAGE_PRIMITIVE, {0x202, 2, 10, 20, 10, 5}},
      {KI_IMAGE_PRIM_POLYLINE | 0x2 | 0x8, 3, {three, nullptr}, KI_COND_NOT_AVAILABLE, -1, {}},
      {KI_IMAGE_PRIM_POLYLINE, 3, {three, nullptr}, KI_COND_NOT_AVAILABLE, -1, {}},
      {0x1000, 3, {three, nullptr}, KI_COND_NOT_AVAILABLE, -1, {}},
  };
  for (const Case &c : cases) {
    // Starts at a status no case expects, so a call that never ran would be noticed.
    KtStatus st = 1;
    const auto all = records(write(0, 9, 0, 9, [&] { st = KiDriverImagePrimitive(d, c.flags, c.count, &c.points); }));
    EXPECT_EQ(st, c.status) << std::hex << c.flags;
    std::vector<Record> vector;
    for (const Record &r : all)
      if (r.token == KI_KSI_IMAGE_PRIMITIVE || r.token == KI_KSI_LINE_SEGMENT) vector.push_back(r);
    if (c.token < 0) {
      // A refused primitive must leave no token behind, which holds because the writer gathers all
      // points before its first byte. A lone token would make a reader take the next record for
      // its payload.
      EXPECT_TRUE(vector.empty()) << std::hex << c.flags;
      continue;
    }
    ASSERT_EQ(vector.size(), 1u) << std::hex << c.flags;
    EXPECT_EQ(vector[0].token, c.token) << std::hex << c.flags;
    EXPECT_EQ(vector[0].numbers, c.numbers) << std::hex << c.flags;
  }
}

TEST_F(KsiTest, ImageEndWithoutBeginAndASecondBeginWriteNothing) {
  FILE *f = std::tmpfile();
  set_file(f);
  KiDriverDisplayBegin(d);
  // Ending an image that was never begun succeeds and writes nothing, not even a date or an end
  // token.
  EXPECT_EQ(KiDriverImageEnd(d), 0u);
  EXPECT_TRUE(contents(f).empty());
  ASSERT_EQ(KiDriverImageBegin(d, 0, 3, 0, 3), 0u);
  const size_t after_begin = contents(f).size();
  // Reading the contents moved the position and put the stream into reading, so a seek to the end
  // is needed before the driver writes again.
  std::fseek(f, 0, SEEK_END);
  // The second begin reports success but changes nothing: the byte count stays the same and the
  // finished file has a single size record.
  EXPECT_EQ(KiDriverImageBegin(d, 0, 7, 0, 7), 0u);
  EXPECT_EQ(contents(f).size(), after_begin);
  std::fseek(f, 0, SEEK_END);
  KiDriverImageEnd(d);
  KiDriverDisplayEnd(d);
  EXPECT_EQ(of_token(records(contents(f)), KI_KSI_IMAGE_SIZE).size(), 1u);
  std::fclose(f);
  // From 5 to 4 the inclusive width is 4 - 5 + 1 = 0.
  EXPECT_EQ(KiDriverImageBegin(d, 5, 4, 0, 0), KI_COND_BAD_ARG) << "no pixels";
}

TEST_F(KsiTest, WithoutAFileTheBytesGoToStandardOutput) {
  kitest::TempFile out("stdout.ksi");
  // Text still buffered must go out before descriptor 1 is redirected, or it would end up in the
  // file ahead of the tag.
  std::fflush(stdout);
  const int saved = dup(1);
  FILE *f = std::fopen(out.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  dup2(fileno(f), 1);
  KiDriverDisplayBegin(d);
  KiDriverImageBegin(d, 0, 1, 0, 0);
  const KtNat8 row[6] = {1, 2, 3, 1, 2, 3};
  KiDriverScanRGBNat8(d, 0, row);
  KiDriverImageEnd(d);
  // The driver's bytes may still be in the buffer of stdout, so they are flushed while descriptor
  // 1 still points at the file.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(f);
  const auto all = records(out.bytes());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().token, KI_KSI_TAG);
  EXPECT_EQ(all.back().token, KI_KSI_END_IMAGE);
  EXPECT_EQ(of_token(all, KI_KSI_SCANLINE_HEADER).at(0).runs, std::vector<int>{2});
}

TEST_F(KsiTest, FieldsThatCannotBeWrittenAreReported) {
  kitest::TempFile out("readonly.ksi");
  // Creates the file empty, so that opening it for reading succeeds and only the writes fail.
  out.write({});
  FILE *f = std::fopen(out.c_str(), "rb");  // takes no bytes
  kitest::DiagnosticCapture diags;
  set_file(f);
  KiDriverDisplayBegin(d);
  // The header's writers return nothing and drop the failure after reporting it; only the row
  // writer hands a status back, checked below.
  EXPECT_EQ(KiDriverImageBegin(d, 0, 1, 0, 0), 0u) << "only rows report failures";
  const KtNat8 row[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(KiDriverScanRGBNat8(d, 0, row), 0x40000002u);
  KiDriverImageEnd(d);
  set_file(nullptr);
  std::fclose(f);
  const auto failed = diags.numbered(827);
  ASSERT_FALSE(failed.empty());
  // There is one diagnostic for each failed write, and all of them look the same: the driver's
  // module number, error status and no arguments.
  for (const auto &x : failed) {
    EXPECT_EQ(x.module, 28u);
    EXPECT_EQ(x.status, KI_STATUS_ERROR);
    EXPECT_TRUE(x.args.empty());
  }
}

TEST_F(KsiTest, TextsLongerThanALengthByteKeepTheirLengthModulo256) {
  struct Case {
    size_t length;
    size_t written;
    // The lengths wrap as 300 - 256 = 44 and 513 - 512 = 1. Only 256 comes to 0, which the writer
    // takes for an empty text and reports, although the zero length byte is still written.
    bool reported;
  } cases[] = {{300, 44, false}, {255, 255, false}, {256, 0, true}, {513, 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    const std::string long_title(c.length, 't');
    _data title = ki::data_string(long_title.c_str());
    KiControlSet(KI_CONTROL_DRIVER_TITLE, &title);
    kitest::DiagnosticCapture diags;
    const auto all = records(write(0, 0, 0, 0, [] {}));
    EXPECT_EQ(of_token(all, KI_KSI_TITLE).at(0).text, std::string(c.written, 't'));
    EXPECT_EQ(diags.numbered(827).empty(), !c.reported);
    // The length byte and the bytes after it agree even for a cut text, so the walk over the
    // records reaches the end.
    EXPECT_EQ(all.back().token, KI_KSI_END_IMAGE) << "the stream goes on in step";
  }
  _data none = ki::data_string(nullptr);
  KiControlSet(KI_CONTROL_DRIVER_TITLE, &none);
}

TEST_F(KsiTest, AVectorImageHasNoBlockAndTakesNoRows) {
  const KtNat8 row[3] = {1, 2, 3};
  KtStatus st = 0;
  // The same row is sent to an ordinary image first, so the refusal below is due to the image type
  // alone.
  const auto all = records(write(0, 0, 0, 0, [&] { st = KiDriverScanRGBNat8(d, 0, row); }));
  EXPECT_EQ(st, 0u);
  KiDriverDisplayBegin(d);
  // The type is set after a begin of the display and must still hold for the image begun inside
  // write().
  ASSERT_EQ(KiDriverImageType(d, 1), 0u);
  const auto vector = records(write(0, 0, 0, 0, [&] { st = KiDriverScanRGBNat8(d, 0, row); }));
  EXPECT_EQ(st, KI_DRIVER_WRONG_STATE);
  // Without a scan-line header there is no block a row could go into, and the image still has to
  // end with its end token.
  EXPECT_TRUE(of_token(vector, KI_KSI_SCANLINE_HEADER).empty());
  EXPECT_EQ(vector.back().token, KI_KSI_END_IMAGE);
}

}  // namespace
