// A running kernel with the memory module and module 2, and small helpers for the
// geometry module's tests.
#ifndef KI_GEOM_TEST_H
#define KI_GEOM_TEST_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "pg_internal.h"

namespace geomtest {

struct Kernel : kitest::KernelUp {
  Kernel();
  KtStatus start_status = 0;
};

class GeomTest : public ::testing::Test {
 protected:
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

// Property values read through the typed value's pointer.
template <typename T> T get(KtPrim *p, KtNat32 code) {
  _data v = ki::data_none();
  EXPECT_EQ(KiPrimitiveGetProperty(p, code, &v), 0u) << std::hex << code;
  T out{};
  if (v.value.ptr) std::memcpy(&out, v.value.ptr, sizeof out);
  return out;
}

template <typename T> KtStatus set(KtPrim *p, KtNat32 code, const T &value) {
  _data v = ki::data_none();
  v.type = KI_TYPE_POINTER;
  v.value.ptr = const_cast<T *>(&value);
  return KiPrimitiveSetProperty(p, code, &v);
}

// An entity of a primitive made by the module's own allocation (the public calls
// for polygons, edges and vertices come later).
void *make_entity(KtPrim *p, KtNat32 kind_index);
// A vertex at a world position, linked into the primitive's vertex ring.
KtVert *add_vertex(KtPrim *p, float x, float y, float z);
// A polygon over the given vertices (in order), linked into the primitive's ring.
KtPolygon *add_polygon(KtPrim *p, const std::vector<KtVert *> &vertices);
void *entity_ptr(KtPrim *p, KtNat32 kind_index, void *entity, KtNat32 code);
template <typename T> T entity_value(KtPrim *p, KtNat32 kind_index, void *entity, KtNat32 code) {
  _data v = ki::data_none();
  ks_pg_get_entity_property(p->contents->layout[kind_index], p, entity, code, &v);
  T out{};
  if (v.value.ptr) std::memcpy(&out, v.value.ptr, sizeof out);
  return out;
}

}  // namespace geomtest

#endif
