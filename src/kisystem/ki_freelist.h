/*
 * ki_freelist.h - free lists (pools of fixed-size items carved from pages) and
 * generic reference lists (circular lists of pointers held by their last node).
 */
#ifndef KI_FREELIST_H
#define KI_FREELIST_H

#include "ki_types.h"

typedef struct _KtFreeList *KtFreeList;

/* A node of a generic reference list; a list's handle is its last node, whose
 * next is the first node; an empty list is null. */
typedef struct _KtGenericReference {
  struct _KtGenericReference *next;
  void *datum;
} _KtGenericReference;
typedef _KtGenericReference *KtGenericReference;

typedef void (*KtGenericDestroyFunc)(void *datum);
typedef void *(*KtGenericCopyFunc)(void *datum);

/* Layout: a free item holds the address of the next free item in its first
 * word; a page holds the address of the next page of its list in its last
 * word; item sizes are rounded up to a multiple of the item alignment. */
#define KI_FREELIST_LINK_SIZE 8u
#define KI_FREELIST_ITEM_ALIGN 8u
/* Defaults of the free-list controls. */
#define KI_FREELIST_DEFAULT_PAGE_SIZE 1024u
#define KI_FREELIST_DEFAULT_HEAP_BLOCK 0x20000u
#define KI_FREELIST_DEFAULT_THRESHOLD 64u

/* Diagnostics of KiMemoryDiagnostic (module 1): one per reported list, then the totals. */
#define KI_DIAG_FREELIST_REPORT 293u
#define KI_DIAG_FREELIST_TOTALS 294u

/* Signatures of module 1's free-list hooks (call-backs 0x10002-0x1000A, 0x10010,
 * 0x10011, 0x10015). A page source hands out pages to lists through a "heap"
 * handle of its own making. A hook must not call back into the list it serves. */
typedef KtFreeList (*KtFreeListCreateFunc)(KtNat32 id, KtNat32 item_size);
typedef KtFreeList (*KtFreeListCreateVariableFunc)(KtNat32 id, KtNat32 item_size, KtNat32 items_per_page);
typedef KtStatus (*KtFreeListDestroyFunc)(KtFreeList list);
typedef void *(*KtFreeListAllocateFunc)(KtFreeList list);
typedef KtStatus (*KtFreeListDeallocateFunc)(KtFreeList list, void *item);
typedef KtStatus (*KtFreeListPurgeFunc)(KtFreeList list);
typedef void *(*KtFreeListPageCreateFunc)(KtFreeList list, KtNat32 page_size);
typedef KtStatus (*KtFreeListPageDestroyFunc)(void *heap);
typedef void *(*KtFreeListPageAllocateFunc)(KtNat32 page_size, void *heap);
typedef KtStatus (*KtFreeListPageDeallocateFunc)(void *heap, void *page);
typedef KtStatus (*KtFreeListPageAppendFunc)(void *heap, void *other);
typedef KtStatus (*KtFreeListPagePurgeFunc)(void *heap);

/* Controls of the free lists (module 1). */
#define KI_CTL_FREELIST_RELEASE 0x10008u
#define KI_CTL_FREELIST_PAGE_SIZE 0x10009u
#define KI_CTL_FREELIST_GC 0x1000Eu
#define KI_CTL_FREELIST_HEAP_BLOCK 0x10011u
#define KI_CTL_FREELIST_THRESHOLD 0x10012u
#define KI_CTL_FREELIST_SMALL_PAGES 0x10014u

/* Free-list id of the system's generic references. */
#define KI_FREELIST_GENERIC_REFERENCE 0x10002u

KI_API KtFreeList KiFreeListCreate(KtNat32 id, KtNat32 item_size);
KI_API KtFreeList KiFreeListCreateDebug(KtNat32 id, KtNat32 item_size);
KI_API KtFreeList KiFreeListCreateVariable(KtNat32 id, KtNat32 item_size, KtNat32 items_per_page);
KI_API KtFreeList KiFreeListCreateVariableDebug(KtNat32 id, KtNat32 item_size, KtNat32 items_per_page);
KI_API KtFreeList KiFreeListChildCreate(KtFreeList parent);
KI_API KtFreeList KiFreeListChildCreateDebug(KtFreeList parent);
KI_API KtStatus KiFreeListDestroy(KtFreeList list);
KI_API KtStatus KiFreeListChildDestroy(KtFreeList child);
KI_API void *KiFreeListAllocate(KtFreeList list);
KI_API KtStatus KiFreeListDeallocate(KtFreeList list, void *item);
KI_API KtStatus KiFreeListPurge(KtFreeList list);
KI_API KtStatus KiFreeListGarbageCollect(KtFreeList list);
KI_API KtStatus KiFreeListAppend(KtFreeList list, KtFreeList other);
KI_API KtStatus KiFreeListThreadSafetySet(KtFreeList list, KtBoolean single_thread);
KI_API KtBoolean KiFreeListThreadSafetyGet(KtFreeList list);
KI_API KtStatus KiMemoryDiagnostic(KtNat32 filter);

KI_API KtGenericReference KiGenericReferenceCreate(void *datum);
KI_API KtGenericReference KiGenericReferenceAppend(KtGenericReference list, KtGenericReference other);
KI_API KtGenericReference KiGenericListCreate(KtNat32 count, void *const *items);
KI_API KtStatus KiGenericReferenceDestroy(KtGenericReference list, KtGenericDestroyFunc destroy);
KI_API KtGenericReference KiGenericReferenceRemove(KtGenericReference list, KtGenericReference *node);
KI_API KtGenericReference KiGenericReferenceCopy(KtGenericReference list, KtGenericCopyFunc copy);
KI_API KtFreeList KiGenericReferenceGetFreeList(void);
KI_API KtStatus KiGenericReferenceDebug(void);
KI_API KtGenericReference KiGenericReferenceGetNext(KtGenericReference node);
KI_API KtStatus KiGenericReferenceSetNext(KtGenericReference node, KtGenericReference next);
KI_API void *KiGenericReferenceGetItem(KtGenericReference node);
KI_API KtStatus KiGenericReferenceSetItem(KtGenericReference node, void *datum);
KI_API KtFreeList KiGenericReferenceGeneratorCreate(void);
KI_API KtFreeList KiGenericReferenceGeneratorDebugCreate(void);
KI_API KtGenericReference KiGenericReferenceGeneratorAllocate(void *datum, KtFreeList generator);
KI_API KtStatus KiGenericReferenceGeneratorDeallocate(KtGenericReference list, KtGenericDestroyFunc destroy,
                                                      KtFreeList generator);
KI_API KtGenericReference KiGenericReferenceGeneratorCopy(KtGenericReference list, KtGenericCopyFunc copy,
                                                          KtFreeList generator);
KI_API KtGenericReference KiGenericGeneratorListCreate(KtNat32 count, void *const *items,
                                                       KtFreeList generator);
KI_API KtStatus KiGenericReferenceGeneratorDestroy(KtFreeList generator);

#endif /* KI_FREELIST_H */
