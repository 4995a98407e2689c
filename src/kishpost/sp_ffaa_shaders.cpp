// The two post-processes of feature-following anti-aliasing: "ffaa seed" marks the
// pixels that need more samples, "ffaa propagator" re-traces them and follows the
// features they lie on. Both check the buffers they are given, bring their
// parameters into range and hand them to the seed image and the propagation.

#include <algorithm>

#include "ki_shader_frame.hpp"
#include "kiraycor.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "sp_internal.h"

namespace {

using namespace ki::shframe;

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtInt32 kInPlace = 0x13;
constexpr KtNat32 kPostprocessKind = 15, kSeedsAntiAliasing = 253, kMarker = 254;
constexpr KtNat32 kLoadFlag = 0x400;  // the propagator's bit in the instance's flag word 4
// Either bit is enough to pass a test against this mask, so a buffer with colour only or counter
// only is accepted.
constexpr KtScreenBufferVal kColourOrCounter = KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG, kNoRayTracer = KI_STATUS_FAIL;
constexpr KtInt32 kLargest = 1000000;

using RayTraceCall = KtStatus (*)(void);

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

// Raises the diagnostic and hands its status back, so that a caller can or it into its own and
// carry on with the next check.
KtStatus refused(KtNat32 number) { return ki::diagnostic(kBad, number, KI_MODULE_POSTPROCESS); }

// A null data block or a slot at or past uniform_count drops the value silently, so callers store
// without checking first.
void put_uniform(KtShaderData *d, KtNat32 slot, KtInt32 value) {
  if (d && slot < d->uniform_count) d->uniforms[slot] = ki::data_int32(value);
}

// The size of "Bi" into the two slots from `first`, and the planes "Bi" and "Bo" both
// have into slot `planes`: 753 when a buffer will not say, 695 when neither a colour
// nor a counter plane is common to both. Every check is made; the status of all.
KtStatus check_buffers(void *globals, KtShaderData *d, KtNat32 first, KtNat32 planes) {
  // Null globals give two null buffers; there is no early return, and the calls below receive them
  // as they are.
  auto *g = static_cast<KtShaderGlobals *>(globals);
  auto *bi = g ? static_cast<_KtScreenBuffer *>(g->Bi) : nullptr;
  auto *bo = g ? static_cast<_KtScreenBuffer *>(g->Bo) : nullptr;
  KtStatus s = 0;
  _data w = ki::data_none(), h = ki::data_none();
  // The height is not asked for once the width has failed, so one failed size gives one
  // diagnostic, not two.
  if (KiScreenBufferGetControl(bi, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w) != 0 ||
      KiScreenBufferGetControl(bi, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h) != 0)
    s |= refused(KI_DIAG_POSTPROCESS_BUFFER_READ);
  put_uniform(d, first, static_cast<KtInt32>(w.value.nat32));
  put_uniform(d, first + 1, static_cast<KtInt32>(h.value.nat32));
  // Both start at zero so that a call that fails without filling its mask adds no planes to the
  // intersection below.
  KtScreenBufferVal in = 0, out = 0;
  if (KiScreenBufferCheckContents(bi, &in) != 0)
    s |= refused(KI_DIAG_POSTPROCESS_BUFFER_READ);
  else if (!(in & kColourOrCounter))
    s |= refused(KI_DIAG_POSTPROCESS_PLANES);
  // The output is tested against the input's planes too: a colour-only "Bi" and a counter-only
  // "Bo" each hold a usable plane, yet in & out is 0 and the pair is refused.
  if (KiScreenBufferCheckContents(bo, &out) != 0)
    s |= refused(KI_DIAG_POSTPROCESS_BUFFER_READ);
  else if (!(in & out & kColourOrCounter))
    s |= refused(KI_DIAG_POSTPROCESS_PLANES);
  // The whole intersection is stored, not just its colour and counter bits, and it is stored even
  // when a check has failed.
  put_uniform(d, planes, static_cast<KtInt32>(in & out));
  return s;
}

/* ---- "ffaa seed" ------------------------------------------------------------------------------------ */

enum SeedArg : KtNat32 { kThreshold, kUpdateRgb, kUpdateStencil };
// Width and height must stay adjacent, because check_buffers writes the height to first + 1. The
// slots index kSeedUniforms.
enum SeedSlot : KtNat32 { kSeedWidth, kSeedHeight, kSeedPlanes };

KtStatus ki_shader_function_ffaa_seed_postprocess(KtShaderProto *, void *globals, void *data) {
  KtShaderData *d = data_of(data);
  KtStatus s = check_buffers(globals, d, kSeedWidth, kSeedPlanes);
  // Runs even when the buffer checks failed. The threshold goes in unsquared, and the seed image
  // squares it: 0.1 is compared with the variance as 0.01. A colour plane alone satisfies
  // check_buffers, but the seed image works on the current screen buffer and fails if that has no
  // counter plane.
  s |= ks_sp_seed_image(d->args[kThreshold].value.flt, d->args[kUpdateRgb].value.boolean,
                        d->args[kUpdateStencil].value.boolean);
  // Or-ing into the stored status keeps failures recorded by earlier post-processes.
  ks_sp_set_exec_status(ks_sp_get_exec_status() | s);
  return s;
}

KtStatus ki_uniforms_function_ffaa_seed_postprocess(void *) { return 0; }

/* ---- "ffaa propagator" ---------------------------------------------------------------------------------- */

enum PropagatorArg : KtNat32 {
  // Indexes into the arguments, in the order of kPropagatorParams; a change to one list needs the
  // same change in the other.
  kHaltonSamples, kEarlyOut, kSensitivity, kYRadix, kXRadix, kKeepSeed, kDumpEachStage, kFeedbackRate
};
enum PropagatorSlot : KtNat32 { kSamplesSlot, kFeedbackSlot, kEarlyOutSlot, kWidthSlot, kHeightSlot, kPlanesSlot };

KtStatus ki_shader_function_ffaa_propagator_postprocess(KtShaderProto *, void *globals, void *data) {
  KtShaderData *d = data_of(data);
  const KtInt32 halton = d->args[kHaltonSamples].value.int32, rate = d->args[kFeedbackRate].value.int32;
  // The descriptors let both counts be 0, so they are raised to at least 1 here.
  const KtInt32 samples = halton > 0 ? halton : 1, feedback = rate > 0 ? rate : 1;
  // Keeps the early-out below the sample count: with 32 samples, 40 becomes 31, and with 1 sample
  // the default 1 becomes 0. Since samples is at least 1, the upper bound never falls below the
  // lower one, which std::clamp requires.
  const KtInt32 early = std::clamp(d->args[kEarlyOut].value.int32, 0, samples - 1);
  put_uniform(d, kSamplesSlot, samples);
  put_uniform(d, kFeedbackSlot, feedback);
  put_uniform(d, kEarlyOutSlot, early);
  KtStatus s = check_buffers(globals, d, kWidthSlot, kPlanesSlot);
  // Tracing needs both callbacks. If either is absent, neither is called, the propagation is
  // skipped and the status reports failure.
  const auto initialise = ki::callback<RayTraceCall>(KI_CB_RT_INITIALISE);
  const auto terminate = ki::callback<RayTraceCall>(KI_CB_RT_TERMINATE);
  if (initialise && terminate) {
    initialise();
    s |= ks_sp_propagate_image(static_cast<KtNat32>(samples), static_cast<KtNat32>(early),
                               d->args[kSensitivity].value.flt, d->args[kYRadix].value.int32,
                               d->args[kXRadix].value.int32, d->args[kKeepSeed].value.boolean, ks_sp_is_batch_mode(),
                               d->args[kDumpEachStage].value.boolean, static_cast<KtNat32>(feedback));
    // Reached whatever status the propagation returned, so each initialise call is paired with a
    // terminate call.
    terminate();
  } else {
    s |= kNoRayTracer;
  }
  ks_sp_set_exec_status(ks_sp_get_exec_status() | s);
  return s;
}

KtStatus ki_uniforms_function_ffaa_propagator_postprocess(void *) { return 0; }
KtStatus ki_load_function_ffaa_propagator_postprocess(void *data) {
  // Or-ing leaves the other bits of the flag word as they were.
  if (KtShaderData *d = data_of(data)) d->flags[KI_SHADER_FLAG_CHAIN] |= kLoadFlag;
  return 0;
}
KtStatus ki_unload_function_ffaa_propagator_postprocess(void *) { return 0; }

/* ---- the descriptors ------------------------------------------------------------------------------------ */

constexpr Param flag(const char *name, KtNat32 uid) {
  return Param{.name = name, .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(0), .version = KI_VERSION_RAVD56,
               .uid = uid};
}
constexpr Param count(const char *name, double def, KtNat32 uid) {
  // Zero is within the range, which is why the propagator corrects its counts again before use.
  return Param{.name = name, .type = KI_TYPE_INT32, .flags = kOwn, .def = num(def), .version = KI_VERSION_RAVD56,
               .uid = uid, .range = between(0, kLargest)};
}
constexpr Param real(const char *name, double def, KtNat32 uid) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(def), .version = KI_VERSION_RAVD56,
               .uid = uid, .range = at_least(0)};
}
constexpr Param slot() {
  // The slots all share one name, so only their position tells them apart.
  return Param{.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_INT32, .flags = KI_PARAM_TYPE_UNIFORM};
}

// Same order as SeedArg, which indexes the arguments.
const Param kSeedParams[] = {real("threshold", 0.1, 49), flag("update rgb", 50), flag("update stencil", 51)};
const Param kSeedUniforms[] = {slot(), slot(), slot()};
const Param kPropagatorParams[] = {
    count("halton samples", 32, 49), count("early out", 1, 50),  real("relative sensitivity", 4.0, 51),
    count("y radix", 3, 52),         count("x radix", 2, 53),    flag("keep seed", 54),
    flag("dump each stage", 55),     count("feedback rate", 16, 56),
};
// One entry for each PropagatorSlot; put_uniform drops a value whose slot lies past the count.
const Param kPropagatorUniforms[] = {slot(), slot(), slot(), slot(), slot(), slot()};
constexpr const char *kGlobals[] = {"Bi", "Bo"};
constexpr KtNat32 kSeedCapabilities[] = {kPostprocessKind, kSeedsAntiAliasing};
constexpr KtNat32 kPropagatorCapabilities[] = {kPostprocessKind, kMarker};
constexpr Flags kFlags = {0, 0, 4, kInPlace, 0, 0, 0, 0, 0};

}  // namespace

// Preview and full rendering share one function, so both do the same work.
KtStatus kss_ffaa_propagator_postprocess(void) {
  return register_shader({.name = "ffaa propagator", .class_id = KI_SHADER_CLASS_POSTPROCESS,
                          .version = KI_VERSION_RAVD56, .params = kPropagatorParams, .uniforms = kPropagatorUniforms,
                          .globals = kGlobals, .flags = kFlags, .mode = kInPlace,
                          .roles = {.preview = ki_shader_function_ffaa_propagator_postprocess,
                                    .full = ki_shader_function_ffaa_propagator_postprocess,
                                    .uniforms = ki_uniforms_function_ffaa_propagator_postprocess,
                                    .load = ki_load_function_ffaa_propagator_postprocess,
                                    .unload = ki_unload_function_ffaa_propagator_postprocess},
                          .capabilities = kPropagatorCapabilities});
}

// Has no load or unload role, unlike the propagator, since it sets no instance flag.
KtStatus kss_ffaa_seed_postprocess(void) {
  return register_shader({.name = "ffaa seed", .class_id = KI_SHADER_CLASS_POSTPROCESS, .version = KI_VERSION_RAVD56,
                          .params = kSeedParams, .uniforms = kSeedUniforms, .globals = kGlobals, .flags = kFlags,
                          .mode = kInPlace,
                          .roles = {.preview = ki_shader_function_ffaa_seed_postprocess,
                                    .full = ki_shader_function_ffaa_seed_postprocess,
                                    .uniforms = ki_uniforms_function_ffaa_seed_postprocess},
                          .capabilities = kSeedCapabilities});
}
