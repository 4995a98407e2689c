/*
 * kimultit.h - the multithreading module (82): a unit of work (a task) farmed out
 * to worker threads over message channels, the pseudo driver through which the
 * workers draw, once-blocks, and the blocking queue and stack.
 *
 * The thread that calls KiMultiThreadFarmerBegin becomes the farmer: it starts the
 * workers, hands each one packet of the task at a time, receives rows, text,
 * progress and requests back, and is the only thread that talks to the real image
 * driver. Without threads, or for a task too small to split, the same worker
 * function processes every packet on the calling thread.
 */
#ifndef KI_KIMULTIT_H
#define KI_KIMULTIT_H

#include "ki_types.h"
#include "ki_kernel.h"
#include "ki_freelist.h"

#define KI_MODULE_MULTITHREAD 82u

/* ---- controls ------------------------------------------------------------------ */
#define KI_CONTROL_MULTITHREAD_THREADS 0x520001u       /* KtInt32, -1: the processor count */
#define KI_CONTROL_MULTITHREAD_STRIPE_HEIGHT 0x520002u /* KtNat32, rows per stripe packet */
#define KI_CONTROL_MULTITHREAD_MIN_STRIPE 0x520003u    /* KtNat32, smallest viable stripe */
#define KI_CONTROL_MULTITHREAD_TASK_KIND 0x520004u     /* KtEnum, 0 stripes, 1 split */
#define KI_CONTROL_MULTITHREAD_POLL_PERIOD 0x520005u   /* KtNat32, checks per interrupt poll */
#define KI_CONTROL_MULTITHREAD_WORKER_OUTPUT 0x520006u /* KtBoolean, rows straight to the driver */

#define KI_MULTITHREAD_TASK_STRIPES 0u
#define KI_MULTITHREAD_TASK_SPLIT 1u

/* ---- message codes (0 and above: an image row with that y) ------------------------ */
#define KI_MT_MSG_PACKET_DONE (-2)   /* worker: 4 bytes, 0 finished, 1 still active */
#define KI_MT_MSG_INTERRUPT (-3)     /* worker failed or saw an interrupt */
#define KI_MT_MSG_TERMINATE (-4)     /* farmer: terminate; worker: terminated */
#define KI_MT_MSG_PACKET (-5)        /* farmer: a work packet */
#define KI_MT_MSG_TEXT (-6)          /* worker: a text line with its NUL */
#define KI_MT_MSG_IGNORED (-8)
#define KI_MT_MSG_POLL (-9)          /* worker: interrupt poll */
#define KI_MT_MSG_READY (-10)        /* worker: ready */
#define KI_MT_MSG_IMAGE_READ (-11)   /* worker: file name with its NUL */
#define KI_MT_MSG_REPLY (-12)        /* farmer, reply channel: pointer-sized answer */
#define KI_MT_MSG_IMAGE_DESTROY (-13) /* worker: the image handle */
#define KI_MT_MSG_HALT (-14)         /* farmer: halt */
#define KI_MT_MSG_HALT_ACK (-15)     /* worker: halt acknowledged */
#define KI_MT_MSG_PP_PROGRESS (-16)  /* worker: one post-processing progress step */

/* Longest worker text forwarded whole, with its NUL (longer text is cut to fit). */
#define KI_MT_TEXT_MAX 256u

/* ---- progress ids ------------------------------------------------------------------ */
#define KI_PROGRESS_MULTITHREAD_BEGIN 0x520103u
#define KI_PROGRESS_MULTITHREAD_VALUE 0x520105u
#define KI_PROGRESS_MULTITHREAD_END 0x520109u

/* ---- ids of the internal call-back table --------------------------------------------- */
#define KI_CB_MULTITHREAD_ONCE_CREATE 0x520001u
#define KI_CB_MULTITHREAD_ONCE 0x520002u
#define KI_CB_MULTITHREAD_ONCE_DESTROY 0x520003u
#define KI_CB_MULTITHREAD_IMAGE_READ 0x52000Au
#define KI_CB_MULTITHREAD_IS_FARMING 0x52000Bu
#define KI_CB_MULTITHREAD_SCANLINE_OUTPUT 0x52000Cu
#define KI_CB_MULTITHREAD_IS_MULTITHREADING 0x52000Du
#define KI_CB_MULTITHREAD_IMAGE_DESTROY 0x52000Eu

/* Ids that a task kind's entry function answers with its functions. */
#define KI_MT_TASK_FN_CREATE 0x520004u
#define KI_MT_TASK_FN_DESTROY 0x520005u
#define KI_MT_TASK_FN_FINISHED 0x520006u
#define KI_MT_TASK_FN_NEXT 0x520007u
#define KI_MT_TASK_FN_RESET 0x520008u
#define KI_MT_TASK_FN_VIABLE 0x520009u
#define KI_MT_TASK_FN_RETURN_PACKET 0x520437u

/* Free-list ids of the module. */
#define KI_FREELIST_MULTITHREAD_MESSAGE 0x520001u
#define KI_FREELIST_MULTITHREAD_QUEUE_NODE 0x520002u

/* ---- types ---------------------------------------------------------------------------- */
typedef struct _KtMultiThreadQueue *KtMultiThreadQueue;
typedef struct _KtMultiThreadStack *KtMultiThreadStack;
typedef struct _KtMultiThreadChannel *KtMultiThreadChannel;
typedef struct _KtMultiThreadTask *KtMultiThreadTask;
typedef struct _KtMultiThreadOnce *KtMultiThreadOnce;

/* Farmer message handlers and packet handlers: (code, data, user data) -> status. */
typedef KtStatus (*KtMultiThreadHandler)(KtInt32 code, void *data, void *user);
/* The function every worker thread runs (KiMultiThreadWorkerBegin ... WorkerEnd). */
typedef void (*KtMultiThreadThreadFunc)(void);
/* Worker init and term functions, once functions: (argument) -> status. */
typedef KtStatus (*KtMultiThreadFunc)(void *argument);
/* A row output function: (row y, row data) -> status. */
typedef KtStatus (*KtMultiThreadRowOutput)(KtInt32 y, void *data);
/* A task kind's entry: answers a KtFunc for each KI_MT_TASK_FN_ id it has. */
typedef KtStatus (*KtMultiThreadTaskEntry)(KtNat32 id, _data *answer);

/* The functions of a task kind. */
typedef KtStatus (*KtMultiThreadTaskCreateFunc)(const void *data, void **state);
typedef KtStatus (*KtMultiThreadTaskDestroyFunc)(void *state);
typedef KtBoolean (*KtMultiThreadTaskFinishedFunc)(void *state);
typedef KtStatus (*KtMultiThreadTaskNextFunc)(void *state, void **packet, KtNat32 *size);
typedef KtStatus (*KtMultiThreadTaskReturnFunc)(void *state, const void *packet);
typedef KtStatus (*KtMultiThreadTaskResetFunc)(void *state);
typedef KtBoolean (*KtMultiThreadTaskViableFunc)(void *state);

/* A sub-image: first x, last x, first y, last y, inclusive. An image-task packet has
 * the same form: the columns of the task and the rows of the packet. */
typedef struct {
  KtInt32 first_x, last_x, first_y, last_y;
} KtMultiThreadSubImage;

/* The image description the farmer hands to the real driver's extended image output:
 * the sub-image, the flush flag (1) and the pixel format (0, 3 or 4), and a word
 * passed through (0). */
typedef struct {
  KtInt32 first_x, last_x, first_y, last_y;
  KtInt32 flag;
  KtInt32 format;
  KtInt32 reserved;
} KtMultiThreadImageDescription;

/* ---- module entry ------------------------------------------------------------------------ */
KI_API KtStatus KiEntryMultiThread(KtNat32 query, _data *answer);

/* ---- farm ---------------------------------------------------------------------------------- */
KI_API KtInt32 KiMultiThreadThreads(void);
KI_API KtStatus KiMultiThreadBegin(KtMultiThreadTask task);
KI_API KtStatus KiMultiThreadEnd(void);
KI_API KtStatus KiMultiThreadSetImageInfo(KtNat32 bytes_per_pixel, KtNat32 width, KtNat32 height);
KI_API KtStatus KiMultiThreadFarmerBegin(KtMultiThreadThreadFunc thread_function);
KI_API KtStatus KiMultiThreadFarmer(KtMultiThreadHandler handler, void *user);
KI_API KtStatus KiMultiThreadFarmerEnd(void);
KI_API KtStatus KiMultiThreadWorkerBegin(KtMultiThreadFunc init, void *argument);
KI_API KtStatus KiMultiThreadWorker(KtMultiThreadHandler handler, void *user);
KI_API KtStatus KiMultiThreadWorkerEnd(KtMultiThreadFunc term, void *argument, KtStatus status);
KI_API KtStatus KiMultiThreadWorkerFinished(void);
KI_API KtStatus KiMultiThreadWorkerActive(void);

KI_API KtBoolean KiMultiThreadIsMultiThreading(void);
KI_API KtBoolean KiMultiThreadIsFarming(void);
KI_API KtBoolean KiMultiThreadIsFarmer(void);
KI_API KtBoolean KiMultiThreadIsWorker(void);
KI_API KtBoolean KiMultiThreadIsWorkerTerminating(void);

/* Messages between the farmer and its workers; the buffer holder grows as needed
 * (KiReallocate) and stays the caller's. */
KI_API KtStatus KiMultiThreadWorkerOutput(KtInt32 code, const void *data, KtNat32 length);
KI_API KtStatus KiMultiThreadFarmerOutput(KtInt32 code, const void *data, KtNat32 length);
KI_API KtStatus KiMultiThreadWorkerInput(KtInt32 *code, void **buffer, KtNat32 *capacity);
KI_API KtStatus KiMultiThreadFarmerInput(KtInt32 *code, void **buffer, KtNat32 *capacity);

KI_API void *KiMultiThreadImageRead(const char *name);
KI_API KtStatus KiMultiThreadImageDestroy(void *image);
KI_API KtStatus KiMultiThreadScanlineOutput(void *data, KtInt32 row, KtMultiThreadRowOutput output);
KI_API KtStatus KiMultiThreadDriverSetup(const _data *scanline_output);

/* ---- tasks -------------------------------------------------------------------------------- */
KI_API KtMultiThreadTask KiMultiThreadTaskCreate(KtMultiThreadTaskEntry entry, const void *data,
                                                 KtNat32 size);
KI_API KtMultiThreadTask KiMultiThreadTaskImageHStripe(const KtMultiThreadSubImage *subimage);
KI_API KtMultiThreadTask KiMultiThreadTaskImageHSplit(const KtMultiThreadSubImage *subimage);
/* A task handing out the elements of a ring of {next, element} nodes, starting at
 * the node the list names, one element per packet. */
KI_API KtMultiThreadTask KiMultiThreadTaskPrimitiveList(KtGenericReference list);
KI_API KtStatus KiMultiThreadTaskDestroy(KtMultiThreadTask task);
KI_API KtStatus KiMultiThreadTaskReset(KtMultiThreadTask task);
KI_API KtStatus KiMultiThreadTaskNext(void **packet, KtNat32 *size, KtMultiThreadTask task);
KI_API KtBoolean KiMultiThreadTaskFinished(KtMultiThreadTask task);
KI_API KtBoolean KiMultiThreadTaskViable(KtMultiThreadTask task);
KI_API KtStatus KiMultiThreadTaskGetData(KtMultiThreadTask task, void *out);
KI_API KtStatus KiMultiThreadTaskGetSubimage(KtMultiThreadTask task, KtMultiThreadSubImage *out);
KI_API KtStatus KsMultiThreadTaskSetData(KtMultiThreadTask task, const void *data, KtNat32 size);

/* ---- channels ------------------------------------------------------------------------------ */
KI_API KtMultiThreadChannel KiMultiThreadChannelCreate(void *owner);
KI_API KtStatus KiMultiThreadChannelDestroy(KtMultiThreadChannel channel);
KI_API KtStatus KiMultiThreadChannelPush(KtInt32 code, const void *data, KtNat32 length,
                                         KtMultiThreadChannel channel);
KI_API KtStatus KiMultiThreadChannelPop(KtInt32 *code, void **buffer, KtNat32 *capacity,
                                        KtMultiThreadChannel channel);
KI_API KtStatus KiMultiThreadChannelFlush(KtMultiThreadHandler handler, void **buffer,
                                          KtNat32 *capacity, KtMultiThreadChannel channel, void *user);

/* ---- once-blocks ------------------------------------------------------------------------------ */
KI_API KtMultiThreadOnce KiMultiThreadOnceCreate(void);
KI_API KtStatus KiMultiThreadOnce(KtMultiThreadOnce block, KtMultiThreadFunc function, void *argument);
KI_API KtStatus KiMultiThreadOnceReset(KtMultiThreadOnce block);
KI_API KtStatus KiMultiThreadOnceResetAll(void);
KI_API KtStatus KiMultiThreadOnceDestroy(KtMultiThreadOnce block);
KI_API KtStatus KiMultiThreadWorkerOnce(KtMultiThreadFunc function, void *argument);

/* ---- lower-level farm control ------------------------------------------------------------------- */
KI_API KtStatus KsMultiThreadPostProcessProgress(void);
KI_API void KsMultiThreadSetWorkerInterrupt(KtStatus word);
KI_API KtStatus KsMultiThreadCreateChannels(void);
KI_API KtStatus KsMultiThreadDestroyChannels(void);
KI_API KtStatus KsMultiThreadFlushChannels(void);
KI_API KtStatus KsMultiThreadWorkersTerminate(void);
KI_API KtStatus KsMultiThreadWorkersRestart(void);
KI_API void KsMultiThreadSetMultiThreading(KtBoolean flag);
KI_API void KsMultiThreadSetWorker(KtBoolean flag);
KI_API KtStatus KsMultiThreadDriverCreate(void);

/* ---- blocking queue and stack of pointer-sized values --------------------------------------------- */
KI_API KtMultiThreadQueue KiMultiThreadQueueCreate(KtNat32 capacity);
KI_API KtStatus KiMultiThreadQueueDestroy(KtMultiThreadQueue queue);
KI_API KtStatus KiMultiThreadQueuePush(void *value, KtMultiThreadQueue queue);
KI_API KtStatus KiMultiThreadQueuePop(void **value, KtMultiThreadQueue queue);
KI_API KtNat32 KiMultiThreadQueueLength(KtMultiThreadQueue queue);

KI_API KtMultiThreadStack KiMultiThreadStackCreate(KtNat32 capacity);
KI_API KtStatus KiMultiThreadStackDestroy(KtMultiThreadStack stack);
KI_API KtStatus KiMultiThreadStackPush(void *value, KtMultiThreadStack stack);
KI_API KtStatus KiMultiThreadStackPop(void **value, KtMultiThreadStack stack);
KI_API KtNat32 KiMultiThreadStackLength(KtMultiThreadStack stack);

#endif /* KI_KIMULTIT_H */
