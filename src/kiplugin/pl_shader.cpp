// Shaders an application or a plug-in brings along: each descriptor defines its
// prototype in the shader database; a shader plug-in registers its prototype, or at
// system start merges its newer methods into the shader already there; a
// shader-extension plug-in lends its locale texts to prototypes already there. The
// session manager's shader table learns of every change once its shaders are loaded.
#include <cstring>
#include <string>

#include "ki_kernel.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "ki_shader_calls.h"
#include "kishaddb.h"
#include "pl_internal.h"

namespace {
constexpr KtNat32 kShaderTableModify = 0x1704B0u;  // the session manager's KsShaderTableModify
constexpr KtNat32 kEnterInTable = 3;               // add the prototype, or enable its entry again
constexpr KtNat32 kUpdateInTable = 2;              // only an entry already there
constexpr KtStatus kTableAbsent = 0x10u;           // an update that found no entry
constexpr KtNat32 kSessionModule = 23u;
constexpr KtNat32 kDiagShaderReady = 1342u, kDiagShaderRefused = 1343u, kDiagNeedsNewer = 1345u,
                  kDiagOlderShader = 1364u, kDiagExtensionReady = 1431u;
constexpr KtNat32 kNoteRefused = 135u, kNoteOlder = 142u;
constexpr KtStatus kExists = 0x20000000u;          // the shader exists and is not replaced after start
constexpr KtNat32 kVersionLowBits = 0xFFFu;
// Bytecode entries a newer plug-in brings into an existing shader, in merging order.
constexpr KtNat32 kBytecodeEntries[] = {2, 3, 4, 5, 6, 7, 8, 11, 13, 14, 15, 10, 9, 12, 19, 23, 20, 21};
// Real-time program entries: preview, full, uniforms, type specific; the first three
// tell whether the shader has a program of that kind.
constexpr KtNat32 kRealTimeEntries[] = {3, 2, 4, 17};
constexpr KtNat32 kRealTimeKinds[] = {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER};
using TableModify = KtStatus (*)(void *prototype, KtNat32 flags);

// Enters or updates the prototype's row of the session manager's table once its
// shaders are loaded; otherwise there is nothing to keep in step.
KtStatus table_modify(KtShaderProto *prototype, KtNat32 flags) {
  if (!ks_pl_light_studio_loaded()) return 0;
  auto modify = ki::callback<TableModify>(kShaderTableModify);
  return modify ? modify(prototype, flags) : 0;
}

bool session_manager_up() { return !(KiModuleIsInitialised(kSessionModule, 0) & KI_STATUS_FAIL); }

KtShaderProto *prototype_of(KtPlugIn p) { return static_cast<KtShaderProto *>(p->data); }

KtNat32 enquire_word(KtShaderProto *p, KtNat32 id, KtStatus *s) {
  _data v = ki::data_none();
  *s |= KiShaderPrototypeEnquire(p, id, nullptr, &v);
  return v.value.nat32;
}

_data entry(KtShaderProto *p, KtNat32 code, KtNat32 kind, KtStatus *s) {
  _data v = ki::data_ptr(nullptr);
  *s |= KiShaderPrototypeGetEntryCode(p, code, kind, &v);
  return v;
}

bool has_entry(KtShaderProto *p, KtNat32 code, KtNat32 kind) {
  KtStatus s = 0;
  return entry(p, code, kind, &s).value.ptr != nullptr && s == 0;
}

// Exchanges one entry between the plug-in's prototype and the registered one.
KtStatus swap_entry(KtShaderProto *from, KtShaderProto *into, KtNat32 code, KtNat32 kind) {
  KtStatus s = 0;
  _data theirs = entry(into, code, kind, &s), ours = entry(from, code, kind, &s);
  if (s) return s;
  theirs.type = ours.type = KI_TYPE_POINTER;
  s = KiShaderPrototypeSetEntryCode(into, code, kind, &ours);
  return s ? s : KiShaderPrototypeSetEntryCode(from, code, kind, &theirs);
}

// The bytecode adaptors of every version both prototypes know.
KtStatus swap_adaptors(KtShaderProto *from, KtShaderProto *into) {
  KtStatus s = 0;
  _data versions = ki::data_none();
  if ((s = KiShaderPrototypeEnquire(from, KI_SHADER_PROTO_QUERY_VERSIONS, nullptr, &versions))) return s;
  const auto *history = static_cast<const KtHistory *>(versions.value.ptr);
  KtNat32 n = 0;
  if (history) KiCollectionGetCount(history, KI_COLLECTION_INDEX_INSERTION, &n);
  for (KtNat32 k = 0; k < n; ++k) {
    void *record = nullptr;
    if ((s = KiCollectionGetElement(history, KI_COLLECTION_INDEX_INSERTION, k, &record))) return s;
    const KtNat32 word = static_cast<const KtShaderVersion *>(record)->header.version;
    _data ours[2] = {ki::data_ptr(nullptr), ki::data_nat32(word)}, theirs[2] = {ki::data_ptr(nullptr), ki::data_nat32(word)};
    if ((s = KiShaderPrototypeGetEntryCode(from, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_KS_BYTECODE, ours))) return s;
    // A version the installed shader never had has no adaptor slot there to trade.
    if (KiShaderPrototypeGetEntryCode(into, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_KS_BYTECODE, theirs)) continue;
    ours[0].type = theirs[0].type = KI_TYPE_POINTER;
    if ((s = KiShaderPrototypeSetEntryCode(into, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_KS_BYTECODE, ours))) return s;
    if ((s = KiShaderPrototypeSetEntryCode(from, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_KS_BYTECODE, theirs)))
      return s;
  }
  return 0;
}

KtStatus merge_bytecode(KtShaderProto *from, KtShaderProto *into, KtNat32 version) {
  if (!has_entry(from, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_KS_BYTECODE)) return 0;
  for (KtNat32 code : kBytecodeEntries)
    if (const KtStatus s = swap_entry(from, into, code, KI_SHADER_CODE_KS_BYTECODE)) return s;
  if (const KtStatus s = swap_adaptors(from, into)) return s;
  const _data word = ki::data_nat32(version);
  return KiShaderPrototypeSetArg(into, "KSD:version", nullptr, &word);
}

// Real-time programs come from the plug-in when the shader has none of that kind, or
// when the plug-in is not older.
KtStatus merge_real_time(KtShaderProto *from, KtShaderProto *into, bool older) {
  for (KtNat32 kind : kRealTimeKinds) {
    const bool has_program = has_entry(into, 3, kind) || has_entry(into, 2, kind) || has_entry(into, 4, kind);
    if (has_program && older) continue;
    for (KtNat32 code : kRealTimeEntries)
      if (has_entry(from, code, kind))
        if (const KtStatus s = swap_entry(from, into, code, kind)) return s;
  }
  return 0;
}

KtStatus refuse(const char *name, KtStatus status) {
  ki::diagnostic(KI_STATUS_WARNING, kDiagShaderRefused, pl::kModule, name);
  return status | static_cast<KtStatus>(ks_pl_notify_texts(kNoteRefused, name, nullptr, nullptr));
}

// At system start a plug-in's shader that exists already lends it its newer methods;
// the plug-in's prototype, now holding the replaced entries, is destroyed.
KtStatus merge(KtPlugIn plugin, const char *name) {
  KtShaderProto *from = prototype_of(plugin);
  KtStatus s = 0;
  const KtNat32 class_id = enquire_word(from, KI_SHADER_PROTO_QUERY_CLASS, &s);
  _data proto_name = ki::data_none();
  s |= KiShaderPrototypeEnquire(from, KI_SHADER_PROTO_QUERY_NAME, nullptr, &proto_name);
  KtShaderProto *into = s ? nullptr : KiShaderPrototypeFindFromName(class_id, proto_name.value.string);
  if (into) {
    const KtNat32 ours = enquire_word(from, KI_SHADER_PROTO_QUERY_VERSION, &s);
    const KtNat32 theirs = enquire_word(into, KI_SHADER_PROTO_QUERY_VERSION, &s);
    const bool older = ours < theirs;
    if (!s && older) {
      ki::diagnostic(KI_STATUS_DEBUG, kDiagOlderShader, pl::kModule, name, ours, theirs);
      s |= static_cast<KtStatus>(ks_pl_notify_versions(kNoteOlder, name, ours, theirs));
    } else if (!s) {
      s = merge_bytecode(from, into, ours);
    }
    if (!s) s = merge_real_time(from, into, older);
  }
  if (s) return refuse(name, s);
  ki::diagnostic(KI_STATUS_WARNING, kDiagShaderReady, pl::kModule, name);
  s = KiShaderPrototypeDestroyInstance(from);
  plugin->data = nullptr;
  return s;
}

KtStatus register_new(KtPlugIn plugin, const char *name) {
  KtShaderProto *prototype = prototype_of(plugin);
  const KtStatus s = KiShaderPrototypeRegister(prototype);
  const PlContext *c = ks_pl_context();
  if (c && !c->show_flagged && (plugin->flags & KI_PLUGIN_FLAG_HIDDEN)) KiShaderPrototypeHide(prototype);
  if (s) return s;
  if (session_manager_up())
    if (const KtStatus t = table_modify(prototype, kEnterInTable)) return t;
  ki::diagnostic(KI_STATUS_WARNING, kDiagShaderReady, pl::kModule, name);
  return 0;
}

KtStatus initialise_data_shader(KtPlugIn plugin) {
  KtShaderProto *prototype = prototype_of(plugin);
  _data name = ki::data_none(), class_id = ki::data_none();
  const KtStatus read = KiShaderPrototypeGetArg(prototype, "KSD:name", nullptr, &name);
  // The reports name the shader by a copy, since merging destroys the prototype.
  const std::string shown = !read && name.value.string ? name.value.string : "NULL";
  if (read || !name.value.string) return refuse(shown.c_str(), pl::kUnknownKey);
  if ((plugin->required_version & ~kVersionLowBits) > pl::kSystemVersion) {
    ki::diagnostic(KI_STATUS_WARNING, kDiagNeedsNewer, pl::kModule,
                   reinterpret_cast<const void *>(static_cast<std::uintptr_t>(plugin->required_version)),
                   reinterpret_cast<const void *>(static_cast<std::uintptr_t>(pl::kSystemVersion)));
    return refuse(shown.c_str(), pl::kUnknownKey);
  }
  KiShaderPrototypeGetArg(prototype, "KSD:class", nullptr, &class_id);
  if (!KsShaderExists(class_id.value.nat32, name.value.string)) return register_new(plugin, shown.c_str());
  if (!KiSystemGetStarting()) return kExists;
  return merge(plugin, shown.c_str());
}

}  // namespace

/* ---- the shader handler ------------------------------------------------------------------------ */

KtStatus ks_pl_initialise_shader(KtPlugIn plugin, KtFunc a, KtFunc b) {
  if (!plugin) return pl::kBad;
  if (plugin->type == KI_PLUGIN_KIND_NATIVE) return ks_pl_initialise_native(plugin, a, b, kDiagShaderReady);
  if (plugin->type != KI_PLUGIN_KIND_DATA || !plugin->data) return pl::kBad;
  return initialise_data_shader(plugin);
}

KtStatus ks_pl_destructor_shader(KtPlugIn plugin, void *data) {
  if (!plugin) return pl::kBad;
  // An initialised plug-in's prototype belongs to the database.
  if (plugin->type == KI_PLUGIN_KIND_DATA && data && !plugin->initialised)
    return KiShaderPrototypeDestroyInstance(static_cast<KtShaderProto *>(data));
  return 0;
}

KtStatus ks_pl_enable_shader(KtPlugIn plugin) {
  if (!plugin) return pl::kBad;
  if (plugin->type == KI_PLUGIN_KIND_NATIVE) return ks_pl_native_data_call(plugin, "KiPlugInDLLEnable");
  if (plugin->type != KI_PLUGIN_KIND_DATA || !plugin->data) return pl::kBad;
  if (plugin->flags & KI_PLUGIN_FLAG_HIDDEN) return 0;  // a flagged shader stays hidden
  return KiPlugInShaderEnable(prototype_of(plugin), 0, nullptr);
}

KtStatus ks_pl_disable_shader(KtPlugIn plugin) {
  if (!plugin) return pl::kBad;
  if (plugin->type == KI_PLUGIN_KIND_NATIVE) return ks_pl_native_data_call(plugin, "KiPlugInDLLDisable");
  if (plugin->type != KI_PLUGIN_KIND_DATA || !plugin->data) return pl::kBad;
  return KiPlugInShaderDisable(prototype_of(plugin), 0, nullptr);
}

KtStatus ks_pl_unload_shader(KtPlugIn plugin) {
  if (!plugin) return pl::kBad;
  if (plugin->type == KI_PLUGIN_KIND_NATIVE) return ks_pl_native_data_call(plugin, "KiPlugInDLLUnload");
  if (plugin->type != KI_PLUGIN_KIND_DATA) return pl::kBad;
  if (!plugin->data) return 0;
  const KtStatus s = KiPlugInShaderUnload(prototype_of(plugin), 0, nullptr);
  if (s == 0) plugin->data = nullptr;
  return s;
}

/* ---- the shader-extension handler -------------------------------------------------------------- */

namespace {

constexpr const char *kStandardArguments = "shader arguments";
constexpr KtNat32 kStandardDictionary = 1;
constexpr KtNat32 kDictionaryClass = 0x5000Du;
constexpr KtNat32 kFirstSharedUid = 10000;  // uids below are a prototype's own arguments

// The parameter of the collection with the uid, or null.
KtParamDef *parameter_with_uid(const KtCollection *parameters, KtNat32 uid) {
  KtNat32 count = 0;
  if (!parameters || KiCollectionGetCount(parameters, KI_COLLECTION_INDEX_INSERTION, &count)) return nullptr;
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    if (KiCollectionGetElement(parameters, KI_COLLECTION_INDEX_INSERTION, i, &element) || !element) continue;
    auto *definition = static_cast<KtParamDef *>(element);
    _data answer = ki::data_none();
    if (!KiParameterEnquire(definition, KI_PARAM_QUERY_UID, &answer) && answer.value.nat32 == uid) return definition;
  }
  return nullptr;
}

KtStatus lend_locale_names(KtParamDef *to, KtParamDef *from) {
  const _data source = ki::data_ptr(from);
  return KiParameterOverride(to, KI_PARAM_OVERRIDE_LOCALE_NAMES, &source);
}

// The extension's parameter names go onto the standard dictionary's definitions of
// the same uid.
KtStatus extend_dictionary(const KtCollection *extension) {
  KtShaderProto *holder = KsDataDictionaryGetShaderProto(KiDataDictionaryGet(kStandardDictionary));
  if (!holder) return pl::kNotFound;
  KtStatus s = 0;
  KtNat32 count = 0;
  KiCollectionGetCount(extension, KI_COLLECTION_INDEX_INSERTION, &count);
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    if (KiCollectionGetElement(extension, KI_COLLECTION_INDEX_INSERTION, i, &element) || !element) continue;
    auto *from = static_cast<KtParamDef *>(element);
    _data uid = ki::data_none();
    if (KiParameterEnquire(from, KI_PARAM_QUERY_UID, &uid)) continue;
    if (KtParamDef *to = parameter_with_uid(holder->parameters, uid.value.nat32)) s |= lend_locale_names(to, from);
  }
  return s;
}

// Every registered prototype's parameters that use a shared standard argument take
// the extension's names for it; a prototype changed is entered in the table again.
KtStatus extend_standard_users(const KtCollection *extension) {
  KtStatus s = 0;
  for (KtNat32 c = 0, classes = KsShaderClassGetClassesCount(); c < classes; ++c) {
    KtShaderProto **prototypes = nullptr;
    KtNat32 count = 0;
    if (KsShaderGetAllPrototypes(KsShaderClassGetByIndex(c), &prototypes, &count) || !prototypes) continue;
    for (KtNat32 k = 0; k < count; ++k) {
      KtShaderProto *prototype = prototypes[k];
      KtNat32 parameters = 0;
      if (!prototype || KiCollectionGetCount(prototype->parameters, KI_COLLECTION_INDEX_INSERTION, &parameters))
        continue;
      bool changed = false;
      for (KtNat32 i = 0; i < parameters; ++i) {
        void *element = nullptr;
        KiCollectionGetElement(prototype->parameters, KI_COLLECTION_INDEX_INSERTION, i, &element);
        auto *to = static_cast<KtParamDef *>(element);
        if (!to || to->standard_uid < kFirstSharedUid) continue;
        KtParamDef *from = parameter_with_uid(extension, to->standard_uid);
        if (!from) continue;
        s |= lend_locale_names(to, from);
        changed = true;
      }
      if (changed && session_manager_up()) s |= table_modify(prototype, kEnterInTable);
    }
    KiDeallocate(prototypes);
  }
  return s;
}

// Lends an extension prototype's locale names and help texts to the registered
// prototype of its class and name; the standard arguments' extension lends its
// parameter names to the dictionary and to the parameters that use them.
KtStatus extend_prototype(KtShaderProto *extension) {
  KtStatus s = 0;
  const KtNat32 class_id = enquire_word(extension, KI_SHADER_PROTO_QUERY_CLASS, &s);
  _data name = ki::data_none();
  s |= KiShaderPrototypeEnquire(extension, KI_SHADER_PROTO_QUERY_NAME, nullptr, &name);
  if (s) return s;
  if (class_id == kDictionaryClass && name.value.string &&
      std::strcmp(name.value.string, kStandardArguments) == 0)
    return extend_dictionary(extension->parameters) | extend_standard_users(extension->parameters);
  KtShaderProto *target = KiShaderPrototypeFindFromName(class_id, name.value.string);
  if (!target) return pl::kUnknownKey;
  // The override takes the extension prototype itself, whose rings of texts it copies.
  const _data from = ki::data_ptr(extension);
  const KtStatus a = KiShaderPrototypeOverride(target, KI_SHADER_PROTO_OVERRIDE_NAMES, &from);
  const KtStatus b = KiShaderPrototypeOverride(target, KI_SHADER_PROTO_OVERRIDE_HELP, &from);
  if (a || b) return a | b;
  return session_manager_up() ? table_modify(target, kEnterInTable) : 0;
}

template <typename F> KtStatus each_prototype(KtGenericReference list, F &&f) {
  if (!list) return 0;
  KtGenericReference node = list;
  do {
    node = node->next;
    if (node->datum)
      if (const KtStatus s = f(static_cast<KtShaderProto *>(node->datum))) return s;
  } while (node != list);
  return 0;
}

}  // namespace

KtStatus ks_pl_initialise_shader_extension(KtPlugIn plugin, KtFunc a, KtFunc b) {
  if (!plugin) return pl::kBad;
  if (plugin->type == KI_PLUGIN_KIND_NATIVE) return ks_pl_initialise_native(plugin, a, b, kDiagExtensionReady);
  if (plugin->type != KI_PLUGIN_KIND_DATA) return pl::kBad;
  auto list = static_cast<KtGenericReference>(plugin->data);
  if (!list) return pl::kBad;
  if (const KtStatus s = each_prototype(list, extend_prototype)) return s;
  ki::diagnostic(KI_STATUS_INFO, kDiagExtensionReady, pl::kModule, ks_pl_name_or_unknown(plugin));
  return 0;
}

KtStatus ks_pl_destructor_shader_extension(KtPlugIn plugin, void *data) {
  if (!plugin || plugin->type != KI_PLUGIN_KIND_DATA || !data) return 0;
  auto list = static_cast<KtGenericReference>(data);
  const KtStatus s = each_prototype(list, KiShaderPrototypeDestroyInstance);
  return s | KiGenericReferenceDestroy(list, nullptr);
}

bool ks_pl_light_studio_loaded() { return KsShaderExists(KI_SHADER_CLASS_INTERFACE, "light studio"); }

/* ---- the application's own shaders ------------------------------------------------------------- */

KI_API KtStatus KiPlugInShaderInitialise(KtPlugInShaderDescriptor descriptor, KtNat32 class_id, const char *name) {
  if (!descriptor) return KI_STATUS_BAD_ARG;
  // A descriptor that runs out of memory in the standard library registers nothing
  // more; the call says so rather than letting the exception through.
  if (KI_FAILED(ki::no_throw(KI_STATUS_NO_MEMORY, [&] {
        descriptor();
        return KtStatus{0};
      })))
    return KI_STATUS_NO_MEMORY;
  if (!name || !KsShaderExists(class_id, name) || !ks_pl_light_studio_loaded()) return 0;
  KtShaderProto *prototype = KiShaderPrototypeFindFromName(class_id, name);
  auto modify = ki::callback<TableModify>(kShaderTableModify);
  if (!prototype || !modify) return 0;
  return modify(prototype, kEnterInTable);
}

namespace {

// The prototype a call names: the one given, else the one of that class and name.
KtShaderProto *named(KtShaderProto *prototype, KtNat32 class_id, const char *name, KtStatus *s) {
  *s = 0;
  if (prototype) return prototype;
  if (!name) {
    *s = pl::kBad;
    return nullptr;
  }
  prototype = KiShaderPrototypeFindFromName(class_id, name);
  if (!prototype) *s = pl::kNotFound;
  return prototype;
}

KtStatus hide(KtShaderProto *prototype, KtNat32 class_id, const char *name) {
  KtStatus s = 0;
  prototype = named(prototype, class_id, name, &s);
  if (!prototype) return s;
  if (!KiShaderPrototypeIsHidden(prototype)) s = KiShaderPrototypeHide(prototype);
  KtStatus t = table_modify(prototype, kUpdateInTable);
  if (t & kTableAbsent) t = 0;  // the table had no row to update
  return s | t;
}

}  // namespace

KI_API KtStatus KiPlugInShaderEnable(KtShaderProto *prototype, KtNat32 class_id, const char *name) {
  KtStatus s = 0;
  prototype = named(prototype, class_id, name, &s);
  if (!prototype) return s;
  if (KiShaderPrototypeIsHidden(prototype)) s = KiShaderPrototypeUnhide(prototype);
  return s | table_modify(prototype, kEnterInTable);
}

// Disabling and unloading have the same effect: the shader is hidden, stays
// registered and leaves the listings.
KI_API KtStatus KiPlugInShaderDisable(KtShaderProto *prototype, KtNat32 class_id, const char *name) {
  return hide(prototype, class_id, name);
}
KI_API KtStatus KiPlugInShaderUnload(KtShaderProto *prototype, KtNat32 class_id, const char *name) {
  return hide(prototype, class_id, name);
}
