// Inside the lite shader library: the height field of the "wrapped roof tiles" bump,
// rows of overlapping tiles along t in eight shapes.
#ifndef KI_LT_ROOF_TILES_H
#define KI_LT_ROOF_TILES_H

#include "lt_internal.h"

namespace lt {

// The height record, in single precision: the shape (0 to 7), the tile length L,
// width W and thickness T, the scale S, the column and row frequencies cf and rf,
// the grain's scale gs, amplitude ga and frequency gf, and the shape values the
// real-time texts read as Params0 to Params4.
struct RoofHeights {
  KtInt32 pattern;
  KtFloat L, W, T, S;
  KtFloat cf, rf;
  KtFloat gs, ga, gf;
  KtHPoint p[5];
};

// The height at (s, t) in scene units: the tile's rise across its row, blended
// towards the tile below over its soft sides and its exposed end, with the grain.
KtFloat roof_tiles_st_func(KtDouble s, KtDouble t, void *heights);

}  // namespace lt

#endif  // KI_LT_ROOF_TILES_H
