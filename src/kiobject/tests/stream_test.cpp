// The "KiOb" byte format and the streams: the preamble and its limits, the end
// marker and point records, strings and wide strings, floats stored as doubles,
// memory, file and internal streams, skipping, the default streams and the zlib
// envelope.

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ki_fault.hpp"
#include "lo_test.h"

namespace {

using namespace lotest;

// Each test gets its own started kernel. A failed start ends the test in SetUp, so no test body
// runs on a kernel that isn't up.
struct Streams : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

// The process id keeps test programs running at the same time apart, and the name keeps the tests
// of one process apart. The caller removes the file itself.
std::string temp_path(const char *name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/kiobject_" + std::to_string(::getpid()) + "_" + name;
}

// A file that can't be opened gives no bytes at all, the same as an empty one, so check the size
// before reading at fixed offsets.
Bytes file_bytes(const std::string &path) {
  Bytes b;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    // An int, so that the byte 0xFF stays different from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
  }
  return b;
}

// A file stream over bytes held in memory (the stream closes it).
KtObjectStream *attach_bytes(Bytes &b) { return KiStreamFileAttach(fmemopen(b.data(), b.size(), "rb"), KI_STREAM_READ); }

TEST_F(Streams, AFileBeginsWithItsPreambleAndListsEveryType) {
  const std::string path = temp_path("preamble");
  KtObjectStream *s = KiStreamOpenFile(path.c_str(), KI_STREAM_WRITE);
  ASSERT_NE(s, nullptr);
  // The file is read back only after the close, since written bytes may wait in a buffer until
  // then.
  ASSERT_EQ(KiStreamClose(s, 0), 0u);
  const Bytes b = file_bytes(path);
  std::remove(path.c_str());
  ASSERT_GE(b.size(), kPreambleHead + 4u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{'K', 'i', 'O', 'b'}));
  // The twelve bytes after the magic are three big-endian words.
  EXPECT_EQ(words(b.data() + 4, 12), (std::vector<KtNat32>{3, 1, 1}));
  // No object was written, so the preamble must account for the whole file: nothing follows it.
  EXPECT_EQ(b.size(), preamble_size(b));

  // {id, version, stream size} of every type the system installs.
  const std::vector<std::array<KtNat32, 3>> installed = {
      {1, 1, 4},     {2, 1, 4},         {3, 1, 4},         {4, 1, 4},         {5, 1, 8},   {6, 1, 0},
      {7, 1, 0},     {8, 1, 4},         {9, 1, 4},         {10, 1, 12},       {11, 1, 12}, {12, 1, 12},
      {13, 1, 24},   {14, 1, 24},       {15, 1, 24},       {16, 1, 8},        {17, 1, 16}, {18, 1, 32},
      {19, 1, 128},  {20, 1, 32},       {21, 1, 16},       {22, 1, 0},        {25, 1, 0},  {30, 2, 0},
      {31, 2, 0},    {32, 3, 0},        {33, 2, 0},        {34, 1, 0},        {36, 2, 0},  {37, 3, 0},
      {0x5000A, 1, 0}, {0x5000B, 1, 0}, {0x5000C, 1, 0},   {0x800000, 1, 0}};
  // For example, id 0x5000A (327690) falls in bucket 46 and id 0x800000 (8388608) in bucket 53, so
  // the second is listed after the first.
  auto listed = entries_of(b);
  // Listed in the registry's own order: by id modulo its 101 buckets.
  for (size_t i = 1; i < listed.size(); ++i) EXPECT_LE(listed[i - 1][0] % 101, listed[i][0] % 101) << i;
  // Arrays compare word by word, so the sort goes by id first and lines up with the table above,
  // whatever order the ids of one bucket come in.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, installed);
}

TEST_F(Streams, TheEndMarkerAndAPointAreTheirWordsAndAChecksum) {
  Writer w;
  KtNat32 zero = 0;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_END, &zero, w.s), 0u);
  KtPoint p{1.5f, -2.0f, 0.25f};
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_POINT, &p, w.s), 0u);
  const Bytes b = w.done();
  const auto got = words(b, preamble_size(b));
  // 13 + (9 << 3) + (2 << 7) = 341.
  EXPECT_EQ(std::vector<KtNat32>(got.begin(), got.begin() + 4), (std::vector<KtNat32>{9, 2, 0, 0x155}));
  // A point's record is its type word 11 and then three floats, each with its own type word 4
  // before its bits. The end record takes the first four words, so the point starts at the fifth.
  const Bytes point = record({11, 4, float_bits(1.5f), 4, float_bits(-2.0f), 4, float_bits(0.25f)});
  EXPECT_EQ(std::vector<KtNat32>(got.begin() + 4, got.end()), words(point));

  Reader r(b);
  // Starts at 7 so that the 0 checked below must have come from the stream.
  KtNat32 end = 7;
  KtPoint back{};
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_END, &end, r.s), 0u);
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_POINT, &back, r.s), 0u);
  // Comparing the bytes is fair here: the floats travel as their bit patterns, with no rounding on
  // the way.
  EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);
}

TEST_F(Streams, StringsCountTheirZeroAndWideStringsKeepBigEndianUnits) {
  // A null string and an empty one must stay different: null is the count 0 with no characters,
  // while "" is the count 1 and its closing zero. "ab" has the count 3 and a body of 4 + 3 = 7
  // bytes.
  struct Case {
    const char *text;
    Bytes body;  // after the type and size words
  };
  const Case cases[] = {
      {nullptr, {0, 0, 0, 0}},
      {"", {0, 0, 0, 1, 0}},
      {"ab", {0, 0, 0, 3, 'a', 'b', 0}},
  };
  for (const Case &c : cases) {
    Writer w;
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_STRING, const_cast<char *>(c.text), w.s), 0u);
    const Bytes b = w.done();
    const size_t at = preamble_size(b);
    EXPECT_EQ(be(b, at), 6u);
    EXPECT_EQ(be(b, at + 4), c.body.size()) << "the size word counts the body";
    // The body lies between the two leading words (8 bytes) and the checksum (4 bytes). The record
    // of "ab" is therefore 8 + 7 + 4 = 19 bytes long: strings aren't padded to whole words.
    EXPECT_EQ(Bytes(b.begin() + at + 8, b.end() - 4), c.body) << (c.text ? c.text : "null");
    Reader r(b);
    // An address that isn't null, so the null case passes only if the reader really stores a null
    // pointer. A failed read leaves the test at the assertion below, before this address could be
    // freed.
    char *back = reinterpret_cast<char *>(1);
    ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_STRING, &back, r.s), 0u);
    if (c.text) {
      ASSERT_NE(back, nullptr);
      EXPECT_STREQ(back, c.text);
    } else {
      EXPECT_EQ(back, nullptr);
    }
    // The string read belongs to the caller, who has to free it.
    KiDeallocate(back);
  }

  // Two wide characters in a little-endian memory stream: the word 6, then three
  // big-endian units.
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  // Each character takes 32 bits in memory but 16 in the stream, so the three units with the
  // closing zero make 6 bytes. With the count word before them the body has 10. The count follows
  // the stream's byte order (6, 0, 0, 0), the units don't: 0x263A is written 0x26, 0x3A.
  const KtNat32 wide[] = {0x41, 0x263A, 0};
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_WSTRING, const_cast<KtNat32 *>(wide), s), 0u);
  Bytes b = contents(s);
  KiStreamClose(s, 1);
  const size_t at = b.size() - 4 - 10;  // the body before the checksum word
  EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 10), (Bytes{6, 0, 0, 0, 0x00, 0x41, 0x26, 0x3A, 0, 0}));
  // The stream reads from the vector's own memory, so the vector must outlive it and the close
  // below passes 0 to leave the buffer alone. The writing stream above was closed with 1, as its
  // buffer was its own.
  KtObjectStream *r = KiStreamOpenMemory(b.data(), static_cast<KtNat32>(b.size()), KI_STREAM_READ);
  KtNat32 *back = nullptr;
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_WSTRING, &back, r), 0u);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::vector<KtNat32>(back, back + 3), std::vector<KtNat32>(wide, wide + 3));
  KiDeallocate(back);
  KiStreamClose(r, 0);
}

TEST_F(Streams, APreambleIsReadWithinItsLimits) {
  struct Case {
    const char *what;
    Bytes bytes;
    bool accepted;
  };
  // The same entry is repeated, so the two cases differ in the count alone, and the accepted one
  // also shows that an id may be listed more than once.
  std::vector<std::array<KtNat32, 3>> many(999, {0x400000, 1, 4});
  std::vector<std::array<KtNat32, 3>> too_many(1000, {0x400000, 1, 4});
  Bytes short_one = preamble({{2, 1, 4}});
  // Takes half of the last entry's final word away, so the count promises more than the bytes
  // hold.
  short_one.resize(short_one.size() - 2);
  Bytes bad_magic = preamble({});
  bad_magic[0] = 'k';
  const std::vector<Case> cases = {
      {"999 entries", preamble(many), true},
      {"1000 entries", preamble(too_many), false},
      {"version 999", preamble({{2, 999, 4}}), true},
      {"version 1000", preamble({{2, 1000, 4}}), false},
      {"another magic", bad_magic, false},
      {"cut short", short_one, false},
  };
  // Each case is copied because attach_bytes needs bytes it may change, and the table is const.
  // The copy lives until the stream over it is closed in the same round.
  for (Case c : cases) {
    KtObjectStream *s = attach_bytes(c.bytes);
    EXPECT_EQ(s != nullptr, c.accepted) << c.what;
    if (s) KiStreamClose(s, 0);
  }
  // A listed version of 0 is no listing: the stream does not know that type.
  Bytes b = preamble({{2, 0, 4}, {3, 7, 4}});
  KtObjectStream *s = attach_bytes(b);
  ASSERT_NE(s, nullptr);
  // Type 3 is installed with version 1, so 7 can only come from the stream's own listing.
  EXPECT_EQ(KiDataObjectGetVersion(s, 3), 7u);
  EXPECT_EQ(KiDataObjectGetVersion(s, 2), 1u) << "read as this system writes it";
  KiStreamClose(s, 0);
}

TEST_F(Streams, AStreamListingFloatsOfEightBytesReadsEveryFloatAsADouble) {
  // Appends the eight bytes of a double with the high word first: 0.5 gives the words 0x3FE00000
  // and 0.
  auto dbl = [](Bytes &b, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    put_be(b, static_cast<KtNat32>(bits >> 32));
    put_be(b, static_cast<KtNat32>(bits));
  };
  Bytes body;
  // The record has 4 + 3 * (4 + 8) = 40 bytes: the point's type word, then a float's type word and
  // eight bytes for each coordinate.
  put_be(body, 11);
  for (double d : {0.5, -1.25, 1e300}) {
    put_be(body, 4);
    dbl(body, d);
  }
  Bytes lone;
  put_be(lone, 4);
  dbl(lone, 3.0);
  // The size 8 listed for type 4 is what changes the reading. The point's size follows from it, 3
  // * 8 = 24. The type words in the records stay as they are for four-byte floats.
  Bytes b = preamble({{4, 1, 8}, {11, 1, 24}}) + body;
  // One checksum covers the whole point from its type word on, and the floats inside have none.
  // The float that stands alone is a record of its own and gets its own checksum.
  put_be(b, checksum(body));
  b = b + lone;
  put_be(b, checksum(lone));
  Reader r(b);
  KtPoint p{};
  KtFloat f = 0;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_POINT, &p, r.s), 0u);
  EXPECT_EQ(p.x, 0.5f);
  EXPECT_EQ(p.y, -1.25f);
  // 1e300 is beyond the range of a float (about 3.4e38), so narrowing it gives infinity rather
  // than a failed read.
  EXPECT_TRUE(std::isinf(p.z));
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_FLOAT, &f, r.s), 0u);
  EXPECT_EQ(f, 3.0f);
}

TEST_F(Streams, AMemoryBufferGrowsByTheCountAndFiftyOneKilobytes) {
  // Without a buffer a stream starts with 51200 bytes.
  KtObjectStream *fresh = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->capacity, 51200u);
  KiStreamClose(fresh, 1);

  // The block is handed over to the stream, which outgrows it at its first write. The pointer
  // isn't used again here, since growing may move the bytes, and the final close frees the
  // stream's current buffer.
  auto *buffer = static_cast<unsigned char *>(KiAllocate(100));
  KtObjectStream *s = KiStreamOpenMemory(buffer, 100, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  ASSERT_NE(s, nullptr);
  // The four magic bytes at 0: 0 + 4 + 1024 >= 100, so 100 + 4 + 51200.
  EXPECT_EQ(s->capacity, 51304u);
  const KtNat32 c = s->capacity;
  // A buffer grows when position + count + 1024 reaches the capacity. This filler brings that sum
  // to c - 1, the largest that still fits.
  Bytes filler(c - 1024 - s->position - 1, 0xAB);  // ends one byte short of the margin
  ASSERT_EQ(KiDataObjectWriteBytes(filler.data(), static_cast<KtNat32>(filler.size()), s), 0u);
  EXPECT_EQ(s->capacity, c);
  const unsigned char two[2] = {1, 2};
  ASSERT_EQ(KiDataObjectWriteBytes(two, 2, s), 0u);
  // The position is now c - 1025, so two more bytes give c + 1 and the buffer grows: 51304 + 2 +
  // 51200 = 102506.
  EXPECT_EQ(s->capacity, c + 2 + 51200);
  EXPECT_EQ(contents(s).back(), 2);
  KiStreamClose(s, 1);
}

TEST_F(Streams, ReadsAndSkipsStopAtTheBytesAStreamHolds) {
  Writer parent;
  unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Reader outer(preamble({}));
  // An internal stream has no preamble, so its first byte is already data.
  KtObjectStream *s = KsStreamCreateInternal(eight, 8, outer.s);
  ASSERT_NE(s, nullptr);
  unsigned char got[8] = {};
  EXPECT_EQ(KiDataObjectReadBytes(got, 6, s), 0u);
  EXPECT_EQ(KiDataObjectReadBytes(got, 3, s), 2u) << "only two bytes are left";
  EXPECT_EQ(KiStreamSkip(s, 3), 2u);
  // This works only because the refused read and the refused skip before it moved nothing: the
  // position is still 6, and two bytes lead exactly to the end.
  EXPECT_EQ(KiStreamSkip(s, 2), 0u);
  EXPECT_EQ(KiDataObjectReadBytes(got, 1, s), 2u);
  EXPECT_EQ(KsStreamCloseInternal(s, 0, outer.s), 0u);
  EXPECT_EQ(KsStreamCloseInternal(nullptr, 0, outer.s), 2u);

  // A memory stream made for reading without a buffer holds nothing: no block is
  // made for it, whichever way it is closed (the leak checker sees the rest).
  for (KtNat32 size : {64u, 0u})
    for (KtBoolean free_buffer : {1, 0}) {
      // The size 64 must not be believed without a buffer, or the reads would run through a null
      // pointer.
      KtObjectStream *empty = KiStreamOpenMemory(nullptr, size, KI_STREAM_READ);
      ASSERT_NE(empty, nullptr);
      EXPECT_EQ(KsStreamMemoryStart(empty), nullptr) << size;
      EXPECT_EQ(KiDataObjectReadBytes(got, 1, empty), 2u);
      KiStreamClose(empty, free_buffer);
    }

  // Skipping: nothing is always fine, a writing stream cannot skip more.
  EXPECT_EQ(KiStreamSkip(parent.s, 0), 0u);
  EXPECT_EQ(KiStreamSkip(parent.s, 1), 2u);
  EXPECT_EQ(KiStreamSkip(nullptr, 1), 2u);
}

TEST_F(Streams, AFileStreamReadsBackAndReportsFailedWritesAtClose) {
  const std::string path = temp_path("round");
  KtObjectStream *w = KiStreamOpenFile(path.c_str(), KI_STREAM_WRITE);
  ASSERT_NE(w, nullptr);
  KtInt32 n = -7;
  KtDouble d = 2.5;
  char text[] = "file";
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_INT32, &n, w), 0u);
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_DOUBLE, &d, w), 0u);
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_STRING, text, w), 0u);
  ASSERT_EQ(KiStreamClose(w, 0), 0u);

  KtObjectStream *r = KiStreamOpenFile(path.c_str(), KI_STREAM_READ);
  ASSERT_NE(r, nullptr);
  KtInt32 n2 = 0;
  KtDouble d2 = 0;
  char *t2 = nullptr;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_INT32, &n2, r), 0u);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_DOUBLE, &d2, r), 0u);
  // Writing takes the string pointer itself, reading takes the address of a pointer to be filled
  // in.
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_STRING, &t2, r), 0u);
  EXPECT_EQ(n2, -7);
  EXPECT_EQ(d2, 2.5);
  ASSERT_NE(t2, nullptr);
  EXPECT_STREQ(t2, "file");
  KiDeallocate(t2);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_INT32, &n2, r), 2u) << "past the end";
  EXPECT_EQ(KiStreamClose(r, 0), 0u);
  std::remove(path.c_str());

  // A device that takes nothing: the loss shows when the stream is closed.
  KtObjectStream *full = KiStreamOpenFile("/dev/full", KI_STREAM_WRITE);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_INT32, &n, full) & 2u, 0u);
  EXPECT_EQ(KiStreamClose(full, 0) & 2u, 2u);

  EXPECT_EQ(KiStreamOpenFile(path.c_str(), KI_STREAM_READ), nullptr) << "no such file";
  EXPECT_EQ(KiStreamOpenFile(path.c_str(), 3), nullptr);
  EXPECT_EQ(KiStreamClose(nullptr, 0), 2u);
}

TEST_F(Streams, LengthsFromAStreamAreCheckedBeforeAnythingIsAllocated) {
  struct Case {
    const char *what;
    std::vector<KtNat32> words;  // after the preamble
    KtNat32 type;
  };
  // The lengths in a record agree with each other, so only the end of the stream can refute them:
  // 0x7FFFFFEC is the string's size word less its 4-byte count. In the array case 0x40000000
  // elements of 4 bytes come to 2^32, which wraps to 0 in 32 bits.
  const Case cases[] = {
      {"a string longer than the stream", {6, 0x7FFFFFF0, 0x7FFFFFEC}, KI_DATA_OBJECT_STRING},
      {"a wide string longer than the stream", {7, 0x10000000, 0x0FFFFFFC}, KI_DATA_OBJECT_WSTRING},
      {"an array of more elements than bytes", {0x800000, 0x7FFFFFF0, 4, 0x40000000}, 0x800004},
      {"a compressed record inflating beyond any bound", {0x2800000, 8, 0x7FFFFFFF, 0, 0}, 0x800004},
  };
  for (const Case &c : cases) {
    Bytes b = preamble({});
    for (KtNat32 w : c.words) put_be(b, w);
    Reader r(b);
    unsigned char value[64] = {};
    // Armed after the reader is set up, so that its own allocations aren't counted. The count is
    // taken before disarming, with nothing but the read in between.
    ki::fault::arm(ki::fault::Site::allocate, 1u << 30);  // counts, never fails
    const KtStatus st = KiDataObjectRead(c.type, value, r.s);
    const auto allocations = ki::fault::calls(ki::fault::Site::allocate);
    ki::fault::disarm_all();
    EXPECT_EQ(st & 2u, 2u) << c.what;
    EXPECT_EQ(allocations, 0u) << c.what;
  }
}

TEST_F(Streams, AnInternalStreamHandsOutIndexesOfItsParent) {
  Writer w;
  KtPoint a{1, 1, 1}, b{2, 2, 2};
  KtPoint *pa = &a, *pb = &b;
  constexpr KtNat32 kPointRef = KI_DATA_OBJECT_POINT | KI_DATA_OBJECT_REFERENCE;
  KtObjectStream *in = KsStreamCreateInternal(nullptr, 0, w.s);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(KsStreamLength(in), 0u) << "no preamble";
  // A reference record has its index right after the type word. The first object written gets
  // index 2.
  ASSERT_EQ(KiDataObjectWrite(kPointRef, &pa, in), 0u);
  const Bytes inner = contents(in);
  // The bytes were copied out above, because this close frees the buffer. It comes before the
  // parent writes again: the parent has written no reference itself, yet its first one gets index
  // 3.
  ASSERT_EQ(KsStreamCloseInternal(in, 1, w.s), 0u);
  ASSERT_EQ(KiDataObjectWrite(kPointRef, &pb, w.s), 0u);
  const Bytes b2 = w.done();
  EXPECT_EQ(words(inner)[1], 2u);
  EXPECT_EQ(be(b2, preamble_size(b2) + 4), 3u) << "the parent goes on from the internal stream's last index";
}

TEST_F(Streams, TheDefaultStreamsCarryBytesUntilTheirStreamCloses) {
  Writer w;
  EXPECT_EQ(KsStreamSetDefaultWrite(w.s), w.s);
  const unsigned char three[3] = {7, 8, 9};
  // The bytes go out raw, with no type word or checksum: the last three bytes of the stream are
  // exactly these.
  EXPECT_EQ(KsStreamWriteDefault(3, three), 0u);
  Bytes b = contents(w.s);
  EXPECT_EQ(Bytes(b.end() - 3, b.end()), (Bytes{7, 8, 9}));
  w.done();
  EXPECT_EQ(KsStreamWriteDefault(3, three), 2u) << "the stream has gone";

  Reader outer(preamble({}));
  unsigned char src[4] = {1, 2, 3, 4};
  KtObjectStream *in = KsStreamCreateInternal(src, 4, outer.s);
  // The default read stream has just four bytes, so the first read below empties it and the second
  // has to fail.
  KsStreamSetDefaultRead(in);
  unsigned char got[4] = {};
  KtNat32 n = 4;
  EXPECT_EQ(KsStreamReadDefault(&n, got), 0u);
  EXPECT_EQ(Bytes(got, got + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(KsStreamReadDefault(&n, got), 2u);
  KsStreamCloseInternal(in, 0, outer.s);
}

TEST_F(Streams, TheEnvelopeIsZlibAndInflatesToExactlyTheLengthAsked) {
  Bytes data(5000);
  // The values repeat every 13 bytes (0, 7, 1, 8, 2, ...), which gives zlib something to compress.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * 7) % 13);
  void *packed = nullptr;
  KtNat32 n = 0;
  ASSERT_EQ(KiDataObjectCompress(data.data(), static_cast<KtNat32>(data.size()), &packed, &n), 0u);
  // The same bytes as zlib's one-call compression at its default level.
  Bytes zl(compressBound(static_cast<uLong>(data.size())));
  // Goes in as the room in the buffer and comes back as the number of bytes written, so only the
  // first zn bytes are compared.
  uLongf zn = zl.size();
  ASSERT_EQ(compress(zl.data(), &zn, data.data(), static_cast<uLong>(data.size())), Z_OK);
  EXPECT_EQ(Bytes(static_cast<unsigned char *>(packed), static_cast<unsigned char *>(packed) + n),
            Bytes(zl.begin(), zl.begin() + zn));

  // One byte longer than the data, so that the request for size + 1 bytes below still has room to
  // write to.
  Bytes out(data.size() + 1);
  const KtNat32 size = static_cast<KtNat32>(data.size());
  EXPECT_EQ(KiDataObjectDecompress(packed, n, out.data(), size), 0u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + size), data);
  EXPECT_EQ(KiDataObjectDecompress(packed, n, out.data(), size - 1), 2u) << "more than asked";
  EXPECT_EQ(KiDataObjectDecompress(packed, n, out.data(), size + 1), 2u) << "less than asked";
  // The missing byte is the last of zlib's closing Adler-32 checksum: the data itself is complete,
  // but the envelope isn't.
  EXPECT_EQ(KiDataObjectDecompress(packed, n - 1, out.data(), size), 2u) << "cut short";
  Bytes trailing(static_cast<unsigned char *>(packed), static_cast<unsigned char *>(packed) + n);
  trailing.push_back(0);
  EXPECT_EQ(KiDataObjectDecompress(trailing.data(), n + 1, out.data(), size), 2u) << "bytes after the end";
  // The compressed block was allocated by KiDataObjectCompress and is the caller's to free.
  KiDeallocate(packed);
}

}  // namespace
