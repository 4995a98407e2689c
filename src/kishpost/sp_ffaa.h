// What the two stages of feature-following anti-aliasing share: the colour weights
// of the variance, the display palette of stencil values, access to a pixel's colour
// and stencil, and the rows they show on the image driver.
#ifndef KI_SP_FFAA_H
#define KI_SP_FFAA_H

#include "kiscrbuf.h"
#include "sp_internal.h"

namespace sp::ffaa {

// Weights of the colour channels in the variance (single precision).
constexpr KtFloat kRedWeight = 0.887364f, kGreenWeight = 1.456849f, kBlueWeight = 0.070756f;

inline KtFloat weighted_square(const KtColour &c) {
  return kRedWeight * c.r * c.r + kGreenWeight * c.g * c.g + kBlueWeight * c.b * c.b;
}

// The bits a seed sets (and leaves the others as they were).
constexpr KtNat32 kSeedBits = KI_SP_FF_SEED | KI_SP_FF_FEATURE | KI_SP_FF_SEED_MARK;

// The palette that shows stencil values: entry 0 black, entry i (1 to 255) the hue of
// i x 1.40625 degrees at full saturation and value, three bytes an entry. Null when
// it cannot be allocated; freed with KiDeallocate.
constexpr KtNat32 kPaletteEntries = 256;
KtNat8 *make_palette();

// A pixel's stencil (the counter plane's low byte); false when the buffer
// refuses it.
bool read_stencil(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, KtNat32 *out);
bool write_stencil(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, KtNat32 value);

// Rows shown on the current image driver go to the driver itself, never through the
// screen buffer's row store while a buffer is current: the palette picture of the
// stencil must not replace the colours it shows.
KtStatus send_row(KtInt32 y, const KtNat8 *row);
// One row of the buffer's colours over columns x0..x1 as 8-bit RGB into `out`.
void colour_row(_KtScreenBuffer *sb, KtNat32 y, KtNat32 x0, KtNat32 x1, KtNat8 *out);
// ... and of the palette colours of its stencil values.
void stencil_row(_KtScreenBuffer *sb, KtNat32 y, KtNat32 x0, KtNat32 x1, const KtNat8 *palette, KtNat8 *out);

}  // namespace sp::ffaa

#endif  // KI_SP_FFAA_H
