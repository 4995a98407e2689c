// The draws of a private generator, so that a shader's table comes out the same
// whatever other threads draw from the system's generator meanwhile (the cellular
// surface shaders' tables, the grooved reflectances' scratch offsets), and what the
// cellular surface shaders (leather, paving) share.
#ifndef KI_PO_CELLULAR_HPP
#define KI_PO_CELLULAR_HPP

#include "ki_types.h"

namespace po {

// The first `count` values KiRandomFloat would give after KiRandomInitialise (seed),
// drawn from a private generator of the same algorithm; the shared generator is
// neither reseeded nor drawn. False without memory (out is then untouched).
bool private_random_floats(KtInt32 seed, KtFloat *out, KtNat32 count);

// The leather heights over a block of a leather instance (its first uniform): at a
// point of the solid grain, at (s, t) of the wrapped grain. The block starts with
// the 256 entries of the permutation, then the jitter.
KtFloat leather_func(const KtPoint *point, void *block);
KtFloat wrapped_leather_func(KtDouble s, KtDouble t, void *block);

}  // namespace po

#endif
