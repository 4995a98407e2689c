// The "photorealistic" render style: from a few quality switches it chooses the
// rendering process (z-buffer, a-buffer, multi-threaded or full ray tracer), sets the
// controls of other modules that the process reads, runs it, and puts every control
// it changed back as it was.

#include <cstdint>

#include "ki_support.hpp"
#include "sl_internal.h"

namespace {

using namespace ki::shframe;

// Processes of other modules.
constexpr KtExecute kZBufferPreview = 0x200001u, kABuffer = 0x200002u, kZBuffer = 0x200004u;
constexpr KtExecute kRayTracePreview = 0x880001u, kRayTraceFull = 0x890001u;
// Both module numbers are also the high halves of ids used here: 82 is 0x52, as in kThreads
// 0x520001, and 137 is 0x89, as in kRayTraceFull 0x890001.
constexpr KtNat32 kMultiThreadModule = 82u, kRayTraceFullModule = 137u;

// Controls of other modules.
constexpr KtNat32 kAntiAliasMode = 0x5001Cu;       // shading, KtBitfield
constexpr KtNat32 kTransparentShadows = 0x50007u;  // shading, KtBitfield
constexpr KtNat32 kContract = 0x2000Bu;            // geometry, KtBoolean
constexpr KtNat32 kThreads = 0x520001u;            // multithreading, KtInt32
constexpr KtNat32 kOversampling = 0xC000Eu, kRayDepth = 0xC0013u, kReflectDepth = 0xC0015u,
                  kTransmitDepth = 0xC0016u, kAlphaDepth = 0xC0017u;  // scan line, KtNat32
constexpr KtNat32 kRayContribution = 0xC0014u, kReflectContribution = 0xC0018u, kTransmitContribution = 0xC0019u,
                  kAlphaContribution = 0xC001Au;  // scan line, KtFloat

// Calls of other modules by id.
constexpr KtNat32 kCbShadingSetMethod = 0x50565u;     // KiShadingSetMethod
constexpr KtNat32 kCbSetGlobalStatus = 0x8C0404u;    // KsInterfaceSetGlobalStatus
using SetMethod = KtStatus (*)(KtInt32);
using SetGlobalStatus = void (*)(KtStatus);

// Arguments, in collection order.
enum Arg : KtNat32 {
  // The enumerators index the instance's argument array directly, so their order must be that of
  // kParams. Inserting or moving one means doing the same in the other list.
  kTransparency, kReflections, kAntiAliasing, kMaxRayBounces, kMinRayContribution, kAntiAliasEdges,
  kTextureQuality, kAntiAliasReflections, kAntiAliasShadows, kOverrideBounces, kMaxReflections, kMaxRefractions,
  kOversamplingLevel, kOverrideContribution, kMinReflectContribution, kMinRefractContribution, kNumberOfThreads,
  kContractGeometry, kArgCount
};

// Uniform slots: the instance's state between prerender and postrender.
enum Slot : KtNat32 {
  // Same order as kUniforms. The "Before" slots hold what the prerender read, and a slot is only
  // meaningful for restoring when its bit in kChanged is set. kFullTracer, kMultiThread and
  // kFullTracerToo are filled earlier, by the uniforms function, and kProcess carries the
  // prerender's choice to the shader function.
  kChanged, kContractBefore, kThreadsBefore, kRayContributionBefore, kReflectContributionBefore,
  kTransmitContributionBefore, kRayDepthBefore, kAlphaDepthBefore, kTransmitDepthBefore, kReflectDepthBefore,
  kModeBefore, kOversamplingBefore, kShadowsBefore, kFullTracer, kMultiThread, kFullTracerToo, kProcess, kSlotCount
};
// A contribution slot holds 100 times the control as its first word; the second word
// keeps the value read (the third, for the transmission slot, that of the alpha
// contribution), from which the postrender restores the control exactly.
constexpr int kPercent = 0, kRead = 1, kAlphaRead = 2;

// Bits of the changed-controls word.
enum Changed : KtBitfield {
  // One bit per control to restore, with one exception: the transmission contribution bit also
  // covers the alpha contribution, which is written and restored together with it.
  kContractChanged = 0x1, kThreadsChanged = 0x2, kRayContributionChanged = 0x4, kReflectContributionChanged = 0x8,
  kTransmitContributionChanged = 0x10, kRayDepthChanged = 0x20, kReflectDepthChanged = 0x40,
  kTransmitDepthChanged = 0x80, kAlphaDepthChanged = 0x100, kModeChanged = 0x200, kOversamplingChanged = 0x400,
  kShadowsChanged = 0x800
};

// Index of the flags word that the uniforms function edits, and the two bits in it that are kept
// mutually exclusive.
constexpr KtBitfield kRenderStyleWord = 6, kAnalyticPostprocess = 0x4, kPlainPostprocess = 0x2;

// A thin view of the shader data that owns nothing. Each call-back builds its own from the data
// pointer, so whatever must last from one call-back to the next has to be in the uniforms. The
// methods are const because they leave the pointer alone, yet slot() and mark() do write to the
// data behind it.
struct Instance {
  KtShaderData *d;
  const _data &arg(Arg a) const { return d->args[a]; }
  bool on(Arg a) const { return d->args[a].value.boolean != 0; }
  KtNat32 nat(Arg a) const { return d->args[a].value.nat32; }
  KtFloat flt(Arg a) const { return d->args[a].value.flt; }
  _data &slot(Slot s) const { return d->uniforms[s]; }
  // Bits are only ever added here, so the prerender must clear the word before the first mark, or
  // bits from an earlier run would restore stale values.
  void mark(Changed c) const { d->uniforms[kChanged].value.bits |= c; }
  bool marked(Changed c) const { return (d->uniforms[kChanged].value.bits & c) != 0; }
};

// True only when the control was read. On false the callers leave that control alone or use a
// fallback, and do not rely on the output.
bool read(KtNat32 id, _data &out) { return KiControlGet(id, &out) == 0; }
// The value is taken by copy so that its address can be handed on. Only the anti-aliasing mode
// write in choose looks at the returned status; elsewhere a control is marked whether or not the
// write succeeded, and the postrender then writes the old value back.
KtStatus write(KtNat32 id, _data v) { return KiControlSet(id, &v); }
KtStatus write_nat(KtNat32 id, KtNat32 v) { return write(id, ki::data_nat32(v)); }
KtStatus write_float(KtNat32 id, KtFloat v) { return write(id, ki::data_float(v)); }

// Does nothing when the call-back cannot be obtained, in which case the shading method stays as it
// is.
void set_method(KtInt32 method) {
  if (auto f = ki::callback<SetMethod>(kCbShadingSetMethod)) f(method);
}

// A status of 0 counts as ready, so the comparison turns a status into a truth value.
bool ready(KtNat32 module) { return KiModuleIsInitialised(module, 0) == 0; }

// A contribution control: its slot gets 100 times the value read; it is set to 0.01
// times the target percentage when the two differ (exactly).
bool contribution(const Instance &in, KtNat32 id, Slot s, KtFloat target) {
  _data v = ki::data_none();
  // An unreadable control gives false, so the caller neither writes nor marks it and the
  // postrender leaves it alone.
  if (!read(id, v)) return false;
  _data &slot = in.slot(s);
  slot.value.floats[kRead] = v.value.flt;
  slot.value.floats[kPercent] = 100.0f * v.value.flt;
  // The comparison is in percent: a control of 0.25 becomes 25 and matches a target of 25. A
  // rounding difference costs no more than an extra write, because the restore uses the value read
  // and not the percentage.
  return slot.value.floats[kPercent] != target;
}

// A depth control: set to the target and marked when it differs.
void depth(const Instance &in, KtNat32 id, Slot s, KtNat32 target, Changed c) {
  _data v = ki::data_none();
  if (!read(id, v)) return;
  // The old value is saved before the comparison and the write; after write_nat it could no longer
  // be read from the control.
  in.slot(s).value.nat32 = v.value.nat32;
  if (v.value.nat32 == target) return;
  write_nat(id, target);
  in.mark(c);
}

KtStatus ki_uniforms_function_photorealistic_interface(void *data) {
  const Instance in{sl::data_of(data)};
  // choose and the threads step of the prerender depend on these slots, so this function has to
  // run before the prerender.
  in.slot(kMultiThread).value.boolean = ready(kMultiThreadModule);
  in.slot(kFullTracer).value.boolean = in.slot(kFullTracerToo).value.boolean = ready(kRayTraceFullModule);
  KtNat32 &word = in.d->flags[kRenderStyleWord];
  // Exactly one of the two bits is left set and the rest of the word is kept. For example, 0x3
  // becomes (0x3 | 0x4) & ~0x2 = 0x5 in the analytic case, and 0x5 becomes 0x3 in the plain one.
  if (in.on(kAntiAliasing) && in.slot(kFullTracerToo).value.boolean)
    word = (word | kAnalyticPostprocess) & ~kPlainPostprocess;
  else
    word = (word | kPlainPostprocess) & ~kAnalyticPostprocess;
  return 0;
}

// Chooses the process and sets the anti-aliasing controls (mode and oversampling).
KtExecute choose(const Instance &in, KtStatus aa_status) {
  // The default thread count of 0 does not count as several, and neither does 1.
  const bool several = in.nat(kNumberOfThreads) > 1;
  // Without anti-aliasing the choice ends here: the mode, the oversampling and the shading method
  // set by the prerender are not touched.
  if (!in.on(kAntiAliasing)) {
    if (several) return kRayTracePreview;
    return in.on(kTransparency) ? kZBuffer : kZBufferPreview;
  }
  KtExecute process = kZBuffer;
  // Full ray tracing on several threads needs both modules ready. This branch changes neither the
  // mode control nor the method. If a module is not ready, the thread count no longer matters and
  // the branches below decide.
  if (several && in.slot(kFullTracer).value.boolean && in.slot(kMultiThread).value.boolean) {
    process = kRayTraceFull;
  } else if (!in.slot(kFullTracerToo).value.boolean) {
    // With the full tracer not ready the process stays kZBuffer, and the edge, texture, reflection
    // and shadow switches have no effect.
    set_method(KI_SHADING_METHOD_PREVIEW);
  } else {
    KtBitfield mask = 0;
    bool analytic = false;
    // Anti-aliased shadows take precedence: they force the full ray tracer and the whole mask,
    // whatever the other switches say.
    if (in.on(kAntiAliasShadows)) {
      process = kRayTraceFull;
      mask = 0x75F;
      analytic = true;
    } else {
      process = in.on(kAntiAliasEdges) ? kABuffer : in.on(kTransparency) ? kZBuffer : kZBufferPreview;
      const bool texture = in.nat(kTextureQuality) == 1;
      // The texture and reflection parts add up to the mask of the shadows case: 0xB | 0x754 =
      // 0x75F. With texture quality 0 and no anti-aliased reflections the mask is 0 and the
      // preview method is used.
      mask = texture ? 0xB : 0;
      if (in.on(kAntiAliasReflections)) mask |= 0x754;
      analytic = texture || in.on(kAntiAliasReflections);
    }
    // kModeBefore must already hold the value read by the prerender, both for this comparison and
    // for the later restore.
    if (mask != in.slot(kModeBefore).value.bits) {
      aa_status = write(kAntiAliasMode, ki::data_bits(mask));
      in.mark(kModeChanged);
    }
    set_method(analytic ? KI_SHADING_METHOD_FULL : KI_SHADING_METHOD_PREVIEW);
  }
  _data v = ki::data_none();
  // aa_status is the result of reading the mode or, if the mode was written above, of that write.
  // When it failed, oversampling is left alone too.
  if (aa_status == 0 && read(kOversampling, v)) {
    in.slot(kOversamplingBefore).value.nat32 = v.value.nat32;
    // The full ray tracer runs with the oversampling it finds; the argument applies to the other
    // processes.
    if (v.value.nat32 != in.nat(kOversamplingLevel) && process != kRayTraceFull) {
      write_nat(kOversampling, in.nat(kOversamplingLevel));
      in.mark(kOversamplingChanged);
    }
  }
  return process;
}

KtStatus ki_prerender_function_photorealistic_interface(void *data) {
  const Instance in{sl::data_of(data)};
  // 1, 2.
  in.slot(kChanged).value.bits = 0;
  // Must come before choose, which may ask for another method. On the paths where choose does not,
  // KEEP remains the last request.
  set_method(KI_SHADING_METHOD_KEEP);
  _data v = ki::data_none();
  // The status is passed on to choose, because the 0 recorded after a failed read looks the same
  // as a mode that really is 0.
  const KtStatus aa_status = KiControlGet(kAntiAliasMode, &v);
  in.slot(kModeBefore).value.bits = aa_status == 0 ? v.value.bits : 0;
  // 3, 4.
  const KtExecute process = choose(in, aa_status);
  in.slot(kProcess).value.nat32 = process;
  const bool scan_line = process == kZBufferPreview || process == kABuffer || process == kZBuffer;
  // The depth written when reflections or transparency are switched off: 1 for the three scan-line
  // processes, 0 for the ray tracers.
  const KtNat32 off = scan_line ? 1 : 0;
  // 5. Contract geometry.
  if (read(kContract, v)) {
    in.slot(kContractBefore).value.boolean = v.value.boolean;
    const KtBoolean want = in.on(kContractGeometry) ? 1 : 0;
    // Compares truth values, so any nonzero control counts as on and is not rewritten just to
    // become 1.
    if ((v.value.boolean != 0) != (want != 0)) {
      write(kContract, ki::data_bool(want));
      in.mark(kContractChanged);
    }
  }
  // 6. Threads: the control is a KtInt32, so a larger count is written as the largest.
  if (in.slot(kMultiThread).value.boolean && read(kThreads, v)) {
    in.slot(kThreadsBefore).value.int32 = v.value.int32;
    // Widened to 64 bits so that the unsigned argument and the signed control compare by value. In
    // 32 bits, 4294967295 would look equal to -1.
    const std::int64_t n = in.nat(kNumberOfThreads);
    if (v.value.int32 != n) {
      // A count of 0 is written as -1, 8 as 8, and 3000000000 as 2147483647.
      const KtInt32 threads = n == 0 ? -1 : n > INT32_MAX ? INT32_MAX : static_cast<KtInt32>(n);
      write(kThreads, ki::data_int32(threads));
      in.mark(kThreadsChanged);
    }
  }
  // 7 to 9. Contributions (percentages in the arguments, fractions in the controls).
  const bool own_contributions = in.on(kOverrideContribution);
  const KtFloat ray = in.flt(kMinRayContribution);
  if (contribution(in, kRayContribution, kRayContributionBefore, ray)) {
    write_float(kRayContribution, 0.01f * ray);
    in.mark(kRayContributionChanged);
  }
  const KtFloat reflect = own_contributions ? in.flt(kMinReflectContribution) : ray;
  if (contribution(in, kReflectContribution, kReflectContributionBefore, reflect)) {
    write_float(kReflectContribution, 0.01f * reflect);
    in.mark(kReflectContributionChanged);
  }
  const KtFloat transmit = own_contributions ? in.flt(kMinRefractContribution) : ray;
  if (contribution(in, kTransmitContribution, kTransmitContributionBefore, transmit)) {
    _data &slot = in.slot(kTransmitContributionBefore);
    // The alpha contribution must be read before it is overwritten below. If it cannot be read,
    // the transmission value that contribution() has just stored stands in for it at the restore.
    slot.value.floats[kAlphaRead] = read(kAlphaContribution, v) ? v.value.flt : slot.value.floats[kRead];
    write_float(kTransmitContribution, 0.01f * transmit);
    write_float(kAlphaContribution, 0.01f * transmit);
    in.mark(kTransmitContributionChanged);
  }
  // 10, 11. Ray and reflection depths.
  const bool own_bounces = in.on(kOverrideBounces);
  const KtNat32 bounces = in.nat(kMaxRayBounces);
  depth(in, kRayDepth, kRayDepthBefore, bounces, kRayDepthChanged);
  if (read(kReflectDepth, v)) {
    in.slot(kReflectDepthBefore).value.nat32 = v.value.nat32;
    if (in.on(kReflections)) {
      // With the default arguments the target is 6, the ray bounces; turning the override on makes
      // it 3, the argument's own default.
      const KtNat32 target = own_bounces ? in.nat(kMaxReflections) : bounces;
      if (v.value.nat32 != target) {
        write_nat(kReflectDepth, target);
        in.mark(kReflectDepthChanged);
      }
    } else {
      // Switched off, the depth is written and marked without a comparison; at worst the restore
      // writes back the same value.
      write_nat(kReflectDepth, off);
      in.mark(kReflectDepthChanged);
    }
  }
  // 12, 13. Transmission and alpha depths, transparent shadows.
  _data alpha = ki::data_none(), transmit_depth = ki::data_none();
  // Leaving early still returns 0. The controls changed so far are already marked and get
  // restored, while both depths and the transparent shadows stay as they were. Both depths are
  // read before either is written, so the saved values are the original ones.
  if (!read(kAlphaDepth, alpha)) return 0;
  in.slot(kAlphaDepthBefore).value.nat32 = alpha.value.nat32;
  if (!read(kTransmitDepth, transmit_depth)) return 0;
  in.slot(kTransmitDepthBefore).value.nat32 = transmit_depth.value.nat32;
  if (in.on(kTransparency)) {
    // One target serves transmission and alpha, but each is compared and marked separately, so a
    // depth that already matches is neither written nor restored.
    const KtNat32 target = own_bounces ? in.nat(kMaxRefractions) : bounces;
    if (transmit_depth.value.nat32 != target) {
      write_nat(kTransmitDepth, target);
      in.mark(kTransmitDepthChanged);
    }
    if (alpha.value.nat32 != target) {
      write_nat(kAlphaDepth, target);
      in.mark(kAlphaDepthChanged);
    }
  } else {
    write_nat(kTransmitDepth, off);
    in.mark(kTransmitDepthChanged);
    write_nat(kAlphaDepth, off);
    in.mark(kAlphaDepthChanged);
    // Transparent shadows are cleared only when transparency is off; with transparency on, the
    // control is not even read.
    if (read(kTransparentShadows, v)) {
      in.slot(kShadowsBefore).value.bits = v.value.bits;
      if (v.value.bits != 0) {
        write(kTransparentShadows, ki::data_bits(0));
        in.mark(kShadowsChanged);
      }
    }
  }
  return 0;
}

KtStatus ki_shader_function_photorealistic_interface(KtShaderProto *, void *, void *data) {
  const Instance in{sl::data_of(data)};
  // Runs the process chosen by the prerender, which must therefore have filled kProcess. A failure
  // is passed to the global status call-back if there is one, and the shader itself still returns
  // 0.
  const KtStatus s = KiExecute(in.slot(kProcess).value.nat32);
  if (s != 0)
    if (auto report = ki::callback<SetGlobalStatus>(kCbSetGlobalStatus)) report(s);
  return 0;
}

// Writes back exactly the recorded controls, each as it was read.
KtStatus ki_postrender_function_photorealistic_interface(void *data) {
  const Instance in{sl::data_of(data)};
  // Each write is guarded by its bit, since a slot whose control could not be read, or was left
  // unchanged, must not be written back. The bits are not cleared here; the next prerender does
  // that.
  if (in.marked(kContractChanged)) write(kContract, ki::data_bool(in.slot(kContractBefore).value.boolean));
  if (in.marked(kThreadsChanged) && in.slot(kMultiThread).value.boolean)
    write(kThreads, ki::data_int32(in.slot(kThreadsBefore).value.int32));
  if (in.marked(kReflectContributionChanged))
    write_float(kReflectContribution, in.slot(kReflectContributionBefore).value.floats[kRead]);
  if (in.marked(kTransmitContributionChanged)) {
    const _data &slot = in.slot(kTransmitContributionBefore);
    // The third word of this slot was filled only on the path that set the mark, so the alpha
    // contribution may be restored only under the same bit.
    write_float(kTransmitContribution, slot.value.floats[kRead]);
    write_float(kAlphaContribution, slot.value.floats[kAlphaRead]);
  }
  if (in.marked(kRayContributionChanged))
    write_float(kRayContribution, in.slot(kRayContributionBefore).value.floats[kRead]);
  if (in.marked(kReflectDepthChanged)) write_nat(kReflectDepth, in.slot(kReflectDepthBefore).value.nat32);
  if (in.marked(kTransmitDepthChanged)) write_nat(kTransmitDepth, in.slot(kTransmitDepthBefore).value.nat32);
  if (in.marked(kAlphaDepthChanged)) write_nat(kAlphaDepth, in.slot(kAlphaDepthBefore).value.nat32);
  if (in.marked(kRayDepthChanged)) write_nat(kRayDepth, in.slot(kRayDepthBefore).value.nat32);
  if (in.marked(kModeChanged)) write(kAntiAliasMode, ki::data_bits(in.slot(kModeBefore).value.bits));
  if (in.marked(kOversamplingChanged)) write_nat(kOversampling, in.slot(kOversamplingBefore).value.nat32);
  if (in.marked(kShadowsChanged)) write(kTransparentShadows, ki::data_bits(in.slot(kShadowsBefore).value.bits));
  return 0;
}

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kVersion = KI_VERSION_RAVD70;
constexpr Limits kCount = at_least(0, 10000000);
constexpr Limits kPercentRange = between(0, 100);
// Only 1 turns on texture anti-aliasing in choose.
constexpr KtNat32 kTextureQualities[] = {0, 1};

// Builds one argument entry with the shared flags and version. An omitted range or choice list is
// left empty.
constexpr Param arg(const char *name, KtType type, Value def, KtNat32 uid, Limits range = {},
                    std::span<const KtNat32> choices = {}) {
  return Param{.name = name, .type = type, .flags = kOwn, .def = def, .version = kVersion, .uid = uid,
               .range = range, .choices = choices};
}
constexpr KtType B = KI_TYPE_BOOLEAN, N = KI_TYPE_NAT32, F = KI_TYPE_FLOAT;

// The order is that of the Arg enumerators, since the code finds arguments by position and not by
// name. The contributions are percentages, unlike the controls they end up in.
const Param kParams[] = {
    arg("transparency", B, num(1), 49),
    arg("reflections", B, num(1), 50),
    arg("anti aliasing", B, num(0), 51),
    arg("max ray bounces", N, num(6), 52, kCount),
    arg("min ray contribution", F, num(5.0), 53, kPercentRange),
    arg("anti alias edges", B, num(0), 54),
    arg("texture quality", KI_TYPE_ENUM, num(0), 55, {}, kTextureQualities),
    arg("anti alias reflections", B, num(0), 56),
    arg("anti alias shadows", B, num(0), 57),
    arg("override global bounces", B, num(0), 58),
    arg("max reflections", N, num(3), 59, kCount),
    arg("max refractions", N, num(3), 60, kCount),
    arg("oversampling level", N, num(1), 61, between(1, 16)),
    arg("override global contribution", B, num(0), 62),
    arg("min reflection ray contribution", F, num(5.0), 63, kPercentRange),
    arg("min refraction ray contribution", F, num(0.05), 64, kPercentRange),
    arg("number of threads", N, num(0), 65, kCount),
    arg("contract geometry", B, num(1), 66),
};
// Catches a missing or extra entry, but not two entries that were swapped.
static_assert(std::size(kParams) == kArgCount);

// The slots all share one name, so they can be told apart only by their position.
constexpr Param slot(KtType type) {
  return Param{.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
// Each type belongs to the Slot enumerator at the same position: the first is the word of change
// bits and the last the process id. The assertion below checks the count, not the order or the
// types.
const Param kUniforms[] = {
    slot(KI_TYPE_BITFIELD), slot(KI_TYPE_BOOLEAN), slot(KI_TYPE_INT32),   slot(F),        slot(F),
    slot(F),                slot(N),               slot(N),               slot(N),        slot(N),
    slot(N),                slot(N),               slot(KI_TYPE_BITFIELD), slot(B),       slot(B),
    slot(B),                slot(KI_TYPE_EXECUTE),
};
static_assert(std::size(kUniforms) == kSlotCount);

constexpr KtNat32 kCapabilities[] = {sl::kInterfaceKind, 117};  // 117: the interface class of render styles

}  // namespace

// Preview and full rendering share one function, because the real choice was already made in the
// prerender. The roles depend on each other through the uniforms: first the uniforms function,
// then the prerender, the shader and the postrender.
KtStatus kss_photorealistic_interface(void) {
  return register_shader({.name = "photorealistic",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = kVersion,
                          .params = kParams,
                          .uniforms = kUniforms,
                          .flags = flags_with(0, 0),
                          .roles = {.preview = ki_shader_function_photorealistic_interface,
                                    .full = ki_shader_function_photorealistic_interface,
                                    .uniforms = ki_uniforms_function_photorealistic_interface,
                                    .prerender = ki_prerender_function_photorealistic_interface,
                                    .postrender = ki_postrender_function_photorealistic_interface},
                          .capabilities = kCapabilities});
}
