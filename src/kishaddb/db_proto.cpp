// Shader prototypes: the record, the definition protocol (create, use globals,
// arguments, capabilities, commit), the named prototype arguments, enquiries,
// overriding, hiding, copying and destruction.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "db_internal.h"
#include "ki_string.h"

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

constexpr const char *kUnknown = "???";
// Not looked up as a global with an index: ks_db_proto_use_global compares this name itself and
// keeps the use in a field of its own.
constexpr const char *kRaytrace = "raytrace";
constexpr const char *kCapabilitiesName = "capabilities";
constexpr const char *kNone = "None";

/* ---- locale rings -------------------------------------------------------------------------- */

void locale_free(void *datum) {
  // Callback for destroying a ring. The entry owns both strings, so they go before the entry that
  // points to them.
  auto *e = static_cast<KtShaderLocaleEntry *>(datum);
  if (!e) return;
  KiDeallocate(e->locale);
  KiDeallocate(e->text);
  KiDeallocate(e);
}

// A null locale equals another null and nothing else; two real names are compared without regard
// to case, so en_US matches EN_us.
bool same_locale(const char *a, const char *b) { return (!a || !b) ? a == b : KsStringsAreEqualIgnoreCase(a, b) != 0; }

// Calls f on every entry in ring order until it answers false.
template <typename F> void ring_each(KtGenericReference ring, F f) {
  if (!ring) return;
  // The ring is held by a reference whose next node is the first entry, so walking starts there
  // and ends on meeting that node again.
  KtGenericReference first = ring->next, n = first;
  // The end test comes after the step, because n equals first at the start and a test up front
  // would stop before the first entry.
  do {
    if (!f(static_cast<KtShaderLocaleEntry *>(n->datum))) return;
    n = n->next;
  } while (n != first);
}

KtShaderLocaleEntry *ring_find(KtGenericReference ring, const char *locale, bool null_matches_null) {
  KtShaderLocaleEntry *found = nullptr;
  // A null locale finds an entry only when the caller allows it. Without that permission a search
  // for null comes back empty even if an entry without a locale exists.
  ring_each(ring, [&](KtShaderLocaleEntry *e) {
    if (e && (locale || null_matches_null) && same_locale(e->locale, locale)) {
      found = e;
      return false;
    }
    return true;
  });
  return found;
}

// Replaces the text of the entry of that locale, or appends a new entry.
KtStatus ring_set(KtGenericReference &ring, const char *locale, const char *text) {
  // The copy is made before the ring is searched or changed, so running out of memory leaves the
  // old text in place.
  char *copy = KsStringNew(text);
  if (!copy) return db::kNoMemory;
  if (KtShaderLocaleEntry *e = ring_find(ring, locale, true)) {
    KiDeallocate(e->text);
    e->text = copy;
    return 0;
  }
  auto *e = static_cast<KtShaderLocaleEntry *>(KiAllocate(sizeof(KtShaderLocaleEntry)));
  KtGenericReference node = nullptr;
  if (e) {
    e->locale = locale ? KsStringNew(locale) : nullptr;
    e->text = copy;
    // A failed copy of a given locale must not pass as an entry without one, so the node is
    // created only if the locale is absent or was copied.
    if (!locale || e->locale) node = KiGenericReferenceCreate(e);
  }
  // Reached when the entry, its locale or the node could not be made. Nothing has been linked yet,
  // so the pieces are freed one by one.
  if (!node) {
    if (e) KiDeallocate(e->locale);
    KiDeallocate(e);
    KiDeallocate(copy);
    return db::kNoMemory;
  }
  // Appending may change the reference that stands for the ring, so the result is stored back
  // through the caller's pointer.
  ring = KiGenericReferenceAppend(ring, node);
  return 0;
}

// The prototype's name capitalised, in the calling context's buffer.
KtStatus capitalised_name(const KtShaderProto *p, const char **text) {
  KtShaderDatabaseContext *c = ks_db_context();
  *text = nullptr;
  if (!c) return db::kBad;
  const char *name = p->header.name ? p->header.name : "";
  // Counts the terminator as well: a name of four letters needs 5 bytes, and a missing name still
  // needs 1.
  const KtNat32 need = static_cast<KtNat32>(std::strlen(name) + 1);
  Hold hold(ks_db_lock());  // the main context is shared with the render thread
  // The buffer grows but does not shrink, and is reused by the next call in this context. A text
  // returned earlier is then overwritten or moved, so callers must copy it if they want to keep
  // it.
  if (c->capitalised_size < need) {
    void *grown = KiReallocate(c->capitalised, need);
    if (!grown) return db::kNoMemory;
    c->capitalised = static_cast<char *>(grown);
    c->capitalised_size = need;
  }
  std::memcpy(c->capitalised, name, need);
  KsStringCapitalise(c->capitalised, nullptr);
  *text = c->capitalised;
  return 0;
}

// The locale name (names) or help text (help) of a locale; a null locale gives the
// capitalised name, or the help entry without a locale.
KtStatus locale_text(const KtShaderProto *p, bool help, const char *locale, const char **text) {
  *text = nullptr;
  // For names the null locale ends here, so the ring search below sees a null locale for help
  // texts alone, where it may match an entry without a locale.
  if (!help && !locale) return capitalised_name(p, text);
  const KtShaderLocaleEntry *e = ring_find(help ? p->help_strings : p->locale_names, locale, help);
  if (!e) return db::kBad;
  *text = e->text;
  return 0;
}

// The locale named by a key: null for a missing key or a null text.
const char *key_locale(const _data *key) { return key ? key->value.string : nullptr; }

/* ---- destruction ------------------------------------------------------------------------------ */

KtStatus destroy_owned_def(void *element, KtNat32) {
  auto *d = static_cast<KtParamDef *>(element);
  // The local flag marks definitions that the prototype owns. Others in the same collection are
  // left alone, since they belong elsewhere.
  if (d->flags & KI_PARAM_TYPE_LOCAL) KiParameterDestroy(d);
  return 0;
}

KtStatus destroy_any_def(void *element, KtNat32) {
  KiParameterDestroy(static_cast<KtParamDef *>(element));
  return 0;
}

// The owned obsolete definitions of the histories that the parameters do not hold.
void collect_owned_obsolete(const KtShaderProto *p, std::vector<KtParamDef *> &out) {
  // Both flags are needed: local says the definition is owned here, obsolete says it may be
  // missing from the parameters.
  const KtBitfield both = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_OBSOLETE;
  KtNat32 n = 0;
  KiCollectionGetCount(p->histories, KI_COLLECTION_INDEX_INSERTION, &n);
  for (KtNat32 i = 0; i < n; ++i) {
    void *h = nullptr;
    if (KiCollectionGetElement(p->histories, KI_COLLECTION_INDEX_INSERTION, i, &h)) continue;
    // The history element is read as its collection, which works only while the collection is the
    // first member of the history record.
    const KtCollection *history = static_cast<const KtCollection *>(h);
    KtNat32 m = 0;
    KiCollectionGetCount(history, KI_COLLECTION_INDEX_INSERTION, &m);
    for (KtNat32 k = 0; k < m; ++k) {
      void *e = nullptr;
      KtNat32 position;
      if (KiCollectionGetElement(history, KI_COLLECTION_INDEX_INSERTION, k, &e)) continue;
      auto *d = static_cast<KtParamDef *>(e);
      if ((d->flags & both) != both) continue;
      // A definition that is also a parameter will be freed with the parameters, so collecting it
      // here would free it twice.
      if (p->parameters && KiCollectionGetPosition(p->parameters, KI_COLLECTION_INDEX_INSERTION, d, &position) == 0)
        continue;
      // The same definition can turn up in more than one history; it is listed once so that it is
      // destroyed once.
      if (std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
    }
  }
}

KtStatus destroy_name_record(void *element, KtNat32) {
  auto *r = static_cast<KtShaderNameRecord *>(element);
  KiDeallocate(const_cast<char *>(r->name));
  KiDeallocate(r);
  return 0;
}

// Used where the collection goes but its elements have another owner, or are released in a
// separate step.
KtStatus leave_element(void *, KtNat32) { return 0; }

KtStatus free_record(void *element, KtNat32) {
  KiDeallocate(element);
  return 0;
}

void free_text(void *datum) { KiDeallocate(datum); }

// Drops the calling context's references to a prototype that goes.
void forget(KtShaderProto *p) {
  // Without this the context would keep pointers to a freed record, and KsShaderGetCurrentProto
  // would hand them out.
  if (KtShaderDatabaseContext *c = ks_db_context()) {
    if (c->under_definition == p) c->under_definition = nullptr;
    if (c->last_committed == p) c->last_committed = nullptr;
  }
}

// A prototype still under definition when a new definition starts is dropped
// (destroyed unless someone registered it meanwhile).
void abandon_definition(KtShaderDatabaseContext *c) {
  // The context lets go of the prototype before it is destroyed, so no path through the
  // destruction can find it as the current definition.
  KtShaderProto *p = c->under_definition;
  c->under_definition = nullptr;
  if (p && !ks_db_proto_is_registered(p)) ks_db_shader_prototype_destroy(p, nullptr);
}

/* ---- arguments ----------------------------------------------------------------------------------- */

enum class Arg {
  // The first value also stands for a null or unknown name, which the argument calls below refuse.
  kNone, kName, kLocaleName, kHelp, kClass, kVersion, kParameters, kHistories,
  kUniforms, kNames, kCapabilities, kDefaultFlags, kDefaultMode, kLightData
};

Arg arg_of(const char *name) {
  static constexpr struct {
    const char *name;
    Arg arg;
  } kArgs[] = {
      {"KSD:name", Arg::kName},           {"KSD:locale name", Arg::kLocaleName},
      {"KSD:help string", Arg::kHelp},    {"KSD:class", Arg::kClass},
      {"KSD:version", Arg::kVersion},     {"KSD:parameters", Arg::kParameters},
      {"KSD:histories", Arg::kHistories}, {"KSD:uniforms", Arg::kUniforms},
      {"KSD:names", Arg::kNames},         {"KSD:capabilities", Arg::kCapabilities},
      {"KSD:default flags", Arg::kDefaultFlags}, {"KSD:default mode", Arg::kDefaultMode},
      {"KSD:light data", Arg::kLightData},
  };
  if (!name) return Arg::kNone;
  // Names must match exactly, including case and the prefix.
  for (const auto &a : kArgs)
    if (std::strcmp(a.name, name) == 0) return a.arg;
  return Arg::kNone;
}

// After a registered prototype's name changed, its class's name index is sorted again.
void renamed(const KtShaderProto *p) {
  if (ks_db_proto_is_registered(p)) ks_db_class_names_changed(p->header.id);
}

KtStatus set_name(KtShaderProto *p, const char *name) {
  // The text is kept until the prototype goes: version records may name it.
  char *copy = KsStringNew(name);
  // Both allocations are done before the prototype is touched, so a failure leaves the old name in
  // force.
  KtGenericReference node = copy ? KiGenericReferenceCreate(copy) : nullptr;
  if (!node) {
    KiDeallocate(copy);
    return db::kNoMemory;
  }
  p->set_names = KiGenericReferenceAppend(p->set_names, node);
  p->header.name = copy;
  // The current version record carries its own name pointer and has to follow.
  if (p->current) p->current->header.name = copy;
  // Comes last, because the index is sorted again by the new name, which must be in place by then.
  renamed(p);
  return 0;
}

template <typename T> KtStatus set_collection(T **slot, const _data *value) {
  if (value->type != KI_TYPE_POINTER) return db::kBad;
  *slot = static_cast<T *>(value->value.ptr);
  return 0;
}

template <std::size_t N> KtStatus set_words(KtNat32 (&words)[N], const _data *value) {
  if (value->type != KI_TYPE_POINTER || !value->value.ptr) return db::kBad;
  // The amount comes from the size of the destination array, so the caller's block must hold at
  // least N words.
  std::memcpy(words, value->value.ptr, sizeof words);
  return 0;
}

// True when an argument of the current version has the flag.
bool current_has_flag(const KtShaderProto *p, KtBitfield flag) {
  const KtCollection *args = p->current ? p->current->arguments : nullptr;
  KtNat32 n = 0;
  // A prototype without a current version, or a failing count, answers false rather than reporting
  // an error.
  if (!args || KiCollectionGetCount(args, KI_COLLECTION_INDEX_INSERTION, &n)) return false;
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    if (KiCollectionGetElement(args, KI_COLLECTION_INDEX_INSERTION, i, &e) == 0 &&
        (static_cast<const KtParamDef *>(e)->flags & flag))
      return true;
  }
  return false;
}

/* ---- argument enquiries ----------------------------------------------------------------------------- */

// The range kind of a constraint as the enquiry answers it.
KtStatus constraint_kind(const KtParamConstraint *c, _data *out) {
  _data kind = ki::data_none();
  KtStatus s = KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_TYPE, &kind);
  KtNat32 answer = 0;
  switch (kind.value.enumeration) {
    case KI_CONSTRAINT_RANGE: {
      _data count = ki::data_none();
      s |= KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_COUNT, &count);
      // A range with fewer than two values answers 1, otherwise 2: a count of 1 gives 1, a count
      // of 3 gives 2.
      answer = count.value.nat32 < 2 ? 1 : 2;
      break;
    }
    case KI_CONSTRAINT_ENUM:
    case KI_CONSTRAINT_STRINGS:
    case KI_CONSTRAINT_BITFIELD:
    // Enumerations, strings, bit fields and shader constraints share one answer; unknown
    // constraint types answer 0.
    case KI_CONSTRAINT_SHADER: answer = 3; break;
    default: answer = 0; break;
  }
  *out = ki::data_nat32(answer);
  // The value is built as a plain number and then marked as an enumeration, which is the type
  // callers get for this enquiry.
  out->type = KI_TYPE_ENUM;
  return s;
}

/* ---- copying ---------------------------------------------------------------------------------------- */

KtParamDef *clone_def(const KtParamDef *d) {
  // A clone that is not a uniform is marked as local, so destroy_owned_def frees it with the
  // copied parameters. Uniforms need no mark, since destroy_any_def frees them regardless.
  const KtBitfield flags = d->flags | ((d->flags & KI_PARAM_TYPE_UNIFORM) ? 0u : KI_PARAM_TYPE_LOCAL);
  KtParamDef *copy = nullptr;
  // The status is not looked at; copy starts as null and the callers treat a null clone as the
  // failure.
  KiParameterClone(d, flags, nullptr, nullptr, 0, d->header.id, &copy);
  return copy;
}

void *clone_element(void *element) { return clone_def(static_cast<const KtParamDef *>(element)); }

void *copy_capability(void *element) {
  auto *c = static_cast<KtShaderCapability *>(KiAllocate(sizeof(KtShaderCapability)));
  if (c) *c = *static_cast<const KtShaderCapability *>(element);
  return c;
}

// The copy's histories: each history of the source again, holding for every
// definition the copy's clone of it (the clone at the same position of the copied
// parameters), or a clone of its own for a definition kept only in the history.
KtStatus copy_histories(const KtShaderProto *src, KtShaderProto *dst) {
  if (!src->histories) return 0;
  KtCollection *out = KiCollectionCreate(src->histories->header.name);
  if (!out) return db::kNoMemory;
  // Attached to the copy at once, so that if a later step fails the destruction of the copy
  // releases what was built so far.
  dst->histories = out;
  KtNat32 n = 0;
  KtStatus s = KiCollectionGetCount(src->histories, KI_COLLECTION_INDEX_INSERTION, &n);
  for (KtNat32 i = 0; !KI_FAILED(s) && i < n; ++i) {
    void *e = nullptr;
    // The status is gathered with |=, so one nonzero result ends the loop and is still there when
    // the routine returns.
    if ((s |= KiCollectionGetElement(src->histories, KI_COLLECTION_INDEX_INSERTION, i, &e))) break;
    const auto *h = static_cast<const KtParamHistory *>(e);
    KtParamHistory *copy = KiParameterHistoryCreate();
    if (!copy || (s |= KiCollectionAddElement(out, copy))) {
      // A history that the collection did not accept has no other owner and must be destroyed
      // here.
      if (copy) KiParameterHistoryDestroy(copy, nullptr);
      s |= db::kNoMemory;
      break;
    }
    copy->earliest_limit = h->earliest_limit;
    copy->latest_limit = h->latest_limit;
    KtNat32 m = 0;
    s |= KiCollectionGetCount(&h->history, KI_COLLECTION_INDEX_VERSION, &m);
    for (KtNat32 k = 0; !KI_FAILED(s) && k < m; ++k) {
      void *d = nullptr;
      if ((s |= KiCollectionGetElement(&h->history, KI_COLLECTION_INDEX_VERSION, k, &d))) break;
      KtNat32 position = 0;
      KtParamDef *clone = nullptr;
      // Relies on the copied parameters keeping the insertion order of the source: a definition at
      // position 3 there is matched with the clone at position 3 here. That is why the parameters
      // are copied before the histories.
      if (src->parameters && dst->parameters &&
          KiCollectionGetPosition(src->parameters, KI_COLLECTION_INDEX_INSERTION, d, &position) == 0) {
        void *c = nullptr;
        s |= KiCollectionGetElement(dst->parameters, KI_COLLECTION_INDEX_INSERTION, position, &c);
        clone = static_cast<KtParamDef *>(c);
      } else {
        // Only in the history (obsolete): the copy owns its clone through the history.
        clone = clone_def(static_cast<const KtParamDef *>(d));
        // Set even for a uniform, because collect_owned_obsolete looks for this flag when it frees
        // definitions that no parameter list holds.
        if (clone) clone->flags |= KI_PARAM_TYPE_LOCAL;
      }
      if (!clone) {
        s |= db::kNoMemory;
        break;
      }
      s |= KiParameterHistoryAddVersion(copy, clone);
    }
  }
  return s;
}

}  // namespace

/* ---- records -------------------------------------------------------------------------------------- */

KI_INNER KtShaderProto *__ShaderPrototypeCreateInstance(void) {
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c || !c->prototypes) return nullptr;
  auto *r = static_cast<DbProtoRecord *>(KiFreeListAllocate(c->prototypes));
  if (!r) return nullptr;
  // Everything is cleared first and the two atomics are constructed afterwards; clearing them
  // later would overwrite live objects.
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  new (&r->current_names) std::atomic<const DbArgTable *>(nullptr);
  new (&r->latest_seen) std::atomic<std::uint64_t>(0);
  KtShaderProto *p = &r->proto;
  p->header.kind = KI_SHADER_PROTO_TAG;
  // The creator holds the first reference, so one destroy call is enough to free a prototype that
  // nobody else took.
  p->reference_count = 1;
  ks_db_default_access_functions(p->access);
  // One byte per global, addressed by the index in its descriptor. The count is fixed now, so a
  // global registered later with a higher index falls outside this table.
  p->globals_count = KsGlobalsGetNumber();
  if (p->globals_count) {
    p->globals_used = static_cast<KtNat8 *>(KiAllocate(p->globals_count));
    if (!p->globals_used) {
      // The tag is removed before the record goes back to the free list, so it no longer looks
      // like a live prototype.
      p->header.kind = 0;
      KiFreeListDeallocate(c->prototypes, p);
      return nullptr;
    }
    std::memset(p->globals_used, 0, p->globals_count);
  }
  return p;
}

KtStatus ks_db_shader_prototype_destroy(KtShaderProto *p, KtCollectionElementDestroyFunc destroy) {
  if (!ks_db_is_proto(p)) return db::kBad;
  // One reference less; the last one (or none, for a clone) destroys the record.
  KtNat32 count = __atomic_load_n(&p->reference_count, __ATOMIC_ACQUIRE);
  // Drops one reference if more than one is left: 3 becomes 2 and the call returns. A failed
  // exchange reloads count, so the test is repeated with the fresh value. A count of 1 or 0 leaves
  // the loop and the record is destroyed.
  while (count > 1)
    if (__atomic_compare_exchange_n(&p->reference_count, &count, count - 1, true, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      return 0;
  forget(p);
  KtShaderDatabaseContext *c = ks_db_context();
  KtStatus s = 0;
  // 1. What a copy shares with its source goes with the source.
  if (!p->shares_source) {
    // These fields were copied as bare pointers by KsShaderPrototypeCopy, so freeing them from a
    // copy would pull them from under the source.
    if (p->external_methods) s |= ks_db_external_methods_destroy(p->external_methods);
    KiDeallocate(p->globals_used);
    if (p->locale_names) s |= KiGenericReferenceDestroy(p->locale_names, locale_free);
    if (p->help_strings) s |= KiGenericReferenceDestroy(p->help_strings, locale_free);
  }
  // 2. The histories, with the obsolete definitions that only they keep (a
  //    prototype whose versions were never built still has them in its parameters).
  if (p->histories) {
    std::vector<KtParamDef *> kept_only_here;
    // The list must be gathered while the histories and the parameters both still exist, since it
    // is worked out by comparing them.
    collect_owned_obsolete(p, kept_only_here);
    // The definitions stay untouched here; the ones kept only by the histories follow in the next
    // line, the rest with the parameters.
    s |= KiCollectionDestroy(p->histories, leave_element);
    for (KtParamDef *d : kept_only_here) s |= KiParameterDestroy(d);
  }
  // 3. The versions.
  ks_db_proto_record(p)->current_names.store(nullptr, std::memory_order_release);
  if (p->versions) s |= ks_db_versions_destroy(p->versions);
  // 4. The parameters.
  if (p->parameters) s |= KiCollectionDestroy(p->parameters, destroy ? destroy : destroy_owned_def);
  // 5. The uniforms.
  if (p->uniforms) s |= KiCollectionDestroy(p->uniforms, destroy_any_def);
  // 6. The names history.
  if (p->names) s |= KiHistoryDestroy(p->names, p->shares_source ? leave_element : destroy_name_record);
  // 7. Archive content this module did not understand (released by the source only).
  if (p->unknown_data && !p->shares_source) s |= ks_db_release_unknown(c, p->unknown_data);
  // 8. The capabilities.
  if (p->capabilities) s |= KiCollectionDestroy(p->capabilities, free_record);
  // Late in the order, because version records may point at these name texts and have to be gone
  // first.
  if (p->set_names) s |= KiGenericReferenceDestroy(p->set_names, free_text);
  // 9. The record.
  p->header.kind = 0;
  // The prototype's address is given back as that of the whole record, which holds only while
  // proto is its first member.
  if (c && c->prototypes) s |= KiFreeListDeallocate(c->prototypes, p);
  return s;
}

KI_INNER KtStatus __ShaderPrototypeDestroyInstance(KtShaderProto *p) { return ks_db_shader_prototype_destroy(p, nullptr); }

KI_API KtStatus KsShaderPrototypeCopy(KtShaderProto *src, KtShaderProto **copy) {
  if (!copy) return db::kBad;
  *copy = nullptr;
  if (!ks_db_is_proto(src)) return db::kBad;
  KtShaderProto *n = __ShaderPrototypeCreateInstance();
  if (!n) return db::kNoMemory;
  // The new instance came with a table of its own; it is freed here because the pointer is
  // replaced by the source's below.
  KiDeallocate(n->globals_used);  // the copy uses the source's
  KtStatus s = 0;
  // No element function is given, so the name records are shared with the source. Destruction of a
  // copy therefore leaves them alone.
  if (src->names) s |= KsCollectionCopy(src->names, nullptr, &n->names);
  if (src->parameters) s |= KsCollectionCopy(src->parameters, clone_element, &n->parameters);
  if (src->uniforms) s |= KsCollectionCopy(src->uniforms, clone_element, &n->uniforms);
  if (src->capabilities) s |= KsCollectionCopy(src->capabilities, copy_capability, &n->capabilities);
  // Needs complete parameter clones to map definitions by position, so it is skipped once an
  // earlier copy failed.
  if (!KI_FAILED(s)) s |= copy_histories(src, n);
  // Every other field as the source has it.
  n->header = src->header;
  n->requires_raytrace = src->requires_raytrace;
  // The flag is atomic in the source, so it is read through its accessor and not with a plain
  // copy.
  n->requires_texture_space = ks_db_proto_texture_space(src).load(std::memory_order_relaxed);
  n->globals_count = src->globals_count;
  n->globals_used = src->globals_used;
  n->hidden = src->hidden;
  n->methods = src->methods;
  std::memcpy(n->access, src->access, sizeof n->access);
  // This field, the locale rings, the global uses, the unknown data and the name are pointers into
  // the source. The copy must not outlive it.
  n->external_methods = src->external_methods;
  n->execute = src->execute;
  n->locale_names = src->locale_names;
  n->help_strings = src->help_strings;
  std::memcpy(n->default_flags, src->default_flags, sizeof n->default_flags);
  n->default_mode = src->default_mode;
  std::memcpy(n->light_data, src->light_data, sizeof n->light_data);
  n->reference_count = __atomic_load_n(&src->reference_count, __ATOMIC_ACQUIRE);
  n->unknown_data = src->unknown_data;
  // Set before the first possible return, so that destroying a half-built copy already spares what
  // belongs to the source.
  n->shares_source = 1;
  // The copy has no version records yet; __ShaderPrototypeCreateInterfaces is called next to build
  // them.
  n->current = nullptr;
  if (!KI_FAILED(s)) s |= __ShaderPrototypeCreateInterfaces(n);
  if (KI_FAILED(s)) {
    // The count was taken from the source and may be higher; without resetting it the destroy call
    // would merely lower it and leave the failed copy behind.
    n->reference_count = 1;
    ks_db_shader_prototype_destroy(n, nullptr);
    return s;
  }
  *copy = n;
  return s;
}

KI_API KtStatus KsShaderPrototypeClone(KtShaderProto *src, KtShaderProto **copy) {
  const KtStatus s = KsShaderPrototypeCopy(src, copy);
  // With a count of zero the next destroy call frees the clone, whatever the number of references
  // to the source.
  if (copy && *copy) (*copy)->reference_count = 0;
  return s;
}

/* ---- definition -------------------------------------------------------------------------------------- */

KI_INNER KtStatus __ShaderPrototypeCreate(KtNat32 class_id, KtHistory *names, KtCollection *parameters,
                                        KtCollection *histories, KtCollection *uniforms) {
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  // An unknown class also ends a definition in progress, so later calls do not go on filling a
  // prototype that was not meant.
  if (!ks_db_shader_class_get_by_class_id(class_id)) {
    abandon_definition(c);
    c->last_committed = nullptr;
    return ki::diagnostic(db::kBad, db::kDiagCreateClass, db::kModule, static_cast<KtInt32>(class_id));
  }
  // Without a names history nothing is created, and a definition already in progress stays
  // current.
  if (!names) return 0;
  // Created before the old definition is abandoned, so running out of memory does not lose the old
  // one.
  KtShaderProto *p = __ShaderPrototypeCreateInstance();
  if (!p) return db::kNoMemory;
  abandon_definition(c);
  c->under_definition = p;
  c->last_committed = nullptr;
  p->header.id = class_id;
  // The collections are taken over without copying; from here on they are released with the
  // prototype.
  p->names = names;
  p->parameters = parameters;
  p->histories = histories;
  p->uniforms = uniforms;
  // On failure the prototype stays under definition. Passing the status to __ShaderPrototypeCommit
  // then reports and destroys it.
  return __ShaderPrototypeCreateInterfaces(p);
}

KI_API KtShaderProto *KsShaderGetCurrentProto(void) {
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return nullptr;
  // Between definitions the last committed prototype still answers, until a new definition starts
  // or that prototype is destroyed.
  return c->under_definition ? c->under_definition : c->last_committed;
}

KI_INNER KtStatus __ShaderPrototypeCommit(KtStatus status) {
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  KtShaderProto *p = c->under_definition;
  // A registered prototype belongs to its class: it is neither registered again nor
  // destroyed here.
  const bool registered = p && ks_db_proto_is_registered(p);
  // The caller passes the outcome of the definition so far. Zero asks for registration; another
  // value goes straight to the report and the clean-up below.
  if (status == 0) {
    if (!p || registered) {
      status = db::kBad;
    } else {
      status = __ShaderPrototypeRegister(p);
      if (status == 0) {
        c->under_definition = nullptr;
        c->last_committed = p;
        return 0;
      }
    }
  }
  // The names are fetched before the prototype is destroyed, since the diagnostic needs them.
  const char *name = p && p->header.name ? p->header.name : kUnknown;
  const char *class_name = p ? KsShaderClassGetName(p->header.id) : nullptr;
  ki::diagnostic(status, db::kDiagCommit, db::kModule, name, class_name ? class_name : kUnknown);
  c->under_definition = nullptr;
  // A prototype that failed to register has no other owner. One that was registered already stays
  // with its class.
  if (p && !registered) ks_db_shader_prototype_destroy(p, nullptr);
  return status;
}

KtInt32 ks_db_proto_use_global(bool set, KtShaderProto *p, const char *name) {
  // A null prototype means the one under definition in the calling context, which is how
  // __ShaderUseGlobal gets its target.
  if (!p) {
    KtShaderDatabaseContext *c = ks_db_context();
    p = c ? c->under_definition : nullptr;
    if (!p) {
      ki::diagnostic(db::kBad, db::kDiagGlobalNoProto, db::kModule);
      return 0;
    }
  }
  const KtGlobalDescriptor *d = KsGlobalGetDescriptor(name);
  // The index is checked against the count taken at creation, because a descriptor may have been
  // registered after this prototype was made.
  if (d && d->index < p->globals_count && p->globals_used) {
    if (!set) return p->globals_used[d->index] ? 1 : 0;
    p->globals_used[d->index] = 1;
    // Using a global that is marked as a texture one makes the whole prototype require texture
    // space.
    if (d->texture) p->requires_texture_space = 1;
    return 1;
  }
  if (name && std::strcmp(name, kRaytrace) == 0) {
    if (!set) return p->requires_raytrace ? 1 : 0;
    p->requires_raytrace = 1;
    return 1;
  }
  // A name that is neither a known global nor the ray tracing word is reported for enquiries too,
  // not just for setting.
  ki::diagnostic(db::kBad, db::kDiagGlobalName, db::kModule, name);
  return 0;
}

KI_INNER KtStatus __ShaderUseGlobal(const char *name) {
  // Turns the answer 1 of a successful setting into status 0, and 0 into kBad.
  return ks_db_proto_use_global(true, nullptr, name) == 1 ? 0 : db::kBad;
}

KI_INNER KtStatus __ShaderSetGlobalUse(KtShaderProto *p, const char *name) {
  return ks_db_proto_use_global(true, p, name) == 1 ? 0 : db::kBad;
}

KI_INNER KtBoolean __ShaderGetGlobalUse(KtShaderProto *p, const char *name) {
  return ks_db_proto_use_global(false, p, name) == 1 ? 1 : 0;
}

KI_API KtStatus KsShaderPrototypeAddCapability(KtShaderProto *p, KtNat32 capability) {
  if (!ks_db_is_proto(p)) return db::kBad;
  // The collection is created with the first capability, so a null pointer elsewhere means that
  // there are none.
  if (!p->capabilities && !(p->capabilities = KiCollectionCreate(kCapabilitiesName))) return db::kNoMemory;
  // Appended even when listed already: the list keeps every code in its place (an
  // interface's class is the code at position 1).
  auto *r = static_cast<KtShaderCapability *>(KiAllocate(sizeof(KtShaderCapability)));
  if (!r) return db::kNoMemory;
  KiCollectableInitialise(r, capability);
  r->header.kind = KI_SHADER_CAPABILITY_TAG;
  const KtStatus s = KiCollectionAddElement(p->capabilities, r);
  // The collection did not take the record, so it is still owned here.
  if (KI_FAILED(s)) KiDeallocate(r);
  return s;
}

/* ---- named arguments ------------------------------------------------------------------------------------- */

KI_INNER KtStatus __ShaderPrototypeSetArg(KtShaderProto *p, const char *name, const _data *key, const _data *value) {
  if (!ks_db_is_proto(p)) return ki::diagnostic(db::kBad, db::kDiagSetArgBadProto, db::kModule);
  if (!value) return ki::diagnostic(db::kBad, db::kDiagSetArgNullValue, db::kModule);
  switch (arg_of(name)) {
    case Arg::kName:
      if (value->type != KI_TYPE_STRING || !value->value.string) return db::kBad;
      return set_name(p, value->value.string);
    case Arg::kLocaleName:
    case Arg::kHelp: {
      // Setting a text demands a locale, while __ShaderPrototypeGetArg accepts a missing one and
      // answers with the default text.
      const char *locale = key_locale(key);
      if (!locale || value->type != KI_TYPE_STRING || !value->value.string) return db::kBad;
      return ring_set(arg_of(name) == Arg::kHelp ? p->help_strings : p->locale_names, locale, value->value.string);
    }
    case Arg::kClass:
      if (value->type != KI_TYPE_ENUM) return db::kBad;
      p->header.id = value->value.enumeration;
      // The prototype and its current version record both carry the class, so both are changed.
      if (p->current) p->current->header.id = p->header.id;
      return 0;
    case Arg::kVersion:
      p->header.version = value->value.nat32;
      if (p->current) {
        p->current->header.version = p->header.version;
        // Version records are looked up by this number, so the collection has to be brought up to
        // date after the key of a stored record changed.
        if (p->versions) KsCollectionUpdate(p->versions);
      }
      return 0;
    case Arg::kParameters: return set_collection(&p->parameters, value);
    case Arg::kHistories: return set_collection(&p->histories, value);
    case Arg::kUniforms: return set_collection(&p->uniforms, value);
    case Arg::kNames: return set_collection(&p->names, value);
    case Arg::kDefaultFlags: return set_words(p->default_flags, value);
    case Arg::kLightData: return set_words(p->light_data, value);
    case Arg::kDefaultMode:
      if (value->type != KI_TYPE_INT32) return db::kBad;
      p->default_mode = value->value.int32;
      return 0;
    // Capabilities can be read by name but not replaced; they are added through
    // KsShaderPrototypeAddCapability.
    case Arg::kCapabilities:
    case Arg::kNone: break;
  }
  return db::kBad;
}

KI_INNER KtStatus __ShaderPrototypeGetArg(KtShaderProto *p, const char *name, const _data *key, _data *answer) {
  if (!ks_db_is_proto(p)) return ki::diagnostic(db::kBad, db::kDiagGetArgBadProto, db::kModule);
  if (!answer) return ki::diagnostic(db::kBad, db::kDiagGetArgNullOut, db::kModule);
  _data d = ki::data_none();
  switch (arg_of(name)) {
    case Arg::kName: d = ki::data_string(p->header.name); break;
    case Arg::kLocaleName:
    case Arg::kHelp: {
      const char *text = nullptr;
      // This case writes the answer itself and returns the search status, so on failure the caller
      // gets a null string along with the error.
      const KtStatus s = locale_text(p, arg_of(name) == Arg::kHelp, key_locale(key), &text);
      *answer = ki::data_string(text);
      return s;
    }
    case Arg::kClass:
      d = ki::data_nat32(p->header.id);
      d.type = KI_TYPE_ENUM;
      break;
    case Arg::kVersion:
      // The current version record has priority; the header's number is the fallback while no
      // version is current.
      d = ki::data_nat32(p->current ? p->current->header.version : p->header.version);
      d.type = KI_TYPE_ENUM;
      break;
    case Arg::kParameters: d = ki::data_ptr(p->parameters); break;
    case Arg::kHistories: d = ki::data_ptr(p->histories); break;
    case Arg::kUniforms: d = ki::data_ptr(p->uniforms); break;
    case Arg::kNames: d = ki::data_ptr(p->names); break;
    case Arg::kCapabilities: d = ki::data_ptr(p->capabilities); break;
    // Besides unknown names this also refuses the default flags, default mode and light data,
    // which can be set by name but not read back here.
    default: return db::kBad;
  }
  *answer = d;
  return 0;
}

/* ---- enquiries ---------------------------------------------------------------------------------------------- */

KI_INNER KtStatus __ShaderPrototypeEnquire(KtShaderProto *p, KtNat32 id, const _data *key, _data *out) {
  if (!ks_db_is_proto(p)) return ki::diagnostic(db::kBad, db::kDiagEnquireBadProto, db::kModule);
  if (!out) return ki::diagnostic(db::kBad, db::kDiagEnquireNullOut, db::kModule);
  _data d = ki::data_none();
  switch (id) {
    case KI_SHADER_PROTO_QUERY_NAME: d = ki::data_string(p->header.name); break;
    case KI_SHADER_PROTO_QUERY_CLASS:
    case KI_SHADER_PROTO_QUERY_VERSION:
      d = ki::data_nat32(id == KI_SHADER_PROTO_QUERY_CLASS ? p->header.id
                                                             : (p->current ? p->current->header.version : p->header.version));
      d.type = KI_TYPE_ENUM;
      break;
    case KI_SHADER_PROTO_QUERY_ARGUMENTS: {
      // Without a key the arguments of the current version are meant, and a null pointer is a
      // valid answer when there is none.
      if (!key || key->type == KI_TYPE_NULL) {
        d = ki::data_ptr(p->current ? p->current->arguments : nullptr);
        break;
      }
      if (key->type != KI_TYPE_ENUM) return ki::diagnostic(db::kBad, db::kDiagEnquireBadKey, db::kModule);
      KtCollection *args = nullptr;
      // With a key the enumeration holds a version word, and the arguments of that version are
      // looked up instead.
      if (const KtStatus s = ks_db_proto_find_version_arg_list(p, key->value.enumeration, &args))
        return ki::diagnostic(s, db::kDiagEnquireVersion, db::kModule);
      d = ki::data_ptr(args);
      break;
    }
    case KI_SHADER_PROTO_QUERY_PARAM_HISTORY: {
      if (!key || key->type != KI_TYPE_POINTER || !ks_db_is_proto(key->value.ptr))
        return ki::diagnostic(db::kBad, db::kDiagEnquireBadKey, db::kModule);
      KtParamHistory *h = nullptr;
      if (const KtStatus s = ks_db_proto_find_param_history(p, static_cast<const KtParamDef *>(key->value.ptr), &h))
        return ki::diagnostic(s, db::kDiagEnquireHistory, db::kModule);
      d = ki::data_ptr(h);
      break;
    }
    case KI_SHADER_PROTO_QUERY_VERSIONS: d = ki::data_ptr(p->versions); break;
    case KI_SHADER_PROTO_QUERY_HAS_SCALE: d = ki::data_bool(current_has_flag(p, KI_PARAM_TYPE_SCALE)); break;
    case KI_SHADER_PROTO_QUERY_HAS_DIMENSION: d = ki::data_bool(current_has_flag(p, KI_PARAM_TYPE_DIMENSION)); break;
    case KI_SHADER_PROTO_QUERY_LOCALE_NAME:
    case KI_SHADER_PROTO_QUERY_HELP: {
      const char *text = nullptr;
      const KtStatus s = locale_text(p, id == KI_SHADER_PROTO_QUERY_HELP, key_locale(key), &text);
      *out = ki::data_string(text);
      return s;
    }
    default: return db::kBad;
  }
  *out = d;
  return 0;
}

KI_INNER KtStatus __ShaderParameterEnquire(void *shader, const char *name, KtNat32 id, _data *out) {
  if (!out) return db::kBad;
  *out = ki::data_none();
  if (!shader || !name) return db::kBad;
  KtParamDef *def = nullptr;
  KtNat32 index = 0;
  // The status is kept, because it later tells a missing argument from an existing one without a
  // constraint.
  const KtStatus found = ks_db_proto_find_arg(ks_db_shader_proto(shader), name, &def, &index);
  if (id == KI_SHADER_PARAM_QUERY_TYPE) {
    if (!def) return found;
    *out = ki::data_nat32(def->type);
    out->type = KI_TYPE_ENUM;
    return 0;
  }
  if (id < KI_SHADER_PARAM_QUERY_RANGE_KIND || id > KI_SHADER_PARAM_QUERY_HINT_TEXT) return db::kBad;
  // The hint enquiries run parallel to the range enquiries, and this flag picks the constraint
  // they are answered from.
  const bool hint = (id >= KI_SHADER_PARAM_QUERY_HINT_KIND && id <= KI_SHADER_PARAM_QUERY_HINT_VALUES) ||
                    id == KI_SHADER_PARAM_QUERY_HINT_TEXT;
  // Both groups are reduced to one numbering: two past the first hint enquiry and two past the
  // first range enquiry both give 2. The text enquiries are set apart and get 5.
  const KtNat32 which = id == KI_SHADER_PARAM_QUERY_RANGE_TEXT || id == KI_SHADER_PARAM_QUERY_HINT_TEXT
                            ? 5u
                            : (id - (hint ? KI_SHADER_PARAM_QUERY_HINT_KIND : KI_SHADER_PARAM_QUERY_RANGE_KIND));
  const KtParamConstraint *c = def ? (hint ? def->hint : def->range) : nullptr;
  if (!c) {
    // The default answers of a missing argument or constraint.
    switch (which) {
      case 0:
      case 1: *out = ki::data_nat32(0); out->type = KI_TYPE_ENUM; break;
      case 2: *out = ki::data_nat32(0); break;
      case 3: *out = ki::data_ptr(nullptr); out->type = KI_TYPE_BOOLEAN_PTR; break;
      case 4: *out = ki::data_ptr(nullptr); break;
      default: *out = ki::data_string(kNone); break;
    }
    // The default has been written in either case. The status is 0 when the argument exists and
    // merely has no constraint, and an error when it was not found.
    return found;
  }
  switch (which) {
    case 0: return constraint_kind(c, out);
    case 1: return KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_BASE_TYPE, out);
    case 2: return KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_COUNT, out);
    case 3: return KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_LIMIT_FLAGS, out);
    case 4: return KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_VALUES, out);
    default: return KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_TEXT, out);
  }
}

KI_INNER KtParamDef *__ShaderArgFindFromName(KtShaderProto *p, const char *name) {
  if (!ks_db_is_proto(p)) {
    ki::diagnostic(db::kBad, db::kDiagArgBadProto, db::kModule);
    return nullptr;
  }
  if (!name) {
    ki::diagnostic(db::kBad, db::kDiagArgNullName, db::kModule);
    return nullptr;
  }
  KtParamDef *d = nullptr;
  KtNat32 index = 0;
  if (ks_db_proto_find_arg(p, name, &d, &index) == 0 && d) return d;
  const char *version = nullptr;
  // Reached when the search failed; the version is turned into text just for the message.
  KiVersionToString(p->header.version, &version);
  ki::diagnostic(db::kBad, db::kDiagArgMissing, db::kModule, name, version ? version : "",
                 p->header.name ? p->header.name : "");
  return nullptr;
}

KI_INNER KtShaderProto *__ShaderGetShaderPrototype(void *shader) { return ks_db_shader_proto(shader); }

KtStatus ks_db_proto_find_arg(const KtShaderProto *p, const char *name, KtParamDef **definition, KtNat32 *index) {
  *definition = nullptr;
  *index = 0;
  if (!ks_db_is_proto(p) || !name || !p->current || !p->current->arguments) return db::kBad;
  // The table of the current version is tried first and gives definition and index together.
  if (const DbArgSlot *slot = ks_db_version_find_arg(p, p->current, name)) {
    *definition = slot->def;
    *index = slot->index;
    return 0;
  }
  // Not in the table (or none could be made): the collections answer, with their status.
  const _data key = ki::data_string(name);
  void *e = nullptr;
  const KtStatus s =
      KiCollectionSearchBy(p->current->arguments, KI_COLLECTION_INDEX_NAME, &key, KI_COLLECTION_SEARCH_EXACT, nullptr, &e);
  // A search that succeeds without an element still counts as not found, so status 0 means that
  // *definition is set.
  if (s || !e) return s ? s : db::kBad;
  *definition = static_cast<KtParamDef *>(e);
  // The collection search gives no index, so it is worked out from the parameters; a definition
  // that is not listed there gets 0.
  const KtInt32 position = ks_db_proto_arg_get_idx(p, *definition);
  *index = position < 0 ? 0 : static_cast<KtNat32>(position);
  return 0;
}

KtStatus ks_db_proto_find_arg_by_id(const KtShaderProto *p, KtNat32 id, KtParamDef **definition) {
  *definition = nullptr;
  if (!ks_db_is_proto(p) || !p->current || !p->current->arguments) return db::kBad;
  const _data key = ki::data_nat32(id);
  void *e = nullptr;
  const KtStatus s =
      KiCollectionSearchBy(p->current->arguments, KI_COLLECTION_INDEX_ID, &key, KI_COLLECTION_SEARCH_EXACT, nullptr, &e);
  *definition = static_cast<KtParamDef *>(e);
  return s;
}

KtParamDef *ks_db_proto_find_arg_by_idx(const KtShaderProto *p, KtNat32 index) {
  if (!ks_db_is_proto(p) || !p->parameters) return nullptr;
  KtNat32 n = 0;
  KiCollectionGetCount(p->parameters, KI_COLLECTION_INDEX_INSERTION, &n);
  // Checked before fetching. The index counts in insertion order over the prototype's parameters,
  // not over the arguments of the current version.
  if (index >= n) return nullptr;
  void *e = nullptr;
  KiCollectionGetElement(p->parameters, KI_COLLECTION_INDEX_INSERTION, index, &e);
  return static_cast<KtParamDef *>(e);
}

KtInt32 ks_db_proto_arg_get_idx(const KtShaderProto *p, const KtParamDef *definition) {
  KtNat32 position = 0;
  // The result is -1 for a bad prototype, a null definition or one that is not among the
  // parameters.
  if (!ks_db_is_proto(p) || !p->parameters || !definition ||
      KiCollectionGetPosition(p->parameters, KI_COLLECTION_INDEX_INSERTION, definition, &position))
    return -1;
  return static_cast<KtInt32>(position);
}

KI_API KtNat32 KsShaderPrototypeGetCurrentArgCount(KtShaderProto *p) {
  return ks_db_is_proto(p) && p->current ? p->current->visible_count : 0;
}

/* ---- override and hiding ------------------------------------------------------------------------------------------ */

KI_INNER KtStatus __ShaderPrototypeOverride(KtShaderProto *p, KtNat32 id, const _data *value) {
  if (!value || !ks_db_is_proto(p)) return db::kBad;
  if (id == KI_SHADER_PROTO_OVERRIDE_VERSION) {
    if (value->type != KI_TYPE_ENUM) return db::kBad;
    return ks_db_proto_switch_version(p, value->value.enumeration);
  }
  if (id != KI_SHADER_PROTO_OVERRIDE_NAMES && id != KI_SHADER_PROTO_OVERRIDE_HELP) return db::kBad;
  const bool help = id == KI_SHADER_PROTO_OVERRIDE_HELP;
  auto *other = static_cast<KtShaderProto *>(value->value.ptr);
  // The type is tested first, because the pointer means something only for a pointer value. Texts
  // are taken over only between prototypes of the same class and name.
  if (value->type != KI_TYPE_POINTER || !ks_db_is_proto(other) || other->header.id != p->header.id ||
      !p->header.name || !other->header.name || std::strcmp(other->header.name, p->header.name) != 0)
    return db::kBad;
  // The prototype's own texts.
  KtStatus s = 0;
  // ring_set copies the strings, so the other prototype may be destroyed afterwards. Texts in
  // locales it does not mention stay as they are.
  ring_each(help ? other->help_strings : other->locale_names, [&](KtShaderLocaleEntry *e) {
    if (e && e->text) s |= ring_set(help ? p->help_strings : p->locale_names, e->locale, e->text);
    return !KI_FAILED(s);
  });
  if (KI_FAILED(s)) return s;
  // The texts of its own arguments.
  KtNat32 n = 0;
  if (other->parameters) s |= KiCollectionGetCount(other->parameters, KI_COLLECTION_INDEX_INSERTION, &n);
  for (KtNat32 i = 0; !KI_FAILED(s) && i < n; ++i) {
    void *e = nullptr;
    if ((s |= KiCollectionGetElement(other->parameters, KI_COLLECTION_INDEX_INSERTION, i, &e))) break;
    auto *from = static_cast<KtParamDef *>(e);
    // Only definitions owned by the other prototype carry texts to hand over here; shared ones are
    // skipped.
    if (!(from->flags & KI_PARAM_TYPE_LOCAL)) continue;
    KtCollection *args = nullptr;
    // The target is looked up in the same version as the source definition, since one name can
    // stand for different definitions in different versions.
    if ((s |= ks_db_proto_find_version_arg_list(p, from->header.version, &args)) || !args) break;
    const _data key = ki::data_string(from->header.name);
    void *found = nullptr;
    // An argument that this prototype does not have is passed over and does not fail the call.
    if (KiCollectionSearchBy(args, KI_COLLECTION_INDEX_NAME, &key, KI_COLLECTION_SEARCH_EXACT, nullptr, &found) != 0)
      continue;
    const _data source = ki::data_ptr(from);
    s |= KiParameterOverride(static_cast<KtParamDef *>(found),
                             help ? KI_PARAM_OVERRIDE_HELP : KI_PARAM_OVERRIDE_LOCALE_NAMES, &source);
  }
  return s;
}

KI_INNER KtStatus __ShaderPrototypeHide(KtShaderProto *p) {
  // Hiding twice is refused, so a success means that the state really changed.
  if (!ks_db_is_proto(p) || p->hidden) return db::kBad;
  p->hidden = 1;
  // The class's list must be made anew, because the change of the hidden flag would otherwise not
  // show in it.
  ks_db_shader_class_invalidate_proto_list(p->header.id);
  return 0;
}

KI_INNER KtStatus __ShaderPrototypeUnhide(KtShaderProto *p) {
  if (!ks_db_is_proto(p) || !p->hidden) return db::kBad;
  p->hidden = 0;
  ks_db_shader_class_invalidate_proto_list(p->header.id);
  return 0;
}

// An invalid prototype answers 0, so this result alone does not tell that a prototype is visible.
KI_INNER KtBoolean __ShaderPrototypeIsHidden(KtShaderProto *p) { return ks_db_is_proto(p) && p->hidden ? 1 : 0; }
