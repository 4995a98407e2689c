// Tiled summed-area tables: tiles of the texture's size, point reads across tiles,
// sums over the whole texture and across seams against the untiled table (also with
// tiles of one texel), the tile sides of the kinds, a build that holds no copy of the
// texels beside the tiles, and the header's release.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "texture_test.h"
#include "textures/si_texture_build.h"

namespace {

using namespace textest;
using shadetest::context;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

double pattern(int x, int y, int c) { return (x * 37 + y * 101 + c * 61) % 256; }

const KtTiledSAT *header(const KtTexture *t) { return static_cast<const KtTiledSAT *>(t->sat); }

TEST_F(TextureTest, AWideTextureHasATileOfTheRemainder) {
  KtTexture *t = make_texture(4097, 10, 24, pattern, 3);
  ASSERT_EQ(t->kind, KI_TEXTURE_KIND_TILED);
  const KtTiledSAT *h = header(t);
  EXPECT_EQ(h->tile_columns, 2u);
  EXPECT_EQ(h->tile_rows, 1u);
  EXPECT_EQ(h->rows[0][0].width, 4096u);
  EXPECT_EQ(h->rows[0][1].width, 1u);
  EXPECT_EQ(h->rows[0][1].x0, 4096u);
  EXPECT_EQ(h->rows[0][1].x_end, 4097u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(point(t, 0.9999, 0.55)[c], pattern(4096, 5, c) / 255.0, 1e-6) << "the second tile's texel";
    EXPECT_NEAR(point(t, 0.5, 0.05)[c], pattern(2048, 0, c) / 255.0, 1e-6);
  }
  // Wrapped 1.0 reads column 0.
  EXPECT_NEAR(point(t, 1.0, 0.05)[0], pattern(0, 0, 0) / 255.0, 1e-6);
  KiTextureDestroy(t);
}

TEST_F(TextureTest, TheSumOverTheWholeTextureIsItsTotals) {
  for (KtNat32 kind : {KI_TEXTURE_KIND_TILED, KI_TEXTURE_KIND_TILED_FLOAT, KI_TEXTURE_KIND_TILED_DOUBLE}) {
    ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_A, 1), 0u);
    ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_B, kind == KI_TEXTURE_KIND_TILED_DOUBLE), 0u);
    for (KtNat32 key : {KI_CTL_SHADING_TILED_SAT_LIMIT, KI_CTL_SHADING_TILED_SAT_TILE_X, KI_CTL_SHADING_TILED_SAT_TILE_Y})
      ASSERT_EQ(set_nat32(key, 7), 0u);
    const bool floats = kind != KI_TEXTURE_KIND_TILED;
    auto texel = [floats](int x, int y, int c) { return floats ? pattern(x, y, c) / 32.0 : pattern(x, y, c); };
    KtTexture *t = make_texture(30, 17, floats ? 96 : 24, texel, 3);
    ASSERT_EQ(t->kind, kind);
    const KtTiledSAT *h = header(t);
    EXPECT_EQ(h->tile_columns, 5u);
    EXPECT_EQ(h->tile_rows, 3u);
    const KtSTRect all{0, 1, 0, 1};
    KtFloat value[3] = {}, weight = 0;
    ks_si_get_3comp_tiled_sat_area_colour(t, &all, 4, value, &weight);
    EXPECT_EQ(weight, 30.0f * 17.0f);
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 30; ++x) sum += texel(x, y, c);
      EXPECT_DOUBLE_EQ(h->totals[c], sum) << kind;
      EXPECT_NEAR(value[c], sum, sum * 1e-6) << kind;
      EXPECT_NEAR(t->average_colour[c], sum / (30 * 17) * (floats ? 1.0 : 1 / 255.0), 1e-6);
    }
    KiTextureDestroy(t);
  }
}

// A box of whole texels inside one tile is summed in the tile's own arithmetic: single
// entries in single precision, term by term.
TEST_F(TextureTest, ABoxInsideOneSinglePrecisionTileIsSummedInSinglePrecision) {
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_A, 1), 0u);
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_B, 0), 0u);
  // Large texels with a small part that single precision keeps only now and then.
  auto texel = [](int x, int y, int) { return 100000.0 + ((x * 7 + y * 13) % 11) * 0.37; };
  KtTexture *t = make_texture(40, 30, 96, texel, 3);
  ASSERT_EQ(t->kind, KI_TEXTURE_KIND_TILED_FLOAT);
  const SiSatTile &tile = header(t)->rows[0][0];
  ASSERT_EQ(header(t)->tile_columns * header(t)->tile_rows, 1u);
  const auto *e = static_cast<const KtFloat *>(tile.data);
  auto entry = [&](int x, int y) { return e[static_cast<size_t>(x) * 3 + static_cast<size_t>(y) * tile.row_stride]; };
  int differ = 0;
  for (int k = 0; k < 40; ++k) {
    const KtSTRect r{0.01f * k, 0.5f + 0.0123f * k, 0.02f * (k % 9), 0.6f + 0.01f * (k % 7)};
    const int i0 = int(double(r.s0) * 40), i1 = std::min(int(double(r.s1) * 40) + 1, 40);
    const int j0 = int(double(r.t0) * 30), j1 = std::min(int(double(r.t1) * 30) + 1, 30);
    const KtFloat single = ((entry(i1, j1) - entry(i0, j1)) - entry(i1, j0)) + entry(i0, j0);
    const KtFloat exact = static_cast<KtFloat>(double(entry(i1, j1)) - entry(i0, j1) - entry(i1, j0) + entry(i0, j0));
    differ += single != exact;
    KtFloat value = 0, weight = 0;
    ks_si_get_1comp_tiled_sat_area_colour(t, &r, 1, &value, &weight);
    EXPECT_EQ(value, single) << k;
    EXPECT_EQ(weight, float((i1 - i0) * (j1 - j0))) << k;
  }
  EXPECT_GT(differ, 0) << "the case shows the arithmetic";
  KiTextureDestroy(t);
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_A, 0), 0u);
}

// Random rectangles, many of them across seams, against the whole table of the same
// texels; with budgets that take fractional corners and whole texels.
void compare_with_whole(int width, int height, KtNat32 side, bool floats, bool double_tiles) {
  auto texel = [floats](int x, int y, int c) { return floats ? pattern(x, y, c) / 16.0 : pattern(x, y, c); };
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_A, 0), 0u);
  KtTexture *whole = make_texture(width, height, floats ? 96 : 24, texel, 3);
  ASSERT_TRUE(si::is_whole_sat_kind(whole->kind));
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_A, 1), 0u);
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_B, double_tiles), 0u);
  for (KtNat32 key : {KI_CTL_SHADING_TILED_SAT_LIMIT, KI_CTL_SHADING_TILED_SAT_TILE_X, KI_CTL_SHADING_TILED_SAT_TILE_Y})
    ASSERT_EQ(set_nat32(key, side), 0u);
  KtTexture *tiled = make_texture(width, height, floats ? 96 : 24, texel, 3);
  ASSERT_TRUE(si::is_tiled_kind(tiled->kind));
  std::mt19937 random(side * 1000 + width);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int k = 0; k < 300; ++k) {
    float a = u(random), b = u(random), c = u(random), d = u(random);
    if (k % 3 == 0) b = a + (b - a) * 0.2f;  // small ones too
    const KtSTRect r{std::min(a, b), std::max(a, b), std::min(c, d), std::max(c, d)};
    for (KtNat32 budget : {1u, 3u, 1000u}) {
      KtFloat v1[3] = {}, v2[3] = {}, w1 = 0, w2 = 0;
      ks_si_get_3comp_tiled_sat_area_colour(tiled, &r, budget, v1, &w1);
      whole->area_fn_3comp(whole, &r, budget, v2, &w2);
      ASSERT_NEAR(w1, w2, 1e-3 * (1 + w2)) << side << " rect " << k << " budget " << budget;
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_NEAR(v1[ch], v2[ch], (floats ? 5e-3 : 2e-3) * (1 + std::fabs(v2[ch]))) << side << " rect " << k << " budget "
                                                                                    << budget << " channel " << ch;
      KtFloat one = 0, w3 = 0;
      ks_si_get_1comp_tiled_sat_area_colour(tiled, &r, budget, &one, &w3);
      ASSERT_EQ(one, v1[0]);
    }
  }
  KiTextureDestroy(whole);
  KiTextureDestroy(tiled);
}

TEST_F(TextureTest, SumsAcrossSeamsEqualTheWholeTables) {
  for (KtNat32 side : {1u, 2u, 4u, 5u, 16u}) {
    SCOPED_TRACE(testing::Message() << "side " << side);
    compare_with_whole(13, 11, side, false, false);
    compare_with_whole(13, 11, side, true, false);
    compare_with_whole(13, 11, side, true, true);
  }
}

TEST_F(TextureTest, TileSidesComeFromTheKindsControls) {
  ASSERT_EQ(set_nat32(KI_CTL_SHADING_TILED_SAT_LIMIT, 10000), 0u);
  KtTexture *t = make_texture(4200, 2, 8, pattern, 1);
  ASSERT_EQ(t->kind, KI_TEXTURE_KIND_TILED);
  EXPECT_EQ(header(t)->tile_width, 4096u) << "8-bit tiles stay within 32 bits";
  EXPECT_EQ(t->average_colour[1], t->average_colour[0]) << "a one-channel mean fills the colour";
  KiTextureDestroy(t);
  // The sides are stored as they are given, 0 too; a side of 0 makes no tiled texture
  // of its kind (and no texture at all), whatever the other kinds' sides.
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_A, 1), 0u);
  const struct {
    KtNat32 key;
    int depth;
    bool doubles;
  } sides[] = {{KI_CTL_SHADING_TILED_SAT_LIMIT, 8, false},
               {KI_CTL_SHADING_TILED_SAT_TILE_X, 96, false},
               {KI_CTL_SHADING_TILED_SAT_TILE_Y, 96, true}};
  for (const auto &side : sides) {
    SCOPED_TRACE(testing::Message() << std::hex << side.key);
    const KtNat32 was = shadetest::get_control(side.key).value.nat32;
    ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_B, side.doubles ? 1 : 0), 0u);
    EXPECT_EQ(set_nat32(side.key, 0), 0u);
    EXPECT_EQ(shadetest::get_control(side.key).value.nat32, 0u);
    EXPECT_EQ(make_texture(20, 2, side.depth, pattern, side.depth == 8 ? 1 : 3), nullptr);
    ASSERT_EQ(set_nat32(side.key, was), 0u);
    KtTexture *tiled = make_texture(20, 2, side.depth, pattern, side.depth == 8 ? 1 : 3);
    EXPECT_NE(tiled, nullptr);
    KiTextureDestroy(tiled);
  }
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_A, 0), 0u);
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_B, 0), 0u);
}

// The process's resident memory at its peak since the last reset, and now, in bytes
// (/proc/self/status); the reset makes the peak what is resident now.
long long status_bytes(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field)) * 1024;
  return -1;
}
bool reset_resident_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.close();
  return !out.fail();
}

// The bytes of a tiled table's tiles.
long long tile_bytes(const KtTexture *t) {
  const KtTiledSAT *h = header(t);
  long long n = 0;
  for (KtNat32 r = 0; r < h->tile_rows; ++r)
    for (KtNat32 c = 0; c < h->tile_columns; ++c) {
      const SiSatTile &tile = h->rows[r][c];
      n += static_cast<long long>(tile.table_width) * tile.table_height * tile.channels * (tile.type == 3 ? 8 : 4);
    }
  return n;
}

// What a tiled table's build holds beside its image, which is there before it and
// after: the tiles, and a tile's row of texels where the image's pixels are not the
// texture's layout. A copy of the texels (as large as the tiles for a float texture)
// is never made, for a picture read through its texel table or a float image.
void expect_only_the_tiles_are_made(int depth) {
  KtImage *image = make_image(2048, 2048, depth, pattern);
  ASSERT_NE(image, nullptr);
  if (depth != 96) {
    ASSERT_TRUE(give_texel_table(image, [](int b) { return static_cast<float>(b) / 255.0f; }));
  }
  ASSERT_TRUE(reset_resident_peak()) << "the peak cannot be reset";
  const long long before = status_bytes("VmHWM:");
  KtTexture *t = KiTextureCreate(image, 3);
  const long long peak = status_bytes("VmHWM:");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->kind, KI_TEXTURE_KIND_TILED_FLOAT);
  const long long tiles = tile_bytes(t);
  EXPECT_LT(peak - before, tiles + tiles / 4 + (4ll << 20)) << "tiles " << tiles << ", the build took " << peak - before;
  KiTextureDestroy(t);
  KiImageDestroy(image);
}

TEST_F(TextureTest, APictureReadThroughItsTexelTableIsTiledWithoutACopyOfItsTexels) {
  expect_only_the_tiles_are_made(24);
}

TEST_F(TextureTest, AFloatImageIsTiledWithoutACopyOfItsTexels) { expect_only_the_tiles_are_made(96); }

TEST_F(TextureTest, AHeaderIsReleasedOnce) {
  KtTexture *t = make_texture(4097, 3, 8, pattern, 1);
  ASSERT_NE(t->sat, nullptr);
  EXPECT_EQ(ks_si_tiled_sat_destroy(t), 0u);
  EXPECT_EQ(t->sat, nullptr);
  EXPECT_EQ(ks_si_tiled_sat_destroy(t), kBad);
  EXPECT_EQ(ks_si_tiled_sat_destroy(nullptr), kBad);
  KiTextureDestroy(t);
}

}  // namespace
