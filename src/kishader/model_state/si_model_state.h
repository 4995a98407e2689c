// The model state's own declarations: the per-thread registry and free lists, the
// records the shading classes keep as object items, and the call-backs and comparison
// routines the three model-state sources share.
#ifndef KI_SI_MODEL_STATE_H
#define KI_SI_MODEL_STATE_H

#include "ki_freelist.h"
#include "ki_hash.h"
#include "kigeom.h"
#include "kishader.h"
#include "si_internal.h"

struct _KtShader;

namespace si {
constexpr KtStatus kMsBad = 0x40000012u;       // null or unknown arguments
constexpr KtStatus kMsMissing = 0x28000000u;   // a needed call-back or class is missing
constexpr KtStatus kMsUnknown = 0x100u;        // unknown kind or mode, or not supported
constexpr KtStatus kMsNoInstance = 0x40000022u;
constexpr KtStatus kMsNoMemory = 0x40000006u;   // memory ran out: an error of the model state
constexpr KtNat32 kMsInterrupted = 0x40u;
constexpr KtNat32 kMsLevels = 13;              // levels 0 to 12
constexpr KtNat32 kMsAllLevels = 0x1FFFu;
constexpr KtNat32 kMsRayKinds = 6;
}  // namespace si

// A registered class.
struct SiMsClassDef {
  KtNat32 class_id;
  KtInt32 instance_count;
  KtInt32 object_size;
  KtModelStateCallBacks *class_callbacks;
  KtModelStateCallBacks *object_callbacks;
  SiMsClassDef *next;  // registration order
};

// What one shader's run recorded during a reflectance comparison.
struct SiReflRecord {
  KtDouble reflected_value;
  KtDouble refracted_value;
  KtDouble general_value;
  KtInt32 rays[si::kMsRayKinds];
  KtVector refracted_direction;
  KtVector reflected_direction;
  KtVector general_direction;
  void *data[si::kMsLevels];
  KtInt32 light_calls;
  KtInt32 used[si::kMsLevels];
};

// The free lists of the shading classes' records.
enum SiMsList : int {
  kMsControlItems = 0,  // 0x5000D
  kMsGroupItems,        // 0x5000E
  kMsShaderStates,      // 0x5000F
  kMsMaterialItems,     // 0x50010
  kMsMaterialRecords,   // 0x50011
  kMsGeometryItems,     // 0x50012
  kMsTspaceItems,       // 0x50014
  kMsTspaceRecords,     // 0x50015
  kMsListCount
};

// The model state of one thread.
struct SiModelStateThread {
  KtNat32 next_id;
  KtNat32 *levels;  // 14 words: up to 13 levels and the end mark
  KtFreeList lists[kMsListCount];
  SiMsClassDef *registry;
  KtLightGroup *current_group;
  KtNat8 record_number;   // 0 none, 1 left shader running, 2 right
  SiReflRecord *records;  // two
};

/* ---- object items ----------------------------------------------------------------------- */
struct SiShaderState {
  struct _KtShader *shader;
  KtShaderReference children;      // copies of the direct child shaders
  KtGenericReference child_states;  // shader states of the child shaders
};
struct SiControlItem {
  KtNat32 key;
  _data value;
};
struct SiGroupItem {
  KtFloat scale;
  KtColour colour;
  KtModelState *lights;
};
// Object item of the materials and texture-space classes.
struct SiSharedItem {
  KtNat32 shared_id;
  KtNat32 tag;
  KtModelStateClass *cls;
};
// A child shader below a stored material's slot shader.
struct SiContainer {
  struct _KtShader *shader;
  KtGenericReference lists[5];  // child containers by slot index
  KtNat32 flags;                // 0x1: a texture-space shader occurs below
};
struct SiMaterialRecord {
  KtNat32 shared_id;
  KtInt32 ref_count;
  KtMaterial *material;
  SiContainer *containers[5];  // transparency, displacement, colour, texture space, reflectance
};
struct SiTspaceRecord {
  KtNat32 shared_id;
  KtInt32 ref_count;
  struct _KtShader *shader;
};
struct SiGeometryItem {
  KtPrim *primitive;
  struct _KtShader *texture_space;
};
// The class_data of the materials and texture-space classes.
struct SiSharedTree {
  KtBinaryTree tree;
};

// Slot index of a shader class (-1 for the others) and the slot bit table.
int ks_si_ms_slot_index(KtNat32 class_id);
extern const KtNat32 si_lv_shader_type_flags[5];

/* ---- the thread's state (si_snapshot.cpp) ------------------------------------------------- */
// The calling thread's model state; a worker copy makes its own at the first use.
SiModelStateThread *ks_si_ms_thread(void);
SiMsClassDef *ks_si_ms_find_class(KtNat32 class_id);
void *ks_si_ms_allocate(SiMsList list);  // zero-filled, or null
void ks_si_ms_free(SiMsList list, void *item);
// The registered call-back of a kind for a class's instances or objects.
KtFunc ks_si_ms_class_callback(KtNat32 class_id, KtNat32 kind);
KtFunc ks_si_ms_object_callback(KtNat32 class_id, KtNat32 kind);
// Replaces the snapshot's compiled list (the old one is released).
void ks_si_ms_set_compiled(KtModelState *state, KtGenericReference list);
// The default call-backs.
KtStatus ks_si_def_model_state_store(void *state, KtNat32 mode, _data *options);
KtStatus ks_si_def_model_state_class_store(void *instance, KtNat32 mode, _data *options);
KtStatus ks_si_def_model_state_class_destroy(void *instance);
// Runs a function on every object of an instance in ascending id order.
inline KtNat32 ks_si_ms_key(KtNat32 id) { return id ? id : KI_MODEL_STATE_NULL_KEY; }
template <typename F>
KtStatus ks_si_ms_each_object(KtModelStateClass *instance, F f) {
  KtModelStateObject *o = KiModelStateClassGetFirstObject(instance);
  while (o) {
    const KtNat32 key = ks_si_ms_key(o->id);
    KtModelStateObject *next = KiModelStateClassGetNextObject(instance, o);  // taken before f may free o
    if (next == o) return f(o);  // the last object: nothing follows it
    if (KtStatus s = f(o)) return s;
    if (!next || ks_si_ms_key(next->id) <= key) break;
    o = next;
  }
  return 0;
}
// Results.
inline void ks_si_ms_result(_data *r, KtType type, KtNat32 value) {
  if (!r) return;
  *r = ki::data_none();
  r->type = type;
  r->value.nat32 = value;
}
inline void ks_si_ms_result_ptr(_data *r, void *p) {
  if (!r) return;
  *r = ki::data_none();
  r->type = KI_TYPE_POINTER;
  r->value.ptr = p;
}

/* ---- the shading classes (si_snapshot_classes.cpp) ---------------------------------------- */
KtStatus ks_si_register_model_state_classes(void);
KtStatus ks_si_RAVD_model_state_store(void *state, KtNat32 mode, _data *options);
SiMaterialRecord *ks_si_find_material_from_state_object(KtModelStateObject *object);
SiTspaceRecord *ks_si_find_tspace_from_state_object(KtModelStateObject *object);

/* ---- comparisons (si_snapshot_compare.cpp) ------------------------------------------------ */
KtStatus si_recursively_compare_shader_states(SiShaderState *left, SiShaderState *right, _data *result);
KtStatus si_recursively_compare_materials(SiMaterialRecord *left, SiMaterialRecord *right, KtNat32 mode,
                                          _data *result);
KtStatus ks_si_primitive_compare(KtModelStateObject *left, KtModelStateObject *right, SiGeometryItem *left_item,
                                 SiGeometryItem *right_item, KtNat32 mode, _data *result);
// The level list of the thread's buffer from level bits.
void ks_si_ms_levels_from_bits(KtNat32 bits, _data *result);

#endif /* KI_SI_MODEL_STATE_H */
