/*
 * kishaddb.h - the shader database (module 155): shader classes, shader
 * prototypes with their versions, argument definitions, capabilities and entry
 * points, and the debug dump of the argument definitions.
 *
 * A shader library defines a prototype in one protocol:
 *   KiShaderPrototypeCreate (class, names history, parameters, histories, uniforms)
 *   KiShaderUseGlobal (name) for every global the shader reads
 *   KiShaderPrototypeSetArg (prototype, "KSD:...", key, value)
 *   KiShaderSetEntry (entry code, {KtFunc, function})
 *   KsShaderPrototypeAddCapability (prototype, number)
 *   KiShaderPrototypeCommit (the OR of the statuses above)
 * The commit registers the prototype in its class, or destroys it when the status
 * (or the registration) failed. KsShaderGetCurrentProto gives the prototype under
 * definition, or the last one committed.
 *
 * The functions whose names begin with two underscores are the inner forms that the
 * module's call-back table hands out by id; the Ki forms are the public interface.
 */
#ifndef KI_KISHADDB_H
#define KI_KISHADDB_H

#include <stdio.h>

#include "ki_collection.h"
#include "ki_freelist.h"
#include "ki_param.h"
#include "ki_types.h"
#include "kishader.h"

#define KI_MODULE_SHADER_DATABASE 155u

/* ---- controls ------------------------------------------------------------------ */
#define KI_CONTROL_SHADER_WARNING_LEVEL 0x9B0001u /* KtBitfield, below 64; default 15 */
#define KI_CONTROL_SHADER_UI_VERSION 0x9B0002u    /* KtEnum version word; default 0x07070300 */
#define KI_CONTROL_SHADER_UI_SETUP 0x9B0003u      /* KtBitfield, read only; 2 */
#define KI_CONTROL_SHADER_AUTO_SETUP 0x9B0006u    /* KtBoolean; default false */

#define KI_SHADER_UI_VERSION_DEFAULT 0x07070300u
#define KI_SHADER_UI_VERSION_OLDEST 0x05060300u   /* the oldest accepted UI version */

/* ---- call-back ids: hooks below 0x9B0400, public functions from 0x9B0400 ------------ */
#define KI_CB_SHADER_GET_SHADER_DATA 0x9B0001u
#define KI_CB_SHADER_GET_CURRENT_PROTO 0x9B0002u
#define KI_CB_SHADER_EXISTS 0x9B0003u
#define KI_CB_SHADER_PROTOTYPE_ADD_CAPABILITY 0x9B0400u
#define KI_CB_SHADER_HAS_CAPABILITY 0x9B0401u
#define KI_CB_SHADING_DEBUG_DUMP 0x9B0407u
#define KI_CB_SHADER_GET_GLOBAL_USE 0x9B042Eu
#define KI_CB_SHADER_SET_GLOBAL_USE 0x9B0430u
#define KI_CB_SHADER_USE_GLOBAL 0x9B0431u
#define KI_CB_SHADER_GET_SHADER_PROTOTYPE 0x9B0432u
#define KI_CB_SHADER_ARG_FIND_FROM_NAME 0x9B0433u
#define KI_CB_SHADER_PARAMETER_ENQUIRE 0x9B0434u
#define KI_CB_SHADER_GET_PROTOTYPES 0x9B0435u
#define KI_CB_SHADER_CLASS_CREATE 0x9B0436u
#define KI_CB_SHADER_PROTOTYPE_COMMIT 0x9B0437u
#define KI_CB_SHADER_PROTOTYPE_CREATE_INSTANCE 0x9B0438u
#define KI_CB_SHADER_PROTOTYPE_DESTROY_INSTANCE 0x9B0439u
#define KI_CB_SHADER_PROTOTYPE_REGISTER 0x9B043Au
#define KI_CB_SHADER_PROTOTYPE_UNREGISTER 0x9B043Bu
#define KI_CB_SHADER_PROTOTYPE_SET_ARG 0x9B043Cu
#define KI_CB_SHADER_PROTOTYPE_GET_ARG 0x9B043Du
#define KI_CB_SHADER_PROTOTYPE_GET_ENTRY_CODE 0x9B043Eu
#define KI_CB_SHADER_PROTOTYPE_SET_ENTRY_CODE 0x9B043Fu
#define KI_CB_SHADER_PROTOTYPE_CREATE 0x9B0440u
#define KI_CB_SHADER_PROTOTYPE_GET_LATEST_VERSION 0x9B0441u
#define KI_CB_SHADER_PROTOTYPE_OVERRIDE 0x9B0442u
#define KI_CB_SHADER_PROTOTYPE_ENQUIRE 0x9B0443u
#define KI_CB_SHADER_PROTOTYPE_FIND_FROM_NAME 0x9B0444u
#define KI_CB_SHADER_PROTOTYPE_HIDE 0x9B0446u
#define KI_CB_SHADER_PROTOTYPE_UNHIDE 0x9B0447u
#define KI_CB_SHADER_PROTOTYPE_IS_HIDDEN 0x9B0448u
#define KI_CB_SHADER_GET_ENTRY 0x9B042Cu
#define KI_CB_SHADER_SET_ENTRY 0x9B042Du

/* ---- classes and capabilities ---------------------------------------------------------- */
#define KI_SHADER_CLASS_INTERFACE 0x8C0001u
#define KI_SHADER_CLASS_REALTIME_LIBS 0x6F0001u
#define KI_SHADER_CLASS_SLOTS 25u         /* room of the class table */
#define KI_SHADER_CLASS_BUILT_IN 15u      /* the shading module's classes, slots 0 to 14 */
#define KI_SHADER_CAPABILITY_CLASSES 18u  /* capability numbers 0 to 17 name classes */
#define KI_SHADER_CAPABILITY_INTERFACE 16u
#define KI_SHADER_CAPABILITY_MARKER 100u  /* from here on: free markers */

/* ---- prototype enquiries (__ShaderPrototypeEnquire) and overrides ---------------------------- */
#define KI_SHADER_PROTO_QUERY_NAME 0x9B0001u
#define KI_SHADER_PROTO_QUERY_CLASS 0x9B0002u
#define KI_SHADER_PROTO_QUERY_VERSION 0x9B0003u
#define KI_SHADER_PROTO_QUERY_ARGUMENTS 0x9B0004u
#define KI_SHADER_PROTO_QUERY_PARAM_HISTORY 0x9B0005u
#define KI_SHADER_PROTO_QUERY_VERSIONS 0x9B0006u
#define KI_SHADER_PROTO_QUERY_HAS_SCALE 0x9B0007u
#define KI_SHADER_PROTO_QUERY_HAS_DIMENSION 0x9B0008u
#define KI_SHADER_PROTO_QUERY_LOCALE_NAME 0x9B0009u
#define KI_SHADER_PROTO_QUERY_HELP 0x9B000Au
#define KI_SHADER_PROTO_OVERRIDE_VERSION 0x9B0003u
#define KI_SHADER_PROTO_OVERRIDE_NAMES 0x9B0009u
#define KI_SHADER_PROTO_OVERRIDE_HELP 0x9B000Au

/* ---- argument enquiries (__ShaderParameterEnquire) --------------------------------------- */
#define KI_SHADER_PARAM_QUERY_TYPE 0x9B0000u
#define KI_SHADER_PARAM_QUERY_RANGE_KIND 0x9B0001u
#define KI_SHADER_PARAM_QUERY_RANGE_BASE 0x9B0002u
#define KI_SHADER_PARAM_QUERY_RANGE_COUNT 0x9B0003u
#define KI_SHADER_PARAM_QUERY_RANGE_FLAGS 0x9B0004u
#define KI_SHADER_PARAM_QUERY_RANGE_VALUES 0x9B0005u
#define KI_SHADER_PARAM_QUERY_HINT_KIND 0x9B0006u
#define KI_SHADER_PARAM_QUERY_HINT_BASE 0x9B0007u
#define KI_SHADER_PARAM_QUERY_HINT_COUNT 0x9B0008u
#define KI_SHADER_PARAM_QUERY_HINT_FLAGS 0x9B0009u
#define KI_SHADER_PARAM_QUERY_HINT_VALUES 0x9B000Au
#define KI_SHADER_PARAM_QUERY_RANGE_TEXT 0x9B000Bu
#define KI_SHADER_PARAM_QUERY_HINT_TEXT 0x9B000Cu

/* ---- entry codes and code kinds ----------------------------------------------------------- */
enum {
  KI_SHADER_ENTRY_VERSION = 1,
  KI_SHADER_ENTRY_PREVIEW = 2,
  KI_SHADER_ENTRY_FULL = 3,
  KI_SHADER_ENTRY_UNIFORMS = 4,
  KI_SHADER_ENTRY_LOAD = 5,
  KI_SHADER_ENTRY_UNLOAD = 6,
  KI_SHADER_ENTRY_INITIALISE = 7,
  KI_SHADER_ENTRY_TERMINATE = 8,
  KI_SHADER_ENTRY_GET_ARG = 9,
  KI_SHADER_ENTRY_SET_ARG = 10,
  KI_SHADER_ENTRY_PRERENDER = 11,
  KI_SHADER_ENTRY_GET_SET_FLAG = 12,
  KI_SHADER_ENTRY_POSTRENDER = 13,
  KI_SHADER_ENTRY_INVERSE = 14,
  KI_SHADER_ENTRY_AUTOSETUP = 15,
  KI_SHADER_ENTRY_ADAPTOR = 16,
  KI_SHADER_ENTRY_TYPE_SPECIFIC = 17,
  KI_SHADER_ENTRY_BOUNDS = 18,
  KI_SHADER_ENTRY_PRESCATTER = 19,
  KI_SHADER_ENTRY_SCATTER = 20,
  KI_SHADER_ENTRY_POSTSCATTER = 21,
  KI_SHADER_ENTRY_ON_SET_ARG = 22,
  KI_SHADER_ENTRY_SCATTER_INTEGRAL = 23,
  KI_SHADER_ENTRY_ACCESS_FIRST = 100, /* shading-context accessors, 100 to 152 */
  KI_SHADER_ENTRY_ACCESS_LAST = 152
};

enum {
  KI_SHADER_CODE_NATIVE = 0,
  KI_SHADER_CODE_KS_BYTECODE = 1,
  KI_SHADER_CODE_CG_SHADER = 2,
  KI_SHADER_CODE_OPENGL2_SHADER = 3
};

/* Source kinds of KsShaderGetSource besides the code kinds 2 and 3. */
#define KI_SHADER_SOURCE_CG_LIBRARY 100u
#define KI_SHADER_SOURCE_OPENGL2_LIBRARY 101u

/* ---- debug dump ----------------------------------------------------------------------------- */
#define KI_SHADING_DUMP_CLASSES 0x50001u
#define KI_SHADING_DUMP_PROTOTYPE 0x50002u
#define KI_SHADING_DUMP_CLASS 0x5000Au       /* key: one class, its code follows */
#define KI_SHADING_DUMP_ONE_PROTOTYPE 0x50014u /* key: one prototype, its handle follows */
#define KI_SHADING_DUMP_CURRENT 0x5001Eu     /* key: the current version */
#define KI_SHADING_DUMP_VERSION 0x5001Fu     /* key: one version, the word follows */
#define KI_SHADING_DUMP_CHANGES 0x50028u     /* key: changes only, a KtBitfield mask follows */
#define KI_SHADING_DUMP_NO_CHANGE_INFO 128u

/* ---- records ------------------------------------------------------------------------------- */
#define KI_SHADER_PROTO_TAG 0x1120u
#define KI_SHADER_TAG_MASK 0xFFF0u
#define KI_SHADER_CAPABILITY_TAG 0x1000u
#define KI_SHADER_EXTERNAL_TAG 0x1000u

/* A name record of the names history: kind 0x1120, id, name, version word. The
 * record and its name are KiAllocate blocks owned by the history. */
typedef KtHistoryElement KtShaderNameRecord;

/* A capability: kind 0x1000, the capability number as its id. */
typedef struct _KtShaderCapability {
  KtCollectable header;
} KtShaderCapability;

/* An entry of a locale ring: both texts owned. */
typedef struct _KtShaderLocaleEntry {
  char *locale;
  char *text;
} KtShaderLocaleEntry;

/* The native method slots of a prototype, in this order. */
typedef struct _KtShaderMethods {
  KtFunc load;
  KtFunc prerender;
  KtFunc postrender;
  KtFunc prescatter;
  KtFunc scatter_integral;
  KtFunc scatter;
  KtFunc postscatter;
  KtFunc inverse;
  KtFunc autosetup;
  KtFunc preview;
  KtFunc full;
  KtFunc uniforms;
  KtFunc unload;
  KtFunc bounds;
  KtFunc on_set_arg;
} KtShaderMethods;

#define KI_SHADER_ACCESS_SLOTS 51u

struct _KtShaderProto;

/* What a shading-context accessor call is handed: the record that carries the
 * accessor table (the prototype), and the context value passed on to the accessor. */
typedef struct _KtShaderContextHandle {
  struct _KtShaderProto *prototype;
  void *context;
} KtShaderContextHandle;
/* An accessor: writes the value it names of the context's current sample to out. */
typedef KtStatus (*KtShaderContextAccessor)(void *context, void *out);

/* The functions that run a shade method: (prototype, shading context, shader data)
 * and, for the vertex class, a fourth argument. */
typedef KtStatus (*KtShaderExecuteFunc)(struct _KtShaderProto *prototype, void *context, void *data);
typedef KtStatus (*KtShaderVertexExecuteFunc)(struct _KtShaderProto *prototype, void *context, void *data,
                                              void *extra);
typedef struct _KtShaderExecuteMethods {
  KtFunc preview;
  KtFunc full;
} KtShaderExecuteMethods;

/* Library record of a real-time program (entry code 17 of code kinds 2 and 3). */
#define KI_SHADER_LIBRARY_OWNS_TEXTS 0x1u
#define KI_SHADER_LIBRARY_HEX_ENCODED 0x2u
typedef struct _KtShaderLibrary {
  char *text;    /* the library's program text */
  char **names;  /* null-terminated array of library names (owned) */
  KtNat32 flags;
} KtShaderLibrary;

/* External methods of one code kind (1 to 3): kind 0x1000, the code kind as its id,
 * then one handle per entry code in the order of the slot table (KsShaderExternalSlot). */
#define KI_SHADER_EXTERNAL_SLOTS 21u
typedef struct _KtShaderExternalMethods {
  KtCollectable header;
  void *slots[KI_SHADER_EXTERNAL_SLOTS];
} KtShaderExternalMethods;

/* A version of a prototype: kind 0x1120, the class as its id, the name (not owned)
 * and the version word, then what is valid in that version. */
typedef struct _KtShaderVersion {
  KtHistoryElement header;
  KtCollection *arguments;      /* definitions valid in the version (not owned) */
  KtFunc adaptor;               /* native adaptor (entry code 16) */
  void *external_adaptor;       /* bytecode adaptor (entry code 16, code kind 1) */
  KtNat32 visible_count;
  const char **visible_names;   /* owned array; the names are the definitions' */
  KtNat32 *visible_indices;     /* positions in the version's argument collection (owned) */
} KtShaderVersion;

/* A shader prototype. The header is kind 0x1120 (every operation checks kind &
 * 0xFFF0), the class as its id, the current version's name and version word. */
typedef struct _KtShaderProto {
  KtHistoryElement header;
  KtShaderVersion *current;
  KtCollection *parameters;     /* every definition of every version */
  KtCollection *histories;      /* a parameter history per argument redefined */
  KtCollection *uniforms;
  KtHistory *names;             /* name records, one per declared version */
  KtHistory *versions;          /* version records built from the names */
  KtCollection *capabilities;
  KtBoolean requires_raytrace;
  KtBoolean requires_texture_space;
  KtNat32 globals_count;
  KtNat8 *globals_used;         /* one byte per global descriptor; 1 = used */
  KtBoolean hidden;
  KtShaderMethods methods;
  KtFunc access[KI_SHADER_ACCESS_SLOTS]; /* shading-context accessors */
  KtCollection *external_methods;
  KtShaderExecuteMethods execute;
  KtGenericReference locale_names; /* of KtShaderLocaleEntry */
  KtGenericReference help_strings; /* of KtShaderLocaleEntry */
  KtNat32 default_flags[9];
  KtInt32 default_mode;
  KtNat32 light_data[3];
  KtNat32 reference_count;
  KtBoolean shares_source;      /* a copy: external methods, globals and locales are the source's */
  void *unknown_data;           /* archive content this module did not understand */
  KtGenericReference set_names; /* texts set by "KSD:name", kept until the prototype goes */
} _KtShaderProto;
typedef _KtShaderProto KtShaderProto;

/* What a class keeps: its prototypes (a collection with a name index), their count
 * and the cached list of the names of the visible ones. */
typedef struct _KtShaderClassData {
  KtCollection *prototypes;
  KtNat32 count;
  const char **names;
  KtNat32 name_count;
} KtShaderClassData;

typedef struct _KtShaderClass {
  KtNat32 id;
  const char *name; /* not owned */
  KtShaderClassData *data;
} KtShaderClass;

KI_BEGIN_DECLS

/* ---- module ----------------------------------------------------------------------------------- */
KI_API KtStatus KiEntryShaderDatabase(KtNat32 query, _data *answer);
KI_INNER KtStatus __EntryShaderDatabase(KtNat32 query, _data *answer);

/* The shader time of the calling thread: advance returns it and counts on. */
KI_API KtNat32 KsShaderAdvanceTime(void);
KI_API KtNat32 KsShaderCurrentTime(void);
KI_API KtStatus KsShaderResetTime(void);
KI_API KtStatus KsShaderTimeWarp(void);

/* ---- prototypes: definition ----------------------------------------------------------------- */
KI_API KtStatus KiShaderPrototypeCreate(KtNat32 class_id, KtHistory *names, KtCollection *parameters,
                                        KtCollection *histories, KtCollection *uniforms);
KI_INNER KtStatus __ShaderPrototypeCreate(KtNat32 class_id, KtHistory *names, KtCollection *parameters,
                                        KtCollection *histories, KtCollection *uniforms);
KI_API KtShaderProto *KsShaderGetCurrentProto(void);
KI_API KtStatus KiShaderUseGlobal(const char *name);
KI_INNER KtStatus __ShaderUseGlobal(const char *name);
KI_API KtStatus KsShaderPrototypeAddCapability(KtShaderProto *prototype, KtNat32 capability);
KI_API KtStatus KiShaderPrototypeCommit(KtStatus status);
KI_INNER KtStatus __ShaderPrototypeCommit(KtStatus status);

/* ---- prototypes: records ---------------------------------------------------------------------- */
KI_API KtShaderProto *KiShaderPrototypeCreateInstance(void);
KI_INNER KtShaderProto *__ShaderPrototypeCreateInstance(void);
KI_API KtStatus KiShaderPrototypeCreateInterfaces(KtShaderProto *prototype);
KI_INNER KtStatus __ShaderPrototypeCreateInterfaces(KtShaderProto *prototype);
KI_API KtStatus KiShaderPrototypeDestroyInstance(KtShaderProto *prototype);
KI_INNER KtStatus __ShaderPrototypeDestroyInstance(KtShaderProto *prototype);
KI_API KtStatus KiShaderPrototypeRegister(KtShaderProto *prototype);
KI_INNER KtStatus __ShaderPrototypeRegister(KtShaderProto *prototype);
KI_API KtStatus KiShaderPrototypeUnregister(KtShaderProto *prototype);
KI_INNER KtStatus __ShaderPrototypeUnregister(KtShaderProto *prototype);
KI_API KtStatus KsShaderPrototypeCopy(KtShaderProto *prototype, KtShaderProto **copy);
KI_API KtStatus KsShaderPrototypeClone(KtShaderProto *prototype, KtShaderProto **copy);

/* ---- prototypes: arguments, enquiries, overrides ------------------------------------------------ */
KI_API KtStatus KiShaderPrototypeSetArg(KtShaderProto *prototype, const char *name, const _data *key,
                                        const _data *value);
KI_INNER KtStatus __ShaderPrototypeSetArg(KtShaderProto *prototype, const char *name, const _data *key,
                                        const _data *value);
KI_API KtStatus KiShaderPrototypeGetArg(KtShaderProto *prototype, const char *name, const _data *key,
                                        _data *answer);
KI_INNER KtStatus __ShaderPrototypeGetArg(KtShaderProto *prototype, const char *name, const _data *key,
                                        _data *answer);
KI_API KtStatus KiShaderPrototypeEnquire(KtShaderProto *prototype, KtNat32 id, const _data *key, _data *answer);
KI_INNER KtStatus __ShaderPrototypeEnquire(KtShaderProto *prototype, KtNat32 id, const _data *key, _data *answer);
/* The shader is an instance: its first word is its prototype. */
KI_API KtStatus KiShaderParameterEnquire(void *shader, const char *name, KtNat32 id, _data *answer);
KI_INNER KtStatus __ShaderParameterEnquire(void *shader, const char *name, KtNat32 id, _data *answer);
KI_API KtParamDef *KiShaderArgFindFromName(KtShaderProto *prototype, const char *name);
KI_INNER KtParamDef *__ShaderArgFindFromName(KtShaderProto *prototype, const char *name);
KI_API KtShaderProto *KiShaderGetShaderPrototype(void *shader);
KI_INNER KtShaderProto *__ShaderGetShaderPrototype(void *shader);
/* A null prototype means the prototype under definition. */
KI_API KtStatus KiShaderSetGlobalUse(KtShaderProto *prototype, const char *name);
KI_INNER KtStatus __ShaderSetGlobalUse(KtShaderProto *prototype, const char *name);
KI_API KtBoolean KiShaderGetGlobalUse(KtShaderProto *prototype, const char *name);
KI_INNER KtBoolean __ShaderGetGlobalUse(KtShaderProto *prototype, const char *name);
KI_API KtStatus KiShaderPrototypeOverride(KtShaderProto *prototype, KtNat32 id, const _data *value);
KI_INNER KtStatus __ShaderPrototypeOverride(KtShaderProto *prototype, KtNat32 id, const _data *value);
KI_API KtStatus KiShaderPrototypeHide(KtShaderProto *prototype);
KI_INNER KtStatus __ShaderPrototypeHide(KtShaderProto *prototype);
KI_API KtStatus KiShaderPrototypeUnhide(KtShaderProto *prototype);
KI_INNER KtStatus __ShaderPrototypeUnhide(KtShaderProto *prototype);
KI_API KtBoolean KiShaderPrototypeIsHidden(KtShaderProto *prototype);
KI_INNER KtBoolean __ShaderPrototypeIsHidden(KtShaderProto *prototype);
KI_API KtNat32 KsShaderPrototypeGetCurrentArgCount(KtShaderProto *prototype);
KI_API KtNat32 KsShaderPrototypeGetLatestVersion(KtShaderProto *prototype);
/* The version word of the prototype's current version; 0 without one. Argument
 * positions found by name hold while it stays the same. */
KI_API KtNat32 KsShaderPrototypeGetCurrentVersion(KtShaderProto *prototype);

/* ---- classes -------------------------------------------------------------------------------------- */
KI_API KtStatus KiShaderClassCreate(KtNat32 class_id, const char *name);
KI_API KtNat32 KsShaderClassGetClassesCount(void);
KI_API KtNat32 KsShaderClassGetByIndex(KtNat32 index);
KI_API const char *KsShaderClassGetName(KtNat32 class_id);
KI_API KtBoolean KsShaderExists(KtNat32 class_id, const char *name);
KI_API KtShaderProto *KiShaderPrototypeFindFromName(KtNat32 class_id, const char *name);
KI_INNER KtShaderProto *__ShaderPrototypeFindFromName(KtNat32 class_id, const char *name);
/* The names array belongs to the class and stays valid until its membership or
 * visibility next changes. */
KI_API KtStatus KiShaderGetPrototypes(KtNat32 class_id, KtNat32 *count, const char ***names);
KI_INNER KtStatus __ShaderGetPrototypes(KtNat32 class_id, KtNat32 *count, const char ***names);
/* Every registered prototype, hidden ones too; the caller frees the array (KiDeallocate). */
KI_API KtStatus KsShaderGetAllPrototypes(KtNat32 class_id, KtShaderProto ***prototypes, KtNat32 *count);
KI_API KtStatus KsShaderCapabilitiesGetCandidates(const KtNat32 *capabilities, KtNat32 count,
                                                  KtCollection **candidates);
KI_API KtStatus KsShaderParamGetCandidates(const KtParamDef *definition, KtNat32 which,
                                           KtCollection **candidates);
KI_API KtStatus KsShaderProtoListDestroy(KtCollection *candidates);
KI_API KtStatus KiShaderHasCapability(void *shader, KtNat32 capability, KtBoolean *answer);

/* ---- entry points ---------------------------------------------------------------------------------- */
/* Native entries of the prototype under definition. */
KI_API KtStatus KiShaderSetEntry(KtNat32 code, const _data *value);
KI_INNER KtStatus __ShaderSetEntry(KtNat32 code, const _data *value);
/* A null shader means the prototype under definition. */
KI_API KtStatus KiShaderGetEntry(void *shader, KtNat32 code, _data *answer);
KI_INNER KtStatus __ShaderGetEntry(void *shader, KtNat32 code, _data *answer);
KI_API KtStatus KiShaderPrototypeSetEntryCode(KtShaderProto *prototype, KtNat32 code, KtNat32 code_kind,
                                              const _data *value);
KI_INNER KtStatus __ShaderPrototypeSetEntryCode(KtShaderProto *prototype, KtNat32 code, KtNat32 code_kind,
                                              const _data *value);
KI_API KtStatus KiShaderPrototypeGetEntryCode(KtShaderProto *prototype, KtNat32 code, KtNat32 code_kind,
                                              _data *answer);
KI_INNER KtStatus __ShaderPrototypeGetEntryCode(KtShaderProto *prototype, KtNat32 code, KtNat32 code_kind,
                                              _data *answer);
KI_API KtShaderMethods *KsShaderGetMethods(void *shader);
KI_API KtShaderExecuteMethods *KsShaderGetExecuteMethods(void *shader);
KI_API KtShaderExternalMethods *KsShaderGetExternalMethods(void *shader, KtNat32 code_kind);
KI_API KtStatus KsShaderPerformExecution(void *shader, void *context, KtNat32 code);
KI_API KtStatus KsShaderGetComponents(void *const *shaders, KtNat32 count, KtShaderProto **prototypes,
                                      void **data, KtShaderExecuteMethods **execute);
/* Real-time program text: kinds 2 (Cg) and 3 (OpenGL 2) the full text, 100 and 101
 * the library records' texts. Hex-encoded texts are decoded once, on the first query. */
KI_API KtStatus KsShaderGetSource(void *shader, KtNat32 kind, const char **text);
KI_API KtStatus KsShaderGetRealTimeLibUse(void *shader, KtNat32 code_kind, char ***names);

/* ---- shading-context accessors ---------------------------------------------------------------------
 * The values of the current sample for code that does not see the shading context's
 * layout: each call goes through the accessor the handle's prototype carries for it
 * (entry codes 100 to 144, 146 to 150 and 152, in this order), which writes the value
 * to out. 0x40000022 without a handle or an accessor. */
KI_API KtStatus KiShaderContextGetCi(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetCo(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetCb(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetTi(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetTo(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetPw(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetP(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetE(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetNg(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetN(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetI(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGets(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGett(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetdPds(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetdPdt(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetxi(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetyi(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetxp(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetyp(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetunitI(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetmodI(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetreverse(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetalpha(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetu(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetv(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetdPdu(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetdPdv(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetdu(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetdv(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetds(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetdt(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetphong_power(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetspecular_power(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetkgauss(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetkmean(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetkabs(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetkmin(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetkmax(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetxf(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetyf(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetFwidth(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetFheight(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetBi(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetBo(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetxs(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetys(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetinside_solid(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetinside_shadow(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetglob_kt(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetsample_type(const KtShaderContextHandle *handle, void *out);
KI_API KtStatus KiShaderContextGetNi(const KtShaderContextHandle *handle, void *out);

/* ---- debug dump ------------------------------------------------------------------------------------ */
/* Options: key/value pairs of typed values (keys KtEnum), ended by a value of type 0. */
KI_API KtStatus KiShadingDebugDump(FILE *stream, KtNat32 what, const _data *options);
KI_API KtStatus KsShadingDumpInterface(FILE *stream, KtNat32 version);
KI_API KtStatus KsShadingDumpInterfaceChanges(FILE *stream);
KI_API KtStatus KsShadingDumpSource(FILE *stream, KtNat32 class_id, const char *name, KtNat32 language);

KI_END_DECLS

#include "ki_shader_instance.h"
#include "ki_shader_calls.h"

#endif /* KI_KISHADDB_H */
