// The module's bytecode stubs: registered once through the machine's call-back,
// retried after a refusal.
#include <algorithm>

#include "ic_test.h"
#include "ki_fake_vm.h"

namespace ictest {
namespace {

class StubsTest : public IcTest {};

TEST_F(StubsTest, TheEntryAndTheFlagAreRegisteredOnce) {
  kitest::FakeVirtualMachine vm;
  vm.fail_once("KsICFGCacheInitialising");
  // The modules' update on the machine's arrival registers; the refusal leaves the
  // table to be registered again at the next call.
  KiInstallModule(vm.entry());
  KiSystemStart();
  vm.clear();
  EXPECT_EQ(ks_ic_register_all_vm_stubs(), 0u);
  EXPECT_EQ(vm.names(), (std::vector<std::string>{"KiEntryIrad", "KsICFGCacheInitialising"}));
  vm.clear();
  EXPECT_EQ(ks_ic_register_all_vm_stubs(), 0u);
  EXPECT_TRUE(vm.names().empty());
}

TEST_F(StubsTest, TheFlagStubAnswersTheFlag) {
  kitest::FakeVirtualMachine vm;
  KiInstallModule(vm.entry());
  KiSystemStart();
  ASSERT_EQ(ks_ic_register_all_vm_stubs(), 0u);
  KtNativeStub stub = vm.stub("KsICFGCacheInitialising");
  ASSERT_NE(stub, nullptr);
  _data result = ki::data_none();
  EXPECT_EQ(stub(nullptr, 0, &result), 0u);
  EXPECT_EQ(result.type, KI_TYPE_INT32);
  EXPECT_EQ(result.value.int32, 0);
  context().cache_initialising = 1;
  EXPECT_EQ(KsICFGCacheInitialising(), 1);
  EXPECT_EQ(stub(nullptr, 0, &result), 1u);
  EXPECT_EQ(result.value.int32, 1);
  context().cache_initialising = 0;
}

}  // namespace
}  // namespace ictest
