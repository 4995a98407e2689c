/*
 * sn_shade_args.h - shader arguments through the shader table. Not part of the call
 * interface.
 */
#ifndef KI_SN_SHADE_ARGS_H
#define KI_SN_SHADE_ARGS_H

#include "sn_shade.h"

/* Access flags. */
constexpr KtNat32 kSnArgEnumAsNumber = 0x1, kSnArgBitsAsMask = 0x2, kSnArgUtf8 = 0x4, kSnArgNoScale = 0x8,
                  kSnArgAlwaysSet = 0x40;

/* The shader entry of a shader or a prototype (either may be null). */
KtSnShadeEntry *sn_shade_get_shader_entry(void *shader, void *prototype);
KtNat32 ks_sn_shader_get_index(void *shader);
void *ks_sn_shade_create_shader(KtNat32 class_code, KtNat32 index);
/* 0 when set, 0x08000000 when the value equals the current one. */
KtStatus ks_sn_shader_set_arg(void *shader, KtNat32 index, KtNat32 flags, const _data *value);
KtStatus ks_sn_shader_query_arg(void *shader, KtNat32 index, KtNat32 key, KtNat32 flags, _data *out);
/* Makes the target a copy of the source in place: the source's prototype, then every
 * argument's value and flags. Lights are refused (0x20000012): their data records
 * would be shared. */
KtStatus ks_sn_shader_assign(void *target, void *source);

#endif /* KI_SN_SHADE_ARGS_H */
