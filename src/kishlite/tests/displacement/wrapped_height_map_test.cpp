// "wrapped height map": the normal tilted by the gradients of a tiled bump tile of a
// grey picture; the uniforms the arguments make (strength, softness factor, the tiling
// space's size and aspect, the program's Params), the footprint of the full entry, the
// source it takes (an image before a file), a file that cannot be read, a missing
// texture description, the older forms of four arguments, and its real-time text.

#include <cmath>
#include <string>

#include "colour/pattern_shader.h"
#include "helper_bump_test.h"
#include "ki_bump.h"
#include "kishslte.h"

namespace {

using lttest::data_of;
using lttest::real;
using lttest::set;

constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
enum : KtNat32 { uTile = 0, uStrength = 1, uFootprint = 2, uSpace = 3, uParams = 4, uDescription = 5 };
enum : KtNat32 { aImagePtr = 11, aImageFile = 12 };
constexpr KtNat32 kSpaceSize = 16, kSpaceAspect = 17, kSpaceDirection = 14, kSpaceShift = 15;
constexpr int kSide = 16;
constexpr KtVector kUp{0, 0, 1};

KtNat32 uid_of(KtParamDef *d) {
  _data v = ki::data_none();
  EXPECT_EQ(KiParameterEnquire(d, KI_PARAM_QUERY_UID, &v), 0u);
  return v.value.nat32;
}

// A grey ramp along x, every row alike: the tile's s gradient is the same inside the
// picture, its t gradient level.
kitest::Picture ramp() {
  kitest::Picture p;
  p.width = p.height = kSide;
  p.rgb.resize(static_cast<size_t>(kSide) * kSide * 3);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      unsigned char *q = p.rgb.data() + (static_cast<size_t>(y) * kSide + x) * 3;
      q[0] = q[1] = q[2] = static_cast<unsigned char>(x * 12);
    }
  return p;
}

class WrappedHeightMap : public lttest::HelperBumps {
 protected:
  void SetUp() override {
    HelperBumps::SetUp();
    picture = image_of(ramp());
  }
  KtShader *heights(KtImage *image, const char *file = nullptr) {
    return with_picture(KI_SHADER_CLASS_DISPLACEMENT, "wrapped height map", image, file);
  }
  static KtTextureSpace2D *space(KtShader *s) {
    return static_cast<KtTextureSpace2D *>(data_of(s)->uniforms[uSpace].value.ptr);
  }
  static _data space_arg(KtShader *s, KtNat32 key) {
    _data v = ki::data_none();
    EXPECT_EQ(KiTextureSpace2DGetArg(space(s), key, &v), 0u);
    return v;
  }
  // A sample inside the picture's copy at the origin, with its footprint.
  void at(KtFloat s, KtFloat t, KtFloat ds = 0.05f, KtFloat dt = 0.05f) {
    place({s, t, 0}, s, t);
    g->ds = ds, g->dt = dt;
  }

  KtImage *picture = nullptr;
};

// The arguments' uniforms: the strength 255 x "amplitude" x "depth scale", the
// softness factor (a point sample below 0.001, the footprint as it is near 1, else
// its reciprocal), the program's Params and the tiling space's reciprocal size and
// aspect, where a "height" of 0 divides as 1e-6.
TEST_F(WrappedHeightMap, TheUniformsFollowTheArguments) {
  const struct {
    std::vector<lttest::Level> args;
    KtFloat strength, factor, size, aspect;
  } cases[] = {
      {{}, 25.5f, 1, 1, 1},
      {{{"amplitude", 0.2f}, {"depth scale", 0.5f}}, 25.5f, 1, 1, 1},
      {{{"amplitude", -0.1f}}, -25.5f, 1, 1, 1},
      {{{"softness", 0.0005f}}, 25.5f, 0, 1, 1},
      {{{"softness", 1.00005f}}, 25.5f, 1, 1, 1},
      {{{"softness", 2}}, 25.5f, 0.5f, 1, 1},
      {{{"scale", 2}, {"height", 0.5f}}, 25.5f, 1, 1, 2},
      {{{"width", 3}, {"aspect ratio", 0.5f}}, 25.5f, 1, 1, 1.5f},
      {{{"height", 0}}, 25.5f, 1, 0, 1e6f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "defaults" : c.args[0].arg);
    KtShader *s = shader("wrapped height map");
    ASSERT_NE(s, nullptr);
    set(s, "image", ki::data_ptr(picture));
    {
      const lttest::StoresOutOfRange relaxed;
      for (const lttest::Level &l : c.args) set(s, l.arg, real(l.value));
    }
    ASSERT_EQ(KiShaderReset(s), 0u);
    const KtShaderData *d = data_of(s);
    EXPECT_FLOAT_EQ(d->uniforms[uStrength].value.flt, c.strength);
    EXPECT_EQ(d->uniforms[uFootprint].value.flt, c.factor);
    const KtHPoint &p = d->uniforms[uParams].value.hpoint;
    const KtFloat softness = lttest::arg(s, "softness").value.flt;
    if (c.size > 0) {
      EXPECT_FLOAT_EQ(p.x, 1 / c.size);
      EXPECT_FLOAT_EQ(space_arg(s, kSpaceSize).value.flt, 1 / c.size);
    }
    EXPECT_FLOAT_EQ(p.y, c.strength);
    EXPECT_EQ(p.z, softness);
    EXPECT_EQ(p.w, 0);
    EXPECT_FLOAT_EQ(space_arg(s, kSpaceAspect).value.flt, 1 / c.aspect);
    EXPECT_GE(d->last_reset, d->last_change) << "the instance stays up to date";
  }
}

// The ramp tilts N against its rise along dPds and not along dPdt; "amplitude" 0 only
// renormalises; the sample's coordinates, footprint and derivatives are put back.
TEST_F(WrappedHeightMap, TheRampTiltsNAlongSAndTheSampleIsLeftAsItWas) {
  KtShader *s = heights(picture);
  KtShader *flat = heights(picture);
  set(flat, "amplitude", real(0));
  ASSERT_EQ(KiShaderReset(flat), 0u);
  for (KtNat32 entry : {kPreview, kFull}) {
    SCOPED_TRACE(entry);
    at(0.45f, 0.5f);
    const KtVector n = shaded(s, entry);
    EXPECT_LT(n.x, -0.1f) << "against the rise";
    EXPECT_NEAR(n.y, 0, 1e-6);
    EXPECT_EQ(g->s, 0.45f);
    EXPECT_EQ(g->t, 0.5f);
    EXPECT_EQ(g->ds, 0.05f);
    EXPECT_TRUE(lttest::same(*g->dPds, KtVector{1, 0, 0}));
    EXPECT_TRUE(lttest::same(*g->dPdt, KtVector{0, 1, 0}));
    EXPECT_TRUE(lttest::same(shaded(flat, entry), KtVector{0, 0, 1}));
    at(1.45f, -1.5f);
    EXPECT_TRUE(lttest::near(shaded(s, entry), n, 1e-6)) << "the tile repeats";
  }
}

// The full entry's area sample takes the space's footprint times the softness
// factor; a factor of 0 point-samples and asks for no footprint.
TEST_F(WrappedHeightMap, TheSoftnessScalesTheFootprintOfTheFullSample) {
  const struct {
    float softness, factor;
  } cases[] = {{1, 1}, {1.00005f, 1}, {2, 0.5f}, {0.5f, 2}, {0.0005f, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.softness);
    KtShader *s = shader("wrapped height map");
    set(s, "image", ki::data_ptr(picture));
    set(s, "softness", real(c.softness));
    set(s, "scale", real(2));
    ASSERT_EQ(KiShaderReset(s), 0u);
    KtFloat s1 = 0.4f, t1 = 0.3f, ds1 = 0.1f, dt1 = 0.08f;
    KtVector u1{1, 0, 0}, v1{0, 1, 0};
    ASSERT_EQ(KiTextureSpace2DTransform(space(s), &s1, &t1, nullptr, &ds1, &dt1, &u1, &v1), 0u);
    ASSERT_FLOAT_EQ(s1, 0.2f) << "one copy over two units";
    const lttest::EyeSample eye;
    at(0.4f, 0.3f, 0.1f, 0.08f);
    const KtVector full = shaded(s, kFull);
    if (c.factor == 0) {
      EXPECT_EQ(lttest::g_seen.queries, 0) << "a point sample";
      EXPECT_TRUE(lttest::same(full, shaded(s, kPreview)));
      continue;
    }
    ASSERT_EQ(lttest::g_seen.queries, 1) << "an area sample";
    EXPECT_FLOAT_EQ(lttest::g_seen.s, s1);
    EXPECT_FLOAT_EQ(lttest::g_seen.ds, ds1 * c.factor);
    EXPECT_FLOAT_EQ(lttest::g_seen.dt, dt1 * c.factor);
  }
}

// An image wins over a file name (not even looked for): "shader image ptr" holds it,
// "shader image file" stays empty. A file read is named by the instance's own copy; a
// file that cannot be read is named too, makes no tile and leaves N.
TEST_F(WrappedHeightMap, TheImageComesBeforeTheFileAndAnUnreadableFileLeavesN) {
  const std::string path = tga_file(ramp());
  const std::string missing = ::testing::TempDir() + "no_such_heights.tga";
  lib.capture->clear();
  KtShader *both = heights(picture, missing.c_str());
  EXPECT_NE(data_of(both)->uniforms[uTile].value.ptr, nullptr);
  EXPECT_EQ(data_of(both)->args[aImagePtr].value.ptr, picture);
  EXPECT_EQ(data_of(both)->args[aImageFile].value.string, nullptr);
  EXPECT_FALSE(lib.capture->has(KI_DIAG_BUMP_NOT_FOUND));

  KtShader *from_file = heights(nullptr, path.c_str());
  EXPECT_NE(data_of(from_file)->uniforms[uTile].value.ptr, nullptr);
  EXPECT_EQ(data_of(from_file)->args[aImagePtr].value.ptr, nullptr);
  ASSERT_NE(data_of(from_file)->args[aImageFile].value.string, nullptr);
  EXPECT_STREQ(data_of(from_file)->args[aImageFile].value.string, path.c_str());
  at(0.45f, 0.5f);
  EXPECT_FALSE(lttest::near(shaded(from_file), kUp, 1e-3)) << "the file's tile tilts N";

  KtShader *unreadable = heights(nullptr, missing.c_str());
  EXPECT_TRUE(lib.capture->has(KI_DIAG_BUMP_NOT_FOUND));
  EXPECT_EQ(data_of(unreadable)->uniforms[uTile].value.ptr, nullptr);
  ASSERT_NE(data_of(unreadable)->args[aImageFile].value.string, nullptr);
  EXPECT_STREQ(data_of(unreadable)->args[aImageFile].value.string, missing.c_str());
  for (KtShader *s : {unreadable, heights(nullptr)})
    for (KtNat32 entry : {kPreview, kFull}) {
      at(0.45f, 0.5f);
      *g->N = KtVector{0, 0.6f, 0.8f};
      EXPECT_TRUE(lttest::same(shaded(s, entry), KtVector{0, 0.6f, 0.8f})) << entry;
    }
}

// "shift axis" and "shift" reach the tiling space (which staggers the courses).
TEST_F(WrappedHeightMap, TheShiftReachesTheTilingSpace) {
  KtShader *s = shader("wrapped height map");
  set(s, "image", ki::data_ptr(picture));
  set(s, "shift axis", lttest::typed(KI_TYPE_ENUM, KI_BUMP_TILE_T));
  set(s, "shift", real(0.25f));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(space_arg(s, kSpaceDirection).value.enumeration, static_cast<KtNat32>(KI_BUMP_TILE_T));
  EXPECT_FLOAT_EQ(space_arg(s, kSpaceShift).value.flt, 0.25f);
}

// Without its texture description (no memory at load) the program's Params stay as
// they were, the software relief is unchanged, and reset and unload still work.
TEST_F(WrappedHeightMap, WithoutItsTextureDescriptionTheProgramParamsStay) {
  KtShader *s = lttest::without_pattern(made, "wrapped height map", uDescription, lttest::kDisplacement);
  ASSERT_NE(s, nullptr) << "no allocation left the instance without its description";
  set(s, "image", ki::data_ptr(picture));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtHPoint &p = data_of(s)->uniforms[uParams].value.hpoint;
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  EXPECT_FLOAT_EQ(data_of(s)->uniforms[uStrength].value.flt, 25.5f);
  at(0.45f, 0.5f);
  EXPECT_TRUE(lttest::same(shaded(s), shaded(heights(picture))));
}

// Without its tiling space (none could be made) the shading entries still sample the
// tile, at the sample's own (s, t): with "scale" 1 a copy covers one texture unit, so
// the relief is the one the space gives.
TEST_F(WrappedHeightMap, WithoutItsTilingSpaceTheTileIsSampledWhereTheSampleIs) {
  KtShader *tiled = heights(picture);
  KtShader *s = heights(picture);
  KtShaderData *d = data_of(s);
  KiTextureSpace2DDestroy(space(s));
  d->uniforms[uSpace].value.ptr = nullptr;
  for (KtNat32 entry : {kPreview, kFull}) {
    SCOPED_TRACE(entry);
    at(0.45f, 0.5f);
    const KtVector want = shaded(tiled, entry);
    EXPECT_LT(want.x, -0.1f);
    at(0.45f, 0.5f);
    EXPECT_TRUE(lttest::near(shaded(s, entry), want, 1e-6));
    EXPECT_EQ(g->s, 0.45f);
    EXPECT_EQ(g->ds, 0.05f);
  }
}

// "file name", "amplitude", "image" and "scale" of the first version resolve through
// their histories: at 7.0 to the older definitions, from 7.1 on to the current ones.
TEST_F(WrappedHeightMap, TheOlderFormsResolveThroughTheHistories) {
  KtShaderProto *proto = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_DISPLACEMENT, "wrapped height map");
  ASSERT_NE(proto, nullptr);
  const struct {
    const char *name;
    KtNat32 current_uid, older_uid;
  } cases[] = {{"file name", 49, 50}, {"amplitude", 51, 52}, {"image", 10062, 54}, {"scale", 10001, 57}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KtParamDef *current = KiShaderArgFindFromName(proto, c.name);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(uid_of(current), c.current_uid);
    const _data key = ki::data_ptr(current);
    _data answer = ki::data_none();
    ASSERT_EQ(KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_QUERY_PARAM_HISTORY, &key, &answer), 0u);
    auto *history = static_cast<KtParamHistory *>(answer.value.ptr);
    ASSERT_NE(history, nullptr);
    KtParamDef *at70 = nullptr, *at76 = nullptr;
    ASSERT_EQ(KiParameterHistoryGetDefAtVersion(history, KI_VERSION_RAVD70, &at70), 0u);
    ASSERT_EQ(KiParameterHistoryGetDefAtVersion(history, KI_VERSION_RAVD76, &at76), 0u);
    ASSERT_TRUE(at70 && at76);
    EXPECT_EQ(uid_of(at70), c.older_uid);
    EXPECT_EQ(at76, current);
  }
}

TEST_F(WrappedHeightMap, TheGlslTextCompiles) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  EXPECT_EQ(lttest::glsl_program_errors(heights(picture),
                                        "uniform vec4 Params;\nuniform sampler2D BumpMap;\n"
                                        "varying vec2 TexCoords;\nvarying vec3 dPds;\nvarying vec3 dPdt;\n"),
            "");
}

}  // namespace
