// The "simple shaded" render style run by KiRenderStyleExecute: the scan-line process
// its arguments choose, and a failed process reported as the style's status.

#include <vector>

#include "sl_test.h"

namespace {

_data enumeration(KtEnum v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}

// The kernel with the style's neighbours: a fake shading module and a fake scan-line
// renderer that records the processes it runs and answers them with `status`.
struct Neighbours : kitest::KernelUp {
  explicit Neighbours(KtStatus status) {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    auto &shading = kitest::make_fake(5, "kishader");
    auto &scan = kitest::make_fake(12, "kirenstd");
    scan.on_execute = [this, status](KtNat32 id) {
      processes.push_back(id);
      return status;
    };
    KiInstallModule(shading.entry());
    KiInstallModule(scan.entry());
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
  std::vector<KtNat32> processes;
};

TEST(SimpleShadedStyle, RunsFlatGouraudOrPhongByItsArguments) {
  struct Case {
    const char *what;
    bool smoothing;
    KtEnum effect;
    KtNat32 process;
  };
  const Case cases[] = {
      {"defaults", false, 0, 0xC0001},
      {"no smoothing whatever the effect", false, 1, 0xC0001},
      {"smoothing, effect 0", true, 0, 0xC0002},
      {"smoothing, effect 1", true, 1, 0xC0003},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Neighbours n(0);
    ASSERT_EQ(n.start_status & KI_STATUS_FAIL, 0u);
    KtShader *style = KiInterfaceCreate("simple shaded");
    ASSERT_NE(style, nullptr);
    const _data smoothing = ki::data_bool(c.smoothing ? 1 : 0), effect = enumeration(c.effect);
    ASSERT_EQ(KiShaderSetArg(style, "use smoothing", &smoothing), 0u);
    ASSERT_EQ(KiShaderSetArg(style, "smoothing effect", &effect), 0u);
    EXPECT_EQ(KiRenderStyleExecute(style), 0u);
    EXPECT_EQ(n.processes, std::vector<KtNat32>{c.process});
    KiShaderDestroy(style);
  }
}

TEST(SimpleShadedStyle, AFailedProcessIsTheStylesStatus) {
  Neighbours n(0x20000006);
  KtShader *style = KiInterfaceCreate("simple shaded");
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(KiRenderStyleExecute(style), 0x20000006u);
  EXPECT_EQ(n.processes, std::vector<KtNat32>{0xC0001});
  const _data two = enumeration(2);
  EXPECT_NE(KiShaderSetArg(style, "smoothing effect", &two), 0u) << "the effect is 0 or 1";
  KiShaderDestroy(style);
}

}  // namespace
