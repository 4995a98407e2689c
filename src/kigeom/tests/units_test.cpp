// Length units: the table, the current and display units and their controls.

#include <cmath>

#include "geom_test.h"

namespace {

using geomtest::GeomTest;

// The id goes in as a nat32 retagged as an enumeration, the type the control is read back with.
// The status is handed on unchecked, so callers assert it where the unit must take effect and drop
// it where a bad id is tried.
KtStatus set_units(KtNat32 id) {
  _data v = ki::data_nat32(id);
  v.type = KI_TYPE_ENUM;
  return KiControlSet(KI_CONTROL_UNITS, &v);
}

KtNat32 current_units() {
  _data v = ki::data_none();
  KiControlGet(KI_CONTROL_UNITS, &v);
  EXPECT_EQ(v.type, (KtType)KI_TYPE_ENUM);
  return v.value.enumeration;
}

// Within one unit in the last place of the float nearest the exact value.
::testing::AssertionResult near_ulp(float got, double exact) {
  // The exact value is rounded to float first, so the tolerance is counted from the float a
  // perfect conversion would give. The gap is taken upwards on the magnitude: for 1.0 it is 2^-23,
  // about 1.19e-7, so 1.0000001 passes and 1.000001 fails.
  const float nearest = static_cast<float>(exact);
  const float ulp = std::nextafter(std::fabs(nearest), INFINITY) - std::fabs(nearest);
  if (std::fabs(got - nearest) <= ulp) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " is not within 1 ulp of " << exact;
}

TEST_F(GeomTest, EveryUnitConvertsByItsExactDefinition) {
  struct Row {
    KtNat32 id;
    double metres;
  };
  // Ids 8 and 9 are left out because BadUnitsFallBackToMetresWithAWarning expects both to end in
  // the fallback.
  const Row rows[] = {{0, 0.0254}, {1, 0.3048},  {2, 0.9144}, {3, 1609.344}, {4, 0.001}, {5, 0.01},
                      {6, 1.0},    {7, 1000.0}, {12, 1e-6},  {11, 1e-9}};
  for (const Row &r : rows) {
    ASSERT_EQ(set_units(r.id), 0u) << r.id;
    EXPECT_EQ(current_units(), r.id);
    float v = 1.0f;
    KiUnitsLinearScale(&v);
    EXPECT_TRUE(near_ulp(v, r.metres)) << r.id;
    // The scale functions work in place, so v goes back to 1 before each call and the result is
    // the bare factor. For feet the four are 0.3048, about 3.28084, 0.09290304 and about 10.7639.
    v = 1.0f;
    KiUnitsInverseLinearScale(&v);
    EXPECT_TRUE(near_ulp(v, 1.0 / r.metres)) << r.id;
    v = 1.0f;
    KiUnitsSquareScale(&v);
    EXPECT_TRUE(near_ulp(v, r.metres * r.metres)) << r.id;
    v = 1.0f;
    KiUnitsInverseSquareScale(&v);
    EXPECT_TRUE(near_ulp(v, 1.0 / (r.metres * r.metres))) << r.id;
  }
}

TEST_F(GeomTest, TenFeetAreThreePointZeroFourEightMetres) {
  ASSERT_EQ(set_units(KI_UNITS_FEET), 0u);
  float v = 10.0f;
  EXPECT_EQ(KiUnitsLinearScale(&v), 0u);
  EXPECT_TRUE(near_ulp(v, 3.048));
  float a = 1.0f;
  KiUnitsSquareScale(&a);
  EXPECT_TRUE(near_ulp(a, 0.09290304));
  _data s = ki::data_none();
  KiControlGet(KI_CONTROL_UNITS_SCALE, &s);
  EXPECT_EQ(s.type, (KtType)KI_TYPE_FLOAT);
  EXPECT_TRUE(near_ulp(s.value.flt, 0.3048));
}

TEST_F(GeomTest, AScaleMakesTheApplicationUnitsCurrent) {
  _data v = ki::data_float(2.5f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_UNITS_SCALE, &v), 0u);
  EXPECT_EQ(current_units(), 33u);
  float x = 1.0f;
  // At 2.5 metres to the unit the inverse square is 1 / 6.25 = 0.16, which has no exact float,
  // hence the looser comparison. 4 * 2.5 = 10 is exact and is compared as such.
  KiUnitsInverseSquareScale(&x);
  EXPECT_FLOAT_EQ(x, 0.16f);
  x = 4.0f;
  KiUnitsLinearScale(&x);
  EXPECT_EQ(x, 10.0f);
  _data got = ki::data_none();
  KiControlGet(KI_CONTROL_UNITS_SCALE, &got);
  EXPECT_EQ(got.value.flt, 2.5f);
}

TEST_F(GeomTest, BadUnitsFallBackToMetresWithAWarning) {
  kitest::DiagnosticCapture diags;
  // Feet are made current before each bad value, so a 6 read afterwards must come from the
  // fallback and not from a unit already in force.
  ASSERT_EQ(set_units(KI_UNITS_FEET), 0u);
  _data v = ki::data_float(0.00005f);
  KiControlSet(KI_CONTROL_UNITS_SCALE, &v);
  EXPECT_EQ(current_units(), 6u);
  ASSERT_TRUE(diags.has(905));
  EXPECT_EQ(diags.numbered(905)[0].status, 0x20000000u);
  EXPECT_EQ(diags.numbered(905)[0].module, 2u);

  ASSERT_EQ(set_units(KI_UNITS_FEET), 0u);
  set_units(8);  // no such unit
  EXPECT_EQ(current_units(), 6u);
  ASSERT_TRUE(diags.has(904));
  EXPECT_EQ(diags.numbered(904)[0].status, 0x20000000u);
  // 9 is no unit of the table either.
  ASSERT_EQ(set_units(KI_UNITS_FEET), 0u);
  set_units(9);
  EXPECT_EQ(current_units(), 6u);
  // The capture keeps what it has gathered so far, so this is one diagnostic for 8 and one for 9.
  EXPECT_EQ(diags.numbered(904).size(), 2u);
}

TEST_F(GeomTest, DisplayUnitsStartAtNoneAndFollowTheControl) {
  _data v = ki::data_none();
  KiControlGet(KI_CONTROL_DISPLAY_UNITS, &v);
  EXPECT_EQ(v.value.enumeration, 9u);
  _data set = ki::data_nat32(KI_UNITS_INCHES);
  set.type = KI_TYPE_ENUM;
  EXPECT_EQ(KiControlSet(KI_CONTROL_DISPLAY_UNITS, &set), 0u);
  KiControlGet(KI_CONTROL_DISPLAY_UNITS, &v);
  EXPECT_EQ(v.value.enumeration, 0u);
  set.value.enumeration = 9;
  KiControlSet(KI_CONTROL_DISPLAY_UNITS, &set);
  KiControlGet(KI_CONTROL_DISPLAY_UNITS, &v);
  EXPECT_EQ(v.value.enumeration, 9u);
  EXPECT_EQ(current_units(), 6u);  // the current unit is apart
  // The module's own query of the display unit answers 0 whether or not one is set.
  EXPECT_EQ(ks_pg_get_display_units(), 0u);
  set.value.enumeration = KI_UNITS_FEET;
  KiControlSet(KI_CONTROL_DISPLAY_UNITS, &set);
  EXPECT_EQ(ks_pg_get_display_units(), 0u);
}

TEST_F(GeomTest, GetArgAnswersScaleOrInverse) {
  ASSERT_EQ(set_units(KI_UNITS_CENTIMETRES), 0u);
  _data v = ki::data_none();
  // Id 9 is answered from the current unit, centimetres, and a second argument of 1 asks for the
  // inverse: 1 / 0.01 = 100. With 0 the plain scale comes back, 1000 for kilometres.
  EXPECT_EQ(KiUnitsGetArg(9, 1, nullptr, &v), 0u);
  EXPECT_EQ(v.type, (KtType)KI_TYPE_FLOAT);
  EXPECT_FLOAT_EQ(v.value.flt, 100.0f);
  EXPECT_EQ(KiUnitsGetArg(KI_UNITS_KILOMETRES, 0, nullptr, &v), 0u);
  EXPECT_FLOAT_EQ(v.value.flt, 1000.0f);
  // The -7 lets an untouched answer be told from a written one; the status is 0 in both cases.
  v = ki::data_int32(-7);
  EXPECT_EQ(KiUnitsGetArg(KI_UNITS_KILOMETRES, 2, nullptr, &v), 0u);  // other: left alone
  EXPECT_EQ(v.value.int32, -7);
  EXPECT_EQ(KiUnitsGetArg(40, 0, nullptr, &v), 0u);  // not found: left alone
  EXPECT_EQ(v.value.int32, -7);
  EXPECT_EQ(KiUnitsGetArg(6, 0, nullptr, nullptr), 0x20000012u);
  EXPECT_EQ(KiUnitsLinearScale(nullptr), 0x20000012u);
}

}  // namespace
