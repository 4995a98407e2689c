// The "scan line" render style: it chooses the z-buffer or the a-buffer process of
// the advanced scan-line renderer, sets the shading, anti-aliasing, depth,
// contribution, octree and geometry controls of other modules from its arguments,
// runs the process and puts back, bit for bit, every control it changed.


#include "ki_support.hpp"
#include "sl_style.h"

namespace {

using namespace ki::shframe;
using namespace sl::style;

// The uniforms function picks one of these three codes and stores it in the kProcess slot; the
// shader function runs whatever that slot holds.
constexpr KtExecute kZBufferPreview = 0x200001u, kABuffer = 0x200002u, kZBuffer = 0x200004u;
constexpr KtNat32 kRayTraceFullModule = 137u;

// Controls of other modules.
constexpr KtNat32 kAnalytic = 0x50013u, kAnalyticFeatures = 0x5001Cu, kWrappedQuality = 0x5001Bu,
                  kSampleMethod = 0x50014u, kInsideSolid = 0x50016u, kTransparentShadows = 0x50007u;
constexpr KtNat32 kContract = 0x2000Bu;
constexpr KtNat32 kOversampling = 0xC000Eu, kRayDepth = 0xC0013u, kReflectDepth = 0xC0015u, kTransmitDepth = 0xC0016u,
                  kAlphaDepth = 0xC0017u;
constexpr KtNat32 kRayContribution = 0xC0014u, kReflectContribution = 0xC0018u, kTransmitContribution = 0xC0019u,
                  kAlphaContribution = 0xC001Au;
constexpr KtNat32 kOctreeDepth = 0x880001u, kOctreeOccupancy = 0x880002u, kOctreeBytes = 0x880003u;

// The filter calls are looked up by code at run time, so this module does not link to the filter
// module, and each user must test the pointer it gets for null.
constexpr KtNat32 kCbFilterGet = 0x620403u, kCbFilterSet = 0x620404u;  // KiFilterGet, KiFilterSet
using FilterGet = KtShader *(*)(KtNat32);
using FilterSet = KtStatus (*)(KtNat32, KtShader *);

// The values index the instance's argument array, so this order must be the row order of kParams.
// For example kFilterWidth is 12, and row 12 there is "filter width".
enum Arg : KtNat32 {
  kTransparency, kReflections, kAntiAliasing, kShaderQuality, kAnalyticAntiAliasing, kAnalyticAntiAliasingFeatures,
  kWrappedImageQuality, kFiltering, kFilterComponents, kFilterPulse, kFilterMap, kFilterReconstructor, kFilterWidth,
  kFilterHeight, kFilterAdaptiveLevel, kFilterAdaptiveThreshold, kOversamplingLevel, kMaxRenderDepth,
  kMaxReflectionDepth, kMaxTransmissionDepth, kMaxAlphaDepth, kMinContribution, kMinReflectionContribution,
  kMinTransmissionContribution, kMinAlphaContribution, kMaxOctreeBytes, kMaxOctreeDepth, kMinOctreeOccupancy,
  kInsideSolidTest, kContractGeometry, kSampleMethodArg, kArgCount
};

// The values index the instance's uniforms and must follow the order of kUniforms. The slots live
// for different times: the process lasts until the uniforms function runs again, the changed word
// and the "Before" slots matter from prerender to postrender, and the filter shaders with their
// kFiltersMade flag are set up at load and used by every render of the instance.
enum Slot : KtNat32 {
  kProcess, kChanged, kAnalyticBefore, kFeaturesBefore, kWrappedBefore, kOversamplingBefore, kContractBefore,
  kSampleBefore, kInsideBefore, kRayContributionBefore, kReflectContributionBefore, kTransmitContributionBefore,
  kAlphaContributionBefore, kOctreeBytesBefore, kOctreeDepthBefore, kOctreeOccupancyBefore, kRayDepthBefore,
  kReflectDepthBefore, kTransmitDepthBefore, kAlphaDepthBefore, kShadowsBefore, kColourFilterBefore,
  kReflectanceFilterBefore, kDisplacementFilterBefore, kTransparencyFilterBefore, kFiltersMade, kColourFilter,
  kReflectanceFilter, kDisplacementFilter, kTransparencyFilter, kSlotCount
};
// Bits of the changed-controls word, in the postrender's order.
enum Changed : KtBitfield {
  // kMethodChanged has no "Before" slot, because the shading method is put back with
  // KI_SHADING_METHOD_KEEP and not with a saved value.
  kAnalyticChanged = 1u << 0, kFeaturesChanged = 1u << 1, kWrappedChanged = 1u << 2, kMethodChanged = 1u << 3,
  kOversamplingChanged = 1u << 4, kContractChanged = 1u << 5, kSampleChanged = 1u << 6, kInsideChanged = 1u << 7,
  kRayContributionChanged = 1u << 8, kReflectContributionChanged = 1u << 9, kTransmitContributionChanged = 1u << 10,
  kAlphaContributionChanged = 1u << 11, kOctreeBytesChanged = 1u << 12, kOctreeDepthChanged = 1u << 13,
  kOctreeOccupancyChanged = 1u << 14, kRayDepthChanged = 1u << 15, kReflectDepthChanged = 1u << 16,
  kTransmitDepthChanged = 1u << 17, kAlphaDepthChanged = 1u << 18, kShadowsChanged = 1u << 19,
  // These four bits are set and tested through the `changed` field of kComponents, not by name in
  // the prerender or postrender.
  kColourFilterChanged = 1u << 20, kReflectanceFilterChanged = 1u << 21, kDisplacementFilterChanged = 1u << 22,
  kTransparencyFilterChanged = 1u << 23,
};

// The material components the style filters: the bit of "filter material
// components", the shader class, the slot of the filter before the render, this
// instance's filter and the changed bit, in the order they are installed.
struct Component {
  // Tested against the "filter material components" argument, so it has to agree with the order of
  // kComponentNames, which is not the order of the rows below.
  KtBitfield bit;
  KtNat32 shader_class;
  // `before` means something only while the `changed` bit is set. `own` is filled at load and is
  // null when that shader could not be made.
  Slot before, own;
  KtBitfield changed;
};
// With the argument at 0x6, bits 1 and 2 are set and the colour and reflectance rows are used;
// with 0x1 only the third row, displacement, is.
constexpr Component kComponents[] = {
    {1u << 1, KI_SHADER_CLASS_COLOUR, kColourFilterBefore, kColourFilter, kColourFilterChanged},
    {1u << 2, KI_SHADER_CLASS_REFLECTANCE, kReflectanceFilterBefore, kReflectanceFilter, kReflectanceFilterChanged},
    {1u << 0, KI_SHADER_CLASS_DISPLACEMENT, kDisplacementFilterBefore, kDisplacementFilter,
     kDisplacementFilterChanged},
    {1u << 3, KI_SHADER_CLASS_TRANSPARENCY, kTransparencyFilterBefore, kTransparencyFilter,
     kTransparencyFilterChanged},
};

// The filter shaders' arguments from the style's, one argument over all four shaders
// at a time; a shader that refuses one is not checked.
void filter_arguments(const Instance &in) {
  // Joins the name an argument has on the filter shader to the style argument that supplies its
  // value and the type it is sent with.
  struct Pair {
    const char *name;
    Arg arg;
    KtType type;
  };
  static constexpr Pair kPairs[] = {
      {"pulse generator", kFilterPulse, KI_TYPE_ENUM},        {"map", kFilterMap, KI_TYPE_ENUM},
      {"reconstruction filter", kFilterReconstructor, KI_TYPE_ENUM}, {"width", kFilterWidth, KI_TYPE_INT32},
      {"height", kFilterHeight, KI_TYPE_INT32},               {"adaptive level", kFilterAdaptiveLevel, KI_TYPE_INT32},
      {"adaptive threshold", kFilterAdaptiveThreshold, KI_TYPE_FLOAT},
  };
  for (const Pair &p : kPairs) {
    // Works on a copy, so setting the type tag below leaves the style's own argument as it was.
    _data v = in.d->args[p.arg];
    v.type = p.type;
    // All four shaders get the value, even those of components not asked for in this render; a
    // null slot is passed over.
    for (const Component &c : kComponents)
      if (auto *shader = static_cast<KtShader *>(in.slot(c.own).value.ptr)) KiShaderSetArg(shader, p.name, &v);
  }
}

// Installs this instance's filter on each component asked for, saving the filter it
// replaces; nothing without the filter module or without all four shaders.
void install_filters(const Instance &in) {
  // Both conditions are needed: the user's switch, and the flag from load that says all four
  // shaders exist. After this test no `own` slot used below can be null.
  if (!in.on(kFiltering) || !in.slot(kFiltersMade).value.boolean) return;
  auto get = ki::callback<FilterGet>(kCbFilterGet);
  auto set = ki::callback<FilterSet>(kCbFilterSet);
  // Both calls must be there before the first filter is replaced: without `get` the old filter
  // could not be saved, and without `set` it could not be put back.
  if (!get || !set) return;
  const KtBitfield wanted = in.d->args[kFilterComponents].value.bits;
  for (const Component &c : kComponents) {
    // A component that is not wanted keeps its filter and its changed bit stays clear, so the
    // postrender does not touch it either.
    if (!(wanted & c.bit)) continue;
    // The old filter has to be fetched before the next statement replaces it. A null result is
    // stored like any other and handed back as null afterwards.
    in.slot(c.before).value.ptr = get(c.shader_class);
    set(c.shader_class, static_cast<KtShader *>(in.slot(c.own).value.ptr));
    // The mark is what makes the postrender give the old filter back; without it this instance's
    // shader would stay installed after the render and could outlive its destruction at unload.
    in.mark(c.changed);
  }
  // Sent on every filtered render and not at load, because the shaders are kept between renders
  // while the style's arguments may change.
  filter_arguments(in);
}

// Makes the four filter shaders once for the instance; install_filters reuses them in each render
// and the unload function destroys them.
KtStatus ki_load_function_scan_line_interface(void *data) {
  // The filter shaders come from the filter module; without all four every render of
  // the instance skips filtering (those made are still destroyed at unload).
  const Instance in{sl::data_of(data)};
  in.slot(kFiltersMade).value.boolean = 0;
  bool all = true;
  for (const Component &c : kComponents) {
    KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_FILTER, "generic filter");
    // Stored even when null, so that the slot never keeps an undefined pointer for unload or
    // filter_arguments to test.
    in.slot(c.own).value.ptr = shader;
    // The creation stands before this line and outside the `&&`, so one failure does not stop the
    // remaining shaders from being tried.
    all = all && shader;
  }
  in.slot(kFiltersMade).value.boolean = all ? 1 : 0;
  return 0;
}

// Destroys whatever load made, which may be fewer than four shaders. The filters must no longer be
// installed by then, which the postrender sees to after each render.
KtStatus ki_unload_function_scan_line_interface(void *data) {
  const Instance in{sl::data_of(data)};
  for (KtNat32 s : {kColourFilter, kReflectanceFilter, kTransparencyFilter, kDisplacementFilter}) {
    if (auto *shader = static_cast<KtShader *>(in.slot(s).value.ptr)) KiShaderDestroy(shader);
    // Clearing the slot keeps a repeated unload from destroying the same shader twice.
    in.slot(s).value.ptr = nullptr;
  }
  return 0;
}

// Chooses the process from two switches. With the defaults, transparency on and anti aliasing off,
// the result is kZBuffer; with both off it stays kZBufferPreview.
KtStatus ki_uniforms_function_scan_line_interface(void *data) {
  const Instance in{sl::data_of(data)};
  KtExecute process = kZBufferPreview;
  // Anti aliasing is tested first and wins over transparency, but only if the module query returns
  // 0. Otherwise the choice falls through to the transparency test, so a request for anti aliasing
  // can still end in either z-buffer process.
  if (in.on(kAntiAliasing) && KiModuleIsInitialised(kRayTraceFullModule, 0) == 0)
    process = kABuffer;
  else if (in.on(kTransparency))
    process = kZBuffer;
  in.slot(kProcess).value.nat32 = process;
  return 0;
}

// Sets the controls for one render. Each helper call names the control, the slot for its earlier
// value and its changed bit; the postrender must have a matching line with the same slot and bit,
// or the control would not be put back.
KtStatus ki_prerender_function_scan_line_interface(void *data) {
  const Instance in{sl::data_of(data)};
  // A word left from an earlier render would make this render's postrender write
  // back slots it did not fill.
  in.slot(kChanged).value.bits = 0;
  // This switch is applied whether or not "anti aliasing" is on, unlike the two controls in the
  // block further down.
  word_control(in, kAnalytic, KI_TYPE_BOOLEAN, kAnalyticBefore, in.on(kAnalyticAntiAliasing), kAnalyticChanged);
  // Value 0, "Auto", and any value outside the list leave the shading method alone and the bit
  // clear, so the postrender does not reset it either.
  switch (in.nat(kShaderQuality)) {
    case 1: set_method(KI_SHADING_METHOD_PREVIEW); in.mark(kMethodChanged); break;
    case 2: set_method(KI_SHADING_METHOD_FULL); in.mark(kMethodChanged); break;
    default: break;
  }
  // Without anti aliasing these two controls keep what they hold, and their bits stay clear.
  if (in.on(kAntiAliasing)) {
    word_control(in, kAnalyticFeatures, KI_TYPE_BITFIELD, kFeaturesBefore, in.nat(kAnalyticAntiAliasingFeatures),
                 kFeaturesChanged);
    word_control(in, kWrappedQuality, KI_TYPE_ENUM, kWrappedBefore, in.nat(kWrappedImageQuality), kWrappedChanged);
  }
  word_control(in, kOversampling, KI_TYPE_NAT32, kOversamplingBefore, in.nat(kOversamplingLevel),
               kOversamplingChanged);
  word_control(in, kContract, KI_TYPE_BOOLEAN, kContractBefore, in.on(kContractGeometry), kContractChanged);
  word_control(in, kSampleMethod, KI_TYPE_ENUM, kSampleBefore, in.nat(kSampleMethodArg), kSampleChanged);
  word_control(in, kInsideSolid, KI_TYPE_ENUM, kInsideBefore, in.nat(kInsideSolidTest), kInsideChanged);
  // The four contribution limits are floats and go through their own helper; the postrender pairs
  // it with restore_contribution, not with restore.
  contribution(in, kRayContribution, kRayContributionBefore, in.flt(kMinContribution), kRayContributionChanged);
  contribution(in, kReflectContribution, kReflectContributionBefore, in.flt(kMinReflectionContribution),
               kReflectContributionChanged);
  contribution(in, kTransmitContribution, kTransmitContributionBefore, in.flt(kMinTransmissionContribution),
               kTransmitContributionChanged);
  contribution(in, kAlphaContribution, kAlphaContributionBefore, in.flt(kMinAlphaContribution),
               kAlphaContributionChanged);
  word_control(in, kOctreeDepth, KI_TYPE_NAT32, kOctreeDepthBefore, in.nat(kMaxOctreeDepth), kOctreeDepthChanged);
  word_control(in, kOctreeOccupancy, KI_TYPE_NAT32, kOctreeOccupancyBefore, in.nat(kMinOctreeOccupancy),
               kOctreeOccupancyChanged);
  // The argument, 256 by default and from 1 to 4096, is not written as it stands: octree_bytes
  // turns it into the value for the control.
  word_control(in, kOctreeBytes, KI_TYPE_NAT32, kOctreeBytesBefore, octree_bytes(in.nat(kMaxOctreeBytes)),
               kOctreeBytesChanged);
  word_control(in, kRayDepth, KI_TYPE_NAT32, kRayDepthBefore, in.nat(kMaxRenderDepth), kRayDepthChanged);
  // "reflections" has no control of its own; it takes effect here, where the switch and the depth
  // limit together decide the reflection depth. The result of the call is not needed, as it is for
  // the two transparency depths below.
  depth(in, kReflectDepth, kReflectDepthBefore, in.on(kReflections), in.nat(kMaxReflectionDepth), 1,
        kReflectDepthChanged);
  const bool transparency = in.on(kTransparency);
  // "transparency" governs both the transmission and the alpha depth, and either call can lead to
  // shadows_off. Both pass the same slot and the same bit, because there is a single shadow
  // control to put back.
  if (depth(in, kTransmitDepth, kTransmitDepthBefore, transparency, in.nat(kMaxTransmissionDepth), 1,
            kTransmitDepthChanged))
    shadows_off(in, kShadowsBefore, kShadowsChanged);
  if (depth(in, kAlphaDepth, kAlphaDepthBefore, transparency, in.nat(kMaxAlphaDepth), 1, kAlphaDepthChanged))
    shadows_off(in, kShadowsBefore, kShadowsChanged);
  // The filters come last; the step may return early without installing anything, and the controls
  // set above do not depend on it.
  install_filters(in);
  return 0;
}

// Serves as both the preview and the full role. It relies on the uniforms function having filled
// kProcess and on the prerender having set the controls, and returns 0 however the process ends.
KtStatus ki_shader_function_scan_line_interface(KtShaderProto *, void *, void *data) {
  run_process(Instance{sl::data_of(data)}, kProcess);
  return 0;
}

// Undoes the prerender by going through the changed word bit by bit. The word is left as it is at
// the end, since the next prerender clears it before marking anything.
KtStatus ki_postrender_function_scan_line_interface(void *data) {
  const Instance in{sl::data_of(data)};
  // The two lambdas only bind the instance. Their order is bit, control, type, slot, which differs
  // from word_control, where the bit comes last.
  auto back = [&](KtBitfield c, KtNat32 id, KtType type, Slot s) { restore(in, c, id, type, s); };
  auto back_float = [&](KtBitfield c, KtNat32 id, Slot s) { restore_contribution(in, c, id, s); };
  back(kAnalyticChanged, kAnalytic, KI_TYPE_BOOLEAN, kAnalyticBefore);
  back(kFeaturesChanged, kAnalyticFeatures, KI_TYPE_BITFIELD, kFeaturesBefore);
  back(kWrappedChanged, kWrappedQuality, KI_TYPE_ENUM, kWrappedBefore);
  if (in.marked(kMethodChanged)) set_method(KI_SHADING_METHOD_KEEP);
  back(kOversamplingChanged, kOversampling, KI_TYPE_NAT32, kOversamplingBefore);
  back(kContractChanged, kContract, KI_TYPE_BOOLEAN, kContractBefore);
  back(kSampleChanged, kSampleMethod, KI_TYPE_ENUM, kSampleBefore);
  back(kInsideChanged, kInsideSolid, KI_TYPE_ENUM, kInsideBefore);
  back_float(kRayContributionChanged, kRayContribution, kRayContributionBefore);
  back_float(kReflectContributionChanged, kReflectContribution, kReflectContributionBefore);
  back_float(kTransmitContributionChanged, kTransmitContribution, kTransmitContributionBefore);
  back_float(kAlphaContributionChanged, kAlphaContribution, kAlphaContributionBefore);
  // The saved value goes back without octree_bytes, because the slot holds what the control held
  // and not a style argument.
  back(kOctreeBytesChanged, kOctreeBytes, KI_TYPE_NAT32, kOctreeBytesBefore);
  back(kOctreeDepthChanged, kOctreeDepth, KI_TYPE_NAT32, kOctreeDepthBefore);
  back(kOctreeOccupancyChanged, kOctreeOccupancy, KI_TYPE_NAT32, kOctreeOccupancyBefore);
  back(kRayDepthChanged, kRayDepth, KI_TYPE_NAT32, kRayDepthBefore);
  back(kReflectDepthChanged, kReflectDepth, KI_TYPE_NAT32, kReflectDepthBefore);
  back(kTransmitDepthChanged, kTransmitDepth, KI_TYPE_NAT32, kTransmitDepthBefore);
  back(kAlphaDepthChanged, kAlphaDepth, KI_TYPE_NAT32, kAlphaDepthBefore);
  // The bit may have been set by the transmission depth or by the alpha depth; one write back
  // covers both.
  back(kShadowsChanged, kTransparentShadows, KI_TYPE_BITFIELD, kShadowsBefore);
  // The changed bit alone decides here, not the "filtering" switch or kFiltersMade. Putting the
  // old filters back also takes this instance's shaders out of use before unload can destroy them.
  if (auto set = ki::callback<FilterSet>(kCbFilterSet))
    for (const Component &c : kComponents)
      if (in.marked(c.changed)) set(c.shader_class, static_cast<KtShader *>(in.slot(c.before).value.ptr));
  return 0;
}

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
// kVersionAlpha is given only to the two alpha arguments; the other arguments and the shader
// itself carry kVersion.
constexpr KtNat32 kVersion = 0x07060300u, kVersionAlpha = 0x07070300u;

// In these pairs of tables the name at an index belongs to the value at that index. The values are
// what the argument holds, so 1 and 2 here are the cases the prerender switches on.
constexpr KtNat32 kQualities[] = {0, 1, 2};
constexpr const char *kQualityNames[] = {"Auto", "Low", "High"};
// A bitfield argument gives one mask in place of a list of values. 0xF7F has bits 0 to 6 and 8 to
// 11 set, eleven in all, which is the number of names below; bit 7 is not part of it.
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
// The values skip 3, so a value is not an index into the names: the default 2 is "Fair", and
// "Good" is 4.
constexpr KtNat32 kWrapped[] = {1, 2, 4, 5};
constexpr const char *kWrappedNames[] = {"Draft", "Fair", "Good", "Superb"};
// Bits 0 to 3, in the order of the names below; the `bit` fields of kComponents rely on this
// order.
constexpr KtNat32 kComponentMask[] = {0xF};
constexpr const char *kComponentNames[] = {"Displacement", "Colour", "Reflectance", "Transparency"};
constexpr KtNat32 kPulses[] = {0, 1};
constexpr const char *kPulseNames[] = {"Lattice", "Adaptive"};
constexpr KtNat32 kMaps[] = {1, 2, 3};
constexpr const char *kMapNames[] = {"Screen", "World", "Texture"};
// These numbers are passed on unchanged to the filter shaders as "reconstruction filter"; the
// default 16 is "Box".
constexpr KtNat32 kReconstructors[] = {16, 17, 18};
constexpr const char *kReconstructorNames[] = {"Box", "Triangle", "Gaussian"};
constexpr KtNat32 kSolidTests[] = {0, 1};
constexpr const char *kSolidTestNames[] = {"Normal", "Intersect"};
constexpr KtNat32 kSampleMethods[] = {0, 1, 2};
constexpr const char *kSampleMethodNames[] = {"Edge", "Interior", "Shader"};

constexpr KtType B = KI_TYPE_BOOLEAN, N = KI_TYPE_NAT32, F = KI_TYPE_FLOAT, I = KI_TYPE_INT32, E = KI_TYPE_ENUM,
                 BF = KI_TYPE_BITFIELD;

// The version stands last because only the alpha rows change it; such a row has to spell out its
// range and hint as well.
constexpr Param arg(const char *name, KtType type, double def, KtNat32 uid, Limits range = {}, Limits hint = {},
                    KtNat32 version = kVersion) {
  return Param{.name = name, .type = type, .flags = kOwn, .def = num(def), .version = version, .uid = uid,
               .range = range, .hint = hint};
}
// There is no version parameter, so an argument with listed values always carries kVersion.
constexpr Param choice(const char *name, KtType type, double def, KtNat32 uid, std::span<const KtNat32> values,
                       std::span<const char *const> names) {
  return Param{.name = name, .type = type, .flags = kOwn, .def = num(def), .version = kVersion, .uid = uid,
               .choices = values, .value_names = names};
}

// The hint is narrower than the range: a depth of 20 lies within the range but beyond the hint.
constexpr Limits kDepthRange = at_least(0), kDepthHint = between(0, 16);
constexpr Limits kContributionRange = between(0, 100), kContributionHint = between(0, 10);

// The uids run from 49 to 79 in row order, so a row's uid is its Arg value plus 49; "sample
// method" is argument 30 and has uid 79.
const Param kParams[] = {
    arg("transparency", B, 1, 49),
    arg("reflections", B, 1, 50),
    arg("anti aliasing", B, 0, 51),
    choice("shader quality", E, 0, 52, kQualities, kQualityNames),
    arg("analytic anti aliasing", B, 0, 53),
    choice("analytic anti aliasing features", BF, 0x77F, 54, kFeatureMask, kFeatureNames),
    choice("wrapped image quality", E, 2, 55, kWrapped, kWrappedNames),
    arg("filtering", B, 0, 56),
    choice("filter material components", BF, 0xF, 57, kComponentMask, kComponentNames),
    choice("filter pulse generator", E, 0, 58, kPulses, kPulseNames),
    choice("filter map", E, 1, 59, kMaps, kMapNames),
    choice("filter reconstructor", E, 16, 60, kReconstructors, kReconstructorNames),
    arg("filter width", I, 2, 61, at_least(0, 10000000), between(2, 5)),
    arg("filter height", I, 2, 62, at_least(0), between(2, 5)),
    arg("filter adaptive level", I, 2, 63, at_least(1, 10000000), between(2, 6)),
    arg("filter adaptive threshold", F, 0.1, 64, at_least(0), between(0, 1)),
    arg("oversampling level", N, 1, 65, between(1, 16), between(1, 4)),
    arg("max render depth", N, 6, 66, kDepthRange, kDepthHint),
    arg("max reflection render depth", N, 6, 67, kDepthRange, kDepthHint),
    arg("max transmission render depth", N, 6, 68, kDepthRange, kDepthHint),
    arg("max alpha render depth", N, 6, 69, kDepthRange, kDepthHint, kVersionAlpha),
    arg("min render contribution", F, 5.0, 70, kContributionRange, kContributionHint),
    arg("min reflection render contribution", F, 5.0, 71, kContributionRange, kContributionHint),
    arg("min transmission render contribution", F, 5.0, 72, kContributionRange, kContributionHint),
    arg("min alpha render contribution", F, 5.0, 73, kContributionRange, kContributionHint, kVersionAlpha),
    arg("max octtree bytes", N, 256, 74, between(1, 4096)),
    arg("max octtree depth", N, 8, 75, at_least(0)),
    arg("min octtree occupancy", N, 8, 76, at_least(0)),
    choice("inside solid test", E, 0, 77, kSolidTests, kSolidTestNames),
    arg("contract geometry", B, 1, 78),
    choice("sample method", E, 2, 79, kSampleMethods, kSampleMethodNames),
};
// Checks the number of rows only. Two rows swapped would still compile, and the functions above
// would read the wrong arguments.
static_assert(std::size(kParams) == kArgCount);

// Every slot has the same name, so a slot is known only by its position, the Slot value.
constexpr Param slot(KtType type) {
  return Param{.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM};
}
constexpr KtType S = KI_TYPE_SHADER;
// Each type must suit the union member the functions use for that slot. Counting from 0, entry 20
// is the bitfield kShadowsBefore, 21 to 24 are the saved filters, 25 is the boolean kFiltersMade
// and 26 to 29 are the instance's own shaders.
const Param kUniforms[] = {
    slot(KI_TYPE_EXECUTE), slot(BF), slot(B), slot(BF), slot(E), slot(N), slot(B), slot(E), slot(E), slot(F),
    slot(F),               slot(F),  slot(F), slot(N),  slot(N), slot(N), slot(N), slot(N), slot(N), slot(N),
    slot(BF),              slot(S),  slot(S), slot(S),  slot(S), slot(B), slot(S), slot(S), slot(S), slot(S),
};
static_assert(std::size(kUniforms) == kSlotCount);

constexpr KtNat32 kCapabilities[] = {sl::kInterfaceKind, 117};  // 117: the interface class of render styles

}  // namespace

KtStatus kss_scan_line_interface(void) {
  // The prerender and postrender belong together, as do load and unload: registering one of a pair
  // without the other would leave controls changed or shaders undestroyed.
  return register_shader({.name = "scan line",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = kVersion,
                          .params = kParams,
                          .uniforms = kUniforms,
                          .flags = {0, 0, 4, 0x23, 0x10, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_scan_line_interface,
                                    .full = ki_shader_function_scan_line_interface,
                                    .uniforms = ki_uniforms_function_scan_line_interface,
                                    .prerender = ki_prerender_function_scan_line_interface,
                                    .postrender = ki_postrender_function_scan_line_interface,
                                    .load = ki_load_function_scan_line_interface,
                                    .unload = ki_unload_function_scan_line_interface},
                          .capabilities = kCapabilities});
}
