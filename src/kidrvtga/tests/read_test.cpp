// Reading TGA files: the kinds of the subset, origins, packets across rows, and
// headers that do not fit their files.

#include <cstdint>
#include <set>

#include "ki_fault.hpp"
#include "tg_test.h"

using namespace tgtest;

namespace {

constexpr KtStatus kFail = KI_STATUS_FAIL;

// Reads hand-made bytes as a file named "x.tga".
KtImage *read_made(const Bytes &b, const std::string &name = "made.tga") {
  kitest::TempFile file(name);
  file.write(b);
  return read_path(file.path());
}

TEST_F(TgaTest, FilesMadeByImageMagickRead) {
  KITEST_NEED_TOOL("convert");
  // Fewer colours than a palette holds, so that every kind keeps the picture exactly.
  const Picture p = kitest::test_picture(16, 12);
  kitest::TempFile source("source.ppm"), file("magick.tga");
  kitest::write_ppm(source.path(), p);
  // ImageMagick keeps its rows in the order it stores them and marks the corner:
  // -flip makes a file with the origin at the bottom left, as TGA files have it.
  const char *options[] = {"-flip", "-orient TopLeft", "-flip -compress RLE", "-orient TopLeft -compress RLE",
                           "-flip -type Palette", "-orient TopLeft -type Palette -compress RLE"};
  for (const char *o : options) {
    ASSERT_EQ(kitest::run(std::string("convert ") + source.path() + " " + o + " " + file.path()).status, 0) << o;
    const Bytes b = file.bytes();
    ASSERT_GT(b.size(), 18u);
    EXPECT_EQ(b[17] & 0x20, std::string(o).find("flip") != std::string::npos ? 0 : 0x20) << o;
    KtImage *image = read_path(file.path());
    ASSERT_NE(image, nullptr) << o;
    EXPECT_EQ(pixels_of(image).rgb, p.rgb) << o << ", image type " << int{b[2]};
    KiImageDestroy(image);
  }
}

// Origin corners: the file's first stored row and pixel land where the descriptor says.
TEST_F(TgaTest, TheDescriptorPlacesRowsAndColumns) {
  struct Case {
    int descriptor;
    KtNat32 top_left;  // the image's pixel (0, 0)
  };
  // Stored pixels (blue, green, red): 1 2 / 3 4 as grey levels.
  const Case cases[] = {{0x00, 3}, {0x10, 4}, {0x20, 1}, {0x30, 2}};
  for (const Case &c : cases) {
    TgaFile t(2, 2, 2, 24, c.descriptor);
    t.bytes({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
    KtImage *image = read_made(t.b);
    ASSERT_NE(image, nullptr) << c.descriptor;
    EXPECT_EQ(KiImageGetPixel24(image, 0, 0), c.top_left * 0x010101u) << std::hex << c.descriptor;
    KiImageDestroy(image);
  }
}

TEST_F(TgaTest, PixelKinds) {
  KsImageEnable32BPP(1);
  struct Case {
    const char *what;
    Bytes bytes;
    KtInt32 depth;
    KtNat32 pixel;  // of (0, 0), 32-bit images with their alpha
  };
  const Case cases[] = {
      {"16-bit 0x7FFF", TgaFile(2, 1, 1, 16, 0x20).bytes({0xFF, 0x7F}).b, 24, 0xF8F8F8u},
      {"16-bit 0x7C00", TgaFile(2, 1, 1, 16, 0x20).bytes({0x00, 0xFC}).b, 24, 0x0000F8u},
      {"32-bit", TgaFile(2, 1, 1, 32, 0x28).bytes({10, 20, 30, 40}).b, 32, 30u | 20u << 8 | 10u << 16 | 40u << 24},
      {"colour-mapped 24", TgaFile(1, 1, 1, 8, 0x20, 1, 5, 2, 24).bytes({1, 2, 3, 4, 5, 6, 6}).b, 24, 0x040506u},
      {"colour-mapped 32", TgaFile(1, 1, 1, 8, 0x20, 1, 0, 1, 32).bytes({1, 2, 3, 9, 0}).b, 24, 0x010203u},
      {"colour-mapped 16", TgaFile(1, 1, 1, 8, 0x20, 1, 0, 1, 16).bytes({0xFF, 0x7F, 0}).b, 24, 0xF8F8F8u},
      {"an index below the map", TgaFile(1, 1, 1, 8, 0x20, 1, 5, 2, 24).bytes({1, 2, 3, 4, 5, 6, 4}).b, 24, 0},
      {"an index beyond the map", TgaFile(9, 1, 1, 8, 0x20, 1, 5, 2, 24).bytes({1, 2, 3, 4, 5, 6, 0x80, 7}).b, 24, 0},
  };
  for (const Case &c : cases) {
    KtImage *image = read_made(c.bytes);
    ASSERT_NE(image, nullptr) << c.what;
    EXPECT_EQ(image->depth, c.depth) << c.what;
    EXPECT_EQ(c.depth == 32 ? KiImageGetPixel32(image, 0, 0) : KiImageGetPixel24(image, 0, 0), c.pixel) << c.what;
    KiImageDestroy(image);
  }
  KsImageEnable32BPP(0);
  KtImage *image = read_made(TgaFile(2, 1, 1, 32, 0x28).bytes({10, 20, 30, 40}).b);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->depth, 24) << "32 bits are not enabled";
  EXPECT_EQ(KiImageGetPixel24(image, 0, 0), 30u | 20u << 8 | 10u << 16);
  KiImageDestroy(image);
}

// A run-length file whose packets cover several rows reads as its plain twin.
TEST_F(TgaTest, PacketsRunOnOverAsManyRowsAsTheyCover) {
  struct Case {
    int width, height;
    std::vector<std::pair<int, int>> packets;  // (run length, grey), or (-raw length, first grey)
  };
  const Case cases[] = {
      {3, 2, {{4, 9}, {-2, 20}}},        // a run across the end of row 0
      {2, 5, {{128, 7}}},                // one run over five rows, the rest unused
      {3, 40, {{120, 1}}},               // one run over forty rows
      {5, 3, {{-7, 1}, {8, 50}}},        // a raw packet across rows, then a run
  };
  for (const Case &c : cases) {
    TgaFile rle(10, c.width, c.height, 24, 0x20);
    std::vector<int> plain;
    for (auto [n, v] : c.packets) {
      if (n > 0) {
        rle.bytes({0x80 | (n - 1), v, v, v});
        plain.insert(plain.end(), static_cast<size_t>(n), v);
      } else {
        rle.b.push_back(static_cast<unsigned char>(-n - 1));
        for (int i = 0; i < -n; ++i) {
          rle.bytes({v + i, v + i, v + i});
          plain.push_back(v + i);
        }
      }
    }
    KtImage *image = read_made(rle.b);
    ASSERT_NE(image, nullptr) << c.width << "x" << c.height;
    for (int i = 0; i < c.width * c.height; ++i)
      EXPECT_EQ(KiImageGetPixel24(image, i % c.width, i / c.width), static_cast<KtNat32>(plain[i]) * 0x010101u)
          << c.width << "x" << c.height << " pixel " << i;
    KiImageDestroy(image);
  }
}

TEST_F(TgaTest, HeadersOutsideTheSubsetAreRefused) {
  kitest::DiagnosticCapture diags;
  struct Case {
    const char *what;
    Bytes bytes;
    KtStatus status;
    size_t unread_fields = 0;  // of the header, each reported
  };
  const Bytes pixel = {1, 2, 3};
  auto with = [&](TgaFile t) {
    t.b.insert(t.b.end(), pixel.begin(), pixel.end());
    return t.b;
  };
  const Case cases[] = {
      {"greyscale (type 3)", with(TgaFile(3, 1, 1, 8, 0)), KI_COND_NOT_AVAILABLE},
      {"type 11", with(TgaFile(11, 1, 1, 8, 0)), KI_COND_NOT_AVAILABLE},
      {"no image data (type 0)", with(TgaFile(0, 1, 1, 24, 0)), KI_COND_NOT_AVAILABLE},
      {"24-bit indices", with(TgaFile(1, 1, 1, 24, 0, 1, 0, 1, 24)), KI_COND_NOT_AVAILABLE},
      {"8-bit true colour", with(TgaFile(2, 1, 1, 8, 0)), KI_COND_NOT_AVAILABLE},
      {"colour-map type 2", with(TgaFile(2, 1, 1, 24, 0, 2)), kFail},
      {"a map length without a map", with(TgaFile(2, 1, 1, 24, 0, 0, 0, 1)), kFail},
      {"image type 5", with(TgaFile(5, 1, 1, 24, 0)), kFail},
      {"image type 12", with(TgaFile(12, 1, 1, 24, 0)), kFail},
      {"a zero width", with(TgaFile(2, 0, 1, 24, 0)), kFail},
      {"more pixels than the file holds", with(TgaFile(2, 2, 1, 24, 0)), kFail},
      {"more packets than the file holds", TgaFile(10, 200, 200, 24, 0).bytes({0xFF, 1, 2, 3}).b, kFail},
      {"a colour map longer than the file", with(TgaFile(1, 1, 1, 8, 0, 1, 0, 300, 24)), kFail},
      {"a header cut short", Bytes{0, 0, 2, 0, 0}, 0x40000002u, 8},
      {"an empty file", Bytes{}, 0x40000002u, 12},
      {"a header cut inside a field", Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 0x40000002u, 4},
  };
  for (const Case &c : cases) {
    kitest::TempFile file("refused.tga");
    file.write(c.bytes);
    FILE *f = std::fopen(file.c_str(), "rb");
    KtImage *image = KiImageCreate();
    image->file = f;
    KiImageSetFileName(image, file.c_str());
    diags.clear();
    EXPECT_EQ(KiDriverInputTest(d, image), c.status) << c.what;
    if (c.status == KI_COND_NOT_AVAILABLE) {
      const auto named = diags.numbered(587);
      ASSERT_EQ(named.size(), 1u) << c.what;
      EXPECT_EQ(named[0].module, 39u);
      EXPECT_EQ(named[0].status, KI_STATUS_DEBUG);
      EXPECT_EQ(named[0].strings, std::vector<std::string>{file.path()});
    }
    const auto unread = diags.numbered(828);
    ASSERT_EQ(unread.size(), c.unread_fields) << c.what;
    for (const auto &u : unread) {
      EXPECT_EQ(u.module, 39u);
      EXPECT_EQ(u.status, KI_STATUS_ERROR);
    }
    image->file = nullptr;
    std::fclose(f);
    KiImageDestroy(image);
    EXPECT_EQ(read_made(c.bytes), nullptr) << c.what;
  }
}

TEST_F(TgaTest, PixelDataCutShortFailsTheRead) {
  // The header promises 4 pixels; the packets hold them, the file ends in the last.
  Bytes b = TgaFile(10, 2, 2, 24, 0x20).bytes({0x82, 1, 1, 1, 0x00, 4}).b;
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(read_made(b), nullptr);
  EXPECT_TRUE(diags.has(828));
  EXPECT_TRUE(diags.has(518));
}

TEST_F(TgaTest, ReadingWithoutMemoryFailsCleanly) {
  kitest::TempFile file("memory.tga");
  file.write(TgaFile(9, 3, 2, 8, 0x20, 1, 0, 2, 24).bytes({1, 2, 3, 4, 5, 6, 0x85, 1}).b);
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KtImage *image = read_path(file.path());
    if (image) {
      EXPECT_EQ(KiImageGetPixel24(image, 2, 1), 0x040506u);
    }
    KiImageDestroy(image);
  });
  EXPECT_GT(runs, 3u);
  KtImage *image = read_path(file.path());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(KiImageGetPixel24(image, 0, 0), 0x040506u);
  KiImageDestroy(image);
}

}  // namespace
