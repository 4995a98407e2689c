// Shader classes: the class table, registration of prototypes, look-up by name,
// the lists of prototype names, and capability candidates.
//
// The table is the module's and is guarded by the module lock: classes are made
// and prototypes registered on the main thread, but any thread may look them up
// and build a class's name list.

#include "db_internal.h"

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

// Keeps a fixed table of shader classes, each with a collection of registered prototypes and a
// cached array of their visible names. Initialise fills the built-in slots, prototypes are then
// registered into the class their header id names, and terminate destroys the prototypes still
// registered and empties the table. Look-ups turn a class id into a slot and then search that
// class's collection. Registration and removal drop the cached names, and the next request for the
// list rebuilds them. Candidate queries walk the classes and gather visible prototypes that carry
// the requested markers. The lock is recursive because locked functions call one another.
constexpr KtNat32 kModuleFive = KI_SHADER_CLASS_COLOUR;  // 0x50001, slot 0
constexpr const char *kSource = "kishaddb/db_shcls";
constexpr const char *kCandidates = "candidate shaders";

// Slots below KI_SHADER_CLASS_BUILT_IN are fixed by class id; added classes follow without gaps in
// creation order. An entry with null data is empty.
KtShaderClass g_classes[KI_SHADER_CLASS_SLOTS] = {};
KtNat32 g_added = 0;

// The classes of the shading module, in slot order.
constexpr const char *kBuiltInNames[KI_SHADER_CLASS_BUILT_IN] = {
    "colour", "reflectance", "transparency", "displacement", "texture space",
    "foreground", "background", "light", "reflectance use", "filter",
    "all", "tone", "dictionary", "pipeline", "vertex",
};

// The class named by each capability number 0 to 17.
constexpr KtNat32 kCapabilityClasses[KI_SHADER_CAPABILITY_CLASSES] = {
    0x50001, 0x50002, 0x50003, 0x50004, 0x50005, 0x50006, 0x50007, 0x50008, 0x50009,
    0x5000A, 0x5000B, 0x5000C, 0x5000D, 0x5000E, 0x5000F, KI_SHADER_CLASS_POSTPROCESS,
    KI_SHADER_CLASS_INTERFACE, KI_SHADER_CLASS_REALTIME_LIBS,
};

inline bool module_five(KtNat32 id) { return KI_ID_MODULE(id) == KI_MODULE_SHADER; }

// The slot of a class id, or -1 when no class of that id exists.
KtInt32 slot_of(KtNat32 id) {
  // Built-in ids map straight to slots, so 0x50004 gives slot 3. The lower bound is tested first
  // because the unsigned subtraction would wrap for a smaller id.
  if (module_five(id)) {
    if (id < kModuleFive || id - kModuleFive >= KI_SHADER_CLASS_BUILT_IN) return -1;
    const KtInt32 slot = static_cast<KtInt32>(id - kModuleFive);
    // A slot inside the range may still be empty, before its class is created or after terminate.
    // Returning -1 then is what lets KiShaderClassCreate fill it.
    return g_classes[slot].data && g_classes[slot].id == id ? slot : -1;
  }
  for (KtNat32 i = 0; i < g_added; ++i)
    if (g_classes[KI_SHADER_CLASS_BUILT_IN + i].id == id) return static_cast<KtInt32>(KI_SHADER_CLASS_BUILT_IN + i);
  return -1;
}

// Frees the array alone: the strings in it belong to the prototypes. Arrays handed out earlier by
// __ShaderGetPrototypes dangle after this.
void drop_names(KtShaderClassData *d) {
  KiDeallocate(d->names);
  d->names = nullptr;
  d->name_count = 0;
}

KtStatus release_prototype(void *element, KtNat32) {
  ks_db_shader_prototype_destroy(static_cast<KtShaderProto *>(element), nullptr);
  return 0;  // the destroy goes on whatever one prototype reports
}

// A null collection counts as not containing the prototype, which covers a class that has had no
// registration yet.
bool contains(const KtCollection *c, const KtShaderProto *p) {
  KtNat32 position;
  return c && KiCollectionGetPosition(c, KI_COLLECTION_INDEX_INSERTION, p, &position) == 0;
}

// Builds the cached list of the names of the visible prototypes (under the lock).
KtStatus build_names(KtShaderClassData *d) {
  // An existing array is reused as it is, so whatever changes a prototype's name or visibility
  // must drop the cache first. An empty class succeeds with names left null.
  if (d->names || !d->prototypes || d->count == 0) return 0;
  KtNat32 n = 0;
  KiCollectionGetCount(d->prototypes, KI_COLLECTION_INDEX_INSERTION, &n);
  if (n == 0) return 0;
  // Sized for all n prototypes, hidden ones included, so the second loop needs no bounds check.
  // With 5 prototypes of which 2 are hidden, 5 pointers are allocated and name_count becomes 3.
  auto **names = static_cast<const char **>(KiAllocate(static_cast<KtNat32>(n * sizeof(char *))));
  if (!names) return db::kNoMemory;
  KtNat32 kept = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    const KtStatus s = KiCollectionGetElement(d->prototypes, KI_COLLECTION_INDEX_INSERTION, i, &e);
    if (s) {
      KiDeallocate(names);
      return s;
    }
    const auto *p = static_cast<const KtShaderProto *>(e);
    if (!p->hidden) names[kept++] = p->header.name;
  }
  // The cache is set once the whole list is built, so a failure part way leaves the class with no
  // list rather than a partial one.
  d->names = names;
  d->name_count = kept;
  return 0;
}

// Appends the visible prototypes of a class that carry every marker.
KtStatus add_candidates(KtCollection *out, const KtShaderClass *cls, const KtNat32 *markers, KtNat32 marker_count) {
  // A null or empty class adds nothing and is not an error; callers pass the result of a
  // capability look-up here unchecked.
  if (!cls || !cls->data || !cls->data->prototypes) return 0;
  KtNat32 n = 0;
  KtStatus s = KiCollectionGetCount(cls->data->prototypes, KI_COLLECTION_INDEX_INSERTION, &n);
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    const KtStatus g = KiCollectionGetElement(cls->data->prototypes, KI_COLLECTION_INDEX_INSERTION, i, &e);
    if (g) {
      // Candidates added before the failure stay in the output, and the status tells the caller
      // that the list is incomplete.
      s |= g;
      break;
    }
    auto *p = static_cast<KtShaderProto *>(e);
    if (p->hidden) continue;
    KtBoolean all = 1;
    // With no markers the check is skipped and each visible prototype qualifies.
    if (marker_count) ks_db_proto_check_capabilities(p, markers, marker_count, &all);
    if (all) s |= KiCollectionAddElement(out, p);
  }
  return s;
}

}  // namespace

/* ---- the table ------------------------------------------------------------------------------- */

KtStatus ks_db_classes_initialise(void) {
  Hold hold(ks_db_lock());
  // Entries are reset without freeing what they hold, so a repeated initialise must come after a
  // terminate.
  for (KtShaderClass &c : g_classes) c = KtShaderClass{};
  g_added = 0;
  KtStatus s = 0;
  // A failed class does not stop the rest; the statuses are combined into one result.
  for (KtNat32 i = 0; i < KI_SHADER_CLASS_BUILT_IN; ++i) s |= KiShaderClassCreate(kModuleFive + i, kBuiltInNames[i]);
  return s;
}

KtStatus ks_db_classes_terminate(void) {
  Hold hold(ks_db_lock());
  KtStatus s = 0;
  for (KtShaderClass &c : g_classes) {
    if (!c.data) continue;
    if (c.data->prototypes) s |= KiCollectionDestroy(c.data->prototypes, release_prototype);
    drop_names(c.data);
    KiDeallocate(c.data);
    c = KtShaderClass{};
  }
  g_added = 0;
  return s;
}

// The pointer leads into the static table, so its address stays valid, but terminate clears the
// entry behind it.
KtShaderClass *ks_db_shader_class_get_by_class_id(KtNat32 class_id) {
  Hold hold(ks_db_lock());
  const KtInt32 slot = slot_of(class_id);
  return slot < 0 ? nullptr : &g_classes[slot];
}

KtNat32 ks_db_shader_class_get_classes_count(void) {
  Hold hold(ks_db_lock());
  return KI_SHADER_CLASS_BUILT_IN + g_added;
}

KtShaderClass *ks_db_shader_class_get_by_index(KtNat32 index) {
  Hold hold(ks_db_lock());
  if (index >= KI_SHADER_CLASS_BUILT_IN + g_added) {
    ks_db_assert(kSource, __LINE__);
    return nullptr;
  }
  return &g_classes[index];
}

KtShaderClass *ks_db_shader_class_get_by_capability(KtNat32 capability) {
  if (capability >= KI_SHADER_CAPABILITY_CLASSES) return nullptr;
  return ks_db_shader_class_get_by_class_id(kCapabilityClasses[capability]);
}

// Does not test for duplicates; __ShaderPrototypeRegister does that before calling here.
KtStatus ks_db_insert_prototype(KtShaderClass *cls, KtShaderProto *p) {
  if (!cls || !cls->data || !ks_db_is_proto(p)) return db::kBad;
  Hold hold(ks_db_lock());
  KtShaderClassData *d = cls->data;
  drop_names(d);
  // The collection is made on the first registration, which is why other functions must accept a
  // class whose prototypes pointer is null.
  if (!d->prototypes && !(d->prototypes = KiCollectionCreate(cls->name))) return db::kNoMemory;
  const KtStatus s = KiCollectionAddElement(d->prototypes, p);
  // The count moves only when the add succeeded, keeping it in step with the collection;
  // build_names and the name look-up treat zero as an empty class.
  if (!KI_FAILED(s)) ++d->count;
  return s;
}

// Takes the prototype out of the class without calling its destroy. Terminate will no longer reach
// it, so its lifetime is then up to the caller.
KtStatus ks_db_remove_prototype(KtShaderClass *cls, KtShaderProto *p) {
  if (!cls || !cls->data || !ks_db_is_proto(p)) return db::kBad;
  Hold hold(ks_db_lock());
  KtShaderClassData *d = cls->data;
  if (!d->prototypes) return db::kBad;
  const KtStatus s = KiCollectionRemoveElement(d->prototypes, p);
  if (!KI_FAILED(s)) --d->count;
  drop_names(d);
  return s;
}

// Looks only in the class named by the prototype's own header id, not across the table.
bool ks_db_proto_is_registered(const KtShaderProto *p) {
  if (!ks_db_is_proto(p)) return false;
  Hold hold(ks_db_lock());
  const KtInt32 slot = slot_of(p->header.id);
  return slot >= 0 && contains(g_classes[slot].data->prototypes, p);
}

// Unlike the plain invalidate below, this also updates the collection, since prototypes are
// searched there by name.
KtStatus ks_db_class_names_changed(KtNat32 class_id) {
  Hold hold(ks_db_lock());
  const KtInt32 slot = slot_of(class_id);
  if (slot < 0) return db::kBad;
  KtShaderClassData *d = g_classes[slot].data;
  drop_names(d);
  return d->prototypes ? KsCollectionUpdate(d->prototypes) : 0;
}

// Hidden prototypes are found as well; hiding affects the name lists and candidates, not look-up
// by name.
KtShaderProto *ks_db_find_shader_prototype(KtNat32 class_id, const char *name) {
  if (!name) return nullptr;
  Hold hold(ks_db_lock());
  const KtInt32 slot = slot_of(class_id);
  if (slot < 0 || !g_classes[slot].data->prototypes) return nullptr;
  const _data key = ki::data_string(name);
  void *e = nullptr;
  KiCollectionSearchBy(g_classes[slot].data->prototypes, KI_COLLECTION_INDEX_NAME, &key, KI_COLLECTION_SEARCH_EXACT,
                       nullptr, &e);
  return static_cast<KtShaderProto *>(e);
}

KtStatus ks_db_shader_class_invalidate_proto_list(KtNat32 class_id) {
  Hold hold(ks_db_lock());
  const KtInt32 slot = slot_of(class_id);
  if (slot < 0) return db::kBad;
  drop_names(g_classes[slot].data);
  return 0;
}

// An invalid prototype gives answer 0 with status 0, so callers must read the answer and not the
// status. A valid prototype with a count of zero gives 1.
KtStatus ks_db_proto_check_capabilities(const KtShaderProto *p, const KtNat32 *capabilities, KtNat32 count,
                                        KtBoolean *answer) {
  *answer = 0;
  if (!ks_db_is_proto(p)) return 0;
  for (KtNat32 i = 0; i < count; ++i) {
    void *e = nullptr;
    const _data key = ki::data_nat32(capabilities[i]);
    // A non-zero search status means the capability is absent, and one absent capability settles
    // the answer as 0.
    if (!p->capabilities ||
        KiCollectionSearchBy(p->capabilities, KI_COLLECTION_INDEX_ID, &key, KI_COLLECTION_SEARCH_EXACT, nullptr, &e))
      return 0;
  }
  *answer = 1;
  return 0;
}

/* ---- public operations --------------------------------------------------------------------------- */

KI_API KtStatus KiShaderClassCreate(KtNat32 class_id, const char *name) {
  Hold hold(ks_db_lock());
  if (slot_of(class_id) >= 0) return db::kBad;
  KtNat32 slot;
  if (module_five(class_id)) {
    // Only the shading module's own fifteen have fixed slots.
    if (class_id < kModuleFive || class_id - kModuleFive >= KI_SHADER_CLASS_BUILT_IN) return db::kBad;
    slot = class_id - kModuleFive;
  } else {
    // Added classes take the next slot after the built-in ones: with two already added, the new
    // one gets slot 17. A full table is reported as kNoMemory.
    slot = KI_SHADER_CLASS_BUILT_IN + g_added;
    if (slot >= KI_SHADER_CLASS_SLOTS) return db::kNoMemory;
  }
  auto *d = static_cast<KtShaderClassData *>(KiAllocate(sizeof(KtShaderClassData)));
  if (!d) return db::kNoMemory;
  *d = KtShaderClassData{};
  g_classes[slot] = KtShaderClass{class_id, name, d};
  // Counted last, so a failed allocation leaves the table and the count unchanged.
  if (!module_five(class_id)) ++g_added;
  return 0;
}

KI_API KtNat32 KsShaderClassGetClassesCount(void) { return ks_db_shader_class_get_classes_count(); }

// An index out of range returns 0 without the assertion raised by the internal version.
KI_API KtNat32 KsShaderClassGetByIndex(KtNat32 index) {
  Hold hold(ks_db_lock());
  return index < KI_SHADER_CLASS_BUILT_IN + g_added ? g_classes[index].id : 0;
}

KI_API const char *KsShaderClassGetName(KtNat32 class_id) {
  const KtShaderClass *c = ks_db_shader_class_get_by_class_id(class_id);
  return c ? c->name : nullptr;
}

KI_API KtBoolean KsShaderExists(KtNat32 class_id, const char *name) {
  return ks_db_find_shader_prototype(class_id, name) ? 1 : 0;
}

// Same search as ks_db_find_shader_prototype, but each way of failing issues its own diagnostic:
// null name, unknown class, empty class, name not found.
KI_INNER KtShaderProto *__ShaderPrototypeFindFromName(KtNat32 class_id, const char *name) {
  if (!name) {
    ki::diagnostic(db::kBad, db::kDiagFindNullName, db::kModule, class_id);
    return nullptr;
  }
  Hold hold(ks_db_lock());
  const KtInt32 slot = slot_of(class_id);
  if (slot < 0) {
    ki::diagnostic(db::kBad, db::kDiagFindUnknownClass, db::kModule, class_id);
    return nullptr;
  }
  const KtShaderClass &cls = g_classes[slot];
  if (!cls.data->prototypes || cls.data->count == 0) {
    ki::diagnostic(db::kBad, db::kDiagFindEmptyClass, db::kModule, cls.name);
    return nullptr;
  }
  KtShaderProto *p = ks_db_find_shader_prototype(class_id, name);
  if (!p) ki::diagnostic(db::kBad, db::kDiagFindNoName, db::kModule, name, cls.name);
  return p;
}

// The returned array belongs to the class and must not be freed by the caller. It lasts until the
// cache is next dropped, for example by a registration.
KI_INNER KtStatus __ShaderGetPrototypes(KtNat32 class_id, KtNat32 *count, const char ***names) {
  if (count) *count = 0;
  if (names) *names = nullptr;
  Hold hold(ks_db_lock());
  const KtInt32 slot = slot_of(class_id);
  if (slot < 0) return ki::diagnostic(db::kBad, db::kDiagClassList, db::kModule, static_cast<KtInt32>(class_id));
  if (!count || !names) return db::kBad;
  KtShaderClassData *d = g_classes[slot].data;
  const KtStatus s = build_names(d);
  if (s) return s;
  *count = d->name_count;
  *names = d->names;
  return 0;
}

// Returns hidden prototypes too. The array is a fresh allocation that passes to the caller, while
// the prototypes in it stay with the class. An empty class gives status 0 and a null array.
KI_API KtStatus KsShaderGetAllPrototypes(KtNat32 class_id, KtShaderProto ***prototypes, KtNat32 *count) {
  if (!prototypes || !count) return db::kBad;
  *prototypes = nullptr;
  *count = 0;
  Hold hold(ks_db_lock());
  const KtInt32 slot = slot_of(class_id);
  if (slot < 0) return db::kBad;
  const KtShaderClassData *d = g_classes[slot].data;
  KtNat32 n = 0;
  if (d->prototypes) KiCollectionGetCount(d->prototypes, KI_COLLECTION_INDEX_INSERTION, &n);
  if (n == 0) return 0;
  auto **all = static_cast<KtShaderProto **>(KiAllocate(static_cast<KtNat32>(n * sizeof(KtShaderProto *))));
  if (!all) return db::kNoMemory;
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    if (const KtStatus s = KiCollectionGetElement(d->prototypes, KI_COLLECTION_INDEX_INSERTION, i, &e)) {
      KiDeallocate(all);
      return s;
    }
    all[i] = static_cast<KtShaderProto *>(e);
  }
  *prototypes = all;
  *count = n;
  return 0;
}

KI_API KtStatus KsShaderCapabilitiesGetCandidates(const KtNat32 *capabilities, KtNat32 count,
                                                  KtCollection **candidates) {
  if (!candidates) return db::kBad;
  *candidates = nullptr;
  if (count && !capabilities) return db::kBad;
  // 1. Markers and classes; class numbers 18 to 99 name no class and are passed over.
  //    A list that selects more classes than the table holds is refused.
  KtNat32 markers[KI_SHADER_CLASS_SLOTS * 4];
  KtNat32 marker_count = 0;
  const KtShaderClass *selected[KI_SHADER_CLASS_SLOTS + 1];
  KtNat32 selected_count = 0;
  bool last_marker_low = false, last_class_interface = false;
  KtStatus s = 0;
  Hold hold(ks_db_lock());
  for (KtNat32 i = 0; i < count; ++i) {
    const KtNat32 n = capabilities[i];
    // Only the last marker decides last_marker_low. For {0, 250, 120} it ends true and interfaces
    // are added to the colour class; for {0, 120, 250} it ends false and they are not.
    if (n >= KI_SHADER_CAPABILITY_MARKER) {
      if (marker_count == sizeof markers / sizeof markers[0]) {
        s |= db::kBad;
        break;
      }
      markers[marker_count++] = n;
      last_marker_low = n < 200;
    } else if (n < KI_SHADER_CAPABILITY_CLASSES) {
      last_class_interface = n == KI_SHADER_CAPABILITY_INTERFACE;
      // Stops one short of the array's size, leaving room for the interface class that step 2 may
      // append.
      if (selected_count == KI_SHADER_CLASS_SLOTS) {
        s |= db::kBad;
        break;
      }
      // A class that has not been created is stored as null but still counts as selected, so
      // asking for it alone yields an empty list rather than all classes.
      selected[selected_count++] = ks_db_shader_class_get_by_capability(n);
    }
  }
  // 2. A low marker without the interface class last asks for interfaces too.
  if (!KI_FAILED(s) && last_marker_low && !last_class_interface)
    selected[selected_count++] = ks_db_shader_class_get_by_capability(KI_SHADER_CAPABILITY_INTERFACE);
  // 3. No class selected: every class.
  const bool all = selected_count == 0;
  // 4. The visible prototypes of the classes that carry every marker.
  KtCollection *out = KiCollectionCreate(kCandidates);
  if (!out) return db::kNoMemory;
  // After a refused list the collection stays empty but is still handed over, so the caller has to
  // destroy it even when the status is a failure.
  if (!KI_FAILED(s)) {
    if (all) {
      // Reached when no class number was given and step 2 added none: {250} searches the whole
      // table, while {120} searches interfaces alone.
      for (KtNat32 i = 0; i < KI_SHADER_CLASS_BUILT_IN + g_added; ++i)
        s |= add_candidates(out, &g_classes[i], markers, marker_count);
    } else {
      for (KtNat32 i = 0; i < selected_count; ++i) s |= add_candidates(out, selected[i], markers, marker_count);
    }
  }
  *candidates = out;
  return s;
}

// Takes the capability list from the parameter's range when which is 0, otherwise from its hint.
// Only shader and interface parameters are accepted.
KI_API KtStatus KsShaderParamGetCandidates(const KtParamDef *definition, KtNat32 which, KtCollection **candidates) {
  if (!candidates) return db::kBad;
  *candidates = nullptr;
  _data type = ki::data_none();
  if (KI_FAILED(KiParameterEnquire(definition, KI_PARAM_QUERY_TYPE, &type))) return db::kBad;
  if (type.value.enumeration != KI_TYPE_SHADER && type.value.enumeration != KI_TYPE_INTERFACE) return db::kBad;
  _data constraint = ki::data_none();
  KtStatus s = KiParameterEnquire(definition, which == 0 ? KI_PARAM_QUERY_RANGE : KI_PARAM_QUERY_HINT, &constraint);
  if (KI_FAILED(s)) return s;
  const auto *c = static_cast<const KtParamConstraint *>(constraint.value.ptr);
  // A parameter without a constraint succeeds with null candidates, so callers must test the
  // pointer as well as the status.
  if (!c) return 0;
  _data count = ki::data_none(), values = ki::data_none();
  s = KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_COUNT, &count);
  s |= KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_VALUES, &values);
  if (KI_FAILED(s)) return s;
  return KsShaderCapabilitiesGetCandidates(static_cast<const KtNat32 *>(values.value.ptr), count.value.nat32,
                                           candidates);
}

// No release callback is passed, unlike in terminate, because the listed prototypes still belong
// to their classes.
KI_API KtStatus KsShaderProtoListDestroy(KtCollection *candidates) {
  return KiCollectionDestroy(candidates, nullptr);
}

// The single capability is passed by address as a list of one.
KI_API KtStatus KiShaderHasCapability(void *shader, KtNat32 capability, KtBoolean *answer) {
  if (!shader || !answer) return db::kBad;
  return ks_db_proto_check_capabilities(ks_db_shader_proto(shader), &capability, 1, answer);
}

KI_INNER KtStatus __ShaderPrototypeRegister(KtShaderProto *p) {
  if (!ks_db_is_proto(p)) return db::kBad;
  // Held across both the duplicate test and the insertion, so two threads cannot register the same
  // prototype together.
  Hold hold(ks_db_lock());
  KtShaderClass *cls = ks_db_shader_class_get_by_class_id(p->header.id);
  // A prototype is in its class once: a second registration would destroy it twice.
  if (!cls || contains(cls->data->prototypes, p)) return db::kBad;
  return ks_db_insert_prototype(cls, p);
}

// The class is found again from the header id, so that id must not change while the prototype is
// registered.
KI_INNER KtStatus __ShaderPrototypeUnregister(KtShaderProto *p) {
  if (!ks_db_is_proto(p)) return db::kBad;
  Hold hold(ks_db_lock());
  KtShaderClass *cls = ks_db_shader_class_get_by_class_id(p->header.id);
  if (!cls) return db::kBad;
  return ks_db_remove_prototype(cls, p);
}
