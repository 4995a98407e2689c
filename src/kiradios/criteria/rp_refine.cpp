// Refinement criteria: the reference-counted criteria object, setting, reading and
// unsetting its criteria with their limits and derived sizes, the quality presets
// applied to an object, and the module part that owns the free list, the default
// and the effective criteria and the pointer to the installed global criteria.

#include <cmath>

#include "rp_internal.h"

// Keeps the criteria objects and the rules for changing them. In each object setbits records which
// criteria were set, while bits holds the boolean values, the mesh bits and whether a derived size
// is current; derived sizes start at -1. The public setter checks the id and type, then store
// applies the limits of that criterion, and a quality goes back through the same setter once for
// each preset value. Objects come from the free list in State, so ks_rp_init_refs has to run
// before one can be created, and the last release returns an object to that list.
const KtRadiosityRefinement rp::kTemplate = {
    .bits = 0xC0315u,  // adaptive meshing, mesh bits 1 and 4, receive, bounce, both occluders
    .setbits = 0,
    .mesh_accu = 0.3f,
    .min_area = 0.01f,
    .min_area_eps = -1.0f,
    .min_pat_area = 0.0f,
    .min_pat_area_eps = -1.0f,
    .max_area = 3.18f,
    .max_edge_len = -1.0f,
    .max_elt_area = 3.18f,
    .max_elt_edge_len = -1.0f,
    .num_pats = 0,
    .init_elts = 0,
    .max_elts = 0,
    .min_samples = 1,
    .max_samples = 1,
    .quality = 2,
    .ref_count = 1,
    .min_samples_index = 0,
    .ff_accu = 0,
};

namespace rp {
namespace {

using R = KtRadiosityRefinement;

constexpr KtNat32 kDiagDebug = 789, kDiagFfAccuracy = 790, kDiagSetUnknown = 791, kDiagGetUnknown = 792,
                  kDiagUnsetUnknown = 844, kDiagGlobalConflict = 1321;
constexpr KtStatus kDebugFailed = KI_STATUS_ERROR | KI_STATUS_DEBUG | 0x20u;  // 0x50000020

// One criterion: the type of its value, its set bit and, for a boolean, its value bit.
struct Criterion {
  KtType type;
  KtNat32 set_bit;
  KtNat32 value_bit;
};
constexpr Criterion kNone{KI_TYPE_NULL, 0, 0};
// Indexed by the criterion's id, so the order is fixed and the entry for 12 has to stay as a place
// holder.
constexpr Criterion kCriteria[] = {
    {KI_TYPE_BOOLEAN, kSetAdaptive, kBitAdaptive},                 // 0 adaptive meshing
    {KI_TYPE_BOOLEAN, kSetKeepEdges, kBitKeepEdges},               // 1 keep edges
    {KI_TYPE_FLOAT, kSetMeshAccuracy, 0},                          // 2 mesh accuracy
    {KI_TYPE_FLOAT, kSetMinArea, 0},                               // 3 minimum area
    {KI_TYPE_FLOAT, kSetMaxArea, 0},                               // 4 maximum area
    {KI_TYPE_NAT32, kSetNumPatches, 0},                            // 5 number of patches
    {KI_TYPE_NAT32, kSetInitElements, 0},                          // 6 initial elements
    {KI_TYPE_NAT32, kSetMaxElements, 0},                           // 7 maximum elements
    {KI_TYPE_NAT32, kSetMinSamples, 0},                            // 8 minimum samples
    {KI_TYPE_NAT32, kSetMaxSamples, 0},                            // 9 maximum samples
    {KI_TYPE_ENUM, kSetFfAccuracy, 0},                             // 10 form-factor accuracy
    {KI_TYPE_NAT32, kSetQuality, 0},                               // 11 quality
    kNone,                                                         // 12 none
    {KI_TYPE_FLOAT, kSetMaxEltArea, 0},                            // 13 maximum element area
    {KI_TYPE_BOOLEAN, kSetRemoveAreaDirect, kBitRemoveAreaDirect}, // 14 remove area direct
    {KI_TYPE_BITFIELD, kSetMeshBits, 0},                           // 15 mesh bits
    {KI_TYPE_BOOLEAN, kSetReceive, kBitReceive},                   // 16 receive radiosity
    {KI_TYPE_BOOLEAN, kSetBounce, kBitBounce},                     // 17 bounce radiosity
    {KI_TYPE_BOOLEAN, kSetDoubleSided, kBitDoubleSided},           // 18 double sided
    {KI_TYPE_BITFIELD, 0, 0},                                      // 19 set bits, read only
    {KI_TYPE_BOOLEAN, kSetAbsolute, kBitAbsolute},                 // 20 absolute size
    {KI_TYPE_FLOAT, kSetMinPatArea, 0},                            // 21 minimum patch area
    {KI_TYPE_BOOLEAN, kSetDirectOccluder, kBitDirectOccluder},     // 22 direct occluder
    {KI_TYPE_BOOLEAN, kSetIndirectOccluder, kBitIndirectOccluder}, // 23 indirect occluder
};
constexpr KtNat32 kLastCriterion = KI_RP_CRIT_INDIRECT_OCCLUDER;

// Also serves as the bounds check for kCriteria: the public calls index the table after this test
// has passed.
bool settable(KtNat32 id) { return id <= kLastCriterion && id != 12 && id != KI_RP_CRIT_SET_BITS; }

/* ---- area criteria ------------------------------------------------------------------------------ */

// An area criterion, its derived value (an epsilon or an edge length) and its bits.
struct Area {
  KtNat32 id;
  KtFloat R::*value;
  KtFloat R::*derived;
  KtNat32 valid_bit;
  KtNat32 set_bit;
  bool edge;
};
constexpr Area kMinArea{KI_RP_CRIT_MIN_AREA, &R::min_area, &R::min_area_eps, kBitMinAreaValid, kSetMinArea, false};
constexpr Area kMaxEltArea{KI_RP_CRIT_MAX_ELT_AREA, &R::max_elt_area, &R::max_elt_edge_len, kBitMaxEltEdgeValid,
                           kSetMaxEltArea, true};
constexpr Area kMinPatArea{KI_RP_CRIT_MIN_PAT_AREA, &R::min_pat_area, &R::min_pat_area_eps, kBitMinPatAreaValid,
                           kSetMinPatArea, false};
constexpr Area kMaxArea{KI_RP_CRIT_MAX_AREA, &R::max_area, &R::max_edge_len, kBitMaxEdgeValid, kSetMaxArea, true};
// The order in which a change of absolute size applies the set areas again.
constexpr const Area *kAreas[] = {&kMinArea, &kMaxEltArea, &kMinPatArea, &kMaxArea};

KtFloat derive(const Area &a, double area) {
  return static_cast<KtFloat>(a.edge ? std::sqrt(area * kEdgeSquarePerArea) : area);
}

// Stores an area and keeps its derived size in step. An absolute area is converted at once. A
// relative one depends on the scene size, so its derived size goes back to -1 with the valid bit
// off, to be worked out later, and its value is held to 0..100 percent.
void set_area(R *r, const Area &a, KtFloat v) {
  if (!(v >= 0.0f)) v = 0.0f;  // negative (or not a number): 0
  if (r->bits & kBitAbsolute) {
    r->*a.derived = derive(a, v);
    r->bits |= a.valid_bit;
  } else {
    r->*a.derived = -1.0f;
    r->bits &= ~a.valid_bit;
    if (v >= 100.0f) v = 100.0f;
  }
  r->*a.value = v;
  r->setbits |= a.set_bit;
}

const Area *area_of(KtNat32 id) {
  for (const Area *a : kAreas)
    if (a->id == id) return a;
  return nullptr;
}

void set_absolute(R *r, bool on) {
  const bool before = (r->bits & kBitAbsolute) != 0;
  r->bits = on ? (r->bits | kBitAbsolute) : (r->bits & ~kBitAbsolute);
  r->setbits |= kSetAbsolute;
  if (before == on) return;
  // The new kind is already in bits, where set_area reads it, so each set area is converted by the
  // new rule. An absolute area of 250 turned relative becomes 100, and turning it back does not
  // restore 250.
  for (const Area *a : kAreas)
    if (r->setbits & a->set_bit) set_area(r, *a, r->*a->value);
}

/* ---- counts, samples and the checks on the global criteria ------------------------------------------------ */

bool is_installed_global(const R *r) {
  const State *s = ks_ra_state();
  return s && s->global_criteria == r;
}

void global_conflict(const R *r, const char *criterion, const char *first, const char *second) {
  ki::diagnostic(kWarning, kDiagGlobalConflict, kModule, static_cast<const void *>(r), criterion, first, second);
}

// The mesh bits come as an argument because, when they are the criterion being set, the new ones
// are not in the object yet.
void check_num_patches(const R *r, KtNat32 mesh_bits) {
  if (mesh_bits & 0x2) global_conflict(r, "KI_RP_CRIT_NUM_PATCHES", "per primitive", "globally");
}
void check_init_elements(const R *r, KtNat32 mesh_bits) {
  if (mesh_bits & 0x8) global_conflict(r, "KI_RP_CRIT_INIT_ELEMENTS", "per primitive", "globally");
}

KtNat32 mesh_bits_of(const R *r) { return (r->bits >> kMeshBitsShift) & 0xFu; }

// Holds a count in 1..64: 0 gives 1 and 100 gives 64.
KtNat32 samples(KtNat32 n) { return n == 0 ? 1 : n > 64 ? 64 : n; }

void set_min_samples(R *r, KtNat32 n) {
  n = samples(n);
  r->min_samples = n;
  r->setbits |= kSetMinSamples;
  // The latest call wins: a minimum of 8 set over a maximum of 3 gives 8 and 8, while
  // set_max_samples with 3 over a minimum of 8 gives 3 and 3. A limit moved this way counts as set
  // too.
  if (r->max_samples < n) {
    r->max_samples = n;
    r->setbits |= kSetMaxSamples;
  }
  r->min_samples_index = ks_rp_sort_sampling(n);
}

void set_max_samples(R *r, KtNat32 m) {
  m = samples(m);
  r->max_samples = m;
  r->setbits |= kSetMaxSamples;
  if (r->min_samples > m) {
    r->min_samples = m;
    r->setbits |= kSetMinSamples;
  }
}

/* ---- the quality presets -------------------------------------------------------------------------------- */

struct Preset {
  KtBoolean adaptive;
  KtFloat mesh_accuracy, min_area, min_pat_area, max_area;
  KtNat32 min_samples, max_samples;
  KtEnum ff_accuracy;
};
// One row for each quality from 0 to 9, in the units the setter takes, so a mesh accuracy of 30 is
// a percentage and is stored as 0.3. Row 2 gives the values kTemplate starts with.
constexpr Preset kPresets[10] = {
    {0, 0, 0.05f, 0, 7.0f, 1, 1, 0},       {1, 20, 0.025f, 0, 4.72f, 1, 1, 0},
    {1, 30, 0.01f, 0, 3.18f, 1, 1, 0},     {1, 35, 0.005f, 0, 2.14f, 1, 3, 1},
    {1, 40, 0.0035f, 0, 1.44f, 1, 3, 1},   {1, 45, 0.002f, 0, 0.97f, 3, 3, 1},
    {1, 50, 0.001f, 0, 0.65f, 3, 6, 2},    {1, 55, 0.00075f, 0, 0.44f, 3, 6, 2},
    {1, 60, 0.0005f, 0, 0.3f, 3, 9, 2},    {1, 65, 0.00025f, 0, 0.2f, 3, 10, 2},
};

// The setter compares the type tag exactly, so a plain NAT32 would be refused for an enum
// criterion.
_data enum_value(KtEnum v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}

KtStatus set(R *r, KtNat32 id, _data v) { return KiRadiosityRefinementSetCriterion(r, id, &v); }

/* ---- the value of a criterion ------------------------------------------------------------------------------ */

KtStatus store(R *r, KtNat32 id, const _data &v) {
  // The caller must have checked id and the type of v. Cases that break share the set bit written
  // at the end; the area, sample and absolute-size cases return early because their helpers mark
  // the set bits themselves.
  const Criterion &c = kCriteria[id];
  switch (id) {
    case KI_RP_CRIT_MESH_ACCURACY: {
      KtFloat p = v.value.flt;
      // Written as a negated test so that a NaN becomes 0 as well.
      if (!(p > 0.0f)) p = 0.0f;
      if (p >= 100.0f) p = 100.0f;
      r->mesh_accu = p * 0.01f;
      break;
    }
    case KI_RP_CRIT_MIN_AREA:
    case KI_RP_CRIT_MAX_AREA:
    case KI_RP_CRIT_MAX_ELT_AREA:
    case KI_RP_CRIT_MIN_PAT_AREA: set_area(r, *area_of(id), v.value.flt); return 0;
    case KI_RP_CRIT_NUM_PATCHES:
      if (is_installed_global(r) && (r->setbits & kSetMeshBits)) check_num_patches(r, mesh_bits_of(r));
      r->num_pats = v.value.nat32;
      break;
    case KI_RP_CRIT_INIT_ELEMENTS:
      if (is_installed_global(r) && (r->setbits & kSetMeshBits)) check_init_elements(r, mesh_bits_of(r));
      r->init_elts = v.value.nat32;
      break;
    case KI_RP_CRIT_MAX_ELEMENTS:
      // A count above 1 means the installed global object is held in more than one place; the
      // warning does not stop the store.
      if (is_installed_global(r) && __atomic_load_n(&r->ref_count, __ATOMIC_ACQUIRE) > 1)
        global_conflict(r, "KI_RP_CRIT_MAX_ELEMENTS", "globally", "per primitive");
      r->max_elts = v.value.nat32;
      break;
    case KI_RP_CRIT_MIN_SAMPLES: set_min_samples(r, v.value.nat32); return 0;
    case KI_RP_CRIT_MAX_SAMPLES: set_max_samples(r, v.value.nat32); return 0;
    case KI_RP_CRIT_FF_ACCURACY:
      if (v.value.enumeration > 2) return ki::diagnostic(kBad, kDiagFfAccuracy, kModule, v.value.enumeration);
      r->ff_accu = v.value.enumeration;
      break;
    // Limited here because ks_rp_set_ref_from_qual holds just its table index to 9 and records the
    // number as passed.
    case KI_RP_CRIT_QUALITY: return ks_rp_set_ref_from_qual(r, v.value.nat32 > 9 ? 9 : v.value.nat32);
    case KI_RP_CRIT_MESH_BITS: {
      const KtNat32 bits = v.value.bits & 0xFu;
      if (is_installed_global(r)) {
        if (r->setbits & kSetNumPatches) check_num_patches(r, bits);
        if (r->setbits & kSetInitElements) check_init_elements(r, bits);
      }
      r->bits = (r->bits & ~kBitsMesh) | (bits << kMeshBitsShift);
      break;
    }
    case KI_RP_CRIT_ABSOLUTE_SIZE: set_absolute(r, v.value.boolean != 0); return 0;
    default:  // the booleans
      // Off is stored as a cleared value bit with the set bit on, which keeps it apart from a flag
      // that was not set.
      r->bits = v.value.boolean ? (r->bits | c.value_bit) : (r->bits & ~c.value_bit);
      break;
  }
  r->setbits |= c.set_bit;
  return 0;
}

}  // namespace

/* ---- module-wide helpers ------------------------------------------------------------------------------------ */

KtNat32 ks_rp_sort_sampling(double wanted) {
  // Each bound lies half a sample above the midpoint of two neighbouring set sizes.
  static constexpr double kBounds[] = {2.5, 4, 5.5, 8, 10, 13, 16, 19, 23.5, 27, 32.5, 41, 47.5, 52.5, 60};
  // The row is the number of bounds not above the wanted count: 3 passes 2.5 and stops at 4,
  // giving row 1, while exactly 4 gives row 2. From 60 on it is 15.
  KtNat32 row = 0;
  for (double bound : kBounds) {
    if (wanted < bound) return row;
    ++row;
  }
  return row;
}

KtStatus ks_rp_set_ref_from_qual(R *r, KtNat32 q) {
  const Preset &p = kPresets[q > 9 ? 9 : q];
  r->quality = q;
  r->setbits |= kSetQuality;
  // Each value goes through the public setter, so its limits and conflict warnings apply. On an
  // object with absolute sizes the preset areas are therefore taken as scene units and not as
  // percentages. A failing set does not stop the rest; the statuses are combined.
  KtStatus s = set(r, KI_RP_CRIT_ADAP_MESHING, ki::data_bool(p.adaptive));
  s |= set(r, KI_RP_CRIT_MESH_ACCURACY, ki::data_float(p.mesh_accuracy));
  s |= set(r, KI_RP_CRIT_MIN_AREA, ki::data_float(p.min_area));
  s |= set(r, KI_RP_CRIT_MIN_PAT_AREA, ki::data_float(p.min_pat_area));
  s |= set(r, KI_RP_CRIT_MAX_AREA, ki::data_float(p.max_area));
  s |= set(r, KI_RP_CRIT_MAX_ELT_AREA, ki::data_float(p.max_area));
  s |= set(r, KI_RP_CRIT_MIN_SAMPLES, ki::data_nat32(p.min_samples));
  s |= set(r, KI_RP_CRIT_MAX_SAMPLES, ki::data_nat32(p.max_samples));
  s |= set(r, KI_RP_CRIT_FF_ACCURACY, enum_value(p.ff_accuracy));
  return s;
}

void ks_rp_ref_hold(R *r) {
  if (r) __atomic_add_fetch(&r->ref_count, 1u, __ATOMIC_ACQ_REL);
}

KtStatus ks_rp_ref_release(R *r) {
  if (!r) return 0;
  // The atomic result lets a single caller see 0 and free the object. Without a module or list
  // there is nothing to return it to, and the release still succeeds.
  if (__atomic_sub_fetch(&r->ref_count, 1u, __ATOMIC_ACQ_REL) != 0) return 0;
  State *s = ks_ra_state();
  return s && s->refinements ? KiFreeListDeallocate(s->refinements, r) : 0;
}

KtStatus ks_rp_ref_validate_global(State &s, R *r) {
  if (!r) return kBad;
  // Marked before the checks, so the object counts as global even when the call ends with
  // kNoScene.
  r->bits |= kBitGlobal;
  constexpr KtNat32 kAllValid = kBitMinAreaValid | kBitMaxEdgeValid | kBitMaxEltEdgeValid | kBitMinPatAreaValid;
  // With the four sizes valid no scene size is needed, so criteria whose areas were all set as
  // absolute pass before there is a scene.
  if ((r->bits & kAllValid) == kAllValid) return 0;
  if (!s.scene_size_valid) return kNoScene;
  const double scale = static_cast<double>(s.scene_size) * 0.01;
  for (const Area *a : kAreas) {
    if (r->bits & a->valid_bit) continue;
    // With a scene size of 50 the scale is 0.5, and an area of 0.01 becomes 0.005 before any edge
    // length is taken from it.
    r->*a->derived = derive(*a, static_cast<double>(r->*a->value) * scale);
    r->bits |= a->valid_bit;
  }
  return 0;
}

/* ---- the module part ------------------------------------------------------------------------------------------ */

KtStatus ks_rp_init_refs(State &s) {
  // A second start would lose the existing list and the objects in it.
  if (s.refinements) return kBad;
  s.refinements = KiFreeListCreate(KI_FREELIST_RADIOS_REFINEMENT, sizeof(R));
  if (!s.refinements) return KI_COND_NO_MEMORY;
  s.default_criteria = static_cast<R *>(KiFreeListAllocate(s.refinements));
  s.effective = static_cast<R *>(KiFreeListAllocate(s.refinements));
  // The list and whichever object was made stay in the state; ks_rp_term_refs copes with either
  // object being null.
  if (!s.default_criteria || !s.effective) return kNoMemory;
  *s.default_criteria = kTemplate;
  // A merge copies this bit into the effective criteria and relies on it to mark a global maximum
  // as a budget of the scene.
  s.default_criteria->bits |= kBitGlobal;
  *s.effective = kTemplate;
  s.global_criteria = nullptr;
  s.primitives_with_criteria = 0;
  s.refinement_declared = false;
  return 0;
}

KtStatus ks_rp_reset_refs(State &s, KtNat32 reset) {
  if (!s.refinements) return kBad;
  if (const KtStatus p = KiFreeListPurge(s.refinements)) return p;
  // Resetting the solution keeps the criteria; another kind of reset brings back the defaults and
  // forgets the global object.
  if (reset != KI_PROCESS_RADIOS_RESET_SOLUTION) {
    *s.default_criteria = kTemplate;
    s.default_criteria->bits |= kBitGlobal;
    s.global_criteria = nullptr;  // the application's object itself is left alone
  }
  return 0;
}

KtStatus ks_rp_term_refs(State &s) {
  if (!s.refinements) return kBad;
  KtStatus st = 0;
  // The objects go back before the list that owns them is destroyed. The global object is not
  // released here; its pointer is just cleared.
  if (s.default_criteria) st |= KiFreeListDeallocate(s.refinements, s.default_criteria);
  if (s.effective) st |= KiFreeListDeallocate(s.refinements, s.effective);
  st |= KiFreeListDestroy(s.refinements);
  s.refinements = nullptr;
  s.default_criteria = s.effective = s.global_criteria = nullptr;
  s.primitives_with_criteria = 0;
  return st;
}

}  // namespace rp

/* ---- the public interface --------------------------------------------------------------------------------------- */

using rp::kBad;

KI_API KtRadiosityRefinement *KiRadiosityRefinementCreate(void) {
  rp::State *s = rp::ks_ra_state();
  if (!s || !s->refinements) return nullptr;
  auto *r = static_cast<KtRadiosityRefinement *>(KiFreeListAllocate(s->refinements));
  // The template has a count of 1, which is the caller's own reference, and no set bits, so the
  // new object changes nothing in a merge until a criterion is set.
  if (r) *r = rp::kTemplate;
  return r;
}

KI_API KtRadiosityRefinement *KiRadiosityRefinementCopy(KtRadiosityRefinement *from) {
  rp::State *s = rp::ks_ra_state();
  if (!from || !s || !s->refinements) return nullptr;
  auto *r = static_cast<KtRadiosityRefinement *>(KiFreeListAllocate(s->refinements));
  if (!r) return nullptr;
  *r = *from;
  // The count and the released mark belong to one object and not to its criteria. Copied along,
  // they could keep the copy from being freed at its last release, or make
  // KiRadiosityRefinementDestroy refuse it.
  r->ref_count = 1;
  r->bits &= ~rp::kBitReleased;
  return r;
}

KI_API KtStatus KiRadiosityRefinementDestroy(KtRadiosityRefinement *r) {
  // The application's reference can be given up once: a second call, while primitives still hold
  // the object, finds the mark and is refused.
  if (!r || !rp::ks_ra_state() || (r->bits & rp::kBitReleased)) return kBad;
  // Marked first, as the release may free the object.
  r->bits |= rp::kBitReleased;
  return rp::ks_rp_ref_release(r);
}

KI_API KtStatus KiRadiosityRefinementSetCriterion(KtRadiosityRefinement *r, KtNat32 id, const _data *value) {
  if (!r) return kBad;
  if (!value || value->type == KI_TYPE_NULL) return KiRadiosityRefinementUnSetCriterion(r, id);
  if (!rp::settable(id)) return ki::diagnostic(kBad, rp::kDiagSetUnknown, rp::kModule, id);
  if (value->type != rp::kCriteria[id].type) return kBad;
  return rp::store(r, id, *value);
}

KI_API KtStatus KiRadiosityRefinementUnSetCriterion(KtRadiosityRefinement *r, KtNat32 id) {
  if (!r) return kBad;
  if (!rp::settable(id)) return ki::diagnostic(kBad, rp::kDiagUnsetUnknown, rp::kModule, id);
  if (id == KI_RP_CRIT_QUALITY) {
    // Quality takes the criteria its preset wrote with it (minimum patch area stays).
    if (r->setbits & rp::kSetQuality) r->setbits &= ~rp::kSetByQuality;
    return 0;
  }
  // Just the set bit goes; the value stays, and KiRadiosityRefinementGetCriterion still returns
  // it.
  r->setbits &= ~rp::kCriteria[id].set_bit;
  return 0;
}

KI_API KtStatus KiRadiosityRefinementGetCriterion(KtRadiosityRefinement *r, KtNat32 id, _data *out) {
  if (!r || !out) return kBad;
  if (id == 12 || id > rp::kLastCriterion) return ki::diagnostic(kBad, rp::kDiagGetUnknown, rp::kModule, id);
  // Filled in locally and copied out at the end, so a refused id leaves the caller's value
  // untouched.
  _data v = ki::data_none();
  v.type = rp::kCriteria[id].type;
  switch (id) {
    case KI_RP_CRIT_MESH_ACCURACY: v.value.flt = r->mesh_accu * 100.0f; break;
    // The area as stored after its limits, not the derived size.
    case KI_RP_CRIT_MIN_AREA: v.value.flt = r->min_area; break;
    case KI_RP_CRIT_MAX_AREA: v.value.flt = r->max_area; break;
    case KI_RP_CRIT_MAX_ELT_AREA: v.value.flt = r->max_elt_area; break;
    case KI_RP_CRIT_MIN_PAT_AREA: v.value.flt = r->min_pat_area; break;
    case KI_RP_CRIT_NUM_PATCHES: v.value.nat32 = r->num_pats; break;
    case KI_RP_CRIT_INIT_ELEMENTS: v.value.nat32 = r->init_elts; break;
    case KI_RP_CRIT_MAX_ELEMENTS: v.value.nat32 = r->max_elts; break;
    case KI_RP_CRIT_MIN_SAMPLES: v.value.nat32 = r->min_samples; break;
    case KI_RP_CRIT_MAX_SAMPLES: v.value.nat32 = r->max_samples; break;
    case KI_RP_CRIT_QUALITY: v.value.nat32 = r->quality; break;
    case KI_RP_CRIT_FF_ACCURACY: v.value.enumeration = r->ff_accu; break;
    case KI_RP_CRIT_MESH_BITS: v.value.bits = rp::mesh_bits_of(r); break;
    case KI_RP_CRIT_SET_BITS: v.value.bits = r->setbits; break;
    default: v.value.boolean = (r->bits & rp::kCriteria[id].value_bit) ? 1 : 0; break;
  }
  *out = v;
  return 0;
}

KI_API KtNat32 KiRadiosityRefinementCriterionState(KtRadiosityRefinement *r, KtNat32 id) {
  if (!r || !rp::settable(id)) return KI_RP_CRIT_STATE_INVALID;
  // This tells a criterion that was set from one that merely reads the value it started with.
  return (r->setbits & rp::kCriteria[id].set_bit) ? KI_RP_CRIT_STATE_SET : KI_RP_CRIT_STATE_NOT_SET;
}

KI_API KtStatus KiRadiosityRefinementDebug(KtRadiosityRefinement *r) {
  if (!r) return kBad;
  static constexpr const char *kMethods[] = {"SIMPLE", "SOLID", "EXACT"};
  // Decided before the name table is indexed. A value above 2 is reported as unknown, and the
  // whole record is still written before the call returns its failure.
  const bool known = r->ff_accu <= 2;
  KiDiagnosticBegin(KI_STATUS_DEBUG, rp::kDiagDebug, rp::kModule);
  KiDiagnosticGenericPtr(r);
  KiDiagnosticNat32(r->bits);
  KiDiagnosticNat32(r->setbits);
  KiDiagnosticDouble(r->max_area);
  KiDiagnosticDouble(r->max_elt_area);
  KiDiagnosticNat32(r->num_pats);
  KiDiagnosticNat32(r->init_elts);
  KiDiagnosticNat32(r->max_elts);
  KiDiagnosticString((r->bits & rp::kBitAdaptive) ? "on" : "off");
  KiDiagnosticDouble(r->min_area);
  KiDiagnosticDouble(static_cast<KtDouble>(r->mesh_accu) * 100.0);
  KiDiagnosticNat32(r->min_samples);
  KiDiagnosticNat32(r->max_samples);
  KiDiagnosticNat32(r->quality);
  KiDiagnosticString((r->bits & rp::kBitKeepEdges) ? "yes" : "no");
  KiDiagnosticString(known ? kMethods[r->ff_accu] : "unknown (internal error)");
  KiDiagnosticNat32(r->ref_count);
  KiDiagnosticString((r->bits & rp::kBitReleased) ? "yes" : "no");
  KiDiagnosticEnd();
  return known ? 0 : rp::kDebugFailed;
}
