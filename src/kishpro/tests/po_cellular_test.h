// What the leather and paving tests share: the C library's draws that the shaders'
// tables must equal, and running an instance's entry directly.
#ifndef KI_PO_CELLULAR_TEST_H
#define KI_PO_CELLULAR_TEST_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kishaddb.h"

namespace potest {

// What KiRandomFloat gives after KiRandomInitialise (seed), from the C library's own
// generator of the same family.
inline std::vector<KtFloat> reference_draws(long seed, KtNat32 count) {
  srand48(seed);
  std::vector<KtFloat> r(count);
  for (KtFloat &v : r) v = static_cast<KtFloat>(lrand48()) * 0x1p-31f;
  return r;
}

inline KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(s->data); }

// Runs the instance's entry as the database would, also after arguments changed
// through a path that checks nothing.
inline void run_entry(KtShader *s, KtNat32 entry) {
  _data f = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, entry, &f), 0u);
  ASSERT_EQ(reinterpret_cast<KtShaderDataMethod>(f.value.func)(data_of(s)), 0u);
}

}  // namespace potest

#endif
