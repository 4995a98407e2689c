// The built-in pipeline shaders and their registration, tone and clamp, the surface
// set-up's gating by the material, the transform of texture-space derivatives, and an
// image start that fails.

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "core/si_core.h"
#include "road/si_road.h"
#include "shading_test.h"

namespace {

using namespace shadetest;

// Red lies above 1, green below 0 and blue between them, so one shader shows both ends of the
// clamp at work and a channel it must leave alone.
KtStatus bright(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{2.0f, -1.0f, 0.5f};
  return 0;
}

// The kernel is a member, so it starts before SetUp and outlives TearDown, where the primitive and
// the material still need it. A test that makes further quads in locals destroys them itself;
// TearDown sees to q and m.
class PipelineTest : public ::testing::Test {
 protected:
  Kernel kernel{{.polygons = true}};
  KtMaterial *m = nullptr;
  Quad q;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    define_default_shaders();
    ASSERT_TRUE(define(KI_SHADER_CLASS_TRANSPARENCY, "half", half_transparency));
    ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "bright", bright));
    m = KiMaterialCreate();
  }
  void TearDown() override {
    // A test that never fills q leaves its primitive null. The primitive goes before the material
    // it was made with.
    if (q.prim) KiPrimitiveDestroy(q.prim);
    KiMaterialDestroy(m);
  }
  // Shades one vertex of the quad with the pipeline shader made of the prototype.
  KtShaderGlobals *shade_with(const char *pipeline, KtInt32 method = 2) {
    KtShader *p = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, pipeline);
    EXPECT_NE(p, nullptr) << pipeline;
    EXPECT_EQ(KiMaterialSetShader(m, p), 0u);
    // The test gives up its own hold as soon as the material has the shader; later steps reach the
    // pipeline through m->pipeline.
    KiShaderDestroy(p);
    q = make_quad(false, false, m);
    EXPECT_EQ(KiShadingInitialiseImage(method), 0u);
    KtShaderGlobals *g = context()->globals;
    // The incident direction points straight down on a quad whose normal is (0, 0, 1). It is set
    // after the image start and before the polygon's set-up.
    g->unitI = KtVector{0, 0, -1};
    // The helper ends at the polygon's set-up and hands back the globals, so that a caller can
    // preset or change them before it calls KiVertexShade.
    EXPECT_EQ(KiShadingInitialisePolygon(q.prim, q.poly), 0u);
    return g;
  }
};

TEST_F(PipelineTest, TheModuleRegistersItsPipelinesWithTheirEntriesAndCapabilities) {
  struct Case {
    KtNat32 class_id;
    const char *name;
    KtNat32 version;
    KtNat32 capability;
    KtNat32 flag3;
  };
  const Case cases[] = {{KI_SHADER_CLASS_PIPELINE, "default", 0x07010300u, 13, 35},
                        {KI_SHADER_CLASS_VERTEX, "default", 0x07010300u, 14, 35},
                        {KI_SHADER_CLASS_PIPELINE, "shadow map", 0x07030300u, 13, 35}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // The look-up needs the class as well as the name, since "default" is registered both as a
    // pipeline and as a vertex shader.
    KtShaderProto *p = KiShaderPrototypeFindFromName(k.class_id, k.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ks_si_proto_get_current_version(p), k.version);
    EXPECT_NE(p->execute.preview, nullptr);
    // Preview and full quality share one function, so the image's method does not change which
    // code these shaders run.
    EXPECT_EQ(p->execute.preview, p->execute.full);
    EXPECT_EQ(p->methods.prerender, nullptr);
    EXPECT_EQ(p->default_flags[3], k.flag3);
    KtShader *s = KiShaderCreate(k.class_id, k.name);
    // Starting from 0 makes the check below fail if the call succeeds without writing an answer.
    KtBoolean has = 0;
    EXPECT_EQ(KiShaderHasCapability(s, k.capability, &has), 0u);
    EXPECT_EQ(has, 1u);
    KiShaderDestroy(s);
  }
  KtShaderProto *vertex = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_VERTEX, "default");
  for (const char *global : {"Pw", "N", "s", "t", "dPds", "Pm"}) EXPECT_TRUE(KiShaderGetGlobalUse(vertex, global)) << global;
  EXPECT_FALSE(KiShaderGetGlobalUse(vertex, "Co"));
  // The three the application registers at start-up.
  EXPECT_EQ(kss_final_gather_pipeline(), 0u);
  EXPECT_EQ(kss_final_gather_translucency_p(), 0u);
  EXPECT_EQ(kss_add_displacement_pipeline(), 0u);
  KtShader *add = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "add displacement");
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(add, "scale factor", &v), 0u);
  EXPECT_EQ(v.value.flt, 1.0f);
  ASSERT_EQ(KiShaderGetArg(add, "use addition", &v), 0u);
  EXPECT_EQ(v.value.boolean, 0u);
  KiShaderDestroy(add);
}

TEST_F(PipelineTest, TheShadowMapPipelineComputesTransparencyOnly) {
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "half"), 0u);
  // With method 2 the polygon's set-up leaves transparency out unless the material is marked
  // transparent, so the mark must be made before shade_with runs that set-up.
  m->transparent = 1;
  KtShaderGlobals *g = shade_with("shadow map");
  // The colour is preset after the set-up to values the shaders here would not produce, so a
  // pipeline that wrote any colour, even black, would be noticed.
  g->Co = KtColour{0.9f, 0.8f, 0.7f};
  ASSERT_EQ(KiVertexShade(q.prim, q.vertices[0]), 0u);
  EXPECT_EQ(g->Co, (KtColour{0.9f, 0.8f, 0.7f})) << "no colour, reflectance or foreground";
  EXPECT_EQ(g->To, (KtColour{0.3f, 0.3f, 0.3f}));
  EXPECT_EQ(g->alpha, 0.5f);
}

TEST_F(PipelineTest, AddDisplacementWithoutDisplacementLeavesTheColour) {
  ASSERT_EQ(kss_add_displacement_pipeline(), 0u);
  KtShaderGlobals *g = shade_with("add displacement");
  ASSERT_EQ(KiVertexShade(q.prim, q.vertices[0]), 0u);
  // The expected values are the plain colour of the default colour shader: with no displacement
  // the pipeline adds nothing to it.
  EXPECT_NEAR(g->Co.r, 0.25f, 1e-6);
  EXPECT_NEAR(g->Co.g, 0.5f, 1e-6);
  EXPECT_NEAR(g->Co.b, 0.75f, 1e-6);
  // With addition: the highlight of the fixed light and the shift.
  _data yes = ki::data_bool(1);
  // The argument is changed on the shader the material holds, which is then reset. The same vertex
  // is shaded again without repeating the polygon's set-up.
  ASSERT_EQ(KiShaderSetArg(m->pipeline, "use addition", &yes), 0u);
  KiShaderReset(m->pipeline);
  ASSERT_EQ(KiVertexShade(q.prim, q.vertices[0]), 0u);
  // unitI (0, 0, -1) reflects about (0, 0, 1) to (0, 0, 1): sp = 0.7071.
  const float highlight = std::pow(0.7071f, 4.0f);
  // 0.7071 to the fourth power is about 0.24999, so the highlight and the shift cancel almost
  // exactly and red is expected at about 0.25 again.
  EXPECT_NEAR(g->Co.r, 0.25f + highlight - 0.24999f, 1e-5);
}

TEST_F(PipelineTest, FinalGatherTurnsTheNormalToTheEyeAndRestoresTheDerivatives) {
  ASSERT_EQ(kss_final_gather_pipeline(), 0u);
  KtShaderGlobals *g = shade_with("final gather");
  g->I = KtVector{0, 0, 1};  // from below
  // dPds is a pointer, so the vector itself is copied before shading; keeping the pointer would
  // compare the result with itself.
  const KtVector dpds = *g->dPds;
  ASSERT_EQ(KiVertexShade(q.prim, q.vertices[0]), 0u);
  // The incident direction (0, 0, 1) travels along the quad's normal, so the shader must flip the
  // normal to (0, 0, -1) for it to face the eye.
  EXPECT_EQ(*g->N, (KtVector{0, 0, -1}));
  EXPECT_EQ(*g->dPds, dpds);
  EXPECT_EQ(g->Co, (KtColour{0, 0, 0})) << "kt 0 and no lights: Co x D is black";
}

// A gather ray whose first trace meets its own start is traced again from a little
// further along; the surface it then meets is still shaded as seen from the sample
// itself, not from the point the retry started at.
namespace gather {
// The fake tracer's callbacks and the test share this state. The length of starts counts the
// traces so far and thereby selects the answer, so it must be emptied before the sample is shaded.
Quad own, far;
std::vector<KtPoint> starts;
KtPoint point{0, 0, 0};
// The eye and the incident direction start at values the test does not expect, so its checks fail
// if the recording shader never runs.
KtPoint seen_eye{-1, -1, -1};
KtVector seen_incident{-1, -1, -1};

// Direction and distances are ignored; the answers are scripted. The first trace meets the
// sample's own quad at the origin, which provokes the retry, and later ones meet the far quad at
// (0.5, 0.5, 0).
KtPolygon *visibility(const KtPoint *origin, const KtVector *, KtDouble, KtDouble, KtPolygon *) {
  starts.push_back(*origin);
  const bool first = starts.size() == 1;
  point = first ? KtPoint{0, 0, 0} : KtPoint{0.5f, 0.5f, 0};
  return first ? own.poly : far.poly;
}

// Gives the details of the hit that the latest visibility call reported. It adds no start of its
// own, so both callbacks agree on which trace is meant.
KtStatus intersect(KtPrim **prim, KtPolygon **poly, KtPoint *at) {
  const bool first = starts.size() == 1;
  *prim = first ? own.prim : far.prim;
  *poly = first ? own.poly : far.poly;
  *at = point;
  return 0;
}

// Keeps the eye and the incident direction with which the met surface is shaded, and returns a
// known colour that the test can find again in the gathering sample.
KtStatus recording(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  seen_eye = g->E;
  seen_incident = g->I;
  g->Co = KtColour{0.25f, 0.5f, 0.75f};
  return 0;
}
}  // namespace gather

// The fake tracer is filled in before it is installed, and the system starts after that. The inner
// block ends the kernel's life before the fakes are reset, so the kernel never outlives the module
// it was given.
TEST(GatherRays, ASurfaceMetAfterARetryIsSeenFromTheSample) {
  kitest::FakeModule &tracer = kitest::make_fake(136, "kiraycor");
  tracer.callbacks[0x880003u] = ki::as_func(gather::visibility);
  tracer.callbacks[0x880006u] = ki::as_func(gather::intersect);
  {
    Kernel kernel({.polygons = true});
    KiInstallModule(tracer.entry());
    ASSERT_EQ(KiSystemStart(), 0u);
    define_default_shaders();
    ASSERT_EQ(kss_final_gather_pipeline(), 0u);
    ASSERT_TRUE(define(KI_SHADER_CLASS_PIPELINE, "recording", gather::recording));
    // One material sends out the gather ray and the other is on the quad the ray finds; its
    // recording pipeline reports how that quad was seen.
    KtMaterial *gathering = KiMaterialCreate(), *seen = KiMaterialCreate();
    ASSERT_EQ(KiMaterialSetShaderByPrototype(gathering, KI_SHADER_CLASS_PIPELINE, "final gather"), 0u);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(seen, KI_SHADER_CLASS_PIPELINE, "recording"), 0u);
    gather::own = make_quad(false, false, gathering);
    gather::far = make_quad(false, false, seen);
    gather::starts.clear();
    // Casting no shadow, the sample's colour is what the ray finds.
    ASSERT_EQ(KiPrimitiveSetShadowCast(gather::own.prim, 0), 0u);
    ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
    KtShaderGlobals *g = context()->globals;
    // With r = sqrt(0.5) the direction (r, r, 0) has length 1 and points along the diagonal on
    // which the scripted hit (0.5, 0.5, 0) lies.
    const KtFloat r = std::sqrt(0.5f);
    g->unitI = KtVector{r, r, 0};
    g->I = g->unitI;
    ASSERT_EQ(KiShadingInitialisePolygon(gather::own.prim, gather::own.poly), 0u);
    ASSERT_EQ(KiVertexShade(gather::own.prim, gather::own.vertices[0]), 0u);
    ASSERT_EQ(gather::starts.size(), 2u);
    EXPECT_EQ(gather::starts[0], (KtPoint{0, 0, 0}));
    EXPECT_GT(gather::starts[1].x, 0.0f) << "the retry starts further along";
    EXPECT_EQ(gather::seen_eye, (KtPoint{0, 0, 0}));
    // The incident vector is the hit less the sample: (0.5, 0.5, 0) - (0, 0, 0). Measured from the
    // retry's start it would come out shorter.
    EXPECT_EQ(gather::seen_incident, (KtVector{0.5f, 0.5f, 0}));
    EXPECT_EQ(g->Co, (KtColour{0.25f, 0.5f, 0.75f}));
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
    KiPrimitiveDestroy(gather::own.prim);
    KiPrimitiveDestroy(gather::far.prim);
    KiMaterialDestroy(gathering);
    KiMaterialDestroy(seen);
  }
  kitest::reset_fakes();
}

// The rows take the colour (2, -1, 0.5) through the clamp. A top of 1 gives (1, 0, 0.5), and a top
// of 0.25 also lowers blue, giving (0.25, 0, 0.25). With the clamp off, or the primitive flag set,
// the colour stays as it is.
TEST_F(PipelineTest, ToneAndClampIsAClampWithoutAToneList) {
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "bright"), 0u);
  struct Case {
    bool clamp;
    double top;
    KtPrimFlag flags;
    KtColour co;
  };
  const Case cases[] = {
      {true, 1.0, 0, {1.0f, 0.0f, 0.5f}},
      {true, 0.25, 0, {0.25f, 0.0f, 0.25f}},
      {false, 1.0, 0, {2.0f, -1.0f, 0.5f}},
      {true, 1.0, 0x80000000u, {2.0f, -1.0f, 0.5f}},  // inverse tone instead: nothing without a list
  };
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  for (const Case &k : cases) {
    ASSERT_EQ(set_control(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, ki::data_bool(k.clamp ? 1 : 0)), 0u);
    ASSERT_EQ(set_control(KI_CTL_SHADING_CLAMP_VERTEX_MAX, ki::data_double(k.top)), 0u);
    Quad r = make_quad(false, false, m);
    // The flag is set on a quad made for this row alone, before its set-up, so it cannot carry
    // over into another row.
    r.prim->flags |= k.flags;
    ASSERT_EQ(KiShadingInitialisePolygon(r.prim, r.poly), 0u);
    ASSERT_EQ(KiEyeVertexShade(r.prim, r.vertices[0], 0, 1.0, 1.0), 0u);
    EXPECT_EQ(context()->globals->Co, k.co) << k.clamp << " " << k.top << " " << k.flags;
    KiPrimitiveDestroy(r.prim);
  }
  // The controls still stand as the last row left them, clamp on and top 1, so a row added at the
  // end with other values can change what is expected here.
  context()->globals->Co = KtColour{-3, 3, 0.5f};
  ASSERT_EQ(KiToneShade(), 0u);
  EXPECT_EQ(context()->globals->Co, (KtColour{0, 1, 0.5f}));
  EXPECT_EQ(KiInverseToneShade(), 0u);
}

// A colour of the first numbers the sample draws from the shading and the scatter
// streams.
KtStatus drawing(KtShaderProto *, void *globals, void *) {
  // Red comes from the shading stream and green from the scatter stream, so a difference in either
  // one shows in the colour. Blue is fixed.
  static_cast<KtShaderGlobals *>(globals)->Co =
      KtColour{KiShadeRandomFloat(), static_cast<KtFloat>(KiRandomGeneratorDouble(context()->scatter_random)), 0};
  return 0;
}

// An eye sample takes the shadow maps' jitter and its random numbers from where its
// raster position puts them, whatever the samples shaded before it on the thread
// left: the same position gives the same start after any history, and neighbouring
// positions start apart. A ray-traced sample leaves the raster position as the tracer
// gave it.
TEST_F(PipelineTest, AnEyeSampleStartsTheJitterAndItsRandomNumbersWhereItsRasterPositionPutsThem) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "drawing", drawing));
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "drawing"), 0u);
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  q = make_quad(false, false, m);
  Quad other = make_quad(false, false, m);
  ASSERT_EQ(KiShadingInitialisePolygon(q.prim, q.poly), 0u);
  SiContext *c = context();
  const KtFloat positions[][2] = {{0, 0}, {1, 0}, {0, 1}, {340.5f, 450}, {341, 450.5f}, {639, 479}};
  std::set<KtInt32> starts;
  std::set<std::pair<KtFloat, KtFloat>> draws;
  // What a thread drew before the sample.
  auto history = [c](KtInt32 before) {
    c->random_table_position = before;
    for (KtInt32 k = 0; k < before; ++k) {
      KiShadeRandomFloat();
      KiRandomGeneratorDouble(c->scatter_random);
    }
  };
  for (const auto &at : positions) {
    // A negative start means that no reference has been taken yet for this position.
    KtInt32 start = -1;
    KtColour first{-1, -1, -1};
    for (const KtInt32 before : {0, 300, 511}) {
      history(before);
      c->globals->xs = at[0], c->globals->ys = at[1];
      ASSERT_EQ(KiEyeVertexShade(q.prim, q.vertices[0], 1, 1.0, 1.0), 0u);
      // The first history supplies the reference for the later ones. The comma keeps both
      // assignments under the if; as separate statements, the second would run every time and the
      // colour check below would compare a value with itself.
      if (start < 0) start = c->random_table_position, first = c->globals->Co;
      EXPECT_EQ(c->random_table_position, start) << at[0] << ", " << at[1] << " after " << before;
      EXPECT_EQ(c->globals->Co, first) << at[0] << ", " << at[1] << " after " << before;
      // The thread shaded another polygon before: this sample's set-up is its polygon's.
      history(before);
      ASSERT_EQ(KiShadingInitialisePolygon(other.prim, other.poly), 0u);
      // The raster position is written again after the other polygon's set-up, which clears it;
      // written earlier, it would be lost before the ray is shaded.
      c->globals->xs = at[0], c->globals->ys = at[1];
      const KtPoint eye{0.5f, 0.5f, 5};
      const KtVector down{0, 0, -1};
      // The ray need not meet vertex 0: the colour shader uses the random streams and nothing of
      // the surface, so its result can be compared with the vertex's colour.
      KiEyeRayShade(&eye, &down, q.prim, q.poly, 1, 1.0, 1.0);
      EXPECT_EQ(c->random_table_position, start) << "a ray-traced sample alike";
      EXPECT_EQ(c->globals->Co, first) << "a ray-traced sample alike";
      // The polygon's set-up cleared the raster position; the tracer gets it back, so
      // that its next sample, along one coordinate, keeps the other.
      EXPECT_EQ(c->globals->xs, at[0]);
      EXPECT_EQ(c->globals->ys, at[1]);
    }
    starts.insert(start);
    draws.insert({first.r, first.g});
  }
  // A start is a single integer, so one coincidence among the six positions is tolerated. The
  // pairs of drawn numbers must all differ.
  EXPECT_GE(starts.size(), std::size(positions) - 1) << "positions start apart";
  EXPECT_EQ(draws.size(), std::size(positions)) << "and draw apart";
  KiPrimitiveDestroy(other.prim);
}

TEST_F(PipelineTest, TheMaterialGatesTransparencyAndDisplacementInThePreviewMethod) {
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "half"), 0u);
  struct Case {
    KtInt32 method;
    KtBoolean transparent;
    bool runs;
  };
  // Method 2 follows the material's mark, while method 3 runs transparency even for a material
  // that is not marked.
  for (const Case &k : {Case{2, 0, false}, Case{2, 1, true}, Case{3, 0, true}}) {
    m->transparent = k.transparent;
    Quad r = make_quad(false, false, m);
    ASSERT_EQ(KiShadingInitialiseImage(k.method), 0u);
    ASSERT_EQ(KiShadingInitialisePolygon(r.prim, r.poly), 0u);
    // The choice is made in the polygon's set-up, so the slot is already filled or null before a
    // vertex is shaded. The alpha below confirms it: 0.5 if the shader ran, 1 if not.
    EXPECT_EQ(context()->globals->execute[kSlotTransparency] != nullptr, k.runs) << k.method << k.transparent;
    ASSERT_EQ(KiVertexShade(r.prim, r.vertices[0]), 0u);
    EXPECT_EQ(context()->globals->alpha, k.runs ? 0.5f : 1.0f);
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
    KiPrimitiveDestroy(r.prim);
  }
}

TEST_F(PipelineTest, AnImageStartThatCannotListItsShadersIsUndone) {
  EventLog log({KI_EVENT_THREAD_INITIALISE});
  // The fault is armed for the image start alone and disarmed straight after it, so the checks and
  // the second start allocate normally.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  const KtStatus s = KiShadingInitialiseImage(2);
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_TRUE(KI_FAILED(s));
  EXPECT_EQ(context()->image_initialised, 0u);
  EXPECT_EQ(context()->thread_initialised, 0u);
  EXPECT_EQ(log.count(KI_EVENT_THREAD_INITIALISE), 1) << "the thread was started and ended again";
  // A failed start must leave nothing behind that blocks another. The thread event is counted
  // before this second start, which may raise it again.
  EXPECT_EQ(KiShadingInitialiseImage(2), 0u);
  EXPECT_EQ(context()->image_initialised, 1u);
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
}

}  // namespace

/* ---- the transform of texture-space derivatives ------------------------------------------------------- */

namespace {

using namespace shadetest;

// Does nothing, and serves to let a texture-space shader be defined and created for the transform
// to take as its argument.
KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }

TEST(Derivatives, ANormalInTheDerivativePlaneIsNudgedOutOfIt) {
  Kernel kernel({.transform = true});
  ASSERT_EQ(kernel.start_status, 0u);
  ASSERT_TRUE(define(KI_SHADER_CLASS_TEXTURE_SPACE, "uv", nothing));
  KtShader *space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "uv");
  SiContext *c = context();
  // The transform goes through this context entry, so the test stops here if the kernel's
  // transform option has not supplied it.
  ASSERT_NE(c->transform_vector, nullptr);
  struct Case {
    KtVector dpds, dpdt, n;
  };
  const Case cases[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  // the plain case
      {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}},  // N in the plane of the derivatives
      {{1, 0, 0}, {2, 0, 0}, {0, 0, 1}},  // degenerate derivatives
  };
  for (const Case &k : cases) {
    // The call rewrites the vectors and the lengths in place, so each case works on copies.
    KtVector dpds = k.dpds, dpdt = k.dpdt;
    KtFloat ds = 2, dt = 3;
    ASSERT_EQ(ks_si_derivatives_transform(space, c->identity_transform, &k.n, c, &dpds, &dpdt, &ds, &dt), 0u);
    for (const KtVector *v : {&dpds, &dpdt}) {
      // In the second case N is at right angles to the cross product of the derivatives, and in
      // the third that product is zero. A division by such a length would give infinities or NaN,
      // which this catches.
      EXPECT_TRUE(std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z));
      // The dot product with N is zero exactly when the vector lies in the tangent plane.
      const float along_n = v->x * k.n.x + v->y * k.n.y + v->z * k.n.z;
      EXPECT_NEAR(along_n, 0.0f, 1e-5) << "in the tangent plane";
    }
    EXPECT_TRUE(std::isfinite(ds) && std::isfinite(dt));
  }
  // The plain case keeps the lengths; without a transform they only scale.
  KtVector dpds{1, 0, 0}, dpdt{0, 1, 0};
  KtFloat ds = 2, dt = 3;
  const KtVector n{0, 0, 1};
  ks_si_derivatives_transform(space, c->identity_transform, &n, c, &dpds, &dpdt, &ds, &dt);
  EXPECT_EQ(dpds, (KtVector{1, 0, 0}));
  EXPECT_FLOAT_EQ(ds, 2.0f);
  EXPECT_FLOAT_EQ(dt, 3.0f);
  dpds = KtVector{1, 0, 0};
  ds = 2;
  ks_si_derivatives_transform(space, nullptr, &n, c, &dpds, &dpdt, &ds, &dt);
  // Without a transform the derivative is just multiplied by its step: (1, 0, 0) times 2. The
  // inputs were set again first, because the call before had written to them.
  EXPECT_EQ(dpds, (KtVector{2, 0, 0}));
  KiShaderDestroy(space);
}

}  // namespace
