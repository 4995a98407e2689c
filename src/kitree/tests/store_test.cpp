// The stored forms of trees: a tree through an object stream and through an archive
// comes back with its kind, bounds, transform and texture spaces, its scale and theta
// single precision; reads that fail, or name a kind not known here, give their
// record back.

#include <cmath>
#include <cstring>

#include "tr_test.h"

namespace {

using namespace trtest;

using Bytes = std::vector<unsigned char>;
// The reference form takes the address of a primitive pointer, as in written and read_back; the
// element form goes into an archive object together with the primitive itself.
constexpr KtNat32 kPrimitiveObject = KI_DATA_OBJECT_REFERENCE | 0x20001u;
constexpr KtNat32 kPrimitiveElement = 0x20001u;

// The bytes are copied out before the stream closes, so the result does not depend on the stream's
// memory.
Bytes written(KtPrim *p) {
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  EXPECT_EQ(KiDataObjectWrite(kPrimitiveObject, &p, s), 0u);
  auto *b = static_cast<unsigned char *>(KsStreamMemoryStart(s));
  Bytes out(b, b + KsStreamLength(s));
  KiStreamClose(s, 1);
  return out;
}

// The stream reads straight from b, which is taken by value and lives until the return. The read's
// status is not looked at: q starts as null, and the callers take null for a failed read.
KtPrim *read_back(Bytes b) {
  KtObjectStream *s = KiStreamOpenMemory(b.data(), static_cast<KtNat32>(b.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  KtPrim *q = nullptr;
  KiDataObjectRead(kPrimitiveObject, &q, s);
  KiStreamClose(s, 0);
  return q;
}

KtPrim *archive_round_trip(KtPrim *p) {
  KcDataSource *source = KsKSACreateDataSourceMemory(0);
  const _KtKSAObject out{kPrimitiveElement, p, 0, 0};
  EXPECT_EQ(KsKSAWrite(source, &out, 0), 0u);
  _KtKSAObject in{};
  EXPECT_EQ(KsKSARead(source, &in), 0u);
  KsKSADestroyDataSource(source);
  return static_cast<KtPrim *>(in.data);
}

// Copied into an array so that two matrices compare with ==, element by element and without
// tolerance. KtMatrix must not be larger than 16 doubles.
std::array<double, 16> matrix(KtTransform t) {
  KtMatrix m;
  EXPECT_EQ(KiTransformGetMatrix(t, m), 0u);
  std::array<double, 16> out{};
  std::memcpy(out.data(), m, sizeof m);
  return out;
}

// Also used for "normal vector" and "up", which are read through the point member of the value.
KtPoint point_arg(KtShader *s, const char *name) {
  _data v = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
  return v.value.point;
}

class Store : public Trees {
 protected:
  // What must come back of a tree, with its scale and theta rounded to float.
  void expect_same(KtPrim *q, KtPrim *p) {
    ASSERT_NE(q, nullptr);
    const KtSimpleTree *a = record(p), *b = record(q);
    ASSERT_NE(b, nullptr);
    // Unlike a copy, a tree read back has a record of its own, which is why its refs must be 1
    // below.
    EXPECT_NE(a, b);
    EXPECT_EQ(b->type, a->type);
    EXPECT_EQ(b->material, a->material) << "the kind's";
    // A scale of 2.7 comes back as about 2.70000005, so comparing it with the original double
    // would fail.
    EXPECT_EQ(b->scale, static_cast<double>(static_cast<float>(a->scale)));
    EXPECT_EQ(b->theta, static_cast<double>(static_cast<float>(a->theta)));
    EXPECT_EQ(0, std::memcmp(b->position, a->position, sizeof a->position));
    EXPECT_EQ(0, std::memcmp(b->bounds, a->bounds, sizeof a->bounds));
    EXPECT_EQ(matrix(b->transform), matrix(a->transform));
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      ASSERT_NE(b->space[i], nullptr);
      for (const char *arg : {"origin", "normal vector", "up"}) {
        const KtPoint x = point_arg(a->space[i], arg), y = point_arg(b->space[i], arg);
        EXPECT_TRUE(x.x == y.x && x.y == y.y && x.z == y.z) << arg;
      }
    }
    EXPECT_EQ(b->refs, 1);
  }
};

TEST_F(Store, ATreeComesBackThroughAnObjectStream) {
  KtPrim *p = tree("sycamore", 2.7, 33.3, {1.5f, -4, 0.25f});
  ASSERT_NE(p, nullptr);
  KtPrim *q = read_back(written(p));
  // Handed to the fixture first: a failed assertion in expect_same returns early, and TearDown
  // must still destroy q.
  if (q) made.push_back(q);
  expect_same(q, p);
  EXPECT_EQ(record(p)->type->instances, 2);
}

TEST_F(Store, ATreeComesBackThroughAnArchive) {
  KtPrim *p = tree("beech", 4.1, -71.9, {3, 2, 1});
  ASSERT_NE(p, nullptr);
  KtPrim *q = archive_round_trip(p);
  if (q) made.push_back(q);
  expect_same(q, p);
}

// The tree's own part of a primitive's stream, cut short anywhere.
TEST_F(Store, ATruncatedTreeGivesItsRecordBack) {
  KtPrim *p = tree("lime", 1, 0, {0, 0, 0});
  ASSERT_NE(p, nullptr);
  KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  // Called directly rather than through the primitive's writer, so that each cut below falls
  // inside the tree's own data.
  ASSERT_EQ(tr::binary_write(p, record(p), w), 0u);
  auto *start = static_cast<unsigned char *>(KsStreamMemoryStart(w));
  Bytes full(start, start + KsStreamLength(w));
  KiStreamClose(w, 1);
  const KtNat32 before = records_in_use();
  const KtInt32 standing = record(p)->type->instances;
  // Each proper prefix is tried, from one byte to one short of the whole. A failed read must leave
  // data null and must restore both the count of records and the kind's count of instances,
  // whichever field the cut falls in.
  for (size_t n = 1; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
    KtObjectStream *r = KiStreamOpenMemory(cut.data(), static_cast<KtNat32>(n), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
    void *data = nullptr;
    EXPECT_TRUE(KI_FAILED(tr::binary_read(nullptr, &data, r)));
    KiStreamClose(r, 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(records_in_use(), before);
    EXPECT_EQ(record(p)->type->instances, standing);
  }
}

// An archive naming a kind not known here: the tree is refused and its record, with
// what it had taken, goes back.
TEST_F(Store, AnArchivedTreeOfAnUnknownKindIsRefused) {
  KtPrim *p = tree("birch", 1, 0, {0, 0, 0});
  ASSERT_NE(p, nullptr);
  KcDataSource *out = KsKSACreateDataSourceMemory(1);
  const _KtKSAObject object{kPrimitiveElement, p, 0, 0};
  ASSERT_EQ(KsKSAWrite(out, &object, 0), 0u);
  void *block = nullptr;
  const KtNat32 length = KsKSADataSourceMemoryGetBuffer(out, &block);
  std::string text(static_cast<const char *>(block), length);
  KsKSADestroyDataSource(out);
  const size_t at = text.find("\"birch\"");
  ASSERT_NE(at, std::string::npos) << text;
  // The new name is as long as the old one, seven characters with its quotes, so the length of the
  // archive and the place of everything after the name stay the same.
  text.replace(at, 7, "\"zzzzz\"");
  const KtNat32 before = records_in_use();
  KcDataSource *in = KsKSACreateDataSourceMemory(1);
  // The source is given a buffer from the kernel's allocator, not the string's memory, and this
  // test does not free it afterwards.
  void *adopted = KiAllocate(static_cast<KtNat32>(text.size()));
  ASSERT_NE(adopted, nullptr);
  std::memcpy(adopted, text.data(), text.size());
  ASSERT_EQ(KsKSADataSourceMemorySetBuffer(in, adopted, static_cast<KtNat32>(text.size())), 0u);
  _KtKSAObject back{};
  KsKSARead(in, &back);
  KsKSADestroyDataSource(in);
  auto *q = static_cast<KtPrim *>(back.data);
  // Two outcomes are accepted: no primitive, or one without a record. The second is destroyed
  // before the counts are taken.
  if (q) {
    EXPECT_EQ(record(q), nullptr);
    KiPrimitiveDestroy(q);
  }
  EXPECT_EQ(records_in_use(), before);
  EXPECT_EQ(record(p)->type->instances, 1);
}

}  // namespace
