// Typed values, arrays, the string list, code, matrices, views and embedded
// objects of the object streams, written to a binary archive and read back.

#include <cmath>

#include "kinds_test.h"

namespace {

using namespace kindtest;
using latest::Bytes;

// The kernel is a member, so each test gets a new one with the probe already declared. A failed
// ASSERT in SetUp keeps the test body from running on a kernel that did not start.
class ValueKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    declare_probe();
  }
  // The probe's children outlive the round trip that brought them, so they are freed here, while
  // the kernel is still up.
  void TearDown() override { clear_probe_children(); }
  Kernel k;
};

// Fills a value with raw 32-bit words, the first at byte 0, the next at byte 4. Six words make the
// 24 bytes of a double point, the sixth starting at byte 20. Working on bits allows patterns no
// literal could give; the words must fit into the value.
_data typed(KtType type, std::initializer_list<KtNat32> words) {
  _data d = ki::data_none();
  d.type = type;
  KtNat32 i = 0;
  for (KtNat32 w : words) std::memcpy(d.value.bytes + 4 * i++, &w, 4);
  return d;
}

// Borrows the elements without copying them, so they must live until the value has been written.
// The count is in elements, not bytes.
_data array_of(KtType type, KtNat32 count, void *elements) {
  _data d = ki::data_none();
  d.type = type;
  d.value.array.count = count;
  d.value.array.elements = elements;
  return d;
}

// Compares bytes and not numbers: a NaN never equals itself, and the minus zero in the colour,
// 0x80000000, would equal a plus zero.
TEST_F(ValueKinds, EveryScalarKindKeepsItsTypeAndEveryBit) {
  const KtNat32 nan = 0x7FC01234u;  // a quiet NaN with a payload
  _data dbl = ki::data_none();
  dbl.type = KI_TYPE_DOUBLE;
  // A NaN with payload 0xABC, copied in as bits so that no floating-point operation can touch it.
  const uint64_t bits = 0x7FF8000000000ABCull;
  std::memcpy(&dbl.value.dbl, &bits, 8);
  _data nat8 = ki::data_none();
  nat8.type = KI_TYPE_NAT8;
  nat8.value.nat8 = 0xA5;
  const struct {
    const char *what;
    _data value;
    KtNat32 bytes;
  } cases[] = {
      {"KtInt32", ki::data_int32(-7), 4},
      {"KtNat32", ki::data_nat32(0xFFFFFFFEu), 4},
      {"KtNat8", nat8, 1},
      {"KtFloat", typed(KI_TYPE_FLOAT, {nan}), 4},
      {"KtDouble", dbl, 8},
      {"KtColour", typed(KI_TYPE_COLOUR, {0x3F800000u, 0x3F000000u, 0x80000000u}), 12},
      {"KtVector", typed(KI_TYPE_VECTOR, {5, 6, 7}), 12},
      {"KtPoint", typed(KI_TYPE_POINT, {8, 9, 10}), 12},
      {"KtDoublePoint", typed(KI_TYPE_DOUBLE_POINT, {1, 2, 3, 4, 5, 6}), 24},
      {"KtDoubleVector", typed(KI_TYPE_DOUBLE_VECTOR, {6, 5, 4, 3, 2, 1}), 24},
      {"KtEnum", typed(KI_TYPE_ENUM, {0x50001u}), 4},
      {"KtBitfield", typed(KI_TYPE_BITFIELD, {0x80000001u}), 4},
      {"KtBoolean", typed(KI_TYPE_BOOLEAN, {1}), 4},
      {"KtBounds", typed(KI_TYPE_BOUNDS, {1, 2, 3, 4, 5, 6}), 24},
  };
  for (const auto &c : cases) {
    // The tag comes from the value's type, and the name declared for it must be the type's own. A
    // type without an element would give -1, so the tag is checked before it is made unsigned.
    const KtInt32 tag = KsKSADataTypeGetTag(c.value.type);
    ASSERT_GT(tag, 0) << c.what;
    EXPECT_STREQ(KsKSAInterpreterGet(KtNat32(tag))->name, c.what);
    _data v = c.value;
    KtStatus st = 1;
    _KtKSAObject *r = round_trip(KtNat32(tag), &v, &st);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(st, 0u) << c.what;
    EXPECT_EQ(r->id, KtNat32(tag)) << c.what;
    auto *got = static_cast<_data *>(r->data);
    EXPECT_EQ(got->type, c.value.type) << c.what;
    // Only the bytes the type uses are compared, 1 for the KtNat8 and 24 for the bounds; the rest
    // of the value is not promised.
    EXPECT_EQ(std::memcmp(got->value.bytes, c.value.value.bytes, c.bytes), 0) << c.what;
    destroy_record(r);
  }
}

// An element size of 0 marks the strings. Strings and byte arrays each go through two different
// elements, 17 and 33, 112 and 32, and must come back with the same value type from both.
TEST_F(ValueKinds, StringsArraysAndCodeOwnTheirDataWhenRead) {
  KtInt32 ints[] = {1, -2, 3};
  KtDouble doubles[] = {0.5, -1e300};
  KtNat8 bytes[] = {0, 1, 2, 0xFF};
  char text[] = "a path/with \"quotes\" & more";
  const struct {
    KtNat32 element;
    _data value;
    KtNat32 element_size;
  } cases[] = {
      {17, ki::data_string(text), 0},
      {33, ki::data_string(text), 0},
      {116, array_of(KI_TYPE_INT32_ARRAY, 3, ints), 4},
      {118, array_of(KI_TYPE_DOUBLE_ARRAY, 2, doubles), 8},
      {112, array_of(KI_TYPE_NAT8_ARRAY, 4, bytes), 1},
      {32, array_of(KI_TYPE_NAT8_ARRAY, 4, bytes), 1},
      {117, array_of(KI_TYPE_FLOAT_ARRAY, 0, nullptr), 4},
  };
  for (const auto &c : cases) {
    _data v = c.value;
    _KtKSAObject *r = round_trip(c.element, &v);
    ASSERT_NE(r, nullptr) << c.element;
    auto *got = static_cast<_data *>(r->data);
    ASSERT_EQ(got->type, c.value.type) << c.element;
    if (c.element_size == 0) {
      EXPECT_STREQ(got->value.string, text);
      // Equal text at another address shows that the value read has its own copy and does not
      // point at the caller's buffer.
      EXPECT_NE(got->value.string, text);
    } else {
      ASSERT_EQ(got->value.array.count, c.value.value.array.count) << c.element;
      // An empty array has null elements on the way in, so for it the count is all there is to
      // compare.
      if (c.value.value.array.count) {
        // The length is count times element size: 3 integers of 4 bytes make 12, 2 doubles of 8
        // make 16.
        EXPECT_EQ(std::memcmp(got->value.array.elements, c.value.value.array.elements,
                              c.value.value.array.count * c.element_size),
                  0)
            << c.element;
      }
    }
    destroy_record(r);  // frees the deep data too: the sanitizers see no leak
  }
}

// The write itself must refuse these types with a definite status, so the loss is noticed when the
// archive is made and not when it is read.
TEST_F(ValueKinds, KindsWhoseTypeHasNoBinaryEncodingAreNotWritten) {
  KtNat16 shorts[] = {1, 0xFFFF};
  const _data values[] = {typed(KI_TYPE_COLOUR4, {1, 2, 3, 4}), typed(KI_TYPE_COMPLEX, {11, 12}),
                          array_of(KI_TYPE_NAT16_ARRAY, 2, shorts), array_of(KI_TYPE_INT16_ARRAY, 2, shorts)};
  for (const _data &v : values) {
    _data copy = v;
    KcDataSource *s = KsKSACreateDataSourceMemory(0);
    _KtKSAObject r{KtNat32(KsKSADataTypeGetTag(v.type)), &copy, 0, 0};
    EXPECT_EQ(KsKSAWrite(s, &r, 0), 0x20000102u) << v.type;
    KsKSADestroyDataSource(s);
  }
}

// The answer for such types is -1, which becomes a huge id once cast to KtNat32; whoever casts has
// to test for it first.
TEST_F(ValueKinds, TypesWithoutAnElementHaveNoTag) {
  for (KtNat32 type : {0u, 11u, 12u, 21u, 22u, 28u, 33u, 34u, 47u, 50u, 52u, 63u, 64u, 1000u})
    EXPECT_EQ(KsKSADataTypeGetTag(type), -1) << type;
}

// The element has no attribute set and so no value. The probe that encloses it must see no child,
// and the round trip still counts as good.
TEST_F(ValueKinds, AValueElementWithoutContentsDeliversNothing) {
  EXPECT_EQ(probe_round_trip([](KcWriter *w) { return raw_element(w, 1, nullptr); }), 0u);
  EXPECT_TRUE(probe_children().empty());
}

// Strings travel as child elements of the list, so the cases here are their order, an empty string
// in the middle, an empty list, and children that are no part of the list.
TEST_F(ValueKinds, TheStringListKeepsOrderAndLeavesOtherChildren) {
  char a[] = "first", b[] = "", c[] = "third";
  char *strings[] = {a, b, c};
  _data list = array_of(KI_TYPE_POINTER_ARRAY, 3, strings);
  _KtKSAObject *r = round_trip(121, &list);
  ASSERT_NE(r, nullptr);
  auto *got = static_cast<_data *>(r->data);
  ASSERT_EQ(got->type, KtNat32(KI_TYPE_POINTER_ARRAY));
  ASSERT_EQ(got->value.array.count, 3u);
  auto **s = static_cast<char **>(got->value.array.elements);
  EXPECT_STREQ(s[0], "first");
  EXPECT_STREQ(s[1], "");
  EXPECT_STREQ(s[2], "third");
  destroy_record(r);

  _data none = array_of(KI_TYPE_POINTER_ARRAY, 0, nullptr);
  r = round_trip(121, &none);
  ASSERT_NE(r, nullptr);
  got = static_cast<_data *>(r->data);
  EXPECT_EQ(got->value.array.count, 0u);
  // Null elements go in but a pointer comes out: for an empty list the count says that it is
  // empty, not the pointer.
  EXPECT_NE(got->value.array.elements, nullptr);
  destroy_record(r);

  // A string of another group and a number inside the list stay the list's children.
  probe_round_trip([](KcWriter *w) {
    // Three children are written: a string in group 1, the number 4 and a string in group 0. Just
    // the last becomes an entry, so the count is 1.
    return raw_element(w, 121, nullptr, 0, [](KcWriter *w2) {
      char x[] = "grouped", y[] = "kept";
      _data gx = ki::data_string(x), gy = ki::data_string(y), n = ki::data_int32(4);
      KcTagAttributes ax, ay, an;
      ax.AddAttribute(0, &gx, 1);
      ay.AddAttribute(0, &gy, 1);
      an.AddAttribute(0, &n, 1);
      // The language does not fix which operand of | is evaluated first. That does no harm here,
      // as only one of the three enters the list.
      return raw_element(w2, 17, &ax, 1) | raw_element(w2, 1, &an) | raw_element(w2, 17, &ay);
    });
  });
  ASSERT_EQ(probe_children().size(), 1u);
  got = static_cast<_data *>(probe_children()[0].data);
  ASSERT_EQ(got->value.array.count, 1u);
  EXPECT_STREQ(static_cast<char **>(got->value.array.elements)[0], "kept");
}

TEST_F(ValueKinds, AMatrixKeepsItsSixteenDoublesBitForBit) {
  KtDouble m[16];
  // The exponents run from -480 for the first entry to 420 for the last, and the sevenths fill the
  // mantissa, so a detour through float or text would show.
  for (int i = 0; i < 16; ++i) m[i] = std::ldexp(1.0 + i / 7.0, i * 60 - 480);
  // The minus zero is told from a plus zero only by the byte comparison below.
  m[5] = -0.0;
  _KtKSAObject *r = round_trip(97, m);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::memcmp(r->data, m, sizeof m), 0);
  destroy_record(r);
}

// The counts are none, too few and one too many against the sixteen needed. The buffer has 17
// entries, so that the longest case stays inside it.
TEST_F(ValueKinds, AMatrixOfAnotherCountFailsAndDeliversNothing) {
  for (KtNat32 count : {0u, 3u, 17u}) {
    KtDouble d[17] = {};
    const KtStatus st = probe_round_trip([&](KcWriter *w) {
      _data v = array_of(KI_TYPE_DOUBLE_ARRAY, count, d);
      KcTagAttributes a;
      a.AddAttribute(0, &v, 1);
      return raw_element(w, 97, &a);
    });
    // The failure is looked for in what the probe saw while reading, not in the status of the
    // whole round trip. Only bit 2 is tested, as others may come with it.
    EXPECT_EQ(probe_status() & 2u, 2u) << count;
    (void)st;
    EXPECT_TRUE(probe_children().empty()) << count;
    clear_probe_children();
  }
  // Without contents a matrix is no failure: nothing arrives.
  probe_round_trip([](KcWriter *w) { return raw_element(w, 97, nullptr); });
  EXPECT_EQ(probe_status(), 0u);
  EXPECT_TRUE(probe_children().empty());
}

/* ---- views ------------------------------------------------------------------------------------------------------ */

struct General {
  KtDoublePoint from, to;
  KtDoubleVector up, vpn, vpr;
  KtEnum projection;
  KtDouble screen;
  KtNat32 width, height;
  KtDouble aspect;
};

// Gathers what both getters say about a view into one struct, so that two views can be compared
// whole. It starts out zeroed, which leaves defined values even when a getter fails.
General general_of(KtView v) {
  General g{};
  EXPECT_EQ(KiViewGetGeneral(v, &g.from, &g.to, &g.up, &g.projection, &g.screen, &g.vpn, &g.vpr), 0u);
  EXPECT_EQ(KiViewGetResolution(v, &g.width, &g.height, &g.aspect), 0u);
  return g;
}

// Compares member by member, since the struct may have padding bytes that mean nothing. The points
// and vectors are compared bit for bit.
void expect_same(const General &a, const General &b) {
  EXPECT_EQ(std::memcmp(&a.from, &b.from, sizeof a.from), 0);
  EXPECT_EQ(std::memcmp(&a.to, &b.to, sizeof a.to), 0);
  EXPECT_EQ(std::memcmp(&a.up, &b.up, sizeof a.up), 0);
  EXPECT_EQ(std::memcmp(&a.vpn, &b.vpn, sizeof a.vpn), 0);
  EXPECT_EQ(std::memcmp(&a.vpr, &b.vpr, sizeof a.vpr), 0);
  EXPECT_EQ(a.projection, b.projection);
  EXPECT_EQ(a.screen, b.screen);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.aspect, b.aspect);
}

// The type starts at -1 and the status is not looked at: a call that fails shows as a type none of
// the checks expects.
KtInt32 type_of(KtView v) {
  KtInt32 t = -1;
  void *i = nullptr;
  KiViewGetType(v, &t, &i);
  return t;
}

// Covers three types: a general view, 4, comes back as 4, a pinhole, 1, as 1, but a matrix view,
// 2, as a general one, 4.
TEST_F(ValueKinds, ViewsRoundTripInTheirGeneralForm) {
  KtView general = KiViewCreate();
  ASSERT_NE(general, nullptr);
  const KtDoublePoint from{1.25, -2.5, 10.0}, to{0.1, 0.2, 0.3};
  const KtDoubleVector up{0, 0, 1};
  ASSERT_EQ(KiViewSetGeneral(general, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 42.75, nullptr, nullptr), 0u);
  ASSERT_EQ(KiViewSetResolution(general, 640, 480, 1.125), 0u);
  // Evaluated before the snapshot is taken, because the view was set with null for the last two
  // vectors and the comparison includes vpn and vpr.
  KiViewEvaluate(general);
  const General before = general_of(general);
  _KtKSAObject *r = round_trip(96, general);
  ASSERT_NE(r, nullptr);
  auto back = static_cast<KtView>(r->data);
  EXPECT_EQ(type_of(back), 4);
  expect_same(general_of(back), before);
  destroy_record(r);
  KiViewDestroy(general);

  KtView pinhole = KiViewCreate();
  const KtPoint eye{0, -10, 2}, target{0, 0, 1};
  const KtVector vup{0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(pinhole, &eye, &target, &vup, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
  ASSERT_EQ(KiViewSetResolution(pinhole, 320, 200, 1.0), 0u);
  r = round_trip(96, pinhole);
  ASSERT_NE(r, nullptr);
  back = static_cast<KtView>(r->data);
  EXPECT_EQ(type_of(back), 1);
  KtPoint e2{}, t2{};
  KtVector u2{};
  // 9 is not the projection expected below, so a getter that leaves it untouched is noticed.
  KtEnum p2 = 9;
  KtDouble d2 = 0;
  ASSERT_EQ(KiViewGetPinhole(back, &e2, &t2, &u2, &p2, &d2), 0u);
  // Allows a few units in the last place, where the general views above must match to the bit.
  EXPECT_FLOAT_EQ(e2.y, -10.0f);
  EXPECT_FLOAT_EQ(t2.z, 1.0f);
  EXPECT_EQ(p2, KI_VIEW_PROJECTION_PERSPECTIVE);
  destroy_record(r);

  // A matrix view is written with its type and reads back as the general view it evaluates to.
  KtMatrix w2s, s2w;
  // The pinhole is evaluated before its matrices are fetched, as they are to describe the camera
  // and resolution just set.
  ASSERT_EQ(KiViewEvaluate(pinhole), 0u);
  ASSERT_EQ(KiViewGetMatrices(pinhole, w2s, s2w), 0u);
  KtView matrix = KiViewCreate();
  ASSERT_EQ(KiViewSetMatrices(matrix, w2s, s2w), 0u);
  ASSERT_EQ(KiViewSetResolution(matrix, 100, 50, 2.0), 0u);
  EXPECT_EQ(type_of(matrix), 2);
  KiViewEvaluate(matrix);
  const General as_general = general_of(matrix);
  r = round_trip(96, matrix);
  ASSERT_NE(r, nullptr);
  back = static_cast<KtView>(r->data);
  EXPECT_EQ(type_of(back), 4);
  expect_same(general_of(back), as_general);
  destroy_record(r);
  KiViewDestroy(matrix);
  KiViewDestroy(pinhole);
}

// Leaves out one of the ten attributes in each pass, so that each is shown to be required by
// itself and not just together with others.
TEST_F(ValueKinds, AViewLackingARequiredAttributeFailsAndDeliversNothing) {
  for (KtNat32 missing = 1; missing <= 10; ++missing) {
    probe_round_trip([&](KcWriter *w) {
      KcTagAttributes a;
      const KtDoublePoint p{1, 2, 3};
      for (KtNat32 id = 1; id <= 10; ++id) {
        if (id == missing) continue;
        _data d = ki::data_none();
        // Picks the type by id: 1 and 2 are points, 3, 6 and 7 vectors, 5 and 10 doubles, and the
        // remaining 4, 8 and 9 whole numbers. With the right types in place, the missing id is the
        // one thing wrong with the element.
        d.type = (id <= 2) ? KI_TYPE_DOUBLE_POINT
                 : (id == 3 || id == 6 || id == 7) ? KI_TYPE_DOUBLE_VECTOR
                 : (id == 5 || id == 10) ? KI_TYPE_DOUBLE : KI_TYPE_NAT32;
        if (d.type == KI_TYPE_DOUBLE) d.value.dbl = 1.0;
        else if (d.type == KI_TYPE_NAT32) d.value.nat32 = 8;
        else std::memcpy(&d.value, &p, sizeof p);
        a.AddAttribute(id, &d, 1);
      }
      return raw_element(w, 96, &a);
    });
    EXPECT_EQ(probe_status() & 2u, 2u) << missing;
    EXPECT_TRUE(probe_children().empty()) << missing;
    clear_probe_children();
  }
}

/* ---- objects of the object streams -------------------------------------------------------------------------------- */

KtFunc hook(KtNat32 id) { return KiCallBackGet(id); }

// Does nothing; the tests only compare its address, to see whether the hook they had set is back
// after the object streams were used.
KtStatus my_write(void *, KtNat32, void *) { return 0; }
KtStatus my_read(void *, KtNat32, void *) { return 0; }

// The hooks are set under 0x950002 and 0x950001 and looked up later under 0x700001 and 0x700002.
// Embedding an object borrows them for a while, and a hook not put back would break any other user
// of the object streams.
TEST_F(ValueKinds, AnEmbeddedObjectArrivesUnderTheElementOfItsType) {
  ASSERT_EQ(KiCallBackSet(0x950002, ki::as_func(my_write)), 0u);
  ASSERT_EQ(KiCallBackSet(0x950001, ki::as_func(my_read)), 0u);
  // The object streams keep a matrix in the record itself.
  KtDouble m[16];
  for (int i = 0; i < 16; ++i) m[i] = i * 1.5;
  _lob_struct matrix{};
  matrix.type = KI_DATA_OBJECT_MATRIX;
  // The whole 128 bytes of the matrix go into the record, whereas the string further down is only
  // pointed at.
  std::memcpy(&matrix.value, m, sizeof m);
  _lob_struct number{};
  number.type = KI_DATA_OBJECT_INT32;
  number.value.int32 = -42;
  _lob_struct text{};
  char hello[] = "hello";
  text.type = KI_DATA_OBJECT_STRING;
  text.value.ptr = hello;
  for (_lob_struct *record : {&matrix, &number, &text}) {
    // Element 34 is what is written, but the child must arrive under the tag that belongs to the
    // record's type, with its group 254 kept.
    probe_round_trip([&](KcWriter *w) { return KsKSAInterpreterWrite(34, w, 254, 0, record); });
    EXPECT_EQ(probe_status(), 0u);
    ASSERT_EQ(probe_children().size(), 1u);
    // A reference into the probe's list, good only until the children are cleared at the end of
    // the pass.
    const _KtKSAObject &got = probe_children()[0];
    EXPECT_EQ(got.id, KtNat32(ks_la_get_tag_from_lob(record->type)));
    EXPECT_EQ(got.group, 254);
    // A matrix arrives as sixteen bare doubles, a number and a string as typed values, so the cast
    // has to follow the record.
    if (record == &matrix) {
      EXPECT_EQ(std::memcmp(got.data, m, sizeof m), 0);
    } else if (record == &number) {
      EXPECT_EQ(static_cast<_data *>(got.data)->value.int32, -42);
    } else {
      EXPECT_STREQ(static_cast<_data *>(got.data)->value.string, "hello");
    }
    clear_probe_children();
    // The hooks are the ones set before, whatever happened.
    EXPECT_EQ(hook(0x700001), ki::as_func(my_write));
    EXPECT_EQ(hook(0x700002), ki::as_func(my_read));
  }
}

// The bytes of one object in an object stream of its own.
Bytes *g_out = nullptr;
// Takes the place of the write hook and appends each piece it is given to the buffer behind g_out;
// a stream may come in several pieces.
KtStatus collect(void *bytes, KtNat32 n, void *) {
  auto *p = static_cast<unsigned char *>(bytes);
  g_out->insert(g_out->end(), p, p + n);
  return 0;
}
// Makes the bytes of a stream without an archive around it. The collecting hook goes in before the
// stream is opened and the saved one comes back after it is closed. The checks are EXPECT and not
// ASSERT, so a failure cannot skip putting it back.
Bytes stream_of(_lob_struct *record) {
  Bytes out;
  g_out = &out;
  KtFunc saved = hook(0x700001);
  KiCallBackSet(0x700001, ki::as_func(collect));
  int handle = 0;
  // The stream functions are fetched from the call-back table as untyped functions and must be
  // cast to their real signatures before the call.
  auto open = reinterpret_cast<KtStatus (*)(void *, KtNat32)>(hook(0x70041D));
  auto write = reinterpret_cast<KtStatus (*)(void *, _lob_struct *)>(hook(0x700007));
  auto close = reinterpret_cast<KtStatus (*)(void *)>(hook(0x70041C));
  EXPECT_EQ(open(&handle, 2), 0u);
  EXPECT_EQ(write(&handle, record), 0u);
  EXPECT_EQ(close(&handle), 0u);
  KiCallBackSet(0x700001, saved);
  return out;
}

// Builds element 34 by hand from any bytes, attribute 0 being the stream and attribute 1 a zero,
// so that a test can offer streams the normal writer would not produce.
KtStatus read_embedded(const Bytes &b) {
  return probe_round_trip([&](KcWriter *w) {
    _data v = array_of(KI_TYPE_NAT8_ARRAY, KtNat32(b.size()), const_cast<unsigned char *>(b.data()));
    _data tag = ki::data_nat32(0);
    KcTagAttributes a;
    a.AddAttribute(0, &v, 1);
    a.AddAttribute(1, &tag, 1);
    return raw_element(w, 34, &a);
  });
}

TEST_F(ValueKinds, BrokenEmbeddedStreamsFailAndPutTheHooksBack) {
  ASSERT_EQ(KiCallBackSet(0x950001, ki::as_func(my_read)), 0u);
  KtDouble m[16] = {1, 2, 3};
  _lob_struct matrix{};
  matrix.type = KI_DATA_OBJECT_MATRIX;
  std::memcpy(&matrix.value, m, sizeof m);
  const Bytes whole = stream_of(&matrix);
  // Sixteen doubles need at least 128 bytes. A longer stream makes sure that each length tried
  // below really cuts something off.
  ASSERT_GT(whole.size(), 16 * 8u);
  // The uncut stream goes first and must be read, so the failures after it come from the cutting
  // and not from the hand-made element.
  read_embedded(whole);
  EXPECT_EQ(probe_status(), 0u);
  ASSERT_EQ(probe_children().size(), 1u);
  clear_probe_children();
  // Cut short anywhere: the read fails and nothing arrives.
  for (size_t keep : {size_t(0), size_t(8), whole.size() / 2, whole.size() - 1}) {
    // The lengths go from nothing at all to a stream that lacks just its last byte.
    read_embedded(Bytes(whole.begin(), whole.begin() + long(keep)));
    EXPECT_EQ(probe_status() & 2u, 2u) << keep;
    EXPECT_TRUE(probe_children().empty()) << keep;
    // The reader has to put the old hook back on its failing paths too, or the next stream would
    // be read through the wrong one.
    EXPECT_EQ(hook(0x700002), ki::as_func(my_read)) << keep;
    clear_probe_children();
  }
  // An object type no element stores: destroyed, and 2.
  _lob_struct quad{};
  quad.type = KI_DATA_OBJECT_FLOAT4;
  read_embedded(stream_of(&quad));
  EXPECT_EQ(probe_status() & 2u, 2u);
  EXPECT_TRUE(probe_children().empty());
  // Without contents nothing arrives and reading goes on.
  probe_round_trip([](KcWriter *w) { return raw_element(w, 34, nullptr); });
  EXPECT_EQ(probe_status(), 0u);
  EXPECT_TRUE(probe_children().empty());
}

// Stands outside the fixture because it needs a kernel started with false, so it declares the
// probe itself. Only the write is tried, as it is the write that must fail.
TEST(EmbeddedObjects, WithoutTheObjectStreamsNothingIsWritten) {
  Kernel k(false);
  ASSERT_EQ(k.start_status, 0u);
  declare_probe();
  _lob_struct number{};
  number.type = KI_DATA_OBJECT_INT32;
  probe_body() = [&](KcWriter *w) { return KsKSAInterpreterWrite(34, w, 0, 0, &number); };
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KtInt32 unused = 0;
  _KtKSAObject probe{kProbe, &unused, 0, 0};
  // Demands all the bits of 0x40000102 and allows others besides, which the enclosing write may
  // add.
  EXPECT_EQ(KsKSAWrite(s, &probe, 0) & 0x40000102u, 0x40000102u);
  // The body holds a reference to the local record, so it is dropped before that record goes out
  // of scope.
  probe_body() = nullptr;
  KsKSADestroyDataSource(s);
}

}  // namespace
