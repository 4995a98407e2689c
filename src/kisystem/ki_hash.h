/*
 * ki_hash.h - associative containers keyed by pointer-sized values (addresses,
 * or numbers cast to a pointer): chained hash tables with a prime number of
 * buckets, and height-balanced (AVL) binary trees that keep their keys in
 * order. Keys are compared in full as unsigned pointer-sized numbers. Their
 * records come from system free lists. A table or tree takes no lock: one
 * thread at a time.
 */
#ifndef KI_HASH_H
#define KI_HASH_H

#include "ki_types.h"

typedef struct _KtHashTable *KtHashTable;
typedef struct _KtBinaryTree *KtBinaryTree;

/* Called on a tree node's data when the node is removed or the tree destroyed. */
typedef void (*KtBinaryTreeDestroyFunc)(void *data);

/* Free-list ids of the records. */
#define KI_FREELIST_HASH_TABLE 0x10006u
#define KI_FREELIST_HASH_RECORD 0x10007u
#define KI_FREELIST_TREE_HEADER 0x10008u
#define KI_FREELIST_TREE_NODE 0x10009u

/* ---- hash tables ---------------------------------------------------------------------
 * A key's bucket is the key modulo the number of buckets; a new key goes to the
 * head of its bucket. */

/* A table of at least `size` buckets: raised to 5, made odd, then to the next
 * prime (0 -> 5, 8 -> 11, 100 -> 101). Null when no memory. */
KI_API KtHashTable KiHashTableCreate(KtNat32 size);
/* Returns every record and frees the table; null is accepted. */
KI_API KtStatus KiHashTableDestroy(KtHashTable table);
/* Empties *table when it has at least `size` buckets, else replaces it by a new
 * table of `size` (null and 0x20000006 when that cannot be made). */
KI_API KtStatus KiHashTableReset(KtHashTable *table, KtNat32 size);
/* Stores value under key, replacing the value of a key already there.
 * 0x20000006 when no record can be had. */
KI_API KtStatus KiHashTableStoreRecord(KtHashTable table, void *key, void *value);
/* The value stored under key; null when absent. */
KI_API void *KiHashTableExtractRecord(KtHashTable table, void *key);
/* A walk over every record, bucket by bucket from 0, each bucket newest first:
 * 1 and the record's key and value (either out pointer may be null), 0 at the
 * end. One walk at a time per table; storing during a walk is not supported. */
KI_API KtBoolean KiHashTableGetFirst(KtHashTable table, void **key, void **value);
KI_API KtBoolean KiHashTableGetNext(KtHashTable table, void **key, void **value);

/* ---- binary trees --------------------------------------------------------------------
 * Null is no key: it cannot be inserted and stands for "none" in answers. */

/* An empty tree; destroy (may be null) is called on the data of removed nodes. */
KI_API KtBinaryTree KiBinaryTreeCreate(KtBinaryTreeDestroyFunc destroy);
/* Frees every node (calling the destroy function on its data) and the tree;
 * 0x40000012 for null. */
KI_API KtStatus KiBinaryTreeDestroy(KtBinaryTree tree);
/* Adds key with data, or gives an existing key the new data (the old data is not
 * destroyed). 0x20000006 when no node can be had; null tree or key: 0, nothing done. */
KI_API KtStatus KiBinaryTreeInsert(KtBinaryTree tree, void *key, void *data);
/* Removes key (its data goes to the destroy function): 0, 2 when absent,
 * 0x40000012 for a null tree or key. */
KI_API KtStatus KiBinaryTreeRemove(KtBinaryTree tree, void *key);
/* *data = the data of key: 0, or 2 and null when absent; a null tree or key gives
 * 0 and null. */
KI_API KtStatus KiBinaryTreeGetData(KtBinaryTree tree, void *key, void **data);
/* Smallest and largest key; an empty or null tree gives null and 0x40000012. */
KI_API KtStatus KiBinaryTreeGetFirstNode(KtBinaryTree tree, void **key);
KI_API KtStatus KiBinaryTreeGetLastNode(KtBinaryTree tree, void **key);
/* The smallest key greater than `key` (which need not be in the tree), or the
 * smallest key of the tree when there is none; an empty or null tree gives null
 * and 0x40000012. A walk over all keys starts at the first key and ends when the
 * answer is not greater than the key asked. */
KI_API KtStatus KiBinaryTreeGetNextNode(void *key, KtBinaryTree tree, void **next);

#endif /* KI_HASH_H */
