// A white plane over two periods of texture coordinates, shaded one pixel at a time
// through "plain" and a helper-based bump under a light grazing it from the left: the
// bump's normal gives each pixel's light. "wrapped checker" (amplitude 0.5, fuzz 0.2)
// changes the light in bands along the square edges and nowhere else; "wrapped s
// stripe" in bands across s; amplitude 0 gives the picture of the plane without a
// bump. With KI_PICTURE_DIR set the pictures are written there, display-encoded, as
// PPM files for a Pillow check.

#include "bump_picture.h"

namespace {

using HelperBumpPicture = lttest::BumpPicture;
using lttest::Picture;

TEST_F(HelperBumpPicture, BumpsShowAlongThePatternsEdges) {
  KtShader *plain = make(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(KiShaderReset(plain), 0u);
  KtShader *checker = bump("wrapped checker", 0.5f, 0.2f), *level = bump("wrapped checker", 0, 0.2f);
  KtShader *stripe = bump("wrapped s stripe", 0.5f, 0.1f);
  ASSERT_TRUE(checker && level && stripe);
  const Picture flat = render(plain, nullptr), lit = render(plain, checker), zero = render(plain, level),
                stripes = render(plain, stripe);
  flat.write("bump_flat");
  lit.write("bump_checker");
  zero.write("bump_checker_zero");
  stripes.write("bump_s_stripe");
  EXPECT_TRUE(zero.bytes == flat.bytes) << "amplitude 0 is the plane without a bump";
  EXPECT_FALSE(lit.bytes == flat.bytes);
}

}  // namespace
