// Module 130, "kisketch": its entry, the module record with the current sketch
// style, the two processes that run that style, the style calls and the factories,
// and the preparation and restoration around every style render.

#include <new>

#include "ki_kernel.h"
#include "ki_module.hpp"
#include "ki_shader_calls.h"
#include "ki_stub.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kinpr.h"
#include "kirenstd.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "sk_edge.h"
#include "sk_internal.h"
#include "sk_markstyles.h"

namespace kisketch {
namespace {

constexpr KtEnum kFloatAlpha = 0xC0005u;  // unclamped float colour with alpha
constexpr uintptr_t kSketchContext = 4;

// The module's one record. current_style lasts between renders, while the saved values and flags
// describe what one render changed, from prerender to postrender, so there is room for one render
// at a time.
struct SketchVars {
  KtShader *current_style = nullptr;
  // Set when prerender made the screen buffer itself; postrender then detaches and destroys it.
  // alpha_added is for a buffer that was already current, so the two are not set together.
  KtInt32 buffer_created = 0;
  KtInt32 alpha_added = 0;
  _KtScreenBuffer *screen_buffer = nullptr;
  _data saved_batch_mode{};
  void *saved_context = nullptr;
  KtEnum saved_quantisation = 0;
  KtInt32 process_full = 0;
  KtInt32 running_as_process = 0;
  // What the preparation of the render in progress did, so that the restoration
  // undoes exactly that.
  bool quantisation_read = false, batch_saved = false, context_saved = false, list_taken = false;
};

SketchVars *g_vars = nullptr;
ki::StubRegistry g_stubs;

KtStatus sk_control(KtNat32, _data *) { return kBadArg; }

KtStatus sk_initialise(void) {
  if (g_vars) return 0;
  void *block = KiAllocate(sizeof(SketchVars));
  if (!block) return kNoMemory;
  // Built in place in memory from KiAllocate, which is why sk_terminate runs the destructor by
  // hand and returns the block with KiDeallocate instead of using delete.
  g_vars = new (block) SketchVars;
  g_vars->saved_batch_mode = ki::data_none();
  g_stubs.reset();
  register_interfaces();
  return 0;
}

KtStatus sk_terminate(void) {
  if (!g_vars) return 0;
  SketchVars *v = g_vars;
  // Cleared before the record is destroyed, so that calls made from here on see no module state.
  g_vars = nullptr;
  v->~SketchVars();
  return KiDeallocate(v);
}

#define KI_S(f) {#f, ki::native_status_stub<f>}
#define KI_V(f) {#f, ki::native_stub<f>}
const ki::StubEntry kStubs[] = {KI_S(KiEntrySketch), KI_S(KiSketchStyleSet), KI_V(KiSketchStyleGet)};
#undef KI_S
#undef KI_V

KtStatus sk_update(void) { return g_stubs.register_once(kStubs); }

KtStatus sk_callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (id != KI_CB_SKETCH_STYLE_GET && id != KI_CB_SKETCH_STYLE_SET) {
    // For a set, the word is the caller's input and is left alone; for other operations it is
    // cleared, so a refused id does not leave an old function in it.
    if (word && operation != KI_CALLBACK_SET) *word = nullptr;
    return kBadArg;
  }
  // Both functions are fixed: a replacement is accepted and ignored.
  if (operation == KI_CALLBACK_SET) return 0;
  if (!word) return kBadArg;
  *word = id == KI_CB_SKETCH_STYLE_GET ? ki::as_func(KiSketchStyleGet) : ki::as_func(KiSketchStyleSet);
  return 0;
}

// Runs the current shader; when its entry gets to KiSketchStyleRender, prerender takes the quality
// from process_full instead of the "anti aliasing" uniform. The mark is dropped straight after, so
// renders started another way keep their own quality.
KtStatus exec_postprocess(KtNat32 id) {
  SketchVars *v = g_vars;
  if (!v || !v->current_style) return kBadArg;
  v->process_full = id != KI_PROCESS_SKETCH_PREVIEW ? 1 : 0;
  v->running_as_process = 1;
  const KtStatus s = KiRenderStyleExecute(v->current_style);
  v->running_as_process = 0;
  return s;
}

KtStatus sk_execute(KtNat32 id) {
  if (id == KI_PROCESS_SKETCH_PREVIEW || id == KI_PROCESS_SKETCH_FULL) return exec_postprocess(id);
  return kBadArg;
}

const char *sk_process_name(KtNat32 n) {
  static const char *const kNames[] = {"Preview", "Full", "Primary operation", "Supplementary operation"};
  return n < 4 ? kNames[n] : nullptr;
}

constexpr ki::ModuleInfo kInfo = {
    .number = KI_MODULE_SKETCH,
    .name = "kisketch",
    .banner = "RAVD 7.71.7 (release)   Built for macintel/osx/gcc4",
    .version = 0x07071307u,
    .initialise = sk_initialise,
    .terminate = sk_terminate,
    .update = sk_update,
    .control_set = sk_control,
    .control_get = sk_control,
    .execute = sk_execute,
    .callback = sk_callback,
    .process_name = sk_process_name,
    .build_time = 0x45C8D686u,
    .build_machine = nullptr,
    .multithreaded = 1,
};

struct Default {
  KtNat32 id;
  _data value;
};

// Puts the stroke controls at fixed values before a style renders, so that settings left by an
// earlier style do not show in this one. Their former values are not saved, and postrender does
// not bring them back.
void reset_stroke_controls() {
  const Default kDefaults[] = {
      {KI_CTL_NPR_FAR_Z_SIZE, ki::data_float(0.002f)},  {KI_CTL_NPR_NEAR_Z_SIZE, ki::data_float(0.002f)},
      {KI_CTL_NPR_SKETCHY, ki::data_bool(0)},           {KI_CTL_NPR_SKETCHY_THIN_MUL, ki::data_float(1.0f)},
      {KI_CTL_NPR_WOBBLE, ki::data_bool(0)},            {KI_CTL_NPR_WOBBLE_INTERVAL, ki::data_float(1.0f)},
      {KI_CTL_NPR_NOISE1_AMPLITUDE, ki::data_float(1.0f)}, {KI_CTL_NPR_NOISE1_SCALE, ki::data_float(10.0f)},
      {KI_CTL_NPR_NOISE2_AMPLITUDE, ki::data_float(1.0f)}, {KI_CTL_NPR_NOISE2_SCALE, ki::data_float(10.0f)},
      {KI_CTL_NPR_WOBBLE_RANDOM, ki::data_float(0.0f)}, {KI_CTL_NPR_MIN_WIDTH, ki::data_double(1.0)},
      {KI_CTL_NPR_NOISE_OFFSET, ki::data_float(0.0f)},
  };
  for (const Default &d : kDefaults) set_control(d.id, d.value);
}

KtStatus prerender(SketchVars &v, KtNat32 *flag) {
  v.buffer_created = 0, v.alpha_added = 0;
  // Cleared first because postrender also runs after an early return from here and undoes just
  // what these flags record.
  v.quantisation_read = v.batch_saved = v.context_saved = v.list_taken = false;
  // Under the "Full" process a shader with "anti aliasing" off passes 0, process_full is 1, and
  // the render goes on with 1.
  if (v.running_as_process && KtNat32(v.process_full) != *flag) *flag = KtNat32(v.process_full);

  _data q = ki::data_none();
  KtStatus qs = KiControlGet(KI_CONTROL_SR_PIXEL_FORMAT, &q);
  if (qs == 0) {
    v.saved_quantisation = q.value.enumeration;
    v.quantisation_read = true;
    // The old format is recorded before the change, and qs now holds the result of the change;
    // neither branch below accepts a buffer unless it is 0.
    if (v.saved_quantisation != kFloatAlpha) qs = set_control(KI_CONTROL_SR_PIXEL_FORMAT, ki::data_word(KI_TYPE_ENUM, kFloatAlpha));
  }

  _KtScreenBuffer *sb = KiScreenBufferGet();
  v.screen_buffer = sb;
  if (sb) {
    KtScreenBufferVal contents = 0;
    if (qs != 0 || KiScreenBufferCheckContents(sb, &contents) != 0 || !(contents & KI_SCREEN_BUFFER_COLOUR))
      return kBadArg;
    // Alpha is added just when missing and then recorded, so postrender does not free an alpha
    // plane that the buffer came with.
    if (!(contents & KI_SCREEN_BUFFER_ALPHA)) {
      const KtStatus a = KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_ALPHA);
      if (a != 0) return a;
      v.alpha_added = 1;
    }
  } else {
    sb = KiScreenBufferCreate();
    if (!sb) return kNoMemory;
    KtNat32 rect[4] = {0, 0, 0, 0};
    KtStatus s = qs;
    if (s == 0 && view_sub_image(rect)) {
      // Elements 1 and 3 are the last column and row, so the size is one more. A sub-image from 10
      // to 109 across and 20 to 69 down needs a buffer of 110 by 70, counted from the origin, not
      // 100 by 50.
      const KtNat32 size[2] = {rect[1] + 1, rect[3] + 1};
      _data value = ki::data_ptr(size);
      s |= KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &value);
      s |= KiScreenBufferSetSubImage(sb, rect);
      s |= KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA);
    } else {
      s |= kFail;
    }
    if (s == 0) s = KiScreenBufferSet(sb);
    // The buffer is given up here while buffer_created is still 0, so postrender does not destroy
    // it again; the null screen_buffer makes KiSketchStyleRender skip the style.
    if (s != 0) {
      KiScreenBufferDestroy(sb);
      v.screen_buffer = nullptr;
      return s;
    }
    v.screen_buffer = sb;
    v.buffer_created = 1;
  }

  KtStatus st = 0;
  v.saved_batch_mode = ki::data_none();
  // Output is held back while the style draws. From here on failures are gathered instead of
  // returned, and the flags tell postrender which settings to put back.
  if (KiControlGet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &v.saved_batch_mode) == 0) {
    v.batch_saved = true;
    st |= set_control(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, ki::data_bool(1));
  } else {
    st |= kFail;
  }
  KtGeometryState *gs = KiGeometryStateGet();
  const KtStatus c = KiGeometryStateGetContext(gs, &v.saved_context);
  if (c == 0) {
    v.context_saved = true;
    st |= KiGeometryStateSetContext(gs, reinterpret_cast<void *>(kSketchContext));
  } else {
    st |= c;
  }
  reset_stroke_controls();
  KiRenderPrimitiveListGet();
  v.list_taken = true;
  return st;
}

KtStatus postrender(SketchVars &v) {
  KtStatus st = 0;
  if (v.list_taken) st |= KiRenderPrimitiveListRelease();
  if (v.context_saved) st |= KiGeometryStateSetContext(KiGeometryStateGet(), v.saved_context);
  // prerender left the format alone when it was already kFloatAlpha, so there is nothing to put
  // back then.
  if (v.quantisation_read && v.saved_quantisation != kFloatAlpha)
    set_control(KI_CONTROL_SR_PIXEL_FORMAT, ki::data_word(KI_TYPE_ENUM, v.saved_quantisation));
  // Comes before the display below, so that the picture is sent under the caller's own output
  // setting, not the one forced on for the render.
  if (v.batch_saved) KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &v.saved_batch_mode);
  // A preparation that stopped before batch mode has no finished picture to send.
  if (v.screen_buffer && v.batch_saved) st |= KiScreenBufferDisplay(v.screen_buffer);
  if (v.buffer_created) {
    // Detached before it is destroyed, so the current buffer is not left pointing at freed memory.
    // No buffer was current when prerender made this one, so null is also the earlier state.
    st |= KiScreenBufferSet(nullptr);
    st |= KiScreenBufferDestroy(v.screen_buffer);
  } else if (v.alpha_added) {
    st |= KiScreenBufferDeallocateData(v.screen_buffer, KI_SCREEN_BUFFER_ALPHA);
  }
  v.screen_buffer = nullptr;
  v.buffer_created = v.alpha_added = 0;
  v.list_taken = v.context_saved = v.batch_saved = v.quantisation_read = false;
  return st;
}

// The caller owns the new object and ends it through KiSketchStyleDestroy, as the shaders' unload
// entry does.
template <typename T> KcPluginStyle *make() { return new T; }

}  // namespace

// The record holds a bare pointer to the shader, so unload calls this to keep a later process from
// running one that is gone. Another current style is left as it is.
void forget_style(KtShader *style) {
  if (g_vars && style && g_vars->current_style == style) g_vars->current_style = nullptr;
}

}  // namespace kisketch

using namespace kisketch;

KI_API KtStatus KiEntrySketch(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }

KI_API KtStatus KiSketchStyleSet(KtShader *style) {
  if (!g_vars) return kBadArg;
  if (!style) {
    g_vars->current_style = nullptr;
    return 0;
  }
  KtNat32 class_id = 0;
  const char *name = nullptr;
  const KtStatus s = KiShaderEnquire(style, &class_id, &name, nullptr, nullptr);
  if (s != 0) return s;
  if (class_id != KI_SHADER_CLASS_INTERFACE) return kBadArg;
  g_vars->current_style = style;
  return 0;
}

KI_API KtShader *KiSketchStyleGet(void) { return g_vars ? g_vars->current_style : nullptr; }

KI_API KtStatus KiSketchStyleRender(KcPluginStyle *style, KtNat32 full_quality) {
  if (!style) return kFail;
  if (!g_vars) return kBadArg;
  SketchVars &v = *g_vars;
  KtStatus st = prerender(v, &full_quality);
  // Without a picture to draw into there is nothing for the style to do.
  if (v.screen_buffer) st |= style->Render(full_quality);
  // postrender runs even after a failed preparation, since that may already have changed settings.
  // The statuses are joined with |, so a non-zero result tells that something failed, not which
  // step.
  return st | postrender(v);
}

KI_API KtStatus KiSketchStyleDestroy(KcPluginStyle *style) {
  if (!style) return kFail;
  delete style;
  return 0;
}

KI_API KtStatus KiSketchStyleSetArg(KcPluginStyle *style, KtNat32 number, _data *value) {
  return style ? style->ParamSetData(number, value) : kFail;
}

KI_API KtStatus KiSketchStyleGetArg(KcPluginStyle *style, KtNat32 number, _data *value) {
  return style ? style->ParamGetData(number, value) : kFail;
}

// The factories match the Factory type that load takes. Class and shader names can differ, as with
// KcPenInk for "hatch" and KcRoughSketch for "rough pencil".
KI_API KcPluginStyle *KiSketchStyleCreateContour(void) { return make<KcContour>(); }
KI_API KcPluginStyle *KiSketchStyleCreateHandDrawn(void) { return make<KcHandDrawn>(); }
KI_API KcPluginStyle *KiSketchStyleCreateStipple(void) { return make<KcStipple>(); }
KI_API KcPluginStyle *KiSketchStyleCreatePenInk(void) { return make<KcPenInk>(); }
KI_API KcPluginStyle *KiSketchStyleCreateRoughPencil(void) { return make<KcRoughSketch>(); }
KI_API KcPluginStyle *KiSketchStyleCreateOilPainting(void) { return make<KcOilPainting>(); }
KI_API KcPluginStyle *KiSketchStyleCreateLinesShadows(void) { return make<KcLinesShadows>(); }
KI_API KcPluginStyle *KiSketchStyleCreateSoftPencil(void) { return make<KcSoftPencil>(); }
KI_API KcPluginStyle *KiSketchStyleCreateCartoon(void) { return make<KcCartoon>(); }
KI_API KcPluginStyle *KiSketchStyleCreateInkPrint(void) { return make<KcInkPrint>(); }
KI_API KcPluginStyle *KiSketchStyleCreateMosaic(void) { return make<KcMosaic>(); }
KI_API KcPluginStyle *KiSketchStyleCreateColourWash(void) { return make<KcColourWash>(); }
KI_API KcPluginStyle *KiSketchStyleCreateLinesColourFill(void) { return make<KcLinesColourFill>(); }
