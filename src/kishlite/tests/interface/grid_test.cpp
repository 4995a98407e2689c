// "grid": the lattice's extent and the place of every copy, with the default cube or
// a given primitive of other bounds, spacing factors, the cube replaced and the given
// primitive left alone, one copy per lattice kept while a newer lattice is published,
// the placement arguments linked with their twins, and failures that leave nothing
// published and nothing behind.

#include "grid_test.h"

namespace {

using namespace gridtest;

bool same(const std::vector<KtPoint> &a, const std::vector<KtPoint> &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const KtPoint &p, const KtPoint &q) { return p.x == q.x && p.y == q.y && p.z == q.z; });
}

TEST_F(Grid, WithoutAPrimitiveThreeByThreeUnitCubes) {
  KtShader *s = grid();
  const KtShaderData *d = lttest::data_of(s);
  EXPECT_TRUE(d->args[aTempGeometry].value.boolean) << "set by the load";
  ASSERT_NE(d->uniforms[uRepeated].value.ptr, nullptr);
  const float *cube = d->uniforms[uBounds].value.floats;
  EXPECT_EQ(std::vector<float>(cube, cube + 6), (std::vector<float>{0, 1, 0, 1, 0, 1}));
  EXPECT_TRUE(KiPrimitiveGetSidedness(static_cast<KtPrim *>(d->uniforms[uRepeated].value.ptr)));
  EXPECT_EQ(extent(s), (std::vector<float>{0, 3, 0, 3, 0, 1}));
  EXPECT_TRUE(same(expand(s), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0},
                               {0, 2, 0}, {1, 2, 0}, {2, 2, 0}}));
}

TEST_F(Grid, CopiesLieScaleTimesTheExtentApartFromTheOrigin) {
  const struct {
    float lo, hi, x_scale;
    std::vector<float> x;  // the copies' low x
    float x_extent;
  } cases[] = {
      {0, 1, 2, {0, 2, 4}, 5},        // the default cube, gaps of one
      {-1, 1, 1, {1, 3, 5}, 6},       // first copy over [0, 2], the second [2, 4]
      {2, 3, 1, {-2, -1, 0}, 3},      // first copy over [0, 1]
      {-1, 1, 0.5f, {1, 2, 3}, 4},    // overlapping
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " x scale " << c.x_scale);
    KtPrim *p = c.lo == 0 ? nullptr : keep(triangle(c.lo, c.hi));  // none: the default cube
    KtShader *s = grid({{"primitive", ki::data_ptr(p)},
                        {"x scale", ki::data_float(c.x_scale)},
                        {"y repetitions", ki::data_nat32(1)}});
    const std::vector<float> e = extent(s);
    EXPECT_EQ(e[0], 0);
    EXPECT_FLOAT_EQ(e[1], c.x_extent);
    EXPECT_FLOAT_EQ(e[3], c.hi - c.lo);
    const std::vector<KtPoint> at = expand(s);
    ASSERT_EQ(at.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(at[k].x, c.x[k]) << k;
      EXPECT_FLOAT_EQ(at[k].y, -c.lo);
      EXPECT_FLOAT_EQ(at[k].z, -c.lo);
    }
  }
}

// The cube is the instance's own, the given primitive the caller's: clearing
// "primitive" builds a cube and leaves the given primitive as it was; each run of the
// uniforms without one replaces the cube.
TEST_F(Grid, ClearingThePrimitiveBuildsTheCubeAndLeavesTheGivenOneAlone) {
  KtPrim *mine = keep(triangle(-1, 1));
  KtShader *s = grid({{"primitive", ki::data_ptr(mine)}});
  EXPECT_EQ(lttest::data_of(s)->uniforms[uRepeated].value.ptr, mine);
  lttest::set(s, "primitive", ki::data_ptr(nullptr));
  ASSERT_EQ(KiShaderReset(s), 0u);
  void *cube = lttest::data_of(s)->uniforms[uRepeated].value.ptr;
  EXPECT_NE(cube, nullptr);
  EXPECT_NE(cube, mine);
  KtFloat b[6];
  EXPECT_EQ(KiPrimitiveGetBounds(mine, b), 0u) << "the given primitive lives on";
  EXPECT_EQ(b[0], -1);
  lttest::data_of(s)->last_change++;  // another reset without a primitive: a new cube
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(extent(s), (std::vector<float>{0, 3, 0, 3, 0, 1}));
}

// Each lattice refers to a copy of its own: a second expansion publishes a new
// lattice with a new copy, and the first lattice's instances stay readable.
TEST_F(Grid, ANewerLatticeLeavesTheEarlierOnesCopyInPlace) {
  KtShader *s = grid({{"x repetitions", ki::data_nat32(2)}, {"y repetitions", ki::data_nat32(1)}});
  expand(s);
  void *first_copy = lttest::data_of(s)->uniforms[uCopy].value.ptr;
  _pref *first = lattices.back();
  expand(s);
  EXPECT_NE(lttest::data_of(s)->uniforms[uCopy].value.ptr, first_copy);
  EXPECT_EQ(lttest::data_of(s)->args[aGeometry].value.ptr, lattices.back()) << "the newest lattice";
  EXPECT_NE(first, lattices.back());
  KtFloat b[6];
  EXPECT_EQ(KiPrimitiveGetBounds(static_cast<KtPrim *>(first_copy), b), 0u);
  EXPECT_EQ(b[1], 1);
}

TEST_F(Grid, PlacementArgumentsAndTheirTwinsSetEachOther) {
  KtShader *s = grid();
  const KtPoint p{1, 2, 3};
  _data v = ki::data_none(), out = ki::data_none();
  v.type = KI_TYPE_POINT;
  v.value.point = p;
  lttest::set(s, "location", v);
  ASSERT_EQ(KiShaderGetArg(s, "kilocation", &out), 0u);
  EXPECT_EQ(out.value.point.z, 3);
  v.value.point = KtPoint{4, 5, 6};
  lttest::set(s, "kilocation", v);
  ASSERT_EQ(KiShaderGetArg(s, "location", &out), 0u);
  EXPECT_EQ(out.value.point.x, 4);
  lttest::set(s, "rotation", ki::data_float(30));
  ASSERT_EQ(KiShaderGetArg(s, "kirotation", &out), 0u);
  EXPECT_EQ(out.value.flt, 30);
}

// Any allocation failing in the full entry: the entry answers 0x20000006, nothing is
// published and what was built is destroyed (the sanitizer build finds anything left).
TEST_F(Grid, AFailingExpansionPublishesNothing) {
  KtShader *s = grid({{"x repetitions", ki::data_nat32(2)}, {"y repetitions", ki::data_nat32(2)}});
  const auto run = [](KtShader *g) { return KiShaderExecuteEntry(g, kFull, nullptr); };
  EXPECT_GT(refused_runs(s, run, KI_STATUS_NO_MEMORY), 0);
}

TEST_F(Grid, ALatticeTooLargeToAllocateFails) {
  KtShader *s = grid({{"x repetitions", ki::data_nat32(100000)}, {"y repetitions", ki::data_nat32(100000)},
                      {"z repetitions", ki::data_nat32(100000)}});
  EXPECT_EQ(KiShaderExecuteEntry(s, kFull, nullptr), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(lttest::data_of(s)->args[aGeometry].value.ptr, nullptr);
  EXPECT_EQ(lttest::data_of(s)->uniforms[uCopy].value.ptr, nullptr) << "no copy made for it";
}

}  // namespace

namespace {

using namespace gridtest;

// The scene's bounds hold the lattice a procedural-geometry primitive over "grid"
// makes, placed by its arguments, whether the primitive stands in the scene's list
// itself or in a group: the primitive's bounds come from its shader when asked, not
// from the zeros it was made with.
TEST_F(Grid, TheScenesBoundsHoldTheLatticeOfAProceduralGeometryPrimitive) {
  const struct {
    const char *name;
    bool location;
    bool grouped;
    std::vector<float> box;
  } rows[] = {{"alone", false, false, {0, 3, 0, 3, 0, 1}},
              {"moved", true, false, {1, 4, 2, 5, 3, 4}},
              {"in a group", false, true, {0, 3, 0, 3, 0, 1}}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    KtShader *s = KiShaderCreate(kInterface, "grid");  // the primitive's own from here
    ASSERT_NE(s, nullptr);
    if (row.location) {
      _data at = ki::data_none();
      at.type = KI_TYPE_POINT;
      at.value.point = KtPoint{1, 2, 3};
      lttest::set(s, "location", at);
    }
    ASSERT_EQ(KiShaderReset(s), 0u);
    KtPrim *p = KiPrimitiveCreateProcGeom(s);
    ASSERT_NE(p, nullptr);
    KtPrim *top = p;
    _pref *members = nullptr;
    if (row.grouped) {
      members = KiPrimitiveListCreate(1, &p);
      top = KiPrimitiveCreateGroup(members);
      ASSERT_NE(top, nullptr);
    }
    _pref *list = KiPrimitiveListCreate(1, &top);
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
    ASSERT_EQ(KiBoundsReset(), 0u);
    KtFloat box[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(KiBoundsGet(box), 0u);
    EXPECT_EQ(std::vector<float>(box, box + 6), row.box);
    ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
    KiPrimitiveReferenceDestroy(list, 0);
    if (row.grouped) {
      KiPrimitiveDestroy(top);
      KiPrimitiveReferenceDestroy(members, 0);
    }
    KiPrimitiveDestroy(p);
  }
}

}  // namespace
