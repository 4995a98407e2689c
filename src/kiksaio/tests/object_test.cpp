// The archive back end of the object I/O manager: objects written with
// KiObjectWrite become the children of an archive's root and come back one by one.

#include <cstdio>
#include <cstring>

#include "ki_ksa_objects.h"
#include "kinds_test.h"

namespace {

using namespace kindtest;

using OpenFn = KtStatus (*)(void *, KtNat32);
using RecordFn = KtStatus (*)(void *, _lob_struct *);
using CloseFn = KtStatus (*)(void *);

// Each test gets a running kernel with object streams and an empty temporary file whose FILE
// pointer is the stream handle. Most tests write and close, rewind, then open again for reading,
// since both directions share one file position. TearDown also runs after a failed SetUp, hence
// its null check, and it closes the file while the kernel member still exists.
class ArchiveObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    file = std::tmpfile();
    ASSERT_NE(file, nullptr);
  }
  void TearDown() override {
    if (file) std::fclose(file);
  }
  // Flushes first, so that bytes still buffered in the FILE are counted, and leaves the position
  // at the start, so a test can open the file for reading straight afterwards.
  long size() {
    std::fflush(file);
    std::fseek(file, 0, SEEK_END);
    const long n = std::ftell(file);
    std::rewind(file);
    return n;
  }
  static _lob_struct record(KtNat32 type) {
    _lob_struct r{};
    r.type = type;
    return r;
  }
  Kernel k;
  FILE *file = nullptr;
};

TEST_F(ArchiveObjects, AtomsComeBackWithTheirTypesAndTheCountFalls) {
  char text[] = "text";
  KtDouble m[16];
  // The values run from -7.5 to 7.5 in steps of 1 and are exact in binary, which lets the matrix
  // be compared byte by byte later on.
  for (int i = 0; i < 16; ++i) m[i] = i - 7.5;
  std::vector<_lob_struct> in;
  _lob_struct r = record(KI_DATA_OBJECT_INT32);
  r.value.int32 = -5;
  in.push_back(r);
  r = record(KI_DATA_OBJECT_NAT32);
  // Too large for a signed 32-bit integer: read back as one it would be -16, so the type has to
  // survive along with the bits.
  r.value.nat32 = 0xFFFFFFF0u;
  in.push_back(r);
  r = record(KI_DATA_OBJECT_FLOAT);
  r.value.flt = 0.25f;
  in.push_back(r);
  r = record(KI_DATA_OBJECT_DOUBLE);
  // Far below the smallest float, so a detour through single precision would turn it into zero and
  // fail the comparison.
  r.value.dbl = -1e-300;
  in.push_back(r);
  r = record(KI_DATA_OBJECT_SINGLE);
  r.value.flt = 3.5f;
  in.push_back(r);
  r = record(KI_DATA_OBJECT_ENUM);
  r.value.nat32 = 0x50007;
  in.push_back(r);
  r = record(KI_DATA_OBJECT_STRING);
  r.value.ptr = text;
  in.push_back(r);
  r = record(KI_DATA_OBJECT_COLOUR);
  const KtColour c{0.5f, 0.25f, 1.0f};
  // The colour's three floats and the matrix's sixteen doubles lie in the record's value itself,
  // unlike the string, which is passed by pointer.
  std::memcpy(&r.value, &c, sizeof c);
  in.push_back(r);
  r = record(KI_DATA_OBJECT_MATRIX);
  std::memcpy(&r.value, m, sizeof m);
  in.push_back(r);

  ASSERT_EQ(KiObjectOpen(file, KI_OBJECT_OPEN_WRITE), 0u);
  // The data source belongs to the open stream: it can be asked for by handle until the close,
  // after which the answer is null.
  EXPECT_NE(KsStreamGetKSADataSource(file), nullptr);
  for (_lob_struct &o : in) EXPECT_EQ(KiObjectWrite(file, &o), 0u) << o.type;
  ASSERT_EQ(KiObjectClose(file), 0u);
  EXPECT_EQ(KsStreamGetKSADataSource(file), nullptr);
  std::rewind(file);

  ASSERT_EQ(KiObjectOpen(file, KI_OBJECT_OPEN_READ), 0u);
  EXPECT_EQ(KiObjectGetVersion(file, 0), 0x07070000u);
  KtNat32 count = 0;
  ASSERT_EQ(KiObjectGetStoredObjectsCount(file, &count), 0u);
  EXPECT_EQ(count, in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // An archive holds one float kind: a single-precision atom comes back as a float
    // of the same value.
    const KtNat32 type = in[i].type == KI_DATA_OBJECT_SINGLE ? KI_DATA_OBJECT_FLOAT : in[i].type;
    KtNat32 next = 0;
    // Asking for the next type does not use the object up: the read after it returns the same
    // object, and the count drops just once per pass, from 9 to 8 after the first and to 0 after
    // the last.
    EXPECT_EQ(KiObjectGetNextObjectType(file, &next), 0u);
    EXPECT_EQ(next, type);
    _lob_struct out{};
    ASSERT_EQ(KiObjectRead(file, &out), 0u) << i;
    EXPECT_EQ(out.type, type) << i;
    if (in[i].type == KI_DATA_OBJECT_STRING) {
      EXPECT_STREQ(static_cast<char *>(out.value.ptr), "text");
      // The string read back is a block of its own that the caller has to free; the other atoms
      // here need no release.
      KiDeallocate(out.value.ptr);
    } else {
      // Compares just the bytes the type uses: 128 for the matrix, 12 for the colour, 8 for the
      // double and 4 for the rest. The single atom passes as well, since it and the float share
      // value.flt.
      const size_t n = in[i].type == KI_DATA_OBJECT_MATRIX ? sizeof m : in[i].type == KI_DATA_OBJECT_COLOUR ? 12
                       : in[i].type == KI_DATA_OBJECT_DOUBLE ? 8 : 4;
      EXPECT_EQ(std::memcmp(&out.value, &in[i].value, n), 0) << i;
    }
    ASSERT_EQ(KiObjectGetStoredObjectsCount(file, &count), 0u);
    EXPECT_EQ(count, in.size() - i - 1);
  }
  _lob_struct end{};
  // Reading past the last object is no error. The status is 0 and the type KI_OBJECT_TYPE_END, so
  // a reading loop has to stop on the type and not on the status.
  EXPECT_EQ(KiObjectRead(file, &end), 0u);
  EXPECT_EQ(end.type, KI_OBJECT_TYPE_END);
  EXPECT_EQ(end.value.ptr, nullptr);
  EXPECT_EQ(KiObjectClose(file), 0u);
}

TEST_F(ArchiveObjects, AStreamClosedWithoutWritesHoldsNothing) {
  ASSERT_EQ(KiObjectOpen(file, KI_OBJECT_OPEN_WRITE), 0u);
  EXPECT_EQ(KiObjectClose(file), 0u);
  // Not even an empty root is written when no object was. size() also rewinds, so the open that
  // follows looks at the file from its start.
  EXPECT_EQ(size(), 0);
  // And reading it finds no archive.
  EXPECT_TRUE(KI_FAILED(KiObjectOpen(file, KI_OBJECT_OPEN_READ)));
}

TEST_F(ArchiveObjects, AnArchiveOfASingleObjectReadsAsOneObject) {
  KcDataSource *ds = KsKSACreateDataSourceFilePtr(file, 2, 0);
  _data v = ki::data_int32(77);
  _KtKSAObject single{1, &v, 0, 0};
  // Writes the record by itself, without the root that KcObjectWriter's WriteRootStart would put
  // around it. The reader has to treat this lone element as a list of one.
  ASSERT_EQ(KsKSAWrite(ds, &single, 0), 0u);
  // The FILE has to outlive its data source: the rewind and the reading below go on using it.
  KsKSADestroyDataSource(ds);
  std::rewind(file);
  ASSERT_EQ(KiObjectOpen(file, KI_OBJECT_OPEN_READ), 0u);
  KtNat32 count = 0;
  ASSERT_EQ(KiObjectGetStoredObjectsCount(file, &count), 0u);
  EXPECT_EQ(count, 1u);
  _lob_struct out{};
  // A request for the wrong type is refused without consuming the object, which is why the next
  // call can still read the 77.
  EXPECT_EQ(KiObjectReadSpecific(file, KI_DATA_OBJECT_NAT32, &out), 2u) << "not the next type";
  ASSERT_EQ(KiObjectReadSpecific(file, KI_DATA_OBJECT_INT32, &out), 0u);
  EXPECT_EQ(out.value.int32, 77);
  EXPECT_EQ(KiObjectClose(file), 0u);
}

TEST_F(ArchiveObjects, StreamsAreRefusedWhatTheyCannotDo) {
  // The back end's functions are fetched by id and called directly, so the codes checked are its
  // own and not those of KiObjectOpen and its relatives. Mode 1 opens for reading and 2 for
  // writing; 0 and 3 are refused.
  auto open = reinterpret_cast<OpenFn>(KiCallBackGet(0x96041D));
  auto write = reinterpret_cast<RecordFn>(KiCallBackGet(0x960007));
  auto read = reinterpret_cast<RecordFn>(KiCallBackGet(0x960008));
  auto close = reinterpret_cast<CloseFn>(KiCallBackGet(0x96041C));
  ASSERT_TRUE(open && write && read && close);
  EXPECT_EQ(open(nullptr, 2), 0x20000012u);
  EXPECT_EQ(open(file, 3), 0x20000006u);
  EXPECT_EQ(open(file, 0), 0x20000006u);
  ASSERT_EQ(open(file, 2), 0u);
  EXPECT_EQ(open(file, 2), 2u) << "one stream per handle";
  _lob_struct unmapped = record(KI_DATA_OBJECT_FLOAT4);
  // An object type without an element in the archive is refused, but the stream stays usable: the
  // integer written further down still succeeds.
  EXPECT_EQ(write(file, &unmapped), 2u);
  _lob_struct out{};
  // The two wrong directions have different codes: reading a stream opened for writing gives
  // 0x20000012, writing one opened for reading gives 2.
  EXPECT_EQ(read(file, &out), 0x20000012u);
  _lob_struct n = record(KI_DATA_OBJECT_INT32);
  EXPECT_EQ(write(file, &n), 0u);
  EXPECT_EQ(close(file), 0u);
  EXPECT_EQ(close(file), 2u) << "closed already";
  std::rewind(file);
  ASSERT_EQ(open(file, 1), 0u);
  EXPECT_EQ(write(file, &n), 2u) << "opened for reading";
  EXPECT_EQ(close(file), 0u);
  int not_a_stream = 0;
  EXPECT_EQ(write(&not_a_stream, &n), 2u);
}

TEST_F(ArchiveObjects, TheTextFormTakesTheStreamAsAnOpenFileBothWays) {
  ASSERT_EQ(latest::set_control(KI_CTL_KSA_FORM, KI_TYPE_ENUM, KI_KSA_FORM_TEXT), 0u);
  auto open = reinterpret_cast<OpenFn>(KiCallBackGet(0x96041D));
  auto write = reinterpret_cast<RecordFn>(KiCallBackGet(0x960007));
  auto read = reinterpret_cast<RecordFn>(KiCallBackGet(0x960008));
  auto close = reinterpret_cast<CloseFn>(KiCallBackGet(0x96041C));
  // Reading: the handle is the open file, never a name; a document cut short fails
  // to read and keeps nothing.
  std::fputs("<?xml version='1.0'?>", file);
  std::rewind(file);
  // The open succeeds although the document has no root element; the failure shows up at the first
  // read. A caller of this function can't take its 0 as proof that the archive is readable.
  ASSERT_EQ(open(file, 1), 0u);
  _lob_struct got = record(KI_DATA_OBJECT_INT32);
  EXPECT_TRUE(KI_FAILED(read(file, &got)));
  close(file);
  EXPECT_EQ(KsStreamGetKSADataSource(file), nullptr);
  // Writing: XML text into the file, which reads back.
  std::rewind(file);
  ASSERT_EQ(open(file, 2), 0u);
  _lob_struct n = record(KI_DATA_OBJECT_INT32);
  n.value.int32 = -41;
  EXPECT_EQ(write(file, &n), 0u);
  EXPECT_EQ(close(file), 0u);
  std::rewind(file);
  // The declaration is 21 characters long; the 22nd byte stays zero and ends the string for the
  // comparison.
  char head[22] = {};
  ASSERT_EQ(std::fread(head, 1, 21, file), 21u);
  EXPECT_STREQ(head, "<?xml version='1.0'?>");
  std::rewind(file);
  ASSERT_EQ(open(file, 1), 0u);
  // Cleared because the failed read above was handed a record already marked as an integer; a type
  // left over from there would satisfy the check below.
  got = _lob_struct{};
  EXPECT_EQ(read(file, &got), 0u);
  EXPECT_EQ(got.type, KtNat32(KI_DATA_OBJECT_INT32));
  EXPECT_EQ(got.value.int32, -41);
  EXPECT_EQ(close(file), 0u);
}

// Reading takes an archive in the form it was written in, whatever the form control
// says then: a binary one by its signature, an XML one by its first tag (a byte-order
// mark may come first). Anything else is refused by both back ends.
TEST_F(ArchiveObjects, ReadingTakesTheFormTheArchiveWasWrittenIn) {
  const struct {
    KtNat32 written, read;
    const char *lead;  // put before what was written
    bool readable;
  } cases[] = {{KI_KSA_FORM_TEXT, KI_KSA_FORM_BINARY, "", true},
               {KI_KSA_FORM_TEXT, KI_KSA_FORM_BINARY, "\xEF\xBB\xBF", true},
               {KI_KSA_FORM_BINARY, KI_KSA_FORM_TEXT, "", true},
               {KI_KSA_FORM_TEXT, KI_KSA_FORM_BINARY, "x", false},
               {KI_KSA_FORM_TEXT, KI_KSA_FORM_TEXT, "\xEF\xBB", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "written " << c.written << ", read " << c.read << ", lead " << c.lead);
    // The archive is first written to a file of its own and then copied behind the lead, so that
    // it starts at offset 0, 1, 2 or 3 of the file that is read.
    FILE *written = std::tmpfile();
    ASSERT_NE(written, nullptr);
    ASSERT_EQ(latest::set_control(KI_CTL_KSA_FORM, KI_TYPE_ENUM, c.written), 0u);
    ASSERT_EQ(KiObjectOpen(written, KI_OBJECT_OPEN_WRITE), 0u);
    _lob_struct n = record(KI_DATA_OBJECT_INT32);
    n.value.int32 = -41;
    EXPECT_EQ(KiObjectWrite(written, &n), 0u);
    EXPECT_EQ(KiObjectClose(written), 0u);
    std::rewind(written);
    std::fputs(c.lead, file);
    // ch is an int so that a byte of 0xFF in a binary archive is not mistaken for EOF, which would
    // cut the copy short.
    for (int ch; (ch = std::fgetc(written)) != EOF;) std::fputc(ch, file);
    std::fclose(written);
    std::rewind(file);
    ASSERT_EQ(latest::set_control(KI_CTL_KSA_FORM, KI_TYPE_ENUM, c.read), 0u);
    const KtStatus opened = KiObjectOpen(file, KI_OBJECT_OPEN_READ);
    // The control goes back to binary before the object is read, so in the text cases the read has
    // to go by the form found at the open and not by the control.
    ASSERT_EQ(latest::set_control(KI_CTL_KSA_FORM, KI_TYPE_ENUM, KI_KSA_FORM_BINARY), 0u);
    if (!c.readable) {
      EXPECT_TRUE(KI_FAILED(opened));
    } else {
      ASSERT_EQ(opened, 0u);
      _lob_struct got{};
      EXPECT_EQ(KiObjectRead(file, &got), 0u);
      EXPECT_EQ(got.type, KtNat32(KI_DATA_OBJECT_INT32));
      EXPECT_EQ(got.value.int32, -41);
      EXPECT_EQ(KiObjectClose(file), 0u);
    }
    // Each case gets a new file. Writing over the old one could leave the tail of a longer archive
    // behind a shorter one.
    std::fclose(file);
    file = std::tmpfile();
    ASSERT_NE(file, nullptr);
  }
}

KtStatus refuse_bytes(const void *, KtNat32, void *) { return 2; }

TEST_F(ArchiveObjects, CloseReportsThatTheArchiveCouldNotBeWritten) {
  ASSERT_EQ(KiCallBackSet(KI_CB_OBJECT_STREAM_WRITE, ki::as_func(refuse_bytes)), 0u);
  // With the write hook set the handle is just an address that identifies the stream, so a plain
  // int will do and no FILE is involved.
  int handle = 0;
  ASSERT_EQ(KiObjectOpen(&handle, KI_OBJECT_OPEN_WRITE), 0u);
  _lob_struct n = record(KI_DATA_OBJECT_INT32);
  // The status is left unchecked because the refusal may come here or not until the bytes are
  // flushed. What counts is that the close reports it, and that the stream is gone afterwards even
  // so.
  KiObjectWrite(&handle, &n);
  EXPECT_TRUE(KI_FAILED(KiObjectClose(&handle)));
  EXPECT_EQ(KsStreamGetKSADataSource(&handle), nullptr);
}

// Global because the write hook is a plain function and can't carry a vector with it; a test has
// to clear it before use.
std::vector<unsigned char> g_taken;
KtStatus take_bytes(const void *bytes, KtNat32 count, void *) {
  const auto *b = static_cast<const unsigned char *>(bytes);
  g_taken.insert(g_taken.end(), b, b + count);
  return 0;
}

// A stream moved by the caller's hooks is the caller's: closing it after a complete
// write succeeds, and the archive is all there.
TEST_F(ArchiveObjects, AStreamOfTheCallersHooksClosesCleanly) {
  g_taken.clear();
  ASSERT_EQ(KiCallBackSet(KI_CB_OBJECT_STREAM_WRITE, ki::as_func(take_bytes)), 0u);
  int handle = 0;
  ASSERT_EQ(KiObjectOpen(&handle, KI_OBJECT_OPEN_WRITE), 0u);
  _lob_struct n = record(KI_DATA_OBJECT_INT32);
  ASSERT_EQ(KiObjectWrite(&handle, &n), 0u);
  EXPECT_EQ(KiObjectClose(&handle), 0u);
  // Has to be an ASSERT: with fewer than five bytes the memcmp below would read past the end of
  // the vector.
  ASSERT_GE(g_taken.size(), 5u);
  EXPECT_EQ(std::memcmp(g_taken.data(), "KiKSA", 5), 0);
  ASSERT_EQ(KiCallBackSet(KI_CB_OBJECT_STREAM_WRITE, nullptr), 0u);
}

// Values are written as values, even when asked for by reference: two atoms and two
// matrices written from the same record come back as the four values they were.
TEST_F(ArchiveObjects, ValuesAskedForByReferenceAreWrittenAsValues) {
  ASSERT_EQ(KiObjectOpen(file, KI_OBJECT_OPEN_WRITE), 0u);
  _lob_struct r{};
  for (KtInt32 v : {5, 7}) {
    // The record r is reused, so both integers come from the same address. If the address decided
    // what counts as the same object, the second would become a reference to the first and read
    // back as 5 instead of 7.
    r.type = KI_DATA_OBJECT_INT32 | KI_DATA_OBJECT_REFERENCE;
    r.value.int32 = v;
    ASSERT_EQ(KiObjectWrite(file, &r), 0u);
  }
  for (KtDouble v : {1.5, -2.5}) {
    r.type = KI_DATA_OBJECT_MATRIX | KI_DATA_OBJECT_REFERENCE;
    KtDouble m[16] = {v};
    std::memcpy(&r.value, m, sizeof m);
    ASSERT_EQ(KiObjectWrite(file, &r), 0u);
  }
  ASSERT_EQ(KiObjectClose(file), 0u);
  std::rewind(file);
  ASSERT_EQ(KiObjectOpen(file, KI_OBJECT_OPEN_READ), 0u);
  for (KtInt32 v : {5, 7}) {
    _lob_struct out{};
    ASSERT_EQ(KiObjectRead(file, &out), 0u);
    EXPECT_EQ(out.value.int32, v);
  }
  for (KtDouble v : {1.5, -2.5}) {
    _lob_struct out{};
    ASSERT_EQ(KiObjectRead(file, &out), 0u);
    KtDouble m[16];
    std::memcpy(m, &out.value, sizeof m);
    EXPECT_EQ(m[0], v);
  }
  EXPECT_EQ(KiObjectClose(file), 0u);
}

// An archive whose later objects refer back to an atom and a matrix read before hands
// each out as a copy of the one value: the value read first stays until the stream
// closes.
TEST_F(ArchiveObjects, ObjectsReferringToAValueReadBeforeGetItsCopy) {
  KcDataSource *ds = KsKSACreateDataSourceFilePtr(file, 2, 0);
  ASSERT_NE(ds, nullptr);
  {
    // KcObjectWriter is used directly because KiObjectWrite writes values as values and so can't
    // produce an archive with such references. The block ends the writer's life before its data
    // source is destroyed.
    KcObjectWriter w;
    ASSERT_EQ(w.Open(ds), 0u);
    ASSERT_EQ(w.WriteRootStart(), 0u);
    _data atom = ki::data_int32(41);
    KtDouble matrix[16] = {3.25};
    for (int i = 0; i < 2; ++i) {
      // The second pass hands over the same two addresses with the reference request, so the
      // archive holds each value once and refers back to it. The atom is passed as a _data record,
      // the matrix as its bare doubles.
      ASSERT_EQ(w.Write(&atom, la::kIdInt32 | KI_KSA_WRITE_REFERENCE, 0, nullptr), 0u);
      ASSERT_EQ(w.Write(matrix, la::kIdMatrix | KI_KSA_WRITE_REFERENCE, 0, nullptr), 0u);
    }
    ASSERT_EQ(w.WriteRootEnd(), 0u);
    ASSERT_EQ(w.Close(), 0u);
  }
  KsKSADestroyDataSource(ds);
  std::rewind(file);
  ASSERT_EQ(KiObjectOpen(file, KI_OBJECT_OPEN_READ), 0u);
  for (int i = 0; i < 2; ++i) {
    _lob_struct out{};
    ASSERT_EQ(KiObjectRead(file, &out), 0u) << i;
    EXPECT_EQ(out.type, KI_DATA_OBJECT_INT32);
    EXPECT_EQ(out.value.int32, 41) << i;
    ASSERT_EQ(KiObjectRead(file, &out), 0u) << i;
    EXPECT_EQ(out.type, KI_DATA_OBJECT_MATRIX);
    KtDouble m[16];
    std::memcpy(m, &out.value, sizeof m);
    EXPECT_EQ(m[0], 3.25) << i;
  }
  EXPECT_EQ(KiObjectClose(file), 0u);
}

TEST_F(ArchiveObjects, PointerTablesAreResetByObjectType) {
  ASSERT_EQ(KiObjectOpen(file, KI_OBJECT_OPEN_WRITE), 0u);
  KcDataSource *ds = KsStreamGetKSADataSource(file);
  ASSERT_NE(ds, nullptr);
  // The table is chosen by object type and belongs to the data source, which is why the source is
  // passed and not the file. KI_DATA_OBJECT_FLOAT4 has no element in the archive, so there is no
  // table to reset and the answer is 2.
  EXPECT_EQ(KiObjectResetPointerTable(ds, KI_DATA_OBJECT_SHADER, 0), 0u);
  EXPECT_EQ(KiObjectResetPointerTable(ds, KI_DATA_OBJECT_FLOAT4, 0), 2u);
  EXPECT_EQ(KiObjectClose(file), 0u);
}

}  // namespace
