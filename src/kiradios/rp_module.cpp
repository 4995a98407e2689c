// Module 6, "kiradios": its entry, the module state, the table of the module's parts
// with their start, reset and stop orders, the processes and their progress names,
// the call-back table, the solution handed to renderers, the interrupt checks and
// the native stubs.

#include <cstring>
#include <new>

#include "ki_module.hpp"
#include "kidriver.h"
#include "kimemman.h"
#include "kiraycor.h"
#include "kishaddb.h"
#include "rp_gather.h"
#include "rp_store.h"

namespace rp {
namespace {

// Starts, runs, resets and stops the radiosity module as one unit. A single State block, published
// through an atomic pointer, lives from start to stop, and the entries that need it look it up
// there. Start, reset and stop walk three separate order lists over one table of parts. An execute
// call either walks the reset list or drives a simulation from scene building to the shooting
// loop. The State's flags carry from one call to the next whether the next simulation must build,
// carry on, or shoot again from the first light.
constexpr const char *kName = "kiradios";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x07074303u;
constexpr KtNat32 kBuildTime = 0x47162EE4u;
constexpr KtNat32 kShaderDatabase = 155;

// Null means the module is not started. The release store in rp_entry_init pairs with the acquire
// loads, so a thread that sees the pointer also sees the block it points to.
std::atomic<State *> g_state{nullptr};
// Lives outside the State, so it can still be read after a stop; clear_globals resets just three
// of its fields.
Globals g_globals;

/* ---- the parts ----------------------------------------------------------------------------------------- */

using InitFunc = KtStatus (*)(State &);
using ResetFunc = KtStatus (*)(State &, KtNat32 reset);
using TermFunc = KtStatus (*)(State &);

// A part of the module; a null function is one whose part is not built yet and
// answers 0 in its place.
struct Part {
  InitFunc init;
  // The process id is passed on so that a part can tell the resets apart: ks_ra_reset_scene
  // deletes the scene for KI_PROCESS_RADIOS_RESET and does nothing for the other two.
  ResetFunc reset;
  TermFunc term;
};

// The values index kParts directly, so the rows there must stay in this order. A part added here
// without a row at the end of the table would get null functions and silently do nothing.
enum PartId {
  kRefs, kScene, kCounters, kEnergy, kLoop, kPatches, kSources, kSpectra, kSurfaces, kVertices, kVisibility,
  kEdges, kPolygons, kProperties, kMesh, kFacets, kBisection, kSaving, kRestoring, kLightSource, kView,
  kGather, kProgress, kPartCount
};

// The final-gather part registers the final-gather class of the radiosity solution
// with the pro shader library's registry (nothing without it).
constexpr Part kParts[kPartCount] = {
    /* kRefs */ {ks_rp_init_refs, ks_rp_reset_refs, ks_rp_term_refs},
    /* kScene */ {ks_ra_init_scene, ks_ra_reset_scene, ks_ra_term_scene},
    /* kCounters */ {ks_ra_init_performance, ks_ra_reset_performance, ks_ra_term_performance},
    /* kEnergy */ {ks_ra_init_energy, ks_ra_reset_energy, ks_ra_term_energy},
    /* kLoop */ {nullptr, ks_ra_reset_loop, nullptr},
    /* kPatches */ {ks_rp_init_patches, ks_rp_reset_patches, ks_rp_term_patches},
    /* kSources */ {ks_ra_init_sources, ks_ra_reset_sources, ks_ra_term_sources},
    /* kSpectra */ {nullptr, nullptr, nullptr},
    /* kSurfaces */ {ks_ra_init_surfaces, ks_ra_reset_surfaces, ks_ra_term_surfaces},
    /* kVertices */ {nullptr, ks_ra_reset_vertices, nullptr},
    /* kVisibility */ {ks_ra_init_visibility, ks_ra_reset_visibility, ks_ra_term_visibility},
    /* kEdges */ {nullptr, nullptr, nullptr},
    /* kPolygons */ {ks_rp_init_poly, ks_rp_reset_poly, nullptr},
    /* kProperties */ {ks_ra_init_properties, nullptr, ks_ra_term_properties},
    /* kMesh */ {ks_rp_init_mesh, ks_rp_reset_mesh, nullptr},
    /* kFacets */ {nullptr, ks_ra_reset_facet, nullptr},
    /* kBisection */ {ks_rp_init_riva, ks_rp_reset_riva, ks_rp_term_riva},
    /* kSaving */ {ks_rp_init_save, nullptr, ks_rp_term_save},
    /* kRestoring */ {ks_rp_init_rest, nullptr, ks_rp_term_rest},
    /* kLightSource */ {ks_ra_init_plug_in, ks_rp_reset_plugin, ks_ra_term_plug_in},
    /* kView */ {ks_rp_init_view, ks_rp_reset_view, ks_rp_term_view},
    /* kGather */ {ks_rp_init_gather, nullptr, ks_rp_term_gather},
    /* kProgress */ {ks_rp_init_prgrs, ks_rp_reset_prgrs, ks_rp_term_prgrs},
};

// A part is started only if it is listed here. kFacets is left out, which costs nothing because
// its row has no init.
constexpr PartId kInitOrder[] = {kRefs,     kScene,    kCounters,  kEnergy,   kLoop,       kPatches,  kSources,
                                 kSpectra,  kSurfaces, kVertices,  kVisibility, kEdges,    kPolygons, kProperties,
                                 kMesh,     kBisection, kSaving,   kRestoring, kLightSource, kView,   kGather,
                                 kProgress};
// Not the reverse of the start order: kScene, second to start, stops after the sources and
// surfaces. The list is also walked after a start that failed halfway, so a part's stop function
// must cope with a part that never started.
constexpr PartId kTermOrder[] = {kProgress, kGather,   kView,     kLightSource, kEnergy,    kLoop,     kPatches,
                                 kCounters, kSources,  kSpectra,  kVertices,    kSurfaces,  kVisibility, kScene,
                                 kRefs,     kEdges,    kPolygons, kProperties,  kMesh,      kBisection, kSaving,
                                 kRestoring};
struct ResetStep {
  PartId part;
  bool stops;  // a failure of this part ends the reset
};
// kSaving, kRestoring and kGather are absent because they have no reset function. The scene comes
// after the mesh parts, so a full reset destroys the mesh primitives only once those parts have
// let go.
constexpr ResetStep kResetOrder[] = {
    {kEnergy, false},   {kLoop, false},       {kPatches, false},  {kCounters, false}, {kSources, true},
    {kSpectra, false},  {kVertices, false},   {kSurfaces, true},  {kVisibility, false}, {kPolygons, false},
    {kEdges, false},    {kProperties, false}, {kMesh, false},     {kFacets, false},   {kScene, false},
    {kRefs, true},      {kBisection, true},   {kLightSource, false}, {kView, true},   {kProgress, true},
};

KtStatus run_init(PartId p, State &s) { return kParts[p].init ? kParts[p].init(s) : 0; }
KtStatus run_reset(PartId p, State &s, KtNat32 id) { return kParts[p].reset ? kParts[p].reset(s, id) : 0; }
KtStatus run_term(PartId p, State &s) { return kParts[p].term ? kParts[p].term(s) : 0; }

/* ---- the module state ------------------------------------------------------------------------------------ */

KtStatus new_delta(Delta &d) {
  // The new buffer is obtained before the old one is freed, so when memory runs out d still holds
  // its old, valid entries.
  auto *entries = static_cast<KtColour *>(KiAllocate(kDeltaFirstCapacity * sizeof(KtColour)));
  if (!entries) return kNoMemory;
  std::memset(entries, 0, kDeltaFirstCapacity * sizeof(KtColour));
  if (d.entries) KiDeallocate(d.entries);
  // A last of -1 marks a buffer with nothing in it; ks_ra_reset tests for it to avoid replacing an
  // unused buffer.
  d = Delta{entries, kDeltaFirstCapacity, -1};
  return 0;
}

void free_delta(Delta &d) {
  if (d.entries) KiDeallocate(d.entries);
  d = Delta{};
}

// Hooks and words of other modules, fetched again at every update (the archive
// module's call-backs until all have been had).
void ks_ra_update_vars(State &s) {
  auto hook = ki::callback<InterruptFunc>(KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  // While the daisy hook is installed the driver answers with this module's own function. Storing
  // that would make ks_rp_check_interrupt call a hook that turns interrupts into 0, and the
  // solution would never stop.
  if (hook != ks_rp_daisy_interrupt) s.interrupt = hook;
  _data word = ki::data_none();
  if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0) s.status_word = static_cast<KtStatus *>(word.value.ptr);
  if (!s.archive_fetched) {
    static_assert(sizeof kArchiveCallBacks / sizeof kArchiveCallBacks[0] <= sizeof s.archive / sizeof s.archive[0]);
    bool all = true;
    KtNat32 i = 0;
    // The &= keeps fetching after a missing call-back, where && would stop. With the second of
    // three missing, slots 0 and 2 are filled, slot 1 is null and the flag stays false, so the
    // next update tries them all again.
    for (KtNat32 id : kArchiveCallBacks) all &= (s.archive[i++] = KiCallBackGet(id)) != nullptr;
    s.archive_fetched = all;
  }
}

void clear_globals() {
  g_globals.light_count = 0;
  g_globals.debug = false;
  g_globals.out_of_memory = false;
}

/* ---- lifecycle -------------------------------------------------------------------------------------------- */

void release(State *s) {
  // Must come first: putting the driver's earlier hook back needs daisy_previous, which goes with
  // the State.
  if (s->daisy_installed) ks_rp_daisy_remove(*s);
  free_delta(s->delta);
  // Cleared before the block is destroyed, so that ks_ra_state answers null instead of a pointer
  // to a dead State.
  g_state.store(nullptr, std::memory_order_release);
  // The State was built with placement new in a KiAllocate block, so the destructor is called by
  // hand and the memory goes back through KiDeallocate.
  s->~State();
  KiDeallocate(s);
}

KtStatus rp_entry_term(void) {
  State *s = g_state.load(std::memory_order_acquire);
  if (!s) return 0;
  // Every part is stopped even after one fails, so that nothing is left behind;
  // the first failure is answered.
  KtStatus first = 0;
  for (PartId p : kTermOrder) {
    const KtStatus st = run_term(p, *s);
    if (st && !first) first = st;
  }
  clear_globals();
  release(s);
  return first;
}

// The interface shaders, once per shader database.
void register_shaders() {
  if (KiModuleIsInitialised(kShaderDatabase, 0) != 0) return;
  if (!KsShaderExists(KI_SHADER_CLASS_INTERFACE, "radiosity refinement")) kss_radiosity_refinement_interf();
  if (!KsShaderExists(KI_SHADER_CLASS_INTERFACE, "radiosity control")) kss_radiosity_control_interface();
}

KtStatus rp_entry_init(void) {
  if (g_state.load(std::memory_order_acquire)) return 0;
  void *block = KiAllocate(sizeof(State));
  if (!block) return kNoMemory;
  auto *s = new (block) State;
  // The State is not published yet, so rp_entry_term would find nothing to stop; the block is
  // undone by hand here.
  if (new_delta(s->delta) != 0) {
    s->~State();
    KiDeallocate(block);
    return kNoMemory;
  }
  // Published before the parts start, so that their code can reach it through ks_ra_state and a
  // failed start can be unwound by rp_entry_term.
  g_state.store(s, std::memory_order_release);
  ks_ra_update_vars(*s);
  s->flags = kFresh;
  clear_globals();
  for (PartId p : kInitOrder) {
    if (const KtStatus st = run_init(p, *s)) {
      // Frees s, which must not be touched afterwards. The stop's own status is dropped so that
      // the caller learns why the start failed.
      rp_entry_term();
      return st;
    }
  }
  register_shaders();
  const KtStatus st = ks_ra_set_ctrl_from_qual_val(*s, 2);
  if (st) rp_entry_term();
  return st;
}

KtStatus rp_entry_update(void) {
  State *s = g_state.load(std::memory_order_acquire);
  if (!s) return 0;
  ks_ra_update_vars(*s);
  if (!ks_rp_light_source()) ks_rp_make_light_source();
  // The bitwise | runs all four calls even when one fails and merges their statuses. C++ does not
  // fix the order in which the operands are evaluated, so none of the four may rely on another
  // having run.
  return ks_rp_make_reflectance(*s) | ks_rp_update_refs(*s) | ks_rp_update_save(*s) | ks_rp_register_vm_stubs(*s);
}

/* ---- processes ----------------------------------------------------------------------------------------------- */

// The simulation processes: the scene is built and meshed when needed, the process
// becomes a list of weighted sub-processes for progress, and the solution loop shoots.
KtStatus ks_ra_simulate(State &s, KtNat32 id) {
  Model &m = ks_ra_model();
  const bool pending = s.resume_pending || m.resume;
  KtStatus st = ks_rp_scene_modified(s);
  if (st) return st;
  // Only a status with bit 0x2 or the interrupted bit ends the run: 0x40000002 does, while other
  // bits are collected in st and returned at the end.
  auto stop = [](KtStatus r) { return (r & 0x2u) || (r & KI_STATUS_INTERRUPTED); };
  SubProcess *list = nullptr;
  if (s.flags == kFresh) {
    if (!pending) {
      // Reached after a reset that keeps the result: the flags are kFresh again but the scene was
      // left in place, so there is nothing to do.
      if (s.scene.exists) return 0;
      st |= ks_rp_create_scene(s);
      if (stop(st)) return st;
    }
    st |= ks_rp_scene_aabb(s);
    if (stop(st)) return st;
    ks_rp_ref_invalidate_sizes(s, s.scene.solution);
    st |= ks_rp_ref_validate_global(s, s.default_criteria);
    if (stop(st)) return st;
    // From here on each return passes through ks_rp_prgrs_clean, which takes the list back.
    st |= ks_rp_prgrs_subplist(s, id, &list);
    if (stop(st)) return st | ks_rp_prgrs_clean(id, &list);
    // Meshing gets the address of this copy, so list stays at the head for the loop and the
    // clean-up.
    SubProcess *slot = list;
    if (m.meshing_pass <= 5) {
      st |= ks_rp_initial_meshing(s, list ? &slot : nullptr);
      // The visibility rays of a view-dependent meshing traced the scene's list; the
      // ray tracer lets go of it.
      if (s.view_dependent) KiRayTraceTerminate();
      if (stop(st)) return st | ks_rp_prgrs_clean(id, &list);
    }
    KtNat32 n = 0;
    st |= ks_rp_its_for_all_primaries(id, &n);
    if (stop(st)) return st | ks_rp_prgrs_clean(id, &list);
    s.steps_all_primaries = n;
    // Puts the cursor at the head of the source list. The sum below runs from the cursor, so this
    // has to come first.
    if (ks_ra_globals().light_count) ks_ra_init_source_ptr();
    s.initial_unshot = ks_rp_source_unshot(s, nullptr);
    const double area = s.total_element_area > 0 ? s.total_element_area : 1.0;
    // With 600 unshot, a cutoff of 0.5 and an area of 2, the threshold is 600 * 0.5 / (2 * 300) =
    // 0.5. An area of zero was replaced by 1 above, so the division is defined.
    s.threshold = static_cast<KtFloat>(double(s.initial_unshot) * s.cutoff / (area * 300.0));
    // Set before the mesh-only process returns, so that a later process takes the other branch and
    // shoots on the existing mesh.
    s.flags = kUnderWay;
    if (id == KI_PROCESS_RADIOS_MESH) return st | ks_rp_prgrs_clean(id, &list);
  } else {
    st |= ks_rp_ref_validate_global(s, s.default_criteria);
    // The mesh survived the reset, so only the cursor goes back to the first light and the
    // primaries are shot again.
    if (s.flags == kAfterResetSolution) {
      s.flags = kUnderWay;
      if (ks_ra_globals().light_count) ks_ra_init_source_ptr();
    }
    st |= ks_rp_prgrs_subplist(s, id, &list);
    if (st) return st | ks_rp_prgrs_clean(id, &list);
  }
  if (list && id != KI_PROCESS_RADIOS_MESH) {
    st |= ks_ra_simulation_start(s, id);
    if (!stop(st)) {
      st |= ks_ra_iterate(s, id, list);
      st |= ks_ra_simulation_end(s);
    } else {
      // The end is called even when the start failed or was interrupted, so the two stay paired;
      // the start's status is the one answered.
      ks_ra_simulation_end(s);
    }
  }
  return st | ks_rp_prgrs_clean(id, &list);
}

KtStatus rp_entry_exec(KtNat32 id) {
  State *s = g_state.load(std::memory_order_acquire);
  if (!s) return KI_STATUS_MODULE_UNINIT;
  // Clears what an earlier process left, because the interrupt code only ORs bits into this word.
  if (s->status_word) __atomic_store_n(s->status_word, 0u, __ATOMIC_RELEASE);
  switch (id) {
    case KI_PROCESS_RADIOS_RESET:
    case KI_PROCESS_RADIOS_RESET_SOLUTION:
    case KI_PROCESS_RADIOS_RESET_KEEP_RESULT: return ks_ra_reset(*s, id);
    case KI_PROCESS_RADIOS_N_STEPS:
    case KI_PROCESS_RADIOS_PRIMARIES:
    case KI_PROCESS_RADIOS_MESH:
    case KI_PROCESS_RADIOS_CONVERGE:
    case KI_PROCESS_RADIOS_SINGLE_STEP: return ks_ra_simulate(*s, id);
    case KI_PROCESS_RADIOS_REMOVE_DIRECT: return ks_rp_exec_remove_direct(*s);
    case KI_PROCESS_RADIOS_REPLACE_DIRECT: return ks_rp_exec_replace_direct(*s);
    default: return kNoProcess;  // 0x60008, unknown ids
  }
}

const char *rp_entry_process_string(KtNat32 kind) {
  static constexpr const char *kNames[] = {
      "Radiosity - Initial Meshing",         "Radiosity - Remove Direct Illumination",
      "Radiosity - Replace Direct Illumination", "Radiosity - Single Solution Step",
      "Radiosity - Converging",               "Radiosity - Parent Process",
  };
  // Kinds count from 1: kind 1 reads kNames[0], kind 6 reads kNames[5], and 0 or 7 gives null. The
  // bound must follow the table's length.
  return kind >= 1 && kind <= 6 ? kNames[kind - 1] : nullptr;
}

/* ---- call-backs ------------------------------------------------------------------------------------------------ */

KtStatus rp_entry_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  // Past this check the word is nulled before anything else is tested, so a refused operation or
  // unknown id never leaves a stale pointer with the caller.
  if (!word) return kBad;
  *word = nullptr;
  if (operation != KI_CALLBACK_GET) return kBad;
  switch (id) {
    case KI_CB_RADIOS_GET_SOLUTION: *word = ki::as_func(KiRadiosityGetSolution); return 0;
    case KI_CB_RADIOS_REFINEMENT_CREATE: *word = ki::as_func(KiRadiosityRefinementCreate); return 0;
    case KI_CB_RADIOS_REFINEMENT_COPY: *word = ki::as_func(KiRadiosityRefinementCopy); return 0;
    case KI_CB_RADIOS_REFINEMENT_DESTROY: *word = ki::as_func(KiRadiosityRefinementDestroy); return 0;
    case KI_CB_RADIOS_REFINEMENT_SET_CRITERION: *word = ki::as_func(KiRadiosityRefinementSetCriterion); return 0;
    case KI_CB_RADIOS_REFINEMENT_GET_CRITERION: *word = ki::as_func(KiRadiosityRefinementGetCriterion); return 0;
    case KI_CB_RADIOS_REFINEMENT_UNSET_CRITERION: *word = ki::as_func(KiRadiosityRefinementUnSetCriterion); return 0;
    case KI_CB_RADIOS_REFINEMENT_CRITERION_STATE: *word = ki::as_func(KiRadiosityRefinementCriterionState); return 0;
    case KI_CB_RADIOS_PRIMITIVE_SET_REFINEMENT: *word = ki::as_func(KiPrimitiveSetRadiosityRefinement); return 0;
    case KI_CB_RADIOS_PRIMITIVE_GET_REFINEMENT: *word = ki::as_func(KiPrimitiveGetRadiosityRefinement); return 0;
    case KI_CB_RADIOS_REFINEMENT_DEBUG: *word = ki::as_func(KiRadiosityRefinementDebug); return 0;
    case KI_CB_RADIOS_REFINEMENT_FROM_INTERFACE: *word = ki::as_func(KsRadiosityRefinementFromInterface); return 0;
    case KI_CB_RADIOS_INTERFACE_FROM_REFINEMENT: *word = ki::as_func(KsInterfaceFromRadiosityRefinement); return 0;
    case KI_CB_RADIOS_HAS_SOLUTION: *word = ki::as_func(KsRadiosityHasSolution); return 0;
    case KI_CB_RADIOS_INTERRUPTION_PROGRESS: *word = ki::as_func(KsRadiosityInterruptionProgressGet); return 0;
    case KI_CB_RADIOS_SAVE: *word = ki::as_func(KiRadiositySave); return 0;
    case KI_CB_RADIOS_RESTORE: *word = ki::as_func(KiRadiosityRestore); return 0;
    case KI_CB_RADIOS_PRIMITIVE_REMOVE_DIRECT: *word = ki::as_func(KiPrimitiveRemoveDirect); return 0;
    case KI_CB_RADIOS_PRIMITIVE_REPLACE_DIRECT: *word = ki::as_func(KiPrimitiveReplaceDirect); return 0;
    case KI_CB_RADIOS_PRIMITIVE_DESCENDANTS: *word = ki::as_func(KiPrimitiveGetRadiosityDescendants); return 0;
    default: return kBad;
  }
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = rp_entry_init,
    .terminate = rp_entry_term,
    .update = rp_entry_update,
    .control_set = rp_entry_control_set,
    .control_get = rp_entry_control_get,
    .execute = rp_entry_exec,
    .callback = rp_entry_call_back,
    .process_name = rp_entry_process_string,
    .build_time = kBuildTime,
    .build_machine = nullptr,
    .multithreaded = 1,
};

}  // namespace

/* ---- resets ------------------------------------------------------------------------------------------------ */

KtStatus ks_ra_reset(State &s, KtNat32 id) {
  if (id != KI_PROCESS_RADIOS_RESET && id != KI_PROCESS_RADIOS_RESET_SOLUTION && id != KI_PROCESS_RADIOS_RESET_KEEP_RESULT)
    return KI_COND_BAD_ARG;
  KtStatus progress = 0;
  for (const ResetStep &step : kResetOrder) {
    // A failure of a part whose stops is false is neither answered nor acted on. A stopping one
    // returns before the flags are changed, so the solution's stage stays as it was.
    const KtStatus st = run_reset(step.part, s, id);
    if (step.part == kProgress) progress = st;
    if (step.stops && KI_FAILED(st)) return st;
  }
  // The settings, the delta buffer and the mesh stay; the new flag makes the next simulation shoot
  // again without building.
  if (id == KI_PROCESS_RADIOS_RESET_SOLUTION) {
    s.flags = kAfterResetSolution;
    return progress;
  }
  s.flags = kFresh;
  // If this allocation fails, new_delta leaves the old buffer in place and the settings below are
  // not touched.
  if (s.delta.last != -1 && new_delta(s.delta) != 0) {
    g_globals.out_of_memory = true;
    return kNoMemory;
  }
  g_globals.out_of_memory = false;
  ks_ra_default_settings(s);
  // Laid over the defaults just set, with the same value 2 as at start, so a reset module begins
  // from the same preset as a new one.
  const KtStatus preset = ks_ra_set_ctrl_from_qual_val(s, 2);
  if (preset) return preset;
  s.max_includes_emitters = 0;
  return progress;
}

State *ks_ra_state() { return g_state.load(std::memory_order_acquire); }
Globals &ks_ra_globals() { return g_globals; }

/* ---- interrupts ------------------------------------------------------------------------------------------------- */

KtStatus ks_rp_check_interrupt(State &s) {
  // Without a hook nothing can interrupt; with one, any non-zero answer counts.
  if (!s.interrupt || s.interrupt() == 0) return 0;
  if (s.status_word) __atomic_fetch_or(s.status_word, KI_STATUS_INTERRUPTED, __ATOMIC_ACQ_REL);
  return KI_STATUS_INTERRUPTED;
}

// An interrupt met while rays are traced is recorded in the execute status word but
// not answered, so that the ray queries finish; any other answer is passed on.
KtStatus ks_rp_daisy_interrupt(void) {
  State *s = ks_ra_state();
  // Without a State the previous hook is null and the answer 0, which is why s can be used
  // unchecked in the interrupted branch below.
  const InterruptFunc previous = s ? s->daisy_previous : nullptr;
  const KtStatus answer = previous ? previous() : 0;
  if (answer == KI_STATUS_INTERRUPTED) {
    if (s->status_word) __atomic_fetch_or(s->status_word, KI_STATUS_INTERRUPTED, __ATOMIC_ACQ_REL);
    return 0;
  }
  return answer;
}

KtStatus ks_rp_daisy_install(State &s) {
  // A second install would read this module's own hook as the previous one, and the hook would
  // then call itself without end.
  if (s.daisy_installed) return 0;
  s.daisy_previous = ki::callback<InterruptFunc>(KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  const KtStatus st = KsCallBackSet(KI_CALLBACK_DRIVER_CHECK_INTERRUPT, ki::as_func(ks_rp_daisy_interrupt));
  // Stays false when the driver refused the hook, so that a later remove does not overwrite a hook
  // this module never replaced.
  s.daisy_installed = st == 0;
  return st;
}

KtStatus ks_rp_daisy_remove(State &s) {
  if (!s.daisy_installed) return 0;
  s.daisy_installed = false;
  return KsCallBackSet(KI_CALLBACK_DRIVER_CHECK_INTERRUPT, ki::as_func(s.daisy_previous));
}

}  // namespace rp

/* ---- the solution ------------------------------------------------------------------------------------------------ */

KI_API _pref *KiRadiosityGetSolution(void) {
  rp::State *s = rp::ks_ra_state();
  if (!s || !s->scene.exists) return nullptr;
  rp::Globals &g = rp::ks_ra_globals();
  // With ambient on, the energy part's estimate is the ambient colour.
  if (s->ambient && rp::entity_list())
    rp::ks_ra_estimate_ambient(*s);
  else if (!s->ambient)
    g.ambient = KtColour{0, 0, 0};
  // The ambient colour is written on every call, so switching ambient off hands out black rather
  // than the last estimate.
  if (s->reflectance) {
    _data ambient = ki::data_none();
    ambient.type = KI_TYPE_COLOUR;
    ambient.value.colour = g.ambient;
    KiShaderSetArg(s->reflectance, "ambient", &ambient);
  }
  // The list still belongs to the module: a full reset or a stop destroys it, so a caller must not
  // keep it beyond either.
  return s->scene.solution;
}

// Reads the globals and not the State, so it can be asked while the module is stopped.
KI_API KtBoolean KsRadiosityHasSolution(void) { return rp::ks_ra_globals().entities ? 1 : 0; }

KI_API KtDouble KsRadiosityInterruptionProgressGet(void) { return rp::ks_ra_model().interruption_progress; }

KI_API KtStatus KiEntryRadiosity(KtNat32 query, _data *answer) { return ki::answer_entry(rp::kInfo, query, answer); }
