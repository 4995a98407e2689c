// What the tests of the shaders that own a pattern object share.
#ifndef KI_LT_PATTERN_SHADER_H
#define KI_LT_PATTERN_SHADER_H

#include <cstdint>
#include <vector>

#include "ki_fault.hpp"
#include "lt_test.h"

namespace lttest {

// An instance of the colour shader `name` made while allocations fail one by one,
// the first whose pattern (in uniform `pattern`) could not be made; null when no
// failure leaves it so. The instances made are destroyed with the test.
inline KtShader *without_pattern(std::vector<KtShader *> &made, const char *name, KtNat32 pattern) {
  for (std::uint64_t n = 1; n < 200; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, name);
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!s) continue;
    made.push_back(s);
    if (!injected) return nullptr;
    if (!data_of(s)->uniforms[pattern].value.ptr) return s;
  }
  return nullptr;
}

// Both entries of an instance without a pattern leave Co as it was.
inline void expect_co_kept(KtShader *s, KtShaderGlobals *g) {
  for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
    g->s = 0.3f;
    g->t = 0.2f;
    g->Co = KtColour{0.25f, 0.5f, 0.75f};
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    EXPECT_EQ(g->Co.r, 0.25f);
    EXPECT_EQ(g->Co.g, 0.5f);
    EXPECT_EQ(g->Co.b, 0.75f);
  }
}

}  // namespace lttest

#endif
