// Handlers of plug-in classes: their records and keys, registration by class, and
// the four handlers the module brings (shader, handler, module, shader extension).

#include <cstdint>
#include <cstring>
#include <string_view>

#include "ki_hash.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "pl_internal.h"

namespace {

// Keeps a record of functions and settings for each plug-in class and finds it again by class id.
// A record comes from the context's free list, is filled in, and is then entered in the context's
// tree, where KiPlugInHandlerGet looks it up. The built-in handlers go through the same create and
// register calls at module start, and a list in the context also holds them so that they can be
// released together. The handler calls reach the list and tree through ks_pl_context and need the
// module to be up.
constexpr KtNat32 kDiagRefused = 1335u, kDiagNotRemoved = 1336u, kDiagNoHandler = 1337u;
// Numbers for the session manager's notifications, paired by event with the diagnostics above:
// 1335 goes with 137, 1336 with 138 and 1337 with 139.
constexpr KtNat32 kNoteRefused = 137u, kNoteNotRemoved = 138u, kNoteNoHandler = 139u;
constexpr KtNat32 kTagPrototype = 0x9B0001u, kTagPrototypeList = 0x9B0004u;
constexpr KtNat32 kDiagHandlerReady = 1387u, kDiagModuleReady = 1410u;

// The id itself is the key, widened to pointer size first. It points at nothing, so no storage has
// to be allocated or released for a key.
void *tree_key(KtNat32 class_id) { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(class_id)); }

// Ties a key to the 32-bit member it names, so that setting and getting share one table and a
// further word-sized key needs just a row. The type matters only when getting, where it labels the
// answer.
struct WordKey {
  const char *key;
  KtType type;
  KtNat32 _KtPlugInHandler::*field;
};
constexpr WordKey kWordKeys[] = {
    {"KSD:class", KI_TYPE_ENUM, &_KtPlugInHandler::class_id},
    {"KSD:version", KI_TYPE_ENUM, &_KtPlugInHandler::version},
    {"KSD:required version", KI_TYPE_ENUM, &_KtPlugInHandler::required_version},
    {"KSD:floating point precision", KI_TYPE_NAT32, &_KtPlugInHandler::precision},
    {"KSD:multithread support", KI_TYPE_BOOLEAN, &_KtPlugInHandler::multithread_support},
    {"KSD:KSA tag", KI_TYPE_NAT32, &_KtPlugInHandler::ksa_tag},
};

template <typename F> F as(KtFunc f) { return reinterpret_cast<F>(f); }

/* ---- the native branch: the bundle's own entry points ------------------------------------------ */

KtStatus pl_initialise_native_plugin(KtPlugIn p, KtFunc a, KtFunc b) {
  if (!p->bundle) return pl::kBad;
  auto f = reinterpret_cast<KtPlugInDLLInitialise>(ks_plugin_load_function(p->bundle, "KiPlugInDLLInitialise"));
  return f ? f(p, a, b) : pl::kNoEntryPoint;
}

}  // namespace

// Looks the entry point up by name at each call and hands it the plug-in's data, not the plug-in
// itself. A missing symbol gives kNoEntryPoint, distinct from kBad for a plug-in of another kind
// or without a bundle.
KtStatus ks_pl_native_data_call(KtPlugIn p, const char *entry) {
  if (p->type != KI_PLUGIN_KIND_NATIVE || !p->bundle) return pl::kBad;
  auto f = reinterpret_cast<KtPlugInDLLDataFunc>(ks_plugin_load_function(p->bundle, entry));
  return f ? f(p->data) : pl::kNoEntryPoint;
}

// A native plug-in initialised, with its class's information diagnostic.
KtStatus ks_pl_initialise_native(KtPlugIn p, KtFunc a, KtFunc b, KtNat32 ready) {
  if (p->type != KI_PLUGIN_KIND_NATIVE) return pl::kBad;
  const KtStatus s = pl_initialise_native_plugin(p, a, b);
  // The diagnostic goes out only after the bundle's own initialise function has returned 0; a
  // failure is passed back without one.
  if (s == 0) ki::diagnostic(KI_STATUS_INFO, ready, pl::kModule, ks_pl_name_or_unknown(p));
  return s;
}

namespace {

KtStatus pl_enable_native_plugin(KtPlugIn p) { return ks_pl_native_data_call(p, "KiPlugInDLLEnable"); }
KtStatus pl_disable_native_plugin(KtPlugIn p) { return ks_pl_native_data_call(p, "KiPlugInDLLDisable"); }
KtStatus pl_unload_native_plugin(KtPlugIn p) { return ks_pl_native_data_call(p, "KiPlugInDLLUnload"); }

KtStatus ks_pl_initialise_handler(KtPlugIn p, KtFunc a, KtFunc b) {
  return ks_pl_initialise_native(p, a, b, kDiagHandlerReady);
}
KtStatus ks_pl_initialise_module(KtPlugIn p, KtFunc a, KtFunc b) {
  return ks_pl_initialise_native(p, a, b, kDiagModuleReady);
}

// One row per built-in class, copied member by member into a handler record. A null function here
// leaves the handler's member null, as with the shader extension's enable, disable and unload.
struct Builtin {
  KtNat32 class_id;
  const char *name;
  KtNat32 tag;
  KtPlugInInitialiseFunc initialise;
  KtPlugInFunc enable, disable, unload;
  KtPlugInDestructor destructor;
};
constexpr Builtin kBuiltins[] = {
    {KI_PLUGIN_CLASS_SHADER, "shader", kTagPrototype, ks_pl_initialise_shader, ks_pl_enable_shader,
     ks_pl_disable_shader, ks_pl_unload_shader, ks_pl_destructor_shader},
    {KI_PLUGIN_CLASS_HANDLER, "handler", pl::kNoTag, ks_pl_initialise_handler, pl_enable_native_plugin,
     pl_disable_native_plugin, pl_unload_native_plugin, nullptr},
    {KI_PLUGIN_CLASS_MODULE, "module", pl::kNoTag, ks_pl_initialise_module, pl_enable_native_plugin,
     pl_disable_native_plugin, pl_unload_native_plugin, nullptr},
    {KI_PLUGIN_CLASS_SHADER_EXTENSION, "shader-extension", kTagPrototypeList, ks_pl_initialise_shader_extension,
     nullptr, nullptr, nullptr, ks_pl_destructor_shader_extension},
};

// Fits KiPlugInHandlerDestroy to the call-back type that the list's destroy call takes; the status
// is dropped.
void destroy_handler(void *h) { KiPlugInHandlerDestroy(static_cast<KtPlugInHandler>(h)); }

}  // namespace

// Builds and registers the built-in handlers in table order, stopping at the first failure.
// Handlers already made stay in c->builtin, so the caller must clean up; the module's initialise
// does so through terminate.
KtStatus ks_pl_builtin_handlers_create(PlContext *c) {
  for (const Builtin &b : kBuiltins) {
    KtPlugInHandler h = KiPlugInHandlerCreate();
    KtGenericReference node = h ? KiGenericReferenceCreate(h) : nullptr;
    if (!node) {
      // Until the node is in the list nothing else refers to this handler, so it has to be
      // released here.
      if (h) KiPlugInHandlerDestroy(h);
      return pl::kNoMemory;
    }
    h->class_id = b.class_id;
    // Setting the required version equal to the system version satisfies the check in
    // KiPlugInHandlerSet, which accepts anything up to and including it.
    h->version = h->required_version = pl::kSystemVersion;
    h->name = KsStringNew(b.name);
    h->ksa_tag = b.tag;
    h->initialise = b.initialise;
    h->enable = b.enable;
    h->disable = b.disable;
    h->unload = b.unload;
    h->destructor = b.destructor;
    // Appended before the name check and the registration, so that a failure in either still
    // leaves the handler where ks_pl_builtin_handlers_destroy will find it.
    c->builtin = KiGenericReferenceAppend(c->builtin, node);
    if (!h->name) return pl::kNoMemory;
    if (const KtStatus s = KiPlugInHandlerSet(h, b.class_id)) return s;
  }
  return 0;
}

KtStatus ks_pl_builtin_handlers_destroy(PlContext *c) {
  KtStatus s = 0;
  if (c->builtin) s = KiGenericReferenceDestroy(c->builtin, destroy_handler);
  // Clearing the head makes a second call do nothing and return 0.
  c->builtin = nullptr;
  return s;
}

// Returns null when the module is not up or the list has no record to give. The new record is not
// registered; its class, versions, name and functions are all zero until set.
KI_API KtPlugInHandler KiPlugInHandlerCreate(void) {
  PlContext *c = ks_pl_context();
  auto *h = c ? static_cast<KtPlugInHandler>(KiFreeListAllocate(c->handlers)) : nullptr;
  if (!h) return nullptr;
  std::memset(h, 0, sizeof *h);
  // The two members whose starting value is not zero: a class starts enabled, and kNoTag stands
  // for no tag because 0 would read as a tag.
  h->enabled = 1;
  h->ksa_tag = pl::kNoTag;
  return h;
}

// Releases the name and the record but leaves the class tree alone. A handler that is still
// registered must first be taken out with KiPlugInHandlerSet and a null handler if the tree stays
// in use.
KI_API KtStatus KiPlugInHandlerDestroy(KtPlugInHandler handler) {
  PlContext *c = ks_pl_context();
  if (!handler || !c) return pl::kBad;
  KiDeallocate(handler->name);
  return KiFreeListDeallocate(c->handlers, handler);
}

KI_API KtStatus KiPlugInHandlerSetArg(KtPlugInHandler handler, const char *key, _data *value) {
  if (!handler || !key || !value) return pl::kBad;
  // A quick refusal for keys without "KSD" anywhere in them; those that pass must still match a
  // known key exactly.
  if (!std::strstr(key, "KSD")) return pl::kUnknownKey;
  for (const WordKey &k : kWordKeys)
    if (std::strcmp(key, k.key) == 0) {
      // The value is read as a 32-bit word whatever type the row gives, and the type the caller
      // put in the value is not checked.
      handler->*(k.field) = value->value.nat32;
      return 0;
    }
  const std::string_view name = key;
  const KtFunc f = value->value.func;
  if (name == "KSD:name") {
    // The copy is made before the old name is released, so a failed copy keeps the old name and a
    // caller may pass the handler's current name. A null string ends in kNoMemory.
    char *copy = value->value.string ? KsStringNew(value->value.string) : nullptr;
    if (!copy) return pl::kNoMemory;
    KiDeallocate(handler->name);
    handler->name = copy;
  } else if (name == "KSD:initialise function") handler->initialise = as<KtPlugInInitialiseFunc>(f);
  else if (name == "KSD:enable function") handler->enable = as<KtPlugInFunc>(f);
  else if (name == "KSD:disable function") handler->disable = as<KtPlugInFunc>(f);
  else if (name == "KSD:unload function") handler->unload = as<KtPlugInFunc>(f);
  else if (name == "KSD:destructor") handler->destructor = as<KtPlugInDestructor>(f);
  else if (name == "KSD:data") handler->data = value->value.ptr;
  else return pl::kUnknownKey;
  return 0;
}

// Mirrors KiPlugInHandlerSetArg key for key, so a key added to one belongs in the other too. The
// name is answered from the handler's own string, which a later set of "KSD:name" releases.
KI_API KtStatus KiPlugInHandlerGetArg(KtPlugInHandler handler, const char *key, _data *value) {
  if (!handler || !key || !value) return pl::kBad;
  if (!std::strstr(key, "KSD")) return pl::kUnknownKey;
  for (const WordKey &k : kWordKeys)
    if (std::strcmp(key, k.key) == 0) return ki::answer(value, ki::data_word(k.type, handler->*(k.field)));
  const std::string_view name = key;
  if (name == "KSD:name") return ki::answer(value, ki::data_string(handler->name));
  if (name == "KSD:initialise function") return ki::answer(value, ki::data_func(handler->initialise));
  if (name == "KSD:enable function") return ki::answer(value, ki::data_func(handler->enable));
  if (name == "KSD:disable function") return ki::answer(value, ki::data_func(handler->disable));
  if (name == "KSD:unload function") return ki::answer(value, ki::data_func(handler->unload));
  if (name == "KSD:destructor") return ki::answer(value, ki::data_func(handler->destructor));
  if (name == "KSD:data") return ki::answer(value, ki::data_ptr(handler->data));
  return pl::kUnknownKey;
}

// Registers a handler for a class or, given a null handler, removes the class's entry. The tree
// stores the handler's pointer, so the record must outlive its entry.
KI_API KtStatus KiPlugInHandlerSet(KtPlugInHandler handler, KtNat32 class_id) {
  PlContext *c = ks_pl_context();
  if (!c) return pl::kBad;
  void *key = tree_key(class_id);
  if (!handler) {
    void *old = nullptr;
    // Removing a class that has no entry counts as success and raises no warning.
    if (KiBinaryTreeGetData(c->tree, key, &old) != 0 || !old) return 0;
    const KtStatus s = KiBinaryTreeRemove(c->tree, key);
    if (s == 0) return 0;
    ki::diagnostic(KI_STATUS_WARNING, kDiagNotRemoved, pl::kModule, class_id);
    return s | static_cast<KtStatus>(ks_pl_notify_number(kNoteNotRemoved, class_id));
  }
  KtStatus s = pl::kBad;
  // With a system version of 0x07070000, a handler requiring 0x07070000 passes and one requiring
  // 0x07070001 is refused. A handler made for one class cannot be registered under another unless
  // its class is KI_PLUGIN_CLASS_ANY.
  const bool accepted = handler->required_version <= pl::kSystemVersion &&
                        (handler->class_id == KI_PLUGIN_CLASS_ANY || handler->class_id == class_id);
  if (accepted) s = KiBinaryTreeInsert(c->tree, key, handler);  // replaces the entry of the class
  if (s == 0) return 0;
  ki::diagnostic(KI_STATUS_WARNING, kDiagRefused, pl::kModule, class_id);
  // Reached both by a refused handler and by a failed insertion. The notification's reply is
  // merged into the status, and is 0 when no session manager is bound, leaving s unchanged.
  return s | static_cast<KtStatus>(ks_pl_notify_number(kNoteRefused, class_id));
}

KI_API KtPlugInHandler KiPlugInHandlerGet(KtNat32 class_id) {
  PlContext *c = ks_pl_context();
  // Stays null when there is no context or no entry, so the caller needs only a null test.
  void *h = nullptr;
  if (c) KiBinaryTreeGetData(c->tree, tree_key(class_id), &h);
  return static_cast<KtPlugInHandler>(h);
}

// Changes the flag in the registered record itself, so everyone holding that handler sees it.
// Without a handler, the result is just the notification's reply.
KI_API KtStatus KiPlugInClassEnable(KtNat32 class_id, KtBoolean enabled) {
  if (KtPlugInHandler h = KiPlugInHandlerGet(class_id)) {
    h->enabled = enabled;
    return 0;
  }
  ki::diagnostic(KI_STATUS_WARNING, kDiagNoHandler, pl::kModule, class_id);
  return static_cast<KtStatus>(ks_pl_notify_number(kNoteNoHandler, class_id));
}
