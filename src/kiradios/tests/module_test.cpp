// Module 6: its entry, processes and their names, call-backs, the resets and what
// they keep, the solution list, the interrupt checks, the native stubs and a start
// that runs out of memory.

#include <string>
#include <vector>

#include "ki_fake_vm.h"
#include "ki_fault.hpp"
#include "ki_geom_lists.h"
#include "kidriver.h"
#include "ki_start_fault.h"
#include "rp_mesh.h"
#include "rp_test.h"

namespace {

using namespace rptest;

// The entry is called directly and each answer is checked for its type as well as its value, so a
// right number under the wrong type still fails.
TEST(RadiosityEntry, AnswersItsQueries) {
  struct Case {
    KtNat32 query;
    KtType type;
    KtNat32 word;
    const char *text;
  } cases[] = {
      {3, KI_TYPE_INT32, 4, nullptr},           {4, KI_TYPE_NAT32, 6, nullptr},
      {6, KI_TYPE_STRING, 0, "kiradios"},       {11, KI_TYPE_STRING, 0, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4"},
      {13, KI_TYPE_NAT32, 0x07074303, nullptr}, {15, KI_TYPE_NAT32, 0x47162EE4, nullptr},
      {16, KI_TYPE_BOOLEAN, 1, nullptr},
  };
  for (const Case &c : cases) {
    // The 99 is none of the expected words. For query 4 the type is already NAT32 before the call,
    // so only the change from 99 to 6 shows that the entry wrote an answer.
    _data a = ki::data_nat32(99);
    EXPECT_EQ(KiEntryRadiosity(c.query, &a), 0u) << c.query;
    EXPECT_EQ(a.type, c.type) << c.query;
    if (c.text)
      EXPECT_STREQ(a.value.string, c.text);
    else
      EXPECT_EQ(a.value.nat32, c.word) << c.query;
  }
  for (KtNat32 q : {1u, 2u, 5u, 8u, 9u, 10u, 12u, 20u}) {
    _data a = ki::data_none();
    EXPECT_EQ(KiEntryRadiosity(q, &a), 0u);
    EXPECT_EQ(a.type, KtType{KI_TYPE_FUNC}) << q;
    EXPECT_NE(a.value.func, nullptr) << q;
  }
  // No purge, build machine, progress controls or pre-terminate.
  for (KtNat32 q : {7u, 14u, 17u, 18u, 19u, 21u, 22u}) {
    // Starting from a NAT32 of 99 means the entry has to write the null answer itself. The status
    // stays 0: a query with nothing to offer is not an error.
    _data a = ki::data_nat32(99);
    EXPECT_EQ(KiEntryRadiosity(q, &a), 0u);
    EXPECT_EQ(a.type, KtType{KI_TYPE_NULL}) << q;
  }
}

TEST(RadiosityEntry, NamesTheKindsOfItsSubProcesses) {
  _data f = ki::data_none();
  KiEntryRadiosity(KI_QUERY_PROCESS_NAME, &f);
  auto name = reinterpret_cast<KtModuleProcessNameFunc>(f.value.func);
  const char *expected[] = {nullptr,
                            "Radiosity - Initial Meshing",
                            "Radiosity - Remove Direct Illumination",
                            "Radiosity - Replace Direct Illumination",
                            "Radiosity - Single Solution Step",
                            "Radiosity - Converging",
                            "Radiosity - Parent Process",
                            nullptr};
  // Kinds 0 and 7 lie just outside the named range 1 to 6 and must give a null pointer, not an
  // empty string.
  for (KtNat32 kind = 0; kind < 8; ++kind) {
    if (expected[kind])
      EXPECT_STREQ(name(kind), expected[kind]);
    else
      EXPECT_EQ(name(kind), nullptr) << kind;
  }
}

// Asks the entry for its execute function and calls that, so the id reaches the module without
// passing through KiExecute. The status is therefore the module's own answer.
KtStatus run(KtNat32 id) {
  _data f = ki::data_none();
  KiEntryRadiosity(KI_QUERY_EXECUTE, &f);
  return reinterpret_cast<KtModuleExecuteFunc>(f.value.func)(id);
}

class ModuleTest : public RadiosityTest {};

TEST_F(ModuleTest, StartsFreshWithQualityTwoAndItsPartsInPlace) {
  ASSERT_EQ(kernel.start_status, 0u);
  rp::State &s = state();
  EXPECT_EQ(s.flags, rp::kFresh);
  EXPECT_EQ(s.delta.capacity, 25);
  // An index of -1 marks the array as empty; the first entry in use would make it 0. The 25
  // entries of room are there from the start.
  EXPECT_EQ(s.delta.last, -1);
  ASSERT_NE(s.default_criteria, nullptr);
  EXPECT_EQ(criterion(s.default_criteria, KI_RP_CRIT_QUALITY).value.nat32, 2u);
  // The whole word is compared, 0x202F1D, so one criterion too many fails just as one too few
  // does.
  EXPECT_EQ(s.default_criteria->setbits, 0x2F1Du | 0x200000u) << "the preset's criteria are set";
  EXPECT_TRUE(s.default_criteria->bits & rp::kBitGlobal);
  // Quality 2 brings these two values with it: a convergence of 20 and shadows on.
  EXPECT_EQ(get(KI_CONTROL_RADIOS_CONVERGENCE).value.flt, 20.0f);
  EXPECT_EQ(get(KI_CONTROL_RAD_SHADOWS).value.boolean, 1u);
  EXPECT_EQ(KiRadiosityGetSolution(), nullptr) << "no scene yet";
  EXPECT_FALSE(KsRadiosityHasSolution());
  // Both interface shaders are registered.
  EXPECT_TRUE(KsShaderExists(KI_SHADER_CLASS_INTERFACE, "radiosity control"));
  EXPECT_TRUE(KsShaderExists(KI_SHADER_CLASS_INTERFACE, "radiosity refinement"));
}

// The meshing part's start and stop, once each: a second start or a stop without a
// start is refused, and both forget the meshing hooks' current entity.
TEST_F(ModuleTest, TheMeshingPartStartsAndStopsOnceEach) {
  ASSERT_EQ(kernel.start_status, 0u);
  rp::State &s = state();
  rp::Model &m = rp::ks_ra_model();
  ASSERT_FALSE(m.facet_started);
  // The model's own address serves as a pointer that is not null. The test only compares it and
  // never reads an entity through it.
  auto *marker = reinterpret_cast<rp::Entity *>(&m);
  m.current = marker;
  EXPECT_EQ(rp::ks_ra_init_facet(s), 0u);
  EXPECT_EQ(m.current, nullptr);
  EXPECT_TRUE(m.facet_started);
  EXPECT_EQ(rp::ks_ra_init_facet(s), 0x40000012u) << "a second start";
  EXPECT_TRUE(m.facet_started);
  // The start has already cleared the pointer, so it is set again; otherwise the null after the
  // stop would prove nothing.
  m.current = marker;
  EXPECT_EQ(rp::ks_ra_term_facet(s), 0u);
  EXPECT_EQ(m.current, nullptr);
  EXPECT_FALSE(m.facet_started);
  EXPECT_EQ(rp::ks_ra_term_facet(s), 0x40000012u) << "a stop without a start";
}

TEST_F(ModuleTest, ProcessesNotBuiltAndUnknownIdsAreRefused) {
  // The simulations need a primitive list; without lights there is no direct light
  // to take out or put back.
  for (KtNat32 id : {0x60001u, 0x60002u, 0x60005u, 0x60007u, 0x60009u})
    EXPECT_EQ(run(id), kBad) << "no primitive list, " << std::hex << id;
  for (KtNat32 id : {0x6000Au, 0x6000Bu}) EXPECT_EQ(run(id), 0u) << std::hex << id;
  // These ids get kNoProcess rather than kBad, which keeps an id with no process behind it apart
  // from a process that cannot run yet.
  for (KtNat32 id : {0x60008u, 0x6000Cu, 0x60000u, 0x60100u})
    EXPECT_EQ(run(id), kNoProcess) << std::hex << id;
  // The three resets succeed with no primitive list and no scene, so they can be run at any point
  // after the start, even twice in a row.
  for (KtNat32 id : {0x60003u, 0x60004u, 0x60006u}) EXPECT_EQ(run(id), 0u) << std::hex << id;
  EXPECT_EQ(KiExecute(0x60008u), kNoProcess) << "through the kernel too";
}

TEST_F(ModuleTest, ProcessesClearTheExecuteStatusWord) {
  _data word = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_STATUS_WORD, &word), 0u);
  // The control hands out the address of the word, not a copy, so what the test writes here is
  // what the module sees and clears.
  auto *status = static_cast<KtStatus *>(word.value.ptr);
  ASSERT_NE(status, nullptr);
  *status = KI_STATUS_INTERRUPTED;
  // As run() goes round KiExecute, the leftover interrupt has to be cleared by the module and not
  // by the kernel.
  EXPECT_EQ(run(KI_PROCESS_RADIOS_RESET), 0u);
  EXPECT_EQ(*status, 0u);
}

TEST_F(ModuleTest, CallBacksAreGetOnlyAndOtherIdsAnswerNothing) {
  // Call-back ids and process ids are separate sets that share numbers: 0x60008 has a call-back
  // here, although running it as a process answers kNoProcess.
  const KtNat32 built[] = {0x60001, 0x60002, 0x60003, 0x60004, 0x60005, 0x60006, 0x60007, 0x60008, 0x60009, 0x6000A,
                           0x6000B, 0x6000C, 0x6000D, 0x6000E, 0x6000F, 0x60010, 0x6001E, 0x6001F, 0x60020, 0x60021};
  for (KtNat32 id : built) {
    EXPECT_NE(KiCallBackGet(id), nullptr) << std::hex << id;
    // Even putting back the pointer that is already there is refused, so the refusal does not
    // depend on the value offered.
    EXPECT_EQ(KsCallBackSet(id, KiCallBackGet(id)), kBad) << "replacing " << std::hex << id;
  }
  EXPECT_EQ(KiCallBackGet(KI_CB_RADIOS_REFINEMENT_CREATE), ki::as_func(KiRadiosityRefinementCreate));
  EXPECT_EQ(KiCallBackGet(KI_CB_RADIOS_HAS_SOLUTION), ki::as_func(KsRadiosityHasSolution));
  EXPECT_EQ(KiCallBackGet(KI_CB_RADIOS_INTERRUPTION_PROGRESS), ki::as_func(KsRadiosityInterruptionProgressGet));
  EXPECT_EQ(KiCallBackGet(KI_CB_RADIOS_SAVE), ki::as_func(KiRadiositySave));
  EXPECT_EQ(KiCallBackGet(KI_CB_RADIOS_RESTORE), ki::as_func(KiRadiosityRestore));
  EXPECT_EQ(KiCallBackGet(KI_CB_RADIOS_PRIMITIVE_DESCENDANTS), ki::as_func(KiPrimitiveGetRadiosityDescendants));
  // 0x60011 and 0x60022 are no call-backs.
  for (KtNat32 id : {0x60011u, 0x60022u}) {
    EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
    // The word starts as a real function, so the null afterwards shows that the module clears it
    // when it refuses the id. The module is asked directly because KiCallBackGet returns only a
    // pointer and no status.
    KtFunc word = ki::as_func(run);
    _data f = ki::data_none();
    KiEntryRadiosity(KI_QUERY_CALLBACK, &f);
    EXPECT_EQ(reinterpret_cast<KtModuleCallBackFunc>(f.value.func)(KI_CALLBACK_GET, id, &word), kBad);
    EXPECT_EQ(word, nullptr);
  }
}

// A mesh primitive as the scene build makes them, and a primitive of the scene.
KtPrim *mesh_primitive(bool generated) {
  // The generated flag marks a primitive as the module's own. A full reset destroys the flagged
  // ones in the solution and leaves the others to whoever made them.
  return KiPrimitiveCreate(KiContentsGetDefault(), KI_PRIM_TYPE_MESH | (generated ? KI_PRIM_FLAG_RP_GENERATED : 0u));
}

TEST_F(ModuleTest, ResetKeepingTheResultLeavesTheMeshesUntilAFullReset) {
  rp::State &s = state();
  KtPrim *mesh = mesh_primitive(true), *plain = mesh_primitive(false);
  ASSERT_TRUE(mesh && plain);
  // The mesh holds criteria: its destruction gives their count back.
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(mesh, r), 0u);
  ASSERT_EQ(r->ref_count, 2u);
  _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(mesh), KiPrimitiveReferenceCreate(plain));
  // The solution is put in place by hand instead of being built by a simulation. From here the
  // list belongs to the module, and the full reset takes it down; the test destroys only the plain
  // primitive.
  s.scene.solution = list;
  s.scene.exists = true;

  EXPECT_EQ(run(KI_PROCESS_RADIOS_RESET_KEEP_RESULT), 0u);
  EXPECT_EQ(KiRadiosityGetSolution(), list) << "the last meshes stay";
  // The same ids answer kBad when there is neither a primitive list nor a kept result. Here there
  // is still no list, so the 0 shows that the kept result ends them before they look for one.
  for (KtNat32 id : {0x60001u, 0x60002u, 0x60005u, 0x60007u, 0x60009u})
    EXPECT_EQ(run(id), 0u) << "a simulation returns at once, " << std::hex << id;
  // One reference is the test's and one the mesh's. A count still at 2 means the mesh has not been
  // destroyed.
  EXPECT_EQ(r->ref_count, 2u);

  // With the solution as the input list, the full reset takes it away first.
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  // The capture has to be in place before the reset, because the diagnostic is raised while the
  // reset runs.
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(run(KI_PROCESS_RADIOS_RESET), 0u);
  EXPECT_TRUE(diags.has(575));
  EXPECT_EQ(KiPrimitiveListGet(), nullptr);
  EXPECT_EQ(KiRadiosityGetSolution(), nullptr);
  EXPECT_EQ(r->ref_count, 1u) << "the module's mesh was destroyed";
  EXPECT_EQ(KiPrimitiveGetFlags(plain) & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_MESH) << "the scene's primitive stays";
  // The full reset also ends the state in which simulations return at once, so this one looks for
  // a primitive list again and finds none.
  EXPECT_EQ(run(KI_PROCESS_RADIOS_N_STEPS), kBad) << "no primitive list to build from";
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(plain), 0u);
}

TEST_F(ModuleTest, TheSolutionWithAmbientOffMakesTheAmbientColourBlack) {
  rp::State &s = state();
  KtPrim *plain = mesh_primitive(false);
  s.scene.solution = KiPrimitiveReferenceCreate(plain);
  s.scene.exists = true;
  // A grey is written first so that the black read below cannot simply be a colour that was never
  // set. Ambient itself is off by default and is not touched here.
  rp::ks_ra_globals().ambient = KtColour{0.5f, 0.5f, 0.5f};
  EXPECT_EQ(KiRadiosityGetSolution(), s.scene.solution);
  EXPECT_EQ(get(KI_CONTROL_RADIOS_AMBIENT_RADIOSITY).value.colour.r, 0.0f) << "ambient off: black";
  // The reset lets go of the list before the primitive it refers to is destroyed.
  EXPECT_EQ(run(KI_PROCESS_RADIOS_RESET), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(plain), 0u);
}

// Settings and what each reset does with them.
struct Setting {
  KtNat32 id;
  _data value;  // set before the reset
  _data after_full;  // read after 0x60003 and 0x60006
  // False only for overshoot, which 0x60004 also returns to after_full. A setting that survives
  // every reset has the same value in both columns, as the time limit does with 30 and 30.
  bool kept_by_solution_reset;  // 0x60004 keeps it
};

// The type decides which member of the value is compared, so values of different types never count
// as equal, whatever their bits.
bool same(const _data &a, const _data &b) {
  if (a.type != b.type) return false;
  if (a.type == KI_TYPE_BOUNDS) {
    for (int i = 0; i < 6; ++i)
      if (a.value.floats[i] != b.value.floats[i]) return false;
    return true;
  }
  if (a.type == KI_TYPE_COLOUR)
    return a.value.colour.r == b.value.colour.r && a.value.colour.g == b.value.colour.g &&
           a.value.colour.b == b.value.colour.b;
  // Pointers need a comparison of their own: the 32-bit one at the end would see only part of a
  // 64-bit address.
  if (a.type == KI_TYPE_POINTER) return a.value.ptr == b.value.ptr;
  if (a.type == KI_TYPE_FLOAT) return std::fabs(a.value.flt - b.value.flt) < 1e-6f;
  return a.value.nat32 == b.value.nat32;
}

TEST_F(ModuleTest, ResetsReturnTheirSettingsToTheDefaultsAndKeepTheRest) {
  // Static, because the controls that receive this address keep it through every reset. A local
  // variable's address would dangle once the test returns.
  static int marker = 0;
  KtRadiosityRefinement *global = KiRadiosityRefinementCreate();
  _data box = ki::data_none();
  box.type = KI_TYPE_BOUNDS;
  const KtFloat b[6] = {0, 1, 0, 1, 0, 1};
  for (int i = 0; i < 6; ++i) box.value.floats[i] = b[i];
  _data empty_box = box;
  for (KtFloat &f : empty_box.value.floats) f = 0;
  // The order counts, since the settings are written from top to bottom. Quality 7 goes first so
  // that the later entries, shadows 0 and convergence 75, overwrite what its preset wrote. After a
  // full reset, quality 2 accounts for shadows 1 and convergence 20.
  const Setting settings[] = {
      {KI_CONTROL_RAD_QUALITY, nat(7), nat(2), true},  // first: the preset writes shadows and convergence
      {KI_CONTROL_RAD_NUM_STEPS, nat(3), nat(10), true},
      {KI_CONTROL_RAD_SHADOWS, boolean(0), boolean(1), true},
      {KI_CONTROL_RAD_VIEW_DEPENDENT, boolean(1), boolean(0), true},
      {KI_CONTROL_RAD_AMBIENT, boolean(1), boolean(0), true},
      {KI_CONTROL_RADIOS_CUTOFF, flt(0.5f), flt(0.0f), true},
      {KI_CONTROL_RADIOS_CONVERGENCE, flt(75.0f), flt(20.0f), true},
      {KI_CONTROL_RADIOS_MIDPOINTS, boolean(1), boolean(0), true},
      {KI_CONTROL_RADIOS_PROGRESS_STEP, nat(500), nat(1000), true},
      {KI_CONTROL_RADIOS_MAX_INCLUDES_EMITTERS, boolean(1), boolean(0), true},
      {KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO, flt(0.5f), flt(0.0f), true},
      {KI_CONTROL_RADIOS_MAX_BOUNCES, nat(7), nat(0), true},
      {KI_CONTROL_RADIOS_PERCENT_MODE, bits(2), bits(0), true},
      {KI_CONTROL_RADIOS_BOUNDS, box, empty_box, true},
      {KI_CONTROL_RADIOS_HIGHLIGHT_FLAGS, bits(5), bits(0), true},
      {KI_CONTROL_RADIOS_HIGHLIGHT_COLOUR, colour(0, 1, 0), colour(1, 0, 1), true},
      {KI_CONTROL_RADIOS_REFINEMENT, ki::data_ptr(global), ki::data_ptr(nullptr), true},
      // Overshoot: every reset returns it to 0.
      {KI_CONTROL_RADIOS_OVERSHOOT, flt(1.5f), flt(0.0f), false},
      // Kept by every reset.
      {KI_CONTROL_RADIOS_TIME_LIMIT, flt(30.0f), flt(30.0f), true},
      {KI_CONTROL_RADIOS_RATIO, flt(0.5f), flt(0.5f), true},
      {KI_CONTROL_RADIOS_REFLECTANCE, ki::data_ptr(&marker), ki::data_ptr(&marker), true},
      {KI_CONTROL_RADIOS_DEBUG, boolean(1), boolean(1), true},
      {KI_CONTROL_RADIOS_SOLUTION_FILE, ki::data_ptr(&marker), ki::data_ptr(&marker), true},
  };
  for (KtNat32 reset : {0x60003u, 0x60004u, 0x60006u}) {
    // Every setting is written again for each reset, so no pass depends on what the one before
    // left behind.
    for (const Setting &st : settings) ASSERT_EQ(set(st.id, st.value), 0u) << std::hex << st.id;
    ASSERT_EQ(run(reset), 0u);
    for (const Setting &st : settings) {
      const _data now = get(st.id);
      // Convergence, set to 75, must still read 75 after 0x60004 but 20 after the other two.
      // Overshoot, set to 1.5, must read 0 after all three.
      const _data &expected = reset == 0x60004u ? (st.kept_by_solution_reset ? st.value : st.after_full) : st.after_full;
      EXPECT_TRUE(same(now, expected)) << "control " << std::hex << st.id << " after reset " << reset;
    }
    EXPECT_EQ(state().flags, reset == 0x60004u ? rp::kAfterResetSolution : rp::kFresh) << std::hex << reset;
    // A full reset ends each pass, since 0x60004 keeps its settings. It also sets the refinement
    // control back to null, so the module no longer points at the global criteria when they are
    // destroyed after the loop.
    ASSERT_EQ(run(0x60003u), 0u);
  }
  EXPECT_EQ(KiRadiosityRefinementDestroy(global), 0u);
}

TEST_F(ModuleTest, FullResetsReplaceADeltaArrayInUseAndReportMemoryRunningOut) {
  rp::State &s = state();
  // Makes the array look used up to index 3. After the reset both the index and the colour must be
  // back at their empty values.
  s.delta.last = 3;
  s.delta.entries[3] = KtColour{1, 1, 1};
  ASSERT_EQ(run(KI_PROCESS_RADIOS_RESET), 0u);
  EXPECT_EQ(s.delta.last, -1);
  EXPECT_EQ(s.delta.entries[3].r, 0.0f);
  // The array has to be in use again, or the next reset would have no reason to allocate a new one
  // and the failure could not occur.
  s.delta.last = 0;
  {
    // The braces limit the failing allocation to this one reset; the reset further down must get
    // its memory.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(run(KI_PROCESS_RADIOS_RESET_KEEP_RESULT), 0x40000006u);
  }
  EXPECT_TRUE(rp::ks_ra_globals().out_of_memory);
  EXPECT_EQ(s.delta.last, 0) << "the array in use stays when no new one is had";
  // The out-of-memory mark is not permanent: the next full reset that succeeds takes it away.
  ASSERT_EQ(run(KI_PROCESS_RADIOS_RESET), 0u);
  EXPECT_FALSE(rp::ks_ra_globals().out_of_memory);
}

/* ---- interrupts ------------------------------------------------------------------------------------------- */

KtStatus g_driver_answer = 0;
int g_driver_calls = 0;
// A check takes no arguments, so its answer and its call count live in globals. They outlast a
// test, which is why each test sets them before relying on them.
KtStatus driver_check() {
  ++g_driver_calls;
  return g_driver_answer;
}

class InterruptTest : public ::testing::Test {
 protected:
  // This fixture starts its own kernel because a driver has to be installed with it. The fake gets
  // its interrupt check before its entry is installed.
  Kernel kernel{[] {
    kitest::FakeModule &driver = kitest::make_fake(0x1A, "kidriver");
    driver.callbacks[KI_CALLBACK_DRIVER_CHECK_INTERRUPT] = ki::as_func(driver_check);
    KiInstallModule(driver.entry());
  }};
  KtStatus *status_word() {
    _data w = ki::data_none();
    KiControlGet(KI_CTL_STATUS_WORD, &w);
    return static_cast<KtStatus *>(w.value.ptr);
  }
};

TEST_F(InterruptTest, TheCheckRecordsAnInterruptInTheExecuteStatusWord) {
  rp::State &s = *rp::ks_ra_state();
  KtStatus *word = status_word();
  ASSERT_NE(word, nullptr);
  *word = 0;
  g_driver_answer = 0;
  EXPECT_EQ(rp::ks_rp_check_interrupt(s), 0u);
  EXPECT_EQ(*word, 0u);
  g_driver_answer = 1;
  // The driver's plain 1 comes back as KI_STATUS_INTERRUPTED, and the same status is left in the
  // word for the running process to find.
  EXPECT_EQ(rp::ks_rp_check_interrupt(s), KI_STATUS_INTERRUPTED);
  EXPECT_EQ(*word & KI_STATUS_INTERRUPTED, KI_STATUS_INTERRUPTED);
}

TEST_F(InterruptTest, TheChainedCheckRecordsAnInterruptButDoesNotAnswerIt) {
  rp::State &s = *rp::ks_ra_state();
  KtStatus *word = status_word();
  *word = 0;
  // Installing puts the module's chained check in the driver's place as the call-back, while the
  // driver's function is still called behind it.
  ASSERT_EQ(rp::ks_rp_daisy_install(s), 0u);
  auto installed = ki::callback<rp::InterruptFunc>(KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  ASSERT_EQ(installed, rp::ks_rp_daisy_interrupt);
  KiSystemUpdate();
  // The update must not pick up the chained check as the module's own. A chain that ran through
  // this pointer would then lead back to itself.
  EXPECT_EQ(s.interrupt, driver_check) << "the module's own check stays the driver's";
  g_driver_calls = 0;
  struct Case {
    // An interrupt is swallowed: the caller gets 0 and only the word shows it. Another status,
    // such as 2, is passed on unchanged and leaves the word at 0.
    KtStatus driver, answer, word;
  } cases[] = {{0, 0, 0}, {KI_STATUS_INTERRUPTED, 0, KI_STATUS_INTERRUPTED}, {2, 2, 0}};
  for (const Case &c : cases) {
    *word = 0;
    g_driver_answer = c.driver;
    EXPECT_EQ(installed(), c.answer) << c.driver;
    EXPECT_EQ(*word, c.word) << c.driver;
  }
  // Three cases, three calls: the chained check asks the driver exactly once each time.
  EXPECT_EQ(g_driver_calls, 3);
  ASSERT_EQ(rp::ks_rp_daisy_remove(s), 0u);
  EXPECT_EQ(ki::callback<rp::InterruptFunc>(KI_CALLBACK_DRIVER_CHECK_INTERRUPT), driver_check);
}

/* ---- stubs and start-up ----------------------------------------------------------------------------------- */

TEST(RadiosityStubs, AreRegisteredOnceInTheirOrder) {
  // Declared before the kernel, so it is destroyed after it and outlives everything that may still
  // hold its entry.
  kitest::FakeVirtualMachine machine;
  kitest::FakeVirtualMachine *vm = &machine;
  Kernel kernel([&] { KiInstallModule(machine.entry()); });
  ASSERT_EQ(kernel.start_status, 0u);
  const std::vector<std::string> names = vm->run_from("KiPrimitiveGetRadiosityRefinement", 12);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names[5], "KiRadiosityRefinementSetCriterion");
  EXPECT_EQ(names[10], "KiRadiosityGetSolution");
  EXPECT_EQ(names[11], "KiEntryRadiosity");
  // This run ends with the name the other one starts from. The two therefore join into one
  // sequence of 17 stubs, five here and then the twelve above, and a stub added in between shifts
  // the indices checked.
  const std::vector<std::string> first = vm->run_from("KiPrimitiveGetRadiosityDescendants", 6);
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[1], "KiPrimitiveReplaceDirect");
  EXPECT_EQ(first[2], "KiPrimitiveRemoveDirect");
  EXPECT_EQ(first[3], "KiRadiosityRestore");
  EXPECT_EQ(first[4], "KiRadiositySave");
  EXPECT_EQ(first[5], "KiPrimitiveGetRadiosityRefinement");
  // A stub calls its function.
  const KtNativeStub create = vm->stub("KiRadiosityRefinementCreate");
  ASSERT_NE(create, nullptr);
  // With the record emptied, a further update must leave it empty; a second registration would
  // show up as a new run of names. The stub fetched above is still called afterwards.
  vm->clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm->run_from("KiPrimitiveGetRadiosityRefinement", 12).empty()) << "registered once";
  _data result = ki::data_none();
  // The stub takes no arguments and returns the new criteria as a pointer in the result. They
  // belong to the caller, who destroys them below.
  ASSERT_EQ(create(nullptr, 0, &result), 0u);
  auto *r = static_cast<KtRadiosityRefinement *>(result.value.ptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
}

TEST(RadiosityStart, RunningOutOfMemoryLeavesNothingBehind) {
  // The result must be above zero, so the test cannot pass without a single failed start having
  // been tried. The shader database and geometry modules are installed alongside the module under
  // test.
  EXPECT_GT(kitest::each_start_failure(KiEntryRadiosity,
                                       [] {
                                         KiInstallModule(KiEntryShaderDatabase);
                                         KiInstallModule(KiEntryGeometry);
                                       }),
            0u);
}

}  // namespace
