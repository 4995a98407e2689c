// The render image, its stored form in memory or in a file, and its pixel helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "my_image.hpp"
#include "render/my_pixels.hpp"

namespace {

// Works on the shared instance and takes its buffer pointer once, at the largest size. Every later
// check reads through that pointer, so initBuffer has to keep the storage in place when the size
// changes.
TEST(RenderImage, BlanksCopiesRowsAndRefusesOutOfRange) {
  cRGBImage *img = cRGBImage::instance();
  ASSERT_TRUE(img->initBuffer(4096, 4096));
  auto *buf = static_cast<std::uint8_t *>(img->GetBufferPtr());
  std::vector<std::uint8_t> row(4096 * 3, 0xAB);
  // Row 4095 starts at byte 4095 * 12288, far past the 921600 bytes a 640 x 480 picture uses. The
  // count below therefore shows that initBuffer clears the whole storage and not just the part the
  // new size needs.
  ASSERT_TRUE(img->addScanline(4095, row.data()));
  ASSERT_TRUE(img->initBuffer(640, 480));
  EXPECT_EQ(img->GetScanlineWidthBytes(), 1920);
  const std::size_t all = std::size_t(4096) * 4096 * 3;
  std::size_t nonzero = 0;
  for (std::size_t i = 0; i < all; ++i) nonzero += buf[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  for (int r : {-1, 480}) EXPECT_FALSE(img->addScanline(r, row.data())) << r;
  // A short row is copied only as far as it reaches.
  const std::uint8_t little[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(img->addScanline(2, little, sizeof little));
  // Row 2 starts at byte 2 * 1920 = 3840, so the six bytes fill offsets 0 to 5 and offset 6 keeps
  // the zero from initBuffer.
  EXPECT_EQ(buf[2 * 1920 + 5], 6);
  EXPECT_EQ(buf[2 * 1920 + 6], 0);
  // Each pair has one side just outside 0 to 4096 and the other valid, so both sides have to be
  // checked.
  for (auto size : {std::pair{-1, 10}, {10, -1}, {4097, 10}, {10, 4097}})
    EXPECT_FALSE(img->initBuffer(size.first, size.second)) << size.first << " x " << size.second;
  EXPECT_EQ(img->GetWidth(), 640);
  EXPECT_EQ(img->GetScanlineWidthBytes(), 1920) << "a refused size changes nothing";
  std::vector<std::uint8_t> snap;
  int w = 0, h = 0;
  ASSERT_TRUE(img->Snapshot(&snap, &w, &h));
  EXPECT_EQ(snap.size(), std::size_t(640) * 480 * 3);
  EXPECT_EQ(snap[2 * 1920 + 5], 6);
  EXPECT_EQ(cRGBImage::CalculateBmpScanWidth(5, 3), 15);
  // An empty side is a size like any other: nothing is shown and no row is taken.
  ASSERT_TRUE(img->initBuffer(0, 10));
  EXPECT_EQ(img->GetWidth(), 0);
  EXPECT_EQ(img->GetHeight(), 10);
  EXPECT_EQ(img->GetScanlineWidthBytes(), 0);
  EXPECT_EQ(buf[2 * 1920 + 5], 0) << "the rows written before are cleared";
  EXPECT_TRUE(img->addScanline(0, row.data())) << "a row of no pixels";
  EXPECT_EQ(buf[0], 0);
  ASSERT_TRUE(img->initBuffer(10, 0));
  // Unlike the zero width above, where row 0 exists and copies zero bytes, a zero height makes row
  // 0 itself out of range.
  EXPECT_FALSE(img->addScanline(0, row.data())) << "no rows at all";
}

TEST(PixelHelpers, MixingAndGamma) {
  struct {
    std::uint8_t a, b, na, nb;
  } cases[] = {{200, 100, 159, 139}, {255, 0, 153, 101}};
  for (const auto &c : cases) {
    t_rgb a{c.a, c.a, c.a}, b{c.b, c.b, c.b};
    // Both colours change, each from the other's old value, and each product is truncated before
    // the sum. 1 - 0.6f is a little under 0.4, so 200 with 100 gives 120 + 39 = 159 and 60 + 79 =
    // 139, not 160 and 140.
    peMixColors(&a, &b, 0.6f);
    EXPECT_EQ(a.g, c.na);
    EXPECT_EQ(b.b, c.nb);
  }
  cGammaTable g;
  EXPECT_FALSE(g.InitTable(0));
  EXPECT_TRUE(g.InitTable(1.0));
  EXPECT_EQ(g.GetColor(std::uint8_t(77)), 77);
  EXPECT_TRUE(g.InitTable(2.2));
  EXPECT_EQ(g.GetColor(std::uint8_t(0)), 0);
  EXPECT_EQ(g.GetColor(std::uint8_t(255)), 255);
  // 255 * (128 / 255)^(1 / 2.2) is about 186.4.
  EXPECT_EQ(g.GetColor(std::uint8_t(128)), 186);
  // The signed form must look up by bit pattern: -128 is byte 128, and a plain signed index would
  // fall before the table.
  EXPECT_EQ(g.GetColor(static_cast<signed char>(-128)), static_cast<signed char>(186));
}

// ---- the stored form ----------------------------------------------------------------------
std::vector<std::uint8_t> grey_row(int width, std::uint8_t v) { return std::vector<std::uint8_t>(width * 3, v); }

TEST(StoredImage, MemoryRowsClearingAndTheBusyFlag) {
  cRGBImage img(4, 3);
  EXPECT_FALSE(img.GetIsFileStored());
  EXPECT_TRUE(img.ClearWith(255));
  std::vector<std::uint8_t> row(12, 7);
  for (int r = 0; r < 3; ++r) {
    ASSERT_TRUE(img.GetScanline(r, row.data()));
    // The clear colour is packed with red in its low byte, so 255 gives the bytes 255, 0, 0.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(row[i], i % 3 == 0 ? 255 : 0) << "pure red";
  }
  const std::vector<std::uint8_t> grey = grey_row(4, 9);
  EXPECT_TRUE(img.FillScanline(2, grey.data()));
  ASSERT_TRUE(img.GetScanline(2, row.data()));
  EXPECT_EQ(row, grey);
  std::vector<std::uint8_t> untouched(12, 42);
  for (int r : {-1, 3}) {
    // An out-of-range read reports success yet leaves the caller's row alone, while an
    // out-of-range write is refused. The result of GetScanline alone does not tell that a row was
    // filled.
    EXPECT_TRUE(img.GetScanline(r, untouched.data())) << r;
    EXPECT_FALSE(img.FillScanline(r, grey.data())) << r;
  }
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(12, 42));

  ASSERT_TRUE(img.Lock(true, 0));
  EXPECT_FALSE(img.Lock(true, 0)) << "held: refused at once";
  EXPECT_FALSE(img.Lock(false, 3));
  // A holder on another thread lets go while the caller looks.
  std::thread holder([&img] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    img.Unlock();
  });
  // The flag is taken on this thread and released on another, so it cannot be a mutex that belongs
  // to its locking thread. The hold then passes to this call, and the Unlock after the join ends
  // it.
  EXPECT_TRUE(img.Lock(false, 100000000));
  holder.join();
  EXPECT_TRUE(img.Unlock());
}

TEST(StoredImage, FileFormHeaderRowsAndRefusals) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char dir[] = "/tmp/kidrvmy_storedXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/picture";
  {
    cRGBImage img(5, 2, path.c_str(), 0x00FF00u);
    EXPECT_TRUE(img.GetIsFileStored());
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The constructor alone writes the complete file, before any lock: three 32-bit integers
    // (width, height, bytes per row), then two unpadded rows of 15 bytes, 42 in all.
    ASSERT_EQ(bytes.size(), 12u + 5 * 2 * 3);
    std::int32_t header[3];
    std::memcpy(header, bytes.data(), sizeof header);
    EXPECT_EQ(header[0], 5);
    EXPECT_EQ(header[1], 2);
    EXPECT_EQ(header[2], 15);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[12 + 1]), 0xFF) << "green";

    std::vector<std::uint8_t> row(15, 0);
    EXPECT_FALSE(img.GetScanline(0, row.data())) << "not locked: no file open";
    EXPECT_FALSE(img.Unlock());
    ASSERT_TRUE(img.Lock(false, 1000));
    const std::vector<std::uint8_t> grey = grey_row(5, 3);
    // Lock's first argument picks the access: false opens the file for reading only, true allows
    // writing and reading.
    EXPECT_FALSE(img.FillScanline(1, grey.data())) << "opened for reading";
    ASSERT_TRUE(img.GetScanline(1, row.data()));
    EXPECT_EQ(row[4], 0xFF);
    ASSERT_TRUE(img.Unlock());
    ASSERT_TRUE(img.Lock(true, 1000));
    EXPECT_TRUE(img.FillScanline(1, grey.data()));
    ASSERT_TRUE(img.GetScanline(1, row.data())) << "a read after a write";
    EXPECT_EQ(row, grey);
    // Clearing and smoothing are refused for the file form even under a write lock; the memory
    // form accepts both.
    EXPECT_FALSE(img.ClearWith(0));
    EXPECT_FALSE(img.SmoothEdges(2));
    ASSERT_TRUE(img.Unlock());

    // Another picture's header: the lock is refused and nothing stays held.
    cRGBImage other(6, 2, path.c_str(), 0);
    // Constructing the second image rewrote the file with a width of 6, so it is the older, 5-wide
    // image that no longer matches.
    EXPECT_FALSE(img.Lock(false, 1000));
    EXPECT_TRUE(other.Lock(false, 0));
    EXPECT_TRUE(other.Unlock());
  }
  cRGBImage nowhere(2, 2, (std::string(dir) + "/missing/picture").c_str(), 0);
  EXPECT_FALSE(nowhere.Lock(true, 0)) << "no file: the lock fails";
  EXPECT_FALSE(nowhere.Lock(false, 10)) << "and stays free to be tried again";
  std::remove(path.c_str());
  rmdir(dir);
}

TEST(StoredImage, SmoothEdgesBlendsOppositeBorders) {
  // Every pixel holds its column's value.
  auto make = [](int w, int h, auto value) {
    auto img = std::make_unique<cRGBImage>(w, h);
    std::vector<std::uint8_t> row(w * 3);
    for (int c = 0; c < w; ++c) std::fill_n(row.begin() + 3 * c, 3, static_cast<std::uint8_t>(value(c)));
    for (int r = 0; r < h; ++r) img->FillScanline(r, row.data());
    return img;
  };
  auto pixel = [](cRGBImage &img, int r, int c) {
    std::vector<std::uint8_t> row(img.GetStoredWidth() * 3);
    // One channel is enough, as make gives all three the same value.
    img.GetScanline(r, row.data());
    return row[3 * c];
  };
  auto narrow = make(3, 100, [](int c) { return c == 0 ? 200 : c == 1 ? 50 : 100; });
  ASSERT_TRUE(narrow->SmoothEdges(0));
  EXPECT_EQ(pixel(*narrow, 50, 0), 200) << "depth 0 changes nothing";
  ASSERT_TRUE(narrow->SmoothEdges(10));  // twice 10 exceeds the width: depth 1
  // Columns 0 and 2 mix with weight 0.6, the same 200 and 100 case as in the mixing test.
  EXPECT_EQ(pixel(*narrow, 50, 0), 159);
  EXPECT_EQ(pixel(*narrow, 50, 2), 139);
  EXPECT_EQ(pixel(*narrow, 50, 1), 50) << "the middle column is never touched";

  auto wide = make(20, 20, [](int c) { return 10 * c; });
  ASSERT_TRUE(wide->SmoothEdges(9));  // at most 5 deep
  // Column c pairs with column 19 - c, so 3 goes with 16. The products 23.4 and 35.2 are truncated
  // separately, giving 58.
  EXPECT_EQ(pixel(*wide, 10, 3), 23 + 35) << "the fourth pair, weight 0.78: 30 with 160";
  EXPECT_EQ(pixel(*wide, 10, 4), 32 + 29) << "the fifth, weight 0.8: 40 with 150 (0.2 of 150 truncates to 29)";
  EXPECT_EQ(pixel(*wide, 10, 5), 50) << "the sixth column is not reached";
  // Column 14 is the partner of column 5, so the right side stops at the same depth.
  EXPECT_EQ(pixel(*wide, 10, 14), 140);
}

}  // namespace
