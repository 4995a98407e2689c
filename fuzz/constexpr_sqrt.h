// Forced into the system services' numerics by the fuzz build: clang cannot
// evaluate __builtin_sqrtf in a constant expression, which the reciprocal-root
// tables are built with, so the fuzz build gives them a constexpr square root
// (Newton's iteration in double precision, rounded once to single).
#ifndef KI_FUZZ_CONSTEXPR_SQRT_H
#define KI_FUZZ_CONSTEXPR_SQRT_H

constexpr float ki_fuzz_sqrtf(float v) {
  double x = v > 1.0f ? v : 1.0;
  for (int i = 0; i < 64; ++i) x = 0.5 * (x + v / x);
  return static_cast<float>(x);
}
#define __builtin_sqrtf ki_fuzz_sqrtf

#endif
