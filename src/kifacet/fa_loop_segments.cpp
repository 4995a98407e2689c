// The 2-D segment loops of a face's trimming loops.

#include "fa_edges.h"

KtStatus KsFaceLoopCreateSegments(KtSurfaceData *) { return fa::kBad; }
KtStatus KsFaceLoopDiscCreateSegments(KtSurfaceDataRoot *) { return fa::kBad; }
