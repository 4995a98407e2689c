// What the view module offers the renderers of this system beside its call interface
// (not exported): the projection of a box through the current view in one call.
#ifndef KI_VC_BOX_H
#define KI_VC_BOX_H

#include "kiview.h"

// Projects the eight corners of a box (KtBounds order: corner k takes the x maximum
// when k & 1, the y maximum when k & 2, the z maximum when k & 4) through the current
// view into `corners`, as KiViewProjectWorldToScreen does each, and answers their
// KiViewClassifyScreenPoints. The view is evaluated once for the eight; without a
// view context nothing is projected and the answer is 0.
KtInt32 ks_vc_project_box(const KtFloat *bounds, KtHPoint corners[8]);

// The same answer, sooner for a box wholly outside the view: `corners` is filled only
// when the answer is not 0.
KtInt32 ks_vc_project_box_visible(const KtFloat *bounds, KtHPoint corners[8]);

// The current view kept for projecting many boxes in turn on one thread: the thread's
// view context and what the view's last evaluation chose. Starts empty.
struct KtVcBoxView {
  void *context = nullptr;
  bool ready = false, plain = false;
  KtInt32 stamp = 0;
};

// ks_vc_project_box_visible through the kept view: the same answer and corners, without
// looking the view up again for each box. A view changed or evaluated again since the
// last box is looked up again.
KtInt32 ks_vc_project_box_in(KtVcBoxView *view, const KtFloat *bounds, KtHPoint corners[8]);

#endif
