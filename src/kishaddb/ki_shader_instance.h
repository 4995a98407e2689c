/*
 * ki_shader_instance.h - shader instances of the shader database (module 155):
 * the instance record, its shader data record (argument, uniform and run-time
 * values, per-argument flag words, change and reset times, shader flag words), and
 * the operations on instances and their arguments.
 *
 * An instance is one use of a prototype with argument values of its own. It is
 * reference counted: created with a count of 1, destroyed when the count drops from
 * 1 to 0. Word 1 (data) is the shader data record, or for a light-class prototype
 * (0x50008) the generic light record whose shader_data slot holds the data record.
 *
 * Included from kishaddb.h.
 */
#ifndef KI_SHADER_INSTANCE_H
#define KI_SHADER_INSTANCE_H

#include "ki_light.h"
#include "ki_types.h"

struct _KtShaderProto;

/* ---- shader flag words ------------------------------------------------------------ */
#define KI_SHADER_FLAG_WORDS 9u
#define KI_SHADER_FLAG_TEXSPACE 0u          /* whole word: 1 or 3 = needs texture space */
#define KI_SHADER_FLAG_SUB 1u               /* rebuilt from sub-shaders at reset */
#define KI_SHADER_FLAG_SUB_KEEP 0x4u        /* bit of word 1 kept when it is rebuilt */
#define KI_SHADER_FLAG_CHAIN 4u             /* word 4 */
#define KI_SHADER_FLAG_CHAIN_RESET 0x10u    /* word 4: reset of shader-valued arguments chained */
#define KI_SHADER_FLAG_PRESERVED 0xFF00u    /* word 4: kept by copy and reset */

/* ---- parameter flags consulted by instances ----------------------------------------- */
#define KI_PARAM_TYPE_COPY_SUBSHADER 0x4000u /* the sub-shader is copied with its owner */
#define KI_PARAM_TYPE_NOT_SETTABLE 0x20000u  /* not settable through the argument calls */

/* ---- shader data access kinds (KsShaderDataGetArg / KsShaderDataSetArg) -------------- */
enum {
  KI_SHADER_DATA_FLAG = 0,          /* flag word index, as KtBitfield */
  KI_SHADER_DATA_ARG = 1,           /* argument index */
  KI_SHADER_DATA_UNIFORM = 2,       /* uniform index */
  KI_SHADER_DATA_RESERVED = 3,      /* always 0x12 */
  KI_SHADER_DATA_RUNTIME = 4,       /* run-time value index */
  KI_SHADER_DATA_FLAGS_ADDR = 5,    /* get only: the flag words as a bitfield array */
  KI_SHADER_DATA_ARG_ADDR = 6,      /* get only: address of an argument */
  KI_SHADER_DATA_UNIFORM_ADDR = 7,  /* get only: address of a uniform */
  KI_SHADER_DATA_RUNTIME_ADDR = 8   /* get only: address of a run-time value */
};
#define KI_SHADER_RUNTIME_VALUES 4u /* first, prototype, second, third */

/* The per-instance value store handed to every shader function. */
typedef struct _KtShaderData {
  KtNat32 arg_count;        /* entries of args: the size of the prototype's full argument list */
  KtNat32 uniform_count;    /* entries of uniforms: the size of the prototype's uniform list */
  KtNat32 runtime_count;    /* 4 when the prototype has a run-time method table, else 0 */
  _data *args;              /* zeroed at creation; strings are private copies */
  _data *uniforms;          /* each entry's type preset from its uniform definition */
  _data *runtime;           /* first, prototype, second, third (all generic pointers) */
  KtNat32 *arg_flags;       /* one word per argument, zeroed at creation */
  KtInt32 mode;             /* the prototype's "KSD:default mode" */
  KtNat32 last_change;      /* interface time of the last change; 2 at creation */
  KtNat32 last_reset;       /* interface time of the last reset; 1 at creation */
  KtBoolean runtime_initialised;
  void *shader;             /* the owning KtShader */
  KtNat32 flags[KI_SHADER_FLAG_WORDS];
} _KtShaderData;
typedef _KtShaderData KtShaderData;

/* The instance record. The reference count is changed atomically. */
typedef struct _KtShader {
  struct _KtShaderProto *prototype; /* replaced only by __ShaderReplace */
  void *data;                       /* KtShaderData, or KtGenericLight for the light class */
  KtNat32 reference_count;          /* 1 after creation */
  KtNat32 variable_id;              /* kept for the shading core; 0 at creation */
  KtNat32 id;                       /* unique: from the module's process-wide counter */
  KtBoolean requires_texture_space; /* recomputed by every reset */
  KtNat32 arg_version;              /* the prototype version the stored arguments follow */
  void *unknown_data;               /* archive content kept for elements not understood */
} _KtShader;
typedef _KtShader KtShader;

KI_BEGIN_DECLS

/* ---- instances ------------------------------------------------------------------------ */
KI_INNER KtShader *__ShaderCreate(KtNat32 class_id, const char *name);
KI_INNER KtStatus __ShaderDestroy(KtShader *shader);
/* The new count; 0 for a null instance. */
KI_API KtNat32 KiShaderIncrementReferenceCount(KtShader *shader);
/* The new count while it stays above 0; 0 when the instance was destroyed or is null. */
KI_API KtNat32 KiShaderDecrementReferenceCount(KtShader *shader);
KI_INNER KtShader *__ShaderCopy(KtShader *shader);
KI_INNER KtStatus __ShaderReplace(KtShader *shader, const char *name);
/* Without a name list: out 1 when the two differ, else 0. With one: out is the
 * number of differing arguments and *names their names (an array owned by the
 * module, valid until the next compare that asks for names). */
KI_INNER KtStatus __ShaderCompare(KtShader *a, KtShader *b, KtNat32 *out, const char ***names);
KI_INNER KtStatus __ShaderEnquire(KtShader *shader, KtNat32 *class_id, const char **name, KtNat32 *count,
                                const char ***names);
KI_API KtStatus KiShaderSetId(KtShader *shader, KtNat32 id);
KI_API KtNat32 KiShaderGetId(KtShader *shader);
KI_INNER KtStatus __ShaderGetFlags(KtShader *shader, KtNat32 index, KtNat32 *word);
KI_API KtStatus KsShaderSetFlags(KtShader *shader, KtNat32 index, const KtNat32 *word);
KI_INNER KtStatus __ShaderReset(KtShader *shader);
KI_INNER KtStatus __ShaderDebug(KtShader *shader, KtBitfield selection);
/* Word 1 of the record (null for a null instance). */
KI_API void *KiShaderGetData(KtShader *shader);
KI_API void KiMemoryExhausted(void);

/* ---- unknown shaders -------------------------------------------------------------------
 * A shader of the placeholder prototype "unknown" of its class stands for a shader whose
 * prototype is missing: its argument "shader data" holds a record of the missing
 * shader's class, version, name and argument values (in the order first set), and
 * optionally a replacement shader the record owns. Copies share the record; the last
 * destruction frees it. */
/* 1 when the shader's prototype is named exactly "unknown". */
KI_API KtBoolean KsShaderIsUnknown(KtShader *shader);
/* A new unknown shader, or null (the replacement, when given, is destroyed then). */
KI_API KtShader *KsUnknownShaderCreate(KtNat32 class_id, KtNat32 version, const char *name,
                                       KtShader *replacement);
/* Stores a copy of the value (a text and an array with what they point to; an empty
 * text as none); 0x40000006 when there is no room, the arguments unchanged. */
KI_API KtStatus KsUnknownShaderSetArg(KtShader *shader, const char *name, const _data *value);
/* The stored value (still the record's); 2 when no argument has that name. */
KI_API KtStatus KsUnknownShaderGetArg(KtShader *shader, const char *name, _data *value);
/* The names stay the record's, valid until it is changed; null when there are none. */
KI_API KtStatus KsUnknownShaderEnquire(KtShader *shader, KtNat32 *class_id, KtNat32 *version, const char **name,
                                       KtNat32 *count, const char *const **names);
KI_API KtStatus KsUnknownShaderIncrementDataUseCount(KtShader *shader);
/* Gives up the shader's use of its record and clears "shader data". */
KI_API KtStatus KsUnknownShaderDataDestroy(KtShader *shader);

/* ---- arguments -------------------------------------------------------------------------- */
KI_INNER KtStatus __ShaderSetArg(KtShader *shader, const char *name, const _data *value);
KI_INNER KtStatus __ShaderGetArg(KtShader *shader, const char *name, _data *value);
KI_INNER KtStatus __ShaderSetArgById(KtShader *shader, KtNat32 id, const _data *value);
KI_INNER KtStatus __ShaderGetArgById(KtShader *shader, KtNat32 id, _data *value);
KI_INNER KtStatus __ShaderSetPredefinedArg(KtShader *shader, const char *name, const _data *value,
                                         KtBoolean *set);
KI_INNER KtStatus __ShaderGetPredefinedArg(KtShader *shader, const char *name, _data *value, KtBoolean *found);
KI_INNER KtStatus __ShaderSetArgFlags(KtShader *shader, const char *name, KtNat32 flags);
KI_INNER KtStatus __ShaderGetArgFlags(KtShader *shader, const char *name, KtNat32 *flags);
KI_INNER KtStatus __ShaderSetColour(KtShader *shader, const KtColour *colour);

/* ---- shader data -------------------------------------------------------------------------- */
KI_API KtStatus KsShaderDataCreate(struct _KtShaderProto *prototype, KtShader *shader, KtShaderData **data);
KI_API KtStatus KsShaderDataDestroy(KtShaderData *data);
KI_API KtStatus KsShaderDataGetArg(KtShaderData *data, KtNat32 kind, KtNat32 index, _data *value);
KI_API KtStatus KsShaderDataSetArg(KtShaderData *data, KtNat32 kind, KtNat32 index, const _data *value);
KI_API KtInt32 KsShaderDataGetMode(const KtShaderData *data);
KI_API KtShader *KsShaderDataGetShader(const KtShaderData *data);
KI_API KtStatus KsShaderDataMarkInvalid(KtShaderData *data);
/* Address of the named argument's flag word; null for a null record or an unknown name. */
KI_API KtNat32 *KsShaderDataGetArgFlagsAddr(KtShaderData *data, const char *name);
/* Word 1 of the shader as it is (for the light class the light record). */
KI_API KtStatus KsShaderSetShaderData(KtShader *shader, void *data);
KI_API void *KsShaderGetShaderData(KtShader *shader);

KI_END_DECLS

#endif /* KI_SHADER_INSTANCE_H */
