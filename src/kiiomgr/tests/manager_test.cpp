// The object I/O manager: its entry, mode switching, the choice of back end for
// writing by archive version and the read order for reading, the hooks it sets
// in both back ends, user data, its call-back table and native stubs, and its
// start without back ends. A fake archive back end (module 150) records calls.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_fake_vm.h"
#include "ki_support.hpp"
#include "kiiomgr.h"
#include "kimemman.h"
#include "kiobject.h"

namespace {

// Serves as a stream handle for the two hooks below. Writes append to the end of bytes and never
// move the read position, so a stream just written can be read from its start without a rewind.
struct Memory {
  std::vector<unsigned char> bytes;
  size_t at = 0;
};
KtStatus memory_write(const void *p, KtNat32 n, void *h) {
  auto *m = static_cast<Memory *>(h);
  m->bytes.insert(m->bytes.end(), static_cast<const unsigned char *>(p), static_cast<const unsigned char *>(p) + n);
  return 0;
}
KtStatus memory_read(void *p, KtNat32 n, void *h) {
  auto *m = static_cast<Memory *>(h);
  // The bound is checked before anything moves, so a refused read leaves the position where it
  // was. With 8 bytes held and the position at 4, a read of 4 succeeds and a read of 5 returns 2.
  if (m->at + n > m->bytes.size()) return 2;
  // A null destination skips: nothing is copied, but the position still advances by n.
  if (p) std::memcpy(p, m->bytes.data() + m->at, n);
  m->at += n;
  return 0;
}

std::vector<std::string> g_archive;  // calls the fake archive back end took
// The one stream the fake archive recognises: not an object stream.
Memory g_archive_handle{{'K', 'i', 'K', 'S', 'A', 0, 0, 0}, 0};
KtNat32 g_archive_count = 5;

// Compares addresses, not contents, so a second Memory with the same eight bytes is still refused.
// The read test relies on this.
bool ours(void *h) { return h == &g_archive_handle; }
// The comma operator records the call before the handle is judged, so refused calls show up in
// g_archive as well.
KtStatus ar_open(void *h, KtNat32) { return g_archive.push_back("open"), ours(h) ? 0 : 2; }
KtStatus ar_close(void *h) { return g_archive.push_back("close"), ours(h) ? 0 : 2; }
KtStatus ar_write(void *h, _lob_struct *) { return g_archive.push_back("write"), ours(h) ? 0 : 2; }
KtStatus ar_read(void *h, _lob_struct *r) {
  g_archive.push_back("read");
  if (!ours(h)) return 2;
  r->type = 9;
  return 0;
}
KtNat32 ar_version(void *h, KtNat32) { return g_archive.push_back("version"), ours(h) ? 0x07070000u : 0; }
KtStatus ar_count(void *h, KtNat32 *count) {
  g_archive.push_back("count");
  // A foreign handle leaves the count untouched, and only the status tells the caller.
  if (!ours(h)) return 2;
  *count = g_archive_count;
  return 0;
}
KtStatus ar_declare(KtNat32, KtNat32, KtDataObjectWriter, KtDataObjectReader, KtDataObjectAllocator,
                    KtDataObjectDeallocator) {
  return g_archive.push_back("declare"), 0;
}
// Accepts any call and records nothing. The hook tests use it where only a function address
// different from memory_read matters.
KtStatus ar_hook(const void *, KtNat32, void *) { return 0; }

// A kernel with the object-stream module and, when asked, the fake archive module.
struct Kernel : kitest::KernelUp {
  // Each flag leaves out one back end. The start's status is kept rather than asserted, because
  // one test expects the start to fail; tests must check start_status themselves before going on.
  explicit Kernel(bool archive = true, bool streams = true) {
    // The log is global and outlives a Kernel, so calls recorded by an earlier test would
    // otherwise spoil the comparisons.
    g_archive.clear();
    KiInstallModule(KiEntryMemory);
    if (archive) {
      kitest::FakeModule &a = kitest::make_fake(150, "kiksaio");
      a.callbacks[0x96041D] = ki::as_func(ar_open);
      a.callbacks[0x96041C] = ki::as_func(ar_close);
      a.callbacks[0x960007] = ki::as_func(ar_write);
      a.callbacks[0x960008] = ki::as_func(ar_read);
      a.callbacks[0x960019] = ki::as_func(ar_version);
      a.callbacks[0x960446] = ki::as_func(ar_count);
      a.callbacks[0x960006] = ki::as_func(ar_declare);
      a.callbacks[0x960002] = ki::as_func(ar_hook);
      KiInstallModule(a.entry());
    }
    if (streams) KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryIOManager);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

// Only the type tag is changed; the number stays where data_nat32 put it. Mode and version are
// both passed as enums, and the version is expected back as one.
_data enum_value(KtNat32 v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}

// Returns the status unasserted, since tests also use it for modes that must be refused.
KtStatus set_mode(KtNat32 mode) {
  _data d = enum_value(mode);
  return KiControlSet(KI_CTL_OBJECT_MODE, &d);
}

KtNat32 mode() {
  _data d = ki::data_none();
  KiControlGet(KI_CTL_OBJECT_MODE, &d);
  return d.value.nat32;
}

// A fatal gtest assertion needs a function returning void, and it leaves only this helper: the
// calling test runs on after a failure here.
void set_version(KtNat32 v) {
  _data d = enum_value(v);
  ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_VERSION, &d), 0u);
}

// From here on both hooks cast the handle to a Memory without a check, so each handle that reaches
// them must be one. That is why even g_archive_handle is a Memory: on reading, the object streams
// look at its bytes first.
void use_memory_hooks() {
  ASSERT_EQ(KiCallBackSet(KI_CB_OBJECT_STREAM_WRITE, ki::as_func(memory_write)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CB_OBJECT_STREAM_READ, ki::as_func(memory_read)), 0u);
}

// Calls the entry directly, with no kernel behind it, and starts from an empty value so that a
// query without an answer can be told by its type.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  KiEntryIOManager(query, &a);
  return a;
}

TEST(IOManagerEntry, AnswersTheKernelsQueries) {
  EXPECT_EQ(ask(3).value.int32, 4);
  // 149 is 0x95, the upper part of the manager's call-back ids such as 0x950006; the fake
  // archive's 150 is 0x96 in the same way.
  EXPECT_EQ(ask(4).value.nat32, 149u);
  EXPECT_STREQ(ask(6).value.string, "kiiomgr");
  EXPECT_STREQ(ask(11).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(13).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(15).value.nat32, 0x45678241u);
  EXPECT_EQ(ask(14).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(16).value.boolean, 1u);
  for (KtNat32 q : {1u, 2u, 5u, 9u, 10u, 12u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  for (KtNat32 q : {7u, 8u, 17u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

TEST(IOManager, StartsAutomaticAndWritesByTheArchiveVersion) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  EXPECT_EQ(mode(), KtNat32{KI_OBJECT_MODE_AUTOMATIC});
  _data v = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_OBJECT_VERSION, &v), 0u);
  EXPECT_EQ(v.type, KtType{KI_TYPE_ENUM});
  EXPECT_EQ(v.value.nat32, 0x07070000u);
  use_memory_hooks();

  // Above 0x0702FFFF writes go to the archive back end.
  EXPECT_EQ(KiObjectOpen(&g_archive_handle, KI_OBJECT_OPEN_WRITE), 0u);
  _lob_struct r{};
  r.type = 1;
  EXPECT_EQ(KiObjectWrite(&g_archive_handle, &r), 0u);
  // The log was last cleared before the start, so this exact match also shows that starting,
  // reading the settings and setting the hooks made no recorded archive call.
  EXPECT_EQ(g_archive, (std::vector<std::string>{"open", "write"}));

  struct Case {
    KtNat32 mode, version;
    bool archive;
  };
  // The first two cases sit on either side of the limit in automatic mode: 0x0702FFFF is the last
  // version for the object streams, 0x07030000 the first for the archive. The other two show that
  // a fixed mode overrides the version: mode 2 keeps even 0x07070000 in the object streams, mode 3
  // sends even 0x07000000 to the archive.
  const Case cases[] = {{1, 0x0702FFFF, false}, {1, 0x07030000, true}, {2, 0x07070000, false}, {3, 0x07000000, true}};
  for (const Case &c : cases) {
    ASSERT_EQ(set_mode(c.mode), 0u);
    set_version(c.version);
    g_archive.clear();
    Memory m;
    // The status is not checked, because the fake archive refuses this handle with 2. Whether it
    // was asked at all is read from the log.
    KiObjectOpen(&m, KI_OBJECT_OPEN_WRITE);
    EXPECT_EQ(g_archive.empty(), !c.archive) << c.mode << " " << std::hex << c.version;
    if (!c.archive) {
      EXPECT_EQ(KiObjectWrite(&m, &r), 0u);
      EXPECT_EQ(KiObjectClose(&m), 0u);
      EXPECT_EQ(std::memcmp(m.bytes.data(), "KiOb", 4), 0);
    }
  }
}

TEST(IOManager, ReadsTryTheObjectStreamsThenTheArchive) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  use_memory_hooks();
  // The default version would send the write to the archive; lowering it first makes m a real
  // object stream for the reads below.
  set_version(0x07020000);
  Memory m;
  ASSERT_EQ(KiObjectOpen(&m, KI_OBJECT_OPEN_WRITE), 0u);
  ASSERT_EQ(KiObjectClose(&m), 0u);

  g_archive.clear();
  EXPECT_EQ(KiObjectOpen(&m, KI_OBJECT_OPEN_READ), 0u);
  EXPECT_TRUE(g_archive.empty()) << "an object stream is read by the object streams";
  // Starts at 9 so that the 0 expected below must have been written by the call, although its
  // status is 0x100.
  KtNat32 count = 9;
  EXPECT_EQ(KiObjectGetStoredObjectsCount(&m, &count), 0x100u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(KiObjectGetVersion(&m, 1), 1u);
  _lob_struct r{};
  EXPECT_EQ(KiObjectRead(&m, &r), 0u);
  // Nothing was written between open and close, so the very first read already gives the record of
  // type 9.
  EXPECT_EQ(r.type, 9u);
  EXPECT_EQ(KiObjectGetReadStatus(&m), 0u);
  EXPECT_EQ(KiObjectClose(&m), 0u);

  // A stream the object streams refuse goes on to the archive back end.
  Memory other;
  // The same bytes as g_archive_handle at another address: the object streams refuse the content
  // and the fake archive refuses the handle, so no back end is left.
  other.bytes = {'K', 'i', 'K', 'S', 'A', 0, 0, 0};
  // The handle is shared by the tests and memory_read moves its position, so it is rewound before
  // each opening for reading.
  g_archive_handle.at = 0;
  EXPECT_EQ(KiObjectOpen(&g_archive_handle, KI_OBJECT_OPEN_READ), 0u);
  EXPECT_EQ(KiObjectGetStoredObjectsCount(&g_archive_handle, &count), 0u);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(KiObjectGetVersion(&g_archive_handle, 1), 0x07070000u);
  EXPECT_EQ(KiObjectRead(&g_archive_handle, &r), 0u);
  EXPECT_EQ(KiObjectGetVersion(&other, 1), 0u) << "no back end knows it";
  EXPECT_EQ(KiObjectOpen(&other, KI_OBJECT_OPEN_READ), 2u) << "the last back end's answer";

  // With the object streams only, the archive back end is never asked.
  ASSERT_EQ(set_mode(KI_OBJECT_MODE_STREAMS), 0u);
  g_archive.clear();
  g_archive_handle.at = 0;
  EXPECT_EQ(KiObjectOpen(&g_archive_handle, KI_OBJECT_OPEN_READ), 2u);
  EXPECT_EQ(KiObjectGetVersion(&g_archive_handle, 1), 0u);
  EXPECT_TRUE(g_archive.empty());
  ASSERT_EQ(set_mode(KI_OBJECT_MODE_ARCHIVES), 0u);
  EXPECT_EQ(KiObjectClose(&g_archive_handle), 0u);
  // The log was empty up to the mode switch, so a lone close shows both that mode 3 goes straight
  // to the archive and that switching makes no recorded call.
  EXPECT_EQ(g_archive, (std::vector<std::string>{"close"}));

  // Declarations, versions and functions go to the object streams alone.
  g_archive.clear();
  // The mode is still archives here, so an empty log at the end proves that these calls ignore the
  // mode.
  EXPECT_EQ(KiObjectSetVersion(1, 1), 0u);
  EXPECT_EQ(KiObjectGetFunc(1, KI_OBJECT_FUNC_ALLOCATOR) != nullptr, true);
  // The fake archive offers no function for the pointer table, and mode 3 answers 2; the same call
  // succeeds once the mode is automatic again.
  EXPECT_EQ(KiObjectResetPointerTable(nullptr, 1, 0), 2u) << "the archive back end in mode 3";
  ASSERT_EQ(set_mode(KI_OBJECT_MODE_AUTOMATIC), 0u);
  EXPECT_EQ(KiObjectResetPointerTable(nullptr, 1, 0), 0u);
  EXPECT_TRUE(g_archive.empty());
}

TEST(IOManager, ModesSwitchByTheirRules) {
  Kernel k(false);
  ASSERT_EQ(k.start_status, 0u);
  EXPECT_EQ(set_mode(0), KI_STATUS_BAD_ARG);
  EXPECT_EQ(set_mode(4), KI_STATUS_BAD_ARG);
  EXPECT_EQ(set_mode(KI_OBJECT_MODE_ARCHIVES), 0x102u) << "no archive back end";
  // A refused switch must leave the old mode in force.
  EXPECT_EQ(mode(), KtNat32{KI_OBJECT_MODE_AUTOMATIC});
  EXPECT_EQ(set_mode(KI_OBJECT_MODE_AUTOMATIC), 0u);
  EXPECT_EQ(set_mode(KI_OBJECT_MODE_STREAMS), 0u);
  // Choosing the mode already in force is no error.
  EXPECT_EQ(set_mode(KI_OBJECT_MODE_STREAMS), 0u);
  EXPECT_EQ(mode(), KtNat32{KI_OBJECT_MODE_STREAMS});

  // Without the archive back end a write at the default version has nowhere to go.
  ASSERT_EQ(set_mode(KI_OBJECT_MODE_AUTOMATIC), 0u);
  Memory m;
  _lob_struct r{};
  // The default 0x07070000 lies above the object streams' limit, so automatic mode picks the
  // absent archive. Open and write report this with different statuses.
  EXPECT_EQ(KiObjectOpen(&m, KI_OBJECT_OPEN_WRITE), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiObjectWrite(&m, &r), 0x40000012u);
}

TEST(IOManager, HooksAreSetInBothBackEnds) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  ASSERT_EQ(KiCallBackSet(KI_CB_OBJECT_STREAM_READ, ki::as_func(memory_read)), 0u);
  EXPECT_EQ(KiCallBackGet(0x700002), ki::as_func(memory_read));
  EXPECT_EQ(KiCallBackGet(0x960002), ki::as_func(memory_read));
  // Different functions set directly in the two: the object streams' one, with a warning.
  ASSERT_EQ(KsCallBackSet(0x960002, ki::as_func(ar_hook)), 0u);
  // KiCallBackGet hands back only the function, so the module's own call-back function is fetched
  // with query 12 and called directly to see the warning status.
  auto callback = reinterpret_cast<KtModuleCallBackFunc>(ask(12).value.func);
  KtFunc f = nullptr;
  EXPECT_EQ(callback(KI_CALLBACK_GET, KI_CB_OBJECT_STREAM_READ, &f), KI_STATUS_WARNING);
  EXPECT_EQ(f, ki::as_func(memory_read));
  // Seek, open and close belong to the archive back end.
  ASSERT_EQ(KiCallBackSet(KI_CB_OBJECT_STREAM_OPEN, ki::as_func(ar_hook)), 0u);
  EXPECT_EQ(KiCallBackGet(0x960004), ki::as_func(ar_hook));
  EXPECT_EQ(KiCallBackGet(KI_CB_OBJECT_STREAM_OPEN), ki::as_func(ar_hook));
}

TEST(IOManager, WithoutTheArchiveItsHooksAreNotThere) {
  Kernel k(false);
  ASSERT_EQ(k.start_status, 0u);
  EXPECT_EQ(KiCallBackSet(KI_CB_OBJECT_STREAM_SEEK, ki::as_func(ar_hook)), 2u);
  EXPECT_EQ(KiCallBackGet(KI_CB_OBJECT_STREAM_SEEK), nullptr);
  ASSERT_EQ(KiCallBackSet(KI_CB_OBJECT_STREAM_WRITE, ki::as_func(memory_write)), 0u);
  auto callback = reinterpret_cast<KtModuleCallBackFunc>(ask(12).value.func);
  KtFunc f = nullptr;
  // With one back end there is no second function to differ from, so the status is a plain 0
  // instead of the warning.
  EXPECT_EQ(callback(KI_CALLBACK_GET, KI_CB_OBJECT_STREAM_WRITE, &f), 0u);
  EXPECT_EQ(f, ki::as_func(memory_write));
}

TEST(IOManager, TheCallInterfaceIsReachedByIdAndCannotBeReplaced) {
  Kernel k(false);
  ASSERT_EQ(k.start_status, 0u);
  const std::pair<KtNat32, KtFunc> table[] = {
      {0x950006, ki::as_func(KiObjectDeclare)},       {0x950007, ki::as_func(KiObjectWrite)},
      {0x950008, ki::as_func(KiObjectRead)},          {0x950009, ki::as_func(KiObjectSetFunc)},
      {0x950019, ki::as_func(KiObjectGetVersion)},    {0x95001A, ki::as_func(KiObjectGetStoredObjectsCount)},
      {0x95001B, ki::as_func(KiObjectResetPointerTable)}, {0x950410, ki::as_func(KiObjectGetFunc)},
      {0x950413, ki::as_func(KiObjectSetVersion)},    {0x950417, ki::as_func(KiObjectGetReadStatus)},
      {0x950418, ki::as_func(KiObjectReadSpecific)},  {0x950419, ki::as_func(KiObjectGetNextObjectType)},
      {0x95041C, ki::as_func(KiObjectClose)},         {0x95041D, ki::as_func(KiObjectOpen)},
  };
  for (const auto &[id, f] : table) {
    EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
    EXPECT_EQ(KiCallBackSet(id, nullptr), KI_STATUS_BAD_ARG) << std::hex << id;
  }
  // An id outside the table is told apart from a fixed one: reading gives null, and setting
  // answers 2 where a fixed entry answers KI_STATUS_BAD_ARG.
  EXPECT_EQ(KiCallBackGet(0x95000A), nullptr);
  EXPECT_EQ(KiCallBackSet(0x95000A, nullptr), 2u);
  // The object streams' functions cannot be replaced either.
  EXPECT_EQ(KiCallBackSet(0x700004, ki::as_func(memory_write)), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCallBackGet(0x700004), ki::as_func(KiDataObjectWrite));
}

TEST(IOManager, UserDataIsHeldUntilReplacedOrTheEnd) {
  Kernel k(false);
  ASSERT_EQ(k.start_status, 0u);
  // Blocks given as user data must come from KiAllocate, because the manager frees them itself
  // when they are replaced or when it ends.
  void *first = KiAllocate(16), *second = KiAllocate(32);
  _data d = ki::data_ptr(first);
  ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_USER_DATA, &d), 0u);
  // Replacing a block by itself must not free it, or the pointer read back next would be dangling.
  ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_USER_DATA, &d), 0u) << "the same block stays";
  _data got = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_OBJECT_USER_DATA, &got), 0u);
  EXPECT_EQ(got.value.ptr, first);
  d = ki::data_ptr(second);  // the first block is freed
  ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_USER_DATA, &d), 0u);
  KiControlGet(KI_CTL_OBJECT_USER_DATA, &got);
  EXPECT_EQ(got.value.ptr, second);
  // Null hands the block over unfreed (the archive back end takes it so); whoever
  // took it frees it. The sanitizer build reports a double or a missing free.
  d = ki::data_ptr(nullptr);
  ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_USER_DATA, &d), 0u);
  KiControlGet(KI_CTL_OBJECT_USER_DATA, &got);
  EXPECT_EQ(got.value.ptr, nullptr);
  std::memset(second, 0x5A, 32);  // still the taker's to use
  KiDeallocate(second);
  void *third = KiAllocate(8);
  d = ki::data_ptr(third);
  ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_USER_DATA, &d), 0u);  // freed when the module ends
  EXPECT_EQ(KiControlGet(0x950004, &got) & 2u, 2u);
}

TEST(IOManagerStart, NeedsABackEndAndRegistersItsStubs) {
  {
    // With neither back end the start answers 2, yet the module still counts as initialised. The
    // inner block makes this kernel go before the next one is built.
    Kernel k(false, false);
    EXPECT_EQ(k.start_status, 2u);
    EXPECT_NE(KiModuleIsInitialised(KI_MODULE_IOMANAGER, 0), 0u);
  }
  // Kernel is not used here because it starts the system in its constructor, which leaves no
  // moment to install the virtual machine first.
  kitest::KernelUp k;
  kitest::FakeVirtualMachine vm;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryObject);
  KiInstallModule(KiEntryIOManager);
  ASSERT_EQ(KiSystemStart(), 0u);
  const std::vector<std::string> names = {
      "KiObjectOpen",         "KiObjectClose",      "KiObjectWrite",   "KiObjectRead",
      "KiObjectReadSpecific", "KiObjectGetNextObjectType", "KiObjectGetStoredObjectsCount",
      "KiObjectGetReadStatus", "KiObjectGetVersion", "KiObjectSetVersion", "KiObjectDeclare",
      "KiObjectSetFunc",      "KiObjectGetFunc",    "KiObjectResetPointerTable", "KiEntryIOManager"};
  // Compares whole vectors, so the order of registration counts as well as the names.
  EXPECT_EQ(vm.run_from("KiObjectOpen", names.size()), names);
  // Emptied so that anything found after the update could only come from a second registration.
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.run_from("KiObjectOpen", 1).empty()) << "once";
}

}  // namespace
