// A paved floor seen from above, shaded through the two paving shaders' entries one
// pixel at a time and lit by a lamp low to one side: the relief's normal and the
// painted colour give each pixel's light. The stones are level, so the relief is
// the joints' dip alone. With KI_PICTURE_DIR set the test writes the
// lit floor, the same floor without the relief and the mortar mask (white where the
// painted colour is mortar) as display-encoded PPM pictures for a Pillow check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "po_test_kernel.h"

namespace {

constexpr int kSide = 256;
constexpr float kWorld = 3.0f;                 // floor units across the picture
constexpr float kLamp[3] = {-2.0f, 1.5f, 2.5f};  // low on the left

struct Picture {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(3 * kSide * kSide);
  void set(int x, int y, float r, float g, float b) {
    const float v[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
      const double encoded = std::pow(std::clamp(double(v[c]), 0.0, 1.0), 1 / 2.2);
      bytes[3 * (y * kSide + x) + c] = static_cast<unsigned char>(std::lround(255 * encoded));
    }
  }
  void write(const char *name) const {
    const char *dir = std::getenv("KI_PICTURE_DIR");
    if (!dir) return;
    const std::string path = std::string(dir) + "/" + name + ".ppm";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      std::fprintf(f, "P6\n%d %d\n255\n", kSide, kSide);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
};

TEST(PavingPicture, ALitFloorShowsTheJointsInColourAndRelief) {
  potest::Kernel kernel({.interfaces = true});
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  KtShader *colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "paving");
  KtShader *relief = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "paving");
  KtShader *mask = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "paving");
  ASSERT_TRUE(colour && relief && mask);
  // The mask: the same pattern, stone white and mortar black.
  _data white = ki::data_none(), black = ki::data_none();
  white.type = black.type = KI_TYPE_COLOUR;
  white.value.colour = KtColour{1, 1, 1};
  black.value.colour = KtColour{0, 0, 0};
  const _data none = ki::data_float(0);
  KiShaderSetArg(mask, "paving colour 1", &white);
  KiShaderSetArg(mask, "paving colour 2", &white);
  KiShaderSetArg(mask, "paving grain variation", &none);
  KiShaderSetArg(mask, "mortar centre colour", &black);
  KiShaderSetArg(mask, "mortar edge colour", &black);
  // Level stones, so that the relief shows at the joints alone.
  const _data level = ki::data_float(1);
  KiShaderSetArg(relief, "paving height 1", &level);
  KiShaderSetArg(relief, "paving height 2", &level);
  KiShaderSetArg(relief, "paving grain variation", &none);
  for (KtShader *s : {colour, relief, mask}) ASSERT_EQ(KiShaderReset(s), 0u);

  Picture lit, flat, mortar;
  KtPoint p{};
  KtVector n{};
  g->P = g->Pw = &p;
  g->N = &n;
  int joints = 0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      p = KtPoint{(x + 0.5f) * kWorld / kSide, (kSide - y - 0.5f) * kWorld / kSide, 0};
      const float to[3] = {kLamp[0] - p.x, kLamp[1] - p.y, kLamp[2] - p.z};
      const float length = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
      const auto light = [&](const KtVector &normal) {
        return std::max(0.0f, (normal.x * to[0] + normal.y * to[1] + normal.z * to[2]) / length) * 0.9f;
      };
      n = KtVector{0, 0, 1};
      g->Co = KtColour{1, 1, 1};
      ASSERT_EQ(KiShaderExecute(mask), 0u);
      const bool in_mortar = g->Co.r < 1;
      joints += in_mortar;
      mortar.set(x, y, in_mortar ? 1.0f : 0.0f, in_mortar ? 1.0f : 0.0f, in_mortar ? 1.0f : 0.0f);
      g->Co = KtColour{1, 1, 1};
      ASSERT_EQ(KiShaderExecute(colour), 0u);
      const KtColour c = g->Co;
      const float level = light(n);
      flat.set(x, y, c.r * level, c.g * level, c.b * level);
      ASSERT_EQ(KiShaderExecute(relief), 0u);
      const float bumped = light(n);
      lit.set(x, y, c.r * bumped, c.g * bumped, c.b * bumped);
    }
  g->P = g->Pw = nullptr;
  g->N = nullptr;
  lit.write("paving_lit");
  flat.write("paving_flat");
  mortar.write("paving_mortar");
  EXPECT_GT(joints, kSide * kSide / 20) << "joints cover part of the floor";
  EXPECT_LT(joints, kSide * kSide / 2);
  for (KtShader *s : {colour, relief, mask}) KiShaderDestroy(s);
}

}  // namespace
