// The plug-in module's entry and controls, plug-in records with their keys, holders
// and locale texts, validation against the running system, handlers and dispatch.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "ki_fault.hpp"
#include "pl_test.h"

namespace {

using pltest::text;
using pltest::word;

// The test framework builds a new fixture for each test, so each one begins with its own kernel
// start, an empty notification list and a new capture.
struct Records : ::testing::Test, pltest::PlugInUp {};

// The selector decides which member of the answer is filled: 4 and 15 give a number, 6 a string.
// 148 is 0x94, the upper half of the control and callback ids used further down.
TEST_F(Records, EntryAnswersAndTheOneControl) {
  _data a = ki::data_none();
  ASSERT_EQ(KiEntryPlugIn(4, &a), 0u);
  EXPECT_EQ(a.value.nat32, 148u);
  ASSERT_EQ(KiEntryPlugIn(15, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x45678276u);
  ASSERT_EQ(KiEntryPlugIn(6, &a), 0u);
  EXPECT_STREQ(a.value.string, "kiplugin");

  // The control starts off, and the value set is read back to show that it is stored.
  ASSERT_EQ(KiControlGet(KI_CONTROL_PLUGIN_SHOW_FLAGGED, &a), 0u);
  EXPECT_EQ(a.type, KI_TYPE_BOOLEAN);
  EXPECT_EQ(a.value.boolean, 0);
  _data on = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_PLUGIN_SHOW_FLAGGED, &on), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_PLUGIN_SHOW_FLAGGED, &a), 0u);
  EXPECT_EQ(a.value.boolean, 1);
  // The next id is no control of the module, so both reading and setting it are refused.
  EXPECT_EQ(KiControlGet(0x940002u, &a), 0x20000012u);
  EXPECT_EQ(KiControlSet(0x940002u, &on), 0x20000012u);

  const std::pair<KtNat32, KtFunc> offered[] = {
      {0x940005u, ki::as_func(KiPlugInShaderEnable)}, {0x940007u, ki::as_func(KiPlugInCreate)},
      {0x940008u, ki::as_func(KiPlugInDestroy)},      {0x940009u, ki::as_func(KiPlugInShaderDisable)},
      {0x94000Au, ki::as_func(KiPlugInShaderInitialise)}, {0x94000Cu, ki::as_func(KiPlugInShaderUnload)}};
  // Each id must give the very function the module exports, so renumbering a callback or swapping
  // two of them fails here.
  for (const auto &[id, function] : offered) EXPECT_EQ(KiCallBackGet(id), function) << std::hex << id;
  // Ids beside and between the offered ones must answer null and not a neighbour's function.
  for (KtNat32 id : {0x940000u, 0x94000Bu, 0x94000Du}) EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
}

// Each key is read for its type and starting value, set, then read back. The initial values are
// part of the contract: class 1024, for instance, is what makes a new plug-in find no handler in
// the dispatch test.
TEST_F(Records, NewRecordAndWordKeys) {
  KtPlugIn p = KiPlugInCreate();
  ASSERT_NE(p, nullptr);
  _data v = ki::data_none();
  struct Case {
    const char *key;
    KtType type;
    KtNat32 initial, set;
  } cases[] = {
      {"KSD:class", KI_TYPE_ENUM, 1024, 3},
      {"KSD:type", KI_TYPE_ENUM, 0, 2},
      {"KSD:version", KI_TYPE_ENUM, 0, 0x07070100u},
      {"KSD:required version", KI_TYPE_ENUM, 0, 0x07060000u},
      {"KSD:contents", KI_TYPE_BITFIELD, 0, 0x15},
      {"KSD:floating point precision", KI_TYPE_NAT32, 0, 4},
      {"KSD:multithread support", KI_TYPE_BOOLEAN, 0, 1},
      {"KSD:KSA tag", KI_TYPE_NAT32, 0xFFFFFFFFu, 0x9B0001u},
      {"KSD:flags", KI_TYPE_BITFIELD, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(KiPlugInGetArg(p, c.key, nullptr, &v), 0u);
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.value.nat32, c.initial);
    // The value goes in as a plain 32-bit number whatever the key's own type, so enum, bitfield
    // and boolean keys must accept that type as well.
    _data n = word(c.set);
    ASSERT_EQ(KiPlugInSetArg(p, c.key, nullptr, &n), 0u);
    ASSERT_EQ(KiPlugInGetArg(p, c.key, nullptr, &v), 0u);
    EXPECT_EQ(v.value.nat32, c.set);
  }
  _data ptr = ki::data_ptr(&v);
  // The handle can be read but not set: the attempt is answered like an unknown key, and the
  // pointer read afterwards is still null.
  EXPECT_EQ(KiPlugInSetArg(p, "KSD:handle", nullptr, &ptr), 0x20000102u);
  ASSERT_EQ(KiPlugInGetArg(p, "KSD:handle", nullptr, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_POINTER);
  EXPECT_EQ(v.value.ptr, nullptr);
  // A key matches only in full: without the "KSD:" prefix, with an unknown name or with a capital
  // letter it is unknown, 0x20000102. A null key or null plug-in gets the other status,
  // 0x20000012.
  EXPECT_EQ(KiPlugInGetArg(p, "class", nullptr, &v), 0x20000102u);
  EXPECT_EQ(KiPlugInGetArg(p, "KSD:colour", nullptr, &v), 0x20000102u);
  EXPECT_EQ(KiPlugInGetArg(p, "KSD:Class", nullptr, &v), 0x20000102u);
  EXPECT_EQ(KiPlugInGetArg(p, nullptr, nullptr, &v), 0x20000012u);
  EXPECT_EQ(KiPlugInGetArg(nullptr, "KSD:class", nullptr, &v), 0x20000012u);
  EXPECT_EQ(KiPlugInDestroy(p), 0u);
}

TEST_F(Records, NamesAreOwnedCopiesAndAFailedCopyKeepsTheOld) {
  KtPlugIn p = KiPlugInCreate();
  char name[] = "marble";
  _data v = text(name);
  ASSERT_EQ(KiPlugInSetArg(p, "KSD:name", nullptr, &v), 0u);
  // Changing the caller's buffer after the set must not reach the record, which still answers
  // "marble".
  name[0] = 'M';
  _data out = ki::data_none();
  ASSERT_EQ(KiPlugInGetArg(p, "KSD:name", nullptr, &out), 0u);
  EXPECT_STREQ(out.value.string, "marble");

  // A null text is refused with 0x20000006, the same status as a copy that fails for want of
  // memory.
  _data none = text(nullptr);
  EXPECT_EQ(KiPlugInSetArg(p, "KSD:supplier", nullptr, &none), 0x20000006u);
  // With the allocation for "granite" failing, "marble" must survive. The setter therefore has to
  // make the new copy before it gives up the old one.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  _data other = text("granite");
  EXPECT_EQ(KiPlugInSetArg(p, "KSD:name", nullptr, &other), 0x20000006u);
  ki::fault::disarm_all();
  ASSERT_EQ(KiPlugInGetArg(p, "KSD:name", nullptr, &out), 0u);
  EXPECT_STREQ(out.value.string, "marble");
  KiPlugInDestroy(p);
}

TEST_F(Records, LocaleTextsOneEntryPerLocale) {
  KtPlugIn p = KiPlugInCreate();
  _data en = text("en"), first = text("Marble"), second = text("Veined marble"), de = text("de");
  ASSERT_EQ(KiPlugInSetArg(p, "KSD:locale_info", &en, &first), 0u);
  // The same locale again replaces the text, so the read below gives the second one.
  ASSERT_EQ(KiPlugInSetArg(p, "KSD:locale_info", &en, &second), 0u);
  // The output is preset so that the reads show whether it was written: a found locale replaces
  // "untouched", while a missing one answers 2 and leaves it.
  _data out = text("untouched");
  ASSERT_EQ(KiPlugInGetArg(p, "KSD:locale_info", &en, &out), 0u);
  EXPECT_STREQ(out.value.string, "Veined marble");
  out = text("untouched");
  EXPECT_EQ(KiPlugInGetArg(p, "KSD:locale_info", &de, &out), 2u);
  EXPECT_STREQ(out.value.string, "untouched");
  // This key needs a locale as its qualifier, both to set and to get; a null one is refused as a
  // bad argument.
  EXPECT_EQ(KiPlugInSetArg(p, "KSD:locale_info", nullptr, &first), 0x20000012u);
  EXPECT_EQ(KiPlugInGetArg(p, "KSD:locale_info", nullptr, &out), 0x20000012u);

  // A new entry that cannot be made leaves none behind.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  EXPECT_EQ(KiPlugInSetArg(p, "KSD:locale_info", &de, &first), 0x20000006u);
  ki::fault::disarm_all();
  // Status 2 again, as for a locale never set: the failed call left no entry without a text.
  EXPECT_EQ(KiPlugInGetArg(p, "KSD:locale_info", &de, &out), 2u);
  KiPlugInDestroy(p);
}

// Shared by several tests and never reset by the fixture, so each test that counts destructor
// calls sets it to 0 first.
int g_destroyed = 0;
KtStatus count_destroy(KtPlugIn, void *) {
  ++g_destroyed;
  return 0;
}

TEST_F(Records, HoldersAndTheDestructorThatReleasesTheData) {
  g_destroyed = 0;
  KtPlugIn p = KiPlugInCreate();
  int payload = 0;
  _data data = ki::data_ptr(&payload), destructor = ki::data_func(count_destroy);
  KiPlugInSetArg(p, "KSD:data", nullptr, &data);
  KiPlugInSetArg(p, "KSD:destructor", nullptr, &destructor);
  // The creator is the first holder and this adds a second. The first destroy below only drops one
  // holder and leaves the count at 0; the second runs the destructor and makes it 1.
  ASSERT_EQ(KsPlugInIncrementUseCount(p), 0u);
  EXPECT_EQ(KiPlugInDestroy(p), 0u);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(KiPlugInDestroy(p), 0u);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(KiPlugInDestroy(nullptr), 0x20000012u);
  EXPECT_EQ(KsPlugInIncrementUseCount(nullptr), 0x20000012u);
}

// The plug-ins here carry data but no destructor, so the release falls to the handler registered
// for their class. Class 9 has one that counts; class 10 has no handler.
TEST_F(Records, WithoutItsOwnDestructorTheClassHandlersReleasesTheData) {
  g_destroyed = 0;
  KtPlugInHandler h = KiPlugInHandlerCreate();
  _data cls = word(9), destructor = ki::data_func(count_destroy);
  KiPlugInHandlerSetArg(h, "KSD:class", &cls);
  KiPlugInHandlerSetArg(h, "KSD:destructor", &destructor);
  ASSERT_EQ(KiPlugInHandlerSet(h, 9), 0u);
  int payload = 0;
  _data data = ki::data_ptr(&payload);
  for (KtNat32 class_id : {9u, 10u}) {
    KtPlugIn p = KiPlugInCreate();
    _data c = word(class_id);
    KiPlugInSetArg(p, "KSD:class", nullptr, &c);
    KiPlugInSetArg(p, "KSD:data", nullptr, &data);
    EXPECT_EQ(KiPlugInDestroy(p), 0u);
  }
  EXPECT_EQ(g_destroyed, 1);  // class 10 has no handler: its data is not released
  // The handler is taken off its class before it is destroyed, so the class is not left pointing
  // at a handler that is gone.
  KiPlugInHandlerSet(nullptr, 9);
  KiPlugInHandlerDestroy(h);
}

// Validation compares versions with their low twelve bits cleared. Were the running version
// 0x07070000, a required 0x07070FFF would pass with result 0 and 0x07071000, the next step up,
// would give 2.
TEST_F(Records, ValidationIgnoresTheLowTwelveBits) {
  KtPlugIn p = KiPlugInCreate();
  const KtNat32 current = KiVersionCurrent() & ~0xFFFu;
  struct Case {
    KtNat32 required, result;
  } cases[] = {{current | 0xFFFu, 0}, {current + 0x1000u, 2}};
  for (const Case &c : cases) {
    capture->clear();
    pltest::notes().clear();
    _data r = word(c.required);
    KiPlugInSetArg(p, "KSD:required version", nullptr, &r);
    // Starts at a value that is neither verdict, so a call that forgets to write the result is
    // noticed.
    KtNat32 result = 99;
    // The call itself succeeds in both cases; whether the plug-in fits the system is told by the
    // result, not by the status.
    ASSERT_EQ(KiPlugInValidate(p, &result), 0u);
    EXPECT_EQ(result, c.result);
    // A refusal leaves both diagnostics and exactly one notification; a pass leaves none of them.
    EXPECT_EQ(capture->has(1343), c.result == 2);
    EXPECT_EQ(capture->has(1345), c.result == 2);
    EXPECT_EQ(pltest::notes().size(), c.result == 2 ? 1u : 0u);
  }
  // Relies on the refused case being last in the table, since each round clears the capture. The
  // record was never named, so the diagnostic calls it "Unknown".
  ASSERT_TRUE(capture->has(1343));
  EXPECT_EQ(capture->numbered(1343)[0].strings.at(0), "Unknown");
  KtNat32 result;
  EXPECT_EQ(KiPlugInValidate(nullptr, &result), 0x20000012u);
  KiPlugInDestroy(p);
}

// The caller owns the handler returned, and has to take it off its class before destroying it.
KtPlugInHandler handler(KtNat32 class_id, KtNat32 required) {
  KtPlugInHandler h = KiPlugInHandlerCreate();
  _data c = word(class_id), r = word(required);
  KiPlugInHandlerSetArg(h, "KSD:class", &c);
  KiPlugInHandlerSetArg(h, "KSD:required version", &r);
  return h;
}

// Class and version must both fit. A handler of class 255 is taken under class 9, but one of class
// 3 is refused under 4. 0x07070001 is refused where 0x07070000 passes, so the low twelve bits that
// plug-in validation ignores do count here.
TEST_F(Records, HandlerRegistrationByClassAndVersion) {
  struct Case {
    KtNat32 handler_class, required, under;
    bool accepted;
  } cases[] = {
      {255, 0x07070000u, 9, true},
      {3, 0x07070000u, 4, false},
      {12, 0x07070001u, 12, false},
      {12, 0x07070000u, 12, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.handler_class);
    capture->clear();
    pltest::notes().clear();
    KtPlugInHandler h = handler(c.handler_class, c.required);
    const KtStatus s = KiPlugInHandlerSet(h, c.under);
    EXPECT_EQ(s == 0, c.accepted);
    EXPECT_EQ(KiPlugInHandlerGet(c.under) == h, c.accepted);
    EXPECT_EQ(capture->has(1335), !c.accepted);
    // A refusal sends message 137 once and nothing else; an accepted handler must not produce that
    // list.
    EXPECT_EQ(pltest::notes() == std::vector<KtNat32>{137}, !c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(s, 0x20000012u);
    }
    // Setting null removes the handler. It runs for refused cases too, where the class has nothing
    // to remove, and must come before the destroy.
    KiPlugInHandlerSet(nullptr, c.under);
    EXPECT_EQ(KiPlugInHandlerGet(c.under), nullptr);
    KiPlugInHandlerDestroy(h);
  }
  EXPECT_EQ(KiPlugInHandlerSet(nullptr, 77), 0u);  // nothing to remove
}

// These handlers are there once the module has started, without any registration by the test. The
// tag 0xFFFFFFFF is the same value a new plug-in record starts with.
TEST_F(Records, BuiltInHandlersAndTheirKeys) {
  struct Case {
    KtNat32 class_id;
    const char *name;
    KtNat32 tag;
  } cases[] = {{3, "shader", 0x9B0001u}, {6, "handler", 0xFFFFFFFFu}, {4, "module", 0xFFFFFFFFu},
               {2, "shader-extension", 0x9B0004u}};
  for (const Case &c : cases) {
    KtPlugInHandler h = KiPlugInHandlerGet(c.class_id);
    ASSERT_NE(h, nullptr) << c.name;
    _data v = ki::data_none();
    ASSERT_EQ(KiPlugInHandlerGetArg(h, "KSD:name", &v), 0u);
    EXPECT_STREQ(v.value.string, c.name);
    ASSERT_EQ(KiPlugInHandlerGetArg(h, "KSD:KSA tag", &v), 0u);
    EXPECT_EQ(v.value.nat32, c.tag);
    ASSERT_EQ(KiPlugInHandlerGetArg(h, "KSD:version", &v), 0u);
    EXPECT_EQ(v.value.nat32, 0x07070000u);
    ASSERT_EQ(KiPlugInHandlerGetArg(h, "KSD:initialise function", &v), 0u);
    EXPECT_EQ(v.type, KI_TYPE_FUNC);
    // The function is only checked to exist; it is not run here.
    EXPECT_NE(v.value.func, nullptr);
  }
  _data v = ki::data_none();
  // Handlers have their own set of keys: "KSD:handle", which a plug-in record answers, is unknown
  // to them, and the prefix is required here as well.
  EXPECT_EQ(KiPlugInHandlerGetArg(KiPlugInHandlerGet(3), "KSD:handle", &v), 0x20000102u);
  EXPECT_EQ(KiPlugInHandlerGetArg(KiPlugInHandlerGet(3), "name", &v), 0x20000102u);
  EXPECT_EQ(KiPlugInHandlerGet(5), nullptr);
}

// Counts initialise and enable calls together, so a total of 2 means one of each in the dispatch
// test.
int g_calls = 0;
KtStatus count_initialise(KtPlugIn, KtFunc, KtFunc) {
  ++g_calls;
  return 0;
}
KtStatus count_enable(KtPlugIn) {
  ++g_calls;
  // A status other than 0 and 2, so the test can tell the handler's own answer passed through from
  // one the dispatcher gives by itself.
  return 0x25u;
}

// Initialise, enable and disable look up the handler by the plug-in's class at the time of the
// call: the same record answers 2 while its class is 1024 and reaches the handler once the class
// is set to 20.
TEST_F(Records, DispatchByClassFollowsTheHandlerAndItsEnabledFlag) {
  g_calls = 0;
  KtPlugInHandler h = handler(20, 0x07070000u);
  _data init = ki::data_func(count_initialise), enable = ki::data_func(count_enable);
  KiPlugInHandlerSetArg(h, "KSD:initialise function", &init);
  KiPlugInHandlerSetArg(h, "KSD:enable function", &enable);
  ASSERT_EQ(KiPlugInHandlerSet(h, 20), 0u);
  KtPlugIn p = KiPlugInCreate();
  EXPECT_EQ(KiPlugInInitialise(p, nullptr, nullptr), 2u);  // class 1024 has no handler
  EXPECT_EQ(KsPlugInEnable(p), 2u);
  _data cls = word(20);
  KiPlugInSetArg(p, "KSD:class", nullptr, &cls);
  EXPECT_EQ(KiPlugInInitialise(p, nullptr, nullptr), 0u);
  EXPECT_EQ(KsPlugInEnable(p), 0x25u);
  EXPECT_EQ(KsPlugInDisable(p), 0u);  // no disable function
  EXPECT_EQ(g_calls, 2);
  // With the class switched off, both calls answer 0 without reaching the handler. The count stays
  // at 2, and enable no longer gives 0x25.
  ASSERT_EQ(KiPlugInClassEnable(20, 0), 0u);
  EXPECT_EQ(KiPlugInInitialise(p, nullptr, nullptr), 0u);
  EXPECT_EQ(KsPlugInEnable(p), 0u);
  EXPECT_EQ(g_calls, 2);

  pltest::notes().clear();
  capture->clear();
  // Switching a class that has no handler still answers 0; only the diagnostic and message 139
  // tell that nothing was there to switch.
  EXPECT_EQ(KiPlugInClassEnable(21, 1), 0u);
  EXPECT_TRUE(capture->has(1337));
  EXPECT_EQ(pltest::notes(), std::vector<KtNat32>{139});
  EXPECT_EQ(KsPlugInUnload(nullptr), 0x20000012u);
  EXPECT_EQ(KiPlugInTerminate(nullptr), 0x20000012u);
  KiPlugInDestroy(p);
  KiPlugInHandlerSet(nullptr, 20);
  KiPlugInHandlerDestroy(h);
}

// The list starts as null and each append returns the list to go on with, so the result has to be
// kept.
TEST_F(Records, ReferenceListsDestroyTheirPlugInsOnRequest) {
  g_destroyed = 0;
  int payload = 0;
  _data data = ki::data_ptr(&payload), destructor = ki::data_func(count_destroy);
  KtGenericReference list = nullptr;
  for (int i = 0; i < 3; ++i) {
    KtPlugIn p = KiPlugInCreate();
    KiPlugInSetArg(p, "KSD:data", nullptr, &data);
    KiPlugInSetArg(p, "KSD:destructor", nullptr, &destructor);
    list = KiPlugInReferenceAppend(list, KiPlugInReferenceCreate(p));
  }
  // The 1 asks for the plug-ins to be destroyed along with their references. Each of the three has
  // a single holder, so each destructor runs and the count reaches 3.
  EXPECT_EQ(KiPlugInReferenceDestroy(list, 1), 0u);
  EXPECT_EQ(g_destroyed, 3);
}

TEST_F(Records, CreationOutOfRecords) {
  // The fault sits at the free list, not at the general allocation used for the name and locale
  // tests, because that is where the records come from. It is armed again for the handler, and
  // both creations must answer null.
  ki::fault::arm(ki::fault::Site::free_list, 1);
  EXPECT_EQ(KiPlugInCreate(), nullptr);
  ki::fault::arm(ki::fault::Site::free_list, 1);
  EXPECT_EQ(KiPlugInHandlerCreate(), nullptr);
  ki::fault::disarm_all();
}

}  // namespace
