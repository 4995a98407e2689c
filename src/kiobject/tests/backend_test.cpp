// The object-stream back end: handle streams through the read and write hooks,
// objects written and read as records, the preamble and the end marker, skipped
// records, reading a given type, closing early, the version, declaration and
// function queries, and failures of the hooks.

#include <cstdio>
#include <vector>

#include "ki_diag_capture.h"
#include "lo_test.h"

namespace {

using namespace lotest;

// Exercises the handle-based stream calls against memory instead of files. The fixture starts a
// kernel for each test and installs memory_write and memory_read as hooks, so what is written
// lands in Handle::bytes and can be compared, damaged or built by hand before it is read. Most
// objects pass as _lob_struct records made by object(). A handle has to be closed before it is
// opened in the other direction, and what a read allocates is freed by the test.
struct Backend : ::testing::Test {
  Kernel kernel;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ASSERT_EQ(KiCallBackSet(KI_CB_OBJECT_WRITE_HOOK, ki::as_func(memory_write)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CB_OBJECT_READ_HOOK, ki::as_func(memory_read)), 0u);
  }
};

// Zeroed, so by_reference is off and the value null until a test sets them.
_lob_struct object(KtNat32 type) {
  _lob_struct r;
  std::memset(&r, 0, sizeof r);
  r.type = type;
  return r;
}

TEST_F(Backend, AStreamOpenedAndClosedHoldsThePreambleAndTheEndMarker) {
  Handle h;
  ASSERT_EQ(ks_lo_object_open(&h, KI_STREAM_WRITE), 0u);
  EXPECT_TRUE(h.bytes.empty()) << "nothing is written before the first object";
  ASSERT_EQ(ks_lo_object_close(&h), 0u);
  ASSERT_GT(h.bytes.size(), kPreambleHead);
  const size_t at = preamble_size(h.bytes);
  // A stream without objects consists of the preamble and this one end record.
  EXPECT_EQ(words(h.bytes, at), (std::vector<KtNat32>{9, 2, 0, 0x155}));
  EXPECT_EQ(ks_lo_object_close(&h), 2u) << "no longer known";
}

TEST_F(Backend, ObjectsOfEveryKindTravelThroughAHandle) {
  Handle h;
  ASSERT_EQ(ks_lo_object_open(&h, KI_STREAM_WRITE), 0u);
  std::vector<_lob_struct> out;
  _lob_struct o = object(1);
  o.value.int32 = -9;
  out.push_back(o);
  o = object(3);
  o.value.nat32 = 77;
  out.push_back(o);
  o = object(5);
  o.value.dbl = 0.125;
  out.push_back(o);
  o = object(6);
  o.value.ptr = const_cast<char *>("by handle");
  out.push_back(o);
  o = object(KI_DATA_OBJECT_SINGLE);
  o.value.flt = -2.75f;
  out.push_back(o);
  o = object(19);
  // The 128 bytes of the matrix, 0 to 7.5 in steps of 0.5, lie in the record itself, so nothing
  // has to be freed for them.
  for (int i = 0; i < 16; ++i) reinterpret_cast<double *>(o.value.bytes)[i] = i * 0.5;
  out.push_back(o);
  _data typed = ki::data_float(4.5f);
  o = object(KI_DATA_OBJECT_DATA);
  o.value.ptr = &typed;
  out.push_back(o);
  // The record still points at typed, so the three entries name one object: first by value, then
  // twice by reference.
  o.by_reference = 1;  // the same typed value as a shared reference, twice
  out.push_back(o);
  out.push_back(o);
  for (_lob_struct &r : out) ASSERT_EQ(ks_lo_object_write_api(&h, &r), 0u) << r.type;
  ASSERT_EQ(ks_lo_object_close(&h), 0u);

  ASSERT_EQ(ks_lo_object_open(&h, KI_STREAM_READ), 0u);
  // One more than was written: the tenth read yields the end marker as an object of its own type.
  std::vector<_lob_struct> in(out.size() + 1);
  for (_lob_struct &r : in) ASSERT_EQ(ks_lo_object_read_api(&h, &r), 0u);
  EXPECT_EQ(in[0].type, 1u);
  EXPECT_EQ(in[0].value.int32, -9);
  EXPECT_EQ(in[1].type, 2u) << "types 2 and 3 are written as 2";
  EXPECT_EQ(in[1].value.nat32, 77u);
  EXPECT_EQ(in[2].value.dbl, 0.125);
  EXPECT_STREQ(static_cast<char *>(in[3].value.ptr), "by handle");
  EXPECT_EQ(in[4].type, KtNat32{KI_DATA_OBJECT_SINGLE});
  EXPECT_EQ(in[4].value.flt, -2.75f) << "an atom: the value sits in the record";
  EXPECT_EQ(std::memcmp(in[5].value.bytes, out[5].value.bytes, 128), 0);
  auto *t1 = static_cast<_data *>(in[6].value.ptr);
  auto *t2 = static_cast<_data *>(in[7].value.ptr);
  EXPECT_EQ(t1->value.flt, 4.5f);
  // The value written plainly and the one written by reference are separate objects after reading,
  // although both came from typed.
  EXPECT_NE(t1, t2);
  EXPECT_EQ(t2, in[8].value.ptr) << "one object, read once";
  EXPECT_EQ(in[9].type, KtNat32{KI_OBJECT_TYPE_END});
  ASSERT_EQ(ks_lo_object_close(&h), 0u);
  KiDeallocate(in[3].value.ptr);
  KiDeallocate(t1);
  // Also covers the last reference, which is the same pointer; freeing in[8] as well would free it
  // twice.
  KiDeallocate(t2);
}

TEST_F(Backend, ReadingSkipsUnknownRecordsAndReadsAGivenTypeOnly) {
  Handle h;
  // Each preamble entry gives a type, its version and its stored size. The unregistered type has
  // size 0 there, and its record carries the size word 8 for the two words behind it, which is how
  // a reader can step over it.
  h.bytes = preamble({{0x4E0010, 1, 0}, {1, 1, 4}, {2, 1, 4}}) + record({0x4E0010, 8, 1, 2}) + record({1, 5}) +
            record({2, 6}) + record({2, 7}) + record({9, 2, 0});
  ASSERT_EQ(ks_lo_object_open(&h, KI_STREAM_READ), 0u);
  KtNat32 next = 0;
  // Peeking reports the type as it stands in the stream, even one that the read below passes over.
  EXPECT_EQ(ks_lo_object_get_next_object_type(&h, &next), 0u);
  EXPECT_EQ(next, 0x4E0010u);
  _lob_struct r = object(0);
  ASSERT_EQ(ks_lo_object_read_api(&h, &r), 0u);
  EXPECT_EQ(r.type, 1u);
  EXPECT_EQ(r.value.int32, 5);
  // The read itself returned 0, so a caller learns of the skipped record only from the read
  // status.
  EXPECT_EQ(ks_lo_object_get_read_status(&h), KI_STATUS_WARNING) << "a record was skipped";
  // The next record is of type 2. Asking for type 1 fails without consuming it, and the call after
  // it succeeds.
  EXPECT_EQ(ks_lo_object_read_specific(&h, 1, &r), 2u);
  ASSERT_EQ(ks_lo_object_read_specific(&h, 2, &r), 0u) << "the record is still there";
  EXPECT_EQ(r.value.nat32, 6u);
  // Closed early: the rest is skipped up to the end marker.
  EXPECT_EQ(ks_lo_object_close(&h), 0u);
  // The unread record holding 7 and the end marker have both been consumed.
  EXPECT_EQ(h.at, h.bytes.size());

  // An end marker claiming to be a reference does not end the skipping: it fails it.
  Handle odd;
  odd.bytes = preamble({}) + record({1, 5}) + record({9 | KI_DATA_OBJECT_REFERENCE, 2, 0});
  ASSERT_EQ(ks_lo_object_open(&odd, KI_STREAM_READ), 0u);
  EXPECT_EQ(ks_lo_object_close(&odd) & 2u, 2u);

  // Starts at 7 so that the 0 checked below must have been written by the call. On the closed
  // handle the call fails with 2.
  KtNat32 count = 7;
  EXPECT_EQ(ks_lo_object_get_stored_objects_count(&h, &count), 2u);
  ASSERT_EQ(ks_lo_object_open(&h, KI_STREAM_WRITE), 0u);
  EXPECT_EQ(ks_lo_object_get_stored_objects_count(&h, &count), 0x100u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ks_lo_object_close(&h), 0u);
}

TEST_F(Backend, AHandleHoldsOneStreamAndAStreamNotStartingKiObIsRefused) {
  Handle h, archive;
  archive.bytes = {'K', 'i', 'K', 'S', 'A', 0, 0, 0};
  EXPECT_EQ(ks_lo_object_open(&archive, KI_STREAM_READ), 2u);
  // A refused open must take its stream out of the registry again, or the handle would count as in
  // use.
  EXPECT_EQ(KiStreamGet(&archive), nullptr) << "nothing left behind";
  ASSERT_EQ(ks_lo_object_open(&h, KI_STREAM_WRITE), 0u);
  EXPECT_EQ(ks_lo_object_open(&h, KI_STREAM_READ), 2u);
  EXPECT_EQ(ks_lo_object_open(&h, KI_STREAM_WRITE), 2u);
  // The two refused opens leave the first stream in place, and it still closes normally.
  EXPECT_NE(KiStreamGet(&h), nullptr);
  EXPECT_EQ(ks_lo_object_open(nullptr, KI_STREAM_WRITE), 2u);
  EXPECT_EQ(ks_lo_object_close(&h), 0u);
}

// Handles opened and closed again leave no records behind, however many there were:
// a reader opening each file of a folder in turn keeps nothing for those it closed.
TEST_F(Backend, ClosedHandlesLeaveNoRecords) {
  // Opened and closed before the count is taken, so anything a first stream sets up for good is
  // already in the baseline.
  Handle first;
  ASSERT_EQ(ks_lo_object_open(&first, KI_STREAM_WRITE), 0u);
  ASSERT_EQ(ks_lo_object_close(&first), 0u);
  const std::uint64_t before = kitest::free_list_items_in_use();
  std::vector<Handle> many(40);
  // All forty are open at the same time here, while the reading loop below has one open at a time.
  for (Handle &h : many) ASSERT_EQ(ks_lo_object_open(&h, KI_STREAM_WRITE), 0u);
  for (Handle &h : many) ASSERT_EQ(ks_lo_object_close(&h), 0u);
  for (Handle &h : many) {  // one at a time, as a reader of many files goes
    ASSERT_EQ(ks_lo_object_open(&h, KI_STREAM_READ), 0u);
    ASSERT_EQ(ks_lo_object_close(&h), 0u);
  }
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
  EXPECT_EQ(KiStreamGet(&many[3]), nullptr);
  // The earlier read left the position at the end; back at 0, the next open finds the preamble
  // again.
  many[3].at = 0;
  ASSERT_EQ(ks_lo_object_open(&many[3], KI_STREAM_READ), 0u) << "a closed handle opens again";
  EXPECT_NE(KiStreamGet(&many[3]), nullptr);
  EXPECT_EQ(ks_lo_object_close(&many[3]), 0u);
}

TEST_F(Backend, AFailedWriteIsReportedAndNotTakenForSuccess) {
  Handle h;
  h.fail_write = 1;  // the preamble goes, the first object does not
  ASSERT_EQ(ks_lo_object_open(&h, KI_STREAM_WRITE), 0u);
  _lob_struct r = object(1);
  // Only bit 2 is tested, as other status bits may be set beside the failure.
  EXPECT_EQ(ks_lo_object_write_api(&h, &r) & 2u, 2u);
  r = object(0x4E0011);
  EXPECT_EQ(ks_lo_object_write_api(&h, &r), 2u) << "not a registered type";
  h.fail_write = 2;  // the end marker at close
  EXPECT_EQ(ks_lo_object_close(&h) & 2u, 2u);

  // The default hooks on a C file: a full device shows at the close of the file.
  KiCallBackSet(KI_CB_OBJECT_WRITE_HOOK, nullptr);
  FILE *full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Unbuffered, so the device's refusal shows when the stream writes and not only at fclose.
  std::setvbuf(full, nullptr, _IONBF, 0);
  // Succeeds although the device takes nothing, because opening writes no bytes; the preamble and
  // end marker follow at close.
  EXPECT_EQ(ks_lo_object_open(full, KI_STREAM_WRITE), 0u);
  EXPECT_EQ(ks_lo_object_close(full) & 2u, 2u);
  std::fclose(full);
}

// Empty coders: the test needs them only as functions to register and to look up.
KtStatus declared_write(void *, KtObjectStream *) { return 0; }
KtStatus declared_read(void *, KtObjectStream *) { return 0; }
int g_written = 0, g_read = 0;
// The comma operator counts the call and then returns 0.
KtStatus on_write(void *) { return ++g_written, 0; }
KtStatus on_read(void *) { return ++g_read, 0; }

TEST_F(Backend, DeclarationsVersionsAndFunctions) {
  constexpr KtNat32 kType = 0x4E0020;
  // A declaration without a writer is refused and leaves the id free, as the next call shows.
  EXPECT_EQ(ks_lo_object_declare(kType, 4, nullptr, declared_read, nullptr, nullptr), 2u);
  EXPECT_EQ(ks_lo_object_declare(kType, 4, declared_write, declared_read, nullptr, nullptr), 0u);
  EXPECT_EQ(ks_lo_object_declare(kType, 4, declared_write, declared_read, nullptr, nullptr), 2u) << "already there";
  EXPECT_EQ(ks_lo_object_get_func(kType, KI_OBJECT_FUNC_WRITER), ki::as_func(declared_write));
  // A reader cannot be taken away by setting null.
  EXPECT_EQ(ks_lo_object_set_func(kType, KI_OBJECT_FUNC_READER, nullptr), 2u);
  EXPECT_EQ(ks_lo_object_set_func(kType, 8, ki::as_func(declared_read)), 2u);
  EXPECT_EQ(ks_lo_object_get_func(kType, 8), nullptr);
  EXPECT_EQ(ks_lo_object_get_func(0x4E0021, 1), nullptr);
  // The callbacks go on type 1, of which one object is written and later read, so each counter
  // ends at exactly 1.
  EXPECT_EQ(ks_lo_object_set_func(1, KI_OBJECT_FUNC_WRITE_CALLBACK, ki::as_func(on_write)), 0u);
  EXPECT_EQ(ks_lo_object_set_func(1, KI_OBJECT_FUNC_READ_CALLBACK, ki::as_func(on_read)), 0u);

  EXPECT_EQ(ks_lo_object_set_version(kType, 7), 0u);
  EXPECT_EQ(ks_lo_object_set_version(kType, 1000), KI_STATUS_BAD_ARG) << "no reader would take it";
  EXPECT_EQ(ks_lo_object_set_version(0x4E0021, 1), 2u);
  Handle h;
  ASSERT_EQ(ks_lo_object_open(&h, KI_STREAM_WRITE), 0u);
  EXPECT_EQ(ks_lo_object_get_version(&h, kType), 7u);
  _lob_struct r = object(1);
  ASSERT_EQ(ks_lo_object_write_api(&h, &r), 0u);
  ASSERT_EQ(ks_lo_object_close(&h), 0u);
  EXPECT_EQ(g_written, 1);
  // Lowers the registered version before reading, so that the 7 expected below can only come from
  // the stream.
  ks_lo_object_set_version(kType, 3);
  ASSERT_EQ(ks_lo_object_open(&h, KI_STREAM_READ), 0u);
  EXPECT_EQ(ks_lo_object_get_version(&h, kType), 7u) << "the version the stream stored";
  ASSERT_EQ(ks_lo_object_read_api(&h, &r), 0u);
  EXPECT_EQ(g_read, 1);
  // The record's address was not opened as a stream, so the version is 0.
  EXPECT_EQ(ks_lo_object_get_version(&r, kType), 0u) << "an unknown handle";
  ASSERT_EQ(ks_lo_object_close(&h), 0u);

  EXPECT_EQ(ks_lo_object_reset_pointer_table(nullptr, kType, 0), 0u);
  EXPECT_EQ(ks_lo_object_reset_pointer_table(&h, kType, 0), 2u) << "only the form without a handle";
  EXPECT_EQ(ks_lo_object_reset_pointer_table(nullptr, 0x4E0021, 0), 2u);
}

TEST_F(Backend, AResetTableWritesASharedObjectInFullAgain) {
  // The first stream shares through the types' own tables, which a reset empties.
  Handle h;
  ASSERT_EQ(ks_lo_object_open(&h, KI_STREAM_WRITE), 0u);
  // Checks the condition the test rests on: a stream with a table of its own would not notice the
  // reset.
  ASSERT_EQ(ks_lo_first_stream(), KiStreamGet(&h));
  _data typed = ki::data_int32(3);
  _lob_struct r = object(KI_DATA_OBJECT_DATA);
  r.value.ptr = &typed;
  r.by_reference = 1;
  ASSERT_EQ(ks_lo_object_write_api(&h, &r), 0u);
  // Without this reset the second write would hold only the index of the first, and both reads
  // would give the same pointer.
  ASSERT_EQ(ks_lo_object_reset_pointer_table(nullptr, KI_DATA_OBJECT_DATA, 0), 0u);
  ASSERT_EQ(ks_lo_object_write_api(&h, &r), 0u);
  ASSERT_EQ(ks_lo_object_close(&h), 0u);
  ASSERT_EQ(ks_lo_object_open(&h, KI_STREAM_READ), 0u);
  _lob_struct a = object(0), b = object(0);
  ASSERT_EQ(ks_lo_object_read_api(&h, &a), 0u);
  ASSERT_EQ(ks_lo_object_read_api(&h, &b), 0u);
  EXPECT_NE(a.value.ptr, b.value.ptr) << "written twice in full";
  ks_lo_object_close(&h);
  // Two separate objects, so both are freed.
  KiDeallocate(a.value.ptr);
  KiDeallocate(b.value.ptr);
}

}  // namespace
