// The random tables of the pattern kinds: the sequence of the system's generator from
// a fixed seed (the 48-bit generator of the drand48 family, seeded and drawn as
// KiRandomInitialise and KiRandomFloat seed and draw it), kept on the caller's stack.
//
// The kinds make their tables when a shader instance is made or reset, which the
// material preview does on its own thread while a render draws from the system's
// generator on another: reseeding that one would change the render's draws and mix the
// two tables' draws by timing. This sequence gives the same values and touches nothing
// shared, and it needs no memory.
#ifndef SI_SEQUENCE_H
#define SI_SEQUENCE_H

#include <cstdint>

#include "ki_types.h"

class SiSeededSequence {
 public:
  explicit constexpr SiSeededSequence(KtInt32 seed)
      : x_((static_cast<std::uint64_t>(static_cast<KtNat32>(seed)) << 16) | 0x330Eu) {}
  // The next value in [0, 1]: the top 31 bits of the new state, in single precision.
  KtFloat next() {
    x_ = (0x5DEECE66Dull * x_ + 0xBull) & ((1ull << 48) - 1);
    return static_cast<KtFloat>(static_cast<KtInt32>(x_ >> 17)) * (1.0f / 2147483648.0f);
  }

 private:
  std::uint64_t x_;
};

#endif /* SI_SEQUENCE_H */
