// The leather displacements: their tables against the C library's 48-bit generator
// (and the shared generator left alone), the grain on a lattice without
// irregularity, the groove step on and away from a wall and at walls parallel to the
// surface, the terms switched off by amplitude or detail, the clamps of scale and
// detail, an instance without its block, the world and object grains on a moved
// object, the registered prototypes and the GLSL program.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ki_fault.hpp"
#include "ki_glsl_check.h"
#include "ki_numeric.h"
#include "ki_shader_checks.h"
#include "ki_shader_instance.h"
#include "ki_shpro.hpp"
#include "ki_shslte.hpp"
#include "po_shaders.hpp"
#include "ki_support.hpp"
#include "po_cellular.hpp"
#include "po_cellular_test.h"
#include "po_test_kernel.h"

namespace {

using potest::data_of;
using potest::reference_draws;
using potest::run_entry;

// Compares the leather shaders' grain with values worked out independently, or with a second
// instance that should behave the same. Most tests skip shading: height() and the two sampling
// helpers pass the instance's block, found through its first uniform, straight to the height
// functions. Others run the load, unload and uniforms entries by hand, to bring about states that
// arguments can't reach, or execute the shader and read the normal back from the fixture's n. The
// remaining tests look at what the descriptors registered and at the GPU source.
constexpr KtNat32 kDisplacement = KI_SHADER_CLASS_DISPLACEMENT;
// The block starts with 256 integers, followed by the jitter floats: 771 for the solid grain, 515
// for the flat one.
constexpr KtNat32 kPermutation = 256, kSolidJitters = 771, kFlatJitters = 515;

class Leather : public potest::CellularTest {
 protected:
  // Hides the base class's make, so the tests here name just the shader and get a displacement.
  KtShader *make(const char *name) { return CellularTest::make(kDisplacement, name); }
  // Null when the load entry could not allocate; permutation() and jitter() must not be read then.
  static void *block(KtShader *s) { return data_of(s)->uniforms[0].value.ptr; }
  static const KtInt32 *permutation(KtShader *s) { return static_cast<const KtInt32 *>(block(s)); }
  // The floats begin right behind the last permutation integer, so this depends on the block's
  // layout and changes with it.
  static const KtFloat *jitter(KtShader *s) { return reinterpret_cast<const KtFloat *>(permutation(s) + kPermutation); }
  KtFloat height(KtShader *s, KtPoint at, KtVector normal = {0, 0, 1}) {
    // leather_func has no argument for the normal, so it is handed over through the fixture's n,
    // which stays changed after the call.
    n = normal;
    return po::leather_func(&at, block(s));
  }
  // Heights of two instances over a small grid of points.
  std::vector<KtFloat> heights(KtShader *s) {
    // The samples run from (0, 0.05, -1.3) to (14.43, 4.34, 7.67), crossing many cells and z = 0,
    // so two instances that differ have ample chance to show it.
    std::vector<KtFloat> h;
    for (int i = 0; i < 40; ++i) h.push_back(height(s, {0.37f * i, 0.11f * i + 0.05f, 0.23f * i - 1.3f}));
    return h;
  }
  std::vector<KtFloat> flat_heights(KtShader *s) {
    std::vector<KtFloat> h;
    for (int i = 0; i < 40; ++i) h.push_back(po::wrapped_leather_func(0.37 * i, 0.11 * i + 0.05, block(s)));
    return h;
  }
  // The grain alone: no curve, rough or fold, no irregularity, cell amplitude 0.2 and scale 1.
  KtShader *plain_cells(const char *name = "leather") {
    // 0.2 is the largest cell amplitude the argument accepts. With the other terms at 0, a point
    // well inside a cell has height 0.2 and the grooves go below it.
    KtShader *s = make(name);
    for (const char *a : {"curve amplitude", "rough amplitude", "fold amplitude", "irregularity"})
      set(s, a, ki::data_float(0));
    set(s, "cell amplitude", ki::data_float(0.2f));
    set(s, "scale", ki::data_float(1));
    return s;
  }
};

TEST_F(Leather, TablesAreTheGeneratorsSequencesAndLeaveTheSharedOneAlone) {
  // The shared generator in the middle of its sequence around the loads and uniforms.
  const std::vector<KtFloat> shared = reference_draws(7, 2);
  // Seeded before the instances are made and drawn from once, so that a load which reseeded or
  // used the shared generator would change the second draw.
  ASSERT_EQ(KiRandomInitialise(7), 0u);
  EXPECT_EQ(KiRandomFloat(), shared[0]);
  KtShader *solid = make("leather"), *flat = make("wrapped leather");
  set(solid, "irregularity", ki::data_float(0.7f));
  EXPECT_EQ(KiRandomFloat(), shared[1]) << "the shared sequence goes on as if nothing had drawn";

  const std::vector<KtFloat> swaps = reference_draws(0, kPermutation);
  std::vector<KtInt32> expected(kPermutation);
  for (KtNat32 i = 0; i < kPermutation; ++i) expected[i] = static_cast<KtInt32>(i);
  // Starts from 0 to 255 in order and swaps entry i with one chosen by draw i. A draw of 0.5 gives
  // 127.5 + 0.5 = 128. The swaps build on each other, so their order matters as much as the draws.
  for (KtNat32 i = 0; i < kPermutation; ++i)
    std::swap(expected[i], expected[static_cast<KtInt32>(swaps[i] * 255.0f + 0.5f) & 255]);
  const struct {
    KtShader *s;
    KtNat32 jitters;
    // 0.7 was set on the solid instance above; 0.4 is the default, which the flat one keeps.
    KtFloat irregularity;
  } kCases[] = {{solid, kSolidJitters, 0.7f}, {flat, kFlatJitters, 0.4f}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.jitters);
    EXPECT_EQ(std::vector<KtInt32>(permutation(c.s), permutation(c.s) + kPermutation), expected);
    // The jitters come from a sequence of their own, seeded with 29, not from the rest of the
    // permutation's. A draw of 0.75 at irregularity 0.7 gives 0.25 * 2 * 0.7 = 0.35, and the
    // values stay within the irregularity on either side of 0. The comparison is exact, so the
    // order of the multiplications counts.
    const std::vector<KtFloat> draws = reference_draws(29, c.jitters);
    for (KtNat32 i = 0; i < c.jitters; ++i)
      ASSERT_EQ(jitter(c.s)[i], (draws[i] - 0.5f) * 2 * c.irregularity) << i;
  }
  // Irregularity 0 puts every feature point on its lattice point.
  set(solid, "irregularity", ki::data_float(0));
  // A draw below 0.5 gives -0.0 here, which compares equal to 0.
  for (KtNat32 i = 0; i < kSolidJitters; ++i) ASSERT_EQ(jitter(solid)[i], 0.0f) << i;
}

TEST_F(Leather, WithoutIrregularityTheCellsAreEqualCubesAndSquares) {
  KtShader *solid = plain_cells(), *flat = plain_cells("wrapped leather");
  // With scale 1 and the feature points on the lattice, the pattern repeats every whole unit.
  // Shifts along one axis and along all three, in both directions, must therefore give the same
  // height but for rounding.
  for (KtPoint at : {KtPoint{0.3f, 0.45f, 0.1f}, KtPoint{0.49f, 0.2f, 0.7f}, KtPoint{0.05f, 0.95f, 0.5f}})
    for (KtPoint shift : {KtPoint{1, 0, 0}, KtPoint{0, -3, 0}, KtPoint{5, 2, -7}})
      EXPECT_NEAR(height(solid, at), height(solid, {at.x + shift.x, at.y + shift.y, at.z + shift.z}), 1e-6)
          << at.x << " " << at.y << " " << at.z;
  for (double s : {0.3, 0.45, 0.1})
    EXPECT_NEAR(po::wrapped_leather_func(s, 0.2, block(flat)), po::wrapped_leather_func(s + 3, 0.2 - 2, block(flat)),
                1e-6);
  // With the default irregularity the cells differ.
  set(solid, "irregularity", ki::data_float(0.4f));
  int differ = 0;
  // i = 0 compares the point with itself, so at most 19 of the 20 can differ.
  for (int i = 0; i < 20; ++i) differ += height(solid, {0.3f + i, 0.45f, 0.1f}) != height(solid, {0.3f, 0.45f, 0.1f});
  EXPECT_GT(differ, 10);
}

// Defaults for the step: 0 at or below -0.4, 1 from 0.3.
TEST_F(Leather, TheGrooveStepOnAWallAwayFromItAndAtWallsAlongTheSurface) {
  KtShader *s = plain_cells();
  // The point is equally far from two feature points, so the step is taken at 0. That is above the
  // middle of -0.4 to 0.3, in the upper half of the curve: 0.3 of the 0.7 is still to go, and 1 -
  // 2 * (0.3 / 0.7)^2 = 0.633. Times the amplitude 0.2 this is about 0.127.
  const float on_wall = 0.2f * static_cast<float>(1 - 2 * std::pow(0.3 / 0.7, 2));
  // The first and third cases share their point and differ in the normal alone. In the third the
  // normal runs along x, the line joining the two feature points, so that wall no longer counts
  // and the height is back at the full 0.2.
  const struct {
    KtPoint at;
    KtVector normal;
    float expected;
    const char *what;
  } kCases[] = {
      {{0.5f, 0.1f, 0.2f}, {0, 0, 1}, on_wall, "on the wall between (0,0,0) and (1,0,0)"},
      {{0.1f, 0.1f, 0.1f}, {0, 0, 1}, 0.2f, "deep inside a cell"},
      {{0.5f, 0.1f, 0.2f}, {1, 0, 0}, 0.2f, "the wall lies along the surface: the next wall is far enough"},
  };
  for (const auto &c : kCases) EXPECT_NEAR(height(s, c.at, c.normal), c.expected, 2e-6) << c.what;
  EXPECT_NEAR(on_wall / 0.2f, 0.633, 0.001);
  // Walls at distances either side of 0.3 from the point, across the surface.
  EXPECT_LT(height(s, {0.4f, 0.1f, 0.1f}), 0.2f);
  EXPECT_FLOAT_EQ(height(s, {0.3f, 0.1f, 0.1f}), 0.2f);
}

TEST_F(Leather, AmplitudeZeroOrDetailZeroSwitchesATermOff) {
  // off has the three amplitudes at 0 and no_detail has them set but its details at 0; both must
  // leave the bare grain, to the last bit. on has both and shows that the terms do change the
  // heights.
  KtShader *off = plain_cells(), *no_detail = plain_cells(), *on = plain_cells();
  set(off, "irregularity", ki::data_float(0.4f));
  for (KtShader *s : {no_detail, on}) {
    set(s, "irregularity", ki::data_float(0.4f));
    set(s, "curve amplitude", ki::data_float(0.5f));
    set(s, "rough amplitude", ki::data_float(0.2f));
    set(s, "fold amplitude", ki::data_float(0.6f));
  }
  // Detail 0 reaches the instance only past the arguments' ranges.
  _data *a = data_of(no_detail)->args;
  // Arguments 6, 9 and 12 are the details of the three terms. Writing them directly also bypasses
  // whatever follows a normal assignment, so the uniforms entry has to be run by hand afterwards.
  for (KtNat32 detail : {6u, 9u, 12u}) a[detail].value.int32 = 0;
  run_entry(no_detail, KI_SHADER_ENTRY_UNIFORMS);
  EXPECT_EQ(heights(no_detail), heights(off));
  EXPECT_NE(heights(on), heights(off));
  // Detail above 10 acts as 10.
  KtShader *many = make("leather"), *ten = make("leather");
  // 50 and 10 are written the same way, so that the limit is the uniforms entry's own and not the
  // argument range's.
  for (KtShader *s : {many, ten}) {
    for (KtNat32 detail : {6u, 9u, 12u}) data_of(s)->args[detail].value.int32 = s == many ? 50 : 10;
    run_entry(s, KI_SHADER_ENTRY_UNIFORMS);
  }
  EXPECT_EQ(heights(many), heights(ten));
  const KtHPoint &rough = data_of(many)->uniforms[4].value.hpoint;
  EXPECT_FLOAT_EQ(rough.w, 0.067f * 0.03f) << "the rough weights of four octaves";
}

TEST_F(Leather, ScalesAreClampedAsEachGrainNeeds) {
  KtShader *tiny = make("leather"), *least = make("leather");
  set(tiny, "scale", ki::data_float(0.00001f));
  set(least, "scale", ki::data_float(0.0001f));
  EXPECT_EQ(heights(tiny), heights(least));
  // Unclamped, the scale of 0.00001 would give 100000 here.
  EXPECT_FLOAT_EQ(data_of(tiny)->uniforms[1].value.hpoint.x, 10000.0f) << "inverse scale of 0.0001";
  EXPECT_FLOAT_EQ(data_of(tiny)->uniforms[2].value.hpoint.y, 0.0001f);
  KtShader *huge = make("wrapped leather"), *limit = make("wrapped leather");
  set(huge, "scale", ki::data_float(5e7f));
  set(limit, "scale", ki::data_float(1e7f));
  EXPECT_EQ(flat_heights(huge), flat_heights(limit));
  set(limit, "scale", ki::data_float(1e6f));
  // Shows that the samples can still tell two large scales apart, without which the equality above
  // would prove nothing.
  EXPECT_NE(flat_heights(huge), flat_heights(limit));
}

TEST_F(Leather, WithoutItsBlockTheNormalStays) {
  for (const char *name : {"leather", "local leather", "wrapped leather"}) {
    SCOPED_TRACE(name);
    KtShader *s = make(name);
    run_entry(s, KI_SHADER_ENTRY_UNLOAD);
    {
      // The failure is confined to this block, so the calls after it can allocate again.
      ki::fault::Scope fail(ki::fault::Site::allocate, 1);
      run_entry(s, KI_SHADER_ENTRY_LOAD);
    }
    ASSERT_EQ(block(s), nullptr);
    set(s, "cell amplitude", ki::data_float(0.15f));
    run_entry(s, KI_SHADER_ENTRY_UNIFORMS);
    // A unit vector that is not along an axis, compared exactly, so even a needless normalisation
    // that rounds would be noticed.
    n = KtVector{0.6f, 0, 0.8f};
    // The three shaders read different coordinates, Pw, P or s and t, so all of them are set.
    p = pw = KtPoint{0.3f, 0.2f, 0.1f};
    g->s = 0.3f, g->t = 0.2f;
    EXPECT_EQ(KiShaderExecute(s), 0u);
    EXPECT_EQ(std::make_tuple(n.x, n.y, n.z), std::make_tuple(0.6f, 0.0f, 0.8f));
  }
  // The generator a load draws from cannot be had either.
  KtShader *s = make("leather");
  run_entry(s, KI_SHADER_ENTRY_UNLOAD);
  {
    // Now the first allocation succeeds and the second fails. The instance must still end up with
    // no block, not with one whose tables were never filled.
    ki::fault::Scope fail(ki::fault::Site::allocate, 2);
    run_entry(s, KI_SHADER_ENTRY_LOAD);
  }
  EXPECT_EQ(block(s), nullptr);
  // The same 3 that an intact instance has at this place in the prototype test below.
  EXPECT_EQ(data_of(s)->flags[7], 3u) << "the GPU program's globals all the same";
}

TEST_F(Leather, LocalLeatherKeepsItsGrainOnAMovedObject) {
  KtShader *world = make("leather"), *local = make("local leather");
  // The object's point p stays fixed and just the world point varies. n is set anew each time
  // because shading overwrites it.
  const auto shade = [&](KtShader *s, KtPoint world_point) {
    n = KtVector{0, 0, 1};
    p = KtPoint{0.31f, 0.17f, 0.05f};
    pw = world_point;
    EXPECT_EQ(KiShaderExecute(s), 0u);
    return std::make_tuple(n.x, n.y, n.z);
  };
  const KtPoint here{0.31f, 0.17f, 0.05f}, moved{2.81f, -1.4f, 0.05f};
  EXPECT_EQ(shade(local, here), shade(local, moved));
  EXPECT_NE(shade(world, here), shade(world, moved));
  // Without this, a shader that never touched the normal could pass the comparison of local
  // leather above.
  EXPECT_NE(shade(world, here), std::make_tuple(0.0f, 0.0f, 1.0f)) << "the grain tilts the normal";
}

struct Row {
  const char *name;
  std::vector<KtNat32> flags;  // of a new instance
  std::vector<const char *> globals;
  // params is "scale" plus 13 definitions of the shader's own, 14 in all. An older "scale" makes
  // 15, and where there is one there is also one history.
  KtNat32 params, histories, uniforms;
  bool programs;
};

TEST_F(Leather, ThePrototypesAreRegisteredAsDescribed) {
  const Row kRows[] = {
      {"leather", {3, 0, 4, 35, 0, 1, 0, 3, 0}, {"Pw", "N"}, 15, 1, 6, true},
      {"local leather", {3, 0, 4, 35, 0, 0, 0, 0, 0}, {"P", "N"}, 14, 0, 1, false},
      {"wrapped leather", {3, 0, 4, 35, 0, 0, 0, 0, 0}, {"N", "s", "t"}, 15, 1, 1, false},
  };
  for (const Row &r : kRows) {
    SCOPED_TRACE(r.name);
    KtShaderProto *proto = KiShaderPrototypeFindFromName(kDisplacement, r.name);
    ASSERT_NE(proto, nullptr);
    KtShader *s = make(r.name);
    EXPECT_EQ(kitest::flags_of(s), r.flags);
    EXPECT_EQ(kitest::capabilities_of(proto), std::vector<KtNat32>{3});
    for (const char *global : r.globals) EXPECT_TRUE(KiShaderGetGlobalUse(proto, global)) << global;
    const auto size = [&](const char *key) {
      KtCollection *c = kitest::collection(proto, key);
      // A prototype may have no such collection at all, which counts as empty.
      return c ? kitest::count(c) : 0u;
    };
    EXPECT_EQ(size("KSD:parameters"), r.params);
    EXPECT_EQ(size("KSD:histories"), r.histories);
    EXPECT_EQ(size("KSD:uniforms"), r.uniforms);
    // Starts as null and the status is not checked: for a shader without a program the text is
    // expected to stay null.
    const char *text = nullptr;
    KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &text);
    EXPECT_EQ(text != nullptr, r.programs);
    _data scale = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, "scale", &scale), 0u);
    // The first letter singles out "wrapped leather", whose default scale is 0.7.
    EXPECT_FLOAT_EQ(scale.value.flt, r.name[0] == 'w' ? 0.7f : 0.5f);
    const _data refused = ki::data_float(0.3f);
    EXPECT_NE(KiShaderSetArg(s, "cell amplitude", &refused), 0u) << "above 0.2";
  }
}

// Uid and version of each definition in the parameters list, the older "scale" last.
TEST_F(Leather, DefinitionsCarryTheirUidsVersionsAndTheStandardScale) {
  constexpr KtNat32 V56 = KI_VERSION_RAVD56, V71 = KI_VERSION_RAVD71, V75 = KI_VERSION_RAVD75;
  // "scale" has uid 49 in all three. For "leather" the shader's own take 50 to 62 and the older
  // scale 63; for "wrapped leather" the older scale has 50 and the own ones 51 to 63.
  const struct {
    const char *name;
    KtNat32 first_own_uid, own_version, scale_version, older_uid;  // older_uid 0: none
  } kShaders[] = {{"leather", 50, V56, V71, 63}, {"local leather", 50, V75, V75, 0}, {"wrapped leather", 51, V56, V71, 50}};
  KtParamDef *standard = nullptr;
  KiDataDictionaryFindDefinition(KiDataDictionaryGet(KI_STANDARD_DICTIONARY), KI_PARAM_SCALE_ID, &standard);
  ASSERT_NE(standard, nullptr);
  for (const auto &r : kShaders) {
    SCOPED_TRACE(r.name);
    KtShaderProto *proto = KiShaderPrototypeFindFromName(kDisplacement, r.name);
    ASSERT_NE(proto, nullptr);
    KtCollection *params = kitest::collection(proto, "KSD:parameters");
    ASSERT_NE(params, nullptr);
    const auto *scale = static_cast<const KtParamDef *>(kitest::element(params, 0));
    EXPECT_EQ(kitest::enquire(scale, KI_PARAM_QUERY_UID), 49u);
    EXPECT_EQ(kitest::enquire(scale, KI_PARAM_QUERY_VERSION), r.scale_version);
    _data used = ki::data_none(), mine = ki::data_none(), theirs = ki::data_none();
    ASSERT_EQ(KiParameterGetArg(scale, "KSD:used std param uid", nullptr, &used), 0u);
    EXPECT_EQ(used.value.nat32, KI_PARAM_SCALE_ID);
    KiParameterEnquire(scale, KI_PARAM_QUERY_RANGE, &mine);
    KiParameterEnquire(standard, KI_PARAM_QUERY_RANGE, &theirs);
    // The pointers are compared, so the definition must share the standard's range and not hold an
    // equal copy.
    EXPECT_EQ(mine.value.ptr, theirs.value.ptr) << "the standard's range";
    for (KtNat32 i = 1; i <= 13; ++i) {
      const auto *d = static_cast<const KtParamDef *>(kitest::element(params, i));
      EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_UID), r.first_own_uid + i - 1) << i;
      EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_VERSION), r.own_version) << i;
      EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_FLAGS), KI_PARAM_TYPE_LOCAL) << i;
    }
    // "local leather" has no older scale, hence no element 14 and no history to look at.
    if (!r.older_uid) continue;
    const auto *older = static_cast<const KtParamDef *>(kitest::element(params, 14));
    EXPECT_EQ(kitest::enquire(older, KI_PARAM_QUERY_UID), r.older_uid);
    EXPECT_EQ(kitest::enquire(older, KI_PARAM_QUERY_VERSION), V56);
    const auto *h = static_cast<const KtParamHistory *>(kitest::element(kitest::collection(proto, "KSD:histories"), 0));
    KtParamDef *latest = nullptr, *earliest = nullptr;
    KiParameterHistoryGetLatestDef(h, &latest);
    KiParameterHistoryGetEarliestDef(h, &earliest);
    // The history must lead to the very definitions in the parameters list, the first and the
    // last, not to equal ones.
    EXPECT_EQ(latest, scale);
    EXPECT_EQ(earliest, older);
  }
}

// Uses a plain kernel instead of the fixture, because the descriptors are called directly here,
// under allocation failures.
TEST(LeatherDescriptors, AnAllocationFailureRegistersNoPrototypeOfThatName) {
  potest::Kernel kernel;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  // Has to come before the descriptors, which need the dictionary's scale to be there.
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u) << "the standard scale the descriptors copy";
  const struct {
    KtStatus (*descriptor)(void);
    const char *name;
  } kDescriptors[] = {{kss_leather_displacement, "leather"},
                      {kss_local_leather_displacement, "local leather"},
                      {kss_wrapped_leather_displacemen, "wrapped leather"},
                      {kss_paving_displacement, "paving"}};
  for (const auto &d : kDescriptors)
    kitest::expect_allocation_failures_register_nothing(*kernel.capture, d.descriptor, kDisplacement, d.name);
  // Apart from the table because its class differs: "paving" is both a colour and a displacement,
  // and the name alone would not tell them apart.
  kitest::expect_allocation_failures_register_nothing(*kernel.capture, kss_paving_colour, KI_SHADER_CLASS_COLOUR,
                                                      "paving");
}

TEST_F(Leather, TheGlslProgramCompiles) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  KtShader *s = make("leather");
  const char *glsl = nullptr, *helpers = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_SOURCE_OPENGL2_LIBRARY, &helpers), 0u);
  ASSERT_NE(glsl, nullptr);
  ASSERT_NE(helpers, nullptr);
  // Stands in for the surroundings the program expects: its uniforms and a noise function. The
  // noise needs the right signature, not the right values, as nothing is drawn.
  const std::string frame = std::string("uniform vec4 Param0, Param1, Param2, Param3, Param4;\n"
                                        "float ksd_noise3(vec3 p) { return fract(sin(dot(p, vec3(12.9898, 78.233, 37.719))) * 43758.5453); }\n") +
                            helpers;
  // Pw and N are declared ahead of the program, and N is used after it, so the program has to
  // compile with both as ordinary variables. An empty result means no errors.
  EXPECT_EQ(kitest::glsl_errors(frame, "vec3 Pw = gl_FragCoord.xyz;\nvec3 N = vec3(0.0, 0.0, 1.0);\n", glsl,
                                "gl_FragColor = vec4(N, 1.0);\n"),
            "");
}

}  // namespace
