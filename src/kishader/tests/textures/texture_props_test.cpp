// Texture properties, the texture info record, textures turned back into images,
// colours stored into pixels, shader argument names, and the derived-data blocks
// taken away from textures and handed back.

#include <cstdio>
#include <cstring>

#include "ki_texture_cache.h"
#include "kimemman.h"
#include "texture_test.h"
#include "textures/si_texture_build.h"

namespace {

using namespace textest;
using shadetest::context;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Whole numbers from 0 to 255, so bytes can be compared exactly. Texel (4, 1) in channel 2 is 148
// + 101 + 122 = 371, which wraps to 115.
double pattern(int x, int y, int c) { return (x * 37 + y * 101 + c * 61) % 256; }

// Reads one property and reports a failed read under its key. The check does not stop the test:
// the caller then compares whatever the value holds.
_data get(KtTexture *t, KtNat32 key) {
  _data v = ki::data_none();
  EXPECT_EQ(KiTexturePropertyGet(t, key, &v), 0u) << key;
  return v;
}

TEST_F(TextureTest, PropertiesTellTheRecord) {
  KtImage *image = make_image(5, 3, 24, pattern, 0, "props");
  KtTexture *sat = KiTextureCreate(image, 3);
  ASSERT_NE(sat, nullptr);
  EXPECT_EQ(get(sat, 0).value.nat32, 5u);
  EXPECT_EQ(get(sat, 1).value.nat32, 3u);
  EXPECT_EQ(get(sat, 2).value.nat32, sat->block_bytes);
  // The table has one column and one row more than the image: 6 x 4 entries of 4 bytes for 3
  // channels make 288, and the size word in front makes 292.
  EXPECT_EQ(get(sat, 2).value.nat32, 4u * 6 * 4 * 3 + 4);
  EXPECT_STREQ(get(sat, 3).value.string, "props");
  EXPECT_EQ(get(sat, 3).type, static_cast<KtType>(KI_TYPE_STRING));
  EXPECT_EQ(get(sat, 4).value.nat32, 3u);
  EXPECT_EQ(get(sat, 5).type, static_cast<KtType>(KI_TYPE_ENUM));
  EXPECT_EQ(get(sat, 5).value.enumeration, 0u);
  EXPECT_EQ(get(sat, 6).value.nat32, 0u);
  EXPECT_EQ(get(sat, 7).value.nat32, 1u);
  EXPECT_STREQ(get(sat, 8).value.string, "props") << "the name when there is no path";
  _data v = ki::data_none();
  // Key 9 is the first past the last property, 8.
  EXPECT_EQ(KiTexturePropertyGet(sat, 9, &v), kBad);
  EXPECT_EQ(KiTexturePropertyGet(nullptr, 0, &v), kBad);
  EXPECT_EQ(KiTexturePropertyGet(sat, 0, nullptr), kBad);
  KtTexture *mip = make_texture(5, 3, 24, pattern, 3, false);
  EXPECT_EQ(get(mip, 5).value.enumeration, 1u);
  EXPECT_EQ(get(mip, 6).value.nat32, 3u);
  mip->path = ks_si_new_string("bumps/props");
  // Once a path is set, key 8 answers with it and no longer with the name.
  EXPECT_STREQ(get(mip, 8).value.string, "bumps/props");
  KiTextureDestroy(mip);
  // The size cannot change under derived data.
  _data w = ki::data_nat32(9);
  EXPECT_EQ(KiTexturePropertySet(sat, 0, &w), kBad);
  EXPECT_EQ(KiTexturePropertySet(sat, 2, &w), kBad);
  // A refused set must leave the record as it was, because the block was built for a width of 5.
  EXPECT_EQ(sat->width, 5u);
  KiTextureDestroy(sat);
  KiImageDestroy(image);
}

TEST_F(TextureTest, ASizeChangedWhileThereIsNoDataNeverLetsARebuildWritePastIt) {
  const std::string file = ::testing::TempDir() + "resized.tga";
  write_tga(file, 6, 4, pattern);
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_CREATE_FLAG, 1), 0u);
  // The two modes differ in bit 0 alone, so the size check is run with that bit set and clear.
  for (KtBitfield mode : {0xF7Fu, 0xF7Eu}) {
    ASSERT_EQ(set_mode(mode), 0u);
    KtTexture *t = KiTextureRead(file.c_str(), 3);
    ASSERT_NE(t, nullptr);
    _data w = ki::data_nat32(60), h = ki::data_nat32(40);
    // These sets succeed because the texture has no block yet; with one, the same keys are
    // refused. The record now claims 60 x 40 while the file holds 6 x 4.
    EXPECT_EQ(KiTexturePropertySet(t, 0, &w), 0u);
    EXPECT_EQ(KiTexturePropertySet(t, 1, &h), 0u);
    KtStatus status = 0;
    // The first sample is what asks for the data. The build has to notice the mismatch and give
    // up, leaving no block behind, instead of filling one size from the other.
    point(t, 0.5, 0.5, 3, &status);
    EXPECT_EQ(status, kBad) << "the file is not of that size";
    EXPECT_EQ(t->block, nullptr);
    w.value.nat32 = 6;
    h.value.nat32 = 4;
    EXPECT_EQ(KiTexturePropertySet(t, 0, &w), 0u);
    EXPECT_EQ(KiTexturePropertySet(t, 1, &h), 0u);
    // The purge stands between the failed build and the retry, and the retry is checked in this
    // order only.
    ASSERT_EQ(KsTextureCachePurge(), 0u);
    // With the true size back, the sample falls in the middle of texel (4, 1): 4.5 / 6 x 6 = 4.5
    // and 1.5 / 4 x 4 = 1.5. Channel 2 there is 115, so about 0.451 is expected.
    EXPECT_NEAR(point(t, 4.5 / 6, 1.5 / 4, 3, &status)[2], pattern(4, 1, 2) / 255.0, 1e-6);
    EXPECT_EQ(status, 0u);
    KiTextureDestroy(t);
  }
  std::remove(file.c_str());
}

TEST_F(TextureTest, TheInfoRecordStoresItsWordsByKey) {
  KtTextureInfo *info = KiTextureInfoCreate();
  ASSERT_NE(info, nullptr);
  struct Key {
    KtNat32 key;
    KtType type;
    KtNat32 start;
  };
  // Keys 1 to 14 with the type each reports and its value in a new record. Key 0 holds a pointer
  // and is checked apart.
  const Key keys[] = {{1, KI_TYPE_NAT32, 0},    {2, KI_TYPE_NAT32, 0},     {3, KI_TYPE_NAT32, 0},   {4, KI_TYPE_ENUM, 0},
                      {5, KI_TYPE_ENUM, 0},     {6, KI_TYPE_ENUM, 1},      {7, KI_TYPE_ENUM, 1},    {8, KI_TYPE_ENUM, 1},
                      {9, KI_TYPE_ENUM, 0},     {10, KI_TYPE_ENUM, 0},     {11, KI_TYPE_ENUM, 0},   {12, KI_TYPE_BOOLEAN, 1},
                      {13, KI_TYPE_BOOLEAN, 0}, {14, KI_TYPE_BITFIELD, 0}};
  for (const Key &k : keys) {
    _data v = ki::data_none();
    ASSERT_EQ(KiTextureInfoGet(info, k.key, &v), 0u) << k.key;
    EXPECT_EQ(v.type, k.type) << k.key;
    EXPECT_EQ(v.value.nat32, k.start) << k.key;
  }
  // Values go in by key, whatever the type given.
  for (const Key &k : keys) {
    // The float tag matches none of the keys' types, which shows that the set goes by key and
    // takes the raw word.
    _data v = ki::data_float(0);
    v.value.nat32 = 100 + k.key;
    ASSERT_EQ(KiTextureInfoSet(info, k.key, &v), 0u);
  }
  // Read in a loop of its own, after every word is written: the values 101 to 114 all differ, so a
  // set that spilled into another key's word would show here.
  for (const Key &k : keys) {
    _data v = ki::data_none();
    KiTextureInfoGet(info, k.key, &v);
    EXPECT_EQ(v.value.nat32, 100 + k.key) << k.key;
  }
  _data v = ki::data_none();
  EXPECT_EQ(KiTextureInfoGet(info, 0, &v), 0u);
  EXPECT_EQ(v.type, static_cast<KtType>(KI_TYPE_POINTER));
  EXPECT_EQ(v.value.ptr, nullptr);
  EXPECT_EQ(KiTextureInfoGet(info, 15, &v), kBad);
  EXPECT_EQ(KiTextureInfoSet(info, 15, &v), kBad);
  EXPECT_EQ(KiTextureInfoSet(nullptr, 1, &v), kBad);
  EXPECT_EQ(KiTextureInfoGet(info, 1, nullptr), kBad);
  // Word 0 is freed only when asked.
  void *kept = KiAllocate(16);
  _data p = ki::data_ptr(kept);
  ASSERT_EQ(KiTextureInfoSet(info, 0, &p), 0u);
  // With 0 the pointer stays the caller's, so the deallocation below is its one release. Passing 1
  // here would free it twice.
  EXPECT_EQ(KiTextureInfoDestroy(info, 0), 0u);
  KiDeallocate(kept);
  KtTextureInfo *owner = KiTextureInfoCreate();
  p.value.ptr = KiAllocate(16);
  ASSERT_EQ(KiTextureInfoSet(owner, 0, &p), 0u);
  EXPECT_EQ(KiTextureInfoDestroy(owner, 1), 0u);  // the leak check sees it go
  EXPECT_EQ(KiTextureInfoDestroy(nullptr, 1), kBad);
}

// The image's pixels as the texture holds them.
void expect_pixels(KtImage *image, int width, int height, int depth, const Texel &texel) {
  // A failed assert leaves this helper only. The caller goes on and still destroys the image.
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->width, width);
  ASSERT_EQ(image->height, height);
  ASSERT_EQ(image->depth, depth);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < depth / (image->format == KI_IMAGE_FORMAT_FLOAT ? 32 : 8); ++c) {
        if (image->format == KI_IMAGE_FORMAT_FLOAT) {
          // Float rows are read as packed, with depth / 32 floats to a pixel and no row offset.
          const float *p = static_cast<const float *>(image->data) + (y * width + x) * (depth / 32);
          EXPECT_FLOAT_EQ(p[c], static_cast<float>(texel(x, y, c))) << x << "," << y;
        } else {
          // Byte rows are stepped by the image's own row offset, which need not equal width times
          // pixel size.
          const auto *p = static_cast<const unsigned char *>(image->data) + y * image->row_offset + x * (depth / 8);
          EXPECT_EQ(p[c], texel(x, y, c)) << x << "," << y << " channel " << c;
        }
      }
}

TEST_F(TextureTest, SummedAreaTexturesTurnBackIntoTheirImages) {
  // Eighths are exact in a float, so 115 becomes 14.375 without rounding, and the texels have
  // fractions that a byte path would lose.
  auto floats = [](int x, int y, int c) { return pattern(x, y, c) / 8.0; };
  struct Case {
    int depth;
    KtNat32 channels, every_tiled;
  };
  for (const Case c : {Case{24, 3, 0}, Case{8, 1, 0}, Case{24, 3, 1}, Case{96, 3, 0}, Case{96, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " channels " << c.channels << " tiled " << c.every_tiled);
    ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_A, c.every_tiled), 0u);
    ASSERT_EQ(set_nat32(KI_CTL_SHADING_TILED_SAT_LIMIT, 3), 0u);
    ASSERT_EQ(set_nat32(KI_CTL_SHADING_TILED_SAT_TILE_X, 3), 0u);
    // The lambda and the function have different types, so both are turned into a Texel to give
    // the conditional one type. The reference keeps that temporary alive for the rest of the pass.
    const Texel &texel = c.depth == 96 ? Texel(floats) : Texel(pattern);
    KtTexture *t = make_texture(7, 5, c.depth, texel, c.channels);
    KtImage *image = KiTextureToImage(t);
    // The image follows the channels asked for and not the source depth: 96 bits read as one
    // channel come back as a 32-bit float image.
    const int depth = c.depth == 96 ? 32 * c.channels : 8 * c.channels;
    expect_pixels(image, 7, 5, depth, texel);
    KiImageDestroy(image);
    KiTextureDestroy(t);
  }
  // The loop's last case left this control on. It is cleared so that the texture below is made
  // without it.
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_A, 0), 0u);
  KtTexture *mip = make_texture(7, 5, 24, pattern, 3, false);
  // A mip-mapped texture is refused here, although its source image can still be had through the
  // next call. Images that are returned belong to the caller.
  EXPECT_EQ(KiTextureToImage(mip), nullptr);
  KtImage *source = KiTextureGetSourceImage(mip);
  expect_pixels(source, 7, 5, 24, pattern);
  KiImageDestroy(source);
  // Any size: each pixel the texel at its centre.
  KtImage *half = KsTextureToImage(mip, 3, 2);
  ASSERT_NE(half, nullptr);
  const auto *p = static_cast<const unsigned char *>(half->data);
  // Cut to whole numbers that is texel (1, 1), whose channel 0 is 37 + 101 = 138.
  EXPECT_EQ(p[0], pattern(1, 1, 0));  // (0.5 / 3 x 7, 0.5 / 2 x 5) = (1.17, 1.25)
  EXPECT_EQ(KsTextureToImage(mip, 0, 2), nullptr);
  KiImageDestroy(half);
  KiTextureDestroy(mip);
  EXPECT_EQ(KiTextureGetSourceImage(nullptr), nullptr);
}

TEST_F(TextureTest, ColourPixelsAreClampedAndStayInsideTheImage) {
  for (int depth : {24, 32, 8}) {
    KtImage *image = make_image(3, 2, depth, [](int, int, int) { return 9.0; }, 5);
    // One component above the range, one inside and one below: 1.5 is stored as 255, 0.5 as 127
    // (127.5 cut, not rounded) and -0.5 as 0.
    const KtFloat colour[3] = {1.5f, 0.5f, -0.5f};
    EXPECT_EQ(KiImageSetColourPixel(image, 2, 1, colour), 0u);
    const int n = depth / 8;
    // Pixel (2, 1) is the last of the 3 x 2 image, so a write that ran on would leave the pixels.
    const auto *p = static_cast<const unsigned char *>(image->data) + image->row_offset + 2 * n;
    EXPECT_EQ(p[0], 255) << depth;
    if (n >= 3) {
      EXPECT_EQ(p[1], 127) << depth;
      EXPECT_EQ(p[2], 0) << depth;
    }
    if (n == 4) {
      // The fourth byte is set to 0 and does not keep the 9 it was filled with.
      EXPECT_EQ(p[3], 0);
    }
    EXPECT_EQ(static_cast<const unsigned char *>(image->data)[image->row_offset + n], 9) << "its neighbour is left";
    // Each pair lies one step outside a different edge.
    for (const auto &[x, y] : {std::pair{3, 0}, std::pair{-1, 0}, std::pair{0, 2}, std::pair{0, -1}})
      EXPECT_EQ(KiImageSetColourPixel(image, x, y, colour), kBad) << x << "," << y;
    EXPECT_EQ(KiImageSetColourPixel(image, 0, 0, nullptr), kBad);
    KiImageDestroy(image);
  }
}

KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }

TEST_F(TextureTest, ArgumentNamesOfAShader) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_COLOUR, "named args", nothing,
                                {{"colour", shadetest::colour_value(1, 1, 1)}, {"scale", ki::data_float(1)}}));
  KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "named args");
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(is_arg_in_arg_list(shader, "scale"), 1);
  EXPECT_EQ(is_arg_in_arg_list(shader, "colour"), 1);
  // A prefix of a name must not match; the whole name counts.
  EXPECT_EQ(is_arg_in_arg_list(shader, "scal"), 0);
  EXPECT_EQ(is_arg_in_arg_list(shader, nullptr), 0);
  EXPECT_EQ(is_arg_in_arg_list(nullptr, "scale"), 0);
  KiShaderDestroy(shader);
}

/* ---- data blocks ------------------------------------------------------------------------------------- */

TEST_F(TextureTest, DataSizesCountTheLevelsOrTheTable) {
  KtNat32 size = 0;
  // Mip-mapped, 4 x 4 has levels of 16, 4 and 1 texels: 21 x 3 channels = 63 bytes, plus 60 for
  // the rest of the header. In the same way 3 x 1 gives 3 + 2 + 1 = 6 texels and 66 bytes.
  EXPECT_EQ(KiTextureDataSize(4, 4, 3, 1, &size), 0u);
  EXPECT_EQ(size, 123u);
  EXPECT_EQ(KiTextureDataSize(3, 1, 1, 1, &size), 0u);
  EXPECT_EQ(size, 66u);
  // As a table, 4 x 4 needs 5 x 5 entries of 4 bytes for 3 channels, 300 bytes with no level
  // offsets.
  EXPECT_EQ(KiTextureDataSize(4, 4, 3, 0, &size), 0u);
  EXPECT_EQ(size, 300u);
  // The blocks of real textures are those sizes and their size word.
  for (const auto &[w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{16, 9}})
    for (bool mipped : {true, false}) {
      KtTexture *t = make_texture(w, h, 24, pattern, 3, !mipped);
      EXPECT_EQ(KiTextureDataSize(w, h, 3, mipped, &size), 0u);
      // The computed size leaves out the leading size word, hence the 4. Anyone who allocates a
      // block from it has to add those bytes.
      EXPECT_EQ(t->block_bytes, size + 4) << w << " x " << h << (mipped ? " mip" : " sat");
      KiTextureDestroy(t);
    }
  // A size that does not fit 32 bits is refused.
  EXPECT_EQ(KiTextureDataSize(0xFFFFFFu, 0xFFFFFFu, 3, 0, &size), kBad);
  EXPECT_EQ(KiTextureDataSize(4, 4, 3, 0, nullptr), kBad);
}

TEST_F(TextureTest, UnlinkingAndLinkingBackRestoresPointersAndSamples) {
  for (bool sat : {false, true})
    for (int depth : {24, 96}) {
      SCOPED_TRACE(testing::Message() << (sat ? "sat" : "mip") << " depth " << depth);
      KtTexture *t = make_texture(6, 5, depth, pattern, 3, sat);
      // Only whole tables and mip-maps can give up their block; a tiled kind would fail every step
      // below.
      ASSERT_TRUE(si::is_mip_kind(t->kind) || si::is_whole_sat_kind(t->kind));
      void *levels[si::kLevels];
      // The pointers are saved so that linking the same block back can be checked to restore each
      // one exactly.
      std::memcpy(levels, t->levels, sizeof levels);
      void *pixels = t->pixels, *table = t->sat;
      const std::vector<float> before = point(t, 0.4, 0.7), mean{t->average_colour[0], t->average_colour[1],
                                                                    t->average_colour[2]};
      KtNat32 count = 0, *sizes = nullptr;
      void **blocks = nullptr;
      ASSERT_EQ(KiTextureDataGet(t, &count, &sizes, &blocks), 0u);
      ASSERT_EQ(count, 1u);
      // Taken before the unlink, which clears the texture's pointer but does not free the block.
      // From then on this is the test's way back to it.
      void *block = blocks[0];
      const KtNat32 bytes = sizes[0];
      EXPECT_EQ(bytes, t->block_bytes);
      EXPECT_EQ(KiTextureDataIsLinked(t), 1u);
      ASSERT_EQ(KiTextureDataUnlink(t), 0u);
      EXPECT_EQ(KiTextureDataIsLinked(t), 0u);
      EXPECT_EQ(t->block, nullptr);
      EXPECT_EQ(t->sat, nullptr);
      EXPECT_EQ(t->pixels, nullptr);
      EXPECT_EQ(KiTextureDataUnlink(t), kBad) << "a second unlink";
      KtStatus status = 0;
      // Without data both samplers still give a usable colour, the mean, and report the trouble
      // through the status alone.
      EXPECT_EQ(point(t, 0.4, 0.7, 3, &status), mean);
      EXPECT_EQ(status, kBad);
      EXPECT_EQ(area(t, 0.4, 0.7, 3, &status), mean);
      EXPECT_EQ(KiTextureToImage(t), nullptr) << "no data to read";
      // A block of another size word is refused; the texture stays unlinked.
      void *copy = KiAllocate(bytes);
      std::memcpy(copy, block, bytes);
      KtNat32 wrong = bytes + 4;
      // The block's first word is its size, and the link compares it with what the texture
      // expects. Being off by 4 is enough for a refusal.
      std::memcpy(copy, &wrong, 4);
      EXPECT_EQ(KiTextureDataLink(t, &copy), kBad);
      EXPECT_EQ(KiTextureDataIsLinked(t), 0u);
      // The same block comes back where it was.
      ASSERT_EQ(KiTextureDataLink(t, &block), 0u);
      EXPECT_EQ(t->block, block);
      EXPECT_EQ(t->sat, table);
      EXPECT_EQ(t->pixels, pixels);
      EXPECT_EQ(std::memcmp(levels, t->levels, sizeof levels), 0);
      EXPECT_EQ(point(t, 0.4, 0.7), before);
      // A copy at another address: freed from the texture, then linked in.
      std::memcpy(copy, block, bytes);
      ASSERT_EQ(KiTextureDataFree(t), 0u);
      EXPECT_EQ(KiTextureDataIsLinked(t), 0u);
      ASSERT_EQ(KiTextureDataLink(t, &copy), 0u);
      // Equal samples from another address mean that the pointers into the block were worked out
      // anew from where the copy lies.
      EXPECT_EQ(point(t, 0.4, 0.7), before);
      FixedFootprint f({KtSTRect{0.1f, 0.6f, 0.2f, 0.9f}});
      const std::vector<float> linked = area(t, 0.5, 0.5);
      // A NaN fails this comparison too, so it also catches garbage read through a stale pointer
      // that happens not to be a number.
      for (float x : linked) EXPECT_TRUE(x >= 0.0f);
      KiTextureDestroy(t);  // frees the copy with the record
    }
  EXPECT_EQ(KiTextureDataIsLinked(nullptr), 0u);
  EXPECT_EQ(KiTextureDataUnlink(nullptr), kBad);
  EXPECT_EQ(KiTextureDataFree(nullptr), kBad);
  EXPECT_EQ(KiTextureDataLink(nullptr, nullptr), kBad);
  KtNat32 count = 0, *sizes = nullptr;
  void **blocks = nullptr;
  EXPECT_EQ(KiTextureDataGet(nullptr, &count, &sizes, &blocks), kBad);
}

TEST_F(TextureTest, HandedOverTexelsStayWhereTheyAreAcrossAnUnlink) {
  ASSERT_EQ(set_mode(0xF7E), 0u);
  // Room for 4 x 3 texels of 3 bytes. The texture frees this memory in the end, so it comes from
  // KiAllocate and the test must not free it. The largest value, 7 x 35 = 245, still fits a byte.
  auto *texels = static_cast<KtNat8 *>(KiAllocate(4 * 3 * 3));
  for (int k = 0; k < 36; ++k) texels[k] = static_cast<KtNat8>(7 * k);
  KtTexture *t = ks_si_create_texture_map(0, 1, texels, KI_IMAGE_FORMAT_RGB, 3, 4, 3, 0, nullptr, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->owns_pixels, 1u);
  EXPECT_EQ(t->pixels, texels);
  const std::vector<float> before = point(t, 0.6, 0.4);
  void *block = t->block;
  ASSERT_EQ(KiTextureDataUnlink(t), 0u);
  // Here the pixel pointer survives, where the unlink in the test above clears it: these texels
  // lie outside the block that is taken away.
  EXPECT_EQ(t->pixels, texels);
  ASSERT_EQ(KiTextureDataLink(t, &block), 0u);
  EXPECT_EQ(t->pixels, texels);
  // The entry after the reduced levels is the full-size one. Linking has to point it at the
  // handed-over texels again and not into the block.
  EXPECT_EQ(t->levels[t->level_count], texels);
  EXPECT_EQ(point(t, 0.6, 0.4), before);
  KiTextureDestroy(t);  // frees the texels it was handed
}

TEST_F(TextureTest, TiledAndPurgedTexturesHaveNoBlockToTakeAway) {
  KtTexture *tiled = make_texture(4097, 2, 8, pattern, 1);
  // A single row of tiles is not one block of the expected layout, so the kind is confirmed first;
  // otherwise the refusals below would prove nothing.
  ASSERT_TRUE(si::is_tiled_kind(tiled->kind));
  void *block = tiled->block;
  EXPECT_EQ(KiTextureDataUnlink(tiled), kBad);
  EXPECT_EQ(KiTextureDataFree(tiled), kBad);
  // The refusals come before any change: the block stays in place and the texture still counts as
  // linked.
  EXPECT_EQ(tiled->block, block);
  EXPECT_EQ(KiTextureDataLink(tiled, &block), kBad);
  EXPECT_EQ(KiTextureDataIsLinked(tiled), 1u);
  KiTextureDestroy(tiled);
  // The flag is set before the texture is made, and the assert on the purge confirms that its data
  // could be dropped.
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_CREATE_FLAG, 1), 0u);
  KtTexture *purged = make_texture(4, 4, 24, pattern, 3);
  ASSERT_EQ(ks_si_texture_purged(purged), 1u);
  EXPECT_EQ(KiTextureDataUnlink(purged), kBad);
  EXPECT_EQ(KiTextureDataFree(purged), kBad);
  KiTextureDestroy(purged);
}

}  // namespace

namespace {

using textest::TextureTest;

TEST_F(TextureTest, TheTextureFunctionsAnswerTheirCallBackIds) {
  // The functions have different signatures, so each is turned into a plain KtFunc to fit one
  // table and to be compared with what the registry returns.
  const std::pair<KtNat32, KtFunc> ids[] = {
      {KI_CB_SHADING_TEXTURE_INFO_CREATE, ki::as_func(KiTextureInfoCreate)},
      {KI_CB_SHADING_TEXTURE_INFO_DESTROY, ki::as_func(KiTextureInfoDestroy)},
      {KI_CB_SHADING_TEXTURE_INFO_GET, ki::as_func(KiTextureInfoGet)},
      {KI_CB_SHADING_TEXTURE_INFO_SET, ki::as_func(KiTextureInfoSet)},
      {KI_CB_SHADING_TEXTURE_SOURCE_IMAGE, ki::as_func(KiTextureGetSourceImage)},
      {KI_CB_SHADING_TEXTURE_DATA_SIZE, ki::as_func(KiTextureDataSize)},
      {KI_CB_SHADING_TEXTURE_DATA_IS_LINKED, ki::as_func(KiTextureDataIsLinked)},
      {KI_CB_SHADING_TEXTURE_DATA_LINK, ki::as_func(KiTextureDataLink)},
      {KI_CB_SHADING_TEXTURE_DATA_FREE, ki::as_func(KiTextureDataFree)},
      {KI_CB_SHADING_TEXTURE_DATA_UNLINK, ki::as_func(KiTextureDataUnlink)},
      {KI_CB_SHADING_TEXTURE_DATA_GET, ki::as_func(KiTextureDataGet)},
      {KI_CB_SHADING_TEXTURE_PROPERTY_GET, ki::as_func(KiTexturePropertyGet)},
      {KI_CB_SHADING_TEXTURE_PROPERTY_SET, ki::as_func(KiTexturePropertySet)},
      {KI_CB_SHADING_TEXTURE_TO_IMAGE, ki::as_func(KiTextureToImage)},
      {KI_CB_SHADING_TEXTURE_SAMPLE_AREA, ki::as_func(KiTextureSampleArea)},
      {KI_CB_SHADING_TEXTURE_SAMPLE_POINT, ki::as_func(KiTextureSamplePoint)},
      {KI_CB_SHADING_TEXTURE_DESTROY, ki::as_func(KiTextureDestroy)},
      {KI_CB_SHADING_TEXTURE_READ, ki::as_func(KiTextureRead)},
      {KI_CB_SHADING_TEXTURE_CREATE, ki::as_func(KiTextureCreate)},
  };
  // A mismatch prints its id in hexadecimal, which names the failing row.
  for (const auto &[id, f] : ids) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
}

}  // namespace
