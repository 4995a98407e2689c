/*
 * sn_shent.h - the entities that hold one shader through a descriptor: shader
 * entities, render styles, foregrounds and backgrounds; view configs and materials.
 * Not part of the call interface.
 */
#ifndef KI_SN_SHENT_H
#define KI_SN_SHENT_H

#include "kiksaio.h"
#include "sn_descriptor.h"

/* What a shader-holding entity of these classes keeps. */
struct KtSnHeldShader {
  KtSnShaderDesc *desc;
  void *run_time;      // made by the update; owned
  void *icon;          // owned
  KtNat32 icon_state;  // 1 the user's, 2 read from an archive, 4 made automatically
  KtNat32 update_mode; // render styles: the methods served (0x19)
  void *unknown;
};

constexpr KtNat32 kSnIconUser = 1, kSnIconRead = 2, kSnIconMade = 4;

/* Prints the entity model's wrong-type text and answers 0x20000012. */
KtStatus ks_sn_bad_var_type(KtNat32 given, KtNat32 expected, KtNat32 id);
/* The icon kinds written to archives: 3, or 7 under manager flag 0x100. */
KtNat32 ks_sn_icon_archive_mask(void);

/* Entities on a shader they take over; null when nothing could be made (the shader
 * then stays the caller's). */
_KtEntity *ks_sn_shader_create(const char *name, void *shader);
_KtEntity *ks_sn_render_style_create(const char *name, void *shader);
_KtEntity *ks_sn_foreground_create(const char *name, void *shader);
_KtEntity *ks_sn_background_create(const char *name, void *shader);
/* A shader entity's class code (its variable 0x47), 0 when it cannot be read. */
KtNat32 ks_sn_shader_entity_get_class(_KtEntity *entity);

KtStatus ks_sn_shent_initialise(void);  // the shader class
KtStatus ks_sn_shent_purge(void);
KtStatus ks_sn_shent_terminate(void);
KtStatus ks_sn_style_initialise(void);
KtStatus ks_sn_style_purge(void);
KtStatus ks_sn_style_terminate(void);
/* The icon of a foreground or background (by its shader class) rendered in the icon
 * kit, made at the first icon and destroyed at the part's end; the slot takes the
 * image only on success. 0x20000012 for another class. */
KtStatus ks_sn_fgbg_icon(_KtEntity *entity, KtNat32 shader_class, void **slot);
KtStatus ks_sn_fgbg_icon_release(void);
/* The icon of a colour, reflectance, transparency or displacement shader entity: the
 * component shown in the material part's component material (made once); the slot
 * takes the image only on success. 0x20000012 for a shader of another class. */
KtStatus ks_sn_material_component_icon(_KtEntity *shader, void **slot);
/* The icon of a material in the material part's own icon scene (made at the first
 * icon, kept until ks_sn_material_icon_release): on a sphere over a checkered base,
 * or flat on a unit square when its colour component is the wrapped image (table
 * index 25). The slot takes the image only on success; 0x20000012 for an entity that
 * is not a material, 0x20000006 when the scene cannot be made. */
KtStatus ks_sn_material_create_image(_KtEntity *material, void **slot);
/* The material icon: through the material part's own scene when the session manager's
 * flag 0x1 is set, else through the thumbnails (flat wrapped images allowed). */
KtStatus ks_sn_material_icon(_KtEntity *material, void **slot);
/* The session view of the sphere (flat 0) or of the flat square (flat 1), null before
 * the first icon. */
_KtEntity *ks_sn_material_icon_view(KtNat32 flat);
KtStatus ks_sn_material_icon_release(void);
/* Whether automatic icons are on: entities without an icon make one when asked. */
bool ks_sn_icons_automatic(void);
KtStatus ks_sn_fgbg_initialise(void);
KtStatus ks_sn_fgbg_purge(void);
KtStatus ks_sn_fgbg_terminate(void);

/* Environments on an environment interface shader (taken over), and their unit. */
_KtEntity *ks_sn_environment_create(const char *name, void *shader);
KtStatus ks_sn_envmp_initialise(void);
KtStatus ks_sn_envmp_purge(void);
KtStatus ks_sn_envmp_terminate(void);
/* The "EnvironmentEntity" and "EnvironmentMap" elements. */
KtStatus ks_sn_envmp_declare_ksa_interpreters(void);

/* View configs: a view of their own (taken over) or a use-view code 0 to 24. */
constexpr uintptr_t kSnUseViewCodes = 25;  // handles below are use-view codes, not views
_KtEntity *ks_sn_view_create(const char *name, void *view_or_code);
/* A config about to go without its view: the view it took becomes its giver's again. */
void ks_sn_view_give_back(_KtEntity *config);
KtStatus ks_sn_vwcfg_initialise(void);
KtStatus ks_sn_vwcfg_update(void);
KtStatus ks_sn_vwcfg_purge(void);
KtStatus ks_sn_vwcfg_terminate(void);

/* Materials on a shading-core material (taken over; null: a copy of the default). */
_KtEntity *ks_sn_material_create(const char *name, void *material);
KtStatus ks_sn_material_update_from_interface(void *record, KtDouble scale);
/* Brings a material (or anything used as one) up to date and ORs into *bits the
 * invalidation bits its update collected; 0x20000012 when the update was not done. */
KtStatus ks_sn_material_update(_KtEntity *material, KtInt32 mode, KtNat32 *bits);
/* Tells the material-changed call-back which parts of a shading-core material changed
 * (15 bits: per colour, reflectance, transparency, displacement and texture space its
 * shader, its arguments, its length); 0 while the change call-backs are off or none is
 * installed, 0x20000012 for no bits. */
KtStatus ks_sn_material_invalidate(void *material, KtNat32 bits);
KtStatus ks_sn_mat_initialise(void);
KtStatus ks_sn_mat_update(void);
KtStatus ks_sn_mat_purge(void);
KtStatus ks_sn_mat_terminate(void);
/* The session manager's texture spaces "st layout", "uv layout" and "concatenate",
 * registered once (by the texture-space unit's start, or the first caller that needs
 * them). */
KtStatus kss_st_layout_texture_space(void);
KtStatus kss_uv_layout_texture_space(void);
KtStatus kss_concatenate_texture_space(void);

/* Texture-space entities on a texture-space shader they take over (destroyed when no
 * entity can be made); null when nothing could be made. */
_KtEntity *ks_sn_texture_space_create(const char *name, void *shader);
/* The default "auto axis" texture space (null when the library has none). */
void *ks_sn_texture_space_get_default(void);
/* The user's shader of a texture-space entity (its descriptor's); null for anything
 * else. */
void *ks_sn_texture_space_get_shader(_KtEntity *entity);
/* Whether a texture-space entity holds more than its shader: a layout or flags of its
 * own. */
bool ks_sn_texture_space_has_settings(_KtEntity *entity);
KtStatus ks_sn_texsp_initialise(void);
KtStatus ks_sn_texsp_purge(void);
KtStatus ks_sn_texsp_terminate(void);
KtStatus ks_sn_texsp_declare_ksa_interpreter(void);
/* The material interface shader "material" (class 0x8C0001). */
KtStatus kss_material_interface(void);

/* Shader attributes of a shader-holding entity by argument index (0: the shader) and
 * key; flags 0x20 skip the access check, 0x10000 only ask (0 or 2), 0x200 offer the
 * companion argument to the application (question 306, taken on answer 2). */
KtStatus ks_sn_shader_entity_get_attrib(_KtEntity *owner, KtSnShaderDesc *description, KtNat32 index, KtNat32 key,
                                        KtNat32 flags, _data *out);
KtStatus ks_sn_shader_entity_set_attrib(_KtEntity *owner, KtSnShaderDesc *description, KtNat32 index, KtNat32 key,
                                        KtNat32 flags, const _data *value);
/* Whether an argument (read with flags 7) equals the value; without a descriptor the
 * owner's own, and an owner without one gives 0x20000012. */
KtStatus ks_sn_shader_entity_arg_has_value(_KtEntity *owner, KtSnShaderDesc *description, KtNat32 index,
                                           const _data *value, KtBoolean *equal);
/* A predefined argument of the descriptor's shader (the value may be null when only
 * its presence is asked); 2 when the shader has no such predefined argument. */
KtStatus ks_sn_shader_entity_get_predef_arg(_KtEntity *owner, KtSnShaderDesc *description, const char *name,
                                            _data *value);
KtStatus ks_sn_shader_entity_set_predef_arg(_KtEntity *owner, KtSnShaderDesc *description, const char *name,
                                            const _data *value);
/* Actions 0x000A get attribute, 0x0012 has capability, 0x0013 run the shader once
 * (key 0x170001), 0x8009 set argument, 0x800B set attribute, 0x8010; others
 * 0x20000012. */
KtStatus ks_sn_shader_entity_action(_KtEntity *owner, KtSnShaderDesc *description, KtNat32 id, KtEntityWord *args);

/* The exchange of a shader-holding entity: a child attached goes to the argument that
 * takes it (none: not handled), a child leaving frees its argument. *not_handled is 0
 * when done; 0x08000000 when the flags neither attach nor detach. */
KtStatus ks_sn_shader_entity_exchange(_KtEntity *owner, KtSnShaderDesc *description, _KtEntity *entity,
                                      _KtEntity *position, KtNat32 flags, KtInt32 *not_handled);
/* The answer an exchange slot gives from it: 1 when not handled (or 0x08000000), else 0. */
KtInt32 ks_sn_shader_entity_exchange_answer(_KtEntity *owner, KtSnShaderDesc *description, _KtEntity *entity,
                                            _KtEntity *position, KtNat32 flags);
/* The descriptor of an entity whose class keeps one first in its data; null for others. */
KtSnShaderDesc *ks_sn_shader_entity_get_shader_desc(_KtEntity *entity);
/* Images read from the "file name" into the "image" argument: flag 0x1 keeps the name,
 * 0x2 an image already there. */
KtStatus ks_sn_shader_entity_embed_texture(_KtEntity *owner, KtSnShaderDesc *description, KtNat32 flags);
/* Takes the arguments of another descriptor of the same table entry (else 2), values
 * and flags; flag 0x8 keeps the destination's, and where bit 0x2 of the two
 * arguments' flags differs the source's go in only when the destination lacks it.
 * Entity values are left as they are. */
KtStatus ks_sn_shader_entity_merge(_KtEntity *destination, KtSnShaderDesc *to, _KtEntity *source,
                                   KtSnShaderDesc *from, _KtMask mask, KtNat32 flags);

/* The shader of a public creation call, checked against the class and (interfaces)
 * the capability; a table index makes a new shader (*made then set). Null when it
 * does not fit. */
void *ks_sn_api_check_shader(void *shader, KtNat32 class_code, KtNat32 capability, bool *made);
/* A public creation call's entity: the shader checked as above, then made by the
 * creator; a shader made from an index is destroyed when the creator refuses it. */
_KtEntity *ks_sn_api_create_checked(const char *name, void *shader, KtNat32 class_code, KtNat32 capability,
                                    _KtEntity *(*create)(const char *, void *));

/* The archive elements of these classes and of shader descriptors ("ShaderDesc",
 * "ShaderEntityArg"); the archive module must be up. */
KtStatus ks_sn_shading_declare_ksa_interpreters(void);
KtStatus ks_sn_held_declare_ksa_interpreters(void);
KtStatus ks_sn_shader_desc_declare_ksa_interpreters(void);
KtStatus ks_sn_material_declare_ksa_interpreter(void);
KtStatus ks_sn_view_declare_ksa_interpreter(void);
KtStatus ks_sn_shader_desc_ksa_write(KcWriter *writer, KtSnShaderDesc *description);

#endif /* KI_SN_SHENT_H */
