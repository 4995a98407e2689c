// Screen pixel polygons: the projected corners of eye samples and secondary rays, the
// shade-context polygon and its vertex blocks, the renderer's pixel polygon and the
// dummies the antialiasing mode puts in, and the transparent-shadow context that
// answers with the enclosing sample's footprint.

#include "aa_test.h"

namespace {

using namespace aatest;

// Returned by the footprint queries below when there is nothing to answer from: a light context
// with no enclosing sample, a renderer polygon that is null, or secondary samples that the mode
// turns off.
constexpr KtStatus kNotAvailable = 0x20000102u;

// Four corners of x, y, z in doubles, in ring order: each corner shares an edge with the next, and
// the last with the first.
struct Corners {
  double p[4][3];
};

// Where the rays from the eye through the corners of pixel (50, 50) meet z = 0.
Corners hand_corners(const FootprintTest &f) {
  // Screen positions run from 0 to 1, so pixel 50 has its centre at 50.5 / kResolution and its
  // edges half a pixel away, at 50 and 51 over kResolution.
  const double half = 0.5 / kResolution, x = 50.5 / kResolution, y = 50.5 / kResolution;
  // Two corners on the same side of the pixel, then its centre; the other two corners follow from
  // these by mirroring.
  const double at[3][2] = {{x + half, y + half}, {x + half, y - half}, {x, y}};
  double hit[3][3];
  for (int i = 0; i < 3; ++i) {
    double d[3];
    f.through(at[i][0], at[i][1], d);
    // The eye is on the z axis at height kEye, so the ray has to descend kEye: t * d[2] = -kEye
    // gives z = 0, and d needs no unit length.
    const double t = -kEye / d[2];
    hit[i][0] = t * d[0];
    hit[i][1] = t * d[1];
    hit[i][2] = 0;
  }
  Corners c{};
  for (int k = 0; k < 3; ++k) {
    c.p[0][k] = hit[0][k];
    c.p[1][k] = hit[1][k];
    // Mirrored through the centre: in pixels from the centre, corner 0 at (0.5, 0.5) gives corner
    // 2 at (-0.5, -0.5), and corner 1 at (0.5, -0.5) gives corner 3 at (-0.5, 0.5). This makes the
    // expected shape a parallelogram by construction.
    c.p[2][k] = 2 * hit[2][k] - hit[0][k];
    c.p[3][k] = 2 * hit[2][k] - hit[1][k];
  }
  return c;
}

// The points are packed floats, three to a corner, so corner 2 starts at points[6]. The caller
// checks first that the count is 4, because twelve floats are read here whatever the count.
void expect_corners(const KtFloat *points, const Corners &want, const char *what) {
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(points[3 * i + k], want.p[i][k], 1e-5) << what << " corner " << i;
}

// A quad in z = 0 around the origin, with vertex normals, and its polygon.
struct Surface {
  KtPrim *prim = nullptr;
  KtPolygon *poly = nullptr;
  // Owns the primitive until the end of its scope, while the globals and g_pixel_prim merely
  // borrow it. With no texture coordinates st stays empty, which also makes the vertex smaller. If
  // the primitive cannot be made, poly stays null and the destructor does nothing.
  explicit Surface(bool texcoords = false) {
    std::vector<KtFloat> st;
    if (texcoords) st = {0, 0, 1, 0, 1, 1, 0, 1};
    prim = polygon({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, st);
    poly = prim ? first_polygon(prim) : nullptr;
  }
  ~Surface() {
    if (prim) KiPrimitiveDestroy(prim);
  }
};

TEST_F(FootprintTest, ProjectedCornersAreAParallelogramAroundTheSample) {
  start();
  Surface quad;
  ASSERT_NE(quad.poly, nullptr);
  // The sample lies in the plane of the quad and has the same normal, so the tangent plane the
  // corners are projected onto is z = 0, where hand_corners places its own.
  sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0, 1, 0}, 1);
  g()->prim = quad.prim;
  g()->poly = quad.poly;
  ks_si_initialise_offsets(quad.prim, g());
  state()->pipeline_normal = KtVector{0, 0, 1};
  eye_sample();
  const Corners want = hand_corners(*this);
  KtAAContext *eye = KiAAContextGet();
  KtNat32 count = 0;
  KtFloat *points = nullptr, *normals = nullptr;
  // Eye samples of a perspective view, analytically.
  ASSERT_EQ(KiAAContextGetSPPCoordsPwN(eye, &count, &points, &normals), 0u);
  ASSERT_EQ(count, 4u);
  expect_corners(points, want, "Pw and N");
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(normals[3 * i + 2], 1.0f, 1e-6) << "the vertex normals, interpolated";
  // Through the view's inverse projection.
  ASSERT_EQ(KiAAContextGetSPPCoordsPw(eye, &count, &points), 0u);
  expect_corners(points, want, "Pw");
  ASSERT_EQ(KiAAContextGetSPPCoordsP(eye, &count, &points), 0u);
  expect_corners(points, want, "P without a transform");
  // The polygon: four shade contexts at the corners.
  KtSCref *ring = KiAAContextGetPPAreaPoly(eye, 3);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(KiAAContextGetPPAreaPoly(eye, 2), nullptr) << "callers pass id 3";
  KtSCref *at = ring;
  // Four steps have to lead back to the start. The check of each position against its own corner
  // rules out a shorter circle that merely closes after four steps.
  for (int i = 0; i < 4; ++i, at = at->next) {
    KtPoint pw{};
    KtVector n{};
    ASSERT_EQ(KiShadeContextGetPw(at->context, &pw), 0u);
    ASSERT_EQ(KiShadeContextGetN(at->context, &n), 0u);
    EXPECT_NEAR(pw.x, want.p[i][0], 1e-5) << i;
    EXPECT_NEAR(pw.y, want.p[i][1], 1e-5) << i;
    EXPECT_NEAR(n.z, 1.0f, 1e-6) << i;
  }
  EXPECT_EQ(at, ring) << "a circle of four";
  // Secondary rays find the same corners with no surface in their chain.
  state()->current_index = KI_AA_INDEX_REFLECTED;
  // KiAAContextGet follows current_index, so this asks the reflected context and no longer the one
  // held in eye.
  ASSERT_EQ(KiAAContextGetSPPCoordsPw(KiAAContextGet(), &count, &points), 0u);
  expect_corners(points, want, "secondary Pw");
  ASSERT_NE(KiAAContextGetPPAreaPoly(KiAAContextGet(), 3), nullptr);
  // The reduced footprint writes corners 0 and 1 only.
  SiTr2Scn *r = record_of(eye);
  state()->current_index = KI_AA_INDEX_EYE;
  // A full query first, so that all four corners hold values for z = 0. Without it the check of
  // corner 2 below would have nothing known to compare with.
  ASSERT_EQ(KiAAContextGetSPPCoordsPwN(eye, &count, &points, &normals), 0u);
  g()->Pw_storage = KtPoint{0, 0, 1};  // the tangent plane one higher
  r->reduced_footprint = 1;
  ASSERT_EQ(KiAAContextGetSPPCoordsPwN(eye, &count, &points, &normals), 0u);
  r->reduced_footprint = 0;
  EXPECT_EQ(count, 4u);
  EXPECT_NEAR(points[6], want.p[2][0], 1e-5) << "corner 2 keeps what it held";
  // At z = 1 the plane is one unit nearer to the eye, so the ray meets it at (kEye - 1) / kEye of
  // the earlier x.
  EXPECT_NE(points[0], static_cast<KtFloat>(want.p[0][0])) << "corner 0 moved with the plane";
  KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
}

TEST_F(FootprintTest, VertexBlocksGrowOnceForALargerVertexAndStay) {
  start();
  Surface small, large(true);
  sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0, 1, 0}, 1);
  eye_sample();
  KtAAContext *eye = KiAAContextGet();
  // A reference into the record, not a copy, so the checks after the thread's end see the fields
  // as the thread's end leaves them.
  const SiSpp &spp = record_of(eye)->spp;
  ASSERT_EQ(spp.created, 1) << "made at thread start";
  // The small vertex needs blocks at first and then fits. The large one, with texture coordinates,
  // needs bigger blocks. After that both fit, so going back to the small vertex neither shrinks
  // nor replaces them.
  struct Step {
    const Surface *surface;
    bool grows;
  } steps[] = {{&small, true}, {&small, false}, {&large, true}, {&small, false}, {&large, false}};
  // Null and zero stand for the state before the first step, so that step counts as growth. After
  // each step they hold its result for the next comparison.
  const void *blocks = nullptr;
  KtNat32 size = 0;
  for (const Step &s : steps) {
    g()->prim = s.surface->prim;
    g()->poly = s.surface->poly;
    ks_si_initialise_offsets(s.surface->prim, g());
    ASSERT_NE(KiAAContextGetPPAreaPoly(eye, 3), nullptr);
    EXPECT_EQ(spp.blocks[0] != blocks, s.grows);
    EXPECT_EQ(spp.vertex_size > size, s.grows);
    // The primitive is taken over at each step, even when the blocks stay, since another primitive
    // can lay out its vertex differently in the same memory.
    EXPECT_EQ(spp.primitive, s.surface->prim);
    blocks = spp.blocks[0];
    size = spp.vertex_size;
  }
  // The last steps went from large to small and back, so this size shows that the blocks kept
  // exactly the large vertex's size.
  EXPECT_EQ(size, KiContentsGetEntitySize(large.prim->contents, KI_CONTENTS_VERTEX));
  // A polygon without a primitive, or whose blocks cannot be had, is none.
  g()->prim = nullptr;
  EXPECT_EQ(KiAAContextGetPPAreaPoly(eye, 3), nullptr);
  KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
  ASSERT_EQ(KiShadingTerminateThread(), 0u);
  EXPECT_EQ(spp.created, 0) << "gone with the thread";
  EXPECT_EQ(spp.blocks[0], nullptr);
}

TEST_F(FootprintTest, ALightContextWithoutALightSampleAnswersAsTheSampleItLights) {
  start(KI_VIEW_PROJECTION_PERSPECTIVE, 90.0, 4);
  sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0.6f, 0.8f, 0}, 2, 0.25f, 0.5f);
  eye_sample();
  KtAAContext *eye = KiAAContextGet();
  KtNat32 count = 3;
  KtSTRect *rects = nullptr;
  ASSERT_EQ(KiAAContextGetDecomposedSTArea(eye, 1, 0.45, 0, &count, &rects), 0u);
  // Copied because the same rects pointer is handed to the light context's query, and the storage
  // behind it may be used again.
  const std::vector<KtSTRect> from_eye(rects, rects + count);
  // This event makes the light context current and records the eye context as the one enclosing
  // it; the matching end event makes the eye context current again.
  KiEventSignal(KI_EVENT_LIGHTS_BEGIN, nullptr);
  KtAAContext *light = KiAAContextGet();
  ASSERT_EQ(light, state()->contexts[KI_AA_INDEX_LIGHTS]);
  EXPECT_EQ(record_of(light)->snapshot.enclosing, eye);
  KtNat32 again = 3;
  ASSERT_EQ(KiAAContextGetDecomposedSTArea(light, 1, 0.45, 0, &again, &rects), 0u);
  ASSERT_EQ(again, from_eye.size());
  // Compared exactly, with no tolerance: the light context passes the question on, so the numbers
  // have to be the very same.
  for (KtNat32 i = 0; i < again; ++i) {
    EXPECT_EQ(rects[i].s0, from_eye[i].s0) << i;
    EXPECT_EQ(rects[i].s1, from_eye[i].s1) << i;
    EXPECT_EQ(rects[i].t0, from_eye[i].t0) << i;
    EXPECT_EQ(rects[i].t1, from_eye[i].t1) << i;
  }
  KtFloat *points = nullptr, *mine = nullptr;
  ASSERT_EQ(KiAAContextGetSTAreaPoly(light, 3, &count, &points), 0u);
  ASSERT_EQ(KiAAContextGetSTAreaPoly(eye, 3, &again, &mine), 0u);
  EXPECT_EQ(points, mine) << "the enclosing context's own answer";
  KiEventSignal(KI_EVENT_LIGHTS_END, nullptr);
  EXPECT_EQ(KiAAContextGet(), eye);
  // Outside any sample the light context has no enclosing one to ask.
  KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
  KiEventSignal(KI_EVENT_LIGHTS_BEGIN, nullptr);
  EXPECT_EQ(KiAAContextGetDecomposedSTArea(KiAAContextGet(), 1, 0.45, 0, &again, &rects), kNotAvailable);
  KiEventSignal(KI_EVENT_LIGHTS_END, nullptr);
}

// Compares the area of a lit sample with that of an occluder between it and the light. The lit
// sample comes first, then the lights begin, and then the globals are filled anew for the
// occluder.
TEST_F(FootprintTest, ALightContextCarriesTheOccludersDerivativesOntoTheSample) {
  start(KI_VIEW_PROJECTION_PERSPECTIVE, 90.0, 4);
  sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0, 1, 0}, 1, 0.25f, 0.5f);
  eye_sample();
  KtAAContext *eye = KiAAContextGet();
  KtNat32 count = 1;
  KtSTRect *rects = nullptr;
  ASSERT_EQ(KiAAContextGetDecomposedSTArea(eye, 1, 0.45, 0, &count, &rects), 0u);
  // Kept by value, since rects is set again by the shadow query.
  const KtSTRect from_eye = *rects;
  KiEventSignal(KI_EVENT_LIGHTS_BEGIN, nullptr);
  // An occluder in the plane z = 1 above the sample with the light straight above:
  // its steps fall on the sample's plane as they are.
  KtLightSample light{};
  light.direction = KtVector{0, 0, 1};
  // Measured from the lit sample at z = 0, this puts the light at z = 1000 and leaves 999 between
  // it and the occluder at z = 1.
  light.distance = 1000;
  state()->current_light_sample = &light;
  // From here the thread's globals describe the occluder, so the lit point at z = 0 has to come
  // from the enclosing context.
  sample(KtPoint{0, 0, 1}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0, 1, 0}, 1, 0.25f, 0.5f);
  KtAAContext *shadow = KiAAContextGet();
  count = 1;
  ASSERT_EQ(KiAAContextGetDecomposedSTArea(shadow, 1, 0.45, 0, &count, &rects), 0u);
  EXPECT_NEAR(rects->s0, from_eye.s0, 1e-4);
  EXPECT_NEAR(rects->s1, from_eye.s1, 1e-4);
  EXPECT_NEAR(rects->t0, from_eye.t0, 1e-4);
  EXPECT_NEAR(rects->t1, from_eye.t1, 1e-4);
  // The occluder's globals are its own again, with the carried derivatives.
  EXPECT_EQ(*g()->Pw, (KtPoint{0, 0, 1}));
  EXPECT_NEAR(g()->dPds->x, 1.0f, 1e-4);
  EXPECT_NEAR(g()->ds, 1000.0 / 999.0, 1e-5) << "a step seen from the light 999 above, 1000 above the sample";
  EXPECT_EQ(state()->st_area_valid, 0) << "the area the enclosing context cached is the occluder's";
  // Its corners: the sample's, moved along the lines to the light onto z = 1.
  KtNat32 n = 0;
  KtFloat *points = nullptr;
  ASSERT_EQ(KiAAContextGetSPPCoordsPw(shadow, &n, &points), 0u);
  ASSERT_EQ(n, 4u);
  for (KtNat32 i = 0; i < n; ++i) EXPECT_NEAR(points[3 * i + 2], 1.0f, 1e-5) << i;
  // The light sample is a local of this test, so the thread's state must let go of it before the
  // test returns.
  state()->current_light_sample = nullptr;
  KiEventSignal(KI_EVENT_LIGHTS_END, nullptr);
  KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
}

/* ---- the renderer's pixel polygon and the mode ------------------------------------------------------------ */

KtPrim *g_pixel_prim = nullptr;
// Both are borrowed from a test's Surface and read by the callbacks at each call, so a test can
// take the polygon away between two queries.
KtPolygon *g_pixel_poly = nullptr;
void *pixel_polygon() { return g_pixel_poly; }
void *pixel_primitive() { return g_pixel_prim; }
// Null on every call, so the filter module is present in these tests but never supplies a polygon.
void *filter_polygon() { return nullptr; }

class ModeTest : public FootprintTest {
 protected:
  void SetUp() override {
    auto &advanced = kitest::make_fake(32, "kirenadv");
    // The leading digits of a callback's id are its module's number: 32 is 0x20 here, and 98 is
    // 0x62 below.
    advanced.callbacks[0x200001u] = ki::as_func(pixel_polygon);
    advanced.callbacks[0x200002u] = ki::as_func(pixel_primitive);
    auto &filter = kitest::make_fake(98, "kifilter");
    filter.callbacks[0x620003u] = ki::as_func(filter_polygon);
    KiInstallModule(advanced.entry());
    KiInstallModule(filter.entry());
    ASSERT_EQ(KiSystemStart(), 0u);
  }
  void TearDown() override {
    FootprintTest::TearDown();
    kernel.reset();  // before the modules it ran go
    // The test's own Surface is already destroyed at this point, so both pointers are cleared
    // before another test's callbacks could return them.
    g_pixel_prim = nullptr;
    g_pixel_poly = nullptr;
    kitest::reset_fakes();
  }
};

TEST_F(ModeTest, EyeSamplesTakeTheRenderersPolygonWhenTheModeSaysSo) {
  Surface pixel;
  g_pixel_prim = pixel.prim;
  g_pixel_poly = pixel.poly;
  // Clearing bit 0x020 turns 0xF7F into 0xF5F. The mode is set before start, because the finders
  // it selects are put in for the thread and taken out at its end.
  ASSERT_EQ(shadetest::set_control(KI_CTL_SHADING_ANTIALIASING_MODE, ki::data_bits(0xF7F & ~0x020u)), 0u);
  start();
  sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0, 1, 0}, 1);
  g()->prim = pixel.prim;
  g()->poly = pixel.poly;
  ks_si_initialise_offsets(pixel.prim, g());
  eye_sample();
  KtAAContext *eye = KiAAContextGet();
  KtSCref *ring = KiAAContextGetPPAreaPoly(eye, 3);
  ASSERT_NE(ring, nullptr);
  const std::vector<KtVert *> vertices = loop(pixel.prim, pixel.poly);
  KtSCref *at = ring;
  // The contexts point at the renderer's own vertices, not at interpolated blocks as for a
  // projected polygon.
  for (std::size_t i = 0; i < vertices.size(); ++i, at = at->next) EXPECT_EQ(KiShadeContextGetVert(at->context), vertices[i]);
  EXPECT_EQ(at, ring);
  KtNat32 count = 0;
  KtFloat *points = nullptr, *normals = nullptr;
  ASSERT_EQ(KiAAContextGetSPPCoordsPw(eye, &count, &points), 0u);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(points[0], -1.0f) << "the renderer's polygon's corners";
  EXPECT_EQ(points[1], -1.0f);
  ASSERT_EQ(KiAAContextGetSPPCoordsPwN(eye, &count, &points, &normals), 0u);
  expect_corners(points, hand_corners(*this), "Pw and N still projected");
  // With the renderer's polygon gone, none.
  g_pixel_poly = nullptr;
  // The renderer is asked again on each query, so the polygon found earlier is not handed out once
  // the callback returns null.
  EXPECT_EQ(KiAAContextGetPPAreaPoly(eye, 3), nullptr);
  EXPECT_EQ(KiAAContextGetSPPCoordsPw(eye, &count, &points), kNotAvailable);
  KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
  // The range of slot A, the renderer's eye samples with the filter module present.
  g_pixel_poly = pixel.poly;
  KtDouble range[4];
  // This gives 0xF77: bit 0x020 is set again and 0x008 is clear. The thread is not restarted, so
  // the range has to follow the mode as it stands at the call.
  ASSERT_EQ(shadetest::set_control(KI_CTL_SHADING_ANTIALIASING_MODE, ki::data_bits(0xF7F & ~0x008u)), 0u);
  ASSERT_EQ(KiShadingSTRange(range), 0u);
  // Without texture coordinates a vertex's (s, t) is (x, -y).
  EXPECT_EQ(range[0], -1.0);
  // The range is two pairs of lower and upper bound. Corner (1, -1) maps to (1, 1) and corner (-1,
  // 1) to (-1, -1), so both coordinates run from -1 to 1.
  EXPECT_EQ(range[1], 1.0);
  EXPECT_EQ(range[2], -1.0);
  EXPECT_EQ(range[3], 1.0);
}

TEST_F(ModeTest, SecondarySamplesFindNothingWhenTheModeSaysSo) {
  // Clearing 0x040 gives 0xF3F, which affects secondary samples and leaves bit 0x020 set, so eye
  // samples keep the projected polygon.
  ASSERT_EQ(shadetest::set_control(KI_CTL_SHADING_ANTIALIASING_MODE, ki::data_bits(0xF7F & ~0x040u)), 0u);
  start();
  Surface quad;
  sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0, 1, 0}, 1);
  g()->prim = quad.prim;
  g()->poly = quad.poly;
  eye_sample();
  state()->current_index = KI_AA_INDEX_REFLECTED;
  KtAAContext *secondary = KiAAContextGet();
  KtNat32 count = 0;
  KtFloat *points = nullptr, *normals = nullptr;
  EXPECT_EQ(KiAAContextGetPPAreaPoly(secondary, 3), nullptr);
  EXPECT_EQ(KiAAContextGetSPPCoordsPw(secondary, &count, &points), kNotAvailable);
  EXPECT_EQ(KiAAContextGetSPPCoordsP(secondary, &count, &points), kNotAvailable);
  EXPECT_EQ(KiAAContextGetSPPCoordsPwN(secondary, &count, &points, &normals), 0u) << "Pw and N stay as they are";
  EXPECT_EQ(count, 4u);
  state()->current_index = KI_AA_INDEX_EYE;
  EXPECT_NE(KiAAContextGetPPAreaPoly(KiAAContextGet(), 3), nullptr) << "eye samples keep theirs";
  KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
  // Thread end puts the projection's finders back.
  ASSERT_EQ(KiShadingTerminateThread(), 0u);
  // The mode changes between the end of one thread record and the start of the next, so the new
  // start selects its finders with every bit of 0xF7F in place.
  ASSERT_EQ(shadetest::set_control(KI_CTL_SHADING_ANTIALIASING_MODE, ki::data_bits(0xF7F)), 0u);
  ASSERT_EQ(KiShadingInitialiseThread(), 0u);
  eye_sample();
  state()->current_index = KI_AA_INDEX_REFLECTED;
  // The same query on the same kind of context failed before the restart, so success here shows
  // that the dummies are gone.
  EXPECT_EQ(KiAAContextGetSPPCoordsPw(KiAAContextGet(), &count, &points), 0u);
  state()->current_index = KI_AA_INDEX_EYE;
  KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
}

}  // namespace
