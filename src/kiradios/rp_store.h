// The stored forms of the radiosity module: criteria objects in object streams and
// archives, and saved solutions (a mesh file of the entity meshes, one patch
// primitive per entity and a state primitive) carried as a plain mesh file, as
// archive elements and as compressed object-stream records.
#ifndef KI_RP_STORE_H
#define KI_RP_STORE_H

#include "rp_solve.h"

namespace rp {

/* ---- criteria (rp_criteria_io.cpp) -------------------------------------------------------------- */

constexpr KtNat32 kCriteriaType = 0x60001;        // object type and archive element
constexpr KtNat32 kCriteriaStreamVersion = 2;
constexpr KtNat32 kCriteriaElementVersion = 0x07050300;

// The value and set bits of a version-1 word (one word that mixes both).
void ks_rp_ref_newbits(KtNat32 old, KtNat32 *bits, KtNat32 *setbits);

/* ---- saved solutions (rp_save.cpp, rp_restore.cpp, rp_save_io.cpp) -------------------------------- */

constexpr KtNat32 kSolutionType = 0x60002;        // object type and archive element
constexpr KtNat32 kSolutionStreamVersion = 1;
constexpr KtNat32 kSaveVersion = 10;
constexpr KtNat32 kStateWords = 69;

// Property codes of the save primitives.
constexpr KtNat32 kPolyPatchUnshot = 0x218;       // 3 KtFloat
constexpr KtNat32 kPolyPatchVertices = 0x219;     // 3 KtNat32: positions in the mesh's vertex ring
constexpr KtNat32 kPrimSaveState = 0x13B;         // 69 KtInt32
constexpr KtNat32 kPolySaveSource = 0x21A;        // 6 KtInt32
constexpr KtNat32 kPrimMeshingRefinement = 0x143;

// Restore failures: a file that does not fit the scene or itself.
constexpr KtStatus kRefused = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002

// What the save and restore parts keep between their calls.
struct Store {
  bool save_ready = false;
  bool restore_ready = false;
  KtNat32 saved_global_state = 5;  // of the last restored solution; 5 unknown
  bool old_solution = false;       // the last restored solution is of version 9 or below
  bool stream_declared = false;    // object type 0x60002
  bool element_declared = false;   // archive element "RadiositySolution"
  // The memory buffer a save writes into or a restore reads from, and the bytes a
  // restore may still read from it.
  struct KcGrowBuffer *current = nullptr;
  KtNat32 current_left = 0;
};
Store &ks_rp_store();

KtStatus ks_rp_init_save(State &s);
KtStatus ks_rp_term_save(State &s);
KtStatus ks_rp_update_save(State &s);
KtStatus ks_rp_init_rest(State &s);
KtStatus ks_rp_term_rest(State &s);

// The state block of the module as a save writes it (0x40000002 when the unit
// control cannot be read).
KtStatus ks_rp_save_state_block(State &s, KtInt32 block[kStateWords]);
// The position of the entity in the entity list; a null entity is past its end.
KtNat32 ks_rp_entity_position(const Entity *e);

// The lists a restore takes saved meshes from, in the order the save wrote them.
struct RestoreCursor {
  KtPrim **meshes = nullptr;     // the saved entity meshes
  KtPrim **patches = nullptr;    // their patch primitives
  bool *adopted = nullptr;       // the mesh belongs to the scene now
  KtNat32 count = 0;
  KtNat32 next = 0;              // the next pair to take
};

// The lists a scene build fills (rp_build.cpp).
struct Lists {
  _pref *direct_only = nullptr, *all_light = nullptr, *indirect_only = nullptr, *nothing = nullptr;
  _pref *solution = nullptr;
  Entity *first = nullptr, *last = nullptr;
};

// Restores the entity of one primitive of the primitive list from the next saved
// mesh and patch primitive: sorted in as the scene build does (rp_build.cpp), with
// the saved mesh of the cursor in place of a new copy of the expanded primitive e.
KtStatus ks_rp_restore_enti(State &s, KtPrim *p, RestoreCursor &cursor, Lists &l);
KtStatus ks_rp_restore_mesh(State &s, KtPrim *p, KtPrim *e, KtNat32 creation_flags, KtPrim *group,
                            RestoreCursor &cursor, Lists &l);
// Warning 1322 when the scene's global criteria are not those of the saved solution.
void ks_rp_restore_check_global(State &s);

// Scene building shared with the restore (rp_build.cpp).
bool ks_rp_sort_fastout(State &s, KtPrim *p, KtPrim *group, KtNat32 *f);
KtStatus ks_rp_manage_visi_lists(State &s, KtPrim *p, KtPrim *group, KtPrim *ref, Lists &l);
_pref *ks_rp_expand_prim(State &s, KtPrim *p);
KtStatus ks_rp_set_parent(KtPrim *p, KtPrim *parent);
// Gives back what a failed build or restore made: the lists, the entities and the
// module's meshes on the solution list.
void ks_rp_discard_lists(State &s, Lists &l);
// Makes the built lists the module's scene (the "nothing" list is let go).
void ks_rp_install_lists(State &s, Lists &l);
// The material of primitives without a usable one.
KtStatus ks_rp_default_material(State &s);
// The lights become sources; with a cursor the geometry of an area light that is not
// in the scene is restored from it instead of being meshed anew.
KtStatus ks_rp_light_to_source(State &s, RestoreCursor *restoring);

/* ---- resuming the sources (rp_source_restore.cpp) ---------------------------------------------------- */

// The steps the source took in a solution saved with the version.
KtNat32 rp_its_per_src_at_save(const Source *src, KtNat32 version);
KtStatus ks_rp_restore_src_ptrs(State &s, KtNat32 version, KtNat32 shot, KtNat32 steps_all);
// A saved source in flight: the six words of "save_source"; for a patch source the
// patch is given (found by the caller).
Source *ks_rp_restore_source(State &s, const KtInt32 words[6], KtNat32 version, Patch *patch);
// The index of a primary in the source list, as a save writes it.
KtStatus ks_rp_src_index(const Source *src, KtNat32 *index);

}  // namespace rp

#endif  // KI_RP_STORE_H
