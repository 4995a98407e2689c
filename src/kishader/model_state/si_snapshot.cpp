// Model state: the per-thread class registry, snapshots, class instances and objects,
// the five kinds of call-back at the three levels with their defaults, compiled change
// lists and the memory estimate. What the shading module's ten classes store and
// compare is in si_snapshot_classes.cpp and si_snapshot_compare.cpp.

#include <cstring>

#include "kimemman.h"
#include "kishaddb.h"
#include "model_state/si_model_state.h"

namespace {

// Keeps snapshots as a tree of three levels: a snapshot holds a ring of class instances, and each
// instance holds a binary tree of objects keyed by id. Public calls pick the level from the class
// and object ids and run the call-back of that level; the defaults walk down to the next one. A
// snapshot has its own call-back table, while class and object call-backs are looked up by class
// id in the calling thread's registry. So a class must be registered before instances of it are
// made, and a snapshot must be stored successfully before it can be compared.
constexpr KtStatus kBad = si::kMsBad;
using si::kMsMissing;
using si::kMsUnknown;
constexpr KtStatus kNoMemory = si::kMsNoMemory;

// Indexed by SiMsList, as is kListSizes below: an entry added to the enum needs its id and size at
// the same position in both tables.
constexpr KtNat32 kListIds[kMsListCount] = {0x5000Du, 0x5000Eu, 0x5000Fu, 0x50010u,
                                            0x50011u, 0x50012u, 0x50014u, 0x50015u};
// These sizes create the free lists and also set how many bytes ks_si_ms_allocate clears, so a
// wrong entry would clear too little of an item or write past it.
constexpr KtNat32 kListSizes[kMsListCount] = {
    sizeof(SiControlItem),    sizeof(SiGroupItem),    sizeof(SiShaderState), sizeof(SiSharedItem),
    sizeof(SiMaterialRecord), sizeof(SiGeometryItem), sizeof(SiSharedItem),  sizeof(SiTspaceRecord)};
// Unregistration order at shut-down.
constexpr KtNat32 kTermOrder[] = {0x50006u, 0x50002u, 0x50007u, 0x50008u, 0x50004u,
                                  0x50005u, 0x50001u, 0x5000Au, 0x50003u, 0x50009u};
// Class instances of a new snapshot, in the order they are added.
constexpr KtNat32 kCreateOrder[] = {0x50006u, 0x50007u, 0x50008u, 0x50001u, 0x5000Au,
                                    0x50002u, 0x50004u, 0x50003u, 0x50009u, 0x50005u};
constexpr KtNat32 kLevelWords = 14;

// Declared ahead because KiModelStateClassCreate and KiModelStateCreate install these defaults in
// new tables well before their definitions.
KtStatus def_state_compare(void *, void *, KtNat32, KtNat32, _data *, _data *);
KtStatus def_state_update(void *, KtNat32, KtNat32, _data *);
KtStatus def_state_enquire(void *, KtNat32, KtNat32, void *, _data *);
KtStatus def_state_destroy(void *);
KtStatus def_class_compare(void *, void *, KtNat32, KtNat32, _data *, _data *);
KtStatus def_class_update(void *, KtNat32, KtNat32, _data *);
KtStatus def_class_enquire(void *, KtNat32, KtNat32, void *, _data *);
KtStatus def_object_compare(void *, void *, KtNat32, KtNat32, _data *, _data *);
// Succeeds without doing anything, so an update that walks a whole snapshot passes over classes
// that registered no update of their own.
KtStatus def_object_update(void *, KtNat32, KtNat32, _data *) { return 0; }
KtStatus def_object_enquire(void *, KtNat32, KtNat32, void *, _data *);
// Serves as the default object destroy. It leaves the object's item alone, so a class whose items
// own memory has to register a destroy call-back that releases them.
KtStatus def_object_noop(void *object) { return object ? 0 : kBad; }
KtStatus def_object_store(void *object, KtNat32, _data *) { return object ? 0 : kBad; }

// The slot of a call-back kind in a table, or null for an unknown kind.
KtFunc *slot(KtModelStateCallBacks *t, KtNat32 kind) {
  if (!t) return nullptr;
  switch (kind) {
    case KI_MODEL_STATE_CB_STORE: return &t->store;
    case KI_MODEL_STATE_CB_UPDATE: return &t->update;
    case KI_MODEL_STATE_CB_ENQUIRE: return &t->enquire;
    case KI_MODEL_STATE_CB_COMPARE: return &t->compare;
    case KI_MODEL_STATE_CB_DESTROY: return &t->destroy;
    default: return nullptr;
  }
}
// Callers dereference what slot returns right after this test, so the range has to cover exactly
// the kinds that slot has a case for.
bool known_kind(KtNat32 kind) { return kind >= KI_MODEL_STATE_CB_STORE && kind <= KI_MODEL_STATE_CB_DESTROY; }

// The table starts with null entries and belongs to the caller; null means that memory ran out.
KtModelStateCallBacks *table_make(void) {
  auto *t = static_cast<KtModelStateCallBacks *>(KiAllocate(sizeof(KtModelStateCallBacks)));
  if (t) std::memset(t, 0, sizeof *t);
  return t;
}

SiModelStateThread *thread_make(void) {
  auto *m = static_cast<SiModelStateThread *>(KiAllocate(sizeof(SiModelStateThread)));
  if (!m) return nullptr;
  std::memset(m, 0, sizeof *m);
  // Snapshot ids start at 1 because 0 is what KiModelStateGetId answers for a null snapshot, and
  // KiModelStateSetId refuses it.
  m->next_id = 1;
  return m;
}

// Also takes a state that thread_fill left half done, since lists that were not created are
// skipped. The call-back tables freed here are the ones that instances and objects point to in
// their callbacks fields, so those pointers end with the state.
void thread_release(SiModelStateThread *m) {
  if (!m) return;
  for (KtFreeList &l : m->lists)
    if (l) KiFreeListDestroy(l), l = nullptr;
  KiDeallocate(m->levels);
  KiDeallocate(m->records);
  for (SiMsClassDef *d = m->registry; d;) {
    SiMsClassDef *next = d->next;
    KiDeallocate(d->class_callbacks);
    KiDeallocate(d->object_callbacks);
    KiDeallocate(d);
    d = next;
  }
  KiDeallocate(m);
}

// Lists, buffer and records of a new thread state; the classes are registered after.
KtStatus thread_fill(SiModelStateThread *m) {
  m->levels = static_cast<KtNat32 *>(KiAllocate(kLevelWords * sizeof(KtNat32)));
  m->records = static_cast<SiReflRecord *>(KiAllocate(2 * sizeof(SiReflRecord)));
  // A failed allocation does not stop the function, and nothing is undone here. The caller has to
  // pass the state to thread_release on any non-zero result.
  bool ok = m->levels && m->records;
  for (int i = 0; i < kMsListCount; ++i) {
    m->lists[i] = KiFreeListCreate(kListIds[i], kListSizes[i]);
    ok = ok && m->lists[i];
  }
  if (!ok) return kNoMemory;
  std::memset(m->levels, 0, kLevelWords * sizeof(KtNat32));
  // The end mark in the first word makes the buffer a valid empty level list from the start.
  m->levels[0] = KI_MODEL_STATE_LEVELS_END;
  std::memset(m->records, 0, 2 * sizeof(SiReflRecord));
  return 0;
}

// Expects a key that has already been through ks_si_ms_key, not a raw id. When the look-up finds
// nothing, data keeps its null and that is the answer.
KtModelStateObject *object_at(KtModelStateClass *instance, KtNat32 key) {
  void *data = nullptr;
  KiBinaryTreeGetData(static_cast<KtBinaryTree>(instance->items), reinterpret_cast<void *>(std::uintptr_t{key}), &data);
  return static_cast<KtModelStateObject *>(data);
}

// Id 0 is stored under KI_MODEL_STATE_NULL_KEY, because the tree walks below read a null key as
// "no node". An object whose id is 0 and one whose id is KI_MODEL_STATE_NULL_KEY therefore share
// one place in a tree.
void *key_word(KtNat32 id) { return reinterpret_cast<void *>(std::uintptr_t{ks_si_ms_key(id)}); }

// The node of a snapshot's class list that holds the instance, or null.
KtGenericReference class_node(KtModelState *state, KtModelStateClass *instance) {
  // Compares the instance pointer and not the class id, so it tells whether this very instance is
  // in the snapshot. The list is a ring, hence the test at the bottom of the loop: the head is
  // looked at once and the walk ends on coming back to it.
  KtGenericReference list = state ? state->classes : nullptr;
  if (!list || !instance) return nullptr;
  KtGenericReference n = list;
  do {
    if (n->datum == instance) return n;
    n = n->next;
  } while (n != list);
  return nullptr;
}

// Every class instance of a snapshot in iteration order (the newest first, then the
// others in the order they were added).
template <typename F>
KtStatus each_class(KtModelState *state, F f) {
  KtGenericReference list = state ? state->classes : nullptr;
  if (!list) return 0;
  KtGenericReference n = list;
  do {
    KtGenericReference next = n->next;  // taken before f may release the node's instance
    // Any non-zero answer ends the walk and becomes its result. Callers that only want to stop
    // early return 1, ignore the walk's result and keep the real status in a variable of their
    // own.
    if (KtStatus s = f(static_cast<KtModelStateClass *>(n->datum))) return s;
    n = next;
  } while (n != list);
  return 0;
}

// A missing destroy call-back counts as success, so callers can go on to release the target.
KtStatus call_destroy(KtFunc f, void *target) {
  return f ? reinterpret_cast<KtModelStateDestroyFunc>(f)(target) : 0;
}

// Overwrites the result with a null pointer, including a comparison answer that a call-back has
// already written, and hands the status through so that callers can return it directly.
KtStatus failed(KtStatus s, const char *operation, _data *result) {
  ki::diagnostic(0x20000000u, KI_DIAG_MODEL_STATE_FAILED, KI_MODULE_SHADER, operation);
  ks_si_ms_result_ptr(result, nullptr);
  return s;
}

// The mode travels in the options' nat32 value, whose type is not checked. Passing null options is
// the way the walks below ask the next level for a full comparison.
KtNat32 mode_of(const _data *options) { return options ? options->value.nat32 : KI_MODEL_STATE_MODE_FULL; }

}  // namespace

/* ---- the thread's state --------------------------------------------------------------------- */

SiModelStateThread *ks_si_ms_thread(void) {
  SiContext *c = ks_si_context();
  if (!c) return nullptr;
  // Only worker copies are set up lazily. For the main context a null state is returned as it is,
  // until ks_si_init_model_state has filled it.
  if (!c->model_state && !c->main) {
    // A worker's copy keeps its own registry, made with the shading classes at the first use.
    SiModelStateThread *m = thread_make();
    if (!m) return nullptr;
    if (thread_fill(m) != 0) {
      thread_release(m);
      return nullptr;
    }
    // Has to be set before the classes are registered: KiModelStateClassCreate finds the registry
    // through this same function and would otherwise start building a second state.
    c->model_state = m;
    if (ks_si_register_model_state_classes() != 0) {
      // The pointer is cleared before the release, so the context never refers to freed memory and
      // the next call tries again from the beginning.
      c->model_state = nullptr;
      thread_release(m);
      return nullptr;
    }
  }
  return c->model_state;
}

KtStatus ks_si_model_state_delete_context(SiContext *c) {
  // The main context's state is left to ks_si_term_model_state, which also unregisters the classes
  // one by one and reports failures. A worker that never used the model state has a null pointer
  // here, which thread_release accepts.
  if (!c || c->main) return 0;
  thread_release(c->model_state);
  c->model_state = nullptr;
  return 0;
}

SiMsClassDef *ks_si_ms_find_class(KtNat32 class_id) {
  SiModelStateThread *m = ks_si_ms_thread();
  // Id 0 is refused at registration and means "no class" in the public calls, so it is never
  // looked up.
  if (!m || !class_id) return nullptr;
  for (SiMsClassDef *d = m->registry; d; d = d->next)
    if (d->class_id == class_id) return d;
  return nullptr;
}

void *ks_si_ms_allocate(SiMsList list) {
  SiModelStateThread *m = ks_si_ms_thread();
  void *item = m && m->lists[list] ? KiFreeListAllocate(m->lists[list]) : nullptr;
  // A free list can hand out a used item again, so clearing at each allocation is what lets
  // callers rely on null pointers and zero counts.
  if (item) std::memset(item, 0, kListSizes[list]);
  return item;
}

// Does nothing once the lists are gone, which is the case while ks_si_term_model_state unregisters
// the classes.
void ks_si_ms_free(SiMsList list, void *item) {
  SiModelStateThread *m = ks_si_ms_thread();
  if (item && m && m->lists[list]) KiFreeListDeallocate(m->lists[list], item);
}

// Null covers an unregistered class, an unknown kind and a call-back set to null alike. Whether
// that is an error is up to the caller: comparing and enquiring through the public calls report
// it, storing and updating skip it.
KtFunc ks_si_ms_class_callback(KtNat32 class_id, KtNat32 kind) {
  SiMsClassDef *d = ks_si_ms_find_class(class_id);
  KtFunc *f = d ? slot(d->class_callbacks, kind) : nullptr;
  return f ? *f : nullptr;
}

KtFunc ks_si_ms_object_callback(KtNat32 class_id, KtNat32 kind) {
  SiMsClassDef *d = ks_si_ms_find_class(class_id);
  KtFunc *f = d ? slot(d->object_callbacks, kind) : nullptr;
  return f ? *f : nullptr;
}

// The snapshot owns the nodes of the list but not their members, hence the null release function.
// A list handed out as a result stays valid only until the next call that sets a compiled list on
// the same snapshot, or until the snapshot is destroyed. Setting the list that is already there
// keeps it.
void ks_si_ms_set_compiled(KtModelState *state, KtGenericReference list) {
  if (!state) {
    KiGenericReferenceDestroy(list, nullptr);
    return;
  }
  if (state->compiled_list && state->compiled_list != list) KiGenericReferenceDestroy(state->compiled_list, nullptr);
  state->compiled_list = list;
}

/* ---- start-up and shut-down --------------------------------------------------------------------- */

KtStatus ks_si_init_model_state(SiContext *c) {
  if (!c) return kBad;
  SiModelStateThread *m = thread_make();
  if (!m) return kNoMemory;
  if (thread_fill(m) != 0) {
    thread_release(m);
    return kNoMemory;
  }
  // Stored before the registration, which reaches the state through the context. If registering
  // fails, the state stays in place for ks_si_term_model_state to release.
  c->model_state = m;
  return ks_si_register_model_state_classes();
}

KtStatus ks_si_term_model_state(SiContext *c) {
  if (!c || !c->model_state) return 0;
  SiModelStateThread *m = c->model_state;
  for (KtFreeList &l : m->lists)
    if (l) KiFreeListDestroy(l), l = nullptr;
  KiDeallocate(m->levels);
  // Cleared because thread_release runs later on the same state and would free the buffer a second
  // time. The lists are set to null above for the same reason.
  m->levels = nullptr;
  KtStatus s = 0;
  // The context must still hold the state here, since unregistering looks it up. A class that is
  // no longer registered gives kBad, which is merged into the result without stopping the loop.
  for (KtNat32 id : kTermOrder) s |= KiModelStateClassDestroy(id);
  // Classes registered by others and not unregistered go with the state.
  thread_release(m);
  c->model_state = nullptr;
  return s;
}

/* ---- the class registry ----------------------------------------------------------------------------- */

KI_API KtStatus KiModelStateClassCreate(KtNat32 class_id) {
  SiModelStateThread *m = ks_si_ms_thread();
  // A second registration of an id is an error and leaves the first one and its call-backs as they
  // were.
  if (!m || !class_id || ks_si_ms_find_class(class_id)) return kBad;
  auto *d = static_cast<SiMsClassDef *>(KiAllocate(sizeof(SiMsClassDef)));
  KtModelStateCallBacks *ct = table_make(), *ot = table_make();
  // All three blocks are requested before the check, so one branch can release whatever was
  // obtained and nothing is linked into the registry half made.
  if (!d || !ct || !ot) {
    KiDeallocate(d);
    KiDeallocate(ct);
    KiDeallocate(ot);
    return kNoMemory;
  }
  std::memset(d, 0, sizeof *d);
  d->class_id = class_id;
  *ct = KtModelStateCallBacks{ki::as_func(def_class_compare), ki::as_func(def_class_update),
                              ki::as_func(ks_si_def_model_state_class_store), ki::as_func(def_class_enquire),
                              ki::as_func(ks_si_def_model_state_class_destroy)};
  *ot = KtModelStateCallBacks{ki::as_func(def_object_compare), ki::as_func(def_object_update),
                              ki::as_func(def_object_store), ki::as_func(def_object_enquire),
                              ki::as_func(def_object_noop)};
  d->class_callbacks = ct;
  d->object_callbacks = ot;
  // The pointer walks over the links themselves, so an empty registry and one with entries need no
  // separate treatment.
  SiMsClassDef **tail = &m->registry;
  while (*tail) tail = &(*tail)->next;
  *tail = d;
  return 0;
}

// Removes only the registration, not existing instances. Later look-ups with their id find no
// call-backs, so destroying a snapshot would then free its instances without destroying their
// objects. Snapshots that hold the class should be destroyed first.
KI_API KtStatus KiModelStateClassDestroy(KtNat32 class_id) {
  SiModelStateThread *m = ks_si_ms_thread();
  if (!m || !m->registry || !class_id) return kBad;
  for (SiMsClassDef **p = &m->registry; *p; p = &(*p)->next) {
    if ((*p)->class_id != class_id) continue;
    SiMsClassDef *d = *p;
    *p = d->next;
    KiDeallocate(d->class_callbacks);
    KiDeallocate(d->object_callbacks);
    KiDeallocate(d);
    return 0;
  }
  return kBad;
}

KI_API KtStatus KiModelStateClassSetObjectSize(KtNat32 class_id, KtInt32 bytes) {
  SiMsClassDef *d = ks_si_ms_find_class(class_id);
  if (!d) return kBad;
  // KiModelStateMemory adds this size once for each object, so it should cover what an object of
  // the class takes with its item. It does not affect how objects are allocated.
  d->object_size = bytes;
  return 0;
}

KI_API KtInt32 KiModelStateClassGetObjectSize(KtNat32 class_id) {
  SiMsClassDef *d = ks_si_ms_find_class(class_id);
  return d ? d->object_size : 0;
}

namespace {
KtStatus set_registered(KtNat32 class_id, KtNat32 kind, KtFunc function, bool objects) {
  // Checking the kind first guarantees that slot returns a usable address below. A null function
  // is accepted and switches the call-back off. The change reaches existing instances as well,
  // because calls read the registry each time.
  if (!known_kind(kind)) return kMsUnknown;
  SiMsClassDef *d = ks_si_ms_find_class(class_id);
  if (!d) return kBad;
  *slot(objects ? d->object_callbacks : d->class_callbacks, kind) = function;
  return 0;
}
KtStatus get_registered(KtNat32 class_id, KtNat32 kind, KtFunc *function, bool objects) {
  if (!known_kind(kind)) return kMsUnknown;
  SiMsClassDef *d = ks_si_ms_find_class(class_id);
  if (!d || !function) return kBad;
  *function = *slot(objects ? d->object_callbacks : d->class_callbacks, kind);
  return 0;
}
}  // namespace

KI_API KtStatus KiModelStateClassSetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc function) {
  return set_registered(class_id, kind, function, false);
}
KI_API KtStatus KiModelStateClassGetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc *function) {
  return get_registered(class_id, kind, function, false);
}
KI_API KtStatus KiModelStateObjectSetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc function) {
  return set_registered(class_id, kind, function, true);
}
KI_API KtStatus KiModelStateObjectGetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc *function) {
  return get_registered(class_id, kind, function, true);
}

/* ---- class instances ----------------------------------------------------------------------------------- */

KI_API KtModelStateClass *KiModelStateClassCreateInstance(KtModelState *state, KtNat32 class_id) {
  SiMsClassDef *d = ks_si_ms_find_class(class_id);
  if (!d) return nullptr;
  auto *k = static_cast<KtModelStateClass *>(KiAllocate(sizeof(KtModelStateClass)));
  // With k null the tree is null too, so the single test below covers both failures.
  KtBinaryTree tree = k ? KiBinaryTreeCreate(nullptr) : nullptr;
  if (!tree) {
    KiDeallocate(k);
    return nullptr;
  }
  // The tree is kept in a local until after this clearing; storing it in the instance earlier
  // would lose it.
  std::memset(k, 0, sizeof *k);
  k->id = class_id;
  // This is the number of live instances including the new one, not a unique key. With instances 1
  // and 2 alive, destroying 1 brings the count to 1, and the next instance gets number 2 again.
  k->second_id = static_cast<KtNat32>(++d->instance_count);
  k->status = KI_MODEL_STATE_CREATED;
  k->callbacks = d->class_callbacks;
  k->items = tree;
  // Only a back pointer: the instance is not yet in the snapshot, and it belongs to the caller
  // until KiModelStateAddClass has taken it.
  k->owner = state;
  return k;
}

// Frees the tree and the instance but not the objects in the tree, so the class's destroy
// call-back has to run first. It does not unlink the instance from a snapshot's list either;
// def_state_destroy drops that list afterwards.
KI_API KtStatus KiModelStateClassDestroyInstance(KtModelStateClass *instance) {
  if (!instance) return kBad;
  if (SiMsClassDef *d = ks_si_ms_find_class(instance->id)) --d->instance_count;
  KtStatus s = instance->items ? KiBinaryTreeDestroy(static_cast<KtBinaryTree>(instance->items)) : 0;
  KiDeallocate(instance);
  return s;
}

KI_API KtNat32 KiModelStateClassGetId(KtModelStateClass *instance) { return instance ? instance->id : 0; }
KI_API KtStatus KiModelStateClassSetId(KtModelStateClass *instance, KtNat32 id) {
  if (!instance || !id) return kBad;
  // From here on call-backs, object size and instance count are looked up under the new id, while
  // the callbacks pointer still refers to the table of the class the instance was made with.
  instance->id = id;
  return 0;
}
KI_API KtNat32 KiModelStateClassGetInstanceId(KtModelStateClass *instance) {
  return instance ? instance->second_id : 0;
}
KI_API KtStatus KiModelStateClassSetInstanceId(KtModelStateClass *instance, KtNat32 number) {
  if (!instance || !number) return kBad;
  instance->second_id = number;
  return 0;
}

KI_API KtStatus KiModelStateClassAddObject(KtModelStateClass *instance, KtModelStateObject *object) {
  if (!instance || !object || !instance->items) return kBad;
  auto tree = static_cast<KtBinaryTree>(instance->items);
  void *there = nullptr;
  const KtStatus s = KiBinaryTreeGetData(tree, key_word(object->id), &there);
  // Statuses 0 and 2 both go on, and the pointer alone decides whether the key is taken.
  if (s != 0 && s != 2) return s;
  // With the id already in use the new object is not inserted, yet the result is 0. The caller
  // then still owns it, and success alone does not prove that it went in.
  if (there) return 0;
  return KiBinaryTreeInsert(tree, key_word(object->id), object);
}

// Finds the entry by id, so it removes whatever object is stored under that id, even if it is a
// different one from the argument. The object itself is not freed.
KI_API KtStatus KiModelStateClassRemoveObject(KtModelStateClass *instance, KtModelStateObject *object) {
  if (!instance || !object) return kBad;
  void *there = nullptr;
  auto tree = static_cast<KtBinaryTree>(instance->items);
  KiBinaryTreeGetData(tree, key_word(object->id), &there);
  if (!there || KiBinaryTreeRemove(tree, key_word(object->id)) != 0) {
    ki::diagnostic(0x40000000u, KI_DIAG_MODEL_STATE_NO_OBJECT, KI_MODULE_SHADER, "KiModelStateClassRemoveObject",
                   instance->id, object->id);
    return kMsMissing;
  }
  return 0;
}

KI_API KtModelStateObject *KiModelStateClassGetObject(KtModelStateClass *instance, KtNat32 object_id) {
  return instance && instance->items ? object_at(instance, ks_si_ms_key(object_id)) : nullptr;
}

KI_API KtModelStateObject *KiModelStateClassGetFirstObject(KtModelStateClass *instance) {
  if (!instance || !instance->items) return nullptr;
  void *key = nullptr;
  // A null key is the sign of an empty tree, which works because ks_si_ms_key turns id 0 into
  // another value.
  if (KiBinaryTreeGetFirstNode(static_cast<KtBinaryTree>(instance->items), &key) != 0 || !key) return nullptr;
  return object_at(instance, static_cast<KtNat32>(reinterpret_cast<std::uintptr_t>(key)));
}

KI_API KtModelStateObject *KiModelStateClassGetNextObject(KtModelStateClass *instance, KtModelStateObject *object) {
  if (!instance || !object || !instance->items) return nullptr;
  void *key = nullptr;
  // The successor is found from the object's id, so the object has to be unchanged in that
  // respect. Callers should not wait for null alone: ks_si_ms_each_object also ends when it gets
  // the same object back or one whose key is not higher.
  if (KiBinaryTreeGetNextNode(key_word(object->id), static_cast<KtBinaryTree>(instance->items), &key) != 0 || !key)
    return nullptr;
  return object_at(instance, static_cast<KtNat32>(reinterpret_cast<std::uintptr_t>(key)));
}

/* ---- objects ------------------------------------------------------------------------------------------- */

KI_API KtModelStateObject *KiModelStateObjectCreateInstance(KtModelStateClass *instance, KtNat32 object_id) {
  SiMsClassDef *d = instance ? ks_si_ms_find_class(instance->id) : nullptr;
  if (!d) return nullptr;
  auto *o = static_cast<KtModelStateObject *>(KiAllocate(sizeof(KtModelStateObject)));
  if (!o) return nullptr;
  std::memset(o, 0, sizeof *o);
  o->id = object_id;
  // For an object this field holds the id of its class, whereas for a class instance it holds the
  // instance number.
  o->second_id = instance->id;
  o->status = KI_MODEL_STATE_CREATED;
  o->callbacks = d->object_callbacks;
  // The object is not in the instance's tree yet; KiModelStateClassAddObject puts it there, and
  // until then the caller owns it.
  o->owner = instance;
  return o;
}

KI_API KtStatus KiModelStateObjectDestroyInstance(KtModelStateObject *object) {
  if (!object) return kBad;
  // Neither the item nor the tree entry is touched, so the object has to be out of its tree and
  // its item dealt with before this call.
  KiDeallocate(object);
  return 0;
}

KI_API KtNat32 KiModelStateObjectGetId(KtModelStateObject *object) { return object ? object->id : 0; }
KI_API KtStatus KiModelStateObjectSetId(KtModelStateObject *object, KtNat32 id) {
  if (!object || !id) return kBad;
  // The id is also the key in the tree, so it should be set before the object is added. Changing
  // it later would make the look-up, the walk and the removal use a key under which the object is
  // not stored.
  object->id = id;
  return 0;
}
KI_API KtNat32 KiModelStateObjectGetClassId(KtModelStateObject *object) { return object ? object->second_id : 0; }
KI_API KtStatus KiModelStateObjectSetClassId(KtModelStateObject *object, KtNat32 class_id) {
  if (!object || !class_id) return kBad;
  object->second_id = class_id;
  return 0;
}
KI_API KtStatus KiModelStateObjectSetItem(KtModelStateObject *object, void *item) {
  if (!object) return kBad;
  // The previous item is simply replaced; releasing it is the caller's task.
  object->items = item;
  return 0;
}
KI_API KtStatus KiModelStateObjectGetItem(KtModelStateObject *object, void **item) {
  if (!object || !item) return kBad;
  *item = object->items;
  return 0;
}

/* ---- snapshots ------------------------------------------------------------------------------------------ */

KI_API KtModelState *KiModelStateCreate(void) {
  SiModelStateThread *m = ks_si_ms_thread();
  if (!m) return nullptr;
  auto *state = static_cast<KtModelState *>(KiAllocate(sizeof(KtModelState)));
  KtModelStateCallBacks *t = state ? table_make() : nullptr;
  if (!t) {
    KiDeallocate(state);
    return nullptr;
  }
  // Clears the snapshot before any field is set, so KiModelStateDestroy can be used on it however
  // far the loop below gets.
  std::memset(state, 0, sizeof *state);
  *t = KtModelStateCallBacks{ki::as_func(def_state_compare), ki::as_func(def_state_update),
                             ki::as_func(ks_si_RAVD_model_state_store), ki::as_func(def_state_enquire),
                             ki::as_func(def_state_destroy)};
  state->callbacks = t;
  // The counter belongs to the thread, so snapshots made in different threads can carry the same
  // id.
  state->id = m->next_id++;
  state->status = KI_MODEL_STATE_CREATED;
  bool ok = true;
  for (KtNat32 id : kCreateOrder) {
    KtModelStateClass *k = KiModelStateClassCreateInstance(state, id);
    // KiModelStateAddClass also returns 0 when the class id is already present and the instance
    // was not taken, so class_node checks that this one really is in the list.
    if (!k || KiModelStateAddClass(state, k) != 0 || !class_node(state, k)) {
      // Freed here only when it did not get into the list. Otherwise KiModelStateDestroy below
      // releases it, and doing both would free it twice.
      if (k && !class_node(state, k)) KiModelStateClassDestroyInstance(k);
      ok = false;
      break;
    }
    // The view, foreground and background classes hold one object with a null id.
    if (id == KI_MODEL_STATE_VIEW || id == KI_MODEL_STATE_FOREGROUND || id == KI_MODEL_STATE_BACKGROUND) {
      // An object id of 0 in the public calls addresses the whole class, so this object is reached
      // there by passing KI_MODEL_STATE_NULL_KEY, which leads to the same tree entry.
      if (KtModelStateObject *o = KiModelStateObjectCreateInstance(k, 0)) {
        if (KiModelStateClassAddObject(k, o) != 0) {
          KiModelStateObjectDestroyInstance(o);
          ok = false;
          break;
        }
      }
    }
  }
  if (!ok) {
    // The ordinary destroy path also works with an incomplete class list, so no separate clean-up
    // is needed.
    KiModelStateDestroy(state);
    return nullptr;
  }
  return state;
}

KI_API KtStatus KiModelStateAddClass(KtModelState *state, KtModelStateClass *instance) {
  if (!state || !instance) return kBad;
  // A snapshot holds at most one instance for each class id. A duplicate is reported as success
  // but not taken, and stays with the caller.
  if (KiModelStateGetClass(state, instance->id)) return 0;
  KtGenericReference node = KiGenericReferenceCreate(instance);
  if (!node) return kNoMemory;
  state->classes = KiGenericReferenceAppend(state->classes, node);
  return 0;
}

// Not supported: both arguments are ignored, and instances stay in their snapshot until it is
// destroyed.
KI_API KtStatus KiModelStateRemoveClass(KtModelState *, KtModelStateClass *) { return kMsUnknown; }

KI_API KtModelStateClass *KiModelStateGetClass(KtModelState *state, KtNat32 class_id) {
  KtModelStateClass *found = nullptr;
  each_class(state, [&](KtModelStateClass *k) -> KtStatus {
    if (k->id != class_id) return 0;
    found = k;
    // Only stops the walk at the first match; the walk's result is dropped, so this value never
    // reaches a caller.
    return 1;
  });
  return found;
}

KI_API KtModelStateClass *KiModelStateGetFirstClass(KtModelState *state) {
  return state && state->classes ? static_cast<KtModelStateClass *>(state->classes->datum) : nullptr;
}

// The list is a ring, so after the last class comes the first one again, and a single class is its
// own successor. A loop has to stop when it is back at its starting instance; null only means that
// the instance is not in this snapshot.
KI_API KtModelStateClass *KiModelStateGetNextClass(KtModelState *state, KtModelStateClass *instance) {
  KtGenericReference n = class_node(state, instance);
  return n ? static_cast<KtModelStateClass *>(n->next->datum) : nullptr;
}

KI_API KtStatus KiModelStateSetCallBack(KtModelState *state, KtNat32 kind, KtFunc function) {
  if (!known_kind(kind)) return kMsUnknown;
  // The table belongs to this snapshot alone, so a call-back set here leaves other snapshots
  // unchanged, unlike one set for a class in the registry.
  if (!state || !state->callbacks) return kBad;
  *slot(state->callbacks, kind) = function;
  return 0;
}

KI_API KtStatus KiModelStateGetCallBack(KtModelState *state, KtNat32 kind, KtFunc *function) {
  if (!known_kind(kind)) return kMsUnknown;
  if (!state || !state->callbacks || !function) return kBad;
  *function = *slot(state->callbacks, kind);
  return 0;
}

KI_API KtNat32 KiModelStateGetId(KtModelState *state) { return state ? state->id : 0; }
KI_API KtStatus KiModelStateSetId(KtModelState *state, KtNat32 id) {
  if (!state || !id) return kBad;
  state->id = id;
  return 0;
}

KI_API KtStatus KiModelStateStore(KtModelState *state, KtNat32 mode, _data *options) {
  if (!state) return kBad;
  KtFunc f = state->callbacks ? state->callbacks->store : nullptr;
  // Without a store call-back the result is 0 but the status does not change, so a new snapshot
  // still cannot be compared afterwards.
  if (!f) return 0;
  const KtStatus s = reinterpret_cast<KtModelStateStoreFunc>(f)(state, mode, options);
  // Any non-zero status, an interruption included, marks the snapshot as failed, and
  // KiModelStateCompare refuses it until a later store succeeds.
  state->status = s == 0 ? KI_MODEL_STATE_STORED : KI_MODEL_STATE_FAILED;
  return s;
}

KI_API KtStatus KiModelStateCompare(KtModelState *left, KtModelState *right, KtNat32 class_id, KtNat32 object_id,
                                    _data *options, _data *result) {
  constexpr const char *kName = "KiModelStateCompare";
  if (!left || !right || left->status != KI_MODEL_STATE_STORED || right->status != KI_MODEL_STATE_STORED)
    return failed(kBad, kName, result);
  KtStatus s;
  if (class_id) {
    // Either instance may be null when a snapshot lacks the class. They are passed on like that,
    // so compare call-backs have to cope with null on either side.
    KtModelStateClass *l = KiModelStateGetClass(left, class_id), *r = KiModelStateGetClass(right, class_id);
    if (object_id) {
      KtFunc f = ks_si_ms_object_callback(class_id, KI_MODEL_STATE_CB_COMPARE);
      s = f ? reinterpret_cast<KtModelStateCompareFunc>(f)(KiModelStateClassGetObject(l, object_id),
                                                           KiModelStateClassGetObject(r, object_id), class_id,
                                                           object_id, options, result)
            : kMsMissing;
    } else {
      KtFunc f = ks_si_ms_class_callback(class_id, KI_MODEL_STATE_CB_COMPARE);
      s = f ? reinterpret_cast<KtModelStateCompareFunc>(f)(l, r, class_id, 0, options, result) : kMsMissing;
    }
  } else if (object_id) {
    ki::diagnostic(0x20000000u, KI_DIAG_MODEL_STATE_OBJECT_NO_CLASS, KI_MODULE_SHADER, kName);
    s = kMsMissing;
  } else {
    // For whole snapshots the left one's table decides which comparison runs; the right one's is
    // not consulted.
    KtFunc f = left->callbacks ? left->callbacks->compare : nullptr;
    s = f ? reinterpret_cast<KtModelStateCompareFunc>(f)(left, right, 0, 0, options, result) : kMsMissing;
  }
  return s == 0 ? 0 : failed(s, kName, result);
}

KI_API KtStatus KiModelStateEnquire(KtModelState *state, KtNat32 class_id, KtNat32 object_id, void *argument,
                                    _data *result) {
  constexpr const char *kName = "KiModelStateEnquire";
  if (!state) return failed(kBad, kName, result);
  KtStatus s;
  if (class_id) {
    KtModelStateClass *k = KiModelStateGetClass(state, class_id);
    if (!k) {
      ki::diagnostic(0x40000000u, KI_DIAG_MODEL_STATE_NO_CLASS, KI_MODULE_SHADER, kName, class_id);
      return failed(kMsMissing, kName, result);
    }
    if (object_id) {
      KtModelStateObject *o = KiModelStateClassGetObject(k, object_id);
      if (!o) {
        // A missing object is an ordinary answer here, a null pointer with status 0, while a
        // missing class is reported as a failure. KiModelStateUpdate is stricter and returns kBad
        // for a missing object.
        ks_si_ms_result_ptr(result, nullptr);
        return 0;
      }
      KtFunc f = ks_si_ms_object_callback(class_id, KI_MODEL_STATE_CB_ENQUIRE);
      s = f ? reinterpret_cast<KtModelStateEnquireFunc>(f)(o, class_id, object_id, argument, result) : kMsMissing;
    } else {
      KtFunc f = ks_si_ms_class_callback(class_id, KI_MODEL_STATE_CB_ENQUIRE);
      s = f ? reinterpret_cast<KtModelStateEnquireFunc>(f)(k, class_id, 0, argument, result) : kMsMissing;
    }
  } else if (object_id) {
    ki::diagnostic(0x40000000u, KI_DIAG_MODEL_STATE_OBJECT_NO_CLASS, KI_MODULE_SHADER, kName);
    s = kBad;
  } else {
    KtFunc f = state->callbacks ? state->callbacks->enquire : nullptr;
    s = f ? reinterpret_cast<KtModelStateEnquireFunc>(f)(state, 0, 0, argument, result) : kMsMissing;
  }
  return s == 0 ? 0 : failed(s, kName, result);
}

KI_API KtStatus KiModelStateUpdate(KtModelState *state, KtNat32 class_id, KtNat32 object_id, _data *data) {
  constexpr const char *kName = "KiModelStateUpdate";
  if (!state) return kBad;
  if (class_id) {
    KtModelStateClass *k = KiModelStateGetClass(state, class_id);
    if (!k) {
      ki::diagnostic(0x40000000u, KI_DIAG_MODEL_STATE_NO_CLASS, KI_MODULE_SHADER, kName, class_id);
      return kMsMissing;
    }
    if (object_id) {
      KtModelStateObject *o = KiModelStateClassGetObject(k, object_id);
      if (!o) return kBad;
      KtFunc f = ks_si_ms_object_callback(class_id, KI_MODEL_STATE_CB_UPDATE);
      // Having no update call-back is fine at all three levels and gives 0, whereas comparing and
      // enquiring report a missing call-back.
      return f ? reinterpret_cast<KtModelStateUpdateFunc>(f)(o, class_id, object_id, data) : 0;
    }
    KtFunc f = ks_si_ms_class_callback(class_id, KI_MODEL_STATE_CB_UPDATE);
    return f ? reinterpret_cast<KtModelStateUpdateFunc>(f)(k, class_id, 0, data) : 0;
  }
  if (object_id) {
    ki::diagnostic(0x40000000u, KI_DIAG_MODEL_STATE_OBJECT_NO_CLASS, KI_MODULE_SHADER, kName);
    return kMsMissing;
  }
  KtFunc f = state->callbacks ? state->callbacks->update : nullptr;
  return f ? reinterpret_cast<KtModelStateUpdateFunc>(f)(state, 0, 0, data) : 0;
}

KI_API KtStatus KiModelStateDestroy(KtModelState *state) {
  if (!state) return kBad;
  SiContext *c = ks_si_context();
  const KtBoolean detach = c ? c->detach_textures : 0;
  // Texture detaching is switched off while the call-backs run and put back at the end. A nested
  // destroy saves and restores the 0 it finds, so only the outermost call brings back the original
  // setting.
  if (c) c->detach_textures = 0;
  KtFunc f = state->callbacks ? state->callbacks->destroy : nullptr;
  const KtStatus s = call_destroy(f, state);
  // The table can go only after its destroy call-back has run. This and the releases below happen
  // whatever status came back, so the pointer is dead after the call even when it reports a
  // failure.
  KiDeallocate(state->callbacks);
  KiGenericReferenceDestroy(state->compiled_list, nullptr);
  KiDeallocate(state);
  if (c) c->detach_textures = detach;
  return s;
}

KI_API KtNat32 KiModelStateMemory(KtModelState *state) {
  if (!state) return 0;
  // An estimate built from fixed amounts, not a measurement. Ten class instances with three plain
  // objects of registered size s give 60 + 10 * 60 + 3 * (s + 4) bytes, before the extras for
  // materials, geometry and light groups.
  KtNat32 bytes = 60;
  const KtNat32 shader = KsShaderMemory();
  each_class(state, [&](KtModelStateClass *k) -> KtStatus {
    bytes += 60;
    const KtNat32 object_size = static_cast<KtNat32>(KiModelStateClassGetObjectSize(k->id));
    ks_si_ms_each_object(k, [&](KtModelStateObject *o) -> KtStatus {
      bytes += object_size + 4;
      if (k->id == KI_MODEL_STATE_MATERIALS) {
        if (SiMaterialRecord *r = ks_si_find_material_from_state_object(o)) {
          KtMaterial *mat = r->material;
          KtNat32 n = 0;
          if (mat) {
            // Counts the texture space and the five filters that are set, so n runs from 0 to 6
            // and each one adds the size of a shader. The reference count is not looked at: a
            // record used by several objects is counted for each.
            n += KiMaterialGetTextureSpace(mat) != nullptr;
            for (struct _KtShader *f : {mat->filters.all_filter, mat->filters.displacement_filter, mat->filters.colour_filter,
                                mat->filters.reflectance_filter, mat->filters.transparency_filter})
              n += f != nullptr;
          }
          bytes += shader * n;
        }
      } else if (k->id == KI_MODEL_STATE_GEOMETRY) {
        if (auto *item = static_cast<SiGeometryItem *>(o->items)) bytes += 44 + (item->texture_space ? shader : 0);
      } else if (k->id == KI_MODEL_STATE_LIGHT_GROUPS) {
        // A light group's item holds a snapshot of its own, which is measured by the same
        // function; a null one adds 0.
        if (auto *item = static_cast<SiGroupItem *>(o->items)) bytes += KiModelStateMemory(item->lights);
      }
      return 0;
    });
    return 0;
  });
  return bytes;
}

/* ---- default call-backs ---------------------------------------------------------------------------------- */

KtStatus ks_si_def_model_state_store(void *target, KtNat32 mode, _data *options) {
  auto *state = static_cast<KtModelState *>(target);
  if (!state) return kBad;
  KtStatus s = 0;
  each_class(state, [&](KtModelStateClass *k) -> KtStatus {
    if (KtFunc f = ks_si_ms_class_callback(k->id, KI_MODEL_STATE_CB_STORE))
      s |= reinterpret_cast<KtModelStateStoreFunc>(f)(k, mode, options);
    // Other failures are collected and the walk goes on, so the remaining classes are still
    // stored. Only the interruption bit stops it: 0x40000012 and 0x100 merge to 0x40000112, which
    // has no bit in common with 0x40, and the next class follows.
    return s & si::kMsInterrupted ? 1 : 0;
  });
  return s;
}

KtStatus ks_si_def_model_state_class_store(void *target, KtNat32 mode, _data *options) {
  auto *k = static_cast<KtModelStateClass *>(target);
  if (!k) return kBad;
  // Any other status means that the instance may still hold what an earlier store put there, so
  // this is destroyed before storing again. If that fails nothing new is stored, which keeps old
  // and new objects from mixing.
  if (k->status != KI_MODEL_STATE_CREATED) {
    const KtStatus s = call_destroy(ks_si_ms_class_callback(k->id, KI_MODEL_STATE_CB_DESTROY), k);
    if (s != 0) {
      k->status = KI_MODEL_STATE_FAILED;
      return s;
    }
    k->status = KI_MODEL_STATE_CREATED;
  }
  KtFunc f = ks_si_ms_object_callback(k->id, KI_MODEL_STATE_CB_STORE);
  if (!f) return 0;
  // Ends at the first object that fails, in contrast to the snapshot level, which carries on with
  // the other classes.
  return ks_si_ms_each_object(
      k, [&](KtModelStateObject *o) { return reinterpret_cast<KtModelStateStoreFunc>(f)(o, mode, options); });
}

KtStatus ks_si_def_model_state_class_destroy(void *target) {
  auto *k = static_cast<KtModelStateClass *>(target);
  if (!k) return kBad;
  if (!KiModelStateClassGetFirstObject(k)) return 0;
  KtFunc f = ks_si_ms_object_callback(k->id, KI_MODEL_STATE_CB_DESTROY);
  // Every object goes, also after one of them failed: what is left would be lost.
  KtStatus s = 0;
  ks_si_ms_each_object(k, [&](KtModelStateObject *o) -> KtStatus {
    // The object leaves the tree first, since the removal needs its id, then its item is
    // destroyed, and the object itself is freed last. The instance stays usable and empty.
    if (KtStatus r = KiModelStateClassRemoveObject(k, o)) {
      s |= r;
      return r;  // still in the tree: the walk cannot go on safely
    }
    s |= call_destroy(f, o);
    KiModelStateObjectDestroyInstance(o);
    return 0;
  });
  return s;
}

namespace {

// Ends a walk early without a failure.
constexpr KtStatus kStop = 0x7FFFFFFFu;

bool state_same_classes(KtModelState *l, KtModelState *r) {
  bool same = true;
  each_class(l, [&](KtModelStateClass *k) -> KtStatus {
    if (!KiModelStateGetClass(r, k->id)) same = false;
    return same ? 0 : 1;
  });
  // The first walk finds only classes that the right side lacks. With classes A on the left and A
  // and B on the right it sees no difference, and this second walk finds B.
  each_class(r, [&](KtModelStateClass *k) -> KtStatus {
    if (same && !KiModelStateGetClass(l, k->id)) same = false;
    return same ? 0 : 1;
  });
  return same;
}

// Both trees walked in step by key alone: the same keys in the same order.
bool class_same_objects(KtModelStateClass *l, KtModelStateClass *r) {
  // Two missing instances count as equal, a missing one against an existing one as different, even
  // if the existing one is empty.
  if (!l || !r) return !l && !r;
  auto a = static_cast<KtBinaryTree>(l->items), b = static_cast<KtBinaryTree>(r->items);
  void *ka = nullptr, *kb = nullptr;
  KiBinaryTreeGetFirstNode(a, &ka);
  KiBinaryTreeGetFirstNode(b, &kb);
  while (ka && kb) {
    if (ka != kb) return false;
    void *na = nullptr, *nb = nullptr;
    KiBinaryTreeGetNextNode(ka, a, &na);
    KiBinaryTreeGetNextNode(kb, b, &nb);
    // A walk is over when there is no next key or the next key is not higher. With keys 3 and 7 on
    // the left and only 3 on the right, the left goes on to 7 while the right ends, so the answer
    // is false.
    const bool end_a = !na || reinterpret_cast<std::uintptr_t>(na) <= reinterpret_cast<std::uintptr_t>(ka);
    const bool end_b = !nb || reinterpret_cast<std::uintptr_t>(nb) <= reinterpret_cast<std::uintptr_t>(kb);
    if (end_a || end_b) return end_a && end_b;
    ka = na;
    kb = nb;
  }
  // Gets here only when at least one tree was empty from the start, so the trees match only if
  // both were.
  return !ka && !kb;
}

KtStatus compare_class(KtModelStateClass *l, KtModelStateClass *r, KtNat32 id, _data *result) {
  KtFunc f = ks_si_ms_class_callback(id, KI_MODEL_STATE_CB_COMPARE);
  // A class without a compare call-back leaves the result untouched. The caller has set it to
  // unchanged beforehand, so such a class never makes two snapshots differ.
  if (!f) return 0;
  // The null options make the class compare in full mode, whichever mode the snapshots are being
  // compared in.
  return reinterpret_cast<KtModelStateCompareFunc>(f)(l, r, id, 0, nullptr, result);
}

// Appends a node for the member; false when no node can be had.
bool append(KtGenericReference *list, void *member) {
  KtGenericReference n = KiGenericReferenceCreate(member);
  if (!n) return false;
  *list = KiGenericReferenceAppend(*list, n);
  return true;
}

KtStatus def_state_compare(void *lt, void *rt, KtNat32, KtNat32, _data *options, _data *result) {
  auto *l = static_cast<KtModelState *>(lt), *r = static_cast<KtModelState *>(rt);
  if (!l || !r) return kBad;
  const KtNat32 mode = mode_of(options);
  switch (mode) {
    case KI_MODEL_STATE_MODE_STRUCTURE:
      ks_si_ms_result(result, KI_TYPE_ENUM, state_same_classes(l, r) ? KI_MODEL_STATE_UNCHANGED : KI_MODEL_STATE_CHANGED);
      return 0;
    case KI_MODEL_STATE_MODE_FULL:
    case KI_MODEL_STATE_MODE_COMMON: {
      if (mode == KI_MODEL_STATE_MODE_FULL && !state_same_classes(l, r)) {
        ks_si_ms_result(result, KI_TYPE_ENUM, KI_MODEL_STATE_CHANGED);
        return 0;
      }
      // Set before the walk, so that snapshots with nothing to compare still give a valid answer.
      ks_si_ms_result(result, KI_TYPE_ENUM, KI_MODEL_STATE_UNCHANGED);
      KtStatus s = 0;
      each_class(l, [&](KtModelStateClass *k) -> KtStatus {
        KtModelStateClass *other = KiModelStateGetClass(r, k->id);
        // In common mode classes found on one side only are ignored: those of the left are skipped
        // here, and those of the right are never visited because the walk follows the left.
        if (!other && mode == KI_MODEL_STATE_MODE_COMMON) return 0;
        s = compare_class(k, other, k->id, result);
        if (s != 0) return s;
        // Stops at the first difference, since a later class would overwrite the result with its
        // own answer. The 1 goes only to the walk, while s stays 0, so a difference is not
        // reported as an error. With a null result all classes are compared.
        return result && result->value.nat32 != KI_MODEL_STATE_UNCHANGED ? 1 : 0;
      });
      return s;
    }
    case KI_MODEL_STATE_MODE_ADDED:
    case KI_MODEL_STATE_MODE_REMOVED:
    case KI_MODEL_STATE_MODE_CHANGED: {
      KtGenericReference list = nullptr;
      KtStatus s = 0;
      // Added classes are those of the right that the left lacks, so the walk and the look-up swap
      // sides. With A and B on the left and B and C on the right, added gives C, removed gives A,
      // and changed looks at B alone.
      KtModelState *walk = mode == KI_MODEL_STATE_MODE_ADDED ? r : l;
      KtModelState *other = mode == KI_MODEL_STATE_MODE_ADDED ? l : r;
      each_class(walk, [&](KtModelStateClass *k) -> KtStatus {
        KtModelStateClass *o = KiModelStateGetClass(other, k->id);
        if (mode != KI_MODEL_STATE_MODE_CHANGED) {
          if (!o && !append(&list, k)) s = kNoMemory;
          return s;
        }
        if (!o || !ks_si_ms_class_callback(k->id, KI_MODEL_STATE_CB_COMPARE)) return 0;
        // Each class answers into its own local, because the caller's result is to receive the
        // list and not a single comparison.
        _data local = ki::data_none();
        s = compare_class(k, o, k->id, &local);
        if (s == 0 && local.value.nat32 != KI_MODEL_STATE_UNCHANGED && !append(&list, k)) s = kNoMemory;
        return s;
      });
      if (s != 0) {
        // The new list is dropped, and the left snapshot keeps the compiled list it had before.
        KiGenericReferenceDestroy(list, nullptr);
        ks_si_ms_result_ptr(result, nullptr);
        return s;
      }
      // The left snapshot owns the list in all three modes. In the added mode the members are
      // instances of the right snapshot, so they can be used only while that one exists.
      ks_si_ms_set_compiled(l, list);
      ks_si_ms_result_ptr(result, list);
      return 0;
    }
    default:
      return kMsUnknown;
  }
}

KtStatus def_class_compare(void *lt, void *rt, KtNat32 class_id, KtNat32, _data *options, _data *result) {
  auto *l = static_cast<KtModelStateClass *>(lt), *r = static_cast<KtModelStateClass *>(rt);
  const KtNat32 mode = mode_of(options);
  auto object_compare = [&](KtFunc f, KtModelStateObject *lo, KtModelStateObject *ro, _data *res) {
    // At least one of the two objects has to exist, as the id is taken from whichever is there.
    return reinterpret_cast<KtModelStateCompareFunc>(f)(lo, ro, class_id, lo ? lo->id : ro->id, nullptr, res);
  };
  switch (mode) {
    case KI_MODEL_STATE_MODE_STRUCTURE:
      ks_si_ms_result(result, KI_TYPE_ENUM, class_same_objects(l, r) ? KI_MODEL_STATE_UNCHANGED : KI_MODEL_STATE_CHANGED);
      return 0;
    case KI_MODEL_STATE_MODE_FULL:
    case KI_MODEL_STATE_MODE_COMMON: {
      // In common mode with an instance missing, the comparison falls back to the strict test, so
      // a class that only one side has counts as changed.
      if (mode == KI_MODEL_STATE_MODE_FULL || !l || !r) {
        if (!class_same_objects(l, r)) {
          ks_si_ms_result(result, KI_TYPE_ENUM, KI_MODEL_STATE_CHANGED);
          return 0;
        }
      }
      ks_si_ms_result(result, KI_TYPE_ENUM, KI_MODEL_STATE_UNCHANGED);
      KtModelStateObject *first = KiModelStateClassGetFirstObject(l);
      // A left class without objects ends here as unchanged. In full mode the right one is then
      // known to be empty too; in common mode it may hold objects, which do not count.
      if (!l || !r || !first) return 0;
      KtFunc f = ks_si_ms_object_callback(first->second_id, KI_MODEL_STATE_CB_COMPARE);
      if (!f) return kMsMissing;
      const KtStatus s = ks_si_ms_each_object(l, [&](KtModelStateObject *o) -> KtStatus {
        KtModelStateObject *ro = KiModelStateClassGetObject(r, o->id);
        // Can only apply in common mode: a full comparison has already found that both trees hold
        // the same keys.
        if (!ro && mode == KI_MODEL_STATE_MODE_COMMON) return 0;
        if (KtStatus cs = object_compare(f, o, ro, result)) return cs;
        return result && result->value.nat32 != KI_MODEL_STATE_UNCHANGED ? kStop : 0;
      });
      // Finding a difference is a successful comparison, so the stop value becomes 0 while real
      // failures are passed on.
      return s == kStop ? 0 : s;
    }
    case KI_MODEL_STATE_MODE_ADDED:
    case KI_MODEL_STATE_MODE_REMOVED:
    case KI_MODEL_STATE_MODE_CHANGED: {
      KtModelStateClass *walk = mode == KI_MODEL_STATE_MODE_ADDED ? r : l;
      KtModelStateClass *other = mode == KI_MODEL_STATE_MODE_ADDED ? l : r;
      // The list is kept by the left snapshot, or by the right one when the left has no such
      // class.
      KtModelState *owner = l ? static_cast<KtModelState *>(l->owner) : r ? static_cast<KtModelState *>(r->owner) : nullptr;
      KtGenericReference list = nullptr;
      KtStatus s = 0;
      KtFunc f = ks_si_ms_object_callback(class_id, KI_MODEL_STATE_CB_COMPARE);
      // Only the changed mode compares objects, so added and removed also work for a class without
      // a compare call-back.
      if (mode == KI_MODEL_STATE_MODE_CHANGED && !f) s = kMsMissing;
      if (s == 0 && walk)
        s = ks_si_ms_each_object(walk, [&](KtModelStateObject *o) -> KtStatus {
          KtModelStateObject *ro = KiModelStateClassGetObject(other, o->id);
          // If the other instance is missing its look-ups all give null, so every object of the
          // walked instance is listed.
          if (mode != KI_MODEL_STATE_MODE_CHANGED) return !ro && !append(&list, o) ? kNoMemory : 0;
          if (!ro) return 0;
          _data local = ki::data_none();
          if (KtStatus cs = object_compare(f, o, ro, &local)) return cs;
          return local.value.nat32 != KI_MODEL_STATE_UNCHANGED && !append(&list, o) ? kNoMemory : 0;
        });
      if (s != 0) {
        // A failure also clears the owner's compiled list below, whereas the snapshot-level
        // comparison leaves the earlier one in place.
        KiGenericReferenceDestroy(list, nullptr);
        list = nullptr;
      }
      ks_si_ms_set_compiled(owner, list);
      ks_si_ms_result_ptr(result, list);
      return s;
    }
    default:
      return kMsUnknown;
  }
}

KtStatus def_object_compare(void *lt, void *rt, KtNat32, KtNat32, _data *, _data *result) {
  auto *l = static_cast<KtModelStateObject *>(lt), *r = static_cast<KtModelStateObject *>(rt);
  if (!l || !r) {
    // A direct caller of this call-back sees undetermined, but through KiModelStateCompare the
    // error status causes the result to be replaced by a null pointer.
    ks_si_ms_result(result, KI_TYPE_ENUM, KI_MODEL_STATE_UNDETERMINED);
    return kBad;
  }
  // Compares the item pointers and not what they point to: two objects without items are
  // unchanged, while equal contents in separate items count as changed. Classes that need more
  // have to register their own comparison.
  ks_si_ms_result(result, KI_TYPE_ENUM, l->items == r->items ? KI_MODEL_STATE_UNCHANGED : KI_MODEL_STATE_CHANGED);
  return 0;
}

KtStatus def_state_update(void *target, KtNat32 class_id, KtNat32 object_id, _data *data) {
  return each_class(static_cast<KtModelState *>(target), [&](KtModelStateClass *k) -> KtStatus {
    KtFunc f = ks_si_ms_class_callback(k->id, KI_MODEL_STATE_CB_UPDATE);
    // The ids are passed on as received, and KiModelStateUpdate sends 0 for both here, so a class
    // call-back has to take its class from the instance. The first failure ends the walk.
    return f ? reinterpret_cast<KtModelStateUpdateFunc>(f)(k, class_id, object_id, data) : 0;
  });
}

KtStatus def_class_update(void *target, KtNat32 class_id, KtNat32, _data *data) {
  auto *k = static_cast<KtModelStateClass *>(target);
  if (!k) return kBad;
  KtFunc f = ks_si_ms_object_callback(k->id, KI_MODEL_STATE_CB_UPDATE);
  if (!f) return 0;
  return ks_si_ms_each_object(k, [&](KtModelStateObject *o) {
    return reinterpret_cast<KtModelStateUpdateFunc>(f)(o, class_id, o->id, data);
  });
}

// There is no default answer for a snapshot as a whole: this always fails, until
// KiModelStateSetCallBack installs another enquiry.
KtStatus def_state_enquire(void *target, KtNat32, KtNat32, void *, _data *result) {
  if (!target) return kBad;
  ki::diagnostic(0x40000000u, KI_DIAG_MODEL_STATE_ENQUIRE_STATE, KI_MODULE_SHADER);
  ks_si_ms_result_ptr(result, nullptr);
  return kMsMissing;
}

KtStatus def_class_enquire(void *target, KtNat32 class_id, KtNat32 argument1, void *argument2, _data *result) {
  auto *k = static_cast<KtModelStateClass *>(target);
  if (!k) return kBad;
  KtFunc f = ks_si_ms_object_callback(k->id, KI_MODEL_STATE_CB_ENQUIRE);
  if (!f) {
    ks_si_ms_result_ptr(result, nullptr);
    return kMsMissing;
  }
  // An empty class is reported as a diagnostic but counts as success with a null list. The
  // snapshot's earlier compiled list is not touched on this path.
  if (!KiModelStateClassGetFirstObject(k)) {
    ki::diagnostic(0x20000000u, KI_DIAG_MODEL_STATE_EMPTY_CLASS, KI_MODULE_SHADER, class_id);
    ks_si_ms_result_ptr(result, nullptr);
    return 0;
  }
  auto *owner = static_cast<KtModelState *>(k->owner);
  // The earlier list is released before the objects are asked, so a list obtained from a previous
  // enquiry must not be used any more, even if this one fails.
  ks_si_ms_set_compiled(owner, nullptr);
  KtGenericReference list = nullptr;
  const KtStatus s = ks_si_ms_each_object(k, [&](KtModelStateObject *o) -> KtStatus {
    _data local = ki::data_none();
    if (KtStatus cs = reinterpret_cast<KtModelStateEnquireFunc>(f)(o, class_id, argument1, argument2, &local))
      return cs;
    // The list holds the pointers that the objects answered with, not the objects, and an entry
    // can be null.
    return append(&list, local.value.ptr) ? 0 : kNoMemory;
  });
  // After a failure the part collected so far still goes to the snapshot, which will release its
  // nodes, while the caller gets null.
  ks_si_ms_set_compiled(owner, list);
  ks_si_ms_result_ptr(result, s == 0 ? list : nullptr);
  return s;
}

KtStatus def_object_enquire(void *target, KtNat32, KtNat32, void *, _data *result) {
  auto *o = static_cast<KtModelStateObject *>(target);
  // Hands out the object's own item, not a copy, so it is valid only as long as the object keeps
  // it.
  ks_si_ms_result_ptr(result, o ? o->items : nullptr);
  return o ? 0 : kBad;
}

KtStatus def_state_destroy(void *target) {
  auto *state = static_cast<KtModelState *>(target);
  if (!state) return kBad;
  // Every class goes, also after one of them failed: what is left would be lost.
  KtStatus s = 0;
  each_class(state, [&](KtModelStateClass *k) -> KtStatus {
    // Runs before the instance is freed, because the class call-back needs the tree to find its
    // objects. If no call-back is registered, the objects are not visited.
    s |= call_destroy(ks_si_ms_class_callback(k->id, KI_MODEL_STATE_CB_DESTROY), k);
    s |= KiModelStateClassDestroyInstance(k);
    return 0;
  });
  // Only the nodes are released, as the instances they pointed to are already gone.
  // KiModelStateDestroy does not free the classes itself, so a call-back that replaces this one
  // has to do that work too.
  KiGenericReferenceDestroy(state->classes, nullptr);
  state->classes = nullptr;
  return s;
}

}  // namespace
