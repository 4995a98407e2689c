// The farm: beginning and ending it, the farmer's threads and loop, the workers'
// begin, loop and end, and stopping and restarting the workers inside a farm.
//
// The farmer starts one thread per worker channel. Every worker copies the module
// contexts, reports ready, then takes packets from its own channel until it is
// halted and terminated; it sends rows, text, polls and requests to the farmer's
// input channel. Every path that started threads ends them: the farmer sends
// terminate to each worker still alive, serves the requests that arrive until each
// has answered, and joins every thread, so that afterwards no thread of the farm is
// left and the kernel's threads-active flag is clear again.

#include <algorithm>
#include <cstring>
#include <new>

#include "mt_internal.h"

namespace {

thread_local MtWorkerSlot *t_slot = nullptr;

inline KtStatus push_farmer(KtMultiThreadContext *c, KtInt32 code, const void *data, KtNat32 length) {
  return ks_mt_worker_push(c, code, data, length);
}

inline KtStatus push_worker(KtMultiThreadContext *c, KtNat32 i, KtInt32 code, const void *data,
                            KtNat32 length) {
  if (i >= c->channel_count) return KI_STATUS_BAD_ARG;
  return ks_mt_farmer_push(c, c->worker_channels[i], code, data, length);
}

// A failure the farmer met sending, reported once by the farm call that takes it.
inline KtStatus take_failure(KtMultiThreadContext *c) {
  const KtStatus f = c->farm_failure;
  c->farm_failure = 0;
  return f;
}

// A worker that sends nothing more: it ended, or a message of its own failed.
inline bool gone(const MtWorkerSlot &w) { return w.terminated || w.ended.load(); }
inline bool silent(const MtWorkerSlot &w) { return gone(w) || w.broken.load(); }

MtWorkerSlot *slot_of(KtMultiThreadContext *c, KtInt32 sender) {
  if (sender < 0 || static_cast<KtNat32>(sender) >= c->slot_count) return nullptr;
  return &c->slots[sender];
}

KtStatus text_out(KtMultiThreadContext *c, void *data, KtNat32 length) {
  if (!data || !length) return 0;
  static_cast<char *>(data)[length - 1] = '\0';
  auto text = ks_mt_fn<MtTextOutput>(c->real_text);
  return text ? text(static_cast<const char *>(data)) : 0;
}

void report_percent(KtMultiThreadContext *c) {
  if (c->progress_remembered) ks_mt_progress(KI_PROGRESS_MULTITHREAD_VALUE, ki::data_double(c->percent));
}

// A row or any message the farmer does not handle itself goes to the handler.
KtStatus to_handler(KtMultiThreadContext *c, KtInt32 code, void *data) {
  KtStatus s = c->handler ? c->handler(code, data, c->handler_data) : 0;
  c->percent += c->step;
  report_percent(c);
  return s;
}

/* ---- halting, terminating and joining -------------------------------------------------------- */

void halt_all(KtMultiThreadContext *c) {
  if (c->halt_sent) return;
  c->halt_sent = true;
  for (KtNat32 i = 0; i < c->slot_count; ++i)
    if (c->slots[i].started && !gone(c->slots[i])) push_worker(c, i, KI_MT_MSG_HALT, nullptr, 0);
}

// Every worker answered the halt or sends nothing more (a worker whose halt could
// not be sent stops on its channel's alarm and ends).
bool all_halted(KtMultiThreadContext *c) {
  if (!c->halt_sent) return false;
  for (KtNat32 i = 0; i < c->slot_count; ++i) {
    const MtWorkerSlot &w = c->slots[i];
    if (w.started && !w.acknowledged && !silent(w)) return false;
  }
  return true;
}

bool all_terminated(KtMultiThreadContext *c) {
  for (KtNat32 i = 0; i < c->slot_count; ++i)
    if (c->slots[i].started && !gone(c->slots[i])) return false;
  return true;
}

// A packet that could not be sent goes back to the task (when it takes packets
// back) and the farm halts: the failure is the farm's.
void packet_not_sent(KtMultiThreadContext *c, const void *packet) {
  if (packet) ks_mt_task_return_packet(c->task, packet);
  halt_all(c);
  c->halted = true;
}

// A message read while the workers are being ended, or left over once they are gone
// (its data in the receive buffer): text is written, terminations counted, requests
// answered and rows handed to the handler; the farm's own messages are dropped.
KtStatus serve_leftover(KtMultiThreadContext *c, KtInt32 code, KtInt32 sender, KtNat32 length) {
  void *data = length ? c->receive : nullptr;
  switch (code) {
    case KI_MT_MSG_TEXT: return text_out(c, data, length);
    case KI_MT_MSG_TERMINATE:
      if (MtWorkerSlot *w = slot_of(c, sender)) w->terminated = true;
      return 0;
    case KI_MT_MSG_IMAGE_READ:
    case KI_MT_MSG_IMAGE_DESTROY: return ks_mt_serve_image_request(c, code, data);
    case KI_MT_MSG_PACKET_DONE:
    case KI_MT_MSG_INTERRUPT:
    case KI_MT_MSG_IGNORED:
    case KI_MT_MSG_POLL:
    case KI_MT_MSG_READY:
    case KI_MT_MSG_HALT_ACK:
    case KI_MT_MSG_PP_PROGRESS: return 0;
    default: return to_handler(c, code, data);
  }
}

// What is left in the farmer's input once the workers are gone, its alarm included.
KtStatus flush_input(KtMultiThreadContext *c) {
  KtStatus s = ks_mt_channel_take_alarm(c->input);
  for (KtNat32 n = ks_mt_channel_length(c->input); n > 0; --n) {
    KtInt32 code = 0, sender = -1;
    KtNat32 length = 0;
    if (!ks_mt_channel_try_pop(c->input, &code, &sender, &length, &c->receive, &c->receive_size, &s)) break;
    s |= serve_leftover(c, code, sender, length);
  }
  return s;
}

// Sends terminate to every worker still alive, reads the input until each has
// answered (serving its requests meanwhile), joins every thread started and
// flushes the input. Answers the ORed statuses, the threads' exit statuses included.
KtStatus terminate_and_join(KtMultiThreadContext *c) {
  KtStatus s = 0;
  for (KtNat32 i = 0; i < c->slot_count; ++i)
    if (c->slots[i].started && !gone(c->slots[i])) s |= push_worker(c, i, KI_MT_MSG_TERMINATE, nullptr, 0);
  while (!all_terminated(c)) {
    KtInt32 code = 0, sender = -1;
    KtNat32 length = 0;
    KtStatus r = ks_mt_channel_pop(c->input, &code, &sender, &length, &c->receive, &c->receive_size);
    if (code == KI_MT_MSG_ALARM) {  // a worker's message could not be sent
      s |= r;
      continue;
    }
    if (KI_FAILED(r) && code == KI_MT_MSG_IGNORED) {  // the input cannot be read: join anyway
      s |= r;
      break;
    }
    s |= serve_leftover(c, code, sender, length);
  }
  for (KtNat32 i = 0; i < c->slot_count; ++i) {
    MtWorkerSlot &w = c->slots[i];
    if (!w.started) continue;
    KtStatus exit_status = 0;
    s |= KiThreadJoin(w.thread, &exit_status);
    s |= exit_status | w.lost;
    w.started = false;
    w.thread = nullptr;
  }
  s |= flush_input(c);
  return s;
}

/* ---- worker threads ---------------------------------------------------------------------------- */

// Gives up a worker thread that cannot run as a worker: it tells the farmer and
// waits for the farmer's terminate on its own channel. The thread then returns from
// its start function: ending it with KiThreadExit would unwind through the C
// library, which loads its unwinder on first use and aborts the process when that
// load fails, as it does when memory has run out (the likeliest reason to be here).
// A message of a thread that has no context of its own (so it cannot use the
// worker push): a failure raises the farmer's alarm all the same.
void slot_push(MtWorkerSlot *w, KtInt32 code) {
  const KtStatus s = ks_mt_channel_push(w->input, code, nullptr, 0, w->index);
  if (KI_FAILED(s)) {
    w->broken.store(true);
    ks_mt_channel_alarm(w->input, s);
  }
}

void abandon(MtWorkerSlot *w, KtStatus status) {
  slot_push(w, KI_MT_MSG_INTERRUPT);
  void *buffer = nullptr;
  KtNat32 capacity = 0;
  for (;;) {
    KtInt32 code = KI_MT_MSG_IGNORED;
    KtStatus r = ks_mt_channel_pop(w->own, &code, nullptr, nullptr, &buffer, &capacity);
    if (code == KI_MT_MSG_TERMINATE || code == KI_MT_MSG_ALARM || (KI_FAILED(r) && code == KI_MT_MSG_IGNORED))
      break;
  }
  KiDeallocate(buffer);
  w->lost = status | KI_STATUS_FAIL;  // for the farmer's join, before the -4 wakes it
  w->ended.store(true);  // before its -4, which wakes the farmer (or its alarm does)
  slot_push(w, KI_MT_MSG_TERMINATE);
  if (w->copied.exchange(false)) KiContextDestroy();
}

// The thread's copies of the module contexts, made before its function runs so that
// a thread without them never runs it: false when it has been given up.
bool copy_contexts(MtWorkerSlot *w) {
  w->copy_status = KiContextCopy();
  w->copied.store(true);
  // Without a copy of its own the thread would work on the master context.
  if (KiContextDebug(KI_MODULE_MULTITHREAD) != nullptr) return true;
  abandon(w, w->copy_status);
  return false;
}

// Every worker thread starts here. A thread function that returns instead of
// ending through KiMultiThreadWorkerEnd is ended as a failed worker.
void worker_start(void *argument) {
  auto *w = static_cast<MtWorkerSlot *>(argument);
  t_slot = w;
  struct Guard {
    MtWorkerSlot *w;
    ~Guard() {
      if (!w->ended.exchange(true)) {
        slot_push(w, KI_MT_MSG_INTERRUPT);
        slot_push(w, KI_MT_MSG_TERMINATE);
        if (w->copied.exchange(false)) KiContextDestroy();
      }
      t_slot = nullptr;
    }
  } guard{w};
  if (copy_contexts(w) && w->function) w->function();
}

void send_initial_packets(KtMultiThreadContext *c) {
  for (KtNat32 i = 0; i < c->slot_count; ++i) {
    if (!c->slots[i].started || silent(c->slots[i])) continue;
    if (KiMultiThreadTaskFinished(c->task)) break;
    void *packet = nullptr;
    KtNat32 size = 0;
    if (KiMultiThreadTaskNext(&packet, &size, c->task) != 0) break;
    if (KI_FAILED(push_worker(c, i, KI_MT_MSG_PACKET, packet, size))) {
      packet_not_sent(c, packet);
      break;
    }
    ++c->sent;
  }
}

// Starts a thread per worker channel, waits until each has reported, and hands out
// the first packets. Any failure ends and joins every thread started.
KtStatus start_threads(KtMultiThreadContext *c) {
  KtStatus s = 0;
  bool failed = false;
  c->halt_sent = false;
  c->halted = false;
  c->sent = c->finished = 0;
  c->pass_flag = 0;
  for (KtNat32 i = 0; i < c->slot_count; ++i) {
    MtWorkerSlot &w = c->slots[i];
    w.index = static_cast<KtInt32>(i);
    w.function = c->thread_function;
    w.input = c->input;
    w.own = c->worker_channels[i];
    w.terminated = w.acknowledged = w.answered = false;
    w.copied.store(false);
    w.begun = false;
    w.copy_status = w.lost = 0;
    w.ended.store(false);
    w.broken.store(false);
    w.thread = KiThreadCreate(worker_start, &w, nullptr);
    w.started = w.thread != nullptr;
    if (!w.started) {
      failed = true;
      break;
    }
  }
  if (failed) return terminate_and_join(c) | KI_STATUS_FAIL;

  bool interrupted = false;
  auto waiting = [c] {
    for (KtNat32 i = 0; i < c->slot_count; ++i)
      if (c->slots[i].started && !c->slots[i].answered && !silent(c->slots[i])) return true;
    return false;
  };
  while (waiting()) {
    KtInt32 code = 0, sender = -1;
    KtNat32 length = 0;
    KtStatus r = ks_mt_channel_pop(c->input, &code, &sender, &length, &c->receive, &c->receive_size);
    s |= r;
    if (KI_FAILED(r)) break;
    void *data = length ? c->receive : nullptr;
    MtWorkerSlot *w = slot_of(c, sender);
    switch (code) {
      case KI_MT_MSG_READY:
        if (w) w->answered = true;
        break;
      case KI_MT_MSG_INTERRUPT:
        if (w) w->answered = true;
        interrupted = true;
        break;
      case KI_MT_MSG_TERMINATE:
        if (w) w->terminated = true;
        interrupted = true;
        break;
      case KI_MT_MSG_TEXT: s |= text_out(c, data, length); break;
      case KI_MT_MSG_IMAGE_READ:
      case KI_MT_MSG_IMAGE_DESTROY: s |= ks_mt_serve_image_request(c, code, data); break;
      default: break;
    }
  }
  // A worker that ended or could not send before it reported ready failed its start.
  for (KtNat32 i = 0; i < c->slot_count; ++i) {
    const MtWorkerSlot &w = c->slots[i];
    if (w.started && (!w.answered || w.broken.load())) interrupted = true;
  }
  if (KI_FAILED(s) || interrupted) return s | terminate_and_join(c) | KI_STATUS_FAIL;
  send_initial_packets(c);
  return s | c->farm_failure;
}

void slots_free(KtMultiThreadContext *c) {
  for (KtNat32 i = 0; i < c->slot_count; ++i) c->slots[i].~MtWorkerSlot();
  KiDeallocate(c->slots);
  c->slots = nullptr;
  c->slot_count = 0;
}

// The farmer's side of a worker's -2: more work for it, another pass, or the halt.
void packet_done(KtMultiThreadContext *c, KtInt32 sender, const void *data, KtNat32 length) {
  ++c->finished;
  if (data && length >= sizeof(KtNat32)) {
    KtNat32 active = 0;
    std::memcpy(&active, data, sizeof active);
    c->pass_flag |= active;
  }
  if (!KiMultiThreadTaskFinished(c->task) && !c->halt_sent && slot_of(c, sender)) {
    void *packet = nullptr;
    KtNat32 size = 0;
    if (KiMultiThreadTaskNext(&packet, &size, c->task) == 0) {
      if (KI_FAILED(push_worker(c, static_cast<KtNat32>(sender), KI_MT_MSG_PACKET, packet, size)))
        packet_not_sent(c, packet);
      else
        ++c->sent;
    }
  }
  if (KiMultiThreadTaskFinished(c->task) && c->finished >= c->sent) {
    if (c->pass_flag && !c->halt_sent) {
      // A worker asked for another pass over the task.
      KiMultiThreadTaskReset(c->task);
      c->sent = c->finished = 0;
      c->pass_flag = 0;
      send_initial_packets(c);
      if (c->sent == 0) halt_all(c);
    } else if (!c->halt_sent) {
      c->percent = 100.0;
      report_percent(c);
      halt_all(c);
    }
  }
}

void post_process_step(KtMultiThreadContext *c) {
  ++c->pp_count;
  if (c->row_count) {
    KtNat32 pass = c->pp_count / c->row_count + 1;
    if (pass > c->pp_pass) {
      c->pp_pass = pass;
      c->percent = 100.0 - c->remaining;
      c->step = c->remaining / (2.0 * c->row_count);
      c->remaining /= 2.0;
    }
  }
  c->percent += c->step;
  report_percent(c);
}

// Interrupt poll of a worker: the real driver's check, or an interrupt already in
// the system status word, halts the farm.
void poll(KtMultiThreadContext *c) {
  if (c->halted) return;
  auto check = ks_mt_fn<MtCheckInterrupt>(c->real_check);
  KtStatus r = check ? check() : 0;
  if ((r & KI_STATUS_INTERRUPTED) || (KsSystemStatusGet() & KI_STATUS_INTERRUPTED)) {
    KsSystemStatusOr(KI_STATUS_INTERRUPTED);
    c->interrupt_word |= KI_STATUS_INTERRUPTED;
    halt_all(c);
    c->halted = true;
  }
}

}  // namespace

MtWorkerSlot *ks_mt_thread_slot(void) { return t_slot; }

/* ---- channels of the farm --------------------------------------------------------------------------- */

KtStatus ks_mt_create_channels(KtMultiThreadContext *c, KtNat32 workers) {
  ks_mt_destroy_channels(c);
  c->input = KiMultiThreadChannelCreate(c);
  c->reply = KiMultiThreadChannelCreate(c);
  bool ok = c->input && c->reply;
  if (ok && workers) {
    c->worker_channels =
        static_cast<KtMultiThreadChannel *>(KiAllocate(workers * static_cast<KtNat32>(sizeof(KtMultiThreadChannel))));
    ok = c->worker_channels != nullptr;
    for (KtNat32 i = 0; ok && i < workers; ++i) {
      c->worker_channels[i] = KiMultiThreadChannelCreate(c);
      ok = c->worker_channels[i] != nullptr;
      c->channel_count = i + 1;
    }
  }
  if (!ok) {
    ks_mt_destroy_channels(c);
    return KI_STATUS_WARNING | KI_COND_VM;
  }
  c->workers = workers;
  return 0;
}

KtStatus ks_mt_destroy_channels(KtMultiThreadContext *c) {
  KtStatus s = 0;
  for (KtNat32 i = 0; i < c->channel_count; ++i)
    if (c->worker_channels[i]) s |= KiMultiThreadChannelDestroy(c->worker_channels[i]);
  KiDeallocate(c->worker_channels);
  c->worker_channels = nullptr;
  c->channel_count = 0;
  if (c->input) s |= KiMultiThreadChannelDestroy(c->input);
  if (c->reply) s |= KiMultiThreadChannelDestroy(c->reply);
  c->input = c->reply = nullptr;
  return s;
}

KI_API KtStatus KsMultiThreadCreateChannels(void) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  KtInt32 n = KiMultiThreadThreads();
  return ks_mt_create_channels(c, n > 0 ? static_cast<KtNat32>(n) : 0);
}

KI_API KtStatus KsMultiThreadDestroyChannels(void) {
  KtMultiThreadContext *c = ks_mt_context();
  return c ? ks_mt_destroy_channels(c) : KI_STATUS_MODULE_UNINIT;
}

KI_API KtStatus KsMultiThreadFlushChannels(void) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  return c->input ? flush_input(c) : 0;
}

/* ---- begin and end ----------------------------------------------------------------------------------- */

KI_API KtInt32 KiMultiThreadThreads(void) {
  KtMultiThreadContext *c = ks_mt_context();
  KtInt32 setting = c ? c->threads.load(std::memory_order_relaxed) : -1;
  if (setting == -1) {
    KtNat32 n = KiThreadProcessors();
    return n <= 1 ? 0 : static_cast<KtInt32>(n);
  }
  return setting > 0 ? setting : 0;
}

KI_API KtStatus KiMultiThreadBegin(KtMultiThreadTask task) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (c->multithreading) {
    // A farm inside an active one (on its farmer or on a worker) runs on the calling thread.
    if (c->nested >= sizeof c->nested_tasks / sizeof c->nested_tasks[0]) return KI_STATUS_BAD_ARG;
    c->nested_tasks[c->nested++] = c->task;
    c->task = task;
    return 0;
  }
  c->task = task;
  c->image_set = false;
  c->bytes_per_line = c->row_width = c->row_count = 0;
  ks_mt_destroy_channels(c);
  c->countdown = static_cast<KtInt32>(c->poll_period.load(std::memory_order_relaxed));
  KtStatus s = KiMultiThreadOnceResetAll();
  KtInt32 n = KiMultiThreadThreads();
  if (n <= 0 || !task || !KiMultiThreadTaskViable(task)) {
    c->multithreading = false;
    return s;
  }
  ks_mt_progress(KI_PROGRESS_MULTITHREAD_BEGIN, ki::data_none());
  KsMultiThreadDriverCreate();  // without a driver module there is nothing to draw through
  c->scanline_callback = KiCallBackGet(mt_ids::kScanlineCallBack);
  auto answer = ki::callback<MtScreenBufferAnswer>(mt_ids::kScreenBufferAnswer);
  c->screen_buffer_answer = answer && answer() != nullptr;  // a screen buffer is current
  KtStatus r = ks_mt_create_channels(c, static_cast<KtNat32>(n));
  if (KI_FAILED(r)) {
    ks_mt_progress(KI_PROGRESS_MULTITHREAD_END, ki::data_none());
    c->multithreading = false;
    return s | r;
  }
  ks_mt_progress_filter_install();
  c->progress_filter_on = true;
  c->progress_remembered = ks_mt_progress_remembered();
  c->percent = 0.0;
  c->step = 0.0;
  c->remaining = 100.0;
  c->pp_count = c->pp_pass = 0;
  c->class_farmer = nullptr;
  c->multithreading = true;
  return s;
}

KI_API KtStatus KiMultiThreadEnd(void) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (c->nested > 0) {
    c->task = c->nested_tasks[--c->nested];
    return 0;
  }
  KtStatus s = ks_mt_destroy_channels(c);
  if (c->progress_filter_on) {
    ks_mt_progress_filter_remove();
    c->progress_filter_on = false;
    c->progress_remembered = false;
  }
  s |= KiMultiThreadOnceResetAll();
  c->multithreading = false;
  c->image_set = false;
  // Every end is reported, that of a farm that ran on the caller alone too.
  ks_mt_progress(KI_PROGRESS_MULTITHREAD_END, ki::data_none());
  return s;
}

KI_API KtStatus KiMultiThreadSetImageInfo(KtNat32 bytes_per_pixel, KtNat32 width, KtNat32 height) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  c->bytes_per_line = bytes_per_pixel * width;
  c->row_width = width;
  c->row_count = height;
  c->scanline_value = ki::data_none();
  if (ks_mt_module_up(mt_ids::kScanlineModule)) KiControlGet(mt_ids::kScanlineOutput, &c->scanline_value);
  c->image_set = true;
  return 0;
}

/* ---- the farmer ------------------------------------------------------------------------------------ */

KI_API KtStatus KiMultiThreadFarmerBegin(KtMultiThreadThreadFunc thread_function) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  c->thread_function = thread_function;
  c->interrupt_word = 0;
  c->farm_failure = 0;
  if (!ks_mt_active(c)) return 0;
  if (c->slots) return KI_STATUS_BAD_ARG;  // this farm's threads are running already

  c->real_check = KiCallBackGet(mt_ids::kCheckInterrupt);
  c->real_text = KiCallBackGet(mt_ids::kTextOutput);
  c->farmer = true;
  c->worker = false;
  KtNat32 n = c->channel_count;
  c->slots = static_cast<MtWorkerSlot *>(KiAllocate(std::max<KtNat32>(n, 1) * static_cast<KtNat32>(sizeof(MtWorkerSlot))));
  if (!c->slots) return KI_STATUS_NO_MEMORY;
  for (KtNat32 i = 0; i < n; ++i) new (&c->slots[i]) MtWorkerSlot{};
  c->slot_count = n;
  c->next_index.store(0);

  KtStatus s = start_threads(c);
  if (KI_FAILED(s)) return s | take_failure(c);
  take_failure(c);  // in s already

  // The scan-line output setting decides the image's pixel format. A bad one is
  // refused with the threads running: the farm's end stops them.
  if (c->worker_output.load(std::memory_order_relaxed) && c->image_set) {
    _data value = ki::data_none();
    if (!ks_mt_module_up(mt_ids::kScanlineModule) || KiControlGet(mt_ids::kScanlineOutput, &value) != 0)
      return s | KI_STATUS_BAD_ARG;
    const KtNat32 v = value.value.nat32;
    if (v < 0xC0001u || v > 0xC0005u) return s | KI_STATUS_BAD_ARG;
    const KtInt32 format = v == 0xC0001u ? 0 : (v >= 0xC0004u ? 4 : 3);
    KtMultiThreadSubImage area{};
    KiMultiThreadTaskGetSubimage(c->task, &area);
    c->description = KtMultiThreadImageDescription{area.first_x, area.last_x, area.first_y, area.last_y, 1, format, 0};
    auto begin = ki::callback<MtImageBeginExt>(mt_ids::kDriverImageBeginExt);
    KtStatus b = begin ? begin(nullptr, &c->description, nullptr) : KI_STATUS_FAIL;
    if (KI_FAILED(b)) return s | b | terminate_and_join(c);
    s |= b;
    c->image_begun = true;
    if (ks_mt_module_up(mt_ids::kScreenBufferModule)) {
      _data on = ki::data_bool(1);
      s |= KiControlSet(mt_ids::kScreenBufferDirect, &on);
    }
  }
  return s;
}

KI_API KtStatus KiMultiThreadFarmer(KtMultiThreadHandler handler, void *user) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (!ks_mt_active(c)) {
    // Alone: the thread function processes every packet here; its status is the farm's.
    c->worker_status = 0;
    if (c->thread_function) c->thread_function();
    return c->worker_status;
  }
  if (!c->slots) return KI_STATUS_BAD_ARG;  // no workers: KiMultiThreadFarmerBegin failed
  c->farming = true;
  c->handler = handler;
  c->handler_data = user;
  c->finished = 0;
  c->pass_flag = 0;
  c->pp_count = c->pp_pass = 0;
  c->percent = 0.0;
  c->remaining = 100.0;
  c->step = c->row_count ? 100.0 / c->row_count : 0.0;
  KtStatus s = 0;
  if (c->sent == 0) halt_all(c);  // nothing to hand out
  while (c->farming && !all_halted(c)) {
    KtInt32 code = 0, sender = -1;
    KtNat32 length = 0;
    KtStatus r = ks_mt_channel_pop(c->input, &code, &sender, &length, &c->receive, &c->receive_size);
    if (code == KI_MT_MSG_ALARM) {  // a worker's message could not be sent: the farm fails
      s |= r;
      halt_all(c);
      c->halted = true;
      continue;
    }
    if (KI_FAILED(r) && code == KI_MT_MSG_IGNORED) {
      s |= r;
      break;
    }
    void *data = length ? c->receive : nullptr;
    switch (code) {
      case KI_MT_MSG_PACKET_DONE: packet_done(c, sender, data, length); break;
      case KI_MT_MSG_INTERRUPT:
        KsSystemStatusOr(KI_STATUS_INTERRUPTED);
        halt_all(c);
        c->halted = true;
        break;
      case KI_MT_MSG_POLL: poll(c); break;
      case KI_MT_MSG_TEXT: s |= text_out(c, data, length); break;
      case KI_MT_MSG_TERMINATE:
        if (MtWorkerSlot *w = slot_of(c, sender)) w->terminated = true;
        break;
      case KI_MT_MSG_IGNORED:
      case KI_MT_MSG_READY: break;
      case KI_MT_MSG_HALT_ACK:
        if (MtWorkerSlot *w = slot_of(c, sender)) w->acknowledged = true;
        break;
      case KI_MT_MSG_IMAGE_READ:
      case KI_MT_MSG_IMAGE_DESTROY: s |= ks_mt_serve_image_request(c, code, data); break;
      case KI_MT_MSG_PP_PROGRESS: post_process_step(c); break;
      default: s |= to_handler(c, code, data); break;
    }
  }
  if (c->input) s |= flush_input(c);
  return s | take_failure(c);
}

KI_API KtStatus KiMultiThreadFarmerEnd(void) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (c->nested > 0) return 0;
  KtStatus s = 0;
  if (c->slots) s |= terminate_and_join(c);
  if (c->image_begun) {
    if (ks_mt_module_up(mt_ids::kScreenBufferModule)) {
      _data off = ki::data_bool(0);
      s |= KiControlSet(mt_ids::kScreenBufferDirect, &off);
    }
    auto end = ki::callback<MtImageEndExt>(mt_ids::kDriverImageEndExt);
    if (end) s |= end(nullptr, nullptr);
    c->image_begun = false;
  }
  if (c->slots) slots_free(c);
  KiDeallocate(c->receive);
  c->receive = nullptr;
  c->receive_size = 0;
  c->farming = false;
  c->farmer = false;
  return s | take_failure(c);
}

KI_API KtStatus KsMultiThreadWorkersTerminate(void) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (!ks_mt_active(c) || !c->slots) return 0;
  KtStatus s = 0;
  void *buffer = nullptr;
  KtNat32 capacity = 0;
  // Packets not yet taken go back to the task; the worker may take one meanwhile.
  for (KtNat32 i = 0; i < c->channel_count; ++i) {
    KtInt32 code = 0;
    KtNat32 length = 0;
    while (ks_mt_channel_try_pop(c->worker_channels[i], &code, nullptr, &length, &buffer, &capacity, &s))
      if (code == KI_MT_MSG_PACKET && length) s |= ks_mt_task_return_packet(c->task, buffer);
  }
  KiDeallocate(buffer);
  s |= terminate_and_join(c);
  c->farming = false;
  return s | take_failure(c);
}

KI_API KtStatus KsMultiThreadWorkersRestart(void) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (!ks_mt_active(c) || !c->slots || KiMultiThreadTaskFinished(c->task)) return 0;
  KtStatus s = start_threads(c);
  if (!KI_FAILED(s)) {
    c->farming = true;
    if (c->sent == 0) halt_all(c);
  }
  return s | take_failure(c);
}

/* ---- workers ------------------------------------------------------------------------------------------- */

KI_API KtStatus KiMultiThreadWorkerBegin(KtMultiThreadFunc init, void *argument) {
  MtWorkerSlot *w = t_slot;
  if (!w || w->begun) return 0;  // not a farm's worker thread (or begun already)
  w->begun = true;
  // The thread's copies were made as it started (copy_contexts).
  KtStatus s = w->copy_status;
  KtMultiThreadContext *c = ks_mt_context();
  if (!c || !c->multithreading) return s;
  c->worker = true;
  c->farmer = false;
  c->terminating = false;
  c->countdown = static_cast<KtInt32>(c->poll_period.load(std::memory_order_relaxed));
  s |= KiMultiThreadDriverSetup(&c->scanline_value);
  if (init) s |= init(argument);
  push_farmer(c, KI_FAILED(s) ? KI_MT_MSG_INTERRUPT : KI_MT_MSG_READY, nullptr, 0);
  return s;
}

KI_API KtStatus KiMultiThreadWorker(KtMultiThreadHandler handler, void *user) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (!handler) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  if (!ks_mt_active(c) || !c->worker) {
    while (!KiMultiThreadTaskFinished(c->task)) {
      void *packet = nullptr;
      KtNat32 size = 0;
      if (KiMultiThreadTaskNext(&packet, &size, c->task) != 0) break;
      s |= handler(KI_MT_MSG_PACKET, packet, user);
    }
    return s;
  }
  c->worker_function = handler;
  c->worker_data = user;
  KtMultiThreadChannel own = static_cast<KtNat32>(c->index) < c->channel_count ? c->worker_channels[c->index] : nullptr;
  void *packet = nullptr;
  KtNat32 capacity = 0;
  bool running = own != nullptr;
  while (running) {
    KtInt32 code = 0;
    KtNat32 length = 0;
    KtStatus r = ks_mt_channel_pop(own, &code, nullptr, &length, &packet, &capacity);
    if (code == KI_MT_MSG_ALARM) {  // a message of the farmer's could not be sent: stop
      s |= r;
      break;
    }
    if (KI_FAILED(r) && code == KI_MT_MSG_IGNORED) {
      s |= r;
      break;
    }
    switch (code) {
      case KI_MT_MSG_PACKET: {
        if (c->interrupted || c->halted) break;
        KtStatus h = handler(KI_MT_MSG_PACKET, length ? packet : nullptr, user);
        s |= h;
        if (KI_FAILED(h)) {
          c->interrupted = true;
          s |= push_farmer(c, KI_MT_MSG_INTERRUPT, nullptr, 0);
        }
        auto check = ks_mt_fn<MtCheckInterrupt>(ks_mt_pseudo_callback(mt_ids::kCheckInterrupt));
        if (check && check() != 0) {
          c->interrupted = true;
          s |= push_farmer(c, KI_MT_MSG_INTERRUPT, nullptr, 0);
        } else if (!c->reported) {
          KtNat32 active = 0;
          s |= push_farmer(c, KI_MT_MSG_PACKET_DONE, &active, sizeof active);
        }
        c->reported = false;
        break;
      }
      case KI_MT_MSG_TERMINATE: running = false; break;
      case KI_MT_MSG_INTERRUPT: c->interrupted = true; break;
      case KI_MT_MSG_HALT:
        if (!c->halted) {
          s |= push_farmer(c, KI_MT_MSG_HALT_ACK, nullptr, 0);
          c->halted = true;
          c->interrupted = true;
        }
        break;
      default: break;
    }
  }
  KiDeallocate(packet);
  c->worker_status = s | KsSystemStatusGet();
  return c->worker_status;
}

KI_API KtStatus KiMultiThreadWorkerEnd(KtMultiThreadFunc term, void *argument, KtStatus status) {
  KtMultiThreadContext *c = ks_mt_context();
  MtWorkerSlot *w = t_slot;
  if (!c) return status;
  if (!w || !c->worker || !ks_mt_active(c)) {
    c->worker_status = status;
    return status;
  }
  status |= c->worker_status;
  if (term) status |= term(argument);
  c->terminating = true;
  w->ended.store(true);  // before its -4, which wakes the farmer (or its alarm does)
  status |= push_farmer(c, KI_MT_MSG_TERMINATE, nullptr, 0);
  if (w->copied.exchange(false)) status |= KiContextDestroy();
  KiThreadExit(status);
  return status;  // only when the thread cannot be ended
}

static KtStatus report_packet(KtNat32 active) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (!ks_mt_active(c) || !c->worker) return 0;
  c->reported = true;
  return push_farmer(c, KI_MT_MSG_PACKET_DONE, &active, sizeof active);
}

KI_API KtStatus KiMultiThreadWorkerFinished(void) { return report_packet(0); }
KI_API KtStatus KiMultiThreadWorkerActive(void) { return report_packet(1); }

/* ---- messages, flags ---------------------------------------------------------------------------------- */

KI_API KtStatus KiMultiThreadWorkerOutput(KtInt32 code, const void *data, KtNat32 length) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (!c->input) return KI_STATUS_BAD_ARG;
  return c->worker ? push_farmer(c, code, data, length) : ks_mt_channel_push(c->input, code, data, length, c->index);
}

KI_API KtStatus KiMultiThreadFarmerOutput(KtInt32 code, const void *data, KtNat32 length) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  return push_worker(c, 0, code, data, length);
}

KI_API KtStatus KiMultiThreadWorkerInput(KtInt32 *code, void **buffer, KtNat32 *capacity) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (c->index < 0 || static_cast<KtNat32>(c->index) >= c->channel_count) return KI_STATUS_BAD_ARG;
  return ks_mt_channel_pop(c->worker_channels[c->index], code, nullptr, nullptr, buffer, capacity, false);
}

KI_API KtStatus KiMultiThreadFarmerInput(KtInt32 *code, void **buffer, KtNat32 *capacity) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (!c->input) return KI_STATUS_BAD_ARG;
  return ks_mt_channel_pop(c->input, code, nullptr, nullptr, buffer, capacity, false);
}

KI_API KtStatus KsMultiThreadPostProcessProgress(void) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  if (!ks_mt_active(c) || !c->worker) return 0;
  return push_farmer(c, KI_MT_MSG_PP_PROGRESS, nullptr, 0);
}

KI_API void KsMultiThreadSetWorkerInterrupt(KtStatus word) {
  if (KtMultiThreadContext *c = ks_mt_context()) c->interrupt_word = word;
}

KI_API void KsMultiThreadSetMultiThreading(KtBoolean flag) {
  if (KtMultiThreadContext *c = ks_mt_context()) c->multithreading = flag != 0;
}

KI_API void KsMultiThreadSetWorker(KtBoolean flag) {
  if (KtMultiThreadContext *c = ks_mt_context()) c->worker = flag != 0;
}

KI_API KtBoolean KiMultiThreadIsMultiThreading(void) {
  KtMultiThreadContext *c = ks_mt_context();
  return c && ks_mt_active(c) ? 1 : 0;
}

KI_API KtBoolean KiMultiThreadIsFarming(void) { return KiMultiThreadIsMultiThreading(); }

KI_API KtBoolean KiMultiThreadIsFarmer(void) {
  KtMultiThreadContext *c = ks_mt_context();
  return !c || c->farmer ? 1 : 0;
}

KI_API KtBoolean KiMultiThreadIsWorker(void) {
  KtMultiThreadContext *c = ks_mt_context();
  return !c || c->worker ? 1 : 0;
}

KI_API KtBoolean KiMultiThreadIsWorkerTerminating(void) {
  KtMultiThreadContext *c = ks_mt_context();
  return !c || c->terminating ? 1 : 0;
}

/* ---- the thread farm's farming state ----------------------------------------------------------------- */

KtStatus ks_mt_class_farm_begin(KcThreadFarmer *farmer, KtNat32 workers, MtSavedFarm *saved) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  *saved = MtSavedFarm{c->multithreading, c->nested,       c->input,
                       c->reply,          c->worker_channels, c->channel_count,
                       c->workers,        c->class_farmer,  c->interrupt_word,
                       c->handler,        c->handler_data};
  // Messages of the farm's workers are served here, never handed to a farmer's handler.
  c->handler = nullptr;
  c->handler_data = nullptr;
  // The channels of a farm already running here stay aside until this one ends.
  c->input = c->reply = nullptr;
  c->worker_channels = nullptr;
  c->channel_count = 0;
  c->nested = 0;
  c->interrupt_word = 0;
  KtStatus s = KiMultiThreadOnceResetAll();
  KsMultiThreadDriverCreate();
  s |= ks_mt_create_channels(c, workers);
  c->class_farmer = farmer;
  c->multithreading = true;
  return s;
}

KtStatus ks_mt_class_farm_end(const MtSavedFarm *saved) {
  KtMultiThreadContext *c = ks_mt_context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  KtStatus s = 0;
  if (c->input) s |= flush_input(c);
  s |= ks_mt_destroy_channels(c);
  s |= KiMultiThreadOnceResetAll();
  c->multithreading = saved->multithreading;
  c->nested = saved->nested;
  c->input = saved->input;
  c->reply = saved->reply;
  c->worker_channels = saved->worker_channels;
  c->channel_count = saved->channel_count;
  c->workers = saved->workers;
  c->class_farmer = saved->class_farmer;
  c->interrupt_word = saved->interrupt_word;
  c->handler = saved->handler;
  c->handler_data = saved->handler_data;
  return s;
}

KtStatus ks_mt_class_farm_serve(void) {
  KtMultiThreadContext *c = ks_mt_context();
  return c && c->input ? flush_input(c) : 0;
}

bool ks_mt_class_farm_pending(void) {
  KtMultiThreadContext *c = ks_mt_context();
  return c && c->input && ks_mt_channel_pending(c->input);
}

KtStatus ks_mt_worker_push(KtMultiThreadContext *c, KtInt32 code, const void *data, KtNat32 length) {
  if (!c->input) return KI_STATUS_BAD_ARG;
  const KtStatus s = ks_mt_channel_push(c->input, code, data, length, c->index);
  if (KI_FAILED(s)) {
    c->interrupted = true;
    if (MtWorkerSlot *w = t_slot) w->broken.store(true);
    ks_mt_channel_alarm(c->input, s);
    if (c->class_farmer) ks_mt_class_farmer_wake(c->class_farmer);
  }
  return s;
}

KtStatus ks_mt_farmer_push(KtMultiThreadContext *c, KtMultiThreadChannel channel, KtInt32 code, const void *data,
                           KtNat32 length) {
  if (!channel) return KI_STATUS_BAD_ARG;
  const KtStatus s = ks_mt_channel_push(channel, code, data, length, -1);
  if (KI_FAILED(s)) {
    c->farm_failure |= s;
    ks_mt_channel_alarm(channel, s);
  }
  return s;
}
