/*
 * sn_shader_desc.h - shader descriptors: an owner entity's shader, its table index,
 * its entity arguments and its snapshot. Not part of the call interface.
 */
#ifndef KI_SN_SHADER_DESC_H
#define KI_SN_SHADER_DESC_H

#include "sn_descriptor.h"

/* Copy flag 0x8 leaves the entity arguments out; the copy's arguments are copies of
 * the source's entities, in the opposite order. */
KtStatus ks_sn_shader_desc_copy(const KtSnShaderDesc *source, KtNat32 flags, KtSnShaderDesc **out);
KtStatus ks_sn_shader_desc_free(KtSnShaderDesc *description, KtNat32 flags);
KtNat16 ks_sn_shader_desc_get_index(const KtSnShaderDesc *description);
KtNat32 ks_sn_shader_desc_get_params_time(const KtSnShaderDesc *description);
/* Tells the application of an argument changed (notification 302); a change of the
 * shader (index 0) or of an argument's value that is no length moves the parameters
 * time on. */
void ks_sn_shader_desc_notify_set_arg(void *owner, KtSnShaderDesc *description, KtNat32 index, const _data *value);
KtInt32 ks_sn_shader_desc_has_children(const KtSnShaderDesc *description);
/* 0 no snapshot, 2 a snapshot and nothing changed since, 6 changed since. */
KtNat32 ks_sn_shader_desc_get_state(const KtSnShaderDesc *description);
KtStatus ks_sn_shader_desc_set_shader(KtSnShaderDesc *description, void *shader);
/* 0x08000000 for the same index; another index of the class keeps arguments of the
 * same name and drops the entity arguments. */
KtStatus ks_sn_shader_desc_set_index(void *owner, KtSnShaderDesc *description, KtNat32 index);
/* Brings the run-time copy in *slot up to date (made when empty; null: the master is
 * reset); only arguments that differ are written. 0x08000002 when re-entered. */
KtStatus ks_sn_shader_desc_update(KtSnShaderDesc *description, void **slot, KtInt32 *result);
/* Attaches (index and entity) or removes (either missing) an entity argument. */
KtStatus ks_sn_shader_desc_set_entity_arg(void *owner, KtSnShaderDesc *description, KtNat32 index,
                                          _KtEntity *entity);
_KtEntity *ks_sn_shader_desc_get_entity_arg(const KtSnShaderDesc *description, KtNat32 index);
/* Whether the descriptor's shader has the capability; 0x20000012 without a shader. */
KtStatus ks_sn_shader_desc_has_capability(const KtSnShaderDesc *description, KtNat32 capability, KtBoolean *answer);
/* The shader class code of the descriptor's index; 0 for none. */
KtNat32 ks_sn_shader_desc_get_class(const KtSnShaderDesc *description);
/* The hooks run after an entity argument was set or removed (the material's). */
KtSnShaderDescFuncs *ks_sn_shader_desc_create_funcs(KtFunc set_arg, KtFunc get_arg);
KtStatus ks_sn_shader_desc_destroy_funcs(KtSnShaderDescFuncs *funcs);
KtStatus ks_sn_shader_desc_set_funcs(KtSnShaderDesc *description, KtSnShaderDescFuncs *funcs);
/* An interface shader's predefined "interface data" / "kientity"; 0x20000012 for
 * another class, 0x20000022 for a shader without that predefined argument. */
KtStatus ks_sn_shader_desc_set_data(KtSnShaderDesc *description, void *data);
KtStatus ks_sn_shader_desc_set_entity(KtSnShaderDesc *description, _KtEntity *entity);
/* Snapshot requests: 0x100 take, 0x200 go back (then take again unless 0x400), 0x400 drop. */
KtStatus ks_sn_shader_desc_set_state(void *owner, KtSnShaderDesc *description, KtNat32 request);

/* Clears the parent link of each entity argument whose parent is `owner`, so that
 * destroying them with the owner does not ask the owner to let them go; with a new
 * owner, links them to it. */
void ks_sn_shader_desc_relink_args(const KtSnShaderDesc *description, _KtEntity *owner, _KtEntity *new_owner);

/* Puts an entity argument in front of the list as it stands (no check, no notice). */
KtStatus ks_sn_shader_desc_prepend_arg(KtSnShaderDesc *description, KtNat32 index, _KtEntity *entity);

/* Adds the entities attached to arguments to an expansion list; their count. A mask
 * of component classes (192 to 195) picks the shader entities of those classes (the
 * others go by the mask); flag 0x4000000 leaves disabled arguments out. */
KtInt32 ks_sn_shader_desc_expand(const KtSnShaderDesc *description, _KtMask mask, KtNat32 flags, KtEntityRef **list);
/* Prints the flags, the shader and the argument entities. */
KtStatus ks_sn_shader_desc_debug(const KtSnShaderDesc *description, KtNat32 flags);

/* The argument the shader takes the entity in, 0 for none: the marked entity's
 * argument (when it takes it), else among the arguments that take the entity's shader
 * the one its name names, or the first. */
KtNat32 ks_sn_shader_desc_get_arg_index(const KtSnShaderDesc *description, _KtEntity *entity);

/* The exchange marker: while a scope holds it, the exchange of its owner files the
 * entity under the index. The marker before is put back at the end of the scope. */
class SnArgMarker {
 public:
  SnArgMarker(_KtEntity *entity, KtNat32 index);
  ~SnArgMarker();
  SnArgMarker(const SnArgMarker &) = delete;
  SnArgMarker &operator=(const SnArgMarker &) = delete;

 private:
  _KtEntity *saved_entity = nullptr;
  KtNat32 saved_index = 0;
};
/* The entity the marker names, null when none. */
_KtEntity *ks_sn_shader_desc_marked_entity(void);

/* The descriptor inside its owner's class data of an object stream: the shader, the
 * entity arguments it owns (newest first) and, from stream version 12, an empty
 * reserved list. The restored arguments run in the opposite order of the saved ones. */
KtStatus ks_sn_shader_desc_save(const KtSnShaderDesc *description, void *stream);
KtStatus ks_sn_shader_desc_restore(_KtEntity *owner, void *stream, KtSnShaderDesc **out);
/* A new descriptor of the shader read from the stream, as streams from before the
 * descriptor hold it (the shader alone): a stream without a shader is refused. */
KtStatus ks_sn_shader_desc_restore_shader(_KtEntity *owner, void *stream, KtSnShaderDesc **out);

/* The descriptors' unit. */
KtStatus ks_sn_shdes_initialise(void);
KtStatus ks_sn_shdes_purge(void);
KtStatus ks_sn_shdes_terminate(void);

#endif /* KI_SN_SHADER_DESC_H */
