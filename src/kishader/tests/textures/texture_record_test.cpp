// The texture record and the cache: the kind a texture takes, the size limits and
// the reduce hook, texels read by the image's real depth and row stride, sizes that
// pass one allocation, cached records by name with their references and the detach
// flag, files found along the search path, purging and re-building (also with many
// threads sampling, and after a failure), a purge asked for during an image, and
// creation under failing allocations and file opens.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "ki_file.h"
#include "ki_texture_cache.h"
#include "kimemman.h"
#include "texture_test.h"
#include "textures/si_texture_build.h"

namespace {

using namespace textest;
using shadetest::context;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

double pattern(int x, int y, int c) { return (x * 7 + y * 13 + c * 50) % 256; }

KtNat32 kind_of(KtTexture *t) { return t ? t->kind : 0; }

std::string temp_path(const std::string &suffix) {
  return ::testing::TempDir() + ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
}

// Counts the opens of files whose path holds `watched`, passing every open on.
std::atomic<int> g_opens{0};
std::string g_watched;
bool g_fail_opens = false;
FILE *counting_open(const char *path, KtNat32 flags, void *context) {
  if (path && !g_watched.empty() && std::strstr(path, g_watched.c_str())) {
    ++g_opens;
    if (g_fail_opens) return nullptr;
  }
  return ks_ss_file_open(path, flags, context);
}

class OpenCounter {
 public:
  explicit OpenCounter(const std::string &watched) : previous_(KiCallBackGet(KI_CB_FILE_OPEN)) {
    g_watched = watched;
    g_opens = 0;
    g_fail_opens = false;
    KiCallBackSet(KI_CB_FILE_OPEN, ki::as_func(counting_open));
  }
  ~OpenCounter() {
    KiCallBackSet(KI_CB_FILE_OPEN, previous_);
    g_watched.clear();
    g_fail_opens = false;
  }

 private:
  KtFunc previous_;
};

// Runs body(i) on n kernel threads at once (each with its own module contexts).
void on_threads(int n, const std::function<void(int)> &body) {
  struct Run {
    const std::function<void(int)> *body;
    int index;
    std::atomic<int> *ready;
    int count;
  };
  std::atomic<int> ready{0};
  std::vector<Run> runs(n);
  std::vector<KtThread> threads;
  for (int i = 0; i < n; ++i) {
    runs[i] = Run{&body, i, &ready, n};
    threads.push_back(KiThreadCreate(
        [](void *a) {
          auto *r = static_cast<Run *>(a);
          EXPECT_EQ(KiContextCopy(), 0u);
          ++*r->ready;
          while (r->ready->load() < r->count) std::this_thread::yield();
          (*r->body)(r->index);
          KiContextDestroy();
        },
        &runs[i], nullptr));
    ASSERT_NE(threads.back(), nullptr);
  }
  for (KtThread t : threads) EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
}

using RecordTest = TextureTest;

// A display byte's linear float, as the plug-in's pictures are read.
float linear(int b) { return b == 0 ? 0.0f : static_cast<float>(std::pow((b - 0.5) / 255.0, 2.2)); }

// Every byte a texture's samples read: the block (a whole table, or the levels and
// their texels) or each tile's table and totals, and the mean.
using DerivedData = std::vector<std::vector<unsigned char>>;
DerivedData derived_data(const KtTexture *t) {
  DerivedData out;
  auto bytes = [&out](const void *p, std::size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    out.emplace_back(b, b + n);
  };
  bytes(t->average_colour, sizeof t->average_colour);
  const auto *block = static_cast<const unsigned char *>(t->block);
  if (si::is_mip_kind(t->kind)) {
    // The levels' offsets the build writes (the header's later words are not written),
    // then the levels and the texels.
    bytes(block + 4, 4 * (t->level_count + 1));
    bytes(t->levels[0], t->block_bytes - 4 - si::kOffsetHeaderBytes);
    return out;
  }
  if (si::is_whole_sat_kind(t->kind)) {
    bytes(block + 4, t->block_bytes - 4);
    return out;
  }
  const auto *h = static_cast<const KtTiledSAT *>(t->sat);
  for (KtNat32 r = 0; r < h->tile_rows; ++r)
    for (KtNat32 c = 0; c < h->tile_columns; ++c) {
      const SiSatTile &tile = h->rows[r][c];
      bytes(tile.data, std::size_t{tile.table_width} * tile.table_height * tile.channels * (tile.type == 3 ? 8 : 4));
      bytes(tile.totals, tile.channels * sizeof(KtDouble));
    }
  return out;
}

TEST_F(RecordTest, TheKindFollowsTheModeTheTypeOfTexelsAndTheSize) {
  struct Case {
    int width, height, depth;
    KtBitfield mode;
    KtNat32 every_tiled, double_tiles, kind;
  };
  const Case cases[] = {
      {16, 16, 24, 0xF7F, 0, 0, KI_TEXTURE_KIND_SAT},           {16, 16, 24, 0xF7E, 0, 0, KI_TEXTURE_KIND_MIPMAP},
      {16, 16, 96, 0xF7F, 0, 0, KI_TEXTURE_KIND_SAT_FLOAT},     {16, 16, 96, 0xF7E, 0, 0, KI_TEXTURE_KIND_MIPMAP_FLOAT},
      {4097, 10, 8, 0xF7F, 0, 0, KI_TEXTURE_KIND_TILED},        {4096, 10, 8, 0xF7F, 0, 0, KI_TEXTURE_KIND_SAT},
      {1025, 1, 96, 0xF7F, 0, 0, KI_TEXTURE_KIND_TILED_FLOAT},  {1025, 1, 96, 0xF7F, 0, 1, KI_TEXTURE_KIND_TILED_DOUBLE},
      {1024, 1, 96, 0xF7F, 0, 0, KI_TEXTURE_KIND_SAT_FLOAT},    {16, 16, 8, 0xF7F, 1, 0, KI_TEXTURE_KIND_TILED},
      {16, 16, 96, 0xF7F, 1, 1, KI_TEXTURE_KIND_TILED_DOUBLE},  {4097, 10, 8, 0xF7E, 1, 0, KI_TEXTURE_KIND_MIPMAP},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " depth " << c.depth << " mode " << c.mode);
    ASSERT_EQ(set_mode(c.mode), 0u);
    ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_A, c.every_tiled), 0u);
    ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_B, c.double_tiles), 0u);
    KtImage *image = make_image(c.width, c.height, c.depth, pattern);
    KtTexture *t = KiTextureCreate(image, c.depth == 8 ? 1 : 3);
    EXPECT_EQ(kind_of(t), c.kind);
    KiTextureDestroy(t);
    KiImageDestroy(image);
  }
}

TEST_F(RecordTest, An8BitTableThatCouldPass32BitsIsTiledWhateverTheLimit) {
  ASSERT_EQ(set_nat32(KI_CTL_SHADING_TEXTURE_MAP_LIMIT_A, 8000), 0u);
  // 255 x 4100 x 4100 stays below 2^32; 255 x 4200 x 4100 does not.
  for (const auto &[w, kind] : {std::pair{4100, KI_TEXTURE_KIND_SAT}, std::pair{4200, KI_TEXTURE_KIND_TILED}}) {
    KtImage *image = make_image(w, 4100, 8, [](int, int, int) { return 255.0; });
    KtTexture *t = KiTextureCreate(image, 1);
    ASSERT_NE(t, nullptr) << w;
    EXPECT_EQ(t->kind, kind) << w;
    EXPECT_FLOAT_EQ(t->average_colour[0], 1.0f) << "a table whose sums wrapped would not give the mean: " << w;
    KiTextureDestroy(t);
    KiImageDestroy(image);
  }
}

// An 8-bit image with a texel table makes the texture of the float image of its
// bytes' table values, bit for bit, whatever its depth and row stride, in every kind
// a float texture takes; a tiled table is built from it a tile's row at a time.
TEST_F(RecordTest, AnImageReadThroughItsTexelTableMakesTheTextureOfItsFloats) {
  struct Case {
    int depth, pad;
    KtNat32 channels;
    KtBitfield mode;
    KtBoolean every_tiled, double_tiles;
    KtNat32 kind;
  };
  const Case cases[] = {
      {24, 0, 3, 0xF7F, 0, 0, KI_TEXTURE_KIND_SAT_FLOAT},    {32, 5, 3, 0xF7F, 1, 0, KI_TEXTURE_KIND_TILED_FLOAT},
      {8, 3, 3, 0xF7F, 1, 0, KI_TEXTURE_KIND_TILED_FLOAT},   {24, 0, 1, 0xF7F, 1, 1, KI_TEXTURE_KIND_TILED_DOUBLE},
      {24, 2, 3, 0xF7E, 0, 0, KI_TEXTURE_KIND_MIPMAP_FLOAT}, {8, 0, 1, 0xF7F, 0, 0, KI_TEXTURE_KIND_SAT_FLOAT},
  };
  ASSERT_EQ(set_nat32(KI_CTL_SHADING_TILED_SAT_TILE_X, 5), 0u);
  ASSERT_EQ(set_nat32(KI_CTL_SHADING_TILED_SAT_TILE_Y, 4), 0u);
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << k.depth << " pad " << k.pad << " channels " << k.channels << " kind "
                                    << k.kind);
    ASSERT_EQ(set_mode(k.mode), 0u);
    ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_A, k.every_tiled), 0u);
    ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_B, k.double_tiles), 0u);
    KtImage *bytes = make_image(13, 11, k.depth, pattern, k.pad);
    ASSERT_TRUE(give_texel_table(bytes, linear));
    const bool grey = k.depth == 8;
    KtImage *floats =
        make_image(13, 11, 96, [grey](int x, int y, int c) { return linear(static_cast<int>(pattern(x, y, grey ? 0 : c))); });
    KtTexture *read = KiTextureCreate(bytes, k.channels), *made = KiTextureCreate(floats, k.channels);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(read->kind, k.kind);
    EXPECT_EQ(made->kind, k.kind);
    EXPECT_TRUE(derived_data(read) == derived_data(made));
    EXPECT_NEAR(point(read, 6.5 / 13, 4.5 / 11)[k.channels - 1],
                linear(static_cast<int>(pattern(6, 4, grey ? 0 : static_cast<int>(k.channels) - 1))), 1e-6);
    KiTextureDestroy(read);
    KiTextureDestroy(made);
    KiImageDestroy(bytes);
    KiImageDestroy(floats);
  }
  // A table of another size, or on a float image, is no texel table.
  KtImage *floats = make_image(4, 4, 96, [](int, int, int) { return 0.25; });
  ASSERT_TRUE(give_texel_table(floats, linear));
  EXPECT_EQ(ks_si_image_texel_table(floats), nullptr);
  KiImageDestroy(floats);
  KtImage *short_table = make_image(4, 4, 24, pattern);
  auto *four = static_cast<KtFloat *>(KiAllocate(4 * sizeof(KtFloat)));
  _data v = ki::data_none();
  v.type = KI_TYPE_FLOAT_ARRAY;
  v.value.array = KtDataArray{4, four};
  ASSERT_EQ(KiImageSetAttribute(short_table, KI_TEXTURE_TEXEL_TABLE, &v), 0u);
  EXPECT_EQ(ks_si_image_texel_table(short_table), nullptr);
  KtTexture *t = KiTextureCreate(short_table, 3);
  EXPECT_EQ(kind_of(t), KI_TEXTURE_KIND_SAT) << "its bytes are texels";
  KiTextureDestroy(t);
  KiImageDestroy(short_table);
}

// The reduce hook's smaller image and the release of it.
KtImage *g_reduced = nullptr;
std::vector<KtImage *> g_released;
bool g_reduce_gives = true;
int g_reduced_depth = 8;
KtImage *reduce(KtImage *image, KtInt32 factor) {
  EXPECT_EQ(factor, 1);
  if (!g_reduce_gives) return nullptr;
  g_reduced = make_image(image->width / 2, image->height, g_reduced_depth, pattern, 0, "half");
  return g_reduced;
}
KtStatus release(KtImage *image) {
  g_released.push_back(image);
  return KiImageDestroy(image);
}

TEST_F(RecordTest, ImagesWiderThanTheLargestSideNeedTheReduceHook) {
  kitest::DiagnosticCapture diags;
  KtImage *wide = make_image(16385, 1, 8, pattern, 0, "wide");
  EXPECT_EQ(KiTextureCreate(wide, 1), nullptr);
  // The warning, then the error of no hook, each naming the image.
  const auto &too_large = diags.numbered(KI_DIAG_TEXTURE_TOO_LARGE);
  ASSERT_EQ(too_large.size(), 2u);
  EXPECT_EQ(too_large[0].status, 0x20000000u);
  EXPECT_EQ(too_large[1].status, 0x40000000u);
  for (const auto &d : too_large) EXPECT_EQ(d.strings, std::vector<std::string>{"wide"});
  EXPECT_FALSE(diags.has(KI_DIAG_TEXTURE_FAILED)) << "no texture was tried";
  // A limit above 16384 stays 16384; below it, it holds.
  ASSERT_EQ(set_nat32(KI_CTL_SHADING_TEXTURE_SIDE, 20000), 0u);
  EXPECT_EQ(KiTextureCreate(wide, 1), nullptr);
  KtImage *edge = make_image(16384, 1, 8, pattern);
  KtTexture *t = KiTextureCreate(edge, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 16384u);
  KiTextureDestroy(t);
  ASSERT_EQ(set_nat32(KI_CTL_SHADING_TEXTURE_SIDE, 100), 0u);
  EXPECT_EQ(KiTextureCreate(edge, 1), nullptr);
  ASSERT_EQ(set_nat32(KI_CTL_SHADING_TEXTURE_SIDE, 16384), 0u);

  // With the hook: warnings, and the texture of the smaller copy, which the release
  // hook gets back.
  diags.clear();
  ASSERT_EQ(KiCallBackSet(KI_CB_SHADING_IMAGE_REDUCE, ki::as_func(reduce)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CB_SHADING_IMAGE_RELEASE, ki::as_func(release)), 0u);
  t = KiTextureCreate(wide, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 8192u);
  EXPECT_STREQ(t->name, "half");
  ASSERT_EQ(diags.numbered(KI_DIAG_TEXTURE_TOO_LARGE).size(), 1u);
  EXPECT_EQ(diags.numbered(KI_DIAG_TEXTURE_TOO_LARGE)[0].status, 0x20000000u);
  ASSERT_EQ(diags.numbered(KI_DIAG_TEXTURE_REDUCED).size(), 1u);
  ASSERT_EQ(diags.numbered(KI_DIAG_TEXTURE_REDUCED)[0].strings.size(), 1u);
  EXPECT_EQ(diags.numbered(KI_DIAG_TEXTURE_REDUCED)[0].strings[0], "half");
  ASSERT_EQ(g_released.size(), 1u);
  EXPECT_EQ(g_released[0], g_reduced);
  KiTextureDestroy(t);
  // A copy no texture can be made of goes back to the release hook all the same.
  g_reduced_depth = 16;
  diags.clear();
  EXPECT_EQ(KiTextureCreate(wide, 1), nullptr);
  EXPECT_TRUE(diags.has(KI_DIAG_TEXTURE_FAILED));
  ASSERT_EQ(g_released.size(), 2u);
  EXPECT_EQ(g_released[1], g_reduced);
  g_reduced_depth = 8;
  // A hook that makes nothing gives no texture.
  g_reduce_gives = false;
  EXPECT_EQ(KiTextureCreate(wide, 1), nullptr);
  EXPECT_EQ(g_released.size(), 2u);
  g_reduce_gives = true;
  KiImageDestroy(wide);
  KiImageDestroy(edge);
}

TEST_F(RecordTest, TexelsAreReadByTheImagesDepthAndRowStride) {
  struct Case {
    int depth, pad;
    KtNat32 channels;
  };
  // Grey repeated for three channels, colour cut to one, alpha skipped, padded rows.
  const Case cases[] = {{8, 0, 3}, {8, 3, 1}, {24, 0, 1}, {24, 5, 3}, {32, 0, 3}, {32, 4, 1}, {96, 0, 3}, {96, 0, 1}};
  for (bool sat : {true, false})
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "depth " << c.depth << " pad " << c.pad << " channels " << c.channels
                                      << (sat ? " sat" : " mip"));
      const int w = 5, h = 3;
      auto value = [](int x, int y, int ch) { return pattern(x, y, ch) + 1; };
      KtTexture *t = make_texture(w, h, c.depth, value, c.channels, sat);
      ASSERT_NE(t, nullptr);
      // Without a pad make_texture builds dense rows; the padded image comes here.
      if (c.pad) {
        KiTextureDestroy(t);
        KtImage *image = make_image(w, h, c.depth, value, c.pad);
        SiContext *ctx = context();
        const KtBitfield mode = ctx->antialiasing_mode;
        ctx->antialiasing_mode = sat ? (mode | 1u) : (mode & ~1u);
        t = KiTextureCreate(image, c.channels);
        ctx->antialiasing_mode = mode;
        KiImageDestroy(image);
        ASSERT_NE(t, nullptr);
      }
      const double scale = c.depth == 96 ? 1.0 : 1.0 / 255.0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const std::vector<float> v = point(t, (x + 0.5) / w, (y + 0.5) / h, 3);
          for (int k = 0; k < 3; ++k) {
            const int from = c.channels == 1 || c.depth == 8 ? 0 : k;
            EXPECT_NEAR(v[k], value(x, y, from) * scale, 1e-5) << x << "," << y << " channel " << k;
          }
        }
      KiTextureDestroy(t);
    }
  // Depths no texture reads.
  KtImage *odd = make_image(4, 4, 16, pattern);
  EXPECT_EQ(KiTextureCreate(odd, 3), nullptr);
  KiImageDestroy(odd);
}

KtNat32 g_access_calls = 0;
void counting_access(void *, void *destination, const void *, KtNat32, KtNat32) {
  ++g_access_calls;
  std::memset(destination, 0, 12);
}

TEST_F(RecordTest, SizesThatPassOneAllocationFailAsOutOfMemoryBeforeAnyTexelIsRead) {
  // 16384 x 16384 x 3 floats of texels alone pass 2^32 bytes.
  ASSERT_EQ(set_mode(0xF7E), 0u);
  EXPECT_EQ(ks_si_create_texture_map(0, 0, nullptr, KI_IMAGE_FORMAT_FLOAT, 3, 16384, 16384, 0, counting_access, 0),
            nullptr);
  EXPECT_EQ(g_access_calls, 0u);
  EXPECT_TRUE((KsSystemStatusGet() & KI_STATUS_NO_MEMORY) == KI_STATUS_NO_MEMORY);
  // The 8-bit pyramid of that size fits: made purged, its block is the size the data
  // blocks tell, with its size word.
  KtTexture *t = ks_si_create_texture_map(0, 0, nullptr, KI_IMAGE_FORMAT_RGB, 3, 16384, 16384, 0, counting_access, 1);
  ASSERT_NE(t, nullptr);
  KtNat32 size = 0;
  ASSERT_EQ(KiTextureDataSize(16384, 16384, 3, 1, &size), 0u);
  EXPECT_EQ(t->block_bytes, size + 4);
  EXPECT_EQ(t->block, nullptr);
  KiTextureDestroy(t);
  // A side above 16384 makes nothing.
  EXPECT_EQ(ks_si_create_texture_map(0, 0, nullptr, KI_IMAGE_FORMAT_RGB, 3, 16385, 1, 0, counting_access, 1), nullptr);
  EXPECT_EQ(g_access_calls, 0u);
}

TEST_F(RecordTest, ANamedImageIsOneRecordUntilItsLastRelease) {
  KtImage *image = make_image(4, 4, 24, pattern, 0, "shared");
  KtTexture *a = KiTextureCreate(image, 3);
  KtTexture *b = KiTextureCreate(image, 3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->ref_count, 2);
  SiTextureCache *cache = context()->texture_cache;
  EXPECT_EQ(cache->sat_list, a);
  EXPECT_EQ(KiTextureDestroy(a), 0u);
  EXPECT_EQ(cache->sat_list, a) << "still held";
  EXPECT_EQ(a->ref_count, 1);
  EXPECT_EQ(KiTextureDestroy(b), 0u);
  EXPECT_EQ(cache->sat_list, nullptr);
  // An image without a name makes a record of its own each time, on no list.
  KtImage *plain = make_image(4, 4, 24, pattern);
  KtTexture *c = KiTextureCreate(plain, 3), *d = KiTextureCreate(plain, 3);
  EXPECT_NE(c, d);
  EXPECT_EQ(c->cache_list, si::kOnNoList);
  EXPECT_EQ(cache->sat_list, nullptr);
  KiTextureDestroy(c);
  KiTextureDestroy(d);
  EXPECT_EQ(KiTextureDestroy(nullptr), 0u);
  KiImageDestroy(image);
  KiImageDestroy(plain);
}

TEST_F(RecordTest, EveryThreadSharesBothListsAndTheReferences) {
  for (KtBitfield mode : {0xF7Eu, 0xF7Fu}) {
    ASSERT_EQ(set_mode(mode), 0u);
    KtImage *image = make_image(6, 6, 24, pattern, 0, "made on a worker");
    KtTexture *made = nullptr;
    EXPECT_EQ(shadetest::on_worker([&] { made = KiTextureCreate(image, 3); }), 0u);
    ASSERT_NE(made, nullptr);
    // The worker's record is found here: one list head for every thread.
    EXPECT_EQ(KiTextureCreate(image, 3), made) << mode;
    EXPECT_EQ(made->ref_count, 2);
    KiTextureDestroy(made);
    KiTextureDestroy(made);
    EXPECT_EQ(context()->texture_cache->mip_list, nullptr);
    EXPECT_EQ(context()->texture_cache->sat_list, nullptr);
    // Threads that make and release the same names at once keep the lists whole.
    std::vector<KtImage *> images;
    for (int i = 0; i < 3; ++i) images.push_back(make_image(4, 4, 24, pattern, 0, ("busy " + std::to_string(i)).c_str()));
    on_threads(8, [&](int t) {
      for (int k = 0; k < 200; ++k) {
        KtTexture *a = KiTextureCreate(images[(t + k) % 3], 3);
        KtTexture *b = KiTextureCreate(images[(t + k + 1) % 3], 3);
        if (!a || !b || a->name[5] != '0' + (t + k) % 3) ADD_FAILURE() << "a record of another name";
        KiTextureDestroy(a);
        KiTextureDestroy(b);
      }
    });
    EXPECT_EQ(context()->texture_cache->mip_list, nullptr);
    EXPECT_EQ(context()->texture_cache->sat_list, nullptr);
    for (KtImage *i : images) KiImageDestroy(i);
    KiImageDestroy(image);
  }
}

TEST_F(RecordTest, DetachedRecordsLeaveTheListOnceAndTheNextCreateBuildsAnew) {
  ASSERT_EQ(set_bool(KI_CTL_SHADING_DETACH_TEXTURES, 1), 0u);
  KtImage *x = make_image(2, 2, 24, pattern, 0, "x"), *y = make_image(2, 2, 24, pattern, 0, "y"),
          *z = make_image(2, 2, 24, pattern, 0, "z");
  KtTexture *tx = KiTextureCreate(x, 3);
  KiTextureCreate(x, 3);  // held twice
  KtTexture *ty = KiTextureCreate(y, 3), *tz = KiTextureCreate(z, 3);
  SiTextureCache *cache = context()->texture_cache;
  ASSERT_EQ(cache->sat_list, tz);
  KiTextureDestroy(tx);  // still held, off the list
  EXPECT_EQ(tx->ref_count, 1);
  EXPECT_EQ(tx->cache_list, si::kOnNoList);
  EXPECT_EQ(tx->prev, nullptr);
  EXPECT_EQ(tx->next, nullptr);
  EXPECT_EQ(ty->next, nullptr);
  KtTexture *again = KiTextureCreate(x, 3);
  EXPECT_NE(again, tx) << "a new record of the name";
  KiTextureDestroy(ty);
  // The second release of the detached record finds it on no list: the list keeps its
  // records as they are.
  KiTextureDestroy(tx);
  EXPECT_EQ(cache->sat_list, again);
  EXPECT_EQ(again->next, tz);
  EXPECT_EQ(tz->prev, again);
  EXPECT_EQ(tz->next, nullptr);
  KiTextureDestroy(again);
  KiTextureDestroy(tz);
  EXPECT_EQ(cache->sat_list, nullptr);
  for (KtImage *i : {x, y, z}) KiImageDestroy(i);
}

TEST_F(RecordTest, FilesAreCachedByTheNameAskedForOnTheListOfTheMode) {
  namespace fs = std::filesystem;
  const fs::path dir = temp_path("_dir");
  fs::create_directories(dir);
  write_tga((dir / "brick.tga").string(), 3, 2, pattern);
  const std::string path = "nowhere;" + dir.string();
  ASSERT_EQ(set(KI_CTL_SHADING_TEXTURE_PATH, ki::data_string(path.c_str())), 0u);
  kitest::DiagnosticCapture diags;
  KtTexture *sat = KiTextureRead("brick.tga", 3);
  ASSERT_NE(sat, nullptr);
  EXPECT_STREQ(sat->name, "brick.tga") << "not the found path";
  _data v = ki::data_none();
  ASSERT_EQ(KiTexturePropertyGet(sat, 3, &v), 0u);
  EXPECT_STREQ(v.value.string, "brick.tga");
  EXPECT_EQ(KiTextureRead("brick.tga", 3), sat);
  EXPECT_EQ(sat->ref_count, 2);
  EXPECT_TRUE(diags.has(KI_DIAG_TEXTURE_READ));
  EXPECT_TRUE(diags.has(KI_DIAG_TEXTURE_FILE_READ));
  // The other mode looks on the other list: a second record.
  ASSERT_EQ(set_mode(0xF7E), 0u);
  KtTexture *mip = KiTextureRead("brick.tga", 3);
  ASSERT_NE(mip, nullptr);
  EXPECT_NE(mip, sat);
  EXPECT_EQ(mip->kind, KI_TEXTURE_KIND_MIPMAP);
  EXPECT_EQ(context()->texture_cache->mip_list, mip);
  EXPECT_EQ(context()->texture_cache->sat_list, sat);
  const std::vector<float> texel = point(mip, 2.5 / 3, 0.75);
  EXPECT_NEAR(texel[1], pattern(2, 1, 1) / 255.0, 1e-6);
  ASSERT_EQ(set_mode(0xF7F), 0u);
  EXPECT_EQ(KiTextureRead("brick.tga", 3), sat);
  // Purged, the data comes back from the file found along the path again.
  ASSERT_EQ(set_nat32(KI_CTL_SHADING_TEXTURE_PURGE, 1), 0u);
  const std::vector<float> before = point(sat, 0.5, 0.25);
  ASSERT_EQ(KsTextureCachePurge(), 0u);
  ASSERT_EQ(ks_si_texture_purged(sat), 1u);
  KtStatus status = 0;
  EXPECT_EQ(point(sat, 0.5, 0.25, 3, &status), before);
  EXPECT_EQ(status, 0u);
  // A file replaced by one of another size gives the record nothing to rebuild from.
  write_tga((dir / "brick.tga").string(), 30, 20, pattern);
  ASSERT_EQ(KsTextureCachePurge(), 0u);
  point(sat, 0.5, 0.25, 3, &status);
  EXPECT_EQ(status, KI_STATUS_BAD_ARG);
  EXPECT_EQ(sat->block, nullptr);
  KiTextureDestroy(sat);
  KiTextureDestroy(sat);
  KiTextureDestroy(sat);
  KiTextureDestroy(mip);
  // Names that are not files, and no name.
  diags.clear();
  EXPECT_EQ(KiTextureRead("missing.tga", 3), nullptr);
  ASSERT_EQ(diags.numbered(KI_DIAG_TEXTURE_NOT_READ).size(), 1u);
  EXPECT_EQ(diags.numbered(KI_DIAG_TEXTURE_NOT_READ)[0].status, 0x20000000u);
  EXPECT_EQ(KiTextureRead("", 3), nullptr);
  EXPECT_EQ(KiTextureRead(nullptr, 3), nullptr);
  fs::remove_all(dir);
}

TEST_F(RecordTest, AFileThatCannotBeOpenedOrReadIntoMemoryGivesNoTexture) {
  const std::string file = temp_path(".tga");
  write_tga(file, 2, 2, pattern);
  kitest::DiagnosticCapture diags;
  {
    OpenCounter opens(file);
    g_fail_opens = true;
    EXPECT_EQ(KiTextureRead(file.c_str(), 3), nullptr);
    EXPECT_GT(g_opens.load(), 0);
    EXPECT_TRUE(diags.has(KI_DIAG_TEXTURE_NOT_READ));
  }
  // Along a search path (the found name is kept in a copy) and without.
  for (const char *path : {"", static_cast<const char *>(nullptr)}) {
    ASSERT_EQ(set(KI_CTL_SHADING_TEXTURE_PATH, ki::data_string(path)), 0u);
    const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
      diags.clear();
      KtTexture *t = KiTextureRead(file.c_str(), 3);
      if (!t) {
        EXPECT_TRUE(diags.has(KI_DIAG_TEXTURE_NOT_READ) || diags.has(KI_DIAG_TEXTURE_FAILED));
        return;
      }
      EXPECT_NEAR(point(t, 0.75, 0.25)[2], pattern(1, 0, 2) / 255.0, 1e-6);
      KiTextureDestroy(t);
    });
    EXPECT_GT(runs, 3u);
  }
  std::remove(file.c_str());
}

TEST_F(RecordTest, EveryFailingAllocationOfACreationLeavesNoTextureHalfMade) {
  for (bool sat : {true, false})
    for (KtNat32 tiled : {0u, 1u})
      for (bool table : {false, true}) {
        ASSERT_EQ(set_mode(sat ? 0xF7F : 0xF7E), 0u);
        ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_A, tiled), 0u);
        ASSERT_EQ(set_nat32(KI_CTL_SHADING_TILED_SAT_LIMIT, 2), 0u);
        ASSERT_EQ(set_nat32(KI_CTL_SHADING_TILED_SAT_TILE_X, 2), 0u);
        KtImage *image = make_image(5, 3, 24, pattern, 0, "failing");
        if (table) {
          ASSERT_TRUE(give_texel_table(image, linear));
        }
        const double want = table ? linear(static_cast<int>(pattern(2, 1, 0))) : pattern(2, 1, 0) / 255.0;
        int made = 0;
        const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
          KtTexture *t = KiTextureCreate(image, 3);
          if (!t) return;
          ++made;
          const std::vector<float> v = point(t, 0.5, 0.5);
          EXPECT_NEAR(v[0], want, 1e-6);
          KiTextureDestroy(t);
        });
        EXPECT_GE(runs, 2u);
        EXPECT_EQ(context()->texture_cache->sat_list, nullptr);
        EXPECT_EQ(context()->texture_cache->mip_list, nullptr);
        KiImageDestroy(image);
        (void)made;
      }
}

class PurgeTest : public RecordTest {
 protected:
  std::string file = temp_path(".tga");
  void TearDown() override { std::remove(file.c_str()); }
  KtTexture *read(int w, int h) {
    write_tga(file, w, h, pattern);
    return KiTextureRead(file.c_str(), 3);
  }
  // The opens one read of the file takes (its search, then the read), counted by the
  // open counter in place.
  int reads_opens() {
    const int before = g_opens.load();
    KiImageDestroy(KiImageRead(file.c_str()));
    const int n = g_opens.load() - before;
    g_opens = 0;
    return n;
  }
};

TEST_F(PurgeTest, OnlyTexturesWithBothSidesAboveTheThresholdArePurged) {
  KtTexture *narrow = read(100, 5000);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(KsTextureCachePurge(), 0u);
  EXPECT_EQ(ks_si_texture_purged(narrow), 0u);
  EXPECT_NE(narrow->sat, nullptr);
  KiTextureDestroy(narrow);
  KtTexture *square = read(101, 101);
  ASSERT_NE(square, nullptr);
  const std::vector<float> before = point(square, 0.3, 0.7);
  EXPECT_EQ(KiTextureCachePurge(), 0u);
  EXPECT_EQ(ks_si_texture_purged(square), 1u);
  EXPECT_EQ(square->block, nullptr);
  EXPECT_EQ(square->sat, nullptr);
  EXPECT_EQ(point(square, 0.3, 0.7), before) << "re-built at the next sample";
  EXPECT_EQ(ks_si_texture_purged(square), 0u);
  KiTextureDestroy(square);
}

TEST_F(PurgeTest, EightThreadsSamplingAPurgedTextureRebuildItOnce) {
  for (KtBitfield mode : {0xF7Fu, 0xF7Eu}) {
    ASSERT_EQ(set_mode(mode), 0u);
    KtTexture *t = read(101, 101);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(KsTextureCachePurge(), 0u);
    ASSERT_EQ(ks_si_texture_purged(t), 1u);
    OpenCounter opens(file);
    const int opens_per_read = reads_opens();
    std::atomic<int> wrong{0};
    on_threads(8, [&](int i) {
      for (int k = 0; k < 50; ++k) {
        const int x = (i * 13 + k * 7) % 101, y = (i * 5 + k * 3) % 101;
        const std::vector<float> v = point(t, (x + 0.5) / 101, (y + 0.5) / 101);
        if (std::fabs(v[2] - pattern(x, y, 2) / 255.0) > 1e-6) ++wrong;
      }
    });
    EXPECT_EQ(wrong.load(), 0) << mode;
    EXPECT_EQ(g_opens.load(), opens_per_read) << "one re-build for all threads: " << mode;
    KiTextureDestroy(t);
  }
}

TEST_F(PurgeTest, AFailedRebuildGivesTheMeanWithoutTryingAgainUntilTheNextPurge) {
  KtTexture *t = read(101, 101);
  ASSERT_NE(t, nullptr);
  const float mean = t->average_colour[1];
  const std::vector<float> before = point(t, 0.5, 0.5);
  ASSERT_EQ(KsTextureCachePurge(), 0u);
  OpenCounter opens(file);
  const int per_read = reads_opens();
  g_fail_opens = true;
  KtStatus status = 0;
  EXPECT_EQ(point(t, 0.5, 0.5, 3, &status)[1], mean);
  EXPECT_EQ(status, kBad);
  const int tried = g_opens.load();
  EXPECT_GT(tried, 0);
  EXPECT_EQ(area(t, 0.2, 0.5, 3, &status)[1], mean);
  EXPECT_EQ(status, kBad);
  g_fail_opens = false;
  EXPECT_EQ(point(t, 0.5, 0.5, 3, &status)[1], mean);
  EXPECT_EQ(g_opens.load(), tried) << "not tried again at every sample";
  ASSERT_EQ(KsTextureCachePurge(), 0u);
  EXPECT_EQ(point(t, 0.5, 0.5, 3, &status), before) << "a later purge lets it try once more";
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(g_opens.load(), tried + per_read);
  // A re-build whose block cannot be had fails likewise.
  ASSERT_EQ(KsTextureCachePurge(), 0u);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(point(t, 0.5, 0.5, 3, &status)[1], mean);
  }
  EXPECT_EQ(status, kBad);
  EXPECT_EQ(t->block, nullptr);
  KiTextureDestroy(t);
}

TEST_F(PurgeTest, APurgeAskedForDuringAnImageWaitsForItsEnd) {
  KtTexture *t = read(101, 101);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  EXPECT_EQ(KiTextureCachePurge(), 0u);
  EXPECT_EQ(ks_si_texture_purged(t), 0u) << "samplers of the image read without locks";
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  EXPECT_EQ(ks_si_texture_purged(t), 1u);
  // The ray tracer's hooks: running workers take the request, stopped ones let it be
  // done now.
  static int requests = 0;
  static KtInt32 can = 0;
  context()->can_purge_textures = ki::as_func(+[]() -> KtInt32 { return can; });
  context()->purge_textures = ki::as_func(+[]() -> KtStatus {
    ++requests;
    return 0;
  });
  point(t, 0.5, 0.5);
  ASSERT_EQ(ks_si_texture_purged(t), 0u);
  EXPECT_EQ(KiTextureCachePurge(), 0u);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(ks_si_texture_purged(t), 0u);
  // A ray tracer that lets the purge be done does not make it safe for the samplers
  // of an image running meanwhile.
  can = 1;
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  EXPECT_EQ(KiTextureCachePurge(), 0u);
  EXPECT_EQ(ks_si_texture_purged(t), 0u);
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  EXPECT_EQ(ks_si_texture_purged(t), 1u);
  EXPECT_EQ(requests, 1);
  point(t, 0.5, 0.5);
  EXPECT_EQ(KiTextureCachePurge(), 0u);
  EXPECT_EQ(ks_si_texture_purged(t), 1u) << "no image runs: purged now";
  context()->can_purge_textures = context()->purge_textures = nullptr;
  KiTextureDestroy(t);
}

// A tiled texture purged and sampled again is built from its source's rows as it was
// made: from its file, and from a source image read through its texel table.
TEST_F(PurgeTest, ATiledTextureIsBuiltAgainAsItWasMade) {
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_MAP_A, 1), 0u);
  for (KtNat32 key : {KI_CTL_SHADING_TILED_SAT_LIMIT, KI_CTL_SHADING_TILED_SAT_TILE_X})
    ASSERT_EQ(set_nat32(key, 32), 0u);
  for (bool table : {false, true}) {
    SCOPED_TRACE(table ? "a source image of a texel table" : "a file");
    KtTexture *t = nullptr;
    if (table) {
      KtImage *image = make_image(120, 110, 24, pattern, 0, "source");
      ASSERT_TRUE(give_texel_table(image, linear));
      t = KiTextureCreate(image, 3);
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(KiImageDup(image, &t->source_image), 0u);  // the record's, destroyed with it
      KiImageDestroy(image);
    } else {
      t = read(120, 110);
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, table ? KI_TEXTURE_KIND_TILED_FLOAT : KI_TEXTURE_KIND_TILED);
    const DerivedData made = derived_data(t);
    ASSERT_EQ(KsTextureCachePurge(), 0u);
    ASSERT_EQ(ks_si_texture_purged(t), 1u);
    EXPECT_EQ(t->sat, nullptr);
    point(t, 0.5, 0.5);
    ASSERT_EQ(ks_si_texture_purged(t), 0u);
    EXPECT_TRUE(derived_data(t) == made);
    EXPECT_EQ(t->pixels, nullptr) << "the tiles are the texels' only copy";
    KiTextureDestroy(t);
  }
}

TEST_F(PurgeTest, TexturesMadePurgedAreBuiltAtTheirFirstSample) {
  ASSERT_EQ(set_bool(KI_CTL_SHADING_TEXTURE_CREATE_FLAG, 1), 0u);
  KtTexture *t = read(7, 5);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ks_si_texture_purged(t), 1u);
  EXPECT_EQ(t->block, nullptr);
  EXPECT_NEAR(point(t, 3.5 / 7, 2.5 / 5)[0], pattern(3, 2, 0) / 255.0, 1e-6);
  EXPECT_EQ(ks_si_texture_purged(t), 0u);
  KiTextureDestroy(t);
}

TEST_F(RecordTest, SamplingANullTextureOrWithABadCountChangesNothingItShouldNot) {
  float colour[3] = {5, 5, 5};
  EXPECT_EQ(KiTextureSamplePoint(colour, 3, nullptr), 0u);
  EXPECT_EQ(colour[0] + colour[1] + colour[2], 0.0f);
  KtTexture *t = make_texture(2, 2, 24, pattern, 3);
  colour[0] = colour[1] = 5;
  EXPECT_EQ(KiTextureSamplePoint(colour, 2, t), kBad);
  EXPECT_EQ(KiTextureSampleArea(colour, 0, t), kBad);
  EXPECT_EQ(colour[0], 5.0f);
  EXPECT_EQ(KiTextureSampleArea(nullptr, 3, t), kBad);
  KiTextureDestroy(t);
}

TEST_F(RecordTest, TheModuleDownTakesItsListedRecordsAlong) {
  KtImage *image = make_image(3, 3, 24, pattern, 0, "left");
  KtTexture *t = KiTextureCreate(image, 3);
  ASSERT_NE(t, nullptr);
  KiImageDestroy(image);
  // Not released: the shut-down frees it (the leak check would see what it did not).
}

}  // namespace
