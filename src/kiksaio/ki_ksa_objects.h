/*
 * ki_ksa_objects.h - the archive module as a back end of the object I/O manager:
 * the data source of a stream it has open.
 */
#ifndef KI_KSA_OBJECTS_H
#define KI_KSA_OBJECTS_H

#include "kiksaio.h"

/* The data source of a stream the archive back end has open; null for a null or
 * unknown stream (so callers tell whether a stream is an archive). */
KI_API KcDataSource *KsStreamGetKSADataSource(void *stream);

/* ---- unknown shaders: shaders of the prototype "unknown" of their class that keep
 * the class, version, name and arguments of a shader whose prototype is missing
 * (the prototype has a generic-pointer argument "shader data" for the record). */
struct _KtShader;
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

#endif /* KI_KSA_OBJECTS_H */
