// The driver's entry, controls and call-backs, bad arguments with their
// diagnostics, GL devices, and the failures of its initialise.

#include <cstring>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "od_internal.h"
#include "od_test.h"

using namespace odtest;

namespace {

// Checks the module from outside, through the queries of its entry function and the kernel's
// control and call-back calls, and from inside, through the id counter and the extension search.
// The fixture starts a new kernel with the driver installed for each test, so the tests see
// default controls and an unused id counter. The start-up failures at the end build their own
// kernel instead, because the driver must not be initialised before the fault is set. Only part of
// the GL device test needs an EGL device.
TEST_F(OglDrvTest, TheEntryNamesTheModule) {
  _data a = ki::data_none();
  ASSERT_EQ(KiEntryOGLDrv(KI_QUERY_MODULE_NUMBER, &a), 0u);
  EXPECT_EQ(a.value.nat32, 116u);
  ASSERT_EQ(KiEntryOGLDrv(KI_QUERY_NAME, &a), 0u);
  EXPECT_STREQ(a.value.string, "kiogldrv");
  ASSERT_EQ(KiEntryOGLDrv(KI_QUERY_VERSION, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x0707030Au);
  ASSERT_EQ(KiEntryOGLDrv(KI_QUERY_BUILD_TIME, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x4567832Cu);
  for (KtNat32 none : {KI_QUERY_PURGE, KI_QUERY_EXECUTE, KI_QUERY_PRE_TERMINATE}) {
    EXPECT_EQ(KiEntryOGLDrv(none, &a), 0u);
    EXPECT_EQ(a.type, KI_TYPE_NULL) << none;
  }
}

TEST_F(OglDrvTest, ControlsStartAtTheirDefaultsAndKeepWhatIsSet) {
  struct Control {
    KtNat32 key;
    KtType type;
    // The two values differ in each row, so a set that stored nothing would be caught by the
    // second read.
    KtNat32 initial, changed;
  };
  const Control controls[] = {{KI_CTL_OGLDRV_MODE, KI_TYPE_ENUM, 0, 1},
                              {KI_CTL_OGLDRV_DOUBLE_BUFFER, KI_TYPE_BOOLEAN, 1, 0},
                              {KI_CTL_OGLDRV_SOFTWARE, KI_TYPE_BOOLEAN, 0, 1},
                              {KI_CTL_OGLDRV_SHARE, KI_TYPE_BOOLEAN, 1, 0},
                              {KI_CTL_OGLDRV_FLAG5, KI_TYPE_BOOLEAN, 1, 0},
                              {KI_CTL_OGLDRV_VALUE6, KI_TYPE_NAT32, 1, 9}};
  for (const Control &c : controls) {
    _data d = ki::data_none();
    ASSERT_EQ(KiControlGet(c.key, &d), 0u) << std::hex << c.key;
    EXPECT_EQ(d.type, c.type) << std::hex << c.key;
    EXPECT_EQ(d.value.nat32, c.initial) << std::hex << c.key;
    EXPECT_EQ(set(c.key, ki::data_word(c.type, c.changed)), 0u);
    ASSERT_EQ(KiControlGet(c.key, &d), 0u);
    EXPECT_EQ(d.value.nat32, c.changed) << std::hex << c.key;
  }
  _data d = ki::data_none();
  EXPECT_EQ(KiEntryOGLDrv(KI_QUERY_CONTROL_GET, &d), 0u);
  // The module's own handler is called directly here, so the refusal of the unknown key is the
  // driver's answer.
  auto get = reinterpret_cast<KtModuleControlFunc>(d.value.func);
  EXPECT_EQ(get(0x740007u, &d), 0x102u);
}

TEST_F(OglDrvTest, CallBacksHandOutFunctionsAndStoreOnlyHooks) {
  EXPECT_EQ(KiCallBackGet(KI_CB_OGLDRV_IMAGE_BEGIN), reinterpret_cast<KtFunc>(KiOGLDrvImageBegin));
  EXPECT_EQ(KiCallBackGet(KI_CB_OGLDRV_CONTEXT_GET_CURRENT_ID), reinterpret_cast<KtFunc>(KiOGLDrvContextGetCurrentID));
  _data d = ki::data_none();
  ASSERT_EQ(KiEntryOGLDrv(KI_QUERY_CALLBACK, &d), 0u);
  auto call_back = reinterpret_cast<KtModuleCallBackFunc>(d.value.func);
  // A function other than the one in the table: had the refused set stored it, the next look-up
  // would answer KiOGLDrvImageEnd.
  KtFunc slot = reinterpret_cast<KtFunc>(KiOGLDrvImageEnd);
  EXPECT_EQ(call_back(KI_CALLBACK_SET, KI_CB_OGLDRV_IMAGE_BEGIN, &slot), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCallBackGet(KI_CB_OGLDRV_IMAGE_BEGIN), reinterpret_cast<KtFunc>(KiOGLDrvImageBegin));
  for (KtNat32 unknown : {0x740018u, 0x7403FFu, 0x740406u, 0x740410u, 0x74041Du})
    EXPECT_EQ(call_back(KI_CALLBACK_GET, unknown, &slot), KI_STATUS_BAD_ARG) << std::hex << unknown;
  for (KtNat32 hook : {0x740003u, 0x740004u, 0x740005u, 0x74000Cu, 0x74000Du, 0x74000Eu, 0x74000Fu}) {
    // Serves only as an address to recognise when the hook is read back; the loop never calls it.
    KtFunc f = reinterpret_cast<KtFunc>(KiOGLDrvSwapBuffers);
    EXPECT_EQ(call_back(KI_CALLBACK_SET, hook, &f), 0u) << std::hex << hook;
    KtFunc back = nullptr;
    EXPECT_EQ(call_back(KI_CALLBACK_GET, hook, &back), 0u);
    EXPECT_EQ(back, f) << std::hex << hook;
  }
  set(KI_CTL_OGLDRV_MODE, ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT));
}

TEST_F(OglDrvTest, MissingTargetsAndUnknownKindsRaiseTheirDiagnostics) {
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(KiOGLDrvImageInitialise(nullptr, nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(KiOGLDrvWindowInitialise(nullptr, nullptr), KI_STATUS_FAIL);
  // The address of capture is just a non-null pointer. Kind 5 matches neither window nor image, so
  // it is refused before the target is used.
  EXPECT_EQ(KiOGLDrvTargetSetCurrent(&capture, 5), KI_STATUS_FAIL);
  // A null target clears the current one whatever the kind, so this succeeds and raises nothing.
  EXPECT_EQ(KiOGLDrvTargetSetCurrent(nullptr, KI_OGLDRV_TARGET_IMAGE), 0u);
  auto blit = reinterpret_cast<KtStatus (*)()>(KiCallBackGet(KI_CB_OGLDRV_BLIT_DIB));
  ASSERT_NE(blit, nullptr);
  EXPECT_EQ(blit(), KI_STATUS_FAIL);
  const std::pair<KtNat32, KtStatus> raised[] = {{100, 2}, {1050, 2}, {1068, 2}, {1165, KI_STATUS_WARNING}};
  for (auto [number, status] : raised) {
    const auto found = capture.numbered(number);
    // Exactly one of each: a diagnostic raised twice fails as surely as a missing one.
    ASSERT_EQ(found.size(), 1u) << number;
    EXPECT_EQ(found[0].status, status) << number;
    EXPECT_EQ(found[0].module, 116u) << number;
  }
  EXPECT_EQ(KiOGLDrvImageTerminate(nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(KiOGLDrvWindowSetCurrent(nullptr), KI_STATUS_FAIL);
}

TEST_F(OglDrvTest, TheIdCounterSkipsZeroWhenItWraps) {
  kitest::DiagnosticCapture capture;
  // Two steps before the wrap. The first id is 0xFFFFFFFF; the next would be 0, which find_by_id
  // takes as no id, so 1 comes out and diagnostic 100 is raised.
  kiogldrv::vars()->id_counter = 0xFFFFFFFEu;
  EXPECT_EQ(kiogldrv::unique_id(), 0xFFFFFFFFu);
  EXPECT_FALSE(capture.has(100));
  EXPECT_EQ(kiogldrv::unique_id(), 1u);
  EXPECT_TRUE(capture.has(100));
}

TEST_F(OglDrvTest, ExtensionNamesMatchOnlyWholeWords) {
  struct Case {
    const char *list, *name;
    bool listed;
  };
  // The second row needs the search to go on after a false hit: the name first appears as the
  // start of GL_ARB_shadow_ambient and only then as a word. The last row is the opposite case, a
  // match at the end of a longer word. An empty name is never listed, even between two spaces.
  const Case cases[] = {{"GL_ARB_shadow_ambient", "GL_ARB_shadow", false},
                        {"GL_ARB_shadow_ambient GL_ARB_shadow", "GL_ARB_shadow", true},
                        {"GL_EXT_texture3D", "GL_EXT_texture", false},
                        {"GL_A GL_EXT_texture ", "GL_EXT_texture", true},
                        {"", "GL_A", false},
                        {"GL_A  GL_B", "", false},
                        {"XGL_A", "GL_A", false}};
  for (const Case &c : cases) EXPECT_EQ(kiogldrv::extension_listed(c.list, c.name), c.listed) << c.list << " / " << c.name;
}

TEST_F(OglDrvTest, GlDevicesKeepTheirTargetAndKind) {
  _KtOGLDrvGLDevice *device = KiOGLDrvGLDeviceCreate();
  ASSERT_NE(device, nullptr);
  _data out = ki::data_none();
  EXPECT_EQ(KiOGLDrvGLDeviceInitialise(device), 0x102u);  // kind unset
  KtImage *i = image(2, 2);
  const _data word = ki::data_ptr(i);
  EXPECT_EQ(KiOGLDrvGLDeviceSetArg(device, 3, &word), 0x20000100u);
  // Setting the image also settles the kind, which reads back as 2 below, while the window
  // argument stays null.
  ASSERT_EQ(KiOGLDrvGLDeviceSetArg(device, KI_OGLDRV_DEVICE_ARG_IMAGE, &word), 0u);
  ASSERT_EQ(KiOGLDrvGLDeviceGetArg(device, KI_OGLDRV_DEVICE_ARG_KIND, &out), 0u);
  EXPECT_EQ(out.type, KI_TYPE_ENUM);
  EXPECT_EQ(out.value.enumeration, 2u);
  ASSERT_EQ(KiOGLDrvGLDeviceGetArg(device, KI_OGLDRV_DEVICE_ARG_IMAGE, &out), 0u);
  EXPECT_EQ(out.value.ptr, i);
  ASSERT_EQ(KiOGLDrvGLDeviceGetArg(device, KI_OGLDRV_DEVICE_ARG_WINDOW, &out), 0u);
  EXPECT_EQ(out.value.ptr, nullptr);
  EXPECT_EQ(KiOGLDrvGLDeviceGetArg(device, 5, &out), 0x20000100u);
  EXPECT_EQ(KiOGLDrvGLDeviceGetArg(nullptr, 1, &out), KI_STATUS_FAIL);
  EXPECT_EQ(KiOGLDrvGLDeviceSetArg(device, 1, nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(KiOGLDrvGLDeviceInitialise(nullptr), KI_STATUS_FAIL);
  // The arguments above are checked on every machine; making the device current needs a real
  // context.
  if (egl_device()) {
    ASSERT_EQ(KiOGLDrvGLDeviceInitialise(device), 0u);
    EXPECT_EQ(KiOGLDrvGLDeviceGetCurrent(), device);
    EXPECT_EQ(KiOGLDrvGLDeviceTerminate(device), 0u);
    // Terminating the current device leaves none current, though the device itself lives until it
    // is destroyed.
    EXPECT_EQ(KiOGLDrvGLDeviceGetCurrent(), nullptr);
  }
  EXPECT_EQ(KiOGLDrvGLDeviceDestroy(device), 0u);
  EXPECT_EQ(KiOGLDrvGLDeviceDestroy(nullptr), 0u);
}

// The fixture's kernel has already initialised the driver, so calling the function again must
// fail.
TEST_F(OglDrvTest, ASecondInitialiseIsRefused) {
  _data d = ki::data_none();
  ASSERT_EQ(KiEntryOGLDrv(KI_QUERY_INITIALISE, &d), 0u);
  EXPECT_EQ(reinterpret_cast<KtModuleVoidFunc>(d.value.func)(), KI_STATUS_FAIL);
}

// Each allocation of the initialise failed in turn: the variables, then the
// platform's record.
TEST(OglDrvStart, FailedAllocationsLeaveTheModuleDown) {
  // Indexed by n - 1: the first allocation fails with the plain status, the second with 6 added to
  // it.
  const KtStatus expected[] = {KI_STATUS_FAIL, 6u | KI_STATUS_FAIL};
  for (std::uint64_t n : {1u, 2u}) {
    // A new kernel for each round, so that nothing of the first failure reaches the second.
    kitest::KernelUp up;
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    _data d = ki::data_none();
    ASSERT_EQ(KiEntryOGLDrv(KI_QUERY_INITIALISE, &d), 0u);
    auto initialise = reinterpret_cast<KtModuleVoidFunc>(d.value.func);
    // Armed after the kernel has started and disarmed right after the call, so that only the
    // allocations of initialise are counted.
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = initialise();
    ki::fault::disarm(ki::fault::Site::allocate);
    EXPECT_EQ(s, expected[n - 1]) << n;
    // Null in both rounds: when the second allocation fails, the variables from the first must be
    // given up too, as driver_down tells a stopped driver by them.
    EXPECT_EQ(kiogldrv::vars(), nullptr) << n;
  }
}

}  // namespace
