// "advanced geometry grid": the unit primitive of each kind with its extent, the
// places of the copies and the extent of the lattice for the kinds, counts and
// spacings that matter, no lattice for an unknown kind, and an allocation failing
// anywhere in the full entry leaving nothing published and nothing behind.

#include "grid_test.h"

namespace {

using namespace gridtest;

constexpr const char *kAdvanced = "advanced geometry grid";

// The entry function itself, whose status the database does not hand on.
KtStatus run_full(KtShader *s) {
  _data f = ki::data_none();
  EXPECT_EQ(KiShaderGetEntry(s, kFull, &f), 0u);
  auto entry = reinterpret_cast<KtShaderExecuteFunc>(f.value.func);
  return entry ? entry(nullptr, nullptr, lttest::data_of(s)) : KI_STATUS_FAIL;
}

TEST_F(Grid, TheAdvancedGridRepeatsAUnitAnalyticPrimitive) {
  struct Case {
    const char *name;
    lttest::ArgList args;
    std::vector<float> extent;  // the lattice's bounds
    std::vector<float> xs, zs;  // the copies' places along x and z
  };
  const Case cases[] = {
      {"defaults: 27 unit spheres", {}, {0, 6, 0, 6, 0, 6}, {1, 3, 5}, {1, 3, 5}},
      {"a torus twice along x spaced 1.5",
       {{"standard primitive", ki::data_word(KI_TYPE_ENUM, 4)}, {"x repetitions", ki::data_nat32(2)},
        {"y repetitions", ki::data_nat32(1)}, {"z repetitions", ki::data_nat32(1)}, {"x scale", ki::data_float(1.5f)}},
       {0, 5, 0, 2, 0, 0.4f}, {1, 4}, {0.2f}},
      {"disks lie in z = 0 whatever their z repetitions",
       {{"standard primitive", ki::data_word(KI_TYPE_ENUM, 5)}, {"x repetitions", ki::data_nat32(1)},
        {"y repetitions", ki::data_nat32(1)}, {"z repetitions", ki::data_nat32(4)}, {"z scale", ki::data_float(2)}},
       {0, 2, 0, 2, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}},  // the four copies coincide
      {"one x repetition covers the unit extent whatever the x scale",
       {{"standard primitive", ki::data_word(KI_TYPE_ENUM, 1)}, {"x repetitions", ki::data_nat32(1)},
        {"y repetitions", ki::data_nat32(1)}, {"z repetitions", ki::data_nat32(1)}, {"x scale", ki::data_float(7)}},
       {0, 2, 0, 2, 0, 2}, {1}, {1}},
      {"cones", {{"standard primitive", ki::data_word(KI_TYPE_ENUM, 3)}, {"y repetitions", ki::data_nat32(1)}},
       {0, 6, 0, 2, 0, 6}, {1, 3, 5}, {1, 3, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtShader *s = grid(c.args, kAdvanced);
    ASSERT_NE(s, nullptr);
    const std::vector<float> e = extent(s);
    ASSERT_EQ(e.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(e[i], c.extent[i], 1e-5) << i;
    const std::vector<KtPoint> at = expand(s);
    std::vector<float> xs, zs;
    for (const KtPoint &p : at) {
      if (p.y == at[0].y && p.z == at[0].z) xs.push_back(p.x);
      if (p.x == at[0].x && p.y == at[0].y) zs.push_back(p.z);
    }
    ASSERT_EQ(xs.size(), c.xs.size());
    for (size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xs[i], c.xs[i], 1e-5);
    ASSERT_EQ(zs.size(), c.zs.size());
    for (size_t i = 0; i < zs.size(); ++i) EXPECT_NEAR(zs[i], c.zs[i], 1e-5);
    _data temporary = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, "kitempgeometry", &temporary), 0u);
    EXPECT_EQ(temporary.value.boolean, 1);
  }
}

TEST_F(Grid, TheAdvancedGridOfAnUnknownKindIsEmpty) {
  lttest::RangeRelaxed relaxed;
  KtShader *s = grid({{"standard primitive", ki::data_word(KI_TYPE_ENUM, 9)}}, kAdvanced);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(lttest::data_of(s)->uniforms[0].value.ptr, nullptr);
  EXPECT_EQ(run_full(s), 0u);
  EXPECT_EQ(lttest::data_of(s)->args[aGeometry].value.ptr, nullptr);
}

// A count of 0 on an axis (below the range, set with it relaxed) gives a lattice
// without members and an extent of the unit's size along that axis.
TEST_F(Grid, AnAdvancedGridWithNoCopiesAlongAnAxisIsAnEmptyLattice) {
  lttest::RangeRelaxed relaxed;
  KtShader *s = grid({{"y repetitions", ki::data_nat32(0)}}, kAdvanced);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(extent(s), (std::vector<float>{0, 6, 0, 2, 0, 6}));
  EXPECT_TRUE(expand(s).empty());
}

// Any allocation failing in the full entry: 0x20000006, nothing published and what
// was built destroyed (the sanitizer build finds anything left).
TEST_F(Grid, AFailingAdvancedExpansionAnswersNoMemoryAndPublishesNothing) {
  KtShader *s = grid({{"x repetitions", ki::data_nat32(2)}, {"y repetitions", ki::data_nat32(2)}}, kAdvanced);
  ASSERT_NE(s, nullptr);
  EXPECT_GT(refused_runs(s, run_full, KI_STATUS_NO_MEMORY), 0);
}

// The kinds are offered by name, and each placement argument and its predefined
// twin name each other, so that setting either sets both.
TEST_F(Grid, TheAdvancedGridNamesItsKindsAndLinksItsPlacementArguments) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(kInterface, kAdvanced);
  ASSERT_NE(p, nullptr);
  _data c = ki::data_none();
  ASSERT_EQ(KiShaderPrototypeGetArg(p, "KSD:parameters", nullptr, &c), 0u);
  auto *params = static_cast<KtCollection *>(c.value.ptr);
  auto argument = [&](KtNat32 i) {
    void *e = nullptr;
    KiCollectionGetElement(params, KI_COLLECTION_INDEX_INSERTION, i, &e);
    return static_cast<const KtParamDef *>(e);
  };
  _data locale = ki::data_string(nullptr), list = ki::data_none();
  ASSERT_EQ(KiParameterGetArg(argument(0), "KSD:enum names", &locale, &list), 0u);
  const std::vector<std::string> kinds = {"Cylinder", "Sphere", "Cone", "Torus", "Disk"};
  ASSERT_EQ(list.value.array.count, kinds.size());
  auto *texts = static_cast<char **>(list.value.array.elements);
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(texts[i], kinds[i]);

  const std::pair<KtNat32, KtNat32> pairs[] = {{7, 14}, {8, 15}, {9, 16}, {10, 18}, {11, 17}};
  for (const auto &[own, twin] : pairs) {
    SCOPED_TRACE(argument(own)->header.name);
    for (const auto &[from, to] : {std::pair{own, twin}, std::pair{twin, own}}) {
      _data linked = ki::data_none();
      ASSERT_EQ(KiParameterGetArg(argument(from), "KSD:linked param", nullptr, &linked), 0u);
      EXPECT_EQ(linked.value.ptr, argument(to));
    }
  }
  for (KtNat32 i : {0u, 1u, 4u, 12u, 13u, 19u}) {
    _data linked = ki::data_none();
    EXPECT_TRUE(KiParameterGetArg(argument(i), "KSD:linked param", nullptr, &linked) != 0 || !linked.value.ptr) << i;
  }
}

}  // namespace
