/*
 * kiiir.h - cached re-rendering (module 114): IIR objects, which keep for every pixel
 * what each visible surface contributed so that a picture can be regenerated after a
 * change of lights or materials; the module's controls, call-backs and processes, and
 * the two hooks a caller may replace (layer priorities and the memory limit).
 */
#ifndef KI_KIIIR_H
#define KI_KIIIR_H

#include "ki_types.h"

#define KI_MODULE_IIR 114u

/* Controls. */
#define KI_CONTROL_IIR_INITIAL_INTERRUPT 0x720001u   /* KtNat32, 1: rows before the first interrupt check */
#define KI_CONTROL_IIR_INTERRUPT_FREQUENCY 0x720002u /* KtNat32, 5: rows between interrupt checks */
#define KI_CONTROL_IIR_INITIAL_PROGRESS 0x720003u    /* KtNat32, 1: rows before the first progress report */
#define KI_CONTROL_IIR_PROGRESS_FREQUENCY 0x720004u  /* KtNat32, 20: rows between progress reports */
#define KI_CONTROL_IIR_OUTPUT_MODE 0x720005u         /* KtEnum, 1 */
#define KI_CONTROL_IIR_REGENERATION_METHOD 0x720006u /* KtEnum, 0 (the only method there is) */
#define KI_CONTROL_IIR_EDIT_MATERIAL 0x720007u       /* KtGenericPtr, null */
#define KI_CONTROL_IIR_RAY_TOLERANCE 0x720008u       /* KtFloat, 0.05 */
#define KI_CONTROL_IIR_REGENERATE_FLAGS 0x720064u    /* KtBitfield, 0 */

/* Call-backs: two hooks (get and set) and the public functions (get only). */
#define KI_CB_IIR_PRIORITY 0x720001u
#define KI_CB_IIR_OBJECT_CREATE 0x720002u
#define KI_CB_IIR_OBJECT_DESTROY 0x720003u
#define KI_CB_IIR_OBJECT_SET_CONTROL 0x720004u
#define KI_CB_IIR_OBJECT_GET_CONTROL 0x720005u
#define KI_CB_IIR_PRIMITIVE_SET_OBJECT 0x720006u
#define KI_CB_IIR_OBJECT_SET 0x720007u
#define KI_CB_IIR_OBJECT_GET 0x720008u
#define KI_CB_IIR_OBJECT_DISK_CACHE 0x720009u
#define KI_CB_IIR_OBJECT_QUERY 0x72000Au
#define KI_CB_IIR_OBJECT_REGENERATE 0x72000Bu
#define KI_CB_IIR_OBJECT_SAVE 0x72000Cu
#define KI_CB_IIR_OBJECT_LOAD 0x72000Du
#define KI_CB_IIR_MEMORY_LIMIT 0x72000Eu
#define KI_CB_IIR_PRIMITIVE_SET_OBJECT_2 0x720400u

/* Processes. */
#define KI_PROCESS_IIR_CACHE_PREVIEW 0x720001u      /* cache render over the advanced renderer's preview */
#define KI_PROCESS_IIR_PLAIN_FULL 0x720002u         /* plain render, the advanced renderer's full process */
#define KI_PROCESS_IIR_PLAIN_RAY_TRACE 0x720003u    /* plain render, the full ray tracer */
#define KI_PROCESS_IIR_REGENERATE 0x720004u         /* regenerate the current object */
#define KI_PROCESS_IIR_CACHE_INTERMEDIATE 0x720005u /* cache render over the intermediate process */
#define KI_PROCESS_IIR_CACHE_RAY_PREVIEW 0x720006u  /* cache render over the ray-trace preview */

/* Object controls (KiIIRObjectSetControl / KiIIRObjectGetControl). */
#define KI_IIR_OBJECT_CONTROL_0 0u              /* KtEnum, 2 */
#define KI_IIR_OBJECT_RAY_TRACING_OFF 1u        /* KtBoolean, false */
#define KI_IIR_OBJECT_MAX_RAY_BOUNCES 2u        /* KtNat32, 5 */
#define KI_IIR_OBJECT_USE_LIGHT_GROUPS 3u       /* KtBoolean, true */
#define KI_IIR_OBJECT_CONTROL_4 4u              /* KtBitfield, 0xFFFF */
#define KI_IIR_OBJECT_MEMORY_LIMIT 5u           /* KtNat32 bytes, 0 = no limit */

/* Caching states the memory-limit hook answers. */
#define KI_IIR_CACHING_CONTINUE 1u
#define KI_IIR_CACHING_STOP_INTERRUPTED 2u
#define KI_IIR_CACHING_STOP 3u

typedef struct _KtIIRObject _KtIIRObject;
typedef _KtIIRObject KtIIRObject;
struct _KtMaterial;
struct _prim;

/* The priority of a primary layer in a regeneration (0 leaves it out): the layer's
 * material, the percentage of the regenerated rectangle it covers and its state's
 * flags masked with 0x38000. */
typedef KtStatus (*KtIIRPriorityFunc)(struct _KtMaterial *material, KtDouble percentage, KtNat32 flags,
                                      KtNat32 *priority);
/* Called when the cached data pass the object's memory limit: may change the limit and
 * sets the caching state (1 continue, 2 stop and mark interrupted, 3 stop). */
typedef KtStatus (*KtIIRMemoryLimitFunc)(KtIIRObject *object, KtNat32 *limit, KtNat32 *state, _data *extra_memory);

KI_BEGIN_DECLS

KI_API KtStatus KiEntryIIR(KtNat32 query, _data *answer);

KI_API KtIIRObject *KiIIRObjectCreate(void);
KI_API KtStatus KiIIRObjectDestroy(KtIIRObject *object);
KI_API KtStatus KiIIRObjectSetControl(KtIIRObject *object, KtNat32 index, _data *value);
KI_API KtStatus KiIIRObjectGetControl(KtIIRObject *object, KtNat32 index, _data *value);
KI_API KtStatus KiIIRObjectSet(KtIIRObject *object);
KI_API KtIIRObject *KiIIRObjectGet(void);
KI_API KtStatus KiIIRObjectDiskCache(KtIIRObject *object, const char *path);
KI_API KtStatus KiIIRObjectQuery(KtIIRObject *object, KtNat32 what, _data *value);
KI_API KtStatus KiIIRObjectRegenerate(KtIIRObject *object);
KI_API KtStatus KiIIRObjectSave(KtIIRObject *object, const char *path);
KI_API KtStatus KiIIRObjectLoad(KtIIRObject *object, const char *path);
KI_API KtStatus KiPrimitiveSetIIRObject(struct _prim *primitive, KtIIRObject *object);

/* 0 when the object (null: the current one) can be regenerated for the current scene,
 * else 0x28000002 (cache anew) or a failure. */
KI_API KtStatus KsIIRCheckBasicPreConditions(KtIIRObject *object);

/* The default hooks. */
KI_API KtStatus ks_ir_standard_priority_fun(struct _KtMaterial *material, KtDouble percentage, KtNat32 flags,
                                      KtNat32 *priority);
KI_API KtStatus ir_default_memory_limit_fun(KtIIRObject *object, KtNat32 *limit, KtNat32 *state, _data *extra_memory);

KI_END_DECLS

#endif /* KI_KIIIR_H */
