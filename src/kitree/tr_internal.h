/*
 * tr_internal.h - the contract between the files of the simple trees module: the
 * kind and tree records, the module record (one per process, under its lock) and
 * the steps each file supplies.
 *
 * Ownership. A kind owns its name, its file name and, once made, its material. A
 * tree record owns its transform and its two texture spaces; the record is shared
 * by a tree primitive and its copies and counts them itself, so it goes back to its
 * free list with the last of them, whatever other trees of its kind still stand.
 */
#ifndef KI_TR_INTERNAL_H
#define KI_TR_INTERNAL_H

#include <mutex>

#include "ki_freelist.h"
#include "ki_kernel.h"
#include "ki_material.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "ki_shader_instance.h"
#include "kishaddb.h"
#include "kitree.h"
#include "kixform.h"

namespace tr {

constexpr KtNat32 kModule = KI_MODULE_TREE;
constexpr KtNat32 kArchiveModule = 150;
constexpr KtStatus kUnanswered = KI_STATUS_BAD_ARG;  // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;  // 0x20000006
constexpr KtStatus kShort = 0x40000006u;             // the kinds' shortage of memory
constexpr KtStatus kRefused = 0x40000012u;
constexpr KtStatus kFail = KI_STATUS_FAIL;
constexpr KtNat32 kRecordListId = 0x2F0001u, kKindListId = 0x2F0002u;

/* The archive functions, fetched at update while the archive module runs. */
enum {
  kArDeclare, kArDeclareAttribute, kArDestroyUnknown, kArWriteStart, kArWriteEnd, kArReturn, kArGetData,
  kArSetData, kArGetSubElements, kArGetAttribute, kArGetId, kArGetPrev, kArInterpreterWrite, kArMapTagToLob,
  kArAttributeAdd, kArchiveCalls
};

}  // namespace tr

/* One kind of tree. */
typedef struct _KtSimpleTreeType {
  struct _KtSimpleTreeType *next; /* the ring of kinds */
  char *name;
  char *file;                     /* the image file's name, searched for */
  KtMaterial *material;           /* made for the first tree of the kind */
  KtInt32 instances;              /* trees of the kind standing */
} KtSimpleTreeType;

/* One tree: the data of a tree primitive and of its copies. */
typedef struct _KtSimpleTree {
  KtDouble scale;
  KtDouble theta;      /* degrees about the vertical */
  KtFloat position[3];
  KtFloat bounds[6];   /* x min, x max, y min, y max, z min, z max */
  KtInt32 refs;        /* the primitives sharing the record */
  KtTransform transform;
  KtMaterial *material; /* the kind's */
  KtShader *space[2];  /* the texture spaces of the two quads */
  KtSimpleTreeType *type;
} KtSimpleTree;
/* The count sits in what would be padding before the pointers: a record is as large
 * as its listed fields. */
static_assert(sizeof(KtSimpleTree) == 2 * sizeof(KtDouble) + 9 * sizeof(KtFloat) + sizeof(KtInt32) + 5 * sizeof(void *),
              "the record's fields without padding");

namespace tr {

struct TrVars {
  std::recursive_mutex lock;      // kinds, counts and records
  KtSimpleTreeType *kinds;        // the most recently added kind; its next is the oldest
  char *path;                     // control KI_CTL_TREE_PATH
  char **names;                   // the answer of KiSimpleTreeGetTypes
  KtInt32 names_capacity;
  KtFreeList records, kind_list;
  KtProceduralClass *cls;
  KtBoolean declared, stubs_registered;
  KtFunc archive[kArchiveCalls];
};

/* The module record, null while the module is down. */
TrVars *vars();

/* ---- kinds (tr_types.cpp) --------------------------------------------------------------------------------------- */
KtStatus kinds_initialise(TrVars &v);
void kinds_terminate(TrVars &v);
KtSimpleTreeType *kind_find(TrVars &v, const char *name);
/* The kind's material, made on first use; null when its image cannot be found. */
KtMaterial *kind_material(TrVars &v, KtSimpleTreeType *kind);

/* ---- trees (tr_tree.cpp) ---------------------------------------------------------------------------------------- */
KtStatus class_initialise(TrVars &v);
void class_terminate(TrVars &v);
/* A zeroed record from the free list, counted once; null without memory. */
KtSimpleTree *record_take(TrVars &v);
/* Gives the record and what it owns back (its kind loses one tree when it has one). */
void record_release(TrVars &v, KtSimpleTree *r);
/* Takes a reference on the kind for the record. */
void record_set_kind(KtSimpleTree *r, KtSimpleTreeType *kind);

/* ---- stored forms (tr_store.cpp) ------------------------------------------------------------------------------ */
KtStatus binary_write(KtPrim *p, void *data, void *stream);
KtStatus binary_read(KtPrim *p, void **data, void *stream);
KtStatus archive_write(KtPrim *p, void *data, void *writer, void *attributes);
KtStatus archive_read(KtPrim *p, void *data, void *child);
KtStatus declare_element(TrVars &v);

/* ---- tree-mask shaders (tr_mask.cpp) -------------------------------------------------------------------------- */
KtStatus kss_treemask_colour(void);
KtStatus kss_treemasktrans_transparency(void);

}  // namespace tr

#endif /* KI_TR_INTERNAL_H */
