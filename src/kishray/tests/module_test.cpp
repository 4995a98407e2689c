// The ray-traced shaders' module entry.

#include <gtest/gtest.h>

#include "ki_support.hpp"
#include "kishray.h"

namespace {

// Checks first the type of each answer, then the values that identify the module. The expected
// values repeat those of the module table, so a new version word, banner or build time has to be
// changed in both places.
TEST(RayTraceShadersModule, AnswersItsEntryQueries) {
  struct Case {
    KtNat32 query;
    KtType type;
  };
  const Case cases[] = {{1, KI_TYPE_NULL},  {2, KI_TYPE_NULL},     {3, KI_TYPE_INT32},  {4, KI_TYPE_NAT32},
                        {5, KI_TYPE_FUNC},  {6, KI_TYPE_STRING},   {7, KI_TYPE_NULL},   {8, KI_TYPE_NULL},
                        {9, KI_TYPE_FUNC},  {10, KI_TYPE_NULL},    {11, KI_TYPE_STRING}, {12, KI_TYPE_NULL},
                        {13, KI_TYPE_NAT32}, {14, KI_TYPE_NULL},   {15, KI_TYPE_NAT32}, {16, KI_TYPE_BOOLEAN},
                        {20, KI_TYPE_NULL}, {21, KI_TYPE_NULL}};
  for (const Case &c : cases) {
    _data a = ki::data_none();
    // Preset to a type that no case expects, so a query that leaves the answer untouched fails.
    a.type = 99;
    EXPECT_EQ(KiEntryRayTraceShaders(c.query, &a), 0u) << c.query;
    EXPECT_EQ(a.type, c.type) << c.query;
  }
  _data a = ki::data_none();
  KiEntryRayTraceShaders(4, &a);
  EXPECT_EQ(a.value.nat32, 139u);
  KiEntryRayTraceShaders(6, &a);
  EXPECT_STREQ(a.value.string, "kishray");
  KiEntryRayTraceShaders(11, &a);
  EXPECT_STREQ(a.value.string, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  KiEntryRayTraceShaders(13, &a);
  EXPECT_EQ(a.value.nat32, 0x07074303u);
  KiEntryRayTraceShaders(15, &a);
  EXPECT_EQ(a.value.nat32, 0x47162F8Eu);
  for (KtNat32 q : {5u, 9u}) {
    KiEntryRayTraceShaders(q, &a);
    // A 0 here does not show that shaders were registered: the module's initialisation drops the
    // status of both registrations and returns 0 regardless.
    EXPECT_EQ(reinterpret_cast<KtModuleVoidFunc>(a.value.func)(), 0u) << q;
  }
}

}  // namespace
