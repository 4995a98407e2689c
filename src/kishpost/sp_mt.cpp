// Multi-threaded post-processing: a per-strip function farmed out over the current
// screen buffer's sub-image to the kernel's worker threads, each working on its own
// view of the buffer with its own shader globals.

#include <cstring>
#include "kimultit.h"
#include "kiscrbuf.h"
#include "kishader.h"
#include "sp_internal.h"

namespace sp {
namespace {

constexpr KtNat32 kDriverRowOutput = 0x1A000Fu;

KtStatus worker_message_handler(KtInt32 code, void *data, void *user) {
  auto *c = static_cast<SpContext *>(user);
  if (code != KI_MT_MSG_PACKET || !data || !c) return 0;
  const auto *packet = static_cast<const KtMultiThreadSubImage *>(data);
  const KtNat32 rect[4] = {static_cast<KtNat32>(packet->first_x), static_cast<KtNat32>(packet->last_x),
                           static_cast<KtNat32>(packet->first_y), static_cast<KtNat32>(packet->last_y)};
  // The packet is this thread's strip: set on the thread's view of the buffer, and
  // kept in the context, since a screen buffer's sub-image cannot hold every strip
  // (a one-row sub-image is not kept while threads run, a last row 0 means all).
  KtStatus s = KiScreenBufferSetSubImage(KiScreenBufferGet(), rect);
  std::memcpy(c->strip, rect, sizeof rect);
  c->strip_set = 1;
  s |= c->mt.function(c->mt.shader, c->mt.entry);
  c->strip_set = 0;
  return s;
}

KtStatus sp_farmer_message_handler(KtInt32 row, void *data, void *user) {
  auto *c = static_cast<SpContext *>(user);
  if (row >= 0 && c && c->mt.row_output) c->mt.row_output(row, data);
  return 0;
}

// On a worker thread the context is the thread's copy, whose globals the copy bound
// to the thread's own view of the buffer for the shader being run.
void sp_worker(void) {
  KtStatus s = KiMultiThreadWorkerBegin(nullptr, nullptr);
  s |= KiMultiThreadWorker(worker_message_handler, context());
  KiMultiThreadWorkerEnd(nullptr, nullptr, s);
}

}  // namespace
}  // namespace sp

using namespace sp;

KtMultiThreadTask ks_sp_exec_task_init(const KtNat32 *sub) {
  _data kind = ki::data_none();
  KiControlGet(KI_CONTROL_MULTITHREAD_TASK_KIND, &kind);
  const KtMultiThreadSubImage image = {static_cast<KtInt32>(sub[0]), static_cast<KtInt32>(sub[1]),
                                       static_cast<KtInt32>(sub[2]), static_cast<KtInt32>(sub[3])};
  switch (kind.value.nat32) {
    case KI_MULTITHREAD_TASK_STRIPES: return KiMultiThreadTaskImageHStripe(&image);
    case KI_MULTITHREAD_TASK_SPLIT: return KiMultiThreadTaskImageHSplit(&image);
    default: return nullptr;
  }
}

KtStatus ks_sp_exec_task_term(KtMultiThreadTask task) { return KiMultiThreadTaskDestroy(task); }

KtStatus ks_sp_mt_exec(KtSpStripFunc function, struct _KtShader *shader, KtNat32 entry) {
  SpContext *c = context();
  if (!c || !function) return kBad;
  _data output = ki::data_none();
  const KtStatus had_output = KiControlGet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, &output);
  _data off = ki::data_bool(0);
  KiControlSet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, &off);
  auto restore = [&] {
    if (had_output == 0) KiControlSet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, &output);
  };

  _KtScreenBuffer *buffer = KiScreenBufferGet();
  KtNat32 sub[4] = {0, 0, 0, 0};
  const KtStatus read = KiScreenBufferGetSubImage(buffer, sub);
  KtMultiThreadTask task = ks_sp_exec_task_init(sub);
  if (!task) {
    restore();
    return kNoMemory;
  }
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtStatus s = read | KiMultiThreadBegin(task);
  if (s != 0) {
    s |= function(shader, entry);
  } else {
    c->mt = MtRun{function, shader, entry, reinterpret_cast<RowCallBack>(KiCallBackGet(kDriverRowOutput))};
    const KtStatus begun = KiMultiThreadFarmerBegin(sp_worker);
    s |= begun;
    if (begun == 0) s |= KiMultiThreadFarmer(sp_farmer_message_handler, c);
    s |= KiMultiThreadFarmerEnd();
  }
  s |= KiMultiThreadEnd();
  s |= ks_sp_exec_task_term(task);
  // Packets run on this thread moved the sub-image of the buffer and of its separate
  // output, which is copied back over the buffer afterwards.
  if (read == 0) {
    KiScreenBufferSetSubImage(buffer, sub);
    auto *output = g ? static_cast<_KtScreenBuffer *>(g->Bo) : nullptr;
    if (output && output != buffer) KiScreenBufferSetSubImage(output, sub);
  }
  restore();
  return s;
}
