// The post-processes that work by running another process: "execute" renders the
// scene again into the output buffer, "render depth" fills the depth plane, "render
// lights" runs the light render for a chosen set of lights, and "flares 3d" runs it
// for the visible and then the hidden lights, each followed by a flare shader.
// Every control and list they change is put back before they return.

#include <cstring>

#include "ki_shader_frame.hpp"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "sp_internal.h"

namespace {

using namespace ki::shframe;

constexpr KtInt32 kInPlace = 0x13, kSeparate = 0x23;
constexpr KtNat32 kPostprocessKind = 15, kRendersDepth = 251, kRendersLights = 252, kMarker = 254, kFlare = 224;
constexpr KtNat32 kDiagSelection = 819, kDiagNoVisibleFlare = 820, kDiagNoHiddenFlare = 821;
constexpr KtNat32 kFlaresLoadFlag = 0x200;
// Light masks with no bit in common: 1 for the visible set, 6 (bits 2 and 4) for the hidden one.
constexpr KtBitfield kVisibleLights = 1, kHiddenLights = 6, kShadowDepthOnly = 1, kShadowScanLine = 0;
constexpr KtNat32 kRayTraceCore = 136;
constexpr KtEnum kFullRayTracer = 0x890001;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
KtShaderGlobals *globals_of(void *globals) { return static_cast<KtShaderGlobals *>(globals); }

_data bits(KtBitfield v) { return ki::data_bits(v); }

// Controls 0x440001 (flare constant) and 0x44000B (light mask) as found, put back on
// leaving whatever happened in between.
class LightControls {
 public:
  // Create the object before changing either control, or the changed values would be the ones
  // saved.
  LightControls() {
    KiControlGet(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, &flare_);
    KiControlGet(KI_CONTROL_POSTPROCESS_LIGHT_MASK, &mask_);
  }
  KtStatus restore() {
    // The single | makes both writes run even when the first fails. The class has no destructor,
    // so each user has to call restore() itself before returning.
    return KiControlSet(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, &flare_) |
           KiControlSet(KI_CONTROL_POSTPROCESS_LIGHT_MASK, &mask_);
  }

 private:
  _data flare_ = ki::data_none(), mask_ = ki::data_none();
};

// Both values are written whatever the first returns. Call it only while a LightControls holds the
// earlier ones.
KtStatus set_lights(KtFloat flare_constant, KtBitfield mask) {
  _data flare = ki::data_float(flare_constant), m = bits(mask);
  return KiControlSet(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, &flare) | KiControlSet(KI_CONTROL_POSTPROCESS_LIGHT_MASK, &m);
}

/* ---- "execute" ---------------------------------------------------------------------------------------- */

KtStatus ki_shader_function_execute_postprocess(KtShaderProto *, void *globals, void *data) {
  KtShaderData *d = data_of(data);
  KtShaderGlobals *g = globals_of(globals);
  auto *bo = g ? static_cast<_KtScreenBuffer *>(g->Bo) : nullptr;
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 1;
  KtStatus s = KiViewGetResolution(nullptr, &width, &height, &aspect);
  // A failed query is not final: the size becomes 0 by 0, the status is kept and the remaining
  // steps still run.
  if (s != 0) width = height = 0;
  _data w = ki::data_nat32(width), h = ki::data_nat32(height);
  s |= KiScreenBufferSetControl(bo, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
  s |= KiScreenBufferSetControl(bo, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
  KtScreenBufferVal contents = 0;
  s |= KiScreenBufferCheckContents(bo, &contents);
  // The output buffer is made current for the nested render and the previous one is put back right
  // after it. Nothing between the two may return early, or the caller would go on with the wrong
  // buffer.
  _KtScreenBuffer *before = KiScreenBufferGet();
  KiScreenBufferSet(bo);
  s |= KiExecute(d->args[0].value.enumeration);
  KiScreenBufferSet(before);
  // The nested render can record an execution status of its own, so this one is OR-ed into it
  // instead of replacing it.
  ks_sp_set_exec_status(ks_sp_get_exec_status() | s);
  return s;
}

KtStatus ki_uniforms_function_execute_postprocess(void *) { return 0; }

/* ---- "render depth" ----------------------------------------------------------------------------------- */

KtStatus ki_shader_function_render_depth_postprocess(KtShaderProto *, void *globals, void *) {
  KtShaderGlobals *g = globals_of(globals);
  auto *bi = g ? static_cast<_KtScreenBuffer *>(g->Bi) : nullptr;
  KtScreenBufferVal contents = 0;
  KtStatus s = KiScreenBufferCheckContents(bi, &contents);
  // The depth plane is allocated only when the buffer has none; an error from the query or from
  // the allocation ends the run before any control is changed.
  if (s == 0 && !(contents & KI_SCREEN_BUFFER_DEPTH)) s = KiScreenBufferAllocateData(bi, KI_SCREEN_BUFFER_DEPTH);
  if (s != 0) {
    ks_sp_set_exec_status(s);
    return s;
  }
  // The depth pass wants the shading core's shadow map mode at depths only, which
  // has the screen buffer trace the depths; without the ray-trace core to trace them
  // the mode is held off it, and the depths come from the scan-line depth pass.
  const bool traced = KiModuleIsInitialised(kRayTraceCore, 0) == 0;
  _data mode = ki::data_none();
  // If the mode cannot be read it is not changed either, since there would be no value to put
  // back.
  const bool read = KiControlGet(KI_CTL_SHADING_SHADOW_MAP_MODE, &mode) == 0;
  _data wanted = bits(traced ? kShadowDepthOnly : kShadowScanLine);
  // With the core present depth-only is written in any case. Without it, the mode is touched only
  // if it stands at depth-only: a mode of 1 becomes 0 for the pass, while 0 or any other value is
  // left alone.
  const bool change = read && (traced || mode.value.bits == kShadowDepthOnly);
  const bool set = change && KiControlSet(KI_CTL_SHADING_SHADOW_MAP_MODE, &wanted) == 0;
  s = KiExecute(KI_PROCESS_SCREEN_BUFFER_RENDER_DEPTH);
  // Restores only after a successful write that really changed the value. With the core present
  // and the mode already 1, nothing has to be put back.
  if (set && mode.value.bits != wanted.value.bits) s |= KiControlSet(KI_CTL_SHADING_SHADOW_MAP_MODE, &mode);
  ks_sp_set_exec_status(s);
  return s;
}

KtStatus ki_uniforms_function_render_depth_postprocess(void *) { return 0; }

/* ---- "render lights" ---------------------------------------------------------------------------------- */

enum LightsArg : KtNat32 { kLightsSelect, kFlareConstant, kOldLightsSelect };
// The stored values of the "lights select" enumeration; kSelections offers the same two as
// choices.
constexpr KtEnum kSelectVisible = 0, kSelectHidden = 1;

KtStatus ki_uniforms_function_render_lights_postprocess(void *data) {
  KtShaderData *d = data_of(data);
  const KtEnum select = d->args[kLightsSelect].value.enumeration;
  // Translates the selection into the light mask that the main entry reads from slot 0: visible
  // gives 1, hidden gives 6.
  if (select == kSelectVisible || select == kSelectHidden) {
    d->uniforms[0] = ki::data_int32(static_cast<KtInt32>(select == kSelectVisible ? kVisibleLights : kHiddenLights));
  } else if (const char *old = d->args[kOldLightsSelect].value.string) {
    // Reached only when the selection is neither known value but an old text is present, which the
    // diagnostic then quotes. With no text either, slot 0 keeps its value and the entry succeeds.
    ks_sp_set_exec_status(ki::diagnostic(sp::kBad, kDiagSelection, sp::kModule, old));
    return sp::kBad;
  }
  ks_sp_set_exec_status(0);
  return 0;
}

KtStatus ki_shader_function_render_lights_postprocess(KtShaderProto *, void *, void *data) {
  KtShaderData *d = data_of(data);
  // Must come before set_lights, as it captures the values that are restored at the end.
  LightControls kept;
  // The mask comes from slot 0, so the uniforms entry has to run first.
  set_lights(d->args[kFlareConstant].value.flt, static_cast<KtBitfield>(d->uniforms[0].value.int32));
  KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS);
  return kept.restore();
}

// Data stored when the selection was a text: "visible" is selection 0, any other
// text (or none) the hidden lights.
KtStatus ki_adaptor_function_render_lights_postprocess_56r(void *data) {
  KtShaderData *d = data_of(data);
  const char *old = d->args[kOldLightsSelect].value.string;
  // The null test comes before the comparison, and the comparison is exact: "Visible" with a
  // capital would select the hidden lights.
  d->args[kLightsSelect].value.enumeration = old && std::strcmp(old, "visible") == 0 ? kSelectVisible : kSelectHidden;
  return 0;
}

/* ---- "flares 3d" -------------------------------------------------------------------------------------- */

enum FlaresArg : KtNat32 { kVisibleFlare, kHiddenFlare, kFlareConst };

// Both shaders are tested before returning, so two missing ones are reported together. The main
// entry uses the pointers without testing them again.
KtStatus ki_uniforms_function_flares_3d_postprocess(void *data) {
  KtShaderData *d = data_of(data);
  KtStatus s = 0;
  if (!d->args[kVisibleFlare].value.ptr) s |= ki::diagnostic(sp::kBad, kDiagNoVisibleFlare, sp::kModule);
  if (!d->args[kHiddenFlare].value.ptr) s |= ki::diagnostic(sp::kBad, kDiagNoHiddenFlare, sp::kModule);
  ks_sp_set_exec_status(s);
  return s;
}

// Runs two rounds, each a light render under one mask followed by the given process with one flare
// shader as the entire post-process list. The flare constant is set once and serves both rounds.
// The light render has to precede the flare shader in each round.
KtStatus actual_shader_function(KtShader *visible, KtShader *hidden, KtNat32 process, KtFloat flare_constant) {
  LightControls kept;
  // Saved before the first replacement and put back after the last process.
  void *list = KiPostprocessListGet();
  _data flare = ki::data_float(flare_constant), mask = bits(kVisibleLights);
  const KtStatus a = KiControlSet(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, &flare);
  KiControlSet(KI_CONTROL_POSTPROCESS_LIGHT_MASK, &mask);
  const KtStatus b = KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS);
  _KtShaderReference node{};
  // A list of one element whose next pointer leads back to itself. The node lives on this
  // function's stack, so the former list must be set again before returning.
  node.next = &node;
  node.datum = visible;
  KiPostprocessListSet(&node);
  const KtStatus c = KiExecute(process);
  // The second round changes just the mask.
  mask = bits(kHiddenLights);
  KiControlSet(KI_CONTROL_POSTPROCESS_LIGHT_MASK, &mask);
  // The same node is reused with the other shader and set again.
  node.datum = hidden;
  KiPostprocessListSet(&node);
  const KtStatus dd = KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS);
  const KtStatus e = KiExecute(process);
  KiPostprocessListSet(list);
  kept.restore();
  // The steps do not stop at a failure: every one runs, the restoring included, and their statuses
  // are merged here.
  return a | b | c | dd | e;
}

// Shared by the preview and full entries, which differ only in the process run after each light
// render.
KtStatus flares(void *data, KtNat32 process) {
  KtShaderData *d = data_of(data);
  const KtStatus s = actual_shader_function(static_cast<KtShader *>(d->args[kVisibleFlare].value.ptr),
                                            static_cast<KtShader *>(d->args[kHiddenFlare].value.ptr), process,
                                            d->args[kFlareConst].value.flt);
  ks_sp_set_exec_status(s);
  return s;
}

KtStatus prevki_shader_function_flares_3d_postprocess(KtShaderProto *, void *, void *data) {
  return flares(data, KI_PROCESS_POSTPROCESS_PREVIEW);
}
KtStatus fullki_shader_function_flares_3d_postprocess(KtShaderProto *, void *, void *data) {
  return flares(data, KI_PROCESS_POSTPROCESS_FULL);
}
KtStatus ki_load_function_flares_3d_postprocess(void *data) {
  // A null data pointer is accepted and ignored; other bits of the flag word are kept.
  if (KtShaderData *d = data_of(data)) d->flags[KI_SHADER_FLAG_CHAIN] |= kFlaresLoadFlag;
  return 0;
}
KtStatus ki_unload_function_flares_3d_postprocess(void *) { return 0; }

/* ---- the descriptors ------------------------------------------------------------------------------------ */

constexpr KtNat32 kPostprocessOnly[] = {kPostprocessKind};
// Restricts the current flare parameters to shaders with both of these capabilities listed; the
// older forms use a shorter list or none.
constexpr KtNat32 kFlareShaders[] = {kPostprocessKind, kFlare};
constexpr KtNat32 kSelections[] = {kSelectVisible, kSelectHidden};

// Fills in what the parameters of this file share. Range, hint and choices may be left out and are
// then empty.
constexpr Param own(const char *name, KtType type, Value def, KtNat32 version, KtNat32 uid, Limits range = {},
                    Limits hint = {}, std::span<const KtNat32> choices = {}) {
  return Param{.name = name, .type = type, .flags = KI_PARAM_TYPE_LOCAL, .def = def, .version = version, .uid = uid,
               .range = range, .hint = hint, .choices = choices};
}

// The main entry passes this value straight to KiExecute as the process to run, with the full ray
// tracer as default.
const Param kExecuteParams[] = {own("method", KI_TYPE_EXECUTE, num(kFullRayTracer), KI_VERSION_RAVD56, 49)};
// Order follows LightsArg. The last entry is the old text form of the first, under the same name
// but with its own uid.
const Param kLightsParams[] = {
    own("lights select", KI_TYPE_ENUM, num(kSelectVisible), KI_VERSION_RAVD70, 49, {}, {}, kSelections),
    own("flare constant", KI_TYPE_FLOAT, num(1000.0), KI_VERSION_RAVD56, 51, at_least(0)),
    own("lights select", KI_TYPE_STRING, text("visible"), KI_VERSION_RAVD56, 50),
};
// Links the current selection, index 0, to its older text form, index 2. The adaptor below fills
// the first from the second.
const History kLightsHistories[] = {{kLightsSelect, kOldLightsSelect}};
// The mask slot; its default is the visible lights, in line with the default selection.
const Param kLightsUniforms[] = {Param{.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_INT32,
                                       .flags = KI_PARAM_TYPE_UNIFORM, .def = num(kVisibleLights)}};
// The first three entries are the ones FlaresArg indexes. The rest are earlier forms of the same
// names, reached through kFlaresHistories, so inserting an entry shifts the numbers used there.
const Param kFlaresParams[] = {
    own("visible flare", KI_TYPE_SHADER, none(), KI_VERSION_RAVD75, 49, {}, {}, kFlareShaders),
    own("hidden flare", KI_TYPE_SHADER, none(), KI_VERSION_RAVD75, 50, {}, {}, kFlareShaders),
    own("flare const", KI_TYPE_FLOAT, num(1000.0), KI_VERSION_RAVD60, 51, at_least(0.000001), between(10, 10000)),
    own("flare const", KI_TYPE_FLOAT, num(1000.0), KI_VERSION_RAVD56, 56),
    own("visible flare", KI_TYPE_SHADER, none(), KI_VERSION_RAVD60, 52, {}, {}, kPostprocessOnly),
    own("hidden flare", KI_TYPE_SHADER, none(), KI_VERSION_RAVD60, 53, {}, {}, kPostprocessOnly),
    own("visible flare", KI_TYPE_SHADER, none(), KI_VERSION_RAVD56, 54),
    own("hidden flare", KI_TYPE_SHADER, none(), KI_VERSION_RAVD56, 55),
};
// Each row starts with the current parameter and goes back in version: "visible flare" is entry 0,
// then 4, then 6, and "flare const" is entry 2, then 3.
const History kFlaresHistories[] = {{0, 4, 6}, {1, 5, 7}, {2, 3}};
const Adaptor kLightsAdaptors[] = {{ki_adaptor_function_render_lights_postprocess_56r, KI_VERSION_RAVD56}};
constexpr const char *kBo[] = {"Bo"};
constexpr const char *kBi[] = {"Bi"};
constexpr KtNat32 kPlain[] = {kPostprocessKind};
constexpr KtNat32 kDepthCapabilities[] = {kPostprocessKind, kRendersDepth};
constexpr KtNat32 kLightsCapabilities[] = {kPostprocessKind, kRendersLights};
constexpr KtNat32 kFlaresCapabilities[] = {kPostprocessKind, kMarker};
// Puts the mode into the fourth flag word, so it agrees with the descriptor's own mode as long as
// both are given the same constant.
constexpr Flags flags_for(KtInt32 mode, KtNat32 fifth = 0) {
  return {0, 0, 4, static_cast<KtNat32>(mode), fifth, 0, 0, 0, 0};
}
constexpr KtNat32 kFlaresFifthWord = 16;

}  // namespace

// Works in separate mode and asks only for "Bo": the picture is rendered anew, so no input buffer
// is read.
KtStatus kss_execute_postprocess(void) {
  return register_shader({.name = "execute", .class_id = KI_SHADER_CLASS_POSTPROCESS, .version = KI_VERSION_RAVD56,
                          .params = kExecuteParams, .globals = kBo, .flags = flags_for(kSeparate), .mode = kSeparate,
                          .roles = {.preview = ki_shader_function_execute_postprocess,
                                    .full = ki_shader_function_execute_postprocess,
                                    .uniforms = ki_uniforms_function_execute_postprocess},
                          .capabilities = kPlain});
}

// Runs in place and asks only for "Bi", since the depth plane is added to the input buffer itself.
// It has no parameters or uniform slots.
KtStatus kss_render_depth_postprocess(void) {
  return register_shader({.name = "render depth", .class_id = KI_SHADER_CLASS_POSTPROCESS,
                          .version = KI_VERSION_RAVD56, .globals = kBi, .flags = flags_for(kInPlace),
                          .mode = kInPlace,
                          .roles = {.preview = ki_shader_function_render_depth_postprocess,
                                    .full = ki_shader_function_render_depth_postprocess,
                                    .uniforms = ki_uniforms_function_render_depth_postprocess},
                          .capabilities = kDepthCapabilities});
}

// Asks for no buffers, because the work is done through the controls and the light process. The
// adaptor is registered here along with the histories that it serves.
KtStatus kss_render_lights_postprocess(void) {
  return register_shader({.name = "render lights", .class_id = KI_SHADER_CLASS_POSTPROCESS,
                          .version = KI_VERSION_RAVD56, .params = kLightsParams, .histories = kLightsHistories,
                          .uniforms = kLightsUniforms, .flags = flags_for(kInPlace), .mode = kInPlace,
                          .roles = {.preview = ki_shader_function_render_lights_postprocess,
                                    .full = ki_shader_function_render_lights_postprocess,
                                    .uniforms = ki_uniforms_function_render_lights_postprocess},
                          .capabilities = kLightsCapabilities, .adaptors = kLightsAdaptors});
}

// The one descriptor here with different preview and full entries, so that each round runs the
// matching post-process pass.
KtStatus kss_flares_3d_postprocess(void) {
  return register_shader({.name = "flares 3d", .class_id = KI_SHADER_CLASS_POSTPROCESS, .version = KI_VERSION_RAVD56,
                          .params = kFlaresParams, .histories = kFlaresHistories,
                          .flags = flags_for(kInPlace, kFlaresFifthWord), .mode = kInPlace,
                          .roles = {.preview = prevki_shader_function_flares_3d_postprocess,
                                    .full = fullki_shader_function_flares_3d_postprocess,
                                    .uniforms = ki_uniforms_function_flares_3d_postprocess,
                                    .load = ki_load_function_flares_3d_postprocess,
                                    .unload = ki_unload_function_flares_3d_postprocess},
                          .capabilities = kFlaresCapabilities});
}
