/*
 * ki_unknown_shader.h - unknown shaders: shaders of the prototype "unknown" of their
 * class that keep the class, version, name and arguments of a shader whose
 * prototype is missing (or newer than this system), so that it can be written back
 * unchanged. The prototype has a generic-pointer argument "shader data" that holds
 * the record. Archives and object streams share the record.
 */
#ifndef KI_UNKNOWN_SHADER_H
#define KI_UNKNOWN_SHADER_H

#include "ki_types.h"

struct _KtShader;
/* A new unknown shader of the class (null without an "unknown" prototype of it). */
KI_API struct _KtShader *KsUnknownShaderCreate(KtNat32 klass, KtNat32 version, const char *name, void *unused);
/* The names stay the shader's (in the order the arguments were set). */
KI_API KtStatus KsUnknownShaderEnquire(struct _KtShader *shader, KtNat32 *klass, KtNat32 *version, const char **name,
                                       KtNat32 *count, const char *const **names);
KI_API KtStatus KsUnknownShaderGetArg(struct _KtShader *shader, const char *name, _data *value);
/* The value is copied with what it points to. */
KI_API KtStatus KsUnknownShaderSetArg(struct _KtShader *shader, const char *name, const _data *value);
/* Drops one reference; with the last one an unknown shader's record is freed too. */
KI_API KtNat32 KsUnknownShaderRelease(struct _KtShader *shader);
KI_API KtStatus KsUnknownShaderRecordDestroy(void *record);

#endif /* KI_UNKNOWN_SHADER_H */
