// What the renderer keeps with a primitive, procedural classes, GL objects deleted
// in their context, the texture-space and shader tests and the cheap Fresnel term.

#include <gtest/gtest.h>

#include <vector>

#include "gl_internal.h"
#include "gl_prim_objects.h"
#include "gl_test.h"
#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_geom_entities.h"
#include "kixform.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "kiopengl.h"

using namespace kiopengl;

namespace {

// Checks the record a primitive carries for the renderer: who owns it, when its data are given
// back and what an invalidation drops from it. The fixtures make a primitive and a class whose
// callbacks log their arguments in file-wide vectors, and the tests read ownership and order off
// those logs. g_destroyed is emptied by the fixture's SetUp, while g_told has to be emptied by the
// tests that use it. The invalidation tests build on the first fixture and fill record fields by
// hand, in place of drawing. The Fresnel formula and the deletion of GL objects are tested apart,
// without that fixture.
std::vector<std::pair<KtPrim *, void *>> g_destroyed;
// Goes in the class's slot 2. It logs instead of freeing, since the data are the fixture's own
// ints, so a second destruction shows as an extra entry rather than a crash.
KtStatus destroy_data(KtPrim *prim, void *data) {
  g_destroyed.push_back({prim, data});
  return 0;
}

// The kernel is a member, so it is up before SetUp makes anything and outlives TearDown. A test
// that destroys prim_ itself must set it to null, or TearDown destroys it again.
class PrimitiveRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    g_destroyed.clear();
    prim_ = KiPrimitiveCreate(nullptr, 3);
    ASSERT_NE(prim_, nullptr);
    class_ = KiOpenGLProceduralClassCreate();
    ASSERT_NE(class_, nullptr);
    ASSERT_EQ(KiOpenGLProceduralClassSetCallback(class_, 2, reinterpret_cast<KtFunc>(destroy_data)), 0u);
  }
  void TearDown() override {
    // The primitive goes before the class, because destroying it may still call the class's
    // destroy callback.
    if (prim_) KiPrimitiveDestroy(prim_);
    KiOpenGLProceduralClassDestroy(class_);
  }
  gltest::SceneKernel kernel_;
  KtPrim *prim_ = nullptr;
  _KtOpenGLProceduralClass *class_ = nullptr;
  int a_ = 0, b_ = 0;
};

TEST_F(PrimitiveRecord, APrimitiveWithoutARecordReadsNone) {
  // Starts at 1 so that the 0 checked below must have been written by props_of: having no record
  // is an answer, not an error.
  KtStatus s = 1;
  EXPECT_EQ(props_of(prim_, &s), nullptr);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(prop_destroy(prim_), 0u);
}

// The log is traced through three settings and a destruction: a_ twice leaves it empty, b_ adds
// a_, and destroying the primitive adds b_. Each datum is thus given back once, when the record
// lets go of it.
TEST_F(PrimitiveRecord, DataGoesToTheClassWhenReplacedOrWithThePrimitive) {
  ASSERT_EQ(KiOpenGLPrimitiveSetProceduralClass(prim_, class_, &a_), 0u);
  PrimProps *r = props_of(prim_);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->owner, prim_);
  EXPECT_EQ(r->references, 1u);
  EXPECT_EQ(r->procedural_data, &a_);
  ASSERT_EQ(KiOpenGLPrimitiveSetProceduralClass(prim_, class_, &a_), 0u);
  EXPECT_TRUE(g_destroyed.empty()) << "the same data again is kept";
  ASSERT_EQ(KiOpenGLPrimitiveSetProceduralClass(prim_, class_, &b_), 0u);
  ASSERT_EQ(g_destroyed.size(), 1u);
  EXPECT_EQ(g_destroyed[0].second, &a_);
  EXPECT_EQ(props_of(prim_), r) << "the record is kept";
  ASSERT_EQ(KiPrimitiveDestroy(prim_), 0u);
  prim_ = nullptr;
  ASSERT_EQ(g_destroyed.size(), 2u);
  EXPECT_EQ(g_destroyed[1].second, &b_);
}

// A primitive that points at another's record, as a copy made word for word does.
KtPrim *borrowing(KtPrim *from) {
  KtPrim *copy = KiPrimitiveCopy(from, nullptr);
  if (!copy) return nullptr;
  EXPECT_EQ(props_of(copy), nullptr) << "a copy starts without a record";
  // The property holds the record's address as one word, passed by pointer. Storing it makes both
  // primitives name the same record, while the record's owner field still names the first.
  PrimProps *word = props_of(from);
  const _data value = ki::data_ptr(&word);
  EXPECT_EQ(KiPrimitiveSetProperty(copy, kPrimPropsCode, &value), 0u);
  return copy;
}

// Ownership follows the record's owner field, not who points at it. If a borrower's end counted as
// the owner's, a_ would be destroyed while prim_ still used it.
TEST_F(PrimitiveRecord, APrimitiveLeavesABorrowedRecordWhole) {
  ASSERT_EQ(KiOpenGLPrimitiveSetProceduralClass(prim_, class_, &a_), 0u);
  PrimProps *const original = props_of(prim_);
  KtPrim *copy = borrowing(prim_);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(props_of(copy), original);
  ASSERT_EQ(KiPrimitiveDestroy(copy), 0u);
  EXPECT_TRUE(g_destroyed.empty());
  EXPECT_EQ(props_of(prim_), original);
  EXPECT_EQ(original->references, 1u);

  // Given a class of its own, it gets a record of its own.
  copy = borrowing(prim_);
  // Writing b_ into the borrowed record would replace a_ under prim_, so the borrower must be
  // given a new record before anything is set.
  ASSERT_EQ(KiOpenGLPrimitiveSetProceduralClass(copy, class_, &b_), 0u);
  PrimProps *mine = props_of(copy);
  ASSERT_NE(mine, original);
  EXPECT_EQ(mine->owner, copy);
  EXPECT_EQ(original->procedural_data, &a_);
  ASSERT_EQ(KiPrimitiveDestroy(copy), 0u);
  // The single entry is the copy's own data; a_ stays with prim_ until TearDown.
  ASSERT_EQ(g_destroyed.size(), 1u);
  EXPECT_EQ(g_destroyed[0], (std::pair<KtPrim *, void *>{copy, &b_}));
}

TEST_F(PrimitiveRecord, RefusalsLeaveThePrimitiveAsItWas) {
  EXPECT_EQ(KiOpenGLPrimitiveSetProceduralClass(nullptr, class_, &a_), KI_STATUS_FAIL);
  // Slots -1 and 4 lie outside the accepted range; the tests here use slot 1 for invalidation and
  // slot 2 for destruction.
  for (KtInt32 slot : {-1, 4}) EXPECT_EQ(KiOpenGLProceduralClassSetCallback(class_, slot, nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(KiOpenGLProceduralClassSetCallback(nullptr, 0, nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(KiOpenGLProceduralClassDestroy(nullptr), 0u);
  ki::fault::arm(ki::fault::Site::free_list, 1);
  // With the free_list fault armed the record cannot be had. The call reports 6 and leaves the
  // primitive with no record at all, rather than one without its class. The status is held in s so
  // that the fault is disarmed before the checks run.
  const KtStatus s = KiOpenGLPrimitiveSetProceduralClass(prim_, class_, &a_);
  ki::fault::disarm(ki::fault::Site::free_list);
  EXPECT_EQ(s, 6u);
  EXPECT_EQ(props_of(prim_), nullptr);
  ki::fault::arm(ki::fault::Site::allocate, 1);
  EXPECT_EQ(KiOpenGLProceduralClassCreate(), nullptr);
  ki::fault::disarm(ki::fault::Site::allocate);
}

// A texture space shader of type "none" reads as null, just like no shader, so callers have one
// case to test for. The type name is compared exactly, letter case included.
TEST_F(PrimitiveRecord, ANoneTextureSpaceCountsAsNone) {
  KtShader *z = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "z plane");
  KtShader *none = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "none");
  ASSERT_NE(z, nullptr);
  ASSERT_NE(none, nullptr);
  KtMaterial *m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(KsGLPrimitiveGetTextureSpace(prim_), nullptr);
  ASSERT_EQ(KiPrimitiveSetTextureSpace(prim_, z), 0u);
  EXPECT_EQ(KsGLPrimitiveGetTextureSpace(prim_), z);
  ASSERT_EQ(KiMaterialSetTextureSpace(m, none), 0u);
  EXPECT_EQ(KsGLMaterialGetTextureSpace(m), nullptr);
  ASSERT_EQ(KiMaterialSetTextureSpace(m, z), 0u);
  EXPECT_EQ(KsGLMaterialGetTextureSpace(m), z);
  EXPECT_EQ(KsGLMaterialGetTextureSpace(nullptr), nullptr);
  EXPECT_TRUE(shader_is_type(z, "z plane"));
  EXPECT_FALSE(shader_is_type(z, "Z plane"));
  EXPECT_FALSE(shader_is_type(nullptr, "z plane"));
  KiMaterialDestroy(m);
  // The primitive and the material still refer to the shaders, so both go before them; prim_ is
  // then cleared for TearDown.
  KiPrimitiveDestroy(prim_);
  prim_ = nullptr;
  KiShaderDestroy(z);
  KiShaderDestroy(none);
}

TEST_F(PrimitiveRecord, ArgumentsAreFoundByTheirWholeName) {
  KtShader *plain = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(in_arg_list(plain, "colour"));
  // A prefix of a real argument must not match, which a comparison over the length of the name
  // asked for would let through.
  EXPECT_FALSE(in_arg_list(plain, "colou"));
  EXPECT_FALSE(in_arg_list(nullptr, "colour"));
  KiShaderDestroy(plain);
}

// Each channel is ((n-1)^2 + k^2) / ((n+1)^2 + k^2), with n from the first colour and k from the
// second. Red has n = 1.5 and k = 0, giving 0.25 / 6.25 = 0.04; blue has n = 0.2 and k = 3, giving
// 9.64 / 10.44, about 0.923.
TEST(RendererUtilityMaths, TheCheapFresnelTermOfAConductor) {
  KtColour out{};
  ASSERT_EQ(cheap_fresnel(&out, {1.5f, 1.0f, 0.2f}, {0.0f, 0.0f, 3.0f}), 0u);
  EXPECT_NEAR(out.r, 0.04f, 1e-6f);  // glass
  EXPECT_EQ(out.g, 0.0f);            // a matched index reflects nothing
  EXPECT_NEAR(out.b, (0.64f + 9.0f) / (1.44f + 9.0f), 1e-6f);
  EXPECT_EQ(cheap_fresnel(nullptr, {}, {}), KI_STATUS_BAD_ARG);
}

TEST(GLObjects, ATextureIsDeletedInItsContextOnlyWhileOpenGLKnowsIt) {
  OD_NEED_EGL();
  gltest::DriverKernel kernel;
  _data mode = ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT);
  ASSERT_EQ(KiControlSet(KI_CTL_OGLDRV_MODE, &mode), 0u);
  KtImage *image = KiImageCreate();
  image->width = image->height = 2;
  ASSERT_EQ(KiOGLDrvImageInitialise(image, nullptr), 0u);
  const KtInt32 id = KiOGLDrvContextGetCurrentID();
  ASSERT_GT(id, 0);
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  // glGenTextures only reserves a name; the first bind makes it a texture. Without the bind
  // glIsTexture would be false from the start and the check after the deletion would prove
  // nothing.
  glBindTexture(GL_TEXTURE_2D, texture);
  GLuint list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  glEndList();
  // The context is let go before the deletions, so they have to find it by its id and make it
  // current themselves.
  KiOGLDrvContextRelease();
  EXPECT_EQ(delete_texture(texture, id), 0u);
  EXPECT_EQ(delete_list(list, id), 0u);
  // Made current once more because glIsTexture and glIsList answer for the current context.
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
  EXPECT_FALSE(glIsTexture(texture));
  EXPECT_FALSE(glIsList(list));
  EXPECT_EQ(delete_texture(texture, -1), 0u) << "gone already: nothing to do";
  KiOGLDrvContextRelease();
  EXPECT_NE(delete_texture(texture, 999), 0u) << "no such context";
  KiOGLDrvImageTerminate(image);
  KiImageDestroy(image);
}

}  // namespace

namespace {

class Invalidation : public PrimitiveRecord {
 protected:
  // Setting a null class with null data is enough to give a primitive a record. Both valid bits
  // are then set by hand, so that an invalidation has something to clear.
  PrimProps *record_of(KtPrim *p) {
    EXPECT_EQ(KiOpenGLPrimitiveSetProceduralClass(p, nullptr, nullptr), 0u);
    PrimProps *r = props_of(p);
    if (r) r->flags = kPropsValid | kPropsLightingValid;
    return r;
  }
  // Puts the ring in the group's member property. The caller keeps charge of the ring and has to
  // take it out again before the group goes.
  static KtStatus set_members(KtPrim *group, _pref *ring) {
    const _data value = ki::data_ptr(&ring);
    return KiPrimitiveSetProperty(group, KI_PRIM_PROPERTY_PREFS, &value);
  }
};

// From both bits set, 0x100 clears nothing, 0x40 and 0x2 each clear kPropsValid and leave the
// lighting bit, and 0x1 clears both.
TEST_F(Invalidation, FlagsDropWhatTheyName) {
  struct Case {
    KtBitfield flags;
    KtBitfield left;
  };
  PrimProps *r = record_of(prim_);
  ASSERT_NE(r, nullptr);
  for (const Case &c : {Case{0x100, kPropsValid | kPropsLightingValid}, Case{0x40, kPropsLightingValid},
                        Case{0x2, kPropsLightingValid}, Case{0x1, 0}}) {
    // Set again for every case, as the case before may have cleared bits that this one expects to
    // be left.
    r->flags = kPropsValid | kPropsLightingValid;
    EXPECT_EQ(KiOpenGLPrimitiveInvalidate(prim_, c.flags), 0u) << c.flags;
    EXPECT_EQ(r->flags, c.left) << c.flags;
  }
  // Geometry takes the expansion with it; a transform change only the transform.
  r->expanded = KiPrimitiveCreate(nullptr, 3);
  r->expansion_transform = KiTransformCreate();
  // The pointer and its flag go together: the invalidation below has to drop both, or the flag
  // would promise a transform that is gone.
  r->flags |= kPropsTransformSet;
  EXPECT_EQ(KiOpenGLPrimitiveInvalidate(prim_, 0x4), 0u);
  EXPECT_EQ(r->expansion_transform, nullptr);
  EXPECT_EQ(r->flags & kPropsTransformSet, 0u);
  EXPECT_NE(r->expanded, nullptr);
  EXPECT_EQ(KiOpenGLPrimitiveInvalidate(prim_, 0x1), 0u);
  EXPECT_EQ(r->expanded, nullptr);
  // The inner call refuses a null primitive, while the public one takes it as nothing to do.
  EXPECT_EQ(invalidate(nullptr, 0x1), KI_STATUS_FAIL);
  EXPECT_EQ(KiOpenGLPrimitiveInvalidate(nullptr, 0x1), 0u);
}

// Invalidations are skipped while no primitive holds a record: there is nothing to
// drop, and a record made later starts invalid. Records are counted as they come
// (made, attached, or refused) and go (with their primitive, not with a borrower).
TEST_F(Invalidation, RecordsAreCountedSoThatNoneMeansNothingToDrop) {
  EXPECT_FALSE(prop_records_held());
  EXPECT_EQ(KiOpenGLPrimitiveInvalidate(prim_, 0x1), 0u);
  ki::fault::arm(ki::fault::Site::free_list, 1);
  // The count may go up only once the record exists; counted before a failed allocation, it would
  // never come back to zero.
  EXPECT_EQ(attach_props(prim_), nullptr);
  ki::fault::disarm(ki::fault::Site::free_list);
  EXPECT_FALSE(prop_records_held()) << "a refused record is not counted";

  PrimProps *r = attach_props(prim_);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(prop_records_held());
  EXPECT_EQ(r->flags & kPropsValid, 0u) << "a new record starts invalid";
  r->flags = kPropsValid | kPropsLightingValid;
  EXPECT_EQ(KiOpenGLPrimitiveInvalidate(prim_, 0x40), 0u);
  EXPECT_EQ(r->flags, kPropsLightingValid) << "a held record hears of changes";

  KtPrim *other = KiPrimitiveCreate(nullptr, 3);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(KiOpenGLPrimitiveSetProceduralClass(other, class_, &a_), 0u);
  // Two records are held here, those of prim_ and other. The copy borrows one, so its end leaves
  // 2, the end of prim_ leaves 1 and the end of other leaves 0. Were the borrower counted out as
  // well, the count would reach 0 too early and other's invalidation below would be skipped.
  KtPrim *copy = borrowing(prim_);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(KiPrimitiveDestroy(copy), 0u);
  ASSERT_EQ(KiPrimitiveDestroy(prim_), 0u);
  prim_ = nullptr;
  EXPECT_TRUE(prop_records_held()) << "the other primitive's record is still held";
  r = props_of(other);
  ASSERT_NE(r, nullptr);
  r->flags = kPropsValid;
  _pref *list = KiPrimitiveReferenceCreate(other);
  EXPECT_EQ(KiOpenGLPrimitiveListInvalidate(list, 0x40), 0u);
  EXPECT_EQ(r->flags, 0u);
  // Frees the list alone; the primitive in it is still alive and is destroyed on the next line.
  KiPrimitiveReferenceDestroy(list, 0);
  ASSERT_EQ(KiPrimitiveDestroy(other), 0u);
  EXPECT_FALSE(prop_records_held());
}

// The member is not in the list itself, only in the group's member property, so the walk must go
// down into groups to clear its record.
TEST_F(Invalidation, AListReachesTheMembersOfItsGroups) {
  KtPrim *member = KiPrimitiveCreate(nullptr, 3);
  KtPrim *group = KiPrimitiveCreate(nullptr, 9);
  ASSERT_NE(group, nullptr);
  PrimProps *inner = record_of(member), *outer = record_of(prim_);
  ASSERT_EQ(set_members(group, KiPrimitiveReferenceCreate(member)), 0u);
  _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(prim_), KiPrimitiveReferenceCreate(group));
  EXPECT_EQ(KiOpenGLPrimitiveListInvalidate(list, 0x40), 0u);
  EXPECT_EQ(inner->flags, kPropsLightingValid);
  EXPECT_EQ(outer->flags, kPropsLightingValid);
  EXPECT_EQ(KiOpenGLInvalidate(nullptr, 5, 0x1), 0u) << "no list";
  EXPECT_EQ(KiOpenGLPrimitiveListInvalidate(nullptr, 0x1), 0u) << "no current list";
  // Kind 6 takes a single primitive where kind 5 above takes a list. Flag 0x1 then clears the
  // lighting bit that 0x40 had left.
  EXPECT_EQ(KiOpenGLInvalidate(member, 6, 0x1), 0u);
  EXPECT_EQ(inner->flags, 0u);
  KiPrimitiveReferenceDestroy(list, 0);
  _data v = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(group, KI_PRIM_PROPERTY_PREFS, &v), 0u);
  // The property's value points at the ring pointer, hence the extra dereference. The ring is
  // freed and the property emptied before the group is destroyed, so the group does not end
  // holding a freed ring; the member is destroyed separately.
  KiPrimitiveReferenceDestroy(*static_cast<_pref **>(v.value.ptr), 0);
  ASSERT_EQ(set_members(group, nullptr), 0u);
  KiPrimitiveDestroy(group);
  KiPrimitiveDestroy(member);
}

// Compared as a whole, so one vector comparison checks the arguments, the number of calls and
// their order.
struct Told {
  KtPrim *prim;
  void *data;
  KtBitfield flags;
  bool operator==(const Told &) const = default;
};
std::vector<Told> g_told;
// Holds one more than the number of destructions logged when the callback ran, so 0 means it was
// not called, 1 that it came before any destruction and 2 that it came after one.
size_t g_destroyed_after_told = 0;
KtStatus told_of_invalidation(KtPrim *prim, void *data, KtBitfield flags) {
  g_told.push_back({prim, data, flags});
  g_destroyed_after_told = g_destroyed.size() + 1;
  return 0;
}

// The converted primitive hears of every invalidation (a geometry change drops its
// arrays), and so does the primitive's class, with the primitive, its data and the flags.
TEST_F(Invalidation, TheConvertedPrimitiveAndItsClassHearOfEveryChange) {
  g_told.clear();
  ASSERT_EQ(KiOpenGLProceduralClassSetCallback(class_, 1, reinterpret_cast<KtFunc>(told_of_invalidation)), 0u);
  ASSERT_EQ(KiOpenGLPrimitiveSetProceduralClass(prim_, class_, &a_), 0u);
  PrimProps *r = props_of(prim_);
  ASSERT_NE(r, nullptr);
  auto *converted = KsGLPrimitiveCreate(prim_);
  ASSERT_NE(converted, nullptr);
  r->converted = converted;
  for (const KtBitfield flags : {0x1u, 0x40u, 0x2u}) {
    // Validated anew in each round; otherwise IsValid could be false merely because of the round
    // before.
    converted->Validate();
    EXPECT_EQ(KiOpenGLPrimitiveInvalidate(prim_, flags), 0u);
    EXPECT_FALSE(converted->IsValid()) << flags;
    // Asks just for the bits of this change, since history may also hold those of earlier rounds.
    EXPECT_EQ(converted->history & flags, flags);
  }
  EXPECT_EQ(g_told, (std::vector<Told>{{prim_, &a_, 0x1}, {prim_, &a_, 0x40}, {prim_, &a_, 0x2}}));
}

TEST_F(Invalidation, AProceduralPrimitiveDestroysItsExpansionOnAGeometryChange) {
  KtPrim *procedural = KiPrimitiveCreate(nullptr, 15);
  KtPrim *part = KiPrimitiveCreate(nullptr, 3);
  ASSERT_NE(procedural, nullptr);
  PrimProps *r = record_of(procedural), *p = record_of(part);
  // Replaces the null class that record_of set, so the part's destruction reaches the log. The
  // record itself stays the same, so p remains good.
  ASSERT_EQ(KiOpenGLPrimitiveSetProceduralClass(part, class_, &a_), 0u);  // to see it go
  r->expansion = KiPrimitiveReferenceCreate(part);
  r->expansion_count = 1;
  // As drawing leaves a part the expansion made: kept from contraction until the
  // expansion goes.
  r->procedural_children = KiPrimitiveReferenceCreate(part);
  // Flag 0x40 is passed on to the parts, while the expansion and its count stay in place.
  EXPECT_EQ(KiOpenGLPrimitiveInvalidate(procedural, 0x40), 0u);
  EXPECT_EQ(p->flags, kPropsLightingValid) << "the expansion is invalidated as a list";
  EXPECT_NE(r->expansion, nullptr) << "and kept without a geometry change";
  EXPECT_TRUE(g_destroyed.empty());
  // Marked temporary again, the parts go with the expansion.
  EXPECT_EQ(KiOpenGLPrimitiveInvalidate(procedural, 0x1), 0u);
  EXPECT_EQ(r->expansion, nullptr);
  EXPECT_EQ(r->procedural_children, nullptr);
  EXPECT_EQ(r->expansion_count, 0u);
  // The part was in two lists, expansion and procedural_children, yet has to be destroyed exactly
  // once. The test does not destroy it either, as the expansion owned it.
  EXPECT_EQ(g_destroyed, (std::vector<std::pair<KtPrim *, void *>>{{part, &a_}}));
  KiPrimitiveDestroy(procedural);
}

// A primitive that goes drops what any change drops, its expansion's transform among
// them (left behind, it leaks), and its class hears of that as of every change before
// it is asked to destroy the data.
TEST_F(Invalidation, ADestroyedPrimitiveIsInvalidatedWhollyBeforeItsDataGo) {
  g_told.clear();
  ASSERT_EQ(KiOpenGLProceduralClassSetCallback(class_, 1, reinterpret_cast<KtFunc>(told_of_invalidation)), 0u);
  ASSERT_EQ(KiOpenGLPrimitiveSetProceduralClass(prim_, class_, &a_), 0u);
  PrimProps *r = props_of(prim_);
  ASSERT_NE(r, nullptr);
  r->expansion_transform = KiTransformCreate();
  r->flags |= kPropsTransformSet;
  ASSERT_EQ(KiPrimitiveDestroy(prim_), 0u);
  // The class is told once, with all eight low bits set. The address of the destroyed primitive is
  // only compared, not followed, which is why prim_ is cleared after the checks.
  EXPECT_EQ(g_told, (std::vector<Told>{{prim_, &a_, 0xFF}}));
  EXPECT_EQ(g_destroyed, (std::vector<std::pair<KtPrim *, void *>>{{prim_, &a_}}));
  EXPECT_EQ(g_destroyed_after_told, 1u);
  prim_ = nullptr;
}

}  // namespace
