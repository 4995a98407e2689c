// Constraints the parameter definition tests give their definitions.
#ifndef KI_PARAM_CONSTRAINT_TEST_H
#define KI_PARAM_CONSTRAINT_TEST_H

#include <gtest/gtest.h>

#include "ki_param.h"
#include "ki_support.hpp"
#include "kimemman.h"

namespace paramtest {

// A range of one component of the type (Int32 or Float), with both limits or only some.
inline KtParamConstraint *range(KtType type, double lo, double hi, bool has_lo, bool has_hi) {
  KtParamConstraint *c = KiParamConstraintCreate(type, KI_CONSTRAINT_RANGE);
  if (!c) return nullptr;
  void *limits = KiAllocate(2 * 8);
  if (type == KI_TYPE_INT32) {
    static_cast<KtInt32 *>(limits)[0] = static_cast<KtInt32>(lo);
    static_cast<KtInt32 *>(limits)[1] = static_cast<KtInt32>(hi);
  } else {
    static_cast<KtFloat *>(limits)[0] = static_cast<KtFloat>(lo);
    static_cast<KtFloat *>(limits)[1] = static_cast<KtFloat>(hi);
  }
  auto *flags = static_cast<KtBoolean *>(KiAllocate(2 * sizeof(KtBoolean)));
  flags[0] = has_lo;
  flags[1] = has_hi;
  _data n = ki::data_nat32(1), l = ki::data_ptr(limits), f = ki::data_ptr(flags);
  f.type = KI_TYPE_BOOLEAN_PTR;
  _data *args[] = {&n, &l, &f};
  EXPECT_EQ(KiParamConstraintModify(c, args), 0u);
  return c;
}

}  // namespace paramtest

#endif
