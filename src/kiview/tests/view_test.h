// A running kernel with the memory module, the shader database, the view module,
// the geometry module and the interfaces module, and small helpers for views.
#ifndef KI_VIEW_TEST_H
#define KI_VIEW_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cmath>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "ki_fault.hpp"
#include <algorithm>
#include <vector>
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "ki_numeric.h"
#include "kishaddb.h"
#include "kiview.h"

namespace viewtest {

struct Kernel : kitest::KernelUp {
  Kernel();
  KtStatus start_status = 0;
};

class ViewTest : public ::testing::Test {
 protected:
  Kernel kernel;
};

using Rows = std::array<std::array<double, 4>, 4>;

Rows rows_of(const KtMatrix m);
// (x, y, z, 1) M without division.
std::array<double, 4> apply(const KtMatrix m, double x, double y, double z);
// The screen point of a world point through the current view, divided by w.
std::array<double, 3> screen_of(double x, double y, double z);

inline KtPoint pt(float x, float y, float z) { return KtPoint{x, y, z}; }
inline KtVector vec(float x, float y, float z) { return KtVector{x, y, z}; }

// The view's record flags, read through parameter 22.
KtNat32 flags_of(KtView view);
const KtViewEvaluation *evaluation_of(KtView view);

}  // namespace viewtest

#endif

namespace viewtest {

// A test prototype of the interface class whose shading function is `shade` and
// whose only argument is "interface data"; registered under `name`.
using ShadeFunc = KtStatus (*)(KtShaderProto *, void *, void *);
bool define_interface(const char *name, ShadeFunc shade);
// An instance of it installed as the view's interface.
void *install_interface(KtView view, const char *name);

}  // namespace viewtest

namespace viewtest {
// The record holding the view's data (the working copy for the current view).
const _view_config *record_of(KtView view);
inline const KtDouble *vectors_of(KtView view) { return record_of(view)->vectors_double; }
}  // namespace viewtest
