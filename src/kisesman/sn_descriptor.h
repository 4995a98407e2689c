/*
 * sn_descriptor.h - the shader descriptor record that binds an owner entity to its
 * shader, with its making and destruction. Not part of the call interface.
 */
#ifndef KI_SN_DESCRIPTOR_H
#define KI_SN_DESCRIPTOR_H

#include "ki_entity.h"

/* An entity argument of a shader descriptor: the entity the shader takes under an
 * argument index. */
struct KtSnShaderDescArg {
  _KtEntity *entity;
  KtSnShaderDescArg *next;
  KtNat16 index;
  KtNat16 flags;  // 0x0001 the entity is not the descriptor's
};
struct KtSnShaderDescFuncs {
  KtFunc set_arg, get_arg;
};
/* Binds an owner entity to its shader and the shader's table index. */
struct KtSnShaderDesc {
  void *shader;  // owned unless flag 0x20
  KtSnShaderDescFuncs *funcs;
  KtSnShaderDescArg *args;  // newest first
  KtSnShaderDesc *snapshot;
  KtNat32 flags;
  KtNat32 arg_count;
  KtNat16 index;
  KtNat32 params_time;
  void *unknown;
};
/* A new descriptor of the shader (its own index when `index` is 0) or of a new
 * shader made from the index; with neither, a descriptor borrowing no shader yet. */
KtSnShaderDesc *ks_sn_shader_desc_create(void *owner, void *shader, KtNat32 index);
KtStatus ks_sn_shader_desc_destroy(_KtEntity *entity, void *description, KtNat32 flags);
void *ks_sn_shader_desc_get_shader(const KtSnShaderDesc *description);

#endif /* KI_SN_DESCRIPTOR_H */
