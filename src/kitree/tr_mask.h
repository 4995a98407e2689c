/*
 * tr_mask.h - the arithmetic of the tree-mask shaders, shared with their tests: the
 * brightness factor drawn from the random sequence and the opacity of a texel.
 */
#ifndef KI_TR_MASK_H
#define KI_TR_MASK_H

#include <bit>
#include <cstdint>

#include "ki_types.h"

namespace tr {

/* A texel darker than the threshold in all three components is see-through, as far
 * as its green scaled by the multiplier makes it opaque (255 steps of a byte). */
inline constexpr KtFloat kTreeMaskThreshold = std::bit_cast<KtFloat>(std::uint32_t{0x3B807FEDu});
inline constexpr KtFloat kTreeMaskMultiplier = std::bit_cast<KtFloat>(std::uint32_t{0x437F0125u});

/* The factor from a sequence value x in [0, 1): x itself from 0.7 on, else 0.7 + 0.3x. */
KtFloat tree_brightness(KtFloat x);
/* The opacity of a texel (three components). */
KtFloat tree_mask_alpha(const KtFloat *c, KtFloat threshold, KtFloat multiplier);

}  // namespace tr

#endif /* KI_TR_MASK_H */
