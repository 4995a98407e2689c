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

#endif
