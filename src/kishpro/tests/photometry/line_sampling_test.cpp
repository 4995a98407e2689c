// Sampling the line goniometric light at shading points: points on the light itself,
// unshadowed points against the line's exact irradiance, lights wholly and partly
// shadowed, the deepest halving, jittered shadow tests, several closed poly-lines, bad
// input, running out of memory, and eight threads shading one light on copies of
// their own.

#include <atomic>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "ki_fault.hpp"
#include "ki_shading_util.h"
#include "line_test_support.h"
#include "shading_threads.h"
#include "po_internal.h"
#include "po_thread_copies.h"

namespace {

using namespace linetest;
using po::line::EndPoint;
using po::line::segment_of;
using shadingthreads::on_threads;

constexpr KtStatus kBad = 0x40000012u;

// The shadow the tests cast: points of the line with x below the edge are hidden.
struct Blocker {
  float edge = -1e30f;
  std::vector<F3> *tested = nullptr;  // the points tested, when kept
};
Blocker g_blocker;

// The light tests shadows on distances 0.001 short of the light.
constexpr float kShadowBias = 0.001f;

KtStatus block_below_edge(KtGenericLight *, KtLightContext *ctx, KtLightSample *s, KtBoolean *visible) {
  const float d = s->distance + kShadowBias;
  const F3 p{ctx->point.x + d * s->direction.x, ctx->point.y + d * s->direction.y, ctx->point.z + d * s->direction.z};
  if (g_blocker.tested) g_blocker.tested->push_back(p);
  *visible = p[0] >= g_blocker.edge;
  s->transmission = *visible ? 1.0f : 0.0f;
  return 0;
}

// A light record with inverse-square fall-off and the blocker as its shadow test.
struct Lamp {
  KtGenericLight *light = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_AREA);
  Lamp() {
    light->fall_off = KI_LIGHT_FALL_OFF_INVERSE_SQUARE;
    light->shadow_method = ki::as_func(block_below_edge);
  }
  ~Lamp() { KiLightGenericLightDestroy(light); }
};

struct Lit {
  bool lit = false;  // a context came back
  KtStatus status = 0;
  bool refined = false;
  std::vector<KtLightSample *> samples;
  double irradiance = 0;
};

// Lights a point as the shading core does: samples, then the refine method while the
// context is incomplete.
Lit light_point(KtLineGonioRenderData *rd, KtGenericLight *light, KtPoint P, KtVector N, bool shadows = true,
                KtPrim *receiver = nullptr) {
  KtLightContext ctx{};
  ctx.light = light;
  ctx.point = P;
  ctx.normal = N;
  ctx.primitive = receiver;
  ctx.shadows = shadows;
  ctx.shadow_kind = KI_LIGHT_SHADOW_RAY_TRACED;
  ctx.samples = &ctx.embedded_sample;
  Lit r;
  KtLightContext *out = &ctx;
  r.status = KiLightLineGonioSamplesInitialise(&ctx, &out, rd);
  if (out && !out->complete) {
    r.refined = true;
    KtBoolean more = 7;
    r.status |= KiLightLineGonioRefineSolution(out, 0, 0, 0, 0, &more);
    EXPECT_EQ(more, 0u) << "the refine method asks for no more rounds";
  }
  r.lit = out != nullptr;
  if (!out || KI_FAILED(r.status)) return r;
  r.samples = listed(ctx.samples);
  for (const KtLightSample *s : r.samples) r.irradiance += s->colour.g * s->cosine;
  return r;
}

// The irradiance on an upward receiver at height h below the middle of a line of
// length 2a, emitting 1 per unit of its length fraction (1 / 2a per unit length).
double line_irradiance(double a, double h) { return 2 * a / (h * std::sqrt(a * a + h * h)) / (2 * a); }

struct LineSampling : testing::Test, System {
  LineSampling() : System(true) { g_blocker = Blocker{}; }
  Lamp lamp;
  // A straight tube of three segments from x = -1 to 1 at height 1.
  std::unique_ptr<Emitter> tube = poly_line({{-1, 0, 1}, {-0.25f, 0, 1}, {0.5f, 0, 1}, {1, 0, 1}}, true);
  Line line;
  void SetUp() override {
    ASSERT_NE(lamp.light, nullptr);
    line.set(KI_LINE_GONIO_ARG_GONIO_SHADER, ki::data_ptr(nullptr));
    KiPrimitiveSetTag(tube->p, KiPrimitiveTagGenerate());
    ASSERT_EQ(line.prepare(tube->p, 0, 1), 0u);
    line.set(KI_LINE_GONIO_ARG_ERROR_BOUND, ki::data_float(0.01f));
  }
  KtLineGonioRenderData *copy() const {
    KtStatus s = 0;
    return po::line::thread_copy_of(line.rd, &s);
  }
};

KtNat32 deepest(const Node *n) {
  if (!n->first) return n->flags & po::line::kDepthMask;
  return std::max(deepest(n->first), deepest(n->second));
}

// Leaves of the current cut, left to right over the light, with their depths.
void cut(const Node *n, std::vector<const Node *> *leaves) {
  if (n->flags & po::line::kLeaf) {
    leaves->push_back(n);
    return;
  }
  cut(n->first, leaves);
  cut(n->second, leaves);
}

std::vector<const Node *> cut_of(const KtLineGonioRenderData *rd) {
  std::vector<const Node *> leaves;
  for (KtNat32 i = 0; i < rd->root_count; ++i) cut(rd->roots[i], &leaves);
  return leaves;
}

TEST_F(LineSampling, APointOnTheLightGetsOneSampleAlongItsNormal) {
  const KtVector N{0, 0, -1};
  const Lit r = light_point(line.rd, lamp.light, {0, 0, 1}, N, true, tube->p);
  EXPECT_EQ(r.status, 0u);
  ASSERT_EQ(r.samples.size(), 1u);
  const KtLightSample *s = r.samples[0];
  EXPECT_EQ(s->direction.z, -1.0f);
  EXPECT_EQ(s->distance, 1.0f);
  EXPECT_EQ(s->cosine, 1.0f);
  EXPECT_FLOAT_EQ(s->colour.g, line.rd->colour.g) << "the light's colour per unit length";
  EXPECT_FLOAT_EQ(line.rd->colour.g, 0.5f);
  // A receiver of its own under the light is lit along the line.
  Emitter floor(KI_PRIM_TYPE_POLYGON);
  KiPrimitiveSetTag(floor.p, KiPrimitiveTagGenerate());
  const Lit below = light_point(line.rd, lamp.light, {0, 0, 0}, {0, 0, 1}, true, floor.p);
  ASSERT_FALSE(below.samples.empty());
  EXPECT_GT(below.samples[0]->direction.z, 0);
  EXPECT_LT(below.samples[0]->cosine, 1.0f);
}

// Unshadowed and fully lit points take the leaves of the initial sampling, whose sum
// approaches the line's exact irradiance, the closer the finer the level of detail.
TEST_F(LineSampling, FullyLitPointsTakeTheInitialCutAndMatchTheExactIrradiance) {
  struct Case {
    const char *what;
    bool shadows;
    float min_lod;
    double tolerance;
  };
  const Case cases[] = {{"no shadows", false, 0, 0.02}, {"fully lit", true, 0, 0.02}, {"fine", true, 1, 0.002}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Line l;
    l.set(KI_LINE_GONIO_ARG_GONIO_SHADER, ki::data_ptr(nullptr));
    ASSERT_EQ(l.prepare(tube->p, c.min_lod, 1), 0u);
    for (const double h : {0.25, 1.0, 4.0}) {
      const Lit r = light_point(l.rd, lamp.light, {0, 0, static_cast<float>(1 - h)}, {0, 0, 1}, c.shadows);
      ASSERT_EQ(r.status, 0u);
      EXPECT_FALSE(r.refined);
      EXPECT_NEAR(r.irradiance, line_irradiance(1, h), c.tolerance * line_irradiance(1, h)) << h;
      KtStatus s = 0;
      KtLineGonioRenderData *rd = po::line::thread_copy_of(l.rd, &s);
      const std::vector<const Node *> leaves = cut_of(rd);
      ASSERT_EQ(leaves.size(), r.samples.size());
      for (size_t i = 0; i < leaves.size(); ++i) {
        EXPECT_EQ(&leaves[i]->sample, r.samples[i]) << "the cut's leaves, in order";
        EXPECT_GE(segment_of(leaves[i])->ratio, rd->min_ratio) << "short enough against its distance " << i;
      }
    }
  }
}

TEST_F(LineSampling, AWhollyShadowedLightSendsNothingAndAHalfShadowedOneIsRefined) {
  g_blocker.edge = 2;  // beyond the line's end
  const Lit dark = light_point(line.rd, lamp.light, {0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(dark.status, 0u);
  EXPECT_FALSE(dark.lit) << "no context";
  // A light wholly behind the receiver sends nothing either.
  g_blocker.edge = -1e30f;
  EXPECT_FALSE(light_point(line.rd, lamp.light, {0, 0, 2}, {0, 0, 1}).lit);

  g_blocker.edge = 0.1f;
  const Lit half = light_point(line.rd, lamp.light, {0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(half.status, 0u);
  EXPECT_TRUE(half.refined);
  // The lit part of the line: x from 0.1 to 1; the pieces across the edge are halved
  // down to the finest level of detail (15 times shorter than their distance).
  const double lit = (1 / std::sqrt(2.0) - 0.1 / std::sqrt(1.01)) / 2;
  EXPECT_NEAR(half.irradiance, lit, 0.05 * lit);
  // Neighbouring pieces along the line differ by at most one halving, across
  // segments too.
  const std::vector<const Node *> leaves = cut_of(copy());
  for (size_t i = 1; i < leaves.size(); ++i) {
    const int a = static_cast<int>(leaves[i - 1]->flags & po::line::kDepthMask);
    const int b = static_cast<int>(leaves[i]->flags & po::line::kDepthMask);
    EXPECT_LE(std::abs(a - b), static_cast<int>(po::line::kDepthStep)) << i;
  }
}

// Equal levels of detail switch the error-driven refinement off.
TEST_F(LineSampling, EqualLevelsOfDetailLeaveAPartlyLitPointUnrefined) {
  Line flat;
  ASSERT_EQ(flat.prepare(tube->p, 0.5f, 0.5f), 0u);
  g_blocker.edge = 0.1f;
  const Lit r = light_point(flat.rd, lamp.light, {0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(r.status, 0u);
  EXPECT_FALSE(r.refined);
  EXPECT_FALSE(r.samples.empty());
}

// A point that sees the line's vertices but none of its pieces' samples keeps its
// context, ready and with no sample to light it.
TEST_F(LineSampling, APointSeeingOnlyTheVerticesKeepsAnEmptyContext) {
  Line flat;
  ASSERT_EQ(flat.prepare(tube->p, 0.5f, 0.5f), 0u);
  lamp.light->shadow_method = ki::as_func(+[](KtGenericLight *, KtLightContext *ctx, KtLightSample *s,
                                              KtBoolean *visible) -> KtStatus {
    const float x = ctx->point.x + (s->distance + kShadowBias) * s->direction.x;
    *visible = 0;
    for (float vertex : {-1.0f, -0.25f, 0.5f, 1.0f}) *visible |= std::fabs(x - vertex) < 1e-3f;
    s->transmission = *visible ? 1.0f : 0.0f;
    return 0;
  });
  KtLightContext ctx{};
  ctx.light = lamp.light;
  ctx.point = {0, 0, -20};
  ctx.normal = {0, 0, 1};
  ctx.shadows = 1;
  ctx.shadow_kind = KI_LIGHT_SHADOW_RAY_TRACED;
  ctx.samples = &ctx.embedded_sample;
  KtLightContext *out = &ctx;
  EXPECT_EQ(KiLightLineGonioSamplesInitialise(&ctx, &out, flat.rd), 0u);
  EXPECT_EQ(out, &ctx);
  EXPECT_EQ(ctx.complete, 1u);
  EXPECT_EQ(ctx.samples, nullptr);
}

// A point almost touching the line wants pieces finer than 15 halvings: the deepest
// pieces are never halved again, and the refinement moves their error aside.
TEST_F(LineSampling, PiecesAtTheDeepestLevelAreNeverHalved) {
  g_blocker.edge = 0.00003f;
  const Lit r = light_point(line.rd, lamp.light, {0, 0, 1 - 1e-4f}, {0, 0, 1});
  EXPECT_EQ(r.status, 0u);
  KtLineGonioRenderData *rd = copy();
  KtNat32 most = 0;
  for (KtNat32 i = 0; i < rd->root_count; ++i) most = std::max(most, deepest(rd->roots[i]));
  EXPECT_EQ(most, po::line::kDeepest);
  EXPECT_TRUE(r.refined);
  EXPECT_GT(rd->removed_error, 0.0f) << "the error of pieces that could not be halved";
}

// With a noise factor of 1 every segment sample is tested at a random point of its
// piece; below 1e-4 only the pieces' middles and end points are.
TEST_F(LineSampling, TheNoiseFactorJittersSegmentSamples) {
  struct Case {
    float noise;
    bool jittered;
  };
  for (const Case c : {Case{0.00005f, false}, Case{1, true}}) {
    Line l;
    l.set(KI_LINE_GONIO_ARG_NOISE_FACTOR, ki::data_float(c.noise));
    ASSERT_EQ(l.prepare(tube->p, 0, 0), 0u);
    std::vector<F3> tested;
    g_blocker.tested = &tested;
    KiShadeRandomInitialise(5);
    light_point(l.rd, lamp.light, {0.1f, 0, 0}, {0, 0, 1});
    g_blocker.tested = nullptr;
    ASSERT_FALSE(tested.empty());
    // The pieces of a cut at one level: their ends and middles lie on a grid of quarter
    // pieces.
    size_t off_grid = 0;
    std::vector<float> known;
    KtStatus status = 0;
    const std::vector<const Node *> leaves = cut_of(po::line::thread_copy_of(l.rd, &status));
    for (const Node *leaf : leaves) {
      const auto *seg = segment_of(leaf);
      known.push_back(seg->start->position[0]);
      known.push_back(seg->midpoint[0]);
      known.push_back(seg->end->position[0]);
    }
    for (const F3 &p : tested) {
      bool on = false;
      for (float x : known) on = on || std::fabs(p[0] - x) < 1e-4f;
      off_grid += on ? 0 : 1;
    }
    EXPECT_EQ(off_grid, c.jittered ? leaves.size() : 0u) << "every segment sample moved, or none";
  }
}

TEST_F(LineSampling, BadInputIsRefused) {
  KtLightContext ctx{};
  KtLightContext *out = &ctx;
  EXPECT_EQ(KiLightLineGonioSamplesInitialise(nullptr, &out, line.rd), kBad);
  EXPECT_EQ(KiLightLineGonioSamplesInitialise(&ctx, nullptr, line.rd), kBad);
  EXPECT_EQ(KiLightLineGonioSamplesInitialise(&ctx, &out, nullptr), kBad);
  KtBoolean more = 3;
  EXPECT_EQ(KiLightLineGonioRefineSolution(nullptr, 0, 0, 0, 0, &more), kBad);
  EXPECT_EQ(more, 0u);
  EXPECT_EQ(KiLightLineGonioRefineSolution(&ctx, 0, 0, 0, 0, nullptr), kBad) << "a context never sampled";
  // A render data that failed its prerender lights nothing.
  Line empty;
  ctx.light = lamp.light;
  EXPECT_EQ(KiLightLineGonioSamplesInitialise(&ctx, &out, empty.rd), 0u);
  EXPECT_EQ(out, nullptr);
}

// Every allocation of a thread's copy and of the halving failing in turn: the failure
// is reported and nothing is lost (the sanitizer build's leak check sees it otherwise).
TEST_F(LineSampling, RunningOutOfMemoryWhileSamplingIsReported) {
  g_blocker.edge = 0.1f;
  for (auto site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
    const auto runs = ki::fault::each_failure(site, [&](std::uint64_t n) {
      Line l;
      if (!l.rd) return;
      if (l.prepare(tube->p, 0, 1) != 0) return;
      const Lit r = light_point(l.rd, lamp.light, {0, 0, 0}, {0, 0, 1});
      if (ki::fault::injected(site) > 0) {
        EXPECT_NE(r.status, 0u) << n << ": a failure reported as success";
      }
    });
    EXPECT_GT(runs, 0u);
  }
}

// The end points the trees' segments run between.
void collect_end_points(const Node *n, std::set<const EndPoint *> &out) {
  if (!n) return;
  out.insert(segment_of(n)->start);
  out.insert(segment_of(n)->end);
  collect_end_points(n->first, out);
  collect_end_points(n->second, out);
}

// Each free-list record of a sampling failing in turn: a halving that cannot be
// completed takes its middle end point back, so that the ring holds only end points
// the segments use.
TEST_F(LineSampling, AHalvingThatRunsOutOfMemoryTakesItsEndPointBack) {
  g_blocker.edge = 0.1f;
  std::uint64_t checked = 0;
  ki::fault::each_failure(ki::fault::Site::free_list, [&](std::uint64_t n) {
    Line l;
    if (!l.rd || l.prepare(tube->p, 0, 1) != 0) return;
    KtStatus s = 0;
    KtLineGonioRenderData *rd = po::line::thread_copy_of(l.rd, &s);
    if (!rd) return;
    light_point(l.rd, lamp.light, {0, 0, 0.9f}, {0, 0, 1});
    if (ki::fault::injected(ki::fault::Site::free_list) == 0) return;
    std::set<const EndPoint *> used;
    for (KtNat32 i = 0; i < rd->root_count; ++i) collect_end_points(rd->roots[i], used);
    const KtLightSample *first = rd->ring->sample.next, *e = first;
    do {
      EXPECT_EQ(used.count(reinterpret_cast<const EndPoint *>(e)), 1u) << n << ": an end point no segment uses";
      e = e->next;
    } while (e != first);
    ++checked;
  });
  EXPECT_GT(checked, 0u);
}

// Two closed poly-lines in one primitive.
std::unique_ptr<Emitter> two_loops(std::initializer_list<F3> a, std::initializer_list<F3> b) {
  auto e = std::make_unique<Emitter>(KI_PRIM_TYPE_POLY_LINE_SET);
  for (const auto &points : {a, b}) {
    std::vector<size_t> ring;
    for (const F3 &p : points) {
      ring.push_back(e->v.size());
      e->vertex(p[0], p[1], p[2]);
    }
    if (ring.size() == 4) {
      e->face({ring[0], ring[1], ring[2], ring[3]});
    } else {
      e->face({ring[0], ring[1], ring[2]});
    }
  }
  return e;
}

// A light of two closed poly-lines lights a point as the two would apart, each
// weighted by its share of the length: every vertex of the cut is tested, the
// closing vertex of the last poly-line too.
TEST_F(LineSampling, EveryVertexOfSeveralClosedPolyLinesIsTested) {
  const std::initializer_list<F3> square = {{-2, -0.5f, 1}, {-1, -0.5f, 1}, {-1, 0.5f, 1}, {-2, 0.5f, 1}};
  const std::initializer_list<F3> triangle = {{1, 0, 1}, {2, -0.5f, 1}, {2, 0.5f, 1}};
  auto both = two_loops(square, triangle);
  auto first = poly_line(square, false), second = poly_line(triangle, false);
  Line all, one, other;
  for (auto [l, prim] : {std::pair{&all, both->p}, std::pair{&one, first->p}, std::pair{&other, second->p}}) {
    l->set(KI_LINE_GONIO_ARG_GONIO_SHADER, ki::data_ptr(nullptr));
    ASSERT_EQ(l->prepare(prim, 0, 0), 0u);
  }
  ASSERT_EQ(all.rd->root_count, 7u);
  const double share = one.rd->total_length / all.rd->total_length;
  for (const KtPoint P : {KtPoint{1.2f, 0.1f, 0}, KtPoint{-1.5f, 0, 0}, KtPoint{0, 0, 0}}) {
    const double want = share * light_point(one.rd, lamp.light, P, {0, 0, 1}).irradiance +
                        (1 - share) * light_point(other.rd, lamp.light, P, {0, 0, 1}).irradiance;
    EXPECT_NEAR(light_point(all.rd, lamp.light, P, {0, 0, 1}).irradiance, want, 1e-5 * want) << P.x;
  }
}

// ---- threads ----

constexpr int kThreads = 8;

// Eight threads shading points under one partly shadowed light agree with one thread
// alone, each on a copy of its own, and the copies go with the render data.
TEST_F(LineSampling, EightThreadsShadeOneLightOnCopiesOfTheirOwn) {
  g_blocker.edge = 0.1f;
  constexpr int kPoints = 24;
  auto point = [](int i) { return KtPoint{-1.5f + 3.0f * static_cast<float>(i) / kPoints, 0.2f, 0}; };
  std::vector<double> alone(kPoints);
  const KtNat32 before = po::thread_copies_alive();
  {
    Line one;
    ASSERT_EQ(one.prepare(tube->p, 0, 1), 0u);
    one.set(KI_LINE_GONIO_ARG_ERROR_BOUND, ki::data_float(0.01f));
    for (int i = 0; i < kPoints; ++i) alone[static_cast<size_t>(i)] = light_point(one.rd, lamp.light, point(i), {0, 0, 1}).irradiance;
  }
  Line shared;
  ASSERT_EQ(shared.prepare(tube->p, 0, 1), 0u);
  shared.set(KI_LINE_GONIO_ARG_ERROR_BOUND, ki::data_float(0.01f));
  std::atomic<int> mismatches{0}, failures{0};
  on_threads(kThreads, [&](int t) {
    for (int k = 0; k < kPoints; ++k) {
      const int i = (k + 3 * t) % kPoints;  // each thread in its own order
      const Lit r = light_point(shared.rd, lamp.light, point(i), {0, 0, 1});
      failures += r.status != 0;
      mismatches += std::fabs(r.irradiance - alone[static_cast<size_t>(i)]) > 1e-6 * (1 + alone[static_cast<size_t>(i)]);
    }
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(po::thread_copies_alive(), before + kThreads);
  KiLightLineGonioRenderDataDestroy(shared.rd);
  shared.rd = nullptr;
  EXPECT_EQ(po::thread_copies_alive(), before) << "the copies went with the render data";
}

}  // namespace
