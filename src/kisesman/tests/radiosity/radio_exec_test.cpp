// Radiosity execution on session views, against a stand-in radiosity module whose
// solution is a handful of numbers: the phases a solution runs through with their
// progress streams and limits, the hybrid actions on direct light, the interrupt
// check and the time limit, the tone mode, and the solutions of two sessions moving
// between the module and their temporary files, in streams and in text archives.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kigeom.h"
#include "kiksaio.h"
#include "la_internal.h"
#include "sn_persist.h"
#include "radiosity/sn_radio.h"
#include "radiosity/sn_radio_ids.h"
#include "sessions/sn_session.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"
#include "archive_test.h"
#include "sn_test.h"

namespace {

using sntest::Note;

constexpr KtNat32 kModule = 6, kMeshModule = 70, kDriverModule = 26;

// The stand-in's solution.
struct Solution {
  KtFloat meshing = 0;
  KtNat32 primaries = 0;  // still to shoot
  KtNat32 steps = 0;
  KtFloat percent = 0;
  KtNat32 removed = 0;  // 1 point direct light removed, 2 area lights too
  KtNat32 tag = 0;      // tells the sessions' solutions apart
};

struct StandIn {
  kitest::FakeModule *module = nullptr;
  Solution s;
  KtNat32 lights = 3;      // primaries a meshing makes
  KtFloat per_primary = 2;  // percent each primary gives
  std::vector<std::string> processes;
  KtStatus save_answer = 0;
  int saves = 0, restores = 0;
  KtPrim *prim = nullptr;
  _pref *list = nullptr;
  KtStatus (*interrupt)(void) = nullptr;  // polled once per converging step when set
};
StandIn *g_in = nullptr;

_data &control(KtNat32 id) { return g_in->module->controls[id]; }

void publish() {
  Solution &s = g_in->s;
  control(snradio::kMeshingDone) = ki::data_float(s.meshing);
  control(snradio::kPrimariesLeft) = ki::data_nat32(s.primaries);
  control(snradio::kStepsDone) = ki::data_nat32(s.steps);
  control(snradio::kPercentDone) = ki::data_float(s.percent);
  control(snradio::kStepPending) = ki::data_bool(0);
}

std::string hex(KtNat32 id) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", id);
  return b;
}

KtStatus execute(KtNat32 id) {
  Solution &s = g_in->s;
  g_in->processes.push_back(hex(id));
  switch (id) {
    case snradio::kResetProcess: s = Solution{}; break;
    case snradio::kMeshProcess:
      s.meshing = 100;
      s.primaries = g_in->lights;
      break;
    case snradio::kPrimariesProcess:
      // Every primary still to shoot, one step each.
      while (s.primaries) {
        --s.primaries;
        ++s.steps;
        s.percent += g_in->per_primary;
        publish();
        if (g_in->interrupt && g_in->interrupt() == 0x40u) return 0x40u;
      }
      break;
    case snradio::kConvergeProcess: {
      const KtFloat target = control(snradio::kConvergence).value.flt;
      if (g_in->interrupt) {
        s.percent += 1;
        ++s.steps;
        publish();
        if (g_in->interrupt() == 0x40u) return 0x40u;
      }
      if (s.percent < target) s.percent = target;
      ++s.steps;
      break;
    }
    case snradio::kStepsProcess: ++s.steps; break;
    case snradio::kRemoveDirectProcess: s.removed = control(snradio::kRemoveAreaDirect).value.boolean ? 2 : 1; break;
    case snradio::kReplaceDirectProcess: s.removed = 0; break;
    default: return kSnBad;
  }
  publish();
  return 0;
}

_pref *get_solution() { return g_in->s.meshing > 0 ? g_in->list : nullptr; }
KtBoolean has_solution() { return g_in->s.meshing > 0 ? 1 : 0; }

using Write = KtStatus (*)(KtNat32, const void *);
using Read = KtStatus (*)(KtNat32 *, void *);

KtStatus save() {
  ++g_in->saves;
  if (g_in->save_answer) return g_in->save_answer;
  auto write = reinterpret_cast<Write>(KiCallBackGet(snradio::kMeshWrite));
  return write ? write(sizeof(Solution), &g_in->s) : kSnBad;
}

KtStatus restore() {
  ++g_in->restores;
  auto read = reinterpret_cast<Read>(KiCallBackGet(snradio::kMeshRead));
  Solution s;
  KtNat32 n = sizeof s;
  if (!read || read(&n, &s) != KtStatus(sizeof s)) return 0x40000002u;
  g_in->s = s;
  publish();
  return 0;
}

// A stand-in object stream: the words of the record's items, and the file the
// solution object was given (null: the module's own solution).
struct Item {
  KtNat32 code;
  KtNat32 word;
  void *file;
};
std::vector<Item> g_items;
KtStatus item_write(KtNat32 code, void *value, void *) {
  Item i{code, 0, nullptr};
  if (code == 0x60002u) i.file = value;
  else std::memcpy(&i.word, value, 4);
  g_items.push_back(i);
  return 0;
}
KtStatus item_read(KtNat32 code, void *value, void *) {
  if (g_items.empty() || g_items.front().code != code) return KI_STATUS_FAIL;
  if (code != 0x60002u) std::memcpy(value, &g_items.front().word, 4);
  g_items.erase(g_items.begin());
  return 0;
}

KtStatus default_write(KtNat32, const void *) { return kSnBad; }
KtStatus default_read(KtNat32 *, void *) { return kSnBad; }

struct RadioKernel : kitest::KernelUp {
  RadioKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    kitest::FakeModule &m = kitest::make_fake(kModule, "kiradios");
    m.on_execute = execute;
    m.callbacks[snradio::kGetSolution] = ki::as_func(get_solution);
    m.callbacks[snradio::kHasSolution] = ki::as_func(has_solution);
    m.callbacks[snradio::kSave] = ki::as_func(save);
    m.callbacks[snradio::kRestore] = ki::as_func(restore);
    for (KtNat32 id : {snradio::kShadows, snradio::kAmbient, snradio::kViewDependent, snradio::kMidpoints,
                       snradio::kAdaptiveMeshing, snradio::kRemoveAreaDirect})
      m.controls[id] = ki::data_bool(0);
    m.controls[snradio::kShadows] = ki::data_bool(1);
    for (KtNat32 id : {snradio::kNumSteps, snradio::kSourcesPerStep, snradio::kProgressStep})
      m.controls[id] = ki::data_nat32(1);
    m.controls[snradio::kCutoff] = ki::data_float(0);
    m.controls[snradio::kConvergence] = ki::data_float(0);
    m.controls[snradio::kRefinement] = ki::data_ptr(nullptr);
    module = &m;
    KiInstallModule(m.entry());
    kitest::FakeModule &driver = kitest::make_fake(kDriverModule, "kidriver");
    driver.controls[0x1A000Cu] = ki::data_bool(1);
    driver_module = &driver;
    KiInstallModule(driver.entry());
    kitest::FakeModule &objects = kitest::make_fake(112, "kiobject");
    objects.callbacks[0x700004] = ki::as_func(item_write);
    objects.callbacks[0x700005] = ki::as_func(item_read);
    KiInstallModule(objects.entry());
    kitest::FakeModule &mesh = kitest::make_fake(kMeshModule, "kimeshio");
    mesh.callbacks[snradio::kMeshWrite] = ki::as_func(default_write);
    mesh.callbacks[snradio::kMeshRead] = ki::as_func(default_read);
    _data form = ki::data_none();
    form.type = KI_TYPE_ENUM;
    form.value.enumeration = 1;
    mesh.controls[snradio::kMeshForm] = form;
    KiInstallModule(mesh.entry());
    status = KiSystemStart();
  }
  kitest::FakeModule *module = nullptr, *driver_module = nullptr;
  KtStatus status = 0;
};

// A session with a view record of its own (no entity: the steps are called as the
// RADIOSITY phase calls them).
struct Session {
  _KtEntity *entity = nullptr;
  KtSessionViewData view{};
  KtRadiosityViewData *w = &view.radiosity;
  KtRadiosityData *data() { return &view.session->radiosity_data; }
  void make(const char *name) {
    entity = ks_sn_session_create(name, nullptr);
    ASSERT_NE(entity, nullptr);
    view.session = ks_sn_session_from_entity(entity);
    ks_sn_radiosity_view_data_initialise(w, &view);
  }
};

class RadioExecTest : public ::testing::Test {
 protected:
  RadioKernel kernel;
  sntest::Units units;
  StandIn in;
  sntest::Recorder recorder;
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(units.status, 0u);
    in.module = kernel.module;
    g_in = &in;
    publish();
    in.prim = KiPrimitiveCreate(KiContentsGetDefault(), 0);
    ASSERT_NE(in.prim, nullptr);
    in.list = KiPrimitiveReferenceCreate(in.prim);
    ASSERT_EQ(ks_sn_radio_initialise(), 0u);
    EXPECT_EQ(ks_sn_radio_initialise(), kSnBad);  // once
    ASSERT_EQ(ks_sn_radio_update(), 0u);
    ASSERT_TRUE(ks_sn_radiosity_module_bound());
  }
  void TearDown() override {
    for (Session *s : sessions) {
      ks_sn_radiosity_view_data_terminate(s->w);
      ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_FORCE);
    }
    EXPECT_EQ(ks_sn_radio_terminate(), 0u);
    EXPECT_EQ(ks_sn_radio_terminate(), kSnBad);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(in.list, 0);
    KiPrimitiveDestroy(in.prim);
    g_in = nullptr;
  }
  Session &session(const char *name) {
    owned.emplace_back(new Session);
    Session &s = *owned.back();
    s.make(name);
    sessions.push_back(&s);
    return s;
  }
  // Steps 0 and 1 of the RADIOSITY phase.
  KtStatus compute(Session &s) {
    const KtStatus i = ks_sn_radiosity_view_initialise(s.w, nullptr, nullptr);
    if (i) return i;
    return ks_sn_radiosity_view_execute(s.w);
  }
  std::vector<KtNat32> phase_messages() const {
    std::vector<KtNat32> out;
    for (const Note &n : recorder.notes)
      if (n.message >= 610 && n.message <= 616) out.push_back(n.message);
    return out;
  }
  std::vector<std::unique_ptr<Session>> owned;
  std::vector<Session *> sessions;
};

TEST_F(RadioExecTest, AFreshSolutionRunsEveryPhaseToCompletionWithOneStreamEach) {
  Session &s = session("S");
  KtSnModule *m = ks_sn_module();
  m->notify.progress_mode |= 0x1u;  // weighting on
  EXPECT_DOUBLE_EQ(ks_sn_radios_weights_sum(0), 5.01);
  EXPECT_DOUBLE_EQ(ks_sn_radios_weight_get(5), 0.01);
  EXPECT_DOUBLE_EQ(ks_sn_radios_weight_get(6), 0.0);
  EXPECT_DOUBLE_EQ(ks_sn_radios_weights_sum(6), 0.0);
  ASSERT_EQ(compute(s), 0u);
  EXPECT_EQ(s.data()->phase, 5);
  EXPECT_EQ(phase_messages(), (std::vector<KtNat32>{610, 613, 614, 615, 616}));
  // Defaults: 0.3, 0.9 and 1.0 of the default convergence.
  const KtFloat c = 46.34584f;
  EXPECT_FLOAT_EQ(s.data()->convergence, c);
  EXPECT_FLOAT_EQ(s.data()->phase_limit[0], 0.3f * c);
  EXPECT_FLOAT_EQ(s.data()->phase_limit[1], 0.9f * c);
  EXPECT_FLOAT_EQ(s.data()->phase_limit[2], 1.0f * c);
  // Meshing, the primaries, then the three convergence phases; point hybrid rendering
  // takes the direct light out at the end of the primaries.
  EXPECT_EQ(in.processes, (std::vector<std::string>{"60005", "60002", "6000A", "60007", "60007", "60007"}));
  EXPECT_EQ(in.s.removed, 1u);
  EXPECT_EQ(s.data()->int_flags & (kSnRadDirectRemoved | kSnRadAreaDirectRemoved), kSnRadDirectRemoved);
  EXPECT_EQ(s.w->interrupt, nullptr);
  // The third convergence phase runs without shadows and puts them back.
  EXPECT_TRUE(control(snradio::kShadows).value.boolean);
  // A complete solution executes only its completion.
  in.processes.clear();
  recorder.notes.clear();
  ASSERT_EQ(compute(s), 0u);
  EXPECT_TRUE(in.processes.empty());
  m->notify.progress_mode &= ~0x1u;
}

TEST_F(RadioExecTest, ThePhaseFollowsTheModulesControls) {
  Session &s = session("S");
  sn_radiosity_view_set_radiosity_data(s.w, s.data());
  for (int i = 0; i < 3; ++i) s.data()->phase_limit[i] = 10.0f * KtFloat(i + 1);
  const struct {
    KtFloat meshing;
    KtNat32 left, steps;
    KtFloat percent;
    KtInt32 phase;
  } rows[] = {
      {50, 3, 0, 0, 0},   {100, 3, 0, 0, 1}, {100, 0, 0, 0, 5},  {100, 2, 1, 5, 1},  {100, 0, 4, 5, 2},
      {100, 0, 4, 15, 3}, {100, 0, 4, 25, 4}, {100, 0, 4, 30, 5}, {100, 0, 4, 99.9999f, 5},
  };
  for (const auto &r : rows) {
    in.s.meshing = r.meshing;
    in.s.primaries = r.left;
    in.s.steps = r.steps;
    in.s.percent = r.percent;
    publish();
    EXPECT_EQ(sn_radiosity_get_phase(s.w), r.phase) << r.meshing << " " << r.left << " " << r.percent;
  }
  s.w->run_flags |= kSnRadTimeUp;
  in.s.meshing = 0;
  publish();
  EXPECT_EQ(sn_radiosity_get_phase(s.w), 5);  // the time limit ends it
}

TEST_F(RadioExecTest, HybridActionsFollowTheViewsKindAndTheSolutionsState) {
  Session &s = session("S");
  s.w->radio_flags |= KI_SESSION_VIEW_RADIOSITY_NO_HYBRID_RENDER;
  ASSERT_EQ(compute(s), 0u);
  EXPECT_EQ(in.s.removed, 0u);  // no removal at the end of the primaries
  // A solution with its direct light removed, rendered without hybrid: replaced.
  ASSERT_EQ(sn_radiosity_hybrid_action(s.w, 2), 0u);
  EXPECT_EQ(in.s.removed, 1u);
  in.processes.clear();
  ASSERT_EQ(ks_sn_radiosity_view_pre_render(s.w), 0u);
  EXPECT_EQ(in.processes, (std::vector<std::string>{"6000B"}));
  EXPECT_EQ(in.s.removed, 0u);
  ASSERT_EQ(ks_sn_radiosity_view_post_render(s.w), 0u);
  // Extended, then point, on the complete solution: replace, then remove point light.
  s.w->radio_flags = (s.w->radio_flags & ~KI_SESSION_VIEW_RADIOSITY_HYBRID_MASK) |
                     KI_SESSION_VIEW_RADIOSITY_EXTENDED_HYBRID_RENDER;
  ASSERT_EQ(ks_sn_radiosity_view_pre_render(s.w), 0u);
  ASSERT_EQ(ks_sn_radiosity_view_post_render(s.w), 0u);
  EXPECT_EQ(in.s.removed, 2u);
  in.processes.clear();
  s.w->radio_flags &= ~KI_SESSION_VIEW_RADIOSITY_HYBRID_MASK;
  ASSERT_EQ(ks_sn_radiosity_view_pre_render(s.w), 0u);
  EXPECT_EQ(in.processes, (std::vector<std::string>{"6000B", "6000A"}));
  EXPECT_EQ(in.s.removed, 1u);
  // Pre-render made the solution's list current; post-render puts the one before back.
  EXPECT_EQ(KiPrimitiveListGet(), in.list);
  ASSERT_EQ(ks_sn_radiosity_view_post_render(s.w), 0u);
  EXPECT_EQ(KiPrimitiveListGet(), nullptr);
  EXPECT_EQ(sn_radiosity_execute_pop_solution(), kSnBad);  // nothing pushed
  EXPECT_EQ(sn_radiosity_hybrid_action(s.w, 5), 0x20000022u);
  // Primaries that leave no meshes to render fail the phase, whatever the view's kind.
  {
    Session &t = session("T");
    t.w->radio_flags |= KI_SESSION_VIEW_RADIOSITY_NO_HYBRID_RENDER;
    _pref *const meshes = in.list;
    in.list = nullptr;
    EXPECT_EQ(compute(t), kSnBad);
    EXPECT_EQ(t.data()->phase, 1);
    in.list = meshes;
  }
  // An interrupted removal leaves its mark.
  kernel.module->on_execute = [](KtNat32 id) -> KtStatus { return id == snradio::kRemoveDirectProcess ? 0x40u : 0u; };
  EXPECT_EQ(sn_radiosity_hybrid_action(s.w, 3), 0x40u);
  EXPECT_EQ(s.data()->int_flags & kSnRadHybridBits, kSnRadHybridBits);
  kernel.module->on_execute = execute;
}

// Pre-render answers the statuses of saving the driver's clearing at image begin and
// of switching it off; post-render puts the saved value back.
TEST_F(RadioExecTest, PreRenderAnswersHowTheDriversClearingWasSavedAndSwitchedOff) {
  Session &s = session("S");
  ASSERT_EQ(compute(s), 0u);
  ASSERT_EQ(ks_sn_radiosity_view_pre_render(s.w), 0u);
  _data clear = ki::data_none();
  ASSERT_EQ(KiControlGet(0x1A000Cu, &clear), 0u);
  EXPECT_FALSE(clear.value.boolean);
  ASSERT_EQ(ks_sn_radiosity_view_post_render(s.w), 0u);
  ASSERT_EQ(KiControlGet(0x1A000Cu, &clear), 0u);
  EXPECT_TRUE(clear.value.boolean);
  // A driver that has no such control: both calls' statuses.
  kitest::FakeModule *driver = kernel.driver_module;
  ASSERT_NE(driver, nullptr);
  driver->controls.erase(0x1A000Cu);
  _data none = ki::data_none(), off = ki::data_bool(0);
  const KtStatus expected = KiControlGet(0x1A000Cu, &none) | KiControlSet(0x1A000Cu, &off);
  ASSERT_TRUE(KI_FAILED(expected));
  EXPECT_EQ(ks_sn_radiosity_view_pre_render(s.w), expected);
  ASSERT_EQ(ks_sn_radiosity_view_post_render(s.w), 0u);
  driver->controls[0x1A000Cu] = ki::data_bool(1);
}

TEST_F(RadioExecTest, TheInterruptCheckStopsForPicturesAndTheTimeLimitEndsTheWork) {
  Session &s = session("S");
  sn_radiosity_view_set_radiosity_data(s.w, s.data());
  KtRadiosityViewData *w = s.w;
  w->data->phase = -1;
  EXPECT_EQ(ks_sn_radio_interrupt(w), 0x20000022u);
  w->data->phase = 0;
  EXPECT_EQ(ks_sn_radio_interrupt(w), 0u);
  // Primaries: a picture once fewer remain than at the last picture.
  w->data->phase = 1;
  w->primaries_to_go = 3;
  in.s.primaries = 3;
  publish();
  EXPECT_EQ(ks_sn_radio_interrupt(w), 0u);
  in.s.primaries = 2;
  publish();
  EXPECT_EQ(ks_sn_radio_interrupt(w), 64u);
  EXPECT_TRUE(w->run_flags & kSnRadStoppedToShow);
  w->radio_flags |= KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_PRIMARIES;
  EXPECT_EQ(ks_sn_radio_interrupt(w), 0u);
  EXPECT_FALSE(w->run_flags & kSnRadStoppedToShow);
  // Secondaries: once the update interval has passed.
  w->data->phase = 3;
  w->update_interval = 1000;
  w->last_update = snradio::now();
  EXPECT_EQ(ks_sn_radio_interrupt(w), 0u);
  w->update_interval = 0;
  EXPECT_EQ(ks_sn_radio_interrupt(w), 64u);
  w->data->phase = 5;
  EXPECT_EQ(ks_sn_radio_interrupt(w), 0u);
  // The time limit.
  w->data->phase = 2;
  w->time_limit = 1.0f;
  w->elapsed = 1.5f;
  EXPECT_EQ(ks_sn_radio_interrupt(w), 64u);
  EXPECT_TRUE(w->run_flags & kSnRadTimeUp);
}

// Polls the check of the view being computed, as the session view's interrupt check
// does while the radiosity module works.
KtRadiosityViewData *g_polled = nullptr;
KtStatus poll_view() { return g_polled && g_polled->interrupt ? g_polled->interrupt(g_polled) : 0; }

TEST_F(RadioExecTest, ATimeLimitEndsTheExecutionWithoutAnInterruption) {
  Session &s = session("S");
  g_polled = s.w;
  // The limit is passed during the first converging step.
  in.interrupt = []() -> KtStatus {
    g_polled->elapsed = 1.5f;
    return poll_view();
  };
  s.w->time_limit = 1.0f;
  s.w->radio_flags |= KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_SECONDARIES;
  const KtStatus st = compute(s);
  EXPECT_EQ(st, 0u);
  EXPECT_TRUE(s.w->run_flags & kSnRadTimeUp);
  EXPECT_EQ(sn_radiosity_get_phase(s.w), 5);
  EXPECT_EQ(s.data()->phase, 5);
  g_polled = nullptr;
}

TEST_F(RadioExecTest, AStopForAPictureIsNotPassedOnAndTheUsersInterruptIs) {
  Session &s = session("S");
  g_polled = s.w;
  in.interrupt = poll_view;
  s.w->update_interval = 0;  // a picture at every converging step
  EXPECT_EQ(compute(s), 0u);
  EXPECT_EQ(s.data()->phase, 5);
  EXPECT_FALSE(recorder.numbered(502).empty());  // each picture is announced
  // The user's interrupt travels back.
  ks_sn_radiosity_data_reset(s.data(), 0);
  in.interrupt = []() -> KtStatus { return 0x40u; };
  EXPECT_EQ(compute(s), 0x40u);
  EXPECT_TRUE(s.data()->int_flags & kSnRadInterrupted);
  g_polled = nullptr;
}

TEST_F(RadioExecTest, SettingTheSameToneModeAgainChangesNothing) {
  Session &s = session("S");
  KtRadiosityData *d = s.data();
  const KtNat32 before = d->change_count;
  ASSERT_EQ(ks_sn_radiosity_data_set_tone_mode(d, 1), 0u);
  EXPECT_EQ(d->change_count, before + 1);
  ASSERT_EQ(ks_sn_radiosity_data_set_tone_mode(d, 1), 0u);
  EXPECT_EQ(d->change_count, before + 1);
  EXPECT_EQ(ks_sn_radiosity_data_get_tone_mode(d), 1u);
  EXPECT_EQ(ks_sn_radiosity_data_set_tone_mode(d, 3), kSnBad);
}

TEST_F(RadioExecTest, TwoSessionsRenderedAlternatelyKeepTheirSolutionsInTheirFiles) {
  Session &a = session("A");
  Session &b = session("B");
  in.lights = 2;
  ASSERT_EQ(compute(a), 0u);
  in.s.tag = 1;
  publish();
  const Solution solution_a = in.s;
  EXPECT_EQ(ks_sn_radiosity_current_data(), a.data());
  const KtNat32 count = ks_sn_radiosity_solution_count();
  ASSERT_EQ(ks_sn_radiosity_view_initialise(b.w, nullptr, nullptr), 0u);
  EXPECT_EQ(in.saves, 1);  // A's solution went into its file
  EXPECT_NE(a.data()->solution_file, nullptr);
  EXPECT_EQ(b.data()->phase, -1);  // B has none yet
  EXPECT_EQ(ks_sn_radiosity_current_data(), b.data());
  EXPECT_EQ(ks_sn_radiosity_solution_count(), count + 1);
  in.lights = 5;
  ASSERT_EQ(ks_sn_radiosity_view_execute(b.w), 0u);
  in.s.tag = 2;
  publish();
  const Solution solution_b = in.s;
  // Back to A: B's solution is saved, A's restored.
  const KtNat32 before_a = ks_sn_radiosity_solution_count();
  ASSERT_EQ(ks_sn_radiosity_view_initialise(a.w, nullptr, nullptr), 0u);
  EXPECT_EQ(ks_sn_radiosity_solution_count(), before_a + 1);
  EXPECT_EQ(in.saves, 2);
  EXPECT_EQ(in.restores, 1);
  EXPECT_EQ(in.s.tag, solution_a.tag);
  EXPECT_EQ(in.s.steps, solution_a.steps);
  EXPECT_EQ(a.data()->phase, 5);
  ASSERT_EQ(ks_sn_radiosity_view_initialise(b.w, nullptr, nullptr), 0u);
  EXPECT_EQ(in.s.tag, solution_b.tag);
  EXPECT_EQ(in.s.steps, solution_b.steps);
  // Each view drops what it cached of the solution at its next pre-render.
  const KtNat32 seen = b.w->solution_count;
  ASSERT_EQ(ks_sn_radiosity_view_pre_render(b.w), 0u);
  EXPECT_EQ(b.w->solution_count, ks_sn_radiosity_solution_count());
  EXPECT_GT(b.w->solution_count, seen);
  ASSERT_EQ(ks_sn_radiosity_view_post_render(b.w), 0u);
  // Reset and query: the current data asks the module, another its file.
  EXPECT_EQ(ks_sn_radiosity_data_reset(b.data(), 1), 0u);
  EXPECT_EQ(ks_sn_radiosity_data_reset(a.data(), 1), 0u);
  EXPECT_EQ(ks_sn_radiosity_data_reset(a.data(), 0), 0u);
  EXPECT_EQ(ks_sn_radiosity_data_reset(a.data(), 1), 2u);
  EXPECT_EQ(a.data()->solution_file, nullptr);
}

TEST_F(RadioExecTest, AFailedSaveOfTheOtherSessionsSolutionKeepsItInTheModule) {
  Session &a = session("A");
  Session &b = session("B");
  ASSERT_EQ(compute(a), 0u);
  in.s.tag = 7;
  publish();
  in.save_answer = 0x20000022u;
  const KtStatus st = ks_sn_radiosity_view_initialise(b.w, nullptr, nullptr);
  EXPECT_EQ(st, 0x20000022u);
  EXPECT_EQ(ks_sn_radiosity_current_data(), a.data());  // still A's
  EXPECT_EQ(in.s.tag, 7u);                               // not reset
  EXPECT_EQ(a.data()->phase, 5);
  // Once saving works again the switch goes through.
  in.save_answer = 0;
  EXPECT_EQ(ks_sn_radiosity_view_initialise(b.w, nullptr, nullptr), 0u);
  EXPECT_EQ(ks_sn_radiosity_current_data(), b.data());
  ASSERT_EQ(ks_sn_radiosity_view_initialise(a.w, nullptr, nullptr), 0u);
  EXPECT_EQ(in.s.tag, 7u);
}

TEST_F(RadioExecTest, ARestoreWithoutAFileLeavesTheDataWithoutSolution) {
  Session &a = session("A");
  Session &b = session("B");
  ASSERT_EQ(compute(a), 0u);
  ASSERT_EQ(ks_sn_radiosity_view_initialise(b.w, nullptr, nullptr), 0u);
  ASSERT_NE(a.data()->solution_file, nullptr);
  // A's file is lost: making A current again leaves it without a solution.
  std::fclose(a.data()->solution_file);
  a.data()->solution_file = nullptr;
  EXPECT_EQ(ks_sn_radiosity_restore(a.data(), nullptr), kSnBad);
  ASSERT_EQ(ks_sn_radiosity_view_initialise(a.w, nullptr, nullptr), 0u);
  EXPECT_EQ(a.data()->phase, -1);
  EXPECT_EQ(in.restores, 0);
}

TEST_F(RadioExecTest, AStreamCarriesTheDataAndTheSolutionOfTheRightPlace) {
  Session &a = session("A");
  Session &b = session("B");
  ASSERT_EQ(compute(a), 0u);
  // The current data's solution is the module's.
  g_items.clear();
  a.data()->convergence = 0;
  ASSERT_EQ(ks_sn_radiosity_save(a.data(), reinterpret_cast<void *>(1)), 0u);
  ASSERT_EQ(g_items.size(), 9u);
  EXPECT_EQ(g_items[0].code, 1u);
  EXPECT_EQ(KtInt32(g_items[0].word), 5);
  EXPECT_EQ(g_items[8].code, 0x60002u);
  EXPECT_EQ(g_items[8].file, nullptr);
  // Read into another session: its file receives the solution, the module keeps A's;
  // with convergence 0 the shares are 0.
  const int saves = in.saves;
  ASSERT_EQ(ks_sn_radiosity_restore(b.data(), reinterpret_cast<void *>(1)), 0u);
  EXPECT_EQ(in.saves, saves + 1);  // A's solution went into A's file first
  EXPECT_EQ(b.data()->phase, 5);
  for (KtFloat f : b.data()->phase_fraction) EXPECT_EQ(f, 0.0f);
  EXPECT_NE(b.data()->solution_file, nullptr);
  EXPECT_TRUE(g_items.empty());
  // A record that ends early is refused.
  g_items = {{1, 5, nullptr}};
  EXPECT_TRUE(KI_FAILED(ks_sn_radiosity_restore(b.data(), reinterpret_cast<void *>(1))));
  g_items.clear();
}

TEST_F(RadioExecTest, TheViewsInterruptCheckAsksTheRadiosityCheckLast) {
  Session &s = session("S");
  sn_radiosity_view_set_radiosity_data(s.w, s.data());
  s.data()->phase = 1;
  s.w->primaries_to_go = 3;
  in.s.primaries = 1;
  publish();
  EXPECT_EQ(sn_session_view_check_interrupt(&s.view), 0u);  // no radiosity step runs
  s.w->interrupt = ks_sn_radio_interrupt;
  EXPECT_EQ(sn_session_view_check_interrupt(&s.view), 64u);
  EXPECT_FALSE(recorder.numbered(501).empty());  // the application was asked first
  // While a primary is shot for a picture nothing interrupts.
  s.view.view_int_flags |= kSnViewRadiosityBusy;
  EXPECT_EQ(sn_session_view_check_interrupt(&s.view), 0u);
  s.w->interrupt = nullptr;
}

TEST_F(RadioExecTest, ThePhaseIsSkippedWithoutARadiosityControl) {
  Session &s = session("S");
  KtSnExecution x;
  ASSERT_EQ(ks_sn_execute_initialise(&x, &s.view), 0u);
  KtSnPhase &p = x.phases[kSnPhaseRadiosity];
  EXPECT_EQ(ks_sn_execute_phase_radiosity(&x, &p, kSnStepSetUp), 0u);
  EXPECT_TRUE(p.flags & kSnPhaseSkipped);
  EXPECT_FALSE(s.w->radio_flags & KI_SESSION_VIEW_RADIOSITY_ENABLED);
  EXPECT_TRUE(in.processes.empty());
  ks_sn_execute_terminate(&x);
}

// A scene without primitives (a model whose faces all collapse) gives the meshing
// nothing: the phase is passed over and the render goes on, as without radiosity;
// with a primitive list the same step meshes.
TEST_F(RadioExecTest, AnExecutionWithoutPrimitivesPassesThePhaseOver) {
  Session &s = session("S");
  KtSnExecution x;
  ASSERT_EQ(ks_sn_execute_initialise(&x, &s.view), 0u);
  ASSERT_EQ(ks_sn_radiosity_view_initialise(s.w, nullptr, nullptr), 0u);
  KtSnPhase &p = x.phases[kSnPhaseRadiosity];
  for (_pref *list : {static_cast<_pref *>(nullptr), in.list}) {
    SCOPED_TRACE(list ? "a primitive list" : "no primitive list");
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
    in.processes.clear();
    p.flags = 0;
    EXPECT_EQ(ks_sn_execute_phase_radiosity(&x, &p, kSnStepExecute), 0u);
    EXPECT_EQ((p.flags & kSnPhaseSkipped) != 0, list == nullptr);
    EXPECT_EQ(in.processes.empty(), list == nullptr);
  }
  ks_sn_execute_terminate(&x);
}

TEST_F(RadioExecTest, ProgressMessagesFollowTheProcessAndThePhase) {
  Session &s = session("S");
  EXPECT_EQ(ks_sn_radios_msgID_from_proc_id(1), 610u);
  EXPECT_EQ(ks_sn_radios_msgID_from_proc_id(3), 612u);
  EXPECT_EQ(ks_sn_radios_msgID_from_proc_id(6), 613u);
  EXPECT_EQ(ks_sn_radios_msgID_from_proc_id(7), 0u);
  ASSERT_EQ(compute(s), 0u);
  s.data()->phase = 3;
  EXPECT_EQ(ks_sn_radios_msgID_from_proc_id(5), 615u);
  s.data()->phase = 5;
  EXPECT_EQ(ks_sn_radios_msgID_from_proc_id(5), 0u);
}

}  // namespace

// Sessions in text archives with their radiosity solutions, against a stand-in of the
// radiosity module's solution element: it writes the bytes of the file it is given,
// or the module's solution without one, and reads them into the file the module's
// control names, or into the module without one.
namespace {

constexpr KtNat32 kSolutionTag = 0x60002u, kStateTag = 0x170064u, kSessionTag = 0x17001Du;

struct SolutionElements {
  int written_from_file = 0, written_from_module = 0, read_into_file = 0, read_into_module = 0;
};
SolutionElements g_elements;

KtStatus solution_write(KcWriter *w, void *object, KcTagAttributes *a) {
  std::string bytes;
  if (auto *file = static_cast<FILE *>(object)) {
    ++g_elements.written_from_file;
    std::rewind(file);
    char b[256];
    for (size_t n; (n = std::fread(b, 1, sizeof b, file)) > 0;) bytes.append(b, n);
  } else {
    ++g_elements.written_from_module;
    bytes.assign(reinterpret_cast<const char *>(&g_in->s), sizeof g_in->s);
  }
  _data d = ki::data_none();
  d.type = KI_TYPE_NAT8_ARRAY;
  d.value.array.count = KtNat32(bytes.size());
  d.value.array.elements = bytes.data();
  return KsKSAAttributeAdd(a, 0, &d, 0) | KsKSAWriteStartElement(w, kSolutionTag, a);
}

KtStatus solution_read(KcTagStackElement *e, KtNat32) {
  const _data *bytes = KsKSAReadStackGetAttribute(e, 0, 1);
  if (!bytes) return 2;
  _data file = ki::data_none();
  KiControlGet(snradio::kSolutionFile, &file);
  if (auto *f = static_cast<FILE *>(file.value.ptr)) {
    ++g_elements.read_into_file;
    std::rewind(f);
    std::fwrite(bytes->value.array.elements, 1, bytes->value.array.count, f);
    std::fflush(f);
  } else if (bytes->value.array.count == sizeof(Solution)) {
    ++g_elements.read_into_module;
    std::memcpy(&g_in->s, bytes->value.array.elements, sizeof(Solution));
    publish();
  }
  return 0;
}

FILE *solution_file_control() {
  _data file = ki::data_none();
  KiControlGet(snradio::kSolutionFile, &file);
  return static_cast<FILE *>(file.value.ptr);
}

// The solution a data's file holds (a blank one when it holds none).
Solution in_file(KtRadiosityData *d) {
  Solution s;
  s.tag = ~0u;
  if (!d->solution_file) return s;
  std::rewind(d->solution_file);
  if (std::fread(&s, sizeof s, 1, d->solution_file) != 1) s.tag = ~0u;
  return s;
}

class RadioArchiveTest : public RadioExecTest {
 protected:
  void SetUp() override {
    RadioExecTest::SetUp();
    KiInstallModule(KiEntryKSAIO);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(ks_sn_persist_declare() & KI_STATUS_FAIL, 0u);
    ASSERT_NE(KsKSAInterpreterGet(kStateTag), nullptr);
    if (!KsKSAInterpreterGet(kSolutionTag)) {
      KcTagIntBase *t = KsKSAInterpreterDeclare(kSolutionTag, "RadiositySolution", 0, nullptr, solution_read,
                                                solution_write, nullptr, nullptr, nullptr, nullptr);
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(KsKSAInterpreterDeclareAttribute(t, 0, nullptr, KI_TYPE_NAT8_ARRAY), 0u);
    }
    in.module->controls[snradio::kSolutionFile] = ki::data_ptr(nullptr);
    g_elements = SolutionElements{};
  }

  // The bytes of an archive holding the object written by the interpreter of tag.
  static std::string write(void *object, KtNat32 tag, KtStatus *status) {
    KcDataSource *s = KsKSACreateDataSourceMemory(0);
    KcObjectWriter w;
    KtStatus st = w.Open(s);
    st |= w.WriteRootStart();
    st |= w.Write(object, tag, 0, nullptr);
    st |= w.WriteRootEnd();
    st |= w.Close();
    *status = st;
    void *block = nullptr;
    const KtNat32 length = KsKSADataSourceMemoryGetBuffer(s, &block);
    std::string bytes(static_cast<const char *>(block), length);
    KsKSADestroyDataSource(s);
    return bytes;
  }
  // The sessions an archive's bytes read back as (their entities are the caller's);
  // the read's status in *status.
  static std::vector<KtSnSession *> read(const std::string &bytes, KtStatus *status = nullptr) {
    std::vector<KtSnSession *> out;
    KcDataSource *in = KsKSACreateDataSourceMemory(0);
    void *copy = in ? KiAllocate(KtNat32(bytes.size())) : nullptr;
    if (!copy) {
      if (in) KsKSADestroyDataSource(in);
      if (status) *status = kSnNoMemory;
      return out;
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    KsKSADataSourceMemorySetBuffer(in, copy, KtNat32(bytes.size()));
    _KtKSAObject root{};
    const KtStatus st = sntest::ksa_read(in, &root);
    if (status) *status = st;
    if (!KI_FAILED(st) && root.id == KI_KSA_ID_ROOT && root.data)
      while (_KtKSAObject *c = static_cast<KcRootElement *>(root.data)->ExtractNextChild()) {
        if (c->data && (c->id & KI_KSA_ID_MASK) == 0x17000Au)
          out.push_back(ks_sn_session_from_entity(static_cast<_KtEntity *>(c->data)));
        else if (c->data && (c->id & KI_KSA_ID_MASK) == kSessionTag)
          out.push_back(static_cast<KtSnSession *>(c->data));
        KiDeallocate(c);
      }
    KiKSAObjectDestroy(&root);
    KsKSADestroyDataSource(in);
    return out;
  }
  static void drop(KtSnSession *s) {
    if (s && s->entity) {
      ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_FORCE);
    } else if (s) {
      if (s->root_directory) s->root_directory->parent = nullptr;
      sn_session_drop(&s->root_directory, KI_ENTITY_DESTROY_RELAXED);
      sn_session_record_destroy(s);
    }
  }
  static void expect_state(const KtRadiosityData *got, const KtRadiosityData *want) {
    EXPECT_EQ(got->phase, want->phase);
    EXPECT_EQ(got->overridden_shadows, want->overridden_shadows);
    EXPECT_EQ(got->int_flags, want->int_flags);
    EXPECT_EQ(got->convergence, want->convergence);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got->phase_limit[i], want->phase_limit[i]);
      EXPECT_FLOAT_EQ(got->phase_fraction[i], want->phase_limit[i] / want->convergence);
    }
  }
};

// A session asked to keep its solution carries it, from the module when its data is
// current and from its file when another session's is; the session read back holds
// the state and, in its own file, the solution, which becomes the module's once the
// session is made current. The module keeps no file afterwards.
TEST_F(RadioArchiveTest, ASessionCarriesItsSolutionFromWhereverItIs) {
  Session &a = session("A");
  Session &b = session("B");
  ASSERT_EQ(compute(a), 0u);
  in.s.tag = 11;
  publish();
  const Solution solution_a = in.s;
  a.data()->overridden_shadows = 1;
  a.data()->int_flags |= kSnRadAmbient;
  a.view.session->flags |= kSnSessSaveRadiosity;
  for (const bool a_current : {true, false}) {
    SCOPED_TRACE(a_current ? "from the module" : "from its file");
    if (!a_current) {
      ASSERT_EQ(ks_sn_radiosity_view_initialise(b.w, nullptr, nullptr), 0u);  // A's solution goes to its file
      in.s.tag = 22;
      publish();
    }
    g_elements = SolutionElements{};
    KtStatus written = 0;
    const std::string bytes = write(a.entity, 0x17000Au, &written);
    ASSERT_EQ(written, 0u);
    EXPECT_EQ(g_elements.written_from_module, a_current ? 1 : 0);
    EXPECT_EQ(g_elements.written_from_file, a_current ? 0 : 1);
    const std::vector<KtSnSession *> back = read(bytes);
    ASSERT_EQ(back.size(), 1u);
    KtSnSession *r = back[0];
    EXPECT_EQ(g_elements.read_into_file, 1);
    EXPECT_EQ(g_elements.read_into_module, 0);
    EXPECT_EQ(solution_file_control(), nullptr);
    EXPECT_EQ(r->flags & kSnSessSolutionFollows, 0u);
    EXPECT_TRUE(r->flags & kSnSessSaveRadiosity);
    expect_state(&r->radiosity_data, a.data());
    EXPECT_EQ(in_file(&r->radiosity_data).tag, solution_a.tag);
    EXPECT_NE(ks_sn_radiosity_current_data(), &r->radiosity_data);
    // Made current, the session's solution is the module's.
    ASSERT_EQ(sn_radiosity_data_set(&r->radiosity_data), 0u);
    EXPECT_EQ(in.s.tag, solution_a.tag);
    EXPECT_EQ(in.s.steps, solution_a.steps);
    EXPECT_EQ(r->radiosity_data.phase, 5);
    ASSERT_EQ(sn_radiosity_data_set(a_current ? a.data() : b.data()), 0u);
    drop(r);
  }
}

// Without a solution, or when it is not to be kept, no state is written and the
// session reads back without one.
TEST_F(RadioArchiveTest, NoStateIsWrittenWithoutASolutionToKeep) {
  Session &a = session("A");
  Session &b = session("B");
  b.view.session->flags |= kSnSessSaveRadiosity;  // asked for, but there is none
  ASSERT_EQ(compute(a), 0u);                       // there is one, but it is not asked for
  for (Session *s : {&a, &b}) {
    g_elements = SolutionElements{};
    KtStatus written = 0;
    const std::string bytes = write(s->entity, 0x17000Au, &written);
    ASSERT_EQ(written, 0u);
    EXPECT_EQ(g_elements.written_from_module + g_elements.written_from_file, 0);
    const std::vector<KtSnSession *> back = read(bytes);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->radiosity_data.phase, -1);
    EXPECT_EQ(back[0]->radiosity_data.solution_file, nullptr);
    EXPECT_EQ(g_elements.read_into_file + g_elements.read_into_module, 0);
    drop(back[0]);
  }
}

// A state element written by hand inside a session element (or on its own): which
// attributes it leaves out.
struct HandState {
  bool in_session;
  KtNat32 missing;  // attribute left out, 0 none
};
constexpr KtNat32 kHandSession = 0x17FF11u, kHandState = 0x17FF12u;
KtStatus hand_state_write(KcWriter *w, void *object, KcTagAttributes *a) {
  const auto *h = static_cast<const HandState *>(object);
  KtFloat limits[3] = {3, 6, 12};
  _data values[7] = {ki::data_none(), ki::data_int32(5), ki::data_none(), ki::data_bool(1),
                     ki::data_nat32(0x100),  ki::data_float(12), ki::data_none()};
  values[6].type = KI_TYPE_FLOAT_ARRAY;
  values[6].value.array.count = 3;
  values[6].value.array.elements = limits;
  KtStatus st = 0;
  for (KtNat32 i : {1u, 3u, 4u, 5u, 6u})
    if (i != h->missing) st |= KsKSAAttributeAdd(a, i, &values[i], 0);
  st |= KsKSAWriteStartElement(w, kStateTag, a);
  Solution s;
  s.tag = 33;
  FILE *file = std::tmpfile();
  std::fwrite(&s, sizeof s, 1, file);
  std::fflush(file);
  st |= KsKSAInterpreterWrite(kSolutionTag, w, 0, 0, file);
  std::fclose(file);
  return st;
}
KtStatus hand_session_write(KcWriter *w, void *object, KcTagAttributes *a) {
  _data flags = ki::data_bits(kSnSessSaveRadiosity), bounds = ki::data_none();
  bounds.type = KI_TYPE_BOUNDS;
  KtStatus st = KsKSAAttributeAdd(a, 1, &flags, 0) | KsKSAAttributeAdd(a, 6, &bounds, 0);
  st |= KsKSAWriteStartElement(w, kSessionTag, a);
  _KtEntity *root_dir = ks_sn_directory_create(ks_sn_ascii_convert("root"), KI_MASK_ALL_ENTITIES);
  st |= KsKSAInterpreterWrite(0x17000Au, w, 0, 0, root_dir);
  ks_sn_entity_destroy(root_dir, KI_ENTITY_DESTROY_RELAXED);
  return st | KsKSAInterpreterWrite(kHandState, w, 0, 0, object);
}

// Every attribute but the mode is needed: a state without one, or outside a session,
// is passed over and leaves the session without solution; a whole one gives the
// fractions from the limits.
TEST_F(RadioArchiveTest, AStateNeedsItsSessionAndEveryAttribute) {
  if (!KsKSAInterpreterGet(kHandSession)) {
    ASSERT_NE(KsKSAInterpreterDeclare(kHandSession, "SessionByHand", 0, nullptr, nullptr, hand_session_write, nullptr,
                                      nullptr, nullptr, nullptr),
              nullptr);
    ASSERT_NE(KsKSAInterpreterDeclare(kHandState, "StateByHand", 0, nullptr, nullptr, hand_state_write, nullptr,
                                      nullptr, nullptr, nullptr),
              nullptr);
  }
  for (const HandState h : {HandState{true, 0}, HandState{true, 1}, HandState{true, 3}, HandState{true, 4},
                            HandState{true, 5}, HandState{true, 6}, HandState{false, 0}}) {
    SCOPED_TRACE(testing::Message() << h.in_session << " " << h.missing);
    g_elements = SolutionElements{};
    KtStatus written = 0;
    const std::string bytes = write(const_cast<HandState *>(&h), h.in_session ? kHandSession : kHandState, &written);
    ASSERT_EQ(written, 0u);
    const std::vector<KtSnSession *> back = read(bytes);
    EXPECT_EQ(solution_file_control(), nullptr);
    EXPECT_EQ(g_elements.read_into_module, 0);  // never into the module
    if (!h.in_session) {
      EXPECT_TRUE(back.empty());
      EXPECT_EQ(g_elements.read_into_file, 0);
      continue;
    }
    ASSERT_EQ(back.size(), 1u);
    const KtRadiosityData &d = back[0]->radiosity_data;
    if (h.missing) {
      EXPECT_EQ(d.phase, -1);
      EXPECT_EQ(d.int_flags, 0u);
      EXPECT_EQ(d.solution_file, nullptr);
      EXPECT_EQ(g_elements.read_into_file, 0);
    } else {
      EXPECT_EQ(d.phase, 5);
      EXPECT_EQ(d.overridden_shadows, 1u);
      EXPECT_EQ(d.int_flags, 0x100u);
      EXPECT_EQ(d.convergence, 12.0f);
      EXPECT_FLOAT_EQ(d.phase_fraction[0], 0.25f);
      EXPECT_FLOAT_EQ(d.phase_fraction[1], 0.5f);
      EXPECT_FLOAT_EQ(d.phase_fraction[2], 1.0f);
      EXPECT_EQ(g_elements.read_into_file, 1);
      EXPECT_EQ(in_file(const_cast<KtRadiosityData *>(&d)).tag, 33u);
    }
    drop(back[0]);
  }
}

// A read that fails anywhere leaves no session behind and no file with the module.
TEST_F(RadioArchiveTest, AFailedReadLeavesNoSessionAndNoFileWithTheModule) {
  Session &a = session("A");
  ASSERT_EQ(compute(a), 0u);
  a.view.session->flags |= kSnSessSaveRadiosity;
  KtStatus written = 0;
  const std::string bytes = write(a.entity, 0x17000Au, &written);
  ASSERT_EQ(written, 0u);
  const KtNat32 before = ks_sn_module()->sessions.all.count;
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KtStatus st = 0;
    for (KtSnSession *s : read(bytes, &st)) drop(s);
    EXPECT_EQ(solution_file_control(), nullptr);
    EXPECT_EQ(ks_sn_module()->sessions.all.count, before);
  });
}

}  // namespace
