// A cube's edges drawn as pipes of width 0.05, rendered by the standard renderer
// (Phong, N . L of a light from the eye's side) into a 240 x 240 picture: the
// pipe's expansion is eight balls at the corners and twelve tubes along the edges.
// Each expanded surface is tessellated here from its own evaluators, as a fine
// fixed grid, so that the picture shows the pipe's geometry itself. The test checks
// the pixels at every corner and every edge's middle (lit) and at the faces'
// middles (background); with KI_PIPE_PICTURE set, the picture is written there as
// a PPM with those pixels beside it (a ".json") for the Pillow check.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kidriver.h"
#include "kirenstd.h"
#include "kishader.h"
#include "pe_test.h"
#include "render_test.h"

namespace {

using namespace petest;
using rendertest::driver;

constexpr KtNat32 kSide = 240;
constexpr double kWidth = 0.05;

struct Probe {
  std::string what;
  KtInt32 x, y;
  bool lit;
};

// The surface as a mesh of triangles over an nu x nv grid of its parameter range,
// with the surface's normals; triangles that collapse at a pole are left out.
KtPrim *tessellated(KtPrim *surface, KtMaterial *m) {
  KtSurfaceClass *c = nullptr;
  void *data = nullptr;
  KtDouble range[4] = {};
  KsQuerySurfacePrimitive(surface, &c, &data, range);
  auto point = reinterpret_cast<KtSurfPointFunc>(c->call_backs[KI_SURF_CLASS_POINT]);
  auto normal = reinterpret_cast<KtSurfNormalFunc>(c->call_backs[KI_SURF_CLASS_NORMAL]);
  constexpr int nu = 32, nv = 16;
  std::vector<float> world, normals;
  for (int j = 0; j <= nv; ++j)
    for (int i = 0; i <= nu; ++i) {
      const KtDouble uv[2] = {range[0] + (range[1] - range[0]) * i / nu, range[2] + (range[3] - range[2]) * j / nv};
      KtDouble p[3] = {}, n[3] = {0, 0, 1};
      point(data, uv, p);
      if (normal(data, uv, n) != 0) n[0] = n[1] = 0, n[2] = 1;
      world.insert(world.end(), {float(p[0]), float(p[1]), float(p[2])});
      normals.insert(normals.end(), {float(n[0]), float(n[1]), float(n[2])});
    }
  auto at = [&](int i, int j) { return KtNat32(j * (nu + 1) + i); };
  auto apart = [&](KtNat32 a, KtNat32 b) {
    double d = 0;
    for (int k = 0; k < 3; ++k) d += std::pow(world[3 * a + k] - world[3 * b + k], 2);
    return d > 1e-14;
  };
  std::vector<KtNat32> counts, indices;
  auto triangle = [&](KtNat32 a, KtNat32 b, KtNat32 d) {
    if (!apart(a, b) || !apart(b, d) || !apart(a, d)) return;
    counts.push_back(3);
    indices.insert(indices.end(), {a, b, d});
  };
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
  const _data values[2] = {ki::data_ptr(world.data()), ki::data_ptr(normals.data())};
  KtPrim *p = KiPrimitiveCreateMesh(KtInt32(counts.size()), nullptr, counts.data(), indices.data(), 2, codes, values);
  if (!p) return nullptr;
  KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
  KiPrimitiveSetSidedness(p, 1);
  KiPrimitiveSetMaterial(p, m);
  return p;
}

void write_picture(const std::vector<Probe> &probes, const char *path) {
  if (std::FILE *f = std::fopen(path, "wb")) {
    std::fprintf(f, "P6\n%u %u\n255\n", kSide, kSide);
    for (KtNat32 y = 0; y < kSide; ++y) std::fwrite(driver().rows[y].data(), 1, 3 * kSide, f);
    std::fclose(f);
  }
  const std::string json = std::string(path) + ".json";
  if (std::FILE *f = std::fopen(json.c_str(), "w")) {
    std::fprintf(f, "[\n");
    for (size_t i = 0; i < probes.size(); ++i)
      std::fprintf(f, "  {\"what\": \"%s\", \"x\": %d, \"y\": %d, \"lit\": %s}%s\n", probes[i].what.c_str(),
                   probes[i].x, probes[i].y, probes[i].lit ? "true" : "false", i + 1 < probes.size() ? "," : "");
    std::fprintf(f, "]\n");
    std::fclose(f);
  }
}

struct PipePicture : rendertest::RenderTest {
  void SetUp() override {
    RenderTest::SetUp();
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntrySurfaces);
    KiInstallModule(KiEntryImplicitGeometry);
    KiInstallModule(KiEntryFaceter);
    KiInstallModule(KiEntryPipe);
    ASSERT_EQ(KiSystemStart() & 2u, 0u);
  }
};

// Brightest component of a pixel.
int level(KtInt32 x, KtInt32 y) {
  const auto &row = driver().rows[size_t(y)];
  return std::max({row[3 * size_t(x)], row[3 * size_t(x) + 1], row[3 * size_t(x) + 2]});
}
bool lit_near(KtInt32 x, KtInt32 y) {
  for (KtInt32 dy = -1; dy <= 1; ++dy)
    for (KtInt32 dx = -1; dx <= 1; ++dx)
      if (x + dx >= 0 && y + dy >= 0 && x + dx < KtInt32(kSide) && y + dy < KtInt32(kSide) && level(x + dx, y + dy) > 24)
        return true;
  return false;
}

TEST_F(PipePicture, ACubesEdgesShowTwelveTubesAndEightBalls) {
  const KtPoint from{2.4f, 1.8f, 3.4f}, to{0, 0, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 32), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, kSide, kSide, 1.0), 0u);
  ASSERT_EQ(KiViewSetClipping(nullptr, 0.5, 50.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  const float l = std::sqrt(2.4f * 2.4f + 3.0f * 3.0f + 3.4f * 3.4f);
  rendertest::g_light = KtVector{2.4f / l, 3.0f / l, 3.4f / l};

  // The unit cube centred at the origin: eight corners, six faces.
  std::vector<P3> corners;
  for (int k = 0; k < 8; ++k) corners.push_back({k & 1 ? 0.5f : -0.5f, k & 2 ? 0.5f : -0.5f, k & 4 ? 0.5f : -0.5f});
  KtPrim *cube = mesh(corners, {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}});
  ASSERT_NE(cube, nullptr);
  KtPrim *pipe = KiPrimitiveCreatePipeFromMesh(cube);
  ASSERT_NE(pipe, nullptr);
  own_flags(pipe, KI_PIPE_FLAG_EDGES | KI_PIPE_FLAG_JOINTS);
  own_width(pipe, kWidth);

  std::vector<KtPrim *> drawn;
  KtMaterial *m = material("nl");
  {
    Expanded e(pipe);
    ASSERT_EQ(e.count(true), 8u);
    ASSERT_EQ(e.count(false), 12u);
    for (const Shape &s : e.shapes) {
      EXPECT_NEAR(s.ra, kWidth / 2, 1e-9);
      KtPrim *t = tessellated(s.prim, m);
      ASSERT_NE(t, nullptr);
      drawn.push_back(t);
    }
  }
  // Only the tubes and balls are drawn: the cube itself would hide the back ones.
  KiPrimitiveDestroy(pipe);
  KiPrimitiveDestroy(cube);
  prims.insert(prims.begin(), drawn.begin(), drawn.end());
  scene();
  ASSERT_EQ(KiExecute(KI_PROCESS_RENDER_PHONG), 0u);
  ASSERT_EQ(driver().rows.size(), kSide);

  std::vector<Probe> probes;
  auto probe = [&](const std::string &what, float x, float y, float z, bool lit) {
    const KtPoint p{x, y, z};
    KtInt32 px[2] = {0, 0};
    KiViewProjectWorldToImage(&p, px);
    probes.push_back({what, px[0], px[1], lit});
  };
  for (int k = 0; k < 8; ++k)
    probe("ball " + std::to_string(k), corners[size_t(k)][0], corners[size_t(k)][1], corners[size_t(k)][2], true);
  // The edges join corners that differ in one coordinate.
  int tube = 0;
  for (int a = 0; a < 8; ++a)
    for (int bit : {1, 2, 4}) {
      const int b = a | bit;
      if (b == a) continue;
      const P3 &p = corners[size_t(a)], &q = corners[size_t(b)];
      probe("tube " + std::to_string(tube++), (p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2, true);
    }
  ASSERT_EQ(tube, 12);
  // Points of the faces well away from every tube as seen (the cube is open: the
  // back tubes show through it) are background.
  auto pixel_of = [](const P3 &p) {
    const KtPoint w{p[0], p[1], p[2]};
    KtInt32 px[2] = {0, 0};
    KiViewProjectWorldToImage(&w, px);
    return std::array<double, 2>{double(px[0]), double(px[1])};
  };
  auto from_tubes = [&](const std::array<double, 2> &x) {
    double best = 1e30;
    for (int a = 0; a < 8; ++a)
      for (int bit : {1, 2, 4}) {
        if ((a | bit) == a) continue;
        const auto p = pixel_of(corners[size_t(a)]), q = pixel_of(corners[size_t(a | bit)]);
        const double dx = q[0] - p[0], dy = q[1] - p[1];
        const double t = std::clamp(((x[0] - p[0]) * dx + (x[1] - p[1]) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        best = std::min(best, std::hypot(x[0] - p[0] - t * dx, x[1] - p[1] - t * dy));
      }
    return best;
  };
  int empty = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (float side : {-0.5f, 0.5f})
      for (float u : {-0.25f, 0.0f, 0.25f})
        for (float v : {-0.25f, 0.0f, 0.25f}) {
          P3 p{};
          p[size_t(axis)] = side;
          p[size_t((axis + 1) % 3)] = u;
          p[size_t((axis + 2) % 3)] = v;
          if (from_tubes(pixel_of(p)) < 12) continue;
          probe("face point " + std::to_string(empty++), p[0], p[1], p[2], false);
        }
  ASSERT_GE(empty, 6);
  for (const Probe &p : probes) {
    ASSERT_TRUE(p.x >= 0 && p.y >= 0 && p.x < KtInt32(kSide) && p.y < KtInt32(kSide)) << p.what;
    EXPECT_EQ(lit_near(p.x, p.y), p.lit) << p.what << " at " << p.x << ", " << p.y;
  }
  if (const char *path = std::getenv("KI_PIPE_PICTURE")) write_picture(probes, path);
}

}  // namespace
