// The composite runs of the module, each one process on the render thread:
// render-and-postprocess (a render into a screen buffer, then the post-process
// process over it) and the feature-following run (the full ray tracer's picture, then
// "ffaa seed" and "ffaa propagator" over it); and the screen-buffer helpers they use.
//
// A run puts back what it changed before it returns: the current screen buffer and
// post-process list of its caller, the module's own fields it set, the kernel
// controls it switched off. It restores those fields one by one rather than a copy
// of the whole module context: a pass inside the run may replace what the context
// owns (the render-lights pass its light pixel buffer), and a copy taken before
// would bring back the freed one and lose the new.

#include "kimultit.h"
#include "kirayful.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "sp_internal.h"

namespace sp {

KtStatus get_buffer_resolution(_KtScreenBuffer *sb, KtNat32 *width, KtNat32 *height) {
  _data w = ki::data_none(), h = ki::data_none();
  const KtStatus s = KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w) |
                     KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
  *width = w.value.nat32;
  *height = h.value.nat32;
  return s;
}

KtStatus set_buffer_resolution(_KtScreenBuffer *sb, KtNat32 width, KtNat32 height) {
  const KtNat32 size[2] = {width, height};
  _data v = ki::data_ptr(const_cast<KtNat32 *>(size));
  return KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v);
}

KtStatus create_buffer_if_needed(_KtScreenBuffer **sb, KtNat32 width, KtNat32 height, bool *created) {
  *created = false;
  if (*sb) return 0;
  _KtScreenBuffer *made = KiScreenBufferCreate();
  if (!made) return kNoMemory;
  const KtStatus s = set_buffer_resolution(made, width, height) | KiScreenBufferAllocateData(made, KI_SCREEN_BUFFER_COLOUR);
  if (KI_FAILED(s)) {
    KiScreenBufferDestroy(made);
    return s | kNoMemory;
  }
  *sb = made;
  *created = true;
  return 0;
}

namespace {

constexpr KtNat32 kRenderIndex = 5, kFeatureIndex = 7;
constexpr KtBitfield kRefinedMarks = KI_RTF_PROPAGATE_MARK;

KtStatus report(SpContext *c, KtNat32 index, KtNat32 event) {
  c->process_index = index;
  return progress(index, event, ki::data_none());
}

KtStatus view_resolution(KtNat32 *width, KtNat32 *height) {
  KtDouble aspect = 1;
  return KiViewGetResolution(nullptr, width, height, &aspect);
}

// The fields of the module context a feature-following run sets.
struct Saved {
  void *list;
  KtEnum render_process, postprocess_process;
  KtBoolean batch_mode;
  KtNat32 process_index;
};

Saved save(const SpContext *c) {
  return {c->list, c->render_process, c->postprocess_process, c->batch_mode, c->process_index};
}

void restore(SpContext *c, const Saved &s) {
  c->list = s.list;
  c->render_process = s.render_process;
  c->postprocess_process = s.postprocess_process;
  c->batch_mode = s.batch_mode;
  c->process_index = s.process_index;
}

// The buffer of a feature-following run: the current one with colour and counter
// planes (those it lacked are allocated), or a new one of the view's size.
struct RunBuffer {
  _KtScreenBuffer *sb = nullptr;
  bool created = false, stencil_added = false;
};

KtStatus make_ready(RunBuffer &b) {
  if (b.sb) {
    KtScreenBufferVal contents = 0;
    if (KI_FAILED(KiScreenBufferCheckContents(b.sb, &contents))) return kBad;
    if (!(contents & KI_SCREEN_BUFFER_COLOUR) && KI_FAILED(KiScreenBufferAllocateData(b.sb, KI_SCREEN_BUFFER_COLOUR)))
      return kNoMemory;
    if (!(contents & KI_SCREEN_BUFFER_COUNTER)) {
      if (KI_FAILED(KiScreenBufferAllocateData(b.sb, KI_SCREEN_BUFFER_COUNTER))) return kNoMemory;
      b.stencil_added = true;
    }
    return 0;
  }
  KtNat32 width = 0, height = 0;
  if (KI_FAILED(view_resolution(&width, &height))) return kBad;
  b.sb = KiScreenBufferCreate();
  if (!b.sb) return kNoMemory;
  b.created = true;
  const KtStatus s = set_buffer_resolution(b.sb, width, height) |
                     KiScreenBufferAllocateData(b.sb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER);
  if (KI_FAILED(s)) {
    KiScreenBufferDestroy(b.sb);
    b = RunBuffer{};
    return kNoMemory;
  }
  return 0;
}

void release(RunBuffer &b) {
  if (b.stencil_added) KiScreenBufferDeallocateData(b.sb, KI_SCREEN_BUFFER_COUNTER);
  if (b.created) KiScreenBufferDestroy(b.sb);
}

// "ffaa seed" then "ffaa propagator", as a list; null (and nothing left) when any
// cannot be made.
KtShaderReference feature_list() {
  KtShader *shaders[2] = {KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "ffaa seed"),
                          KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "ffaa propagator")};
  KtShaderReference list = shaders[0] && shaders[1] ? KiShaderListCreate(2, shaders) : nullptr;
  if (!list)
    for (KtShader *s : shaders)
      if (s) KiShaderDestroy(s);
  return list;
}

// The full ray tracer's picture with its refined pixels marked, then the list, with
// the workers' own scan-line output off throughout.
KtStatus trace_and_follow(SpContext *c, KtShaderReference list) {
  c->list = list;
  // Without the full ray tracer the render below fails and says so.
  _data marks = ki::data_bits(kRefinedMarks);
  KiControlSet(KI_CONTROL_RTF_PROPAGATE, &marks);
  _data output = ki::data_none();
  const bool had_output = KiControlGet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, &output) == 0;
  _data off = ki::data_bool(0);
  if (had_output) KiControlSet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, &off);
  c->render_process = KI_PROCESS_RT_FULL;
  c->postprocess_process = KI_PROCESS_POSTPROCESS_FULL;
  const KtStatus s = ks_sp_exec_ren_and_post();
  if (had_output) KiControlSet(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT, &output);
  return s;
}

}  // namespace
}  // namespace sp

using namespace sp;

KtStatus ks_sp_exec_ren_and_post(void) {
  SpContext *c = context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  _KtScreenBuffer *sb = KiScreenBufferGet();
  KtNat32 width = 0, height = 0;
  bool created = false;
  KtStatus s = view_resolution(&width, &height);
  if (KI_FAILED(s)) return s;
  if (KI_FAILED(s = create_buffer_if_needed(&sb, width, height, &created))) return s;
  if (KI_FAILED(s = set_buffer_resolution(sb, width, height))) {
    if (created) KiScreenBufferDestroy(sb);
    return s;
  }
  report(c, kRenderIndex, KI_POSTPROCESS_EVENT_BEGIN);
  KiScreenBufferSet(sb);
  KtBoolean batch = 0;
  ks_sp_switch_batch_mode(c->batch_mode, &batch);
  KtStatus result = KiExecute(c->render_process);
  if (!KI_FAILED(result)) result |= KiExecute(c->postprocess_process);
  ks_sp_switch_batch_mode(batch, nullptr);
  if (!KI_FAILED(result)) KiScreenBufferDisplay(sb);
  if (created) {
    KiScreenBufferSet(nullptr);
    KiScreenBufferDestroy(sb);
  }
  report(c, kRenderIndex, KI_POSTPROCESS_EVENT_END);
  return result;
}

KtStatus ks_sp_exec_ren_ffaa(void) {
  SpContext *c = context();
  if (!c) return KI_STATUS_MODULE_UNINIT;
  report(c, kFeatureIndex, KI_POSTPROCESS_EVENT_BEGIN);
  _KtScreenBuffer *current = KiScreenBufferGet();
  const Saved saved = save(c);
  RunBuffer buffer{current};
  // A buffer that cannot be made ends the run at once; planes the caller's buffer
  // cannot be given leave nothing to trace, and the run ends as usual.
  KtStatus result = make_ready(buffer);
  if (KI_FAILED(result) && !buffer.sb) return result;
  if (!KI_FAILED(result)) {
    result |= KiScreenBufferSet(buffer.sb);
    KtShaderReference list = feature_list();
    if (!list) {
      result |= kNoMemory;
    } else {
      result |= trace_and_follow(c, list);
      c->list = nullptr;
      KiShaderReferenceDestroy(list, 1);
    }
  }
  restore(c, saved);
  KiScreenBufferSet(current);
  release(buffer);
  report(c, kFeatureIndex, KI_POSTPROCESS_EVENT_END);
  c->process_index = saved.process_index;
  return result;
}
