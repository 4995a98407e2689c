// Inside the lite shader library: the noise tables the "wrapped rough" instances
// share, one for each language's real-time texts, for the tests to read.
#ifndef KI_LT_ROUGH_TABLE_H
#define KI_LT_ROUGH_TABLE_H

#include "ki_types.h"

namespace lt {

// 256 rows of 256 texels over 30 by 30 units of noise space; a texel holds the noise
// at its lower left, lower right, upper left and upper right corners.
struct RoughTableTexel {
  KtFloat c0, c1, c2, c3;
};
constexpr KtNat32 kRoughTableSide = 256;
constexpr KtFloat kRoughTableSpan = 30.0f;

enum class RoughLanguage { cg, glsl };
// A language's table, row by row; null while no loaded instance holds it.
const RoughTableTexel *rough_table(RoughLanguage language);
// The number of loaded instances that hold it.
KtNat32 rough_table_holders(RoughLanguage language);

}  // namespace lt

#endif  // KI_LT_ROUGH_TABLE_H
