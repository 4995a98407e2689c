/*
 * ki_kernel.h - the kernel's call interface: module table and lifecycle, id
 * dispatch, module contexts, diagnostics, threads and locks, typed values and
 * version words.
 */
#ifndef KI_KERNEL_H
#define KI_KERNEL_H

#include <stdio.h>

#include "ki_types.h"

/* ---- module numbers and ids of module 1 --------------------------------- */
#define KI_MODULE_SYSTEM 1u
#define KI_MODULE_MEMORY 17u
#define KI_MODULE_FORBIDDEN 7u

/* Module 1's replaceable hooks (call-back ids). */
#define KI_CB_DIAGNOSTIC_OUTPUT 0x10000u
#define KI_CB_JOURNAL_TEXT 0x10001u
#define KI_CB_FREELIST_CREATE 0x10002u
#define KI_CB_FREELIST_DESTROY 0x10003u
#define KI_CB_FREELIST_ALLOCATE 0x10004u
#define KI_CB_FREELIST_DEALLOCATE 0x10005u
#define KI_CB_FREELIST_PURGE 0x10006u
#define KI_CB_PAGE_CREATE 0x10007u
#define KI_CB_PAGE_DESTROY 0x10008u
#define KI_CB_PAGE_ALLOCATE 0x10009u
#define KI_CB_PAGE_DEALLOCATE 0x1000Au
#define KI_CB_INTERRUPT_CHECK 0x1000Bu
#define KI_CB_PROGRESS 0x1000Cu
#define KI_CB_PRE_EXECUTE 0x1000Du
#define KI_CB_POST_EXECUTE 0x1000Eu
#define KI_CB_EXECUTE 0x1000Fu
#define KI_CB_PAGE_APPEND 0x10010u
#define KI_CB_PAGE_PURGE 0x10011u
#define KI_CB_FILE_OPEN 0x10012u
#define KI_CB_FILE_CLOSE 0x10013u
#define KI_CB_FILE_SEARCH 0x10014u
#define KI_CB_FREELIST_CREATE_VARIABLE 0x10015u
#define KI_CB_TERMINATE 0x10017u
#define KI_CB_PUBLIC_FIRST 0x10400u

/* Controls of module 1. */
#define KI_CTL_MESSAGE_FILE 0x10001u
#define KI_CTL_DIAGNOSTIC_FILE 0x10002u
#define KI_CTL_SEVERITY_MASK 0x10003u
#define KI_CTL_APPLICATION_WORD 0x10004u
#define KI_CTL_STATUS_WORD 0x10007u
#define KI_CTL_EXECUTE_REPEAT 0x1000Bu
#define KI_CTL_EXECUTE_TIMING 0x1000Cu
#define KI_CTL_TIME_VALUE 0x1000Du
#define KI_CTL_PROGRESS_STYLE 0x10013u
#define KI_CTL_INTERFACE 0x10015u
#define KI_CTL_ALT_INTERFACE 0x10016u

/* Execute of module 1: module information diagnostics. */
#define KI_EXEC_MODULE_INFO 0x10001u

/* Progress controls kept with every module. */
#define KI_PROGRESS_ENABLED 0x100u
#define KI_PROGRESS_MASK 0x200u

/* ---- hook signatures ------------------------------------------------------ */
typedef struct {
  KtType type; /* KI_TYPE_INT32, NAT32, DOUBLE, STRING or POINTER */
  KtNat32 reserved;
  union {
    KtInt32 int32;
    KtNat32 nat32;
    KtDouble dbl;
    const char *string;
    const void *ptr;
  } value;
} KtDiagnosticArg;

#define KI_DIAGNOSTIC_MAX_ARGS 20u

typedef KtStatus (*KtDiagnosticOutputFunc)(KtStatus status, KtNat32 number, KtNat32 module,
                                           KtNat32 count, const KtDiagnosticArg *args);
typedef KtStatus (*KtJournalTextFunc)(const char *text);
typedef KtNat32 (*KtInterruptCheckFunc)(void);
typedef KtStatus (*KtProgressFunc)(KtNat32 id, _data *value);
typedef KtStatus (*KtPreExecuteFunc)(KtNat32 *word);
typedef KtStatus (*KtPostExecuteFunc)(KtNat32 word);
typedef KtStatus (*KtTerminateHookFunc)(KtNat32 *scratch);

typedef KtStatus (*KtContextCopyFunc)(void *master, void **entry);
typedef KtStatus (*KtContextDeleteFunc)(void *context);
typedef KtStatus (*KtContextUpdateFunc)(void *context);

/* ---- thread types --------------------------------------------------------- */
typedef struct _KtThread *KtThread;
typedef struct _KtThreadLock *KtThreadLock;
typedef struct _KtThreadLockRecursive *KtThreadLockRecursive;
typedef struct _KtThreadLockReadWrite *KtThreadLockReadWrite;
typedef struct _KtThreadSignal *KtThreadSignal;
typedef struct _KtThreadSemaphore *KtThreadSemaphore;
typedef struct _KtThreadSpecificData *KtThreadSpecificData;
typedef void (*KtThreadStartFunc)(void *argument);
typedef void (*KtThreadCompletionFunc)(void *argument);

#define KI_TSD_KEYS 128u

/* ---- module table and lifecycle ------------------------------------------ */
KI_API KtStatus KiSystemInitialise(void);
KI_API KtStatus KiSystemStart(void);
KI_API KtStatus KiSystemUpdate(void);
KI_API KtStatus KiSystemPurge(void);
KI_API KtStatus KiSystemGarbageCollect(void);
KI_API KtStatus KiSystemTerminate(void);
KI_API KtStatus KiInstallModule(KtModuleEntry entry);
KI_API KtNat32 KiModuleFindIdByName(const char *name);
KI_API KtNat32 KiModuleRegister(const char *name);
KI_API KtStatus KiModuleGetList(KtNat32 *count, const char ***names);
KI_API const char *KiModuleString(KtNat32 module);
KI_API KtStatus KiModuleIsInitialised(KtNat32 module, KtBoolean report);
KI_API KtBoolean KiModuleIsMultithreaded(KtNat32 module);
KI_API KtNat32 KiModuleGetVersion(KtNat32 module);
KI_API KtStatus KiModuleVersionDiagnostic(KtNat32 module);
KI_API void *KiModuleInterfaceGet(const char *name);
KI_API void *KiModuleAltInterfaceGet(const char *name);
KI_API KtStatus KsModuleUpdate(const char *name);
KI_API KtBoolean KiSystemGetStarting(void);
KI_API KtStatus KiSystemSetStarting(KtBoolean flag);
KI_API KtStatus KiSystemDumpModuleInfo(FILE *file);

/* Progress settings of a module (the progress functions reach these). */
KI_API KtStatus KsModuleProgressControlSet(KtNat32 module, KtNat32 id, _data *value);
KI_API KtStatus KsModuleProgressControlGet(KtNat32 module, KtNat32 id, _data *answer);
KI_API const char *KsModuleProcessName(KtNat32 module, KtNat32 process);
KI_API KtStatus KsModuleProgressReport(KtNat32 id, _data *value);

/* ---- controls, executes, call-backs --------------------------------------- */
KI_API KtStatus KiControlSet(KtNat32 id, _data *value);
KI_API KtStatus KiControlGet(KtNat32 id, _data *answer);
KI_API KtStatus KiExecute(KtNat32 id);
KI_API KtStatus KiExecuteGet(KtNat32 *id);
KI_INNER KtStatus ks_ss_execute_set(KtNat32 id);
KI_API KtFunc KiCallBackGet(KtNat32 id);
KI_API KtStatus KsCallBackSet(KtNat32 id, KtFunc function);
KI_API KtStatus KiCallBackSet(KtNat32 id, KtFunc function);

/* ---- module contexts ------------------------------------------------------ */
KI_API KtStatus KiContextRegister(KtNat32 module, void *context, KtContextCopyFunc copy,
                                  KtContextDeleteFunc del, KtContextUpdateFunc update);
KI_API KtStatus KiContextUnregister(KtNat32 module);
KI_API void *KiContext(KtNat32 module);
KI_API void *KiContextDebug(KtNat32 module);
KI_API KtStatus KiContextCopy(void);
KI_API KtStatus KiContextDestroy(void);

/* ---- status and diagnostics ------------------------------------------------ */
KI_API KtStatus KiDiagnosticBegin(KtStatus status, KtNat32 number, KtNat32 module);
KI_API KtStatus KiDiagnosticInt32(KtInt32 value);
KI_API KtStatus KiDiagnosticNat32(KtNat32 value);
KI_API KtStatus KiDiagnosticDouble(KtDouble value);
KI_API KtStatus KiDiagnosticString(const char *text);
KI_API KtStatus KiDiagnosticGenericPtr(const void *pointer);
KI_API KtStatus KiDiagnosticEnd(void);
KI_API KtStatus KsDiagnosticFormat(char *buffer, KtNat32 size, KtStatus status, KtNat32 number,
                                   KtNat32 module, KtNat32 count, const KtDiagnosticArg *args);
KI_INNER KtStatus ks_default_diagnostic(KtStatus status, KtNat32 number, KtNat32 module,
                                      KtNat32 count, const KtDiagnosticArg *args);
KI_API KtStatus KiAssert(const char *file, KtInt32 line);
KI_API KtNat32 KiAlignmentGet(void);
/* ORs bits into the system status word (atomically); the word is never cleared. */
KI_API void KsSystemStatusOr(KtStatus bits);
KI_API KtStatus KsSystemStatusGet(void);

/* ---- threads, locks, signals, semaphores, thread-specific data -------------- */
KI_API KtThread KiThreadCreate(KtThreadStartFunc start, void *argument,
                               KtThreadCompletionFunc completion);
KI_API KtStatus KiThreadJoin(KtThread thread, KtStatus *status);
KI_API KtStatus KiThreadExit(KtStatus status);
KI_API void *KiThreadSelf(void);
KI_API KtNat32 KiThreadProcessors(void);
KI_API void *KiThreadMain(void);
KI_API void *KiThreadRender(void);
KI_API KtStatus KsThreadMainSet(void *thread);
KI_API KtStatus KsThreadRenderSet(void *thread);
KI_API KtBoolean KiThreadIsChild(void);
KI_API KtStatus KsThreadRenderInitialise(void);
KI_API KtStatus KsThreadRenderTerminate(void);
KI_API KtStatus KiThreadBegin(void);
KI_API KtStatus KiThreadEnd(void);
/* Non-zero while a thread made by KiThreadCreate has not been joined. */
KI_API KtBoolean KsThreadsActive(void);

KI_API KtThreadLock KiThreadLockCreate(void);
KI_API KtStatus KiThreadLockDestroy(KtThreadLock lock);
KI_API void KiThreadDebugLock(KtThreadLock lock, KtStatus *status);
KI_API void KiThreadDebugUnlock(KtThreadLock lock, KtStatus *status);
KI_API KtStatus KiThreadLockNameSet(KtThreadLock lock, const char *name);
KI_API KtStatus KiThreadLockNameGet(KtThreadLock lock, const char **name);

KI_API KtThreadLockRecursive KiThreadLockRecursiveCreate(void);
KI_API KtStatus KiThreadLockRecursiveDestroy(KtThreadLockRecursive lock);
KI_API void KiThreadLockRecursive(KtThreadLockRecursive lock, KtStatus *status);
KI_API void KiThreadUnlockRecursive(KtThreadLockRecursive lock, KtStatus *status);

KI_API KtThreadLockReadWrite KiThreadLockReadWriteCreate(void);
KI_API KtStatus KiThreadLockReadWriteDestroy(KtThreadLockReadWrite lock);
KI_API KtStatus KiThreadLockReadWrite(KtThreadLockReadWrite lock, KtBoolean write, KtStatus *status);
KI_API KtStatus KiThreadUnlockReadWrite(KtThreadLockReadWrite lock, KtBoolean write,
                                        KtStatus *status);

KI_API KtThreadSignal KiThreadSignalCreate(void);
KI_API KtStatus KiThreadSignalDestroy(KtThreadSignal signal);
KI_API void KiThreadSignal(KtThreadSignal signal, KtStatus *status);
KI_API void KiThreadSignalBroadcast(KtThreadSignal signal, KtStatus *status);
KI_API KtStatus KiThreadDebugWait(KtThreadSignal signal, KtThreadLock lock, KtStatus *status);
KI_API KtStatus KiThreadDebugTimedWait(KtThreadSignal signal, KtThreadLock lock, KtDouble seconds,
                                       KtStatus *status);
/* Waits on the signal with the lock held (the lock is released while waiting). */
KI_API void KsThreadSignalWait(KtThreadSignal signal, KtThreadLock lock, KtStatus *status);
/* As KsThreadSignalWait, giving up after the given seconds; returns 1 when it timed out. */
KI_API KtBoolean KsThreadSignalTimedWait(KtThreadSignal signal, KtThreadLock lock,
                                         KtDouble seconds, KtStatus *status);

KI_API KtThreadSemaphore KiThreadSemaphoreCreate(void);
KI_API KtStatus KiThreadSemaphoreDestroy(KtThreadSemaphore semaphore);
KI_API KtStatus KiThreadSemaphoreClaim(KtThreadSemaphore semaphore);
KI_API KtStatus KiThreadSemaphoreRelease(KtThreadSemaphore semaphore);

KI_API KtThreadSpecificData KiThreadSpecificDataCreate(void);
KI_API KtStatus KiThreadSpecificDataDestroy(KtThreadSpecificData key);
KI_API KtStatus KiThreadDebugTSDSet(KtThreadSpecificData key, void *value);
KI_API void *KiThreadDebugTSDGet(KtThreadSpecificData key);

/* ---- typed values ----------------------------------------------------------- */
KI_API _data *KiDataCreate(void);
KI_API KtStatus KiDataDestroy(_data *record);
KI_API _data *KiDataArrayCreate(KtNat32 count);
KI_API KtStatus KiDataArrayDestroy(_data *array);
KI_API KtStatus KiDataArrayGetElement(const _data *array, KtNat32 index, _data *out);
KI_API KtStatus KiDataArraySetElement(_data *array, KtNat32 index, const _data *record);
KI_API KtStatus KiDataToString(const _data *record, const char **text);
KI_API KtStatus KiDataCompare(const _data *a, const _data *b, KtBoolean *equal);
KI_API KtInt32 KiDataIsEquivalent(const _data *record, KtType type);
KI_API KtStatus KiDataCoerce(_data *record, KtType type);
KI_API const char *KiDataGetTypeName(const _data *record);
KI_API const char *KiTypeGetTypeName(KtType type);
KI_API KtType KiTypeGetBaseType(KtType type);
KI_API KtType KiTypeGetTransferType(KtType type);
KI_API KtNat32 KiTypeGetTypeSize(KtType type);
KI_API KtNat32 KiTypeGetDefaultConstraintType(KtType type);
KI_API KtType KiTypeGetRangeBaseType(KtType type);
KI_API KtStatus KsDataScale(_data *record, KtFloat factor);

/* ---- version words ---------------------------------------------------------- */
#define KI_VERSION_UNKNOWN 0x400u
#define KI_VERSION_INCOMPATIBLE 0x800u
#define KI_VERSION_INVALID 0xC00u
#define KI_VERSION_SPECIAL_MASK 0xC00u
#define KI_VERSION_SYSTEM 0x07074303u

#define KI_VERSION_CURRENT 0x07070000u

/* A name and its value; tables of them end with a null name. */
typedef struct {
  const char *name;
  KtNat32 value;
} KtNameValue;

KI_API KtNat32 KiVersionConvert(KtNat32 word);
KI_API const char *KiVersionString(KtNat32 word);
KI_API KtNat32 KiVersionCurrent(void);
/* The text form ("7.7.4.3r"); the text lies in a per-thread buffer shared with KiVersionString. */
KI_API KtStatus KiVersionToString(KtNat32 word, const char **text);
KI_API KtStatus KiStringToVersion(const char *text, KtNat32 *word);
/* The named version constants, ended by a null name. */
KI_API const KtNameValue *KsVersionGetEnumerationValues(void);

#endif /* KI_KERNEL_H */
