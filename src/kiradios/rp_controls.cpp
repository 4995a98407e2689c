// The module's control keys: the settings of the module state, the running values
// read back, the older keys forwarded to the default criteria, the obsolete keys
// with their replacements, the global criteria, and the quality presets.

#include <cmath>

#include "rp_solve.h"

namespace rp {
namespace {

constexpr KtStatus kObsolete = KI_COND_NOT_AVAILABLE;  // 0x102
constexpr KtStatus kObsoleteNote = 0x100u;             // the status word of its diagnostic
constexpr KtNat32 kDiagNegativeCutoff = 377, kDiagQualityRange = 511, kDiagMidpointsLate = 607,
                  kDiagRatioRange = 609, kDiagObsolete = 1135, kDiagForwarded = 1320, kDiagGlobalConflict = 1321,
                  kDiagGlobalQuality = 1325, kDiagExclusive = 1432;
constexpr KtNat32 kDiagUnknownUnits = 904;  // a diagnostic of the geometry module

/* ---- the keys and the types of their values ----------------------------------------------------------- */

// A set checks the value's type only where `checked` says so; elsewhere the value's
// word is taken as given (the kernel's KiControlSet has compared the types already).
struct Key {
  KtNat32 id;
  KtType type;
  // Refuses a set with kBad. The get function does not look at this table, so the mark has no
  // effect on reading.
  bool read_only;
  bool checked = false;
};
constexpr KtType N = KI_TYPE_NAT32, B = KI_TYPE_BOOLEAN, F = KI_TYPE_FLOAT, C = KI_TYPE_COLOUR,
                 P = KI_TYPE_POINTER, E = KI_TYPE_ENUM, BF = KI_TYPE_BITFIELD;
// Only the first names of the renamed keys are listed, so an id must go through first_name before
// key_of. Obsolete and forwarded keys are missing here because the set function deals with them
// earlier. A new settable key needs a row here as well as a case in the set's switch; without the
// row it is refused.
constexpr Key kKeys[] = {
    {KI_CONTROL_RAD_NUM_STEPS, N, false},
    {KI_CONTROL_RAD_SHADOWS, B, false},
    {KI_CONTROL_RAD_QUALITY, N, false},
    {KI_CONTROL_RAD_VIEW_DEPENDENT, B, false},
    {KI_CONTROL_RAD_AMBIENT, B, false},
    {KI_CONTROL_RAD_STEPS_DONE, N, true},
    {KI_CONTROL_RADIOS_AMBIENT_RADIOSITY, C, true},
    {KI_CONTROL_RADIOS_MAX_RADIOSITY, C, true},
    {KI_CONTROL_RADIOS_CUTOFF, F, false},
    {KI_CONTROL_RADIOS_CONVERGENCE, F, false, true},
    {KI_CONTROL_RADIOS_SOURCES_PER_STEP, N, false, true},
    {KI_CONTROL_RADIOS_RATIO, F, false},
    {KI_CONTROL_RADIOS_MIDPOINTS, B, false},
    {KI_CONTROL_RADIOS_PERCENT_DONE, F, true},
    {KI_CONTROL_RADIOS_UNITS, E, false, true},
    {KI_CONTROL_RADIOS_UNIT_SCALE, F, false},
    {KI_CONTROL_RADIOS_REFLECTANCE, P, false},
    {KI_CONTROL_RADIOS_NUM_PRIMARIES, N, true},
    {KI_CONTROL_RADIOS_ELEMENT_COUNT, N, true},
    {KI_CONTROL_RADIOS_MAX_INCLUDES_EMITTERS, B, false},
    {KI_CONTROL_RADIOS_MESHING_DONE, F, true},
    {KI_CONTROL_RADIOS_PROGRESS_STEP, N, false},
    {KI_CONTROL_RADIOS_PATCH_COUNT, N, true},
    {KI_CONTROL_RADIOS_STEP_PENDING, B, true},
    {KI_CONTROL_RADIOS_REFINEMENT, P, false, true},
    {KI_CONTROL_RADIOS_ELAPSED, F, true},
    {KI_CONTROL_RADIOS_TIME_LIMIT, F, false},
    {KI_CONTROL_RADIOS_BOUNDS, KI_TYPE_BOUNDS, false},
    {KI_CONTROL_RADIOS_HIGHLIGHT_FLAGS, BF, false, true},
    {KI_CONTROL_RADIOS_HIGHLIGHT_COLOUR, C, false, true},
    {KI_CONTROL_RADIOS_PERCENT_MODE, BF, false, true},
    {KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO, F, false, true},
    {KI_CONTROL_RADIOS_MAX_BOUNCES, N, false, true},
    {KI_CONTROL_RADIOS_OVERSHOOT, F, false, true},
    {KI_CONTROL_RADIOS_BOUNCING_PATCH_COUNT, N, true},
    {KI_CONTROL_RADIOS_DEBUG, B, false},
    {KI_CONTROL_RADIOS_SOLUTION_FILE, P, false},
};

// Null means the id is not one of the module's own keys, which the set function turns into kBad.
const Key *key_of(KtNat32 id) {
  for (const Key &k : kKeys)
    if (k.id == id) return &k;
  return nullptr;
}

// The later names of the first keys mean the same.
KtNat32 first_name(KtNat32 id) {
  switch (id) {
    case KI_CONTROL_RADIOS_NUM_STEPS: return KI_CONTROL_RAD_NUM_STEPS;
    case KI_CONTROL_RADIOS_SHADOWS: return KI_CONTROL_RAD_SHADOWS;
    case KI_CONTROL_RADIOS_QUALITY: return KI_CONTROL_RAD_QUALITY;
    case KI_CONTROL_RADIOS_VIEW_DEPENDENT: return KI_CONTROL_RAD_VIEW_DEPENDENT;
    case KI_CONTROL_RADIOS_AMBIENT: return KI_CONTROL_RAD_AMBIENT;
    case KI_CONTROL_RADIOS_STEPS_DONE: return KI_CONTROL_RAD_STEPS_DONE;
    // An id with no older name passes through unchanged, first names included, so the mapping can
    // be applied twice without harm.
    default: return id;
  }
}

/* ---- keys forwarded to the default criteria ---------------------------------------------------------------- */

struct Forwarded {
  // One key of the older interface and the criterion that now holds its value. Nothing of it is
  // kept in State: both set and get go to s.default_criteria. The two names are text for the
  // warning.
  KtNat32 id;
  const char *name;
  KtNat32 criterion;
  const char *criterion_name;
  KtType type;
};
// The set and get functions both search this table, so one new row forwards a key in both
// directions.
constexpr Forwarded kForwarded[] = {
    {KI_CONTROL_RADIOS_MESH_ACCURACY, "KI_CONTROL_RADIOS_MESH_ACCURACY", KI_RP_CRIT_MESH_ACCURACY,
     "KI_RP_CRIT_MESH_ACCURACY", F},
    {KI_CONTROL_RADIOS_FF_ACCURACY, "KI_CONTROL_RADIOS_FF_ACCURACY", KI_RP_CRIT_FF_ACCURACY, "KI_RP_CRIT_FF_ACCURACY", E},
    {KI_CONTROL_RADIOS_MIN_SAMPLES, "KI_CONTROL_RADIOS_MIN_SAMPLES", KI_RP_CRIT_MIN_SAMPLES, "KI_RP_CRIT_MIN_SAMPLES", N},
    {KI_CONTROL_RADIOS_MAX_SAMPLES, "KI_CONTROL_RADIOS_MAX_SAMPLES", KI_RP_CRIT_MAX_SAMPLES, "KI_RP_CRIT_MAX_SAMPLES", N},
    {KI_CONTROL_RADIOS_MIN_AREA, "KI_CONTROL_RADIOS_MIN_AREA", KI_RP_CRIT_MIN_AREA, "KI_RP_CRIT_MIN_AREA", F},
    {KI_CONTROL_RADIOS_MAX_ELEMENTS, "KI_CONTROL_RADIOS_MAX_ELEMENTS", KI_RP_CRIT_MAX_ELEMENTS,
     "KI_RP_CRIT_MAX_ELEMENTS", N},
    {KI_CONTROL_RADIOS_ADAP_MESHING, "KI_CONTROL_RADIOS_ADAP_MESHING", KI_RP_CRIT_ADAP_MESHING,
     "KI_RP_CRIT_ADAP_MESHING", B},
    {KI_CONTROL_RADIOS_MAX_AREA, "KI_CONTROL_RADIOS_MAX_AREA", KI_RP_CRIT_MAX_AREA, "KI_RP_CRIT_MAX_AREA", F},
    {KI_CONTROL_RADIOS_KEEP_EDGES, "KI_CONTROL_RADIOS_KEEP_EDGES", KI_RP_CRIT_KEEP_EDGES, "KI_RP_CRIT_KEEP_EDGES", B},
    {KI_CONTROL_RADIOS_MAX_ELT_AREA, "KI_CONTROL_RADIOS_MAX_ELT_AREA", KI_RP_CRIT_MAX_ELT_AREA,
     "KI_RP_CRIT_MAX_ELT_AREA", F},
    {KI_CONTROL_RADIOS_REMOVE_AREA_DIRECT, "KI_CONTROL_RADIOS_REMOVE_AREA_DIRECT", KI_RP_CRIT_REMOVE_AREA_DIRECT,
     "KI_RP_CRIT_REMOVE_AREA_DIRECT", B},
    {KI_CONTROL_RADIOS_MESH_BITS, "KI_CONTROL_RADIOS_MESH_BITS", KI_RP_CRIT_MESH_BITS, "KI_RP_CRIT_MESH_BITS", BF},
};

const Forwarded *forwarded_of(KtNat32 id) {
  for (const Forwarded &f : kForwarded)
    if (f.id == id) return &f;
  return nullptr;
}

/* ---- obsolete keys -------------------------------------------------------------------------------------------- */

struct Obsolete {
  // A retired key. With a name, using it reports the replacement; with a null name it is answered
  // with the same status but silently.
  KtNat32 id;
  const char *name;         // null: obsolete without a diagnostic
  const char *replacement;
};
constexpr const char *kUseMaxArea = "KI_CONTROL_RADIOS_MAX_AREA, or radiosity refinements,";
constexpr const char *kUseMaxEltArea = "KI_CONTROL_RADIOS_MAX_ELT_AREA, or radiosity refinements,";
// Two rows are treated specially by the entry functions: KI_CONTROL_RADIOS_PRIMARY_STEPS and
// KI_CONTROL_RADIOS_SOURCES_CREATED are refused with kBad on a set, and the first of them still
// gives a value on a get.
constexpr Obsolete kObsoleteKeys[] = {
    {KI_CONTROL_RAD_PATCH_DEPTH, "KI_CONTROL_RAD_PATCH_DEPTH", kUseMaxArea},
    {KI_CONTROL_RAD_START_DEPTH, "KI_CONTROL_RAD_START_DEPTH", kUseMaxEltArea},
    {KI_CONTROL_RAD_SOURCE_DEPTH, "KI_CONTROL_RAD_SOURCE_DEPTH", kUseMaxArea},
    {KI_CONTROL_RAD_ELEMENT_DEPTH, "KI_CONTROL_RAD_ELEMENT_DEPTH", "KI_CONTROL_RADIOS_MAX_ELEMENTS"},
    {KI_CONTROL_RAD_FF_DEPTH, "KI_CONTROL_RAD_FF_DEPTH", "KI_CONTROL_RADIOS_MIN_SAMPLES"},
    {KI_CONTROL_RAD_FF_DELTA, "KI_CONTROL_RAD_FF_DELTA", "KI_CONTROL_RADIOS_MESH_ACCURACY"},
    {KI_CONTROL_RADIOS_NUM_SOURCES, "KI_CONTROL_RADIOS_NUM_SOURCES", kUseMaxArea},
    {KI_CONTROL_RADIOS_NUM_PATCHES, "KI_CONTROL_RADIOS_NUM_PATCHES", kUseMaxArea},
    {KI_CONTROL_RADIOS_INIT_ELEMENTS, "KI_CONTROL_RADIOS_INIT_ELEMENTS", kUseMaxEltArea},
    {KI_CONTROL_RADIOS_PRIMARY_STEPS, "KI_CONTROL_RADIOS_PRIMARY_STEPS", "KI_CONTROL_RADIOS_NUM_PRIMARIES"},
    {KI_CONTROL_RADIOS_SOURCES_CREATED, "KI_CONTROL_RADIOS_SOURCES_CREATED", "KI_CONTROL_RADIOS_NUM_PRIMARIES"},
    {0x60029u, nullptr, nullptr},
    {0x6002Au, nullptr, nullptr},
    {0x60034u, nullptr, nullptr},
    {0x60037u, nullptr, nullptr},
};

const Obsolete *obsolete_of(KtNat32 id) {
  for (const Obsolete &o : kObsoleteKeys)
    if (o.id == id) return &o;
  return nullptr;
}

void name_replacement(const Obsolete &o) {
  // The test keeps null strings out of the diagnostic's arguments.
  if (o.name) ki::diagnostic(kObsoleteNote, kDiagObsolete, kModule, o.name, o.replacement);
}

/* ---- the global criteria ------------------------------------------------------------------------------------ */

KtStatus install_global(State &s, KtRadiosityRefinement *r) {
  // The mark moves with the pointer: the outgoing record loses it before the new one gets it, so
  // installing the same record again ends with the bit set. The outgoing record is written to
  // here, so it must still exist when it is replaced.
  if (s.global_criteria) s.global_criteria->bits &= ~kBitGlobal;
  s.global_criteria = r;
  // A null record is a valid request and leaves the module without global criteria.
  if (!r) return 0;
  r->bits |= kBitGlobal;
  const void *object = r;
  // Four mesh bits are cut out of the packed word, and they count only when kSetMeshBits says they
  // were given. For example 0xA contains both 0x2 and 0x8, so the two tests below can both warn
  // about one record.
  const KtNat32 mesh = (r->bits >> kMeshBitsShift) & 0xFu;
  const bool mesh_set = (r->setbits & kSetMeshBits) != 0;
  // The checks from here on only warn. The record is already installed, and the function returns 0
  // whatever they find.
  if (mesh_set && (r->setbits & kSetNumPatches) && (mesh & 0x2))
    ki::diagnostic(kWarning, kDiagGlobalConflict, kModule, object, "KI_RP_CRIT_NUM_PATCHES", "per primitive",
                   "globally");
  if (mesh_set && (r->setbits & kSetInitElements) && (mesh & 0x8))
    ki::diagnostic(kWarning, kDiagGlobalConflict, kModule, object, "KI_RP_CRIT_INIT_ELEMENTS", "per primitive",
                   "globally");
  // The count is loaded atomically with acquire order. The warning needs more than one reference
  // as well as a limit on elements; a record with a count of 1 passes quietly.
  if (__atomic_load_n(&r->ref_count, __ATOMIC_ACQUIRE) > 1 && (r->setbits & kSetMaxElements))
    ki::diagnostic(kWarning, kDiagGlobalConflict, kModule, object, "KI_RP_CRIT_MAX_ELEMENTS", "globally",
                   "per primitive");
  // A quality set in a global record is reported, but its bit and value are left in place.
  if (r->setbits & kSetQuality) ki::diagnostic(kWarning, kDiagGlobalQuality, kModule, object);
  return 0;
}

/* ---- unit codes ------------------------------------------------------------------------------------------------ */

// The unit code given to the geometry module for one of this key, written back into
// the caller's record; the unknown ones are sent as metres.
KtStatus set_units(_data &value) {
  // Carries a warning into the returned status when the code had to be replaced, so that the
  // caller learns of it even if the kernel accepts the substitute.
  KtStatus extra = 0;
  const KtEnum code = value.value.enumeration;
  // Codes up to kilometres are the same in both numberings and go through unchanged. The two codes
  // after them differ and are translated one by one.
  if (code <= KI_UNITS_KILOMETRES) {
    value.value.enumeration = code;
  } else if (code == 9) {
    value.value.enumeration = KI_UNITS_MICROMETRES;
  } else if (code == 10) {
    value.value.enumeration = KI_UNITS_NANOMETRES;
  } else {
    ki::diagnostic(kWarning, kDiagUnknownUnits, KI_MODULE_GEOMETRY);
    value.value.enumeration = KI_UNITS_METRES;
    extra = KI_STATUS_WARNING;
  }
  // The statuses are combined with a bitwise or, so a failure of the kernel's set is kept beside
  // the warning.
  return KiControlSet(KI_CONTROL_UNITS, &value) | extra;
}

// The six values are low and high per axis, and the length compared is the box's diagonal. Six
// zeros give 0 and mean no bounds, while a flat box such as 0, 1, 0, 0, 0, 0 has diagonal 1 and
// does count.
bool in_force(const KtFloat *b) {
  const double dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  return std::sqrt(dx * dx + dy * dy + dz * dz) >= 1e-5;
}

KtStatus answer(_data *out, const _data &v) { return ki::answer(out, v); }

_data colour(const KtColour &c) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = c;
  return d;
}

}  // namespace

/* ---- quality presets ------------------------------------------------------------------------------------------------ */

KtStatus ks_ra_set_ctrl_from_qual_val(State &s, KtNat32 q) {
  // The value is unsigned, so a negative number from a caller arrives as a very large one and is
  // refused too; the cast in the diagnostic shows it as negative again. A refusal happens before
  // any setting has changed.
  if (q > 9) {
    ki::diagnostic(kSevere, kDiagQualityRange, kModule, static_cast<KtInt32>(q), KtInt32{0}, KtInt32{9});
    return KI_COND_BAD_ARG;
  }
  // Quality 0 is the only preset without shadows. The convergence rises by 10 a step, from 0 for
  // quality 0 to 90 for quality 9.
  s.shadows = q > 0 ? 1 : 0;
  s.cutoff = 0.0f;
  s.convergence = static_cast<KtFloat>(10 * q);
  // The quality itself is not kept in State. It goes into the default criteria, where the get
  // function reads it back, and the status of that call is the preset's result.
  const _data quality = ki::data_nat32(q);
  return KiRadiosityRefinementSetCriterion(s.default_criteria, KI_RP_CRIT_QUALITY, &quality);
}

void ks_ra_default_settings(State &s) {
  // Resets only the settings named here; cutoff, convergence, shadows and the rest keep their
  // values.
  s.view_dependent = 0;
  s.max_includes_emitters = 0;
  for (KtFloat &b : s.bounds) b = 0.0f;
  // The flag is derived from the bounds, so the two have to be cleared together: patches are
  // tested against the box whenever the flag is set.
  s.bounds_in_force = false;
  s.highlight_flags = 0;
  // The same colour as the default of the control shader's "highlight colour" argument.
  s.highlight_colour = KtColour{1, 0, 1};
}

/* ---- setting ----------------------------------------------------------------------------------------------------------- */

KtStatus rp_entry_control_set(KtNat32 id, _data *value) {
  // The id is resolved in a fixed order: later names become first names, then the obsolete table
  // is searched, then the forwarded one, and last the module's own keys. Without a module state or
  // a value nothing is looked up.
  State *sp = ks_ra_state();
  if (!sp || !value) return kBad;
  State &s = *sp;
  id = first_name(id);
  if (const Obsolete *o = obsolete_of(id)) {
    // These two stood for running counts, so a set is refused like that of a read-only key, before
    // any replacement is named.
    if (id == KI_CONTROL_RADIOS_PRIMARY_STEPS || id == KI_CONTROL_RADIOS_SOURCES_CREATED) return kBad;
    name_replacement(*o);
    return kObsolete;
  }
  if (const Forwarded *f = forwarded_of(id)) {
    // The criterion judges the value; the warning says where it went either way.
    const KtStatus st = KiRadiosityRefinementSetCriterion(s.default_criteria, f->criterion, value);
    ki::diagnostic(kWarning, kDiagForwarded, kModule, f->name, f->criterion_name);
    return st;
  }
  const Key *k = key_of(id);
  // The type is compared only for checked keys; for the others the switch reads the union member
  // that belongs to the key.
  if (!k || k->read_only || (k->checked && value->type != k->type)) return kBad;
  const KtDataValue &v = value->value;
  switch (id) {
    case KI_CONTROL_RAD_NUM_STEPS: s.step_count = v.nat32; return 0;
    case KI_CONTROL_RAD_SHADOWS: s.shadows = v.boolean; return 0;
    case KI_CONTROL_RAD_QUALITY: return ks_ra_set_ctrl_from_qual_val(s, v.nat32);
    case KI_CONTROL_RAD_VIEW_DEPENDENT: s.view_dependent = v.boolean; return 0;
    case KI_CONTROL_RAD_AMBIENT: s.ambient = v.boolean; return 0;
    case KI_CONTROL_RADIOS_CUTOFF: {
      KtFloat c = v.flt;
      // A negative cutoff is reported as severe but does not fail the call: 0 is stored and 0
      // returned.
      if (c < 0.0f) {
        ki::diagnostic(kSevere, kDiagNegativeCutoff, kModule, static_cast<KtDouble>(c));
        c = 0.0f;
      }
      s.cutoff = c;
      // The threshold follows from the cutoff and the light still unshot at the start, spread over
      // the area. With a cutoff of 30, an unshot amount of 1000 and an area of 10 it is 30000 /
      // 3000 = 10. Before there is any area the division is skipped and the threshold keeps its
      // value.
      if (s.total_element_area > 0.0f) s.threshold = c * s.initial_unshot / (s.total_element_area * 300.0f);
      return 0;
    }
    case KI_CONTROL_RADIOS_CONVERGENCE:
      // Written as a negated range so that a NaN, which fails both comparisons, is refused as
      // well. Both ends, 0 and 100, are accepted.
      if (!(v.flt >= 0.0f && v.flt <= 100.0f)) return kBad;
      s.convergence = v.flt;
      return 0;
    case KI_CONTROL_RADIOS_SOURCES_PER_STEP:
      // Several sources per step and an overshoot exclude each other. Going back to one source is
      // accepted at any time, and 0 counts as one; a larger number while overshoot is on only
      // warns and keeps the old value. To change over, a caller must turn the overshoot off first.
      if (v.nat32 <= 1) {
        s.sources_per_step = 1;
      } else if (s.overshoot > 0.0f) {
        ki::diagnostic(kWarning, kDiagExclusive, kModule);
      } else {
        s.sources_per_step = v.nat32;
      }
      return 0;
    case KI_CONTROL_RADIOS_RATIO:
      // A value outside the range is not moved to the nearest end but replaced by 0.2, so 1.0
      // gives 0.2 and not 0.999. A NaN fails the test and ends there too.
      if (v.flt >= 0.001f && v.flt <= 0.999f) {
        s.ratio = v.flt;
      } else {
        ki::diagnostic(kWarning, kDiagRatioRange, kModule, KtDouble{0.2});
        s.ratio = 0.2f;
      }
      return 0;
    case KI_CONTROL_RADIOS_MIDPOINTS:
      // The setting decides where received light is kept: ks_rp_patch_energy_stats reads one delta
      // entry per element with midpoints, and the three vertices without. A change after the start
      // would make it read the wrong store, so it is ignored with a warning and the call still
      // returns 0.
      if (s.flags != kFresh) {
        ki::diagnostic(kWarning, kDiagMidpointsLate, kModule);
        return 0;
      }
      s.midpoints = v.boolean;
      return 0;
    // The caller's own record is passed on, and set_units writes the translated code into it.
    case KI_CONTROL_RADIOS_UNITS: return set_units(*value);
    case KI_CONTROL_RADIOS_UNIT_SCALE: {
      // Sent from a copy, so the caller's record is untouched, unlike with the units above.
      _data sent = *value;
      return KiControlSet(KI_CONTROL_UNITS_SCALE, &sent);
    }
    case KI_CONTROL_RADIOS_REFLECTANCE: s.reflectance = static_cast<struct _KtShader *>(v.ptr); return 0;
    case KI_CONTROL_RADIOS_MAX_INCLUDES_EMITTERS:
      // Compared as truth values, since any nonzero word means on. Only a real change makes the
      // stored maximum out of date; it is then evaluated again at the next read.
      if ((v.boolean != 0) != (s.max_includes_emitters != 0)) s.max_radiosity_valid = false;
      s.max_includes_emitters = v.boolean;
      return 0;
    // Steps below 10, including 0, are raised to 10.
    case KI_CONTROL_RADIOS_PROGRESS_STEP: s.progress_step = v.nat32 < 10 ? 10 : v.nat32; return 0;
    case KI_CONTROL_RADIOS_REFINEMENT: return install_global(s, static_cast<KtRadiosityRefinement *>(v.ptr));
    case KI_CONTROL_RADIOS_TIME_LIMIT: s.time_limit = v.flt; return 0;
    case KI_CONTROL_RADIOS_BOUNDS:
      for (int i = 0; i < 6; ++i) s.bounds[i] = v.floats[i];
      // Must follow the copy, because the flag is computed from the stored box. Patches already
      // made are not revisited here; ks_rp_patch_new_poly applies the bounds when it makes or
      // refreshes one.
      s.bounds_in_force = in_force(s.bounds);
      return 0;
    case KI_CONTROL_RADIOS_HIGHLIGHT_FLAGS: s.highlight_flags = v.bits; return 0;
    case KI_CONTROL_RADIOS_HIGHLIGHT_COLOUR:
      // Negative channels become 0, while values above 1 are kept.
      s.highlight_colour = KtColour{v.colour.r < 0 ? 0.0f : v.colour.r, v.colour.g < 0 ? 0.0f : v.colour.g,
                                    v.colour.b < 0 ? 0.0f : v.colour.b};
      return 0;
    // Only the two lowest bits are kept, so 7 is stored as 3.
    case KI_CONTROL_RADIOS_PERCENT_MODE: s.percent_mode = v.bits & 3u; return 0;
    case KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO:
      // Stored squared, and the get function takes the root again: 0.5 is kept as 0.25 and read
      // back as 0.5. Code that uses the field directly has to compare it with squared ratios. The
      // ends 0 and 1 are their own squares.
      s.min_transfer_ratio = v.flt < 0.0f ? 0.0f : v.flt > 1.0f ? 1.0f : v.flt * v.flt;
      return 0;
    case KI_CONTROL_RADIOS_MAX_BOUNCES: s.max_bounces = v.nat32 > 255 ? 255 : v.nat32; return 0;
    case KI_CONTROL_RADIOS_OVERSHOOT:
      // Zero, a negative number or a NaN turns the overshoot off, and this is tested first so that
      // it works whatever the number of sources. A positive value is refused with a warning while
      // several sources are shot per step; otherwise it is held between 1 and 2, so 0.5 becomes 1
      // and 3 becomes 2.
      if (!(v.flt > 0.0f)) {
        s.overshoot = 0.0f;
      } else if (s.sources_per_step > 1) {
        ki::diagnostic(kWarning, kDiagExclusive, kModule);
      } else {
        s.overshoot = v.flt < 1.0f ? 1.0f : v.flt > 2.0f ? 2.0f : v.flt;
      }
      return 0;
    case KI_CONTROL_RADIOS_DEBUG:
      s.debug = v.boolean;
      // The setting is kept twice, in the state and in the module's globals. Both must be written
      // together, since the get function reports only the state's copy.
      ks_ra_globals().debug = v.boolean != 0;
      return 0;
    case KI_CONTROL_RADIOS_SOLUTION_FILE: s.solution_file = v.ptr; return 0;
    // Reached by a key that the table lists as settable but that has no case above.
    default: return kBad;
  }
}

/* ---- reading ---------------------------------------------------------------------------------------------------------- */

KtStatus rp_entry_control_get(KtNat32 id, _data *out) {
  // Ids are resolved in the same order as for a set. The key table is not consulted, so a key can
  // be read as soon as it has a case in the switch below.
  State *sp = ks_ra_state();
  if (!sp || !out) return kBad;
  State &s = *sp;
  id = first_name(id);
  if (const Obsolete *o = obsolete_of(id)) {
    name_replacement(*o);
    // The one obsolete key that still answers: how many steps all primaries need.
    if (id == KI_CONTROL_RADIOS_PRIMARY_STEPS) return answer(out, ki::data_nat32(s.steps_all_primaries));
    return kObsolete;
  }
  // Reading through an older key gives no forwarding warning; only a set does.
  if (const Forwarded *f = forwarded_of(id)) return KiRadiosityRefinementGetCriterion(s.default_criteria, f->criterion, out);
  switch (id) {
    case KI_CONTROL_RAD_NUM_STEPS: return answer(out, ki::data_nat32(s.step_count));
    case KI_CONTROL_RAD_SHADOWS: return answer(out, ki::data_bool(s.shadows));
    case KI_CONTROL_RAD_QUALITY: {
      _data q = ki::data_none();
      const KtStatus st = KiRadiosityRefinementGetCriterion(s.default_criteria, KI_RP_CRIT_QUALITY, &q);
      // Any nonzero status, a warning included, is returned before the caller's record is written.
      if (st) return st;
      return answer(out, q);
    }
    case KI_CONTROL_RAD_VIEW_DEPENDENT: return answer(out, ki::data_bool(s.view_dependent));
    case KI_CONTROL_RAD_AMBIENT: return answer(out, ki::data_bool(s.ambient));
    case KI_CONTROL_RAD_STEPS_DONE: {
      // A step in progress contributes its whole part: 12 sources shot and a fraction of 2.7 give
      // 14. The test against 0 keeps a negative fraction from being converted to an unsigned
      // number.
      const KtFloat f = s.step_fraction > 0.0f ? std::floor(s.step_fraction) : 0.0f;
      return answer(out, ki::data_nat32(s.sources_shot + static_cast<KtNat32>(f)));
    }
    case KI_CONTROL_RADIOS_AMBIENT_RADIOSITY: return answer(out, colour(ks_ra_globals().ambient));
    case KI_CONTROL_RADIOS_MAX_RADIOSITY:
      // Evaluated on demand: every shot makes the last one out of date.
      if (!s.max_radiosity_valid) ks_rp_eval_max_rad(s);
      // Tested a second time because the evaluation may fail to produce a maximum. The caller then
      // gets black together with a failing status, so the status has to be checked before the
      // colour is used.
      if (!s.max_radiosity_valid) {
        answer(out, colour(KtColour{0, 0, 0}));
        return KI_STATUS_FAIL;
      }
      return answer(out, colour(s.max_radiosity));
    case KI_CONTROL_RADIOS_CUTOFF: return answer(out, ki::data_float(s.cutoff));
    case KI_CONTROL_RADIOS_CONVERGENCE: return answer(out, ki::data_float(s.convergence));
    case KI_CONTROL_RADIOS_SOURCES_PER_STEP: return answer(out, ki::data_nat32(s.sources_per_step));
    case KI_CONTROL_RADIOS_RATIO: return answer(out, ki::data_float(s.ratio));
    case KI_CONTROL_RADIOS_MIDPOINTS: return answer(out, ki::data_bool(s.midpoints));
    case KI_CONTROL_RADIOS_PERCENT_DONE:
      // A solution that was ended by time reads as complete, whatever percentage it had reached.
      return answer(out, ki::data_float(s.converged_by_time ? 100.0f : s.percent_done));
    // The kernel holds the unit, so its own code comes back: a set with 9 is read as
    // KI_UNITS_MICROMETRES.
    case KI_CONTROL_RADIOS_UNITS: return KiControlGet(KI_CONTROL_UNITS, out);
    case KI_CONTROL_RADIOS_UNIT_SCALE: return KiControlGet(KI_CONTROL_UNITS_SCALE, out);
    case KI_CONTROL_RADIOS_REFLECTANCE: return answer(out, ki::data_ptr(s.reflectance));
    case KI_CONTROL_RADIOS_NUM_PRIMARIES:
      // While a step is shot or waits to be resumed the stored count is the one; else
      // the sources behind the cursor are counted again.
      if (s.flags != kShooting && !ks_ra_sources().in_flight && s.primaries_to_go != 0)
        s.primaries_to_go = ks_rp_primaries_2go();
      // A stored count of 0 is final: it skips the recount above and is answered directly.
      return answer(out, ki::data_nat32(s.primaries_to_go));
    case KI_CONTROL_RADIOS_ELEMENT_COUNT: return answer(out, ki::data_nat32(s.elements));
    case KI_CONTROL_RADIOS_MAX_INCLUDES_EMITTERS: return answer(out, ki::data_bool(s.max_includes_emitters));
    case KI_CONTROL_RADIOS_MESHING_DONE: return answer(out, ki::data_float(s.meshing_done));
    case KI_CONTROL_RADIOS_PROGRESS_STEP: return answer(out, ki::data_nat32(s.progress_step));
    case KI_CONTROL_RADIOS_PATCH_COUNT: return answer(out, ki::data_nat32(s.patches));
    case KI_CONTROL_RADIOS_STEP_PENDING: return answer(out, ki::data_bool(s.step_fraction > 0.0f ? 1 : 0));
    case KI_CONTROL_RADIOS_REFINEMENT: return answer(out, ki::data_ptr(s.global_criteria));
    case KI_CONTROL_RADIOS_ELAPSED:
      // The current run up to its last update, plus what earlier runs added. With a start at 100,
      // an update at 130 and 45 accumulated the answer is 75, and it stands still between updates.
      // The cast to float comes last, so that large clock values are subtracted before precision
      // is lost.
      return answer(out, ki::data_float(static_cast<KtFloat>(s.last_update_time - s.start_time + s.accumulated_time)));
    case KI_CONTROL_RADIOS_TIME_LIMIT: return answer(out, ki::data_float(s.time_limit));
    case KI_CONTROL_RADIOS_BOUNDS: {
      _data b = ki::data_none();
      b.type = KI_TYPE_BOUNDS;
      // The stored box is given as it is, even when it is too small to be in force, so six zeros
      // mean that there are no bounds.
      for (int i = 0; i < 6; ++i) b.value.floats[i] = s.bounds[i];
      return answer(out, b);
    }
    case KI_CONTROL_RADIOS_HIGHLIGHT_FLAGS: return answer(out, ki::data_bits(s.highlight_flags));
    case KI_CONTROL_RADIOS_HIGHLIGHT_COLOUR: return answer(out, colour(s.highlight_colour));
    case KI_CONTROL_RADIOS_PERCENT_MODE: return answer(out, ki::data_bits(s.percent_mode));
    // Undoes the squaring done when the ratio was set, so that the caller sees the value it gave,
    // after clamping.
    case KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO: return answer(out, ki::data_float(std::sqrt(s.min_transfer_ratio)));
    case KI_CONTROL_RADIOS_MAX_BOUNCES: return answer(out, ki::data_nat32(s.max_bounces));
    case KI_CONTROL_RADIOS_OVERSHOOT: return answer(out, ki::data_float(s.overshoot));
    case KI_CONTROL_RADIOS_BOUNCING_PATCH_COUNT: return answer(out, ki::data_nat32(s.bouncing_patches));
    case KI_CONTROL_RADIOS_DEBUG: return answer(out, ki::data_bool(s.debug));
    case KI_CONTROL_RADIOS_SOLUTION_FILE: return answer(out, ki::data_ptr(s.solution_file));
    default: return kBad;
  }
}

}  // namespace rp
