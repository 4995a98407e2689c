// The kernel and fixture of the expansion tests, with the helpers the tests of the
// scene's primitive lists, poly-line expansion and procedural geometry add.
#ifndef KI_GEOM_LISTS_TEST_H
#define KI_GEOM_LISTS_TEST_H

#include <vector>

#include "expand_test.h"

namespace liststest {

using expandtest::Kernel;
using expandtest::list_of;
using expandtest::translation;
using meshtest::F3;

class ListsTest : public expandtest::ExpandTest {};

// The primitives of a list, first node to last (the handle).
inline std::vector<KtPrim *> in_order(_pref *list) { return expandtest::prims(list); }

// A triangle mesh (type 3) in the plane z = 0 at x offset dx.
inline KtPrim *triangle(float dx = 0, KtContents *c = nullptr) {
  meshtest::Mesh m(c ? c : KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH));
  m.vertex(dx, 0, 0);
  m.vertex(dx + 1, 0, 0);
  m.vertex(dx, 1, 0);
  m.face({0, 1, 2});
  KiPrimitiveResetProperty(m.p, KI_PRIM_PROPERTY_BOUNDS);
  return m.p;
}

inline KtStatus set_control(KtNat32 id, const _data &d) {
  _data v = d;
  return KiControlSet(id, &v);
}

}  // namespace liststest

#endif
