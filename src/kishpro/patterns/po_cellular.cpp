// The private draws of the cellular surface shaders.

#include "po_cellular.hpp"

#include "ki_numeric.h"

namespace po {

bool private_random_floats(KtInt32 seed, KtFloat *out, KtNat32 count) {
  KtRandomGenerator g = KiRandomGeneratorCreate();
  if (!g) return false;
  KiRandomGeneratorInitialise(seed, g);
  for (KtNat32 i = 0; i < count; ++i) out[i] = KiRandomGeneratorFloat(g);
  KiRandomGeneratorDestroy(g);
  return true;
}

}  // namespace po
