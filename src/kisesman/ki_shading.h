/*
 * ki_shading.h - making the session manager's shading entities: shader entities,
 * materials, render styles, view configs, foregrounds and backgrounds.
 */
#ifndef KI_KI_SHADING_H
#define KI_KI_SHADING_H

#include "ki_entity.h"
#include "ki_types.h"

/* Entities made from a shader: a shader handle, or a shader-table index (1 to 8191)
 * from which a new shader is made. Null when the shader does not fit. */

/* A colour, reflectance, transparency or displacement shader makes a shader entity;
 * a handle of another class makes the entity its class calls for. */
KI_API _KtEntity *KiEntityCreateShader(const char *name, void *shader);
/* An interface shader with capability 117 (render styles). */
KI_API _KtEntity *KiEntityCreateRenderStyle(const char *name, void *shader);
/* An interface shader with capability 123 (views): a view configuration of that
 * interface in a new view-config entity. */
KI_API _KtEntity *KiEntityCreateView(const char *name, void *shader);
KI_API _KtEntity *KiEntityCreateForeground(const char *name, void *shader);
KI_API _KtEntity *KiEntityCreateBackground(const char *name, void *shader);
/* An interface shader with capability 114 (environment maps). */
KI_API _KtEntity *KiEntityCreateEnvironment(const char *name, void *shader);

/* A decal (class 15) laying the decal material over the base where the selector (a
 * transparency shader entity) shows, placed by the texture space; each may be null,
 * and each given must be of its kind. KiDecalDestroy takes a decal out of the chain
 * of decals that holds it (2 when it has no parent, or nothing to leave behind). */
KI_API _KtEntity *KiEntityCreateDecal(const char *name, _KtEntity *base, _KtEntity *decal_material,
                                      _KtEntity *selector, _KtEntity *texture_space);
KI_API KtStatus KiDecalDestroy(_KtEntity *decal);
/* A texture-space entity on a texture-space shader (handle or shader-table index); a
 * null shader stands for a copy of the default texture space. */
KI_API _KtEntity *KiEntityCreateTextureSpace(const char *name, void *shader);

/* A material entity: kind 0 (or above 7) is a shading-core material handle or null
 * (a copy of the default material); kinds 1 to 7 build the preset materials matte,
 * plastic, mirror, glass, metal, wrapped image and constant, named after them unless
 * a name is given. */
KI_API _KtEntity *KiEntityCreateMaterial(const char *name, void *kind);

#endif /* KI_KI_SHADING_H */
