// The road of one sample as a renderer drives it over a quad: the image and thread
// brackets, the polygon initialisation, the default vertex shader and pipeline with
// their transparency and added-colour steps, the shading methods, nested secondary
// rays, one shader run by its class and a reflectance evaluated on the side.

#include <algorithm>
#include <cmath>

#include "kipoly.h"
#include "shading_test.h"

namespace {

using namespace shadetest;

// The status expected from calls that refuse their arguments, such as a null pointer, a method out
// of range or a shader of the wrong class.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Non-fatal checks, so all three channels are reported and a caller's loop over its cases goes on.
// The tolerance is absolute. Values that are merely copied are compared with == elsewhere.
inline void expect_colour(const KtColour &c, float r, float g, float b, const char *what) {
  EXPECT_NEAR(c.r, r, 1e-6) << what;
  EXPECT_NEAR(c.g, g, 1e-6) << what;
  EXPECT_NEAR(c.b, b, 1e-6) << what;
}

inline void expect_vector(const KtVector &v, float x, float y, float z, const char *what) {
  EXPECT_NEAR(v.x, x, 1e-6) << what;
  EXPECT_NEAR(v.y, y, 1e-6) << what;
  EXPECT_NEAR(v.z, z, 1e-6) << what;
}

KtShaderGlobals *globals() { return context()->globals; }

// Stand-ins of the shader libraries.
KtStatus clear_transparency(KtShaderProto *, void *globals, void *) {
  // Fully transparent, with To deliberately white: the "clear" row of the pipeline test expects To
  // to end at zero, so a value left over from here would show.
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->alpha = 0.0f;
  g->To = KtColour{1, 1, 1};
  return 0;
}
// Writes Co alone and leaves To and alpha as they were. With a black surface, whatever colour
// remains at the end can only come from the added-colour step.
KtStatus black_reflectance(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{0, 0, 0};
  return 0;
}
// Red and green serve as the two entries of the "two faced" shader, so the final Co tells which
// entry ran. Later they are also the colours of two separate materials.
KtStatus red(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{1, 0, 0};
  return 0;
}
KtStatus green(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{0, 1, 0};
  return 0;
}
// Stands in for a whole pipeline and runs no other shader. The value 9 is one that no colour
// shader here produces, so finding it in Co proves that the material's own pipeline ran.
KtStatus grey_pipeline(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{9, 9, 9};
  return 0;
}

// Each test gets a new fixture and with it a new kernel, so controls set by one test start afresh
// in the next. A failed ASSERT in SetUp keeps the test body from running on a kernel that did not
// start.
class RoadTest : public ::testing::Test {
 protected:
  Kernel kernel{{.polygons = true}};
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    define_default_shaders();
    ASSERT_TRUE(define(KI_SHADER_CLASS_TRANSPARENCY, "half", half_transparency));
    ASSERT_TRUE(define(KI_SHADER_CLASS_TRANSPARENCY, "clear", clear_transparency));
    ASSERT_TRUE(define(KI_SHADER_CLASS_REFLECTANCE, "black", black_reflectance));
    // The plain function is red, and the extra entry puts green under the full entry. Method 2
    // runs the preview entry and is expected to give red, while method 3 gives green.
    ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "two faced", red, {},
                       {{KI_SHADER_ENTRY_FULL, ki::as_func(green)}}));
    ASSERT_TRUE(define(KI_SHADER_CLASS_PIPELINE, "grey", grey_pipeline));
  }
};

TEST_F(RoadTest, ARenderBracketsTheImageAndEveryThreadThatShades) {
  EventLog log({KI_EVENT_THREAD_INITIALISE, KI_EVENT_THREAD_TERMINATE});
  EXPECT_EQ(KiShadingTerminateThread(), 0u) << "a thread that never started does nothing";
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  // Returns success without a second start: the log checked at the end has no extra event for this
  // call.
  EXPECT_EQ(KiShadingInitialiseThread(), 0u) << "the image started its own thread";
  for (int i = 0; i < 2; ++i) {
    // The flag reads 0 here although the image has already started the calling thread, so it is
    // kept for each thread. EXPECT is used because an ASSERT would only leave the lambda, not the
    // test.
    EXPECT_EQ(on_worker([] {
                EXPECT_EQ(context()->thread_initialised, 0u) << "a worker starts its own thread";
                EXPECT_EQ(KiShadingInitialiseThread(), 0u);
                EXPECT_EQ(KiShadingTerminateThread(), 0u);
                EXPECT_EQ(KiShadingTerminateThread(), 0u) << "a thread that ended does nothing";
              }),
              0u);
  }
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
  // Read in order: the image starts its own thread, the first worker starts and ends, the second
  // starts and ends, then the image ends its own thread. The calls that do nothing leave no event.
  EXPECT_EQ(log.ids, (std::vector<KtNat32>{1, 1, 2, 1, 2, 2}));
  ASSERT_EQ(log.threads.size(), 6u);
  EXPECT_EQ(log.threads.front(), std::this_thread::get_id());
  EXPECT_EQ(log.threads.back(), std::this_thread::get_id()) << "the image ends its own thread";
  // Compared with this thread only. The two workers cannot be told apart reliably by id, since an
  // id may be reused once its thread has ended.
  EXPECT_NE(log.threads[1], std::this_thread::get_id());
  EXPECT_EQ(context()->image_initialised, 0u);
  EXPECT_EQ(context()->thread_initialised, 0u);
}

// The side follows from unitI and the quad's normal (0, 0, 1). With an incident z of 1 both point
// the same way, so the eye is behind the quad: a two-sided one gets reverse 1 and Ng (0, 0, -1), a
// one-sided one keeps its normal.
TEST_F(RoadTest, APolygonGetsItsNormalAndTheSideTheEyeSees) {
  struct Case {
    bool two_sided;
    float incident_z;  // unitI: from the eye towards the quad
    KtBoolean reverse;
    float ng_z;
  };
  const Case cases[] = {
      {true, -1, 0, 1},   // seen from the front
      {true, 1, 1, -1},   // a two-sided polygon seen from behind turns round
      {false, -1, 0, 1},
      {false, 1, 0, 1},   // a one-sided polygon never does
  };
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "two-sided " << k.two_sided << ", incident z " << k.incident_z);
    // A new quad for every row, because initialising the same polygon again repeats no work and
    // would keep the side of the first row.
    Quad q = make_quad(false, k.two_sided);
    KtShaderGlobals *g = globals();
    // Must be set before the polygon is initialised, which reads it to choose the side. The
    // fixture asks for no view; in the eye-ray tests, which have one, the eye decides and a stale
    // unitI must not.
    g->unitI = KtVector{0, 0, k.incident_z};
    // A value that cannot be mistaken for the default of 1, so the checks below prove that the
    // initialisation writes both.
    g->ds = g->dt = 7.0f;
    ASSERT_EQ(KiShadingInitialisePolygon(q.prim, q.poly), 0u);
    expect_vector(g->Ng, 0, 0, k.ng_z, "Ng");
    EXPECT_EQ(g->reverse, k.reverse);
    EXPECT_EQ(g->inside_solid, k.reverse) << "the solid-inside test follows the side";
    // Without texture coordinates the derivatives are the defaults.
    expect_vector(*g->dPds, 1, 0, 0, "dPds");
    expect_vector(*g->dPdt, 0, -1, 0, "dPdt");
    EXPECT_EQ(g->ds, 1.0f);
    EXPECT_EQ(g->dt, 1.0f);
    // Negative means not set yet: the pixel ray function then takes the screen position from the
    // image position xi and yi.
    EXPECT_EQ(g->xs, -1.0f);
    EXPECT_EQ(g->ys, -1.0f);
    EXPECT_EQ(g->prim, q.prim);
    EXPECT_EQ(g->poly, q.poly);
    KiPrimitiveDestroy(q.prim);
  }
}

// Two things are remembered separately, the primitive's surface and the polygon's side. The test
// spoils the inputs and a result between calls, so that any repeated work would leave a visible
// trace.
TEST_F(RoadTest, InitialisingTheSamePolygonAgainSignalsButRepeatsNoWork) {
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  Quad q = make_quad(false, true);
  EventLog log({KI_EVENT_POLYGON_INITIALISED});
  KtShaderGlobals *g = globals();
  g->unitI = KtVector{0, 0, -1};
  ASSERT_EQ(KiShadingInitialisePolygon(q.prim, q.poly), 0u);
  const KtFunc colour = g->execute[kSlotColour];
  ASSERT_NE(colour, nullptr);
  // What would change the result if the work were done again.
  g->unitI = KtVector{0, 0, 1};
  // Acts as a marker. Setting up the surface fills this slot again, so it stays null for as long
  // as only the polygon part, or nothing, is redone.
  g->execute[kSlotColour] = nullptr;
  ASSERT_EQ(KiShadingInitialisePolygon(q.prim, q.poly), 0u);
  // The event is sent on every call, even on one that finds its work already done, so listeners
  // cannot take it as a sign of a new polygon.
  EXPECT_EQ(log.count(KI_EVENT_POLYGON_INITIALISED), 2);
  EXPECT_EQ(g->reverse, 0u);
  expect_vector(g->Ng, 0, 0, 1, "Ng");
  EXPECT_EQ(g->execute[kSlotColour], nullptr);
  // Another polygon of the same primitive: only the polygon part runs again.
  ASSERT_EQ(KiShadingInitialisePolygon(q.prim, nullptr), 0u);
  // unitI has pointed along the normal since it was changed above, but only now, with a different
  // polygon pointer, is the side worked out again.
  EXPECT_EQ(g->reverse, 1u);
  EXPECT_EQ(g->execute[kSlotColour], nullptr) << "the surface was not set up again";
  // A new primitive does both.
  Quad r = make_quad(false, true);
  ASSERT_EQ(KiShadingInitialisePolygon(r.prim, r.poly), 0u);
  // Both quads are made without a material of their own, so the same colour function as at the
  // first set-up is expected back.
  EXPECT_EQ(g->execute[kSlotColour], colour);
  EXPECT_EQ(log.count(KI_EVENT_POLYGON_INITIALISED), 4);
  KiPrimitiveDestroy(q.prim);
  KiPrimitiveDestroy(r.prim);
}

TEST_F(RoadTest, TheDefaultPipelineCombinesTransparencyReflectanceAndAddedColour) {
  struct Case {
    const char *transparency;  // null: the material has none
    const char *reflectance;
    KtColour added;
    KtColour co, to;
    float alpha;
  };
  const KtColour zero{0, 0, 0}, half{0.5f, 0.5f, 0.5f};
  // The colour shader gives (0.25, 0.5, 0.75) at the shaded vertex. With "half", alpha is 0.5 and
  // Co.r becomes 0.5 * 0.25 = 0.125; with "clear", alpha 0 leaves nothing. In the last row the
  // reflectance adds 0 and the added colour 0.5 * 0.25 = 0.125.
  const Case cases[] = {
      {nullptr, "matte", zero, {0.25f, 0.5f, 0.75f}, zero, 1.0f},
      {"half", "matte", zero, {0.125f, 0.25f, 0.375f}, {0.3f, 0.3f, 0.3f}, 0.5f},
      {"clear", "matte", zero, zero, zero, 0.0f},
      {nullptr, "black", zero, zero, zero, 1.0f},
      {nullptr, "black", half, {0.125f, 0.25f, 0.375f}, zero, 1.0f},  // half the colour shader's colour
  };
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << (k.transparency ? k.transparency : "opaque") << " " << k.reflectance);
    KtMaterial *m = KiMaterialCreate();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, k.reflectance), 0u);
    // The flag and the shader are separate settings of the material, so each row fixes both and
    // they agree.
    m->transparent = 0;
    if (k.transparency) {
      ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, k.transparency), 0u);
      m->transparent = 1;
    }
    // The control keeps its value from one row to the next, so the rows without added colour have
    // to set it back to zero.
    ASSERT_EQ(set_control(KI_CTL_SHADING_ADDED_COLOUR, colour_value(k.added.r, k.added.g, k.added.b)), 0u);
    Quad q = make_quad(true, false, m);
    KtShaderGlobals *g = globals();
    g->unitI = KtVector{0, 0, -1};
    ASSERT_EQ(KiShadingInitialisePolygon(q.prim, q.poly), 0u);
    // Starts at a value that is neither black nor white, so the check for black below shows that
    // the pipeline wrote through the pointer.
    KtColour ti{0.7f, 0.7f, 0.7f};
    g->Ti = &ti;
    ASSERT_EQ(KiVertexShade(q.prim, q.vertices[2]), 0u);
    expect_colour(g->Co, k.co.r, k.co.g, k.co.b, "Co");
    expect_colour(g->To, k.to.r, k.to.g, k.to.b, "To");
    EXPECT_FLOAT_EQ(g->alpha, k.alpha);
    if (!k.transparency) expect_colour(ti, 0, 0, 0, "without a transparency shader *Ti is black");
    // The default vertex shader filled the sample from the vertex.
    EXPECT_EQ(*g->Pw, (KtPoint{1, 1, 0}));
    EXPECT_EQ(*g->P, (KtPoint{1, 1, 0})) << "no transform";
    expect_vector(*g->N, 0, 0, 1, "N");
    expect_vector(g->Ni, 0, 0, 1, "Ni");
    EXPECT_EQ(g->s, 1.0f);
    EXPECT_EQ(g->t, 1.0f);
    // Compares addresses: a sample without vertex colour points at the context's shared black, so
    // nothing should write through Ci in that state.
    EXPECT_EQ(g->Ci, &context()->black) << "the vertices carry no colour";
    EXPECT_EQ(g->du, 1.0f);
    KiPrimitiveDestroy(q.prim);
    KiMaterialDestroy(m);
  }
}

TEST_F(RoadTest, TheShadingMethodChoosesWhatEveryShaderRuns) {
  struct Case {
    KtInt32 method;
    bool own_pipeline;
    KtColour co;
    KtInt32 entry;
  };
  // Co names the path taken: (0.1, 0.2, 0.3) is the material's average colour, red the preview
  // entry, green the full entry and 9 the material's own pipeline. The first row has such a
  // pipeline too and must still give the average.
  const Case cases[] = {
      {1, true, {0.1f, 0.2f, 0.3f}, KI_SHADER_ENTRY_PREVIEW},  // the average colour; the material's pipeline is ignored
      {2, false, {1, 0, 0}, KI_SHADER_ENTRY_PREVIEW},
      {3, false, {0, 1, 0}, KI_SHADER_ENTRY_FULL},
      {2, true, {9, 9, 9}, KI_SHADER_ENTRY_PREVIEW},  // the material's own pipeline
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "method " << k.method << ", own pipeline " << k.own_pipeline);
    KtMaterial *m = KiMaterialCreate();
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "two faced"), 0u);
    if (k.own_pipeline) {
      ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_PIPELINE, "grey"), 0u);
    }
    m->average_colour = KtColour{0.1f, 0.2f, 0.3f};
    Quad q = make_quad(false, false, m);
    // The method is chosen when the image starts, so every row opens and closes an image of its
    // own.
    ASSERT_EQ(KiShadingInitialiseImage(k.method), 0u);
    EXPECT_EQ(context()->execution_entry, k.entry);
    ASSERT_EQ(KiShadingInitialisePolygon(q.prim, q.poly), 0u);
    // Records the method the surface was set up with. The cast only avoids comparing signed with
    // unsigned.
    EXPECT_EQ(globals()->bound_method, static_cast<KtNat32>(k.method));
    ASSERT_EQ(KiVertexShade(q.prim, q.vertices[0]), 0u);
    expect_colour(globals()->Co, k.co.r, k.co.g, k.co.b, "Co");
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
    KiPrimitiveDestroy(q.prim);
    KiMaterialDestroy(m);
  }
}

// Three rules in turn: only some methods may be forced, a forced one beats the argument of the
// image start, and an argument of 0 leaves the current method alone. Methods 1 and 4 are refused
// and leave nothing forced.
TEST_F(RoadTest, AForcedMethodWinsAndMethodZeroKeepsTheCurrentOne) {
  EXPECT_EQ(KiShadingSetMethod(1), kBad);
  EXPECT_EQ(KiShadingSetMethod(4), kBad);
  EXPECT_EQ(context()->forced_shading_method, 0);
  ASSERT_EQ(KiShadingSetMethod(3), 0u);
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  EXPECT_EQ(context()->shading_method, 3);
  EXPECT_EQ(context()->execution_entry, KI_SHADER_ENTRY_FULL);
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
  // Zero lifts the forced method, but shading_method still holds the 3 of the image before, which
  // is what the next start keeps.
  ASSERT_EQ(KiShadingSetMethod(0), 0u);
  ASSERT_EQ(KiShadingInitialiseImage(0), 0u);
  EXPECT_EQ(context()->shading_method, 3) << "method 0 keeps the method";
  // The entry is not derived from the kept method: shading_method is still 3, yet a start with 0
  // selects the preview entry.
  EXPECT_EQ(context()->execution_entry, KI_SHADER_ENTRY_PREVIEW);
  // A second start without an end only redoes the per-call steps.
  context()->shading_method = 2;
  // Cleared by hand as a probe. Had the once-per-image steps run again, they would have started
  // this thread and set the flag back to 1.
  context()->thread_initialised = 0;
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  EXPECT_EQ(context()->execution_entry, KI_SHADER_ENTRY_FULL);
  EXPECT_EQ(context()->thread_initialised, 0u) << "the once-per-image steps did not run";
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
}

TEST_F(RoadTest, ImageStartDerivesTheWrappedSoftnessInverse) {
  struct Case {
    float softness, inverse;
  };
  // The inverse is one over the softness, 1 / 0.5 = 2, except that a tiny softness gives 0: 0.0005
  // does not become 2000. The control is set before each start because the value is derived there.
  for (const Case &k : {Case{0.0005f, 0.0f}, Case{0.5f, 2.0f}, Case{1.0f, 1.0f}}) {
    ASSERT_EQ(set_control(KI_CTL_SHADING_WRAPPED_SOFTNESS, ki::data_float(k.softness)), 0u);
    ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
    EXPECT_FLOAT_EQ(context()->wrapped_softness_inverse, k.inverse) << k.softness;
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
  }
}

// A second start without an end takes the new settings but starts nothing twice:
// no second thread start, and the sample's To and alpha are left as they are.
TEST_F(RoadTest, ASecondImageStartWithoutAnEndOnlyTakesTheNewSettings) {
  EventLog log({KI_EVENT_THREAD_INITIALISE, KI_EVENT_THREAD_TERMINATE});
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  EXPECT_EQ(context()->execution_entry, KI_SHADER_ENTRY_PREVIEW);
  KtShaderGlobals *g = globals();
  // Four fields are dirtied to split the start's work in two: sample_type and inside_solid must be
  // reset by the second start, alpha and To must survive it.
  g->sample_type = KI_SAMPLE_REFLECTED;
  g->inside_solid = 1;
  g->alpha = 0.25f;
  g->To = KtColour{0.5f, 0.5f, 0.5f};
  ASSERT_EQ(set_control(KI_CTL_SHADING_WRAPPED_SOFTNESS, ki::data_float(0.5f)), 0u);
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  EXPECT_EQ(g->sample_type, KI_SAMPLE_PIXEL);
  EXPECT_EQ(g->inside_solid, 0u);
  EXPECT_EQ(context()->execution_entry, KI_SHADER_ENTRY_FULL);
  EXPECT_FLOAT_EQ(context()->wrapped_softness_inverse, 2.0f);
  EXPECT_EQ(g->alpha, 0.25f);
  EXPECT_EQ(g->To, (KtColour{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(log.ids, (std::vector<KtNat32>{KI_EVENT_THREAD_INITIALISE}));
  // Starts are not counted, so this single end closes the image after two starts and sends a
  // single thread event.
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
  EXPECT_EQ(context()->image_initialised, 0u) << "one end closes the image";
  EXPECT_EQ(log.ids, (std::vector<KtNat32>{KI_EVENT_THREAD_INITIALISE, KI_EVENT_THREAD_TERMINATE}));
}

/* ---- secondary rays ------------------------------------------------------------------------------ */

Quad g_hit;
// The call-backs below have fixed signatures with no room for test data, so the shader, the quad
// to hit and the findings are shared through globals.
KtShader *g_recursing = nullptr;
int g_levels = 0;
KtInt32 g_deepest = 0;
// Failure and white are the starting values, so the test cannot pass if the innermost level is
// never reached.
KtStatus g_innermost = 1;
KtColour g_innermost_colour{1, 1, 1};

// Reports the middle of the quad for every ray, so no ray ever misses and only the depth limit can
// end the recursion.
KtStatus intersect(KtPrim **prim, KtPolygon **poly, KtPoint *point) {
  *prim = g_hit.prim;
  *poly = g_hit.poly;
  *point = KtPoint{0.5f, 0.5f, 0};
  return 0;
}

// Shades by tracing one ray deeper, as a mirror facing a mirror would.
KtStatus recursing_pipeline(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  ++g_levels;
  g_deepest = std::max(g_deepest, context()->ray_depth);
  const KtPoint origin{0.5f, 0.5f, 1};
  const KtVector down{0, 0, -1};
  KtColour behind{1, 1, 1};
  const KtStatus s = KsRayShadePipeline(&origin, &down, g_recursing, &behind);
  // Checked after the nested call has returned, so it also relies on that call putting the depth
  // back. At the limit of 150 the ray just traced was the 151st, and its status and colour are
  // kept for the test.
  if (context()->ray_depth == KI_RAY_DEPTH_LIMIT) {
    g_innermost = s;
    g_innermost_colour = behind;
  }
  // A constant that does not depend on what lies behind, so the outermost ray returns 0.5 however
  // deep the recursion went.
  g->Co = KtColour{0.5f, 0.5f, 0.5f};
  return 0;
}

// Does without the fixture because the fake ray tracer has to be installed before the system is
// started. The inner block destroys the kernel before the fakes are reset, so the module outlives
// its user.
TEST(RoadRays, The151stNestedSecondaryRayIsBlackAndTheDepthComesBack) {
  kitest::FakeModule &tracer = kitest::make_fake(136, "kiraycor");
  tracer.callbacks[0x880006u] = ki::as_func(intersect);
  {
    Kernel kernel({.polygons = true});
    KiInstallModule(tracer.entry());
    ASSERT_EQ(KiSystemStart(), 0u);
    define_default_shaders();
    ASSERT_TRUE(define(KI_SHADER_CLASS_PIPELINE, "recursing", recursing_pipeline));
    g_recursing = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "recursing");
    g_hit = make_quad(false, false);
    ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
    EXPECT_EQ(context()->ray_tracer_connected, 0u) << "no initialise call-back";
    // Intersection works without the tracer being connected: the two are separate, and here only
    // the intersect call-back is supplied.
    ASSERT_NE(context()->ray_trace_intersect, nullptr);
    const KtPoint origin{0.5f, 0.5f, 1};
    const KtVector down{0, 0, -1};
    KtColour out{0, 0, 0};
    EXPECT_EQ(KsRayShadePipeline(&origin, &down, g_recursing, &out), 0u);
    EXPECT_EQ(g_levels, KI_RAY_DEPTH_LIMIT);
    EXPECT_EQ(g_deepest, KI_RAY_DEPTH_LIMIT);
    EXPECT_EQ(g_innermost, 0u);
    EXPECT_EQ(g_innermost_colour, (KtColour{0, 0, 0}));
    EXPECT_EQ(out, (KtColour{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(context()->ray_depth, 0);
    EXPECT_EQ(context()->shading_pipeline.shader, context()->default_pipeline) << "the current pipeline is back";
    // The null origin and the null output are what is refused. A null shader alone is accepted, as
    // the next test shows.
    EXPECT_EQ(KsRayShadePipeline(nullptr, &down, nullptr, &out), kBad);
    EXPECT_EQ(KsRayShadePipeline(&origin, &down, nullptr, nullptr), kBad);
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
    KiPrimitiveDestroy(g_hit.prim);
    KiShaderDestroy(g_recursing);
  }
  kitest::reset_fakes();
}

TEST_F(RoadTest, ASecondaryRayThatHitsNothingIsBlack) {
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  const KtPoint origin{0, 0, 1};
  const KtVector down{0, 0, -1};
  // White at first, so the check proves that a miss writes black. It is not an error: the status
  // is 0 and the depth is restored.
  KtColour out{1, 1, 1};
  EXPECT_EQ(KsRayShadePipeline(&origin, &down, nullptr, &out), 0u);
  EXPECT_EQ(out, (KtColour{0, 0, 0}));
  EXPECT_EQ(context()->ray_depth, 0);
}

// A hit is interpolated into the thread's vertex buffer, which grows to a layout's
// vertex; one that cannot grow leaves the hit unshaded (status 6).
TEST_F(RoadTest, AHitWhoseVertexDoesNotFitTheBufferIsNotShaded) {
  constexpr KtNat32 kFloats = 100;  // 400 bytes: more than the buffer starts with
  const KtNat32 big = KiVertexDeclareProperty("kishadertest:big", KI_TYPE_FLOAT, kFloats);
  ASSERT_NE(big, 0u);
  static const float world[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  static float values[4 * kFloats] = {};
  const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, big};
  const _data data[2] = {ki::data_ptr(world), ki::data_ptr(values)};
  KtPrim *prim = KiPrimitiveCreatePolygon(4, 2, codes, data);
  ASSERT_NE(prim, nullptr);
  // Precondition of the test: a vertex that already fitted would need no allocation, and the
  // injected failure would never be met.
  ASSERT_GT(KiContentsGetEntitySize(prim->contents, KI_CONTENTS_VERTEX), si::kBufferBytes);
  KiPrimitiveSetTag(prim, KiPrimitiveTagGenerate());
  KtMaterial *m = KiMaterialCreate();
  KiPrimitiveSetMaterial(prim, m);
  _data v = ki::data_none();
  KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_POLYS, &v);
  KtPolygon *poly = *static_cast<KtPolygon **>(v.value.ptr);
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  KtShaderGlobals *g = globals();
  const KtPoint eye{0.25f, 0.5f, 1};
  const KtVector down{0, 0, -1};
  // Puts the hit where the ray arrives: from the eye at z = 1, a distance of 1 straight down gives
  // (0.25, 0.5, 0). Co gets a value that shading would replace. Run before each attempt so that
  // both start alike.
  auto hit = [&] {
    g->Pw = &g->Pw_storage;
    g->Pw_storage = KtPoint{0.25f, 0.5f, 0};
    g->modI = 1;
    g->Co = KtColour{7, 7, 7};
  };
  ASSERT_EQ(KiShadingInitialisePolygon(prim, poly), 0u);
  hit();
  // Armed only after the polygon has been initialised, so the allocation that fails is the one
  // made inside KiRayShade.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  const KtStatus s = KiRayShade(&eye, &down, prim, poly);
  const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
  ki::fault::disarm(ki::fault::Site::allocate);
  // Asserted after disarming, so leaving the test here cannot carry the fault into later code.
  // Without this check a failure that was never injected could go unnoticed.
  ASSERT_TRUE(injected);
  EXPECT_EQ(s, KI_STATUS_VERTEX_BUFFER);
  EXPECT_EQ(g->Co, (KtColour{7, 7, 7})) << "not shaded";
  // A failed growth leaves no layout recorded, so the next hit does not take the buffer as ready.
  // The second attempt grows it and records this primitive's contents as the key.
  EXPECT_EQ(context()->vertex_buffer.key, nullptr);
  hit();
  EXPECT_EQ(KiRayShade(&eye, &down, prim, poly), 0u);
  EXPECT_EQ(g->Co, (KtColour{0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(*g->Pw, (KtPoint{0.25f, 0.5f, 0})) << "the vertex interpolated at the hit";
  EXPECT_EQ(g->unitI, down);
  EXPECT_EQ(g->E, eye);
  EXPECT_EQ(context()->vertex_buffer.key, prim->contents);
  KiPrimitiveDestroy(prim);
  KiMaterialDestroy(m);
}

/* ---- a vertex stage that prepares its own surface ------------------------------------------------ */

// A renderer's own vertex stage, as a cache that shades points without their polygons
// has: it prepares the surface the sample names (the primitive's own material), then
// fills the sample from the vertex as the default stage does.
KtStatus preparing_vertex(KtShaderProto *, void *globals, void *, void *vertex) {
  // The primitive is read from the globals, so it must be named there before this stage runs. The
  // two statuses are or-ed: the vertex is prepared even if the first step fails, and a failure of
  // either leaves the result non-zero.
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtStatus s = KsShadingInitialisePrimitive(static_cast<KtPrim *>(g->prim), nullptr, nullptr, 0);
  return s | KiShaderPrepareVertex(g, vertex);
}

// The vertex shade names its primitive before the vertex stage runs; a stage that then
// prepares that primitive gets its shaders, not those of the primitive prepared before.
TEST_F(RoadTest, AVertexStageThatPreparesItsPrimitiveGetsItsMaterial) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "red", red));
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "green", green));
  // Vertex functions take a fourth argument, the vertex, so there is no plain execute function;
  // the stage is registered under both entries instead and runs with any of them.
  ASSERT_TRUE(define(KI_SHADER_CLASS_VERTEX, "preparing", nullptr, {},
                     {{KI_SHADER_ENTRY_PREVIEW, ki::as_func(preparing_vertex)},
                      {KI_SHADER_ENTRY_FULL, ki::as_func(preparing_vertex)}}));
  KtMaterial *reds = KiMaterialCreate(), *greens = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(reds, KI_SHADER_CLASS_COLOUR, "red"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(greens, KI_SHADER_CLASS_COLOUR, "green"), 0u);
  Quad a = make_quad(false, false, reds), b = make_quad(false, false, greens);
  KtShader *stage = KiShaderCreate(KI_SHADER_CLASS_VERTEX, "preparing");
  ASSERT_NE(stage, nullptr);
  auto shader_value = [](KtShader *shader) {
    _data v = ki::data_ptr(shader);
    v.type = KI_TYPE_SHADER;
    return v;
  };
  // Kept so that the control can be put back before the stage is destroyed, otherwise it would
  // still name a destroyed shader.
  KtShader *before = context()->vertex_pipeline.shader;
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  ASSERT_EQ(KiShaderGlobalsReset(), 0u);  // no polygon is set up on this road
  ASSERT_EQ(set_control(KI_CTL_SHADING_VERTEX_PIPELINE, shader_value(stage)), 0u);
  const struct {
    const Quad &before, &shaded;
    KtColour co;
  } rows[] = {{b, a, {1, 0, 0}}, {a, b, {0, 1, 0}}, {a, a, {1, 0, 0}}};
  // Each row first prepares one quad and then shades another. A stage that saw the earlier
  // primitive would give its colour, green instead of red in the first row. The last row covers
  // shading the primitive that is already prepared.
  for (const auto &row : rows) {
    ASSERT_EQ(KsShadingInitialisePrimitive(row.before.prim, nullptr, nullptr, 0), 0u);
    ASSERT_EQ(KiVertexShade(row.shaded.prim, row.shaded.vertices[0]), 0u);
    expect_colour(globals()->Co, row.co.r, row.co.g, row.co.b, "the shaded primitive's colour");
  }
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
  ASSERT_EQ(set_control(KI_CTL_SHADING_VERTEX_PIPELINE, shader_value(before)), 0u);
  KiShaderDestroy(stage);
  KiPrimitiveDestroy(a.prim);
  KiPrimitiveDestroy(b.prim);
  KiMaterialDestroy(reds);
  KiMaterialDestroy(greens);
}

/* ---- one shader by its class --------------------------------------------------------------------- */

int g_vertex_runs = 0;
// Touches nothing but the counter, so any change the test sees in the globals comes from the call
// that runs the shader.
KtStatus counting_vertex(KtShaderProto *, void *, void *, void *) {
  ++g_vertex_runs;
  return 0;
}
// Writes a direction and its length separately. The steps around the shader combine them, (0, 1,
// 0) times ds = 2 giving (0, 2, 0).
KtStatus shifting_space(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  *g->dPds = KtVector{0, 1, 0};
  g->ds = 2.0f;
  return 0;
}

// Needs no image: the shaders run directly on the globals of the fixture's kernel. A vertex shader
// is refused where there is no vertex to give it, while a texture space shader gets its pointers
// and flag prepared and its result scaled.
TEST_F(RoadTest, OneShaderRunsWithTheStepsOfItsClass) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_VERTEX, "counting", nullptr, {},
                     {{KI_SHADER_ENTRY_PREVIEW, ki::as_func(counting_vertex)},
                      {KI_SHADER_ENTRY_FULL, ki::as_func(counting_vertex)}}));
  ASSERT_TRUE(define(KI_SHADER_CLASS_TEXTURE_SPACE, "shifting", shifting_space));
  KtShader *vertex = KiShaderCreate(KI_SHADER_CLASS_VERTEX, "counting");
  KtShader *space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "shifting");
  KtShaderGlobals *g = globals();
  KtVector elsewhere{5, 5, 5};
  // Points away from the globals' own storage. The refused vertex shader must leave this pointer
  // alone, and the texture space shader must bring it back to dPds_storage.
  g->dPds = &elsewhere;
  EXPECT_EQ(KiShaderExecute(vertex), KI_STATUS_VERTEX_SHADER_NOT_RUN);
  EXPECT_EQ(g_vertex_runs, 0);
  EXPECT_EQ(g->dPds, &elsewhere) << "a vertex shader changes nothing";
  EXPECT_EQ(KsShaderExecute(vertex, g, nullptr), 0u) << "a vertex shader runs on a vertex";
  EXPECT_EQ(g_vertex_runs, 1);
  EventLog log({KI_EVENT_TEXTURE_COORDINATES_RESET});
  g->texture_space_done = 0;
  g->transform = nullptr;
  EXPECT_EQ(KiShaderExecute(space), 0u);
  EXPECT_EQ(g->dPds, &g->dPds_storage);
  expect_vector(*g->dPds, 0, 2, 0, "the derivative times its length, without a transform");
  EXPECT_EQ(g->texture_space_done, 1u);
  EXPECT_EQ(log.count(KI_EVENT_TEXTURE_COORDINATES_RESET), 1);
  // Having no shader to run counts as success, unlike the null reflectance refused in the last
  // test.
  EXPECT_EQ(KiShaderExecute(nullptr), 0u);
  KiShaderDestroy(vertex);
  KiShaderDestroy(space);
}

/* ---- a reflectance evaluated on the side ------------------------------------------------------------ */

KtStatus red_ray(KtColour *out, KtInt32, const KtPoint *, const KtVector *, KtDouble) {
  *out = KtColour{1, 0, 0};
  return 0;
}
KtStatus red_group(void *, void *, KtColour *out) {
  *out = KtColour{1, 0, 0};
  return 0;
}

// Three outcomes can be told apart: 9 if the probe never ran, red if lights or rays were still on,
// black if they were off.
KtColour g_ray_seen{9, 9, 9}, g_group_seen{9, 9, 9};

// Lights the sample from what the light groups and a traced ray give.
KtStatus probing_reflectance(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  SiContext *c = context();
  const KtPoint o{0, 0, 0};
  const KtVector d{0, 0, 1};
  KiRayTrace(&g_ray_seen, &o, &d, 1.0);
  reinterpret_cast<KtStatus (*)(void *, void *, KtColour *)>(c->light_group_function)(nullptr, g, &g_group_seen);
  // Different values for Co, To and alpha, so a mix-up between the three outputs would show.
  g->Co = KtColour{0.2f, 0.3f, 0.4f};
  g->To = KtColour{0.1f, 0.1f, 0.1f};
  g->alpha = 0.75f;
  return 0;
}

TEST_F(RoadTest, EvaluatingAReflectanceSwitchesLightsAndRaysOffAndBackOn) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_REFLECTANCE, "probing", probing_reflectance));
  KtShader *probe = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "probing");
  KtShader *colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  SiContext *c = context();
  // Installed before the evaluation, which has to hide both functions from the shader and then put
  // back exactly these.
  c->ray_shade_hook = ki::as_func(red_ray);
  c->light_group_function = ki::as_func(red_group);
  KtColour co{}, to{};
  KtFloat alpha = 0;
  ASSERT_EQ(KiShaderEvaluateReflectance(probe, nullptr, &co, &to, &alpha), 0u);
  EXPECT_EQ(g_ray_seen, (KtColour{0, 0, 0}));
  EXPECT_EQ(g_group_seen, (KtColour{0, 0, 0}));
  EXPECT_EQ(co, (KtColour{0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(to, (KtColour{0.1f, 0.1f, 0.1f}));
  EXPECT_EQ(alpha, 0.75f);
  EXPECT_EQ(c->ray_shade_hook, ki::as_func(red_ray));
  EXPECT_EQ(c->light_group_function, ki::as_func(red_group));
  KtColour traced{};
  const KtPoint o{0, 0, 0};
  const KtVector d{0, 0, 1};
  KiRayTrace(&traced, &o, &d, 1.0);
  EXPECT_EQ(traced, (KtColour{1, 0, 0})) << "rays reach the ray tracer again";
  // Refusals change nothing.
  EXPECT_EQ(KiShaderEvaluateReflectance(nullptr, nullptr, &co, &to, &alpha), kBad);
  // A valid shader of another class is refused just like a null one.
  EXPECT_EQ(KiShaderEvaluateReflectance(colour, nullptr, &co, &to, &alpha), kBad);
  ASSERT_TRUE(define(KI_SHADER_CLASS_REFLECTANCE, "empty"));
  KtShader *empty = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "empty");
  EXPECT_EQ(KiShaderEvaluateReflectance(empty, nullptr, &co, &to, &alpha), kBad) << "no execute function";
  // The hook is still in place after three refusals, so returning early does not leave rays
  // switched off.
  EXPECT_EQ(c->ray_shade_hook, ki::as_func(red_ray));
  KiShaderDestroy(empty);
  KiShaderDestroy(colour);
  KiShaderDestroy(probe);
}

}  // namespace
