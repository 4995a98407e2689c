// Data sources: recognising a binary archive, capabilities, opening and closing
// by kind of source, reference counts, the index counter across resets, user
// sources and their functions, file sources, texts, element addresses, and
// sources made while memory runs out.

#include <cstdio>

#include "ki_fault.hpp"
#include "ki_start_fault.h"
#include "la_test.h"

namespace {

using namespace latest;

// The kernel is a member, so it is running before SetUp checks it and is taken down only after the
// test body has ended. Sources made in a body are destroyed there, while the kernel still runs.
struct Sources : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

// A memory source whose raw reads are counted.
struct Counting : KcDataSourceMemory {
  Counting() : KcDataSourceMemory(0) {}
  // The counters move before the base class is called, so a failed read counts too, and bytes adds
  // up what was asked for, not what was delivered.
  KtStatus ReadRaw(void *b, KtNat32 n) override {
    ++reads;
    bytes += n;
    return KcDataSourceMemory::ReadRaw(b, n);
  }
  int reads = 0;
  KtNat32 bytes = 0;
};

// A source that accepts a block takes it over, so the block comes from KiAllocate and is not freed
// here. The caller gets the one reference and gives it back with Release.
Counting *counting(const Bytes &b) {
  auto *s = new Counting;
  void *block = KiAllocate(KtNat32(b.size()));
  std::memcpy(block, b.data(), b.size());
  KsKSADataSourceMemorySetBuffer(s, block, KtNat32(b.size()));
  return s;
}

TEST_F(Sources, ABinaryArchiveIsRecognisedOnceByItsMagicOrALoneA) {
  // The magic is five bytes long, so the 1 and 2 behind it must stay unread and bytes stops at 5.
  // A positive answer is kept, which is why the second call leaves that count alone.
  Counting *s = counting({'K', 'i', 'K', 'S', 'A', 1, 2});
  EXPECT_EQ(s->Recognize(), 1);
  EXPECT_EQ(s->bytes, 5u);
  EXPECT_EQ(s->Recognize(), 1);
  EXPECT_EQ(s->bytes, 5u) << "the second call reads nothing";
  s->Release();
  // An A in first place decides at once: the four bytes after it are not fetched, so they are
  // still there for whoever reads next.
  Counting *a = counting({'A', 0, 0, 0, 0x16});
  EXPECT_EQ(a->Recognize(), 1);
  EXPECT_EQ(a->bytes, 1u) << "one byte consumed";
  a->Release();
  // These fail in different ways: the first differs at its first byte, KiKSB only at its fifth,
  // and Ki ends before the magic could be complete. None of them may leave a mark in recognised.
  for (const char *text : {"<?xml version='1.0'?>", "KiKSB", "Ki"}) {
    Counting *x = counting(Bytes(text, text + std::strlen(text)));
    EXPECT_EQ(x->Recognize(), 0) << text;
    EXPECT_EQ(x->recognised, 0u) << text;
    const int reads = x->reads;
    EXPECT_EQ(x->Recognize(), 0) << text;
    EXPECT_GT(x->reads, reads) << "a later call reads the stream again";
    x->Release();
  }
}

KtStatus user_read(void *, KtNat32, void *) { return 0; }
KtStatus user_seek(uint64_t, void *) { return 0; }
// Hands the descriptor back as the stream handle, so a source made without a descriptor would get
// null from it, which counts as a failed open.
void *user_open(void *descriptor, KtNat32 mode) { return mode == 1 || mode == 2 ? descriptor : nullptr; }
void *open_nothing(void *, KtNat32) { return nullptr; }
KtStatus user_close(void *) { return 0; }
KtStatus close_fails(void *) { return 1; }

TEST_F(Sources, CapabilitiesFollowTheKindOfSourceAndItsFunctions) {
  KcDataSource *m = KsKSACreateDataSourceMemory(0);
  // The value is a set of bits. Read against the table below, 1 goes with a seek function, 2 with
  // an open function and 4 with a close function, the last two only where there is a descriptor to
  // open. All three together give 7.
  EXPECT_EQ(KsKSADataSourceGetCaps(m), 7u);
  FILE *f = std::tmpfile();
  KcDataSource *file = KsKSACreateDataSourceFilePtr(f, 1, 0);
  EXPECT_EQ(KsKSADataSourceGetCaps(file), 1u);
  EXPECT_EQ(KsKSADataSourceGetCaps(nullptr), 0u);
  struct Row {
    bool descriptor;
    KtKSAStreamSeekFunc seek;
    KtKSAStreamOpenFunc open;
    KtKSAStreamCloseFunc close;
    KtNat32 caps;
  };
  // The second row has all three functions but no descriptor, so only the seek bit is left. The
  // fourth has a descriptor but no open function and gives 1 + 4 = 5.
  const Row rows[] = {{false, nullptr, user_open, user_close, 0}, {false, user_seek, user_open, user_close, 1},
                      {true, nullptr, user_open, nullptr, 2},     {true, user_seek, nullptr, user_close, 5},
                      {true, user_seek, user_open, user_close, 7}};
  for (const Row &r : rows) {
    // Each row needs a new descriptor, because destroying the source of the row before has freed
    // the last one.
    void *descriptor = r.descriptor ? KiAllocate(8) : nullptr;
    KcDataSource *u = ks_la_create_data_source_user(0, user_read, nullptr, r.seek, r.open, r.close, nullptr, descriptor);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(KsKSADataSourceGetCaps(u), r.caps);
    KsKSADestroyDataSource(u);  // frees the descriptor
  }
  KsKSADestroyDataSource(m);
  KsKSADestroyDataSource(file);
  std::fclose(f);
}

TEST_F(Sources, OpeningAndClosingDependOnTheKindOfSource) {
  KcDataSource *m = KsKSACreateDataSourceMemory(0);
  ASSERT_EQ(m->OpenWrite(), 0u);
  // A source is open in one direction at a time. The refused calls leave the write mode as it was,
  // so the CloseWrite below still succeeds, and only then can the source be opened for reading.
  EXPECT_EQ(m->OpenRead(), 0x20000012u) << "open for writing already";
  EXPECT_EQ(m->OpenWrite(), 0x20000012u);
  EXPECT_EQ(m->CloseWrite(), 0u);
  EXPECT_EQ(m->OpenRead(), 0u);
  KsKSADestroyDataSource(m);  // closes it
  FILE *f = std::tmpfile();
  KcDataSource *file = KsKSACreateDataSourceFilePtr(f, 2, 0);
  // A source over a FILE that is already open has nothing to open or close. It answers 0x100 to
  // all four calls and its mode stays 0, so a caller must not take that status for a failure.
  for (KtStatus st : {file->OpenRead(), file->OpenWrite(), file->CloseRead(), file->CloseWrite()}) EXPECT_EQ(st, 0x100u);
  EXPECT_EQ(file->mode, 0u);
  KsKSADestroyDataSource(file);
  std::fclose(f);  // never closed by the source
  // A user source opens and closes its stream through its functions.
  KcDataSource *u = ks_la_create_data_source_user(0, user_read, nullptr, user_seek, user_open, user_close, nullptr,
                                                  KiAllocate(8));
  EXPECT_EQ(u->CloseRead(), 0x20000012u) << "nothing open";
  ASSERT_EQ(u->OpenRead(), 0u);
  EXPECT_EQ(u->OpenRead(), 0x20000012u) << "open already";
  EXPECT_EQ(u->CloseRead(), 0u);
  // The open function is exchanged while the source is closed. The failed open must leave it
  // closed, or the OpenWrite further down would be refused with 0x20000012.
  ASSERT_EQ(KsKSADataSourceUserSetCallBack(u, 0x950004, ki::as_func(open_nothing)), 0u);
  EXPECT_EQ(u->OpenWrite(), 2u) << "the open function gave nothing";
  ASSERT_EQ(KsKSADataSourceUserSetCallBack(u, 0x950004, ki::as_func(user_open)), 0u);
  ASSERT_EQ(KsKSADataSourceUserSetCallBack(u, 0x950005, ki::as_func(close_fails)), 0u);
  ASSERT_EQ(u->OpenWrite(), 0u);
  // The close function returned 1, but the caller sees 2: the source reports its own failure
  // status and does not pass on the function's.
  EXPECT_EQ(u->CloseWrite(), 2u);
  // The working close function goes back in before the source is destroyed, so that destruction
  // does not meet the failing one.
  KsKSADataSourceUserSetCallBack(u, 0x950005, ki::as_func(user_close));
  KsKSADestroyDataSource(u);
  // A stream opened by someone else is never opened or closed here, and can be let go.
  auto *foreign = static_cast<KcDataSourceUser *>(
      ks_la_create_data_source_user(0, user_read, nullptr, user_seek, user_open, user_close, &kernel, KiAllocate(8)));
  // The foreign state is set by hand, since OpenRead and OpenWrite go through the open function
  // and would make the stream the source's own.
  foreign->mode = KI_KSA_OPEN_READ | KI_KSA_OPEN_WRITE | KI_KSA_OPEN_FOREIGN;
  EXPECT_EQ(foreign->OpenRead(), 0x20000012u);
  EXPECT_EQ(foreign->CloseRead(), 0x20000012u);
  // Taking over clears both the mode and the handle, so the source no longer knows the stream and
  // its destruction has nothing to close.
  EXPECT_EQ(KsKSADataSourceTakeOverStream(foreign), 0u);
  EXPECT_EQ(foreign->mode, 0u);
  EXPECT_EQ(foreign->handle, nullptr);
  KsKSADestroyDataSource(foreign);
  EXPECT_EQ(KsKSADataSourceTakeOverStream(nullptr), 0x20000012u);
}

TEST_F(Sources, CallBacksOfUserSourcesAreSetAndGotByKind) {
  KcDataSource *u = ks_la_create_data_source_user(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  const KtNat32 kinds[] = {0x950001, 0x950002, 0x950003, 0x950004, 0x950005};
  const KtFunc fs[] = {ki::as_func(user_read), ki::as_func(user_close), ki::as_func(user_seek), ki::as_func(user_open),
                       ki::as_func(user_close)};
  // For each kind the slot is empty first, then takes the function and gives the same pointer
  // back. The functions are stored and compared but not called, so user_close can stand in for two
  // kinds.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(KsKSADataSourceUserGetCallBack(u, kinds[i]), nullptr);
    EXPECT_EQ(KsKSADataSourceUserSetCallBack(u, kinds[i], fs[i]), 0u);
    EXPECT_EQ(KsKSADataSourceUserGetCallBack(u, kinds[i]), fs[i]);
  }
  // The kinds run from 0x950001 to 0x950005, so this is the first number past the end. Setting
  // reports an error, while getting can only answer null, the same as for an empty slot.
  EXPECT_EQ(KsKSADataSourceUserSetCallBack(u, 0x950006, fs[0]), 0x20000012u);
  EXPECT_EQ(KsKSADataSourceUserGetCallBack(u, 0x950006), nullptr);
  KcDataSource *m = KsKSACreateDataSourceMemory(0);
  EXPECT_EQ(KsKSADataSourceUserSetCallBack(m, 0x950001, fs[0]), 0x20000012u) << "a memory source has none";
  EXPECT_EQ(KsKSADataSourceUserSetCallBack(nullptr, 0x950001, fs[0]), 0x20000012u);
  // Missing functions fail the raw operations.
  unsigned char b[4];
  KcDataSource *bare = ks_la_create_data_source_user(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(bare->ReadRaw(b, 4), 2u);
  EXPECT_EQ(bare->WriteRaw(b, 4), 2u);
  EXPECT_EQ(bare->Seek(0), 2u);
  // Only the failure bit is tested, because a status is a set of bits and Reset may report others
  // beside it.
  EXPECT_EQ(bare->Reset() & 2u, 2u) << "no seek function";
  for (KcDataSource *s : {u, m, bare}) KsKSADestroyDataSource(s);
}

TEST_F(Sources, AReleaseLeavesASharedSourceOpenAndTheLastDestroysIt) {
  KcDataSource *m = KsKSACreateDataSourceMemory(0);
  ASSERT_EQ(m->OpenRead(), 0u);
  EXPECT_EQ(KsKSADataSourceIncRef(m), m);
  // A new source starts with one reference, so one IncRef makes two and it takes two releases to
  // destroy it.
  EXPECT_EQ(m->refs, 2u);
  EXPECT_EQ(KsKSADataSourceRelease(m), m);
  EXPECT_EQ(m->mode, KI_KSA_OPEN_READ) << "still open";
  // The result tells the caller whether the pointer is still good: the source itself while others
  // hold it, null once it is gone. From here on m must not be used.
  EXPECT_EQ(KsKSADataSourceRelease(m), nullptr);
  EXPECT_EQ(KsKSADataSourceIncRef(nullptr), nullptr);
  EXPECT_EQ(KsKSADataSourceRelease(nullptr), nullptr);
  EXPECT_EQ(KsKSADestroyDataSource(nullptr), 0u);
}

TEST_F(Sources, AfterAResetObjectsGetHigherIndexesThanBefore) {
  KcDataSource *m = KsKSACreateDataSourceMemory(0);
  EXPECT_EQ(m->counter, 1u) << "index 1 is the null object's";
  KcBinWriter w(m);
  ASSERT_EQ(w.InitWrite(nullptr), 0u);
  // The writer knows objects by address alone, so two plain integers will do and their contents
  // are not looked at.
  int a = 0, b = 0;
  EXPECT_EQ(w.WriteReference(KI_KSA_ID_NULL, &a), 0x20000000u) << "new: to be written in full";
  const KtNat32 first = w.pending;
  EXPECT_EQ(first, 2u);
  // WriteReference leaves a new object's index in pending for the element that follows. No element
  // is written here, so the test clears it by hand before the next call.
  w.pending = 0;
  EXPECT_EQ(w.WriteReference(KI_KSA_ID_NULL, &a), 0u) << "known: a bare header";
  EXPECT_EQ(m->Reset() & 2u, 0u);
  EXPECT_EQ(w.WriteReference(KI_KSA_ID_NULL, &a), 0x20000000u) << "forgotten by the reset";
  // The reset forgets which objects are known but does not start the counter again. With first at
  // 2, the new index must be above 3, and the one for b above 4, so no index from before the reset
  // can come to mean another object.
  EXPECT_GT(w.pending, first + 1);
  w.pending = 0;
  w.WriteReference(KI_KSA_ID_NULL, &b);
  EXPECT_GT(w.pending, first + 2);
  w.pending = 0;
  KsKSADestroyDataSource(m);
}

TEST_F(Sources, MemorySourcesKeepTheirBlockAndReadOnlyWhatTheyHold) {
  KcDataSource *m = KsKSACreateDataSourceMemory(0);
  void *block = KiAllocate(6);
  std::memcpy(block, "abcdef", 6);
  // Once accepted, the block belongs to the source and goes with it. A refused block stays with
  // the caller, which is why other is freed by hand below.
  ASSERT_EQ(KsKSADataSourceMemorySetBuffer(m, block, 6), 0u);
  void *other = KiAllocate(1);
  EXPECT_EQ(KsKSADataSourceMemorySetBuffer(m, other, 1), 0x20000012u) << "holds one already";
  KiDeallocate(other);
  void *got = nullptr;
  EXPECT_EQ(KsKSADataSourceMemoryGetBuffer(m, &got), 6u);
  EXPECT_EQ(got, block);
  char b[8] = {};
  // Of six bytes this read takes four. The next asks for four with two left and fails as a whole,
  // without reporting a short read as success.
  EXPECT_EQ(m->ReadRaw(b, 4), 0u);
  EXPECT_EQ(m->ReadRaw(b, 4), 2u) << "only two bytes are left";
  // Seek makes the source usable again after a failed read. From offset 1, exactly five bytes are
  // left, so this read reaches the end without failing.
  EXPECT_EQ(m->Seek(1), 0u);
  EXPECT_EQ(m->ReadRaw(b, 5), 0u);
  EXPECT_EQ(std::string(b, 5), "bcdef");
  // Offset 99 lies beyond the six bytes. The seek answers 0x20000000, not 2, and it is the read
  // after it that fails.
  EXPECT_EQ(m->Seek(99), 0x20000000u);
  EXPECT_EQ(m->ReadRaw(b, 1), 2u);
  FILE *f = std::tmpfile();
  KcDataSource *file = KsKSACreateDataSourceFilePtr(f, 1, 0);
  EXPECT_EQ(KsKSADataSourceMemoryGetBuffer(file, &got), 0x20000012u);
  EXPECT_EQ(KsKSADataSourceMemorySetBuffer(nullptr, block, 1), 0x20000012u);
  KsKSADestroyDataSource(file);
  std::fclose(f);
  KsKSADestroyDataSource(m);
}

TEST_F(Sources, ArchivesTravelThroughOpenFilesAndUserFunctions) {
  declare_nodes();
  Node *n = make_node(3, "through a file");
  FILE *f = std::tmpfile();
  KcDataSource *w = KsKSACreateDataSourceFilePtr(f, 2, 0);
  ASSERT_EQ(write_archive(w, {n}), 0u);
  KsKSADestroyDataSource(w);
  // The same FILE is now going to be read, and C requires a flush or a repositioning between
  // output and input on one stream.
  std::fflush(f);
  KcDataSource *r = KsKSACreateDataSourceFilePtr(f, 1, 0);
  _KtKSAObject root{};
  ASSERT_EQ(KsKSARead(r, &root), 0u);
  auto kids = take_children(root);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(static_cast<Node *>(kids[0]->data)->text, "through a file");
  // The records were taken out of the root by take_children, so they are destroyed on their own
  // and the root separately.
  destroy_records(kids);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(r);
  // The same bytes through a user source's functions over the open file.
  std::rewind(f);
  auto read = [](void *b, KtNat32 c, void *h) -> KtStatus {
    auto *file = static_cast<FILE *>(h);
    // A call with a null buffer means that c bytes are to be skipped, so the function has to move
    // the stream and must not read into nothing.
    if (!b) return std::fseek(file, long(c), SEEK_CUR) ? 2 : 0;
    return std::fread(b, 1, c, file) == c ? 0 : 2;
  };
  KcDataSource *u = ks_la_create_data_source_user(0, read, nullptr, ks_la_file_seek, nullptr, nullptr, f, nullptr);
  EXPECT_EQ(KsKSARead(u, &root), 2u) << "a user source without an open function is opened by someone else";
  u->mode = KI_KSA_OPEN_READ | KI_KSA_OPEN_WRITE | KI_KSA_OPEN_FOREIGN;  // as the object back end makes it
  ASSERT_EQ(KsKSARead(u, &root), 0u);
  kids = take_children(root);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(static_cast<Node *>(kids[0]->data)->value, 3);
  destroy_records(kids);
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(u);
  std::fclose(f);
  // The written node is kept until both reads are done and then let go, so the count of live nodes
  // at the end shows whatever the reads have left behind.
  release(n);
  // A source known by its name alone has no stream to read.
  KcDataSource *named = KsKSACreateDataSourceFileName("/nonexistent/archive.ksa", 0);
  EXPECT_EQ(KsKSARead(named, &root) & 2u, 2u);
  KsKSADestroyDataSource(named);
  EXPECT_EQ(live_nodes(), 0);
}

TEST_F(Sources, TextsAreCountedInBinarySourcesAndRawInTextSources) {
  KcDataSource *m = KsKSACreateDataSourceMemory(0);
  ASSERT_EQ(m->WriteText("hello"), 0u);
  ASSERT_EQ(m->WriteText(nullptr), 0u);
  const Bytes b = contents(m);
  // The text is stored as a four-byte count and its characters, without a terminator: 4 + 5 for
  // hello, and a bare count of 0 for the null text, 13 bytes in all.
  ASSERT_EQ(b.size(), 4u + 5 + 4);
  KtNat32 n = 0;
  std::memcpy(&n, b.data(), 4);
  EXPECT_EQ(n, 5u) << "the count in the host's order";
  char *t = nullptr;
  ASSERT_EQ(m->ReadText(&t), 0u);
  EXPECT_STREQ(t, "hello");
  KiDeallocate(t);
  ASSERT_EQ(m->ReadText(&t), 0u);
  // A null text comes back as an empty one, so the binary form does not keep the two apart.
  // ReadText allocates even then, and the caller frees the result.
  EXPECT_STREQ(t, "");
  KiDeallocate(t);
  EXPECT_EQ(m->ReadText(&t), 2u) << "nothing left";
  KsKSADestroyDataSource(m);
  // A count larger than what follows.
  KcDataSource *bad = source_of({0xFF, 0xFF, 0xFF, 0x7F, 'x'});
  EXPECT_EQ(bad->ReadText(&t), 2u);
  KsKSADestroyDataSource(bad);
  KcDataSource *x = KsKSACreateDataSourceMemory(1);
  EXPECT_EQ(KsKSADataSourceIsTxt(x), 1u);
  EXPECT_EQ(x->WriteText("<a/>"), 0u);
  EXPECT_EQ(contents(x), (Bytes{'<', 'a', '/', '>'}));
  EXPECT_EQ(x->WriteText(nullptr), 0x20000012u);
  EXPECT_EQ(x->ReadText(&t), 0x20000012u);
  EXPECT_EQ(KsKSADataSourceGetCurrentAddress(x), nullptr) << "no addresses in the text form";
  // Text that names no element this program declares does not read.
  _KtKSAObject r{};
  EXPECT_TRUE(KI_FAILED(KsKSARead(x, &r)));
  EXPECT_EQ(r.data, nullptr);
  KsKSADestroyDataSource(x);
  EXPECT_EQ(KsKSADataSourceIsTxt(nullptr), 0u);
}

TEST_F(Sources, AddressesRecordWhereAnElementStarts) {
  KcDataSource *m = KsKSACreateDataSourceMemory(0);
  EXPECT_EQ(KsKSADataSourceSetCurrentAddress(m, nullptr), 0x20000012u);
  EXPECT_EQ(KsKSADataSourceSetCurrentAddress(nullptr, nullptr), 0x20000012u);
  // Pages come out 256 bytes long here, so 300 bytes into the data means page 1 and position 300 -
  // 256 = 44, as checked below.
  ASSERT_EQ(m->pager->InitHeader(0, 8), 0u);
  m->pager->SetBaseOffset(0, 0);
  Bytes data(600);
  // The pattern repeats every 251 bytes, not every 256, so equal positions on neighbouring pages
  // differ: data[300] is 49 but data[44] is 44, and a seek to the wrong page would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i % 251);
  ASSERT_EQ(m->pager->Put(data.data(), KtNat32(data.size())), 0u);
  ASSERT_EQ(m->pager->FlushAll(), 0u);
  m->pager->forget_position();
  ASSERT_EQ(m->pager->GotoPage(0), 0u);
  ASSERT_EQ(m->pager->Get(nullptr, 300), 0u);
  // The current address changes at StartElement, not with each Get, so the call has to come after
  // the skip and before anything of the element is read.
  m->StartElement();
  KcDataSourceAddress *a = KsKSADataSourceGetCurrentAddress(m);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(static_cast<KcDataSourceAddressBin *>(a)->page, 1u);
  EXPECT_EQ(static_cast<KcDataSourceAddressBin *>(a)->pos, 44u);
  EXPECT_TRUE(m->CurrentAddressEqual(a));
  ASSERT_EQ(m->pager->Get(nullptr, 10), 0u);
  m->StartElement();
  EXPECT_FALSE(m->CurrentAddressEqual(a));
  ASSERT_EQ(KsKSADataSourceSetCurrentAddress(m, a), 0u);
  unsigned char c = 0;
  ASSERT_EQ(m->pager->Get(&c, 1), 0u);
  EXPECT_EQ(c, data[300]);
  a->valid = 0;
  EXPECT_EQ(KsKSADataSourceSetCurrentAddress(m, a), 0x20000012u) << "an invalid address";
  EXPECT_EQ(KsKSAAddressDestroy(a), 0u);
  EXPECT_EQ(KsKSAAddressDestroy(nullptr), 0u);
  KsKSADestroyDataSource(m);
}

TEST(SourcesOutOfMemory, ASourceThatCannotBeMadeIsNull) {
  // The kernel starts before any fault is set, so only the allocations made inside the function
  // below are made to fail.
  Kernel k;
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [](std::uint64_t) {
    for (KtNat32 text : {0u, 1u}) {
      KcDataSource *s = KsKSACreateDataSourceMemory(text);
      if (s) KsKSADestroyDataSource(s);
    }
  });
  // Shows that failures were really tried at several allocations. Without it the test would also
  // pass if the loop had hardly run.
  EXPECT_GT(runs, 3u);
  EXPECT_FALSE(kitest::leaks_found());
}

}  // namespace
