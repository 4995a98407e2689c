// The pattern tests' ground: pattern objects that destroy themselves, the shading
// globals of a sample, and a stand-in anti-aliasing context that hands out fixed
// footprint corners and one fixed s/t rectangle.
#ifndef KI_PATTERN_TEST_H
#define KI_PATTERN_TEST_H

#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "ki_noise.h"
#include "shading_test.h"

namespace patterntest {

constexpr KtStatus kBad = 0x20000012u;

inline _data enum_value(KtNat32 v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = v;
  return d;
}

// A footprint handed out by the stand-in context: corners in P and Pw, one s/t rectangle.
struct Footprint {
  std::vector<KtFloat> corners;  // x, y, z per corner
  KtSTRect rect{0, 0, 0, 0};
  bool has_rect = false;
};
inline thread_local Footprint g_footprint;  // each thread hands out its own

inline KtStatus fixed_corners(KtAAContext *, KtNat32 *count, KtFloat **points) {
  *count = static_cast<KtNat32>(g_footprint.corners.size() / 3);
  *points = g_footprint.corners.data();
  return 0;
}
inline KtStatus fixed_rect(KtAAContext *, KtInt32, KtDouble, KtBoolean, KtNat32 *count, KtSTRect **r) {
  if (!g_footprint.has_rect) return 0x20000102u;
  *count = 1;
  *r = &g_footprint.rect;
  return 0;
}

// Installs the stand-in as the calling thread's current anti-aliasing context for a scope.
struct FakeAA {
  KtAAContext ctx{};
  KtAAState *s;
  KtAAState saved;
  FakeAA() : s(shadetest::context()->aa_state) {
    std::memcpy(&saved, s, sizeof saved);
    ctx.enabled = 1;
    ctx.spp.p = fixed_corners;
    ctx.spp.pw = fixed_corners;
    ctx.find_decomposed_st_area = fixed_rect;
    s->aa_active = 1;
    s->current_index = KI_AA_INDEX_EYE;
    s->contexts[KI_AA_INDEX_EYE] = &ctx;
  }
  ~FakeAA() { std::memcpy(s, &saved, sizeof saved); }
  FakeAA(const FakeAA &) = delete;
  FakeAA &operator=(const FakeAA &) = delete;
};

// The shading globals of a sample at P (and Pw), with s, t and a normal.
inline void at(KtPoint p, KtFloat s = 0, KtFloat t = 0, KtVector n = {0, 0, 1}) {
  KtShaderGlobals *g = shadetest::context()->globals;
  g->P = &g->P_storage;
  g->Pw = &g->Pw_storage;
  g->N = &g->N_storage;
  g->P_storage = g->Pw_storage = p;
  g->N_storage = n;
  g->s = s;
  g->t = t;
}
// A sample at texture point (s, t).
inline void at_st(KtFloat s, KtFloat t) { at({0, 0, 0}, s, t); }

inline KtColour point_colour(_KtPattern *p) {
  KtColour c{-1, -1, -1};
  EXPECT_EQ(KiPatternSamplePoint(p, &c), 0u);
  return c;
}
inline KtColour area_colour(_KtPattern *p) {
  KtColour c{-1, -1, -1};
  EXPECT_EQ(KiPatternSampleArea(p, &c), 0u);
  return c;
}

struct Pattern {
  _KtPattern *p = KiPatternCreate();
  Pattern() = default;
  Pattern(const Pattern &) = delete;
  Pattern &operator=(const Pattern &) = delete;
  ~Pattern() {
    if (p) {
      EXPECT_EQ(KiPatternDestroy(p), 0u);
    }
  }
  KtStatus set(KtNat32 i, _data v) const { return KiPatternSetArg(p, i, &v); }
  KtStatus kind(KtNat32 k) const { return set(1, enum_value(k)); }
  _data get(KtNat32 i) const {
    _data v = ki::data_none();
    EXPECT_EQ(KiPatternGetArg(p, i, &v), 0u) << i;
    return v;
  }
  float getf(KtNat32 i) const { return get(i).value.flt; }
  // The point sample at texture point (s, t).
  KtColour point(KtFloat s, KtFloat t) const {
    at_st(s, t);
    return point_colour(p);
  }
  // The area sample of the s/t rectangle, the shading point at its centre.
  KtColour area(KtFloat s0, KtFloat s1, KtFloat t0, KtFloat t1) const {
    g_footprint.has_rect = true;
    g_footprint.rect = {s0, s1, t0, t1};
    at_st((s0 + s1) / 2, (t0 + t1) / 2);
    return area_colour(p);
  }
};

// Point and area samples of one record over a grid of (s, t), taken by four worker
// threads at once, against the same samples taken by the calling thread alone.
inline void expect_threads_agree(const Pattern &pattern) {
  std::vector<std::pair<float, float>> points;
  for (float s = -1.1f; s < 2.3f; s += 0.137f)
    for (float t = -0.7f; t < 2.9f; t += 0.151f) points.emplace_back(s, t);
  auto sample_all = [&] {
    FakeAA own;
    std::vector<KtColour> out;
    for (auto [s, t] : points) {
      out.push_back(pattern.point(s, t));
      out.push_back(pattern.area(s - 0.05f, s + 0.05f, t - 0.02f, t + 0.02f));
    }
    return out;
  };
  const std::vector<KtColour> one = sample_all();
  std::vector<std::vector<KtColour>> seen(4);
  std::vector<std::thread> threads;
  for (auto &out : seen)
    threads.emplace_back([&] { EXPECT_EQ(shadetest::on_worker([&] { out = sample_all(); }), 0u); });
  for (std::thread &t : threads) t.join();
  for (const auto &out : seen) {
    ASSERT_EQ(out.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(out[i], one[i]) << i;
  }
}

inline void expect_near(const KtColour &a, const KtColour &b, float eps, const char *what) {
  EXPECT_NEAR(a.r, b.r, eps) << what;
  EXPECT_NEAR(a.g, b.g, eps) << what;
  EXPECT_NEAR(a.b, b.b, eps) << what;
}
inline bool near(const KtColour &a, const KtColour &b, float eps) {
  return std::fabs(a.r - b.r) <= eps && std::fabs(a.g - b.g) <= eps && std::fabs(a.b - b.b) <= eps;
}

// The tile random table as the kernel's generator seeded 23 gives it (drand48's family).
inline std::vector<float> tile_randoms() {
  srand48(23);
  std::vector<float> r(127);
  for (float &v : r) v = static_cast<float>(lrand48()) * (1.0f / 2147483648.0f);
  return r;
}

// A low-discrepancy sequence over the unit square (the plastic-number sequence), for
// counts over footprints that no period of a pattern can alias with.
struct Sequence {
  double a = 0.5, b = 0.5;
  void next() {
    constexpr double kA = 0.7548776662466927, kB = 0.5698402909980532;
    a += kA;
    b += kB;
    a -= std::floor(a);
    b -= std::floor(b);
  }
};

}  // namespace patterntest

#endif /* KI_PATTERN_TEST_H */
