// A running kernel with the memory module and the faceter, and small helpers for
// its controls and refinements.
#ifndef KI_FA_TEST_H
#define KI_FA_TEST_H

#include <gtest/gtest.h>

#include "fa_internal.h"
#include "ki_fake_module.h"
#include "kimemman.h"

namespace fatest {

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryFaceter);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

inline _data get(KtNat32 key) {
  _data d = ki::data_none();
  EXPECT_EQ(KiControlGet(key, &d), 0u) << std::hex << key;
  return d;
}
inline KtStatus set(KtNat32 key, _data d) { return KiControlSet(key, &d); }

inline _data typed(KtType type, KtNat32 word) {
  _data d = ki::data_nat32(word);
  d.type = type;
  return d;
}

inline KtStatus criterion(KtFacetRefinement *r, KtNat32 id, double value) {
  _data d = ki::data_double(value);
  return KiFacetRefinementSetCriterion(r, id, &d);
}
inline KtStatus level(KtFacetRefinement *r, KtNat32 id, KtNat32 value) {
  _data d = ki::data_nat32(value);
  return KiFacetRefinementSetCriterion(r, id, &d);
}

// A refinement with no criterion at all, to set the criteria of a case on.
inline KtFacetRefinement *empty_refinement() {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  criterion(r, KI_FACET_CRITERION_FLATNESS, 0);
  criterion(r, KI_FACET_CRITERION_ASPECT_RATIO, 0);
  level(r, KI_FACET_CRITERION_MAX_LEVEL, 0);
  return r;
}

}  // namespace fatest

#endif
