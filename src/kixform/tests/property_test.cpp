// The transform a primitive holds: the declared property, references held by
// primitives, groups and their members, refused transforms and failed reads.

#include "ki_diag_capture.h"
#include "ki_time.h"
#include "kigeom.h"
#include "pg_internal.h"
#include "xf_test.h"

namespace {

using namespace xftest;

// Adds the geometry module to what xftest::Kernel starts, since these tests create primitives and
// read their properties.
struct GeometryKernel : kitest::KernelUp {
  // The modules are installed before KiSystemStart, because that call is what starts them.
  GeometryKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

// A primitive of the type whose contents hold the transform property.
KtPrim *primitive(KtNat32 type = KI_PRIM_TYPE_POLYGON) {
  const KtNat32 code = KI_PROP_XFORM_TRANSFORM;
  // The property is joined to the type's default contents, so the primitive has a place of its own
  // for the transform. Tests that need a primitive without one use the default contents directly.
  KtContents *c = KiContentsUnion(KiPrimTypeGetDefaultContents(type), 1, &code);
  EXPECT_NE(c, nullptr);
  return KiPrimitiveCreate(c, type);
}

// Reads the raw property instead of calling KiPrimitiveGetTransform, so the stored value can be
// checked apart from the accessor.
KtTransform held(KtPrim *p) {
  _data v = ki::data_none();
  EXPECT_EQ(KiPrimitiveGetProperty(p, KI_PROP_XFORM_TRANSFORM, &v), 0u);
  // The value points to the place where the handle is stored and is not the handle itself, hence
  // the extra dereference. A null pointer means that no transform is held.
  return v.value.ptr ? *static_cast<KtTransform *>(v.value.ptr) : nullptr;
}

// Global, because the user data passed to count_destroy is null. A test has to reset it before
// counting.
int g_user_destroyed = 0;
KtStatus count_destroy(void *) {
  ++g_user_destroyed;
  return 0;
}

TEST(PrimitiveTransform, IsADeclaredPrimitiveProperty) {
  GeometryKernel k;
  ASSERT_EQ(k.start_status & 2u, 0u);
  const char *name = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  ASSERT_EQ(KiPropertyEnquire(KI_PROP_XFORM_TRANSFORM, &name, &type, &count, &size), 0u);
  EXPECT_STREQ(name, "kixform:transform");
  EXPECT_EQ(type, KtType{KI_TYPE_POINTER});
  // One pointer per primitive: the transform handle.
  EXPECT_EQ(count, 1u);
  KtPrim *p = primitive();
  EXPECT_EQ(held(p), nullptr) << "a new primitive holds none";
  EXPECT_EQ(KiPrimitiveGetTransform(p), nullptr);
  // The default contents of type 1 lack the property, so this asks for a transform where there is
  // no place to store one.
  KtPrim *plain = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(1), 1);
  EXPECT_EQ(KiPrimitiveGetTransform(plain), nullptr) << "the default of one that lacks it";
  EXPECT_EQ(KiPrimitiveGetTransform(nullptr), nullptr);
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(plain);
}

TEST(PrimitiveTransform, HoldsOneReferenceAndTheTransformedFlag) {
  GeometryKernel k;
  KtPrim *p = primitive();
  KtTransform t = translation(1, 2, 3);
  ASSERT_EQ(KiPrimitiveSetTransform(p, t), 0u);
  EXPECT_EQ(KiPrimitiveGetTransform(p), t);
  // One reference belongs to the creator and one to the primitive.
  EXPECT_EQ(refs(t), 2);
  EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED);
  // Setting the transform already held must neither add a reference nor release the one the
  // primitive has.
  ASSERT_EQ(KiPrimitiveSetTransform(p, t), 0u);
  EXPECT_EQ(refs(t), 2) << "the same transform twice";

  KtTransform u = translation(0, 0, 1);
  // Replacing releases the old transform and takes a reference to the new one: t goes from 2 to 1
  // and u from 1 to 2.
  ASSERT_EQ(KiPrimitiveSetTransform(p, u), 0u);
  EXPECT_EQ(refs(t), 1);
  EXPECT_EQ(refs(u), 2);
  // Null removes the transform, gives its reference back and clears the transformed flag, which
  // must agree with what is held.
  ASSERT_EQ(KiPrimitiveSetTransform(p, nullptr), 0u);
  EXPECT_EQ(refs(u), 1);
  EXPECT_EQ(KiPrimitiveGetTransform(p), nullptr);
  EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED);
  EXPECT_EQ(KiPrimitiveSetTransform(nullptr, t), kBad);

  // A builder's temporary is held as a copy of its own.
  KtDoubleVector v{4, 5, 6};
  KtTransform temp = KsTranslateTransformation(&v);
  ASSERT_EQ(KiPrimitiveSetTransform(p, temp), 0u);
  KtTransform kept = KiPrimitiveGetTransform(p);
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(kept, temp);
  // No creator holds the copy, so the primitive's reference is the single one and destroying the
  // primitive releases it.
  EXPECT_EQ(refs(kept), 1);
  KiPrimitiveDestroy(p);
  KiTransformDestroy(t);
  KiTransformDestroy(u);
}

TEST(PrimitiveTransform, APrimitiveWhoseContentsLackThePropertyHoldsItOrRefusesCleanly) {
  GeometryKernel k;
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(1), 1);
  // Establishes the precondition: a negative offset means the contents have no place for the
  // property.
  ASSERT_LT(KiContentsFindOffset(p->contents, KI_PROP_XFORM_TRANSFORM), 0);
  KtTransform t = translation(1, 2, 3);
  // Both outcomes are accepted, but nothing in between: either the transform, its reference and
  // the flag are all there, or none of them is.
  const KtStatus s = KiPrimitiveSetTransform(p, t);
  if (KI_FAILED(s)) {
    EXPECT_EQ(refs(t), 1);
    EXPECT_EQ(KiPrimitiveGetTransform(p), nullptr);
    EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED);
  } else {
    EXPECT_EQ(KiPrimitiveGetTransform(p), t);
    EXPECT_EQ(refs(t), 2);
    EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED);
  }
  KiPrimitiveDestroy(p);
  // Whichever branch ran, destroying the primitive must leave just the creator's reference.
  EXPECT_EQ(refs(t), 1);
  KiTransformDestroy(t);
}

TEST(PrimitiveTransform, TheCreatorsDestroyLeavesThePrimitivesReference) {
  GeometryKernel k;
  // The counter outlives a test, so it is set to zero before any destroy call-back can run.
  g_user_destroyed = 0;
  KtTransformClass c = KiTransformClassCreate();
  KiTransformClassSetCallBack(c, KI_TRANSFORM_CALLBACK_DESTROY, ki::as_func(count_destroy));
  KtTransform t = KiTransformCreateProcedural(c, nullptr);
  KtPrim *p = primitive();
  ASSERT_EQ(KiPrimitiveSetTransform(p, t), 0u);
  // Gives up the creator's reference and marks the transform as destroyed. The primitive still
  // holds it, so reading t->flags afterwards is valid.
  EXPECT_EQ(KiTransformDestroy(t), 0u);
  EXPECT_TRUE(t->flags & KI_TRANSFORM_FLAG_DESTROYED);
  // A second destroy by the creator must be refused, or it would take away the reference that
  // belongs to the primitive.
  EXPECT_EQ(KiTransformDestroy(t), kBad);
  EXPECT_EQ(g_user_destroyed, 0);
  KtPoint o{0, 0, 0}, out;
  // The class has no point call-back, so a refusal is the expected answer. It shows that the
  // transform can still be reached through the primitive.
  EXPECT_EQ(KiTransformPoint(&out, &o, KiPrimitiveGetTransform(p)), kBad) << "alive: its class answers";
  ASSERT_EQ(KiPrimitiveDestroy(p), 0u);
  EXPECT_EQ(g_user_destroyed, 1) << "the primitive's release was the last";
  // Succeeds because the last transform of the class went with the primitive.
  EXPECT_EQ(KiTransformClassDestroy(c), 0u);
}

TEST(PrimitiveTransform, DroppingThePropertyReleasesTheTransform) {
  GeometryKernel k;
  KtPrim *p = primitive();
  KtTransform t = translation(1, 0, 0);
  KiPrimitiveSetTransform(p, t);
  ASSERT_EQ(refs(t), 2);
  const KtNat32 code = KI_PROP_XFORM_TRANSFORM;
  // The transform is lost here through a change of contents and not through
  // KiPrimitiveSetTransform. The primitive's reference has to be released on this path too, or t
  // would stay at 2.
  ASSERT_EQ(KiPrimitiveSetContents(p, KiContentsSubtract(p->contents, 1, &code)), 0u);
  EXPECT_EQ(refs(t), 1);
  EXPECT_EQ(KiPrimitiveGetTransform(p), nullptr);
  KiPrimitiveDestroy(p);
  KiTransformDestroy(t);
}

TEST(PrimitiveTransform, ProjectiveTransformsAreRefusedAndThePreviousStays) {
  GeometryKernel k;
  KtPrim *p = primitive();
  KtTransform t = translation(1, 0, 0);
  KiPrimitiveSetTransform(p, t);
  // The last column is (0, 0, 1, 0), so w becomes z instead of staying 1. The point (0, 0, 2) goes
  // to z = 2 - 1 = 1 with w = 2, which is 0.5 after division.
  KtTransform proj = define({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0});
  ASSERT_NE(proj, nullptr);
  EXPECT_EQ(KiPrimitiveSetTransform(p, proj), kBad);
  // The refusal comes without side effects: the primitive keeps t, and proj gains no reference.
  EXPECT_EQ(KiPrimitiveGetTransform(p), t);
  EXPECT_EQ(refs(proj), 1);
  KiPrimitiveDestroy(p);
  KiTransformDestroy(t);
  KiTransformDestroy(proj);
}

TEST(PrimitiveTransform, AnUpdateRunsWhenOnlyTheCreatorHoldsIt) {
  GeometryKernel k;
  KtDoubleVector v{1, 0, 0};
  KtTransform motion = KiTransformCreateLinearMotion(&v);
  KtPrim *p = primitive();
  // The time moves on after the motion was created and before it is set. The test never calls
  // KiTransformUpdate, so the shift of 1 * 3 = 3 must come from setting it on the primitive.
  KiTimeSet(3.0);
  ASSERT_EQ(KiPrimitiveSetTransform(p, motion), 0u);
  KtPoint o{0, 0, 0}, out;
  ASSERT_EQ(KiTransformPoint(&out, &o, motion), 0u);
  EXPECT_FLOAT_EQ(out.x, 3) << "brought up to date when set";
  KiPrimitiveDestroy(p);
  KiTransformDestroy(motion);
}

TEST(PrimitiveTransform, GroupsPassItToTheirMembersUnlessTheSwitchSaysOtherwise) {
  GeometryKernel k;
  KtPrim *group = primitive(KI_PRIM_TYPE_GROUP);
  KtPrim *a = primitive(), *b = primitive();
  // The two single references are joined into one list. The property takes the address of the
  // variable that holds the list, not the list itself.
  _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
  _data members = ki::data_ptr(&list);
  ASSERT_EQ(KiPrimitiveSetProperty(group, KI_PRIM_PROPERTY_PREFS, &members), 0u);
  KtTransform t = translation(0, 1, 0);
  // With the switch at its default, the group hands the transform to its members and keeps neither
  // the transform nor the flag.
  ASSERT_EQ(KiPrimitiveSetTransform(group, t), 0u);
  EXPECT_EQ(KiPrimitiveGetTransform(a), t);
  EXPECT_EQ(KiPrimitiveGetTransform(b), t);
  EXPECT_EQ(KiPrimitiveGetTransform(group), nullptr);
  EXPECT_FALSE(KiPrimitiveGetFlags(group) & KI_PRIM_FLAG_TRANSFORMED);
  // One reference for the creator and one for each of the two members; the group adds none.
  EXPECT_EQ(refs(t), 3);

  _data on = ki::data_bool(1);
  // With the switch on, the group holds the transform itself and its members are left as they
  // were, so a still has t.
  ASSERT_EQ(KiControlSet(KI_CTL_XFORM_GROUP_MEMBERS, &on), 0u);
  KtTransform u = translation(0, 0, 2);
  ASSERT_EQ(KiPrimitiveSetTransform(group, u), 0u);
  EXPECT_EQ(KiPrimitiveGetTransform(group), u);
  EXPECT_TRUE(KiPrimitiveGetFlags(group) & KI_PRIM_FLAG_TRANSFORMED);
  EXPECT_EQ(KiPrimitiveGetTransform(a), t);
  EXPECT_EQ(refs(u), 2);

  // An empty group takes nothing and fails nothing.
  _data off = ki::data_bool(0);
  // Switched off again so that the empty group goes through the path that hands the transform to
  // members, here with no member to take it.
  KiControlSet(KI_CTL_XFORM_GROUP_MEMBERS, &off);
  KtPrim *empty = primitive(KI_PRIM_TYPE_GROUP);
  EXPECT_EQ(KiPrimitiveSetTransform(empty, t), 0u);
  EXPECT_EQ(refs(t), 3);
  for (KtPrim *x : {group, a, b, empty}) KiPrimitiveDestroy(x);
  // The references of a and b went with them, which brings t from 3 back to 1.
  EXPECT_EQ(refs(t), 1);
  KiTransformDestroy(t);
  KiTransformDestroy(u);
}

// What an archive or an object stream read back is set on the primitive as it was
// stored: a group keeps the transform it held, whatever the switch says now, and the
// flags stay as they were read.
TEST(PrimitiveTransform, ReadBackTheTransformIsThePrimitivesOwnAsStored) {
  GeometryKernel k;
  KtPrim *group = primitive(KI_PRIM_TYPE_GROUP);
  KtPrim *a = primitive();
  _pref *list = KiPrimitiveReferenceCreate(a);
  // A reference list is circular, so a single entry has to point to itself.
  list->next = list;
  _data members = ki::data_ptr(&list);
  ASSERT_EQ(KiPrimitiveSetProperty(group, KI_PRIM_PROPERTY_PREFS, &members), 0u);
  KtTransform t = translation(0, 1, 0);
  // Takes the archive's read call-back from the property's definition and casts it back to its
  // real signature, so the test runs the function a reader would call, without needing an archive.
  auto archive_read = reinterpret_cast<KtStatus (*)(KtPrim *, void *)>(
      ks_pg_def(pg::kPrim, KI_PROPERTY_INDEX(KI_PROP_XFORM_TRANSFORM)).ksa_read);
  ASSERT_NE(archive_read, nullptr);
  const KtPrimFlag flags = KiPrimitiveGetFlags(group);
  // The switch is at its default, under which KiPrimitiveSetTransform would have handed t to the
  // member instead.
  EXPECT_EQ(archive_read(group, t), 0u);
  EXPECT_EQ(KiPrimitiveGetTransform(group), t) << "the group holds it";
  EXPECT_EQ(KiPrimitiveGetTransform(a), nullptr) << "its member is left alone";
  // The transformed flag is not raised here, although a transform is now held, since the flags are
  // stored and read on their own.
  EXPECT_EQ(KiPrimitiveGetFlags(group), flags);
  EXPECT_EQ(refs(t), 2) << "the group's own reference";
  // A stored null clears the transform and releases the group's reference, taking t from 2 to 1.
  EXPECT_EQ(archive_read(group, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetTransform(group), nullptr);
  EXPECT_EQ(refs(t), 1);
  for (KtPrim *x : {group, a}) KiPrimitiveDestroy(x);
  KiTransformDestroy(t);
}

// Stands in for the property's default call-back, which is asked when a primitive's contents lack
// the property. It yields no value and a failing status.
KtStatus failing_default(KtPrim *, _data *value) {
  *value = ki::data_none();
  return 0x20000012u;
}

TEST(PrimitiveTransform, AFailedReadWritesNothingAndTakesNoReference) {
  GeometryKernel k;
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(1), 1);  // lacks the property: read by default
  ASSERT_EQ(KiPropertySetCallBack(KI_PROP_XFORM_TRANSFORM, KI_PROPERTY_CB_DEFAULT, ki::as_func(failing_default)), 0u);
  KtTransform t = translation(1, 1, 1);
  // The present transform is read before the new one is stored. When that read fails, its status
  // comes back unchanged and the set stops before taking a reference or raising the flag.
  EXPECT_EQ(KiPrimitiveSetTransform(p, t), 0x20000012u);
  EXPECT_EQ(refs(t), 1);
  EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED);
  // The getter has no status to return, so a failed read shows as null.
  EXPECT_EQ(KiPrimitiveGetTransform(p), nullptr);
  KiPrimitiveDestroy(p);
  KiTransformDestroy(t);
}

TEST(PrimitiveTransform, AnotherInitialisationFindsThePropertyDeclared) {
  GeometryKernel k;
  // Starts listening before the module is initialised again, so a complaint about a second
  // declaration would be caught.
  kitest::DiagnosticCapture capture;
  _data a = ki::data_none();
  KiEntryTransforms(KI_QUERY_TERMINATE, &a);
  // The function has to be taken out now, because the next query writes its answer into the same
  // variable.
  auto terminate = reinterpret_cast<KtModuleVoidFunc>(a.value.func);
  KiEntryTransforms(KI_QUERY_INITIALISE, &a);
  auto initialise = reinterpret_cast<KtModuleVoidFunc>(a.value.func);
  // Just this module is ended and started again. The geometry module keeps running and still knows
  // the property, so the second initialisation has to accept the existing declaration.
  ASSERT_EQ(terminate(), 0u);
  ASSERT_EQ(initialise(), 0u);
  EXPECT_TRUE(capture.numbered(KI_DIAG_GEOM_INDEX_USED).empty()) << "not declared twice";
  // The property must also still work, with its reference released when the primitive goes.
  KtPrim *p = primitive();
  KtTransform t = translation(1, 0, 0);
  ASSERT_EQ(KiPrimitiveSetTransform(p, t), 0u);
  KiPrimitiveDestroy(p);
  EXPECT_EQ(refs(t), 1);
  KiTransformDestroy(t);
}

}  // namespace
