// Bump maps: the gradient image, the bump cache and its keys, staggered tiling,
// purging and re-building from the file, and the normals the samplers give.
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/si_core.h"
#include "ki_bump.h"
#include "ki_fault.hpp"
#include "ki_string.h"
#include "ki_texture_cache.h"
#include "kimemman.h"
#include "texture_test.h"
#include "textures/si_texture_build.h"

namespace {

using namespace textest;
using shadetest::context;
namespace fs = std::filesystem;

double pattern(int x, int y, int c) { return (x * 37 + y * 91 + c * 50 + x * y * 3) % 256; }

std::string temp_path(const std::string &suffix) {
  return ::testing::TempDir() + ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
}

// The bytes of pixel (x, y) of an 8-bit image.
const unsigned char *pixel(const KtImage *image, int x, int y) {
  return static_cast<const unsigned char *>(image->data) + static_cast<size_t>(y) * image->row_offset +
         static_cast<size_t>(x) * (image->depth / 8);
}

// The gradient image of a width x height source (3 bytes or 1 a pixel), by the rule:
// 128 plus half the luminance step to the next pixel, rounded down; neighbours wrap.
std::vector<int> reference_gradients(int width, int height, bool grey, const std::function<int(int, int, int)> &src) {
  auto lum = [&](int x, int y) {
    x %= width;
    y %= height;
    if (grey) return src(x, y, 0);
    return static_cast<int>(static_cast<unsigned>(0.299 * src(x, y, 0) + 0.587 * src(x, y, 1) + 0.114 * src(x, y, 2)));
  };
  auto half = [](int d) { return 128 + static_cast<int>(std::floor(d / 2.0)); };
  std::vector<int> out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      out.push_back(half(lum(x + 1, y) - lum(x, y)));
      if (!grey) {
        out.push_back(half(lum(x, y + 1) - lum(x, y)));
        out.push_back(0);
      }
    }
  return out;
}

std::vector<int> image_bytes(const KtImage *image, int channels) {
  std::vector<int> out;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x)
      for (int c = 0; c < channels; ++c) out.push_back(pixel(image, x, y)[c]);
  return out;
}

// An independent staggered tiling of 3-byte texels (direction 1 squeezes rows, 2
// columns), as the cache keys record it.
using Texels = std::vector<std::array<int, 3>>;
Texels reference_tiling(int W, int H, const Texel &src, int direction, float offset) {
  Texels in(static_cast<size_t>(W) * H), out(in.size());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) in[y * W + x][c] = static_cast<int>(src(x, y, c));
  const bool s = direction == 1;
  const int side = s ? H : W, across = s ? W : H, n = side - 4;
  auto at = [&](Texels &v, int along, int other) -> std::array<int, 3> & {
    return s ? v[along * W + other] : v[other * W + along];
  };
  for (int i = 0; i < n; ++i) {
    const float d = static_cast<float>(i) * (static_cast<float>(side) / static_cast<float>(n));
    const int g = static_cast<int>(std::floor(d));
    const float f = d - static_cast<float>(g);
    const int g2 = g > side - 2 ? side - 1 : g + 1;
    for (int j = 0; j < across; ++j) {
      auto &o = at(out, 2 + i, j);
      for (int c = 0; c < 2; ++c)
        o[c] = static_cast<int>(static_cast<float>(at(in, g, j)[c]) * (1.0f - f) + static_cast<float>(at(in, g2, j)[c]) * f);
      o[2] = 0;
    }
  }
  const int k = static_cast<int>(static_cast<float>(across) * offset);
  auto mod = [&](int v) { return ((v % across) + across) % across; };
  for (int j = 0; j < across; ++j)
    for (int i = 0; i < 2; ++i) {
      at(out, i, j) = at(out, n + i, mod(j - k));
      at(out, n + 2 + i, j) = at(out, 2 + i, mod(j + k));
    }
  return out;
}

class BumpTest : public TextureTest {
 public:
  // The shading globals the samplers read, pointed at vectors of the test.
  KtVector N{0, 0, 1}, dPds{1, 0, 0}, dPdt{0, 1, 0};
  KtPoint Pw{0, 0, 0};
  KtShaderGlobals *g = nullptr;
  KtVector *saved[4] = {};
  KtPoint *saved_pw = nullptr;
  void SetUp() override {
    TextureTest::SetUp();
    g = context()->globals;
    saved[0] = g->N;
    saved[1] = g->dPds;
    saved[2] = g->dPdt;
    saved_pw = g->Pw;
    g->N = &N;
    g->dPds = &dPds;
    g->dPdt = &dPdt;
    g->Pw = &Pw;
    g->Ng = KtVector{0, 0, 1};
  }
  void TearDown() override {
    g->N = saved[0];
    g->dPds = saved[1];
    g->dPdt = saved[2];
    g->Pw = saved_pw;
  }
  // The normal the point sampler gives at the centre of texel (x, y).
  KtVector bumped(KtTexture *map, double amplitude, int x, int y, KtStatus *status = nullptr) {
    g->s = static_cast<float>((x + 0.5) / map->width);
    g->t = static_cast<float>((y + 0.5) / map->height);
    KtVector out{-9, -9, -9};
    const KtStatus s = KiBumpSamplePoint(&out, amplitude, map);
    if (status) *status = s;
    return out;
  }
};

// normalise(N - a dPds - b dPdt) in double, a and b from the gradient bytes.
KtVector expected_normal(const KtVector &n, const KtVector &u, const KtVector &v, double amplitude, int b0, int b1) {
  const double a = 2.0 * (b0 / 255.0 - 128.0 / 255.0) * amplitude, b = 2.0 * (b1 / 255.0 - 128.0 / 255.0) * amplitude;
  const double q[3] = {n.x - a * u.x - b * v.x, n.y - a * u.y - b * v.y, n.z - a * u.z - b * v.z};
  const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  return KtVector{static_cast<float>(q[0] / l), static_cast<float>(q[1] / l), static_cast<float>(q[2] / l)};
}

void expect_near(const KtVector &got, const KtVector &want, const std::string &what) {
  EXPECT_NEAR(got.x, want.x, 2e-6) << what;
  EXPECT_NEAR(got.y, want.y, 2e-6) << what;
  EXPECT_NEAR(got.z, want.z, 2e-6) << what;
}

TEST_F(BumpTest, GradientsOfGreyColourAndPaddedImages) {
  struct Case {
    int width, height, depth, pad;
  };
  for (const Case k : {Case{7, 5, 24, 0}, Case{7, 5, 32, 0}, Case{6, 4, 32, 5}, Case{5, 6, 8, 3}, Case{1, 4, 24, 0},
                       Case{4, 1, 24, 0}, Case{1, 1, 8, 0}}) {
    const std::string what = std::to_string(k.width) + "x" + std::to_string(k.height) + "/" + std::to_string(k.depth);
    KtImage *image = make_image(k.width, k.height, k.depth, pattern, k.pad);
    ASSERT_NE(image, nullptr);
    const bool grey = k.depth == 8;
    const std::vector<int> want =
        reference_gradients(k.width, k.height, grey, [](int x, int y, int c) { return static_cast<int>(pattern(x, y, c)); });
    EXPECT_EQ(KsImageToBumpMap(image), image) << what;
    EXPECT_EQ(image_bytes(image, grey ? 1 : 3), want) << what;
    if (k.depth == 32) {
      EXPECT_EQ(pixel(image, k.width - 1, k.height - 1)[3], 0x77) << "the fourth byte stays";
    }
    if (k.width == 1) {
      for (int y = 0; y < k.height; ++y) EXPECT_EQ(pixel(image, 0, y)[0], 128) << what;
    }
    if (k.height == 1 && !grey) {
      for (int x = 0; x < k.width; ++x) EXPECT_EQ(pixel(image, x, 0)[1], 128) << what;
    }
    KiImageDestroy(image);
  }
  // Float pixels are not read as bytes; nothing to convert gives null.
  KtImage *hdr = make_image(3, 3, 96, [](int, int, int) { return 0.5; });
  const std::vector<float> before(static_cast<float *>(hdr->data), static_cast<float *>(hdr->data) + 27);
  EXPECT_EQ(KsImageToBumpMap(hdr), nullptr);
  EXPECT_EQ(std::vector<float>(static_cast<float *>(hdr->data), static_cast<float *>(hdr->data) + 27), before);
  EXPECT_EQ(KiBumpCreate(hdr), nullptr);
  KiImageDestroy(hdr);
  // Nor are the bytes of an image read through its texel table, which stand for floats.
  KtImage *tabled = make_image(3, 3, 24, pattern);
  ASSERT_TRUE(give_texel_table(tabled, [](int b) { return static_cast<float>(b) / 8.0f; }));
  const std::vector<int> bytes = image_bytes(tabled, 3);
  EXPECT_EQ(KsImageToBumpMap(tabled), nullptr);
  EXPECT_EQ(KiBumpCreate(tabled), nullptr);
  EXPECT_EQ(image_bytes(tabled, 3), bytes);
  KiImageDestroy(tabled);
  EXPECT_EQ(KsImageToBumpMap(nullptr), nullptr);
  // Without memory for the luminance rows the image stays as it was.
  KtImage *image = make_image(4, 4, 24, pattern);
  const std::vector<int> raw = image_bytes(image, 3);
  ki::fault::arm(ki::fault::Site::allocate, 1);
  EXPECT_EQ(KsImageToBumpMap(image), nullptr);
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_EQ(image_bytes(image, 3), raw);
  kitest::DiagnosticCapture diags;
  ki::fault::arm(ki::fault::Site::allocate, 1);
  EXPECT_EQ(KiBumpCreate(image), nullptr);
  ki::fault::disarm(ki::fault::Site::allocate);
  ASSERT_EQ(diags.numbered(KI_DIAG_BUMP_FAILED).size(), 1u);
  EXPECT_EQ(diags.numbered(KI_DIAG_BUMP_FAILED)[0].status, 0x20000006u);
  EXPECT_EQ(context()->texture_cache->bump_list, nullptr);
  KiImageDestroy(image);
}

TEST_F(BumpTest, SameNamedImagesShareOneMap) {
  KtImage *a = make_image(6, 4, 24, pattern, 0, "rock.tga");
  KtImage *b = make_image(6, 4, 24, pattern, 0, "rock.tga");
  const std::vector<int> untouched = image_bytes(b, 3);
  KtTexture *map = KiBumpCreate(a);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->channels, 3u);
  EXPECT_STREQ(map->name, "rock.tga");
  EXPECT_STREQ(map->path, "rock.tga");
  EXPECT_EQ(map->recreate != ks_si_recreate_texture, true);
  EXPECT_EQ(KiBumpCreate(b), map);
  EXPECT_EQ(map->ref_count, 2);
  EXPECT_EQ(image_bytes(b, 3), untouched) << "a cache hit converts nothing";
  // Not a texture of the texture cache: found by the bump cache only.
  EXPECT_EQ(context()->texture_cache->sat_list, nullptr);
  EXPECT_EQ(KiTextureRead("rock.tga", 3), nullptr);
  // The getter gives the gradient image back.
  auto source = reinterpret_cast<KtImage *(*)(KtTexture *)>(KiCallBackGet(KI_CB_SHADING_BUMP_SOURCE_IMAGE));
  ASSERT_NE(source, nullptr);
  KtImage *gradients = source(map);
  ASSERT_NE(gradients, nullptr);
  EXPECT_EQ(image_bytes(gradients, 3), image_bytes(a, 3));
  KiImageDestroy(gradients);
  EXPECT_EQ(KiBumpGetSourceImage(nullptr), nullptr);
  // A second, unnamed map goes to the head of the cache; releases unlink at the last.
  KtImage *c = make_image(3, 3, 8, pattern);
  KtTexture *grey = KiBumpCreate(c);
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(grey->channels, 1u);
  EXPECT_EQ(context()->texture_cache->bump_list, grey);
  EXPECT_EQ(grey->next, map);
  EXPECT_EQ(KiBumpDestroy(map), 0u);
  EXPECT_EQ(map->ref_count, 1);
  EXPECT_EQ(grey->next, map);
  EXPECT_EQ(KiBumpDestroy(map), 0u);
  EXPECT_EQ(grey->next, nullptr);
  EXPECT_EQ(KiBumpDestroy(grey), 0u);
  EXPECT_EQ(context()->texture_cache->bump_list, nullptr);
  EXPECT_EQ(KiBumpDestroy(nullptr), 0u);
  for (KtImage *i : {a, b, c}) KiImageDestroy(i);
  // The functions answer by their ids.
  EXPECT_EQ(KiCallBackGet(KI_CB_SHADING_BUMP_CREATE), ki::as_func(KiBumpCreate));
  EXPECT_EQ(KiCallBackGet(KI_CB_SHADING_BUMP_SAMPLE_AREA), ki::as_func(KiBumpSampleArea));
  EXPECT_EQ(KiCallBackGet(KI_CB_SHADING_BUMP_TILE_READ), ki::as_func(KiBumpTileRead));
}

TEST_F(BumpTest, SamplesTiltTheNormalAlongTheTangents) {
  KtImage *image = make_image(8, 6, 24, pattern);
  KtTexture *map = KiBumpCreate(image);
  ASSERT_NE(map, nullptr);
  N = KtVector{0.1f, -0.2f, 0.9f};
  dPds = KtVector{0.9f, 0.1f, 0.05f};
  dPdt = KtVector{-0.1f, 1.2f, 0.2f};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      KtStatus s = 1;
      const KtVector got = bumped(map, 1.7, x, y, &s);
      EXPECT_EQ(s, 0u);
      expect_near(got, expected_normal(N, dPds, dPdt, 1.7, pixel(image, x, y)[0], pixel(image, x, y)[1]),
                  std::to_string(x) + "," + std::to_string(y));
    }
  // Over a footprint of one texel the area sampler gives the same; the out normal
  // may be N itself.
  {
    FixedFootprint footprint({KtSTRect{3.0f / 8, 4.0f / 8, 2.0f / 6, 3.0f / 6}});
    g->s = 3.5f / 8;
    g->t = 2.5f / 6;
    const KtVector n0 = N;
    ASSERT_EQ(KiBumpSampleArea(g->N, 1.7, map), 0u);
    expect_near(N, expected_normal(n0, dPds, dPdt, 1.7, pixel(image, 3, 2)[0], pixel(image, 3, 2)[1]), "area");
  }
  // A null map leaves the output alone.
  KtVector out{5, 6, 7};
  EXPECT_EQ(KiBumpSamplePoint(&out, 1.0, nullptr), 0u);
  EXPECT_EQ(out.x, 5.0f);
  KiBumpDestroy(map);
  KiImageDestroy(image);

  // A grey map holds only the s gradient, which tilts along both tangents (b = a).
  KtImage *grey = make_image(5, 3, 8, pattern);
  map = KiBumpCreate(grey);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->channels, 1u);
  N = KtVector{0, 0, 1};
  const int byte = pixel(grey, 2, 1)[0];
  expect_near(bumped(map, 0.8, 2, 1), expected_normal(N, dPds, dPdt, 0.8, byte, byte), "grey");
  KiBumpDestroy(map);
  KiImageDestroy(grey);

  // A uniform image: bytes 128, and the normal only normalised.
  KtImage *flat = make_image(4, 4, 24, [](int, int, int) { return 90.0; });
  map = KiBumpCreate(flat);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(image_bytes(flat, 3)[0], 128);
  EXPECT_EQ(image_bytes(flat, 3)[1], 128);
  N = KtVector{0, 0, 2};
  expect_near(bumped(map, 5.0, 1, 1), KtVector{0, 0, 1}, "flat");
  KiBumpDestroy(map);
  KiImageDestroy(flat);
}

TEST_F(BumpTest, ImagesWithoutPixelsOrTooWideMakeNoMap) {
  kitest::DiagnosticCapture diags;
  KtImage *empty = KiImageCreate();
  empty->width = 0;
  empty->height = 5;
  empty->depth = 24;
  empty->file_name = KsStringNew("empty.tga");
  EXPECT_EQ(KiBumpCreate(empty), nullptr);
  std::vector<std::pair<KtStatus, KtNat32>> got;
  for (const auto &d : diags.all())
    if (d.number != KI_DIAG_BUMP_CONVERT && d.number != KI_DIAG_BUMP_CONVERTED) got.emplace_back(d.status, d.number);
  using P = std::vector<std::pair<KtStatus, KtNat32>>;
  EXPECT_EQ(got, (P{{0x20000000u, 1397u}, {0x20000006u, 578u}}));
  ASSERT_FALSE(diags.numbered(1397).empty());
  EXPECT_EQ(diags.numbered(1397)[0].strings, std::vector<std::string>{"empty.tga"});
  KiImageDestroy(empty);

  diags.clear();
  got.clear();
  KtImage *wide = make_image(16385, 1, 8, pattern, 0, "wide.tga");
  EXPECT_EQ(KiBumpCreate(wide), nullptr);
  for (const auto &d : diags.all())
    if (d.number != KI_DIAG_BUMP_CONVERT && d.number != KI_DIAG_BUMP_CONVERTED) got.emplace_back(d.status, d.number);
  EXPECT_EQ(got, (P{{0x20000000u, 1397u}, {0x40000000u, 1397u}, {0x20000006u, 578u}}));
  EXPECT_EQ(context()->texture_cache->bump_list, nullptr);
  KiImageDestroy(wide);
}

TEST_F(BumpTest, StaggeredTilingFollowsItsKey) {
  struct Case {
    int width, height, direction;
    float offset;
  };
  for (const Case k : {Case{10, 12, 1, 0.3f}, Case{13, 9, 2, 0.45f}, Case{9, 9, 1, 0.999f}}) {
    const std::string what = std::to_string(k.direction) + "/" + std::to_string(k.offset);
    KtImage *image = make_image(k.width, k.height, 24, pattern, 3, "courses.tga");
    KtTexture *map = KiBumpTileCreate(image, k.direction, k.offset);
    ASSERT_NE(map, nullptr) << what;
    const Texels tiled = reference_tiling(k.width, k.height, pattern, k.direction, k.offset);
    const std::vector<int> want = reference_gradients(k.width, k.height, false, [&](int x, int y, int c) {
      return tiled[static_cast<size_t>(y) * k.width + x][c];
    });
    EXPECT_EQ(image_bytes(image, 3), want) << what;
    KiBumpDestroy(map);
    KiImageDestroy(image);
  }
  // The key: the tiling between base and extension.
  KtImage *bricks = make_image(8, 8, 24, pattern, 0, "bricks.tif");
  KtTexture *map = KiBumpTileCreate(bricks, 1, 0.5f);
  ASSERT_NE(map, nullptr);
  EXPECT_STREQ(map->path, "bricksS3F000000.tif");
  EXPECT_STREQ(map->name, "bricks.tif");
  KtImage *again = make_image(8, 8, 24, pattern, 0, "bricks.tif");
  EXPECT_EQ(KiBumpTileCreate(again, 1, 0.5f), map);
  EXPECT_EQ(map->ref_count, 2);
  // Untiled (no direction, or no offset) the name is the key: another map.
  KtTexture *plain = KiBumpTileCreate(again, 0, 0.5f);
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->path, "bricks.tif");
  EXPECT_EQ(KiBumpTileCreate(again, 2, 0.0f), plain);
  for (KtTexture *t : {map, map, plain, plain}) KiBumpDestroy(t);
  KiImageDestroy(bricks);
  KiImageDestroy(again);
  // Too short to squeeze: left as it is, still cached under the tiled name.
  KtImage *low = make_image(6, 7, 24, pattern, 0, "low.tga");
  KtImage *copy = make_image(6, 7, 24, pattern);
  map = KiBumpTileCreate(low, 1, 0.5f);
  ASSERT_NE(map, nullptr);
  EXPECT_STREQ(map->path, "lowS3F000000.tga");
  ASSERT_NE(KsImageToBumpMap(copy), nullptr);
  EXPECT_EQ(image_bytes(low, 3), image_bytes(copy, 3));
  KiBumpDestroy(map);
  KiImageDestroy(low);
  KiImageDestroy(copy);
  // Tiling reads three bytes a pixel: other depths make no tiled map.
  kitest::DiagnosticCapture diags;
  for (int depth : {32, 8}) {
    KtImage *other = make_image(10, 10, depth, pattern, 0, "other.tga");
    const std::vector<int> raw = image_bytes(other, depth / 8);
    EXPECT_EQ(KiBumpTileCreate(other, 2, 0.25f), nullptr) << depth;
    EXPECT_EQ(image_bytes(other, depth / 8), raw) << depth;
    KiImageDestroy(other);
  }
  EXPECT_EQ(diags.numbered(KI_DIAG_BUMP_FAILED).size(), 2u);
  EXPECT_EQ(context()->texture_cache->bump_list, nullptr);
}

class BumpFileTest : public BumpTest {
 public:
  fs::path dir;
  void SetUp() override {
    BumpTest::SetUp();
    dir = temp_path("_dir");
    fs::create_directories(dir);
    const std::string path = "nowhere;" + dir.string();
    ASSERT_EQ(set(KI_CTL_SHADING_TEXTURE_PATH, ki::data_string(path.c_str())), 0u);
    ASSERT_EQ(set_nat32(KI_CTL_SHADING_TEXTURE_PURGE, 1), 0u);
  }
  void TearDown() override {
    BumpTest::TearDown();
    fs::remove_all(dir);
  }
  std::vector<KtVector> all_normals(KtTexture *map) {
    std::vector<KtVector> out;
    for (KtNat32 y = 0; y < map->height; ++y)
      for (KtNat32 x = 0; x < map->width; ++x) out.push_back(bumped(map, 1.0, static_cast<int>(x), static_cast<int>(y)));
    return out;
  }
};

bool same(const std::vector<KtVector> &a, const std::vector<KtVector> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z) return false;
  return true;
}

TEST_F(BumpFileTest, TiledFilesAreKeyedAndRebuiltFromTheKey) {
  write_tga((dir / "wall.tga").string(), 11, 10, pattern);
  kitest::DiagnosticCapture diags;
  KtTexture *map = KiBumpTileRead("wall.tga", 2, 0.25f);
  ASSERT_NE(map, nullptr);
  EXPECT_STREQ(map->path, "wallT3E800000.tga");
  EXPECT_STREQ(map->name, "wall.tga");
  EXPECT_TRUE(diags.has(KI_DIAG_BUMP_READ));
  EXPECT_TRUE(diags.has(KI_DIAG_BUMP_FILE_READ));
  EXPECT_EQ(KiBumpTileRead("wall.tga", 2, 0.25f), map);
  EXPECT_EQ(map->ref_count, 2);
  // The samples follow the tiled gradients.
  const Texels tiled = reference_tiling(11, 10, pattern, 2, 0.25f);
  const std::vector<int> grads =
      reference_gradients(11, 10, false, [&](int x, int y, int c) { return tiled[static_cast<size_t>(y) * 11 + x][c]; });
  expect_near(bumped(map, 1.0, 1, 4), expected_normal(N, dPds, dPdt, 1.0, grads[(4 * 11 + 1) * 3], grads[(4 * 11 + 1) * 3 + 1]),
              "seam");
  const std::vector<KtVector> before = all_normals(map);
  // Purged, the first sample reads the file again and tiles it as the key says.
  ASSERT_EQ(KsTextureCachePurge(), 0u);
  ASSERT_EQ(ks_si_texture_purged(map), 1u);
  EXPECT_EQ(map->block, nullptr);
  EXPECT_TRUE(same(all_normals(map), before));
  EXPECT_EQ(ks_si_texture_purged(map), 0u);
  EXPECT_STREQ(map->path, "wallT3E800000.tga");
  // KiBumpRead is the untiled read: another key, another map.
  KtTexture *plain = KiBumpRead("wall.tga");
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(plain, map);
  EXPECT_STREQ(plain->path, "wall.tga");
  // A file gone after the purge: the re-build fails and the samples leave N as it is.
  ASSERT_EQ(KsTextureCachePurge(), 0u);
  ASSERT_EQ(ks_si_texture_purged(plain), 1u);
  fs::remove(dir / "wall.tga");
  KtStatus s = 0;
  const KtVector got = bumped(map, 1.0, 2, 2, &s);
  EXPECT_TRUE(KI_FAILED(s));
  EXPECT_EQ(got.x, -9.0f) << "the out normal is left alone";
  EXPECT_TRUE(KI_FAILED(KiBumpSampleArea(&N, 1.0, plain)));
  expect_near(N, KtVector{0, 0, 1}, "N stays");
  for (KtTexture *t : {map, map, plain}) KiBumpDestroy(t);
  // A file that is not there.
  diags.clear();
  EXPECT_EQ(KiBumpRead("missing.tga"), nullptr);
  ASSERT_EQ(diags.numbered(KI_DIAG_BUMP_NOT_FOUND).size(), 1u);
  EXPECT_EQ(diags.numbered(KI_DIAG_BUMP_NOT_FOUND)[0].status, 0x20000000u);
  EXPECT_EQ(KiBumpRead(""), nullptr);
  EXPECT_EQ(KiBumpRead(nullptr), nullptr);
}

TEST_F(BumpFileTest, MapsThatCannotBeRebuiltAreNeverPurged) {
  // Made from images whose names find no file, or whose tiled key has no place.
  KtImage *memory = make_image(9, 9, 24, pattern, 0, "memory.tga");
  KtImage *dotless = make_image(9, 9, 24, pattern, 0, "dotless");
  write_tga((dir / "dotless").string(), 9, 9, pattern);
  KtTexture *a = KiBumpCreate(memory);
  KtTexture *b = KiBumpTileCreate(dotless, 1, 0.5f);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->path, "dotlessS3F000000");
  const std::vector<KtVector> before_a = all_normals(a), before_b = all_normals(b);
  ASSERT_EQ(KsTextureCachePurge(), 0u);
  EXPECT_EQ(ks_si_texture_purged(a), 0u);
  EXPECT_EQ(ks_si_texture_purged(b), 0u);
  EXPECT_TRUE(same(all_normals(a), before_a));
  EXPECT_TRUE(same(all_normals(b), before_b));
  // Once the file is there, the map of the image in memory can go and come back.
  write_tga((dir / "memory.tga").string(), 9, 9, pattern);
  ASSERT_EQ(KsTextureCachePurge(), 0u);
  EXPECT_EQ(ks_si_texture_purged(a), 1u);
  EXPECT_TRUE(same(all_normals(a), before_a));
  KiBumpDestroy(a);
  KiBumpDestroy(b);
  KiImageDestroy(memory);
  KiImageDestroy(dotless);
}

// The application's dPds hook: a vector the test chooses, or a failure.
KtVector g_hook_vector{1, 0, 0};
bool g_hook_fails = false;
int g_hook_calls = 0;
KtStatus dpds_hook(KtPoint *, KtVector *v) {
  ++g_hook_calls;
  if (g_hook_fails) {
    *v = KtVector{-1, 0, 0};
    return KI_STATUS_BAD_ARG;
  }
  *v = g_hook_vector;
  return 0;
}

TEST_F(BumpTest, ProtrudedSamplingRightsTheFrame) {
  KtImage *image = make_image(8, 6, 24, pattern);
  KtTexture *map = KiBumpCreate(image);
  ASSERT_NE(map, nullptr);
  const int b0 = pixel(image, 3, 2)[0], b1 = pixel(image, 3, 2)[1];
  dPds = KtVector{1, 0, 0};
  dPdt = KtVector{0, -1, 0};  // left-handed with Ng = +z
  const KtVector turned_v = expected_normal(N, dPds, KtVector{0, 1, 0}, 1.0, b0, b1);
  const KtVector as_given = expected_normal(N, dPds, dPdt, 1.0, b0, b1);
  expect_near(bumped(map, 1.0, 3, 2), as_given, "off: as given");
  ASSERT_EQ(set_bool(KI_CTL_SHADING_PROTRUDED_BUMP, 1), 0u);
  EXPECT_EQ(context()->protruded_bump, 1u);
  kitest::DiagnosticCapture diags;
  expect_near(bumped(map, 1.0, 3, 2), turned_v, "dPdt turned");
  EXPECT_FALSE(diags.has(KI_DIAG_BUMP_TANGENTS));
  // A degenerate dPds warns on every sample.
  dPds = KtVector{1e-4f, 0, 0};
  bumped(map, 1.0, 3, 2);
  bumped(map, 1.0, 3, 2);
  EXPECT_EQ(diags.numbered(KI_DIAG_BUMP_TANGENTS).size(), 2u) << "once a sample";
  dPds = KtVector{1, 0, 0};
  // A hook pointing the other way turns dPds; a failing one counts as dPds itself.
  diags.clear();
  ASSERT_EQ(KiCallBackSet(KI_CB_SHADING_BUMP_DPDS, ki::as_func(dpds_hook)), 0u);
  g_hook_vector = KtVector{-2, 0.5f, 0};
  dPdt = KtVector{0, 1, 0};
  // U turned to -x makes the frame left-handed, so V turns as well.
  expect_near(bumped(map, 1.0, 3, 2), expected_normal(N, KtVector{-1, 0, 0}, KtVector{0, -1, 0}, 1.0, b0, b1), "hook");
  g_hook_fails = true;
  expect_near(bumped(map, 1.0, 3, 2), expected_normal(N, dPds, dPdt, 1.0, b0, b1), "failed hook");
  g_hook_fails = false;
  EXPECT_EQ(g_hook_calls, 2);
  EXPECT_FALSE(diags.has(KI_DIAG_BUMP_TANGENTS));
  // Without a hook neither test runs.
  ASSERT_EQ(KiCallBackSet(KI_CB_SHADING_BUMP_DPDS, nullptr), 0u);
  dPds = KtVector{1e-4f, 0, 0};
  dPdt = KtVector{0, -1, 0};
  expect_near(bumped(map, 1.0, 3, 2), expected_normal(N, dPds, dPdt, 1.0, b0, b1), "no hook");
  EXPECT_FALSE(diags.has(KI_DIAG_BUMP_TANGENTS));
  ASSERT_EQ(set_bool(KI_CTL_SHADING_PROTRUDED_BUMP, 0), 0u);
  KiBumpDestroy(map);
  KiImageDestroy(image);
}

// The entry's control function may be called with a value of another type: the
// samplers still follow the flag it stores.
TEST_F(BumpTest, TheBumpSamplersFollowTheProtrudedFlagStored) {
  ASSERT_EQ(set_bool(KI_CTL_SHADING_PROTRUDED_BUMP, 1), 0u);
  const KtFunc protruded_point = context()->bump_sample_point, protruded_area = context()->bump_sample_area;
  ASSERT_EQ(set_bool(KI_CTL_SHADING_PROTRUDED_BUMP, 0), 0u);
  const KtFunc plain_point = context()->bump_sample_point, plain_area = context()->bump_sample_area;
  ASSERT_NE(protruded_point, plain_point);
  ASSERT_NE(protruded_area, plain_area);
  for (const KtNat32 flag : {1u, 0u}) {
    SCOPED_TRACE(flag);
    _data v = ki::data_nat32(flag);
    EXPECT_EQ(ks_si_entry_control_set(KI_CTL_SHADING_PROTRUDED_BUMP, &v), 0u);
    EXPECT_EQ(context()->protruded_bump, flag);
    EXPECT_EQ(context()->bump_sample_point, flag ? protruded_point : plain_point);
    EXPECT_EQ(context()->bump_sample_area, flag ? protruded_area : plain_area);
  }
}

}  // namespace
