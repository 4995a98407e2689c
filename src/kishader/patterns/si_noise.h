// The shared noise tables of the three noise methods (read-only after start-up).
#ifndef SI_NOISE_H
#define SI_NOISE_H

#include "ki_noise.h"
#include "ki_numeric.h"
#include "ki_types.h"

constexpr KtNat32 kSiClassicRecords = 512;
constexpr KtNat32 kSiSparseImpulses = 1001;
constexpr KtNat32 kSiSparseKernel = 101;

struct SiNoiseTables {
  // Classic: 512 records (x, y, z, w), read as one flat array of floats, and a
  // permutation of 0..511.
  KtFloat classic_values[4 * kSiClassicRecords];
  KtInt32 classic_perm[kSiClassicRecords];
  // Perlin: unit gradients and a permutation of 0..255.
  KtFloat perlin_grad[256][3];
  KtNat8 perlin_perm[256];
  // Sparse convolution: impulses (position in the cell, weight), the bump tabulated by
  // squared distance, a permutation of 0..255.
  KtFloat sparse_impulses[kSiSparseImpulses][4];
  KtFloat sparse_kernel[kSiSparseKernel];
  KtNat8 sparse_perm[256];
  // The first amplitude of turbulence by octave count.
  KtFloat octave_norm[KI_TURBULENCE_MAX_OCTAVES + 1];
};

// The Perlin gradients and permutation, made from seed 0 of `r` whatever state it was
// in: the same tables every time, with or without the module.
void ks_si_build_perlin(KtFloat (*grad)[3], KtNat8 *perm, KtRandomGenerator r);

// The tables, or null while the module is not initialised.
const SiNoiseTables *ks_si_noise_tables(void);

#endif /* SI_NOISE_H */
