// Texture coordinates evaluated on the processor from a pass's texture spaces, and
// handed to GL's texture units.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "draw_fixture.h"
#include "ki_antialias.h"
#include "ki_shader_calls.h"
#include "kishaddb.h"

using namespace kiopengl;

namespace {

// Works directly on the context record that the draw state holds. Tests change it in place, and
// TearDown puts back the copy taken in SetUp.
class TexCoords : public gltest::DrawFixture {
 protected:
  void SetUp() override {
    gltest::DrawFixture::SetUp();
    // Leaves c_ and plane_ null, which TearDown checks before touching either.
    if (IsSkipped() || HasFatalFailure()) return;
    c_ = draw_state()->context;
    ASSERT_NE(c_, nullptr);
    ASSERT_EQ(KsOpenGLContextSet(), 0u);
    // Copies the record's own fields only; what its descriptor pointers lead to is not part of the
    // copy.
    saved_ = *c_;
    plane_ = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "z plane");
    ASSERT_NE(plane_, nullptr);
    KiShaderReset(plane_);
    // Vector i goes to texture unit i with two components. Rewritten for every test, since some
    // tests change the descriptors.
    for (KtNat32 i = 0; i < kTexSpaceSlots; ++i) *c_->descriptors[i] = {i, 2, 1};
  }
  void TearDown() override {
    if (c_) {
      for (KtNat32 i = 0; i < kTexSpaceSlots; ++i) c_->spaces[i].shader = nullptr;
      *c_ = saved_;
    }
    // Destroyed only after the context has stopped pointing at it.
    if (plane_) KiShaderDestroy(plane_);
    gltest::DrawFixture::TearDown();
  }
  // Sets how many texture spaces are looked at and how many coordinate vectors are filled; the two
  // can differ.
  void use(KtNat32 spaces, KtNat32 sets) {
    c_->textured_spaces = spaces;
    c_->texcoord_sets = sets;
  }
  // GL reports current coordinates for the active unit only, so the unit is switched for the query
  // and then set back to 0.
  static std::array<GLfloat, 4> current(GLenum unit = GL_TEXTURE0) {
    std::array<GLfloat, 4> t{};
    glActiveTexture(unit);
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, t.data());
    glActiveTexture(GL_TEXTURE0);
    return t;
  }

  _KtOpenGLProcRenContext *c_ = nullptr;
  _KtOpenGLProcRenContext saved_{};
  KtShader *plane_ = nullptr;
  const KtPoint point_{0.25f, 0.75f, 0};
  const KtVector up_{0, 0, 1};
};

TEST_F(TexCoords, OnlyTheSpacesWithAShaderFillTheVectorsInOrder) {
  use(1, 1);
  c_->spaces[0].shader = plane_;
  KtFloat alone[4] = {}, ignored[4] = {};
  KtNat32 components = 0;
  ASSERT_EQ(KiOpenGLProcRenEvalTexCoords(c_, &point_, &up_, alone, &components), 0u);
  // Without a nonzero result here, the comparisons with alone below could pass on vectors that
  // were never filled.
  ASSERT_TRUE(alone[0] != 0 || alone[1] != 0);
  EXPECT_EQ(components, 2u);

  c_->spaces[0].shader = nullptr;
  c_->spaces[1].shader = plane_;
  // Space 0 is now empty and space 1 has the shader. Its result must land in vector 0, not vector
  // 1: slots are packed in order of the spaces that have shaders. The count is still 2, the number
  // of sets, and the spare vector reads zero.
  use(2, 2);
  KtNat32 count = 0;
  KtFloat vectors[4][4] = {};
  KtNat32 counts[4] = {};
  ASSERT_EQ(KiOpenGLEvaluateTexCoords(c_, &point_, &up_, &count, vectors, counts), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(vectors[0][0], alone[0]);
  EXPECT_EQ(vectors[0][1], alone[1]);
  EXPECT_EQ(vectors[1][0], 0.0f);
  EXPECT_EQ(vectors[1][1], 0.0f);
  EXPECT_EQ(KiOpenGLEvaluateTexCoords(c_, &point_, &up_, &count, nullptr, counts), 2u);
  EXPECT_EQ(KiOpenGLProcRenEvalTexCoords(c_, &point_, &up_, ignored, nullptr), 2u);
  // Evaluation, refused calls included, must leave the pass's own settings alone.
  EXPECT_EQ(c_->textured_spaces, 2u);
}

TEST_F(TexCoords, DerivativesGoToVectorsOneAndTwoOnlyWhenThePassAsks) {
  // One space but three vectors: 0 takes the coordinates, leaving 1 and 2 for the derivatives.
  use(1, 3);
  c_->spaces[0].shader = plane_;
  for (KtBitfield flags : {0u, static_cast<unsigned>(kPassDerivsA), static_cast<unsigned>(kPassDerivsB)}) {
    c_->pass_flags = flags;
    _KtOpenGLTexCoords *r = nullptr;
    // The last argument, 1, gives the record vectors of its own; with 0 its pointers are null, as
    // the last test shows.
    ASSERT_EQ(KiOpenGLTexCoordsCreate(c_, &r, 1), 0u);
    ASSERT_EQ(r->count, 3u);
    ASSERT_EQ(KiOpenGLEvaluateTexCoordsInfo(c_, &point_, &up_, r), 0u);
    // The squared length is enough, as only zero or not zero matters. Either flag alone must fill
    // vector 1, and with neither it must stay zero.
    const KtFloat length = r->vectors[1][0] * r->vectors[1][0] + r->vectors[1][1] * r->vectors[1][1] +
                           r->vectors[1][2] * r->vectors[1][2];
    EXPECT_EQ(length > 0, flags != 0) << flags;
    KiOpenGLTexCoordsDestroy(c_, r);
  }
  // A record with fewer vectors than the derivatives need keeps to its own.
  use(1, 1);
  c_->pass_flags = kPassDerivsA;
  _KtOpenGLTexCoords *small = nullptr;
  ASSERT_EQ(KiOpenGLTexCoordsCreate(c_, &small, 1), 0u);
  EXPECT_EQ(KiOpenGLEvaluateTexCoordsInfo(c_, &point_, &up_, small), 0u);
  KiOpenGLTexCoordsDestroy(c_, small);
}

TEST_F(TexCoords, TriangleDerivativesGoToVectorsOneAndTwo) {
  use(1, 3);
  _KtOpenGLTexCoords *r = nullptr;
  ASSERT_EQ(KiOpenGLTexCoordsCreate(c_, &r, 1), 0u);
  // s runs from 0 to 1 along the edge (2, 0, 0) and t along (0, 4, 0). The results have length 1,
  // not 2 or 4, so the directions are normalised.
  const KtPoint corners[3] = {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}};
  const KtFloat st[6] = {0, 0, 1, 0, 0, 1};
  ASSERT_EQ(KiOpenGLEvaluateTexDerivs(c_, corners, &up_, st, r), 0u);
  // The directions along s and t.
  EXPECT_NEAR(r->vectors[1][0], 1, 1e-5);
  EXPECT_NEAR(r->vectors[1][1], 0, 1e-5);
  EXPECT_NEAR(r->vectors[2][0], 0, 1e-5);
  // Only the size is checked, which leaves the sign of the t direction open.
  EXPECT_NEAR(std::fabs(r->vectors[2][1]), 1, 1e-5);
  EXPECT_EQ(KiOpenGLEvaluateTexDerivs(c_, corners, &up_, st, nullptr), 2u);
  KiOpenGLTexCoordsDestroy(c_, r);
}

// Two-sided, a normal facing away from the eye is turned round before the shader runs.
TEST_F(TexCoords, ATwoSidedBackFaceUsesTheNegatedNormal) {
  Vars &v = *vars();
  // The eye and projection are shared with the rest of the library, so they are kept here and put
  // back at the end.
  const KtFloat eye[3] = {v.eye[0], v.eye[1], v.eye[2]};
  const KtInt32 projection = v.projection_type;
  v.projection_type = static_cast<KtInt32>(KI_VIEW_PROJECTION_PERSPECTIVE);
  v.eye[0] = 0, v.eye[1] = 0, v.eye[2] = 5;
  // A copy, so the context's own space 0 never gets the shader.
  _KtGLTexSpaceEntry entry = c_->spaces[0];
  entry.shader = plane_;
  struct Case {
    KtVector normal;
    bool face_forward;
    KtFloat z;
  };
  // The eye is at z = 5 and the point at z = 0, so a normal of (0, 0, -1) faces away and is turned
  // to +1. (0, 0, 1) already faces the eye and stays. With face_forward false the first normal is
  // kept at -1.
  for (const Case c : {Case{{0, 0, -1}, true, 1}, Case{{0, 0, 1}, true, 1}, Case{{0, 0, -1}, false, -1}}) {
    KtFloat st[2];
    KiShadeContextClear(v.shade_context);  // as every primitive starts
    ASSERT_EQ(calc_texcoords(&entry, nullptr, &point_, &c.normal, c.face_forward, st, nullptr, nullptr, nullptr), 0u);
    KtVector n{}, ng{};
    KiShadeContextGetN(v.shade_context, &n);
    KiShadeContextGetNg(v.shade_context, &ng);
    // Both the shading and the geometric normal must be turned, or they would disagree on which
    // side is lit.
    EXPECT_EQ(n.z, c.z);
    EXPECT_EQ(ng.z, c.z);
  }
  v.eye[0] = eye[0], v.eye[1] = eye[1], v.eye[2] = eye[2];
  v.projection_type = projection;
}

TEST_F(TexCoords, SettingSendsOnlyEnabledVectors) {
  use(2, 2);
  const KtFloat vectors[4][4] = {{0.5f, 0.25f, 0, 0}, {0.125f, 0.75f, 0, 0}};
  struct Case {
    KtBoolean single;
    std::array<KtBoolean, 4> enabled;
    std::array<GLfloat, 2> unit0, unit1;
  };
  // In single mode only vector 0 counts: the first case sends nothing although 1 to 3 are enabled,
  // and the second leaves unit 1 alone. Otherwise each enabled vector goes to its own unit.
  const Case cases[] = {
      {1, {0, 1, 1, 1}, {9, 9}, {9, 9}},
      {1, {1, 1, 0, 0}, {0.5f, 0.25f}, {9, 9}},
      {0, {0, 1, 0, 0}, {9, 9}, {0.125f, 0.75f}},
      {0, {1, 1, 0, 0}, {0.5f, 0.25f}, {0.125f, 0.75f}},
  };
  for (const Case &c : cases) {
    // 9 appears in none of the vectors, so a unit that still reads 9 was not written.
    for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE1}) glMultiTexCoord4f(unit, 9, 9, 9, 9);
    ASSERT_EQ(KiOpenGLSetTexCoords(c_, c.single, vectors, c.enabled.data()), 0u);
    const auto t0 = current(GL_TEXTURE0), t1 = current(GL_TEXTURE1);
    EXPECT_EQ(t0[0], c.unit0[0]) << &c - cases;
    EXPECT_EQ(t0[1], c.unit0[1]) << &c - cases;
    EXPECT_EQ(t1[0], c.unit1[0]) << &c - cases;
    EXPECT_EQ(t1[1], c.unit1[1]) << &c - cases;
  }
  EXPECT_EQ(KiOpenGLSetTexCoords(c_, 1, nullptr, cases[0].enabled.data()), 2u);
  EXPECT_EQ(KiOpenGLSetTexCoords(c_, 1, vectors, nullptr), 2u);
}

TEST_F(TexCoords, TheRecordsVectorsGoToTheirDescriptorsUnits) {
  use(2, 2);
  *c_->descriptors[0] = {1, 2, 1};
  *c_->descriptors[1] = {0, 3, 1};
  // The descriptors above cross the units: vector 0 goes to unit 1 with two components, vector 1
  // to unit 0 with three.
  _KtOpenGLTexCoords *r = nullptr;
  ASSERT_EQ(KiOpenGLTexCoordsCreate(c_, &r, 1), 0u);
  r->vectors[0][0] = 0.5f, r->vectors[0][1] = 0.25f;
  r->vectors[1][0] = 0.125f, r->vectors[1][1] = 0.375f, r->vectors[1][2] = 0.625f;
  for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE1}) glMultiTexCoord4f(unit, 9, 9, 9, 9);
  ASSERT_EQ(KiOpenGLSetTexCoordsInfo(c_, r), 0u);
  const auto t0 = current(GL_TEXTURE0), t1 = current(GL_TEXTURE1);
  EXPECT_EQ(t1[0], 0.5f);
  EXPECT_EQ(t1[1], 0.25f);
  // GL sets the third coordinate to 0 when only two are given, so the earlier 9 must be gone.
  EXPECT_EQ(t1[2], 0.0f);
  EXPECT_EQ(t0[2], 0.625f);
  _data d = ki::data_none();
  ASSERT_EQ(KiOpenGLTexCoordsGet(r, 1, &d), 0u);
  // Hands out the record's own array, not a copy, so the pointer is good only until the record is
  // destroyed.
  EXPECT_EQ(d.value.ptr, r->vectors);
  EXPECT_EQ(KiOpenGLTexCoordsGet(r, 2, &d), kUnknownKind);
  EXPECT_EQ(KiOpenGLTexCoordsGet(nullptr, 1, &d), 2u);
  EXPECT_EQ(KiOpenGLTexCoordsGet(r, 1, nullptr), 2u);
  EXPECT_EQ(KiOpenGLSetTexCoordsInfo(c_, nullptr), 2u);
  KiOpenGLTexCoordsDestroy(c_, r);
  EXPECT_EQ(KiOpenGLTexCoordsDestroy(c_, nullptr), 0u);
}

TEST_F(TexCoords, ARecordWithoutItsOwnVectorsHoldsOnlyTheArray) {
  use(1, 2);
  _KtOpenGLTexCoords *r = nullptr;
  // With 0 the record still has one pointer for each set, but they are null until a caller fills
  // them in. Sending such a record must succeed, not read through them.
  ASSERT_EQ(KiOpenGLTexCoordsCreate(c_, &r, 0), 0u);
  EXPECT_EQ(r->count, 2u);
  EXPECT_EQ(r->vectors[0], nullptr);
  EXPECT_EQ(KiOpenGLSetTexCoordsInfo(c_, r), 0u);
  KiOpenGLTexCoordsDestroy(c_, r);
  EXPECT_EQ(KiOpenGLTexCoordsCreate(c_, nullptr, 1), 2u);
}

}  // namespace
