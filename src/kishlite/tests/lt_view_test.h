// A current view for the tests of the shaders that read it: a perspective view along
// +y with z up, of the given resolution, made current while it lives.
#ifndef KI_LT_VIEW_TEST_H
#define KI_LT_VIEW_TEST_H

#include <gtest/gtest.h>

#include "kiview.h"

namespace lttest {

class CurrentView {
 public:
  explicit CurrentView(KtNat32 width = 40, KtNat32 height = 20) : view_(KiViewCreate()) {
    EXPECT_NE(view_, nullptr);
    const KtPoint from{1, -2, 0.5f}, to{1, 3, 0.5f};
    const KtVector up{0, 0, 1};
    EXPECT_EQ(KiViewSetPinhole(view_, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 2.0), 0u);
    EXPECT_EQ(KiViewSetResolution(view_, width, height, 1.0), 0u);
    EXPECT_EQ(KiViewSet(view_), 0u);
    EXPECT_EQ(KiViewEvaluate(nullptr), 0u);
  }
  ~CurrentView() {
    KiViewSet(nullptr);
    KiViewDestroy(view_);
  }
  CurrentView(const CurrentView &) = delete;
  CurrentView &operator=(const CurrentView &) = delete;
  KtView get() const { return view_; }

 private:
  KtView view_;
};

}  // namespace lttest

#endif
