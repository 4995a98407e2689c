// What the tests of the shaders that own a pattern object or a lookup table share.
#ifndef KI_LT_PATTERN_SHADER_H
#define KI_LT_PATTERN_SHADER_H

#include <cstdint>
#include <vector>

#include "ki_fault.hpp"
#include "ki_texture.h"
#include "lt_test.h"

namespace lttest {

// An enumeration value (a bond, a tile kind).
inline _data enumeration(KtNat32 v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = v;
  return d;
}

// A word of a texture description, and its pixels.
inline KtNat32 info_word(KtTextureInfo *info, KtNat32 key) {
  _data d = ki::data_none();
  EXPECT_EQ(KiTextureInfoGet(info, key, &d), 0u);
  return d.value.nat32;
}
inline const KtFloat *pixels_of(KtTextureInfo *info) {
  _data d = ki::data_none();
  KiTextureInfoGet(info, 0, &d);
  return static_cast<const KtFloat *>(d.value.ptr);
}

// An instance of the shader `name` (a colour unless `class_id` says otherwise) made
// while allocations fail one by one, the first whose pattern (in uniform `pattern`)
// could not be made; null when no failure leaves it so. The instances made are
// destroyed with the test.
inline KtShader *without_pattern(std::vector<KtShader *> &made, const char *name, KtNat32 pattern,
                                 KtNat32 class_id = KI_SHADER_CLASS_COLOUR) {
  for (std::uint64_t n = 1; n < 200; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtShader *s = KiShaderCreate(class_id, name);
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
