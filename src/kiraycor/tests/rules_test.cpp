// The rules of the leaf test and the walk: ties between coplanar candidates, rays
// parallel to a plane, self-hits by ray kind, a ray through a cell corner, the stamp
// counter's wrap, and the backdrop leaf.

#include <cmath>

#include "rc_test.h"

namespace {

using namespace rctest;

class RuleTest : public RayTest {
 protected:
  // The visibility core for a ray of the kind from a test's own record.
  KtPolygon *cast(const KtPoint &o, const KtVector &d, KtInt32 kind, KtPrim *exclude = nullptr, double tmin = 0,
                  double tmax = 1e20, KtPolygon *exclude_polygon = nullptr) {
    rc::Context &c = ctx();
    rc::Ray ray;
    EXPECT_TRUE(rc::make_ray(ray, &o, &d, tmin, tmax));
    ray.exclude_primitive = exclude;
    ray.exclude_polygon = exclude_polygon;
    const KtInt32 saved = c.kind;
    c.kind = kind;
    const KtNat32 code = rc::raytrace_vis(c, ray);
    c.kind = saved;
    return code ? rc::cold(c, code >> 3).polygon : nullptr;
  }

  // How copies of a face are laid out for the leaf test: backdrops, each after the copy
  // before it in the table; backdrops each followed by a face elsewhere (so that no copy
  // follows a copy); in the octree.
  enum Arrangement { following, singly, octree };
  static constexpr const char *kArrangements[] = {"copies after copies", "one at a time", "in the octree"};
  void lay_out(KtPrim *copy, int arrangement) {
    if (arrangement != octree) {
      EXPECT_EQ(KiPrimitiveSetBackDrop(copy, 1), 0u);
    }
    if (arrangement == singly) {
      EXPECT_EQ(KiPrimitiveSetBackDrop(polygon({{50, 0, 0}, {51, 0, 0}, {50, 1, 0}}), 1), 0u);
    }
  }
  // The scene of what is laid out, the ray tracer initialised, the sample's normal up.
  void start_copies() {
    scene();
    EXPECT_EQ(KiRayTraceInitialise(), 0u);
    KtShaderGlobals *g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    g->Ng = KtVector{0, 0, 1};
  }
};

// Two coplanar candidates at the same distance (within the epsilon): the one facing
// the ray more wins; with equal facing the one tested later.
TEST_F(RuleTest, CoplanarCandidatesWithinEpsilon) {
  const double eps = 1e-5;
  struct Case {
    const char *what;
    double z;          // the plane of the other polygon
    bool flipped;      // it faces away from the ray
    bool other_first;  // it is tested first
    bool other_wins;
  } cases[] = {
      {"same facing, same plane: the later", 0.0, false, false, true},
      {"same facing, same plane, the other first: the later", 0.0, false, true, false},
      {"same facing, within eps: the later", 0.4 * eps, false, false, true},
      {"same facing, within eps, nearer but first: the later", 0.4 * eps, false, true, false},
      {"same facing, beyond eps: the nearer", 3 * eps, false, true, true},
      {"same facing, beyond eps behind: the nearer", -3 * eps, false, false, false},
      {"facing away: the one facing the ray", 0.0, true, false, false},
      {"facing away, tested first: the one facing the ray", 0.0, true, true, false},
      {"facing away, a little nearer: the one facing the ray", 0.4 * eps, true, true, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const double z = k.z;
    std::vector<Vec> v = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    if (k.flipped)
      v.insert(v.end(), {{-1, -1, z}, {-1, 1, z}, {1, 1, z}, {1, -1, z}});
    else
      v.insert(v.end(), {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}});
    const std::vector<KtNat32> facing{0, 1, 2, 3}, other{4, 5, 6, 7};
    mesh(v, k.other_first ? std::vector<std::vector<KtNat32>>{other, facing}
                          : std::vector<std::vector<KtNat32>>{facing, other});
    scene();
    const KtPoint o{0.25f, 0.125f, 5};
    const KtVector d{0, 0, -1};
    KtPolygon *hit = KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr);
    ASSERT_NE(hit, nullptr);
    const size_t other_index = k.other_first ? 0 : 1;
    EXPECT_EQ(hit, faces_[k.other_wins ? other_index : 1 - other_index].polygon);
    TearDown();
    faces_.clear();
  }
}

TEST_F(RuleTest, APlaneWithinAMillionthOfTheRayIsNeverHit) {
  polygon({{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}});
  scene();
  // The ray meets the plane 0.1 along: with |d . n| = 1e-7 it does not count.
  const KtPoint o1{0, 0, -1e-8f};
  const KtVector grazing{1, 0, 1e-7f};
  EXPECT_EQ(KiRayTraceVisibility(&o1, &grazing, 0, 1e20, nullptr), nullptr);
  const KtPoint o2{0, 0, -2e-7f};
  const KtVector steeper{1, 0, 2e-6f};
  EXPECT_NE(KiRayTraceVisibility(&o2, &steeper, 0, 1e20, nullptr), nullptr);
  EXPECT_NEAR(KiRayTraceIntersectDistance(), 0.1, 1e-4);
}

// A hit of the ray's own primitive right at its start is a self-hit for rays of the
// kinds 0 to 3 when the surface faces the sample's geometric normal; shadow and eye
// rays see it.
TEST_F(RuleTest, SelfHitsAreLeftOutForKindsZeroToThree) {
  KtPrim *p = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  KtPrim *other = polygon({{2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {2, 1, 0}});
  scene();
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  g->Ng = KtVector{0, 0, 1};
  const KtVector down{0, 0, -1};
  const KtPoint near{0.5f, 0.5f, 0.005f}, far{0.5f, 0.5f, 0.05f}, other_near{2.5f, 0.5f, 0.005f};
  for (KtInt32 kind = 0; kind < KI_RAY_KINDS; ++kind) {
    SCOPED_TRACE(kind);
    const bool self = kind < 4;
    // 0.005 is within the diagonal (1.41) times the factor 0.01.
    EXPECT_EQ(cast(near, down, kind, p) == nullptr, self);
    EXPECT_NE(cast(far, down, kind, p), nullptr) << "farther than the self-hit size";
    EXPECT_NE(cast(near, down, kind, nullptr), nullptr) << "no primitive to exclude";
    EXPECT_NE(cast(other_near, down, kind, p), nullptr) << "another primitive (another tag)";
  }
  g->Ng = KtVector{0, 0.5f, 0.866f};  // n . Ng = 0.866, below the cosine 0.99
  EXPECT_NE(cast(near, down, KI_RAY_KIND_REFLECTION, p), nullptr);
  ASSERT_EQ(set(KI_CONTROL_RT_SELF_HIT_COSINE, ki::data_double(0.8)), 0u);
  EXPECT_EQ(cast(near, down, KI_RAY_KIND_REFLECTION, p), nullptr);
  (void)other;
}

// Seventy triangles through one point of the ray, tested in one leaf test (the
// backdrop's codes, in the list's order): each is decided against the hits of those
// before it, across the runs the test reads together. Tilted ones face the ray less
// than a flat one; one facing away is never hit; where several face it alike the last
// wins, and a flat one among tilted ones wins over every later tilted one.
TEST_F(RuleTest, ManyCandidatesOfOneLeafAreDecidedOneAfterAnother) {
  struct Case {
    const char *what;
    int flat;      // the flat triangle, or -1: every one tilted
    int away;      // a triangle facing away from the ray, or -1
    int expected;  // the triangle hit
  } cases[] = {
      {"all alike: the last", -1, -1, 69},
      {"all alike, the last facing away: the one before", -1, 69, 68},
      {"a flat one in the second run", 40, -1, 40},
      {"a flat one in the first run", 3, 20, 3},
      {"the last flat", 69, 10, 69},
  };
  const double tilt = 0.01;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    for (int i = 0; i < 70; ++i) {
      const double a = i == k.flat ? 0 : tilt;
      const auto z = [&](double x) { return -std::tan(a) * (x - 0.25); };
      std::vector<Vec> v = {{-1, -1, z(-1)}, {2, -1, z(2)}, {-1, 2, z(-1)}};
      if (i == k.away) std::swap(v[1], v[2]);
      ASSERT_EQ(KiPrimitiveSetBackDrop(polygon(v, false), 1), 0u);
    }
    scene();
    const KtPoint o{0.25f, 0.125f, 5};
    const KtVector d{0, 0, -1};
    for (KtInt32 kind : {KI_RAY_KIND_EYE, KI_RAY_KIND_SHADOW, KI_RAY_KIND_REFLECTION}) {
      SCOPED_TRACE(kind);
      EXPECT_EQ(cast(o, d, kind), faces_[static_cast<size_t>(k.expected)].polygon);
    }
    TearDown();
    faces_.clear();
  }
}

// Seventy copies of one one-sided triangle, each its own primitive: in the backdrop's
// leaf one after another in the table (a repeat, which the leaf test decides from the
// copy before), there each followed by a face elsewhere (decided one at a time), and
// in the octree's leaves, which a ray down crosses two of. However they are taken, a ray
// answers what a test of one face after another does: the last copy, or the one
// before when the ray excludes the last one's polygon or starts on its surface (a
// self-hit), and none when it ends short of them, comes from behind or passes beside.
TEST_F(RuleTest, CopiesOfATriangleAreDecidedAsOneAfterAnother) {
  constexpr int kCopies = 70;
  struct Case {
    const char *what;
    KtInt32 kind;
    int excluded;         // the copy whose polygon the ray excludes, or -1
    int self;             // the copy whose primitive the ray starts from, or -1
    KtPoint origin;
    KtVector direction;
    double tmax;
    int expected;         // the copy hit, or -1
  } cases[] = {
      {"an eye ray: the last", KI_RAY_KIND_EYE, -1, -1, {0.25f, 0.125f, 5}, {0, 0, -1}, 1e20, 69},
      {"excluding the last: the one before", KI_RAY_KIND_EYE, 69, -1, {0.25f, 0.125f, 5}, {0, 0, -1}, 1e20, 68},
      {"excluding one between: the last", KI_RAY_KIND_EYE, 40, -1, {0.25f, 0.125f, 5}, {0, 0, -1}, 1e20, 69},
      {"a shadow ray: the last", KI_RAY_KIND_SHADOW, -1, -1, {0.25f, 0.125f, 5}, {0, 0, -1}, 1e20, 69},
      {"a shadow ray excluding the last", KI_RAY_KIND_SHADOW, 69, -1, {0.25f, 0.125f, 5}, {0, 0, -1}, 1e20, 68},
      {"a shadow ray excluding the first", KI_RAY_KIND_SHADOW, 0, -1, {0.25f, 0.125f, 5}, {0, 0, -1}, 1e20, 69},
      {"from the last one's surface: a self-hit", KI_RAY_KIND_REFLECTION, -1, 69, {0.25f, 0.125f, 0.005f},
       {0, 0, -1}, 1e20, 68},
      {"from another's surface: the last", KI_RAY_KIND_REFLECTION, -1, 40, {0.25f, 0.125f, 0.005f}, {0, 0, -1},
       1e20, 69},
      {"ending short of them: none", KI_RAY_KIND_EYE, -1, -1, {0.25f, 0.125f, 5}, {0, 0, -1}, 4, -1},
      {"from behind: none", KI_RAY_KIND_EYE, -1, -1, {0.25f, 0.125f, -5}, {0, 0, 1}, 1e20, -1},
      {"beside them: none", KI_RAY_KIND_EYE, -1, -1, {1.5f, 1.5f, 5}, {0, 0, -1}, 1e20, -1},
  };
  std::map<int, std::vector<int>> sequences;
  for (const int arrangement : {following, singly, octree}) {
    SCOPED_TRACE(kArrangements[arrangement]);
    std::vector<KtPrim *> copies;
    std::vector<KtPolygon *> polygons;
    for (int k = 0; k < kCopies; ++k) {
      copies.push_back(polygon({{-1, -1, 0}, {2, -1, 0}, {-1, 2, 0}}, false));
      polygons.push_back(faces_.back().polygon);
      lay_out(copies.back(), arrangement);
    }
    ASSERT_NO_FATAL_FAILURE(start_copies());
    for (const Case &k : cases) {
      SCOPED_TRACE(k.what);
      KtPolygon *hit = cast(k.origin, k.direction, k.kind, k.self >= 0 ? copies[static_cast<size_t>(k.self)] : nullptr,
                            0, k.tmax, k.excluded >= 0 ? polygons[static_cast<size_t>(k.excluded)] : nullptr);
      EXPECT_EQ(hit, k.expected >= 0 ? polygons[static_cast<size_t>(k.expected)] : nullptr);
    }
    // Occluder after occluder along one shadow ray (from behind them, which one-sided
    // occluders block): each next one skips those found before (their stamps), which
    // leaves the copies' stamps mixed.
    std::vector<int> occluders;
    const KtPoint o{0.25f, 0.125f, -5};
    const KtVector d{0, 0, 1};
    for (int k = 0; k < 6; ++k) {
      const KtFloat blocked =
          k ? KsRayTraceShadowNext(&o, &d, 0, 1e20, nullptr) : KsRayTraceShadow(&o, &d, 0, 1e20, nullptr);
      const auto found = std::find(polygons.begin(), polygons.end(), KiRayTraceIntersectPolygon());
      occluders.push_back(blocked > 0 && found != polygons.end() ? static_cast<int>(found - polygons.begin()) : -1);
    }
    sequences[arrangement] = occluders;
    EXPECT_EQ(occluders[0], kCopies - 1);
    if (arrangement == octree) {
      const TreeCounts t = tree_counts();
      EXPECT_GE(t.leaves, 2) << "a ray down crosses more than one leaf of them";
    }
    TearDown();
    faces_.clear();
  }
  EXPECT_EQ(sequences[following], sequences[singly]);
  EXPECT_EQ(sequences[octree], sequences[singly]);
}

// Forty copies of a mesh of three coplanar triangles A, B and C, each copy its own
// primitive: the leaf repeats itself with a period of three codes. In the backdrop's
// leaf, where each copy follows the one before in the table, and in the octree's
// leaves, the copies take the verdicts of the copy before; in the backdrop's, each
// followed by a face elsewhere, they are decided one at a time. Every way a ray answers
// the same: the last copy's triangle under it, or the copy before's when it excludes
// the last one's or starts on its surface, and a ray along the edge A and B share,
// which ties them, answers alike.
TEST_F(RuleTest, CopiesOfAMeshAreDecidedAsOneAfterAnother) {
  constexpr int kCopies = 40, A = 0, B = 1;
  struct Case {
    const char *what;
    KtInt32 kind;
    int excluded_copy, excluded_face;  // the polygon the ray excludes, or -1
    int self;                          // the copy whose primitive the ray starts from, or -1
    KtPoint origin;
    double tmax;
    int copy, face;                    // the triangle hit (copy -1: none, -2: the tie's)
  } cases[] = {
      {"over B: the last copy's", KI_RAY_KIND_EYE, -1, 0, -1, {1, 0.25f, 5}, 1e20, 39, B},
      {"excluding the last copy's B: the one before", KI_RAY_KIND_EYE, 39, B, -1, {1, 0.25f, 5}, 1e20, 38, B},
      {"excluding the last copy's A: its B", KI_RAY_KIND_EYE, 39, A, -1, {1, 0.25f, 5}, 1e20, 39, B},
      {"excluding a copy between", KI_RAY_KIND_EYE, 20, B, -1, {1, 0.25f, 5}, 1e20, 39, B},
      {"excluding the first copy's", KI_RAY_KIND_EYE, 0, B, -1, {1, 0.25f, 5}, 1e20, 39, B},
      {"a shadow ray excluding the last copy's", KI_RAY_KIND_SHADOW, 39, B, -1, {1, 0.25f, 5}, 1e20, 38, B},
      {"a shadow ray excluding one between", KI_RAY_KIND_SHADOW, 7, B, -1, {1, 0.25f, 5}, 1e20, 39, B},
      {"from the last copy's surface: a self-hit", KI_RAY_KIND_REFLECTION, -1, 0, 39, {1, 0.25f, 0.005f}, 1e20, 38,
       B},
      {"from a copy's between", KI_RAY_KIND_REFLECTION, -1, 0, 12, {1, 0.25f, 0.005f}, 1e20, 39, B},
      {"along the edge A and B share", KI_RAY_KIND_EYE, -1, 0, -1, {1, -1, 5}, 1e20, -2, 0},
      {"a shadow ray along it", KI_RAY_KIND_SHADOW, -1, 0, -1, {1, -1, 5}, 1e20, -2, 0},
      {"ending short of them: none", KI_RAY_KIND_EYE, -1, 0, -1, {1, 0.25f, 5}, 4, -1, 0},
  };
  std::map<int, std::map<int, KtPolygon *>> answers;  // by case, by arrangement: the tie's
  std::map<int, std::map<int, int>> tie_copy;         // ... as a copy and face
  for (const int arrangement : {following, singly, octree}) {
    SCOPED_TRACE(kArrangements[arrangement]);
    std::vector<KtPrim *> copies;
    std::vector<std::vector<KtPolygon *>> polygons;
    for (int k = 0; k < kCopies; ++k) {
      const size_t before = faces_.size();
      copies.push_back(mesh({{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}, {0, 0, 0}}, {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}}));
      polygons.emplace_back();
      for (size_t f = before; f < faces_.size(); ++f) polygons.back().push_back(faces_[f].polygon);
      ASSERT_EQ(polygons.back().size(), 3u);
      lay_out(copies.back(), arrangement);
    }
    ASSERT_NO_FATAL_FAILURE(start_copies());
    for (size_t c = 0; c < std::size(cases); ++c) {
      const Case &k = cases[c];
      SCOPED_TRACE(k.what);
      KtPolygon *excluded = k.excluded_copy >= 0
                                ? polygons[static_cast<size_t>(k.excluded_copy)][static_cast<size_t>(k.excluded_face)]
                                : nullptr;
      KtPolygon *hit = cast(k.origin, KtVector{0, 0, -1}, k.kind,
                            k.self >= 0 ? copies[static_cast<size_t>(k.self)] : nullptr, 0, k.tmax, excluded);
      if (k.copy == -2) {
        answers[static_cast<int>(c)][arrangement] = hit;
        bool among = false;
        for (const auto &faces : polygons)
          for (KtPolygon *f : faces) among = among || f == hit;
        EXPECT_TRUE(among) << "a copy's A or B";
      } else {
        EXPECT_EQ(hit, k.copy >= 0 ? polygons[static_cast<size_t>(k.copy)][static_cast<size_t>(k.face)] : nullptr);
      }
    }
    // The ties' answers as copy and face, to compare across the arrangements.
    for (auto &[c, by] : answers)
      for (size_t k = 0; k < polygons.size(); ++k)
        for (size_t f = 0; f < 3; ++f)
          if (by[arrangement] == polygons[k][f]) tie_copy[c][arrangement] = static_cast<int>(3 * k + f);
    TearDown();
    faces_.clear();
  }
  for (auto &[c, by] : tie_copy) {
    SCOPED_TRACE(cases[c].what);
    EXPECT_EQ(by[following], by[singly]);
    EXPECT_EQ(by[octree], by[singly]);
  }
}

// Six hundred copies of a mesh of four triangles A, B, C and D around a centre, each
// copy its own primitive, in the octree's leaves, which a ray down crosses two of: a
// ray takes the copies' verdicts from the first copy's and keeps the copies it tests
// as runs, writing the stamps of the first copy's faces alone, whatever it answers
// (it wrote every copy's stamp, each record's a cache line of its own, at every leaf
// that lists them). It answers as a test of one face after another does: the last
// copy's B, the copy before's when it excludes the last one's (the second time from
// where the polygon was found the first), and a shadow ray after it the last copy's.
TEST_F(RuleTest, ARayThroughCopiesOfAMeshWritesTheStampsOfOneCopy) {
  constexpr int kCopies = 600, kFaces = 4, B = 1;
  std::vector<std::vector<KtPolygon *>> polygons;
  for (int k = 0; k < kCopies; ++k) {
    const size_t before = faces_.size();
    mesh({{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}, {0, 0, 0}}, {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}});
    polygons.emplace_back();
    for (size_t f = before; f < faces_.size(); ++f) polygons.back().push_back(faces_[f].polygon);
    ASSERT_EQ(polygons.back().size(), size_t{kFaces});
  }
  ASSERT_NO_FATAL_FAILURE(start_copies());
  rc::Context &c = ctx();
  // The records whose stamps hold the last ray's.
  auto written = [&] {
    int n = 0;
    for (KtNat32 r = 0; r < c.record_count; ++r) n += rc::stamp_of(c, r) == c.stamp;
    return n;
  };
  const KtPoint over_b{1, 0.25f, 5};
  const KtVector down{0, 0, -1};
  struct Case {
    const char *what;
    KtPolygon *excluded;
    KtPolygon *expected;
  } cases[] = {
      {"nothing excluded: the last copy's B", nullptr, polygons[kCopies - 1][B]},
      {"excluding the last copy's B: the one before", polygons[kCopies - 1][B], polygons[kCopies - 2][B]},
      {"excluding it again", polygons[kCopies - 1][B], polygons[kCopies - 2][B]},
      {"excluding a copy's between", polygons[kCopies / 2][B], polygons[kCopies - 1][B]},
      {"excluding the first copy's", polygons[0][B], polygons[kCopies - 1][B]},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(KiRayTraceVisibility(&over_b, &down, 0, 1e20, k.excluded), k.expected);
    EXPECT_LE(written(), kFaces) << "stamps written beyond the first copy's";
  }
  EXPECT_GT(KsRayTraceShadow(&over_b, &down, 0, 1e20, nullptr), 0.0f);
  EXPECT_EQ(KiRayTraceIntersectPolygon(), polygons[kCopies - 1][B]);
  EXPECT_GE(tree_counts().leaves, 2);
}

// Three hundred copies of the mesh of four triangles, each its own primitive, laid out
// the three ways, and one sequence of rays through them, each ray after the ones
// before (so that what a ray keeps of the copies it tested, what a leaf's repeats were
// found to be and where an excluded polygon was found serve the rays after it): eye
// rays, rays excluding one copy's triangle, rays from a copy's surface, shadow rays,
// and occluder after occluder along one ray after its nearest hit or first occluder,
// tilted so as to cross the leaves and the triangles' edges. Every way they are laid
// out, the rays answer alike.
TEST_F(RuleTest, RayAfterRayThroughManyCopiesAnswersAsOneFaceAfterAnother) {
  constexpr int kCopies = 300, kFaces = 4, kRays = 400;
  enum Kind { eye, excluding, from_surface, shadow, occluders };
  struct Cast {
    Kind kind;
    KtPoint origin;
    KtVector direction;
    int copy, face;  // the polygon excluded or the copy the ray starts from
  };
  std::mt19937 random(11);
  std::uniform_real_distribution<float> across(-1.9f, 1.9f), tilt(-0.3f, 0.3f);
  std::uniform_int_distribution<int> kind_of(eye, occluders), copy_of(0, kCopies - 1), face_of(0, kFaces - 1);
  std::vector<Cast> casts;
  for (int k = 0; k < kRays; ++k) {
    Cast t{static_cast<Kind>(kind_of(random)), {across(random), across(random), 5}, {tilt(random), tilt(random), -1},
           copy_of(random), face_of(random)};
    if (k % 7 == 0) t.origin.y = t.origin.x;  // over the edge two triangles share, which ties them
    if (k % 3 == 0) t.copy = kCopies - 1;     // the copy hit
    if (t.kind == from_surface) t.origin.z = 0.005f;
    if (t.kind == occluders) t.origin.z = -5, t.direction.z = 1;
    casts.push_back(t);
  }
  std::map<int, std::vector<int>> answers;  // by arrangement: copy * kFaces + face, or -1
  for (const int arrangement : {following, singly, octree}) {
    SCOPED_TRACE(kArrangements[arrangement]);
    std::vector<KtPrim *> copies;
    std::map<KtPolygon *, int> place;
    std::vector<KtPolygon *> polygons;
    for (int k = 0; k < kCopies; ++k) {
      const size_t before = faces_.size();
      copies.push_back(
          mesh({{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}, {0, 0, 0}}, {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}));
      for (size_t f = before; f < faces_.size(); ++f) {
        place[faces_[f].polygon] = static_cast<int>(polygons.size());
        polygons.push_back(faces_[f].polygon);
      }
      lay_out(copies.back(), arrangement);
    }
    ASSERT_EQ(polygons.size(), size_t{kCopies * kFaces});
    ASSERT_NO_FATAL_FAILURE(start_copies());
    auto answer = [&](KtPolygon *hit) { return place.count(hit) ? place[hit] : -1; };
    std::vector<int> &got = answers[arrangement];
    for (const Cast &t : casts) {
      KtPolygon *excluded = polygons[static_cast<size_t>(t.copy * kFaces + t.face)];
      switch (t.kind) {
        case eye: got.push_back(answer(cast(t.origin, t.direction, KI_RAY_KIND_EYE))); break;
        case excluding:
          got.push_back(answer(cast(t.origin, t.direction, KI_RAY_KIND_EYE, nullptr, 0, 1e20, excluded)));
          break;
        case from_surface:
          got.push_back(answer(cast(t.origin, t.direction, KI_RAY_KIND_REFLECTION, copies[static_cast<size_t>(t.copy)])));
          break;
        case shadow:
          got.push_back(KsRayTraceShadow(&t.origin, &t.direction, 0, 1e20, excluded) > 0
                            ? answer(KiRayTraceIntersectPolygon())
                            : -1);
          break;
        case occluders:
          // From an eye ray's nearest hit or a shadow ray's first occluder on.
          if (t.face % 2)
            got.push_back(answer(cast(t.origin, t.direction, KI_RAY_KIND_EYE)));
          else
            got.push_back(KsRayTraceShadow(&t.origin, &t.direction, 0, 1e20, nullptr) > 0
                              ? answer(KiRayTraceIntersectPolygon())
                              : -1);
          for (int k = 0; k < 3; ++k)
            got.push_back(KsRayTraceShadowNext(&t.origin, &t.direction, 0, 1e20, nullptr) > 0
                              ? answer(KiRayTraceIntersectPolygon())
                              : -1);
          break;
      }
    }
    EXPECT_GT(std::count_if(got.begin(), got.end(), [](int a) { return a >= 0; }), kRays / 2) << "rays that hit";
    TearDown();
    faces_.clear();
  }
  EXPECT_EQ(answers[following], answers[singly]);
  EXPECT_EQ(answers[octree], answers[singly]);
}

// Three hundred copies of a mesh of three triangles, A on the left, B across the
// middle and C on the right over part of B, in the octree's leaves of at most two
// faces: the leaves on the left list A and B, those on the right B and C. A ray that
// tests B's copies in a leaf on the left lists them again in the next leaf on the
// right beside C's: there it passes over every copy of B as tested and decides C's.
// It answers as a test of one face after another does: the last copy's B, or its C
// where C lies over B (a copy of B tested again would take the tie from the last; C's
// passed over, the tie would stay B's).
TEST_F(RuleTest, CopiesTestedInALeafBeforeArePassedOverBesideOthers) {
  constexpr int kCopies = 300, B = 1, C = 2;
  const std::vector<Vec> corners = {{-2, -1, 0}, {-0.2, -1, 0}, {-2, 1, 0}, {-1, -1, 0}, {1, -1, 0},
                                    {0, 1, 0},   {0.1, -1, 0},  {2, -1, 0}, {0.1, 1, 0}};
  struct Case {
    const char *what;
    KtPoint origin;
    KtVector direction;
    int face;
  } cases[] = {
      {"from the left through the corner on B", {-0.5f, 0.2f, 0.5f}, {1, 0, -1}, B},
      {"from the right through the corner on B", {0.5f, 0.2f, 0.5f}, {-1, 0, -1}, B},
      // (along the octree's box, a few hundred-thousandths thick about the plane)
      {"from the left onto B and C", {-0.25f, 0.2f, 5e-6f}, {1, 0, -1e-5f}, C},
      {"down beside the corner", {-0.05f, 0.2f, 0.5f}, {0, 0, -1}, B},
  };
  for (const int arrangement : {singly, octree}) {
    SCOPED_TRACE(kArrangements[arrangement]);
    std::vector<std::vector<KtPolygon *>> polygons;
    for (int k = 0; k < kCopies; ++k) {
      const size_t before = faces_.size();
      lay_out(mesh(corners, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}), arrangement);
      polygons.emplace_back();
      for (size_t f = before; f < faces_.size(); ++f) polygons.back().push_back(faces_[f].polygon);
    }
    scene();
    ASSERT_EQ(set(KI_CONTROL_RT_LEAF_POLYGONS, ki::data_nat32(2)), 0u);
    ASSERT_EQ(KiRayTraceInitialise(), 0u);
    for (const Case &k : cases) {
      SCOPED_TRACE(k.what);
      EXPECT_EQ(cast(k.origin, k.direction, KI_RAY_KIND_EYE), polygons[kCopies - 1][static_cast<size_t>(k.face)]);
    }
    TearDown();
    faces_.clear();
  }
}

// A ray through the corner where four cells meet goes on in the diagonal neighbour:
// the two side neighbours are never reached, so what is pending there stays so.
TEST_F(RuleTest, ARayThroughACellCornerGoesOnDiagonally) {
  // Three primitives, each inside one of the cells around the starting one.
  KtPrim *beside_x = polygon({{1.0, -2.0, -0.5}, {2.0, -1.0, -0.5}, {1.5, -1.5, 0.5}});
  KtPrim *beside_y = polygon({{-2.0, 1.0, -0.5}, {-1.0, 2.0, -0.5}, {-1.5, 1.5, 0.5}});
  KtPrim *diagonal = polygon({{1.5, 0.5, -0.5}, {0.5, 1.5, -0.5}, {1.0, 1.0, 0.5}});
  scene();
  ASSERT_EQ(set(KI_CONTROL_RT_OCTREE_DEPTH, ki::data_nat32(1)), 0u);
  ASSERT_EQ(set(KI_CONTROL_RT_LEAF_POLYGONS, ki::data_nat32(0)), 0u);
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  rc::Context &c = ctx();
  ASSERT_EQ(c.grid, 2u);
  EXPECT_EQ(c.coords[0][1], 0.0f) << "the cells meet at the origin";
  EXPECT_EQ(c.coords[1][1], 0.0f);
  // From the lower-left cell through the corner (0, 0).
  const KtPoint o{-1.5f, -1.5f, 0};
  const KtVector d{1, 1, 0};
  KtPolygon *hit = KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr);
  EXPECT_NE(hit, nullptr);
  EXPECT_EQ(KiRayTraceIntersectPrimitive(), diagonal);
  auto state = [&](KtPrim *p) {
    for (KtNat32 i = 0; i < c.prim_count; ++i)
      if (c.prims[i].primitive == p) return rc::state_of(c, i);
    return -2;
  };
  EXPECT_EQ(state(diagonal), rc::kExpanded);
  EXPECT_NE(state(beside_x), rc::kExpanded) << "the cell beside in x was not reached";
  EXPECT_NE(state(beside_y), rc::kExpanded) << "the cell beside in y was not reached";
}

TEST_F(RuleTest, AStampThatWrapsRestartsAtOneAndClearsEveryStamp) {
  polygon({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
  scene();
  const KtPoint o{0, 0, 5};
  const KtVector d{0, 0, -1};
  ASSERT_NE(KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr), nullptr);
  rc::Context &c = ctx();
  ASSERT_EQ(c.record_count, 1u);
  c.stamp = rc::kMaxStamp;
  rc::stamp_of(c, 0) = 1;  // tested by stamp 1 a long time ago
  EXPECT_NE(KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr), nullptr) << "not skipped";
  EXPECT_EQ(c.stamp, 1u);
  EXPECT_NE(KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr), nullptr);
  EXPECT_EQ(c.stamp, 2u);
}

// The backdrop is tested when the octree gives nothing: a ray whose range is empty
// still tests it, and it is hit only when nothing else is.
TEST_F(RuleTest, TheBackdropAnswersWhenTheOctreeGivesNothing) {
  KtPrim *front = polygon({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
  KtPrim *back = polygon({{-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}});
  ASSERT_EQ(KiPrimitiveSetBackDrop(back, 1), 0u);
  scene();
  const KtVector d{0, 0, -1};
  const KtPoint over_both{0.5f, 0.5f, 10}, over_back{5, 5, 10};
  EXPECT_NE(KiRayTraceVisibility(&over_both, &d, 0, 1e20, nullptr), nullptr);
  EXPECT_EQ(KiRayTraceIntersectPrimitive(), front) << "the backdrop only when nothing else is hit";
  EXPECT_NE(KiRayTraceVisibility(&over_back, &d, 0, 1e20, nullptr), nullptr);
  EXPECT_EQ(KiRayTraceIntersectPrimitive(), back);
  // tmax < tmin: the octree is not walked, the backdrop is tested (within the epsilon).
  EXPECT_NE(KiRayTraceVisibility(&over_both, &d, 10.000005, 10, nullptr), nullptr);
  EXPECT_EQ(KiRayTraceIntersectPrimitive(), back);
  EXPECT_EQ(KiRayTraceVisibility(&over_both, &d, 12, 10, nullptr), nullptr);
  EXPECT_EQ(KiRayTraceIntersectPrimitive(), nullptr);
}

}  // namespace
