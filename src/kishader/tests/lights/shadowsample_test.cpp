// Shadow-map sampling: the filter a map's sampling settings give, the depth scales,
// the filtered look-up of a region and its estimates where it misses the data, and
// omni maps of an analytic occluder whose filter regions cross every cube edge.

#include <cmath>
#include <limits>
#include <vector>

#include "lights/si_shadow.h"
#include "shading_test.h"

namespace {

using shadetest::ShadingTest;

constexpr KtFloat kEmpty = 1e20f;

// A map record with face 0 (or every face) filled by hand.
struct HandMap {
  KtShadowMap map{};
  std::vector<std::vector<KtFloat>> faces;

  HandMap(KtInt32 kind, KtInt32 resolution) {
    map.kind = kind;
    map.valid = 1;
    map.resolution = map.requested_resolution = resolution;
    faces.resize(KI_SHADOW_MAP_FACES);
  }
  // Face f holds the crop x0..x1, y0..y1 with the values of the function.
  template <typename F> void fill(int f, KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1, F value) {
    std::vector<KtFloat> &d = faces[static_cast<size_t>(f)];
    d.clear();
    for (KtInt32 y = y0; y <= y1; ++y)
      for (KtInt32 x = x0; x <= x1; ++x) d.push_back(value(x, y));
    map.faces[f] = KtShadowFace{d.data(), x0, x1, y0, y1, 1};
  }
};

TEST_F(ShadingTest, SampleCountsGiveTheFilterGrid) {
  struct Case {
    KtInt32 resolution;
    KtFloat filter;
    KtInt32 count, sx, sy;
  } cases[] = {
      // a radius of 2 pixels
      {512, 1.0f, 1, 1, 1},
      {512, 1.0f, 3, 4, 4},
      {512, 1.0f, 8, 8, 8},
      {512, 1.0f, 40, 16, 16},
      {512, 1.0f, 0, 1, 1},
      // small filters: trunc(2r + 0.5) within [floor, 16]
      {256, 1.0f, 3, 3, 3},
      {256, 1.0f, 1, 1, 1},
      {256, 0.5f, 12, 12, 12},  // filter sizes below 1 act as 1
  };
  for (const Case &c : cases) {
    HandMap h(KI_SHADOW_MAP_SPOT, c.resolution);
    ASSERT_EQ(KiLightShadowMapSetSampling(&h.map, 0.1f, c.count, c.filter, 0.0f), 0u);
    EXPECT_EQ(h.map.samples_x, c.sx) << c.resolution << " " << c.count;
    EXPECT_EQ(h.map.samples_y, c.sy) << c.resolution << " " << c.count;
    const KtFloat r = static_cast<KtFloat>(c.resolution) / 256.0f * std::max(1.0f, c.filter);
    EXPECT_EQ(h.map.radius_x, r);
    EXPECT_EQ(h.map.step_x, 2 * r / static_cast<KtFloat>(c.sx));
    EXPECT_EQ(h.map.half_step_y, h.map.step_y / 2);
  }
  EXPECT_EQ(KiLightShadowMapSetSampling(nullptr, 0, 4, 1, 0), 0u);
}

TEST_F(ShadingTest, BiasGivesTheDepthScales) {
  struct Case {
    KtFloat bias, d, d2;
  } cases[] = {{0.05f, 0.95f, 0.9025f}, {-1.0f, 1.0f, 1.0f}, {2.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 1.0f}};
  for (const Case &c : cases) {
    HandMap h(KI_SHADOW_MAP_SPOT, 256);
    KiLightShadowMapSetSampling(&h.map, 0, 4, 1, c.bias);
    EXPECT_FLOAT_EQ(h.map.depth_scale, c.d) << c.bias;
    EXPECT_FLOAT_EQ(h.map.depth_scale2, c.d2) << c.bias;
  }
  HandMap h(KI_SHADOW_MAP_SPOT, 256);
  KiLightShadowMapSetSampling(&h.map, 0, 4, 1, std::nanf(""));
  EXPECT_EQ(h.map.depth_scale, 0.0f) << "a NaN bias is not above 0";
}

TEST_F(ShadingTest, FilteredLookUpCountsOnlyStrictlyDeeperPoints) {
  HandMap h(KI_SHADOW_MAP_SPOT, 256);
  KiLightShadowMapSetSampling(&h.map, 0, 16, 2, 0);  // radius 2, 4 x 4
  // Depth 5 in the left half of the crop, empty pixels in the right half.
  h.fill(0, 100, 140, 100, 140, [](KtInt32 x, KtInt32) { return x < 120 ? 5.0f : kEmpty; });
  KtShadowFace *f = &h.map.faces[0];
  const KtDouble u = 110.0 / 256, v = 120.0 / 256;
  EXPECT_EQ(KiLightSampleShadow(u, v, 5.0, &h.map, f), 1.0f) << "an equal depth is not occluded";
  EXPECT_EQ(KiLightSampleShadow(u, v, 5.0001, &h.map, f), 0.0f);
  EXPECT_EQ(KiLightSampleShadow(130.0 / 256, v, 1e10, &h.map, f), 1.0f) << "empty pixels are lit";
  const KtFloat edge = KiLightSampleShadow(120.0 / 256, v, 6.0, &h.map, f);
  EXPECT_GT(edge, 0.0f);
  EXPECT_LT(edge, 1.0f);

  // Regions missing the data are answered from an estimate.
  SiContext *c = shadetest::context();
  KtInt32 occluded = -1, total = -1;
  // Samples of the filter times the region's share of the filter's square.
  const KtDouble estimate = h.map.samples_x * h.map.samples_y * (4.0 * 4.0) / (4.0 * 2.0 * 2.0);
  ASSERT_EQ(h.map.samples_x, 16) << "a count of 16 takes 16 x 16";
  EXPECT_EQ(si_sample_shadow_region(c, 300, 304, 10, 302.0 / 256, 12.0 / 256, 9.0, 14, &h.map, f, &occluded, &total), 2)
      << "wholly off the face";
  EXPECT_EQ(occluded, 0);
  EXPECT_EQ(total, static_cast<KtInt32>(estimate));
  EXPECT_EQ(si_sample_shadow_region(c, -2, 2, 10, 0.0, 12.0 / 256, 9.0, 14, &h.map, f, &occluded, &total), 3)
      << "sticking out of the face";
  EXPECT_EQ(si_sample_shadow_region(c, 10, 14, 10, 12.0 / 256, 12.0 / 256, 9.0, 14, &h.map, f, &occluded, &total), 1)
      << "on the face, away from the data";
  EXPECT_EQ(total, static_cast<KtInt32>(estimate));

  // A face without data: 2 and an estimate; the factor is 1.
  HandMap empty(KI_SHADOW_MAP_SPOT, 256);
  KiLightShadowMapSetSampling(&empty.map, 0, 16, 2, 0);
  EXPECT_EQ(si_sample_shadow_region(c, 100, 104, 100, u, v, 9.0, 104, &empty.map, &empty.map.faces[0], &occluded,
                                    &total),
            2);
  EXPECT_EQ(KiLightSampleShadow(u, v, 1e10, &empty.map, &empty.map.faces[0]), 1.0f);
}

// The sampler's region may be empty or span the whole range of 32-bit coordinates;
// every sample takes the next jitter number wherever it lands.
TEST_F(ShadingTest, RegionSamplingHoldsAtTheEndsOfTheCoordinateRange) {
  HandMap h(KI_SHADOW_MAP_SPOT, 256);
  KiLightShadowMapSetSampling(&h.map, 0, 16, 2, 0);  // radius 2, 16 x 16
  h.fill(0, 100, 140, 100, 140, [](KtInt32, KtInt32) { return 5.0f; });
  const KtInt32 n = h.map.samples_x * h.map.samples_y;
  ASSERT_EQ(n, 256);
  constexpr KtInt32 kMin = std::numeric_limits<KtInt32>::min(), kMax = std::numeric_limits<KtInt32>::max();
  struct Case {
    const char *what;
    KtDouble X, Y;
    KtInt32 x0, x1, y0, y1;
    bool own_face_only;
    KtInt32 result, occluded, total;  // occluded -1: some, not all
  } cases[] = {
      {"no columns", 120, 120, 10, 9, 0, 300, false, 1, 0, 256},
      {"no rows", 120, 120, 0, 300, kMax, kMin, false, 1, 0, 256},
      {"all of the range, inside the data", 120, 120, kMin, kMax, kMin, kMax, false, 1, 256, 256},
      {"all of the range, across the data's edge", 101, 120, kMin, kMax, kMin, kMax, false, 1, -1, 256},
      {"all of the range, off the face", -10, 120, kMin, kMax, kMin, kMax, false, 3, 0, 256},
      {"off the face, own face only", -10, 120, kMin, kMax, kMin, kMax, true, 3, 0, 0},
      {"below the region", 120, 120, kMin, 50, kMin, kMax, false, 1, 0, 256},
      {"above the region", 120, 120, kMin, kMax, 200, kMax, false, 1, 0, 256},
  };
  SiContext *c = shadetest::context();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    h.map.flags = k.own_face_only ? KI_SHADOW_MAP_FLAG_OWN_FACE_ONLY : 0;
    c->random_table_position = 500;
    KtInt32 occluded = -2, total = -2;
    EXPECT_EQ(ks_si_sample_shadow_region(k.X, k.Y, 6.0, k.x0, k.x1, k.y0, k.y1, &h.map, &h.map.faces[0], &occluded,
                                         &total),
              k.result);
    EXPECT_EQ(c->random_table_position, (500 + n) % 512);
    if (k.occluded < 0) {
      EXPECT_GT(occluded, 0);
      EXPECT_LT(occluded, total);
    } else {
      EXPECT_EQ(occluded, k.occluded);
    }
    EXPECT_EQ(total, k.total);
  }
}

TEST_F(ShadingTest, AFaceWhoseOnlyPixelIsTheOriginHoldsData) {
  HandMap h(KI_SHADOW_MAP_SPOT, 256);
  KiLightShadowMapSetSampling(&h.map, 0, 1, 1, 0);  // one sample, radius 1
  h.fill(0, 0, 0, 0, 0, [](KtInt32, KtInt32) { return 2.0f; });
  EXPECT_EQ(KiLightSampleShadow(0.5 / 256, 0.5 / 256, 3.0, &h.map, &h.map.faces[0]), 0.0f);
  KtDouble blocker = 0;
  EXPECT_EQ(KiLightGetShadowDistance(0.5 / 256, 0.5 / 256, 0.1, &h.map, &h.map.faces[0], 3.0, &blocker), 1)
      << "a crop one pixel wide is searched too";
  EXPECT_EQ(blocker, 2.0);
}

TEST_F(ShadingTest, BlockerSearchWalksRingsAroundTheCentre) {
  HandMap h(KI_SHADOW_MAP_SPOT, 100);
  // A blocker of depth 4 three pixels left of the centre (50, 50); the rest deep. The
  // rings reach one pixel further right and down than left and up.
  h.fill(0, 40, 60, 40, 60, [](KtInt32 x, KtInt32 y) { return x == 47 && y == 50 ? 4.0f : 100.0f; });
  KtShadowFace *f = &h.map.faces[0];
  KtDouble blocker = 0;
  EXPECT_EQ(KiLightGetShadowDistance(0.505, 0.505, 0.1, &h.map, f, 200.0, &blocker), 1);
  EXPECT_EQ(blocker, 100.0) << "the centre pixel already blocks";
  EXPECT_EQ(KiLightGetShadowDistance(0.505, 0.505, 0.1, &h.map, f, 50.0, &blocker), 1);
  EXPECT_EQ(blocker, 4.0) << "found on a ring";
  EXPECT_EQ(KiLightGetShadowDistance(0.505, 0.505, 0.03, &h.map, f, 50.0, &blocker), 0)
      << "trunc(k R) - 1 = 2 rings do not reach it";
  EXPECT_EQ(KiLightGetShadowDistance(0.9, 0.9, 0.05, &h.map, f, 50.0, &blocker), 0) << "the square misses the crop";
}

/* ---- an omni map of an analytic occluder ------------------------------------------------------------------- */

// A direction whose (u, v) on the face is the given one (the inverse of the face table).
KtVector face_direction(int face, KtDouble u, KtDouble v) {
  const KtFloat a = static_cast<KtFloat>(2 * u - 1), b = static_cast<KtFloat>(2 * v - 1);
  switch (face) {
    case 0: return {1, -a, -b};
    case 1: return {-1, a, -b};
    case 2: return {a, 1, -b};
    case 3: return {-a, -1, -b};
    case 4: return {-b, a, 1};
    default: return {-b, -a, -1};
  }
}

int main_face(const KtVector &d) {
  const KtFloat ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  if (ax >= ay && ax >= az) return d.x > 0 ? 0 : 1;
  if (ay >= az) return d.y > 0 ? 2 : 3;
  return d.z > 0 ? 4 : 5;
}

KtVector unit(KtVector d) {
  const KtFloat l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return {d.x / l, d.y / l, d.z / l};
}

// The sampler hook that records which faces a look-up sampled, over the default one.
struct Seen {
  const KtShadowMap *map = nullptr;
  std::vector<std::pair<int, KtInt32>> faces;  // face, total
};
Seen &seen() {
  static Seen s;
  return s;
}
KtInt32 recording_sampler(KtDouble X, KtDouble Y, KtDouble depth, KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1,
                          KtShadowMap *map, KtShadowFace *face, KtInt32 *occluded, KtInt32 *total) {
  const KtInt32 r = ks_si_sample_shadow_region(X, Y, depth, x0, x1, y0, y1, map, face, occluded, total);
  seen().faces.emplace_back(static_cast<int>(face - map->faces), *total);
  return r;
}

TEST_F(ShadingTest, OmniLookUpsCarryFilterRegionsAcrossEveryCubeEdge) {
  constexpr KtInt32 R = 256;
  constexpr KtDouble kCone = 0.94;  // cosine of the occluder's half angle (about 20 degrees)
  const KtDouble nudge = 2.5 / R;   // inside the face, less than the filter radius from its edge
  SiContext *c = shadetest::context();
  const KtFunc saved = c->shadow_region_sampler;
  c->shadow_region_sampler = ki::as_func(recording_sampler);
  int edges = 0;
  for (int face = 0; face < 6; ++face) {
    const KtDouble points[4][2] = {{nudge, 0.5}, {1 - nudge, 0.5}, {0.5, nudge}, {0.5, 1 - nudge}};
    const KtDouble beyond[4][2] = {{-nudge, 0.5}, {1 + nudge, 0.5}, {0.5, -nudge}, {0.5, 1 + nudge}};
    for (int e = 0; e < 4; ++e) {
      const KtVector at = unit(face_direction(face, points[e][0], points[e][1]));
      KtFloat u = 0, v = 0;
      ASSERT_EQ(si_get_shadow_uv(&u, &v, &at, face), 0u);
      ASSERT_NEAR(u, points[e][0], 1e-6);
      ASSERT_NEAR(v, points[e][1], 1e-6);
      ASSERT_EQ(main_face(at), face);
      const int neighbour = main_face(face_direction(face, beyond[e][0], beyond[e][1]));
      // An occluder at distance 1 in a cone around the point's direction: every face's
      // pixels looking into the cone hold the squared distance 1.
      HandMap h(KI_SHADOW_MAP_OMNI, R);
      for (int f = 0; f < 6; ++f)
        h.fill(f, 0, R - 1, 0, R - 1, [&](KtInt32 x, KtInt32 y) {
          const KtVector d = unit(face_direction(f, (x + 0.5) / R, (y + 0.5) / R));
          return d.x * at.x + d.y * at.y + d.z * at.z > kCone ? 1.0f : kEmpty;
        });
      KiLightShadowMapSetSampling(&h.map, 0.0f, 16, 4.0f, 0.0f);  // radius 4 px, 4 x 4
      // The receiver at distance 4 behind the occluder, seen from the light at the origin.
      const KtPoint p{4 * at.x, 4 * at.y, 4 * at.z};
      const KtVector towards{-at.x, -at.y, -at.z}, n{0, 0, 1};
      seen().faces.clear();
      KtFloat shadow = -1;
      ASSERT_EQ(KiLightPointToPointSoftShadow(&h.map, &p, &towards, &n, 4.0f, &shadow), 0u);
      EXPECT_EQ(shadow, 0.0f) << "face " << face << " edge " << e;
      bool main_counted = false, neighbour_counted = false;
      for (const auto &[f, total] : seen().faces) {
        if (f == face && total > 0) main_counted = true;
        if (f == neighbour && total > 0) neighbour_counted = true;
      }
      EXPECT_TRUE(main_counted) << "face " << face << " edge " << e;
      EXPECT_TRUE(neighbour_counted) << "face " << face << " edge " << e << " neighbour " << neighbour;
      // The opposite direction is outside the occluder: exactly lit.
      const KtPoint q{-4 * at.x, -4 * at.y, -4 * at.z};
      KiLightPointToPointSoftShadow(&h.map, &q, &at, &n, 4.0f, &shadow);
      EXPECT_EQ(shadow, 1.0f) << "face " << face << " edge " << e;
      ++edges;
    }
  }
  EXPECT_EQ(edges, 24);
  c->shadow_region_sampler = saved;
}

TEST_F(ShadingTest, AnOmniMapWithAnEmptyFirstFaceStillShadows) {
  HandMap h(KI_SHADOW_MAP_OMNI, 64);
  h.fill(2, 0, 63, 0, 63, [](KtInt32, KtInt32) { return 1.0f; });  // +y only
  KiLightShadowMapSetSampling(&h.map, 0.0f, 4, 1.0f, 0.0f);
  const KtPoint p{0, 4, 0};
  const KtVector towards{0, -1, 0}, n{0, 0, 1};
  KtFloat shadow = -1;
  ASSERT_EQ(KiLightPointToPointSoftShadow(&h.map, &p, &towards, &n, 4.0f, &shadow), 0u);
  EXPECT_EQ(shadow, 0.0f);
}

TEST_F(ShadingTest, SoftShadowRefusesUnknownMapKinds) {
  HandMap h(5, 64);
  h.fill(0, 0, 1, 0, 1, [](KtInt32, KtInt32) { return 1.0f; });
  const KtPoint p{0, 0, 0};
  const KtVector l{0, 0, 1}, n{0, 0, 1};
  KtFloat shadow = 0.5f;
  EXPECT_EQ(KiLightPointToPointSoftShadow(&h.map, &p, &l, &n, 1.0f, &shadow), KI_STATUS_BAD_ARG);
  EXPECT_EQ(shadow, 0.5f);
}

}  // namespace
