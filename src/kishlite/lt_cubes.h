// Inside the lite shader library: the height field of the "cubes" bump, a 3-D checker
// of half-unit cubes whose alternate cubes stand raised.
#ifndef KI_LT_CUBES_H
#define KI_LT_CUBES_H

#include "lt_internal.h"

namespace lt {

// The heights of the lowered and the raised cubes, and the half-width of the smooth
// step between them (in units of a cube).
struct CubesHeights {
  KtFloat low, high, blur;
};

// The height at the point q: `high` well inside a raised cube, `low` well inside a
// lowered one, half-way on a face, edge or corner, blended over `blur` of each face.
KtFloat cubes_P_func(const KtPoint *q, void *heights);

}  // namespace lt

#endif  // KI_LT_CUBES_H
