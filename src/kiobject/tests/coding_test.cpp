// Coding values: every installed data object written and read back, typed
// values, arrays, shared references and back references, deferred coding of deep
// structures, compressed records, the read status with skipped records and
// checksums, versions of members, and what a reader refuses.

#include <zlib.h>

#include <cmath>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "lo_test.h"

namespace {

using namespace lotest;

// Writes values into memory streams through the data-object calls and reads them back, or feeds a
// Reader bytes that were damaged or put together by hand. Writer::done gives the bytes,
// preamble_size tells where the first record starts, and record() builds single records to compare
// with or to read. The fixture starts a fresh kernel for each test, so types declared in one are
// gone in the next. By-reference calls take the address of a pointer, and tests free the objects
// these reads allocate.
struct Coding : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

// The read status of a stream (what its reads skipped or failed).
KtStatus read_status(KtObjectStream *s) { return s->read_status; }

TEST_F(Coding, EveryFixedTypeReadsBackBitForBit) {
  struct Case {
    KtNat32 id;
    KtNat32 size;  // bytes in memory
    bool doubles;
  };
  const Case cases[] = {{1, 4, false},   {2, 4, false},   {3, 4, false},   {4, 4, false},   {5, 8, true},
                        {8, 4, false},   {10, 12, false}, {11, 12, false}, {12, 12, false}, {13, 24, false},
                        {14, 24, true},  {15, 24, true},  {16, 8, false},  {17, 16, false}, {18, 32, true},
                        {19, 128, true}, {20, 32, true},  {21, 16, false}};
  Writer w;
  std::vector<Bytes> values;
  for (const Case &c : cases) {
    Bytes v(c.size);
    // Steps through the value in its own units: 128 bytes of doubles are 16 steps, 12 bytes of
    // floats are 3.
    for (size_t k = 0; k < c.size / (c.doubles ? 8 : 4); ++k) {
      if (c.doubles) {
        // Fractions differ by type and position, for instance -1/14 at the start of type 14. Many
        // have no exact binary form, so a lost bit or two swapped members would show.
        const double d = -1.0 / double(k + c.id);
        std::memcpy(v.data() + 8 * k, &d, 8);
      } else {
        const float f = 1.0f / float(k + 3 * c.id);
        std::memcpy(v.data() + 4 * k, &f, 4);
      }
    }
    values.push_back(v);
    ASSERT_EQ(KiDataObjectWrite(c.id, v.data(), w.s), 0u) << c.id;
  }
  Reader r(w.done());
  for (size_t i = 0; i < values.size(); ++i) {
    // Filled with 0xEE so that bytes the read leaves out differ from the source.
    Bytes back(values[i].size(), 0xEE);
    EXPECT_EQ(KiDataObjectRead(cases[i].id, back.data(), r.s), 0u) << cases[i].id;
    EXPECT_EQ(back, values[i]) << cases[i].id;
  }
  EXPECT_EQ(read_status(r.s), 0u);
}

TEST_F(Coding, TypedValuesReadBackByTheirTypes) {
  std::vector<_data> values;
  auto add = [&](_data d) { values.push_back(d); };
  add(ki::data_int32(-42));
  add(ki::data_nat32(0xFEEDF00Du));
  _data e = ki::data_nat32(7);
  e.type = KI_TYPE_ENUM;
  add(e);
  add(ki::data_bool(1));
  add(ki::data_bits(0x81));
  add(ki::data_float(0.75f));
  add(ki::data_double(-1e-300));
  add(ki::data_string("typed"));
  // A null string must come back as null and not as an empty text.
  add(ki::data_string(nullptr));
  add(ki::data_none());
  _data c = ki::data_none();
  c.type = KI_TYPE_COLOUR;
  c.value.colour = {0.1f, 0.2f, 0.3f};
  add(c);
  _data v = c;
  v.type = KI_TYPE_VECTOR;
  add(v);
  v.type = KI_TYPE_POINT;
  add(v);
  _data bounds = ki::data_none();
  bounds.type = KI_TYPE_BOUNDS;
  for (int i = 0; i < 6; ++i) bounds.value.floats[i] = float(i) - 2.5f;
  add(bounds);

  Writer w;
  for (_data &d : values) ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_DATA, &d, w.s), 0u) << d.type;
  Reader r(w.done());
  for (const _data &d : values) {
    _data back = ki::data_none();
    ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_DATA, &back, r.s), 0u) << d.type;
    EXPECT_EQ(back.type, d.type);
    // Strings are compared by content, since the reader allocates its own copy.
    if (d.type == KI_TYPE_STRING) {
      EXPECT_EQ(back.value.string == nullptr, d.value.string == nullptr);
      if (d.value.string) {
      EXPECT_STREQ(back.value.string, d.value.string);
    }
      KiDeallocate(back.value.string);
    } else {
      // Compares the whole value area, so the bytes a smaller type does not use have to agree too.
      EXPECT_EQ(std::memcmp(&back.value, &d.value, KI_DATA_VALUE_SIZE), 0) << d.type;
    }
  }
  EXPECT_EQ(read_status(r.s), 0u);
}

TEST_F(Coding, NoAddressGoesIntoAStreamOrComesOutOfOne) {
  // A made-up address that is not followed; it would be easy to spot in the stream.
  _data p = ki::data_ptr(reinterpret_cast<void *>(0x12345678));
  _data unknown = ki::data_none();
  unknown.type = KI_TYPE_INT32_PTR;
  unknown.value.ptr = &p;
  Writer w;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_DATA, &p, w.s), 0u);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_DATA, &unknown, w.s), KI_STATUS_WARNING) << "nothing to write for it";
  const Bytes b = w.done();
  const auto got = words(b, preamble_size(b));
  ASSERT_GE(got.size(), 5u);
  // Type 25 with the size word 8 for the two words after it: value type 11, the pointer, and 0
  // where the address would have been.
  EXPECT_EQ(std::vector<KtNat32>(got.begin(), got.begin() + 4), (std::vector<KtNat32>{25, 8, 11, 0}));

  Reader r(b);
  // Starts out pointing at itself, so the null checked below must come from the read.
  _data back = ki::data_ptr(&back);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_DATA, &back, r.s), 0u);
  EXPECT_EQ(back.type, KtType{KI_TYPE_POINTER});
  EXPECT_EQ(back.value.ptr, nullptr);
  EXPECT_EQ(read_status(r.s) & KI_STATUS_WARNING, KI_STATUS_WARNING) << "the dropped address is noted";
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_DATA, &back, r.s), 0u);
  // The value that could not be written still left a record, which reads back as an empty typed
  // value, so the stream stays in step.
  EXPECT_EQ(back.type, KtType{KI_TYPE_NULL});
}

TEST_F(Coding, ArraysOfEveryKindReadBack) {
  const float floats[5] = {1, 2, 3, 4, 5};
  KtPoint points[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // The first and the last reference name the same point, so the array tests sharing inside one
  // value.
  KtPoint *shared[3] = {&points[0], &points[1], &points[0]};
  _data typed[2] = {ki::data_string("in an array"), ki::data_double(9.5)};
  // An array inside an array, the second of them empty, to cover a null element pointer one level
  // down.
  KtDataObjectArray inner[2] = {{5, KI_DATA_OBJECT_FLOAT, const_cast<float *>(floats)}, {0, KI_DATA_OBJECT_FLOAT, nullptr}};
  KtDataObjectArray arrays[] = {
      {5, KI_DATA_OBJECT_FLOAT, const_cast<float *>(floats)},
      {3, KI_DATA_OBJECT_POINT, points},
      {3, KI_DATA_OBJECT_POINT | KI_DATA_OBJECT_REFERENCE, shared},
      {2, KI_DATA_OBJECT_DATA, typed},
      {2, KI_DATA_OBJECT_ARRAY, inner},
      {0, KI_DATA_OBJECT_INT32, nullptr},
  };
  Writer w;
  for (KtDataObjectArray &a : arrays) ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &a, w.s), 0u) << a.type;
  Reader r(w.done());
  // Zeroed, since each read fills in an array that must not hold old pointers.
  KtDataObjectArray back[6] = {};
  for (int i = 0; i < 6; ++i) ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_ARRAY, &back[i], r.s), 0u) << i;

  EXPECT_EQ(back[0].count, 5u);
  EXPECT_EQ(std::memcmp(back[0].data, floats, sizeof floats), 0);
  EXPECT_EQ(std::memcmp(back[1].data, points, sizeof points), 0);
  auto **refs = static_cast<KtPoint **>(back[2].data);
  EXPECT_EQ(refs[0], refs[2]) << "one object referenced twice";
  EXPECT_NE(refs[0], refs[1]);
  EXPECT_EQ(refs[1]->y, 5.0f);
  auto *tv = static_cast<_data *>(back[3].data);
  EXPECT_STREQ(tv[0].value.string, "in an array");
  EXPECT_EQ(tv[1].value.dbl, 9.5);
  auto *nested = static_cast<KtDataObjectArray *>(back[4].data);
  EXPECT_EQ(nested[0].count, 5u);
  EXPECT_EQ(static_cast<float *>(nested[0].data)[4], 5.0f);
  EXPECT_EQ(nested[1].data, nullptr);
  EXPECT_EQ(back[5].count, 0u);
  EXPECT_EQ(back[5].data, nullptr) << "an empty array has no data";
  EXPECT_EQ(back[5].type, KtNat32{KI_DATA_OBJECT_INT32});

  // The points are freed by hand while the pointer list still exists; the release below takes the
  // list itself. refs[2] is refs[0] and must not be freed again.
  KiDeallocate(refs[0]);
  KiDeallocate(refs[1]);
  for (KtDataObjectArray &a : back) ks_lo_value_release(KI_DATA_OBJECT_ARRAY, &a);
  EXPECT_EQ(KiDataObjectDeallocateArray(nullptr), 0u);

  // An array of another element type than asked for is refused.
  Writer w2;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &arrays[0], w2.s), 0u);
  Reader r2(w2.done());
  KtDataObjectArray other{};
  // The element type wanted is or'ed into the array's id. The stream holds floats, so asking for
  // INT32 fails and leaves no data behind.
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_INT32, &other, r2.s) & 2u, 2u);
  EXPECT_EQ(other.data, nullptr);
}

TEST_F(Coding, AnObjectReferencedTwiceIsWrittenOnceAndReadBackShared) {
  _data value = ki::data_string("shared");
  _data *p = &value, *null = nullptr;
  KtPoint point{1, 2, 3};
  KtPoint *pp = &point;
  constexpr KtNat32 kDataRef = KI_DATA_OBJECT_DATA | KI_DATA_OBJECT_REFERENCE;
  constexpr KtNat32 kPointRef = KI_DATA_OBJECT_POINT | KI_DATA_OBJECT_REFERENCE;
  Writer w;
  ASSERT_EQ(KiDataObjectWrite(kDataRef, &p, w.s), 0u);
  // The lengths noted between the writes mark where each record starts, so each can be compared
  // alone.
  const size_t second = KsStreamLength(w.s);
  ASSERT_EQ(KiDataObjectWrite(kDataRef, &p, w.s), 0u);
  const size_t third = KsStreamLength(w.s);
  ASSERT_EQ(KiDataObjectWrite(kDataRef, &null, w.s), 0u);
  const size_t fourth = KsStreamLength(w.s);
  ASSERT_EQ(KiDataObjectWrite(kPointRef, &pp, w.s), 0u);
  ASSERT_EQ(KiDataObjectWrite(kPointRef, &pp, w.s), 0u);
  const Bytes b = w.done();

  // The first time in full under index 2; then its index alone after the size word 4.
  const auto first = words(b.data() + preamble_size(b), 12);
  // The size word 15 counts the index (4), the value type (4) and the text with its end byte (7).
  EXPECT_EQ(first, (std::vector<KtNat32>{kDataRef, 4 + 4 + 7, 2}));
  EXPECT_EQ(words(b.data() + second, third - second), words(record({kDataRef, 4, 2})));
  // Index 1 stands for null, which is why real objects start at 2.
  EXPECT_EQ(words(b.data() + third, fourth - third), words(record({kDataRef, 4, 1}))) << "a null reference";
  const auto points = words(b.data() + fourth, b.size() - fourth);
  // Nine words for the full point: type, index, three pairs of member type and float, and a
  // checksum. Then three for the back reference: type, index, checksum. The index is 3 because the
  // typed value already took 2 in this stream.
  ASSERT_EQ(points.size(), 12u);
  EXPECT_EQ(std::vector<KtNat32>(points.begin(), points.begin() + 2), (std::vector<KtNat32>{kPointRef, 3}));
  EXPECT_EQ(std::vector<KtNat32>(points.begin() + 9, points.end()), words(record({kPointRef, 3})));

  Reader r(b);
  // Starts non-null so that the null read back must have been stored by the call.
  _data *a = nullptr, *c = nullptr, *n = reinterpret_cast<_data *>(1);
  KtPoint *q1 = nullptr, *q2 = nullptr;
  ASSERT_EQ(KiDataObjectRead(kDataRef, &a, r.s), 0u);
  ASSERT_EQ(KiDataObjectRead(kDataRef, &c, r.s), 0u);
  ASSERT_EQ(KiDataObjectRead(kDataRef, &n, r.s), 0u);
  ASSERT_EQ(KiDataObjectRead(kPointRef, &q1, r.s), 0u);
  ASSERT_EQ(KiDataObjectRead(kPointRef, &q2, r.s), 0u);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, c);
  EXPECT_EQ(n, nullptr);
  EXPECT_STREQ(a->value.string, "shared");
  // The flag tells the caller that the last read by reference returned an object it already had,
  // not a new one.
  EXPECT_EQ(KiObjectGetFlags(KI_DATA_OBJECT_POINT) & KI_DATA_OBJECT_FLAG_LAST_EXISTING,
            KtNat32{KI_DATA_OBJECT_FLAG_LAST_EXISTING});
  EXPECT_EQ(q1, q2);
  EXPECT_EQ(q1->z, 3.0f);
  // First what the value points to, then the value; a and c are one object, so this happens once.
  ks_lo_value_release(KI_DATA_OBJECT_DATA, a);
  KiDeallocate(a);
  KiDeallocate(q1);
}

TEST_F(Coding, WithoutSharingEveryReferenceIsWrittenInFull) {
  _data on = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_NO_SHARING, &on), 0u);
  KtPoint point{4, 5, 6};
  KtPoint *pp = &point;
  constexpr KtNat32 kPointRef = KI_DATA_OBJECT_POINT | KI_DATA_OBJECT_REFERENCE;
  Writer w;
  ASSERT_EQ(KiDataObjectWrite(kPointRef, &pp, w.s), 0u);
  ASSERT_EQ(KiDataObjectWrite(kPointRef, &pp, w.s), 0u);
  const Bytes b = w.done();
  const auto got = words(b, preamble_size(b));
  // Two full records of nine words; with sharing the second would take only three.
  ASSERT_EQ(got.size(), 18u);
  // All ones in the index word marks an object outside the sharing table. The second record starts
  // nine words later, so its index is word 10.
  EXPECT_EQ(got[1], 0xFFFFFFFFu);
  EXPECT_EQ(got[10], 0xFFFFFFFFu);
  Reader r(b);
  KtPoint *q1 = nullptr, *q2 = nullptr;
  ASSERT_EQ(KiDataObjectRead(kPointRef, &q1, r.s), 0u);
  ASSERT_EQ(KiDataObjectRead(kPointRef, &q2, r.s), 0u);
  EXPECT_NE(q1, q2);
  EXPECT_EQ(q2->x, 4.0f);
  KiDeallocate(q1);
  KiDeallocate(q2);
}

TEST_F(Coding, ABackReferenceMustNameAnObjectOfTheTypeRead) {
  // The first stream uses the types' own tables; this one has a table of its own.
  Writer first;
  _data value = ki::data_int32(5);
  _data *p = &value;
  Bytes b = preamble({});
  const Bytes typed = record({KI_DATA_OBJECT_DATA | KI_DATA_OBJECT_REFERENCE, 8, 2, KI_TYPE_INT32, 5});
  // Index 2 exists but belongs to the typed value read just before, so a point reference may not
  // resolve to it.
  const Bytes wrong = record({KI_DATA_OBJECT_POINT | KI_DATA_OBJECT_REFERENCE, 2});
  b = b + typed + wrong;
  Reader r(b);
  // Confirms that this reader has its own table, the case this test is about.
  ASSERT_NE(r.s->table, nullptr);
  _data *got = nullptr;
  KtPoint *q = reinterpret_cast<KtPoint *>(1);
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_DATA | KI_DATA_OBJECT_REFERENCE, &got, r.s), 0u);
  EXPECT_EQ(got->value.int32, 5);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_POINT | KI_DATA_OBJECT_REFERENCE, &q, r.s), 2u);
  EXPECT_EQ(q, nullptr) << "nothing handed out";
  KiDeallocate(got);
  (void)p;
}

/* ---- deferral ---------------------------------------------------------------------------------------- */

constexpr KtNat32 kNode = 0x4E0001u;
// A linked list: coding next by reference leads into the next node, so plain recursion would go as
// deep as the list is long.
struct Node {
  Node *next;
  KtInt32 value;
};
// Count how many node coders are active at once. The tests set the maximum back to 0 before each
// direction.
int g_depth = 0, g_max_depth = 0;

KtStatus node_write(void *value, KtObjectStream *s) {
  auto *n = static_cast<Node *>(value);
  ++g_depth;
  g_max_depth = std::max(g_max_depth, g_depth);
  KtDataObject *owner = KiDataObjectGet(kNode);
  // Value first, then the link; node_read takes them in the same order.
  KtStatus st = KsDataObjectWrite(owner, KI_DATA_OBJECT_INT32, &n->value, s);
  st |= KsDataObjectWrite(owner, kNode | KI_DATA_OBJECT_REFERENCE, &n->next, s);
  --g_depth;
  return st;
}

KtStatus node_read(void *value, KtObjectStream *s) {
  auto *n = static_cast<Node *>(value);
  ++g_depth;
  g_max_depth = std::max(g_max_depth, g_depth);
  KtDataObject *owner = KiDataObjectGet(kNode);
  KtStatus st = KsDataObjectRead(owner, KI_DATA_OBJECT_INT32, &n->value, s);
  // The link is read only if the value came through, since after a failure the position in the
  // stream means nothing.
  if (!KI_FAILED(st)) st |= KsDataObjectRead(owner, kNode | KI_DATA_OBJECT_REFERENCE, &n->next, s);
  --g_depth;
  return st;
}

void *node_allocate(KtNat32) {
  auto *n = static_cast<Node *>(KiAllocate(sizeof(Node)));
  // A node handed out before its body has arrived shows next null and value -1, so tests can tell
  // it from a filled one.
  if (n) *n = Node{nullptr, -1};
  return n;
}

KtStatus declare_nodes() {
  KtStatus st = ks_lo_object_declare(kNode, 1, node_write, node_read, node_allocate, KiDeallocate);
  // Without this flag the type's objects are not deferred and the list would be coded recursively.
  st |= KiObjectSetFlags(kNode, KI_DATA_OBJECT_FLAG_DEFERRABLE);
  return st;
}

TEST_F(Coding, AChainDeeperThanFiftyIsCodedFlatAndReadsBackInOrder) {
  ASSERT_EQ(declare_nodes(), 0u);
  constexpr int kLength = 400;
  std::vector<Node> chain(kLength);
  // Node i holds 3 * i, so a node out of place shows when the list is walked; the last link is
  // null.
  for (int i = 0; i < kLength; ++i) chain[i] = Node{i + 1 < kLength ? &chain[i + 1] : nullptr, i * 3};
  Node *head = &chain[0];
  Writer w;
  g_max_depth = 0;
  ASSERT_EQ(KiDataObjectWrite(kNode | KI_DATA_OBJECT_REFERENCE, &head, w.s), 0u);
  EXPECT_LE(g_max_depth, 53) << "no more than the threshold of 50 levels recursively";
  const Bytes b = w.done();
  // Deferred values carry 0x80000000 in their reference words.
  bool deferred = false;
  // The mask leaves the low 16 bits free for the index: 0x80000034 matches, a plain index such as
  // 0x34 does not.
  for (KtNat32 word : words(b, preamble_size(b))) deferred |= (word & 0xFFFF0000u) == 0x80000000u;
  EXPECT_TRUE(deferred);

  Reader r(b);
  Node *back = nullptr;
  g_max_depth = 0;
  ASSERT_EQ(KiDataObjectRead(kNode | KI_DATA_OBJECT_REFERENCE, &back, r.s), 0u);
  EXPECT_LE(g_max_depth, 53);
  int n = 0;
  for (Node *p = back; p; ++n) {
    EXPECT_EQ(p->value, n * 3) << n;
    // Taken before the node is freed, as the link lies inside it.
    Node *next = p->next;
    KiDeallocate(p);
    p = next;
  }
  // Together with the values this shows that no node was lost, repeated or left without its body.
  EXPECT_EQ(n, kLength);
  EXPECT_EQ(r.s->deferred, nullptr) << "nothing left waiting";
}

TEST_F(Coding, AReaderHonoursDeferralOnlyWhereAWriterCouldHaveDeferred) {
  ASSERT_EQ(declare_nodes(), 0u);
  constexpr KtNat32 kNodeRef = kNode | KI_DATA_OBJECT_REFERENCE;
  // A point (never deferred) whose reference claims a deferred body.
  Reader point(preamble({}) + record({KI_DATA_OBJECT_POINT | KI_DATA_OBJECT_REFERENCE, 0x80000002u}));
  KtPoint *q = nullptr;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_POINT | KI_DATA_OBJECT_REFERENCE, &q, point.s), 2u);
  EXPECT_EQ(q, nullptr);
  // A node met with its body deferred, then that body, then the body again.
  const Bytes body = record({kNodeRef, 20, 0x80000002u, KI_DATA_OBJECT_INT32, 42, kNodeRef, 4, 1});
  // The first record only announces object 2, with the deferred bit set and no body. The next two
  // each carry the full body for it.
  Reader r(preamble({}) + record({kNodeRef, 4, 0x80000002u}) + body + body);
  Node *n = nullptr, *again = nullptr;
  ASSERT_EQ(KiDataObjectRead(kNodeRef, &n, r.s), 0u);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->value, -1) << "its body is still to come";
  ASSERT_EQ(KiDataObjectRead(kNodeRef, &again, r.s), 0u);
  // The body goes into the object already handed out, so the caller's earlier pointer becomes
  // complete.
  EXPECT_EQ(again, n);
  EXPECT_EQ(n->value, 42);
  EXPECT_EQ(KiDataObjectRead(kNodeRef, &again, r.s), 2u) << "a body is read once";
  EXPECT_EQ(n->value, 42);
  // One object behind both pointers, so it is freed once.
  KiDeallocate(n);
}

TEST_F(Coding, NestingDeeperThanTheLimitFailsTheRead) {
  // Arrays of one array each, two hundred deep.
  Bytes body;
  put_be(body, KI_DATA_OBJECT_ARRAY);
  // Each round gives a size word, the element type and the count 1; the one element is again an
  // array and starts with the next round's size word.
  for (int i = 0; i < 200; ++i) {
    put_be(body, 0);  // the size word (not checked before the body)
    put_be(body, KI_DATA_OBJECT_ARRAY);
    put_be(body, 1);
  }
  Bytes b = preamble({}) + body;
  Reader r(b);
  KtDataObjectArray a{};
  // Collects the diagnostics raised during the read, so that the nesting message 1210 can be told
  // from any other failure.
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_ARRAY, &a, r.s) & 2u, 2u);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_TRUE(diags.has(1210));
}

/* ---- compression ---------------------------------------------------------------------------------------- */

TEST_F(Coding, ACompressedRecordHoldsTheDeflatedBytesOfTheValue) {
  std::vector<float> floats(2000);
  // Only 17 different values in a repeating pattern, so the data is sure to shrink well below the
  // quarter checked further down.
  for (size_t i = 0; i < floats.size(); ++i) floats[i] = float(i % 17);
  KtDataObjectArray a{static_cast<KtNat32>(floats.size()), KI_DATA_OBJECT_FLOAT, floats.data()};
  // The same array uncompressed serves as the reference for what the compressed record must
  // contain.
  Writer plain;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &a, plain.s), 0u);
  const Bytes pb = plain.done();
  const size_t at = preamble_size(pb);
  const Bytes uncompressed(pb.begin() + at + 4, pb.end() - 4);  // after the type word, before the checksum

  Writer w;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_COMPRESSED, &a, w.s), 0u);
  const Bytes b = w.done();
  EXPECT_EQ(be(b, at), KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_COMPRESSED);
  const KtNat32 packed = be(b, at + 4);
  // After the type word come the packed length at +4, the plain length at +8 and the deflated
  // bytes from +12, followed by the checksum.
  EXPECT_EQ(be(b, at + 8), uncompressed.size());
  EXPECT_EQ(b.size(), at + 12 + packed + 4);
  EXPECT_LT(packed, uncompressed.size() / 4);
  Bytes inflated(uncompressed.size());
  uLongf n = inflated.size();
  // Inflated with zlib directly, so the format is checked without relying on the reader under
  // test.
  ASSERT_EQ(uncompress(inflated.data(), &n, b.data() + at + 12, packed), Z_OK);
  EXPECT_EQ(inflated, uncompressed);

  Reader r(b);
  KtDataObjectArray back{};
  // The compressed bit is not asked for; the reader finds it in the record's type word.
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_FLOAT, &back, r.s), 0u);
  ASSERT_EQ(back.count, floats.size());
  EXPECT_EQ(std::memcmp(back.data, floats.data(), floats.size() * 4), 0);
  KiDataObjectDeallocateArray(&back);

  // Bytes that do not inflate to exactly the length given, or a compressed record
  // inside a compressed record, are refused.
  Bytes wrong_length = b;
  // The lengths are stored high byte first, so byte 11 is the lowest of the plain length and the
  // change makes it wrong by one.
  wrong_length[at + 11] ^= 1;
  Bytes damaged = b;
  // A byte in the middle of the deflated data, leaving both lengths intact.
  damaged[at + 12 + packed / 2] ^= 0x55;
  for (Bytes *bad : {&wrong_length, &damaged}) {
    Reader rb(*bad);
    KtDataObjectArray x{};
    EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_ARRAY, &x, rb.s) & 2u, 2u);
    EXPECT_EQ(x.data, nullptr);
  }
  Bytes inner;
  put_be(inner, 8);  // the size word of the outer typed value
  put_be(inner, KI_TYPE_COLOUR);
  put_be(inner, KI_DATA_OBJECT_COLOUR | KI_DATA_OBJECT_COMPRESSED);
  // compressBound gives the largest size the output could take; compress then sets pn to the size
  // used, and only that many bytes are copied.
  Bytes packed_inner(compressBound(inner.size()));
  uLongf pn = packed_inner.size();
  compress(packed_inner.data(), &pn, inner.data(), inner.size());
  Bytes nested = preamble({});
  // The outer record is a compressed typed value, and its inflated bytes start a second compressed
  // record for the colour.
  put_be(nested, KI_DATA_OBJECT_DATA | KI_DATA_OBJECT_COMPRESSED);
  put_be(nested, static_cast<KtNat32>(pn));
  put_be(nested, static_cast<KtNat32>(inner.size()));
  nested.insert(nested.end(), packed_inner.begin(), packed_inner.begin() + pn);
  Reader rn(nested);
  _data d = ki::data_none();
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_DATA, &d, rn.s) & 2u, 2u);
}

/* ---- the read status ---------------------------------------------------------------------------------------- */

constexpr KtNat32 kPair = 0x4E0002u;
KtStatus pair_write(void *value, KtObjectStream *s) {
  KtDataObject *owner = KiDataObjectGet(kPair);
  return KsDataObjectWrite(owner, KI_DATA_OBJECT_INT32, value, s) |
         KsDataObjectWrite(owner, KI_DATA_OBJECT_INT32, static_cast<KtInt32 *>(value) + 1, s);
}
// Only there to complete the declaration: the kernel that reads these streams does not know the
// type, so this is not called.
KtStatus pair_read(void *, KtObjectStream *) { return 2; }

// A writer that knows a type this reader does not: two kernels one after the other.
TEST(CodingAcrossRuns, RecordsOfUnknownTypesAreSkippedAndChecksumsNoLongerCompared) {
  Bytes b, plain;
  {
    // Lives only in this block. The type it declares goes away with it, so the second kernel meets
    // an unknown type.
    Kernel writer;
    ASSERT_EQ(writer.start_status, 0u);
    ASSERT_EQ(ks_lo_object_declare(kPair, 1, pair_write, pair_read, nullptr, nullptr), 0u);
    KtInt32 seven = 7, eight = 8, pair[2] = {1, 2};
    // w gets the record of the unknown type and w2 does not; otherwise the two streams are the
    // same.
    Writer w, w2;
    for (KtObjectStream *s : {w.s, w2.s}) {
      EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_INT32, &seven, s), 0u);
      if (s == w.s) {
      EXPECT_EQ(KiDataObjectWrite(kPair, pair, s), 0u);
    }
      EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_INT32, &eight, s), 0u);
      EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_INT32, &eight, s), 0u);
    }
    // Collected while the writing kernel is still running.
    b = w.done();
    plain = w2.done();
  }
  // The last record's checksum is damaged in both.
  b.back() ^= 1;
  plain.back() ^= 1;
  Kernel reader;
  ASSERT_EQ(reader.start_status, 0u);
  {
    Reader r(b);
    std::vector<KtStatus> statuses;
    std::vector<KtNat32> types;
    for (int i = 0; i < 4; ++i) {
      KtNat32 type = 0;
      // Stays null for the skipped record, for which no value is made.
      void *value = nullptr;
      statuses.push_back(KiDataObjectReadAny(&type, &value, r.s));
      types.push_back(type);
      KiDeallocate(value);
    }
    // The skipped pair gives a warning and its type. The fourth read gives 0 despite its damaged
    // checksum, because checksums are no longer compared once a record has been skipped.
    EXPECT_EQ(statuses, (std::vector<KtStatus>{0, KI_STATUS_WARNING, 0, 0}));
    EXPECT_EQ(types, (std::vector<KtNat32>{1, kPair, 1, 1}));
    EXPECT_EQ(read_status(r.s), KI_STATUS_WARNING);
  }
  // Without a skipped record the damaged checksum is reported.
  Reader r(plain);
  KtInt32 v = 0;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_INT32, &v, r.s), 0u);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_INT32, &v, r.s), 0u);
  // The third and last record, the one damaged above; the two before it passed.
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_INT32, &v, r.s), 2u) << "the checksum differs";
  EXPECT_EQ(v, 8);
  EXPECT_EQ(read_status(r.s), 2u);
}

TEST_F(Coding, AMemberNewerThanTheStreamIsNotReadAndALongerValueIsSkipped) {
  // Two words at offsets 0 and 4, the second of which belongs to the type only from version 2 on.
  constexpr KtNat32 kTwo = 0x4E0003u;
  const KtNat32 types[2] = {KI_DATA_OBJECT_INT32, KI_DATA_OBJECT_INT32}, repeats[2] = {1, 1}, offsets[2] = {0, 4},
                since[2] = {1, 2};
  ASSERT_EQ(KiDataObjectCreate(kTwo, 2, 2, types, repeats, offsets, since, 8), 0u);
  // Version 1 of the type held its first member only; a word was stored in 8 bytes.
  Bytes b = preamble({{kTwo, 1, 4}, {2, 1, 8}}) + record({kTwo, 1, 11}) + record({2, 0x11223344u, 0x55667788u});
  Reader r(b);
  // The -1 must survive, since the stream holds nothing for the second member.
  KtInt32 two[2] = {0, -1};
  EXPECT_EQ(KiDataObjectRead(kTwo, two, r.s), 0u);
  EXPECT_EQ(two[0], 11);
  EXPECT_EQ(two[1], -1) << "not in streams of version 1";
  KtNat32 w = 0;
  EXPECT_EQ(KiDataObjectRead(2, &w, r.s), 0u);
  // Of the eight stored bytes the first four are the value; the rest are passed over and leave a
  // warning.
  EXPECT_EQ(w, 0x11223344u);
  EXPECT_EQ(read_status(r.s), KI_STATUS_WARNING) << "the extra bytes were skipped";
}

TEST_F(Coding, WrongTypesWrongStreamsAndUnknownIdsFail) {
  Writer w;
  KtInt32 v = 3;
  // An id that is not registered fails before the value matters.
  EXPECT_EQ(KiDataObjectWrite(0x123456, &v, w.s), 2u);
  Reader r(preamble({}) + record({1, 3}));
  EXPECT_EQ(KiDataObjectWrite(1, &v, r.s), 2u) << "a reading stream";
  KtNat32 n = 0;
  EXPECT_EQ(KiDataObjectRead(2, &n, r.s), 2u) << "another type";
  EXPECT_EQ(KiDataObjectRead(0x123456, &n, r.s), 2u);
  Writer w2;
  EXPECT_EQ(KiDataObjectRead(1, &v, w2.s), 2u) << "a writing stream";
  EXPECT_EQ(KiDataObjectCreate(1, 1, 0, nullptr, nullptr, nullptr, nullptr, 4), 2u) << "registered";
  const KtNat32 t = 0x999999, one = 1, zero = 0;
  EXPECT_EQ(KiDataObjectCreate(0x4E0009, 1, 1, &t, &one, &zero, &one, 4), 2u) << "an unknown member";
  const KtNat32 dbl = KI_DATA_OBJECT_DOUBLE;
  // A double of 8 bytes at offset 0 does not fit into a value of 4. The refused creations leave
  // the id unused, so the next check can take it again.
  EXPECT_EQ(KiDataObjectCreate(0x4E0009, 1, 1, &dbl, &one, &zero, &one, 4), 2u) << "a member outside the value";
  EXPECT_EQ(KiDataObjectCreate(0x4E0009, 1000, 0, nullptr, nullptr, nullptr, nullptr, 4), 2u) << "a version no reader takes";
}

TEST_F(Coding, FailedAllocationsFailTheReadAndLeaveNothingBehind) {
  _data typed[2] = {ki::data_string("one"), ki::data_string("two")};
  KtDataObjectArray a{2, KI_DATA_OBJECT_DATA, typed};
  KtPoint point{1, 2, 3};
  KtPoint *pp = &point;
  Writer w;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_COMPRESSED, &a, w.s), 0u);
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_POINT | KI_DATA_OBJECT_REFERENCE, &pp, w.s), 0u);
  const Bytes b = w.done();
  // Runs the body again and again, failing a different allocation each time. The bytes were
  // written beforehand, so only reading is put to the test.
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    Reader r(b);
    // The reader allocates too; without a stream there is nothing to check in this run.
    if (!r.s) return;
    KtDataObjectArray back{};
    KtPoint *q = nullptr;
    const KtStatus s1 = KiDataObjectRead(KI_DATA_OBJECT_ARRAY, &back, r.s);
    // After a failed first read the second is not tried but counted as failed, and q stays null.
    const KtStatus s2 = KI_FAILED(s1) ? 2 : KiDataObjectRead(KI_DATA_OBJECT_POINT | KI_DATA_OBJECT_REFERENCE, &q, r.s);
    if (KI_FAILED(s1)) {
      EXPECT_EQ(back.data, nullptr);
    }
    // Only a successful read leaves something to release; after a failure the array must already
    // be empty, as checked above.
    if (!KI_FAILED(s1)) ks_lo_value_release(KI_DATA_OBJECT_ARRAY, &back);
    if (!KI_FAILED(s2)) {
      EXPECT_EQ(q->y, 2.0f);
    }
    KiDeallocate(q);
  });
  // Guards against a test that passes because no allocation was ever made to fail.
  EXPECT_GT(runs, 5u);
}

// Records that fail after their values were read: nothing of them is left behind
// (the leak checker of the sanitizer build sees to that) and no reference to a
// given-up object is handed out later.
TEST_F(Coding, WhatAFailedRecordReadIsGivenUp) {
  constexpr KtNat32 kPointRef = KI_DATA_OBJECT_POINT | KI_DATA_OBJECT_REFERENCE;
  const KtNat32 x = float_bits(1), y = float_bits(2), z = float_bits(3);
  // A point record under index 2: each float follows its member type word 4, and the checksum that
  // record() adds comes last.
  Bytes bad_checksum = record({kPointRef, 2, 4, x, 4, y, 4, z});
  bad_checksum.back() ^= 1;
  Bytes short_array = record({KI_DATA_OBJECT_ARRAY, 20, KI_DATA_OBJECT_DATA, 1, 14, KI_TYPE_STRING, 6, 0x74797065, 0x64000000});
  // Bytes 4 to 7 are the size word, highest byte first, so this turns 20 into 12.
  short_array[7] = 12;  // the size word says less than the body holds
  // An array with one reference, whose index of all ones keeps the point out of the sharing table,
  // so no later record could reach it.
  Bytes unshared = record({KI_DATA_OBJECT_ARRAY, 24, kPointRef, 1, 0xFFFFFFFF, 4, x, 4, y, 4, z});
  unshared.back() ^= 1;
  struct Case {
    const char *what;
    Bytes bytes;
    KtNat32 type;
  };
  const Case cases[] = {
      {"a shared point whose checksum is wrong", bad_checksum, kPointRef},
      {"a string the preamble says is 40 bytes long, in a shorter record", record({6, 3, 0x61620000}), KI_DATA_OBJECT_STRING},
      {"an array of strings longer than its size word", short_array, KI_DATA_OBJECT_ARRAY},
      {"an unshared point in an array whose checksum is wrong", unshared, KI_DATA_OBJECT_ARRAY},
  };
  for (const Case &c : cases) {
    // Each stream ends with a reference to index 2, the index the shared point had. The preamble
    // gives strings a stored size of 40 bytes, far more than the string record holds.
    Reader r(preamble({{6, 1, 40}}) + c.bytes + record({kPointRef, 2}));
    // Large enough for any of the types read here and zeroed, so that comparing all 32 bytes shows
    // whether anything was handed out.
    unsigned char value[32] = {};
    EXPECT_EQ(KiDataObjectRead(c.type, value, r.s) & 2u, 2u) << c.what;
    KtNat32 zeros[8] = {};
    EXPECT_EQ(std::memcmp(value, zeros, sizeof zeros), 0) << c.what << ": nothing handed out";
    KtPoint *later = nullptr;
    EXPECT_EQ(KiDataObjectRead(kPointRef, &later, r.s) & 2u, 2u) << c.what << ": the given-up object is not named again";
    EXPECT_EQ(later, nullptr);
  }
}

// An object of a type with its own allocator and no reference counting, read by
// reference as a record whose checksum is damaged: its deallocator gets it back.
int g_live_boxes = 0;
void *box_allocate(KtNat32 size) {
  ++g_live_boxes;
  return KiAllocate(size);
}
KtStatus box_deallocate(void *object) {
  --g_live_boxes;
  KiDeallocate(object);
  return 0;
}

TEST_F(Coding, AnObjectOfAFailedRecordGoesBackToItsOwnDeallocator) {
  constexpr KtNat32 kBox = 0x4E000A;
  // The type has one word as its only member; what matters here is the allocator and deallocator
  // set on it.
  const KtNat32 member = KI_DATA_OBJECT_NAT32, one = 1, zero = 0;
  ASSERT_EQ(KiDataObjectCreate(kBox, 1, 1, &member, &one, &zero, &one, 4), 0u);
  ASSERT_EQ(KiDataObjectSetAllocator(kBox, box_allocate), 0u);
  ASSERT_EQ(KiDataObjectSetDeallocator(kBox, box_deallocate), 0u);
  KtNat32 value = 7, *box = &value;
  Writer w;
  ASSERT_EQ(KiDataObjectWrite(kBox | KI_DATA_OBJECT_REFERENCE, &box, w.s), 0u);
  Bytes b = w.done();
  // The same bytes twice: first whole, to show that the read works, then with a damaged checksum.
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged checksum" : "whole");
    Bytes bytes = b;
    if (damaged) bytes.back() ^= 1;
    Reader r(bytes);
    KtNat32 *back = nullptr;
    const KtStatus st = KiDataObjectRead(kBox | KI_DATA_OBJECT_REFERENCE, &back, r.s);
    EXPECT_EQ(KI_FAILED(st), damaged);
    EXPECT_EQ(back == nullptr, damaged);
    // In the whole run the caller holds the box; in the damaged one it was allocated and has
    // already gone back.
    EXPECT_EQ(g_live_boxes, damaged ? 0 : 1);
    // Brings the count back to 0 before the second round, whose check depends on it.
    if (back) box_deallocate(back);
  }
}

}  // namespace
