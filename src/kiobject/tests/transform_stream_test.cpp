// Transforms and primitive properties on real object streams: the transform
// module declares its object type at update, shared transforms come back shared,
// lists keep their members in order, a transform that cannot be read is the
// identity, and the geometry module's property values go through the streams.

#include <cmath>

#include "kigeom.h"
#include "kiiomgr.h"
#include "kixform.h"
#include "lo_test.h"
#include "pg_internal.h"
#include "xf_internal.h"

namespace {

using namespace lotest;

constexpr KtNat32 kTransform = 0xF0001u;
// The transform's type with 0x1000000 added: the same object written by reference, with an index,
// so that a repeat can point back to it.
constexpr KtNat32 kTransformRef = 0x10F0001u;

// The modules have to be installed before the system starts. The status is kept in a field because
// a constructor can't return it, and the fixture checks it before each test.
struct Scene : kitest::KernelUp {
  Scene() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

struct TransformStreams : ::testing::Test {
  Scene scene;
  void SetUp() override { ASSERT_EQ(scene.start_status, 0u); }
};

// The caller owns the new transform and has to destroy it. The check is an EXPECT because gtest's
// ASSERT can't be used in a function that returns a value.
KtTransform translation(double x, double y, double z) {
  KtTransform t = KiTransformCreate();
  KtDoubleVector v{x, y, z};
  EXPECT_EQ(KiTransformTranslate(t, &v), 0u);
  return t;
}

int refs(KtTransform t) { return t->refs.load(); }

// Only a list keeps a chain of nodes in its data, so the kind is checked before the cast and other
// transforms give an empty result. The pointers are borrowed: no references are taken, and they
// hold only as long as the list does.
std::vector<KtTransform> members(KtTransform t) {
  std::vector<KtTransform> m;
  if (t->cls->kind == KI_TRANSFORM_KIND_LIST)
    for (auto *n = static_cast<KtXfNode *>(t->data); n; n = n->next) m.push_back(n->member);
  return m;
}

// Compares exactly, without a tolerance, as the matrices are expected to come through the stream
// unchanged. A failed ASSERT leaves just this helper, and the calling test goes on.
void expect_same_map(KtTransform a, KtTransform b) {
  KtMatrix ma, mb;
  ASSERT_EQ(KiTransformGetMatrix(a, ma), 0u);
  ASSERT_EQ(KiTransformGetMatrix(b, mb), 0u);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(ma[r][c], mb[r][c]) << r << c;
}

TEST_F(TransformStreams, TheTypeIsDeclaredWithVersionTwoAndItsCoders) {
  EXPECT_NE(KiObjectGetFunc(kTransform, KI_OBJECT_FUNC_WRITER), nullptr);
  EXPECT_NE(KiObjectGetFunc(kTransform, KI_OBJECT_FUNC_READER), nullptr);
  EXPECT_NE(KiObjectGetFunc(kTransform, KI_OBJECT_FUNC_REF_GENERATOR), nullptr);
  Writer w;
  EXPECT_EQ(KiDataObjectGetVersion(w.s, kTransform), 2u);
}

TEST_F(TransformStreams, ALinearTransformAndAListReferencedTwiceComeBackShared) {
  KiCallBackSet(KI_CB_OBJECT_STREAM_WRITE, ki::as_func(memory_write));
  KiCallBackSet(KI_CB_OBJECT_STREAM_READ, ki::as_func(memory_read));
  _data streams = ki::data_nat32(KI_OBJECT_MODE_STREAMS);
  // The control takes an enum, so the value made as a number gets its type changed before it is
  // set.
  streams.type = KI_TYPE_ENUM;
  ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_MODE, &streams), 0u);

  KtTransform linear = translation(1, 2, 3);
  KtDoubleVector axis{0, 0, 1};
  KtDoublePoint origin{0, 0, 0};
  // Translating and then rotating keeps this a single linear transform, in contrast to the list
  // built next.
  ASSERT_EQ(KiTransformRotateAxis(linear, &origin, &axis, 30.0), 0u);
  KtTransform list = translation(5, 0, 0);
  KtTransform scale = KiTransformCreate();
  ASSERT_EQ(KiTransformScale(scale, 2, 2, 2), 0u);
  KtTransform shift = translation(0, -1, 0);
  // Concatenating turns the plain translation into a list with its old self as first member, which
  // is why two calls give three members.
  ASSERT_EQ(KsTransformListConcatenate(list, scale), 0u);
  ASSERT_EQ(KsTransformListConcatenate(list, shift), 0u);
  ASSERT_EQ(members(list).size(), 3u);

  Handle h;
  ASSERT_EQ(KiObjectOpen(&h, KI_OBJECT_OPEN_WRITE), 0u);
  // Each transform is written twice, in turn, so objects 0 and 2 must come back as one transform
  // and objects 1 and 3 as another.
  for (KtTransform t : {linear, list, linear, list}) {
    _lob_struct r{};
    r.type = kTransform;
    r.value.ptr = t;
    ASSERT_EQ(KiObjectWrite(&h, &r), 0u);
  }
  ASSERT_EQ(KiObjectClose(&h), 0u);

  ASSERT_EQ(KiObjectOpen(&h, KI_OBJECT_OPEN_READ), 0u);
  KtTransform back[4] = {};
  for (KtTransform &t : back) {
    _lob_struct r{};
    ASSERT_EQ(KiObjectRead(&h, &r), 0u);
    EXPECT_EQ(r.type, kTransform);
    t = static_cast<KtTransform>(r.value.ptr);
  }
  // After the four objects a further read still succeeds and reports the end as a type of its own.
  _lob_struct end{};
  ASSERT_EQ(KiObjectRead(&h, &end), 0u);
  EXPECT_EQ(end.type, KtNat32{KI_OBJECT_TYPE_END});
  EXPECT_EQ(KiObjectGetReadStatus(&h), 0u);
  ASSERT_EQ(KiObjectClose(&h), 0u);

  EXPECT_EQ(back[0], back[2]);
  EXPECT_EQ(back[1], back[3]);
  // One reference for each of the two reads that returned this transform.
  EXPECT_EQ(refs(back[0]), 2);
  EXPECT_EQ(refs(back[1]), 2);
  // The linear transform maps as it did, with its inverse and scale worked out again.
  expect_same_map(back[0], linear);
  EXPECT_EQ(KiTransformGetType(back[0]), KiTransformGetType(linear));
  KtMatrix inverse;
  KtDouble scale_of = -1;
  KtBoolean mirrored = 0;
  // Works the inverse and scale out again from the matrix that was read and compares them with the
  // stored ones, so stale or missing values would show even when the matrix is right.
  KsAnalyseLinearTransform(ks_xf_linear(back[0])->matrix, inverse, &scale_of, &mirrored);
  EXPECT_EQ(std::memcmp(ks_xf_linear(back[0])->inverse, inverse, sizeof(KtMatrix)), 0);
  EXPECT_EQ(ks_xf_linear(back[0])->scale, scale_of);
  // Sends a point through the transform and back. The coordinates are floats and get rounded on
  // the way, hence the tolerance.
  KtPoint q{3, -4, 5}, moved{}, there{};
  KiTransformPoint(&moved, &q, back[0]);
  KiTransformInversePoint(&there, &moved, back[0]);
  EXPECT_NEAR(there.x, q.x, 1e-5);
  EXPECT_NEAR(there.y, q.y, 1e-5);
  EXPECT_NEAR(there.z, q.z, 1e-5);
  // The list has the same members in the same order.
  const auto in = members(back[1]), out = members(list);
  ASSERT_EQ(in.size(), 3u);
  for (size_t i = 0; i < 3; ++i) expect_same_map(in[i], out[i]);
  // The order of the members matters: moving x = 1 by 5 and then doubling gives 12, doubling first
  // gives 7. The same members in the same order must give the same bits.
  KtPoint p{1, 1, 1}, a{}, b{};
  KiTransformPoint(&a, &p, list);
  KiTransformPoint(&b, &p, back[1]);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);

  // The array names each transform twice, so two references are dropped for each and the second
  // releases it.
  for (KtTransform t : back) KsDeallocateTransform(t);  // each read brought one reference
  for (KtTransform t : {linear, list, scale, shift}) KiTransformDestroy(t);
}

// The bytes of one transform written by reference on a memory stream.
Bytes written(KtTransform t) {
  // The result is a complete stream, preamble included, that a Reader can open by itself.
  Writer w;
  EXPECT_EQ(KiDataObjectWrite(kTransformRef, &t, w.s), 0u);
  return w.done();
}

TEST_F(TransformStreams, ATransformThatCannotBeReadIsTheIdentityAndTheFailureIsReturned) {
  KtTransform linear = translation(1, 2, 3);
  KtTransform list = translation(1, 0, 0);
  KtTransform second = translation(0, 1, 0);
  ASSERT_EQ(KsTransformListConcatenate(list, second), 0u);
  // The cut hits the last member, so in the list's case a first member has already been read when
  // the failure comes. It must not be left behind in the target.
  for (KtTransform t : {linear, list}) {
    Bytes b = written(t);
    b.resize(b.size() - 40);  // the matrix of the last member is cut short
    Reader r(b);
    // Read by value into a transform the test already owns. It must stay a valid object after the
    // failure, since it is destroyed below as usual.
    KtTransform target = KiTransformCreate();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(KiDataObjectRead(kTransform, target, r.s) & 2u, 2u);
    EXPECT_EQ(target->cls->kind, KI_TRANSFORM_KIND_IDENTITY) << "no transform without its data";
    EXPECT_EQ(target->data, nullptr);
    KiTransformDestroy(target);
  }
  for (KtTransform t : {linear, list, second}) KiTransformDestroy(t);
}

TEST_F(TransformStreams, AListThatWouldHoldItselfIsRefused) {
  KtTransform list = translation(1, 0, 0);
  KtTransform second = translation(0, 1, 0);
  ASSERT_EQ(KsTransformListConcatenate(list, second), 0u);
  Bytes b = written(list);
  // The list is index 2, its first member index 3: make the member a reference back to the list.
  const auto w = words(b);
  // Zero means "not found": a hit is at least word 2. The index comes two words after the type
  // word, and only the first match is taken.
  size_t member = 0;
  for (size_t i = 0, seen = 0; i + 2 < w.size(); ++i)
    if (w[i] == kTransformRef && w[i + 2] == 3 && ++seen == 1) member = i + 2;
  ASSERT_NE(member, 0u);
  // Words are big-endian, so the low byte of word number member is at 4 * member + 3. Changing it
  // from 3 to 2 makes the list its own member.
  b[4 * member + 3] = 2;
  Reader r(b);
  KtTransform back = nullptr;
  EXPECT_EQ(KiDataObjectRead(kTransformRef, &back, r.s) & 2u, 2u);
  EXPECT_EQ(back, nullptr) << "nothing handed out";
  KiTransformDestroy(list);
  KiTransformDestroy(second);
}

TEST_F(TransformStreams, AProceduralTransformReadsBackAsTheIdentityWithTheSkipNoted) {
  KtTransform motion_source = nullptr;
  KtDoubleVector v{1, 0, 0};
  // A motion's type has no data of its own in the stream, so the read succeeds with status 0 and
  // the loss shows only as a warning in the stream's read status.
  motion_source = KiTransformCreateLinearMotion(&v);
  ASSERT_NE(motion_source, nullptr);
  Reader r(written(motion_source));
  KtTransform back = nullptr;
  EXPECT_EQ(KiDataObjectRead(kTransformRef, &back, r.s), 0u);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->cls->kind, KI_TRANSFORM_KIND_IDENTITY);
  EXPECT_EQ(r.s->read_status & KI_STATUS_WARNING, KI_STATUS_WARNING);
  // Reading by reference handed out one reference, which is given back here.
  KsDeallocateTransform(back);
  KiTransformDestroy(motion_source);
}

// A primitive whose contents hold the transform property.
KtPrim *primitive() {
  const KtNat32 code = KI_PROP_XFORM_TRANSFORM;
  return KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), 1, &code),
                           KI_PRIM_TYPE_POLYGON);
}

TEST_F(TransformStreams, TwoPrimitivesSharingATransformShareItAgainAfterTheStream) {
  KtTransform t = translation(0, 0, 9);
  KtPrim *a = primitive(), *b = primitive();
  ASSERT_EQ(KiPrimitiveSetTransform(a, t), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(b, t), 0u);
  // The functions below take a property's index within its entity, not its full code.
  const KtNat32 index = KI_PROPERTY_INDEX(KI_PROP_XFORM_TRANSFORM);
  // Both primitives go through one stream. The sharing is recorded by indexes within a stream, so
  // separate streams would give two separate transforms.
  Writer w;
  ASSERT_EQ(ks_pg_evaluate_property_write(pg::kPrim, index, a, nullptr, w.s), 0u);
  ASSERT_EQ(ks_pg_evaluate_property_write(pg::kPrim, index, b, nullptr, w.s), 0u);
  Reader r(w.done());
  KtPrim *c = primitive(), *d = primitive();
  // Taken before the read, to show that reading the property alone doesn't change them.
  const KtPrimFlag flags = KiPrimitiveGetFlags(c);
  ASSERT_EQ(ks_pg_evaluate_property_read(pg::kPrim, index, c, nullptr, r.s), 0u);
  ASSERT_EQ(ks_pg_evaluate_property_read(pg::kPrim, index, d, nullptr, r.s), 0u);
  KtTransform tc = KiPrimitiveGetTransform(c);
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(tc, KiPrimitiveGetTransform(d));
  // Both primitives have been asked for their transform by now and the count is still 2, so asking
  // adds no reference.
  EXPECT_EQ(refs(tc), 2) << "one reference for each primitive";
  EXPECT_EQ(KiPrimitiveGetFlags(c), flags) << "the flags are what the primitive's record brings";
  expect_same_map(tc, t);
  for (KtPrim *p : {a, b, c, d}) KiPrimitiveDestroy(p);
  KiTransformDestroy(t);
}

TEST_F(TransformStreams, GeometryPropertyValuesGoThroughTheStreams) {
  const KtNat32 f6 = KiVertexDeclareProperty("kiobject:f6:1100", KI_TYPE_FLOAT, 6);
  const KtNat32 h2 = KiVertexDeclareProperty("kiobject:h2:1101", KI_TYPE_INT16, 2);
  const KtNat32 name = KiVertexDeclareProperty("kiobject:name:1102", KI_TYPE_STRING, 1);
  // The low byte of a vertex property's code is its index, which is why the calls below mask with
  // 0xFF.
  const KtNat32 codes[] = {f6, h2, name};
  KtPrim *p = KiPrimitiveCreate(KiContentsMatch(3, codes), 1);
  ASSERT_NE(p, nullptr);
  const KtEntityContents *layout = p->contents->layout[pg::kVert];
  // A bare block of the layout's size serves as the vertex. Both blocks are cleared first, so that
  // the string slot read into starts as null rather than as a stray pointer.
  auto *v = static_cast<unsigned char *>(KiAllocate(layout->entity_size));
  auto *back = static_cast<unsigned char *>(KiAllocate(layout->entity_size));
  std::memset(v, 0, layout->entity_size);
  std::memset(back, 0, layout->entity_size);
  const float six[6] = {1, 2, 3, 4, 5, 6};
  const KtInt16 shorts[2] = {-2, 300};
  char text[] = "vertex";
  char *text_ptr = text;
  std::memcpy(pg_at(layout, v, f6 & 0xFF), six, sizeof six);
  std::memcpy(pg_at(layout, v, h2 & 0xFF), shorts, sizeof shorts);
  // A string property's slot holds a pointer, not the characters. Here it points to the local
  // array, so that text is never freed.
  std::memcpy(pg_at(layout, v, name & 0xFF), &text_ptr, sizeof text_ptr);
  Writer w;
  for (KtNat32 code : codes) ASSERT_EQ(ks_pg_evaluate_property_write(pg::kVert, code & 0xFF, p, v, w.s), 0u) << code;
  Reader r(w.done());
  // Reads in the order of writing, since the stream is gone through from front to back.
  for (KtNat32 code : codes) ASSERT_EQ(ks_pg_evaluate_property_read(pg::kVert, code & 0xFF, p, back, r.s), 0u) << code;
  EXPECT_EQ(std::memcmp(pg_at(layout, back, f6 & 0xFF), six, sizeof six), 0);
  EXPECT_EQ(std::memcmp(pg_at(layout, back, h2 & 0xFF), shorts, sizeof shorts), 0);
  char *read_text = nullptr;
  std::memcpy(&read_text, pg_at(layout, back, name & 0xFF), sizeof read_text);
  ASSERT_NE(read_text, nullptr);
  EXPECT_STREQ(read_text, "vertex");
  EXPECT_EQ(r.s->read_status, 0u);
  // The text that was read is a block of its own. It is freed through the pointer copied out
  // above, because freeing the vertex block doesn't release what its slots point to.
  KiDeallocate(read_text);
  KiDeallocate(v);
  KiDeallocate(back);
  KiPrimitiveDestroy(p);
}

}  // namespace
