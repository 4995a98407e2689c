// The radiosity module on a running kernel (memory, shader database, geometry and
// module 6), and small helpers for typed values and criteria.
#ifndef KI_RP_TEST_H
#define KI_RP_TEST_H

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "kigeom.h"
#include "kimemman.h"
#include "kiradios.h"
#include "kishaddb.h"
#include "rp_internal.h"

namespace rptest {

constexpr KtStatus kBad = 0x40000012u;
constexpr KtStatus kNoProcess = 0x20000012u;

struct Kernel : kitest::KernelUp {
  // `before` installs modules ahead of the module's own (fake modules of a test).
  explicit Kernel(const std::function<void()> &before = {}) {
    KiInstallModule(KiEntryMemory);
    if (before) before();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryRadiosity);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

class RadiosityTest : public ::testing::Test {
 protected:
  Kernel kernel;
  rp::State &state() { return *rp::ks_ra_state(); }
};

inline _data nat(KtNat32 v) { return ki::data_nat32(v); }
inline _data flt(KtFloat v) { return ki::data_float(v); }
inline _data boolean(KtBoolean v) { return ki::data_bool(v); }
inline _data bits(KtBitfield v) { return ki::data_bits(v); }
inline _data enumeration(KtEnum v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}
inline _data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

// The module's control functions as its entry gives them out (the kernel's own
// KiControlSet compares the type with what a get answers before it calls them).
inline KtModuleControlFunc control_function(KtNat32 query) {
  _data f = ki::data_none();
  KiEntryRadiosity(query, &f);
  return reinterpret_cast<KtModuleControlFunc>(f.value.func);
}
inline KtStatus set_direct(KtNat32 id, _data v) { return control_function(KI_QUERY_CONTROL_SET)(id, &v); }
inline KtStatus set(KtNat32 id, _data v) { return KiControlSet(id, &v); }
inline _data get(KtNat32 id, KtStatus *status = nullptr) {
  _data d = ki::data_none();
  const KtStatus s = control_function(KI_QUERY_CONTROL_GET)(id, &d);
  if (status) *status = s;
  return d;
}

inline KtStatus set_criterion(KtRadiosityRefinement *r, KtNat32 id, _data v) {
  return KiRadiosityRefinementSetCriterion(r, id, &v);
}
inline _data criterion(KtRadiosityRefinement *r, KtNat32 id) {
  _data d = ki::data_none();
  EXPECT_EQ(KiRadiosityRefinementGetCriterion(r, id, &d), 0u) << "criterion " << id;
  return d;
}

// The edge of the equilateral triangle of the area.
inline double edge_of(double area) { return std::sqrt(area * 2.309401076758503); }

}  // namespace rptest

#endif
