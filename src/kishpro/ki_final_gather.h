/*
 * ki_final_gather.h - final-gather classes of the pro shader library (module 76): a
 * registry of classes, each six call-backs under a non-zero 32-bit key, through
 * which a renderer asks another module for the light that arrives at a shading point
 * from a source that module knows how to sample.
 *
 * A module registers its class when it starts (KiFinalGatherClassCreate, then
 * KiFinalGatherClassSetCallBack for each slot) and destroys it when it ends; classes
 * are registered and destroyed before rendering threads use them, and the registry
 * takes no lock of its own.
 *
 * One use of a class: KiFinalGatherBegin (a data record tied to an owner), any number
 * of KiFinalGatherIrradiance, KiFinalGatherSamples, KiFinalGatherDataSetArg and
 * KiFinalGatherDataGetArg, then KiFinalGatherEnd, which releases the record. A data
 * record is used by one thread at a time. KiFinalGatherEnd on a record that did not
 * begin (state other than 1), or whose class has no end call-back, answers 0x40000012
 * and keeps the record: it stays taken until the module ends.
 *
 * Failures: an unknown class raises diagnostic 1274 (the key), a callback slot above
 * 5 diagnostic 1273 (the slot), an argument the class does not handle diagnostic 1275
 * (the operation's name and the key), a direction shorter than 1e-6 diagnostic 1276;
 * each answers 0x40000012. Records out of memory: 0x40000006; the registry's tree
 * out of memory: 0x20000006.
 */
#ifndef KI_FINAL_GATHER_H
#define KI_FINAL_GATHER_H

#include "ki_types.h"

KI_BEGIN_DECLS

struct _KtLightSample;
struct _KtFinalGatherClass;

/* ---- call-backs (get only) ------------------------------------------------------------ */
#define KI_CB_FINAL_GATHER_BEGIN 0x4C0001u
#define KI_CB_FINAL_GATHER_END 0x4C0002u
#define KI_CB_FINAL_GATHER_IRRADIANCE 0x4C0003u
#define KI_CB_FINAL_GATHER_SAMPLES 0x4C0004u
#define KI_CB_FINAL_GATHER_DATA_SET_ARG 0x4C0005u
#define KI_CB_FINAL_GATHER_DATA_GET_ARG 0x4C0006u
#define KI_CB_FINAL_GATHER_CLASS_CREATE 0x4C0007u
#define KI_CB_FINAL_GATHER_CLASS_DESTROY 0x4C0008u
#define KI_CB_FINAL_GATHER_CLASS_SET_CALL_BACK 0x4C0009u
#define KI_CB_FINAL_GATHER_CLASS_GET_CALL_BACK 0x4C000Au

/* ---- the records ------------------------------------------------------------------------ */
/* Free-list ids of the class records and of the data records. */
#define KI_FREELIST_FINAL_GATHER_CLASS 0x4C000Du
#define KI_FREELIST_FINAL_GATHER_DATA 0x4C000Eu

/* One use of a class. */
typedef struct _KtFinalGatherData {
  void *owner;                      /* data key 0: what KiFinalGatherBegin was given */
  void *own;                        /* data key 1: the class's own record */
  KtNat32 state;                    /* 1 after a successful begin */
  KtBitfield flags;                 /* data key 6: set by the record's user, read by the class */
  struct _KtFinalGatherClass *cls;
} _KtFinalGatherData;
typedef _KtFinalGatherData KtFinalGatherData;

/* Data keys answered by the record itself; every other key goes to the class. */
#define KI_FINAL_GATHER_DATA_OWNER 0u /* KtGenericPtr */
#define KI_FINAL_GATHER_DATA_OWN 1u   /* KtGenericPtr */
#define KI_FINAL_GATHER_DATA_FLAGS 6u /* KtBitfield */

/* The call-backs of a class, by slot, and their signatures. */
#define KI_FINAL_GATHER_SLOT_BEGIN 0u
#define KI_FINAL_GATHER_SLOT_END 1u
#define KI_FINAL_GATHER_SLOT_SET_ARG 2u
#define KI_FINAL_GATHER_SLOT_GET_ARG 3u
#define KI_FINAL_GATHER_SLOT_SAMPLES 4u
#define KI_FINAL_GATHER_SLOT_IRRADIANCE 5u
#define KI_FINAL_GATHER_SLOTS 6u

/* Begin may make the record *data designates another one of its own making. */
typedef KtStatus (*KtFinalGatherBeginFunc)(void *owner, KtNat32 key, KtFinalGatherData **data);
typedef KtStatus (*KtFinalGatherEndFunc)(KtFinalGatherData *data);
/* The direction handed to the class is of unit length. */
typedef KtStatus (*KtFinalGatherIrradianceFunc)(KtFinalGatherData *data, const KtPoint *point,
                                                const KtVector *direction, KtColour *colour, KtBoolean *lit);
typedef KtStatus (*KtFinalGatherSamplesFunc)(KtFinalGatherData *data, const KtPoint *point,
                                             const KtVector *direction, struct _KtLightSample **samples);
typedef KtStatus (*KtFinalGatherSetArgFunc)(KtFinalGatherData *data, KtNat32 key, const _data *value);
typedef KtStatus (*KtFinalGatherGetArgFunc)(KtFinalGatherData *data, KtNat32 key, _data *value);

/* A class: its call-backs in this order (all null at creation). */
typedef struct _KtFinalGatherClass {
  KtFunc begin, end, irradiance, samples, set_arg, get_arg;
} _KtFinalGatherClass;
typedef _KtFinalGatherClass KtFinalGatherClass;

/* Diagnostics of module 76. */
#define KI_DIAG_FINAL_GATHER_BAD_SLOT 1273u
#define KI_DIAG_FINAL_GATHER_UNKNOWN_CLASS 1274u
#define KI_DIAG_FINAL_GATHER_UNHANDLED_ARG 1275u
#define KI_DIAG_FINAL_GATHER_NO_DIRECTION 1276u

/* ---- the registry ------------------------------------------------------------------------- */
/* Registers a class without call-backs; 0x40000012 for a key already registered (the
 * class stays as it was) or before the module started. Key 0 is never registered:
 * it answers 0 and makes nothing. */
KI_API KtStatus KiFinalGatherClassCreate(KtNat32 key);
/* 2 for a key not registered; key 0 answers 0. Records still in use keep pointing at
 * the class: destroy a class only when no use of it remains. */
KI_API KtStatus KiFinalGatherClassDestroy(KtNat32 key);
/* Stores or reads the call-back of one slot (0 to 5). */
KI_API KtStatus KiFinalGatherClassSetCallBack(KtNat32 key, KtNat32 slot, KtFunc callback);
KI_API KtStatus KiFinalGatherClassGetCallBack(KtNat32 key, KtNat32 slot, KtFunc *callback);

/* ---- one use of a class ------------------------------------------------------------------- */
/* A new record of the class for `owner`: with a begin call-back, the record that
 * call-back leaves in *data; on its failure *data is null and its status answered. */
KI_API KtStatus KiFinalGatherBegin(void *owner, KtNat32 key, KtFinalGatherData **data);
/* Runs the end call-back and releases the record; the two statuses ORed. */
KI_API KtStatus KiFinalGatherEnd(KtFinalGatherData *data);
/* The irradiance arriving at `point` from about `direction` (any length from 1e-6 on),
 * as the class's irradiance call-back answers it. */
KI_API KtStatus KiFinalGatherIrradiance(KtFinalGatherData *data, const KtPoint *point, const KtVector *direction,
                                        KtColour *colour, KtBoolean *lit);
/* The light samples of `point`, as the class's samples call-back answers them. */
KI_API KtStatus KiFinalGatherSamples(KtFinalGatherData *data, const KtPoint *point, const KtVector *direction,
                                     struct _KtLightSample **samples);
/* Keys 0, 1 and 6 are the record's own words (the value word is stored as it is, of
 * any type; read back as KtGenericPtr, KtGenericPtr and KtBitfield); other keys go
 * to the class's argument call-backs. */
KI_API KtStatus KiFinalGatherDataSetArg(KtFinalGatherData *data, KtNat32 key, const _data *value);
KI_API KtStatus KiFinalGatherDataGetArg(KtFinalGatherData *data, KtNat32 key, _data *value);

KI_END_DECLS

#endif /* KI_FINAL_GATHER_H */
