// The frame's own declarations: the module's entry and its step runner, the controls
// and call-backs, the context's copy and update, the globals records, materials,
// properties, per-thread tables, utilities and string tables, as the frame's files
// call each other. What other rooms call of them is in si_internal.h.
#ifndef KI_SI_CORE_H
#define KI_SI_CORE_H

#include "si_internal.h"

namespace si {

constexpr KtStatus kNoCallBack = KI_STATUS_WARNING | KI_COND_VM;             // 0x20000022
constexpr KtStatus kNotStarted = KI_STATUS_ERROR | KI_COND_NOT_AVAILABLE;    // 0x40000102

// Free-list ids of the module.
constexpr KtNat32 kListMaterials = 0x50002u;
constexpr KtNat32 kListGlobals = 0x50006u;

constexpr KtNat32 kScatterSeed = 0x87654321u;
constexpr KtNat32 kShadingSeed = 0x43218765u;

// Modules whose functions the context fetches when they are initialised.
constexpr KtNat32 kModuleMultithread = 82;
constexpr KtNat32 kModuleFilter = 98;
constexpr KtNat32 kModuleRayTraceCore = 136;
constexpr KtNat32 kModuleArchive = 150;
constexpr KtNat32 kModuleByteCode = 154;
constexpr KtNat32 kModuleSessionManager = 23;
constexpr KtNat32 kModuleTransform = 15;

}  // namespace si

/* ---- steps ------------------------------------------------------------------------------ */
using SiStepFunc = KtStatus (*)(SiContext *);
struct SiStep {
  const char *name;
  SiStepFunc run;
};
/* Called with each step as a lifecycle list runs it ("initialise", "update",
 * "terminate"); null unless a test listens. */
extern void (*ks_si_step_observer)(const char *list, const char *step);

/* ---- events (si_events.cpp) ----------------------------------------------------------------- */
// A copied context signals through the source's registry; deleting it leaves that.
KtStatus ks_si_events_copy(const SiContext *source, SiContext *copy);
KtStatus ks_si_events_destroy(SiContext *c);

/* ---- 2D texture-function caches (si_later.cpp) ---------------------------------------------------- */
void *ks_si_create_tf2d_cache(void);
KtStatus ks_si_destroy_tf2d_cache(void *cache);

/* ---- per-thread shaders and materials (si_threads.cpp) -------------------------------------- */
// Gives a worker's copy its own tables from the source's; the copy's were cleared.
KtStatus ks_si_thread_copy_context(SiContext *source, SiContext *copy);
KtStatus ks_si_thread_delete_context(SiContext *c);
KtStatus ks_si_reset_threadsafe_shaders(void);
KtNat32 ks_si_add_tf2d_cache(SiShadingThreadTables *t);
KtStatus ks_si_remove_tf2d_cache(SiShadingThreadTables *t, KtNat32 index);
void *ks_si_get_tf2d_cache(const SiShadingThreadTables *t, KtNat32 index);

/* ---- the context (si_vars.cpp) -------------------------------------------------------------- */
KtStatus ks_si_contx_copy(void *source, void **slot);
KtStatus ks_si_contx_delete(void *context);
KtStatus ks_si_contx_update(void *context);
KtStatus ks_si_progress(KtInt32 index, KtDouble fraction);
KtStatus ks_si_identity_transform_make(SiContext *c);
void ks_si_identity_transform_release(SiContext *c);

/* ---- controls (si_controls.cpp) ------------------------------------------------------------- */
KtStatus ks_si_entry_control_set(KtNat32 key, _data *value);
KtStatus ks_si_entry_control_get(KtNat32 key, _data *answer);
// Controls 0x50001 to 0x50004: the default material's colour, reflectance, displacement
// and transparency shaders by prototype name.
KtStatus ks_si_get_default_component(KtNat32 key, _data *answer);
KtStatus ks_si_set_default_component(KtNat32 key, const _data *value);

/* ---- call-backs (si_entry.cpp, si_ids.cpp) ---------------------------------------------------- */
// The public function of an id from 0x50400 on; null for the holes between the runs.
KtFunc ks_si_public_function(KtNat32 id);
// The name of a public id, or null for a hole.
const char *ks_si_public_name(KtNat32 id);

/* ---- globals (si_globals.cpp) ----------------------------------------------------------------- */
// Gives a worker's context its own record (bound to the calling thread) as a copy of
// the main record; releases it with the context.
KtStatus ks_si_copy_globals(SiContext *source, SiContext *copy);
KtStatus ks_si_destroy_globals(SiContext *c);
// P, Pw, N, Ci, dPds and dPdt point at the record's own storage.
void ks_si_globals_own_storage(KtShaderGlobals *g);

/* ---- materials (si_material.cpp) --------------------------------------------------------------- */
KtMaterial *ks_si_default_material(void);
KtMaterial *ks_si_material_copy_exact(KtMaterial *material);
KtStatus ks_si_material_destroy_exact(KtMaterial *material);

/* ---- properties (si_props.cpp) ------------------------------------------------------------------ */
KtStatus ks_si_contents_get_offset(SiContext *c, KtContents *contents);

/* ---- utilities (si_util.cpp) -------------------------------------------------------------------- */
const char *ks_si_proto_get_name(struct _KtShaderProto *prototype);
const char *ks_si_shader_get_name(struct _KtShader *shader);
KtNat32 ks_si_proto_get_class(struct _KtShaderProto *prototype);
KtNat32 ks_si_proto_get_current_version(struct _KtShaderProto *prototype);

/* ---- string tables (si_lists.cpp) ---------------------------------------------------------------- */
char **ks_si_find_string_table(const char *name);

#endif /* KI_SI_CORE_H */
