// The shading events: handlers with one call-back and one data word per event, the
// module's registry of the handlers that follow each event, and the signal that calls
// them in registration order.
//
// The registry is shared by every context and takes no lock: handlers are registered
// and unregistered while no thread shades, and signals only read the chains.

#include <cstring>

#include "core/si_core.h"
#include "kimemman.h"
#include "si_internal.h"

namespace {

using si::kBad;

// The registry of the calling thread's context, or null while the module is down.
SiEventRegistry *registry() {
  SiContext *c = ks_si_context();
  return c ? c->events : nullptr;
}

bool registered(const SiEventRegistry *r, const KtEventHandler *h) {
  for (const KtEventHandler *e = r->first; e; e = e->next)
    if (e == h) return true;
  return false;
}

// Takes the handler out of the chain of one event, wherever it is in it.
void unlink(SiEventRegistry *r, KtEventHandler *h, KtNat32 id) {
  for (KtEventHandler **at = &r->heads[id]; *at; at = &(*at)->links[id]) {
    if (*at == h) {
      *at = h->links[id];
      h->links[id] = nullptr;
      return;
    }
  }
}

}  // namespace

/* ---- start-up and shut-down ------------------------------------------------------------------- */

KtStatus ks_si_init_events(SiContext *c) {
  if (!c) return 0;
  if (c->events) return 0;
  auto *r = static_cast<SiEventRegistry *>(KiAllocate(sizeof(SiEventRegistry)));
  if (!r) return si::kNoMemory;
  std::memset(r, 0, sizeof *r);
  c->events = r;
  return 0;
}

// Handlers still registered are destroyed (their destructors run); the last non-zero
// status of a destructor is the answer.
KtStatus ks_si_term_events(SiContext *c) {
  if (!c || !c->events) return 0;
  SiEventRegistry *r = c->events;
  KtStatus s = 0;
  while (KtEventHandler *h = r->first) {
    const KtStatus d = KiEventHandlerDestroy(h);  // unlinks it
    if (d != 0) s = d;
  }
  KiDeallocate(r);
  c->events = nullptr;
  return s;
}

// A worker's copy shares the main context's registry, and its deletion leaves it.
KtStatus ks_si_events_copy(const SiContext *source, SiContext *copy) {
  if (!copy) return kBad;
  copy->events = source ? source->events : nullptr;
  return 0;
}

KtStatus ks_si_events_destroy(SiContext *) { return 0; }

KtStatus ks_si_event_signal_chain(SiEventRegistry *r, SiContext *c, KtNat32 id, void *argument) {
  // A thread comparing reflectance shaders for the model state signals nothing of the
  // events it silenced; other threads go on being heard.
  if (c && (c->silenced_events >> id & 1u)) return 0;
  KtStatus s = 0;
  for (KtEventHandler *h = r->heads[id]; h; h = h->links[id]) {
    // A call-back taken away after registration leaves the handler in the chain.
    auto f = reinterpret_cast<KtEventFunc>(h->callbacks[id]);
    if (!f) continue;
    const KtStatus answer = f(c, id, argument);
    if (answer != 0) s = answer;
  }
  return s;
}

/* ---- handlers ---------------------------------------------------------------------------------- */

KI_API KtEventHandler *KiEventHandlerCreate(void) {
  auto *h = static_cast<KtEventHandler *>(KiAllocate(sizeof(KtEventHandler)));
  if (h) std::memset(h, 0, sizeof *h);
  return h;
}

// A handler destroyed while registered is taken out of the chains first, so that no
// signal reaches freed memory.
KI_API KtStatus KiEventHandlerDestroy(KtEventHandler *handler) {
  if (!handler) return 0;
  if (SiEventRegistry *r = registry(); r && registered(r, handler)) KiEventHandlerUnregister(handler);
  auto destructor = reinterpret_cast<KtEventDestructorFunc>(handler->destructor);
  const KtStatus s = destructor ? destructor(handler) : 0;
  KiDeallocate(handler);
  return s;
}

KI_API KtStatus KiEventHandlerCallBackSet(KtEventHandler *handler, KtNat32 id, KtEventFunc function) {
  if (!handler || id >= kSiEvents) return kBad;
  handler->callbacks[id] = ki::as_func(function);
  return 0;
}

KI_API KtStatus KiEventHandlerDataSet(KtEventHandler *handler, KtNat32 id, void *data) {
  if (!handler || id >= kSiEvents) return kBad;
  handler->data[id] = data;
  return 0;
}

KI_API KtEventFunc KiEventHandlerCallBackGet(KtEventHandler *handler, KtNat32 id) {
  if (!handler || id >= kSiEvents) return nullptr;
  return reinterpret_cast<KtEventFunc>(handler->callbacks[id]);
}

KI_API void *KiEventHandlerDataGet(KtEventHandler *handler, KtNat32 id) {
  if (!handler || id >= kSiEvents) return nullptr;
  return handler->data[id];
}

KI_API KtStatus KiEventHandlerDestructorSet(KtEventHandler *handler, KtEventDestructorFunc destructor) {
  if (!handler) return kBad;
  handler->destructor = ki::as_func(destructor);
  return 0;
}

/* ---- the registry -------------------------------------------------------------------------------- */

KI_API KtStatus KiEventHandlerRegister(KtEventHandler *handler) {
  SiEventRegistry *r = registry();
  if (!handler || !r || registered(r, handler)) return kBad;
  for (KtNat32 id = 0; id < kSiEvents; ++id) {
    if (!handler->callbacks[id]) continue;
    handler->links[id] = nullptr;
    KtEventHandler **at = &r->heads[id];
    while (*at) at = &(*at)->links[id];
    *at = handler;
  }
  handler->next = r->first;
  r->first = handler;
  return 0;
}

// The handler leaves every chain it is a member of, whatever call-backs it has now:
// one changed since its registration must not leave it linked, nor unlink a chain it
// was never in.
KI_API KtStatus KiEventHandlerUnregister(KtEventHandler *handler) {
  SiEventRegistry *r = registry();
  if (!handler || !r || !registered(r, handler)) return kBad;
  for (KtEventHandler **at = &r->first; *at; at = &(*at)->next) {
    if (*at == handler) {
      *at = handler->next;
      break;
    }
  }
  handler->next = nullptr;
  for (KtNat32 id = 0; id < kSiEvents; ++id) unlink(r, handler, id);
  return 0;
}

KI_API KtStatus KiEventSignal(KtNat32 id, void *argument) {
  if (id >= kSiEvents) return kBad;
  SiContext *c = ks_si_context();
  return c ? ks_si_event_signal(c, id, argument) : 0;
}

KI_API KtEventHandler *KsEventHandlerGetFirst(void) {
  SiEventRegistry *r = registry();
  return r ? r->first : nullptr;
}

KI_API KtEventHandler *KsEventHandlerGetNext(KtEventHandler *handler) { return handler ? handler->next : nullptr; }
