// The "IIR" render style: its arguments set the ray depths, contributions, geometry
// grouping, progress and interrupt rates of the render and the current IIR object's
// controls; it chooses between a new cache render and a regeneration, runs it, and
// afterwards puts back every control it changed.

#include "ir_internal.h"
#include "ki_shader_frame.hpp"
#include "ki_support.hpp"
#include "ir_interface.h"
#include "sl_style.h"

namespace {

using namespace ki::shframe;
using sl::style::read;
using sl::style::write;
using sl::style::typed;

constexpr KtNat32 kFullTracerModule = 137u;
constexpr KtNat32 kTextureQualityMethod = 3;
constexpr KtBitfield kAntialiasFull = 11;

// Controls of other modules.
constexpr KtNat32 kRayContribution = 0xC0014u, kReflectDepth = 0xC0015u, kRefractDepth = 0xC0016u,
                  kTransparencyDepth = 0xC0017u, kReflectContribution = 0xC0018u, kRefractContribution = 0xC0019u,
                  kTransparencyContribution = 0xC001Au;  // the standard renderer
constexpr KtNat32 kTransparentShadows = 0x50007u, kTextureAntialias = 0x5001Cu;  // shading
constexpr KtNat32 kTagShare = 0x2000Au, kContract = 0x2000Bu;                    // geometry

// Indexes into the shader's argument array. The values are positions, so the order here must match
// the rows of kParams; a new argument goes in at the same place in both lists, before kArgCount.
enum Arg : KtNat32 {
  kTransparency, kReflections, kRegenerateCache, kMaxRayBounces, kMinRayContribution, kIirRayTracing,
  kUseLightGroups, kUseGeometryGroups, kTextureQuality, kMemoryLimit, kOverrideBounces, kMaxReflections,
  kMaxRefractions, kOverrideContribution, kMinReflectionContribution, kMinRefractionContribution,
  kInterruptFrequency, kInitialInterrupt, kProgressFrequency, kInitialProgress, kContractGeometry,
  kRegenerateFlags, kArgCount
};

// Slots of the uniform data, which carry state from one callback to the next. kPreviousObject and
// kInterrupted are also read by the prerender of a later render, to decide whether its cache can
// be regenerated. The slots ending in Before hold the values found by the prerender, and one
// counts as a value to put back only when its Changed bit is set. The order must match kUniforms.
enum Uniform : KtNat32 {
  kProcess, kModuleUp, kPreviousObject, kCurrentObject, kChanged, kFullTracerUp, kAlwaysCache, kWhenPossible,
  kInterrupted, kTwoPasses, kTransparencyDepthBefore, kRefractDepthBefore, kReflectDepthBefore, kMemoryLimitBefore,
  kRayTracingBefore, kLightGroupsBefore, kTagShareBefore, kContractBefore, kInitialProgressBefore,
  kProgressFrequencyBefore, kInitialInterruptBefore, kInterruptFrequencyBefore, kBouncesBefore,
  kRayContributionBefore, kReflectContributionBefore, kRefractContributionBefore, kTextureAntialiasBefore,
  kShadowsBefore, kRegenerateFlagsBefore, kUniformCount
};

// Bits of the changed-controls word.
enum Changed : KtBitfield {
  // Each bit tells the postrender that one control was overwritten and that its Before slot is to
  // be written back. kRefractContributionChanged stands for two controls, the refraction and the
  // transparency contribution, which are set together.
  kTransparencyDepthChanged = 0x1, kRefractDepthChanged = 0x2, kReflectDepthChanged = 0x4, kMemoryLimitChanged = 0x8,
  kBouncesChanged = 0x10, kLightGroupsChanged = 0x20, kTagShareChanged = 0x40, kRayTracingChanged = 0x80,
  kContractChanged = 0x100, kInitialProgressChanged = 0x200, kInitialInterruptChanged = 0x400,
  kProgressFrequencyChanged = 0x800, kInterruptFrequencyChanged = 0x1000, kRayContributionChanged = 0x2000,
  kReflectContributionChanged = 0x4000, kRefractContributionChanged = 0x8000, kTextureAntialiasChanged = 0x10000,
  kShadowsChanged = 0x20000, kRegenerateFlagsChanged = 0x40000,
};

// Values of the "regenerate cache" argument. The third choice, 2, has no constant: it fails both
// comparisons, so choose_process regenerates for an unchanged object without asking for the
// pre-conditions.
constexpr KtNat32 kRegenerateAlways = 1, kRegenerateWhenPossible = 0;
// Two bits of the "regenerate flags" argument. Both must be set to get two regenerations in one
// render; either alone is just passed on in the control.
constexpr KtBitfield kMaterialEdit = 0x2, kSecondPass = 0x4;
constexpr KtStatus kInterruptedBit = 0x40u;

// A thin view of the shader data, cheap to copy. Its methods are const because they leave the
// pointer alone, yet slot() and mark() do write the uniforms behind it. The accessors read a union
// without checking the type, so the caller must pick the one that fits the argument's type in
// kParams.
struct Instance {
  KtShaderData *d;
  bool on(KtNat32 a) const { return d->args[a].value.boolean != 0; }
  KtNat32 nat(KtNat32 a) const { return d->args[a].value.nat32; }
  KtFloat flt(KtNat32 a) const { return d->args[a].value.flt; }
  _data &slot(KtNat32 s) const { return d->uniforms[s]; }
  void mark(KtBitfield c) const { d->uniforms[kChanged].value.bits |= c; }
  bool marked(KtBitfield c) const { return (d->uniforms[kChanged].value.bits & c) != 0; }
  KtIIRObject *object(KtNat32 s) const { return static_cast<KtIIRObject *>(slot(s).value.ptr); }
};

Instance instance_of(void *data) { return Instance{static_cast<KtShaderData *>(data)}; }

// The query answers with a status, so 0 means that the module is ready.
bool module_up(KtNat32 module) { return KiModuleIsInitialised(module, 0) == 0; }

// A one-word control: saved, set to the target and marked when it differs. A control
// that cannot be read is left alone.
void word_control(const Instance &in, KtNat32 id, KtType type, KtNat32 slot, KtNat32 target, KtBitfield c) {
  _data v = ki::data_none();
  if (!read(id, v)) return;
  // Saved before the comparison, so the slot is filled even when nothing is written; the mark
  // alone decides whether it is used.
  in.slot(slot) = typed(type, v.value.nat32);
  if (v.value.nat32 == target) return;
  write(id, typed(type, target));
  in.mark(c);
}

// A contribution control (a fraction) from a percentage: the slot keeps 100 times the
// value read (compared with the percentage exactly) and, in its next words, the values
// read, from which the postrender puts the controls back exactly.
constexpr int kPercentWord = 0, kReadWord = 1, kSecondReadWord = 2;

// Returns true only when the control was written, which depths relies on to carry the transparency
// contribution along. For 5 percent and a control holding 0.05, the product is 5, so nothing is
// written; a control holding 0.1 gives 10, is set to 0.05 and gets back 0.1 from kReadWord.
// Restoring from the percentage instead could be off by a rounding step.
bool contribution(const Instance &in, KtNat32 id, KtNat32 slot, KtFloat percent, KtBitfield c) {
  _data v = ki::data_none();
  if (!read(id, v)) return false;
  _data &saved = in.slot(slot);
  saved.value.floats[kPercentWord] = v.value.flt * 100.0f;
  saved.value.floats[kReadWord] = v.value.flt;
  if (saved.value.floats[kPercentWord] == percent) return false;
  write(id, ki::data_float(percent * 0.01f));
  in.mark(c);
  return true;
}

// The counterpart of word_control for controls held by the IIR object. The new value takes the
// type that the object reported, and the mark is set only if the object accepted it, so the
// postrender does not restore a control that was refused.
void object_control(const Instance &in, KtIIRObject *o, KtNat32 index, KtNat32 slot, KtNat32 target, KtBitfield c) {
  _data v = ki::data_none();
  if (KiIIRObjectGetControl(o, index, &v) != 0) return;
  in.slot(slot) = v;
  if (v.value.nat32 == target) return;
  _data t = typed(v.type, target);
  if (KiIIRObjectSetControl(o, index, &t) == 0) in.mark(c);
}

// Sets the ray depths and contributions of the standard renderer. The general values, "max ray
// bounces" and "min ray contribution", apply to reflection and refraction alike unless the
// matching override argument is on.
void depths(const Instance &in) {
  const bool override_bounces = in.on(kOverrideBounces);
  // With the default arguments this is 5, the general bounce count; with the bounces overridden it
  // is 3, from "max reflections"; with reflections off it is 1, whatever the other two say.
  const KtNat32 reflect = in.on(kReflections) ? (override_bounces ? in.nat(kMaxReflections) : in.nat(kMaxRayBounces)) : 1;
  word_control(in, kReflectDepth, KI_TYPE_NAT32, kReflectDepthBefore, reflect, kReflectDepthChanged);
  const bool override_contribution = in.on(kOverrideContribution);
  const KtFloat ray = in.flt(kMinRayContribution);
  contribution(in, kRayContribution, kRayContributionBefore, ray, kRayContributionChanged);
  contribution(in, kReflectContribution, kReflectContributionBefore,
               override_contribution ? in.flt(kMinReflectionContribution) : ray, kReflectContributionChanged);
  const KtFloat refract = override_contribution ? in.flt(kMinRefractionContribution) : ray;
  // Transparency follows refraction; its own value is kept beside, so that each gets
  // back what it held.
  _data transparency_contribution = ki::data_none();
  // Read before the refraction contribution is set, and kept apart because the two controls may
  // hold different values.
  const bool have_second = read(kTransparencyContribution, transparency_contribution);
  // The transparency contribution is touched only when the refraction one was changed, since both
  // share one mark. If refraction already matches, transparency keeps its value even where it
  // differs.
  if (contribution(in, kRefractContribution, kRefractContributionBefore, refract, kRefractContributionChanged)) {
    // contribution has just filled words 0 and 1 of this slot; word 2 is free for the second
    // value. If that value could not be read, the word takes the one about to be written, so the
    // postrender's write repeats it.
    in.slot(kRefractContributionBefore).value.floats[kSecondReadWord] =
        have_second ? transparency_contribution.value.flt : refract * 0.01f;
    write(kTransparencyContribution, ki::data_float(refract * 0.01f));
  }
  // Refraction and transparency: read in this order, then set alike.
  _data transparency = ki::data_none(), refraction = ki::data_none();
  const bool have_transparency = read(kTransparencyDepth, transparency);
  const bool have_refraction = read(kRefractDepth, refraction);
  const bool transparent = in.on(kTransparency);
  const KtNat32 target = transparent ? (override_bounces ? in.nat(kMaxRefractions) : in.nat(kMaxRayBounces)) : 1;
  // The rows refer to the local copies read above, so both old values are in hand before either
  // control is written.
  const struct {
    bool have;
    const _data &value;
    KtNat32 id, slot;
    KtBitfield bit;
  } rows[] = {{have_refraction, refraction, kRefractDepth, kRefractDepthBefore, kRefractDepthChanged},
              {have_transparency, transparency, kTransparencyDepth, kTransparencyDepthBefore,
               kTransparencyDepthChanged}};
  for (const auto &r : rows) {
    if (!r.have) continue;
    in.slot(r.slot) = ki::data_nat32(r.value.value.nat32);
    // With transparency on and a target of 5, a control at 5 is skipped and one at 3 is set to 5
    // and later put back to 3. With transparency off, 1 is written and marked even where the
    // control already held 1; the restore then writes the same value again.
    if (transparent && r.value.value.nat32 == target) continue;
    write(r.id, ki::data_nat32(target));
    in.mark(r.bit);
  }
  _data shadows = ki::data_none();
  // Transparent shadows are turned off only along with transparency, and only if they were on.
  // With transparency on, the control is not even read and stays as the user set it.
  if (!transparent && read(kTransparentShadows, shadows) && shadows.value.bits != 0) {
    in.slot(kShadowsBefore) = typed(KI_TYPE_BITFIELD, shadows.value.bits);
    write(kTransparentShadows, typed(KI_TYPE_BITFIELD, 0));
    in.mark(kShadowsChanged);
  }
}

// Geometry, progress and interrupt controls are global to their modules, while the last four
// belong to the object. All are set before choose_process, so that the pre-conditions are checked
// on an object already holding this render's settings.
void module_controls(const Instance &in, KtIIRObject *o) {
  word_control(in, kTagShare, KI_TYPE_BOOLEAN, kTagShareBefore, in.on(kUseGeometryGroups), kTagShareChanged);
  word_control(in, kContract, KI_TYPE_BOOLEAN, kContractBefore, in.on(kContractGeometry), kContractChanged);
  word_control(in, KI_CONTROL_IIR_REGENERATE_FLAGS, KI_TYPE_BITFIELD, kRegenerateFlagsBefore, in.nat(kRegenerateFlags),
               kRegenerateFlagsChanged);
  word_control(in, KI_CONTROL_IIR_INITIAL_PROGRESS, KI_TYPE_NAT32, kInitialProgressBefore, in.nat(kInitialProgress),
               kInitialProgressChanged);
  word_control(in, KI_CONTROL_IIR_PROGRESS_FREQUENCY, KI_TYPE_NAT32, kProgressFrequencyBefore,
               in.nat(kProgressFrequency), kProgressFrequencyChanged);
  word_control(in, KI_CONTROL_IIR_INITIAL_INTERRUPT, KI_TYPE_NAT32, kInitialInterruptBefore, in.nat(kInitialInterrupt),
               kInitialInterruptChanged);
  word_control(in, KI_CONTROL_IIR_INTERRUPT_FREQUENCY, KI_TYPE_NAT32, kInterruptFrequencyBefore,
               in.nat(kInterruptFrequency), kInterruptFrequencyChanged);
  object_control(in, o, KI_IIR_OBJECT_MAX_RAY_BOUNCES, kBouncesBefore, in.nat(kMaxRayBounces), kBouncesChanged);
  // The control says "off" and the argument says "on", so the target is the negation: ray tracing
  // wanted gives 0.
  object_control(in, o, KI_IIR_OBJECT_RAY_TRACING_OFF, kRayTracingBefore, !in.on(kIirRayTracing), kRayTracingChanged);
  // The slot keeps the negation: "IIR ray tracing" as it was.
  in.slot(kRayTracingBefore) = ki::data_bool(in.slot(kRayTracingBefore).value.boolean ? 0 : 1);
  object_control(in, o, KI_IIR_OBJECT_USE_LIGHT_GROUPS, kLightGroupsBefore, in.on(kUseLightGroups),
                 kLightGroupsChanged);
  object_control(in, o, KI_IIR_OBJECT_MEMORY_LIMIT, kMemoryLimitBefore, in.nat(kMemoryLimit), kMemoryLimitChanged);
}

// Regeneration needs a finished cache of the same object. A new cache is made when it is asked
// for, when the last cache render was interrupted, or when the current object is not the one of
// the previous render; transparency then chooses between the intermediate and the preview process.
void choose_process(const Instance &in, KtIIRObject *o) {
  KtExecute process = in.on(kTransparency) ? KI_PROCESS_IIR_CACHE_INTERMEDIATE : KI_PROCESS_IIR_CACHE_PREVIEW;
  const bool fresh = in.slot(kAlwaysCache).value.boolean || in.slot(kInterrupted).value.boolean;
  if (!fresh && o == in.object(kPreviousObject)) {
    // The order of the test matters: the pre-conditions are asked for only under "when possible".
    // If they fail there, the cache process chosen above stands.
    if (in.nat(kRegenerateCache) != kRegenerateWhenPossible || KsIIRCheckBasicPreConditions(o) == 0)
      process = KI_PROCESS_IIR_REGENERATE;
  }
  in.slot(kProcess) = typed(KI_TYPE_EXECUTE, process);
  // Must follow the comparison, which needs the object of the previous render. From here on the
  // slot names the current object, and the postrender restores the object controls through it.
  in.slot(kPreviousObject) = ki::data_ptr(o);
}

void full_tracer_settings(const Instance &in) {
  if (!in.slot(kFullTracerUp).value.boolean) return;
  // Any other quality leaves the method 0 that the prerender set at its start.
  if (in.nat(kTextureQuality) == 1) sl::style::set_method(kTextureQualityMethod);
  _data v = ki::data_none();
  if (!read(kTextureAntialias, v)) {
    in.slot(kTextureAntialiasBefore) = typed(KI_TYPE_BITFIELD, 0);
    return;
  }
  in.slot(kTextureAntialiasBefore) = typed(KI_TYPE_BITFIELD, v.value.bits);
  write(kTextureAntialias, typed(KI_TYPE_BITFIELD, kAntialiasFull));
  // The full setting is written in any case, but marked for restoring only if it differs from what
  // was there.
  if (v.value.bits != kAntialiasFull) in.mark(kTextureAntialiasChanged);
}

KtStatus run(KtExecute process) { return KiExecute(process); }

constexpr KtNat32 kCbSetGlobalStatus = 0x8C0404u;  // KsInterfaceSetGlobalStatus
using SetGlobalStatus = void (*)(KtStatus);
// Passes a failure on through the interface's callback, looked up by its number; without such a
// callback the status is dropped.
void report(KtStatus s) {
  if (auto f = ki::callback<SetGlobalStatus>(kCbSetGlobalStatus)) f(s);
}

}  // namespace

// Works out what depends only on the arguments and on which modules are up. It has to run before
// the prerender and the shader, which read these slots and do not compute them again.
KtStatus ki_uniforms_function_iir_interface(void *data) {
  const Instance in = instance_of(data);
  in.slot(kModuleUp) = ki::data_bool(module_up(KI_MODULE_IIR));
  in.slot(kFullTracerUp) = ki::data_bool(module_up(kFullTracerModule));
  in.slot(kAlwaysCache) = ki::data_bool(in.nat(kRegenerateCache) == kRegenerateAlways);
  in.slot(kWhenPossible) = ki::data_bool(in.nat(kRegenerateCache) == kRegenerateWhenPossible);
  const KtBitfield both = kMaterialEdit | kSecondPass;
  // Flags 6 and 7 give two passes; 2 and 4 do not, as each lacks one of the bits.
  in.slot(kTwoPasses) = ki::data_bool((in.nat(kRegenerateFlags) & both) == both);
  return 0;
}

KtStatus ki_prerender_function_iir_interface(void *data) {
  const Instance in = instance_of(data);
  // Cleared ahead of the early returns, so that a render which changes nothing cannot make the
  // postrender write back values saved by an earlier one.
  in.slot(kChanged) = typed(KI_TYPE_BITFIELD, 0);
  // Also ahead of the returns: the method chosen for a higher texture quality in an earlier render
  // does not carry over.
  sl::style::set_method(0);
  if (!in.slot(kModuleUp).value.boolean) return 0;
  KtIIRObject *o = KiIIRObjectGet();
  in.slot(kCurrentObject) = ki::data_ptr(o);
  if (!o) {
    // Forgetting the object makes the postrender skip the object controls, and makes the next
    // render that has an object build a new cache.
    in.slot(kPreviousObject) = ki::data_ptr(nullptr);
    return 0;
  }
  depths(in);
  module_controls(in, o);
  // Comes after the controls are set and before the postrender needs kPreviousObject.
  choose_process(in, o);
  full_tracer_settings(in);
  return 0;
}

// Runs the process chosen by the prerender. Failures go to the global status through report, and
// the function itself returns 0 in each case.
KtStatus ki_shader_function_iir_interface(KtShaderProto *, void *, void *data) {
  const Instance in = instance_of(data);
  in.slot(kInterrupted) = ki::data_bool(0);
  if (!in.slot(kModuleUp).value.boolean || !in.object(kCurrentObject)) return 0;
  const KtExecute process = in.slot(kProcess).value.nat32;
  KtStatus s = run(process);
  // Only a cache render can leave an incomplete cache behind, and the next render then builds it
  // again. An interrupted regeneration leaves the slot at 0, so the next render may regenerate
  // once more. This is recorded before the failure return below, because an interrupt is itself a
  // nonzero status.
  if (process != KI_PROCESS_IIR_REGENERATE) in.slot(kInterrupted) = ki::data_bool((s & kInterruptedBit) != 0);
  if (s != 0) {
    report(s);
    return 0;
  }
  // Reached only if the first pass succeeded. That pass ran with the flags as the prerender set
  // them, both bits included.
  if (process == KI_PROCESS_IIR_REGENERATE && in.slot(kTwoPasses).value.boolean) {
    // A material-edit pass, then a full one.
    const KtBitfield flags = in.nat(kRegenerateFlags);
    // Flags 7 become 1 and flags 6 become 0 for the second pass; the remaining bit is kept.
    write(KI_CONTROL_IIR_REGENERATE_FLAGS, typed(KI_TYPE_BITFIELD, flags & ~(kMaterialEdit | kSecondPass)));
    s = run(process);
    // Put back here, before the status is looked at, because the postrender restores this control
    // only if the prerender changed it. If the argument equalled the control from the start, there
    // is no mark and the reduced flags would stay.
    write(KI_CONTROL_IIR_REGENERATE_FLAGS, typed(KI_TYPE_BITFIELD, flags));
    if (s != 0) report(s);
  }
  return 0;
}

// Puts back what the prerender changed. The answer is a status: the render style ORs
// it into the render's, so it is 0 or the failures of the restores, never the mask.
KtStatus ki_postrender_function_iir_interface(void *data) {
  const Instance in = instance_of(data);
  KtStatus s = 0;
  // Writes one saved word back if its bit is set. The statuses are ORed together, so one failed
  // restore does not stop those after it.
  auto back = [&](KtBitfield c, KtNat32 id, KtType type, KtNat32 slot) {
    if (in.marked(c)) s |= write(id, typed(type, in.slot(slot).value.nat32));
  };
  // Takes the fraction as it was read, in the given word of the slot, and not the percentage in
  // word 0.
  auto back_fraction = [&](KtBitfield c, KtNat32 id, KtNat32 slot, int word) {
    if (in.marked(c)) s |= write(id, ki::data_float(in.slot(slot).value.floats[word]));
  };
  back(kReflectDepthChanged, kReflectDepth, KI_TYPE_NAT32, kReflectDepthBefore);
  back(kRefractDepthChanged, kRefractDepth, KI_TYPE_NAT32, kRefractDepthBefore);
  back(kTransparencyDepthChanged, kTransparencyDepth, KI_TYPE_NAT32, kTransparencyDepthBefore);
  back(kContractChanged, kContract, KI_TYPE_BOOLEAN, kContractBefore);
  back_fraction(kRayContributionChanged, kRayContribution, kRayContributionBefore, kReadWord);
  back_fraction(kReflectContributionChanged, kReflectContribution, kReflectContributionBefore, kReadWord);
  back_fraction(kRefractContributionChanged, kRefractContribution, kRefractContributionBefore, kReadWord);
  // Same mark and slot as the line above, but the second word: transparency gets its own former
  // value, not that of refraction.
  back_fraction(kRefractContributionChanged, kTransparencyContribution, kRefractContributionBefore, kSecondReadWord);
  back(kTagShareChanged, kTagShare, KI_TYPE_BOOLEAN, kTagShareBefore);
  back(kInitialProgressChanged, KI_CONTROL_IIR_INITIAL_PROGRESS, KI_TYPE_NAT32, kInitialProgressBefore);
  back(kProgressFrequencyChanged, KI_CONTROL_IIR_PROGRESS_FREQUENCY, KI_TYPE_NAT32, kProgressFrequencyBefore);
  back(kInitialInterruptChanged, KI_CONTROL_IIR_INITIAL_INTERRUPT, KI_TYPE_NAT32, kInitialInterruptBefore);
  back(kInterruptFrequencyChanged, KI_CONTROL_IIR_INTERRUPT_FREQUENCY, KI_TYPE_NAT32, kInterruptFrequencyBefore);
  back(kTextureAntialiasChanged, kTextureAntialias, KI_TYPE_BITFIELD, kTextureAntialiasBefore);
  back(kShadowsChanged, kTransparentShadows, KI_TYPE_BITFIELD, kShadowsBefore);
  back(kRegenerateFlagsChanged, KI_CONTROL_IIR_REGENERATE_FLAGS, KI_TYPE_BITFIELD, kRegenerateFlagsBefore);
  // The prerender has made this the current object, or null if there was none. In the null case no
  // object control was changed.
  if (KtIIRObject *o = in.object(kPreviousObject)) {
    auto object_back = [&](KtBitfield c, KtNat32 index, _data value) {
      if (in.marked(c)) s |= KiIIRObjectSetControl(o, index, &value);
    };
    object_back(kBouncesChanged, KI_IIR_OBJECT_MAX_RAY_BOUNCES, in.slot(kBouncesBefore));
    object_back(kMemoryLimitChanged, KI_IIR_OBJECT_MEMORY_LIMIT, in.slot(kMemoryLimitBefore));
    // Undoes the negation kept in the slot. If the control held 1 and ray tracing was wanted, the
    // prerender wrote 0 and kept 0 in the slot; negated, that gives 1 again.
    object_back(kRayTracingChanged, KI_IIR_OBJECT_RAY_TRACING_OFF,
                ki::data_bool(in.slot(kRayTracingBefore).value.boolean ? 0 : 1));
    object_back(kLightGroupsChanged, KI_IIR_OBJECT_USE_LIGHT_GROUPS, in.slot(kLightGroupsBefore));
  }
  return s;
}

/* ---- the descriptor -------------------------------------------------------------------------------------------- */

namespace {

constexpr KtNat32 kVersion = 0x07000300u;
constexpr KtType B = KI_TYPE_BOOLEAN, N = KI_TYPE_NAT32, F = KI_TYPE_FLOAT, E = KI_TYPE_ENUM, BF = KI_TYPE_BITFIELD,
                 P = KI_TYPE_POINTER;

// Builds a row for an argument limited by a range, or unlimited if none is given; choice builds
// one with a list of values instead.
constexpr Param arg(const char *name, KtType type, double def, KtNat32 uid, Limits range = {}) {
  return Param{.name = name, .type = type, .flags = KI_PARAM_TYPE_LOCAL, .def = num(def), .version = kVersion,
               .uid = uid, .range = range};
}
constexpr Param choice(const char *name, KtType type, double def, KtNat32 uid, std::span<const KtNat32> values) {
  return Param{.name = name, .type = type, .flags = KI_PARAM_TYPE_LOCAL, .def = num(def), .version = kVersion,
               .uid = uid, .choices = values};
}

constexpr KtNat32 kRegenerateChoices[] = {0, 1, 2};
constexpr KtNat32 kTextureChoices[] = {0, 1};
// One entry holding three bits, among them the two that ask for a material edit and a second pass.
constexpr KtNat32 kFlagsMask[] = {0x7};
// The percentages end at 100, so the factor 0.01 in contribution yields fractions from 0 to 1.
constexpr Limits kCount = at_least(0, 10000000), kPercent = between(0, 100);

const Param kParams[] = {
    arg("transparency", B, 1, 49),
    arg("reflections", B, 1, 50),
    choice("regenerate cache", E, 0, 51, kRegenerateChoices),
    arg("max ray bounces", N, 5, 52, kCount),
    arg("min ray contribution", F, 5.0, 53, kPercent),
    arg("IIR ray tracing", B, 1, 54),
    arg("use light groups", B, 1, 55),
    arg("use geometry groups", B, 1, 56),
    choice("texture quality", E, 0, 57, kTextureChoices),
    arg("IIR memory limit", N, 0, 58, kCount),
    arg("override global bounces", B, 0, 59),
    arg("max reflections", N, 3, 60, kCount),
    arg("max refractions", N, 3, 61, kCount),
    arg("override global contribution", B, 0, 62),
    arg("min reflection ray contribution", F, 5.0, 63, kPercent),
    arg("min refraction ray contribution", F, 0.05, 64, kPercent),
    arg("interrupt frequency", N, 5, 65, kCount),
    arg("initial interrupt", N, 1, 66, kCount),
    arg("progress frequency", N, 20, 67, kCount),
    arg("initial progress", N, 1, 68, kCount),
    arg("contract geometry", B, 1, 69),
    choice("regenerate flags", BF, 0, 70, kFlagsMask),
};
// Compares the counts only. Two rows swapped here still compile, and the code would then read one
// argument as the other.
static_assert(std::size(kParams) == kArgCount);

// The uniforms share one name because the code reaches them by index alone.
constexpr Param slot(KtType type) {
  return Param{.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
const Param kUniforms[] = {
    slot(KI_TYPE_EXECUTE), slot(B), slot(P), slot(P), slot(BF), slot(B), slot(B), slot(B), slot(B), slot(B),
    slot(N),               slot(N), slot(N), slot(N), slot(B),  slot(B), slot(B), slot(B), slot(N), slot(N),
    slot(N),               slot(N), slot(N), slot(F), slot(F),  slot(F), slot(BF), slot(BF), slot(BF),
};
// Again only the count is checked; each type must also stand at the position of its Uniform entry.
// The second row, for instance, starts at index 10 with kTransparencyDepthBefore.
static_assert(std::size(kUniforms) == kUniformCount);

constexpr KtNat32 kCapabilities[] = {16, 117, 215, 214, 218};

}  // namespace

// Preview and full rendering share one shader function, since the kind of process was already
// settled in the prerender. The callbacks depend on each other through the uniforms, in this
// order: uniforms, prerender, shader, postrender.
KtStatus kss_IIR_interface(void) {
  return register_shader({.name = "IIR",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = kVersion,
                          .params = kParams,
                          .uniforms = kUniforms,
                          .flags = flags_with(0, 0),
                          .roles = {.preview = ki_shader_function_iir_interface,
                                    .full = ki_shader_function_iir_interface,
                                    .uniforms = ki_uniforms_function_iir_interface,
                                    .prerender = ki_prerender_function_iir_interface,
                                    .postrender = ki_postrender_function_iir_interface},
                          .capabilities = kCapabilities});
}
