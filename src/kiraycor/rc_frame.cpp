// The multi-threaded frame of the ray-traced processes: the calling thread becomes
// the farmer of the multithread module, opens the driver's image, hands stripes of
// the view's window to worker threads (each tracing with its own copies of the
// module contexts and its own octree) and writes the rows they send back; memory
// releases and texture-cache purges happen only there, while no worker traces.
// Without multithreading the process body runs once on the calling thread.

#include <atomic>
#include <cstring>

#include "ki_support.hpp"
#include "ki_texture_cache.h"
#include "kiview.h"
#include "rc_internal.h"

namespace rc {

namespace {

constexpr KtNat32 kCtlOversampling = 0xC000Eu, kCbMemoryPressure = 0xC0012u;
// Expansion flags the traced geometry needs for the whole execution.
constexpr KtBitfield kTracedExpansion = 0x82800u;

// Shared by every thread of the module: a purge cannot run while workers trace, so
// one asked for meanwhile (on any thread) waits for the farmer.
std::atomic<KtBoolean> g_can_purge{1};
std::atomic<KtBoolean> g_purge_request{0};
// A release of memory in progress in the farmer.
std::atomic<bool> g_releasing{false};

// What the farmer's message handler needs for one execution.
struct Farm {
  Context *context;
  RowFunc row_output;
  PressureFunc pressure;
};

KtStatus purge_pending() { return g_purge_request.exchange(0) ? KsTextureCachePurge() : 0; }

KtStatus thread_begin(void *) { return KiShadingInitialiseThread(); }
KtStatus thread_end(void *) { return KiShadingTerminateThread(); }

// A packet: the worker's view renders the packet's window with the remembered body.
KtStatus worker_message_handler(KtInt32 message, void *window, void *context) {
  auto *c = static_cast<Context *>(context);
  if (message != KI_MT_MSG_PACKET || !window || !c || !c->execute) return kBad;
  KtMultiThreadSubImage p;
  std::memcpy(&p, window, sizeof p);
  const KtNat32 rect[4] = {static_cast<KtNat32>(p.first_x), static_cast<KtNat32>(p.last_x),
                           static_cast<KtNat32>(p.first_y), static_cast<KtNat32>(p.last_y)};
  KtStatus s = KiViewSetSubImage(nullptr, rect);
  if (KI_FAILED(s)) return s;
  return s | c->execute(message, window, context);
}

void worker_thread() {
  KtStatus s = KiMultiThreadWorkerBegin(thread_begin, nullptr);
  s |= KiMultiThreadWorker(worker_message_handler, context());
  // The worker traces no more: its octree goes now, while the other workers release
  // theirs, rather than in its thread end, which the shading module's thread end lets
  // one worker into at a time (that end still hands its expansions over).
  if (Context *c = context()) s |= api_terminate(*c);
  KiMultiThreadWorkerEnd(thread_end, nullptr, s);
}

// The farmer's side: rows to the driver; memory released (and a pending purge run)
// between a stop and a restart of every worker.
KtStatus farmer_message_handler(KtInt32 message, void *data, void *user) {
  auto *farm = static_cast<Farm *>(user);
  if (!farm) return 0;
  if (message >= 0) KiMultiThreadScanlineOutput(data, message, farm->row_output);
  if (!g_releasing.load(std::memory_order_acquire) && farm->pressure && farm->pressure() != 0) {
    g_releasing.store(true, std::memory_order_release);
    KsMultiThreadWorkersTerminate();
    KsRayTraceReleaseMemory();
    g_can_purge.store(1, std::memory_order_release);
    purge_pending();
    g_can_purge.store(0, std::memory_order_release);
    KsMultiThreadWorkersRestart();
    g_releasing.store(false, std::memory_order_release);
  }
  return 0;
}

// The task of the window by the multithread module's task kind; null, which the
// execution answers with 0x20000012, for a kind without one and when no task could be
// made.
KtMultiThreadTask make_task(const KtMultiThreadSubImage &window) {
  _data kind = ki::data_none();
  if (KiControlGet(KI_CONTROL_MULTITHREAD_TASK_KIND, &kind) != 0) return nullptr;
  switch (kind.value.nat32) {
    case KI_MULTITHREAD_TASK_STRIPES: return KiMultiThreadTaskImageHStripe(&window);
    case KI_MULTITHREAD_TASK_SPLIT: return KiMultiThreadTaskImageHSplit(&window);
    default: return nullptr;
  }
}

KtMultiThreadSubImage as_window(const KtNat32 *r) {
  return KtMultiThreadSubImage{static_cast<KtInt32>(r[0]), static_cast<KtInt32>(r[1]), static_cast<KtInt32>(r[2]),
                               static_cast<KtInt32>(r[3])};
}

// The window of the view scaled by the oversampling factor, when it is above 1
// (`scaled` says whether it is); 0x20000006 when the view cannot be copied to scale.
KtStatus scaled_window(KtMultiThreadSubImage *out, bool *scaled) {
  *scaled = false;
  if (KiModuleIsInitialised(kScanLineModule, 0) != 0) return 0;
  _data v = ki::data_none();
  if (KiControlGet(kCtlOversampling, &v) != 0 || v.value.nat32 <= 1) return 0;
  KtView copy = KiViewCopy(KiViewGet());
  if (!copy) return KI_STATUS_NO_MEMORY;
  KtNat32 r[4] = {0, 0, 0, 0};
  *scaled = KiViewScaleImage(copy, v.value.nat32) == 0 && KiViewGetSubImage(copy, r) == 0;
  KiViewDestroy(copy);
  if (*scaled) *out = as_window(r);
  return 0;
}

// A window the image holds (an empty one included): rows and pixels outside the
// resolution have no place in the rows the passes send.
bool inside_image(const KtMultiThreadSubImage &w) {
  _data d = ki::data_none();
  if (KiViewParamGet(KI_VIEW_PARAM_RESOLUTION, &d) != 0 || !d.value.ptr) return false;
  const auto *res = static_cast<const KtNat32 *>(d.value.ptr);
  return window_fits(w.first_x, w.last_x, w.first_y, w.last_y, res[0], res[1]);
}

}  // namespace

bool window_fits(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1, KtNat32 width, KtNat32 height) {
  const auto fits = [](KtInt32 first, KtInt32 last, KtNat32 size) {
    return last < first || (first >= 0 && static_cast<KtNat32>(last) < size);
  };
  return fits(x0, x1, width) && fits(y0, y1, height);
}

void reset_purge_flags() {
  g_can_purge.store(1, std::memory_order_release);
  g_purge_request.store(0, std::memory_order_release);
  g_releasing.store(false, std::memory_order_release);
}

bool purge_requested() { return g_purge_request.load(std::memory_order_acquire) != 0; }

}  // namespace rc

using namespace rc;

KI_API KtStatus KsRayTraceExecuteMultiThread(KtInt32 index, KtRayTraceExecuteFunc execute) {
  Context *cp = context();
  if (!cp || !execute) return kBad;
  Context &c = *cp;
  refresh_callbacks(c);
  // 1.
  if (c.system_status) __atomic_store_n(c.system_status, 0, __ATOMIC_RELEASE);
  __atomic_store_n(memory_failure_word(), 0, __ATOMIC_RELEASE);
  if (c.error_policy) __atomic_store_n(c.error_policy, 0, __ATOMIC_RELEASE);
  c.build_status = 0;
  // 2.
  if (KiModuleIsInitialised(kMultiThreadModule, 0) != 0)
    return ki::diagnostic(kFailed, KI_DIAG_RT_NO_MULTITHREAD, kModule);
  // 3.
  if (const KtStatus e = KiViewEvaluate(nullptr)) return e;
  KtNat32 sub[4] = {0, 0, 0, 0};
  if (const KtStatus e = KiViewGetSubImage(nullptr, sub)) return e;
  KtMultiThreadSubImage window = as_window(sub);
  if (!inside_image(window)) return kBad;
  // 4.
  KtMultiThreadSubImage scaled{};
  bool is_scaled = false;
  if (const KtStatus e = scaled_window(&scaled, &is_scaled)) return e;
  // 5.
  KtMultiThreadTask task = make_task(window);
  if (!task) return kBad;
  if (is_scaled) KsMultiThreadTaskSetData(task, &scaled, sizeof scaled);
  // 6.
  KtStatus s = KiShadingInitialiseImage(index);
  _data flags = ki::data_none();
  if (!KI_FAILED(s)) s |= KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &flags);
  if (!KI_FAILED(s)) {
    _data more = ki::data_bits(flags.value.bits | kTracedExpansion);
    s |= KiControlSet(KI_CONTROL_EXPANSION_FLAGS, &more);
  }
  if (KI_FAILED(s)) {
    KiShadingTerminateImage();
    KiMultiThreadTaskDestroy(task);
    return s;
  }
  // 7.
  KtFloat bounds[6];
  KiBoundsGet(bounds);
  KsBoundsLock(1);
  // 8.
  const bool was_built = c.built != 0;
  const KtStatus begun = KiMultiThreadBegin(task);
  s |= begun;
  if (!KI_FAILED(begun)) {
    if (!KiMultiThreadIsMultiThreading()) {
      s |= execute(KI_MT_MSG_PACKET, &window, &c);
    } else {
      // The workers take the geometry this thread fetches; its ray tracer starts first.
      KiRayTraceInitialise();
      g_can_purge.store(0, std::memory_order_release);
      c.execute = execute;
      choose_format(c);
      Farm farm{&c, c.row_format, ki::callback<PressureFunc>(kCbMemoryPressure)};
      const KtNat32 width = static_cast<KtNat32>(window.last_x - window.first_x + 1);
      const KtNat32 height = static_cast<KtNat32>(window.last_y - window.first_y + 1);
      const KtStatus info = KiMultiThreadSetImageInfo(c.pixel_bytes, width, height);
      const KtStatus farmer = KiMultiThreadFarmerBegin(worker_thread);
      const KtStatus image = c.image_begin ? c.image_begin(window.first_x, window.last_x, window.first_y,
                                                           window.last_y)
                                           : kFailed;
      s |= info | farmer | image;
      if (!KI_FAILED(info | farmer | image)) s |= KiMultiThreadFarmer(farmer_message_handler, &farm);
      s |= KiMultiThreadFarmerEnd();
      if (c.image_end) s |= c.image_end();
      c.execute = nullptr;
      // A purge asked for while the workers traced waits for the next release.
      g_can_purge.store(1, std::memory_order_release);
    }
  }
  // 9.
  s |= KiMultiThreadEnd();
  KsBoundsLock(0);
  KiControlSet(KI_CONTROL_EXPANSION_FLAGS, &flags);
  s |= KiShadingTerminateImage();
  if (!was_built && c.built) s |= KiRayTraceTerminate();
  s |= KiMultiThreadTaskDestroy(task);
  return s | __atomic_load_n(memory_failure_word(), __ATOMIC_ACQUIRE);
}

KI_API KtStatus KsRayTracePurgeTextures(void) {
  g_purge_request.store(1, std::memory_order_release);
  return 0;
}

KI_API KtBoolean KsRayTraceCanPurgeTextures(void) { return g_can_purge.load(std::memory_order_acquire); }
