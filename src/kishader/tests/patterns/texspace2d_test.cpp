// Two-dimensional texture spaces: the parts a space keeps while another is active,
// the 2D transform (scale-and-translate and general maps, the orientation flag, the
// reset's refusals), the tiles, arguments, copies and references.

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "ki_fault.hpp"
#include "kixform.h"
#include "texture_test.h"

namespace {

using namespace textest;
using shadetest::context;

// The texture tests' ground with the transform module.
class TextureSpace2DTest : public ::testing::Test {
 public:
  shadetest::Kernel kernel{shadetest::Modules{.transform = true, .images = true}};
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    KiInstallModule(KiEntryDriverTga);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  }
};

_data enum_value(KtNat32 v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = v;
  return d;
}

struct Space {
  KtTextureSpace2D *p = KiTextureSpace2DCreate();
  ~Space() {
    while (p && ks_si_decrement_texturespace2d_ref_count(p) > 0) {
    }
    KiTextureSpace2DDestroy(p);
  }
  KtStatus kind(KtNat32 v) const {
    const _data d = enum_value(v);
    return KiTextureSpace2DSetArg(p, 1, &d);
  }
  KtStatus transform(KtTransform t) const {
    const _data d = ki::data_ptr(t);
    return KiTextureSpace2DSetArg(p, 12, &d);
  }
  KtStatus set_float(KtNat32 key, float v) const {
    const _data d = ki::data_float(v);
    return KiTextureSpace2DSetArg(p, key, &d);
  }
};

KtTransform scale(double sx, double sy) {
  KtTransform t = KiTransformCreate();
  KiTransformScale(t, sx, sy, 1);
  return t;
}

KtTransform rotation(double degrees) {
  KtTransform t = KiTransformCreate();
  const KtDoublePoint origin{0, 0, 0};
  const KtDoubleVector axis{0, 0, 1};
  KiTransformRotateAxis(t, &origin, &axis, degrees);
  return t;
}

struct Plank {
  float s, t;
  KtInt32 id;
  KtStatus status;
};
Plank plank_at(KtTextureSpace2D *sp, float s, float t) {
  Plank p{s, t, -1, 0};
  p.status = KiTextureSpace2DTransform(sp, &p.s, &p.t, &p.id, nullptr, nullptr, nullptr, nullptr);
  return p;
}

TEST_F(TextureSpace2DTest, SquaresAlternateAndBoundariesStartPlanks) {
  Space sp;
  _data v = ki::data_none();
  ASSERT_EQ(sp.set_float(3, 0.3f), 0u);  // squares replace the width by L / strips
  ASSERT_EQ(KiTextureSpace2DReset(sp.p), 0u);
  ASSERT_EQ(KiTextureSpace2DGetArg(sp.p, 3, &v), 0u);
  EXPECT_FLOAT_EQ(v.value.flt, 0.1f);
  // Two neighbouring squares: the first runs along s, the second along t.
  const Plank a = plank_at(sp.p, 0.1f, 0.05f), b = plank_at(sp.p, 0.45f, 0.05f);
  EXPECT_NEAR(a.s, 0.25f, 1e-5f);
  EXPECT_NEAR(a.t, 0.5f, 1e-4f);
  EXPECT_NEAR(b.s, 0.125f, 1e-5f) << "along t in the next square";
  EXPECT_NEAR(b.t, 0.5f, 1e-4f);
  // A point on a boundary belongs to the plank that starts there.
  const Plank edge = plank_at(sp.p, 0.8f, 0.0f);
  EXPECT_NEAR(edge.s, 0.0f, 1e-5f);
}

TEST_F(TextureSpace2DTest, PlankIdsStayInTheTableEverywhere) {
  const float huge = 1e30f, nan = std::nanf("");
  for (KtNat32 type = 1; type <= 4; ++type) {
    Space sp;
    ASSERT_EQ(sp.kind(type), 0u);
    ASSERT_EQ(KiTextureSpace2DReset(sp.p), 0u) << type;
    for (float s : {-3.7f, -0.01f, 0.0f, 0.33f, 12.9f, huge, -huge, nan})
      for (float t : {-5.2f, 0.0f, 0.71f, 40.3f, huge, nan}) {
        const Plank p = plank_at(sp.p, s, t);
        EXPECT_EQ(p.status, 0u);
        EXPECT_GE(p.id, 0) << type << " " << s << " " << t;
        EXPECT_LE(p.id, 999) << type << " " << s << " " << t;
        if (std::isfinite(s) && std::isfinite(t) && std::fabs(s) < 1e6f && std::fabs(t) < 1e6f) {
          EXPECT_EQ(plank_at(sp.p, s, t).id, p.id) << "the same point, the same plank";
          EXPECT_GE(p.s, -1e-4f) << type << " " << s << " " << t;
          EXPECT_GE(p.t, -1e-4f) << type << " " << s << " " << t;
          EXPECT_LE(p.t, 1.0001f) << type << " " << s << " " << t;
        }
      }
  }
  // The shared generator is left where it was.
  KiRandomInitialise(77);
  const KtFloat first = KiRandomFloat();
  KiRandomInitialise(77);
  Space another;
  EXPECT_EQ(KiRandomFloat(), first);
}

// A first space made in the process while memory is short (it may fail alone) does
// not leave the process without its plank table: the next space has its planks. Run in
// a process of its own, whose first space this is.
TEST_F(TextureSpace2DTest, APlankTableThatFoundNoMemoryIsDrawnByTheNextSpace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ki::fault::arm(ki::fault::Site::allocate, 1, true);
        Space starved;
        ki::fault::disarm(ki::fault::Site::allocate);
        Space next;
        const bool planks = next.p && next.kind(3) == 0 && KiTextureSpace2DReset(next.p) == 0 &&
                            plank_at(next.p, 0.33f, 0.71f).status == 0;
        (void)starved;
        std::_Exit(planks ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TextureSpace2DTest, FloorboardsStaggerEveryOtherRow) {
  Space sp;
  sp.kind(3);
  ASSERT_EQ(KiTextureSpace2DReset(sp.p), 0u);  // L 0.4, W 0.1, 4 strips, offset 0.5
  // Row 0 (t in [0, 0.4)) is shifted by offset x L = 0.2; row 1 is not.
  EXPECT_NEAR(plank_at(sp.p, 0.0f, 0.05f).s, 0.5f, 1e-5f);
  EXPECT_NEAR(plank_at(sp.p, 0.0f, 0.45f).s, 0.0f, 1e-5f);
  EXPECT_NEAR(plank_at(sp.p, 0.0f, 0.15f).t, 0.5f, 1e-4f);
}

TEST_F(TextureSpace2DTest, ReplicationRefusesBadValues) {
  Space sp;
  const _data zero_strips = ki::data_nat32(0);
  EXPECT_EQ(KiTextureSpace2DSetArg(sp.p, 4, &zero_strips), 0x20000012u);
  EXPECT_EQ(sp.set_float(2, 0), 0x20000012u);
  EXPECT_EQ(sp.set_float(11, 1e-7f), 0x20000012u);
  _data v = ki::data_none();
  ASSERT_EQ(KiTextureSpace2DGetArg(sp.p, 4, &v), 0u);
  EXPECT_EQ(v.value.nat32, 4u);
  ASSERT_EQ(KiTextureSpace2DGetArg(sp.p, 2, &v), 0u);
  EXPECT_FLOAT_EQ(v.value.flt, 0.4f);
  // Without an anti-aliasing context the filter gives all or nothing of a groove.
  shadetest::context()->globals->s = 0.1f;
  shadetest::context()->globals->t = 0.05f;
  EXPECT_EQ(KiTextureSpace2DFilter(sp.p), 0u);
  ASSERT_EQ(KiTextureSpace2DGetArg(sp.p, 9, &v), 0u);
  EXPECT_EQ(v.value.flt, 1.0f);
  ASSERT_EQ(KiTextureSpace2DGetArg(sp.p, 7, &v), 0u);
  EXPECT_EQ(v.value.flt, 0.0f);
  shadetest::context()->globals->s = 0.001f;
  KiTextureSpace2DFilter(sp.p);
  KiTextureSpace2DGetArg(sp.p, 7, &v);
  EXPECT_EQ(v.value.flt, 1.0f) << "in the groove at the plank's start";
}

TEST_F(TextureSpace2DTest, NewSpaceReplicatesSquaresUntilToldOtherwise) {
  Space sp;
  ASSERT_NE(sp.p, nullptr);
  _data v = ki::data_none();
  ASSERT_EQ(KiTextureSpace2DGetArg(sp.p, 1, &v), 0u);
  EXPECT_EQ(v.type, static_cast<KtType>(KI_TYPE_ENUM));
  EXPECT_EQ(v.value.enumeration, 1u);
  // Key 1 must be an enumeration of 1 to 6.
  const _data wrong = ki::data_float(5);
  EXPECT_EQ(KiTextureSpace2DSetArg(sp.p, 1, &wrong), 2u);
  EXPECT_EQ(sp.kind(7), 2u);
  EXPECT_EQ(sp.kind(0), 2u);
  EXPECT_EQ(KiTextureSpace2DGetArg(sp.p, 99, &v), 2u);
  EXPECT_EQ(KiTextureSpace2DReset(nullptr), 2u);
  EXPECT_EQ(KiTextureSpace2DDestroy(nullptr), 0u);
  float s = 0, t = 0;
  EXPECT_EQ(KiTextureSpace2DTransform(nullptr, &s, &t, nullptr, nullptr, nullptr, nullptr, nullptr), 2u);
}

TEST_F(TextureSpace2DTest, PartsPersistAcrossSwitches) {
  Space sp;
  KtTransform t = scale(2, 4);
  ASSERT_EQ(sp.kind(5), 0u);
  ASSERT_EQ(sp.transform(t), 0u);
  KiTransformDestroy(t);
  ASSERT_EQ(sp.kind(5), 0u);  // the same kind again keeps the part
  ASSERT_EQ(sp.kind(6), 0u);
  ASSERT_EQ(sp.kind(5), 0u);  // and so does a trip through the tiles
  ASSERT_EQ(KiTextureSpace2DReset(sp.p), 0u);
  float s = 1, tc = 1, ds = 1, dt = 1;
  ASSERT_EQ(KiTextureSpace2DTransform(sp.p, &s, &tc, nullptr, &ds, &dt, nullptr, nullptr), 0u);
  EXPECT_FLOAT_EQ(s, 0.5f);
  EXPECT_FLOAT_EQ(tc, 0.25f);
}

TEST_F(TextureSpace2DTest, ScaleMapsThroughTheInverse) {
  Space sp;
  KtTransform t = scale(2, 4);
  sp.kind(5);
  sp.transform(t);
  KiTransformDestroy(t);
  ASSERT_EQ(KiTextureSpace2DReset(sp.p), 0u);
  float s = 3, tc = -8, ds = 0.5f, dt = 0.25f;
  KtInt32 id = 7;
  ASSERT_EQ(KiTextureSpace2DTransform(sp.p, &s, &tc, &id, &ds, &dt, nullptr, nullptr), 0u);
  EXPECT_FLOAT_EQ(s, 1.5f);
  EXPECT_FLOAT_EQ(tc, -2.0f);
  EXPECT_FLOAT_EQ(ds, 1.0f);
  EXPECT_FLOAT_EQ(dt, 1.0f);
  EXPECT_EQ(id, 0);
  // Without a transform the reset makes the identity.
  Space plain;
  plain.kind(5);
  ASSERT_EQ(KiTextureSpace2DReset(plain.p), 0u);
  s = 0.3f, tc = 0.7f;
  ASSERT_EQ(KiTextureSpace2DTransform(plain.p, &s, &tc, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_FLOAT_EQ(s, 0.3f);
  EXPECT_FLOAT_EQ(tc, 0.7f);
  // A null s or t is refused.
  EXPECT_EQ(KiTextureSpace2DTransform(plain.p, nullptr, &tc, nullptr, nullptr, nullptr, nullptr, nullptr), 0x10u);
}

TEST_F(TextureSpace2DTest, MirroredTransformTurnsTheOrientationEveryCall) {
  KtShaderGlobals *g = context()->globals;
  ASSERT_NE(g, nullptr);
  Space sp;
  KtTransform t = scale(-1, 1);
  sp.kind(5);
  sp.transform(t);
  KiTransformDestroy(t);
  ASSERT_EQ(KiTextureSpace2DReset(sp.p), 0u);
  g->derivative_orientation = 1;
  float s = 0.25f, tc = 0;
  KiTextureSpace2DTransform(sp.p, &s, &tc, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FLOAT_EQ(s, -0.25f);
  EXPECT_EQ(g->derivative_orientation, 0u);
  KiTextureSpace2DTransform(sp.p, &s, &tc, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(g->derivative_orientation, 1u);
}

TEST_F(TextureSpace2DTest, RotationCarriesTheDerivatives) {
  Space sp;
  KtTransform t = rotation(90);
  sp.kind(5);
  sp.transform(t);
  KiTransformDestroy(t);
  ASSERT_EQ(KiTextureSpace2DReset(sp.p), 0u);
  // Without vectors the footprint cannot be carried: it becomes 0.
  float s = 0, tc = 1, ds = 1, dt = 1;
  ASSERT_EQ(KiTextureSpace2DTransform(sp.p, &s, &tc, nullptr, &ds, &dt, nullptr, nullptr), 0u);
  EXPECT_NEAR(s, 1.0f, 1e-6f);
  EXPECT_NEAR(tc, 0.0f, 1e-6f);
  EXPECT_EQ(ds, 0.0f);
  EXPECT_EQ(dt, 0.0f);
  // With vectors: lengths kept by a rotation, the vectors turned in their plane and
  // left unit; a second point with the same vectors gives the same.
  for (int pass = 0; pass < 2; ++pass) {
    KtVector a{1, 0, 0}, b{0, 1, 0};
    ds = 2, dt = 3;
    s = 0, tc = 0;
    ASSERT_EQ(KiTextureSpace2DTransform(sp.p, &s, &tc, nullptr, &ds, &dt, &a, &b), 0u);
    EXPECT_NEAR(ds, 2.0f, 1e-5f) << pass;
    EXPECT_NEAR(dt, 3.0f, 1e-5f) << pass;
    EXPECT_NEAR(std::hypot(a.x, a.y), 1.0f, 1e-6f);
    EXPECT_NEAR(a.z, 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(a.y), 1.0f, 1e-5f) << "dPds turned a quarter";
    EXPECT_NEAR(std::fabs(b.x), 1.0f, 1e-5f);
  }
}

TEST_F(TextureSpace2DTest, SingularTransformIsRefusedOnReset) {
  Space sp;
  // x and z exchanged: invertible, but its 2D part sends s nowhere.
  KtMatrix m = {{0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
  KtTransform t = KiTransformDefine(m);
  ASSERT_NE(t, nullptr);
  sp.kind(5);
  sp.transform(t);
  KiTransformDestroy(t);
  EXPECT_EQ(KiTextureSpace2DReset(sp.p), 10u);
}

TEST_F(TextureSpace2DTest, TransformArgumentIsACopyEachWay) {
  Space sp;
  KtTransform t = scale(2, 2);
  sp.kind(5);
  ASSERT_EQ(sp.transform(t), 0u);
  KiTransformDestroy(t);  // the space keeps its own copy
  _data a = ki::data_none(), b = ki::data_none();
  ASSERT_EQ(KiTextureSpace2DGetArg(sp.p, 12, &a), 0u);
  ASSERT_EQ(KiTextureSpace2DGetArg(sp.p, 12, &b), 0u);
  EXPECT_EQ(a.type, static_cast<KtType>(KI_TYPE_POINTER));
  ASSERT_NE(a.value.ptr, nullptr);
  EXPECT_NE(a.value.ptr, b.value.ptr);
  KtMatrix m;
  KiTransformGetMatrix(static_cast<KtTransform>(a.value.ptr), m);
  EXPECT_DOUBLE_EQ(m[0][0], 2.0);
  KiTransformDestroy(static_cast<KtTransform>(a.value.ptr));
  KiTransformDestroy(static_cast<KtTransform>(b.value.ptr));
  // Key 12 must be a pointer; a key no part knows is refused.
  const _data f = ki::data_float(1);
  EXPECT_EQ(KiTextureSpace2DSetArg(sp.p, 12, &f), 0x10u);
  EXPECT_EQ(KiTextureSpace2DSetArg(sp.p, 40, &f), 0x10u);
}

TEST_F(TextureSpace2DTest, TilesShiftEveryRow) {
  KtTexture *texture = make_texture(10, 100, 24, [](int, int, int) { return 128.0; }, 3);
  ASSERT_NE(texture, nullptr);
  Space sp;
  ASSERT_EQ(sp.kind(6), 0u);
  const _data tex = ki::data_ptr(texture);
  ASSERT_EQ(KiTextureSpace2DSetArg(sp.p, 13, &tex), 0u);
  const _data rows = enum_value(1);
  ASSERT_EQ(KiTextureSpace2DSetArg(sp.p, 14, &rows), 0u);
  ASSERT_EQ(sp.set_float(15, 0.5f), 0u);
  ASSERT_EQ(sp.set_float(16, 1), 0u);
  ASSERT_EQ(sp.set_float(17, 1), 0u);
  ASSERT_EQ(KiTextureSpace2DReset(sp.p), 0u);
  struct Case {
    float s, t, s_out, t_out;
  } cases[] = {
      {0.1f, 2.25f, 1.1f, 2.26f},   // 2 + 0.02 + 0.25 * 0.96, one row's shift per whole t
      {0.1f, -0.5f, -0.4f, -0.5f},  // k = -1: -1 + 0.02 + 0.5 * 0.96
  };
  for (const Case &c : cases) {
    float s = c.s, t = c.t;
    ASSERT_EQ(KiTextureSpace2DTransform(sp.p, &s, &t, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_NEAR(s, c.s_out, 1e-5f) << c.t;
    EXPECT_NEAR(t, c.t_out, 1e-5f) << c.t;
  }
  // A size below 1e-6 is refused and the old one stays; wrong types are refused.
  EXPECT_EQ(sp.set_float(16, 1e-7f), 0x2000000Au);
  _data v = ki::data_none();
  ASSERT_EQ(KiTextureSpace2DGetArg(sp.p, 16, &v), 0u);
  EXPECT_FLOAT_EQ(v.value.flt, 1.0f);
  const _data i = ki::data_int32(1);
  EXPECT_EQ(KiTextureSpace2DSetArg(sp.p, 15, &i), 0x10u);
  ASSERT_EQ(KiTextureSpace2DGetArg(sp.p, 14, &v), 0u);
  EXPECT_EQ(v.value.enumeration, 1u);
  KiTextureDestroy(texture);
}

TEST_F(TextureSpace2DTest, CopiesAndReferences) {
  Space sp;
  KtTransform t = scale(2, 4);
  sp.kind(5);
  sp.transform(t);
  KiTransformDestroy(t);
  KiTextureSpace2DReset(sp.p);
  KtTextureSpace2D *copy = KiTextureSpace2DCopy(sp.p);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiTextureSpace2DCopy(nullptr), nullptr);
  float s = 2, tc = 4;
  ASSERT_EQ(KiTextureSpace2DTransform(copy, &s, &tc, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_FLOAT_EQ(s, 1.0f);
  EXPECT_FLOAT_EQ(tc, 1.0f);
  // One extra reference: the first destroy only counts it down.
  EXPECT_EQ(ks_si_increment_texturespace2d_ref_count(copy), 1u);
  EXPECT_EQ(KiTextureSpace2DDestroy(copy), 0u);
  s = 2;
  EXPECT_EQ(KiTextureSpace2DTransform(copy, &s, &tc, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(KiTextureSpace2DDestroy(copy), 0u);
  EXPECT_EQ(ks_si_increment_texturespace2d_ref_count(nullptr), 0u);
}

}  // namespace

namespace {

// The derived values the real-time programs take, by layout: every layout answers
// every key, the type values its own reset set and 0 for the others (a new space).
// The exchange flag is the reset's, taken before squares replace the width.
TEST_F(TextureSpace2DTest, DerivedPlankKeysFollowTheLayout) {
  struct Row {
    KtNat32 type;
    float width;
    std::vector<std::pair<KtNat32, float>> answered;
  } rows[] = {
      {1, 0.3f, {{22, 1}, {23, 0.05f}, {24, 0.025f}, {25, 0.1f}, {26, 0.05f}, {27, 0.2f}, {28, 0}, {31, 0}, {32, 0}}},
      {1, 0.1f, {{22, 0}, {20, 0.4f}, {21, 0.4f}}},
      {2, 0.3f, {{22, 1}, {28, 2.4f}, {29, 31 * 0.4f - 1.2f}, {30, 31 * 0.4f + 1.2f}, {33, 2.4f}, {31, 0}, {32, 0}}},
      {3, 0.1f, {{22, 0}, {31, 0.2f}, {32, 0.2f}, {25, 0.1f}, {28, 0}, {29, 0}, {30, 0}}},
      {4, 0.1f, {{32, 0.8f}, {31, 0.8f}, {33, 0.2f}, {28, 0.2f}, {24, 0.025f}, {29, 0}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type);
    Space sp;
    ASSERT_EQ(sp.kind(r.type), 0u);
    ASSERT_EQ(sp.set_float(2, 0.4f), 0u);
    ASSERT_EQ(sp.set_float(3, r.width), 0u);
    ASSERT_EQ(sp.set_float(6, 0.02f), 0u);
    ASSERT_EQ(KiTextureSpace2DReset(sp.p), 0u);
    for (const auto &[key, value] : r.answered) {
      _data v = ki::data_none();
      ASSERT_EQ(KiTextureSpace2DGetArg(sp.p, key, &v), 0u) << key;
      EXPECT_FLOAT_EQ(v.value.flt, value) << key;
    }
  }
  // The flag is the last reset's: a width set since then does not show.
  Space sp;
  ASSERT_EQ(sp.kind(2), 0u);
  ASSERT_EQ(KiTextureSpace2DReset(sp.p), 0u);
  ASSERT_EQ(sp.set_float(3, 0.3f), 0u);
  _data v = ki::data_none();
  ASSERT_EQ(KiTextureSpace2DGetArg(sp.p, 22, &v), 0u);
  EXPECT_EQ(v.value.flt, 0.0f);
  ASSERT_EQ(KiTextureSpace2DReset(sp.p), 0u);
  ASSERT_EQ(KiTextureSpace2DGetArg(sp.p, 22, &v), 0u);
  EXPECT_EQ(v.value.flt, 1.0f);
}

}  // namespace
