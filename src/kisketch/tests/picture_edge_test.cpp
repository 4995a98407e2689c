// The room in colour under one shadow-casting lamp, through the five edge-and-shading
// styles as render style. With KI_SKETCH_CARTOON_PICTURE, KI_SKETCH_SHADOW_PICTURE,
// KI_SKETCH_INK_PICTURE, KI_SKETCH_WASH_PICTURE and KI_SKETCH_FILL_PICTURE set the
// pictures are written there as PPMs, for the Pillow check.

#include <algorithm>
#include <map>

#include "ki_lighting.h"
#include "ki_material.h"
#include "kishlite.h"
#include "sk_room.h"

namespace {

using namespace sktest;

class RoomEdges : public RoomSketch {
 protected:
  void SetUp() override {
    RoomSketch::SetUp();
    KiInstallModule(KiEntryLiteShaders);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    const KtColour colours[] = {{0.8f, 0.8f, 0.75f}, {0.9f, 0.85f, 0.7f}, {0.7f, 0.8f, 0.9f}, {0.8f, 0.2f, 0.1f},
                                {0.2f, 0.3f, 0.8f}};
    for (size_t i = 0; i < prims.size() && i < std::size(colours); ++i) {
      KtMaterial *m = KiMaterialCreate();
      ASSERT_NE(m, nullptr);
      materials.push_back(m);
      KiMaterialSetColour(m, &colours[i]);
      KiPrimitiveSetMaterial(prims[i], m);
      KiPrimitiveSetShadowCast(prims[i], 1);
      KiPrimitiveSetShadowReceive(prims[i], 1);
    }
    lamp = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(lamp, nullptr);
    _data at = ki::data_none(), on = ki::data_bool(1), no_fall_off = ki::data_none();
    at.type = KI_TYPE_POINT;
    at.value.point = KtPoint{1.5f, 2.9f, 1.5f};
    no_fall_off.type = KI_TYPE_ENUM;
    KiShaderSetArg(lamp, "location", &at);
    KiShaderSetArg(lamp, "shadows", &on);
    KiShaderSetArg(lamp, "fall off", &no_fall_off);
    lights = KiShaderReferenceCreate(lamp);
    ASSERT_EQ(KiLightListSet(lights), 0u);
    ASSERT_EQ(KiLightCreateShadow(lamp) & KI_STATUS_FAIL, 0u);
  }
  void TearDown() override {
    if (lamp) KiLightDestroyShadow(lamp);
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    if (lamp) KiShaderDestroy(lamp);
    for (KtPrim *p : prims) KiPrimitiveSetMaterial(p, nullptr);
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
    RoomSketch::TearDown();
  }
  int grey(KtInt32 x, KtInt32 y) const {
    const unsigned char *p = pixel(x, y);
    return (p[0] + p[1] + p[2]) / 3;
  }
  // Of the pixels away from the lines: how many, and the share of the commonest `n` greys.
  double commonest_share(const std::vector<bool> &lines, size_t n) const {
    std::map<int, size_t> counts;
    size_t total = 0;
    for (KtInt32 y = 0; y < kHeight; ++y)
      for (KtInt32 x = 0; x < kWidth; ++x)
        if (!near(lines, x, y, 2)) ++counts[grey(x, y) / 4], ++total;
    std::vector<size_t> sizes;
    for (const auto &[g, c] : counts) sizes.push_back(c);
    std::sort(sizes.rbegin(), sizes.rend());
    size_t top = 0;
    for (size_t i = 0; i < n && i < sizes.size(); ++i) top += sizes[i];
    return total ? double(top) / double(total) : 0.0;
  }
  std::vector<KtMaterial *> materials;
  KtShader *lamp = nullptr;
  KtShaderReference lights = nullptr;
};

// Flat tones in few bands, with dark outlines along the hidden-line drawing.
TEST_F(RoomEdges, CartoonShowsFlatTonesWithDarkOutlines) {
  const std::vector<bool> lines = hidden_lines();
  sketch("cartoon", "KI_SKETCH_CARTOON_PICTURE");
  size_t dark = 0, off = 0;
  for (KtInt32 y = 0; y < kHeight; ++y)
    for (KtInt32 x = 0; x < kWidth; ++x)
      if (grey(x, y) < 40) ++dark, off += !near(lines, x, y, 3);
  EXPECT_GT(dark, 300u);
  EXPECT_LT(off, dark / 10) << "the darkest pixels are the outlines";
  EXPECT_GT(commonest_share(lines, 12), 0.9) << "flat tones";
}

// White surfaces, dark where the lamp is hidden, lines along the edges.
TEST_F(RoomEdges, LinesAndShadowShowsWhiteSurfacesWithDarkShadows) {
  const std::vector<bool> lines = hidden_lines();
  sketch("lines and shadow", "KI_SKETCH_SHADOW_PICTURE");
  size_t white = 0, dark_off_lines = 0, other = 0;
  for (KtInt32 y = 0; y < kHeight; ++y)
    for (KtInt32 x = 0; x < kWidth; ++x) {
      if (near(lines, x, y, 2)) continue;
      const int g = grey(x, y);
      if (g > 240) ++white;
      else if (g < 40) ++dark_off_lines;
      else ++other;
    }
  EXPECT_GT(white, size_t(kWidth * kHeight) / 4);
  EXPECT_GT(dark_off_lines, 500u) << "shadows";
  EXPECT_LT(other, (white + dark_off_lines) / 5) << "two tones";
}

// Mostly dark ink, cut open to the white paper along the edges.
TEST_F(RoomEdges, InkPrintShowsDarkInkWithLightGapsAlongTheEdges) {
  const std::vector<bool> lines = hidden_lines();
  sketch("ink print", "KI_SKETCH_INK_PICTURE");
  std::vector<bool> light(size_t(kWidth) * kHeight);
  size_t ink = 0, gaps = 0;
  for (KtInt32 y = 0; y < kHeight; ++y)
    for (KtInt32 x = 0; x < kWidth; ++x) {
      const int g = grey(x, y);
      light[size_t(y) * kWidth + x] = g > 128;
      if (g < 40) ++ink;
      else if (g > 128) gaps += near(lines, x, y, 2);
    }
  // The frame of the picture is in the drawing but is no edge of the scene.
  size_t lines_total = 0, opened = 0;
  for (KtInt32 y = 3; y + 3 < kHeight; ++y)
    for (KtInt32 x = 3; x + 3 < kWidth; ++x)
      if (lines[size_t(y) * kWidth + x]) ++lines_total, opened += near(light, x, y, 1);
  EXPECT_GT(ink, size_t(kWidth * kHeight) / 2);
  EXPECT_GT(opened, lines_total * 9 / 10) << "the edges are cut open";
  EXPECT_GT(gaps, 300u);
}

// Pale tints of the objects' colours with grey sketchy lines.
TEST_F(RoomEdges, ColourWashShowsPaleTints) {
  const std::vector<bool> lines = hidden_lines();
  sketch("colour wash", "KI_SKETCH_WASH_PICTURE");
  size_t pale = 0, total = 0, reddish = 0;
  for (KtInt32 y = 0; y < kHeight; ++y)
    for (KtInt32 x = 0; x < kWidth; ++x) {
      if (near(lines, x, y, 2)) continue;
      const unsigned char *p = pixel(x, y);
      ++total;
      pale += std::min({p[0], p[1], p[2]}) > 90 && grey(x, y) > 150;
      reddish += p[0] > p[2] + 40;
    }
  EXPECT_GT(pale, total * 7 / 10);
  EXPECT_GT(reddish, 200u) << "the table keeps a red tint";
}

// The objects' colours, hatched: neighbouring pixels of a surface differ.
TEST_F(RoomEdges, LinesAndColourFillShowsHatchedColour) {
  const std::vector<bool> lines = hidden_lines();
  sketch("lines and colour fill", "KI_SKETCH_FILL_PICTURE");
  size_t steps = 0, pairs = 0, coloured = 0;
  for (KtInt32 y = 0; y < kHeight; ++y)
    for (KtInt32 x = 0; x + 1 < kWidth; ++x) {
      if (near(lines, x, y, 2) || near(lines, x + 1, y, 2)) continue;
      ++pairs;
      steps += std::abs(grey(x, y) - grey(x + 1, y)) > 12;
      const unsigned char *p = pixel(x, y);
      coloured += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 30;
    }
  EXPECT_GT(steps, pairs / 20) << "hatching";
  EXPECT_GT(coloured, pairs / 20) << "colour";
}

}  // namespace
