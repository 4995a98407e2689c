// Writing TIFF files: the layout of header, directory and data area, strips in any
// row order, PackBits, and what libtiff's tools make of the files.

#include <cstdlib>
#include <map>

#include "tf_test.h"

using namespace tftest;

namespace {

// Each byte is widened before the shift, since a plain byte would become a signed int and its top
// bit could land in the sign.
KtNat32 le32(const Bytes &b, size_t at) {
  return KtNat32{b[at]} | KtNat32{b[at + 1]} << 8 | KtNat32{b[at + 2]} << 16 | KtNat32{b[at + 3]} << 24;
}
KtNat32 le16(const Bytes &b, size_t at) { return KtNat32{b[at]} | KtNat32{b[at + 1]} << 8; }

// The directory's entries: tag -> (type, count, value field).
struct Entry {
  KtNat32 type, count, value;
};
// Follows the header to the first directory only. The value field is read as four bytes whatever
// the type, so a SHORT compares equal only if the bytes after it are zero.
std::map<KtNat32, Entry> entries(const Bytes &b) {
  std::map<KtNat32, Entry> out;
  const KtNat32 ifd = le32(b, 4), n = le16(b, ifd);
  for (KtNat32 i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    out[le16(b, e)] = {le16(b, e + 2), le32(b, e + 4), le32(b, e + 8)};
  }
  return out;
}

TEST(TifEntry, AnswersAsModule40) {
  auto call_back = kitest::expect_file_driver_entry(KiEntryDriverTif, 40, "kidrvtif",
                                                  "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4", 0x0707030Au);
  KtFunc f = nullptr;
  // The module refuses to have its image-end callback set.
  EXPECT_EQ(call_back(KI_CALLBACK_SET, KI_CALLBACK_DRIVER_IMAGE_END, &f), KI_STATUS_BAD_ARG);
}

TEST_F(TifTest, Controls) {
  const std::pair<KtNat32, const char *> texts[] = {
      {KI_CONTROL_DRIVER_NAME, "kidrvtif"}, {KI_CONTROL_DRIVER_FILE_SUFFIX, ".tif"}, {KI_CONTROL_DRIVER_FORMAT_NAME, "TIFF"}};
  for (auto [key, text] : texts) {
    _data v = ki::data_none();
    ASSERT_EQ(KiDriverGetControl(d, key, &v), 0u);
    EXPECT_STREQ(v.value.string, text);
    // The value just read is handed back, so the refusal is down to the key and not to a wrong
    // type or text.
    EXPECT_EQ(KiDriverSetControl(d, key, &v), KI_COND_BAD_ARG);
  }
  _data v = ki::data_none();
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_CAPABILITY, &v), 0u);
  EXPECT_EQ(v.value.bits, 0x310u);
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_COMPRESSION, &v), 0u);
  EXPECT_EQ(v.value.int32, 0) << "plain by default";
  // The record keeps the type that the read gave it, so only the value 2 can be the reason for the
  // refusal.
  v.value.int32 = 2;
  EXPECT_EQ(KiDriverSetControl(d, KI_CONTROL_DRIVER_COMPRESSION, &v), KI_COND_BAD_ARG);
  // The module's own keys go through the kernel.
  _data option = ki::data_int32(2);
  option.type = KI_TYPE_ENUM;
  EXPECT_EQ(KiControlSet(KI_CONTROL_TIFF_OPTION, &option), KI_COND_BAD_ARG);
  option.value.int32 = 1;
  EXPECT_EQ(KiControlSet(KI_CONTROL_TIFF_OPTION, &option), 0u);
  // Cleared first, so the 1 below has to come from the control itself.
  option = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_TIFF_OPTION, &option), 0u);
  EXPECT_EQ(option.value.int32, 1);
  // The kernel reads a control before setting it, so the LZW switch answers too.
  _data lzw = ki::data_int32(7);
  // 7 is stored as it is and not reduced to 0 or 1, as the read below shows.
  EXPECT_EQ(KiControlSet(KI_CONTROL_TIFF_LZW_INPUT, &lzw), 0u);
  lzw = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_TIFF_LZW_INPUT, &lzw), 0u);
  EXPECT_EQ(lzw.type, KI_TYPE_INT32);
  EXPECT_EQ(lzw.value.int32, 7);
  EXPECT_EQ(KiDriverImageType(d, 1), KI_COND_NOT_AVAILABLE);
  EXPECT_EQ(KiDriverImageType(d, 2), 0u);
}

TEST_F(TifTest, AFourByTwoImageIsLaidOutAsFixed) {
  // The environment belongs to the whole process, and other tests set these two. USER would add an
  // artist entry and KI_ARCH would change the software text, and either would move the positions
  // checked below.
  unsetenv("USER");
  unsetenv("KI_ARCH");
  const Picture p = kitest::test_picture(4, 2);
  kitest::TempFile file("layout.tif");
  const Bytes b = write(p, file.path());
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}));
  EXPECT_EQ(le16(b, 8), 16u) << "N";
  // The directory starts at 8 and holds a 2-byte count and 16 entries of 12 bytes, so the link is
  // at 8 + 2 + 192 = 202 and the data area starts at 206.
  EXPECT_EQ(le32(b, 202), 0u) << "no next directory";
  const auto e = entries(b);
  const std::vector<KtNat32> tags = {254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 284, 296, 305, 306};
  std::vector<KtNat32> got;
  for (const auto &[tag, x] : e) got.push_back(tag);
  EXPECT_EQ(got, tags);
  // Three SHORTs take 6 bytes, too many for the entry, so they open the data area and end at 212.
  EXPECT_EQ(e.at(258).value, 206u);
  EXPECT_EQ((std::vector<KtNat32>{le16(b, 206), le16(b, 208), le16(b, 210)}), (std::vector<KtNat32>{8, 8, 8}));
  // Two strips need 8 bytes for each table: offsets at 212, byte counts at 220. The two
  // resolutions of 8 bytes follow at 228 and 236, which puts the software text at 244.
  EXPECT_EQ(e.at(273).value, 212u);
  EXPECT_EQ(e.at(279).value, 220u);
  EXPECT_EQ(e.at(282).value, 228u);
  EXPECT_EQ(e.at(283).value, 236u);
  EXPECT_EQ((std::vector<KtNat32>{le32(b, 228), le32(b, 232)}), (std::vector<KtNat32>{1, 1}));
  EXPECT_EQ(e.at(305).value, 244u);
  const std::string software(reinterpret_cast<const char *>(&b[244]));
  EXPECT_EQ(software, "kidrvtif: Ver. 1179000.42 :: RAVD 7.70.10 (release)   Built for macintel/osx/gcc4/prod");
  EXPECT_EQ(e.at(305).count, software.size() + 1);
  // The text's closing zero byte is stored and counted, hence the 1.
  const size_t date = 244 + software.size() + 1;
  EXPECT_EQ(e.at(306).value, date);
  // A date is 19 characters and a zero byte. Its digits change with the clock, so only two
  // separators are checked.
  EXPECT_EQ(e.at(306).count, 20u);
  EXPECT_EQ(b[date + 4], ':');
  EXPECT_EQ(b[date + 10], ' ');
  EXPECT_EQ(e.at(259).value, 1u);
  EXPECT_EQ(e.at(262).value, 2u);
  EXPECT_EQ(e.at(278).value, 1u) << "one row a strip";
  // The strips follow, each row in its own.
  for (KtNat32 r = 0; r < 2; ++r) {
    // A row of 4 pixels has 12 bytes. The first strip follows the 20 bytes of the date directly,
    // and the second starts 12 bytes later.
    EXPECT_EQ(le32(b, 212 + 4 * r), date + 20 + 12 * r) << r;
    EXPECT_EQ(le32(b, 220 + 4 * r), 12u);
    EXPECT_EQ(Bytes(b.begin() + le32(b, 212 + 4 * r), b.begin() + le32(b, 212 + 4 * r) + 12),
              Bytes(p.row(static_cast<int>(r)), p.row(static_cast<int>(r)) + 12));
  }
  // Nothing comes after the two strips of 12 bytes.
  EXPECT_EQ(b.size(), date + 20 + 24);
}

TEST_F(TifTest, ShortValuesStandInTheirEntries) {
  setenv("USER", "ann", 1);
  setenv("KI_ARCH", "x86_64", 1);
  _data title = ki::data_string("Sky");
  KiControlSet(KI_CONTROL_DRIVER_TITLE, &title);
  const Picture p = kitest::test_picture(3, 1);
  kitest::TempFile file("inline.tif");
  const Bytes b = write(p, file.path());
  // The 16 entries of the plain layout, and one each for the title and the artist.
  EXPECT_EQ(le16(b, 8), 18u);
  const auto e = entries(b);
  EXPECT_EQ(e.at(270).count, 4u);
  // Three letters and the zero byte just fill the four bytes. The first letter is the lowest byte,
  // as the file is little-endian.
  EXPECT_EQ(e.at(270).value, 'S' | 'k' << 8 | 'y' << 16) << "the title in the entry";
  EXPECT_EQ(e.at(315).value, 'a' | 'n' << 8 | 'n' << 16);
  // With one strip each table is a single LONG, so the value field holds the strip's position
  // itself and not the position of a table.
  EXPECT_EQ(e.at(273).count, 1u);
  EXPECT_EQ(e.at(279).value, 9u) << "the one strip's byte count";
  EXPECT_EQ(Bytes(b.begin() + e.at(273).value, b.begin() + e.at(273).value + 9), Bytes(p.row(0), p.row(0) + 9));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[e.at(305).value])), "kidrvtif: Ver. 1179000.42 :: x86_64/prod");
}

TEST_F(TifTest, PackBitsRowsAndTheirByteCounts) {
  struct Case {
    Bytes row;
    Bytes packets;
  };
  // A head byte below 128 is followed by one more literal byte than its value, so 0x02 brings
  // three. Above 128 the next byte is repeated 257 minus the head times: 0xFB is 251 and gives 6,
  // 0xFD gives 4. The third case shows that a pair at the start is sent as literals, while the
  // second shows three equal bytes sent as a run. A run holds at most 128 bytes, so 300 splits
  // into 128, 128 and 44.
  const Case cases[] = {
      {{7, 7, 7, 7, 7, 7, 1, 2, 3}, {0xFB, 7, 0x02, 1, 2, 3}},
      {{1, 2, 3, 4, 4, 4}, {0x02, 1, 2, 3, 0xFE, 4}},
      {{5, 5, 6, 6, 6, 6}, {0x01, 5, 5, 0xFD, 6}},
      {Bytes(300, 9), {0x81, 9, 0x81, 9, 0xD5, 9}},  // 128, 128 and 44
  };
  set_compression(1);
  kitest::TempFile file("packbits.tif");
  for (const Case &c : cases) {
    Picture p;
    // The row is taken as RGB bytes, so each case's length has to be a multiple of three.
    p.width = static_cast<int>(c.row.size() / 3);
    // Two rows make each strip table 8 bytes long, which moves it out of its entry. That is why
    // the offset and count below are read through the value field.
    p.height = 2;
    p.rgb = c.row;
    p.rgb.insert(p.rgb.end(), c.row.begin(), c.row.end());
    const Bytes b = write(p, file.path());
    const auto e = entries(b);
    EXPECT_EQ(e.at(259).value, 32773u);
    const KtNat32 at = le32(b, e.at(273).value), count = le32(b, e.at(279).value);
    EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + count), c.packets);
    KtImage *image = read_path(file.path());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(pixels_of(image).rgb, p.rgb);
    KiImageDestroy(image);
  }
}

// Each row lands in the strip of its number, whatever order the rows come in; a
// row outside the image has no strip and is refused.
TEST_F(TifTest, RowsInAnyOrderMakeTheSameImage) {
  const Picture p = kitest::test_picture(9, 7);
  kitest::TempFile file("order.tif");
  // Bottom row first, then a mixed order. Both must read back as the same top-first picture.
  for (const auto &order : {std::vector<int>{6, 5, 4, 3, 2, 1, 0}, std::vector<int>{3, 0, 6, 1, 5, 2, 4}}) {
    write(p, file.path(), order);
    KtImage *image = read_path(file.path());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(pixels_of(image).rgb, p.rgb);
    KiImageDestroy(image);
  }
  FILE *f = std::tmpfile();
  _data v = ki::data_ptr(f);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &v);
  // The image covers rows 10 to 12, so 9 and 13 are the nearest rows outside it and -1 lies below
  // zero.
  ASSERT_EQ(KiDriverImageBegin(d, 0, 2, 10, 12), 0u);
  // Taken after image begin, so that only output from the refused rows could move it.
  const long before = std::ftell(f);
  const KtNat8 row[9] = {};
  for (KtInt32 y : {9, 13, -1}) EXPECT_EQ(KiDriverScanRGBNat8(d, y, row), KI_COND_BAD_ARG) << y;
  EXPECT_EQ(std::ftell(f), before) << "nothing written";
  // A refused row leaves the image open, and a row inside it is still taken.
  EXPECT_EQ(KiDriverScanRGBNat8(d, 12, row), 0u);
  KiDriverImageEnd(d);
  v = ki::data_ptr(nullptr);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &v);
  std::fclose(f);
}

// A row's strip slots are in the file as soon as the row has come: neither the
// other rows nor image end are waited for.
TEST_F(TifTest, EachRowFillsItsStripSlotsAsItComes) {
  const Picture p = kitest::test_picture(4, 3);
  FILE *f = std::tmpfile();
  _data v = ki::data_ptr(f);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &v);
  // Picture rows 0 to 2 are sent as 5 to 7, so a slot chosen by the plain row number would be the
  // wrong one.
  ASSERT_EQ(KiDriverImageBegin(d, 0, 3, 5, 7), 0u);
  // Reads the whole file through the driver's own stream. The flush is needed between writing and
  // reading, and the position is put back because the driver goes on writing from there.
  auto bytes = [&] {
    std::fflush(f);
    const long at = std::ftell(f);
    std::rewind(f);
    Bytes b;
    for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<unsigned char>(c));
    std::fseek(f, at, SEEK_SET);
    return b;
  };
  // The directory is complete after image begin, so the places of both tables are known before any
  // row comes.
  const auto e = entries(bytes());
  const KtNat32 offsets = e.at(273).value, counts = e.at(279).value;
  // The last row comes first and row 1 is left out, so its slot can be checked at the end.
  for (int r : {2, 0}) {
    // The driver is expected to put the next strip where the stream stands now.
    const long strip = std::ftell(f);
    ASSERT_EQ(KiDriverScanRGBNat8(d, 5 + r, p.row(r)), 0u);
    const Bytes b = bytes();
    EXPECT_EQ(le32(b, offsets + 4 * r), static_cast<KtNat32>(strip)) << r;
    EXPECT_EQ(le32(b, counts + 4 * r), 12u) << r;
    EXPECT_EQ(Bytes(b.begin() + strip, b.begin() + strip + 12), Bytes(p.row(r), p.row(r) + 12));
    EXPECT_EQ(b.size(), static_cast<size_t>(strip) + 12) << "the output goes on after the strip";
  }
  EXPECT_EQ(le32(bytes(), offsets + 4), 0u) << "the row that has not come";
  KiDriverImageEnd(d);
  v = ki::data_ptr(nullptr);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &v);
  std::fclose(f);
}

TEST_F(TifTest, ARowSentAgainReplacesItsStrip) {
  Picture p = kitest::test_picture(2, 2);
  kitest::TempFile file("again.tif");
  const Picture first = p;
  FILE *f = std::fopen(file.c_str(), "wb");
  _data v = ki::data_ptr(f);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &v);
  KiDriverImageBegin(d, 0, 1, 0, 1);
  KiDriverScanRGBNat8(d, 0, p.row(0));
  KiDriverScanRGBNat8(d, 1, p.row(1));
  // Two pixels of three bytes make up row 0, so these six bytes change that row alone.
  std::fill(p.rgb.begin(), p.rgb.begin() + 6, 200);
  KiDriverScanRGBNat8(d, 0, p.row(0));  // after the file was complete
  KiDriverImageEnd(d);
  v = ki::data_ptr(nullptr);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &v);
  std::fclose(f);
  KtImage *image = read_path(file.path());
  ASSERT_NE(image, nullptr);
  // Reading goes by the strip tables, so this proves that row 0's slot leads to the new bytes,
  // wherever they were put.
  EXPECT_EQ(pixels_of(image).rgb, p.rgb);
  // Guards the check above: it would prove nothing if the new row equalled the old one.
  EXPECT_NE(pixels_of(image).rgb, first.rgb);
  KiImageDestroy(image);
}

TEST_F(TifTest, SizesThatCannotBeWrittenAreRefused) {
  FILE *f = std::tmpfile();
  _data v = ki::data_ptr(f);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &v);
  // A last column one below the first gives a width of 2 - 3 + 1 = 0. The next call does the same
  // to the height.
  EXPECT_EQ(KiDriverImageBegin(d, 3, 2, 0, 0), KI_COND_BAD_ARG);
  EXPECT_EQ(KiDriverImageBegin(d, 0, 0, 0, -1), KI_COND_BAD_ARG);
  // Each side is 0x7FFFFFFF, so the product alone is far above what a 32-bit offset can hold.
  EXPECT_EQ(KiDriverImageBegin(d, 0, 0x7FFFFFFE, 0, 0x7FFFFFFE), KI_COND_BAD_ARG) << "beyond 32-bit positions";
  // The refused calls must write nothing, as the accepted image below has to start at position 0
  // for its header to be found.
  EXPECT_EQ(std::ftell(f), 0);
  EXPECT_EQ(KiDriverImageBegin(d, 0, 70000, 0, 0), 0u) << "sides beyond 16 bits are kept";
  // An image may be ended without any of its rows having come.
  EXPECT_EQ(KiDriverImageEnd(d), 0u);
  std::fflush(f);
  std::rewind(f);
  Bytes b;
  for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<unsigned char>(c));
  // Columns 0 to 70000 are 70001, which a 16-bit field would have cut to 4465.
  EXPECT_EQ(entries(b).at(256).value, 70001u);
  v = ki::data_ptr(nullptr);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &v);
  std::fclose(f);
}

// libtiff's tools take the files as they are.
TEST_F(TifTest, LibtiffToolsAcceptTheFiles) {
  KITEST_NEED_TOOL("tiffinfo");
  KITEST_NEED_TOOL("tiffcp");
  setenv("USER", "tester", 1);
  // Longer than four bytes, so libtiff has to follow the entry into the data area.
  _data title = ki::data_string("A long title that needs the data area");
  KiControlSet(KI_CONTROL_DRIVER_TITLE, &title);
  const Picture p = kitest::test_picture(21, 13);
  kitest::TempFile file("tools.tif"), copy("copy.tif"), back("back.ppm");
  for (KtInt32 compression : {0, 1}) {
    set_compression(compression);
    // Rows go bottom first, so the strips lie in the file in reverse and the tools must go by the
    // offsets.
    write(p, file.path(), {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
    const auto info = kitest::run("tiffinfo " + file.path() + " 2>&1");
    EXPECT_EQ(info.status, 0) << info.out;
    // The first letter is left off so that both spellings match. The tool may exit with 0 and
    // still complain, and its error output is part of the text searched.
    EXPECT_EQ(info.out.find("arning"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("rror"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Image Width: 21 Image Length: 13"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(compression ? "PackBits" : "None"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Artist: tester"), std::string::npos) << info.out;
    EXPECT_EQ(kitest::run("tiffcp " + file.path() + " " + copy.path() + " 2>&1").status, 0);
    if (kitest::have_tool("convert")) {
      // The pixels are taken from the copy, so they have been through libtiff's reading and
      // writing. Without the converter the checks above still count.
      ASSERT_EQ(kitest::run("convert " + copy.path() + " -depth 8 " + back.path()).status, 0);
      Picture got;
      ASSERT_TRUE(kitest::read_ppm(back.path(), &got));
      EXPECT_EQ(got.rgb, p.rgb) << "compression " << compression;
    }
  }
}

}  // namespace
