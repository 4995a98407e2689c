// The "radiosity refinement" interface shader: refinement criteria as the arguments
// of a shader instance, with "set criteria" saying which are set; its uniforms make
// the areas from the sizes a user gives and keep sizes, samples and counts in order;
// and the conversions between an instance and a criteria object.

#include <algorithm>
#include <cmath>

#include "ki_shader_frame.hpp"
#include "rp_internal.h"

namespace rp {
namespace {

using namespace ki::shframe;

constexpr KtNat32 V70 = 0x07000300u, V71 = 0x07010300u, V75 = 0x07050300u;
constexpr KtType B = KI_TYPE_BOOLEAN, F = KI_TYPE_FLOAT, N = KI_TYPE_NAT32, E = KI_TYPE_ENUM, BF = KI_TYPE_BITFIELD;
// Flag for an argument that is a plain setting. kSized adds the dimension flag, which only the
// current sizes and areas carry; the older area arguments go without it.
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kSized = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;  // sizes and areas
constexpr Limits kSize = at_least(0, 1e20);
constexpr Limits kCount = at_least(0, 10000000);
constexpr Limits kPercent = between(0, 100);
// For an enumeration these lists hold each permitted value; for a bitfield the single entry is a
// mask of the permitted bits, so 0xF admits any mix of 1, 2, 4 and 8.
constexpr KtNat32 kMeshBitsMask[] = {0xF}, kMethods[] = {0, 1, 2}, kModes[] = {0, 1, 2, 3, 4, 5};
// Each later mask contains the earlier one: the second version adds 0x8000 and the third adds
// 0xF00000. A set of bits stored under an older mask therefore still fits the newest.
constexpr KtNat32 kSetMask75[] = {0xFFABFF}, kSetMask70[] = {0xF2BFF}, kSetMask71[] = {0xFABFF};

constexpr Param arg(const char *name, KtType type, KtBitfield flags, Value def, KtNat32 version, KtNat32 uid,
                    Limits range = {}, std::span<const KtNat32> choices = {}) {
  return Param{.name = name, .type = type, .flags = flags, .def = def, .version = version, .uid = uid,
               .range = range, .choices = choices};
}

// Arguments, in collection order; the last five are the earlier versions of three.
enum Arg : KtNat32 {
  // These positions index both kParams and the argument array handed to the uniforms and the
  // adaptor, so a new argument needs its enumerator and its table row in the same place.
  kAbsolute, kMinPatchSize, kMaxPatchSize, kMinElementSize, kMaxElementSize, kReceive, kBounce, kDirectOccluder,
  kIndirectOccluder, kAdaptive, kKeepEdges, kMeshAccuracy, kRemoveAreaDirect, kDoubleSided, kMeshBits,
  kInitialElements, kNumPatches, kMaxElements, kMinSamples, kMaxSamples, kFfAccuracy, kSetCriteria, kMode,
  kQuality, kAccuracy, kMinArea, kMaxEltArea, kMinPatArea, kMaxArea, kSetCriteria70, kMinArea70, kMaxArea70,
  kMaxEltArea70, kSetCriteria71, kArgCount
};

// A name can occur more than once: "set criteria" has three rows, told apart by version and uid.
// The uid is not the position, as the last five rows show (82, 78, 79, 80, 81). Default sizes and
// areas belong together: a side of 2.71 gives 2.71 * 2.71 * 0.433 = 3.18, and 0.15 gives about
// 0.01.
const Param kParams[] = {
    arg("absolute size settings", B, kOwn, num(0), V75, 49),
    arg("minimum patch size", F, kSized, num(0.0), V75, 50, kSize),
    arg("maximum patch size", F, kSized, num(2.71), V75, 51, kSize),
    arg("minimum element size", F, kSized, num(0.15), V75, 52, kSize),
    arg("maximum element size", F, kSized, num(2.71), V75, 53, kSize),
    arg("receive radiosity", B, kOwn, num(1), V70, 54),
    arg("bounce radiosity", B, kOwn, num(1), V70, 55),
    arg("direct occluder", B, kOwn, num(1), V75, 56),
    arg("indirect occluder", B, kOwn, num(1), V75, 57),
    arg("adaptive meshing", B, kOwn, num(1), V70, 58),
    arg("keep edges", B, kOwn, num(0), V70, 59),
    arg("mesh accuracy", F, kOwn, num(30.0), V70, 60, kPercent),
    arg("remove area direct", B, kOwn, num(0), V71, 61),
    arg("double sided", B, kOwn, num(0), V70, 62),
    arg("mesh bits", BF, kOwn, num(5), V70, 63, {}, kMeshBitsMask),
    arg("initial elements", N, kOwn, num(0), V70, 64, kCount),
    arg("num patches", N, kOwn, num(0), V70, 65, kCount),
    arg("maximum elements", N, kOwn, num(0), V70, 66, kCount),
    arg("minimum samples", N, kOwn, num(1), V70, 67, between(1, 64)),
    arg("maximum samples", N, kOwn, num(1), V70, 68, between(1, 64)),
    arg("FF accuracy", E, kOwn, num(0), V70, 69, {}, kMethods),
    arg("set criteria", BF, kOwn, num(0), V75, 70, {}, kSetMask75),
    arg("mode", E, kOwn, num(0), V70, 71, {}, kModes),
    arg("quality", N, kOwn, num(0), V70, 72, between(0, 10)),
    arg("accuracy", N, kOwn, num(0), V70, 73, between(0, 10)),
    arg("minimum area", F, kSized, num(0.01), V75, 74, kSize),
    arg("maximum element area", F, kSized, num(3.18), V75, 75, kSize),
    arg("minimum patch area", F, kSized, num(0.0), V75, 76, kSize),
    arg("maximum area", F, kSized, num(3.18), V75, 77, kSize),
    arg("set criteria", BF, kOwn, num(0), V70, 82, {}, kSetMask70),
    arg("minimum area", F, kOwn, num(0.01), V70, 78, kPercent),
    arg("maximum area", F, kOwn, num(3.18), V70, 79, kPercent),
    arg("maximum element area", F, kOwn, num(3.18), V70, 80, kPercent),
    arg("set criteria", BF, kOwn, num(0), V71, 81, {}, kSetMask71),
};
// This catches a missing or surplus row, but not two rows in the wrong order; that has to be
// checked by eye against Arg.
static_assert(std::size(kParams) == kArgCount);

// Each row links arguments of one name by position, newest first and then back through the older
// versions.
const History kHistories[] = {
    {kSetCriteria, kSetCriteria71, kSetCriteria70},
    {kMinArea, kMinArea70},
    {kMaxEltArea, kMaxEltArea70},
    {kMaxArea, kMaxArea70},
};

constexpr KtNat32 kCapabilities[] = {KI_SHADER_CAPABILITY_INTERFACE, 116};

/* ---- the uniforms and the adaptor ---------------------------------------------------------------------- */

// The area of the equilateral triangle of side s.
KtFloat triangle_area(KtFloat s) { return s * s * 0.4330127f; }
// The side of the equilateral triangle of area a.
KtFloat triangle_side(KtFloat a) { return static_cast<KtFloat>(std::sqrt(static_cast<double>(a) * kEdgeSquarePerArea)); }

// The instance only carries arguments, so there is nothing to compute here; the work is done in
// the uniforms function.
KtStatus ki_shader_function_radiosity_refinement_interface(KtShaderProto *, void *, void *) { return 0; }

// Brings the arguments into a consistent state in place. The steps build on each other: sizes are
// capped, areas are made from the capped sizes, and only then are the areas put in order.
KtStatus ki_uniforms_function_radiosity_refinement_interface(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  // The code below uses fixed positions up to kArgCount, so a shorter argument array is refused
  // before anything is read.
  if (!d || d->arg_count < kArgCount) return kBad;
  _data *a = d->args;
  // Returns a reference, so that the result can be assigned to and swapped as well as read.
  auto f = [a](Arg i) -> KtFloat & { return a[i].value.flt; };
  // Without absolute sizes the values are percentages of the scene size, hence the cap of 100.
  // With absolute sizes they are scene units and stay as given.
  if (!a[kAbsolute].value.boolean)
    for (Arg i : {kMinPatchSize, kMaxPatchSize, kMinElementSize, kMaxElementSize, kMaxEltArea, kMinArea, kMinPatArea,
                  kMaxArea})
      f(i) = std::min(f(i), 100.0f);
  const KtNat32 set = a[kSetCriteria].value.bits;
  // An area is replaced only when its criterion is set and its size is above zero; a size of 0
  // leaves the area argument to speak for itself. A side of 2 gives 4 * 0.433 = 1.73.
  if ((set & kSetMinArea) && f(kMinElementSize) > 0) f(kMinArea) = triangle_area(f(kMinElementSize));
  if ((set & kSetMaxEltArea) && f(kMaxElementSize) > 0) f(kMaxEltArea) = triangle_area(f(kMaxElementSize));
  if ((set & kSetMaxArea) && f(kMaxPatchSize) > 0) f(kMaxArea) = triangle_area(f(kMaxPatchSize));
  // Zero is a meaningful minimum here and also the default, so a patch size of 0 makes the area 0
  // instead of keeping the argument.
  if (set & kSetMinPatArea) f(kMinPatArea) = triangle_area(f(kMinPatchSize));
  // The minimum wins: with 16 and 4, both become 16. If only one of the two is set, neither is
  // changed.
  if ((set & kSetMinSamples) && (set & kSetMaxSamples) && a[kMinSamples].value.nat32 > a[kMaxSamples].value.nat32)
    a[kMaxSamples].value.nat32 = a[kMinSamples].value.nat32;
  const bool min = set & kSetMinArea, elt = set & kSetMaxEltArea, max = set & kSetMaxArea;
  // With all three set, the values are sorted and dealt out again: minimum 5, element maximum 2
  // and maximum 3 become 2, 3 and 5. The minimum patch area takes no part in this.
  if (min && elt && max) {
    KtFloat v[3] = {f(kMinArea), f(kMaxEltArea), f(kMaxArea)};
    std::sort(v, v + 3);
    f(kMinArea) = v[0];
    f(kMaxEltArea) = v[1];
    f(kMaxArea) = v[2];
  } else {
    auto order = [&](Arg lo, Arg hi) {
      if (f(lo) > f(hi)) std::swap(f(lo), f(hi));
    };
    // At most two of the three are set here, so no more than one of these calls runs. An unset
    // area is never compared, because its value means nothing to the user.
    if (min && elt) order(kMinArea, kMaxEltArea);
    if (min && max) order(kMinArea, kMaxArea);
    if (elt && max) order(kMaxEltArea, kMaxArea);
  }
  // The two counts are tied together only when mesh bits is set and holds both 0x2 and 0x8. Then 8
  // initial elements with 3 patches raise the patches to 8.
  const KtBitfield mesh = a[kMeshBits].value.bits;
  if ((set & kSetMeshBits) && (mesh & 0x2) && (mesh & 0x8) && a[kInitialElements].value.nat32 > a[kNumPatches].value.nat32)
    a[kNumPatches].value.nat32 = a[kInitialElements].value.nat32;
  return 0;
}

// Arguments stored before sizes existed: the sizes are the sides of the old areas.
KtStatus ki_adaptor_function_radiosity_refinement_interface_75r(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kArgCount) return kBad;
  _data *a = d->args;
  // Reads the version 70 areas and writes the current sizes; an old maximum area of 3.18 becomes a
  // side of about 2.71. The minimum patch size has no older counterpart and is left alone.
  a[kMaxPatchSize].value.flt = triangle_side(a[kMaxArea70].value.flt);
  a[kMinElementSize].value.flt = triangle_side(a[kMinArea70].value.flt);
  a[kMaxElementSize].value.flt = triangle_side(a[kMaxEltArea70].value.flt);
  return 0;
}

// The adaptor is paired with the version that introduced the sizes it fills.
constexpr Adaptor kAdaptors[] = {{ki_adaptor_function_radiosity_refinement_interface_75r, V75}};

/* ---- conversions --------------------------------------------------------------------------------------------- */

// The criteria in the order of conversion (areas before absolute size), with the
// size argument an area is made from.
struct Row {
  // The criterion's bit in the "set criteria" argument, which is separate from the KI_RP_CRIT
  // number in criterion.
  KtNat32 bit;
  const char *argument;
  KtNat32 criterion;
  // Null for a criterion that is not an area; write_row then writes the one argument only.
  const char *size = nullptr;
};
// Both conversions walk this table, so a criterion without a row is carried in neither direction.
// The arguments "mode", "quality" and "accuracy" have none.
constexpr Row kRows[] = {
    {kSetAdaptive, "adaptive meshing", KI_RP_CRIT_ADAP_MESHING},
    {kSetKeepEdges, "keep edges", KI_RP_CRIT_KEEP_EDGES},
    {kSetMeshAccuracy, "mesh accuracy", KI_RP_CRIT_MESH_ACCURACY},
    {kSetMinArea, "minimum area", KI_RP_CRIT_MIN_AREA, "minimum element size"},
    {kSetMaxEltArea, "maximum element area", KI_RP_CRIT_MAX_ELT_AREA, "maximum element size"},
    {kSetMinPatArea, "minimum patch area", KI_RP_CRIT_MIN_PAT_AREA, "minimum patch size"},
    {kSetMaxArea, "maximum area", KI_RP_CRIT_MAX_AREA, "maximum patch size"},
    {kSetMeshBits, "mesh bits", KI_RP_CRIT_MESH_BITS},
    {kSetInitElements, "initial elements", KI_RP_CRIT_INIT_ELEMENTS},
    {kSetNumPatches, "num patches", KI_RP_CRIT_NUM_PATCHES},
    {kSetMaxElements, "maximum elements", KI_RP_CRIT_MAX_ELEMENTS},
    {kSetMinSamples, "minimum samples", KI_RP_CRIT_MIN_SAMPLES},
    {kSetMaxSamples, "maximum samples", KI_RP_CRIT_MAX_SAMPLES},
    {kSetFfAccuracy, "FF accuracy", KI_RP_CRIT_FF_ACCURACY},
    {kSetReceive, "receive radiosity", KI_RP_CRIT_RECEIVE_RADIOSITY},
    {kSetBounce, "bounce radiosity", KI_RP_CRIT_BOUNCE_RADIOSITY},
    {kSetDoubleSided, "double sided", KI_RP_CRIT_DOUBLE_SIDED},
    {kSetRemoveAreaDirect, "remove area direct", KI_RP_CRIT_REMOVE_AREA_DIRECT},
    {kSetAbsolute, "absolute size settings", KI_RP_CRIT_ABSOLUTE_SIZE},
    {kSetDirectOccluder, "direct occluder", KI_RP_CRIT_DIRECT_OCCLUDER},
    {kSetIndirectOccluder, "indirect occluder", KI_RP_CRIT_INDIRECT_OCCLUDER},
};

// Writes one set criterion into the instance. An area goes with its size: the
// instance makes its areas from its sizes whenever it is reset, so the size must
// give the area back.
KtStatus write_row(const Row &row, KtRadiosityRefinement *r, struct _KtShader *shader) {
  _data v = ki::data_none();
  KtStatus st = KiRadiosityRefinementGetCriterion(r, row.criterion, &v);
  if (st == 0) st = KiShaderSetArg(shader, row.argument, &v);
  // Runs only after the area itself was read and written, so v holds a real area. An area of 3.18
  // is stored with a side of 2.71, from which the next reset makes 3.18 again.
  if (st == 0 && row.size) {
    const _data side = ki::data_float(triangle_side(v.value.flt));
    st = KiShaderSetArg(shader, row.size, &side);
  }
  return st;
}

}  // namespace

KtStatus kss_radiosity_refinement_interf(void) {
  // Preview and full rendering share the function that does nothing. The tables are passed by
  // reference to static data, and kHistories indexes into kParams, so the two must be changed
  // together.
  return register_shader({.name = "radiosity refinement",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = V70,
                          .params = kParams,
                          .histories = kHistories,
                          .flags = flags_with(0, 0),
                          .roles = {.preview = ki_shader_function_radiosity_refinement_interface,
                                    .full = ki_shader_function_radiosity_refinement_interface,
                                    .uniforms = ki_uniforms_function_radiosity_refinement_interface},
                          .capabilities = kCapabilities,
                          .adaptors = kAdaptors});
}

}  // namespace rp

using rp::kBad;

// Makes the criteria object match the instance: a criterion whose bit is present is set, and one
// whose bit is absent is unset. A failure part of the way leaves the rows already handled in
// place.
KI_API KtStatus KsRadiosityRefinementFromInterface(struct _KtShader *shader, KtRadiosityRefinement *r) {
  if (!shader || !r) return kBad;
  // The reset comes first because it remakes the areas from the sizes; read before it, an area
  // could still belong to an earlier size.
  KtStatus st = KiShaderReset(shader);
  if (st) return st;
  _data set = ki::data_none();
  if ((st = KiShaderGetArg(shader, "set criteria", &set)) != 0) return st;
  if (set.value.bits == 0) {
    r->setbits = 0;  // nothing set; the values stay
    return 0;
  }
  for (const rp::Row &row : rp::kRows) {
    if (set.value.bits & row.bit) {
      _data v = ki::data_none();
      const KtStatus read = KiShaderGetArg(shader, row.argument, &v);
      if (read && row.criterion == KI_RP_CRIT_ABSOLUTE_SIZE) return read;
      // The two codes are joined, so a failed read also ends the loop at the test below, even if
      // the set call succeeds.
      st = read | KiRadiosityRefinementSetCriterion(r, row.criterion, &v);
    } else {
      st = KiRadiosityRefinementUnSetCriterion(r, row.criterion);
    }
    if (st) return st;
  }
  return 0;
}

// Copies only the criteria that are set. An early return leaves "set criteria" untouched, although
// some arguments may already have been written.
KI_API KtStatus KsInterfaceFromRadiosityRefinement(KtRadiosityRefinement *r, struct _KtShader *shader) {
  if (!r || !shader) return kBad;
  KtBitfield set = 0;
  KtStatus absolute = 0;  // a failure there is remembered, and the rest converted
  for (const rp::Row &row : rp::kRows) {
    if (KiRadiosityRefinementCriterionState(r, row.criterion) != KI_RP_CRIT_STATE_SET) continue;
    if (const KtStatus st = rp::write_row(row, r, shader)) {
      if (row.criterion != KI_RP_CRIT_ABSOLUTE_SIZE) return st;
      // The bit stays out of set, so the instance does not list absolute size as set, and the
      // remembered code makes the final result nonzero.
      absolute |= st;
      continue;
    }
    // Reached only after the row was written, so each bit stands for an argument that holds the
    // criterion's value.
    set |= row.bit;
  }
  const _data bits = ki::data_bits(set);
  return KiShaderSetArg(shader, "set criteria", &bits) | KiShaderReset(shader) | absolute;
}
