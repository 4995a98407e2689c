// Anti-aliasing contexts and the thread's state: the events that move a thread between
// the sample kinds (and the index stack that outgrows the render depth), the quality
// levels, the thread's contexts and their errors, the mode, the s/t ranges, patch
// colours, lights lit without a primitive, and the contexts of a worker.

#include <cstring>

#include "antialias/si_configurations.h"
#include "ki_fault.hpp"
#include "lights_test.h"
#include "si_antialias.h"
#include "xf_internal.h"

namespace {

using namespace shadetest;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNotAvailable = 0x20000102u;

// Looked up anew on each call, so on a worker thread it gives that worker's state and not the one
// a test body holds.
KtAAState *state() { return context()->aa_state; }

KtStatus signal(KtNat32 event, void *data = nullptr) { return KiEventSignal(event, data); }

// A running image whose shading method registers the anti-aliasing events.
class AAEventTest : public ShadingTest {
 protected:
  // The image is started here because its thread start makes the index stack the events push on. A
  // fatal failure in SetUp keeps the test body from running, and TearDown still ends the image
  // when a body stops early.
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  }
  void TearDown() override { KiShadingTerminateImage(); }
};

// An eye sample is one entry on the index stack, and the state remembers which kind of event
// opened it. The test walks one state through front, alpha and back samples in turn, so each part
// relies on the one before having brought the index back to 0.
TEST_F(AAEventTest, EyeSamplesOpenOnlyAtTopLevelAndCloseOnlyOnTheirOwnEnd) {
  KtAAState *s = state();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->current_index, 0u);
  ASSERT_NE(s->index_stack, nullptr) << "thread start made the index stack";
  // Read before any sample opens, so that the sample's half sizes can be checked as multiples of
  // them: a sample of 2 by 3 pixels must give hw * 2 and hh * 3.
  const KtFloat hw = s->half_pixel_width, hh = s->half_pixel_height;

  KtDouble size[2] = {2.0, 3.0};
  ASSERT_EQ(signal(KI_EVENT_FRONT_SAMPLE_BEGIN, size), 0u);
  EXPECT_EQ(s->current_index, KI_AA_INDEX_EYE);
  EXPECT_EQ(s->half_sample_width, hw * 2.0f);
  EXPECT_EQ(s->half_sample_height, hh * 3.0f);
  // Begins of every sample kind inside an open sample change nothing.
  KtDouble other[2] = {5.0, 7.0};
  // The size offered here, 5 by 7, differs from the open sample's 2 by 3, so a begin that was
  // wrongly accepted would show in the half width as well as in the depth. The alpha ray's begin
  // carries no size.
  for (KtNat32 begin : {KI_EVENT_FRONT_SAMPLE_BEGIN, KI_EVENT_BACK_SAMPLE_BEGIN, KI_EVENT_ALPHA_RAY_BEGIN}) {
    ASSERT_EQ(signal(begin, begin == KI_EVENT_ALPHA_RAY_BEGIN ? nullptr : other), 0u);
    EXPECT_EQ(s->current_index, KI_AA_INDEX_EYE) << begin;
    EXPECT_EQ(s->index_depth, 1u) << begin;
    EXPECT_EQ(s->half_sample_width, hw * 2.0f) << begin;
    EXPECT_EQ(s->alpha_sample, 0) << begin;
  }
  // An alpha ray traced inside the eye sample leaves it open; its own end closes it.
  ASSERT_EQ(signal(KI_EVENT_ALPHA_RAY_END), 0u);
  EXPECT_EQ(s->current_index, KI_AA_INDEX_EYE);
  ASSERT_EQ(signal(KI_EVENT_FRONT_SAMPLE_END), 0u);
  EXPECT_EQ(s->current_index, 0u);
  EXPECT_EQ(s->index_depth, 0u);

  // A sample entered through the alpha ray closes only on the alpha ray's end.
  ASSERT_EQ(signal(KI_EVENT_ALPHA_RAY_BEGIN), 0u);
  EXPECT_EQ(s->current_index, KI_AA_INDEX_EYE);
  // The index is the same as for a front sample, so this flag is what tells the two apart: while
  // it is 1 a front sample's end is ignored and the alpha ray's own end closes the sample.
  EXPECT_EQ(s->alpha_sample, 1);
  ASSERT_EQ(signal(KI_EVENT_FRONT_SAMPLE_END), 0u);
  EXPECT_EQ(s->current_index, KI_AA_INDEX_EYE);
  ASSERT_EQ(signal(KI_EVENT_ALPHA_RAY_END), 0u);
  EXPECT_EQ(s->current_index, 0u);

  // Back samples: 5 and 6.
  ASSERT_EQ(signal(KI_EVENT_BACK_SAMPLE_BEGIN), 0u);
  // This begin was signalled without a size, and the sample opens all the same.
  EXPECT_EQ(s->current_index, KI_AA_INDEX_EYE);
  ASSERT_EQ(signal(KI_EVENT_BACK_SAMPLE_END), 0u);
  EXPECT_EQ(s->current_index, 0u);
}

TEST_F(AAEventTest, RaysAndLightsPushTheirIndicesAndPopBack) {
  KtAAState *s = state();
  KtDouble size[2] = {1.0, 1.0};
  ASSERT_EQ(signal(KI_EVENT_FRONT_SAMPLE_BEGIN, size), 0u);
  const KtVector dir{0, 0, 1};
  KtRayEventData ray{nullptr, nullptr, &dir, 1.0};
  struct Pair {
    KtNat32 begin, end, index;
  } pairs[] = {{KI_EVENT_LIGHTS_BEGIN, KI_EVENT_LIGHTS_END, KI_AA_INDEX_LIGHTS},
               {KI_EVENT_REFRACTED_RAY_BEGIN, KI_EVENT_REFRACTED_RAY_END, KI_AA_INDEX_REFRACTED},
               {KI_EVENT_REFLECTED_RAY_BEGIN, KI_EVENT_REFLECTED_RAY_END, KI_AA_INDEX_REFLECTED},
               {KI_EVENT_SECONDARY_RAY_BEGIN, KI_EVENT_SECONDARY_RAY_END, KI_AA_INDEX_SECONDARY}};
  for (const Pair &p : pairs) {
    // Set by hand before each begin, since no area has been worked out here. A ray's begin must
    // clear it, or texture lookups at the new hit would use the area of the surface the ray left.
    // Lights are lit at the same surface, so nothing is asked of their begin.
    s->st_area_valid = 1;
    ASSERT_EQ(signal(p.begin, &ray), 0u) << p.begin;
    EXPECT_EQ(s->current_index, p.index) << p.begin;
    EXPECT_EQ(KiAAContextGet(), s->contexts[p.index]) << p.begin;
    if (p.begin != KI_EVENT_LIGHTS_BEGIN) {
      EXPECT_EQ(s->st_area_valid, 0) << "a ray's sample is new";
    }
    ASSERT_EQ(signal(p.end), 0u) << p.end;
    // The eye sample lies under every pair, so one pop must bring back its index and not 0.
    EXPECT_EQ(s->current_index, KI_AA_INDEX_EYE) << p.end;
  }
  // Nested: a reflection seen through a refraction, lit.
  signal(KI_EVENT_REFRACTED_RAY_BEGIN, &ray);
  signal(KI_EVENT_REFLECTED_RAY_BEGIN, &ray);
  signal(KI_EVENT_LIGHTS_BEGIN);
  EXPECT_EQ(s->current_index, KI_AA_INDEX_LIGHTS);
  // Eye, refracted, reflected and lights make the four entries. The ends that follow run in the
  // reverse order, and each must uncover the index of the entry below it.
  EXPECT_EQ(s->index_depth, 4u);
  signal(KI_EVENT_LIGHTS_END);
  EXPECT_EQ(s->current_index, KI_AA_INDEX_REFLECTED);
  signal(KI_EVENT_REFLECTED_RAY_END);
  EXPECT_EQ(s->current_index, KI_AA_INDEX_REFRACTED);
  signal(KI_EVENT_REFRACTED_RAY_END);
  EXPECT_EQ(s->current_index, KI_AA_INDEX_EYE);
  // Shader executions make the cached area stale.
  s->st_area_valid = 1;
  signal(KI_EVENT_TEXTURE_COORDINATES_RESET);
  EXPECT_EQ(s->st_area_valid, 0);
  signal(KI_EVENT_FRONT_SAMPLE_END);
  EXPECT_EQ(s->current_index, 0u);
}

TEST_F(AAEventTest, TheContextOfTheIndexAnswersOnlyWhileFilteringIsActive) {
  KtAAState *s = state();
  EXPECT_EQ(KiAAContextGet(), nullptr) << "outside any sample";
  KtDouble size[2] = {1.0, 1.0};
  signal(KI_EVENT_FRONT_SAMPLE_BEGIN, size);
  ASSERT_NE(s->contexts[KI_AA_INDEX_EYE], nullptr);
  EXPECT_EQ(KiAAContextGet(), s->contexts[KI_AA_INDEX_EYE]);
  // Only the switch changes and the context stays in its slot, so the null answer comes from the
  // switch alone. It is set back to 1 because the rest of the test needs the lookup to answer.
  s->aa_active = 0;
  EXPECT_EQ(KiAAContextGet(), nullptr) << "AA active 0, a context installed";
  s->aa_active = 1;

  // Installing: at the current index, at an index, and the indices that are not.
  KtAAContext *mine = KiAAContextCreate();
  // Kept because KiAAContextSet replaces the pointer in the current slot. The eye context has to
  // go back there before the new one is destroyed, or the slot would be left pointing at freed
  // memory.
  KtAAContext *eye = s->contexts[KI_AA_INDEX_EYE];
  ASSERT_EQ(KiAAContextSet(mine), 0u);
  EXPECT_EQ(KiAAContextGet(), mine);
  ASSERT_EQ(KiAAContextSet(eye), 0u);
  // Index 0 means that no sample is open and has no context of its own, while 8 and 100 lie past
  // the last index. Both the setter and the getter are tried, as either would otherwise reach
  // outside the usable slots.
  for (KtNat32 bad : {0u, 8u, 100u}) {
    EXPECT_EQ(KiAAContextSetShadingContext(mine, bad), kBad) << bad;
    EXPECT_EQ(KiAAContextGetShadingContext(bad), nullptr) << bad;
  }
  KtAAContext *patch = s->contexts[KI_AA_INDEX_PATCH];
  ASSERT_EQ(KiAAContextSetShadingContext(mine, KI_AA_INDEX_PATCH), 0u);
  EXPECT_EQ(KiAAContextGetShadingContext(KI_AA_INDEX_PATCH), mine);
  // Written straight to the slot, so that the new context is out of the state before it is
  // destroyed below.
  s->contexts[KI_AA_INDEX_PATCH] = patch;
  signal(KI_EVENT_FRONT_SAMPLE_END);
  EXPECT_EQ(KiAAContextSet(mine), kBad) << "index 0";
  KiAAContextDestroy(mine);
}

TEST_F(AAEventTest, PushedContextsAreCopiesTheCallerGetsBack) {
  KtAAContext *eye = state()->contexts[KI_AA_INDEX_EYE];
  // No sample is open in this test: a push takes the context it is handed and does not depend on
  // the current index.
  ASSERT_EQ(KiAAContextPush(eye), 0u);
  ASSERT_EQ(KiAAContextPush(state()->contexts[KI_AA_INDEX_PATCH]), 0u);
  // The last one pushed comes back first, so this is the patch context's copy, with the fixed
  // configuration, and the next is the eye's, with the projecting one.
  KtAAContext *second = KiAAContextPop();
  KtAAContext *first = KiAAContextPop();
  EXPECT_EQ(KiAAContextPop(), nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, eye);
  EXPECT_NE(first->data, eye->data) << "the copy has its own data";
  EXPECT_EQ(first->configuration_kind, KI_AA_ST_PROJECT);
  EXPECT_EQ(second->configuration_kind, KI_AA_ST_FIXED);
  // A popped copy belongs to the caller, who has to destroy it; the contexts it was copied from
  // stay in the state.
  KiAAContextDestroy(first);
  KiAAContextDestroy(second);
  {
    // The first allocation inside this scope fails. The scope closes before the pop below, which
    // then shows that a failed push leaves no entry behind.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiAAContextPush(eye), KI_STATUS_NO_MEMORY);
  }
  EXPECT_EQ(KiAAContextPop(), nullptr);
}

// The standard renderer's render depth as the index stack reads it.
class RenderDepthTest : public ::testing::Test {
 protected:
  // The fake renderer gets its render depth of 2 before the system starts, so the value is there
  // when the image start sizes the index stack: 2 + 10 = 12 entries.
  void SetUp() override {
    renderer_ = &kitest::make_fake(12, "kirenstd");
    renderer_->controls[si::kControlRenderDepth] = ki::data_int32(2);
    kernel_ = std::make_unique<Kernel>(Modules{});
    KiInstallModule(renderer_->entry());
    ASSERT_EQ(KiSystemStart(), 0u);
  }
  // The kernel goes first because the fake renderer is installed in it; the fakes are cleared once
  // nothing uses them.
  void TearDown() override {
    kernel_.reset();
    kitest::reset_fakes();
  }
  kitest::FakeModule *renderer_ = nullptr;
  std::unique_ptr<Kernel> kernel_;
};

TEST_F(RenderDepthTest, TheIndexStackGrowsWhenTheDepthRisesAfterThreadStart) {
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  KtAAState *s = state();
  EXPECT_EQ(s->index_capacity, 12u) << "render depth 2 + 10";
  _data deeper = ki::data_int32(40);
  // Raising the depth does not resize the stack by itself. The growth has to come from the pushes
  // that find it full.
  ASSERT_EQ(KiControlSet(si::kControlRenderDepth, &deeper), 0u);
  KtDouble size[2] = {1.0, 1.0};
  const KtVector dir{0, 0, 1};
  KtRayEventData ray{nullptr, nullptr, &dir, 1.0};
  signal(KI_EVENT_FRONT_SAMPLE_BEGIN, size);
  // Each turn pushes a ray and a lights entry, which makes 1 + 2 * 45 = 91 entries with the eye
  // sample. That is past the 12 the stack began with and also past 50, the new depth plus 10, so
  // the stack must follow its real use and not the control.
  constexpr int kDepth = 45;
  for (int i = 0; i < kDepth; ++i) {
    signal(i % 2 ? KI_EVENT_REFLECTED_RAY_BEGIN : KI_EVENT_REFRACTED_RAY_BEGIN, &ray);
    signal(KI_EVENT_LIGHTS_BEGIN);
  }
  EXPECT_EQ(s->index_depth, 1u + 2 * kDepth);
  EXPECT_GE(s->index_capacity, s->index_depth);
  // The surfaces the rays left: the chain grew past its render depth + 10 as well.
  const auto *chain = static_cast<const SiTr2Scn *>(s->contexts[KI_AA_INDEX_REFLECTED]->data);
  // 45 and not 90: lights leave no surface, so they add nothing to the chain. Refracted and
  // reflected rays both count here although the record was reached through the reflected index,
  // since the two kinds share one record.
  EXPECT_EQ(chain->interactions_used, static_cast<KtNat32>(kDepth));
  EXPECT_GE(chain->interactions_allocated, chain->interactions_used);
  // Unwinds in reverse, with i running from 44 to 0. Once the lights entry is gone, the ray of
  // turn i is on top, for example a refracted one for i = 44.
  for (int i = kDepth; i-- > 0;) {
    signal(KI_EVENT_LIGHTS_END);
    EXPECT_EQ(s->current_index, i % 2 ? KI_AA_INDEX_REFLECTED : KI_AA_INDEX_REFRACTED) << i;
    signal(i % 2 ? KI_EVENT_REFLECTED_RAY_END : KI_EVENT_REFRACTED_RAY_END);
  }
  EXPECT_EQ(s->current_index, KI_AA_INDEX_EYE);
  EXPECT_EQ(chain->interactions_used, 0u);
  // A stack that cannot grow keeps the enclosing index, and the end restores nothing.
  while (s->index_depth < s->index_capacity) signal(KI_EVENT_LIGHTS_BEGIN);
  // The loop above filled the stack with lights entries, so the next push needs an allocation and
  // the index on top is that of the lights.
  const KtNat32 full = s->index_depth, top = s->current_index;
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    signal(KI_EVENT_REFLECTED_RAY_BEGIN, &ray);
  }
  EXPECT_EQ(s->index_depth, full);
  EXPECT_EQ(s->current_index, top);
  // The begin that belongs to this end pushed nothing. Popping here would take away a lights entry
  // that another begin made, and every later end would be off by one.
  signal(KI_EVENT_REFLECTED_RAY_END);
  EXPECT_EQ(s->index_depth, full);
  EXPECT_EQ(s->current_index, top);
  while (s->index_depth > 1) signal(KI_EVENT_LIGHTS_END);
  EXPECT_EQ(s->current_index, KI_AA_INDEX_EYE);
  signal(KI_EVENT_FRONT_SAMPLE_END);
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
  // The state outlives the image, which is why its pointer can still be read here; only the stack
  // goes with the thread's end.
  EXPECT_EQ(s->index_stack, nullptr) << "thread end frees it";
}

/* ---- quality, mode and ranges ------------------------------------------------------------------------ */

TEST_F(ShadingTest, QualityLevelsSetTheCountsAThreadStartsWith) {
  // Levels 3 and 9 define no counts of their own. Their rows hold 7, the number written into the
  // state before each start, to show that such a level leaves the counts as they were.
  struct Case {
    KtEnum level;
    KtNat32 rectangles, squares, budget;
  } cases[] = {{1, 1, 3, 1}, {2, 1, 6, 2}, {4, 3, 9, 5}, {5, 8, 18, 9}, {3, 7, 7, 7}, {9, 7, 7, 7}};
  KtAAState *s = state();
  EXPECT_EQ(get_control(KI_CTL_SHADING_WRAPPED_IMAGE_QUALITY).value.enumeration, 2u);
  EXPECT_EQ(s->rectangles_wanted, 1u);
  EXPECT_EQ(s->squares_wanted, 6u);
  EXPECT_EQ(s->sample_budget, 2u);
  for (const Case &k : cases) {
    s->rectangles_wanted = s->squares_wanted = s->sample_budget = 7;  // what other levels keep
    // The helper makes a plain 32-bit number, so the type is changed to an enumeration before the
    // control is set.
    _data v = ki::data_nat32(k.level);
    v.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CTL_SHADING_WRAPPED_IMAGE_QUALITY, &v), 0u);
    EXPECT_EQ(get_control(KI_CTL_SHADING_WRAPPED_IMAGE_QUALITY).value.enumeration, k.level);
    // The counts are looked at only after this start, because setting the control stores the level
    // and an image start hands its counts to the thread.
    ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
    EXPECT_EQ(s->rectangles_wanted, k.rectangles) << k.level;
    EXPECT_EQ(s->squares_wanted, k.squares) << k.level;
    EXPECT_EQ(s->sample_budget, k.budget) << k.level;
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
  }
}

TEST_F(ShadingTest, TheModeAdvancesTheShaderTimeOnlyWhenItChanges) {
  const KtNat32 before = KsShaderCurrentTime();
  // 0xF7F is the mode already in force. Storing it again must not move the shader time, as an
  // advance tells that something shading depends on has changed.
  ASSERT_EQ(set_control(KI_CTL_SHADING_ANTIALIASING_MODE, ki::data_bits(0xF7F)), 0u);
  EXPECT_EQ(KsShaderCurrentTime(), before) << "the same value";
  ASSERT_EQ(set_control(KI_CTL_SHADING_ANTIALIASING_MODE, ki::data_bits(0xF6F)), 0u);
  EXPECT_NE(KsShaderCurrentTime(), before);
  EXPECT_EQ(get_control(KI_CTL_SHADING_ANTIALIASING_MODE).value.bits, 0xF6Fu);
  // The slots follow the mode at once: B is the pixel polygon's now.
  KtAAState *s = state();
  // 0xF6F differs from 0xF7F only in bit 0x010, the one that governs slot 1. Slots 0 and 2 keep
  // their bits and so go on sharing one range function.
  EXPECT_NE(s->st_range[1], s->st_range[0]);
  EXPECT_EQ(s->st_range[2], s->st_range[0]) << "C keeps the context";
}

TEST_F(ShadingTest, RangesComeFromTheSlotOfTheSampleKind) {
  KtAAState *s = state();
  // No bound expected below is 9, so a value the call failed to write would be noticed.
  KtDouble range[4] = {9, 9, 9, 9}, diagonal[4] = {9, 9, 9, 9};
  // An eye sample whose slot takes the renderer's pixel polygon, and there is none.
  ASSERT_EQ(set_control(KI_CTL_SHADING_ANTIALIASING_MODE, ki::data_bits(0xF7F & ~0x010u)), 0u);
  context()->globals->sample_type = KI_SAMPLE_PIXEL;
  // The index is set by hand, without a sample event, because the range calls read just the index
  // and the sample kind to choose their slot.
  s->current_index = KI_AA_INDEX_EYE;
  EXPECT_EQ(KiShadingSTRange(range), kNotAvailable);
  EXPECT_EQ(KiShadingSTRangeExtended(range, diagonal), kNotAvailable);
  // The patch context with one vertex: every bound is that vertex's.
  s->current_index = KI_AA_INDEX_PATCH;
  KtAAContext *patch = s->contexts[KI_AA_INDEX_PATCH];
  _data one = ki::data_nat32(1);
  // Argument 3 is the number of vertices, and arguments 4 and 5 point to their s and t values.
  ASSERT_EQ(KiAAContextSTSetArg(patch, 3, &one), 0u);
  KtFloat sv = 0.25f, tv = 0.75f;
  _data a = ki::data_none();
  a.type = KI_TYPE_FLOAT_PTR;
  a.value.ptr = &sv;
  ASSERT_EQ(KiAAContextSTSetArg(patch, 4, &a), 0u);
  a.value.ptr = &tv;
  ASSERT_EQ(KiAAContextSTSetArg(patch, 5, &a), 0u);
  ASSERT_EQ(KiShadingSTRangeExtended(range, diagonal), 0u);
  EXPECT_EQ(range[0], range[1]);
  EXPECT_EQ(range[2], range[3]);
  EXPECT_EQ(range[0], 0.25);
  EXPECT_EQ(range[2], 0.75);
  // With s = 0.25 and t = 0.75 the difference is 0.5 and the sum 1.0. These numbers are exact in
  // binary, so the comparisons need no tolerance even though floats go in and doubles come out.
  EXPECT_EQ(diagonal[0], diagonal[1]) << "t - s";
  EXPECT_EQ(diagonal[0], 0.5);
  EXPECT_EQ(diagonal[2], diagonal[3]) << "t + s";
  EXPECT_EQ(diagonal[2], 1.0);
  ASSERT_EQ(KiShadingSTRange(range), 0u);
  EXPECT_EQ(range[0], 0.25);
  EXPECT_EQ(range[1], 0.25);
  s->current_index = 0;
  context()->aa_state = nullptr;
  EXPECT_EQ(KiShadingSTRange(range), kNotAvailable) << "no state";
  // The state is put back because the fixture still has to release it.
  context()->aa_state = s;
}

/* ---- patch colours ------------------------------------------------------------------------------------ */

struct PatchSeen {
  // Filled by the colour shader, which has no other way to report to the test. The tests reset it
  // before each evaluation; s starts at -1, which no vertex of the quad has.
  int runs = 0;
  KtAAContext *context = nullptr;
  KtFloat s = -1;
} g_patch;

// Notes the context while the evaluation is still going on, since the index and the filtering
// switch are put back before the call returns. The three channels differ, so a swapped or dropped
// one would show.
KtStatus patch_colour(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  ++g_patch.runs;
  g_patch.context = KiAAContextGet();
  g_patch.s = g->s;
  g->Co = KtColour{0.5f, 0.25f, 0.125f};
  return 0;
}

// Writes the prototype's nine default flag words with only word 4 set. Bit 0x1 of that word is how
// a colour shader asks for a filtered patch.
void patch_flags(KtNat32 word4) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "patch");
  ASSERT_NE(p, nullptr);
  KtNat32 flags[9] = {};
  flags[4] = word4;
  const _data v = ki::data_ptr(flags);
  ASSERT_EQ(KiShaderPrototypeSetArg(p, "KSD:default flags", nullptr, &v), 0u);
}

class PolygonTest : public ::testing::Test {
 protected:
  Kernel kernel{{.polygons = true}};
};

TEST_F(PolygonTest, PatchColoursFilterOnlyForColourShadersThatAskForIt) {
  define_default_shaders();
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "patch", patch_colour));
  Quad q = make_quad(true, false);
  KtAAState *s = state();
  KtAAContext *patch = s->contexts[KI_AA_INDEX_PATCH];
  const KtVector n{0, 0, 1};
  // Three vertices of the quad and a null in the fourth place. A call with a count of 3 stays
  // clear of the null, and the later call with 4 runs into it.
  void *vertices[4] = {q.vertices[1], q.vertices[2], q.vertices[3], nullptr};
  struct Case {
    KtNat32 flags;
    bool filtered;
  } cases[] = {{0x0, false}, {0x1, true}};
  for (const Case &k : cases) {
    patch_flags(k.flags);
    KtMaterial *m = KiMaterialCreate();
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "patch"), 0u);
    _data two = ki::data_nat32(2);
    // A count of 2 is a mark: a filtered evaluation replaces it with the 3 vertices of the patch,
    // and an unfiltered one must leave it alone.
    ASSERT_EQ(KiAAContextSTSetArg(patch, 3, &two), 0u);
    g_patch = PatchSeen{};
    s->current_index = KI_AA_INDEX_EYE;
    KtColour out{};
    ASSERT_EQ(KiShadingEvalPatchColour(m, q.prim, 3, vertices, &n, &out), 0u) << k.flags;
    EXPECT_EQ(out, (KtColour{0.5f, 0.25f, 0.125f}));
    EXPECT_EQ(g_patch.runs, 1);
    EXPECT_EQ(s->current_index, KI_AA_INDEX_EYE) << "the index comes back";
    EXPECT_EQ(s->aa_active, 1) << "and filtering";
    _data count = ki::data_none();
    ASSERT_EQ(KiAAContextSTGetArg(patch, 3, &count), 0u);
    if (k.filtered) {
      EXPECT_EQ(g_patch.context, patch);
      EXPECT_EQ(count.value.nat32, 3u) << "the patch is the footprint";
      _data st = ki::data_none();
      ASSERT_EQ(KiAAContextSTGetArg(patch, 4, &st), 0u);
      const auto *points = static_cast<const KtFloat *>(st.value.ptr);
      // The values lie three floats apart, so elements 0, 3 and 6 are the s coordinates of the
      // three vertices in the order they were passed.
      EXPECT_EQ(points[0], 1.0f);  // vertex 1 of the quad: (1, 0)
      EXPECT_EQ(points[3], 1.0f);  // vertex 2: (1, 1)
      EXPECT_EQ(points[6], 0.0f);  // vertex 3: (0, 1)
    } else {
      EXPECT_EQ(g_patch.context, nullptr) << "evaluated unfiltered";
      EXPECT_EQ(count.value.nat32, 2u) << "no arguments reach the context";
      // The first vertex passed is vertex 1 of the quad, at (1, 0), hence s = 1.
      EXPECT_EQ(g_patch.s, 1.0f) << "at the first vertex";
    }
    KiMaterialDestroy(m);
  }
  // A null vertex ends the call; more than four vertices are refused.
  KtMaterial *m = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "patch"), 0u);
  KtColour out{};
  EXPECT_EQ(KiShadingEvalPatchColour(m, q.prim, 4, vertices, &n, &out), kBad);
  // The failed call had a patch under way, so the index must come back on the error path as it
  // does on success.
  EXPECT_EQ(s->current_index, KI_AA_INDEX_EYE);
  EXPECT_EQ(KiShadingEvalPatchColour(m, q.prim, 5, vertices, &n, &out), kBad);
  s->current_index = 0;
  KiMaterialDestroy(m);
  KiPrimitiveDestroy(q.prim);
}

// Stands in for the transform property's default callback. Its status differs from the
// bad-argument one, so the test can tell that the read's own answer is passed on.
KtStatus unreadable_transform(KtPrim *, _data *value) {
  *value = ki::data_none();
  return KI_STATUS_NO_MEMORY;
}

// A patch whose object transform cannot be read is not shaded in some other space: the
// call ends with the read's status and leaves the index, the filtering and the shading
// environment as it found them, filtered or not.
class TransformedPolygonTest : public ::testing::Test {
 protected:
  Kernel kernel{{.transform = true, .polygons = true}};
};

TEST_F(TransformedPolygonTest, APatchWhoseTransformCannotBeReadIsNotShaded) {
  define_default_shaders();
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "patch", patch_colour));
  Quad q = make_quad(true, false);
  KtAAState *s = state();
  KtShaderGlobals *g = context()->globals;
  const KtVector n{0, 0, 1};
  void *vertices[4] = {q.vertices[1], q.vertices[2], q.vertices[3], nullptr};
  KtMaterial *m = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "patch"), 0u);
  // Replaces the default callback of the property, so the quad, which has no transform set here,
  // meets the failure when the patch is prepared.
  ASSERT_EQ(KiPropertySetCallBack(KI_PRIM_PROPERTY_TRANSFORM, KI_PROPERTY_CB_DEFAULT, ki::as_func(unreadable_transform)),
            0u);
  for (KtNat32 flags : {0x0u, 0x1u}) {
    SCOPED_TRACE(flags);
    patch_flags(flags);
    s->current_index = KI_AA_INDEX_EYE;
    // The link to the saved environment changes while one is pushed, so finding the same pointer
    // after the call shows that push and pop were balanced.
    KtShaderGlobals *const saved = g->saved;
    void *const prim = g->prim;
    g_patch = PatchSeen{};
    // The colour starts at 9, 9, 9, which the shader never writes, so any store to it by the
    // failed call would show.
    KtColour out{9, 9, 9};
    EXPECT_EQ(KiShadingEvalPatchColour(m, q.prim, 3, vertices, &n, &out), KI_STATUS_NO_MEMORY);
    EXPECT_EQ(g_patch.runs, 0) << "the colour shader did not run";
    EXPECT_EQ(out, (KtColour{9, 9, 9}));
    EXPECT_EQ(s->current_index, KI_AA_INDEX_EYE);
    EXPECT_EQ(s->aa_active, 1);
    EXPECT_EQ(g->saved, saved) << "the environment is popped";
    EXPECT_EQ(g->prim, prim);
  }
  // With the transform readable again the same patch is shaded.
  ASSERT_EQ(KsInitialiseTransformProperties(), 0u);
  KtColour out{};
  // The run count was reset before the last failed call and stayed 0, so the single run counted
  // next is this one.
  EXPECT_EQ(KiShadingEvalPatchColour(m, q.prim, 3, vertices, &n, &out), 0u);
  EXPECT_EQ(g_patch.runs, 1);
  s->current_index = 0;
  KiMaterialDestroy(m);
  KiPrimitiveDestroy(q.prim);
}

/* ---- lights without a primitive ------------------------------------------------------------------------- */

struct LitSeen {
  // The answer is set by the test and returned by the light's method; the other two fields are
  // what the method saw. Enabled starts at -1 so that a method that never ran cannot pass for
  // either state.
  int calls = 0;
  KtInt32 enabled = -1;
  KtStatus answer = 0;
} g_lit;

KtStatus recording_illuminate(KtGenericLight *, KtBoolean, void *, void *, KtPoint *, KtVector *, KtFloat, KtFloat,
                              KtFloat, KtLightSample **list) {
  ++g_lit.calls;
  // Read from inside the light's method, the one place where the disabling can be seen, since the
  // context is enabled again by the time the call returns.
  g_lit.enabled = KiAAContextGetEnabled(KiAAContextGet());
  *list = nullptr;
  return g_lit.answer;
}

using lighttest::LightsTest;

TEST_F(LightsTest, APointWithoutAPrimitiveIsLitWithTheContextDisabled) {
  KtShader *lamp = lighttest::make_light("lamp", KtColour{1, 1, 1}, 1);
  KiLightSetMethod(lighttest::light_of(lamp), KI_LIGHT_METHOD_ILLUMINATE_POINT, ki::as_func(recording_illuminate));
  KtAAState *s = context()->aa_state;
  s->current_index = KI_AA_INDEX_EYE;
  KtAAContext *eye = KiAAContextGet();
  ASSERT_NE(eye, nullptr);
  // Its address serves merely as a primitive that is not null; the recording method does not look
  // at it.
  int marker = 0;
  struct Case {
    void *primitive;
    KtStatus answer;
    KtInt32 inside;
  } cases[] = {{nullptr, 0, 0}, {nullptr, kBad, 0}, {&marker, 0, 1}};
  for (const Case &k : cases) {
    g_lit = LitSeen{};
    g_lit.answer = k.answer;
    KtLightSample *list = nullptr;
    EXPECT_EQ(KiLightIlluminatePoint(lamp, 0, k.primitive, nullptr, &point, &normal, 0, 1, 0.1f, &list), k.answer);
    EXPECT_EQ(g_lit.calls, 1);
    EXPECT_EQ(g_lit.enabled, k.inside);
    EXPECT_EQ(eye->enabled, 1) << "enabled again afterwards";
  }
  s->current_index = 0;
}

/* ---- worker threads ------------------------------------------------------------------------------------ */

TEST_F(ShadingTest, WorkersHoldContextsOfTheirOwnThatShareTheSecondaryRecord) {
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  KtAAState *main = state();
  // A failed assertion in here leaves only this function, not the test, so the checks after the
  // worker still run.
  const KtStatus copied = on_worker([&] {
    KtAAState *own = state();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, main);
    EXPECT_EQ(own->module, context());
    for (KtNat32 i = 1; i < KI_AA_INDICES; ++i) {
      EXPECT_NE(own->contexts[i], main->contexts[i]) << i;
      // At this point the worker has been given its copy of the state but has not started its
      // shading thread, so every context still has a record of its own.
      EXPECT_NE(own->contexts[i]->data, main->contexts[i]->data) << i;
    }
    EXPECT_NE(own->contexts[3], own->contexts[2]) << "one copy per index";
    // The record leads back to the state it works for. A copy that kept the main thread's state
    // there would have two threads working on one state.
    EXPECT_EQ(static_cast<SiTr2Scn *>(own->contexts[1]->data)->state, own);
    // Starting the thread makes the contexts at 3 and 4 use the record of index 2, so that rays of
    // the different secondary kinds extend one chain.
    ASSERT_EQ(KiShadingInitialiseThread(), 0u);
    EXPECT_EQ(own->contexts[3]->data, own->contexts[2]->data) << "the secondary kinds share one record";
    EXPECT_EQ(own->contexts[4]->data, own->contexts[2]->data);
    // With three contexts on one record, only one may free it; a destroy method on the others
    // would release it again.
    EXPECT_EQ(own->contexts[3]->destroy, nullptr) << "the index-2 context owns it";
    ASSERT_NE(own->index_stack, nullptr);
    EXPECT_NE(own->index_stack, main->index_stack);
    KiShadingTerminateThread();
  });
  EXPECT_EQ(copied, 0u);
  // The main state shares the whole context between the two indices, where a worker has separate
  // contexts around one record.
  EXPECT_EQ(main->contexts[2], main->contexts[3]) << "the main state keeps its shared context";
  EXPECT_EQ(copy_under_allocation_failures(context()) > 1, true);
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
}

TEST_F(ShadingTest, AStateThatCannotBeMadeIsReleased) {
  SiContext *c = context();
  KtAAState *kept = c->aa_state;
  // Hidden from the module so that the call below makes a fresh state; the fixture's own is kept
  // aside and put back at the end.
  c->aa_state = nullptr;
  bool made = false;
  // Each round makes the n-th allocation fail and n grows until a round ends with no failure
  // injected. If making a state took 5 allocations, rounds 1 to 5 would fail one each and round 6
  // would succeed. The limit of 200 only ends the loop should that never happen.
  for (std::uint64_t n = 1; !made && n < 200; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = ks_si_init_aacs(c);
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (injected) {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY) << n;
      // A null pointer after each failure shows that no half-made state stays in the context,
      // where the next round would find it.
      EXPECT_EQ(c->aa_state, nullptr) << n;
      continue;
    }
    EXPECT_EQ(s, 0u);
    ASSERT_NE(c->aa_state, nullptr);
    EXPECT_EQ(ks_si_term_aacs(c), 0u);
    made = true;
  }
  EXPECT_TRUE(made);
  c->aa_state = kept;
}

}  // namespace
