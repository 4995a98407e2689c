// Module 114's frame: entry answers, control keys with their defaults and types, the
// call-back table and its two hooks, the processes and their names, the stubs.
#include <cstring>

#include "ir_test.h"
#include "ki_progress.h"

namespace irtest {
namespace {

// Requires status 0 for whatever query it is given, including those the module has no answer for.
// Such a query shows only in the type, which stays or becomes KI_TYPE_NULL, so a caller that reads
// value without checking type must know the query is answered.
_data entry(KtNat32 query) {
  _data d = ki::data_none();
  EXPECT_EQ(KiEntryIIR(query, &d), 0u);
  return d;
}

// The cast checks nothing: F has to be the signature that belongs to the query, and the query has
// to be one that answers a function, otherwise the call through the result is undefined.
template <typename F> F entry_function(KtNat32 query) { return reinterpret_cast<F>(entry(query).value.func); }

TEST(IirEntry, AnswersTheModulesTable) {
  EXPECT_EQ(entry(KI_QUERY_MODULE_NUMBER).value.nat32, 114u);
  EXPECT_STREQ(entry(KI_QUERY_NAME).value.string, "kiiir");
  EXPECT_EQ(entry(KI_QUERY_VERSION).value.nat32, 0x0707030Au);
  EXPECT_EQ(entry(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_EQ(entry(KI_QUERY_BUILD_TIME).value.nat32, 0x4567823Fu);
  EXPECT_EQ(entry(KI_QUERY_MULTITHREADED).value.boolean, 1);
  EXPECT_STREQ(entry(KI_QUERY_BANNER).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  // These queries answer functions and only their type is checked here. The tests below call some
  // of them through entry_function.
  for (KtNat32 q : {1u, 2u, 5u, 8u, 9u, 10u, 12u, 20u}) EXPECT_EQ(entry(q).type, KtType{KI_TYPE_FUNC}) << q;
  for (KtNat32 q : {0u, 7u, 14u, 17u, 18u, 19u, 21u}) EXPECT_EQ(entry(q).type, KtType{KI_TYPE_NULL}) << q;
}

class IirModuleTest : public IirTest {};

// Controls are reached by two routes: KiControlSet and KiControlGet pass through the kernel, while
// set and get call the module directly. Each row takes one control from its default to 7 by the
// direct route and then to 9 by the kernel route. Both numbers differ from every default in the
// table, so a read that returns them proves that the store took place.
TEST_F(IirModuleTest, ControlsHaveTheirDefaultsAndTheModuleStoresTheWordOfAnyType) {
  auto set = entry_function<KtModuleControlFunc>(KI_QUERY_CONTROL_SET);
  auto get = entry_function<KtModuleControlFunc>(KI_QUERY_CONTROL_GET);
  const struct {
    KtNat32 key;
    KtType type;
    KtNat32 word;
  } rows[] = {{KI_CONTROL_IIR_INITIAL_INTERRUPT, KI_TYPE_NAT32, 1},   {KI_CONTROL_IIR_INTERRUPT_FREQUENCY, KI_TYPE_NAT32, 5},
              {KI_CONTROL_IIR_INITIAL_PROGRESS, KI_TYPE_NAT32, 1},    {KI_CONTROL_IIR_PROGRESS_FREQUENCY, KI_TYPE_NAT32, 20},
              {KI_CONTROL_IIR_OUTPUT_MODE, KI_TYPE_ENUM, 1},          {KI_CONTROL_IIR_REGENERATION_METHOD, KI_TYPE_ENUM, 0},
              {KI_CONTROL_IIR_REGENERATE_FLAGS, KI_TYPE_BITFIELD, 0}};
  for (const auto &r : rows) {
    _data d = ki::data_none();
    ASSERT_EQ(KiControlGet(r.key, &d), 0u) << std::hex << r.key;
    EXPECT_EQ(d.type, r.type) << std::hex << r.key;
    EXPECT_EQ(d.value.nat32, r.word) << std::hex << r.key;
    // The kernel refuses a value of another type; the module's own set stores its word,
    // which get answers under the control's type.
    _data other = ki::data_int32(7);
    // Only bit 0x2 of the refusal is tested, so the rest of the status may change without failing
    // this line.
    EXPECT_TRUE(KiControlSet(r.key, &other) & 2u) << std::hex << r.key;
    EXPECT_EQ(set(r.key, &other), 0u) << std::hex << r.key;
    ASSERT_EQ(KiControlGet(r.key, &d), 0u);
    EXPECT_EQ(d.type, r.type) << std::hex << r.key;
    EXPECT_EQ(d.value.nat32, 7u) << std::hex << r.key;
    _data right = typed(r.type, 9);
    EXPECT_EQ(KiControlSet(r.key, &right), 0u);
    ASSERT_EQ(KiControlGet(r.key, &d), 0u);
    EXPECT_EQ(d.value.nat32, 9u) << std::hex << r.key;
  }
  _data d = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_IIR_EDIT_MATERIAL, &d), 0u);
  EXPECT_EQ(d.type, KtType{KI_TYPE_POINTER});
  EXPECT_EQ(d.value.ptr, nullptr);
  ASSERT_EQ(KiControlGet(KI_CONTROL_IIR_RAY_TOLERANCE, &d), 0u);
  EXPECT_EQ(d.type, KtType{KI_TYPE_FLOAT});
  EXPECT_FLOAT_EQ(d.value.flt, 0.05f);
  // The float's bits are kept and only the type tag is changed, to show that the module copies the
  // word and does not convert it. Converting the bits of 0.25f, 0x3E800000, as an integer would
  // read back as 1048576000.0. A plain copy gives exactly 0.25, hence the exact comparison below.
  _data word = ki::data_float(0.25f);
  word.type = KI_TYPE_NAT32;
  EXPECT_EQ(set(KI_CONTROL_IIR_RAY_TOLERANCE, &word), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_IIR_RAY_TOLERANCE, &d), 0u);
  EXPECT_EQ(d.type, KtType{KI_TYPE_FLOAT});
  EXPECT_EQ(d.value.flt, 0.25f);

  // An unknown key answers 0x20000012 in both directions, while a known key with null data answers
  // plain 0x12. Callers can tell the two apart, so the codes must not be merged.
  for (KtNat32 key : {0x720000u, 0x720009u, 0x720063u, 0x720065u}) {
    _data v = ki::data_nat32(1);
    EXPECT_EQ(set(key, &v), 0x20000012u) << std::hex << key;
    EXPECT_EQ(get(key, &v), 0x20000012u) << std::hex << key;
  }
  EXPECT_EQ(set(KI_CONTROL_IIR_OUTPUT_MODE, nullptr), 0x12u);
}

// A priority hook whose address differs from the standard one. The test compares pointers and does
// not call it, so the 7 it would give is never looked at.
KtStatus other_priority(struct _KtMaterial *, KtDouble, KtNat32, KtNat32 *p) {
  *p = 7;
  return 0;
}

TEST_F(IirModuleTest, CallBacksGiveTheFunctionsAndKeepAHookSetToNull) {
  auto call_back = entry_function<KtModuleCallBackFunc>(KI_QUERY_CALLBACK);
  // Indexed by id - KI_CB_IIR_OBJECT_CREATE, so the order must follow the ids and there must be
  // one entry for each id up to KI_CB_IIR_OBJECT_LOAD. A new id inside that range needs its entry
  // here, or the loop reads the wrong function or runs past the end.
  const KtFunc table[] = {ki::as_func(KiIIRObjectCreate),      ki::as_func(KiIIRObjectDestroy),
                          ki::as_func(KiIIRObjectSetControl),  ki::as_func(KiIIRObjectGetControl),
                          ki::as_func(KiPrimitiveSetIIRObject), ki::as_func(KiIIRObjectSet),
                          ki::as_func(KiIIRObjectGet),         ki::as_func(KiIIRObjectDiskCache),
                          ki::as_func(KiIIRObjectQuery),       ki::as_func(KiIIRObjectRegenerate),
                          ki::as_func(KiIIRObjectSave),        ki::as_func(KiIIRObjectLoad)};
  for (KtNat32 id = KI_CB_IIR_OBJECT_CREATE; id <= KI_CB_IIR_OBJECT_LOAD; ++id) {
    EXPECT_EQ(KiCallBackGet(id), table[id - KI_CB_IIR_OBJECT_CREATE]) << std::hex << id;
    KtFunc f = ki::as_func(other_priority);
    // Function ids are read-only: the set is refused, and the read after it shows that the table
    // entry was not replaced.
    EXPECT_EQ(call_back(KI_CALLBACK_SET, id, &f), 0x12u) << std::hex << id;
    EXPECT_EQ(KiCallBackGet(id), table[id - KI_CB_IIR_OBJECT_CREATE]) << std::hex << id;
  }
  // A second id for the same function, which is also at index 4 of the table.
  EXPECT_EQ(KiCallBackGet(KI_CB_IIR_PRIMITIVE_SET_OBJECT_2), ki::as_func(KiPrimitiveSetIIRObject));
  for (KtNat32 id : {0x720000u, 0x72000Fu, 0x720401u}) {
    KtFunc f = nullptr;
    EXPECT_EQ(call_back(KI_CALLBACK_GET, id, &f), 0x12u) << std::hex << id;
  }

  // The defaults have to be read before the set below, which replaces the priority hook.
  EXPECT_EQ(KiCallBackGet(KI_CB_IIR_PRIORITY), ki::as_func(ks_ir_standard_priority_fun));
  EXPECT_EQ(KiCallBackGet(KI_CB_IIR_MEMORY_LIMIT), ki::as_func(ir_default_memory_limit_fun));
  EXPECT_EQ(KiCallBackSet(KI_CB_IIR_PRIORITY, ki::as_func(other_priority)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_IIR_PRIORITY), ki::as_func(other_priority));
  for (KtNat32 id : {KI_CB_IIR_PRIORITY, KI_CB_IIR_MEMORY_LIMIT}) {
    // For the priority hook this is other_priority, set just above, and for the memory limit it is
    // the default. A null is therefore refused and leaves whatever hook is in place; it does not
    // bring the default back.
    const KtFunc before = KiCallBackGet(id);
    KtFunc none = nullptr;
    EXPECT_EQ(call_back(KI_CALLBACK_SET, id, &none), 0x12u) << std::hex << id;
    EXPECT_EQ(KiCallBackGet(id), before) << std::hex << id;
  }
}

TEST_F(IirModuleTest, ProcessNamesByKind) {
  auto name = entry_function<KtModuleProcessNameFunc>(KI_QUERY_PROCESS_NAME);
  EXPECT_STREQ(name(1), "IIR - regeneration");
  EXPECT_STREQ(name(2), "IIR - cache rendering");
  EXPECT_EQ(name(0), nullptr);
  EXPECT_EQ(name(3), nullptr);
  // The kernel finds the same name through module number 114, the one the entry answers.
  EXPECT_STREQ(KiProgressGetProcessString(114, 2), "IIR - cache rendering");
}

// An object is made current first, so that 0x12 can only come from the unknown id. Without a
// current object the known processes answer 0x12 as well, as the next test shows.
TEST_F(IirModuleTest, AnUnknownProcessChangesNothing) {
  KtIIRObject *o = KiIIRObjectCreate();
  ASSERT_EQ(KiIIRObjectSet(o), 0u);
  kernel.threads.calls.clear();
  for (KtNat32 id : {0x720007u, 0x720000u, 0x720400u}) EXPECT_EQ(KiExecute(id), 0x12u) << std::hex << id;
  EXPECT_EQ(KiIIRObjectGet(), o);
  // The id must be rejected before the workers are touched; a known process makes two of these
  // calls even when it fails.
  EXPECT_EQ(kernel.threads.count("control-set 0x520001"), 0);
  KiIIRObjectSet(nullptr);
  KiIIRObjectDestroy(o);
}

TEST_F(IirModuleTest, ProcessesSwitchTheWorkersOffAndBackOn) {
  // Without a current object every process answers 0x12, the workers put back all the same.
  for (KtNat32 id = KI_PROCESS_IIR_CACHE_PREVIEW; id <= KI_PROCESS_IIR_CACHE_RAY_PREVIEW; ++id) {
    // Cleared for each process, so that the count of 2 means one call to switch off and one to
    // restore.
    kernel.threads.calls.clear();
    EXPECT_EQ(KiExecute(id), 0x12u) << std::hex << id;
    EXPECT_EQ(kernel.threads.count("control-set 0x520001"), 2) << std::hex << id;
    EXPECT_EQ(kernel.threads.controls[kWorkerThreads].type, KtType{KI_TYPE_INT32});
    EXPECT_EQ(kernel.threads.controls[kWorkerThreads].value.int32, 4);
  }
}

TEST_F(IirModuleTest, RegenerationMethodsOtherThanZeroFail) {
  KtIIRObject *o = KiIIRObjectCreate();
  // The method is a control of the module, not of the object. Methods 2 and 0 share a status but
  // only 0 gets as far as the cache. The rows end on 0, which leaves the control at its default.
  const struct {
    KtNat32 method;
    KtStatus status;
  } rows[] = {{1, 0x20000102u}, {2, 0x12u}, {0, 0x12u}};  // method 0: the new object's cache is not valid
  for (const auto &r : rows) {
    _data m = typed(KI_TYPE_ENUM, r.method);
    ASSERT_EQ(KiControlSet(KI_CONTROL_IIR_REGENERATION_METHOD, &m), 0u);
    EXPECT_EQ(KiIIRObjectRegenerate(o), r.status) << r.method;
  }
  KiIIRObjectDestroy(o);
}

TEST_F(IirModuleTest, StubsAreRegisteredOnceOnUpdate) {
  const auto names = kernel.vm.run_from("KiIIRObjectLoad", 14);
  ASSERT_EQ(names.size(), 14u);
  EXPECT_EQ(names[12], "KiEntryIIR");
  EXPECT_EQ(names.back(), "KsIIRCheckBasicPreConditions");
  // Taken before clear(), because the second update does not register the stubs again.
  const KtNativeStub check = kernel.vm.stub("KsIIRCheckBasicPreConditions");
  kernel.vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(kernel.vm.run_from("KiIIRObjectLoad", 1).empty());

  // The check's stub answers the function's status as a status value: a new object has
  // nothing cached, and null with no current object is refused.
  ASSERT_NE(check, nullptr);
  KtIIRObject *o = KiIIRObjectCreate();
  ASSERT_NE(o, nullptr);
  const struct {
    KtIIRObject *object;
    KtStatus status;
  } rows[] = {{o, 0x28000002u}, {nullptr, 0x12u}};
  for (const auto &r : rows) {
    _data arg = ki::data_ptr(r.object), result = ki::data_none();
    // The stub's own return is 0 even when the check fails; the status of the check travels in
    // result.
    ASSERT_EQ(check(&arg, 1, &result), 0u);
    EXPECT_EQ(result.type, KtType{KI_TYPE_STATUS});
    EXPECT_EQ(result.value.status, r.status) << r.object;
  }
  ASSERT_EQ(KiIIRObjectSet(o), 0u);
  _data current = ki::data_ptr(nullptr), result = ki::data_none();
  ASSERT_EQ(check(&current, 1, &result), 0u);
  EXPECT_EQ(result.value.status, 0x28000002u) << "null is the current object";
  KiIIRObjectSet(nullptr);
  KiIIRObjectDestroy(o);
}

TEST_F(IirModuleTest, AWorkerCopyHasTheSettingsAndAMapOfItsOwn) {
  ir::Context *master = ir::context();
  // 0x6 differs from the default of 0, so finding it in the worker's context proves a copy and not
  // a fresh set of defaults.
  _data flags = typed(KI_TYPE_BITFIELD, 0x6);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IIR_REGENERATE_FLAGS, &flags), 0u);
  struct Run {
    ir::Context seen{};
    ir::Context *own = nullptr;
  } run;
  auto body = [](void *argument) {
    auto *r = static_cast<Run *>(argument);
    // On failure own stays null, and the assertion after the join reports it on the test's thread.
    if (KiContextCopy() != 0) return;
    r->own = ir::context();
    // The contents are copied while the worker's context still exists, since KiContextDestroy
    // follows. Afterwards own may only be compared as an address. The light-group pointer in seen
    // is likewise compared and not followed.
    if (r->own) r->seen = *r->own;
    KiContextDestroy();
  };
  KtThread worker = KiThreadCreate(body, &run, nullptr);
  ASSERT_NE(worker, nullptr);
  // run lives on this stack and is written by the worker, so it must not be read, or go out of
  // scope, before the join.
  ASSERT_EQ(KiThreadJoin(worker, nullptr), 0u);
  ir::Context *own = run.own;
  const ir::Context &seen = run.seen;
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, master);
  EXPECT_EQ(seen.regenerate_flags, 0x6u);
  EXPECT_EQ(seen.priority, master->priority);
  EXPECT_NE(seen.light_groups, master->light_groups);
  EXPECT_EQ(ir::context(), master);
}

}  // namespace
}  // namespace irtest
