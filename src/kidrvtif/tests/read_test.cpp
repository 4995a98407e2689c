// Reading TIFF files: files made by ImageMagick and libtiff's tools in the kinds
// of the subset, and directories that are damaged or made to harm.

#include <cstdint>

#include "ki_fault.hpp"
#include "tf_test.h"

using namespace tftest;

namespace {

// Feeds the TIFF reader files from two sources and compares the decoded pixels with known ones.
// ToolFiles tests derive a file from one picture with convert, tiffcp and tiffset, and are skipped
// where these are not installed; TifTest tests build directories and strips byte by byte with
// TiffMaker, which allows damage no tool would write. Files that must be refused are judged by a
// null image, and damaged directories also by diagnostic 518. LZW input is off until a test allows
// it, so tests that use it turn it on first.
Bytes grey_bytes(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

// Files of ImageMagick's and tiffcp's making, from one picture.
struct ToolFiles : TifTest {
  // Eleven rows do not divide evenly by the strip heights used below: 4 rows a strip gives 4, 4
  // and 3, and 3 rows gives 3, 3, 3 and 2, so short last strips are covered as well.
  Picture p = kitest::test_picture(23, 11);
  kitest::TempFile source{"source.ppm"}, base{"base.tif"}, file{"tool.tif"};
  void SetUp() override {
    TifTest::SetUp();
    // A skip in SetUp keeps the test body from running, so the bodies can rely on `base` being
    // there.
    if (!kitest::have_tool("convert") || !kitest::have_tool("tiffcp") || !kitest::have_tool("tiffset"))
      GTEST_SKIP() << "convert, tiffcp or tiffset is not installed";
    kitest::write_ppm(source.path(), p);
    ASSERT_EQ(kitest::run("convert " + source.path() + " -depth 8 -compress none " + base.path()).status, 0);
  }
  // Makes `file` from the base with tiffcp's options, then sets tags with tiffset.
  void make(const std::string &options, const std::string &tags = "") {
    // A failed assertion here returns from `make` only; the calling test goes on and reads
    // whatever `file` holds.
    ASSERT_EQ(kitest::run("tiffcp " + options + " " + base.path() + " " + file.path() + " 2>&1").status, 0) << options;
    // The tags are changed in place after the copy, so the stored samples stay the same and only
    // their meaning changes.
    if (!tags.empty()) {
      ASSERT_EQ(kitest::run("tiffset " + tags + " " + file.path() + " 2>&1").status, 0) << tags;
    }
  }
  Picture read() {
    KtImage *image = read_path(file.path());
    // ASSERT_NE cannot be used in a function that returns a value. An empty picture is returned
    // instead, so the caller's comparison fails too.
    EXPECT_NE(image, nullptr);
    if (!image) return {};
    Picture got = pixels_of(image);
    KiImageDestroy(image);
    return got;
  }
};

TEST_F(ToolFiles, KindsOfTheSubsetRead) {
  allow_lzw(true);
  // tiffcp's options: -B and -L choose big- or little-endian output, -r sets the rows in a strip,
  // -c the compression, and `lzw:2` adds horizontal differencing.
  const char *options[] = {"",           "-c packbits",      "-c lzw",           "-c lzw:2",
                           "-B",         "-B -c lzw:2",      "-r 4",             "-r 4 -c lzw:2",
                           "-L -c packbits -r 3", "-B -c packbits -r 1"};
  for (const char *o : options) {
    make(o);
    EXPECT_EQ(read().rgb, p.rgb) << "tiffcp " << o;
  }
}

TEST_F(ToolFiles, LzwFilesNeedTheControl) {
  make("-c lzw:2");
  // The default refuses LZW. The same file is read again once the control is on, so nothing but
  // the control makes the difference.
  EXPECT_EQ(read_path(file.path()), nullptr) << "refused unless allowed";
  allow_lzw(true);
  EXPECT_EQ(read().rgb, p.rgb);
}

// Orientation 4: the first stored row is the image's last; 2 and 3 mirror the rows.
TEST_F(ToolFiles, OrientationsPlaceRowsAndColumns) {
  for (int orientation : {1, 2, 3, 4}) {
    // Tag 274 is the orientation. Only the tag changes, so the pixels move purely by the reader's
    // placing.
    make("", "-s 274 " + std::to_string(orientation));
    const Picture got = read();
    ASSERT_EQ(got.rgb.size(), p.rgb.size());
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        // Finds the stored pixel that belongs at x, y. For orientation 3, which mirrors both ways,
        // the top left pixel of this 23 by 11 picture comes from column 22 of row 10.
        const int sx = orientation == 2 || orientation == 3 ? p.width - 1 - x : x;
        const int sy = orientation >= 3 ? p.height - 1 - y : y;
        ASSERT_EQ(std::memcmp(&got.rgb[3 * (static_cast<size_t>(y) * p.width + x)],
                              &p.rgb[3 * (static_cast<size_t>(sy) * p.width + sx)], 3),
                  0)
            << "orientation " << orientation << " at " << x << "," << y;
      }
  }
}

// A reduced-resolution first directory (a thumbnail) is passed over for the next.
TEST_F(ToolFiles, AThumbnailDirectoryIsPassedOver) {
  kitest::TempFile small("small.tif");
  ASSERT_EQ(kitest::run("convert " + source.path() + " -depth 8 -resize 5x3! -compress none " + small.path()).status, 0);
  // Given two inputs, tiffcp writes them as consecutive directories, so the 5 by 3 picture comes
  // first and the full one second.
  ASSERT_EQ(kitest::run("tiffcp " + small.path() + " " + base.path() + " " + file.path()).status, 0);
  // Tag 254 with value 1 marks directory 0 as a reduced-resolution copy; without it the small
  // picture would be an ordinary first image.
  ASSERT_EQ(kitest::run("tiffset -d 0 -s 254 1 " + file.path()).status, 0);
  const Picture got = read();
  EXPECT_EQ(got.width, p.width);
  EXPECT_EQ(got.rgb, p.rgb);
}

TEST_F(ToolFiles, GreyscalePaletteAndAlphaFilesRead) {
  kitest::TempFile grey("grey.tif");
  ASSERT_EQ(kitest::run("convert " + source.path() + " -colorspace gray -depth 8 -compress none " + grey.path()).status, 0);
  kitest::TempFile grey_ppm("grey.ppm");
  // The expected greys come from the grey file itself, converted back, so the test does not depend
  // on how the tool weighs the colours.
  ASSERT_EQ(kitest::run("convert " + grey.path() + " -depth 8 " + grey_ppm.path()).status, 0);
  Picture expected;
  ASSERT_TRUE(kitest::read_ppm(grey_ppm.path(), &expected));
  KtImage *image = read_path(grey.path());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(pixels_of(image).rgb, expected.rgb);
  KiImageDestroy(image);
  // The same samples as WhiteIsZero: every value turned over.
  ASSERT_EQ(kitest::run("tiffset -s 262 0 " + grey.path()).status, 0);
  image = read_path(grey.path());
  ASSERT_NE(image, nullptr);
  Picture inverted = pixels_of(image);
  for (size_t i = 0; i < inverted.rgb.size(); ++i) ASSERT_EQ(inverted.rgb[i], 255 - expected.rgb[i]) << i;
  KiImageDestroy(image);

  kitest::TempFile palette("palette.tif");
  // The picture has 23 x 11 = 253 pixels, so it cannot have more than 256 colours and the palette
  // version loses nothing.
  ASSERT_EQ(kitest::run("convert " + source.path() + " -type Palette -depth 8 -compress none " + palette.path()).status, 0);
  image = read_path(palette.path());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(pixels_of(image).rgb, p.rgb) << "fewer colours than the palette holds";
  KiImageDestroy(image);

  // Without this the image would not be given the 32-bit depth checked below.
  KsImageEnable32BPP(1);
  kitest::TempFile alpha("alpha.tif");
  ASSERT_EQ(kitest::run("convert " + source.path() + " -alpha set -channel A -evaluate set 50% -depth 8 -compress none " +
                        alpha.path()).status,
            0);
  image = read_path(alpha.path());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->depth, 32);
  // Half of 255 is 127.5, so the tolerance accepts both 127 and 128. Alpha is the top byte of the
  // pixel.
  EXPECT_NEAR(static_cast<double>(KiImageGetPixel32(image, 3, 2) >> 24), 127.5, 0.5) << "the fourth sample";
  // Red is the lowest byte, then green and blue. They must equal the source pixel at column 3, row
  // 2, not scaled by the alpha.
  EXPECT_EQ(KiImageGetPixel32(image, 3, 2) & 0xFFFFFFu,
            p.rgb[3 * (2 * 23 + 3)] | p.rgb[3 * (2 * 23 + 3) + 1] << 8 | p.rgb[3 * (2 * 23 + 3) + 2] << 16);
  KiImageDestroy(image);
}

// A big-endian file with SHORT sizes reads as its little-endian twin.
TEST_F(TifTest, BothByteOrdersRead) {
  for (bool big : {false, true}) {
    TiffMaker m;
    m.big = big;
    // Two strips of one row each. The sizes are then replaced by 16-bit values (type 3), which
    // fill only the first half of the 4-byte value field; in a big-endian file, reading all four
    // bytes would turn 2 into 0x20000.
    m.dirs.push_back(TiffMaker::image(2, 2, 3, {grey_bytes({1, 2, 3, 4, 5, 6}), grey_bytes({7, 8, 9, 10, 11, 12})}, 1));
    set(m.dirs[0], 256, 3, {2});
    set(m.dirs[0], 257, 3, {2});
    KtImage *image = read_made(m.build());
    ASSERT_NE(image, nullptr) << big;
    EXPECT_EQ(pixels_of(image).rgb, grey_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})) << big;
    KiImageDestroy(image);
  }
}

TEST_F(TifTest, PackBitsPacketsAreCutAtTheRowsEnd) {
  // Row 0: a literal of 3, then a run of 5 of which 3 fill the row; row 1: a literal
  // of 7 whose last byte is passed over.
  const Bytes strip = grey_bytes({0x02, 1, 2, 3, 0xFC, 9, 0x06, 4, 5, 6, 7, 8, 9, 99});
  TiffMaker m;
  // One strip holds both rows, so the cut matters: 0xFC is -4, a run of 5, and if its two spare 9s
  // were carried over, row 1 would begin with them.
  m.dirs.push_back(TiffMaker::image(2, 2, 3, {strip}, 2, 32773));
  KtImage *image = read_made(m.build());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(pixels_of(image).rgb, grey_bytes({1, 2, 3, 9, 9, 9, 4, 5, 6, 7, 8, 9}));
  KiImageDestroy(image);
}

TEST_F(TifTest, FewerStripsLeaveRowsAsTheyWere) {
  TiffMaker m;
  // Three rows are announced, but there is a single strip of one row. The missing strips are no
  // error.
  m.dirs.push_back(TiffMaker::image(1, 3, 1, {grey_bytes({40})}, 1));
  KtImage *image = read_made(m.build());
  ASSERT_NE(image, nullptr);
  // The grey sample 40 is 0x28, repeated in all three colours.
  EXPECT_EQ(KiImageGetPixel24(image, 0, 0), 0x282828u);
  EXPECT_EQ(KiImageGetPixel24(image, 0, 2), 0xFFFFFFu) << "the cleared image's white";
  KiImageDestroy(image);
}

TEST_F(TifTest, PaletteIndicesBeyondTheColourMapAreBlack) {
  TiffMaker m;
  auto dir = TiffMaker::image(3, 1, 1, {grey_bytes({0, 1, 2})}, 1, 1, 3);
  set(dir, 320, 3, {0x1100, 0x2200, 0x3300, 0x4400, 0x5500, 0x6600});  // two entries
  // A TIFF colour map lists all reds, then all greens, then all blues, in 16 bits. Entry 0 is thus
  // 0x1100, 0x3300, 0x5500, of which the high bytes are kept.
  m.dirs.push_back(dir);
  KtImage *image = read_made(m.build());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(KiImageGetPixel24(image, 0, 0), 0x11u | 0x33u << 8 | 0x55u << 16);
  EXPECT_EQ(KiImageGetPixel24(image, 1, 0), 0x22u | 0x44u << 8 | 0x66u << 16);
  // Index 2 has no entry; used unchecked, it would pick up the first green as its red.
  EXPECT_EQ(KiImageGetPixel24(image, 2, 0), 0u);
  KiImageDestroy(image);
}

// Directories the reader refuses, among them ones made to make it loop, read past
// its tables or allocate what the file cannot hold.
TEST_F(TifTest, DamagedAndHostileDirectoriesAreRefused) {
  // With LZW allowed, the LZW case below cannot be refused merely because the control is off.
  allow_lzw(true);
  const Bytes row = grey_bytes({1, 2, 3, 4, 5, 6});
  auto plain = [&] { return TiffMaker::image(2, 1, 3, {row}, 1); };
  struct Case {
    const char *what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  // Starts from a valid 2 by 1 RGB file and applies the change, so what the change breaks is the
  // only reason for a refusal.
  auto add = [&](const char *what, auto change) {
    TiffMaker m;
    m.dirs.push_back(plain());
    change(m);
    cases.push_back({what, m.build()});
  };
  add("no BitsPerSample", [](TiffMaker &m) { drop(m.dirs[0], 258); });
  add("RowsPerStrip 0", [](TiffMaker &m) { set(m.dirs[0], 278, 4, {0}); });
  add("a directory pointing at itself", [](TiffMaker &m) {
    set(m.dirs[0], 258, 3, {8, 8});  // skipped: two samples of three
    set(m.dirs[0], 277, 3, {3});
    m.dirs[0].next = 0;
  });
  add("two skipped directories pointing at each other", [&](TiffMaker &m) {
    set(m.dirs[0], 254, 4, {1});
    m.dirs.push_back(plain());
    set(m.dirs[1], 254, 4, {1});
    // Closes a ring of two directories. A check that only compares a directory with its own
    // successor would not notice it.
    m.dirs[1].next = 0;
  });
  add("ImageWidth of two values", [](TiffMaker &m) { set(m.dirs[0], 256, 4, {2, 2}); });
  add("StripOffsets beyond the file", [](TiffMaker &m) {
    // Keeps TiffMaker from adding its own strip offsets and byte counts, so the test can supply
    // them.
    m.dirs[0].strip_tables = false;
    set(m.dirs[0], 279, 4, {6});
    TiffMaker::Entry e{273, 4, {8}, 0x10000000};
    m.dirs[0].entries.push_back(e);
  });
  // A million pixels of 3 bytes are announced while the strip holds 6 bytes, so the refusal has to
  // come from comparing sizes with the file.
  add("more pixels than the file can hold", [](TiffMaker &m) {
    set(m.dirs[0], 256, 4, {1000});
    set(m.dirs[0], 257, 4, {1000});
  });
  // One sample of 8 bits is right for a palette image, which leaves the absent tag 320 as the
  // fault.
  add("a palette image without a colour map", [](TiffMaker &m) {
    set(m.dirs[0], 262, 3, {3});
    set(m.dirs[0], 277, 3, {1});
    set(m.dirs[0], 258, 3, {8});
  });
  add("two samples", [](TiffMaker &m) {
    set(m.dirs[0], 277, 3, {2});
    set(m.dirs[0], 258, 3, {8, 8});
  });
  add("orientation 5", [](TiffMaker &m) { set(m.dirs[0], 274, 3, {5}); });
  add("JPEG compression only", [](TiffMaker &m) { set(m.dirs[0], 259, 3, {7}); });
  add("planes apart", [](TiffMaker &m) { set(m.dirs[0], 284, 3, {2}); });
  add("Software that is not text", [](TiffMaker &m) { set(m.dirs[0], 305, 4, {1}); });
  add("LZW without byte counts", [](TiffMaker &m) {
    m.dirs[0].strip_tables = false;
    set(m.dirs[0], 273, 4, {8});
    set(m.dirs[0], 259, 3, {5});
  });
  // The number after the byte order must be 42, not 43.
  cases.push_back({"not a TIFF", grey_bytes({'I', 'I', 43, 0, 8, 0, 0, 0})});
  // Read as big-endian, the first directory is at 0x7F000000 in a file of 8 bytes.
  cases.push_back({"a first directory beyond the file", grey_bytes({'M', 'M', 0, 42, 0x7F, 0, 0, 0})});
  // The count says 65535 entries of 12 bytes each, but two bytes follow it.
  cases.push_back({"an entry count beyond the file", grey_bytes({'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 1, 1})});
  for (const Case &c : cases) {
    // A new capture for each case, so a 518 from an earlier file cannot satisfy the check.
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(read_made(c.bytes), nullptr) << c.what;
    EXPECT_TRUE(diags.has(518)) << c.what;
  }
}

// LZW strips that break the rules fail the read.
TEST_F(TifTest, BrokenLzwStripsFailTheRead) {
  allow_lzw(true);
  // Codes of 9 bits, most significant bit first.
  auto codes = [](std::initializer_list<int> list) {
    Bytes b;
    KtNat32 acc = 0;
    int bits = 0;
    // At most 7 bits wait when a code is added, so the 32-bit accumulator has room; bits already
    // emitted are cut off by the cast. Codes 256 and 1 become 0x80, 0x00 and 0x40, the last padded
    // with zeros.
    for (int c : list) {
      acc = acc << 9 | static_cast<KtNat32>(c);
      bits += 9;
      while (bits >= 8) {
        b.push_back(static_cast<unsigned char>(acc >> (bits - 8)));
        bits -= 8;
      }
    }
    if (bits) b.push_back(static_cast<unsigned char>(acc << (8 - bits)));
    return b;
  };
  struct Case {
    const char *what;
    Bytes strip;
    int predictor;
    Bytes pixels;  // empty: the read fails
  };
  // 256 clears the table, 257 ends the strip and 258 is the first free entry. In the first case 1
  // and 2 define 258 as {1, 2}; using 258 defines 259 as {2, 1}, giving 1 2 1 2 2 1, the row's 6
  // bytes. With differencing the second pixel is added to the first: 1+2, 2+2, 1+1. In the second
  // case 258 is used while it is being defined, so it is the previous string plus its own first
  // byte, {7, 7}.
  const Case cases[] = {
      {"a well-formed strip", codes({256, 1, 2, 258, 259, 257}), 1, {1, 2, 1, 2, 2, 1}},
      {"codes naming the entry about to be made", codes({256, 7, 258, 259, 257}), 1, {7, 7, 7, 7, 7, 7}},
      {"a strip without its end code", codes({256, 1, 2, 258, 259}), 1, {1, 2, 1, 2, 2, 1}},
      {"horizontal differencing", codes({256, 1, 2, 258, 259, 257}), 2, {1, 2, 1, 3, 4, 2}},
      {"a code beyond the next free entry", codes({256, 1, 2, 300, 257}), 1, {}},
      {"a first code that is no byte", codes({256, 300, 257}), 1, {}},
      {"a strip that ends before the row", codes({256, 1, 257}), 1, {}},
      {"the old code order", grey_bytes({0x00, 0x01, 0x02, 0x03}), 1, {}},
      {"predictor 3", codes({256, 1, 2, 258, 259, 257}), 3, {}},
  };
  for (const Case &c : cases) {
    TiffMaker m;
    auto dir = TiffMaker::image(2, 1, 3, {c.strip}, 1, 5);
    if (c.predictor != 1) set(dir, 317, 3, {static_cast<KtNat32>(c.predictor)});
    m.dirs.push_back(dir);
    KtImage *image = read_made(m.build());
    // A case without expected pixels must yield no image at all, not a partly filled one.
    EXPECT_EQ(image != nullptr, !c.pixels.empty()) << c.what;
    if (image) {
      EXPECT_EQ(pixels_of(image).rgb, c.pixels) << c.what;
    }
    KiImageDestroy(image);
  }
}

TEST_F(TifTest, ReadingWithoutMemoryFailsCleanly) {
  allow_lzw(true);
  TiffMaker m;
  // A palette image also takes the read through the colour map.
  auto dir = TiffMaker::image(2, 1, 1, {grey_bytes({0, 5})}, 1, 1, 3);
  set(dir, 320, 3, {0x100, 0x200, 0x300, 0x400, 0x500, 0x600});
  m.dirs.push_back(dir);
  kitest::TempFile file("memory.tif");
  file.write(m.build());
  // The result is not checked, since a read short of memory may fail; the loop is there to take
  // each failure path once.
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KtImage *image = read_path(file.path());
    KiImageDestroy(image);
  });
  // Guards against the loop passing without having met the read's allocations.
  EXPECT_GT(runs, 3u);
  // The same file must read correctly afterwards, so the failed attempts may leave nothing behind
  // that spoils a later read.
  KtImage *image = read_path(file.path());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(KiImageGetPixel24(image, 0, 0), 0x050301u);
  EXPECT_EQ(KiImageGetPixel24(image, 1, 0), 0u) << "index 5 is beyond the two entries";
  KiImageDestroy(image);
}

}  // namespace
