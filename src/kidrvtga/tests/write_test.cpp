// Writing TGA files: header, pixels, packets, extension area and footer, and what
// another reader makes of them.

#include <array>
#include <cstdlib>

#include "tg_test.h"

using namespace tgtest;

namespace {

// Sends pictures through the TGA driver, checks the bytes that reach the file and, for finished
// files, reads them back to compare pixels or sizes. Tests built on TgaTest work through the
// fixture's driver `d`; output file and compression sit in the module's state, so a value set in a
// test holds for its later writes. The last two tests make the display, image and row calls by
// hand, because they check the status that each step returns.
TEST(TgaEntry, AnswersAsModule39) {
  auto call_back = kitest::expect_file_driver_entry(KiEntryDriverTga, 39, "kidrvtga",
                                                  "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4", 0x0707030Au);
  // Asking for a call-back the driver does not have is no error: the get succeeds and the function
  // stays null. Replacing one is refused.
  KtFunc f = nullptr;
  EXPECT_EQ(call_back(KI_CALLBACK_SET, KI_CALLBACK_DRIVER_IMAGE_END, &f), KI_STATUS_BAD_ARG);
  EXPECT_EQ(call_back(KI_CALLBACK_GET, KI_CALLBACK_DRIVER_CLEAR, &f), 0u);
  EXPECT_EQ(f, nullptr);
}

TEST_F(TgaTest, Controls) {
  const std::pair<KtNat32, const char *> texts[] = {
      {KI_CONTROL_DRIVER_NAME, "kidrvtga"}, {KI_CONTROL_DRIVER_FILE_SUFFIX, ".tga"}, {KI_CONTROL_DRIVER_FORMAT_NAME, "Targa"}};
  for (auto [key, text] : texts) {
    _data v = ki::data_none();
    ASSERT_EQ(KiDriverGetControl(d, key, &v), 0u);
    EXPECT_STREQ(v.value.string, text);
    // Name, suffix and format name are fixed facts, so setting even the value just read is
    // refused.
    EXPECT_EQ(KiDriverSetControl(d, key, &v), KI_COND_BAD_ARG);
  }
  _data v = ki::data_none();
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_CAPABILITY, &v), 0u);
  EXPECT_EQ(v.value.bits, 0x310u);
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_COMPRESSION, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_ENUM);
  EXPECT_EQ(v.value.int32, 1) << "run-length by default";
  set_compression(0);
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_COMPRESSION, &v), 0u);
  EXPECT_EQ(v.value.int32, 0);
  // Only 0 and 1 are accepted. `v` keeps the enum type from the get above, so the number alone
  // causes the refusal.
  v.value.int32 = 2;
  EXPECT_EQ(KiDriverSetControl(d, KI_CONTROL_DRIVER_COMPRESSION, &v), KI_COND_BAD_ARG);
  // With no output file set, the get answers the stream that output would fall back to.
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_FILE, &v), 0u);
  EXPECT_EQ(v.value.ptr, stdout);
  EXPECT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_GAMMA, &v), KI_COND_BAD_ARG);
}

TEST_F(TgaTest, APlainFileHasTheHeaderPixelsExtensionAndFooter) {
  // The writer looks up USER when the image ends, to fill the author field, so it must be set
  // before the write.
  setenv("USER", "tester", 1);
  _data title = ki::data_string("Sky");
  KiControlSet(KI_CONTROL_DRIVER_TITLE, &title);
  set_compression(0);
  const Picture p = kitest::test_picture(5, 3);
  kitest::TempFile file("plain.tga");
  const Bytes b = write(p, file.path());
  // The title is stored right behind the 18-byte header, so the 3 letters of "Sky" move the pixels
  // to byte 21. Five by three pixels of 3 bytes add 45, which puts the extension area at 66 and
  // the file's end at 66 + 495 + 26 = 587.
  const size_t pixels = 18 + 3, extension = pixels + 5 * 3 * 3;
  ASSERT_EQ(b.size(), extension + 495 + 26);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 21),
            (Bytes{3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 3, 0, 24, 0x20, 'S', 'k', 'y'}));
  EXPECT_EQ((Bytes{b[pixels], b[pixels + 1], b[pixels + 2]}), (Bytes{p.rgb[2], p.rgb[1], p.rgb[0]})) << "blue first";
  EXPECT_EQ(b[extension] | b[extension + 1] << 8, 495);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[extension + 2])), "tester");
  // Fields before the software name: the area's size (2), author (41), comments (324), six 16-bit
  // date and time values (12), job name (41) and job time (6). The name field takes 41 bytes, and
  // the version number follows it.
  const size_t software = extension + 2 + 41 + 324 + 12 + 41 + 6;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[software])), "kidrvtga");
  EXPECT_EQ(b[software + 41] | b[software + 42] << 8, 778);
  // The footer opens with the extension area's position, here 66, low byte first.
  const size_t footer = extension + 495;
  EXPECT_EQ(b[footer] | b[footer + 1] << 8 | b[footer + 2] << 16 | b[footer + 3] << 24, static_cast<int>(extension));
  EXPECT_EQ(Bytes(b.end() - 18, b.end()), Bytes(std::begin("TRUEVISION-XFILE."), std::end("TRUEVISION-XFILE.")));

  KtImage *image = read_path(file.path());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(pixels_of(image).rgb, p.rgb) << "top row first";
  KiImageDestroy(image);
  // Title and compression are still in force, so the author field is at the same offset as before.
  unsetenv("USER");
  const Bytes anonymous = write(p, file.path());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&anonymous[extension + 2])), "Unknown");
}

TEST_F(TgaTest, RowsBecomePacketsThatNeverCrossARow) {
  struct Case {
    std::vector<int> row;  // pixel values, grey
    Bytes packets;         // headers and the pixels' first byte
  };
  // In the first row three 1s make a run of 3 (0x80 | 2), then 2 and 3 go raw (0x01) because the
  // raw packet stops before the pair of 4s. A run holds at most 128 pixels, so 130 equal ones
  // split into 128 (0xFF) and 2 (0x81).
  const Case cases[] = {
      {{1, 1, 1, 2, 3, 4, 4, 5}, {0x82, 1, 0x01, 2, 3, 0x81, 4, 0x00, 5}},
      {std::vector<int>(130, 7), {0xFF, 7, 0x81, 7}},
      {[] {
         std::vector<int> v(127, 7);
         v.push_back(8);
         return v;
       }(),
       {0xFE, 7, 0x00, 8}},
      {{9}, {0x00, 9}},
      {{1, 2}, {0x01, 1, 2}},
  };
  kitest::TempFile file("packets.tga");
  for (const Case &c : cases) {
    Picture p;
    p.width = static_cast<int>(c.row.size());
    // Both rows are the same, so an encoder that ran on into the second row would show: the second
    // packet for 130 sevens would count 128 pixels instead of 2.
    p.height = 2;
    for (int y = 0; y < 2; ++y)
      for (int v : c.row) p.rgb.insert(p.rgb.end(), 3, static_cast<unsigned char>(v));
    const Bytes b = write(p, file.path());
    ASSERT_EQ(b[2], 10) << "run-length true colour";
    Bytes packets;  // headers and the first byte of each pixel, first row
    // Byte 18 is the first packet only while no title is in force, as its text would come in
    // between.
    size_t at = 18, pixels = 0;
    while (pixels < c.row.size()) {
      const int header = b[at++];
      const size_t n = (header & 0x7F) + 1;
      packets.push_back(static_cast<unsigned char>(header));
      // A run packet stores one pixel whatever its count, a raw packet stores n. Pixels are grey,
      // so the first of the 3 bytes stands for all.
      for (size_t i = 0; i < (header & 0x80 ? 1 : n); ++i, at += 3) packets.push_back(b[at]);
      pixels += n;
    }
    EXPECT_EQ(pixels, c.row.size()) << "no packet crosses the row";
    EXPECT_EQ(packets, c.packets) << c.row.size();
    KtImage *image = read_path(file.path());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(pixels_of(image).rgb, p.rgb);
    KiImageDestroy(image);
  }
}

// Another program's reader takes both kinds of file as the same picture.
TEST_F(TgaTest, ImageMagickReadsWhatIsWritten) {
  KITEST_NEED_TOOL("identify");
  KITEST_NEED_TOOL("compare");
  const Picture p = kitest::test_picture(40, 30);
  kitest::TempFile source("source.ppm"), file("magick.tga");
  kitest::write_ppm(source.path(), p);
  for (KtInt32 compression : {0, 1}) {
    set_compression(compression);
    write(p, file.path());
    const auto id = kitest::run("identify -format '%m %w %h %C' " + file.path());
    EXPECT_EQ(id.status, 0) << compression;
    EXPECT_EQ(id.out, compression ? "TGA 40 30 RLE" : "TGA 40 30 None") << compression;
    // The tool prints the number of differing pixels on standard error, hence the redirection;
    // `null:` discards the difference picture.
    const auto diff = kitest::run("compare -metric AE " + file.path() + " " + source.path() + " null: 2>&1");
    EXPECT_EQ(diff.out, "0") << "pixels that differ, compression " << compression;
  }
}

TEST_F(TgaTest, MissingRowsAreRepairedInTheHeader) {
  kitest::DiagnosticCapture diags;
  const Picture p = kitest::test_picture(4, 20);
  kitest::TempFile file("short.tga");
  // The header promises 20 rows before any arrive, and only 10 are sent. The image end then goes
  // back and overwrites the height field at byte 14.
  const Bytes b = write(p, file.path(), 10);
  EXPECT_EQ(b[14] | b[15] << 8, 10) << "the rows that came";
  EXPECT_EQ(b[2], 10);
  const auto missing = diags.numbered(551);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].module, 39u);
  EXPECT_EQ(missing[0].status, KI_STATUS_DEBUG);
  ASSERT_EQ(missing[0].args.size(), 2u);
  EXPECT_EQ(missing[0].args[0].value.int32, 10);
  EXPECT_EQ(missing[0].args[1].value.int32, 20);
  KtImage *image = read_path(file.path());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->height, 10);
  KiImageDestroy(image);

  // With no row at all the image type at byte 2 is overwritten too, from 10 to 0.
  const Bytes none = write(p, file.path(), 0);
  EXPECT_EQ(none[2], 0) << "no image data";
  EXPECT_EQ(none[14] | none[15] << 8, 0);
}

TEST_F(TgaTest, SizesTheHeaderCannotHoldAreRefused) {
  FILE *f = std::tmpfile();
  _data file = ki::data_ptr(f);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &file);
  KiDriverDisplayBegin(d);
  // Widths and heights are last - first + 1, so 0 to 65535 is 65536, one more than 16 bits hold,
  // and would wrap to 0. The others give a width of 0, a height of -9 and a width of 140001.
  const std::array<KtInt32, 4> refused[] = {{0, 65535, 0, 0}, {0, 0, 0, 65535}, {5, 4, 0, 0}, {0, 0, 10, 0},
                                            {-70000, 70000, 0, 0}};
  for (const auto &r : refused) EXPECT_EQ(KiDriverImageBegin(d, r[0], r[1], r[2], r[3]), KI_COND_BAD_ARG) << r[1];
  // Sizes are checked before the first field is written, so a refusal leaves the file untouched
  // and no image begun. That is why the image end below has nothing to add and the row is out of
  // order.
  EXPECT_EQ(std::ftell(f), 0) << "nothing written";
  EXPECT_EQ(KiDriverImageEnd(d), 0u);
  EXPECT_EQ(std::ftell(f), 0) << "no image, no extension area";
  const KtNat8 row[3] = {1, 2, 3};
  EXPECT_EQ(KiDriverScanRGBNat8(d, 0, row), KI_DRIVER_WRONG_STATE);
  EXPECT_EQ(KiDriverImageBegin(d, 0, 65534, 0, 0), 0u) << "the largest side";
  // The driver holds on to the pointer, so it is detached before the file is closed.
  file = ki::data_ptr(nullptr);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &file);
  std::fclose(f);
}

TEST_F(TgaTest, FieldsThatCannotBeWrittenAreReported) {
  kitest::TempFile file("readonly.tga");
  // The file has to exist for the read-only open to succeed; each write to that stream then fails.
  file.write({});
  FILE *f = std::fopen(file.c_str(), "rb");
  kitest::DiagnosticCapture diags;
  _data v = ki::data_ptr(f);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &v);
  KiDriverDisplayBegin(d);
  // A failed header still counts as a begun image, so the row and the image end reach their own
  // writes and report the same status, not a wrong state.
  EXPECT_EQ(KiDriverImageBegin(d, 0, 0, 0, 0), 0x40000002u);
  const KtNat8 row[3] = {1, 2, 3};
  EXPECT_EQ(KiDriverScanRGBNat8(d, 0, row), 0x40000002u);
  EXPECT_EQ(KiDriverImageEnd(d), 0x40000002u);
  v = ki::data_ptr(nullptr);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &v);
  std::fclose(f);
  // Each field that fails is reported separately, so the test asks for at least one report and not
  // for an exact count.
  ASSERT_FALSE(diags.numbered(827).empty());
  EXPECT_EQ(diags.numbered(827)[0].module, 39u);
  EXPECT_EQ(diags.numbered(827)[0].status, KI_STATUS_ERROR);
}

}  // namespace
