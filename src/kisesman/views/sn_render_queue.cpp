/*
 * sn_render_queue.cpp - the render queue: session-view updates handed to one worker
 * thread of the session manager, waiting in an order of three-bit priorities, with
 * suspend, resume, interrupt, reordering and enquiry for the application. While the
 * queue is disabled, as it is after start-up, every update runs at once on the
 * caller's thread.
 *
 * Locking. One simple lock (the queue lock) guards every word of the queue: the
 * entries, the entry being run (`current`), the counts and the flags; it is held only
 * for short steps and never while a notification is sent or an update runs. The
 * application side's hold on the queue is a recursive lock kept under it (owner
 * thread and nesting): while any thread holds it the worker takes no entry, and only
 * its owner changes the entries. A suspend keeps the hold until its resume. The
 * running update is marked under the lock too (its thread and nesting), so that any
 * thread can wait for its end; a thread never waits for an update it runs itself.
 * A thread that waits (for the hold, for the running update, for a waited-for entry,
 * for the worker's end) gives the session manager's function guard up meanwhile, so
 * that the update it waits for can make its calls.
 */
#include <atomic>

#include "sn_entry.h"
#include "views/sn_render_queue.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"

/* One queued update: the view and its update flags. */
struct KtRenderQueueEntry {
  KtSessionViewData *view;
  KtNat32 flags;
  struct KtSnQueueWaiter *waiter;  // the caller waiting for this update (WAIT), or null
  KtRenderQueueEntry *prev, *next;
  KtNat32 left;                    // entries left once it was dropped
};

/* A caller waiting for its update (WAIT): done once the update ended or the entry
 * went. */
struct KtSnQueueWaiter {
  bool done;
};

namespace {

constexpr KtNat32 kEntryListId = 0x170061u;

constexpr KtNat32 kStandard = KI_SESSION_VIEW_UPDATE_STANDARD, kRepaint = KI_SESSION_VIEW_UPDATE_REPAINT,
                  kKinds = KI_SESSION_VIEW_UPDATE_STANDARD | KI_SESSION_VIEW_UPDATE_ACTIVE |
                           KI_SESSION_VIEW_UPDATE_AUTO,
                  kQueue = KI_SESSION_VIEW_UPDATE_QUEUE, kFirst = KI_SESSION_VIEW_UPDATE_FIRST,
                  kForce = KI_SESSION_VIEW_UPDATE_FORCE, kClean = KI_SESSION_VIEW_UPDATE_CLEAN,
                  kWait = KI_SESSION_VIEW_UPDATE_WAIT, kNoStop = KI_SESSION_VIEW_UPDATE_NO_STOP,
                  kRequeue = KI_SESSION_VIEW_UPDATE_REQUEUE, kResume = KI_SESSION_VIEW_UPDATE_RESUME,
                  kMain = KI_SESSION_VIEW_UPDATE_MAIN;
constexpr KtNat32 kPriorityShift = 25, kPriorityBits = 0x7u << kPriorityShift;
constexpr KtNat32 kEveryEntry = 0xFFu;

// Queue flags.
constexpr KtNat32 kSuspended = 0x1u, kRunning = 0x2u, kHeld = 0x4u, kStopping = 0x8u, kWaiting = 0x10u,
                  kDisabled = 0x20u;
// Suspend flags.
constexpr KtNat32 kSuspendWait = 0x1u, kSuspendDrop = 0x2u, kSuspendKeep = 0x4u, kSuspendRequeue = 0x8u;

constexpr KtNat32 kAdded = 550, kRequeued = 551, kRemoved = 552, kUpdating = 553, kInterrupted = 554,
                  kUpdated = 555;

struct Queue {
  KtSnLock *lock = nullptr;  // the queue lock: guards everything below
  KtSnSignal *work = nullptr;  // there may be work for the worker (or it is to stop)
  KtSnSignal *done = nullptr;  // an update ended, the hold came free, a waited-for entry went
  KtSnThreadHandle *thread = nullptr;
  KtFreeList entry_list = nullptr;
  KtRenderQueueEntry *last = nullptr;  // circular: last->next is the first entry
  KtRenderQueueEntry *current = nullptr;
  void *holder = nullptr;              // the thread holding the hold
  KtNat32 lock_nesting = 0;            // and how often
  KtNat32 worker_nesting = 0;          // the worker's own holds (it never waits for one)
  void *runner = nullptr;              // the thread running an update
  KtNat32 run_depth = 0;               // and how deeply
  KtNat32 suspend_count = 0;
  KtNat32 queued = 0;
  KtNat32 flags = kDisabled;
  KtNat32 waiters = 0;
  KtStatus status = 0;         // the worker's last status
  bool worker_ready = false;   // the worker has started (or failed to)
  KtStatus worker_start = 0;   // and how
};
Queue g_q;
std::atomic<bool> g_started{false};
// Whether g_q.thread is set, for the suspension's check without the lock: with no
// worker a suspension and its resumption do nothing, and taking the lock to see that
// orders nothing a load of this word does not.
std::atomic<bool> g_has_worker{false};

void set_worker(KtSnThreadHandle *t) {
  g_q.thread = t;
  g_has_worker.store(t != nullptr, std::memory_order_release);
}

/* ---- waiting ------------------------------------------------------------------------------------------------ */

// Waits on a signal with the queue lock held; the function guard is given up for the
// wait and taken again with the queue lock free (the caller checks again what it
// waits for).
void wait_on(KtSnSignal *signal) {
  const KtNat32 depth = ks_sn_func_release();
  ks_sn_signal_wait(g_q.lock, signal);
  if (depth) {
    ks_sn_unlock(g_q.lock);
    ks_sn_func_retake(depth);
    ks_sn_lock(g_q.lock);
  }
}

void poke_worker() { ks_sn_signal(g_q.work); }

// Sends a notification with the queue lock free.
template <typename... A> void notify_unlocked(KtSessionViewData *v, KtNat32 message, A... args) {
  ks_sn_unlock(g_q.lock);
  _KtEntity *session = v->session ? v->session->entity : nullptr;
  sn::notify(session, 1, message, nullptr, ks_sn_entity_get_name_for_output(v->entity), v->entity, args...);
  ks_sn_lock(g_q.lock);
}

bool is_self(void *thread) { return thread == KiThreadSelf(); }

/* ---- the hold ------------------------------------------------------------------------------------------------- */

// The worker asks for the hold only from inside its own update (a handler of its
// notifications); it must not wait for a holder that may be waiting for that update,
// and it takes no entry meanwhile anyway, so it counts its holds apart.
bool on_worker() { return ks_sn_thread_get_id() == 1; }

void take_hold() {
  void *self = KiThreadSelf();
  if (g_q.holder == self) {
    ++g_q.lock_nesting;
    return;
  }
  if (on_worker()) {
    ++g_q.worker_nesting;
    return;
  }
  while (g_q.lock_nesting) wait_on(g_q.done);
  g_q.holder = self;
  g_q.lock_nesting = 1;
  g_q.flags |= kHeld;
}

void release_hold() {
  if (g_q.worker_nesting && on_worker()) {
    --g_q.worker_nesting;
    return;
  }
  if (!g_q.lock_nesting || !is_self(g_q.holder)) return;
  if (--g_q.lock_nesting == 0) {
    g_q.holder = nullptr;
    g_q.flags &= ~kHeld;
    ks_sn_signal_broadcast(g_q.done);
    poke_worker();
  }
}

// Waits until no other thread runs an update (a thread's own update does not end
// while it waits for it).
void wait_for_running() {
  while (g_q.run_depth && !is_self(g_q.runner)) wait_on(g_q.done);
}

/* ---- entries ----------------------------------------------------------------------------------------------------- */

KtNat32 priority_of(KtNat32 flags) { return (flags & kPriorityBits) >> kPriorityShift; }

KtRenderQueueEntry *first_entry() { return g_q.last ? g_q.last->next : nullptr; }

void link_before(KtRenderQueueEntry *e, KtRenderQueueEntry *at) {
  if (!g_q.last) {
    e->prev = e->next = e;
    g_q.last = e;
    return;
  }
  if (!at) {  // at the end
    at = g_q.last->next;
    g_q.last = e;
  }
  e->next = at;
  e->prev = at->prev;
  at->prev->next = e;
  at->prev = e;
}

void unlink(KtRenderQueueEntry *e) {
  if (e->next == e) {
    g_q.last = nullptr;
  } else {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    if (g_q.last == e) g_q.last = e->prev;
  }
  e->prev = e->next = nullptr;
}

void release_waiter(KtRenderQueueEntry *e) {
  if (!e->waiter) return;
  e->waiter->done = true;
  e->waiter = nullptr;
  ks_sn_signal_broadcast(g_q.done);
}

void free_entry(KtRenderQueueEntry *e) {
  release_waiter(e);
  KiFreeListDeallocate(g_q.entry_list, e);
}

// The entry being run, kept after an interrupted run, goes (never while it runs).
void forget_current() {
  if (!g_q.current || g_q.run_depth) return;
  free_entry(g_q.current);
  g_q.current = nullptr;
}

// Adds an update (550 for a push, 551 for a requeue): a push goes behind the view's
// first waiting entry whatever its priority; otherwise the entry goes before the
// first one of a greater priority (or an equal one with FIRST). One walk from the
// front finds the place and counts the entries ahead.
KtStatus add(KtSessionViewData *v, KtNat32 flags, KtNat32 priority, KtNat32 code, KtSnQueueWaiter *waiter) {
  auto *e = static_cast<KtRenderQueueEntry *>(KiFreeListAllocate(g_q.entry_list));
  if (!e) return kSnNoMemory;
  e->view = v;
  e->flags = flags & ~(kForce | kClean);
  e->waiter = waiter;
  e->prev = e->next = nullptr;
  KtRenderQueueEntry *n = first_entry(), *at = nullptr;
  KtNat32 ahead = 0;
  bool at_end = !n;
  if (n && code == kAdded && v->queue_entries) {
    KtRenderQueueEntry *m = n;
    KtNat32 i = 0;
    while (m->view != v && m != g_q.last) {
      m = m->next;
      ++i;
    }
    if (m->view == v) {
      ahead = i + 1;
      if (m == g_q.last) at_end = true;  // directly at the end
      else n = m->next;
    }
  }
  if (!at_end) {
    for (;;) {
      const KtNat32 p = priority_of(n->flags);
      if (p > priority || (p == priority && (flags & kFirst))) {
        at = n;
        break;
      }
      ++ahead;
      if (n == g_q.last) break;
      n = n->next;
    }
  }
  link_before(e, at);
  ++g_q.queued;
  ++v->queue_entries;
  const KtNat32 stored = e->flags, queued = g_q.queued, place = ahead + 1;
  if (!(g_q.flags & kSuspended)) poke_worker();
  notify_unlocked(v, code, stored, place, queued);
  return 0;
}

// Takes a waiting entry out of the queue.
void take_out(KtRenderQueueEntry *e) {
  unlink(e);
  --g_q.queued;
  --e->view->queue_entries;
}

// Drops the waiting entries of a view (any with null) whose flags share a bit with
// the mask (every entry with no view and 255); the others keep their order.
void drop(KtSessionViewData *v, KtNat32 mask) {
  KtRenderQueueEntry *gone = nullptr;
  // A view's entries: the walk ends once all of them were seen.
  KtNat32 unseen = v ? v->queue_entries : 0;
  if (v && !unseen) return;
  const bool every = !v && mask == kEveryEntry;
  for (KtRenderQueueEntry *n = first_entry(); n;) {
    KtRenderQueueEntry *next = n == g_q.last ? nullptr : n->next;
    const bool its = !v || n->view == v;
    if (every || (its && (n->flags & mask))) {
      take_out(n);
      release_waiter(n);
      n->left = g_q.queued;
      n->next = gone;
      gone = n;
    }
    if (v && its && --unseen == 0) break;
    n = next;
  }
  // Notified in the order they went, each with the count left after it.
  KtRenderQueueEntry *ordered = nullptr;
  while (gone) {
    KtRenderQueueEntry *next = gone->next;
    gone->next = ordered;
    ordered = gone;
    gone = next;
  }
  while (ordered) {
    KtRenderQueueEntry *next = ordered->next;
    const KtNat32 left = ordered->left;
    KtSessionViewData *view = ordered->view;
    free_entry(ordered);
    notify_unlocked(view, kRemoved, left);
    ordered = next;
  }
}

/* ---- running updates --------------------------------------------------------------------------------------------- */

// Runs one update on this thread; `entry` is the worker's current entry (null for an
// update run at once), kept after an interruption for a requeue and freed otherwise.
KtStatus run_update(KtSessionViewData *v, KtNat32 flags, KtRenderQueueEntry *entry) {
  wait_for_running();
  g_q.runner = KiThreadSelf();
  ++g_q.run_depth;
  g_q.flags |= kRunning;
  notify_unlocked(v, kUpdating, flags, g_q.queued);
  ks_sn_unlock(g_q.lock);
  const KtStatus result = ks_sn_session_view_do_update(v, flags);
  ks_sn_lock(g_q.lock);
  const bool interrupted = result & kSnViewInterrupted;
  if (interrupted)
    notify_unlocked(v, kInterrupted, flags);
  else
    notify_unlocked(v, kUpdated, flags, result);
  if (entry) {
    release_waiter(entry);
    if (!(interrupted && g_q.current == entry)) {
      if (g_q.current == entry) g_q.current = nullptr;
      free_entry(entry);
    }
  }
  if (--g_q.run_depth == 0) {
    g_q.runner = nullptr;
    g_q.flags &= ~kRunning;
    poke_worker();
  }
  ks_sn_signal_broadcast(g_q.done);
  return result;
}

void worker(void *) {
  KtSnModule *m = ks_sn_module();
  if (m) m->threads.queue_thread.store(KiThreadSelf(), std::memory_order_release);
  const KtStatus started = KsThreadRenderInitialise();
  ks_sn_lock(g_q.lock);
  g_q.worker_start = started;
  g_q.worker_ready = true;
  ks_sn_signal_broadcast(g_q.done);
  if (KI_FAILED(started)) {
    ks_sn_unlock(g_q.lock);
    ks_sn_thread_exit(started);
    return;
  }
  for (;;) {
    while (!(g_q.flags & kStopping) &&
           (!g_q.last || (g_q.flags & kSuspended) || g_q.lock_nesting || g_q.run_depth))
      wait_on(g_q.work);
    if (g_q.flags & kStopping) break;
    forget_current();
    KtRenderQueueEntry *e = first_entry();
    take_out(e);
    g_q.current = e;
    g_q.status = run_update(e->view, e->flags, e);
  }
  const KtStatus status = g_q.status;
  ks_sn_unlock(g_q.lock);
  KsThreadRenderTerminate();
  ks_sn_thread_exit(status);
}

// Makes the entry free list and the worker, and waits until the worker has taken the
// rendering thread's role; anything that fails undoes what was made.
KtStatus start_worker() {
  g_q.last = nullptr;
  g_q.current = nullptr;
  g_q.queued = g_q.suspend_count = g_q.lock_nesting = g_q.worker_nesting = g_q.run_depth = 0;
  g_q.holder = g_q.runner = nullptr;
  g_q.flags = 0;
  g_q.entry_list = KiFreeListCreate(kEntryListId, sizeof(KtRenderQueueEntry));
  if (!g_q.entry_list) return kSnNoMemory;
  g_q.worker_ready = false;
  set_worker(ks_sn_thread_create(worker, nullptr));
  KtStatus s = g_q.thread ? 0 : kSnUnread;
  if (g_q.thread) {
    while (!g_q.worker_ready) wait_on(g_q.done);
    if (KI_FAILED(g_q.worker_start)) {
      KtSnThreadHandle *t = g_q.thread;
      ks_sn_unlock(g_q.lock);
      ks_sn_thread_join(t, nullptr);
      ks_sn_lock(g_q.lock);
      s = kSnUnread;
    }
  }
  if (KI_FAILED(s)) {
    if (KtSnModule *m = ks_sn_module()) m->threads.queue_thread.store(nullptr, std::memory_order_release);
    set_worker(nullptr);
    KiFreeListDestroy(g_q.entry_list);
    g_q.entry_list = nullptr;
  }
  return s;
}

/* ---- stopping, interrupting and requeueing --------------------------------------------------------------------- */

void raise_interrupt(KtNat32 value) {
  if (KtSnModule *m = ks_sn_module()) m->notify.interrupted.store(value, std::memory_order_release);
}

// Interrupts the running update and waits for its end (with `everything`, the queue
// is emptied too). The hold, taken before the flag goes up, keeps the worker from
// starting another update while the flag stands (the end of the interrupted update
// lowers it, so a later update would run on uninterrupted).
void interrupt(bool everything) {
  take_hold();
  raise_interrupt(1);
  wait_for_running();
  if (everything) drop(nullptr, kEveryEntry);
  release_hold();
  raise_interrupt(0);
}

// Puts the interrupted current update back at the front: forced, or when it asked
// for it (REQUEUE starts it again, RESUME goes on from the last row delivered).
void requeue(bool forced) {
  KtRenderQueueEntry *e = g_q.current;
  if (!e || g_q.run_depth) return;
  if (!forced && !(e->flags & (kRequeue | kResume))) return;
  drop(e->view, (e->flags & kKinds) ? kEveryEntry : kRepaint);
  if (g_q.current != e) return;  // went while the view's entries went
  if (forced || (e->flags & kRequeue)) e->view->progressive_row = 0;
  g_q.current = nullptr;
  const KtStatus s = add(e->view, e->flags, 0, kRequeued, nullptr);
  free_entry(e);
  (void)s;
}

// Stops the current update (of the view, or any with null): waited for with NO_STOP,
// else interrupted; an interrupted one is requeued as it asked.
void stop_current(KtSessionViewData *v) {
  KtRenderQueueEntry *e = g_q.current;
  if (!e || (v && e->view != v)) return;
  if (g_q.run_depth && is_self(g_q.runner)) return;  // this thread's own update
  if (e->flags & kNoStop)
    wait_for_running();
  else
    interrupt(false);
  if (g_q.current == e) requeue(false);
}

KtStatus stop() {
  if (!g_q.thread) return 0;
  if (ks_sn_thread_get_id() == 1) return kSnBad;  // the worker cannot join itself
  interrupt(true);
  g_q.flags |= kStopping;
  poke_worker();
  KtSnThreadHandle *t = g_q.thread;
  ks_sn_unlock(g_q.lock);
  const KtNat32 depth = ks_sn_func_release();
  ks_sn_thread_join(t, nullptr);
  ks_sn_func_retake(depth);
  ks_sn_lock(g_q.lock);
  set_worker(nullptr);
  if (KtSnModule *m = ks_sn_module()) m->threads.queue_thread.store(nullptr, std::memory_order_release);
  forget_current();
  drop(nullptr, kEveryEntry);
  // A suspension in force ends with the worker.
  if (g_q.suspend_count && g_q.lock_nesting) {
    if (--g_q.lock_nesting == 0) g_q.holder = nullptr;
  }
  g_q.suspend_count = 0;
  g_q.flags &= ~(kStopping | kSuspended | kWaiting);
  if (!g_q.lock_nesting) g_q.flags &= ~kHeld;
  KiFreeListDestroy(g_q.entry_list);
  g_q.entry_list = nullptr;
  ks_sn_signal_broadcast(g_q.done);
  return 0;
}

bool running_queue() { return g_q.thread && !(g_q.flags & (kDisabled | kStopping)); }

/* ---- suspend and resume -------------------------------------------------------------------------------------------- */

KtStatus resume_locked() {
  if (!g_q.thread || (g_q.flags & kDisabled) || ks_sn_thread_get_id() != 0) return 0;
  if (!(g_q.flags & kSuspended)) return kSnBad;
  if (--g_q.suspend_count == 0) {
    g_q.flags &= ~kSuspended;
    release_hold();
  }
  return 0;
}

KtStatus suspend_locked(KtNat32 flags) {
  if (!g_q.thread || (g_q.flags & kDisabled) || ks_sn_thread_get_id() != 0) return 0;
  if (++g_q.suspend_count > 1) return 0;
  take_hold();
  g_q.flags |= kSuspended;
  if (g_q.run_depth) {
    if (flags & kSuspendWait)
      wait_for_running();
    else
      interrupt(false);
  }
  if (flags & kSuspendDrop) drop(nullptr, kEveryEntry);
  if (g_q.current && !(flags & kSuspendKeep)) requeue(flags & kSuspendRequeue);
  return 0;
}

/* ---- enquiry ------------------------------------------------------------------------------------------------------ */

KtStatus enquire(_data *a) {
  if (!a) return (g_q.flags & kDisabled) ? 2 : 0;
  switch (a->type) {
    case KI_TYPE_ENUM:
      switch (a->value.enumeration) {
        case 0: *a = ki::data_bool(!(g_q.flags & kDisabled)); return 0;
        case 1: *a = ki::data_bool(g_q.run_depth != 0); return 0;
        case 2: *a = ki::data_nat32(g_q.queued); return 0;
        case 3: *a = ki::data_ptr(g_q.current ? g_q.current->view->entity : nullptr); return 0;
        default: return kSnBad;
      }
    case KI_TYPE_POINTER: {
      auto *entity = static_cast<_KtEntity *>(a->value.ptr);
      if (g_q.current && g_q.current->view->entity == entity) {
        *a = ki::data_nat32(0);
        return 0;
      }
      KtNat32 place = 1;
      for (KtRenderQueueEntry *n = first_entry(); n; n = n == g_q.last ? nullptr : n->next, ++place)
        if (n->view->entity == entity) {
          *a = ki::data_nat32(place);
          return 0;
        }
      return 2;
    }
    case KI_TYPE_NAT32: {
      const KtNat32 wanted = a->value.nat32;
      if (wanted == 0) {
        if (!g_q.current) return kSnBad;
        *a = ki::data_ptr(g_q.current->view->entity);
        return 0;
      }
      KtNat32 place = 1;
      for (KtRenderQueueEntry *n = first_entry(); n; n = n == g_q.last ? nullptr : n->next, ++place)
        if (place == wanted) {
          *a = ki::data_ptr(n->view->entity);
          return 0;
        }
      return kSnBad;
    }
    default: return kSnBad;
  }
}

KtNat32 word_of(const _data *a) { return a ? a->value.nat32 : 0; }

}  // namespace

/* ---- the part ------------------------------------------------------------------------------------------------------- */

KtStatus ks_sn_queue_initialise(void) {
  if (g_started.load(std::memory_order_acquire)) return kSnBad;
  g_q = Queue{};
  g_q.lock = ks_sn_lock_create(0);
  g_q.work = g_q.lock ? ks_sn_signal_create() : nullptr;
  g_q.done = g_q.work ? ks_sn_signal_create() : nullptr;
  if (!g_q.done) {
    if (g_q.work) ks_sn_signal_destroy(g_q.work);
    if (g_q.lock) ks_sn_lock_destroy(g_q.lock);
    g_q = Queue{};
    return kSnNoMemory;
  }
  g_q.flags = kDisabled;
  g_started.store(true, std::memory_order_release);
  return 0;
}

KtStatus ks_sn_queue_purge(void) { return g_started.load(std::memory_order_acquire) ? 0 : kSnBad; }

KtStatus ks_sn_queue_terminate(void) {
  if (!g_started.load(std::memory_order_acquire)) return kSnBad;
  {
    SnLockHold hold(g_q.lock);
    g_q.flags |= kDisabled;
    stop();
  }
  g_started.store(false, std::memory_order_release);
  ks_sn_signal_destroy(g_q.done);
  ks_sn_signal_destroy(g_q.work);
  ks_sn_lock_destroy(g_q.lock);
  g_q = Queue{};
  return 0;
}

bool ks_sn_render_queue_enabled(void) {
  if (!g_started.load(std::memory_order_acquire)) return false;
  SnLockHold hold(g_q.lock);
  return !(g_q.flags & kDisabled);
}

KtStatus ks_sn_render_queue_push(KtSessionViewData *v, KtNat32 flags) {
  if (!v) return kSnBad;
  if (!g_started.load(std::memory_order_acquire)) return ks_sn_session_view_do_update(v, flags);
  ks_sn_lock(g_q.lock);
  const KtNat32 thread = ks_sn_thread_get_id();
  bool at_once = (g_q.flags & kDisabled) || thread == 1;  // the worker's own pushes run inside its update
  if (thread == 1) flags |= kMain;
  if (!at_once && thread != 0) {
    flags |= kMain;
    at_once = !g_q.thread;
  } else if (!at_once && !g_q.thread) {
    const KtStatus s = start_worker();
    if (KI_FAILED(s)) {
      ks_sn_unlock(g_q.lock);
      return s;
    }
  }
  if (!at_once) {
    take_hold();
    if (!running_queue()) {  // the queue went while this call waited
      release_hold();
      at_once = true;
    }
  }
  if (at_once) {
    ks_sn_unlock(g_q.lock);
    return ks_sn_session_view_do_update(v, flags);
  }
  if (!(flags & (kQueue | kFirst | kForce))) flags |= kForce;
  if (flags & kForce) {
    stop_current(nullptr);
    flags = (flags & ~kPriorityBits) | kFirst;
  }
  if (flags & kClean) drop(nullptr, kEveryEntry);
  if (flags & kKinds) {
    stop_current(v);
    drop(v, kEveryEntry);
  } else {
    drop(v, kRepaint);
  }
  KtStatus s = 0;
  if (flags & kMain) {
    s = run_update(v, flags, nullptr);
  } else {
    const bool wait = (flags & kWait) && g_q.lock_nesting == 1;
    KtSnQueueWaiter waiter{false};
    s = add(v, flags, priority_of(flags), kAdded, wait ? &waiter : nullptr);
    if (!KI_FAILED(s) && wait) {
      // The hold is let go for the wait (the worker could not take the entry
      // otherwise) and taken again once the update ended or the entry went.
      ++g_q.waiters;
      g_q.flags |= kWaiting;
      release_hold();
      while (!waiter.done) wait_on(g_q.done);
      if (--g_q.waiters == 0) g_q.flags &= ~kWaiting;
      take_hold();
    }
  }
  release_hold();
  ks_sn_unlock(g_q.lock);
  return s;
}

KtStatus ks_sn_render_queue_remove(KtSessionViewData *v) {
  if (!v || !g_started.load(std::memory_order_acquire)) return 0;
  SnLockHold hold(g_q.lock);
  if (!running_queue()) return 0;
  take_hold();
  drop(v, kEveryEntry);
  if (g_q.current && g_q.current->view == v) forget_current();
  release_hold();
  return 0;
}

bool ks_sn_render_queue_has_worker(void) {
  return g_started.load(std::memory_order_acquire) && g_has_worker.load(std::memory_order_acquire);
}

KtStatus ks_sn_render_queue_suspend(KtNat32 flags) {
  if (!ks_sn_render_queue_has_worker()) return 0;
  SnLockHold hold(g_q.lock);
  return suspend_locked(flags);
}

KtStatus ks_sn_render_queue_resume(void) {
  if (!ks_sn_render_queue_has_worker()) return 0;
  SnLockHold hold(g_q.lock);
  return resume_locked();
}

KtStatus ks_sn_render_queue_action(KtNat32 action, _data *argument) {
  if (!g_started.load(std::memory_order_acquire)) return kSnBad;
  SnLockHold hold(g_q.lock);
  const bool disabled = g_q.flags & kDisabled;
  switch (action) {
    case 0:  // enable
      if (!disabled) return 0;
      if (g_q.thread) {
        g_q.flags &= ~kDisabled;
        return 0;
      }
      {
        const KtStatus s = start_worker();
        if (KI_FAILED(s)) g_q.flags = kDisabled;
        return s;
      }
    case 1:  // disable
      if (disabled) return kSnBad;
      if (ks_sn_thread_get_id() == 1) return kSnBad;  // asked from an update on the worker
      g_q.flags |= kDisabled;
      return stop();
    case 2:
      if (disabled) return kSnBad;
      return suspend_locked(word_of(argument));
    case 3:
      if (disabled) return kSnBad;
      return resume_locked();
    case 4:  // interrupt
      if (disabled || !g_q.thread) {
        raise_interrupt(1);
        return 0;
      }
      interrupt(argument && argument->value.boolean);
      forget_current();
      return 0;
    case 5: return enquire(argument);
    case 6:  // wait
      if (disabled) return kSnBad;
      if (ks_sn_thread_get_id() == 1) return kSnBad;  // the worker would wait for itself
      if (argument && argument->value.nat32 == 0) {
        // Only this thread's hold would keep the worker from emptying the queue.
        if (g_q.last && is_self(g_q.holder)) return kSnBad;
        while (g_q.queued && running_queue()) wait_on(g_q.done);
      }
      wait_for_running();
      return 0;
    case 7:  // remove
      if (disabled) return kSnBad;
    {
      KtSessionViewData *v = nullptr;
      if (argument && argument->value.ptr) {
        v = ks_sn_session_view_data(static_cast<_KtEntity *>(argument->value.ptr));
        if (!v) return kSnBad;
      }
      take_hold();
      drop(v, kEveryEntry);
      release_hold();
      return 0;
    }
    case 8: return 0;
    default: return kSnBad;
  }
}

KI_API KtStatus KiRenderQueueAction(KtNat32 action, _data *argument) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return ks_sn_render_queue_action(action, argument);
}
