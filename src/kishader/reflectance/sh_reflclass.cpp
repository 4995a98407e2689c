// Reflectance classes: the per-thread table of class records indexed by id (0 to 12
// for the built-in classes, further ids in order), their methods and per-thread data,
// the default group contribution, and the prerender and postrender of every class.

#include <cstring>

#include "kimemman.h"
#include "reflectance/si_reflectance.h"
#include "si_internal.h"

namespace {

// Slots added to the table when the next id no longer fits.
constexpr KtNat32 kGrowth = 5;

SiLightState *state() {
  SiContext *c = ks_si_context();
  return c ? &c->light : nullptr;
}

// Returns null when the allocation fails. The caller stores the record in the table; nothing is
// registered here.
KtReflectanceClass *record_make(KtNat32 id) {
  auto *r = static_cast<KtReflectanceClass *>(KiAllocate(sizeof(KtReflectanceClass)));
  if (!r) return nullptr;
  // Zeroing leaves the data and the methods not set below null, and run_all and the default
  // contribution skip null methods.
  std::memset(r, 0, sizeof *r);
  r->id = id;
  r->methods[KI_REFLCLASS_METHOD_CONTRIBUTION] = ki::as_func(ks_si_default_group_contribution);
  r->methods[KI_REFLCLASS_METHOD_COPY_DATA] = ki::as_func(ks_si_model_state_data_copy_create);
  r->methods[KI_REFLCLASS_METHOD_DESTROY_DATA] = ki::as_func(ks_si_model_state_data_copy_destroy);
  r->methods[KI_REFLCLASS_METHOD_COMPARE_DATA] = ki::as_func(ks_si_model_state_ref_data_compare);
  return r;
}

// The calling thread's record of the class's id, or the record itself when the thread
// has none (a class made after the thread copied its table).
KtReflectanceClass *resolve(KtReflectanceClass *cls) {
  if (!cls) return nullptr;
  // Only the id is read from the handle, so a handle made on one thread leads to another thread's
  // own copy.
  KtReflectanceClass *own = ks_si_reflection_class(ks_si_context(), cls->id);
  return own ? own : cls;
}

using Step = KtStatus (*)(KtReflectanceClass *);
using Term = KtReflectanceTermFunc;

KtStatus run_all(SiContext *c, KtNat32 method) {
  if (!c || !c->light.classes) return 0;
  KtStatus s = 0;
  // Goes in id order and passes over emptied slots. The limit is read again on each pass, so a
  // class that a method creates is visited too. Statuses are OR-ed together, so a failing class
  // does not stop those after it.
  for (KtNat32 id = 0; id < c->light.class_next_id; ++id)
    if (KtReflectanceClass *r = c->light.classes[id])
      if (auto f = reinterpret_cast<Step>(r->methods[method])) s |= f(r);
  return s;
}

}  // namespace

// The quiet lookup: null for an id out of range and for a slot that is empty, without a
// diagnostic.
KtReflectanceClass *ks_si_reflection_class(SiContext *c, KtNat32 id) {
  if (!c || !c->light.classes || id >= c->light.class_next_id) return nullptr;
  return c->light.classes[id];
}

KtStatus ks_si_default_group_contribution(KtReflectanceClass *cls, KtShaderGlobals *globals, KtLightGroup *group,
                                          KtBitfield needed, KtColour *out, KtBoolean *contributed) {
  // Cleared ahead of the tests, so that a return for an inactive group tells the engine there is
  // nothing to scale or add.
  if (contributed) *contributed = 0;
  if (!cls || !group || !group->active) return 0;
  const KtStatus s = KiShadingInitialiseLightsFromLightGroup(group, needed);
  // The light status is returned even when the class has no term, since the lights have been
  // initialised by then.
  auto term = reinterpret_cast<Term>(resolve(cls)->methods[KI_REFLCLASS_METHOD_TERM]);
  if (!term) return s;
  // First the group's general list, then the one kept for this class. The term adds to *out, so
  // the second call builds on the first; contributed stays 0 if both lists are null.
  for (KtLightSample *list : {group->list_a, ks_si_group_class_list(group, cls->id)}) {
    if (!list) continue;
    term(cls, globals, list, out);
    if (contributed) *contributed = 1;
  }
  return s;
}

/* ---- public --------------------------------------------------------------------------------------- */

KI_API KtReflectanceClass *KiReflectanceClassCreate(KtNat32 id) {
  constexpr const char *kName = "KiReflectanceClassCreate";
  SiLightState *l = state();
  if (!l || !l->classes) return nullptr;
  // Built-in ids have had a slot since ks_si_init_reflection_classes, so the slot only needs to be
  // empty. If record_make fails, the slot stays null and the id can be tried again.
  if (id < KI_REFLCLASS_BUILT_IN) {
    if (l->classes[id]) {
      ki::diagnostic(si::kBad, KI_DIAG_REFLCLASS_TAKEN, si::kModule, kName, id);
      return nullptr;
    }
    return l->classes[id] = record_make(id);
  }
  // A new id must be exactly the next one, which keeps the table free of gaps that were never
  // filled.
  if (id == l->class_next_id) {
    // With ids 0 to 12 built in, the capacity starts at 13: creating id 13 grows it to 18, ids 14
    // to 17 fit, and id 18 grows it to 23.
    if (id >= l->class_capacity) {
      const KtNat32 capacity = l->class_capacity + kGrowth;
      auto *grown = static_cast<KtReflectanceClass **>(KiAllocate(capacity * sizeof(KtReflectanceClass *)));
      if (!grown) return nullptr;
      // The new slots must be null because lookups take any other value for a record. The old
      // table is freed only after its pointers are copied, and a failed allocation leaves it in
      // use.
      std::memset(grown, 0, capacity * sizeof *grown);
      std::memcpy(grown, l->classes, l->class_capacity * sizeof *grown);
      KiDeallocate(l->classes);
      l->classes = grown;
      l->class_capacity = capacity;
    }
    // Made before the slot and the counter change, so a failure leaves the next id as it was.
    KtReflectanceClass *r = record_make(id);
    if (!r) return nullptr;
    l->classes[id] = r;
    ++l->class_next_id;
    return r;
  }
  // An id below the counter can be taken again once its class has been destroyed; the counter does
  // not move.
  if (id < l->class_next_id && !l->classes[id]) return l->classes[id] = record_make(id);
  ki::diagnostic(si::kBad, KI_DIAG_REFLCLASS_UNAVAILABLE, si::kModule, kName, id, "KiReflectanceClassGetNextId");
  return nullptr;
}

KI_API KtStatus KiReflectanceClassDestroy(KtReflectanceClass *cls) {
  constexpr const char *kName = "KiReflectanceClassDestroy";
  if (!cls) return ki::diagnostic(si::kBad, KI_DIAG_LIGHTING_NULL_ARGUMENT, si::kModule, kName, KtInt32{1});
  SiLightState *l = state();
  // Read before the record is freed, because cls is usually that very record.
  const KtNat32 id = cls->id;
  if (!l || !l->classes || id >= l->class_next_id || !l->classes[id])
    return ki::diagnostic(si::kBad, KI_DIAG_REFLCLASS_UNKNOWN, si::kModule, kName, id);
  // Frees the calling thread's record for this id, which need not be the one cls points at. Copies
  // in other contexts stay, and the record's data pointer is not followed.
  KiDeallocate(l->classes[id]);
  // The null slot is what lets KiReflectanceClassCreate hand the id out again.
  l->classes[id] = nullptr;
  return 0;
}

KI_API KtStatus KiReflectanceClassGetNextId(KtNat32 *id) {
  if (!id)
    return ki::diagnostic(si::kBad, KI_DIAG_LIGHTING_NULL_ARGUMENT, si::kModule, "KiReflectanceClassGetNextId",
                          KtInt32{1});
  // Without a context the answer is 0, still with status 0.
  SiLightState *l = state();
  *id = l ? l->class_next_id : 0;
  return 0;
}

KI_API KtReflectanceClass *KiReflectanceClassFindById(KtNat32 id) {
  KtReflectanceClass *r = ks_si_reflection_class(ks_si_context(), id);
  if (!r) ki::diagnostic(si::kBad, KI_DIAG_REFLCLASS_UNKNOWN, si::kModule, "KiReflectanceClassFindById", id);
  return r;
}

KI_API void *KiReflectanceClassThreadData(KtReflectanceClass *cls, void *data, KtBoolean set) {
  if (!cls) {
    ki::diagnostic(si::kBad, KI_DIAG_LIGHTING_NULL_ARGUMENT, si::kModule, "KiReflectanceClassThreadData", KtInt32{1});
    return nullptr;
  }
  KtReflectanceClass *r = resolve(cls);
  // Storing and reading go to the same thread record, so a call with set returns the value just
  // stored.
  if (set) r->data = data;
  return r->data;
}

KI_API void *KiReflectanceClassGetData(KtReflectanceClass *cls) { return cls ? resolve(cls)->data : nullptr; }

KI_API void KiReflectanceClassSetData(KtReflectanceClass *cls, void *data) {
  if (cls) resolve(cls)->data = data;
}

// A null class also answers 0, which is itself a valid id.
KI_API KtNat32 KiReflectanceClassGetId(KtReflectanceClass *cls) { return cls ? cls->id : 0; }

KI_API KtFunc KiReflectanceClassGetMethod(KtReflectanceClass *cls, KtNat32 n) {
  return cls && n < KI_REFLCLASS_METHODS ? resolve(cls)->methods[n] : nullptr;
}

KI_API KtStatus KiReflectanceClassSetMethod(KtReflectanceClass *cls, KtNat32 n, KtFunc function) {
  if (!cls || n >= KI_REFLCLASS_METHODS) return si::kBad;
  // Changes the calling thread's record only; contexts copied earlier keep the method they were
  // copied with.
  resolve(cls)->methods[n] = function;
  return 0;
}

/* ---- module steps --------------------------------------------------------------------------------- */

KtStatus ks_si_init_reflection_classes(SiContext *c) {
  if (!c) return 0;
  SiLightState &l = c->light;
  l.classes = static_cast<KtReflectanceClass **>(KiAllocate(KI_REFLCLASS_BUILT_IN * sizeof(KtReflectanceClass *)));
  if (!l.classes) return si::kNoMemory;
  std::memset(l.classes, 0, KI_REFLCLASS_BUILT_IN * sizeof *l.classes);
  // The counter starts past the built-in range, so the first further id equals the capacity and
  // makes the table grow.
  l.class_next_id = l.class_capacity = KI_REFLCLASS_BUILT_IN;
  return 0;
}

// The records belong to their creators; only the table goes.
KtStatus ks_si_term_reflection_classes(SiContext *c) {
  if (!c) return 0;
  KiDeallocate(c->light.classes);
  c->light.classes = nullptr;
  c->light.class_next_id = c->light.class_capacity = 0;
  return 0;
}

KtStatus ks_si_refcl_copy_context(SiContext *source, SiContext *copy) {
  SiLightState &l = copy->light;
  // Set before any return, so that the copy never ends up pointing at the source's table. The
  // counters are not set here: the copy must already hold the source's, as lookups and
  // ks_si_refcl_destroy_context depend on them.
  l.classes = nullptr;
  const SiLightState &m = source->light;
  if (!m.classes) return 0;
  l.classes = static_cast<KtReflectanceClass **>(KiAllocate(m.class_capacity * sizeof(KtReflectanceClass *)));
  if (!l.classes) return si::kNoMemory;
  // Zeroed so that the clean-up after a failed record meets null slots instead of stray pointers.
  std::memset(l.classes, 0, m.class_capacity * sizeof *l.classes);
  for (KtNat32 id = 0; id < m.class_next_id; ++id) {
    if (!m.classes[id]) continue;
    auto *r = static_cast<KtReflectanceClass *>(KiAllocate(sizeof(KtReflectanceClass)));
    if (!r) {
      ks_si_refcl_destroy_context(copy);
      return si::kNoMemory;
    }
    // A shallow copy: both records share the data pointer until one thread sets its own.
    std::memcpy(r, m.classes[id], sizeof *r);
    l.classes[id] = r;
  }
  return 0;
}

// The counterpart of ks_si_refcl_copy_context: it frees the records as well as the table, unlike
// ks_si_term_reflection_classes. The table pointer is cleared, so a second call does nothing.
KtStatus ks_si_refcl_destroy_context(SiContext *c) {
  SiLightState &l = c->light;
  if (!l.classes) return 0;
  for (KtNat32 id = 0; id < l.class_next_id; ++id) KiDeallocate(l.classes[id]);
  KiDeallocate(l.classes);
  l.classes = nullptr;
  return 0;
}

// The methods receive the records of c. If they use the public data functions they reach the
// calling thread's record, which is the same one only when c is that thread's context.
KtStatus ks_si_prerender_reflection_classes(SiContext *c) { return run_all(c, KI_REFLCLASS_METHOD_PRERENDER); }
KtStatus ks_si_postrender_reflection_classes(SiContext *c) { return run_all(c, KI_REFLCLASS_METHOD_POSTRENDER); }
