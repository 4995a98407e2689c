// Radiosity references and radiosity controls: the entities through which primitives
// are given refinement criteria of the radiosity module (class 16, on a "radiosity
// refinement" interface) and session views the settings of a radiosity solution
// (class 20, on a "radiosity control" interface); and the part that registers both
// classes, binds the radiosity module's refinement call-backs and keeps the default
// and fast refinements.

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "kigeom.h"
#include "ki_journal.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "lights/sn_light.h"
#include "radiosity/sn_radiosity.h"
#include "views/sn_render_method.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_persist.h"
#include "sn_session_record.h"

// The radiosity module's criteria object, known here by name only: its call-backs
// are called through their own types.
struct _KtRadiosityRefinement;

namespace {

using Refinement = _KtRadiosityRefinement;

// The module number that ks_sn_radrc_update asks about on each call to decide whether the
// refinement call-backs can be bound.
constexpr KtNat32 kRadiosityModule = 6;
// The class numbers are also the upper part of the classes' own variable ids: ref_local and
// control_local compare them with the id shifted right by 20 bits.
constexpr KtNat32 kRefType = KI_ENTITY_TYPE_RADIOSITY_REF, kControlType = KI_ENTITY_TYPE_RADIOSITY_CONTROL;
// kTagDesc is the child element both entity elements take; take_descriptor looks for it by this
// number, and both interpreters assign it as a child.
constexpr KtNat32 kRefTag = 0x17001Cu, kControlTag = 0x170021u, kTagDesc = 0x170065u;
constexpr KtNat32 kRefListId = 0x17002Du, kControlListId = 0x170031u;
// Passed when this part releases something on its own account, such as a half-made record after a
// failure. The destroy call-backs pass on their caller's flags instead.
constexpr KtNat32 kQuiet = 0x40000001u;
constexpr KtNat32 kValue = 0x170002u, kRawFlags = 0x27u;  // the argument's value, unchecked and unconverted
// A status bit that take_descriptor adds for a further descriptor. It has the same number as
// kModeSet below, but the two belong to different words: this one to a status, that one to the
// criterion flags.
constexpr KtStatus kSecondDescriptor = 0x20000000u;
constexpr KtNat32 kRefinementClass = 116;
constexpr KtNat32 kControlGlobalRefinement = 0x60041u;
constexpr KtFloat kDefaultConvergence = 46.34584f;

/* ---- the radiosity module's refinement call-backs ------------------------------------------------------------ */

struct Calls {
  // The members must stand in the order of kCallIds, since ks_sn_radrc_update copies the fetched
  // pointers over the whole record at once. A member added here needs its id at the same place
  // there.
  Refinement *(*create)(void);
  Refinement *(*copy)(Refinement *);
  KtStatus (*destroy)(Refinement *);
  KtStatus (*debug)(Refinement *);
  KtStatus (*set)(Refinement *, KtNat32, const _data *);
  KtStatus (*unset)(Refinement *, KtNat32);
  KtStatus (*get)(Refinement *, KtNat32, _data *);
  KtNat32 (*state)(Refinement *, KtNat32);
  KtStatus (*from_interface)(_KtShader *, Refinement *);
  KtStatus (*to_interface)(Refinement *, _KtShader *);
  KtStatus (*set_primitive)(KtPrim *, Refinement *);
  Refinement *(*get_primitive)(KtPrim *);
};
// One id for each member of Calls, in the members' order and not in numeric order: 0x6000D is
// fourth because debug is the fourth member, and 0x60007 stands before 0x60006 because unset
// stands before get.
constexpr KtNat32 kCallIds[] = {0x60002u, 0x60003u, 0x60004u, 0x6000Du, 0x60005u, 0x60007u,
                                0x60006u, 0x60008u, 0x6001Eu, 0x6001Fu, 0x60009u, 0x6000Au};
// This catches a member without an id, or an id without a member. It cannot catch two entries
// swapped, which would compile and call the wrong function.
static_assert(sizeof(Calls) == sizeof kCallIds / sizeof kCallIds[0] * sizeof(KtFunc));

/* ---- the part -------------------------------------------------------------------------------------------------- */

struct Part {
  // Set as the last step of a successful initialise and cleared by terminate. Entity creation,
  // update and purge are refused while it is false.
  bool started = false;
  // Filled by ks_sn_class_register during initialise. Terminate leaves them set; the next
  // initialise clears them with the rest of the record.
  KtEntityClass *ref_class = nullptr, *control_class = nullptr;
  // The lists the records are allocated from; ref_record and control_record take from them, and
  // free_ref and free_control give back to the same list.
  KtFreeList ref_list = nullptr, control_list = nullptr;
  // Made by ks_sn_radrc_update straight from the module's create call, with no criterion set here.
  // This part owns it and destroys it in forget_refinements.
  Refinement *default_refinement = nullptr;
  // The owning pointer. published_fast is a second pointer to the same object, so only this one is
  // passed to destroy.
  Refinement *fast_refinement = nullptr;
  Refinement *published_fast = nullptr;  // the fast refinement while the radiosity module is there
  // Empty until the radiosity module is up. Most members are required before the table is taken
  // over; to_interface, set_primitive and get_primitive may be null and are tested where they are
  // called.
  Calls calls{};
  KtFloat default_convergence = 0;
};
Part g_part;

// The create pointer alone stands for the whole table: ks_sn_radrc_update clears just that one
// when the module goes, and that is enough to make entity creation and updates refuse.
bool bound() { return g_part.calls.create != nullptr; }

/* ---- radiosity references -------------------------------------------------------------------------------------- */

// Shader-table indices of the "radiosity refinement" arguments.
enum : KtNat32 {
  kArgMode = 0x519, kArgQuality = 0x51A, kArgAccuracy = 0x51B, kArgSetCriteria = 0x51C, kArgAdaptive = 0x51D,
  kArgKeepEdges = 0x51E, kArgMeshAccuracy = 0x51F, kArgMinArea = 0x520, kArgMaxArea = 0x521, kArgMeshBits = 0x522,
  kArgInitElements = 0x523, kArgNumPatches = 0x524, kArgMaxEltArea = 0x525, kArgMaxElements = 0x526,
  kArgMinSamples = 0x527, kArgMaxSamples = 0x528, kArgFfAccuracy = 0x529, kArgReceive = 0x57F, kArgBounce = 0x580,
  kArgDoubleSided = 0x5A4, kArgRemoveAreaDirect = 0x5A5, kArgAbsolute = 0x662, kArgMinAreaSize = 0x682,
  kArgMaxAreaSize = 0x683, kArgMaxEltSize = 0x684, kArgMinPatchSize = 0x6DE, kArgMinPatchArea = 0x6DF,
  kArgDirectOccluder = 0x9F8, kArgIndirectOccluder = 0x9F9
};

// Criteria of the radiosity module.
enum : KtNat32 {
  kCritAdaptive = 0, kCritKeepEdges = 1, kCritMeshAccuracy = 2, kCritMinArea = 3, kCritMaxArea = 4,
  kCritNumPatches = 5, kCritInitElements = 6, kCritMaxElements = 7, kCritMinSamples = 8, kCritMaxSamples = 9,
  kCritFfAccuracy = 10, kCritMaxEltArea = 13, kCritRemoveAreaDirect = 14, kCritMeshBits = 15, kCritReceive = 16,
  kCritBounce = 17, kCritDoubleSided = 18, kCritAbsolute = 20, kCritMinPatchArea = 21, kCritDirectOccluder = 22,
  kCritIndirectOccluder = 23
};

// Marks of values set directly (the criterion flags).
constexpr KtNat32 kModeSet = 0x20000000u, kQualitySet = 0x400u, kAccuracySet = 0x4000u;
// "set criteria" bits governed by the mode presets, by quality and by accuracy.
constexpr KtNat32 kByMode = 0x2B1Du, kByQuality = 0x200Du, kByAccuracy = 0x0B10u;
// Stands for "no level". It is above 9, so the tables of ten entries are never indexed with it,
// and what is worked out from it is dropped because the matching mark is off.
constexpr KtNat32 kUnsetLevel = 255;

// Quality and accuracy levels of the modes none, typical, quality, virtual world,
// lighting design and fast.
constexpr KtNat32 kModeQuality[6] = {255, 3, 7, 5, 3, 1}, kModeAccuracy[6] = {255, 3, 3, 4, 7, 1};
// The last column of the two preset tables: quality 1 and accuracy 1. make_fast_refinement sets
// this mode on its temporary reference.
constexpr KtNat32 kModeFast = 5;

// Each criterion argument with its criterion and its bit in "set criteria" (the
// first index of a criterion is the one its value is read from, except for the
// minimum patch area, read from its second).
struct CriterionArg {
  KtNat32 index, criterion, bit;
};
// ref_action uses this table to find which bit an argument marks. Arguments that share a criterion
// share its bit: setting either 0x520 or 0x682 marks 0x8, and ref_update then reads the minimum
// area from 0x520. None of the bits equals kModeSet, kQualitySet or kAccuracySet, so marks and
// criterion bits can be held in one word.
constexpr CriterionArg kCriterionArgs[] = {
    {kArgAdaptive, kCritAdaptive, 0x1},
    {kArgKeepEdges, kCritKeepEdges, 0x2},
    {kArgMeshAccuracy, kCritMeshAccuracy, 0x4},
    {kArgMinArea, kCritMinArea, 0x8},
    {kArgMinAreaSize, kCritMinArea, 0x8},
    {kArgMaxArea, kCritMaxArea, 0x10},
    {kArgMaxAreaSize, kCritMaxArea, 0x10},
    {kArgNumPatches, kCritNumPatches, 0x20},
    {kArgInitElements, kCritInitElements, 0x40},
    {kArgMaxElements, kCritMaxElements, 0x80},
    {kArgMinSamples, kCritMinSamples, 0x100},
    {kArgMaxSamples, kCritMaxSamples, 0x200},
    {kArgFfAccuracy, kCritFfAccuracy, 0x800},
    {kArgMaxEltArea, kCritMaxEltArea, 0x2000},
    {kArgMaxEltSize, kCritMaxEltArea, 0x2000},
    {kArgRemoveAreaDirect, kCritRemoveAreaDirect, 0x8000},
    {kArgMeshBits, kCritMeshBits, 0x10000},
    {kArgReceive, kCritReceive, 0x20000},
    {kArgBounce, kCritBounce, 0x40000},
    {kArgDoubleSided, kCritDoubleSided, 0x80000},
    {kArgAbsolute, kCritAbsolute, 0x100000},
    {kArgMinPatchSize, kCritMinPatchArea, 0x200000},
    {kArgMinPatchArea, kCritMinPatchArea, 0x200000},
    {kArgDirectOccluder, kCritDirectOccluder, 0x400000},
    {kArgIndirectOccluder, kCritIndirectOccluder, 0x800000},
};

// Null means that the argument stands for no criterion. Mode, quality, accuracy and "set criteria"
// itself are not in the table, so ref_action must deal with those four before it asks here.
const CriterionArg *criterion_of_arg(KtNat32 index) {
  for (const CriterionArg &c : kCriterionArgs)
    if (c.index == index) return &c;
  return nullptr;
}

// The data behind one reference entity. The descriptor holds the arguments as they were set; the
// shader and the refinement are derived from it by ref_update and are null until then.
struct RefRecord {
  // Owned by the record. It can be null for a short time while an old stream is read, until
  // ref_read_body has made one from the stored refinement.
  KtSnShaderDesc *desc;
  void *shader;            // built by the last update; owned
  Refinement *refinement;  // made by the first update; owned
  // Holds the marks kModeSet, kQualitySet and kAccuracySet. The marks of single criteria are kept
  // in the "set criteria" argument instead; ref_update and variable 0x4004 join the two words.
  KtNat32 criterion_flags;
  // Kept, copied and saved for whoever reads variable 0xC00A; ref_update does not look at it.
  KtNat32 radio_flags;
  void *unknown;
};

// Takes the descriptor over only on success: on null the caller still owns it and must free it.
// The other members are not set here, and free_ref tests them for null, so the memory must come
// zeroed. The descriptor itself may be null when ref_restore reads an old stream.
RefRecord *ref_record(KtSnShaderDesc *d) {
  auto *r = static_cast<RefRecord *>(sn_zalloc(g_part.ref_list, sizeof(RefRecord)));
  if (r) r->desc = d;
  return r;
}

// Releases everything the record owns and then the record, going on after a failure and joining
// the statuses. It also takes records that are only partly filled, which the error paths of
// restore and archive reading depend on.
KtStatus free_ref(RefRecord *r, KtNat32 flags) {
  KtStatus s = r->desc ? ks_sn_shader_desc_free(r->desc, flags) : 0;
  if (r->unknown) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown);
  if (r->shader) s |= KiShaderDestroy(static_cast<_KtShader *>(r->shader));
  if (r->refinement && g_part.calls.destroy) {
    // The module's global refinement must not be left naming it.
    _data global = ki::data_none();
    // The global setting is cleared only when it names this very refinement, so another
    // reference's refinement stays in force. This must come before the destroy call, after which
    // the pointer would be stale.
    if (KiControlGet(kControlGlobalRefinement, &global) == 0 && global.value.ptr == r->refinement) {
      _data none = ki::data_ptr(nullptr);
      KiControlSet(kControlGlobalRefinement, &none);
    }
    s |= g_part.calls.destroy(r->refinement);
  }
  KiFreeListDeallocate(g_part.ref_list, r);
  return s;
}

// An argument's value as the descriptor's shader holds it.
KtStatus arg_get(_KtEntity *e, KtSnShaderDesc *d, KtNat32 index, _data *out) {
  *out = ki::data_none();
  // Reads what has been set on the descriptor, including changes no update has applied yet.
  // built_arg reads the shader of the last update instead, so the two can differ between a change
  // and the next update.
  return ks_sn_shader_entity_get_attrib(e, d, index, kValue, kRawFlags, out);
}

KtStatus arg_set(_KtEntity *e, KtSnShaderDesc *d, KtNat32 index, const _data &value) {
  return ks_sn_shader_entity_set_attrib(e, d, index, kValue, kRawFlags, &value);
}

// The argument of the built shader.
KtStatus built_arg(const RefRecord *r, KtNat32 index, _data *out) {
  *out = ki::data_none();
  // Before the first successful build there is no shader, and the answer is a failure. ref_update
  // then treats the argument as not given.
  return r->shader ? ks_sn_shader_query_arg(r->shader, index, kValue, kSnArgEnumAsNumber | kSnArgBitsAsMask, out)
                   : kSnBad;
}

// The packed mode word: quality in bits 0 to 7, accuracy in 8 to 15, mode above.
KtStatus set_mode_etc(_KtEntity *e, KtSnShaderDesc *d, KtNat32 word) {
  // Example: the word 0x40703 sets quality 3, accuracy 7 and mode 4. The three are written with
  // arg_set and not with action 0x8009, because ref_action would move the marks, which a reader
  // has restored on their own. A failure part way leaves the earlier arguments set.
  _data v = ki::data_nat32(word & 0xFFu);
  KtStatus s = arg_set(e, d, kArgQuality, v);
  if (KI_FAILED(s)) return s;
  v = ki::data_nat32((word >> 8) & 0xFFu);
  s = arg_set(e, d, kArgAccuracy, v);
  if (KI_FAILED(s)) return s;
  v = ki::data_none();
  v.type = KI_TYPE_ENUM;
  v.value.enumeration = word >> 16;
  s = arg_set(e, d, kArgMode, v);
  return KI_FAILED(s) ? s : 0;
}

// The inverse of set_mode_etc: mode 5 with quality 1 and accuracy 1 gives 0x50101. After a failure
// the word holds just the parts read before it.
KtStatus get_mode_etc(_KtEntity *e, KtSnShaderDesc *d, KtNat32 *word) {
  *word = 0;
  _data v;
  KtStatus s = arg_get(e, d, kArgQuality, &v);
  if (KI_FAILED(s)) return s;
  *word = v.value.nat32 & 0xFFu;
  if (KI_FAILED(s = arg_get(e, d, kArgAccuracy, &v))) return s;
  *word |= (v.value.nat32 & 0xFFu) << 8;
  if (KI_FAILED(s = arg_get(e, d, kArgMode, &v))) return s;
  *word |= v.value.enumeration << 16;
  return 0;
}

// Sets or unsets one criterion (a value of type 0 unsets it); failures are collected.
struct Criteria {
  // Borrowed from the record for the length of one update.
  Refinement *refinement;
  KtStatus failed = 0;
  void put(KtNat32 criterion, const _data &value) {
    // A refused criterion does not stop the others: its status is kept in failed, and ref_update
    // returns it after all of them have been tried.
    const KtStatus s = g_part.calls.set(refinement, criterion, &value);
    if (KI_FAILED(s)) failed |= s;
  }
  // Goes through set with a typeless value, so that its failures are collected in the same way.
  void unset(KtNat32 criterion) { put(criterion, ki::data_none()); }
  // The explicit argument when its set-criteria bit is on (unset when it cannot be
  // read); else what the level gives, when it gives something.
  void from(const RefRecord *r, KtNat32 flags, KtNat32 bit, KtNat32 index, KtNat32 criterion, const _data *derived) {
    // Example: with bit 0x10 on, the maximum area comes from its argument even under a preset;
    // with the bit off and accuracy 3 in force it is the derived 2.41 or so; with neither, it is
    // unset. The last case matters because the refinement lives on between updates, and an old
    // value would otherwise stay in it.
    if (flags & bit) {
      _data v;
      if (KI_FAILED(built_arg(r, index, &v)))
        unset(criterion);
      else
        put(criterion, v);
    } else if (derived) {
      put(criterion, *derived);
    } else {
      unset(criterion);
    }
  }
};

// value0 for level 0, value0 x base^level for 1 to 9, value10 from 10 on; the power in
// double precision, stored as a float.
KtFloat level_value(KtNat32 level, double value0, double base, double value10) {
  // Example: the minimum area starts at 0.05 with base 0.63096, so level 5 gives 0.05 x 0.1 =
  // 0.005 and level 10 gives its end value 0.0005. The end value is returned as written rather
  // than as a power, which also covers levels above 10.
  if (level == 0) return static_cast<KtFloat>(value0);
  if (level >= 10) return static_cast<KtFloat>(value10);
  return static_cast<KtFloat>(value0 * std::pow(base, static_cast<double>(level)));
}

_data float_value(KtFloat f) { return ki::data_float(f); }
_data enum_value(KtNat32 n) {
  _data v = ki::data_none();
  v.type = KI_TYPE_ENUM;
  v.value.enumeration = n;
  return v;
}

// The tenth roots of the ratios of the end values.
constexpr double kMaxAreaBase = 0.7007985515957754, kMaxEltAreaBase = 0.8876667619343367,
                 kMeshAccuracyBase = 1.0884229198901703, kMinAreaBase = 0.6309573444801932;
// Indexed by accuracy levels 0 to 9. From level 10 on ref_update uses 9 without reading the table,
// so a test on the level has to stay in front of each use.
constexpr KtNat32 kMaxSamplesOfLevel[10] = {1, 1, 1, 1, 3, 3, 4, 4, 6, 6};
// Also for levels 0 to 9; from 10 on the value is 2, the same as for level 9.
constexpr KtNat32 kFfAccuracyOfLevel[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 2};

// Builds the interface shader from the descriptor and applies every criterion to the
// refinement object, the levels of the mode presets filling what is not explicit.
KtStatus ref_update(_KtEntity *, void *data, KtInt32, KtInt32 *status) {
  // The status word stays 1 on each failure below and becomes 4 only after all criteria have been
  // accepted.
  if (status) *status = 1;
  auto *r = static_cast<RefRecord *>(data);
  if (!r) return kSnBad;
  // Without the module's call-backs there is nothing to apply the criteria to, so the call returns
  // before the shader is touched.
  if (!bound()) return 2;
  if (void *master = ks_sn_shader_desc_get_shader(r->desc)) KiShaderReset(static_cast<_KtShader *>(master));
  void *slot = r->shader;
  KtInt32 result = 0;
  const KtStatus built = ks_sn_shader_desc_update(r->desc, &slot, &result);
  // The slot is stored back before the result is tested: the update may have replaced or cleared
  // the shader even when it failed, and the record must own whatever is there now.
  r->shader = slot;
  if (KI_FAILED(built)) return built;
  // Made once and then reused, so a pointer handed out through variable 0x0005 stays valid over
  // later updates. For the same reason each criterion listed above is set or unset on each update.
  if (!r->refinement) {
    r->refinement = g_part.calls.create();
    if (!r->refinement) return kSnNoMemory;
  }
  // A working copy: the marks added or dropped below for this update do not go back to the record.
  KtNat32 flags = r->criterion_flags;
  _data v;
  if (!KI_FAILED(built_arg(r, kArgSetCriteria, &v))) flags |= v.value.bits;
  KtNat32 mode = 0;
  // The mode argument counts only while its mark is on. If it cannot be read, the mark is dropped
  // for this update and the mode stays 0, which means no preset.
  if (flags & kModeSet) {
    if (KI_FAILED(built_arg(r, kArgMode, &v)))
      flags &= ~kModeSet;
    else
      mode = v.value.enumeration;
  }
  // Keeps the preset tables within their six entries: mode 0 and values above 5 give no preset
  // levels.
  const bool preset = mode >= 1 && mode <= 5;
  // Finds a level in three steps: the argument when its mark is on, else the preset's entry, else
  // none. Taking a preset turns the mark on in the working copy, so that the criteria under it are
  // derived. Example: mode 2 without further marks gives quality 7 and accuracy 3; if a quality
  // was then set by hand, its own value replaces the 7.
  auto level = [&](KtNat32 mark, KtNat32 index, const KtNat32 (&presets)[6]) {
    if (flags & mark) {
      if (!KI_FAILED(built_arg(r, index, &v))) return v.value.nat32;
      flags &= ~mark;
      return kUnsetLevel;
    }
    if (preset) {
      flags |= mark;
      return presets[mode];
    }
    return kUnsetLevel;
  };
  Criteria c{r->refinement};
  const KtNat32 a = level(kAccuracySet, kArgAccuracy, kModeAccuracy);
  // Must be read after the call above, which may turn the mark on or off.
  const bool by_a = flags & kAccuracySet;
  // Accuracy governs four criteria. Example: lighting design has accuracy 7, giving at least 3
  // samples, at most 4, and form factor accuracy 1. The fast mode has accuracy 1, giving a maximum
  // area of 7 x 0.7008, about 4.91, with 1 sample at either end.
  const _data max_area = float_value(level_value(a, 7.0, kMaxAreaBase, 0.2));
  const _data min_samples = ki::data_nat32(a < 4 ? 1 : 3);
  const _data max_samples = ki::data_nat32(a < 10 ? kMaxSamplesOfLevel[a] : 9);
  const _data ff = enum_value(a < 10 ? kFfAccuracyOfLevel[a] : 2);
  c.from(r, flags, 0x10, kArgMaxArea, kCritMaxArea, by_a ? &max_area : nullptr);
  c.from(r, flags, 0x100, kArgMinSamples, kCritMinSamples, by_a ? &min_samples : nullptr);
  c.from(r, flags, 0x200, kArgMaxSamples, kCritMaxSamples, by_a ? &max_samples : nullptr);
  c.from(r, flags, 0x800, kArgFfAccuracy, kCritFfAccuracy, by_a ? &ff : nullptr);
  const KtNat32 q = level(kQualitySet, kArgQuality, kModeQuality);
  // As with accuracy, the mark is tested only after level has run.
  const bool by_q = flags & kQualitySet;
  // Quality governs four more. Example: the fast mode has quality 1, giving a maximum element area
  // of about 1.90, a mesh accuracy of about 32.7, a minimum area of about 0.0315 and no adaptive
  // subdivision, which starts at level 2.
  const _data max_elt_area = float_value(level_value(q, 2.14, kMaxEltAreaBase, 0.65));
  const _data mesh_accuracy = float_value(level_value(q, 30.0, kMeshAccuracyBase, 70.0));
  const _data min_area = float_value(level_value(q, 0.05, kMinAreaBase, 0.0005));
  const _data adaptive = ki::data_bool(q > 1 ? 1 : 0);
  c.from(r, flags, 0x2000, kArgMaxEltArea, kCritMaxEltArea, by_q ? &max_elt_area : nullptr);
  c.from(r, flags, 0x4, kArgMeshAccuracy, kCritMeshAccuracy, by_q ? &mesh_accuracy : nullptr);
  c.from(r, flags, 0x8, kArgMinArea, kCritMinArea, by_q ? &min_area : nullptr);
  c.from(r, flags, 0x1, kArgAdaptive, kCritAdaptive, by_q ? &adaptive : nullptr);
  // The criteria no level speaks for: they are either given explicitly or unset. Together with the
  // eight above they cover each criterion listed at the top, so a new criterion has to be added
  // here or to one of the levels, or an old value would stay in the refinement.
  static constexpr CriterionArg kExplicit[] = {
      {kArgMeshBits, kCritMeshBits, 0x10000},          {kArgKeepEdges, kCritKeepEdges, 0x2},
      {kArgNumPatches, kCritNumPatches, 0x20},         {kArgInitElements, kCritInitElements, 0x40},
      {kArgMaxElements, kCritMaxElements, 0x80},       {kArgReceive, kCritReceive, 0x20000},
      {kArgBounce, kCritBounce, 0x40000},              {kArgDoubleSided, kCritDoubleSided, 0x80000},
      {kArgRemoveAreaDirect, kCritRemoveAreaDirect, 0x8000}, {kArgAbsolute, kCritAbsolute, 0x100000},
      {kArgMinPatchArea, kCritMinPatchArea, 0x200000}, {kArgDirectOccluder, kCritDirectOccluder, 0x400000},
      {kArgIndirectOccluder, kCritIndirectOccluder, 0x800000},
  };
  for (const CriterionArg &x : kExplicit) c.from(r, flags, x.bit, x.index, x.criterion, nullptr);
  // Areas given in absolute units become model units.
  _data absolute;
  // Asked of the refinement and not of the arguments, so this sees the value just applied. The
  // conversion must follow all the puts above: they write the areas anew on each update, so the
  // division cannot pile up from one update to the next.
  if (g_part.calls.state(r->refinement, kCritAbsolute) == 1 &&
      !KI_FAILED(g_part.calls.get(r->refinement, kCritAbsolute, &absolute)) && absolute.value.boolean) {
    // An area shrinks with the square of the length scale, hence the two divisions: with a scale
    // of 2, an area of 4 becomes 1.
    const double s = ks_sn_session_length_scale();
    for (KtNat32 area : {kCritMaxArea, kCritMinArea, kCritMinPatchArea, kCritMaxEltArea}) {
      _data v2;
      // Areas that are unset are passed over, so the conversion does not turn them into set ones.
      if (g_part.calls.state(r->refinement, area) != 1 || KI_FAILED(g_part.calls.get(r->refinement, area, &v2)))
        continue;
      c.put(area, float_value(static_cast<KtFloat>(v2.value.flt / s / s)));
    }
  }
  // By now the refinement may hold the criteria that were accepted; the caller learns of the
  // refused ones from the joined status.
  if (c.failed) return c.failed;
  if (status) *status = 4;
  return built;
}

KtStatus ref_destroy(_KtEntity *, void *data, KtNat32 flags) {
  // The entity's data is the record itself, so this frees the descriptor, the shader and the
  // refinement with it.
  return data ? free_ref(static_cast<RefRecord *>(data), flags) : kSnBad;
}

KtStatus ref_copy(_KtEntity *, void *data, _KtEntity *, KtNat32 flags, void **out) {
  auto *from = static_cast<RefRecord *>(data);
  if (!from || !out) return kSnBad;
  KtSnShaderDesc *copy = nullptr;
  const KtStatus s = ks_sn_shader_desc_copy(from->desc, flags, &copy);
  if (KI_FAILED(s)) return s;
  // The descriptor has already been copied at this point, so this way out and the next must free
  // the copy.
  if (!bound()) {
    ks_sn_shader_desc_free(copy, kQuiet);
    return kSnBad;
  }
  RefRecord *r = ref_record(copy);
  if (!r) {
    ks_sn_shader_desc_free(copy, kQuiet);
    return kSnNoMemory;
  }
  // The marks live in the record and not in the descriptor. Without this the copy would lose its
  // mode, quality and accuracy, though the arguments themselves had been copied.
  r->criterion_flags = from->criterion_flags;
  r->radio_flags = from->radio_flags;
  *out = r;  // its shader and refinement come with its first update
  return 0;
}

// The class's own number of a variable with the shared short ids mapped; 0 for none.
KtNat32 ref_local(KtNat32 id) {
  // Bits 16 to 19 are request bits and are removed first. Example: 0x1008001 has the class number
  // 16 above bit 20 and gives 0x8001. A short id such as 0x44 goes through the switch and gives
  // 0x0005, the refinement.
  const KtNat32 base = id & ~0xF0000u;
  if ((base >> 20) == kRefType) return base & 0xFFFFu;
  switch (base) {
    case 0x41: return 0x0041;
    case 0x44: return 0x0005;
    case 0x47: return 0x0006;
    case 0x4F: return 0x000B;
    case 0x8045: return 0x8007;
    case 0x8046: return 0x8008;
    default: return 0;
  }
}

KtStatus ref_get_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<RefRecord *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = ref_local(id);
  // The list of readable variables. It comes before the query test, so that a query answers 2 for
  // an unknown variable and 0 for a known one, without needing a value.
  switch (local) {
    case 0x0041: case 0x0005: case 0x0006: case 0x000B: case 0x8007: case 0x8008: case 0x4004: case 0x8001:
    case 0x8002: case 0x8003: case 0xC00A: break;
    default: return 2;
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  switch (local) {
    case 0x0041:
      *value = ki::data_none();
      value->type = KI_TYPE_SHADER;
      // The record's own shader, not a copy: it is null before the first update, and a later
      // update may replace it.
      value->value.ptr = r->shader;
      return 0;
    case 0x0005: *value = ki::data_ptr(r->refinement); return 0;
    case 0x0006: *value = ki::data_bits(ks_sn_shader_index_get_class(ks_sn_shader_desc_get_index(r->desc))); return 0;
    case 0x000B: *value = ki::data_bits(kRefinementClass); return 0;
    case 0x8007: *value = ki::data_nat32(ks_sn_shader_desc_get_index(r->desc)); return 0;
    case 0x8008: *value = ki::data_bits(ks_sn_shader_desc_get_state(r->desc)); return 0;
    case 0x4004: {
      _data set;
      // When "set criteria" cannot be read it counts as empty, and the marks of the record are
      // still reported.
      const KtNat32 bits = KI_FAILED(arg_get(e, r->desc, kArgSetCriteria, &set)) ? 0 : set.value.bits;
      *value = ki::data_bits(bits | r->criterion_flags);
      return 0;
    }
    case 0x8001:
    case 0x8002:
    case 0x8003: {
      const KtNat32 index = local == 0x8001 ? kArgMode : local == 0x8002 ? kArgQuality : kArgAccuracy;
      const KtStatus s = arg_get(e, r->desc, index, value);
      if (KI_FAILED(s)) return s;
      // The number is taken out and wrapped again, so that the caller gets an enumeration for the
      // mode and a plain number for the levels, whatever type the shader gave.
      const KtNat32 n = local == 0x8001 ? value->value.enumeration : value->value.nat32;
      *value = local == 0x8001 ? enum_value(n) : ki::data_nat32(n);
      return 0;
    }
    // What is left is 0xC00A, the radio flags; the switch at the top has let no other number
    // through.
    default: *value = ki::data_bits(r->radio_flags); return 0;
  }
}

KtStatus ref_set_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<RefRecord *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = ref_local(id);
  // Fewer variables than can be read: the shader, the refinement, the classes and the joined
  // criterion word are derived, and an attempt to set them returns 2.
  switch (local) {
    case 0x8007: case 0x8008: case 0x8001: case 0x8002: case 0x8003: case 0xC00A: break;
    default: return 2;
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  // Gives 0 for the right type, so each caller below returns at once when the result is not 0.
  auto typed = [&](KtType type) { return value->type == type ? 0 : ks_sn_bad_var_type(value->type, type, id); };
  switch (local) {
    case 0x8007:
      if (const KtStatus s = typed(KI_TYPE_NAT32)) return s;
      // Only the low 16 bits are taken as a shader index.
      return ks_sn_shader_desc_set_index(e, r->desc, value->value.nat32 & 0xFFFFu);
    case 0x8008:
      if (const KtStatus s = typed(KI_TYPE_BITFIELD)) return s;
      return ks_sn_shader_desc_set_state(e, r->desc, value->value.bits);
    case 0xC00A:
      if (const KtStatus s = typed(KI_TYPE_BITFIELD)) return s;
      r->radio_flags = value->value.bits;
      return 0;
    default: {
      // Mode, quality and accuracy are set as their arguments, so that the marks follow.
      if (const KtStatus s = typed(local == 0x8001 ? KI_TYPE_ENUM : KI_TYPE_NAT32)) return s;
      const KtNat32 index = local == 0x8001 ? kArgMode : local == 0x8002 ? kArgQuality : kArgAccuracy;
      // The action takes the argument's index and the address of its value. It reaches ref_action,
      // which clears or sets the marks; writing with arg_set here would leave explicit criteria in
      // force under a new mode.
      KtEntityWord args[2] = {index, reinterpret_cast<KtEntityWord>(value)};
      return ks_sn_entity_action(e, 0x8009u, args);
    }
  }
}

// Setting an argument moves the marks: a mode, a quality or an accuracy clears the
// explicit marks of the criteria it governs; a criterion argument marks its own.
KtStatus ref_action(_KtEntity *e, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<RefRecord *>(data);
  KtSnShaderDesc *d = r ? r->desc : nullptr;
  // The shader acts first, so the reads below already see the new value. A status other than 0
  // ends the call here, with the marks left alone.
  const KtStatus s = ks_sn_shader_entity_action(e, d, id, args);
  if (s) return s;
  const KtNat32 action = id & 0xFFFFu;
  if ((id & KI_ENTITY_VAR_QUERY) || !d || !args || (action != 0x8009u && action != 0x800Bu)) return 0;
  // Action 0x800B names an attribute of the argument in its second word; a change to something
  // other than the value does not make the criterion explicit.
  if (action == 0x800Bu && static_cast<KtNat32>(args[1]) != kValue) return 0;
  const auto index = static_cast<KtNat32>(args[0]);
  _data set;
  KtStatus st = arg_get(e, d, kArgSetCriteria, &set);
  if (KI_FAILED(st)) return st;
  KtNat32 bits = set.value.bits;
  if (index == kArgMode) {
    _data mode;
    st = arg_get(e, d, kArgMode, &mode);
    if (KI_FAILED(st)) return st;
    // Example: with 0x20010 in "set criteria" (receive and maximum area), choosing mode 2 leaves
    // 0x20000: the preset now gives the maximum area, and receive, which no preset governs, stays
    // explicit. Quality and accuracy marks go too, so that the preset's levels apply.
    if (mode.value.enumeration) {
      r->criterion_flags = (r->criterion_flags | kModeSet) & ~(kQualitySet | kAccuracySet);
      bits &= ~kByMode;
    } else {
      // Mode 0 goes further than the presets: it drops all marks, those of criteria outside the
      // presets included, so the next update unsets each criterion.
      r->criterion_flags = 0;
      bits = 0;
    }
  } else if (index == kArgQuality) {
    // The criteria under quality follow the new level again, even those set by hand before. The
    // mode mark stays, so accuracy can still come from the preset.
    r->criterion_flags |= kQualitySet;
    bits &= ~kByQuality;
  } else if (index == kArgAccuracy) {
    // Clears 0x10, 0x100, 0x200 and 0x800, the four criteria ref_update derives from accuracy.
    r->criterion_flags |= kAccuracySet;
    bits &= ~kByAccuracy;
  } else if (index == kArgSetCriteria) {
    // The caller has written the mark word itself, so it stands as written.
    return 0;
  } else if (const CriterionArg *c = criterion_of_arg(index)) {
    // From the next update on, this criterion is read from its argument and no longer from a
    // level, until a mode, quality or accuracy that governs it is set.
    bits |= c->bit;
  } else {
    return kSnBad;
  }
  _data write = ki::data_bits(bits);
  st = arg_set(e, d, kArgSetCriteria, write);
  return KI_FAILED(st) ? st : 0;
}

/* ---- radiosity controls ---------------------------------------------------------------------------------------- */

constexpr KtNat32 kArgEnabled = 0x598, kArgBounds = 0x6F0;
// The point count matches the corner variables 0x8080 to 0x8087.
constexpr KtNat32 kControlGroup = 0x80, kControlPoints = 8;

// The data behind one control entity. The descriptor's bounds are in the session's units; those of
// the shader are in model units, converted by control_update.
struct ControlRecord {
  KtSnShaderDesc *desc;
  void *shader;  // made by the last update; owned
  KtBitfield radio_flags;
  void *unknown;
};

// On null the caller keeps the descriptor, as with ref_record, and the other members again have to
// come zeroed.
ControlRecord *control_record(KtSnShaderDesc *d) {
  auto *r = static_cast<ControlRecord *>(sn_zalloc(g_part.control_list, sizeof(ControlRecord)));
  if (r) r->desc = d;
  return r;
}

// As free_ref, without a refinement to give back. Statuses are joined, and the record goes back to
// its list whatever they were.
KtStatus free_control(ControlRecord *r, KtNat32 flags) {
  KtStatus s = r->desc ? ks_sn_shader_desc_free(r->desc, flags) : 0;
  if (r->unknown) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown);
  if (r->shader) s |= KiShaderDestroy(static_cast<_KtShader *>(r->shader));
  KiFreeListDeallocate(g_part.control_list, r);
  return s;
}

KtStatus control_destroy(_KtEntity *e, void *data, KtNat32 flags) {
  if (!data) return kSnBad;
  // The arguments go with the descriptor; they must not ask this entity to let them go.
  ks_sn_shader_desc_relink_args(static_cast<ControlRecord *>(data)->desc, e, nullptr);
  return free_control(static_cast<ControlRecord *>(data), flags);
}

// A child attached goes to the argument that takes it; one going away frees its
// argument.
KtInt32 control_exchange(_KtEntity *owner, void *data, _KtEntity *entity, _KtEntity *position, KtNat32 mode) {
  auto *r = static_cast<ControlRecord *>(data);
  // Answers 1 when there is no descriptor or no child to ask about.
  if (!r || !r->desc || !entity) return 1;
  return ks_sn_shader_entity_exchange_answer(owner, r->desc, entity, position, mode);
}

KtInt32 control_expand(_KtEntity *, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  // A control without data answers -1 rather than an empty list.
  return data ? ks_sn_shader_desc_expand(static_cast<ControlRecord *>(data)->desc, mask, flags, list) : -1;
}

KtStatus control_debug(void *data, KtNat32 flags) {
  return data ? ks_sn_shader_desc_debug(static_cast<ControlRecord *>(data)->desc, flags) : kSnBad;
}

KtStatus control_copy(_KtEntity *, void *data, _KtEntity *destination, KtNat32 flags, void **out) {
  auto *from = static_cast<ControlRecord *>(data);
  if (!from || !out) return kSnBad;
  KtSnShaderDesc *copy = nullptr;
  const KtStatus s = ks_sn_shader_desc_copy(from->desc, flags, &copy);
  if (KI_FAILED(s)) return s;
  ControlRecord *r = control_record(copy);
  if (!r) {
    ks_sn_shader_desc_free(copy, kQuiet);
    return kSnNoMemory;
  }
  r->radio_flags = from->radio_flags;
  // The copied arguments have no owner yet; from here on they name the new entity. It is done only
  // once the record exists, so a failed copy leaves no link to the destination.
  ks_sn_shader_desc_relink_args(copy, nullptr, destination);
  *out = r;
  return 0;
}

// The run-time shader anew from the descriptor, its bounds in model units.
KtStatus control_update(_KtEntity *, void *data, KtInt32, KtInt32 *status) {
  auto *r = static_cast<ControlRecord *>(data);
  if (!r) return kSnBad;
  if (void *master = ks_sn_shader_desc_get_shader(r->desc)) KiShaderReset(static_cast<_KtShader *>(master));
  void *slot = r->shader;
  KtInt32 result = 0;
  const KtStatus s = ks_sn_shader_desc_update(r->desc, &slot, &result);
  // Stored even on failure, as in ref_update, because the record owns whatever the slot now holds.
  r->shader = slot;
  if (status) *status = result;
  if (KI_FAILED(s)) return s;
  _data b = ki::data_none();
  const KtStatus read = r->shader ? KiShaderGetArg(static_cast<_KtShader *>(r->shader), "bounds", &b) : kSnBad;
  if (KI_FAILED(read)) return read;
  const KtFloat scale = ks_sn_session_length_scale();
  // The division works on bounds the update has just written from the descriptor; on bounds
  // already divided it would shrink them once more at each update. With a scale of 0.5, a bound of
  // 2 becomes 4. control_set_var multiplies by the same scale on the way in.
  for (KtFloat &f : b.value.floats) f /= scale;
  KiShaderSetArg(static_cast<_KtShader *>(r->shader), "bounds", &b);
  return s;
}

KtNat32 control_local(KtNat32 id) {
  // As ref_local, for class 20: 0x1408002 gives 0x8002. The corner ids 0x8080 to 0x8087 stand for
  // themselves, and 0 means unknown.
  const KtNat32 base = id & ~0xF0000u;
  if ((base >> 20) == kControlType) return base & 0xFFFFu;
  switch (base) {
    case 0x41: return 0x0004;
    case 0x47: return 0x0001;
    case 0x4F: return 0x0006;
    case 0x53: return 0x0053;
    case 0x8045: return 0x8002;
    case 0x8046: return 0x8003;
    case 0x4D: return 0x800A;
    case 0x8048: return 0x8048;
    default: return base >= 0x8080 && base <= 0x8087 ? base : 0;
  }
}

// Gives one list for reading and setting: the first four are derived and can only be read. The 0
// that control_local gives for an unknown id ends in the default branch and is refused.
bool control_known(KtNat32 local, bool set) {
  switch (local) {
    case 0x0004: case 0x0001: case 0x0006: case 0x0053: return !set;
    case 0x8002: case 0x8003: case 0x800A: case 0x8048: case 0xC005: return true;
    default: return local >= 0x8080 && local <= 0x8087;
  }
}

// The bounds of the run-time shader (what the view renders with).
KtStatus run_time_bounds(const ControlRecord *r, KtFloat b[6]) {
  _data v = ki::data_none();
  // These are the bounds of the last update. A change made since then is in the descriptor but
  // does not show here, and before the first update the call fails.
  const KtStatus s = r->shader ? KiShaderGetArg(static_cast<_KtShader *>(r->shader), "bounds", &v) : kSnBad;
  if (KI_FAILED(s)) return s;
  for (int i = 0; i < 6; ++i) b[i] = v.value.floats[i];
  return 0;
}

_data bounds_value(const KtFloat b[6]) {
  _data v = ki::data_none();
  v.type = KI_TYPE_BOUNDS;
  // The order is minimum then maximum for x, then for y, then for z; the centre and corner code
  // relies on it.
  for (int i = 0; i < 6; ++i) v.value.floats[i] = b[i];
  return v;
}

_data dpoint_value(double x, double y, double z) {
  _data v = ki::data_none();
  v.type = KI_TYPE_DOUBLE_POINT;
  v.value.dpoint = {x, y, z};
  return v;
}

KtStatus control_get_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<ControlRecord *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = control_local(id);
  if (!control_known(local, false)) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  switch (local) {
    case 0x0004:
      *value = ki::data_none();
      value->type = KI_TYPE_SHADER;
      value->value.ptr = r->shader;
      return 0;
    case 0x0001:
      *value = ki::data_bits(ks_sn_shader_index_get_class(ks_sn_shader_desc_get_index(r->desc)));
      return 0;
    case 0x0006: *value = ki::data_bits(kControlGroup); return 0;
    case 0x0053: *value = ki::data_nat32(kControlPoints); return 0;
    case 0x8002: *value = ki::data_nat32(ks_sn_shader_desc_get_index(r->desc)); return 0;
    case 0x8003: *value = ki::data_bits(ks_sn_shader_desc_get_state(r->desc)); return 0;
    case 0xC005: *value = ki::data_bits(r->radio_flags); return 0;
    default: break;
  }
  // The bounds, the centre and the corners are all worked out from this one read.
  KtFloat b[6];
  const KtStatus s = run_time_bounds(r, b);
  if (KI_FAILED(s)) return s;
  if (local == 0x800A) {
    *value = bounds_value(b);
  } else if (local == 0x8048) {
    *value = dpoint_value((static_cast<double>(b[0]) + b[1]) / 2, (static_cast<double>(b[2]) + b[3]) / 2,
                          (static_cast<double>(b[4]) + b[5]) / 2);
  } else {
    // Bit 0 of the corner number picks the maximum in x, bit 1 in y and bit 2 in z. Example:
    // 0x8085 is corner 5, which gives maximum x, minimum y and maximum z.
    const KtNat32 k = local - 0x8080;
    *value = dpoint_value(b[(k & 1) ? 1 : 0], b[(k & 2) ? 3 : 2], b[(k & 4) ? 5 : 4]);
  }
  return 0;
}

KtStatus control_set_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<ControlRecord *>(data);
  if (!r) return kSnBad;
  const KtNat32 local = control_local(id);
  if (!control_known(local, true)) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  auto typed = [&](KtType type) { return value->type == type ? 0 : ks_sn_bad_var_type(value->type, type, id); };
  switch (local) {
    case 0x8002:
      if (const KtStatus s = typed(KI_TYPE_NAT32)) return s;
      return ks_sn_shader_desc_set_index(e, r->desc, value->value.nat32 & 0xFFFFu);
    case 0x8003:
      if (const KtStatus s = typed(KI_TYPE_BITFIELD)) return s;
      return ks_sn_shader_desc_set_state(e, r->desc, value->value.bits);
    case 0xC005:
      if (const KtStatus s = typed(KI_TYPE_BITFIELD)) return s;
      r->radio_flags = value->value.bits;
      return 0;
    default: break;
  }
  // Callers give positions in model units while the descriptor keeps the session's, so each branch
  // below multiplies. The new bounds show in control_get_var after the next update.
  const KtDouble scale = ks_sn_session_length_scale();
  if (local == 0x800A) {
    if (const KtStatus s = typed(KI_TYPE_BOUNDS)) return s;
    KtFloat b[6];
    for (int i = 0; i < 6; ++i) b[i] = static_cast<KtFloat>(value->value.floats[i] * scale);
    const _data scaled = bounds_value(b);
    return ks_sn_shader_entity_set_attrib(e, r->desc, kArgBounds, kValue, kRawFlags, &scaled);
  }
  if (const KtStatus s = typed(KI_TYPE_DOUBLE_POINT)) return s;
  _data held = ki::data_none();
  // The starting bounds come from the descriptor and not from the shader, so two corners moved one
  // after the other add up without an update in between.
  KtStatus s = ks_sn_shader_entity_get_attrib(e, r->desc, kArgBounds, kValue, kRawFlags, &held);
  if (KI_FAILED(s)) return s;
  KtFloat b[6];
  for (int i = 0; i < 6; ++i) b[i] = held.value.floats[i];
  const double p[3] = {value->value.dpoint.x * scale, value->value.dpoint.y * scale, value->value.dpoint.z * scale};
  for (int axis = 0; axis < 3; ++axis) {
    double lo, hi;
    if (local == 0x8048) {
      // Centred on the point, the extents kept.
      const double half = (static_cast<double>(b[2 * axis + 1]) - b[2 * axis]) / 2;
      lo = p[axis] - half;
      hi = p[axis] + half;
    } else {
      // One corner moved: the axis runs between it and the opposite corner, in order.
      const KtNat32 k = local - 0x8080;
      // Takes the end of the axis that does not move: the minimum when the corner moved is at the
      // maximum, and the other way round.
      const double o = b[2 * axis + (((k >> axis) & 1) ? 0 : 1)];
      // Example: on an axis from 2 to 6 the lower corner moves to 9. The fixed end is 6, half is
      // -1.5 and the centre 7.5, so the axis becomes 6 to 9. Using the size of half without its
      // sign keeps the minimum below the maximum when a corner is pulled past its opposite.
      const double half = (o - p[axis]) / 2, centre = p[axis] + half;
      lo = centre - std::fabs(half);
      hi = centre + std::fabs(half);
    }
    b[2 * axis] = static_cast<KtFloat>(lo);
    b[2 * axis + 1] = static_cast<KtFloat>(hi);
  }
  const _data moved = bounds_value(b);
  return ks_sn_shader_entity_set_attrib(e, r->desc, kArgBounds, kValue, kRawFlags, &moved);
}

// Enabling (0x8010, a flags word: 0x1 on, 0x2 only ask whether it is as 0x1 says);
// every other action goes to the shader.
KtStatus control_action(_KtEntity *e, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<ControlRecord *>(data);
  if (!r || !r->desc) return kSnBad;
  if ((id & 0xFFFFu) != 0x8010u) return ks_sn_shader_entity_action(e, r->desc, id, args);
  // Without arguments the word is 0, which turns the control off.
  const KtNat32 f = args ? static_cast<KtNat32>(args[0]) : 0;
  // The flags word goes to the journal before the query test, so a query that carries this bit is
  // journalled too.
  if (id & 0x40000u) {
    KiJournalBitfield(f);
    KiJournalEnd();
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (f & 0x2u) {
    _data enabled;
    const KtStatus s = arg_get(e, r->desc, kArgEnabled, &enabled);
    if (KI_FAILED(s)) return s;
    // Example: on an enabled control the word 0x3 (is it on?) answers 0x08000020 and the word 0x2
    // (is it off?) answers 0x08000022. The shader is not changed.
    return (enabled.value.boolean ? 1u : 0u) == (f & 0x1u) ? 0x08000020u : 0x08000022u;
  }
  // This bit refuses the change but not the question, which has been answered above.
  if (id & 0x20000u) return 2;
  return arg_set(e, r->desc, kArgEnabled, ki::data_bool(f & 0x1u)) | 0x20u;
}

/* ---- creation ------------------------------------------------------------------------------------------------------ */

template <typename Record>
_KtEntity *create(const char *name, void *shader, KtEntityClass *cls, Record *(*make)(KtSnShaderDesc *),
                  KtStatus (*release)(Record *, KtNat32)) {
  // Common to both classes: the class, the record maker and its release function come from the
  // caller. On failure the result is null and the shader still belongs to the caller.
  if (!g_part.started || !bound() || !shader || !cls) return nullptr;
  KtSnShaderDesc *d = ks_sn_shader_desc_create(nullptr, shader, 0);
  if (!d) return nullptr;
  Record *r = make(d);
  if (!r) {
    d->shader = nullptr;  // the shader stays the caller's
    ks_sn_shader_desc_free(d, kQuiet);
    return nullptr;
  }
  // From here on the entity holds the record and with it the descriptor and the shader.
  _KtEntity *e = ks_sn_entity_create(name, cls, r);
  if (!e) {
    d->shader = nullptr;
    // Frees the record and its descriptor, but not the shader, which the line above has detached.
    release(r, kQuiet);
  }
  return e;
}

/* ---- the object-stream forms ----------------------------------------------------------------------------------- */

constexpr KtNat32 kRefinementObject = KI_DATA_OBJECT_REFERENCE | 0x60001u;
constexpr KtStatus kNoDescriptor = 0x20000022u;
// The stream versions that shaped the reference's form: first written, descriptor,
// last refinement object, radio flags; and the control's first.
constexpr KtNat32 kFirstRefSaved = 9, kFirstRefDescriptor = 15, kLastRefinement = 19, kFirstRadioFlags = 19,
                  kFirstControlSaved = 18;

KtStatus ref_debug(void *data, KtNat32 flags) {
  return data ? ks_sn_shader_desc_debug(static_cast<RefRecord *>(data)->desc, flags) : kSnBad;
}

KtStatus ref_save(_KtEntity *e, void *data, void *stream) {
  auto *r = static_cast<RefRecord *>(data);
  // The version being written decides the layout: descriptor from 15, criterion flags, mode word,
  // refinement up to 19, radio flags from 19. Version 19 has both of the last two. ref_read_body
  // must read the same parts in the same order.
  const KtNat32 v = ks_sn_entity_write_item_version();
  if (!r || v < kFirstRefSaved) return kSnBad;
  KtNat32 word = 0;
  KtStatus st = v >= kFirstRefDescriptor ? ks_sn_shader_desc_save(r->desc, stream) : 0;
  st |= ks_sn_word_save(r->criterion_flags, stream);
  st |= get_mode_etc(e, r->desc, &word);
  st |= ks_sn_word_save(word, stream);
  if (v <= kLastRefinement) {
    KtInt32 state = 0;
    // The refinement may not exist yet or may lag behind the arguments, so it is brought up to
    // date before it is written.
    st |= ref_update(e, r, 0, &state);
    st |= KiDataObjectWrite(kRefinementObject, reinterpret_cast<void **>(&r->refinement),
                            static_cast<KtObjectStream *>(stream));
  }
  if (v >= kFirstRadioFlags) st |= ks_sn_word_save(r->radio_flags, stream);
  return st;
}

// A stream without a descriptor has the refinement stand for it: a new interface takes
// its values.
KtStatus descriptor_from_refinement(_KtEntity *e, Refinement *refinement, KtSnShaderDesc **d) {
  // The new descriptor comes with a shader of its own, which the module fills from the refinement.
  // Nothing is handed out unless that worked.
  KtSnShaderDesc *made = sn_new_interface("radiosity refinement");
  if (!made) return kSnNoMemory;
  auto *shader = static_cast<_KtShader *>(made->shader);
  const KtStatus st = g_part.calls.to_interface ? g_part.calls.to_interface(refinement, shader) : kSnBad;
  if (KI_FAILED(st)) {
    ks_sn_shader_desc_free(made, kQuiet);
    return st;
  }
  // The arguments are tied to the entity being restored only after the shader has its values, so
  // the failure path has no link to undo.
  ks_sn_shader_desc_relink_args(made, nullptr, e);
  *d = made;
  return 0;
}

KtStatus ref_read_body(_KtEntity *e, RefRecord *r, KtNat32 v, void *stream) {
  KtNat32 word = 0;
  // The words come before the refinement in the stream, but the mode word can be applied only once
  // a descriptor exists; it is held in a local until then.
  KtStatus st = ks_sn_word_restore(&r->criterion_flags, stream);
  if (!KI_FAILED(st)) st = ks_sn_word_restore(&word, stream);
  if (!KI_FAILED(st) && v <= kLastRefinement) {
    Refinement *stored = nullptr;
    st = KiDataObjectRead(kRefinementObject, reinterpret_cast<void **>(&stored), static_cast<KtObjectStream *>(stream));
    // A stored refinement is used only when the stream had no descriptor. With one, from version
    // 15 on, it is read just to get past it.
    if (!KI_FAILED(st) && stored && !r->desc) st = descriptor_from_refinement(e, stored, &r->desc);
    // The object read belongs to this call and is destroyed whether it was used or not; the
    // interface has taken its values by then.
    if (stored && g_part.calls.destroy) g_part.calls.destroy(stored);
  }
  if (KI_FAILED(st)) return st;
  // Reached when an old stream held no refinement either.
  if (!r->desc) return kNoDescriptor;
  // Written as plain arguments, so the criterion flags restored above keep their value.
  st = set_mode_etc(e, r->desc, word);
  if (!KI_FAILED(st) && v >= kFirstRadioFlags) st = ks_sn_word_restore(&r->radio_flags, stream);
  return st;
}

KtStatus ref_restore(_KtEntity *e, void *stream, void **data) {
  if (!data) return kSnBad;
  *data = nullptr;
  const KtNat32 v = ks_sn_entity_read_item_version(stream);
  KtSnShaderDesc *d = nullptr;
  if (v >= kFirstRefDescriptor) {
    const KtStatus st = ks_sn_shader_desc_restore(e, stream, &d);
    if (KI_FAILED(st)) return st;
  }
  // For versions before 15 the descriptor is still null here, and ref_read_body fills it in.
  RefRecord *r = ref_record(d);
  if (!r) {
    if (d) ks_sn_shader_desc_free(d, kQuiet);
    return kSnNoMemory;
  }
  const KtStatus st = ref_read_body(e, r, v, stream);
  if (KI_FAILED(st)) {
    // The record owns the descriptor by now, so freeing the record is enough.
    free_ref(r, kQuiet);
    return st;
  }
  *data = r;
  return 0;
}

KtStatus control_save(_KtEntity *, void *data, void *stream) {
  auto *r = static_cast<ControlRecord *>(data);
  if (!r || ks_sn_entity_write_item_version() < kFirstControlSaved) return kSnBad;
  return ks_sn_shader_desc_save(r->desc, stream) | ks_sn_word_save(r->radio_flags, stream);
}

KtStatus control_restore(_KtEntity *e, void *stream, void **data) {
  if (!data) return kSnBad;
  *data = nullptr;
  KtSnShaderDesc *d = nullptr;
  KtStatus st = ks_sn_shader_desc_restore(e, stream, &d);
  if (KI_FAILED(st)) return st;
  // The record takes the descriptor over; after this a failure frees the record and not the
  // descriptor as well.
  ControlRecord *r = control_record(d);
  if (!r) {
    ks_sn_shader_desc_free(d, kQuiet);
    return kSnNoMemory;
  }
  KtNat32 flags = 0;
  st = ks_sn_word_restore(&flags, stream);
  if (KI_FAILED(st)) {
    free_control(r, kQuiet);
    return st;
  }
  r->radio_flags = flags;
  *data = r;
  return 0;
}

/* ---- archive elements ------------------------------------------------------------------------------------------ */

enum : KtNat32 { kAttrRadioFlags = 1, kAttrCriterionFlags = 2, kAttrQuality = 3 };

// The first "ShaderDesc" child with an object is taken; a child without one adds 0x2,
// a further descriptor 0x20000000 (left in place); 2 without any.
KtSnShaderDesc *take_descriptor(KcTagStackElement *e, KtStatus *extra) {
  KtSnShaderDesc *desc = nullptr;
  bool seen = false;
  // The children form a ring and the reference names its last node: the walk starts at the one
  // after it and stops once the ring node itself has been looked at. An element without children
  // gives a null ring and no steps.
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && c->group == 0 && c->id != KI_KSA_END && (c->id & KI_KSA_ID_MASK) == kTagDesc) {
      if (seen) {
        *extra |= kSecondDescriptor;
      } else if (!c->data) {
        *extra |= 2;
      } else {
        seen = true;
        desc = static_cast<KtSnShaderDesc *>(c->data);
        // Taking the object and marking the entry as ended passes ownership to the caller, so the
        // stack no longer holds the descriptor.
        c->data = nullptr;
        c->id = KI_KSA_END;
      }
    }
    if (n == ring) break;
  }
  return desc;
}

KtStatus ref_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<RefRecord *>(object);
  if (!r) return 2;
  KtNat32 word = 0;
  // Mode, quality and accuracy go out as the packed word, under the attribute named "quality".
  KtStatus st = get_mode_etc(nullptr, r->desc, &word);
  _data v = ki::data_bits(r->radio_flags);
  st |= KsKSAAttributeAdd(a, kAttrRadioFlags, &v, 0);
  v = ki::data_bits(r->criterion_flags);
  st |= KsKSAAttributeAdd(a, kAttrCriterionFlags, &v, 0);
  v = ki::data_bits(word);
  st |= KsKSAAttributeAdd(a, kAttrQuality, &v, 0);
  // The attributes must all have been added before the start element is written, and the
  // descriptor follows as its child.
  st |= KsKSAWriteStartElement(w, kRefTag, a);
  if (KI_FAILED(st)) return st;
  return st | ks_sn_shader_desc_ksa_write(w, r->desc);
}

KtStatus ref_ksa_read(KcTagStackElement *e, KtNat32 status) {
  // A status with bit 0x2 is passed on before a descriptor is taken, so there is nothing to free
  // here.
  if (status & 0x2u) return status;
  KtStatus extra = 0;
  KtSnShaderDesc *desc = take_descriptor(e, &extra);
  if (!desc) return 2;
  RefRecord *r = ref_record(desc);
  if (!r) {
    ks_sn_shader_desc_free(desc, kQuiet);
    return kSnNoMemory;
  }
  // Starts from what take_descriptor noted, so a second descriptor or a child without an object
  // makes the whole reference fail below, even when the attributes are good.
  KtStatus st = extra;
  const _data *radio = KsKSAReadStackGetAttribute(e, kAttrRadioFlags, 1);
  const _data *criteria = KsKSAReadStackGetAttribute(e, kAttrCriterionFlags, 1);
  const _data *quality = KsKSAReadStackGetAttribute(e, kAttrQuality, 1);
  if (radio) r->radio_flags = radio->value.bits;
  else st |= 2;
  if (criteria) r->criterion_flags = criteria->value.bits;
  else st |= 2;
  // Applied to the arguments without touching the marks, which come from the criterion flags
  // attribute alone.
  if (quality) st |= set_mode_etc(nullptr, desc, quality->value.bits);
  else st |= 2;
  if (st) {
    free_ref(r, kQuiet);
    return st;
  }
  st = KsKSAReadStackReturn(e, r);
  // The element did not take the record, so it is still owned here.
  if (st) free_ref(r, kQuiet);
  return st;
}

void ref_ksa_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  free_ref(static_cast<RefRecord *>(record->data), kQuiet);
  // Cleared so that a second call for the same entry finds nothing to free.
  record->data = nullptr;
}

KtStatus control_ksa_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *r = static_cast<ControlRecord *>(object);
  if (!r) return 2;
  _data v = ki::data_bits(r->radio_flags);
  KtStatus st = KsKSAAttributeAdd(a, kAttrRadioFlags, &v, 0);
  st |= KsKSAWriteStartElement(w, kControlTag, a);
  if (KI_FAILED(st)) return st;
  return st | ks_sn_shader_desc_ksa_write(w, r->desc);
}

KtStatus control_ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (status & 0x2u) return status;
  KtStatus extra = 0;
  KtSnShaderDesc *desc = take_descriptor(e, &extra);
  if (!desc) return 2;
  ControlRecord *r = control_record(desc);
  if (!r) {
    ks_sn_shader_desc_free(desc, kQuiet);
    return kSnNoMemory;
  }
  // Unlike in ref_ksa_read, a missing attribute is no error here: the flags keep the value the new
  // record came with.
  if (const _data *radio = KsKSAReadStackGetAttribute(e, kAttrRadioFlags, 1)) r->radio_flags = radio->value.bits;
  const KtStatus st = KsKSAReadStackReturn(e, r);
  if (st) free_control(r, kQuiet);
  // The record is kept when only extra is set: a second descriptor is reported, but the control
  // itself has been read.
  return st | extra;
}

void control_ksa_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  free_control(static_cast<ControlRecord *>(record->data), kQuiet);
  record->data = nullptr;
}

// Elements of either element that no interpreter knew stay with the record and are
// written back with it.
template <typename Record> KtStatus ksa_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  // Used for both record types, which have a member of the same name. free_ref and free_control
  // release what has been kept there.
  auto *r = record ? static_cast<Record *>(record->data) : nullptr;
  return r ? ks_sn_ksa_unknown_elems_handle(&r->unknown, unknown, mode == 1) : 0;
}

/* ---- the default refinements --------------------------------------------------------------------------------- */

void forget_refinements() {
  // Needs the call-back table, so it must run before the table is cleared. The published pointer
  // is an alias of the fast refinement and is only forgotten, not destroyed.
  if (g_part.calls.destroy) {
    if (g_part.default_refinement) g_part.calls.destroy(g_part.default_refinement);
    if (g_part.fast_refinement) g_part.calls.destroy(g_part.fast_refinement);
  }
  g_part.default_refinement = g_part.fast_refinement = g_part.published_fast = nullptr;
}

// The refinement of a radiosity reference in the fast mode, copied out of a reference
// made for it alone.
KtStatus make_fast_refinement() {
  // The call-backs must already be in g_part, since creating the reference and building its
  // refinement both use them.
  auto make = ki::callback<_KtShader *(*)(const char *)>(kSnCallbackInterfaceCreate);
  _KtShader *shader = make ? make("radiosity refinement") : nullptr;
  if (!shader) return kSnNoMemory;
  _KtEntity *e = ks_sn_radiosity_ref_create(nullptr, shader);
  if (!e) {
    // A failed create leaves the shader with its caller, which is this function.
    KiShaderDestroy(shader);
    return kSnNoMemory;
  }
  _data mode = enum_value(kModeFast);
  // Setting the mode as a variable goes through ref_action, which turns on the mode mark; without
  // the mark ref_update would ignore the mode. The update then works with quality 1 and accuracy
  // 1.
  KtStatus s = ks_sn_entity_set_variable(e, 0x1008001u, &mode);
  _data refinement = ki::data_none();
  if (!KI_FAILED(s)) s = ks_sn_entity_get_variable(e, 0x1000005u, &refinement);
  // The refinement is made by an update of the reference, so a null pointer here means that it was
  // not built, and that counts as a failure.
  if (!KI_FAILED(s) && refinement.value.ptr) {
    // The pointer belongs to the reference, which is destroyed below together with its refinement;
    // the part therefore keeps a copy.
    g_part.fast_refinement = g_part.calls.copy(static_cast<Refinement *>(refinement.value.ptr));
    if (!g_part.fast_refinement) s = kSnNoMemory;
  } else if (!KI_FAILED(s)) {
    s = kSnNoMemory;
  }
  // Run on success and failure alike; the reference, its descriptor and its shader were needed
  // only for this one value.
  ks_sn_entity_destroy(e, kQuiet);
  return KI_FAILED(s) ? s : 0;
}

}  // namespace

/* ---- the part's public side -------------------------------------------------------------------------------------- */

_KtEntity *ks_sn_radiosity_ref_create(const char *name, void *shader) {
  return create<RefRecord>(name, shader, g_part.ref_class, ref_record, free_ref);
}

_KtEntity *ks_sn_radiosity_control_create(const char *name, void *shader) {
  return create<ControlRecord>(name, shader, g_part.control_class, control_record, free_control);
}

void *ks_sn_radrc_default_refinement(void) { return g_part.default_refinement; }
// Null while the module is away, even though the owning pointer in the part may still be set.
void *ks_sn_radrc_fast_refinement(void) { return g_part.published_fast; }

KtStatus ks_sn_radrc_set_primitive_refinement(KtPrim *primitive, void *refinement) {
  // The member is tested on its own because ks_sn_radrc_update accepts a table without it.
  if (!bound() || !g_part.calls.set_primitive) return kSnBad;
  return g_part.calls.set_primitive(primitive, static_cast<Refinement *>(refinement));
}

void *ks_sn_radrc_get_primitive_refinement(KtPrim *primitive) {
  // Null can mean that the module is not bound or that it gave no refinement for the primitive.
  return bound() && g_part.calls.get_primitive ? g_part.calls.get_primitive(primitive) : nullptr;
}

KtStatus ks_sn_radrc_initialise(void) {
  // A second start is refused until ks_sn_radrc_terminate has run, since resetting the record
  // below would lose the classes and refinements in use.
  if (g_part.started) return kSnBad;
  g_part = Part{};
  g_part.default_convergence = kDefaultConvergence;
  {
    const KtSnSlot ref_slots[] = {
        {KI_ENTITY_CB_DESTROY, ki::as_func(ref_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(ref_copy)},
        {KI_ENTITY_CB_ACTION, ki::as_func(ref_action)},   {KI_ENTITY_CB_SET_VAR, ki::as_func(ref_set_var)},
        {KI_ENTITY_CB_GET_VAR, ki::as_func(ref_get_var)}, {KI_ENTITY_CB_UPDATE, ki::as_func(ref_update)},
        {KI_ENTITY_CB_SAVE, ki::as_func(ref_save)},       {KI_ENTITY_CB_RESTORE, ki::as_func(ref_restore)},
        {KI_ENTITY_CB_DEBUG, ki::as_func(ref_debug)},
    };
    g_part.ref_class = ks_sn_class_register("radiosity-ref", kRefType, static_cast<KtInt32>(kRefTag), ref_slots,
                                            kRefListId, sizeof(RefRecord), &g_part.ref_list);
    if (!g_part.ref_class) return kSnNoMemory;
    const KtSnSlot control_slots[] = {
        {KI_ENTITY_CB_DESTROY, ki::as_func(control_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(control_copy)},
        {KI_ENTITY_CB_SET_VAR, ki::as_func(control_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(control_get_var)},
        {KI_ENTITY_CB_UPDATE, ki::as_func(control_update)},   {KI_ENTITY_CB_ACTION, ki::as_func(control_action)},
        {KI_ENTITY_CB_EXCHANGE, ki::as_func(control_exchange)}, {KI_ENTITY_CB_EXPAND, ki::as_func(control_expand)},
        {KI_ENTITY_CB_DEBUG, ki::as_func(control_debug)},     {KI_ENTITY_CB_SAVE, ki::as_func(control_save)},
        {KI_ENTITY_CB_RESTORE, ki::as_func(control_restore)},
    };
    g_part.control_class = ks_sn_class_register("radiosity-control", kControlType, static_cast<KtInt32>(kControlTag),
                                                control_slots, kControlListId, sizeof(ControlRecord),
                                                &g_part.control_list);
    if (!g_part.control_class) {
      // With the second class missing the first is taken back and its list forgotten, so that a
      // later start begins from nothing.
      ks_sn_entity_class_destroy(g_part.ref_class);
      g_part.ref_class = nullptr;
      g_part.ref_list = nullptr;
      return kSnNoMemory;
    }
    // Controls are picked by where they stand, not by geometry.
    _data by_position = ki::data_bits(KI_ENTITY_ADD_FLAGS | CLASS_PICK_BY_POSITION);
    ks_sn_entity_class_set_attrib(g_part.control_class, KI_ENTITY_CLASS_ATTR_FLAGS, &by_position);
  }
  // Set after both classes are registered, so creation cannot run with half of the part in place.
  g_part.started = true;
  return 0;
}

KtStatus ks_sn_radrc_update(void) {
  if (!g_part.started) return kSnBad;
  // Meant to be called again and again: each call compares the module's state with the table and
  // binds or lets go when they differ.
  if (KiModuleIsInitialised(kRadiosityModule, 0) != 0) {
    // The module went: its refinements went with it.
    g_part.calls.create = nullptr;
    g_part.published_fast = nullptr;
    return 0;
  }
  // Already bound, and the module is still there: nothing to do.
  if (bound()) return 0;
  // The call-backs in the order of the record's members, copied into it whole (the
  // members are not words of one type that could be written one by one through it).
  KtFunc slots[sizeof kCallIds / sizeof kCallIds[0]];
  for (size_t i = 0; i < sizeof kCallIds / sizeof kCallIds[0]; ++i) slots[i] = KiCallBackGet(kCallIds[i]);
  Calls calls;
  std::memcpy(&calls, slots, sizeof calls);
  // When a needed call-back is missing the table is not taken over and the part stays unbound
  // without an error, so the next call tries again.
  if (!calls.create || !calls.copy || !calls.destroy || !calls.set || !calls.get || !calls.state) return 0;
  // Must precede make_fast_refinement, which creates a reference and so needs bound() to be true.
  g_part.calls = calls;
  // The old pointers belonged to an earlier life of the module and are dropped without a destroy.
  g_part.default_refinement = g_part.fast_refinement = g_part.published_fast = nullptr;
  KtStatus s = make_fast_refinement();
  if (KI_FAILED(s)) return s;
  g_part.default_refinement = g_part.calls.create();
  if (!g_part.default_refinement) {
    // The two refinements are kept only as a pair; without the default one the fast one is given
    // back.
    g_part.calls.destroy(g_part.fast_refinement);
    g_part.fast_refinement = nullptr;
    return kSnNoMemory;
  }
  // Published last, so callers see the fast refinement only when the default one exists as well.
  g_part.published_fast = g_part.fast_refinement;
  return 0;
}

KtStatus ks_sn_radrc_purge(void) {
  if (!g_part.started) return kSnBad;
  // Joined with a single bar, so both lists are purged even if one of them reports a failure.
  return KiFreeListPurge(g_part.ref_list) | KiFreeListPurge(g_part.control_list);
}

// The classes (and with them their lists) stay with the tree; the refinements go.
KtStatus ks_sn_radrc_terminate(void) {
  if (!g_part.started) return kSnBad;
  // Skipped when the module has already gone, since the refinements then no longer exist. The
  // table is cleared after this, because it holds the destroy call used here.
  if (bound()) forget_refinements();
  g_part.calls = Calls{};
  g_part.started = false;
  return 0;
}

KtStatus ks_sn_radrc_declare_ksa_interpreters(void) {
  KtStatus st = 0;
  const _data no_bits = ki::data_bits(0);
  // Each element is declared only if its tag is still free, so the function can be called again,
  // and one element is added even when the other is already there.
  if (!KsKSAInterpreterGet(kRefTag)) {
    KcTagIntBase *t = KsKSAInterpreterDeclare(kRefTag, "RadiosityRefEntity", 0, nullptr, ref_ksa_read, ref_ksa_write,
                                              ref_ksa_destroy, nullptr, ksa_unknown<RefRecord>, nullptr);
    if (!t) return kSnNoMemory;
    st |= KsKSAInterpreterDeclareAttributeEx(t, kAttrRadioFlags, "radio_flags", KI_TYPE_BITFIELD, 0, &no_bits);
    st |= KsKSAInterpreterDeclareAttributeEx(t, kAttrCriterionFlags, "criterion_flags", KI_TYPE_BITFIELD, 0, &no_bits);
    st |= KsKSAInterpreterDeclareAttributeEx(t, kAttrQuality, "quality", KI_TYPE_BITFIELD, 0, &no_bits);
    // Allows the "ShaderDesc" child that take_descriptor will look for once the element has been
    // read.
    st |= KsKSAInterpreterAssignChild(kRefTag, kTagDesc);
  }
  if (!KsKSAInterpreterGet(kControlTag)) {
    KcTagIntBase *t = KsKSAInterpreterDeclare(kControlTag, "RadiosityControlEntity", 0, nullptr, control_ksa_read,
                                              control_ksa_write, control_ksa_destroy, nullptr, ksa_unknown<ControlRecord>,
                                              nullptr);
    if (!t) return kSnNoMemory;
    st |= KsKSAInterpreterDeclareAttributeEx(t, kAttrRadioFlags, "radio_flags", KI_TYPE_BITFIELD, 0, &no_bits);
    st |= KsKSAInterpreterAssignChild(kControlTag, kTagDesc);
  }
  // The joined status of the attribute and child declarations is handed on as it is; a failed
  // element declaration has returned earlier.
  return st;
}
