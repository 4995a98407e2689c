/*
 * kiptstor.h - the point store's frame (module 161): its entry and the "point oct
 * tree" interface shader, whose instances carry the settings of a point octree (the
 * points a node may hold, the bounds the tree covers) and the address of the tree
 * they configure. The classes of stored points and spheres are in ki_point_object.hpp.
 */
#ifndef KI_KIPTSTOR_H
#define KI_KIPTSTOR_H

#include "ki_types.h"

#define KI_MODULE_PTSTOR 161u
#define KI_PTSTOR_INTERFACE_VERSION 0x07060300u
#define KI_PTSTOR_KIND_OCT_TREE "point oct tree"

/* The fields of a tree that its "point oct tree" instance reads and writes; the rest
 * of the tree record is its creator's. */
typedef struct _KtPointOctTreeSettings {
  KtNat32 in_use;           /* non-zero once the tree holds points: its bounds stand */
  KtFloat bounds[6];        /* x min, x max, y min, y max, z min, z max */
  KtNat32 max_points_per_node;
} KtPointOctTreeSettings;

KI_BEGIN_DECLS

KI_API KtStatus KiEntryPtStor(KtNat32 query, _data *answer);

/* Registers the "point oct tree" interface shader; the status of the commit. */
KI_INNER KtStatus kss_point_oct_tree_interface(void);
/* The shader function: an interface shades nothing. */
KI_INNER KtStatus ki_shader_function_point_oct_tree_interface(void *proto, void *state, void *data);
/* Hands the instance's settings to the tree its "interface data" names. */
KI_INNER KtStatus ki_uniforms_function_point_oct_tree_interface(void *data);

KI_END_DECLS

#endif /* KI_KIPTSTOR_H */
