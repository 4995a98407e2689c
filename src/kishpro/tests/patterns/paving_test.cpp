// The paving colour and displacement: the jitter tables against the C library's
// generator and their refill rule, the search range, the mortar floor, rounded
// corners, the blend at the mortar's edge, the full colour against the point colour
// for small and large footprints, the relief's joints on the painted mortar, flat
// stones, vanishing joints and the mortar profile, instances without their blocks,
// the registered prototypes and the GLSL programs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ki_antialias.h"
#include "ki_fault.hpp"
#include "ki_glsl_check.h"
#include "ki_numeric.h"
#include "ki_shader_checks.h"
#include "ki_shader_instance.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "ki_texture.h"
#include "patterns/po_paving.hpp"
#include "po_cellular_test.h"
#include "po_test_kernel.h"
#include "si_internal.h"

namespace {

using potest::data_of;
using potest::reference_draws;
using potest::run_entry;

using namespace po::paving;

constexpr KtNat32 kColour = KI_SHADER_CLASS_COLOUR, kDisplacement = KI_SHADER_CLASS_DISPLACEMENT;
// Slots in each instance's uniforms array, which have to agree with the layout the shaders fill.
// The colour keeps its tables and its search range in separate slots, while the relief keeps one
// block that holds both.
constexpr KtNat32 kColourTables = 2, kColourRange = 1, kColourDispLUT = 24, kReliefBlock = 0, kReliefDispLUT = 13;

_data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}
_data vector(KtFloat x, KtFloat y, KtFloat z) {
  _data d = ki::data_none();
  d.type = KI_TYPE_VECTOR;
  d.value.vector = KtVector{x, y, z};
  return d;
}

// The footprint corners a stand-in anti-aliasing context hands out.
std::vector<KtFloat> g_corners;
// Three floats make a corner, so nine floats report a count of 3. The pointer handed out is into
// g_corners itself and is good only until that vector is next assigned.
KtStatus fixed_corners(KtAAContext *, KtNat32 *count, KtFloat **points) {
  *count = static_cast<KtNat32>(g_corners.size() / 3);
  *points = g_corners.data();
  return 0;
}
// The stand-in as the thread's current context for a scope.
struct FakeAA {
  // The thread's state holds the address of this member while the object lives, so the object must
  // stay where it was built.
  KtAAContext ctx{};
  KtAAState *s;
  KtAAState saved;
  FakeAA() : s(ks_si_context()->aa_state) {
    // The whole state is copied before the first change, so the destructor puts back every field.
    // Without that the thread would keep a pointer to ctx after the scope has ended.
    std::memcpy(&saved, s, sizeof saved);
    ctx.enabled = 1;
    ctx.spp.p = fixed_corners;
    s->aa_active = 1;
    s->current_index = KI_AA_INDEX_EYE;
    s->contexts[KI_AA_INDEX_EYE] = &ctx;
  }
  ~FakeAA() { std::memcpy(s, &saved, sizeof saved); }
};

class Paving : public potest::CellularTest {
 protected:
  void SetUp() override {
    CellularTest::SetUp();
    // Pw refers to the fixture's own point, so a point assigned to p is what a shader reads
    // through Pw.
    g->Pw = &p;
  }
  KtShader *make(KtNat32 class_id) { return CellularTest::make(class_id, "paving"); }
  static _data *uniforms(KtShader *s) { return data_of(s)->uniforms; }
  // Null when the load entry could not allocate; the allocation test relies on that.
  static Tables *colour_tables(KtShader *s) { return static_cast<Tables *>(uniforms(s)[kColourTables].value.ptr); }
  static Relief *relief(KtShader *s) { return static_cast<Relief *>(uniforms(s)[kReliefBlock].value.ptr); }
  // The same non-default pattern on a colour and a relief.
  static void pattern_arguments(KtShader *s) {
    set(s, "scale", ki::data_float(2.5f));
    set(s, "shape variation", ki::data_float(0.9f));
    set(s, "paving smoothness", ki::data_float(0.3f));
    set(s, "slab size", ki::data_float(0.4f));
    set(s, "mortar size", ki::data_float(0.1f));
    set(s, "pattern offset", vector(0.3f, -1.7f, 0.2f));
    set(s, "mortar irregularity", ki::data_float(0.2f));
  }
  // Stone white, mortar black: the colour is the stone's share.
  static void stone_and_mortar(KtShader *s) {
    set(s, "paving colour 1", colour(1, 1, 1));
    set(s, "paving colour 2", colour(1, 1, 1));
    set(s, "paving grain variation", ki::data_float(0));
    set(s, "mortar centre colour", colour(0, 0, 0));
    set(s, "mortar edge colour", colour(0, 0, 0));
  }
  // Calls one entry of the instance directly instead of going through KiShaderExecute, so that a
  // test can compare the preview entry (the point colour) with the full entry (the filtered
  // colour) at the same point. The normal is set afresh for each call.
  KtColour shade(KtShader *s, KtPoint at, KtNat32 entry = KI_SHADER_ENTRY_PREVIEW) {
    p = at;
    n = KtVector{0, 0, 1};
    // No colour in these tests is negative, so a red of -1 after the call means that the shader
    // left the sample alone.
    g->Co = KtColour{-1, -1, -1};
    _data f = ki::data_none();
    EXPECT_EQ(KiShaderGetEntry(s, entry, &f), 0u);
    reinterpret_cast<KtShaderExecuteFunc>(f.value.func)(KiShaderGetShaderPrototype(s), g, data_of(s));
    return g->Co;
  }
  // A grid of points over a few slabs of a floor at z = 0.
  static std::vector<KtPoint> floor_grid(int count = 60, float step = 0.0173f) {
    // The defaults give 3600 points reaching about 1.02 in x and 1.05 in y. The factor 1.03 keeps
    // the grid off the diagonal, so apart from the origin no point has equal coordinates.
    std::vector<KtPoint> at;
    for (int i = 0; i < count; ++i)
      for (int j = 0; j < count; ++j) at.push_back({i * step, j * step * 1.03f, 0.0f});
    return at;
  }
  // Rebuilds from the colour's uniforms and arguments the pattern that joint() takes, so that a
  // test can work out the joint by itself. The jitter is borrowed from the instance's tables, and
  // the other values are copies: take a new pattern after changing an argument.
  Pattern pattern_of_colour(KtShader *s) {
    const _data *u = uniforms(s);
    return {u[kColourRange].value.int32, colour_tables(s)->jitter, u[13].value.flt, u[3].value.flt,
            data_of(s)->args[2].value.flt};
  }
};

/* ---- tables ---------------------------------------------------------------------------------- */

TEST_F(Paving, JitterIsTheGeneratorsSequenceScaledByShapeVariation) {
  // The first shared draw is taken before the instances are made and the second after. Had making
  // them reseeded the generator or drawn from it, the second value would differ from shared[1].
  ASSERT_EQ(KiRandomInitialise(11), 0u);
  const std::vector<KtFloat> shared = reference_draws(11, 2);
  EXPECT_EQ(KiRandomFloat(), shared[0]);
  KtShader *c = make(kColour), *d = make(kDisplacement);
  EXPECT_EQ(KiRandomFloat(), shared[1]) << "the shared generator neither reseeded nor drawn";
  // The tables follow the sequence of seed 1000 whatever the shared generator's seed. A draw of
  // 0.75 at variation 0.6 gives an offset of (0.75 - 0.5) * 0.6 = 0.15.
  const std::vector<KtFloat> draws = reference_draws(1000, kJitters);
  const struct {
    KtFloat variation;
    KtInt32 range;
  } kCases[] = {{0.6f, 1}, {0.0f, 1}, {1.0f, 2}, {2.9f, 2}, {3.0f, 3}};
  // The range has to grow with the variation, because a point moved further can be nearest from
  // more cells away. The cases sit at the steps: 2.9 still searches 2 cells, 3.0 searches 3.
  for (const auto &k : kCases) {
    SCOPED_TRACE(k.variation);
    for (KtShader *s : {c, d}) set(s, "shape variation", ki::data_float(k.variation));
    // Both shaders must hold identical tables, or the relief's joints would leave the painted
    // ones. The GPU table repeats the jitters as overlapping triples: triple 0 is jitters 0 to 2
    // and triple 1 is jitters 1 to 3, so one texel fetch gives a point its three offsets.
    for (const Tables *t : {colour_tables(c), relief(d)->tables}) {
      for (KtNat32 i = 0; i < kJitters; ++i) ASSERT_EQ(t->jitter[i], (draws[i] - 0.5f) * k.variation) << i;
      for (KtNat32 i = 0; i < kGpuTriples; ++i)
        ASSERT_EQ(std::memcmp(&t->gpu[3 * i], &t->jitter[i], 3 * sizeof(KtFloat)), 0) << i;
    }
    EXPECT_EQ(uniforms(c)[kColourRange].value.int32, k.range);
    EXPECT_EQ(relief(d)->range, k.range);
    // The GLSL search stops at 2 cells even where the C++ search uses more: at variation 3.0 the
    // range is 3 and this uniform is 2.
    EXPECT_FLOAT_EQ(uniforms(c)[23].value.flt, std::min(k.range, 2)) << "SearchRange";
  }
  // The GPU table's description: one row of 256 texels over the triples.
  for (auto [s, slot, gpu] : {std::tuple{c, kColourDispLUT, colour_tables(c)->gpu},
                              std::tuple{d, kReliefDispLUT, relief(d)->tables->gpu}}) {
    auto *info = static_cast<KtTextureInfo *>(uniforms(s)[slot].value.ptr);
    ASSERT_NE(info, nullptr);
    _data v = ki::data_none();
    KiTextureInfoGet(info, 0, &v);
    // The description points at the instance's own table and not at a copy, so the table has to
    // outlive it.
    EXPECT_EQ(v.value.ptr, gpu);
    for (auto [key, value] : {std::pair{1u, 256u}, std::pair{2u, 1u}, std::pair{5u, 1u}, std::pair{4u, 0u}}) {
      KiTextureInfoGet(info, key, &v);
      EXPECT_EQ(v.value.nat32, value) << key;
    }
    KiTextureInfoGet(info, 14, &v);
    EXPECT_EQ(v.value.bits & 1u, 1u);
  }
}

TEST_F(Paving, OnlyANewShapeVariationRefillsTheTables) {
  for (KtNat32 class_id : {kColour, kDisplacement}) {
    SCOPED_TRACE(class_id);
    KtShader *s = make(class_id);
    // The pointer is taken once and read again after the arguments change, so the test also relies
    // on a refill writing into the same block.
    Tables *t = class_id == kColour ? colour_tables(s) : relief(s)->tables;
    t->jitter[5] = 42;  // a mark the next refill overwrites
    set(s, class_id == kColour ? "paving colour 1" : "paving height 1",
        class_id == kColour ? colour(0.1f, 0.2f, 0.3f) : ki::data_float(0.5f));
    set(s, "slab size", ki::data_float(0.5f));
    EXPECT_EQ(t->jitter[5], 42.0f) << "kept";
    set(s, "shape variation", ki::data_float(0.7f));
    // With draws between 0 and 1 a variation of 0.7 keeps the offsets within 0.35, so a refill
    // cannot produce 42 by chance.
    EXPECT_NE(t->jitter[5], 42.0f) << "refilled";
  }
}

TEST_F(Paving, WithoutATableDescriptionTheSlabsStillShade) {
  for (auto [class_id, slot] : {std::pair{kColour, kColourDispLUT}, std::pair{kDisplacement, kReliefDispLUT}}) {
    SCOPED_TRACE(class_id);
    KtShader *s = make(class_id), *twin = make(class_id);
    const _data v = ki::data_float(0.8f);
    // Only the argument is set here. The uniforms entry of s must do its work inside the fault
    // scope below, while the twin goes through an ordinary reset.
    for (KtShader *i : {s, twin}) ASSERT_EQ(KiShaderSetArg(i, "shape variation", &v), 0u);
    ASSERT_EQ(KiShaderReset(twin), 0u);
    {
      ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
      run_entry(s, KI_SHADER_ENTRY_UNIFORMS);
    }
    // Only the texture description is lost. The jitter tables come from the load entry, so the CPU
    // shading can still match the twin's exactly.
    EXPECT_EQ(uniforms(s)[slot].value.ptr, nullptr);
    EXPECT_NE(uniforms(twin)[slot].value.ptr, nullptr);
    for (KtPoint at : floor_grid(8, 0.11f)) {
      if (class_id == kColour) {
        const KtColour a = shade(s, at), b = shade(twin, at);
        ASSERT_EQ(std::make_tuple(a.r, a.g, a.b), std::make_tuple(b.r, b.g, b.b));
      } else {
        // paving_P_func takes a point already in pattern space, so the grid is spread by hand over
        // a few cells, up to about 2.3.
        const KtPoint q{at.x * 3, at.y * 3, 0};
        ASSERT_EQ(paving_P_func(&q, relief(s)), paving_P_func(&q, relief(twin)));
      }
    }
  }
}

/* ---- the pattern --------------------------------------------------------------------------- */

// The search window is centred on the cell that holds Q, on either side of the
// origin. With every lattice point moved 0.45 along each axis the pattern repeats with
// the lattice: from Q = (x, 0.45, 0.45) the nearest moved point lies 0.05 to the
// left of Q and the second 0.95 to its left, one cell further, at every whole step of
// x; a window a cell to the right of that (Q rounded toward zero, for negative x) left
// the second out and took one 1.05 to the right, moving the joint.
TEST(PavingCells, TheWindowHoldsTheNearestCellsOnBothSidesOfTheOrigin) {
  std::vector<KtFloat> jitter(kJitters, 0.45f);
  for (int step = -3; step <= 3; ++step) {
    SCOPED_TRACE(step);
    // At step -1 Q.x is -1.6. Lattice point -2 moves to -1.55 and gives d1 = 0.05, point -3 moves
    // to -2.55 and gives d2 = 0.95, and point -1 moves to -0.55, which at 1.05 is too far to be
    // either.
    const P3 q{step - 0.6f, 0.45f, 0.45f};
    const Cells c = find_nearest_cells(q, 1, jitter.data());
    EXPECT_NEAR(c.n1.x, step - 0.55f, 1e-5f);
    EXPECT_NEAR(c.n2.x, step - 1.55f, 1e-5f);
    EXPECT_NEAR(c.n2.y, 0.45f, 1e-5f);
    EXPECT_NEAR(c.d1, 0.05f, 1e-5f);
    EXPECT_NEAR(c.d2, 0.95f, 1e-5f);
  }
}

TEST_F(Paving, WithoutVariationSlabsAreTheLatticeCubes) {
  KtShader *c = make(kColour);
  set(c, "shape variation", ki::data_float(0));
  const Pattern pat = pattern_of_colour(c);
  // No coordinate of this grid falls on a half, where two cubes would be equally near and rounding
  // would not settle which one is found. The z of 0.2 rounds to the layer at 0.
  for (KtPoint q : floor_grid(12, 0.37f)) {
    const Cells cells = find_nearest_cells({q.x, q.y, 0.2f}, pat.range, pat.jitter);
    EXPECT_EQ(cells.n1.x, std::round(q.x));
    EXPECT_EQ(cells.n1.y, std::round(q.y));
    EXPECT_EQ(cells.n1.z, 0.0f);
  }
}

TEST_F(Paving, NoMortarLeavesStoneAllButAtTheWalls) {
  KtShader *c = make(kColour);
  set(c, "mortar size", ki::data_float(0));
  set(c, "mortar irregularity", ki::data_float(0));
  stone_and_mortar(c);
  const Pattern pat = pattern_of_colour(c);
  for (KtPoint at : floor_grid(30)) {
    // Slot 0 is the frequency that takes floor units to pattern units. The joint must be worked
    // out at the same Q the shader uses, or the two would disagree near the walls.
    const P3 q{at.x * uniforms(c)[0].value.flt, at.y * uniforms(c)[0].value.flt, 0};
    const Joint j = joint(pat, q, {0, 0, 1});
    // The mortar's half of the comparison has a floor of 1e-6 and does not reach zero, which keeps
    // a division by M defined.
    ASSERT_EQ(j.M, 1e-6f);
    // Points nearer a wall than that floor may still be painted as mortar, so they are left out.
    if (j.D >= 1e-6) {
      ASSERT_EQ(shade(c, at).r, 1.0f) << at.x << " " << at.y;
    }
  }
}

TEST_F(Paving, SmoothnessRoundsCornersWhereTheThreeSlabsAreClose) {
  KtShader *c = make(kColour);
  const auto count_rounded = [&](KtFloat sigma) {
    Pattern pat = pattern_of_colour(c);
    // Only this local copy changes; the shader keeps its own smoothness, and the lambda can be run
    // for several values.
    pat.smoothness = sigma;
    int rounded = 0;
    for (KtPoint at : floor_grid(40, 0.05f)) {
      const P3 q{at.x, at.y, 0.4f};
      const Joint j = joint(pat, q, {0, 0, 1});
      const Cells cells = find_nearest_cells(q, pat.range, pat.jitter);
      P3 wall;
      const double sharp = (cells.d2 - cells.d1) * get_wall_distance_scale(cells.n1, cells.n2, {0, 0, 1}, &wall);
      // Where the gap g falls below sigma, the distance becomes a fraction of the mortar size: g =
      // 0.25 with sigma = 1 gives D = 0.25 * pat.mortar. The result stays below the mortar size,
      // so mortar fills the corner. Elsewhere D is the plain distance to the wall.
      if (sigma > j.g) {
        EXPECT_DOUBLE_EQ(j.D, (j.g / sigma) * pat.mortar);
        ++rounded;
      } else {
        EXPECT_DOUBLE_EQ(j.D, sharp);
      }
    }
    return rounded;
  };
  // With sigma 0 the rounded branch would need a negative g, so a count of 0 also shows that g is
  // not negative on this grid.
  EXPECT_EQ(count_rounded(0), 0);
  EXPECT_GT(count_rounded(1), 0);
}

TEST_F(Paving, StoneShowsThroughTheLastFifthOfTheMortar) {
  Joint j;
  j.M = 0.02;
  // The blend runs from 0.8 * M = 0.016 to M = 0.02. D = 0.018 is halfway, where the smooth step
  // gives 0.5; at 0.016 and below the weight is 0.
  for (auto [D, w] : {std::pair{0.018, 0.5}, std::pair{0.02, 1.0}, std::pair{0.016, 0.0}, std::pair{0.001, 0.0}}) {
    j.D = D;
    EXPECT_NEAR(stone_weight(j), w, 1e-6) << D;
  }
  // Over a floor: stone 1, mortar 0, the smooth step between.
  KtShader *c = make(kColour);
  stone_and_mortar(c);
  const Pattern pat = pattern_of_colour(c);
  int stone = 0, mortar = 0, blend = 0;
  for (KtPoint at : floor_grid()) {
    const KtFloat f = uniforms(c)[0].value.flt;
    const Joint jt = joint(pat, {f * at.x, f * at.y, 0}, {0, 0, 1});
    const KtFloat r = shade(c, at).r;
    // The three branches follow the joint alone, not the painted colour, so the shader is checked
    // against an independent classification of each point.
    if (jt.D >= jt.M) {
      ASSERT_EQ(r, 1.0f);
      ++stone;
    } else if (jt.D > 0.8 * jt.M) {
      ASSERT_FLOAT_EQ(r, KiSmoothStep(0.8 * jt.M, jt.M, jt.D));
      ++blend;
    } else {
      ASSERT_EQ(r, 0.0f);
      ++mortar;
    }
  }
  EXPECT_GT(stone, mortar);
  EXPECT_GT(mortar, 0);
  EXPECT_GT(blend, 0);
}

/* ---- the full colour ------------------------------------------------------------------------- */

TEST_F(Paving, TheFullColourIsThePointColourUnderAFootprintNarrowerThanTheMortar) {
  KtShader *c = make(kColour);
  const std::vector<KtPoint> grid = floor_grid(25, 0.031f);
  // No anti-aliasing context: the point colour.
  for (KtPoint at : grid) {
    const KtColour a = shade(c, at), b = shade(c, at, KI_SHADER_ENTRY_FULL);
    ASSERT_EQ(std::make_tuple(a.r, a.g, a.b), std::make_tuple(b.r, b.g, b.b));
  }
  // From here to the end of the test the full entry finds an active context; the loop above had to
  // run before it.
  FakeAA aa;
  uniforms(c)[5].value.vector = KtVector{0, 0, 10};  // the eye above the floor
  const KtFloat m = uniforms(c)[13].value.flt, f = uniforms(c)[0].value.flt;
  const auto footprint = [&](KtPoint at, float width) {
    // Three corners: the point itself and one step of the given width along x and along y.
    g_corners = {at.x, at.y, 0, at.x + width, at.y, 0, at.x, at.y + width, 0};
  };
  for (KtPoint at : grid) {
    // The mortar size is in pattern units and the corners are in floor units, hence the division
    // by the frequency. Half a mortar width is narrow enough for the full entry to return the
    // point colour exactly.
    footprint(at, 0.5f * m / f);
    const KtColour a = shade(c, at), b = shade(c, at, KI_SHADER_ENTRY_FULL);
    ASSERT_EQ(std::make_tuple(a.r, a.g, a.b), std::make_tuple(b.r, b.g, b.b)) << at.x << " " << at.y;
  }
  // A wide footprint averages: within the stone and mortar colours, and nearer the
  // mean than the point colour is where they differ.
  stone_and_mortar(c);
  int averaged = 0;
  for (KtPoint at : grid) {
    // Three pattern units across, so the footprint covers several slabs and their joints.
    footprint(at, 3 / f);
    const KtColour a = shade(c, at), b = shade(c, at, KI_SHADER_ENTRY_FULL);
    ASSERT_GE(b.r, 0.0f);
    ASSERT_LE(b.r, 1.0f);
    // Counts the points where filtering changed the colour; without it the range checks would also
    // pass if the full entry simply returned the point colour.
    averaged += a.r != b.r;
  }
  EXPECT_GT(averaged, 0);
}

// The grazing factor widens the footprint across joints by the view's direction in
// the surface: a view along the normal has none there and leaves the factor at 1,
// as a render without view parameters does.
TEST_F(Paving, TheViewsDirectionInTheSurfaceWidensTheFootprint) {
  KtShader *c = make(kColour);
  stone_and_mortar(c);
  FakeAA aa;
  _data *u = uniforms(c);
  u[5].value.vector = KtVector{0, 0, 10};
  const KtFloat f = u[0].value.flt;
  // Writes the view direction and its flag straight into the uniforms, then collects the full
  // colour over one fixed grid, so that two runs differ by the view alone.
  const auto colours = [&](bool read, KtVector direction) {
    u[6].value.vector = direction;
    u[7].value.boolean = read;
    std::vector<KtFloat> out;
    for (KtPoint at : floor_grid(25, 0.031f)) {
      g_corners = {at.x, at.y, 0, at.x + 0.4f / f, at.y, 0, at.x, at.y + 0.4f / f, 0};
      out.push_back(shade(c, at, KI_SHADER_ENTRY_FULL).r);
    }
    return out;
  };
  const std::vector<KtFloat> without = colours(false, {0, 0, 0});
  // The floor's normal is z, so (0, 0, -1) has no part in the surface and the results must be
  // equal to the last bit. The direction (1, 0, -0.2) runs mostly along x and must change at least
  // one sample.
  EXPECT_EQ(colours(true, {0, 0, -1}), without);
  const std::vector<KtFloat> across = colours(true, {1, 0, -0.2f});
  EXPECT_NE(across, without);
  for (KtFloat v : across) ASSERT_TRUE(v >= 0 && v <= 1) << v;
}

TEST_F(Paving, PrerenderWithoutAViewLeavesTheGrazingFactorOut) {
  KtShader *c = make(kColour);
  // The flag is raised first, so that finding it at 0 afterwards shows that the prerender entry
  // cleared it.
  uniforms(c)[7].value.boolean = 1;
  run_entry(c, KI_SHADER_ENTRY_PRERENDER);
  EXPECT_EQ(uniforms(c)[7].value.boolean, 0);
  EXPECT_EQ(uniforms(c)[5].value.vector.z, 0.0f);
}

/* ---- the relief ------------------------------------------------------------------------------ */

TEST_F(Paving, TheReliefsJointsFallOnThePaintedMortar) {
  KtShader *c = make(kColour), *d = make(kDisplacement);
  for (KtShader *s : {c, d}) pattern_arguments(s);
  stone_and_mortar(c);
  set(d, "paving height 1", ki::data_float(1));
  set(d, "paving height 2", ki::data_float(1));
  set(d, "paving grain variation", ki::data_float(0));
  set(d, "mortar centre height", ki::data_float(0));
  set(d, "mortar edge height", ki::data_float(0));
  set(d, "mortar height variation", ki::data_float(0));
  // The relief keeps its frequency in slot 1 and the colour in slot 0. The two must be equal
  // before joints can be compared point by point.
  const KtFloat f = uniforms(d)[1].value.flt;
  ASSERT_EQ(f, uniforms(c)[0].value.flt);
  int joints = 0;
  for (KtPoint at : floor_grid()) {
    const KtFloat painted = shade(c, at).r;
    // The offset from pattern_arguments() is added by hand, before the scaling, because
    // paving_P_func expects the finished pattern point. A change to that offset has to be made
    // here too.
    const KtPoint q{f * (at.x + 0.3f), f * (at.y - 1.7f), f * (at.z + 0.2f)};
    const KtFloat raised = paving_P_func(&q, relief(d));
    // With stones at height 1 and mortar at 0 the height is the stone's share, and so is the red
    // of white stone on black mortar. The two numbers can be compared directly, blend included.
    ASSERT_NEAR(raised, painted, 1e-6) << at.x << " " << at.y;
    // Anything short of full stone counts, so the blend zone is included. The minimum below keeps
    // the test from passing on a grid that misses the joints.
    joints += painted < 1;
  }
  EXPECT_GT(joints, 100);
}

TEST_F(Paving, FlatStonesAndVanishingJoints) {
  KtShader *d = make(kDisplacement);
  set(d, "paving height 1", ki::data_float(0.9f));
  set(d, "paving height 2", ki::data_float(0.9f));
  set(d, "paving grain variation", ki::data_float(0));
  set(d, "mortar height variation", ki::data_float(0));
  const Relief &r = *relief(d);
  // The same five values as pattern_of_colour() gathers, in the same order, but read from the
  // relief's block.
  const Pattern pat{r.range, r.tables->jitter, r.mortar, r.half_irregularity, r.smoothness};
  const KtFloat f = uniforms(d)[1].value.flt;
  int flat = 0;
  for (KtPoint at : floor_grid(30, 0.023f)) {
    const Joint j = joint(pat, {f * at.x, f * at.y, 0}, {0, 0, 1});
    if (j.D < 2 * j.M) continue;  // clear of every joint the normal's steps reach
    p = at;
    // The shader writes the bumped normal back into n, so each point must start from the upright
    // one again.
    n = KtVector{0, 0, 1};
    ASSERT_EQ(KiShaderExecute(d), 0u);
    ASSERT_NEAR(n.z, 1.0f, 1e-6) << at.x << " " << at.y;
    ++flat;
  }
  EXPECT_GT(flat, 50);
  // Mortar at the stones' height: the relief is level everywhere.
  set(d, "mortar centre height", ki::data_float(0.9f));
  set(d, "mortar edge height", ki::data_float(0.9f));
  // No point is skipped this time: with equal heights the blend gives 0.9 whatever the stone's
  // share is, at the joints as well.
  for (KtPoint at : floor_grid(30, 0.023f)) {
    const KtPoint q{f * at.x, f * at.y, 0};
    ASSERT_NEAR(paving_P_func(&q, relief(d)), 0.9f, 1e-6);
  }
}

TEST_F(Paving, TheMortarProfileIsFlatAtItsCoreAndRisesToTheEdge) {
  KtShader *d = make(kDisplacement);
  set(d, "mortar height variation", ki::data_float(0));
  const Relief &r = *relief(d);
  const P3 q{0.3f, 0.2f, 0.1f};
  // The second argument runs from 0 at the mortar's core to 1 at its edge. Below 0.1 the centre
  // height 0.87 is returned unchanged, hence the exact comparison; from 0.1 on the height climbs
  // to 0.9.
  for (double rho : {0.0, 0.05, 0.0999}) EXPECT_EQ(mortar_height(q, rho, r), 0.87f) << rho;
  EXPECT_FLOAT_EQ(mortar_height(q, 0.1, r), 0.87f);
  EXPECT_FLOAT_EQ(mortar_height(q, 1.0, r), 0.9f);
  EXPECT_GT(mortar_height(q, 0.6, r), 0.87f);
  EXPECT_LT(mortar_height(q, 0.6, r), 0.9f);
  // D = 0.9 M: stone and mortar heights half and half.
  Joint j;
  j.M = 1, j.D = 0.9;
  EXPECT_NEAR(stone_weight(j), 0.5, 1e-7);
}

TEST_F(Paving, WithoutTheirBlocksBothShadersLeaveTheSample) {
  // Each of a load's allocations failing in turn: block, tables, generator.
  for (KtNat32 nth : {1u, 2u, 3u}) {
    SCOPED_TRACE(nth);
    KtShader *d = make(kDisplacement), *c = make(kColour);
    for (KtShader *s : {c, d}) {
      // The load entry has to start with nothing allocated, so that the count of allocations
      // begins with the block.
      run_entry(s, KI_SHADER_ENTRY_UNLOAD);
      ki::fault::Scope fail(ki::fault::Site::allocate, nth);
      run_entry(s, KI_SHADER_ENTRY_LOAD);
    }
    if (nth < 3) {
      EXPECT_EQ(relief(d), nullptr);
    }
    if (nth < 3) {
      EXPECT_EQ(colour_tables(c) == nullptr, nth == 1 || nth == 2);
    }
    // With its block in place the relief works as usual, and the checks below apply only to an
    // instance without one.
    if (relief(d)) continue;
    EXPECT_EQ(data_of(d)->flags[7] & 0x6u, 0x6u);
    set(d, "shape variation", ki::data_float(0.3f));
    // The uniforms entry must cope with the absent block too, since a changed argument still leads
    // to it.
    run_entry(d, KI_SHADER_ENTRY_UNIFORMS);
    p = KtPoint{0.2f, 0.3f, 0};
    // A unit normal, tilted so that one reset to upright or bent by the relief would show.
    n = KtVector{0.6f, 0, 0.8f};
    EXPECT_EQ(KiShaderExecute(d), 0u);
    EXPECT_EQ(std::make_tuple(n.x, n.y, n.z), std::make_tuple(0.6f, 0.0f, 0.8f));
    if (!colour_tables(c)) {
      run_entry(c, KI_SHADER_ENTRY_UNIFORMS);
      const KtColour before = shade(c, {0.2f, 0.3f, 0});
      EXPECT_EQ(before.r, -1.0f) << "Co untouched";
    }
  }
}

/* ---- registration ------------------------------------------------------------------------------ */

TEST_F(Paving, BothPrototypesAreFoundByClassAndName) {
  const struct {
    KtNat32 class_id;
    std::vector<KtNat32> flags;
    std::vector<const char *> globals;
    // The uniform count is one more than the last slot: 25 for the colour, whose table description
    // sits in slot 24.
    KtNat32 uniforms, capability;
    std::vector<const char *> libraries;
  } kRows[] = {
      {kColour, {2, 0, 4, 35, 0, 0, 0, 0x10026, 0}, {"Co", "P"}, 25, 0, {"KSD turbulence", "KSD noise"}},
      {kDisplacement, {3, 0, 4, 35, 0, 0, 0, 0x6, 0}, {"P", "N"}, 15, 3,
       {"KSD turbulence", "KSD noise", "KSD displacement"}},
  };
  for (const auto &r : kRows) {
    SCOPED_TRACE(r.class_id);
    KtShaderProto *proto = KiShaderPrototypeFindFromName(r.class_id, "paving");
    ASSERT_NE(proto, nullptr);
    KtShader *s = make(r.class_id);
    EXPECT_EQ(kitest::flags_of(s), r.flags);
    EXPECT_EQ(kitest::capabilities_of(proto), std::vector<KtNat32>{r.capability});
    for (const char *global : r.globals) EXPECT_TRUE(KiShaderGetGlobalUse(proto, global)) << global;
    KtCollection *u = kitest::collection(proto, "KSD:uniforms");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(kitest::count(u), r.uniforms);
    EXPECT_EQ(kitest::count(kitest::collection(proto, "KSD:parameters")), 16u);
    EXPECT_EQ(kitest::collection(proto, "KSD:histories"), nullptr);
    char **names = nullptr;
    ASSERT_EQ(KsShaderGetRealTimeLibUse(s, KI_SHADER_CODE_OPENGL2_SHADER, &names), 0u);
    // The order of the names matters. The relief needs the displacement library on top of the two
    // noise libraries.
    for (std::size_t i = 0; i < r.libraries.size(); ++i) EXPECT_STREQ(names[i], r.libraries[i]);
    // "scale" keeps the standard's name with a range of its own, from 0.
    for (auto [value, accepted] : {std::pair{0.0f, true}, std::pair{-0.5f, false}}) {
      const _data v = ki::data_float(value);
      // A return of 0 means that the value was taken. Zero itself is within the range and -0.5 is
      // below it.
      EXPECT_EQ(KiShaderSetArg(s, "scale", &v) == 0, accepted) << value;
    }
    _data grain = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, "paving grain variation", &grain), 0u);
    // The two classes share the argument's name but not its default: 0.07 varies a colour, 0.008
    // varies a height.
    EXPECT_FLOAT_EQ(grain.value.flt, r.class_id == kColour ? 0.07f : 0.008f);
  }
}

TEST_F(Paving, TheGlslProgramsCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  const std::string library =
      "float ksd_noise3(vec3 p) { return fract(sin(dot(p, vec3(12.9898, 78.233, 37.719))) * 43758.5453); }\n"
      "void ksd_tangent_space_vectors(vec3 n, float step, out vec3 du, out vec3 dv) {\n"
      "  du = normalize(cross(n, vec3(0.3, 0.5, 0.8))) * step; dv = cross(n, du);\n"
      "}\n"
      "vec3 ksd_normal(vec3 n, float k, vec3 p1, vec3 d1, float w1, vec3 p2, vec3 d2, float w2, float s) {\n"
      "  return normalize(n * k + (d1 * w1 + d2 * w2) * s * 0.0);\n"
      "}\n";
  // The names and types must match those the generated source reads; a uniform added to either
  // shader has to be declared here as well.
  const std::string uniforms =
      "uniform vec4 Param0, Param1, Param2, Param3;\n"
      "uniform vec3 PavingColour1, PavingColour2, MortarColour1, MortarColour2, PatternOffset;\n"
      "uniform float Frequency, SearchRange;\n"
      "uniform sampler1D DispLUT;\n";
  for (KtNat32 class_id : {kColour, kDisplacement}) {
    SCOPED_TRACE(class_id);
    KtShader *s = make(class_id);
    const char *glsl = nullptr, *helpers = nullptr;
    ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
    ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_SOURCE_OPENGL2_LIBRARY, &helpers), 0u);
    ASSERT_NE(glsl, nullptr);
    ASSERT_NE(helpers, nullptr);
    // The declarations come before the helpers that use them. P, N and Co are supplied as
    // variables the body can read and write, and the closing line uses both Co and N, so one frame
    // serves the colour and the relief.
    EXPECT_EQ(kitest::glsl_errors(library + uniforms + helpers,
                                  "vec3 P = gl_FragCoord.xyz;\nvec3 N = vec3(0.0, 0.0, 1.0);\nvec3 Co = vec3(1.0);\n",
                                  glsl, "gl_FragColor = vec4(Co * N.z, 1.0);\n"),
              "");
  }
}

}  // namespace
