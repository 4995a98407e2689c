// A render window the plug-in singleton talks to, for the length of a test.
#ifndef KI_MY_TEST_WINDOW_HPP
#define KI_MY_TEST_WINDOW_HPP

#include "my_plugin.hpp"

struct TestWindow {
  TestWindow() {
    Corvane::instance().object = &w;
    w.initRWAction(0);
    ui::MainQueue::instance().setMainThread();
  }
  ~TestWindow() { Corvane::instance().object = nullptr; }
  rwObject w;
};

// The notification handler installed for the length of a test that runs without the
// rendering system (whose terminate would forget it): the next test installs its own,
// and finds it not interrupted by a render the test cancelled.
struct InstalledHandler {
  InstalledHandler() { status = RenderWrapper::instance().createNotificationHandler(); }
  ~InstalledHandler() {
    MyKcExSesmanNotification::instance().SetInterrupted(0);
    KcExSesmanNotification::ReleaseSesmanNotificationHandler();
  }
  KtStatus status;
};

#endif /* KI_MY_TEST_WINDOW_HPP */
