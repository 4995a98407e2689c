// Typed values in archives: the bytes of every type code, reading them back,
// skipping them, refusing what is short or claims more than is there, the memory
// buffer and its public functions, and the text form of values.

#include <cmath>

#include "la_test.h"

namespace {

using namespace latest;

// Encodes one value into a fresh buffer and copies the bytes out up to length(), so the result
// outlives the buffer. A write that stores nothing shows as an empty vector; pass status to learn
// why.
Bytes written(const _data &v, KtStatus *status = nullptr) {
  KcGrowBuffer b(0, 0);
  const KtStatus st = b.WriteData(&v);
  if (status) *status = st;
  return Bytes(b.data(), b.data() + b.length());
}

// Starts from data_none, so only the type is set. Such a value is also what ReadData needs as its
// target: the bytes carry no type, so the caller must name it beforehand.
_data value_of(KtType type) {
  _data d = ki::data_none();
  d.type = type;
  return d;
}

// There is no bounds check: the list must fit in value.floats. The longest list used here has the
// six floats of a bounds.
_data floats(KtType type, std::initializer_list<float> f) {
  _data d = value_of(type);
  int i = 0;
  for (float x : f) d.value.floats[i++] = x;
  return d;
}

// The elements are borrowed, not copied, so they must outlive the value, and the value must not go
// to la_data_free_deep.
_data array(KtType type, KtNat32 count, void *elements) {
  _data d = value_of(type);
  d.value.array.count = count;
  d.value.array.elements = elements;
  return d;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// These have static storage because cases() returns values that point at them. The strings are
// arrays, not literals, since g_strings holds non-const pointers.
KtInt32 g_ints[] = {1, -1};
double g_doubles[] = {1.0};
unsigned char g_bytes[] = {9, 8, 7};
char g_a[] = "a", g_bc[] = "bc";
char *g_strings[] = {g_a, g_bc};

// A value with its exact encoding. The same rows are used for writing, reading, skipping and
// truncation, so a type added here is covered by all of those tests.
struct Case {
  const char *what;
  _data value;
  Bytes bytes;
};

std::vector<Case> cases() {
  // 256 is nonzero but its low byte is 0: cutting it to one byte would store false, where the
  // expected byte is 1.
  _data b256 = ki::data_bool(256);
  _data nat8 = value_of(KI_TYPE_NAT8);
  nat8.value.nat8 = 0xAB;
  // Each double is written with its high word first: 1.0 as 3FF00000 00000000, -2.0 as C0000000
  // 00000000, 0.5 as 3FE00000 00000000.
  _data dpoint = value_of(KI_TYPE_DOUBLE_POINT);
  dpoint.value.doubles[0] = 1.0;
  dpoint.value.doubles[1] = -2.0;
  dpoint.value.doubles[2] = 0.5;
  _data bits = ki::data_bits(0x80000001u);
  // A KtNat32 with its type changed afterwards: the stored 5 stays in place and only the type
  // under which it is written differs.
  _data en = ki::data_nat32(5);
  en.type = KI_TYPE_ENUM;
  return {
      {"KtInt32 -2", ki::data_int32(-2), {0xFF, 0xFF, 0xFF, 0xFE}},
      {"KtNat32 1", ki::data_nat32(1), {0, 0, 0, 1}},
      {"KtEnum 5", en, {0, 0, 0, 5}},
      {"KtBitfield", bits, {0x80, 0, 0, 1}},
      {"KtFloat 1.0", ki::data_float(1.0f), {0x3F, 0x80, 0, 0}},
      {"KtDouble 1.0", ki::data_double(1.0), {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"KtBoolean 256", b256, {1}},
      {"KtBoolean 0", ki::data_bool(0), {0}},
      {"KtNat8", nat8, {0xAB}},
      {"KtColour", floats(KI_TYPE_COLOUR, {1, 2, 3}), be_bytes({0x3F800000, 0x40000000, 0x40400000})},
      {"KtHPoint", floats(KI_TYPE_HPOINT, {1, 1, 1, 1}), be_bytes({0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000})},
      {"KtBounds", floats(KI_TYPE_BOUNDS, {0, 0, 0, 0, 0, 2}), be_bytes({0, 0, 0, 0, 0, 0x40000000})},
      {"KtDoublePoint", dpoint, be_bytes({0x3FF00000, 0, 0xC0000000, 0, 0x3FE00000, 0})},
      {"KtString empty", ki::data_string(""), {0, 0, 0, 0}},
      {"KtString", ki::data_string("ab"), {0, 0, 0, 2, 'a', 'b'}},
      {"KtInt32 []", array(KI_TYPE_INT32_ARRAY, 2, g_ints), be_bytes({2, 1, 0xFFFFFFFF})},
      {"KtDouble []", array(KI_TYPE_DOUBLE_ARRAY, 1, g_doubles), be_bytes({1, 0x3FF00000, 0})},
      {"KtNat8 [] of 3", array(KI_TYPE_NAT8_ARRAY, 3, g_bytes), {0, 0, 0, 3, 9, 8, 7}},
      {"KtNat32 [] empty", array(KI_TYPE_NAT32_ARRAY, 0, nullptr), {0, 0, 0, 0}},
      {"string list", array(KI_TYPE_POINTER_ARRAY, 2, g_strings),
       cat({be_bytes({2, 1}), {'a'}, be_bytes({2}), {'b', 'c'}})},
  };
}

TEST(ArchiveEncoding, EveryTypeIsWrittenBigEndianWithoutATag) {
  for (const Case &c : cases()) EXPECT_EQ(written(c.value), c.bytes) << c.what;
  // Four bytes of count and three of elements: byte arrays are not padded to a multiple of four.
  EXPECT_EQ(written(array(KI_TYPE_NAT8_ARRAY, 3, g_bytes)).size(), 7u);
  // 4 for the list's count, 4 + 1 for "a" and 4 + 2 for "bc" make 15; neither padding nor a
  // terminating zero is stored.
  EXPECT_EQ(written(array(KI_TYPE_POINTER_ARRAY, 2, g_strings)).size(), 15u);
}

// Writing, reading and skipping must agree on which types they refuse, and give the same status
// for them.
TEST(ArchiveEncoding, TypesWithoutAnEncodingWriteNothing) {
  for (KtType t : {KtType(KI_TYPE_COLOUR4), KtType(KI_TYPE_INT16_ARRAY), KtType(KI_TYPE_COMPLEX),
                   KtType(KI_TYPE_NULL), KtType(KI_TYPE_POINTER), KtType(KI_TYPE_INT16), KtType(64)}) {
    KtStatus st = 0;
    EXPECT_TRUE(written(value_of(t), &st).empty()) << t;
    EXPECT_EQ(st, 0x20000102u) << t;
    KcGrowBuffer b(0, 0);
    // Four bytes are there to be read, so the refusal comes from the type and not from reaching
    // the end. The read position of 0 afterwards shows that neither call consumed anything.
    b.Put("\0\0\0\0", 4);
    _data v = value_of(t);
    EXPECT_EQ(b.ReadData(&v), 0x20000102u) << t;
    EXPECT_EQ(b.SkipData(t), 0x20000102u) << t;
    EXPECT_EQ(b.GetReadPos(), 0u) << t;
  }
}

TEST(ArchiveEncoding, ValuesReadBackEqualAndOwnTheirBlocks) {
  for (const Case &c : cases()) {
    KcGrowBuffer b(0, 0);
    ASSERT_EQ(b.Put(c.bytes.data(), KtNat32(c.bytes.size())), 0u);
    _data v = value_of(c.value.type);
    ASSERT_EQ(b.ReadData(&v), 0u) << c.what;
    EXPECT_TRUE(b.EndOfBuffer()) << c.what;
    _data expected = c.value;
    // A boolean is stored as 0 or 1, so the 256 of the table comes back as 1. The expected value
    // is brought to the same form before the comparison.
    if (expected.type == KI_TYPE_BOOLEAN) expected.value.boolean = expected.value.boolean ? 1 : 0;
    KtBoolean equal = 0;
    ASSERT_EQ(KiDataCompare(&v, &expected, &equal), 0u) << c.what;
    EXPECT_TRUE(equal) << c.what;
    if (c.value.type == KI_TYPE_STRING) {
      EXPECT_NE(v.value.string, c.value.value.string) << "a block of its own";
    }
    // Releases what ReadData allocated for v. The expected value only borrows the table's static
    // data and must not be freed.
    la_data_free_deep(&v);
  }
}

// All values are written back to back with a marker behind them. SkipData is given just the type,
// so it has to find the length of strings and arrays from their stored counts; one byte too many
// or too few anywhere would make the marker read wrong.
TEST(ArchiveEncoding, SkippingMovesOverExactlyOneValue) {
  KcGrowBuffer b(0, 0);
  std::vector<KtType> types;
  for (const Case &c : cases()) {
    ASSERT_EQ(b.WriteData(&c.value), 0u);
    types.push_back(c.value.type);
  }
  const KtNat32 marker = 0xC0FFEE;
  b.PutNat32(marker);
  for (KtType t : types) ASSERT_EQ(b.SkipData(t), 0u) << t;
  KtNat32 w = 0;
  EXPECT_EQ(b.TakeNat32(&w), 0u);
  EXPECT_EQ(w, marker);
}

// Tries each cut from nothing up to one byte short. For the string "ab", six bytes long, cuts 0 to
// 3 end inside the length and cuts 4 and 5 inside the characters; both must give status 2. v is
// not freed, because a failed read is expected to leave nothing to release.
TEST(ArchiveEncoding, AShortValueFailsAndKeepsNothing) {
  for (const Case &c : cases()) {
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      KcGrowBuffer b(0, 0);
      // With n at 0 nothing is put, so the read meets a buffer that never got a block.
      if (n) b.Put(c.bytes.data(), KtNat32(n));
      _data v = value_of(c.value.type);
      const KtStatus st = b.ReadData(&v);
      EXPECT_EQ(st, 2u) << c.what << " cut at " << n;
      // A second buffer, since the failed read may have moved the position of the first.
      KcGrowBuffer s(0, 0);
      if (n) s.Put(c.bytes.data(), KtNat32(n));
      EXPECT_EQ(s.SkipData(c.value.type), 2u) << c.what << " cut at " << n;
    }
  }
}

TEST(ArchiveEncoding, CountsMayNotClaimMoreThanIsLeft) {
  for (KtType t : {KtType(KI_TYPE_STRING), KtType(KI_TYPE_NAT8_ARRAY), KtType(KI_TYPE_FLOAT_ARRAY),
                   KtType(KI_TYPE_DOUBLE_ARRAY), KtType(KI_TYPE_POINTER_ARRAY)}) {
    // Four bytes follow the count. 5 is just one too many for single bytes. 0x40000000 elements of
    // 4 or 8 bytes come to 0 in 32-bit arithmetic, and so does 0xFFFFFFFF plus one for a
    // terminator, so a check made on a wrapped product or sum would let these through.
    for (KtNat32 count : {0xFFFFFFFFu, 0x40000000u, 5u}) {
      KcGrowBuffer b(0, 0);
      b.PutNat32(count);
      b.Put("abcd", 4);
      _data v = value_of(t);
      EXPECT_EQ(b.ReadData(&v), 2u) << t << " count " << count;
    }
  }
}

// A stream that cannot tell how much is left and serves `size` bytes of 'x'.
struct Endless : KcReadBuffer {
  // The size includes the head: 4 + 300000 with a four-byte head leaves 300000 bytes of 'x' after
  // it.
  explicit Endless(uint64_t n, Bytes head) : size(n), head(std::move(head)) {}
  KtStatus Get(void *d, KtNat32 count) override {
    // The position moves on with a null destination too, which makes such a call a skip. On a
    // short read the bytes before the end have already been copied and the position stays at the
    // end.
    for (KtNat32 i = 0; i < count; ++i, ++at) {
      if (at >= size) return 2;
      if (d) static_cast<unsigned char *>(d)[i] = at < head.size() ? head[at] : 'x';
    }
    return 0;
  }
  int EndOfBuffer() override { return at >= size; }
  KtNat32 GetReadPos() override { return KtNat32(at); }
  uint64_t size, at = 0;
  Bytes head;
};

TEST(ArchiveEncoding, AStreamThatCannotTellItsSizeIsReadAsFarAsItGoes) {
  // A string that claims a gigabyte of a stream that holds 200 kB fails at the end.
  Endless short_one(200000, be_bytes({0x40000000}));
  _data v = value_of(KI_TYPE_STRING);
  EXPECT_EQ(short_one.ReadData(&v), 2u);
  // One that holds what it claims arrives whole.
  Endless whole(4 + 300000, be_bytes({300000}));
  v = value_of(KI_TYPE_STRING);
  ASSERT_EQ(whole.ReadData(&v), 0u);
  // The stream holds no zero byte after its head, so strlen can only stop at 300000 if the reader
  // added a terminator itself.
  EXPECT_EQ(std::strlen(v.value.string), 300000u);
  la_data_free_deep(&v);
  // A string list of a million strings in a stream of a few.
  Endless list(64, be_bytes({1000000, 1, 'a'}));
  // Each word of the head takes four bytes, so the first string, of length 1, is the leading 00 of
  // the word for 'a'. The next length is then made of 00 00 61 and one 'x' (78), which is 24952,
  // far more than the 51 bytes still left of the 64.
  v = value_of(KI_TYPE_POINTER_ARRAY);
  EXPECT_EQ(list.ReadData(&v), 2u);
}

/* ---- memory buffers ---------------------------------------------------------------------------------------------- */

TEST(ArchiveMemoryBuffer, GrowsBeforeTheHeadroomIsUsedUp) {
  KcGrowBuffer *b = KiMemoryBufferCreate(0, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->capacity(), 0u) << "nothing until the first put";
  // 2047 bytes leave 2049 of 4096 free and the block keeps its size. One byte more would leave
  // 2048, and that already makes it grow.
  Bytes chunk(2047, 1);
  ASSERT_EQ(KiMemoryBufferPut(b, chunk.data(), 2047), 0u);
  EXPECT_EQ(b->capacity(), 4096u);
  ASSERT_EQ(KiMemoryBufferPut(b, chunk.data(), 1), 0u);
  EXPECT_GT(b->capacity(), 4096u) << "fewer than 2048 bytes would have remained";
  // A buffer filled a little at a time is copied a bounded number of times.
  KtNat32 grows = 0, last = b->capacity();
  // 100000 puts of 16 bytes add 1.6 million bytes. Growing by a fixed 4096 each time would take
  // about 390 copies, so a limit of 20 demands steps that grow with the buffer.
  for (int i = 0; i < 100000; ++i) {
    KiMemoryBufferPut(b, chunk.data(), 16);
    if (b->capacity() != last) ++grows, last = b->capacity();
  }
  EXPECT_LT(grows, 20u);
  EXPECT_EQ(KiMemoryBufferDestroy(b), 0u);
  EXPECT_EQ(KiMemoryBufferDestroy(nullptr), 0x20000012u);
}

TEST(ArchiveMemoryBuffer, ReadsCopyWhatIsLeftAndThenReportTheEnd) {
  KcGrowBuffer *b = KiMemoryBufferCreate(16, 4);
  KiMemoryBufferPut(b, "abcdef", 6);
  char out[8] = {};
  EXPECT_EQ(KiMemoryBufferGet(b, out, 4), 0u);
  EXPECT_EQ(KiMemoryBufferTell(b), 4u);
  // Just two bytes are left of the four asked for, yet the status is 0 and the number copied is
  // not returned. The caller can tell from the position, which goes from 4 to 6.
  EXPECT_EQ(KiMemoryBufferGet(b, out, 4), 0u) << "a short read";
  EXPECT_EQ(std::string(out, 2), "ef");
  // The end is reported when a read starts there, not when a read runs into it.
  EXPECT_EQ(KiMemoryBufferGet(b, out, 1), 0x20000000u);
  EXPECT_EQ(KiMemoryBufferResetRead(b, 99), 0x20000000u);
  EXPECT_EQ(KiMemoryBufferTell(b), 6u);
  EXPECT_EQ(KiMemoryBufferResetRead(b, 1), 0u);
  EXPECT_EQ(KiMemoryBufferGet(b, out, 1), 0u);
  EXPECT_EQ(out[0], 'b');
  // The write position may be set back into the contents, but not to a place far beyond them.
  EXPECT_EQ(KiMemoryBufferResetWrite(b, 3), 0u);
  EXPECT_EQ(KiMemoryBufferResetWrite(b, 1u << 20), 0x20000000u);
  // Tell has no separate status: for a null buffer the error code arrives in place of a position.
  for (auto f : {KiMemoryBufferTell}) EXPECT_EQ(f(nullptr), 0x20000012u);
  EXPECT_EQ(KiMemoryBufferGet(nullptr, out, 1), 0x20000012u);
  EXPECT_EQ(KiMemoryBufferPut(nullptr, out, 1), 0x20000012u);
  EXPECT_EQ(KiMemoryBufferResetRead(nullptr, 0), 0x20000012u);
  EXPECT_EQ(KiMemoryBufferResetWrite(nullptr, 0), 0x20000012u);
  KiMemoryBufferDestroy(b);
}

TEST(ArchiveMemoryBuffer, BlocksCanBeAdoptedAndGivenAway) {
  KcGrowBuffer *b = KiMemoryBufferCreate(0, 0);
  void *block = nullptr;
  KtNat32 length = 0;
  EXPECT_EQ(KiMemoryBufferDetachBuffer(b, &block, &length), 2u) << "no block yet";
  // Taken from KiAllocate because the buffer becomes its owner on attaching; the block is released
  // with KiDeallocate once it has been detached again.
  void *mine = KiAllocate(10);
  std::memcpy(mine, "0123456789", 10);
  ASSERT_EQ(KiMemoryBufferAttachBuffer(b, mine, 10), 0u);
  void *other = KiAllocate(4);
  EXPECT_EQ(KiMemoryBufferAttachBuffer(b, other, 4), 0x20000012u) << "holds one already";
  // A refused attach leaves the block with the caller, who still has to free it.
  KiDeallocate(other);
  char c = 0;
  KiMemoryBufferGet(b, &c, 1);
  EXPECT_EQ(c, '0');
  ASSERT_EQ(KiMemoryBufferDetachBuffer(b, &block, &length), 0u);
  // The very same block comes back, not a copy, and the length is that of the whole contents
  // although one byte has already been read.
  EXPECT_EQ(block, mine);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(KiMemoryBufferGet(b, &c, 1), 0x20000000u) << "forgotten";
  KiMemoryBufferDestroy(b);
  KiDeallocate(block);  // the caller's now
  EXPECT_EQ(KiMemoryBufferAttachBuffer(nullptr, nullptr, 0), 0x20000012u);
  EXPECT_EQ(KiMemoryBufferDetachBuffer(nullptr, nullptr, nullptr), 0x20000012u);
}

/* ---- the text form ------------------------------------------------------------------------------------------------ */

std::string text_of(const _data &v) {
  // The text is a block that the caller must release, so it is copied into a string and freed at
  // once.
  char *t = ks_la_write_data(&v);
  // A null result is turned into a visible word so that table rows can expect it like other text.
  if (!t) return "<null>";
  std::string s = t;
  KiDeallocate(t);
  return s;
}

TEST(ArchiveText, ValuesAreWrittenAsText) {
  _data n8 = value_of(KI_TYPE_NAT8);
  n8.value.nat8 = 200;
  KtInt32 two[] = {1, 2};
  // Floats get nine significant digits and doubles seventeen, enough to find the same bits again
  // when parsed. Number arrays leave a space after each element, the last one included, and byte
  // arrays end in a line break. Empty arrays, empty strings and types without a text form give
  // null.
  const std::pair<_data, const char *> rows[] = {
      {ki::data_int32(-5), "-5"},
      {ki::data_nat32(4000000000u), "4000000000"},
      {ki::data_float(0.1f), "0.100000001"},
      {ki::data_double(0.1), "0.10000000000000001"},
      {ki::data_bool(2), "true"},
      {ki::data_bool(0), "false"},
      {floats(KI_TYPE_COLOUR, {1, 0.5f, 0.25f}), "1 0.5 0.25"},
      {n8, "200"},
      {ki::data_string("abc"), "abc"},
      {array(KI_TYPE_INT32_ARRAY, 2, two), "1 2 "},
      {array(KI_TYPE_INT32_ARRAY, 0, nullptr), "<null>"},
      {array(KI_TYPE_NAT8_ARRAY, 3, g_bytes), "CQgH\r\n"},
      {ki::data_string(""), "<null>"},
      {value_of(KI_TYPE_COLOUR4), "<null>"},
  };
  for (const auto &[v, text] : rows) EXPECT_EQ(text_of(v), text) << v.type;
  // A value of any size fits.
  EXPECT_EQ(text_of(ki::data_double(1e300)).size(), std::string("1.0000000000000001e+300").size());
  // A third prints as 0.33333333333333331, 19 characters and a space, so the text comes to about
  // 100000 characters.
  std::vector<double> many(5000, 1.0 / 3.0);
  EXPECT_GT(text_of(array(KI_TYPE_DOUBLE_ARRAY, 5000, many.data())).size(), 5000u * 17);
}

struct Parsed {
  const char *text;
  KtType type;
  KtStatus status;
};

TEST(ArchiveText, TextIsParsedAsTheTypeAsked) {
  // Each type has its own separators: numbers in an array are split at blanks, so "1,2" fails,
  // while string lists split at commas and keep the blank in "a b". Bitfields split at bars; a bar
  // at either end is accepted, an empty piece between two numbers is not. A colour needs all three
  // numbers.
  const Parsed rows[] = {
      {"  12  ", KI_TYPE_INT32, 0},     {"xyz", KI_TYPE_INT32, 2},          {"1 | 4|16", KI_TYPE_BITFIELD, 0},
      {"1,2", KI_TYPE_INT32_ARRAY, 2},  {"a b,c", KI_TYPE_POINTER_ARRAY, 0}, {"   ", KI_TYPE_INT32, 2},
      {"1 2", KI_TYPE_COLOUR, 2},       {"1 || 2", KI_TYPE_BITFIELD, 2},    {"-1", KI_TYPE_BITFIELD, 2},
      {"1.5", KI_TYPE_BITFIELD, 2},     {"|1|", KI_TYPE_BITFIELD, 0},       {"7", 50, 0x20000012},
      {"7", KI_TYPE_POINTER, 0x20000012}};
  for (const Parsed &p : rows) {
    // The parser takes a non-const pointer, so the literal is copied into writable storage first.
    std::string t = p.text;
    _data v = ki::data_none();
    EXPECT_EQ(ks_la_parse_data(t.data(), p.type, &v), p.status) << p.text;
    // The type asked for is stored even when that type cannot be parsed (0x20000012). After text
    // that does not fit (2), the test leaves the type open.
    if (p.status != 2) {
      EXPECT_EQ(v.type, p.type) << p.text;
    }
    if (!KI_FAILED(p.status)) la_data_free_deep(&v);
  }
  _data v = ki::data_none();
  std::string t = "  12  ";
  ks_la_parse_data(t.data(), KI_TYPE_INT32, &v);
  EXPECT_EQ(v.value.int32, 12);
  t = "1 | 4|16";
  ks_la_parse_data(t.data(), KI_TYPE_BITFIELD, &v);
  // 1, 4 and 16 are combined with or: 1 + 4 + 16 = 21.
  EXPECT_EQ(v.value.bits, 21u);
  t = "99999999999 | 1";
  ks_la_parse_data(t.data(), KI_TYPE_BITFIELD, &v);
  EXPECT_EQ(v.value.bits, 0xFFFFFFFFu) << "a number too large is all bits";
  t = "a b,c";
  ASSERT_EQ(ks_la_parse_data(t.data(), KI_TYPE_POINTER_ARRAY, &v), 0u);
  ASSERT_EQ(v.value.array.count, 2u);
  EXPECT_STREQ(static_cast<char **>(v.value.array.elements)[0], "a b");
  EXPECT_STREQ(static_cast<char **>(v.value.array.elements)[1], "c");
  la_data_free_deep(&v);
  // "untrue" counts as true, so the word is looked for inside the text and not compared as a
  // whole. It is found in all lower or all upper case; the mixed "True" below gives 0.
  for (const char *yes : {"true", "untrue", "TRUE"}) {
    t = yes;
    ks_la_parse_data(t.data(), KI_TYPE_BOOLEAN, &v);
    EXPECT_EQ(v.value.boolean, 1u) << yes;
  }
  t = "True";
  ks_la_parse_data(t.data(), KI_TYPE_BOOLEAN, &v);
  EXPECT_EQ(v.value.boolean, 0u);
  // Null and empty text are refused as bad arguments, unlike text of blanks alone, which gives 2
  // in the table above.
  EXPECT_EQ(ks_la_parse_data(nullptr, KI_TYPE_INT32, &v), 0x20000012u);
  t = "";
  EXPECT_EQ(ks_la_parse_data(t.data(), KI_TYPE_INT32, &v), 0x20000012u);
  // 32-bit values go into 32-bit storage: the rest of the value is left alone.
  v = ki::data_none();
  std::memset(v.value.bytes, 0x55, sizeof v.value.bytes);
  t = "-7";
  ks_la_parse_data(t.data(), KI_TYPE_INT32, &v);
  EXPECT_EQ(v.value.int32, -7);
  // The first byte after the 32-bit value. Storing -7 as 64 bits would have put 0xFF here.
  EXPECT_EQ(v.value.bytes[4], 0x55);
}

TEST(ArchiveText, WrittenTextParsesBackToTheSameBits) {
  // Includes the largest float, the smallest normal one and negative zero, the places where too
  // few digits or a lost sign would show.
  const float fs[] = {0.1f, 1.0f / 3.0f, 3.4028235e38f, 1.17549435e-38f, -0.0f, 123456.789f};
  for (float f : fs) {
    std::string t = text_of(ki::data_float(f));
    _data v = ki::data_none();
    ASSERT_EQ(ks_la_parse_data(t.data(), KI_TYPE_FLOAT, &v), 0u) << t;
    // Compared as bytes because == takes -0.0 and 0.0 as equal.
    EXPECT_EQ(std::memcmp(&v.value.flt, &f, 4), 0) << t;
  }
  const double ds[] = {0.1, 1.0 / 3.0, 1.7976931348623157e308, 4.9e-324, 2.0 / 7.0};
  for (double d : ds) {
    std::string t = text_of(ki::data_double(d));
    _data v = ki::data_none();
    ASSERT_EQ(ks_la_parse_data(t.data(), KI_TYPE_DOUBLE, &v), 0u) << t;
    EXPECT_EQ(std::memcmp(&v.value.dbl, &d, 8), 0) << t;
  }
  std::string b = text_of(array(KI_TYPE_NAT8_ARRAY, 3, g_bytes));
  _data bytes = ki::data_none();
  // The text still has its closing line break, which the parser has to accept.
  ASSERT_EQ(ks_la_parse_data(b.data(), KI_TYPE_NAT8_ARRAY, &bytes), 0u);
  ASSERT_EQ(bytes.value.array.count, 3u);
  EXPECT_EQ(std::memcmp(bytes.value.array.elements, g_bytes, 3), 0);
  la_data_free_deep(&bytes);
  std::vector<float> many = {0.1f, 0.2f, 0.3f};
  std::string t = text_of(array(KI_TYPE_FLOAT_ARRAY, 3, many.data()));
  _data v = ki::data_none();
  ASSERT_EQ(ks_la_parse_data(t.data(), KI_TYPE_FLOAT_ARRAY, &v), 0u);
  ASSERT_EQ(v.value.array.count, 3u);
  EXPECT_EQ(std::memcmp(v.value.array.elements, many.data(), 12), 0);
  la_data_free_deep(&v);
}

// Empty runs do not count: ",,a,," has one token, not five.
TEST(ArchiveText, TokensAreRunsBetweenSeparators) {
  EXPECT_EQ(la_get_tokens_count("  a  b c ", " "), 3u);
  EXPECT_EQ(la_get_tokens_count(",,a,,", ","), 1u);
  EXPECT_EQ(la_get_tokens_count("", " "), 0u);
  EXPECT_EQ(la_get_tokens_count(nullptr, " "), 0u);
  // An empty string copies to null just as null does, so callers cannot tell the two apart from
  // the result.
  EXPECT_EQ(ks_la_string_copy(""), nullptr);
  EXPECT_EQ(ks_la_string_copy(nullptr), nullptr);
}

}  // namespace
