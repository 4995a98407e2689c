// Refinement criteria: a new object, the limits and derived sizes of the criteria,
// relative and absolute areas, samples, unsetting, bad input, the life of an object
// held by primitives and groups, the debug print and validation against a scene.

#include <cstring>
#include <limits>
#include <string>

#include "ki_fault.hpp"
#include "rp_test.h"

namespace {

using namespace rptest;

// Holds one fresh object in r for the tests below, and teardown expects its destroy to return 0. A
// test that gives up the owner's reference itself must set r to nullptr afterwards, as the copy
// and sharing tests do; otherwise teardown would release it a second time.
class RefinementTest : public RadiosityTest {
 protected:
  void SetUp() override {
    r = KiRadiosityRefinementCreate();
    ASSERT_NE(r, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an ASSERT in SetUp has failed, so r can still be null
    // here.
    if (r) {
      EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
    }
  }
  KtRadiosityRefinement *r = nullptr;
  // Messages pile up in the capture, so a test that counts them again after a further step calls
  // clear() first.
  kitest::DiagnosticCapture diags;
};

// State and value are separate things: a criterion can read as not set and still return a usable
// default. The tables below check type and value for a new object whose setbits are 0.
TEST_F(RefinementTest, ANewObjectHasNothingSetAndReadsTheTemplate) {
  EXPECT_EQ(r->setbits, 0u);
  EXPECT_EQ(r->ref_count, 1u);
  // The mesh bits sit in this word shifted left by 2: the default 5 gives 0x14, which is part of
  // 0xC0315. The four validity bits of the derived sizes, together 0x23800, are all clear in it.
  EXPECT_EQ(r->bits, 0xC0315u);
  for (KtNat32 id = 0; id <= 23; ++id) {
    // Ids 12 and 19 have no state to read; the test of bad criteria expects
    // KI_RP_CRIT_STATE_INVALID for both.
    if (id != 12 && id != 19) {
      EXPECT_EQ(KiRadiosityRefinementCriterionState(r, id), KI_RP_CRIT_STATE_NOT_SET) << id;
    }
  }
  struct Float {
    KtNat32 id;
    KtFloat value;
  } floats[] = {{KI_RP_CRIT_MESH_ACCURACY, 30}, {KI_RP_CRIT_MIN_AREA, 0.01f}, {KI_RP_CRIT_MAX_AREA, 3.18f},
                {KI_RP_CRIT_MAX_ELT_AREA, 3.18f}, {KI_RP_CRIT_MIN_PAT_AREA, 0}};
  for (const Float &f : floats) {
    const _data v = criterion(r, f.id);
    EXPECT_EQ(v.type, KtType{KI_TYPE_FLOAT}) << f.id;
    EXPECT_FLOAT_EQ(v.value.flt, f.value) << f.id;
  }
  // Booleans, enumerations, bit fields and counts are all compared through value.nat32, so one
  // loop can serve the four types. This relies on them sharing storage in the value.
  struct Word {
    KtNat32 id;
    KtType type;
    KtNat32 value;
  } words[] = {{KI_RP_CRIT_ADAP_MESHING, KI_TYPE_BOOLEAN, 1},      {KI_RP_CRIT_KEEP_EDGES, KI_TYPE_BOOLEAN, 0},
               {KI_RP_CRIT_NUM_PATCHES, KI_TYPE_NAT32, 0},         {KI_RP_CRIT_INIT_ELEMENTS, KI_TYPE_NAT32, 0},
               {KI_RP_CRIT_MAX_ELEMENTS, KI_TYPE_NAT32, 0},        {KI_RP_CRIT_MIN_SAMPLES, KI_TYPE_NAT32, 1},
               {KI_RP_CRIT_MAX_SAMPLES, KI_TYPE_NAT32, 1},         {KI_RP_CRIT_FF_ACCURACY, KI_TYPE_ENUM, 0},
               {KI_RP_CRIT_QUALITY, KI_TYPE_NAT32, 2},             {KI_RP_CRIT_REMOVE_AREA_DIRECT, KI_TYPE_BOOLEAN, 0},
               {KI_RP_CRIT_MESH_BITS, KI_TYPE_BITFIELD, 5},        {KI_RP_CRIT_RECEIVE_RADIOSITY, KI_TYPE_BOOLEAN, 1},
               {KI_RP_CRIT_BOUNCE_RADIOSITY, KI_TYPE_BOOLEAN, 1},  {KI_RP_CRIT_DOUBLE_SIDED, KI_TYPE_BOOLEAN, 0},
               {KI_RP_CRIT_SET_BITS, KI_TYPE_BITFIELD, 0},         {KI_RP_CRIT_ABSOLUTE_SIZE, KI_TYPE_BOOLEAN, 0},
               {KI_RP_CRIT_DIRECT_OCCLUDER, KI_TYPE_BOOLEAN, 1},   {KI_RP_CRIT_INDIRECT_OCCLUDER, KI_TYPE_BOOLEAN, 1}};
  for (const Word &w : words) {
    const _data v = criterion(r, w.id);
    EXPECT_EQ(v.type, w.type) << w.id;
    EXPECT_EQ(v.value.nat32, w.value) << w.id;
  }
  // A derived size of -1 means that it has not been worked out. Zero cannot serve as the mark,
  // because an area of 0 is legal and derives 0.
  for (KtFloat *derived : {&r->min_area_eps, &r->min_pat_area_eps, &r->max_edge_len, &r->max_elt_edge_len})
    EXPECT_EQ(*derived, -1.0f);
}

// The setter limits the percentage to 0 to 100 and divides by 100; the getter multiplies it back.
// So 45 is stored as 0.45 and read as 45, while 250 is stored as 1.0 and read as 100. NaN compares
// false with every number, so it needs its own row: it must end as 0 and not slip past the limits.
TEST_F(RefinementTest, MeshAccuracyIsAPercentageKeptAsAFraction) {
  struct Case {
    KtFloat given, stored;
  } cases[] = {{-5, 0}, {250, 1.0f}, {100, 1.0f}, {45, 0.45f}, {std::numeric_limits<KtFloat>::quiet_NaN(), 0}};
  for (const Case &c : cases) {
    ASSERT_EQ(set_criterion(r, KI_RP_CRIT_MESH_ACCURACY, flt(c.given)), 0u) << c.given;
    EXPECT_FLOAT_EQ(r->mesh_accu, c.stored) << c.given;
    EXPECT_FLOAT_EQ(criterion(r, KI_RP_CRIT_MESH_ACCURACY).value.flt, c.stored * 100) << c.given;
  }
  // Five calls on the same criterion leave just its own bit behind, even where the value had to be
  // limited.
  EXPECT_EQ(r->setbits, rp::kSetMeshAccuracy);
}

// The same number is treated in two ways. While sizes are relative it is limited to 0 to 100 and
// nothing is derived, since that takes a scene size. Once sizes are absolute the upper limit goes
// away and the derived size is filled in by the setter itself.
TEST_F(RefinementTest, AreasAreRelativeUpToOneHundredOrAbsoluteWithTheirDerivedSizes) {
  struct Area {
    KtNat32 id;
    // Pointers to members let one loop run the same checks on four different pairs of fields.
    KtFloat KtRadiosityRefinement::*value;
    KtFloat KtRadiosityRefinement::*derived;
    // The bit that tells whether the derived size can be used. It must change together with the
    // field: clear while the field is -1, on once a size is there.
    KtNat32 valid;
    // True where the derived size is the edge length that belongs to the area; false where the
    // area itself is taken over unchanged.
    bool edge;
  } areas[] = {
      {KI_RP_CRIT_MIN_AREA, &KtRadiosityRefinement::min_area, &KtRadiosityRefinement::min_area_eps, 0x800, false},
      {KI_RP_CRIT_MIN_PAT_AREA, &KtRadiosityRefinement::min_pat_area, &KtRadiosityRefinement::min_pat_area_eps,
       0x20000, false},
      {KI_RP_CRIT_MAX_AREA, &KtRadiosityRefinement::max_area, &KtRadiosityRefinement::max_edge_len, 0x1000, true},
      {KI_RP_CRIT_MAX_ELT_AREA, &KtRadiosityRefinement::max_elt_area, &KtRadiosityRefinement::max_elt_edge_len, 0x2000,
       true},
  };
  for (const Area &a : areas) {
    // Each row needs its own object, because the row before it has switched to absolute sizes and
    // would not show the limit of 100.
    KtRadiosityRefinement *o = KiRadiosityRefinementCreate();
    ASSERT_EQ(set_criterion(o, a.id, flt(500)), 0u);
    EXPECT_EQ(o->*a.value, 100.0f) << "relative: at most 100, " << a.id;
    EXPECT_EQ(o->*a.derived, -1.0f) << a.id;
    EXPECT_FALSE(o->bits & a.valid) << a.id;
    ASSERT_EQ(set_criterion(o, a.id, flt(-2)), 0u);
    EXPECT_EQ(o->*a.value, 0.0f) << a.id;
    ASSERT_EQ(set_criterion(o, KI_RP_CRIT_ABSOLUTE_SIZE, boolean(1)), 0u);
    // The value has to be given again: the switch above applied the stored 0, not the 500 that was
    // limited earlier.
    ASSERT_EQ(set_criterion(o, a.id, flt(500)), 0u);
    EXPECT_EQ(o->*a.value, 500.0f) << "absolute: no limit, " << a.id;
    EXPECT_FLOAT_EQ(o->*a.derived, a.edge ? static_cast<KtFloat>(edge_of(500)) : 500.0f) << a.id;
    EXPECT_TRUE(o->bits & a.valid) << a.id;
    EXPECT_EQ(KiRadiosityRefinementCriterionState(o, a.id), KI_RP_CRIT_STATE_SET);
    EXPECT_EQ(KiRadiosityRefinementDestroy(o), 0u);
  }
}

// Turning absolute size on runs the stored areas through their setters again, but just those whose
// set bit is on. Turning it off takes the derived sizes away.
TEST_F(RefinementTest, SwitchingAbsoluteSizeAppliesTheSetAreasAgain) {
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_MIN_AREA, flt(5)), 0u);
  EXPECT_EQ(r->min_area_eps, -1.0f);
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_ABSOLUTE_SIZE, boolean(1)), 0u);
  EXPECT_EQ(r->min_area_eps, 5.0f);
  EXPECT_TRUE(r->bits & rp::kBitMinAreaValid);
  EXPECT_EQ(r->max_edge_len, -1.0f) << "an area not set is not applied";
  // Comparing the whole structure also covers the reference count, the flag words and the derived
  // sizes, not just the criterion that was set.
  const KtRadiosityRefinement once = *r;
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_ABSOLUTE_SIZE, boolean(1)), 0u);
  EXPECT_EQ(std::memcmp(&once, r, sizeof once), 0) << "a second \"on\" changes nothing";

  // The order of calls matters for areas above 100. Here 250 is cut to 100 while sizes are
  // relative, and the later switch finds 100, so 250 is lost. A caller who wants 250 must switch
  // to absolute size first.
  KtRadiosityRefinement *o = KiRadiosityRefinementCreate();
  ASSERT_EQ(set_criterion(o, KI_RP_CRIT_MIN_AREA, flt(250)), 0u);
  EXPECT_EQ(o->min_area, 100.0f);
  ASSERT_EQ(set_criterion(o, KI_RP_CRIT_ABSOLUTE_SIZE, boolean(1)), 0u);
  EXPECT_EQ(o->min_area_eps, 100.0f) << "the value was limited while relative";
  ASSERT_EQ(set_criterion(o, KI_RP_CRIT_ABSOLUTE_SIZE, boolean(0)), 0u);
  EXPECT_EQ(o->min_area_eps, -1.0f);
  EXPECT_FALSE(o->bits & rp::kBitMinAreaValid);
  // Absolute size still counts as set after being given 0: a set bit records that a value was
  // given, not that it is on.
  EXPECT_EQ(o->setbits, rp::kSetMinArea | rp::kSetAbsolute);
  EXPECT_EQ(KiRadiosityRefinementDestroy(o), 0u);
}

// The criterion set last wins and drags the other one along. A minimum of 20 lifts the maximum
// from 1 to 20; a maximum of 10 then pulls the minimum down to 10.
TEST_F(RefinementTest, SamplesStayBetweenOneAndSixtyFourAndInOrder) {
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_MIN_SAMPLES, nat(20)), 0u);
  EXPECT_EQ(r->max_samples, 20u) << "the maximum follows the minimum up";
  EXPECT_EQ(r->min_samples_index, rp::ks_rp_sort_sampling(20));
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_MAX_SAMPLES, nat(10)), 0u);
  EXPECT_EQ(criterion(r, KI_RP_CRIT_MIN_SAMPLES).value.nat32, 10u);
  EXPECT_EQ(criterion(r, KI_RP_CRIT_MAX_SAMPLES).value.nat32, 10u);
  // From here until the minimum is set again, min_samples is 10 while min_samples_index still
  // belongs to 20. Code that uses the index must not assume that it matches the count.
  EXPECT_EQ(r->min_samples_index, rp::ks_rp_sort_sampling(20)) << "not recomputed by the maximum";
  EXPECT_EQ(r->setbits, rp::kSetMinSamples | rp::kSetMaxSamples);
  // Counts are limited first and the row is looked up afterwards: 0 becomes 1 and gives row 0, 100
  // becomes 64 and gives row 15.
  struct Case {
    KtNat32 given, stored, row;
  } cases[] = {{0, 1, 0}, {1, 1, 0}, {3, 3, 1}, {12, 12, 5}, {100, 64, 15}};
  for (const Case &c : cases) {
    ASSERT_EQ(set_criterion(r, KI_RP_CRIT_MIN_SAMPLES, nat(c.given)), 0u);
    EXPECT_EQ(r->min_samples, c.stored) << c.given;
    EXPECT_EQ(r->min_samples_index, c.row) << c.given;
  }
  // The maximum has the same lower limit of 1 as the minimum.
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_MAX_SAMPLES, nat(0)), 0u);
  EXPECT_EQ(r->max_samples, 1u);
}

// A row starts at its lower bound, which belongs to it: 2.49 is still in row 0 and 2.5 is in row
// 1, just as 59.9 is in row 14 and 60 in row 15. Wanted counts may be fractions, hence the double.
TEST_F(RefinementTest, TheSampleRowsHaveTheirBounds) {
  struct Case {
    double wanted;
    KtNat32 row;
  } cases[] = {{1, 0}, {2.49, 0}, {2.5, 1}, {4, 2}, {23.4, 8}, {59.9, 14}, {60, 15}, {64, 15}};
  for (const Case &c : cases) EXPECT_EQ(rp::ks_rp_sort_sampling(c.wanted), c.row) << c.wanted;
}

TEST_F(RefinementTest, ValuesAreStoredAsTheirCriteriaSay) {
  // 0x1A is binary 11010. The low four bits, 1010 or 0xA, are kept and land in the flag word
  // shifted left by 2, as 0x28; the bit worth 16 is dropped, so it cannot spill into neighbouring
  // flags.
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_MESH_BITS, bits(0x1A)), 0u);
  EXPECT_EQ(criterion(r, KI_RP_CRIT_MESH_BITS).value.bits, 0xAu) << "bits above 8 are ignored";
  EXPECT_EQ(r->bits & rp::kBitsMesh, 0xAu << 2);
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_DOUBLE_SIDED, boolean(7)), 0u);
  EXPECT_EQ(criterion(r, KI_RP_CRIT_DOUBLE_SIDED).value.boolean, 1u) << "any non-zero value is on";
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_RECEIVE_RADIOSITY, boolean(0)), 0u);
  EXPECT_FALSE(r->bits & rp::kBitReceive);
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_FF_ACCURACY, enumeration(2)), 0u);
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_MAX_ELEMENTS, nat(5000)), 0u);
  EXPECT_EQ(r->max_elts, 5000u);
  // Receiving radiosity was switched off above, yet its set bit is on, because the bit marks a
  // given value whatever that value is.
  EXPECT_EQ(criterion(r, KI_RP_CRIT_SET_BITS).value.bits,
            rp::kSetMeshBits | rp::kSetDoubleSided | rp::kSetReceive | rp::kSetFfAccuracy | rp::kSetMaxElements);
  // Unsetting keeps the value; a null value or one of type 0 unsets too.
  ASSERT_EQ(KiRadiosityRefinementUnSetCriterion(r, KI_RP_CRIT_MAX_ELEMENTS), 0u);
  EXPECT_EQ(KiRadiosityRefinementCriterionState(r, KI_RP_CRIT_MAX_ELEMENTS), KI_RP_CRIT_STATE_NOT_SET);
  EXPECT_EQ(r->max_elts, 5000u);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MESH_BITS, nullptr), 0u);
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_FF_ACCURACY, ki::data_none()), 0u);
  // Three of the five set bits are gone, one by each way of unsetting, and the other two are
  // untouched.
  EXPECT_EQ(r->setbits, rp::kSetDoubleSided | rp::kSetReceive);
}

// Quality is a preset: setting it writes a group of other criteria and marks them as set.
// Unsetting it clears the marks of that group but does not bring the earlier values back.
TEST_F(RefinementTest, UnsettingQualityTakesThePresetsCriteriaWithIt) {
  const KtRadiosityRefinement before = *r;
  // Without this rule, unsetting a quality that was never given would wipe criteria that the
  // caller had set one by one.
  ASSERT_EQ(KiRadiosityRefinementUnSetCriterion(r, KI_RP_CRIT_QUALITY), 0u);
  EXPECT_EQ(std::memcmp(&before, r, sizeof before), 0) << "not set: nothing changes";
  // Given before the preset and outside its group, so it shows that neither setting nor unsetting
  // quality touches unrelated criteria.
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_KEEP_EDGES, boolean(1)), 0u);
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_QUALITY, nat(15)), 0u);
  EXPECT_EQ(r->quality, 9u) << "at most 9";
  EXPECT_EQ(r->setbits, 0x2F1Du | rp::kSetMinPatArea | rp::kSetKeepEdges);
  EXPECT_FLOAT_EQ(r->max_area, 0.2f);
  ASSERT_EQ(KiRadiosityRefinementUnSetCriterion(r, KI_RP_CRIT_QUALITY), 0u);
  EXPECT_EQ(r->setbits, rp::kSetMinPatArea | rp::kSetKeepEdges) << "the minimum patch area stays set";
  // The area stays at the preset's 0.2 and does not return to the template's 3.18, so a caller who
  // wants the default must write it.
  EXPECT_FLOAT_EQ(r->max_area, 0.2f) << "values stay";
}

// A refused call returns kBad and leaves the object as it was; the snapshot taken here is compared
// after the refusals of values and ids.
TEST_F(RefinementTest, BadCriteriaAndObjectsAreRefusedAndChangeNothing) {
  const KtRadiosityRefinement before = *r;
  // 2 was accepted in an earlier test, so 3 is the first method out of range. The message carries
  // the refused value.
  EXPECT_EQ(set_criterion(r, KI_RP_CRIT_FF_ACCURACY, enumeration(3)), kBad);
  ASSERT_EQ(diags.numbered(790).size(), 1u);
  EXPECT_EQ(diags.numbered(790)[0].args[0].value.nat32, 3u);
  diags.clear();
  // The value 1 would be a legal method, so it is the type alone that gets it refused. Types must
  // match exactly: a double is not narrowed to a float, and a count is not taken for a boolean.
  EXPECT_EQ(set_criterion(r, KI_RP_CRIT_FF_ACCURACY, nat(1)), kBad) << "the value of another type";
  EXPECT_EQ(set_criterion(r, KI_RP_CRIT_MESH_ACCURACY, ki::data_double(3.0)), kBad);
  EXPECT_EQ(set_criterion(r, KI_RP_CRIT_ADAP_MESHING, nat(1)), kBad);
  EXPECT_TRUE(diags.all().empty()) << "wrong types raise nothing";
  // Id 19 can be read but not set or unset; the other three are unknown to every call.
  struct Unknown {
    KtNat32 id;
    bool readable;
  } unknown[] = {{12, false}, {19, true}, {24, false}, {0xFFFFFFFF, false}};
  for (const Unknown &u : unknown) {
    diags.clear();
    EXPECT_EQ(set_criterion(r, u.id, nat(1)), kBad) << u.id;
    EXPECT_EQ(KiRadiosityRefinementUnSetCriterion(r, u.id), kBad) << u.id;
    _data out = ki::data_none();
    EXPECT_EQ(KiRadiosityRefinementGetCriterion(r, u.id, &out), u.readable ? 0u : kBad) << u.id;
    EXPECT_EQ(KiRadiosityRefinementCriterionState(r, u.id), KI_RP_CRIT_STATE_INVALID) << u.id;
    // The two refused writes raise one message each, 791 and 844. Message 792 comes just where the
    // read is refused too, and asking for the state adds none of the three.
    EXPECT_EQ(diags.numbered(791).size(), 1u) << u.id;
    EXPECT_EQ(diags.numbered(844).size(), 1u) << u.id;
    EXPECT_EQ(diags.numbered(792).size(), u.readable ? 0u : 1u) << u.id;
    EXPECT_EQ(diags.numbered(791)[0].args[0].value.nat32, u.id);
  }
  EXPECT_EQ(std::memcmp(&before, r, sizeof before), 0);
  // Null objects.
  _data out = ki::data_none();
  // A null object is reported in whatever way the return type allows: a status of kBad, an invalid
  // state or a null pointer.
  const _data one = nat(1);
  EXPECT_EQ(KiRadiosityRefinementSetCriterion(nullptr, KI_RP_CRIT_MIN_SAMPLES, &one), kBad);
  EXPECT_EQ(KiRadiosityRefinementGetCriterion(nullptr, KI_RP_CRIT_MIN_SAMPLES, &out), kBad);
  EXPECT_EQ(KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_MIN_SAMPLES, nullptr), kBad);
  EXPECT_EQ(KiRadiosityRefinementUnSetCriterion(nullptr, KI_RP_CRIT_MIN_SAMPLES), kBad);
  EXPECT_EQ(KiRadiosityRefinementCriterionState(nullptr, KI_RP_CRIT_MIN_SAMPLES), KI_RP_CRIT_STATE_INVALID);
  EXPECT_EQ(KiRadiosityRefinementDestroy(nullptr), kBad);
  EXPECT_EQ(KiRadiosityRefinementDebug(nullptr), kBad);
  EXPECT_EQ(KiRadiosityRefinementCopy(nullptr), nullptr);
  EXPECT_EQ(KiPrimitiveSetRadiosityRefinement(nullptr, r), kBad);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(nullptr), nullptr);
}

// A copy must start like a new object, because its owner still has to destroy it once. The source
// here is deliberately in the opposite condition: already released by its owner and alive just
// through the primitive.
TEST_F(RefinementTest, ACopyHasItsOwnCountAndNoReleasedMark) {
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_MIN_SAMPLES, nat(5)), 0u);
  KtPrim *prim = KiPrimitiveCreate(KiContentsGetDefault(), KI_PRIM_TYPE_MESH);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prim, r), 0u);
  ASSERT_EQ(KiRadiosityRefinementDestroy(r), 0u);  // released, the primitive holds it
  KtRadiosityRefinement *c = KiRadiosityRefinementCopy(r);
  // The owner's reference was given up above, so teardown must not destroy the object again.
  r = nullptr;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ref_count, 1u);
  EXPECT_FALSE(c->bits & rp::kBitReleased);
  EXPECT_EQ(c->min_samples, 5u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(c), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(prim), 0u);
}

// The count is one for the owner plus one for each primitive that holds the object; the state
// separately counts the primitives that have criteria.
TEST_F(RefinementTest, PrimitivesShareTheObjectByReferenceCount) {
  rp::State &s = state();
  KtPrim *prim = KiPrimitiveCreate(KiContentsGetDefault(), KI_PRIM_TYPE_MESH);
  ASSERT_NE(prim, nullptr);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prim, nullptr), 0u);
  EXPECT_EQ(s.primitives_with_criteria, 0u) << "null onto nothing counts nothing";
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prim, r), 0u);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prim, r), 0u);
  EXPECT_EQ(r->ref_count, 2u) << "attaching the same object twice keeps its count";
  EXPECT_EQ(s.primitives_with_criteria, 1u);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(prim), r);
  // A copy of the primitive holds it too.
  KtPrim *copy = KiPrimitiveCopy(prim, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(copy), r);
  // The owner, the primitive and its copy make three.
  EXPECT_EQ(r->ref_count, 3u);
  // Another object replaces it.
  KtRadiosityRefinement *other = KiRadiosityRefinementCreate();
  // Replacing must both release the old object, 3 to 2, and take a reference on the new one, 1 to
  // 2.
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(copy, other), 0u);
  EXPECT_EQ(r->ref_count, 2u);
  EXPECT_EQ(other->ref_count, 2u);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(copy, nullptr), 0u);
  EXPECT_EQ(other->ref_count, 1u);
  // The owner lets go once; a second destroy is refused while the primitive holds it.
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), kBad);
  // The refused call must not take away the primitive's reference, or the primitive would be left
  // pointing at a freed object.
  EXPECT_EQ(r->ref_count, 1u);
  EXPECT_EQ(KiPrimitiveDestroy(prim), 0u);  // the last reference goes with it
  r = nullptr;
  EXPECT_EQ(KiRadiosityRefinementDestroy(other), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);
}

// A group is a way to reach its members: each member takes its own reference, and the group keeps
// none. Members must therefore be in the group before the criteria are set on it.
TEST_F(RefinementTest, AGroupPassesItsCriteriaToItsMembers) {
  KtPrim *group = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_GROUP), KI_PRIM_TYPE_GROUP);
  KtPrim *a = KiPrimitiveCreate(KiContentsGetDefault(), KI_PRIM_TYPE_POLYGON);
  KtPrim *b = KiPrimitiveCreate(KiContentsGetDefault(), KI_PRIM_TYPE_MESH);
  ASSERT_TRUE(group && a && b);
  // With no members there is nobody to pass the object to, so this is an error and not a silent
  // success.
  EXPECT_EQ(KiPrimitiveSetRadiosityRefinement(group, r), kBad) << "an empty group";
  _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
  _data members = ki::data_ptr(&list);
  ASSERT_EQ(KiPrimitiveSetProperty(group, KI_PRIM_PROPERTY_PREFS, &members), 0u);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(group, r), 0u);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(a), r);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(b), r);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(group), nullptr) << "the group holds none itself";
  // One reference for the owner and one for each of the two members.
  EXPECT_EQ(r->ref_count, 3u);
  EXPECT_EQ(state().primitives_with_criteria, 2u);
  // Kinds that are never meshed take none.
  KtPrim *line = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLY_LINE), KI_PRIM_TYPE_POLY_LINE);
  EXPECT_EQ(KiPrimitiveSetRadiosityRefinement(line, r), kBad);
  EXPECT_EQ(KiPrimitiveGetRadiosityRefinement(line), nullptr);
  // The members are destroyed after the group and on their own. Their references go with them,
  // which leaves the owner's.
  for (KtPrim *p : {group, a, b, line}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  EXPECT_EQ(r->ref_count, 1u);
}

// Unsuitable criteria do not stop the attachment, which still returns 0; they just raise warnings.
// The sidedness and the criteria are set beforehand so that the check made while attaching can see
// them.
TEST_F(RefinementTest, CriteriaThatDoNotSuitThePrimitiveAreWarnedOf) {
  KtPrim *prim = KiPrimitiveCreate(KiContentsGetDefault(), KI_PRIM_TYPE_MESH);
  ASSERT_EQ(KiPrimitiveSetSidedness(prim, 0), 0u);
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_DOUBLE_SIDED, boolean(1)), 0u);
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_RECEIVE_RADIOSITY, boolean(1)), 0u);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prim, r), 0u);
  ASSERT_EQ(diags.numbered(1324).size(), 1u);
  EXPECT_EQ(diags.numbered(1324)[0].args[1].value.ptr, static_cast<void *>(prim));
  EXPECT_EQ(diags.numbered(1435).size(), 1u);
  EXPECT_FALSE(diags.has(1321));
  EXPECT_EQ(KiPrimitiveDestroy(prim), 0u);
}

// The whole object goes out as a single message, with numbers as arguments and names as strings.
TEST_F(RefinementTest, TheDebugPrintListsTheContents) {
  ASSERT_EQ(set_criterion(r, KI_RP_CRIT_FF_ACCURACY, enumeration(1)), 0u);
  EXPECT_EQ(KiRadiosityRefinementDebug(r), 0u);
  ASSERT_EQ(diags.numbered(789).size(), 1u);
  const kitest::Diagnostic d = diags.numbered(789)[0];
  EXPECT_EQ(d.status, 0x10000000u);
  EXPECT_EQ(d.args.size(), 18u);
  EXPECT_EQ(d.strings, (std::vector<std::string>{"on", "no", "SOLID", "no"}));
  // The accuracy is printed as a percentage. It is stored as the float 0.3, so the double made
  // from it is not exactly 30.
  EXPECT_NEAR(d.args[10].value.dbl, 30.0, 1e-5);
  // Written straight into the field because the setter refuses such a value. The print must still
  // come out, with a placeholder name, while the status reports the failure. The field is put back
  // to 0 at the end.
  r->ff_accu = 5;  // no method
  diags.clear();
  EXPECT_EQ(KiRadiosityRefinementDebug(r), 0x50000020u);
  EXPECT_EQ(diags.numbered(789)[0].strings[2], "unknown (internal error)");
  r->ff_accu = 0;
}

// Relative areas are percentages of the scene size, so they can be derived just once that size is
// known. None of the criteria is set here: unlike the switch to absolute size, validation works
// from the template's values too.
TEST_F(RefinementTest, ValidationDerivesTheRelativeAreasFromTheSceneSize) {
  rp::State &s = state();
  // The failed attempt still marks the object with kBitGlobal but leaves the derived sizes at -1.
  EXPECT_EQ(rp::ks_rp_ref_validate_global(s, r), 0x40000022u) << "no scene size yet";
  EXPECT_TRUE(r->bits & rp::kBitGlobal);
  EXPECT_EQ(r->min_area_eps, -1.0f);
  s.scene_size = 200.0f;
  s.scene_size_valid = true;
  ASSERT_EQ(rp::ks_rp_ref_validate_global(s, r), 0u);
  // 0.01 percent of 200 is 0.02. The maximum areas below go the same way, 3.18 percent of 200
  // being 6.36, and are then turned into edge lengths.
  EXPECT_FLOAT_EQ(r->min_area_eps, 0.01f * 200 * 0.01f);
  EXPECT_FLOAT_EQ(r->min_pat_area_eps, 0.0f);
  EXPECT_FLOAT_EQ(r->max_edge_len, static_cast<KtFloat>(edge_of(3.18 * 200 * 0.01)));
  EXPECT_FLOAT_EQ(r->max_elt_edge_len, static_cast<KtFloat>(edge_of(3.18 * 200 * 0.01)));
  // The mask joins the four validity bits 0x800, 0x1000, 0x2000 and 0x20000. The minimum patch
  // area counts as valid although its size is 0.
  EXPECT_EQ(r->bits & 0x23800u, 0x23800u);
}

TEST_F(RefinementTest, NoObjectIsMadeWhenMemoryRunsOut) {
  std::vector<KtRadiosityRefinement *> made;
  // Starts as a non-null pointer, so the check for null below fails if the loop ends without
  // reaching the copy.
  KtRadiosityRefinement *failed_copy = r;
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    // Creation goes on working while the free list has objects left, so the number made before the
    // first failure is not fixed. The limit keeps the loop finite if no failure comes.
    for (int i = 0; i < 20000; ++i) {
      KtRadiosityRefinement *o = KiRadiosityRefinementCreate();
      if (!o) {
        // Copying is tried at the moment creation has just failed, when the free list has nothing
        // to give the copy either.
        failed_copy = KiRadiosityRefinementCopy(r);
        break;
      }
      made.push_back(o);
    }
  }
  EXPECT_LT(made.size(), 20000u) << "the free list needed memory and had none";
  EXPECT_EQ(failed_copy, nullptr);
  for (KtRadiosityRefinement *o : made) EXPECT_EQ(KiRadiosityRefinementDestroy(o), 0u);
}

}  // namespace
