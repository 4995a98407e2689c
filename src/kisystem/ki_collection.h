/*
 * ki_collection.h - collections of tagged elements with several sorted views
 * (indexes), and histories: collections of versioned elements that answer which
 * element is valid at a given version.
 *
 * Every element begins with a header: a 32-bit kind word (its low 16 bits are the
 * kind, 0x1000-0x1FFF) and a 32-bit id; named kinds (0x1100-0x11FF) add a name,
 * versioned kinds (0x1120-0x112F) a version word after it. Owners initialise their
 * records with the header functions below and set their own kind on top.
 *
 * A collection belongs to one thread at a time; it takes no locks.
 */
#ifndef KI_COLLECTION_H
#define KI_COLLECTION_H

#include <stdio.h>

#include "ki_types.h"

/* ---- element headers ---------------------------------------------------------- */
typedef struct _KtCollectable {
  KtNat32 kind;
  KtNat32 id;
} KtCollectable;

typedef struct _KtNamedCollectable {
  KtNat32 kind;
  KtNat32 id;
  const char *name;
} KtNamedCollectable;

typedef struct _KtHistoryElement {
  KtNat32 kind;
  KtNat32 id;
  const char *name;
  KtNat32 version;
} KtHistoryElement;

#define KI_KIND_COLLECTABLE 0x1000u
#define KI_KIND_NAMED_COLLECTABLE 0x1100u
#define KI_KIND_COLLECTION 0x1110u
#define KI_KIND_HISTORY 0x1111u
#define KI_KIND_HISTORY_ELEMENT 0x1120u

/* ---- indexes -------------------------------------------------------------------- */
/* Built-in index numbers; user indexes are numbered from 256. */
enum {
  KI_COLLECTION_INDEX_INSERTION = 0, /* key KtNat32: the position */
  KI_COLLECTION_INDEX_ID = 1,        /* key KtNat32: the element id */
  KI_COLLECTION_INDEX_NAME = 2,      /* key KtString: the element name */
  KI_COLLECTION_INDEX_VERSION = 3,   /* key KtNat32: the element version */
  KI_COLLECTION_BUILT_IN_INDEXES = 4,
  KI_COLLECTION_INDEX_USER = 256
};

/* Search modes. */
#define KI_COLLECTION_SEARCH_EXACT 0
#define KI_COLLECTION_SEARCH_BELOW (-1) /* nearest below the key when none equals it */
#define KI_COLLECTION_SEARCH_ABOVE 1    /* nearest above the key when none equals it */

/* (key, element) -> 0 match, 1 the key lies above the element, -1 below. */
typedef KtInt32 (*KtCollectionCompareFunc)(const _data *key, const void *element);
/* (pointer to element pointer, pointer to element pointer) -> -1, 0 or 1. */
typedef KtInt32 (*KtCollectionOrderFunc)(const void *a, const void *b);
/* Destroys an element (called with the element and 0); non-zero stops the destroy. */
typedef KtStatus (*KtCollectionElementDestroyFunc)(void *element, KtNat32 flag);
/* Writes one element on the open file. */
typedef KtStatus (*KtCollectionElementDumpFunc)(FILE *file, void *element);
/* A copy of the element, or null. */
typedef void *(*KtCollectionElementCopyFunc)(void *element);

typedef struct _KtCollectionIndex {
  KtCollectionCompareFunc compare;
  KtCollectionOrderFunc order;
  KtNat32 number;
  KtBoolean requires_keys;
  KtNat32 count;
  KtNat32 capacity;
  void **elements;
} KtCollectionIndex;

/* A collection (kind 0x1110) or a history (0x1111): itself a named element, so
 * collections nest. */
typedef struct _KtCollection {
  KtNamedCollectable header;
  KtCollectionIndex *indexes[KI_COLLECTION_BUILT_IN_INDEXES];
  KtCollectionIndex **user_indexes;
  KtNat32 user_count;
} KtCollection;

typedef KtCollection KtHistory;

/* ---- element header operations ---------------------------------------------------- */
KI_API KtStatus KiCollectableInitialise(void *element, KtNat32 id);
KI_API KtStatus KiNamedCollectableInitialise(void *element, KtNat32 id, const char *name);
KI_API KtStatus KiHistoryElementInitialise(void *element, KtNat32 id, const char *name,
                                           KtNat32 version);
/* 0 when the element has a kind of that form, else 0x20000012. */
KI_API KtStatus KiCollectableIsValid(const void *element);
KI_API KtStatus KiNamedCollectableIsValid(const void *element);
KI_API KtStatus KiHistoryElementIsValid(const void *element);
KI_API KtStatus KiCollectableGetId(const void *element, KtNat32 *id);
KI_API KtStatus KiNamedCollectableGetName(const void *element, const char **name);
KI_API KtStatus KiHistoryElementGetVersion(const void *element, KtNat32 *version);

/* ---- collections ---------------------------------------------------------------------- */
/* The name is kept by pointer, not copied. */
KI_API KtCollection *KiCollectionCreate(const char *name);
KI_API KtStatus KiCollectionDestroy(KtCollection *collection, KtCollectionElementDestroyFunc destroy);
KI_API KtStatus KiCollectionAddElement(KtCollection *collection, void *element);
KI_API KtStatus KiCollectionAddList(KtCollection *collection, KtNat32 count, void **elements);
KI_API KtStatus KiCollectionRemoveElement(KtCollection *collection, void *element);
KI_API KtStatus KiCollectionCreateIndex(KtCollection *collection, KtNat32 index,
                                        KtCollectionCompareFunc compare, KtCollectionOrderFunc order,
                                        KtNat32 count, void **elements, KtNat32 flag);
KI_API KtStatus KiCollectionAddToIndex(KtCollection *collection, KtNat32 index, void *element);
KI_API KtStatus KiCollectionRemoveFromIndex(KtCollection *collection, KtNat32 index, void *element,
                                            const _data *key);
KI_API KtStatus KiCollectionGetCount(const KtCollection *collection, KtNat32 index, KtNat32 *count);
KI_API KtStatus KiCollectionGetElement(const KtCollection *collection, KtNat32 index,
                                       KtNat32 position, void **element);
KI_API KtStatus KiCollectionGetPosition(const KtCollection *collection, KtNat32 index,
                                        const void *element, KtNat32 *position);
KI_API KtStatus KiCollectionSearchBy(const KtCollection *collection, KtNat32 index, const _data *key,
                                     KtInt32 mode, KtNat32 *position, void **element);
KI_API KtStatus KiCollectionDump(FILE *file, const KtCollection *collection,
                                 KtCollectionElementDumpFunc dump);
/* Sorts every sorted index again (after the keys of elements changed). */
KI_API KtStatus KsCollectionUpdate(KtCollection *collection);
KI_API KtStatus KsCollectionCopy(const KtCollection *collection, KtCollectionElementCopyFunc copy,
                                 KtCollection **out);

/* ---- histories -------------------------------------------------------------------------- */
KI_API KtHistory *KiHistoryCreate(void);
/* A history whose record is `size` bytes (at least sizeof(KtHistory)): owners that
 * keep fields of their own after the history make it with this; the extra bytes
 * start zeroed and go with the history when it is destroyed. */
KI_API KtHistory *KsHistoryCreateSized(KtNat32 size);
KI_API KtStatus KiHistoryDestroy(KtHistory *history, KtCollectionElementDestroyFunc destroy);
KI_API KtStatus KiHistoryAddElement(KtHistory *history, void *element);
KI_API KtStatus KiHistoryAddList(KtHistory *history, KtNat32 count, void **elements);
KI_API KtStatus KiHistoryGetEarliestElement(const KtHistory *history, void **element);
KI_API KtStatus KiHistoryGetLatestElement(const KtHistory *history, void **element);
/* Mode -1 gives the element valid at the version (the greatest version not above it). */
KI_API KtStatus KiHistoryGetElementAtVersion(const KtHistory *history, KtNat32 version,
                                             KtInt32 mode, void **element);

#endif /* KI_COLLECTION_H */
