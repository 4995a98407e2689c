// Geometry states: the three chained classes of a new state, query execution and
// use counts, change notification order, state use counts and destruction, the
// warnings, and re-entry and concurrency under the state lock.

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "geom_test.h"

namespace {

using geomtest::GeomTest;
using ki::as_func;

// Makes a pointer out of a small number, for use as a map key or a marker value. Nothing in these
// tests dereferences such a pointer; it is stored and compared.
void *key(uintptr_t k) { return reinterpret_cast<void *>(k); }

// The element of a class sits in namespace 0 under the class id itself, and its query carries the
// same id. A missing key is no error for KiGeometryStateGetElement, which answers 0 and a null
// element, so null is tested separately. The EXPECTs here do not stop the calling test, so callers
// check the returned pointer with ASSERT before using it.
KtGeometryQuery *query_of(KtGeometryState *st, KtNat32 class_id) {
  KtGeometryElement *e = nullptr;
  EXPECT_EQ(KiGeometryStateGetElement(st, 0, key(class_id), &e), 0u);
  if (!e) return nullptr;
  KtGeometryQuery *q = nullptr;
  EXPECT_EQ(KiGeometryElementGetQuery(e, class_id, &q), 0u);
  return q;
}

// What the tests' call-backs saw, in order.
std::vector<std::string> g_log;
// Atomic because ThreadsShareAStateUnderItsLock executes from several threads. Nothing sets it
// back to 0, so the exact counts 1, 2 and 4 in ARepeatedQueryExecutesOnceAndClearsCountItsUsesDown
// hold as long as no test run earlier in the process has executed this call-back.
std::atomic<int> g_executions{0};

// Fills in the value and leaves flags and use count alone. The tests find the result valid and
// counted after a query, so that bookkeeping belongs to the query operation and not to the
// call-back.
KtStatus counting_execute(KtGeometryQuery *, void *, KtQueryResult *r) {
  g_executions.fetch_add(1);
  r->value = key(0xBEEF);
  return 0;
}
// The caller of KiGeometryStateQuery gets this failure as 0x20000012, with a null result.
KtStatus failing_execute(KtGeometryQuery *, void *, KtQueryResult *) { return KI_STATUS_BAD_ARG; }

// The number is a template argument so that each class gets a function of its own and the log can
// tell them apart. Kind 0 is a change and lets the notification go on to the results; another
// kind, such as a removal, sets stop, and then the results and their subscribers are left alone.
template <int N> KtStatus logging_notify(KtGeometryElement *, KtGeometryQuery *, KtNat32 kind, void *, KtBoolean *stop) {
  g_log.push_back("notify " + std::to_string(N));
  *stop = kind != 0;
  return 0;
}

// Reads the flags at the moment of the call, so the log also records whether the result was still
// valid then. An entry ending in " valid" would mean that the subscriber heard before its result
// was invalidated.
KtStatus logging_subscriber(KtSubscriber *, KtGeometryElement *, KtGeometryQuery *q, KtQueryResult *r, KtNat32,
                            void *, KtBoolean *) {
  KtBitfield flags = 0;
  KiQueryResultGetFlags(r, &flags);
  g_log.push_back("invalidated " + std::to_string(q->class_id) + (flags & KI_QUERY_RESULT_VALID ? " valid" : ""));
  return 0;
}

// A one-primitive input list.
struct InputList {
  // Must be declared before list, whose initializer uses it: members are initialized in the order
  // of their declaration.
  KtPrim *prim = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON);
  _pref *list = KiPrimitiveReferenceCreate(prim);
  ~InputList() {
    // The 0 leaves the primitive alive when its list goes, so the next call destroys it exactly
    // once. A state that was given this list has to drop it, or be destroyed, before this runs.
    KiPrimitiveReferenceDestroy(list, 0);
    KiPrimitiveDestroy(prim);
  }
};

TEST_F(GeomTest, ANewStateHoldsThreeChainedClassElements) {
  KtGeometryState *st = KiGeometryStateCreate();
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->use_count, 1);
  // Index k holds the query of class k + 1, so q[0] is class 1, the one that takes the input list.
  KtGeometryQuery *q[3] = {query_of(st, 1), query_of(st, 2), query_of(st, 3)};
  for (KtNat32 k = 0; k < 3; ++k) {
    ASSERT_NE(q[k], nullptr);
    EXPECT_EQ(q[k]->class_id, k + 1);
    EXPECT_NE(q[k]->definition, nullptr);
    EXPECT_NE(q[k]->element, nullptr);
  }
  // 1 -> 2 -> 3, and nothing depends on 3.
  ASSERT_NE(q[0]->dependents, nullptr);
  EXPECT_EQ(q[0]->dependents->datum, q[1]);
  // Dependents are kept as a ring: a single entry is its own successor. Code that walks one has to
  // stop on returning to the start, not on null.
  EXPECT_EQ(q[0]->dependents->next, q[0]->dependents);
  ASSERT_NE(q[1]->dependents, nullptr);
  EXPECT_EQ(q[1]->dependents->datum, q[2]);
  EXPECT_EQ(q[2]->dependents, nullptr);
  // Namespace 1 is empty; a missing key answers null.
  KtGeometryElement *e = reinterpret_cast<KtGeometryElement *>(1);
  // The element pointer starts as 1, so the null found afterwards was written by the call and is
  // not left over from the initialization.
  EXPECT_EQ(KiGeometryStateGetElement(st, 1, key(2), &e), 0u);
  EXPECT_EQ(e, nullptr);
  // Class 1 gives the input list.
  InputList input;
  _pref *list = input.list;
  EXPECT_EQ(KiGeometryStateSetInputList(st, list), 0u);
  _pref *got = nullptr;
  EXPECT_EQ(KiGeometryStateGetInputList(st, &got), 0u);
  EXPECT_EQ(got, list);
  KtQueryResult *r = nullptr;
  EXPECT_EQ(KiGeometryStateQuery(st, 1, KI_QUERY_KEY_ANY, &r), 0u);
  ASSERT_NE(r, nullptr);
  // The result is the very pointer passed in, not a copy of the list, and the element of class 1
  // holds the same pointer as its data.
  EXPECT_EQ(r->value, list);
  EXPECT_EQ(q[0]->element->data, list);
  // Has to come before the end of the scope, where input destroys the list that this state still
  // points at.
  EXPECT_EQ(KiGeometryStateDestroy(st), 0u);
}

TEST_F(GeomTest, TheModuleStartsWithTheDefaultStateCurrent) {
  KtGeometryState *st = KiGeometryStateGet();
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st, g_pg->geometry_state.default_state);
  EXPECT_EQ(st->use_count, 2);  // made, and current
  // A non-null start value shows that asking with a null state really writes null.
  void *context = key(9);
  EXPECT_EQ(KiGeometryStateGetContext(nullptr, &context), 0u);
  EXPECT_EQ(context, nullptr);
  // For the setter a null state means the current one, as the read through st shows. The getter
  // above does not do this: it answers null for a null state.
  EXPECT_EQ(KiGeometryStateSetContext(nullptr, KI_GEOMETRY_CONTEXT_SHADOW), 0u);
  EXPECT_EQ(KiGeometryStateGetContext(st, &context), 0u);
  EXPECT_EQ(context, KI_GEOMETRY_CONTEXT_SHADOW);
  // The three classes are defined; a new class has the seven defaults only.
  KtFunc f = nullptr;
  EXPECT_EQ(KiGeometryQueryGetCallBack(1, KI_QUERY_CB_EXECUTE, &f), 0u);
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(KiGeometryQueryGetCallBack(3, KI_QUERY_CB_ADD_RESULT, &f), 0u);
  EXPECT_NE(f, nullptr);
  ASSERT_EQ(KiGeometryQueryDefinitionCreate(50), 0u);
  // There are nine kinds, 0 to 8. Execute and clear have no default, which leaves the seven that a
  // new class starts with.
  for (KtNat32 kind = 0; kind <= 8; ++kind) {
    EXPECT_EQ(KiGeometryQueryGetCallBack(50, kind, &f), 0u);
    const bool none = kind == KI_QUERY_CB_EXECUTE || kind == KI_QUERY_CB_CLEAR;
    EXPECT_EQ(f == nullptr, none) << kind;
  }
}

// The records of the geometry state come from the module's free lists 0x2000D-0x20011;
// subscribers and query definitions share the last id.
TEST_F(GeomTest, SubscribersAndQueryDefinitionsShareTheirFreeListsId) {
  KtSubscriber *sub = KiSubscriberCreate();
  ASSERT_NE(sub, nullptr);
  std::vector<KtInt32> sizes;
  {
    kitest::DiagnosticCapture diags;
    ASSERT_EQ(KiMemoryDiagnostic(0x20011), 0u);
    for (const auto &row : diags.numbered(KI_DIAG_FREELIST_REPORT)) {
      // The report gives the low part of the id, 0x11 for 0x20011, without the module's part.
      EXPECT_EQ(row.args.at(1).value.int32, 0x11);
      sizes.push_back(row.args.at(2).value.int32);
    }
  }
  // Two lists answer to the one id and the order of their rows is not part of the check, so both
  // sides are sorted before they are compared.
  std::sort(sizes.begin(), sizes.end());
  std::vector<KtInt32> expected{static_cast<KtInt32>(sizeof(KtSubscriber)),
                                static_cast<KtInt32>(sizeof(KtGeometryQueryDefinition))};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sizes, expected);
  EXPECT_EQ(KiSubscriberDestroy(sub), 0u);
}

TEST_F(GeomTest, QueryDefinitionsAndCallBackErrors) {
  EXPECT_EQ(KiGeometryQueryDefinitionCreate(7), 0u);
  EXPECT_EQ(KiGeometryQueryDefinitionCreate(7), 0x20000012u);  // already defined
  EXPECT_EQ(KiGeometryQueryDefinitionCreate(0), 0x20000012u);  // no key
  // 8 is the last kind, so 9 is refused as a bad argument. An unknown class is told apart from
  // that by status 2, as the next call shows.
  EXPECT_EQ(KiGeometryQuerySetCallBack(7, 9, as_func(counting_execute)), 0x20000012u);
  EXPECT_EQ(KiGeometryQuerySetCallBack(8, KI_QUERY_CB_EXECUTE, as_func(counting_execute)), 2u);  // unknown class
  KtFunc f = as_func(counting_execute);
  EXPECT_EQ(KiGeometryQueryGetCallBack(8, KI_QUERY_CB_EXECUTE, &f), 2u);
  EXPECT_EQ(KiGeometryQuerySetCallBack(7, KI_QUERY_CB_EXECUTE, as_func(counting_execute)), 0u);
  EXPECT_EQ(KiGeometryQueryGetCallBack(7, KI_QUERY_CB_EXECUTE, &f), 0u);
  EXPECT_EQ(f, as_func(counting_execute));
  KtGeometryQuery *q = KiGeometryQueryCreate();
  EXPECT_EQ(KiGeometryQuerySetClass(q, 8), 2u);
  // A failed KiGeometryQuerySetClass leaves the query without a definition, so the same query can
  // be given a valid class afterwards.
  EXPECT_EQ(q->definition, nullptr);
  EXPECT_EQ(KiGeometryQuerySetClass(q, 7), 0u);
  EXPECT_EQ(q->class_id, 7u);
  // The query is destroyed while its class is still defined. Destroying one without a class also
  // works but returns an error, which DestroyingAStateLetsTheClassesReleaseTheirResults checks.
  EXPECT_EQ(KiGeometryQueryDestroy(q), 0u);
  EXPECT_EQ(KiGeometryQueryDefinitionDestroy(7), 0u);
  EXPECT_EQ(KiGeometryQueryDefinitionDestroy(7), 2u);
}

TEST_F(GeomTest, ARepeatedQueryExecutesOnceAndClearsCountItsUsesDown) {
  ASSERT_EQ(KiGeometryQueryDefinitionCreate(10), 0u);
  ASSERT_EQ(KiGeometryQuerySetCallBack(10, KI_QUERY_CB_EXECUTE, as_func(counting_execute)), 0u);
  KtQueryResult *a = nullptr, *b = nullptr;
  // The state's first query of class 10 makes its element.
  ASSERT_EQ(KiGeometryStateQuery(nullptr, 10, KI_QUERY_KEY_ANY, &a), 0u);
  // A null state stands for the current one. The second request finds the valid result, so it adds
  // a use and returns the same record without executing: two uses, one execution.
  ASSERT_EQ(KiGeometryStateQuery(nullptr, 10, KI_QUERY_KEY_ANY, &b), 0u);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(g_executions.load(), 1);
  EXPECT_EQ(a->use_count, 2);
  EXPECT_EQ(a->value, key(0xBEEF));
  KtBitfield flags = 0;
  EXPECT_EQ(KiQueryResultGetFlags(a, &flags), 0u);
  EXPECT_EQ(flags, KI_QUERY_RESULT_VALID);
  // Each clear gives back one use. The count goes from 2 to 1 here and the result stays valid; the
  // next clear takes it to 0, and that is what invalidates it.
  EXPECT_EQ(KiGeometryStateQueryClear(nullptr, 10, KI_QUERY_KEY_ANY, nullptr), 0u);
  EXPECT_EQ(a->use_count, 1);
  EXPECT_TRUE(a->flags & KI_QUERY_RESULT_VALID);
  EXPECT_EQ(KiGeometryStateQueryClear(nullptr, 10, KI_QUERY_KEY_ANY, nullptr), 0u);
  EXPECT_EQ(a->use_count, 0);
  EXPECT_FALSE(a->flags & KI_QUERY_RESULT_VALID);
  // A clear without a matching query still answers 0, and the count stops at 0 instead of going
  // negative.
  EXPECT_EQ(KiGeometryStateQueryClear(nullptr, 10, KI_QUERY_KEY_ANY, nullptr), 0u);  // nothing to give back
  EXPECT_EQ(a->use_count, 0);
  // Invalid now: the next request executes again; with 0x2 every request does.
  ASSERT_EQ(KiGeometryStateQuery(nullptr, 10, KI_QUERY_KEY_ANY, &b), 0u);
  EXPECT_EQ(g_executions.load(), 2);
  // The two requests below each execute although the result is valid by then, which takes the
  // count from 2 to 4.
  KiQueryResultSetFlags(a, a->flags | KI_QUERY_RESULT_ALWAYS);
  ASSERT_EQ(KiGeometryStateQuery(nullptr, 10, KI_QUERY_KEY_ANY, &b), 0u);
  ASSERT_EQ(KiGeometryStateQuery(nullptr, 10, KI_QUERY_KEY_ANY, &b), 0u);
  EXPECT_EQ(g_executions.load(), 4);
  // A class nobody clears: the clear call-back sees the count already decreased.
  EXPECT_EQ(KiGeometryStateQueryClear(nullptr, 99, KI_QUERY_KEY_ANY, nullptr), 0u);
}

TEST_F(GeomTest, AFailedExecuteGivesNoResultAndNoUse) {
  ASSERT_EQ(KiGeometryQueryDefinitionCreate(11), 0u);
  ASSERT_EQ(KiGeometryQuerySetCallBack(11, KI_QUERY_CB_EXECUTE, as_func(failing_execute)), 0u);
  // Starts as a non-null marker so that the test can tell that a failed query writes null to its
  // output.
  KtQueryResult *r = reinterpret_cast<KtQueryResult *>(1);
  EXPECT_EQ(KiGeometryStateQuery(nullptr, 11, KI_QUERY_KEY_ANY, &r), 0x20000012u);
  EXPECT_EQ(r, nullptr);
  // The failure does not undo the set-up: the element, its query and the result record stay in the
  // state, the record with no use and no flags. This differs from an undefined class, checked at
  // the end of this test, which leaves no element.
  KtGeometryQuery *q = query_of(KiGeometryStateGet(), 11);
  ASSERT_NE(q, nullptr);
  KtQueryResult *kept = nullptr;
  EXPECT_EQ(KiGeometryQueryGetResult(q, KI_QUERY_KEY_ANY, &kept), 0u);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->use_count, 0);
  EXPECT_EQ(kept->flags, 0u);
  // A class without execute.
  ASSERT_EQ(KiGeometryQueryDefinitionCreate(12), 0u);
  EXPECT_EQ(KiGeometryStateQuery(nullptr, 12, KI_QUERY_KEY_ANY, &r), 0x20000012u);
  // An undefined class leaves no element behind.
  EXPECT_EQ(KiGeometryStateQuery(nullptr, 13, KI_QUERY_KEY_ANY, &r), 2u);
  EXPECT_EQ(r, nullptr);
  KtGeometryElement *e = nullptr;
  EXPECT_EQ(KiGeometryStateGetElement(nullptr, 0, key(13), &e), 0u);
  EXPECT_EQ(e, nullptr);
}

// Classes 1, 2 and 3 with logging notifications and counting executes in place of
// whatever the render lists define them with; clear and remove as a new class has.
void install_logging_classes() {
  // Class 60 exists just to read the remove function that a new class gets. Since a class cannot
  // be defined twice, this helper can run once per set of definitions, and a test that calls it
  // must not define 60 itself. A failing ASSERT leaves this function but not the test that called
  // it.
  ASSERT_EQ(KiGeometryQueryDefinitionCreate(60), 0u);
  KtFunc default_remove = nullptr;
  ASSERT_EQ(KiGeometryQueryGetCallBack(60, KI_QUERY_CB_REMOVE_RESULT, &default_remove), 0u);
  const KtFunc notify[] = {as_func(logging_notify<1>), as_func(logging_notify<2>), as_func(logging_notify<3>)};
  for (KtNat32 k = 1; k <= 3; ++k) {
    ASSERT_EQ(KiGeometryQuerySetCallBack(k, KI_QUERY_CB_NOTIFY_CHANGE, notify[k - 1]), 0u);
    // A new class has no clear call-back, so null is what puts this one back to the default.
    ASSERT_EQ(KiGeometryQuerySetCallBack(k, KI_QUERY_CB_CLEAR, nullptr), 0u);
    ASSERT_EQ(KiGeometryQuerySetCallBack(k, KI_QUERY_CB_REMOVE_RESULT, default_remove), 0u);
    // Class 1 keeps its own execute because that is what returns the input list; the tests still
    // compare its result with the list they set.
    if (k > 1) {
      ASSERT_EQ(KiGeometryQuerySetCallBack(k, KI_QUERY_CB_EXECUTE, as_func(counting_execute)), 0u);
    }
  }
}


TEST_F(GeomTest, SettingTheInputListNotifiesDownTheChainAndInvalidatesUpIt) {
  install_logging_classes();
  KtSubscriber *sub[3];
  KtQueryResult *r[3];
  for (KtNat32 k = 0; k < 3; ++k) {
    // The query comes first because a subscriber is attached to a result, and the result record is
    // obtained from the query. It also leaves each result valid with one use, so that the
    // invalidation below has something to undo.
    ASSERT_EQ(KiGeometryStateQuery(nullptr, k + 1, KI_QUERY_KEY_ANY, &r[k]), 0u);
    sub[k] = KiSubscriberCreate();
    ASSERT_NE(sub[k], nullptr);
    EXPECT_EQ(sub[k]->notify, nullptr);
    sub[k]->notify = logging_subscriber;
    ASSERT_EQ(KiQueryResultAddSubscriber(r[k], sub[k]), 0u);
  }
  InputList input;
  _pref *list = input.list;
  ASSERT_EQ(KiGeometryStateSetInputList(nullptr, list), 0u);
  // The class notifications run along the dependents, 1 to 3, before a subscriber hears anything.
  // The subscribers are then called on the way back, so a dependent class has dropped its result
  // before the class it depends on reports.
  const std::vector<std::string> expected = {"notify 1",      "notify 2",      "notify 3",
                                             "invalidated 3", "invalidated 2", "invalidated 1"};
  EXPECT_EQ(g_log, expected);
  for (KtQueryResult *res : r) {
    // Invalidation takes away every use at once, although nothing here called a clear. The record
    // itself stays, so the pointers in r can still be read.
    EXPECT_EQ(res->use_count, 0);
    EXPECT_FALSE(res->flags & KI_QUERY_RESULT_VALID);
  }
  // Removing an element notifies it as removed: the classes hear of it, the
  // results stay as they are.
  g_log.clear();
  KtQueryResult *again = nullptr;
  ASSERT_EQ(KiGeometryStateQuery(nullptr, 1, KI_QUERY_KEY_ANY, &again), 0u);
  EXPECT_EQ(again->value, list);
  KtGeometryElement *e1 = nullptr;
  // The pointer is fetched before the removal because afterwards the state no longer finds it
  // under the key, and removal leaves the element to the caller.
  KiGeometryStateGetElement(nullptr, 0, key(1), &e1);
  ASSERT_EQ(KiGeometryStateRemoveElement(nullptr, 0, key(1)), 0u);
  // The log has no "invalidated" entries: the notifications set stop for a removal, so the
  // subscribers are not reached.
  EXPECT_EQ(g_log, (std::vector<std::string>{"notify 1", "notify 2", "notify 3"}));
  EXPECT_TRUE(again->flags & KI_QUERY_RESULT_VALID);
  // Not destroyed: it can go back in.
  EXPECT_EQ(KiGeometryStateAddElement(nullptr, 0, key(1), e1), 0u);
  // Destroying a subscriber does not take it out of the results that list it. The loop below
  // therefore drops those lists before the next change of the input list, which would otherwise
  // call through destroyed records.
  for (KtSubscriber *s : sub) EXPECT_EQ(KiSubscriberDestroy(s), 0u);
  // The subscribers are gone: no more notifications through them.
  for (KtQueryResult *res : r) {
    KiGenericReferenceDestroy(res->subscribers, nullptr);
    res->subscribers = nullptr;
  }
  // Takes the list out of the state before input is destroyed at the end of the test.
  ASSERT_EQ(KiGeometryStateSetInputList(nullptr, nullptr), 0u);
}

// Result dependents are invalidated before the subscribers of their source hear.
TEST_F(GeomTest, DependentResultsAreInvalidatedWithTheirSource) {
  KtQueryResult *source = KiQueryResultCreate(), *dependent = KiQueryResultCreate();
  ASSERT_TRUE(source && dependent);
  source->use_count = 3;
  source->flags = dependent->flags = KI_QUERY_RESULT_VALID | KI_QUERY_RESULT_ALWAYS;
  dependent->use_count = 2;
  ASSERT_EQ(KiQueryResultAddDependent(source, dependent), 0u);
  // Source and dependent now name each other, so a walk that did not notice where it had been
  // would never return from the notification below.
  ASSERT_EQ(KiQueryResultAddDependent(dependent, source), 0u);  // a loop ends too
  // Starts as 1 to show that a change, kind 0, writes 0.
  KtBoolean stop = 1;
  EXPECT_EQ(KiQueryResultNotifyChange(nullptr, nullptr, source, 0, nullptr, &stop), 0u);
  EXPECT_EQ(stop, 0u);
  EXPECT_EQ(source->use_count, 0);
  EXPECT_EQ(dependent->use_count, 0);
  // Invalidation removes the valid flag alone; the request to execute every time survives it. The
  // use counts drop from 3 and 2 straight to 0.
  EXPECT_EQ(source->flags, KI_QUERY_RESULT_ALWAYS);
  EXPECT_EQ(dependent->flags, KI_QUERY_RESULT_ALWAYS);
  // A removal only stops the walk.
  source->use_count = 1;
  EXPECT_EQ(KiQueryResultNotifyChange(nullptr, nullptr, source, 1, nullptr, &stop), 0u);
  EXPECT_EQ(stop, 1u);
  EXPECT_EQ(source->use_count, 1);
  EXPECT_EQ(KiQueryResultNotifyChange(nullptr, nullptr, nullptr, 0, nullptr, &stop), 0x20000012u);
  EXPECT_EQ(KiQueryResultNotifyChange(nullptr, nullptr, source, 0, nullptr, nullptr), 0x20000012u);
  EXPECT_EQ(KiQueryResultDestroy(source), 0u);
  EXPECT_EQ(KiQueryResultDestroy(dependent), 0u);
}

TEST_F(GeomTest, StateUseCountsDecideDestruction) {
  kitest::DiagnosticCapture diags;
  KtGeometryState *def = KiGeometryStateGet();
  KtGeometryState *st = KiGeometryStateCreate();
  ASSERT_NE(st, nullptr);
  // A marker, not a real record: the test checks only that KiGeometryStateSet resets the field to
  // null when the state changes.
  g_pg->geometry_state.render_list_record = key(77);
  ASSERT_EQ(KiGeometryStateSet(st), 0u);
  EXPECT_EQ(g_pg->geometry_state.render_list_record, nullptr);  // it belonged to the old state
  EXPECT_EQ(KiGeometryStateGet(), st);
  // One use from creation and one from being current. The default state gave up its use as the
  // current one and falls from 2 to 1.
  EXPECT_EQ(st->use_count, 2);
  EXPECT_EQ(def->use_count, 1);
  // Still in use: warning 1230, kept.
  EXPECT_EQ(KiGeometryStateDestroy(st), 0u);
  EXPECT_TRUE(diags.has(KI_DIAG_GEOM_STATE_IN_USE));
  EXPECT_FALSE(diags.has(KI_DIAG_GEOM_STATE_CURRENT));
  EXPECT_EQ(st->use_count, 1);
  EXPECT_EQ(KiGeometryStateGet(), st);
  // Last use while current: warning 1229, the default becomes current.
  EXPECT_EQ(KiGeometryStateDestroy(st), 0u);
  EXPECT_TRUE(diags.has(KI_DIAG_GEOM_STATE_CURRENT));
  EXPECT_EQ(KiGeometryStateGet(), def);
  EXPECT_EQ(def->use_count, 2);
  // A state that is not current goes at its last use, without a warning.
  diags.clear();
  KtGeometryState *other = KiGeometryStateCreate();
  EXPECT_EQ(KiGeometryStateDestroy(other), 0u);
  EXPECT_TRUE(diags.all().empty());
  // The default state is refused.
  EXPECT_EQ(KiGeometryStateDestroy(def), 0x20000012u);
  EXPECT_TRUE(diags.has(KI_DIAG_GEOM_STATE_DEFAULT));
  // The refusal comes without giving back a use, so the default state still counts 2: made, and
  // current.
  EXPECT_EQ(def->use_count, 2);
  // Counts below 0 are reported and the operation goes on.
  KtGeometryState *low = KiGeometryStateCreate();
  ASSERT_EQ(KiGeometryStateSet(low), 0u);
  // Forces the fault: with 0 uses on a state that is still current, switching away subtracts one
  // more and the count becomes -1, the value expected in the third argument.
  low->use_count = 0;
  EXPECT_EQ(KiGeometryStateSet(def), 0u);
  ASSERT_EQ(diags.numbered(KI_DIAG_GEOM_STATE_USE_COUNT).size(), 1u);
  const kitest::Diagnostic d = diags.numbered(KI_DIAG_GEOM_STATE_USE_COUNT)[0];
  EXPECT_EQ(d.status, KI_STATUS_WARNING);
  EXPECT_EQ(d.module, 2u);
  ASSERT_EQ(d.args.size(), 3u);
  EXPECT_EQ(d.strings[0], "KtGeometryState");
  EXPECT_EQ(d.args[1].value.ptr, low);
  EXPECT_EQ(d.args[2].value.int32, -1);
  EXPECT_EQ(KiGeometryStateGet(), def);
  // Puts the count back from -1 to a single use, so that the destroy below is an ordinary last one
  // and frees the state.
  low->use_count = 1;
  EXPECT_EQ(KiGeometryStateDestroy(low), 0u);
}

TEST_F(GeomTest, WarningsNameWhatWasWrong) {
  KtGeometryState *st = KiGeometryStateGet();
  KtGeometryElement *e = KiGeometryElementCreate();
  ASSERT_NE(e, nullptr);
  // Key 5 in namespace 1 is now taken, which the "key present" row needs. Key 6 must stay free,
  // because "key absent" and "add null element" both use it.
  ASSERT_EQ(KiGeometryStateAddElement(st, 1, key(5), e), 0u);
  KtGeometryElement *out = nullptr;
  KtQueryResult *res = nullptr;
  KtGeometryQuery *q = nullptr;
  struct Row {
    const char *what;
    // A std::function because some rows capture the local variables and others capture nothing;
    // their lambda types differ but one table has to hold them.
    std::function<KtStatus()> call;
    KtStatus status;
    KtNat32 number;
    const char *first_string;  // null: no string argument first
  };
  const Row rows[] = {
      {"destroy null state", [] { return KiGeometryStateDestroy(nullptr); }, 0x20000012u, 1221, "KtGeometryState"},
      {"destroy null element", [] { return KiGeometryElementDestroy(nullptr); }, 0x20000012u, 1221,
       "KtGeometryElement"},
      {"destroy null query", [] { return KiGeometryQueryDestroy(nullptr); }, 0x20000012u, 1221, "KtGeometryQuery"},
      {"destroy null result", [] { return KiQueryResultDestroy(nullptr); }, 0x20000012u, 1221, "KtQueryResult"},
      {"destroy null subscriber", [] { return KiSubscriberDestroy(nullptr); }, 0x20000012u, 1221, "KtSubscriber"},
      {"set null state", [] { return KiGeometryStateSet(nullptr); }, 0x20000012u, 1222, nullptr},
      {"query of null element", [&] { return KiGeometryElementGetQuery(nullptr, 1, &q); }, 0x20000012u, 1223,
       "KtGeometryState"},
      {"data of null element", [] { return KiGeometryElementSetData(nullptr, nullptr); }, 0x20000012u, 1224,
       "KtGeometryElement"},
      {"add query to null element", [&] { return KiGeometryElementAddQuery(nullptr, q); }, 0x20000012u, 1224,
       "KtGeometryElement"},
      {"result of null query", [&] { return KiGeometryQueryGetResult(nullptr, nullptr, &res); }, 0x20000012u, 1224,
       "KtGeometryQuery"},
      {"add result to null query", [&] { return KiGeometryQueryAddResult(nullptr, nullptr, res); }, 0x20000012u,
       1224, "KtGeometryQuery"},
      {"data under a missing key", [] { return KiGeometryStateElementSetData(nullptr, key(40), nullptr); },
       0x20000012u, 1224, "KtGeometryElement"},
      {"add null element", [&] { return KiGeometryStateAddElement(st, 1, key(6), nullptr); }, 0x20000012u, 1225,
       nullptr},
      {"bad namespace", [&] { return KiGeometryStateGetElement(st, 2, key(1), &out); }, 0x20000012u, 1226,
       "KiGeometryStateGetElement"},
      {"bad namespace in add", [&] { return KiGeometryStateAddElement(st, 7, key(1), e); }, 0x20000012u, 1226,
       "KiGeometryStateAddElement"},
      {"bad namespace in remove", [&] { return KiGeometryStateRemoveElement(st, 3, key(1)); }, 0x20000012u, 1226,
       "KiGeometryStateRemoveElement"},
      {"key present", [&] { return KiGeometryStateAddElement(st, 1, key(5), e); }, 0x20000012u, 1227, nullptr},
      {"key absent", [&] { return KiGeometryStateRemoveElement(st, 1, key(6)); }, 0x20000022u, 1228, nullptr},
  };
  for (const Row &r : rows) {
    // A new capture for each row, so that the count of exactly one warning concerns that call
    // alone.
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(r.call(), r.status) << r.what;
    ASSERT_EQ(diags.all().size(), 1u) << r.what;
    const kitest::Diagnostic &d = diags.all()[0];
    EXPECT_EQ(d.number, r.number) << r.what;
    EXPECT_EQ(d.status, KI_STATUS_WARNING) << r.what;
    EXPECT_EQ(d.module, 2u) << r.what;
    if (r.first_string) {
      ASSERT_FALSE(d.strings.empty()) << r.what;
      EXPECT_EQ(d.strings[0], r.first_string) << r.what;
    }
  }
  // The arguments of 1226, 1227 and 1228.
  kitest::DiagnosticCapture diags;
  KiGeometryStateGetElement(st, 2, key(1), &out);
  KiGeometryStateAddElement(st, 1, key(5), e);
  KiGeometryStateRemoveElement(st, 1, key(6));
  // The three calls above share one capture, so the index follows the order of the calls: 0 is the
  // bad namespace, 1 the key present, 2 the key absent.
  ASSERT_EQ(diags.all().size(), 3u);
  EXPECT_EQ(diags.all()[0].args[1].value.nat32, 2u);
  const auto &present = diags.all()[1].args;
  ASSERT_EQ(present.size(), 3u);
  // The two key warnings order their arguments differently: the present key comes as state, key,
  // namespace, and the absent one as key, namespace, state.
  EXPECT_EQ(present[0].value.ptr, st);
  EXPECT_EQ(present[1].value.ptr, key(5));
  EXPECT_EQ(present[2].value.nat32, 1u);
  const auto &absent = diags.all()[2].args;
  ASSERT_EQ(absent.size(), 3u);
  EXPECT_EQ(absent[0].value.ptr, key(6));
  EXPECT_EQ(absent[1].value.nat32, 1u);
  EXPECT_EQ(absent[2].value.ptr, st);
  // Removal hands the element back without destroying it, so the test still has to destroy it. The
  // refused adds in the table left e under key 5 only.
  EXPECT_EQ(KiGeometryStateRemoveElement(st, 1, key(5)), 0u);
  EXPECT_EQ(KiGeometryElementDestroy(e), 0u);
}

TEST_F(GeomTest, ResultAccessorsCheckTheirArguments) {
  KtQueryResult *r = KiQueryResultCreate();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->use_count, 0);
  EXPECT_EQ(r->value, nullptr);
  // Reading from a null result counts as success and gives 0 or null, while a null output pointer
  // or writing to a null result is refused. The start value 7 shows that the 0 is written.
  KtBitfield flags = 7;
  EXPECT_EQ(KiQueryResultGetFlags(nullptr, &flags), 0u);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(KiQueryResultGetFlags(r, nullptr), 0x20000012u);
  EXPECT_EQ(KiQueryResultSetFlags(nullptr, 1), 0x20000012u);
  void *value = key(3);
  EXPECT_EQ(KiQueryResultGetResult(nullptr, &value), 0u);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(KiQueryResultGetResult(r, nullptr), 0x20000012u);
  EXPECT_EQ(KiQueryResultSetResult(nullptr, value), 0x20000012u);
  EXPECT_EQ(KiQueryResultSetResult(r, key(8)), 0u);
  EXPECT_EQ(KiQueryResultGetResult(r, &value), 0u);
  EXPECT_EQ(value, key(8));
  KtBoolean stop = 0;
  EXPECT_EQ(KiSubscriberNotifyChange(nullptr, nullptr, nullptr, r, 0, nullptr, &stop), 0x20000012u);
  KtSubscriber *s = KiSubscriberCreate();
  EXPECT_EQ(KiSubscriberNotifyChange(s, nullptr, nullptr, r, 0, nullptr, nullptr), 0x20000012u);
  EXPECT_EQ(KiSubscriberNotifyChange(s, nullptr, nullptr, r, 0, nullptr, &stop), 0u);  // no function
  EXPECT_EQ(KiSubscriberDestroy(s), 0u);
  EXPECT_EQ(KiQueryResultDestroy(r), 0u);
  // Operations not provided, and the debug operations.
  EXPECT_EQ(KiGeometryStateElementGetData(nullptr, nullptr, &value), 0x100u);
  // These operations answer 0x100 even for null arguments, instead of the 0x20000012 that a null
  // argument gives elsewhere in this test.
  EXPECT_EQ(KiGeometryStateWrite(nullptr, nullptr), 0x100u);
  EXPECT_EQ(KiQueryResultRemoveSubscriber(nullptr, nullptr), 0x100u);
  EXPECT_EQ(KiGeometryQueryRemoveDependent(nullptr, nullptr), 0x100u);
  EXPECT_EQ(KiGeometryStateDebug(nullptr), 0u);
  EXPECT_EQ(KiSubscriberDebug(nullptr), 0u);
}

std::vector<KtQueryResult *> g_removed;
// Keeps the pointer for comparison and does not destroy the record. The test compares the address
// after the state is gone and does not read through it.
KtStatus recording_remove(KtGeometryQuery *, void *, KtQueryResult *r) {
  g_removed.push_back(r);
  return 0;
}

TEST_F(GeomTest, DestroyingAStateLetsTheClassesReleaseTheirResults) {
  ASSERT_EQ(KiGeometryQueryDefinitionCreate(20), 0u);
  ASSERT_EQ(KiGeometryQuerySetCallBack(20, KI_QUERY_CB_EXECUTE, as_func(counting_execute)), 0u);
  ASSERT_EQ(KiGeometryQuerySetCallBack(20, KI_QUERY_CB_REMOVE_RESULT, as_func(recording_remove)), 0u);
  KtGeometryState *st = KiGeometryStateCreate();
  KtQueryResult *r = nullptr;
  ASSERT_EQ(KiGeometryStateQuery(st, 20, KI_QUERY_KEY_ANY, &r), 0u);
  // The use taken by the query was never cleared. The state is destroyed all the same, and the
  // class is asked to remove the result once.
  EXPECT_EQ(KiGeometryStateDestroy(st), 0u);
  ASSERT_EQ(g_removed.size(), 1u);
  EXPECT_EQ(g_removed[0], r);
  // A query that never had a class: warned of, its record goes all the same.
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiGeometryQueryDestroy(KiGeometryQueryCreate()), 0x20000012u);
  EXPECT_TRUE(diags.has(KI_DIAG_GEOM_STATE_DESTROY_NULL));
}

// A subscriber that calls back into the geometry state: nested queries work, and
// a nested change of the same input list does not enter the chain being notified.
int g_nested = 0;
// Runs in the middle of a notification, while the state is locked by the same thread. The statuses
// are joined with OR, so one failing call is enough to make the whole return value non-zero and
// show up in the caller's status.
KtStatus reentrant_subscriber(KtSubscriber *, KtGeometryElement *, KtGeometryQuery *, KtQueryResult *, KtNat32,
                              void *, KtBoolean *) {
  ++g_nested;
  KtQueryResult *r = nullptr;
  KtStatus s = KiGeometryStateQuery(nullptr, 30, KI_QUERY_KEY_ANY, &r);
  s |= KiGeometryStateQueryClear(nullptr, 30, KI_QUERY_KEY_ANY, nullptr);
  _pref *list = nullptr;
  s |= KiGeometryStateGetInputList(KiGeometryStateGet(), &list);
  // Sets the same list again from inside its own notification. If this entered the chain, it would
  // come back to this subscriber without end; the test sees g_nested rise by exactly 1 for each
  // outer call.
  s |= KiGeometryStateSetInputList(nullptr, list);
  return s;
}

TEST_F(GeomTest, SubscribersMayCallBackIntoTheState) {
  ASSERT_EQ(KiGeometryQueryDefinitionCreate(30), 0u);
  ASSERT_EQ(KiGeometryQuerySetCallBack(30, KI_QUERY_CB_EXECUTE, as_func(counting_execute)), 0u);
  install_logging_classes();
  KtQueryResult *r = nullptr;
  ASSERT_EQ(KiGeometryStateQuery(nullptr, 2, KI_QUERY_KEY_ANY, &r), 0u);
  KtSubscriber *s = KiSubscriberCreate();
  s->notify = reentrant_subscriber;
  // The subscriber hangs on class 2, so it is reached through the chain from class 1 and not
  // directly by the element whose data changes.
  ASSERT_EQ(KiQueryResultAddSubscriber(r, s), 0u);
  // Notified from another thread while this one waits: the lock is recursive on
  // the notifying thread only.
  KtStatus status = 1;
  std::thread t([&] { status = KiGeometryStateSetInputList(nullptr, nullptr); });
  // The join also orders the memory accesses: status and g_nested are plain variables, written on
  // the other thread and read here only after it has ended.
  t.join();
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(g_nested, 1);
  EXPECT_EQ(KiGeometryStateSetInputList(nullptr, nullptr), 0u);
  // The first change already invalidated the result and nobody asked for it again, yet the
  // subscriber hears of the second one too.
  EXPECT_EQ(g_nested, 2);
  KiGenericReferenceDestroy(r->subscribers, nullptr);
  r->subscribers = nullptr;
  KiSubscriberDestroy(s);
}

TEST_F(GeomTest, ThreadsShareAStateUnderItsLock) {
  ASSERT_EQ(KiGeometryQueryDefinitionCreate(40), 0u);
  ASSERT_EQ(KiGeometryQuerySetCallBack(40, KI_QUERY_CB_EXECUTE, as_func(counting_execute)), 0u);
  install_logging_classes();
  constexpr int kThreads = 4, kRounds = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        KtQueryResult *r = nullptr;
        if (KiGeometryStateQuery(nullptr, 40, KI_QUERY_KEY_ANY, &r) != 0 || !r) failures.fetch_add(1);
        // Only thread 0 does this, 20 times in its 2000 rounds. The logging notifications
        // therefore append to g_log, a plain vector, from one thread.
        if (t == 0 && i % 100 == 0) KiGeometryStateSetInputList(nullptr, nullptr);  // invalidates
        if (KiGeometryStateQueryClear(nullptr, 40, KI_QUERY_KEY_ANY, nullptr) != 0) failures.fetch_add(1);
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  KtQueryResult *r = nullptr;
  ASSERT_EQ(KiGeometryStateQuery(nullptr, 40, KI_QUERY_KEY_ANY, &r), 0u);
  // The one use is that of the query just made. The 8000 pairs of query and clear before it have
  // to cancel out; a use left behind would make this 2 or more.
  EXPECT_EQ(r->use_count, 1);  // every use given back
}

TEST_F(GeomTest, GeometryStateCallBackIds) {
  const struct {
    // Callers reach these functions by number, so each id has to keep its function. The signatures
    // differ, which is why as_func brings them to one type that a single table can hold and
    // compare.
    KtNat32 id;
    KtFunc function;
  } rows[] = {
      {0x20400, as_func(KiSubscriberDebug)},
      {0x20405, as_func(KiSubscriberNotifyChange)},
      {0x20412, as_func(KiQueryResultCreate)},
      {0x2041A, as_func(KiGeometryQuerySetCallBack)},
      {0x2041F, as_func(KiGeometryQueryDefinitionDestroy)},
      {0x20420, as_func(KiGeometryQueryDefinitionCreate)},
      {0x2042F, as_func(KiGeometryStateGetInputList)},
      {0x20432, as_func(KiGeometryStateQuery)},
      {0x20439, as_func(KiGeometryStateSet)},
      {0x2043B, as_func(KiGeometryStateCreate)},
      {0x20440, as_func(KiPrimitiveCreateProcedural)},
      {0x20444, as_func(KiProceduralClassCreate)},
      {0x204C5, as_func(KiProceduralClassGetName)},
  };
  for (const auto &r : rows) EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
}

}  // namespace
