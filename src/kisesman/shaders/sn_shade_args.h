/*
 * sn_shade_args.h - shader arguments through the shader table. Not part of the call
 * interface.
 */
#ifndef KI_SN_SHADE_ARGS_H
#define KI_SN_SHADE_ARGS_H

#include "shaders/sn_shade.h"

/* Access flags. */
constexpr KtNat32 kSnArgEnumAsNumber = 0x1, kSnArgBitsAsMask = 0x2, kSnArgUtf8 = 0x4, kSnArgNoScale = 0x8,
                  kSnArgLocate = 0x10, kSnArgAlwaysSet = 0x40, kSnArgDimensions = 0x100;

/* The factor an argument's values are multiplied by on setting (divided by on
 * reading): the display scale for a dimension with access flag 0x100 (squared for an
 * area), else the length scale for an argument flagged "scale"; 1 for a light's, and
 * for every argument with access flag 0x8. */
KtDouble sn_shade_arg_scale(void *shader, const KtSnShadeEntry *argument, KtNat32 flags);
/* Range keys 0x9B0005 and 0x9B000A in scene units: the bounded limits of a range
 * constraint divided by the argument's scale, in the table's buffer. */
KtStatus sn_shade_arg_range(void *shader, const KtSnShadeEntry *argument, KtNat32 key, KtNat32 flags, _data *out);
/* Keys 0x170008 (the shader class a shader-valued argument takes), 0x17000F (the
 * entity class that holds such shaders) and 0x17002B (a new mask of the class
 * constraint's values). */
KtStatus sn_shade_arg_shader_class(const KtSnShadeEntry *argument, _data *out);
KtStatus sn_shade_arg_holder_class(const KtSnShadeEntry *argument, _data *out);
KtStatus sn_shade_arg_class_mask(const KtSnShadeEntry *argument, _data *out);

/* The prototype parameter of an argument entry; null when there is none. */
const struct _KtParamDef *ks_sn_shader_param_from_index(KtNat32 index);
/* The instance's flags of the argument (KiShaderGetArgFlags by the entry's name). */
KtStatus ks_sn_shader_get_arg_flags(void *shader, KtNat32 index, KtNat32 *flags);
KtStatus ks_sn_shader_set_arg_flags(void *shader, KtNat32 index, KtNat32 flags);
/* Flag tests: the table's bit (with those the parameter's flags give) or the
 * instance's: disabled 0x2 or 0x1, read-only 0x40000 or 0x8, hidden 0x20 or 0x4. */
bool ks_sn_shader_arg_is_enabled(void *shader, KtNat32 index);
bool ks_sn_shader_arg_is_read_only(void *shader, KtNat32 index);
bool ks_sn_shader_arg_is_hidden(void *shader, KtNat32 index);

/* The shader entry of a shader or a prototype (either may be null). */
KtSnShadeEntry *sn_shade_get_shader_entry(void *shader, void *prototype);
KtNat32 ks_sn_shader_get_index(void *shader);
void *ks_sn_shade_create_shader(KtNat32 class_code, KtNat32 index);
/* 0 when set, 0x08000000 when the value equals the current one. */
KtStatus ks_sn_shader_set_arg(void *shader, KtNat32 index, KtNat32 flags, const _data *value);
KtStatus ks_sn_shader_query_arg(void *shader, KtNat32 index, KtNat32 key, KtNat32 flags, _data *out);
/* Makes the target a copy of the source in place: the source's prototype, then every
 * argument's value and flags. The records a light owns (the sun's "time" and "sky
 * type", a goniometric light's emission set unless "free") are copied, never shared:
 * a record that cannot be copied leaves the target's argument empty and fails. */
KtStatus ks_sn_shader_assign(void *target, void *source);
/* A new instance made equal to the shader with ks_sn_shader_assign; null on any failure. */
void *ks_sn_shader_copy(void *shader);
/* Whether the shader owns the sub-shader its argument holds: the database copies such
 * a sub-shader with its owner, and the owner's unload destroys it, so no other
 * instance may be given it. */
bool sn_shader_owns_sub_shader(void *shader, const char *name);
/* Gives the shader's owned argument a copy of its own of the sub-shader `source`
 * holds (none when it holds none) and lets go of the reference it held. */
KtStatus sn_shader_take_sub_shader_copy(void *shader, const char *name, const _data &source);
/* Destroys a table shader with the records it owns; a shader without a shader index
 * is left alone (0x20000012). */
KtStatus ks_sn_shader_destroy(void *shader);
/* Destroys a shader the caller owns: a table shader as ks_sn_shader_destroy does, any
 * other with KiShaderDestroy. */
KtStatus sn_shader_release(void *shader);
/* The version of the shader's prototype; 1024 when there is none (0x20000012) or
 * the prototype does not answer. */
KtStatus ks_sn_shader_get_proto_version(void *shader, KtNat32 *version);
/* The name an argument of the prototype as of `version` goes by in the table's
 * version: the name itself within one release, else the current definition its
 * history gives; null (status 0) for an argument retired since, 0x20000012 when the
 * version, the name or the definition is unknown. */
KtStatus ks_sn_shader_proto_find_arg_in_current_version(void *prototype, KtNat32 version, const char *name,
                                                        const char **current);
/* Empties and destroys the sub-shaders held in the arguments that copy theirs with
 * their owner (parameter flag 0x4000); 0x20000012 without a prototype. The single
 * form does so for one parameter (nothing for another kind). */
KtStatus ks_sn_shader_destroy_deep_args(void *shader);
KtStatus ks_sn_shader_destroy_deep_arg(void *shader, const struct _KtParamDef *definition);
/* 1 in *result for an argument of kind SH-ARG or IF-ARG. */
KtStatus ks_sn_shader_arg_is_shader(void *shader, KtNat32 index, KtInt32 *result);
/* 1 in *result when the value (null: the argument's own, read with the access
 * flags) equals the prototype parameter's default; 0x20000012 without one. */
KtStatus ks_sn_shader_arg_is_default(void *shader, KtNat32 index, KtNat32 flags, const _data *value, KtInt32 *result);
/* The argument that belongs with it ("x file name" and "x image"; "data" on shader
 * 587, "rpc object" on 1465), with that argument's default value when asked; 0 for
 * none. The third argument is not used. */
KtNat32 ks_sn_shader_arg_get_companion(void *shader, KtNat32 index, void *unused, _data *default_value);
/* Locates the file a file-name argument's value names (UTF-8 or the session's form),
 * in the search path given and else by asking the application; a file found under
 * another path becomes the argument's value and the caller's. No name at all is
 * cleared to "" when asked; 0x20000012 when no file is found. */
KtStatus sn_shade_validate_filename(void *shader, const char *arg, _data *value, bool utf8, KtNat32 search,
                                    bool clear_missing);
/* Brings the shader's entry up to date and reads each file-name argument once in the
 * session's string form; 0 for no shader, 0x20000012 for one without an entry. */
KtStatus ks_sn_shade_check_shader_filenames(void *shader);
/* 1 for the same shader, or two the shader database finds no difference between. */
KtInt32 ks_sn_shaders_are_equal(void *a, void *b);
KtStatus ks_sn_shader_enquire(void *shader, KtNat32 *class_code, const char **name, KtNat32 *count,
                              const char ***names);
/* Gives the shader the prototype of the shader index in place, carrying over the
 * arguments common to the two ("colour" and "softness", those of the class, and
 * "scale", "aspect ratio", "image" and "file name" across classes) and "kientity";
 * 0x20000012 for no shader entry, or another class when asked to stay within it. */
KtStatus ks_sn_shader_replace(void *shader, KtNat32 index, KtBoolean within_class);
/* One shader instance (or none) inside an entity's class data of an object stream. */
KtStatus ks_sn_shader_encode(void *shader, void *stream);
KtStatus ks_sn_shader_decode(void **shader, void *stream);

#endif /* KI_SN_SHADE_ARGS_H */
