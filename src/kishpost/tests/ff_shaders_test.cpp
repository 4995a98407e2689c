// The post-processes "ffaa seed" and "ffaa propagator": their registration, the
// parameters the propagator brings into range, the buffer checks, and a propagator
// without a ray tracer.

#include "ff_test.h"
#include "ki_diag_capture.h"
#include "kishaddb.h"
#include "pp_test.h"

namespace fftest {
namespace {

// Runs the two post-processes as shaders, mostly through the post-process list, and reads back
// their arguments, uniforms, traced samples and stencil marks. SetUp gives a 32 x 32 view of a
// square but no buffer, so a test calls buffer() before it runs a shader. make() records what it
// creates and run() puts one shader into a list of its own; TearDown empties that list before it
// destroys the shaders. The last test uses another fixture, whose kernel has no ray tracer.
class ShaderTest : public FeatureTest {
 protected:
  void SetUp() override {
    FeatureTest::SetUp();
    view(32, 32);
    quad(8.3, 8.3, 23.7, 23.7);
    scene();
  }
  void TearDown() override {
    // The list goes first, since its node still points to one of the shaders destroyed next.
    KiPostprocessListSet(nullptr);
    for (KtShader *s : made) KiShaderDestroy(s);
    FeatureTest::TearDown();
  }
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, name);
    // A failed creation is reported but still returns null, so a caller that uses the pointer
    // directly has to check it.
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  // Runs the shader alone over the current buffer (full entries).
  KtStatus run(KtShader *s) {
    // The node is a member because the list keeps its address after run() returns. A list is a
    // ring: a single node is its own successor.
    node = _KtShaderReference{};
    node.datum = s;
    node.next = &node;
    EXPECT_EQ(KiPostprocessListSet(&node), 0u);
    return KiExecute(KI_PROCESS_POSTPROCESS_FULL);
  }
  static KtInt32 uniform(KtShader *s, KtNat32 slot) {
    const auto *d = static_cast<KtShaderData *>(KiShaderGetData(s));
    // A slot beyond uniform_count gives -999, which no case here expects, so the comparison fails
    // without a read past the array.
    return slot < d->uniform_count ? d->uniforms[slot].value.int32 : -999;
  }
  static void set_int(KtShader *s, const char *name, KtInt32 v) {
    const _data d = ki::data_int32(v);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  std::vector<KtShader *> made;
  _KtShaderReference node{};
};

TEST_F(ShaderTest, BothAreInPlaceOneCallPostProcessesOfTheirRoles) {
  struct Case {
    const char *name;
    KtNat32 role;
    // Expected in flags word 4.
    KtNat32 load_flag;
  } cases[] = {{"ffaa seed", 253, 0}, {"ffaa propagator", 254, 0x400}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtShader *s = make(c.name);
    ASSERT_NE(s, nullptr);
    // Capability 15 is common to both; the second number tells the two apart.
    for (KtNat32 capability : {15u, c.role}) {
      KtBoolean has = 0;
      EXPECT_EQ(KiShaderHasCapability(s, capability, &has), 0u);
      EXPECT_TRUE(has) << capability;
    }
    EXPECT_EQ(KsShaderDataGetMode(static_cast<KtShaderData *>(KiShaderGetData(s))), 0x13);
    KtNat32 word = 0;
    ASSERT_EQ(KiShaderGetFlags(s, 3, &word), 0u);
    EXPECT_EQ(word, 0x13u);
    ASSERT_EQ(KiShaderGetFlags(s, 4, &word), 0u);
    EXPECT_EQ(word, c.load_flag) << "the load entry's bit";
    KtShaderProto *p = KsShaderPrototypeFromShader(s);
    EXPECT_TRUE(KiShaderGetGlobalUse(p, "Bi"));
    EXPECT_TRUE(KiShaderGetGlobalUse(p, "Bo"));
  }
  // The loop made the seed first and the propagator last, so front() and back() of the list pick
  // them out below.
  KtShader *propagator = made.back();
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(propagator, "halton samples", &v), 0u);
  EXPECT_EQ(v.value.int32, 32);
  ASSERT_EQ(KiShaderGetArg(propagator, "relative sensitivity", &v), 0u);
  EXPECT_FLOAT_EQ(v.value.flt, 4.0f);
  ASSERT_EQ(KiShaderGetArg(made.front(), "threshold", &v), 0u);
  EXPECT_FLOAT_EQ(v.value.flt, 0.1f);
}

// The limits depend on each other: early out is held to the samples already corrected. With 0
// samples and early out 5, samples become 1 and early out 1 - 1 = 0; with 4 and 9, samples stay 4
// and early out becomes 3. A feedback rate of 0 becomes 1, while 3 is kept.
TEST_F(ShaderTest, ThePropagatorBringsItsCountsIntoRange) {
  struct Case {
    KtInt32 halton, early, feedback;
    KtInt32 samples, early_used, feedback_used;
  } cases[] = {
      {0, 5, 0, 1, 0, 1},  // no samples: one, with one nothing is left early, a feedback rate of 1
      {4, 9, 3, 4, 3, 3},  // early out above the samples: samples - 1
  };
  KtShader *s = make("ffaa propagator");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.halton << " " << c.early << " " << c.feedback);
    // A fresh buffer for each case, so that marks left by the first run can't affect what the
    // second one traces.
    buffer();
    mark(8, 12, kSeedBits);
    clear_shadings();
    set_int(s, "halton samples", c.halton);
    set_int(s, "early out", c.early);
    set_int(s, "feedback rate", c.feedback);
    const _data none = ki::data_float(0.0f);
    ASSERT_EQ(KiShaderSetArg(s, "relative sensitivity", &none), 0u);
    EXPECT_EQ(run(s), 0u);
    EXPECT_EQ(uniform(s, 0), c.samples);
    EXPECT_EQ(uniform(s, 1), c.feedback_used);
    EXPECT_EQ(uniform(s, 2), c.early_used);
    // Slots 3 and 4 hold the buffer's width and height.
    EXPECT_EQ(uniform(s, 3), 32);
    EXPECT_EQ(uniform(s, 4), 32);
    const auto traced = by_pixel();
    ASSERT_FALSE(traced.empty());
    // An upper bound, because early out may end a pixel before its last sample.
    for (const auto &[pixel, list] : traced) EXPECT_LE(list.size(), static_cast<size_t>(c.samples));
    KiScreenBufferSet(nullptr);
    KiScreenBufferDestroy(sb);
    // The fixture must not keep a pointer to the buffer just destroyed.
    sb = nullptr;
  }
}

TEST_F(ShaderTest, AnOutputWithoutColourOrCounterIsReportedAndTheSeedIsStillBuilt) {
  _KtScreenBuffer *in = buffer();
  for (KtNat32 y = 0; y < 32; ++y) {
    _data white = ki::data_none();
    white.type = KI_TYPE_COLOUR;
    white.value.colour = KtColour{1, 1, 1};
    ASSERT_EQ(KiScreenBufferSetPixel(in, KI_SCREEN_BUFFER_COLOUR, 16, y, &white), 0u);
  }
  // Same size as the input, but with an alpha plane alone, so the missing planes are what gets
  // reported.
  _KtScreenBuffer *out = KiScreenBufferCreate();
  const KtNat32 size[2] = {32, 32};
  _data v = ki::data_ptr(size);
  ASSERT_EQ(KiScreenBufferSetControl(out, KI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(out, KI_SCREEN_BUFFER_ALPHA), 0u);
  KtShader *seed = make("ffaa seed");
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  // The entry is called directly, not through the list, so that input and output can be two
  // different buffers.
  g->Bi = in;
  g->Bo = out;
  // Cleared first, so that the bits checked below come from this call.
  ks_sp_set_exec_status(0);
  kitest::DiagnosticCapture diagnostics;
  KiShaderExecuteEntry(seed, KI_SHADER_ENTRY_FULL, nullptr);
  // The globals let go of both buffers before the output is destroyed.
  g->Bi = g->Bo = nullptr;
  EXPECT_TRUE(diagnostics.has(KI_DIAG_POSTPROCESS_PLANES));
  EXPECT_EQ(ks_sp_get_exec_status() & KI_STATUS_BAD_ARG, KI_STATUS_BAD_ARG);
  // Column 15 borders the white column 16, so its window holds both colours; the window of column
  // 3 doesn't reach it.
  EXPECT_EQ(stencil(15, 10), kSeedBits) << "the seed is built all the same";
  EXPECT_EQ(stencil(3, 10), 0u);
  KiScreenBufferDestroy(out);
}

// The post-process module's kernel has no ray tracer.
class NoTracerTest : public pptest::PostTest {};

TEST_F(NoTracerTest, APropagatorWithoutARayTracerSaysSoAndStillChecksItsBuffers) {
  current(8, 8, [](KtNat32, KtNat32) { return KtColour{0, 0, 0}; }, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER);
  KtShader *p = make(KI_SHADER_CLASS_POSTPROCESS, "ffaa propagator");
  ASSERT_EQ(KiPostprocessListSet(list({p})), 0u);
  // The status may carry further bits, so the failure bits are masked out before the comparison.
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FULL) & KI_STATUS_FAIL, KI_STATUS_FAIL);
  const auto *d = static_cast<KtShaderData *>(KiShaderGetData(p));
  // Slots 0 to 5 are read straight from the array below, so the count is checked first. They must
  // be filled in although the run failed: the default 32 samples, the width 8 and the planes
  // found.
  ASSERT_GE(d->uniform_count, 6u);
  EXPECT_EQ(d->uniforms[0].value.int32, 32);
  EXPECT_EQ(d->uniforms[3].value.int32, 8);
  EXPECT_EQ(d->uniforms[5].value.int32, static_cast<KtInt32>(KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER));
}

}  // namespace
}  // namespace fftest
