// Capability records of the driver's contexts on Mesa, their slots, the choice of
// program language, the records dropped with their contexts, and the switch cache
// against a recording of the OpenGL calls it makes.

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "gl_internal.h"
#include "gl_lighting.h"
#include "kimemman.h"
#include "kiopengl.h"
#include "gl_test.h"

using namespace kiopengl;

namespace {

using Kernel = gltest::DriverKernel;

class GLContextTest : public ::testing::Test {
 protected:
  // The context is released before the images that own the contexts are terminated. kernel_ is a
  // member, so it still exists here.
  void TearDown() override {
    KiOGLDrvContextRelease();
    for (KtImage *i : images_) {
      KiOGLDrvImageTerminate(i);
      KiImageDestroy(i);
    }
  }
  // An image target whose context is current.
  void current_target(KtInt32 side = 4) {
    KtImage *i = KiImageCreate();
    i->width = i->height = side;
    // Stored before the first check, so that TearDown also destroys an image whose initialisation
    // failed.
    images_.push_back(i);
    ASSERT_EQ(KiOGLDrvImageInitialise(i, nullptr), 0u);
    ASSERT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
  }
  // Builds a record without asking OpenGL, so that any mix of languages and vendor can be tried on
  // one machine. The memory comes from KiAllocate, since the record ends in destroy_gl_context or
  // stays in gl_contexts.
  static GLContext *made(bool cg, bool glsl, KtInt32 vendor) {
    auto *c = new (KiAllocate(sizeof(GLContext))) GLContext;
    c->extensions = CreateExtensionPtrs();
    c->cg_available = cg;
    c->glsl_available = glsl;
    c->vendor = vendor;
    return c;
  }
  Kernel kernel_;
  std::vector<KtImage *> images_;
};

TEST_F(GLContextTest, MesasContextGetsItsLimitsAndLanguages) {
  OD_NEED_EGL();
  current_target();
  ASSERT_EQ(KsOpenGLContextSet(), 0u);
  const GLContext *c = vars()->current_gl_context;
  ASSERT_NE(c, nullptr);
  // The driver's context id is the index of the record's slot.
  EXPECT_EQ(vars()->gl_contexts[static_cast<size_t>(KiOGLDrvContextGetCurrentID())], c);
  // The record holds at most 6 clip planes, however many the driver offers.
  EXPECT_EQ(c->clip_planes, 6);  // Mesa offers 8
  EXPECT_EQ(c->vendor, kVendorOther);
  EXPECT_EQ(c->stencil_bits, 8);
  EXPECT_GT(c->max_texture_size, 0);
  EXPECT_GT(c->texture_units, 1);
  EXPECT_TRUE(c->glsl_available);
  EXPECT_FALSE(c->cg_available);  // no Cg runtime here
  EXPECT_FALSE(c->pbuffers_available);
  EXPECT_NE(c->version, nullptr);
  EXPECT_FALSE(vars()->programs_usable);  // programs are off by default
}

TEST_F(GLContextTest, AnIdBeyondTheSlotsGrowsThemByWholeSteps) {
  OD_NEED_EGL();
  current_target();
  ASSERT_EQ(vars()->gl_contexts.size(), 16u);
  // The id is set by hand, because set_gl_context goes by current_context_id and the driver would
  // not reach such a number here.
  vars()->current_context_id = 20;
  ASSERT_EQ(set_gl_context(), 0u);
  EXPECT_EQ(vars()->gl_contexts.size(), 32u);
  EXPECT_EQ(vars()->gl_contexts[20], vars()->current_gl_context);
  vars()->current_context_id = 50;
  ASSERT_EQ(set_gl_context(), 0u);
  // Slot 50 needs at least 51 slots; 48 would be too few, so the next multiple of 16 is 64.
  EXPECT_EQ(vars()->gl_contexts.size(), 64u);
}

TEST_F(GLContextTest, ANegativeDriverIdSelectsSlotZero) {
  OD_NEED_EGL();
  current_target();
  _data external = ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_EXTERNAL);
  ASSERT_EQ(KiControlSet(KI_CTL_OGLDRV_MODE, &external), 0u);
  ASSERT_EQ(KiOGLDrvContextGetCurrentID(), -1);
  ASSERT_EQ(KsOpenGLContextSet(), 0u);
  // The id itself stays -1; only the slot is taken as 0, and the invalidation below has to find
  // the record by the same rule.
  EXPECT_EQ(vars()->current_context_id, -1);
  EXPECT_NE(vars()->gl_contexts[0], nullptr);
  EXPECT_EQ(vars()->gl_contexts[0], vars()->current_gl_context);
  EXPECT_EQ(KiOpenGLInvalidateState(0x10), 0u);
  EXPECT_EQ(vars()->gl_contexts[0], nullptr);
}

// The driver's answers less GL_ARB_texture_env_add.
KtStatus without_env_add(const char *name) {
  return std::string(name) == "GL_ARB_texture_env_add" ? KI_OGLDRV_NOT_FOUND : KiOGLDrvExtensionQuery(name);
}

// Unshared contexts each get a record that asks their own extensions. The default
// record (slot 0, chosen outside an image) answers for the context it was made in
// until it is dropped, and is then made again from the context current at the time.
TEST_F(GLContextTest, UnsharedContextsAnswerForThemselvesAndTheDefaultRecordUntilDropped) {
  OD_NEED_EGL();
  _data off = ki::data_bool(0), client = ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT);
  ASSERT_EQ(KiControlSet(KI_CTL_OGLDRV_SHARE, &off), 0u);
  ASSERT_EQ(KiControlSet(KI_CTL_OGLDRV_MODE, &client), 0u);
  const auto make_current = [this] {
    KtImage *i = KiImageCreate();
    i->width = i->height = 4;
    images_.push_back(i);
    ASSERT_EQ(KiOGLDrvImageInitialise(i, nullptr), 0u);
    ASSERT_EQ(KiOGLDrvImageSetCurrent(i), 0u);
    ASSERT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
  };
  // Selects the default id by hand, as happens outside an image. set_gl_context then takes the
  // record in that slot or, if it is empty, makes one from the context current at that moment.
  const auto default_record = [] {
    vars()->current_context_id = vars()->default_context_id;
    EXPECT_EQ(set_gl_context(), 0u);
    return vars()->current_gl_context;
  };
  make_current();
  // Made while the first context is current, so this record holds that context's answers.
  GLContext *fallback = default_record();
  EXPECT_TRUE(hasARBTextureEnvAdd());
  ASSERT_EQ(KsOpenGLContextSet(), 0u);
  GLContext *first = vars()->current_gl_context;
  EXPECT_NE(first, fallback);
  EXPECT_TRUE(hasARBTextureEnvAdd());

  // Both contexts come from the same Mesa driver and would answer alike. Replacing the query
  // before the second record is made gives the second context a different answer, while the
  // records already made keep theirs.
  ks_gl_set_extension_driver(without_env_add, nullptr);
  make_current();
  ASSERT_EQ(KsOpenGLContextSet(), 0u);
  EXPECT_NE(vars()->current_gl_context, first);
  EXPECT_FALSE(hasARBTextureEnvAdd()) << "the second context's own answer";
  EXPECT_EQ(default_record(), fallback);
  EXPECT_TRUE(hasARBTextureEnvAdd()) << "the default record keeps the first context's answers";
  // 0x10 drops the record selected at the time, which is the default one after the call of
  // default_record above.
  ASSERT_EQ(KiOpenGLInvalidateState(0x10), 0u);
  EXPECT_FALSE(default_record()->extensions->hasARBTextureEnvAdd()) << "made again in the second context";
  // The replacement is taken out again so that it does not reach later tests.
  ks_gl_set_extension_driver(nullptr, nullptr);
}

TEST_F(GLContextTest, ProgramsAreUsableOnlyWithALanguageChosenForTheContext) {
  struct Case {
    bool cg, glsl;
    KtInt32 vendor;
    // wanted is the language setting and before the language in use until then; in_use is what
    // must be in use afterwards.
    KtNat32 wanted, before;
    bool usable;
    KtNat32 in_use;
  };
  // In these cases 1 is Cg, 2 is GLSL and 0 leaves the choice open. With both available, 0 takes
  // Cg for kVendorNVIDIA and GLSL for kVendorATI; with one, it takes that one. A language asked
  // for but not available is not replaced by the other: programs are unusable and the language in
  // use stays as it was, as in the first case, where 1 stays 1.
  const Case cases[] = {
      {false, true, kVendorOther, 1, 1, false, 1},  // Cg only asked of a GLSL-only context
      {false, true, kVendorOther, 0, 1, true, 2},  {true, true, kVendorNVIDIA, 0, 0, true, 1},
      {true, true, kVendorATI, 0, 0, true, 2},     {true, true, kVendorNVIDIA, 2, 0, true, 2},
      {true, false, kVendorATI, 2, 1, false, 1},   {true, false, kVendorATI, 0, 2, true, 1},
      {false, false, kVendorNVIDIA, 0, 2, false, 2}};
  vars()->settings.programs_enabled = 1;
  for (const Case &c : cases) {
    // The record is already in its slot, so set_gl_context only has to choose a language and no
    // OpenGL context is needed.
    vars()->gl_contexts[3] = made(c.cg, c.glsl, c.vendor);
    vars()->current_context_id = 3;
    vars()->settings.program_language = c.wanted;
    vars()->program_language_in_use = c.before;
    ASSERT_EQ(set_gl_context(), 0u);
    EXPECT_EQ(vars()->programs_usable, c.usable) << c.cg << c.glsl << c.vendor << c.wanted;
    EXPECT_EQ(vars()->program_language_in_use, c.in_use) << c.cg << c.glsl << c.vendor << c.wanted;
    destroy_gl_context(vars()->gl_contexts[3]);
    // Cleared so that neither the next case nor the kernel's end finds the destroyed record.
    vars()->gl_contexts[3] = nullptr;
  }
  vars()->settings.programs_enabled = 0;
  // The current id is still 3 from the loop. Both languages are there, so only the setting can
  // make programs unusable.
  vars()->gl_contexts[3] = made(true, true, kVendorNVIDIA);
  ASSERT_EQ(set_gl_context(), 0u);
  EXPECT_FALSE(vars()->programs_usable);
}

TEST_F(GLContextTest, AnUnsharedContextTakesItsRecordWhenItGoes) {
  OD_NEED_EGL();
  _data off = ki::data_bool(0);
  // Sharing is switched off before the target is made, so that the context belongs to this one
  // image and ends with it.
  ASSERT_EQ(KiControlSet(KI_CTL_OGLDRV_SHARE, &off), 0u);
  current_target();
  // The id is read while the context is current, since the slot is looked at again after the
  // release.
  const KtInt32 id = KiOGLDrvContextGetCurrentID();
  ASSERT_EQ(KsOpenGLContextSet(), 0u);
  ASSERT_NE(vars()->gl_contexts[static_cast<size_t>(id)], nullptr);
  KiOGLDrvContextRelease();
  ASSERT_EQ(KiOGLDrvImageTerminate(images_.back()), 0u);
  EXPECT_EQ(vars()->gl_contexts[static_cast<size_t>(id)], nullptr);
  // The pointer to the current record must go with the slot, or it would point to a destroyed
  // record.
  EXPECT_EQ(vars()->current_gl_context, nullptr);
}

// The OpenGL calls of the switch cache, as text.
std::vector<std::string> g_calls;
// The recorders stand in for the OpenGL functions and call nothing, so these tests run without a
// context. They note only the arguments that the tests compare.
void rec_enable(GLenum c) { g_calls.push_back("enable " + std::to_string(c)); }
void rec_disable(GLenum c) { g_calls.push_back("disable " + std::to_string(c)); }
void rec_blend(GLenum, GLenum) { g_calls.push_back("blend"); }
void rec_alpha(GLenum, GLclampf) { g_calls.push_back("alpha"); }
void rec_bind(GLenum, GLuint t) { g_calls.push_back("bind " + std::to_string(t)); }
void rec_material(GLenum, GLenum, GLfloat) { g_calls.push_back("shininess"); }

class SwitchCache : public GLContextTest {
 protected:
  void SetUp() override {
    saved_ = gl_calls();
    // gl_calls returns a reference to the table that the switches call through, so assigning to it
    // redirects them until TearDown puts the saved table back.
    gl_calls() = GLCalls{rec_enable, rec_disable, rec_blend, rec_alpha, rec_bind, rec_material};
    g_calls.clear();
  }
  // Replaces the base class's TearDown, which would have nothing to clean up, as no SwitchCache
  // test makes a target.
  void TearDown() override { gl_calls() = saved_; }
  GLCalls saved_;
};

TEST_F(SwitchCache, ASwitchIsSentOnceUntilItsGroupIsInvalidated) {
  const std::string blend = "enable " + std::to_string(GL_BLEND);
  switch_blending(true);
  switch_blending(true);
  // Switching on sends the blend function and then the enable; the second call finds the state
  // unchanged and sends nothing.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"blend", blend}));
  // After 0x4 the cache no longer trusts what it remembers of blending, so the same request is
  // sent in full.
  ASSERT_EQ(KiOpenGLInvalidateState(0x4), 0u);
  switch_blending(true);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"blend", blend, "blend", blend}));
  ASSERT_EQ(KiOpenGLInvalidateState(0x8), 0u);  // lighting only
  switch_blending(true);
  EXPECT_EQ(g_calls.size(), 4u);
}

TEST_F(SwitchCache, EachSwitchSendsItsOwnCalls) {
  struct Case {
    void (*on)(bool);
    std::vector<std::string> sent_on, sent_off;
  };
  const auto en = [](GLenum c) { return "enable " + std::to_string(c); };
  const auto dis = [](GLenum c) { return "disable " + std::to_string(c); };
  // Two switches send more than one call: the alpha test sets its function before it is enabled,
  // and texturing unbinds its texture before it is disabled.
  const Case cases[] = {{switch_lighting, {en(GL_LIGHTING)}, {dis(GL_LIGHTING)}},
                        {switch_depth_test, {en(GL_DEPTH_TEST)}, {dis(GL_DEPTH_TEST)}},
                        {switch_alpha_test, {"alpha", en(GL_ALPHA_TEST)}, {dis(GL_ALPHA_TEST)}},
                        {switch_polygon_stipple, {en(GL_POLYGON_STIPPLE)}, {dis(GL_POLYGON_STIPPLE)}},
                        {switch_colour_material, {en(GL_COLOR_MATERIAL)}, {dis(GL_COLOR_MATERIAL)}},
                        {switch_texturing, {en(GL_TEXTURE_2D)}, {"bind 0", dis(GL_TEXTURE_2D)}}};
  for (const Case &c : cases) {
    g_calls.clear();
    c.on(true);
    EXPECT_EQ(g_calls, c.sent_on);
    g_calls.clear();
    // Switching off is asked for twice and must be sent once.
    c.on(false);
    c.on(false);
    EXPECT_EQ(g_calls, c.sent_off);
  }
  g_calls.clear();
  switch_shininess(10);
  switch_shininess(10.0005f);
  switch_shininess(11);
  // 10 and 11 are sent; 10.0005 is too close to 10 to count as a change.
  EXPECT_EQ(g_calls.size(), 2u);
}

TEST_F(SwitchCache, ALightIsSwitchedOnlyWhenSetForTheImageAndHeldByOpenGL) {
  Vars &v = *vars();
  _KtOpenGLCachedLight held{}, processor{};
  held.has_gl_light = 1;
  // The OpenGL light number differs from the table index 0, so the recorded call shows which of
  // them was used.
  held.gl_light = 3;
  v.light_table[0] = &held;
  v.light_table[1] = &processor;  // left to the processor
  v.light_count = 2;
  switch_light(true, 0);
  switch_light(true, 1);
  // Index 2 equals light_count and lies outside the image's lights, so it must be ignored.
  switch_light(true, 2);  // not set for this image
  EXPECT_EQ(g_calls, (std::vector<std::string>{"enable " + std::to_string(GL_LIGHT0 + 3)}));
  EXPECT_TRUE(held.switched_on);
  switch_light(false, 0);
  EXPECT_EQ(g_calls.back(), "disable " + std::to_string(GL_LIGHT0 + 3));
  EXPECT_FALSE(held.switched_on);
  // The table points to local variables, so count and entries are cleared before these go out of
  // scope.
  v.light_count = 0;
  v.light_table[0] = v.light_table[1] = nullptr;
}

}  // namespace
