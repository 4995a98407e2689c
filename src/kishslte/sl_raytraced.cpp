// The "ray traced" render style: it chooses the ray-traced preview, the full ray
// tracer or the feature-following anti-aliased render, sets the shading,
// anti-aliasing, oversampling, thread, geometry, contribution, octree and depth
// controls of other modules from its arguments, runs the process and puts back, bit
// for bit, every control it changed.

#include <cstdint>

#include "ki_support.hpp"
#include "sl_style.h"

namespace {

using namespace ki::shframe;
using namespace sl::style;

// Processes it chooses between.
constexpr KtExecute kRayTracePreview = 0x880001u, kRayTraceFull = 0x890001u, kFeatureFollowing = 0x440006u;
// The module that must be initialised before anything but the preview is chosen.
constexpr KtNat32 kRayTraceFullModule = 137u;

// Controls of other modules.
constexpr KtNat32 kAnalytic = 0x50013u, kAnalyticFeatures = 0x5001Cu, kWrappedQuality = 0x5001Bu,
                  kInsideSolid = 0x50016u, kTransparentShadows = 0x50007u;  // shading
// Control identifiers and process identifiers are separate number spaces: 0x890001 is also the
// value of kRayTraceFull, and 0x880001 is both kOctreeDepth and kRayTracePreview. The constants of
// one set must not be used in place of the other.
constexpr KtNat32 kAlphaContrast = 0x890001u, kPixelThreshold = 0x890002u;  // full ray tracer
constexpr KtNat32 kOctreeDepth = 0x880001u, kOctreeOccupancy = 0x880002u, kOctreeBytes = 0x880003u;  // core
constexpr KtNat32 kOversampling = 0xC000Eu, kRayDepth = 0xC0013u, kReflectDepth = 0xC0015u, kTransmitDepth = 0xC0016u,
                  kAlphaDepth = 0xC0017u;  // scan line, KtNat32
// These four hold floats and so go through contribution() and restore_contribution(), not through
// the word helpers used for integers, enumerations and bit fields.
constexpr KtNat32 kRayContribution = 0xC0014u, kReflectContribution = 0xC0018u, kTransmitContribution = 0xC0019u,
                  kAlphaContribution = 0xC001Au;  // scan line, KtFloat
// Signed, because negative values have meanings of their own; see the thread count in the
// prerender.
constexpr KtNat32 kThreads = 0x520001u;           // multithreading, KtInt32
constexpr KtNat32 kContract = 0x2000Bu;           // geometry, KtBoolean

// Row numbers in kParams. The order must be the same in both, as arguments are fetched by position
// alone.
enum Arg : KtNat32 {
  kTransparency, kReflections, kAntiAliasing, kShaderQuality, kFeatureFollowingArg, kAnalyticAntiAliasing,
  kAnalyticAntiAliasingFeatures, kWrappedImageQuality, kAntiAliasAlpha, kPixelThresholdArg, kOversamplingLevel,
  kMaxRayBounces, kMaxReflectionBounces, kMaxTransmissionBounces, kMaxAlphaBounces, kMinRayContribution,
  kMinReflectionContribution, kMinTransmissionContribution, kMinAlphaContribution, kMultiThreading,
  kNumberOfThreads, kMaxOctreeBytes, kMaxOctreeDepth, kMinOctreeOccupancy, kInsideSolidTest, kContractGeometry,
  kArgCount
};

// Row numbers in kUniforms, which serve as storage between the callbacks: first the chosen
// process, then the word of changed bits, then the earlier value of each control. The shading
// method has no slot, because it is put back by a fixed value.
enum Slot : KtNat32 {
  kProcess, kChanged, kAnalyticBefore, kFeaturesBefore, kWrappedBefore, kAlphaContrastBefore, kThresholdBefore,
  kOversamplingBefore, kThreadsBefore, kContractBefore, kInsideBefore, kRayContributionBefore,
  kReflectContributionBefore, kTransmitContributionBefore, kAlphaContributionBefore, kOctreeBytesBefore,
  kOctreeDepthBefore, kOctreeOccupancyBefore, kRayDepthBefore, kReflectDepthBefore, kTransmitDepthBefore,
  kAlphaDepthBefore, kShadowsBefore, kSlotCount
};
// Bits of the changed-controls word, in the postrender's order.
enum Changed : KtBitfield {
  // There are 22 bits for 21 saved values; the extra one is kMethodChanged. A bit means that the
  // matching control was altered and has to be put back.
  kAnalyticChanged = 1u << 0, kFeaturesChanged = 1u << 1, kWrappedChanged = 1u << 2, kMethodChanged = 1u << 3,
  kAlphaContrastChanged = 1u << 4, kThresholdChanged = 1u << 5, kOversamplingChanged = 1u << 6,
  kThreadsChanged = 1u << 7, kContractChanged = 1u << 8, kInsideChanged = 1u << 9,
  kRayContributionChanged = 1u << 10, kReflectContributionChanged = 1u << 11,
  kTransmitContributionChanged = 1u << 12, kAlphaContributionChanged = 1u << 13, kOctreeBytesChanged = 1u << 14,
  kOctreeDepthChanged = 1u << 15, kOctreeOccupancyChanged = 1u << 16, kRayDepthChanged = 1u << 17,
  kReflectDepthChanged = 1u << 18, kTransmitDepthChanged = 1u << 19, kAlphaDepthChanged = 1u << 20,
  kShadowsChanged = 1u << 21,
};

// Only chooses the process and stores it; no control is touched until the prerender. A status of 0
// from the module query is taken to mean that the full ray tracer can be used, and otherwise the
// preview stands whatever the arguments say.
KtStatus ki_uniforms_function_ray_traced_interface(void *data) {
  const Instance in{sl::data_of(data)};
  KtExecute process = kRayTracePreview;
  if (KiModuleIsInitialised(kRayTraceFullModule, 0) == 0) {
    // Tested first, so feature following wins when both switches are on. It does not need "anti
    // aliasing" to be on.
    if (in.on(kFeatureFollowingArg))
      process = kFeatureFollowing;
    else if (in.on(kAntiAliasing))
      process = kRayTraceFull;
  }
  in.slot(kProcess).value.nat32 = process;
  return 0;
}

// Saves and sets the controls before the process runs. It relies on a matching postrender call,
// since the altered controls belong to other modules and would otherwise keep this render's
// values.
KtStatus ki_prerender_function_ray_traced_interface(void *data) {
  const Instance in{sl::data_of(data)};
  // A word left from an earlier render would make this render's postrender write
  // back slots it did not fill.
  in.slot(kChanged).value.bits = 0;
  // 1.
  if (in.on(kAntiAliasing)) {
    // These three controls are set only under anti-aliasing. When it is off their bits stay clear,
    // so the postrender leaves them alone.
    word_control(in, kAnalytic, KI_TYPE_BOOLEAN, kAnalyticBefore, in.on(kAnalyticAntiAliasing), kAnalyticChanged);
    word_control(in, kAnalyticFeatures, KI_TYPE_BITFIELD, kFeaturesBefore, in.nat(kAnalyticAntiAliasingFeatures),
                 kFeaturesChanged);
    word_control(in, kWrappedQuality, KI_TYPE_ENUM, kWrappedBefore, in.nat(kWrappedImageQuality), kWrappedChanged);
  }
  // 2.
  switch (in.nat(kShaderQuality)) {
    // Quality 1, "Low", selects the preview method and 2, "High", the full one. With 0, "Auto",
    // the method in force is left as it is and no bit is marked.
    case 1: set_method(KI_SHADING_METHOD_PREVIEW); in.mark(kMethodChanged); break;
    case 2: set_method(KI_SHADING_METHOD_FULL); in.mark(kMethodChanged); break;
    default: break;
  }
  // 3.
  word_control(in, kAlphaContrast, KI_TYPE_BOOLEAN, kAlphaContrastBefore, in.on(kAntiAliasAlpha),
               kAlphaContrastChanged);
  // Shared by the two controls handled by hand, the pixel threshold and the thread count; each
  // read fills it anew before use.
  _data v = ki::data_none();
  if (read(kPixelThreshold, v)) {
    // The earlier value is saved before any write, for otherwise the postrender would restore the
    // new one. If the read fails, the control is neither written nor marked.
    in.slot(kThresholdBefore).value.flt = v.value.flt;
    const KtFloat target = in.flt(kPixelThresholdArg);
    // Compared with a tolerance, so a difference of mere rounding causes no write. The bit is set
    // only along with a write.
    if (!near_equal(target, v.value.flt)) {
      write(kPixelThreshold, ki::data_float(target));
      in.mark(kThresholdChanged);
    }
  }
  word_control(in, kOversampling, KI_TYPE_NAT32, kOversamplingBefore, in.nat(kOversamplingLevel),
               kOversamplingChanged);
  // 4. The thread count: -2 off, -1 every processor, else the count (a KtInt32, so a
  // larger count is written as the largest).
  if (read(kThreads, v)) {
    in.slot(kThreadsBefore).value.int32 = v.value.int32;
    // Widened to a signed 64-bit value so that the comparison with INT32_MAX involves no mixed
    // signedness. With threading on, 0 becomes -1, 8 stays 8 and 3000000000 becomes 2147483647;
    // with threading off, 8 still gives -2.
    const std::int64_t n = in.nat(kNumberOfThreads);
    const KtInt32 target = !in.on(kMultiThreading) ? -2
                           : n == 0                ? -1
                           : n > INT32_MAX         ? INT32_MAX
                                                   : static_cast<KtInt32>(n);
    // Integers are compared exactly, without the tolerance used for the threshold.
    if (v.value.int32 != target) {
      write(kThreads, ki::data_int32(target));
      in.mark(kThreadsChanged);
    }
  }
  // 5.
  word_control(in, kContract, KI_TYPE_BOOLEAN, kContractBefore, in.on(kContractGeometry), kContractChanged);
  // The inside test and the geometry control above apply to every process, including the preview,
  // as no switch guards them.
  word_control(in, kInsideSolid, KI_TYPE_ENUM, kInsideBefore, in.nat(kInsideSolidTest), kInsideChanged);
  // 6.
  contribution(in, kRayContribution, kRayContributionBefore, in.flt(kMinRayContribution), kRayContributionChanged);
  // Each kind of ray has its own contribution limit, slot and bit, so one can change and be put
  // back without the others.
  contribution(in, kReflectContribution, kReflectContributionBefore, in.flt(kMinReflectionContribution),
               kReflectContributionChanged);
  contribution(in, kTransmitContribution, kTransmitContributionBefore, in.flt(kMinTransmissionContribution),
               kTransmitContributionChanged);
  contribution(in, kAlphaContribution, kAlphaContributionBefore, in.flt(kMinAlphaContribution),
               kAlphaContributionChanged);
  // 7.
  word_control(in, kOctreeDepth, KI_TYPE_NAT32, kOctreeDepthBefore, in.nat(kMaxOctreeDepth), kOctreeDepthChanged);
  word_control(in, kOctreeOccupancy, KI_TYPE_NAT32, kOctreeOccupancyBefore, in.nat(kMinOctreeOccupancy),
               kOctreeOccupancyChanged);
  // This argument is converted by octree_bytes before it is set, whereas depth and occupancy go
  // through as given.
  word_control(in, kOctreeBytes, KI_TYPE_NAT32, kOctreeBytesBefore, octree_bytes(in.nat(kMaxOctreeBytes)),
               kOctreeBytesChanged);
  // 8 to 11.
  word_control(in, kRayDepth, KI_TYPE_NAT32, kRayDepthBefore, in.nat(kMaxRayBounces), kRayDepthChanged);
  depth(in, kReflectDepth, kReflectDepthBefore, in.on(kReflections), in.nat(kMaxReflectionBounces), 0,
        kReflectDepthChanged);
  // A single argument governs both the transmission and the alpha depth.
  const bool transparency = in.on(kTransparency);
  // depth() reports whether transparent shadows have to go off as well. The alpha call below may
  // ask for the same; both use one slot and one bit, so the postrender makes a single restoration
  // for the two.
  if (depth(in, kTransmitDepth, kTransmitDepthBefore, transparency, in.nat(kMaxTransmissionBounces), 0,
            kTransmitDepthChanged))
    shadows_off(in, kShadowsBefore, kShadowsChanged);
  if (depth(in, kAlphaDepth, kAlphaDepthBefore, transparency, in.nat(kMaxAlphaBounces), 0, kAlphaDepthChanged))
    shadows_off(in, kShadowsBefore, kShadowsChanged);
  // Success is returned even when a control could not be read; such a control is simply left out
  // of this render.
  return 0;
}

// Runs whatever process the uniforms function left in the kProcess slot, so that function must
// have run before. The controls should already be set by the prerender.
KtStatus ki_shader_function_ray_traced_interface(KtShaderProto *, void *, void *data) {
  run_process(Instance{sl::data_of(data)}, kProcess);
  return 0;
}

// Undoes the prerender from the saved slots, bit by bit. It does not clear the word of changed
// bits itself; the next prerender does that before it marks anything.
KtStatus ki_postrender_function_ray_traced_interface(void *data) {
  const Instance in{sl::data_of(data)};
  // Both helpers take the bit first, so a control that was not altered is passed over and its
  // slot, which may hold nothing useful, is not used.
  auto back = [&](KtBitfield c, KtNat32 id, KtType type, Slot s) { restore(in, c, id, type, s); };
  auto back_float = [&](KtBitfield c, KtNat32 id, Slot s) { restore_contribution(in, c, id, s); };
  back(kAnalyticChanged, kAnalytic, KI_TYPE_BOOLEAN, kAnalyticBefore);
  back(kFeaturesChanged, kAnalyticFeatures, KI_TYPE_BITFIELD, kFeaturesBefore);
  back(kWrappedChanged, kWrappedQuality, KI_TYPE_ENUM, kWrappedBefore);
  // No earlier method was saved, so the override is withdrawn with KI_SHADING_METHOD_KEEP.
  if (in.marked(kMethodChanged)) set_method(KI_SHADING_METHOD_KEEP);
  back(kAlphaContrastChanged, kAlphaContrast, KI_TYPE_BOOLEAN, kAlphaContrastBefore);
  // Writes the saved float itself and not a recomputed one, so the control gets back exactly what
  // was read.
  if (in.marked(kThresholdChanged)) write(kPixelThreshold, ki::data_float(in.slot(kThresholdBefore).value.flt));
  back(kOversamplingChanged, kOversampling, KI_TYPE_NAT32, kOversamplingBefore);
  // Handled apart from the others because the value is a signed integer, which may have been
  // negative before the render.
  if (in.marked(kThreadsChanged)) write(kThreads, ki::data_int32(in.slot(kThreadsBefore).value.int32));
  back(kContractChanged, kContract, KI_TYPE_BOOLEAN, kContractBefore);
  back(kInsideChanged, kInsideSolid, KI_TYPE_ENUM, kInsideBefore);
  back_float(kRayContributionChanged, kRayContribution, kRayContributionBefore);
  back_float(kReflectContributionChanged, kReflectContribution, kReflectContributionBefore);
  back_float(kTransmitContributionChanged, kTransmitContribution, kTransmitContributionBefore);
  back_float(kAlphaContributionChanged, kAlphaContribution, kAlphaContributionBefore);
  back(kOctreeBytesChanged, kOctreeBytes, KI_TYPE_NAT32, kOctreeBytesBefore);
  back(kOctreeDepthChanged, kOctreeDepth, KI_TYPE_NAT32, kOctreeDepthBefore);
  back(kOctreeOccupancyChanged, kOctreeOccupancy, KI_TYPE_NAT32, kOctreeOccupancyBefore);
  back(kRayDepthChanged, kRayDepth, KI_TYPE_NAT32, kRayDepthBefore);
  back(kReflectDepthChanged, kReflectDepth, KI_TYPE_NAT32, kReflectDepthBefore);
  back(kTransmitDepthChanged, kTransmitDepth, KI_TYPE_NAT32, kTransmitDepthBefore);
  back(kAlphaDepthChanged, kAlphaDepth, KI_TYPE_NAT32, kAlphaDepthBefore);
  // Puts back the shadow control after either depth call turned it off.
  back(kShadowsChanged, kTransparentShadows, KI_TYPE_BITFIELD, kShadowsBefore);
  return 0;
}

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
// The later version marks three rows: feature following, the alpha bounces and the alpha
// contribution. The remaining rows carry kVersion, which is also the version of the shader.
constexpr KtNat32 kVersion = 0x07060300u, kVersionAlpha = 0x07070300u;

constexpr KtNat32 kQualities[] = {0, 1, 2};
constexpr const char *kQualityNames[] = {"Auto", "Low", "High"};
// The mask has eleven bits set, as many as there are names: bits 0 to 6 and 8 to 11, with bit 7
// left out. The default 0x77F in kParams is this mask without bit 11.
constexpr KtNat32 kFeatureMask[] = {0xF7F};
constexpr const char *kFeatureNames[] = {"Use SAT",
                                         "ST area image eye",
                                         "ST area image secondary",
                                         "ST area analytic eye",
                                         "ST area analytic secondary",
                                         "PP analytic eye",
                                         "PP analytic secondary",
                                         "ST area image shadow",
                                         "ST area analytic shadow",
                                         "PP analytic shadow",
                                         "Off render"};
// The values skip 3, so a name is found by its position in the list and not by the value: the
// default 2 is the second entry, "Fair".
constexpr KtNat32 kWrapped[] = {1, 2, 4, 5};
constexpr const char *kWrappedNames[] = {"Draft", "Fair", "Good", "Superb"};
constexpr KtNat32 kSolidTests[] = {0, 1};
constexpr const char *kSolidTestNames[] = {"Normal", "Intersect"};

constexpr KtType B = KI_TYPE_BOOLEAN, N = KI_TYPE_NAT32, F = KI_TYPE_FLOAT, I = KI_TYPE_INT32, E = KI_TYPE_ENUM,
                 BF = KI_TYPE_BITFIELD;

// Makes a row without a list of choices. Defaults of every type go in as double through num(), so
// a boolean is written as 0 or 1.
constexpr Param arg(const char *name, KtType type, double def, KtNat32 uid, Limits range = {}, Limits hint = {},
                    KtNat32 version = kVersion) {
  return Param{.name = name, .type = type, .flags = kOwn, .def = num(def), .version = version, .uid = uid,
               .range = range, .hint = hint};
}
// Makes a row whose values come from a list, so it takes no range or hint. The two spans must be
// in step, except for a bit field, where a single mask stands for all the names.
constexpr Param choice(const char *name, KtType type, double def, KtNat32 uid, std::span<const KtNat32> values,
                       std::span<const char *const> names) {
  return Param{.name = name, .type = type, .flags = kOwn, .def = num(def), .version = kVersion, .uid = uid,
               .choices = values, .value_names = names};
}

constexpr Limits kBounces = at_least(0, 10000000), kBouncesHint = between(0, 16);
constexpr Limits kContributionRange = between(0, 100), kContributionHint = between(0, 10);

// Identifiers run from 49 to 74 in row order, so a row's identifier is its Arg number plus 49:
// kMultiThreading is 19 and has 68.
const Param kParams[] = {
    arg("transparency", B, 1, 49),
    arg("reflections", B, 1, 50),
    arg("anti aliasing", B, 0, 51),
    choice("shader quality", E, 0, 52, kQualities, kQualityNames),
    arg("feature following anti aliasing", B, 0, 53, {}, {}, kVersionAlpha),
    arg("analytic anti aliasing", B, 0, 54),
    choice("analytic anti aliasing features", BF, 0x77F, 55, kFeatureMask, kFeatureNames),
    choice("wrapped image quality", E, 2, 56, kWrapped, kWrappedNames),
    arg("anti alias alpha", B, 0, 57),
    arg("pixel threshold", F, 0.1, 58, between(0, 1)),
    arg("oversampling level", N, 1, 59, between(1, 16), between(1, 4)),
    arg("max ray bounces", N, 6, 60, kBounces, kBouncesHint),
    arg("max reflection bounces", N, 6, 61, kBounces, kBouncesHint),
    arg("max transmission bounces", N, 6, 62, kBounces, kBouncesHint),
    arg("max alpha bounces", N, 6, 63, kBounces, kBouncesHint, kVersionAlpha),
    arg("min ray contribution", F, 5.0, 64, kContributionRange, kContributionHint),
    arg("min reflection ray contribution", F, 5.0, 65, kContributionRange, kContributionHint),
    arg("min transmission ray contribution", F, 5.0, 66, kContributionRange, kContributionHint),
    arg("min alpha ray contribution", F, 5.0, 67, kContributionRange, kContributionHint, kVersionAlpha),
    arg("multi threading", B, 0, 68),
    arg("number of threads", N, 0, 69, at_least(0), between(0, 4)),
    arg("max octtree bytes", N, 256, 70, between(1, 4096)),
    arg("max octtree depth", N, 8, 71, at_least(0)),
    arg("min octtree occupancy", N, 8, 72, at_least(0)),
    choice("inside solid test", E, 0, 73, kSolidTests, kSolidTestNames),
    arg("contract geometry", B, 1, 74),
};
// Catches a missing or extra row at compile time, but not two rows exchanged, which would silently
// swap their arguments.
static_assert(std::size(kParams) == kArgCount);

// Makes an unnamed uniform without the program flags, since these slots are only working storage
// for the callbacks.
constexpr Param slot(KtType type) {
  return Param{.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
// Types by slot number, each matching the control saved there: slot 6 is a float for the pixel
// threshold, slot 8 a signed integer for the threads and slot 22 a bit field for the shadows.
const Param kUniforms[] = {
    slot(KI_TYPE_EXECUTE), slot(BF), slot(B), slot(BF), slot(E), slot(B), slot(F), slot(N),
    slot(I),               slot(B),  slot(E), slot(F),  slot(F), slot(F), slot(F), slot(N),
    slot(N),               slot(N),  slot(N), slot(N),  slot(N), slot(N), slot(BF),
};
// Checks the number of slots only; their types and order have to be kept in line with Slot by
// hand.
static_assert(std::size(kUniforms) == kSlotCount);

constexpr KtNat32 kCapabilities[] = {sl::kInterfaceKind, 117};  // 117: the interface class of render styles

}  // namespace

// Preview and full share one function because the choice between processes was already made by the
// uniforms function. No program text is given, as this shader runs a render process and does not
// shade samples.
KtStatus kss_ray_traced_interface(void) {
  return register_shader({.name = "ray traced",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = kVersion,
                          .params = kParams,
                          .uniforms = kUniforms,
                          .flags = flags_with(0, 0),
                          .roles = {.preview = ki_shader_function_ray_traced_interface,
                                    .full = ki_shader_function_ray_traced_interface,
                                    .uniforms = ki_uniforms_function_ray_traced_interface,
                                    .prerender = ki_prerender_function_ray_traced_interface,
                                    .postrender = ki_postrender_function_ray_traced_interface},
                          .capabilities = kCapabilities});
}
