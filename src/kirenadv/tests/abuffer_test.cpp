// The a-buffer class: the covered area at edges and corners, one shading per
// fragment and pixel, the end of a list behind an opaque fragment; and the resolve and
// the linking of hand-made fragments.

#include <cmath>

#include "ar_test.h"
#include "kipoly.h"

namespace {

using namespace artest;

// Adds nothing to the scene fixture but a suite name. As the base of Fragments it also has the
// hand-made fragments tested with the renderer module installed and the system started.
class ABufferTest : public AdvancedTest {};

// Both counters are global and outlive a test, so a test sets those it reads to zero just before
// the render it measures.
int g_front_runs = 0, g_back_runs = 0;
KtStatus front(KtShaderProto *, void *globals, void *) {
  ++g_front_runs;
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{1, 0, 0};
  return 0;
}
KtStatus back(KtShaderProto *, void *globals, void *) {
  ++g_back_runs;
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{0, 0, 1};
  return 0;
}

// Also with an edge-on threshold that lets no fragment merge: a partial fragment has
// its area whether it may merge or not.
TEST_F(ABufferTest, EdgeAndCornerPixelsHoldTheExactCoveredArea) {
  rendertest::set_view(32, 32);
  ASSERT_EQ(set_enum(KI_CONTROL_SR_PIXEL_FORMAT, KI_SR_FORMAT_RGBA_FLOAT), 0u);
  rendertest::g_fixed = KtColour{1, 0, 0};
  // The corners lie on the sample lattice, x on eighths of a pixel and y on quarters, so the
  // sampled area equals the true one and can be compared without a tolerance.
  prims.push_back(rendertest::polygon({{8.5f, 8.5f, 5}, {24.25f, 8.5f, 5}, {24.25f, 24.75f, 5}, {8.5f, 24.75f, 5}},
                                      material("fixed")));
  scene();
  for (const KtFloat edge_on : {0.0f, 2.0f}) {
    SCOPED_TRACE(edge_on);
    _data threshold = ki::data_float(edge_on);
    ASSERT_EQ(KiControlSet(KI_CONTROL_AR_EDGE_ON, &threshold), 0u);
    // Called anew for each threshold because it also empties the stored rows; the size check below
    // then speaks of this render alone.
    capture_rows(4, 32);
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
    ASSERT_EQ(rows().rows.size(), 32u);
    // Gives the overlap of the unit interval [c, c + 1) with [lo, hi), clamped since it goes
    // negative outside. Column 8 against [8.5, 24.25) gives 9 - 8.5 = 0.5; column 30 gives 24.25 -
    // 30, hence 0.
    auto coverage = [](KtInt32 c, double lo, double hi) {  // of column (or row) c by [lo, hi)
      return std::clamp(std::min<double>(hi, c + 1) - std::max<double>(lo, c), 0.0, 1.0);
    };
    for (KtInt32 y = 0; y < 32; ++y)
      for (KtInt32 x = 0; x < 32; ++x) {
        const KtFloat *p = &rows().rows[static_cast<size_t>(y)][static_cast<size_t>(4 * x)];
        const double area = coverage(x, 8.5, 24.25) * coverage(y, 8.5, 24.75);
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_FLOAT_EQ(p[3], static_cast<KtFloat>(area));
        EXPECT_FLOAT_EQ(p[0], static_cast<KtFloat>(area)) << "red is the alpha";
        EXPECT_EQ(p[1], 0.0f);
        EXPECT_EQ(p[2], 0.0f);
      }
    // The lower right corner pixel, 0.25 wide by 0.75 high: 2 sample columns by 3 sample rows, 6
    // of 32 samples, or 0.1875.
    const KtFloat *corner = &rows().rows[24][4 * 24];
    EXPECT_FLOAT_EQ(corner[3], 0.1875f);
  }
  _data threshold = ki::data_float(0.0f);
  KiControlSet(KI_CONTROL_AR_EDGE_ON, &threshold);
}

TEST_F(ABufferTest, OffTheLatticeTheAreaIsWithinHalfASampleSpacing) {
  rendertest::set_view(8, 8);
  ASSERT_EQ(set_enum(KI_CONTROL_SR_PIXEL_FORMAT, KI_SR_FORMAT_RGBA_FLOAT), 0u);
  const float l = 1.3f, r = 6.71f, t = 2.41f, b = 5.17f;
  // Only alpha is read below, so the colour this material gives does not matter.
  prims.push_back(rendertest::polygon({{l, t, 5}, {r, t, 5}, {r, b, 5}, {l, b, 5}}, material("fixed")));
  scene();
  capture_rows(4, 8);
  ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
  for (KtInt32 y = 0; y < 8; ++y)
    for (KtInt32 x = 0; x < 8; ++x) {
      // Pixel (1, 2) has cx = 2 - 1.3 = 0.7 and cy = 3 - 2.41 = 0.59, an area of 0.413. The
      // tolerance there is 0.59 / 16 + 0.7 / 8, about 0.124: half a sample column along the height
      // plus half a sample row along the width.
      const double cx = std::clamp(std::min<double>(r, x + 1) - std::max<double>(l, x), 0.0, 1.0);
      const double cy = std::clamp(std::min<double>(b, y + 1) - std::max<double>(t, y), 0.0, 1.0);
      const double got = rows().rows.at(static_cast<size_t>(y)).at(static_cast<size_t>(4 * x + 3));
      // One sample column is 1/8 of a pixel wide, one sample row 1/4 high.
      EXPECT_NEAR(got, cx * cy, 1.0 / 16 * cy + 1.0 / 8 * cx + 1e-6) << x << "," << y;
    }
}

TEST_F(ABufferTest, EachFragmentIsShadedOnceAPixelAndAnOpaqueWholePixelEndsTheList) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "front", front));
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "back", back));
  const Points square = {{0.1f, 0.1f, 2}, {7.9f, 0.1f, 2}, {7.9f, 7.9f, 2}, {0.1f, 7.9f, 2}};
  const Points behind = {{0.1f, 0.1f, 6}, {7.9f, 0.1f, 6}, {7.9f, 7.9f, 6}, {0.1f, 7.9f, 6}};
  prims.push_back(rendertest::polygon(square, material("front")));
  prims.push_back(rendertest::polygon(behind, material("back")));
  scene();
  g_front_runs = g_back_runs = 0;
  ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
  // The front square reaches all 8 x 8 pixels, the partly covered outer ones too, and each shades
  // it once.
  EXPECT_EQ(g_front_runs, 64);
  // Every sample row lies between y 0.1 and 7.9, so only the two outer columns are
  // partly covered: there alone the back square is seen.
  EXPECT_EQ(g_back_runs, 16);
}

TEST_F(ABufferTest, FacingPiecesOfOnePrimitiveMergeUnlessAShaderVariesPerSample) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "front", front));
  // A square of two triangles split along its diagonal, sloping away to the right (so
  // that the pieces' depth ranges in a pixel overlap): the diagonal's pixels hold a
  // piece of each.
  const float world[] = {1, 7, -3, 7, 7, -5, 7, 1, -5, 1, 1, -3};  // image (1,1) (7,1) (7,7) (1,7)
  // Both triangles use points 0 and 2, the ends of the diagonal.
  const KtNat32 loops[] = {3, 3}, indices[] = {0, 1, 2, 0, 2, 3}, codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(const_cast<float *>(world))};
  KtPrim *mesh = KiPrimitiveCreateMesh(2, nullptr, loops, indices, 1, codes, values);
  ASSERT_NE(mesh, nullptr);
  KiPrimitiveSetSidedness(mesh, 1);
  KtMaterial *m = material("front");
  KiPrimitiveSetMaterial(mesh, m);
  prims.push_back(mesh);
  scene();
  struct Case {
    // The value for the reflectance shader's flag word 4: with 0 the two pieces may merge, with 1
    // they stay apart. The scene is built once, and only this word changes between the renders.
    KtNat32 word4;
    bool merged;
  } cases[] = {{0, true}, {1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word4);
    ASSERT_EQ(KsShaderSetFlags(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE), 4, &c.word4), 0u);
    g_front_runs = 0;
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
    if (c.merged) {
      // The square spans 1 to 7 both ways, 6 x 6 pixels. Without merging, the six pixels on the
      // diagonal would be shaded twice.
      EXPECT_EQ(g_front_runs, 36) << "one shading a pixel";
    } else {
      EXPECT_GT(g_front_runs, 36) << "the diagonal's pixels shade both pieces";
    }
  }
}

// Hand-made fragments, already shaded.
struct Fragments : ABufferTest {
  // Owns the fragments. The vector is never resized, so pointers from make() stay valid for the
  // whole test; asking for a slot again overwrites the fragment it held.
  std::vector<ar::Poly> polys = std::vector<ar::Poly>(16);
  // Depths in thousandths of the engine's range.
  ar::Poly *make(int i, KtNat32 mask, double zmin, double zmax, KtColour c, KtColour to = {0, 0, 0}) {
    ar::Poly &p = polys[static_cast<size_t>(i)];
    // Clears what an earlier use of the slot left behind, above all next_fragment, which chain()
    // and the linking set.
    p = ar::Poly{};
    p.mask = mask;
    p.area = ar::areaof(mask);
    p.zmin = static_cast<std::int64_t>(zmin * 1000);
    p.zmax = static_cast<std::int64_t>(zmax * 1000);
    p.colour = c;
    p.transparency = to;
    p.alpha = 1.0f;
    p.order = static_cast<KtNat32>(i);
    // A fragment counts as opaque only if its transparency is zero in all three components.
    p.flags = ar::kShaded | (to.r == 0 && to.g == 0 && to.b == 0 ? ar::kOpaque : 0u);
    // An identity, not an object: no KtPrim lives at this address, so it may be compared but not
    // read. Slots 0 and 1 get 0x1000 and 0x1010; a test makes two fragments one primitive by
    // copying the pointer.
    p.base.prim = reinterpret_cast<KtPrim *>(static_cast<std::uintptr_t>(0x1000 + 16 * i));
    // The plane z = zmin facing the viewer, in undivided depth units, unlike zmin and zmax above.
    // Fragments made with the same zmin are therefore coplanar.
    p.plane[2] = 1.0f;
    p.plane[3] = static_cast<KtFloat>(-zmin);
    return &p;
  }
  static void chain(std::initializer_list<ar::Poly *> list) {
    ar::Poly *prev = nullptr;
    for (ar::Poly *p : list) {
      // The last fragment's link is not touched; it is null because make() has just reset it.
      if (prev) prev->next_fragment = p;
      prev = p;
    }
  }
};

int g_exhausted_calls = 0;
KtStatus blue(void *kind, void *, void *, void *, KtColour *out) {
  ++g_exhausted_calls;
  EXPECT_EQ(*static_cast<KtInt32 *>(kind), 3);
  *out = KtColour{0, 0, 1};
  return 0;
}

TEST_F(Fragments, TheResolveCombinesCoverageTransparencyAndInterpenetration) {
  ar::Vars &v = ar::vars();
  v.depth_colour = blue;
  const KtColour red{1, 0, 0}, green{0, 1, 0};
  {
    SCOPED_TRACE("a lone half-covering opaque fragment");
    // The mask has 16 of its 32 bits set, hence a coverage of 0.5. The colour checked below is
    // still full red, not scaled by that coverage.
    ar::Poly *f = make(0, 0xF0F0F0F0u, 0.2, 0.2, red);
    const ar::Result r = ar::pack_under_mask(f, ar::kFullMask, 0.5, 0, 1.0);
    EXPECT_DOUBLE_EQ(r.coverage, 0.5);
    EXPECT_DOUBLE_EQ(r.opacity, 0.5);
    EXPECT_EQ(r.c.r, 1.0f);
  }
  {
    SCOPED_TRACE("the eleventh layer is the depth-exhausted colour");
    std::vector<ar::Poly *> layers;
    // Each layer lets everything through and all but the eleventh are black, so any red in the
    // result could only come from that layer.
    for (int i = 0; i < 12; ++i) layers.push_back(make(i, ar::kFullMask, 0.1 + 0.01 * i, 0.1 + 0.01 * i,
                                                       i == 10 ? red : KtColour{0, 0, 0}, KtColour{1, 1, 1}));
    for (size_t i = 0; i + 1 < layers.size(); ++i) layers[i]->next_fragment = layers[i + 1];
    v.min_contribution[3] = 0.0f;
    g_exhausted_calls = 0;
    const ar::Result r = ar::pack_under_mask(layers[0], ar::kFullMask, 1.0, 0, 1.0);
    EXPECT_EQ(g_exhausted_calls, 1);
    EXPECT_FLOAT_EQ(r.c.r, 0.0f) << "the eleventh layer's own colour is not used";
    EXPECT_FLOAT_EQ(r.c.b, 1.0f);
    // The next block relies on this value: its front layer transmits 0.04, just below 0.05.
    v.min_contribution[3] = 0.05f;
  }
  {
    SCOPED_TRACE("what lies beneath a nearly opaque layer weighs less than the minimum");
    ar::Poly *f = make(0, ar::kFullMask, 0.1, 0.1, KtColour{0.5f, 0, 0}, KtColour{0.04f, 0.04f, 0.04f});
    ar::Poly *n = make(1, ar::kFullMask, 0.3, 0.3, green);
    chain({f, n});
    const ar::Result r = ar::pack_under_mask(f, ar::kFullMask, 1.0, 0, 1.0);
    EXPECT_FLOAT_EQ(r.c.r, 0.5f);
    EXPECT_FLOAT_EQ(r.c.g, 0.0f) << "not the real fragment beneath";
    // The depth callback's blue stands in for what lies beneath, weighted by the transmitted 0.04.
    EXPECT_FLOAT_EQ(r.c.b, 0.04f);
  }
  struct Blend {
    const char *what;
    bool same_primitive;
    KtFloat red, green;
  } blends[] = {{"two primitives blend by the interpenetration fraction", false, 0.5f, 0.5f},
                {"one primitive never blends with itself", true, 1.0f, 0.0f}};
  for (const Blend &b : blends) {
    SCOPED_TRACE(b.what);
    // The second fragment's depths, 300 to 500, lie within the first's, 200 to 600, so neither is
    // plainly in front.
    ar::Poly *f = make(0, ar::kFullMask, 0.2, 0.6, red);
    ar::Poly *n = make(1, ar::kFullMask, 0.3, 0.5, green);
    if (b.same_primitive) n->base.prim = f->base.prim;
    chain({f, n});
    const ar::Result r = ar::pack_under_mask(f, ar::kFullMask, 1.0, 0, 1.0);
    EXPECT_NEAR(r.c.r, b.red, 1e-6);  // fraction (0.5 - 0.2) / ((0.5 + 0.4) - 0.3) = 0.5
    EXPECT_NEAR(r.c.g, b.green, 1e-6);
    EXPECT_NEAR(r.opacity, 1.0, 1e-6);
    EXPECT_EQ(f->next_fragment, n) << "the list is whole again";
  }
  // The checks above are all EXPECTs, so a failed one still gets here and the callback does not
  // outlast the test.
  v.depth_colour = nullptr;
}

TEST_F(Fragments, LinkingMergesFacingFragmentsOfOnePrimitiveAndSharesCoincidentSamples) {
  struct Case {
    const char *what;
    bool same_primitive, merge;
    // What the second keeps is its mask without the first's bits: 0x00FFFF00 less 0xFFFF0000
    // leaves 0x0000FF00, while 0x0F0F0000 leaves nothing and the fragment drops out of the list.
    KtNat32 first_mask, second_mask;
    bool second_first_in_order;
    std::vector<KtNat32> masks;  // of the linked list, in order
  } cases[] = {
      {"one primitive: one fragment with both masks", true, true, 0xF0F0F0F0u, 0x0F0F0F0Fu, false, {0xFFFFFFFFu}},
      {"merging off", true, false, 0xF0F0F0F0u, 0x0F0F0F0Fu, false, {0xF0F0F0F0u, 0x0F0F0F0Fu}},
      {"coincident planes: the first keeps what they share", false, true, 0xFFFF0000u, 0x00FFFF00u, false,
       {0xFFFF0000u, 0x0000FF00u}},
      {"coincident planes: nothing left of the second", false, true, 0xFFFF0000u, 0x0F0F0000u, false,
       {0xFFFF0000u}},
      {"coincident planes: the later in depth but first in order keeps them", false, true, 0x0F0F0000u,
       0xFFFF0000u, true, {0xFFFF0000u}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ar::Poly *a = make(0, c.first_mask, 0.4, 0.5, KtColour{1, 0, 0});
    ar::Poly *b = make(1, c.second_mask, 0.4, 0.6, KtColour{0, 1, 0});
    b->plane[3] = a->plane[3];
    if (c.same_primitive) b->base.prim = a->base.prim;
    // After the swap b has order 0 though it stays second in the vector, so shared samples go to
    // b, and a, whose mask lies wholly within b's, disappears.
    if (c.second_first_in_order) std::swap(a->order, b->order);
    // Both fragments carry the flag in every case, so "merging off" tests the argument of
    // link_fragments alone.
    a->flags |= ar::kMayMerge;
    b->flags |= ar::kMayMerge;
    std::vector<ar::Poly *> sorted = {a, b};
    std::vector<KtNat32> got;
    for (ar::Poly *p = ar::link_fragments(sorted, c.merge); p; p = p->next_fragment) got.push_back(p->mask);
    EXPECT_EQ(got, c.masks);
  }
  // Here the depth ranges differ at both ends: the merged fragment must take 400 from a and 700
  // from b.
  ar::Poly *a = make(0, 0xF0F0F0F0u, 0.4, 0.5, KtColour{1, 0, 0});
  ar::Poly *b = make(1, 0x0F0F0F0Fu, 0.45, 0.7, KtColour{0, 1, 0});
  b->base.prim = a->base.prim;
  a->flags |= ar::kMayMerge;
  b->flags |= ar::kMayMerge;
  std::vector<ar::Poly *> sorted = {a, b};
  ar::Poly *head = ar::link_fragments(sorted, true);
  EXPECT_EQ(head->zmin, 400);
  EXPECT_EQ(head->zmax, 700) << "the joint depth range";
}

}  // namespace
