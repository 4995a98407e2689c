// Small meshes for the drawing tests: points, the modules that make and cut meshes,
// and a quad standing on the full height of the target.
#ifndef KI_GL_MESH_HELPERS_H
#define KI_GL_MESH_HELPERS_H

#include <vector>

#include "ki_support.hpp"
#include "kigeom.h"
#include "kigeops.h"
#include "kipoly.h"

namespace gltest {

struct P3 {
  KtFloat x, y, z;
};

inline void install_mesh_modules() {
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryGeometryOperators);
}

// One polygon of four corners, every vertex with the normal.
inline KtPrim *quad_of(const std::vector<P3> &corners, P3 normal = {0, 0, 1}) {
  const std::vector<P3> up(4, normal);
  const KtNat32 count = 4, indices[4] = {0, 1, 2, 3};
  KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
  _data values[2] = {ki::data_ptr(corners.data()), ki::data_ptr(up.data())};
  return KiPrimitiveCreateMesh(1, nullptr, &count, indices, 2, codes, values);
}

// A quad over x in [x0, x0 + 1] and y in [-1, 1], facing +z, with its normals.
inline KtPrim *quad_at(KtFloat x0) { return quad_of({{x0, -1, 0}, {x0 + 1, -1, 0}, {x0 + 1, 1, 0}, {x0, 1, 0}}); }

}  // namespace gltest

#endif
