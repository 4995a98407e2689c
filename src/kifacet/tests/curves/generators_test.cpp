// Generator lines of surfaces: iso-parameter lines by their counts on open and
// closed surfaces, the generator curves they are evaluated through, replacing and
// destroying them, and the cutting of iso-lines at trimming loops.

#include <algorithm>
#include <cmath>
#include <set>

#include "facet_test.h"
#include "ki_fault.hpp"

namespace {

using namespace facettest;

struct Generators : ::testing::Test {
  Kernel kernel;
  std::vector<KtPrim *> made;
  KtFacetRefinement *r = nullptr;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    r = chordal(1e-3, 8);
  }
  void TearDown() override {
    for (KtPrim *p : made) KiPrimitiveDestroy(p);
    KiFacetRefinementDestroy(r);
  }
  KtPrim *keep(KtPrim *p) {
    made.push_back(p);
    KiPrimitiveSetFacetRefinement(p, r);
    return p;
  }
  void counts(KtPrim *p, KtNat32 nu, KtNat32 nv) {
    _data a = ki::data_nat32(nu), b = ki::data_nat32(nv);
    _data pa = ki::data_ptr(&a.value.nat32), pb = ki::data_ptr(&b.value.nat32);
    ASSERT_EQ(KiPrimitiveSetProperty(p, KI_FACET_PROPERTY_NU, &pa), 0u);
    ASSERT_EQ(KiPrimitiveSetProperty(p, KI_FACET_PROPERTY_NV, &pb), 0u);
  }
};

// The lines of a generator primitive as (first point, last point).
std::vector<std::pair<Point, Point>> ends(KtPrim *lines) {
  std::vector<std::pair<Point, Point>> out;
  for (const Polygon &p : polygons(lines))
    if (!p.points.empty()) out.emplace_back(p.points.front(), p.points.back());
  return out;
}

bool near(const Point &a, const Point &b, double t = 1e-6) { return length(sub(a, b)) < t; }

TEST_F(Generators, AnOpenPatchGivesItsFourBorderLines) {
  KtPrim *s = keep(square(2));
  ASSERT_EQ(KiPrimitiveCreateGenerators(s, nullptr), 0u);
  KtPrim *lines = generators_of(s);
  ASSERT_NE(lines, nullptr);
  EXPECT_NE(KiPrimitiveGetFlags(lines) & KI_FACET_PRIM_OWNED, 0u);
  const auto e = ends(lines);
  ASSERT_EQ(e.size(), 4u);
  // u = 0 and u = 1 run along v, then v = 0 and v = 1 along u.
  const std::pair<Point, Point> expected[4] = {{{0, 0, 0}, {0, 2, 0}}, {{2, 0, 0}, {2, 2, 0}},
                                               {{0, 0, 0}, {2, 0, 0}}, {{0, 2, 0}, {2, 2, 0}}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(near(e[i].first, expected[i].first)) << i;
    EXPECT_TRUE(near(e[i].second, expected[i].second)) << i;
  }
}

TEST_F(Generators, LineCountsOnOpenAndClosedSurfaces) {
  const struct {
    const char *name;
    bool closed;
    KtNat32 nu, nv;
    std::vector<double> u_lines;  // the fixed u of the lines along v, in order
    size_t v_lines;
  } rows[] = {
      {"open, 3 by 2", false, 3, 2, {0, 0.5, 1}, 2},
      {"open, one line", false, 1, 0, {1}, 1},
      {"open, no lines asked", false, 0, 1, {0}, 1},
      {"closed, 4", true, 4, 2, {0, 0.25, 0.5, 0.75}, 2},
      {"closed, none", true, 0, 2, {}, 2},
  };
  for (const auto &row : rows) {
    KtPrim *s = keep(row.closed ? cylinder(1, 1) : square(1));
    counts(s, row.nu, row.nv);
    ASSERT_EQ(KiPrimitiveCreateGenerators(s, nullptr), 0u) << row.name;
    const auto e = ends(generators_of(s));
    ASSERT_EQ(e.size(), row.u_lines.size() + row.v_lines) << row.name;
    for (size_t i = 0; i < row.u_lines.size(); ++i) {
      const double u = row.u_lines[i];
      // On the cylinder a u-line is a vertical line at angle 2 pi u; on the square x = u.
      const Point start = row.closed ? Point{std::cos(2 * M_PI * u), std::sin(2 * M_PI * u), 0} : Point{u, 0, 0};
      EXPECT_TRUE(near(e[i].first, start, 1e-3)) << row.name << " line " << i;
      EXPECT_NEAR(e[i].second[2] - e[i].first[2] + e[i].second[1] - e[i].first[1], 1, 1e-6) << row.name;
    }
  }
}

TEST_F(Generators, NewLinesReplaceTheOldAndDetachedOnesAreTheCallers) {
  KtPrim *s = keep(square());
  ASSERT_EQ(KiPrimitiveCreateGenerators(s, nullptr), 0u);
  KtPrim *first = generators_of(s);
  ASSERT_EQ(KiPrimitiveCreateGenerators(s, nullptr), 0u);
  EXPECT_NE(generators_of(s), nullptr);
  KtPrim *lines = KiPrimitiveDetachGenerators(s);
  ASSERT_NE(lines, nullptr);
  (void)first;
  EXPECT_EQ(generators_of(s), nullptr);
  EXPECT_EQ(KiPrimitiveGetFlags(lines) & KI_FACET_PRIM_OWNED, 0u);
  EXPECT_EQ(KiPrimitiveDestroy(lines), 0u) << "no longer protected";
  ASSERT_EQ(KiPrimitiveCreateGenerators(s, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveDestroyGenerators(s), 0u);
  EXPECT_EQ(generators_of(s), nullptr);
  EXPECT_EQ(KiPrimitiveDestroyGenerators(s), 0u) << "none left";
}

TEST_F(Generators, GeneratorCurvesFollowTheirSurface) {
  KtPrim *s = keep(cylinder(2, 3));
  ASSERT_EQ(KiPrimitiveUpdateSurface(s), 0u);
  KtSurfaceObject *surface = KiPrimitiveGetSurface(s);
  ASSERT_NE(surface, nullptr);
  KtCurve *u = KsGenCurveCreate(surface, 0.25, 1), *v = KsGenCurveCreate(surface, 0.5, 0);
  ASSERT_NE(u, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(u->table->name(u), "u-generator-curve");
  EXPECT_STREQ(v->table->name(v), "v-generator-curve");
  EXPECT_EQ(u->table->type(u), 0xD0001u);
  EXPECT_EQ(v->table->type(v), 0xD0002u);
  EXPECT_FALSE(u->table->closed(u)) << "along v the cylinder is open";
  EXPECT_TRUE(v->table->closed(v)) << "along u it is closed";
  KtDouble uv[2], duv[2], p[3], d[3];
  ASSERT_EQ(u->table->t_to_uv_deriv(u, 0.75, uv, duv), 0u);
  EXPECT_TRUE(uv[0] == 0.25 && uv[1] == 0.75 && duv[0] == 0 && duv[1] == 1);
  ASSERT_EQ(v->table->t_to_uv_deriv(v, 0.75, uv, duv), 0u);
  EXPECT_TRUE(uv[0] == 0.75 && uv[1] == 0.5 && duv[0] == 1 && duv[1] == 0);
  ASSERT_EQ(u->table->evaluate(u, 0.5, p, d), 0u);
  EXPECT_NEAR(p[0], 0, 1e-9);
  EXPECT_NEAR(p[1], 2, 1e-9);
  EXPECT_NEAR(p[2], 1.5, 1e-9);
  EXPECT_NEAR(d[0], 0, 1e-9) << "along v the line rises";
  EXPECT_NEAR(d[2], 3, 1e-9);
  EXPECT_NE(u->table->arc_length, nullptr) << "filled when made";
  EXPECT_NEAR(u->table->arc_length(u, 0, 1, 1e-9), 3, 1e-6);
  EXPECT_EQ(KsGenCurveDestroy(u), 0u);
  EXPECT_EQ(KsGenCurveDestroy(v), 0u);
}

/* ---- clipping ------------------------------------------------------------------------------------------------ */

// A collected loop from its points, in the order they were faceted.
void collect(const std::vector<std::array<double, 2>> &points) {
  bool first = true;
  for (const auto &p : points) {
    const KtDouble uv[2] = {p[0], p[1]};
    if (first)
      ks_fa_collect_begin(uv);
    else
      ks_fa_collect_add(uv);
    first = false;
  }
}

struct Clip {
  KtInt32 count = 0;
  bool inside = false;
  std::vector<double> values;
};
Clip clip(bool v_line, double a, const KtDouble *domain) {
  Clip c;
  KtDouble *values = nullptr;
  KtBoolean inside = 0;
  c.count = ks_fa_clip_intervals(v_line, &inside, &values, a, v_line ? domain[0] : domain[2],
                                 v_line ? domain[1] : domain[3], domain);
  c.inside = inside != 0;
  if (values) c.values.assign(values, values + c.count);
  if (values) KiDeallocate(values);
  return c;
}

// The inside intervals of a clipped line.
std::vector<std::pair<double, double>> inside_of(const Clip &c) {
  std::vector<std::pair<double, double>> out;
  bool in = c.inside;
  for (size_t i = 0; i + 1 < c.values.size(); ++i, in = !in)
    if (in) out.emplace_back(c.values[i], c.values[i + 1]);
  return out;
}

using Loop = std::vector<std::array<double, 2>>;
const Loop kOuter = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};                         // counter-clockwise
const Loop kHole = {{0.25, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}, {0.25, 0.25}};  // clockwise
const Loop kInset = {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}, {0.25, 0.25}};

TEST_F(Generators, IsoLinesAreCutToTheInsideOfTheLoops) {
  constexpr KtDouble kDomain[4] = {0, 1, 0, 1};
  using Intervals = std::vector<std::pair<double, double>>;
  const struct {
    const char *name;
    std::vector<Loop> loops;
    bool v_line;
    double a;
    Intervals expected;
  } rows[] = {
      {"a hole cuts a u-line in two", {kOuter, kHole}, false, 0.5, {{0, 0.25}, {0.75, 1}}},
      {"and a v-line", {kOuter, kHole}, true, 0.5, {{0, 0.25}, {0.75, 1}}},
      {"a line beside the hole stays whole", {kOuter, kHole}, false, 0.125, {{0, 1}}},
      {"an inset outer loop keeps its middle", {kInset}, false, 0.5, {{0.25, 0.75}}},
      {"the same for a v-line", {kInset}, true, 0.5, {{0.25, 0.75}}},
      {"a line that misses an outer loop is outside", {kInset}, false, 0.9, {}},
      {"a line that misses a hole is inside", {kOuter, kHole}, false, 0.125, {{0, 1}}},
  };
  for (const auto &r : rows) {
    ks_fa_collect_free();
    for (const Loop &l : r.loops) {
      collect(l);
    }
    const Clip c = clip(r.v_line, r.a, kDomain);
    Intervals got = inside_of(c);
    if (c.count == 0) got = c.inside ? Intervals{{0, 1}} : Intervals{};
    ASSERT_EQ(got.size(), r.expected.size()) << r.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, r.expected[i].first, 1e-9) << r.name;
      EXPECT_NEAR(got[i].second, r.expected[i].second, 1e-9) << r.name;
    }
  }
  ks_fa_collect_free();
}

// A loop vertex on the line whose neighbours lie on one side: no crossing there.
TEST_F(Generators, ALoopThatTouchesALineAndTurnsBackDoesNotSplitIt) {
  constexpr KtDouble kDomain[4] = {0, 1, 0, 1};
  ks_fa_collect_free();
  collect(kOuter);
  // A triangular hole whose apex (0.5, 0.5) lies on the line u = 0.5 from the left.
  collect({{0.2, 0.4}, {0.2, 0.6}, {0.5, 0.5}, {0.2, 0.4}});
  const Clip c = clip(false, 0.5, kDomain);
  const auto got = inside_of(c);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NEAR(got[0].first, 0, 1e-9);
  EXPECT_NEAR(got[0].second, 1, 1e-9);
  ks_fa_collect_free();
}

}  // namespace

namespace {

using namespace facettest;

// The unit square with a square hole [0.25, 0.75]^2 (linear trimming).
KtStatus trim_square_hole(KtPrim *s) {
  const KtNat32 counts[2] = {5, 5};
  const KtDouble uv[20] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0.25, 0.25, 0.25, 0.75, 0.75, 0.75, 0.75, 0.25, 0.25, 0.25};
  return KiPrimitiveLinearTrimming(s, 2, counts, uv);
}

TEST_F(Generators, WithTheModeOnAHoleCutsTheLinesThroughIt) {
  KtPrim *s = keep(square());
  ASSERT_EQ(trim_square_hole(s), 0u);
  counts(s, 3, 0);  // u = 0, 0.5, 1 and v = 0
  const struct {
    bool mode;
    size_t lines;  // a polyline for each of the loops' eight edges, then the iso-lines
  } rows[] = {{false, 8 + 4}, {true, 8 + 5}};
  for (const auto &row : rows) {
    _data mode = ki::data_bool(row.mode);
    ASSERT_EQ(KiControlSet(KI_CTL_FACET_GENERATOR_MODE, &mode), 0u);
    ASSERT_EQ(KiPrimitiveCreateGenerators(s, nullptr), 0u);
    const auto e = ends(generators_of(s));
    ASSERT_EQ(e.size(), row.lines) << row.mode;
    if (!row.mode) continue;
    // After the loops: u = 0 whole, u = 0.5 in two pieces, u = 1 whole, v = 0 whole.
    EXPECT_TRUE(near(e[9].first, {0.5, 0, 0}) && near(e[9].second, {0.5, 0.25, 0}));
    EXPECT_TRUE(near(e[10].first, {0.5, 0.75, 0}) && near(e[10].second, {0.5, 1, 0}));
    EXPECT_TRUE(near(e[12].first, {0, 0, 0}) && near(e[12].second, {1, 0, 0}));
  }
}

}  // namespace

namespace {

using namespace facettest;

// The face's own call, on a faceted square with two lines each way.
struct FaceGenerators : Generators {
  KtPrim *s = nullptr;
  KtSfFace *face = nullptr;
  KtUsableFacetRefinement usable{};
  void SetUp() override {
    Generators::SetUp();
    s = keep(square());
    ASSERT_EQ(KiPrimitiveUpdateSurface(s), 0u);
    face = reinterpret_cast<KtSfFace *>(prim_value<KtPrimFace *>(s, KI_SURF_PROPERTY_FACE_LOOP));
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(KsGetUseableFacetRefinement(r, &usable), 0u);
  }
  KtNat32 make(KtInt32 kind, KtFacetInterruptFunc poll, KtPrim **lines) {
    return KsPrimFaceCreateGenerators(face, s, KiContentsGetDefault(), nullptr, nullptr, &usable, nullptr, nullptr, 2, 2,
                                      kind, poll, lines);
  }
  // Handed-out lines are the caller's, whatever the surface mark says.
  static void release(KtPrim *lines) {
    KiPrimitiveSetFlags(lines, KiPrimitiveGetFlags(lines) & ~KtPrimFlag{KI_FACET_PRIM_OWNED});
    KiPrimitiveDestroy(lines);
  }
};

// Kinds: 1 keeps polylines, 2 only draws them, 3 both; any other is refused before
// anything is done.
TEST_F(FaceGenerators, TheKindDecidesWhatIsKept) {
  const struct {
    KtInt32 kind;
    KtNat32 word;
    bool kept;
  } rows[] = {{1, 0, true}, {2, 0, false}, {3, 0, true}, {0, KI_STATUS_BAD_ARG, false}, {4, KI_STATUS_BAD_ARG, false}};
  for (const auto &row : rows) {
    KtPrim *lines = reinterpret_cast<KtPrim *>(1);
    EXPECT_EQ(make(row.kind, nullptr, &lines), row.word) << row.kind;
    EXPECT_EQ(lines != nullptr, row.kept) << row.kind;
    if (row.kept) {
      EXPECT_EQ(polygons(lines).size(), 4u) << row.kind;
      release(lines);
    }
  }
}

// The caller's poll is asked about the primitive being worked on, and a yes stops the
// lines with the interrupted word; facet data that cannot be set up answers 1.
TEST_F(FaceGenerators, TheGivenPollAndASetUpFailureAreAnswered) {
  static std::vector<void *> asked;
  asked.clear();
  const KtFacetInterruptFunc stop = [](void *primitive) -> KtInt32 {
    asked.push_back(primitive);
    return 1;
  };
  KtPrim *lines = nullptr;
  EXPECT_EQ(make(kGenPolylines, stop, &lines), fa::kWordInterrupted);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(std::count(asked.begin(), asked.end(), static_cast<void *>(s)), static_cast<long>(asked.size()));
  if (lines) release(lines);

  lines = reinterpret_cast<KtPrim *>(1);
  {
    ki::fault::Scope records(ki::fault::Site::free_list, 1, true);
    ki::fault::Scope blocks(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(make(kGenPolylines, nullptr, &lines), 1u);
  }
  EXPECT_EQ(lines, nullptr);
  // Nothing is left set for the next call.
  asked.clear();
  EXPECT_EQ(make(kGenPolylines, nullptr, &lines), 0u);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(polygons(lines).size(), 4u);
  release(lines);
}

}  // namespace
