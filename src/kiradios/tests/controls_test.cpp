// The module's control keys: limits and refusals of the settings, values of the
// wrong type, read-only and unknown keys, the forwarded, obsolete and unit keys, the
// global criteria, and the quality presets.

#include <set>
#include <string>
#include <vector>

#include "rp_test.h"

namespace {

using namespace rptest;

// Drives the control keys of the radiosity module and checks three things for them: the status
// returned, the value read back and the diagnostics raised. Most tests go through the helpers set
// and get; set_direct hands a value to the module's own control function, and a few tests call
// KiControlSet and KiControlGet themselves. Where a key depends on a running simulation, the test
// writes the fields of the state directly instead of simulating. Within one test the settings and
// the captured diagnostics carry over from step to step, so the order of the statements matters.
class ControlsTest : public RadiosityTest {
 protected:
  // Holds the diagnostics raised during a test. The counts by number add up until clear() is
  // called, which is why some tests expect 1, then 2, then 3 of the same number.
  kitest::DiagnosticCapture diags;
};

// The rows run in order on one state. Sources per step goes back to 1 before the overshoot rows,
// because the two settings exclude each other. The overshoot rows show a gap in its range: 5 is
// cut to 2 and 0.5 is raised to 1, but -1 becomes 0.
TEST_F(ControlsTest, SettingsAreLimitedAsTheirKeysSay) {
  struct Case {
    KtNat32 id;
    _data given;
    _data read;
  } cases[] = {
      {KI_CONTROL_RADIOS_SOURCES_PER_STEP, nat(0), nat(1)},
      {KI_CONTROL_RADIOS_SOURCES_PER_STEP, nat(1), nat(1)},
      {KI_CONTROL_RADIOS_SOURCES_PER_STEP, nat(4), nat(4)},
      {KI_CONTROL_RADIOS_SOURCES_PER_STEP, nat(1), nat(1)},
      {KI_CONTROL_RADIOS_OVERSHOOT, flt(5.0f), flt(2.0f)},
      {KI_CONTROL_RADIOS_OVERSHOOT, flt(0.5f), flt(1.0f)},
      {KI_CONTROL_RADIOS_OVERSHOOT, flt(1.25f), flt(1.25f)},
      {KI_CONTROL_RADIOS_OVERSHOOT, flt(-1.0f), flt(0.0f)},
      {KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO, flt(0.5f), flt(0.5f)},
      {KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO, flt(2.0f), flt(1.0f)},
      {KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO, flt(-1.0f), flt(0.0f)},
      {KI_CONTROL_RADIOS_PROGRESS_STEP, nat(3), nat(10)},
      {KI_CONTROL_RADIOS_PROGRESS_STEP, nat(250), nat(250)},
      {KI_CONTROL_RADIOS_MAX_BOUNCES, nat(1000), nat(255)},
      {KI_CONTROL_RADIOS_PERCENT_MODE, bits(7), bits(3)},
      {KI_CONTROL_RADIOS_HIGHLIGHT_COLOUR, colour(-1, 0.5f, 2), colour(0, 0.5f, 2)},
      {KI_CONTROL_RADIOS_CONVERGENCE, flt(50.0f), flt(50.0f)},
      {KI_CONTROL_RADIOS_RATIO, flt(0.5f), flt(0.5f)},
      {KI_CONTROL_RADIOS_RATIO, flt(1.5f), flt(0.2f)},
      {KI_CONTROL_RADIOS_CUTOFF, flt(-3.0f), flt(0.0f)},
      {KI_CONTROL_RADIOS_CUTOFF, flt(0.25f), flt(0.25f)},
      {KI_CONTROL_RADIOS_NUM_STEPS, nat(4), nat(4)},  // the second name of 0x60001
  };
  for (const Case &c : cases) {
    // A limited value still returns status 0; only the value read back, and for some keys a
    // diagnostic, shows that it was changed.
    EXPECT_EQ(set(c.id, c.given), 0u) << std::hex << c.id;
    const _data v = get(c.id);
    EXPECT_EQ(v.type, c.read.type) << std::hex << c.id;
    // Colours are compared by channel: the negative red becomes 0, while the blue of 2 is kept, so
    // there is no upper limit at 1.
    if (c.read.type == KI_TYPE_COLOUR) {
      EXPECT_EQ(v.value.colour.r, c.read.value.colour.r);
      EXPECT_EQ(v.value.colour.g, c.read.value.colour.g);
      EXPECT_EQ(v.value.colour.b, c.read.value.colour.b);
    } else if (c.read.type == KI_TYPE_FLOAT) {
      EXPECT_FLOAT_EQ(v.value.flt, c.read.value.flt) << std::hex << c.id;
    } else {
      // Counts and bit masks share this 32-bit comparison; for the mask 7 only the two low bits
      // remain, which gives 3.
      EXPECT_EQ(v.value.nat32, c.read.value.nat32) << std::hex << c.id;
    }
  }
  // The last row wrote 4 under the other name, so reading it here shows that both keys reach the
  // same setting.
  EXPECT_EQ(get(KI_CONTROL_RAD_NUM_STEPS).value.nat32, 4u) << "both names are one setting";
  EXPECT_TRUE(diags.has(609)) << "the ratio out of range";
  // The ratio 1.5 was not cut to 1 but replaced by 0.2. The diagnostic carries the double 0.2
  // itself; the float 0.2f widened to double would not compare equal.
  EXPECT_EQ(diags.numbered(609)[0].args[0].value.dbl, 0.2);
  ASSERT_TRUE(diags.has(377)) << "the negative cutoff";
  // The diagnostic has a status of its own, although the set call for the negative cutoff returned
  // 0.
  EXPECT_EQ(diags.numbered(377)[0].status, 0x40000000u);
}

// With an overshoot of 1.5 in force, 3 sources per step are refused and the setting stays at 1.
// The second half tries the same the other way round.
TEST_F(ControlsTest, SourcesPerStepAndOvershootExcludeEachOther) {
  ASSERT_EQ(set(KI_CONTROL_RADIOS_OVERSHOOT, flt(1.5f)), 0u);
  EXPECT_EQ(set(KI_CONTROL_RADIOS_SOURCES_PER_STEP, nat(3)), 0u) << "refused with a warning, status 0";
  EXPECT_EQ(get(KI_CONTROL_RADIOS_SOURCES_PER_STEP).value.nat32, 1u);
  ASSERT_EQ(diags.numbered(1432).size(), 1u);
  EXPECT_EQ(diags.numbered(1432)[0].status, 0x20000000u);
  // An overshoot of 0 lifts the exclusion, so the 3 that was refused before is now accepted.
  ASSERT_EQ(set(KI_CONTROL_RADIOS_OVERSHOOT, flt(0.0f)), 0u);
  ASSERT_EQ(set(KI_CONTROL_RADIOS_SOURCES_PER_STEP, nat(3)), 0u);
  EXPECT_EQ(set(KI_CONTROL_RADIOS_OVERSHOOT, flt(1.5f)), 0u);
  EXPECT_EQ(get(KI_CONTROL_RADIOS_OVERSHOOT).value.flt, 0.0f);
  // The capture was not cleared, so the two refusals, one in each direction, add up to 2.
  EXPECT_EQ(diags.numbered(1432).size(), 2u);
}

TEST_F(ControlsTest, QualityOutOfRangeChangesNothing) {
  // A copy of the whole criteria object, compared byte by byte at the end, catches a preset that
  // was applied in part before the refusal.
  const KtRadiosityRefinement before = *state().default_criteria;
  // 33 is a value that none of the ten presets writes, so finding it afterwards proves that no
  // preset touched the convergence.
  ASSERT_EQ(set(KI_CONTROL_RADIOS_CONVERGENCE, flt(33.0f)), 0u);
  EXPECT_EQ(set(KI_CONTROL_RAD_QUALITY, nat(10)), 0x12u);
  ASSERT_EQ(diags.numbered(511).size(), 1u);
  const kitest::Diagnostic d = diags.numbered(511)[0];
  EXPECT_EQ(d.status, 0x40000000u);
  ASSERT_EQ(d.args.size(), 3u);
  // The arguments are the value given and then the lowest and highest quality allowed, 0 and 9.
  EXPECT_EQ(d.args[0].value.int32, 10);
  EXPECT_EQ(d.args[1].value.int32, 0);
  EXPECT_EQ(d.args[2].value.int32, 9);
  EXPECT_EQ(get(KI_CONTROL_RADIOS_CONVERGENCE).value.flt, 33.0f);
  // The refused 10 leaves the quality at the 2 it had when the test began.
  EXPECT_EQ(get(KI_CONTROL_RAD_QUALITY).value.nat32, 2u);
  EXPECT_EQ(std::memcmp(&before, state().default_criteria, sizeof before), 0);
}

TEST_F(ControlsTest, MidPointModeChangesOnlyBeforeTheMeshing) {
  ASSERT_EQ(set(KI_CONTROL_RADIOS_MIDPOINTS, boolean(1)), 0u);
  EXPECT_EQ(get(KI_CONTROL_RADIOS_MIDPOINTS).value.boolean, 1u);
  // Setting the flag by hand stands for a simulation past its initial meshing; without it the next
  // set would be accepted like the first.
  state().flags = rp::kUnderWay;  // the initial meshing has finished
  // The refusal returns status 0, so a caller learns of it only from diagnostic 607 or by reading
  // the value back.
  EXPECT_EQ(set(KI_CONTROL_RADIOS_MIDPOINTS, boolean(0)), 0u);
  EXPECT_EQ(get(KI_CONTROL_RADIOS_MIDPOINTS).value.boolean, 1u);
  ASSERT_TRUE(diags.has(607));
  EXPECT_EQ(diags.numbered(607)[0].status, 0x20000000u);
}

// The keys in the table answer a get with status 0x102 and one diagnostic, whose two strings are
// the old name and the text naming the replacement. The strings are compared in full, so a change
// of wording in the module has to be repeated here.
TEST_F(ControlsTest, ObsoleteKeysNameTheirReplacement) {
  struct Case {
    KtNat32 id;
    const char *old_name, *replacement;
  } cases[] = {
      {0x60004, "KI_CONTROL_RAD_PATCH_DEPTH", "KI_CONTROL_RADIOS_MAX_AREA, or radiosity refinements,"},
      {0x60005, "KI_CONTROL_RAD_START_DEPTH", "KI_CONTROL_RADIOS_MAX_ELT_AREA, or radiosity refinements,"},
      {0x60007, "KI_CONTROL_RAD_ELEMENT_DEPTH", "KI_CONTROL_RADIOS_MAX_ELEMENTS"},
      {0x60008, "KI_CONTROL_RAD_FF_DEPTH", "KI_CONTROL_RADIOS_MIN_SAMPLES"},
      {0x60009, "KI_CONTROL_RAD_FF_DELTA", "KI_CONTROL_RADIOS_MESH_ACCURACY"},
      {0x6001E, "KI_CONTROL_RADIOS_INIT_ELEMENTS", "KI_CONTROL_RADIOS_MAX_ELT_AREA, or radiosity refinements,"},
      {0x6003F, "KI_CONTROL_RADIOS_SOURCES_CREATED", "KI_CONTROL_RADIOS_NUM_PRIMARIES"},
  };
  for (const Case &c : cases) {
    // Cleared for each key, so the count of 1 below belongs to this one get.
    diags.clear();
    KtStatus s = 0;
    get(c.id, &s);
    EXPECT_EQ(s, 0x102u) << std::hex << c.id;
    ASSERT_EQ(diags.numbered(1135).size(), 1u) << std::hex << c.id;
    const kitest::Diagnostic d = diags.numbered(1135)[0];
    EXPECT_EQ(d.status, 0x100u);
    ASSERT_EQ(d.strings.size(), 2u);
    EXPECT_EQ(d.strings[0], c.old_name);
    EXPECT_EQ(d.strings[1], c.replacement);
    // 0x6003F is the exception in the table: a get is answered like the others, but a set returns
    // kBad, as checked after the loop.
    if (c.id != 0x6003F) {
      EXPECT_EQ(set_direct(c.id, nat(1)), 0x102u) << std::hex << c.id;
    }
  }
  EXPECT_EQ(set_direct(0x6003F, nat(1)), kBad) << "refused on set";
  // The diagnostics of the table must go first, because the last check expects none at all from
  // the four keys that follow.
  diags.clear();
  for (KtNat32 id : {0x60029u, 0x6002Au, 0x60034u, 0x60037u}) {
    KtStatus s = 0;
    get(id, &s);
    EXPECT_EQ(s, 0x102u) << std::hex << id;
    EXPECT_EQ(set_direct(id, nat(1)), 0x102u) << std::hex << id;
  }
  EXPECT_TRUE(diags.all().empty()) << "obsolete without a diagnostic";
}

// This key raises the obsolete-key diagnostic 1135 and yet returns status 0 with a real value,
// unlike the keys of the test before. It cannot be set.
TEST_F(ControlsTest, PrimaryStepsStillAnswersTheStepsAllPrimariesNeed) {
  state().steps_all_primaries = 7;  // as a simulation counted them
  _data v = ki::data_none();
  EXPECT_EQ(KiControlGet(KI_CONTROL_RADIOS_PRIMARY_STEPS, &v), 0u);
  EXPECT_EQ(v.type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(v.value.nat32, 7u);
  ASSERT_TRUE(diags.has(1135));
  EXPECT_EQ(diags.numbered(1135)[0].strings[1], "KI_CONTROL_RADIOS_NUM_PRIMARIES");
  EXPECT_EQ(set_direct(KI_CONTROL_RADIOS_PRIMARY_STEPS, nat(3)), kBad);
  // A reset that discards the meshes forgets the count with them.
  for (KtNat32 reset : {KI_PROCESS_RADIOS_RESET, KI_PROCESS_RADIOS_RESET_KEEP_RESULT}) {
    // Written again in each pass, since the reset of the pass before has already brought the count
    // to 0.
    state().steps_all_primaries = 7;
    ASSERT_EQ(KiExecute(reset), 0u);
    EXPECT_EQ(get(KI_CONTROL_RADIOS_PRIMARY_STEPS).value.nat32, 0u) << std::hex << reset;
  }
  // The same 7 survives this reset, which shows that the count goes with the meshes and not with
  // the solution.
  state().steps_all_primaries = 7;
  ASSERT_EQ(KiExecute(KI_PROCESS_RADIOS_RESET_SOLUTION), 0u);
  EXPECT_EQ(get(KI_CONTROL_RADIOS_PRIMARY_STEPS).value.nat32, 7u) << "a solution reset keeps the meshes";
}

// A forwarded key stores its value in the default criteria object, so each value is checked twice:
// in the object itself and through the old key.
TEST_F(ControlsTest, ForwardedKeysSetTheDefaultCriteriaWithAWarning) {
  KtRadiosityRefinement *d = state().default_criteria;
  EXPECT_EQ(set(KI_CONTROL_RADIOS_MESH_ACCURACY, flt(45.0f)), 0u);
  EXPECT_FLOAT_EQ(criterion(d, KI_RP_CRIT_MESH_ACCURACY).value.flt, 45.0f);
  EXPECT_FLOAT_EQ(get(KI_CONTROL_RADIOS_MESH_ACCURACY).value.flt, 45.0f);
  // One set and one get have been made by now, and there is one warning: reading a forwarded key
  // does not warn.
  ASSERT_EQ(diags.numbered(1320).size(), 1u);
  const kitest::Diagnostic w = diags.numbered(1320)[0];
  EXPECT_EQ(w.status, 0x20000000u);
  EXPECT_EQ(w.module, 6u);
  ASSERT_EQ(w.strings.size(), 2u);
  EXPECT_EQ(w.strings[0], "KI_CONTROL_RADIOS_MESH_ACCURACY");
  EXPECT_EQ(w.strings[1], "KI_RP_CRIT_MESH_ACCURACY");
  struct Case {
    KtNat32 id, criterion;
    _data value;
  } cases[] = {
      {KI_CONTROL_RADIOS_FF_ACCURACY, KI_RP_CRIT_FF_ACCURACY, enumeration(2)},
      {KI_CONTROL_RADIOS_MIN_SAMPLES, KI_RP_CRIT_MIN_SAMPLES, nat(5)},
      {KI_CONTROL_RADIOS_MAX_SAMPLES, KI_RP_CRIT_MAX_SAMPLES, nat(9)},
      {KI_CONTROL_RADIOS_MAX_ELEMENTS, KI_RP_CRIT_MAX_ELEMENTS, nat(5000)},
      {KI_CONTROL_RADIOS_ADAP_MESHING, KI_RP_CRIT_ADAP_MESHING, boolean(0)},
      {KI_CONTROL_RADIOS_KEEP_EDGES, KI_RP_CRIT_KEEP_EDGES, boolean(1)},
      {KI_CONTROL_RADIOS_REMOVE_AREA_DIRECT, KI_RP_CRIT_REMOVE_AREA_DIRECT, boolean(1)},
      {KI_CONTROL_RADIOS_MESH_BITS, KI_RP_CRIT_MESH_BITS, bits(0xA)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(set(c.id, c.value), 0u) << std::hex << c.id;
    // The values of the table are counts, enums, booleans and bits, and all are compared through
    // the same 32-bit member of the union; the float key was checked separately above.
    EXPECT_EQ(criterion(d, c.criterion).value.nat32, c.value.value.nat32) << std::hex << c.id;
    EXPECT_EQ(get(c.id).value.nat32, c.value.value.nat32) << std::hex << c.id;
  }
  // The warning from the mesh accuracy and the 8 from the table make 9, since the capture is not
  // cleared between them.
  EXPECT_EQ(diags.numbered(1320).size(), 1u + std::size(cases));
  // A forwarded value the criterion refuses is refused, with the warning still; so is
  // a value of another type given to the module's own control function.
  EXPECT_EQ(set(KI_CONTROL_RADIOS_FF_ACCURACY, enumeration(3)), kBad);
  // The warning comes even though the value is refused: the count goes from 9 to 10 here and to 11
  // after the wrong type below.
  EXPECT_EQ(diags.numbered(1320).size(), 2u + std::size(cases));
  EXPECT_EQ(set_direct(KI_CONTROL_RADIOS_MESH_ACCURACY, nat(5)), kBad);
  EXPECT_EQ(diags.numbered(1320).size(), 3u + std::size(cases));
  // Neither refusal touched the criterion; it still holds the 45 from the start of the test.
  EXPECT_FLOAT_EQ(criterion(d, KI_RP_CRIT_MESH_ACCURACY).value.flt, 45.0f);
}

// Codes 0, 5 and 7 pass unchanged, 9 becomes 12 and 10 becomes 11. Codes 8 and 40 have no
// counterpart, so 6 is sent instead, with a warning status and diagnostic 904.
TEST_F(ControlsTest, UnitCodesAreMappedForTheGeometryModuleAndInTheCallersValue) {
  struct Case {
    KtEnum given, sent;
    KtStatus status;
  } cases[] = {{0, 0, 0}, {5, 5, 0}, {7, 7, 0}, {9, 12, 0}, {10, 11, 0}, {8, 6, 0x20000000u}, {40, 6, 0x20000000u}};
  for (const Case &c : cases) {
    diags.clear();
    // KiControlSet is called directly because the test needs the record afterwards: the mapped
    // code is written back into the caller's own value.
    _data v = enumeration(c.given);
    EXPECT_EQ(KiControlSet(KI_CONTROL_RADIOS_UNITS, &v), c.status) << c.given;
    EXPECT_EQ(v.value.enumeration, c.sent) << "the caller's record holds what was sent: " << c.given;
    _data units = ki::data_none();
    ASSERT_EQ(KiControlGet(KI_CONTROL_UNITS, &units), 0u);
    EXPECT_EQ(units.value.enumeration, c.sent) << c.given;
    // Reading gives the code that was sent, so a caller who set 9 gets 12 back.
    EXPECT_EQ(get(KI_CONTROL_RADIOS_UNITS).value.enumeration, c.sent) << "read back unmapped";
    const auto unknown = diags.numbered(904);
    EXPECT_EQ(unknown.size(), c.status ? 1u : 0u) << c.given;
    if (!unknown.empty()) {
      EXPECT_EQ(unknown[0].module, 2u);
    }
  }
  ASSERT_EQ(set(KI_CONTROL_RADIOS_UNIT_SCALE, flt(0.5f)), 0u);
  _data scale = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_UNITS_SCALE, &scale), 0u);
  // Compared with what the geometry module's control returns, not with 0.5, so the test shows only
  // that both keys read the same scale.
  EXPECT_EQ(get(KI_CONTROL_RADIOS_UNIT_SCALE).value.flt, scale.value.flt);
}

TEST_F(ControlsTest, OnlyTheCheckedKeysRefuseAValueOfAnotherTypeAndReadOnlyAndUnknownKeysAreRefused) {
  // Every settable key of the module's own (the forwarded ones go to the criteria, the
  // unit scale to the geometry module's control): the value read back, given under
  // another type. The checked keys refuse it and keep their values; the others take
  // its words as given.
  const KtNat32 settable[] = {0x60001, 0x60002, 0x60003, 0x6000B, 0x6000C, 0x60012, 0x6001F, 0x60026, 0x60027,
                              0x60028, 0x6002B, 0x6002D, 0x60030, 0x60033, 0x60039, 0x60041, 0x60043, 0x60044,
                              0x60045, 0x60046, 0x60047, 0x60048, 0x60049, 0x6004A, 0x60069, 0x60400};
  // A key that gains or loses its type check must be moved in or out of this set, or the status
  // expected in the loop below will be wrong.
  const std::set<KtNat32> checked = {0x60026, 0x60027, 0x6002D, 0x60041, 0x60045,
                                     0x60046, 0x60047, 0x60048, 0x60049, 0x6004A};
  const KtRadiosityRefinement criteria = *state().default_criteria;
  for (KtNat32 id : settable) {
    const _data before = get(id);
    _data other = before;
    // The substitute type is double, or int32 for a key that is itself a double, so it always
    // differs from the key's own type.
    other.type = before.type == KI_TYPE_DOUBLE ? KtType{KI_TYPE_INT32} : KtType{KI_TYPE_DOUBLE};
    // A checked key must refuse the record; an unchecked one returns 0 and takes the words, which
    // are the ones it already holds.
    EXPECT_EQ(set_direct(id, other), checked.count(id) ? kBad : 0u) << std::hex << id;
    const _data after = get(id);
    // The comparison covers the whole record, so the type read back must also be the key's own and
    // not the one that was passed in.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the same words: " << std::hex << id;
  }
  // None of the keys in the list may reach the default criteria, whether its value was taken or
  // refused.
  EXPECT_EQ(std::memcmp(&criteria, state().default_criteria, sizeof criteria), 0);
  // An unchecked key takes the words of an int32, and 7 reads back as the nat32 7; the convergence
  // is checked and refuses the same record.
  EXPECT_EQ(set_direct(KI_CONTROL_RAD_NUM_STEPS, ki::data_int32(7)), 0u);
  EXPECT_EQ(get(KI_CONTROL_RAD_NUM_STEPS).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(get(KI_CONTROL_RAD_NUM_STEPS).value.nat32, 7u);
  EXPECT_EQ(set_direct(KI_CONTROL_RADIOS_CONVERGENCE, ki::data_int32(7)), kBad);
  for (KtNat32 id : {0x6000Du, 0x60017u, 0x60018u, 0x6001Au, 0x6002Cu, 0x60031u, 0x60032u, 0x60038u, 0x6003Eu,
                     0x60040u, 0x60042u, 0x6004Bu}) {
    KtStatus s = 0;
    const _data v = get(id, &s);
    // The value just read is handed back unchanged, so the refusal cannot be due to its type or
    // range.
    EXPECT_EQ(set_direct(id, v), kBad) << "read only: " << std::hex << id;
  }
  for (KtNat32 id : {0x60000u, 0x6000Au, 0x60010u, 0x60019u, 0x6004Cu, 0x60401u}) {
    KtStatus s = 0;
    get(id, &s);
    // Unknown keys are refused both on get and on set, unlike the read-only keys above, where only
    // the set is tested.
    EXPECT_EQ(s, kBad) << std::hex << id;
    EXPECT_EQ(set_direct(id, nat(1)), kBad) << std::hex << id;
  }
  // Out of the range 0 to 100 the convergence is refused and not cut to the limit, so the 20 from
  // before stays.
  EXPECT_EQ(set(KI_CONTROL_RADIOS_CONVERGENCE, flt(101.0f)), kBad);
  EXPECT_EQ(set(KI_CONTROL_RADIOS_CONVERGENCE, flt(-1.0f)), kBad);
  EXPECT_EQ(get(KI_CONTROL_RADIOS_CONVERGENCE).value.flt, 20.0f);
}

TEST_F(ControlsTest, RunningValuesAreReadBack) {
  rp::State &s = state();
  s.sources_shot = 4;
  s.step_fraction = 2.5f;
  // The steps done are the primaries shot plus the whole part of the fraction: 4 + 2 = 6 with a
  // fraction of 2.5. The same fraction also makes a step pending.
  EXPECT_EQ(get(KI_CONTROL_RADIOS_STEPS_DONE).value.nat32, 6u);
  EXPECT_EQ(get(KI_CONTROL_RADIOS_STEP_PENDING).value.boolean, 1u);
  s.step_fraction = -0.5f;
  EXPECT_EQ(get(KI_CONTROL_RAD_STEPS_DONE).value.nat32, 4u) << "a negative fraction counts 0";
  EXPECT_EQ(get(KI_CONTROL_RADIOS_STEP_PENDING).value.boolean, 0u);
  s.percent_done = 37.5f;
  EXPECT_EQ(get(KI_CONTROL_RADIOS_PERCENT_DONE).value.flt, 37.5f);
  s.converged_by_time = true;
  // Convergence by time takes precedence over the stored 37.5 and reports 100.
  EXPECT_EQ(get(KI_CONTROL_RADIOS_PERCENT_DONE).value.flt, 100.0f);
  s.start_time = 10;
  s.last_update_time = 14;
  s.accumulated_time = 3;
  // The time since the start is added to the time gathered earlier: 14 - 10 + 3 = 7.
  EXPECT_EQ(get(KI_CONTROL_RADIOS_ELAPSED).value.flt, 7.0f);
  // A maximum out of date is evaluated when read: black without a solution.
  KtStatus st = 2;
  // The status variable starts as 2, so the 0 expected next must have been written by this call.
  const _data max = get(KI_CONTROL_RADIOS_MAX_RADIOSITY, &st);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(max.type, KtType{KI_TYPE_COLOUR});
  EXPECT_EQ(max.value.colour.r + max.value.colour.g + max.value.colour.b, 0.0f);
  EXPECT_TRUE(s.max_radiosity_valid);
  s.max_radiosity = KtColour{1, 2, 3};
  // With the maximum marked valid, the get returns the colour put in by hand and does not evaluate
  // it anew.
  s.max_radiosity_valid = true;
  EXPECT_EQ(get(KI_CONTROL_RADIOS_MAX_RADIOSITY, &st).value.colour.b, 3.0f);
  EXPECT_EQ(st, 0u);
  ASSERT_EQ(set(KI_CONTROL_RADIOS_MAX_INCLUDES_EMITTERS, boolean(1)), 0u);
  EXPECT_FALSE(s.max_radiosity_valid) << "a changed setting makes the maximum out of date";
}

// The first box has a diagonal of about 7.1e-6 and is not in force. Raising the last float to 1e-5
// makes it about 1.2e-5, and the same box then is, so the limit lies between the two.
TEST_F(ControlsTest, TheBoundsAreInForceWhenTheirDiagonalIsLongEnough) {
  _data box = ki::data_none();
  box.type = KI_TYPE_BOUNDS;
  const KtFloat small[6] = {0, 5e-6f, 0, 5e-6f, 0, 0};
  for (int i = 0; i < 6; ++i) box.value.floats[i] = small[i];
  // A box that is too small is still accepted with status 0; only the flag in the state shows that
  // it is not used.
  ASSERT_EQ(set(KI_CONTROL_RADIOS_BOUNDS, box), 0u);
  EXPECT_FALSE(state().bounds_in_force);
  box.value.floats[5] = 1e-5f;
  ASSERT_EQ(set(KI_CONTROL_RADIOS_BOUNDS, box), 0u);
  EXPECT_TRUE(state().bounds_in_force);
  EXPECT_EQ(get(KI_CONTROL_RADIOS_BOUNDS).value.floats[5], 1e-5f);
}

TEST_F(ControlsTest, InstallingGlobalCriteriaMovesTheMarkAndWarnsOfConflicts) {
  KtRadiosityRefinement *a = KiRadiosityRefinementCreate(), *b = KiRadiosityRefinementCreate();
  ASSERT_TRUE(a && b);
  // Installing a clean object only sets its global mark; no diagnostic is expected, which gives
  // the baseline for the warnings of b.
  ASSERT_EQ(set(KI_CONTROL_RADIOS_REFINEMENT, ki::data_ptr(a)), 0u);
  EXPECT_TRUE(a->bits & rp::kBitGlobal);
  EXPECT_EQ(get(KI_CONTROL_RADIOS_REFINEMENT).value.ptr, a);
  EXPECT_TRUE(diags.all().empty());
  // b sets what a scene-wide object should not: warnings name each.
  ASSERT_EQ(set_criterion(b, KI_RP_CRIT_MESH_BITS, bits(0xA)), 0u);  // mesh bits 2 and 8
  ASSERT_EQ(set_criterion(b, KI_RP_CRIT_NUM_PATCHES, nat(10)), 0u);
  ASSERT_EQ(set_criterion(b, KI_RP_CRIT_INIT_ELEMENTS, nat(20)), 0u);
  ASSERT_EQ(set_criterion(b, KI_RP_CRIT_MAX_ELEMENTS, nat(30)), 0u);
  ASSERT_EQ(set_criterion(b, KI_RP_CRIT_QUALITY, nat(4)), 0u);
  KtPrim *prim = KiPrimitiveCreate(KiContentsGetDefault(), KI_PRIM_TYPE_MESH);
  // Makes b both a primitive's object and, two lines on, the global one, a double use that the
  // install has to cope with.
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prim, b), 0u);  // a second reference
  diags.clear();
  EXPECT_EQ(set(KI_CONTROL_RADIOS_REFINEMENT, ki::data_ptr(b)), 0u);
  // Only one object carries the mark at a time: installing b takes it from a.
  EXPECT_FALSE(a->bits & rp::kBitGlobal);
  EXPECT_TRUE(b->bits & rp::kBitGlobal);
  std::vector<std::string> named;
  // The second string says where the criterion belongs. The list is compared in order, so the
  // order in which the module checks the criteria is part of the test.
  for (const kitest::Diagnostic &d : diags.numbered(1321)) named.push_back(d.strings.at(0) + "/" + d.strings.at(1));
  EXPECT_EQ(named, (std::vector<std::string>{"KI_RP_CRIT_NUM_PATCHES/per primitive",
                                              "KI_RP_CRIT_INIT_ELEMENTS/per primitive",
                                              "KI_RP_CRIT_MAX_ELEMENTS/globally"}));
  EXPECT_EQ(diags.numbered(1325).size(), 1u);
  // A null pointer uninstalls the global object, and its mark goes with it.
  ASSERT_EQ(set(KI_CONTROL_RADIOS_REFINEMENT, ki::data_ptr(nullptr)), 0u);
  EXPECT_FALSE(b->bits & rp::kBitGlobal);
  // The primitive still refers to b, so it is destroyed before the two refinement objects.
  EXPECT_EQ(KiPrimitiveDestroy(prim), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(a), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(b), 0u);
}

// The row index is the quality. Row 5, for example, expects convergence 50, accuracy 45, areas
// from 0.002 to 0.97, 3 samples at least and at most, and method 1. A changed preset in the module
// needs the same change in this table.
TEST_F(ControlsTest, QualityPresetsWriteTheirRows) {
  struct Row {
    KtBoolean shadows;
    KtFloat convergence;
    KtBoolean adaptive;
    KtFloat accuracy, min_area, max_area;
    KtNat32 min_samples, max_samples;
    KtEnum method;
  } rows[10] = {
      {0, 0, 0, 0, 0.05f, 7, 1, 1, 0},         {1, 10, 1, 20, 0.025f, 4.72f, 1, 1, 0},
      {1, 20, 1, 30, 0.01f, 3.18f, 1, 1, 0},   {1, 30, 1, 35, 0.005f, 2.14f, 1, 3, 1},
      {1, 40, 1, 40, 0.0035f, 1.44f, 1, 3, 1}, {1, 50, 1, 45, 0.002f, 0.97f, 3, 3, 1},
      {1, 60, 1, 50, 0.001f, 0.65f, 3, 6, 2},  {1, 70, 1, 55, 0.00075f, 0.44f, 3, 6, 2},
      {1, 80, 1, 60, 0.0005f, 0.3f, 3, 9, 2},  {1, 90, 1, 65, 0.00025f, 0.2f, 3, 10, 2},
  };
  KtRadiosityRefinement *d = state().default_criteria;
  for (KtNat32 q = 0; q < 10; ++q) {
    // The cutoff is set to 0.5 before each preset; otherwise the 0 expected afterwards could be
    // left over from the preset before.
    ASSERT_EQ(set(KI_CONTROL_RADIOS_CUTOFF, flt(0.5f)), 0u);
    ASSERT_EQ(set(KI_CONTROL_RADIOS_QUALITY, nat(q)), 0u) << q;
    const Row &r = rows[q];
    EXPECT_EQ(get(KI_CONTROL_RAD_SHADOWS).value.boolean, r.shadows) << q;
    EXPECT_EQ(get(KI_CONTROL_RADIOS_CUTOFF).value.flt, 0.0f) << q;
    EXPECT_EQ(get(KI_CONTROL_RADIOS_CONVERGENCE).value.flt, r.convergence) << q;
    EXPECT_EQ(get(KI_CONTROL_RAD_QUALITY).value.nat32, q);
    EXPECT_EQ(criterion(d, KI_RP_CRIT_ADAP_MESHING).value.boolean, r.adaptive) << q;
    // The accuracy is compared with a tolerance of 1e-4, while the areas use the tighter float
    // comparison.
    EXPECT_NEAR(criterion(d, KI_RP_CRIT_MESH_ACCURACY).value.flt, r.accuracy, 1e-4) << q;
    EXPECT_FLOAT_EQ(criterion(d, KI_RP_CRIT_MIN_AREA).value.flt, r.min_area) << q;
    EXPECT_FLOAT_EQ(criterion(d, KI_RP_CRIT_MAX_AREA).value.flt, r.max_area) << q;
    // The presets give the largest element area the same value as the largest patch area, so the
    // table has a single column for both.
    EXPECT_FLOAT_EQ(criterion(d, KI_RP_CRIT_MAX_ELT_AREA).value.flt, r.max_area) << q;
    EXPECT_EQ(criterion(d, KI_RP_CRIT_MIN_PAT_AREA).value.flt, 0.0f) << q;
    EXPECT_EQ(criterion(d, KI_RP_CRIT_MIN_SAMPLES).value.nat32, r.min_samples) << q;
    EXPECT_EQ(criterion(d, KI_RP_CRIT_MAX_SAMPLES).value.nat32, r.max_samples) << q;
    EXPECT_EQ(criterion(d, KI_RP_CRIT_FF_ACCURACY).value.enumeration, r.method) << q;
    // The set of criteria marked as set is the same for all ten qualities, even where a row writes
    // 0, so the mask does not depend on the values.
    EXPECT_EQ(d->setbits, 0x2F1Du | 0x200000u) << q;
  }
}

}  // namespace
