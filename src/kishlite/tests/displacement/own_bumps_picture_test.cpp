// The plane of the bump pictures through "plain" and three bumps: "wrapped brick
// bonds" (amplitude 0.1), "wrapped roof tiles" (tiles of thickness 0.1 at scale 0.5)
// and "wrapped height map" of a grey ramp rising along s over each unit; the brick
// bonds and the height map also with amplitude 0, which gives the plane's picture.
// check_pattern_bumps.py reads the pictures back.

#include "bump_picture.h"

namespace {

using lttest::Picture;

constexpr int kRampSide = 32;

// Columns of grey rising from black to white along x, every row alike.
kitest::Picture ramp() {
  kitest::Picture p;
  p.width = p.height = kRampSide;
  p.rgb.resize(static_cast<size_t>(kRampSide) * kRampSide * 3);
  for (int y = 0; y < kRampSide; ++y)
    for (int x = 0; x < kRampSide; ++x) {
      unsigned char *q = p.rgb.data() + (static_cast<size_t>(y) * kRampSide + x) * 3;
      q[0] = q[1] = q[2] = static_cast<unsigned char>(x * 255 / (kRampSide - 1));
    }
  return p;
}

class PatternBumpPicture : public lttest::BumpPicture {
 protected:
  KtShader *with(const char *name, std::initializer_list<std::pair<const char *, _data>> args) {
    KtShader *s = shader(name);
    if (!s) return nullptr;
    for (const auto &[arg, value] : args) lttest::set(s, arg, value);
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
};

TEST_F(PatternBumpPicture, BumpsShowAtThePatternsEdges) {
  KtShader *plain = make(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(KiShaderReset(plain), 0u);
  KtImage *picture = image_of(ramp());
  using lttest::real;
  KtShader *bonds = with("wrapped brick bonds", {{"displacement amplitude", real(0.1f)}});
  KtShader *bonds_zero = with("wrapped brick bonds", {{"displacement amplitude", real(0)}});
  KtShader *tiles = with("wrapped roof tiles", {{"scale", real(0.5f)}, {"tile thickness", real(0.1f)}});
  KtShader *heights = with("wrapped height map", {{"image", ki::data_ptr(picture)}});
  KtShader *heights_zero = with("wrapped height map", {{"image", ki::data_ptr(picture)}, {"amplitude", real(0)}});
  ASSERT_TRUE(bonds && bonds_zero && tiles && heights && heights_zero);
  const Picture flat = render(plain, nullptr);
  flat.write("pattern_flat");
  const struct {
    KtShader *bump;
    const char *name;
    bool relief;
  } pictures[] = {{bonds, "pattern_brick_bonds", true},
                  {bonds_zero, "pattern_brick_bonds_zero", false},
                  {tiles, "pattern_roof_tiles", true},
                  {heights, "pattern_height_map", true},
                  {heights_zero, "pattern_height_map_zero", false}};
  for (const auto &p : pictures) {
    const Picture lit = render(plain, p.bump);
    lit.write(p.name);
    EXPECT_EQ(lit.bytes != flat.bytes, p.relief) << p.name;
  }
}

}  // namespace
