/*
 * ki_shader_calls.h - shader method calls, data dictionaries, the journalled public
 * forms of the instance operations and the accessors of the shader database
 * (module 155).
 *
 * A prototype's methods are taken from its run-time (bytecode) method table when
 * that table has the method, otherwise from its native table; a missing method is
 * not an error, except the uniforms method (0x12). A method receives word 1 of the
 * instance (the shader data record, or for the light class the light record).
 *
 * The Ki forms of the instance operations write a record of the call to the
 * kernel's API journal while it is on (control 0x10006, ki_journal.h); the inner
 * forms (two leading underscores) are what the call-back table hands out, so calls
 * made by id are never journalled.
 *
 * Included from kishaddb.h.
 */
#ifndef KI_SHADER_CALLS_H
#define KI_SHADER_CALLS_H

#include "ki_collection.h"
#include "ki_param.h"
#include "ki_types.h"
#include "kishader.h"

struct _KtShaderProto;
struct _KtShader;
struct _KtShaderData;

/* ---- call-back ids ------------------------------------------------------------------------- */
#define KI_CB_DATA_DICTIONARY_DESTROY 0x9B0402u
#define KI_CB_DATA_DICTIONARY_ADD 0x9B0403u
#define KI_CB_DATA_DICTIONARY_FIND_HISTORY 0x9B0404u
#define KI_CB_DATA_DICTIONARY_FIND_DEFINITION 0x9B0405u
#define KI_CB_DATA_DICTIONARY_GET 0x9B0406u
#define KI_CB_SHADER_INVERSE 0x9B040Bu
#define KI_CB_SHADER_ALIAS_POSTRENDER 0x9B040Cu
#define KI_CB_SHADER_ALIAS_PRERENDER 0x9B040Du
#define KI_CB_SHADER_POSTRENDER 0x9B040Eu
#define KI_CB_SHADER_PRERENDER 0x9B040Fu
#define KI_CB_SHADER_EXECUTE_ENTRY 0x9B041Du
#define KI_CB_SHADER_PRESCATTER 0x9B044Bu
#define KI_CB_SHADER_SCATTER_INTEGRAL 0x9B044Cu
#define KI_CB_SHADER_SCATTER 0x9B044Du
#define KI_CB_SHADER_POSTSCATTER 0x9B044Eu

/* ---- native method signatures ------------------------------------------------------------------ */
/* load, unload, uniforms, prerender, postrender, inverse, auto-setup, bounds,
 * prescatter, postscatter, on set argument and the adaptor: f(data). */
typedef KtStatus (*KtShaderDataMethod)(void *data);
/* scatter: (globals, data, third, number, input vector, out vector, in/out flags, out colour). */
typedef KtStatus (*KtShaderScatterMethod)(void *globals, void *data, void *third, KtNat32 number,
                                          const KtVector *in, KtVector *out, KtNat32 *flags, KtColour *colour);
/* scatter integral: (globals, data, number, input vector, out value). */
typedef KtStatus (*KtShaderScatterIntegralMethod)(void *globals, void *data, KtNat32 number, const KtVector *in,
                                                  KtFloat *result);

/* Method kinds of the run-time interpreter (KiRunTimeInterpCallFunction). */
enum {
  KI_RUNTIME_FULL = 0,
  KI_RUNTIME_PREVIEW = 1,
  KI_RUNTIME_INITIALISE = 2,
  KI_RUNTIME_LOAD = 3,
  KI_RUNTIME_UNLOAD = 4,
  KI_RUNTIME_TERMINATE = 5,
  KI_RUNTIME_FLAG = 6,
  KI_RUNTIME_UNIFORMS = 7,
  KI_RUNTIME_GET_ARG = 8,
  KI_RUNTIME_SET_ARG = 9,
  KI_RUNTIME_PRERENDER = 10,
  KI_RUNTIME_POSTRENDER = 11,
  KI_RUNTIME_INVERSE = 12,
  KI_RUNTIME_AUTOSETUP = 13,
  KI_RUNTIME_BOUNDS = 14,
  KI_RUNTIME_PRESCATTER = 15,
  KI_RUNTIME_SCATTER = 16,
  KI_RUNTIME_POSTSCATTER = 17,
  KI_RUNTIME_ON_SET_ARG = 18,
  KI_RUNTIME_ADAPTOR = 19,
  KI_RUNTIME_SCATTER_INTEGRAL = 20
};

/* ---- data dictionaries -------------------------------------------------------------------------- */
/* The definitions of the standard shader arguments, kept as a prototype of class
 * 0x5000D that no class registers. One per module. */
typedef struct _KtDataDictionary {
  struct _KtShaderProto *prototype; /* null until added */
  KtNat32 id;                       /* the id of the first KiDataDictionaryGet */
} _KtDataDictionary;
typedef _KtDataDictionary KtDataDictionary;

/* ---- auto-setup ------------------------------------------------------------------------------------
 * What a shader's auto-setup method reads: the screen buffer it may render the view
 * into and how. Argument kinds of KiShaderAutoSetupSetArg / GetArg in brackets. */
typedef struct _KtShaderAutoSetup {
  void *buffer;                   /* (1, KtGenericPtr) the screen buffer of the set-up */
  KtDouble scale;                 /* (3, KtDouble) of the view's resolution; 1.0 */
  KtEnum render;                  /* (2, KtEnum) 1: the buffer set-up renders the view into it; 1 */
  KtBoolean keep_buffer;          /* (4, KtBoolean) the buffer reset keeps the buffer; 0 */
  struct _KtShader *render_style; /* (5, KtGenericPtr) a render-style interface shader (class 117), or null */
  void *previous_buffer;          /* the screen buffer current before the buffer set-up */
} _KtShaderAutoSetup;
typedef _KtShaderAutoSetup KtShaderAutoSetup;

#define KI_AUTO_SETUP_BUFFER 1u
#define KI_AUTO_SETUP_RENDER 2u
#define KI_AUTO_SETUP_SCALE 3u
#define KI_AUTO_SETUP_KEEP_BUFFER 4u
#define KI_AUTO_SETUP_RENDER_STYLE 5u

/* Diagnostic of module 155: a null shader handed to the auto-setup (status 0x12). */
#define KI_DIAG_AUTO_SETUP_NULL 1160u

KI_BEGIN_DECLS

/* ---- method calls --------------------------------------------------------------------------------- */
KI_INNER KtStatus __ShaderPrerender(struct _KtShader *shader);
KI_API KtStatus KiShaderPrerender(struct _KtShader *shader);
KI_API KtStatus KiShaderPostrender(struct _KtShader *shader);
KI_API KtStatus KiShaderInverse(struct _KtShader *shader);
KI_INNER KtStatus __ShaderPrescatter(struct _KtShader *shader);
KI_API KtStatus KiShaderPrescatter(struct _KtShader *shader);
KI_INNER KtStatus __ShaderPostscatter(struct _KtShader *shader);
KI_API KtStatus KiShaderPostscatter(struct _KtShader *shader);
/* A null globals pointer means the calling thread's shader globals. The outputs are
 * written whatever the status; flags is read and written. */
KI_INNER KtStatus __ShaderScatter(struct _KtShader *shader, void *globals, void *third, KtNat32 number,
                                const KtVector *in, KtVector *out, KtNat32 *flags, KtColour *colour);
KI_API KtStatus KiShaderScatter(struct _KtShader *shader, void *globals, void *third, KtNat32 number,
                                const KtVector *in, KtVector *out, KtNat32 *flags, KtColour *colour);
KI_INNER KtStatus __ShaderScatterIntegral(struct _KtShader *shader, void *globals, KtNat32 number, const KtVector *in,
                                        KtFloat *result);
KI_API KtStatus KiShaderScatterIntegral(struct _KtShader *shader, void *globals, KtNat32 number, const KtVector *in,
                                        KtFloat *result);
/* The prerender or postrender method of the shader's prototype, on data of the caller's. */
KI_API KtStatus KiShaderAliasPrerender(struct _KtShader *shader, void *data);
KI_API KtStatus KiShaderAliasPostrender(struct _KtShader *shader, void *data);
/* Runs one entry by its code with an array of typed values (codes 1 to 10, 12, 18 to
 * 23). A set system status word is returned before anything runs, and one set while
 * the entry ran is ORed into the result and cleared. The result float of code 23 is
 * kept per thread, valid until the thread's next code 23. */
KI_API KtStatus KiShaderExecuteEntry(struct _KtShader *shader, KtNat32 code, _data *values);

/* ---- data dictionaries -------------------------------------------------------------------------------- */
/* The module's dictionary, made by the first call (with that id); null when out of memory. */
KI_API KtDataDictionary *KiDataDictionaryGet(KtNat32 id);
/* Fills the dictionary once: a second add gives 0x20000102 and keeps the first contents. */
KI_API KtStatus KiDataDictionaryAdd(KtDataDictionary *dictionary, KtHistory *names, KtCollection *parameters,
                                    KtCollection *histories);
/* By argument id in the current version; an empty dictionary gives null and 0. */
KI_API KtStatus KiDataDictionaryFindDefinition(KtDataDictionary *dictionary, KtNat32 id, KtParamDef **definition);
/* Always null and 0. */
KI_API KtStatus KiDataDictionaryFindHistory(KtDataDictionary *dictionary, KtNat32 id, KtParamHistory **history);
KI_API void KiDataDictionaryDestroy(KtDataDictionary *dictionary);
KI_API struct _KtShaderProto *KsDataDictionaryGetShaderProto(KtDataDictionary *dictionary);

/* ---- journalled forms of the instance operations ---------------------------------------------------- */
KI_API struct _KtShader *KiShaderCreate(KtNat32 class_id, const char *name);
KI_API KtStatus KiShaderReplace(struct _KtShader *shader, const char *name);
KI_API KtStatus KiShaderDestroy(struct _KtShader *shader);
KI_API KtStatus KiShaderReset(struct _KtShader *shader);
KI_API struct _KtShader *KiShaderCopy(struct _KtShader *shader);
KI_API KtStatus KiShaderCompare(struct _KtShader *a, struct _KtShader *b, KtNat32 *out, const char ***names);
KI_API KtStatus KiShaderEnquire(struct _KtShader *shader, KtNat32 *class_id, const char **name, KtNat32 *count,
                                const char ***names);
KI_API KtStatus KiShaderSetArg(struct _KtShader *shader, const char *name, const _data *value);
KI_API KtStatus KiShaderGetArg(struct _KtShader *shader, const char *name, _data *value);
KI_API KtStatus KiShaderSetArgFlags(struct _KtShader *shader, const char *name, KtNat32 flags);
KI_API KtStatus KiShaderGetArgFlags(struct _KtShader *shader, const char *name, KtNat32 *flags);
KI_API KtStatus KiShaderSetPredefinedArg(struct _KtShader *shader, const char *name, const _data *value,
                                         KtBoolean *set);
KI_API KtStatus KiShaderGetPredefinedArg(struct _KtShader *shader, const char *name, _data *value,
                                         KtBoolean *found);
KI_API KtStatus KiShaderSetColour(struct _KtShader *shader, const KtColour *colour);
KI_API KtStatus KiShaderSetArgById(struct _KtShader *shader, KtNat32 id, const _data *value);
KI_API KtStatus KiShaderGetArgById(struct _KtShader *shader, KtNat32 id, _data *value);
KI_API KtStatus KiShaderGetFlags(struct _KtShader *shader, KtNat32 index, KtNat32 *word);
KI_API KtStatus KiShaderDebug(struct _KtShader *shader, KtBitfield selection);

/* ---- accessors (not journalled) -------------------------------------------------------------------------- */
KI_API struct _KtShaderProto *KsShaderPrototypeFromShader(struct _KtShader *shader);
/* 0 and the answer; a null shader, name or answer gives 0x12 (and false). */
KI_API KtStatus KsShaderHasArg(struct _KtShader *shader, const char *name, KtBoolean *answer);
/* The named argument's position in the prototype's parameters; 0 for null arguments
 * or an unknown name. */
KI_API KtNat32 KsShaderGetArgIndex(struct _KtShader *shader, const char *name);
/* Sets the argument at a position KsShaderGetArgIndex answered, with the checks and
 * change stamp of KiShaderSetArg (not journalled); 0x12 for a position that holds no
 * argument. */
KI_API KtStatus KsShaderSetArgAt(struct _KtShader *shader, KtNat32 index, const _data *value);
/* The index-th visible argument of the current version, read directly; 0x12 past the end. */
KI_API KtStatus KsShaderGetArgByIndex(struct _KtShader *shader, KtNat32 index, _data *value);
KI_API KtBoolean KsShaderRequiresTextureSpace(struct _KtShader *shader);
KI_API KtBoolean KsShaderRequiresRaytrace(struct _KtShader *shader);
/* True when any of the four (null ones skipped) requires a texture space. */
KI_API KtBoolean KsShadersRequireTextureSpace(struct _KtShader *a, struct _KtShader *b, struct _KtShader *c,
                                              struct _KtShader *d);
/* The size of an instance record. */
KI_API KtNat32 KsShaderMemory(void);
KI_API KtNat32 KsShaderGetVariableId(struct _KtShader *shader);
KI_API KtStatus KsShaderSetVariableId(struct _KtShader *shader, KtNat32 id);
/* A record holding the same words as the shader (for per-thread shaders), or null;
 * destroying it gives the record back without touching what it points at. */
KI_API struct _KtShader *KsShaderDuplicateExact(struct _KtShader *shader);
KI_API KtStatus KsShaderDuplicateDestroy(struct _KtShader *duplicate);
/* The calling thread's default auto-setup record. */
KI_API KtShaderAutoSetup *KsShaderAutoSetupDefaultGet(void);

/* ---- auto-setup (journalled forms of the __ShaderAutoSetup calls) ------------------------------------------ */
/* A record with the defaults, null when out of memory. */
KI_API KtShaderAutoSetup *KiShaderAutoSetupCreate(void);
/* Stops a current record being current; destroys its buffer (that status) and frees it. */
KI_API KtStatus KiShaderAutoSetupDestroy(KtShaderAutoSetup *record);
/* By argument kind; 2 for a null record or an unknown kind. Kind 5 refuses with
 * 0x40000012 a shader that is not a render style. */
KI_API KtStatus KiShaderAutoSetupSetArg(KtShaderAutoSetup *record, KtNat32 kind, const _data *value);
KI_API KtStatus KiShaderAutoSetupGetArg(KtShaderAutoSetup *record, KtNat32 kind, _data *value);
/* The calling thread's current record (null when none) and its replacement. */
KI_API KtShaderAutoSetup *KiShaderAutoSetupGet(void);
KI_API void KiShaderAutoSetupSet(KtShaderAutoSetup *record);
/* Runs the shader's auto-setup method with the record (null: the current record, else
 * the default one) current for the call; 0 for a shader without the method. */
KI_API KtStatus KiShaderAutoSetup(struct _KtShader *shader, KtShaderAutoSetup *record);
/* Makes the record's buffer current, first making it (the view's resolution by the
 * record's scale) and rendering the view into it when the record asks; the view is as
 * before afterwards. */
KI_API KtStatus KiShaderAutoSetupSetBuffer(KtShaderAutoSetup *record);
/* Drops the record's buffer (unless it is kept) and makes the previous buffer current. */
KI_API KtStatus KiShaderAutoSetupResetBuffer(KtShaderAutoSetup *record);
/* Runs the post-process shader alone over the current screen buffer. */
KI_API KtStatus KiShaderAutoSetupPostProcess(struct _KtShader *shader);
KI_INNER KtShaderAutoSetup *__ShaderAutoSetupCreate(void);
KI_INNER KtStatus __ShaderAutoSetupDestroy(KtShaderAutoSetup *record);
KI_INNER KtStatus __ShaderAutoSetupSetArg(KtShaderAutoSetup *record, KtNat32 kind, const _data *value);
KI_INNER KtStatus __ShaderAutoSetupGetArg(KtShaderAutoSetup *record, KtNat32 kind, _data *value);
KI_INNER KtShaderAutoSetup *__ShaderAutoSetupGet(void);
KI_INNER void __ShaderAutoSetupSet(KtShaderAutoSetup *record);
KI_INNER KtStatus __ShaderAutoSetup(struct _KtShader *shader, KtShaderAutoSetup *record);
KI_INNER KtStatus __ShaderAutoSetupSetBuffer(KtShaderAutoSetup *record);
KI_INNER KtStatus __ShaderAutoSetupResetBuffer(KtShaderAutoSetup *record);
KI_INNER KtStatus __ShaderAutoSetupPostProcess(struct _KtShader *shader);
/* The address of the shader's unknown-data word. */
KI_API void **KsShaderGetUnknownData(struct _KtShader *shader);
/* A copy of the index-th uniform value; 0x12 for an index past the end or a null argument. */
KI_API KtStatus KsShaderGetUniformDataById(struct _KtShader *shader, KtNat32 index, _data *value);
/* The prototype's uniform definitions (all for a mask of 0, else those whose flags
 * share a bit with it) in an array released with KsShaderReleaseUniforms; none gives
 * null and 0. */
KI_API KtStatus KsShaderGetUniforms(struct _KtShader *shader, KtBitfield mask, KtParamDef ***uniforms,
                                    KtNat32 *count);
KI_API KtStatus KsShaderReleaseUniforms(KtParamDef **uniforms);
KI_API KtNat32 KsShaderGetLastChangeTime(struct _KtShader *shader);

KI_END_DECLS

#endif /* KI_SHADER_CALLS_H */
