// A render window the plug-in singleton talks to, for the length of a test.
#ifndef KI_MY_TEST_WINDOW_HPP
#define KI_MY_TEST_WINDOW_HPP

#include <cstdarg>

#include "my_plugin.hpp"
#include "render/my_render.hpp"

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

// A render's start (506) or end (507) as the session manager sends it, with the session
// view and its driver after the code.
inline int send_notification(unsigned code, ...) {
  va_list a;
  va_start(a, code);
  const int r = KcExWinSessionNotifyHandler(nullptr, 12, code, nullptr, nullptr, a);
  va_end(a);
  return r;
}

#endif /* KI_MY_TEST_WINDOW_HPP */
