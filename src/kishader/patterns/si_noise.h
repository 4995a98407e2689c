// The shared noise tables of the three noise methods (read-only after start-up).
#ifndef SI_NOISE_H
#define SI_NOISE_H

#include "ki_noise.h"
#include "ki_numeric.h"
#include "ki_types.h"

constexpr KtNat32 kSiClassicRecords = 512;
constexpr KtNat32 kSiSparseImpulses = 1001;
constexpr KtNat32 kSiSparseKernel = 101;

// Where the tables are. Each method's tables are one allocation of their own, made
// and freed by that method's init and term functions; a pointer is null while its
// tables are not built.
struct SiNoiseTables {
  // Classic: 512 records (x, y, z, w), read as one flat array of 2048 floats, and a
  // permutation of 0..511.
  KtFloat *classic_values;
  KtInt32 *classic_perm;
  // Perlin: 256 unit gradients and a permutation of 0..255.
  KtFloat (*perlin_grad)[3];
  KtNat8 *perlin_perm;
  // Sparse convolution: 1001 impulses (position in the cell, weight), the bump
  // tabulated by squared distance (101 floats), a permutation of 0..255.
  KtFloat (*sparse_impulses)[4];
  KtFloat *sparse_kernel;
  KtNat8 *sparse_perm;
  // The first amplitude of turbulence by octave count (11 floats).
  KtFloat *octave_norm;
};

// The Perlin gradients and permutation, made from seed 0 of `r` whatever state it was
// in: the same tables every time, with or without the module.
void ks_si_build_perlin(KtFloat (*grad)[3], KtNat8 *perm, KtRandomGenerator r);

// Each method's tables, built from the system's random generator where its sequence
// stands (the classic ones after a seed of 1, the Perlin ones reseed with 0, the
// sparse ones continue), and freed; 0 or 0x20000006.
KtStatus ks_si_init_noise_classic(void);
KtStatus ks_si_term_noise_classic(void);
KtStatus ks_si_init_noise_sparse_conv(void);
KtStatus ks_si_term_noise_sparse_conv(void);

// The tables, or null until every one of them is built.
const SiNoiseTables *ks_si_noise_tables(void);

#endif /* SI_NOISE_H */
