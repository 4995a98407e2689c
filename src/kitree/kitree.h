/*
 * kitree.h - the simple trees module (module 47): billboard trees of named kinds. A
 * tree is a procedural primitive ("KS:PROCEDURAL_SIMPLE_TREE") that stands at a
 * position with a scale and a heading and expands into two crossed vertical quads,
 * each mapping its kind's tree image once. Every kind's material pairs the colour
 * shader "treemask" with the transparency shader "treemasktrans", which makes the
 * image's near-black texels transparent.
 *
 * Tree images are found along the tree path (control KI_CTL_TREE_PATH) and then
 * along the shading module's texture search path.
 */
#ifndef KI_KITREE_H
#define KI_KITREE_H

#include "ki_types.h"

struct _prim;

#define KI_MODULE_TREE 47u

/* Call-back ids of the public calls. */
#define KI_CB_TREE_GET_TYPES 0x2F0400u      /* KiSimpleTreeGetTypes */
#define KI_CB_TREE_ADD 0x2F0401u            /* KiSimpleTreeAdd */
#define KI_CB_TREE_CREATE 0x2F0402u         /* KiPrimitiveCreateSimpleTree */

/* Control: the folders searched first for tree images ("a;b"), KtString or null. */
#define KI_CTL_TREE_PATH 0x2F0001u

/* The archive element of a tree and its version. */
#define KI_TREE_TAG 0x2F0001u              /* "Tree" */
#define KI_TREE_ARCHIVE_VERSION 0x7040000u

/* The procedural class of trees and the tree-mask shaders. */
#define KI_TREE_CLASS_NAME "KS:PROCEDURAL_SIMPLE_TREE"
#define KI_TREE_MASK_COLOUR "treemask"
#define KI_TREE_MASK_TRANSPARENCY "treemasktrans"

KI_BEGIN_DECLS

KI_API KtStatus KiEntryTree(KtNat32 query, _data *answer);

/* The names of the kinds, the most recently added first, then the others in the
 * order they were added. The array is the module's and stays valid until the next
 * call; without kinds (or memory) the count is 0, the array null and the answer
 * 0x40000006. */
KI_API KtStatus KiSimpleTreeGetTypes(KtInt32 *count, char ***names);
/* A new kind drawn with the image file; 2 when the name is taken, 0x40000006 when
 * memory is short. */
KI_API KtStatus KiSimpleTreeAdd(const char *name, const char *image_file);
/* A tree of the kind standing at `position`, `scale` wide and high, turned `theta`
 * degrees about the vertical; null for an unknown kind, a scale not above 0, an
 * image that cannot be found or a shortage of memory. */
KI_API struct _prim *KiPrimitiveCreateSimpleTree(const char *type, KtDouble scale, KtDouble theta,
                                                 const KtPoint *position);

KI_END_DECLS

#endif /* KI_KITREE_H */
