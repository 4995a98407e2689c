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

// Module internals stay inside, also where the modules call them across their own
// boundaries: helpers, the shader database's inner functions (reached by id), the
// irradiance cache's point call-back and the farm's C++ classes.
TEST(Bundle, HidesModuleInternals) {
  Bundle b;
  ASSERT_NE(b.handle, nullptr) << dlerror();
  for (const char *name : {"ks_ss_initialise", "ks_ss_hook", "ks_ss_file_open", "ks_default_diagnostic",
                           "__ki_wcslen", "__ShaderScatter", "__EntryShaderDatabase", "ks_ic_cache_reset",
                           "kss_final_gather_interface", "InitPointFunc", "ki_geom_codec_raw_compress",
                           "_ZN14KcThreadFarmer7ProcessEj", "_ZTV11KcThreadJob"}) {
    EXPECT_EQ(dlsym(b.handle, name), nullptr) << name;
  }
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
