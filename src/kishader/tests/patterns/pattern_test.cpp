// Pattern objects and their kinds: changing kind by index 1, each kind's refusals,
// copies, the samplers with and without a footprint (a stand-in anti-aliasing context
// hands out fixed corners and s/t rectangles), wood's rings and their filtering,
// wrapped wood's planks and grooves, granite's levels, ranges and seeds (roof tiles
// and brick bonds have tests of their own).

#include <cmath>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "ki_numeric.h"
#include "ki_texture.h"
#include "pattern_test.h"
#include "patterns/si_pattern.h"

namespace {

using namespace patterntest;
using shadetest::ShadingTest;

_data vector_value(KtVector v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_VECTOR;
  d.value.vector = v;
  return d;
}

/* ---- the object ------------------------------------------------------------------------------- */

TEST_F(ShadingTest, APatternStartsAsWoodAndChangesKindByIndexOne) {
  ASSERT_EQ(kernel.start_status, 0u);
  Pattern w;
  ASSERT_NE(w.p, nullptr);
  const _data k = w.get(1);
  EXPECT_EQ(k.type, KtType{KI_TYPE_ENUM});
  EXPECT_EQ(k.value.enumeration, 1u);
  ASSERT_EQ(w.set(2, ki::data_float(0.05f)), 0u);
  // The current kind again: nothing changes.
  EXPECT_EQ(w.kind(1), 0u);
  EXPECT_EQ(w.getf(2), 0.05f);
  // Refused kinds change nothing: out of range and wrongly typed.
  _data int3 = ki::data_int32(3);
  for (const _data &bad : {enum_value(6), enum_value(0), int3}) {
    EXPECT_EQ(KiPatternSetArg(w.p, 1, &bad), 2u);
    EXPECT_EQ(w.get(1).value.enumeration, 1u);
    EXPECT_EQ(w.getf(2), 0.05f);
  }
  // Wood to wrapped wood: the wood record functions stay, reset and samplers change,
  // and the arguments start again from their defaults.
  const auto create = w.p->create;
  const auto set = w.p->set_arg;
  ASSERT_EQ(w.kind(2), 0u);
  EXPECT_EQ(w.get(1).value.enumeration, 2u);
  EXPECT_EQ(w.p->create, create);
  EXPECT_EQ(w.p->set_arg, set);
  EXPECT_EQ(w.p->reset, ks_si_wrp_wood_kind.reset);
  EXPECT_EQ(w.p->sample_point, ks_si_wrp_wood_kind.sample_point);
  EXPECT_EQ(w.p->sample_area, ks_si_wrp_wood_kind.sample_area);
  EXPECT_EQ(w.getf(2), 0.01f);
  // Without its texture space wrapped wood cannot reset.
  EXPECT_EQ(KiPatternReset(w.p), 2u);
  // Index 20 belongs to granite.
  ASSERT_EQ(w.kind(1), 0u);
  EXPECT_EQ(w.set(20, shadetest::colour_value(0.1f, 0.2f, 0.3f)), 2u);
  ASSERT_EQ(w.kind(3), 0u);
  EXPECT_EQ(w.set(20, shadetest::colour_value(0.1f, 0.2f, 0.3f)), 0u);
  EXPECT_EQ(w.get(20).value.colour, (KtColour{0.1f, 0.2f, 0.3f}));
  // A wood index on granite is granite's refusal.
  EXPECT_EQ(w.set(2, ki::data_float(0.05f)), kBad);
  // Roof tiles and brick bonds: their own functions and their own refusal codes.
  ASSERT_EQ(w.kind(4), 0u);
  EXPECT_EQ(w.p->sample_area, ks_si_roof_kind.sample_area);
  EXPECT_EQ(w.set(20, shadetest::colour_value(0.1f, 0.2f, 0.3f)), 2u);
  ASSERT_EQ(w.kind(5), 0u);
  EXPECT_EQ(w.p->sample_area, ks_si_bbonds_kind.sample_area);
  EXPECT_EQ(w.set(33, enum_value(1)), kBad);
  // Nothing at all: status 2.
  KtColour c{};
  _data v = ki::data_none();
  EXPECT_EQ(KiPatternReset(nullptr), 2u);
  EXPECT_EQ(KiPatternSetArg(nullptr, 2, &v), 2u);
  EXPECT_EQ(KiPatternGetArg(nullptr, 1, &v), 2u);
  EXPECT_EQ(KiPatternSamplePoint(nullptr, &c), 2u);
  EXPECT_EQ(KiPatternDestroy(nullptr), 2u);
  EXPECT_EQ(KiPatternCopy(nullptr), nullptr);
}

TEST_F(ShadingTest, ThePatternCallsAnswerTheirCallBackIds) {
  ASSERT_EQ(kernel.start_status, 0u);
  const std::pair<KtNat32, KtFunc> ids[] = {
      {0x5044F, ki::as_func(KiPatternCreate)},       {0x5044E, ki::as_func(KiPatternDestroy)},
      {0x5044D, ki::as_func(KiPatternCopy)},         {0x5044C, ki::as_func(KiPatternReset)},
      {0x5044B, ki::as_func(KiPatternSetArg)},       {0x5044A, ki::as_func(KiPatternGetArg)},
      {0x50449, ki::as_func(KiPatternSamplePoint)},  {0x50448, ki::as_func(KiPatternSampleArea)},
      {0x506D9, ki::as_func(KiSolidPatternSamplePointPw)}, {0x506D8, ki::as_func(KiSolidPatternSampleAreaPw)}};
  for (const auto &[id, fn] : ids) EXPECT_EQ(KiCallBackGet(id), fn) << std::hex << id;
}

TEST_F(ShadingTest, CopiesOfPatternsAreIndependentAndSampleAlike) {
  ASSERT_EQ(kernel.start_status, 0u);
  // Each kind with an argument of its own that the copy changes.
  for (auto [kind, index] : {std::pair{1u, 7u}, std::pair{3u, 27u}, std::pair{4u, 41u}, std::pair{5u, 56u}}) {
    Pattern a;
    ASSERT_EQ(a.kind(kind), 0u);
    Pattern b;
    KiPatternDestroy(b.p);
    b.p = KiPatternCopy(a.p);
    ASSERT_NE(b.p, nullptr);
    EXPECT_NE(b.p->data, a.p->data);
    EXPECT_EQ(b.get(1).value.enumeration, kind);
    at({0.123f, 0.456f, 0.789f}, 0.37f, 0.61f);
    EXPECT_EQ(point_colour(a.p), point_colour(b.p));
    const float before = a.getf(index);
    ASSERT_EQ(b.set(index, ki::data_float(0.05f)), 0u);
    EXPECT_EQ(a.getf(index), before);
  }
}

TEST_F(ShadingTest, PatternsWithoutMemoryAreNotMadeAndLeaveNothing) {
  ASSERT_EQ(kernel.start_status, 0u);
  // Each allocation of the object, a kind's record, its random generator and the copy.
  for (KtNat32 kind : {3u, 4u, 5u}) {
    const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [kind](std::uint64_t) {
      _KtPattern *p = KiPatternCreate();
      if (!p) return;
      const _data g = enum_value(kind);
      const KtStatus s = KiPatternSetArg(p, 1, &g);
      _KtPattern *c = KiPatternCopy(p);
      if (s != 0) {
        EXPECT_EQ(s, 2u);
        EXPECT_EQ(p->data, nullptr) << "a failed create leaves no data";
        KtColour col{};
        EXPECT_EQ(KiPatternSamplePoint(p, &col), 2u);
        EXPECT_EQ(KiPatternReset(p), 2u);
      }
      if (c) {
        EXPECT_EQ(KiPatternDestroy(c), 0u);
      }
      EXPECT_EQ(KiPatternDestroy(p), 0u);
    });
    EXPECT_GE(runs, 4u) << kind;
  }
}

// Every kind's random table is a fixed sequence made without memory of its own: once
// the record is made, resets and kind changes cannot fail for want of memory.
TEST_F(ShadingTest, RandomTablesNeedNoMemoryBeyondTheirRecords) {
  ASSERT_EQ(kernel.start_status, 0u);
  KtTextureSpace2D *space = KiTextureSpace2DCreate();
  ASSERT_NE(space, nullptr);
  for (KtNat32 kind : {2u, 3u, 4u, 5u}) {
    Pattern p;
    {
      // The kind's record is the first allocation; none may follow it.
      ki::fault::Scope fail(ki::fault::Site::allocate, 2, true);
      ASSERT_EQ(p.kind(kind), 0u) << kind;
    }
    if (kind == 2) {
      ASSERT_EQ(p.set(16, ki::data_ptr(space)), 0u);
    }
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(KiPatternReset(p.p), 0u) << kind;
  }
  EXPECT_EQ(KiTextureSpace2DDestroy(space), 0u);
}

TEST_F(ShadingTest, WithoutAnAntiAliasingContextAreaSamplingIsPointSampling) {
  ASSERT_EQ(kernel.start_status, 0u);
  KtTextureSpace2D *space = KiTextureSpace2DCreate();
  ASSERT_NE(space, nullptr);
  const KtPoint points[] = {{0.0123f, 0.234f, -0.05f}, {1.5f, -0.7f, 0.3f}, {-2.25f, 0.125f, 4.0f}};
  for (KtNat32 kind : {1u, 2u, 3u, 4u, 5u}) {
    Pattern p;
    ASSERT_EQ(p.kind(kind), 0u);
    if (kind == 2) {
      ASSERT_EQ(p.set(16, ki::data_ptr(space)), 0u);
      ASSERT_EQ(KiPatternReset(p.p), 0u);
    }
    for (const KtPoint &q : points) {
      at(q, std::fabs(q.x) * 0.7f, std::fabs(q.y) * 1.3f);
      EXPECT_EQ(area_colour(p.p), point_colour(p.p)) << kind << " " << q;
      KtColour a{}, b{};
      EXPECT_EQ(KiSolidPatternSampleAreaPw(p.p, &a, nullptr, nullptr), 0u);
      EXPECT_EQ(KiSolidPatternSamplePointPw(p.p, &b, nullptr, nullptr), 0u);
      EXPECT_EQ(a, b);
      EXPECT_EQ(a, point_colour(p.p)) << "P and Pw are the same point here";
    }
  }
  KiTextureSpace2DDestroy(space);
}

void doubled(KtPoint *out, const KtPoint *in, void *) { *out = KtPoint{in->x * 2, in->y * 2, in->z * 2}; }

TEST_F(ShadingTest, SolidSamplersMapTheWorldPointThroughTheTransform) {
  ASSERT_EQ(kernel.start_status, 0u);
  Pattern p;
  ASSERT_EQ(p.kind(3), 0u);
  at({0.3f, 0.2f, 0.1f});
  KtColour mapped{};
  ASSERT_EQ(KiSolidPatternSamplePointPw(p.p, &mapped, doubled, nullptr), 0u);
  at({0.6f, 0.4f, 0.2f});
  EXPECT_EQ(mapped, point_colour(p.p));
}

/* ---- wood ---------------------------------------------------------------------------------------- */

TEST_F(ShadingTest, WoodArgumentsAreCheckedAndTheResetDerivesTheRingEdges) {
  ASSERT_EQ(kernel.start_status, 0u);
  Pattern w;
  // Refusals keep the value.
  const std::tuple<KtNat32, _data> refused[] = {
      {7, ki::data_float(-0.1f)},    {8, ki::data_float(-1)},         {10, ki::data_float(NAN)},
      {14, ki::data_float(1e-7f)},   {17, ki::data_float(1.5f)},      {5, ki::data_float(1)},
      {4, vector_value({0, 0, 1e-4f})}, {16, ki::data_float(0)},      {1000, ki::data_float(0)},
      {18, ki::data_float(0)}};
  for (const auto &[i, v] : refused) {
    const _data before = w.get(i == 1000 || i == 18 ? 2 : i);
    EXPECT_EQ(w.set(i, v), 2u) << i;
    const _data after = w.get(i == 1000 || i == 18 ? 2 : i);
    EXPECT_EQ(std::memcmp(&before.value, &after.value, sizeof before.value), 0) << i;
  }
  // A ring spacing too small is stored as 1e-6 and still answered with 2.
  EXPECT_EQ(w.set(2, ki::data_float(1e-7f)), 2u);
  EXPECT_EQ(w.getf(2), 1e-6f);
  _data v = ki::data_none();
  EXPECT_EQ(KiPatternGetArg(w.p, 97, &v), 2u);
  EXPECT_EQ(KiPatternGetArg(w.p, 79, &v), 2u);
  // Width 0.5 with fuzz 0.6 each: the fuzz is reduced to 0.25 each, the width stays.
  ASSERT_EQ(w.set(2, ki::data_float(0.01f)), 0u);
  ASSERT_EQ(w.set(7, ki::data_float(0.5f)), 0u);
  ASSERT_EQ(w.set(8, ki::data_float(0.6f)), 0u);
  ASSERT_EQ(w.set(9, ki::data_float(0.6f)), 0u);
  ASSERT_EQ(KiPatternReset(w.p), 0u);
  EXPECT_EQ(w.getf(8), 0.25f);
  EXPECT_EQ(w.getf(9), 0.25f);
  EXPECT_EQ(w.getf(95), 0.25f);
  EXPECT_EQ(w.getf(7), 0.5f);
  EXPECT_FLOAT_EQ(w.getf(83), 0.25f);  // ring start 1 - w - (u + v) / 2
  EXPECT_FLOAT_EQ(w.getf(84), 0.5f);   // rise end
  EXPECT_FLOAT_EQ(w.getf(82), 0.75f);  // fall start
  EXPECT_FLOAT_EQ(w.getf(80), 100.0f);
  // Narrow rings with wide fuzz: the edges shrink to fit the width.
  ASSERT_EQ(w.set(7, ki::data_float(0.1f)), 0u);
  ASSERT_EQ(w.set(8, ki::data_float(0.3f)), 0u);
  ASSERT_EQ(w.set(9, ki::data_float(0.1f)), 0u);
  ASSERT_EQ(KiPatternReset(w.p), 0u);
  EXPECT_FLOAT_EQ(w.getf(8) + w.getf(9), 0.1f);  // their mean is half the width
  // The mean colour blends by the width; the mean grain weight by the grain.
  const KtColour m = w.get(88).value.colour;
  EXPECT_FLOAT_EQ(m.r, 1.0f + (0.98f - 1.0f) * 0.1f);
  for (auto [g, mean] : {std::pair{0.5f, 0.1f}, std::pair{2.0f, 0.25f}, std::pair{7.0f, 0.4f}}) {
    ASSERT_EQ(w.set(11, ki::data_float(g)), 0u);
    ASSERT_EQ(KiPatternReset(w.p), 0u);
    EXPECT_FLOAT_EQ(w.getf(89), mean) << g;
  }
  // A width above 1 is taken by the argument and refused by the reset.
  ASSERT_EQ(w.set(7, ki::data_float(1.5f)), 0u);
  EXPECT_EQ(KiPatternReset(w.p), 2u);
}

TEST_F(ShadingTest, WoodRingsRepeatEveryRingSpacingWithoutNoise) {
  ASSERT_EQ(kernel.start_status, 0u);
  Pattern w;
  ASSERT_EQ(w.set(2, ki::data_float(0.25f)), 0u);
  ASSERT_EQ(w.set(10, ki::data_float(0)), 0u);
  ASSERT_EQ(w.set(12, ki::data_float(0)), 0u);
  ASSERT_EQ(KiPatternReset(w.p), 0u);
  bool varies = false;
  KtColour first{};
  for (float r = 0.01f; r < 0.25f; r += 0.03f) {
    at({3.0f, r * 0.6f, r * 0.8f});
    const KtColour c = point_colour(w.p);
    for (int k = 1; k <= 3; ++k) {
      at({-1.0f, (r + 0.25f * k) * 0.6f, (r + 0.25f * k) * 0.8f});
      expect_near(point_colour(w.p), c, 2e-4f, "one ring further out");
    }
    if (r == 0.01f) first = c;
    varies |= !(c == first);
  }
  EXPECT_TRUE(varies);
}

TEST_F(ShadingTest, AWoodFootprintOverManyRingsGivesTheMeanColour) {
  ASSERT_EQ(kernel.start_status, 0u);
  Pattern w;
  ASSERT_EQ(w.set(2, ki::data_float(0.01f)), 0u);
  ASSERT_EQ(KiPatternReset(w.p), 0u);
  const KtColour mean = w.get(88).value.colour;
  FakeAA aa;
  at({0, 0.5f, 0});
  // Corners 5 rings apart radially: the average is the mean colour.
  g_footprint.corners = {0, 0.48f, 0, 0.01f, 0.48f, 0, 0.01f, 0.53f, 0, 0, 0.53f, 0};
  const KtColour c = area_colour(w.p);
  expect_near(c, mean, 1e-6f, "three or more rings");
  // A tiny footprint is the profile at the point, close to the point sample.
  g_footprint.corners = {0, 0.5f, 0, 1e-7f, 0.5f, 0, 1e-7f, 0.5f + 1e-7f, 0, 0, 0.5f + 1e-7f, 0};
  ASSERT_EQ(w.set(10, ki::data_float(0)), 0u);
  ASSERT_EQ(w.set(12, ki::data_float(0)), 0u);
  ASSERT_EQ(KiPatternReset(w.p), 0u);
  for (float y : {0.5012f, 0.5037f, 0.5061f, 0.5088f}) {
    at({0, y, 0});
    g_footprint.corners = {0, y, 0, 1e-7f, y, 0, 1e-7f, y + 1e-7f, 0, 0, y + 1e-7f, 0};
    expect_near(area_colour(w.p), point_colour(w.p), 1e-3f, "a point-sized footprint");
  }
  // Half a ring: between the wood and ring colours, not at either end.
  at({0, 0.5f, 0});
  g_footprint.corners = {0, 0.5f, 0, 0, 0.505f, 0};
  const KtColour half = area_colour(w.p);
  EXPECT_GT(half.b, 0.53f);
  EXPECT_LT(half.b, 0.8f);
  // The grain weight never exceeds 1: a strong grain gives at most the grain colour.
  ASSERT_EQ(w.set(11, ki::data_float(1000)), 0u);
  ASSERT_EQ(KiPatternReset(w.p), 0u);
  for (float y = 0.3f; y < 0.7f; y += 0.0137f) {
    at({0.1f, y, 0.02f});
    const KtColour c2 = point_colour(w.p);
    EXPECT_GE(c2.b, 0.05f - 1e-6f) << y;
    EXPECT_LE(c2.b, 0.8f + 1e-6f) << y;
  }
}

/* ---- wrapped wood ---------------------------------------------------------------------------------- */

struct Planked : ShadingTest {
  KtTextureSpace2D *space = nullptr;
  Pattern w;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    space = KiTextureSpace2DCreate();
    ASSERT_NE(space, nullptr);
    const _data floorboards = enum_value(KI_TEXTURE_SPACE_2D_FLOORBOARDS);
    ASSERT_EQ(KiTextureSpace2DSetArg(space, 1, &floorboards), 0u);
    ASSERT_EQ(KiTextureSpace2DReset(space), 0u);
    ASSERT_EQ(w.kind(2), 0u);
    ASSERT_EQ(w.set(16, ki::data_ptr(space)), 0u);
    ASSERT_EQ(w.set(17, ki::data_float(0.5f)), 0u);
    ASSERT_EQ(KiPatternReset(w.p), 0u);
  }
  void TearDown() override { KiTextureSpace2DDestroy(space); }
};

TEST_F(Planked, GroovesTakeTheGrooveColourAndPlanksTheirOwnBrightness) {
  const KtColour groove = w.get(15).value.colour;
  // L 0.4, W 0.1, groove 0.02: the groove is 0.01 either side of a plank's edge.
  for (auto [s, t] : {std::pair{0.2f, 0.005f}, std::pair{0.2f, 0.098f}, std::pair{0.201f, 0.15f}}) {
    at({0, 0, 0}, s, t);
    EXPECT_EQ(point_colour(w.p), groove) << s << " " << t;
  }
  // Plank factors lie in [1 - 0.8 x variation, 1]; their mean is 1 - 0.4 x variation.
  EXPECT_FLOAT_EQ(w.getf(91), 0.8f);
  std::set<float> seen;
  for (float s = 0.03f; s < 4; s += 0.1f)
    for (float t = 0.03f; t < 1; t += 0.1f) {
      at({0, 0, 0}, s, t);
      const KtColour c = point_colour(w.p);
      if (c == groove) continue;
      EXPECT_GE(c.r, 0.0f);
      EXPECT_LE(c.r, 1.0f);
      seen.insert(c.r);
    }
  EXPECT_GT(seen.size(), 10u);
  // The trunk grid from the plank sizes: 90000 / 10000 across, 2000000 / 40000 along.
  EXPECT_EQ(w.getf(92), 9.0f);
  EXPECT_EQ(w.getf(93), 50.0f);
  EXPECT_EQ(w.getf(94), 450.0f);
}

TEST_F(Planked, PlankFactorsSpanTheVariation) {
  const KtColour groove = w.get(15).value.colour;
  std::vector<std::pair<float, float>> st;
  for (float s = 0.05f; s < 4; s += 0.13f)
    for (float t = 0.03f; t < 1; t += 0.1f) st.emplace_back(s, t);
  auto colours = [&](float variation) {
    EXPECT_EQ(w.set(17, ki::data_float(variation)), 0u);
    EXPECT_EQ(KiPatternReset(w.p), 0u);
    std::vector<KtColour> out;
    for (auto [s, t] : st) {
      at({0, 0, 0}, s, t);
      out.push_back(point_colour(w.p));
    }
    return out;
  };
  const std::vector<KtColour> plain = colours(0);
  for (float variation : {0.25f, 1.0f}) {
    const std::vector<KtColour> varied = colours(variation);
    float lowest = 1;
    for (size_t i = 0; i < st.size(); ++i) {
      if (plain[i] == groove) {
        EXPECT_EQ(varied[i], groove);
        continue;
      }
      // Each plank's brightness factor: the same on all three channels.
      const float f = varied[i].r / plain[i].r;
      EXPECT_GE(f, 1 - 0.8f * variation - 1e-5f) << variation;
      EXPECT_LE(f, 1 + 1e-5f) << variation;
      EXPECT_NEAR(varied[i].g, plain[i].g * f, 1e-5f);
      lowest = std::min(lowest, f);
    }
    EXPECT_LT(lowest, 1 - 0.4f * variation) << "the factors spread over the range";
    EXPECT_FLOAT_EQ(w.getf(91), 1 - 0.4f * variation);
  }
  EXPECT_EQ(w.set(17, ki::data_float(-0.1f)), 2u);
  // The factors come from a generator of their own.
  KiRandomInitialise(42);
  ASSERT_EQ(KiPatternReset(w.p), 0u);
  srand48(42);
  EXPECT_EQ(KiRandomInt32(), static_cast<KtInt32>(lrand48()));
  // A texture space whose active part is not its replication lays no planks.
  const _data tile = enum_value(KI_TEXTURE_SPACE_2D_TILE);
  ASSERT_EQ(KiTextureSpace2DSetArg(space, 1, &tile), 0u);
  EXPECT_EQ(KiPatternReset(w.p), 2u);
  KtColour c{};
  EXPECT_EQ(KiPatternSamplePoint(w.p, &c), 2u);
}

TEST_F(Planked, TinyOrHugePlanksKeepTheTrunkGridDefined) {
  for (auto [L, W] : {std::pair{1e-7f, 1e-7f}, std::pair{1e6f, 1e6f}, std::pair{4e5f, 3e-6f}}) {
    const _data length = ki::data_float(L), width = ki::data_float(W);
    ASSERT_EQ(KiTextureSpace2DSetArg(space, 2, &length), 0u);
    ASSERT_EQ(KiTextureSpace2DSetArg(space, 3, &width), 0u);
    ASSERT_EQ(KiTextureSpace2DReset(space), 0u);
    ASSERT_EQ(KiPatternReset(w.p), 0u) << L << " " << W;
    EXPECT_GE(w.getf(92), 1.0f);
    EXPECT_GE(w.getf(93), 1.0f);
    EXPECT_EQ(w.getf(94), w.getf(92) * w.getf(93));
    at({0, 0, 0}, 0.37f, 0.52f);
    const KtColour c = point_colour(w.p);
    EXPECT_TRUE(std::isfinite(c.r)) << L << " " << W;
  }
}

TEST_F(Planked, AreaSamplingBlendsGroovesAndFollowsThePlank) {
  FakeAA aa;
  const KtColour groove = w.get(15).value.colour;
  // Without a rectangle the point sample.
  at({0, 0, 0}, 0.2f, 0.05f);
  g_footprint.has_rect = false;
  EXPECT_EQ(area_colour(w.p), point_colour(w.p));
  // A rectangle inside a groove: the groove colour.
  g_footprint.has_rect = true;
  g_footprint.rect = {0.19f, 0.21f, 0.0985f, 0.1005f};
  at({0, 0, 0}, 0.2f, 0.0995f);
  expect_near(area_colour(w.p), groove, 1e-6f, "inside the groove");
  // A small rectangle in the middle of a plank: close to the point sample.
  g_footprint.rect = {0.1999f, 0.2001f, 0.0499f, 0.0501f};
  at({0, 0, 0}, 0.2f, 0.05f);
  expect_near(area_colour(w.p), point_colour(w.p), 0.05f, "a small footprint");
  // A rectangle across a groove: between the plank and the groove.
  g_footprint.rect = {0.18f, 0.22f, 0.08f, 0.12f};
  const KtColour across = area_colour(w.p);
  EXPECT_TRUE(std::isfinite(across.r));
  EXPECT_GE(across.g, groove.g);
}

/* ---- granite --------------------------------------------------------------------------------------- */

struct Granite : ShadingTest {
  Pattern g;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ASSERT_EQ(g.kind(3), 0u);
  }
};

TEST_F(Granite, TypesGiveTheirLevelsAndTypeFiveIsOneLevelOfTheLastMineral) {
  const KtInt32 levels[] = {2, 3, 3, 4, 4, 1};
  for (KtEnum type = 0; type <= 5; ++type) {
    ASSERT_EQ(g.set(18, enum_value(type)), 0u);
    ASSERT_EQ(KiPatternReset(g.p), 0u);
    EXPECT_EQ(ks_si_granite_levels(g.p->data), levels[type]) << type;
  }
  EXPECT_EQ(g.set(18, enum_value(6)), kBad);
  EXPECT_EQ(g.get(18).value.enumeration, 5u);
  // Type 5 has no shares: without variation, cracks and noise every grain, and every
  // footprint however large, is the fourth mineral.
  for (KtNat32 i : {27u, 28u, 29u}) ASSERT_EQ(g.set(i, ki::data_float(0)), 0u);
  ASSERT_EQ(KiPatternReset(g.p), 0u);
  const KtColour fourth = g.get(23).value.colour;
  FakeAA aa;
  for (float x = -2; x < 2; x += 0.173f) {
    const KtPoint p{x, 0.3f - x * 0.5f, x * 0.21f};
    at(p);
    EXPECT_EQ(point_colour(g.p), fourth) << x;
    for (float size : {1e-4f, 0.5f, 100.0f}) {
      g_footprint.corners = {p.x, p.y, p.z, p.x + size, p.y, p.z, p.x + size, p.y + size, p.z};
      expect_near(area_colour(g.p), fourth, 1e-6f, "type 5 footprint");
    }
  }
  ASSERT_EQ(g.set(18, enum_value(4)), 0u);
  // Other refusals keep the stored value.
  const std::tuple<KtNat32, _data> refused[] = {{26, ki::data_float(0.0005f)}, {27, ki::data_float(1.5f)},
                                                {24, ki::data_float(2.5f)},    {28, ki::data_float(-0.1f)},
                                                {30, ki::data_float(0)},       {31, ki::data_int32(-1)},
                                                {31, ki::data_float(3)},       {19, ki::data_float(-1)},
                                                {20, ki::data_float(1)},       {17, ki::data_float(0.1f)}};
  for (const auto &[i, v] : refused) {
    const KtNat32 read = i == 17 ? 19 : i;
    const _data before = g.get(read);
    EXPECT_EQ(g.set(i, v), kBad) << i;
    const _data after = g.get(read);
    EXPECT_EQ(std::memcmp(&before.value, &after.value, sizeof before.value), 0) << i;
  }
  // A tiny scale is stored as 1e-6.
  EXPECT_EQ(g.set(19, ki::data_float(0)), 0u);
  EXPECT_EQ(g.getf(19), 1e-6f);
  _data v = ki::data_none();
  EXPECT_EQ(KiPatternGetArg(g.p, 32, &v), kBad);
}

TEST_F(Granite, ChannelsStayInTheUnitRangeAndScaleFollowsThePoint) {
  for (KtEnum type = 0; type < 5; ++type) {
    ASSERT_EQ(g.set(18, enum_value(type)), 0u);
    ASSERT_EQ(g.set(27, ki::data_float(1)), 0u);
    ASSERT_EQ(g.set(28, ki::data_float(1)), 0u);
    ASSERT_EQ(g.set(29, ki::data_float(1)), 0u);
    ASSERT_EQ(KiPatternReset(g.p), 0u);
    for (float x = -3; x < 3; x += 0.173f) {
      at({x, x * 0.37f + 0.1f, 0.25f - x * 0.11f});
      const KtColour c = point_colour(g.p);
      for (float ch : {c.r, c.g, c.b}) {
        EXPECT_GE(ch, 0.0f) << type << " " << x;
        EXPECT_LE(ch, 1.0f) << type << " " << x;
      }
    }
  }
  // The point scaled by s with scale s: the colour of the point with scale 1.
  ASSERT_EQ(g.set(18, enum_value(2)), 0u);
  ASSERT_EQ(g.set(19, ki::data_float(1)), 0u);
  ASSERT_EQ(KiPatternReset(g.p), 0u);
  std::vector<KtColour> unit;
  const KtPoint pts[] = {{0.3f, 0.7f, -1.1f}, {2.5f, -0.25f, 0.125f}, {-4.1f, 3.3f, 0.6f}};
  for (const KtPoint &p : pts) {
    at(p);
    unit.push_back(point_colour(g.p));
  }
  for (float s : {4.0f, 0.25f}) {
    ASSERT_EQ(g.set(19, ki::data_float(s)), 0u);
    ASSERT_EQ(KiPatternReset(g.p), 0u);
    for (size_t i = 0; i < 3; ++i) {
      at({pts[i].x * s, pts[i].y * s, pts[i].z * s});
      EXPECT_EQ(point_colour(g.p), unit[i]) << s << " " << i;
    }
  }
}

TEST_F(Granite, WithoutCracksVariationAndNoiseEveryColourIsAMineral) {
  ASSERT_EQ(g.set(27, ki::data_float(0)), 0u);
  ASSERT_EQ(g.set(28, ki::data_float(0)), 0u);
  ASSERT_EQ(g.set(29, ki::data_float(0)), 0u);
  ASSERT_EQ(KiPatternReset(g.p), 0u);
  std::vector<KtColour> minerals;
  for (KtNat32 i = 20; i <= 23; ++i) minerals.push_back(g.get(i).value.colour);
  std::set<int> used;
  for (float x = -2; x < 2; x += 0.0731f) {
    at({x, 0.3f - x * 0.5f, x * 0.21f});
    const KtColour c = point_colour(g.p);
    int which = -1;
    for (int m = 0; m < 4; ++m)
      if (c == minerals[m]) which = m;
    EXPECT_GE(which, 0) << c;
    used.insert(which);
  }
  EXPECT_GE(used.size(), 2u);
  // Cracks alone change some of them.
  ASSERT_EQ(g.set(28, ki::data_float(1)), 0u);
  ASSERT_EQ(KiPatternReset(g.p), 0u);
  int changed = 0;
  for (float x = -2; x < 2; x += 0.0731f) {
    at({x, 0.3f - x * 0.5f, x * 0.21f});
    const KtColour c = point_colour(g.p);
    bool mineral = false;
    for (int m = 0; m < 4; ++m) mineral |= c == minerals[m];
    changed += !mineral;
  }
  EXPECT_GT(changed, 0);
}

TEST_F(Granite, ANewSeedTakesEffectAtTheResetWithoutDrawingFromTheSharedGenerator) {
  std::vector<KtColour> before;
  auto sample_all = [&] {
    std::vector<KtColour> out;
    for (float x = -1; x < 1; x += 0.093f) {
      at({x, 0.4f * x, 0.7f});
      out.push_back(point_colour(g.p));
    }
    return out;
  };
  auto same = [](const std::vector<KtColour> &a, const std::vector<KtColour> &b) {
    for (size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  };
  before = sample_all();
  ASSERT_EQ(g.set(31, ki::data_int32(1234)), 0u);
  EXPECT_TRUE(same(before, sample_all())) << "not before the reset";
  KiRandomInitialise(99);
  ASSERT_EQ(KiPatternReset(g.p), 0u);
  EXPECT_FALSE(same(before, sample_all()));
  srand48(99);
  EXPECT_EQ(KiRandomInt32(), static_cast<KtInt32>(lrand48())) << "the shared generator was not touched";
}

TEST_F(Granite, AreaSamplingStaysInRangeAndApproachesThePointForTinyFootprints) {
  FakeAA aa;
  for (float size : {1e-5f, 0.05f, 0.5f, 3.0f, 50.0f}) {
    for (float x = -1.5f; x < 1.5f; x += 0.31f) {
      const KtPoint p{x, 0.2f * x + 0.05f, 0.3f};
      at(p);
      g_footprint.corners = {p.x, p.y, p.z, p.x + size, p.y, p.z, p.x + size, p.y + size, p.z, p.x, p.y + size, p.z};
      const KtColour c = area_colour(g.p);
      for (float ch : {c.r, c.g, c.b}) {
        EXPECT_GE(ch, 0.0f) << size;
        EXPECT_LE(ch, 1.0f) << size;
      }
    }
  }
  // A point-sized footprint: away from grain and fragment borders the point's colour.
  int close = 0, all = 0;
  for (float x = -1.5f; x < 1.5f; x += 0.0371f, ++all) {
    const KtPoint p{x, 0.2f * x + 0.05f, 0.3f};
    at(p);
    g_footprint.corners = {p.x, p.y, p.z, p.x + 1e-6f, p.y, p.z, p.x + 1e-6f, p.y + 1e-6f, p.z};
    const KtColour a = area_colour(g.p), b = point_colour(g.p);
    close += std::fabs(a.r - b.r) < 1e-3f && std::fabs(a.g - b.g) < 1e-3f && std::fabs(a.b - b.b) < 1e-3f;
  }
  EXPECT_GT(close, all * 7 / 10);
  // A footprint far larger than the grains: the level-0 average, the same everywhere
  // but for the colour noise, which fades out too.
  std::vector<KtColour> coarse;
  for (float x = -1.5f; x < 1.5f; x += 0.5f) {
    const KtPoint p{x, 0.1f, 0.3f};
    at(p);
    g_footprint.corners = {p.x, p.y, p.z, p.x + 100, p.y, p.z, p.x + 100, p.y + 100, p.z};
    coarse.push_back(area_colour(g.p));
  }
  for (const KtColour &c : coarse) expect_near(c, coarse[0], 1e-6f, "coarse footprints");
  // Huge and not-a-number points sample without leaving the tables.
  for (float v : {3e9f, -1e30f, NAN}) {
    at({v, 0.5f, v});
    g_footprint.corners = {v, 0.5f, v, v, 0.6f, v};
    (void)area_colour(g.p);
    (void)point_colour(g.p);
  }
}

}  // namespace
