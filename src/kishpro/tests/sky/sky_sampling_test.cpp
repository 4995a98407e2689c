// The adaptive sampling of the sky: the tree the prerender builds, the samples of a
// shaded point against the irradiance of the sky models, refinement near a shadow
// edge (neighbours at most one level apart, midpoints shared), splatting, the stopping
// test and the blocker each sample remembers.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_fake_module.h"
#include "ki_geom_entities.h"
#include "ki_light.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpro.h"
#include "kixform.h"
#include "sky/po_sky_tree.h"
#include "po_test_kernel.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Counts the shadow rays of the light and blocks the directions the test chooses.
struct Occluder {
  std::function<KtFloat(const KtVector &)> transmission = [](const KtVector &) { return 1.0f; };
  KtColour filter{1, 1, 1};  // what a see-through blocker lets pass
  KtStatus status = 0;
  int rays = 0;
  std::vector<KtVector> directions;
};
Occluder *g_occluder = nullptr;

KtStatus test_shadow(KtGenericLight *, KtLightContext *, KtLightSample *s, KtBoolean *visible) {
  ++g_occluder->rays;
  g_occluder->directions.push_back(s->direction);
  s->transmission = g_occluder->transmission(s->direction);
  s->colour = KtColour{s->colour.r * g_occluder->filter.r, s->colour.g * g_occluder->filter.g,
                       s->colour.b * g_occluder->filter.b};
  *visible = s->transmission > 0;
  return g_occluder->status;
}

struct Sky : potest::Kernel {
  explicit Sky(KtInt32 type = KI_SKY_CIE_OVERCAST, KtFloat min_lod = 0.2f, KtFloat max_lod = 0.6f,
               KtFloat error_bound = 0.5f, KtFloat sun = 90.0f)
      : potest::Kernel({.polygons = true}) {
    rd = KiLightSkyRenderDataCreate();
    _data white = ki::data_none();
    white.type = KI_TYPE_COLOUR;
    white.value.colour = KtColour{1, 1, 1};
    KiLightSkyRenderDataSetArg(rd, KI_SKY_ARG_COLOUR, &white);
    set(KI_SKY_ARG_MIN_LOD, min_lod);
    set(KI_SKY_ARG_MAX_LOD, max_lod);
    set(KI_SKY_ARG_ERROR_BOUND, error_bound);
    set(KI_SKY_ARG_SUN_ALTITUDE, sun);
    set(KI_SKY_ARG_SUN_AZIMUTH, 30.0f);
    const _data t = ki::data_int32(type);
    KiLightSkyRenderDataSetArg(rd, KI_SKY_ARG_TYPE, &t);
    set_vector(KI_SKY_ARG_NORTH, KtVector{0, 1, 0});
    set_vector(KI_SKY_ARG_UP, KtVector{0, 0, 1});
    light.shadow_method = ki::as_func(test_shadow);
    g_occluder = &occluder;
  }
  ~Sky() {
    if (lc) KiLightContextDestroy(lc);
    KiLightSkyRenderDataDestroy(rd);
    g_occluder = nullptr;
  }
  void set(KtNat32 key, KtFloat v) {
    const _data d = ki::data_float(v);
    KiLightSkyRenderDataSetArg(rd, key, &d);
  }
  void set_vector(KtNat32 key, KtVector v) {
    _data d = ki::data_none();
    d.type = KI_TYPE_VECTOR;
    d.value.vector = v;
    KiLightSkyRenderDataSetArg(rd, key, &d);
  }
  KtStatus prerender() {
    const KtFloat box[6] = {-1, 1, -1, 1, 0, 1};
    KiBoundsSet(box);
    const KtStatus s = KiLightSkyRenderDataPrerender(rd, &light);
    light.render_data = rd;
    return s;
  }
  // A receiver's light context: the embedded sample list as the lighting core sets it.
  KtLightContext *receiver(KtVector normal, bool shadows) {
    if (!lc) KiLightContextCreate(&light, &lc);
    lc->light = &light;
    lc->normal = normal;
    lc->no_normal = 0;
    lc->shadows = shadows ? 1 : 0;
    lc->complete = 0;
    lc->samples = &lc->embedded_sample;
    lc->embedded_sample.next = &lc->embedded_sample;
    return lc;
  }
  // The samples of the point, refined as the lighting core refines them.
  KtLightSample *light_point(KtVector normal, bool shadows, KtStatus *status = nullptr) {
    KtLightContext *ctx = receiver(normal, shadows);
    KtLightContext *out = ctx;
    KtStatus s = KiLightSkySamplesInitialise(ctx, &out, rd);
    if (!out) {
      if (status) *status = s;
      return nullptr;
    }
    if (!ctx->complete) {
      KtBoolean more = 1;
      s |= KiLightSkyRefineSolution(ctx, 0, 1, 0.1f, 0, &more);
      EXPECT_EQ(more, 0);
    }
    if (status) *status = s;
    return ctx->samples;
  }

  KtSkyRenderData *rd = nullptr;
  KtGenericLight light{};
  KtLightContext *lc = nullptr;
  Occluder occluder;
};

std::vector<KtLightSample *> as_vector(KtLightSample *list) {
  std::vector<KtLightSample *> v;
  if (!list) return v;
  KtLightSample *s = list->next;
  do {
    v.push_back(s);
    s = s->next;
  } while (s != list->next && v.size() < 100000);
  return v;
}

// Irradiance of the samples: colour times cosine, taken photometrically.
double irradiance(KtLightSample *list) {
  double e = 0;
  for (KtLightSample *s : as_vector(list)) e += KiPhotoConvertToPhoto(&s->colour) * s->cosine;
  return e;
}

void collect_active(po::SkyNode *n, std::vector<po::SkyNode *> *out) {
  if (po::node_active(n) || po::node_leaf(n)) {
    out->push_back(n);
    return;
  }
  for (po::SkyNode *c : n->children) collect_active(c, out);
}
std::vector<po::SkyNode *> active_nodes(const KtSkyRenderData *rd) {
  std::vector<po::SkyNode *> v;
  for (void *r : rd->roots) collect_active(static_cast<po::SkyNode *>(r), &v);
  return v;
}

KtVector unit(KtVector v) {
  const double l = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
  return KtVector{float(v.x / l), float(v.y / l), float(v.z / l)};
}
double dotd(KtVector a, KtVector b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }
KtVector crossv(KtVector a, KtVector b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Whether two nodes of the cut touch along a piece of edge (not just at a corner).
bool share_edge(const po::SkyNode *p, const po::SkyNode *q) {
  for (int i = 0; i < 3; ++i) {
    const KtVector a = po::node_corner(p, i)->direction, b = po::node_corner(p, (i + 1) % 3)->direction;
    const KtVector np = unit(crossv(a, b));
    for (int j = 0; j < 3; ++j) {
      const KtVector c = po::node_corner(q, j)->direction, d = po::node_corner(q, (j + 1) % 3)->direction;
      if (std::fabs(std::fabs(dotd(np, unit(crossv(c, d)))) - 1) > 1e-5) continue;
      // On one great circle: do the arcs overlap? The midpoint of the shorter lies
      // inside the longer one.
      const bool p_shorter = dotd(a, b) > dotd(c, d);
      const KtVector m = p_shorter ? unit(KtVector{a.x + b.x, a.y + b.y, a.z + b.z})
                                   : unit(KtVector{c.x + d.x, c.y + d.y, c.z + d.z});
      const KtVector e = p_shorter ? c : a, f = p_shorter ? d : b;
      if (dotd(m, e) > dotd(e, f) + 1e-7 && dotd(m, f) > dotd(e, f) + 1e-7) return true;
    }
  }
  return false;
}

// The solid angle of the four roots, from their corners (tan E/2 = |a.(b x c)| /
// (1 + a.b + b.c + c.a)).
double sky_area(const KtSkyRenderData *rd) {
  double total = 0;
  for (void *r : rd->roots) {
    auto *n = static_cast<const po::SkyNode *>(r);
    const KtVector a = po::node_corner(n, 0)->direction, b = po::node_corner(n, 1)->direction,
                   c = po::node_corner(n, 2)->direction;
    total += 2 * std::atan2(std::fabs(dotd(a, crossv(b, c))), 1 + dotd(a, b) + dotd(b, c) + dotd(c, a));
  }
  return total;
}

TEST(SkySampling, ThePrerenderLeavesFourRootsOverTheHemisphereRefinedForAnUpwardReceiver) {
  Sky s;
  ASSERT_EQ(s.start_status & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(s.prerender(), 0u);
  double total = 0;
  for (void *r : s.rd->roots) {
    auto *root = static_cast<po::SkyNode *>(r);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(po::node_root(root));
    EXPECT_EQ(po::node_level(root), 0u);
    total += root->solid_angle;
  }
  EXPECT_NEAR(total, sky_area(s.rd), 1e-4);
  double cut = 0;
  for (po::SkyNode *n : active_nodes(s.rd)) {
    EXPECT_GE(po::node_level(n), 1u) << "initial sampling at level(0.2) = 1";
    cut += n->solid_angle;
  }
  EXPECT_NEAR(cut, total, 1e-4) << "the cut covers the roots";
  // The power: the luminance over the sky's solid angle, 4 pi / 3 Lz under CIE
  // overcast (the missing degree at the horizon takes a little).
  const double power = KiPhotoConvertToPhoto(&s.rd->power);
  EXPECT_NEAR(power / (4 * kPi / 3 * s.rd->zenith_luminance), 1, 0.05);
  EXPECT_EQ(s.occluder.rays, 0) << "the set-up pass casts no shadows";
}

TEST(SkySampling, AnUnshadowedUpwardReceiverUnderAnOvercastSkyGetsItsIrradiance) {
  // E = integral of Lz (1 + 2 sin t) / 3 sin t over the hemisphere = 7 pi / 9 Lz.
  struct Case {
    KtFloat lod;
    KtNat32 level;
    double tolerance;
  } cases[] = {{0.2f, 1, 0.04}, {0.6f, 3, 0.01}};
  for (const Case &c : cases) {
    Sky s(KI_SKY_CIE_OVERCAST, c.lod, c.lod);
    ASSERT_EQ(s.prerender(), 0u);
    ASSERT_EQ(s.rd->min_level, c.level);
    KtStatus status = 1;
    KtLightSample *list = s.light_point(KtVector{0, 0, 1}, false, &status);
    EXPECT_EQ(status, 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(s.lc->complete);
    EXPECT_EQ(as_vector(list).size(), 4u << (2 * c.level)) << "every node of the uniform cut";
    const double want = 7 * kPi / 9 * s.rd->zenith_luminance;
    EXPECT_NEAR(irradiance(list) / want, 1, c.tolerance) << "level " << c.level;
    EXPECT_EQ(s.occluder.rays, 0);
  }
}

TEST(SkySampling, ASurfaceFacingDownGetsNoContextAndHiddenTrianglesTraceNoRays) {
  Sky s;
  ASSERT_EQ(s.prerender(), 0u);
  KtLightContext *lc = s.receiver(KtVector{0, 0, -1}, true);
  KtLightContext *out = lc;
  EXPECT_EQ(KiLightSkySamplesInitialise(lc, &out, s.rd), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(s.occluder.rays, 0);

  // A triangle whose centre and corners all lie below half a degree over the
  // receiver's horizon: nothing, without a ray.
  lc = s.receiver(KtVector{0, 0, 1}, true);
  auto *root = static_cast<po::SkyNode *>(s.rd->roots[0]);
  for (int i = 0; i < 3; ++i) po::node_corner(root, i)->cosine = 0.008f;
  KtLightSample *c = po::node_centre(root);
  c->cosine = 0.0087265f;
  KtStatus collected = 0;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(po::po_sky_sample_visibility(s.rd, lc, po::node_corner(root, i), true, nullptr, &collected), po::kHidden);
  EXPECT_EQ(po::po_sky_sample_visibility(s.rd, lc, c, false, nullptr, &collected), po::kHidden);
  EXPECT_EQ(c->transmission, 0.0f);
  EXPECT_EQ(c->colour.r + c->colour.g + c->colour.b, 0.0f);
  EXPECT_EQ(s.occluder.rays, 0);

  // Its centre just above the threshold: it contributes through its centre alone.
  c->cosine = 0.0087266f;
  EXPECT_EQ(po::po_sky_sample_visibility(s.rd, lc, c, false, nullptr, &collected), po::kPartly);
  EXPECT_EQ(s.occluder.rays, 1);
  EXPECT_FLOAT_EQ(c->transmission, po::kSplatCentre);
  EXPECT_EQ(collected, 0u);
}

TEST(SkySampling, SplattingWeighsTheCentreAndTheCornersOfANode) {
  Sky s;
  ASSERT_EQ(s.prerender(), 0u);
  auto *root = static_cast<po::SkyNode *>(s.rd->roots[1]);
  KtLightSample *c = po::node_centre(root);
  auto set = [](KtLightSample *x, KtFloat v, KtFloat value, KtFloat r) {
    x->transmission = v;
    po::sample_data(x)->value = value;
    x->colour = KtColour{r, r, r};
  };
  // A visible centre with hidden corners: V = 19/46 v; the error takes the smallest as 0.
  for (int i = 0; i < 3; ++i) set(po::node_corner(root, i), 0, 0, 0);
  set(c, 0.5f, 100, 2);
  EXPECT_EQ(po::po_sky_samples_splat(c), po::kPartly);
  EXPECT_FLOAT_EQ(c->transmission, 0.41304347f * 0.5f);
  const float A = 0.41304347f * 100;
  EXPECT_FLOAT_EQ(po::sample_data(c)->value, std::max(100 - A, A) * root->solid_angle);
  EXPECT_FLOAT_EQ(c->colour.g, 0.41304347f * 2 * root->solid_angle);

  // All fully visible with equal values: state 1, no error, colour times solid angle.
  for (int i = 0; i < 3; ++i) set(po::node_corner(root, i), 1, 10, 1);
  set(c, 1, 10, 1);
  EXPECT_EQ(po::po_sky_samples_splat(c), po::kSeen);
  EXPECT_NEAR(c->transmission, 1, 1e-6);
  EXPECT_NEAR(po::sample_data(c)->value, 0, 1e-5);
  EXPECT_NEAR(c->colour.r, root->solid_angle, 1e-5);

  // Nothing seen: error 0, state 4, colour and visibility left alone.
  for (int i = 0; i < 3; ++i) set(po::node_corner(root, i), 0, 0, 0);
  set(c, 0, 0, 7);
  EXPECT_EQ(po::po_sky_samples_splat(c), po::kHidden);
  EXPECT_EQ(po::sample_data(c)->value, 0.0f);
  EXPECT_EQ(c->colour.r, 7.0f);
}

TEST(SkySampling, TheStoppingTestTakesATotalBelowATenthAsATenth) {
  Sky s(KI_SKY_CIE_OVERCAST, 0.2f, 0.6f, 0.5f);
  s.set(KI_SKY_ARG_INTENSITY, 1e-4f);
  _data units = ki::data_int32(7);
  KiLightSkyRenderDataSetArg(s.rd, KI_SKY_ARG_INTENSITY_UNITS, &units);
  ASSERT_EQ(s.prerender(), 0u);
  ASSERT_FLOAT_EQ(float(s.rd->zenith_luminance), 1e-4f);
  auto *root = static_cast<po::SkyNode *>(s.rd->roots[2]);
  for (void *r : s.rd->roots) po::sample_data(po::node_centre(static_cast<po::SkyNode *>(r)))->value = 0;
  double total = 0;
  for (void *r : s.rd->roots) total += KiPhotoConvertToPhoto(&po::node_centre(static_cast<po::SkyNode *>(r))->colour);
  ASSERT_LT(total, 0.01);
  // 0.1 x error bound 0.5 = 0.05.
  po::sample_data(po::node_centre(root))->value = 0.049f;
  EXPECT_TRUE(po::po_sky_good_enough(s.rd, 0));
  po::sample_data(po::node_centre(root))->value = 0.051f;
  EXPECT_FALSE(po::po_sky_good_enough(s.rd, 0));
  EXPECT_EQ(s.rd->worst_root, root) << "form 0 keeps the root it chose";
  EXPECT_FALSE(po::po_sky_good_enough(s.rd, 1));
  s.rd->worst_root = nullptr;
  EXPECT_TRUE(po::po_sky_good_enough(s.rd, 1)) << "no worst root: good enough";
}

TEST(SkySampling, NodesAtTheLimitOrAtLevelNineStayUnsplit) {
  Sky s;
  ASSERT_EQ(s.prerender(), 0u);
  KtLightContext *lc = s.receiver(KtVector{0, 0, 1}, false);
  std::vector<po::SkyNode *> cut = active_nodes(s.rd);
  ASSERT_FALSE(cut.empty());
  po::SkyNode *n = cut.front();
  const KtNat32 at = po::node_level(n);
  KtBoolean split = 1;
  EXPECT_EQ(po::po_sky_refine_qtree(s.rd, lc, n, nullptr, &at, &split), 0u);
  EXPECT_EQ(split, 0);
  EXPECT_TRUE(po::node_leaf(n));
  // Without a limit the deepest level is 9.
  const KtNat32 saved = n->flags;
  n->flags = (n->flags & ~po::kNodeLevelMask) | (9u << po::kNodeLevelShift);
  split = 1;
  EXPECT_EQ(po::po_sky_refine_qtree(s.rd, lc, n, nullptr, nullptr, &split), 0u);
  EXPECT_EQ(split, 0);
  n->flags = saved;
  // The worst leaf at the deepest level is declared defunct rather than returned.
  s.rd->max_level = at;
  s.rd->worst_root = nullptr;
  for (void *r : s.rd->roots) po::sample_data(po::node_centre(static_cast<po::SkyNode *>(r)))->value = 1;
  s.rd->worst_root = s.rd->roots[0];
  EXPECT_EQ(po::po_sky_worst_leaf(s.rd), nullptr);
  EXPECT_EQ(s.rd->worst_root, nullptr);
}

// Half of the sky behind a wall whose edge runs across the roots' edges: the tree
// refines along it; the cut stays balanced and the midpoints shared; the irradiance
// comes close to half of the overcast sky's.
TEST(SkySampling, RefinementAlongAShadowEdgeKeepsNeighboursWithinOneLevelAndSharesMidpoints) {
  Sky s(KI_SKY_CIE_OVERCAST, 0.2f, 1.0f, 0.001f);
  ASSERT_EQ(s.prerender(), 0u);
  ASSERT_EQ(s.rd->max_level, 6u);
  const KtVector wall = unit(KtVector{0.866f, 0.5f, 0.2f});
  s.occluder.transmission = [wall](const KtVector &d) { return dotd(d, wall) > 0 ? 0.0f : 1.0f; };
  KtStatus status = 1;
  KtLightSample *list = s.light_point(KtVector{0, 0, 1}, true, &status);
  EXPECT_EQ(status, 0u);
  ASSERT_NE(list, nullptr);
  const std::vector<po::SkyNode *> cut = active_nodes(s.rd);
  KtNat32 deepest = 0;
  for (po::SkyNode *n : cut) deepest = std::max(deepest, po::node_level(n));
  EXPECT_GE(deepest, 4u) << "refined along the edge";
  EXPECT_LE(deepest, 6u);

  double area = 0;
  for (po::SkyNode *n : cut) area += n->solid_angle;
  EXPECT_NEAR(area, sky_area(s.rd), 1e-3) << "the cut still covers the sky";
  int pairs = 0;
  for (size_t i = 0; i < cut.size(); ++i)
    for (size_t j = i + 1; j < cut.size(); ++j)
      if (share_edge(cut[i], cut[j])) {
        ++pairs;
        const int d = int(po::node_level(cut[i])) - int(po::node_level(cut[j]));
        EXPECT_LE(std::abs(d), 1) << "levels " << po::node_level(cut[i]) << " and " << po::node_level(cut[j]);
      }
  EXPECT_GT(pairs, int(cut.size()));

  // One sample per direction: every midpoint was made once and shared.
  std::vector<KtLightSample *> ring;
  auto *head = static_cast<KtLightSample *>(s.rd->vertex_ring);
  for (KtLightSample *v = head->next;; v = v->next) {
    ring.push_back(v);
    if (v == head) break;
  }
  for (size_t i = 0; i < ring.size(); ++i)
    for (size_t j = i + 1; j < ring.size(); ++j)
      EXPECT_LT(dotd(ring[i]->direction, ring[j]->direction), 1 - 1e-9) << i << " " << j;
  for (po::SkyNode *n : cut)
    for (int k = 0; k < 3; ++k)
      EXPECT_NE(std::find(ring.begin(), ring.end(), po::node_corner(n, k)), ring.end()) << "corners are in the ring";

  // The wall's half of the sky: a plane through the receiver with the sky's up tilted:
  // compare with the unshadowed samples of the same tree weighted by the wall.
  const double open = 7 * kPi / 9 * s.rd->zenith_luminance;
  const double e = irradiance(list);
  EXPECT_GT(e, 0.3 * open);
  EXPECT_LT(e, 0.7 * open);
  // Against a fine reference: the visible part integrated on a grid.
  double reference = 0;
  const int steps = 600;
  for (int i = 0; i < steps; ++i)
    for (int j = 0; j < 4 * steps; ++j) {
      const double t = (i + 0.5) / steps * (kPi / 2 - kPi / 180) + kPi / 180, p = (j + 0.5) / (4 * steps) * 2 * kPi;
      const KtVector d{float(std::cos(t) * std::cos(p)), float(std::cos(t) * std::sin(p)), float(std::sin(t))};
      if (dotd(d, wall) > 0) continue;
      const double L = s.rd->zenith_luminance * (1 + 2 * std::sin(t)) / 3;
      reference += L * std::sin(t) * std::cos(t) * ((kPi / 2 - kPi / 180) / steps) * (2 * kPi / (4 * steps));
    }
  EXPECT_NEAR(e / reference, 1, 0.03);

  // A second point reuses the tree: starting again from the minimum level.
  const size_t nodes_before = ring.size();
  s.occluder.rays = 0;
  list = s.light_point(KtVector{0, 0, 1}, true, &status);
  EXPECT_NEAR(irradiance(list) / e, 1, 1e-4) << "the same point, the same light";
  size_t after = 0;
  for (KtLightSample *v = head->next;; v = v->next) {
    ++after;
    if (v == static_cast<KtLightSample *>(s.rd->vertex_ring)) break;
  }
  EXPECT_EQ(after, nodes_before) << "no new midpoints";
}

TEST(SkySampling, ABlockedSampleTestsItsRememberedPolygonBeforeTracingARay) {
  Sky s;
  ASSERT_EQ(s.prerender(), 0u);
  static const float kWorld[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const KtNat32 codes[1] = {KI_VERT_PROPERTY_WORLD};
  const _data values[1] = {ki::data_ptr(kWorld)};
  KtPrim *prim = KiPrimitiveCreatePolygon(4, 1, codes, values);
  ASSERT_NE(prim, nullptr);
  _data v = ki::data_none();
  KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_POLYS, &v);
  auto *poly = *static_cast<KtPolygon **>(v.value.ptr);

  KtLightContext *lc = s.receiver(KtVector{0, 0, 1}, true);
  lc->point = KtPoint{0.5f, 0.5f, -1};
  KtLightSample *c = po::node_centre(static_cast<po::SkyNode *>(s.rd->roots[0]));
  po::SkySampleData *d = po::sample_data(c);
  struct Case {
    KtVector direction;
    bool blocks;
  } cases[] = {
      {{0, 0, 1}, true},                               // through the middle
      {unit({0.4f, 0.4f, 1}), true},                   // near the corner (0.9, 0.9)
      {unit({0.5f, 0, 1}), true},                      // on the edge x = 1
      {unit({0.6f, 0, 1}), false},                     // past it
      {unit({0, -0.7f, 1}), false},                    // past y = 0
      {unit({0, 0, -1}), false},                       // away from the plane
  };
  for (const Case &k : cases) {
    c->direction = k.direction;
    d->blocker_primitive = prim;
    d->blocker_polygon = poly;
    s.occluder.rays = 0;
    s.occluder.transmission = [](const KtVector &) { return 1.0f; };
    KtBoolean visible = 1;
    EXPECT_EQ(po::po_context_shadow(lc, c, &visible), 0u);
    if (k.blocks) {
      EXPECT_EQ(s.occluder.rays, 0) << "no ray: the polygon still blocks";
      EXPECT_EQ(visible, 0);
      EXPECT_EQ(c->transmission, 0.0f);
      EXPECT_EQ(d->blocker_polygon, poly);
    } else {
      EXPECT_EQ(s.occluder.rays, 1) << "a ray after the polygon missed";
      EXPECT_EQ(visible, 1);
      EXPECT_EQ(d->blocker_polygon, nullptr) << "forgotten";
    }
  }
  // The receiver's own polygon is never its blocker.
  c->direction = KtVector{0, 0, 1};
  d->blocker_primitive = prim;
  d->blocker_polygon = poly;
  lc->polygon = poly;
  s.occluder.rays = 0;
  KtBoolean visible = 0;
  po::po_context_shadow(lc, c, &visible);
  EXPECT_EQ(s.occluder.rays, 1);
  lc->polygon = nullptr;
  c->direction = d->direction;
  KiPrimitiveDestroy(prim);
}

TEST(SkySampling, TheNeighbourSearchCrossesRootsAndFindsCoarserNodes) {
  Sky s;
  ASSERT_EQ(s.prerender(), 0u);
  auto *r0 = static_cast<po::SkyNode *>(s.rd->roots[0]), *r1 = static_cast<po::SkyNode *>(s.rd->roots[1]),
       *r3 = static_cast<po::SkyNode *>(s.rd->roots[3]);
  KtNat32 code = 0;
  EXPECT_EQ(po::po_sky_neighbour(r0, po::kRight, &code), r1);
  EXPECT_EQ(code, 9u) << "inactive (split), across roots";
  EXPECT_EQ(po::po_sky_neighbour(r0, po::kLeft, &code), r3);
  EXPECT_EQ(po::po_sky_neighbour(r0, po::kBelow, &code), nullptr) << "the horizon";
  // Root 0's bottom-right child (at V2) lies next to root 1's bottom-left child.
  po::SkyNode *a = r0->children[1];
  ASSERT_TRUE(po::node_active(a));
  EXPECT_EQ(po::po_sky_neighbour(a, po::kRight, &code), r1->children[2]);
  EXPECT_EQ(code, 10u);
  EXPECT_EQ(po::po_sky_neighbour(r0->children[0], po::kRight, &code), r1->children[0]) << "the apex children";
  EXPECT_EQ(po::po_sky_neighbour(r0->children[3], po::kAbove, &code), r0->children[0]) << "a sibling";
  EXPECT_EQ(code, 2u);
  // Split root 0's bottom-right child: its grandchild on the right edge sees root 1's
  // child one level up.
  KtLightContext *lc = s.receiver(KtVector{0, 0, 1}, false);
  KtBoolean split = 0;
  ASSERT_EQ(po::po_sky_refine_qtree(s.rd, lc, a, nullptr, nullptr, &split), 0u);
  ASSERT_EQ(split, 1);
  EXPECT_EQ(po::po_sky_neighbour(a->children[1], po::kRight, &code), r1->children[2]);
  EXPECT_EQ(code, 12u) << "coarser and active, across roots";
}

}  // namespace

namespace {

// Running out of memory anywhere in the prerender gives a failure (most often
// 0x20000006) or a complete sky, and leaves a record that Destroy frees completely.
TEST(SkySampling, APrerenderThatRunsOutOfMemoryLeavesARecordDestroyFrees) {
  int failed = 0;
  for (std::uint64_t n = 1; n < 5000; ++n) {
    Sky s(KI_SKY_CIE_OVERCAST, 0.2f, 0.6f, 0.01f);
    const KtFloat box[6] = {-1, 1, -1, 1, 0, 1};
    KiBoundsSet(box);
    KtStatus st = 0;
    std::uint64_t injected = 0;
    {
      ki::fault::Scope fault(ki::fault::Site::allocate, n);
      st = KiLightSkyRenderDataPrerender(s.rd, &s.light);
      injected = ki::fault::injected(ki::fault::Site::allocate);
    }
    if (!injected) {
      EXPECT_EQ(st, 0u) << "nothing failed";
      EXPECT_NE(s.rd->roots[3], nullptr);
      break;
    }
    if (st == 0) {
      // A failure the prerender can do without (the colour handle: the colour itself
      // serves): the whole tree is there.
      EXPECT_NE(s.rd->roots[3], nullptr) << "allocation " << n;
      EXPECT_GT(KiPhotoConvertToPhoto(&s.rd->power), 0.0f) << "allocation " << n;
    } else {
      ++failed;
      EXPECT_NE(st & KI_STATUS_FAIL, 0u) << "allocation " << n;
    }
    // The lighting core never sees a half-built sky: the shader drops it.
    s.light.render_data = nullptr;
  }
  EXPECT_GT(failed, 0);
}

// Running out of memory while a point refines the tree: the refinement fails with
// 0x20000006 and the tree stays whole, so that later points still get the light.
TEST(SkySampling, RefinementThatRunsOutOfMemoryLeavesAWholeTree) {
  int failed = 0;
  for (std::uint64_t n = 1; n < 5000; ++n) {
    Sky s(KI_SKY_CIE_OVERCAST, 0.2f, 1.0f, 0.001f);
    ASSERT_EQ(s.prerender(), 0u);
    const KtVector wall = unit(KtVector{0.866f, 0.5f, 0.2f});
    s.occluder.transmission = [wall](const KtVector &d) { return dotd(d, wall) > 0 ? 0.0f : 1.0f; };
    KtStatus st = 0;
    std::uint64_t injected = 0;
    {
      ki::fault::Scope fault(ki::fault::Site::allocate, n);
      s.light_point(KtVector{0, 0, 1}, true, &st);
      injected = ki::fault::injected(ki::fault::Site::allocate);
    }
    if (!injected) break;
    if (st) {
      ++failed;
      EXPECT_EQ(st, KI_STATUS_NO_MEMORY) << "allocation " << n;
    }
    double area = 0;
    for (po::SkyNode *node : active_nodes(s.rd)) area += node->solid_angle;
    EXPECT_NEAR(area, sky_area(s.rd), 1e-3) << "allocation " << n;
    KtLightSample *list = s.light_point(KtVector{0, 0, 1}, true, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_GT(irradiance(list), 0) << "allocation " << n;
  }
  EXPECT_GT(failed, 0);
}

// A parent whose centre alone was shadowed (a small blocker right at its centre)
// and whose children all come out fully lit keeps its partial sample: it moves into
// the child that holds its direction.
TEST(SkySampling, APartlyShadowedParentWhoseChildrenAreAllLitKeepsItsPartialSample) {
  Sky s(KI_SKY_CIE_OVERCAST, 0.2f, 0.6f, 0.5f);
  ASSERT_EQ(s.prerender(), 0u);
  po::SkyNode *n = static_cast<po::SkyNode *>(s.rd->roots[0])->children[1];
  ASSERT_EQ(po::node_level(n), 1u);
  const KtVector o = po::node_centre(n)->direction;
  // Where the centre child's centre will be: the centroid of the edges' midpoints.
  KtVector mids[3];
  for (int e = 0; e < 3; ++e) {
    const KtVector a = po::node_corner(n, e)->direction, b = po::node_corner(n, (e + 1) % 3)->direction;
    mids[e] = unit(KtVector{0.5f * a.x + 0.5f * b.x, 0.5f * a.y + 0.5f * b.y, 0.5f * a.z + 0.5f * b.z});
  }
  const KtVector inner = unit(KtVector{mids[0].x + mids[1].x + mids[2].x, mids[0].y + mids[1].y + mids[2].y,
                                       mids[0].z + mids[1].z + mids[2].z});
  const double gap = std::acos(std::min(1.0, dotd(o, inner)));
  ASSERT_GT(gap, 1e-5);
  const double cone = std::cos(0.5 * gap);
  s.occluder.transmission = [o, cone](const KtVector &d) { return dotd(d, o) > cone ? 0.0f : 1.0f; };

  KtLightContext *lc = s.receiver(KtVector{0, 0, 1}, true);
  po::po_sky_eval_root_samples(s.rd, lc);
  for (void *r : s.rd->roots) ASSERT_EQ(po::po_sky_init_sampling(s.rd, lc, static_cast<po::SkyNode *>(r), 1), 0u);
  KtStatus collected = 0;
  EXPECT_EQ(po::po_sky_visibility(s.rd, lc, nullptr, &collected), po::kPartly);
  const KtFloat before = po::node_centre(n)->transmission;
  EXPECT_NEAR(before, 3 * po::kSplatCorner, 1e-5) << "the corners alone see the sky";

  const KtNat32 limit = 3;
  KtBoolean split = 0;
  ASSERT_EQ(po::po_sky_refine_qtree(s.rd, lc, n, nullptr, &limit, &split), 0u);
  ASSERT_EQ(split, 1);
  for (po::SkyNode *c : n->children)
    if (po::node_centre(c)->direction.x != o.x || po::node_centre(c)->direction.y != o.y) {
      EXPECT_GE(po::node_centre(c)->transmission, 0.9999f) << "a child away from the blocker";
    }
  // The child holding the old centre now carries it, partly seen.
  int holders = 0;
  for (po::SkyNode *c : n->children) {
    const KtVector d = po::node_centre(c)->direction;
    if (d.x == o.x && d.y == o.y && d.z == o.z) {
      ++holders;
      EXPECT_LT(po::node_centre(c)->transmission, 1.0f);
      EXPECT_GT(po::node_centre(c)->transmission, 0.0f);
    }
  }
  EXPECT_EQ(holders, 1);
  EXPECT_LT(po::node_centre(n)->transmission, 1.0f) << "the parent stays partly seen";
  EXPECT_GT(po::node_centre(n)->transmission, before);
}

// One sample's visibility: a see-through blocker's filter in the transparent mode,
// jittered centres (restored afterwards), and an interrupted render's status handed
// back to the lighting core.
TEST(SkySampling, ASamplesVisibilityTakesFiltersJitterAndInterruptions) {
  Sky s;
  ASSERT_EQ(s.prerender(), 0u);
  KtLightContext *lc = s.receiver(KtVector{0, 0, 1}, true);
  auto *root = static_cast<po::SkyNode *>(s.rd->roots[0]);
  KtLightSample *v = po::node_corner(root, 2);  // the zenith
  po::po_sky_eval_sample(&lc->normal, v);
  KtColour radiance{};
  ASSERT_EQ(KiPhotoConvertToRadio(po::sample_data(v)->luminance, s.rd->colour_handle, &radiance), 0u);
  s.occluder.transmission = [](const KtVector &) { return 0.5f; };
  s.occluder.filter = KtColour{0.5f, 0.25f, 1};
  KtStatus collected = 0;
  struct Case {
    KtInt32 transparency;
    KtColour want;
  } cases[] = {{0, {0.5f, 0.5f, 0.5f}}, {1, {0.5f, 0.25f, 1}}};
  for (const Case &c : cases) {
    lc->transparency = c.transparency;
    EXPECT_EQ(po::po_sky_sample_visibility(s.rd, lc, v, true, nullptr, &collected), po::kPartly);
    EXPECT_FLOAT_EQ(v->colour.r, radiance.r * c.want.r) << c.transparency;
    EXPECT_FLOAT_EQ(v->colour.g, radiance.g * c.want.g) << c.transparency;
    EXPECT_FLOAT_EQ(v->colour.b, radiance.b * c.want.b) << c.transparency;
    EXPECT_FLOAT_EQ(po::sample_data(v)->value, 0.5f * po::sample_data(v)->luminance);
  }
  lc->transparency = 0;
  s.occluder.filter = KtColour{1, 1, 1};
  s.occluder.transmission = [](const KtVector &) { return 1.0f; };

  // A noise factor of 1 jitters every centre inside its triangle; the sample keeps
  // its own direction.
  s.set(KI_SKY_ARG_NOISE_FACTOR, 1.0f);
  ASSERT_NE(s.rd->noise_factor_ptr, nullptr);
  KtLightSample *c = po::node_centre(root);
  const KtVector centre = c->direction;
  for (int i = 0; i < 3; ++i) po::po_sky_eval_sample(&lc->normal, po::node_corner(root, i));
  po::po_sky_eval_sample(&lc->normal, c);
  s.occluder.directions.clear();
  for (int k = 0; k < 20; ++k) po::po_sky_sample_visibility(s.rd, lc, c, false, s.rd->noise_factor_ptr, &collected);
  ASSERT_EQ(s.occluder.directions.size(), 20u);
  int moved = 0;
  for (const KtVector &d : s.occluder.directions) {
    moved += d.x != centre.x || d.y != centre.y || d.z != centre.z;
    for (int e = 0; e < 3; ++e) {
      const KtVector a = po::node_corner(root, e)->direction, b = po::node_corner(root, (e + 1) % 3)->direction;
      EXPECT_GE(dotd(crossv(a, b), d), -1e-6) << "inside the triangle";
    }
  }
  EXPECT_GT(moved, 15);
  EXPECT_EQ(c->direction.x, centre.x);
  EXPECT_EQ(c->direction.z, centre.z);
  EXPECT_EQ(collected, 0u);

  // A shadow ray of an interrupted render: its status comes back from the point.
  s.set(KI_SKY_ARG_NOISE_FACTOR, 0.0f);
  s.occluder.status = 0x40000040u;
  KtStatus status = 0;
  s.light_point(KtVector{0, 0, 1}, true, &status);
  EXPECT_NE(status & 0x40u, 0u);
}

// Render threads light with skies of their own over the shared free lists of the
// sky utilities, and free them while the others still light: each gets the light a
// single thread gets.
struct ThreadSky {
  KtInt32 type = KI_SKY_CIE_OVERCAST;
  bool set_bounds = true;  // false: the scene box is set and held by the caller
  KtStatus status = 1;
  double irradiance = 0;
};

KtStatus half_wall(KtGenericLight *, KtLightContext *, KtLightSample *s, KtBoolean *visible) {
  s->transmission = s->direction.x + 0.3f * s->direction.y > 0 ? 0.0f : 1.0f;
  *visible = s->transmission > 0;
  return 0;
}

// The scene the skies light.
constexpr KtFloat kSkyScene[6] = {-1, 1, -1, 1, 0, 1};

KtStatus light_sky(ThreadSky *t) {
  KtSkyRenderData *rd = KiLightSkyRenderDataCreate();
  if (!rd) return KI_STATUS_NO_MEMORY;
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = KtColour{1, 1, 1};
  KiLightSkyRenderDataSetArg(rd, KI_SKY_ARG_COLOUR, &v);
  for (auto [key, f] : {std::pair{KI_SKY_ARG_MIN_LOD, 0.2f}, std::pair{KI_SKY_ARG_MAX_LOD, 1.0f},
                        std::pair{KI_SKY_ARG_ERROR_BOUND, 0.001f}, std::pair{KI_SKY_ARG_SUN_ALTITUDE, 35.0f}}) {
    const _data d = ki::data_float(f);
    KiLightSkyRenderDataSetArg(rd, key, &d);
  }
  const _data type = ki::data_int32(t->type);
  KiLightSkyRenderDataSetArg(rd, KI_SKY_ARG_TYPE, &type);
  v.type = KI_TYPE_VECTOR;
  v.value.vector = KtVector{0, 1, 0};
  KiLightSkyRenderDataSetArg(rd, KI_SKY_ARG_NORTH, &v);
  v.value.vector = KtVector{0, 0, 1};
  KiLightSkyRenderDataSetArg(rd, KI_SKY_ARG_UP, &v);
  KtGenericLight light{};
  light.shadow_method = ki::as_func(half_wall);
  if (t->set_bounds) KiBoundsSet(kSkyScene);
  KtStatus s = KiLightSkyRenderDataPrerender(rd, &light);
  light.render_data = rd;
  KtLightContext *lc = nullptr;
  if (s == 0) s = KiLightContextCreate(&light, &lc);
  for (int k = 0; k < 20 && s == 0 && lc; ++k) {
    lc->light = &light;
    lc->normal = unit(KtVector{0.1f * (k % 5), 0.05f * (k % 3), 1});
    lc->no_normal = 0;
    lc->shadows = 1;
    lc->complete = 0;
    lc->samples = &lc->embedded_sample;
    lc->embedded_sample.next = &lc->embedded_sample;
    KtLightContext *out = lc;
    s |= KiLightSkySamplesInitialise(lc, &out, rd);
    if (out && !lc->complete) {
      KtBoolean more = 0;
      s |= KiLightSkyRefineSolution(lc, 0, 1, 0.1f, 0, &more);
    }
    if (out) t->irradiance += irradiance(lc->samples);
  }
  if (lc) KiLightContextDestroy(lc);
  s |= KiLightSkyRenderDataDestroy(rd);
  t->status = s;
  return s;
}
// A render thread works on copies of the module contexts.
void light_on_a_thread(void *argument) {
  KiContextCopy();
  light_sky(static_cast<ThreadSky *>(argument));
  KiContextDestroy();
}

TEST(SkySampling, ThreadsLightWithSkiesOfTheirOwnOverTheSharedLists) {
  Sky s;
  ThreadSky alone[2];
  alone[1].type = KI_SKY_CIE_CLEAR;
  for (ThreadSky &t : alone) ASSERT_EQ(light_sky(&t), 0u);
  ASSERT_GT(alone[0].irradiance, 0);
  // A thread without copies of the contexts works on the master's: its sky is freed
  // there too (the leak check sees what it would keep).
  ThreadSky plain;
  KtThread bare = KiThreadCreate([](void *t) { light_sky(static_cast<ThreadSky *>(t)); }, &plain, nullptr);
  ASSERT_NE(bare, nullptr);
  KtStatus joined = 0;
  KiThreadJoin(bare, &joined);
  EXPECT_EQ(plain.status, 0u);
  EXPECT_DOUBLE_EQ(plain.irradiance, alone[0].irradiance);
  // The scene box is the process's: every prerender's transforms reset it, so that
  // another thread's would take a box set by one thread away before its prerender
  // reads it. It is set once and held while the threads light.
  ASSERT_EQ(KiBoundsSet(kSkyScene), 0u);
  ASSERT_EQ(KsBoundsLock(1), 0u);
  ThreadSky each[6];
  KtThread threads[6];
  for (int i = 0; i < 6; ++i) {
    each[i].type = i % 2 ? KI_SKY_CIE_CLEAR : KI_SKY_CIE_OVERCAST;
    each[i].set_bounds = false;
    threads[i] = KiThreadCreate(light_on_a_thread, &each[i], nullptr);
    ASSERT_NE(threads[i], nullptr);
  }
  for (int i = 0; i < 6; ++i) {
    KtStatus st = 0;
    KiThreadJoin(threads[i], &st);
    EXPECT_EQ(each[i].status, 0u) << i;
    EXPECT_DOUBLE_EQ(each[i].irradiance, alone[i % 2].irradiance) << i;
  }
  EXPECT_EQ(KsBoundsLock(0), 0u);
}

}  // namespace
