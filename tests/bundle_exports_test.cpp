// The bundle loads with dlopen and exports the call interface with C linkage;
// module internals stay hidden.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

struct Bundle {
  void *handle = dlopen(KI_BUNDLE_PATH, RTLD_NOW | RTLD_LOCAL);
  ~Bundle() { if (handle) dlclose(handle); }
};

TEST(Bundle, ExportsTheCallInterfaceWithCLinkage) {
  Bundle b;
  ASSERT_NE(b.handle, nullptr) << dlerror();
  for (const char *name : {"KiSystemInitialise", "KiSystemStart", "KiSystemTerminate", "KiInstallModule",
                           "KiControlGet", "KiControlSet", "KiExecute", "KiCallBackGet", "KiCallBackSet",
                           "KiContext", "KiDiagnosticBegin", "KiDiagnosticEnd", "KiThreadCreate",
                           "KiDataToString", "KiAllocate", "KiDeallocate", "KiEntryMemory",
                           "KiVersionString", "KsThreadRenderInitialise", "KSInitialise",
                           "Init_VemraLustrel"}) {
    EXPECT_NE(dlsym(b.handle, name), nullptr) << name;
  }
}

TEST(Bundle, HidesModuleInternals) {
  Bundle b;
  ASSERT_NE(b.handle, nullptr) << dlerror();
  EXPECT_EQ(dlsym(b.handle, "ks_ss_initialise"), nullptr);
  EXPECT_EQ(dlsym(b.handle, "ks_ss_hook"), nullptr);
}

TEST(Bundle, BringsTheKernelUpAndDown) {
  Bundle b;
  ASSERT_NE(b.handle, nullptr) << dlerror();
  using Fn = unsigned (*)();
  auto init = reinterpret_cast<Fn>(dlsym(b.handle, "KiSystemInitialise"));
  auto term = reinterpret_cast<Fn>(dlsym(b.handle, "KiSystemTerminate"));
  ASSERT_TRUE(init && term);
  EXPECT_EQ(init() & 2u, 0u);
  EXPECT_EQ(term() & 2u, 0u);
}

}  // namespace
