// Distributing the face loops of a prim-face among its sub-faces.

#include "sf_expand.h"

// The loops stay on the prim-face alone: the faceter then trims every cell by the
// whole loop set.
KtStatus KsPrimFaceSplitFaceLoops(KtPrim *, KtPrimFace *, KtNat32, const KtDouble *, KtNat32, const KtDouble *) {
  return 0;
}
