/*
 * ki_model_state.h - model state of the shading module (5): snapshots of what decides a
 * rendered picture (view, foreground, background, lights, materials, texture spaces,
 * geometry, tone shaders, chosen controls, light groups), stored after one render and
 * before the next and compared to learn what changed.
 *
 * A snapshot holds class instances, one per class id; a class instance holds objects
 * keyed by a 32-bit id (null allowed). What a class stores, compares, enquires, updates
 * and destroys is decided by call-backs registered per thread by class id; snapshots,
 * classes and objects each have five call-backs (compare, update, store, enquire,
 * destroy). Everything is per thread and takes no lock.
 *
 * Included from kishader.h.
 */
#ifndef KI_MODEL_STATE_H
#define KI_MODEL_STATE_H

#include "ki_freelist.h"
#include "ki_types.h"

struct _KtMaterial;

/* Status words of snapshots and class instances. */
#define KI_MODEL_STATE_CREATED 0x50001u
#define KI_MODEL_STATE_STORED 0x50002u
#define KI_MODEL_STATE_FAILED 0x50003u

/* Compare answers ({KtEnum, value}) and compare modes (the options' value). */
#define KI_MODEL_STATE_UNCHANGED 0x50000u
#define KI_MODEL_STATE_CHANGED 0x50001u
#define KI_MODEL_STATE_UNDETERMINED 0x50005u
#define KI_MODEL_STATE_MODE_FULL 0x50000u
#define KI_MODEL_STATE_MODE_ADDED 0x50001u
#define KI_MODEL_STATE_MODE_REMOVED 0x50002u
#define KI_MODEL_STATE_MODE_CHANGED 0x50003u
#define KI_MODEL_STATE_MODE_STRUCTURE 0x50004u
#define KI_MODEL_STATE_MODE_COMMON 0x50005u
/* Material and primitive compare modes. */
#define KI_MODEL_STATE_MODE_SLOTS 0x50087u          /* {KtBitfield, slot bits} */
#define KI_MODEL_STATE_MODE_CLASSES_RIGHT 0x50088u  /* level lists ({KtEnum *, levels, 0x50000}) */
#define KI_MODEL_STATE_MODE_CLASSES_LEFT 0x50089u
#define KI_MODEL_STATE_MODE_CLASSES_DATA 0x5008Au
#define KI_MODEL_STATE_MODE_CLASSES_LEFT_OR_DATA 0x5008Bu
#define KI_MODEL_STATE_MODE_RAYS_RIGHT 0x5008Cu
#define KI_MODEL_STATE_MODE_RAYS_LEFT 0x5008Du
#define KI_MODEL_STATE_MODE_RAYS_DIFFER 0x5008Eu
#define KI_MODEL_STATE_MODE_RAYS_LEFT_OR_DIFFER 0x5008Fu
#define KI_MODEL_STATE_MODE_PRIMITIVE 0x50090u     /* {KtBitfield, change bits} */
/* Slot bits of a material (mode 0x50087). */
#define KI_MODEL_STATE_SLOT_TRANSPARENCY 0x1u
#define KI_MODEL_STATE_SLOT_DISPLACEMENT 0x2u
#define KI_MODEL_STATE_SLOT_COLOUR 0x4u
#define KI_MODEL_STATE_SLOT_TEXTURE_SPACE 0x8u
#define KI_MODEL_STATE_SLOT_REFLECTANCE 0x10u
#define KI_MODEL_STATE_SLOT_ALL 0x1Fu
/* Change bits of a primitive (mode 0x50090). */
#define KI_MODEL_STATE_PRIM_MATERIAL 0x1u
#define KI_MODEL_STATE_PRIM_TEXTURE_SPACE 0x2u
#define KI_MODEL_STATE_PRIM_TRANSFORM 0x4u
#define KI_MODEL_STATE_PRIM_ONE_SIDE 0x1Fu
/* The end of a level list. */
#define KI_MODEL_STATE_LEVELS_END 0x50000u

/* Call-back kinds. */
#define KI_MODEL_STATE_CB_STORE 0x50000u
#define KI_MODEL_STATE_CB_UPDATE 0x50001u
#define KI_MODEL_STATE_CB_ENQUIRE 0x50002u
#define KI_MODEL_STATE_CB_COMPARE 0x50003u
#define KI_MODEL_STATE_CB_DESTROY 0x50004u

/* The shading module's classes. */
#define KI_MODEL_STATE_MATERIALS 0x50001u
#define KI_MODEL_STATE_GEOMETRY 0x50002u
#define KI_MODEL_STATE_TONE 0x50003u
#define KI_MODEL_STATE_LIGHTS 0x50004u
#define KI_MODEL_STATE_LIGHT_GROUPS 0x50005u
#define KI_MODEL_STATE_VIEW 0x50006u
#define KI_MODEL_STATE_FOREGROUND 0x50007u
#define KI_MODEL_STATE_BACKGROUND 0x50008u
#define KI_MODEL_STATE_CONTROLS 0x50009u
#define KI_MODEL_STATE_TEXTURE_SPACES 0x5000Au
/* Store bits of a partial store ({KtBitfield, bits} options, a store mode other than 0x50000). */
#define KI_MODEL_STATE_STORE_VIEW 0x1u
#define KI_MODEL_STATE_STORE_MATERIALS 0x8u
#define KI_MODEL_STATE_STORE_LIGHTS 0x10u
#define KI_MODEL_STATE_STORE_GEOMETRY 0x20u
#define KI_MODEL_STATE_STORE_TONE 0x40u
#define KI_MODEL_STATE_STORE_LIGHT_GROUPS 0x80u
#define KI_MODEL_STATE_STORE_CONTROLS 0x100u
#define KI_MODEL_STATE_STORE_TEXTURE_SPACES 0x200u
/* A null object id is filed under this key. */
#define KI_MODEL_STATE_NULL_KEY 2000000000u

/* Diagnostics (module 5). */
#define KI_DIAG_MODEL_STATE_STORE 1167u
#define KI_DIAG_MODEL_STATE_OBJECT_NO_CLASS 1168u
#define KI_DIAG_MODEL_STATE_ENQUIRE_STATE 1169u
#define KI_DIAG_MODEL_STATE_EMPTY_CLASS 1170u
#define KI_DIAG_MODEL_STATE_NO_CLASS 1171u
#define KI_DIAG_MODEL_STATE_NO_OBJECT 1172u
#define KI_DIAG_MODEL_STATE_FAILED 1173u

/* Call-back signatures; the target is the snapshot, class instance or object. */
typedef KtStatus (*KtModelStateStoreFunc)(void *target, KtNat32 mode, _data *options);
typedef KtStatus (*KtModelStateUpdateFunc)(void *target, KtNat32 class_id, KtNat32 object_id, _data *data);
typedef KtStatus (*KtModelStateEnquireFunc)(void *target, KtNat32 class_id, KtNat32 object_id, void *argument,
                                            _data *result);
typedef KtStatus (*KtModelStateCompareFunc)(void *left, void *right, KtNat32 class_id, KtNat32 object_id,
                                            _data *options, _data *result);
typedef KtStatus (*KtModelStateDestroyFunc)(void *target);

/* Five call-backs in slot order. */
typedef struct _KtModelStateCallBacks {
  KtFunc compare;
  KtFunc update;
  KtFunc store;
  KtFunc enquire;
  KtFunc destroy;
} KtModelStateCallBacks;

typedef struct _KtModelState {
  KtNat32 id;                        /* from the thread's counter, first 1 */
  KtNat32 status;                    /* KI_MODEL_STATE_CREATED, _STORED or _FAILED */
  _KtGenericReference *compiled_list; /* the last list a compare or enquire compiled (owned) */
  KtModelStateCallBacks *callbacks;   /* the snapshot's own table */
  _KtGenericReference *classes;       /* the class instances */
} _KtModelState;
typedef _KtModelState KtModelState;

/* A class instance and an object share one layout. */
typedef struct _KtModelStateClass {
  KtNat32 id;        /* class id / object id */
  KtNat32 second_id; /* instance number / class id of the owning class */
  KtNat32 status;
  KtModelStateCallBacks *callbacks; /* a copy of the registered table of the class */
  void *class_data;  /* free for the class / unused */
  void *items;       /* the object tree / the class's item of the object */
  void *owner;       /* the snapshot / the class instance */
} _KtModelStateClass;
typedef _KtModelStateClass KtModelStateClass;
typedef _KtModelStateClass _KtModelStateObject;
typedef _KtModelStateClass KtModelStateObject;

KI_BEGIN_DECLS

/* ---- snapshots -------------------------------------------------------------------------- */
KI_API KtModelState *KiModelStateCreate(void);
KI_API KtStatus KiModelStateDestroy(KtModelState *state);
KI_API KtStatus KiModelStateStore(KtModelState *state, KtNat32 mode, _data *options);
KI_API KtStatus KiModelStateCompare(KtModelState *left, KtModelState *right, KtNat32 class_id, KtNat32 object_id,
                                    _data *options, _data *result);
KI_API KtStatus KiModelStateUpdate(KtModelState *state, KtNat32 class_id, KtNat32 object_id, _data *data);
KI_API KtStatus KiModelStateEnquire(KtModelState *state, KtNat32 class_id, KtNat32 object_id, void *argument,
                                    _data *result);
KI_API KtStatus KiModelStateSetCallBack(KtModelState *state, KtNat32 kind, KtFunc function);
KI_API KtStatus KiModelStateGetCallBack(KtModelState *state, KtNat32 kind, KtFunc *function);
KI_API KtNat32 KiModelStateGetId(KtModelState *state);
KI_API KtStatus KiModelStateSetId(KtModelState *state, KtNat32 id);
/* Estimated bytes of the snapshot and everything it holds. */
KI_API KtNat32 KiModelStateMemory(KtModelState *state);
KI_API KtModelStateClass *KiModelStateGetFirstClass(KtModelState *state);
KI_API KtModelStateClass *KiModelStateGetNextClass(KtModelState *state, KtModelStateClass *instance);
KI_API KtStatus KiModelStateAddClass(KtModelState *state, KtModelStateClass *instance);
/* Not supported: always 0x100. */
KI_API KtStatus KiModelStateRemoveClass(KtModelState *state, KtModelStateClass *instance);
KI_API KtModelStateClass *KiModelStateGetClass(KtModelState *state, KtNat32 class_id);

/* ---- the class registry and class instances ---------------------------------------------- */
KI_API KtStatus KiModelStateClassCreate(KtNat32 class_id);
KI_API KtStatus KiModelStateClassDestroy(KtNat32 class_id);
KI_API KtStatus KiModelStateClassSetObjectSize(KtNat32 class_id, KtInt32 bytes);
KI_API KtInt32 KiModelStateClassGetObjectSize(KtNat32 class_id);
KI_API KtStatus KiModelStateClassSetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc function);
KI_API KtStatus KiModelStateClassGetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc *function);
KI_API KtModelStateClass *KiModelStateClassCreateInstance(KtModelState *state, KtNat32 class_id);
KI_API KtStatus KiModelStateClassDestroyInstance(KtModelStateClass *instance);
KI_API KtNat32 KiModelStateClassGetId(KtModelStateClass *instance);
KI_API KtStatus KiModelStateClassSetId(KtModelStateClass *instance, KtNat32 id);
KI_API KtNat32 KiModelStateClassGetInstanceId(KtModelStateClass *instance);
KI_API KtStatus KiModelStateClassSetInstanceId(KtModelStateClass *instance, KtNat32 number);
KI_API KtStatus KiModelStateClassAddObject(KtModelStateClass *instance, KtModelStateObject *object);
KI_API KtStatus KiModelStateClassRemoveObject(KtModelStateClass *instance, KtModelStateObject *object);
KI_API KtModelStateObject *KiModelStateClassGetObject(KtModelStateClass *instance, KtNat32 object_id);
KI_API KtModelStateObject *KiModelStateClassGetFirstObject(KtModelStateClass *instance);
KI_API KtModelStateObject *KiModelStateClassGetNextObject(KtModelStateClass *instance, KtModelStateObject *object);

/* ---- objects ------------------------------------------------------------------------------- */
KI_API KtModelStateObject *KiModelStateObjectCreateInstance(KtModelStateClass *instance, KtNat32 object_id);
KI_API KtStatus KiModelStateObjectDestroyInstance(KtModelStateObject *object);
KI_API KtStatus KiModelStateObjectSetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc function);
KI_API KtStatus KiModelStateObjectGetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc *function);
KI_API KtNat32 KiModelStateObjectGetId(KtModelStateObject *object);
KI_API KtStatus KiModelStateObjectSetId(KtModelStateObject *object, KtNat32 id);
KI_API KtNat32 KiModelStateObjectGetClassId(KtModelStateObject *object);
KI_API KtStatus KiModelStateObjectSetClassId(KtModelStateObject *object, KtNat32 class_id);
KI_API KtStatus KiModelStateObjectSetItem(KtModelStateObject *object, void *item);
KI_API KtStatus KiModelStateObjectGetItem(KtModelStateObject *object, void **item);

/* ---- comparisons ----------------------------------------------------------------------------- */
/* Two materials (either may be null) in mode 0, 0x50000 or 0x50005 ({KtEnum}), 0x50087
 * ({KtBitfield, slot bits}) or 0x50088 to 0x5008F (a level list of the calling thread). */
KI_API KtStatus KiMaterialCompare(struct _KtMaterial *left, struct _KtMaterial *right, KtNat32 mode, _data *result);

KI_END_DECLS

#endif /* KI_MODEL_STATE_H */
