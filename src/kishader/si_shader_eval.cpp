// Questions about a material's shaders asked outside the pipeline: the shader flags
// the material's colour and transparency shaders give together, and the wrapped
// resolution they publish.

#include "ki_shader_eval.h"
#include "kishaddb.h"
#include "si_internal.h"

namespace {

// A null shader or a failed query counts as 0, so the callers can't tell a missing shader from one
// whose flag word is 0.
KtNat32 flag_of(KtShader *shader, KtNat32 index) {
  KtNat32 word = 0;
  if (!shader || KiShaderGetFlags(shader, index, &word) != 0) return 0;
  return word;
}

bool pair_is(KtNat32 c, KtNat32 a, KtNat32 p, KtNat32 q) { return (c == p && a == q) || (c == q && a == p); }

}  // namespace

KI_API KtStatus KiMaterialGetFlags(KtMaterial *material, KtNat32 index, KtNat32 *flags) {
  if (index > 2) return 2;
  if (!flags) return KI_STATUS_BAD_ARG;
  const KtNat32 c = flag_of(material ? KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR) : nullptr, index);
  const KtNat32 a = flag_of(material ? KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY) : nullptr, index);
  switch (index) {
    // Equal words pass through, 0 with 1 gives 1, and any other mix gives 3: colour 0 with
    // transparency 2 yields 3.
    case 0: *flags = c == a ? a : pair_is(c, a, 0, 1) ? 1 : 3; break;
    case 1: *flags = a; break;
    default:
      // Order matters: 4 wins over any other value before the 0 and 3 pair is tried. For a pair
      // such as 1 and 2, *flags keeps the caller's value while the status is still 0.
      if (c == a)
        *flags = a;
      else if (c == 4 || a == 4)
        *flags = 4;
      else if (pair_is(c, a, 0, 3))
        *flags = 3;
      break;  // anything else does not combine
  }
  return 0;
}

KI_API KtStatus KiShaderGetWrappedResolution(KtShader *shader, KtInt32 *x, KtInt32 *y, KtBoolean *found) {
  KtBoolean has_x = 0, has_y = 0;
  _data vx = ki::data_none(), vy = ki::data_none();
  if (shader) KiShaderGetPredefinedArg(shader, "wrapped x resolution", &vx, &has_x);
  if (found) *found = has_x ? 1 : 0;
  if (!has_x) return 0;
  if (x) *x = vx.value.int32;
  KiShaderGetPredefinedArg(shader, "wrapped y resolution", &vy, &has_y);
  // Replaces the answer given for x, so found ends as 1 only when both arguments exist. With x
  // alone, *x has already been written.
  if (found) *found = has_y ? 1 : 0;
  if (has_y && y) *y = vy.value.int32;
  return 0;
}

// Takes the maximum per axis, so 512x256 and 256x1024 give 512x1024, a size neither shader
// published.
KI_API KtStatus KiMaterialGetWrappedResolution(KtMaterial *material, KtInt32 *x, KtInt32 *y, KtBoolean *found) {
  KtInt32 best_x = 0, best_y = 0;
  KtBoolean all = 1;
  for (KtNat32 class_id : {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_TRANSPARENCY}) {
    KtInt32 sx = 0, sy = 0;
    KtBoolean answered = 0;
    KiShaderGetWrappedResolution(material ? KiMaterialGetShader(material, class_id) : nullptr, &sx, &sy, &answered);
    if (!answered) {
      // One class without an answer clears found, yet the other class still sets the sizes.
      all = 0;
      continue;
    }
    if (sx > best_x) best_x = sx;
    if (sy > best_y) best_y = sy;
  }
  if (x) *x = best_x;
  if (y) *y = best_y;
  if (found) *found = all;
  return 0;
}

KI_API void *KiShaderEvaluateAll(void) { return nullptr; }
