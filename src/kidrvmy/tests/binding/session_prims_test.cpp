// The binding hands each conversion's primitives to the session, which owns them: a
// full rebuild destroys the set the previous conversion made instead of keeping every
// earlier set until the session ends.
#include <gtest/gtest.h>

#include "ki_entity.h"
#include "ki_sesman.h"
#include "ki_support.hpp"
#include "kidrvmy.h"
#include "kigeom.h"
#include "kisesman.h"
#include "my_ks_calls.hpp"

namespace {

int g_destroyed = 0;
KtStatus watch_destroyed(KtPrim *, void *, KtNat32, KtNat32) {
  ++g_destroyed;
  return 0;
}

// A triangle carrying the watch property, whose destroy call-back counts it.
KtPrim *watched_triangle(KtNat32 code) {
  ks::Calls &c = ks::calls();
  if (c.KiPrimitiveBeginPolygonal(0) & 2u) return nullptr;
  c.KiPolygonalBeginPolygon();
  static const KtPoint kCorners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (const KtPoint &p : kCorners) c.KiPolygonalAddNewVertex(nullptr, &p, nullptr);
  KtPrim *prim = c.KiPrimitiveEndPolygonal();
  static void *marker_value = &g_destroyed;
  const _data marker = ki::data_ptr(&marker_value);  // designates the property's value
  if (prim) {
    EXPECT_EQ(KiPrimitiveSetProperty(prim, code, &marker), 0u);
  }
  return prim;
}

TEST(SessionPrimitives, ARebuildDestroysThePreviousConversionsPrimitives) {
  ks::calls() = ks::system_calls();
  ASSERT_EQ(KSInitialise(KIDRVMY_ROOT_DIR), 0u);
  {
    const KtNat32 code = KiPrimitiveDeclareProperty("test:watch", KI_TYPE_POINTER, 1);
    ASSERT_NE(code, 0u);
    ASSERT_EQ(KiPropertySetCallBack(code, KI_PROPERTY_CB_DESTROY, ki::as_func(watch_destroyed)), 0u);
    g_destroyed = 0;
    _KtEntity *session = KiEntityCreateSession("rebuilds", "");
    ASSERT_NE(session, nullptr);
    // Three conversions of two primitives each: after each, only the current set lives.
    for (int conversion = 0; conversion < 3; ++conversion) {
      KtPrim *a = watched_triangle(code), *b = watched_triangle(code);
      ASSERT_TRUE(a && b);
      _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
      ks::session_prims(session, nullptr);
      EXPECT_EQ(g_destroyed, 2 * conversion) << conversion;
      ASSERT_EQ(ks::session_prims(session, list) & 2u, 0u);
      _data held = ki::data_none();
      ASSERT_EQ(KiEntityGetVariable(session, 0xC0000A, &held) & 2u, 0u);
      EXPECT_EQ(held.value.ptr, list);
    }
    // Emptying twice in a row, or a session without a list, destroys nothing more.
    ks::session_prims(session, nullptr);
    ks::session_prims(session, nullptr);
    EXPECT_EQ(g_destroyed, 6);
    KiEntityDestroy(session);
  }
  KSTerminate();
}

}  // namespace
