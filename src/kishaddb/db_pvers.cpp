// Prototype versions: the versions history built from a prototype's names,
// parameters and parameter histories; switching versions; the shaders UI version.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "db_internal.h"

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

// Builds a prototype's history of versions and moves the prototype between them. The build makes
// one version per name record, adds versions in which arguments appeared, gives the versions their
// lists of parameter definitions, and installs the finished history with its newest version
// current. Switching then only points the prototype at another version record and copies that
// record's class, name and version into the header. Version records come from the context's free
// list and belong to the history that took them; they own their argument list, visible arrays and
// name table, but only borrow the definitions. Setting the shaders UI version applies the same
// switch to the registered classes under the database lock.
constexpr const char *kArguments = "arguments";

// Returns null when there is no context, no version list or no memory. The record is zeroed first,
// so that version_destroy can run on it before any list or array has been built, and only then is
// the atomic name table pointer constructed in place.
KtShaderVersion *version_new(KtNat32 class_id, const char *name, KtNat32 version) {
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c || !c->versions) return nullptr;
  auto *r = static_cast<DbVersionRecord *>(KiFreeListAllocate(c->versions));
  if (!r) return nullptr;
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  new (&r->names) std::atomic<DbArgTable *>(nullptr);
  KtShaderVersion *v = &r->version;
  KiHistoryElementInitialise(v, class_id, name, version);
  return v;
}

// Has the shape of a history's element destroyer, so that ks_db_versions_destroy can pass it on;
// add_version also calls it directly for a record the history refused. The definitions in the
// argument list belong to the prototype, so the list is destroyed without an element destroyer.
KtStatus version_destroy(void *element, KtNat32) {
  auto *v = static_cast<KtShaderVersion *>(element);
  KiDeallocate(ks_db_version_record(v)->names.exchange(nullptr, std::memory_order_acq_rel));
  KiDeallocate(v->visible_names);
  KiDeallocate(v->visible_indices);
  if (v->arguments) KiCollectionDestroy(v->arguments, nullptr);
  v->header.kind = 0;
  if (KtShaderDatabaseContext *c = ks_db_context(); c && c->versions) KiFreeListDeallocate(c->versions, v);
  return 0;
}

// Adds a new version record to the history; the record is freed when it is not taken.
KtStatus add_version(KtHistory *h, KtNat32 class_id, const char *name, KtNat32 version) {
  KtShaderVersion *v = version_new(class_id, name, version);
  if (!v) return db::kNoMemory;
  const KtStatus s = KiHistoryAddElement(h, v);
  if (KI_FAILED(s)) version_destroy(v, 0);
  return s;
}

// Walks one index of a collection and calls f(element, position, status) until it returns false.
// The count is read once, before the first call, so f must not add to or remove from the
// collection being walked. Fetching the next element overwrites the status, so an f that stores a
// failure there must also return false, or the failure is lost.
template <typename F> KtStatus each_element(const KtCollection *c, KtNat32 index, F f) {
  KtNat32 n = 0;
  KtStatus s = KiCollectionGetCount(c, index, &n);
  for (KtNat32 i = 0; !KI_FAILED(s) && i < n; ++i) {
    void *e = nullptr;
    if ((s = KiCollectionGetElement(c, index, i, &e))) break;
    if (!f(e, i, s)) break;
  }
  return s;
}

// The visible arguments of a version: those that are not predefined.
KtStatus build_visible(KtShaderVersion *v) {
  // Starting from an empty state lets the function run again on the same version, and leaves a
  // count of 0 with null arrays on every early return.
  KiDeallocate(v->visible_names);
  KiDeallocate(v->visible_indices);
  v->visible_names = nullptr;
  v->visible_indices = nullptr;
  v->visible_count = 0;
  if (!v->arguments) return 0;
  KtNat32 n = 0;
  KtStatus s = KiCollectionGetCount(v->arguments, KI_COLLECTION_INDEX_INSERTION, &n);
  if (KI_FAILED(s) || n == 0) return s;
  std::vector<const char *> names;
  std::vector<KtNat32> indices;
  s = each_element(v->arguments, KI_COLLECTION_INDEX_INSERTION, [&](void *e, KtNat32 i, KtStatus &) {
    const auto *d = static_cast<const KtParamDef *>(e);
    if (!(d->flags & KI_PARAM_TYPE_PREDEF)) {
      names.push_back(d->header.name);
      // The position is the one in the version's whole list, predefined arguments included. With a
      // predefined argument at 0 and ordinary ones at 1 and 2, visible_indices becomes {1, 2} and
      // visible_count 2. The list must therefore be final before this runs, which is why the build
      // calls it after apply_histories.
      indices.push_back(i);
    }
    return true;
  });
  if (KI_FAILED(s) || names.empty()) return s;
  const auto count = static_cast<KtNat32>(names.size());
  v->visible_names = static_cast<const char **>(KiAllocate(static_cast<KtNat32>(count * sizeof(char *))));
  v->visible_indices = static_cast<KtNat32 *>(KiAllocate(static_cast<KtNat32>(count * sizeof(KtNat32))));
  // Both arrays or neither: a version never keeps names without their positions. The count is
  // still 0 here.
  if (!v->visible_names || !v->visible_indices) {
    KiDeallocate(v->visible_names);
    KiDeallocate(v->visible_indices);
    v->visible_names = nullptr;
    v->visible_indices = nullptr;
    return db::kNoMemory;
  }
  // Only the pointers are copied. The texts stay with the parameter definitions, which have to
  // outlive the version.
  std::memcpy(v->visible_names, names.data(), count * sizeof(char *));
  std::memcpy(v->visible_indices, indices.data(), count * sizeof(KtNat32));
  v->visible_count = count;
  return 0;
}

// Makes a version record current and copies its class, name and version into the
// prototype; `resort` sorts the class's name index again when the name changed.
void make_current(KtShaderProto *p, KtShaderVersion *v, bool resort) {
  // Read before the header is overwritten, since the comparison below needs the name the class
  // index was last sorted by. The comparison is by text, because two version records may hold the
  // same name at different addresses.
  const char *old_name = p->header.name;
  p->current = v;
  p->header.id = v->header.id;
  p->header.name = v->header.name;
  p->header.version = v->header.version;
  const bool renamed = (old_name != v->header.name) &&
                       (!old_name || !v->header.name || std::strcmp(old_name, v->header.name) != 0);
  if (resort && renamed && ks_db_proto_is_registered(p)) ks_db_class_names_changed(p->header.id);
}

// Picks the newest version not later than the one asked for: with versions 100, 200 and 300,
// asking for 250 makes 200 current. The header then says 200, so asking for 250 again repeats the
// search and ends on the same record. When nothing is old enough the prototype is left as it was
// and an error is returned.
KtStatus switch_version(KtShaderProto *p, KtNat32 version, bool resort) {
  if (!ks_db_is_proto(p)) return db::kBad;
  if (p->current && version == p->header.version) return 0;
  if (!p->versions) return db::kBad;
  void *e = nullptr;
  const KtStatus s = KiHistoryGetElementAtVersion(p->versions, version, KI_COLLECTION_SEARCH_BELOW, &e);
  if (s || !e) return s ? s : db::kBadArg;
  make_current(p, static_cast<KtShaderVersion *>(e), resort);
  return 0;
}

// Step 4: every version in which an argument appeared becomes a version of the
// prototype, named as the version before it.
KtStatus add_argument_versions(KtShaderProto *p, KtHistory *h) {
  if (!p->parameters) return 0;
  // Kept apart from the walk's own status, which the callback here does not receive; the last line
  // lets this one win.
  KtStatus failure = 0;
  KtStatus s = each_element(p->parameters, KI_COLLECTION_INDEX_INSERTION, [&](void *e, KtNat32, KtStatus &) {
    const auto *d = static_cast<const KtParamDef *>(e);
    void *found = nullptr;
    // An argument that appeared together with a name record, or with an argument handled earlier,
    // needs no version of its own.
    if (KiHistoryGetElementAtVersion(h, d->header.version, KI_COLLECTION_SEARCH_EXACT, &found) == 0) return true;
    void *earlier = nullptr;
    if (KiHistoryGetElementAtVersion(h, d->header.version, KI_COLLECTION_SEARCH_BELOW, &earlier) == 0 && earlier) {
      const auto *v = static_cast<const KtShaderVersion *>(earlier);
      // With names at 100 and 300 and an argument from 200, version 200 is added under the name of
      // version 100.
      failure = add_version(h, v->header.id, v->header.name, d->header.version);
      return !KI_FAILED(failure);
    }
    // Older than every named version: only a standard argument may be.
    if (d->flags & KI_PARAM_TYPE_STANDARD) return true;
    failure = db::kBad;
    return false;
  });
  return KI_FAILED(failure) ? failure : s;
}

// Step 5: obsolete definitions leave the parameters (their histories keep them).
KtStatus remove_obsolete(KtShaderProto *p) {
  if (!p->parameters) return 0;
  // Gathered first and removed afterwards, because each_element cannot walk a collection that
  // shrinks under it.
  std::vector<void *> obsolete;
  KtStatus s = each_element(p->parameters, KI_COLLECTION_INDEX_INSERTION, [&](void *e, KtNat32, KtStatus &) {
    if (static_cast<const KtParamDef *>(e)->flags & KI_PARAM_TYPE_OBSOLETE) obsolete.push_back(e);
    return true;
  });
  for (void *e : obsolete) s |= KiCollectionRemoveElement(p->parameters, e);
  if (KI_FAILED(s)) return s;
  KtNat32 left = 0;
  KiCollectionGetCount(p->parameters, KI_COLLECTION_INDEX_INSERTION, &left);
  // An emptied collection is dropped altogether, so the following step sees null and leaves the
  // versions with no argument list at all, just as for a prototype that never had parameters.
  if (left == 0) {
    KiCollectionDestroy(p->parameters, nullptr);
    p->parameters = nullptr;
  }
  return s;
}

// Step 6: each version's arguments are the definitions not later than it.
KtStatus build_argument_lists(KtShaderProto *p, KtHistory *h) {
  // The lists are cumulative: with definitions a from 100 and b from 200, version 100 gets {a},
  // and versions 200 and 300 both get {a, b}. Redefinitions of one argument can still stand side
  // by side here; apply_histories thins them out. A version older than every definition gets an
  // empty list, not a null one.
  if (!p->parameters) return 0;
  std::vector<KtParamDef *> all;
  KtStatus s = each_element(p->parameters, KI_COLLECTION_INDEX_INSERTION, [&](void *e, KtNat32, KtStatus &) {
    all.push_back(static_cast<KtParamDef *>(e));
    return true;
  });
  if (KI_FAILED(s)) return s;
  std::vector<void *> chosen;
  return each_element(h, KI_COLLECTION_INDEX_VERSION, [&](void *e, KtNat32, KtStatus &status) {
    auto *v = static_cast<KtShaderVersion *>(e);
    v->arguments = KiCollectionCreate(kArguments);
    // Lists made before a failure stay on their versions and are freed when the caller destroys
    // the whole history.
    if (!v->arguments) {
      status = db::kNoMemory;
      return false;
    }
    chosen.clear();
    for (KtParamDef *d : all)
      if (d->header.version <= v->header.version) chosen.push_back(d);
    if (!chosen.empty()) status = KiCollectionAddList(v->arguments, static_cast<KtNat32>(chosen.size()), chosen.data());
    return !KI_FAILED(status);
  });
}

// Step 7: each version keeps the one definition of a redefined argument valid in it.
KtStatus apply_histories(KtShaderProto *p, KtHistory *h) {
  if (!p->histories) return 0;
  return each_element(p->histories, KI_COLLECTION_INDEX_INSERTION, [&](void *e, KtNat32, KtStatus &status) {
    const auto *ph = static_cast<const KtParamHistory *>(e);
    KtNat32 earliest = 0, latest = 0;
    status = KiParameterHistoryGetEarliestVersion(ph, &earliest);
    status |= KiParameterHistoryGetLatestVersion(ph, &latest);
    if (KI_FAILED(status)) return false;
    std::vector<KtParamDef *> defs;
    status = each_element(&ph->history, KI_COLLECTION_INDEX_VERSION, [&](void *d, KtNat32, KtStatus &) {
      defs.push_back(static_cast<KtParamDef *>(d));
      return true;
    });
    if (KI_FAILED(status)) return false;
    for (size_t i = 0; i < defs.size(); ++i) {
      // A definition holds from its own version up to, but not including, the next one's; the last
      // has no upper bound. With definitions from 100 and 300, version 200 keeps the first (100 <=
      // 200 < 300) and loses the second, while version 400 keeps only the second. An obsolete
      // definition still counts as the next one, although it has left the parameters, so it ends
      // its predecessor's range.
      const KtNat32 lower = std::max(defs[i]->header.version, earliest);
      const bool bounded = i + 1 < defs.size();
      const KtNat32 upper = bounded ? std::min(latest, defs[i + 1]->header.version) : 0;
      status = each_element(h, KI_COLLECTION_INDEX_VERSION, [&](void *ve, KtNat32, KtStatus &) {
        auto *v = static_cast<KtShaderVersion *>(ve);
        const KtNat32 at = v->header.version;
        if (v->arguments && (at < lower || (bounded && at >= upper)))
          KiCollectionRemoveElement(v->arguments, defs[i]);  // absent from some versions already
        return true;
      });
      if (KI_FAILED(status)) return false;
    }
    return true;
  });
}

}  // namespace

const DbArgSlot *db::table_find_remembered(const DbArgTable *t, const char *name, size_t n) {
  const DbArgSlot *s = table_find(t, name, n);
  // Stored as slot position plus one, so slot 0 is kept as 1 and stays distinct from the zeroes a
  // new table is filled with.
  if (s) t->recent[recent_index(name)].store(static_cast<KtNat32>(s - t->slots) + 1u, std::memory_order_relaxed);
  return s;
}

KtStatus ks_db_versions_destroy(KtHistory *versions) { return KiHistoryDestroy(versions, version_destroy); }

// Builds an open-addressed table from argument name to definition and publishes it on the version
// record. The table belongs to that record and is freed by version_destroy, so callers must not
// free what they get. Null means that the version has no argument list, or that the table could
// not be built.
DbArgTable *ks_db_version_make_names(const KtShaderProto *p, const KtShaderVersion *v) {
  if (!v->arguments) return nullptr;
  KtNat32 count = 0;
  if (KiCollectionGetCount(v->arguments, KI_COLLECTION_INDEX_NAME, &count)) return nullptr;
  // A power of two, so that the mask can replace a division, and at least twice the count to keep
  // probes short: 5 arguments double 8 to 16 slots, with mask 15. The check after the loop covers
  // the size cap; a table without a free slot would make the probing loop below run forever.
  KtNat32 slots = 8;
  while (slots < count * 2u && slots < (1u << 24)) slots *= 2;
  if (count >= slots) return nullptr;
  // One slot is already part of DbArgTable, hence one less here. The zero fill below matters,
  // since a null def marks a slot as free.
  const size_t bytes = sizeof(DbArgTable) + (slots - 1) * sizeof(DbArgSlot);
  auto *t = static_cast<DbArgTable *>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (!t) return nullptr;
  std::memset(static_cast<void *>(t), 0, bytes);
  t->version = v;
  t->arguments = v->arguments;
  t->parameters = p->parameters;
  t->mask = slots - 1;
  // In the name index's order, so the first definition of a name is the one kept,
  // as the index's search finds it.
  for (KtNat32 at = 0; at < count; ++at) {
    void *e = nullptr;
    if (KiCollectionGetElement(v->arguments, KI_COLLECTION_INDEX_NAME, at, &e) || !e) {
      KiDeallocate(t);
      return nullptr;
    }
    auto *d = static_cast<KtParamDef *>(e);
    const char *name = d->header.name ? d->header.name : "";
    const size_t n = std::strlen(name);
    if (db::table_find(t, name, n)) continue;
    const db::NameKey k = db::name_key(name, n);
    // Probes forward from the hashed slot and wraps at the end: with 16 slots, a name that falls
    // on a taken slot 15 goes on to slot 0.
    KtNat32 i = k.hash & t->mask;
    while (t->slots[i].def) i = (i + 1) & t->mask;
    const KtInt32 position = ks_db_proto_arg_get_idx(p, d);
    t->slots[i] = {k.head, k.tail, name, d, static_cast<KtNat32>(n), position < 0 ? 0u : static_cast<KtNat32>(position)};
  }
  std::atomic<DbArgTable *> &published = ks_db_version_record(v)->names;
  DbArgTable *seen = nullptr;
  // Several readers may build the table at once, but only the one that finds a null pointer
  // publishes. The release half of the exchange makes the filled slots visible to readers that
  // load the pointer with acquire. The losers get the winner's table in seen.
  if (published.compare_exchange_strong(seen, t, std::memory_order_acq_rel, std::memory_order_acquire)) return t;
  KiDeallocate(t);  // another reader published first
  return seen;
}

// Builds the new history beside the old one and swaps it in only after every step has succeeded,
// so a failure leaves the earlier history and current version in place. A prototype without name
// records gets no history, and that is not an error.
KI_INNER KtStatus __ShaderPrototypeCreateInterfaces(KtShaderProto *p) {
  if (!ks_db_is_proto(p)) return db::kBad;
  // 1, 2. The latest name record names the prototype.
  if (!p->names) return 0;
  void *latest = nullptr;
  if (KiHistoryGetLatestElement(p->names, &latest) || !ks_db_is_proto(latest)) return 0;
  p->header.name = static_cast<const KtShaderNameRecord *>(latest)->name;
  p->header.version = static_cast<const KtShaderNameRecord *>(latest)->version;
  // 3. A version per name record.
  KtHistory *h = KiHistoryCreate();
  if (!h) return db::kNoMemory;
  KtStatus s = each_element(p->names, KI_COLLECTION_INDEX_VERSION, [&](void *e, KtNat32, KtStatus &status) {
    const auto *r = static_cast<const KtShaderNameRecord *>(e);
    status = add_version(h, p->header.id, r->name, r->version);
    return !KI_FAILED(status);
  });
  // 4 to 7.
  if (!KI_FAILED(s)) s = add_argument_versions(p, h);
  // The order counts. Obsolete definitions leave only after add_argument_versions has seen them,
  // so the versions they appeared in still exist, and the lists are built after that so that they
  // do not contain them.
  if (!KI_FAILED(s)) s = remove_obsolete(p);
  if (!KI_FAILED(s)) s = build_argument_lists(p, h);
  if (!KI_FAILED(s)) s = apply_histories(p, h);
  void *newest = nullptr;
  if (!KI_FAILED(s)) s = KiHistoryGetLatestElement(h, &newest);
  // 9. Visible arguments.
  if (!KI_FAILED(s))
    s = each_element(h, KI_COLLECTION_INDEX_VERSION, [&](void *e, KtNat32, KtStatus &status) {
      status = build_visible(static_cast<KtShaderVersion *>(e));
      return !KI_FAILED(status);
    });
  // The table kept beside the prototype may be one of the versions about to go.
  ks_db_proto_record(p)->current_names.store(nullptr, std::memory_order_release);
  if (KI_FAILED(s)) {
    ks_db_versions_destroy(h);
    return s;
  }
  // 8. The latest version is current; the history replaces any the prototype had.
  if (p->versions) ks_db_versions_destroy(p->versions);
  p->versions = h;
  // By now header.name points at the name record's text, set at the start, so make_current does
  // not compare against a name from the destroyed history.
  make_current(p, static_cast<KtShaderVersion *>(newest), true);
  return s;
}

KtStatus ks_db_proto_switch_version(KtShaderProto *p, KtNat32 version) { return switch_version(p, version, true); }

// Looks up a version's arguments without switching to it, by the same at-or-before rule as
// switch_version. The collection returned still belongs to the version and may be null even with
// status 0.
KtStatus ks_db_proto_find_version_arg_list(const KtShaderProto *p, KtNat32 version, KtCollection **arguments) {
  *arguments = nullptr;
  if (!ks_db_is_proto(p)) return db::kBad;
  if (p->current && version == p->header.version) {
    *arguments = p->current->arguments;
    return 0;
  }
  if (!p->versions) return db::kBad;
  void *e = nullptr;
  const KtStatus s = KiHistoryGetElementAtVersion(p->versions, version, KI_COLLECTION_SEARCH_BELOW, &e);
  if (s || !e) return s ? s : db::kBadArg;
  *arguments = static_cast<const KtShaderVersion *>(e)->arguments;
  return 0;
}

// Finds the redefinition history that contains this very definition. A definition that was never
// redefined gives status 0 and a null history, so callers have to test the pointer and not only
// the status.
KtStatus ks_db_proto_find_param_history(const KtShaderProto *p, const KtParamDef *definition,
                                        KtParamHistory **history) {
  *history = nullptr;
  if (!ks_db_is_proto(p) || !p->histories || !definition) return 0;
  return each_element(p->histories, KI_COLLECTION_INDEX_INSERTION, [&](void *e, KtNat32, KtStatus &) {
    auto *h = static_cast<KtParamHistory *>(e);
    KtNat32 position;
    if (KiCollectionGetPosition(&h->history, KI_COLLECTION_INDEX_INSERTION, definition, &position) == 0) {
      *history = h;
      return false;
    }
    return true;
  });
}

KI_API KtNat32 KsShaderPrototypeGetCurrentVersion(KtShaderProto *p) {
  return ks_db_is_proto(p) && p->current ? p->header.version : 0;
}

// Differs from the current version after a switch to an older one: with versions 100 and 200 and a
// UI version of 150, the current one is 100 and this still gives 200.
KI_API KtNat32 KsShaderPrototypeGetLatestVersion(KtShaderProto *p) {
  if (!ks_db_is_proto(p) || !p->versions) return 0;
  void *e = nullptr;
  if (KiHistoryGetLatestElement(p->versions, &e) || !e) return 0;
  return static_cast<const KtShaderVersion *>(e)->header.version;
}

KtStatus ks_db_set_shaders_ui_version(KtNat32 version) {
  KtShaderDatabaseContext *c = ks_db_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (version < KI_SHADER_UI_VERSION_OLDEST) return db::kBad;  // 0x050602FF and below
  // Held over all the classes, so others who take this lock do not see some classes switched and
  // others not yet.
  Hold hold(ks_db_lock());
  const KtNat32 classes = ks_db_shader_class_get_classes_count();
  for (KtNat32 i = 0; i < classes; ++i) {
    const KtShaderClass *cls = ks_db_shader_class_get_by_index(i);
    if (!cls || !cls->data || !cls->data->prototypes) continue;
    // A prototype without a version at or before the word keeps its current one.
    const KtStatus s = each_element(cls->data->prototypes, KI_COLLECTION_INDEX_INSERTION, [&](void *e, KtNat32, KtStatus &) {
      // Sorting is put off during the walk and done once per class afterwards. The result is
      // ignored on purpose, since a prototype with no old enough version must not stop the rest.
      switch_version(static_cast<KtShaderProto *>(e), version, false);
      return true;
    });
    if (s) return s;
    ks_db_class_names_changed(cls->id);
  }
  // Written last, so after an early return the context still has the previous UI version.
  c->ui_version = version;
  return 0;
}

KtNat32 ks_db_get_shaders_ui_version(void) {
  KtShaderDatabaseContext *c = ks_db_context();
  return c ? c->ui_version : KI_SHADER_UI_VERSION_DEFAULT;
}

KtNat32 ks_db_get_shaders_ui_setup(void) {
  KtShaderDatabaseContext *c = ks_db_context();
  return c ? c->ui_setup : 2;
}

// Refuses any value; the setup can only be read.
KtStatus ks_db_set_shaders_ui_setup(KtNat32) { return db::kReadOnly; }
