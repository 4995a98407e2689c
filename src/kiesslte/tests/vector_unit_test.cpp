// The vector-unit switch on a processor without a vector unit.

#include <gtest/gtest.h>

#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kiesslte.h"
#include "kimemman.h"

namespace {

// Both modules are installed before the system starts. The start status is kept so that a test can
// assert it.
struct EsKernel : kitest::KernelUp {
  EsKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryEsSlte);
    status = KiSystemStart();
  }
  KtStatus status = 0;
};

// The value starts as none, so a boolean type afterwards shows that the control filled it in.
_data get(KtNat32 key, KtStatus *s) {
  _data v = ki::data_none();
  *s = KiControlGet(key, &v);
  return v;
}

TEST(VectorUnit, Entry) {
  _data a = ki::data_none();
  KiEntryEsSlte(KI_QUERY_MODULE_NUMBER, &a);
  EXPECT_EQ(a.value.nat32, 124u);
  KiEntryEsSlte(KI_QUERY_NAME, &a);
  EXPECT_STREQ(a.value.string, "kiesslte");
  KiEntryEsSlte(15, &a);
  EXPECT_EQ(a.value.nat32, 0x45678235u);
  KiEntryEsSlte(12, &a);
  EXPECT_EQ(a.type, KI_TYPE_NULL) << "the module has no call-backs";
}

TEST(VectorUnit, NoUnitCanBeSwitchedOn) {
  EsKernel k;
  ASSERT_EQ(k.status, 0u);
  KtStatus s = 0;
  _data v = get(KI_CONTROL_ES_VECTOR_ACTIVE, &s);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(v.type, KI_TYPE_BOOLEAN);
  EXPECT_EQ(v.value.boolean, 0u);
  _data on = ki::data_bool(1);
  // set_active() refuses because `present` is 0, and the read that follows confirms that nothing
  // changed.
  EXPECT_EQ(KiControlSet(KI_CONTROL_ES_VECTOR_ACTIVE, &on), 0x20000102u);
  EXPECT_EQ(get(KI_CONTROL_ES_VECTOR_ACTIVE, &s).value.boolean, 0u);

  v = get(KI_CONTROL_ES_RESERVED, &s);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(v.type, KI_TYPE_BOOLEAN);
  EXPECT_EQ(v.value.boolean, 0u);
  // control_set() accepts just the active key, so this one can be read but not set.
  EXPECT_EQ(KiControlSet(KI_CONTROL_ES_RESERVED, &on), KI_STATUS_BAD_ARG);
  get(KI_ID(KI_MODULE_ES_SLTE, 3), &s);
  EXPECT_EQ(s, KI_STATUS_BAD_ARG);
}

TEST(VectorUnit, Processes) {
  EsKernel k;
  // Process 3 lies between the two known ones, 2 and 4, and falls to the default case of
  // execute().
  EXPECT_EQ(KiExecute(KI_ID(KI_MODULE_ES_SLTE, 3)), 0x100u);
  EXPECT_EQ(KiExecute(KI_PROCESS_ES_TERMINATE), 0u);
  EXPECT_EQ(KiExecute(KI_PROCESS_ES_TERMINATE), 0u) << "ending twice frees nothing twice";
  EXPECT_EQ(KiExecute(KI_PROCESS_ES_INITIALISE), 0u);
  KtStatus s = 0;
  EXPECT_EQ(get(KI_CONTROL_ES_VECTOR_ACTIVE, &s).value.boolean, 0u);
}

TEST(VectorUnit, StartWithoutMemory) {
  EsKernel k;
  // The block must be gone first: initialise() reuses an existing one and would never reach the
  // armed allocation.
  ASSERT_EQ(KiExecute(KI_PROCESS_ES_TERMINATE), 0u);
  ki::fault::arm(ki::fault::Site::allocate, 1);
  const KtStatus s = KiExecute(KI_PROCESS_ES_INITIALISE);
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
  // The failed start left the pointer null, so with the fault disarmed the same process allocates
  // and succeeds.
  EXPECT_EQ(KiExecute(KI_PROCESS_ES_INITIALISE), 0u);
}

}  // namespace
