/*
 * kiplugin.h - plug-ins of the rendering system (module 148 "kiplugin"): plug-in
 * records and their keys, the handlers of plug-in classes, native bundles and the
 * registration of an application's own shaders.
 */
#ifndef KI_KIPLUGIN_H
#define KI_KIPLUGIN_H

#include "ki_freelist.h"
#include "ki_types.h"

#define KI_MODULE_PLUGIN 148u

/* Plug-in kinds ("KSD:type"). */
#define KI_PLUGIN_KIND_UNSET 0u
#define KI_PLUGIN_KIND_NATIVE 2u
#define KI_PLUGIN_KIND_DATA 3u

/* Plug-in classes ("KSD:class"); a handler of the wildcard class serves any class. */
#define KI_PLUGIN_CLASS_SHADER_EXTENSION 2u
#define KI_PLUGIN_CLASS_SHADER 3u
#define KI_PLUGIN_CLASS_MODULE 4u
#define KI_PLUGIN_CLASS_DATABASE 5u
#define KI_PLUGIN_CLASS_HANDLER 6u
#define KI_PLUGIN_CLASS_ANY 255u
#define KI_PLUGIN_CLASS_NEW 1024u

/* "KSD:flags" bit 0: the plug-in's shader starts hidden. */
#define KI_PLUGIN_FLAG_HIDDEN 1u

/* Control 0x940001: shaders of plug-ins flagged hidden are registered visible. */
#define KI_CONTROL_PLUGIN_SHOW_FLAGGED 0x940001u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _KtPlugIn _KtPlugIn;
typedef _KtPlugIn *KtPlugIn;
typedef struct _KtPlugInHandler _KtPlugInHandler;
typedef _KtPlugInHandler *KtPlugInHandler;

/* Handler functions: initialise gets the two call-back functions a plug-in's code
 * reaches the system through; the destructor releases a plug-in's data. */
typedef KtStatus (*KtPlugInInitialiseFunc)(KtPlugIn plugin, KtFunc a, KtFunc b);
typedef KtStatus (*KtPlugInFunc)(KtPlugIn plugin);
typedef KtStatus (*KtPlugInDestructor)(KtPlugIn plugin, void *data);

/* Entry points of a native bundle, looked up by these names. */
typedef KtStatus (*KtPlugInDLLQuery)(KtPlugIn plugin, const char *key, _data *qualifier, _data *value);
typedef KtStatus (*KtPlugInDLLInitialise)(KtPlugIn plugin, KtFunc a, KtFunc b);
typedef KtStatus (*KtPlugInDLLDataFunc)(void *data);

KI_API KtStatus KiEntryPlugIn(KtNat32 query, _data *answer);

/* ---- plug-in records --------------------------------------------------------------- */
/* A new record (class 1024, kind 0, use count 1), or null when out of memory. */
KI_API KtPlugIn KiPlugInCreate(void);
/* Drops one holder; the last releases the data (the record's destructor, else its
 * class handler's), the bundle, the strings and the record. */
KI_API KtStatus KiPlugInDestroy(KtPlugIn plugin);
KI_API KtStatus KsPlugInIncrementUseCount(KtPlugIn plugin);
/* Keys "KSD:..."; only "KSD:locale_info" reads the qualifier (its value: the locale). */
KI_API KtStatus KiPlugInSetArg(KtPlugIn plugin, const char *key, _data *qualifier, _data *value);
KI_API KtStatus KiPlugInGetArg(KtPlugIn plugin, const char *key, _data *qualifier, _data *value);
KI_API KtStatus KiPlugInInitialise(KtPlugIn plugin, KtFunc a, KtFunc b);
KI_API KtStatus KiPlugInTerminate(KtPlugIn plugin);
/* *result: 0, or 2 when the plug-in needs a newer system. */
KI_API KtStatus KiPlugInValidate(KtPlugIn plugin, KtNat32 *result);
KI_API KtStatus KsPlugInEnable(KtPlugIn plugin);
KI_API KtStatus KsPlugInDisable(KtPlugIn plugin);
KI_API KtStatus KsPlugInUnload(KtPlugIn plugin);

/* ---- lists of plug-ins (generic references) ------------------------------------------ */
KI_API KtGenericReference KiPlugInReferenceCreate(KtPlugIn plugin);
KI_API KtGenericReference KiPlugInReferenceAppend(KtGenericReference list, KtGenericReference other);
KI_API KtGenericReference KiPlugInReferenceRemove(KtGenericReference list, KtGenericReference *node);
/* Non-zero destroy_plugins also destroys every plug-in of the list. */
KI_API KtStatus KiPlugInReferenceDestroy(KtGenericReference list, KtBoolean destroy_plugins);

/* ---- handlers of plug-in classes -------------------------------------------------------- */
KI_API KtPlugInHandler KiPlugInHandlerCreate(void);
KI_API KtStatus KiPlugInHandlerDestroy(KtPlugInHandler handler);
KI_API KtStatus KiPlugInHandlerSetArg(KtPlugInHandler handler, const char *key, _data *value);
KI_API KtStatus KiPlugInHandlerGetArg(KtPlugInHandler handler, const char *key, _data *value);
/* Registers the handler of a class (the caller keeps it), or with null removes it. */
KI_API KtStatus KiPlugInHandlerSet(KtPlugInHandler handler, KtNat32 class_id);
KI_API KtPlugInHandler KiPlugInHandlerGet(KtNat32 class_id);
KI_API KtStatus KiPlugInClassEnable(KtNat32 class_id, KtBoolean enabled);

/* ---- native bundles ------------------------------------------------------------------ */
/* Makes a plug-in from the ELF shared object at path. The bundle is opened (which
 * runs its code) only when its real path lies inside trusted_folder and the file and
 * its folder are the user's or root's and writable by nobody else; otherwise, or when
 * it does not answer the protocol, 0x20000100 and no plug-in. */
KI_API KtStatus KsPlugInCreateFromNativeLibrary(const char *path, const char *trusted_folder, KtPlugIn *plugin);

/* ---- shaders ------------------------------------------------------------------------- */
/* A shader descriptor: defines and commits one shader prototype in the shader
 * database. It reports nothing; whether the prototype exists afterwards tells. */
typedef void (*KtPlugInShaderDescriptor)(void);

/* Runs the descriptor, then enters the prototype of that class and name into the
 * session manager's shader table (adding it, or enabling it again) when both the
 * prototype and the session manager's shader set (the interface shader "light
 * studio") exist, answering that status; otherwise 0. A null descriptor gives
 * 0x20000012. */
KI_API KtStatus KiPlugInShaderInitialise(KtPlugInShaderDescriptor descriptor, KtNat32 class_id, const char *name);

struct _KtShaderProto;

/* Enable unhides a plug-in shader and enters it into the session manager's shader
 * table; disable and unload both hide it and update its row. A null prototype is
 * found by class and name (a null name gives 0x20000012, none found 2). */
KI_API KtStatus KiPlugInShaderEnable(struct _KtShaderProto *prototype, KtNat32 class_id, const char *name);
KI_API KtStatus KiPlugInShaderDisable(struct _KtShaderProto *prototype, KtNat32 class_id, const char *name);
KI_API KtStatus KiPlugInShaderUnload(struct _KtShaderProto *prototype, KtNat32 class_id, const char *name);

/* ---- plug-in archive files -------------------------------------------------------------- */
/* The object type of plug-ins in object streams and archives (element "PlugIn"). */
#define KI_PLUGIN_OBJECT 0x960001u

/* The plug-in stored first in an archive file; another first object gives
 * 0x20000100 (diagnostic 1403), a file that cannot be opened 2. The file name
 * argument is not used. */
KI_API KtStatus KsPlugInCreateFromArchiveFile(const char *path, const char *file_name, KtPlugIn *plugin);
/* Every plug-in of an archive file, as a reference list (null when there is none). */
KI_API KtStatus KsPlugInCreateFromMultiArchiveFile(const char *path, const char *file_name,
                                                   KtGenericReference *list);
/* Writes the plug-in as the file's one object, in the archive module's current form. */
KI_API KtStatus KsPlugInSaveToArchiveFile(const char *path, KtPlugIn plugin);

/* ---- bytecode shader methods ---------------------------------------------------------- */
/* Runs one method (KI_RUNTIME_*) of a shader whose methods are bytecode: code is the
 * method's entry (for initialise the program's container block), arguments as the
 * shader database passes them, out the result where the method has one (for
 * initialise three generic pointers: the program, the binding and function tables,
 * which the shader's data keeps). Kinds without a program function answer 0; a null
 * code, an unknown kind, missing arguments or no bytecode machine give 0x20000012. */
KI_API KtStatus KiRunTimeInterpCallFunction(void *code, KtNat32 kind, _data *arguments, _data *out);

#ifdef __cplusplus
}
#endif

#endif /* KI_KIPLUGIN_H */
