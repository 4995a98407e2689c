// Module 82, "kimultit": its entry, controls, call-back table and context, the
// module-wide locks, and the progress filter that a farm puts on the system's
// progress hook.

#include <new>

#include "ki_module.hpp"
#include "ki_progress.h"
#include "mt_internal.h"

namespace {

constexpr const char *kName = "kimultit";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = KI_VERSION_SYSTEM;
// The id carries the module number in its upper 16 bits and the process number in the lower ones:
// 0x52 is 82, and process 1 is the one that process_name calls "General".
constexpr KtNat32 kProcessGeneral = 0x520001;

// Set as the last step of initialise and cleared as the first step of terminate, so ks_mt_context
// hands out a context only between the two.
std::atomic<bool> g_up{false};
// The controls and terminate use this pointer directly; other code reaches its context through
// ks_mt_context, which may answer a thread's copy instead.
KtMultiThreadContext *g_master = nullptr;
KtMultiThreadOnce g_once_head = nullptr;  // under g_once_lock
KtThreadLock g_once_lock = nullptr;
KtThreadLock g_image_lock = nullptr;
KtThreadLock g_progress_lock = nullptr;
// Owned by the module once set: terminate takes it out with an exchange, so one driver is
// destroyed at most once.
std::atomic<_KtDriver *> g_pseudo{nullptr};

// The progress filter: installed by the first farm that begins, removed by the last.
KtNat32 g_filter_users = 0;  // under g_progress_lock
// The hook that the filter replaced. It is atomic because progress_filter and
// ks_mt_progress_remembered read it without taking g_progress_lock.
std::atomic<KtFunc> g_filtered{nullptr};

// Stands in for the system's progress hook while a farm runs. A report from a child thread is
// dropped and answered with 0, so the caller sees success; other reports go on to the hook that
// was there before.
KtStatus progress_filter(KtNat32 id, _data *value) {
  // Only the main and the render thread reach the application.
  if (KiThreadIsChild()) return 0;
  // Loaded once into a local: a removal on another thread may store null between the test and the
  // call, and reading the variable twice could then call null.
  auto next = ks_mt_fn<MtProgress>(g_filtered.load(std::memory_order_acquire));
  return next ? next(id, value) : 0;
}

/* ---- context ------------------------------------------------------------------------------------ */

KtMultiThreadContext *context_make() {
  // KiAllocate gives raw memory, so placement new is needed to construct the atomics and apply the
  // default member values.
  void *p = KiAllocate(sizeof(KtMultiThreadContext));
  return p ? new (p) KtMultiThreadContext : nullptr;
}

// Counterpart of context_make: the destructor is run by hand because the memory came from
// KiAllocate and cannot go through delete. What the context points to must be released before this
// call.
void context_free(KtMultiThreadContext *c) {
  if (!c) return;
  c->~KtMultiThreadContext();
  KiDeallocate(c);
}

// A worker's copy: what the farm handed out before the thread started, a once-block
// of its own and the next worker index.
KtStatus context_copy(void *master, void **entry) {
  // The channels, tasks and status word are copied as pointers, so the copy shares them with the
  // master and must not free them. Fields not copied here, such as the slots, the receive buffer,
  // the handlers and the farmer and worker flags, start at their defaults.
  auto *m = static_cast<KtMultiThreadContext *>(master);
  KtMultiThreadContext *c = context_make();
  if (!c) {
    *entry = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  c->threads.store(m->threads.load(std::memory_order_relaxed), std::memory_order_relaxed);
  c->stripe_height.store(m->stripe_height.load(std::memory_order_relaxed), std::memory_order_relaxed);
  c->min_stripe.store(m->min_stripe.load(std::memory_order_relaxed), std::memory_order_relaxed);
  c->task_kind.store(m->task_kind.load(std::memory_order_relaxed), std::memory_order_relaxed);
  c->poll_period.store(m->poll_period.load(std::memory_order_relaxed), std::memory_order_relaxed);
  c->worker_output.store(m->worker_output.load(std::memory_order_relaxed), std::memory_order_relaxed);
  c->status_word = m->status_word;
  c->task = m->task;
  c->last_task = m->last_task;
  c->workers = m->workers;
  c->input = m->input;
  c->reply = m->reply;
  c->worker_channels = m->worker_channels;
  c->channel_count = m->channel_count;
  c->multithreading = m->multithreading;
  c->real_text = m->real_text;
  c->real_check = m->real_check;
  c->bytes_per_line = m->bytes_per_line;
  c->row_width = m->row_width;
  c->row_count = m->row_count;
  c->image_set = m->image_set;
  c->scanline_value = m->scanline_value;
  c->description = m->description;
  c->class_farmer = m->class_farmer;
  // The countdown starts from the copied poll period rather than the member's default of 16, so
  // with a period of 4 it starts at 4.
  c->countdown = static_cast<KtInt32>(c->poll_period.load(std::memory_order_relaxed));
  c->own_once = ks_mt_once_make();
  MtWorkerSlot *slot = ks_mt_thread_slot();
  // A farm's worker takes the index of its slot, which ties the context to what the farmer knows
  // of that thread. Other threads draw from the master's counter: starting at 0, the first two
  // such copies get 0 and 1. The atomic add keeps threads that copy at the same time from getting
  // the same number.
  c->index = slot ? slot->index : m->next_index.fetch_add(1, std::memory_order_relaxed);
  *entry = c;
  // Even when the once-block could not be made, the context is already in *entry, so it can still
  // be released through context_delete, which accepts a null own_once.
  return c->own_once ? 0 : KI_STATUS_NO_MEMORY;
}

// Frees only what belongs to the copy: its once-block, its receive buffer and the structure
// itself. The channels are shared with the master and are destroyed through it in terminate. The
// once-block goes first because its pointer lives in the context.
KtStatus context_delete(void *context) {
  auto *c = static_cast<KtMultiThreadContext *>(context);
  if (!c) return 0;
  KtStatus s = c->own_once ? KiMultiThreadOnceDestroy(c->own_once) : 0;
  KiDeallocate(c->receive);
  context_free(c);
  return s;
}

/* ---- controls ------------------------------------------------------------------------------------ */

KtStatus control_get(KtNat32 id, _data *answer) {
  if (!answer) return KI_STATUS_BAD_ARG;
  // Answers come from the master whichever thread asks, so a worker may read a newer value here
  // than the one in its own context.
  KtMultiThreadContext *c = g_master;
  if (!c) return KI_COND_NOT_INIT;
  switch (id) {
    case KI_CONTROL_MULTITHREAD_THREADS: return ki::answer(answer, ki::data_int32(c->threads));
    case KI_CONTROL_MULTITHREAD_STRIPE_HEIGHT: return ki::answer(answer, ki::data_nat32(c->stripe_height));
    case KI_CONTROL_MULTITHREAD_MIN_STRIPE: return ki::answer(answer, ki::data_nat32(c->min_stripe));
    case KI_CONTROL_MULTITHREAD_TASK_KIND: {
      _data d = ki::data_nat32(c->task_kind);
      // data_nat32 tags the value as a natural number; the type is changed so that the caller sees
      // an enumeration.
      d.type = KI_TYPE_ENUM;
      return ki::answer(answer, d);
    }
    case KI_CONTROL_MULTITHREAD_POLL_PERIOD: return ki::answer(answer, ki::data_nat32(c->poll_period));
    case KI_CONTROL_MULTITHREAD_WORKER_OUTPUT: return ki::answer(answer, ki::data_bool(c->worker_output));
    default: return KI_COND_BAD_ARG;
  }
}

// Writes to the master only. Contexts copied later pick up the new value, while copies that
// already exist keep what they had. The control id alone decides which union member is read; the
// type tag of the value is not looked at.
KtStatus control_set(KtNat32 id, _data *value) {
  if (!value) return KI_STATUS_BAD_ARG;
  KtMultiThreadContext *c = g_master;
  if (!c) return KI_COND_NOT_INIT;
  switch (id) {
    case KI_CONTROL_MULTITHREAD_THREADS: c->threads = value->value.int32; return 0;
    case KI_CONTROL_MULTITHREAD_STRIPE_HEIGHT: c->stripe_height = value->value.nat32; return 0;
    case KI_CONTROL_MULTITHREAD_MIN_STRIPE: c->min_stripe = value->value.nat32; return 0;
    case KI_CONTROL_MULTITHREAD_TASK_KIND: c->task_kind = value->value.enumeration; return 0;
    case KI_CONTROL_MULTITHREAD_POLL_PERIOD: c->poll_period = value->value.nat32; return 0;
    case KI_CONTROL_MULTITHREAD_WORKER_OUTPUT: c->worker_output = value->value.boolean; return 0;
    default: return KI_COND_BAD_ARG;
  }
}

KtStatus execute(KtNat32 id) {
  if (id == kProcessGeneral) return KI_STATUS_FAIL;  // the module runs no process
  return KI_STATUS_BAD_ARG;
}

const char *process_name(KtNat32 process) { return process == 1 ? "General" : nullptr; }

/* ---- call-backs ---------------------------------------------------------------------------------- */

// The public functions, from 0x520400 on.
const KtFunc *public_table() {
  // The position in the table is the id minus 0x520400, so the order is part of the interface:
  // 0x520403 is entry 3, KiMultiThreadOnceReset, and 0x520436 is entry 54,
  // KiMultiThreadQueueCreate. Moving a line gives callers a different function under the same id.
  static const KtFunc table[] = {
      ki::as_func(KiMultiThreadWorkerOnce),       ki::as_func(KiMultiThreadOnceDestroy),
      ki::as_func(KiMultiThreadOnce),             ki::as_func(KiMultiThreadOnceReset),
      ki::as_func(KiMultiThreadOnceCreate),       ki::as_func(KiMultiThreadTaskViable),
      ki::as_func(KiMultiThreadThreads),          ki::as_func(KiMultiThreadTaskGetSubimage),
      ki::as_func(KiMultiThreadTaskFinished),     ki::as_func(KiMultiThreadTaskNext),
      ki::as_func(KiMultiThreadTaskReset),        ki::as_func(KiMultiThreadTaskDestroy),
      ki::as_func(KiMultiThreadTaskPrimitiveList), ki::as_func(KiMultiThreadTaskImageHStripe),
      ki::as_func(KiMultiThreadTaskImageHSplit),  ki::as_func(KiMultiThreadTaskCreate),
      ki::as_func(KiMultiThreadIsFarming),        ki::as_func(KiMultiThreadFarmerOutput),
      ki::as_func(KiMultiThreadFarmerInput),      ki::as_func(KiMultiThreadWorkerOutput),
      ki::as_func(KiMultiThreadWorkerInput),      ki::as_func(KiMultiThreadIsMultiThreading),
      ki::as_func(KiMultiThreadIsFarmer),         ki::as_func(KiMultiThreadChannelFlush),
      ki::as_func(KiMultiThreadEnd),              ki::as_func(KiMultiThreadBegin),
      ki::as_func(KiMultiThreadWorkerActive),     ki::as_func(KiMultiThreadWorkerFinished),
      ki::as_func(KiMultiThreadWorker),           ki::as_func(KiMultiThreadWorkerEnd),
      ki::as_func(KiMultiThreadWorkerBegin),      ki::as_func(KiMultiThreadIsWorkerTerminating),
      ki::as_func(KiMultiThreadIsWorker),         ki::as_func(KiMultiThreadFarmer),
      ki::as_func(KiMultiThreadFarmerEnd),        ki::as_func(KiMultiThreadFarmerBegin),
      ki::as_func(KiMultiThreadDriverSetup),      ki::as_func(KiMultiThreadScanlineOutput),
      ki::as_func(KiMultiThreadSetImageInfo),     ki::as_func(KiMultiThreadImageDestroy),
      ki::as_func(KiMultiThreadImageRead),        ki::as_func(KiMultiThreadChannelPop),
      ki::as_func(KiMultiThreadChannelPush),      ki::as_func(KiMultiThreadChannelDestroy),
      ki::as_func(KiMultiThreadChannelCreate),    ki::as_func(KiMultiThreadStackLength),
      ki::as_func(KiMultiThreadStackPop),         ki::as_func(KiMultiThreadStackPush),
      ki::as_func(KiMultiThreadStackDestroy),     ki::as_func(KiMultiThreadStackCreate),
      ki::as_func(KiMultiThreadQueueLength),      ki::as_func(KiMultiThreadQueuePop),
      ki::as_func(KiMultiThreadQueuePush),        ki::as_func(KiMultiThreadQueueDestroy),
      ki::as_func(KiMultiThreadQueueCreate),
  };
  // This checks the number of entries, 0x37 or 55, but not their order. The range test in callback
  // relies on the same count.
  static_assert(sizeof table / sizeof table[0] == 0x37, "one function per id 0x520400-0x520436");
  return table;
}

// Some functions, such as KiMultiThreadOnce, can be reached both by an id here and by their public
// id. An id that is known nowhere ends in ks_mt_pseudo_callback and gives null.
KtFunc internal_function(KtNat32 id) {
  switch (id) {
    case KI_CB_MULTITHREAD_ONCE_CREATE: return ki::as_func(KiMultiThreadOnceCreate);
    case KI_CB_MULTITHREAD_ONCE: return ki::as_func(KiMultiThreadOnce);
    case KI_CB_MULTITHREAD_ONCE_DESTROY: return ki::as_func(KiMultiThreadOnceDestroy);
    case KI_CB_MULTITHREAD_IMAGE_READ: return ki::as_func(KiMultiThreadImageRead);
    case KI_CB_MULTITHREAD_IS_FARMING: return ki::as_func(KiMultiThreadIsFarming);
    case KI_CB_MULTITHREAD_SCANLINE_OUTPUT: return ki::as_func(KiMultiThreadScanlineOutput);
    case KI_CB_MULTITHREAD_IS_MULTITHREADING: return ki::as_func(KiMultiThreadIsMultiThreading);
    case KI_CB_MULTITHREAD_IMAGE_DESTROY: return ki::as_func(KiMultiThreadImageDestroy);
    default: return ks_mt_pseudo_callback(id);  // the pseudo driver, by driver call-back id
  }
}

// An unknown id is not an error: the status is 0 and *word is null, so a caller has to test the
// word as well as the status.
KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return KI_STATUS_BAD_ARG;
  if (operation != KI_CALLBACK_GET) return KI_STATUS_BAD_ARG;  // nothing can be replaced
  if (id >= 0x520400u && id <= 0x520436u)
    *word = public_table()[id - 0x520400u];
  else
    *word = internal_function(id);
  return 0;
}

/* ---- lifecycle ----------------------------------------------------------------------------------- */

KtStatus terminate(void);

// Builds the module in dependency order and sets g_up last. A failure at any step after the
// context is made goes through terminate, which clears up what exists so far. Calling it again
// while the module is up does nothing and answers 0.
KtStatus initialise(void) {
  if (g_up.load()) return 0;
  KtMultiThreadContext *c = context_make();
  if (!c) return KI_STATUS_NO_MEMORY;
  _data word = ki::data_none();
  // The status word is optional: if the control cannot be read, the pointer stays null and
  // start-up goes on.
  if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0) c->status_word = static_cast<KtStatus *>(word.value.ptr);
  g_master = c;
  g_once_lock = KiThreadLockCreate();
  g_image_lock = KiThreadLockCreate();
  g_progress_lock = KiThreadLockCreate();
  KtStatus s = (g_once_lock && g_image_lock && g_progress_lock) ? 0 : KI_STATUS_NO_MEMORY;
  if (!s) s = ks_mt_messages_create();
  if (!s) {
    c->own_once = ks_mt_once_make();
    if (!c->own_once) s = KI_STATUS_NO_MEMORY;
  }
  // Registration comes last among the steps that can fail, so a failed start never leaves a
  // registered context behind. That is why terminate unregisters only when g_up had been set.
  if (!s) s = KiContextRegister(KI_MODULE_MULTITHREAD, c, context_copy, context_delete, nullptr);
  if (s) {
    terminate();
    return s;
  }
  // The release pairs with the acquire in ks_mt_context: a thread that sees true also sees the
  // locks, the once-block and the registration made before it.
  g_up.store(true, std::memory_order_release);
  return 0;
}

// Serves both as the normal shutdown and as the clean-up of a failed initialise, so each part has
// to cope with things that were not created.
KtStatus terminate(void) {
  KtStatus s = 0;
  bool was_up = g_up.exchange(false);
  if (_KtDriver *pseudo = g_pseudo.exchange(nullptr)) {
    // The destroy function belongs to the driver module and is looked up by id; when the lookup
    // gives null, the call is left out.
    if (auto destroy = ki::callback<MtDriverDestroy>(mt_ids::kDriverDestroy)) s |= destroy(pseudo);
  }
  if (was_up) KiContextUnregister(KI_MODULE_MULTITHREAD);
  if (KtMultiThreadContext *c = g_master) {
    // The channels need the context that lists them, so they go before context_free. This is the
    // one place in this module where the shared channels are destroyed.
    s |= ks_mt_destroy_channels(c);
    if (c->own_once) KiMultiThreadOnceDestroy(c->own_once);
    KiDeallocate(c->receive);
    KiDeallocate(c->slots);
    context_free(c);
    g_master = nullptr;
  }
  // Blocks that their makers never destroyed go with the module.
  while (g_once_head) {
    KtMultiThreadOnce b = g_once_head;
    // The loop ends only because destroying a block takes it off the list and moves g_once_head
    // on. It has to run before g_once_lock, which guards that list, is destroyed below.
    KiMultiThreadOnceDestroy(b);
  }
  s |= ks_mt_messages_destroy();
  KiThreadLockDestroy(g_once_lock);
  KiThreadLockDestroy(g_image_lock);
  KiThreadLockDestroy(g_progress_lock);
  g_once_lock = g_image_lock = g_progress_lock = nullptr;
  g_filter_users = 0;
  g_filtered.store(nullptr);
  return s;
}

}  // namespace

/* ---- module-wide state --------------------------------------------------------------------------------- */

KtMultiThreadContext *ks_mt_context(void) {
  if (!g_up.load(std::memory_order_acquire)) return nullptr;
  return static_cast<KtMultiThreadContext *>(KiContext(KI_MODULE_MULTITHREAD));
}

KtThreadLock ks_mt_once_list_lock(void) { return g_once_lock; }
KtThreadLock ks_mt_image_lock(void) { return g_image_lock; }
// Gives the address of the head, so that a caller can link or unlink blocks; hold
// ks_mt_once_list_lock while using it.
KtMultiThreadOnce *ks_mt_once_list_head(void) { return &g_once_head; }
_KtDriver *ks_mt_pseudo_driver(void) { return g_pseudo.load(std::memory_order_acquire); }
// Only stores the pointer: a driver that was set before is not destroyed here.
void ks_mt_pseudo_driver_set(_KtDriver *driver) { g_pseudo.store(driver, std::memory_order_release); }

bool ks_mt_module_up(KtNat32 module) { return KiModuleIsInitialised(module, 0) == 0; }

KtStatus ks_mt_progress(KtNat32 id, const _data &value) {
  // KiProgress takes a pointer to non-const data, so it gets a local copy and the caller's value
  // stays unchanged.
  _data v = value;
  return KiProgress(id, &v);
}

void ks_mt_progress_filter_install(void) {
  KtStatus s = 0;
  KiThreadDebugLock(g_progress_lock, &s);
  // Only the step from 0 to 1 saves the hook. Saving again for a second farm would store
  // progress_filter as its own successor, and the filter would then call itself without end.
  if (g_filter_users++ == 0) {
    // Saved before the filter is put in place, so that the filter's first call already finds the
    // hook to pass reports on to.
    g_filtered.store(KiCallBackGet(KI_CB_PROGRESS), std::memory_order_release);
    // Without the update pass: this may run on the render thread, and no module
    // keeps the progress hook.
    KsCallBackSet(KI_CB_PROGRESS, ki::as_func(progress_filter));
  }
  KiThreadDebugUnlock(g_progress_lock, &s);
}

void ks_mt_progress_filter_remove(void) {
  KtStatus s = 0;
  KiThreadDebugLock(g_progress_lock, &s);
  // With two farms running, the first removal takes the count from 2 to 1 and leaves the filter
  // in; the second reaches 0 and restores the hook. The test for above 0 keeps a surplus removal
  // from wrapping the unsigned count.
  if (g_filter_users > 0 && --g_filter_users == 0) {
    // Put the replaced hook back unless someone has replaced the filter meanwhile.
    if (KiCallBackGet(KI_CB_PROGRESS) == ki::as_func(progress_filter))
      KsCallBackSet(KI_CB_PROGRESS, g_filtered.load(std::memory_order_acquire));
    g_filtered.store(nullptr, std::memory_order_release);
  }
  KiThreadDebugUnlock(g_progress_lock, &s);
}

// True only when a hook was saved: a filter installed where there was no progress hook before
// still gives false here.
bool ks_mt_progress_remembered(void) { return g_filtered.load(std::memory_order_acquire) != nullptr; }

/* ---- entry ------------------------------------------------------------------------------------------------ */

namespace {
constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_MULTITHREAD,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .callback = callback,
    .process_name = process_name,
};
}  // namespace

KI_API KtStatus KiEntryMultiThread(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
