// Plug-in records: creation with their holders, the "KSD:" keys, locale texts,
// validation against the running system, and the lists of plug-ins.

#include <cstring>
#include <string_view>

#include "ki_kernel.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "pl_internal.h"

namespace {

// Masked off both sides of the comparison in KiPlugInValidate, so versions that differ only in
// their low twelve bits count as equal.
constexpr KtNat32 kVersionLowBits = 0xFFFu;
constexpr KtNat32 kDiagNeedsName = 1343u, kDiagNeedsVersions = 1345u, kNoteNeedsNewer = 135u;

// Accepts "KSD" anywhere in the key, not just at the front. This is a first sieve: a key that
// passes can still end as kUnknownKey in the set and get calls.
bool is_key(const char *key) { return std::strstr(key, "KSD") != nullptr; }

// A word field of the record under a key, with the type its get answers.
struct WordKey {
  const char *key;
  KtType type;
  // A pointer to member, so one table row serves any record, for reading and writing alike.
  KtNat32 _KtPlugIn::*field;
};
// Both KiPlugInSetArg and KiPlugInGetArg search this table before their named keys, so a new word
// field needs only a row here.
constexpr WordKey kWordKeys[] = {
    {"KSD:class", KI_TYPE_ENUM, &_KtPlugIn::class_id},
    {"KSD:type", KI_TYPE_ENUM, &_KtPlugIn::type},
    {"KSD:version", KI_TYPE_ENUM, &_KtPlugIn::version},
    {"KSD:required version", KI_TYPE_ENUM, &_KtPlugIn::required_version},
    {"KSD:contents", KI_TYPE_BITFIELD, &_KtPlugIn::contents},
    {"KSD:floating point precision", KI_TYPE_NAT32, &_KtPlugIn::precision},
    {"KSD:multithread support", KI_TYPE_BOOLEAN, &_KtPlugIn::multithread_support},
    {"KSD:KSA tag", KI_TYPE_NAT32, &_KtPlugIn::ksa_tag},
    {"KSD:flags", KI_TYPE_BITFIELD, &_KtPlugIn::flags},
};

// Compares the characters, not the pointers, and needs an exact match including case and spaces.
const WordKey *word_key(std::string_view key) {
  for (const WordKey &k : kWordKeys)
    if (key == k.key) return &k;
  return nullptr;
}

// Replaces an owned string with a copy of text; a null text or a failed copy keeps it.
KtStatus replace_string(char **field, const char *text) {
  // The copy is made before the old string is freed, so text may be the field's own current
  // string.
  char *copy = text ? KsStringNew(text) : nullptr;
  if (!copy) return pl::kNoMemory;
  KiDeallocate(*field);
  *field = copy;
  return 0;
}

// The list is a ring held by its last node.
PlLocale *locale_find(KtPlugIn p, const char *locale) {
  if (!p->locales) return nullptr;
  // The last node's next is the first one. With A, B, C held by C, the walk starts at A, visits B
  // and C, and stops when it is back at A.
  KtGenericReference r = p->locales->next;
  do {
    auto *e = static_cast<PlLocale *>(r->datum);
    if (e && e->locale && std::strcmp(e->locale, locale) == 0) return e;
    r = r->next;
  } while (r != p->locales->next);
  return nullptr;
}

void locale_release(void *datum) { ks_pl_locale_release(static_cast<PlLocale *>(datum)); }

// Both strings are copied, so the caller keeps its own.
KtStatus locale_set(KtPlugIn p, const _data *qualifier, const _data *value) {
  const char *locale = qualifier ? qualifier->value.string : nullptr;
  const char *text = value->value.string;
  if (!locale || !text) return pl::kBad;
  // A locale appears once in the ring: setting "en" twice leaves one entry with the second text.
  if (PlLocale *e = locale_find(p, locale)) return replace_string(&e->text, text);
  auto *e = static_cast<PlLocale *>(KiAllocate(sizeof(PlLocale)));
  if (!e) return pl::kNoMemory;
  // Both fields are assigned before either is checked, because the failure path hands the whole
  // entry to locale_release, which reads both.
  e->locale = KsStringNew(locale);
  e->text = KsStringNew(text);
  KtGenericReference node = e->locale && e->text ? KiGenericReferenceCreate(e) : nullptr;
  if (!node) {
    locale_release(e);
    return pl::kNoMemory;
  }
  // Appending can change which node is last, so the returned holder has to be stored.
  p->locales = KiGenericReferenceAppend(p->locales, node);
  return 0;
}

KtStatus locale_get(KtPlugIn p, const _data *qualifier, _data *value) {
  const char *locale = qualifier ? qualifier->value.string : nullptr;
  // A missing qualifier is a bad call, whereas a locale without an entry is answered kNotFound
  // below.
  if (!locale) return pl::kBad;
  const PlLocale *e = locale_find(p, locale);
  if (!e || !e->text) return pl::kNotFound;
  return ki::answer(value, ki::data_string(e->text));
}

// The handler's destructor stands in for a record without one of its own.
KtStatus release_data(KtPlugIn p) {
  if (!p->data) return 0;
  KtPlugInDestructor destroy = p->destructor;
  if (!destroy) {
    // The handler is looked up by the class the record has now, not the one it had when its data
    // was set.
    KtPlugInHandler h = KiPlugInHandlerGet(p->class_id);
    destroy = h ? h->destructor : nullptr;
  }
  // With neither destructor present the data is left alone and the call still succeeds.
  return destroy ? destroy(p, p->data) : 0;
}

KtPlugInHandler handler_of(KtPlugIn p) { return KiPlugInHandlerGet(p->class_id); }

// Shared body of enable, disable and unload; which selects the handler's method. A class without a
// handler is an error, but a disabled handler or one lacking the method counts as success.
KtStatus dispatch(KtPlugIn p, KtPlugInFunc _KtPlugInHandler::*which) {
  if (!p) return pl::kBad;
  KtPlugInHandler h = handler_of(p);
  if (!h) return pl::kNotFound;
  if (!h->enabled || !(h->*which)) return 0;
  return (h->*which)(p);
}

}  // namespace

void ks_pl_locale_release(PlLocale *e) {
  if (!e) return;
  KiDeallocate(e->locale);
  KiDeallocate(e->text);
  KiDeallocate(e);
}

// A native bundle need not supply "KSD:name", so a record can be complete and still have no name
// to report.
const char *ks_pl_name_or_unknown(KtPlugIn plugin) { return plugin && plugin->name ? plugin->name : "Unknown"; }

KI_API KtPlugIn KiPlugInCreate(void) {
  PlContext *c = ks_pl_context();
  auto *p = c ? static_cast<KtPlugIn>(KiFreeListAllocate(c->plugins)) : nullptr;
  if (!p) return nullptr;
  // Clearing makes the strings, locales, data and bundle null, which KiPlugInDestroy relies on
  // when a record is dropped half filled.
  std::memset(p, 0, sizeof *p);
  p->class_id = KI_PLUGIN_CLASS_NEW;
  p->ksa_tag = pl::kNoTag;
  // The creator holds the first use and gives it up through KiPlugInDestroy.
  p->use_count = 1;
  return p;
}

// Each successful call has to be matched by one more KiPlugInDestroy.
KI_API KtStatus KsPlugInIncrementUseCount(KtPlugIn plugin) {
  if (!plugin) return pl::kBad;
  ++plugin->use_count;
  return 0;
}

KI_API KtStatus KiPlugInDestroy(KtPlugIn plugin) {
  if (!plugin) return pl::kBad;
  // A count of 2 drops to 1 and the record stays; 1 drops to 0 and it is released. A count already
  // at 0 is not decremented, which would wrap it, and goes straight to release.
  if (plugin->use_count != 0 && --plugin->use_count != 0) return 0;
  // Runs first because the destructor receives the record and may still read its name, texts or
  // bundle. Failures are gathered in s and do not stop the remaining steps.
  KtStatus s = release_data(plugin);
  if (plugin->bundle) s |= ks_plugin_close_library(plugin->bundle);
  plugin->bundle = nullptr;
  PlContext *c = ks_pl_context();
  if (plugin->unknown_data && c && c->destroy_unknown) s |= c->destroy_unknown(static_cast<KcUnknownElement *>(plugin->unknown_data));
  KiDeallocate(plugin->name);
  KiDeallocate(plugin->supplier);
  if (plugin->locales) KiGenericReferenceDestroy(plugin->locales, locale_release);
  if (c) s |= KiFreeListDeallocate(c->plugins, plugin);
  return s;
}

KI_API KtStatus KiPlugInSetArg(KtPlugIn plugin, const char *key, _data *qualifier, _data *value) {
  if (!plugin || !key || !value) return pl::kBad;
  if (!is_key(key)) return pl::kUnknownKey;
  if (const WordKey *k = word_key(key)) {
    // The word is stored whatever type the value carries; the type in the table matters only for
    // get.
    plugin->*(k->field) = value->value.nat32;
    return 0;
  }
  const std::string_view name = key;
  if (name == "KSD:data") plugin->data = value->value.ptr;
  else if (name == "KSD:destructor") plugin->destructor = reinterpret_cast<KtPlugInDestructor>(value->value.func);
  else if (name == "KSD:name") return value->value.string ? replace_string(&plugin->name, value->value.string) : pl::kNoMemory;
  else if (name == "KSD:supplier") return value->value.string ? replace_string(&plugin->supplier, value->value.string) : pl::kNoMemory;
  else if (name == "KSD:locale_info") return locale_set(plugin, qualifier, value);
  else return pl::kUnknownKey;  // "KSD:handle" is the module's own
  return 0;
}

KI_API KtStatus KiPlugInGetArg(KtPlugIn plugin, const char *key, _data *qualifier, _data *value) {
  if (!plugin || !key || !value) return pl::kBad;
  if (!is_key(key)) return pl::kUnknownKey;
  if (const WordKey *k = word_key(key)) return ki::answer(value, ki::data_word(k->type, plugin->*(k->field)));
  const std::string_view name = key;
  if (name == "KSD:data") return ki::answer(value, ki::data_ptr(plugin->data));
  // Readable here although set refuses it: KsPlugInCreateFromNativeLibrary writes the bundle field
  // directly.
  if (name == "KSD:handle") return ki::answer(value, ki::data_ptr(plugin->bundle));
  if (name == "KSD:destructor") return ki::answer(value, ki::data_func(plugin->destructor));
  if (name == "KSD:name") return ki::answer(value, ki::data_string(plugin->name));
  if (name == "KSD:supplier") return ki::answer(value, ki::data_string(plugin->supplier));
  if (name == "KSD:locale_info") return locale_get(plugin, qualifier, value);
  return pl::kUnknownKey;
}

KI_API KtStatus KiPlugInInitialise(KtPlugIn plugin, KtFunc a, KtFunc b) {
  if (!plugin) return pl::kBad;
  KtPlugInHandler h = handler_of(plugin);
  if (!h) return pl::kNotFound;
  // Success without a call leaves initialised at 0, so a zero status alone does not prove that the
  // plug-in was initialised.
  if (!h->enabled || !h->initialise) return 0;
  const KtStatus s = h->initialise(plugin, a, b);
  // ks_pl_destructor_shader reads this mark: once it is set, a data plug-in's prototype is left to
  // the database.
  if (s == 0) plugin->initialised = 1;
  return s;
}

KI_API KtStatus KiPlugInTerminate(KtPlugIn plugin) {
  if (!plugin) return pl::kBad;
  // Only the mark changes; no handler method is called and the data and use count stay.
  plugin->initialised = 0;
  return 0;
}

KI_API KtStatus KiPlugInValidate(KtPlugIn plugin, KtNat32 *result) {
  if (!plugin || !result) return pl::kBad;
  const KtNat32 current = KiVersionCurrent();
  *result = 0;
  // With current 0x5001, a required 0x5FFF passes since both mask to 0x5000, while 0x6000 does
  // not. A required version of 0, as in a new record, passes too.
  if ((current & ~kVersionLowBits) >= (plugin->required_version & ~kVersionLowBits)) return 0;
  const char *name = ks_pl_name_or_unknown(plugin);
  ki::diagnostic(KI_STATUS_WARNING, kDiagNeedsName, pl::kModule, name);
  ki::diagnostic(KI_STATUS_WARNING, kDiagNeedsVersions, pl::kModule,
                 reinterpret_cast<const void *>(static_cast<std::uintptr_t>(plugin->required_version)),
                 reinterpret_cast<const void *>(static_cast<std::uintptr_t>(current)));
  ks_pl_notify_texts(kNoteNeedsNewer, name, nullptr, nullptr);
  *result = 2;
  // Being too old for the plug-in is not a failed call: the status is 0 and the caller must look
  // at *result, which is 2 then and 0 otherwise.
  return 0;
}

KI_API KtStatus KsPlugInEnable(KtPlugIn plugin) { return dispatch(plugin, &_KtPlugInHandler::enable); }
KI_API KtStatus KsPlugInDisable(KtPlugIn plugin) { return dispatch(plugin, &_KtPlugInHandler::disable); }
KI_API KtStatus KsPlugInUnload(KtPlugIn plugin) { return dispatch(plugin, &_KtPlugInHandler::unload); }

/* ---- lists ---------------------------------------------------------------------------------- */

KI_API KtGenericReference KiPlugInReferenceCreate(KtPlugIn plugin) { return KiGenericReferenceCreate(plugin); }

// The returned reference replaces the caller's list, as in locale_set.
KI_API KtGenericReference KiPlugInReferenceAppend(KtGenericReference list, KtGenericReference other) {
  return KiGenericReferenceAppend(list, other);
}

KI_API KtGenericReference KiPlugInReferenceRemove(KtGenericReference list, KtGenericReference *node) {
  return KiGenericReferenceRemove(list, node);
}

KI_API KtStatus KiPlugInReferenceDestroy(KtGenericReference list, KtBoolean destroy_plugins) {
  // No release function is passed, so the plug-ins keep their use counts.
  if (!destroy_plugins) return KiGenericReferenceDestroy(list, nullptr);
  // Each listed plug-in loses one use, so one that is also held elsewhere survives the list. The
  // statuses of these calls are not passed on.
  return KiGenericReferenceDestroy(list, [](void *p) { KiPlugInDestroy(static_cast<KtPlugIn>(p)); });
}
