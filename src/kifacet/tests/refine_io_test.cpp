// The stored forms of facet refinements on the real object streams and archives:
// a record comes back with its criteria, a record referred to twice comes back
// shared, and a stream of another version or an element without its attributes
// is refused.

#include <cstring>
#include <vector>

#include "fa_test.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kiobject.h"

namespace {

using namespace fatest;

// With kType the value passed to a write or read is the record itself; with the reference bit
// added it is the address of a record pointer, which the read fills in.
constexpr KtNat32 kType = KI_FACET_REFINEMENT_TAG;
constexpr KtNat32 kReference = KI_DATA_OBJECT_REFERENCE | kType;

// Starts the kernel with the modules the stored forms need, all installed before KiSystemStart.
// The status is kept as a member because a constructor cannot use ASSERT; the fixture's SetUp
// checks it.
struct Stores : kitest::KernelUp {
  Stores() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryFaceter);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

struct StoredForms : ::testing::Test {
  Stores stores;
  // Only the failure bits count here, so a start that ends in a warning still lets the tests run.
  void SetUp() override { ASSERT_EQ(stores.start_status & KI_STATUS_FAIL, 0u); }
};

// A refinement with every field set to something of its own.
KtFacetRefinement *distinct() {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  // Criterion id gets 0.5 + id, so 9 holds 9.5 and 20 holds 20.5: two fields swapped by a writer
  // or reader would show. Ids 7 and 8 are the levels and are set apart below.
  for (KtNat32 id : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 9u, 20u}) criterion(r, id, 0.5 + id);
  level(r, KI_FACET_CRITERION_MIN_LEVEL, 3);
  level(r, KI_FACET_CRITERION_MAX_LEVEL, 300);
  r->uv_flatness = 0.125;
  _data user = ki::data_bits(KI_FACET_USER_FLAGS_SET | 1);
  KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_USER_FLAGS, &user);
  return r;
}

// The stored fields of two records agree.
void expect_same(const KtFacetRefinement *a, const KtFacetRefinement *b) {
  // Compares ten doubles from flatness onwards as one block, bit for bit, which relies on them
  // lying next to each other in the record. A double added to that run needs the count changed
  // too.
  EXPECT_EQ(std::memcmp(&a->flatness, &b->flatness, 10 * sizeof(KtDouble)), 0);
  // The destroyed mark is left out of the comparison, and so is the reference count, which the
  // tests check themselves.
  EXPECT_EQ(a->flags & ~KtNat32{kFrDestroyed}, b->flags & ~KtNat32{kFrDestroyed});
  EXPECT_EQ(a->min_level, b->min_level);
  EXPECT_EQ(a->max_level, b->max_level);
}

using Bytes = std::vector<unsigned char>;

// The bytes of a value written on a big-endian memory stream.
Bytes written(KtNat32 type, void *value) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  EXPECT_EQ(KiDataObjectWrite(type, value, s), 0u);
  // The pointer leads into the stream's own memory, so the bytes are copied out before the stream
  // is closed.
  auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  Bytes b(p, p + KsStreamLength(s));
  KiStreamClose(s, 1);
  return b;
}

// A read stream over its own copy of the bytes. The copy lets a caller pass a temporary, and since
// the destructor body closes the stream before members go, the buffer outlives it.
struct Reader {
  explicit Reader(const Bytes &bytes) : b(bytes) {
    s = KiStreamOpenMemory(b.data(), static_cast<KtNat32>(b.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  }
  ~Reader() { KiStreamClose(s, 0); }
  Bytes b;
  KtObjectStream *s;
};

TEST_F(StoredForms, TheObjectTypeIsDeclaredWithItsFunctions) {
  EXPECT_NE(KiObjectGetFunc(kType, KI_OBJECT_FUNC_WRITER), nullptr);
  EXPECT_NE(KiObjectGetFunc(kType, KI_OBJECT_FUNC_READER), nullptr);
  EXPECT_NE(KiObjectGetFunc(kType, KI_OBJECT_FUNC_REF_GENERATOR), nullptr);
  EXPECT_NE(KsKSAInterpreterGet(kType), nullptr);
  KiSystemUpdate();  // declared once
}

TEST_F(StoredForms, ARecordRoundTripsThroughAnObjectStream) {
  KtFacetRefinement *r = distinct();
  const Bytes b = written(kType, r);
  Reader in(b);
  KtFacetRefinement *back = KiFacetRefinementCreate();
  // A plain read fills a record the caller has already made, whereas a read by reference hands
  // back a record of its own.
  ASSERT_EQ(KiDataObjectRead(kType, back, in.s), 0u);
  expect_same(r, back);
  EXPECT_EQ(back->refs, 1u);
  // Shared: two references to one record read back as one record held twice.
  KtFacetRefinement *refs[2] = {r, r};
  // Both references go through one stream and are read back from one stream, as sharing can only
  // be recognised within it.
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  ASSERT_EQ(KiDataObjectWrite(kReference, &refs[0], s), 0u);
  ASSERT_EQ(KiDataObjectWrite(kReference, &refs[1], s), 0u);
  auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  Reader shared(Bytes(p, p + KsStreamLength(s)));
  KiStreamClose(s, 1);
  KtFacetRefinement *got[2] = {};
  ASSERT_EQ(KiDataObjectRead(kReference, &got[0], shared.s), 0u);
  ASSERT_EQ(KiDataObjectRead(kReference, &got[1], shared.s), 0u);
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(got[0], got[1]);
  // Each of the two reads holds the record once, hence the two deletes below for a single record.
  EXPECT_EQ(got[0]->refs, 2u);
  expect_same(r, got[0]);
  KsFacetRefinementDelete(got[0]);
  KsFacetRefinementDelete(got[1]);
  KiFacetRefinementDestroy(back);
  KiFacetRefinementDestroy(r);
}

TEST_F(StoredForms, AStreamOfAnotherVersionOrCutShortIsRefused) {
  KtFacetRefinement *r = distinct();
  // Version 2 is in force only while the first stream is written. It goes back to 1 before any
  // reading, so that stream no longer matches the declared version, while the second one does.
  ASSERT_EQ(KiObjectSetVersion(kType, 2), 0u);
  const Bytes two = written(kType, r);
  ASSERT_EQ(KiObjectSetVersion(kType, 1), 0u);
  const Bytes one = written(kType, r);
  KtFacetRefinement *target = KiFacetRefinementCreate();
  const _KtFacetRefinement before = *target;
  {
    Reader in(two);
    EXPECT_TRUE(KiDataObjectRead(kType, target, in.s) & KI_STATUS_FAIL);
    EXPECT_EQ(std::memcmp(target, &before, sizeof before), 0) << "unchanged";
  }
  {
    Bytes cut = one;
    // Twelve bytes are missing at the end, so the version is right and only the length is wrong. A
    // reader that stored fields in the target as they arrived would fail the comparison below.
    cut.resize(cut.size() - 12);
    Reader in(cut);
    EXPECT_TRUE(KiDataObjectRead(kType, target, in.s) & KI_STATUS_FAIL);
    EXPECT_EQ(std::memcmp(target, &before, sizeof before), 0) << "unchanged";
  }
  KiFacetRefinementDestroy(target);
  KiFacetRefinementDestroy(r);
}

TEST_F(StoredForms, ARecordRoundTripsThroughAnArchive) {
  KtFacetRefinement *r = distinct();
  {
    const KtNat32 text = 0;
    KcDataSource *source = KsKSACreateDataSourceMemory(text);
    _KtKSAObject out{kType, r, 0, 0};
    ASSERT_EQ(KsKSAWrite(source, &out, 0), 0u) << text;
    _KtKSAObject in{};
    ASSERT_EQ(KsKSARead(source, &in), 0u) << text;
    // The id read back may carry further bits, so only the masked part is compared with the type.
    EXPECT_EQ(in.id & KI_KSA_ID_MASK, kType);
    auto *back = static_cast<KtFacetRefinement *>(in.data);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, r);
    expect_same(r, back);
    EXPECT_EQ(back->refs, 1u);
    // Destroying the archive object gives up the record the read made; the original is separate
    // and is destroyed by the test.
    EXPECT_EQ(KiKSAObjectDestroy(&in), 0u);
    KsKSADestroyDataSource(source);
  }
  KiFacetRefinementDestroy(r);
}

}  // namespace
