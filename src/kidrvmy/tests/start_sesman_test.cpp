// The session manager's start from the plug-in's start: its module, data folder,
// initialise, device functions and the notification handler's control.
#include <gtest/gtest.h>

#include <string>

#include "ki_kernel.h"
#include "ki_sesman.h"
#include "ki_support.hpp"
#include "kidrvmy.h"
#include "my_plugin.hpp"

namespace {

constexpr KtNat32 kRoot = 0x170007, kNotify = 0x170003, kCreateDevice = 0x170009, kDestroyDevice = 0x17000A;

KtFunc control_func(KtNat32 id) {
  _data d = ki::data_none();
  return (KiControlGet(id, &d) & 2u) ? nullptr : d.value.func;
}

std::string root() {
  _data d = ki::data_none();
  return (KiControlGet(kRoot, &d) & 2u) || !d.value.string ? "" : d.value.string;
}

TEST(SessionManagerStart, InstallsTheSessionManagerWithItsDevicesAndHandler) {
  ASSERT_EQ(KSInitialise(KIDRVMY_SESMAN_DATA), 0u);
  EXPECT_FALSE(KiModuleIsInitialised(23, 0) & 2u);
  EXPECT_EQ(root(), KIDRVMY_SESMAN_DATA);
  EXPECT_EQ(control_func(kCreateDevice), reinterpret_cast<KtFunc>(KiSessionCreateDevice));
  EXPECT_EQ(control_func(kDestroyDevice), reinterpret_cast<KtFunc>(KiSessionDestroyDevice));
  // A session can be made now.
  _KtEntity *session = KiEntityCreateSession("probe", nullptr);
  EXPECT_NE(session, nullptr);
  if (session) KiEntityDestroy(session);
  if (RenderWrapper::instance().createNotificationHandler() == 0) {
    EXPECT_EQ(control_func(kNotify), reinterpret_cast<KtFunc>(KcExWinSessionNotifyHandler));
  }
  // Started once: another folder changes nothing.
  EXPECT_FALSE(KiInitialiseSesMan(0, "/elsewhere") & 2u);
  EXPECT_EQ(root(), KIDRVMY_SESMAN_DATA);
  KSTerminate();
}

TEST(SessionManagerStart, AFailedInitialiseIsAnsweredBeforeTheDevices) {
  ASSERT_FALSE(KiInitialisePassive(nullptr, nullptr) & 2u);
  // No shader table in the folder: the session manager does not start.
  EXPECT_TRUE(KiInitialiseSesMan(0, "/no/such/folder") & 2u);
  EXPECT_EQ(control_func(kCreateDevice), nullptr);
  EXPECT_EQ(control_func(kDestroyDevice), nullptr);
  KiTerminateSesMan();
  KiTerminate();
}

}  // namespace
