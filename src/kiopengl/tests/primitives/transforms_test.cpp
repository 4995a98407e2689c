// The model transforms of nested primitives on GL's matrix stack, the front face,
// the transparent list's order, the pass context's reset and its queries.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gl_draw.h"
#include "draw_fixture.h"
#include "gl_test.h"
#include "ki_antialias.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kixform.h"

using namespace kiopengl;

namespace {

using Transforms = gltest::DrawFixture;

// Checks what the drawing code keeps between calls: the stack of model transforms, the front face,
// the order of transparent primitives, the shade context and the pass context. A push hands back a
// flag that the matching pop takes, and levels are popped in reverse order with the same
// primitive. The transforms, lights and object scale live in the shared draw state and the
// settings in vars(), so a test or its fixture puts back what it changes. The pass context is
// tested by setting that state, resetting the context and reading what the reset derived.
TEST_F(Transforms, OnlyAScaleBeyondTheToleranceTurnsNormalisingOn) {
  struct Case {
    double sx;
    bool on;
  };
  // A departure of 0.000005 from 1 is let pass and one of 0.0001 is not, so the tolerance lies
  // between them. Shrinking counts like growing, as 0.5 shows.
  for (const Case c : {Case{1.000005, false}, Case{1.0001, true}, Case{0.5, true}}) {
    SCOPED_TRACE(c.sx);
    KtPrim *p = scaled(c.sx, 1, 1);
    // Neither 0 nor 1, so the check below proves that push wrote the flag.
    KtBoolean n = 7;
    ASSERT_EQ(push_model_transform(p, &n), 0u);
    EXPECT_EQ(n, c.on ? 1 : 0);
    EXPECT_EQ(normalising(), c.on);
    ASSERT_EQ(pop_model_transform(p, n), 0u);
    EXPECT_FALSE(normalising());
  }
}

// Both levels scale, so both want normalising. Popping the inner one must not switch it off, or
// normals drawn under the outer scale of 2 would no longer have unit length.
TEST_F(Transforms, NormalisingStaysOnWhileAnOuterScaleIsPushed) {
  KtPrim *outer = scaled(2, 2, 2), *inner = scaled(3, 1, 1);
  KtBoolean a = 0, b = 0;
  push_model_transform(outer, &a);
  push_model_transform(inner, &b);
  pop_model_transform(inner, b);
  EXPECT_TRUE(normalising());
  pop_model_transform(outer, a);
  EXPECT_FALSE(normalising());
}

TEST_F(Transforms, APrimitiveWithoutItsOwnTransformChangesNothing) {
  KtPrim *p = KiPrimitiveCreateInstance(nullptr);
  prims_.push_back(p);
  GLint before = 0, after = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &before);
  // Push leaves the flag untouched when there is no transform, so a caller has to give it a value
  // before the call, as the other tests do.
  KtBoolean n = 9;
  EXPECT_EQ(push_model_transform(p, &n), 0u);
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &after);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(after, before);
  // No level was recorded either, so there is no concatenation to return.
  EXPECT_EQ(current_transform(), nullptr);
}

// One mirror reverses the winding of the vertices and a second restores it, so the state is
// toggled at each push and pop rather than set. set_vertex_orientation carries it to GL: clockwise
// under one mirror, counter-clockwise under two.
TEST_F(Transforms, MirrorsToggleTheFrontFaceAndTwoCancel) {
  KtPrim *a = mirror(), *b = mirror();
  KtBoolean na = 0, nb = 0;
  GLint face = 0;
  push_model_transform(a, &na);
  set_vertex_orientation();
  glGetIntegerv(GL_FRONT_FACE, &face);
  EXPECT_EQ(face, GL_CW);
  push_model_transform(b, &nb);
  EXPECT_FALSE(draw_state()->transforms.mirrored);
  set_vertex_orientation();
  glGetIntegerv(GL_FRONT_FACE, &face);
  EXPECT_EQ(face, GL_CCW);
  pop_model_transform(b, nb);
  EXPECT_TRUE(draw_state()->transforms.mirrored);
  pop_model_transform(a, na);
  EXPECT_FALSE(draw_state()->transforms.mirrored);
}

// The concatenation maps the innermost level's coordinates to the world: the inner
// transform first.
TEST_F(Transforms, TheConcatenationAppliesTheInnerTransformFirst) {
  // The point's x of 1 is doubled and then shifted to 12. In the wrong order it would be (1 + 10)
  // * 2 = 22.
  KtPrim *outer = shifted(10), *inner = scaled(2, 2, 2);
  KtBoolean a = 0, b = 0;
  push_model_transform(outer, &a);
  push_model_transform(inner, &b);
  const KtPoint p{1, 0, 0};
  KtPoint world{};
  ASSERT_NE(current_transform(), nullptr);
  KiTransformPoint(&world, &p, current_transform());
  EXPECT_FLOAT_EQ(world.x, 12);
  pop_model_transform(inner, b);
  // The number of computed levels has to fall with each pop. Left too high, the next query could
  // return the inner level's result, 12, instead of the outer's 1 + 10 = 11.
  EXPECT_EQ(draw_state()->transforms.computed, 1u);
  KiTransformPoint(&world, &p, current_transform());
  EXPECT_FLOAT_EQ(world.x, 11);
  pop_model_transform(outer, a);
  EXPECT_EQ(draw_state()->transforms.computed, 0u);
}

// Deeper than GL's stack the concatenation is loaded instead; every level still has
// its matrix and popping brings each back.
TEST_F(Transforms, NestingDeeperThanGLsStackKeepsEveryLevelsMatrix) {
  // GL promises a modelview stack of at least 32 levels, so 40 can go beyond it.
  constexpr int kLevels = 40;
  std::vector<KtPrim *> levels;
  std::vector<KtBoolean> flags(kLevels);
  for (int i = 0; i < kLevels; ++i) levels.push_back(shifted(1));
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(push_model_transform(levels[i], &flags[i]), 0u);
    // Element 12 of GL's column-major matrix is the x translation. Each level shifts by 1, so it
    // reads i + 1 after push i and i again once that level is popped.
    ASSERT_DOUBLE_EQ(modelview(12), i + 1);
  }
  // A push beyond GL's own stack would have left GL_STACK_OVERFLOW here, even with the matrix
  // values right.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  for (int i = kLevels; i-- > 0;) {
    ASSERT_EQ(pop_model_transform(levels[i], flags[i]), 0u);
    ASSERT_DOUBLE_EQ(modelview(12), i);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Transforms, ASixtyFifthNestedTransformIsRefused) {
  std::vector<KtPrim *> levels;
  KtBoolean n = 0;
  for (KtNat32 i = 0; i < kMostNestedTransforms; ++i) {
    levels.push_back(shifted(1));
    ASSERT_EQ(push_model_transform(levels.back(), &n), 0u);
  }
  // The refused push must leave the matrix and the depth alone. It is therefore not popped: the
  // loop below takes off just the kMostNestedTransforms levels that went on.
  EXPECT_EQ(push_model_transform(shifted(1), &n), kTooDeep);
  EXPECT_DOUBLE_EQ(modelview(12), kMostNestedTransforms);
  // Pure shifts turn no normalising on, so 0 is the right flag for every level.
  for (KtNat32 i = kMostNestedTransforms; i-- > 0;) pop_model_transform(levels[i], 0);
  EXPECT_DOUBLE_EQ(modelview(12), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// For keys 5, 3, 5 the first 5 is the head, 3 goes behind it and the second 5 goes before its
// equal, giving the order 2, 0, 1. Equal keys thus come out in reverse of their insertion, as the
// row of zeros shows.
TEST(TransparentList, FallingKeysWithTheNewestFirstAmongEqualOnes) {
  struct Case {
    std::vector<KtFloat> keys;
    std::vector<int> order;  // indices into keys, from the head
  };
  const Case cases[] = {
      {{5, 3, 5}, {2, 0, 1}},
      {{1, 2, 3}, {2, 1, 0}},
      {{3, 2, 1}, {0, 1, 2}},
      {{0, 0, 0}, {2, 1, 0}},
      {{4, 9, 1, 6}, {1, 3, 0, 2}},
  };
  for (const Case &c : cases) {
    // Sized once before any insertion, because the list links point into the vector and growing it
    // would leave them dangling.
    std::vector<TransparentPrim> records(c.keys.size());
    TransparentPrim *head = nullptr;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      records[i] = TransparentPrim{};
      records[i].key = c.keys[i];
      head = insert_transp_prim(head, &records[i]);
    }
    std::vector<int> seen;
    // The distance from the start of the vector turns a linked record back into its index in keys.
    for (TransparentPrim *r = head; r; r = r->next) seen.push_back(static_cast<int>(r - records.data()));
    EXPECT_EQ(seen, c.order);
  }
}

// The shading point of a vertex stays in its own coordinates (scaled by the object
// scale when asked) beside the world point, and a given transform moves the shading
// point alone; the texture coordinates set beforehand are left as they are.
TEST_F(Transforms, TheShadeContextKeepsTheShadingPointBesideTheWorldPoint) {
  KtShadeContext *sc = vars()->shade_context;
  ASSERT_NE(sc, nullptr);
  KtPrim *outer = shifted(10);
  KtTransform lift = KiTransformCreate();
  const KtDoubleVector up{0, 5, 0};
  KiTransformTranslate(lift, &up);
  // With the point (1, 2, 3), the scale (2, 3, 4) makes P (2, 6, 12), while the pushed shift of 10
  // makes Pw (11, 2, 3). The given transform lifts P.y from 2 to 7 and leaves Pw alone. The scale
  // counts only when it is both set and asked for.
  struct Case {
    const char *what;
    bool pushed, scale_set, scale_asked, own_transform;
    KtPoint P, Pw;
  } const cases[] = {
      {"pushed", true, false, true, false, {1, 2, 3}, {11, 2, 3}},
      {"pushed and scaled", true, true, true, false, {2, 6, 12}, {11, 2, 3}},
      {"pushed, scale not asked", true, true, false, false, {1, 2, 3}, {11, 2, 3}},
      {"given a transform", false, false, true, true, {1, 7, 3}, {1, 2, 3}},
      {"neither", false, false, true, false, {1, 2, 3}, {1, 2, 3}},
  };
  const KtPoint p{1, 2, 3};
  const KtVector n{0, 0, 1};
  for (const Case &c : cases) {
    KtBoolean normalise = 0;
    if (c.pushed) {
      ASSERT_EQ(push_model_transform(outer, &normalise), 0u);
    }
    DrawState *d = draw_state();
    d->object_scale_set = c.scale_set;
    d->object_scale[0] = 2, d->object_scale[1] = 3, d->object_scale[2] = 4;
    KiShadeContextClear(sc);
    // Set after the clear and before the set-up, so finding 0.25 afterwards shows that the set-up
    // does not clear the context itself.
    KiShadeContextSetS(sc, 0.25f);
    ASSERT_EQ(setup_shade_context(&p, &n, c.own_transform ? lift : nullptr, c.scale_asked), 0u) << c.what;
    KtPoint P{}, Pw{};
    KtFloat s = 0;
    KiShadeContextGetP(sc, &P);
    KiShadeContextGetPw(sc, &Pw);
    KiShadeContextGetS(sc, &s);
    EXPECT_FLOAT_EQ(P.x, c.P.x) << c.what;
    EXPECT_FLOAT_EQ(P.y, c.P.y) << c.what;
    EXPECT_FLOAT_EQ(P.z, c.P.z) << c.what;
    EXPECT_FLOAT_EQ(Pw.x, c.Pw.x) << c.what;
    EXPECT_FLOAT_EQ(Pw.y, c.Pw.y) << c.what;
    EXPECT_EQ(s, 0.25f) << c.what;
    d->object_scale_set = false;
    if (c.pushed) pop_model_transform(outer, normalise);
  }
  // The local set-up of auto-axis spaces: the scaled point is both points.
  draw_state()->object_scale_set = true;
  KiShadeContextClear(sc);
  KiShadeContextSetS(sc, 0.25f);
  ASSERT_EQ(setup_local_aa_shade_context(&p, &n, nullptr), 0u);
  KtPoint P{}, Pw{};
  KtFloat s = 0;
  KiShadeContextGetP(sc, &P);
  KiShadeContextGetPw(sc, &Pw);
  KiShadeContextGetS(sc, &s);
  EXPECT_FLOAT_EQ(P.y, 6);
  EXPECT_FLOAT_EQ(Pw.y, 6);
  EXPECT_EQ(s, 0.25f);
  draw_state()->object_scale_set = false;
  KiTransformDestroy(lift);
}

// Saves the settings before a test changes them and gives each test a blank material. context_
// belongs to the draw state and is merely borrowed here.
class PassContext : public Transforms {
 protected:
  void SetUp() override {
    Transforms::SetUp();
    context_ = draw_state()->context;
    ASSERT_NE(context_, nullptr);
    saved_ = vars()->settings;
    material_ = _KtOpenGLMaterial{};
  }
  void TearDown() override {
    vars()->settings = saved_;
    // This pointer and the context's material may point at material_, a member of the fixture, and
    // would dangle once the test object is gone. They are cleared before the base TearDown, while
    // the draw state can still be reached.
    vars()->current_material_pass = nullptr;
    DrawState *d = draw_state();
    d->lights_set = d->processor_texcoords = false;
    d->gl_lights = d->processor_lights = 0;
    context_->material = nullptr;
    Transforms::TearDown();
  }
  _KtOpenGLProcRenContext *context_ = nullptr;
  Settings saved_;
  _KtOpenGLMaterial material_;
};

TEST_F(PassContext, IsMadeWithFourTextureSpaces) {
  EXPECT_EQ(context_->texspace_count, kTexSpaceSlots);
  for (KtNat32 i = 0; i < kTexSpaceSlots; ++i) {
    ASSERT_NE(context_->spaces[i].auto_plane, nullptr);
    _data local = ki::data_none();
    // Each space has to have its own plane shader, with "local coordinates" off to begin with.
    ASSERT_EQ(KiShaderGetArg(context_->spaces[i].auto_plane, "local coordinates", &local), 0u);
    EXPECT_EQ(local.value.boolean, 0);
  }
  KtFloat colour[4] = {};
  EXPECT_EQ(KiOpenGLProcRenContextGetColour(context_, colour), 0u);
  EXPECT_EQ(colour[3], 1.0f);
}

// Mode 0 leaves the lighting to GL or has none to do, 2 puts it all on the processor and 1 splits
// it. A software setting of 1 follows where the lights are, 2 forces the processor even with three
// GL lights, and 0 gives mode 0 even with three processor lights.
TEST_F(PassContext, TheLightingModeFollowsWhereTheLightsAre) {
  struct Case {
    KtNat32 software, gl, processor;
    KtBitfield requested;
    KtNat32 mode;
  };
  const Case cases[] = {
      {1, 3, 0, 0, 0},    // every light in GL
      {1, 0, 2, 0, 2},    // none in GL
      {1, 2, 1, 0, 1},    // both
      {1, 2, 1, 0x2, 2},  // both, and per-vertex colour
      {2, 3, 0, 0, 2},    // all on the processor
      {0, 0, 3, 0, 0},
  };
  // Without a base colour in the material a request of 0x2 brings no per-vertex colours, as the
  // table of the next test shows, so the row requesting 0x2 needs it.
  material_.flags = kMatBaseColour;
  context_->material = &material_;
  draw_state()->lights_set = true;
  for (const Case &c : cases) {
    vars()->settings.software_lighting = c.software;
    draw_state()->gl_lights = c.gl;
    draw_state()->processor_lights = c.processor;
    context_->requested_flags = c.requested;
    ASSERT_EQ(reset_proc_ren_context(context_), 0u);
    EXPECT_EQ(context_->lighting_mode, c.mode) << c.software << " " << c.gl << " " << c.processor;
    EXPECT_EQ((context_->pass_flags & kPassCpuLighting) != 0, c.mode != 0);
  }
  // With no lights set the mode must be 0, although the forcing setting is on and the last row's
  // count of three processor lights is still there.
  draw_state()->lights_set = false;
  vars()->settings.software_lighting = 2;
  reset_proc_ren_context(context_);
  EXPECT_EQ(context_->lighting_mode, 0u);
}

// The flags are compared whole, so a row also fails on a bit too many. With lighting model 0,
// level 2 asks for normals and levels 1 and 4 do not; with model 2 even level 0 does. Level 0
// drops colours and texture coordinates though the material and the request have both, and draw
// style 2 drops evaluated colours. Processor texture coordinates replace the primitive's own
// instead of joining them.
TEST_F(PassContext, ThePassFlagsFollowTheRequestTheMaterialAndTheSettings) {
  struct Case {
    KtNat32 lighting_model, shading_level, draw_style;
    KtBitfield material, requested;
    bool cpu_texcoords;
    KtBitfield flags;
  };
  const Case cases[] = {
      {0, 1, 1, 0, 0, false, 0},
      {0, 4, 1, 0, 0, false, 0},
      {0, 2, 1, 0, 0, false, kPassNormals},
      {2, 5, 1, kMatBaseColour, 0x2, false, kPassNormals | kPassPrimColours},
      {2, 0, 1, kMatBaseColour | kMatTextured, 0x2 | 0x4, false, kPassNormals},
      {2, 5, 1, kMatProceduralColour, 0, false, kPassNormals | kPassEvalColours},
      {2, 5, 2, kMatProceduralColour, 0, false, kPassNormals},
      {2, 2, 1, kMatProceduralTransparency, 0, false, kPassNormals},
      {2, 5, 1, kMatTextured, 0x4, false, kPassNormals | kPassPrimTexCoords},
      {2, 5, 1, kMatTextured, 0x4, true, kPassNormals | kPassCpuTexCoords},
      {2, 5, 1, 0, 0x8 | 0x2, false, kPassNormals | kPassRequested8},
      {2, 5, 1, 0, 0x10, false, kPassNormals | kPassRequested10},
      {2, 5, 1, 0, kPassTwoSided, false, kPassNormals | kPassTwoSided},
  };
  context_->material = &material_;
  for (const Case &c : cases) {
    vars()->settings.lighting_model = c.lighting_model;
    vars()->settings.shading_level = c.shading_level;
    vars()->settings.draw_style = c.draw_style;
    material_.flags = c.material;
    context_->requested_flags = c.requested;
    draw_state()->processor_texcoords = c.cpu_texcoords;
    ASSERT_EQ(reset_proc_ren_context(context_), 0u);
    EXPECT_EQ(context_->pass_flags, c.flags) << &c - cases;
    EXPECT_EQ(context_->two_sided, (c.requested & kPassTwoSided) ? 1u : 0u);
  }
}

// At level 5 a textured material with textures enabled gives white, and so does level 0 without
// any texture. Lowering the level to 4 or disabling textures brings the unlit colour back.
TEST_F(PassContext, TheColourIsTheUnlitColourUnlessATextureShows) {
  material_.unlit_colour[0] = 0.25f;
  material_.unlit_colour[1] = 0.5f;
  material_.unlit_colour[2] = 0.75f;
  // The alpha of the pass colour comes from the diffuse colour, not from the fourth unlit
  // component, which stays 0 here and would show if it were used.
  material_.diffuse[3] = 0.4f;
  vars()->current_material_pass = &material_;
  struct Case {
    KtNat32 shading_level, textures;
    KtBitfield flags;
    bool unlit;
  };
  for (const Case c : {Case{5, 1, 0, true}, Case{5, 1, kMatTextured, false}, Case{4, 1, kMatTextured, true},
                       Case{5, 0, kMatTextured, true}, Case{0, 1, 0, false}}) {
    vars()->settings.shading_level = c.shading_level;
    vars()->settings.textures_enabled = c.textures;
    material_.flags = c.flags;
    reset_proc_ren_context(context_);
    KtFloat colour[4] = {};
    KiOpenGLProcRenContextGetColour(context_, colour);
    if (c.unlit) {
      EXPECT_EQ(colour[0], 0.25f);
      EXPECT_EQ(colour[2], 0.75f);
      EXPECT_EQ(colour[3], 0.4f);
    } else {
      EXPECT_EQ(colour[0], 1.0f);
      EXPECT_EQ(colour[3], 1.0f);
    }
  }
}

TEST_F(PassContext, QueriesAndSetsByKind) {
  // Three different values, so a query that returned the wrong field could not pass by chance.
  context_->pass = 3;
  context_->texcoord_sets = 2;
  context_->word13 = 11;
  _data d = ki::data_none();
  struct Case {
    KtInt32 kind;
    KtNat32 word;
  };
  for (const Case c : {Case{1, 3}, Case{3, 2}, Case{4, 11}}) {
    ASSERT_EQ(KiOpenGLProcRenContextQuery(context_, c.kind, &d), 0u);
    EXPECT_EQ(d.value.nat32, c.word);
  }
  ASSERT_EQ(KiOpenGLProcRenContextQuery(context_, 2, &d), 0u);
  EXPECT_EQ(d.type, KI_TYPE_FLOAT_PTR);
  // The address is that of the context's own storage, not of a copy, so a caller sees later
  // changes and must not keep it longer than the context.
  EXPECT_EQ(d.value.ptr, context_->colour);
  ASSERT_EQ(KiOpenGLProcRenContextQuery(context_, 5, &d), 0u);
  EXPECT_EQ(d.value.ptr, context_->descriptors);
  // An unknown kind and a null argument are told apart: kUnknownKind for the first and 2 for the
  // second.
  EXPECT_EQ(KiOpenGLProcRenContextQuery(context_, 6, &d), kUnknownKind);
  EXPECT_EQ(KiOpenGLProcRenContextQuery(nullptr, 1, &d), 2u);
  EXPECT_EQ(KiOpenGLProcRenContextQuery(context_, 1, nullptr), 2u);

  const _data on = ki::data_nat32(1);
  // Kinds are numbered separately for setting and for asking: 1 sets the two-sided flag here but
  // reads the pass number in a query.
  EXPECT_EQ(KiOpenGLProcRenContextSet(context_, 1, &on), 0u);
  EXPECT_EQ(context_->two_sided, 1u);
  EXPECT_EQ(KiOpenGLProcRenContextSet(context_, 2, &on), kUnknownKind);
  EXPECT_EQ(KiOpenGLProcRenContextSet(context_, 1, nullptr), 2u);
  KtNat32 pass = 0;
  EXPECT_EQ(KiOpenGLProcRenContextGetPass(context_, &pass), 0u);
  EXPECT_EQ(pass, 3u);
  EXPECT_EQ(KiOpenGLProcRenContextGetPass(context_, nullptr), 2u);
}

// The blank material has no procedural flags, so the answer does not depend on the point, yet a
// null point is still refused with 2. The opacity is the fourth unlit component, unlike the pass
// colour above, whose alpha comes from the diffuse colour.
TEST_F(PassContext, TheSolidColourOfAPassWithoutProceduresIsItsUnlitColour) {
  material_.unlit_colour[0] = 0.5f;
  material_.unlit_colour[3] = 0.25f;
  vars()->current_material_pass = &material_;
  const KtPoint p{0, 0, 0};
  KtColour colour{};
  KtFloat opacity = 0;
  ASSERT_EQ(KiOpenGLProcRenEvalColour(context_, &p, nullptr, &colour, &opacity), 0u);
  EXPECT_EQ(colour.r, 0.5f);
  EXPECT_EQ(opacity, 0.25f);
  EXPECT_EQ(KiOpenGLProcRenEvalColour(context_, nullptr, nullptr, &colour, &opacity), 2u);
}

}  // namespace
