// The area lights' sampling trees: balanced cuts, shared midpoints, the estimate of an
// element from its corners and centre, the hand-over of a jittered shadow sample, and
// the stopping rule.

#include <cmath>
#include <map>
#include <set>

#include "area_test_support.h"

namespace {

using namespace areatest;
using po::area::Element;
using po::area::Node;
using po::area::VertexSample;

struct AreaSampling : testing::Test, System {};

std::vector<Node *> leaves(Node *root) {
  std::vector<Node *> out;
  for (Node *l = po::area::po_area_first_leaf(root); l; l = po::area::po_area_next_leaf(l)) out.push_back(l);
  return out;
}

// Whether (x, y) lies in the box of the element's corners.
bool in_box(const Element *e, float x, float y) {
  float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
  for (KtNat32 i = 0; i < e->count; ++i)
    for (int k = 0; k < 2; ++k) {
      lo[k] = std::min(lo[k], e->ring[i]->world[k]);
      hi[k] = std::max(hi[k], e->ring[i]->world[k]);
    }
  return x >= lo[0] && x <= hi[0] && y >= lo[1] && y <= hi[1];
}

// The leaf of the cut whose corners' box holds (x, y).
Node *leaf_at(Node *root, float x, float y) {
  for (Node *l : leaves(root))
    if (in_box(po::area::element_of(l), x, y)) return l;
  return nullptr;
}

// Whether edges (a, b) and (c, d) of one plane overlap along a stretch of positive length.
bool overlap(const KtFloat *a, const KtFloat *b, const KtFloat *c, const KtFloat *d) {
  const double ux = b[0] - a[0], uy = b[1] - a[1];
  const double len2 = ux * ux + uy * uy;
  auto off = [&](const KtFloat *p) { return std::fabs((p[0] - a[0]) * uy - (p[1] - a[1]) * ux) / std::sqrt(len2); };
  if (off(c) > 1e-6 || off(d) > 1e-6) return false;
  auto t = [&](const KtFloat *p) { return ((p[0] - a[0]) * ux + (p[1] - a[1]) * uy) / len2; };
  const double t0 = std::min(t(c), t(d)), t1 = std::max(t(c), t(d));
  return std::min(1.0, t1) - std::max(0.0, t0) > 1e-6;
}

// Every two leaves of the cut that share a stretch of edge are at most one level apart.
void expect_balanced(Node *root) {
  const auto all = leaves(root);
  for (Node *p : all)
    for (Node *q : all) {
      if (p == q) continue;
      const Element *e = po::area::element_of(p), *f = po::area::element_of(q);
      for (KtNat32 i = 0; i < e->count; ++i)
        for (KtNat32 j = 0; j < f->count; ++j)
          if (overlap(e->ring[i]->world, e->ring[(i + 1) % e->count]->world, f->ring[j]->world,
                      f->ring[(j + 1) % f->count]->world)) {
            const int dp = static_cast<int>(po::area::depth_of(p)), dq = static_cast<int>(po::area::depth_of(q));
            EXPECT_LE(std::abs(dp - dq), 1) << "leaves sharing an edge";
          }
    }
}

// A receiver far below the panel: nothing is split by closeness.
constexpr KtPoint kFar{0.5f, 0.5f, -50};
constexpr KtVector kUp{0, 0, 1};

TEST_F(AreaSampling, SplittingALeafKeepsTheCutBalanced) {
  for (const bool triangle : {false, true}) {
    Emitter e(KI_PRIM_TYPE_POLYGON);
    unit_panel(e, triangle);
    Light l;
    ASSERT_EQ(l.prepare(e.p), 0u);
    ASSERT_EQ(l.rd->root_count, 1u);
    l.samples(kFar, kUp);
    Node *root = l.rd->roots[0];
    // Split over and over where a corner lies, then where the middle of an edge lies.
    for (const auto &[x, y] : std::vector<std::pair<float, float>>{{0.01f, 0.01f}, {0.01f, 0.5f}, {0.3f, 0.95f}})
      for (int level = 0; level < 6; ++level) {
        Node *leaf = leaf_at(root, x, y);
        ASSERT_NE(leaf, nullptr);
        bool split = false;
        ASSERT_EQ(po::area::po_area_refine_qtree(l.rd, leaf, false, &split) & KI_STATUS_FAIL, 0u);
        EXPECT_TRUE(split);
        expect_balanced(root);
      }
    EXPECT_GE(po::area::depth_of(leaf_at(root, 0.01f, 0.01f)), 6u) << triangle;
    // The neighbour search agrees: a coarser neighbour is one level up.
    for (Node *leaf : leaves(root))
      for (int dir = 0; dir < 4; ++dir) {
        // Directions the shape has: a quadrilateral all four, an upward triangle no
        // north, a downward one no south.
        const KtNat32 shape = leaf->flags & po::area::kShapeMask;
        if ((shape == po::area::kShapeUp && dir == 0) || (shape == po::area::kShapeDown && dir == 2)) continue;
        int kind = 0;
        Node *nb = po::area::po_locate_neighbour(leaf, dir, &kind);
        if (nb && kind == po::area::kNeighbourCoarser) {
          EXPECT_EQ(po::area::depth_of(nb) + 1, po::area::depth_of(leaf))
              << triangle << " type " << (leaf->flags & 15) << " dir " << dir << " nb type " << (nb->flags & 15);
        }
        if (nb && kind == po::area::kNeighbourLeaf) {
          EXPECT_EQ(po::area::depth_of(nb), po::area::depth_of(leaf));
        }
      }
  }
}

TEST_F(AreaSampling, MidpointsAreSharedInsideATreeAndNeverAcrossRoots) {
  // A quadrilateral that is not near-rectangular becomes two triangles sharing the
  // diagonal: two trees.
  Emitter e(KI_PRIM_TYPE_POLYGON);
  panel(e, {{0, 0}, {0, 1}, {1, 1}, {2, 0}});
  Light l;
  ASSERT_EQ(l.prepare(e.p), 0u);
  ASSERT_EQ(l.rd->root_count, 2u);
  l.samples(kFar, kUp);
  for (KtNat32 r = 0; r < 2; ++r) {
    Node *root = l.rd->roots[r];
    for (int level = 0; level < 3; ++level)
      for (Node *leaf : leaves(root)) {
        bool split = false;
        ASSERT_EQ(po::area::po_area_refine_qtree(l.rd, leaf, false, &split) & KI_STATUS_FAIL, 0u);
      }
  }
  // Vertex samples by position and tree: every position once per tree.
  std::map<std::array<float, 3>, std::set<const Node *>> trees;
  std::map<std::array<float, 3>, int> samples;
  for (VertexSample *v = l.rd->vertices; v; v = v->link) ++samples[{v->world[0], v->world[1], v->world[2]}];
  for (KtNat32 r = 0; r < 2; ++r)
    for (Node *leaf : leaves(l.rd->roots[r])) {
      const Element *el = po::area::element_of(leaf);
      for (KtNat32 i = 0; i < el->count; ++i)
        trees[{el->ring[i]->world[0], el->ring[i]->world[1], el->ring[i]->world[2]}].insert(l.rd->roots[r]);
    }
  for (const auto &[p, count] : samples) {
    const size_t in_trees = trees[p].size();
    // The primitive's own corners are shared by both trees; an interpolated vertex
    // belongs to one tree, so a point of the diagonal has one sample per tree.
    EXPECT_LE(static_cast<size_t>(count), std::max<size_t>(in_trees, 1)) << p[0] << " " << p[1];
  }
  // The middle of the diagonal (0, 0)-(1, 1): one sample in each tree.
  EXPECT_EQ((samples[{0.5f, 0.5f, 1.0f}]), 2);
  EXPECT_EQ((trees[{0.5f, 0.5f, 1.0f}].size()), 2u);
}

TEST_F(AreaSampling, FullyVisibleCornersAndCentreWeighOne) {
  for (const bool triangle : {true, false}) {
    Emitter e(KI_PRIM_TYPE_POLYGON);
    unit_panel(e, triangle);
    Light l;
    ASSERT_EQ(l.prepare(e.p), 0u);
    const auto got = listed(l.samples({0.4f, 0.6f, -3}, kUp));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0]->transmission, 1.0f, 1e-6) << triangle;
    Node *root = l.rd->roots[0];
    EXPECT_EQ(po::area::centre_visibility(l.rd, root), po::area::kFullyVisible);
  }
  EXPECT_FLOAT_EQ(3 * (9.0f / 46) + 19.0f / 46, 1.0f);
}

// The shadow evaluator of the hand-over test: the node's own centre is half in shadow,
// everything else fully lit.
const KtLightSample *g_half_shadowed = nullptr;
KtStatus half_shadow(KtGenericLight *, KtLightContext *, KtLightSample *s, KtBoolean *visible) {
  *visible = 1;
  s->transmission = s == g_half_shadowed ? 0.5f : 1.0f;
  return 0;
}

TEST_F(AreaSampling, AJitteredShadowEdgeIsHandedToTheChildHoldingItsPoint) {
  Emitter e(KI_PRIM_TYPE_POLYGON);
  ceiling_quad(e, 0, 0, 1, 1, 1);
  Light l;
  l.set(KI_AREA_ARG_NOISE_FACTOR, 1.0f);
  ASSERT_EQ(l.prepare(e.p), 0u);
  l.light->shadow_method = ki::as_func(half_shadow);
  Node *root = l.rd->roots[0];
  g_half_shadowed = &root->centre;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Light the receiver with shadows on: the root is partly visible.
    KtLightContext *ctx = &l.light->context;
    ctx->light = l.light;
    ctx->point = kFar;
    ctx->normal = kUp;
    ctx->no_normal = 0;
    ctx->primitive = nullptr;
    ctx->shadows = 1;
    ctx->shadow_kind = KI_LIGHT_SHADOW_MAP;  // no refinement: the cut stays at the root
    ctx->transparency = 0;
    KtLightContext *out = ctx;
    ASSERT_EQ(KiLightAreaSamplesInitialise(ctx, &out, l.rd) & KI_STATUS_FAIL, 0u);
    ASSERT_TRUE(po::area::is_leaf(root));
    const KtLightSample before = root->centre;
    ASSERT_GT(before.transmission, 0.0f);
    ASSERT_LT(before.transmission, 1.0f);
    const KtFloat p[2] = {kFar.x + before.direction.x * before.distance, kFar.y + before.direction.y * before.distance};
    bool split = false;
    ASSERT_EQ(po::area::po_area_refine_qtree(l.rd, root, true, &split) & KI_STATUS_FAIL, 0u);
    ASSERT_TRUE(split);
    int handed = 0;
    for (Node *child : root->children) {
      const KtLightSample &c = child->centre;
      if (c.direction.x == before.direction.x && c.direction.y == before.direction.y && c.distance == before.distance) {
        ++handed;
        EXPECT_TRUE(in_box(po::area::element_of(child), p[0], p[1])) << p[0] << " " << p[1];
        EXPECT_LT(c.transmission, 1.0f) << "the child keeps the partly visible sample";
      } else {
        EXPECT_NEAR(c.transmission, 1.0f, 1e-5);
      }
    }
    EXPECT_EQ(handed, 1);
    // The node's estimate is its children's again.
    KtFloat sum = 0;
    for (Node *child : root->children)
      sum += child->centre.transmission * po::area::element_of(child)->area / po::area::element_of(root)->area;
    EXPECT_NEAR(root->centre.transmission, sum, 1e-5);
    // Unsplit for the next attempt: a new receiver starts from the roots again.
  }
}

TEST_F(AreaSampling, TheStoppingRuleCountsAtLeastATenthOfLuminance) {
  Emitter e(KI_PRIM_TYPE_POLYGON);
  ceiling_quad(e, 0, 0, 1, 1, 1);
  Light l;
  ASSERT_EQ(l.prepare(e.p), 0u);
  l.samples(kFar, kUp);
  Node *root = l.rd->roots[0];
  const KtColour white{1, 1, 1};
  const KtFloat k = 0.05f / KiPhotoConvertToPhoto(&white);
  root->centre.colour = {k, k, k};
  root->centre.transmission = 1;
  ASSERT_NEAR(po::area::luminance(root->centre.colour), 0.05f, 1e-6);
  l.rd->error_bound = 0.2f;
  // 0.015 is below 0.1 x 0.2 but not below 0.05 x 0.2.
  po::area::element_of(root)->error = 0.015f;
  l.rd->worst_root = nullptr;
  EXPECT_TRUE(po::area::po_area_good_enough(l.rd, false));
  po::area::element_of(root)->error = 0.025f;
  EXPECT_FALSE(po::area::po_area_good_enough(l.rd, false));
  EXPECT_EQ(l.rd->worst_root, root) << "the root to refine";
  EXPECT_FALSE(po::area::po_area_good_enough(l.rd, true));
  l.rd->worst_root = nullptr;
  EXPECT_TRUE(po::area::po_area_good_enough(l.rd, true)) << "nothing left to refine";
}

TEST_F(AreaSampling, TheUtilitiesAreMadeOnceAndReleasedWholly) {
  po::Utilities<4> block{};
  EXPECT_EQ(po::ks_po_autil_init(nullptr), 0x40000012u);
  ASSERT_EQ(po::ks_po_autil_init(&block), 0u);
  EXPECT_EQ(block.ready, 1u);
  EXPECT_EQ(po::ks_po_autil_init(&block), 0x40000012u) << "ready already";
  ASSERT_EQ(po::ks_po_autil_term(&block), 0u);
  EXPECT_EQ(block.ready, 0u);
  EXPECT_EQ(po::ks_po_autil_term(&block), 0x40000012u);
  block.lists[2] = KiFreeListCreate(0x4C0004u, 8);
  EXPECT_EQ(po::ks_po_autil_init(&block), 0x40000022u) << "a list already there";
  EXPECT_EQ(block.lists[0], nullptr) << "the lists made before are released";
  EXPECT_EQ(block.ready, 0u);
  KiFreeListDestroy(block.lists[2]);
}

}  // namespace
