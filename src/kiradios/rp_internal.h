// Inside the radiosity module: the criteria object, the module state with its
// settings and running values, the scene lists, the parts the frame starts, resets
// and stops, and the helpers the module's files share.
#ifndef KI_RP_INTERNAL_H
#define KI_RP_INTERNAL_H

#include <atomic>

#include "ki_freelist.h"
#include "ki_kernel.h"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiradios.h"

/* ---- the criteria object ------------------------------------------------------------------ */

struct _KtRadiosityRefinement {
  KtNat32 bits;              // value bits of the boolean and bit-field criteria, and marks
  KtNat32 setbits;           // one bit per criterion that is set
  KtFloat mesh_accu;         // fraction (percent x 0.01)
  KtFloat min_area;
  KtFloat min_area_eps;      // derived, scene units; -1 when not computed
  KtFloat min_pat_area;
  KtFloat min_pat_area_eps;  // derived
  KtFloat max_area;
  KtFloat max_edge_len;      // derived: the longest edge of a patch
  KtFloat max_elt_area;
  KtFloat max_elt_edge_len;  // derived: the longest edge of an element
  KtNat32 num_pats;
  KtNat32 init_elts;
  KtNat32 max_elts;
  KtNat32 min_samples;       // 1 to 64
  KtNat32 max_samples;       // 1 to 64
  KtNat32 quality;           // 0 to 9
  KtNat32 ref_count;
  KtNat32 min_samples_index; // the sample-pattern row of min_samples
  KtEnum ff_accu;            // 0 simple, 1 solid, 2 exact
};

namespace rp {

constexpr KtNat32 kModule = KI_MODULE_RADIOSITY;
constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;         // 0x40000012
constexpr KtStatus kNoProcess = KI_STATUS_WARNING | KI_COND_BAD_ARG;  // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_FATAL_MEMORY;                // 0x40000006
constexpr KtStatus kNoScene = KI_STATUS_ERROR | KI_COND_VM;           // 0x40000022
constexpr KtStatus kWarning = KI_STATUS_WARNING;
constexpr KtStatus kSevere = KI_STATUS_ERROR;

// Value bits (`bits`).
enum : KtNat32 {
  kBitAdaptive = 0x1, kBitKeepEdges = 0x2, kBitsMesh = 0x3C, kBitRemoveAreaDirect = 0x80, kBitReceive = 0x100,
  kBitBounce = 0x200, kBitGlobal = 0x400, kBitMinAreaValid = 0x800, kBitMaxEdgeValid = 0x1000,
  kBitMaxEltEdgeValid = 0x2000, kBitReleased = 0x4000, kBitDoubleSided = 0x8000, kBitAbsolute = 0x10000,
  kBitMinPatAreaValid = 0x20000, kBitDirectOccluder = 0x40000, kBitIndirectOccluder = 0x80000
};
constexpr KtNat32 kMeshBitsShift = 2;

// Set bits (`setbits`), one per criterion.
enum : KtNat32 {
  kSetAdaptive = 0x1, kSetKeepEdges = 0x2, kSetMeshAccuracy = 0x4, kSetMinArea = 0x8, kSetMaxArea = 0x10,
  kSetNumPatches = 0x20, kSetInitElements = 0x40, kSetMaxElements = 0x80, kSetMinSamples = 0x100,
  kSetMaxSamples = 0x200, kSetQuality = 0x400, kSetFfAccuracy = 0x800, kSetMaxEltArea = 0x2000,
  kSetRemoveAreaDirect = 0x8000, kSetMeshBits = 0x10000, kSetReceive = 0x20000, kSetBounce = 0x40000,
  kSetDoubleSided = 0x80000, kSetAbsolute = 0x100000, kSetMinPatArea = 0x200000, kSetDirectOccluder = 0x400000,
  kSetIndirectOccluder = 0x800000
};
// What a quality preset sets, cleared together when quality is unset.
constexpr KtNat32 kSetByQuality = 0x2F1D;

// 4/sqrt(3): the square of an equilateral triangle's edge is its area times this.
constexpr double kEdgeSquarePerArea = 2.309401076758503;

extern const KtRadiosityRefinement kTemplate;

/* ---- the scene lists (filled by the scene build) --------------------------------------------- */

struct Scene {
  bool exists = false;
  _pref *solution = nullptr;       // mesh primitives and primitives that take no part
  _pref *direct_only = nullptr;    // occluders of direct light only
  _pref *all_light = nullptr;      // occluders of direct and indirect light
  _pref *indirect_only = nullptr;  // occluders of indirect light only
  _pref *expansions = nullptr;     // primitives the module made by expanding; destroyed with the scene
  struct _KtMaterial *default_material = nullptr;  // for primitives without a usable material
  struct _KtShader *reflectance = nullptr;         // the module's own "radiosity" reflectance
  KtPrim *group = nullptr;         // the outermost group being flattened
};

/* ---- the delta array (mid-point mode's unshot radiosity) -------------------------------------- */

constexpr KtInt32 kDeltaFirstCapacity = 25;
struct Delta {
  KtColour *entries = nullptr;
  KtInt32 capacity = 0;
  KtInt32 last = -1;  // -1 while empty
};

/* ---- the module state -------------------------------------------------------------------------- */

// State flags: one value at a time.
enum : KtNat32 { kFresh = 1, kUnderWay = 2, kAfterResetSolution = 4, kShooting = 8 };

using InterruptFunc = KtStatus (*)(void);

struct State {
  // Settings (the control keys).
  KtNat32 step_count = 10;
  KtBoolean shadows = 1;
  KtBoolean view_dependent = 0;
  KtBoolean ambient = 0;
  KtFloat cutoff = 0.0f;
  KtFloat convergence = 20.0f;
  KtNat32 sources_per_step = 1;
  KtFloat ratio = 0.2f;
  KtBoolean midpoints = 0;
  struct _KtShader *reflectance = nullptr;
  KtBoolean max_includes_emitters = 0;
  KtNat32 progress_step = 1000;
  KtFloat time_limit = 0.0f;
  KtFloat bounds[6] = {0, 0, 0, 0, 0, 0};
  bool bounds_in_force = false;
  KtBitfield highlight_flags = 0;
  KtColour highlight_colour{1, 0, 1};
  KtBitfield percent_mode = 0;
  KtFloat min_transfer_ratio = 0.0f;  // stored squared
  KtNat32 max_bounces = 0;
  KtFloat overshoot = 0.0f;
  KtBoolean debug = 0;
  void *solution_file = nullptr;

  // Running state of the solution.
  KtFloat total_element_area = 0.0f;
  KtFloat initial_unshot = 0.0f;
  KtFloat threshold = 0.0f;           // refinement threshold
  KtFloat percent_done = 0.0f;
  KtFloat shot_energy = 0.0f;
  KtDouble start_time = 0, last_update_time = 0, accumulated_time = 0;
  KtFloat step_fraction = 0.0f;       // of the current step
  KtNat32 sources_shot = 0;
  KtNat32 primaries_to_go = 0;
  KtNat32 steps_all_primaries = 0;
  bool converged_by_time = false;     // also set when the work budget ran out
  double evaluations = 0;             // receiver evaluations of the solution's shots
  double light_shot = 0;              // the unshot energy of the groups shot
  bool resume_pending = false;        // an interrupted step waits to be resumed
  KtColour max_radiosity{0, 0, 0};
  bool max_radiosity_valid = false;
  KtNat32 elements = 0, patches = 0, bouncing_patches = 0;
  KtFloat meshing_done = 0.0f;
  KtFloat scene_size = 0.0f;          // the largest face area of the scene box
  bool scene_size_valid = false;
  KtNat32 flags = kFresh;
  Delta delta;
  Scene scene;

  // Refinement criteria.
  KtFreeList refinements = nullptr;
  KtRadiosityRefinement *default_criteria = nullptr;
  KtRadiosityRefinement *effective = nullptr;
  KtRadiosityRefinement *global_criteria = nullptr;  // the application's; not counted
  KtNat32 primitives_with_criteria = 0;
  bool refinement_declared = false;

  // Hooks and words of other modules.
  InterruptFunc interrupt = nullptr;
  InterruptFunc daisy_previous = nullptr;
  bool daisy_installed = false;
  KtStatus *status_word = nullptr;
  bool archive_fetched = false;
  KtFunc archive[22] = {};  // the archive module's call-backs that saving uses
  bool properties_ready = false;
  ki::StubRegistry stubs;
};

// The call-backs of the archive module that the stored forms use, in the order of
// State::archive.
inline constexpr KtNat32 kArchiveCallBacks[] = {0x960420, 0x960421, 0x960422, 0x960423, 0x960424, 0x960425,
                                                0x960426, 0x960428, 0x960429, 0x96042B, 0x96042C, 0x96042E,
                                                0x960430, 0x960435, 0x960436, 0x960440, 0x960441, 0x960442,
                                                0x960443, 0x960444, 0x960445, 0x960447};

// The archive module's function of the id, as the last update fetched it (null while
// the module is not there).
template <class F>
F archive_call(const State &s, KtNat32 id) {
  for (KtNat32 i = 0; i < sizeof kArchiveCallBacks / sizeof kArchiveCallBacks[0]; ++i)
    if (kArchiveCallBacks[i] == id) return reinterpret_cast<F>(s.archive[i]);
  return nullptr;
}

struct Entity;  // a meshed primitive of the solution

// Module globals besides the record.
struct Globals {
  Entity *entities = nullptr;
  KtNat32 light_count = 0;
  bool converged = false;
  bool debug = false;
  bool out_of_memory = false;
  KtColour ambient{0, 0, 0};
  KtColour average{0, 0, 0};
};

State *ks_ra_state();  // null while the module is down
Globals &ks_ra_globals();

/* ---- parts ---------------------------------------------------------------------------------------- */

// Refinement criteria.
KtStatus ks_rp_init_refs(State &s);
KtStatus ks_rp_reset_refs(State &s, KtNat32 reset);
KtStatus ks_rp_term_refs(State &s);
KtStatus ks_rp_update_refs(State &s);
// Sets the global mark; derives the relative areas that are not valid from the scene
// size (0x40000022 without one).
KtStatus ks_rp_ref_validate_global(State &s, KtRadiosityRefinement *r);
// Drops one reference; the object goes back to the free list at 0.
KtStatus ks_rp_ref_release(KtRadiosityRefinement *r);
void ks_rp_ref_hold(KtRadiosityRefinement *r);
// Quality preset q (0 to 9) into a criteria object.
KtStatus ks_rp_set_ref_from_qual(KtRadiosityRefinement *r, KtNat32 q);
// The sample-pattern row for a wanted sample count.
KtNat32 ks_rp_sort_sampling(double wanted);

// Energy bookkeeping and the solution loop: their values and what resets clear.
KtStatus ks_ra_init_energy(State &s);
KtStatus ks_ra_reset_energy(State &s, KtNat32 reset);
KtStatus ks_ra_reset_loop(State &s, KtNat32 reset);

// The primitive property "radiosity_refinement".
KtStatus ks_ra_init_properties(State &s);
KtStatus ks_ra_term_properties(State &s);
// The geometry properties of the module's mesh primitives.
KtStatus ks_ra_declare_mesh_properties();

// The scene.
KtStatus ks_ra_init_scene(State &s);
KtStatus ks_ra_reset_scene(State &s, KtNat32 reset);
KtStatus ks_ra_term_scene(State &s);
KtStatus ks_rp_delete_scene(State &s, bool destroy);
// Makes the module's "radiosity" reflectance, which the reflectance control holds
// until it is set to another: 0 and nothing made while the shader is not registered
// (the next update tries again), 0x40000002 when it cannot be made.
KtStatus ks_rp_make_reflectance(State &s);
// Gives a material without a colour or reflectance shader "plain" or "matte".
KtStatus ks_ra_check_material(struct _KtMaterial *material);
// Runs a reset process of the module (0x60003, 0x60004, 0x60006).
KtStatus ks_ra_reset(State &s, KtNat32 id);

// Controls and quality presets.
KtStatus rp_entry_control_set(KtNat32 id, _data *value);
KtStatus rp_entry_control_get(KtNat32 id, _data *value);
KtStatus ks_ra_set_ctrl_from_qual_val(State &s, KtNat32 q);
// The other settings a full reset returns to their defaults.
void ks_ra_default_settings(State &s);

// Interrupts: the check between evaluations, and the chained check installed as the
// image driver's while rays are traced for a solution step.
KtStatus ks_rp_check_interrupt(State &s);
KtStatus ks_rp_daisy_interrupt(void);
KtStatus ks_rp_daisy_install(State &s);
KtStatus ks_rp_daisy_remove(State &s);

// Registers the native stubs with the bytecode machine once.
KtStatus ks_rp_register_vm_stubs(State &s);

// The interface shaders.
KtStatus kss_radiosity_refinement_interf(void);
KtStatus kss_radiosity_control_interface(void);

}  // namespace rp

#endif  // KI_RP_INTERNAL_H
