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

#endif /* KI_MY_TEST_WINDOW_HPP */
