// The plug-in module's records and its per-thread context, shared by its units.
#ifndef KI_PL_INTERNAL_H
#define KI_PL_INTERNAL_H

#include "ki_hash.h"
#include "kiksaio.h"
#include "kiplugin.h"
#include "kivm.h"

struct _KtPlugIn {
  KtNat32 class_id;
  KtNat32 type;
  char *name;
  KtNat32 version;
  KtNat32 required_version;
  KtBitfield contents;
  KtPlugInDestructor destructor;
  void *data;
  KtNat32 ksa_tag;
  KtBoolean multithread_support;
  KtNat32 precision;
  char *supplier;
  KtGenericReference locales;  // of PlLocale
  void *bundle;
  KtBoolean initialised;
  void *unknown_data;
  KtNat32 use_count;
  KtBitfield flags;
};

struct _KtPlugInHandler {
  KtNat32 class_id;
  KtBoolean enabled;
  KtNat32 version;
  char *name;
  KtNat32 required_version;
  KtPlugInInitialiseFunc initialise;
  KtPlugInFunc enable;
  KtPlugInFunc disable;
  KtPlugInFunc unload;
  KtPlugInDestructor destructor;
  void *data;
  KtNat32 precision;
  KtBoolean multithread_support;
  KtNat32 ksa_tag;
};

struct PlLocale {
  char *locale;
  char *text;
};

using PlNotifyFunc = KtInt32 (*)(void *session, KtNat32 kind, KtNat32 message, _data *reply, ...);
using PlStringFunc = char *(*)(const char *);
using PlDestroyUnknownFunc = decltype(&KsKSADestroyUnknownData);

// The bytecode machine's operations the shader adaptors use, bound at update; all
// null while the machine is not running.
struct PlByteCode {
  KtStatus (*create)(const void *block, KtByteCodeProgram **program);
  KtStatus (*destroy)(KtByteCodeProgram *program);
  KtStatus (*invoke)(KtByteCodeProgram *program, const char *name, _data *args, KtNat32 count, _data *result);
  KtStatus (*get_function_id)(const KtByteCodeProgram *program, const char *name, KtNat32 *id);
  KtStatus (*invoke_by_id)(KtByteCodeProgram *program, KtNat32 id, _data *args, KtNat32 count, _data *result);
  KtStatus (*get_uniform_id)(const KtByteCodeProgram *program, const char *name, KtNat32 *id);
  KtStatus (*get_uniform_by_id)(KtByteCodeProgram *program, KtNat32 id, KtByteCodeVariable **variable);
  KtStatus (*variable_get)(const KtByteCodeVariable *variable, _data *value);
  KtStatus (*variable_set)(KtByteCodeVariable *variable, const _data *value);
  KtBoolean (*function_defined_by_id)(const KtByteCodeProgram *program, KtNat32 id);
};

// One record per thread; a copy shares the lists, the tree and the handlers.
struct PlContext {
  KtFreeList plugins;
  KtFreeList handlers;
  KtBinaryTree tree;
  KtGenericReference builtin;
  PlDestroyUnknownFunc destroy_unknown;  // the archive module's, once bound
  PlNotifyFunc notify;                   // the session manager's, bound at update
  PlStringFunc to_gstring;
  KtBoolean stubs_registered;
  KtBoolean show_flagged;
  PlByteCode vm;
};

namespace pl {
constexpr KtNat32 kModule = KI_MODULE_PLUGIN;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtStatus kUnknownKey = 0x20000102u;
constexpr KtStatus kNotFound = 2u;
constexpr KtStatus kNoPlugIn = 0x20000100u;
constexpr KtStatus kNoEntryPoint = 0x20000022u;
constexpr KtNat32 kNoTag = 0xFFFFFFFFu;
constexpr KtNat32 kSystemVersion = 0x07070000u;
constexpr KtNat32 kNotifyWarning = 3u;
}  // namespace pl

KI_INNER PlContext *ks_pl_context(void);
// A notification through the session manager when it is bound: texts, then numbers.
KI_INNER KtInt32 ks_pl_notify_texts(KtNat32 message, const char *a, const char *b, const char *c);
KI_INNER KtInt32 ks_pl_notify_number(KtNat32 message, KtNat32 value);
KI_INNER KtInt32 ks_pl_notify_versions(KtNat32 message, const char *name, KtNat32 first, KtNat32 second);
// Whether the session manager's shaders are loaded (its "light studio" interface).
KI_INNER bool ks_pl_light_studio_loaded(void);
// The handler functions of shader and shader-extension plug-ins.
KI_INNER KtStatus ks_pl_initialise_shader(KtPlugIn plugin, KtFunc a, KtFunc b);
KI_INNER KtStatus ks_pl_destructor_shader(KtPlugIn plugin, void *data);
KI_INNER KtStatus ks_pl_enable_shader(KtPlugIn plugin);
KI_INNER KtStatus ks_pl_disable_shader(KtPlugIn plugin);
KI_INNER KtStatus ks_pl_unload_shader(KtPlugIn plugin);
KI_INNER KtStatus ks_pl_initialise_shader_extension(KtPlugIn plugin, KtFunc a, KtFunc b);
KI_INNER KtStatus ks_pl_destructor_shader_extension(KtPlugIn plugin, void *data);
// The bundle's initialise entry point of a native plug-in, with its class's diagnostic.
KI_INNER KtStatus ks_pl_initialise_native(KtPlugIn plugin, KtFunc a, KtFunc b, KtNat32 ready);
KI_INNER KtStatus ks_pl_native_data_call(KtPlugIn plugin, const char *entry);
KI_INNER KtStatus ks_pl_builtin_handlers_create(PlContext *c);
KI_INNER KtStatus ks_pl_builtin_handlers_destroy(PlContext *c);
KI_INNER void *ks_plugin_load_library(const char *path, const char *trusted_folder);
KI_INNER void *ks_plugin_load_function(void *bundle, const char *name);
KI_INNER KtStatus ks_plugin_close_library(void *bundle);
KI_INNER KtStatus ks_pl_register_stubs(PlContext *c);
KI_INNER void ks_pl_bind_bytecode(PlContext *c);
KI_INNER const char *ks_pl_name_or_unknown(KtPlugIn plugin);
KI_INNER void ks_pl_locale_release(PlLocale *entry);
// Declares the archive elements of plug-ins once the archive module runs.
KI_INNER KtStatus ks_pl_ksa_update(void);

#endif
