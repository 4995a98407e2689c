/*
 * mt_internal.h - what the parts of the multithreading module share: its context,
 * the farm's channels, the ids of the neighbouring modules it reaches, and the
 * helpers of the channels and the farm. Not part of the call interface.
 */
#ifndef KI_MT_INTERNAL_H
#define KI_MT_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "ki_support.hpp"
#include "kimemman.h"
#include "kimultit.h"

class KcThreadFarmer;
// The driver module's and the screen buffer module's records, named for the types of
// their calls.
struct _KtDriver;
struct _image;
struct _KtScreenBuffer;

/* ---- neighbours, reached by id ---------------------------------------------------------- */
namespace mt_ids {
constexpr KtNat32 kDriverModule = 26;
constexpr KtNat32 kScanlineModule = 12;
constexpr KtNat32 kScreenBufferModule = 69;

// Driver call-backs of the current driver (and of the pseudo driver).
constexpr KtNat32 kDisplayBegin = 0x1A0001, kDisplayEnd = 0x1A0002, kImageBegin = 0x1A0003,
                  kImageEnd = 0x1A0004, kScanRGBNat8 = 0x1A000F, kScanRGBFloat = 0x1A0010,
                  kTextInput = 0x1A0016, kTextOutput = 0x1A0017, kCheckInterrupt = 0x1A001A,
                  kLine2 = 0x1A001C, kImageType = 0x1A0020, kBitBlt = 0x1A002E,
                  kScanRGBAFloat = 0x1A0032;
// Driver control set by a worker when the farm has image information.
constexpr KtNat32 kDriverHasImageInfo = 0x1A001D;
// Public functions of the driver module.
constexpr KtNat32 kDriverImageBeginExt = 0x1A0062, kDriverImageEndExt = 0x1A0063,
                  kDriverImageExt = 0x1A0064, kImageDestroy = 0x1A0443, kDriverGet = 0x1A044A,
                  kDriverSet = 0x1A044B, kDriverDestroy = 0x1A044E, kDriverCreate = 0x1A044F,
                  kImageRead = 0x1A0450;
// Scan-line renderer and screen buffer.
constexpr KtNat32 kScanlineOutput = 0xC000F, kScanlineCallBack = 0xC0002;
constexpr KtNat32 kScreenBufferAnswer = 0x450001, kScreenBufferDirect = 0x450401;
}  // namespace mt_ids

// Signatures of what the driver module answers.
using MtDriverGet = _KtDriver *(*)(void);
using MtDriverSet = KtStatus (*)(_KtDriver *driver);
using MtDriverCreate = _KtDriver *(*)(KtModuleEntry entry);
using MtDriverDestroy = KtStatus (*)(_KtDriver *driver);
using MtImageRead = _image *(*)(const char *name);
using MtImageDestroy = KtStatus (*)(_image *image);
using MtImageBeginExt = KtStatus (*)(_KtDriver *driver, const KtMultiThreadImageDescription *description,
                                     void *channel);
using MtImageExt = KtStatus (*)(_KtDriver *driver, void *channel, KtInt32 x, KtInt32 y, KtInt32 width,
                                KtInt32 rows, const void *data);
using MtImageEndExt = KtStatus (*)(_KtDriver *driver, void *channel);
using MtTextOutput = KtStatus (*)(const char *text);
using MtCheckInterrupt = KtStatus (*)(void);
// KiScreenBufferGet: the current screen buffer, null when none.
using MtScreenBufferAnswer = _KtScreenBuffer *(*)(void);
using MtProgress = KtStatus (*)(KtNat32 id, _data *value);

/* ---- messages and channels (mt_channel.cpp) ------------------------------------------------ */
struct MtMessage {
  KtInt32 code;
  KtInt32 sender;  // the sender's worker index, -1 for the farmer
  void *data;
  KtNat32 length;
  KtNat32 capacity;
};

// Pushes a message with the given sender.
KtStatus ks_mt_channel_push(KtMultiThreadChannel channel, KtInt32 code, const void *data,
                            KtNat32 length, KtInt32 sender);
// Pops the next message, waiting while there is none. The holder (a KiAllocate
// block or null) takes the message's buffer, its old buffer going to the channel;
// without adopting, the data is copied into the holder, grown as needed.
KtStatus ks_mt_channel_pop(KtMultiThreadChannel channel, KtInt32 *code, KtInt32 *sender,
                           KtNat32 *length, void **buffer, KtNat32 *capacity, bool adopt = true);
// Takes the next message when there is one (adopting); answers false when empty.
bool ks_mt_channel_try_pop(KtMultiThreadChannel channel, KtInt32 *code, KtInt32 *sender,
                           KtNat32 *length, void **buffer, KtNat32 *capacity, KtStatus *status);
KtNat32 ks_mt_channel_length(KtMultiThreadChannel channel);
// The channel's queue alarm (above): raised by a sender that could not send, answered
// by ks_mt_channel_pop as KI_MT_MSG_ALARM with the failure as its status.
void ks_mt_channel_alarm(KtMultiThreadChannel channel, KtStatus status);
KtStatus ks_mt_channel_take_alarm(KtMultiThreadChannel channel);
bool ks_mt_channel_pending(KtMultiThreadChannel channel);
KtStatus ks_mt_messages_create(void);
KtStatus ks_mt_messages_destroy(void);

// Grows a caller's buffer holder to at least `size` bytes.
KtStatus ks_mt_buffer_reserve(void **buffer, KtNat32 *capacity, KtNat32 size);

/* Queue operations that the channels use beside the public ones (mt_queue.cpp). */
// Pushes a value; answers false (and ORs the reason into the status) when it was not queued.
bool ks_mt_queue_push(KtMultiThreadQueue queue, void *value, KtStatus *status);
bool ks_mt_queue_try_pop(KtMultiThreadQueue queue, void **value, KtStatus *status);
// Alarms: a sender whose message could not be queued ORs its failure into the queue's
// alarm, which needs no memory and wakes the popper; the next pop takes the alarm
// before any value. Null queues are ignored.
void ks_mt_queue_alarm(KtMultiThreadQueue queue, KtStatus status);
KtStatus ks_mt_queue_take_alarm(KtMultiThreadQueue queue);
bool ks_mt_queue_pending(KtMultiThreadQueue queue);  // a value or an alarm is waiting
KtStatus ks_mt_queue_pop_or_alarm(KtMultiThreadQueue queue, void **value, KtStatus *alarm);

// The code a pop answers for an alarm: no message has it (rows are 0 and above,
// messages small negatives).
constexpr KtInt32 KI_MT_MSG_ALARM = INT32_MIN;

// Gives a packet back to a task that can take it (the stripe task).
KtStatus ks_mt_task_return_packet(KtMultiThreadTask task, const void *packet);

/* ---- the farm ---------------------------------------------------------------------------------- */

// One worker thread of a farm: its handle and what the farmer knows of it.
struct MtWorkerSlot {
  KtThread thread;
  KtInt32 index;
  KtMultiThreadThreadFunc function;
  KtMultiThreadChannel input;  // the farmer's input channel
  KtMultiThreadChannel own;    // the worker's channel
  bool started;                // a thread was made and not yet joined
  bool answered;               // it reported ready (or failed) at its start
  bool terminated;             // its -4 has reached the farmer
  bool acknowledged;           // it answered a halt
  std::atomic<bool> copied;    // the thread made its context copies
  bool begun;                  // the thread's function called KiMultiThreadWorkerBegin
  KtStatus copy_status;        // what copying the contexts answered (the thread's own)
  KtStatus lost;               // why a thread that could not work gave up (0 otherwise)
  std::atomic<bool> ended;     // the thread is ending: it sends nothing but its -4
  std::atomic<bool> broken;    // a message of the thread could not be sent
};

// Messages of a farm's worker to the farmer and of the farmer to a worker. One that
// cannot be sent raises the receiving channel's alarm (which needs no memory), so
// that the receiver stops waiting for it: the farm fails and halts instead of
// dropping the message or waiting for ever. The worker's side also marks the
// worker broken and interrupted; the farmer's side ORs the failure into the farm's.
KtStatus ks_mt_worker_push(struct KtMultiThreadContext *c, KtInt32 code, const void *data, KtNat32 length);
KtStatus ks_mt_farmer_push(struct KtMultiThreadContext *c, KtMultiThreadChannel channel, KtInt32 code,
                           const void *data, KtNat32 length);

// The module's context; the master one is module 82's, worker threads get copies.
struct KtMultiThreadContext {
  // The six controls: set on the master while copies read them.
  std::atomic<KtInt32> threads{-1};
  std::atomic<KtNat32> stripe_height{16};
  std::atomic<KtNat32> min_stripe{4};
  std::atomic<KtEnum> task_kind{0};
  std::atomic<KtNat32> poll_period{16};
  std::atomic<KtBoolean> worker_output{1};

  KtStatus *status_word = nullptr;

  KtMultiThreadTask task = nullptr;
  KtMultiThreadTask last_task = nullptr;
  KtNat32 workers = 0;

  // Channels: the farmer's input (workers to farmer), its reply channel and one per worker.
  KtMultiThreadChannel input = nullptr;
  KtMultiThreadChannel reply = nullptr;
  KtMultiThreadChannel *worker_channels = nullptr;
  KtNat32 channel_count = 0;

  // The farmer's side.
  MtWorkerSlot *slots = nullptr;
  KtNat32 slot_count = 0;
  void *receive = nullptr;
  KtNat32 receive_size = 0;
  KtMultiThreadHandler handler = nullptr;
  void *handler_data = nullptr;
  KtMultiThreadThreadFunc thread_function = nullptr;
  KtNat32 sent = 0, finished = 0;
  bool halt_sent = false;
  KtStatus farm_failure = 0;  // messages the farmer could not send; reported by the next farm call
  KtNat32 pass_flag = 0;

  // The worker's side.
  KtMultiThreadHandler worker_function = nullptr;
  void *worker_data = nullptr;

  bool multithreading = false;  // a farm is active in this context
  // Farms begun while one is active run on the calling thread; their tasks stack here.
  KtNat32 nested = 0;
  KtMultiThreadTask nested_tasks[8] = {};
  bool progress_filter_on = false;
  bool farming = false;         // the farmer loop runs
  bool farmer = false;
  bool worker = false;
  bool terminating = false;
  bool reported = false;
  bool halted = false;
  bool interrupted = false;
  KtStatus worker_status = 0;
  KtStatus interrupt_word = 0;
  KtInt32 countdown = 16;

  // The real driver's call-backs, remembered by the farmer.
  KtFunc real_text = nullptr;
  KtFunc real_check = nullptr;

  // Image information.
  KtNat32 bytes_per_line = 0;
  KtNat32 row_width = 0;
  KtNat32 row_count = 0;
  bool image_set = false;
  _data scanline_value = {};
  KtBoolean screen_buffer_answer = 0;
  KtFunc scanline_callback = nullptr;
  KtMultiThreadImageDescription description = {};
  bool image_begun = false;
  bool in_scanline_output = false;
  KtNat32 pseudo_row_width = 0;  // recorded by the pseudo driver's image begin

  // Progress accounting.
  bool progress_remembered = false;
  KtDouble percent = 0.0, step = 0.0, remaining = 100.0;
  KtNat32 pp_count = 0, pp_pass = 0;

  KtMultiThreadOnce own_once = nullptr;
  KtInt32 index = -1;
  std::atomic<KtInt32> next_index{0};

  KcThreadFarmer *class_farmer = nullptr;  // the thread farm this context works for
};

// Creates the farmer's input and reply channels and `workers` worker channels /
// destroys them (mt_farmer.cpp).
KtStatus ks_mt_create_channels(KtMultiThreadContext *c, KtNat32 workers);
KtStatus ks_mt_destroy_channels(KtMultiThreadContext *c);

// A farm is active in the context and not shadowed by a farm begun inside it.
inline bool ks_mt_active(const KtMultiThreadContext *c) { return c->multithreading && c->nested == 0; }

// The calling thread's context (null when the module is not up).
KtMultiThreadContext *ks_mt_context(void);

// Module-wide state (mt_module.cpp).
KtThreadLock ks_mt_once_list_lock(void);
KtThreadLock ks_mt_image_lock(void);
KtMultiThreadOnce *ks_mt_once_list_head(void);
_KtDriver *ks_mt_pseudo_driver(void);
void ks_mt_pseudo_driver_set(_KtDriver *driver);

// The worker slot of the calling thread when it is a farm's worker thread (null otherwise).
MtWorkerSlot *ks_mt_thread_slot(void);

// The pseudo driver's function for a driver call-back id (null when it has none).
KtFunc ks_mt_pseudo_callback(KtNat32 id);

// Progress through KiProgress; the farm's filter on the system's progress hook.
KtStatus ks_mt_progress(KtNat32 id, const _data &value);
void ks_mt_progress_filter_install(void);
void ks_mt_progress_filter_remove(void);
bool ks_mt_progress_remembered(void);

// A module of the given number is up (so its controls can be used without a diagnostic).
bool ks_mt_module_up(KtNat32 module);

// Once-blocks kept per context (mt_once.cpp).
KtMultiThreadOnce ks_mt_once_make(void);

// Serves an image request of a worker on the farmer thread and answers it on the reply channel.
KtStatus ks_mt_serve_image_request(KtMultiThreadContext *c, KtInt32 code, const void *data);

// The thread farm's side (mt_farmer.cpp, mt_farm.cpp): the farming state of the
// calling thread while a KcThreadFarmer runs its jobs, the service of its workers'
// requests, and the wake-up of its calling thread when a worker asked for something.
struct MtSavedFarm {
  bool multithreading;
  KtNat32 nested;
  KtMultiThreadChannel input, reply;
  KtMultiThreadChannel *worker_channels;
  KtNat32 channel_count, workers;
  KcThreadFarmer *class_farmer;
  KtStatus interrupt_word;
  KtMultiThreadHandler handler;
  void *handler_data;
};
KtStatus ks_mt_class_farm_begin(KcThreadFarmer *farmer, KtNat32 workers, MtSavedFarm *saved);
KtStatus ks_mt_class_farm_end(const MtSavedFarm *saved);
// Serves what the workers sent to the calling thread (image requests, text).
KtStatus ks_mt_class_farm_serve(void);
bool ks_mt_class_farm_pending(void);
void ks_mt_class_farmer_wake(KcThreadFarmer *farmer);

template <typename F> inline F ks_mt_fn(KtFunc f) { return reinterpret_cast<F>(f); }

#endif /* KI_MT_INTERNAL_H */
