// The data dictionary: the definitions of the standard shader arguments that many
// shaders share, kept as a prototype of the dictionary class that no class registers.
// Shaders find a standard definition by its argument id and clone it.
//
// The module has one dictionary, made by the first KiDataDictionaryGet and shared by
// every thread (it is the module's, not a context copy's), destroyed at termination.

#include <atomic>
#include <mutex>

#include "db_internal.h"

namespace {

constexpr const char *kSource = "kishaddb/db_dict";

std::atomic<KtDataDictionary *> g_dictionary{nullptr};

KtStatus destroy_definition(void *element, KtNat32) { return KiParameterDestroy(static_cast<KtParamDef *>(element)); }

}  // namespace

KI_API KtDataDictionary *KiDataDictionaryGet(KtNat32 id) {
  if (KtDataDictionary *d = g_dictionary.load(std::memory_order_acquire)) return d;
  if (!ks_db_context()) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(ks_db_lock());
  if (KtDataDictionary *d = g_dictionary.load(std::memory_order_relaxed)) return d;
  auto *d = static_cast<KtDataDictionary *>(KiAllocate(sizeof(KtDataDictionary)));
  if (!d) return nullptr;
  d->prototype = nullptr;
  d->id = id;
  g_dictionary.store(d, std::memory_order_release);
  return d;
}

KI_API KtStatus KiDataDictionaryAdd(KtDataDictionary *d, KtHistory *names, KtCollection *parameters,
                                    KtCollection *histories) {
  if (!d || !names) return db::kBad;
  if (d->prototype) {
    ks_db_assert(kSource, __LINE__);
    return db::kReadOnly;
  }
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  const KtStatus s = __ShaderPrototypeCreate(KI_SHADER_CLASS_DICTIONARY, names, parameters, histories, nullptr);
  // A failed prototype stays under definition; the next commit destroys it.
  if (KI_FAILED(s) || !c->under_definition) return KI_FAILED(s) ? s : db::kBad;
  // The dictionary owns what it made: the prototype leaves the definition, so that
  // neither a commit registers it in a class nor a new definition destroys it.
  d->prototype = c->under_definition;
  c->under_definition = nullptr;
  return s;
}

KI_API KtStatus KiDataDictionaryFindDefinition(KtDataDictionary *d, KtNat32 id, KtParamDef **definition) {
  if (!definition) return db::kBad;
  *definition = nullptr;
  if (!d || !d->prototype) return 0;
  const KtShaderProto *p = d->prototype;
  if (!p->current || !p->current->arguments) return 0;
  const _data key = ki::data_nat32(id);
  void *e = nullptr;
  const KtStatus s =
      KiCollectionSearchBy(p->current->arguments, KI_COLLECTION_INDEX_ID, &key, KI_COLLECTION_SEARCH_EXACT, nullptr, &e);
  *definition = static_cast<KtParamDef *>(e);
  return s;
}

KI_API KtStatus KiDataDictionaryFindHistory(KtDataDictionary *, KtNat32, KtParamHistory **history) {
  if (history) *history = nullptr;
  return 0;
}

KI_API void KiDataDictionaryDestroy(KtDataDictionary *d) {
  if (!d) return;
  KtDataDictionary *expected = d;
  g_dictionary.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  // Every definition goes with the dictionary, whatever its flags.
  if (d->prototype) ks_db_shader_prototype_destroy(d->prototype, destroy_definition);
  KiDeallocate(d);
}

KI_API KtShaderProto *KsDataDictionaryGetShaderProto(KtDataDictionary *d) { return d ? d->prototype : nullptr; }

KtStatus ks_db_dictionary_terminate(void) {
  KiDataDictionaryDestroy(g_dictionary.load(std::memory_order_acquire));
  return 0;
}
