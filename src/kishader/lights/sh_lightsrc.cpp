// Light sources, light collectors and lighting oracles: their records and call-backs,
// registration in the source contexts by capability, the source-context stack, which
// extended lights take part in a source context, the default oracle that runs the
// sources, the light groups and the collectors for one reflectance term, and the
// module, image and thread steps of sources and collectors.

#include <cstring>

#include "kimemman.h"
#include "lights/si_lights.h"
#include "si_internal.h"

namespace {

// Which source context takes which source type.
constexpr KtNat8 kCapabilities[KI_LIGHT_SOURCE_CONTEXTS][KI_LIGHT_SOURCE_TYPES] = {
    {0, 1, 0, 1, 1, 0}, {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 1}, {0, 1, 0, 0, 1, 0},
};

// Full mask of light kinds. The default oracle compares a contribution's mask with it for
// equality, and hands kAllKinds & ~mask, the kinds not yet dealt with, to the reflectance class.
constexpr KtBitfield kAllKinds = KI_LIGHT_MASK_ALL;

using RecordDestroy = KtStatus (*)(KtLightSourceContext *);
using RecordCopy = void *(*)(KtLightSourceContext *);
using SourceStep = KtLightSourceFunc;
using CollectorStep = KtLightCollectorFunc;

// Gives the block of the context that ks_si_context() returns, or null when there is none. Callers
// test for null, since the entry points can be reached without a context.
SiLightSourceBlock *block() {
  SiContext *c = ks_si_context();
  return c ? &c->light.sources : nullptr;
}

KtStatus default_destroy(KtLightSourceContext *) { return 0; }
// Shares the data word between the old and the new record instead of duplicating what it points
// to. default_destroy frees nothing, so with both defaults in place the caller keeps ownership of
// the data.
void *default_copy(KtLightSourceContext *record) { return record ? record->data : nullptr; }
void *default_create(void) { return nullptr; }

// Takes a record from the block's list and fills every call-back with a default, so that
// destroying or copying it works before the user has set anything. Returns null without a block,
// without a list or when the allocation fails.
KtLightSourceContext *record_create(SiLightSourceBlock *b) {
  auto *r = b && b->records ? static_cast<KtLightSourceContext *>(KiFreeListAllocate(b->records)) : nullptr;
  if (!r) return nullptr;
  r->data = nullptr;
  r->create = ki::as_func(default_create);
  r->destroy = ki::as_func(default_destroy);
  r->copy = ki::as_func(default_copy);
  return r;
}

// Runs the record's destroy call-back while the record is still intact and only then gives the
// memory back. The status is the call-back's; a null record counts as success.
KtStatus record_destroy(SiLightSourceBlock *b, KtLightSourceContext *r) {
  if (!r) return 0;
  auto destroy = reinterpret_cast<RecordDestroy>(r->destroy);
  const KtStatus s = destroy ? destroy(r) : 0;
  if (b && b->records) KiFreeListDeallocate(b->records, r);
  return s;
}

template <typename T> T *item_create(SiLightSourceBlock *b, KtFreeList list) {
  auto *item = list ? static_cast<T *>(KiFreeListAllocate(list)) : nullptr;
  if (!item) return nullptr;
  // Zeroing leaves all call-backs null and all flags clear, so a new source starts neither
  // registered nor enabled.
  std::memset(item, 0, sizeof *item);
  item->data = record_create(b);
  // An item without its data record is not handed out; it goes back to its list, and the caller
  // sees one plain failure.
  if (!item->data) {
    KiFreeListDeallocate(list, item);
    return nullptr;
  }
  return item;
}

// Removes every entry that holds the object; 0x20000012 for a bad id or an empty array.
template <typename T> KtStatus remove_object(T **array, KtNat32 *count, const T *object) {
  if (*count == 0) return si::kBad;
  KtNat32 kept = 0;
  // Packs the survivors to the front in their old order. With A, B, A, C and A removed, the array
  // becomes B, C, null, null and the count drops from 4 to 2. An object that is not found in a
  // non-empty array still gives 0.
  for (KtNat32 i = 0; i < *count; ++i)
    if (array[i] != object) array[kept++] = array[i];
  for (KtNat32 i = kept; i < *count; ++i) array[i] = nullptr;
  *count = kept;
  return 0;
}

// Adds at the end, so objects run in order of registration. Duplicates are not checked: an object
// appended twice has two entries and is called twice, and one remove_object takes out both.
template <typename T> KtStatus append_object(T **array, KtNat32 *count, T *object) {
  if (*count >= KI_LIGHT_SOURCE_PER_CONTEXT) return si::kBad;
  array[(*count)++] = object;
  return 0;
}

// Forgets the source in every source context of a block.
void forget_source(SiLightSourceBlock *b, const KtLightSource *source) {
  if (!b) return;
  for (SiSourceContext &sc : b->contexts)
    if (sc.source_count) remove_object(sc.sources, &sc.source_count, source);
}

void forget_collector(SiLightSourceBlock *b, const KtLightCollector *collector) {
  if (!b) return;
  for (SiSourceContext &sc : b->contexts)
    if (sc.collector_count) remove_object(sc.collectors, &sc.collector_count, collector);
}

SiLightSourceBlock *main_block() {
  // The acquire load makes visible what was written to the main context before a matching release
  // store of the pointer.
  SiContext *m = ks_si_module().main.load(std::memory_order_acquire);
  return m ? &m->light.sources : nullptr;
}

inline bool enabled(const KtLightSource *s) { return s->flags & KI_LIGHT_SOURCE_ENABLED; }

void add(KtColour *to, const KtColour &c) {
  to->r += c.r;
  to->g += c.g;
  to->b += c.b;
}

}  // namespace

/* ---- sources ------------------------------------------------------------------------------------------ */

KI_API KtLightSource *KsLightSourceCreate(void) {
  SiLightSourceBlock *b = block();
  return b ? item_create<KtLightSource>(b, b->sources) : nullptr;
}

KI_API KtStatus KsLightSourceDestroy(KtLightSource *source) {
  if (!source) return si::kBad;
  // A source still registered somewhere would leave a dangling entry behind.
  SiLightSourceBlock *b = block();
  forget_source(b, source);
  // The main context holds its own arrays, which may name the same source. When the caller already
  // runs on the main context both pointers are equal and the second pass is skipped.
  if (SiLightSourceBlock *m = main_block(); m != b) forget_source(m, source);
  // The data record goes first, because source->data cannot be read once the source is back in its
  // list.
  const KtStatus s = record_destroy(b, source->data);
  if (b && b->sources) KiFreeListDeallocate(b->sources, source);
  return s;
}

KI_API KtLightSource *KsLightSourceCopy(KtLightSource *) { return nullptr; }

// Stores the function under its kind without checking it. Null is accepted and switches the
// call-back off, since the oracle and the phase steps test for null before calling.
KI_API KtStatus KsLightSourceSetCallBack(KtLightSource *source, KtNat32 kind, KtFunc function) {
  if (!source || kind >= KI_LIGHT_SOURCE_CALLBACKS) return si::kBad;
  source->callbacks[kind] = function;
  return 0;
}

KI_API KtStatus KsLightSourceGetCallBack(KtLightSource *source, KtNat32 kind, KtFunc *function) {
  if (!source || !function || kind >= KI_LIGHT_SOURCE_CALLBACKS) return si::kBad;
  *function = source->callbacks[kind];
  return 0;
}

// Adds the source to one context by index and leaves its flags alone. Only KsLightSourceRegister
// sets the registered flag, which KsLightSourceEnable insists on.
KI_API KtStatus KsLightSourceRegisterContext(KtLightSource *source, KtNat32 context) {
  SiLightSourceBlock *b = block();
  if (!source || !b || context >= KI_LIGHT_SOURCE_CONTEXTS) return si::kBad;
  SiSourceContext &sc = b->contexts[context];
  return append_object(sc.sources, &sc.source_count, source);
}

KI_API KtStatus KsLightSourceUnregisterContext(KtLightSource *source, KtNat32 context) {
  SiLightSourceBlock *b = block();
  if (!b || context >= KI_LIGHT_SOURCE_CONTEXTS) return si::kBad;
  SiSourceContext &sc = b->contexts[context];
  return remove_object(sc.sources, &sc.source_count, source);
}

KI_API KtStatus KsLightSourceRegister(KtLightSource *source, KtNat32 type) {
  if (!source) return si::kBad;
  // Cleared before the other checks, so a call that fails leaves the source marked as
  // unregistered, whatever it was before.
  source->flags &= ~KI_LIGHT_SOURCE_REGISTERED;
  SiLightSourceBlock *b = block();
  if (type >= KI_LIGHT_SOURCE_TYPES || !b) return si::kBad;
  KtStatus s = 0;
  // A type can belong to several contexts. With the built-in table, type 3 goes to contexts 0 and
  // 3, and type 1 to contexts 0, 2 and 4. A full context does not stop the loop; its error is kept
  // in s, and entries made in the other contexts stay.
  for (KtNat32 i = 0; i < KI_LIGHT_SOURCE_CONTEXTS; ++i)
    if (b->contexts[i].takes[type]) s |= KsLightSourceRegisterContext(source, i);
  if (s == 0) source->flags |= KI_LIGHT_SOURCE_REGISTERED;
  return s;
}

// Undoes KsLightSourceRegister. The type is not remembered by the source, so the caller must pass
// the one used for registering, or entries stay behind in other contexts.
KI_API KtStatus KsLightSourceUnregister(KtLightSource *source, KtNat32 type) {
  if (!source) return si::kBad;
  // Both flags go together, as an enabled source must also be registered. This happens even when
  // the type then proves out of range.
  source->flags &= ~(KI_LIGHT_SOURCE_ENABLED | KI_LIGHT_SOURCE_REGISTERED);
  SiLightSourceBlock *b = block();
  if (type >= KI_LIGHT_SOURCE_TYPES || !b) return si::kBad;
  KtStatus s = 0;
  for (KtNat32 i = 0; i < KI_LIGHT_SOURCE_CONTEXTS; ++i)
    if (b->contexts[i].takes[type]) s |= KsLightSourceUnregisterContext(source, i);
  return s;
}

KI_API KtBoolean KsLightSourceIsRegistered(KtLightSource *source) {
  return source && (source->flags & KI_LIGHT_SOURCE_REGISTERED) ? 1 : 0;
}

// Switching off works in any state; switching on needs the registered flag and fails with kBad
// without it.
KI_API KtStatus KsLightSourceEnable(KtLightSource *source, KtBoolean on) {
  if (!source) return si::kBad;
  if (!on) {
    source->flags &= ~KI_LIGHT_SOURCE_ENABLED;
    return 0;
  }
  if (!(source->flags & KI_LIGHT_SOURCE_REGISTERED)) return si::kBad;
  source->flags |= KI_LIGHT_SOURCE_ENABLED;
  return 0;
}

KI_API KtStatus KsLightSourceEnableByCapability(void) { return KI_STATUS_NOT_IMPLEMENTED; }
KI_API KtStatus KsLightSourceEnableById(void) { return KI_STATUS_NOT_IMPLEMENTED; }
KI_API KtStatus KsLightSourceListSet(void) { return KI_STATUS_NOT_IMPLEMENTED; }
KI_API void *KsLightSourceListGet(void) { return nullptr; }

KI_API KtGenericReference KsLightSourceReferenceCreate(KtLightSource *source) {
  return KiGenericReferenceCreate(source);
}

namespace {
// Adapts KsLightSourceDestroy to the datum call-back of the reference ring; the status is dropped.
void destroy_source_datum(void *s) { KsLightSourceDestroy(static_cast<KtLightSource *>(s)); }
}  // namespace

// The flag chooses whether the ring's destruction gets a destructor for the sources. Without it
// the sources stay with their owner.
KI_API KtStatus KsLightSourceReferenceDestroy(KtGenericReference ring, KtBoolean destroy_sources) {
  return KiGenericReferenceDestroy(ring, destroy_sources ? destroy_source_datum : nullptr);
}

KI_API KtGenericReference KsLightSourceReferenceAppend(KtGenericReference ring, KtGenericReference other) {
  return KiGenericReferenceAppend(ring, other);
}

// Unlinks the reference after the given one.
KI_API KtGenericReference KsLightSourceReferenceRemove(KtGenericReference ring, KtGenericReference *node) {
  return KiGenericReferenceRemove(ring, node);
}

// Removes the first reference to the source from a circular, singly linked ring and returns the
// ring to use from then on: null when it became empty, the same ring when nothing matched. The
// search starts at ring->next and reaches ring itself last, so the predecessor needed for
// unlinking is at hand.
KI_API KtGenericReference KsLightSourceListRemove(KtGenericReference ring, KtLightSource *source) {
  if (!ring || !source) return ring;
  KtGenericReference prev = ring;
  do {
    KtGenericReference n = prev->next;
    if (n->datum == source) {
      if (n == prev) {  // the only reference
        KiGenericReferenceDestroy(n, nullptr);
        return nullptr;
      }
      prev->next = n->next;
      // Closing the node on itself makes it a ring of one, so destroying it cannot reach the
      // references that remain.
      n->next = n;
      // If the node the caller held is the one removed, its predecessor takes over. In A, B, C
      // held by A, removing A returns C, whose next is B, so a walk that starts at ring->next
      // still begins with B.
      KtGenericReference rest = n == ring ? prev : ring;
      KiGenericReferenceDestroy(n, nullptr);
      return rest;
    }
    prev = n;
  } while (prev != ring);
  return ring;
}

/* ---- data records ------------------------------------------------------------------------------------ */

KI_API KtLightSourceContext *KsLightSourceContextCreate(void) { return record_create(block()); }

KI_API KtStatus KsLightSourceContextDestroy(KtLightSourceContext *record) {
  if (!record) return si::kBad;
  return record_destroy(block(), record);
}

// The copy keeps the record's call-backs; its data is what the copy call-back makes of
// the old record (by default the same data word, shared).
KI_API KtLightSourceContext *KsLightSourceContextCopy(KtLightSourceContext *record) {
  if (!record) return nullptr;
  KtLightSourceContext *copy = record_create(block());
  if (!copy) return nullptr;
  // Replaces the defaults from record_create, so the copy is later destroyed and copied in the
  // same way as the original. A null call-back is carried over as null.
  copy->create = record->create;
  copy->destroy = record->destroy;
  copy->copy = record->copy;
  auto make = reinterpret_cast<RecordCopy>(record->copy);
  copy->data = make ? make(record) : nullptr;
  return copy;
}

namespace {
// Turns a kind into the address of its field, so that the setter and the getter share one mapping.
// An unknown kind gives null, which both report as kBad.
KtFunc *record_slot(KtLightSourceContext *record, KtNat32 kind) {
  switch (kind) {
    case KI_LIGHT_SOURCE_RECORD_CB_CREATE: return &record->create;
    case KI_LIGHT_SOURCE_RECORD_CB_COPY: return &record->copy;
    case KI_LIGHT_SOURCE_RECORD_CB_DESTROY: return &record->destroy;
    default: return nullptr;
  }
}
}  // namespace

KI_API KtStatus KsLightSourceContextSetCallBack(KtLightSourceContext *record, KtNat32 kind, KtFunc function) {
  KtFunc *slot = record ? record_slot(record, kind) : nullptr;
  if (!slot) return si::kBad;
  *slot = function;
  return 0;
}

KI_API KtStatus KsLightSourceContextGetCallBack(KtLightSourceContext *record, KtNat32 kind, KtFunc *function) {
  KtFunc *slot = record && function ? record_slot(record, kind) : nullptr;
  if (!slot) return si::kBad;
  *function = *slot;
  return 0;
}

/* ---- which source context takes which type, which lights take part ---------------------------------- */

// The calling thread's copy of the table, or the built-in one when no module context exists.
KI_API KtBoolean KsLightSourceContextSupportsType(KtNat32 context, KtNat32 type) {
  if (context >= KI_LIGHT_SOURCE_CONTEXTS || type >= KI_LIGHT_SOURCE_TYPES) return 0;
  const SiLightSourceBlock *b = block();
  return (b ? b->contexts[context].takes[type] : kCapabilities[context][type]) ? 1 : 0;
}

// Tells which part of an extended light a source context takes over: all, none, diffuse or
// specular. A null light, a light that is not extended and one with a get-primitive method are
// served in full whatever the context.
KI_API KtNat32 KsLightSourceContextSupportsLight(KtNat32 context, KtGenericLight *light) {
  if (!light || !(light->kind & KI_LIGHT_KIND_EXTENDED) || light->methods[KI_LIGHT_METHOD_GET_PRIMITIVE])
    return KI_LIGHT_SERVES_ALL;
  KtBitfield p = 0;
  // With 0x800 set, the light defers to the context-wide contribution flags and its own four bits
  // are ignored. Without a context 0x70 is used, which gives "none" in contexts 3 and 4.
  if (light->flags & 0x800) {
    SiContext *c = ks_si_context();
    p = c ? c->light_contribution_flags : 0x70;
  } else {
    // Translates the light's bits into the layout of the context-wide flags, so that the tests
    // below need only one form.
    if (light->flags & 0x80) p |= 0x10;
    if (light->flags & 0x100) p |= 0x20;
    if (light->flags & 0x200) p |= 0x40;
    if (light->flags & 0x400) p |= 0x08;
  }
  // Bit 0x10 takes the diffuse part away; the specular part is served only with 0x40 set and 0x20
  // clear. Light flags 0x280 become 0x50 and give specular, 0x200 becomes 0x40 and gives all, 0x80
  // becomes 0x10 and gives none, and no flags give diffuse.
  if (context == 3) {
    const bool b10 = p & 0x10, b40 = p & 0x40, b20 = p & 0x20;
    if (b10) return !b40 || b20 ? KI_LIGHT_SERVES_NONE : KI_LIGHT_SERVES_SPECULAR;
    if (!b40) return KI_LIGHT_SERVES_DIFFUSE;
    return b20 ? KI_LIGHT_SERVES_DIFFUSE : KI_LIGHT_SERVES_ALL;
  }
  if (context == 4) return (p & 0x08) ? KI_LIGHT_SERVES_ALL : KI_LIGHT_SERVES_NONE;
  return KI_LIGHT_SERVES_ALL;
}

/* ---- the source-context stack ------------------------------------------------------------------------- */

KI_API KtStatus KsLightSourceContextPush(KtNat32 id) {
  SiLightSourceBlock *b = block();
  if (!b || b->stack_count >= KI_LIGHT_SOURCE_STACK) return si::kBad;
  // The count is raised first, so entry 0 is never overwritten and keeps the zero from
  // initialisation as the base context. The highest index written is KI_LIGHT_SOURCE_STACK, so the
  // array needs one entry more than that.
  b->stack[++b->stack_count] = id;
  // The id is stored without a range check; the default oracle falls back to context 0 when it is
  // too large.
  b->current = id;
  return 0;
}

// Returns the context that is current afterwards, not the one taken off. After pushing 3 and then
// 4 on an empty stack, the first pop returns 3 and the second returns 0 from the base entry.
KI_API KtNat32 KsLightSourceContextPop(void) {
  SiLightSourceBlock *b = block();
  if (!b || b->current == 0 || b->stack_count == 0) return b ? b->current : 0;
  --b->stack_count;
  b->current = b->stack[b->stack_count];
  return b->current;
}

KI_API KtNat32 KsLightSourceContextGet(void) {
  SiLightSourceBlock *b = block();
  return b ? b->current : 0;
}

/* ---- collectors ------------------------------------------------------------------------------------------ */

KI_API KtLightCollector *KsLightCollectorCreate(void) {
  SiLightSourceBlock *b = block();
  return b ? item_create<KtLightCollector>(b, b->collectors) : nullptr;
}

// Follows the order of KsLightSourceDestroy: entries in the calling context and the main context
// go first, then the data record, then the collector itself.
KI_API KtStatus KsLightCollectorDestroy(KtLightCollector *collector) {
  if (!collector) return si::kBad;
  SiLightSourceBlock *b = block();
  forget_collector(b, collector);
  if (SiLightSourceBlock *m = main_block(); m != b) forget_collector(m, collector);
  const KtStatus s = record_destroy(b, collector->data);
  if (b && b->collectors) KiFreeListDeallocate(b->collectors, collector);
  return s;
}

KI_API KtStatus KsLightCollectorSetCallBack(KtLightCollector *collector, KtNat32 kind, KtFunc function) {
  if (!collector || kind >= KI_LIGHT_SOURCE_CALLBACKS) return si::kBad;
  collector->callbacks[kind] = function;
  return 0;
}

// Collectors have no enabled state here: once registered in a context, one takes part in each pass
// over that context for which it has a call-back.
KI_API KtStatus KsLightCollectorRegister(KtLightCollector *collector, KtNat32 context) {
  SiLightSourceBlock *b = block();
  if (!collector || !b || context >= KI_LIGHT_SOURCE_CONTEXTS) return si::kBad;
  SiSourceContext &sc = b->contexts[context];
  return append_object(sc.collectors, &sc.collector_count, collector);
}

KI_API KtStatus KsLightCollectorUnregister(KtLightCollector *collector, KtNat32 context) {
  SiLightSourceBlock *b = block();
  if (!b || context >= KI_LIGHT_SOURCE_CONTEXTS) return si::kBad;
  SiSourceContext &sc = b->contexts[context];
  return remove_object(sc.collectors, &sc.collector_count, collector);
}

KI_API KtStatus KsLightCollectorGetCallBack(void) { return KI_STATUS_NOT_IMPLEMENTED; }
KI_API KtStatus KsLightCollectorEnable(void) { return KI_STATUS_NOT_IMPLEMENTED; }
KI_API KtStatus KsLightCollectorEnableByCapability(void) { return KI_STATUS_NOT_IMPLEMENTED; }
KI_API KtStatus KsLightCollectorEnableById(void) { return KI_STATUS_NOT_IMPLEMENTED; }
KI_API KtBoolean KsLightCollectorIsRegistered(void) { return 0; }
KI_API KtStatus KsCollectorReferenceDestroy(void) { return KI_STATUS_NOT_IMPLEMENTED; }
KI_API KtStatus KsMaterialLightCollectorAttach(void) { return KI_STATUS_NOT_IMPLEMENTED; }
KI_API KtStatus KsMaterialLightCollectorDetach(void) { return KI_STATUS_NOT_IMPLEMENTED; }
KI_API KtBoolean KsMaterialLightCollectorIsAttached(void) { return 0; }
KI_API void *KsCollectorReferenceAppend(void) { return nullptr; }
KI_API KtGenericReference KsCollectorReferenceCreate(KtLightCollector *collector) {
  return KiGenericReferenceCreate(collector);
}

/* ---- oracles and contributions ------------------------------------------------------------------------- */

KI_API KtLightingOracle *KsLightingOracleCreate(void) {
  SiLightSourceBlock *b = block();
  auto *o = b && b->oracles ? static_cast<KtLightingOracle *>(KiFreeListAllocate(b->oracles)) : nullptr;
  // The list's memory is not assumed to be clear, so the function is set to null until the caller
  // provides one.
  if (o) o->function = nullptr;
  return o;
}

KI_API KtLightingOracle *KsLightingOracleCopy(KtLightingOracle *oracle) {
  if (!oracle) return nullptr;
  KtLightingOracle *copy = KsLightingOracleCreate();
  if (copy) copy->function = oracle->function;
  return copy;
}

// The slots are not searched, so an oracle that is still set in one must be replaced through
// KsLightingOracleSet before it is destroyed.
KI_API KtStatus KsLightingOracleDestroy(KtLightingOracle *oracle) {
  SiLightSourceBlock *b = block();
  if (!oracle || !b || !b->oracles) return si::kBad;
  return KiFreeListDeallocate(b->oracles, oracle);
}

// Slots hold the pointer itself, so the oracle must outlive its use there, and one oracle may fill
// several slots. Null empties a slot. The special index writes all slots at once.
KI_API KtStatus KsLightingOracleSet(KtNat32 index, KtLightingOracle *oracle) {
  SiLightSourceBlock *b = block();
  if (!b) return si::kBad;
  if (index == KI_LIGHTING_ORACLE_ALL) {
    for (KtLightingOracle *&slot : b->slots) slot = oracle;
    return 0;
  }
  if (index >= KI_LIGHTING_ORACLES) return si::kBad;
  b->slots[index] = oracle;
  return 0;
}

KI_API KtLightingOracle *KsLightingOracleGet(KtNat32 index) {
  SiLightSourceBlock *b = block();
  return b && index < KI_LIGHTING_ORACLES ? b->slots[index] : nullptr;
}

KI_API KtContribution *KsContributionCreate(void) {
  SiLightSourceBlock *b = block();
  auto *k = b && b->contributions ? static_cast<KtContribution *>(KiFreeListAllocate(b->contributions)) : nullptr;
  if (k) std::memset(k, 0, sizeof *k);
  return k;
}

KI_API KtStatus KsContributionDestroy(KtContribution *contribution) {
  SiLightSourceBlock *b = block();
  if (!contribution || !b || !b->contributions) return si::kBad;
  return KiFreeListDeallocate(b->contributions, contribution);
}

// Gives the address of the oracle's function field, not the function, so a later change of the
// function is seen through it. The address is tied to the oracle, not the slot: putting another
// oracle in the slot does not redirect it.
KtFunc *ks_si_lighting_oracle_function(SiContext *c, KtNat32 index) {
  if (!c || index >= KI_LIGHTING_ORACLES || !c->light.sources.slots[index]) return nullptr;
  return reinterpret_cast<KtFunc *>(&c->light.sources.slots[index]->function);
}

/* ---- the default oracle ----------------------------------------------------------------------------------- */

KtStatus ks_si_default_oracle_function(SiContext *c, KtReflectanceClass *cls, KtColour *colour) {
  *colour = KtColour{0, 0, 0};
  SiLightSourceBlock &b = c->light.sources;
  // One contribution per context serves as scratch space for all call-backs of this run. Sources,
  // groups and collectors pass colours through it, and its mask collects the light kinds already
  // dealt with.
  KtContribution *k = b.contribution;
  if (!k) return si::kBad;
  k->colour = KtColour{0, 0, 0};
  k->mask = 0;
  KtStatus s = 0;
  KtShaderGlobals *sg = c->globals;
  // The source context on top of the stack decides which sources and collectors run; an id out of
  // range selects context 0.
  const SiSourceContext &sc = b.contexts[b.current < KI_LIGHT_SOURCE_CONTEXTS ? b.current : 0];
  for (KtNat32 i = 0; i < sc.source_count; ++i) {
    KtLightSource *src = sc.sources[i];
    auto execute = reinterpret_cast<KtLightSourceExecuteFunc>(src->callbacks[KI_LIGHT_SOURCE_CB_EXECUTE]);
    if (!enabled(src) || !execute) continue;
    // The scratch colour is not cleared between sources, so each execute call-back has to set it:
    // whatever it holds afterwards is added to the result.
    s |= execute(src, sg, cls, k);
    // The status accumulates. After one failure the remaining sources still run, but their colours
    // are no longer added.
    if (s == 0) add(colour, k->colour);
  }
  auto contribute = reinterpret_cast<KtReflectanceContributionFunc>(
      KiReflectanceClassGetMethod(cls, KI_REFLCLASS_METHOD_CONTRIBUTION));
  KtBoolean contributed = 0;
  if (c->light.group_list) {
    // With no active group, or with every kind already covered by the sources, the direct sum is
    // the result and the collectors are not run either.
    if (!c->light.active || k->mask == kAllKinds) return s;
    KtGenericReference r = c->light.active, n = r;
    do {
      // Stepping before use makes the walk begin at the reference after the held one and end with
      // the held one itself.
      n = n->next;
      auto *g = static_cast<KtLightGroup *>(n->datum);
      // Each group starts from black, but the mask is kept: a kind that a source marks during one
      // group stays marked for the groups after it.
      k->colour = KtColour{0, 0, 0};
      for (KtNat32 i = 0; i < sc.source_count; ++i) {
        KtLightSource *src = sc.sources[i];
        auto group = reinterpret_cast<KtLightSourceGroupFunc>(src->callbacks[KI_LIGHT_SOURCE_CB_GROUP]);
        if (enabled(src) && group) group(src, sg, g, cls, k);
      }
      // An error from the direct sources stops the walk before the first group is added. An error
      // raised further down in one group still lets that group's part in, and the walk ends here
      // in the next one.
      if (s != 0) break;
      if (k->mask != kAllKinds) {
        // The reflectance class is asked only for the kinds that no source has claimed in the
        // mask.
        if (contribute) s |= contribute(cls, sg, g, kAllKinds & ~k->mask, &k->colour, &contributed);
        for (KtNat32 i = 0; i < sc.collector_count; ++i) {
          KtLightCollector *col = sc.collectors[i];
          if (auto f = reinterpret_cast<KtLightCollectorGroupFunc>(col->callbacks[KI_LIGHT_SOURCE_CB_GROUP]))
            s |= f(col, sg, g, cls, k);
        }
      }
      KtColour part = k->colour;
      // Applied once the sources, the reflectance class and the collectors have written their
      // share, so the scale covers the whole group and nothing outside it. A red part of 0.5 with
      // an effective red of 2 adds 1.0.
      if (ks_si_light_group_scale_in_effect(g)) {
        part.r *= g->effective.r;
        part.g *= g->effective.g;
        part.b *= g->effective.b;
      }
      add(colour, part);
    } while (n != r);
    for (KtNat32 i = 0; i < sc.collector_count; ++i) {
      KtLightCollector *col = sc.collectors[i];
      // Refreshed before each call, so every collector sees the finished sum of sources and groups
      // and not what the previous collector left.
      k->colour = *colour;
      if (auto f = reinterpret_cast<KtLightCollectorCollectFunc>(col->callbacks[KI_LIGHT_SOURCE_CB_EXECUTE]))
        s |= f(col, sg, cls, k);
    }
    return s;
  }
  // Without a group list only the default group is considered. The class receives the result
  // colour directly here, with the sum of the direct sources already in it.
  KtLightGroup *g0 = c->light.default_group;
  if (g0 && g0->active && k->mask != kAllKinds && contribute)
    s |= contribute(cls, sg, g0, kAllKinds & ~k->mask, colour, &contributed);
  for (KtNat32 i = 0; i < sc.collector_count; ++i) {
    KtLightCollector *col = sc.collectors[i];
    auto f = reinterpret_cast<KtLightCollectorCollectFunc>(col->callbacks[KI_LIGHT_SOURCE_CB_EXECUTE]);
    if (!f) continue;
    // As with the sources, the collector has to set the scratch colour, because it still holds the
    // value of the call before.
    s |= f(col, sg, cls, k);
    if (s == 0) add(colour, k->colour);
  }
  return s;
}

/* ---- module, image and thread steps -------------------------------------------------------------------------- */

KtStatus ks_si_init_light_sources(SiContext *c) {
  if (!c) return 0;
  SiLightSourceBlock &b = c->light.sources;
  // Empties all arrays and the stack and makes context 0 current, including the base entry that
  // KsLightSourceContextPop falls back to. It has to come before the lists are stored.
  std::memset(&b, 0, sizeof b);
  b.sources = KiFreeListCreate(si::kListLightSources, sizeof(KtLightSource));
  b.collectors = KiFreeListCreate(si::kListLightCollectors, sizeof(KtLightCollector));
  b.contributions = KiFreeListCreate(si::kListContributions, sizeof(KtContribution));
  b.oracles = KiFreeListCreate(si::kListOracles, sizeof(KtLightingOracle));
  b.records = KiFreeListCreate(si::kListSourceRecords, sizeof(KtLightSourceContext));
  // A missing list is noted but does not end the function: the create calls below return null
  // without their list, and ks_si_term_light_sources skips null lists.
  KtStatus s = b.sources && b.collectors && b.contributions && b.oracles && b.records ? 0 : si::kNoMemory;
  // Allocates through the calling thread's block, so c must be the context that ks_si_context()
  // returns at this point.
  b.default_oracle = KsLightingOracleCreate();
  if (b.default_oracle) {
    b.default_oracle->function = ks_si_default_oracle_function;
    for (KtLightingOracle *&slot : b.slots) slot = b.default_oracle;
  } else {
    s |= si::kNoMemory;
  }
  b.contribution = KsContributionCreate();
  if (!b.contribution) s |= si::kNoMemory;
  // Each block gets its own copy of the capability table, which registration and
  // KsLightSourceContextSupportsType then read.
  for (KtNat32 i = 0; i < KI_LIGHT_SOURCE_CONTEXTS; ++i)
    std::memcpy(b.contexts[i].takes, kCapabilities[i], sizeof kCapabilities[i]);
  return s;
}

KtStatus ks_si_term_light_sources(SiContext *c) {
  if (!c) return 0;
  SiLightSourceBlock &b = c->light.sources;
  // The default oracle is about to be freed, so no slot may go on pointing to it.
  for (KtLightingOracle *&slot : b.slots)
    if (slot == b.default_oracle) slot = nullptr;
  KtStatus s = 0;
  // The oracle and the contribution return to their lists while the lists exist. Both calls go
  // through the calling thread's block, so c must be its context here too.
  if (b.default_oracle) s |= KsLightingOracleDestroy(b.default_oracle);
  if (b.contribution) s |= KsContributionDestroy(b.contribution);
  b.default_oracle = nullptr;
  b.contribution = nullptr;
  // Lists go last. Setting them to null makes the create functions return null afterwards and a
  // repeated call harmless.
  for (KtFreeList *list : {&b.sources, &b.collectors, &b.contributions, &b.oracles, &b.records}) {
    if (*list) s |= KiFreeListDestroy(*list);
    *list = nullptr;
  }
  return s;
}

KtStatus ks_si_light_source_copy_context(SiLightSourceBlock *source, SiLightSourceBlock *copy) {
  // The copy starts as a byte copy of the source; what it owns is made here.
  copy->contribution = nullptr;
  // The byte copy still names the source's oracles. Clearing these pointers first keeps the
  // clean-up below from freeing objects that belong to the source block. The registered sources
  // and collectors are left as copied, so both blocks point to the same objects.
  copy->default_oracle = nullptr;
  // Remembers each oracle made in the loop under the first slot that uses it, so that a failure
  // can free it exactly once.
  KtLightingOracle *copied[KI_LIGHTING_ORACLES] = {};
  for (KtLightingOracle *&slot : copy->slots) slot = nullptr;
  KtStatus s = 0;
  // Allocates from the copy's list directly; KsLightingOracleCreate would use the block of the
  // calling thread instead.
  auto make = [&](const KtLightingOracle *o) -> KtLightingOracle * {
    auto *n = copy->oracles ? static_cast<KtLightingOracle *>(KiFreeListAllocate(copy->oracles)) : nullptr;
    if (n) n->function = o->function;
    return n;
  };
  if (source->default_oracle) {
    copy->default_oracle = make(source->default_oracle);
    if (!copy->default_oracle) s = si::kNoMemory;
  }
  for (KtNat32 i = 0; !s && i < KI_LIGHTING_ORACLES; ++i) {
    const KtLightingOracle *o = source->slots[i];
    if (!o) continue;
    if (o == source->default_oracle) {
      copy->slots[i] = copy->default_oracle;
      continue;
    }
    // Looks for an earlier slot with the same oracle, so that sharing survives the copy. Source
    // slots D, P, Q, P, with D the default, become D', P', Q', P' with one new oracle for each
    // letter.
    KtNat32 j = 0;
    while (j < i && source->slots[j] != o) ++j;
    if (j < i) {
      copy->slots[i] = copy->slots[j];
      continue;
    }
    copied[i] = copy->slots[i] = make(o);
    if (!copied[i]) s = si::kNoMemory;
  }
  // On failure everything allocated so far is returned and the slots are emptied, so the copy
  // holds no oracle at all.
  if (s) {
    for (KtNat32 i = 0; i < KI_LIGHTING_ORACLES; ++i) {
      if (copied[i]) KiFreeListDeallocate(copy->oracles, copied[i]);
      copy->slots[i] = nullptr;
    }
    if (copy->default_oracle) KiFreeListDeallocate(copy->oracles, copy->default_oracle);
    copy->default_oracle = nullptr;
    return s;
  }
  copy->contribution =
      copy->contributions ? static_cast<KtContribution *>(KiFreeListAllocate(copy->contributions)) : nullptr;
  if (!copy->contribution) return si::kNoMemory;
  // Memory from the list is cleared here because KsContributionCreate, which does this otherwise,
  // is not used for the copy.
  std::memset(copy->contribution, 0, sizeof *copy->contribution);
  return 0;
}

KtStatus ks_si_light_source_destroy_context(SiLightSourceBlock *b) {
  if (b->contribution && b->contributions) KiFreeListDeallocate(b->contributions, b->contribution);
  b->contribution = nullptr;
  for (KtNat32 i = 0; i < KI_LIGHTING_ORACLES; ++i) {
    KtLightingOracle *o = b->slots[i];
    if (!o || o == b->default_oracle) continue;
    // Clears every slot with this oracle before freeing it, so a shared oracle is freed once.
    // Earlier slots cannot hold it, as they were cleared on their own turn. The default oracle is
    // passed over and freed after the loop.
    for (KtNat32 j = i; j < KI_LIGHTING_ORACLES; ++j)
      if (b->slots[j] == o) b->slots[j] = nullptr;
    if (b->oracles) KiFreeListDeallocate(b->oracles, o);
  }
  if (b->default_oracle && b->oracles) KiFreeListDeallocate(b->oracles, b->default_oracle);
  b->default_oracle = nullptr;
  for (KtLightingOracle *&slot : b->slots) slot = nullptr;
  return 0;
}

namespace {

enum class Phase { kImageBegin, kImageEnd, kPrerender, kPostrender };

// Runs one step over all source contexts, whichever is current. An object registered in several
// contexts is called once for each: a type 3 source, in contexts 0 and 3 of the built-in table,
// gets two calls per step. Errors are combined and do not stop the walk.
KtStatus run_phase(SiContext *c, Phase phase) {
  if (!c) return 0;
  SiLightSourceBlock &b = c->light.sources;
  const KtNat32 kind = phase == Phase::kImageBegin ? KI_LIGHT_SOURCE_CB_IMAGE_BEGIN
                       : phase == Phase::kImageEnd ? KI_LIGHT_SOURCE_CB_IMAGE_END
                       : phase == Phase::kPrerender ? KI_LIGHT_SOURCE_CB_PRERENDER
                                                    : KI_LIGHT_SOURCE_CB_POSTRENDER;
  KtStatus s = 0;
  for (SiSourceContext &sc : b.contexts) {
    for (KtNat32 i = 0; i < sc.source_count; ++i) {
      KtLightSource *src = sc.sources[i];
      auto f = reinterpret_cast<SourceStep>(src->callbacks[kind]);
      // The image steps ignore the enabled flag, since they are what sets it. A source without a
      // call-back is enabled at the start of the image and disabled at its end; one with a
      // call-back has to see to its own state.
      if (phase == Phase::kImageBegin || phase == Phase::kImageEnd) {
        if (f)
          s |= f(src);
        else
          KsLightSourceEnable(src, phase == Phase::kImageBegin);
      } else if (f && enabled(src)) {
        s |= f(src);
      }
    }
    for (KtNat32 i = 0; i < sc.collector_count; ++i) {
      KtLightCollector *col = sc.collectors[i];
      if (auto f = reinterpret_cast<CollectorStep>(col->callbacks[kind])) s |= f(col);
    }
  }
  return s;
}

}  // namespace

KtStatus ks_si_image_begin_sources_and_collectors(SiContext *c) { return run_phase(c, Phase::kImageBegin); }
KtStatus ks_si_image_end_sources_and_collectors(SiContext *c) { return run_phase(c, Phase::kImageEnd); }
KtStatus ks_si_prerender_sources_and_collectors(SiContext *c) { return run_phase(c, Phase::kPrerender); }
KtStatus ks_si_postrender_sources_and_collectors(SiContext *c) { return run_phase(c, Phase::kPostrender); }

// The context argument is not used; the push acts on the calling thread's block and its status is
// dropped.
void ks_si_light_source_context_push(SiContext *, KtNat32 id) { KsLightSourceContextPush(id); }
void ks_si_light_source_context_pop(SiContext *) { KsLightSourceContextPop(); }
