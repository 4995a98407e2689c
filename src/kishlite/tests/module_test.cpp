// The module: its entry answers and its steps, which have nothing to do.

#include <gtest/gtest.h>

#include "ki_fake_module.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishlite.h"

namespace {

_data ask(KtNat32 query) {
  _data a = ki::data_none();
  // Type 99 and the marker word go in first, so the checks can tell a query that wrote the value
  // from one that left it alone.
  a.type = KtType{99};
  a.value.nat32 = 0xC0FFEEu;
  EXPECT_EQ(KiEntryLiteShaders(query, &a), 0u) << query;
  return a;
}

TEST(LiteModule, EntryAnswersItsQueriesAndNoOthers) {
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).type, KtType{KI_TYPE_INT32});
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, 74u);
  EXPECT_EQ(ask(KI_QUERY_INITIALISE).value.func, ki::as_func(KiInitialiseLiteShaders));
  EXPECT_EQ(ask(KI_QUERY_NAME).type, KtType{KI_TYPE_STRING});
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, "kishlite");
  EXPECT_EQ(ask(KI_QUERY_UPDATE).type, KtType{KI_TYPE_FUNC});
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.string, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(KI_QUERY_VERSION).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(KI_QUERY_VERSION).value.nat32, 0x07074303u);
  EXPECT_EQ(ask(KI_QUERY_BUILD_TIME).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).type, KtType{KI_TYPE_BOOLEAN});
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).value.boolean, 1u);
  // No control set or get, purge, execute, terminate or call-back function: the
  // type says so and the value is left as it was.
  const KtNat32 unanswered[] = {KI_QUERY_CONTROL_SET, KI_QUERY_CONTROL_GET, KI_QUERY_PURGE,
                                KI_QUERY_EXECUTE,     KI_QUERY_TERMINATE,   KI_QUERY_CALLBACK,
                                KI_QUERY_PROCESS_NAME, KI_QUERY_PRE_TERMINATE, 40u};
  for (KtNat32 q : unanswered) {
    // Each query starts from a freshly marked answer, so nothing left by an earlier query can pass
    // for its own.
    const _data a = ask(q);
    EXPECT_EQ(a.type, KtType{KI_TYPE_NULL}) << q;
    EXPECT_EQ(a.value.nat32, 0xC0FFEEu) << q;
  }
}

TEST(LiteModule, InstallsStartsUpdatesAndStopsWithNothingToDo) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  ASSERT_EQ(KiInstallModule(KiEntryLiteShaders) & KI_STATUS_FAIL, 0u);
  // Only the failure bits count here, so a nonzero status without them passes, while the direct
  // calls below must return exactly 0.
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_LITE_SHADERS, 0) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiInitialiseLiteShaders(), 0u);
  // The entry hands the update step over as a generic function pointer, so it must be cast back to
  // its own signature before it is called.
  auto update = reinterpret_cast<KtStatus (*)(void)>(ask(KI_QUERY_UPDATE).value.func);
  EXPECT_EQ(update(), 0u);
  EXPECT_EQ(KiSystemUpdate(), 0u);
}

}  // namespace
