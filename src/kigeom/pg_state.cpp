// Geometry states: caches of geometry derived from the application's scene, with
// dependency tracking. A state holds elements under keys in two namespaces, an
// element its queries, a query its results; a change notification invalidates
// results along the dependency chains and calls their subscribers. The module
// keeps a current state (the one the render lists come from) and a default one.
//
// Everything here is guarded by one recursive lock, held also while the
// call-backs of classes, elements and subscribers run: a call-back that calls
// back into the geometry state on its own thread goes through, and a
// notification passing through a query or result that it is already notifying
// does not enter it again.

#include "pg_internal.h"

namespace {

// Free-list ids of the records.
constexpr KtNat32 kListStates = 0x2000D;
constexpr KtNat32 kListElements = 0x2000E;
constexpr KtNat32 kListQueries = 0x2000F;
constexpr KtNat32 kListResults = 0x20010;
constexpr KtNat32 kListSubscribers = 0x20011;
constexpr KtNat32 kListDefinitions = 0x20011;  // the same id as the subscribers'

// Status that the entry points under "not provided" at the end answer with, without touching their
// arguments.
constexpr KtStatus kNotProvided = 0x100;
constexpr KtStatus kKeyAbsent = KI_STATUS_WARNING | KI_COND_VM;  // 0x20000022
// Classes 1 to 3 get their definitions at module start, and each new state gets an element with
// one query for each of them. Loops over the classes run from 1, as 0 is no tree key, so arrays
// are indexed with k - 1.
constexpr KtNat32 kStateClasses = 3;

// Null until the module's record exists and after it has gone. The entry points test this before
// they touch the free lists or trees.
inline PgStateRoot *root() {
  PgVars *v = g_pg;
  return v ? &v->geometry_state : nullptr;
}

// The class number itself, widened to pointer size, serves as the tree key: class 3 becomes the
// pointer value 3. It must not be dereferenced. Class 0 would give the null key, which the trees
// do not take.
inline void *class_key(KtNat32 class_id) { return reinterpret_cast<void *>(static_cast<uintptr_t>(class_id)); }

// The state lock for a scope (nothing when the module is down).
class Hold {
 public:
  // The lock handle is kept in the object, so the destructor releases the very lock taken here
  // even if the root's field changes in between. With no lock in place yet, as early in module
  // start, both ends do nothing.
  Hold() : lock_(root() ? root()->lock : nullptr) {
    if (lock_) KiThreadLockRecursive(lock_, &status_);
  }
  ~Hold() {
    if (lock_) KiThreadUnlockRecursive(lock_, &status_);
  }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;

 private:
  KtThreadLockRecursive lock_;
  KtStatus status_ = 0;
};

// Returns the diagnostic's status, so a caller can report and fail in one expression: callers OR
// it with KI_STATUS_BAD_ARG, or drop it when the report alone is wanted.
template <typename... Args> KtStatus warn(KtNat32 number, Args... args) {
  return ki::diagnostic(KI_STATUS_WARNING, number, KI_MODULE_GEOMETRY, args...);
}

// The state named, or the current one for null.
inline KtGeometryState *resolve(KtGeometryState *state) {
  // The state is handed on as a plain pointer with no use counted, so it is good for as long as
  // the caller holds the lock or a use of its own. Null comes back if there is no current state
  // either.
  if (state) return state;
  PgStateRoot *r = root();
  return r ? r->current : nullptr;
}

void *take(KtFreeList list) {
  // Returns the record as the free list gives it; each creator sets the fields itself before
  // handing it out.
  if (!list) return nullptr;
  return KiFreeListAllocate(list);
}

void count_below_zero(KtGeometryState *s) {
  // Reports the count and leaves it as it is; the caller carries on.
  if (s->use_count < 0) warn(KI_DIAG_GEOM_STATE_USE_COUNT, "KtGeometryState", static_cast<const void *>(s), s->use_count);
}

// The current state changes: the render-list record belongs to the old one.
void make_current(PgStateRoot *r, KtGeometryState *s) {
  // Use counts are not touched here. The caller moves the uses: KiGeometryStateSet before the
  // call, destroy_state after it.
  r->current = s;
  r->render_list_record = nullptr;
}

/* ---- default element operations: one query in the element's slot ------------------------------------ */

KtStatus element_add_query(KtGeometryElement *e, KtGeometryQuery *q) {
  // The slot holds one query, so an element with these operations has room for one. The back
  // pointer q->element is not set here but by KiGeometryElementAddQuery, once this has succeeded.
  if (!e) return KI_STATUS_BAD_ARG;
  e->slot = q;
  return 0;
}
// The class number is ignored: the single query is the answer for whatever class is asked, and
// null is a valid answer for an element with no query yet.
KtStatus element_get_query(KtGeometryElement *e, KtNat32, KtGeometryQuery **q) {
  if (!e || !q) return KI_STATUS_BAD_ARG;
  *q = static_cast<KtGeometryQuery *>(e->slot);
  return 0;
}
KtStatus element_remove_query(KtGeometryElement *e, KtGeometryQuery *) {
  if (!e) return KI_STATUS_BAD_ARG;
  e->slot = nullptr;
  return 0;
}
// Serves as both first_query and last_query in the table below, because a lone query is both ends
// of the sequence.
KtStatus element_end_query(KtGeometryElement *e, KtGeometryQuery **q) { return element_get_query(e, 0, q); }
// Gives the same query again rather than null. each_query takes a next equal to the present one as
// the end, so a walk over such an element visits its query once.
KtStatus element_next_query(KtGeometryElement *e, KtGeometryQuery *, KtGeometryQuery **next) {
  return element_get_query(e, 0, next);
}
// Kind 0 lets the notification go on through the element's queries; other kinds set stop. The
// queries' own notifiers may set stop anew afterwards.
KtStatus element_notify(KtGeometryElement *, KtNat32 kind, void *, KtBoolean *stop) {
  if (!stop) return KI_STATUS_BAD_ARG;
  *stop = kind != 0;
  return 0;
}

// The initialisers are positional, so their order must match the fields of KtGeometryElementOps.
// Elements made by KiGeometryElementCreate share this one table by pointer, so a change to it
// would reach them all.
KtGeometryElementOps g_default_operations = {element_add_query, element_get_query,  element_remove_query,
                                             element_end_query, element_next_query, element_end_query,
                                             element_notify};

/* ---- default query definition: one result in the query's slot ----------------------------------------- */

KtStatus query_add_result(KtGeometryQuery *q, void *, KtQueryResult *r) {
  // The key is ignored by these default functions: a query holds one result whatever key it is
  // asked for. A class that needs a result for each key has to replace the add, get, remove and
  // walking functions together, since they all rely on the same storage.
  if (!q) return KI_STATUS_BAD_ARG;
  q->slot = r;
  return 0;
}
KtStatus query_get_result(KtGeometryQuery *q, void *, KtQueryResult **r) {
  if (!q || !r) return KI_STATUS_BAD_ARG;
  *r = static_cast<KtQueryResult *>(q->slot);
  return 0;
}
KtStatus query_remove_result(KtGeometryQuery *q, void *, KtQueryResult *) {
  if (!q) return KI_STATUS_BAD_ARG;
  q->slot = nullptr;
  return 0;
}
// Stands for both the first and the last result, and next_result gives the same one again, so
// each_result ends after a single step.
KtStatus query_end_result(KtGeometryQuery *q, KtQueryResult **r) { return query_get_result(q, nullptr, r); }
KtStatus query_next_result(KtGeometryQuery *q, KtQueryResult *, KtQueryResult **next) {
  return query_get_result(q, nullptr, next);
}
KtStatus query_notify(KtGeometryElement *, KtGeometryQuery *, KtNat32 kind, void *, KtBoolean *stop) {
  if (!stop) return KI_STATUS_BAD_ARG;
  *stop = kind != 0;
  return 0;
}

// Class 1 (the input list): the result is the element's data.
KtStatus input_list_execute(KtGeometryQuery *q, void *, KtQueryResult *r) {
  // The value is the element's data pointer itself, not a copy, so the result does not own it. It
  // relies on q->element, which KiGeometryElementAddQuery sets; a query that is in no element
  // gives a null value.
  if (!q || !r) return KI_STATUS_BAD_ARG;
  r->value = q->element ? q->element->data : nullptr;
  return 0;
}

// Release function of the definition tree: removing a class or destroying the tree passes the
// record here. The definitions free list must therefore outlive the tree.
void definition_free(void *data) {
  PgStateRoot *r = root();
  if (data && r && r->definitions) KiFreeListDeallocate(r->definitions, data);
}

// The definition of the class: the tree's look-up status; a class entry without a
// record gives 0x20000022.
KtStatus find_definition(KtNat32 class_id, KtGeometryQueryDefinition **out) {
  *out = nullptr;
  PgStateRoot *r = root();
  if (!r || !r->definition_tree) return KI_STATUS_BAD_ARG;
  void *data = nullptr;
  const KtStatus s = KiBinaryTreeGetData(r->definition_tree, class_key(class_id), &data);
  // Any nonzero look-up status counts as not found here, warnings too, so callers that test for 0
  // can rely on a non-null record.
  if (s) return s;
  if (!data) return kKeyAbsent;
  *out = static_cast<KtGeometryQueryDefinition *>(data);
  return 0;
}

/* ---- walks ------------------------------------------------------------------------------------------- */

// Calls f on each query of the element, first to last; f answers whether to go on.
template <typename F> KtStatus each_query(KtGeometryElement *e, F f) {
  // The status gathers the bits of all steps with OR, so a warning from one query survives to the
  // end, while a failure ends the walk at once. An element with no operations or no first_query
  // counts as having no queries.
  const KtGeometryElementOps *ops = e->operations;
  if (!ops || !ops->first_query) return 0;
  KtGeometryQuery *q = nullptr, *last = nullptr;
  KtStatus s = ops->first_query(e, &q);
  if (KI_FAILED(s) || !q) return s;
  // The last query is looked up before the walk starts. It is later compared as a pointer value
  // and not dereferenced, so it does no harm if f has destroyed that query by then.
  if (ops->last_query) ops->last_query(e, &last);
  for (;;) {
    KtGeometryQuery *next = nullptr;
    const bool at_last = q == last || !ops->next_query;
    if (!at_last) ops->next_query(e, q, &next);  // before f, which may destroy q
    bool go_on = true;
    s |= f(q, &go_on);
    // Five things end the walk: a failure, f declining to go on, the known last query, no
    // successor, or a successor equal to the present query. The last case is what stops the
    // default operations, whose next is the query itself.
    if (KI_FAILED(s) || !go_on || at_last || !next || next == q) return s;
    q = next;
  }
}

// The same walk as each_query, over a query's results and through the functions of its definition.
// Here too the successor is fetched before f runs, because destroy_query frees the result inside
// f.
template <typename F> KtStatus each_result(KtGeometryQuery *q, F f) {
  const KtGeometryQueryDefinition *d = q->definition;
  if (!d || !d->first_result) return 0;
  KtQueryResult *r = nullptr, *last = nullptr;
  KtStatus s = d->first_result(q, &r);
  if (KI_FAILED(s) || !r) return s;
  if (d->last_result) d->last_result(q, &last);
  for (;;) {
    KtQueryResult *next = nullptr;
    const bool at_last = r == last || !d->next_result;
    if (!at_last) d->next_result(q, r, &next);
    bool go_on = true;
    s |= f(r, &go_on);
    if (KI_FAILED(s) || !go_on || at_last || !next || next == r) return s;
    r = next;
  }
}

// Calls f on the datum of every node of a ring, starting at the ring's handle.
template <typename F> KtStatus each_in_ring(KtGenericReference ring, F f) {
  // An empty ring is a null handle and counts as success.
  if (!ring) return 0;
  KtStatus s = 0;
  KtGenericReference n = ring;
  do {
    // The node's next is read after f returns, so f may act on the datum but must not free the
    // node or take it out of the ring.
    s |= f(n->datum);
    if (KI_FAILED(s)) return s;
    n = n->next;
  } while (n && n != ring);
  return s;
}

KtStatus ring_add(KtGenericReference *ring, void *datum) {
  // The new node holds the bare pointer; the datum is neither copied nor counted. No check is made
  // here for a datum that is already in the ring. If no node can be made, the ring is left as it
  // was.
  KtGenericReference node = KiGenericReferenceCreate(datum);
  if (!node) return KI_STATUS_NO_MEMORY;
  *ring = KiGenericReferenceAppend(node, *ring);
  return 0;
}

/* ---- notifications ----------------------------------------------------------------------------------------- */

KtStatus notify_result(KtGeometryElement *e, KtGeometryQuery *q, KtQueryResult *r, KtNat32 kind, void *data,
                       KtBoolean *stop) {
  if (!r || !stop) return KI_STATUS_BAD_ARG;
  // Kinds other than 0 do not concern results: the result keeps its validity and use count, and
  // stop tells the walk in notify_query to go no further.
  if (kind != 0) {
    *stop = 1;
    return 0;
  }
  *stop = 0;
  // The uses counted so far were of the old value, so the count starts again from 0. Clearing the
  // valid flag makes the next query execute the class anew: a result with count 2 and a valid
  // value goes to count 0 and not valid, then to count 1 and valid again after the next successful
  // query.
  r->use_count = 0;
  r->flags &= ~KI_QUERY_RESULT_VALID;
  if (r->busy) return 0;  // already being notified further up this chain
  // The mark is set before the dependents are visited. If A depends on B and B on A, a change of A
  // reaches B, comes back to A, finds it busy and returns 0. A has been invalidated by then, so
  // nothing is missed.
  r->busy = 1;
  KtStatus s = each_in_ring(r->dependents, [&](void *d) {
    return notify_result(e, q, static_cast<KtQueryResult *>(d), 0, data, stop);
  });
  // Subscribers come after the dependents, so when they are called the results further down the
  // chain are already marked as not valid. If a dependent fails, they are not called, but the busy
  // mark is still taken off below.
  if (!KI_FAILED(s))
    s |= each_in_ring(r->subscribers, [&](void *sub) {
      return KiSubscriberNotifyChange(static_cast<KtSubscriber *>(sub), e, q, r, 0, data, stop);
    });
  r->busy = 0;
  return s;
}

// The order is the class's own notifier, then the dependent queries, then this query's results.
// The element passed down the chain is the one the change started from, not the element each
// dependent belongs to.
KtStatus notify_query(KtGeometryElement *e, KtGeometryQuery *q, KtNat32 kind, void *data, KtBoolean *stop) {
  if (!q || !stop || !q->definition) return KI_STATUS_BAD_ARG;
  if (q->busy) return 0;  // a dependency loop, or a notification from inside this one
  q->busy = 1;
  KtStatus s = 0;
  if (KtQueryNotifyFunc f = q->definition->notify_change) {
    s = f(e, q, kind, data, stop);
    if (KI_FAILED(s)) {
      // The mark must come off on this early way out too, or the query would ignore later
      // notifications.
      q->busy = 0;
      return s;
    }
  }
  // Dependents are visited whatever stop says; stop is looked at only between results. With the
  // three standard queries, a change of kind 0 at query 1 goes down to query 2 and from there to
  // query 3, so the results of query 3 are invalidated first, then those of 2, then those of 1.
  s |= each_in_ring(q->dependents,
                    [&](void *d) { return notify_query(e, static_cast<KtGeometryQuery *>(d), kind, data, stop); });
  if (!KI_FAILED(s))
    s |= each_result(q, [&](KtQueryResult *r, bool *go_on) {
      const KtStatus rs = notify_result(e, q, r, kind, data, stop);
      *go_on = !*stop;
      return rs;
    });
  q->busy = 0;
  return s;
}

KtStatus notify_element(KtGeometryElement *e, KtNat32 kind, void *data, KtBoolean *stop) {
  if (!e || !stop || !e->operations) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  // The element's own notifier runs first, and a failure there keeps the queries from being
  // notified. A stop it sets does not: the flag is read after each query, so at least the first
  // one is visited.
  if (KtElementNotifyFunc f = e->operations->notify_change) {
    s = f(e, kind, data, stop);
    if (KI_FAILED(s)) return s;
  }
  return s | each_query(e, [&](KtGeometryQuery *q, bool *go_on) {
           const KtStatus qs = notify_query(e, q, kind, data, stop);
           *go_on = !*stop;
           return qs;
         });
}

/* ---- destruction --------------------------------------------------------------------------------------------- */

KtStatus destroy_result(KtQueryResult *r) {
  // Frees the two rings and the record. The null release function means that the dependents and
  // subscribers in the rings live on. The value is not released here either; that is the work of
  // the class's remove_result, which destroy_query calls beforehand.
  PgStateRoot *root_ = root();
  KtStatus s = 0;
  if (r->dependents) s |= KiGenericReferenceDestroy(r->dependents, nullptr);
  if (r->subscribers) s |= KiGenericReferenceDestroy(r->subscribers, nullptr);
  return s | KiFreeListDeallocate(root_->results, r);
}

KtStatus destroy_query(KtGeometryQuery *q) {
  KtStatus s = 0;
  if (const KtGeometryQueryDefinition *d = q->definition)
    s |= each_result(q, [&](KtQueryResult *r, bool *) {
      // The class takes the result out first, releasing what its value owns.
      KtStatus rs = d->remove_result ? d->remove_result(q, nullptr, r) : 0;
      return rs | destroy_result(r);
    });
  // After a failure the query record is kept, since results may still hang on it; the caller gets
  // the status.
  if (KI_FAILED(s)) return s;
  if (q->dependents) s |= KiGenericReferenceDestroy(q->dependents, nullptr);
  return s | KiFreeListDeallocate(root()->queries, q);
}

KtStatus destroy_element(KtGeometryElement *e) {
  KtStatus s = 0;
  if (const KtGeometryElementOps *ops = e->operations)
    s |= each_query(e, [&](KtGeometryQuery *q, bool *) {
      // The element lets go of the query before it is destroyed, so that its operations no longer
      // hold a pointer to a freed record. each_query has already fetched the successor by this
      // time.
      const KtStatus qs = ops->remove_query ? ops->remove_query(e, q) : 0;
      return qs | destroy_query(q);
    });
  if (KI_FAILED(s)) return s;
  return s | KiFreeListDeallocate(root()->elements, e);
}

// Destroys a state's record, its namespace-0 elements and both trees.
KtStatus destroy_state_record(KtGeometryState *st) {
  KtStatus s = 0;
  // The trees were made without a release function, so destroying a tree does not free the
  // elements in it. They have to be destroyed by this walk, before the tree itself goes.
  if (KtBinaryTree t = st->elements[0]) {
    void *key = nullptr;
    // A nonzero status here means that there is no first node, and the walk is skipped.
    if (KiBinaryTreeGetFirstNode(t, &key) == 0)
      for (;;) {
        void *data = nullptr;
        KiBinaryTreeGetData(t, key, &data);
        if (data) s |= destroy_element(static_cast<KtGeometryElement *>(data));
        void *next = nullptr;
        // Keys are visited in rising order. A next key that is not greater than the present one
        // ends the loop, so it cannot run for ever if the tree answers the last key with the same
        // or the first one.
        if (KiBinaryTreeGetNextNode(key, t, &next) != 0 ||
            reinterpret_cast<uintptr_t>(next) <= reinterpret_cast<uintptr_t>(key))
          break;
        key = next;
      }
  }
  for (KtBinaryTree &t : st->elements)
    if (t) {
      s |= KiBinaryTreeDestroy(t);
      t = nullptr;
    }
  // The free list is reached through the root, so the states list must still exist when a state
  // goes; module end keeps to that order.
  return s | KiFreeListDeallocate(root()->states, st);
}

// Gives up one use and destroys the record when the last is gone. With force, used at module end,
// the default state may go too and the record is destroyed whatever its count.
KtStatus destroy_state(KtGeometryState *st, bool force) {
  PgStateRoot *r = root();
  if (!st || !r) return warn(KI_DIAG_GEOM_STATE_DESTROY_NULL, "KtGeometryState") | KI_STATUS_BAD_ARG;
  if (!force && st == r->default_state) return warn(KI_DIAG_GEOM_STATE_DEFAULT) | KI_STATUS_BAD_ARG;
  st->use_count -= 1;
  count_below_zero(st);
  if (!force) {
    // For example, a state that was created (count 1) and made current (count 2) drops to 1 here
    // and lives on with a warning. Making another state current first brings it to 1, and
    // destroying it then reaches 0 and frees it.
    if (st->use_count != 0) {
      if (st == r->current) warn(KI_DIAG_GEOM_STATE_IN_USE);
      return 0;
    }
    // The last use went while the state was still current. The default state takes its place and
    // gains the use that being current stands for, so the module is not left pointing at a freed
    // record.
    if (st == r->current) {
      warn(KI_DIAG_GEOM_STATE_CURRENT);
      make_current(r, r->default_state);
      if (r->default_state) r->default_state->use_count += 1;
    }
  }
  // Reached with the state still current in the forced case, since the branch above has already
  // put the default state in its place.
  if (st == r->current) make_current(r, nullptr);
  return destroy_state_record(st);
}

/* ---- element trees ---------------------------------------------------------------------------------------- */

bool namespace_ok(const char *operation, KtNat32 name_space) {
  // The number indexes the two trees in a state's elements array, so callers must pass through
  // here before using it. The type is unsigned, which makes one comparison enough.
  if (name_space <= 1) return true;
  warn(KI_DIAG_GEOM_STATE_NAMESPACE, operation, name_space);
  return false;
}

// Makes an element with one query of the class, not yet in any state.
KtStatus make_class_element(KtNat32 class_id, KtGeometryElement **element) {
  *element = nullptr;
  KtGeometryElement *e = KiGeometryElementCreate();
  KtGeometryQuery *q = KiGeometryQueryCreate();
  KtStatus s = (e && q) ? 0 : KI_STATUS_NO_MEMORY;
  // The class is set before the query goes into the element, so a query found through the element
  // has its definition in place.
  if (!s) s = KiGeometryQuerySetClass(q, class_id);
  if (!KI_FAILED(s)) s |= KiGeometryElementAddQuery(e, q);
  // The records go straight back to their free lists rather than through destroy_element: they
  // hold no results or rings at this point, and either of them may be missing.
  if (KI_FAILED(s)) {
    if (q) KiFreeListDeallocate(root()->queries, q);
    if (e) KiFreeListDeallocate(root()->elements, e);
    return s;
  }
  *element = e;
  return s;
}

KtStatus element_query(KtGeometryElement *e, KtNat32 class_id, void *key, KtQueryResult **out) {
  KtGeometryQuery *q = nullptr;
  KtStatus s = KiGeometryElementGetQuery(e, class_id, &q);
  // With no query the status is returned and the caller's result stays null, as the public
  // functions set it before calling.
  if (KI_FAILED(s) || !q) return s;
  KtQueryResult *r = nullptr;
  s = KiGeometryQueryGetResult(q, key, &r);
  if (KI_FAILED(s)) return s;
  if (r) {
    // The use is counted before execution, so the class's execute function already sees the result
    // in use. A valid result is handed out again without executing, unless its ALWAYS flag asks
    // for a fresh run each time.
    r->use_count += 1;
    if (!(r->flags & KI_QUERY_RESULT_VALID) || (r->flags & KI_QUERY_RESULT_ALWAYS))
      s = KiGeometryQueryExecute(q, key, r);
  } else {
    r = KiQueryResultCreate();
    if (!r) return KI_STATUS_NO_MEMORY;
    // A new result starts with the caller's use. It is added to the query before it is executed,
    // so if execution fails the query still holds it, not valid and with its count back at 0; the
    // next query for it finds it, counts to 1 and tries again.
    r->use_count = 1;
    s = KiGeometryQueryAddResult(q, key, r);
    if (KI_FAILED(s)) {
      // Not held by the query: nothing would ever release it.
      destroy_result(r);
      return s;
    }
    s = KiGeometryQueryExecute(q, key, r);
  }
  if (!KI_FAILED(s)) {
    *out = r;
    return 0;
  }
  // The caller gets no result on failure, so the use counted for it above is taken back.
  r->use_count -= 1;
  return s;
}

}  // namespace

/* ---- module start and end ---------------------------------------------------------------------------------- */

KtStatus ks_pg_init_geometry_state(void) {
  // Expects the module's record in g_pg to exist. The order below matters: free lists first, then
  // the lock, the tree and the default operations, then the class definitions, and last the
  // default state, which is built from all of these.
  PgStateRoot *r = root();
  r->current = r->default_state = nullptr;
  r->render_list_record = nullptr;
  r->definition_tree = nullptr;
  struct {
    KtFreeList *list;
    KtNat32 id, size;
  } const lists[] = {
      {&r->states, kListStates, sizeof(KtGeometryState)},
      {&r->elements, kListElements, sizeof(KtGeometryElement)},
      {&r->queries, kListQueries, sizeof(KtGeometryQuery)},
      {&r->results, kListResults, sizeof(KtQueryResult)},
      {&r->subscribers, kListSubscribers, sizeof(KtSubscriber)},
      {&r->definitions, kListDefinitions, sizeof(KtGeometryQueryDefinition)},
  };
  // All handles are set to null before the first list is made, so the clean-up below can tell made
  // lists from the rest. If the third cannot be made, the first two are destroyed and the others
  // skipped.
  for (const auto &l : lists) *l.list = nullptr;
  for (const auto &l : lists) {
    *l.list = ks_pg_free_list_create(l.id, l.size);
    if (!*l.list) {
      for (const auto &m : lists)
        if (*m.list) {
          KiFreeListDestroy(*m.list);
          *m.list = nullptr;
        }
      return KI_STATUS_NO_MEMORY;
    }
  }
  r->lock = KiThreadLockRecursiveCreate();
  r->definition_tree = KiBinaryTreeCreate(definition_free);
  // Must be set before the first element is made, because KiGeometryElementCreate copies this
  // pointer into each element.
  r->default_operations = &g_default_operations;
  if (!r->lock || !r->definition_tree) return KI_STATUS_NO_MEMORY;
  // The classes of the input, render and shadow lists, with what their parts gave.
  for (KtNat32 k = 1; k <= kStateClasses; ++k) {
    if (KiGeometryQueryDefinitionCreate(k) != 0) return KI_STATUS_NO_MEMORY;
    KtGeometryQueryDefinition *d = nullptr;
    find_definition(k, &d);
    const PgQueryClassCallBacks &c = r->list_classes[k - 1];
    // A class given no execute function keeps null, except the input list, which falls back on
    // input_list_execute. Executing a query of a class without one gives KI_STATUS_BAD_ARG.
    d->execute = c.execute ? c.execute : (k == KI_QUERY_CLASS_INPUT_LIST ? input_list_execute : nullptr);
    // Replaced only if the class brings its own, since the definition already has working defaults
    // for notifying and removing. There is no default for clear, so that field takes whatever was
    // given, null included.
    if (c.change) d->notify_change = c.change;
    d->clear = c.clear;
    if (c.remove) d->remove_result = c.remove;
  }
  KtGeometryState *st = KiGeometryStateCreate();
  if (!st) return KI_STATUS_NO_MEMORY;
  // The default state ends up with count 2: one from its creation and one for being current.
  r->default_state = st;
  return KiGeometryStateSet(st);
}

KtStatus ks_pg_term_geometry_state(void) {
  PgStateRoot *r = root();
  if (!r) return 0;
  KtStatus s = 0;
  {
    // The lock is held in an inner scope so that it is released before it is destroyed below.
    Hold hold;
    // The state goes first because destroying its queries reads their definitions. The definition
    // tree follows, its records going back to the definitions list, and the free lists come last.
    if (r->default_state) s |= destroy_state(r->default_state, true);
    r->default_state = nullptr;
    make_current(r, nullptr);
    if (r->definition_tree) s |= KiBinaryTreeDestroy(r->definition_tree);
    r->definition_tree = nullptr;
    for (KtFreeList *l : {&r->states, &r->elements, &r->queries, &r->results, &r->subscribers, &r->definitions})
      if (*l) {
        s |= KiFreeListDestroy(*l);
        *l = nullptr;
      }
    r->default_operations = nullptr;
  }
  if (r->lock) s |= KiThreadLockRecursiveDestroy(r->lock);
  r->lock = nullptr;
  return s;
}

/* ---- creation and destruction -------------------------------------------------------------------------------- */

KI_API KtGeometryState *KiGeometryStateCreate(void) {
  PgStateRoot *r = root();
  if (!r) return nullptr;
  Hold hold;
  auto *st = static_cast<KtGeometryState *>(take(r->states));
  if (!st) return nullptr;
  *st = KtGeometryState{};
  // This first use belongs to the caller, who gives it back with KiGeometryStateDestroy.
  st->use_count = 1;
  st->elements[0] = KiBinaryTreeCreate(nullptr);
  st->elements[1] = KiBinaryTreeCreate(nullptr);
  // Kept beside the tree so that the queries can be linked to each other once all three elements
  // exist.
  KtGeometryElement *e[kStateClasses] = {};
  bool ok = st->elements[0] && st->elements[1];
  for (KtNat32 k = 1; ok && k <= kStateClasses; ++k) {
    ok = !KI_FAILED(make_class_element(k, &e[k - 1]));
    if (ok) ok = KiBinaryTreeInsert(st->elements[0], class_key(k), e[k - 1]) == 0;
    // An element that did not get into the tree would be missed by destroy_state_record below, so
    // it is destroyed here on its own.
    if (!ok && e[k - 1]) {
      destroy_element(e[k - 1]);
      e[k - 1] = nullptr;
    }
  }
  // Query 2 depends on query 1, query 3 on query 2.
  for (KtNat32 k = 1; ok && k < kStateClasses; ++k)
    ok = KiGeometryQueryAddDependent(static_cast<KtGeometryQuery *>(e[k - 1]->slot),
                                     static_cast<KtGeometryQuery *>(e[k]->slot)) == 0;
  // Elements that did get into the tree are released with it, along with whichever trees were
  // made.
  if (!ok) {
    destroy_state_record(st);
    return nullptr;
  }
  return st;
}

KI_API KtStatus KiGeometryStateDestroy(KtGeometryState *state) {
  Hold hold;
  return destroy_state(state, false);
}

KI_API KtGeometryElement *KiGeometryElementCreate(void) {
  PgStateRoot *r = root();
  if (!r) return nullptr;
  auto *e = static_cast<KtGeometryElement *>(take(r->elements));
  if (!e) return nullptr;
  e->data = nullptr;
  // The new element is in no state and has no query; both are added by separate calls.
  e->operations = r->default_operations;
  e->slot = nullptr;
  return e;
}

KI_API KtStatus KiGeometryElementDestroy(KtGeometryElement *e) {
  PgStateRoot *r = root();
  if (!e || !r) return warn(KI_DIAG_GEOM_STATE_DESTROY_NULL, "KtGeometryElement") | KI_STATUS_BAD_ARG;
  Hold hold;
  if (!e->operations) {
    // Its queries cannot be reached; the record goes all the same.
    warn(KI_DIAG_GEOM_STATE_DESTROY_NULL, "KtGeometryElement");
    return KiFreeListDeallocate(r->elements, e) | KI_STATUS_BAD_ARG;
  }
  // The element is not looked for in any state's trees. One that is still under a key must first
  // be taken out with KiGeometryStateRemoveElement, or the tree would keep a pointer to a freed
  // record.
  return destroy_element(e);
}

KI_API KtGeometryQuery *KiGeometryQueryCreate(void) {
  PgStateRoot *r = root();
  if (!r) return nullptr;
  auto *q = static_cast<KtGeometryQuery *>(take(r->queries));
  // A new query has no class and no definition yet. KiGeometryQuerySetClass must come before it is
  // asked for results, since those calls go through the definition.
  if (q) *q = KtGeometryQuery{};
  return q;
}

KI_API KtStatus KiGeometryQueryDestroy(KtGeometryQuery *q) {
  PgStateRoot *r = root();
  if (!q || !r) return warn(KI_DIAG_GEOM_STATE_DESTROY_NULL, "KtGeometryQuery") | KI_STATUS_BAD_ARG;
  Hold hold;
  if (!q->definition) {
    // Its results cannot be reached; the record and its ring go all the same.
    warn(KI_DIAG_GEOM_STATE_DESTROY_NULL, "KtGeometryQuery");
    KtStatus s = q->dependents ? KiGenericReferenceDestroy(q->dependents, nullptr) : 0;
    return s | KiFreeListDeallocate(r->queries, q) | KI_STATUS_BAD_ARG;
  }
  // Takes the results along, but does not tell the element that holds the query; the query should
  // be out of its element by then.
  return destroy_query(q);
}

KI_API KtQueryResult *KiQueryResultCreate(void) {
  PgStateRoot *r = root();
  if (!r) return nullptr;
  auto *res = static_cast<KtQueryResult *>(take(r->results));
  if (res) *res = KtQueryResult{};
  return res;
}

KI_API KtStatus KiQueryResultDestroy(KtQueryResult *res) {
  if (!res || !root()) return warn(KI_DIAG_GEOM_STATE_DESTROY_NULL, "KtQueryResult") | KI_STATUS_BAD_ARG;
  Hold hold;
  // Does not detach the result from its query and does not release the value; both are left to the
  // caller.
  return destroy_result(res);
}

KI_API KtSubscriber *KiSubscriberCreate(void) {
  PgStateRoot *r = root();
  if (!r) return nullptr;
  auto *sub = static_cast<KtSubscriber *>(take(r->subscribers));
  // A subscriber without a function is allowed: KiSubscriberNotifyChange passes over it with
  // status 0.
  if (sub) sub->notify = nullptr;
  return sub;
}

KI_API KtStatus KiSubscriberDestroy(KtSubscriber *sub) {
  PgStateRoot *r = root();
  if (!sub || !r) return warn(KI_DIAG_GEOM_STATE_DESTROY_NULL, "KtSubscriber") | KI_STATUS_BAD_ARG;
  return KiFreeListDeallocate(r->subscribers, sub);
}

KI_API KtStatus KiGeometryQueryDefinitionCreate(KtNat32 class_id) {
  PgStateRoot *r = root();
  // Class 0 cannot be a tree key.
  if (!r || !r->definition_tree || class_id == 0) return KI_STATUS_BAD_ARG;
  Hold hold;
  void *data = nullptr;
  // A class is defined once; a second definition is refused and the first one stays as it is.
  if (KiBinaryTreeGetData(r->definition_tree, class_key(class_id), &data) == 0) return KI_STATUS_BAD_ARG;
  auto *d = static_cast<KtGeometryQueryDefinition *>(take(r->definitions));
  if (!d) return KI_STATUS_NO_MEMORY;
  *d = KtGeometryQueryDefinition{nullptr,          query_notify,        nullptr,
                                 query_add_result, query_get_result,    query_remove_result,
                                 query_end_result, query_next_result,   query_end_result};
  const KtStatus s = KiBinaryTreeInsert(r->definition_tree, class_key(class_id), d);
  // The tree did not take the record, so its release function will not see it and it has to be
  // returned here.
  if (s) KiFreeListDeallocate(r->definitions, d);
  return s;
}

KI_API KtStatus KiGeometryQueryDefinitionDestroy(KtNat32 class_id) {
  PgStateRoot *r = root();
  if (!r || !r->definition_tree) return KI_STATUS_BAD_ARG;
  Hold hold;
  // Queries keep a plain pointer to their definition, so no query of the class may still be in use
  // when it is destroyed.
  return KiBinaryTreeRemove(r->definition_tree, class_key(class_id));  // frees the record
}

/* ---- states ---------------------------------------------------------------------------------------------------- */

KI_API KtStatus KiGeometryStateSet(KtGeometryState *state) {
  PgStateRoot *r = root();
  if (!state || !r) return warn(KI_DIAG_GEOM_STATE_SET_NULL) | KI_STATUS_BAD_ARG;
  Hold hold;
  // The new state gains its use before the old one loses its own, so setting the state that is
  // already current goes from 2 to 3 and back to 2 without passing through a lower count.
  state->use_count += 1;
  if (KtGeometryState *old = r->current) {
    old->use_count -= 1;
    count_below_zero(old);
  }
  make_current(r, state);
  return 0;
}

KI_API KtGeometryState *KiGeometryStateGet(void) {
  Hold hold;
  // No use is counted for the caller, who must not give one back for it.
  return resolve(nullptr);
}

KI_API KtStatus KiGeometryStateGetElement(KtGeometryState *state, KtNat32 name_space, void *key,
                                          KtGeometryElement **element) {
  if (!element) return KI_STATUS_BAD_ARG;
  *element = nullptr;
  Hold hold;
  KtGeometryState *st = resolve(state);
  if (!st) return warn(KI_DIAG_GEOM_STATE_NO_STATE, "KtGeometryState") | KI_STATUS_BAD_ARG;
  if (!namespace_ok("KiGeometryStateGetElement", name_space)) return KI_STATUS_BAD_ARG;
  KtBinaryTree t = st->elements[name_space];
  if (!t) return 0;
  void *data = nullptr;
  // A key that is not there is no error: the answer is null.
  if (KiBinaryTreeGetData(t, key, &data) == 0) *element = static_cast<KtGeometryElement *>(data);
  return 0;
}

KI_API KtStatus KiGeometryStateAddElement(KtGeometryState *state, KtNat32 name_space, void *key,
                                          KtGeometryElement *element) {
  Hold hold;
  KtGeometryState *st = resolve(state);
  if (!st) return KI_STATUS_BAD_ARG;
  if (!namespace_ok("KiGeometryStateAddElement", name_space)) return KI_STATUS_BAD_ARG;
  // The element is held by pointer. Once in namespace 0 it is destroyed with the state.
  if (!element) return warn(KI_DIAG_GEOM_STATE_ADD_NULL) | KI_STATUS_BAD_ARG;
  KtBinaryTree t = st->elements[name_space];
  if (!t) return 0;
  if (!key) return KI_STATUS_BAD_ARG;  // null is no key of a tree
  void *data = nullptr;
  // An element already under the key is not replaced; it must be removed first, which also lets
  // its dependents hear of the change.
  if (KiBinaryTreeGetData(t, key, &data) == 0)
    return warn(KI_DIAG_GEOM_STATE_KEY_PRESENT, static_cast<const void *>(st), static_cast<const void *>(key),
                name_space) |
           KI_STATUS_BAD_ARG;
  return KiBinaryTreeInsert(t, key, element);
}

KI_API KtStatus KiGeometryStateRemoveElement(KtGeometryState *state, KtNat32 name_space, void *key) {
  Hold hold;
  KtGeometryState *st = resolve(state);
  if (!st) return KI_STATUS_BAD_ARG;
  if (!namespace_ok("KiGeometryStateRemoveElement", name_space)) return KI_STATUS_BAD_ARG;
  KtBinaryTree t = st->elements[name_space];
  void *data = nullptr;
  if (!t || KiBinaryTreeGetData(t, key, &data) != 0) {
    warn(KI_DIAG_GEOM_STATE_KEY_ABSENT, static_cast<const void *>(key), name_space, static_cast<const void *>(st));
    return kKeyAbsent;
  }
  // The tree has no release function, so the element survives its removal and passes to the
  // caller, who has to destroy it. Its pointer was fetched above because the key no longer leads
  // to it after this.
  KtStatus s = KiBinaryTreeRemove(t, key);
  auto *e = static_cast<KtGeometryElement *>(data);
  // Notified after the removal, so a call-back that looks up the key no longer finds the element.
  if (e && e->operations && e->operations->notify_change) {
    KtBoolean stop = 0;
    s |= notify_element(e, KI_GEOMETRY_CHANGE_REMOVED, nullptr, &stop);
  }
  return s;
}

KI_API KtStatus KiGeometryStateElementSetData(KtGeometryState *state, void *key, void *data) {
  Hold hold;
  KtGeometryState *st = resolve(state);
  if (!st) return warn(KI_DIAG_GEOM_STATE_NULL_ARG, "KtGeometryState") | KI_STATUS_BAD_ARG;
  KtGeometryElement *e = nullptr;
  // The element must already be there, in namespace 0; setting data does not make one.
  KtStatus s = KiGeometryStateGetElement(st, 0, key, &e);
  if (KI_FAILED(s)) return s;
  if (!e) return warn(KI_DIAG_GEOM_STATE_NULL_ARG, "KtGeometryElement") | KI_STATUS_BAD_ARG;
  return KiGeometryElementSetData(e, data);
}

KI_API KtStatus KiGeometryStateSetInputList(KtGeometryState *state, _pref *list) {
  Hold hold;
  KtGeometryState *st = resolve(state);
  if (!st) return warn(KI_DIAG_GEOM_STATE_NULL_ARG, "KtGeometryState") | KI_STATUS_BAD_ARG;
  // The list is kept in two places: here for KiGeometryStateGetInputList, and as the data of the
  // input-list element, where input_list_execute finds it and where setting it starts the
  // notification. Change them together. The former list is not released.
  st->input_list = list;
  return KiGeometryStateElementSetData(st, class_key(KI_QUERY_CLASS_INPUT_LIST), list);
}

KI_API KtStatus KiGeometryStateGetInputList(KtGeometryState *state, _pref **list) {
  if (!list) return KI_STATUS_BAD_ARG;
  *list = nullptr;
  Hold hold;
  KtGeometryState *st = resolve(state);
  if (!st) return warn(KI_DIAG_GEOM_STATE_NO_STATE, "KtGeometryState") | KI_STATUS_BAD_ARG;
  *list = st->input_list;
  return 0;
}

KI_API KtStatus KiGeometryStateSetContext(KtGeometryState *state, void *context) {
  KtStatus s = 0;
  {
    Hold hold;
    KtGeometryState *st = resolve(state);
    if (!st) return KI_STATUS_BAD_ARG;
    st->context = context;
  }
  // The scene bounds depend on the context (render list or input list); they are
  // invalidated through the module's bounds reset once bounds are provided.
  using Reset = KtStatus (*)(void);
  // Runs after the scope above has given its hold of the lock back, and is skipped if no such
  // call-back is provided. Its status becomes this function's result.
  if (auto reset = ki::callback<Reset>(0x2045Eu)) s |= reset();
  return s;
}

KI_API KtStatus KiGeometryStateGetContext(KtGeometryState *state, void **context) {
  if (!context) return KI_STATUS_BAD_ARG;
  *context = nullptr;
  Hold hold;
  KtGeometryState *st = resolve(state);
  if (!st) return KI_STATUS_BAD_ARG;
  *context = st->context;
  return 0;
}

KI_API KtStatus KiGeometryStateQuery(KtGeometryState *state, KtNat32 class_id, void *key, KtQueryResult **result) {
  if (!result) return KI_STATUS_BAD_ARG;
  *result = nullptr;
  Hold hold;
  KtGeometryState *st = resolve(state);
  KtGeometryElement *e = nullptr;
  // With no state at all this call reports it and fails, so st is known to be non-null further on.
  KtStatus s = KiGeometryStateGetElement(st, 0, class_key(class_id), &e);
  if (KI_FAILED(s)) return s;
  // Elements made here are keyed by their class number. For a class 4 that has a definition, the
  // first query makes an element under key 4 and later ones come through this line.
  if (e) return KiGeometryElementQuery(e, class_id, key, result);
  // First query of the class in this state: its element and query are made.
  s = make_class_element(class_id, &e);
  if (KI_FAILED(s)) return s;
  s |= KiGeometryStateAddElement(st, 0, class_key(class_id), e);
  if (KI_FAILED(s)) {
    // The query is already in the element and is destroyed with it.
    destroy_element(e);
    return s;
  }
  return s | KiGeometryElementQuery(e, class_id, key, result);
}

KI_API KtStatus KiGeometryStateQueryClear(KtGeometryState *state, KtNat32 class_id, void *key, void *data) {
  Hold hold;
  KtGeometryElement *e = nullptr;
  // A class not queried before in this state has no element, and there is nothing to clear; unlike
  // KiGeometryStateQuery, this does not make one.
  KtStatus s = KiGeometryStateGetElement(state, 0, class_key(class_id), &e);
  if (KI_FAILED(s) || !e) return s;
  return KiGeometryElementQueryClear(e, class_id, key, data);
}

/* ---- elements ------------------------------------------------------------------------------------------------ */

KI_API KtStatus KiGeometryElementSetData(KtGeometryElement *e, void *data) {
  if (!e) return warn(KI_DIAG_GEOM_STATE_NULL_ARG, "KtGeometryElement") | KI_STATUS_BAD_ARG;
  Hold hold;
  // Stored before the notification, so call-backs that look at the element see the new data. The
  // old pointer is overwritten without being released.
  e->data = data;
  if (!e->operations || !e->operations->notify_change) return 0;
  KtBoolean stop = 1;
  return notify_element(e, KI_GEOMETRY_CHANGE_DATA, data, &stop);
}

KI_API KtStatus KiGeometryElementAddQuery(KtGeometryElement *e, KtGeometryQuery *q) {
  if (!e) return warn(KI_DIAG_GEOM_STATE_NULL_ARG, "KtGeometryElement") | KI_STATUS_BAD_ARG;
  if (!q || !e->operations || !e->operations->add_query) return KI_STATUS_BAD_ARG;
  Hold hold;
  const KtStatus s = e->operations->add_query(e, q);
  // Set only once the element has accepted the query, so a refused query does not point at an
  // element that does not hold it.
  if (!KI_FAILED(s)) q->element = e;
  return s;
}

KI_API KtStatus KiGeometryElementGetQuery(KtGeometryElement *e, KtNat32 class_id, KtGeometryQuery **q) {
  if (!q) return KI_STATUS_BAD_ARG;
  *q = nullptr;
  if (!e) return warn(KI_DIAG_GEOM_STATE_NO_STATE, "KtGeometryState") | KI_STATUS_BAD_ARG;
  if (!e->operations || !e->operations->get_query) return KI_STATUS_BAD_ARG;
  Hold hold;
  return e->operations->get_query(e, class_id, q);
}

KI_API KtStatus KiGeometryElementQuery(KtGeometryElement *e, KtNat32 class_id, void *key, KtQueryResult **result) {
  if (!result) return KI_STATUS_BAD_ARG;
  *result = nullptr;
  Hold hold;
  return element_query(e, class_id, key, result);
}

KI_API KtStatus KiGeometryElementQueryClear(KtGeometryElement *e, KtNat32 class_id, void *key, void *data) {
  Hold hold;
  KtGeometryQuery *q = nullptr;
  KtStatus s = KiGeometryElementGetQuery(e, class_id, &q);
  if (KI_FAILED(s) || !q) return s;
  return KiGeometryQueryClear(q, key, data);
}

KI_API KtStatus KiGeometryElementNotifyChange(KtGeometryElement *e, KtNat32 kind, void *data, KtBoolean *stop) {
  Hold hold;
  return notify_element(e, kind, data, stop);
}

/* ---- queries ----------------------------------------------------------------------------------------------------- */

KI_API KtStatus KiGeometryQuerySetClass(KtGeometryQuery *q, KtNat32 class_id) {
  if (!q) return KI_STATUS_BAD_ARG;
  Hold hold;
  KtGeometryQueryDefinition *d = nullptr;
  const KtStatus s = find_definition(class_id, &d);
  if (s == 0) {
    // Both fields change together, and on a failed look-up the query keeps its former class. Since
    // the definition is shared by pointer, a call-back set later also takes effect for queries
    // that already exist.
    q->class_id = class_id;
    q->definition = d;
  }
  return s;
}

// Changes the class's one definition, and with it the queries of that class in all states. The
// function must have the signature that belongs to the kind, as the cast does not check it. Null
// is accepted: without first_result, for example, the query's results are passed over by
// notification and destruction.
KI_API KtStatus KiGeometryQuerySetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc function) {
  if (kind > KI_QUERY_CB_LAST_RESULT) return KI_STATUS_BAD_ARG;
  Hold hold;
  KtGeometryQueryDefinition *d = nullptr;
  const KtStatus s = find_definition(class_id, &d);
  if (s) return s;
  switch (kind) {
    case KI_QUERY_CB_EXECUTE: d->execute = reinterpret_cast<KtQueryExecuteFunc>(function); break;
    case KI_QUERY_CB_ADD_RESULT: d->add_result = reinterpret_cast<KtQueryAddResultFunc>(function); break;
    case KI_QUERY_CB_GET_RESULT: d->get_result = reinterpret_cast<KtQueryGetResultFunc>(function); break;
    case KI_QUERY_CB_REMOVE_RESULT: d->remove_result = reinterpret_cast<KtQueryRemoveResultFunc>(function); break;
    case KI_QUERY_CB_NOTIFY_CHANGE: d->notify_change = reinterpret_cast<KtQueryNotifyFunc>(function); break;
    case KI_QUERY_CB_CLEAR: d->clear = reinterpret_cast<KtQueryClearFunc>(function); break;
    case KI_QUERY_CB_FIRST_RESULT: d->first_result = reinterpret_cast<KtQueryEndResultFunc>(function); break;
    case KI_QUERY_CB_NEXT_RESULT: d->next_result = reinterpret_cast<KtQueryNextResultFunc>(function); break;
    // Can only be KI_QUERY_CB_LAST_RESULT, because larger kinds were turned away at the top.
    default: d->last_result = reinterpret_cast<KtQueryEndResultFunc>(function); break;
  }
  return 0;
}

KI_API KtStatus KiGeometryQueryGetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc *function) {
  if (!function) return KI_STATUS_BAD_ARG;
  *function = nullptr;
  if (kind > KI_QUERY_CB_LAST_RESULT) return KI_STATUS_BAD_ARG;
  Hold hold;
  KtGeometryQueryDefinition *d = nullptr;
  const KtStatus s = find_definition(class_id, &d);
  if (s) return s;
  using ki::as_func;
  // Indexed by kind, so the entries must stand in the order of the KI_QUERY_CB_ values; the range
  // check above keeps the index inside the table. A new kind needs an entry here and a case in
  // KiGeometryQuerySetCallBack.
  const KtFunc by_kind[] = {as_func(d->execute),       as_func(d->add_result),   as_func(d->get_result),
                            as_func(d->remove_result), as_func(d->notify_change), as_func(d->clear),
                            as_func(d->first_result),  as_func(d->next_result),  as_func(d->last_result)};
  *function = by_kind[kind];
  return 0;
}

KI_API KtStatus KiGeometryQueryAddResult(KtGeometryQuery *q, void *key, KtQueryResult *result) {
  if (!q) return warn(KI_DIAG_GEOM_STATE_NULL_ARG, "KtGeometryQuery") | KI_STATUS_BAD_ARG;
  if (!q->definition || !q->definition->add_result) return KI_STATUS_BAD_ARG;
  Hold hold;
  return q->definition->add_result(q, key, result);
}

KI_API KtStatus KiGeometryQueryGetResult(KtGeometryQuery *q, void *key, KtQueryResult **result) {
  if (!result) return KI_STATUS_BAD_ARG;
  *result = nullptr;
  if (!q) return warn(KI_DIAG_GEOM_STATE_NULL_ARG, "KtGeometryQuery") | KI_STATUS_BAD_ARG;
  if (!q->definition || !q->definition->get_result) return KI_STATUS_BAD_ARG;
  Hold hold;
  return q->definition->get_result(q, key, result);
}

KI_API KtStatus KiGeometryQueryExecute(KtGeometryQuery *q, void *key, KtQueryResult *result) {
  if (!q || !result || !q->definition || !q->definition->execute) return KI_STATUS_BAD_ARG;
  Hold hold;
  const KtStatus s = q->definition->execute(q, key, result);
  // A warning from the class still counts as success and makes the value valid. After a failure
  // the flag is left as it was.
  if (!KI_FAILED(s)) result->flags |= KI_QUERY_RESULT_VALID;
  return s;
}

KI_API KtStatus KiGeometryQueryClear(KtGeometryQuery *q, void *key, void *data) {
  Hold hold;
  KtQueryResult *r = nullptr;
  KtStatus s = KiGeometryQueryGetResult(q, key, &r);
  if (KI_FAILED(s)) return s;
  // A notification sets the count to 0, so a clear that arrives after it for an older use returns
  // here, and the count does not fall below 0.
  if (!r || r->use_count == 0) return 0;
  // The counterpart of a successful query. With two users the count goes from 2 to 1 and the value
  // stays valid; the second clear brings it to 0 and the value is computed again when next asked
  // for. The class's clear function is called each time, after the count has dropped.
  r->use_count -= 1;
  s = q->definition->clear ? q->definition->clear(q, key, data, r) : 0;
  // The class may keep the result in use (a count set back).
  if (r->use_count == 0) r->flags &= ~KI_QUERY_RESULT_VALID;
  return s;
}

KI_API KtStatus KiGeometryQueryAddDependent(KtGeometryQuery *q, KtGeometryQuery *dependent) {
  if (!q || !dependent) return KI_STATUS_BAD_ARG;
  Hold hold;
  // A change of q will also notify the dependent. The ring holds a plain pointer, so the dependent
  // has to stay alive as long as q can be notified.
  return ring_add(&q->dependents, dependent);
}

KI_API KtStatus KiGeometryQueryNotifyChange(KtGeometryElement *e, KtGeometryQuery *q, KtNat32 kind, void *data,
                                            KtBoolean *stop) {
  Hold hold;
  return notify_query(e, q, kind, data, stop);
}

/* ---- results and subscribers ---------------------------------------------------------------------------------- */

KI_API KtStatus KiQueryResultGetFlags(KtQueryResult *r, KtBitfield *flags) {
  if (!flags) return KI_STATUS_BAD_ARG;
  Hold hold;
  *flags = r ? r->flags : 0;
  return 0;
}

KI_API KtStatus KiQueryResultSetFlags(KtQueryResult *r, KtBitfield flags) {
  if (!r) return KI_STATUS_BAD_ARG;
  Hold hold;
  // Replaces the whole word, the valid flag included. To change one flag, read the others first
  // with KiQueryResultGetFlags and pass them back along with it.
  r->flags = flags;
  return 0;
}

KI_API KtStatus KiQueryResultGetResult(KtQueryResult *r, void **value) {
  if (!value) return KI_STATUS_BAD_ARG;
  Hold hold;
  *value = r ? r->value : nullptr;
  return 0;
}

KI_API KtStatus KiQueryResultSetResult(KtQueryResult *r, void *value) {
  if (!r) return KI_STATUS_BAD_ARG;
  Hold hold;
  // The former value is not released and the valid flag is not changed; KiGeometryQueryExecute
  // sets that flag after the class's function has succeeded.
  r->value = value;
  return 0;
}

KI_API KtStatus KiQueryResultAddDependent(KtQueryResult *r, KtQueryResult *dependent) {
  if (!r || !dependent) return KI_STATUS_BAD_ARG;
  Hold hold;
  return ring_add(&r->dependents, dependent);
}

KI_API KtStatus KiQueryResultAddSubscriber(KtQueryResult *r, KtSubscriber *subscriber) {
  if (!r || !subscriber) return KI_STATUS_BAD_ARG;
  Hold hold;
  // The subscriber is called when the result is invalidated, and again for later changes, as
  // notifying does not take it out of the ring. It must outlive its place there.
  return ring_add(&r->subscribers, subscriber);
}

KI_API KtStatus KiQueryResultNotifyChange(KtGeometryElement *e, KtGeometryQuery *q, KtQueryResult *r, KtNat32 kind,
                                          void *data, KtBoolean *stop) {
  Hold hold;
  return notify_result(e, q, r, kind, data, stop);
}

KI_API KtStatus KiSubscriberNotifyChange(KtSubscriber *sub, KtGeometryElement *e, KtGeometryQuery *q,
                                         KtQueryResult *r, KtNat32 kind, void *data, KtBoolean *stop) {
  if (!sub || !stop) return KI_STATUS_BAD_ARG;
  // Takes no lock itself; when it is reached through notify_result the lock is already held. The
  // function may set stop, which ends the walk over the remaining results of the query.
  return sub->notify ? sub->notify(sub, e, q, r, kind, data, stop) : 0;
}

/* ---- not provided ---------------------------------------------------------------------------------------------- */

KI_API KtStatus KiGeometryStateElementGetData(KtGeometryState *, void *, void **) { return kNotProvided; }
KI_API KtStatus KiGeometryStateElementQuery(KtGeometryState *, void *, KtNat32, void *, KtQueryResult **) {
  return kNotProvided;
}
KI_API KtStatus KiGeometryStateElementQueryClear(KtGeometryState *, void *, KtNat32, void *, void *) {
  return kNotProvided;
}
KI_API KtStatus KiGeometryStateWrite(KtGeometryState *, void *) { return kNotProvided; }
KI_API KtStatus KiGeometryStateRead(KtGeometryState **, void *) { return kNotProvided; }
KI_API KtStatus KiGeometryQueryRemoveDependent(KtGeometryQuery *, KtGeometryQuery *) { return kNotProvided; }
KI_API KtStatus KiQueryResultRemoveDependent(KtQueryResult *, KtQueryResult *) { return kNotProvided; }
KI_API KtStatus KiQueryResultRemoveSubscriber(KtQueryResult *, KtSubscriber *) { return kNotProvided; }

KI_API KtStatus KiGeometryStateDebug(KtGeometryState *) { return 0; }
KI_API KtStatus KiGeometryElementDebug(KtGeometryElement *) { return 0; }
KI_API KtStatus KiGeometryQueryDebug(KtGeometryQuery *) { return 0; }
KI_API KtStatus KiQueryResultDebug(KtQueryResult *) { return 0; }
KI_API KtStatus KiSubscriberDebug(KtSubscriber *) { return 0; }
