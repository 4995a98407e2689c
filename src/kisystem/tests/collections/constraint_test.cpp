// Parameter constraints: the registry of constraint types, the generic operations
// and the four built-in types.

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_param.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kisystem.h"
#include "ss_internal.h"

namespace {

using kitest::DiagnosticCapture;
using kitest::KernelUp;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Members are built in order and torn down in reverse, so the capture in diags starts after the
// KernelUp member and ends before it. Every test gets its own fixture object, which is why a test
// may terminate the registry or leave new ids registered.
class Constraints : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(KI_FAILED(up.init_status)); }
  KernelUp up;
  DiagnosticCapture diags;
};

// ---- building constraints ----------------------------------------------------------------

template <typename T> T *owned_array(std::initializer_list<T> values) {
  // The block comes from KiAllocate because the callers hand it to KiParamConstraintModify and do
  // not free it after a successful call. T has to be a plain type, as the values are assigned into
  // raw memory.
  T *a = static_cast<T *>(KiAllocate(static_cast<KtNat32>(values.size() * sizeof(T))));
  std::copy(values.begin(), values.end(), a);
  return a;
}

// Both the pointer array and each string are separate kernel allocations, and the callers hand the
// whole set over without freeing any part of it.
char **owned_strings(std::initializer_list<const char *> texts) {
  auto **a = static_cast<char **>(KiAllocate(static_cast<KtNat32>(texts.size() * sizeof(char *))));
  size_t i = 0;
  for (const char *t : texts) a[i++] = KsStringNew(t);
  return a;
}

// Only the type is set here; the matching member of the value union is left to the caller.
_data typed(KtType type) {
  _data d = ki::data_none();
  d.type = type;
  return d;
}

_data data_colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = typed(KI_TYPE_COLOUR);
  d.value.colour = {r, g, b};
  return d;
}

_data data_enum(KtEnum v) {
  _data d = typed(KI_TYPE_ENUM);
  d.value.enumeration = v;
  return d;
}

// Modify takes an array of pointers. The first two point at this function's own copies and so are
// valid only during the call, while third goes through as given and may be null, which the value
// lists read as "no names".
KtStatus modify3(KtParamConstraint *c, _data a, _data b, _data *third) {
  _data *args[3] = {&a, &b, third};
  return KiParamConstraintModify(c, args);
}

// A value range over `type` with the given limits and flags (count pairs each).
template <typename T>
KtParamConstraint *range(KtType type, KtNat32 count, std::initializer_list<T> limits,
                         std::initializer_list<KtBoolean> flags) {
  // Null means the constraint type does not serve this value type; the callers assert on it.
  KtParamConstraint *c = KiParamConstraintCreate(type, KI_CONSTRAINT_RANGE);
  if (!c) return nullptr;
  _data f = ki::data_ptr(owned_array(flags));
  // data_ptr yields a plain pointer type, which Modify refuses for the flags, so the type is
  // corrected by hand.
  f.type = KI_TYPE_BOOLEAN_PTR;
  // Limits and flags both run lower, upper, lower, upper, so a count of 3 needs six of each. T
  // must be the base type of the value type, such as KtFloat for a colour, because the array
  // travels as an untyped pointer.
  EXPECT_EQ(modify3(c, ki::data_nat32(count), ki::data_ptr(owned_array(limits)), &f), 0u);
  return c;
}

// The id is a parameter so that the enumeration, the bitfield and a clone of the enumeration can
// share this helper.
KtParamConstraint *value_list(KtType type, KtNat32 id, std::initializer_list<KtNat32> values,
                              char **names = nullptr) {
  KtParamConstraint *c = KiParamConstraintCreate(type, id);
  if (!c) return nullptr;
  _data n = ki::data_ptr(names);
  // Without names the third argument itself is null, rather than a data item that holds a null
  // pointer.
  EXPECT_EQ(modify3(c, ki::data_nat32(static_cast<KtNat32>(values.size())), ki::data_ptr(owned_array(values)),
                    names ? &n : nullptr),
            0u);
  return c;
}

KtParamConstraint *string_list(std::initializer_list<const char *> texts) {
  KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_STRING, KI_CONSTRAINT_STRINGS);
  if (!c) return nullptr;
  _data a = ki::data_nat32(static_cast<KtNat32>(texts.size()));
  _data b = ki::data_ptr(owned_strings(texts));
  // A string list takes two arguments, the count and the array, so modify3 with its three slots is
  // not used.
  _data *args[2] = {&a, &b};
  EXPECT_EQ(KiParamConstraintModify(c, args), 0u);
  return c;
}

// The text is copied into a std::string at once, because the returned pointer refers to text kept
// for the calling thread, which a later enquiry may replace.
std::string text_of(const KtParamConstraint *c) {
  _data out = ki::data_none();
  EXPECT_EQ(KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_TEXT, &out), 0u);
  EXPECT_EQ(out.type, KtType{KI_TYPE_STRING});
  return out.value.string ? out.value.string : "<null>";
}

// The in-range flag, or -1 when the check failed.
int check(const KtParamConstraint *c, const _data &v) {
  // 7 is neither 0 nor 1, so a check that leaves the flag untouched is noticed: a failure must
  // have set it to 0, and a success would return 7, which no test expects.
  KtBoolean flag = 7;
  const KtStatus s = KiParamConstraintCheckValue(c, &v, &flag);
  if (s != 0) {
    EXPECT_EQ(s, kBad);
    EXPECT_EQ(flag, 0u);
    return -1;
  }
  return static_cast<int>(flag);
}

// This also requires status 0, so it does not suit two constraints of a type without a compare
// function, where the comparison itself fails.
bool equal(const KtParamConstraint *a, const KtParamConstraint *b) {
  KtBoolean e = 7;
  EXPECT_EQ(ks_ss_param_const_compare(a, b, &e), 0u);
  return e != 0;
}

// ---- a constraint type of the test's own ------------------------------------------------------

struct Own {
  // The header has to stay the first member: then its address is also that of the whole record,
  // and own_destroy can free the block through the header pointer.
  KtParamConstraint header;
  KtNat32 payload;
};
// The destroy function receives nothing but the constraint, so the count is kept in a global. Each
// test that reads it sets it to 0 first.
int g_own_destroyed = 0;

KtParamConstraint *own_create(KtType type) {
  // Returning null is how a create function refuses a value type.
  if (type != KI_TYPE_INT32) return nullptr;
  auto *o = static_cast<Own *>(KiAllocate(sizeof(Own)));
  // Clears header and payload together, so the record starts with a holder count of 0.
  std::memset(o, 0, sizeof *o);
  return &o->header;
}
KtStatus own_destroy(KtParamConstraint *c) {
  ++g_own_destroyed;
  KiDeallocate(c);
  return 0;
}
// In range when the value is even.
KtStatus own_check(const KtParamConstraint *, const _data *v, KtBoolean *in) {
  // A wrong type is a failed check, not an out-of-range value, and *in is left unwritten here.
  if (v->type != KI_TYPE_INT32) return kBad;
  *in = v->value.int32 % 2 == 0;
  return 0;
}
// Halves the value before the check.
KtStatus own_prepare(const _data *v, _data *out) {
  *out = *v;
  // Only the copy is changed, after its type has been carried over. Integer division cuts off the
  // remainder, so 6 becomes 3 and 5 becomes 2.
  out->value.int32 /= 2;
  return 0;
}

// Create opens the pending type, the set calls fill it and commit registers it, so the order is
// fixed. The statuses are combined with OR: 0 means that every step worked, while a nonzero result
// is only good as a sign of failure.
KtStatus commit_own(KtNat32 id, bool with_destroy = false, bool with_prepare = false) {
  KtStatus s = KiParamConstraintTypeCreate(id);
  s |= KiParamConstraintTypeSetFunc(KI_CONSTRAINT_FUNC_CREATE, ki::as_func(own_create));
  s |= KiParamConstraintTypeSetFunc(KI_CONSTRAINT_FUNC_CHECK, ki::as_func(own_check));
  if (with_destroy) s |= KiParamConstraintTypeSetFunc(KI_CONSTRAINT_FUNC_DESTROY, ki::as_func(own_destroy));
  if (with_prepare) s |= KiParamConstraintTypeSetFunc(KI_CONSTRAINT_FUNC_PREPARE, ki::as_func(own_prepare));
  return s | KiParamConstraintTypeCommit();
}

// ---- registry ------------------------------------------------------------------------------------

TEST_F(Constraints, BuiltInTypesServeTheirValueTypes) {
  // Each row lists value types for which create must succeed and others for which it must return
  // null.
  const struct {
    KtNat32 id;
    std::vector<KtType> served, refused;
  } cases[] = {
      {KI_CONSTRAINT_RANGE,
       {KI_TYPE_INT32, KI_TYPE_NAT32, KI_TYPE_FLOAT, KI_TYPE_DOUBLE, KI_TYPE_COLOUR, KI_TYPE_VECTOR, KI_TYPE_POINT,
        KI_TYPE_DOUBLE_POINT, KI_TYPE_DOUBLE_VECTOR},
       {KI_TYPE_STRING, KI_TYPE_ENUM, KI_TYPE_NAT8, KI_TYPE_HPOINT}},
      {KI_CONSTRAINT_ENUM,
       {KI_TYPE_ENUM, KI_TYPE_BOOLEAN, KI_TYPE_BITFIELD, KI_TYPE_SHADER, KI_TYPE_INTERFACE},
       {KI_TYPE_NAT32, KI_TYPE_STRING}},
      {KI_CONSTRAINT_STRINGS, {KI_TYPE_STRING}, {KI_TYPE_POINTER, KI_TYPE_ENUM}},
      {KI_CONSTRAINT_BITFIELD, {KI_TYPE_BITFIELD, KI_TYPE_ENUM}, {KI_TYPE_FLOAT}},
  };
  for (const auto &k : cases) {
    for (KtType t : k.served) {
      KtParamConstraint *c = KiParamConstraintCreate(t, k.id);
      ASSERT_NE(c, nullptr) << "type " << k.id << " value type " << t;
      // A new constraint has no holder; the creator's pointer does not count as one. A single
      // destroy therefore ends it.
      EXPECT_EQ(c->holders, 0u);
      _data out = ki::data_none();
      EXPECT_EQ(KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_TYPE, &out), 0u);
      EXPECT_EQ(out.type, KtType{KI_TYPE_ENUM});
      EXPECT_EQ(out.value.enumeration, k.id);
      EXPECT_EQ(KiParamConstraintDestroy(c), 0u);
    }
    for (KtType t : k.refused) EXPECT_EQ(KiParamConstraintCreate(t, k.id), nullptr) << k.id << " " << t;
  }
  // Refusing a value type is silent, in contrast to the unknown constraint type below, which is
  // reported with its number.
  EXPECT_TRUE(diags.all().empty());

  // An unknown type number.
  EXPECT_EQ(KiParamConstraintCreate(KI_TYPE_INT32, 9), nullptr);
  auto d = diags.numbered(1269);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, kBad);
  EXPECT_EQ(d[0].module, KI_MODULE_SYSTEM);
  ASSERT_EQ(d[0].args.size(), 1u);
  EXPECT_EQ(d[0].args[0].value.nat32, 9u);

  // The start-up registration runs once.
  EXPECT_EQ(ks_ss_constraint_types_initialise(), kBad);
}

TEST_F(Constraints, BuildingATypeFollowsThePendingRules) {
  // A registered id cannot be created again.
  EXPECT_EQ(KiParamConstraintTypeCreate(KI_CONSTRAINT_RANGE), kBad);
  auto d = diags.numbered(1266);
  ASSERT_EQ(d.size(), 1u);
  // The diagnostic carries the id that was asked for, here that of the range.
  EXPECT_EQ(d[0].args[0].value.nat32, 1u);

  // Nothing pending: setting and committing are refused without diagnostic.
  diags.clear();
  // The capture was cleared first, so the empty check below speaks for these two calls alone.
  EXPECT_EQ(KiParamConstraintTypeSetFunc(KI_CONSTRAINT_FUNC_CHECK, ki::as_func(own_check)), kBad);
  EXPECT_EQ(KiParamConstraintTypeCommit(), kBad);
  EXPECT_TRUE(diags.all().empty());

  ASSERT_EQ(KiParamConstraintTypeCreate(40), 0u);
  // Type 40 is still pending, which blocks both a new type and a clone, even though 41 itself is
  // free.
  EXPECT_EQ(KiParamConstraintTypeCreate(41), kBad);    // one at a time
  EXPECT_EQ(KiParamConstraintTypeClone(41, 2), kBad);
  // 8 is not a function slot. The call is refused and reported, but the pending type survives and
  // is filled in further down.
  EXPECT_EQ(KiParamConstraintTypeSetFunc(8, ki::as_func(own_check)), kBad);
  d = diags.numbered(1268);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].args[0].value.nat32, 8u);

  // Without create or check the type stays pending.
  EXPECT_EQ(KiParamConstraintTypeSetFunc(KI_CONSTRAINT_FUNC_CREATE, ki::as_func(own_create)), 0u);
  // Only the create function is set at this point, so the commit fails for want of a check
  // function.
  EXPECT_EQ(KiParamConstraintTypeCommit(), kBad);
  EXPECT_EQ(diags.numbered(1267).size(), 1u);
  EXPECT_EQ(KiParamConstraintCreate(KI_TYPE_INT32, 40), nullptr);  // not registered yet
  // Adding the missing function is enough; the create function set before the failed commit is
  // still there.
  EXPECT_EQ(KiParamConstraintTypeSetFunc(KI_CONSTRAINT_FUNC_CHECK, ki::as_func(own_check)), 0u);
  EXPECT_EQ(KiParamConstraintTypeCommit(), 0u);
  EXPECT_EQ(KiParamConstraintTypeCommit(), kBad);  // nothing pending any more

  KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_INT32, 40);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(check(c, ki::data_int32(4)), 1);
  EXPECT_EQ(check(c, ki::data_int32(5)), 0);
  EXPECT_EQ(KiParamConstraintDestroy(c), 0u);  // no destroy function: the record is freed
  EXPECT_EQ(KiParamConstraintTypeCreate(40), kBad);
}

TEST_F(Constraints, CloningCopiesARegisteredType) {
  // The new id comes first and the source second. Here the new id, 4, is taken, and it is the one
  // reported.
  EXPECT_EQ(KiParamConstraintTypeClone(KI_CONSTRAINT_BITFIELD, KI_CONSTRAINT_ENUM), kBad);
  auto d = diags.numbered(1266);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].args[0].value.nat32, 4u);
  // Now the new id is free but the source is unknown, and the diagnostic names the source. Neither
  // refusal leaves a type pending, or the clone of 50 further down would fail.
  EXPECT_EQ(KiParamConstraintTypeClone(50, 77), kBad);
  d = diags.numbered(1254);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, kBad);
  EXPECT_EQ(d[0].args[0].value.nat32, 77u);

  // A clone of the enumeration with only its check replaced (as the bitfield is made).
  ASSERT_EQ(KiParamConstraintTypeClone(50, KI_CONSTRAINT_ENUM), 0u);
  ASSERT_EQ(KiParamConstraintTypeSetFunc(KI_CONSTRAINT_FUNC_CHECK, ki::as_func(own_check)), 0u);
  ASSERT_EQ(KiParamConstraintTypeCommit(), 0u);
  // Create and modify still come from the enumeration, so the shared helper works on the cloned
  // id.
  KtParamConstraint *c = value_list(KI_TYPE_ENUM, 50, {3, 5});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(text_of(c), "{ 3, 5 }");  // the enumeration's own text form
  // The replaced check ignores the list: 2 is not among 3 and 5, but it is even.
  EXPECT_EQ(check(c, ki::data_int32(2)), 1);
  KiParamConstraintDestroy(c);
}

TEST_F(Constraints, CloningNeedsTheRegistry) {
  ASSERT_EQ(ks_ss_constraint_types_terminate(), 0u);
  // With no registry at all the refusal is silent, unlike an unknown source in an existing
  // registry, which is reported.
  EXPECT_EQ(KiParamConstraintTypeClone(50, KI_CONSTRAINT_ENUM), kBad);
  EXPECT_TRUE(diags.all().empty());
  EXPECT_EQ(KiParamConstraintCreate(KI_TYPE_INT32, KI_CONSTRAINT_RANGE), nullptr);
  // The first commit makes the registry again.
  ASSERT_EQ(commit_own(60), 0u);
  // The registry made by that commit does not bring the built-in types back; they need the
  // start-up call.
  KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_INT32, 60);
  ASSERT_NE(c, nullptr);
  KiParamConstraintDestroy(c);
  // Initialising is refused as long as any registry exists, even one that was made by a commit. It
  // has to be terminated before the built-in types can be registered again.
  ASSERT_EQ(ks_ss_constraint_types_initialise(), kBad);  // the registry exists
  ASSERT_EQ(ks_ss_constraint_types_terminate(), 0u);
  ASSERT_EQ(ks_ss_constraint_types_initialise(), 0u);
  c = KiParamConstraintCreate(KI_TYPE_INT32, KI_CONSTRAINT_RANGE);
  ASSERT_NE(c, nullptr);
  KiParamConstraintDestroy(c);
}

TEST_F(Constraints, TerminationFreesATypeLeftPending) {
  ASSERT_EQ(KiParamConstraintTypeCreate(70), 0u);
  ASSERT_EQ(ks_ss_constraint_types_terminate(), 0u);  // the leak checker sees the rest
  // The pending type went with the registry, so there is nothing left to commit.
  EXPECT_EQ(KiParamConstraintTypeCommit(), kBad);
}

TEST_F(Constraints, OptionalSlotsOfAType) {
  // 80 has a prepare function and 81 has none; neither has a destroy function.
  ASSERT_EQ(commit_own(80, false, true), 0u);
  ASSERT_EQ(commit_own(81), 0u);
  KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_INT32, 80);
  KtParamConstraint *other = KiParamConstraintCreate(KI_TYPE_INT32, 80);
  KtParamConstraint *foreign = KiParamConstraintCreate(KI_TYPE_INT32, 81);
  ASSERT_TRUE(c && other && foreign);

  // The prepare function turns the value before the check; the caller's value stays.
  _data v = ki::data_int32(6);
  EXPECT_EQ(check(c, v), 0);  // 6 / 2 = 3 is odd
  EXPECT_EQ(v.value.int32, 6);
  // 4 is halved to 2, which is even.
  EXPECT_EQ(check(c, ki::data_int32(4)), 1);
  // Type 81 has no prepare step, so 6 is tested as it is and passes, while type 80 refused the
  // same value.
  EXPECT_EQ(check(foreign, ki::data_int32(6)), 1);

  // A type without an enquire function still answers the text query with status 0 and a fixed
  // text, whereas other queries fail.
  EXPECT_EQ(text_of(c), "NOT AVAILABLE");
  // The item starts as an integer so that the null type afterwards proves the failed enquiry reset
  // it.
  _data out = ki::data_int32(5);
  EXPECT_EQ(KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_COUNT, &out), kBad);
  EXPECT_EQ(out.type, KtType{KI_TYPE_NULL});
  _data n = ki::data_nat32(1);
  // All three slots are filled, so the refusal is due to the missing modify function and not to a
  // null argument.
  _data *args[3] = {&n, &n, &n};
  EXPECT_EQ(KiParamConstraintModify(c, args), kBad);

  KtBoolean e = 7;
  // The compare function is needed only for two different constraints of one type. Different
  // types, the same pointer and null pointers are settled without it, with status 0, as the next
  // calls show.
  EXPECT_EQ(ks_ss_param_const_compare(c, other, &e), kBad);  // same type, no compare function
  EXPECT_EQ(ks_ss_param_const_compare(c, foreign, &e), 0u);
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(ks_ss_param_const_compare(c, c, &e), 0u);
  EXPECT_EQ(e, 1u);
  EXPECT_EQ(ks_ss_param_const_compare(c, nullptr, &e), 0u);
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(ks_ss_param_const_compare(nullptr, nullptr, &e), 0u);
  EXPECT_EQ(e, 1u);

  for (KtParamConstraint *x : {c, other, foreign}) KiParamConstraintDestroy(x);
}

TEST_F(Constraints, NullArgumentsAreRefused) {
  KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_INT32, KI_CONSTRAINT_RANGE);
  ASSERT_NE(c, nullptr);
  _data v = ki::data_int32(1), out;
  KtBoolean flag;
  // Each of the three check calls leaves out one argument and keeps the other two valid, so every
  // null test is reached on its own.
  EXPECT_EQ(KiParamConstraintCheckValue(nullptr, &v, &flag), kBad);
  EXPECT_EQ(KiParamConstraintCheckValue(c, nullptr, &flag), kBad);
  EXPECT_EQ(KiParamConstraintCheckValue(c, &v, nullptr), kBad);
  EXPECT_EQ(KiParamConstraintEnquire(nullptr, 0, &out), kBad);
  EXPECT_EQ(KiParamConstraintEnquire(c, 0, nullptr), kBad);
  EXPECT_EQ(KiParamConstraintModify(c, nullptr), kBad);
  EXPECT_EQ(KiParamConstraintModify(nullptr, nullptr), kBad);
  EXPECT_EQ(KiParamConstraintDestroy(nullptr), kBad);
  // Taking a hold has no status to return; a null constraint comes back as null.
  EXPECT_EQ(ks_ss_param_const_use(nullptr), nullptr);
  EXPECT_EQ(ks_ss_param_const_compare(c, c, nullptr), kBad);
  KiParamConstraintDestroy(c);
}

// ---- holders --------------------------------------------------------------------------------------

TEST_F(Constraints, TheLastHolderDestroysTheConstraint) {
  ASSERT_EQ(commit_own(90, true), 0u);
  g_own_destroyed = 0;
  KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_INT32, 90);
  ASSERT_NE(c, nullptr);
  // The call hands back the constraint it was given, so taking a hold can be part of an
  // assignment.
  EXPECT_EQ(ks_ss_param_const_use(c), c);
  EXPECT_EQ(ks_ss_param_const_use(c), c);
  EXPECT_EQ(c->holders, 2u);
  // Two holds are out, so the first destroy only lowers the count to 1. The second gives up the
  // last hold and runs the destroy function.
  EXPECT_EQ(KiParamConstraintDestroy(c), 0u);
  EXPECT_EQ(g_own_destroyed, 0);
  EXPECT_EQ(check(c, ki::data_int32(2)), 1);  // still alive
  EXPECT_EQ(KiParamConstraintDestroy(c), 0u);
  EXPECT_EQ(g_own_destroyed, 1);

  // Never taken: destroyed at once.
  c = KiParamConstraintCreate(KI_TYPE_INT32, 90);
  // With a count of 0 there is no hold to give back, and one call is enough.
  EXPECT_EQ(KiParamConstraintDestroy(c), 0u);
  EXPECT_EQ(g_own_destroyed, 2);
}

TEST_F(Constraints, HoldersAreCountedAcrossThreads) {
  ASSERT_EQ(commit_own(91, true), 0u);
  g_own_destroyed = 0;
  KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_INT32, 91);
  ASSERT_NE(c, nullptr);
  // This hold keeps the count at 1 or more while the threads run, so it moves between 1 and 9.
  // Without it a thread could drop the last hold and destroy the constraint while others still use
  // it.
  ks_ss_param_const_use(c);  // the test's own hold
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([c] {
      for (int i = 0; i < kRounds; ++i) {
        // Each round takes and gives back one hold, 160000 pairs in all. A lost update would leave
        // a count other than 1 after the join, or destroy the constraint early.
        ks_ss_param_const_use(c);
        KiParamConstraintDestroy(c);
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(c->holders, 1u);
  EXPECT_EQ(g_own_destroyed, 0);
  KiParamConstraintDestroy(c);
  EXPECT_EQ(g_own_destroyed, 1);
}

TEST_F(Constraints, RegistryIsSharedSafelyBetweenThreads) {
  // The flag and the failure count are shared between threads, hence atomic; the count is asserted
  // on only after the join.
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t)
    users.emplace_back([&] {
      while (!stop.load()) {
        // The range type is registered the whole time, so a null here would mean that a commit
        // running alongside disturbed the lookup.
        KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_RANGE);
        if (!c) ++failures;
        else KiParamConstraintDestroy(c);
      }
    });
  // Types are built on this thread alone, because only one can be pending at a time.
  for (KtNat32 id = 100; id < 160; ++id) EXPECT_EQ(commit_own(id), 0u);
  stop = true;
  for (auto &t : users) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Every id committed under load must still be found.
  for (KtNat32 id = 100; id < 160; ++id) {
    KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_INT32, id);
    ASSERT_NE(c, nullptr);
    KiParamConstraintDestroy(c);
  }
}

// ---- value range -----------------------------------------------------------------------------------

TEST_F(Constraints, ColourRange) {
  KtParamConstraint *c = range<KtFloat>(KI_TYPE_COLOUR, 3, {0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1});
  ASSERT_NE(c, nullptr);
  // Both limits belong to the range: 0 and 1 pass as the second and third component.
  EXPECT_EQ(check(c, data_colour(0.5f, 0, 1)), 1);
  EXPECT_EQ(check(c, data_colour(0.5f, 1.5f, 0)), 0);
  EXPECT_EQ(check(c, data_colour(-0.1f, 0, 0)), 0);
  EXPECT_EQ(check(c, data_colour(0, 0, std::nanf(""))), 0);  // a NaN is out of range
  // Values based on floats fit a float range; others do not.
  _data p = typed(KI_TYPE_POINT);
  p.value.point = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(check(c, p), 1);
  // A single float has one component, so only the first pair applies to it.
  EXPECT_EQ(check(c, ki::data_float(0.5f)), 1);
  // A double is refused as unsuitable, even though 0.5 lies within the limits.
  EXPECT_EQ(check(c, ki::data_double(0.5)), -1);
  EXPECT_EQ(check(c, ki::data_int32(0)), -1);
  EXPECT_EQ(text_of(c), "{ [ 0, 1 ], [ 0, 1 ], [ 0, 1 ] }");

  _data out;
  // For a range, query 6 gives the count, 7 the limits, 8 the base type and 9 the flags.
  ASSERT_EQ(KiParamConstraintEnquire(c, 6, &out), 0u);
  EXPECT_EQ(out.type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(out.value.nat32, 3u);
  ASSERT_EQ(KiParamConstraintEnquire(c, 7, &out), 0u);
  EXPECT_EQ(out.type, KtType{KI_TYPE_POINTER});
  // Index 5 is the upper limit of the third pair, since pair i sits at 2i and 2i + 1.
  EXPECT_EQ(static_cast<KtFloat *>(out.value.ptr)[5], 1.0f);
  ASSERT_EQ(KiParamConstraintEnquire(c, 8, &out), 0u);
  EXPECT_EQ(out.type, KtType{KI_TYPE_ENUM});
  // The value type is a colour, but the base type reported is float.
  EXPECT_EQ(out.value.enumeration, KtEnum{KI_TYPE_FLOAT});
  ASSERT_EQ(KiParamConstraintEnquire(c, 9, &out), 0u);
  EXPECT_EQ(out.type, KtType{KI_TYPE_BOOLEAN_PTR});
  EXPECT_EQ(static_cast<KtBoolean *>(out.value.ptr)[0], 1u);
  EXPECT_EQ(KiParamConstraintEnquire(c, 10, &out), kBad);
  KiParamConstraintDestroy(c);
}

TEST_F(Constraints, ScalarRanges) {
  KtParamConstraint *ints = range<KtInt32>(KI_TYPE_INT32, 1, {0, 10}, {1, 1});
  // The upper limit, 4294967280, does not fit a signed 32-bit integer, so 0x80000000 passes only
  // if the comparison is unsigned.
  KtParamConstraint *nats = range<KtNat32>(KI_TYPE_NAT32, 1, {5, 0xFFFFFFF0u}, {1, 1});
  // A flag of 0 switches its limit off whatever number is stored: the lower 0 is ignored here, so
  // -1e30 passes, and so is the upper 7 in the next range.
  KtParamConstraint *below1 = range<KtFloat>(KI_TYPE_FLOAT, 1, {0, 1}, {0, 1});
  KtParamConstraint *above0 = range<KtDouble>(KI_TYPE_DOUBLE, 1, {0, 7}, {1, 0});
  KtParamConstraint *open = range<KtInt32>(KI_TYPE_INT32, 1, {3, 4}, {0, 0});
  ASSERT_TRUE(ints && nats && below1 && above0 && open);

  // The expected numbers are those of check(): 1 in range, 0 out of range, -1 refused. A NaN is
  // out of range even where only one side is limited.
  const struct {
    const KtParamConstraint *c;
    _data value;
    int expected;
  } cases[] = {
      {ints, ki::data_int32(-1), 0},          {ints, ki::data_int32(0), 1},
      {ints, ki::data_int32(10), 1},          {ints, ki::data_int32(11), 0},
      {ints, ki::data_nat32(5), -1},          // wrong base
      {nats, ki::data_nat32(4), 0},           {nats, ki::data_nat32(0x80000000u), 1},  // unsigned
      {nats, ki::data_nat32(0xFFFFFFFFu), 0}, {nats, ki::data_int32(6), -1},
      {below1, ki::data_float(-1e30f), 1},    {below1, ki::data_float(1.5f), 0},
      {below1, ki::data_float(1.0f), 1},      {below1, ki::data_float(std::nanf("")), 0},
      {above0, ki::data_double(1e300), 1},    {above0, ki::data_double(-1e-300), 0},
      {above0, ki::data_double(std::nan("")), 0},
      {above0, ki::data_float(1.0f), -1},     {open, ki::data_int32(-100000), 1},
  };
  for (const auto &k : cases)
    EXPECT_EQ(check(k.c, k.value), k.expected) << text_of(k.c) << " type " << k.value.type;

  EXPECT_EQ(text_of(ints), "[ 0, 10 ]");
  EXPECT_EQ(text_of(nats), "[ 5, 4294967280 ]");
  EXPECT_EQ(text_of(below1), "[ -inf, 1 ]");
  EXPECT_EQ(text_of(above0), "[ 0, inf ]");
  EXPECT_EQ(text_of(open), "[ -inf, inf ]");
  for (KtParamConstraint *c : {ints, nats, below1, above0, open}) KiParamConstraintDestroy(c);
}

TEST_F(Constraints, RangeWithoutLimitsRefusesChecks) {
  KtParamConstraint *scalar = KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_RANGE);
  KtParamConstraint *colour = KiParamConstraintCreate(KI_TYPE_COLOUR, KI_CONSTRAINT_RANGE);
  ASSERT_TRUE(scalar && colour);
  _data out;
  // The scalar starts with a count of 0, while the colour has its three components from the start.
  ASSERT_EQ(KiParamConstraintEnquire(scalar, 6, &out), 0u);
  EXPECT_EQ(out.value.nat32, 0u);
  ASSERT_EQ(KiParamConstraintEnquire(colour, 6, &out), 0u);
  EXPECT_EQ(out.value.nat32, 3u);
  EXPECT_EQ(check(scalar, ki::data_float(0)), -1);
  EXPECT_EQ(check(colour, data_colour(0, 0, 0)), -1);  // three components, no limits yet
  EXPECT_EQ(text_of(scalar), "");
  // The text shows limits that are not set as infinite, although a check against them is refused.
  // It does not tell whether the constraint is ready for use.
  EXPECT_EQ(text_of(colour), "{ [ -inf, inf ], [ -inf, inf ], [ -inf, inf ] }");
  KtBoolean e;
  EXPECT_EQ(ks_ss_param_const_compare(scalar, colour, &e), 0u);
  EXPECT_EQ(e, 0u);
  KiParamConstraintDestroy(scalar);
  KiParamConstraintDestroy(colour);
}

TEST_F(Constraints, RangeModifyRefusalsChangeNothing) {
  KtParamConstraint *c = range<KtFloat>(KI_TYPE_COLOUR, 3, {0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1});
  ASSERT_NE(c, nullptr);
  // Plain stack arrays are enough because every call below must be refused. An accepted call would
  // leave the constraint with memory that KiAllocate did not supply.
  KtFloat limits[4] = {5, 6, 5, 6};
  KtBoolean flags[4] = {1, 1, 1, 1};
  _data f = ki::data_ptr(flags);
  f.type = KI_TYPE_BOOLEAN_PTR;
  _data null_flags = f;
  null_flags.value.ptr = nullptr;
  _data untyped_flags = ki::data_ptr(flags);
  // The arrays do hold two full pairs, so the count is the only thing wrong here.
  EXPECT_EQ(modify3(c, ki::data_nat32(2), ki::data_ptr(limits), &f), kBad);        // count of a colour is 3
  EXPECT_EQ(modify3(c, ki::data_nat32(3), ki::data_ptr(nullptr), &f), kBad);       // no limits
  // This item has the right type and a null pointer; the next one has a good pointer and the wrong
  // type.
  EXPECT_EQ(modify3(c, ki::data_nat32(3), ki::data_ptr(limits), &null_flags), kBad);
  EXPECT_EQ(modify3(c, ki::data_nat32(3), ki::data_ptr(limits), &untyped_flags), kBad);
  // The count must be unsigned; a signed 3 is refused.
  EXPECT_EQ(modify3(c, ki::data_int32(3), ki::data_ptr(limits), &f), kBad);
  EXPECT_EQ(modify3(c, ki::data_nat32(3), ki::data_ptr(limits), nullptr), kBad);
  // All six refusals must have left the first limits in place.
  EXPECT_EQ(text_of(c), "{ [ 0, 1 ], [ 0, 1 ], [ 0, 1 ] }");
  KiParamConstraintDestroy(c);
}

TEST_F(Constraints, RangeChecksOnlyTheComponentsTheValueHas) {
  // A scalar range may be given more limits than its values have components.
  std::initializer_list<KtDouble> limits = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
  std::initializer_list<KtBoolean> flags = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Eight pairs take the sixteen limits and sixteen flags above.
  KtParamConstraint *c = range<KtDouble>(KI_TYPE_DOUBLE, 8, limits, flags);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(check(c, ki::data_double(0.5)), 1);
  EXPECT_EQ(check(c, ki::data_double(2)), 0);
  // A point brings three components and so is tested against the first three pairs. With z at 2
  // the third one fails; at 1 it sits on the limit and passes.
  _data p = typed(KI_TYPE_DOUBLE_POINT);
  p.value.dpoint = {0.5, 0.5, 2};
  EXPECT_EQ(check(c, p), 0);
  p.value.dpoint.z = 1;
  EXPECT_EQ(check(c, p), 1);
  KiParamConstraintDestroy(c);
}

TEST_F(Constraints, RangeComparison) {
  auto unit = [] { return range<KtFloat>(KI_TYPE_COLOUR, 3, {0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1}); };
  KtParamConstraint *a = unit(), *b = unit();
  KtParamConstraint *wider = range<KtFloat>(KI_TYPE_COLOUR, 3, {0, 1, 0, 2, 0, 1}, {1, 1, 1, 1, 1, 1});
  // The limits equal those of a, but the upper limit of the second pair is switched off, so the
  // flags must take part in the comparison.
  KtParamConstraint *open = range<KtFloat>(KI_TYPE_COLOUR, 3, {0, 1, 0, 1, 0, 1}, {1, 1, 1, 0, 1, 1});
  // The numbers are the same again; only the base type differs.
  KtParamConstraint *doubles = range<KtDouble>(KI_TYPE_DOUBLE_POINT, 3, {0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1});
  KtParamConstraint *strings = string_list({"a", "b"});
  EXPECT_TRUE(equal(a, b));
  EXPECT_FALSE(equal(a, wider));
  EXPECT_FALSE(equal(a, open));
  EXPECT_FALSE(equal(a, doubles));
  EXPECT_FALSE(equal(a, strings));  // other type: unequal, status 0
  for (KtParamConstraint *c : {a, b, wider, open, doubles, strings}) KiParamConstraintDestroy(c);
}

// ---- string list ------------------------------------------------------------------------------------

TEST_F(Constraints, StringList) {
  KtParamConstraint *one = string_list({"only"});
  KtParamConstraint *two = string_list({"plastic", "metal"});
  ASSERT_TRUE(one && two);
  // Modify accepts a list of one string, and it is the check that refuses it, even for the very
  // string listed.
  EXPECT_EQ(check(one, ki::data_string("only")), -1);  // fewer than two strings
  EXPECT_EQ(check(two, ki::data_string("plastic")), 1);
  EXPECT_EQ(check(two, ki::data_string("metal")), 1);
  EXPECT_EQ(check(two, ki::data_string("Metal")), 0);
  // A null string has the right type, so it is out of range and not a failure.
  EXPECT_EQ(check(two, ki::data_string(nullptr)), 0);
  // The text matches, but an untyped pointer is not accepted as a string.
  EXPECT_EQ(check(two, ki::data_ptr("metal")), -1);
  EXPECT_EQ(text_of(two), "{ 'plastic', 'metal' }");

  _data out;
  ASSERT_EQ(KiParamConstraintEnquire(two, 6, &out), 0u);
  EXPECT_EQ(out.value.nat32, 2u);
  ASSERT_EQ(KiParamConstraintEnquire(two, 7, &out), 0u);
  EXPECT_STREQ(static_cast<char **>(out.value.ptr)[1], "metal");

  KtParamConstraint *same = string_list({"plastic", "metal"});
  KtParamConstraint *other = string_list({"plastic", "wood"});
  EXPECT_TRUE(equal(two, same));
  EXPECT_FALSE(equal(two, other));
  EXPECT_FALSE(equal(two, one));

  // Modify needs a count and an array.
  _data n = ki::data_nat32(0), a = ki::data_ptr(nullptr);
  // The array holds the address of n, so the later change to n reaches the second call. The first
  // call has a count of 0; in the second only the null array is left to refuse.
  _data *args[2] = {&n, &a};
  EXPECT_EQ(KiParamConstraintModify(two, args), kBad);
  n.value.nat32 = 2;
  EXPECT_EQ(KiParamConstraintModify(two, args), kBad);
  EXPECT_EQ(text_of(two), "{ 'plastic', 'metal' }");
  for (KtParamConstraint *c : {one, two, same, other}) KiParamConstraintDestroy(c);
}

// ---- enumeration and bitfield ---------------------------------------------------------------------------

TEST_F(Constraints, Enumeration) {
  KtParamConstraint *e = value_list(KI_TYPE_ENUM, KI_CONSTRAINT_ENUM, {1, 2, 4});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(check(e, data_enum(2)), 1);
  // Values are matched one by one and not as bits: 3 is refused although 1 and 2 are listed.
  EXPECT_EQ(check(e, data_enum(3)), 0);
  // The list is not consulted for booleans, so 0 and 9 pass without being in it.
  EXPECT_EQ(check(e, ki::data_bool(0)), 1);  // any boolean
  EXPECT_EQ(check(e, ki::data_bool(9)), 1);
  EXPECT_EQ(check(e, ki::data_nat32(2)), -1);
  EXPECT_EQ(check(e, ki::data_bits(2)), -1);
  EXPECT_EQ(text_of(e), "{ 1, 2, 4 }");

  // An empty enumeration still accepts booleans.
  KtParamConstraint *empty = KiParamConstraintCreate(KI_TYPE_BOOLEAN, KI_CONSTRAINT_ENUM);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(check(empty, ki::data_bool(1)), 1);
  // For an enumeration value an empty list is a failed check, not an out-of-range result.
  EXPECT_EQ(check(empty, data_enum(1)), -1);
  // The two spaces belong to the opening and closing braces, with nothing between them.
  EXPECT_EQ(text_of(empty), "{  }");

  // Names replace values in the text; they are not compared.
  KtParamConstraint *named = value_list(KI_TYPE_ENUM, KI_CONSTRAINT_ENUM, {1, 2, 4}, owned_strings({"red", "green", "blue"}));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(text_of(named), "{ red, green, blue }");
  EXPECT_TRUE(equal(e, named));
  _data out;
  // Query 8 gives the names here, while for a range the same number gives the base type.
  ASSERT_EQ(KiParamConstraintEnquire(named, 8, &out), 0u);
  EXPECT_STREQ(static_cast<char **>(out.value.ptr)[2], "blue");
  ASSERT_EQ(KiParamConstraintEnquire(named, 7, &out), 0u);
  EXPECT_EQ(static_cast<KtNat32 *>(out.value.ptr)[2], 4u);

  // New values without names drop the old names, which cannot describe them.
  _data n = ki::data_nat32(2), v = ki::data_ptr(owned_array<KtNat32>({7, 8}));
  // The count, the values and the names are replaced together. Keeping three names beside two new
  // values would label 7 as red.
  EXPECT_EQ(modify3(named, n, v, nullptr), 0u);
  ASSERT_EQ(KiParamConstraintEnquire(named, 8, &out), 0u);
  EXPECT_EQ(out.value.ptr, nullptr);
  EXPECT_EQ(text_of(named), "{ 7, 8 }");
  EXPECT_FALSE(equal(e, named));

  // Refusals: a count of 0, no values, a third argument of the wrong type.
  KtNat32 values[1] = {1};
  _data wrong = ki::data_nat32(0);
  EXPECT_EQ(modify3(named, ki::data_nat32(0), ki::data_ptr(values), nullptr), kBad);
  EXPECT_EQ(modify3(named, ki::data_nat32(1), ki::data_ptr(nullptr), nullptr), kBad);
  // The third argument may be missing, but if present it must be a pointer.
  EXPECT_EQ(modify3(named, ki::data_nat32(1), ki::data_ptr(values), &wrong), kBad);
  EXPECT_EQ(text_of(named), "{ 7, 8 }");
  for (KtParamConstraint *c : {e, empty, named}) KiParamConstraintDestroy(c);
}

TEST_F(Constraints, Bitfield) {
  // A list of one value works as a mask: 0x05 lies within 0x0F, while 0x15 also has 0x10 set and
  // is refused. Zero has no bit outside the mask, so it passes.
  KtParamConstraint *mask = value_list(KI_TYPE_BITFIELD, KI_CONSTRAINT_BITFIELD, {0x0F});
  KtParamConstraint *list = value_list(KI_TYPE_BITFIELD, KI_CONSTRAINT_BITFIELD, {1, 2, 4});
  KtParamConstraint *empty = KiParamConstraintCreate(KI_TYPE_BITFIELD, KI_CONSTRAINT_BITFIELD);
  ASSERT_TRUE(mask && list && empty);
  EXPECT_EQ(check(mask, ki::data_bits(0x05)), 1);
  EXPECT_EQ(check(mask, ki::data_bits(0x00)), 1);
  EXPECT_EQ(check(mask, ki::data_bits(0x15)), 0);
  // With several values the bitfield wants an exact match, so 3 is refused though it combines 1
  // and 2.
  EXPECT_EQ(check(list, ki::data_bits(3)), 0);
  EXPECT_EQ(check(list, ki::data_bits(4)), 1);
  // A bitfield constraint can be created for the enumeration type, yet its check takes bitfield
  // values and refuses an enumeration value.
  EXPECT_EQ(check(list, data_enum(4)), -1);
  EXPECT_EQ(check(list, ki::data_bool(1)), -1);
  // With no value there is no mask, so even 0 is refused.
  EXPECT_EQ(check(empty, ki::data_bits(0)), -1);
  EXPECT_EQ(text_of(list), "{ 1, 2, 4 }");
  _data out;
  ASSERT_EQ(KiParamConstraintEnquire(list, KI_CONSTRAINT_QUERY_TYPE, &out), 0u);
  EXPECT_EQ(out.value.enumeration, 4u);
  // An enumeration constraint does not take bitfield values.
  KtParamConstraint *e = value_list(KI_TYPE_ENUM, KI_CONSTRAINT_ENUM, {1, 2, 4});
  EXPECT_EQ(check(e, ki::data_bits(4)), -1);
  EXPECT_FALSE(equal(e, list));  // types 2 and 4
  for (KtParamConstraint *c : {mask, list, empty, e}) KiParamConstraintDestroy(c);
}

// ---- texts stay inside their buffer -----------------------------------------------------------------------

TEST_F(Constraints, LongTextsAreCutShort) {
  const std::string long_text(700, 'x');
  KtParamConstraint *strings = string_list({long_text.c_str(), long_text.c_str(), "tail"});
  ASSERT_NE(strings, nullptr);
  const std::string t = text_of(strings);
  // The last byte of the buffer is kept for the terminating null, so a text that is cut has one
  // character less than the buffer.
  EXPECT_EQ(t.size(), KI_CONSTRAINT_TEXT_SIZE - 1);
  EXPECT_EQ(t.substr(0, 4), "{ 'x");

  // value_list needs its values written out in the source, so this longer list is built by hand in
  // a kernel allocation.
  std::vector<KtNat32> many(1000);
  // Every number has seven digits and takes nine characters with its comma and space, about 9000
  // in all.
  for (KtNat32 i = 0; i < many.size(); ++i) many[i] = 1000000 + i;
  KtParamConstraint *e = KiParamConstraintCreate(KI_TYPE_ENUM, KI_CONSTRAINT_ENUM);
  auto *values = static_cast<KtNat32 *>(KiAllocate(static_cast<KtNat32>(many.size() * sizeof(KtNat32))));
  std::copy(many.begin(), many.end(), values);
  ASSERT_EQ(modify3(e, ki::data_nat32(1000), ki::data_ptr(values), nullptr), 0u);
  const std::string u = text_of(e);
  EXPECT_EQ(u.size(), KI_CONSTRAINT_TEXT_SIZE - 1);
  EXPECT_EQ(u.substr(0, 19), "{ 1000000, 1000001,");

  // The text belongs to the thread that asked for it.
  _data mine;
  // Here the raw pointer is kept instead of a copy, to see whether another thread's enquiry
  // changes the text behind it.
  ASSERT_EQ(KiParamConstraintEnquire(e, KI_CONSTRAINT_QUERY_TEXT, &mine), 0u);
  // The join comes first, so the other enquiry is complete when the text is compared. With one
  // buffer for all threads, mine would now begin with the string list.
  std::thread([&] { EXPECT_EQ(text_of(strings).substr(0, 4), "{ 'x"); }).join();
  EXPECT_EQ(std::string(mine.value.string), u);
  KiParamConstraintDestroy(strings);
  KiParamConstraintDestroy(e);
}

}  // namespace
