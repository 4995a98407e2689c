// A plane facing +z over two units of P and of (s, t) (256 pixels, s and x across, t
// and y down), white ("plain") under a light grazing it from the left, bumped by
// "oak" (rings at ten times the kind's scale, no grain: the rings show), "wrapped oak
// floor" (no grain, rings as high as the wood: the grooves show) and "granite", and the colour of the same name with the
// same pattern arguments beside each, and the bump's own colour in its height greys;
// the bumps also with amplitude 0, which gives the
// plane's picture. With KI_PICTURE_DIR set the pictures are written there as PPM
// files for check_inner_bumps.py.

#include <cmath>
#include <utility>
#include <string>

#include "cs_units.h"
#include "ki_ppm_picture.h"

namespace {

constexpr int kSide = 256;
constexpr float kPerPixel = 2.0f / kSide;
using Picture = kitest::PpmPicture<kSide>;

const KtVector kLight = [] {  // towards the light: low over the left of the plane
  const float x = -0.9f, y = -0.3f, z = 0.3f, l = std::sqrt(x * x + y * y + z * z);
  return KtVector{x / l, y / l, z / l};
}();

class InnerBumpPicture : public cstest::Units {
 protected:
  void place(int x, int y) {
    const KtFloat u = (x + 0.5f) * kPerPixel, v = (y + 0.5f) * kPerPixel;
    *g->P = KtPoint{u, v, 0};
    g->s = u, g->t = v;
    g->ds = g->dt = 0.125f;  // relief steps of 0.008 (a pixel) along s and t, 0.001 on the solid path
    g->modI = 1e20f;
    *g->dPds = KtVector{1, 0, 0};
    *g->dPdt = KtVector{0, 1, 0};
    *g->N = KtVector{0, 0, 1};
    g->Ng = KtVector{0, 0, 1};
    g->Co = KtColour{1, 1, 1};
  }
  // The plane through `relief` (none: the plane as it is) under the light.
  Picture lit(KtShader *relief) {
    Picture p;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        place(x, y);
        if (relief) {
          EXPECT_EQ(KiShaderExecuteEntry(relief, KI_SHADER_ENTRY_FULL, nullptr), 0u);
        }
        const KtVector &n = *g->N;
        const float light = std::max(0.0f, n.x * kLight.x + n.y * kLight.y + n.z * kLight.z);
        p.set(x, y, KtColour{light, light, light});
      }
    return p;
  }
  // The colour's point samples over the plane.
  Picture painted(KtShader *colour) {
    Picture p;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        place(x, y);
        EXPECT_EQ(KiShaderExecuteEntry(colour, KI_SHADER_ENTRY_PREVIEW, nullptr), 0u);
        p.set(x, y, g->Co);
      }
    return p;
  }
  // The colour of `name` given the bump's pattern arguments it also names.
  KtShader *colour_like(KtShader *bump, const char *name, std::initializer_list<const char *> shared) {
    KtShader *c = make(name);
    for (const char *arg : shared) {
      _data v = ki::data_none();
      EXPECT_EQ(KiShaderGetArg(bump, arg, &v), 0u) << arg;
      EXPECT_EQ(KiShaderSetArg(c, arg, &v) & KI_STATUS_FAIL, 0u) << arg;
    }
    EXPECT_EQ(KiShaderReset(c), 0u);
    return c;
  }
  using Settings = std::initializer_list<std::pair<const char *, KtFloat>>;
  KtShader *bump(const char *name, KtFloat amplitude, Settings settings) {
    KtShader *s = make(name, KI_SHADER_CLASS_DISPLACEMENT);
    const _data a = ki::data_float(amplitude);
    EXPECT_EQ(KiShaderSetArg(s, "displacement amplitude", &a), 0u);
    for (const auto &[arg, value] : settings) {
      const _data v = ki::data_float(value);
      EXPECT_EQ(KiShaderSetArg(s, arg, &v), 0u) << arg;
    }
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
};

TEST_F(InnerBumpPicture, ReliefShowsWhereTheColoursShowTheirPatterns) {
  const struct {
    const char *name, *file;
    KtFloat amplitude;
    Settings settings;
    std::initializer_list<const char *> shared;
  } kinds[] = {
      {"oak", "oak", 0.05f, {{"scale", 0.3f}, {"grain", 0}}, {"scale", "ring fuzz in", "ring fuzz out", "ring width", "gnarl", "grain",
                            "ring fuzz grain", "grain scale"}},
      {"wrapped oak floor", "oak_floor", 0.01f, {{"grain", 0}, {"ring height", 0.5f}}, {"replication type", "pattern scale", "scale", "plank length",
                                                 "plank width", "strips", "offset", "groove width"}},
      {"granite", "granite", 0.3f, {}, {"scale", "type", "fragment softness", "fragment detail", "fragment size",
                                    "random seed"}},
  };
  const Picture flat = lit(nullptr);
  flat.write("inner_flat");
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.name);
    KtShader *s = bump(k.name, k.amplitude, k.settings), *level = bump(k.name, 0, k.settings);
    const Picture relief = lit(s), zero = lit(level);
    relief.write(std::string("inner_") + k.file);
    zero.write(std::string("inner_") + k.file + "_zero");
    painted(colour_like(s, k.name, k.shared)).write(std::string("inner_") + k.file + "_colour");
    // The heights themselves: the bump's own colour, painted in its greys.
    painted(static_cast<KtShader *>(cstest::data_of(s)->uniforms[0].value.ptr))
        .write(std::string("inner_") + k.file + "_heights");
    EXPECT_TRUE(relief.bytes != flat.bytes);
    EXPECT_TRUE(zero.bytes == flat.bytes) << "amplitude 0 renders as without displacement";
  }
}

}  // namespace
