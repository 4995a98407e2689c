// Conversion runs and undos on real scenes: which primitives are converted, the
// images they leave, the textured primitives swapped in and what undo puts back.

#include <cmath>

#include "tx_test.h"

namespace {

using namespace txtest;

TEST_F(TexGenTest, AFlatQuadIsReplacedByItsTexturedCopyAndUndoPutsItBack) {
  KtPrim *q = quad(2, 1);
  scene();
  ASSERT_EQ(run(), 0u);
  std::vector<KtPrim *> now = list();
  ASSERT_EQ(now.size(), 1u);
  KtPrim *t = now[0];
  ASSERT_NE(t, q);
  EXPECT_EQ(state(t), KI_TEXGEN_STATE_REPLACED);
  EXPECT_EQ(record(t)->replaced, q);
  const Image image = read("tex/text001.ksi");
  EXPECT_EQ(image.width, 20);
  EXPECT_EQ(image.height, 10);

  // The corners take the image's corners, and the image's top-left texel shows the
  // corner that has texture coordinates (0, 0).
  const auto uv = texcoords(t);
  ASSERT_EQ(uv.size(), 4u);
  const Point *origin = nullptr, *far = nullptr;
  for (const auto &[p, c] : uv) {
    EXPECT_TRUE((c[0] == 0 || c[0] == 1) && (c[1] == 0 || c[1] == 1)) << c[0] << ", " << c[1];
    if (c[0] == 0 && c[1] == 0) origin = &p;
    if (c[0] == 1 && c[1] == 1) far = &p;
  }
  ASSERT_TRUE(origin && far);
  EXPECT_FLOAT_EQ(std::fabs((*origin)[0] - (*far)[0]), 2);
  EXPECT_FLOAT_EQ(std::fabs((*origin)[1] - (*far)[1]), 1);
  const KtNat32 corner = image.at(0, 0);
  EXPECT_NEAR(double(corner & 0xFF) / 255, (*origin)[0] / 4, 0.05) << std::hex << corner;
  EXPECT_NEAR(double((corner >> 8) & 0xFF) / 255, (*origin)[1] / 4, 0.05) << std::hex << corner;

  // A second run finds nothing to convert.
  ASSERT_EQ(run(), 0u);
  EXPECT_FALSE(exists("tex/text002.ksi"));
  EXPECT_EQ(list(), now);

  ASSERT_EQ(undo(), 0u);
  EXPECT_EQ(list(), std::vector<KtPrim *>{q});
  // The counter starts again.
  std::filesystem::remove("tex/text001.ksi");
  ASSERT_EQ(run(), 0u);
  EXPECT_TRUE(exists("tex/text001.ksi"));
}

}  // namespace
