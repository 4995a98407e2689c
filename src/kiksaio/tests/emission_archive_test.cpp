// The "EmissionSet" element with the physical lights' own emission sets: the archive
// module takes their functions at its update and round-trips a real set.

#include <gtest/gtest.h>

#include <vector>

#include "ki_emission.h"
#include "kinds_test.h"
#include "kishpro.h"
#include "la_internal.h"

namespace {

// Starts the kernel with the shader module installed, checks that one update fills the archive
// context's emission function pointers, then sends a 3 by 4 set through the archive and compares
// what returns with the input arrays.
TEST(EmissionArchive, ARealSetRoundTripsThroughTheElement) {
  kindtest::Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  KiInstallModule(KiEntryProShaders);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  KiSystemUpdate();
  LaContext *c = ks_la_context();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->emission_create, ki::as_func(KiEmissionSetCreate)) << "fetched at the update";
  EXPECT_EQ(c->emission_enquire, ki::as_func(KiEmissionSetEnquire));
  EXPECT_EQ(c->emission_destroy, ki::as_func(KiEmissionSetDestroy));

  const std::vector<float> planes{0, 90, 180}, cones{0, 30, 60, 90};
  std::vector<float> values;
  // One value per plane and cone pair, 3 * 4 = 12, running 0.5 to 11.5; all differ, so a swapped
  // or dropped entry shows up.
  for (int i = 0; i < 12; ++i) values.push_back(float(i) + 0.5f);
  KtEmissionSet *set = KiEmissionSetCreate(3, planes.data(), 4, cones.data(), values.data(), 0x10004);
  ASSERT_NE(set, nullptr);
  _KtKSAObject *r = kindtest::round_trip(70, set);
  // Destroyed before the null check on r, since a failing ASSERT returns from the test at once.
  KiEmissionSetDestroy(set);
  ASSERT_NE(r, nullptr);
  auto *back = static_cast<KtEmissionSet *>(r->data);
  ASSERT_NE(back, nullptr);
  KtNat32 np = 0, nc = 0, flags = 0;
  KtFloat *pa = nullptr, *ca = nullptr, *v = nullptr;
  ASSERT_EQ(KiEmissionSetEnquire(back, &np, &pa, &nc, &ca, &v, &flags), 0u);
  EXPECT_EQ(std::vector<float>(pa, pa + np), planes);
  EXPECT_EQ(std::vector<float>(ca, ca + nc), cones);
  EXPECT_EQ(std::vector<float>(v, v + np * nc), values);
  // Created with 0x10004, so the 0x10000 bit is expected to be gone and only 4 remains.
  EXPECT_EQ(flags, 4u) << "read back unprocessed";
  kindtest::destroy_record(r);
}

}  // namespace
